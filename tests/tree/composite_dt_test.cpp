// Classes, packed and composite data types of the data-type stream: the
// records reaching the callback in every byte order over every width code,
// the data-type map, class and packed-element tables they fill, reading the
// stream twice, and damaged records.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qwaxgen_composite.h"
#include "qwaxgen_fields.h"
#include "support/tree_records.h"
#include "tree_test_util.h"

using namespace treetest;
using namespace qwaxgen;

namespace {

// Turns one record into a line that starts with its callback kind and appends it to the vector
// passed as `client`, so the position in that vector shows the order of delivery. The cast is
// unchecked: whoever registers this callback must pass a `std::vector<std::string>`.
char LineCB(qwaxTreeCBType kind, void* client, void* r) {
    std::ostringstream o;
    o << kind;
    qwrtest::CompositeRecordText(o, kind, r);
    static_cast<std::vector<std::string>*>(client)->push_back(o.str());
    return 0;
}

// A file whose one tree holds the data types (cut into blocks of `cut`
// bytes), a string area, and the tree callback set.
struct DtFile {
    // Builds and opens the whole file, so a test only has to call read(). The checkpoint goes into
    // the header before the tree is added, and the callback is set once the file is open. The
    // three strings give file indexes 0 to 2 their names. A failed open is recorded but does not
    // stop the constructor.
    DtFile(uint32_t order, const std::vector<DataType>& types, uint32_t cut = 0, uint8_t checkpoint = 68)
        : f(Header20(2, order)) {
        f.header().fixed().set(hdr_fixed::checkpoint, checkpoint);
        TreeBuilder t;
        t.scope("top").var("a", kVarWire, 1).up();
        for (const DataType& d : types) t.data_type(d);
        Tree tree = t.build();
        if (cut) tree.dt_cuts.max_block = cut;
        f.add({tree});
        AppendStringArea(f.gen(), {"top.sv", "pkg.sv", "cls.sv"});
        EXPECT_EQ(f.open(), 0);
        // The reader is given the address of `seen`, so the object has to stay where it was built
        // for as long as blocks are read.
        f.disk().SetTreeCBFunc(LineCB, &seen);
    }
    // Starts at block 0 on every call, which is what lets a test read the stream again. The reader
    // advances `idx`; on success it must equal the block count in the flush header, so a read that
    // stopped early without an error is noticed too.
    qwaxRC read() {
        unsigned idx = 0;
        const qwaxRC rc = f.disk().ReadDataTypeDefByBlkIdx(idx);
        if (rc == 0) {
            EXPECT_EQ(idx, f.data().flush_hdr.total_data_type_blk_count);
        }
        return rc;
    }
    // Gives nullptr for an idcode the map does not hold, packed types among them, so callers check
    // the result before using it.
    const qwrDataTypeMap* map(int dt) { return f.disk().GetDataTypeMapByDataTypeIdcode(dt); }

    TreeFile f;
    std::vector<std::string> seen;
};

AttrFields Attr(uint16_t id, const char* name) {
    AttrFields a;
    a.id = id;
    a.name = name;
    return a;
}

// With kAuto the code follows from the offset: 3 takes code 0, 0x100 code 1 and 0x10000 code 2. An
// explicit code forces a wider form, or with code 3 no stored offset at all.
PackedField Field(uint16_t dt, uint32_t offset, const char* name, int code = kAuto) {
    PackedField f;
    f.dtidcode = dt;
    f.offset = offset;
    f.name = name;
    f.offset_code = code;
    return f;
}

// Each bound has its own width code. Code 3 stores nothing, so Dim(5, 9, 3, 3) is read back as 0
// and 0.
PackedDim Dim(int32_t l, int32_t r, int lc = kAuto, int rc = kAuto) {
    PackedDim d;
    d.left = l;
    d.right = r;
    d.left_code = lc;
    d.right_code = rc;
    return d;
}

// Code 3 means something else here than in Dim: the bound is stored in full, so Range(0, 70000, 0,
// 3) is read back as 0:70000 and INT32_MIN can be written as well.
DtRange Range(int32_t l, int32_t r, int lc = kAuto, int rc = kAuto) {
    DtRange d;
    d.left = l;
    d.right = r;
    d.left_code = lc;
    d.right_code = rc;
    return d;
}

Class2Member Member(uint16_t dt, uint8_t q, const char* name) {
    Class2Member m;
    m.dtidcode = dt;
    m.qualifier = q;
    m.name = name;
    return m;
}

// One list with every kind of type record, whose order is fixed by kAllKinds and by the references
// inside it: attributes 700 and 701 have to come before class 800, which looks them up while it is
// read. A change here needs the matching change in kAllKinds and in the size table of the first
// test.
std::vector<DataType> AllKinds() {
    PackedStruct ps;
    ps.id = 810;
    ps.total_size = 40;
    ps.name = "ps";
    // Five fields: two width bytes; offset codes 0, 1, 2, 3 (none) and 2.
    ps.fields = {Field(11, 3, "f0"), Field(12, 0x100, "f1"), Field(13, 0x10000, "f2"), Field(14, 0, "f3", 3),
                 Field(15, 7, "f4", 2)};
    // Starts as a copy of `ps`, so whatever is not set again below carries over. Tag 12 is what
    // turns the reported kind from 54 into 56.
    PackedStruct pu = ps;
    pu.tag = 12;
    pu.id = 811;
    pu.total_size = 0x1234;
    pu.total_code = 1;
    pu.name = "pu";
    pu.fields = {Field(16, 1, "u0")};
    PackedArray pa;
    pa.id = 812;
    pa.total_size = 0x10000;
    pa.elem = 810;
    pa.count_code = 1;
    // The four dimensions cover one-byte and two-byte bounds, a negative bound beside one above 16
    // bits, and bounds that are not stored. They are reported as lefts 7, 511, -1, 0 and rights 0,
    // 256, 65536, 0.
    pa.dims = {Dim(7, 0), Dim(0x1FF, 0x100), Dim(-1, 65536, 2, 2), Dim(5, 9, 3, 3)};
    PackedArray none;
    none.id = 813;
    none.total_size = 1;
    none.elem = 12;
    none.count_code = 3;  // no dimension count: none
    Class2 c2;
    c2.id = 831;
    c2.super = 830;
    c2.file_index = 2;
    c2.line = 0x12345;
    c2.name = "derived";
    c2.path = "pkg::derived";
    c2.members = {Member(820, 0x41, "m0"), Member(7, 0x02, "m1")};
    Class2 c18;
    c18.tag = 18;
    c18.id = 830;
    c18.file_index = 0;
    c18.line = 3;
    // The line number 3 and the member count 0 would fit narrower codes; the wider ones are forced
    // so that those widths are read as well.
    c18.line_code = 1;
    c18.count_code = 2;
    c18.name = "base";
    c18.path = "pkg::base";
    return {
        DtAttr(56, Attr(700, "a0")),
        DtAttr(57, Attr(701, "a1")),
        DtClass(800, "C", 1, {700, 701}),
        DtPackedStruct(ps),
        DtPackedStruct(pu),
        DtPackedArray(pa),
        DtPackedArray(none),
        DtStruct(820, 10, "s4", {{1, "b0"}, {2, "b1"}, {3, "b2"}, {4, "b3"}}),
        DtStruct(821, 16, "u", {{820, "x"}}, 1),
        DtStruct(822, 11, "p", {}, 2),
        DtArray(823, 0, 820, {Range(7, 0), Range(0, 3)}),
        DtArray(824, 1, 1, {Range(0x100, -1, 2, 3), Range(0, 70000, 0, 3)}, 1),
        DtPartialClass2(831),
        DtClass2(c18),
        DtClass2(c2),
        DtQueue(840, 820),
        DtAssocArray(841, 1, 820),
        DtDynamicArray(842, 7),
    };
}

// The first number of each line is the callback kind. A struct gives one 101 line, a 102 line per
// field and a closing 103, and a class ends with 100 in the same way; the closing line comes even
// when there are no fields or members, as for 822 and 830.
const std::vector<std::string> kAllKinds = {
    "32",
    "33",
    "53 800 C t=1 [700,701]",
    "54 810 ps size=40 [11,12,13,14,15] [3,256,65536,0,7]",
    "56 811 pu size=4660 [16] [1]",
    "55 812 size=65536 elem=810 [7,511,-1,0] [0,256,65536,0]",
    "55 813 size=1 elem=12 [] []",
    "101 820 s4 kind=10 n=4",
    "102 b0:1",
    "102 b1:2",
    "102 b2:3",
    "102 b3:4",
    "103",
    "101 821 u kind=16 n=1",
    "102 x:820",
    "103",
    "101 822 p kind=11 n=0",
    "103",
    "104 823 elem=820 p=0 [7:0,0:3]",
    "104 824 elem=1 p=1 [256:-1,0:70000]",
    "96 831",
    "98 830 base pkg::base top.sv:3 n=0 super=0",
    "100",
    "97 831 derived pkg::derived cls.sv:74565 n=2 super=830",
    "99 m0:820 q=65",
    "99 m1:7 q=2",
    "100",
    "108 840 elem=820 max=0",
    "109 841 1->820 max=0",
    "110 842 elem=7 max=0",
};

TEST(CompositeDataTypes, EveryKindInFileOrder) {
    for (uint32_t order : {kHostOrder, kHalfSwapOrder, kReversedOrder}) {
        // With a cut of 23 bytes the same types are spread over many small blocks. The lines and
        // tables must not depend on where the blocks end.
        for (uint32_t cut : {0u, 23u}) {
            SCOPED_TRACE(testing::Message() << "order 0x" << std::hex << order << std::dec << " cut " << cut);
            DtFile t(order, AllKinds(), cut);
            ASSERT_EQ(t.read(), 0);
            EXPECT_EQ(t.seen, kAllKinds) << Join(t.seen);

            // The data-type map: kind, size, parent.
            struct Row {
                int dt;
                uint32_t code, size;
                uint16_t parent;
            };
            // Sizes count elements. Struct 820 has four fields of size 1, so 4; array 823 is 8 x 4
            // elements of size 4, so 128; class 831 is 4 for m0 plus 1 for m1, so 5. Types 821,
            // 822 and 824 come out as 1 whatever they contain: the only field of 821 has size 4.
            // Only 831 has a parent, its base class 830.
            for (const Row& r : std::vector<Row>{{820, 13, 4, 0},
                                                 {821, 13, 1, 0},
                                                 {822, 13, 1, 0},
                                                 {823, 15, 128, 0},
                                                 {824, 15, 1, 0},
                                                 {830, 16, 0, 0},
                                                 {831, 16, 5, 830},
                                                 {840, 19, 0, 0},
                                                 {841, 20, 0, 0},
                                                 {842, 21, 0, 0}}) {
                SCOPED_TRACE(r.dt);
                const qwrDataTypeMap* e = t.map(r.dt);
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(e->info & QWR_DTMAP_TYPE_CODE, r.code);
                EXPECT_EQ(e->size, r.size);
                EXPECT_EQ(e->parent_dt_idcode, r.parent);
                EXPECT_EQ(t.f.disk().GetCLangDataTypeByDataTypeIdcode(r.dt), 0);
            }
            EXPECT_EQ(t.map(810), nullptr) << "packed types live in their own table";

            // The class table.
            qwrDisk& d = t.f.disk();
            const qwrClassElem* c = d.qwrGetClassByIdcode(800);
            ASSERT_NE(c, nullptr);
            EXPECT_STREQ(c->name, "C");
            EXPECT_EQ(c->attr_count, 2);
            EXPECT_EQ(c->attr_handles[1], 701);
            // The size of a class is the sum of the sizes of its attributes, taken here from the
            // attribute table instead of being written as a number.
            EXPECT_EQ(c->total_size, d.qwrGetAttrByHdl(700)->size + d.qwrGetAttrByHdl(701)->size);
            EXPECT_EQ(d.qwrGetClassByIdcode(801), nullptr);

            // The packed-element table.
            qwrPackedElem* pe = nullptr;
            // The element's `def` is untyped, so the idcode decides the cast: 810 was written as a
            // packed struct and 812 as a packed array.
            ASSERT_EQ(d.GetPackedElemFormHT(810, &pe), 0);
            const auto* ps = static_cast<const qwrPackedStructElem*>(pe->def);
            EXPECT_STREQ(ps->name, "ps");
            EXPECT_EQ(ps->field_count, 5u);
            EXPECT_STREQ(ps->field_names[4], "f4");
            EXPECT_EQ(ps->field_offsets[4], 7u);
            ASSERT_EQ(d.GetPackedElemFormHT(812, &pe), 0);
            const auto* pa = static_cast<const qwrPackedArrayElem*>(pe->def);
            EXPECT_EQ(pa->dim, 4);
            // The bound 65536 does not fit 16 bits, so this shows that the table keeps the full
            // value and not just the callback record.
            EXPECT_EQ(pa->right_idx[2], 65536);
            // `pe` still points to the element of 812 at this moment, so the null check after the
            // call proves that a miss clears the output pointer.
            EXPECT_EQ(d.GetPackedElemFormHT(899, &pe), -1);
            EXPECT_EQ(pe, nullptr);
            // Idcode 1 is the plain wire `a` of the tree, which is neither a queue nor an
            // associative array.
            EXPECT_EQ(d.IsOneQueueVar(1), 0);
            EXPECT_EQ(d.IsOneAssocArrayVar(1), 0);
        }
    }
}

TEST(CompositeDataTypes, ReadTwiceFromTheFirstBlock) {
    DtFile t(kReversedOrder, AllKinds(), 31);
    ASSERT_EQ(t.read(), 0);
    // A copy of the lines, together with the map and packed-element pointers fetched next, is
    // taken before the second read. Both pointers must still be the current ones afterwards, so
    // the second read may neither replace nor move entries.
    const std::vector<std::string> first = t.seen;
    const qwrDataTypeMap* e = t.map(823);
    qwrPackedElem* pe = nullptr;
    ASSERT_EQ(t.f.disk().GetPackedElemFormHT(810, &pe), 0);
    t.seen.clear();
    // Capturing starts after the first read, so the check for "defined twice" looks at messages of
    // the second read alone.
    qwrtest::CaptureStd cap;
    ASSERT_EQ(t.read(), 0);
    cap.Stop();
    EXPECT_EQ(t.seen, first);
    EXPECT_EQ(t.map(823), e);
    EXPECT_EQ(e->size, 128u);
    qwrPackedElem* again = nullptr;
    ASSERT_EQ(t.f.disk().GetPackedElemFormHT(810, &again), 0);
    EXPECT_EQ(again, pe) << "the element read first stays";
    EXPECT_EQ(cap.err().find("defined twice"), std::string::npos) << cap.err();
}

// Queue, associative-array and dynamic-array records carry the largest
// element count the file's queue list recorded for their type.
TEST(CompositeDataTypes, DynamicTypesCarryTheQueueListsLargestCount) {
    DtFile t(kHostOrder, AllKinds(), 0);
    // The counts are entered before read(), because the records compared below are produced by
    // that read. For 840 the larger of 5 and 9 has to win.
    t.f.disk().CaculateDataTypeMaxElemCount(840, 5);
    t.f.disk().CaculateDataTypeMaxElemCount(840, 9);
    t.f.disk().CaculateDataTypeMaxElemCount(841, 3);
    ASSERT_EQ(t.read(), 0);
    std::vector<std::string> expected = kAllKinds;
    // Only the lines of 840 and 841 change. The dynamic array 842 was given no count and keeps
    // max=0.
    for (std::string& line : expected) {
        if (line == "108 840 elem=820 max=0") line = "108 840 elem=820 max=9";
        if (line == "109 841 1->820 max=0") line = "109 841 1->820 max=3";
    }
    EXPECT_EQ(t.seen, expected) << Join(t.seen);
}

TEST(CompositeDataTypes, PackedTypesNeedCheckpoint12) {
    PackedStruct ps;
    ps.id = 900;
    ps.name = "p";
    ps.fields = {Field(1, 0, "a")};
    // 11 is the last checkpoint at which packed types are refused and 12 the first at which they
    // are read, so the two values pin the limit from both sides.
    for (uint8_t cp : {11, 12}) {
        SCOPED_TRACE(int(cp));
        for (bool array : {false, true}) {
            PackedArray pa;
            pa.id = 901;
            // The queue behind the packed type shows whether reading goes on: at checkpoint 11
            // nothing at all is reported, at 12 the queue is the second record.
            DtFile t(kHostOrder, {array ? DtPackedArray(pa) : DtPackedStruct(ps), DtQueue(902, 1)}, 0, cp);
            qwrtest::CaptureStd cap;
            const qwaxRC rc = t.read();
            cap.Stop();
            if (cp == 11) {
                EXPECT_EQ(rc, -1);
                EXPECT_TRUE(t.seen.empty());
                EXPECT_NE(cap.err().find(
                              "The pack data type stored in the QWAX is not correct. Please re-dump the QWAX file.\n "),
                          std::string::npos);
            } else {
                EXPECT_EQ(rc, 0);
                // The size is asserted first because the next line indexes the second element.
                ASSERT_EQ(t.seen.size(), 2u);
                EXPECT_EQ(t.seen[1], "108 902 elem=1 max=0");
            }
        }
    }
}

TEST(CompositeDataTypes, NoCallbackStillFillsTheTables) {
    DtFile t(kHostOrder, AllKinds());
    // Cleared after the constructor has registered LineCB, so the reader runs with no callback.
    // The struct, class and packed tables must be filled all the same.
    t.f.data().tree->cb = nullptr;
    ASSERT_EQ(t.read(), 0);
    EXPECT_TRUE(t.seen.empty());
    qwrPackedElem* pe = nullptr;
    EXPECT_EQ(t.f.disk().GetPackedElemFormHT(811, &pe), 0);
    EXPECT_NE(t.f.disk().qwrGetClassByIdcode(800), nullptr);
    EXPECT_EQ(t.map(831)->size, 5u);
}

// Damaged records: the records before are reported, then -1.
TEST(CompositeDataTypes, DamagedRecordsFail) {
    auto le32 = [](uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
    auto cat = [](std::vector<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    PackedStruct total3;
    total3.id = 900;
    total3.total_code = 3;
    PackedStruct count3;
    count3.id = 900;
    count3.count_code = 3;
    PackedStruct manyFields;
    // The record claims 0x40000000 fields and carries none, so the count has to be checked against
    // the bytes left in the stream.
    manyFields.id = 900;
    manyFields.count = 0x40000000;
    PackedArray arrTotal3;
    arrTotal3.id = 901;
    arrTotal3.total_code = 3;
    // 0xFFFF is the largest count allowed, so this record fails because its dimensions are
    // missing. The next one, 0x10000, is one above the limit and fails on the count itself.
    PackedArray manyDims;
    manyDims.id = 901;
    manyDims.count = 0xFFFF;
    manyDims.count_code = 1;
    PackedArray tooManyDims;
    tooManyDims.id = 901;
    tooManyDims.count = 0x10000;
    PackedStruct predefined;
    predefined.id = 100;
    Class2 manyMembers;
    manyMembers.id = 903;
    manyMembers.count = 0x01000000;
    Class2 badFile;
    badFile.id = 903;
    badFile.file_index = 9;
    // An empty `message` means that only the result -1 is checked, not the text.
    struct Bad {
        const char* what;
        std::vector<DataType> types;
        std::string message;
    };
    // The size rows go just past 32 bits. The range 0 to 0x7FFFFFFF has 2^31 elements, and times 3
    // that is 6442450944. INT32_MIN to INT32_MAX has 2^32, one more than the largest 32-bit value.
    // A struct with two fields of 2^31 has reached 2^32 before its third field is added.
    const std::vector<Bad> bad = {
        {"packed struct total size code 3", {DtPackedStruct(total3)}, "has no width (code 3)"},
        {"packed struct field count code 3", {DtPackedStruct(count3)}, "has no width (code 3)"},
        {"packed struct fields past the end", {DtPackedStruct(manyFields)}, "more items than the stream holds"},
        {"packed array total size code 3", {DtPackedArray(arrTotal3)}, "has no width (code 3)"},
        {"packed array dimensions past the end", {DtPackedArray(manyDims)}, ""},
        {"packed array of more than 65,535 dimensions", {DtPackedArray(tooManyDims)}, "is not valid"},
        {"packed type of a predefined idcode", {DtPackedStruct(predefined)}, "is not a user data type"},
        {"class with a negative attribute count", {DtClass(800, "C", 1, {}, -1)}, "is not valid"},
        {"class attributes past the end", {DtClass(800, "C", 1, {}, 30000)}, "more items than the stream holds"},
        {"class with an unknown attribute",
         {DtClass(800, "C", 1, {705}), DtAttr(56, Attr(705, "late"))},
         "Class attribute id error: Can't find match class attr in attr_elem_hs.\n"},
        {"struct fields past the end", {DtStruct(820, 10, "s", {}, 2, 0x7FFFFFFF)}, "more items"},
        {"array dimensions past the end", {DtArray(823, 0, 1, {}, 2, 0x7FFFFFFF)}, "more items"},
        {"class members past the end", {DtClass2(manyMembers)}, "more items"},
        {"class file name index beyond the strings", {DtClass2(badFile)},
         "string vc idx(9) is larger than str array size(3)\n"},
        {"array size beyond 32 bits",
         {DtArray(823, 0, 1, {Range(0, 0x7FFFFFFF, 0, 3), Range(0, 2, 0, 1)})},
         "does not fit 32 bits"},
        {"array size beyond 32 bits from INT32_MIN",
         {DtArray(823, 0, 1, {Range(INT32_MIN, INT32_MAX, 3, 3)})},
         "does not fit 32 bits"},
        {"struct size beyond 32 bits",
         {DtArray(823, 0, 1, {Range(0, 0x7FFFFFFF, 0, 3)}), DtStruct(824, 10, "s", {{823, "a"}, {823, "b"}, {1, "c"}})},
         "does not fit 32 bits"},
        {"class size beyond 32 bits",
         {DtArray(823, 0, 1, {Range(0, 0x7FFFFFFF, 0, 3)}),
          DtClass2([] {
              // Three members of 2^31 elements each; the sum leaves 32 bits with the second one.
              Class2 c;
              c.id = 903;
              c.members = {Member(823, 0, "a"), Member(823, 0, "b"), Member(823, 0, "c")};
              return c;
          }())},
         "does not fit 32 bits"},
        {"struct cut by the end", {DtRaw(cat({Bytes{13, 0, 0x3C, 0x03, 10, 2, 's', 0}, le32(0)}))}, ""},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        // A good record goes in front of each damaged one. Its line "12" must still be the first
        // one seen, which shows that a failure does not take back what was already reported. More
        // lines may follow it, since some rows hold good types of their own.
        std::vector<DataType> types = {DtIntHnL(3)};
        types.insert(types.end(), b.types.begin(), b.types.end());
        DtFile t(kHostOrder, types);
        qwrtest::CaptureStd cap;
        EXPECT_EQ(t.read(), -1);
        cap.Stop();
        ASSERT_GE(t.seen.size(), 1u);
        EXPECT_EQ(t.seen[0], "12");
        if (!b.message.empty()) {
            EXPECT_NE(cap.err().find(b.message), std::string::npos) << cap.err();
        }
    }
}

}  // namespace
