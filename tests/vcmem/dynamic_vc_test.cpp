// Reader-made value changes: building forward and backward, cutting by step
// width, merging chunks that start together, deleting and probing chunks,
// delta mode and the refusals of the builder.
#include <gtest/gtest.h>

#include <vector>

#include "sys/memory.h"
#include "sys/pool.h"
#include "vcmem/build_fixture.h"
#include "vcmem/dynamic_vc.h"

namespace {

using namespace buildtest;

struct VC {
    uint64_t t;
    uint8_t v;
};

qwaxXTag XT(uint64_t t) { return qwaxXTag{static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t)}; }

class DynVC : public ::testing::TestWithParam<VCCTNRType> {
protected:
    Reader r{GetParam()};
    Var v{2};
    const qwrIVCContainer* t = r.table();
    qwrDisk& d = r.disk;

    qwaxRC Insert(uint64_t time, uint8_t value, unsigned n = 0) {
        const qwaxXTag x = XT(time);
        const unsigned char val[2] = {static_cast<unsigned char>(value >> 1), static_cast<unsigned char>(value & 1)};
        return d.DynamicVC_InsertOneVC(&x, n, val);
    }
    // Builds the value changes in the direction given and flushes them.
    void Build(const std::vector<VC>& vcs, int dir = 0, char tervix = 0) {
        ASSERT_EQ(d.DynamicVC_GetReady(v.get(), dir, 0, 0, 0), 0);
        if (dir == 0)
            for (const VC& e : vcs) ASSERT_EQ(Insert(e.t, e.v), 0);
        else
            for (auto it = vcs.rbegin(); it != vcs.rend(); ++it) ASSERT_EQ(Insert(it->t, it->v), 0);
        ASSERT_EQ(d.DynamicVC_Flush(tervix), 0);
    }
    std::vector<Elem> Expected(const std::vector<VC>& vcs) {
        std::vector<Elem> out;
        for (const VC& e : vcs) out.push_back(Elem{e.t, {static_cast<uint8_t>(e.v >> 1), static_cast<uint8_t>(e.v & 1)}, 0});
        return out;
    }
    uint32_t Nodes() { return t->GetCtnrNodeCount(static_cast<qwrVCCtnr*>(v.rec.vc_container)); }
};

// 40 steps of 1 (2-byte deltas) then 40 steps of 100000 (4-byte deltas).
std::vector<VC> TwoWidths() {
    std::vector<VC> vcs;
    uint64_t time = 10;
    for (int i = 0; i < 40; ++i, time += 1) vcs.push_back({time, static_cast<uint8_t>(i & 3)});
    for (int i = 0; i < 40; ++i, time += 100000) vcs.push_back({time, static_cast<uint8_t>((i + 1) & 3)});
    return vcs;
}

TEST_P(DynVC, BothDirectionsGiveTheSameChunksAndValues) {
    const std::vector<VC> vcs = TwoWidths();
    for (int dir : {0, 1}) {
        SCOPED_TRACE(dir);
        Var fresh{2};
        v.rec = fresh.rec;
        Build(vcs, dir);
        const std::vector<qwrVCMemHdr*> chain = Chain(r, v.get());
        ASSERT_EQ(chain.size(), 2u);
        EXPECT_EQ(qwrVCMemDeltaWidth(chain[0]->format_info), 2u);
        EXPECT_EQ(qwrVCMemDeltaWidth(chain[1]->format_info), 4u);
        EXPECT_EQ(chain[1]->blk_idx, chain[0]->blk_idx + 1);
        EXPECT_EQ(AllElems(r, v.get(), 2), Expected(vcs));
        EXPECT_EQ(Nodes(), 2u);
        // The nodes describe their chunks.
        qwrVCCNode* n = t->GetVCMemHdrNode(chain[1]);
        ASSERT_NE(n, nullptr);
        const std::vector<Elem> second = Elems(r, v.get(), chain[1], 2);
        ASSERT_FALSE(second.empty());
        EXPECT_EQ(t->GetNodeVCCount(n), second.size());
        EXPECT_EQ(U64(uint2{t->GetNodeStartXTag(n).H, t->GetNodeStartXTag(n).L}), second.front().t);
        EXPECT_EQ(U64(uint2{t->GetNodeCloseXTag(n).H, t->GetNodeCloseXTag(n).L}), vcs.back().t);
        t->DestroyVCCtnr(static_cast<qwrVCCtnr*>(v.rec.vc_container));
    }
}

TEST_P(DynVC, AFullBufferIsCutAndBuildingGoesOn) {
    ASSERT_EQ(d.DynamicVC_GetReady(v.get(), 0, 0, 4, 0), 0);
    std::vector<VC> vcs;
    for (uint64_t i = 0; i < 10; ++i) vcs.push_back({100 + 3 * i, static_cast<uint8_t>(i & 3)});
    for (const VC& e : vcs) ASSERT_EQ(Insert(e.t, e.v), 0);
    ASSERT_EQ(d.DynamicVC_Flush(0), 0);
    EXPECT_EQ(Nodes(), 3u);
    EXPECT_EQ(AllElems(r, v.get(), 2), Expected(vcs));
}

TEST_P(DynVC, ChunksThatStartTogetherAreMerged) {
    Build({{10, 1}, {11, 2}, {12, 3}});
    Build({{10, 0}, {20, 1}});
    EXPECT_EQ(Nodes(), 1u);
    qwrVCCNode* n = t->GetCtnrFirstNode(static_cast<qwrVCCtnr*>(v.rec.vc_container));
    EXPECT_EQ(t->GetNodeVCCount(n), 5u);
    EXPECT_EQ(t->GetNodeCloseXTag(n).L, 20u);
    // The old chunk's value changes first, then the new one's.
    EXPECT_EQ(AllElems(r, v.get(), 2), Expected({{10, 1}, {11, 2}, {12, 3}, {10, 0}, {20, 1}}));
    ASSERT_EQ(Chain(r, v.get()).size(), 1u);
}

TEST_P(DynVC, ProbeAndDeleteTervixChunks) {
    Build({{10, 1}, {15, 2}, {20, 3}});
    Build({{100, 1}, {110, 0}, {120, 1}}, 0, 1);
    struct Row {
        uint64_t at;
        int want;
    } rows[] = {{100, 107}, {110, 109}, {15, 108}, {10, 108}, {20, 108}, {50, 109}, {500, 109}};
    for (const Row& row : rows) {
        const qwaxXTag x = XT(row.at);
        EXPECT_EQ(d.DynamicVC_ProbeTervixExtraChunk(v.get(), &x), row.want) << row.at;
    }
    // Only a tervix chunk, and only at its exact start, is deleted.
    qwaxXTag at = XT(10);
    EXPECT_EQ(d.DynamicVC_DeleteChunk(v.get(), &at), -1);
    at = XT(110);
    EXPECT_EQ(d.DynamicVC_DeleteChunk(v.get(), &at), -1);
    at = XT(100);
    EXPECT_EQ(d.DynamicVC_DeleteChunk(v.get(), &at), 0);
    EXPECT_EQ(Nodes(), 1u);
    EXPECT_EQ(AllElems(r, v.get(), 2), Expected({{10, 1}, {15, 2}, {20, 3}}));
    EXPECT_EQ(d.DynamicVC_ProbeTervixExtraChunk(v.get(), &at), 109);
    // A var without a container, and no var at all.
    Var bare{2};
    EXPECT_EQ(d.DynamicVC_ProbeTervixExtraChunk(bare.get(), &at), 109);
}

// A chunk that starts where the one before it ends: a later chunk with the
// same start is merged with it, or replaces it when both are tervix chunks;
// it is never kept beside it.
TEST_P(DynVC, ChunksThatMeetAreMergedOrReplacedByTheirStart) {
    struct Row {
        char tervix;
        std::vector<VC> want;
    } rows[] = {
        {0, {{10, 1}, {20, 2}, {20, 3}, {30, 1}, {20, 0}, {25, 2}}},
        {1, {{10, 1}, {20, 2}, {20, 0}, {25, 2}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int{row.tervix});
        Var fresh{2};
        v.rec = fresh.rec;
        Build({{10, 1}, {20, 2}});
        Build({{20, 3}, {30, 1}}, 0, row.tervix);
        ASSERT_EQ(Nodes(), 2u);
        Build({{20, 0}, {25, 2}}, 0, row.tervix);
        EXPECT_EQ(Nodes(), 2u);
        EXPECT_EQ(AllElems(r, v.get(), 2), Expected(row.want));
        const qwaxXTag at = XT(20);
        // A tervix chunk that starts where another ends is found at its start.
        EXPECT_EQ(d.DynamicVC_ProbeTervixExtraChunk(v.get(), &at), row.tervix ? 107 : 108);
        EXPECT_EQ(d.DynamicVC_DeleteChunk(v.get(), &at), row.tervix ? 0 : -1);
        EXPECT_EQ(AllElems(r, v.get(), 2), Expected(row.tervix ? std::vector<VC>{{10, 1}, {20, 2}} : row.want));
    }
}

TEST_P(DynVC, DeletingTheLastChunkEmptiesTheChain) {
    Build({{5, 1}, {6, 0}}, 0, 1);
    qwaxXTag at = XT(5);
    EXPECT_EQ(d.DynamicVC_DeleteChunk(v.get(), &at), 0);
    EXPECT_EQ(v.rec.head_vc_mem_list, nullptr);
    EXPECT_EQ(v.rec.tail_vc_mem_list, nullptr);
    // A tervix chunk flushed again at the same start replaces the old one.
    Build({{5, 1}, {6, 0}}, 0, 1);
    Build({{5, 2}, {9, 3}}, 0, 1);
    EXPECT_EQ(AllElems(r, v.get(), 2), Expected({{5, 2}, {9, 3}}));
}

TEST_P(DynVC, DeltaModeMakesOneBlockWithDeltaCycles) {
    ASSERT_EQ(d.DynamicVC_GetReady(v.get(), 0, 0, 0, 1), 0);
    const unsigned char a[2] = {0, 1}, b[2] = {1, 1};
    const qwaxXTag t1 = XT(7), t2 = XT(9);
    EXPECT_EQ(d.DynamicVC_InsertOneVC(&t1, nullptr, nullptr, 0, a, 1, 1, 1), 0);
    EXPECT_EQ(d.DynamicVC_InsertOneVC(&t1, nullptr, nullptr, 1, a, 1, 1, 0), 0);  // same value: dropped
    EXPECT_EQ(d.DynamicVC_InsertOneVC(&t1, nullptr, nullptr, 0, b, 1, 0, 1), 0);  // same time and cycle: dropped
    EXPECT_EQ(d.DynamicVC_InsertOneVC(&t1, nullptr, nullptr, 1, b, 1, 1, 1), 0);
    EXPECT_EQ(d.DynamicVC_InsertOneVC(&t2, nullptr, nullptr, 0, a, 1, 1, 1), 0);
    EXPECT_EQ(d.DynamicVC_Flush2(), 0);
    const std::vector<qwrVCMemHdr*> chain = Chain(r, v.get());
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_TRUE(chain[0]->format_info & QWR_VCMEM_DYNAMIC_LAYOUT);
    const std::vector<Elem> got = AllElems(r, v.get(), 2);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].t, 7u);
    EXPECT_EQ(got[1].v, (std::vector<uint8_t>{1, 1}));
    EXPECT_EQ(got[2].t, 9u);
    const qwrVCMemLayout L = qwrVCMemComputeLayout(chain[0], 2);
    EXPECT_EQ(qwrVCLoad32(qwrVCMemSeqAt(chain[0], L, 1)), 1u);  // the delta cycle
}

TEST_P(DynVC, RefusalsOfTheBuilder) {
    WarnLog log;
    // Byte counts: the largest is accepted, one more is refused.
    Var big{QWR_DYNVC_MAX_BYTE_COUNT};
    EXPECT_EQ(d.DynamicVC_GetReady(big.get(), 0, 0, 0, 0), 0);
    Var bigger{QWR_DYNVC_MAX_BYTE_COUNT + 1};
    EXPECT_EQ(d.DynamicVC_GetReady(bigger.get(), 0, 0, 0, 0), -1);
    EXPECT_TRUE(log.has("The byte_count(2097153) of this var is greater than QWAX_MAX_BIT_SIZE."));
    EXPECT_EQ(d.DynamicVC_GetReady(nullptr, 0, 0, 0, 0), -1);
    // A count whose buffer would pass 4 GiB is refused before allocating.
    EXPECT_EQ(d.AllocDynamicVCBuf(big.get(), 0x10000, 0), -1);
    EXPECT_EQ(d.DynamicVC_GetReady(big.get(), 0, 0, 0xFFFFFFFFu, 0), -1);
    // A time of 2^32 or more does not fit a file of 32-bit times.
    ASSERT_EQ(d.DynamicVC_GetReady(v.get(), 0, 0, 0, 0), 0);
    EXPECT_EQ(Insert(uint64_t{1} << 32, 1), -1);
    EXPECT_TRUE(log.has("does not fit the 32-bit times"));
    // ... and is kept whole when the file's times are 64-bit.
    r.max_time(uint64_t{5} << 32);
    ASSERT_EQ(d.DynamicVC_GetReady(v.get(), 0, 0, 0, 0), 0);
    EXPECT_EQ(Insert(uint64_t{1} << 32, 1), 0);
    EXPECT_EQ(Insert((uint64_t{1} << 32) + 70000, 2), 0);
    EXPECT_EQ(d.DynamicVC_Flush(0), 0);
    EXPECT_EQ(AllElems(r, v.get(), 2), Expected({{uint64_t{1} << 32, 1}, {(uint64_t{1} << 32) + 70000, 2}}));
}

TEST_P(DynVC, DefaultCapacityOfAOneBitVar) {
    Var one{1};
    ASSERT_EQ(d.DynamicVC_GetReady(one.get(), 0, 0, 0, 0), 0);
    qwrDynVCState* st = d.GetDynVCState();
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->buf_size, QWR_DYNVC_MIN_BUF_BYTES);
    EXPECT_EQ(st->capacity, ((QWR_DYNVC_MIN_BUF_BYTES - QWR_VCMEM_HDR_SIZE) / 8) & ~uint64_t{3});
}

TEST_P(DynVC, PackedValuesReadBackAsBits) {
    Var bus{8};
    ASSERT_EQ(d.DynamicVC_GetReady(bus.get(), 0, 1, 0, 0), 0);
    EXPECT_TRUE(bus.rec.inf & QWR_VAR_INF_PACKED);
    const unsigned char val[8] = {1, 0, 2, 3, 1, 1, 0, 0};
    const qwaxXTag x = XT(3);
    ASSERT_EQ(d.DynamicVC_InsertOneVC(&x, 0, val), 0);
    ASSERT_EQ(d.DynamicVC_Flush(0), 0);
    const std::vector<Elem> got = AllElems(r, bus.get(), 8);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].v, std::vector<uint8_t>(val, val + 8));
    EXPECT_TRUE(bus.rec.inf & QWR_VAR_INF_HAS_X);  // the value holds an unknown bit
}

TEST_P(DynVC, CallsWithoutAVarBeingBuilt) {
    EXPECT_EQ(d.DynamicVC_ProbeTervixExtraChunk(nullptr), 109);
    EXPECT_EQ(d.DynamicVC_Flush(0), -1);
    EXPECT_EQ(d.DynamicVC_Flush2(), -1);
    // Records of reader-made vars come from the reader's var pool.
    qwrVar* dv = d.GetOneDynamicVarHdl();
    ASSERT_NE(dv, nullptr);
    EXPECT_TRUE(dv->inf2 & QWR_VAR_INF2_NO_IDCODE);
    EXPECT_EQ(dv->head_vc_mem_list, nullptr);
    EXPECT_EQ(d.FreeOneDynamicVarHdl(dv), 0);
    sysDestroyPool(r.data->core_var_pool);
    r.data->core_var_pool = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Containers, DynVC, ::testing::Values(VCCTNR_FLEXIBLE, VCCTNR_AVL),
                         [](const ::testing::TestParamInfo<VCCTNRType>& i) {
                             return std::string(i.param == VCCTNR_AVL ? "Avl" : "Flex");
                         });

}  // namespace
