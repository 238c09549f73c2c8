// Field types: the area in the data file and in the ".field" companion, the
// records of the stream as the tree callback sees them, the map and member
// data they leave, and damaged streams (bad tags, counts past the end, types
// whose base leads back to themselves, sizes that overflow).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qwaxgen_fieldtype.h"
#include "reader/tree_reader_util.h"
#include "tree/fieldtypes.h"

namespace {

using namespace readertest;
using qwaxgen::Bytes;
using qwaxgen::FieldArea;
using qwaxgen::FtHead;
using qwaxgen::FtMember;
using qwaxgen::FtRange;

const uint32_t kOrders[] = {0x01020304u, 0x02010403u, 0x04030201u};

std::string Ranges(const qwaxRangePair* r, uint32_t n) {
    std::string out;
    for (uint32_t i = 0; i < n; ++i) out += "[" + std::to_string(r[i].left) + ":" + std::to_string(r[i].right) + "]";
    return out;
}

// Each record as one line of text, copied while it is valid.
char Text(qwaxTreeCBType type, void* client, void* record) {
    auto& out = *static_cast<std::vector<std::string>*>(client);
    std::string t = std::to_string(static_cast<int>(type)) + " ";
    switch (type) {
        case QWAX_TCB_FT_FIELD: {
            auto* r = static_cast<qwaxTreeCBDataField*>(record);
            t += std::to_string(r->idcode) + " base " + std::to_string(r->base_idcode) + " " + r->name + " h" +
                 std::to_string(r->hidden) + " r" + std::to_string(r->radix);
            break;
        }
        case QWAX_TCB_FT_ENUM:
        case QWAX_TCB_FT_SC_ENUM: {
            auto* r = static_cast<qwaxTreeCBDataFieldEnum*>(record);
            t += std::to_string(r->idcode) + " base " + std::to_string(r->base_idcode) + " " +
                 (r->name ? r->name : "null");
            for (uint32_t i = 0; i < r->literal_count; ++i) {
                uint16_t v = 0;
                std::memcpy(&v, r->values[i], 2);
                t += " " + std::string(r->literals[i]) + "=" + std::to_string(v);
            }
            break;
        }
        case QWAX_TCB_FT_ARRAY:
        case QWAX_TCB_FT_UNPACKED_ARRAY:
        case QWAX_TCB_FT_PACKED_ARRAY:
        case QWAX_TCB_FT_VHDL_ARRAY: {
            auto* r = static_cast<qwaxTreeCBDataFieldArray*>(record);
            t += std::to_string(r->idcode) + " base " + std::to_string(r->base_idcode) + " " + Ranges(r->ranges, r->dim);
            break;
        }
        case QWAX_TCB_FT_C_ARRAY: {
            auto* r = static_cast<qwaxTreeCBDataFieldCArray*>(record);
            t += std::to_string(r->idcode) + " base " + std::to_string(r->base_idcode) + " size " +
                 std::to_string(r->size) + " [" + std::to_string(r->lbit) + ":" + std::to_string(r->rbit) + "]";
            break;
        }
        case QWAX_TCB_FT_STRUCT:
        case QWAX_TCB_FT_UNION:
        case QWAX_TCB_FT_UNPACKED_STRUCT:
        case QWAX_TCB_FT_PACKED_STRUCT:
        case QWAX_TCB_FT_RECORD:
        case QWAX_TCB_FT_VERILOG_UNION:
        case QWAX_TCB_FT_TAGGED_UNION: {
            auto* r = static_cast<qwaxTreeCBDataFieldStruct*>(record);
            t += std::to_string(r->idcode);
            for (uint32_t i = 0; i < r->member_count; ++i)
                t += " " + std::string(r->member_names[i]) + ":" + std::to_string(r->member_dts[i]);
            if (type == QWAX_TCB_FT_TAGGED_UNION) t += " tag " + std::to_string(r->enum_field_id);
            break;
        }
        case QWAX_TCB_FT_SC_BASE: {
            auto* r = static_cast<qwaxTreeCBDataFieldSCBase*>(record);
            t += std::to_string(r->idcode) + " base " + std::to_string(r->base_idcode) + " size " + std::to_string(r->size);
            break;
        }
        case QWAX_TCB_FT_SC_FIX: {
            auto* r = static_cast<qwaxTreeCBDataFieldSCFix*>(record);
            t += std::to_string(r->idcode) + " base " + std::to_string(r->base_idcode) + " w" + std::to_string(r->word) +
                 " i" + std::to_string(r->length);
            break;
        }
        case QWAX_TCB_FT_FIFO:
        case QWAX_TCB_FT_TLM_FIFO: {
            auto* r = static_cast<qwaxTreeCBDataFieldFIFO*>(record);
            t += std::to_string(r->idcode) + " base " + std::to_string(r->base_idcode) + " max " +
                 std::to_string(r->max_elem_count);
            break;
        }
        case QWAX_TCB_FT_VECTOR: {
            auto* r = static_cast<qwaxTreeCBDataFieldVector*>(record);
            t += std::to_string(r->idcode) + " base " + std::to_string(r->base_idcode) + " [" + std::to_string(r->lbit) +
                 ":" + std::to_string(r->rbit) + "]";
            break;
        }
        case QWAX_TCB_FT_VHDL_PHYSICAL: {
            auto* r = static_cast<qwaxTreeCBDataFieldVhdlPhysical*>(record);
            t += std::to_string(r->idcode) + " base " + std::to_string(r->base_idcode) + " " +
                 std::to_string(r->left_bound) + ".." + std::to_string(r->right_bound);
            for (uint32_t i = 0; i < r->unit_count; ++i)
                t += " " + std::string(r->unit_names[i]) + "=" + std::to_string(r->unit_values[i]);
            break;
        }
        default: break;
    }
    out.push_back(t);
    return 1;
}

// A finished file with a field-type area (and one small tree).
struct FtFile {
    qwrtest::TempDir dir;
    std::unique_ptr<FileReader> reader;

    FtFile(const FieldArea& area, uint32_t order = qwaxgen::kHostOrder, std::optional<uint32_t> total = {}) {
        qwaxgen::File20 file{qwaxgen::Header20(2, order)};
        qwaxgen::TreeBuilder t;
        t.scope("top").var("a", qwaxgen::kVarWire, 1).up();
        qwaxgen::WriteTrees(file, {t.build()});
        qwaxgen::AppendFieldArea(file, area, total);
        const std::string path = dir.file("ft.qwax");
        file.write(path);
        reader = std::make_unique<FileReader>(path);
        EXPECT_EQ(reader->openRC, 0);
    }
    qwrObject* obj() { return reader->obj(); }
    qwrDisk& disk() { return *reader; }
    std::vector<std::string> Read(qwaxRC want = 0) {
        std::vector<std::string> seen;
        EXPECT_EQ(obj()->qwrReadFieldTypeDef(Text, &seen), want);
        return seen;
    }
};

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes U16(uint16_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

// Every record kind, in every byte order: what the callback sees and what
// the map and member data answer afterwards.
TEST(FieldTypeStream, EveryRecordKindReachesTheCallbackAndTheTables) {
    for (uint32_t order : kOrders) {
        SCOPED_TRACE(order);
        const auto o = order;
        FieldArea area;
        area.stream = Cat({
            qwaxgen::FtField({300}, 8, "word_t", 2, true, o),
            qwaxgen::FtEnum({301}, 26, std::string("state_t"), {"IDLE", "RUN", "STOP"}, {U16(0), U16(0x102), U16(700)},
                            qwaxgen::Conv::Half, o),
            qwaxgen::FtPackedArray({302}, 3, {{3, 0}, {7, 0}, {1, 0}}, o),
            qwaxgen::FtUnpackedArray(11, {303}, 3, {{3, 0}, {7, 0}}, o),
            qwaxgen::FtUnpackedArray(15, {304}, 3, {{3, 0}, {7, 0}}, o),
            qwaxgen::FtStruct(12, {305}, 0, {{300, "w"}, {303, "arr"}, {1, "bit"}}, o),
            qwaxgen::FtStruct(20, {306, true}, 0, {{305, "s", true}, {1, "b"}}, o, 301),
            qwaxgen::FtCArray({70000}, 1, 8, 8, o),
            qwaxgen::FtScFix({308}, 17, 16, std::nullopt, o),
            qwaxgen::FtVector({309}, 1, 7, 0, o),
            qwaxgen::FtFifo({310}, 17, 4, 4, o),
            qwaxgen::FtTlmFifo({311}, 305, o),
            qwaxgen::FtPhysical({312}, 24, 0, 0x1'0000'0000ull, {1, 1000, 1000000}, {"fs", "ps", "ns"}, o),
            qwaxgen::FtStruct(4, {313}, 5, {{300, "a"}, {301, "b"}}, o),
            qwaxgen::FtScBase({314}, 17, 32, o),
        });
        FtFile f(area, order);
        const std::vector<std::string> want = {
            "130 300 base 8 word_t h1 r2",
            "131 301 base 26 state_t IDLE=0 RUN=258 STOP=700",
            "132 302 base 3 [3:0][7:0][1:0]",
            "141 303 base 3 [3:0][7:0]",
            "145 304 base 3 [3:0][7:0]",
            "143 305 w:300 arr:303 bit:1",
            "161 306 s:305 b:1 tag 301",
            "136 70000 base 1 size 8 [7:0]",
            "135 308 base 17 w16 i0",
            "144 309 base 1 [7:0]",
            "138 310 base 17 max 4",
            "139 311 base 305 max 0",
            "169 312 base 24 0..4294967296 fs=1 ps=1000 ns=1000000",
            "134 313 a:300 b:301",
            "133 314 base 17 size 32",
        };
        const auto seen = f.Read();
        EXPECT_EQ(seen, want);

        qwrDisk& d = f.disk();
        // Map entries: element sizes and the predefined type at the end of
        // each base chain.
        EXPECT_EQ(f.obj()->qwrGetFieldElementSizeByIdcode(300), 32);
        EXPECT_EQ(f.obj()->qwrGetFieldElementSizeByIdcode(301), 2);
        EXPECT_EQ(f.obj()->qwrGetFieldElementSizeByIdcode(302), 64);
        EXPECT_EQ(f.obj()->qwrGetFieldElementSizeByIdcode(305), 0);  // flatten size as written
        EXPECT_EQ(f.obj()->qwrGetFieldElementSizeByIdcode(309), 1);
        EXPECT_EQ(f.obj()->qwrGetFieldElementSizeByIdcode(312), 4);
        EXPECT_EQ(f.obj()->qwrGetFieldElementSizeByIdcode(70000), -1);  // SystemC kinds have no entry
        EXPECT_EQ(static_cast<int>(f.obj()->qwrGetEnumTypeByIdcode(301)), 5);
        EXPECT_EQ(static_cast<int>(f.obj()->GetFieldTypeByIdcode(300)), 8);
        EXPECT_EQ(static_cast<int>(f.obj()->GetFieldTypeByIdcode(305)), 62);
        EXPECT_EQ(static_cast<int>(f.obj()->GetFieldTypeByIdcode(306)), 63);
        char flag = 9;
        EXPECT_EQ(d.IsBasePackedArray(302, flag), 0);
        EXPECT_EQ(flag, 1);
        // Flatten counts: [3:0][7:0] of kind 11 is 32 leaves, of kind 15 over
        // a single-bit type 4 (the last dimension is each element's vector);
        // the struct sums its members; the tagged union adds its tag.
        EXPECT_EQ(d.GetFieldFlattenCountByIdcode(303), 32u);
        EXPECT_EQ(d.GetFieldFlattenCountByIdcode(304), 4u);
        EXPECT_EQ(d.GetFieldFlattenCountByIdcode(305), 1u + 32u + 1u);
        EXPECT_EQ(d.GetFieldFlattenCountByIdcode(306), 34u + 1u + 1u);
        EXPECT_EQ(d.GetFieldFlattenCountByIdcode(70000), 8u);
        EXPECT_EQ(d.GetFieldFlattenCountByIdcode(311), 3u);
        EXPECT_EQ(d.GetFieldFlattenCountByIdcode(313), 5u);
        EXPECT_EQ(d.GetFieldFlattenCountByIdcode(300), QWR_FT_FLATTEN_UNKNOWN);  // a field has no member data
        EXPECT_EQ(d.GetFieldFlattenCountByIdcode(72), 1u);
        const qwrFieldMemberData* arr = d.GetFieldMemberDataByIdcode(303);
        ASSERT_NE(arr, nullptr);
        const auto* a = static_cast<const qwrFieldUnpackedArrayMemberData*>(arr->data);
        EXPECT_EQ(a->strides[0], 32u);
        EXPECT_EQ(a->strides[1], 8u);

        // A second read reports every record again and changes no entry.
        const qwrFieldTypeMap* before = d.GetFieldTypeMapByIdcode(300);
        EXPECT_EQ(f.Read(), want);
        EXPECT_EQ(d.GetFieldTypeMapByIdcode(300), before);
        EXPECT_EQ(d.GetFieldFlattenCountByIdcode(305), 34u);
    }
}

TEST(FieldTypeStream, StridesOfAnArrayOverAUserElement) {
    FieldArea area;
    // A struct of flatten 5 as the element of [1:0][2:0].
    area.stream = Cat({qwaxgen::FtStruct(12, {400}, 0, {{1, "a"}, {1, "b"}, {1, "c"}, {1, "d"}, {1, "e"}}),
                       qwaxgen::FtUnpackedArray(11, {401}, 400, {{1, 0}, {2, 0}})});
    FtFile f(area);
    f.Read();
    const qwrFieldMemberData* m = f.disk().GetFieldMemberDataByIdcode(401);
    ASSERT_NE(m, nullptr);
    const auto* a = static_cast<const qwrFieldUnpackedArrayMemberData*>(m->data);
    EXPECT_EQ(a->strides[1], 15u);
    EXPECT_EQ(a->strides[0], 30u);
    EXPECT_EQ(f.disk().GetFieldFlattenCountByIdcode(401), 30u);
}

// End marks inside the stream and at block ends; the read goes on with the
// next block and stops at the last one.
TEST(FieldTypeStream, EndMarksAndBlockEnds) {
    FieldArea area;
    const Bytes a = qwaxgen::FtField({300}, 8, "a");
    const Bytes b = qwaxgen::FtVector({301}, 1, 3, 0);
    area.stream = Cat({a, Bytes{0x80}, b});
    area.cuts = {a.size() + 1};  // the end mark is the last byte of block 0
    FtFile f(area);
    unsigned idx = 0;
    std::vector<std::string> seen;
    ASSERT_EQ(f.obj()->qwrReadFieldTypeDef(Text, &seen, idx), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"130 300 base 8 a h0 r0", "144 301 base 1 [3:0]"}));
    EXPECT_EQ(idx, 2u);
    // Read from the total on: nothing more.
    seen.clear();
    ASSERT_EQ(f.obj()->qwrReadFieldTypeDef(Text, &seen, idx), 0);
    EXPECT_TRUE(seen.empty());
    // A record may run over a block end.
    FieldArea split;
    split.stream = Cat({a, b});
    split.cuts = {3};
    FtFile g(split);
    EXPECT_EQ(g.Read().size(), 2u);
}

TEST(FieldTypeStream, AnUnknownTagFailsAndLeavesTheIndex) {
    FieldArea area;
    const Bytes a = qwaxgen::FtField({300}, 8, "a");
    area.stream = Cat({a, Bytes{0x80}, Bytes{25, 0, 0}});
    area.cuts = {a.size() + 1};
    FtFile f(area);
    unsigned idx = 0;
    std::vector<std::string> seen;
    qwrtest::CaptureStd cap;
    EXPECT_EQ(f.obj()->qwrReadFieldTypeDef(Text, &seen, idx), -1);
    cap.Stop();
    EXPECT_NE(cap.err().find("Field type block type error in ReadFieldTypeDef()."), std::string::npos);
    EXPECT_EQ(idx, 0u);
    EXPECT_EQ(seen.size(), 1u);
}

TEST(FieldTypeStream, NoFieldTypeBlocks) {
    FieldArea area;
    FtFile f(area, qwaxgen::kHostOrder, 0u);
    EXPECT_TRUE(f.Read().empty());
    EXPECT_EQ(f.obj()->qwrHasFieldTypeDef(), 0);
}

// Damaged streams: each fails with -1 (or reads safely), no hang, nothing
// read past a buffer.
TEST(FieldTypeStream, DamagedRecordsFail) {
    struct Row {
        const char* what;
        Bytes stream;
        const char* message;
    };
    const Bytes hugeCount = {4, 0x20, 0x2C, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 0};  // struct of 2^31-1 members
    const Bytes hugeDims = {11, 0x28, 0x2C, 0x01, 3, 0xFF, 0xFF, 0xFF, 0x7F};   // array of 2^31-1 dimensions
    const Bytes hugeEnum = {1, 0x08, 0x2D, 0x01, 26, 0xFF, 0xFF, 0, 0};          // 65535 literals, none there
    const Bytes hugeUnits = {24, 0x10, 0x38, 0x01, 17, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
    const std::vector<Row> rows = {
        {"radix 7", {0, 0x07, 0x2C, 0x01, 8, 'a', 0}, "The radix of field is invalid."},
        {"base width 3", {0, 0x30, 0x2C, 0x01, 8, 'a', 0}, "The base type of field is invalid."},
        {"member count", hugeCount, nullptr},
        {"dimensions", hugeDims, nullptr},
        {"literals", hugeEnum, nullptr},
        {"units", hugeUnits, nullptr},
        {"unknown base", qwaxgen::FtField({300}, 999, "a"), "The size of field is invalid."},
        {"record cut short", {14, 0x08, 0x2C}, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        FieldArea area;
        area.stream = r.stream;
        area.end_mark = false;
        FtFile f(area);
        qwrtest::CaptureStd cap;
        std::vector<std::string> seen;
        EXPECT_EQ(f.obj()->qwrReadFieldTypeDef(Text, &seen), -1);
        cap.Stop();
        if (r.message) {
            EXPECT_NE(cap.err().find(r.message), std::string::npos) << cap.err();
        }
    }
}

// A name longer than any fixed buffer is read whole.
TEST(FieldTypeStream, LongNamesAreReadWhole) {
    const std::string name(20000, 'n');
    FieldArea area;
    area.stream = Cat({qwaxgen::FtField({300}, 8, name), qwaxgen::FtStruct(12, {301}, 0, {{300, name + "m"}})});
    area.cuts = {5000, 30000};
    FtFile f(area);
    const auto seen = f.Read();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0].find(name), std::string::npos);
    EXPECT_NE(seen[1].find(name + "m:300"), std::string::npos);
}

// Types whose base chain leads back to themselves, and sizes or counts that
// do not fit 32 bits: the queries answer "unknown", nothing hangs.
TEST(FieldTypeStream, CyclesAndOverflowsAreUnknown) {
    FieldArea area;
    area.stream = Cat({
        // A struct of five leaves whose written size is 0, as the element of
        // an array of 2^31 x 2 elements: its size is 0, its flatten count
        // does not fit 32 bits.
        qwaxgen::FtStruct(12, {500}, 0, {{1, "a"}, {1, "b"}, {1, "c"}, {1, "d"}, {1, "e"}}),
        qwaxgen::FtUnpackedArray(11, {501}, 500, {{0x7FFFFFFF, 0}, {1, 0}}),
        qwaxgen::FtStruct(12, {503}, 0, {{501, "x"}, {501, "y"}}),
        // A packed array whose size does not fit: its record fails.
        qwaxgen::FtPackedArray({502}, 16, {{0x7FFFFFFF, 0}, {3, 0}}),
    });
    FtFile f(area);
    qwrtest::CaptureStd cap;
    f.Read(-1);
    cap.Stop();
    EXPECT_NE(cap.err().find("The size of packed array is invalid."), std::string::npos);
    qwrDisk& d = f.disk();
    EXPECT_EQ(d.GetFieldFlattenCountByIdcode(501), QWR_FT_FLATTEN_UNKNOWN);
    EXPECT_EQ(d.GetFieldFlattenCountByIdcode(503), QWR_FT_FLATTEN_UNKNOWN);
    const qwrFieldMemberData* m = d.GetFieldMemberDataByIdcode(501);
    ASSERT_NE(m, nullptr);
    const auto* a = static_cast<const qwrFieldUnpackedArrayMemberData*>(m->data);
    EXPECT_EQ(a->strides[1], 10u);
    EXPECT_EQ(a->strides[0], QWR_FT_FLATTEN_UNKNOWN);
    EXPECT_EQ(d.GetFieldTypeMapByIdcode(502), nullptr);

    // Base chains that close on themselves (written into the map as a
    // damaged file could leave them): 600 -> 601 -> 602 -> 600.
    for (int id : {600, 601, 602}) {
        qwrFieldTypeMap* e = d.CreateFieldTypeMap(id);
        ASSERT_NE(e, nullptr);
        e->base = id == 602 ? 600 : id + 1;
    }
    EXPECT_EQ(d.GetFieldTypeByIdcode(600), -1);
    EXPECT_EQ(static_cast<int>(f.obj()->qwrGetEnumTypeByIdcode(601)), 19);
}

// Enum values in the file's order, by the predefined type their base rests
// on: type 26 values are 16-bit.
TEST(FieldTypeStream, EnumValuesAreSwappedByTheirBase) {
    for (uint32_t order : kOrders) {
        FieldArea area;
        area.stream = qwaxgen::FtEnum({301}, 26, std::nullopt, {"A", "B", "C"}, {U16(1), U16(0x1234), U16(0xFF00)},
                                      qwaxgen::Conv::Half, order);
        FtFile f(area, order);
        EXPECT_EQ(f.Read(), (std::vector<std::string>{"131 301 base 26 null A=1 B=4660 C=65280"})) << order;
    }
}

// Enum values of every width come out in host order: 8-byte values as one
// unit, 4- and 2-byte ones as words and halves, single bytes as stored; an
// enum over a user type converts like the predefined type its chain rests
// on. Literal counts above 255 take the two-byte count.
TEST(FieldTypeStream, EnumValuesOfEveryWidthAreMadeHostOrder) {
    struct Row {
        const char* what;
        int32_t base;
        qwaxgen::Conv conv;
        Bytes value;  // host image
        uint32_t literals;
    };
    const std::vector<Row> rows = {
        {"64-bit integer (23)", 23, qwaxgen::Conv::Unit, {1, 2, 3, 4, 5, 6, 7, 0x88}, 3},
        {"real (16)", 16, qwaxgen::Conv::Unit, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, 2},
        {"32-bit integer (25)", 25, qwaxgen::Conv::Word, {0x78, 0x56, 0x34, 0x12}, 2},
        {"16-bit integer (27) with many literals", 27, qwaxgen::Conv::Half, {0x34, 0x12}, 300},
        {"byte (28)", 28, qwaxgen::Conv::Raw, {0xA5}, 2},
        {"over a user field over 23", 300, qwaxgen::Conv::Unit, {9, 8, 7, 6, 5, 4, 3, 2}, 2},
    };
    struct Seen {
        size_t size = 0;  // of one value
        std::vector<std::string> literals;
        std::vector<Bytes> values;
    };
    auto record = [](qwaxTreeCBType type, void* client, void* rec) -> char {
        if (type != QWAX_TCB_FT_ENUM) return 1;
        auto& out = *static_cast<Seen*>(client);
        auto* r = static_cast<qwaxTreeCBDataFieldEnum*>(rec);
        for (uint32_t i = 0; i < r->literal_count; ++i) {
            out.literals.emplace_back(r->literals[i]);
            const auto* v = static_cast<const uint8_t*>(r->values[i]);
            out.values.emplace_back(v, v + out.size);
        }
        return 1;
    };
    for (const Row& row : rows) {
        for (uint32_t order : kOrders) {
            SCOPED_TRACE(testing::Message() << row.what << ", order 0x" << std::hex << order);
            std::vector<std::string> lits;
            for (uint32_t i = 0; i < row.literals; ++i) lits.push_back("L" + std::to_string(i));
            FieldArea area;
            area.stream = Cat({qwaxgen::FtField({300}, 23, "u64", 0, false, order),
                               qwaxgen::FtEnum({301}, row.base, std::nullopt, lits,
                                               std::vector<Bytes>(row.literals, row.value), row.conv, order),
                               Bytes{0x80}});
            FtFile f(area, order);
            Seen seen;
            seen.size = row.value.size();
            ASSERT_EQ(f.obj()->qwrReadFieldTypeDef(record, &seen), 0);
            ASSERT_EQ(seen.literals, lits);
            for (const Bytes& v : seen.values) ASSERT_EQ(v, row.value);
            EXPECT_EQ(f.disk().GetFieldElementSizeByIdcode(301), static_cast<int>(row.value.size()));
        }
    }
}

// A file still being written keeps its blocks in ".field"; a later read
// after the companion grew reads the new blocks only.
TEST(FieldTypeStream, CompanionOfAFileStillBeingWritten) {
    qwrtest::TempDir dir;
    qwaxgen::Header20 h(2, qwaxgen::kHostOrder);
    h.set_live(2, true);
    qwaxgen::File20 file(h);
    qwaxgen::TreeWriteOptions opt;
    opt.live = true;
    const qwaxgen::WrittenTrees w = qwaxgen::WriteTrees(file, {}, opt);
    FieldArea area;
    area.stream = Cat({qwaxgen::FtField({300}, 8, "a"), Bytes{0x80}, qwaxgen::FtVector({301}, 1, 3, 0)});
    area.cuts = {qwaxgen::FtField({300}, 8, "a").size() + 1};
    const Bytes field = qwaxgen::FieldCompanion(file.header(), area);
    const std::string path = dir.file("live.qwax");
    file.write(path);
    const qwaxgen::Header20& hh = file.header();
    for (const char* suffix : {".chain", ".slist"}) qwaxgen::WriteCompanion(path, suffix, hh, Bytes{});
    qwaxgen::WriteCompanion(path, ".field", hh, field);
    qwaxgen::WriteLiveTreeList(path, hh, w.tree_list);
    qwaxgen::WriteLockFile(path);
    FileReader r(path);
    ASSERT_EQ(r.openRC, 0);
    std::vector<std::string> seen;
    unsigned idx = 0;
    ASSERT_EQ(r.qwrReadFieldTypeDef(Text, &seen, idx), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"130 300 base 8 a h0 r0", "144 301 base 1 [3:0]"}));
    EXPECT_EQ(idx, 2u);
    EXPECT_EQ(r.qwrGetFieldElementSizeByIdcode(300), 32);
}

}  // namespace
