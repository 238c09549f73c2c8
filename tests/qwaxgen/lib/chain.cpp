// qwaxgen value-change chains: chain records, extensions, the max-start chain
// log and the value-change count table.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "qwaxgen_chain.h"
#include "qwaxgen_session.h"
#include "vc_fields.h"

namespace qwaxgen {

using namespace vcfield;

namespace {

// A logical offset of code 0-3 (1, 2, 4 bytes as integers; 8 bytes as a unit).
void PutLogOff(ByteWriter& w, uint64_t v, int code, bool high_word_first, const char* what) {
    // Eight-byte offsets do not go through PutSized, because their word order depends on
    // high_word_first, which it is not given.
    if (code == 3) {
        w.bytes(EncodeLogOff8(v, w.order(), high_word_first));
        return;
    }
    PutSized(w, v, CodeWidth(code), what);
}

// A time of code 0-3 (8 bytes: high word, low word).
void PutTime(ByteWriter& w, uint64_t v, int code, const char* what) { PutSized(w, v, CodeWidth(code), what); }

// a/b and c/d plane words: both planes (c/d: the second word of each pair first) or the first plane.
void PutPlaneWords(ByteWriter& w, uint8_t pattern, const VcChange& v, size_t nw, bool both) {
    // The b plane is checked only when it is written; with one plane its size does not matter.
    if (v.a.size() != nw || (both && v.b.size() != nw)) Fail("speed-up value needs " + std::to_string(nw) + " words per plane");
    for (size_t i = 0; i < nw; ++i) {
        if (!both)
            w.word(v.a[i]);
        else if (pattern == kPatCD)
            w.word(v.b[i]).word(v.a[i]);
        else
            w.word(v.a[i]).word(v.b[i]);
    }
}

// Compresses data cut into pieces of `piece` bytes: {u32 length, block} each.
// lengths_raw: the length words unconverted (little-endian).
Bytes LengthPrefixedBlocks(const Bytes& data, size_t piece, const BlockSpec& row, uint32_t order, bool lengths_raw,
                           std::vector<uint32_t>* lengths = nullptr) {
    ByteWriter w(order);
    for (const Bytes& raw : CutBlocks(data, piece)) {
        // The length written is that of the stored block, not of the raw piece it was made from.
        const Bytes stored = EncodeBlock(row, raw);
        if (lengths_raw)
            w.raw32(static_cast<uint32_t>(stored.size()));
        else
            w.word(static_cast<uint32_t>(stored.size()));
        w.bytes(stored);
        if (lengths) lengths->push_back(static_cast<uint32_t>(stored.size()));
    }
    return w.take();
}

}  // namespace

Bytes EncodeLogOff8(uint64_t v, uint32_t order, bool high_word_first) {
    // Swaps the two halves: 0x0000000100000002 becomes 0x0000000200000001, so that the
    // little-endian form starts with the original high word.
    if (high_word_first) v = (v << 32) | (v >> 32);
    return EncodeUnit(v, order);
}

Bytes EncodeNavRecord(const NavRecord& r, uint32_t order, bool high_word_first) {
    // All width codes are settled first, because the two leading bytes hold them and come before
    // the fields they describe.
    const int dc = PickCode(r.delta_code, r.delta, 3, "a delta log offset");
    const int oc = PickCode(r.vc_off_code, r.vc_off, 3, "a VC log offset");
    const int mc = PickCode(r.max_delta_code, r.max_delta, 3, "a max delta");
    const int cc = PickCode(r.count_code, r.count, 2, "a VC count");
    const int sc = PickCode(r.start_code, r.start, 3, "a start time");
    const int ec = PickCode(r.close_code, r.close, 3, "a close time");
    // ext_flag can set the bit without any extension bytes; a non-empty extension sets it in any
    // case.
    const bool ext = r.ext_flag || !r.extension.empty();
    ByteWriter w(order);
    // Two bits per code, from the lowest: dc 1, oc 2, mc 0 and cc 1 give 1 + 8 + 0 + 64 = 0x49.
    w.u8(static_cast<uint8_t>(dc | (oc << 2) | (mc << 4) | (cc << 6)));
    w.u8(static_cast<uint8_t>(sc | (ec << 2) | (r.got_x ? 0x10 : 0) | (r.got_z ? 0x20 : 0) | (r.nav_flag ? 0x40 : 0) |
                              (ext ? 0x80 : 0)));
    // The fields follow in the order of their codes; none carries a tag, so this order is part of
    // the format.
    PutLogOff(w, r.delta, dc, high_word_first, "delta log offset");
    PutLogOff(w, r.vc_off, oc, high_word_first, "VC log offset");
    PutTime(w, r.max_delta, mc, "max delta");
    PutSized(w, r.count, CodeWidth(cc), "VC count");
    PutTime(w, r.start, sc, "start time");
    PutTime(w, r.close, ec, "close time");
    w.bytes(r.extension);
    return w.take();
}

Bytes EncodeNavVcRecord(const NavVcRecord& r, uint32_t order) {
    const int dc = PickCode(r.delta_code, r.delta, 3, "a delta log offset");
    // A value of 0 or more forces the narrow or wide form; a negative one chooses wide only if the
    // time does not fit 32 bits.
    const bool wide = r.lone_wide >= 0 ? r.lone_wide != 0 : (r.lone_time >> 32) != 0;
    ByteWriter w(order);
    // The wide bit belongs to the lone form, so it stays clear whenever count is not 0.
    w.u8(static_cast<uint8_t>(0xC0 | dc | (r.count == 0 && wide ? 0x04 : 0) | (r.got_x ? 0x08 : 0) |
                              (r.got_z ? 0x10 : 0) | (r.nav_flag ? 0x20 : 0)));
    uint8_t vc = static_cast<uint8_t>(r.count & 0x0F);
    // Bits 4 and 5 mark a lone value and bit 6 an extension. They never occur together, as one
    // needs a zero count and the other a non-zero one.
    if (r.count == 0 && r.has_value) vc |= 0x30;
    if (r.count != 0 && !r.extension.empty()) vc |= 0x40;
    w.u8(vc);
    PutLogOff(w, r.delta, dc, false, "delta log offset");
    // A record with count 0 holds one time and perhaps its value, and ends there; `extension` and
    // `records` are not written for it.
    if (r.count == 0) {
        if (wide)
            w.word(static_cast<uint32_t>(r.lone_time >> 32)).word(static_cast<uint32_t>(r.lone_time));
        else
            PutSized(w, r.lone_time, 4, "lone time");
        if (r.has_value) {
            w.word(static_cast<uint32_t>(r.value.size())).u8(r.value_pattern);
            Bytes v = r.value;
            // Exchanges the two words of each 8-byte pair, bytes 0..7 becoming 4 5 6 7 0 1 2 3, so
            // the second word comes first as in PutPlaneWords. A last part shorter than 8 bytes is
            // left as it is.
            if (r.value_pattern == kPatCD)
                for (size_t at = 0; at + 8 <= v.size(); at += 8)
                    std::rotate(v.begin() + static_cast<std::ptrdiff_t>(at), v.begin() + static_cast<std::ptrdiff_t>(at + 4),
                                v.begin() + static_cast<std::ptrdiff_t>(at + 8));
            w.bytes(v);
        }
        return w.take();
    }
    w.bytes(r.extension).bytes(r.records);
    return w.take();
}

Bytes EncodeOldChainRecord(const OldChainRecord& r, uint32_t order, bool high_word_first) {
    const int dc = PickCode(r.delta_code, r.delta, 3, "a delta log offset");
    const int oc = PickCode(r.vc_off_code, r.vc_off, 3, "a VC log offset");
    ByteWriter w(order);
    // A single leading byte with two codes: dc 1 and oc 2 give 9. This record has no count, times
    // or flags.
    w.u8(static_cast<uint8_t>(dc | (oc << 2)));
    PutLogOff(w, r.delta, dc, high_word_first, "delta log offset");
    PutLogOff(w, r.vc_off, oc, high_word_first, "VC log offset");
    return w.take();
}

// Marks each bit position that differs between any two neighbouring values. Marks are only added,
// so a bit that changes and later returns stays marked.
Bytes SpeedUpBits(uint32_t bits, const std::vector<Bytes>& values, const Bytes* before) {
    Bytes out((bits + 7) / 8, 0);
    if (values.empty()) return out;
    // Without `before`, the first value is compared with itself and marks nothing.
    Bytes prev = before ? *before : values.front();
    for (const Bytes& v : values) {
        // prev is tested too because `before` comes from the caller and may have another length.
        if (v.size() != bits || prev.size() != bits) Fail("speed-up values: one byte per bit");
        for (uint32_t p = 0; p < bits; ++p) {
            if (v[p] == prev[p]) continue;
            // Positions count from the last byte of the value, highest bit first. With 10 bits,
            // v[9] is 0x80 of byte 0, and v[0] has q = 9, which is 0x40 of byte 1.
            const uint32_t q = bits - 1 - p;
            out[q / 8] = static_cast<uint8_t>(out[q / 8] | (0x80u >> (q % 8)));
        }
        prev = v;
    }
    return out;
}

Bytes SpeedUpExtension(uint8_t pattern, uint32_t bits, bool packed, const VcChange& value, const Bytes& speedup,
                       uint32_t order, int bits_code) {
    const int code = PickCode(bits_code, bits, 2, "a speed-up bit size");
    ByteWriter w(order);
    // `packed` sets bit 5 here and below also decides whether both planes are written or only the
    // first, so the flag and the data agree.
    w.u8(static_cast<uint8_t>(0x40 | (packed ? 0x20 : 0) | code)).u8(pattern);
    PutSized(w, bits, CodeWidth(code), "bit size");
    switch (pattern) {
        // Rounds up to whole words: 33 bits need 2. For 0 bits this pattern still writes one word,
        // while the c/d case below writes none.
        case kPatAB: PutPlaneWords(w, pattern, value, bits ? ((bits - 1) >> 5) + 1 : 1, packed); break;
        case kPatCD: PutPlaneWords(w, pattern, value, (bits + 31) >> 5, packed); break;
        case kPatABMem: {
            // Each plane takes q bytes, and a packed value holds two of them. Bytes beyond that
            // are ignored.
            const size_t q = (bits + 7) >> 3;
            if (value.bytes.size() < (packed ? 2 * q : q)) Fail("speed-up memory value too short");
            w.bytes(value.bytes.data(), packed ? 2 * q : q);
            break;
        }
        default: Fail("speed-up values are of pattern 5, 10 or 11");
    }
    // The same size as the result of SpeedUpBits for this bit count: 2 bytes for 10 bits.
    if (speedup.size() != (bits + 7) / 8) Fail("speed-up bytes: (bits + 7) / 8 of them");
    w.bytes(speedup);
    return w.take();
}

Bytes Bc1ClockExtension(uint8_t pattern, uint32_t repeat, uint32_t order) {
    ByteWriter w(order);
    w.u8(pattern).word(repeat);
    return w.take();
}

// EncodeChainLog cuts this output by layout.entry_size(), so the bytes written per entry must
// match it when a field is added or removed.
Bytes EncodeChainLogEntries(const std::vector<ChainLogEntry>& entries, const ChainLogLayout& layout, uint32_t order) {
    ByteWriter w(order);
    for (const ChainLogEntry& e : entries) {
        if (layout.off8)
            w.unit(e.offset);
        else
            PutSized(w, e.offset, 4, "chain log offset");
        if (layout.flags) w.u8(e.flags);
        if (layout.split) w.u8(e.split);
    }
    return w.take();
}

Bytes EncodeChainLog(const std::vector<ChainLogEntry>& entries, const ChainLogLayout& layout, uint32_t order,
                     ChainLogForm form, const BlockSpec& side_row, size_t per_block) {
    const Bytes plain = EncodeChainLogEntries(entries, layout, order);
    if (form == ChainLogForm::Plain) return plain;
    const size_t esize = layout.entry_size();
    // By default as many whole entries as fit the block size, but at least one: entries of 6 bytes
    // and a block size of 100 give 16 entries, a piece of 96 bytes.
    if (per_block == 0) per_block = std::max<size_t>(1, side_row.block_size / esize);
    // A multiple of the entry size, so no entry is split between two blocks.
    const size_t piece = per_block * esize;
    if (form == ChainLogForm::Compressed) return LengthPrefixedBlocks(plain, piece, side_row, order, false);
    // Block area: 8-byte position of the table (from the area's start),
    // blocks {u32 L, L bytes}, table {u32 N, u32 bytes per full block, N x u32 L}.
    std::vector<uint32_t> lengths;
    const Bytes blocks = LengthPrefixedBlocks(plain, piece, side_row, order, true, &lengths);
    ByteWriter w(order);
    // The position counts its own 8 bytes: two blocks of 10 and 20 stored bytes, each with a
    // 4-byte length, take 38, so the table is at 46.
    w.raw64(8 + blocks.size()).bytes(blocks);
    // `piece` is the raw size of a full block; the last one may hold less.
    w.raw32(static_cast<uint32_t>(lengths.size())).raw32(static_cast<uint32_t>(piece));
    for (uint32_t l : lengths) w.raw32(l);
    return w.take();
}

Bytes EncodeRelaySection(uint32_t session, uint8_t width_byte, const std::vector<uint64_t>& offsets, uint32_t order,
                         const BlockSpec& side_row, size_t per_block) {
    // With 0 the loop below would never move forward.
    if (per_block == 0) throw std::invalid_argument("qwaxgen: a relay-point block holds at least one entry");
    ByteWriter blocks(order);
    for (size_t at = 0; at < offsets.size(); at += per_block) {
        ByteWriter raw(order);
        for (size_t i = at; i < std::min(offsets.size(), at + per_block); ++i) {
            // Width byte 1 selects 8-byte offsets, any other value 4-byte ones.
            if (width_byte == 1)
                raw.unit(offsets[i]);
            else
                raw.word(static_cast<uint32_t>(offsets[i]));
        }
        const Bytes stored = EncodeBlock(side_row, raw.data());
        blocks.word(static_cast<uint32_t>(stored.size())).bytes(stored);
    }
    ByteWriter w(order);
    // The total size comes before the blocks and includes their length words, which is why they
    // are collected in a writer of their own first. Without offsets it is 0.
    w.word(session).word(0).u8(width_byte).unit(blocks.size()).bytes(blocks.data());
    return w.take();
}

Bytes EncodeVcCounts4(const std::vector<uint64_t>& counts, uint32_t order) {
    ByteWriter w(order);
    w.word(static_cast<uint32_t>(counts.size()));
    for (uint64_t c : counts) PutSized(w, c, 4, "value-change count");
    return w.take();
}

Bytes EncodeVcCountGroups(const std::vector<uint64_t>& counts, uint32_t order) {
    ByteWriter w(order);
    for (size_t g = 0; g < counts.size(); g += 4) {
        const size_t end = std::min(counts.size(), g + 4);
        uint8_t control = 0;
        ByteWriter body(order);
        for (size_t i = g; i < end; ++i) {
            const int code = NarrowCode(counts[i]);
            // The first count of a group uses the lowest two bits: codes 0 and 1 give 0x04. A
            // short last group leaves its upper codes 0, so the bytes alone do not tell how many
            // counts there are; EncodeVcCountsPacked writes the total in front.
            control |= static_cast<uint8_t>(code << (2 * (i - g)));
            if (code == 3)
                body.unit(counts[i]);
            else
                PutSized(body, counts[i], CodeWidth(code), "value-change count");
        }
        w.u8(control).bytes(body.data());
    }
    return w.take();
}

Bytes EncodeVcCountsPacked(const std::vector<uint64_t>& counts, uint32_t order, const BlockSpec& row,
                           size_t groups_per_block) {
    ByteWriter w(order);
    w.word(static_cast<uint32_t>(counts.size()));
    // Always whole groups of four, so no control byte covers counts of two blocks: 2 groups per
    // block split 20 counts into 8, 8 and 4. With 0 all counts go into one block, and the minimum
    // of 1 keeps the step above zero.
    const size_t per = groups_per_block ? groups_per_block * 4 : std::max<size_t>(counts.size(), 1);
    for (size_t at = 0; at < counts.size(); at += per) {
        const std::vector<uint64_t> part(counts.begin() + static_cast<std::ptrdiff_t>(at),
                                         counts.begin() + static_cast<std::ptrdiff_t>(std::min(counts.size(), at + per)));
        const Bytes stored = EncodeBlock(row, EncodeVcCountGroups(part, order));
        w.word(static_cast<uint32_t>(stored.size())).bytes(stored);
    }
    return w.take();
}

// With eight_byte false the result equals that of EncodeVcCounts4.
Bytes EncodeVcCountsLive(const std::vector<uint64_t>& counts, uint32_t order, bool eight_byte) {
    ByteWriter w(order);
    w.word(static_cast<uint32_t>(counts.size()));
    for (uint64_t c : counts) {
        if (eight_byte)
            w.unit(c);
        else
            PutSized(w, c, 4, "value-change count");
    }
    return w.take();
}

BlockSpec VcCountBlockSpec(uint8_t method, bool two_stage) {
    BlockSpec row;
    row.block_size = 0x200000;
    row.two_stage = two_stage;
    // Both stages get the same method, so the caller's choice holds whether or not two_stage is
    // set.
    row.first_method = method;
    row.method = method;
    row.checksum = false;
    return row;
}

}  // namespace qwaxgen
