// Iterator speed: one step (GotoNextVC, GetXTag, GetVC) over a 1-bit, a
// 32-bit and a real var, a jump to a random time, and one step of the
// time-based iterator over 2 and over 100 1-bit vars. The vars' runs are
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

BENCHMARK(BM_StepOneBit);
BENCHMARK(BM_StepThirtyTwoBits);
BENCHMARK(BM_StepReal);
BENCHMARK(BM_RandomGotoXTag);
BENCHMARK(BM_TimeBasedStep)->Arg(2)->Arg(100);

}  // namespace
