// A client of the shared library that sees only its exported headers: it
// reads a file's facts without a reader object, opens the file twice (the
// second open shares the first object), asks the object a few facts, walks
// the hierarchy with a tree callback of its own (registered through the
// interface, then a read of every tree), walks it again wrapped in the
// file-level records, and closes the object twice. Each step prints lines;
// the reader tests compare them.
//
// Usage: qwr_reader_client PATH
#include <cstdint>
#include <cstdio>
#include <string>

#include "qwaxTreeCB.h"
#include "qwrHeaderSec.h"
#include "qwrObject.h"
#include "qwrQWAXInfo.h"

namespace {

// What the client's own callback has seen.
struct Walk {
    int depth = 0;
    int calls = 0;
    unsigned vars = 0;
    std::string text;
};

void Line(Walk& w, const std::string& line) {
    w.text.append(static_cast<size_t>(2 * (w.depth > 0 ? w.depth : 0)), ' ');
    w.text += line;
    w.text += '\n';
}

char OwnTreeCallback(qwaxTreeCBType type, void* client, void* record) {
    Walk& w = *static_cast<Walk*>(client);
    ++w.calls;
    char buf[512];
    switch (type) {
        case QWAX_TCB_BEGIN_TREE: Line(w, "begin tree"); ++w.depth; break;
        case QWAX_TCB_SCOPE: {
            const auto* s = static_cast<const qwaxTreeCBDataScope*>(record);
            std::snprintf(buf, sizeof buf, "scope %s type %u", s->name ? s->name : "(null)",
                          (s->flags & QWAX_SCOPE_TYPE_MASK) >> QWAX_SCOPE_TYPE_SHIFT);
            Line(w, buf);
            ++w.depth;
            break;
        }
        case QWAX_TCB_VAR: {
            const auto* v = static_cast<const qwaxTreeCBDataVar*>(record);
            std::snprintf(buf, sizeof buf, "var %s #%d [%d:%d] type %u", v->name ? v->name : "(null)", v->idcode,
                          v->lbitnum, v->rbitnum, static_cast<unsigned>(v->type & 0x3F));
            Line(w, buf);
            ++w.vars;
            break;
        }
        case QWAX_TCB_UPSCOPE: --w.depth; Line(w, "upscope"); break;
        case QWAX_TCB_END_TREE: --w.depth; Line(w, "end tree"); break;
        case QWAX_TCB_FILE_TYPE:
            std::snprintf(buf, sizeof buf, "file type %d", static_cast<int>(reinterpret_cast<intptr_t>(record)));
            Line(w, buf);
            break;
        case QWAX_TCB_SIM_DATE:
        case QWAX_TCB_SIM_VERSION:
        case QWAX_TCB_SCALE_UNIT:
            std::snprintf(buf, sizeof buf, "text %d %s", static_cast<int>(type),
                          record ? static_cast<const char*>(record) : "(null)");
            Line(w, buf);
            break;
        case QWAX_TCB_END_ALL_TREE: Line(w, "end all trees"); break;
        default:
            std::snprintf(buf, sizeof buf, "kind %d", static_cast<int>(type));
            Line(w, buf);
            break;
    }
    return 1;
}

}  // namespace

// "--statics PATH": calls every header-fact static of the interface (so
// that each must be defined by the library) and prints their answers.
int Statics(char* path) {
    unsigned number = 0;
    char* unit = nullptr;
    char scale[] = "10ns";
    qwrObject::qwrExtractScaleUnit(scale, number, unit);
    unsigned char port[2] = {1, 0x21};
    qwaxBitType bit{};
    qwaxStrengthType s0{}, s1{};
    qwrObject::qwrGetEvcdPortStrength(port, &bit, &s0, &s1);
    char digits[] = "42";
    std::printf("statics: scale %u %s port %d %d %d idcode %d %s sim %d version %u compatible %d\n", number, unit,
                static_cast<int>(bit), static_cast<int>(s0), static_cast<int>(s1), qwrObject::qwrStringToIdcode(digits),
                qwrObject::qwrIdcodeToString(-7), static_cast<int>(qwrObject::qwrGetSimulatorType(path)),
                qwrObject::qwrGetQwaxVersion(path), qwrObject::qwrCheckVersionCompatible(path));
    rtdFileListInfo* files = qwrObject::qwrKXWFileExtractRTDListInfo(path);
    qwrObject::qwrDestoryRTDListInfo(files);
    rtdObjListInfo* objs = qwrObject::qwrKXWFileCreateRtdObjs(path);
    qwrObject::qwrDestroyRtdObjListInfo(objs);
    qwrHeaderSec header{};
    qwri2KHdr node{};
    std::printf("kxw %s %s header %d %d %d tree %d\n", files ? "list" : "none", objs ? "list" : "none",
                qwrObject::DFT_HeaderCBFunc(nullptr), qwrObject::HeaderSummaryCBFunc(nullptr),
                qwrObject::DFT_TwoKHeaderCBFunc(nullptr), qwrObject::DFT_TreeCBFunc(QWAX_TCB_BEGIN_TREE, nullptr, nullptr));
    (void)header;
    (void)node;
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--statics") return Statics(argv[2]);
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

    // The hierarchy through the client's own callback: register it, then
    // read the scopes and vars of every tree.
    Walk walk;
    const int setRc = first->qwrSetTreeCBFunc(&OwnTreeCallback, &walk);
    const int readRc = first->qwrReadScopeVarTree();
    std::printf("tree: set %d read %d calls %d vars %u depth %d\n%s", setRc, readRc, walk.calls, walk.vars, walk.depth,
                walk.text.c_str());

    // The same hierarchy wrapped in the file-level records.
    Walk whole;
    first->qwrSetTreeCBFunc(nullptr, &whole);
    const int treeRc = first->qwrReadTree();
    qwaxTreeCBFunc cb = nullptr;
    void* data = nullptr;
    first->qwrGetTreeCBFunc(cb, data);
    std::printf("whole tree: read %d calls %d vars %u own callback %s\n", treeRc, whole.calls, whole.vars,
                cb == &OwnTreeCallback && data == &whole ? "yes" : "no");
    // Only the lines the tree walk does not have.
    size_t at = 0;
    for (size_t end; (end = whole.text.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = whole.text.substr(at, end - at);
        if (line.rfind("file type", 0) == 0 || line.rfind("text ", 0) == 0 || line == "end all trees")
            std::printf("%s\n", line.c_str());
    }

    const int closeSecond = second->qwrClose();
    const int closeFirst = first->qwrClose();
    std::printf("close %d %d\n", closeSecond, closeFirst);
    return 0;
}
