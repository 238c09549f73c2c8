// Self-tests of the qwaxgen tree writer: exact bytes of small records worked
// out by hand from the record layouts, in each byte order; a whole file whose
// tree list, blocks and var positions are read back by hand.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "qwaxgen.h"
#include "qwaxgen_tree.h"
#include "support/test_support.h"

using namespace qwaxgen;

namespace {

// Taking int lets character literals and values above 0x7F, such as 'c' and 0xFF, share one braced
// list without narrowing errors; the cast keeps the low eight bits.
Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Returns a copy, so a caller may convert it without touching the source. Nothing checks the
// range: off + n must not pass the end of b, which is why the tests assert counts before slicing
// by recorded offsets.
Bytes Slice(const Bytes& b, uint64_t off, uint64_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(off), b.begin() + static_cast<std::ptrdiff_t>(off + n));
}

// Both non-host orders get endian_type 2. A test that needs another pairing sets the field
// afterwards, as ScopeStreamAndVarListsInEachOrder does.
TreeFormat Fmt(uint32_t order) {
    TreeFormat f;
    f.order = order;
    f.endian_type = order == kHostOrder ? 1 : 2;
    return f;
}

// The word 0x12345678 is stored as 78 56 34 12 in the host order, 56 78 12 34 with swapped halves
// and 12 34 56 78 reversed. Two-byte and eight-byte values come out alike in the last two orders,
// so many tables below use one expectation for both.
const uint32_t kOrders[] = {kHostOrder, kHalfSwapOrder, kReversedOrder};

// Reads a value of the file back to host form (the conversions are involutions).
uint64_t Get(const Bytes& b, size_t off, size_t width, Conv conv, uint32_t order) {
    // The conversion works in place, so it gets a copy and the file bytes stay as they are for
    // later reads. The width must match the conversion: 4 with Conv::Word, 8 with Conv::Unit.
    Bytes v = Slice(b, off, width);
    ConvertInPlace(v.data(), conv, order);
    return GetLE(v.data(), width);
}

}  // namespace

TEST(QwaxgenTree, VarRecordsInEachOrder) {
    struct Row {
        const char* what;
        Var var;
        bool extended = false;
        uint8_t file_type = 0;
        // Give both half_swapped and reversed or neither: the loop below tests just half_swapped
        // for emptiness, so a row with reversed alone would be compared with host in every order.
        Bytes host, half_swapped, reversed;  // empty: as host
    };
    auto V = [](const char* name, uint8_t type, uint64_t idcode) {
        Var v;
        v.name = name;
        v.type = type;
        v.idcode = idcode;
        return v;
    };
    std::vector<Row> rows;
    rows.push_back({"scalar wire idcode 1", V("clk", kVarWire, 1), false, 0, B({0x0F, 'c', 'l', 'k', 0, 0x00, 0x01}), {}, {}});
    {
        // Mask 0x41 is a left bit number of one byte (low bits 1) plus 0x40 for the direction
        // byte. The right bit number is 0 and takes no bytes. The direction byte comes after the
        // idcode 0x02 and holds the direction in its high half, so direction 2 gives 0x20.
        Var v = V("d", kVarReg, 2);
        v.lbit = 7;
        v.direction = 2;
        rows.push_back({"reg [7:0] output", v, false, 0, B({0x04, 'd', 0, 0x41, 0x07, 0x02, 0x20}), {}, {}});
    }
    {
        // Mask 0xD5 splits into 1 for a one-byte left number, 0x04 for a one-byte right number,
        // 0x10 for a two-byte idcode, 0x40 for the direction byte and 0x80 for the data type. The
        // byte 0x12 is direction 1 above bytes_per_bit 2. Just the idcode and the data type change
        // with the byte order.
        Var v = V("b", kVarReg, 0x1234);
        v.lbit = 31;
        v.rbit = 16;
        v.bytes_per_bit = 2;
        v.direction = 1;
        v.dtidcode = 0x0203;
        const Bytes host = B({0x04, 'b', 0, 0xD5, 0x1F, 0x10, 0x34, 0x12, 0x12, 0x03, 0x02});
        const Bytes other = B({0x04, 'b', 0, 0xD5, 0x1F, 0x10, 0x12, 0x34, 0x12, 0x02, 0x03});
        rows.push_back({"two-byte idcode, direction byte, data type", v, false, 0, host, other, other});
    }
    {
        // The widths are picked from the values: -1 needs the signed four-byte form (code 3), 300
        // = 0x012C fits two bytes (code 2, at bit 2), and the idcode needs four (code 2, at bit
        // 4), which gives 3 + 8 + 0x20 = 0x2B. The bytes of -1 are all 0xFF, so they look the same
        // in every order.
        Var v = V("w", kVarWire, 0x12345678);
        v.lbit = -1;
        v.rbit = 300;
        rows.push_back({"int32 and u16 bit numbers, four-byte idcode", v, false, 0,
                        B({0x0F, 'w', 0, 0x2B, 0xFF, 0xFF, 0xFF, 0xFF, 0x2C, 0x01, 0x78, 0x56, 0x34, 0x12}),
                        B({0x0F, 'w', 0, 0x2B, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x2C, 0x56, 0x78, 0x12, 0x34}),
                        B({0x0F, 'w', 0, 0x2B, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x2C, 0x12, 0x34, 0x56, 0x78})});
    }
    {
        // Idcode code 3 (0x30) in the first mask means that a second mask follows. The descriptor
        // is written as a two-byte length and its bytes, ahead of the idcode, and only the length
        // is swapped.
        Var v = V("m", kVarWire, 5);
        v.dummy = v.hidden = v.mask2_flag = true;
        v.descriptor = B({0xAA, 0xBB});
        const Bytes other = B({0x0F, 'm', 0, 0x30, 0x87, 0x00, 0x02, 0xAA, 0xBB, 0x05});
        rows.push_back({"mask 2: dummy, hidden, flag, descriptor", v, false, 0,
                        B({0x0F, 'm', 0, 0x30, 0x87, 0x02, 0x00, 0xAA, 0xBB, 0x05}), other, other});
    }
    {
        // With idcode 0 this record carries no idcode bytes and ends with the eifn value 0x1234.
        // The first two masks are both 0x30, each passing on to the next.
        Var v = V("e", kVarWire, 0);
        v.eifn.push_back({1, 0x1234, std::nullopt});
        const Bytes other = B({0x0F, 'e', 0, 0x30, 0x30, 0x80, 0x4C, 0x01, 0x12, 0x34});
        rows.push_back({"mask 3 with one eifn record, no idcode", v, false, 0,
                        B({0x0F, 'e', 0, 0x30, 0x30, 0x80, 0x4C, 0x01, 0x34, 0x12}), other, other});
    }
    {
        Var v = V("t", kVarWire, 7);
        v.masks = 3;
        rows.push_back({"three masks forced, idcode in mask 3", v, false, 0, B({0x0F, 't', 0, 0x30, 0x30, 0x40, 0x07}), {}, {}});
    }
    {
        // Under the extended mask code 0 stands for eight bytes instead of one. No one-byte form
        // is left, so the small idcode 3 in the next block takes code 1 and two bytes.
        Var v = V("x", kVarWire, 0x0102030405060708ull);
        const Bytes other = B({0x0F, 'x', 0, 0x00, 1, 2, 3, 4, 5, 6, 7, 8});
        rows.push_back({"extended mask: code 0x00 is eight bytes", v, true, 0,
                        B({0x0F, 'x', 0, 0x00, 8, 7, 6, 5, 4, 3, 2, 1}), other, other});
    }
    {
        Var v = V("y", kVarWire, 3);
        rows.push_back({"extended mask: small idcode takes two bytes", v, true, 0, B({0x0F, 'y', 0, 0x10, 0x03, 0x00}),
                        B({0x0F, 'y', 0, 0x10, 0x00, 0x03}), B({0x0F, 'y', 0, 0x10, 0x00, 0x03})});
    }
    {
        // The wrap tag goes in front of the type byte, so the record starts 0xD3, 0x3F and then
        // continues like a plain one.
        Var v = V("s", 63, 9);
        v.wrap = kTagClassVar;
        rows.push_back({"class var", v, false, 0, B({0xD3, 0x3F, 's', 0, 0x00, 0x09}), {}, {}});
    }
    {
        // The same var is encoded for two file types. With file type 8 a four-byte length and the
        // descriptor stand between the type byte and the name; with file type 0 the descriptor is
        // dropped without an error.
        Var v = V("c", kVarComputed | kVarWire, 1);
        v.computed_descriptor = B({0xCC});
        rows.push_back({"computed var in a computed file", v, false, 8, B({0x8F, 1, 0, 0, 0, 0xCC, 'c', 0, 0x00, 0x01}),
                        B({0x8F, 0, 1, 0, 0, 0xCC, 'c', 0, 0x00, 0x01}), B({0x8F, 0, 0, 0, 1, 0xCC, 'c', 0, 0x00, 0x01})});
        rows.push_back({"computed var in a plain file: no descriptor", v, false, 0, B({0x8F, 'c', 0, 0x00, 0x01}), {}, {}});
    }
    {
        // No direction is set, yet force_dir_byte writes a zero direction byte and mask bit 0x40;
        // the scalar row at the top shows the record without them.
        Var v = V("f", kVarWire, 1);
        v.lbit = 0xFFFF;
        v.lbit_code = 2;
        v.force_dir_byte = true;
        rows.push_back({"forced widths", v, false, 0, B({0x0F, 'f', 0, 0x42, 0xFF, 0xFF, 0x01, 0x00}), {}, {}});
    }
    {
        // The fields follow in the order idcode, data type, event id, and each is swapped by its
        // own width. In the second mask 0x08 announces the event id and the top two bits give its
        // width: 0x08, 0x48, 0x88 and 0xC8 are one, two, four and eight bytes in this and the
        // following rows.
        Var v = V("q", kVarWire, 5);
        v.dtidcode = 0x0203;
        v.event_id = 0x11223344;
        rows.push_back({"event id of four bytes after the data type", v, false, 0,
                        B({0x0F, 'q', 0, 0xB0, 0x88, 0x05, 0x03, 0x02, 0x44, 0x33, 0x22, 0x11}),
                        B({0x0F, 'q', 0, 0xB0, 0x88, 0x05, 0x02, 0x03, 0x33, 0x44, 0x11, 0x22}),
                        B({0x0F, 'q', 0, 0xB0, 0x88, 0x05, 0x02, 0x03, 0x11, 0x22, 0x33, 0x44})});
    }
    {
        Var v = V("r", kVarWire, 6);
        v.event_id = 0x0102030405060708ull;
        const Bytes other = B({0x0F, 'r', 0, 0x30, 0xC8, 0x06, 1, 2, 3, 4, 5, 6, 7, 8});
        rows.push_back({"event id of eight bytes, one integer", v, false, 0,
                        B({0x0F, 'r', 0, 0x30, 0xC8, 0x06, 8, 7, 6, 5, 4, 3, 2, 1}), other, other});
    }
    {
        Var v = V("p", kVarWire, 7);
        v.event_id = 0x9A;
        rows.push_back({"event id of one byte", v, false, 0, B({0x0F, 'p', 0, 0x30, 0x08, 0x07, 0x9A}), {}, {}});
        // The row above already holds its own copy of v, so this change affects the next row
        // alone. The code widens 0x9A to two bytes, which makes the value depend on the byte
        // order.
        v.event_id_code = 1;
        rows.push_back({"event id written two bytes wide", v, false, 0, B({0x0F, 'p', 0, 0x30, 0x48, 0x07, 0x9A, 0x00}),
                        B({0x0F, 'p', 0, 0x30, 0x48, 0x07, 0x00, 0x9A}), B({0x0F, 'p', 0, 0x30, 0x48, 0x07, 0x00, 0x9A})});
    }
    for (const Row& r : rows) {
        for (uint32_t order : kOrders) {
            TreeFormat f = Fmt(order);
            f.extend_idcode_mask = r.extended;
            f.file_type = r.file_type;
            // All three arms are lvalues of the same const type, so want refers to the row's own
            // bytes and nothing is copied.
            const Bytes& want = order == kHostOrder || r.half_swapped.empty() ? r.host
                                : order == kHalfSwapOrder                   ? r.half_swapped
                                                                            : r.reversed;
            EXPECT_EQ(EncodeVar(r.var, f), want) << r.what << " order " << std::hex << order;
        }
    }
    Var too_many = V("z", kVarWire, 1);
    too_many.eifn.resize(1);
    EXPECT_THROW(EncodeVar(too_many, Fmt(kHostOrder)), std::invalid_argument);
    // The idcode needs 33 bits, while the plain mask offers one, two or four bytes. It has to be
    // refused, not cut to its low 32 bits, which would be 0.
    EXPECT_THROW(EncodeVar(V("z", kVarWire, 0x100000000ull), Fmt(kHostOrder)), std::invalid_argument);
    // An event id and mask2_flag are each accepted in rows above, but not together in one var.
    Var flagged = V("z", kVarWire, 1);
    flagged.event_id = 1;
    flagged.mask2_flag = true;
    EXPECT_THROW(EncodeVar(flagged, Fmt(kHostOrder)), std::invalid_argument);
}

// top-level var g, then top { clk; sub {}; d }: the var list of d hangs on
// the upscope of sub, g's on the begin tree.
TEST(QwaxgenTree, ScopeStreamAndVarListsInEachOrder) {
    TreeBuilder t;
    // The chain is order-dependent: g is added before any scope and so belongs to the begin tree,
    // and d is added after sub has closed, though still inside top.
    t.var("g", kVarWire, 9).scope("top").var("clk", kVarWire, 1).scope("sub").up().var("d", kVarReg, 2, 7, 0).up();
    for (uint32_t order : kOrders) {
        // The expected bytes do not mention endian, so this also pins that endian_type leaves both
        // streams of this tree unchanged; the byte order comes from order alone.
        for (uint8_t endian : {1, 2}) {
            TreeFormat f = Fmt(order);
            f.endian_type = endian;
            const EncodedTrees e = EncodeTrees({t.build()}, f);
            ASSERT_EQ(e.trees.size(), 1u);
            const EncodedTree& tr = e.trees[0];
            // A lone end byte keeps the first list off position 0.
            EXPECT_EQ(tr.var.raw, Cat({B({0xFF}), B({0x0F, 'g', 0, 0x00, 0x09, 0xFF}),
                                       B({0x0F, 'c', 'l', 'k', 0, 0x00, 0x01, 0xFF}), B({0x04, 'd', 0, 0x01, 0x07, 0x02, 0xFF})}));
            // The words are positions in the var stream. After the lone end byte, g's list starts
            // at 1 and takes 5 + 1 bytes, clk's starts at 7 and takes 7 + 1, and d's starts at 15.
            // Flag value 0x01 says that a four-byte position follows; 0x00 says there is none.
            const Bytes scope = Cat({B({0xFE, 0x01}), EncodeWord(1, order),                              // begin tree
                                     B({0x00, 't', 'o', 'p', 0, 0, 0, 0x01}), EncodeWord(7, order),      // top
                                     B({0x00, 's', 'u', 'b', 0, 0, 0, 0x00}),                            // sub, no vars
                                     B({0xFC, 0x01}), EncodeWord(15, order),                             // up sub: d
                                     B({0xFC, 0x00}), B({0xFF})});                                       // up top, end
            EXPECT_EQ(tr.scope.raw, scope) << std::hex << order;
            EXPECT_EQ(tr.var_records, 3u);
            EXPECT_EQ(tr.scope_records, 2u);
            EXPECT_EQ(e.max_var_idcode, 9u);
            // One entry for each record in the scope stream, in order: begin tree, top, sub, up
            // from sub, up from top, end tree. scope_records counts just the two real scopes.
            ASSERT_EQ(tr.scope_at.size(), 6u);
            EXPECT_EQ(tr.scope_at[2].tag, 0x00);
            EXPECT_EQ(tr.scope_at[2].offset, 18u);  // sub: after 6 + 12 bytes
            ASSERT_EQ(tr.var_at.size(), 3u);
            EXPECT_EQ(tr.var_at[2].pos, 15u);
        }
    }
}

TEST(QwaxgenTree, ScopeRecordVariants) {
    struct Row {
        const char* what;
        Scope s;
        unsigned version;
        Bytes want;  // the scope record, host order
    };
    auto S = [](uint8_t tag, const char* name) {
        Scope s;
        s.tag = tag;
        s.name = name;
        return s;
    };
    std::vector<Row> rows;
    {
        // Both rows share one scope. The older version writes two names, so "c" is left out
        // silently and the flag byte follows "b" directly.
        Scope s = S(0, "a");
        s.second = "b";
        s.third = "c";
        s.flags = kScopeMemoryVars | kScopePropertyVars;
        rows.push_back({"three names and flag bits", s, 57, B({0x00, 'a', 0, 'b', 0, 'c', 0, 0x90})});
        rows.push_back({"version 2.0 has no third name", s, 20, B({0x00, 'a', 0, 'b', 0, 0x90})});
    }
    {
        Scope s = S(5, "a");
        s.fourth = "q";
        rows.push_back({"fourth name behind the escape", s, 57, B({0x05, 'a', 0, 0, 0, 0x0F, 'q', 0, 0x00})});
    }
    {
        // Tag 68 writes a name and a second name, without the empty third string of a plain scope.
        // The next row keeps second set to "m", yet tag 63 writes the name alone.
        Scope s = S(68, "i");
        s.second = "m";
        rows.push_back({"SV scope 68 with a second name", s, 57, B({0x44, 'i', 0, 'm', 0, 0x00})});
        s.tag = 63;
        rows.push_back({"SV scope 63", s, 57, B({0x3F, 'i', 0, 0x00})});
    }
    {
        // The definition 0x10203 takes four bytes, announced by 0x40. The second form writes no
        // name at all, not even a terminator, and then puts 7 and the index 0x102 in two bytes
        // each behind 0x10.
        Scope s = S(kTagMdfScope, "u");
        s.mdf_defn = 0x10203;
        rows.push_back({"module-base scope, four-byte definition", s, 57, B({0xFA, 'u', 0, 0x40, 0x03, 0x02, 0x01, 0x00, 0x00})});
        s = S(kTagMdfScope2, "");
        s.mdf_defn = 7;
        s.mdf_index = 0x102;
        rows.push_back({"module-base scope by parent index", s, 57, B({0xFB, 0x10, 0x07, 0x00, 0x02, 0x01, 0x00})});
    }
    {
        // The flag byte 0x05 is 0x01 for a four-byte position plus 0x04 for a link, and the link
        // comes after the position as 0x40 | 0x21 = 0x61. In the second row FlagZero sets 0x04 and
        // 0x08 and writes no link bytes, and PosForm::None suppresses the position although
        // pos_value is still 0x10.
        Scope s = S(0, "p");
        s.pos = PosForm::Four;
        s.pos_value = 0x10;
        s.link = Link{0x21, LinkForm::Auto};
        rows.push_back({"forced position and an inline link", s, 57, B({0x00, 'p', 0, 0, 0, 0x05, 0x10, 0, 0, 0, 0x61})});
        s.link = Link{0, LinkForm::FlagZero};
        s.pos = PosForm::None;
        rows.push_back({"zero link by flag bits", s, 57, B({0x00, 'p', 0, 0, 0, 0x0C})});
    }
    for (const Row& r : rows) {
        TreeFormat f = Fmt(kHostOrder);
        f.version = r.version;
        TreeBuilder t;
        t.scope(r.s).up();
        const EncodedTree tr = EncodeTrees({t.build()}, f).trees[0];
        // Begin tree, scope, upscope, end tree. The record under test is entry 1, and its length
        // is taken from where entry 2 starts, so a wrong count must stop the test before the
        // indexing.
        ASSERT_EQ(tr.scope_at.size(), 4u) << r.what;
        EXPECT_EQ(Slice(tr.scope.raw, tr.scope_at[1].offset, tr.scope_at[2].offset - tr.scope_at[1].offset), r.want) << r.what;
    }
}

TEST(QwaxgenTree, PositionsLinksAndEndTree) {
    // An 8-byte position is one unit; with swapped halves the words change places.
    TreeBuilder t;
    t.scope("top").var("clk", kVarWire, 1).up();
    Tree tree = t.build();
    tree.scopes[0].pos = PosForm::Eight;
    for (uint32_t order : kOrders) {
        TreeFormat f = Fmt(order);
        Bytes rec = EncodeTrees({tree}, f).trees[0].scope.raw;
        // The begin tree has no vars here and takes two bytes, so top starts at 2. Its eight bytes
        // of tag, names and flags end at 10, where the position starts. Flag value 0x02 marks the
        // eight-byte form.
        EXPECT_EQ(Slice(rec, 2, 16), Cat({B({0x00, 't', 'o', 'p', 0, 0, 0, 0x02}), EncodeUnit(1, order)}));
        f.swap_off_halves = true;
        rec = EncodeTrees({tree}, f).trees[0].scope.raw;
        EXPECT_EQ(Slice(rec, 10, 8), EncodeUnit(1ull << 32, order));
    }

    struct LinkRow {
        Link l;
        Bytes host, reversed;
    };
    // Zero is the single byte 0x80, and 1 to 63 fit into 0x40 | value, so 63 gives 0x7F. From 64
    // on a lead byte names the width: 0x00 for one byte, 0x01 for two, 0x03 for eight. A forced
    // form keeps its width even for a small value such as 5.
    const std::vector<LinkRow> links = {
        {{0, LinkForm::Auto}, B({0x80}), B({0x80})},
        {{63, LinkForm::Auto}, B({0x7F}), B({0x7F})},
        {{64, LinkForm::Auto}, B({0x00, 0x40}), B({0x00, 0x40})},
        {{0x1234, LinkForm::Auto}, B({0x01, 0x34, 0x12}), B({0x01, 0x12, 0x34})},
        {{5, LinkForm::Byte8}, B({0x03, 5, 0, 0, 0, 0, 0, 0, 0}), B({0x03, 0, 0, 0, 0, 0, 0, 0, 5})},
    };
    for (const LinkRow& r : links) {
        EXPECT_EQ(EncodeScopeLink(r.l, Fmt(kHostOrder)), r.host);
        EXPECT_EQ(EncodeScopeLink(r.l, Fmt(kReversedOrder)), r.reversed);
    }
    struct TwoRow {
        TwoLinks l;
        Bytes host, reversed;
    };
    // The second link can sit in the lead byte: 0x40 marks it and bits 2 to 5 hold it, so 4 gives
    // 0x50, with the first link 9 in the next byte. Bit 0x80 stands for a zero first link, hence
    // 0xC0 for two zeros and 0x80 | 0x40 | 15 << 2 = 0xFC. Otherwise bits 0-1 and 2-3 are width
    // codes: 0x09 means two bytes for the first link and four for the second. True in front gives
    // 0xFF whatever the links are.
    const std::vector<TwoRow> twos = {
        {{false, {9, LinkForm::Auto}, {4, LinkForm::Auto}}, B({0x50, 0x09}), B({0x50, 0x09})},
        {{false, {0, LinkForm::Auto}, {0, LinkForm::Auto}}, B({0xC0}), B({0xC0})},
        {{true, {}, {}}, B({0xFF}), B({0xFF})},
        {{false, {0x300, LinkForm::Auto}, {0x10000, LinkForm::Auto}}, B({0x09, 0x00, 0x03, 0x00, 0x00, 0x01, 0x00}),
         B({0x09, 0x03, 0x00, 0x00, 0x01, 0x00, 0x00})},
        {{false, {0, LinkForm::LeadZero}, {15, LinkForm::Inline}}, B({0xFC}), B({0xFC})},
    };
    for (const TwoRow& r : twos) {
        EXPECT_EQ(EncodeTwoLinks(r.l, Fmt(kHostOrder)), r.host);
        EXPECT_EQ(EncodeTwoLinks(r.l, Fmt(kReversedOrder)), r.reversed);
    }
    // The lead byte has inline room for the second link only, so asking for it on the first must
    // fail.
    EXPECT_THROW(EncodeTwoLinks({false, {1, LinkForm::Inline}, {}}, Fmt(kHostOrder)), std::invalid_argument);

    // Files with end-tree links get both links 0 unless told otherwise; an
    // upscope with links sets flag bit 2.
    TreeBuilder u;
    u.scope("a").up();
    Tree ut = u.build();
    ut.scopes[0].up_links = TwoLinks{false, {3, LinkForm::Auto}, {2, LinkForm::Auto}};
    TreeFormat f = Fmt(kHostOrder);
    f.end_tree_links = true;
    // The upscope's links 3 and 2 become 0x48, 0x03 (second link inline, first in a byte) after
    // the flag byte 0x04. The end tree's two zero links are the final 0xC0.
    EXPECT_EQ(EncodeTrees({ut}, f).trees[0].scope.raw,
              B({0xFE, 0x00, 0x00, 'a', 0, 0, 0, 0x00, 0xFC, 0x04, 0x48, 0x03, 0xFF, 0xC0}));
}

TEST(QwaxgenTree, TreeListInEachOrder) {
    TreeListEntry e;
    e.var_count = 3;
    e.scope.push_back({0x1000, 0x20, 0});
    struct Row {
        uint32_t order;
        bool eight;
        Bytes want;
    };
    const Bytes zero4 = B({0, 0, 0, 0});
    // The layout is a check byte, the var count, then for scope, var and data type blocks a
    // four-byte count and that many twelve-byte entries of offset and length. Here just the scope
    // part has an entry; the two zero words are the other counts. tlist_value_is_8b widens the var
    // count and nothing else.
    const std::vector<Row> rows = {
        {kHostOrder, false, Cat({B({0xF0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0}), zero4, zero4})},
        {kHalfSwapOrder, false, Cat({B({0xF0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0x20, 0, 0}), zero4, zero4})},
        {kReversedOrder, true,
         Cat({B({0xF0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0x20}), zero4, zero4})},
        {kHostOrder, true, Cat({B({0xF0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0}), zero4, zero4})},
    };
    for (const Row& r : rows) {
        TreeFormat f = Fmt(r.order);
        f.tlist_value_is_8b = r.eight;
        EXPECT_EQ(EncodeTreeList({e}, f), r.want) << std::hex << r.order << " " << r.eight;
    }
    // Damage: a bad check byte and a block count past the entries written.
    TreeListEntry bad = e;
    // An override changes the bytes written and not the layout: the list claims five scope blocks,
    // but one entry follows, so whoever trusts the count runs into the zero counts behind it.
    bad.over.check = 0xAB;
    bad.over.scope_blocks = 5;
    EXPECT_EQ(EncodeTreeList({bad}, Fmt(kHostOrder)),
              Cat({B({0xAB, 3, 0, 0, 0, 5, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0}), zero4, zero4}));
    EXPECT_EQ(EncodeEventTreeListPart(0), B({0x00}));
}

namespace {

Bytes Unstore(const BlockSpec& row, Bytes stored) {
    // The storing steps are undone from the outside in. The checksum byte makes the XOR of the
    // whole block 0 and has to go before decompression. In a two-stage row first_method is the
    // first to be undone, and method yields the raw bytes. With a checksum, stored must not be
    // empty.
    if (row.checksum) {
        EXPECT_EQ(XorChecksum(stored), 0);
        stored.pop_back();
    }
    if (row.two_stage) stored = Decompress(row.first_method, stored);
    return Decompress(row.method, stored);
}

// Two trees: the first with many vars, cut into small blocks, one var record
// split by a block end; the second small, with a data type.
std::vector<Tree> TwoTrees() {
    TreeBuilder a;
    a.var("top_level", kVarWire, 1);
    uint64_t id = 2;
    for (int s = 0; s < 3; ++s) {
        a.scope("s" + std::to_string(s));
        // The idcode counter runs on through all scopes, 26 values for each pass. The var x in
        // inner adds 0x10000 to it, so idcodes of several widths end up in one stream.
        for (int v = 0; v < 20; ++v) a.var("v" + std::to_string(v), kVarReg, id++, v, 0);
        a.scope("inner").var("x", kVarWire, 0x10000 + id++).up();
        for (int v = 0; v < 5; ++v) a.var("after" + std::to_string(v), kVarWire, id++);
        a.up();
    }
    // Var 0 is top_level and the first pass adds vars 1 to 26, so var 30 is v3 of s1. The cut
    // after two bytes falls between the 'v' and the '3' of its name. FileWithTwoTreesInSmallBlocks
    // looks the record up by the same index.
    a.tree().vars[30].cut_at = 2;
    a.data_type(DtEnum(600, {"a", "b", "c"})).data_type(DtIntRange(601, 0, 9));
    Tree ta = a.build();
    // These limits are small so that the var and scope streams of the first tree break into more
    // than three blocks each, which the file test requires. The second tree keeps the default
    // cuts.
    ta.var_cuts.max_block = 200;
    ta.scope_cuts.max_block = 32;
    ta.dt_cuts.max_block = 16;

    TreeBuilder b;
    b.scope("top2").var("q", kVarWire, 1000).up().data_type(DtIntHnL(700));
    return {ta, b.build()};
}

}  // namespace

TEST(QwaxgenTree, FileWithTwoTreesInSmallBlocks) {
    for (uint32_t order : kOrders) {
        for (unsigned config : {0u, 9u}) {
            SCOPED_TRACE(std::to_string(order) + " config " + std::to_string(config));
            Header20 h(2, order);
            h.fixed().set(hdr_fixed::blk_config_num, config);
            h.fixed().set(hdr_fixed::tlist_value_is_8b, order == kReversedOrder ? 1 : 0);
            File20 file(h);
            const std::vector<Tree> trees = TwoTrees();
            // WriteTrees also fills in header fields, so it has to run before build() and before
            // the header is read back. The copy h made above does not serve for the checks;
            // file.header() does.
            const WrittenTrees w = WriteTrees(file, trees);
            const Bytes f = file.build();
            const Header20& hh = file.header();
            const EncodedTrees& e = w.enc;

            // Header counts.
            const size_t fl = hh.flush_offset();
            // The counts are read from the built bytes at fixed offsets instead of through the
            // header accessors, so both the position and the byte order of each field are checked.
            EXPECT_EQ(Get(f, fl + 132, 4, Conv::Word, order), e.scope_blocks);
            EXPECT_EQ(Get(f, fl + 136, 4, Conv::Word, order), e.var_blocks);
            EXPECT_EQ(Get(f, fl + 140, 4, Conv::Word, order), e.dt_blocks);
            EXPECT_EQ(Get(f, fl + 156, 4, Conv::Word, order), 2u);
            // The counter starts at 2, two full passes use 52 values, and 20 vars of the third
            // pass come before its inner x: 2 + 52 + 20 = 74, the 2 * 26 + 22 written here. Adding
            // 0x10000 makes it larger than the 1000 of the second tree.
            EXPECT_EQ(Get(f, fl + 164, 4, Conv::Word, order), 0x10000u + 2 * 26 + 22);  // the last inner x
            EXPECT_EQ(Get(f, fl + 168, 4, Conv::Word, order), 700u);
            EXPECT_EQ(Get(f, fl + 172, 4, Conv::Word, order), 3u * 2 + 1);
            EXPECT_EQ(Get(f, fl + 176, 4, Conv::Word, order), 1u + 3 * 26 + 1);
            const uint64_t tl = Get(f, hh.close_offset(), 8, Conv::Unit, order);
            EXPECT_EQ(tl, w.tree_list_off);
            EXPECT_GT(e.trees[0].var.blocks.size(), 3u);
            EXPECT_GT(e.trees[0].scope.blocks.size(), 3u);

            // The tree list read back by hand; every block undone and joined.
            const bool eight = order == kReversedOrder;
            // The cursor at moves through the list just as a reader would, so one wrong width or
            // count puts all later checks out of step.
            size_t at = tl;
            std::vector<Bytes> global[3];  // scope, var, data type, in index order
            const unsigned types[3] = {kBufScope, kBufVar, kBufDataType};
            for (size_t i = 0; i < trees.size(); ++i) {
                const EncodedTree& tr = e.trees[i];
                EXPECT_EQ(f[at], 0xF0);
                EXPECT_EQ(Get(f, at + 1, eight ? 8 : 4, eight ? Conv::Unit : Conv::Word, order), tr.var_records);
                at += eight ? 9 : 5;
                const EncodedStream* streams[3] = {&tr.scope, &tr.var, &tr.dt};
                for (int s = 0; s < 3; ++s) {
                    const uint64_t n = Get(f, at, 4, Conv::Word, order);
                    at += 4;
                    ASSERT_EQ(n, streams[s]->blocks.size());
                    // Blocks are numbered through the whole file for each kind, not afresh for
                    // each tree. The blocks gathered so far are therefore the first index of this
                    // tree.
                    EXPECT_EQ(streams[s]->first_block, global[s].size());
                    const BlockSpec row = BlockConfigSpec(EffectiveBlockConfig(hh), types[s], HeaderBlockInfoOf(hh));
                    Bytes joined;
                    for (uint64_t k = 0; k < n; ++k, at += 12) {
                        const uint64_t off = Get(f, at, 8, Conv::Unit, order);
                        const uint64_t len = Get(f, at + 8, 4, Conv::Word, order);
                        const Bytes raw = Unstore(row, Slice(f, off, len));
                        // The limit applies to the undone bytes; the stored length in the list may
                        // differ from it through compression and the checksum byte.
                        EXPECT_LE(raw.size(), row.block_size);
                        joined.insert(joined.end(), raw.begin(), raw.end());
                        global[s].push_back(raw);
                    }
                    EXPECT_EQ(joined, streams[s]->raw);
                }
            }
            // The list is the last thing in the file, so a cursor that stops anywhere else has
            // misread an entry.
            EXPECT_EQ(at, f.size());

            // Every var record is where its position says, in the global
            // index space of var blocks; upscope positions name var lists.
            const EncodedTree& t0 = e.trees[0];
            EXPECT_EQ(t0.var.raw[0], kTagEndVarList);  // nothing at position 0
            // The blocks of the first tree already push this tree's positions above 0, so no
            // leading end byte is needed here.
            EXPECT_NE(e.trees[1].var.raw[0], kTagEndVarList);
            for (const EncodedTree& tr : e.trees) {
                for (const RecordAt& r : tr.var_at) {
                    // A position is the file-wide block index above shift bits of offset. With a
                    // shift of 4, for example, 0x25 would be block 2, offset 5. The lookup by at()
                    // fails the test through an exception if the index is past the blocks found.
                    const Bytes& blk = global[1].at(r.pos >> tr.var.shift);
                    const uint64_t off = r.pos & ((1ull << tr.var.shift) - 1);
                    ASSERT_LT(off, blk.size());
                    EXPECT_EQ(blk[off], r.tag);
                }
                for (const RecordAt& r : tr.scope_at) {
                    // Only upscopes whose low two flag bits are 1 carry a four-byte position,
                    // right after the tag and flag bytes; the others have nothing to look up. The
                    // position must be the start of a var record, not just some byte in the
                    // stream.
                    if (r.tag != kTagUpscope || (tr.scope.raw[r.offset + 1] & 3) != 1) continue;
                    const uint64_t pos = Get(tr.scope.raw, r.offset + 2, 4, Conv::Word, order);
                    bool found = false;
                    for (const RecordAt& v : tr.var_at) found = found || v.pos == pos;
                    EXPECT_TRUE(found) << pos;
                }
            }
            // The var record asked to be split crosses a block end two bytes in.
            const RecordAt& split = t0.var_at[30];
            // starts holds the offsets in the raw stream at which blocks begin, so a start two
            // bytes into the record proves that the requested cut was made.
            EXPECT_TRUE(std::find(t0.var.starts.begin(), t0.var.starts.end(), split.offset + 2) != t0.var.starts.end());
        }
    }
}

TEST(QwaxgenTree, DataTypeAndExtraRecords) {
    struct Row {
        const char* what;
        Emit emit;
        bool attr_mask = false, stream_extra = false;
        Bytes host, reversed;  // reversed empty: as host
    };
    // These are the IEEE doubles 1.0, 2.0 and 0.5, low byte first; 1.0 is 0x3FF0000000000000. The
    // _r forms are written out by hand so that the swap is not checked against itself.
    const Bytes one = B({0, 0, 0, 0, 0, 0, 0xF0, 0x3F}), two = B({0, 0, 0, 0, 0, 0, 0, 0x40}), half = B({0, 0, 0, 0, 0, 0, 0xE0, 0x3F});
    const Bytes one_r = B({0x3F, 0xF0, 0, 0, 0, 0, 0, 0}), two_r = B({0x40, 0, 0, 0, 0, 0, 0, 0}), half_r = B({0x3F, 0xE0, 0, 0, 0, 0, 0, 0});
    AttrFields attr;
    attr.id = 700;
    attr.name = "w";
    attr.larridx = 3;
    attr.hidden = 1;
    attr.meta_info = 2;
    attr.radix = 16;
    // Some rows differ only in what the format lets through. Without got_attr_mask the byte before
    // the name, meta_info and radix vanish; without stream_extra_inf a stream writes nothing.
    // Enumeration 2 swaps its values with the byte order, enumeration 3 keeps them as given. Kind
    // 2 of the coverage records omits the at_least value 99, kind 3 writes it. In the event stream
    // a mask byte precedes each group of up to eight values, and a set bit makes a value four
    // bytes wide: the ninth, 0x10000, follows its own mask 0x01.
    const std::vector<Row> rows = {
        {"enumeration", DtEnum(600, {"a", "bc"}).emit, false, false, B({0x00, 0x58, 0x02, 0x02, 0x00, 'a', 0, 'b', 'c', 0}),
         B({0x00, 0x02, 0x58, 0x00, 0x02, 'a', 0, 'b', 'c', 0})},
        {"x-propagation enumeration", DtEnum(600, {"x"}, true).emit, false, false, B({0x16, 0x58, 0x02, 0x01, 0x00, 'x', 0}),
         B({0x16, 0x02, 0x58, 0x00, 0x01, 'x', 0})},
        {"floating range", DtFloatRange(515, 1.0, 2.0).emit, false, false, Cat({B({0x02, 0x03, 0x02}), one, two}),
         Cat({B({0x02, 0x02, 0x03}), one_r, two_r})},
        {"enumeration 2, integer values", DtEnum2(513, "e", 0, 4, {"A"}, {B({1, 0, 0, 0})}).emit, false, false,
         B({0x07, 0x01, 0x02, 'e', 0, 0x01, 0x00, 0x04, 0, 0, 0, 0x00, 'A', 0, 0x01, 0, 0, 0}),
         B({0x07, 0x02, 0x01, 'e', 0, 0x00, 0x01, 0, 0, 0, 0x04, 0x00, 'A', 0, 0, 0, 0, 0x01})},
        {"enumeration 3, values as stored", DtEnum3(514, "n", 7, 0, 2, {"z"}, {B({1, 2, 3, 4, 5, 6, 7, 8})}).emit, false, false,
         B({0x08, 0x02, 0x02, 'n', 0, 7, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 8, 0, 0, 0, 0x02, 'z', 0, 1, 2, 3, 4, 5, 6, 7, 8}),
         B({0x08, 0x02, 0x02, 'n', 0, 0, 0, 0, 7, 0, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 8, 0x02, 'z', 0, 1, 2, 3, 4, 5, 6, 7, 8})},
        {"attribute with the attribute mask", DtAttr(56, attr).emit, true, false,
         B({0x38, 0xBC, 0x02, 0x01, 'w', 0, 3, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0x00, 0x10}),
         B({0x38, 0x02, 0xBC, 0x01, 'w', 0, 0, 0, 0, 3, 0, 0, 0, 0, 0x01, 0x00, 0x02, 0x10})},
        {"attribute without the attribute mask", DtAttr(56, attr).emit, false, false,
         B({0x38, 0xBC, 0x02, 'w', 0, 3, 0, 0, 0, 0, 0, 0, 0, 0x01}),
         B({0x38, 0x02, 0xBC, 'w', 0, 0, 0, 0, 3, 0, 0, 0, 0, 0x01})},
        {"power, two-byte type -2", ExtraPower(-2, 1), false, false, B({0x40, 0xFE, 0xFF}), B({0x40, 0xFF, 0xFE})},
        {"power with a real type", ExtraPower(3, 0, 4), false, false, B({0x30, 0x03, 0x04}), {}},
        {"coverage group: no at_least", ExtraCoverage(2, "g", 5, 99, 0.5, {}), false, false,
         Cat({B({0x02, 'g', 0, 5, 0, 0, 0}), half, B({0, 0, 0, 0})}), Cat({B({0x02, 'g', 0, 0, 0, 0, 5}), half_r, B({0, 0, 0, 0})})},
        {"coverage item: at_least", ExtraCoverage(3, "g", 5, 99, 0.5, {"v"}), false, false,
         Cat({B({0x03, 'g', 0, 5, 0, 0, 0, 99, 0, 0, 0}), half, B({1, 0, 0, 0, 'v', 0})}),
         Cat({B({0x03, 'g', 0, 0, 0, 0, 5, 0, 0, 0, 99}), half_r, B({0, 0, 0, 1, 'v', 0})})},
        {"stream", ExtraStream(0x01, {"s"}, 2), false, true, B({0x81, 0x01, 0x00, 's', 0, 0x02}), B({0x81, 0x00, 0x01, 's', 0, 0x02})},
        {"stream without stream extra information", ExtraStream(0x01, {"s"}, 2), false, false, Bytes(), {}},
        {"mda [7:0][0:3]", ExtraMda({{7, 0}, {0, 3}}, 0, B({0x01})), false, false,
         B({0x02, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0x01}),
         B({0, 0x02, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x01})},
        {"list", ExtraList(2, {4, 0, 7, 0, 0}), false, false, B({0x00, 0x02, 0x04, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0x00}),
         B({0x00, 0x02, 0x04, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0x00})},
        {"event stream of 9 values: two mask bytes", ExtraEventStream({1, 2, 3, 4, 5, 6, 7, 8, 0x10000}, {false, false, false, false, false, false, false, false, true}),
         false, false, B({0x00, 0x09, 0x00, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 0x01, 0, 0, 1, 0}),
         B({0x00, 0x09, 0x00, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0x01, 0, 1, 0, 0})},
    };
    for (const Row& r : rows) {
        for (uint32_t order : {kHostOrder, kReversedOrder}) {
            TreeFormat f = Fmt(order);
            f.got_attr_mask = r.attr_mask;
            f.stream_extra_inf = r.stream_extra;
            // The writer and the format both carry an order; they must agree, since an emitter
            // receives both.
            ByteWriter w(order);
            r.emit(w, f);
            EXPECT_EQ(w.data(), order == kHostOrder || r.reversed.empty() ? r.host : r.reversed) << r.what << " " << std::hex << order;
        }
    }
    // Extra information follows its var record.
    Var v;
    v.name = "p";
    v.type = 41;
    v.idcode = 4;
    v.extra = ExtraPower(3, 0, 4);
    EXPECT_EQ(EncodeVar(v, Fmt(kHostOrder)), B({41, 'p', 0, 0x00, 0x04, 0x30, 0x03, 0x04}));
}

TEST(QwaxgenTree, LiveTreeListAndDummyTopName) {
    qwrtest::TempDir dir;
    const std::string path = dir.path() + "/live.qwax";
    Header20 h(2, kReversedOrder);
    h.set_live(1, true);
    File20 file(h);
    TreeBuilder t;
    t.scope("top").var("a", kVarWire, 1).up();
    // With these options the list is handed back in w.tree_list and the header keeps offset 0 for
    // it, while the tree count is still set.
    const WrittenTrees w = WriteTrees(file, {t.build()}, TreeWriteOptions{true, true});
    EXPECT_EQ(w.tree_list_off, 0u);
    EXPECT_EQ(file.header().close().get(hdr_close::tree_list_uoff), 0u);
    EXPECT_EQ(file.header().flush().get(hdr_flush::tree_count), 1u);
    const Bytes event = EncodeEventTreeListPart(0);
    WriteLiveTreeList(path, file.header(), w.tree_list, event);
    // An eight-byte lead comes first, then the tree list, then the event part, which is the single
    // byte 0x00 for no events. The file on disk and the bytes from LiveTreeListFile must both
    // match this.
    const Bytes want = Cat({B({0, 0, 0, 0, 0x65, 0xA1, 0xB2, 0xC3}), w.tree_list, B({0x00})});
    EXPECT_EQ(ReadBytes(path + ".tlist"), want);
    EXPECT_EQ(LiveTreeListFile(file.header(), w.tree_list, event), want);

    const uint64_t off = AppendDummyTopName(file, "tb");
    EXPECT_EQ(file.header().flush().get(hdr_flush::dummy_top_uoff), off);
    // The offset points at a four-byte length in the file's byte order, and the name's characters
    // follow it.
    EXPECT_EQ(Slice(file.build(), off, 6), B({0, 0, 0, 2, 't', 'b'}));
}

// Damaged variants: a link cycle a -> b -> a (the second link wraps), a bad
// scope tag, raw var records, a var list that loses its end.
TEST(QwaxgenTree, DamagedVariants) {
    TreeBuilder t;
    t.scope("a").up().scope("b").up();
    Tree tree = t.build();
    // Links depend on positions, and positions on the size of the links. Placeholders in the fixed
    // eight-byte form break that circle: the first encoding yields the positions, and the second
    // puts in the real links without moving anything, which the size check below confirms.
    tree.scopes[0].link = tree.scopes[1].link = Link{0, LinkForm::Byte8};
    const TreeFormat f = Fmt(kReversedOrder);
    const EncodedTree first = EncodeTrees({tree}, f).trees[0];
    const uint64_t pa = first.scope_at[1].pos, pb = first.scope_at[3].pos;
    tree.scopes[0].link = LinkBack(pa, pb);
    tree.scopes[1].link = LinkBack(pb, pa);
    const EncodedTree second = EncodeTrees({tree}, f).trees[0];
    ASSERT_EQ(second.scope.raw.size(), first.scope.raw.size());
    // a: tag, "a", "", "", F = 0x04 (no vars, link), lead 0x03, 8 bytes.
    const Bytes& s = second.scope.raw;
    EXPECT_EQ(s[second.scope_at[1].offset + 5], 0x04);
    EXPECT_EQ(s[second.scope_at[1].offset + 6], 0x03);
    const uint64_t va = Get(s, second.scope_at[1].offset + 7, 8, Conv::Unit, kReversedOrder);
    const uint64_t vb = Get(s, second.scope_at[3].offset + 7, 8, Conv::Unit, kReversedOrder);
    // A link is the distance back from its own scope. b starts 17 bytes after a (15 for a's
    // record, 2 for the upscope), so vb is 17 and va is 2^64 - 17; unsigned subtraction wraps and
    // pa - va lands on pb.
    EXPECT_EQ(pa - va, pb);
    EXPECT_EQ(pb - vb, pa);

    TreeBuilder d;
    // Raw bytes go into the streams unchecked, yet the builder still adds the rest: top gets its
    // var position 1 and the list its end byte. The var's mask 0x00 calls for a one-byte idcode
    // that the raw record lacks, so the 0xFF end byte stands in that place.
    d.scope("top").raw_scope(B({70})).raw(B({0x0F, 'v', 0, 0x00})).up();
    const EncodedTree bad = EncodeTrees({d.build()}, Fmt(kHostOrder)).trees[0];
    EXPECT_EQ(bad.var.raw, B({0xFF, 0x0F, 'v', 0, 0x00, 0xFF}));
    EXPECT_EQ(bad.scope.raw, B({0xFE, 0x00, 0x00, 't', 'o', 'p', 0, 0, 0, 0x01, 1, 0, 0, 0, 70, 0xFC, 0x00, 0xFF}));

    Tree cut = d.build();
    // Keeping five of the six bytes drops the final 0xFF. With blocks of at most three bytes that
    // leaves FF 0F 'v' and 00 00. The scope stream is the same as before, so its position still
    // leads to the shortened list.
    cut.var_keep = 5;
    cut.var_cuts.max_block = 3;
    const EncodedTree short_list = EncodeTrees({cut}, Fmt(kHostOrder)).trees[0];
    EXPECT_EQ(short_list.var.raw, B({0xFF, 0x0F, 'v', 0, 0x00}));
    ASSERT_EQ(short_list.var.blocks.size(), 2u);
    EXPECT_EQ(short_list.var.blocks[1], B({0, 0x00}));
    EXPECT_EQ(short_list.scope.raw, bad.scope.raw);
}
