// Detail and summary dumps of forms the pattern table does not reach: times
// above 2^32 (and runs that cross it), a bus wider than any machine word,
// clock runs whose computed times carry into the high word, and a loaded var
// without value changes. Every expected line is made from what qwaxgen wrote.
#include <cinttypes>
#include <string>
#include <vector>

#include "writers/vcdump_fixture.h"

namespace {

using namespace dumptest;

constexpr uint64_t kHigh = (uint64_t{7} << 32) - 40;  // 40 ticks below 7 * 2^32

std::string Time(uint64_t t) { return Fmt("(%u %u)", static_cast<unsigned>(t >> 32), static_cast<unsigned>(t)); }

std::string Logic(const std::vector<uint8_t>& v) {
    std::string s;
    for (uint8_t b : v) s += b == 2 ? 'x' : b == 3 ? 'z' : static_cast<char>('0' + b);
    return s;
}

struct FormRow {
    const char* name;
    Var var;
    // The run of value changes k = 0.. at the given times, and the line the
    // detail dump prints for change k of its run after "%u vc: ".
    VcRun (*run)(const std::vector<uint64_t>& times);
    std::string (*line)(unsigned k, uint64_t t);
};

std::vector<uint8_t> WideValue(unsigned k) {
    std::vector<uint8_t> v(70);
    for (unsigned j = 0; j < v.size(); ++j) v[j] = static_cast<uint8_t>((j * 7 + k) % 4);
    return v;
}

const FormRow kForms[] = {
    {"scalar", MakeVar("s", 1, kVarWire),
     [](const std::vector<uint64_t>& ts) {
         std::vector<VcChange> c;
         for (size_t k = 0; k < ts.size(); ++k) c.push_back(Scalar(ts[k], static_cast<uint8_t>(k % 4)));
         return ScalarRun(c);
     },
     [](unsigned k, uint64_t t) { return "xtag: " + Time(t) + "  val: " + Logic({static_cast<uint8_t>(k % 4)}) + "\n"; }},
    {"bus_70_bits", MakeVar("w", 2, kVarWire, 69, 0),
     [](const std::vector<uint64_t>& ts) {
         std::vector<VcChange> c;
         for (size_t k = 0; k < ts.size(); ++k) c.push_back(BusValue(ts[k], WideValue(static_cast<unsigned>(k))));
         return BusRun(4, 70, c);
     },
     [](unsigned k, uint64_t t) { return "xtag: " + Time(t) + "  val: " + Logic(WideValue(k)) + "\n"; }},
    {"real", MakeVar("r", 3, kVarReal, 63, 0, 3),
     [](const std::vector<uint64_t>& ts) {
         std::vector<VcChange> c;
         for (size_t k = 0; k < ts.size(); ++k) c.push_back(RealValue(ts[k], 1e10 * static_cast<double>(k) + 0.5));
         return RealRun(c);
     },
     [](unsigned k, uint64_t t) {
         const double x = 1e10 * k + 0.5;
         return "xtag: " + Time(t) + Fmt("  val: %e or %llu\n", x, static_cast<unsigned long long>(x));
     }},
    {"raw_string", MakeVar("t", 4, 63),
     [](const std::vector<uint64_t>& ts) {
         std::vector<VcChange> c;
         for (size_t k = 0; k < ts.size(); ++k) c.push_back(TextValue(ts[k], "s" + std::to_string(k)));
         return StringRun(c);
     },
     [](unsigned k, uint64_t t) { return "xtag: " + Time(t) + "  val: s" + std::to_string(k) + "\n"; }},
};

void PrintTo(const FormRow& r, std::ostream* os) { *os << r.name; }

class HighTimes : public ::testing::TestWithParam<FormRow> {};

// Two runs: one that crosses 7 * 2^32, one wholly above it. The dump shows
// each time's high and low word, and the summary counts every change.
TEST_P(HighTimes, DetailShowsBothWordsAndSummaryCountsAll) {
    const FormRow& row = GetParam();
    DumpFile f;
    f.Tree({row.var});
    const int id = static_cast<int>(row.var.idcode);
    const std::vector<std::vector<uint64_t>> nodes = {
        {kHigh, kHigh + 25, kHigh + 39, kHigh + 40, kHigh + 41},
        {kHigh + 1000, kHigh + (uint64_t{3} << 32), kHigh + (uint64_t{3} << 32) + 1}};
    f.vc().begin_session(kHigh - 10, kHigh + (uint64_t{4} << 32));
    for (const auto& ts : nodes) f.vc().add_node(row.var.idcode, {{row.run(ts)}});
    f.vc().end_session();
    f.Open();
    ASSERT_EQ(f.Load({id}), 0);

    std::string want;
    unsigned n = 0;
    for (const auto& ts : nodes)
        for (unsigned k = 0; k < ts.size(); ++k) want += Fmt("%u vc: ", ++n) + row.line(k, ts[k]);
    qwaxRC rc = -9;
    EXPECT_EQ(f.Dump(id, 1, 0, &rc), want);
    EXPECT_EQ(rc, 0);

    const std::string sum = f.Dump(id, 0, 0, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(sum.find("1 vc_mem:\n"), std::string::npos) << sum;
    EXPECT_NE(sum.find("2 vc_mem:\n"), std::string::npos) << sum;
    EXPECT_EQ(sum.find("3 vc_mem:\n"), std::string::npos) << sum;
    const size_t total = sum.find("total vc count: 8\n\n");
    ASSERT_NE(total, std::string::npos) << sum;
    EXPECT_EQ(total + 19, sum.size()) << sum;
    EXPECT_EQ(f.obj()->DumpVarVCCount(id, f.var(id)), 8u);
}

INSTANTIATE_TEST_SUITE_P(Forms, HighTimes, ::testing::ValuesIn(kForms),
                         [](const ::testing::TestParamInfo<FormRow>& i) { return std::string(i.param.name); });

// A clock run (the whole-file road of a 2.2 file keeps it as one clock run)
// whose times step over 2^32: the dumper adds the period to the first time
// itself, carrying into the high word; the two values alternate.
TEST(ClockDump, ComputedTimesCarryIntoTheHighWord) {
    DumpFile f(kHostOrder, {}, 2);
    f.Tree({MakeVar("clk", 1, kVarWire)});
    VcRun clock = ClockRun({});
    const uint64_t first = 0xFFFFFFF0u;
    clock.legacy_clock = LegacyClock{1, 0, 5, 8, first + 4 * 8};
    f.vc().begin_session(0, uint64_t{1} << 33);
    f.vc().add_node(1, {{clock}});
    f.vc().end_session();
    f.Open();
    ASSERT_EQ(f.Load({1}), 0);

    std::string want;
    for (unsigned i = 0; i < 5; ++i)
        want += Fmt("%u vc: xtag: ", i + 1) + Time(first + 8u * i) + (i % 2 == 0 ? "  val: 1\n" : "  val: 0\n");
    EXPECT_EQ(f.Dump(1, 1), want);

    EXPECT_EQ(f.Dump(1, 0), Fmt("1 vc_mem:\npattern_style: clock value change\nfirst_val: 1  second_val: 0\n"
                                "first xtag: (0 %u)  duration: 8 vc_elem_count: 5\n\ntotal vc count: 5\n\n",
                                0xFFFFFFF0u));
}

// A var that is loaded but changes nowhere: no run lines, a total of 0.
TEST(EmptyVarDump, NoRunsAndATotalOfZero) {
    DumpFile f;
    f.Tree({MakeVar("a", 1, kVarWire), MakeVar("quiet", 2, kVarWire, 7, 0)});
    f.vc().begin_session(0, 1000);
    f.vc().add_node(1, {{ScalarRun({Scalar(5, 1), Scalar(9, 0)})}});
    f.vc().end_session();
    f.Open();
    ASSERT_EQ(f.Load({1, 2}), 0);
    qwaxRC rc = -9;
    EXPECT_EQ(f.Dump(2, 0, 0, &rc), "total vc count: 0\n\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(f.Dump(2, 1, 1, &rc), "");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(f.obj()->DumpVarVCCount(2, f.var(2)), 0u);
}

}  // namespace
