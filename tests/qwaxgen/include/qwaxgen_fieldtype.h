// qwaxgen field types: the records of the field-type stream and the
// field-type area in the data file or in the ".field" companion.
//
// A record is its tag byte, then (all but tag 21) a mask byte:
//   bit 6     own idcode is a 4-byte int (else u16)
//   bits 4-5  width of the base / member count: 0 u8, 1 u16, 2 u32
//   bits 0-3  per record
// Widths are chosen from the values unless forced. Member lists: a flag
// byte before members 0, 8, ... (bit i % 8: a 4-byte idcode, else one byte),
// then the names. Range lists: a range byte before dimensions 0, 2, ...
// (even dimension bits 6-7 / 4-5, odd 2-3 / 0-1; code 0 value 0 and nothing
// written, 1 u8, 2 u16, 3 u32).
//
// The area (FieldArea) cuts the stream into blocks at the given offsets
// (every block at most the buffer type's size) and writes
//   data file: area length (4 bytes, 8 with 64-bit companion sizes), then
//              per block its stored length (u32) and the block, then 0;
//   ".field":  the birth-time prefix, then the same without the area length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qwaxgen_bytes.h"
#include "qwaxgen_file.h"

namespace qwaxgen {

inline constexpr uint8_t kFtEndMark = 0x80;

struct FtRange {
    int32_t left = 0, right = 0;
    int left_code = -1, right_code = -1;  // -1: by value (0 when the value is 0)
};
struct FtMember {
    int32_t idcode = 0;
    std::string name;
    bool wide = false;  // forces the 4-byte form (values above 255 always take it)
};

// Common fields of the records below.
struct FtHead {
    int32_t idcode = 0;
    bool wide_id = false;  // forces the 4-byte own idcode (negative or > 65535 always)
};

// Width code (0 u8, 1 u16, 2 u32) of an unsigned value.
uint8_t FtCode(uint32_t v);

// Tag 0.
Bytes FtField(FtHead h, int32_t base, std::string name, uint8_t radix = 0, bool hidden = false, uint32_t order = kHostOrder);
// Tags 1 and 10: values are host images of the base's element size (converted
// with `conv` per value: Raw, Half, Word or Unit).
Bytes FtEnum(FtHead h, int32_t base, std::optional<std::string> name, std::vector<std::string> literals,
             std::vector<Bytes> values, Conv conv, uint32_t order = kHostOrder, uint8_t tag = 1);
// Tag 2 (packed array; mask bit 3: two-byte dimension count).
Bytes FtPackedArray(FtHead h, int32_t base, std::vector<FtRange> ranges, uint32_t order = kHostOrder,
                    bool wide_dim = false);
// Tags 11, 15, 16, 22.
Bytes FtUnpackedArray(uint8_t tag, FtHead h, int32_t base, std::vector<FtRange> ranges, uint32_t order = kHostOrder);
// Tag 3.
Bytes FtCArray(FtHead h, int32_t base, uint32_t size, uint32_t flatten, uint32_t order = kHostOrder);
// Tags 4, 5, 12, 13, 17, 18, 19, 20, 23 (tag_enum written for 20 only).
Bytes FtStruct(uint8_t tag, FtHead h, uint32_t flatten, std::vector<FtMember> members, uint32_t order = kHostOrder,
               int32_t tag_enum = 0);
// Tag 6.
Bytes FtScBase(FtHead h, int32_t base, uint32_t size, uint32_t order = kHostOrder);
// Tag 7 (no integer length: mask bits 0-1 are 3 and nothing is written).
Bytes FtScFix(FtHead h, int32_t base, uint32_t word, std::optional<uint32_t> length, uint32_t order = kHostOrder);
// Tags 8 and 9.
Bytes FtFifo(FtHead h, int32_t base, uint32_t max_count, uint32_t flatten, uint32_t order = kHostOrder);
Bytes FtTlmFifo(FtHead h, int32_t base, uint32_t order = kHostOrder);
// Tag 14.
Bytes FtVector(FtHead h, int32_t base, uint32_t left, uint32_t right, uint32_t order = kHostOrder);
// Tag 24: bounds and unit values with their smallest widths (1, 2, 4, 8).
Bytes FtPhysical(FtHead h, int32_t base, uint64_t left, uint64_t right, std::vector<uint64_t> units,
                 std::vector<std::string> unit_names, uint32_t order = kHostOrder);

struct FieldArea {
    Bytes stream;                  // the records (with end marks where wanted)
    std::vector<size_t> cuts;      // stream offsets where a new block starts
    bool end_mark = true;          // append 0x80 at the stream's end
    bool eight_byte_length = false;  // data file: the area length in 8 bytes
    // Stored block lengths written in place of the real ones (damage).
    std::vector<std::optional<uint32_t>> length_override;
    bool omit_terminator = false;  // leave the final 0 length out
};

// The raw blocks of an area as the reader decompresses them.
std::vector<Bytes> FieldAreaBlocks(const FieldArea& area);
// Appends the area to the data file and sets close field_type_layout_uoff
// and flush total_field_type_blk_count (unless total is given).
void AppendFieldArea(File20& file, const FieldArea& area, std::optional<uint32_t> total = {});
// The ".field" companion's content (without the prefix) for the header's
// block configuration; sets flush total_field_type_blk_count in the header.
Bytes FieldCompanion(Header20& header, const FieldArea& area);

}  // namespace qwaxgen
