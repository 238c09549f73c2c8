// Field values of event records coded by the file's own field types: the
// field-type area (user types over predefined ones) is read on first need,
// and dense and sparse values of predefined and user types read back by id
// in both forms and two byte orders. A field type the file does not define
// refuses its record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "event_fixture.h"
#include "qwaxgen_fieldtype.h"

using namespace eventtest;

namespace {

// Event string values are indexes into this list, since base() adds the strings in order. Index 2
// reads back as "beta", and inserting or reordering entries changes the expected texts below.
const std::vector<std::string> kStrings = {"zero", "alpha", "beta", "gamma"};

// Predefined types: 24 (4 bytes), 16 (8 bytes), 19 (string), 34 (no value
// bytes), 26 (2 bytes). User types: 600 int over 24, 601 text over 19, 602
// packed [2:0] of 19 (three strings), 603 packed [1:0] of 26 (4 bytes).
FieldArea Types(uint32_t o) {
    // The four definitions are coded in the file's byte order and laid end to end in one stream.
    FieldArea a;
    for (const Bytes& b : {FtField({600}, 24, "int_t", 0, false, o), FtField({601}, 19, "str_t", 0, false, o),
                           FtPackedArray({602}, 19, {{2, 0}}, o), FtPackedArray({603}, 26, {{1, 0}}, o)})
        a.stream.insert(a.stream.end(), b.begin(), b.end());
    return a;
}

// Stream 1: nine dense fields (two presence bytes); stream 2: a field type
// the file does not have.
const std::vector<std::vector<uint32_t>> kStreams = {{24, 16, 19, 34, 600, 601, 602, 603, 26}, {700}};

// The bytes are stored as given, with no byte order applied, so the same literal serves as input
// and as expected value in both orders.
Bytes Raw(std::initializer_list<int> v) { return Le(v); }

// A packed string value is its string indexes coded back to back, each in the file's byte order.
Bytes Strs(std::initializer_list<uint32_t> idx, uint32_t order) {
    Bytes out;
    for (uint32_t i : idx) {
        const Bytes b = EventStringValue(i, order);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// Dense values match the fields of stream 1 by position, not by idcode. The empty Bytes in fourth
// place is a present value of a type without bytes, unlike std::nullopt, which marks an absent
// one.
EventRecord Full(uint32_t order) {
    EventRecord r;
    r.id = 0;
    r.begin = 10;
    r.owner = 1;
    r.label = 1;
    r.dense = {Raw({1, 2, 3, 4}),
               Raw({8, 7, 6, 5, 4, 3, 2, 1}),
               EventStringValue(2, order),
               Bytes{},
               Raw({9, 9, 9, 9}),
               EventStringValue(3, order),
               Strs({1, 2, 3}, order),
               Raw({0xA, 0xB, 0xC, 0xD}),
               Raw({0x55, 0x66})};
    // Sparse values carry their own field idcode, so they may use types that are also dense in the
    // stream.
    r.sparse = {{26, false, Raw({0x12, 0x34})}, {601, true, EventStringValue(1, order)}, {603, false, Raw({1, 2, 3, 4})}};
    return r;
}

// Only the ninth dense field is present, so its presence bit falls in the second presence byte
// while the first eight fields are all absent.
EventRecord Sparse(uint32_t order) {
    EventRecord r;
    r.id = 1;
    r.begin = 20;
    r.owner = 1;
    r.label = 2;
    r.dense = {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
               std::nullopt, std::nullopt, Raw({1, 0})};
    // Index 0 is an ordinary string here: {3, 0, 2} must read back as gamma, zero, beta.
    r.sparse = {{602, false, Strs({3, 0, 2}, order)}};
    return r;
}

// Stream 2 owns this record, and its single dense field has type 700, which Types() does not
// define.
EventRecord Unknown() {
    EventRecord r;
    r.id = 2;
    r.begin = 30;
    r.owner = 2;
    r.dense = {Raw({1, 2, 3, 4})};
    return r;
}

// Compares only as many bytes as b holds; the length of the stored value is not checked. A null
// value never matches.
bool Same(const unsigned char* p, const Bytes& b) { return p != nullptr && std::memcmp(p, b.data(), b.size()) == 0; }
std::string Text(const unsigned char* p) { return p ? reinterpret_cast<const char*>(p) : "<null>"; }
// A packed string value is read as an array of char pointers, one for each element, so p must not
// be null and i must stay below the element count.
std::string Packed(const unsigned char* p, size_t i) { return Str(reinterpret_cast<char* const*>(p)[i]); }

}  // namespace

TEST(EventFieldTypes, DenseAndSparseValuesOfPredefinedAndUserTypesReadBackById) {
    for (uint32_t order : {kHostOrder, kReversedOrder}) {
        for (EventForm form : {EventForm::Plain, EventForm::Block}) {
            SCOPED_TRACE(std::to_string(order) + (form == EventForm::Plain ? " plain" : " block"));
            EventFile f(order);
            f.base(kStreams, kStrings);
            AppendFieldArea(f.gen(), Types(order));
            const std::vector<EventRecord> recs = {Full(order), Sparse(order), Unknown()};
            if (form == EventForm::Plain) {
                // plain() appends the records first and returns their positions, which become the
                // offset entries.
                f.offsets(f.plain(recs));
            } else {
                // With blocks, an offset entry is the block number: events 0 and 1 lie in block 0,
                // event 2 in block 1.
                f.blocks({{recs[0], recs[1]}, {recs[2]}});
                f.offsets({0, 0, 1});
            }
            // open() installs the fixture's TestForm, which knows none of these idcodes, so the
            // form function must be replaced before the first record is fetched.
            ASSERT_EQ(f.open(), 0);
            // The file's own field types, not the fixture's stand-in.
            f.data().events->field_form = qwrEventFieldFormFromTypes;

            qwrEventDataElem* e = nullptr;
            ASSERT_EQ(f.disk().GetEventDataById(0, e), 0);
            ASSERT_NE(e, nullptr);
            ASSERT_NE(e->dense_values, nullptr);
            unsigned char** v = e->dense_values;
            EXPECT_TRUE(Same(v[0], Raw({1, 2, 3, 4})));
            EXPECT_TRUE(Same(v[1], Raw({8, 7, 6, 5, 4, 3, 2, 1})));
            EXPECT_EQ(Text(v[2]), "beta");
            EXPECT_EQ(v[3], nullptr) << "a type without value bytes";
            EXPECT_TRUE(Same(v[4], Raw({9, 9, 9, 9})));
            EXPECT_EQ(Text(v[5]), "gamma");
            ASSERT_NE(v[6], nullptr);
            EXPECT_EQ(Packed(v[6], 0) + Packed(v[6], 1) + Packed(v[6], 2), "alphabetagamma");
            EXPECT_TRUE(Same(v[7], Raw({0xA, 0xB, 0xC, 0xD})));
            EXPECT_TRUE(Same(v[8], Raw({0x55, 0x66})));
            // Sparse fields come back in the order they were recorded: 26, 601, 603.
            ASSERT_EQ(e->sparse_count, 3u);
            EXPECT_EQ(e->sparse_fields[0].field_idcode, 26);
            EXPECT_TRUE(Same(e->sparse_fields[0].value, Raw({0x12, 0x34})));
            EXPECT_EQ(e->sparse_fields[1].field_idcode, 601);
            EXPECT_EQ(Text(e->sparse_fields[1].value), "alpha");
            EXPECT_TRUE(Same(e->sparse_fields[2].value, Raw({1, 2, 3, 4})));

            ASSERT_EQ(f.disk().GetEventDataById(1, e), 0);
            ASSERT_NE(e, nullptr);
            // Absent dense fields keep their slots as null pointers, so the ninth value is still
            // found at index 8.
            for (int i = 0; i < 8; ++i) EXPECT_EQ(e->dense_values[i], nullptr) << i;
            EXPECT_TRUE(Same(e->dense_values[8], Raw({1, 0})));
            ASSERT_EQ(e->sparse_count, 1u);
            EXPECT_EQ(Packed(e->sparse_fields[0].value, 0) + Packed(e->sparse_fields[0].value, 1) +
                          Packed(e->sparse_fields[0].value, 2),
                      "gammazerobeta");

            // Field type 700 is not in the file: its record is not built.
            EXPECT_EQ(f.disk().GetEventDataById(2, e), -1);
        }
    }
}

TEST(EventFieldTypes, FormsFollowTheFieldTypeMap) {
    EventFile f;
    f.base(kStreams, kStrings);
    AppendFieldArea(f.gen(), Types(kHostOrder));
    // No events are needed, because the form function is called directly on the opened file.
    f.offsets({});
    ASSERT_EQ(f.open(), 0);
    struct Row {
        int idcode;
        qwaxRC rc;
        int size;
        char is_string, is_packed;
    };
    // A user type takes the form of its base, and a packed one multiplies the size by its range:
    // 602 has three 4-byte elements, giving 12, and 603 has two 2-byte elements, giving 4. Type 34
    // has a negative size.
    const Row rows[] = {
        {24, 0, 4, 0, 0},  {16, 0, 8, 0, 0},   {19, 0, 4, 1, 0},  {34, 0, -4, 0, 0}, {26, 0, 2, 0, 0},
        {8, 0, 32, 0, 0},  {600, 0, 4, 0, 0},  {601, 0, 4, 1, 0}, {602, 0, 12, 1, 1}, {603, 0, 4, 0, 1},
        {700, -1, 0, 0, 0}, {-5, -1, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.idcode);
        qwrEventFieldForm form;
        ASSERT_EQ(qwrEventFieldFormFromTypes(&f.disk(), r.idcode, &form), r.rc);
        // On a refused idcode the form is not looked at, so the zeros in those rows are only
        // fillers.
        if (r.rc != 0) continue;
        EXPECT_EQ(form.elem_size, r.size);
        EXPECT_EQ(form.is_string, r.is_string);
        EXPECT_EQ(form.is_packed, r.is_packed);
    }
}
