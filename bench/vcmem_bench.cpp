// Value-change memory: bytes a run keeps per value change, by run family,
// and the time to read one element back through the general accessor.
//
//   BM_RunBytesPerVC/<family>/<count>  counter bytes_per_vc: header and data
//                                      area of one run of count value changes
//   BM_ReadElement/<family>            ns per element (time, value, sequence number)
//
// Families: 0 one-bit scalar, 1 8-bit bus (2 bits per bit), 2 64-bit bus
// (a/b planes), 3 real, 4 8-bit bus (a byte per bit, as vars without the
// packed flag keep them). Times advance by 10, so they are stored as 2-byte
// deltas, as the builders store runs of at least 33 close value changes.
// Counts: 300 and 730 are the mean value changes per run of a load of all
// signals of bench/run's bulk waveform (buses and reals about 300, one-bit
// vars about 730).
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
    {"8-bit bus, byte per bit", QWR_PAT_BUS, 8, 0},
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
BENCHMARK(BM_RunBytesPerVC)->ArgsProduct({{0, 1, 2, 3, 4}, {64, 300, 730, 4096, 65536}});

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
BENCHMARK(BM_ReadElement)->DenseRange(0, 4);

}  // namespace

// ---- value changes read through the container table ---------------------------------------
//
//   BM_ReadThroughTable/<edition>  ns per element: the var's chain walked through
//                                  the table, each element's time, value and
//                                  sequence number read (256 nodes of 256 one-bit
//                                  value changes)
//   BM_NodeByTime/<edition>        ns per time lookup among 4096 nodes
//   BM_BuildContainer/<edition>    ns per node to insert, merge and link 4096 nodes
//
// Editions: 0 AVL, 1 flexible.

#include <random>
#include <vector>

#include "sys/settings.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_var_access.h"

namespace {

const qwrIVCContainer* EditionTable(int64_t e) {
    qwrSingleton* s = qwrSingleton::GetInstance();
    return e == 0 ? s->avlVCContainer : s->flexVCContainer;
}

// A var whose container holds `nodes` nodes of `per_node` value changes
// 10 time units apart, inserted newest first and linked.
struct LoadedVar {
    qwrVar rec{};
    qwrVar* var = &rec;
    const qwrIVCContainer* t;
    qwrVCCtnr* c = nullptr;

    LoadedVar(qwrVCRegions& regions, int64_t edition, uint32_t nodes, uint32_t per_node, bool blocks = true)
        : t(EditionTable(edition)) {
        rec.byte_count = 1;
        c = t->CreateVCCtnr(&regions, 1, 2);
        rec.vc_container = c;
        qwrVCRunShape shape;
        shape.pattern = QWR_PAT_SCALAR;
        shape.time_code = QWR_VCMEM_TIME_D2;
        for (uint32_t n = nodes; n-- > 0;) {
            const uint32_t start = n * per_node * 10;
            qwrVCMemHdr* b = nullptr;
            if (blocks) {
                b = qwrVCMemNewRun(&regions, QWR_VM_VALUE_CHANGE, shape, per_node);
                b->base_xtag = {0, start};
                qwrVCMemLayout L = qwrVCMemComputeLayout(b, 1);
                for (uint32_t i = 0; i < per_node; ++i) {
                    qwrVCMemWriteXTag(b, qwrVCMemXTagArea(b, L), L.time_width, i, uint2{0, start + 10 * i});
                    qwrVCMemValAt(b, L, i)[0] = static_cast<unsigned char>(i & 1);
                }
            }
            qwrVCCTNRNodeUnion r{};
            r.flag = QWR_NAV_BLK_VC << QWR_NAV_BLK_TYPE_SHIFT;
            r.vc_count = per_node;
            r.start_xtag = {0, start};
            r.close_xtag = {0, start + 10 * (per_node - 1)};
            r.blk_idx = n + 1;
            t->InsertNode(c, &r, b, 0, 0);
        }
        t->CompactCtnr(c);
        t->LinkVCChunk(var, 0);
    }
};

void BM_ReadThroughTable(benchmark::State& state) {
    qwrVCMemAccess acc(nullptr);
    LoadedVar lv(acc.Regions(), state.range(0), 256, 256);
    const qwrIVCContainer* t = lv.t;
    void* extra = nullptr;
    qwrVCVar var;
    var.byte_count = 1;
    var.extra_inf = &extra;
    uint64_t elements = 0;
    for (auto _ : state) {
        for (qwrVCMemHdr* b = t->GetVarHeadVCMemHdr(lv.var); b; b = t->GetNextVCMemHdr(b)) {
            const uint32_t last = qwrVCMemHdr::GetLastRealIdx(b);
            for (uint32_t i = qwrVCMemHdr::GetFirstRealIdx(b); i <= last; ++i) {
                uint2 xt;
                unsigned char* v;
                unsigned seq;
                acc.GetXTagValSeqNumByVCMemIdx(&var, &xt, &v, &seq, b, i);
                benchmark::DoNotOptimize(xt);
                benchmark::DoNotOptimize(v);
            }
            elements += qwrVCMemHdr::GetRealCount(b);
        }
    }
    state.SetLabel(state.range(0) == 0 ? "AVL" : "flexible");
    state.SetItemsProcessed(static_cast<int64_t>(elements));
    state.counters["ns_per_element"] =
        benchmark::Counter(static_cast<double>(elements), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadThroughTable)->DenseRange(0, 1);

void BM_NodeByTime(benchmark::State& state) {
    qwrVCRegions regions;
    LoadedVar lv(regions, state.range(0), 4096, 16);
    std::mt19937 rng(1);
    std::vector<qwaxXTag> times(1024);
    for (auto& x : times) x = {0, static_cast<uint32_t>(rng() % (4096 * 160))};
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lv.t->GetNodeByTime(lv.c, &times[i]));
        i = (i + 1) & 1023;
    }
    state.SetLabel(state.range(0) == 0 ? "AVL" : "flexible");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NodeByTime)->DenseRange(0, 1);

void BM_BuildContainer(benchmark::State& state) {
    for (auto _ : state) {
        qwrVCRegions regions;
        LoadedVar lv(regions, state.range(0), 4096, 16, false);
        benchmark::DoNotOptimize(lv.c);
    }
    state.SetLabel(state.range(0) == 0 ? "AVL" : "flexible");
    state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_BuildContainer)->DenseRange(0, 1);

}  // namespace
