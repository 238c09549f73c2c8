// The input of the live target: the files of a waveform still being written,
// as a list of members. Each member is
//
//   kind    1 byte: bits 0-5 the file (an index into LiveNames(), taken
//           modulo its size), bits 6-7 when and how it is written:
//             0  before the open, a file with the bytes;
//             1  before the open, a folder of that name (no regular file;
//                the bytes are not used);
//             2  after the first reading, the bytes written over the start
//                of the file (made when missing), the rest of it left, as a
//                writer updates its files in place;
//             3  after the first reading, the file cut and written anew
//                with the bytes; no bytes: the file is removed;
//   length  4 bytes, little-endian (cut to what the input still holds);
//   bytes   length bytes.
//
// Members follow one another to the end of the input; the members of one
// state are written in input order. The seed maker writes inputs with
// EncodeLiveMember; the target reads them with ParseLiveMembers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qwrfuzz {

// The data file's name in the target's folder.
inline const char* LiveDataName() { return "w.qwax"; }

// The files a member can name, by index: the data file, its lock file, the
// companion files of a running 2.x writer, two split value-change files
// with their lock files and companions, and the files of a 1.x writer.
inline const std::vector<std::string>& LiveNames() {
    static const std::vector<std::string> names = [] {
        const std::string base = LiveDataName();
        std::vector<std::string> n = {base, base + ".lock"};
        for (const char* suffix :
             {".tlist", ".slist", ".chain", ".str", ".rlist", ".vcc", ".sinf", ".dumpinf", ".xlist", ".chain.v",
              ".olist", ".qlist", ".event_tree", ".field", ".event_vc_data", ".event_data_off", ".vcc_delta",
              ".call_stack", ".call_stack_data", ".frdlist", ".tlmlist", ".pidat", ".podat", ".netwk",
              ".stream_delta", ".alias", ".unfinish_event_data", ".reason_code", ".prop_stat", ".p2s",
              ".relay_point", ".vhdl"})
            n.push_back(base + suffix);
        for (const char* split : {".01.qwaxvc", ".02.qwaxvc"})
            for (const char* suffix : {"", ".lock", ".slist", ".chain", ".str"}) n.push_back(base + split + suffix);
        // A 1.x writer: lock file, temporary file and temporary chain file
        // (older versions: "2" and the name with "2chain" for its extension).
        for (const char* suffix : {"lck", "tmp", "tmpchain", "2"}) n.push_back(base + suffix);
        n.push_back("w.2chain");
        return n;
    }();
    return names;
}

// The index of a file's name in LiveNames() (its suffix after the data
// file's name, "" for the data file itself); -1 when it is none of them.
inline int LiveNameIndex(const std::string& suffix) {
    const std::string name = suffix == "2chain" ? "w.2chain" : LiveDataName() + suffix;
    const std::vector<std::string>& names = LiveNames();
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

enum class LiveWrite : uint8_t { File = 0, Folder = 1, Over = 2, Anew = 3 };

struct LiveMember {
    size_t name = 0;  // index into LiveNames()
    LiveWrite how = LiveWrite::File;
    const uint8_t* bytes = nullptr;
    size_t size = 0;

    bool later() const { return how == LiveWrite::Over || how == LiveWrite::Anew; }
};

inline std::vector<LiveMember> ParseLiveMembers(const uint8_t* data, size_t size) {
    std::vector<LiveMember> members;
    const size_t names = LiveNames().size();
    size_t at = 0;
    while (at + 5 <= size) {
        const uint8_t kind = data[at];
        const size_t length = size_t{data[at + 1]} | size_t{data[at + 2]} << 8 | size_t{data[at + 3]} << 16 |
                              size_t{data[at + 4]} << 24;
        at += 5;
        LiveMember m;
        m.name = (kind & 0x3f) % names;
        m.how = static_cast<LiveWrite>(kind >> 6);
        m.bytes = data + at;
        m.size = length < size - at ? length : size - at;
        at += m.size;
        members.push_back(m);
    }
    return members;
}

// One member as the input holds it.
inline void EncodeLiveMember(std::vector<uint8_t>& out, int name, LiveWrite how, const std::vector<uint8_t>& bytes) {
    out.push_back(static_cast<uint8_t>((static_cast<unsigned>(how) << 6) | (static_cast<unsigned>(name) & 0x3f)));
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace qwrfuzz
