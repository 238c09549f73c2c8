// qwaxgen containers: the files that hold or name other files.
//
// KXW / RTD container (32-bit integers little-endian):
//   0 magic (0x94189400 KXW index, 0x94189487 RTD), 4 buffer size B,
//   8..1023 zero, then chunks {u32 length L, L bytes of zlib data, one byte:
//   XOR of the L bytes}, then the end marker 0xFFFF9487.
//
// Joined file (little-endian): 16-byte head {0, 0x07151129, int64 table
// offset}, the members' bytes, the listing (member 0), then the table:
// "JOINEDFILETABLE:", int32 0, int32 count, int32 skip, and per member
// {int32 index, int32 32 + name length, int64 size, int64 offset, int32 0,
// int32 name length with NUL, name, NUL}.
//
// Merged region (little-endian): {0xDEADBEEF, 0, (count + 1) x 16, count},
// then per member {int64 size, int64 offset from the start of the holding
// file}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qwaxgen_bytes.h"

namespace qwaxgen {

inline constexpr uint32_t kKxwEndMarker = 0xFFFF9487;

// One chunk of a container: its text, compressed with zlib. Knobs damage it.
struct ContainerChunk {
    ContainerChunk(std::string t = {}) : text(std::move(t)) {}  // NOLINT: a text converts to its chunk
    std::string text;
    bool bad_checksum = false;             // the checksum byte is off by one
    std::optional<uint32_t> length;        // the length word written instead of the data's
    std::optional<Bytes> stored;           // bytes stored instead of the compressed text
};

// A container with the magic and buffer size; the chunks in order; the end
// marker unless end is false.
Bytes Container(uint32_t magic, uint32_t buffer_size, const std::vector<ContainerChunk>& chunks, bool end = true);
// The text cut into chunks of at most piece bytes (whole lines never needed:
// the reader ends a line at each chunk's end).
std::vector<ContainerChunk> ChunksOf(const std::string& text, size_t piece);
// The zlib data of a text (deflate, level 6).
Bytes ZlibOf(const std::string& text);

// A KXW index text in the fixed line order of its writer.
std::string KxwIndexText(const std::string& type, const std::vector<std::string>& sources, int version = 1,
                         const std::string& comment = "# !! DON'T EDIT [VRTL_FILE_HEADER] SESSION !!");
// An RTD text: "Version <v>", "<files> <entries> 0", then rows.
struct RtdRow {
    int row, entry;
    std::string path;
};
std::string RtdText(int version, int files, int entries, const std::vector<RtdRow>& rows);

// The boundary bitmap of a source of an RTD set ("bm_<a>_<b>" beside a
// source named "<x>_<a>_<b>.<ext>"): one bit per idcode 0 .. max_idcode,
// byte idcode / 8, the most significant bit first; 0 says the var's first
// value in the source repeats its value at the boundary (the idcodes of
// `repeats`), 1 that it does not.
Bytes BoundaryBitmap(uint32_t max_idcode, const std::vector<uint32_t>& repeats);

// A joined file. The members are stored in order after the head, then the
// listing, then the table; with table_first the table comes right after the
// head and the listing and members follow it, so that the last member ends
// at the file's last byte. Entry 0 names the listing. Damage knobs change
// what the table says.
struct JoinedMember {
    std::string name;
    Bytes bytes;
};
struct JoinedSpec {
    std::string listing;
    std::string listing_name = "listing.vf";
    std::vector<JoinedMember> members;
    std::optional<int32_t> count;                  // count written in the table header
    int32_t table_skip = 0;                        // bytes skipped before the first entry (written as zeros)
    std::optional<uint64_t> table_offset;          // the head's table offset
    std::optional<int32_t> name_length;            // name length of the last entry
    std::optional<int64_t> last_size, last_offset; // size / offset of the last entry
    bool no_entries = false;                       // count 0, no entry
    bool table_first = false;                      // table before the listing and members
};
Bytes JoinedFileImage(const JoinedSpec& plan);

// An independent reading of a joined file: the listing and the members by
// stored name. Throws std::runtime_error when the file is not well formed.
struct JoinedContent {
    std::string listing;
    std::string listing_name;
    std::vector<JoinedMember> members;  // in table order, the listing excluded
};
JoinedContent ReadJoinedFile(const Bytes& image);

// Appends a merged region and then the members to the holding file's image;
// returns the region's offset. Knobs damage the region's head.
struct MergedSpec {
    std::optional<uint32_t> count, length, reserved, magic;
    std::optional<int64_t> last_size;  // size of the last entry
};
// Where the members' bytes lie: in the order of `order` (indexes of members;
// empty: index order), each after gaps[k] filler bytes (k: its place;
// missing: none). The table stays in index order.
struct MergedPlacement {
    std::vector<size_t> order;
    std::vector<uint32_t> gaps;
};
uint64_t AppendMergedRegion(Bytes& holding, const std::vector<Bytes>& members, const MergedSpec& plan = {},
                            const MergedPlacement& place = {});

}  // namespace qwaxgen
