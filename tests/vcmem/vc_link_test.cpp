// Linking blocks into a var: order by file block and session, the value
// repeated at a value-change-file boundary (RTD mode), the glitch at a block
// boundary when one value change per time is kept, and the tail replaced by
// that rule while a container node points to it. Both container editions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_fixture.h"

namespace {

using namespace buildtest;

class Linking : public ::testing::TestWithParam<VCCTNRType> {};

std::vector<uint32_t> BlkIdxs(Reader& r, qwrVar* var) {
    std::vector<uint32_t> out;
    for (qwrVCMemHdr* b : Chain(r, var)) out.push_back(b->blk_idx);
    return out;
}

std::vector<uint64_t> Times(const std::vector<Elem>& e) {
    std::vector<uint64_t> out;
    for (const Elem& x : e) out.push_back(x.t);
    return out;
}

TEST_P(Linking, BlocksTakeTheirPlaceByFileBlock) {
    Reader r(GetParam());
    Var var;
    for (uint32_t idx : {7u, 5u, 6u, 7u, 2u}) {
        char linked = 0;
        ASSERT_EQ(r.disk.InsertVCMem(var.get(), ScalarBlock(r, {idx * 10}, {}, idx), &linked), 0);
        EXPECT_EQ(linked, 1);
    }
    EXPECT_EQ(BlkIdxs(r, var.get()), (std::vector<uint32_t>{2, 5, 6, 7, 7}));
    std::vector<qwrVCMemHdr*> chain = Chain(r, var.get());
    for (size_t i = 1; i < chain.size(); ++i) EXPECT_EQ(chain[i]->prev_vc_mem, chain[i - 1]);
    EXPECT_EQ(r.table()->GetVarTailVCMemHdr(var.get()), chain.back());
}

// A chain block and a value-change block compare by the sessions of their
// block layouts.
TEST_P(Linking, ChainAndValueChangeBlocksCompareBySession) {
    Reader r(GetParam());
    ASSERT_EQ(r.data->vc_blk_layouts.Reserve(10), 0);
    ASSERT_EQ(r.data->vc_chain_blk_layouts.Reserve(10), 0);
    r.data->vc_blk_layouts.read_count = r.data->vc_chain_blk_layouts.read_count = 10;
    for (uint32_t i = 0; i < 10; ++i) {
        r.data->vc_blk_layouts.arr[i].session_idx = i / 4;        // blocks 8, 9: session 2
        r.data->vc_chain_blk_layouts.arr[i].session_idx = i;      // chain block 1: session 1
    }
    Var var;
    ASSERT_EQ(r.disk.InsertVCMem(var.get(), ScalarBlock(r, {90}, {}, 9), nullptr), 0);
    ASSERT_EQ(r.disk.InsertVCMem(var.get(), ScalarBlock(r, {10}, {}, 1, true), nullptr), 0);
    ASSERT_EQ(r.disk.InsertVCMem(var.get(), ScalarBlock(r, {95}, {}, 3, true), nullptr), 0);
    std::vector<qwrVCMemHdr*> chain = Chain(r, var.get());
    ASSERT_EQ(chain.size(), 3u);
    EXPECT_EQ(chain[0]->blk_idx, 1u);  // session 1 before session 2
    EXPECT_EQ(chain[1]->blk_idx, 9u);
    EXPECT_EQ(chain[2]->blk_idx, 3u);  // session 3 after it
    r.data->vc_blk_layouts.Release();
    r.data->vc_chain_blk_layouts.Release();
}

TEST_P(Linking, BoundaryDuplicatesInRTDMode) {
    Reader r(GetParam());
    r.rtd(true);
    Var var;
    ASSERT_EQ(r.disk.InsertVCMem(var.get(), ScalarBlock(r, {10, 20}, {0, 1}, 1), nullptr), 0);
    // Only the repeated value: not linked, the caller frees it.
    qwrVCMemHdr* lone = ScalarBlock(r, {30}, {1}, 2);
    char linked = 1;
    ASSERT_EQ(r.disk.InsertVCMem(var.get(), lone, &linked), 0);
    EXPECT_EQ(linked, 0);
    qwrVCMemFreeRun(r.disk.GetVCRegions(), lone);
    // The repeated value first: linked with it hidden.
    qwrVCMemHdr* three = ScalarBlock(r, {30, 40, 50}, {1, 0, 1}, 3);
    ASSERT_EQ(r.disk.InsertVCMem(var.get(), three, &linked), 0);
    EXPECT_EQ(linked, 1);
    EXPECT_EQ(three->block_flags & QWR_VCMEM_EXTRA_HEAD, QWR_VCMEM_EXTRA_HEAD);
    EXPECT_EQ(Times(AllElems(r, var.get(), 1)), (std::vector<uint64_t>{10, 20, 40, 50}));
    // A different value is linked as it is.
    qwrVCMemHdr* other = ScalarBlock(r, {60}, {0}, 4);
    ASSERT_EQ(r.disk.InsertVCMem(var.get(), other, &linked), 0);
    EXPECT_EQ(linked, 1);
    EXPECT_EQ(other->block_flags, 0);
}

// One value change per time: at a block boundary the later one wins.
TEST_P(Linking, GlitchAtTheBoundary) {
    struct Row {
        const char* name;
        std::vector<uint64_t> tail;
        uint16_t glitch_num;
        std::vector<uint64_t> want;
        size_t blocks;
    };
    const std::vector<Row> rows = {
        {"GlitchNumberOneDropsTheTailsLast", {10, 20}, 1, {10, 20, 30}, 2},
        {"OneElementTailIsReplaced", {20}, 1, {20, 30}, 1},
        {"GlitchNumberTwoKeepsBoth", {10, 20}, 2, {10, 20, 20, 30}, 2},
        {"DifferentTimesJustAppend", {10, 15}, 1, {10, 15, 20, 30}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reader r(GetParam());
        r.disk.SetLoadSessionRangeMode(true);
        r.glitch_num(row.glitch_num);
        Var var;
        ASSERT_EQ(r.disk.InsertVCMem(var.get(), ScalarBlock(r, row.tail, {}, 1), nullptr), 0);
        // The new block comes through an exact-mode buffer, as the decoders link it.
        NodeOf n(r, 20, 30, 2);
        ASSERT_EQ(r.disk.BC1CommVCBuf_GetReady(n.node), 0);
        ASSERT_EQ(r.disk.BC1CommVCBuf_Insert(U2(20), 0, 1), 0);
        ASSERT_EQ(r.disk.BC1CommVCBuf_Insert(U2(30), 0, 0), 0);
        r.data->vc_build->bc1_comm_vc_mem->blk_idx = 2;  // the decoder's stamp
        ASSERT_EQ(r.disk.BC1CommVCBuf_InsertVCMemBlk(var.get()), 0);
        EXPECT_EQ(Times(AllElems(r, var.get(), 1)), row.want);
        EXPECT_EQ(Chain(r, var.get()).size(), row.blocks);
        // The value kept at 20 is the new block's.
        for (const Elem& e : AllElems(r, var.get(), 1)) {
            if (e.t == 20 && row.glitch_num == 1) {
                EXPECT_EQ(e.v, std::vector<uint8_t>{1});
            }
        }
    }
}

// A tail that a container node owns is replaced without leaving the node on
// freed memory: the node takes the replacement.
TEST_P(Linking, ReplacedTailStaysReachableFromItsNode) {
    for (const std::vector<uint64_t>& tail_times : {std::vector<uint64_t>{10, 20}, std::vector<uint64_t>{20}}) {
        SCOPED_TRACE(tail_times.size());
        Reader r(GetParam());
        r.disk.SetLoadSessionRangeMode(true);
        r.glitch_num(1);
        Var var;
        const qwrIVCContainer* t = r.table();
        NodeOf owner(r, tail_times.front(), 20, static_cast<uint32_t>(tail_times.size()));
        qwrVCMemHdr* tail = ScalarBlock(r, tail_times, {}, 1);
        ASSERT_EQ(r.disk.InsertVCMem(var.get(), tail, nullptr), 0);
        t->SetNodeVCMemHdr(owner.node, tail);
        t->SetVCMemHdrNode(tail, owner.node);

        char linked = 0;
        qwrVCMemHdr* next = ScalarBlock(r, {20, 30}, {1, 0}, 2);
        ASSERT_EQ(r.disk.InsertVCMemAndRemoveGlitchVC(var.get(), next, &linked), 0);
        EXPECT_EQ(linked, 1);
        std::vector<qwrVCMemHdr*> chain = Chain(r, var.get());
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(chain[1], next);
        // The node's block is the chain's first block (the tail less its last
        // value change, or an empty header), never the freed tail.
        qwrVCMemHdr* held = t->GetNodeVCMemHdr(owner.node);
        EXPECT_EQ(held, chain[0]);
        EXPECT_EQ(held->vc_elem_count, tail_times.size() - 1);
        EXPECT_EQ(Times(AllElems(r, var.get(), 1)),
                  tail_times.size() == 2 ? (std::vector<uint64_t>{10, 20, 30}) : (std::vector<uint64_t>{20, 30}));
    }
}

INSTANTIATE_TEST_SUITE_P(Editions, Linking, ::testing::Values(VCCTNR_AVL, VCCTNR_FLEXIBLE),
                         [](const ::testing::TestParamInfo<VCCTNRType>& i) {
                             return std::string(i.param == VCCTNR_AVL ? "AVL" : "Flexible");
                         });

TEST(RemoveLast, ByPattern) {
    Reader r;
    Var var;
    qwrVCMemHdr* scalar = ScalarBlock(r, {1, 2, 3}, {0, 1, 0}, 1);
    qwrVCMemHdr* c = r.disk.RemoveLastVCFromVCMemHdr(var.get(), scalar);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->vc_elem_count, 2u);
    EXPECT_EQ(Elems(r, var.get(), c, 1), (std::vector<Elem>{{1, {0}}, {2, {1}}}));

    // A bus block.
    Var bus(2);
    ASSERT_EQ(r.disk.BCNCommVCBuf_GetReady(2, nullptr), 0);
    unsigned char v[3][2] = {{1, 2}, {3, 4}, {5, 6}};
    for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(r.disk.BCNCommVCBuf_Insert(U2(i), 0, v[i], bus.get()), 0);
    ASSERT_EQ(r.disk.BCNCommVCBuf_BuildDltVCMemBlk(bus.get(), 0), 0);
    qwrVCMemHdr* bc = r.disk.RemoveLastVCFromVCMemHdr(bus.get(), Chain(r, bus.get())[0]);
    ASSERT_NE(bc, nullptr);
    EXPECT_EQ(Elems(r, bus.get(), bc, 2), (std::vector<Elem>{{0, {1, 2}}, {1, {3, 4}}}));

    // One element, other patterns: nothing; pattern 39 loses it in place.
    EXPECT_EQ(r.disk.RemoveLastVCFromVCMemHdr(var.get(), ScalarBlock(r, {5}, {}, 1)), nullptr);
    qwrVCMemHdr* other = ScalarBlock(r, {1, 2}, {}, 1);
    other->pattern_style = QWR_PAT_PROP;
    EXPECT_EQ(r.disk.RemoveLastVCFromVCMemHdr(var.get(), other), nullptr);
    other->pattern_style = QWR_PAT_SEARCH;
    EXPECT_EQ(r.disk.RemoveLastVCFromVCMemHdr(var.get(), other), nullptr);
    EXPECT_EQ(other->vc_elem_count, 1u);
    EXPECT_EQ(r.disk.RemoveLastVCFromVCMemHdr(nullptr, scalar), nullptr);
}

}  // namespace
