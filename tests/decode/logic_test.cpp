// Logic value patterns: clock records and their periods, several runs of
// one var in one node, clock-repeat records of scalar and bus runs, and
// clock-encoded scalar blocks (retrieval by logical index against the
// expanded decoding of the same records).
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "decode_fixture.h"

namespace {

using namespace dectest;
using qwaxgen::ByteWriter;

// ---- clock runs ------------------------------------------------------------------------------

struct ClockRow {
    const char* name;
    // Writes the records without the pattern byte and end marker, which RunBytes adds. The fields
    // go in the order header, begin, first delta, period, repeat count, pattern.
    std::function<void(ByteWriter&)> records;
    // Also picks the time width. A non-zero high word gives the block 64-bit times, otherwise
    // times are kept in 32 bits and wrap.
    uint64_t close;
    // Becomes the block's shifted time tag, from which a record with begin code 0 starts.
    uint64_t shift;
    // The size is also passed as the node's count, so a row must list each value change its
    // records expand to.
    std::vector<uint64_t> times;
    std::vector<uint8_t> values;
};

// H = begin code << 6 | first code << 4 | period code << 2 | repeat code << 1.
uint8_t ClockH(int bc, int fc, int pc, int rc) { return static_cast<uint8_t>((bc << 6) | (fc << 4) | (pc << 2) | (rc << 1)); }

// Width codes as the rows use them: begin takes no bytes for 0, two for 1, four for 2 and eight
// for 3, and the first delta follows the same scale. The period takes two bytes for 0, four for 1,
// eight for 2 and none for 3. The repeat count takes two for 0 and four for 1.
TEST(ClockRuns, PeriodsPatternsAndFieldWidths) {
    auto rec = [](uint8_t p) {
        return [p](ByteWriter& w) { w.u8(ClockH(2, 1, 0, 0)).word(100).half(5).half(10).half(3).u8(p); };
    };
    // A repeat count of 3 makes four value changes: the begin time 100, 100 + 5 by the first
    // delta, then the period of 10 twice, giving 115 and 125.
    const std::vector<uint64_t> t4 = {100, 105, 115, 125};
    // A pattern code gives a first value and then an alternating pair, and the first value need
    // not belong to the pair: pattern 2 reads 2 and then 1, 0, 1, pattern 6 reads 0 and then 3, 2,
    // 3.
    const std::vector<ClockRow> rows = {
        {"PatternZero", rec(0), 125, 0, t4, {0, 1, 0, 1}},
        {"PatternOne", rec(1), 125, 0, t4, {1, 0, 1, 0}},
        {"PatternTwo", rec(2), 125, 0, t4, {2, 1, 0, 1}},
        {"PatternFour", rec(4), 125, 0, t4, {2, 3, 2, 3}},
        {"PatternFive", rec(5), 125, 0, t4, {3, 2, 3, 2}},
        {"PatternSix", rec(6), 125, 0, t4, {0, 3, 2, 3}},
        {"WideFields",
         [](ByteWriter& w) { w.u8(ClockH(3, 3, 2, 1)).word(1).word(0).word(0).word(5).word(0).word(10).word(2).u8(0); },
         0x100000000ull + 15, 0, {0x100000000ull, 0x100000005ull, 0x10000000Full}, {0, 1, 0}},
        {"NoBeginDeltaStartsAtTheShiftedTime",
         [](ByteWriter& w) { w.u8(ClockH(0, 1, 0, 0)).half(5).half(10).half(1).u8(0); }, 0x700000005ull,
         0x700000000ull, {0x700000000ull, 0x700000005ull}, {0, 1}},
        {"FieldsWithoutBytesKeepThePreviousRecords",
         [](ByteWriter& w) {
             // Expands to 10, 10 + 3 = 13 and 13 + 7 = 20, and leaves first delta 3 and period 7
             // for the next record to reuse.
             w.u8(ClockH(1, 1, 0, 0)).half(10).half(3).half(7).half(2).u8(0);
             // First code 0 and period code 3 store no bytes, so only begin, repeat count and
             // pattern follow. Its changes are 50, 53, 60 and 67. The begin is 50 and not 20 + 50,
             // so it does not count from the last change of the record before.
             w.u8(ClockH(1, 0, 3, 0)).half(50).half(3).u8(1);
         },
         67, 0, {10, 13, 20, 50, 53, 60, 67}, {0, 1, 0, 1, 0, 1, 0}},
        {"PeriodWrapsIn32BitBlocks",
         [](ByteWriter& w) { w.u8(ClockH(2, 1, 1, 0)).word(0xFFFFFFF0u).half(5).word(0x10).half(2).u8(0); },
         0xFFFFFFFF, 0, {0xFFFFFFF0ull, 0xFFFFFFF5ull, 0x5}, {0, 1, 0}},
        {"PeriodCarriesIn64BitBlocks",
         [](ByteWriter& w) { w.u8(ClockH(2, 1, 1, 0)).word(0xFFFFFFF0u).half(5).word(0x10).half(2).u8(0); },
         0x100000005ull, 0, {0xFFFFFFF0ull, 0xFFFFFFF5ull, 0x100000005ull}, {0, 1, 0}},
        {"RepeatZeroIsOneValueChange", [](ByteWriter& w) { w.u8(ClockH(1, 1, 0, 0)).half(9).half(1).half(1).half(0).u8(3); },
         9, 0, {9}, {2}},
    };
    for (const ClockRow& row : rows) {
        for (uint32_t order : {qwaxgen::kHostOrder, qwaxgen::kHalfSwapOrder, qwaxgen::kReversedOrder}) {
            SCOPED_TRACE(std::string(row.name) + " " + std::to_string(order));
            Unit u(VCCTNR_FLEXIBLE, order);
            // Must be in place before the read, since a record without a begin delta takes its
            // start from here.
            u.data().extend_close_hdr.shifted_xtag = qwaxXTag{static_cast<uint32_t>(row.shift >> 32), static_cast<uint32_t>(row.shift)};
            ByteWriter w(order);
            row.records(w);
            OneNode n(u, RunBytes(3, w.take()), static_cast<uint32_t>(row.times.size()), row.close);
            ASSERT_EQ(n.read(), 0);
            EXPECT_EQ(n.elems(), Scalars(row.times, row.values));
        }
    }
}

// The printed repeat count is the stored field, 1, while the node holds two value changes, at 9
// and 10.
TEST(ClockRuns, DebugModesPrintEachRecord) {
    Unit u;
    OneNode n(u, RunBytes(3, ByteWriter().u8(ClockH(1, 1, 0, 0)).half(9).half(1).half(4).half(1).u8(0).take()), 2, 10);
    // The mode is set through the class and not through this unit's reader, so it has to be put
    // back to 0 before the test ends or later tests would print as well.
    qwrDisk::qwrSetIsQreadMode(1);
    qwrtest::CaptureStd cap;
    const qwaxRC rc = n.read();
    // Pushes text still buffered in stdout out to the capture. After Stop it would be missing from
    // cap.out().
    std::fflush(stdout);
    cap.Stop();
    qwrDisk::qwrSetIsQreadMode(0);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(cap.out().find("bgn(0 9) 1st_dlt(0 1) prd(0 4) rep_cnt(1) clk_ptrn(0)\n"), std::string::npos) << cap.out();
}

// ---- several runs of one var in one node ---------------------------------------------------------

TEST(Runs, EveryRunOfANodeIsKept) {
    // Expands to 100, 105 and 110 with values 0, 1, 0.
    const Bytes clock = ByteWriter().u8(ClockH(1, 1, 0, 0)).half(100).half(5).half(5).half(2).u8(0).take();
    struct Row {
        const char* name;
        // Each pair is a run's pattern byte (0 scalar, 3 clock) and its records.
        std::vector<std::pair<uint8_t, Bytes>> runs;
        std::vector<uint64_t> times;
        std::vector<uint8_t> values;
    };
    // Each run's times start again from the shifted time, 0 here. In TwoScalarRuns the second
    // run's delta of 20 therefore lands at 20 and not at 7 + 20. A scalar header's low nibble is
    // the value plus one, so 0x03 means value 2.
    const std::vector<Row> rows = {
        // Two scalar runs: the second used to replace the first.
        {"TwoScalarRuns", {{0, {0x01, 3, 0x02, 4}}, {0, {0x03, 20, 0x01, 1}}}, {3, 7, 20, 21}, {0, 1, 2, 0}},
        {"ClockThenScalar", {{3, clock}, {0, {0x02, 200}}}, {100, 105, 110, 200}, {0, 1, 0, 1}},
        {"ScalarThenClock", {{0, {0x02, 50}}, {3, clock}}, {50, 100, 105, 110}, {1, 0, 1, 0}},
        {"ScalarClockScalar", {{0, {0x02, 50}}, {3, clock}, {0, {0x04, 250}}}, {50, 100, 105, 110, 250},
         {1, 0, 1, 0, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes raw;
        for (size_t i = 0; i < row.runs.size(); ++i) {
            // The marker after a run tells the reader whether another pattern byte follows, so
            // only the last run may carry the end marker.
            const Bytes r = RunBytes(row.runs[i].first, row.runs[i].second,
                                     i + 1 == row.runs.size() ? QWR_VC_RUN_END : QWR_VC_RUN_MORE);
            raw.insert(raw.end(), r.begin(), r.end());
        }
        Unit u;
        OneNode n(u, raw, static_cast<uint32_t>(row.times.size()), row.times.back());
        ASSERT_EQ(n.read(), 0);
        EXPECT_EQ(n.elems(), Scalars(row.times, row.values));
        // The count has to be the sum over the runs, not that of the last one.
        EXPECT_EQ(n.block()->vc_elem_count, row.times.size());
    }
    // A delta-cycle run and a plain run cannot share one block.
    Unit u;
    // In a run with the 0x80 flag the bytes 0x01, 3, 7 are value 0, time delta 3 and delta cycle
    // 7. The plain run after it has no delta-cycle field.
    Bytes raw = RunBytes(0x80, {0x01, 3, 7}, QWR_VC_RUN_MORE);
    const Bytes plain = RunBytes(0, {0x02, 4});
    raw.insert(raw.end(), plain.begin(), plain.end());
    OneNode n(u, raw, 2, 4);
    buildtest::WarnLog log;
    EXPECT_EQ(n.read(), -1);
}

// ---- repeat records of scalar runs ----------------------------------------------------------------

struct RepeatRow {
    const char* name;
    Bytes records;  // after 10 (0), 15 (1), 30 (0)
    // The value changes the repeat adds, without the three of the head.
    std::vector<uint64_t> times;
    std::vector<uint8_t> values;
};

// A repeat header has 0x40 set. A non-zero low nibble n stands for n - 1 repeats, so 0x45 makes
// four and 0x41 none. With nibble 0 the count follows, in one, two or four bytes for codes 0, 1
// and 2 in bits 4 and 5. Time steps alternate between the last two gaps: after 10, 15, 30 these
// are 5 and 15, giving 35, 50, 55, 70.
std::vector<RepeatRow> RepeatRows() {
    return {
        {"NibbleFive", {0x45}, {35, 50, 55, 70}, {1, 0, 1, 0}},
        {"NibbleOneIsNothing", {0x41}, {}, {}},
        {"CountByte", {0x40, 2}, {35, 50}, {1, 0}},
        {"CountHalf", ByteWriter().u8(0x50).half(3).take(), {35, 50, 55}, {1, 0, 1}},
        {"CountWord", ByteWriter().u8(0x60).word(1).take(), {35}, {1}},
        {"CodeThreeRepeatsNothing", {0x70}, {}, {}},
        {"RecordAfterARepeatCountsFromItsLastTime", {0x43, 0x02, 5}, {35, 50, 55}, {1, 0, 1}},  // 55 = 50 + 5
    };
}

// Three value changes are the least a repeat can work from, because it needs two gaps and the two
// values that alternate.
Bytes RepeatHead() { return {0x01, 10, 0x02, 5, 0x01, 15}; }

TEST(RepeatRecords, ScalarRunsReadWithClockPatterns) {
    for (const RepeatRow& row : RepeatRows()) {
        SCOPED_TRACE(row.name);
        Bytes body = RepeatHead();
        body.insert(body.end(), row.records.begin(), row.records.end());
        std::vector<uint64_t> times = {10, 15, 30};
        std::vector<uint8_t> values = {0, 1, 0};
        times.insert(times.end(), row.times.begin(), row.times.end());
        values.insert(values.end(), row.values.begin(), row.values.end());
        Unit u;
        // Without this flag a header such as 0x41 is read as an ordinary value change, with its
        // upper bits taken as a sequence number code.
        u.data().fixed_hdr.beta_bc1_clk = 1;
        OneNode n(u, RunBytes(0, body), static_cast<uint32_t>(times.size()), times.back());
        ASSERT_EQ(n.read(), 0);
        EXPECT_EQ(n.elems(), Scalars(times, values));
    }
}

// A repeat record continues the last three value changes of the clock run
// before it in the node: with 2-byte time deltas (span below 65,536) and
// whole times, in every byte order.
TEST(RepeatRecords, ARepeatAfterAClockRunContinuesItsLastThree) {
    // The close time sets the span and with it how the block stores its times. The repeat has to
    // read back the last three in either form.
    for (uint64_t close : {135ull, 200000ull}) {
        for (uint32_t order : {qwaxgen::kHostOrder, qwaxgen::kHalfSwapOrder, qwaxgen::kReversedOrder}) {
            SCOPED_TRACE(std::to_string(close) + " " + std::to_string(order));
            Unit u(VCCTNR_FLEXIBLE, order);
            u.data().fixed_hdr.beta_bc1_clk = 1;
            // 100, 105, 115 (values 0 1 0); two repeats step by 5 and 10; a
            // record 5 later.
            Bytes node = RunBytes(3, ByteWriter(order).u8(ClockH(2, 1, 0, 0)).word(100).half(5).half(10).half(2).u8(0).take(),
                                  QWR_VC_RUN_MORE);
            // 0x43 makes two repeats, 115 + 5 = 120 and 120 + 10 = 130. The record after them adds
            // its 5 to 130 and gives 135, although it is the first ordinary record of a new run
            // and would otherwise count from the shifted time.
            const Bytes scalar = RunBytes(0, {0x43, 0x02, 5});
            node.insert(node.end(), scalar.begin(), scalar.end());
            OneNode n(u, node, 6, close);
            ASSERT_EQ(n.read(), 0);
            EXPECT_EQ(n.elems(), Scalars({100, 105, 115, 120, 130, 135}, {0, 1, 0, 1, 0, 1}));
        }
    }
}

TEST(RepeatRecords, ScalarRunFailures) {
    struct Row {
        const char* name;
        Bytes body;
        uint32_t count;
    };
    // FewerThanThreeBefore has room for its two repeats (2 + 2 = 4), so it is the missing third
    // value change that fails it. BeyondTheNodeCount would need 3 + 4 = 7 places in a node of 5.
    for (const Row& row : std::vector<Row>{{"FewerThanThreeBefore", {0x01, 10, 0x02, 5, 0x43}, 4},
                                           {"BeyondTheNodeCount", {0x01, 10, 0x02, 5, 0x01, 15, 0x45}, 5},
                                           {"CountCut", {0x01, 10, 0x02, 5, 0x01, 15, 0x60, 1}, 9}}) {
        SCOPED_TRACE(row.name);
        Unit u;
        u.data().fixed_hdr.beta_bc1_clk = 1;
        OneNode n(u, row.name == std::string("CountCut") ? row.body : RunBytes(0, row.body), row.count, 100);
        buildtest::WarnLog log;
        EXPECT_EQ(n.read(), -1);
    }
    // With sequence numbers a header 0x41 is a record with a 2-byte number.
    Unit u;
    // Both settings are on, and the sequence number reading wins: 0x41 has width code 1 in its top
    // two bits, so the half after the time delta is the number 9.
    u.data().fixed_hdr.beta_bc1_clk = 1;
    u.r.seq_nums(true);
    OneNode n(u, RunBytes(0, ByteWriter().u8(0x41).u8(3).half(9).take()), 1, 3);
    ASSERT_EQ(n.read(), 0);
    EXPECT_EQ(n.elems(), (std::vector<Elem>{{3, {0}, 9}}));
}

// ---- repeat records of bus runs ------------------------------------------------------------------

struct BusNode {
    Unit u;
    std::unique_ptr<VarNodes> vn;
    // Set by repeat(), which looks the buffer up again after placing new bytes in it.
    qwrScanBuf* sbuf = nullptr;

    // Builds a node that already holds three bus values, inserted directly and not decoded from a
    // run. Its gaps are 2 and 8, the steps a repeat then alternates. The block must be made ready
    // before the first insert.
    explicit BusNode(uint32_t count, bool enabled = true) {
        u.var.rec.byte_count = 2;
        if (enabled) u.r.enable_bus_repeat();
        vn = std::make_unique<VarNodes>(u.disk(), u.var.get(), std::vector<NodeSpec>{NodeSpec{count, 10, 100, 5, 0}});
        EXPECT_EQ(u.disk().BCNLOD_GetReady(u.var.get(), vn->node(0), 2, 0, 0), 0);
        const std::pair<uint64_t, Bytes> head[] = {{10, {1, 0}}, {12, {2, 0}}, {20, {3, 0}}};
        for (const auto& [t, v] : head) EXPECT_EQ(u.disk().BCNLOD_Insert(U2(t), 0, v.data(), u.var.get(), 2), 0);
    }
    // The header byte is passed as an argument, so the scan buffer holds just the count bytes that
    // follow it, if there are any. On success running receives the time of the last value change
    // added.
    qwaxRC repeat(uint8_t h, const Bytes& count_bytes, uint2& running) {
        u.hold(5, count_bytes);
        EXPECT_EQ(u.disk().GetVCScanBuf(0, &sbuf), 0);
        return u.disk().__ReadBCNWithClkPattern(sbuf, u.var.get(), h, 2, running);
    }
    std::vector<Elem> elems() { return BlockElems(u.disk(), u.var.get(), vn->block(0), 2); }
};

TEST(RepeatRecords, BusRuns) {
    const std::vector<Elem> head = {{10, {1, 0}, 0}, {12, {2, 0}, 0}, {20, {3, 0}, 0}};
    auto with = [&](std::vector<Elem> more) {
        std::vector<Elem> out = head;
        out.insert(out.end(), more.begin(), more.end());
        return out;
    };
    struct Row {
        const char* name;
        uint8_t h;
        Bytes count;
        std::vector<Elem> more;
    };
    // Unlike in scalar runs, a non-zero low nibble is the repeat count itself: 0x44 adds four
    // changes, at 20 + 2 = 22, 30, 32 and 40. The last two values alternate, so {1, 0} does not
    // come back.
    for (const Row& row : std::vector<Row>{
             {"NibbleIsTheCount", 0x44, {}, {{22, {2, 0}, 0}, {30, {3, 0}, 0}, {32, {2, 0}, 0}, {40, {3, 0}, 0}}},
             {"NibbleOne", 0x41, {}, {{22, {2, 0}, 0}}},
             {"CountByte", 0x40, {2}, {{22, {2, 0}, 0}, {30, {3, 0}, 0}}},
             {"CountHalf", 0x50, ByteWriter().half(1).take(), {{22, {2, 0}, 0}}}}) {
        SCOPED_TRACE(row.name);
        BusNode b(static_cast<uint32_t>(3 + row.more.size()));
        uint2 running{0, 0};
        ASSERT_EQ(b.repeat(row.h, row.count, running), 0);
        EXPECT_EQ(b.elems(), with(row.more));
        EXPECT_EQ(U64(running), row.more.back().t);
    }
    {
        // The extend-close header does not allow them: nothing appended.
        BusNode b(3, false);
        uint2 running{0, 0};
        EXPECT_EQ(b.repeat(0x44, {}, running), -1);
        EXPECT_EQ(b.elems(), head);
    }
    {
        // Count code 3, and a repeat beyond the node's count.
        BusNode b(3);
        uint2 running{0, 0};
        // Count code 3 is an error here, whereas a scalar run accepts it as no repeats.
        EXPECT_EQ(b.repeat(0x70, {}, running), -1);
        buildtest::WarnLog log;
        // The node's count of 3 is used up by the head, so even one repeat does not fit, and the
        // block must stay as it was.
        EXPECT_EQ(b.repeat(0x41, {}, running), -1);
        EXPECT_EQ(b.elems(), head);
    }
}

// ---- clock-encoded scalar blocks ------------------------------------------------------------------

// A node of count logical value changes, of which saved are implied.
struct Encoded {
    Unit u;
    std::unique_ptr<OneNode> n;
    Encoded(const Bytes& raw, uint32_t count, uint32_t saved, uint64_t close) {
        u.data().file_settings.force_clk_memory_reduction = 1;
        n = std::make_unique<OneNode>(u, raw, count, close);
        // The placeholder must exist before the read. It carries the saved count, from which the
        // read works out its room: count less saved. With 9 and 3 that is six stored elements.
        EXPECT_EQ(u.disk().BC1_ClkEncode_MakePlaceholder(u.var.get(), n->vn->node(0), saved), 0);
    }
    // Element i through the block retrieval.
    Elem at(uint32_t i) {
        uint2 t{0, 0};
        unsigned char* v = nullptr;
        EXPECT_EQ(u.disk().SearchAndRetrieveXTagVCByVCMemIdx(n->block(), i, &t, &v), 0) << i;
        // A missing value becomes an empty vector, so a comparison with an expected element fails
        // instead of reading through null.
        return Elem{U64(t), v ? std::vector<uint8_t>{*v} : std::vector<uint8_t>{}, 0};
    }
};

// The same records expanded (scalar run read with clock patterns).
std::vector<Elem> Expanded(const Bytes& raw, uint32_t count, uint64_t close) {
    Unit u;
    // Makes the repeat records expand into ordinary elements, which gives the reference the
    // clock-encoded block is compared with.
    u.data().fixed_hdr.beta_bc1_clk = 1;
    OneNode n(u, raw, count, close);
    EXPECT_EQ(n.read(), 0);
    return n.elems();
}

TEST(ClockEncoded, StoresTheRepetitionsLastPairAndRetrievesTheRest) {
    // 10 (0), 15 (1), 30 (0), a repeat of 5, then 100 (1).
    const Bytes raw = RunBytes(0, {0x01, 10, 0x02, 5, 0x01, 15, 0x46, 0x02, 25});
    Encoded e(raw, 9, 3, 100);
    ASSERT_EQ(e.n->read(), 0);
    qwrVCMemHdr* b = e.n->block();
    EXPECT_EQ(b->pattern_style, QWR_PAT_SEARCH);
    EXPECT_EQ(b->vc_elem_count, 9u);
    const unsigned char* data = qwrVCMemData(b);
    // The data starts with the number of stored elements, not the logical count in vc_elem_count.
    ASSERT_EQ(qwrVCLoad32(data), 6u);
    std::vector<uint32_t> idx;
    // The logical indices lie behind the count word and six 4-byte entries. The gap from 2 to 6
    // marks the implied elements, and 6 and 7 are the last pair of the repeat.
    for (uint32_t i = 0; i < 6; ++i) idx.push_back(qwrVCLoad32(data + 4 + 6 * 4 + 4 * i));
    EXPECT_EQ(idx, (std::vector<uint32_t>{0, 1, 2, 6, 7, 8}));
    // Index 4: d = 2 from element 2, its value, t[2] + d1 + d2.
    EXPECT_EQ(e.at(4), (Elem{50, {0}, 0}));
    // Index 6 is stored itself, so it needs no computing from the gaps.
    EXPECT_EQ(e.at(6), (Elem{70, {0}, 0}));
    std::vector<Elem> all;
    for (uint32_t i = 0; i < 9; ++i) all.push_back(e.at(i));
    EXPECT_EQ(all, Scalars({10, 15, 30, 35, 50, 55, 70, 75, 100}, {0, 1, 0, 1, 0, 1, 0, 1, 1}));
    EXPECT_EQ(all, Expanded(raw, 9, 100));
    // The element accessor takes the same road.
    EXPECT_EQ(BlockElems(e.u.disk(), e.u.var.get(), b), all);
    // Beyond the logical count: no element.
    uint2 t{0, 0};
    unsigned char* v = nullptr;
    EXPECT_EQ(e.u.disk().SearchAndRetrieveXTagVCByVCMemIdx(b, 9, &t, &v), -1);
}

// Repeats that follow each other continue the alternation of the logical
// value changes, as the expanded decoding does.
TEST(ClockEncoded, BackToBackRepeatsAgreeWithTheExpandedDecoding) {
    // The fixed seed makes each test run build the same blocks, so a failing round can be
    // repeated.
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        // Odd rounds use 64-bit times, even rounds 32-bit ones.
        const bool wide = round % 2;
        ByteWriter w;
        uint32_t logical = 0, stored = 0;
        // Three ordinary records, then ordinary ones and repeats mixed.
        for (int k = 0; k < 14; ++k) {
            // The first three records must be ordinary, since a repeat fails with fewer than three
            // value changes before it.
            if (k >= 3 && rng() % 2) {
                // Runs from 0 to 8, which takes in the short cases: no repeat, and one or two,
                // where nothing is implied.
                const uint32_t n = rng() % 9;
                w.u8(0x40).u8(static_cast<uint8_t>(n));
                logical += n;
                // A repeat stores at most its last two changes, so n = 5 adds five to logical and
                // two to stored, and three are saved.
                stored += n == 0 ? 0 : n == 1 ? 1 : 2;
                continue;
            }
            // At least 1, so that two ordinary records never share a time.
            const uint32_t d = 1 + rng() % 40;
            if (wide && k == 0) {
                // An 8-byte delta with high word 1 takes the first time past 32 bits, and the
                // later deltas add to it.
                w.u8(static_cast<uint8_t>(0x31 + rng() % 2)).word(1).word(d);
            } else {
                w.u8(static_cast<uint8_t>(0x01 + rng() % 2)).u8(static_cast<uint8_t>(d));
            }
            ++logical;
            ++stored;
        }
        const Bytes raw = RunBytes(0, w.take());
        const uint64_t close = wide ? 0x1FFFFFFFFull : 0xFFFFFFFFull;
        const std::vector<Elem> want = Expanded(raw, logical, close);
        ASSERT_EQ(want.size(), logical);
        // The saved count matches exactly what the repeats imply, so the stored elements fill the
        // room without a remainder.
        Encoded e(raw, logical, logical - stored, close);
        ASSERT_EQ(e.n->read(), 0);
        ASSERT_EQ(e.n->block()->vc_elem_count, logical);
        for (uint32_t i = 0; i < logical; ++i) EXPECT_EQ(e.at(i), want[i]) << i;
    }
}

TEST(ClockEncoded, PlaceholderAndCapacity) {
    // Eight logical changes, 10, 15, 30, 35, 50, 55, 70 and 75, of which five are stored (indices
    // 0, 1, 2, 6, 7). The exact saved count is 3, and the cases below move away from it.
    const Bytes raw = RunBytes(0, {0x01, 10, 0x02, 5, 0x01, 15, 0x46});
    {
        // The saved count above the node's count.
        Encoded e(raw, 8, 9, 100);
        buildtest::WarnLog log;
        EXPECT_EQ(e.n->read(), -1);
        EXPECT_TRUE(log.has("BC1_ClkEncode_LOD_GetReady(); The vc count can not be negative.\n")) << log.text();
    }
    {
        // More stored elements than the placeholder leaves room for; the
        // failed node gets its placeholder count back and fails again alike.
        Encoded e(raw, 8, 4, 100);
        buildtest::WarnLog log;
        EXPECT_EQ(e.n->read(), -1);
        EXPECT_EQ(e.n->block()->vc_elem_count, 0u);
        // Between reads the placeholder keeps its saved count in base_xtag.L. A failed read has to
        // restore it, or the next read would work out a different room.
        EXPECT_EQ(e.n->block()->base_xtag.L, 4u);
        EXPECT_EQ(e.n->read(), -1);
    }
    {
        // Fewer stored than room: the arrays close up.
        Encoded e(raw, 8, 1, 100);
        ASSERT_EQ(e.n->read(), 0);
        // A saved count of 1 leaves room for 7, yet the count word must say 5, as the retrieval
        // finds its arrays from it.
        EXPECT_EQ(qwrVCLoad32(qwrVCMemData(e.n->block())), 5u);
        EXPECT_EQ(e.at(7), (Elem{75, {1}, 0}));
        // Index 5 is implied: from element 2 it is 30 + 5 + 15 + 5 = 55. Index 7 above is stored,
        // so both kinds of look-up are tried on the closed-up arrays.
        EXPECT_EQ(e.at(5), (Elem{55, {1}, 0}));
    }
    {
        // Without the memory reduction the placeholder gives way to an
        // ordinary block.
        Unit u;
        OneNode n(u, raw, 8, 100);
        ASSERT_EQ(u.disk().BC1_ClkEncode_MakePlaceholder(u.var.get(), n.vn->node(0), 3), 0);
        // The ordinary block needs this flag for 0x46 to be read as a repeat. The five repeats are
        // then expanded and the node holds all eight changes.
        u.data().fixed_hdr.beta_bc1_clk = 1;
        ASSERT_EQ(n.read(), 0);
        EXPECT_EQ(n.block()->pattern_style, QWR_PAT_SCALAR);
        EXPECT_EQ(n.elems().size(), 8u);
    }
}

}  // namespace
