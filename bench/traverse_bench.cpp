// Iterator speed: one step (GotoNextVC, GetXTag, GetVC) over a 1-bit, a
// 32-bit and a real var, a jump to a random time, one step of the
// time-based iterator over 2 and over 100 1-bit vars, drawing rows, and the
// step that never loads beside the plain one. The vars' runs are
// built in a reader object opened on a qwaxgen file, through the build
// buffers the loaders use.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "file/qwrData20.h"
#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "load/qwrRealObject.h"
#include "file/qwrVar.h"

namespace {

constexpr uint32_t kChanges = 200000;
constexpr uint32_t kTimeBasedVars = 100;

struct Fixture {
    std::string path;
    qwrRealObject* obj = nullptr;
    qwrVar bit{}, bus{}, real{};

    Fixture() {
        path = "/tmp/qwr_traverse_bench." + std::to_string(::getpid()) + ".qwax";
        {
            // A file whose one session spans the times of the runs built below.
            qwaxgen::File20 file(qwaxgen::Header20(2));
            qwaxgen::VcFileOptions o;
            o.max_idcode = kTimeBasedVars;
            qwaxgen::VcFileBuilder vc(file, o);
            vc.begin_session(0, 10 + 3ull * kChanges + 100);
            vc.end_session();
            vc.finish();
            file.write(path);
        }
        obj = qwrRealOf(qwrObject::qwrOpen3(path.data()));
        if (obj == nullptr) return;
        bit.byte_count = 1;
        bus.byte_count = 32;
        real.byte_count = 8;
        real.inf = 3;  // bytes-per-bit code: double
        Build(bit, 1);
        Build(bus, 32);
        Build(real, 8);
        // The vars of the time-based walk: changes interleaved in time.
        for (int id = 1; id <= static_cast<int>(kTimeBasedVars); ++id) {
            qwrVar* v = obj->GetVarPtrByVarIdcode(id);
            if (v == nullptr) continue;
            v->byte_count = 1;
            Build(*v, 1, kChanges / kTimeBasedVars, static_cast<uint64_t>(id));
        }
    }
    ~Fixture() {
        if (obj) obj->qwrClose();
        std::remove(path.c_str());
    }

    // count value changes from time start on, 3 time units apart, with a
    // glitch every 100.
    void Build(qwrVar& var, unsigned bytes, uint32_t count = kChanges, uint64_t start = 10) {
        std::vector<unsigned char> v(bytes);
        uint64_t t = start;
        const bool scalar = bytes == 1;
        if (scalar)
            obj->BC1CommVCBuf_GetReady(nullptr);
        else
            obj->BCNCommVCBuf_GetReady(bytes, nullptr);
        for (uint32_t i = 0; i < count; ++i) {
            t += i % 100 == 0 ? 0 : 3;
            const uint2 x{static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t)};
            if (scalar) {
                if (obj->BC1CommVCBuf_IsFull()) {
                    obj->BC1CommVCBuf_BuildDltVCMemBlk(&var, 0);
                    obj->BC1CommVCBuf_Reset();
                }
                obj->BC1CommVCBuf_Insert(x, 0, static_cast<unsigned char>(i & 1));
            } else {
                if (obj->BCNCommVCBuf_IsFull()) {
                    obj->BCNCommVCBuf_BuildDltVCMemBlk(&var, 0);
                    obj->BCNCommVCBuf_Reset();
                }
                if (bytes == 8) {
                    const double d = i * 0.5;
                    std::memcpy(v.data(), &d, 8);
                } else {
                    for (unsigned k = 0; k < bytes; ++k) v[k] = (i >> (k % 16)) & 1;
                }
                obj->BCNCommVCBuf_Insert(x, 0, v.data(), &var);
            }
        }
        if (scalar)
            obj->BC1CommVCBuf_BuildDltVCMemBlk(&var, 0);
        else
            obj->BCNCommVCBuf_BuildDltVCMemBlk(&var, 0);
        if (count == kChanges) last_time = t;
    }
    uint64_t last_time = 0;
};

Fixture& Shared() {
    static Fixture f;
    return f;
}

void Step(benchmark::State& state, qwrVar Fixture::*which) {
    Fixture& f = Shared();
    if (f.obj == nullptr) {
        state.SkipWithError("no reader object");
        return;
    }
    qwrVCIterOne* h = f.obj->CreateVCTrvsHdlByVarPtr(&(f.*which), 0);
    uint2 t{0, 0};
    unsigned char* v = nullptr;
    for (auto _ : state) {
        if (h->qwrGotoNextVC() != 0) h->qwrGotoTheFirstVC();
        h->qwrGetXTag(&t);
        h->qwrGetVC(&v);
        benchmark::DoNotOptimize(t);
        benchmark::DoNotOptimize(v);
    }
    h->qwrFree();
}

void BM_StepOneBit(benchmark::State& state) { Step(state, &Fixture::bit); }
void BM_StepThirtyTwoBits(benchmark::State& state) { Step(state, &Fixture::bus); }
void BM_StepReal(benchmark::State& state) { Step(state, &Fixture::real); }

void BM_RandomGotoXTag(benchmark::State& state) {
    Fixture& f = Shared();
    if (f.obj == nullptr) {
        state.SkipWithError("no reader object");
        return;
    }
    qwrVCIterOne* h = f.obj->CreateVCTrvsHdlByVarPtr(&f.bus, 0);
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<uint64_t> pick(10, f.last_time);
    int glitches = 0;
    for (auto _ : state) {
        const uint64_t x = pick(rng);
        uint2 t{static_cast<uint32_t>(x >> 32), static_cast<uint32_t>(x)};
        benchmark::DoNotOptimize(h->qwrGotoXTag(&t, &glitches));
    }
    h->qwrFree();
}

// One step of the time-based iterator over the first n vars (the walk starts
// again when it ends); the plain step above is the yardstick.
void BM_TimeBasedStep(benchmark::State& state) {
    Fixture& f = Shared();
    if (f.obj == nullptr) {
        state.SkipWithError("no reader object");
        return;
    }
    std::vector<int> ids;
    for (int id = 1; id <= state.range(0); ++id) ids.push_back(id);
    qwrTimeBasedVCIterOne* h = f.obj->qwrCreateTimeBasedVCTrvsHdl(static_cast<unsigned>(ids.size()), ids.data());
    if (h == nullptr) {
        state.SkipWithError("no time-based iterator");
        return;
    }
    qwaxXTag t{0, 0};
    unsigned char* v = nullptr;
    for (auto _ : state) {
        if (h->qwrGotoNextVC() != 0) {
            h->qwrFree();
            h = f.obj->qwrCreateTimeBasedVCTrvsHdl(static_cast<unsigned>(ids.size()), ids.data());
        }
        h->qwrGetXTag(&t);
        h->qwrGetVC(&v);
        benchmark::DoNotOptimize(t);
        benchmark::DoNotOptimize(v);
    }
    h->qwrFree();
}

// ---- drawing rows -----------------------------------------------------------------------------

// A clock toggling every 2 time units and a 16-bit bus changing every 7, in
// sessions of 4,000 changes (one navigation node per var and session),
// loaded through the public calls.
struct DrawFixture {
    std::string path;
    qwrRealObject* obj = nullptr;
    int clk = 0, bus = 0;
    uint64_t last = 0;
    size_t clk_changes = 0, bus_changes = 0;

    DrawFixture() {
        path = "/tmp/qwr_draw_bench." + std::to_string(::getpid()) + ".qwax";
        std::string v =
            "$timescale 1ns $end\n$scope module top $end\n$var wire 1 ! clk $end\n"
            "$var wire 16 \" bus [15:0] $end\n$upscope $end\n$enddefinitions $end\n";
        for (uint64_t t = 0; t <= 400000; ++t) {
            const bool c = t % 2 == 0, b = t % 7 == 0;
            if (!c && !b) continue;
            v += "#" + std::to_string(t) + "\n";
            if (c) {
                v += (t / 2) % 2 ? "1!\n" : "0!\n";
                ++clk_changes;
            }
            if (b) {
                std::string bits;
                for (int k = 0; k < 16; ++k) bits += ((t / 7) >> (k % 12)) & 1 ? '1' : '0';
                v += "b" + bits + " \"\n";
                ++bus_changes;
            }
            last = t;
        }
        qwaxgen::VcdDump dump;
        std::string err;
        if (!qwaxgen::ParseVcd(v, dump, err)) return;
        qwaxgen::FromVcdOptions o;
        o.session_changes = 4000;
        qwaxgen::VcdConversion conv = qwaxgen::ConvertVcd(dump, o);
        conv.file.write(path);
        obj = qwrRealOf(qwrObject::qwrOpen3(path.data()));
        if (obj == nullptr) return;
        clk = static_cast<int>(conv.signal_idcodes[0]);
        bus = static_cast<int>(conv.signal_idcodes[1]);
        obj->qwrAddToSignalList(clk, nullptr, nullptr);
        obj->qwrAddToSignalList(bus, nullptr, nullptr);
        if (obj->qwrLoadSignals() != 0) {
            obj->qwrClose();
            obj = nullptr;
        }
    }
    ~DrawFixture() {
        if (obj) obj->qwrClose();
        std::remove(path.c_str());
    }
};

DrawFixture& SharedDraw() {
    static DrawFixture f;
    return f;
}

// One whole row per iteration: the jump and every pixel step; args: width,
// dense (0/1), var (0 clock, 1 bus), steps (0 plain, 1 the twins that never
// load).
void BM_DrawRow(benchmark::State& state) {
    DrawFixture& f = SharedDraw();
    if (f.obj == nullptr) {
        state.SkipWithError("no reader object");
        return;
    }
    const int width = static_cast<int>(state.range(0));
    const char dense = static_cast<char>(state.range(1));
    const int idcode = state.range(2) == 0 ? f.clk : f.bus;
    const size_t changes = state.range(2) == 0 ? f.clk_changes : f.bus_changes;
    const bool nonblk = state.range(3) != 0;
    qwaxXTag s{0, 0}, c{0, static_cast<uint32_t>(f.last)};
    f.obj->qwrSetDrawWindow(&s, &c, width);
    qwrVCIterOne* h = f.obj->qwrCreateVCTrvsHdl(idcode);
    uint64_t pixels = 0;
    for (auto _ : state) {
        unsigned char* value = nullptr;
        unsigned char* xv = nullptr;
        int np = 0, count = 0;
        char has_next = 0, glitch = 0, has_x = 0, is_dense = 0;
        qwaxXTag vcx{0, 0};
        qwrNonBlkTrvsInfo info{{0, 0}, {0, 0}, 0};
        if (nonblk)
            h->qwrDraw_JumpToStartXTagNonBlk(&value, &np, &has_next, &info, dense, &vcx);
        else
            h->qwrDraw_JumpToStartXTag(&value, &np, &has_next, dense, &vcx);
        for (int guard = 0; guard <= width + 2; ++guard) {
            ++pixels;
            const qwaxRC rc =
                nonblk ? h->qwrDraw_NextNonBlk(&glitch, &has_x, &np, &count, &value, &xv, &info, dense, &is_dense, &vcx)
                       : h->qwrDraw_Next(&glitch, &has_x, &np, &count, &value, &xv, dense, &is_dense, &vcx);
            if (rc != 0) break;
        }
        benchmark::DoNotOptimize(value);
    }
    h->qwrFree();
    // Seconds per pixel drawn and per value change of the var (shown with
    // SI prefixes: 113n is 113 ns).
    state.counters["per_pixel"] =
        benchmark::Counter(static_cast<double>(pixels), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["per_change"] = benchmark::Counter(static_cast<double>(changes) * state.iterations(),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_DrawRow)
    ->ArgNames({"width", "dense", "var", "nonblk"})
    ->ArgsProduct({{1000, 4000}, {0, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// One step over the loaded clock of the drawing file, with its time and
// value: arg 0 the plain step, 1 the step that never loads (it reads the
// time and value as it moves).
void BM_NonBlkStep(benchmark::State& state) {
    DrawFixture& f = SharedDraw();
    if (f.obj == nullptr) {
        state.SkipWithError("no reader object");
        return;
    }
    const bool nonblk = state.range(0) != 0;
    qwrVCIterOne* h = f.obj->qwrCreateVCTrvsHdl(f.clk);
    qwaxXTag x{0, 0}, first{0, 0};
    unsigned char* v = nullptr;
    qwrNonBlkTrvsInfo info{{0, 0}, {0, 0}, 0};
    for (auto _ : state) {
        if (nonblk) {
            if (h->qwrGotoNextVCNonBlk(&x, &v, &info) != 0) h->qwrGotoXTagNonBlk(&first, &x, &v, &info, nullptr);
        } else {
            if (h->qwrGotoNextVC() != 0) h->qwrGotoTheFirstVC();
            h->qwrGetXTag(&x);
            h->qwrGetVC(&v);
        }
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(v);
    }
    h->qwrFree();
}

BENCHMARK(BM_NonBlkStep)->ArgName("nonblk")->Arg(0)->Arg(1);

BENCHMARK(BM_StepOneBit);
BENCHMARK(BM_StepThirtyTwoBits);
BENCHMARK(BM_StepReal);
BENCHMARK(BM_RandomGotoXTag);
BENCHMARK(BM_TimeBasedStep)->Arg(2)->Arg(100);

}  // namespace
