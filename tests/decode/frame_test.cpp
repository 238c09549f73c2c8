// The decoding frame over value-change blocks placed in the reader's scan
// buffer: record headers and their fields in every byte order, delta times
// (plain, by table, 32- and 64-bit), sequence numbers and delta cycles, the
// glitch flag, the frame's early answers, the pattern table, and damaged
// blocks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "decode_fixture.h"

namespace {

using namespace dectest;
using qwaxgen::ByteWriter;
using qwaxgen::Bytes;
using qwaxgen::EncodeXListData;

constexpr uint32_t kOrders[] = {qwaxgen::kHostOrder, qwaxgen::kHalfSwapOrder, qwaxgen::kReversedOrder};

// ---- record headers ---------------------------------------------------------------------------

struct HeaderRow {
    const char* name;
    uint8_t pattern;                         // 0 scalar, 0x80 with delta cycles
    std::function<void(ByteWriter&)> body;   // records, without the end marker
    bool seq = false;                        // the file records sequence numbers
    bool short_seq = false;                  // one-byte sequence numbers allowed
    uint64_t close = 0;                      // the node's close time (64-bit times when it needs them)
    std::vector<Elem> want;
    bool glitch = false;                     // the var's has-glitch bit afterwards
};

TEST(RecordHeaders, EveryFieldInEveryByteOrder) {
    const std::vector<HeaderRow> rows = {
        {"ValueInNibbleTwoByteDelta", 0, [](ByteWriter& w) { w.u8(0x13).half(300); }, false, false, 300,
         {{300, {2}, 0}}},
        {"ValueByteThenOneByteDelta", 0, [](ByteWriter& w) { w.u8(0x00).u8(77).u8(5); }, false, false, 5,
         {{5, {77}, 0}}},
        {"NibbleFifteenIsFourteen", 0, [](ByteWriter& w) { w.u8(0x0F).u8(1); }, false, false, 1, {{1, {14}, 0}}},
        {"FourByteDelta", 0, [](ByteWriter& w) { w.u8(0x21).word(70000).u8(0x02).u8(1); }, false, false, 70001,
         {{70000, {0}, 0}, {70001, {1}, 0}}},
        {"EightByteDeltaIn64BitBlock", 0, [](ByteWriter& w) { w.u8(0x32).word(1).word(5); }, false, false,
         0x100000005ull, {{0x100000005ull, {1}, 0}}},
        {"EightByteDeltaIn32BitBlockAddsItsLowWord", 0, [](ByteWriter& w) { w.u8(0x32).word(1).word(5); }, false,
         false, 5, {{5, {1}, 0}}},
        {"CarryIntoTheHighWord", 0,
         [](ByteWriter& w) { w.u8(0x21).word(0xFFFFFFFF).u8(0x02).u8(1).u8(0x31).word(1).word(0xFFFFFFFF); }, false,
         false, 0x2FFFFFFFFull,
         {{0xFFFFFFFFull, {0}, 0}, {0x100000000ull, {1}, 0}, {0x1FFFFFFFFull + 0x100000000ull, {0}, 0}}},
        {"LowWordWrapsIn32BitBlock", 0, [](ByteWriter& w) { w.u8(0x21).word(0xFFFFFFFF).u8(0x02).u8(2); }, false,
         false, 0xFFFFFFFF, {{0xFFFFFFFFull, {0}, 0}, {1, {1}, 0}}},
        {"TwoByteSequenceNumber", 0, [](ByteWriter& w) { w.u8(0x41).u8(3).half(500); }, true, false, 3,
         {{3, {0}, 500}}},
        {"FourByteSequenceNumber", 0, [](ByteWriter& w) { w.u8(0x81).u8(3).word(70000); }, true, false, 3,
         {{3, {0}, 70000}}},
        {"OneByteSequenceNumberWhenAllowed", 0, [](ByteWriter& w) { w.u8(0x01).u8(3).u8(9); }, true, true, 3,
         {{3, {0}, 9}}},
        {"OneByteSequenceNumberNotAllowedGivesZero", 0,
         [](ByteWriter& w) { w.u8(0x01).u8(3).u8(0x42).u8(1).half(6); }, true, false, 4,
         {{3, {0}, 0}, {4, {1}, 6}}},
        {"NoSequenceNumbersInTheFile", 0, [](ByteWriter& w) { w.u8(0x41).u8(3); }, false, false, 3, {{3, {0}, 0}}},
        {"DeltaCycles", 0x80, [](ByteWriter& w) { w.u8(0x01).u8(3).u8(7).u8(0x42).u8(0).half(300).u8(0x83).u8(1).word(70000); },
         true, false, 4, {{3, {0}, 7}, {3, {1}, 300}, {4, {2}, 70000}}, true},
        {"ZeroDeltaIsAGlitch", 0, [](ByteWriter& w) { w.u8(0x01).u8(4).u8(0x02).u8(0); }, false, false, 4,
         {{4, {0}, 0}, {4, {1}, 0}}, true},
        {"FirstRecordWithZeroDeltaIsNone", 0, [](ByteWriter& w) { w.u8(0x01).u8(0).u8(0x02).u8(4); }, false, false,
         4, {{0, {0}, 0}, {4, {1}, 0}}, false},
    };
    for (const HeaderRow& row : rows) {
        for (uint32_t order : kOrders) {
            SCOPED_TRACE(std::string(row.name) + " order " + std::to_string(order));
            Unit u(VCCTNR_FLEXIBLE, order);
            u.r.seq_nums(row.seq);
            u.data().fixed_hdr.short_seq_num = row.short_seq ? 1 : 0;
            ByteWriter w(order);
            row.body(w);
            OneNode n(u, RunBytes(row.pattern, w.take()), static_cast<uint32_t>(row.want.size()), row.close);
            buildtest::WarnLog log;
            ASSERT_EQ(n.read(), 0) << log.text();
            EXPECT_EQ(n.elems(), row.want);
            EXPECT_EQ((u.var.rec.inf & QWR_VAR_INF_HAS_GLITCH) != 0, row.glitch);
            EXPECT_EQ(n.block()->xtag_type, (row.close >> 32) ? 1 : 0);
            EXPECT_EQ(u.var.rec.byte_count, 1u);
        }
    }
}

TEST(RecordHeaders, SequenceNumberWidthTheFileCannotHaveIsReported) {
    Unit u;
    u.r.seq_nums(true);
    OneNode n(u, RunBytes(0, {0x01, 3, 0xC2, 1}), 2, 4);
    buildtest::WarnLog log;
    ASSERT_EQ(n.read(), 0);
    EXPECT_TRUE(log.has("The value changes stored in the QWAX file may not be correct.")) << log.text();
    // Code 3 of the second record reads no number either.
    EXPECT_EQ(n.elems(), (std::vector<Elem>{{3, {0}, 0}, {4, {1}, 0}}));
}

TEST(RecordHeaders, DeltaCycleWidthCodeThreeFails) {
    Unit u;
    OneNode n(u, RunBytes(0x80, {0xC2, 3}), 1, 3);
    buildtest::WarnLog log;
    EXPECT_EQ(n.read(), -1);
}

// ---- times ------------------------------------------------------------------------------------

TEST(Times, CalcCurrXTag) {
    struct Row {
        uint2 prev, delta;
        uint8_t type;
        uint2 want;
    };
    const std::vector<Row> rows = {
        {{0, 0xFFFFFFFF}, {0, 1}, 1, {1, 0}},
        {{0, 0xFFFFFFFF}, {0, 1}, 0, {0, 0}},
        {{0, 0xFFFFFFF0}, {1, 0x20}, 1, {2, 0x10}},
        {{0, 0xFFFFFFF0}, {1, 0x20}, 0, {0, 0x10}},
        {{7, 5}, {0, 0}, 1, {7, 5}},
        {{0xFFFFFFFF, 0xFFFFFFFF}, {0, 1}, 1, {0, 0}},
    };
    for (const Row& r : rows) {
        uint2 out{9, 9};
        qwrDisk::CalcCurrXTagFromPrevXTagAndDeltaXTag(out, r.prev, r.delta, r.type);
        EXPECT_EQ(U64(out), U64(r.want));
    }
}

TEST(Times, RunsStartAtTheShiftedTimeTag) {
    Unit u;
    u.data().extend_close_hdr.shifted_xtag = qwaxXTag{1, 100};
    // Two runs: each starts again at the shifted time.
    Bytes raw = RunBytes(0, {0x01, 5, 0x02, 1}, QWR_VC_RUN_MORE);
    Bytes second = RunBytes(0, {0x01, 9});
    raw.insert(raw.end(), second.begin(), second.end());
    OneNode n(u, raw, 3, 0x100000000ull + 109);
    ASSERT_EQ(n.read(), 0);
    EXPECT_EQ(n.elems(), (std::vector<Elem>{{0x100000000ull + 105, {0}, 0}, {0x100000000ull + 106, {1}, 0},
                                            {0x100000000ull + 109, {0}, 0}}));
}

TEST(Times, DeltaTimeTables) {
    Unit u;
    u.data().fixed_hdr.beta_xtag_encode = 1;
    // The table as a file stores it: row 0 of width 8, row 1 of width 4.
    const Bytes list = EncodeXListData({{8, {0x100000000ull, 7, 300}}, {4, {11, 22}}}, u.data().fixed_hdr.byte_order);
    ASSERT_EQ(qwrXListInstall(u.data(), list.data(), list.size(), 2), 0);
    // Code 3: index 0 and no byte; code 0: a one-byte index; code 1 a
    // two-byte index (row 0: the block's session is 0 without layouts).
    ByteWriter w;
    w.u8(0x32).u8(0x02).u8(1).u8(0x11).half(2);
    OneNode n(u, RunBytes(0, w.take()), 3, 0x100000000ull + 307);
    ASSERT_EQ(n.read(), 0);
    EXPECT_EQ(n.elems(), (std::vector<Elem>{{0x100000000ull, {1}, 0}, {0x100000007ull, {1}, 0},
                                            {0x100000000ull + 307, {0}, 0}}));
    // An index beyond the row is damage.
    {
        Unit v;
        v.data().fixed_hdr.beta_xtag_encode = 1;
        ASSERT_EQ(qwrXListInstall(v.data(), list.data(), list.size(), 2), 0);
        OneNode m(v, RunBytes(0, {0x01, 3}), 1, 100);
        buildtest::WarnLog log;
        EXPECT_EQ(m.read(), -1);
        EXPECT_EQ(qwrVCMemHdr::GetRealCount(m.block()), 0u);
    }
    // Direct look-ups.
    uint2 d{0, 0};
    EXPECT_EQ(u.disk().GetDeltaXTagByXIdx(d, 1, 1), 0);
    EXPECT_EQ(U64(d), 22u);
    buildtest::WarnLog log;
    EXPECT_EQ(u.disk().GetDeltaXTagByXIdx(d, 0, 2), -1);
    EXPECT_EQ(u.disk().GetDeltaXTagByXIdx(d, 2, 1), -1);
}

TEST(Times, SplitValueChangeFilesStoreDeltasPlainly) {
    Unit u;
    u.data().fixed_hdr.beta_xtag_encode = 1;
    qwrScanBuf* s = nullptr;
    ASSERT_EQ(u.disk().GetVCScanBuf(0, &s), 0);
    u.hold(5, {0x05, 0x07});
    s->vc_qwax_idx = 2;  // a split value-change file: no table
    uint2 d{0, 0};
    EXPECT_EQ(u.disk().ReadDeltaXTagFromSBuf_HasReduce(s, 0x00, d, 0), 0);
    EXPECT_EQ(U64(d), 5u);
}

// ---- glitches ---------------------------------------------------------------------------------

TEST(Glitches, OnlyInsideTheShowGlitchWindow) {
    struct Row {
        uint64_t start, end;
        bool glitch;
    };
    // Two value changes at time 0x100000004.
    for (const Row& row : std::vector<Row>{{0, ~0ull, true},
                                           {0x100000004ull, 0x100000004ull, true},
                                           {0x100000005ull, ~0ull, false},
                                           {0, 0x100000003ull, false},
                                           // Each word inside on its own, the time outside.
                                           {0x000000005ull, 0x200000003ull, true},
                                           {0x200000000ull, 0x300000010ull, false}}) {
        Unit u;
        u.disk().SetShowGlitchStartXTag(1, qwaxXTag{static_cast<uint32_t>(row.start >> 32), static_cast<uint32_t>(row.start)});
        u.disk().SetShowGlitchEndXTag(1, qwaxXTag{static_cast<uint32_t>(row.end >> 32), static_cast<uint32_t>(row.end)});
        ByteWriter w;
        w.u8(0x31).word(1).word(4).u8(0x02).u8(0);
        OneNode n(u, RunBytes(0, w.take()), 2, 0x100000004ull);
        ASSERT_EQ(n.read(), 0);
        EXPECT_EQ((u.var.rec.inf & QWR_VAR_INF_HAS_GLITCH) != 0, row.glitch) << row.start << ".." << row.end;
    }
    // Without the use flag the window takes the file's time range.
    Unit u;
    u.data().flush_hdr.min_xtag = qwaxXTag{0, 10};
    u.data().flush_hdr.max_xtag = qwaxXTag{0, 20};
    u.disk().SetShowGlitchStartXTag(0, qwaxXTag{5, 5});
    u.disk().SetShowGlitchEndXTag(0, qwaxXTag{5, 5});
    EXPECT_EQ(U64(u.state().glitch_start), 10u);
    EXPECT_EQ(U64(u.state().glitch_end), 20u);
}

// Two value changes at one time mark a glitch in every kind of run whose
// records are written in streaks, and only inside the window; the change
// after them and the times and values stay as written.
TEST(Glitches, EveryStreakedRunKindMarksAZeroDeltaInsideTheWindow) {
    using qwaxgen::VcChange;
    const double x = 2.5;
    const struct Kind {
        const char* name;
        qwaxgen::VcRun run;
    } kinds[] = {
        {"scalar", qwaxgen::ScalarRun({qwaxgen::Scalar(4, 1), qwaxgen::Scalar(4, 0), qwaxgen::Scalar(9, 1)})},
        {"n-byte bus", qwaxgen::BusRun(4, 8,
                                       {qwaxgen::BusValue(4, Bytes(8, 1)), qwaxgen::BusValue(4, Bytes(8, 2)),
                                        qwaxgen::BusValue(9, Bytes(8, 3))}, 3)},
        {"a/b bus", qwaxgen::BusRun(5, 33,
                                    {qwaxgen::PlaneValue(4, {1, 0}, {0, 0}), qwaxgen::PlaneValue(4, {2, 1}, {0, 1}),
                                     qwaxgen::FirstPlaneValue(9, {3, 0})})},
        {"real", qwaxgen::RealRun({qwaxgen::RealValue(4, x), qwaxgen::RealValue(4, -x), qwaxgen::RealValue(9, x)})},
    };
    const struct Window {
        uint64_t start, end;
        bool glitch;
    } windows[] = {{0, ~0ull, true}, {4, 4, true}, {5, ~0ull, false}, {0, 3, false}};
    for (uint32_t order : kOrders) {
        for (const Kind& k : kinds) {
            for (const Window& w : windows) {
                SCOPED_TRACE(std::string(k.name) + " order " + std::to_string(order) + " window " +
                             std::to_string(w.start) + ".." + std::to_string(w.end));
                Unit u(VCCTNR_FLEXIBLE, order);
                u.disk().SetShowGlitchStartXTag(1, qwaxXTag{static_cast<uint32_t>(w.start >> 32), static_cast<uint32_t>(w.start)});
                u.disk().SetShowGlitchEndXTag(1, qwaxXTag{static_cast<uint32_t>(w.end >> 32), static_cast<uint32_t>(w.end)});
                qwaxgen::VcContext ctx;
                ctx.order = order;
                const qwaxgen::VcSegment seg{{k.run}};
                const qwaxgen::SegmentSummary sum = qwaxgen::Summarize(seg);
                OneNode n(u, qwaxgen::EncodeSegment(seg, ctx), sum.count(), sum.last());
                ASSERT_EQ(n.read(), 0);
                EXPECT_EQ((u.var.rec.inf & QWR_VAR_INF_HAS_GLITCH) != 0, w.glitch);
                const std::vector<Elem> got = n.elems();
                ASSERT_EQ(got.size(), 3u);
                EXPECT_EQ(got[0].t, 4u);
                EXPECT_EQ(got[1].t, 4u);
                EXPECT_EQ(got[2].t, 9u);
            }
        }
    }
}

// ---- the frame's early answers ----------------------------------------------------------------

TEST(Frame, NodesThatNeedNoRead) {
    {
        // Count 0: nothing read (no block is held at all).
        Unit u;
        VarNodes vn(u.disk(), u.var.get(), {NodeSpec{0, 0, 0, 9, 0}});
        EXPECT_EQ(vn.read(0), 0);
        EXPECT_EQ(vn.block(0)->vc_elem_count, 0u);
    }
    {
        // A node already read answers at once, even when its block went away.
        Unit u;
        OneNode n(u, RunBytes(0, {0x01, 3}), 1, 3);
        ASSERT_EQ(n.read(), 0);
        qwrVCMemHdr* b = n.block();
        qwrScanBuf* s = nullptr;
        ASSERT_EQ(u.disk().GetVCScanBuf(0, &s), 0);
        s->is_dcmp = 0;
        EXPECT_EQ(n.read(), 0);
        EXPECT_EQ(n.block(), b);
    }
    {
        // A block of event value changes is kept in the container.
        Unit u;
        OneNode n(u, RunBytes(0, {0x01, 3}), 1, 3);
        n.block()->format_info |= QWR_VCMEM_EVENT;
        EXPECT_EQ(n.read(), 0);
        EXPECT_EQ(n.block()->vc_elem_count, 0u);
    }
    {
        // A computed node of an ordinary var.
        Unit u;
        OneNode n(u, RunBytes(0, {0x01, 3}), 1, 3);
        n.block()->format_info |= QWR_VCMEM_KRD_GATE;
        qwrtest::CaptureStd cap;
        const qwaxRC rc = n.read();
        std::fflush(stdout);
        cap.Stop();
        EXPECT_EQ(rc, -1);
        EXPECT_NE(cap.out().find("signal (idcode = 7) at node (0, 0) ~ (0, 3) is compute node.\n"), std::string::npos)
            << cap.out();
    }
}

TEST(Frame, ChainBlockNodesReadTheChainStream) {
    Unit u;
    OneNode n(u, RunBytes(0, {0x01, 3, 0x02, 4}), 2, 7, true);
    ASSERT_EQ(n.read(), 0);
    EXPECT_EQ(n.elems(), Scalars({3, 7}, {0, 1}));
    EXPECT_NE(n.block()->format_info & QWR_VCMEM_FROM_CHAIN, 0);
    EXPECT_EQ(n.block()->blk_idx, 5u);
}

// ---- the pattern table ------------------------------------------------------------------------

TEST(Frame, PatternsWithoutADecoderAreUnrecognized) {
    for (unsigned code : {1u, 2u, 8u, 23u, 39u, 41u, 100u, 127u}) {
        SCOPED_TRACE(code);
        Unit u;
        OneNode n(u, RunBytes(static_cast<uint8_t>(code), {0, 1, 0, 0, 0, 0x01, 3}), 1, 3);
        buildtest::WarnLog log;
        EXPECT_EQ(n.read(), -1);
        EXPECT_TRUE(log.has("The data stored in the QWAX file is not correct. \n")) << log.text();
        EXPECT_EQ(n.block()->vc_elem_count, 0u);
        EXPECT_EQ(qwrVCPatternRowOf(code).reader, nullptr);
    }
    // The rows of built patterns keep their prefix.
    EXPECT_EQ(qwrVCPatternRowOf(4).prefix, QWR_VC_PREFIX_READ);
    EXPECT_EQ(qwrVCPatternRowOf(22).prefix, QWR_VC_PREFIX_RAW_STRING);
    EXPECT_EQ(qwrVCPatternRowOf(40).prefix, QWR_VC_PREFIX_STYLE_READ);
    EXPECT_EQ(qwrVCPatternRowOf(32).enc, 3);
    EXPECT_EQ(qwrVCPatternRowOf(32).size, 8u);
    EXPECT_NE(qwrVCPatternRowOf(0).reader, nullptr);
    EXPECT_NE(qwrVCPatternRowOf(0x83).reader, nullptr);  // the delta-cycle flag is not part of the code
}

// ---- damaged blocks ---------------------------------------------------------------------------

TEST(Damage, BlocksThatCannotBeDecoded) {
    struct Row {
        const char* name;
        Bytes raw;
        uint32_t count;
        uint64_t close;
        qwaxRC rc;
    };
    const std::vector<Row> rows = {
        {"NoEndMarker", {0, 0x01, 3, 0x02, 4}, 2, 7, -1},
        {"CutInsideTheDelta", {0, 0x21, 1, 2}, 1, 7, -1},
        {"CutBeforeTheValueByte", {0, 0x00}, 1, 7, -1},
        {"NoPatternByte", {}, 1, 7, -1},
        {"MoreRecordsThanTheNodeCounts", RunBytes(0, {0x01, 3, 0x02, 4, 0x01, 1}), 2, 8, -1},
        {"ClockBeyondTheNodeCount", RunBytes(3, ByteWriter().u8(0x14).half(2).word(10).half(9).u8(0).take()), 5, 200,
         -1},
        {"ClockRecordCut", RunBytes(3, {0x14, 0, 2}), 5, 200, -1},
        {"HugeNodeCount", RunBytes(0, {0x01, 3}), 0xFFFFFFFFu, 3, -1},
        {"SecondRunUnknown", [] {
             Bytes b = RunBytes(0, {0x01, 3}, QWR_VC_RUN_MORE);
             b.push_back(41);
             return b;
         }(), 1, 3, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Unit u;
        OneNode n(u, row.raw, row.count, row.close);
        buildtest::WarnLog log;
        EXPECT_EQ(n.read(), row.rc);
        // A failed node keeps nothing, stays unloaded, and fails again.
        EXPECT_EQ(n.block()->vc_elem_count, 0u);
        EXPECT_FALSE(n.vn->t->IsNodeLoaded(n.vn->node(0)));
        EXPECT_EQ(n.read(), row.rc);
    }
}

// Single-bit changes of a valid block: the read either succeeds with at
// most the node's count, or fails; it never reads or writes out of bounds.
// The test suite flips a fifth of the bits (every bit position of a byte in
// turn); with QWR_SWEEP_WHOLE set (fuzz/run) every bit.
TEST(Damage, FlippedBits) {
    const bool whole = std::getenv("QWR_SWEEP_WHOLE") != nullptr;
    qwaxgen::VcSegment seg;
    std::vector<qwaxgen::VcChange> c;
    for (uint32_t i = 0; i < 12; ++i) c.push_back(qwaxgen::Scalar(3ull * i + (i > 6 ? 70000 : 0), static_cast<uint8_t>(i % 5 ? i % 4 : 20)));
    qwaxgen::ClockRecord clk;
    clk.begin = 80000;
    clk.first_delta = 3;
    clk.period = 5;
    clk.repeat = 6;
    clk.pattern = 2;
    seg.runs = {qwaxgen::ScalarRun(c), qwaxgen::ClockRun({clk})};
    const Bytes good = buildtest::Encode(seg);
    for (size_t bit = 0; bit < good.size() * 8; ++bit) {
        if (!whole && bit % 5 != (bit / 40) % 5) continue;
        Bytes raw = good;
        raw[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        Unit u;
        OneNode n(u, raw, 19, 80033);
        buildtest::WarnLog log;
        const qwaxRC rc = n.read();
        EXPECT_TRUE(rc == 0 || rc == -1) << bit << " " << rc;
        EXPECT_LE(n.block()->vc_elem_count, 19u);
        if (rc != 0) {
            EXPECT_EQ(n.block()->vc_elem_count, 0u);
        }
    }
}

}  // namespace
