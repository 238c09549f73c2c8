// The detail dumps of record runs loaded through the public calls: coverage
// grades, lists with and without keys, obsolete lists (refused per element)
// and class instances with their attribute values, in two byte orders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "load/record_file.h"
#include "writers/vcdump_fixture.h"

namespace {

using namespace qwaxgen;
using namespace recordtest;
using dumptest::Fmt;

const std::vector<std::string> kStrings = {"zero", "one", "two", "three"};

std::string Detail(StreamFile& f, int idcode) {
    qwrtest::CaptureStd cap;
    EXPECT_EQ(f.obj()->DumpVarVCMemList(idcode, 1, 0), 0);
    cap.Stop();
    return cap.err();
}

class RecordDumps : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RecordDumps, EveryRecordAsWritten) {
    const uint32_t o = GetParam();
    StreamFile f(3, o);
    // 10 coverage, 11 list of 4-byte units keyed by strings, 12 list of
    // 2-byte units, 13 obsolete list, 14 instance of class 700 (an int and
    // three strings).
    f.Tree({}, [](TreeBuilder& t) {
        auto var = [&](uint64_t id, uint8_t type, Emit extra, uint16_t dt = 0, uint8_t bpb = 0, int32_t l = 0) {
            Var v;
            v.name = "v" + std::to_string(id);
            v.type = type;
            v.idcode = id;
            v.dtidcode = dt;
            v.bytes_per_bit = bpb;
            v.lbit = l;
            v.extra = extra;
            t.var(v);
        };
        var(10, 51, ExtraCoverage(0, "cov", 1, 0, 100.0, {}));
        var(11, 53, ExtraList(0, ListElem{4, 0, 0, 0, 2}, ListElem{63, 0, 0, 0, 2}));
        var(12, 53, ExtraList(2, ListElem{4, 0, 1, 0, 1}));
        var(13, 52, ExtraObsoleteList(4), 0, 1, 1);
        var(14, 42, nullptr, 700);
        t.data_type(DtClass(700, "c700", 0, {kInt, kStr}));
    });
    for (const std::string& s : kStrings) f.vc().add_string(s);
    f.vc().begin_session(0, 100);
    f.vc().add_node(10, VcSegment{{ValueRecordRun(13, 16, {CoverageValue(6, 0.75, 3, 1, o), CoverageValue(9, -2.5, 513, 1, o)})}});
    f.vc().add_node(11, VcSegment{{ValueRecordRun(16, 12, {Rec(3, Words(o, {0})), Rec(4, Words(o, {2, 70, 80, 3, 1}))})}});
    f.vc().add_node(12, VcSegment{{ValueRecordRun(16, 12, {Rec(5, Cat(Words(o, {1}), Halves(o, {0x3132, 0x3334})))})}});
    f.vc().add_node(13, VcSegment{{ValueRecordRun(14, 4, {Rec(8, Cat(Words(o, {2}), Halves(o, {1, 2, 3, 4}))),
                                                          Rec(9, Cat(Words(o, {1}), Halves(o, {5, 6})))})}});
    f.vc().add_node(14, VcSegment{{ValueRecordRun(15, 0, {Rec(2, Words(o, {0xA0B0C0D0, 1, 2, 3})),
                                                          Rec(3, Words(o, {7, 0, 3, 0}))})}});
    f.vc().end_session();
    f.Open(VCCTNR_FLEXIBLE);
    ASSERT_EQ(f.Load({10, 11, 12, 13, 14}), 0);

    EXPECT_EQ(Detail(f, 10), "1 vc: xtag: (0 6)  grade val: 7.500000e-01 hit val : 3\n"
                             "2 vc: xtag: (0 9)  grade val: -2.500000e+00 hit val : 513\n");
    // Element lines carry the element's index; keys before elements; a
    // string key prints its text, other units their characters.
    EXPECT_EQ(Detail(f, 11), "0 vc: xtag: (0 3)  element count: 0\n"
                             "1 vc: xtag: (0 4)  element count: 2\n"
                             "key [0] val : three \nkey [1] val : one \n"
                             "element [0] val : F000 \nelement [1] val : P000 \n");
    EXPECT_EQ(Detail(f, 12), "0 vc: xtag: (0 5)  element count: 1\nelement [0] val : 2143 \n");
    // An obsolete list is kept as a list run: its 2-byte units two to an element.
    EXPECT_EQ(Detail(f, 13), "0 vc: xtag: (0 8)  element count: 2\nelement [0] val : 10x0 \nelement [1] val : z040 \n"
                             "1 vc: xtag: (0 9)  element count: 1\nelement [0] val : 5060 \n");
    const std::string want14 =
        "-- (overall info) --------------------------\n"
        "Instance of class type : (name = c700) (dtidcode = 700)\n"
        "  attr_count(2) \n"
        "  class attr(0) (dtidcode = 600)\n"
        "  class attr(1) (dtidcode = 602)\n"
        "-- (value change) --------------------------\n"
        "1 instance value: xtag: (0 2)\n" +
        Fmt("    (%3u)(%10s) %15s : %d\n", 0u, "int32", "a600", static_cast<int32_t>(0xA0B0C0D0u)) +
        Fmt("    (%3u)(%10s) %15s : %s\n", 1u, "string", "a602", "\"one\",\"two\",\"three\",") +
        "2 instance value: xtag: (0 3)\n" + Fmt("    (%3u)(%10s) %15s : %d\n", 0u, "int32", "a600", 7) +
        Fmt("    (%3u)(%10s) %15s : %s\n", 1u, "string", "a602", "\"zero\",\"three\",\"zero\",");
    EXPECT_EQ(Detail(f, 14), want14);

    // The summary labels and totals of the record runs.
    qwrtest::CaptureStd cap;
    EXPECT_EQ(f.obj()->DumpVarVCMemList(13, 0, 0), 0);
    cap.Stop();
    EXPECT_EQ(cap.err(), "1 vc_mem:\npattern_style: bcn list value change\nvc_elem_count: 2  \n\ntotal vc count: 2\n\n");
}

INSTANTIATE_TEST_SUITE_P(Orders, RecordDumps, ::testing::Values(kHostOrder, kReversedOrder));

}  // namespace
