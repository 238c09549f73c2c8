// Container operations through the table on both editions: time lookups at
// node boundaries, linking the chain with empty headers, the boundary rule of
// computed vars, chunks of reader-made vars, memory exhaustion and the heap
// keys. The AVL tree itself: balance under many inserts and deletes, record
// orders, searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "sys/memory.h"
#include "vcmem/avl_container.h"
#include "vcmem/container_fixture.h"
#include "vcmem/flex_array.h"
#include "vcmem/vc_heaps.h"

namespace {

using namespace vcctest;

// A var with a container of one edition.
struct VarWithCtnr {
    VCCTNRType kind;
    const qwrIVCContainer* t = Table(kind);
    qwrVCRegions regions;
    TestVar v;
    qwrVCCtnr* c = nullptr;

    explicit VarWithCtnr(VCCTNRType k) : kind(k) {
        c = t->CreateVCCtnr(&regions, 1, kind == VCCTNR_AVL ? uint32_t{QWR_AVL_CMP_TIME} : 0u);
        qwrVarVCContainer(v.var()) = c;
    }
    // Inserts nodes newest first (as the navigation walk gives them), each
    // with a block of the given times (none: no block), and links them.
    void Build(const std::vector<std::vector<uint64_t>>& nodes, bool blocks = true) {
        for (size_t i = nodes.size(); i-- > 0;) {
            const auto& times = nodes[i];
            qwrVCCTNRNodeUnion r = Rec(times.front(), times.back(), static_cast<uint32_t>(times.size()),
                                       static_cast<uint32_t>(i + 1));
            qwrVCMemHdr* b = blocks ? ScalarBlock(regions, times) : nullptr;
            if (b) b->blk_idx = static_cast<uint32_t>(i + 1);
            ASSERT_EQ(t->InsertNode(c, &r, b, 0, 0), 0);
        }
        t->CompactCtnr(c);
        ASSERT_EQ(t->LinkVCChunk(v.var(), 0), 0);
    }
    uint32_t BlkOf(qwrVCCNode* n) { return n ? t->GetNodeBlkIdx(n) : 0; }
    // The time range of each chain block's node and the block's real count.
    std::string ChainText() {
        std::string s;
        for (qwrVCMemHdr* b : Chain(t, v.var())) {
            qwrVCCNode* n = t->GetVCMemHdrNode(b);
            s += std::to_string(t->GetNodeStartXTagL(n)) + "-" + std::to_string(t->GetNodeCloseXTagL(n)) + "/" +
                 std::to_string(qwrVCMemHdr::GetRealCount(b)) + " ";
        }
        return s;
    }
};

class ContainerOps : public ::testing::TestWithParam<Edition>, public VarWithCtnr {
protected:
    ContainerOps() : VarWithCtnr(GetParam().kind) {}
};

TEST_P(ContainerOps, TimeLookupsAtNodeBoundaries) {
    Build({{10, 15, 20}, {20, 25, 30}, {40, 45, 50}, {60}});
    struct Row {
        uint64_t t;
        uint32_t flexible, avl;  // node (block index) found
    };
    // A shared boundary gives the earlier node in the flexible edition; the
    // tree gives the first node on its descent that holds the time.
    const std::vector<Row> rows = {{5, 1, 1},  {10, 1, 1}, {17, 1, 1}, {20, 1, 2}, {25, 2, 2}, {30, 2, 2},
                                   {35, 2, 2}, {40, 3, 3}, {55, 3, 3}, {60, 4, 4}, {99, 4, 4}};
    for (const Row& row : rows) {
        qwaxXTag at = X(row.t);
        EXPECT_EQ(BlkOf(t->GetNodeByTime(c, &at)), kind == VCCTNR_AVL ? row.avl : row.flexible) << row.t;
        EXPECT_EQ(BlkOf(t->GetNodeByTimeRaw(c, &at)), kind == VCCTNR_AVL ? row.avl : row.flexible) << row.t;
    }
    EXPECT_EQ(t->GetNodeByTime(c, nullptr), nullptr);
    qwaxXTag at = X(45);
    EXPECT_EQ(BlkOf(t->GetNodeBysStartTime(c, &at)), 0u);
    at = X(40);
    EXPECT_EQ(BlkOf(t->GetNodeBysStartTime(c, &at)), 3u);
}

TEST_P(ContainerOps, LinkingGivesEveryNodeABlockInNodeOrder) {
    Build({{10, 12}, {20, 22}, {30, 32}, {40, 42}, {50, 52}}, false);
    std::vector<qwrVCMemHdr*> chain = Chain(t, v.var());
    ASSERT_EQ(chain.size(), 5u);
    for (size_t i = 0; i < chain.size(); ++i) {
        SCOPED_TRACE(i);
        qwrVCCNode* n = t->GetVCMemHdrNode(chain[i]);
        EXPECT_EQ(t->GetNodeBlkIdx(n), i + 1);
        EXPECT_EQ(t->GetNodeVCMemHdr(n), chain[i]);
        EXPECT_EQ(chain[i]->vc_elem_count, 0u);
        EXPECT_EQ(chain[i]->vm_idx, 0);
        EXPECT_FALSE(t->IsNodeLoaded(n));
        EXPECT_EQ(t->GetPrevVCMemHdrRaw(chain[i]), i ? chain[i - 1] : nullptr);
    }
    EXPECT_EQ(t->GetVarHeadVCMemHdr(v.var()), chain.front());
    EXPECT_EQ(t->GetVarTailVCMemHdrRaw(v.var()), chain.back());
    EXPECT_EQ(t->GetNextVCMemHdrRaw(chain.back()), nullptr);
    // Linking again reuses the headers.
    ASSERT_EQ(t->LinkVCChunk(v.var(), 0), 0);
    EXPECT_EQ(Chain(t, v.var()), chain);
    // A var without a container has nothing to link; a null var is refused.
    TestVar bare;
    EXPECT_EQ(t->LinkVCChunk(bare.var(), 0), 0);
    EXPECT_EQ(t->LinkVCChunk(nullptr, 0), -1);
}

// The boundary rule of vars with the computed-value check: a value change
// that repeats at the start of the next node is dropped from the earlier one.
TEST_P(ContainerOps, TheRepeatedBoundaryValueIsDroppedWhenLinking) {
    v.rec.inf = QWR_VARF_COMPUTED_CHECK;
    v.rec.real_min = 1;
    Build({{10, 15, 20}, {20, 25, 30}, {40, 45}});
    // The first node keeps two value changes and closes at its second.
    EXPECT_EQ(ChainText(), "10-15/2 20-30/3 40-45/2 ");
    qwrVCCNode* first = t->GetNodeByBlk(c, 1);
    EXPECT_TRUE(t->GetNodeLastVCRemoved(first));
    EXPECT_EQ(t->GetNodeVCCountNoRemoved(first), 2u);
    EXPECT_EQ(v.rec.real_min, QWR_REAL_RANGE_EMPTY_MIN);
    // Linking again changes nothing more.
    EXPECT_EQ(t->LinkVCChunk(v.var(), 0), 0);
    EXPECT_EQ(ChainText(), "10-15/2 20-30/3 40-45/2 ");
}

TEST_P(ContainerOps, ANodeHoldingOnlyTheBoundaryValueLeaves) {
    v.rec.inf = QWR_VARF_COMPUTED_CHECK;
    // 20 repeats at the start of the next node twice over.
    for (auto [i, times] : {std::pair{2u, std::vector<uint64_t>{30, 35}}, {1u, {20, 30}}, {0u, {20}}}) {
        qwrVCCTNRNodeUnion r = Rec(times.front(), times.back(), static_cast<uint32_t>(times.size()), i + 1);
        ASSERT_EQ(t->InsertNode(c, &r, ScalarBlock(regions, times), 0, 0), 0);
    }
    t->CompactCtnr(c);
    EXPECT_EQ(t->LinkVCChunk(v.var(), 0), 1);  // a node was dropped
    EXPECT_EQ(t->GetCtnrNodeCount(c), 2u);
    EXPECT_EQ(ChainText(), "20-20/1 30-35/2 ");
    EXPECT_EQ(t->GetVarHeadVCMemHdr(v.var())->prev_vc_mem, nullptr);
}

TEST_P(ContainerOps, RemovingTheValueBeforeANode) {
    Build({{10, 15, 20}, {20, 25}, {25, 30}});
    qwrVCCNode* second = t->GetNodeByBlk(c, 2);
    EXPECT_EQ(t->RemoveLastVCOfNode(v.var(), second, 0), 0);
    EXPECT_EQ(ChainText(), "10-15/2 20-25/2 25-30/2 ");
    // The first node of the chain has nothing before it.
    EXPECT_EQ(t->RemoveLastVCOfNode(v.var(), t->GetNodeByBlk(c, 1), 0), 0);
    // A node whose previous node would be left empty: that node leaves.
    qwrVCCNode* third = t->GetNodeByBlk(c, 3);
    t->SetNodeVCCount(t->GetNodeByBlk(c, 2), 1);
    EXPECT_EQ(t->RemoveLastVCOfNode(v.var(), third, 0), -21);
    EXPECT_EQ(t->GetCtnrNodeCount(c), 2u);
    EXPECT_EQ(ChainText(), "10-15/2 25-30/2 ");
    // Not at a shared boundary: nothing to do.
    qwrVCCNode* last = t->GetNodeByBlk(c, 3);
    EXPECT_EQ(t->RemoveLastVCOfNode(v.var(), last, 0), -1);
}

// Chunks of reader-made vars arrive in any order and are kept in start order.
TEST_P(ContainerOps, ChunksOfReaderMadeVarsKeepStartOrder) {
    qwrVCCtnr* lc = t->CreateListVCCtnr(&regions, 1, 1);
    ASSERT_NE(lc, nullptr);
    qwrVarVCContainer(v.var()) = lc;
    auto chunk = [&](uint64_t s, uint32_t seq, bool tervix) {
        qwrVCCTNRNodeUnion r = Rec(s, s + 5, 2, seq);
        if (tervix) r.flag |= QWR_NAV_TERVIX;
        qwrVCMemHdr* b = ScalarBlock(regions, {s, s + 5});
        b->blk_idx = seq;
        if (kind == VCCTNR_FLEXIBLE) {  // the flexible record is a list node holding its block
            qwrFlexSetKind(&r, QWR_SLOT_LIST);
            qwrVCCSetRecPtr(&r, b);
        }
        return t->InsertVCChunk(lc, &r, b, 1);
    };
    EXPECT_EQ(chunk(30, 3, true), 0);
    EXPECT_EQ(chunk(10, 1, false), 0);
    EXPECT_EQ(chunk(20, 2, false), 0);
    EXPECT_EQ(chunk(20, 2, false), 2);  // an equal node exists
    EXPECT_EQ(chunk(30, 3, false), 4);  // ... and carries the tervix tag
    EXPECT_EQ(t->GetCtnrNodeCount(lc), 3u);
    EXPECT_EQ(t->LinkVCChunk(v.var(), 1), 0);
    EXPECT_EQ(ChainText(), "10-15/2 20-25/2 30-35/2 ");
    for (qwrVCMemHdr* b : Chain(t, v.var())) EXPECT_TRUE(t->IsNodeLoaded(t->GetVCMemHdrNode(b)));
    // A chunk is deleted by its record and the rest relinked.
    qwaxXTag at = X(20);
    qwrVCCNode* n = t->GetNodeBysStartTime(lc, &at);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(t->DeleteNode(lc, t->GetNodeRecord(n)), 0);
    EXPECT_EQ(t->LinkVCChunk(v.var(), 1), 0);
    EXPECT_EQ(ChainText(), "10-15/2 30-35/2 ");
    t->DestroyVCCtnr(lc);
    qwrVarVCContainer(v.var()) = nullptr;
}

// Nodes that meet (one ends where the next starts) are found by their start
// time, in a container of file nodes and in a list of reader-made chunks;
// a chunk with the start of an existing one is refused (2, 4 for a tervix
// one) and not kept beside it.
TEST_P(ContainerOps, NodesThatMeetAreFoundByTheirStart) {
    Build({{10, 20}, {20, 30}, {30, 40}});
    qwrVCCtnr* lc = t->CreateListVCCtnr(&regions, 1, 1);
    ASSERT_NE(lc, nullptr);
    auto chunk = [&](uint64_t s, uint64_t e, uint32_t seq, bool tervix) {
        qwrVCCTNRNodeUnion r = Rec(s, e, 2, seq);
        if (tervix) r.flag |= QWR_NAV_TERVIX;
        qwrVCMemHdr* b = ScalarBlock(regions, {s, e});
        b->blk_idx = seq;
        if (kind == VCCTNR_FLEXIBLE) {
            qwrFlexSetKind(&r, QWR_SLOT_LIST);
            qwrVCCSetRecPtr(&r, b);
        }
        return t->InsertVCChunk(lc, &r, b, 1);
    };
    ASSERT_EQ(chunk(10, 20, 1, false), 0);
    ASSERT_EQ(chunk(20, 30, 2, false), 0);
    ASSERT_EQ(chunk(30, 40, 3, true), 0);
    struct Row {
        uint64_t start;
        int insert;  // answer of a chunk inserted at the start
    } rows[] = {{10, 2}, {20, 2}, {30, 4}};
    for (qwrVCCtnr* ctnr : {c, lc}) {
        for (const Row& row : rows) {
            const qwaxXTag at = X(row.start);
            qwrVCCNode* n = t->GetNodeBysStartTime(ctnr, &at);
            ASSERT_NE(n, nullptr) << row.start;
            EXPECT_EQ(t->GetNodeStartXTagL(n), row.start);
        }
        const qwaxXTag inside = X(25);
        EXPECT_EQ(t->GetNodeBysStartTime(ctnr, &inside), nullptr);
    }
    for (const Row& row : rows) EXPECT_EQ(chunk(row.start, row.start + 5, 9, false), row.insert) << row.start;
    EXPECT_EQ(t->GetCtnrNodeCount(lc), 3u);
    t->DestroyVCCtnr(lc);
}

TEST_P(ContainerOps, ExhaustedMemoryIsReportedNotFatal) {
    const VCCTNRType k = kind;
    auto r = qwrtest::RunInChild([k] {
        const qwrIVCContainer* tt = Table(k);
        sysSetExitOnMallocFail(0);
        qwrVCRegions regs;
        TestVar tv;
        qwrVCCtnr* cc = tt->CreateVCCtnr(&regs, 0, 0);
        qwrVarVCContainer(tv.var()) = cc;
        qwrVCCTNRNodeUnion a = Rec(10, 20, 2, 1), b = Rec(30, 40, 2, 2);
        tt->InsertNode(cc, &a, nullptr, 0, 0);
        tt->CompactCtnr(cc);
        sysSetAllocFailAfter(0);
        const int insert = tt->InsertNode(cc, &b, nullptr, 0, 0);
        const int link = tt->LinkVCChunk(tv.var(), 0);
        qwrVCRegions fresh;
        const bool create = tt->CreateVCCtnr(&fresh, 0, 0) == nullptr;
        sysSetAllocFailAfter(-1);
        std::printf("[%d %d %d]", insert, link, create);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("[3 3 1]"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Out of memory, failed to allocate a dummy vc header.\n"), std::string::npos) << r.err;
}

TEST_P(ContainerOps, TheHeapReadsNodeKeysThroughTheEdition) {
    Build({{10}, {20}, {30}, {40}, {50}});
    VCCMinHeap h(2, kind, qwrVCCNodeKeyFn(kind));
    for (uint32_t b : {4u, 1u, 5u, 3u, 2u}) ASSERT_EQ(h.InsertOneElem({t->GetNodeByBlk(c, b), v.var(), 0, 0}), 0);
    std::vector<uint32_t> order;
    VCCMinHeapElem e;
    while (h.RemoveMinElem(e) == 0) order.push_back(BlkOf(static_cast<qwrVCCNode*>(e.node)));
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

TEST_P(ContainerOps, DestroyingAndClosingFreeEverything) {
    Build({{10, 15}, {20, 25}});
    // An unloader frees the blocks, then the container goes.
    for (qwrVCMemHdr* b = t->GetVarHeadVCMemHdr(v.var()); b;) {
        qwrVCMemHdr* next = t->GetNextVCMemHdrRaw(b);
        t->SetNodeVCMemHdr(t->GetVCMemHdrNode(b), nullptr);
        qwrVCMemFreeRun(&regions, b);
        b = next;
    }
    t->SetVarHeadVCMemHdr(v.var(), nullptr);
    t->SetVarTailVCMemHdr(v.var(), nullptr);
    t->DestroyVCCtnr(c);
    qwrVarVCContainer(v.var()) = nullptr;
    EXPECT_FALSE(t->VarHasVCCtnr(v.var()));
    // Another container is left for the regions to free when they close.
    qwrVCCtnr* other = t->CreateVCCtnr(&regions, 0, 0);
    qwrVCCTNRNodeUnion r = Rec(1, 2, 1, 1);
    t->InsertNode(other, &r, ScalarBlock(regions, {1, 2}), 0, 0);
}

INSTANTIATE_TEST_SUITE_P(BothEditions, ContainerOps, ::testing::ValuesIn(kEditions), EditionName);

// ---- the flexible edition's own rules ------------------------------------------------------

TEST(FlexibleContainer, PlaceholdersAreSteppedOverByTheLookups) {
    VarWithCtnr x(VCCTNR_FLEXIBLE);
    auto& t = x.t;
    auto& c = x.c;
    auto BlkOf = [&](qwrVCCNode* n) { return x.BlkOf(n); };
    x.Build({{10, 20}, {20}, {20, 30}});
    qwrVCCNode* ph = t->GetNodeByBlk(c, 2);
    t->SetNodeDupFirstFlag(ph, 1);
    qwaxXTag at = X(20);
    // 20 lands on the first node (shared boundary); 25 on the third.
    EXPECT_EQ(BlkOf(t->GetNodeByTime(c, &at)), 1u);
    // Make the placeholder the slot the lookup lands on.
    t->SetNodeCloseXTagL(t->GetNodeByBlk(c, 1), 19);
    EXPECT_EQ(BlkOf(t->GetNodeByTimeRaw(c, &at)), 2u);
    EXPECT_EQ(BlkOf(t->GetNodeByTime(c, &at)), 1u);
    EXPECT_EQ(BlkOf(t->GetNextNode(t->GetNodeByBlk(c, 1))), 3u);
    EXPECT_EQ(BlkOf(t->GetCtnrLastNode(c)), 3u);
    t->SetNodeDupFirstFlag(t->GetNodeByBlk(c, 3), 1);
    t->SetNodeVCCount(t->GetNodeByBlk(c, 3), 1);
    EXPECT_EQ(BlkOf(t->GetCtnrLastNode(c)), 1u);
    EXPECT_EQ(BlkOf(reinterpret_cast<qwrVCCNode*>(t->GetCtnrLastRecord(c))), 1u);
}

TEST(FlexibleContainer, AttachingAndDetachingBlocks) {
    const qwrIVCContainer* t = Table(VCCTNR_FLEXIBLE);
    qwrVCRegions regions;
    qwrVCCTNRNodeUnion slot = Rec(10, 20, 2, 7, 9);
    slot.flag |= 0x3FFu << 1;  // a session index whose top bits overlap the typed flags
    auto* n = reinterpret_cast<qwrVCCNode*>(&slot);
    qwrVCMemHdr* empty = ScalarBlock(regions, {});
    t->SetNodeVCMemHdr(n, empty);
    EXPECT_EQ(t->GetNodeKind(n), QWR_SLOT_EMPTY);
    EXPECT_EQ(empty->blk_idx, 7u);
    EXPECT_EQ(empty->blk_off, 9u);
    EXPECT_FALSE(t->GetNodeLastVCRemoved(n));  // the session bits do not read as flags
    t->SetNodeVCMemHdr(n, nullptr);
    EXPECT_EQ(t->GetNodeKind(n), QWR_SLOT_PLAIN);
    EXPECT_EQ(t->GetBlkIdx(&slot), 7u);
    EXPECT_EQ(t->GetSessionIdx(&slot), 0u);
    qwrVCMemHdr* full = ScalarBlock(regions, {10, 20});
    t->SetNodeVCMemHdr(n, full);
    EXPECT_EQ(t->GetNodeKind(n), QWR_SLOT_LOADED);
    t->SetNodeKind(n, QWR_SLOT_EVENT);
    EXPECT_EQ(t->GetNodeKind(n), QWR_SLOT_EVENT);
    t->SetNodeEventFlag8(n, 1);
    EXPECT_TRUE(t->GetNodeEventFlag8(n));
    t->SetNodeKind(n, QWR_SLOT_NESTED);  // structural kinds are the arrays' own
    EXPECT_EQ(t->GetNodeKind(n), QWR_SLOT_EVENT);
    EXPECT_EQ(t->GetBlkIdx(&slot), 0u);  // event records have no block position
    // The shared record of a null node is handed out clean.
    qwrVCCTNRNodeUnion* z = t->GetNodeRecord(nullptr);
    z->vc_count = 5;
    EXPECT_EQ(t->GetNodeRecord(nullptr)->vc_count, 0u);
    EXPECT_EQ(t->DeleteNode(reinterpret_cast<qwrVCCtnr*>(&slot), z), -1);
}

TEST(FlexibleContainer, HidingTheLastValueOfABlock) {
    const qwrIVCContainer* t = Table(VCCTNR_FLEXIBLE);
    qwrVCRegions regions;
    TestVar v;
    qwrVCCTNRNodeUnion slot = Rec(10, 30, 3, 1);
    qwrVCMemHdr* b = ScalarBlock(regions, {10, 20, 30});
    b->owner_node = &slot;
    EXPECT_EQ(t->RemoveLastVCAndUpdateNodeTimeRange(nullptr, v.var(), b), 0);
    EXPECT_EQ(U64(slot.close_xtag), 20u);
    EXPECT_EQ(qwrVCMemHdr::GetRealCount(b), 2u);
    slot.close_xtag = X(99);
    EXPECT_EQ(t->RemoveLastVCAndUpdateNodeTimeRange(nullptr, v.var(), b), 0);  // already hidden
    EXPECT_EQ(U64(slot.close_xtag), 99u);
    // A 64-bit close time takes both words.
    const uint64_t big = (uint64_t{3} << 32) | 5;
    qwrVCCTNRNodeUnion s2 = Rec(big, big + 20, 3, 2);
    qwrVCMemHdr* b2 = ScalarBlock(regions, {big, big + 10, big + 20});
    b2->owner_node = &s2;
    EXPECT_EQ(t->RemoveLastVCAndUpdateNodeTimeRange(nullptr, v.var(), b2), 0);
    EXPECT_EQ(U64(s2.close_xtag), big + 10);
    // Blocks it cannot shorten.
    b2->block_flags = 0;
    b2->pattern_style = QWR_PAT_TOGGLE;
    EXPECT_EQ(t->RemoveLastVCAndUpdateNodeTimeRange(nullptr, v.var(), b2), -1);
    EXPECT_EQ(t->RemoveLastVCAndUpdateNodeTimeRange(nullptr, v.var(), nullptr), -1);
}

// ---- the AVL tree --------------------------------------------------------------------------------

int Height(const qwrAvlNode* n) { return n ? 1 + std::max(Height(n->left), Height(n->right)) : 0; }

// Checks the balance factors against the heights and the order of the
// records: the number of nodes, or -1.
int CheckTree(const qwrAvlNode* n, qwrVCCCmpFn cmp, const qwrVCCTNRNodeUnion*& prev) {
    if (!n) return 0;
    int l = CheckTree(n->left, cmp, prev);
    if (l < 0) return -1;
    if (prev && cmp(prev, &n->rec) > 0) return -1;
    prev = &n->rec;
    int r = CheckTree(n->right, cmp, prev);
    if (r < 0) return -1;
    if (n->balance != Height(n->right) - Height(n->left)) return -1;
    return l + r + 1;
}

TEST(AvlTree, StaysBalancedUnderManyInsertsAndDeletes) {
    qwrVCRegions regions;
    qwrAvlCtnr* c = avlCreate(&regions, 0, QWR_AVL_CMP_BLOCK);
    ASSERT_NE(c, nullptr);
    const uint32_t n = 20000;
    std::vector<uint32_t> keys(n);
    for (uint32_t i = 0; i < n; ++i) keys[i] = i * 3 + 1;
    std::mt19937 rng(7);
    std::shuffle(keys.begin(), keys.end(), rng);
    for (uint32_t k : keys) {
        qwrVCCTNRNodeUnion r = Rec(k, k, 1, k);
        ASSERT_EQ(avlInsert(c, &r, nullptr, 0, 0), 0);
    }
    const qwrVCCTNRNodeUnion* prev = nullptr;
    EXPECT_EQ(CheckTree(c->root, c->cmp, prev), static_cast<int>(n));
    EXPECT_LE(Height(c->root), 1.4405 * std::log2(n + 2.0));
    EXPECT_EQ(c->count, n);
    // Sorted inserts (the common case of a navigation walk) as well.
    qwrAvlCtnr* sorted = avlCreate(&regions, 0, QWR_AVL_CMP_BLOCK);
    for (uint32_t k = 0; k < n; ++k) {
        qwrVCCTNRNodeUnion r = Rec(k, k, 1, k);
        avlInsert(sorted, &r, nullptr, 0, 0);
    }
    prev = nullptr;
    EXPECT_EQ(CheckTree(sorted->root, sorted->cmp, prev), static_cast<int>(n));
    EXPECT_LE(Height(sorted->root), 1.4405 * std::log2(n + 2.0));
    // Delete two thirds in random order.
    std::shuffle(keys.begin(), keys.end(), rng);
    for (uint32_t i = 0; i < 2 * n / 3; ++i) {
        qwrVCCTNRNodeUnion r = Rec(0, 0, 0, keys[i]);
        ASSERT_EQ(avlDelete(c, &r), 0);
        if (i % 2000 == 0) {
            prev = nullptr;
            ASSERT_EQ(CheckTree(c->root, c->cmp, prev), static_cast<int>(n - i - 1));
        }
    }
    prev = nullptr;
    EXPECT_EQ(CheckTree(c->root, c->cmp, prev), static_cast<int>(n - 2 * n / 3));
    qwrVCCTNRNodeUnion missing = Rec(0, 0, 0, 2);
    EXPECT_EQ(avlDelete(c, &missing), 1);
    for (uint32_t i = 2 * n / 3; i < n; ++i) {
        qwrVCCTNRNodeUnion r = Rec(0, 0, 0, keys[i]);
        ASSERT_EQ(avlDelete(c, &r), 0);
    }
    EXPECT_EQ(c->root, nullptr);
    EXPECT_EQ(c->count, 0u);
    avlDestroy(c);
    avlDestroy(sorted);
}

TEST(AvlTree, InsertionAnswersAndRecordOrders) {
    qwrVCRegions regions;
    qwrAvlCtnr* c = avlCreate(&regions, 0, QWR_AVL_CMP_BLOCK);
    for (uint32_t k : {1u, 2u, 3u}) {
        qwrVCCTNRNodeUnion r = Rec(k, k, 1, k);
        ASSERT_EQ(avlInsert(c, &r, nullptr, 0, 1), 0);
    }
    EXPECT_EQ(c->root->rec.blk_idx, 2u);
    EXPECT_EQ(c->root->balance, 0);
    EXPECT_TRUE(c->flags & QWR_AVL_SPEED_UP);
    qwrVCCTNRNodeUnion dup = Rec(9, 9, 1, 2);
    EXPECT_EQ(avlInsert(c, &dup, nullptr, 0, 0), 2);
    avlRetrieve(c, &dup)->rec.flag |= QWR_NAV_TERVIX;
    EXPECT_EQ(avlInsert(c, &dup, nullptr, 0, 0), 4);
    EXPECT_EQ(c->count, 3u);
    EXPECT_EQ(avlInsert(nullptr, &dup, nullptr, 0, 0), -1);
    // Block order also matches the block offset.
    qwrVCCTNRNodeUnion other_off = Rec(2, 2, 1, 2, 5);
    std::string warned;
    {
        qwrtest::CaptureStd cap;
        EXPECT_EQ(avlRetrieve(c, &other_off), nullptr);
        cap.Stop();
        warned = cap.err();
    }
    EXPECT_NE(warned.find("__Retrieve nav_db error:key->off != nav_db.off.\n"), std::string::npos) << warned;
    // The first chain record switches a fresh container to session order.
    qwrVCCTNRNodeUnion chain = Rec(5, 5, 1, 4, 0, QWR_NAV_BLK_CHAIN);
    chain.flag |= 5u << 1;  // session 5
    EXPECT_EQ(avlInsert(c, &chain, nullptr, 0, 0), 0);
    EXPECT_EQ(c->cmp, avlCmpFunc(QWR_AVL_CMP_SESSION));
    avlDestroy(c);

    // The time order: start, close, an event record first, the larger block
    // type first; whichever side the event record is on.
    qwrVCCCmpFn time = avlCmpFunc(QWR_AVL_CMP_TIME);
    qwrVCCTNRNodeUnion a = Rec(10, 20, 1, 1), b = Rec(10, 20, 1, 2, 0, QWR_NAV_BLK_CHAIN);
    EXPECT_EQ(time(&a, &b), 1);
    EXPECT_EQ(time(&b, &a), -1);
    a.flag |= QWR_NAV_EVENT;
    EXPECT_EQ(time(&a, &b), -1);
    EXPECT_EQ(time(&b, &a), 1);
    b.close_xtag = X(21);
    EXPECT_EQ(time(&a, &b), -1);
    qwrVCCTNRNodeUnion s1 = Rec(0, 0, 1, 9), s2 = Rec(0, 0, 1, 1);
    s1.flag |= 3u << 1;
    s2.flag |= 0x800000u << 1;
    EXPECT_EQ(avlCmpFunc(QWR_AVL_CMP_SESSION)(&s1, &s2), -1);
}

TEST(AvlTree, FindingNodesByTime) {
    const qwrIVCContainer* t = Table(VCCTNR_AVL);
    qwrVCRegions regions;
    TestVar v;
    qwrAvlCtnr* c = avlCreate(&regions, 0, QWR_AVL_CMP_START);
    qwrVarVCContainer(v.var()) = c;
    qwrVCCTNRNodeUnion r1 = Rec(10, 20, 2, 1), r2 = Rec(30, 40, 2, 2);
    avlInsert(c, &r1, ScalarBlock(regions, {10, 20}), 0, 0);
    avlInsert(c, &r2, ScalarBlock(regions, {30, 40}), 0, 0);
    ASSERT_EQ(avlLinkVCChunk(v.var(), 0), 0);
    for (auto [time, want] : {std::pair{25u, 1u}, {5u, 1u}, {45u, 2u}, {30u, 2u}}) {
        qwaxXTag at = X(time);
        qwrAvlNode* n = avlGetNodeByTime(c->root, &at);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->rec.blk_idx, want) << time;
    }
    qwaxXTag at = X(30);
    EXPECT_EQ(avlGetNodeBysStartTime(c->root, &at)->rec.blk_idx, 2u);
    at = X(31);
    EXPECT_EQ(avlGetNodeBysStartTime(c->root, &at), nullptr);
    EXPECT_EQ(avlFindByBlkIdx(c, 2)->rec.blk_idx, 2u);
    // The dump names every node and block.
    std::string dump;
    {
        qwrtest::CaptureStd cap;
        t->DumpCtnr(reinterpret_cast<qwrVCCtnr*>(c));
        cap.Stop();
        dump = cap.err();
    }
    EXPECT_NE(dump.find("vc_count = 2, blk_idx = 1, vm_idx = 0 \n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("VC Mem Hdr("), std::string::npos);
    EXPECT_NE(dump.find("vc_elem_count = 2, vm_idx = 0 \n"), std::string::npos);
}

// A bus block shortened by the boundary rule is a copy without its last
// element: values, times and sequence numbers of the others intact.
TEST(AvlTree, ShorteningABusBlockKeepsTheOtherElements) {
    const qwrIVCContainer* t = Table(VCCTNR_AVL);
    qwrVCRegions regions;
    TestVar v(3);  // 3-byte bus values
    qwrVCCtnr* c = t->CreateVCCtnr(&regions, 0, QWR_AVL_CMP_TIME);
    qwrVarVCContainer(v.var()) = c;
    qwrVCRunShape shape;
    shape.pattern = QWR_PAT_BUS;
    shape.time_code = QWR_VCMEM_TIME_D2;
    shape.seq_width = 4;
    shape.elem_size = 3;
    auto bus_block = [&](std::vector<uint32_t> times) {
        qwrVCMemHdr* b = qwrVCMemNewRun(&regions, 0, shape, static_cast<uint32_t>(times.size()));
        qwrVCMemLayout L = qwrVCMemComputeLayout(b, 3);
        for (uint32_t i = 0; i < times.size(); ++i) {
            qwrVCMemWriteXTag(b, qwrVCMemXTagArea(b, L), L.time_width, i, uint2{0, times[i]});
            std::memset(qwrVCMemValAt(b, L, i), 'a' + static_cast<int>(i), 3);
            qwrVCStore32(qwrVCMemSeqAt(b, L, i), 100 + i);
        }
        return b;
    };
    qwrVCCTNRNodeUnion r1 = Rec(10, 30, 3, 1), r2 = Rec(30, 40, 2, 2);
    t->InsertNode(c, &r1, bus_block({10, 20, 30}), 0, 0);
    t->InsertNode(c, &r2, bus_block({30, 40}), 0, 0);
    ASSERT_EQ(t->LinkVCChunk(v.var(), 0), 0);
    ASSERT_EQ(t->RemoveLastVCOfNode(v.var(), t->GetNodeByBlk(c, 2), 0), 0);
    qwrVCCNode* first = t->GetNodeByBlk(c, 1);
    qwrVCMemHdr* b = t->GetNodeVCMemHdr(first);
    ASSERT_EQ(b->vc_elem_count, 2u);
    EXPECT_EQ(t->GetNodeVCCount(first), 2u);
    EXPECT_EQ(t->GetNodeCloseXTagL(first), 20u);
    EXPECT_EQ(b->owner_node, first);
    EXPECT_EQ(t->GetVarHeadVCMemHdr(v.var()), b);
    EXPECT_EQ(t->GetNextVCMemHdr(b), t->GetNodeVCMemHdr(t->GetNodeByBlk(c, 2)));
    EXPECT_EQ(t->GetPrevVCMemHdr(t->GetNextVCMemHdr(b)), b);
    qwrVCMemLayout L = qwrVCMemComputeLayout(b, 3);
    for (uint32_t i = 0; i < 2; ++i) {
        uint2 at;
        ASSERT_EQ(qwrVCMemReadXTag(b, qwrVCMemXTagArea(b, L), L.time_width, i, &at), 0);
        EXPECT_EQ(at.L, 10 + 10 * i);
        EXPECT_EQ(qwrVCMemValAt(b, L, i)[2], 'a' + i);
        EXPECT_EQ(qwrVCLoad32(qwrVCMemSeqAt(b, L, i)), 100 + i);
    }
}

TEST(AvlTree, PackedMemberNodes) {
    const qwrIVCContainer* t = Table(VCCTNR_AVL);
    qwrVCRegions regions;
    qwrAvlCtnr* top = avlCreate(&regions, 0, QWR_AVL_CMP_BLOCK);
    qwrAvlCtnr* member = avlCreate(&regions, 0, QWR_AVL_CMP_BLOCK);
    qwrVCCTNRNodeUnion r = Rec(10, 20, 4, 3);
    avlInsert(top, &r, nullptr, 0, 0);
    auto* topn = reinterpret_cast<qwrVCCNode*>(top->root);
    auto* m = reinterpret_cast<qwrVCCtnr*>(member);
    EXPECT_EQ(t->CopyTreeNodeFromTopVarToPackedMember(topn, m, 1, 3), 0);
    EXPECT_EQ(t->CopyTreeNodeFromTopVarToPackedMember(topn, m, 1, 3), 0);  // already there
    EXPECT_EQ(t->CopyTreeNodeFromTopVarToPackedMember(nullptr, m, 1, 3), 1);
    EXPECT_EQ(member->count, 1u);
    EXPECT_EQ(member->root->rec.vc_count, 0u);
    EXPECT_EQ(member->root->vm_idx, 1);
    qwrVCMemHdr* b = ScalarBlock(regions, {10, 15, 20});
    b->blk_idx = 3;
    qwrVCCTNRNodeUnion filled = Rec(10, 20, 3, 3);
    EXPECT_EQ(t->SetPackedMemberNodeVCMemHdr(m, &filled, b), 0);
    EXPECT_EQ(member->root->blk, b);
    EXPECT_EQ(b->owner_node, member->root);
    EXPECT_EQ(member->root->rec.vc_count, 3u);
    b->blk_idx = 8;
    EXPECT_EQ(t->SetPackedMemberNodeVCMemHdr(m, &filled, b), 1);  // no member node for block 8
    // The flexible edition makes no member nodes.
    EXPECT_EQ(Table(VCCTNR_FLEXIBLE)->CopyTreeNodeFromTopVarToPackedMember(topn, m, 1, 4), 1);
}

}  // namespace
