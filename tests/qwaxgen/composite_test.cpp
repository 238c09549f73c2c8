// Self-tests of the qwaxgen composite records: exact bytes worked out by
// hand from the record layouts over every width code of their masks, in a
// foreign byte order.
#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "qwaxgen_composite.h"

using namespace qwaxgen;

namespace {

// Compares the bytes that the qwaxgen encoders produce with byte lists written out by hand. Each
// test fills a vector of Rows, with the encoder's output as `got` and a list built by B as `want`,
// and hands it to Check at the end. The first test calls the Encode functions with a Reversed
// format; the second sends data types through Emitted, which takes the byte order directly. Record
// objects are reused from row to row, so a field that is not set again keeps its earlier value and
// the order of the statements matters.
Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
}

// Only the byte order differs from a default TreeFormat. In this order 0x01020304 is expected as
// 1, 2, 3, 4.
TreeFormat Reversed() {
    TreeFormat f;
    f.order = kReversedOrder;
    return f;
}

// The order takes effect through the ByteWriter; the TreeFormat handed to emit keeps its defaults.
Bytes Emitted(const DataType& d, uint32_t order) {
    ByteWriter w(order);
    d.emit(w, TreeFormat());
    return w.take();
}

// Width codes are given apart from the values, so the caller must choose ones that fit: 0 leaves
// the field out, and 1, 2 and 3 write one, two and four bytes.
CoreVarEntry Core(uint8_t type, int32_t l, int32_t r, uint32_t count, int lc, int rc, int cc,
                  std::optional<uint8_t> bpb = {}) {
    CoreVarEntry e;
    e.type = type;
    e.lbit = l;
    e.rbit = r;
    e.count = count;
    e.lbit_code = lc;
    e.rbit_code = rc;
    e.count_code = cc;
    e.bytes_per_bit = bpb;
    return e;
}

struct Row {
    const char* what;
    Bytes got, want;
};

// EXPECT_EQ carries on after a mismatch, so one run reports each wrong record under its own name.
void Check(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.got, r.want);
    }
}

TEST(QwaxgenComposite, VarStreamRecordsByteExact) {
    const TreeFormat f = Reversed();
    std::vector<Row> rows;
    rows.push_back({"array begin", EncodeArrayBegin(192, 0x01020304, "a", f), B({192, 1, 2, 3, 4, 'a', 0})});
    // -2 becomes four two's complement bytes, and the empty name still leaves its terminating 0.
    rows.push_back({"packed array begin", EncodeArrayBegin(214, -2, "", f), B({214, 0xFF, 0xFF, 0xFF, 0xFE, 0})});
    rows.push_back({"record begin", EncodeRecordBegin(202, 3, "r", f), B({202, 0, 0, 0, 3, 'r', 0})});
    rows.push_back({"struct begin", EncodeStructBegin(203, 17, 2, "s", f), B({203, 17, 0, 0, 0, 2, 's', 0})});
    rows.push_back({"bus element", EncodeNamed(197, "b.c"), B({197, 'b', '.', 'c', 0})});
    rows.push_back({"method end", EncodeTagOnly(204), B({204})});

    // Core lists: bit numbers by codes 0 (none), 1, 2, 3; repeat counts by
    // codes 0 (none, 1), 1, 2, 3; the bytes-per-bit byte.
    rows.push_back({"core list of one entry, no fields", EncodeCoreVarList({Core(4, 0, 0, 1, 0, 0, 0)}, f),
                    B({0x00, 4, 255})});
    // The lbit code sits in bits 0-1 of M, the rbit code in bits 2-3 and the count code in bits
    // 6-7, while 0x10 announces the bytes-per-bit byte, which precedes the count. The first entry
    // gives 1 + 8 + 16 + 64 = 0x59; the second, with codes 3, 0 and 3, gives 3 + 192 = 0xC3.
    rows.push_back({"core list over every code",
                    EncodeCoreVarList({Core(4, 7, 0x102, 3, 1, 2, 1, 2), Core(15, -1, 0, 0x10000, 3, 0, 3),
                                       Core(1, 0, 0, 0x203, 0, 0, 2)},
                                      f),
                    B({0x59, 4, 7, 0x01, 0x02, 2, 3,  // M = 1 | 2 << 2 | 0x10 | 1 << 6
                       0xC3, 15, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x00, 0x80, 1, 0x02, 0x03, 255})});
    rows.push_back({"empty core list", EncodeCoreVarList({}, f), B({255})});

    // SV vars: idcode codes 0, 1, 2 (M bits 6-7), member counts 0-3 (M bits 2-3).
    SVVar sv;
    sv.idcode = 5;
    sv.dtidcode = 0x0203;
    sv.name = "v";
    rows.push_back({"SV var, one-byte idcode, one member", EncodeSVVar(sv, f), B({25, 0x00, 5, 2, 3, 'v', 0, 255})});
    sv.tag = 26;
    sv.idcode = 0x0102;
    sv.member_count = 2;
    // M = 1 << 6 | 1 << 2 = 0x44. The same code means different widths in the two fields: idcode
    // code 1 is two bytes, but count code 1 is one byte, because count code 0 already stands for a
    // single member with no count written.
    rows.push_back(
        {"SV var, two-byte idcode, one-byte count", EncodeSVVar(sv, f), B({26, 0x44, 1, 2, 2, 3, 2, 'v', 0, 255})});
    sv.idcode = 0x01020304;
    sv.member_count = 0x0506;
    rows.push_back({"SV var, four-byte idcode, two-byte count", EncodeSVVar(sv, f),
                    B({26, 0x88, 1, 2, 3, 4, 2, 3, 5, 6, 'v', 0, 255})});
    sv.idcode = 1;
    sv.member_count = 0x01020304;
    rows.push_back({"SV var, four-byte count", EncodeSVVar(sv, f), B({26, 0x0C, 1, 2, 3, 1, 2, 3, 4, 'v', 0, 255})});

    // A method: every field of its two masks at a different code.
    MethodVar m;
    m.idcode = 0x0102;                // code 1
    m.var_idcode_count = 0x01020304;  // code 2
    m.qualifier = 0x21;
    m.method_type = 2;
    m.argument_count = 3;         // code 0
    m.local_count = 0x0405;       // code 1
    m.file_index = 0x01000000;    // code 2
    m.line = 7;                   // code 0
    m.dump_level = 0x0809;        // code 1
    // Adds no byte of its own: the bytes after the two masks are all taken up by the other fields.
    m.flag0 = true;
    m.name = "f";
    rows.push_back({"method var", EncodeMethodVar(m, f),
                    B({29, 0x19, 0x85, 1, 2, 1, 2, 3, 4, 0x21, 2, 3, 4, 5, 1, 0, 0, 0, 7, 8, 9, 'f', 0, 255})});

    // Method member vars: idcode code (M bits 0-1), number code (M bits
    // 2-3), the argument's direction (M bit 4).
    MethodMember mm;
    mm.tag = 205;
    mm.type = 4;
    mm.idcode = 0x01020304;
    mm.dtidcode = 0x0506;
    mm.name = "r";
    // Bits 2-3 are 0 here, where no number is written, and also in the local var below, where a
    // one-byte number is. The mask alone does not tell the two apart.
    rows.push_back({"return var", EncodeMethodMember(mm, f), B({205, 0x02, 4, 1, 2, 3, 4, 5, 6, 'r', 0, 255})});
    mm.tag = 206;
    mm.idcode = 9;
    mm.number = 0x0102;
    rows.push_back({"this var", EncodeMethodMember(mm, f), B({206, 0x04, 4, 9, 5, 6, 1, 2, 'r', 0, 255})});
    mm.tag = 207;
    mm.idcode = 0x0102;
    mm.number = 0x01020304;
    mm.direction = 3;
    rows.push_back(
        {"argument var", EncodeMethodMember(mm, f), B({207, 0x19, 4, 1, 2, 5, 6, 1, 2, 3, 4, 3, 'r', 0, 255})});
    mm.tag = 208;
    mm.number = 2;
    // Without the reset, the argument's direction would carry over into the local var's record.
    mm.direction.reset();
    rows.push_back({"local var", EncodeMethodMember(mm, f), B({208, 0x01, 4, 1, 2, 5, 6, 2, 'r', 0, 255})});

    // Objects: idcode and field-count codes; code 0 of the extended idcode
    // mask is an 8-byte idcode.
    ObjectBegin o;
    o.idcode = 0x0102;
    o.field_count = 0x01020304;
    o.name = "o";
    rows.push_back({"object begin", EncodeObjectBegin(o, f), B({209, 0x09, 1, 2, 1, 2, 3, 4, 'o', 0})});
    TreeFormat ext = f;
    ext.extend_idcode_mask = true;
    o.idcode = 0x0102030405ull;
    // Under the extended mask, code 0 means eight bytes, so the five-byte value is padded with
    // three leading zeros. In the other records code 0 is a one-byte idcode.
    o.idcode_code = 0;
    o.field_count = 1;
    rows.push_back({"object begin, 8-byte idcode", EncodeObjectBegin(o, ext),
                    B({209, 0x00, 0, 0, 0, 1, 2, 3, 4, 5, 1, 'o', 0})});
    Check(rows);
}

TEST(QwaxgenComposite, DataTypeRecordsByteExact) {
    const uint32_t R = kReversedOrder;
    std::vector<Row> rows;
    // The name comes before the id in this record. The final 0, 0, 0, 2 before the members is
    // their count in four bytes.
    rows.push_back({"class", Emitted(DtClass(0x0201, "c", 1, {0x0303, 0x0404}), R),
                    B({9, 'c', 0, 2, 1, 1, 0, 0, 0, 2, 3, 3, 4, 4})});

    // Five packed fields: width bytes before fields 0 and 4; offset codes
    // 0, 1, 2, 3 (no field) and 1 (bits 6-7 of the second byte).
    PackedStruct ps;
    ps.id = 0x0300;
    ps.total_size = 0x0102;
    ps.name = "p";
    auto field = [](uint16_t dt, uint32_t off, const char* n, int code) {
        PackedField x;
        x.dtidcode = dt;
        x.offset = off;
        x.name = n;
        x.offset_code = code;
        return x;
    };
    // Offset codes are packed from the top bits down, four to a byte: 0, 1, 2, 3 give 0x1B, and
    // the fifth field starts a new byte with 1 << 6 = 0x40. Its offset 6 takes two bytes because
    // the code asks for them. The names follow together after the last field.
    ps.fields = {field(1, 5, "a", 0), field(2, 0x0102, "b", 1), field(3, 0x01020304, "c", 2), field(4, 0, "d", 3),
                 field(5, 6, "e", 1)};
    rows.push_back({"packed struct", Emitted(DtPackedStruct(ps), R),
                    B({10, 0x01, 3, 0, 1, 2, 5, 'p', 0, 0x1B, 0, 1, 5, 0, 2, 1, 2, 0, 3, 1, 2, 3, 4, 0, 4, 0x40, 0, 5,
                       0, 6, 'a', 0, 'b', 0, 'c', 0, 'd', 0, 'e', 0})});
    ps.tag = 12;
    ps.fields = {};
    ps.total_size = 0x01020304;
    // Forces a two-byte count for a value of 0. M = 2 | 1 << 2 = 0x06, and with no fields there is
    // no offset-code byte.
    ps.count_code = 1;
    rows.push_back({"packed union, four-byte size, two-byte count", Emitted(DtPackedStruct(ps), R),
                    B({12, 0x06, 3, 0, 1, 2, 3, 4, 0, 0, 'p', 0})});

    PackedArray pa;
    pa.id = 0x0300;
    pa.total_size = 0x0102;
    pa.elem = 0x0405;
    auto dim = [](int32_t l, int32_t r, int lc, int rc) {
        PackedDim d;
        d.left = l;
        d.right = r;
        d.left_code = lc;
        d.right_code = rc;
        return d;
    };
    // Here codes 0, 1 and 2 mean one, two and four bytes and 3 means no value. The second
    // dimension gives 2 | 3 << 2 = 0x0E, followed by -1 alone.
    pa.dims = {dim(7, 0x0102, 0, 1), dim(-1, 0, 2, 3)};
    rows.push_back({"packed array", Emitted(DtPackedArray(pa), R),
                    B({11, 0x01, 3, 0, 1, 2, 4, 5, 2, 0x04, 7, 1, 2, 0x0E, 0xFF, 0xFF, 0xFF, 0xFF})});
    pa.dims = {};
    // Code 3 drops the dimension count altogether, and total_code 2 widens 0x0102 to four bytes,
    // so M = 3 << 2 | 2 = 0x0E.
    pa.count_code = 3;
    pa.total_code = 2;
    rows.push_back({"packed array without dimension count", Emitted(DtPackedArray(pa), R),
                    B({11, 0x0E, 3, 0, 0, 0, 1, 2, 4, 5})});

    rows.push_back({"struct", Emitted(DtStruct(0x0300, 10, "s", {{0x0102, "x"}}, 1), R),
                    B({13, 0x40, 3, 0, 10, 0, 1, 's', 0, 1, 2, 'x', 0})});
    auto range = [](int32_t l, int32_t r, int lc, int rc) {
        DtRange d;
        d.left = l;
        d.right = r;
        d.left_code = lc;
        d.right_code = rc;
        return d;
    };
    // Range codes differ from those of packed dimensions: 0 means no value, and the left code is
    // in bits 6-7 with the right one in bits 4-5. Codes 1 and 2 give 0x40 | 0x20 = 0x60.
    rows.push_back({"array over every range code",
                    Emitted(DtArray(0x0300, 0, 0x0102, {range(7, 0x0102, 1, 2), range(-2, 0, 3, 0)}, 2), R),
                    B({15, 0x80, 3, 0, 0, 1, 2, 0, 0, 0, 2, 0x60, 7, 1, 2, 0xC0, 0xFF, 0xFF, 0xFF, 0xFE})});

    Class2 c;
    c.id = 0x0300;
    c.super = 0x0301;
    c.file_index = 0x0102;  // code 1
    c.line = 0x01020304;    // code 2
    c.name = "k";
    c.path = "p::k";
    Class2Member mem;
    mem.dtidcode = 0x0405;
    mem.qualifier = 0x41;
    mem.name = "m";
    c.members = {mem};
    // The line's code 2 and the file index's code 1 << 2 make up the 0x06 in the mask; the
    // one-byte member count follows the line.
    rows.push_back({"class, second form", Emitted(DtClass2(c), R),
                    B({16, 0x86, 3, 0, 3, 1, 1, 2, 1, 2, 3, 4, 1, 'k', 0, 'p', ':', ':', 'k', 0, 4, 5, 0x41, 'm', 0})});
    c.tag = 18;
    // With no super class its two id bytes disappear, so the file index comes straight after the
    // id.
    c.super.reset();
    c.file_index = 0;
    c.line = 0;
    c.members = {};
    rows.push_back({"complete class without super class", Emitted(DtClass2(c), R),
                    B({18, 0x00, 3, 0, 0, 0, 0, 'k', 0, 'p', ':', ':', 'k', 0})});
    rows.push_back({"partial class", Emitted(DtPartialClass2(0x0300), R), B({17, 3, 0})});
    rows.push_back({"queue", Emitted(DtQueue(0x0300, 0x0102), R), B({19, 3, 0, 1, 2})});
    rows.push_back({"associative array", Emitted(DtAssocArray(0x0300, 1, 2), R), B({20, 3, 0, 0, 1, 0, 2})});
    // The one row in another byte order: both values are 16 bits wide and still come out high byte
    // first.
    rows.push_back({"dynamic array", Emitted(DtDynamicArray(0x0300, 7), kHalfSwapOrder), B({21, 3, 0, 0, 7})});
    Check(rows);
}

}  // namespace
