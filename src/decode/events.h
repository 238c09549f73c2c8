// Event data of a 2.x file: the per-file state behind the event record
// table, the event offset array, the event count table and the call-stack
// tables, and the layouts this reader decodes.
//
// Where the event tables lie (header parts in host order):
//
//   close  168  8  event data area         plain record groups, or blocks
//   close  176  8  event offset area       a block stream of 8-byte positions
//   close  184  8  event count             ids run from 0 to count - 1
//   close  192  8  event count area        value-change counts, largest delta ids
//   close  200  8  call-stack area         string-table and layout chunks
//   close  208  8  call-stack frame data   (batch layout) base of block offsets
//   flush  228  1  event tree enabled      1: the file has event data
//   flush  230  1  compressed areas        bit 4: the offset stream read whole
//   flush  231  1  call stacks             with 228: batch call-stack layout
//   flush  248  4  event data blocks       0: plain record groups
//   flush  252  1  unfinished-events mark  changed by the writer on each rewrite
//
// A file still being written keeps them in companion files instead:
// ".event_vc_data" (data area), ".event_data_off" (plain 8-byte entries),
// ".vcc_delta" (count area), ".unfinish_event_data", ".call_stack" and
// ".call_stack_data", each behind the 8-byte birth time of the data file.
//
// Plain record group: id (8, one unit) | length (4, at most 2 MiB) | body.
// Block form: a 4-byte stored length before each block; decompressed, a
// block holds short groups: id (8) | body, back to back.
//
// Record body, codes are 2-bit width codes:
//   flags 0    b7-6 begin time, b5-4 end time, b3-2 end id, b1 end part,
//              b0 call-stack part
//   flags 1    b7-6 label index, b5 relation part, b3-2 owner idcode,
//              b1-0 call-stack offset (types other than 1)
//   begin time 1, 2, 4 bytes (low word) or 8 (two words, high first)
//   end time   (end part) as the begin time
//   end id     (end part) 1, 2 bytes; 4 bytes sign-extended; 8 bytes
//   label      index into the string values; code 3 invalid
//   owner      1 byte (8 with extended idcodes, low 32 bits count), 2, 4
//   type       1 byte; type 1 has a begin and an end call stack
// then, by form:
//   plain      dense values, sparse count + fields, call stack, relations
//   block      call stack, dense values, sparse count + fields, relations
//   unfinished call stack with frames, relations, dense values, sparse fields
#pragma once

#include <cstdint>

#include "qwaxTypes.h"
#include "qwrEventData.h"
#include "sys/hash.h"
#include "sys/pool.h"

class qwrDisk;
struct qwrScanBuf;

// How one value of a field type is stored: its element size (-4: no value
// bytes), whether it is a string and whether it is a packed array.
struct qwrEventFieldForm {
    int elem_size = 0;
    char is_string = 0;
    char is_packed = 0;
};
// The form of a field type from the file's field-type tables: 0, or -1
// when they do not know the idcode (the value, and its record, cannot be
// decoded).
typedef qwaxRC (*qwrEventFieldFormFn)(qwrDisk* disk, int field_idcode, qwrEventFieldForm* out);
// The form as the file's field-type map gives it (field types read on
// first need): -1 for a field type the file does not define.
qwaxRC qwrEventFieldFormFromTypes(qwrDisk* disk, int field_idcode, qwrEventFieldForm* out);

// An entry of the end-id table: which event ends with an end id.
struct qwrEventEndId {
    qwrEventEndId* link;
    int64_t id;
    int64_t end_id;
};

// An entry of the event count table.
struct qwrEventVCCMaxDeltaId {
    qwrEventVCCMaxDeltaId* link;
    int32_t idcode;
    uint64_t vc_count;
    int64_t max_delta_id;
};

struct qwrEventDataState {
    // Records read so far, keyed by id.
    sysPool* elem_pool = nullptr;
    sysHashStruct elem_table{};
    bool elem_table_made = false;
    // End ids of the records decoded from blocks (and of unfinished events).
    sysPool* end_id_pool = nullptr;
    sysHashStruct end_id_table{};
    bool end_id_table_made = false;
    // The scan buffer of the event data blocks.
    qwrScanBuf* sbuf = nullptr;

    // The event offset array: room for held entries, of which supplied were
    // filled from the file (an entry beyond them is unknown).
    int64_t* off_arr = nullptr;
    uint64_t off_held = 0;
    uint64_t off_supplied = 0;
    bool off_loaded = false;

    // The event count table and the largest delta id of every stream.
    sysPool* vcc_pool = nullptr;
    sysHashStruct vcc_table{};
    bool vcc_table_made = false;
    int64_t max_delta_id = 0;

    // Call stacks: the string table (strings owned here), the state of the
    // chunk reads and the scan buffer of the frame blocks. The block layout
    // is the reader data's call_stack_blk_layouts.
    char** cs_str = nullptr;
    uint32_t cs_str_cap = 0;
    uint32_t cs_str_count = 0;
    uint64_t cs_chunk_bytes = 0;     // bytes of the chunks read
    uint64_t cs_read_pos = 8;        // where ".call_stack" (or the finished area) is read on from
    bool cs_single_done = false;     // the single-chunk layout was read
    bool cs_batch_done = false;      // the finished batch layout was read
    qwrScanBuf* cs_sbuf = nullptr;

    // The writer's unfinished-events mark last read.
    uint8_t unfinished_mark = 0;

    // Where field forms come from (the field-type tables).
    qwrEventFieldFormFn field_form = qwrEventFieldFormFromTypes;
};

// Largest plain record group body and the unfinished reader's first buffer.
constexpr uint32_t QWR_EVENT_BODY_MAX = 0x200000;
