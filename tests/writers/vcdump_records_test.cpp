// The detail dumps of record runs loaded through the public calls: coverage
// grades, lists with and without keys, obsolete lists (refused per element),
// class instances with their attribute values, transactions with their
// attributes and relations, and the members of multi-dimensional arrays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/vc_trans.h"
#include "load/record_file.h"
#include "qwaxgen_recordings.h"
#include "tree/extrainf.h"
#include "writers/vcdump_fixture.h"

namespace {

using namespace qwaxgen;
using namespace recordtest;
using dumptest::Fmt;

// Records name strings by their position in this list, since the texts are added to the string
// table in this order: index 3 reads back as "three", index 1 as "one".
const std::vector<std::string> kStrings = {"zero", "one", "two", "three"};

// The dump goes to stderr, so its text is what the capture took there. The second argument, 1,
// asks for the detailed form; the summary check further down passes 0 instead. The dump's return
// code is checked here, so callers compare only the text.
std::string Detail(StreamFile& f, int idcode) {
    qwrtest::CaptureStd cap;
    EXPECT_EQ(f.obj()->DumpVarVCMemList(idcode, 1, 0), 0);
    cap.Stop();
    return cap.err();
}

// The parameter is the byte order the records are written in. The expected texts are the same for
// both orders, so a value that reaches the dump unswapped fails the comparison.
class RecordDumps : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RecordDumps, EveryRecordAsWritten) {
    const uint32_t o = GetParam();
    StreamFile f(3, o);
    // 10 coverage, 11 list of 4-byte units keyed by strings, 12 list of
    // 2-byte units, 13 obsolete list, 14 instance of class 700 (an int and
    // three strings).
    f.Tree({}, [](TreeBuilder& t) {
        // The defaults fit the coverage and list vars. Only the obsolete list passes its own bytes
        // per bit and left bit, and only the instance passes a data type, which ties it to class
        // 700.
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
    // The second record has a negative grade and the hit count 513 (0x0201), whose two low bytes
    // differ, so a count read in the wrong byte order cannot come out as 513.
    f.vc().add_node(10, VcSegment{{ValueRecordRun(13, 16, {CoverageValue(6, 0.75, 3, 1, o), CoverageValue(9, -2.5, 513, 1, o)})}});
    // A record is its element count, then the elements, then the keys. {2, 70, 80, 3, 1} is two
    // elements, 70 and 80, with the string indexes 3 and 1 as their keys. The first record has
    // count 0 and nothing after it.
    f.vc().add_node(11, VcSegment{{ValueRecordRun(16, 12, {Rec(3, Words(o, {0})), Rec(4, Words(o, {2, 70, 80, 3, 1}))})}});
    // One element made of two 2-byte units. The count stays a 4-byte word although the units are
    // smaller.
    f.vc().add_node(12, VcSegment{{ValueRecordRun(16, 12, {Rec(5, Cat(Words(o, {1}), Halves(o, {0x3132, 0x3334})))})}});
    // The count is in elements, not units: count 2 is followed by four halves, count 1 by two.
    f.vc().add_node(13, VcSegment{{ValueRecordRun(14, 4, {Rec(8, Cat(Words(o, {2}), Halves(o, {1, 2, 3, 4}))),
                                                          Rec(9, Cat(Words(o, {1}), Halves(o, {5, 6})))})}});
    // Each record is four words: the int first, then three string indexes. 0xA0B0C0D0 has its top
    // bit set, so it must print as the negative number -1599029040.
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
    // Each unit is shown low byte first: 0x3132 gives the characters 2 and 1, 0x3334 gives 4 and
    // 3, together "2143".
    EXPECT_EQ(Detail(f, 12), "0 vc: xtag: (0 5)  element count: 1\nelement [0] val : 2143 \n");
    // An obsolete list is kept as a list run: its 2-byte units two to an element.
    EXPECT_EQ(Detail(f, 13), "0 vc: xtag: (0 8)  element count: 2\nelement [0] val : 10x0 \nelement [1] val : z040 \n"
                             "1 vc: xtag: (0 9)  element count: 1\nelement [0] val : 5060 \n");
    // The class and its attributes are described once, ahead of the values. Each record then
    // prints one line per attribute, and the string attribute joins its three texts with a comma
    // after each, the last included.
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
    // With 0 as the second argument the summary is printed. Its count is of records: var 13 has
    // two records holding three elements, and the total is 2.
    EXPECT_EQ(f.obj()->DumpVarVCMemList(13, 0, 0), 0);
    cap.Stop();
    EXPECT_EQ(cap.err(), "1 vc_mem:\npattern_style: bcn list value change\nvc_elem_count: 2  \n\ntotal vc count: 2\n\n");
}

INSTANTIATE_TEST_SUITE_P(Orders, RecordDumps, ::testing::Values(kHostOrder, kReversedOrder));

}  // namespace

// ---- transactions ------------------------------------------------------------------------------

namespace trans {

// What one transaction prints after its heading line.
std::string Body(uint32_t id, const char* label, uint64_t begin, uint64_t end, const char* status,
                 const std::vector<std::string>& attrs, const std::string& relations = "") {
    // Times are split into their high and low 32 bits. The attribute count comes from the size of
    // attrs, and each "attr_k" heading is added here, so an entry of attrs holds only the lines
    // below its heading.
    std::string s = Fmt("     trans_id: %u\n        label: %s\n", id, label) +
                    Fmt("   begin_time: (%u %u)\n     end_time: (%u %u)\n", static_cast<unsigned>(begin >> 32),
                        static_cast<unsigned>(begin), static_cast<unsigned>(end >> 32), static_cast<unsigned>(end)) +
                    Fmt("       status: %s\n    has_error: FALSE\n   attr_count: %zu\n", status, attrs.size());
    for (size_t k = 0; k < attrs.size(); ++k) s += Fmt("      attr_%zu:\n", k) + attrs[k];
    return s + relations;
}
// In these transactions the handle printed for an attribute is the id of its data type, so callers
// pass kInt or kLong as the handle.
std::string Attr(const char* type, unsigned handle, const std::string& value) {
    return Fmt("          data_type: %s\n             handle: %u\n              value: %s\n", type, handle, value.c_str());
}
const char kRule[] = "--------------------------------------------\n";

}  // namespace trans

// As with the record runs, the parameter is the byte order of the file.
class TransDump : public ::testing::TestWithParam<uint32_t> {};

TEST_P(TransDump, TransactionsWithAttributesAndRelations) {
    const uint32_t o = GetParam();
    StreamFile f(3, o);
    f.Tree({1});
    const std::vector<std::string> strings = {"zero", "one", "two", "parent", "lab"};
    for (const std::string& s : strings) f.vc().add_string(s);
    f.vc().begin_session(0, 100);
    // Eight different bytes, so a 64-bit value swapped in halves, or not at all, prints another
    // number.
    const uint64_t big = 0x0102030405060708ull;
    // Four records make two transactions. Transaction 1 begins at 10 with label index 4 ("lab")
    // and two attributes, and ends at 35. Transaction 2 has label index 0 ("zero"), no attributes
    // and no end record, so it prints as pending with end time 0. Its relation uses string index 3
    // ("parent") and points to transaction 1.
    f.vc().add_node(1, VcSegment{{TransRun(9, {Begin(10, 1, 10, 4, {{kInt, ByteWriter(o).word(7).take()},
                                                                   {kLong, ByteWriter(o).unit(big).take()}}),
                                                Begin(20, 2, 20, 0), Relation(21, 2, 3, 1), End(35, 1, 35)})}});
    f.vc().end_session();
    f.Open(VCCTNR_FLEXIBLE);
    ASSERT_EQ(f.Load({1}), 0);
    using namespace trans;
    // A heading carries the time of the begin record. The relation at 21 and the end at 35 get no
    // headings of their own; they show up in the bodies.
    const std::string first = std::string(kRule) + "1 transaction: xtag: (0 10)\n";
    const std::string second = std::string(kRule) + "2 transaction: xtag: (0 20)\n";
    const std::string rel2 = "      relation_0:\n         handle       : 3\n         name         : parent\n"
                             "         related_trans: 1\n";
    // The detail dump of a stream var ends with its largest attribute count.
    const std::string body2 = Body(2, "zero", 20, 0, "pending", {}, rel2) + kRule + "max_attr_count = 2\n";
    EXPECT_EQ(Detail(f, 1), first +
                                Body(1, "lab", 10, 35, "finished",
                                     {Attr("int32", kInt, "7"), Attr("int64", kLong, std::to_string(big))}) +
                                second + body2);

    // Attribute 0 loses its definition: a warning, and attribute 1 still
    // prints its own value under its own type. An unknown status prints
    // its number.
    qwrTransElem* e = f.obj()->GetTransById(1);
    // The element belongs to the loaded data, so the changes below appear in the next dump without
    // loading again.
    ASSERT_NE(e, nullptr);
    qwrTransHandles(e->trans)[0] = kNone;
    e->trans->status = 7;
    const std::string got = Detail(f, 1);
    // Only the handle was changed, so attr_count is still 2 and the closing max_attr_count in
    // body2 still holds.
    EXPECT_EQ(got, first + Body(1, "lab", 10, 35, "no such status(7)!", {"*WARN*           attribute handle not found!\n", Attr("int64", kLong, std::to_string(big))}) +
                       second + body2)
        << got;
}

INSTANTIATE_TEST_SUITE_P(Orders, TransDump, ::testing::Values(kHostOrder, kReversedOrder));

// ---- multi-dimensional arrays ------------------------------------------------------------------

TEST(MdaDump, OnlyMembersWithChangesUnlessAllAddressesAreAsked) {
    StreamFile f;
    constexpr int kArr = 20;  // 2 x 3 elements of one 4-byte value
    f.Tree({}, [](TreeBuilder& t) {
        Var v;
        v.name = "arr";
        v.type = 48;
        v.idcode = kArr;
        v.lbit = 3;
        v.extra = ExtraMda({{1, 0}, {0, 2}}, 0, Bytes{0x01});
        t.var(v);
    });
    f.vc().begin_session(0, 100);
    MdaRecord r;
    r.time = 10;
    // Addresses run from 0 to 5 over the 2 x 3 elements, and only address 4 gets a change.
    r.addr = 4;
    r.value = Bytes(4, 2);
    const RecordedRun run = MdaRun(4, 0, {r}, f.vc().context());
    f.vc().add_node(kArr, VcSegment{{run.run}}, run.nav());
    f.vc().end_session();
    f.Open(VCCTNR_FLEXIBLE);
    ASSERT_EQ(f.Load({kArr}), 0);
    // Looks up the var of one address and dumps it directly. The expected texts below are built
    // from this, so the test fixes which members are printed, their order and their headings, not
    // the wording of a member's own dump. A member without changes must still print something.
    auto member = [&](int a) {
        qwrVar* m = nullptr;
        EXPECT_EQ(f.obj()->qwrGetDynamicVarByMdaAddr(kArr, a, m), 0);
        qwrtest::CaptureStd cap;
        f.obj()->DumpVarVCMemList_WithDetail(m, 0);
        cap.Stop();
        EXPECT_NE(cap.err(), "");
        return cap.err();
    };
    EXPECT_EQ(Detail(f, kArr), "[addr 4]\n" + member(4));
    {
        // The variable is set for this block only, so the overflow check below runs without it.
        // The same loaded file is dumped again, which shows the setting is read at the time of the
        // dump.
        qwrtest::ScopedEnv all("QWR_ENV_PRINT_ALL_MDA_ADDR", "1");
        std::string want;
        for (int a = 0; a < 6; ++a) want += Fmt("[addr %d]\n", a) + member(a);
        EXPECT_EQ(Detail(f, kArr), want);
    }
    // Bounds whose product passes 32 bits: the warning, no lookups.
    qwrVar* var = f.obj()->GetVarPtrByVarIdcode(kArr);
    qwrMdaVarExtraInf* mda = qwrVarMdaExtraInf(var);
    ASSERT_NE(mda, nullptr);
    // The bounds are changed in the loaded var itself, so the old ones are kept and put back at
    // the end.
    const int32_t l0 = mda->left_idx_arr[0], r0 = mda->right_idx_arr[0];
    // From 0x7FFFFFFF down to -0x7FFFFFFF is 4,294,967,295 elements, which still fits in 32
    // unsigned bits; times the 3 of the other dimension it is 12,884,901,885, which does not.
    mda->left_idx_arr[0] = 0x7FFFFFFF;
    mda->right_idx_arr[0] = -0x7FFFFFFF;
    qwrtest::CaptureStd cap;
    f.obj()->DumpBCNMDAVC_WithDetail(var);
    cap.Stop();
    EXPECT_NE(cap.err().find("VC not dumped"), std::string::npos) << cap.err();
    EXPECT_EQ(cap.err().find("[addr"), std::string::npos);
    mda->left_idx_arr[0] = l0;
    mda->right_idx_arr[0] = r0;
}
