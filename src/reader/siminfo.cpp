// What a file remembers of the run that made it: the simulation and dumper
// information texts, the plus-arguments, the simulator folder path with its
// stamp, the MSV path, the reals that stand for X and Z, the glitch limit,
// the times of the read-only sync boundary, the forced-value entries of
// reread vars, and the statics that open a file by path only to read them.
//
// Most of these facts are strings of the file's string value array whose
// index the extend-close header keeps; each exists from a checkpoint number
// on. A path handed out is the process-lifetime copy of the string.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "reader/qwrOpen.h"
#include "sys/byteorder.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/permstring.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_var_access.h"

namespace {

enum Mode { kSwitch = 1, kSplit = 2, kStitch = 3, kStreamlined = 4 };

constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

const qwrData20* Hdr20(qwrRealObject* o) { return o->Gen() == qwrFileGen::V2x ? o->data20 : nullptr; }

uint32_t Checkpoint(const qwrData20* d) { return d->fixed_hdr.checkpoint; }

// Words of the extend-close part that its record keeps among the reserved
// bytes, in the writer's order: the plus-argument run (first string index
// at 32, count at 36), the simulator folder path (string index at 52) and
// the MSV path (string index at 108).
enum ExtWordAt : size_t { kPlusArgFirst = 32, kPlusArgCount = 36, kSimDirPath = 52, kMsvPath = 108 };
static_assert(offsetof(qwaxExtendCloseHdr, rsv31) == 31 && sizeof(qwaxExtendCloseHdr::rsv31) == 9 &&
                  offsetof(qwaxExtendCloseHdr, rsv52) == kSimDirPath && offsetof(qwaxExtendCloseHdr, rsv108) == kMsvPath,
              "the words lie in the reserved bytes");

uint32_t ExtWord(const qwrData20* d, ExtWordAt at) {
    return qwrLoadU32(reinterpret_cast<const uint8_t*>(&d->extend_close_hdr) + at, d->fixed_hdr.byte_order);
}

// The string of the file's string value array at index (read when needed);
// null when the strings cannot be read or the index is past them.
char* FileString(qwrRealObject* o, uint32_t index) {
    if (index == kNoIndex) return nullptr;
    if (o->GetStrVCArr(0u) == nullptr && o->ReadStringTypeVC() != 0) return nullptr;
    char** arr = o->GetStrVCArr(0u);
    return arr != nullptr && index < o->GetStrVCArrSize(0u) ? arr[index] : nullptr;
}

char* Permanent(const char* text) { return const_cast<char*>(sysPermString(text)); }

// Asks the sources in order until one answers 0; no sources: -1, else the
// last failure.
template <class Ask>
qwaxRC FirstToAnswer(qwrRealObject* v, Ask ask) {
    qwaxRC rc = -1;
    for (uint16_t i = 0; v->sources != nullptr && i < v->src_count; ++i) {
        if (v->sources[i] == nullptr) continue;
        rc = ask(v->sources[i]);
        if (rc == 0) return 0;
    }
    return rc;
}

}  // namespace

// ---- information texts -------------------------------------------------------------------------

namespace {

enum InfoText { kSimText = 0, kDumperText = 1 };

// A text is at most 0xFFFF bytes long.
constexpr size_t kTextRoom = 0x10000;

// The text copied into the client's buffer, no longer than the length told
// by the Len call: the companion of a file still being written may have
// grown since, and the buffer was sized by that length.
template <class Read>
qwaxRC CopyInfoText(qwrRealObject* o, InfoText which, char* buffer, Read read) {
    if (buffer == nullptr) return -1;
    const int32_t told = o->info_len_told[which];
    if (told < 0) return read(buffer);
    char* text = static_cast<char*>(qwrMalloc(kTextRoom, "qwrRealObject::CopyInfoText"));
    if (text == nullptr) return -3;
    const qwaxRC rc = read(text);
    if (rc == 0) {
        const size_t n = strnlen(text, static_cast<size_t>(told));
        std::memcpy(buffer, text, n);
        buffer[n] = '\0';
    }
    qwrFree(text);
    return rc;
}

// The length of a text (remembered as told): a virtual object's first
// source that answers gives it.
template <class Vrtl, class Own>
qwaxRC InfoTextLength(qwrRealObject* o, InfoText which, unsigned short& length, Vrtl vrtl, Own own) {
    length = 0;
    if (o->IsVrtl()) return FirstToAnswer(o, [&](qwrRealObject* s) { return vrtl(s, length); });
    if (Hdr20(o) == nullptr) return -1;
    uint16_t n = 0;
    const qwaxRC rc = own(n);
    length = n;
    if (rc == 0) o->info_len_told[which] = n;
    return rc;
}

template <class Vrtl, class Own>
qwaxRC ReadInfoText(qwrRealObject* o, InfoText which, char* buffer, Vrtl vrtl, Own own) {
    if (o->IsVrtl()) return FirstToAnswer(o, [&](qwrRealObject* s) { return vrtl(s, buffer); });
    if (Hdr20(o) == nullptr) return -1;
    return CopyInfoText(o, which, buffer, own);
}

}  // namespace

qwaxRC qwrRealObject::qwrGetSimulationInfoLen(unsigned short& length) {
    return InfoTextLength(
        this, kSimText, length, [](qwrRealObject* s, unsigned short& n) { return s->qwrGetSimulationInfoLen(n); },
        [this](uint16_t& n) { return GetSimulationInfoLen(n); });
}

qwaxRC qwrRealObject::qwrGetSimulationInfo(char* buffer) {
    return ReadInfoText(
        this, kSimText, buffer, [](qwrRealObject* s, char* b) { return s->qwrGetSimulationInfo(b); },
        [this](char* b) { return GetSimulationInfo(b); });
}

qwaxRC qwrRealObject::qwrGetDumperInfoLen(unsigned short& length) {
    return InfoTextLength(
        this, kDumperText, length, [](qwrRealObject* s, unsigned short& n) { return s->qwrGetDumperInfoLen(n); },
        [this](uint16_t& n) { return GetDumperInfoLen(n); });
}

qwaxRC qwrRealObject::qwrGetDumperInfo(char* buffer) {
    return ReadInfoText(
        this, kDumperText, buffer, [](qwrRealObject* s, char* b) { return s->qwrGetDumperInfo(b); },
        [this](char* b) { return GetDumperInfo(b); });
}

// ---- plus-arguments and paths ------------------------------------------------------------------

qwaxRC qwrRealObject::qwrGetPlusArgsSizeString(unsigned int& count, char**& strings) {
    if (IsVrtl())
        return FirstToAnswer(this, [&](qwrRealObject* s) { return s->qwrGetPlusArgsSizeString(count, strings); });
    const qwrData20* d = Hdr20(this);
    if (d == nullptr || Checkpoint(d) < 30) return -1;
    if (GetStrVCArr(0u) == nullptr && ReadStringTypeVC() != 0) return -1;
    const uint32_t first = ExtWord(d, kPlusArgFirst);
    const uint32_t n = ExtWord(d, kPlusArgCount);
    char** arr = GetStrVCArr(0u);
    const uint32_t size = GetStrVCArrSize(0u);
    // Every string of the run must be in the array.
    if (n == 0 || arr == nullptr || first >= size || n > size - first || arr[first] == nullptr) return -1;
    // A writer marks some arguments with a "$plusargs" suffix behind one more
    // character: both go, in the array itself, so a second call finds them
    // cut already.
    static constexpr char kSuffix[] = "$plusargs";
    for (uint32_t k = 0; k < n; ++k) {
        char* text = arr[first + k];
        if (text == nullptr) continue;
        const size_t len = std::strlen(text);
        if (len >= 10 && std::strcmp(text + len - 9, kSuffix) == 0) text[len - 10] = '\0';
    }
    count = n;
    strings = &arr[first];
    return 0;
}

qwaxRC qwrRealObject::qwrGetBrixVelmonPath(char*& path, long long& stamp) {
    if (IsVrtl()) {
        path = nullptr;
        stamp = -1;
        if (vrtl_file_type == kStreamlined) {
            qwrRealObject* s0 = sources != nullptr ? sources[0] : nullptr;
            char* p = nullptr;
            long long t = -1;
            if (s0 == nullptr || s0->qwrGetBrixVelmonPath(p, t) != 0) return -1;
            path = p;
            stamp = t;
            return 0;
        }
        char* kept = nullptr;
        long long keptStamp = -1;
        for (uint16_t i = 0; sources != nullptr && i < src_count; ++i) {
            char* p = nullptr;
            long long t = -1;
            if (sources[i] == nullptr || sources[i]->qwrGetBrixVelmonPath(p, t) != 0) continue;
            if (kept == nullptr) {
                kept = p;
                keptStamp = t;
            } else if (p == nullptr || std::strcmp(p, kept) != 0) {
                sysWarn("Brix path in QWAXs conflicted in virtual file.\n");
                return -1;
            }
        }
        if (kept == nullptr) return -1;
        path = kept;
        stamp = keptStamp;
        return 0;
    }
    const qwrData20* d = Hdr20(this);
    if (d == nullptr) return -1;
    path = nullptr;
    stamp = -1;
    const char* text = Checkpoint(d) >= 37 ? FileString(this, ExtWord(d, kSimDirPath)) : nullptr;
    if (text == nullptr) return -1;
    path = Permanent(text);
    const qwaxOff& w = d->extend_close_hdr.ext_off80;
    stamp = static_cast<long long>((static_cast<uint64_t>(w.word[1]) << 32) | w.word[0]);
    return 0;
}

qwaxRC qwrRealObject::qwrGetMSVPath(char*& path) {
    if (IsVrtl()) {
        qwrRealObject* s0 = sources != nullptr ? sources[0] : nullptr;
        if (vrtl_file_type == kStreamlined) return s0 != nullptr ? s0->qwrGetMSVPath(path) : -1;
        // Every source must name the same path.
        char* first = nullptr;
        for (uint16_t i = 0; sources != nullptr && i < src_count; ++i) {
            char* p = nullptr;
            if (sources[i] == nullptr || sources[i]->qwrGetMSVPath(p) != 0 || p == nullptr) return -1;
            if (first == nullptr) first = p;
            if (std::strcmp(p, first) != 0) return -1;
            path = p;
        }
        return first != nullptr ? 0 : -1;
    }
    const qwrData20* d = Hdr20(this);
    if (d == nullptr || Checkpoint(d) < 42) return -1;
    const char* text = FileString(this, ExtWord(d, kMsvPath));
    if (text == nullptr) return -1;
    path = Permanent(text);
    return 0;
}

// ---- X and Z reals, glitch limit ---------------------------------------------------------------

qwaxRC qwrRealObject::qwrGetWRealXZ(double& x, double& z) {
    // The defaults are not-a-number patterns: high word 0xFFFFFFFF, low word
    // 1 for X and 0 for Z.
    x = std::bit_cast<double>(uint64_t{0xFFFFFFFF00000001u});
    z = std::bit_cast<double>(uint64_t{0xFFFFFFFF00000000u});
    if (IsVrtl()) {
        qwrRealObject* s0 = sources != nullptr ? sources[0] : nullptr;
        return s0 != nullptr ? s0->qwrGetWRealXZ(x, z) : -1;
    }
    const qwrData20* d = Hdr20(this);
    if (d == nullptr) return -1;
    // The values live in the extend-close part: without it the defaults stand.
    if (d->version >= 54 && Checkpoint(d) >= 35 && d->fixed_hdr.has_extend_close != 0) {
        x = d->extend_close_hdr.w_real_x;
        z = d->extend_close_hdr.w_real_z;
    }
    return 0;
}

qwaxRC qwrRealObject::qwrGetMaxGlitchNum(int& num) {
    if (IsVrtl()) {
        bool any = false;
        int best = 0;
        for (uint16_t i = vrtl_file_type == kStreamlined ? 1 : 0; sources != nullptr && i < src_count; ++i) {
            int n = -1;
            if (sources[i] == nullptr || sources[i]->qwrGetMaxGlitchNum(n) != 0) continue;
            // One source without a limit lifts it for the whole object.
            if (n == 0) {
                num = 0;
                return 0;
            }
            if (!any || n > best) best = n;
            any = true;
        }
        num = any ? best : -1;
        return any ? 0 : -1;
    }
    if (Hdr20(this) == nullptr) {
        num = -1;
        return -1;
    }
    num = GetGlitchNum();
    return 0;
}

// ---- read-only sync boundary -------------------------------------------------------------------

qwaxRC qwrRealObject::ConvertTimeToRoSyncBoundary(qwaxXTag t1, qwaxXTag t2, qwaxXTag& start, qwaxXTag& end) {
    const qwrData20* d = Hdr20(this);
    if (d == nullptr || d->fixed_hdr.has_extend_close == 0) return -1;
    const uint32_t idcode = d->extend_close_hdr.rosync_idcode;
    if (idcode == 0 || idcode > 0x7FFFFFFFu) return -1;
    qwrVar* var = GetVarPtrByVarIdcode(static_cast<int>(idcode));
    auto* ctnr = var != nullptr ? static_cast<qwrVCCtnr*>(qwrVarVCContainer(var)) : nullptr;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (ctnr == nullptr || t == nullptr) return -1;
    qwrVCCNode* a = t->GetNodeByTime(ctnr, &t1);
    qwrVCCNode* b = t->GetNodeByTime(ctnr, &t2);
    if (a == nullptr || b == nullptr) return -1;
    start = t->GetNodeStartXTag(a);
    // The boundary after t2 is the start of the node that follows its node.
    qwrVCMemHdr* blk = t->GetNodeVCMemHdr(b);
    qwrVCMemHdr* nextBlk = blk != nullptr ? t->GetNextVCMemHdr(blk) : nullptr;
    qwrVCCNode* next = nextBlk != nullptr ? t->GetVCMemHdrNode(nextBlk) : nullptr;
    if (next != nullptr) {
        const qwaxXTag s = t->GetNodeStartXTag(next);
        end = qwaxXTagFromU64(qwaxXTagToU64(s) - 1);
    } else {
        end = d->flush_hdr.max_xtag;
    }
    // Times out of order (the nodes' start times are the file's) fail the
    // call without a consistency report, which could end the process.
    return qwaxXTagToU64(start) < qwaxXTagToU64(end) ? 0 : -1;
}

// ---- forced-value entries of reread vars -------------------------------------------------------

qwaxRC qwrRealObject::qwrRereadCreateFDR(int var_idcode, int frd_idcode) {
    if (!IsVrtl()) return Hdr20(this) != nullptr ? CreateOneFrdElem(var_idcode, frd_idcode) : -1;
    switch (vrtl_file_type) {
        case kSwitch: {
            qwrRealObject* last = sources != nullptr && src_count != 0 ? sources[src_count - 1] : nullptr;
            return last != nullptr ? last->qwrRereadCreateFDR(var_idcode, frd_idcode) : -1;
        }
        case kSplit: {
            int a = 0, b = 0;
            qwrRealObject* sa = GetRealObjAndVarIdcodeByVirtualVarIdcode(var_idcode, a);
            qwrRealObject* sb = sa != nullptr ? GetRealObjAndVarIdcodeByVirtualVarIdcode(frd_idcode, b) : nullptr;
            if (sa == nullptr || sb == nullptr || sa != sb) return -1;
            return sa->qwrRereadCreateFDR(a, b);
        }
        case kStitch:
        case kStreamlined: {
            int* la = nullptr;
            if (const qwaxRC rc = GetIdcodeArrFromVrtlStitchTableByIdcode(var_idcode, la); rc != 0) return rc;
            int* lb = nullptr;
            if (const qwaxRC rc = GetIdcodeArrFromVrtlStitchTableByIdcode(frd_idcode, lb); rc != 0) return rc;
            for (int i = 0; la != nullptr && la[i] != -1; ++i) {
                for (int k = 0; lb != nullptr && lb[k] != -1; ++k) {
                    int a = 0, b = 0;
                    qwrRealObject* sa = GetRealObjAndVarIdcodeByVirtualVarIdcode(la[i], a);
                    qwrRealObject* sb = GetRealObjAndVarIdcodeByVirtualVarIdcode(lb[k], b);
                    if (sa == nullptr || sb == nullptr) return -1;
                    if (sa == sb) return sa->qwrRereadCreateFDR(a, b);
                }
            }
            return -1;
        }
        default:
            return -1;
    }
}

// ---- statics: facts by path --------------------------------------------------------------------

namespace {

// The simulator folder path of the file at path (and its stamp and UFE
// tag), read by a shared object opened and closed for it; a client that
// holds the file open keeps its object.
char* SimDirOf(char* path, long long& stamp, qwaxUFETag& tag, unsigned* count, char*** args) {
    stamp = -1;
    tag = qwaxUFETag{};
    if (count != nullptr) *count = 0;
    if (args != nullptr) *args = nullptr;
    qwrOpen2ImplArg options;
    qwrRealObject* o = qwrRealObject::qwrOpen2_impl(path, nullptr, nullptr, qwrOpenOption{}, nullptr, 0, nullptr,
                                                    options, 0);
    if (o == nullptr) return nullptr;
    char* dir = nullptr;
    if (o->qwrGetBrixVelmonPath(dir, stamp) == 0) {
        tag = o->qwrGetUFEFlowTag();
        unsigned n = 0;
        char** strings = nullptr;
        if (count != nullptr && o->qwrGetPlusArgsSizeString(n, strings) == 0) {
            auto** copy = static_cast<char**>(qwrMalloc(sizeof(char*) * (n != 0 ? n : 1), "qwrObject::GetAllSimInfo"));
            if (copy != nullptr) {
                for (unsigned k = 0; k < n; ++k) copy[k] = Permanent(strings[k]);
                *count = n;
                *args = copy;
            }
        }
    } else {
        dir = nullptr;
        stamp = -1;
    }
    o->qwrClose();
    return dir;
}

}  // namespace

char* qwrObject::GetSimDirInfo(long long& stamp, qwaxUFETag& tag, char* path) {
    return SimDirOf(path, stamp, tag, nullptr, nullptr);
}

char* qwrObject::GetAllSimInfo(unsigned int& count, char**& args, long long& stamp, qwaxUFETag& tag, char* path) {
    return SimDirOf(path, stamp, tag, &count, &args);
}

char* qwrObject::GetMSVPath(char* path) {
    qwrOpen2ImplArg options;
    qwrRealObject* o = qwrRealObject::qwrOpen2_impl(path, nullptr, nullptr, qwrOpenOption{}, nullptr, 0, nullptr,
                                                    options, 0);
    if (o == nullptr) return nullptr;
    char* msv = nullptr;
    if (o->qwrGetMSVPath(msv) != 0) msv = nullptr;
    o->qwrClose();
    return msv;
}

void qwrObject::FreeSimInfoArgs(char** args) {
    if (args != nullptr) qwrFree(args);
}
