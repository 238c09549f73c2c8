// The iterator over whole files: the value changes of a logic var and of a
// vector var come back exactly as written, forward, backward and by jumps
// to times at, between, before and after value changes (with glitch
// counts); on 2.3 files the nodes are decoded while the iterator walks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "trv_fixture.h"

namespace {

using namespace trvtest;
using qwaxgen::VcChange;

// Logic var 1: node k of three; glitches inside a node and across the
// boundary of the first two, and at the var's last time. Values 0-3.
void WriteLogic(qwaxgen::VcFileBuilder& vc, uint64_t base, int node, Written& w) {
    w.idcode = 1;
    w.bytes = 1;
    std::vector<std::pair<uint64_t, uint8_t>> tv;
    if (node == 0) tv = {{0, 0}, {10, 1}, {10, 0}, {10, 1}, {25, 2}, {40, 3}};
    if (node == 1) tv = {{40, 0}, {55, 1}, {70, 0}, {71, 1}, {90, 0}};
    if (node == 2) {
        for (uint64_t i = 0; i < 300; ++i) tv.push_back({1000 + 7 * i + (i % 5 == 0 ? 0 : 1), static_cast<uint8_t>(i % 4)});
        tv.push_back({tv.back().first, 3});
    }
    std::vector<VcChange> c;
    for (auto [t, v] : tv) {
        c.push_back(qwaxgen::Scalar(base + t, v));
        w.vcs.push_back(VC{base + t, {v}});
    }
    w.nodes.push_back(vc.add_node(1, {{qwaxgen::ScalarRun(c)}}));
}

// Vector var 2: 4-byte bus values, node k of two, a glitch in each.
void WriteVector(qwaxgen::VcFileBuilder& vc, uint64_t base, int node, Written& w) {
    w.idcode = 2;
    w.bytes = 4;
    std::vector<VcChange> c;
    for (uint32_t i = 0; i < 50; ++i) {
        const uint64_t t = base + 5 + node * 1000 + 13 * i - (i == 20 ? 13 : 0);
        const Bytes v = {static_cast<uint8_t>(i), static_cast<uint8_t>(node), 1, static_cast<uint8_t>(i * 3)};
        c.push_back(qwaxgen::BusValue(t, v));
        w.vcs.push_back(VC{t, std::vector<uint8_t>(v.begin(), v.end())});
    }
    w.nodes.push_back(vc.add_node(2, {{qwaxgen::BusRun(4, 4, c)}}));
}

// Both vars, one session per node (2.0-2.2 files read a var's value changes
// block by block).
void WriteBoth(qwaxgen::VcFileBuilder& vc, Written& logic, Written* vector) {
    const uint64_t starts[] = {100, 1100, 2000, 5000};
    for (int k = 0; k < 3; ++k) {
        vc.begin_session(starts[k], starts[k + 1]);
        WriteLogic(vc, 100, k, logic);
        if (vector && k < 2) WriteVector(vc, 100, k, *vector);
        vc.end_session();
    }
}

// Forward and backward walks reproduce the list; the ends refuse to move.
void CheckWalks(qwrRealObject* obj, const Written& w) {
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(static_cast<int>(w.idcode));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Current(h, w.bytes), w.vcs.front()) << "a new iterator stands on the first value change";
    EXPECT_EQ(WalkForward(h, w.bytes), w.vcs);
    EXPECT_EQ(h->qwrGotoNextVC(), -1);
    EXPECT_EQ(Current(h, w.bytes), w.vcs.back());
    std::vector<VC> back = WalkBackward(h, w.bytes);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, w.vcs);
    EXPECT_EQ(h->qwrGotoPrevVC(), -1);
    EXPECT_EQ(Current(h, w.bytes), w.vcs.front());
    ASSERT_EQ(h->qwrGotoTheLastVC(), 0);
    EXPECT_EQ(Current(h, w.bytes), w.vcs.back());
    ASSERT_EQ(h->qwrGotoTheFirstVC(), 0);
    EXPECT_EQ(Current(h, w.bytes), w.vcs.front());
    EXPECT_EQ(h->qwrGetBytesPerBit(), 0);
    EXPECT_EQ(h->qwrGetByteCount(), w.bytes);
    h->qwrFree();
}

// Jumps to every time of the list, to the times between and around them,
// and outside the var and the file, from wherever the last jump left the
// iterator.
// A 2.0-2.2 jump that lands at the end of a run because the target lies
// before the next run keeps the caller's time (boundary_keeps_target).
void CheckJumps(qwrRealObject* obj, const Written& w, uint64_t file_min, uint64_t file_max,
                bool boundary_keeps_target) {
    std::vector<uint64_t> targets = {file_max, file_max + 1, file_max + 1000, w.vcs.back().t + 1};
    if (w.vcs.front().t > file_min) targets.push_back(w.vcs.front().t - 1);
    if (file_min > 0) targets.push_back(file_min - 1);
    for (size_t i = 0; i < w.vcs.size(); ++i) {
        targets.push_back(w.vcs[i].t);
        if (i + 1 < w.vcs.size() && w.vcs[i + 1].t > w.vcs[i].t + 1) targets.push_back(w.vcs[i].t + 1);
        if (i + 1 < w.vcs.size() && w.vcs[i + 1].t > w.vcs[i].t + 2) targets.push_back(w.vcs[i + 1].t - 1);
    }
    std::mt19937 rng(11);
    std::shuffle(targets.begin(), targets.end(), rng);
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(static_cast<int>(w.idcode));
    ASSERT_NE(h, nullptr);
    for (uint64_t x : targets) {
        SCOPED_TRACE(x);
        const VC before = Current(h, w.bytes);
        const JumpAnswer want = x > file_max ? JumpAnswer{} : Floor(w.vcs, x);
        uint2 target = U2(x);
        int glitches = -5;
        const qwaxRC rc = h->qwrGotoXTag(&target, &glitches);
        if (want.at < 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(glitches, 0);
            EXPECT_EQ(Current(h, w.bytes), before) << "a refused jump leaves the iterator";
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(glitches, want.glitches);
        int64_t last = want.at;  // the jump lands on the last value change at the time found
        while (last + 1 < static_cast<int64_t>(w.vcs.size()) && w.vcs[last + 1].t == w.vcs[want.at].t) ++last;
        EXPECT_EQ(Current(h, w.bytes), w.vcs[last]);
        if (boundary_keeps_target && U64(target) == x)
            EXPECT_TRUE(last + 1 == static_cast<int64_t>(w.vcs.size()) || w.vcs[last + 1].t > x);
        else
            EXPECT_EQ(U64(target), w.vcs[last].t) << "the target is rewritten to the time landed on";
        int again = 0;
        EXPECT_EQ(h->qwrGetGlitchNum(&again), 0);
        EXPECT_EQ(again, want.glitches);
    }
    // A jump without a glitch output lands the same way.
    uint2 t = U2(w.vcs[1].t);
    EXPECT_EQ(h->qwrGotoXTag(&t, nullptr), 0);
    h->qwrFree();
}

class Walk22 : public ::testing::TestWithParam<VCCTNRType> {};

TEST_P(Walk22, WholeFileLoadedVarsComeBackExactly) {
    TrvFile f(2);
    Written logic, vector;
    WriteBoth(f.vc(), logic, &vector);
    f.open(GetParam());
    ASSERT_EQ(f.obj()->GetVCTrvsHdlFuncTbl(), qwrObject::vc_trvs_hdl_func_tbl_v2x);
    for (const Written* w : {&logic, &vector}) {
        SCOPED_TRACE(w->idcode);
        f.load_whole(*w);
        CheckWalks(f.obj(), *w);
        CheckJumps(f.obj(), *w, f.file_min(), f.file_max(), true);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, Walk22, ::testing::Values(VCCTNR_FLEXIBLE, VCCTNR_AVL),
                         [](const ::testing::TestParamInfo<VCCTNRType>& i) {
                             return std::string(i.param == VCCTNR_AVL ? "Avl" : "Flex");
                         });

class Walk23 : public ::testing::TestWithParam<VCCTNRType> {};

TEST_P(Walk23, NodesAreDecodedWhileTheIteratorWalks) {
    TrvFile f(3);
    Written logic;
    WriteBoth(f.vc(), logic, nullptr);
    f.open(GetParam());
    ASSERT_EQ(f.obj()->GetVCTrvsHdlFuncTbl(), qwrObject::vc_trvs_hdl_func_tbl_v23);
    {
        // Walks decode the nodes they reach, one at a time.
        VarNodes& vn = f.load_nodes(logic);
        for (qwrVCCNode* n : vn.nodes()) EXPECT_FALSE(vn.t->IsNodeLoaded(n));
        qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(vn.t->IsNodeLoaded(vn.node(0)));
        EXPECT_FALSE(vn.t->IsNodeLoaded(vn.node(1)));
        EXPECT_EQ(Current(h, 1), logic.vcs.front());
        h->qwrFree();
        CheckWalks(f.obj(), logic);
        for (qwrVCCNode* n : vn.nodes()) EXPECT_TRUE(vn.t->IsNodeLoaded(n));
    }
    {
        // Backward from the last node, nothing decoded before.
        VarNodes& vn = f.load_nodes(logic);
        qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->qwrGotoTheLastVC(), 0);
        EXPECT_FALSE(vn.t->IsNodeLoaded(vn.node(1)));
        std::vector<VC> back = WalkBackward(h, 1);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, logic.vcs);
        h->qwrFree();
    }
    {
        // Jumps decode the node that holds the target.
        VarNodes& vn = f.load_nodes(logic);
        qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
        uint2 t = U2(logic.vcs.back().t);
        int g = 0;
        ASSERT_EQ(h->qwrGotoXTag(&t, &g), 0);
        EXPECT_EQ(g, 2);
        EXPECT_FALSE(vn.t->IsNodeLoaded(vn.node(1)));
        EXPECT_EQ(Current(h, 1), logic.vcs.back());
        h->qwrFree();
        CheckJumps(f.obj(), logic, f.file_min(), f.file_max(), false);
    }
}

// Every value kind decoded while the iterator walks, in nodes whose spans
// fit 2-byte time deltas and nodes whose spans do not (the boundary
// included), with 32- and 64-bit times and with and without sequence
// numbers: forward and backward walks give back what was written. A
// navigation record that names a shorter span than its records hold
// (damage) still gives back every value change.
class Spans : public ::testing::TestWithParam<bool> {};

TEST_P(Spans, EveryKindComesBackWhateverItsNodeSpans) {
    qwaxgen::VcFileOptions opts;
    opts.seq_nums = GetParam();
    TrvFile f(3, opts);
    constexpr uint64_t k4G = uint64_t{1} << 32;
    std::vector<Written> ws;
    auto scalar = [&](uint32_t id, uint64_t first, uint64_t step, uint32_t n) {
        Written w;
        w.idcode = id;
        std::vector<VcChange> c;
        for (uint32_t i = 0; i < n; ++i) {
            // A glitch (two value changes at one time) every eleventh.
            const uint64_t t = first + step * i - (i % 11 == 10 ? step : 0);
            const uint8_t v = static_cast<uint8_t>((i * 7 + 1) % 4);
            c.push_back(qwaxgen::Scalar(t, v, i));
            w.vcs.push_back(VC{t, {v}});
        }
        w.nodes.push_back(f.vc().add_node(id, {{qwaxgen::ScalarRun(c)}}));
        ws.push_back(w);
    };
    f.vc().begin_session(0, 2 * k4G);
    scalar(1, 100, 7, 501);                // span 3,493
    scalar(2, 100, 300, 400);              // span 119,700: full-width times
    scalar(3, 100, 65535 / 3, 4);          // span 65,535 exactly
    scalar(4, 100, 65536 / 4 + 1, 5);      // span 65,540
    scalar(5, 2 * k4G - 9000, 5, 1000);    // 64-bit times
    scalar(6, k4G - 100, 3, 100);          // across 2^32
    {
        // A clock run after a scalar run of the same node.
        Written w;
        w.idcode = 7;
        std::vector<VcChange> c;
        for (uint64_t t : {10u, 20u, 25u}) {
            c.push_back(qwaxgen::Scalar(t, static_cast<uint8_t>(t % 2), 0));
            w.vcs.push_back(VC{t, {static_cast<uint8_t>(t % 2)}});
        }
        qwaxgen::ClockRecord clk;
        clk.begin = 1000;
        clk.first_delta = 5;
        clk.period = 10;
        clk.repeat = 60;
        uint64_t t = clk.begin;
        for (uint32_t i = 0; i <= clk.repeat; ++i) {
            if (i == 1) t += clk.first_delta;
            if (i >= 2) t += clk.period;
            w.vcs.push_back(VC{t, {static_cast<uint8_t>(i % 2)}});
        }
        w.nodes.push_back(f.vc().add_node(7, {{qwaxgen::ScalarRun(c), qwaxgen::ClockRun({clk})}}));
        ws.push_back(w);
    }
    {
        // A 4-byte bus and a real.
        Written bus, real;
        bus.idcode = 8;
        bus.bytes = 4;
        real.idcode = 9;
        real.bytes = 8;
        std::vector<VcChange> cb, cr;
        for (uint32_t i = 0; i < 40; ++i) {
            const Bytes v = {static_cast<uint8_t>(i), 2, 3, static_cast<uint8_t>(i * 5)};
            cb.push_back(qwaxgen::BusValue(50 + 9 * i, v, i));
            bus.vcs.push_back(VC{50 + 9 * i, std::vector<uint8_t>(v.begin(), v.end())});
            const double x = 0.5 * i - 3;
            cr.push_back(qwaxgen::RealValue(70 + 11 * i, x, i));
            std::vector<uint8_t> xb(8);
            std::memcpy(xb.data(), &x, 8);
            real.vcs.push_back(VC{70 + 11 * i, xb});
        }
        bus.nodes.push_back(f.vc().add_node(8, {{qwaxgen::BusRun(4, 4, cb)}}));
        real.nodes.push_back(f.vc().add_node(9, {{qwaxgen::RealRun(cr)}}));
        ws.push_back(bus);
        ws.push_back(real);
    }
    // The long-span var's records under a record that claims a span of 1,000.
    {
        Written w = ws[1];
        w.idcode = 10;
        w.nodes = {f.vc().add_node(10, {{qwaxgen::ScalarRun([&] {
                                           std::vector<VcChange> c;
                                           for (size_t i = 0; i < ws[1].vcs.size(); ++i)
                                               c.push_back(qwaxgen::Scalar(ws[1].vcs[i].t, ws[1].vcs[i].v[0],
                                                                           static_cast<uint32_t>(i)));
                                           return c;
                                       }())}})};
        ws.push_back(w);
    }
    f.vc().end_session();
    f.open(VCCTNR_FLEXIBLE);
    for (const Written& w : ws) {
        SCOPED_TRACE(w.idcode);
        if (w.idcode == 10) {
            std::vector<NodeSpec> node_rows = dectest::DecodeFile::NodeRows(w.nodes);
            node_rows[0].close = node_rows[0].start + 1000;
            f.load_nodes(f.var(w), node_rows);
        } else {
            f.load_nodes(w);
        }
        if (w.idcode != 9) {
            CheckWalks(f.obj(), w);
        } else {
            // The real: a value of another bytes-per-bit kind, walked both ways.
            qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(9);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(WalkForward(h, 8), w.vcs);
            std::vector<VC> back = WalkBackward(h, 8);
            std::reverse(back.begin(), back.end());
            EXPECT_EQ(back, w.vcs);
            h->qwrFree();
        }
        // Spans of at most 65,535 keep 2-byte deltas; the others, and the
        // run whose records leave the span its record names, full times.
        const qwrVCMemHdr* head = f.obj()->GetQwaxVCContainer()->GetVarHeadVCMemHdr(f.var(w));
        ASSERT_NE(head, nullptr);
        const bool full = w.idcode == 2 || w.idcode == 4 || w.idcode == 10;
        EXPECT_EQ(qwrVCMemDeltaWidth(head->format_info), full ? 4u : 2u);
    }

    // Iterators of every var walked in turns, one step each per round, and a
    // second iterator on the first var a step ahead: each reads its own run
    // whatever the others read in between. Halfway through, one iterator is
    // given back and its record taken again for the same var.
    {
        SCOPED_TRACE("in turns");
        struct Walker {
            const Written* w;
            qwrVCIterOne* h;
            std::vector<VC> got;
            bool done;
        };
        std::vector<Walker> walkers;
        for (const Written& w : ws) walkers.push_back({&w, f.obj()->qwrCreateVCTrvsHdl(static_cast<int>(w.idcode)), {}, false});
        walkers.push_back({&ws[0], f.obj()->qwrCreateVCTrvsHdl(static_cast<int>(ws[0].idcode)), {}, false});
        for (Walker& k : walkers) ASSERT_NE(k.h, nullptr);
        walkers.back().got.push_back(Current(walkers.back().h, 1));
        ASSERT_EQ(walkers.back().h->qwrGotoNextVC(), 0);
        for (size_t round = 0; round < 2000; ++round) {
            for (Walker& k : walkers) {
                if (k.done) continue;
                k.got.push_back(Current(k.h, k.w->bytes));
                k.done = k.h->qwrGotoNextVC() != 0;
            }
            if (round == 20) {
                // Given back and taken again: it starts over on the first change.
                Walker& k = walkers[1];
                k.h->qwrFree();
                k.h = f.obj()->qwrCreateVCTrvsHdl(static_cast<int>(k.w->idcode));
                ASSERT_NE(k.h, nullptr);
                k.got.clear();
            }
        }
        for (Walker& k : walkers) {
            SCOPED_TRACE(k.w->idcode);
            EXPECT_EQ(k.got, k.w->vcs);
        }
        // Backward in turns from each var's last change.
        for (Walker& k : walkers) {
            ASSERT_EQ(k.h->qwrGotoTheLastVC(), 0);
            k.got.clear();
            k.done = false;
        }
        for (size_t round = 0; round < 2000; ++round) {
            for (Walker& k : walkers) {
                if (k.done) continue;
                k.got.push_back(Current(k.h, k.w->bytes));
                k.done = k.h->qwrGotoPrevVC() != 0;
            }
        }
        for (Walker& k : walkers) {
            SCOPED_TRACE(k.w->idcode);
            std::reverse(k.got.begin(), k.got.end());
            EXPECT_EQ(k.got, k.w->vcs);
            k.h->qwrFree();
        }
    }
}

// Five value changes at 104 spread over three nodes (the last two, then
// one, of the first node; both of the second; the first of the third),
// none decoded beforehand: the glitch count takes in every one of them,
// decoding the nodes it reaches, whether the jump lands in the last node
// or the count starts in the first.
TEST(Walk23Glitches, CountedOverNodesNotDecodedYet) {
    for (VCCTNRType kind : {VCCTNR_FLEXIBLE, VCCTNR_AVL}) {
        SCOPED_TRACE(kind == VCCTNR_AVL ? "avl" : "flex");
        TrvFile f(3);
        Written w;
        w.idcode = 1;
        const std::vector<std::vector<std::pair<uint64_t, uint8_t>>> nodes = {
            {{100, 0}, {104, 1}, {104, 2}}, {{104, 3}, {104, 0}}, {{104, 1}, {118, 2}, {130, 3}}};
        const uint64_t bounds[][2] = {{100, 104}, {104, 104}, {104, 130}};
        for (size_t k = 0; k < nodes.size(); ++k) {
            f.vc().begin_session(bounds[k][0], bounds[k][1]);
            std::vector<VcChange> c;
            for (auto [t, v] : nodes[k]) {
                c.push_back(qwaxgen::Scalar(t, v));
                w.vcs.push_back(VC{t, {v}});
            }
            w.nodes.push_back(f.vc().add_node(1, {{qwaxgen::ScalarRun(c)}}));
            f.vc().end_session();
        }
        f.vc().begin_session(130, 200);
        f.vc().end_session();
        f.open(kind);
        const VC last104{104, {1}};
        {
            // A jump between 104 and 118 lands in the third node.
            VarNodes& vn = f.load_nodes(w);
            qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
            ASSERT_NE(h, nullptr);
            EXPECT_FALSE(vn.t->IsNodeLoaded(vn.node(1)));
            uint2 x = U2(117);
            int g = 0;
            ASSERT_EQ(h->qwrGotoXTag(&x, &g), 0);
            EXPECT_EQ(g, 5);
            EXPECT_EQ(Current(h, 1), last104);
            h->qwrFree();
        }
        {
            // On the first node's last value change, the nodes after it not decoded.
            VarNodes& vn = f.load_nodes(w);
            qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
            ASSERT_NE(h, nullptr);
            ASSERT_EQ(h->qwrGotoNextVC(), 0);
            ASSERT_EQ(h->qwrGotoNextVC(), 0);
            EXPECT_EQ(Current(h, 1), (VC{104, {2}}));
            EXPECT_FALSE(vn.t->IsNodeLoaded(vn.node(1)));
            int g = 0;
            ASSERT_EQ(h->qwrGetGlitchNum(&g), 0);
            EXPECT_EQ(g, 5);
            EXPECT_EQ(Current(h, 1), last104) << "the count ends on the last value change at the time";
            h->qwrFree();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SeqNums, Spans, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return std::string(i.param ? "Seq" : "NoSeq"); });

INSTANTIATE_TEST_SUITE_P(Containers, Walk23, ::testing::Values(VCCTNR_FLEXIBLE, VCCTNR_AVL),
                         [](const ::testing::TestParamInfo<VCCTNRType>& i) {
                             return std::string(i.param == VCCTNR_AVL ? "Avl" : "Flex");
                         });

}  // namespace

