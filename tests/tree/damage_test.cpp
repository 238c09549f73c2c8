// Damaged trees: bad tags, counts and positions past the data, unbalanced
// scope records and loops. None may crash or hang the reader; a walk that
// stops on damage returns its failure (ReadTree still ends with kind 5).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tree_test_util.h"

using namespace treetest;
using namespace qwaxgen;

namespace {

// top { a, sub { b }, c }
TreeBuilder Base() {
    // Idcodes run 1, 2, 3 in stream order across both scopes, and c follows sub inside top, so a
    // walk has to return to top's list after it leaves sub. Many rows damage this tree, and the
    // header and shared-list cases depend on these numbers and this order.
    TreeBuilder t;
    t.scope("top").var(V("a", kVarWire, 1)).scope("sub").var(V("b", kVarWire, 2)).up().var(V("c", kVarWire, 3)).up();
    return t;
}

// One damage case. Damage goes in either while the trees are built, through trees, or into the
// finished file, through after; an empty after means that the file stays as written.
struct Row {
    const char* what;
    std::function<std::vector<Tree>()> trees;
    std::function<void(TreeFile&)> after;  // changes to the file after its trees are written
    qwaxRC tlist_rc;                       // the tree-list read
    // Ignored when tlist_rc is nonzero, because the loop goes to the next row before walking.
    bool walk_ok;                          // the walk, when the list reads
};

}  // namespace

TEST(DamagedTree, NeverCrashesOrHangsAndReportsFailure) {
    std::vector<Row> rows;
    auto base = [] { return std::vector<Tree>{Base().build()}; };
    rows.push_back({"scope tag 70", [] {
                        TreeBuilder t = Base();
                        // The bad tag follows a complete, balanced tree, so the walk meets it with
                        // no scope open; the next row puts one inside top instead.
                        t.raw_scope(B({70}));
                        return std::vector<Tree>{t.build()};
                    },
                    {}, 0, false});
    rows.push_back({"scope tag 100 inside a scope", [] {
                        TreeBuilder t;
                        t.scope("top").raw_scope(B({100})).up();
                        return std::vector<Tree>{t.build()};
                    },
                    {}, 0, false});
    rows.push_back({"var tag 191", [] {
                        TreeBuilder t;
                        t.scope("top").var(V("a", kVarWire, 1)).raw(B({191})).up();
                        return std::vector<Tree>{t.build()};
                    },
                    {}, 0, false});
    rows.push_back({"var tag 216", [] {
                        TreeBuilder t;
                        // Here the bad tag is the first thing in the list, while the row before
                        // places it after a good var.
                        t.scope("top").raw(B({216})).var(V("a", kVarWire, 1)).up();
                        return std::vector<Tree>{t.build()};
                    },
                    {}, 0, false});
    rows.push_back({"a var list without its end", [] {
                        std::vector<Tree> t{Base().build()};
                        t[0].var_keep = 6;  // inside the first list
                        return t;
                    },
                    {}, 0, false});
    rows.push_back({"a scope stream without its end tree", [] {
                        std::vector<Tree> t{Base().build()};
                        t[0].scope_keep = 20;
                        return t;
                    },
                    {}, 0, false});
    rows.push_back({"an upscope without a scope", [] {
                        TreeBuilder t = Base();
                        // Base has already closed top, so this record has no scope left to close.
                        t.raw_scope(B({252, 0}));
                        return std::vector<Tree>{t.build()};
                    },
                    {}, 0, false});
    rows.push_back({"a scope never closed", [] {
                        TreeBuilder t = Base();
                        t.raw_scope(B({0, 'x', 0, 0, 0, 0}));
                        return std::vector<Tree>{t.build()};
                    },
                    {}, 0, false});
    rows.push_back({"a var position past the var blocks", [] {
                        std::vector<Tree> t{Base().build()};
                        // The value 40 << 16 has only zeros in its low 16 bits, so it tests the
                        // part of a position that picks a block. The next row uses 0xFFF0, which
                        // leaves the bits above the low 16 at zero and tests the offset within a
                        // block.
                        t[0].scopes[0].pos_value = uint64_t{40} << 16;
                        return t;
                    },
                    {}, 0, false});
    rows.push_back({"a var position past its block's data", [] {
                        std::vector<Tree> t{Base().build()};
                        t[0].scopes[0].pos_value = 0xFFF0;
                        return t;
                    },
                    {}, 0, false});
    // The limit of 2 admits a and b but not c, whose idcode is 3, so the damage shows only in the
    // walk and the list still reads.
    rows.push_back({"an idcode above the largest var idcode", base,
                    [](TreeFile& f) { f.header().flush().set(hdr_flush::max_var_idcode, 2); }, 0, false});
    rows.push_back({"a tree count the list cannot hold", base,
                    [](TreeFile& f) { f.header().flush().set(hdr_flush::tree_count, 100); }, -1, false});
    // The smallest overrun: two trees are written and the header claims three. The row above
    // claims 100 for a single tree.
    rows.push_back({"one tree more than the list has", [] { return std::vector<Tree>{Base().build(), Base().build()}; },
                    [](TreeFile& f) { f.header().flush().set(hdr_flush::tree_count, 3); }, -1, false});
    rows.push_back({"a block count past the end of the list", [] {
                        std::vector<Tree> t{Base().build()};
                        t[0].tlist.var_blocks = 1000;
                        return t;
                    },
                    {}, -1, false});
    // The list is intact and reads with 0; the header total of 1 is too small for two trees that
    // each have scope data, so the failure comes from the walk.
    rows.push_back({"a block count past the header total", [] { return std::vector<Tree>{Base().build(), Base().build()}; },
                    [](TreeFile& f) { f.header().flush().set(hdr_flush::total_scope_blk_count, 1); }, 0, false});
    rows.push_back({"a block beyond the end of the file", base,
                    [](TreeFile& f) {
                        // The edit is made on a local copy of the entries, so the list must be
                        // encoded again in the file's own format and placed at its old offset for
                        // the reader to see it.
                        WrittenTrees w = f.written();
                        w.entries[0].scope[0].offset = 1u << 30;
                        f.gen().place(w.tree_list_off, EncodeTreeList(w.entries, TreeFormat::Of(f.header())));
                    },
                    0, false});
    // A second tree naming the first tree's blocks reads them again and ends.
    rows.push_back({"a tree naming the blocks of the one before", [] { return std::vector<Tree>{Base().build(), Base().build()}; },
                    [](TreeFile& f) {
                        WrittenTrees w = f.written();
                        w.entries[1].scope = w.entries[0].scope;
                        f.gen().place(w.tree_list_off, EncodeTreeList(w.entries, TreeFormat::Of(f.header())));
                    },
                    0, true});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TreeFile f;
        f.add(row.trees());
        // Must run between add and open: the header and list have to exist before they can be
        // changed, and open has to read the changed bytes.
        if (row.after) row.after(f);
        qwrtest::CaptureStd cap;
        const qwaxRC tl = f.open();
        cap.Stop();
        EXPECT_EQ(tl, row.tlist_rc) << cap.err();
        // Without a readable list there is nothing to walk, so rows expecting -1 end here.
        if (tl != 0) continue;
        Recorder r;
        qwrtest::CaptureStd walkCap;
        const qwaxRC rc = f.walk(r);
        walkCap.Stop();
        EXPECT_EQ(rc == 0, row.walk_ok) << rc << " " << Join(r.strs()) << walkCap.err();
        // Guards the back() call below, which is undefined on an empty vector. Being an ASSERT, it
        // also ends the whole test, so later rows are not run.
        ASSERT_FALSE(r.recs.empty());
        EXPECT_EQ(r.recs.back().kind, QWAX_TCB_END_ALL_TREE);
        // Every scope the client saw before the failure was opened by the
        // stream; a finished walk closed all of them.
        int depth = 0;
        // Depth is counted across all trees of the walk. The check comes before the decrement, so
        // an upscope reported at depth 0 is caught at that record and not hidden by a later scope.
        for (const Rec& e : r.recs) {
            if (e.kind == QWAX_TCB_SCOPE) ++depth;
            if (e.kind == QWAX_TCB_UPSCOPE) {
                EXPECT_GT(depth, 0);
                --depth;
            }
        }
        // A failed walk may stop with scopes still open on the client's side, as in the row whose
        // scope is never closed, so balance is required only on success.
        if (rc == 0) {
            EXPECT_EQ(depth, 0);
        }
        // A failed walk leaves the reader ready for the next one.
        EXPECT_EQ(f.disk().GetScopeLevel(), 0u);
        EXPECT_EQ(f.data().tree->open_scopes, 0u);
    }
}

TEST(DamagedTree, SharedListsAndRepeatedBlocksAreReportedAgain) {
    // sub reads top's list: a, b is not reported, the walk ends.
    TreeBuilder t = Base();
    std::vector<Tree> trees{t.build()};
    // This encoding only serves to learn where top's first list lands. The position stays right
    // only while f.add lays out the var data the same way.
    const EncodedTrees enc = EncodeTrees(trees, TreeFormat());
    trees[0].scopes[1].pos_value = enc.trees[0].var_at[0].pos;
    TreeFile f;
    f.add(trees);
    ASSERT_EQ(f.open(), 0);
    Recorder r;
    ASSERT_EQ(f.walk(r, false), 0);
    // The second "2 a#1" is top's list read again for sub. After sub closes, c still follows, so
    // reading the shared list does not lose the place in top.
    EXPECT_EQ(r.strs(), std::vector<std::string>({"0", "1 top", "2 a#1", "1 sub", "2 a#1", "3", "2 c#3", "3", "4"}));
}

TEST(DamagedTree, ParentClassCycleEndsTheObjectSize) {
    TreeFile f;
    f.add({Base().build()});
    ASSERT_EQ(f.open(), 0);
    // Data types 600 -> 601 -> 602 -> 600 (a cycle), 700 -> 701 (sizes 4 and 8).
    f.data().tree->dt_lookup = [](qwrDisk*, int dt, qwrDTEntryView* out) {
        // The second value names the parent, with 0 ending the chain, and the third is the size
        // that gets added up. The first value decides whether an entry counts: 16 is summed for
        // objects, 13 gives a data type size, and 17 gives neither.
        switch (dt) {
            case 600: *out = {16, 601, 10, 0}; return true;
            case 601: *out = {16, 602, 20, 0}; return true;
            case 602: *out = {16, 600, 30, 0}; return true;
            case 700: *out = {16, 701, 4, 0}; return true;
            case 701: *out = {16, 0, 8, 0}; return true;
            case 702: *out = {17, 0, 8, 0}; return true;
            case 703: *out = {13, 0, 6, 0}; return true;
            default: return false;
        }
    };
    qwrtest::CaptureStd cap;
    // The cycle discards the partial sum 10 + 20 + 30 = 60 and falls back to 1, with a message on
    // stderr.
    EXPECT_EQ(f.disk().GetObjectSizeInVarIdcode(600), 1u);
    cap.Stop();
    EXPECT_NE(cap.err().find("form a cycle"), std::string::npos);
    // The sound chain adds its own size and its parent's: 4 + 8 = 12.
    EXPECT_EQ(f.disk().GetObjectSizeInVarIdcode(700), 12u);
    EXPECT_EQ(f.disk().GetObjectSizeInVarIdcode(702), 1u);
    // For 100 the lookup returns false, and the size falls back to 1, as it does for 45 and 999
    // below.
    EXPECT_EQ(f.disk().GetObjectSizeInVarIdcode(100), 1u);
    EXPECT_EQ(f.disk().GetDataTypeSizeInVarIdcode(703), 6u);
    EXPECT_EQ(f.disk().GetDataTypeSizeInVarIdcode(702), 1u);
    EXPECT_EQ(f.disk().GetDataTypeSizeInVarIdcode(45), 1u);
    EXPECT_EQ(f.disk().GetDataTypeSizeInVarIdcode(999), 1u);
}
