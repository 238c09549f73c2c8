// Moves that never load: over a var whose navigation nodes are partly
// decoded, the non-blocking steps and jumps stand only on value changes in
// memory, report the range they passed over and decompress nothing; the
// drawing twins draw a fully loaded var as the plain steps do.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "decode/decode_fixture.h"
#include "draw_fixture.h"
#include "file/qwrData20.h"
#include "file/scanbuf.h"
#include "sys/settings.h"
#include "vcmem/vc_container.h"

namespace {

using namespace drawtest;

// Signal a changes every 10 units from 0 to 590 (value t/10 % 2), with
// three changes at time 300; b changes every 10 units from 100 to 400.
std::string Dump() {
    std::string v =
        "$timescale 1ns $end\n$scope module top $end\n$var wire 1 ! a $end\n$var wire 1 \" b $end\n"
        "$upscope $end\n$enddefinitions $end\n";
    for (int t = 0; t < 60; ++t) {
        v += "#" + std::to_string(t * 10) + "\n" + (t % 2 ? "1" : "0") + "!\n";
        if (t == 30) v += "0!\n1!\n";
        if (t >= 10 && t <= 40) v += std::string(t % 2 ? "0" : "1") + "\"\n";
    }
    v += "#600\n";
    return v;
}

// The dump with every var's navigation nodes hung, none decoded.
struct Nodes {
    DrawFile f{Dump(), 10, false};
    std::vector<std::unique_ptr<dectest::VarNodes>> nodes;
    std::vector<qwrVCIterOne*> early;  // made before the nodes were hung: standing on nothing
    Nodes() {
        for (size_t i = 0; i < f.count(); ++i) early.push_back(f.obj()->qwrCreateVCTrvsHdl(f.idcode(i)));
        for (size_t i = 0; i < f.count(); ++i)
            nodes.push_back(std::make_unique<dectest::VarNodes>(
                *f.obj(), f.obj()->GetVarPtrByVarIdcode(f.idcode(i)), dectest::DecodeFile::NodeRows(f.nodes(i))));
    }
    qwrRealObject* o() { return f.obj(); }
    const qwrIVCContainer* t() { return o()->GetQwaxVCContainer(); }
    std::vector<bool> Loaded(size_t i) {
        std::vector<bool> out;
        for (qwrVCCNode* n : nodes[i]->nodes()) out.push_back(t()->IsNodeLoaded(n));
        return out;
    }
    uint64_t Dcmp() { return o()->data20->blk_dcmp_by_stream[QWR_SBUF_STREAM_VC]; }
    uint64_t Start(size_t i, size_t k) { return U64(t()->GetNodeStartXTag(nodes[i]->node(k))); }
    uint64_t Close(size_t i, size_t k) { return U64(t()->GetNodeCloseXTag(nodes[i]->node(k))); }
};

struct At {
    qwaxXTag x{0, 0};
    unsigned char* v = nullptr;
    qwrNonBlkTrvsInfo info{{0, 0}, {0, 0}, 0x10};  // a client bit that stays
    uint64_t t() const { return U64(x); }
    bool skipped() const { return (info.flags & 1u) != 0; }
};

// A time as the moves take it ({high, low}).
struct Target {
    qwaxXTag x;
    explicit Target(uint64_t t) : x(XT(t)) {}
    void* p() { return &x; }
};

uint64_t Here(qwrVCIterOne* h) {
    qwaxXTag x{0, 0};
    EXPECT_EQ(h->qwrGetXTag(&x), 0);
    return U64(x);
}

TEST(NonBlocking, StepsPassOverNodesNotInMemory) {
    Nodes n;
    ASSERT_TRUE(n.f.ok());
    const size_t count = n.nodes[0]->nodes().size();
    ASSERT_GE(count, 5u);
    // Nodes 0, 2 and 4 in memory; 1, 3 and the rest not.
    for (size_t k : {0u, 2u, 4u}) ASSERT_EQ(n.nodes[0]->read(k), 0);
    qwrVCIterOne* h = n.early[0];
    ASSERT_NE(h, nullptr);
    const std::vector<bool> loaded = n.Loaded(0);
    const uint64_t dcmp = n.Dcmp();
    const std::vector<Change> all = n.f.changes(0);
    // Start on the first value change, then step forward to the end.
    At a;
    uint64_t zero = 0;
    ASSERT_EQ(h->qwrGotoXTagNonBlk(Target(zero).p(), &a.x, &a.v, &a.info, nullptr), 0);
    EXPECT_EQ(a.t(), 0u);
    EXPECT_FALSE(a.skipped());
    std::vector<uint64_t> seen{a.t()};
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (;;) {
        const uint64_t before = Here(h);
        const qwaxRC rc = h->qwrGotoNextVCNonBlk(&a.x, &a.v, &a.info);
        EXPECT_EQ(a.info.flags & 0x10u, 0x10u) << "the client's bits stay";
        if (rc != 0) {
            EXPECT_TRUE(a.skipped()) << "nothing further in memory";
            EXPECT_EQ(U64(a.info.begin), n.Start(0, 5));
            EXPECT_EQ(U64(a.info.end), n.Close(0, count - 1));
            EXPECT_EQ(Here(h), before) << "the handle stays";
            break;
        }
        // Each value change reached is the dump's at that time.
        ASSERT_NE(a.v, nullptr);
        if (a.t() != 300) {
            EXPECT_EQ(a.v[0], (a.t() / 10) % 2) << "at " << a.t();
        }
        seen.push_back(a.t());
        if (a.skipped()) ranges.emplace_back(U64(a.info.begin), U64(a.info.end));
    }
    // The nodes passed over: 1 (begin its start, end the time reached) and 3.
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0].first, n.Start(0, 1));
    EXPECT_EQ(ranges[0].second, n.Start(0, 2));
    EXPECT_EQ(ranges[1].first, n.Start(0, 3));
    EXPECT_EQ(ranges[1].second, n.Start(0, 4));
    std::vector<uint64_t> want;
    for (size_t k : {0u, 2u, 4u})
        for (const Change& c : all)
            if (c.t >= n.Start(0, k) && c.t <= n.Close(0, k)) want.push_back(c.t);
    EXPECT_EQ(seen.size(), want.size());
    // And back again to the first.
    std::vector<std::pair<uint64_t, uint64_t>> back;
    size_t steps = 0;
    while (h->qwrGotoPrevVCNonBlk(&a.x, &a.v, &a.info) == 0) {
        ++steps;
        if (a.skipped()) back.emplace_back(U64(a.info.begin), U64(a.info.end));
    }
    EXPECT_EQ(steps + 1, seen.size());
    EXPECT_EQ(Here(h), 0u);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], std::make_pair(n.Start(0, 3), n.Close(0, 3)));
    EXPECT_EQ(back[1], std::make_pair(n.Start(0, 1), n.Close(0, 1)));
    EXPECT_EQ(n.Dcmp(), dcmp) << "nothing decompressed";
    EXPECT_EQ(n.Loaded(0), loaded) << "nothing decoded";
    h->qwrFree();
}

TEST(NonBlocking, JumpsLandOnValueChangesInMemoryOnly) {
    Nodes n;
    ASSERT_TRUE(n.f.ok());
    ASSERT_EQ(n.nodes[0]->read(1), 0);
    ASSERT_EQ(n.nodes[0]->read(3), 0);
    qwrVCIterOne* h = n.early[0];
    ASSERT_NE(h, nullptr);
    const uint64_t dcmp = n.Dcmp();
    const std::vector<bool> loaded = n.Loaded(0);
    At a;
    int glitches = -1;
    // Inside a node in memory: the last change at or before the target.
    uint64_t target = n.Start(0, 1) + 15;
    ASSERT_EQ(h->qwrGotoXTagNonBlk(Target(target).p(), &a.x, &a.v, &a.info, &glitches), 0);
    EXPECT_EQ(a.t(), target / 10 * 10);
    EXPECT_FALSE(a.skipped());
    EXPECT_EQ(glitches, 1);
    // Inside node 2 (not in memory): the range from node 2's start to the
    // target is reported and the handle goes to node 1's last change.
    target = n.Start(0, 2) + 5;
    ASSERT_EQ(h->qwrGotoXTagNonBlk(Target(target).p(), &a.x, &a.v, &a.info, &glitches), 0);
    EXPECT_TRUE(a.skipped());
    EXPECT_EQ(U64(a.info.begin), n.Start(0, 2));
    EXPECT_EQ(U64(a.info.end), target);
    EXPECT_EQ(a.t(), n.Close(0, 1));
    // Inside node 0 with nothing in memory before it: -1 with the range.
    target = 5;
    EXPECT_EQ(h->qwrGotoXTagNonBlk(Target(target).p(), &a.x, &a.v, &a.info, &glitches), -1);
    EXPECT_TRUE(a.skipped());
    EXPECT_EQ(U64(a.info.end), 5u);
    EXPECT_EQ(glitches, 0);
    // Outside the file's range: -1, nothing to load.
    target = 1000000;
    EXPECT_EQ(h->qwrGotoXTagNonBlk(Target(target).p(), &a.x, &a.v, &a.info, &glitches), -1);
    EXPECT_FALSE(a.skipped());
    // Near: nothing in memory at the target, so the first change of the
    // next node in memory, the range's begin kept.
    target = 5;
    ASSERT_EQ(h->qwrGotoXTagNearNonBlk(Target(target).p(), &a.x, &a.v, &a.info, nullptr), 0);
    EXPECT_EQ(a.t(), n.Start(0, 1));
    EXPECT_TRUE(a.skipped());
    EXPECT_EQ(U64(a.info.begin), n.Start(0, 0));
    EXPECT_EQ(U64(a.info.end), n.Start(0, 1));
    EXPECT_EQ(n.Dcmp(), dcmp);
    EXPECT_EQ(n.Loaded(0), loaded);
    h->qwrFree();
}

TEST(NonBlocking, NearOutsideTheVarsNodes) {
    Nodes n;
    ASSERT_TRUE(n.f.ok());
    // b lives from 100 to 400; its first and last nodes in memory.
    const size_t count = n.nodes[1]->nodes().size();
    ASSERT_GE(count, 2u);
    ASSERT_EQ(n.nodes[1]->read(0), 0);
    ASSERT_EQ(n.nodes[1]->read(count - 1), 0);
    qwrVCIterOne* h = n.early[1];
    ASSERT_NE(h, nullptr);
    At a;
    uint64_t target = 50;  // before b's first node
    ASSERT_EQ(h->qwrGotoXTagNearNonBlk(Target(target).p(), &a.x, &a.v, &a.info, nullptr), 0);
    EXPECT_EQ(a.t(), 100u);
    target = 500;  // after its last node
    ASSERT_EQ(h->qwrGotoXTagNearNonBlk(Target(target).p(), &a.x, &a.v, &a.info, nullptr), 0);
    EXPECT_EQ(a.t(), 400u);
    if (count > 2) {
        // Inside a node not in memory with no change in memory before it
        // in that node: the next node in memory.
        target = n.Start(1, 1) + 1;
        const qwaxRC rc = h->qwrGotoXTagNearNonBlk(Target(target).p(), &a.x, &a.v, &a.info, nullptr);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(a.t(), n.Close(1, 0)) << "the exact jump lands on the node before";
    }
    // A var with no container: the whole file is the range to load.
    DrawFile g{Dump(), 10, false};
    ASSERT_TRUE(g.ok());
    qwrVCIterOne* e = g.obj()->qwrCreateVCTrvsHdl(g.idcode(0));
    if (e != nullptr) {
        target = 20;
        EXPECT_EQ(e->qwrGotoXTagNonBlk(Target(target).p(), &a.x, &a.v, &a.info, nullptr), -1);
        EXPECT_TRUE(a.skipped());
        EXPECT_EQ(U64(a.info.begin), U64(*g.obj()->data20->min_xtag_ptr));
        EXPECT_EQ(U64(a.info.end), U64(*g.obj()->data20->max_xtag_ptr));
        e->qwrFree();
    }
    h->qwrFree();
}

// Three value changes at time 300: the count is 3 wherever the jump lands,
// also when they span two runs in memory; the handle ends on the third.
TEST(NonBlocking, GlitchCountOverRunsInMemory) {
    for (uint64_t per_session : {10u, 31u, 32u, 33u}) {
        SCOPED_TRACE(per_session);
        DrawFile f(Dump(), per_session);
        ASSERT_TRUE(f.ok());
        qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(f.idcode(0));
        ASSERT_NE(h, nullptr);
        At a;
        int glitches = 0;
        uint64_t target = 300;
        ASSERT_EQ(h->qwrGotoXTagNonBlk(Target(target).p(), &a.x, &a.v, &a.info, &glitches), 0);
        EXPECT_EQ(glitches, 3);
        EXPECT_EQ(a.t(), 300u);
        ASSERT_EQ(h->qwrGotoNextVCNonBlk(&a.x, &a.v, &a.info), 0);
        EXPECT_EQ(a.t(), 310u) << "the handle stood on the third";
        ASSERT_EQ(h->qwrGotoPrevVCNonBlk(&a.x, &a.v, &a.info), 0);
        ASSERT_EQ(h->qwrGotoPrevVCNonBlk(&a.x, &a.v, &a.info), 0);
        EXPECT_EQ(h->CalculateGlitchNumThreadSafe(), 3);
        ASSERT_EQ(h->qwrGotoNextVCNonBlk(&a.x, &a.v, &a.info), 0);
        EXPECT_EQ(a.t(), 310u);
        h->qwrFree();
    }
}

TEST(NonBlocking, AnalogStepsStayInTheirRun) {
    DrawFile f(Dump(), 10);
    ASSERT_TRUE(f.ok());
    qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(f.idcode(1));  // b: 31 changes, several runs
    ASSERT_NE(h, nullptr);
    qwrVCMemHdr* run = h->State()->curr;
    ASSERT_NE(run, nullptr);
    const unsigned first = qwrVCMemHdr::GetFirstRealIdx(run), last = qwrVCMemHdr::GetLastRealIdx(run);
    ASSERT_GE(last - first, 4u);
    h->State()->idx = last - 3;
    char end = 0;
    int moved = -1;
    EXPECT_EQ(h->qwrAnalogGotoNextN(0, 5, end, moved), 0);
    EXPECT_EQ(moved, 3);
    EXPECT_EQ(end, 1);
    EXPECT_EQ(h->State()->curr, run);
    EXPECT_EQ(h->qwrAnalogGotoNextN(0, 0, end, moved), -1);
    EXPECT_EQ(h->qwrAnalogGotoNextN(1, 2, end, moved), -1);
    char begin = 0;
    EXPECT_EQ(h->qwrAnalogGotoPrevN(0, 0, begin, moved), 0);
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(h->qwrAnalogGotoPrevN(0, 2, begin, moved), 0);
    EXPECT_EQ(moved, 2);
    EXPECT_EQ(begin, 0);
    EXPECT_EQ(h->qwrAnalogGotoPrevN(0, 1000, begin, moved), 0);
    EXPECT_EQ(h->State()->idx, first);
    EXPECT_EQ(begin, 1);
    EXPECT_EQ(h->qwrAnalogGotoPrevN(0, -1, begin, moved), -1);
    // lod 1 serves one step, which may go on into the next run.
    EXPECT_EQ(h->qwrAnalogGotoNextN(1, 1, end, moved), 0);
    EXPECT_EQ(moved, 1);
    h->qwrFree();
}

// ---- the drawing twins -------------------------------------------------------------------------------

void SetWindow(qwrRealObject* o, int width) {
    qwaxXTag s = *o->data20->min_xtag_ptr, c = *o->data20->max_xtag_ptr;
    ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, width), 0);
}

std::string Bulk() {
    std::string v = "$timescale 1ps $end\n$scope module top $end\n$var wire 1 ! a $end\n$var wire 6 \" b [5:0] $end\n"
                    "$upscope $end\n$enddefinitions $end\n";
    unsigned x = 12345;
    uint64_t t = 0;
    for (int k = 0; k < 3000; ++k) {
        x = x * 1103515245u + 12345u;
        v += "#" + std::to_string(t) + "\n" + "01xz"[(x >> 8) % 4] + "!\n";
        if ((x >> 12) % 3 == 0) v += std::string("01x") [(x >> 16) % 3] + std::string("!\n");
        std::string bits;
        for (int b = 0; b < 6; ++b) bits += "01xz"[(x >> (b + 18)) % 11 < 9 ? (x >> (b + 3)) % 2 : 2];
        v += "b" + bits + " \"\n";
        t += 1 + (x >> 20) % 30;
    }
    v += "#" + std::to_string(t) + "\n";
    return v;
}

TEST(NonBlockingDraw, TwinsDrawALoadedVarAsThePlainSteps) {
    for (const std::string& dump : {Dump(), Bulk()}) {
        DrawFile f(dump, 300);
        ASSERT_TRUE(f.ok());
        for (int width : {1, 7, 640, 20000}) {
            SetWindow(f.obj(), width);
            for (size_t sig = 0; sig < f.count(); ++sig)
                for (char dense : {0, 1}) {
                    SCOPED_TRACE(::testing::Message() << "width " << width << " signal " << sig << " dense "
                                                      << int(dense));
                    unsigned skipped = 0;
                    const std::vector<Out> plain = Row(f.obj(), f.idcode(sig), false, dense);
                    const std::vector<Out> twin = Row(f.obj(), f.idcode(sig), true, dense, &skipped);
                    ASSERT_GE(plain.size(), 1u);
                    ASSERT_GE(twin.size(), 1u);
                    if (plain[0].rc == 0) {
                        EXPECT_EQ(twin, plain);
                    } else {
                        // A var starting after the window's start: the plain
                        // jump finds nothing, the twin's goes to the nearest
                        // value change, the var's first.
                        EXPECT_EQ(twin[0].vcx, f.changes(sig).front().t);
                    }
                    EXPECT_EQ(skipped, 0u) << "everything is in memory";
                }
        }
    }
}

// Over nodes not in memory the twins decompress nothing and report what
// they passed over; the plain steps of the same row then load.
TEST(NonBlockingDraw, TwinsOverNodesNotInMemoryLoadNothing) {
    Nodes n;
    ASSERT_TRUE(n.f.ok());
    ASSERT_EQ(n.nodes[0]->read(0), 0);
    ASSERT_EQ(n.nodes[0]->read(3), 0);
    SetWindow(n.o(), 640);
    const uint64_t dcmp = n.Dcmp();
    const std::vector<bool> loaded = n.Loaded(0);
    for (char dense : {0, 1}) {
        unsigned skipped = 0;
        const std::vector<Out> twin = Row(n.o(), n.f.idcode(0), true, dense, &skipped);
        EXPECT_GE(twin.size(), 2u);
        EXPECT_GT(skipped, 0u);
    }
    EXPECT_EQ(n.Dcmp(), dcmp);
    EXPECT_EQ(n.Loaded(0), loaded);
    const std::vector<Out> plain = Row(n.o(), n.f.idcode(0), false, 0);
    EXPECT_GT(n.Dcmp(), dcmp) << "the plain steps load";
}

// A row drawn by the twins over nodes partly in memory: every node not in
// memory that the row passes over is named by the range of the step that
// passed it, whether the step went on (the rest of the pixel in memory) or
// stopped, at widths where a skipped node falls between two pixels and
// where it falls inside one, with dense blocks on and off. Each value drawn
// is the one in force at its time.
TEST(NonBlockingDraw, EveryNodeNotInMemoryARowPassesIsReported) {
    for (int width : {640, 61, 7, 2, 1}) {
        for (char dense : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "width " << width << " dense " << int(dense));
            Nodes n;
            ASSERT_TRUE(n.f.ok());
            const size_t count = n.nodes[0]->nodes().size();
            ASSERT_GE(count, 5u);
            ASSERT_EQ(n.nodes[0]->read(0), 0);
            ASSERT_EQ(n.nodes[0]->read(3), 0);
            SetWindow(n.o(), width);
            const std::vector<Change> all = n.f.changes(0);
            qwrVCIterOne* h = n.o()->qwrCreateVCTrvsHdl(n.f.idcode(0));
            ASSERT_NE(h, nullptr);
            std::vector<std::pair<uint64_t, uint64_t>> ranges;
            qwrNonBlkTrvsInfo info{{0, 0}, {0, 0}, 0};
            unsigned char* value = nullptr;
            int np = 0;
            char has_next = 0;
            qwaxXTag npx{0, 0}, vcx{0, 0};
            qwaxRC rc = h->qwrDraw_JumpToStartXTagNonBlk(&value, &np, &npx, &has_next, &info, dense, &vcx);
            if (info.flags & 1u) ranges.emplace_back(U64(info.begin), U64(info.end));
            for (int guard = 0; rc == 0 && guard < 10000; ++guard) {
                char glitch = 0, has_x = 0, is_dense = 0;
                int vc_count = 0;
                unsigned char* xv = nullptr;
                rc = h->qwrDraw_NextNonBlk(&glitch, &has_x, &np, &npx, &vc_count, &value, &xv, &info, dense,
                                           &is_dense, &vcx);
                if (info.flags & 1u) ranges.emplace_back(U64(info.begin), U64(info.end));
                if (rc == 0 && U64(vcx) != 300) {
                    ASSERT_NE(value, nullptr);
                    EXPECT_EQ(value[0], (U64(vcx) / 10) % 2) << "at " << U64(vcx);
                }
            }
            h->qwrFree();
            for (size_t k = 0; k < count; ++k) {
                if (k == 0 || k == 3) continue;
                bool named = false;
                for (const auto& r : ranges) named = named || (r.first <= n.Start(0, k) && n.Close(0, k) <= r.second);
                EXPECT_TRUE(named) << "node " << k << " (" << n.Start(0, k) << ".." << n.Close(0, k)
                                   << ") passed over without a word";
            }
        }
    }
}

// A second thread decodes nodes of the var while the first steps through
// it without loading: every value change met is the dump's.
TEST(NonBlocking, StepsWhileAnotherThreadLoads) {
    Nodes n;
    ASSERT_TRUE(n.f.ok());
    ASSERT_EQ(n.nodes[0]->read(0), 0);
    qwrVCIterOne* h = n.early[0];
    ASSERT_NE(h, nullptr);
    const std::vector<Change> all = n.f.changes(0);
    const size_t count = n.nodes[0]->nodes().size();
    std::atomic<bool> done{false};
    std::thread loader([&] {
        for (size_t k = count; k-- > 1;) n.nodes[0]->read(k);
        done = true;
    });
    size_t rounds = 0;
    bool wrong = false;
    while (!done || rounds < 2) {
        ++rounds;
        At a;
        uint64_t zero = 0;
        if (h->qwrGotoXTagNonBlk(Target(zero).p(), &a.x, &a.v, &a.info, nullptr) != 0) continue;
        uint64_t prev = a.t();
        while (h->qwrGotoNextVCNonBlk(&a.x, &a.v, &a.info) == 0) {
            if (a.t() < prev) wrong = true;
            prev = a.t();
            bool known = false;
            for (const Change& c : all) known = known || c.t == a.t();
            if (!known) wrong = true;
        }
        if (rounds > 100000) break;
    }
    loader.join();
    EXPECT_FALSE(wrong);
    // Once everything is loaded the walk sees every change.
    At a;
    uint64_t zero = 0;
    ASSERT_EQ(h->qwrGotoXTagNonBlk(Target(zero).p(), &a.x, &a.v, &a.info, nullptr), 0);
    size_t steps = 1;
    while (h->qwrGotoNextVCNonBlk(&a.x, &a.v, &a.info) == 0) ++steps;
    EXPECT_EQ(steps, all.size());
    h->qwrFree();
}

// ---- refusals ---------------------------------------------------------------------------------

// On the AVL container every move refuses with its message and leaves the
// handle where it stood.
TEST(NonBlocking, TheAVLContainerIsRefusedByEveryMove) {
    DrawFile f(Dump(), 10, false);
    ASSERT_TRUE(f.ok());
    qwrRealObject* o = f.obj();
    o->data20->svc.vc_container = qwrSingleton::GetInstance()->avlVCContainer;
    o->data20->svc.vc_container_type = VCCTNR_AVL;
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(f.idcode(0));
    ASSERT_NE(h, nullptr);
    qwaxXTag at{0, 300};
    ASSERT_EQ(h->qwrGotoXTag(&at, nullptr), 0);
    struct Row {
        const char* name;
        std::function<qwaxRC(qwrVCIterOne*, At&)> move;
    };
    const std::vector<Row> rows = {
        {"qwrGotoXTagNonBlk", [](qwrVCIterOne* x, At& a) { return x->qwrGotoXTagNonBlk(Target(100).p(), &a.x, &a.v, &a.info, nullptr); }},
        {"qwrGotoNextVCNonBlk", [](qwrVCIterOne* x, At& a) { return x->qwrGotoNextVCNonBlk(&a.x, &a.v, &a.info); }},
        {"qwrGotoPrevVCNonBlk", [](qwrVCIterOne* x, At& a) { return x->qwrGotoPrevVCNonBlk(&a.x, &a.v, &a.info); }},
        {"qwrGotoXTagNearNonBlk", [](qwrVCIterOne* x, At& a) { return x->qwrGotoXTagNearNonBlk(Target(100).p(), &a.x, &a.v, &a.info, nullptr); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        At a;
        a.info.flags |= 1u;
        qwrtest::CaptureStd cap;
        EXPECT_EQ(r.move(h, a), -1);
        cap.Stop();
        EXPECT_NE(cap.err().find(std::string("AVL does not support ") + r.name + ".\n"), std::string::npos) << cap.err();
        EXPECT_FALSE(a.skipped()) << "a refusal, not value changes out of memory";
        EXPECT_EQ(Here(h), 300u);
    }
    qwrtest::CaptureStd cap;
    EXPECT_EQ(h->CalculateGlitchNumThreadSafe(), 0);
    cap.Stop();
    EXPECT_NE(cap.err().find("AVL does not support CalculateGlitchNumThreadSafe.\n"), std::string::npos);
    h->qwrFree();
}

// A formed bus that load on drawing forms around the times it is walked to:
// the moves that never load refuse to jump and to step inside a run (they
// cannot form it); the analog N-steps form it again around each new time,
// so stepping them one by one meets every value change of the bus formed
// whole.
TEST(NonBlocking, AVisibleFormedBus) {
    DrawFile f(Dump(), 10);
    ASSERT_TRUE(f.ok());
    qwrRealObject* o = f.obj();
    int ids[2] = {f.idcode(0), f.idcode(1)};
    qwrVar* whole = nullptr;
    const std::vector<Change> want = FormWholeBus(o, ids, 2, whole);
    ASSERT_GT(want.size(), 10u);
    ASSERT_EQ(o->qwrEnableLoadOnDrawing(), 0);
    SetWindow(o, 640);
    qwrVar* bus = o->qwrCreateDynamicVarHdl(2);
    ASSERT_EQ(o->qwrDynamicVC_FormBus(bus, ids, 2), 0);
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdlByDynamicVar(bus);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Here(h), want[0].t);
    At a;
    EXPECT_EQ(h->qwrGotoXTagNonBlk(Target(want[1].t).p(), &a.x, &a.v, &a.info, nullptr), -1);
    EXPECT_EQ(h->qwrGotoNextVCNonBlk(&a.x, &a.v, &a.info), -1) << "a step inside the run";
    EXPECT_FALSE(a.skipped());
    EXPECT_EQ(Here(h), want[0].t);
    // The nearest-change jump refuses as the exact one does, also to times
    // past the runs formed so far, and leaves the handle where it stands.
    for (const uint64_t t : {want[1].t, want[want.size() / 2].t, want.back().t}) {
        At n;
        int glitches = 7;
        EXPECT_EQ(h->qwrGotoXTagNearNonBlk(Target(t).p(), &n.x, &n.v, &n.info, &glitches), -1) << t;
        EXPECT_EQ(glitches, 0) << t;
        EXPECT_EQ(Here(h), want[0].t) << t;
    }
    // The analog steps, one value change at a time, forward and back.
    size_t k = 0;
    for (;;) {
        char edge = 0;
        int moved = 0;
        const qwaxRC rc = h->qwrAnalogGotoNextN(0, 1, edge, moved);
        ASSERT_EQ(rc, 0);
        if (moved == 0) break;
        ++k;
        ASSERT_LT(k, want.size());
        At b;
        ASSERT_EQ(h->qwrGetXTag(&b.x), 0);
        ASSERT_EQ(h->qwrGetVC(&b.v), 0);
        ASSERT_EQ(b.t(), want[k].t) << k;
        EXPECT_EQ((std::vector<uint8_t>{b.v[0], b.v[1]}), want[k].v) << k;
    }
    EXPECT_EQ(k + 1, want.size()) << "every value change of the bus";
    h->qwrFree();
    EXPECT_EQ(o->qwrResetVisibleFormBusSignalList(), 0);
    o->qwrUnloadVarHdl(bus);
    EXPECT_EQ(o->qwrFreeVarHdl(bus), 0);
    o->qwrUnloadVarHdl(whole);
    EXPECT_EQ(o->qwrFreeVarHdl(whole), 0);
}

// ---- traces ------------------------------------------------------------------------------------

// The setting is read once per process: a fresh copy of this program draws
// a row with the twins over nodes partly in memory, printing on standard
// output the line each call should trace.
TEST(NonBlockingDraw, TraceProbe) {
    if (getenv("QWR_NB_TRACE_PROBE") == nullptr) GTEST_SKIP() << "run by the trace test";
    Nodes n;
    ASSERT_TRUE(n.f.ok());
    ASSERT_EQ(n.nodes[0]->read(0), 0);
    ASSERT_EQ(n.nodes[0]->read(3), 0);
    SetWindow(n.o(), 640);
    qwrVCIterOne* h = n.o()->qwrCreateVCTrvsHdl(n.f.idcode(0));
    ASSERT_NE(h, nullptr);
    qwrNonBlkTrvsInfo info{{0, 0}, {0, 0}, 0};
    unsigned char* value = nullptr;
    int np = 0;
    char has_next = 0;
    qwaxXTag npx{0, 0}, vcx{0, 0};
    qwaxRC rc = h->qwrDraw_JumpToStartXTagNonBlk(&value, &np, &npx, &has_next, &info, 0, &vcx);
    std::printf("WANT[NB_NEW_DRAW] first_jump : rc[%d], next_pixel_idx [%d], has_next_vc [%d], no_blk_info "
                "is_non_calculated [%d] begin [(%u %u)] end [(%u %u)]\n",
                np < 0 ? -1 : 0, np, has_next, static_cast<int>(info.flags & 1u), info.begin.H, info.begin.L,
                info.end.H, info.end.L);
    for (int guard = 0; rc == 0 && guard < 1000; ++guard) {
        char glitch = 0, has_x = 0, is_dense = 0;
        int count = 0;
        unsigned char* xv = nullptr;
        rc = h->qwrDraw_NextNonBlk(&glitch, &has_x, &np, &npx, &count, &value, &xv, &info, 0, &is_dense, &vcx);
        std::printf("WANT[NB_NEW_DRAW] draw_next  : rc[%d], next_pixel_idx [%d], is_dense [%d], no_blk_info "
                    "is_non_calculated [%d] begin [(%u %u)] end [(%u %u)]\n",
                    rc, np, is_dense, static_cast<int>(info.flags & 1u), info.begin.H, info.begin.L, info.end.H,
                    info.end.L);
    }
    std::fflush(stdout);
    h->qwrFree();
}

std::vector<std::string> LinesFrom(const std::string& text, const std::string& prefix, size_t skip) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = text.find(prefix, at)) != std::string::npos) {
        const size_t end = text.find('\n', at);
        out.push_back(text.substr(at + skip, end == std::string::npos ? std::string::npos : end + 1 - at - skip));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

TEST(NonBlockingDraw, TracesWhenTheSettingIsOn) {
    const qwrtest::ChildResult r = qwrtest::RunInChild([] {
        setenv("WAVE_PRINT_NB_DRAW_LOG", "1", 1);
        setenv("QWR_NB_TRACE_PROBE", "1", 1);
        execl("/proc/self/exe", "probe", "--gtest_filter=NonBlockingDraw.TraceProbe", static_cast<char*>(nullptr));
        _exit(127);
    });
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> want = LinesFrom(r.out, "WANT[NB_NEW_DRAW]", 4);
    const std::vector<std::string> got = LinesFrom(r.err, "[NB_NEW_DRAW]", 0);
    ASSERT_GE(want.size(), 3u) << r.out;
    EXPECT_EQ(got, want);
    bool skipped = false;
    for (const std::string& l : got) skipped = skipped || l.find("is_non_calculated [1]") != std::string::npos;
    EXPECT_TRUE(skipped) << "a row over nodes not in memory reports a range";
    // Without the setting nothing is traced.
    if (getenv("WAVE_PRINT_NB_DRAW_LOG") == nullptr) {
        DrawFile f(Dump(), 10);
        ASSERT_TRUE(f.ok());
        SetWindow(f.obj(), 64);
        qwrtest::CaptureStd cap;
        const std::vector<Out> row = Row(f.obj(), f.idcode(0), true, 0);
        cap.Stop();
        EXPECT_GE(row.size(), 2u);
        EXPECT_EQ(cap.err().find("[NB_NEW_DRAW]"), std::string::npos) << cap.err();
    }
}

}  // namespace
