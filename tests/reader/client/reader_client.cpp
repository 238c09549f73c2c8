// A client of the shared library that sees only its exported headers: it
// reads a file's facts without a reader object, opens the file twice (the
// second open shares the first object), asks the object a few facts and
// closes it twice. Each step prints one line; the reader tests compare them.
//
// Usage: qwr_reader_client PATH
#include <cstdio>

#include "qwrObject.h"
#include "qwrQWAXInfo.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PATH\n", argv[0]);
        return 2;
    }
    char* path = argv[1];

    qwrQWAXInfo info{};
    const int rc = qwrObject::qwrGetQWAXInfo(path, info);
    std::printf("facts %d: type %u status %u version %.4s separator %.4s unit %.20s date %.32s\n", rc, info.file_type,
                info.file_status, info.version, info.scope_separator, info.scale_unit, info.sim_date);
    std::printf("range %u:%u..%u:%u idcode %d vars %u trees %u glitches %u v2x %u\n", info.min_xtag.H,
                info.min_xtag.L, info.max_xtag.H, info.max_xtag.L, info.max_var_idcode, info.var_count,
                info.tree_count, static_cast<unsigned>(info.max_glitch_num), static_cast<unsigned>(info.is_v2x));

    qwrObject* first = qwrObject::qwrOpen3(path);
    if (first == nullptr) {
        std::printf("open failed\n");
        return 1;
    }
    qwrObject* second = qwrObject::qwrOpen3(path);
    std::printf("open: shared %s valid %d virtual %d type %d magic %08x other-endian %d\n",
                second == first ? "yes" : "no", first->IsFileValid(), first->IsVrtlObject(),
                static_cast<int>(first->qwrGetFileType()), static_cast<unsigned>(first->GetMagicNum()),
                first->qwrIsDifferentEndian());
    const int closeSecond = second->qwrClose();
    const int closeFirst = first->qwrClose();
    std::printf("close %d %d\n", closeSecond, closeFirst);
    return 0;
}
