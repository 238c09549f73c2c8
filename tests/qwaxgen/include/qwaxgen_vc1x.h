// qwaxgen 1.x value changes: the segments of a var's backward chain and the
// value-change blocks they are cut into.
//
// Segment: header (bits 0-1 distance width code, 3: none; bits 2-3 bit-size
// field: 0 none (bit size 1), 1 one byte, 2 two bytes, holding the bit size
// - 1; bit 4 an 8-byte distance as two words high first; bit 5 a pattern
// segment), the bit size, the distance back to the segment before (0: the
// chain's first), then the records newest first and the terminator 0x0C, or
// the pattern body.
//
// Ordinary record r: bits 4-7 a one-byte value + 1 (0: the value bytes
// follow r), bits 2-3 the sequence-number field (from minor version 2 on
// code 1 two bytes, 2 four bytes; before it 1 one byte, 2 two bytes; the
// field holds the number - 1), bits 0-1 the time field (1, 2, 4 bytes, or
// two words high first). The first record's time is absolute, the later
// ones distances back from the record before. Value bytes are written as
// given (in the file's order).
//
// Pattern body: style, flags (bits 0-1 count width, bit 2 8-byte times in
// the store, bits 4-7 the newest value + 1), the count, then:
//   zero-one cycle  the times newest first, a code byte of four 2-bit width
//                   codes before every four (first absolute, then distances)
//   same duration   width byte (bits 0-1 newest time, 2-3 duration), newest
//                   time, duration, the values newest first
//   clock           width byte, newest time, duration
//
// Blocks: the segments are laid end to end in one stream, cut into blocks
// of block_size bytes (a segment may cross a block end); a position's log VD
// is block << 20 + offset + 1. Blocks are stored raw (block-map size word:
// bit 31 set, the length in the low 21 bits) or compressed with the file's
// method (the stored length). A file still being written keeps its last,
// unfinished block unmapped and raw at the header's end of the value
// changes (place_unfinished).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "qwaxgen_bytes.h"
#include "qwaxgen_file1x.h"

namespace qwaxgen {

struct Rec1x {
    uint64_t time = 0;
    std::optional<uint8_t> small;  // a one-byte value in r (0..14)
    Bytes value;                   // else the value bytes
    std::optional<uint32_t> seq;   // >= 1
    int time_code = -1, seq_code = -1;
};

struct Pattern1x {
    uint8_t style = 3;  // 1 zero-one cycle, 2 same duration, 3 clock
    uint8_t newest = 1;
    bool wide_times = false;
    uint32_t n = 0;
    int count_code = -1;
    std::vector<uint64_t> times;  // zero-one cycle: newest first
    uint64_t newest_time = 0, duration = 0;
    std::vector<Bytes> values;    // same duration: newest first
    int time_code = -1, dur_code = -1;
};

struct Seg1x {
    uint32_t bit_size = 1;
    int bit_code = -1;  // -1: none for 1 bit, else the narrowest
    bool big_distance = false;
    std::optional<uint64_t> distance;  // written instead of the one to the segment before
    std::vector<Rec1x> recs;           // newest first
    std::optional<Pattern1x> pattern;
};

class VcData1x {
public:
    VcData1x(uint32_t order, unsigned minor, uint32_t block_size = 0x1000);
    // Appends the segment, chained back to the one at prev (0: none); its log VD.
    uint64_t add(const Seg1x& s, uint64_t prev = 0);
    // Bytes as they are; the log VD where they start.
    uint64_t add_raw(const Bytes& b);
    size_t block_count() const;
    // Bytes of the stream and of a block.
    size_t size() const;
    uint32_t block_size() const { return block_size_; }
    // The blocks into the file (raw, or compressed with method) and the
    // block maps listing them (255 blocks to a map).
    void place(File1x& f, bool compressed, uint8_t method = 2) const;
    // As a file still being written holds them: the full blocks as place()
    // puts them, the bytes of the last, unfinished block raw behind them
    // and in no map (the block right past the mapped ones); the offset of
    // those bytes, the header's end of the value changes.
    uint64_t place_unfinished(File1x& f, bool compressed, uint8_t method = 2) const;

private:
    void map_blocks(File1x& f, bool compressed, uint8_t method, size_t end) const;
    uint64_t logvd_at(size_t pos) const;
    ByteWriter w_;
    unsigned minor_;
    uint32_t block_size_;
};

}  // namespace qwaxgen
