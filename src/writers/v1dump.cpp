// Text dumps of the in-core value changes of a 1.x reader object, on
// standard output: every var read at once (ReadAllVC) or one var
// (ReadOneVarVC), a summary line per var (DumpAllVC) and every value change of
// one var with its summary (DumpOneVarVC).
//
// A value byte or kind the dump cannot name is printed as a number or
// skipped with a warning; nothing here ends the process.
#include <cstdio>
#include <cstring>

#include "file/qwrData.h"
#include "load/qwrRealObject.h"
#include "load/v1mem.h"
#include "sys/env.h"
#include "sys/messages.h"
#include "sys/uint2.h"

using namespace qwrv1;

namespace {

// No print call here uses more than one of these texts, so none depends on two results being alive
// together.
const char* TimeText(uint64_t t) { return sysUint64ToStr(t); }

// Every var record of every tree except the slot of idcode 0 (the execution
// trace).
template <typename Fn>
void ForEachDumpedVar(qwrRealObject* o, Fn fn) {
    // With no loaded data nothing is visited, so DumpAllVC then prints nothing and still returns
    // 0.
    if (!o->data) return;
    for (qwriTreeRec* t = o->data->tree_head; t != nullptr; t = t->next)
        for (uint32_t i = 0; t->vars != nullptr && i < t->n; ++i) {
            // Only slot 0 of the first tree is left out; slot 0 of a later tree is an ordinary var
            // and is visited.
            if (t == o->data->tree_head && i == 0) continue;
            fn(&t->vars[i]);
        }
}

// Codes 0 to 3 index the letters, so the bytes 1, 0, 2, 3 print as "10xz". A larger byte prints as
// its decimal number, with no separator.
void PutLogic(FILE* out, const unsigned char* v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        static const char kCodes[] = "01xz";
        if (v[i] <= 3)
            std::fputc(kCodes[v[i]], out);
        else
            std::fprintf(out, "%u", v[i]);
    }
}

// One ordinary record. line: the running line number of the var.
void DumpOrdinary(FILE* out, qwrRealObject* o, const qwrVarRec* var, const qwrAssocMem_Comm* r, int& line) {
    const unsigned bpb = qwrVarRecBpb(*var);
    // bpb is the base-2 logarithm of a value's byte width: 0 to 3 stand for 1, 2, 4 and 8 bytes.
    // The bus of cases below relies on nothing larger getting through.
    if (bpb > 3) {
        sysWarn("Invalid varId->inf.bytes_per_bit.\n");
        return;
    }
    const unsigned n = ByteCount(var);
    // A value this long drops the record without a warning: its changes get no line and are
    // missing from the vc total, though the caller has already counted the record.
    if (n >= 8191) return;
    const unsigned type = o->data->hdr.file_type;
    const unsigned vk = qwrVarRecVCDataType(*var);
    const unsigned prefix = qwrAssocMemPrefix(r->kind);
    if (prefix == 0) return;
    for (uint32_t i = 0; i < r->count; ++i) {
        // An element is its prefix followed by the value. The index is widened first so that the
        // offset is multiplied in 64 bits; element 3 of size 12 starts at byte 36. The cast only
        // satisfies the accessor, as the record is just read here.
        const unsigned char* e = qwrAssocMemElems(const_cast<qwrAssocMem_Comm*>(r)) + uint64_t{i} * r->elem_size;
        const unsigned char* v = e + prefix;
        uint32_t seq = 0;
        // Bit 0x80 of the kind says that a sequence number fills the last four bytes of the
        // prefix, right before the value. Without it seq stays 0, which file types 6 and 7 still
        // print.
        if (r->kind & 0x80) std::memcpy(&seq, e + prefix - 4, 4);
        const uint64_t t = ElemTime(r, i);
        switch (type) {
            case 0: {
                // The kind belongs to the var, not the element, so the first element already
                // decides: one warning, and no line number is used up.
                if (vk != 1 && vk != 3 && vk != 6) {
                    sysWarn("DumpOneVar(): error.\n");
                    return;
                }
                ++line;
                if (r->kind & 0x80)
                    std::fprintf(out, "%d ->  time:%s  seq_num:%u  value:", line, TimeText(t), seq);
                else
                    std::fprintf(out, "%d ->  time:%s  value:", line, TimeText(t));
                if (vk == 1) {
                    PutLogic(out, v, n);
                } else if (vk == 3) {
                    // Only whole words are printed. With n = 10 the words at bytes 0 and 4 appear
                    // and the last two bytes are left out.
                    for (unsigned k = 0; k + 4 <= n; k += 4) {
                        uint32_t w;
                        std::memcpy(&w, v + k, 4);
                        std::fprintf(out, "%u ", w);
                    }
                } else {
                    for (unsigned k = 0; k + 8 <= n; k += 8) {
                        double d;
                        std::memcpy(&d, v + k, 8);
                        std::fprintf(out, "%16e ", d);
                    }
                }
                std::fputc('\n', out);
                break;
            }
            case 1:
                ++line;
                // A single byte is shown as a signed number, so 0xFF prints as -1; longer values
                // are read as a float.
                if (n == 1) {
                    std::fprintf(out, "%d -> time (%s) value (%d)\n", line, TimeText(t), static_cast<signed char>(v[0]));
                } else {
                    float f = 0;
                    std::memcpy(&f, v, n >= 4 ? 4 : 0);
                    std::fprintf(out, "%d -> time (%s) value (%e)\n", line, TimeText(t), double{f});
                }
                break;
            case 2:
                // For this file type the x value sits at the start of the element, where its width
                // (kind 4 or 8) must match the width of y. The time t is not printed.
                if (bpb == 2 && (r->kind & 0x7F) == 4 && n >= 4) {
                    ++line;
                    float x, y;
                    std::memcpy(&x, e, 4);
                    std::memcpy(&y, v, 4);
                    std::fprintf(out, "%d -> xval: (%e) \t yval: (%e)\n", line, double{x}, double{y});
                } else if (bpb == 3 && (r->kind & 0x7F) == 8 && n >= 8) {
                    ++line;
                    double x, y;
                    std::memcpy(&x, e, 8);
                    std::memcpy(&y, v, 8);
                    std::fprintf(out, "%d -> xval: (%12E) \t yval: (%12E)\n", line, x, y);
                } else {
                    sysWarn("varId->inf.bytes_per_bit error in __DumpOrdinaryVC().\n");
                    return;
                }
                break;
            case 6: case 7: {
                ++line;
                // Single bytes are printed without separators, as in "(10)". Wider values each
                // carry a trailing blank, so the 16-bit values 3 and -2 give "( 3 -2 )".
                std::fprintf(out, bpb == 0 ? "%d -> time (%s) value (" : "%d -> time (%s) value ( ", line, TimeText(t));
                const unsigned unit = 1u << bpb;
                for (unsigned k = 0; k + unit <= n; k += unit) {
                    switch (bpb) {
                        case 0: std::fprintf(out, "%d", v[k]); break;
                        case 1: {
                            int16_t s;
                            std::memcpy(&s, v + k, 2);
                            std::fprintf(out, "%d ", s);
                            break;
                        }
                        case 2: {
                            int32_t s;
                            std::memcpy(&s, v + k, 4);
                            std::fprintf(out, "%d ", s);
                            break;
                        }
                        // Only bpb 3 arrives here, since larger values were turned away at the
                        // top.
                        default: {
                            double d;
                            std::memcpy(&d, v + k, 8);
                            std::fprintf(out, "%e ", d);
                            break;
                        }
                    }
                }
                std::fprintf(out, ")  seq_num:%u\n", seq);
                break;
            }
            default:
                return;
        }
    }
}

const char* Bit(unsigned b) { return b ? "value (1)\n" : "value (0)\n"; }

// The values are not stored per change: the record holds one initial bit, and the value flips with
// each change. With initial 1 and three changes the lines show 1, 0, 1.
void DumpZeroOne(FILE* out, const qwrAssocMem_Comm* r, int& line) {
    const unsigned initial = reinterpret_cast<const qwrAssocMemZeroOne*>(r)->initial & 1u;
    // Checked before the loop, so a refused record prints no lines and leaves the numbering
    // untouched.
    if ((r->kind & 0x7F) != 1 && (r->kind & 0x7F) != 2) {
        sysWarn("Unknown xval type.\n");
        return;
    }
    for (uint32_t i = 1; i <= r->count; ++i) {
        ++line;
        std::fprintf(out, "%d -> time (%s) ", line, TimeText(ElemTime(r, i - 1)));
        std::fputs(Bit((i & 1u) ? initial : initial ^ 1u), out);
    }
}

// Uses the same alternation as DumpZeroOne but has no check of the kind; the times come from
// ElemTime.
void DumpClock(FILE* out, const qwrAssocMem_Comm* r, int& line) {
    const unsigned initial = reinterpret_cast<const qwrAssocMemClock*>(r)->initial & 1u;
    for (uint32_t i = 1; i <= r->count; ++i) {
        ++line;
        std::fprintf(out, "%d -> time (%s) ", line, TimeText(ElemTime(r, i - 1)));
        std::fputs(Bit((i & 1u) ? initial : initial ^ 1u), out);
    }
}

void DumpSameDuration(FILE* out, qwrRealObject* o, const qwrVarRec* var, const qwrAssocMem_Comm* r, int& line) {
    const unsigned vk = qwrVarRecVCDataType(*var);
    const unsigned bits = var->bit_count;
    const bool type0 = o->data->hdr.file_type == 0;
    // Bytes per value, indexed by the data kind. Kinds 0 and 4 have width 0 and, like kinds from 7
    // up, are refused below.
    static const unsigned kWidth[] = {0, 1, 2, 4, 0, 4, 8};
    const unsigned w = vk < 7 ? kWidth[vk] : 0;
    if (w == 0) {
        sysWarn("vc_dt is not in valid range.\n");
        return;
    }
    for (uint32_t i = 1; i <= r->count; ++i) {
        ++line;
        std::fprintf(out, "%d -> time (%s) ", line, TimeText(ElemTime(r, i - 1)));
        const unsigned char* v = OrdValue(r, i - 1);
        // Stops at the var's bit count or where the next value would pass the end of the element.
        // With w = 4 and elem_size = 10, two values print, because a third would need 12 bytes.
        for (unsigned b = 0; v && b < bits && uint64_t{b + 1} * w <= r->elem_size; ++b) {
            if (b == 0) std::fputs("value (", out);
            const unsigned char* p = v + uint64_t{b} * w;
            const char* sep = b == 0 ? "" : ",";
            switch (vk) {
                case 1:
                    if (type0) {
                        if (p[0] <= 3)
                            std::fputc("01xz"[p[0]], out);
                        else
                            std::fprintf(out, "%u", p[0]);  // a byte that names no bit value
                    } else {
                        // The byte is sign-extended before it is printed as unsigned, so 0xFF
                        // shows as 4294967295 and not 255.
                        std::fprintf(out, "%s%u", sep, static_cast<unsigned>(static_cast<int>(static_cast<signed char>(p[0]))));
                    }
                    break;
                case 2: {
                    uint16_t x;
                    std::memcpy(&x, p, 2);
                    std::fprintf(out, "%s%u", sep, unsigned{x});
                    break;
                }
                case 3: {
                    uint32_t x;
                    std::memcpy(&x, p, 4);
                    std::fprintf(out, "%s%u", sep, x);
                    break;
                }
                case 5: {
                    float x;
                    std::memcpy(&x, p, 4);
                    std::fprintf(out, "%s%e", sep, double{x});
                    break;
                }
                // Only kind 6 gets here, because the width table has already refused the other
                // kinds without a case.
                default: {
                    double x;
                    std::memcpy(&x, p, 8);
                    std::fprintf(out, "%s%e", sep, x);
                    break;
                }
            }
        }
        std::fputs(")\n", out);
    }
}

// Walks the var's records through their later links. The line counter is passed by reference, so
// numbering runs on across records: after one with three changes the next starts at 4. Its final
// value is the vc total of the summary.
void DumpVarAssocMem(qwrRealObject* o, const qwrVarRec* var, bool detail) {
    FILE* out = stdout;
    int records = 0, line = 0;
    for (const qwrAssocMem_Comm* r = Head(var); r != nullptr; r = r->later) {
        ++records;
        if (!detail) {
            // Without detail the stored counts are added up and no element is looked at.
            line += static_cast<int>(r->count);
            continue;
        }
        switch (r->type) {
            case 0: DumpOrdinary(out, o, var, r, line); break;
            case 1: DumpZeroOne(out, r, line); break;
            case 2: DumpSameDuration(out, o, var, r, line); break;
            case 3: DumpClock(out, r, line); break;
            // The record stays in the assocMem count, but its changes do not, so a detailed total
            // can be lower than the plain one for the same var.
            default:
                sysWarn("Unknown pattern style.\n");
                break;
        }
    }
    std::fprintf(out, "%lld --> %d assocMem / %d vc\n",
                 static_cast<long long>(o->LocateVarIdcode_ByVarId(var)), records, line);
}

}  // namespace

// Works in two steps: the vars are put on the read list first, then a single readWaveObj call
// loads them together.
qwaxRC qwrRealObject::ReadAllVC() {
    if (Gen() != qwrFileGen::V1x || !IsFileValid()) return -1;
    bool listed = true;
    // addWaveObj stands left of the && so that it is still called for the remaining vars after one
    // has failed.
    ForEachDumpedVar(this, [&](qwrVarRec* v) { listed = addWaveObj(v, nullptr) && listed; });
    if (!listed) return -1;
    return readWaveObj() ? 0 : -1;
}

qwaxRC qwrRealObject::ReadOneVarVC(qwrVarRec* var) {
    if (Gen() != qwrFileGen::V1x || !var || !IsFileValid()) return -1;
    if (!addWaveObj(var, nullptr)) return -1;
    return readWaveObj() ? 0 : -1;
}

// Makes no read call of its own; it reports the records the vars hold at this moment, so reading
// has to come first.
qwaxRC qwrRealObject::DumpAllVC() {
    if (Gen() != qwrFileGen::V1x) return -1;
    // Only the presence of the variable counts, not its value. The suppressed dump is reported as
    // success.
    if (sysGetEnv("QREAD_DONT_DUMP_ASS_VC_COUNT") != nullptr) return 0;
    ForEachDumpedVar(this, [&](qwrVarRec* v) { DumpVarAssocMem(this, v, false); });
    std::fflush(stdout);
    return 0;
}

// Prints the changes and then the summary line. The environment variable that silences DumpAllVC
// has no effect here.
qwaxRC qwrRealObject::DumpOneVarVC(qwrVarRec* var) {
    if (Gen() != qwrFileGen::V1x || !var) return -1;
    DumpVarAssocMem(this, var, true);
    std::fflush(stdout);
    return 0;
}
