// Members of packed vars: a bit range of a top var walked as a var of its
// own, by position, through split var handles and the split signal list.
// Each member walk is compared with a brute force over the values qwaxgen
// wrote for the top var: one value change at the first top change and at
// every later top change whose member bytes differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "file/qwrData20.h"
#include "file/scanbuf.h"
#include "qwaxgen_kinds.h"
#include "reader/vrtl_test_util.h"
#include "traverse/packed_fixture.h"
#include "vcmem/vc_container.h"

namespace {

using namespace packedtest;

// Each way the top var may be in memory: every node decoded by the load,
// or only the node holding one time (the others are decoded when the member
// is cut); times below and across 2^32.
struct Mode {
    uint64_t t0;
    bool whole;
};
class PositionHandles : public ::testing::TestWithParam<Mode> {};

TEST_P(PositionHandles, WalkTheMemberBits) {
    PackedFile p;
    p.Build(GetParam().t0);
    if (GetParam().whole) {
        p.Open(VCCTNR_AVL);
    } else {
        p.f.Open(VCCTNR_AVL);
        int ids[] = {1, 2};
        qwaxXTag at{static_cast<uint32_t>(p.w1[30].t >> 32), static_cast<uint32_t>(p.w1[30].t)};
        ASSERT_EQ(p.obj()->qwrLoadSignalArray(2, ids, at), 0);
    }
    struct Case {
        int top;
        uint32_t off, size;
    } cases[] = {{1, 0, 1}, {1, 3, 4}, {1, 8, 8}, {1, 15, 1}, {1, 0, 16}, {2, 2, 3}, {2, 7, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.top << " " << c.off << " " << c.size);
        const auto& w = c.top == 1 ? p.w1 : p.w2;
        qwrVCIterOne* h = p.obj()->qwrCreatePackedVCTrvsHdl(c.top, c.size, c.off, c.size);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(Walk(h, c.size), Brute(w, c.off, c.size));
        // And backward from the last value change.
        std::vector<MemberVC> back;
        do {
            qwaxXTag t{0, 0};
            unsigned char* v = nullptr;
            ASSERT_EQ(h->qwrGetXTag(&t), 0);
            ASSERT_EQ(h->qwrGetVC(&v), 0);
            back.insert(back.begin(), {U64(t), Bytes(v, v + c.size)});
        } while (back.size() < 1000 && h->qwrGotoPrevVC() == 0);
        EXPECT_EQ(back, Brute(w, c.off, c.size));
        EXPECT_NE(p.obj()->obj_data20->pk_owned, nullptr);
        h->qwrFree();  // the member made for the handle goes with it
        EXPECT_EQ(p.obj()->obj_data20->pk_owned, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(PackedMembers, PositionHandles,
                         ::testing::Values(Mode{10, true}, Mode{10, false}, Mode{0xFFFFFF00ull, true},
                                           Mode{0xFFFFFF00ull, false}));

// A top var wider than 64 bits in each bus form: members at its first and
// last position, across the 32- and 64-bit word edges and the whole var walk
// as the brute force over the top var's own walk says (for the n-byte form
// also over the values written); a jump to a time between two top changes
// finds the member's value of the change before it.
class WideTopVar : public ::testing::TestWithParam<uint8_t> {};

TEST_P(WideTopVar, MembersAtTheEdgesOfTheWords) {
    constexpr uint32_t kBits = 100, kWords = (kBits + 31) / 32, kMemBytes = (kBits + 7) / 8;
    const uint8_t pattern = GetParam();
    const bool planes = pattern != kPatBus && pattern != kPatABMem && pattern != kPatABMemDiff;
    const bool memory = pattern == kPatABMem || pattern == kPatABMemDiff;
    StreamFile f{3};
    f.Tree({}, [](TreeBuilder& t) { t.var("wide", kVarWire, 1, kBits - 1, 0); });
    const std::vector<TopVC> w = MakeChanges(kBits, 20, 9, 36, 7);
    uint32_t x = 99;
    auto word = [&](uint32_t i) {
        x = x * 1103515245u + 12345u;
        // Most changes touch one word only, so members keep their value.
        const uint32_t r = (x >> 4) % 4 == 0 ? x : (x & 0x00010001u) << (i % 15);
        return i + 1 < kWords ? r : r & ((1u << (kBits - 32 * (kWords - 1))) - 1);
    };
    std::vector<VcChange> all;
    std::vector<uint32_t> a(kWords, 0), b(kWords, 0);
    Bytes mem(2 * kMemBytes, 0);
    for (size_t i = 0; i < w.size(); ++i) {
        if (planes) {
            a[i % kWords] ^= word(static_cast<uint32_t>(i % kWords));
            b[(i + 1) % kWords] ^= word(static_cast<uint32_t>((i + 1) % kWords)) & 0x0F0F0F0Fu;
            all.push_back(PlaneValue(w[i].t, a, b));
        } else if (memory) {
            mem[i % mem.size()] ^= static_cast<uint8_t>(1u << (i % 7));
            mem[kMemBytes - 1] &= 0x0F;  // the top byte of the 100 bits
            mem[2 * kMemBytes - 1] &= 0x0F;
            all.push_back(BusValue(w[i].t, mem));
        } else {
            all.push_back(BusValue(w[i].t, w[i].v));
        }
    }
    auto run = [&](size_t from, size_t to) {
        return BusRun(pattern, kBits, std::vector<VcChange>(all.begin() + from, all.begin() + to));
    };
    f.vc().begin_session(0, 200);
    f.vc().add_node(1, {{run(0, 18)}});
    f.vc().end_session();
    f.vc().begin_session(200, 1000);
    f.vc().add_node(1, {{run(18, 36)}});
    f.vc().end_session();
    f.Open(VCCTNR_AVL);
    ASSERT_EQ(f.Load({1}), 0);
    // The top var as its own handle reads it, one byte per bit.
    std::vector<TopVC> top;
    {
        qwrVar* v = f.obj()->GetVarPtrByVarIdcode(1);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->byte_count, kBits);
        qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
        ASSERT_NE(h, nullptr);
        for (const MemberVC& m : Walk(h, kBits)) top.push_back({m.t, m.v});
        h->qwrFree();
    }
    ASSERT_EQ(top.size(), w.size());
    if (pattern == kPatBus) {
        for (size_t i = 0; i < w.size(); ++i) EXPECT_EQ(top[i].v, w[i].v) << i;
    }
    struct Case {
        uint32_t off, size;
    } cases[] = {{0, 1}, {kBits - 1, 1}, {0, kBits}, {31, 2}, {63, 2}, {60, 10}, {64, 36}, {95, 5}, {4, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "pattern " << int(pattern) << " member " << c.off << "+" << c.size);
        qwrVCIterOne* h = f.obj()->qwrCreatePackedVCTrvsHdl(1, c.size, c.off, c.size);
        ASSERT_NE(h, nullptr);
        const std::vector<MemberVC> want = Brute(top, c.off, c.size);
        EXPECT_EQ(Walk(h, c.size), want);
        // Between top changes 24 and 25 (the second session): the member's
        // value of the last change at or before top change 24.
        const uint64_t between = w[24].t + 4;
        qwaxXTag at{static_cast<uint32_t>(between >> 32), static_cast<uint32_t>(between)};
        ASSERT_EQ(h->qwrGotoXTag(&at, nullptr), 0);
        const MemberVC* before = nullptr;
        for (const MemberVC& m : want)
            if (m.t <= between) before = &m;
        ASSERT_NE(before, nullptr);
        qwaxXTag t{0, 0};
        unsigned char* v = nullptr;
        ASSERT_EQ(h->qwrGetXTag(&t), 0);
        ASSERT_EQ(h->qwrGetVC(&v), 0);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(U64(t), before->t);
        EXPECT_EQ(Bytes(v, v + c.size), before->v);
        h->qwrFree();
    }
}

INSTANTIATE_TEST_SUITE_P(PackedMembers, WideTopVar,
                         ::testing::Values(kPatBus, kPatAB, kPatCD, kPatABMem, kPatAB2, kPatCD2, kPatABDiff,
                                           kPatCDDiff, kPatABMemDiff));

// Under a load-session range the members are cut block by block from the
// top var's chain (no navigation records): the walk is the same.
TEST(PackedMembers, BlockRoadUnderASessionRange) {
    PackedFile p;
    p.Build();
    p.f.Open(VCCTNR_AVL);
    ASSERT_EQ(p.obj()->qwrSetLoadSessionRange(1, 2), 0);
    ASSERT_EQ(p.f.Load({1, 2}), 0);
    ASSERT_TRUE(p.obj()->IsLoadSessionRangeMode());
    struct Case {
        int top;
        uint32_t off, size;
    } cases[] = {{1, 0, 1}, {1, 15, 1}, {1, 3, 9}, {2, 0, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.top << " " << c.off << " " << c.size);
        qwrVCIterOne* h = p.obj()->qwrCreatePackedVCTrvsHdl(c.top, c.size, c.off, c.size);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(Walk(h, c.size), Brute(c.top == 1 ? p.w1 : p.w2, c.off, c.size));
        h->qwrFree();
    }
}

TEST(PackedMembers, BadRangesAndContainersAreRefused) {
    PackedFile p;
    p.Build();
    p.Open(VCCTNR_AVL);
    qwrtest::CaptureStd quiet;
    struct Bad {
        uint32_t off, size;
    } bad[] = {{0, 0}, {16, 1}, {10, 7}, {0xFFFFFFFFu, 2}, {1, 0xFFFFFFFFu}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(::testing::Message() << b.off << " " << b.size);
        EXPECT_EQ(p.obj()->qwrCreatePackedVCTrvsHdl(1, b.size, b.off, b.size), nullptr);
        EXPECT_EQ(p.obj()->qwrCreateSplitVarHdlByIdcode(1, qwrSplitVarRange{b.off, b.size}), nullptr);
    }
    EXPECT_EQ(p.obj()->qwrCreatePackedVCTrvsHdl(-1, 1, 0, 1), nullptr);
    EXPECT_EQ(p.obj()->qwrCreatePackedVCTrvsHdl(77, 1, 0, 1), nullptr);
    EXPECT_EQ(p.obj()->qwrCreateSplitVarHdlByIdcode(0, qwrSplitVarRange{0, 1}), nullptr);
    EXPECT_EQ(p.obj()->qwrPackedVC_SplitVC(nullptr, 1, nullptr), -1);
    qwrVar* dyn = p.obj()->qwrCreateDynamicVarHdl(4);
    ASSERT_NE(dyn, nullptr);
    EXPECT_EQ(p.obj()->qwrCreateSplitVarHdlByDynamicVarHdl(dyn, qwrSplitVarRange{2, 3}), nullptr);
    EXPECT_EQ(p.obj()->qwrFreeVarHdl(dyn), 0);
}

TEST(PackedMembers, FlexibleContainerRefusesInsteadOfAnEmptyMember) {
    PackedFile p;
    p.Build();
    p.Open(VCCTNR_FLEXIBLE);
    qwrtest::CaptureStd quiet;
    EXPECT_EQ(p.obj()->qwrCreatePackedVCTrvsHdl(1, 4, 3, 4), nullptr);
    qwrPKVar* m = p.obj()->qwrCreateSplitVarHdlByIdcode(1, qwrSplitVarRange{3, 4});
    ASSERT_NE(m, nullptr);
    qwrPKVar* one[] = {m};
    EXPECT_EQ(p.obj()->qwrPackedVC_SplitVC(one, 1, nullptr), -1);
    // A failing group fails the load, and the list is empty afterwards.
    ASSERT_EQ(p.obj()->qwrAddToSplitSignalList(m), 0);
    EXPECT_EQ(p.obj()->qwrLoadSplitSignals(), -1);
    EXPECT_EQ(p.obj()->qwrLoadSplitSignals(), 0);
    EXPECT_EQ(p.obj()->qwrFreeVarHdl(m), 0);
}

TEST(SplitVars, GroupsOfTwoTopVarsLoadTogether) {
    PackedFile p;
    p.Build();
    p.Open(VCCTNR_AVL);
    qwrRealObject* o = p.obj();
    qwrPKVar* a = o->qwrCreateSplitVarHdlByIdcode(1, qwrSplitVarRange{0, 5});
    qwrPKVar* b = o->qwrCreateSplitVarHdlByIdcode(1, qwrSplitVarRange{9, 7});
    qwrPKVar* c = o->qwrCreateSplitVarHdlByIdcode(2, qwrSplitVarRange{4, 4});
    ASSERT_TRUE(a && b && c);
    // Equal requests share one record.
    EXPECT_EQ(o->qwrCreateSplitVarHdlByIdcode(1, qwrSplitVarRange{0, 5}), a);
    EXPECT_NE(a, b);
    for (qwrPKVar* m : {a, b, c, a}) ASSERT_EQ(o->qwrAddToSplitSignalList(m), 0);
    ASSERT_NE(o->obj_data20->split_list, nullptr);
    EXPECT_EQ(o->obj_data20->split_list->count, 2);
    ASSERT_EQ(o->qwrLoadSplitSignals(), 0);
    // The list is empty after the load.
    EXPECT_EQ(o->obj_data20->split_list->count, 0);
    EXPECT_EQ(o->qwrLoadSplitSignals(), 0);
    struct M {
        qwrPKVar* m;
        const std::vector<TopVC>* w;
    } ms[] = {{a, &p.w1}, {b, &p.w1}, {c, &p.w2}};
    for (const M& x : ms) {
        qwrVCIterOne* h = o->qwrCreateVCTrvsHdlBySplitVarHdl(x.m);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(Walk(h, x.m->size), Brute(*x.w, x.m->offset, x.m->size));
        h->qwrFree();
    }
    // Unloaded and loaded again around a time: the walk is the same.
    ASSERT_EQ(o->qwrUnloadVarHdl(a), 0);
    qwrPKVar* arr[] = {a};
    qwaxXTag at{0, static_cast<uint32_t>(p.w1[25].t)};
    ASSERT_EQ(o->qwrLoadSplitSignalArray(1, arr, at), 0);
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdlBySplitVarHdl(a);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Walk(h, a->size), Brute(p.w1, 0, 5));
    h->qwrFree();
    {
        qwrtest::CaptureStd quiet;
        EXPECT_EQ(o->qwrLoadSplitSignalArray(1, nullptr, at), -1);
        EXPECT_EQ(o->qwrLoadSplitSignalArray(0x80000000u, arr, at), -1);
    }
    for (qwrPKVar* m : {a, b, c}) EXPECT_EQ(o->qwrFreeVarHdl(m), 0);
}

// Under load on drawing a member on the visible signal list is cut from its
// top var's node when another visible var's walk reaches their block: the
// block is decompressed once for both, and the member's own walk then
// decompresses nothing. (The list is filled by idcode; a member has none,
// so it is put in place directly.)
TEST(SplitVars, AVisibleMemberIsCutWithTheBlock) {
    StreamFile f{3};
    f.Tree({}, [](TreeBuilder& t) {
        t.var("p1", kVarWire, 1, 15, 0);
        t.var("p2", kVarWire, 2, 7, 0);
    });
    constexpr int kSessions = 4, kPer = 20;
    const std::vector<TopVC> w1 = MakeChanges(16, 10, 7, kSessions * kPer, 1);
    const std::vector<TopVC> w2 = MakeChanges(8, 13, 7, kSessions * kPer, 2);
    for (int s = 0; s < kSessions; ++s) {
        f.vc().begin_session(140ull * s, 140ull * s + 139);
        f.vc().add_node(1, {{packedtest::Run(16, w1, size_t{kPer} * s, size_t{kPer} * (s + 1))}});
        f.vc().add_node(2, {{packedtest::Run(8, w2, size_t{kPer} * s, size_t{kPer} * (s + 1))}});
        f.vc().end_session();
    }
    f.Open(VCCTNR_AVL);
    qwrRealObject* o = f.obj();
    int ids[2] = {1, 2};
    qwaxXTag zero{0, 0};
    ASSERT_EQ(o->qwrLoadNavDB(static_cast<qwrLoadNavDBMode>(1), 2, ids, zero), 0);
    const qwrIVCContainer* t = o->GetQwaxVCContainer();
    const auto loaded = [&](qwrVar* v) {
        unsigned n = 0;
        auto* c = static_cast<qwrVCCtnr*>(v->vc_container);
        for (qwrVCCNode* x = c ? qwrVCCEarliestNode(t, c) : nullptr; x; x = t->GetNextNode(x))
            n += t->IsNodeLoaded(x) ? 1 : 0;
        return n;
    };
    const auto dcmp = [&] { return o->data20->blk_dcmp_by_stream[QWR_SBUF_STREAM_VC]; };
    // The member cut around the last time only: the earlier nodes wait.
    qwrPKVar* m = o->qwrCreateSplitVarHdlByIdcode(1, qwrSplitVarRange{3, 6});
    ASSERT_NE(m, nullptr);
    qwrPKVar* one[] = {m};
    qwaxXTag last{0, static_cast<uint32_t>(w1.back().t)};
    ASSERT_EQ(o->qwrPackedVC_SplitVC(one, 1, &last), 0);
    ASSERT_EQ(loaded(&m->var), 1u);

    ASSERT_EQ(o->qwrEnableLoadOnDrawing(), 0);
    ASSERT_EQ(o->qwrAddToVisibleSignalList(2), 0);
    ASSERT_EQ(o->qwrAddToVisibleSignalList(2), 0);
    o->obj_data20->visible[1] = &m->var;
    uint64_t before = dcmp();
    qwrVCIterOne* h2 = o->qwrCreateVCTrvsHdl(2);
    ASSERT_NE(h2, nullptr);
    EXPECT_EQ(Walk(h2, 8), Brute(w2, 0, 8));
    h2->qwrFree();
    EXPECT_LE(dcmp() - before, static_cast<uint64_t>(kSessions)) << "one decompression per block at most";
    EXPECT_GE(loaded(&m->var), static_cast<unsigned>(kSessions - 1)) << "cut with p2's blocks";
    before = dcmp();
    qwrVCIterOne* hm = o->qwrCreateVCTrvsHdlBySplitVarHdl(m);
    ASSERT_NE(hm, nullptr);
    EXPECT_EQ(Walk(hm, 6), Brute(w1, 3, 6));
    hm->qwrFree();
    EXPECT_EQ(dcmp() - before, 0u) << "the member's walk decompresses nothing";
    EXPECT_EQ(loaded(&m->var), static_cast<unsigned>(kSessions));
    ASSERT_EQ(o->qwrResetVisibleSignalList(), 0);
    EXPECT_EQ(o->qwrFreeVarHdl(m), 0);
}

TEST(SplitVars, MembersOfADynamicVar) {
    PackedFile p;
    p.Build();
    p.Open(VCCTNR_AVL);
    qwrRealObject* o = p.obj();
    qwrVar* dyn = o->qwrCreateDynamicVarHdl(8);
    ASSERT_NE(dyn, nullptr);
    std::vector<TopVC> w = MakeChanges(8, 5, 3, 25, 9);
    ASSERT_EQ(o->DynamicVC_GetReady(dyn, 0, 0, 0, 0), 0);
    for (const TopVC& c : w) {
        qwaxXTag t{0, static_cast<uint32_t>(c.t)};
        ASSERT_EQ(o->DynamicVC_InsertOneVC(&t, 0, c.v.data()), 0);
    }
    ASSERT_EQ(o->DynamicVC_Flush2(), 0);
    qwrPKVar* m = o->qwrCreateSplitVarHdlByDynamicVarHdl(dyn, qwrSplitVarRange{2, 3});
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->flags & QWR_PKVAR_DYNAMIC_TOP, 0u);
    ASSERT_EQ(o->qwrAddToSplitSignalList(m), 0);
    ASSERT_EQ(o->qwrLoadSplitSignals(), 0);
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdlBySplitVarHdl(m);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Walk(h, 3), Brute(w, 2, 3));
    h->qwrFree();
    EXPECT_EQ(o->qwrFreeVarHdl(m), 0);
    o->qwrUnloadVarHdl(dyn);
    EXPECT_EQ(o->qwrFreeVarHdl(dyn), 0);
}

}  // namespace

// ---- formed buses ----------------------------------------------------------------------------------

namespace {

struct ScalarVC {
    uint64_t t;
    uint8_t v;
    uint32_t seq = 0;
};

// Members 3, 4, 5 (one bit each) in two sessions; the bus formed over them.
struct BusFile {
    std::unique_ptr<StreamFile> sf;
    std::vector<std::vector<ScalarVC>> w;

    void Build(std::vector<std::vector<ScalarVC>> members, VcFileOptions o) {
        sf = std::make_unique<StreamFile>(3, kHostOrder, o);
        StreamFile& f = *sf;
        w = std::move(members);
        f.Tree({}, [&](TreeBuilder& t) {
            for (size_t i = 0; i < w.size(); ++i) t.var("m" + std::to_string(i), kVarWire, 3 + i);
        });
        uint64_t last = 0;
        for (auto& m : w)
            for (auto& c : m) last = std::max(last, c.t);
        f.vc().begin_session(0, last + 10);
        for (size_t i = 0; i < w.size(); ++i) {
            std::vector<VcChange> ch;
            for (auto& c : w[i]) ch.push_back(Scalar(c.t, c.v, c.seq));
            f.vc().add_node(static_cast<uint32_t>(3 + i), {{ScalarRun(ch)}});
        }
        f.vc().end_session();
        f.Open(VCCTNR_AVL);
        std::vector<int> ids;
        for (size_t i = 0; i < w.size(); ++i) ids.push_back(static_cast<int>(3 + i));
        ASSERT_EQ(f.Load(ids), 0);
    }
};

// The bus as a brute force over the member changes: one value change at
// every member change time from the latest first time on, each with every
// member's value at that time.
std::vector<MemberVC> BruteBus(const std::vector<std::vector<ScalarVC>>& w) {
    uint64_t from = 0;
    std::vector<uint64_t> times;
    for (auto& m : w) {
        from = std::max(from, m.front().t);
        for (auto& c : m) times.push_back(c.t);
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    std::vector<MemberVC> out;
    for (uint64_t t : times) {
        if (t < from) continue;
        Bytes v;
        for (auto& m : w) {
            uint8_t x = 0;
            for (auto& c : m)
                if (c.t <= t) x = c.v;
            v.push_back(x & 7);
        }
        out.push_back({t, v});
    }
    return out;
}

TEST(FormedBus, WholeBusEqualsTheMemberChanges) {
    BusFile b;
    b.Build({{{5, 1}, {20, 0}, {40, 1}, {41, 3}},
             {{8, 0}, {20, 1}, {33, 2}},
             {{2, 1}, {9, 0}, {50, 1}, {60, 0}}},
            {});
    qwrRealObject* o = b.sf->obj();
    qwrVar* bus = o->qwrCreateDynamicVarHdl(3);
    ASSERT_NE(bus, nullptr);
    int ids[] = {3, 4, 5};
    ASSERT_EQ(o->qwrDynamicVC_FormBus(bus, ids, 3), 0);
    EXPECT_NE(bus->inf & QWR_VAR_INF_LOADED, 0u);
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdlByDynamicVar(bus);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Walk(h, 3), BruteBus(b.w));
    h->qwrFree();
    // Formed again: the last value change lies at the file's last time, nothing is added.
    const size_t before = BruteBus(b.w).size();
    ASSERT_EQ(o->qwrDynamicVC_FormBus(bus, ids, 3), 0);
    h = o->qwrCreateVCTrvsHdlByDynamicVar(bus);
    EXPECT_EQ(Walk(h, 3).size(), before);
    h->qwrFree();
    o->qwrUnloadVarHdl(bus);
    EXPECT_EQ(o->qwrFreeVarHdl(bus), 0);
}

TEST(FormedBus, TwoValueChangesOfAMemberAtOneTimeMarkAGlitch) {
    BusFile b;
    VcFileOptions o;
    o.seq_nums = true;
    b.Build({{{5, 1, 1}, {20, 0, 2}, {20, 1, 3}}, {{8, 0, 1}, {30, 1, 4}}}, o);
    qwrRealObject* o2 = b.sf->obj();
    qwrVar* bus = o2->qwrCreateDynamicVarHdl(2);
    int ids[] = {3, 4};
    ASSERT_EQ(o2->qwrDynamicVC_FormBus(bus, ids, 2), 0);
    EXPECT_NE(bus->inf & QWR_VAR_INF_HAS_GLITCH, 0u);
    qwrVCIterOne* h = o2->qwrCreateVCTrvsHdlByDynamicVar(bus);
    const std::vector<MemberVC> want = {{8, {1, 0}}, {20, {0, 0}}, {20, {1, 0}}, {30, {1, 1}}};
    EXPECT_EQ(Walk(h, 2), want);
    h->qwrFree();
    o2->qwrUnloadVarHdl(bus);
    EXPECT_EQ(o2->qwrFreeVarHdl(bus), 0);
}

TEST(FormedBus, PlaceholderMemberAndWrongWidth) {
    BusFile b;
    b.Build({{{5, 1}, {20, 0}}, {{8, 0}, {30, 1}}}, {});
    qwrRealObject* o = b.sf->obj();
    qwrVar* bus = o->qwrCreateDynamicVarHdl(3);
    int ids[] = {3, 0x7FFFFFFD, 4};
    ASSERT_EQ(o->qwrDynamicVC_FormBus(bus, ids, 3), 0);
    EXPECT_EQ(qwrVarTypeByte(bus), 20);
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdlByDynamicVar(bus);
    std::vector<MemberVC> got = Walk(h, 3);
    h->qwrFree();
    std::vector<MemberVC> want = BruteBus(b.w);
    for (auto& m : want) m.v.insert(m.v.begin() + 1, uint8_t{4});
    EXPECT_EQ(got, want);
    // A bus whose byte count does not hold the members is refused.
    qwrVar* narrow = o->qwrCreateDynamicVarHdl(2);
    {
        qwrtest::CaptureStd quiet;
        EXPECT_EQ(o->qwrDynamicVC_FormBus(narrow, ids, 3), -1);
    }
    int all_missing[] = {0x7FFFFFFD, 0x7FFFFFFD};
    EXPECT_EQ(o->qwrDynamicVC_FormBus(narrow, all_missing, 2), 0);
    EXPECT_EQ(o->qwrDynamicVC_FormBus(nullptr, ids, 3), 0);
    o->qwrUnloadVarHdl(bus);
    EXPECT_EQ(o->qwrFreeVarHdl(bus), 0);
    EXPECT_EQ(o->qwrFreeVarHdl(narrow), 0);
}

TEST(FormedBus, VisibleListAndFormingAroundATime) {
    BusFile b;
    b.Build({{{5, 1}, {20, 0}, {40, 1}, {70, 0}}, {{8, 0}, {25, 1}, {33, 0}, {66, 1}}}, {});
    qwrRealObject* o = b.sf->obj();
    qwrVar* bus = o->qwrCreateDynamicVarHdl(2);
    int ids[] = {3, 4};
    int bad[] = {3, 999};
    {
        qwrtest::CaptureStd quiet;
        EXPECT_EQ(o->qwrAddToVisibleFormBusSignalList(bus, bad, 2), -29);
    }
    EXPECT_EQ(o->qwrAddToVisibleFormBusSignalList(nullptr, ids, 2), 0);
    ASSERT_EQ(o->qwrAddToVisibleFormBusSignalList(bus, ids, 2), 0);
    ASSERT_EQ(o->qwrAddToVisibleFormBusSignalList(bus, ids, 2), 0);
    qwrVisibleFormBusSig* e = o->GetVisibleFormBusSigByVarPtr(bus);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(o->obj_data20->formbus_list->count, 1);
    EXPECT_EQ(o->MarkAsFormBusSignal(bus), 0);
    EXPECT_TRUE(o->IsItFormBusSignal(bus));
    EXPECT_FALSE(o->IsItFormBusSignal(o->GetVarPtrByVarIdcode(3)));
    // Around time 30: the next change (33) and the two latest before it.
    qwaxXTag at{0, 30};
    ASSERT_EQ(o->VisibleFormBusSig_FormByXTag(bus, &at), 0);
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdlByDynamicVar(bus);
    std::vector<MemberVC> got = Walk(h, 2);
    h->qwrFree();
    std::vector<MemberVC> all = BruteBus(b.w), want;
    for (auto& m : all)
        if (m.t == 20 || m.t == 25 || m.t == 33) want.push_back(m);
    EXPECT_EQ(got, want);
    // Formed again over the whole file: only the times after the bus's last
    // value change are added.
    ASSERT_EQ(o->__XTag32_FormBus(bus, ids, 2), 0);
    h = o->qwrCreateVCTrvsHdlByDynamicVar(bus);
    got = Walk(h, 2);
    h->qwrFree();
    want.clear();
    for (auto& m : all)
        if (m.t >= 20) want.push_back(m);
    EXPECT_EQ(got, want);
    // Switched off while drawing: nothing is formed.
    ASSERT_EQ(o->DisableFormBusOnDrawing(), 0);
    EXPECT_EQ(o->VisibleFormBusSig_FormByXTag(bus, &at), 0);
    ASSERT_EQ(o->EnableFormBusOnDrawing(), 0);
    EXPECT_EQ(o->VisibleFormBusSig_FormByXTag(bus, nullptr), -1);
    EXPECT_EQ(o->qwrResetVisibleFormBusSignalList(), 0);
    EXPECT_EQ(o->GetVisibleFormBusSigByVarPtr(bus), nullptr);
    EXPECT_EQ(o->VisibleFormBusSig_FormByXTag(bus, &at), -1);
    o->qwrUnloadVarHdl(bus);
    EXPECT_EQ(o->qwrFreeVarHdl(bus), 0);
}

// Under load on drawing a visible bus holds only the times around the last
// form. Each step reaching another time forms the bus again there (the old
// runs are given back): the handle goes on in the new runs, forward and
// backward, and meets every bus time of the brute force.
TEST(FormedBus, StepsUnderLoadOnDrawingFormAtEachTime) {
    BusFile b;
    b.Build({{{5, 1}, {20, 0}, {40, 1}, {70, 0}}, {{8, 0}, {25, 1}, {33, 0}, {66, 1}}}, {});
    qwrRealObject* o = b.sf->obj();
    ASSERT_EQ(o->qwrEnableLoadOnDrawing(), 0);
    qwrVar* bus = o->qwrCreateDynamicVarHdl(2);
    int ids[] = {3, 4};
    ASSERT_EQ(o->qwrDynamicVC_FormBus(bus, ids, 2), 0);
    ASSERT_TRUE(o->IsItFormBusSignal(bus));
    const std::vector<MemberVC> all = BruteBus(b.w);
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdlByDynamicVar(bus);
    ASSERT_NE(h, nullptr);
    qwaxXTag first{0, static_cast<uint32_t>(all.front().t)};
    ASSERT_EQ(h->qwrGotoXTag(&first, nullptr), 0);
    EXPECT_EQ(Walk(h, 2), all);
    qwaxXTag last{0, static_cast<uint32_t>(all.back().t)};
    ASSERT_EQ(h->qwrGotoXTag(&last, nullptr), 0);
    std::vector<MemberVC> back;
    do {
        qwaxXTag t{0, 0};
        unsigned char* v = nullptr;
        ASSERT_EQ(h->qwrGetXTag(&t), 0);
        ASSERT_EQ(h->qwrGetVC(&v), 0);
        back.insert(back.begin(), {U64(t), Bytes(v, v + 2)});
    } while (back.size() < 100 && h->qwrGotoPrevVC() == 0);
    EXPECT_EQ(back, all);
    // With forming switched off the steps stay in the runs formed last.
    ASSERT_EQ(h->qwrGotoXTag(&first, nullptr), 0);
    ASSERT_EQ(o->DisableFormBusOnDrawing(), 0);
    EXPECT_LT(Walk(h, 2).size(), all.size());
    ASSERT_EQ(o->EnableFormBusOnDrawing(), 0);
    h->qwrFree();
    EXPECT_EQ(o->qwrResetVisibleFormBusSignalList(), 0);
    o->qwrUnloadVarHdl(bus);
    EXPECT_EQ(o->qwrFreeVarHdl(bus), 0);
}

// A bus whose last value change lies after the file's last time (a file
// read behind its writer): both whole-bus forms refuse and leave the bus
// as it was, the member handles given back.
TEST(FormedBus, ABusAheadOfTheFileIsRefused) {
    BusFile b;
    b.Build({{{5, 1}, {20, 0}}, {{8, 0}, {30, 1}}}, {});
    qwrRealObject* o = b.sf->obj();
    qwrVar* bus = o->qwrCreateDynamicVarHdl(2);
    ASSERT_EQ(o->DynamicVC_GetReady(bus, 0, 0, 0, 0), 0);
    const unsigned char v[2] = {1, 1};
    qwaxXTag late{0, 1000};
    ASSERT_EQ(o->DynamicVC_InsertOneVC(&late, 0, v), 0);
    ASSERT_EQ(o->DynamicVC_Flush2(), 0);
    int ids[] = {3, 4};
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide);
        vrtltest::Warnings warn;
        EXPECT_EQ(wide ? o->__XTag64_FormBus(bus, ids, 2) : o->__XTag32_FormBus(bus, ids, 2), -1);
        EXPECT_NE(warn.text().find("Network disk lag is found."), std::string::npos);
        qwrVCIterOne* h = o->qwrCreateVCTrvsHdlByDynamicVar(bus);
        EXPECT_EQ(Walk(h, 2), (std::vector<MemberVC>{{1000, {1, 1}}}));
        h->qwrFree();
        for (int id : ids) EXPECT_EQ(o->GetVarPtrByVarIdcode(id)->ref_count, 0u);
    }
    o->qwrUnloadVarHdl(bus);
    EXPECT_EQ(o->qwrFreeVarHdl(bus), 0);
}

// A damaged member: its second run in a session starts inside the first and
// ends before it, so stepping back from the second run meets a later time.
// The form fails instead of ending the process; the bus stays without value
// changes and every member handle is given back.
TEST(FormedBus, AMemberRunOutOfOrderFailsTheForm) {
    StreamFile f{3};
    f.Tree({}, [](TreeBuilder& t) {
        t.var("m0", kVarWire, 3);
        t.var("m1", kVarWire, 4);
    });
    f.vc().begin_session(0, 100);
    f.vc().add_node(3, {{ScalarRun({Scalar(10, 1), Scalar(30, 0), Scalar(50, 1)})}});
    f.vc().add_node(3, {{ScalarRun({Scalar(20, 0), Scalar(25, 1)})}});
    f.vc().add_node(4, {{ScalarRun({Scalar(5, 0), Scalar(60, 1)})}});
    f.vc().end_session();
    f.Open(VCCTNR_AVL);
    ASSERT_EQ(f.Load({3, 4}), 0);
    // The member walks back into a later time.
    std::vector<uint64_t> back;
    qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(3);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->qwrGotoTheLastVC(), 0);
    do {
        qwaxXTag t{0, 0};
        ASSERT_EQ(h->qwrGetXTag(&t), 0);
        back.push_back(U64(t));
    } while (back.size() < 10 && h->qwrGotoPrevVC() == 0);
    h->qwrFree();
    ASSERT_FALSE(std::is_sorted(back.rbegin(), back.rend())) << "the file is not damaged as meant";
    qwrRealObject* o = f.obj();
    qwrVar* bus = o->qwrCreateDynamicVarHdl(2);
    int ids[] = {3, 4};
    vrtltest::Warnings warn;
    EXPECT_EQ(o->qwrDynamicVC_FormBus(bus, ids, 2), -1);
    EXPECT_NE(warn.text().find("Error happened in the heap."), std::string::npos);
    EXPECT_EQ(o->GetQwaxVCContainer()->GetVarHeadVCMemHdr(bus), nullptr);
    for (int id : ids) EXPECT_EQ(o->GetVarPtrByVarIdcode(id)->ref_count, 0u);
    o->qwrUnloadVarHdl(bus);
    EXPECT_EQ(o->qwrFreeVarHdl(bus), 0);
}

}  // namespace
