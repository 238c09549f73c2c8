// The in-core value changes of a 1.x object without reading them from the
// file: chunks pushed through the on-the-fly buffer or handed to the store's
// default callbacks, the records they become (strides, kinds, the merge at a
// chunk boundary, the last stop, the free list), and handles walking and
// jumping over them.
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "load/v1mem.h"
#include "qwrMinMaxAnalogVal.h"
#include "v1store_util.h"

namespace {

using namespace v1store;

// Records the chunks the ordinary callback receives.
struct ChunkLog {
    std::vector<uint8_t> types, kinds, widths;
    std::vector<uint32_t> strides, counts;
    std::vector<std::vector<unsigned char>> first_elems;
};
char LogChunk(void* user, qwrVCChunkBuf_Comm* c) {
    auto* l = static_cast<ChunkLog*>(user);
    l->types.push_back(c->type);
    l->kinds.push_back(c->kind);
    l->widths.push_back(c->time_width);
    l->strides.push_back(c->stride);
    l->counts.push_back(c->count);
    l->first_elems.emplace_back(qwrVCChunkElems(c), qwrVCChunkElems(c) + c->stride);
    return 1;
}

class V1Store : public ::testing::Test {
protected:
    qwrtest::ScopedEnv quiet_{"QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG", "1"};
    void TearDown() override {
        CloseAll();
        qwrObject::DestroyTaskCenterObj();
    }
    qwrRealObject* Open(const FileSpec& s, const std::vector<VarSpec>& vars) {
        File1x f = MakeFile(s, vars);
        return OpenFile(f, dir_.file("store.dump"));
    }
    // A wave object of the var of idcode.
    qwrDCmpVarRec Dvar(qwrRealObject* o, int idcode) {
        qwrDCmpVarRec d{};
        d.var = o->LocateVarId_ByVarIdcode(idcode);
        return d;
    }
    static char Deliver(qwrRealObject* o, Chunk& c) { return qwrObject::DFT_OrdinaryVCCBFunc(static_cast<qwrObject*>(o), c.get()); }
    qwrtest::TempDir dir_;
};

// Makes a var's record one of real values: 5 floats (4 bytes), 6 doubles.
void MakeReal(qwrVarRec* v, unsigned vcdt) {
    v->inf = (v->inf & ~(0xFu << 20) & ~(0xFu << 16)) | (vcdt << 20) | ((vcdt == 5 ? 2u : 3u) << 16);
}

std::vector<unsigned char> B(std::initializer_list<int> v) { return std::vector<unsigned char>(v.begin(), v.end()); }

// Strides, types and kinds of the on-the-fly chunks by file type, time form
// and sequence numbers; a value longer than the var is cut to its bytes.
TEST_F(V1Store, FlyChunkLayout) {
    struct Row {
        uint8_t file_type;
        bool seq, dtag_arg;
        uint16_t bits;
        uint8_t type, width;
        uint32_t stride;
    } rows[] = {
        {0, false, false, 1, 1, 8, 12},     {0, true, false, 1, 0x81, 12, 16}, {0, false, false, 4, 1, 8, 12},
        {0, false, false, 5, 1, 8, 16},     {2, false, false, 1, 2, 4, 8},     {2, true, true, 1, 0x84, 12, 16},
        {2, false, true, 1, 4, 8, 12},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.file_type) + " " + std::to_string(r.seq) + " " + std::to_string(r.bits));
        FileSpec s;
        s.file_type = r.file_type;
        s.seq = r.seq;
        qwrRealObject* o = Open(s, {{r.bits, 0}});
        ASSERT_NE(o, nullptr);
        ChunkLog log;
        o->RegisterExeOrdinaryVCCBFunc(nullptr, &LogChunk, &log);
        qwrDCmpVarRec d = Dvar(o, 1);
        qwrMinMaxAnalogValRec mm{1e9, -1e9};
        d.minmax = &mm;
        o->FlyVCChunkBuf_GetReady(&d, 1, r.dtag_arg);
        char value[16] = {1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        uint32_t t[2] = {0, 7};
        const unsigned len = qwrVarRecVCDataType(*d.var) == 5 ? 4 : sizeof value;
        o->FlyVCChunkBuf_GotOneVC(t, 9, value, len);
        o->FlyVCChunkBuf_FlushRemainder();
        ASSERT_EQ(log.types.size(), 1u);
        EXPECT_EQ(log.types[0], r.type);
        EXPECT_EQ(log.widths[0], r.width);
        EXPECT_EQ(log.strides[0], r.stride);
        // Only the var's bytes were copied; the rest of the slot is zero.
        const auto& e = log.first_elems[0];
        const unsigned bytes = r.file_type == 2 ? 4 : r.bits;
        for (unsigned i = r.width + bytes; i < e.size(); ++i) EXPECT_EQ(e[i], 0) << i;
        CloseAll();
    }
}

// Kinds: all high words 0 give kind 1; one non-zero high word makes it 3;
// an empty chunk calls nothing on FlushRemainder.
TEST_F(V1Store, FlyKindsAndEmptyFlush) {
    qwrRealObject* o = Open({}, {{1, 0}});
    ASSERT_NE(o, nullptr);
    ChunkLog log;
    o->RegisterExeOrdinaryVCCBFunc(nullptr, &LogChunk, &log);
    qwrDCmpVarRec d = Dvar(o, 1);
    o->FlyVCChunkBuf_GetReady(&d, 1, 0);
    o->FlyVCChunkBuf_FlushRemainder();
    EXPECT_TRUE(log.kinds.empty());
    char v = 1;
    uint32_t t1[2] = {0, 5}, t2[2] = {0, 6}, t3[2] = {1, 0};
    o->FlyVCChunkBuf_GotOneVC(t1, 0, &v, 1);
    o->FlyVCChunkBuf_GotOneVC(t2, 0, &v, 1);
    o->FlyVCChunkBuf_FlushRemainder();
    o->FlyVCChunkBuf_GotOneVC(t1, 0, &v, 1);
    o->FlyVCChunkBuf_GotOneVC(t3, 0, &v, 1);
    o->FlyVCChunkBuf_FlushRemainder();
    ASSERT_EQ(log.kinds.size(), 2u);
    EXPECT_EQ(log.kinds[0], 1);
    EXPECT_EQ(log.counts[0], 2u);
    EXPECT_EQ(log.kinds[1], 3);
}

// File types without a time form and values that cannot fit an empty chunk
// start no chunk: later value changes are refused, nothing is delivered.
TEST_F(V1Store, FlyRefusesWhatItCannotHold) {
    Messages m;
    for (uint8_t type : {3, 5, 9}) {
        FileSpec s;
        s.file_type = type;
        qwrRealObject* o = Open(s, {{1, 0}});
        if (!o) continue;  // a type the open refuses is refused before the chunk
        ChunkLog log;
        o->RegisterExeOrdinaryVCCBFunc(nullptr, &LogChunk, &log);
        qwrDCmpVarRec d = Dvar(o, 1);
        o->FlyVCChunkBuf_GetReady(&d, 1, 0);
        char v = 1;
        uint32_t t[2] = {0, 5};
        o->FlyVCChunkBuf_GotOneVC(t, 0, &v, 1);
        o->FlyVCChunkBuf_FlushRemainder();
        EXPECT_TRUE(log.types.empty());
        EXPECT_TRUE(m.Warned("has not been taken care of")) << int(type);
        CloseAll();
    }
    qwrRealObject* o = Open({}, {{1, 0}});
    ASSERT_NE(o, nullptr);
    ChunkLog log;
    o->RegisterExeOrdinaryVCCBFunc(nullptr, &LogChunk, &log);
    qwrDCmpVarRec d = Dvar(o, 1);
    d.var->bit_count = 0xFFFF;
    d.var->inf = (d.var->inf & ~(0xFu << 16)) | (3u << 16);  // 8 bytes per bit: 512 KiB
    o->FlyVCChunkBuf_GetReady(&d, 1, 0);
    std::vector<char> big(8 * 0xFFFF, 1);
    uint32_t t[2] = {0, 5};
    o->FlyVCChunkBuf_GotOneVC(t, 0, big.data(), static_cast<unsigned>(big.size()));
    o->FlyVCChunkBuf_FlushRemainder();
    EXPECT_TRUE(log.types.empty());
    EXPECT_TRUE(m.Warned("does not fit the chunk"));
}

// Real values widen the min/max record (floats widened to doubles); a real
// var without a record, or a value of another width, is not kept.
TEST_F(V1Store, FlyWidensRealRange) {
    FileSpec s;
    s.file_type = 2;
    qwrRealObject* o = Open(s, {{1, 0}});
    ASSERT_NE(o, nullptr);
    ChunkLog log;
    o->RegisterExeOrdinaryVCCBFunc(nullptr, &LogChunk, &log);
    qwrDCmpVarRec d = Dvar(o, 1);
    MakeReal(d.var, 5);
    qwrMinMaxAnalogValRec mm{10.0, 0.0};
    d.minmax = &mm;
    o->FlyVCChunkBuf_GetReady(&d, 1, 0);
    float t = 1.0f;
    for (float v : {2.5f, -1.0f, 7.25f}) {
        o->FlyVCChunkBuf_GotOneVC(&t, 0, reinterpret_cast<char*>(&v), 4);
        t += 1.0f;
    }
    double wrong = 99.0;
    o->FlyVCChunkBuf_GotOneVC(&t, 0, reinterpret_cast<char*>(&wrong), 8);
    o->FlyVCChunkBuf_FlushRemainder();
    EXPECT_EQ(mm.min_val, -1.0);
    EXPECT_EQ(mm.max_val, 7.25);
    ASSERT_EQ(log.counts.size(), 1u);
    EXPECT_EQ(log.counts[0], 3u);
    d.minmax = nullptr;
    o->FlyVCChunkBuf_GetReady(&d, 1, 0);
    float v = 1.5f;
    o->FlyVCChunkBuf_GotOneVC(&t, 0, reinterpret_cast<char*>(&v), 4);
    o->FlyVCChunkBuf_FlushRemainder();
    EXPECT_EQ(log.counts.size(), 1u);
}

// Chunks through the default callbacks: backward chunks prepend, each record
// ascending; kind 1 keeps 4-byte times, kind 3 8-byte ones; the walk gives
// every value change in time order.
TEST_F(V1Store, BackwardChunksBuildAscendingChain) {
    qwrRealObject* o = Open({}, {{4, 0}});
    ASSERT_NE(o, nullptr);
    qwrDCmpVarRec d = Dvar(o, 1);
    Chunk newer(&d, 4, {{(1ull << 32) + 5, B({1, 1, 1, 1})}, {40, B({0, 0, 1, 1})}}, false);
    Chunk older(&d, 4, {{30, B({1, 0, 2, 3})}, {10, B({0, 0, 0, 0})}}, false);
    EXPECT_EQ(Deliver(o, newer), 1);
    EXPECT_EQ(Deliver(o, older), 1);
    const qwrAssocMem_Comm* h = qwrv1::Head(d.var);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, 1);
    EXPECT_EQ(h->elem_size, 8u);
    ASSERT_NE(h->later, nullptr);
    EXPECT_EQ(h->later->kind, 3);
    EXPECT_EQ(h->later->elem_size, 12u);
    EXPECT_EQ(o->CalculateAssocMemSize(const_cast<qwrAssocMem_Comm*>(h)), qwrAssocMemHeadSize(0) + 16);
    const std::vector<Seen> want = {
        {10, B({0, 0, 0, 0})}, {30, B({1, 0, 2, 3})}, {40, B({0, 0, 1, 1})}, {(1ull << 32) + 5, B({1, 1, 1, 1})}};
    EXPECT_EQ(WalkAll(o, 1, 4), want);
}

// Forward chunks append after the tail; sequence numbers are kept.
TEST_F(V1Store, ForwardChunksWithSequenceNumbers) {
    FileSpec s;
    s.seq = true;
    qwrRealObject* o = Open(s, {{1, 0}});
    ASSERT_NE(o, nullptr);
    qwrDCmpVarRec d = Dvar(o, 1);
    Chunk a(&d, 1, {{5, B({1}), 1}, {5, B({0}), 2}}, true, true);
    Chunk b(&d, 1, {{9, B({1}), 1}}, true, true);
    Deliver(o, a);
    Deliver(o, b);
    qwrVCIterOne* h = o->makeVCIterOne(1);
    ASSERT_NE(h, nullptr);
    unsigned seq = 0;
    std::vector<unsigned> seqs;
    do {
        ASSERT_EQ(h->qwrGetSeqNum(&seq), 0);
        seqs.push_back(seq);
    } while (h->qwrGotoNextVC() == 0);
    EXPECT_EQ(seqs, (std::vector<unsigned>{1, 2, 1}));
    h->qwrFree();
}

// Forward chunks append after the var's tail, so the record after the tail
// (none here) is the one a repeated value could merge into, never the var's
// head: a later chunk whose latest value equals the first value of the var
// keeps all its value changes and leaves the head's times alone. Both the
// float form (which always tries the merge) and a client's integer chunk
// asking for it.
TEST_F(V1Store, ForwardChunkNeverMergesIntoHead) {
    // Float times through the on-the-fly buffer.
    {
        FileSpec s;
        s.file_type = 2;
        qwrRealObject* o = Open(s, {{1, 0}});
        ASSERT_NE(o, nullptr);
        qwrDCmpVarRec d = Dvar(o, 1);
        o->FlyVCChunkBuf_GetReady(&d, 1, 0);
        const std::vector<std::pair<float, char>> vcs = {{1.0f, 1}, {2.0f, 0}, {3.0f, 0}, {4.0f, 1}};
        for (size_t i = 0; i < vcs.size(); ++i) {
            float t = vcs[i].first;
            char v = vcs[i].second;
            o->FlyVCChunkBuf_GotOneVC(&t, 0, &v, 1);
            if (i == 1) o->FlyVCChunkBuf_FlushRemainder();  // two chunks
        }
        o->FlyVCChunkBuf_FlushRemainder();
        qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(1);
        ASSERT_NE(h, nullptr);
        std::vector<std::pair<float, char>> got;
        do {
            float t = 0;
            unsigned char* v = nullptr;
            ASSERT_EQ(h->qwrGetXTag(&t), 0);
            ASSERT_EQ(h->qwrGetVC(&v), 0);
            got.emplace_back(t, static_cast<char>(*v));
        } while (h->qwrGotoNextVC() == 0);
        h->qwrFree();
        EXPECT_EQ(got, vcs);
        CloseAll();
    }
    // Integer times, chunks flagged for the merge of repeated values.
    {
        qwrRealObject* o = Open({}, {{1, 0}});
        ASSERT_NE(o, nullptr);
        qwrDCmpVarRec d = Dvar(o, 1);
        Chunk a(&d, 1, {{10, B({1})}, {20, B({0})}}, true, false, QWR_VC_CHUNK_REPEAT_MERGE);
        Chunk b(&d, 1, {{30, B({0})}, {40, B({1})}}, true, false, QWR_VC_CHUNK_REPEAT_MERGE);
        Deliver(o, a);
        Deliver(o, b);
        const std::vector<Seen> want = {{10, B({1})}, {20, B({0})}, {30, B({0})}, {40, B({1})}};
        EXPECT_EQ(WalkAll(o, 1, 1), want);
    }
}

// The merge at a chunk boundary: the latest element of a backward chunk
// whose value equals the first value of the record after it moves that
// record's first element back to its time; a one-element chunk then makes
// no record. Vars of real values never merge.
TEST_F(V1Store, MergeAtChunkBoundary) {
    struct Row {
        uint8_t flags;
        unsigned vcdt;
        bool merged;
    } rows[] = {{QWR_VC_CHUNK_REPEAT_MERGE, 1, true}, {0, 1, false}, {QWR_VC_CHUNK_REPEAT_MERGE, 6, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.flags) + " " + std::to_string(r.vcdt));
        qwrRealObject* o = Open({}, {{1, 0}});
        ASSERT_NE(o, nullptr);
        qwrDCmpVarRec d = Dvar(o, 1);
        d.var->inf = (d.var->inf & ~(0xFu << 20)) | (r.vcdt << 20);
        Chunk newer(&d, 1, {{50, B({0})}, {30, B({1})}}, false, false, r.flags);
        Chunk older(&d, 1, {{20, B({1})}, {10, B({0})}}, false, false, r.flags);
        Chunk single(&d, 1, {{5, B({0})}}, false, false, r.flags);
        Deliver(o, newer);
        Deliver(o, older);
        Deliver(o, single);
        std::vector<Seen> got = WalkAll(o, 1, 1);
        std::vector<Seen> want = r.merged ? std::vector<Seen>{{5, B({0})}, {20, B({1})}, {50, B({0})}}
                                          : std::vector<Seen>{{5, B({0})}, {10, B({0})}, {20, B({1})},
                                                              {30, B({1})}, {50, B({0})}};
        EXPECT_EQ(got, want);
        unsigned records = 0;
        for (auto* x = qwrv1::Head(d.var); x; x = x->later) ++records;
        EXPECT_EQ(records, r.merged ? 2u : 3u);
        CloseAll();
    }
}

// The last stop of a var: its last time and the number of value changes
// there; a chunk of value changes at that time keeps only the newer ones.
TEST_F(V1Store, LastStopDropsWhatIsStored) {
    qwrRealObject* o = Open({}, {{1, 0}});
    ASSERT_NE(o, nullptr);
    qwrDCmpVarRec d = Dvar(o, 1);
    Chunk tail(&d, 1, {{50, B({1})}, {50, B({0})}, {50, B({1})}}, false);
    Chunk head(&d, 1, {{50, B({0})}, {20, B({0})}}, false);
    Deliver(o, tail);
    Deliver(o, head);
    // The chain: {20, 50} then {50, 50, 50}.
    qwrDCmpVarRec stop{};
    ASSERT_NE(o->FigureOutLastStopVC(d.var, &stop, static_cast<qwaxFileType>(0)), nullptr);
    EXPECT_EQ(stop.last_stop.L, 50u);
    EXPECT_EQ(stop.stop_count, 4u);
    struct Row {
        uint32_t n;
        size_t added;
    } rows[] = {{3, 0}, {4, 0}, {6, 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.n);
        const size_t before = WalkAll(o, 1, 1).size();
        qwrDCmpVarRec stop2{};
        ASSERT_NE(o->FigureOutLastStopVC(d.var, &stop2, static_cast<qwaxFileType>(0)), nullptr);
        std::vector<Vc> vcs(r.n, Vc{50, B({1})});
        vcs[0].v = B({0});  // the newest
        Chunk c(&stop2, 1, vcs, false, false, QWR_VC_CHUNK_AT_LAST_STOP);
        Deliver(o, c);
        const std::vector<Seen> after = WalkAll(o, 1, 1);
        EXPECT_EQ(after.size(), before + r.added);
        if (r.added) {
            EXPECT_EQ(after.back().v, B({0}));
        }
    }
    // Times of file types without a time form give no stop.
    Messages m;
    qwrDCmpVarRec stop3{};
    EXPECT_EQ(o->FigureOutLastStopVC(d.var, &stop3, static_cast<qwaxFileType>(4)), nullptr);
    EXPECT_TRUE(m.Warned("should not reach here"));
}

// Pattern records come from the free list when one fits (first fit), else
// from the object's region; a returned record of 100 bytes serves a clock
// record, a later larger request does not take it.
TEST_F(V1Store, FreeListReuse) {
    qwrRealObject* o = Open({}, {{1, 0}});
    ASSERT_NE(o, nullptr);
    void* self = static_cast<qwrObject*>(o);
    unsigned bytes = 4;
    qwrAssocMem_Comm* sd = qwrObject::DFT_AllocAssocMemCBFunc(static_cast<qwaxPatternStyle>(2), 16, self, &bytes);
    ASSERT_NE(sd, nullptr);
    const unsigned size = o->CalculateAssocMemSize(sd);
    EXPECT_EQ(size, qwrAssocMemHeadSize(2) + 64);
    qwrObject::DFT_ReturnAssocMemCBFunc(self, sd);
    qwrAssocMem_Comm* clock = qwrObject::DFT_AllocAssocMemCBFunc(static_cast<qwaxPatternStyle>(3), 4, self, nullptr);
    EXPECT_EQ(clock, sd);
    EXPECT_EQ(clock->type, 3);
    qwrObject::DFT_ReturnAssocMemCBFunc(self, clock);
    qwrAssocMem_Comm* big = qwrObject::DFT_AllocAssocMemCBFunc(static_cast<qwaxPatternStyle>(2), 64, self, &bytes);
    ASSERT_NE(big, nullptr);
    EXPECT_NE(big, sd);
    // An unknown width code of a zero-one record fails without ending anything.
    Messages m;
    uint32_t width = 7;
    EXPECT_EQ(qwrObject::DFT_AllocAssocMemCBFunc(static_cast<qwaxPatternStyle>(1), 4, self, &width), nullptr);
    EXPECT_TRUE(m.Warned("xtag type is unknown"));
}

// The detailed dump of a var whose chain holds a clock record and two
// ordinary records (kind 0x81, then kind 0x83 with a time above 2^32): one
// line number runs through every record, the sequence numbers are printed,
// and the 64-bit time in full; a handle walks the same chain backwards
// across the record ends.
TEST_F(V1Store, DumpAndBackwardWalkAcrossRecords) {
    FileSpec s;
    s.seq = true;
    s.max_time = 1ull << 40;
    qwrRealObject* o = Open(s, {{4, 0}});
    ASSERT_NE(o, nullptr);
    qwrDCmpVarRec d = Dvar(o, 1);
    Chunk newer(&d, 4, {{(1ull << 32) + 5, B({1, 1, 1, 1}), 7}, {40, B({0, 0, 1, 1}), 6}}, false, true);
    Chunk older(&d, 4, {{10, B({0, 0, 0, 1}), 3}}, false, true);
    Deliver(o, newer);
    Deliver(o, older);
    void* self = static_cast<qwrObject*>(o);
    qwrAssocMem_Comm* r = qwrObject::DFT_AllocAssocMemCBFunc(static_cast<qwaxPatternStyle>(3), 2, self, nullptr);
    ASSERT_NE(r, nullptr);
    auto* clk = reinterpret_cast<qwrAssocMemClock*>(r);
    clk->start_h = 0;
    clk->start_l = 2;
    clk->duration = 3;
    clk->initial = 1;
    EXPECT_EQ(qwrObject::DFT_PatternVCCBFunc(&d, r), 1);

    testing::internal::CaptureStdout();
    o->DumpOneVarVC(d.var);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "1 -> time (2) value (1)\n"
              "2 -> time (5) value (0)\n"
              "3 ->  time:10  seq_num:3  value:0001\n"
              "4 ->  time:40  seq_num:6  value:0011\n"
              "5 ->  time:4294967301  seq_num:7  value:1111\n"
              "1 --> 3 assocMem / 5 vc\n");

    qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(h, nullptr);
    uint32_t last[2] = {0, 0};
    EXPECT_EQ(h->qwrGotoXTag(last, nullptr), -1);  // {0, 0}: before the first
    last[0] = 1;
    last[1] = 5;
    int g = 0;
    ASSERT_EQ(h->qwrGotoXTag(last, &g), 0);
    EXPECT_EQ(g, 1);
    std::vector<uint64_t> times;
    do {
        uint32_t x[2];
        ASSERT_EQ(h->qwrGetXTag(x), 0);
        times.push_back((uint64_t{x[0]} << 32) | x[1]);
    } while (h->qwrGotoPrevVC() == 0);
    EXPECT_EQ(times, (std::vector<uint64_t>{(1ull << 32) + 5, 40, 10, 5, 2}));
    // Past the head the handle stays on the first value change.
    uint32_t x[2];
    ASSERT_EQ(h->qwrGetXTag(x), 0);
    EXPECT_EQ(x[1], 2u);
    h->qwrFree();
}

// Handles: steps across records, jumps between records, onto glitches,
// before the first and past the file's end, and into a clock record.
TEST_F(V1Store, HandleJumps) {
    FileSpec s;
    s.max_time = 500;
    qwrRealObject* o = Open(s, {{1, 0}});
    ASSERT_NE(o, nullptr);
    qwrDCmpVarRec d = Dvar(o, 1);
    void* self = static_cast<qwrObject*>(o);
    // Newest first: an ordinary record {200, 210, 210, 210, 300}, a clock
    // {100, 105, 110, 115} before it, and {10, 20} first.
    Chunk late(&d, 1, {{300, B({1})}, {210, B({0})}, {210, B({1})}, {210, B({0})}, {200, B({1})}}, false);
    Deliver(o, late);
    auto* clock = reinterpret_cast<qwrAssocMemClock*>(
        qwrObject::DFT_AllocAssocMemCBFunc(static_cast<qwaxPatternStyle>(3), 4, self, nullptr));
    ASSERT_NE(clock, nullptr);
    clock->start_h = 0;
    clock->start_l = 100;
    clock->duration = 5;
    clock->initial = 1;
    qwrObject::DFT_PatternVCCBFunc(&d, &clock->head);
    Chunk early(&d, 1, {{20, B({1})}, {10, B({0})}}, false);
    Deliver(o, early);

    qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(h, nullptr);
    auto now = [&] {
        uint32_t x[2] = {9, 9};
        h->qwrGetXTag(x);
        return (uint64_t{x[0]} << 32) | x[1];
    };
    auto value = [&] {
        unsigned char* v = nullptr;
        return h->qwrGetVC(&v) == 0 && v ? int{*v} : -1;
    };
    struct Row {
        uint64_t target;
        qwaxRC rc;
        int glitches;
        uint64_t at;
        int value;
    } rows[] = {
        {112, 0, 1, 110, 1},  // clock index 2: the initial value
        {115, 0, 1, 115, 0},  // clock index 3
        {150, 0, 1, 115, 0},  // between the clock and the next record: the clock's last
        {210, 0, 3, 210, 0},  // three glitches: on the third (the latest written)
        {50, 0, 1, 20, 1},    // between the first record and the clock
        {10, 0, 1, 10, 0},    // the first time
        {300, 0, 1, 300, 1},  // the var's last time
        {400, 0, 1, 300, 1},  // past it, within the file
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.target);
        uint32_t t[2] = {static_cast<uint32_t>(r.target >> 32), static_cast<uint32_t>(r.target)};
        int g = -1;
        EXPECT_EQ(h->qwrGotoXTag(t, &g), r.rc);
        EXPECT_EQ(g, r.glitches);
        EXPECT_EQ(now(), r.at);
        EXPECT_EQ(value(), r.value);
    }
    // After the third glitch at 210 the next step leaves the time.
    uint32_t t210[2] = {0, 210};
    int g = 0;
    h->qwrGotoXTag(t210, &g);
    ASSERT_EQ(h->qwrGotoNextVC(), 0);
    EXPECT_EQ(now(), 300u);
    // Past the file's end: nothing, the handle does not move.
    uint32_t far[2] = {0, 501};
    EXPECT_EQ(h->qwrGotoXTag(far, &g), -1);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(now(), 300u);
    // Stepping off either end fails and stays.
    EXPECT_NE(h->qwrGotoNextVC(), 0);
    EXPECT_EQ(now(), 300u);
    unsigned seq = 7;
    EXPECT_EQ(h->qwrGetSeqNum(&seq), 0) << "a file without sequence numbers: 0 with every value change";
    EXPECT_EQ(seq, 0u);
    int steps = 0;
    while (h->qwrGotoPrevVC() == 0) ++steps;
    EXPECT_EQ(steps, 10);
    EXPECT_EQ(now(), 10u);
    h->qwrFree();
    // A var without value changes: null-time answers.
    qwrVCIterOne* e = o->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(e, nullptr);
    uint32_t m[2];
    EXPECT_EQ(e->qwrGetMinXTag(m), 0);
    EXPECT_EQ(m[1], 10u);
    EXPECT_EQ(e->qwrGetMaxXTag(m), 0);
    EXPECT_EQ(m[1], 300u);
    e->qwrFree();
    EXPECT_EQ(o->qwrCreateVCTrvsHdl(0), nullptr);
    EXPECT_EQ(o->qwrCreateVCTrvsHdl(77), nullptr);
}

// Jumps before the var's first time answer 0 (no value change) and leave
// the handle on the first one.
TEST_F(V1Store, JumpBeforeFirst) {
    qwrRealObject* o = Open({}, {{1, 0}});
    ASSERT_NE(o, nullptr);
    qwrDCmpVarRec d = Dvar(o, 1);
    Chunk c(&d, 1, {{30, B({1})}, {20, B({0})}}, false);
    Deliver(o, c);
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(h, nullptr);
    uint32_t t[2] = {0, 5};
    int g = -1;
    EXPECT_EQ(h->qwrGotoXTag(t, &g), -1);
    EXPECT_EQ(g, 0);
    uint32_t x[2];
    ASSERT_EQ(h->qwrGetXTag(x), 0);
    EXPECT_EQ(x[1], 20u);
    h->qwrFree();
}

// Float times: 1.0 and the next float above it are the same time.
TEST_F(V1Store, FloatTimesNearlyEqual) {
    FileSpec s;
    s.file_type = 2;
    qwrRealObject* o = Open(s, {{1, 0}});
    ASSERT_NE(o, nullptr);
    qwrDCmpVarRec d = Dvar(o, 1);
    MakeReal(d.var, 5);
    qwrMinMaxAnalogValRec mm{1e9, -1e9};
    d.minmax = &mm;
    o->FlyVCChunkBuf_GetReady(&d, 1, 0);
    const float times[] = {0.5f, 1.0f, std::nextafter(1.0f, 2.0f), 3.0f};
    float v = 0;
    for (float t : times) {
        float tt = t;
        v += 1;
        o->FlyVCChunkBuf_GotOneVC(&tt, 0, reinterpret_cast<char*>(&v), 4);
    }
    o->FlyVCChunkBuf_FlushRemainder();
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(h, nullptr);
    float target = 1.0f;
    int g = 0;
    EXPECT_EQ(h->qwrGotoXTag(&target, &g), 0);
    EXPECT_EQ(g, 2);
    float at = 0;
    ASSERT_EQ(h->qwrGetXTag(&at), 0);
    EXPECT_EQ(at, times[2]);
    target = 2.0f;
    EXPECT_EQ(h->qwrGotoXTag(&target, &g), 0);
    EXPECT_EQ(g, 2);
    unsigned char* val = nullptr;
    ASSERT_EQ(h->qwrGetVC(&val), 0);
    float fv;
    std::memcpy(&fv, val, 4);
    EXPECT_EQ(fv, 3.0f);
    h->qwrFree();
}

}  // namespace
