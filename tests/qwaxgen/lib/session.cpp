// qwaxgen sessions and side tables: session list, side-data streams, string
// area, redundant list, x-list, companion images.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "qwaxgen_file.h"
#include "qwaxgen_session.h"
#include "vc_fields.h"

namespace qwaxgen {

using namespace vcfield;

namespace {

// The layout choices below compare this one number from the fixed part of the header.
uint32_t Checkpoint(const Header20& h) { return static_cast<uint32_t>(h.fixed().get(hdr_fixed::checkpoint)); }

// The width is not marked in the record itself, so writer and reader must both derive it from the
// header.
void PutCount(ByteWriter& w, uint32_t n, bool wide) {
    if (wide)
        PutSized(w, n, 2, "block count");
    else
        PutSized(w, n, 1, "block count");
}

}  // namespace

// The analog byte exists from checkpoint 27 on. Counts are two bytes above checkpoint 2, and also
// in older files whose block size is exactly 0x8000.
SessionListLayout SessionListLayout::Of(const Header20& h) {
    SessionListLayout l;
    l.order = h.order();
    l.analog_byte = Checkpoint(h) >= 27;
    l.wide_counts = Checkpoint(h) > 2 || h.fixed().get(hdr_fixed::block_size) == 0x8000;
    return l;
}

// Split lists use two-byte counts at every checkpoint; the other choices stay as Of makes them.
SessionListLayout SessionListLayout::OfSplit(const Header20& h) {
    SessionListLayout l = Of(h);
    l.wide_counts = true;
    return l;
}

// The field order is fixed, and the layout decides only whether the analog byte is there and how
// wide the two counts are.
Bytes EncodeSessionRecord(const SessionRecord& s, const SessionListLayout& layout) {
    ByteWriter w(layout.order);
    w.u8(s.marker);
    w.xtag(static_cast<uint32_t>(s.start >> 32), static_cast<uint32_t>(s.start));
    w.xtag(static_cast<uint32_t>(s.close >> 32), static_cast<uint32_t>(s.close));
    if (layout.analog_byte) w.u8(s.is_analog);
    w.word(s.start_vc_blk_idx);
    // An explicit count replaces the real one but not the entries, so a record can state a count
    // that differs from what follows.
    PutCount(w, s.vc_blk_count.value_or(static_cast<uint32_t>(s.vc_blocks.size())), layout.wide_counts);
    for (const BlockLayout& b : s.vc_blocks) w.bytes(b.encode_entry12(layout.order));
    PutCount(w, s.chain_blk_count.value_or(static_cast<uint32_t>(s.chain_blocks.size())), layout.wide_counts);
    for (const BlockLayout& b : s.chain_blocks) w.bytes(b.encode_entry12(layout.order));
    return w.take();
}

// Records stand back to back with no count or separator, so each one must be parsed to find the
// next.
Bytes EncodeSessionList(const std::vector<SessionRecord>& sessions, const SessionListLayout& layout) {
    Bytes out;
    for (const SessionRecord& s : sessions) {
        const Bytes r = EncodeSessionRecord(s, layout);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

// A piece of 0 puts everything into one block, and empty data gives no block at all. Ten bytes cut
// by 4 give blocks of 4, 4 and 2.
std::vector<Bytes> CutBlocks(const Bytes& data, size_t piece) {
    std::vector<Bytes> blocks;
    if (piece == 0) piece = std::max<size_t>(data.size(), 1);
    for (size_t at = 0; at < data.size(); at += piece) {
        const size_t n = std::min(piece, data.size() - at);
        blocks.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    return blocks;
}

Bytes EncodeSideStream(const std::vector<Bytes>& raw_blocks, const BlockSpec& row, uint32_t order, uint32_t end_marker) {
    ByteWriter w(order);
    for (const Bytes& raw : raw_blocks) {
        const Bytes stored = EncodeBlock(row, raw);
        // The size word counts the encoded bytes, not the raw ones, so a reader can step over a
        // block without unpacking it.
        w.word(static_cast<uint32_t>(stored.size())).bytes(stored);
    }
    w.word(end_marker);
    return w.take();
}

Bytes EncodeStrings(const std::vector<std::string>& strings) {
    ByteWriter w;
    for (const std::string& s : strings) w.cstr(s);
    return w.take();
}

// The prefix stays outside the compressed stream, so it can be read before any block is unpacked.
Bytes EncodeStringArea(const std::vector<std::string>& strings, const Bytes& prefix, uint32_t order,
                       const BlockSpec* compressed_row, size_t piece) {
    ByteWriter w(order);
    w.bytes(prefix);
    const Bytes plain = EncodeStrings(strings);
    if (compressed_row)
        w.bytes(EncodeSideStream(CutBlocks(plain, piece), *compressed_row, order));
    else
        w.bytes(plain);
    return w.take();
}

// Counts the prefix and each string with its terminator, which is the size of the uncompressed
// form. A prefix of 4 with "ab" and an empty string gives 4 + 3 + 1 = 8.
uint64_t StringAreaSize(const std::vector<std::string>& strings, size_t prefix_size) {
    uint64_t n = prefix_size;
    for (const std::string& s : strings) n += s.size() + 1;
    return n;
}

// The given count, if there is one, is written in place of the number of ranges; the ranges
// themselves are all written.
Bytes EncodeRedundantList(const std::vector<std::pair<uint32_t, uint32_t>>& ranges, uint32_t order,
                          std::optional<uint32_t> count, uint8_t marker) {
    ByteWriter w(order);
    w.u8(marker).word(count.value_or(static_cast<uint32_t>(ranges.size())));
    for (const auto& [first, last] : ranges) w.word(first).word(last);
    return w.take();
}

Bytes EncodeXListData(const std::vector<XListRow>& rows, uint32_t order) {
    ByteWriter w(order);
    for (const XListRow& row : rows) {
        w.u8(0xFE).word(static_cast<uint32_t>(row.elements.size()));
        // An empty row ends after its zero count, with no width byte or code bytes.
        if (row.elements.empty()) continue;
        uint8_t width = row.width;
        // Width 0 means choose: 8 if an element needs more than 32 bits, otherwise 4.
        if (width == 0) {
            width = 4;
            for (uint64_t e : row.elements)
                if (e >> 32) width = 8;
        }
        w.u8(width);
        for (size_t g = 0; g < row.elements.size(); g += 4) {
            const size_t end = std::min(row.elements.size(), g + 4);
            uint8_t codes = 0;
            ByteWriter body(order);
            for (size_t i = g; i < end; ++i) {
                const int code = NarrowCode(row.elements[i]);
                // Code 3 stands for eight bytes, which a width-4 section cannot hold. This can
                // happen only when the row sets its own width.
                if (code == 3 && width != 8) Fail("x-list element above 32 bits in a width-4 section");
                // The first element of a group takes the lowest two bits. Elements 5 and 300 have
                // codes 0 and 1, so the code byte is 0x04, followed by one byte and then two.
                codes |= static_cast<uint8_t>(code << (2 * (i - g)));
                PutSized(body, row.elements[i], CodeWidth(code), "x-list element");
            }
            w.u8(codes).bytes(body.data());
        }
    }
    return w.take();
}

// The size is that of the plain data even when the blocks after it are compressed.
Bytes EncodeXList(const Bytes& data, uint32_t order, XListSizeForm form, const BlockSpec* compressed_row, size_t piece) {
    ByteWriter w(order);
    switch (form) {
        case XListSizeForm::Word: PutSized(w, data.size(), 4, "x-list size"); break;
        case XListSizeForm::Unit: w.unit(data.size()); break;
        case XListSizeForm::ZeroThenUnit: w.word(0).unit(data.size()); break;
    }
    if (compressed_row)
        w.bytes(EncodeSideStream(CutBlocks(data, piece), *compressed_row, order));
    else
        w.bytes(data);
    return w.take();
}

// The order of the tests matters: above checkpoint 59 the 8-byte size flag selects Word before
// ext_byte137 is looked at. Checkpoint 59 itself skips that first test, and 58 gets Word.
XListSizeForm XListSizeFormOf(const Header20& h) {
    const uint32_t cp = Checkpoint(h);
    // Files whose companions may carry 64-bit sizes use the same prefix.
    if (cp > 59 && h.has_extend_close() && h.extend_close().get(hdr_xclose::tmp_size_is_8b) == 1)
        return XListSizeForm::Word;
    if (cp >= 55 && cp <= 57) return XListSizeForm::Unit;
    if (cp >= 59 && h.has_extend_close() && h.extend_close().get(hdr_xclose::ext_byte137) == 1)
        return XListSizeForm::Unit;
    return XListSizeForm::Word;
}

// Before checkpoint 8 companions have no prefix, so the image is the data alone.
Bytes CompanionPrefixOf(const Header20& h) { return Checkpoint(h) >= 8 ? CompanionPrefix(h) : Bytes(); }

Bytes CompanionImage(const Header20& h, const Bytes& data) {
    Bytes out = CompanionPrefixOf(h);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

}  // namespace qwaxgen
