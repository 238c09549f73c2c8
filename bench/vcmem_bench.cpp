// Value-change memory: bytes a run keeps per value change, by run family,
// and the time to read one element back through the general accessor.
//
//   BM_RunBytesPerVC/<family>/<count>  counter bytes_per_vc: header and data
//                                      area of one run of count value changes
//   BM_ReadElement/<family>            ns per element (time, value, sequence number)
//
// Families: 0 one-bit scalar, 1 8-bit bus (2 bits per bit), 2 64-bit bus
// (a/b planes), 3 real. Times advance by 10, so they are stored as 2-byte
// deltas, as the builders store runs of at least 33 close value changes.
#include <benchmark/benchmark.h>

#include <cstring>

#include "vcmem/vc_access.h"
#include "vcmem/vc_mem.h"

namespace {

struct Family {
    const char* name;
    uint8_t pattern;
    uint32_t byte_count;
    uint32_t var_flags;
};

const Family kFamilies[] = {
    {"1-bit", QWR_PAT_SCALAR, 1, 0},
    {"8-bit bus", QWR_PAT_BUS, 8, qwrVCVar::QWR_VAR_PACKED},
    {"64-bit bus", QWR_PAT_AB_BUS, 64, 0},
    {"real", QWR_PAT_REAL, 8, 0},
};

struct Run {
    qwrVCMemHdr* blk;
    uint64_t bytes;
};

Run BuildRun(qwrVCRegions& regions, const Family& f, uint32_t n) {
    qwrVCRunShape shape;
    shape.pattern = f.pattern;
    shape.time_code = QWR_VCMEM_TIME_D2;
    shape.elem_size = qwrVCMemElemSize(f.pattern, f.byte_count, (f.var_flags & qwrVCVar::QWR_VAR_PACKED) != 0);
    qwrVCMemHdr* b = qwrVCMemNewRun(&regions, QWR_VM_VALUE_CHANGE, shape, n);
    qwrVCMemLayout L = qwrVCMemComputeLayout(b, shape.elem_size);
    for (uint32_t i = 0; i < n; ++i) {
        qwrVCMemWriteXTag(b, qwrVCMemXTagArea(b, L), L.time_width, i, uint2{0, 10 * i});
        std::memset(qwrVCMemValAt(b, L, i), static_cast<int>(i & 0x55), L.elem_size);
    }
    return {b, QWR_VCMEM_HDR_SIZE + qwrRound4(L.size)};
}

void BM_RunBytesPerVC(benchmark::State& state) {
    const Family& f = kFamilies[state.range(0)];
    const uint32_t n = static_cast<uint32_t>(state.range(1));
    uint64_t bytes = 0;
    for (auto _ : state) {
        qwrVCRegions regions;
        Run r = BuildRun(regions, f, n);
        benchmark::DoNotOptimize(r.blk);
        bytes = r.bytes;
    }
    state.SetLabel(f.name);
    state.counters["bytes_per_vc"] = static_cast<double>(bytes) / n;
}
BENCHMARK(BM_RunBytesPerVC)->ArgsProduct({{0, 1, 2, 3}, {64, 4096, 65536}});

void BM_ReadElement(benchmark::State& state) {
    const Family& f = kFamilies[state.range(0)];
    const uint32_t n = 4096;
    qwrVCMemAccess acc(nullptr);
    Run r = BuildRun(acc.Regions(), f, n);
    void* extra = nullptr;
    qwrVCVar var;
    var.byte_count = f.byte_count;
    var.flags = f.var_flags;
    var.extra_inf = &extra;
    uint32_t i = 0;
    for (auto _ : state) {
        uint2 t;
        unsigned char* v;
        unsigned seq;
        acc.GetXTagValSeqNumByVCMemIdx(&var, &t, &v, &seq, r.blk, i);
        benchmark::DoNotOptimize(t);
        benchmark::DoNotOptimize(v);
        if (++i == n) i = 0;
    }
    state.SetLabel(f.name);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadElement)->DenseRange(0, 3);

}  // namespace
