// The data-type stream: scalar types, enumerations and attributes reach the
// tree callback as records and the per-file tables, in every byte order and
// across block ends; damaged streams fail with -1.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "qwaxTreeCB.h"
#include "support/test_support.h"
#include "tree/treedata.h"
#include "tree/typetables.h"
#include "type_test_util.h"

namespace {

using qwaxgen::Bytes;
using qwaxgen::DataType;
using typetest::StreamFile;

// What a callback saw, copied out of the records while they were valid.
struct Seen {
    // Members that a record kind does not set keep these defaults, so a physical unit or a
    // physical end shows idcode 0. The virtual-file test counts on those zeros.
    int kind = -1;
    uint16_t idcode = 0;
    std::string name;
    std::vector<std::string> literals;
    std::vector<Bytes> values;
    int64_t a = 0, b = 0;  // bounds, bit numbers, array indexes
    double x = 0, y = 0;
    // The meaning depends on the record kind: Record() stores the value length here for the two
    // later enumeration forms but the radix for attributes, so read it together with kind.
    uint32_t extra = 0;  // flag, value length, radix ...
    uint16_t meta = 0;
    uint8_t vt = 0;
};

// Copies n C strings. The copies are needed because the tests look at the literals only after the
// read has returned.
std::vector<std::string> Lits(char** l, uint32_t n) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < n; ++i) out.emplace_back(l[i]);
    return out;
}
// Values are raw bytes without a terminator, so the length has to come from the record. Callers
// pass the literal count as n, since there is one value for each literal.
std::vector<Bytes> Vals(void** v, uint32_t n, uint32_t len) {
    std::vector<Bytes> out;
    for (uint32_t i = 0; i < n; ++i) out.emplace_back(static_cast<uint8_t*>(v[i]), static_cast<uint8_t*>(v[i]) + len);
    return out;
}

// The tree callback the tests install. The kind alone decides which struct the untyped record is
// cast to, so a wrong case would read the wrong layout. One Seen is appended per call, which keeps
// the order of the stream.
char Record(qwaxTreeCBType kind, void* client, void* r) {
    auto& seen = *static_cast<std::vector<Seen>*>(client);
    Seen s;
    s.kind = kind;
    switch (kind) {
        case QWAX_TCB_DT_ENUM: {
            auto* e = static_cast<qwaxTreeCBDataEnum*>(r);
            s.idcode = e->idcode;
            s.literals = Lits(e->literals, e->literal_count);
            s.extra = e->flag;
            break;
        }
        case QWAX_TCB_DT_INT: {
            auto* e = static_cast<qwaxTreeCBDataInt*>(r);
            s.idcode = e->idcode;
            s.a = e->left_bound;
            s.b = e->right_bound;
            break;
        }
        case QWAX_TCB_DT_FLOAT: {
            auto* e = static_cast<qwaxTreeCBDataFloat*>(r);
            s.idcode = e->idcode;
            s.x = e->left_bound;
            s.y = e->right_bound;
            break;
        }
        case QWAX_TCB_DT_PHYSICAL: {
            auto* e = static_cast<qwaxTreeCBDataPhysical*>(r);
            s.idcode = e->idcode;
            s.x = e->left_bound;
            s.y = e->right_bound;
            s.name = e->base_unit;
            break;
        }
        case QWAX_TCB_DT_PHYSICAL_SEC_UNIT: {
            auto* e = static_cast<qwaxTreeCBDataPhysicalSecUnit*>(r);
            s.x = e->multiple;
            s.name = e->unit_name;
            break;
        }
        // This kind comes without a record, so r must not be dereferenced here. The flag becomes 1
        // when the pointer is null, and the test checks for that.
        case QWAX_TCB_DT_PHYSICAL_END: s.extra = r == nullptr; break;
        case QWAX_TCB_DT_INT_HNL: s.idcode = static_cast<qwaxTreeCBDataIntHnL*>(r)->idcode; break;
        case QWAX_TCB_DT_ENUM2: {
            auto* e = static_cast<qwaxTreeCBDataEnum2*>(r);
            s.idcode = e->idcode;
            s.name = e->name;
            s.vt = e->value_type;
            s.extra = e->value_length;
            s.literals = Lits(e->literals, e->literal_count);
            s.values = Vals(e->values, e->literal_count, e->value_length);
            break;
        }
        case QWAX_TCB_DT_ENUM3: {
            auto* e = static_cast<qwaxTreeCBDataEnum3*>(r);
            s.idcode = e->idcode;
            s.name = e->name;
            s.vt = e->value_type;
            s.a = e->lbitnum;
            s.b = e->rbitnum;
            s.extra = e->value_length;
            s.literals = Lits(e->literals, e->literal_count);
            s.values = Vals(e->values, e->literal_count, e->value_length);
            break;
        }
        // Both enumeration attribute kinds share one record struct. Because extra holds the radix
        // here, the value length can be seen only as the size of the copied values.
        case QWAX_TCB_ATTR_38:
        case QWAX_TCB_ATTR_41: {
            auto* e = static_cast<qwaxTreeCBDataEnumAttr*>(r);
            s.idcode = e->idcode;
            s.name = e->name;
            s.a = e->larridx;
            s.b = e->rarridx;
            s.vt = e->value_type;
            s.extra = e->radix;
            s.meta = e->meta_info;
            s.literals = Lits(e->literals, e->literal_count);
            s.values = Vals(e->values, e->literal_count, e->value_length);
            break;
        }
        // The cast is unchecked, so a new record kind with a different layout needs its own case
        // above this one.
        default: {  // the other attribute kinds
            auto* e = static_cast<qwaxTreeCBDataAttr*>(r);
            s.idcode = e->idcode;
            s.name = e->name;
            s.a = e->larridx;
            s.b = e->rarridx;
            s.extra = e->radix;
            s.meta = e->meta_info;
            // For plain attributes vt carries the hidden flag, not a value type as in the
            // enumeration cases.
            s.vt = e->hidden;
        }
    }
    seen.push_back(s);
    return 0;
}

// A file whose data-type stream is the records, with the callback set.
struct DtFile {
    // The cuts go to StreamFile unchanged. With {17, 5, 64} the first test expects more than three
    // blocks, while the default leaves room for a large stream in one piece. The tail is appended
    // after the encoded records and is used for damaged bytes.
    DtFile(uint32_t order, const std::vector<DataType>& types, bool attrMask, std::vector<size_t> cuts = {0x10000},
           Bytes tail = {})
        : f(order, 2, Encode(order, types, attrMask, tail), cuts) {
        // The header flag has to agree with the format Encode() wrote. Meta information and radix
        // are present only with the mask, so a mismatch would put the reader out of step with the
        // records.
        f.data().fixed_hdr.got_attr_mask = attrMask ? 1 : 0;
        f.data().tree->cb = Record;
        // The tree keeps a pointer to this object's own vector. A copied or moved DtFile would
        // still report into the old one, so the tests construct it in place.
        f.data().tree->client_data = &seen;
    }
    // Static because it runs in the initialiser of f, before the members exist. The tail is added
    // byte for byte with no order conversion, so whoever passes one must write it in the order of
    // the file.
    static Bytes Encode(uint32_t order, const std::vector<DataType>& types, bool attrMask, const Bytes& tail) {
        qwaxgen::TreeFormat fmt;
        fmt.order = order;
        fmt.got_attr_mask = attrMask;
        std::vector<qwaxgen::Emit> emits;
        for (const DataType& d : types) emits.push_back(d.emit);
        Bytes b = typetest::Emitted(emits, fmt);
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    }
    // The index goes in as the first block to read and comes back, after a successful read, as the
    // total block count. Reading again therefore needs it set back to 0.
    qwaxRC Read(unsigned& idx) { return f.disk().ReadDataTypeDefByBlkIdx(idx); }

    StreamFile f;
    std::vector<Seen> seen;
};

// Numbered("L", 3) gives L0, L1, L2.
std::vector<std::string> Numbered(const char* prefix, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

// The four bytes of v as they lie in memory on this machine. The tests use it both as input and as
// expected value, so for a foreign byte order the integer must survive the swap on writing and the
// swap back on reading.
Bytes Word(int32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// The sample stream of 18 records shared by two tests. They refer to records by position, so
// adding or moving one means updating the list of kinds, the s[n] checks and the list of real
// idcodes.
std::vector<DataType> Stream() {
    using namespace qwaxgen;
    // The fields after the name are the left and right array index, the hidden flag, the meta
    // information and the radix. This one has indexes 3 to 0 and is hidden.
    AttrFields a56{700, "a56", 3, 0, 1, 0, {}};
    AttrFields raw{701, "raw", 0, 9, 0, 0, {}};
    AttrFields meta{702, "meta", 0, 0, 0, 2, 16};
    AttrFields sv{703, "svr", 1, 2, 0, 0, {}};
    AttrFields en{704, "en", 0, 0, 0, 5, 2};
    // Enumerations 601 and 602 sit on either side of a limit: 256 literals can be numbered 0 to
    // 255 in one byte, 257 cannot. The map check below expects value-change type 1 for the first
    // size and 2 for the second.
    return {
        DtEnum(600, {"'0'", "'1'", "'X'"}),
        DtEnum(601, Numbered("L", 257)),
        DtEnum(602, Numbered("M", 256), true),
        DtIntRange(10, -5, 70000),
        DtFloatRange(11, -1.5, 2.25),
        DtPhysical(12, 0, 1e9, "fs"),
        DtPhysicalUnit(1000, "ps"),
        DtPhysicalUnit(1e6, "ns"),
        DtPhysicalEnd(),
        DtIntHnL(13),
        DtEnum2(603, "e2", 0, 4, {"A", "B"}, {Word(1), Word(-2)}),
        DtEnum3(604, "e3", 7, 0, 1, {"X"}, {Bytes{1, 2, 3, 4, 5, 6, 7, 8}}),
        DtAttr(56, a56),
        DtAttr(67, raw),
        DtAttr(101, meta),
        DtAttr(93, sv),
        DtEnumAttr(62, en, 0, 4, {"P", "Q"}, {Word(7), Word(8)}),
        DtEnumAttr(65, AttrFields{705, "sven", 0, 0, 0, 1, {}}, 2, 2, {"u"}, {Bytes{'0', '1'}}),
    };
}

TEST(DataTypeStream, RecordsReachTheCallbackAndTheTables) {
    for (uint32_t order : typetest::kOrders) {
        SCOPED_TRACE(testing::Message() << "order 0x" << std::hex << order);
        // The small cuts make records run over block ends, and the mask is on so that meta
        // information and radix are stored too.
        DtFile t(order, Stream(), true, {17, 5, 64});
        unsigned idx = 0;
        ASSERT_EQ(t.Read(idx), 0);
        EXPECT_EQ(idx, t.f.data().flush_hdr.total_data_type_blk_count);
        // Guards the test itself: if the stream were not split into several blocks, reading across
        // block ends would go unchecked.
        ASSERT_GT(idx, 3u);

        const auto& s = t.seen;
        std::vector<int> kinds;
        for (const Seen& x : s) kinds.push_back(x.kind);
        EXPECT_EQ(kinds, (std::vector<int>{6, 6, 6, 7, 8, 9, 10, 10, 11, 12, 51, 52, 32, 86, 49, 77, 38, 41}));
        // The comparison above does not stop the test, so this return keeps the indexing below
        // from running past the end of a shorter list.
        if (kinds.size() != 18) return;
        EXPECT_EQ(s[0].idcode, 600);
        EXPECT_EQ(s[0].literals, (std::vector<std::string>{"'0'", "'1'", "'X'"}));
        EXPECT_EQ(s[0].extra, 0u);
        EXPECT_EQ(s[1].literals.size(), 257u);
        EXPECT_EQ(s[2].extra, 1u) << "x-propagation enumeration flag";
        EXPECT_EQ(s[3].idcode, 10);
        EXPECT_EQ(s[3].a, -5);
        EXPECT_EQ(s[3].b, 70000);
        // Exact comparison is sound here because -1.5 and 2.25 have exact binary forms.
        EXPECT_EQ(s[4].x, -1.5);
        EXPECT_EQ(s[4].y, 2.25);
        EXPECT_EQ(s[5].name, "fs");
        EXPECT_EQ(s[5].y, 1e9);
        EXPECT_EQ(s[6].x, 1000);
        EXPECT_EQ(s[7].name, "ns");
        EXPECT_EQ(s[8].extra, 1u) << "physical end: null record";
        EXPECT_EQ(s[9].idcode, 13);
        EXPECT_EQ(s[10].name, "e2");
        EXPECT_EQ(s[10].values, (std::vector<Bytes>{Word(1), Word(-2)})) << "integer values in host order";
        EXPECT_EQ(s[11].a, 7);
        // Value type 1 takes one byte per bit: bits 7 to 0 make a width of 8, and so a length of
        // 8. The damaged streams below show that another length is refused.
        EXPECT_EQ(s[11].extra, 8u);
        EXPECT_EQ(s[11].values, (std::vector<Bytes>{Bytes{1, 2, 3, 4, 5, 6, 7, 8}})) << "kept as stored";
        EXPECT_EQ(s[12].name, "a56");
        EXPECT_EQ(s[12].a, 3);
        EXPECT_EQ(s[12].vt, 1) << "hidden";
        EXPECT_EQ(s[14].meta, 2);
        EXPECT_EQ(s[14].extra, 16u) << "radix";
        EXPECT_EQ(s[16].literals, (std::vector<std::string>{"P", "Q"}));
        EXPECT_EQ(s[16].values, (std::vector<Bytes>{Word(7), Word(8)}));
        EXPECT_EQ(s[16].extra, 2u);
        EXPECT_EQ(s[16].meta, 5);
        EXPECT_EQ(s[17].values, (std::vector<Bytes>{Bytes{'0', '1'}}));

        // The data-type map.
        qwrDisk& disk = t.f.disk();
        struct MapRow {
            int dt;
            int vc;
            uint32_t typeCode;
            bool stdLogic;
            uint32_t size;
        };
        // The type code expected is the tag byte of the record: 0 for 600 to 602, 7 for 603 and 8
        // for 604. Only 604 has a size, its 8 bytes per value. 600 and 604 count as std logic
        // because their literals are std-logic characters, quoted or bare.
        for (const MapRow& m : std::vector<MapRow>{{600, 1, 0, true, 0},
                                                   {601, 2, 0, false, 0},
                                                   {602, 1, 0, false, 0},
                                                   {603, 1, 7, false, 0},
                                                   {604, 1, 8, true, 8}}) {
            SCOPED_TRACE(m.dt);
            const qwrDataTypeMap* e = disk.GetDataTypeMapByDataTypeIdcode(m.dt);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(disk.GetCLangDataTypeByDataTypeIdcode(m.dt), m.vc);
            // The second argument is 0 for all rows, yet 601 must give 2, so for a user type the
            // answer comes from its map entry and not from the bytes-per-bit argument.
            EXPECT_EQ(disk.FigureOutCLangDataType(m.dt, 0), m.vc);
            EXPECT_EQ(e->info & QWR_DTMAP_TYPE_CODE, m.typeCode);
            EXPECT_EQ(disk.IsUserDefinedStdLogic(m.dt), m.stdLogic ? 1 : 0);
            EXPECT_EQ(e->size, m.size);
        }
        EXPECT_EQ(disk.GetDataTypeMapByDataTypeIdcode(10), nullptr) << "ranges enter no map entry";

        // The attribute table.
        struct AttrRow {
            int handle;
            int dataType;
            uint32_t size;
            bool hasEnum;
        };
        // Size is the number of array elements times the unit size. Indexes 3 to 0 are 4 elements
        // of 4 bytes, 16 in all; 0 to 9 of a raw string are 10 single bytes; 1 to 2 of sv_real are
        // 2 times 8, again 16.
        for (const AttrRow& a : std::vector<AttrRow>{{700, qwaxDT_int32, 16, false},
                                                     {701, qwaxDT_raw_string, 10, false},
                                                     {702, 38, 4, false},
                                                     {703, qwaxDT_sv_real, 16, false},
                                                     {704, qwaxDT_enum, 2, true},
                                                     {705, qwaxDT_sv_enum, 1, true}}) {
            SCOPED_TRACE(a.handle);
            // The handle is the idcode the attribute record carried.
            const qwrAttrElem* e = disk.qwrGetAttrByHdl(a.handle);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->data_type, a.dataType);
            EXPECT_EQ(e->size, a.size);
            EXPECT_EQ(e->enum_inf != nullptr, a.hasEnum);
        }
        const qwrAttrElem* en = disk.qwrGetAttrByHdl(704);
        ASSERT_NE(en, nullptr);
        ASSERT_NE(en->enum_inf, nullptr);
        EXPECT_EQ(en->enum_inf->literal_count, 2);
        EXPECT_STREQ(en->enum_inf->literals[1], "Q");
        EXPECT_STREQ(en->name, "en");
        EXPECT_EQ(disk.qwrGetAttrByHdl(706), nullptr);
    }
}

TEST(DataTypeStream, AttributesWithoutTheAttributeMask) {
    using namespace qwaxgen;
    // Meta 9 and radix 3 are given on purpose. Without the mask the format has no place for them,
    // so the callback must see 0 for both. The second record shows whether the reader consumed the
    // right number of bytes for the first.
    DtFile t(0x04030201u, {DtAttr(56, AttrFields{710, "plain", 0, 1, 0, 9, 3}), DtIntHnL(5)}, false);
    unsigned idx = 0;
    ASSERT_EQ(t.Read(idx), 0);
    ASSERT_EQ(t.seen.size(), 2u);
    EXPECT_EQ(t.seen[0].kind, 32);
    EXPECT_EQ(t.seen[0].name, "plain");
    EXPECT_EQ(t.seen[0].meta, 0) << "no meta information without the mask";
    EXPECT_EQ(t.seen[0].extra, 0u) << "no radix without the mask";
    EXPECT_EQ(t.seen[1].idcode, 5) << "the next record is read in step";
    // Indexes 0 to 1 are two int32 elements, 2 times 4 bytes.
    EXPECT_EQ(t.f.disk().qwrGetAttrByHdl(710)->size, 8u);
}

TEST(DataTypeStream, StartIndexAtTheEndReadsNothing) {
    DtFile t(qwaxgen::kHostOrder, {qwaxgen::DtIntHnL(5)}, false);
    // A start index equal to the block count is a valid empty read, not an error: it returns 0 and
    // leaves the index alone.
    unsigned idx = t.f.data().flush_hdr.total_data_type_blk_count;
    const unsigned before = idx;
    EXPECT_EQ(t.Read(idx), 0);
    EXPECT_EQ(idx, before);
    EXPECT_TRUE(t.seen.empty());
}

TEST(DataTypeStream, ReadingAgainAddsNoSecondEntry) {
    using namespace qwaxgen;
    DtFile t(qwaxgen::kHostOrder, {DtEnum(650, {"a"}), DtAttr(57, AttrFields{720, "x", 0, 0, 0, 0, {}})}, false);
    unsigned idx = 0;
    ASSERT_EQ(t.Read(idx), 0);
    const qwrDataTypeMap* e = t.f.disk().GetDataTypeMapByDataTypeIdcode(650);
    const qwrAttrElem* a = t.f.disk().qwrGetAttrByHdl(720);
    // The first read left the index at the end, where a second read would do nothing. The callback
    // then sees both records again, 4 in total, while the two tables must still return the same
    // pointers.
    idx = 0;
    ASSERT_EQ(t.Read(idx), 0);
    EXPECT_EQ(t.f.disk().GetDataTypeMapByDataTypeIdcode(650), e);
    EXPECT_EQ(t.f.disk().qwrGetAttrByHdl(720), a);
    EXPECT_EQ(t.seen.size(), 4u);
}

// While a source of a virtual file is read, every record carries its user
// idcodes in the virtual file's space (here 600 is 600 - 511 + 1000), and
// predefined ones as they are; the data-type map and the attribute table
// keep the source's own. An idcode the virtual file has no place for fails
// the record before it is reported.
TEST(DataTypeStream, SourcesOfAVirtualFileReportVirtualIdcodes) {
    for (uint32_t order : typetest::kOrders) {
        SCOPED_TRACE(testing::Message() << "order 0x" << std::hex << order);
        DtFile t(order, Stream(), true, {17, 5, 64});
        qwrData20& d = t.f.data();
        // This state bit makes the reader translate idcodes on their way to the callback, and the
        // offset on the next line is what it adds.
        d.state |= QWR_D20_STATE_VRTL_OPERATION;
        d.tree->vrtl_dt_offset = 1000;
        unsigned idx = 0;
        ASSERT_EQ(t.Read(idx), 0);
        // Source idcodes by record position. The three zeros are the two physical units and the
        // physical end, for which Record() stores no idcode.
        const std::vector<int> real = {600, 601, 602, 10, 11, 12, 0, 0, 0, 13, 603, 604, 700, 701, 702, 703, 704, 705};
        std::vector<int> want, got;
        // User idcodes start at 512. So 600 becomes 1089 and 704 becomes 1193, while 13 stays 13.
        for (int id : real) want.push_back(id < 512 ? id : id - 511 + 1000);
        for (const Seen& x : t.seen) got.push_back(x.idcode);
        EXPECT_EQ(got, want);
        for (int id : {600, 603, 604}) {
            EXPECT_NE(t.f.disk().GetDataTypeMapByDataTypeIdcode(id), nullptr) << id;
            // Looking up the translated number, 1089 for 600, must find nothing, which proves that
            // the translation did not leak into the source's own map.
            EXPECT_EQ(t.f.disk().GetDataTypeMapByDataTypeIdcode(id - 511 + 1000), nullptr) << id;
        }
        for (int h : {700, 704}) {
            EXPECT_NE(t.f.disk().qwrGetAttrByHdl(h), nullptr) << h;
            EXPECT_EQ(t.f.disk().qwrGetAttrByHdl(h - 511 + 1000), nullptr) << h;
        }
    }
    // A table of the virtual file's types that does not cover the source's.
    using namespace qwaxgen;
    // Two parallel columns: the source idcode in the first belongs to the virtual idcode at the
    // same place in the second. The tree receives pointers to these arrays, so they are declared
    // outside the loop and outlive each file that uses them.
    const uint16_t realIds[] = {600}, vrtlIds[] = {1600};
    // One record for each kind that carries an idcode. 650 and 651 are user idcodes missing from
    // the one-row table, so each of these must fail.
    for (const DataType& first : {DtEnum(650, {"a"}), DtIntRange(651, 0, 1), DtFloatRange(651, 0, 1),
                                  DtPhysical(651, 0, 1, "fs"), DtIntHnL(651),
                                  DtEnum2(651, "e", 1, 1, {"a"}, {Bytes{1}}),
                                  DtEnum3(651, "e", 0, 0, 1, {"a"}, {Bytes{1}}),
                                  DtAttr(56, AttrFields{651, "a", 0, 0, 0, 0, {}}),
                                  DtEnumAttr(65, AttrFields{651, "s", 0, 0, 0, 0, {}}, 1, 1, {"u"}, {Bytes{1}})}) {
        // The record under test stands between two predefined ones. 5 needs no translation and is
        // reported; 6 would show up only if the reader went on after the failure.
        DtFile t(kHostOrder, {DtIntHnL(5), first, DtIntHnL(6)}, true);
        qwrData20& d = t.f.data();
        d.state |= QWR_D20_STATE_VRTL_OPERATION;
        d.tree->vrtl_dt_offset = 0xFFFF;
        d.tree->vrtl_dt_rows = 1;
        d.tree->vrtl_dt_real = realIds;
        d.tree->vrtl_dt_vrtl = vrtlIds;
        unsigned idx = 0;
        qwrtest::CaptureStd cap;
        EXPECT_EQ(t.Read(idx), -1);
        cap.Stop();
        // The text is matched exactly, spelling and newline included, so a change to the library's
        // message has to be made here as well.
        EXPECT_NE(cap.err().find("Encode DT idcode failiure.\n"), std::string::npos) << cap.err();
        ASSERT_EQ(t.seen.size(), 1u) << "reported after the damage: kind " << t.seen.back().kind;
        EXPECT_EQ(t.seen[0].idcode, 5);
    }
}

// Damaged streams: the records before the damage are reported, then -1.
TEST(DataTypeStream, DamagedStreamsFail) {
    using namespace qwaxgen;
    // Low byte first, so le32(7) is 07 00 00 00. The two-byte idcodes and counts in the tails are
    // laid out the same way: 0x58, 0x02 is 600.
    auto le32 = [](uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
    auto cat = [](std::vector<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // An empty message means that only the -1 result is checked, not what was printed.
    struct Bad {
        std::string what;
        Bytes tail;  // after one good record, host order
        std::string message;
    };
    // Most tails promise more than follows: a count of 0xFFFF with a single literal, or 2 values
    // of 0x10000000 bytes, 512 MiB together. The enum3 tail is different: its bytes are complete,
    // but bits 7 to 0 need 8 bytes per value and it says 4, so the width check must catch it.
    // Attribute tails leave out meta information and radix.
    const std::vector<Bad> bad = {
        {"unknown tag 14", Bytes{14, 0, 0}, "Data type block type error in ReadDataTypeDefByBlkIdx().\n"},
        {"unknown tag 200", Bytes{200}, "Data type block type error in ReadDataTypeDefByBlkIdx().\n"},
        {"enumeration count past the end", Bytes{0, 0x58, 0x02, 0xFF, 0xFF, 'a', 0}, ""},
        {"enumeration literal cut by the end", Bytes{0, 0x58, 0x02, 2, 0, 'a', 0, 'b'}, ""},
        {"integer range cut by the end", Bytes{1, 10, 0, 1, 0, 0}, ""},
        {"enum2 negative value length", cat({Bytes{7, 0x5B, 0x02, 'n', 0, 1, 0}, le32(0xFFFFFFFF), Bytes{1, 'a', 0}}),
         ""},
        {"enum2 values past the end",
         cat({Bytes{7, 0x5B, 0x02, 'n', 0, 2, 0}, le32(0x10000000), Bytes{1, 'a', 0, 'b', 0}}), ""},
        {"enum3 value length not the width",
         cat({Bytes{8, 0x5C, 0x02, 'n', 0}, le32(7), le32(0), Bytes{1, 0}, le32(4), Bytes{1, 'a', 0, 1, 2, 3, 4}}),
         "Enum value length not correct in DataTypeBlk_ReadEnum3().\n"},
        {"enumeration attribute values past the end",
         cat({Bytes{62, 0x60, 0x02, 'n', 0}, le32(0), le32(0), Bytes{0, 1, 0}, le32(0x7FFFFFFF), Bytes{2, 'a', 0}}),
         ""},
        {"attribute name past the name buffer",
         cat({Bytes{56, 1, 2}, Bytes(9000, 'n'), Bytes{0}, le32(0), le32(0), Bytes{0}}), ""},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        // The mask is off to match the attribute tails. The good record in front shows that what
        // precedes the damage is still reported, and that nothing after it is.
        DtFile t(qwaxgen::kHostOrder, {DtIntHnL(3)}, false, {40}, b.tail);
        unsigned idx = 0;
        qwrtest::CaptureStd cap;
        EXPECT_EQ(t.Read(idx), -1);
        cap.Stop();
        ASSERT_EQ(t.seen.size(), 1u);
        EXPECT_EQ(t.seen[0].idcode, 3);
        if (!b.message.empty()) {
            EXPECT_NE(cap.err().find(b.message), std::string::npos) << cap.err();
        }
    }
}

// ---- the data-type map and its rules ----------------------------------------------

TEST(DataTypeMap, ValueChangeDataTypeOfPredefinedTypes) {
    // This stream is never read in the test; the file only provides a qwrDisk to call. The other
    // map tests below do the same.
    StreamFile f(qwaxgen::kHostOrder, 2, Bytes{6, 1, 0});
    qwrDisk& d = f.disk();
    struct Row {
        int dt, bpb, vc;
    };
    // The middle number is a power-of-two code: 0 to 3 stand for 1, 2, 4 and 8 bytes per bit. For
    // type 0 these give 1, 2, 5 and 6, while -1 and 4 are out of range and give 0. The type
    // matters too: at code 2, type 47 gives 3 where type 0 gives 5.
    const std::vector<Row> rows = {
        {0, 0, 1},  {0, 1, 2},  {0, 2, 5},  {0, 3, 6},  {11, 2, 5},  {1, 0, 0},  {1, 2, 5},
        {42, 3, 6}, {2, 1, 3},  {8, 0, 1},  {32, 0, 1}, {41, 1, 2},  {47, 2, 3}, {44, 3, 6},
        {45, 1, 0}, {45, 2, 3}, {45, 3, 7}, {3, 0, 0},  {511, 2, 0}, {0, 4, 0},  {0, -1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.dt << "/" << r.bpb);
        qwrtest::CaptureStd cap;
        EXPECT_EQ(d.FigureOutCLangDataType(r.dt, r.bpb), r.vc);
        cap.Stop();
        // Checked in both directions: the message must appear when the result is 0 and must be
        // absent otherwise. A new capture for each row keeps one row's message from counting for
        // the next.
        EXPECT_EQ(cap.err().find("FigureOutCLangDataType(): QWAX_VC_DT_UNKNOWN.\n") != std::string::npos, r.vc == 0);
    }
    qwrtest::CaptureStd cap;
    // 900 is a user idcode with no map entry, so the result is also 0 but a different message
    // names the idcode.
    EXPECT_EQ(d.FigureOutCLangDataType(900, 0), 0);
    cap.Stop();
    EXPECT_NE(cap.err().find("Unexpected data type idcode (900) found.\n"), std::string::npos);
}

TEST(DataTypeMap, StdLogicRules) {
    char q0[] = "'U'", q1[] = "'X'", q2[] = "'0'", q3[] = "'1'", q4[] = "'Z'", q5[] = "'W'", q6[] = "'L'", q7[] = "'H'",
         q8[] = "'-'", bare[] = "1", word[] = "high", ten[] = "0";
    // Nine quoted literals and a bare tenth. Passing 9 or 10 as the count picks how many are
    // looked at, and the tenth turns the answer to false.
    char* nine[] = {q0, q1, q2, q3, q4, q5, q6, q7, q8, ten};
    EXPECT_TRUE(qwrDisk::IsEnumStdLogic(9, nine));
    EXPECT_FALSE(qwrDisk::IsEnumStdLogic(10, nine));
    char* mixed[] = {bare, word};
    EXPECT_TRUE(qwrDisk::IsEnumStdLogic(1, mixed));
    EXPECT_FALSE(qwrDisk::IsEnumStdLogic(2, mixed));
    // With a count of 0 no literal can contradict the rule, so an empty enumeration passes.
    EXPECT_TRUE(qwrDisk::IsEnumStdLogic(0, mixed));

    StreamFile f(qwaxgen::kHostOrder, 2, Bytes{6, 1, 0});
    qwrDisk& d = f.disk();
    qwrDataTypeMap* e = d.CreateDataTypeMapAfterProbe(900, 1, 0);
    ASSERT_NE(e, nullptr);
    // The flag is set by hand in place of reading an enumeration, so that the lookup rules can be
    // tested alone.
    e->info |= QWR_DTMAP_STD_LOGIC;
    struct Row {
        uint8_t fileType;
        int dt;
        bool expect;
    };
    // The answer depends on the file type as well as the data type: 36 counts in file type 0 but
    // not in 1, and 900 is refused in file type 2 although its flag is set. 901 has no entry and
    // gives 0.
    for (const Row& r : std::vector<Row>{{0, 36, true},
                                         {1, 36, false},
                                         {6, 35, true},
                                         {7, 38, true},
                                         {0, 39, false},
                                         {0, 900, true},
                                         {2, 900, false},
                                         {0, 901, false}}) {
        SCOPED_TRACE(testing::Message() << int(r.fileType) << "/" << r.dt);
        f.data().fixed_hdr.file_type = r.fileType;
        EXPECT_EQ(d.IsUserDefinedStdLogic(r.dt), r.expect ? 1 : 0);
    }
}

TEST(DataTypeMap, EntriesAreFoundAfterGrowthAndNeverMadeTwice) {
    StreamFile f(qwaxgen::kHostOrder, 2, Bytes{6, 1, 0});
    qwrDisk& d = f.disk();
    // 9000 entries with idcodes 512 to 9511. The second argument varies with the idcode and the
    // size equals it, so a lookup that returned a neighbour's entry would be noticed.
    for (int dt = 512; dt < 512 + 9000; ++dt) ASSERT_NE(d.CreateDataTypeMapAfterProbe(dt, dt % 8, dt), nullptr);
    qwrDataTypeMap* e = d.GetDataTypeMapByDataTypeIdcode(700);
    ASSERT_NE(e, nullptr);
    // The loop below visits 700 again, so it also shows that setting the parent changes neither
    // the lookup nor the size or info of the entry.
    e->parent_dt_idcode = 3;  // a class's parent, set after linking
    for (int dt = 512; dt < 512 + 9000; ++dt) {
        const qwrDataTypeMap* x = d.GetDataTypeMapByDataTypeIdcode(dt);
        ASSERT_NE(x, nullptr) << dt;
        EXPECT_EQ(x->size, static_cast<uint32_t>(dt));
        // The second argument ends up from bit 8 upwards and the low byte starts as 0xFF. For 700,
        // 700 % 8 is 4, which makes 0x4FF.
        EXPECT_EQ(x->info, static_cast<uint32_t>((dt % 8) << 8 | 0xFF));
    }
    // The arguments differ from the stored ones, 4 and 700, and still the existing entry comes
    // back.
    EXPECT_EQ(d.CreateDataTypeMapAfterProbe(700, 5, 1), e);
    EXPECT_EQ(d.GetDataTypeMapByDataTypeIdcode(100), nullptr);
}

TEST(DataTypeMap, AttributeAddedTwiceGivesTheFirst) {
    StreamFile f(qwaxgen::kHostOrder, 2, Bytes{6, 1, 0});
    qwrDisk& d = f.disk();
    char n1[] = "first", n2[] = "second";
    qwrAttrElem a{};
    a.name = n1;
    a.handle = 800;
    a.size = 4;
    qwrAttrElem* out1 = nullptr;
    ASSERT_EQ(d.AddOneAttr(&a, &out1), 0);
    ASSERT_NE(out1, nullptr);
    EXPECT_NE(out1->name, n1) << "the element keeps its own copy";
    a.name = n2;
    qwrAttrElem* out2 = nullptr;
    // 107 is the result for a handle that is already in the table. The output pointer is still
    // set, to the element added first, and its name stays unchanged.
    EXPECT_EQ(d.ProbeAndCreateAttrInHT(&a, &out2), 107);
    EXPECT_EQ(out2, out1);
    EXPECT_STREQ(out1->name, "first");
    EXPECT_EQ(d.AddOneAttr(nullptr, &out2), -1);
    // Freeing also takes the element out of the table, so out1 must not be used after this line.
    EXPECT_EQ(d.FreeAttr(out1), 0);
    EXPECT_EQ(d.qwrGetAttrByHdl(800), nullptr);
}

TEST(DataTypeMap, DataTypeDescriptions) {
    struct Row {
        int dt;
        const char* name;
        int bpb, size;
    };
    // In these rows the unit size is 1 shifted left by bytes_per_bit: 0 gives 1, 1 gives 2, 2
    // gives 4 and 3 gives 8.
    for (const Row& r : std::vector<Row>{{qwaxDT_unknown_type, "unknown_type", 0, 1},
                                         {qwaxDT_string, "string", 2, 4},
                                         {qwaxDT_int64, "int64", 3, 8},
                                         {qwaxDT_enum, "enum", 1, 2},
                                         {qwaxDT_sv_real, "sv_real", 3, 8},
                                         {qwaxDT_sv_class_attr, "sv_class_attr", 2, 4},
                                         {qwaxDT_sv_char, "sv_char", 0, 1}}) {
        const qwaxDataTypeDesc* d = qwaxGetDataTypeDesc(r.dt);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->name, r.name);
        EXPECT_EQ(d->bytes_per_bit, r.bpb);
        EXPECT_EQ(d->unit_size, r.size);
    }
    // A raw string has no description, so a caller must handle null even for a type that
    // attributes do use.
    EXPECT_EQ(qwaxGetDataTypeDesc(qwaxDT_raw_string), nullptr);
    EXPECT_EQ(qwaxGetDataTypeDesc(-1), nullptr);
}

}  // namespace
