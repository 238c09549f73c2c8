// Flexible arrays: slice growth, compaction order and owner fix-up, deleted
// slots, time and block lookups, list mode and nested arrays.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "vcmem/container_fixture.h"
#include "vcmem/flex_array.h"

namespace {

using namespace vcctest;

struct FlexFixture : ::testing::Test {
    qwrVCRegions regions;
    qwrFlexArrMgr* a = nullptr;
    void SetUp() override { a = qwrFlexArrMgr::_initFlexArr(&regions, nullptr, 0); }
    void TearDown() override { qwrFlexArrMgr::destroy(a); }

    void Append(std::initializer_list<qwrVCCTNRNodeUnion> recs) {
        for (const auto& r : recs) ASSERT_NE(a->appendRecord(&r), nullptr);
    }
    // Block position of a slot: its own word, or its block's.
    static uint32_t Pos(const qwrVCCTNRNodeUnion* s) {
        const qwrVCMemHdr* b = qwrFlexSlotBlock(s);
        return b ? b->blk_idx : s->blk_idx;
    }
    // Block indices of the live slots in iteration order, and backwards.
    std::vector<uint32_t> Forward() const {
        std::vector<uint32_t> out;
        for (qwrVCCTNRNodeUnion* s = a->firstSlot(false); s && out.size() < 1000; s = qwrFlexArrMgr::nextSlot(s, false))
            out.push_back(Pos(s));
        return out;
    }
    std::vector<uint32_t> Backward() const {
        std::vector<uint32_t> out;
        for (qwrVCCTNRNodeUnion* s = a->lastSlot(); s && out.size() < 1000; s = qwrFlexArrMgr::prevSlot(s))
            out.push_back(Pos(s));
        return out;
    }
};

TEST_F(FlexFixture, AppendsGrowSlices2_4_8_16AndFillThemFromTheEnd) {
    std::vector<uint32_t> capacity_after;
    for (uint32_t i = 1; i <= 40; ++i) {
        qwrVCCTNRNodeUnion r = Rec(i, i, 1, i);
        qwrVCCTNRNodeUnion* s = a->appendRecord(&r);
        ASSERT_NE(s, nullptr);
        const qwrFlexAppendRec* rec = a->AppendRec();
        EXPECT_EQ(s, rec->newest->Slots() + (rec->capacity - rec->used)) << i;
        EXPECT_EQ(a->getLastAppendedSlot(), s);
        if (i == 2) {
            EXPECT_EQ(s, rec->newest->Slots());  // the second append takes index 0
        }
        capacity_after.push_back(rec->capacity);
    }
    // A new slice opens at the 3rd, 7th, 15th, 31st append.
    EXPECT_EQ(capacity_after[1], 2u);
    EXPECT_EQ(capacity_after[2], 6u);
    EXPECT_EQ(capacity_after[6], 14u);
    EXPECT_EQ(capacity_after[14], 30u);
    EXPECT_EQ(capacity_after[30], 46u);
    std::vector<uint32_t> sizes;
    for (qwrFlexSlice* s = a->AppendRec()->newest; s; s = s->older) sizes.insert(sizes.begin(), s->n);
    EXPECT_EQ(sizes, (std::vector<uint32_t>{2, 4, 8, 16, 16}));
    EXPECT_EQ(a->getCount(), 0u);  // appended slots count once they are merged
    ASSERT_NE(a->compact(), nullptr);
    EXPECT_EQ(a->getCount(), 40u);
    EXPECT_EQ(a->getLastAppendedSlot(), nullptr);
    std::vector<uint32_t> want;
    for (uint32_t i = 40; i >= 1; --i) want.push_back(i);
    EXPECT_EQ(Forward(), want);
}

TEST_F(FlexFixture, CompactionPutsAppendsInReverseAfterTheOldSlotsAndFixesOwners) {
    EXPECT_EQ(a->compact(), nullptr);  // nothing to merge
    Append({Rec(50, 55, 1, 1), Rec(40, 45, 1, 2), Rec(30, 35, 1, 3)});
    ASSERT_NE(a->compact(), nullptr);
    EXPECT_EQ(Forward(), (std::vector<uint32_t>{3, 2, 1}));
    // A slot holding a block, appended and then merged: the block follows it.
    qwrVCMemHdr* blk = ScalarBlock(regions, {60, 61});
    blk->blk_idx = 4;
    qwrVCCTNRNodeUnion r = Rec(60, 65, 2, 4);
    qwrVCCTNRNodeUnion* s = a->appendRecord(&r);
    qwrFlexSetKind(s, QWR_SLOT_LOADED);
    qwrVCCSetRecPtr(s, blk);
    blk->owner_node = s;
    a->deleteSlot(a->firstSlot(false));  // the deletion stays counted across the merge
    Append({Rec(70, 75, 1, 5)});
    ASSERT_NE(a->compact(), nullptr);
    EXPECT_EQ(a->getCount(), 4u);
    EXPECT_EQ(Forward(), (std::vector<uint32_t>{2, 1, 5, 4}));
    qwrVCCTNRNodeUnion* last = a->lastSlot();
    EXPECT_EQ(qwrFlexSlotBlock(last), blk);
    EXPECT_EQ(blk->owner_node, last);
    EXPECT_EQ(Backward().size(), 4u);
}

TEST_F(FlexFixture, DeletedSlotsAreSkippedAndNotCounted) {
    Append({Rec(40, 50, 1, 4), Rec(30, 35, 1, 3), Rec(20, 25, 1, 2), Rec(10, 15, 1, 1)});
    a->compact();
    qwrVCCTNRNodeUnion* s2 = a->findByBlkIdx(2);
    qwrVCCTNRNodeUnion* s3 = a->findByBlkIdx(3);
    ASSERT_TRUE(s2 && s3);
    EXPECT_TRUE(a->deleteSlot(s2));
    EXPECT_TRUE(a->deleteSlot(s2));  // once only
    qwrVCCTNRNodeUnion copy = *s3;
    EXPECT_FALSE(a->deleteSlot(&copy));  // a copy of a record is no slot of the array
    EXPECT_EQ(a->getCount(), 3u);
    EXPECT_EQ(Forward(), (std::vector<uint32_t>{1, 3, 4}));
    EXPECT_EQ(Backward(), (std::vector<uint32_t>{4, 3, 1}));
    // A time inside the deleted slot's range gives a live neighbour.
    qwrVCCTNRNodeUnion* hit = a->findByXTag(0, 22);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->blk_idx, 1u);
    EXPECT_EQ(a->findByBlkIdx(2), nullptr);
    // Iterating with deleted slots: from a deleted slot the very next slot.
    EXPECT_EQ(qwrFlexArrMgr::nextSlot(s2, true), s3);
    EXPECT_TRUE(a->deleteSlot(s3));
    EXPECT_EQ(qwrFlexArrMgr::nextSlot(s2, true), s3);
    EXPECT_EQ(qwrFlexArrMgr::nextSlot(s2, false)->blk_idx, 4u);
    EXPECT_EQ(a->firstSlot(true)->blk_idx, 1u);
}

TEST_F(FlexFixture, AnEmptyObjectHasNoSlots) {
    EXPECT_EQ(a->getCount(), 0u);
    EXPECT_EQ(a->firstSlot(false), nullptr);
    EXPECT_EQ(a->firstSlot(true), nullptr);
    EXPECT_EQ(a->lastSlot(), nullptr);
    EXPECT_EQ(a->findByXTag(0, 5), nullptr);
    EXPECT_EQ(a->findByBlkIdx(1), nullptr);
    EXPECT_EQ(a->getLastAppendedSlot(), nullptr);
}

// Time lookups in array and list mode over [10,20] [20,30] [40,50] [60,60]
// [2^32+5, 2^32+9].
TEST(FlexArray, TimeLookupsGiveTheHoldingOrEarlierSlot) {
    const uint64_t big = uint64_t{1} << 32;
    const std::vector<qwrVCCTNRNodeUnion> recs = {Rec(10, 20, 2, 1), Rec(20, 30, 2, 2), Rec(40, 50, 2, 3),
                                                  Rec(60, 60, 1, 4), Rec(big + 5, big + 9, 2, 5)};
    struct Row {
        uint64_t t;
        uint32_t want;
    };
    const std::vector<Row> rows = {
        {0, 1},  {10, 1}, {15, 1}, {20, 1},  // a shared boundary gives the earlier slot
        {25, 2}, {30, 2}, {35, 2},           // a gap gives the slot before it
        {40, 3}, {55, 3}, {60, 4}, {61, 4},  {big, 4}, {big + 5, 5}, {big + 100, 5},
    };
    for (bool list : {false, true}) {
        qwrVCRegions regions;
        qwrFlexArrMgr* a = qwrFlexArrMgr::_initFlexArr(&regions, nullptr, list ? 1 : 0);
        if (list) {
            a->flags = qwrFlexArrMgr::LIST_MODE | 1;
            qwrFlexSetKind(&a->slots[1], QWR_SLOT_LIST);
            for (size_t i = recs.size(); i-- > 0;) a->appendRecord(&recs[i]);  // out of order
        } else {
            for (size_t i = recs.size(); i-- > 0;) a->appendRecord(&recs[i]);
            a->compact();
        }
        for (const Row& row : rows) {
            qwrVCCTNRNodeUnion* s = a->findByXTag(static_cast<uint32_t>(row.t >> 32), static_cast<uint32_t>(row.t));
            ASSERT_NE(s, nullptr) << row.t;
            EXPECT_EQ(U64(s->start_xtag), U64(recs[row.want - 1].start_xtag)) << (list ? "list " : "array ") << row.t;
        }
        qwrFlexArrMgr::destroy(a);
    }
}

// Arrays of every slice count (each size that ends or opens a slice), at
// times from 0, just below 2^32 and just below the largest time: iteration
// both ways, and the time lookup against a plain reading of its rule at
// every start and close, one before and one after, and at both ends of time.
TEST(FlexArray, LookupsOfArraysOfEverySliceCount) {
    // The rule read plainly over sorted records: the last record that starts
    // at or before t (the first when none does), back over records that close
    // at t; then the one before when t lies before it, that record when t lies
    // in it, else the next when it starts at t.
    auto reference = [](const std::vector<qwrVCCTNRNodeUnion>& r, uint64_t t) {
        size_t i = 0;
        for (size_t k = 0; k < r.size(); ++k)
            if (U64(r[k].start_xtag) <= t) i = k;
        while (i > 0 && U64(r[i - 1].close_xtag) == t) --i;
        if (t < U64(r[i].start_xtag)) return i > 0 ? i - 1 : i;
        if (t <= U64(r[i].close_xtag)) return i;
        return i + 1 < r.size() && U64(r[i + 1].start_xtag) == t ? i + 1 : i;
    };
    for (uint64_t base : {uint64_t{0}, (uint64_t{1} << 32) - 100, ~uint64_t{0} - 100000}) {
        for (uint32_t n : {1u, 2u, 3u, 6u, 7u, 14u, 15u, 30u, 31u, 46u, 47u, 100u}) {
            SCOPED_TRACE(testing::Message() << "base " << base << " n " << n);
            qwrVCRegions regions;
            qwrFlexArrMgr* a = qwrFlexArrMgr::_initFlexArr(&regions, nullptr, 0);
            // Ranges of 10 and 5 time units every 10: some meet, some leave a gap.
            std::vector<qwrVCCTNRNodeUnion> recs;
            for (uint32_t i = 0; i < n; ++i)
                recs.push_back(Rec(base + i * 10, base + i * 10 + (i % 3 == 0 ? 10 : 5), 2, i + 1));
            for (size_t i = n; i-- > 0;) ASSERT_NE(a->appendRecord(&recs[i]), nullptr);
            ASSERT_NE(a->compact(), nullptr);
            ASSERT_EQ(a->getCount(), n);
            uint32_t k = 0;
            for (qwrVCCTNRNodeUnion* s = a->firstSlot(false); s && k <= n; s = qwrFlexArrMgr::nextSlot(s, false))
                EXPECT_EQ(s->blk_idx, ++k);
            EXPECT_EQ(k, n);
            for (qwrVCCTNRNodeUnion* s = a->lastSlot(); s && k > 0; s = qwrFlexArrMgr::prevSlot(s)) EXPECT_EQ(s->blk_idx, k--);
            EXPECT_EQ(k, 0u);
            std::vector<uint64_t> times = {0, ~uint64_t{0}};
            for (const qwrVCCTNRNodeUnion& r : recs)
                for (uint64_t t : {U64(r.start_xtag), U64(r.close_xtag)})
                    for (uint64_t d : {t - 1, t, t + 1}) times.push_back(d);
            for (uint64_t t : times) {
                qwrVCCTNRNodeUnion* s = a->findByXTag(static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t));
                ASSERT_NE(s, nullptr) << t;
                EXPECT_EQ(s->blk_idx, reference(recs, t) + 1) << t;
            }
            qwrFlexArrMgr::destroy(a);
        }
    }
}

TEST(FlexArray, ListModeKeepsNodesInStartOrder) {
    qwrVCRegions regions;
    qwrFlexArrMgr* a = qwrFlexArrMgr::_initFlexArr(&regions, nullptr, 1);
    a->flags = qwrFlexArrMgr::LIST_MODE;
    qwrFlexSetKind(&a->slots[1], QWR_SLOT_LIST);
    for (auto r : {Rec(30, 35, 1, 3), Rec(10, 15, 1, 1), Rec(30, 31, 1, 4), Rec(20, 25, 1, 2)})
        ASSERT_NE(a->insertListNodeByXTag(&r), nullptr);
    std::vector<uint64_t> starts;
    for (auto* s = a->firstSlot(false); s; s = qwrFlexArrMgr::nextSlot(s, false)) {
        EXPECT_EQ(qwrFlexSlotKind(s), QWR_SLOT_LIST);
        starts.push_back(U64(s->start_xtag) * 100 + U64(s->close_xtag) % 100);
    }
    EXPECT_EQ(starts, (std::vector<uint64_t>{1015, 2025, 3035, 3031}));  // equal starts keep their arrival order
    EXPECT_EQ(a->getCount(), 4u);
    // A node found by its block: list nodes keep their position in the block.
    qwrVCMemHdr* blk = ScalarBlock(regions, {20});
    blk->blk_idx = 7;
    qwrVCCTNRNodeUnion* second = qwrFlexArrMgr::nextSlot(a->firstSlot(false), false);
    qwrVCCSetRecPtr(second, blk);
    EXPECT_EQ(a->findByBlkIdx(7), second);
    EXPECT_TRUE(a->deleteSlot(second));
    EXPECT_EQ(a->getCount(), 3u);
    EXPECT_EQ(U64(qwrFlexArrMgr::prevSlot(a->lastSlot())->start_xtag), 30u);
    EXPECT_FALSE(a->deleteSlot(&a->slots[1]));  // the list head is not a node
    // The container frees its list nodes before the arrays.
    while (qwrVCCTNRNodeUnion* s = a->firstSlot(false)) a->deleteSlot(s);
    EXPECT_EQ(a->getCount(), 0u);
    EXPECT_EQ(a->lastSlot(), nullptr);
    qwrFlexArrMgr::destroy(a);
}

TEST(FlexArray, BlockLookupsSearchByFileThenBlockIndex) {
    qwrVCRegions regions;
    qwrFlexArrMgr* a = qwrFlexArrMgr::_initFlexArr(&regions, nullptr, 0);
    // File 0 blocks 2, 4, ... 40, then file 1 blocks 1, 3; appended newest first.
    std::vector<qwrVCCTNRNodeUnion> recs;
    for (uint32_t b = 2; b <= 40; b += 2) recs.push_back(Rec(b, b, 1, b));
    for (uint32_t b : {1u, 3u}) {
        qwrVCCTNRNodeUnion r = Rec(100 + b, 100 + b, 1, b);
        r.flag |= 1u << QWR_FLEX_FILE_SHIFT;
        recs.push_back(r);
    }
    for (size_t i = recs.size(); i-- > 0;) a->appendRecord(&recs[i]);
    a->compact();
    // One slot holds its block: its position is read from the block.
    qwrVCCTNRNodeUnion* s10 = a->findByBlkIdx(10);
    ASSERT_NE(s10, nullptr);
    qwrVCMemHdr* blk = ScalarBlock(regions, {10});
    blk->blk_idx = 10;
    qwrVCCSetRecPtr(s10, blk);
    qwrFlexSetKind(s10, QWR_SLOT_LOADED);
    for (uint32_t b = 0; b <= 42; ++b) {
        qwrVCCTNRNodeUnion* s = a->findByBlkIdx(b);
        if (b >= 2 && b <= 40 && b % 2 == 0) {
            ASSERT_NE(s, nullptr) << b;
            EXPECT_EQ(U64(s->start_xtag), b);
        } else {
            EXPECT_EQ(s, nullptr) << b;
        }
    }
    EXPECT_EQ(U64(a->findByBlkIdxAndFileIdx(3, 1)->start_xtag), 103u);
    EXPECT_EQ(a->findByBlkIdxAndFileIdx(4, 1), nullptr);
    qwrFlexArrMgr::destroy(a);
}

TEST(FlexArray, NestedArraysAreWalkedCountedAndFreed) {
    qwrVCRegions regions;
    qwrFlexArrMgr* a = qwrFlexArrMgr::_initFlexArr(&regions, nullptr, 0);
    for (uint32_t b : {3u, 2u, 1u}) {
        qwrVCCTNRNodeUnion r = Rec(10 * b, 10 * b + 5, 1, b);
        a->appendRecord(&r);
    }
    a->compact();
    // Slot 2 becomes a nested array of three slots (blocks 21, 22, 23).
    const qwrIVCContainer* t = Table(VCCTNR_FLEXIBLE);
    qwrVCCTNRNodeUnion* mid = a->findByBlkIdx(2);
    auto* first = reinterpret_cast<qwrVCCTNRNodeUnion*>(t->ExpandNodeToSubArr(reinterpret_cast<qwrVCCNode*>(mid), 3));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(qwrFlexSlotKind(mid), QWR_SLOT_NESTED);
    for (uint32_t i = 0; i < 3; ++i) first[i] = Rec(20 + i, 20 + i, 1, 21 + i);
    std::vector<uint32_t> fwd, back;
    for (auto* s = a->firstSlot(false); s; s = qwrFlexArrMgr::nextSlot(s, false)) fwd.push_back(s->blk_idx);
    for (auto* s = a->lastSlot(); s; s = qwrFlexArrMgr::prevSlot(s)) back.push_back(s->blk_idx);
    EXPECT_EQ(fwd, (std::vector<uint32_t>{1, 21, 22, 23, 3}));
    EXPECT_EQ(back, (std::vector<uint32_t>{3, 23, 22, 21, 1}));
    EXPECT_EQ(a->getCount(), 5u);
    EXPECT_EQ(a->findByXTag(0, 21)->blk_idx, 22u);
    a->deleteSlot(first + 1);
    EXPECT_EQ(a->getCount(), 4u);
    EXPECT_EQ(t->GetNodeKind(t->GetNextNode(reinterpret_cast<qwrVCCNode*>(first))), QWR_SLOT_PLAIN);
    // Appending and merging again keeps the nested array's links right.
    qwrVCCTNRNodeUnion r = Rec(40, 45, 1, 4);
    a->appendRecord(&r);
    a->compact();
    back.clear();
    for (auto* s = a->lastSlot(); s; s = qwrFlexArrMgr::prevSlot(s)) back.push_back(s->blk_idx);
    EXPECT_EQ(back, (std::vector<uint32_t>{4, 3, 23, 21, 1}));  // the new slot after the old ones
    qwrFlexArrMgr::destroy(a);
}

}  // namespace

namespace {

// A build (records given newest first, growing from the container's own room
// or from nothing) gives the very container that InsertNode of every record
// and one compaction give: slots, kinds, block positions, blocks and their
// owners, for counts around every growth step and past the exact-size copy.
TEST(FlexBuild, BuiltContainerEqualsInsertedAndCompactedOne) {
    const qwrIVCContainer* t = Table(VCCTNR_FLEXIBLE);
    for (uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 9u, 17u, 40u, 100u}) {
        for (uint32_t room : {0u, 2u, 8u}) {
            SCOPED_TRACE(testing::Message() << n << " records, room " << room);
            qwrVCRegions regions;
            qwrFlexBuild b;
            qwrVCCtnr* built = room ? qwrFlexCreateCtnrForBuild(&regions, 0, room, b)
                                    : t->CreateVCCtnr(&regions, 0, 0);
            qwrVCCtnr* ref = t->CreateVCCtnr(&regions, 0, 0);
            ASSERT_TRUE(built && ref);
            ASSERT_TRUE(qwrFlexCtnrCanBuild(built));
            EXPECT_EQ(t->GetCtnrNodeCount(built), 0u);
            std::vector<qwrVCMemHdr*> blocks;
            for (uint32_t i = 0; i < n; ++i) {
                const uint64_t start = 1000 - 10 * i;  // newest first
                qwrVCCTNRNodeUnion r = Rec(start, start + 5, 2, 500 - i, 7 * i);
                // Every third record carries its block (a record with its
                // value changes in the chain block), one block per container.
                qwrVCMemHdr* mine = i % 3 == 1 ? ScalarBlock(regions, {start, start + 5}) : nullptr;
                qwrVCMemHdr* theirs = mine ? ScalarBlock(regions, {start, start + 5}) : nullptr;
                ASSERT_EQ(qwrFlexCtnrBuildInsert(built, b, &r, mine), 0);
                ASSERT_EQ(t->InsertNode(ref, &r, theirs, 0, 0), 0);
                blocks.push_back(mine);
            }
            qwrFlexCtnrBuildFinish(built, b);
            EXPECT_EQ(b.arr, nullptr);
            t->CompactCtnr(ref);
            const auto* A = reinterpret_cast<qwrFlexArrMgr*>(built);
            const auto* R = reinterpret_cast<qwrFlexArrMgr*>(ref);
            ASSERT_EQ(A->slot_count, R->slot_count);
            EXPECT_EQ(t->GetCtnrNodeCount(built), n);
            EXPECT_EQ(qwrFlexSlotKind(&A->slots[0]), uint32_t{QWR_SLOT_BEGIN});
            EXPECT_EQ(qwrFlexSlotKind(&A->slots[A->slot_count - 1]), uint32_t{QWR_SLOT_END});
            for (uint32_t i = 1; i + 1 < A->slot_count; ++i) {
                const qwrVCCTNRNodeUnion* s = &A->slots[i];
                const qwrVCCTNRNodeUnion* w = &R->slots[i];
                EXPECT_EQ(s->flag, w->flag) << i;
                EXPECT_EQ(s->vc_count, w->vc_count) << i;
                EXPECT_EQ(U64(s->start_xtag), U64(w->start_xtag)) << i;
                EXPECT_EQ(U64(s->close_xtag), U64(w->close_xtag)) << i;
                EXPECT_EQ(t->GetBlkIdx(s), t->GetBlkIdx(w)) << i;
                EXPECT_EQ(t->GetBlkOff(s), t->GetBlkOff(w)) << i;
                qwrVCMemHdr* blk = qwrFlexSlotBlock(s);
                EXPECT_EQ(blk, blocks[n - i]) << i;  // oldest first
                EXPECT_EQ(blk != nullptr, qwrFlexSlotBlock(w) != nullptr) << i;
                if (blk) {
                    EXPECT_EQ(blk->owner_node, s) << i;
                }
            }
            // Both answer a time lookup alike.
            for (uint64_t x : {0ull, 905ull, 993ull, 2000ull}) {
                const qwaxXTag tag = X(x);
                qwrVCCNode* p = t->GetNodeByTime(built, &tag);
                qwrVCCNode* q = t->GetNodeByTime(ref, &tag);
                ASSERT_EQ(p == nullptr, q == nullptr);
                if (p) {
                    EXPECT_EQ(U64(t->GetNodeRecord(p)->start_xtag), U64(t->GetNodeRecord(q)->start_xtag));
                }
            }
            // A container that holds nodes takes no build.
            if (n) {
                EXPECT_FALSE(qwrFlexCtnrCanBuild(built));
            }
            t->DestroyVCCtnr(built);
            t->DestroyVCCtnr(ref);
        }
    }
}

// A container made for a build shares its region block with its first slot
// array. Whatever happens to its slots afterwards (records that fit the
// block's room, a build that outgrows it, records appended and compacted
// later, a deletion), destroying the container gives that block back to the
// region exactly once and never frees the slot array inside it on its own:
// the next container of the same size gets the very block, the one after it
// another, and no consistency check fires (checks are fatal in the child).
TEST(FlexBuild, PooledBlockGoesBackOnceWhateverTheSlotsBecame) {
    struct Case {
        const char* name;
        uint32_t built;     // records given to the build (room 2)
        uint32_t appended;  // records inserted and compacted after it
        bool delete_first;
    };
    static const Case cases[] = {
        {"empty build", 0, 0, false},
        {"records fill the room", 2, 0, false},
        {"build outgrows the room", 5, 0, false},
        {"records appended after a build in the room", 2, 3, false},
        {"records appended after an empty build", 0, 2, false},
        {"a deletion in the room", 2, 0, true},
        {"records appended after an outgrown build", 5, 2, true},
    };
    // Per case: live count, slots in time order, mode kept, the block
    // reused, the next one another.
    const qwrtest::ChildResult r = qwrtest::RunInChild([] {
        setenv("FORCE_DASSERT", "1", 1);
        const qwrIVCContainer* t = Table(VCCTNR_FLEXIBLE);
        for (const Case& c : cases) {
            qwrVCRegions regions;
            qwrFlexBuild b;
            qwrVCCtnr* ctnr = qwrFlexCreateCtnrForBuild(&regions, 1, 2, b);
            if (!ctnr) return;
            for (uint32_t i = 0; i < c.built; ++i) {
                const uint64_t start = 1000 - 10 * i;  // newest first
                qwrVCCTNRNodeUnion rec = Rec(start, start + 5, 2, 100 + i);
                if (qwrFlexCtnrBuildInsert(ctnr, b, &rec, nullptr) != 0) return;
            }
            qwrFlexCtnrBuildFinish(ctnr, b);
            for (uint32_t i = 0; i < c.appended; ++i) {
                // Later records arrive newest first too, after the built ones.
                const uint64_t start = 2000 + 10 * (c.appended - i);
                qwrVCCTNRNodeUnion rec = Rec(start, start + 5, 2, 300 + i);
                if (t->InsertNode(ctnr, &rec, nullptr, 0, 0) != 0) return;
            }
            if (c.appended) t->CompactCtnr(ctnr);
            auto* a = reinterpret_cast<qwrFlexArrMgr*>(ctnr);
            uint32_t live = c.built + c.appended;
            if (c.delete_first && a->deleteSlot(&a->slots[1])) --live;
            bool ordered = true;
            for (uint32_t i = 2; i + 1 < a->slot_count; ++i)
                ordered = ordered && U64(a->slots[i - 1].start_xtag) < U64(a->slots[i].start_xtag);
            const bool counted = t->GetCtnrNodeCount(ctnr) == live;
            const bool mode = (a->flags & qwrFlexArrMgr::MODE_MASK) == 1;
            t->DestroyVCCtnr(ctnr);
            qwrFlexBuild b2, b3;
            qwrVCCtnr* again = qwrFlexCreateCtnrForBuild(&regions, 1, 2, b2);
            qwrVCCtnr* other = qwrFlexCreateCtnrForBuild(&regions, 1, 2, b3);
            printf("%s:%d%d%d%d%d\n", c.name, counted, ordered, mode, again == ctnr, other != ctnr);
            t->DestroyVCCtnr(again);
            t->DestroyVCCtnr(other);
        }
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.err;
    EXPECT_EQ(r.err.find("Assertion failed"), std::string::npos) << r.err;
    std::string want;
    for (const Case& c : cases) want += std::string(c.name) + ":11111\n";
    EXPECT_EQ(r.out, want);
}

}  // namespace
