// Reader-made property values: interned result strings, one pattern-23 block
// per flush read back through the block accessors, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vcmem/build_fixture.h"
#include "vcmem/dynamic_vc.h"

namespace {

using namespace buildtest;

// Splits a 64-bit time into its high and low 32-bit words, so 2^32 becomes H = 1, L = 0.
qwaxXTag XT(uint64_t t) { return qwaxXTag{static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t)}; }

// One property value. The end time comes first, so {100, 90, "pass", 1} ends at 100 and began at
// 90.
struct PropVC {
    uint64_t end, begin;
    std::string result;
    unsigned seq;
};

class DynProp : public ::testing::TestWithParam<VCCTNRType> {
protected:
    Reader r{GetParam()};
    Var v{1};
    qwrDisk& d = r.disk;

    // The times and the string are passed by pointer and need only live for the call.
    // RefusalsAndShortFlushes passes temporaries and still expects "a" after the flush, so the
    // builder must not depend on the caller's buffer.
    qwaxRC Put(const PropVC& p) {
        const qwaxXTag e = XT(p.end), b = XT(p.begin);
        return d.DynamicVC_InsertOneVC_PROP(&e, &b, p.seq,
                                            reinterpret_cast<const unsigned char*>(p.result.c_str()));
    }
    // Walks the var's whole chain, so values from earlier flushes come first and those of the
    // latest flush last.
    std::vector<PropVC> ReadBack() {
        std::vector<PropVC> out;
        qwrVCMemAccess* a = d.GetVCMemAccess();
        const qwrVCVar vv = qwrVCVarOf(v.get());
        for (qwrVCMemHdr* b : Chain(r, v.get())) {
            // The checks in here are EXPECT because a fatal ASSERT can't be used in a function
            // that returns a value.
            EXPECT_EQ(b->pattern_style, QWR_PAT_DYN_PROP);
            for (uint32_t i = 0; i < b->vc_elem_count; ++i) {
                qwaxXTag begin{}, end{};
                char* result = nullptr;
                unsigned seq = 0;
                unsigned char ctrl = 0;
                char* detail = nullptr;
                EXPECT_EQ(a->GetPropVarValByVCMemIdx(begin, end, result, seq, ctrl, b, i, detail, &vv, 1), 0);
                // The accessor hands out begin before end, while PropVC stores end first. A null
                // result is turned into an empty string, as std::string can't be built from null.
                out.push_back({(uint64_t{end.H} << 32) | end.L, (uint64_t{begin.H} << 32) | begin.L,
                               result ? result : "", seq});
            }
        }
        return out;
    }
};

TEST_P(DynProp, StringsAreSharedAndTheNodeSpansTheEndTimes) {
    r.seq_nums(true);
    const std::vector<PropVC> vcs = {{100, 90, "pass", 1}, {130, 120, "fail", 2}, {150, 149, "pass", 3}};
    ASSERT_EQ(d.DynamicVC_GetReady_PROP(v.get(), 3), 0);
    EXPECT_EQ(qwrVarTypeByte(v.get()), 54);
    EXPECT_EQ(v.rec.byte_count, 4u);
    for (const PropVC& p : vcs) ASSERT_EQ(Put(p), 0);
    ASSERT_EQ(d.DynamicVC_Flush_PROP(), 0);
    qwrDynVCState* st = d.GetDynVCState();
    // Three inserts but two distinct strings: "pass" is index 0 and is reused by the third value,
    // "fail" is index 1.
    EXPECT_EQ(st->prop_str_count, 2u);
    char* s = nullptr;
    ASSERT_EQ(d.GetDynamicPropStrByIdx(1, s), 0);
    EXPECT_STREQ(s, "fail");
    EXPECT_EQ(d.GetDynamicPropStrByIdx(2, s), -1);  // no third string was made
    const qwrIVCContainer* t = r.table();
    qwrVCCNode* n = t->GetCtnrFirstNode(static_cast<qwrVCCtnr*>(v.rec.vc_container));
    ASSERT_NE(n, nullptr);
    // The node is keyed by end times: it starts at 100, the first end, not at the begin time 90.
    EXPECT_EQ(t->GetNodeStartXTag(n).L, 100u);
    EXPECT_EQ(t->GetNodeCloseXTag(n).L, 150u);
    // The ends 100, 130, 150 step by 30 and 20, and the larger step is kept.
    EXPECT_EQ(t->GetNodeMaxDeltaXTag(n).L, 30u);
    EXPECT_EQ(t->GetNodeVCCount(n), 3u);
    const std::vector<PropVC> got = ReadBack();
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].end, vcs[i].end);
        EXPECT_EQ(got[i].begin, vcs[i].begin);
        EXPECT_EQ(got[i].result, vcs[i].result);
        EXPECT_EQ(got[i].seq, vcs[i].seq);
    }
    // A second var gets a later string the next index.
    Var w{1};
    // Strings are counted per reader, not per var, so the count goes on from 2 to 3.
    ASSERT_EQ(d.DynamicVC_GetReady_PROP(w.get(), 1), 0);
    ASSERT_EQ(Put({200, 200, "vacuous", 0}), 0);
    ASSERT_EQ(d.DynamicVC_Flush_PROP(), 0);
    EXPECT_EQ(st->prop_str_count, 3u);
}

TEST_P(DynProp, ThreeHundredStringsOutgrowTheFirstIndexArray) {
    ASSERT_EQ(d.DynamicVC_GetReady_PROP(v.get(), 300), 0);
    std::vector<PropVC> vcs;
    // Ends run from 1000 to 3990 with one shared begin. Each string is different, so none can be
    // reused and the index array has to grow.
    for (unsigned i = 0; i < 300; ++i) vcs.push_back({1000 + 10 * uint64_t{i}, 1000, "result " + std::to_string(i), 0});
    for (const PropVC& p : vcs) ASSERT_EQ(Put(p), 0);
    ASSERT_EQ(d.DynamicVC_Flush_PROP(), 0);
    const std::vector<PropVC> got = ReadBack();
    ASSERT_EQ(got.size(), 300u);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].result, vcs[i].result) << i;
}

TEST_P(DynProp, RefusalsAndShortFlushes) {
    WarnLog log;
    EXPECT_EQ(d.DynamicVC_Flush_PROP(), -1);
    EXPECT_EQ(d.DynamicVC_GetReady_PROP(v.get(), 0), -1);
    EXPECT_EQ(d.DynamicVC_InsertOneVC_PROP(nullptr, nullptr, 0, nullptr), -1);
    ASSERT_EQ(d.DynamicVC_GetReady_PROP(v.get(), 2), 0);
    ASSERT_EQ(Put({10, 5, "a", 0}), 0);
    ASSERT_EQ(Put({20, 15, "b", 0}), 0);
    // A refused insert doesn't end the build: the flush below still succeeds with "a" and "b".
    EXPECT_EQ(Put({30, 25, "c", 0}), -1);  // beyond the count announced
    EXPECT_EQ(Put({uint64_t{1} << 32, 0, "d", 0}), -1);  // beyond 32-bit times
    ASSERT_EQ(d.DynamicVC_Flush_PROP(), 0);
    // Fewer than announced: the block holds what was inserted.
    ASSERT_EQ(d.DynamicVC_GetReady_PROP(v.get(), 5), 0);
    ASSERT_EQ(Put({40, 35, "a", 0}), 0);
    ASSERT_EQ(d.DynamicVC_Flush_PROP(), 0);
    const std::vector<PropVC> got = ReadBack();
    // Two values from the first flush plus one from the second, which is why index 2 holds the
    // value ending at 40.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].end, 40u);
    EXPECT_EQ(got[2].begin, 35u);
    EXPECT_EQ(got[2].result, "a");
}

// Runs each test once per container type, since the results must not depend on how nodes are
// stored.
INSTANTIATE_TEST_SUITE_P(Containers, DynProp, ::testing::Values(VCCTNR_FLEXIBLE, VCCTNR_AVL),
                         [](const ::testing::TestParamInfo<VCCTNRType>& i) {
                             return std::string(i.param == VCCTNR_AVL ? "Avl" : "Flex");
                         });

}  // namespace
