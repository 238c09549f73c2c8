// qwaxgen field types: records of the field-type stream and the area.
#include "qwaxgen_fieldtype.h"

#include <stdexcept>

#include "qwaxgen_blocks.h"
#include "qwaxgen_fields.h"
#include "qwaxgen_header.h"

namespace qwaxgen {

namespace {

// An unsigned value in 1, 2 or 4 bytes (file order).
void PutCoded(ByteWriter& w, uint32_t v, uint8_t code) {
    // There is no 8-byte form here: code 3 is left to the callers, as in FtScFix, where it marks
    // an absent value, or Put64, which handles it before calling this.
    switch (code) {
        case 0: w.u8(static_cast<uint8_t>(v)); break;
        case 1: w.half(static_cast<uint16_t>(v)); break;
        case 2: w.word(v); break;
        default: throw std::invalid_argument("qwaxgen: width code 3 has no value");
    }
}

// The narrow form is unsigned 16-bit, so a negative idcode has to go wide: -1 is written as
// 0xFFFFFFFF. wide_id forces the wide form for an idcode that would fit.
bool WideId(const FtHead& h) { return h.wide_id || h.idcode < 0 || h.idcode > 0xFFFF; }

// Tag, mask (bit 6 set for a wide own idcode), own idcode.
ByteWriter Start(uint8_t tag, const FtHead& h, uint8_t mask, uint32_t order) {
    ByteWriter w(order);
    const bool wide = WideId(h);
    // The record functions use only bits 0 to 5 of the mask, which leaves bit 6 free for the id
    // width.
    w.u8(tag).u8(static_cast<uint8_t>(mask | (wide ? 0x40 : 0)));
    if (wide)
        w.word(static_cast<uint32_t>(h.idcode));
    else
        w.half(static_cast<uint16_t>(h.idcode));
    return w;
}

// These codes are one higher than those of FtCode: 0 means the bound is zero and takes no bytes,
// while 1, 2 and 3 mean one, two and four bytes. A negative bound becomes a large unsigned value
// and gets code 3.
uint8_t RangeCode(int32_t v, int forced) {
    if (forced >= 0) return static_cast<uint8_t>(forced);
    const auto u = static_cast<uint32_t>(v);
    if (u == 0) return 0;
    if (u <= 0xFF) return 1;
    if (u <= 0xFFFF) return 2;
    return 3;
}

void PutRanges(ByteWriter& w, const std::vector<FtRange>& ranges) {
    for (size_t i = 0; i < ranges.size(); i += 2) {
        uint8_t codes[4] = {RangeCode(ranges[i].left, ranges[i].left_code),
                            RangeCode(ranges[i].right, ranges[i].right_code), 0, 0};
        if (i + 1 < ranges.size()) {
            codes[2] = RangeCode(ranges[i + 1].left, ranges[i + 1].left_code);
            codes[3] = RangeCode(ranges[i + 1].right, ranges[i + 1].right_code);
        }
        // One byte holds the codes of two ranges, left before right, starting at the top bits.
        // Ranges 7:0 and 300:-1 give codes 1, 0, 2, 3 and the byte 0x4B, followed by one, zero,
        // two and four bytes.
        w.u8(static_cast<uint8_t>(codes[0] << 6 | codes[1] << 4 | codes[2] << 2 | codes[3]));
        // k walks left and right of the first range, then of the second. The bound on i + k / 2
        // stops it after two values when the last range has no partner, whose codes stay 0.
        for (size_t k = 0; k < 4 && i + k / 2 < ranges.size(); ++k) {
            const FtRange& r = ranges[i + k / 2];
            const int32_t v = k % 2 == 0 ? r.left : r.right;
            switch (codes[k]) {
                case 0: break;
                case 1: w.u8(static_cast<uint8_t>(v)); break;
                case 2: w.half(static_cast<uint16_t>(v)); break;
                default: w.word(static_cast<uint32_t>(v)); break;
            }
        }
    }
}

void PutMembers(ByteWriter& w, const std::vector<FtMember>& members) {
    for (size_t i = 0; i < members.size(); ++i) {
        if (i % 8 == 0) {
            uint8_t flags = 0;
            for (size_t k = i; k < members.size() && k < i + 8; ++k) {
                const FtMember& m = members[k];
                // Must be the same test as the one that picks the written width below. Member
                // idcodes are narrow up to 0xFF, unlike a record's own idcode, which is narrow up
                // to 0xFFFF.
                if (m.wide || m.idcode < 0 || m.idcode > 0xFF) flags |= static_cast<uint8_t>(1u << (k % 8));
            }
            w.u8(flags);
        }
        const FtMember& m = members[i];
        if (m.wide || m.idcode < 0 || m.idcode > 0xFF)
            w.word(static_cast<uint32_t>(m.idcode));
        else
            w.u8(static_cast<uint8_t>(m.idcode));
    }
    // The names follow as one run after all idcodes, in the same order.
    for (const FtMember& m : members) w.cstr(m.name);
}

// For 64-bit values, where code 3 is a real 8-byte width, unlike in FtCode.
uint8_t Width64Code(uint64_t v) {
    if (v <= 0xFF) return 0;
    if (v <= 0xFFFF) return 1;
    if (v <= 0xFFFFFFFFu) return 2;
    return 3;
}

void Put64(ByteWriter& w, uint64_t v, uint8_t code) {
    if (code == 3)
        w.unit(v);
    else
        PutCoded(w, static_cast<uint32_t>(v), code);
}

}  // namespace

// Never returns 3, which leaves that code free for special meanings. A negative base cast to
// unsigned gets code 2 and keeps its bits.
uint8_t FtCode(uint32_t v) { return v <= 0xFF ? 0 : v <= 0xFFFF ? 1 : 2; }

Bytes FtField(FtHead h, int32_t base, std::string name, uint8_t radix, bool hidden, uint32_t order) {
    const uint8_t bc = FtCode(static_cast<uint32_t>(base));
    // Bits 4-5 hold the base width, bit 3 hidden and bits 0-2 the radix. Base 300, hidden, with
    // radix 2 gives 0x10 | 8 | 2 = 0x1A.
    ByteWriter w = Start(0, h, static_cast<uint8_t>(bc << 4 | (hidden ? 8 : 0) | (radix & 7)), order);
    PutCoded(w, static_cast<uint32_t>(base), bc);
    w.cstr(name);
    return w.take();
}

Bytes FtEnum(FtHead h, int32_t base, std::optional<std::string> name, std::vector<std::string> literals,
             std::vector<Bytes> values, Conv conv, uint32_t order, uint8_t tag) {
    const uint8_t bc = FtCode(static_cast<uint32_t>(base));
    // The count is taken from the literals alone. The values are written without a count of their
    // own.
    const auto n = static_cast<uint32_t>(literals.size());
    const uint8_t cc = FtCode(n);
    ByteWriter w = Start(tag, h, static_cast<uint8_t>(bc << 4 | cc << 2 | (name ? 2 : 0)), order);
    PutCoded(w, static_cast<uint32_t>(base), bc);
    PutCoded(w, n, cc);
    if (name) w.cstr(*name);
    for (const auto& l : literals) w.cstr(l);
    // Each value is copied because the conversion overwrites its bytes; an empty value has nothing
    // to convert and adds no bytes.
    for (Bytes v : values) {
        if (!v.empty()) ConvertInPlace(v.data(), conv, order);
        w.bytes(v);
    }
    return w.take();
}

Bytes FtPackedArray(FtHead h, int32_t base, std::vector<FtRange> ranges, uint32_t order, bool wide_dim) {
    const uint8_t bc = FtCode(static_cast<uint32_t>(base));
    // The number of dimensions takes one byte, or two when mask bit 3 is set. FtUnpackedArray
    // instead gives its count a width code.
    const bool wide = wide_dim || ranges.size() > 0xFF;
    ByteWriter w = Start(2, h, static_cast<uint8_t>(bc << 4 | (wide ? 8 : 0)), order);
    PutCoded(w, static_cast<uint32_t>(base), bc);
    if (wide)
        w.half(static_cast<uint16_t>(ranges.size()));
    else
        w.u8(static_cast<uint8_t>(ranges.size()));
    PutRanges(w, ranges);
    return w.take();
}

Bytes FtUnpackedArray(uint8_t tag, FtHead h, int32_t base, std::vector<FtRange> ranges, uint32_t order) {
    const uint8_t bc = FtCode(static_cast<uint32_t>(base));
    const auto n = static_cast<uint32_t>(ranges.size());
    const uint8_t dc = FtCode(n);
    ByteWriter w = Start(tag, h, static_cast<uint8_t>(bc << 4 | dc << 2), order);
    PutCoded(w, static_cast<uint32_t>(base), bc);
    PutCoded(w, n, dc);
    PutRanges(w, ranges);
    return w.take();
}

Bytes FtCArray(FtHead h, int32_t base, uint32_t size, uint32_t flatten, uint32_t order) {
    const uint8_t bc = FtCode(static_cast<uint32_t>(base)), sc = FtCode(size), fc = FtCode(flatten);
    ByteWriter w = Start(3, h, static_cast<uint8_t>(bc << 4 | sc << 2 | fc), order);
    PutCoded(w, static_cast<uint32_t>(base), bc);
    PutCoded(w, size, sc);
    PutCoded(w, flatten, fc);
    return w.take();
}

Bytes FtStruct(uint8_t tag, FtHead h, uint32_t flatten, std::vector<FtMember> members, uint32_t order,
               int32_t tag_enum) {
    const auto n = static_cast<uint32_t>(members.size());
    const uint8_t cc = FtCode(n), fc = FtCode(flatten);
    // There is no base here, so bits 4-5 hold the width of the member count.
    ByteWriter w = Start(tag, h, static_cast<uint8_t>(cc << 4 | fc), order);
    PutCoded(w, n, cc);
    PutCoded(w, flatten, fc);
    // Tag 20 alone has this extra word, between the flatten value and the members.
    if (tag == 20) w.word(static_cast<uint32_t>(tag_enum));
    PutMembers(w, members);
    return w.take();
}

Bytes FtScBase(FtHead h, int32_t base, uint32_t size, uint32_t order) {
    const uint8_t bc = FtCode(static_cast<uint32_t>(base)), sc = FtCode(size);
    ByteWriter w = Start(6, h, static_cast<uint8_t>(bc << 4 | sc << 2), order);
    PutCoded(w, static_cast<uint32_t>(base), bc);
    PutCoded(w, size, sc);
    return w.take();
}

Bytes FtScFix(FtHead h, int32_t base, uint32_t word, std::optional<uint32_t> length, uint32_t order) {
    const uint8_t bc = FtCode(static_cast<uint32_t>(base)), wc = FtCode(word);
    // Code 3 says that no length follows; as FtCode never returns it, it can't be mistaken for a
    // width.
    const uint8_t lc = length ? FtCode(*length) : 3;
    ByteWriter w = Start(7, h, static_cast<uint8_t>(bc << 4 | wc << 2 | lc), order);
    PutCoded(w, static_cast<uint32_t>(base), bc);
    PutCoded(w, word, wc);
    if (length) PutCoded(w, *length, lc);
    return w.take();
}

Bytes FtFifo(FtHead h, int32_t base, uint32_t max_count, uint32_t flatten, uint32_t order) {
    const uint8_t bc = FtCode(static_cast<uint32_t>(base)), mc = FtCode(max_count), fc = FtCode(flatten);
    ByteWriter w = Start(8, h, static_cast<uint8_t>(bc << 4 | mc << 2 | fc), order);
    PutCoded(w, static_cast<uint32_t>(base), bc);
    PutCoded(w, max_count, mc);
    PutCoded(w, flatten, fc);
    return w.take();
}

Bytes FtTlmFifo(FtHead h, int32_t base, uint32_t order) {
    const uint8_t bc = FtCode(static_cast<uint32_t>(base));
    ByteWriter w = Start(9, h, static_cast<uint8_t>(bc << 4), order);
    PutCoded(w, static_cast<uint32_t>(base), bc);
    return w.take();
}

Bytes FtVector(FtHead h, int32_t base, uint32_t left, uint32_t right, uint32_t order) {
    const uint8_t bc = FtCode(static_cast<uint32_t>(base)), lc = FtCode(left), rc = FtCode(right);
    ByteWriter w = Start(14, h, static_cast<uint8_t>(bc << 4 | lc << 2 | rc), order);
    PutCoded(w, static_cast<uint32_t>(base), bc);
    PutCoded(w, left, lc);
    PutCoded(w, right, rc);
    return w.take();
}

Bytes FtPhysical(FtHead h, int32_t base, uint64_t left, uint64_t right, std::vector<uint64_t> units,
                 std::vector<std::string> unit_names, uint32_t order) {
    // Both bounds may need 64 bits, so their code 3 means eight bytes, not a missing value.
    const uint8_t bc = FtCode(static_cast<uint32_t>(base)), lc = Width64Code(left), rc = Width64Code(right);
    ByteWriter w = Start(24, h, static_cast<uint8_t>(bc << 4 | lc << 2 | rc), order);
    PutCoded(w, static_cast<uint32_t>(base), bc);
    Put64(w, left, lc);
    Put64(w, right, rc);
    w.word(static_cast<uint32_t>(units.size()));
    for (size_t i = 0; i < units.size(); i += 4) {
        uint8_t widths = 0;
        // The first unit of a group is in the top bits: units 1, 1000 and 1000000 have codes 0, 1,
        // 2 and give 0x10 | 0x08 = 0x18.
        for (size_t k = i; k < units.size() && k < i + 4; ++k)
            widths |= static_cast<uint8_t>(Width64Code(units[k]) << (6 - 2 * (k % 4)));
        w.u8(widths);
        for (size_t k = i; k < units.size() && k < i + 4; ++k) Put64(w, units[k], Width64Code(units[k]));
    }
    for (const auto& n : unit_names) w.cstr(n);
    return w.take();
}

std::vector<Bytes> FieldAreaBlocks(const FieldArea& area) {
    Bytes stream = area.stream;
    // Added before the cuts are applied, so a cut at the old end of the stream puts the mark in a
    // block of its own.
    if (area.end_mark) stream.push_back(kFtEndMark);
    std::vector<size_t> at = {0};
    // A cut has to lie past the previous one and inside the stream; others are skipped. With 10
    // bytes, cuts 4, 4, 3 and 12 leave only 4, giving blocks of 4 and 6 bytes. An empty stream
    // still gives one empty block.
    for (size_t c : area.cuts)
        if (c > at.back() && c < stream.size()) at.push_back(c);
    std::vector<Bytes> blocks;
    for (size_t i = 0; i < at.size(); ++i) {
        const size_t end = i + 1 < at.size() ? at[i + 1] : stream.size();
        blocks.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at[i]),
                            stream.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return blocks;
}

namespace {

// Per block its stored length and bytes, then the terminator.
void PutBlocks(ByteWriter& w, const Header20& header, const FieldArea& area, uint32_t* count) {
    const auto blocks = FieldAreaBlocks(area);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Bytes stored = MakeBlock(EffectiveBlockConfig(header), kBufDataType, blocks[i], HeaderBlockInfoOf(header));
        const auto len = static_cast<uint32_t>(stored.size());
        // An override replaces only the length that is written; the stored bytes stay as they are.
        // The list may be shorter than the blocks.
        w.word(i < area.length_override.size() && area.length_override[i] ? *area.length_override[i] : len);
        w.bytes(stored);
    }
    if (!area.omit_terminator) w.word(0);
    *count = static_cast<uint32_t>(blocks.size());
}

}  // namespace

void AppendFieldArea(File20& file, const FieldArea& area, std::optional<uint32_t> total) {
    ByteWriter w(file.order());
    // Zeros hold the place of the length, which is patched in once the blocks are written.
    if (area.eight_byte_length)
        w.unit(0);
    else
        w.word(0);
    uint32_t count = 0;
    PutBlocks(w, file.header(), area, &count);
    // Includes the length field itself and, unless omitted, the terminator.
    const size_t len = w.size();
    if (area.eight_byte_length)
        w.patch_unit(0, len);
    else
        w.patch_word(0, static_cast<uint32_t>(len));
    const uint64_t off = file.append(w.take());
    file.header().close().set(hdr_close::field_type_layout_uoff, off);
    // total replaces the counted number of blocks in the header without changing the area.
    file.header().flush().set(hdr_flush::total_field_type_blk_count, total ? *total : count);
}

// The same blocks as in AppendFieldArea but without the leading length. Besides returning the
// bytes it sets the block count in the caller's header, leaving the layout offset alone.
Bytes FieldCompanion(Header20& header, const FieldArea& area) {
    ByteWriter w(header.order());
    uint32_t count = 0;
    PutBlocks(w, header, area, &count);
    header.flush().set(hdr_flush::total_field_type_blk_count, count);
    return w.take();
}

}  // namespace qwaxgen
