// Whole walks of files with trees: the order and the fields of every record
// the callback gets, in each byte order and endian type; the var records
// left in the var storage; the modes of a walk (property-only, stop request,
// hidden VX subtrees, prescopes, dummy top scope, full names); the one-pass
// text copy of the record readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qwaxgen_composite.h"
#include "tree/treeinternal.h"
#include "tree_test_util.h"

using namespace treetest;
using namespace qwaxgen;

namespace {

// Tree 0: a var at the top, scope top {clk, d[7:0], task sub {x[31:0]}, y};
// tree 1: scope t1 (module m1, memory vars) {z}.
std::vector<Tree> TwoTrees() {
    TreeBuilder t0;
    t0.var(V("g", kVarWire, 9));
    t0.scope("top").var(V("clk", kVarWire, 1));
    Var d = V("d", kVarReg, 2, 7, 0);
    d.direction = 2;
    d.dtidcode = 35;
    t0.var(d).scope("sub", kScopeTask).var(V("x", kVarInteger, 3, 31, 0)).up().var(V("y", kVarWire, 4)).up();
    TreeBuilder t1;
    Scope s;
    s.name = "t1";
    s.second = "m1";
    s.flags = kScopeMemoryVars;
    t1.scope(s).var(V("z", kVarWire, 5)).up();
    return {t0.build(), t1.build()};
}

const std::vector<std::string> kTwoTreeWalk = {
    "20", "22 " /* date */, "21 " /* simulator */, "23 1ns", "0", "2 g#9", "1 top", "2 clk#1", "2 d#2[7:0]", "1 sub",
    "2 x#3[31:0]", "3", "2 y#4", "3", "4", "0", "1 t1", "2 z#5", "3", "4", "5"};

}  // namespace

TEST(TreeWalk, TwoTreesInEveryOrderAndEndianType) {
    struct Row {
        const char* what;
        uint32_t order;
        uint8_t endian_type;
        bool eight_byte_values;  // 8-byte var positions and tree-list var counts
    };
    const Row rows[] = {
        {"host order", kHostOrder, 1, false},
        {"half-swapped order (endian type 2)", kHalfSwapOrder, 2, false},
        {"reversed order (endian type 2)", kReversedOrder, 2, false},
        {"host order, endian type 2", kHostOrder, 2, false},
        {"reversed order, 8-byte positions and counts", kReversedOrder, 2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Header20 h(2, row.order);
        h.fixed().set(hdr_fixed::endian_type, row.endian_type);
        if (row.eight_byte_values) h.fixed().set(hdr_fixed::tlist_value_is_8b, 1);
        TreeFile f(h);
        std::vector<Tree> trees = TwoTrees();
        if (row.eight_byte_values) {
            trees[0].begin_pos = PosForm::Eight;
            for (Scope& s : trees[0].scopes) s.pos = s.up_pos = PosForm::Eight;
        }
        f.add(trees);
        ASSERT_EQ(f.open(), 0);
        Recorder r;
        ASSERT_EQ(f.walk(r), 0);

        std::vector<std::string> want = kTwoTreeWalk;
        want[1] += S(f.data().fixed_hdr.simulation_date);
        want[2] += S(f.data().fixed_hdr.simulator_version);
        EXPECT_EQ(r.strs(), want) << Join(r.strs());
        if (r.recs.size() != want.size()) continue;

        // Key fields of the records.
        EXPECT_EQ(r.recs[0].pointer, nullptr);                        // file type 0 in place of the record
        EXPECT_TRUE(r.recs[4].pos0 != 0 || r.recs[4].pos1 != 0);      // tree 0 has vars at its top
        EXPECT_EQ(r.recs[6].flags, 0u);                               // top: module, file index 0
        EXPECT_EQ(r.recs[9].flags, uint32_t{kScopeTask} << 16);       // sub: task
        EXPECT_EQ(r.recs[8].dir, 2);
        EXPECT_EQ(r.recs[8].dt, 35);
        EXPECT_EQ(r.recs[8].type, kVarReg);
        EXPECT_EQ(r.recs[10].type, kVarInteger);
        EXPECT_TRUE(r.recs[11].pos0 != 0 || r.recs[11].pos1 != 0);   // sub's upscope carries y
        EXPECT_EQ(r.recs[14].pointer, f.reader_obj());
        EXPECT_EQ(r.recs[15].pos0 | r.recs[15].pos1, 0u);             // tree 1: nothing at its top
        EXPECT_EQ(r.recs[16].second, "m1");
        EXPECT_EQ(r.recs[16].flags, QWAX_SCOPE_HAS_MEMORY_VAR);
        EXPECT_EQ(r.recs[16].third, "");

        // The var records in the var storage.
        const qwrVar* d = f.disk().GetVarPtrByVarIdcode(2);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->idcode, 2);
        EXPECT_EQ(d->lbitnum, 7);
        EXPECT_EQ(d->byte_count, 8u);
        EXPECT_EQ(qwrVarTypeByte(d), kVarReg);
        EXPECT_EQ(qwrVarDTIdcode(d), 35);
        EXPECT_NE(d->inf & QWR_VAR_INF_STD_LOGIC, 0u);  // data type 35 of a Verilog file
        EXPECT_EQ(d->fill_state[0], 1u);
        const qwrVar* x = f.disk().GetVarPtrByVarIdcode(3);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(x->byte_count, 32u);
    }
}

TEST(TreeWalk, PublicWalkSendsNoFileRecordsAndWalksAgain) {
    TreeFile f;
    f.add(TwoTrees());
    ASSERT_EQ(f.open(), 0);
    Recorder r;
    ASSERT_EQ(f.walk(r, false), 0);
    const std::vector<std::string> want(kTwoTreeWalk.begin() + 4, kTwoTreeWalk.end() - 1);
    EXPECT_EQ(r.strs(), want);
    // A second walk reports everything again; the var records are not
    // filled twice.
    Recorder again;
    ASSERT_EQ(f.walk(again, false), 0);
    EXPECT_EQ(again.strs(), want);
    // Without vars.
    Recorder scopes;
    f.disk().SetTreeCBFunc(RecordCB, &scopes);
    ASSERT_EQ(f.disk().ReadTreeWithoutCBVar(), 0);
    EXPECT_EQ(Join(scopes.strs()), Join({"20", scopes.recs[1].str(), scopes.recs[2].str(), "23 1ns", "0", "1 top",
                                         "1 sub", "3", "3", "4", "0", "1 t1", "3", "4", "5"}));
}

TEST(TreeWalk, SecondTreeWithoutScopeBlocks) {
    std::vector<Tree> trees = TwoTrees();
    trees[1].no_scope_stream = true;
    TreeFile f;
    f.add(trees);
    ASSERT_EQ(f.open(), 0);
    Recorder r;
    ASSERT_EQ(f.walk(r), 0);
    std::vector<std::string> got = r.strs();
    ASSERT_GE(got.size(), 4u);
    got.erase(got.begin(), got.begin() + 4);
    EXPECT_EQ(got, std::vector<std::string>(
                       {"0", "2 g#9", "1 top", "2 clk#1", "2 d#2[7:0]", "1 sub", "2 x#3[31:0]", "3", "2 y#4", "3", "4", "5"}));
}

TEST(TreeWalk, RecordsAcrossBlockEnds) {
    // Small blocks: scope and var records, names and whole var lists cross
    // block ends; a tree ends exactly at a block end.
    Header20 h;
    h.fixed().set(hdr_fixed::block_size, 0x4000);
    h.fixed().set(hdr_fixed::try_block_size, 0x4000);
    std::vector<Tree> trees = TwoTrees();
    trees[0].vars[1].cut_at = 1;  // clk: a block ends right after its tag
    trees[0].vars[2].cut_at = 3;  // d: inside its name
    trees[0].scopes[0].cut_at = 2;
    trees[0].scope_cuts.at = {1};
    trees[0].var_cuts.max_block = 5;
    TreeFile f(h);
    const WrittenTrees w = f.add(trees);
    ASSERT_GT(w.enc.trees[0].var.blocks.size(), 4u);
    ASSERT_GT(w.enc.trees[0].scope.blocks.size(), 2u);
    ASSERT_EQ(f.open(), 0);
    Recorder r;
    ASSERT_EQ(f.walk(r, false), 0);
    EXPECT_EQ(r.strs(), std::vector<std::string>(kTwoTreeWalk.begin() + 4, kTwoTreeWalk.end() - 1));
}

TEST(TreeWalk, MachineEndianTypeTwoKeepsPositionsInTheSecondWord) {
    TreeFile f;
    f.add(TwoTrees());
    ASSERT_EQ(f.open(), 0);
    // As on a big-endian host: block offsets keep their high word first.
    f.data().machine_endian_type = 2;
    for (qwrData20::BlkLayoutArr* a : {&f.data().scope_blk_layouts, &f.data().var_blk_layouts})
        for (uint32_t i = 0; i < a->read_count; ++i) std::swap(a->arr[i].blk_uoff.word[0], a->arr[i].blk_uoff.word[1]);
    Recorder r;
    ASSERT_EQ(f.walk(r, false), 0);
    EXPECT_EQ(r.strs(), std::vector<std::string>(kTwoTreeWalk.begin() + 4, kTwoTreeWalk.end() - 1));
    ASSERT_GT(r.recs.size(), 2u);
    const Rec& top = r.recs[2];
    EXPECT_EQ(top.pos0, 0u);
    EXPECT_NE(top.pos1, 0u);
    // The same value as the little-endian form (word 0 there).
    TreeFile g;
    g.add(TwoTrees());
    ASSERT_EQ(g.open(), 0);
    Recorder s;
    ASSERT_EQ(g.walk(s, false), 0);
    EXPECT_EQ(s.recs[2].pos0, top.pos1);
    EXPECT_EQ(s.recs[2].pos1, 0u);
}

TEST(TreeWalk, PropertyOnlyWalkReadsVarsOnlyUnderPropertyScopes) {
    TreeBuilder t;
    Scope p;
    p.name = "p";
    p.flags = kScopePropertyVars;
    t.scope("plain").var(V("a", kVarWire, 1)).up();
    t.scope(p).var(V("b", kVarWire, 2));
    t.current().up_flags = 0;
    t.up();
    TreeFile f;
    f.add({t.build()});
    ASSERT_EQ(f.open(), 0);
    Recorder r;
    f.disk().SetTreeCBFunc(RecordCB, &r);
    ASSERT_EQ(f.disk().ReadPropScopeVarTree(0), 0);
    EXPECT_EQ(r.strs(), std::vector<std::string>({"0", "1 plain", "3", "1 p", "2 b#2", "3", "4"}));
    EXPECT_EQ(f.data().tree->prop_only, 0);
}

TEST(TreeWalk, StopRequestFromTheCallbackEndsTheWalk) {
    TreeFile f;
    f.add(TwoTrees());
    ASSERT_EQ(f.open(), 0);
    Recorder r;
    r.disk = &f.disk();
    r.stop_after = 3;  // after "1 top": the rest of top's record ends the walk
    ASSERT_EQ(f.walk(r, false), 0);
    EXPECT_EQ(r.strs(), std::vector<std::string>({"0", "2 g#9", "1 top", "2 clk#1", "2 d#2[7:0]"}));
    EXPECT_EQ(f.data().tree->stop_request, 0);
    Recorder all;
    ASSERT_EQ(f.walk(all, false), 0);
    EXPECT_EQ(all.recs.size(), kTwoTreeWalk.size() - 5);
}

// A walk stopped inside a scope leaves that scope open; the next walk still
// starts every tree at the top, so the full names it builds are those of a
// first walk.
TEST(TreeWalk, AWalkAfterAStoppedOneNamesItsVarsFromTheTop) {
    for (const bool saveDuringStop : {false, true}) {
        SCOPED_TRACE(saveDuringStop);
        TreeFile f;
        f.add(TwoTrees());
        ASSERT_EQ(f.open(), 0);
        f.disk().qwrSetIsSaveCurrHier(saveDuringStop ? 1 : 0);
        Recorder stopped;
        stopped.disk = &f.disk();
        stopped.stop_after = 6;  // inside top/sub
        ASSERT_EQ(f.walk(stopped, false), 0);
        f.disk().qwrSetIsSaveCurrHier(1);
        Recorder r;
        r.disk = &f.disk();
        r.separator = "/";
        ASSERT_EQ(f.walk(r, false), 0);
        std::vector<std::string> full;
        for (const Rec& e : r.recs)
            if (e.kind == QWAX_TCB_VAR) full.push_back(e.full);
        EXPECT_EQ(full, std::vector<std::string>({"g", "top/clk", "top/d", "top/sub/x", "top/y", "t1/z"}));
        EXPECT_EQ(f.disk().GetScopeLevel(), 0u);
    }
}

// A walk that fails inside a struct of a var list (damage) leaves no struct
// open for the next walk: the vars before the damage are named as before.
TEST(TreeWalk, AWalkAfterOneThatFailedInsideAStructNamesItsVarsAsBefore) {
    TreeFile f;
    TreeBuilder t;
    t.scope("top").var(V("a", kVarWire, 1));
    t.raw(EncodeStructBegin(199, 10, 2, "s", TreeFormat::Of(f.header())));
    t.var(V("b", kVarWire, 2)).raw(Bytes{191}).up();
    f.add({t.build()});
    ASSERT_EQ(f.open(), 0);
    f.disk().qwrSetIsSaveCurrHier(1);
    for (int walk = 0; walk < 2; ++walk) {
        SCOPED_TRACE(walk);
        Recorder r;
        r.disk = &f.disk();
        r.separator = "/";
        qwrtest::CaptureStd cap;
        EXPECT_EQ(f.walk(r, false), -1);
        cap.Stop();
        std::vector<std::string> full;
        for (const Rec& e : r.recs)
            if (e.kind == QWAX_TCB_VAR) full.push_back(e.full);
        EXPECT_EQ(full, std::vector<std::string>({"top/a", "top/s/b"}));
    }
}

TEST(TreeWalk, HiddenVXSubtreeStaysBalanced) {
    // top { a, vx(35) { b, inner { c }, d }, e }: without VX scopes enabled the
    // whole vx subtree is hidden, nested scope and upscopes included.
    TreeBuilder t;
    t.scope("top").var(V("a", kVarWire, 1));
    t.scope("vx", 35).var(V("b", kVarWire, 2)).scope("inner").var(V("c", kVarWire, 3)).up();
    t.var(V("d", kVarWire, 4)).up().var(V("e", kVarWire, 5)).up();
    for (const bool enable : {false, true}) {
        SCOPED_TRACE(enable ? "VX scopes enabled" : "VX scopes hidden");
        TreeFile f;
        f.add({t.build()});
        ASSERT_EQ(f.open(), 0);
        f.data().tree->vx_enable = enable;
        Recorder r;
        ASSERT_EQ(f.walk(r, false), 0);
        const std::vector<std::string> want =
            enable ? std::vector<std::string>{"0", "1 top", "2 a#1", "1 vx", "2 b#2", "1 inner", "2 c#3", "3",
                                              "2 d#4", "3", "2 e#5", "3", "4"}
                   : std::vector<std::string>{"0", "1 top", "2 a#1", "2 e#5", "3", "4"};
        EXPECT_EQ(r.strs(), want) << Join(r.strs());
        // Hidden vars are still filled in the var storage.
        const qwrVar* c = f.disk().GetVarPtrByVarIdcode(3);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->fill_state[0], 1u);
    }
}

TEST(TreeWalk, PrescopesAreAddedAndClosedPerComponent) {
    struct Row {
        const char* text;
        std::vector<std::string> want;
    };
    // No var list is read for the prescopes: the last one carries the tree's
    // var position for the client.
    const Row rows[] = {
        {"top.sub", {"0", "1 top", "1 sub", "1 s", "3", "3", "3", "4"}},
        {".top", {"0", "1 top", "1 s", "3", "3", "4"}},
        {"top.", {"0", "1 top.", "1 s", "3", "3", "4"}},
        // A text that adds no scope leaves the tree as it is, its vars with it.
        {".", {"0", "2 g#1", "1 s", "3", "4"}},
        {"", {"0", "2 g#1", "1 s", "3", "4"}},
    };
    TreeBuilder t;
    t.var(V("g", kVarWire, 1)).scope("s").up();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        TreeFile f;
        f.add({t.build()});
        ASSERT_EQ(f.open(), 0);
        Recorder plainWalk;
        ASSERT_EQ(f.walk(plainWalk, false), 0);
        ASSERT_FALSE(plainWalk.recs.empty());
        const Rec treeTop = plainWalk.recs[0];

        char text[16];
        std::snprintf(text, sizeof text, "%s", row.text);
        char* table[3] = {nullptr, nullptr, text};
        char sep[] = ".";
        qwrTreeData& td = *f.data().tree;
        td.prescope_table = table;
        td.prescope_count = 3;
        td.prescope_sep = sep;
        Recorder r;
        f.disk().SetTreeCBFunc(RecordCB, &r);
        ASSERT_EQ(f.disk().ReadScopeVarTree(2), 0);
        EXPECT_EQ(r.strs(), row.want) << Join(r.strs());
        const size_t components = (row.want.size() - 4) / 2;
        // The begin-tree record keeps the tree's position when no prescope takes it.
        EXPECT_EQ(r.recs[0].pos0, components ? 0u : treeTop.pos0);
        EXPECT_EQ(r.recs[0].pos1, components ? 0u : treeTop.pos1);
        for (size_t i = 1; i <= components; ++i) {
            EXPECT_EQ(r.recs[i].flags, 2u);
            const bool last = i == components;
            EXPECT_EQ(r.recs[i].pos0, last ? treeTop.pos0 : 0u);
            EXPECT_EQ(r.recs[i].pos1, last ? treeTop.pos1 : 0u);
        }
        EXPECT_EQ(f.disk().GetScopeLevel(), 0u);
        // The file index without a prescope text gets none.
        Recorder plain;
        f.disk().SetTreeCBFunc(RecordCB, &plain);
        ASSERT_EQ(f.disk().ReadScopeVarTree(1), 0);
        EXPECT_EQ(plain.strs(), std::vector<std::string>({"0", "2 g#1", "1 s", "3", "4"}));
        EXPECT_EQ(plain.recs[0].flags, 1u);
        td.prescope_table = nullptr;
        td.prescope_sep = nullptr;
    }
}

TEST(TreeWalk, DummyTopScopeTakesTheTreeVars) {
    TreeBuilder t;
    t.tree().begin_flags = kScopeMemoryVars;
    t.var(V("g", kVarWire, 1)).scope("s").up();
    TreeFile f;
    f.add({t.build()});
    AppendDummyTopName(f.gen(), "design");
    ASSERT_EQ(f.open(), 0);
    EXPECT_EQ(f.disk().EnableYQDummyTopCB(), 1);
    Recorder r;
    ASSERT_EQ(f.walk(r, false), 0);
    EXPECT_EQ(r.strs(), std::vector<std::string>({"0", "1 design", "2 g#1", "1 s", "3", "4"}));
    ASSERT_EQ(r.recs.size(), 6u);
    EXPECT_EQ(r.recs[0].flags | r.recs[0].pos0 | r.recs[0].pos1, 0u);
    EXPECT_EQ(r.recs[1].flags, 0x10630000u | QWAX_SCOPE_HAS_MEMORY_VAR);
    EXPECT_NE(r.recs[1].pos0, 0u);
    EXPECT_EQ(f.disk().GetScopeLevel(), 0u);

    TreeFile none;
    none.add({t.build()});
    ASSERT_EQ(none.open(), 0);
    EXPECT_EQ(none.disk().EnableYQDummyTopCB(), 0);
}

TEST(TreeWalk, FullNamesFollowTheScopePath) {
    TreeFile f;
    f.add(TwoTrees());
    ASSERT_EQ(f.open(), 0);
    f.disk().qwrSetIsSaveCurrHier(1);
    Recorder r;
    r.disk = &f.disk();
    r.separator = "/";
    ASSERT_EQ(f.walk(r, false), 0);
    std::vector<std::string> full;
    for (const Rec& e : r.recs)
        if (e.kind == QWAX_TCB_VAR) full.push_back(e.full);
    EXPECT_EQ(full, std::vector<std::string>({"g", "top/clk", "top/d", "top/sub/x", "top/y", "t1/z"}));
    EXPECT_EQ(f.disk().GetScopeLevel(), 0u);
    // The struct path joins in, and a name that does not fit the buffer
    // gives no full name.
    f.disk().PushScopeLevel("a");
    f.disk().PushStructLevel("rec");
    char v[] = "v";
    EXPECT_STREQ(f.disk().qwrPrependCurrHierScopeToVar(v, "."), "a.rec.v");
    std::string huge(70000, 'n');
    EXPECT_EQ(f.disk().qwrPrependCurrHierScopeToVar(huge.data(), "."), nullptr);
    char small[4] = "ab";
    EXPECT_FALSE(f.disk().qwrAppendCurrHierStructToScope(small, sizeof small, "."));
    EXPECT_STREQ(small, "ab");
    f.disk().qwrSetIsSaveCurrHier(0);
    EXPECT_EQ(f.disk().qwrPrependCurrHierScopeToVar(v, "."), nullptr);
}

// The backward walk reads the trees from the last one to the first, each
// from its first scope block, with the records of each tree in file order;
// three trees, the middle one crossing block ends so that the last tree
// starts in a later block than the second.
TEST(TreeWalk, BackwardWalkReadsTheTreesFromTheLastOne) {
    Header20 h;
    h.fixed().set(hdr_fixed::block_size, 0x4000);
    h.fixed().set(hdr_fixed::try_block_size, 0x4000);
    std::vector<Tree> trees = TwoTrees();
    TreeBuilder t2;
    t2.scope("third").var(V("w", kVarWire, 6)).up();
    trees.push_back(t2.build());
    trees[1].scope_cuts.at = {1};
    TreeFile f(h);
    const WrittenTrees w = f.add(trees);
    ASSERT_GE(w.enc.trees[1].scope.blocks.size(), 2u);
    ASSERT_EQ(f.open(), 0);
    Recorder fwd;
    ASSERT_EQ(f.walk(fwd, false), 0);
    // The forward walk's records of each tree (begin tree to end tree).
    std::vector<std::vector<std::string>> perTree;
    for (const std::string& s : fwd.strs()) {
        if (s == "0") perTree.emplace_back();
        ASSERT_FALSE(perTree.empty());
        perTree.back().push_back(s);
    }
    ASSERT_EQ(perTree.size(), 3u);
    std::vector<std::string> want;
    for (size_t i = perTree.size(); i-- > 0;) want.insert(want.end(), perTree[i].begin(), perTree[i].end());

    Recorder back;
    f.disk().SetTreeCBFunc(RecordCB, &back);
    qwrTreeData& t = *f.data().tree;
    const qwrVarListReader saved = t.read_var;
    t.read_var = &qwrDisk::ReadVarByLogUOff;
    qwrtest::ScopedEnv env("QWR_PRINT_BACKWARD_CB_TREE_MESSAGE", "1");
    qwrtest::CaptureStd capture;
    const qwaxRC rc = ReadScopeTree_BackWard(&f.disk(), 0);
    capture.Stop();
    t.read_var = saved;
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(back.strs(), want) << Join(back.strs());
    EXPECT_NE(capture.err().find("ReadScopeTree backward successful.\n"), std::string::npos);
}

// The one-pass text copy of the walk's record readers: a text is copied only
// when its NUL lies inside the cursor's span and the text with its NUL fits
// the buffer; nothing is written past the buffer's length, the cursor moves
// past the NUL only on success. Texts of every length around the word size,
// with bytes whose high bit is set (0x80, 0xFF) and with 0x01 bytes.
TEST(TreeText, CopiedOnlyWhenItsNulLiesInTheSpanAndItFitsTheBuffer) {
    const uint8_t kFill[] = {'a', 0x80, 'b', 0xFF, 0x01, 'c', 0x81, 'd', 0x7F};
    constexpr size_t kGuard = 16;
    for (size_t textLen = 0; textLen <= 20; ++textLen) {
        std::vector<uint8_t> text(textLen);
        for (size_t i = 0; i < textLen; ++i) text[i] = kFill[i % sizeof kFill];
        // Span: the text, then (withNul) its NUL and `after` more bytes; a
        // span cut before the NUL holds the text's first `after` bytes.
        for (const bool withNul : {true, false}) {
            for (const size_t after : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}}) {
                std::vector<uint8_t> span;
                if (withNul) {
                    span = text;
                    span.push_back(0);
                    span.insert(span.end(), after, 'x');
                } else {
                    if (after > textLen) continue;
                    span.assign(text.begin(), text.begin() + static_cast<long>(textLen - after));
                }
                for (const size_t bufLen : {textLen, textLen + 1, textLen + 7, textLen + 8, size_t{64}}) {
                    if (bufLen == 0) continue;
                    std::vector<char> mem(bufLen + kGuard, '\x5A');
                    qwrBufferRec b{mem.data(), static_cast<unsigned>(bufLen)};
                    qwrCursor c(span.data(), span.size());
                    size_t n = 999;
                    const bool ok = qwrTreeCopyText(c, &b, &n);
                    const bool want = withNul && textLen + 1 <= bufLen;
                    SCOPED_TRACE("text " + std::to_string(textLen) + (withNul ? " nul" : " cut") + " after " +
                                 std::to_string(after) + " buffer " + std::to_string(bufLen));
                    ASSERT_EQ(ok, want);
                    if (ok) {
                        EXPECT_EQ(n, textLen);
                        EXPECT_EQ(c.pos(), textLen + 1);
                        if (textLen) {
                            EXPECT_EQ(std::memcmp(mem.data(), text.data(), textLen), 0);
                        }
                        EXPECT_EQ(mem[textLen], '\0');
                    } else {
                        EXPECT_EQ(c.pos(), 0u);
                        EXPECT_TRUE(c.ok());
                    }
                    for (size_t g = bufLen; g < mem.size(); ++g) ASSERT_EQ(mem[g], '\x5A') << "wrote past the buffer at " << g;
                }
            }
        }
    }
    // A buffer not set up, and a cursor that has failed, copy nothing.
    const char hello[] = "hello";
    char buf[16] = {};
    qwrBufferRec none{nullptr, 16}, empty{buf, 0};
    size_t n = 0;
    for (qwrBufferRec* b : {static_cast<qwrBufferRec*>(nullptr), &none, &empty}) {
        qwrCursor c(hello, sizeof hello);
        EXPECT_FALSE(qwrTreeCopyText(c, b, &n));
        EXPECT_EQ(c.pos(), 0u);
    }
    qwrBufferRec ok{buf, 16};
    qwrCursor failed(hello, sizeof hello);
    failed.fail();
    EXPECT_FALSE(qwrTreeCopyText(failed, &ok, &n));
}
