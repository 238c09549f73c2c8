// The whole-file value-change reader over decompressed value-change blocks
// written by qwaxgen: the scalar, clock, toggle, bus and coverage readers,
// the frame's dispatch of the other patterns, and damaged blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "build_fixture.h"
#include "file/scanbuf_test_util.h"
#include "qwrMinMaxAnalogVal.h"
#include "sys/workbuf.h"

namespace {

using namespace buildtest;
using qwaxgen::Bytes;
using qwaxgen::VcChange;
using qwaxgen::VcRun;
using qwaxgen::VcSegment;

// File-block index under which the single-block tests store their bytes. The Reader tests share
// one path: encode runs into a segment, hold the bytes under an index, read them into a var, then
// compare the var's chain of blocks and its elements with what went in. Hold and read must name
// the same index, and each built block is expected to carry it as blk_idx.
constexpr uint32_t kBlk = 4;

// Wraps runs into one segment. Passing end as false leaves out the end marker, which is how
// DamagedBlocksFail gets a block that simply stops.
VcSegment Seg(std::vector<VcRun> runs, bool end = true) {
    VcSegment s;
    s.runs = std::move(runs);
    s.end_marker = end;
    return s;
}

// Collects pattern_style along the var's chain, so a test can check which block forms the reader
// chose, and in what order, apart from the values.
std::vector<uint8_t> Patterns(Reader& r, qwrVar* var) {
    std::vector<uint8_t> out;
    for (qwrVCMemHdr* b : Chain(r, var)) out.push_back(b->pattern_style);
    return out;
}

// Builds the expected elements for one-byte values. It must pair times, values and sequence
// numbers just as Scalars does, with 0 for a missing sequence number, or a correct read would
// compare unequal. The vector v needs at least as many entries as t, since t sets the loop length.
std::vector<Elem> ScalarElems(const std::vector<uint64_t>& t, const std::vector<uint8_t>& v,
                              const std::vector<uint32_t>& seq = {}) {
    std::vector<Elem> out;
    for (size_t i = 0; i < t.size(); ++i) out.push_back({t[i], {v[i]}, i < seq.size() ? seq[i] : 0});
    return out;
}

// The input side of ScalarElems: the same vectors go into the encoder here and into the expected
// list there. The run stays in the scalar pattern, so whether it becomes a clock, a toggle or
// deltas is left to the reader.
VcRun Scalars(const std::vector<uint64_t>& t, const std::vector<uint8_t>& v, const std::vector<uint32_t>& seq = {}) {
    std::vector<VcChange> c;
    for (size_t i = 0; i < t.size(); ++i) c.push_back(qwaxgen::Scalar(t[i], v[i], i < seq.size() ? seq[i] : 0));
    return qwaxgen::ScalarRun(c);
}

// Builds a clock run without single value changes: the record holds two values, a count, a period
// and the last time, and the reader must work out the other times from these.
VcRun LegacyClock(uint8_t first, uint8_t second, uint32_t count, uint32_t period, uint64_t last) {
    VcRun run = qwaxgen::ClockRun({});
    run.legacy_clock = qwaxgen::LegacyClock{first, second, count, period, last};
    return run;
}

// Alternates the two values, first at even indices, and then overwrites the run's pattern. Unlike
// an alternating Scalars run, which the reader has to recognise, this one is marked as a toggle in
// the written bytes.
VcRun Toggle(const std::vector<uint64_t>& t, uint8_t first, uint8_t second) {
    std::vector<VcChange> c;
    for (size_t i = 0; i < t.size(); ++i) c.push_back(qwaxgen::Scalar(t[i], i % 2 ? second : first));
    VcRun run = qwaxgen::ScalarRun(c);
    run.pattern = qwaxgen::kPatToggle;
    return run;
}

// ---- scalar runs ---------------------------------------------------------------------------

struct ScalarRow {
    // Becomes the googletest parameter name through the lambda below, so it must be unique in the
    // table and consist of letters, digits and underscores.
    std::string name;
    std::vector<uint64_t> t;
    std::vector<uint8_t> v;
    // Empty means the run is written and read without sequence numbers; otherwise it needs one
    // entry per time to avoid the fallback to 0.
    std::vector<uint32_t> seq;
    // Expected pattern_style of the blocks in chain order. One entry also states that the run ends
    // up in a single block.
    std::vector<uint8_t> patterns;
};

class ScalarRuns : public ::testing::TestWithParam<ScalarRow> {};

// Checks the block form and the content separately, because a run stored in the wrong form could
// still give back the right elements.
TEST_P(ScalarRuns, BecomeClockToggleOrDeltaBlocks) {
    const ScalarRow& row = GetParam();
    Reader r;
    // The reader and the Encode call below take the same condition, since both sides must agree on
    // whether the records carry sequence numbers.
    r.seq_nums(!row.seq.empty());
    Var var;
    r.hold(kBlk, Encode(Seg({Scalars(row.t, row.v, row.seq)}), 0x01020304, !row.seq.empty()));
    ASSERT_EQ(r.read(var.get(), kBlk), 0);
    EXPECT_EQ(Patterns(r, var.get()), row.patterns);
    EXPECT_EQ(AllElems(r, var.get(), 1), ScalarElems(row.t, row.v, row.seq));
    for (qwrVCMemHdr* b : Chain(r, var.get())) EXPECT_EQ(b->blk_idx, kBlk);
}

// The rows are near neighbours, so that one property decides the form. Times 10, 20, 30, 40 with
// values 1, 0, 1, 0 have equal steps and give a clock; moving 30 to 35 makes the steps 10, 15, 5
// and gives a toggle; adding sequence numbers to the first case gives deltas. The last row steps
// by 0x10 from 0xFFFFFFF0 to 0x100000000, so the equal period must be found across the 32-bit
// limit.
INSTANTIATE_TEST_SUITE_P(
    Reader, ScalarRuns,
    ::testing::Values(
        ScalarRow{"FixedPeriodAlternationIsAClock", {10, 20, 30, 40}, {1, 0, 1, 0}, {}, {QWR_PAT_CLOCK}},
        ScalarRow{"IrregularAlternationIsAToggle", {10, 20, 35, 40}, {1, 0, 1, 0}, {}, {QWR_PAT_TOGGLE}},
        ScalarRow{"NoAlternationIsDeltas", {5, 6, 7}, {1, 0, 0}, {}, {QWR_PAT_SCALAR}},
        ScalarRow{"SequenceNumbersMeanDeltas", {10, 20, 30, 40}, {1, 0, 1, 0}, {7, 300, 70000, 8}, {QWR_PAT_SCALAR}},
        ScalarRow{"ValueByteAfterTheHeader", {0, 1, 2}, {20, 3, 2}, {}, {QWR_PAT_SCALAR}},
        ScalarRow{"TimesCrossTwoToThe32", {0xFFFFFFF0ull, 0x100000005ull, 0x100000006ull, 0x300000000ull},
                  {1, 1, 0, 3}, {}, {QWR_PAT_SCALAR}},
        ScalarRow{"ClockPastTwoToThe32", {0xFFFFFFF0ull, 0x100000000ull, 0x100000010ull}, {1, 0, 1}, {},
                  {QWR_PAT_CLOCK}}),
    [](const ::testing::TestParamInfo<ScalarRow>& i) { return i.param.name; });

TEST(WholeFileReader, SixtyFourBitTimesKeepTheirHighWord) {
    Reader r;
    Var var;
    // The last step, from 0x100000006 to 0x300000000, is 0x1FFFFFFFA and does not fit in 32 bits
    // either, so the deltas as well as the absolute times need the wide form.
    const std::vector<uint64_t> t = {0xFFFFFFF0ull, 0x100000005ull, 0x100000006ull, 0x300000000ull};
    r.hold(kBlk, Encode(Seg({Scalars(t, {1, 1, 0, 3})})));
    ASSERT_EQ(r.read(var.get(), kBlk), 0);
    std::vector<qwrVCMemHdr*> chain = Chain(r, var.get());
    ASSERT_EQ(chain.size(), 1u);
    // Looks at the block header itself, since the element comparison in the parameterised test
    // would not show which time type the block was stored with.
    EXPECT_EQ(chain[0]->xtag_type, 1);
}

// 70,000 scalar value changes: the first 65,536 are cut on their own (delta
// blocks), the rest at the run's end (a clock by its own elements).
TEST(WholeFileReader, SeventyThousandScalars) {
    Reader r;
    Var var;
    std::vector<uint64_t> t;
    std::vector<uint8_t> v;
    for (uint32_t i = 0; i < 70000; ++i) {
        // The two parts must not join up. The first ends at 3 * 65535 + 1 = 196606 and has uneven
        // steps; the second starts at 300000 + 655360 = 955360 and steps by exactly 10.
        t.push_back(i < 65536 ? 3ull * i + (i % 2) : 300000ull + 10ull * i);
        // Dividing by 3 gives 0, 0, 0, 1, 1, 1 and so on, which does not alternate and keeps the
        // first part in deltas. The tail flips at each change, which together with its fixed step
        // makes it a clock.
        v.push_back(i < 65536 ? static_cast<uint8_t>((i / 3) % 2) : static_cast<uint8_t>(i % 2));
    }
    r.hold(kBlk, Encode(Seg({Scalars(t, v)})));
    ASSERT_EQ(r.read(var.get(), kBlk), 0);
    std::vector<qwrVCMemHdr*> chain = Chain(r, var.get());
    ASSERT_GE(chain.size(), 2u);
    uint64_t before = 0;
    // Stops before the last block. The first 65,536 changes may be spread over several delta
    // blocks, so the test sums their counts instead of fixing how many blocks there are.
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        EXPECT_EQ(chain[i]->pattern_style, QWR_PAT_SCALAR);
        before += chain[i]->vc_elem_count;
    }
    EXPECT_EQ(before, 65536u);
    EXPECT_EQ(chain.back()->pattern_style, QWR_PAT_CLOCK);
    // 70000 - 65536 = 4464 changes are left for the clock. A larger count would mean that the tail
    // was merged with changes from before the cut.
    EXPECT_EQ(chain.back()->vc_elem_count, 70000u - 65536u);
    EXPECT_EQ(AllElems(r, var.get(), 1), ScalarElems(t, v));
}

TEST(WholeFileReader, RunsOfTwoPatternsInOneCall) {
    Reader r;
    Var var;
    // The clock's first time is 100 - 3 * 5 = 85, after the scalar run's last time of 3, so the
    // two runs stay in time order when the chain is read from its head.
    r.hold(kBlk, Encode(Seg({Scalars({1, 2, 3}, {1, 1, 0}), LegacyClock(1, 0, 4, 5, 100)})));
    ASSERT_EQ(r.read(var.get(), kBlk), 0);
    EXPECT_EQ(Patterns(r, var.get()), (std::vector<uint8_t>{QWR_PAT_SCALAR, QWR_PAT_CLOCK}));
    EXPECT_EQ(AllElems(r, var.get(), 1), ScalarElems({1, 2, 3, 85, 90, 95, 100}, {1, 1, 0, 1, 0, 1, 0}));
    // Count 4 is even: the var's last value is the second value.
    EXPECT_EQ((var.rec.inf >> 16) & 0xFF, 0u);

    // The block was read: a second call reads nothing (the bytes are gone).
    r.hold(kBlk, Bytes(16, 0xEE));
    // A repeated read is a success and not an error: it returns 0 and leaves the chain at its two
    // blocks.
    EXPECT_EQ(r.read(var.get(), kBlk), 0);
    EXPECT_EQ(Chain(r, var.get()).size(), 2u);
}

TEST(WholeFileReader, ToggleRunsCutEverySixtyFiveThousandFiveHundredThirtySix) {
    Reader r;
    Var var;
    std::vector<uint64_t> t;
    uint64_t now = 0;
    for (uint32_t i = 0; i < 70000; ++i) {
        // Mixes step sizes so that one run needs narrow and wide deltas: 1 to 3 as a rule, 70000
        // (more than 16 bits hold) once per thousand, and 2^33 (more than 32 bits hold) at index
        // 60000. The cases cannot collide, because 60000 % 1000 is 0 and not 7.
        now += i % 1000 == 7 ? 70000 : i == 60000 ? (1ull << 33) : 1 + i % 3;
        t.push_back(now);
    }
    r.hold(kBlk, Encode(Seg({Toggle(t, 1, 0)})));
    ASSERT_EQ(r.read(var.get(), kBlk), 0);
    uint64_t count = 0;
    bool boundary = false;  // a block ends after the first 65,536 times
    for (qwrVCMemHdr* b : Chain(r, var.get())) {
        EXPECT_EQ(b->pattern_style, QWR_PAT_TOGGLE);
        count += b->vc_elem_count;
        // Compares the running total and not a single block's count, so further cuts before 65,536
        // are allowed as long as one block ends exactly there.
        boundary = boundary || count == 65536;
    }
    EXPECT_TRUE(boundary);
    EXPECT_EQ(count, 70000u);
    std::vector<uint8_t> v;
    for (uint32_t i = 0; i < 70000; ++i) v.push_back(i % 2 ? 0 : 1);
    EXPECT_EQ(AllElems(r, var.get(), 1), ScalarElems(t, v));
}

TEST(WholeFileReader, LegacyClockRecords) {
    struct Row {
        const char* name;
        uint32_t count, period;
        uint64_t last;
        qwaxRC rc;
        std::vector<uint64_t> times;
    };
    // The first time is last - (count - 1) * period. For count 4 this is 100 - 15 = 85. For the
    // 64-bit row it is 0x100000010 - 0x20 = 0xFFFFFFF0, which borrows from the high word. With
    // count 30 it would be 100 - 145, below zero, and count 0 has no first time; both must fail.
    const std::vector<Row> rows = {
        {"CountsBackFromTheLastTime", 4, 5, 100, 0, {85, 90, 95, 100}},
        {"SixtyFourBitLastTime", 3, 0x10, 0x100000010ull, 0, {0xFFFFFFF0ull, 0x100000000ull, 0x100000010ull}},
        {"CountZeroIsDamage", 0, 5, 100, -1, {}},
        {"FirstTimeBeforeZeroIsDamage", 30, 5, 100, -1, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reader r;
        Var var;
        WarnLog log;
        r.hold(kBlk, Encode(Seg({LegacyClock(1, 0, row.count, row.period, row.last)})));
        EXPECT_EQ(r.read(var.get(), kBlk), row.rc);
        std::vector<uint64_t> got;
        // Only the times are compared, as they are what the record leaves to be computed. In the
        // failing rows the empty list also shows that no elements were left in the var.
        for (const Elem& e : AllElems(r, var.get(), 1)) got.push_back(e.t);
        EXPECT_EQ(got, row.times);
    }
}

// ---- bus runs --------------------------------------------------------------------------------

VcRun Bus(uint8_t pattern, uint32_t size, uint8_t enc, const std::vector<std::pair<uint64_t, Bytes>>& values) {
    std::vector<VcChange> c;
    for (const auto& [t, b] : values) c.push_back(qwaxgen::BusValue(t, b));
    return qwaxgen::BusRun(pattern, size, c, enc);
}

// Writes the same kind of values under several file byte orders and unit sizes and expects the
// host's bytes back. The encoder and the reader are given the same order, so the file form differs
// between rows while the expected elements do not.
TEST(WholeFileReader, BusValuesComeInHostOrder) {
    struct Row {
        const char* name;
        uint32_t order;
        uint8_t enc;
        uint32_t size;
    };
    // The encoding sets the unit in which bytes are swapped: 1, 2 and 3 go with units of two, four
    // and eight bytes. Sizes 6 and 8 cover values made of several units. With encoding 0 a unit is
    // one byte, so the reversed order in the last row must change nothing.
    const std::vector<Row> rows = {
        {"HostOrder", 0x01020304, 2, 8},
        {"ReversedFourByteUnits", 0x04030201, 2, 8},
        {"ReversedEightByteUnit", 0x04030201, 3, 8},
        {"HalfSwappedTwoByteUnits", 0x02010403, 1, 6},
        {"HalfSwappedFourByteUnits", 0x02010403, 2, 4},
        {"BytesPerBit", 0x04030201, 0, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reader r(VCCTNR_FLEXIBLE, row.order);
        Var var(row.size);
        std::vector<std::pair<uint64_t, Bytes>> values;
        std::vector<Elem> want;
        for (uint32_t i = 0; i < 40; ++i) {
            Bytes b(row.size);
            // Neighbouring bytes differ, so a missing or wrong swap shows up. For encoding 0 the
            // bytes stay within 0 to 3; for the others 17 * i + k is cut to eight bits, which is
            // harmless because the input and the expected bytes are the same vector.
            for (uint32_t k = 0; k < row.size; ++k) b[k] = static_cast<uint8_t>(row.enc ? 17 * i + k : (i + k) % 4);
            values.push_back({100 + 3ull * i, b});
            want.push_back({100 + 3ull * i, b});
        }
        r.hold(kBlk, Encode(Seg({Bus(4, row.size, row.enc, values)}), row.order));
        ASSERT_EQ(r.read(var.get(), kBlk), 0);
        EXPECT_EQ(AllElems(r, var.get(), row.size), want);
        // The read must also leave the run's encoding in the var's flags, not just convert the
        // bytes.
        EXPECT_EQ(var.rec.inf & QWR_VAR_INF_BYTES_PER_BIT, row.enc);
    }
}

TEST(WholeFileReader, PackedBusAndStringIndexVars) {
    Reader r;
    Var packed(5, 0, QWR_VAR_INF_PACKED);
    const qwrVCVar vv = qwrVCVarOf(packed.get());
    // Memory for decoded values is requested before the packed var is read, because its elements
    // are compared as five bytes each although the block stores them in a smaller form.
    ASSERT_EQ(r.disk.GetVCMemAccess()->AllocBCNDecodedValMem(&vv), 0);
    std::vector<std::pair<uint64_t, Bytes>> values = {{1, {0, 1, 2, 3, 1}}, {2, {3, 3, 0, 0, 2}}};
    r.hold(kBlk, Encode(Seg({Bus(4, 5, 0, values)})));
    ASSERT_EQ(r.read(packed.get(), kBlk), 0);
    EXPECT_EQ(AllElems(r, packed.get(), 5), (std::vector<Elem>{{1, {0, 1, 2, 3, 1}}, {2, {3, 3, 0, 0, 2}}}));
    // Five values from 0 to 3 take two bits each, 10 bits together, which rounds up to 2 bytes. An
    // elem_size of 5 would mean that the block was not packed.
    EXPECT_EQ(qwrVCMemComputeLayout(Chain(r, packed.get())[0], 2).elem_size, 2u);

    // A string var (type 63) keeps indices into the string values.
    char s0[] = "idle", s1[] = "busy";
    char* strs[] = {s0, s1};
    r.data->str_values = strs;
    r.data->str_count = 2;
    Var str(4, 63);
    // The four value bytes are an index with the low byte first: {1, 0, 0, 0} is 1 and so stands
    // for "busy", while the second change is index 0, "idle".
    r.hold(kBlk + 1, Encode(Seg({Bus(35, 4, 2, {{5, {1, 0, 0, 0}}, {6, {0, 0, 0, 0}}})})));
    ASSERT_EQ(r.read(str.get(), kBlk + 1), 0);
    std::vector<qwrVCMemHdr*> chain = Chain(r, str.get());
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_EQ(chain[0]->pattern_style, QWR_PAT_STRING_IDX);
    qwrVCMemAccess* a = r.disk.GetVCMemAccess();
    const qwrVCVar sv = qwrVCVarOf(str.get());
    uint2 t{};
    unsigned char* v = nullptr;
    ASSERT_EQ(a->GetXTagValSeqNumByVCMemIdx(&sv, &t, &v, nullptr, chain[0], 0), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(v), "busy");
    // The table points to local arrays declared after r, which are destroyed before it, so it is
    // detached here to leave the reader no dangling pointer.
    r.data->str_values = nullptr;
    r.data->str_count = 0;
}

TEST(WholeFileReader, AnalogRangeIsWidened) {
    Reader r;
    Var var(4);
    // The range starts inverted, with the minimum far above the maximum, so the first finite value
    // replaces both ends. Starting at 0, 0 would hide a maximum or minimum that was never set.
    qwrMinMaxAnalogValRec rec{456789123.0, -456789123.0};
    var.rec.min_max_rec = &rec;
    auto f = [](float x) {
        Bytes b(4);
        std::memcpy(b.data(), &x, 4);
        return b;
    };
    r.hold(kBlk, Encode(Seg({Bus(4, 4, 2,
                                {{1, f(1.5f)},
                                 {2, f(-3.0f)},
                                 {3, f(std::numeric_limits<float>::infinity())},
                                 {4, f(std::numeric_limits<float>::quiet_NaN())},
                                 {5, f(0.5f)}})})));
    ASSERT_EQ(r.read(var.get(), kBlk), 0);
    // Of the five values, 1.5 and -3.0 set the ends and 0.5 lies between them. Infinity must not
    // become the maximum and NaN must not disturb either end, though both are ordinary changes in
    // the run.
    EXPECT_EQ(rec.min_val, -3.0);
    EXPECT_EQ(rec.max_val, 1.5);
}

TEST(WholeFileReader, BusRepeatRecords) {
    const std::vector<std::pair<uint64_t, Bytes>> head = {{10, {1, 0}}, {12, {2, 0}}, {20, {3, 0}}};
    // Puts n repetitions after the three head changes and then one normal change at 100, which
    // shows that reading goes on correctly after the repeat record.
    auto run = [&](uint32_t n) {
        VcRun b = Bus(4, 2, 0, head);
        b.changes.push_back(qwaxgen::RepeatRecord(n));
        b.changes.push_back(qwaxgen::BusValue(100, {0, 1}));
        return b;
    };
    {
        Reader r;
        r.enable_bus_repeat();
        Var var(2);
        r.hold(kBlk, Encode(Seg({run(4)})));
        ASSERT_EQ(r.read(var.get(), kBlk), 0);
        // A repetition replays the last two values with the last two time steps. After 10, 12, 20
        // the steps are 2 and 8, so four repetitions give 22, 30, 32, 40 with the values of 12 and
        // 20 in turn.
        EXPECT_EQ(AllElems(r, var.get(), 2), (std::vector<Elem>{{10, {1, 0}},
                                                                 {12, {2, 0}},
                                                                 {20, {3, 0}},
                                                                 {22, {2, 0}},
                                                                 {30, {3, 0}},
                                                                 {32, {2, 0}},
                                                                 {40, {3, 0}},
                                                                 {100, {0, 1}}}));
    }
    {
        // The extend-close header does not enable them.
        Reader r;
        Var var(2);
        r.hold(kBlk, Encode(Seg({run(4)})));
        EXPECT_EQ(r.read(var.get(), kBlk), -1);
    }
    {
        // A repeat needs three value changes before it.
        Reader r;
        r.enable_bus_repeat();
        Var var(2);
        // With two changes there is one time step, but a repetition needs two of them, so the
        // record has nothing complete to replay.
        VcRun b = Bus(4, 2, 0, {{10, {1, 0}}, {12, {2, 0}}});
        b.changes.push_back(qwaxgen::RawRecord({0x42}));
        r.hold(kBlk, Encode(Seg({b})));
        WarnLog log;
        EXPECT_EQ(r.read(var.get(), kBlk), -1);
    }
    {
        // A repetition whose times would pass 2^64 is damage, as any other
        // record's time there.
        Reader r;
        r.enable_bus_repeat();
        Var var(2);
        // The steps are 0x80 and 0x40. The first repeated time would be 0xFFFFFFFFFFFFFFC0 + 0x80,
        // which is 0x40 past 2^64 and would wrap round to a small time if it were not refused.
        VcRun b = Bus(4, 2, 0,
                      {{0xFFFFFFFFFFFFFF00ull, {1, 0}}, {0xFFFFFFFFFFFFFF80ull, {2, 0}}, {0xFFFFFFFFFFFFFFC0ull, {3, 0}}});
        b.changes.push_back(qwaxgen::RawRecord({0x44}));
        r.hold(kBlk, Encode(Seg({b})));
        WarnLog log;
        EXPECT_EQ(r.read(var.get(), kBlk), -1);
        EXPECT_TRUE(log.has("The value changes stored in the QWAX file may not be correct.")) << log.text();
    }
}

// A full bus buffer is cut while a repeat record still finds the run's last
// value changes.
TEST(WholeFileReader, RepeatAcrossABufferCut) {
    Reader r;
    r.enable_bus_repeat();
    const uint32_t size = 40000;  // about 26 values fill the shared buffer
    Var var(size);
    std::vector<std::pair<uint64_t, Bytes>> values;
    std::vector<Elem> want;
    // Asks the reader for the buffer's real capacity at this value size, so the test does not
    // depend on a fixed buffer length. A failed call gives 0 and is stopped by the check below.
    const uint32_t cap = r.disk.BCNCommVCBuf_GetReady(size, nullptr) == 0 ? r.data->vc_build->vc_elem_max_count : 0;
    ASSERT_GT(cap, 3u);
    // Writes exactly as many values as the buffer holds. The repeat record that follows therefore
    // meets a full buffer, and the two values it needs lie on the far side of the cut.
    for (uint32_t i = 0; i < cap; ++i) {
        Bytes b(size, static_cast<uint8_t>(i));
        values.push_back({5ull * i, b});
        want.push_back({5ull * i, b});
    }
    VcRun b = Bus(4, size, 0, values);
    b.changes.push_back(qwaxgen::RepeatRecord(3));
    // The steps are both 5, so three repetitions follow the last time at 5, 10 and 15. Odd
    // repetitions take the value at cap - 2 and even ones the value at cap - 1, the same
    // alternation as in BusRepeatRecords.
    for (uint32_t i = 1; i <= 3; ++i) want.push_back({5ull * (cap - 1) + 5ull * i, want[cap - 2 + (i % 2 ? 0 : 1)].v});
    r.hold(kBlk, Encode(Seg({b})));
    ASSERT_EQ(r.read(var.get(), kBlk), 0);
    EXPECT_EQ(AllElems(r, var.get(), size), want);
}

// ---- coverage ------------------------------------------------------------------------------------

TEST(WholeFileReader, CoverageRecords) {
    Reader r;
    Var var(16);
    qwaxgen::ByteWriter w;
    w.u8(0).word(16);                        // prefix: encoding, value size
    w.u8(0x06).u8(7).real(0.5).half(300);    // grade, 2-byte hit count, 1-byte delta
    w.u8(0x2A).word(70000).real(0.75).word(80000);  // 4-byte delta and hit count
    w.u8(0x00).u8(0);                        // no grade, no hit count
    VcRun run = qwaxgen::RawRun(13, w.take());
    r.hold(kBlk, Encode(Seg({run})));
    ASSERT_EQ(r.read(var.get(), kBlk), 0);
    std::vector<Elem> got = AllElems(r, var.get(), 16);
    ASSERT_EQ(got.size(), 3u);
    // The deltas add up: 7, then 7 + 70000 = 70007, then a delta of 0 that keeps 70007. Two
    // changes at the same time must both stay.
    const uint64_t times[] = {7, 70007, 70007};
    const double grades[] = {0.5, 0.75, 0.0};
    const uint32_t hits[] = {300, 80000, 0};
    for (size_t i = 0; i < 3; ++i) {
        double g;
        uint32_t h;
        // The grade is a double in the first 8 bytes of the 16-byte value and the hit count
        // follows at offset 8. Copying with memcpy avoids reading them through a misaligned
        // pointer. A record that leaves out a field must read as 0 there, not as the field of the
        // record before.
        std::memcpy(&g, got[i].v.data(), 8);
        std::memcpy(&h, got[i].v.data() + 8, 4);
        EXPECT_EQ(got[i].t, times[i]);
        EXPECT_EQ(g, grades[i]);
        EXPECT_EQ(h, hits[i]);
    }
    EXPECT_EQ(var.rec.byte_count, 16u);
}

// ---- the frame's dispatch ---------------------------------------------------------------------------

TEST(WholeFileReader, PatternsItDoesNotLoad) {
    struct Row {
        const char* name;
        Bytes body;  // from the pattern byte on
        bool session_range;
        const char* warning;  // null: none
    };
    const char* unrecognized = "The value changes stored in the QWAX file may not be correct.";
    // The bodies start at the pattern byte and have no segment around them, since the pattern
    // alone decides the outcome. Search is the one row that must stay silent, and DecoderPattern
    // is tried with the session range mode switched on.
    const std::vector<Row> rows = {
        {"Mda", {12, 0, 4, 0, 0, 0}, false, "ReadVCByBlkIdxBlkOff(): MDA pattern is not supported.\n"},
        {"DynamicData", {15}, false, "ReadVCByBlkIdxBlkOff(): dynamic data patterns are not supported.\n"},
        {"Runtime", {23}, false, "ReadVCByBlkIdxBlkOff(): runtime patterns are not supported.\n"},
        {"Method", {29}, false, "ReadVCByBlkIdxBlkOff():Method based recording patterns are not supported.\n"},
        {"Search", {39}, false, nullptr},
        {"Unknown", {2}, false, unrecognized},
        {"AboveForty", {41}, false, unrecognized},
        {"DecoderPattern", {38}, true, unrecognized},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reader r;
        r.disk.SetLoadSessionRangeMode(row.session_range);
        Var var;
        r.hold(kBlk, row.body);
        WarnLog log;
        // The result 2 sets a pattern that is not loaded apart from success (0) and from damage
        // (negative), even in the rows whose warning has the same text as the one for damage.
        EXPECT_EQ(r.read(var.get(), kBlk), 2);
        if (row.warning)
            EXPECT_TRUE(log.has(row.warning)) << log.text();
        else
            EXPECT_EQ(log.text(), "");
    }
}

// ---- damaged blocks ----------------------------------------------------------------------------------

TEST(WholeFileReader, DamagedBlocksFail) {
    struct Row {
        const char* name;
        Bytes body;
        uint32_t offset;
    };
    qwaxgen::ByteWriter overflow;
    // The first record's delta has both words full of ones, which puts the time at 2^64 - 1, so
    // the second record's delta can no longer be added without overflow.
    overflow.u8(0).u8(0x31).word(0xFFFFFFFF).word(0xFFFFFFFF).u8(0x31).word(0).word(2).u8(0xC1);
    qwaxgen::ByteWriter short_toggle;
    // The record promises 1000 changes, but six bytes follow the count, so a reader that trusted
    // the count would run past the end of the data.
    short_toggle.u8(1).u8(1).u8(0).word(1000).u8(0).u8(1).u8(2).u8(3).u8(4).u8(0xC1);
    qwaxgen::ByteWriter huge_bus;
    huge_bus.u8(4).u8(0).word(0xFFFFFFFF).u8(0x00).u8(1).u8(0xC1);
    qwaxgen::ByteWriter cut_value;
    // The value size is 64 but 10 bytes of the value are there, so the block ends in the middle of
    // a value.
    cut_value.u8(4).u8(0).word(64).u8(0x00).u8(1).zeros(10);
    qwaxgen::ByteWriter size_change;
    // Two bus runs for one var, the first with 2-byte and the second with 3-byte values. The
    // blocks of the first run are already laid out for 2 bytes, so accepting the new size would
    // make them unreadable.
    size_change.u8(4).u8(0).word(2).u8(0x00).u8(1).u8(7).u8(8).u8(0xC0).u8(4).u8(0).word(3).u8(0x00).u8(2).zeros(3).u8(0xC1);
    qwaxgen::ByteWriter bad_hit;
    // Bits 2 and 3 of the leading byte give the hit count's form: 0x06 and 0x2A in CoverageRecords
    // have 1 and 2 there, for two and four bytes. 0x0C has 3, which must be refused.
    bad_hit.u8(13).u8(0).word(16).u8(0x0C).u8(1).u8(0xC1);
    qwaxgen::ByteWriter clock_cut;
    // Stops after the count, so the period and the last time of the clock record are absent.
    clock_cut.u8(3).u8(1).u8(0).word(4);
    const std::vector<Row> rows = {
        {"NoEndMarker", Encode(Seg({Scalars({1, 2, 3}, {1, 0, 1})}, false)), 0},
        {"EmptyAtTheOffset", Bytes{0xC1}, 1},
        {"TimeBeyondTwoToThe64", overflow.take(), 0},
        {"ToggleCountBeyondItsDeltas", short_toggle.take(), 0},
        {"BusValueSizeBeyondAnyBuffer", huge_bus.take(), 0},
        {"BusValueCutOff", cut_value.take(), 0},
        {"ValueSizeChangesUnderItsBlocks", size_change.take(), 0},
        {"CoverageHitCodeThree", bad_hit.take(), 0},
        {"ClockRecordCutOff", clock_cut.take(), 0},
    };
    // Each row gets a fresh reader and var, so blocks left over from one damaged body cannot
    // affect the next. The walk at the end takes the value size from the var, as the rows do not
    // share one size.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reader r;
        Var var;
        WarnLog log;
        r.hold(kBlk, row.body);
        EXPECT_LT(r.read(var.get(), kBlk, row.offset), 0);
        // What was built before the damage stays readable.
        AllElems(r, var.get(), var.rec.byte_count);
    }
}

// ---- a real file ----------------------------------------------------------------------------------

// A run that goes on in the next block of the file.
TEST(WholeFileReader, RunContinuesInTheNextBlock) {
    blocktest::BlockFile f;
    std::vector<uint64_t> t;
    std::vector<uint8_t> v;
    for (uint32_t i = 0; i < 3000; ++i) {
        // The times still rise strictly: the smallest step is 7 - 2 = 5, where i % 3 falls from 2
        // back to 0.
        t.push_back(7ull * i + (i % 3));
        v.push_back(static_cast<uint8_t>((i / 2) % 3));
    }
    Bytes stream = Bytes{0xAA, 0xBB};  // another var's bytes before the run
    const Bytes run = Encode(Seg({Scalars(t, v)}));
    stream.insert(stream.end(), run.begin(), run.end());
    const std::vector<qwaxgen::BlockLayout> layouts = f.add_stream(QWR_SBUF_TYPE_VC, stream, {2500});
    // Guards the purpose of the test: if the stream fitted into one block, the read would pass
    // without going on into a second.
    ASSERT_GE(layouts.size(), 2u);
    f.open();
    blocktest::Install(f.data().vc_blk_layouts, layouts);
    f.data().flush_hdr.total_vc_blk_count = static_cast<uint32_t>(layouts.size());
    f.data().svc.vc_container = Table(VCCTNR_FLEXIBLE);
    f.data().svc.vc_container_type = VCCTNR_FLEXIBLE;
    Var var;
    // Starts at block 0, offset 2, which skips the two bytes of the other var. Starting at 0 would
    // take 0xAA for a pattern byte.
    ASSERT_EQ(f.disk().ReadVCByBlkIdxBlkOff(var.get(), 0, 2, 0, 0, qwaxXTag{0, 0}, qwaxXTag{0, 0}, 0), 0);
    std::vector<Elem> got;
    // Walks the chain by hand, because this test reads through a BlockFile and the Chain and
    // AllElems helpers are used with a Reader.
    for (qwrVCMemHdr* b = qwrVarHeadVCMem(var.get()); b; b = b->next_vc_mem) {
        qwrVCMemAccess* a = f.disk().GetVCMemAccess();
        const qwrVCVar vv = qwrVCVarOf(var.get());
        for (uint32_t i = 0; i < b->vc_elem_count; ++i) {
            uint2 x{};
            unsigned char* p = nullptr;
            ASSERT_EQ(a->GetXTagValSeqNumByVCMemIdx(&vv, &x, &p, nullptr, b, i), 0);
            got.push_back({U64(x), {*p}});
        }
    }
    EXPECT_EQ(got, ScalarElems(t, v));
    f.data().vc_blk_layouts.Release();
}

}  // namespace

namespace {

// ---- several runs of one var ------------------------------------------------------------------

// The runs of one var read from three file blocks in the order 7, 5, 6 (as
// the chain walk meets them): the var's chain is in file-block order and
// reads back in time order, whatever block form each run became.
TEST(WholeFileReader, RunsOfSeveralBlocksReadOutOfOrder) {
    // Runs with both container kinds, since each has to put late blocks in their place: 5 goes
    // before the 7 already there, and 6 between the two.
    for (VCCTNRType kind : {VCCTNR_FLEXIBLE, VCCTNR_AVL}) {
        SCOPED_TRACE(kind == VCCTNR_AVL ? "avl" : "flexible");
        Reader r(kind);
        Var var;
        struct Piece {
            uint32_t blk;
            std::vector<uint64_t> t;
            std::vector<uint8_t> v;
        };
        const std::vector<Piece> pieces = {
            {7, {700, 710, 720}, {1, 0, 1}},        // a clock
            {5, {500, 505, 530, 531}, {0, 0, 1, 1}},  // deltas
            {6, {600}, {1}},                        // one value change
        };
        for (const Piece& p : pieces) {
            r.hold(p.blk, Encode(Seg({Scalars(p.t, p.v)})));
            ASSERT_EQ(r.read(var.get(), p.blk), 0) << p.blk;
        }
        std::vector<uint32_t> order;
        for (qwrVCMemHdr* b : Chain(r, var.get())) order.push_back(b->blk_idx);
        EXPECT_EQ(order, (std::vector<uint32_t>{5, 6, 7}));
        EXPECT_EQ(AllElems(r, var.get(), 1),
                  ScalarElems({500, 505, 530, 531, 600, 700, 710, 720}, {0, 0, 1, 1, 1, 1, 0, 1}));
        // Each block is read once.
        r.hold(6, Encode(Seg({Scalars({601}, {0})})));
        ASSERT_EQ(r.read(var.get(), 6), 0);
        EXPECT_EQ(Chain(r, var.get()).size(), 3u);
    }
}

// A var with a single value change, in each pattern the reader builds itself.
TEST(WholeFileReader, OneValueChangeOfEachPattern) {
    struct Row {
        const char* name;
        VcRun run;
        uint32_t size;
        Elem want;
    };
    // A single change has no step to take a period or delta from. The clock row has count 1, so
    // its first time is its last time, 77, and the value is the first one, 0. The other times lie
    // near the 32-bit limit: 0xFFFFFFFF just below it and 0x100000001 just above.
    const std::vector<Row> rows = {
        {"Scalar", Scalars({42}, {3}), 1, {42, {3}}},
        {"Toggle", Toggle({0x100000001ull}, 1, 0), 1, {0x100000001ull, {1}}},
        {"LegacyClock", LegacyClock(0, 1, 1, 9, 77), 1, {77, {0}}},
        {"Bus", Bus(4, 3, 0, {{0xFFFFFFFFull, {2, 3, 1}}}), 3, {0xFFFFFFFFull, {2, 3, 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reader r;
        Var var(row.size);
        r.hold(kBlk, Encode(Seg({row.run})));
        ASSERT_EQ(r.read(var.get(), kBlk), 0);
        std::vector<qwrVCMemHdr*> chain = Chain(r, var.get());
        ASSERT_EQ(chain.size(), 1u);
        EXPECT_EQ(qwrVCMemHdr::GetRealCount(chain[0]), 1u);
        EXPECT_EQ(AllElems(r, var.get(), row.size), std::vector<Elem>{row.want});
    }
}

// Raw-string runs carry a value size that means nothing (the var's size is
// 4 in every run): a var with runs in two file blocks reads both, whatever
// the size field of the later run says, in both reading modes.
TEST(WholeFileReader, RawStringRunsOfSeveralBlocks) {
    // Size 4 agrees with the var, while 0 and 32 do not. Taking the field at its word would look
    // like the size change that DamagedBlocksFail expects to be refused.
    for (uint32_t size : {4u, 0u, 32u}) {
        for (bool session_range : {false, true}) {
            SCOPED_TRACE(testing::Message() << "size field " << size << (session_range ? ", session range" : ""));
            Reader r;
            qwrBufferPool texts;  // the reader's text buffers
            r.data->dynamic_buf_pool = &texts;
            r.disk.SetLoadSessionRangeMode(session_range);
            Var var(1);
            for (uint32_t blk : {4u, 5u}) {
                VcRun run = qwaxgen::StringRun(
                    {qwaxgen::TextValue(10 * blk, "go" + std::to_string(blk)), qwaxgen::TextValue(10 * blk + 1, "")});
                // Overwrites the size after the run is built, so the texts stay the same and just
                // the size field in the written bytes varies.
                run.size = size;
                r.hold(blk, Encode(Seg({run})));
                WarnLog log;
                // Passes the run's first and last time as well, 40 and 41 for block 4, so that the
                // same call serves both reading modes.
                EXPECT_EQ(r.read(var.get(), blk, 0, 10 * blk, 10 * blk + 1, 2), 0) << blk << log.text();
            }
            EXPECT_EQ(var.rec.byte_count, 4u);
            std::vector<std::pair<uint64_t, std::string>> got;
            qwrVCMemAccess* a = r.disk.GetVCMemAccess();
            const qwrVCVar vv = qwrVCVarOf(var.get());
            for (qwrVCMemHdr* b : Chain(r, var.get())) {
                for (uint32_t i = 0; i < qwrVCMemHdr::GetRealCount(b); ++i) {
                    uint2 t{};
                    unsigned char* v = nullptr;
                    ASSERT_EQ(a->GetXTagValSeqNumByVCMemIdx(&vv, &t, &v, nullptr, b, i), 0);
                    // Turns a null pointer into visible text, so that an empty string, which must
                    // come back as "", is told apart from a missing one without a crash.
                    got.push_back({U64(t), v ? reinterpret_cast<const char*>(v) : "(null)"});
                }
            }
            const std::vector<std::pair<uint64_t, std::string>> want = {{40, "go4"}, {41, ""}, {50, "go5"}, {51, ""}};
            EXPECT_EQ(got, want);
            // The pool is declared after r and is destroyed first, so the reader must let go of it
            // before the scope ends.
            r.data->dynamic_buf_pool = nullptr;
        }
    }
}

}  // namespace
