// qwaxgen 1.x value changes (see qwaxgen_vc1x.h).
#include "qwaxgen_vc1x.h"

#include <algorithm>

#include "qwaxgen_blocks.h"
#include "vc_fields.h"

namespace qwaxgen {

using namespace vcfield;

namespace {

// A code of 0 or more is taken as forced, a negative one asks for the narrowest width.
int Narrow(uint64_t v, int forced) { return forced >= 0 ? forced : NarrowCode(v); }

// A width-coded field: 1, 2, 4 bytes, or (code 3) two words high first.
void PutCoded(ByteWriter& w, uint64_t v, int code, const char* what) {
    if (code == 3) {
        w.xtag(static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v));
        return;
    }
    PutSized(w, v, CodeWidth(code), what);
}

// The distance between two times in either direction, so records may run forward or backward: 100
// and 90 give 10 both ways round.
uint64_t Back(uint64_t prev, uint64_t t) { return prev >= t ? prev - t : t - prev; }

void PutPattern(ByteWriter& w, const Pattern1x& p) {
    // The automatic code stops at 2 because code 3 means that no count is stored.
    const int cc = p.count_code >= 0 ? p.count_code : std::min(NarrowCode(p.n), 2);
    w.u8(p.style);
    // The upper nibble is newest plus 1, bit 2 marks wide times and bits 0-1 hold the count code.
    // Newest 1 with wide times and count code 0 gives 0x24.
    w.u8(static_cast<uint8_t>(((p.newest + 1) << 4) | (p.wide_times ? 4 : 0) | cc));
    if (cc < 3) PutSized(w, p.n, CodeWidth(cc), "pattern count");
    if (p.style == 1) {
        // Times go in groups of up to four behind one byte of width codes. The fields are
        // collected first because that byte precedes them.
        for (size_t i = 0; i < p.times.size(); i += 4) {
            uint8_t codes = 0;
            std::vector<std::pair<uint64_t, int>> f;
            for (size_t k = i; k < std::min(i + 4, p.times.size()); ++k) {
                // The first time is absolute and the others are distances from their neighbour.
                // Times 500 and 480 become 500 (code 1) and 20 (code 0), so the code byte is 0x01.
                const uint64_t v = k == 0 ? p.times[0] : Back(p.times[k - 1], p.times[k]);
                const int c = Narrow(v, p.time_code);
                codes |= static_cast<uint8_t>(c << (2 * (k - i)));
                f.emplace_back(v, c);
            }
            w.u8(codes);
            for (auto [v, c] : f) PutCoded(w, v, c, "zero-one time");
        }
        return;
    }
    const int tc = Narrow(p.newest_time, p.time_code);
    // Duration code 3 likewise means no field, hence the limit of 2.
    const int dc = p.dur_code >= 0 ? p.dur_code : std::min(NarrowCode(p.duration), 2);
    w.u8(static_cast<uint8_t>((dc << 2) | tc));
    PutCoded(w, p.newest_time, tc, "newest time");
    if (dc < 3) PutSized(w, p.duration, CodeWidth(dc), "duration");
    if (p.style == 2)
        for (const Bytes& v : p.values) w.bytes(v);
}

}  // namespace

VcData1x::VcData1x(uint32_t order, unsigned minor, uint32_t block_size)
    : w_(order), minor_(minor), block_size_(block_size) {
    // The upper limit matches logvd_at, which keeps the offset within a block in the 20 bits below
    // the block number.
    if (block_size == 0 || block_size > (1u << 20)) Fail("1.x value-change blocks are 1 to 2^20 bytes");
}

uint64_t VcData1x::logvd_at(size_t pos) const {
    // With blocks of 4096 bytes, position 5000 is offset 904 of block 1, giving 0x100000 + 905.
    // The added 1 keeps 0 free to mean "no previous segment".
    return (uint64_t{pos / block_size_} << 20) + pos % block_size_ + 1;
}

// Adding empty bytes writes nothing and returns the address of the next segment.
uint64_t VcData1x::add_raw(const Bytes& b) {
    const uint64_t at = logvd_at(w_.size());
    w_.bytes(b);
    return at;
}

uint64_t VcData1x::add(const Seg1x& s, uint64_t prev) {
    // Taken before the header is written, since the next segment's distance refers to this
    // address.
    const uint64_t at = logvd_at(w_.size());
    const uint64_t distance = s.distance.value_or(prev ? at - prev : 0);
    // One bit needs no size field. Sizes 2 to 256 store size - 1 in a byte, larger ones in two
    // bytes.
    int bc = s.bit_code >= 0 ? s.bit_code : (s.bit_size == 1 ? 0 : (s.bit_size - 1 < 0x100 ? 1 : 2));
    int dcode = distance == 0 ? 3 : std::min(NarrowCode(distance), 2);
    uint8_t h = static_cast<uint8_t>((bc << 2) | (s.big_distance ? 0x10 : dcode) | (s.pattern ? 0x20 : 0));
    w_.u8(h);
    if (bc == 1) w_.u8(static_cast<uint8_t>(s.bit_size - 1));
    if (bc == 2) w_.half(static_cast<uint16_t>(s.bit_size - 1));
    if (s.big_distance)
        w_.xtag(static_cast<uint32_t>(distance >> 32), static_cast<uint32_t>(distance));
    else if (dcode < 3)
        PutSized(w_, distance, CodeWidth(dcode), "distance");
    // A pattern replaces the records, so neither records nor the end byte follow it.
    if (s.pattern) {
        PutPattern(w_, *s.pattern);
        return at;
    }
    for (size_t i = 0; i < s.recs.size(); ++i) {
        const Rec1x& r = s.recs[i];
        const uint64_t tf = i == 0 ? r.time : Back(s.recs[i - 1].time, r.time);
        const int tc = Narrow(tf, r.time_code);
        int sc = 0;
        // Numbers are stored less 1. Codes 1 and 2 stand for 2 and 4 bytes from minor 2 on, for 1
        // and 2 bytes before; so 256 still fits one byte in the older form.
        if (r.seq) sc = r.seq_code >= 0 ? r.seq_code : (minor_ >= 2 ? (*r.seq - 1 < 0x10000 ? 1 : 2) : (*r.seq - 1 < 0x100 ? 1 : 2));
        // A small value sits in the upper nibble plus 1; nibble 0 tells that value bytes follow.
        const uint8_t hi = r.small ? static_cast<uint8_t>((*r.small + 1) << 4) : 0;
        w_.u8(static_cast<uint8_t>(hi | (sc << 2) | tc));
        if (!r.small) w_.bytes(r.value);
        if (r.seq) {
            const size_t width = minor_ >= 2 ? (sc == 1 ? 2 : 4) : (sc == 1 ? 1 : 2);
            PutSized(w_, *r.seq - 1, width, "sequence number");
        }
        PutCoded(w_, tf, tc, "time");
    }
    // The end byte has the shape of a record header with sequence code 3, a code that is not
    // chosen automatically above.
    w_.u8(0x0C);
    return at;
}

size_t VcData1x::size() const { return w_.size(); }

size_t VcData1x::block_count() const { return (w_.size() + block_size_ - 1) / block_size_; }

void VcData1x::place(File1x& f, bool compressed, uint8_t method) const { map_blocks(f, compressed, method, w_.size()); }

// Maps the full blocks and stores the rest as plain bytes outside the map. With 10000 bytes in
// blocks of 4096, 8192 are mapped and 1808 are left over, whose position is returned.
uint64_t VcData1x::place_unfinished(File1x& f, bool compressed, uint8_t method) const {
    const size_t full = w_.size() / block_size_ * block_size_;
    map_blocks(f, compressed, method, full);
    const Bytes& all = w_.data();
    return f.add_vc_bytes(Bytes(all.begin() + static_cast<std::ptrdiff_t>(full), all.end()));
}

void VcData1x::map_blocks(File1x& f, bool compressed, uint8_t method, size_t end) const {
    // A block-map header lists 255 blocks; more take further headers.
    constexpr size_t kPerMap = 255;
    BlkMap1x map;
    const Bytes& all = w_.data();
    for (size_t at = 0; at < end; at += block_size_) {
        // The full map is written when a further block arrives, not when it fills up, so the last
        // map is left for the call after the loop.
        if (map.entries.size() == kPerMap) {
            f.add_blk_map(map);
            map = BlkMap1x{};
        }
        const Bytes raw(all.begin() + static_cast<std::ptrdiff_t>(at),
                        all.begin() + static_cast<std::ptrdiff_t>(std::min(end, at + block_size_)));
        if (compressed) {
            const Bytes packed = Compress(method, raw);
            map.entries.emplace_back(f.add_vc_bytes(packed), static_cast<int32_t>(packed.size()));
        } else {
            // The top bit of the length marks an uncompressed block, which makes the stored number
            // negative.
            map.entries.emplace_back(f.add_vc_bytes(raw), static_cast<int32_t>(0x80000000u | raw.size()));
        }
    }
    // Runs even when there were no blocks, so an empty map is added in that case.
    f.add_blk_map(map);
}

}  // namespace qwaxgen
