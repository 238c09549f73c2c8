// Var extra information: every var type's bytes decode into its record, in
// every byte order, each reader taking exactly its own bytes; records are
// refilled in place; damaged counts and masks fail without allocating by
// them.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qwaxTreeCB.h"
#include "support/test_support.h"
#include "tree/extrainf.h"
#include "file/qwrVar.h"
#include "type_test_util.h"

namespace {

using qwaxgen::Bytes;
using qwaxgen::Emit;
using typetest::StreamFile;

// One var of the table: its callback record fields, its extra bytes, and
// what the reading must give.
struct Row {
    std::string what;
    // The callback record's type number, which picks the reader. It may carry flag bits above the
    // base number, as the first row's 64 + 54 does.
    uint8_t type;
    uint16_t dt = 0;
    // A power-of-two code rather than a byte count: 3 goes with eight value bytes in the mda row,
    // since 1 << 3 is 8.
    uint8_t bpb = 0;
    int32_t lbit = 0, rbit = 0;
    // Writes the var's extra bytes into the stream. Null means the type has none in the file, so
    // the reader must leave the stream position where it was.
    Emit emit;
    // Runs right after the row's read and gets both the callback record and the var, because some
    // types hang their extra record on both and others on the var alone.
    std::function<void(const qwaxTreeCBDataVar& rec, const qwrVar& var)> check;
};

// Builds the record as it would stand before the extra bytes are read. Direction starts at 2, not
// 0, so that the obsolete list row can tell a cleared field from one that was never set.
qwaxTreeCBDataVar RecordOf(const Row& r) {
    qwaxTreeCBDataVar rec{};
    // The record's name is a plain char pointer, so the literal needs the cast; nothing may write
    // through it.
    rec.name = const_cast<char*>("v");
    rec.type = r.type;
    rec.dtidcode = r.dt;
    rec.bytes_per_bit = r.bpb;
    rec.lbitnum = r.lbit;
    rec.rbitnum = r.rbit;
    rec.direction = 2;
    return rec;
}

// Copies the C strings so that they can be compared by value. With n at 0 the array is not
// touched, so a null names pointer is fine.
std::vector<std::string> Names(char** names, uint32_t n) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < n; ++i) out.emplace_back(names[i]);
    return out;
}

// An unchecked cast of the untyped extra_inf pointer: T must be the record that the var's type
// number produces, and extra_inf must not be null. The reference is good only as long as the var
// keeps that record.
template <class T>
const T& Extra(const qwrVar& v) {
    return *static_cast<const T*>(v.extra_inf);
}

// The rows are read in this order from one shared stream, so a new row's emit must write exactly
// the bytes that its type's reader takes; otherwise the rows after it decode from the wrong place.
std::vector<Row> Table() {
    using namespace qwaxgen;
    std::vector<Row> rows;
    // 64 + 54 is 0x76, that is 54 with bit 0x40 set. The reader has to drop that bit before it
    // chooses the property decoder.
    rows.push_back({"property with the middle bit", 64 + 54, 0, 0, 0, 0, ExtraProperty("clk", "desc", {"a", "bb"}),
                    [](const qwaxTreeCBDataVar& rec, const qwrVar& v) {
                        const auto& p = Extra<qwrPropVarExtraInf>(v);
                        EXPECT_STREQ(p.assoc_clk_name, "clk");
                        EXPECT_STREQ(p.text_description, "desc");
                        EXPECT_EQ(Names(p.assoc_var_name, p.assoc_var_count), (std::vector<std::string>{"a", "bb"}));
                        EXPECT_EQ(rec.extra_inf, v.extra_inf);
                    }});
    // 62 is a second type number that decodes into the property record. A count of zero must leave
    // the name array null, not point to an empty allocation.
    rows.push_back({"property without associated vars", 62, 0, 0, 0, 0, ExtraProperty("", "", {}),
                    [](const qwaxTreeCBDataVar&, const qwrVar& v) {
                        const auto& p = Extra<qwrPropVarExtraInf>(v);
                        EXPECT_EQ(p.assoc_var_count, 0u);
                        EXPECT_EQ(p.assoc_var_name, nullptr);
                    }});
    // The dimensions run in both directions and one bound is negative, so a reader that took the
    // indices as unsigned or sorted them would fail here.
    rows.push_back({"mda with 8-byte bit values", 48, 0, 3, 0, 0,
                    ExtraMda({{3, 0}, {-2, 5}}, 1, Bytes{1, 2, 3, 4, 5, 6, 7, 8}),
                    [](const qwaxTreeCBDataVar& rec, const qwrVar& v) {
                        const auto& p = Extra<qwrMdaVarExtraInf>(v);
                        ASSERT_EQ(p.dim, 2);
                        EXPECT_EQ(p.packed_arr_begin_pos, 1);
                        EXPECT_EQ(p.left_idx_arr[0], 3);
                        EXPECT_EQ(p.left_idx_arr[1], -2);
                        EXPECT_EQ(p.right_idx_arr[0], 0);
                        EXPECT_EQ(p.right_idx_arr[1], 5);
                        EXPECT_EQ(Bytes(p.init_val_a_bit, p.init_val_a_bit + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
                        // The core inside the mda record takes its size from the var itself, which
                        // the test sets before the read; it does not come from the extra bytes.
                        EXPECT_EQ(p.core.byte_count, v.byte_count);
                        EXPECT_EQ(rec.extra_inf, v.extra_inf);
                    }});
    rows.push_back({"stream with a type", 49, 0, 0, 0, 0, ExtraStream(0x01, {"s1", "s2"}, 2),
                    [](const qwaxTreeCBDataVar&, const qwrVar& v) {
                        const auto& p = Extra<qwrStreamVarExtraInf>(v);
                        EXPECT_EQ(Names(p.assoc_var_name, p.assoc_var_count), (std::vector<std::string>{"s1", "s2"}));
                        EXPECT_EQ(p.stream_type, 2);
                    }});
    // No stream type is passed here, so the field must come out as 0 and the reader must not take
    // a further byte for it.
    rows.push_back({"stream, mask bit 7 clear", 49, 0, 0, 0, 0, ExtraStream(0x01, {"s"}),
                    [](const qwaxTreeCBDataVar&, const qwrVar& v) {
                        EXPECT_EQ(Extra<qwrStreamVarExtraInf>(v).stream_type, 0);
                    }});
    // For coverage type 2 the at_least value is not part of the reading: the 99 given here must
    // not show up, and the record's field stays 0. The goals 0.5 and 100.25 are exact in binary,
    // so plain equality works for them.
    rows.push_back({"coverage group: no at_least", 51, 0, 0, 0, 0, ExtraCoverage(2, "grp", 3, 99, 0.5, {"x"}),
                    [](const qwaxTreeCBDataVar&, const qwrVar& v) {
                        const auto& p = Extra<qwrCoverageVarExtraInf>(v);
                        EXPECT_EQ(p.coverage_type, 2);
                        EXPECT_STREQ(p.text, "grp");
                        EXPECT_EQ(p.weight, 3);
                        EXPECT_EQ(p.at_least, 0);
                        EXPECT_EQ(p.goal, 0.5);
                        EXPECT_EQ(Names(p.assoc_var_name, p.assoc_var_count), (std::vector<std::string>{"x"}));
                    }});
    // Coverage type 3 does carry at_least. The weight of -1 checks that the field is read as
    // signed.
    rows.push_back({"coverage item: at_least read", 51, 0, 0, 0, 0, ExtraCoverage(3, "item", -1, 7, 100.25, {}),
                    [](const qwaxTreeCBDataVar&, const qwrVar& v) {
                        const auto& p = Extra<qwrCoverageVarExtraInf>(v);
                        EXPECT_EQ(p.at_least, 7);
                        EXPECT_EQ(p.weight, -1);
                        EXPECT_EQ(p.goal, 100.25);
                        EXPECT_EQ(p.assoc_var_count, 0u);
                    }});
    // Here the extra bytes give only the element's var type, 4. The data type 600, the code 1 and
    // the bit range 7:0 are moved from the callback record into elem.
    rows.push_back({"obsolete list", 52, 600, 1, 7, 0, ExtraObsoleteList(4),
                    [](const qwaxTreeCBDataVar& rec, const qwrVar& v) {
                        const auto& p = Extra<qwrListVarExtraInf>(v);
                        EXPECT_EQ(p.elem.var_type, 4);
                        EXPECT_EQ(p.elem.bytes_per_bit, 1);
                        EXPECT_EQ(p.elem.dtidcode, 600);
                        EXPECT_EQ(p.elem.lbitnum, 7);
                        EXPECT_EQ(p.elem.rbitnum, 0);
                        // Once moved, these fields describe the element and no longer the list, so
                        // they have to be zero on the record. The direction is cleared from the 2
                        // that RecordOf put there.
                        EXPECT_EQ(rec.lbitnum, 0);
                        EXPECT_EQ(rec.bytes_per_bit, 0);
                        EXPECT_EQ(rec.dtidcode, 0);
                        EXPECT_EQ(rec.direction, 0);
                    }});
    // The list var type 2 brings a second description, the key's, after the element's. Its bounds
    // -5 and 70000 need a sign and more than 16 bits, so a narrow or unsigned read of either would
    // show.
    rows.push_back({"associative list", 53, 0, 0, 0, 0,
                    ExtraList(2, ListElem{4, 601, 31, 0, 1}, ListElem{1, 0, -5, 70000, 2}),
                    [](const qwaxTreeCBDataVar& rec, const qwrVar& v) {
                        const auto& p = Extra<qwrListVarExtraInf>(v);
                        EXPECT_EQ(p.list_var_type, 2);
                        EXPECT_EQ(p.is_associate_array, 1);
                        EXPECT_EQ(p.elem.var_type, 4);
                        EXPECT_EQ(p.elem.dtidcode, 601);
                        EXPECT_EQ(p.elem.lbitnum, 31);
                        EXPECT_EQ(p.elem.bytes_per_bit, 1);
                        EXPECT_EQ(p.key.var_type, 1);
                        EXPECT_EQ(p.key.lbitnum, -5);
                        EXPECT_EQ(p.key.rbitnum, 70000);
                        EXPECT_EQ(p.key.bytes_per_bit, 2);
                        EXPECT_EQ(rec.extra_inf, v.extra_inf);
                    }});
    // With list var type 0 no key follows the element, and the key part of the record must stay
    // zero.
    rows.push_back({"plain list", 53, 0, 0, 0, 0, ExtraList(0, ListElem{15, 0, 0, 0, 0}),
                    [](const qwaxTreeCBDataVar&, const qwrVar& v) {
                        const auto& p = Extra<qwrListVarExtraInf>(v);
                        EXPECT_EQ(p.is_associate_array, 0);
                        EXPECT_EQ(p.elem.var_type, 15);
                        EXPECT_EQ(p.key.var_type, 0);
                    }});
    rows.push_back({"expression", 43, 0, 0, 0, 0, ExtraExpr({"e1", "e2", "e3"}),
                    [](const qwaxTreeCBDataVar&, const qwrVar& v) {
                        const auto& p = Extra<qwrExprVarExtraInf>(v);
                        EXPECT_EQ(Names(p.assoc_var_name, p.assoc_var_count),
                                  (std::vector<std::string>{"e1", "e2", "e3"}));
                    }});
    // The data type is not 313, so no field-type idcode follows the source name and
    // field_type_idcode stays 0.
    rows.push_back({"SystemC signal", 39, 0, 0, 0, 0, ExtraScSignal(77, "src.sig"),
                    [](const qwaxTreeCBDataVar&, const qwrVar& v) {
                        const auto& p = Extra<qwrSCVarExtraInf>(v);
                        EXPECT_EQ(p.field_Id, 77);
                        EXPECT_STREQ(p.source_name, "src.sig");
                        EXPECT_EQ(p.field_type_idcode, 0u);
                    }});
    // Type 40 uses the same record as type 39 but has no source name in its bytes, so the pointer
    // must be null and not an empty string.
    rows.push_back({"SystemC plain", 40, 0, 0, 0, 0, ExtraScPlain(-5),
                    [](const qwaxTreeCBDataVar&, const qwrVar& v) {
                        const auto& p = Extra<qwrSCVarExtraInf>(v);
                        EXPECT_EQ(p.field_Id, -5);
                        EXPECT_EQ(p.source_name, nullptr);
                    }});
    // Width code 1 stores the power type in two bytes, and -2 must keep its sign when widened to
    // an int. No real type is given, and the record then reports 4.
    rows.push_back({"power, 2-byte type sign-extended", 41, 0, 0, 0, 0, ExtraPower(-2, 1),
                    [](const qwaxTreeCBDataVar& rec, const qwrVar& v) {
                        const auto& p = Extra<qwrPowerVarExtraInf>(v);
                        EXPECT_EQ(p.power_type, -2);
                        EXPECT_EQ(p.real_type, 4u);
                        EXPECT_EQ(rec.extra_inf, v.extra_inf);
                    }});
    // Width code 0 stores one byte, which unlike the two-byte form is unsigned: 200 must not turn
    // into -56. The real type is given this time, so 15 replaces the usual 4.
    rows.push_back({"power, one byte unsigned, real type", 41, 0, 0, 0, 0, ExtraPower(200, 0, 15),
                    [](const qwaxTreeCBDataVar&, const qwrVar& v) {
                        const auto& p = Extra<qwrPowerVarExtraInf>(v);
                        EXPECT_EQ(p.power_type, 200);
                        EXPECT_EQ(p.real_type, 15u);
                    }});
    // 0x10005 does not fit in 16 bits; a reader that took only two bytes would give 5 and leave
    // the rest for the next row.
    rows.push_back({"power, 4-byte type", 41, 0, 0, 0, 0, ExtraPower(0x10005, 2),
                    [](const qwaxTreeCBDataVar&, const qwrVar& v) {
                        EXPECT_EQ(Extra<qwrPowerVarExtraInf>(v).power_type, 0x10005);
                    }});
    // The data-type idcode is copied from the callback record, so the row has no bytes. The extra
    // record is kept on the var only, and the callback record must not expose it.
    rows.push_back({"instance (42): no bytes, not on the record", 42, 700, 0, 0, 0, nullptr,
                    [](const qwaxTreeCBDataVar& rec, const qwrVar& v) {
                        EXPECT_EQ(Extra<qwrInstanceVarExtraInf>(v).dtidcode, 700u);
                        EXPECT_EQ(rec.extra_inf, nullptr);
                    }});
    rows.push_back({"instance (47)", 47, 9, 0, 0, 0, nullptr, [](const qwaxTreeCBDataVar&, const qwrVar& v) {
                        EXPECT_EQ(Extra<qwrInstanceVarExtraInf>(v).dtidcode, 9u);
                    }});
    // The method var gets a second qwrVar of its own. That one is marked as having no idcode, and
    // its size does not follow the var's 64 bytes: code 2 means 1 << 2, or 4 bytes.
    rows.push_back({"SV method: a companion record", 29, 0, 0, 0, 0, nullptr,
                    [](const qwaxTreeCBDataVar& rec, const qwrVar& v) {
                        const qwrVar* c = Extra<qwrSVMethodVarExtraInf>(v).companion;
                        ASSERT_NE(c, nullptr);
                        EXPECT_TRUE(c->inf2 & QWR_VAR_INF2_NO_IDCODE);
                        EXPECT_EQ(qwrVarTypeByte(c), 29);
                        EXPECT_EQ(c->inf & QWR_VAR_INF_BYTES_PER_BIT, 2u);
                        EXPECT_EQ(c->byte_count, 4u);
                        EXPECT_EQ(rec.extra_inf, nullptr);
                    }});
    // Each value has one mask bit that tells whether it is stored wide, so eight values fill the
    // first mask byte and the ninth needs another. The two wide values, 0x12345 and 0x80000, sit
    // under different mask bytes.
    rows.push_back({"event stream of 9 values: two mask bytes", 38, 302, 0, 0, 0,
                    ExtraEventStream({1, 0x12345, 3, 4, 5, 6, 7, 8, 0x80000}, {false, true, false, false, false, false,
                                                                               false, false, true}),
                    [](const qwaxTreeCBDataVar&, const qwrVar& v) {
                        const auto& p = Extra<qwrEventStreamExtraInf>(v);
                        ASSERT_EQ(p.dense_field_count, 9u);
                        EXPECT_EQ(std::vector<int32_t>(p.dense_field_arr, p.dense_field_arr + 9),
                                  (std::vector<int32_t>{1, 0x12345, 3, 4, 5, 6, 7, 8, 0x80000}));
                    }});
    // An event stream may omit the count altogether. The record still exists, with a count of 0
    // and a null array.
    rows.push_back({"event stream without count", 38, 302, 0, 0, 0, ExtraEventStream({}, {}),
                    [](const qwaxTreeCBDataVar&, const qwrVar& v) {
                        EXPECT_EQ(Extra<qwrEventStreamExtraInf>(v).dense_field_count, 0u);
                        EXPECT_EQ(Extra<qwrEventStreamExtraInf>(v).dense_field_arr, nullptr);
                    }});
    // Type 38 covers several event records; the data-type idcode picks between them: 302 a stream,
    // 303 a relation, 304 an index.
    rows.push_back({"event relation", 38, 303, 0, 0, 0, ExtraEventRelation(3, "rel"),
                    [](const qwaxTreeCBDataVar&, const qwrVar& v) {
                        EXPECT_EQ(Extra<qwrEventRelationExtraInf>(v).relation, 3);
                        EXPECT_STREQ(Extra<qwrEventRelationExtraInf>(v).name, "rel");
                    }});
    rows.push_back({"event index, wide with name", 38, 304, 0, 0, 0, ExtraEventIndex(70000, true, "ix"),
                    [](const qwaxTreeCBDataVar&, const qwrVar& v) {
                        EXPECT_EQ(Extra<qwrEventIndexExtraInf>(v).index, 70000);
                        EXPECT_STREQ(Extra<qwrEventIndexExtraInf>(v).name, "ix");
                    }});
    // 65535 is the largest value of the narrow form. Read as a signed 16-bit number it would come
    // out as -1.
    rows.push_back({"event index, narrow", 38, 304, 0, 0, 0, ExtraEventIndex(65535, false),
                    [](const qwaxTreeCBDataVar&, const qwrVar& v) {
                        EXPECT_EQ(Extra<qwrEventIndexExtraInf>(v).index, 65535);
                        EXPECT_EQ(Extra<qwrEventIndexExtraInf>(v).name, nullptr);
                    }});
    rows.push_back({"wire: no extra information", 15, 0, 0, 0, 0, nullptr,
                    [](const qwaxTreeCBDataVar& rec, const qwrVar& v) {
                        EXPECT_EQ(v.extra_inf, nullptr);
                        EXPECT_EQ(rec.extra_inf, nullptr);
                    }});
    // Data type 313 adds a field id to a var type that has no extra record of its own. The var's
    // extra_inf then points straight at a uint32_t, not at a struct.
    rows.push_back({"field-typed wire", 15, 313, 0, 0, 0, ExtraFieldId(99),
                    [](const qwaxTreeCBDataVar& rec, const qwrVar& v) {
                        ASSERT_NE(v.extra_inf, nullptr);
                        EXPECT_EQ(*static_cast<const uint32_t*>(v.extra_inf), 99u);
                        EXPECT_EQ(rec.extra_inf, v.extra_inf);
                    }});
    // When the var type has its own extra bytes too, those come first and the field id follows.
    // The id then goes into the SystemC record's field_type_idcode, not into a separate
    // allocation.
    rows.push_back({"field-typed SystemC plain var", 40, 313, 0, 0, 0,
                    [](qwaxgen::ByteWriter& w, const qwaxgen::TreeFormat& f) {
                        qwaxgen::ExtraScPlain(12)(w, f);
                        qwaxgen::ExtraFieldId(1234)(w, f);
                    },
                    [](const qwaxTreeCBDataVar&, const qwrVar& v) {
                        EXPECT_EQ(Extra<qwrSCVarExtraInf>(v).field_type_idcode, 1234u);
                        EXPECT_EQ(Extra<qwrSCVarExtraInf>(v).field_Id, 12);
                    }});
    return rows;
}

// Written after the last extra bytes of a stream. Reading it back as the next byte shows that the
// readers before it took neither too much nor too little.
constexpr uint8_t kSentinel = 0xEE;

// Writes the rows' bytes one after another into a single stream, then reads them back row by row
// from the same buffer. Each read therefore also depends on the one before it having stopped at
// the right byte.
TEST(VarExtraInf, EveryTypeDecodesInEveryByteOrder) {
    const std::vector<Row> rows = Table();
    for (uint32_t order : typetest::kOrders) {
        SCOPED_TRACE(testing::Message() << "order 0x" << std::hex << order);
        qwaxgen::TreeFormat fmt;
        fmt.order = order;
        // The writer's format and the file's header must agree on this flag. If only one of them
        // had it, the stream rows would be written but not read, or the other way round.
        fmt.stream_extra_inf = true;
        std::vector<Emit> emits;
        // Rows without bytes are skipped here but are still read below, at a point where the next
        // byte belongs to a later row.
        for (const Row& r : rows)
            if (r.emit) emits.push_back(r.emit);
        Bytes stream = typetest::Emitted(emits, fmt);
        stream.push_back(kSentinel);
        // Short blocks: records cross block ends.
        StreamFile f(order, 0, stream, {13, 7, 29});
        f.data().fixed_hdr.stream_extra_inf = 1;
        qwrScanBuf* s = f.var_buffer();
        ASSERT_NE(s, nullptr);
        std::vector<qwrVar> vars(rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i].what);
            qwaxTreeCBDataVar rec = RecordOf(rows[i]);
            // A nonzero size gives the mda row something to compare with its core, and differs
            // from the 4 bytes expected of the method's companion.
            vars[i].byte_count = 64;
            // A failed read has to end the test at once, because the stream position is then
            // unknown and the later rows would report misleading errors.
            ASSERT_EQ(f.disk().ReadVarExtraInf(&vars[i], rec, s), 0);
            rows[i].check(rec, vars[i]);
        }
        uint8_t last = 0;
        EXPECT_EQ(f.disk().ReadOneByte(s, &last), 0);
        EXPECT_EQ(last, kSentinel) << "every reader takes exactly its bytes";
    }
}

// With the flag off on both sides the writer emits nothing, although names and a type are passed
// in. The reader must still create the stream record, with no names, and leave the sentinel as the
// next byte.
TEST(VarExtraInf, StreamVarsCarryNothingWithoutTheHeaderFlag) {
    qwaxgen::TreeFormat fmt;  // fixed byte 61 is 0
    Bytes stream = typetest::Emitted({qwaxgen::ExtraStream(0x81, {"ignored"}, 3)}, fmt);
    EXPECT_TRUE(stream.empty());
    stream.push_back(kSentinel);
    StreamFile f(qwaxgen::kHostOrder, 0, stream);
    qwrScanBuf* s = f.var_buffer();
    qwrVar var{};
    qwaxTreeCBDataVar rec{};
    rec.type = 49;
    ASSERT_EQ(f.disk().ReadVarExtraInf(&var, rec, s), 0);
    const auto& p = Extra<qwrStreamVarExtraInf>(var);
    EXPECT_EQ(p.assoc_var_count, 0);
    EXPECT_EQ(p.assoc_var_name, nullptr);
    uint8_t b = 0;
    EXPECT_EQ(f.disk().ReadOneByte(s, &b), 0);
    EXPECT_EQ(b, kSentinel);
}

TEST(VarExtraInf, PropertyAndMdaTypesNeedAFileTypeWithExtendedVarTypes) {
    // File type 2 has no extended var types: 54 and 48 carry nothing.
    StreamFile f(qwaxgen::kHostOrder, 0, Bytes{kSentinel});
    f.data().fixed_hdr.file_type = 2;
    qwrScanBuf* s = f.var_buffer();
    // These types succeed with a null extra_inf when the file type lacks them; it is not an error.
    // The same numbers decode as property and mda once the file type is 0.
    for (uint8_t type : {uint8_t{54}, uint8_t{48}}) {
        qwrVar var{};
        qwaxTreeCBDataVar rec{};
        rec.type = type;
        EXPECT_EQ(f.disk().ReadVarExtraInf(&var, rec, s), 0);
        EXPECT_EQ(var.extra_inf, nullptr);
    }
    EXPECT_FALSE(f.disk().IsItPropVar(54));
    // The type tests look at the header on each call, so changing the file type takes effect on an
    // open file. They also ignore the flag bits 0x80 and 0x40 above the type number.
    f.data().fixed_hdr.file_type = 0;
    EXPECT_TRUE(f.disk().IsItPropVar(54 | 0x80));
    EXPECT_TRUE(f.disk().IsItMDAVar(48 | 0x40));
    EXPECT_FALSE(f.disk().IsItMDAVar(49));
}

// A var can be read more than once, so extra_inf may already hold a record. The reader reuses it
// only when it is of the kind it needs; three consecutive reads on one var go through both cases.
TEST(VarExtraInf, ReadingAgainRefillsTheSameRecordAndAnotherKindGetsANewOne) {
    qwaxgen::TreeFormat fmt;
    const Bytes stream = typetest::Emitted({qwaxgen::ExtraExpr({"a", "b", "c"}), qwaxgen::ExtraExpr({"z"}),
                                            qwaxgen::ExtraCoverage(3, "t", 1, 2, 3.0, {"q"})},
                                           fmt);
    StreamFile f(qwaxgen::kHostOrder, 0, stream);
    qwrScanBuf* s = f.var_buffer();
    qwrVar var{};
    qwaxTreeCBDataVar rec{};
    rec.type = 43;
    ASSERT_EQ(f.disk().ReadVarExtraInf(&var, rec, s), 0);
    void* first = var.extra_inf;
    ASSERT_EQ(f.disk().ReadVarExtraInf(&var, rec, s), 0);
    EXPECT_EQ(var.extra_inf, first);
    // The size is found from the record pointer alone, which is how a record of another kind can
    // be told apart before it is filled.
    EXPECT_EQ(qwrVarExtraInfRecordSize(first), sizeof(qwrExprVarExtraInf));
    // The list shrinks from three names to one on the refill, and nothing of the first reading may
    // remain in the count.
    EXPECT_EQ(Names(Extra<qwrExprVarExtraInf>(var).assoc_var_name, Extra<qwrExprVarExtraInf>(var).assoc_var_count),
              (std::vector<std::string>{"z"}));
    // The same idcode as a coverage var (an alias of another type): its own
    // record of the right size, never the expression record refilled.
    rec.type = 51;
    ASSERT_EQ(f.disk().ReadVarExtraInf(&var, rec, s), 0);
    EXPECT_STREQ(Extra<qwrCoverageVarExtraInf>(var).text, "t");
    EXPECT_EQ(qwrVarExtraInfRecordSize(var.extra_inf), sizeof(qwrCoverageVarExtraInf));
    EXPECT_EQ(Extra<qwrCoverageVarExtraInf>(var).at_least, 2);
}

// A refill may replace only what comes from the file. The core's and the companion's reference
// counts are kept in memory and would be lost if the record were zeroed or allocated anew.
TEST(VarExtraInf, MdaCoreAndSvCompanionSurviveARefill) {
    qwaxgen::TreeFormat fmt;
    const Bytes one = typetest::Emitted({qwaxgen::ExtraMda({{1, 0}}, 0, Bytes{9})}, fmt);
    Bytes stream = one;
    // The same bytes twice, so that two reads of the var succeed. The source is a separate vector
    // because inserting a vector's own range into itself is not allowed.
    stream.insert(stream.end(), one.begin(), one.end());
    StreamFile f(qwaxgen::kHostOrder, 0, stream);
    qwrScanBuf* s = f.var_buffer();
    qwrVar mda{}, method{};
    mda.byte_count = 2;
    qwaxTreeCBDataVar rec{};
    rec.type = 48;
    ASSERT_EQ(f.disk().ReadVarExtraInf(&mda, rec, s), 0);
    // This reference is used again after the second read, which is valid only because the record
    // is refilled in place.
    auto& p = *static_cast<qwrMdaVarExtraInf*>(mda.extra_inf);
    p.core.ref_count = 5;  // the loaders' state
    ASSERT_EQ(f.disk().ReadVarExtraInf(&mda, rec, s), 0);
    EXPECT_EQ(p.core.ref_count, 5u);
    EXPECT_EQ(p.left_idx_arr[0], 1);

    // A method var takes no bytes, so it can be read twice even though the two mda readings have
    // used up the stream.
    rec.type = 29;
    ASSERT_EQ(f.disk().ReadVarExtraInf(&method, rec, s), 0);
    qwrVar* companion = Extra<qwrSVMethodVarExtraInf>(method).companion;
    companion->ref_count = 3;
    ASSERT_EQ(f.disk().ReadVarExtraInf(&method, rec, s), 0);
    // The pointer itself must stay the same, not just the contents, since other holders of the
    // companion would otherwise keep a stale address.
    EXPECT_EQ(Extra<qwrSVMethodVarExtraInf>(method).companion, companion);
    EXPECT_EQ(companion->ref_count, 3u);
}

// Damaged extra information: each fails cleanly, without allocating by a
// damaged count or reading past the stream.
TEST(VarExtraInf, DamagedBytesFail) {
    struct Bad {
        std::string what;
        uint8_t type;
        uint16_t dt;
        Bytes bytes;  // host order
    };
    // Lays a count out with its lowest byte first: le32(1000000), which is 0xF4240, gives 40 42 0F
    // 00.
    auto le32 = [](uint32_t v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
    auto cat = [](std::vector<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // The counts either are negative, as 0xFFFFFFFF is when read as a signed number, or claim far
    // more entries than the few bytes left could hold. The power masks carry codes in bit fields:
    // 0xC0 is 3 << 6 and 0x10 is 1 << 4. The last case has the right count but no terminator on
    // its second name.
    const std::vector<Bad> bad = {
        {"property count past the end", 54, 0, cat({Bytes{'c', 0, 'd', 0}, le32(0x7FFFFFFF), Bytes{'a', 0}})},
        {"property count negative", 54, 0, cat({Bytes{0, 0}, le32(0xFFFFFFFF)})},
        {"expression count past the end", 43, 0, cat({le32(1000000), Bytes{'x', 0}})},
        {"coverage count past the end", 51, 0,
         cat({Bytes{3, 't', 0}, le32(1), le32(1), Bytes(8, 0), le32(0x40000000)})},
        {"mda without dimensions", 48, 0, Bytes{0, 0, 0, 0, 1}},
        {"mda dimensions past the end", 48, 0, Bytes{0xFF, 0xFF, 0, 0, 1, 2, 3}},
        {"stream names past the end", 49, 0, Bytes{0, 0xFF, 0xFF, 'a', 0}},
        {"event stream count past the end", 38, 302, cat({Bytes{2}, le32(0x7FFFFFF0), Bytes{0, 1, 0}})},
        {"event variable of another data type", 38, 305, Bytes{0}},
        {"power width code 3", 41, 0, Bytes{0xC0, 1}},
        {"power real-type code 1", 41, 0, Bytes{0x10, 1}},
        {"expression name cut by the end", 43, 0, cat({le32(2), Bytes{'a', 0, 'b'}})},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        // Each case gets its own file, because a failed read leaves the stream position somewhere
        // inside the damaged bytes.
        StreamFile f(qwaxgen::kHostOrder, 0, b.bytes);
        // Without this flag a stream var reads no bytes at all and succeeds, so the stream names
        // case would never reach its damaged count.
        f.data().fixed_hdr.stream_extra_inf = 1;
        qwrScanBuf* s = f.var_buffer();
        qwrVar var{};
        qwaxTreeCBDataVar rec{};
        rec.type = b.type;
        rec.dtidcode = b.dt;
        // Keeps the readers' error messages out of the test output; their text is checked in the
        // next test.
        qwrtest::CaptureStd quiet;
        EXPECT_EQ(f.disk().ReadVarExtraInf(&var, rec, s), -1);
    }
}

// Checks the message as well as the result. The power case holds nothing but the mask byte, so the
// mask has to be refused before any value byte is asked for.
TEST(VarExtraInf, DimensionZeroAndBadPowerMaskSayWhy) {
    for (const auto& [type, bytes, text] :
         std::vector<std::tuple<uint8_t, Bytes, std::string>>{
             {48, Bytes{0, 0, 0, 0}, "ptr->dim is 0, file error in ReadVarExtraInf_MDA().\n"},
             {41, Bytes{0xC0}, "ReadVarExtraInfo_PowerSignalVar(): error mask.\n"}}) {
        StreamFile f(qwaxgen::kHostOrder, 0, bytes);
        qwrScanBuf* s = f.var_buffer();
        qwrVar var{};
        qwaxTreeCBDataVar rec{};
        rec.type = type;
        qwrtest::CaptureStd cap;
        EXPECT_EQ(f.disk().ReadVarExtraInf(&var, rec, s), -1);
        // Capturing ends before the text is compared. The comparison looks for the message
        // anywhere in the error output, so other lines around it do no harm.
        cap.Stop();
        EXPECT_NE(cap.err().find(text), std::string::npos) << cap.err();
    }
}

}  // namespace

namespace {

// The address space of an mda var: the product of its dimensions' lengths,
// whichever way each runs; a space an int cannot hold, a var of another
// type and an idcode the file does not hold fail.
TEST(VarExtraInf, MdaAddressSpace) {
    // The three vars are stored in the order of the cases below. Bounds are inclusive: 3 to 0 is 4
    // long and -2 to 5 is 8 long, which gives 32; 7 to 7 gives 1; and 65536 times 65536 is 2 to
    // the 32nd, too large for an int.
    qwaxgen::TreeFormat fmt;
    const Bytes stream = typetest::Emitted({qwaxgen::ExtraMda({{3, 0}, {-2, 5}}, 0, Bytes{0}),
                                            qwaxgen::ExtraMda({{7, 7}}, 0, Bytes{0}),
                                            qwaxgen::ExtraMda({{0, 65535}, {0, 65535}}, 0, Bytes{0})},
                                           fmt);
    StreamFile f(qwaxgen::kHostOrder, 0, stream);
    qwrScanBuf* s = f.var_buffer();
    struct Case {
        qwaxRC rc;
        int space;
    };
    for (const Case& c : {Case{0, 32}, Case{0, 1}, Case{-1, 0}}) {
        qwrVar var{};
        // The address space call gets only the var, so the type must also stand in its inf bits;
        // the callback record's type serves the read alone.
        var.inf = uint32_t{48} << QWR_VAR_INF_TYPE_SHIFT;
        qwaxTreeCBDataVar rec{};
        rec.type = 48;
        // Reading the oversized var succeeds: its dimensions are valid one by one, and only their
        // product is refused later.
        ASSERT_EQ(f.disk().ReadVarExtraInf(&var, rec, s), 0);
        // A value that no case expects, so the check below proves that the call wrote the result.
        // On failure it must write 0.
        int space = -7;
        EXPECT_EQ(f.disk().GetMdaAddrSpaceByVarPtr(&var, space), c.rc);
        EXPECT_EQ(space, c.space);
    }
    // A var of type 4 with no extra record: it must be turned away by its type before anything is
    // read through the null extra_inf.
    qwrVar wire{};
    wire.inf = uint32_t{4} << QWR_VAR_INF_TYPE_SHIFT;
    int space = -7;
    EXPECT_EQ(f.disk().GetMdaAddrSpaceByVarPtr(&wire, space), -23);
    EXPECT_EQ(space, 0);
    space = -7;
    // Failure codes differ in sign, -23 for the wrong type and 22 for the unknown idcode, so a
    // caller has to compare with 0 and not test for a negative result.
    EXPECT_EQ(f.disk().GetMdaAddrSpaceByVarIdcode(-1, space), 22);
    EXPECT_EQ(space, 0);
}

}  // namespace
