// Dense-block lists: node layouts of known gaps and maximum deltas (one node
// per session of three changes) give the blocks the writer's nodes predict;
// a unit of one time unit per pixel gives none; lists of two vars merge;
// the cursor stops on the later block for a time between blocks; rebuilding
// recycles the blocks and freeing the handle gives them back; a formed bus
// takes its list from its members; a switch or stitch signal's list spans
// its sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "draw_fixture.h"
#include "qwaxgen_kinds.h"
#include "reader/vrtl_test_util.h"
#include "traverse/draw_dense.h"

namespace {

using namespace drawtest;

// Signal a (three changes per node):
//   0 1 2 | 10 11 12 (1 unit after) | 32 33 34 (2 units after) | 100 150 200
//   (not dense) | 201 202 203 | x at 204 205 206 | 207 208 209 | 500
// Signal b: 5 6 7 | 8 9 10 | 40 41 42 | 205 206 207.
std::string Dump() {
    std::string v =
        "$timescale 1ns $end\n$scope module top $end\n$var wire 1 ! a $end\n$var wire 1 \" b $end\n"
        "$upscope $end\n$enddefinitions $end\n";
    const std::vector<std::pair<int, std::string>> a = {
        {0, "0"},   {1, "1"},   {2, "0"},   {10, "1"},  {11, "0"},  {12, "1"},  {32, "0"},  {33, "1"},  {34, "0"},
        {100, "1"}, {150, "0"}, {200, "1"}, {201, "0"}, {202, "1"}, {203, "0"}, {204, "x"}, {205, "1"}, {206, "0"},
        {207, "1"}, {208, "0"}, {209, "1"}, {500, "0"}};
    for (auto& [t, s] : a) v += "#" + std::to_string(t) + "\n" + s + "!\n";
    return v;
}
// Sessions of six changes: a at 0 2 4 and b at 1 3 5 share the first (their
// nodes overlap); a at 100 101 102 and b at 200 201 202 the second.
std::string DumpB() {
    std::string v =
        "$timescale 1ns $end\n$scope module top $end\n$var wire 1 ! a $end\n$var wire 1 \" b $end\n"
        "$upscope $end\n$enddefinitions $end\n";
    const std::vector<std::pair<int, int>> both = {{0, 0},   {1, 1},   {2, 0},   {3, 1},   {4, 0},   {5, 1},
                                                   {100, 0}, {101, 0}, {102, 0}, {200, 1}, {201, 1}, {202, 1}};
    int n = 0;
    for (auto& [t, w] : both) v += "#" + std::to_string(t) + "\n" + ((n++ / 2) % 2 ? "1" : "0") + (w ? "\"" : "!") + "\n";
    return v;
}

using Blocks = std::vector<std::pair<uint64_t, uint64_t>>;
Blocks Of(const qwrDenseBlkList* l) {
    Blocks out;
    for (const qwrDenseBlk* b = l ? l->head : nullptr; b != nullptr; b = b->next)
        out.push_back({U64(b->start_xtag), U64(b->close_xtag)});
    return out;
}

TEST(DenseBlocks, NodesJoinAsTheirGapsAndFlagsSay) {
    DrawFile f(Dump(), 3);
    ASSERT_TRUE(f.ok());
    ASSERT_EQ(f.nodes(0).size(), 8u);
    qwrRealObject* o = f.obj();
    qwaxXTag s = XT(0), c = XT(1000);
    ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, 100), 0);  // 10 time units per pixel
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(f.idcode(0));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->IsDenseBlkListEmpty(), 1) << "no list yet";
    ASSERT_EQ(h->BuildDenseBlkList(0), 0);
    const qwrDenseBlkList* l = h->State()->dense;
    ASSERT_NE(l, nullptr);
    const Blocks want = {{0, 12}, {32, 34}, {201, 203}, {204, 206}, {207, 209}};
    EXPECT_EQ(Of(l), want);
    EXPECT_EQ(l->count, want.size());
    EXPECT_EQ(l->head->start_pixel, 0);
    EXPECT_EQ(l->head->close_pixel, 1);
    EXPECT_EQ(l->tail->close_pixel, 21);
    EXPECT_EQ(h->IsDenseBlkListEmpty(), 0);

    // The cursor: a time between two blocks answers 0 and stops on the later one.
    qwrDenseBlkList* m = h->State()->dense;
    qwaxXTag x = XT(5);
    EXPECT_EQ(m->IsXTagInCurrBlk(&x), 1);
    x = XT(20);
    EXPECT_EQ(m->IsXTagInCurrBlk(&x), 0);
    ASSERT_NE(m->cursor, nullptr);
    EXPECT_EQ(U64(m->cursor->start_xtag), 32u);
    x = XT(205);
    EXPECT_EQ(m->IsXTagInCurrBlk(&x), 1);
    EXPECT_EQ(U64(m->cursor->start_xtag), 204u);
    x = XT(600);
    EXPECT_EQ(m->IsXTagInCurrBlk(&x), 0);
    EXPECT_EQ(m->cursor, nullptr);

    // Rebuilding recycles: nothing more is taken from the pool.
    qwrObjData20* od = o->GetObjData20();
    const int got = od->dense_blk_pool->getNo;
    ASSERT_EQ(h->RebuildDenseBlkList(), 0);
    EXPECT_EQ(Of(h->State()->dense), want);
    EXPECT_EQ(od->dense_blk_pool->getNo, got);

    // One time unit per pixel: no block at all; the list stays, empty.
    s = XT(0);
    c = XT(100);
    ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, 100), 0);
    EXPECT_EQ(h->BuildDenseBlkList(0), -1);
    ASSERT_NE(h->State()->dense, nullptr);
    EXPECT_EQ(h->IsDenseBlkListEmpty(), 1);
    testing::internal::CaptureStderr();
    h->DumpDenseBlkList();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "The dense block list of this traverse handle is empty.\n");

    // A narrow window keeps the nodes that overlap it.
    s = XT(11);
    c = XT(205);
    ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, 19), 0);  // 10 units per pixel
    ASSERT_EQ(h->BuildDenseBlkList(0), 0);
    EXPECT_EQ(Of(h->State()->dense), (Blocks{{10, 12}, {32, 34}, {201, 203}, {204, 206}}));
    testing::internal::CaptureStderr();
    h->DumpDenseBlkList();
    const std::string dump = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dump.substr(0, 80),
              std::string("dense_blk\n   start_xtag:(0 10) close_xtag(0 12)\n   start_pixel_idx:-2147483648 c")
                  .substr(0, 80));
    EXPECT_EQ(h->State()->dense->cursor, nullptr) << "the dump leaves no current block";

    // Freeing the handle gives its blocks back to the object.
    h->qwrFree();
    int free_blocks = 0;
    for (qwrDenseBlk* b = od->dense_free; b != nullptr; b = b->next) ++free_blocks;
    EXPECT_EQ(free_blocks, got);
}

TEST(DenseBlocks, ListsOfSeveralVarsMerge) {
    DrawFile f(DumpB(), 6);
    ASSERT_TRUE(f.ok());
    qwrRealObject* o = f.obj();
    qwaxXTag s = XT(0), c = XT(1000);
    ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, 100), 0);
    qwrVCIterOne* ha = o->qwrCreateVCTrvsHdl(f.idcode(0));
    qwrVCIterOne* hb = o->qwrCreateVCTrvsHdl(f.idcode(1));
    ASSERT_NE(ha, nullptr);
    ASSERT_NE(hb, nullptr);
    ASSERT_EQ(ha->BuildDenseBlkList(0), 0);
    ASSERT_EQ(hb->BuildDenseBlkList(0), 0);
    const Blocks la = Of(ha->State()->dense), lb = Of(hb->State()->dense);
    ASSERT_FALSE(la.empty());
    ASSERT_FALSE(lb.empty());
    // The merge by brute force: sorted by start, overlapping blocks joined.
    Blocks all = la;
    all.insert(all.end(), lb.begin(), lb.end());
    std::stable_sort(all.begin(), all.end(), [](auto& x, auto& y) { return x.first < y.first; });
    Blocks want;
    for (auto& b : all) {
        if (!want.empty() && b.first <= want.back().second && b.second >= want.back().first) {
            want.back().first = std::min(want.back().first, b.first);
            want.back().second = std::max(want.back().second, b.second);
        } else {
            want.push_back(b);
        }
    }
    ASSERT_EQ(want, (Blocks{{0, 5}, {100, 102}, {200, 202}})) << "the first blocks overlap";
    qwrDenseBlkList* lists[] = {ha->State()->dense, hb->State()->dense};
    qwrDenseBlkList* merged = o->MergeMultipleDenseBlkList(o->GetVarPtrByVarIdcode(f.idcode(0)), lists, 2);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(Of(merged), want);
    for (const qwrDenseBlk* b = merged->head; b != nullptr; b = b->next) {
        qwaxXTag t = b->start_xtag, u = b->close_xtag;
        EXPECT_EQ(b->start_pixel, o->GetPixelIdxByXTag(&t));
        EXPECT_EQ(b->close_pixel, o->GetPixelIdxByXTag(&u));
    }
    EXPECT_EQ(merged->cursor, merged->head);
    EXPECT_EQ(Of(ha->State()->dense), la) << "the member lists stay";
    EXPECT_EQ(ha->State()->dense->cursor, ha->State()->dense->head);
    EXPECT_EQ(o->MergeMultipleDenseBlkList(o->GetVarPtrByVarIdcode(f.idcode(0)), lists, 0), nullptr);
    o->RecycleDenseBlkList(merged);
    EXPECT_EQ(merged->head, nullptr);
    hb->qwrFree();
    ha->qwrFree();
}

// A formed bus that load on drawing forms around its walk takes its list from
// its members: one block over the whole window when a member is a filled
// rectangle, else the members' blocks merged; the handle stands at the
// window's start afterwards.
std::string Members(bool a_everywhere) {
    std::string v = "$timescale 1ns $end\n$scope module top $end\n$var wire 1 ! a $end\n$var wire 1 \" b $end\n"
                    "$upscope $end\n$enddefinitions $end\n";
    std::vector<std::pair<uint64_t, std::string>> ch;
    for (uint64_t t = 0; t <= (a_everywhere ? 3000 : 500); t += 3) ch.push_back({t, std::to_string((t / 3) % 2) + "!"});
    if (!a_everywhere)
        for (uint64_t t = 700; t <= 3000; t += 400) ch.push_back({t, std::to_string((t / 400) % 2) + "!"});
    for (uint64_t t = 1; t <= 3000; t += 2) {
        const bool dense = (t >= 300 && t <= 800) || (t >= 2000 && t <= 2200);
        if (dense || t % 250 == 1) ch.push_back({t, std::to_string((t / 2) % 2) + "\""});
    }
    std::stable_sort(ch.begin(), ch.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (auto& [t, c] : ch) v += "#" + std::to_string(t) + "\n" + c + "\n";
    return v;
}

// Intervals joined where they overlap.
Blocks Union(Blocks b) {
    std::sort(b.begin(), b.end());
    Blocks out;
    for (auto& x : b) {
        if (!out.empty() && x.first <= out.back().second) out.back().second = std::max(out.back().second, x.second);
        else out.push_back(x);
    }
    return out;
}

TEST(DenseBlocks, AFormedBusTakesItsListFromItsMembers) {
    for (bool rectangle : {true, false}) {
        SCOPED_TRACE(rectangle ? "a member is a rectangle" : "members merged");
        DrawFile f(Members(rectangle), 40);
        ASSERT_TRUE(f.ok());
        qwrRealObject* o = f.obj();
        qwaxXTag s = XT(5), c = XT(2990);
        ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, 300), 0);
        int ids[2] = {f.idcode(0), f.idcode(1)};
        ASSERT_EQ(o->qwrIsDenseRectangle(2, ids, 0), rectangle ? 1 : 0);
        Blocks members;
        for (int id : ids) {
            qwrVCIterOne* m = o->qwrCreateVCTrvsHdl(id);
            ASSERT_NE(m, nullptr);
            m->BuildDenseBlkList(0);
            for (auto& b : Of(m->State()->dense)) members.push_back(b);
            m->qwrFree();
        }
        ASSERT_EQ(o->qwrEnableLoadOnDrawing(), 0);
        qwrVar* bus = o->qwrCreateDynamicVarHdl(2);
        ASSERT_EQ(o->qwrDynamicVC_FormBus(bus, ids, 2), 0);
        qwrVCIterOne* h = o->qwrCreateVCTrvsHdlByDynamicVar(bus);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->BuildDenseBlkList(0), 0);
        // The value changes in force at the window's start and close.
        uint64_t first = 0, last = 0;
        for (const Change& x : f.changes(0)) {
            if (x.t <= 5) first = std::max(first, x.t);
            if (x.t <= 2990) last = std::max(last, x.t);
        }
        for (const Change& x : f.changes(1)) {
            if (x.t <= 5) first = std::max(first, x.t);
            if (x.t <= 2990) last = std::max(last, x.t);
        }
        const Blocks want = rectangle ? Blocks{{first, last}} : Union(members);
        ASSERT_GE(want.size(), rectangle ? 1u : 2u);
        EXPECT_EQ(Of(h->State()->dense), want);
        qwaxXTag at{0, 0};
        ASSERT_EQ(h->qwrGetXTag(&at), 0);
        EXPECT_EQ(U64(at), first) << "the handle stands at the window's start";
        h->qwrFree();
        EXPECT_EQ(o->qwrResetVisibleFormBusSignalList(), 0);
        o->qwrUnloadVarHdl(bus);
        EXPECT_EQ(o->qwrFreeVarHdl(bus), 0);
    }
}

// ---- lists over the sources of a switch or stitch object ----------------------------------------

// A signal of a switch or stitch object: the list takes the nodes of its var
// in every source, so a row drawn over the sources finds the dense stretches
// of each.
constexpr uint64_t kStep = 3;  // closer than a pixel (10 time units)

// One signal changing every kStep units over [from, to].
std::string DenseDump(uint64_t from, uint64_t to) {
    std::string v = "$timescale 1ns $end\n$scope module top $end\n$var wire 1 ! s $end\n$upscope $end\n"
                    "$enddefinitions $end\n";
    int n = 0;
    for (uint64_t t = from; t <= to; t += kStep) v += "#" + std::to_string(t) + "\n" + std::to_string(n++ % 2) + "!\n";
    return v;
}
uint64_t LastOf(uint64_t from, uint64_t to) { return from + (to - from) / kStep * kStep; }

class DenseOverSources : public ::testing::Test {
protected:
    void TearDown() override {
        qwrObject::purgeAllWrap();
        qwrObject::DestroyTaskCenterObj();
    }
    std::string Source(const std::string& name, uint64_t from, uint64_t to) {
        const std::string path = dir_.file(name);
        qwaxgen::FromVcdOptions o;
        o.session_changes = 40;
        vrtltest::WriteSource(path, DenseDump(from, to), vrtltest::SourcePlan{}, nullptr, o);
        return path;
    }
    qwrtest::TempDir dir_;
};

TEST_F(DenseOverSources, TheListTakesEverySourcesNodes) {
    const std::string a = Source("a.qwax", 0, 1000), b = Source("b.qwax", 2000, 3000);
    struct Row {
        const char* type;
        unsigned handle_type;
    };
    for (const Row& r : {Row{"switch", 1u}, Row{"stitch", 3u}}) {
        SCOPED_TRACE(r.type);
        std::string desc = vrtltest::WriteDescriptor(dir_, std::string(r.type) + ".vf", r.type, {a, b});
        qwrRealObject* v = qwrRealOf(qwrObject::qwrOpen3(desc.data()));
        ASSERT_NE(v, nullptr);
        if (std::string(r.type) == "stitch") {
            ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 2, 0, 0), 0);
        }
        int ids[1] = {1};
        ASSERT_EQ(v->qwrLoadSignalArray(1, ids), 0);
        qwaxXTag s = XT(0), c = XT(3000);
        ASSERT_EQ(v->qwrSetDrawWindow(&s, &c, 300), 0);
        qwrVCIterOne* h = v->qwrCreateVCTrvsHdl(1);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->GetVCTrvsHdlType(), r.handle_type);
        ASSERT_EQ(h->BuildDenseBlkList(0), 0);
        EXPECT_EQ(Of(h->State()->dense), (Blocks{{0, LastOf(0, 1000)}, {2000, LastOf(2000, 3000)}}));
        EXPECT_EQ(h->IsDenseBlkListEmpty(), 0);
        // The row with dense blocks: one dense step per source, each ending
        // on its block's close pixel with the value in force there.
        unsigned char* value = nullptr;
        int np = 0;
        char has_next = 0;
        qwaxXTag npx{0, 0}, vcx{0, 0};
        ASSERT_EQ(h->qwrDraw_JumpToStartXTag(&value, &np, &npx, &has_next, 1, &vcx), 0);
        std::vector<int> dense_pixels;
        for (int guard = 0; guard < 1000; ++guard) {
            char glitch = 0, has_x = 0, is_dense = 0;
            int count = 0;
            unsigned char* xv = nullptr;
            const qwaxRC rc = h->qwrDraw_Next(&glitch, &has_x, &np, &npx, &count, &value, &xv, 1, &is_dense, &vcx);
            if (is_dense) {
                dense_pixels.push_back(np);
                ASSERT_NE(value, nullptr);
                const uint64_t t = U64(vcx), from = t >= 2000 ? 2000 : 0;
                EXPECT_EQ(value[0], ((t - from) / kStep) % 2) << "at " << t;
            }
            if (rc != 0) break;
        }
        qwaxXTag ca = XT(LastOf(0, 1000)), cb = XT(LastOf(2000, 3000));
        EXPECT_EQ(dense_pixels, (std::vector<int>{v->GetPixelIdxByXTag(&ca), v->GetPixelIdxByXTag(&cb)}));
        h->qwrFree();
        v->qwrClose();
    }
}

}  // namespace
