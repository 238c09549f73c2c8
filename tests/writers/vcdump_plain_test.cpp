// The detail and summary dumps of loaded plain runs, judged against lines made
// from what qwaxgen wrote: one table of patterns x line endings (sequence
// numbers, delta times, neither) x three byte orders.
#include <cinttypes>
#include <cstring>
#include <string>
#include <vector>

#include "writers/vcdump_fixture.h"

namespace {

using namespace dumptest;

// Seq is switched on for the whole file through its options, while Delta is a flag handed to each
// run. Plain sets neither.
enum class Ending { Plain, Seq, Delta };

// One written value change: time, sequence number (or delta time) and the
// value text the dump must show after the line's fixed part.
struct Written {
    // `seq` has two uses: the sequence number in a Seq case and the delta time in a Delta case. It
    // is 0 in a Plain case.
    uint64_t t;
    uint32_t seq;
    VcChange change;
    std::string line;  // the line after "%u vc: " without its ending
    std::string tail;  // lines the dump prints after the line's ending
};

// One value pattern: the var, how its changes become a run, and how change k is written and should
// print. The members are plain function pointers, so the lambdas in the table must not capture
// anything.
struct PatternRow {
    const char* name;
    Var var;
    // The run of the changes (delta: a delta-cycle run).
    VcRun (*run)(std::vector<VcChange> changes, bool delta);
    // Value change k at time t with sequence number s.
    Written (*change)(unsigned k, uint64_t t, uint32_t s);
    // The three endings of a line, by the dumper's formats.
    const char* seq_fmt;    // "%u" of the sequence number
    const char* delta_fmt;  // "%u" of the delta time
    const char* plain;      // ending without either
    bool seq_first = false; // 2-byte form: "seq_num: %u  " stands before the time
};

// Turns one code per byte into text: 2 is x, 3 is z, and 0 or 1 become their digit. Codes above 3
// are not meant to be passed.
std::string Logic(const std::vector<uint8_t>& v) {
    std::string s;
    for (uint8_t b : v) s += b == 2 ? 'x' : b == 3 ? 'z' : static_cast<char>('0' + b);
    return s;
}

// Prints the high word and then the low word, so 2^32 + 5 would be "(1 5)". The times used here
// stay below 2^32 and show a high word of 0.
std::string Time(uint64_t t) { return Fmt("(%u %u)", static_cast<unsigned>(t >> 32), static_cast<unsigned>(t)); }

const PatternRow kRows[] = {
    {"scalar", MakeVar("s", 1, kVarWire),
     [](std::vector<VcChange> c, bool d) { return ScalarRun(std::move(c), d); },
     [](unsigned k, uint64_t t, uint32_t s) {
         const uint8_t v = static_cast<uint8_t>(k % 4);
         return Written{t, s, Scalar(t, v, s), "xtag: " + Time(t) + "  val: " + Logic({v}), ""};
     },
     "  seq_num: %u\n", "  delta_time: %u\n", "\n"},
    {"bus_1B", MakeVar("b", 2, kVarWire, 5, 0),
     [](std::vector<VcChange> c, bool d) { return BusRun(4, 6, std::move(c), 0, d); },
     [](unsigned k, uint64_t t, uint32_t s) {
         // Two of the six positions change with k, so that x and z turn up in different places: k
         // = 2 gives 2, 1, 0, 3, 0, 1 and prints "x10z01".
         std::vector<uint8_t> v{static_cast<uint8_t>(k % 4), 1, 0, static_cast<uint8_t>((k + 1) % 4), 0, 1};
         return Written{t, s, BusValue(t, v, s), "xtag: " + Time(t) + "  val: " + Logic(v), ""};
     },
     "\tseq_num: %u\n", "\tdelta time: %u\n", "\n"},
    {"ab_bus_33", MakeVar("ab", 3, kVarWire, 32, 0),
     [](std::vector<VcChange> c, bool d) { return BusRun(5, 33, std::move(c), 0, d); },
     [](unsigned k, uint64_t t, uint32_t s) {
         // 33 bits need a second word, so bit 32 lives in `hi` and flips with k. For k = 1, lo is
         // 0x80000001 ^ 0x01010101 = 0x81010100 and hi is 1.
         const uint32_t lo = 0x80000001u ^ (k * 0x01010101u), hi = k & 1;
         std::vector<uint8_t> v(33);
         v[0] = static_cast<uint8_t>(hi);
         // The text starts with the highest bit: v[0] is bit 32 and v[32 - j] is bit j, so bit 0
         // ends up last.
         for (unsigned j = 0; j < 32; ++j) v[32 - j] = static_cast<uint8_t>((lo >> j) & 1);
         return Written{t, s, PlaneValue(t, {lo, hi}, {0, 0}, s), "xtag: " + Time(t) + "  val: " + Logic(v), ""};
     },
     "\tseq_num: %u\n", "\tdelta time: %u\n", "\n"},
    {"real", MakeVar("r", 4, kVarReal, 63, 0, 3),
     [](std::vector<VcChange> c, bool d) { return RealRun(std::move(c), d); },
     [](unsigned k, uint64_t t, uint32_t s) {
         const double x = k % 3 == 2 ? -1.25 * k : 2.5 * k + 0.5;
         // Converting a negative double to an unsigned type is undefined in C++, so the expected
         // integer is set to 0 instead. For k = 2, x is -2.5 and the line ends in "or 0".
         const unsigned long long u = x > 0 ? static_cast<unsigned long long>(x) : 0;
         return Written{t, s, RealValue(t, x, s), "xtag: " + Time(t) + Fmt("  val: %e or %llu", x, u), ""};
     },
     " seq_num: %u\n", " delta_time: %u\n", "\n"},
    {"two_bytes_per_bit", MakeVar("p", 5, 20, 2, 0, 1),
     [](std::vector<VcChange> c, bool d) { return BusRun(4, 6, std::move(c), 1, d); },
     [](unsigned k, uint64_t t, uint32_t s) {
         // Each bit takes two bytes: the first is p, the second holds s0 in its low four bits and
         // s1 in its high four. 0x65 therefore prints s0 = 5, s1 = 6, and 0x7F prints s0 = 15, s1
         // = 7.
         std::vector<uint8_t> v{static_cast<uint8_t>(k % 4), 0x65, 1, static_cast<uint8_t>(k), 0, 0x7F};
         std::string tail;
         for (unsigned b = 0; b < 3; ++b)
             tail += Fmt("val[%u]: p = %u, s0 = %u, s1 = %u\n", b, v[2 * b], v[2 * b + 1] & 15u, v[2 * b + 1] >> 4u);
         // The line stops after the time. The values follow in `tail`, one line per bit, after the
         // line's ending.
         return Written{t, s, BusValue(t, v, s), "xtag: " + Time(t), tail};
     },
     "", "  delta_time: %u\n", "\n", true},
    {"four_byte_real", MakeVar("f", 6, kVarReal, 31, 0, 2),
     [](std::vector<VcChange> c, bool d) { return BusRun(4, 4, std::move(c), 2, d); },
     [](unsigned k, uint64_t t, uint32_t s) {
         // Quarter steps are exact in a float, so no rounding enters the text. The integer part is
         // cut, not rounded: k = 3 gives 3.75 and prints "or 3".
         const float x = 0.75f + static_cast<float>(k);
         std::vector<uint8_t> v(4);
         std::memcpy(v.data(), &x, 4);
         return Written{t, s, BusValue(t, v, s),
                        "xtag: " + Time(t) + Fmt("  val: %e or %u", static_cast<double>(x), static_cast<unsigned>(x)), ""};
     },
     " seq_num: %u\n", " delta_time: %u\n", "\n"},
    {"four_byte_word", MakeVar("w", 7, kVarInteger, 31, 0, 2),
     [](std::vector<VcChange> c, bool d) { return BusRun(4, 4, std::move(c), 2, d); },
     [](unsigned k, uint64_t t, uint32_t s) {
         // The same four bytes are shown as a number and as a float. 0x40400000 is 1077936128 and
         // also the bits of 3.0f; adding k moves the float only in its last places, so k = 7
         // prints 3.000002.
         const uint32_t x = 0x40400000u + k;
         std::vector<uint8_t> v(4);
         std::memcpy(v.data(), &x, 4);
         float f;
         std::memcpy(&f, &x, 4);
         return Written{t, s, BusValue(t, v, s),
                        "xtag: " + Time(t) + Fmt("  val: %u  val: %f  ", x, static_cast<double>(f)), ""};
     },
     "seq_num: %u\n", "delta time: %u\n", "\n"},
    {"raw_string", MakeVar("t", 8, 63),
     [](std::vector<VcChange> c, bool) { return StringRun(std::move(c)); },
     [](unsigned k, uint64_t t, uint32_t s) {
         // The length grows with k, for example "text 62##" for k = 2, so a walk that assumes a
         // fixed record size would lose its place in the run.
         const std::string text = "text " + std::to_string(k * 31) + std::string(k, '#');
         return Written{t, s, TextValue(t, text, s), "xtag: " + Time(t) + "  val: " + text, ""};
     },
     "seq_num: %u\n", "\n", "\n"},
};

struct Case {
    const PatternRow* row;
    Ending ending;
    uint32_t order;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    const char* e = info.param.ending == Ending::Plain ? "plain" : info.param.ending == Ending::Seq ? "seq" : "delta";
    // googletest wants parameter names that are unique and made of letters, digits and
    // underscores; row, ending and the order in hex give that.
    return std::string(info.param.row->name) + "_" + e + "_" + Fmt("%08x", info.param.order);
}

// Eight rows, three endings and three orders make 72 combinations; the raw string row loses its
// three delta cases, which leaves 69. The cases point into kRows, which lives as long as the
// program.
std::vector<Case> AllCases() {
    std::vector<Case> out;
    for (const PatternRow& r : kRows)
        for (Ending e : {Ending::Plain, Ending::Seq, Ending::Delta})
            for (uint32_t order : {kHostOrder, 0x04030201u, 0x02010403u}) {
                if (e == Ending::Delta && std::string(r.name) == "raw_string") continue;  // no delta-cycle form
                out.push_back(Case{&r, e, order});
            }
    return out;
}

class PlainDump : public ::testing::TestWithParam<Case> {};

TEST_P(PlainDump, DetailAndSummaryLinesAreTheWrittenValues) {
    const Case& c = GetParam();
    const PatternRow& row = *c.row;
    VcFileOptions o;
    o.seq_nums = c.ending == Ending::Seq;
    DumpFile f(c.order, o);
    f.Tree({row.var});
    const int id = static_cast<int>(row.var.idcode);

    // Two nodes (two runs) of 5 and 3 value changes.
    std::vector<Written> all;
    f.vc().begin_session(0, 100000);
    uint64_t t = 40;
    // k is not reset for the second node, since the dump numbers its lines on through both runs,
    // from 1 to 8.
    for (unsigned node = 0, k = 0; node < 2; ++node) {
        std::vector<VcChange> changes;
        for (unsigned n = 0; n < (node == 0 ? 5u : 3u); ++n, ++k) {
            // The steps repeat as 3, 20, 37, so the times are 43, 63, 100, 103 and so on. They
            // rise strictly and unevenly, so a value paired with a neighbour's time shows up.
            t += 3 + 17 * (k % 3);
            // The numbers 100, 107, 114 and so on are never 0 and never repeat, so a missing or
            // shifted one is seen.
            const uint32_t s = c.ending == Ending::Plain ? 0 : 100 + 7 * k;
            Written w = row.change(k, t, s);
            all.push_back(w);
            changes.push_back(w.change);
        }
        f.vc().add_node(row.var.idcode, {{row.run(changes, c.ending == Ending::Delta)}});
    }
    f.vc().end_session();
    f.Open();
    ASSERT_EQ(f.Load({id}), 0);

    std::string want;
    for (size_t k = 0; k < all.size(); ++k) {
        want += Fmt("%u vc: ", static_cast<unsigned>(k + 1));
        const Written& w = all[k];
        // In this form the number stands in front of the time and the line ends with a bare
        // newline, so the row's empty seq_fmt is not used. Its delta and plain cases take the
        // common branch.
        if (row.seq_first && c.ending == Ending::Seq) {
            want += Fmt("seq_num: %u  ", w.seq) + w.line + "\n";
        } else {
            want += w.line;
            if (c.ending == Ending::Seq) want += Fmt(row.seq_fmt, w.seq);
            else if (c.ending == Ending::Delta) want += Fmt(row.delta_fmt, w.seq);
            else want += row.plain;
        }
        want += w.tail;
    }
    // Starts at a value other than the expected 0, so the check below also proves that the dump
    // has set it.
    qwaxRC rc = -9;
    EXPECT_EQ(f.Dump(id, 1, 0, &rc), want);
    EXPECT_EQ(rc, 0);

    // The summary: one heading per run, the real counts, their total; the
    // total is the count the public call gives.
    const std::string sum = f.Dump(id, 0, 0, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(sum.find("1 vc_mem:\n"), std::string::npos) << sum;
    EXPECT_NE(sum.find("2 vc_mem:\n"), std::string::npos) << sum;
    EXPECT_EQ(sum.find("3 vc_mem:\n"), std::string::npos) << sum;
    EXPECT_NE(sum.find(Fmt("total vc count: %u\n\n", f.obj()->qwrGetVCCount(id))), std::string::npos) << sum;
    // Ties the public count to the 5 + 3 = 8 changes written, so the total above cannot pass by
    // repeating a wrong count.
    EXPECT_EQ(f.obj()->qwrGetVCCount(id), all.size());
}

INSTANTIATE_TEST_SUITE_P(Patterns, PlainDump, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
