// qwaxgen sessions and side tables of the value changes: the session list
// with its block directories, the string area, the redundant block list, the
// x-list (per-session delta-time tables), side-data block streams and the
// suffixes of the companion files of a file being written.
//
// Session list record (no header, no padding, records end to end):
//   u8 0x0F, start {H, L}, close {H, L} (32-bit words; main list relative to
//   the shifted time tag), [u8 is_analog when the checkpoint is 27 or more],
//   u32 first value-change block index, count w, w x {8-byte offset unit,
//   u32 stored length}, count w, chain block layouts the same way. w is 2
//   bytes when the checkpoint is above 2 or the block size is 32 KiB (always
//   in a split value-change file's list), else 1 byte.
// Redundant block list: u8 0xFF, u32 count, count x {u32 first, u32 last}.
// String area: [8 bytes when the checkpoint is 8 or more: the birth time],
//   then NUL-terminated strings (string i has index i), or, compressed, a
//   side-data block stream of the same bytes. Its size counts the 8 bytes
//   and the bytes before compression.
// X-list: a size prefix, then per session {u8 0xFE, u32 count, [u8 width 4
//   or 8, groups {code byte, up to four elements of 1, 2, 4 or 8 bytes}]},
//   plain, or as a side-data block stream when flush byte 230 bit 0 is set.
// Side-data block stream: {u32 length, block made with the side-data (type 6)
//   row of the block configuration} ..., then the end marker in place of a
//   length.
//
// Choices where the layouts leave the encoding open:
//  - The 8 bytes in front of a string area inside the data file hold the
//    birth time, as in the ".str" companion.
//  - An x-list element of code 3 is a high word then a low word (32-bit
//    integers); 2-byte elements are 16-bit integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qwaxgen_blocks.h"
#include "qwaxgen_bytes.h"
#include "qwaxgen_header.h"

namespace qwaxgen {

// ---- session list -------------------------------------------------------------

struct SessionRecord {
    uint8_t marker = 0x0F;
    uint64_t start = 0, close = 0;  // as stored
    uint8_t is_analog = 0;
    uint32_t start_vc_blk_idx = 0;
    std::vector<BlockLayout> vc_blocks, chain_blocks;
    // Counts written in place of the real ones (damaged lists).
    std::optional<uint32_t> vc_blk_count, chain_blk_count;
};

struct SessionListLayout {
    uint32_t order = kHostOrder;
    bool analog_byte = true;  // checkpoint 27 or more
    bool wide_counts = true;  // 2-byte block counts

    // The layout of a main file's list from its header (checkpoint, block size).
    static SessionListLayout Of(const Header20& h);
    // The layout of a split value-change file's list (2-byte counts).
    static SessionListLayout OfSplit(const Header20& h);
};

Bytes EncodeSessionRecord(const SessionRecord& s, const SessionListLayout& layout);
Bytes EncodeSessionList(const std::vector<SessionRecord>& sessions, const SessionListLayout& layout);

// ---- side-data streams, string area, redundant list ---------------------------

// {u32 length, EncodeBlock(row, raw)} per raw block, then end_marker.
Bytes EncodeSideStream(const std::vector<Bytes>& raw_blocks, const BlockSpec& row, uint32_t order,
                       uint32_t end_marker = 0);
// Cuts data into raw blocks of at most piece bytes (piece 0: one block).
std::vector<Bytes> CutBlocks(const Bytes& data, size_t piece);

// The strings end to end, each with its NUL.
Bytes EncodeStrings(const std::vector<std::string>& strings);
// A string area: prefix (8 bytes or none), then the strings plain or, with a
// row, as a side-data stream of blocks of at most piece bytes.
Bytes EncodeStringArea(const std::vector<std::string>& strings, const Bytes& prefix, uint32_t order,
                       const BlockSpec* compressed_row = nullptr, size_t piece = 0);
// The area size the header records: prefix plus the plain strings.
uint64_t StringAreaSize(const std::vector<std::string>& strings, size_t prefix_size);

Bytes EncodeRedundantList(const std::vector<std::pair<uint32_t, uint32_t>>& ranges, uint32_t order,
                          std::optional<uint32_t> count = std::nullopt, uint8_t marker = 0xFF);

// ---- x-list -----------------------------------------------------------------

struct XListRow {
    uint8_t width = 0;  // 4 or 8; 0: 8 when an element needs more than 32 bits, else 4
    std::vector<uint64_t> elements;
};

// The sections of every session.
Bytes EncodeXListData(const std::vector<XListRow>& rows, uint32_t order);

enum class XListSizeForm : uint8_t {
    Word,          // u32 size
    Unit,          // 8-byte size (checkpoint 55-57, or 59 and up with extend-close byte 137 = 1)
    ZeroThenUnit,  // u32 0, then an 8-byte size
};
// The list of a closed file: size prefix (the size of the data before
// compression), then the data plain or as a side-data stream.
Bytes EncodeXList(const Bytes& data, uint32_t order, XListSizeForm form, const BlockSpec* compressed_row = nullptr,
                  size_t piece = 0);
// The size form a reader picks for this header: Word where 64-bit sizes are
// supported (the ZeroThenUnit form is the writer's choice for sizes of 2^32
// and more there), Unit for checkpoints 55-57 and 59+ with extend-close byte
// 137 set, else Word.
XListSizeForm XListSizeFormOf(const Header20& h);

// ---- companion files ---------------------------------------------------------

// The suffixes of the companion files of the value-change tables.
inline constexpr const char* kSListSuffix = ".slist";
inline constexpr const char* kChainSuffix = ".chain";
inline constexpr const char* kStrSuffix = ".str";
inline constexpr const char* kRListSuffix = ".rlist";
inline constexpr const char* kVccSuffix = ".vcc";
inline constexpr const char* kXListSuffix = ".xlist";

// A companion file's image: the birth-time prefix when the checkpoint is 8
// or more, then data.
Bytes CompanionImage(const Header20& h, const Bytes& data);
// The prefix that the companions of this header carry (empty below checkpoint 8).
Bytes CompanionPrefixOf(const Header20& h);

}  // namespace qwaxgen
