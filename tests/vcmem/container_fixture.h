// Shared helpers of the container tests: the two editions' tables, a var
// record, navigation records and scalar blocks with chosen times.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sys/settings.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_mem.h"
#include "vcmem/vc_var_access.h"

namespace vcctest {

// The edition a parameterized test runs against.
struct Edition {
    VCCTNRType kind;
    const char* name;
};
inline const Edition kEditions[] = {{VCCTNR_AVL, "AVL"}, {VCCTNR_FLEXIBLE, "Flexible"}};
inline std::string EditionName(const ::testing::TestParamInfo<Edition>& info) { return info.param.name; }

// The process's table of an edition (built by the settings object).
inline const qwrIVCContainer* Table(VCCTNRType kind) {
    qwrSingleton* s = qwrSingleton::GetInstance();
    return kind == VCCTNR_AVL ? s->avlVCContainer : s->flexVCContainer;
}

// A var record as the containers see it.
struct TestVar {
    qwrVar rec{};
    explicit TestVar(uint32_t byte_count = 1, uint32_t flags = 0) {
        rec.byte_count = byte_count;
        rec.inf = flags;
    }
    qwrVar* var() { return &rec; }
};

// A navigation record of a value-change block.
inline qwrVCCTNRNodeUnion Rec(uint64_t start, uint64_t close, uint32_t count, uint32_t blk_idx, uint32_t blk_off = 0,
                              uint32_t blk_type = QWR_NAV_BLK_VC) {
    qwrVCCTNRNodeUnion r{};
    r.flag = blk_type << QWR_NAV_BLK_TYPE_SHIFT;
    r.vc_count = count;
    r.start_xtag = {static_cast<uint32_t>(start >> 32), static_cast<uint32_t>(start)};
    r.close_xtag = {static_cast<uint32_t>(close >> 32), static_cast<uint32_t>(close)};
    r.blk_idx = blk_idx;
    r.blk_off = blk_off;
    return r;
}

inline uint64_t U64(const qwaxXTag& t) { return (uint64_t{t.H} << 32) | t.L; }
inline qwaxXTag X(uint64_t v) { return {static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

// A one-bit (pattern 0) block holding value changes at the given times,
// stored as 4-byte deltas from the first time; values alternate 0, 1.
inline qwrVCMemHdr* ScalarBlock(qwrVCRegions& regions, const std::vector<uint64_t>& times, uint8_t vm_idx = 0) {
    qwrVCRunShape shape;
    shape.pattern = QWR_PAT_SCALAR;
    shape.time_code = QWR_VCMEM_TIME_D4;
    shape.xtag_type = times.empty() || (times.back() >> 32) == 0 ? 0 : 1;
    shape.full_width = shape.xtag_type ? 8 : 4;
    qwrVCMemHdr* b = qwrVCMemNewRun(&regions, vm_idx, shape, static_cast<uint32_t>(times.size()));
    if (!b || times.empty()) return b;
    b->base_xtag = {static_cast<uint32_t>(times[0] >> 32), static_cast<uint32_t>(times[0])};
    qwrVCMemLayout L = qwrVCMemComputeLayout(b, 1);
    for (uint32_t i = 0; i < times.size(); ++i) {
        qwrVCMemWriteXTag(b, qwrVCMemXTagArea(b, L), L.time_width, i,
                          uint2{static_cast<uint32_t>(times[i] >> 32), static_cast<uint32_t>(times[i])});
        qwrVCMemValAt(b, L, i)[0] = static_cast<unsigned char>(i & 1);
    }
    return b;
}

// The blocks of the var's chain from head to tail, as the table links them.
inline std::vector<qwrVCMemHdr*> Chain(const qwrIVCContainer* t, qwrVar* var) {
    std::vector<qwrVCMemHdr*> out;
    for (qwrVCMemHdr* b = t->GetVarHeadVCMemHdr(var); b && out.size() < 100000; b = t->GetNextVCMemHdrRaw(b))
        out.push_back(b);
    return out;
}

}  // namespace vcctest
