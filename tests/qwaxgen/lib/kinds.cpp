// qwaxgen kinds: descriptor texts and container heads.
#include "qwaxgen_kinds.h"

namespace qwaxgen {

// Sources are numbered from 1, so a list of a and b ends the text with File1 = a and File2 = b. An
// empty list leaves FileType as the last line.
std::string VirtualFileDescriptor(const std::string& type, const std::vector<std::string>& sources) {
    std::string text = "@QWAX rc file Version 1.0\n[VRTL_FILE_HEADER]\n# !! DON'T EDIT [VRTL_FILE_HEADER] SESSION !!\n"
                       "Version = 1\n[VRTL_FILE_SOURCE]\nFileType = " + type + "\n";
    for (size_t i = 0; i < sources.size(); ++i) text += "File" + std::to_string(i + 1) + " = " + sources[i] + "\n";
    return text;
}

Bytes KxwIndexHead(const std::string& rest) {
    ByteWriter w(kHostOrder);
    // The magic comes first and rest follows byte for byte, embedded zeros included.
    w.raw32(kMagicKxwIndex).bytes(rest.data(), rest.size());
    return w.take();
}

Bytes RtdHead(const std::string& rest) {
    ByteWriter w(kHostOrder);
    w.raw32(kMagicRtd).bytes(rest.data(), rest.size());
    return w.take();
}

Bytes JoinedFileHead(uint64_t table_offset) {
    ByteWriter w(kHostOrder);
    // The leading zero word places the magic at offset 4 and the table offset at 8.
    w.raw32(0).raw32(kMagicJoined).raw64(table_offset);
    return w.take();
}

}  // namespace qwaxgen
