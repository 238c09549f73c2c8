// Clean-up after decoding: a node's first value change that repeats the
// last value of the computed block before it, and a P2S node's last value
// change at the start time of the event node after it.
#include <gtest/gtest.h>

#include <vector>

#include "decode_fixture.h"

namespace {

using namespace dectest;

// Two scalar nodes of the unit's var, one after the other in block 5.
struct TwoNodes {
    Unit u;
    std::unique_ptr<VarNodes> vn;

    TwoNodes(const std::vector<qwaxgen::VcChange>& first, const std::vector<qwaxgen::VcChange>& second, bool flex = true)
        : u(flex ? VCCTNR_FLEXIBLE : VCCTNR_AVL) {
        qwaxgen::VcContext ctx;
        const qwaxgen::VcSegment s0{{qwaxgen::ScalarRun(first)}}, s1{{qwaxgen::ScalarRun(second)}};
        const auto a = qwaxgen::Summarize(s0), b = qwaxgen::Summarize(s1);
        Bytes raw = qwaxgen::EncodeSegment(s0, ctx);
        const uint32_t off = static_cast<uint32_t>(raw.size());
        const Bytes more = qwaxgen::EncodeSegment(s1, ctx);
        raw.insert(raw.end(), more.begin(), more.end());
        u.hold(5, raw);
        vn = std::make_unique<VarNodes>(u.disk(), u.var.get(),
                                        std::vector<NodeSpec>{NodeSpec{a.count(), a.first(), a.last(), 5, 0, false, 0},
                                                              NodeSpec{b.count(), b.first(), b.last(), 5, off, false, 0}});
    }
    const qwrIVCContainer* t() const { return vn->t; }
};

std::vector<qwaxgen::VcChange> S(std::initializer_list<std::pair<uint64_t, uint8_t>> v) {
    std::vector<qwaxgen::VcChange> out;
    for (auto [t, x] : v) out.push_back(qwaxgen::Scalar(t, x));
    return out;
}

TEST(CleanUp, FirstValueRepeatingTheComputedBlockBeforeGoes) {
    struct Row {
        const char* name;
        std::vector<qwaxgen::VcChange> second;
        std::vector<Elem> want;  // node 1 after the read; empty: the node left the container
        uint64_t start;
    };
    const std::vector<Row> rows = {
        {"Repeated", S({{20, 1}, {25, 0}, {30, 1}}), Scalars({25, 30}, {0, 1}), 25},
        {"Different", S({{20, 0}, {25, 1}}), Scalars({20, 25}, {0, 1}), 20},
        {"OnlyTheRepeatedValue", S({{20, 1}}), {}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TwoNodes n(S({{1, 0}, {10, 1}}), r.second);
        ASSERT_EQ(n.vn->read(0), 0);
        // The first node's block holds computed value changes.
        n.vn->block(0)->format_info |= QWR_VCMEM_KRD_GATE;
        qwrVCCNode* node = n.vn->node(1);
        ASSERT_EQ(n.u.disk().ReadVCOnDemand(n.u.var.get(), node, nullptr, nullptr), 0);
        if (r.want.empty()) {
            EXPECT_EQ(node, nullptr);
            EXPECT_EQ(n.vn->nodes().size(), 1u);
            continue;
        }
        EXPECT_EQ(n.vn->block(1)->vc_elem_count, r.want.size());
        EXPECT_EQ(BlockElems(n.u.disk(), n.u.var.get(), n.vn->block(1)), r.want);
        EXPECT_EQ(n.t()->GetNodeStartXTagL(n.vn->node(1)), r.start);
        EXPECT_EQ(n.t()->GetNodeVCCount(n.vn->node(1)), r.want.size());
        EXPECT_TRUE(n.t()->IsNodeLoaded(n.vn->node(1)));
        // The chain still runs through both blocks.
        EXPECT_EQ(n.t()->GetNextVCMemHdr(n.vn->block(0)), n.vn->block(1));
    }
}

TEST(CleanUp, LastValueAtAnEventNodeStartGoes) {
    struct Row {
        const char* name;
        std::vector<qwaxgen::VcChange> first;
        uint64_t event_start;
        char removed;
        uint32_t real_count;  // node 0's value changes left (0: node gone)
    };
    const std::vector<Row> rows = {
        {"LastAtEventTime", S({{50, 0}, {70, 1}, {100, 0}}), 100, 0, 2},
        {"OnlyValueAtEventTime", S({{100, 1}}), 100, 1, 0},
        {"EventOneLater", S({{50, 0}, {100, 1}}), 101, 0, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TwoNodes n(r.first, S({{r.event_start, 1}, {r.event_start + 5, 0}}));
        ASSERT_EQ(n.vn->read(0), 0);
        n.t()->GetNodeRecord(n.vn->node(1))->flag |= 1u << 31;
        qwrVCCNode* node = n.vn->node(0);
        char removed = 9;
        ASSERT_EQ(n.u.disk().RemoveDumpedValueAtEventTimeForVCC(n.u.var.get(), node, removed), 0);
        EXPECT_EQ(removed, r.removed);
        if (r.real_count == 0) {
            EXPECT_EQ(node, nullptr);
            EXPECT_EQ(n.vn->nodes().size(), 1u);
            EXPECT_EQ(n.t()->GetVarHeadVCMemHdr(n.u.var.get()), n.vn->block(0));
            continue;
        }
        EXPECT_EQ(qwrVCMemHdr::GetRealCount(n.vn->block(0)), r.real_count);
    }
}

}  // namespace
