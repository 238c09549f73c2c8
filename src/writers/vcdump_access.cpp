// Element access of the value-change dumps: the time, value and sequence
// number (or delta time) of element i of a run, and of property, coverage and
// delta-cycle runs; and two debugging printers of the disk part.
//
// Every element is read through the file's element access (vcmem/vc_access.h),
// which lays the run out with the one layout function of the value-change
// memory; these operations add the dumps' checks and second items:
//   pattern 4, 15, 32, 37 of a memory-range or loop-marker var  the element's second word
//   pattern 29                                                 the element's status byte
//   pattern 36                                                 the event type byte
// An index at or past the run's stored count is refused (internal error,
// nothing returned) for every pattern.
#include <cstdio>
#include <cstring>

#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "sys/messages.h"
#include "sys/uint2.h"
#include "vcmem/vc_access.h"
#include "vcmem/vc_mem.h"
#include "vcmem/vc_var_access.h"
#include "writers/vcdump.h"

namespace {

// Var types whose 4-byte values are two words (a range, or a loop's begin).
bool HasSecondWord(unsigned varType) { return varType == 18 || varType == 37 || varType == 50; }

// Patterns DumpVCMem does not serve (records of their own, or none in a run).
bool RefusedByDumpVCMem(unsigned p) {
    switch (p) {
        case 2: case 7: case 8: case 13: case 14: case 16: case 33:
            return true;
        default:
            return p >= 23 && p <= 28;
    }
}

// An index the run does not hold: the internal error, and no element.
bool IndexOutside(const qwrVCMemHdr* run, unsigned i) {
    if (i < run->vc_elem_count) return false;
    QWR_CHECK(false);
    return true;
}

// The stored bytes of element i of a fixed-size run (no unpacking).
unsigned char* RawElement(qwrVCMemHdr* run, qwrVar* var, unsigned i) {
    const uint64_t e = qwrVCMemElemSize(run->pattern_style, var->byte_count, (var->inf & QWR_VAR_INF_PACKED) != 0);
    const qwrVCMemLayout L = qwrVCMemComputeLayout(run, e);
    return L.ok ? qwrVCMemValAt(run, L, i) : nullptr;
}

}  // namespace

qwaxRC qwrRealObject::DumpVCMem(uint2* time, unsigned char** value, unsigned int* seq, qwrVCMemHdr* run,
                                unsigned int& i, qwrVar* var, unsigned char** second) {
    if (seq != nullptr) *seq = 0;
    if (run == nullptr || var == nullptr || time == nullptr || value == nullptr) return -1;
    if (IndexOutside(run, i)) return -1;
    const unsigned p = run->pattern_style;
    if (RefusedByDumpVCMem(p) || p > QWR_PAT_MAX) {
        sysWarn("Pattern type error in DumpVCMem().\n");
        return -1;
    }
    if (p == QWR_PAT_CMPR_NOVAL) {
        QWR_CHECK(false);
        return -1;
    }
    if (p != QWR_PAT_CLOCK && p != QWR_PAT_SEARCH && run->xtag_type > 1) {
        sysWarn("Xtag type error in DumpVCMem().\n");
        return -1;
    }
    qwrVCMemAccess* access = GetVCMemAccess();
    if (access == nullptr) return -1;
    const qwrVCVar vv = qwrVCVarOf(var);
    unsigned char* v = nullptr;
    uint2 t{0, 0};
    if (access->GetXTagValSeqNumByVCMemIdx(&vv, &t, &v, seq, run, i) != 0 || v == nullptr) return -1;
    *time = t;
    *value = v;
    if (second == nullptr) return 0;
    switch (p) {
        case QWR_PAT_BUS: case QWR_PAT_INSTANCE: case QWR_PAT_REAL: case QWR_PAT_RELATION:
            if (HasSecondWord(qwrDumpVarType(var))) {
                unsigned char* elem = RawElement(run, var, i);
                if (elem != nullptr) *second = elem + 4;
            }
            break;
        case QWR_PAT_METHOD: {
            // The status bytes follow the laid-out arrays, one per element.
            const qwrVCMemLayout L = qwrVCMemComputeLayout(run, 4);
            if (L.ok) *second = qwrVCMemData(run) + L.size + i;
            break;
        }
        case QWR_PAT_EVENT:
            *second = v + 8;
            break;
        default:
            break;
    }
    return 0;
}

qwaxRC qwrRealObject::DumpVCMemWithDeltaCycle(uint2* time, unsigned char** value, unsigned int* seq,
                                              unsigned int* delta_cycle, qwrVCMemHdr* run, unsigned int& i,
                                              qwrVar* var, unsigned char** second) {
    if (seq != nullptr) *seq = 0;
    if (delta_cycle != nullptr) *delta_cycle = 0;
    if (run == nullptr || var == nullptr || time == nullptr || value == nullptr) return -1;
    if (IndexOutside(run, i)) return -1;
    const unsigned p = run->pattern_style;
    switch (p) {
        case QWR_PAT_SEARCH:
            return -1;
        case QWR_PAT_SCALAR: case QWR_PAT_BUS: case QWR_PAT_REAL: case QWR_PAT_STRING_IDX: case QWR_PAT_STRING_REF:
        case QWR_PAT_AB_BUS: case QWR_PAT_TRANS: case QWR_PAT_NV:
            break;
        default:
            sysWarn("Pattern error in DumpVCMemWithDeltaCycle().\n");
            return -1;
    }
    if (run->xtag_type > 1) {
        sysWarn("Xtag type error in DumpVCMemWithDeltaCycle().\n");
        return -1;
    }
    qwrVCMemAccess* access = GetVCMemAccess();
    if (access == nullptr) return -1;
    const qwrVCVar vv = qwrVCVarOf(var);
    unsigned char* v = nullptr;
    uint2 t{0, 0};
    if (p == QWR_PAT_SCALAR) {
        // The scalar run of a file with delta cycles keeps a delta cycle and
        // a group number per element.
        unsigned dc = 0, group = 0;
        if (access->GetXTagDCGIdValByVCMemIdx(&vv, &t, &dc, &group, &v, run, i) != 0 || v == nullptr) return -1;
        if (seq != nullptr) *seq = group;
        if (delta_cycle != nullptr) *delta_cycle = dc;
    } else {
        if (access->GetXTagValSeqNumByVCMemIdx(&vv, &t, &v, nullptr, run, i) != 0 || v == nullptr) return -1;
        if (second != nullptr && p != QWR_PAT_AB_BUS && p != QWR_PAT_TRANS && HasSecondWord(qwrDumpVarType(var))) {
            unsigned char* elem = RawElement(run, var, i);
            if (elem != nullptr) *second = elem + 4;
        }
    }
    *time = t;
    *value = v;
    return 0;
}

qwaxRC qwrRealObject::DumpPropVCMem(uint2* begin, uint2* end, char** result, unsigned int* seq, unsigned char& status,
                                    qwrVCMemHdr* run, unsigned int& i, char*& failure_detail, qwrVar* var) {
    if (run == nullptr || begin == nullptr || end == nullptr || result == nullptr) return -1;
    if (run->pattern_style != QWR_PAT_PROP) {
        sysWarn("Pattern style must be QWAX_PATTERN_STYLE_BCN_PROP in DumpPropVCMem().\n");
        return -1;
    }
    if (IndexOutside(run, i)) return -1;
    if (run->xtag_type > 1) {
        sysWarn("Xtag type error in DumpPropVCMem().\n");
        return -1;
    }
    qwrVCMemAccess* access = GetVCMemAccess();
    if (access == nullptr) return -1;
    const qwrVCVar vv = qwrVCVarOf(var);
    qwaxXTag b{0, 0}, e{0, 0};
    char* text = nullptr;
    char* detail = nullptr;
    unsigned s = 0;
    unsigned char ctrl = 0;
    if (access->GetPropVarValByVCMemIdx(b, e, text, s, ctrl, run, i, detail, var != nullptr ? &vv : nullptr, 0) != 0)
        return -1;
    *begin = uint2{b.H, b.L};
    *end = uint2{e.H, e.L};
    *result = text;
    if (seq != nullptr) *seq = qwrVCMemSeqWidth(run) != 0 ? s : 0;
    status = ctrl;
    failure_detail = detail;
    return 0;
}

qwaxRC qwrRealObject::DumpCoverageVCMem(uint2* time, double* grade, unsigned int* hit, unsigned int* seq,
                                        qwrVCMemHdr* run, unsigned int& i) {
    if (seq != nullptr) *seq = 0;
    if (run == nullptr || time == nullptr) return -1;
    if (run->pattern_style != QWR_PAT_COVERAGE) {
        sysWarn("Pattern_style must be QWAX_PATTERN_STYLE_BCN_COVERAGE in DumpCoverageVCMem().\n");
        return -1;
    }
    if (IndexOutside(run, i)) return -1;
    if (run->xtag_type > 1) {
        sysWarn("Xtag type error in DumpCoverageVCMem().\n");
        return -1;
    }
    qwrVCMemAccess* access = GetVCMemAccess();
    if (access == nullptr) return -1;
    // A coverage element is a grade (double), a hit count and 4 bytes more;
    // its size does not depend on the var.
    qwrVCVar vv;
    unsigned char* v = nullptr;
    uint2 t{0, 0};
    if (access->GetXTagValSeqNumByVCMemIdx(&vv, &t, &v, seq, run, i) != 0 || v == nullptr) return -1;
    *time = t;
    if (grade != nullptr) std::memcpy(grade, v, sizeof *grade);
    if (hit != nullptr) std::memcpy(hit, v + 8, sizeof *hit);
    return 0;
}

// ---- debugging printers of the disk part ------------------------------------------------

void qwrDisk::PrintValInVCMem(qwrVar* var, qwrVCMemHdr* run, unsigned index) {
    if (var == nullptr) {
        std::fprintf(stderr, "var_ptr is NULL. Return!\n");
        return;
    }
    if (run == nullptr) {
        std::fprintf(stderr, "vc_mem is NULL. Return!\n");
        return;
    }
    const unsigned p = run->pattern_style;
    const char* unsupported = nullptr;
    switch (p) {
        case 0: unsupported = "bc1 comm"; break;
        case 1: unsupported = "bc1 tvc"; break;
        case 3: unsupported = "bc1 clk"; break;
        case 5: unsupported = "bcn ab bus"; break;
        case 6: unsupported = "bcn vhdl cmpr bus"; break;
        case 10: unsupported = "bcn cd bus"; break;
        case 11: unsupported = "bcn ab mem"; break;
        case 12: unsupported = "bcn mda"; break;
        case 20: unsupported = "bcn ab bus_2"; break;
        case 21: unsupported = "bcn cd bus_2"; break;
        case 39: unsupported = "bc1 clk encode"; break;
        case 40: unsupported = "bcn nv"; break;
        case 4: case 7: case 9: case 32: break;
        default:
            std::fprintf(stderr, "unknown pattern style(%u)!\n", p);
            return;
    }
    if (unsupported != nullptr) {
        std::fprintf(stderr, "%s not supported!\n", unsupported);
        return;
    }
    // An index the run does not hold prints nothing.
    if (index >= run->vc_elem_count) {
        QWR_CHECK(false);
        return;
    }
    qwrVCMemAccess* access = GetVCMemAccess();
    if (access == nullptr) return;
    const qwrVCVar vv = qwrVCVarOf(var);
    const uint64_t base = uint2ToU64(run->base_xtag);
    auto xtag_line = [&](uint64_t abs) {
        const uint64_t d = abs - base;
        std::fprintf(stderr, "xtag: (%u %u) -> abs_time:(%u %u), dlt_tag:(%u %u)\n", static_cast<uint32_t>(abs >> 32),
                     static_cast<uint32_t>(abs), run->base_xtag.H, run->base_xtag.L, static_cast<uint32_t>(d >> 32),
                     static_cast<uint32_t>(d));
    };
    if (p == QWR_PAT_PROP) {
        qwaxXTag b{0, 0}, e{0, 0};
        char* result = nullptr;
        char* detail = nullptr;
        unsigned seq = 0;
        unsigned char ctrl = 0;
        const qwrVCMemLayout L = qwrVCMemComputeLayout(run, 4);
        if (!L.ok) return;
        const uint32_t idx = qwrVCLoad32(qwrVCMemData(run) + L.val_off + uint64_t{index} * 4);
        const bool got = access->GetPropVarValByVCMemIdx(b, e, result, seq, ctrl, run, index, detail, &vv, 0) == 0;
        std::fprintf(stderr, "begin_xtag: (%u %u)\n", b.H, b.L);
        std::fprintf(stderr, "end_xtag  : (%u %u)\n", e.H, e.L);
        if (got && result != nullptr)
            std::fprintf(stderr, "result: %s, result_idx: %u\n", result, idx);
        else
            std::fprintf(stderr, "result: ?, result_idx: %u\n", idx);
        if (qwrVCMemSeqWidth(run) != 0) std::fprintf(stderr, "seq_num: %u\n", seq);
        return;
    }
    uint2 t{0, 0};
    unsigned char* v = nullptr;
    if (access->GetXTagValSeqNumByVCMemIdx(&vv, &t, &v, nullptr, run, index) != 0 || v == nullptr) return;
    if (p == QWR_PAT_TRANS) {
        uint32_t id = 0;
        std::memcpy(&id, v, 4);
        std::fprintf(stderr, "trans_id: %u\n", id);
    }
    xtag_line(uint2ToU64(t));
}

void qwrDisk::DumpMemInBinary(const unsigned char* bytes, unsigned length) {
    if (bytes == nullptr) return;
    for (unsigned k = 0; k < length; ++k) {
        if (k % 5 == 0) std::printf("(%04u~%04u) ", k, k + 4);
        char bits[10];
        for (int b = 7, o = 0; b >= 0; --b) {
            bits[o++] = ((bytes[k] >> b) & 1) ? '1' : '0';
            if (b == 4) bits[o++] = '-';
        }
        bits[9] = '\0';
        std::printf("%s ", bits);
        if (k % 5 == 4) std::printf("\n");
    }
    if (length % 5 != 0) std::printf("\n");
}
