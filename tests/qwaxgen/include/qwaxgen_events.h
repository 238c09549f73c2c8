// qwaxgen event data: record bodies in their three layouts, the event data
// area (plain record groups or compressed blocks), the event offset area,
// the event count area, the unfinished-events companion and the call-stack
// area with its frame blocks.
//
// Record body (2-bit width codes; kAuto picks the narrowest):
//   flags 0    b7-6 begin time, b5-4 end time, b3-2 end id, b1 end part, b0 call stack
//   flags 1    b7-6 label, b5 relations, b3-2 owner, b1-0 call-stack offset (type != 1)
//   begin time 1, 2, 4 bytes (low word) or 8 (two words, high first)
//   end time, end id (end part); end id: 1, 2 bytes, 4 bytes (sign-extended), 8
//   label index, owner idcode (code 0 with extended idcodes: 8 bytes), type
// then by form:
//   plain      dense, sparse count + sparse, call stack, relations
//   block      call stack, dense, sparse count + sparse, relations
//   unfinished call stack (frames), relations, dense, sparse count + sparse
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qwaxgen_blocks.h"
#include "qwaxgen_bytes.h"
#include "qwaxgen_file.h"
#include "qwaxgen_header.h"
#include "qwaxgen_tree.h"

namespace qwaxgen {

enum class EventForm : uint8_t { Plain, Block, Unfinished };

// One call-stack frame: index into the call-stack string table and line.
struct EventFrame {
    uint32_t file = 0;
    uint32_t line = 0;
};

struct EventRelation {
    uint8_t type = 0;
    uint32_t first = 0, second = 0;
    std::optional<std::string> name;
    int first_code = kAuto, second_code = kAuto;
};

struct EventSparse {
    uint32_t idcode = 0;
    bool wide = false;  // 4-byte idcode (else 2 bytes)
    Bytes value;        // the value bytes as stored
};

struct EventRecord {
    int64_t id = 0;
    uint64_t begin = 0;
    int begin_code = kAuto;
    // The end part: written when end_id is set.
    std::optional<int64_t> end_id;
    uint64_t end = 0;
    int end_code = kAuto, end_id_code = kAuto;
    uint32_t label = 0;
    int label_code = kAuto;
    uint64_t owner = 0;
    int owner_code = kAuto;
    uint8_t type = 0;
    // One entry per dense field of the owner stream: nullopt sets the
    // field's presence bit (no value); else the value bytes as stored.
    std::vector<std::optional<Bytes>> dense;
    std::vector<EventSparse> sparse;
    // Call-stack part (flags 0 bit 0) when any of these is set.
    // Plain and block forms: logical offsets (type 1: begin and end, flag byte
    // bits 4 and 8; other types: begin only).
    std::optional<uint64_t> cs_begin, cs_end;
    int cs_begin_code = kAuto, cs_end_code = kAuto;
    // Unfinished form: frames (type 1: begin and end; other types: begin).
    std::optional<std::vector<EventFrame>> frames_begin, frames_end;
    // Relation part (flags 1 bit 5) when relations is not empty or forced.
    std::vector<EventRelation> relations;
    bool relation_part = false;
};

// The body in a form.
Bytes EncodeEventBody(const EventRecord& r, EventForm form, uint32_t order, bool ext_idcode = false);
// id (8) | length (4) | plain body.
Bytes EncodePlainEventGroup(const EventRecord& r, uint32_t order, bool ext_idcode = false);
// id (8) | block body.
Bytes EncodeShortEventGroup(const EventRecord& r, uint32_t order, bool ext_idcode = false);
// id (8) | length (4) | unfinished body.
Bytes EncodeUnfinishedEntry(const EventRecord& r, uint32_t order, bool ext_idcode = false);

// A string field value: the 32-bit index in file order, zero-padded to size.
Bytes EventStringValue(uint32_t index, uint32_t order, size_t size = 4);

// Plain event data area: the groups back to back; positions[i] is the byte
// offset of group i from the start of the area.
struct PlainEventArea {
    Bytes bytes;
    std::vector<int64_t> positions;
};
PlainEventArea MakePlainEventArea(const std::vector<EventRecord>& records, uint32_t order, bool ext_idcode = false);

// Block event data area: each block's short groups are stored as a block of
// buffer type 7 by the header's configuration, behind its 4-byte length.
Bytes MakeBlockEventArea(const std::vector<std::vector<EventRecord>>& blocks, const Header20& h,
                         bool ext_idcode = false);

// The event offset area of a finished file: the 8-byte entries cut into
// blocks of per_block entries (the last shorter; 0: one block), each stored
// as a block of buffer type 6, behind its 4-byte length; a length of 0 ends
// it. No entries: just the end.
Bytes MakeEventOffsetStream(const std::vector<int64_t>& entries, const Header20& h, size_t per_block = 0);
// The entries as ".event_data_off" holds them (no prefix).
Bytes EventOffsetEntries(const std::vector<int64_t>& entries, uint32_t order);

// The event count area.
struct EventStreamCount {
    uint64_t idcode = 0;
    uint64_t count = 0;
    int64_t max_delta = 0;
    int id_code = kAuto, count_code = kAuto, delta_code = kAuto;  // id code 3 ends the entries
};
struct EventVarCount {
    uint64_t idcode = 0;
    uint64_t count = 0;
    int id_code = kAuto, count_code = kAuto;
};
struct EventCountOptions {
    bool ext_idcode = false;
    bool size_64 = false;  // size written as a 32-bit 0 and an 8-byte size
    std::optional<uint64_t> size;      // written in place of the real size
    std::optional<uint32_t> stream_count, var_count;
    uint32_t begin_code = 0, stream_end = 0x0000FFFF, end_code = 0x0F0F0F0F;
};
Bytes MakeEventCountArea(const std::vector<EventStreamCount>& streams, const std::vector<EventVarCount>& vars,
                         uint32_t order, const EventCountOptions& opt = {});

// The unfinished-events list (without the birth-time prefix): the entries,
// then the end id.
Bytes MakeUnfinishedEventList(const std::vector<EventRecord>& records, uint32_t order, bool ext_idcode = false);

// Call stacks.
// A string-table chunk of names (empty_chunk: S = 0).
Bytes CallStackStringChunk(const std::vector<std::string>& names, uint32_t order, bool empty_chunk = false);
// A layout chunk: per block {offset as stored, stored length}; codes kAuto.
struct CallStackBlockEntry {
    uint64_t offset = 0;
    uint32_t length = 0;
    int offset_code = kAuto, length_code = kAuto;
};
Bytes CallStackLayoutChunk(const std::vector<CallStackBlockEntry>& blocks, uint32_t order);
// The frame data of one call stack: count, indexes with their masks, lines
// with their masks (codes forced per frame when given).
Bytes CallStackFrameData(const std::vector<EventFrame>& frames, uint32_t order, const std::vector<int>& index_codes = {},
                         const std::vector<int>& line_codes = {});

// A whole call-stack area written into a file: the frame data of every
// stack laid into a logical stream of buffer-type-0 blocks (a stack may run
// on into the next block), the blocks appended, then the area at close 200:
// the batch layout (size prefix and triples) when the header's checkpoint is
// above 16 (close 208 gets the frame-data base), else the single-chunk
// layout. Flush bytes 228 and 231 are set. offsets[i] is stack i's logical
// offset.
struct CallStackSpec {
    std::vector<std::string> names;
    std::vector<size_t> name_chunks;  // names per triple (batch layout; default all in one)
    std::vector<Bytes> stacks;        // frame data (CallStackFrameData)
};
struct WrittenCallStacks {
    std::vector<uint64_t> offsets;
    std::vector<uint64_t> block_offsets;  // absolute offsets of the frame blocks
};
WrittenCallStacks WriteCallStacks(File20& file, const CallStackSpec& plan);
// The companions of a file still being written: ".call_stack" (prefix and
// triples) and ".call_stack_data" (prefix and the frame blocks), as images.
struct LiveCallStacks {
    Bytes call_stack;
    Bytes call_stack_data;
    std::vector<uint64_t> offsets;
};
LiveCallStacks MakeLiveCallStacks(const Header20& h, const CallStackSpec& plan);

}  // namespace qwaxgen
