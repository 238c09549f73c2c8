// Dumps of value-change runs whose elements are single values: logic,
// two-value and clock runs, buses of 1, 2, 4 and 8 bytes per bit, reals,
// raw strings and NV runs. One line per real element on standard error,
// "%u vc: " with the dump's running number first; times print high word
// first. A line ends with the sequence number and the region suffix when the
// run keeps sequence numbers, with the delta time when it keeps those, or
// plainly.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "load/qwrRealObject.h"
#include "sys/messages.h"
#include "sys/uint2.h"
#include "vcmem/vc_access.h"
#include "vcmem/vc_mem.h"
#include "vcmem/vc_var_access.h"
#include "writers/vcdump.h"
#include "writers/vcdump_walk.h"

namespace {

// Indexed by the region type number, 0 to 6. qwrRegionTypeName checks against the same upper end,
// so a new name needs a change there too.
const char* const kRegionNames[7] = {"UNKNOWN", "Active", "NBA", "Re-active", "Re-NBA", "No-region", "VHDL-delta"};

// Static text buffers, each overwritten by its next use. The sizes fit the texts written to them:
// "wrealXState" needs 11 characters and a terminator, exactly the 12 of g_ams_state.
char g_region_name[16];
char g_ams_state[12];
char g_nv_flag_text[16];

template <class T>
T Load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The number a double names as an unsigned integer of the given range; NaN
// and values outside the range give the nearest end (0 for NaN).
template <class U>
U ToUnsigned(double d) {
    // Written as a negated comparison so that NaN, for which every ordering test is false, ends
    // here together with zero and negative numbers.
    if (!(d > 0)) return 0;
    // The range test must come before the cast, since converting a double that doesn't fit the
    // target type is undefined. For 32 bits the bound is 2^32: 5e9 gives 4294967295, while 2.75
    // passes and is cut to 2.
    if (d >= std::ldexp(1.0, sizeof(U) * 8)) return static_cast<U>(~U{0});
    return static_cast<U>(d);
}

// File type 0 selects the Verilog value texts and the strength lines in DumpBC1CommVCMem.
bool IsVerilog(qwrRealObject* o) { return static_cast<int>(o->qwrGetFileType()) == 0; }

const char* Text(unsigned char* t) { return t != nullptr ? reinterpret_cast<const char*>(t) : ""; }

}  // namespace

// A type above 6 trips the check and is then named "UNKNOWN", so the table is not read past its
// end. The returned text is valid until the next call.
const char* qwrRegionTypeName(unsigned type) {
    if (type > 6) QWR_CHECK(false);
    std::snprintf(g_region_name, sizeof g_region_name, "%s", kRegionNames[type > 6 ? 0 : type]);
    return g_region_name;
}

// Finishes a line that the caller has left open. With a non-null object a newline is printed on
// both paths, so callers must not add their own.
void qwrDumpRegionSuffix(qwrRealObject* obj, unsigned seq, const uint2& time) {
    if (obj == nullptr) return;
    qwaxRegionType type{};
    unsigned value = 0;
    // The region is looked up only when the object has a region idcode. A failed lookup is treated
    // like having no region, and the line just ends.
    if (obj->GetRegionIdcode() != 0 && obj->GetRegionDataBySeqNum(time, seq, type, value) == 0) {
        std::fprintf(stderr, "   region :(%u, %s)\n", value, qwrRegionTypeName(static_cast<unsigned>(type)));
        return;
    }
    std::fprintf(stderr, "\n");
}

// Decides once per run how its lines end. Sequence numbers take precedence: the delta form applies
// only to a run with the dynamic layout flag and no sequence width. In that form the dumps print
// the element's seq field as the delta time.
qwrDumpEnding qwrDumpEndingOf(const qwrVCMemHdr* run) {
    if (qwrVCMemSeqWidth(run) != 0) return qwrDumpEnding::Seq;
    if (run->format_info & QWR_VCMEM_DYNAMIC_LAYOUT) return qwrDumpEnding::Delta;
    return qwrDumpEnding::Plain;
}

// Dumps single-bit values. The file type picks the conversion once for the whole run, and a
// Verilog var whose type is not 0 can get a second line with its two strengths.
qwaxRC qwrRealObject::DumpBC1CommVCMem(qwrBC1CommVCMem* run, unsigned int& counter, qwrVar* var) {
    if (run == nullptr) return 0;
    const bool verilog = IsVerilog(this);
    const qwrDumpEnding end = qwrDumpEndingOf(run);
    qwrDumpWalk(this, run, var, [&](const qwrDumpElem& e) {
        unsigned char* text = nullptr;
        if (verilog)
            Val2VerilogVal(e.value, &text);
        else
            Val2Ascii(1, e.value, &text);
        std::fprintf(stderr, "%u vc: ", counter);
        if (end == qwrDumpEnding::Seq) {
            std::fprintf(stderr, "xtag: (%u %u)  val: %s  seq_num: %u", e.time.H, e.time.L, Text(text), e.seq);
            qwrDumpRegionSuffix(this, e.seq, e.time);
        } else if (end == qwrDumpEnding::Delta) {
            std::fprintf(stderr, "xtag: (%u %u)  val: %s  delta_time: %u\n", e.time.H, e.time.L, Text(text), e.seq);
        } else {
            std::fprintf(stderr, "xtag: (%u %u)  val: %s\n", e.time.H, e.time.L, Text(text));
        }
        char** s1 = nullptr;
        char** s0 = nullptr;
        // The strength pointers are dereferenced only after Val2VerilogStr has returned 1. The
        // conditions before it keep the call from being made for a missing var or another file
        // type.
        if (verilog && var != nullptr && qwrDumpVarType(var) != 0 && Val2VerilogStr(e.value, &s1, &s0) == 1) {
            std::fprintf(stderr, "strength1: %s  ", *s1);
            std::fprintf(stderr, "strength0: %s\n", *s0);
        }
        ++counter;
        return true;
    });
    return 0;
}

// A two-value run holds just two values that alternate, so no value is read per element: the
// element's index decides which of the two is printed.
qwaxRC qwrRealObject::DumpBC1TVCVCMem(qwrBC1TVCVCMem* run, unsigned int& counter, qwrVar* var) {
    if (run == nullptr) return 0;
    // Both texts are made once: the text buffer holds one at a time.
    char first[2] = {0, 0}, second[2] = {0, 0};
    unsigned char* t = nullptr;
    // One character plus the terminator makes a printable string. If the conversion fails, the
    // array stays zeroed and prints as an empty value.
    if (Val2Ascii(1, &run->first_val, &t) == 0 && t != nullptr) first[0] = static_cast<char>(t[0]);
    if (Val2Ascii(1, &run->second_val, &t) == 0 && t != nullptr) second[0] = static_cast<char>(t[0]);
    qwrDumpWalk(this, run, var, [&](const qwrDumpElem& e) {
        std::fprintf(stderr, "%u vc: ", counter);
        // The parity is that of the index in the run, not of the running counter, which may start
        // anywhere.
        std::fprintf(stderr, "xtag: (%u %u)  val: %s", e.time.H, e.time.L, e.index % 2 == 0 ? first : second);
        qwrDumpRegionSuffix(this, 0, e.time);
        ++counter;
        return true;
    });
    return 0;
}

// A clock run alternates between two values like the two-value run, but takes each element's time
// from qwrVCMemClockXTag by its index. It loops over the real elements itself instead of using the
// walk.
qwaxRC qwrRealObject::DumpBC1CLKVCMem(qwrBC1CLKVCMem* run, unsigned int& counter) {
    if (run == nullptr || qwrVCMemHdr::GetRealCount(run) == 0) return 0;
    char first[2] = {0, 0}, second[2] = {0, 0};
    unsigned char* t = nullptr;
    if (Val2Ascii(1, &run->first_val, &t) == 0 && t != nullptr) first[0] = static_cast<char>(t[0]);
    if (Val2Ascii(1, &run->second_val, &t) == 0 && t != nullptr) second[0] = static_cast<char>(t[0]);
    for (unsigned i = qwrVCMemHdr::GetFirstRealIdx(run), last = qwrVCMemHdr::GetLastRealIdx(run); i <= last; ++i) {
        uint2 x{0, 0};
        qwrVCMemClockXTag(run, i, &x);
        std::fprintf(stderr, "%u vc: ", counter);
        // Uses the index within the run: if the first real element has index 1, the first line
        // shows the second value.
        std::fprintf(stderr, "xtag: (%u %u)  val: %s\n", x.H, x.L, i % 2 == 0 ? first : second);
        ++counter;
    }
    return 0;
}

// Prints time, value and ending in that order. The pattern tells what the element's bytes are: a
// record with an address, a string, a pointer to a string, or plain value bytes.
qwaxRC qwrRealObject::DumpBCNCommVCMem_1B(qwrBCNCommVCMem* run, unsigned int& counter, qwrVar* var,
                                          unsigned char pattern) {
    if (run == nullptr || var == nullptr) return 0;
    const qwrDumpEnding end = qwrDumpEndingOf(run);
    qwrDumpWalk(this, run, var, [&](const qwrDumpElem& e) {
        std::fprintf(stderr, "%u vc: ", counter);
        std::fprintf(stderr, "xtag: (%u %u)  ", e.time.H, e.time.L);
        const unsigned char* bytes = e.value;
        if (pattern == QWR_PAT_MDA) {
            const qwrMDAValue* rec = reinterpret_cast<const qwrMDAValue*>(e.value);
            std::fprintf(stderr, "addr: %d ", static_cast<int>(rec->addr));
            // For array members the value bytes follow inside the record, so the conversion below
            // must start at val and not at the start of the element.
            bytes = rec->val;
        }
        unsigned char* text = nullptr;
        if (pattern == QWR_PAT_STRING_IDX)
            text = e.value;  // the element's string
        else if (pattern == QWR_PAT_STRING_REF)
            text = reinterpret_cast<unsigned char*>(*reinterpret_cast<char**>(e.value));
        else
            Val2Ascii(var->byte_count, const_cast<unsigned char*>(bytes), &text);
        std::fprintf(stderr, "val: %s", Text(text));
        if (end == qwrDumpEnding::Seq) {
            std::fprintf(stderr, "\tseq_num: %u", e.seq);
            qwrDumpRegionSuffix(this, e.seq, e.time);
        } else if (end == qwrDumpEnding::Delta) {
            std::fprintf(stderr, "\tdelta time: %u\n", e.seq);
        } else {
            std::fprintf(stderr, "\n");
        }
        ++counter;
        return true;
    });
    return 0;
}

qwaxRC qwrRealObject::DumpBCNCommVCMem_2B(qwrBCNCommVCMem* run, unsigned int& counter, qwrVar* var, unsigned char) {
    if (run == nullptr || var == nullptr) return 0;
    const qwrDumpEnding end = qwrDumpEndingOf(run);
    // Every bit takes two bytes, so a byte_count of 8 stands for 4 bits and gives four val lines
    // per element.
    const unsigned bits = var->byte_count / 2;
    qwrDumpWalk(this, run, var, [&](const qwrDumpElem& e) {
        std::fprintf(stderr, "%u vc: ", counter);
        // The ending is printed with the header, ahead of the bits, because the value is spread
        // over several lines.
        if (end == qwrDumpEnding::Seq) {
            std::fprintf(stderr, "seq_num: %u  xtag: (%u %u)", e.seq, e.time.H, e.time.L);
            qwrDumpRegionSuffix(this, e.seq, e.time);
        } else if (end == qwrDumpEnding::Delta) {
            std::fprintf(stderr, "xtag: (%u %u)  delta_time: %u\n", e.time.H, e.time.L, e.seq);
        } else {
            std::fprintf(stderr, "xtag: (%u %u)\n", e.time.H, e.time.L);
        }
        // Each bit is its value byte, then its strength byte (strength 0 in
        // the low nibble, strength 1 in the high one).
        for (unsigned k = 0; k < bits; ++k) {
            const unsigned char p = e.value[2 * k];
            const unsigned char s = e.value[2 * k + 1];
            // A strength byte of 0x63, for example, prints s0 = 3 and s1 = 6.
            std::fprintf(stderr, "val[%u]: p = %u, s0 = %u, s1 = %u\n", k, p, s & 0x0Fu, s >> 4);
        }
        ++counter;
        return true;
    });
    return 0;
}

// Dumps elements of four bytes per value. The string patterns are tested first, then the var type
// chooses how the bytes are read; types without a branch of their own print the same bytes both as
// an integer and as a float.
qwaxRC qwrRealObject::DumpBCNCommVCMem_4B(qwrBCNCommVCMem* run, unsigned int& counter, qwrVar* var,
                                          unsigned char pattern) {
    if (run == nullptr || var == nullptr) return 0;
    const qwrDumpEnding end = qwrDumpEndingOf(run);
    const unsigned type = qwrDumpVarType(var);
    // Shared by the branches that print their value before the ending. It closes the line in all
    // three forms.
    auto ending = [&](const qwrDumpElem& e) {
        if (end == qwrDumpEnding::Seq) {
            std::fprintf(stderr, "seq_num: %u", e.seq);
            qwrDumpRegionSuffix(this, e.seq, e.time);
        } else if (end == qwrDumpEnding::Delta) {
            std::fprintf(stderr, "delta time: %u\n", e.seq);
        } else {
            std::fprintf(stderr, "\n");
        }
    };
    qwrDumpWalk(this, run, var, [&](const qwrDumpElem& e) {
        std::fprintf(stderr, "%u vc: ", counter);
        if (pattern == QWR_PAT_STRING_IDX || pattern == QWR_PAT_STRING_REF) {
            // The element access has found the string (and refused an index
            // outside the string array, which ends the run).
            const char* s = pattern == QWR_PAT_STRING_IDX ? reinterpret_cast<const char*>(e.value)
                                                          : *reinterpret_cast<char* const*>(e.value);
            std::fprintf(stderr, "xtag: (%u %u) ", e.time.H, e.time.L);
            std::fprintf(stderr, "value: %s \n ", s != nullptr ? s : "");
        } else if (type == 18 || type == 37) {
            // These types print a pair. The second number comes through a separate pointer, and 0
            // stands in when the element has none.
            const uint32_t second = e.second != nullptr ? Load<uint32_t>(e.second) : 0;
            std::fprintf(stderr, "xtag: (%u %u)  ", e.time.H, e.time.L);
            std::fprintf(stderr, "begin: %u end: %u  ", Load<uint32_t>(e.value), second);
            ending(e);
        } else if (type == 50) {
            const uint32_t second = e.second != nullptr ? Load<uint32_t>(e.second) : 0;
            std::fprintf(stderr, "xtag: (%u %u)  ", e.time.H, e.time.L);
            // For type 50 the begin time is the pair of stored numbers, high part first, and the
            // end time is the element's own time.
            std::fprintf(stderr, "begin: (%u %u) end: (%u %u) ", Load<uint32_t>(e.value), second, e.time.H, e.time.L);
            ending(e);
        } else if (type == 3) {
            // A float widens to double without loss. The integer beside it is the converted
            // number, so 2.75 prints as 2.750000e+00 or 2.
            const double d = Load<float>(e.value);
            const unsigned u = ToUnsigned<uint32_t>(d);
            if (end == qwrDumpEnding::Seq) {
                std::fprintf(stderr, "xtag: (%u %u)  val: %e or %u seq_num: %u", e.time.H, e.time.L, d, u, e.seq);
                qwrDumpRegionSuffix(this, e.seq, e.time);
            } else if (end == qwrDumpEnding::Delta) {
                std::fprintf(stderr, "xtag: (%u %u)  val: %e or %u delta_time: %u\n", e.time.H, e.time.L, d, u, e.seq);
            } else {
                std::fprintf(stderr, "xtag: (%u %u)  val: %e or %u\n", e.time.H, e.time.L, d, u);
            }
        } else {
            std::fprintf(stderr, "xtag: (%u %u)  ", e.time.H, e.time.L);
            // Two readings of the same four bytes, without conversion between them: 0x3F800000
            // prints as 1065353216 and as 1.000000.
            std::fprintf(stderr, "val: %u  ", Load<uint32_t>(e.value));
            std::fprintf(stderr, "val: %f  ", static_cast<double>(Load<float>(e.value)));
            ending(e);
        }
        ++counter;
        return true;
    });
    return 0;
}

// Prints doubles, each followed by its value cut to a 64-bit unsigned number. Type 24 goes to
// DumpAMSSignalVCMem_8B, since some of its bit patterns stand for states. A null var is accepted
// here and simply skips that test.
qwaxRC qwrRealObject::DumpBCNCommVCMem_8B(qwrBCNCommVCMem* run, unsigned int& counter, qwrVar* var,
                                          unsigned char pattern) {
    if (run == nullptr) return 0;
    if (var != nullptr && qwrDumpVarType(var) == 24) return DumpAMSSignalVCMem_8B(run, counter, var, pattern);
    const qwrDumpEnding end = qwrDumpEndingOf(run);
    qwrDumpWalk(this, run, var, [&](const qwrDumpElem& e) {
        const double d = Load<double>(e.value);
        const unsigned long long u = ToUnsigned<uint64_t>(d);
        std::fprintf(stderr, "%u vc: ", counter);
        if (end == qwrDumpEnding::Seq) {
            std::fprintf(stderr, "xtag: (%u %u)  val: %e or %llu seq_num: %u", e.time.H, e.time.L, d, u, e.seq);
            qwrDumpRegionSuffix(this, e.seq, e.time);
        } else if (end == qwrDumpEnding::Delta) {
            std::fprintf(stderr, "xtag: (%u %u)  val: %e or %llu delta_time: %u\n", e.time.H, e.time.L, d, u, e.seq);
        } else {
            std::fprintf(stderr, "xtag: (%u %u)  val: %e or %llu\n", e.time.H, e.time.L, d, u);
        }
        ++counter;
        return true;
    });
    return 0;
}

qwaxRC qwrRealObject::DumpAMSSignalVCMem_8B(qwrBCNCommVCMem* run, unsigned int& counter, qwrVar* var, unsigned char) {
    if (run == nullptr) return 0;
    const qwrDumpEnding end = qwrDumpEndingOf(run);
    qwrDumpWalk(this, run, var, [&](const qwrDumpElem& e) {
        const uint32_t w0 = Load<uint32_t>(e.value);
        const uint32_t w1 = Load<uint32_t>(e.value + 4);
        std::fprintf(stderr, "%u vc: ", counter);
        // All ones in the second word with 0 or 1 in the first is a state: 1 prints wrealXState, 0
        // prints wrealZState. On a little-endian machine such a pattern read as a double is NaN,
        // so no ordinary number is mistaken for a state.
        if (w1 == 0xFFFFFFFFu && (w0 == 1 || w0 == 0)) {
            std::snprintf(g_ams_state, sizeof g_ams_state, "%s", w0 == 1 ? "wrealXState" : "wrealZState");
            if (end != qwrDumpEnding::Plain)
                std::fprintf(stderr, "xtag: (%u %u)  val: %s  seq_num: %u\n", e.time.H, e.time.L, g_ams_state, e.seq);
            else
                std::fprintf(stderr, "xtag: (%u %u)  val: %s\n", e.time.H, e.time.L, g_ams_state);
        } else {
            const double d = Load<double>(e.value);
            const unsigned long long u = ToUnsigned<uint64_t>(d);
            if (end == qwrDumpEnding::Seq)
                std::fprintf(stderr, "xtag: (%u %u)  val: %e or %llu seq_num: %u\n", e.time.H, e.time.L, d, u, e.seq);
            else if (end == qwrDumpEnding::Delta)
                std::fprintf(stderr, "xtag: (%u %u)  val: %e or %llu delta_time: %u\n", e.time.H, e.time.L, d, u, e.seq);
            else
                std::fprintf(stderr, "xtag: (%u %u)  val: %e or %llu\n", e.time.H, e.time.L, d, u);
        }
        ++counter;
        return true;
    });
    return 0;
}

// The element's bytes are the text itself and are printed up to their terminator, without a
// conversion. Only a run with sequence numbers adds anything after the value.
qwaxRC qwrRealObject::DumpRawStringVCMem(qwrBCNCommVCMem* run, unsigned int& counter, qwrVar* var, unsigned char) {
    if (run == nullptr) return 0;
    const bool seq = qwrDumpEndingOf(run) == qwrDumpEnding::Seq;
    qwrDumpWalk(this, run, var, [&](const qwrDumpElem& e) {
        std::fprintf(stderr, "%u vc: ", counter);
        std::fprintf(stderr, "xtag: (%u %u)  ", e.time.H, e.time.L);
        std::fprintf(stderr, "val: %s", reinterpret_cast<const char*>(e.value));
        if (seq) {
            std::fprintf(stderr, "seq_num: %u", e.seq);
            qwrDumpRegionSuffix(this, e.seq, e.time);
        } else {
            std::fprintf(stderr, "\n");
        }
        ++counter;
        return true;
    });
    return 0;
}

// Dumps runs whose elements carry a flag. The flag and time go on one line, and the value, if
// there is one, follows on its own line in a form chosen by the var's style and its bytes-per-bit
// code.
qwaxRC qwrRealObject::DumpBCNNVCommVCMem(qwrBCNCommVCMem* run, unsigned int& counter, qwrVar* var, unsigned char) {
    if (run == nullptr || var == nullptr || qwrVCMemHdr::GetRealCount(run) == 0) return 0;
    qwrVCMemAccess* access = GetVCMemAccess();
    if (access == nullptr) return 0;
    const qwrVCVar vv = qwrVCVarOf(var);
    const unsigned style = vv.NVStyle();
    const unsigned bpb = qwrDumpBytesPerBit(var);
    for (unsigned i = qwrVCMemHdr::GetFirstRealIdx(run), last = qwrVCMemHdr::GetLastRealIdx(run); i <= last; ++i) {
        uint2 t{0, 0};
        unsigned char* v = nullptr;
        unsigned seq = 0;
        // A flag-1 element has no value; any other element without one ends the run.
        if (access->GetXTagValSeqNumByVCMemIdx(&vv, &t, &v, &seq, run, i) != 0) return 0;
        // This call takes no argument, so the flag is read directly after the access to the
        // element it belongs to, before another access is made.
        const unsigned flag = qwrVCMemLastNVFlag();
        if (v == nullptr && flag != 1) return 0;
        std::snprintf(g_nv_flag_text, sizeof g_nv_flag_text, "%s",
                      flag == 0 ? "normal" : flag == 1 ? "nv" : flag == 2 ? "mark" : "unknown");
        std::fprintf(stderr, "%u vc: vc flag: %s,  xtag :(%u %u)", counter, g_nv_flag_text, t.H, t.L);
        qwrDumpRegionSuffix(this, seq, t);
        // Counted before the value is printed, because the branch for elements without a value
        // leaves the pass early.
        ++counter;
        if (flag == 1) {
            std::fprintf(stderr, "The value: no value.\n");
            continue;
        }
        switch (style) {
            case 4: case 5: case 10: case 11: case 24: case 25: case 26:
                // The code is an exponent and not a byte count: 0 converts the bytes to text, 2
                // reads four bytes and 3 reads eight. Code 1 has no value line.
                if (bpb == 0) {
                    unsigned char* text = nullptr;
                    Val2Ascii(var->byte_count, v, &text);
                    std::fprintf(stderr, "The bcn value: %s\n", Text(text));
                } else if (bpb == 2) {
                    // The integer is the raw bit pattern and not the converted number that the
                    // plain dumps print: 1.0 shows as 1.000000e+00 or 1065353216.
                    std::fprintf(stderr, "The bcn value: %e or %u\n", static_cast<double>(Load<float>(v)),
                                 Load<uint32_t>(v));
                } else if (bpb == 3) {
                    std::fprintf(stderr, "The bcn value: %e or %llu\n", Load<double>(v),
                                 static_cast<unsigned long long>(Load<uint64_t>(v)));
                }
                break;
            case 32:
                std::printf("The real value is %lf.\n", Load<double>(v));
                break;
            case 34:
                std::printf("The string var value is %s.\n", reinterpret_cast<const char*>(v));
                break;
            case 35: {
                // Style 35 stores a pointer to the text, which may be null, while in style 34 the
                // element's bytes are the text.
                const char* s = *reinterpret_cast<char* const*>(v);
                std::printf("The string var value is %s.\n", s != nullptr ? s : "");
                break;
            }
            default:
                break;
        }
    }
    return 0;
}
