// The tree list of a finished file and of a file still being written
// (".tlist"), the layouts it installs, the cumulative scope-block counts and
// the tree nodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/vfd.h"
#include "sys/qwaxoff.h"
#include "tree_test_util.h"

using namespace treetest;
using namespace qwaxgen;

namespace {

// Builds the smallest tree these tests use: one scope holding one var, whose name comes from its
// idcode. A walk reports it as five records, so Small("a", 1) gives "0", "1 a", "2 v1#1", "3",
// "4".
Tree Small(const std::string& scope, uint64_t idcode) {
    TreeBuilder t;
    t.scope(scope).var(V("v" + std::to_string(idcode), kVarWire, idcode)).up();
    return t.build();
}

// Follows the next links from tree_head, so the result is in list order. The pointers are borrowed
// from d. An event tree shows up here only when it was read as an entry of the list itself, not
// when it is held in event_tree.
std::vector<qwrTree*> Nodes(qwrData20& d) {
    std::vector<qwrTree*> out;
    for (qwrTree* t = d.tree->tree_head; t; t = t->next) out.push_back(t);
    return out;
}

// The layouts of an array as (offset, length) pairs.
std::vector<std::pair<uint64_t, uint32_t>> Layouts(const qwrData20::BlkLayoutArr& a) {
    std::vector<std::pair<uint64_t, uint32_t>> out;
    // read_count bounds the loop, so only the entries filled by reading so far are compared.
    for (uint32_t i = 0; i < a.read_count; ++i) out.push_back({qwaxOffToU64(a.arr[i].blk_uoff, 1), a.arr[i].cmp_len});
    return out;
}

// Flattens the block lists of the entries in tree order, the order in which reading appends
// layouts. The member pointer picks the scope or the var blocks, so one helper serves both arrays.
std::vector<std::pair<uint64_t, uint32_t>> Expected(const std::vector<TreeListEntry>& entries,
                                                    std::vector<BlockLayout> TreeListEntry::*which) {
    std::vector<std::pair<uint64_t, uint32_t>> out;
    for (const TreeListEntry& e : entries)
        for (const BlockLayout& b : e.*which) out.push_back({b.offset, b.length});
    return out;
}

}  // namespace

// Var-count width and byte order change how the list is encoded but not what is read from it, so
// every row expects the same nodes, layouts and counts.
TEST(TreeList, FinishedFileInEachFormat) {
    struct Row {
        const char* what;
        uint32_t order;
        bool eight;
    };
    const Row rows[] = {{"4-byte var counts", kHostOrder, false},
                        {"8-byte var counts", kHostOrder, true},
                        {"8-byte var counts, half-swapped order", kHalfSwapOrder, true},
                        {"4-byte var counts, reversed order", kReversedOrder, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Header20 h(2, row.order);
        if (row.eight) h.fixed().set(hdr_fixed::tlist_value_is_8b, 1);
        TreeFile f(h);
        Tree t2 = Small("c", 3);
        t2.vars.push_back(V("extra", kVarWire, 4));
        // The item refers to its var by index into vars: 0 is the v3 that Small made, 1 is the var
        // just pushed. This gives the third tree a var count of 2 while its block counts stay 1,
        // so the two can't be mixed up unnoticed.
        t2.scopes[0].items.push_back({Item::Kind::Var, 1});
        const WrittenTrees w = f.add({Small("a", 1), Small("b", 2), t2});
        ASSERT_EQ(f.open(), 0);
        qwrData20& d = f.data();
        const std::vector<qwrTree*> nodes = Nodes(d);
        ASSERT_EQ(nodes.size(), 3u);
        EXPECT_EQ(nodes[2]->var_count, 2u);
        for (qwrTree* n : nodes) {
            EXPECT_EQ(n->is_read, 1);
            EXPECT_EQ(n->scope_blk_count, 1u);
            EXPECT_EQ(n->var_blk_count, 1u);
        }
        EXPECT_EQ(Layouts(d.scope_blk_layouts), Expected(w.entries, &TreeListEntry::scope));
        EXPECT_EQ(Layouts(d.var_blk_layouts), Expected(w.entries, &TreeListEntry::var));
        // The running count has one entry more than there are trees and starts at 0. Tree i owns
        // the scope blocks from entry i up to, but not including, entry i + 1; with one block per
        // tree, the second tree has just block 1.
        ASSERT_EQ(d.tree->scope_blk_acc_len, 4u);
        EXPECT_EQ(std::vector<uint32_t>(d.tree->scope_blk_acc, d.tree->scope_blk_acc + 4),
                  std::vector<uint32_t>({0, 1, 2, 3}));
        EXPECT_EQ(d.tree->tree_arr, nullptr);  // 20 trees or fewer
        EXPECT_NE(d.state & QWR_D20_STATE_TREES_GREW, 0u);
        EXPECT_EQ(d.var_manager.inited, 1);

        // Read again: nothing is appended.
        ASSERT_EQ(f.disk().ReadTList(), 0);
        EXPECT_EQ(Nodes(d).size(), 3u);
        EXPECT_EQ(d.scope_blk_layouts.read_count, 3u);
        EXPECT_EQ(d.var_blk_layouts.read_count, 3u);
    }
}

TEST(TreeList, MoreThanTwentyTreesGetAnArray) {
    // Tests both sides of the limit: 20 trees are reached through the linked list alone, and the
    // 21st brings in the array.
    for (const unsigned count : {20u, 21u}) {
        SCOPED_TRACE(count);
        std::vector<Tree> trees;
        for (unsigned i = 0; i < count; ++i) trees.push_back(Small("s" + std::to_string(i), i + 1));
        TreeFile f;
        f.add(trees);
        ASSERT_EQ(f.open(), 0);
        qwrTreeData& t = *f.data().tree;
        if (count == 20) {
            EXPECT_EQ(t.tree_arr, nullptr);
            continue;
        }
        ASSERT_NE(t.tree_arr, nullptr);
        const std::vector<qwrTree*> nodes = Nodes(f.data());
        ASSERT_EQ(nodes.size(), count);
        // The array holds the same node pointers as the list, in the same order, not copies of the
        // nodes.
        for (unsigned i = 0; i < count; ++i) EXPECT_EQ(t.tree_arr[i], nodes[i]);
        Recorder r;
        ASSERT_EQ(f.walk(r, false), 0);
        // Each tree from Small yields five records, so 21 trees give 105.
        EXPECT_EQ(r.recs.size(), count * 5u);
    }
}

TEST(TreeList, CheckBytes) {
    struct Row {
        const char* what;
        uint8_t check;
        bool event_enable;
        bool quiet;  // the file-overwritten warnings are off
        qwaxRC rc;
        bool message;
    };
    // The byte 0xFF is accepted only when the header enables the event tree. Turning the warnings
    // off silences the message but leaves the return code at 125.
    const Row rows[] = {
        {"0xFF without the event tree", 0xFF, false, false, 125, true},
        {"another byte", 0x12, false, false, 125, true},
        {"another byte, warnings off", 0x12, false, true, 125, false},
        {"0xFF is the event tree", 0xFF, true, false, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<Tree> trees = {Small("a", 1), Small("ev", 2)};
        // The byte goes on the second entry, so the first tree has already been read when the
        // check fails. That is why one node remains in the failing rows.
        trees[1].tlist.check = row.check;
        TreeFile f;
        f.add(trees);
        if (row.event_enable) {
            f.header().flush().set(hdr_flush::event_tree_enable, 1);
            f.header().close().set(hdr_close::event_tlist_uoff, 8);  // the event offsets are absolute then
        }
        // Opening with false leaves the tree list unread, so the warning state can be set and
        // stderr captured before the read under test.
        ASSERT_EQ(f.open(false), 0);
        if (row.quiet) f.data().state |= QWR_D20_STATE_NO_OVERWRITTEN_WARNING;
        qwrtest::CaptureStd cap;
        const qwaxRC rc = f.disk().ReadTList();
        cap.Stop();
        EXPECT_EQ(rc, row.rc);
        EXPECT_EQ(cap.err().find("cksum of tlist file should be f0 rather than") != std::string::npos, row.message)
            << cap.err();
        const std::vector<qwrTree*> nodes = Nodes(f.data());
        if (rc != 0) {
            EXPECT_EQ(nodes.size(), 1u);  // the bad node is not kept
            continue;
        }
        ASSERT_EQ(nodes.size(), 2u);
        EXPECT_EQ(nodes[1]->is_event_tree, 1);
        // The event tree is a node of the list, yet its blocks go to the event arrays. With two
        // nodes, the ordinary scope array therefore still holds a single layout.
        EXPECT_EQ(f.data().scope_blk_layouts.read_count, 1u);
        EXPECT_EQ(f.data().event_scope_blk_layouts.read_count, 1u);
        EXPECT_EQ(f.data().event_var_blk_layouts.read_count, 1u);
        // The walk stops at the event tree.
        Recorder r;
        ASSERT_EQ(f.walk(r, false), 0);
        EXPECT_EQ(r.strs(), std::vector<std::string>({"0", "1 a", "2 v1#1", "3", "4"}));
    }
}

// Plays writer and reader in turn: the companion is rewritten while the file stays open, and a
// second read must pick up just what was added.
TEST(TreeList, GrowingFileReadsItsCompanion) {
    Header20 h;
    h.set_live(1, false);
    h.flush().set(hdr_flush::event_tree_enable, 1);
    TreeFile f(h);
    TreeWriteOptions live;
    live.live = true;
    const WrittenTrees w = f.add({Small("a", 1), Small("b", 2)}, live);
    // The companion holds the first tree only for now, and no event tree.
    const Bytes firstOnly(w.tree_list.begin(),
                          w.tree_list.begin() + static_cast<std::ptrdiff_t>(EncodeTreeList({w.entries[0]},
                                                                                           TreeFormat::Of(f.header()))
                                                                                .size()));
    // The count must match the shortened companion, which has one entry although both trees are
    // already in the main file.
    f.header().flush().set(hdr_flush::tree_count, 1);
    ASSERT_EQ(f.open(false), 0);
    WriteLiveTreeList(f.path(), f.header(), firstOnly, EncodeEventTreeListPart(0));
    ASSERT_EQ(f.disk().ReadTList(), 0);
    qwrData20& d = f.data();
    EXPECT_EQ(Nodes(d).size(), 1u);
    EXPECT_EQ(d.tree->event_tree, nullptr);
    Recorder r1;
    ASSERT_EQ(f.walk(r1, false), 0);
    EXPECT_EQ(r1.strs(), std::vector<std::string>({"0", "1 a", "2 v1#1", "3", "4"}));

    // The writer adds the second tree and the event tree's part.
    const BlockLayout evScope{1234, 56, 0}, evVar{2345, 67, 0};
    WriteLiveTreeList(f.path(), f.header(), w.tree_list,
                      EncodeEventTreeListPart(0xFF, 7, {evScope}, {evVar}, TreeFormat::Of(f.header())));
    // The open reader works from its own header values, so the test changes them in place to
    // announce the second tree.
    d.flush_hdr.tree_count = 2;
    // Cleared so that the check after the next read shows that this read set the flag again, not
    // that it was left over from the first.
    d.state &= ~QWR_D20_STATE_TREES_GREW;
    // The header totals count the event tree's blocks too.
    d.flush_hdr.total_scope_blk_count += 1;
    d.flush_hdr.total_var_blk_count += 1;
    ASSERT_EQ(f.disk().ReadTList(), 0);
    EXPECT_EQ(Nodes(d).size(), 2u);
    EXPECT_NE(d.state & QWR_D20_STATE_TREES_GREW, 0u);
    ASSERT_NE(d.tree->event_tree, nullptr);
    EXPECT_EQ(d.tree->event_tree->var_count, 7u);
    EXPECT_EQ(d.tree->event_tree->scope_blk_count, 1u);
    EXPECT_EQ(d.tree->event_tree_grew, 1);
    EXPECT_EQ(Layouts(d.event_scope_blk_layouts), (std::vector<std::pair<uint64_t, uint32_t>>{{1234, 56}}));
    EXPECT_EQ(Layouts(d.event_var_blk_layouts), (std::vector<std::pair<uint64_t, uint32_t>>{{2345, 67}}));
    // The first tree's layout is not appended twice, and the event tree's block is not counted
    // here although the header total includes it.
    EXPECT_EQ(d.scope_blk_layouts.read_count, 2u);
    Recorder r2;
    ASSERT_EQ(f.walk(r2, false), 0);
    EXPECT_EQ(r2.strs(), std::vector<std::string>({"0", "1 a", "2 v1#1", "3", "4", "0", "1 b", "2 v2#2", "3", "4"}));

    // A companion holding only its prefix: no event tree yet.
    TreeFile g(h);
    g.add({Small("a", 1)}, live);
    ASSERT_EQ(g.open(false), 0);
    WriteLiveTreeList(g.path(), g.header(), {}, {});
    // With no entries in the companion, the count has to be 0 as well, or the read would expect a
    // tree that the list doesn't hold.
    g.data().flush_hdr.tree_count = 0;
    EXPECT_EQ(g.disk().ReadTList(), 0);
    EXPECT_EQ(g.data().tree->event_tree, nullptr);
}

// The same p is passed to every setter, so each check also shows that the setter overwrites both
// words and leaves nothing from the call before.
TEST(TreeList, LogicalPositionSetters) {
    TreeFile f;
    f.add({Small("a", 1)});
    ASSERT_EQ(f.open(), 0);
    qwaxLogUOff p{};
    f.disk().SetLogUOff_LtlFmt4b(&p, 0x10);
    EXPECT_EQ(p.word[0], 0x10u);
    EXPECT_EQ(p.word[1], 0u);
    f.disk().SetLogUOff_BigFmt4b(&p, 0x10);
    EXPECT_EQ(p.word[0], 0u);
    EXPECT_EQ(p.word[1], 0x10u);
    // A negative value is sign-extended over both words: -2 gives 0xFFFFFFFE in the low word and
    // all ones in the high word.
    f.disk().SetLogUOff_Fmt8b(&p, -2);
    EXPECT_EQ(p.word[0], 0xFFFFFFFEu);
    EXPECT_EQ(p.word[1], 0xFFFFFFFFu);
    // The largest positive 32-bit value has a clear sign bit, so the high word must return to 0
    // from the all ones left by -2.
    f.disk().SetLogUOff_Fmt8b(&p, 0x7FFFFFFF);
    EXPECT_EQ(p.word[1], 0u);
}
