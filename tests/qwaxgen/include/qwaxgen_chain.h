// qwaxgen value-change chains: the chain records that the value-change chain
// blocks hold (one per navigation node, linked backwards per var), their
// extensions, the max-start chain log (one entry per idcode, in three storage
// forms) and the value-change count table.
//
// Chain records of 2.3 and later files, by the first byte M (the VC chain mask):
//   M below 0xC0, the NavDB record: M bits 0-1 delta log offset code, 2-3 VC
//     log offset code, 4-5 max delta code, 6-7 VC count code; flag byte F:
//     bits 0-1 start code, 2-3 close code, 4 got X, 5 got Z, 6 navigation
//     flag, 7 an extension follows; then delta log offset, VC log offset,
//     max delta, VC count, start, close (start and close relative to the
//     shifted time tag), extension. Codes 0, 1, 2, 3 = 1, 2, 4, 8 bytes.
//   M 0xC0 and above, the NavDB-with-VC record: M bits 0-1 delta code, bit 2
//     an 8-byte lone time, bit 3 got X, bit 4 got Z, bit 5 navigation flag;
//     VC byte: bits 0-3 the count (0-14), bits 4-5 (count 0) a value follows,
//     bit 6 (count 1 and more) an extended VC chain follows; delta log offset;
//     count 0: the lone time (absolute), [u32 length, pattern byte, value];
//     count 1 and more: [extension], then the var's records (a segment).
// Chain records of 2.0-2.2 files: M bits 0-1 delta code, 2-3 VC log offset
//   code, then the two offsets.
// A logical offset is block index x block size + offset in block (the block
// size of the value-change blocks for VC log offsets, of the chain blocks for
// chain log offsets). The delta log offset is the record's chain log offset
// minus that of the var's previous record (0: the var's oldest record).
//
// Choices where the layouts leave the encoding open (the reader must make the
// same ones, or test both):
//  - 2- and 4-byte fields are 16- and 32-bit integers, 8-byte times a high
//    word then a low word, each a 32-bit integer.
//  - 8-byte logical offsets are the 64-bit value in the file's 8-byte unit
//    form (little-endian, all eight bytes reversed for both foreign orders),
//    i.e. the low word first after the reversal (machine endian type 1).
//    high_word_first puts the high word first after the reversal (the
//    reading under machine endian type 2).
//  - The rosync value of a count-0 NavDB-with-VC record is stored as given
//    (never converted), except that for pattern 10 the two 4-byte halves of
//    each 8-byte unit are exchanged, as the reader exchanges them back.
//  - Max-start chain log, the compressed form without a table: blocks of a
//    4-byte length (32-bit integer) and that many bytes, no end marker; the
//    form with a table: every 4-byte integer and the 8-byte table position
//    stored unconverted (little-endian), as the chain-log block reader reads
//    them without swapping.
//  - Value-change count table: the 4 bytes in front of the counts (and after
//    the birth time of a ".vcc" companion) hold the number of counts as a
//    32-bit integer; the packed form's block stream has no end marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qwaxgen_blocks.h"
#include "qwaxgen_bytes.h"
#include "qwaxgen_vc.h"

namespace qwaxgen {

// An 8-byte logical offset in file form (see the choice above).
Bytes EncodeLogOff8(uint64_t v, uint32_t order, bool high_word_first = false);

// NavDB record. Codes -1: the narrowest (the VC count at most code 2).
struct NavRecord {
    uint64_t delta = 0;
    uint64_t vc_off = 0;
    uint64_t max_delta = 0;
    uint32_t count = 0;
    uint64_t start = 0, close = 0;  // relative to the shifted time tag
    bool got_x = false, got_z = false, nav_flag = false;
    bool ext_flag = false;  // flag bit 7 also without extension bytes
    Bytes extension;        // non-empty: flag bit 7 and these bytes
    int delta_code = -1, vc_off_code = -1, max_delta_code = -1, count_code = -1, start_code = -1, close_code = -1;
};
Bytes EncodeNavRecord(const NavRecord& r, uint32_t order, bool high_word_first = false);

// NavDB-with-VC record.
struct NavVcRecord {
    uint64_t delta = 0;
    uint8_t count = 0;  // 1-14 with records; 0 an event or rosync record; 15 damaged
    bool got_x = false, got_z = false, nav_flag = false;
    int delta_code = -1;
    // count 0
    uint64_t lone_time = 0;
    int lone_wide = -1;  // 1: 8-byte lone time, 0: 4 bytes, -1: by its high word
    bool has_value = false;
    uint8_t value_pattern = 0;
    Bytes value;
    // count 1 and more
    Bytes extension;  // non-empty: VC byte bit 6 and these bytes
    Bytes records;    // the segment
};
Bytes EncodeNavVcRecord(const NavVcRecord& r, uint32_t order);

// Chain record of 2.0-2.2 files.
struct OldChainRecord {
    uint64_t delta = 0;
    uint64_t vc_off = 0;
    int delta_code = -1, vc_off_code = -1;
};
Bytes EncodeOldChainRecord(const OldChainRecord& r, uint32_t order, bool high_word_first = false);

// Offset of the delta log offset inside an encoded record.
inline constexpr size_t kNavDeltaAt = 2;
inline constexpr size_t kOldChainDeltaAt = 1;

// Extended VC chain (a packed speed-up value) of pattern 5 (a/b bus), 10
// (c/d bus) or 11 (a/b memory): extension byte 0x40 | packed << 5 | bit-size
// code, pattern, bit size, the value (packed: both planes, else the first),
// then (bits + 7) / 8 speed-up bytes. value: planes a, b (words) for 5 and
// 10, bytes (a bytes then b bytes) for 11.
Bytes SpeedUpExtension(uint8_t pattern, uint32_t bits, bool packed, const VcChange& value, const Bytes& speedup,
                       uint32_t order, int bits_code = -1);
// The speed-up bytes of a packed top var's node: the bit positions whose
// value changes inside the node. values: the node's values, one byte per
// bit, position 0 first; before: the value before the node (none: the
// node's first value). Bit q (byte q / 8, counted from the byte's most
// significant bit) stands for position bits - 1 - q.
Bytes SpeedUpBits(uint32_t bits, const std::vector<Bytes>& values, const Bytes* before = nullptr);
// The clock extension of a one-bit var (fixed header byte 251 set): a
// pattern byte and a 4-byte repeat count.
Bytes Bc1ClockExtension(uint8_t pattern, uint32_t repeat, uint32_t order);

// ---- max-start value-change chain log --------------------------------------

struct ChainLogEntry {
    uint64_t offset = 0;  // chain log offset of the var's newest record; 0: none
    uint8_t flags = 0;    // bit 0 holder flag, bit 2 the var has glitches
    uint8_t split = 0;    // split value-change file of the var
};

struct ChainLogLayout {
    bool off8 = false;   // 8-byte offsets (flush byte 196)
    bool flags = true;   // the flag byte (format 2.3 and later)
    bool split = false;  // the split-file byte (extend-close byte 134 non-zero)
    size_t entry_size() const { return (off8 ? 8 : 4) + (flags ? 1 : 0) + (split ? 1 : 0); }
};

enum class ChainLogForm : uint8_t {
    Plain,            // the entries one after another
    Compressed,       // blocks {u32 length, block}, side-data configuration
    CompressedTable,  // {8-byte table position, blocks {u32 L, block}, table {N, bytes per block, N lengths}}
};

Bytes EncodeChainLogEntries(const std::vector<ChainLogEntry>& entries, const ChainLogLayout& layout, uint32_t order);
// per_block: entries per block (0: as many as the row's block size holds).
Bytes EncodeChainLog(const std::vector<ChainLogEntry>& entries, const ChainLogLayout& layout, uint32_t order,
                     ChainLogForm form, const BlockSpec& side_row, size_t per_block = 0);

// One relay-point section: head {u32 session, u32 0, u8 width byte (1:
// 8-byte entries, else 4-byte), u64 length of what follows}, then blocks
// {u32 length, block in the side-data row} of `per_block` entries, one
// logical offset per idcode from 0 on.
Bytes EncodeRelaySection(uint32_t session, uint8_t width_byte, const std::vector<uint64_t>& offsets, uint32_t order,
                         const BlockSpec& side_row, size_t per_block);

// ---- value-change count table ------------------------------------------------

// 4-byte form: the leading word, then a 32-bit count per idcode.
Bytes EncodeVcCounts4(const std::vector<uint64_t>& counts, uint32_t order);
// Packed 8-byte form: the leading word, then blocks {u32 length, block} of
// groups {control byte, four counts of 1, 2, 4 or 8 bytes}; groups_per_block
// 0: one block.
Bytes EncodeVcCountsPacked(const std::vector<uint64_t>& counts, uint32_t order, const BlockSpec& row,
                           size_t groups_per_block = 0);
// The groups of the packed form before compression.
Bytes EncodeVcCountGroups(const std::vector<uint64_t>& counts, uint32_t order);
// The data of a ".vcc" companion after its birth time: the leading word, then
// 8-byte counts (unit form) or 4-byte counts.
Bytes EncodeVcCountsLive(const std::vector<uint64_t>& counts, uint32_t order, bool eight_byte);
// How the packed counts are compressed: the file's method byte (fixed byte
// 65) for both stages, two stages when fixed byte 48 is set, no checksum.
BlockSpec VcCountBlockSpec(uint8_t method, bool two_stage);

}  // namespace qwaxgen
