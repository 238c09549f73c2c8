// qwaxgen side tables: property statistics, dynamic tags, object and
// chain-V lists, queue lists, FRD and TLM lists, stream delta times and
// reason codes, each as a finished file stores it and as the data of its
// companion file (wrap with CompanionImage for the birth-time prefix).
//
// Widths are chosen from the values (the smallest that holds them) unless a
// record says otherwise. Idcode width codes: 0 one byte (eight bytes with
// extended idcodes), 1 two bytes, 2 four bytes.
//
// Choices where the layouts leave the encoding open:
//  - The bytes the reader skips (property table head, the 4 bytes after a
//    list size, the dynamic-tag header rest) are written as zeros.
//  - A TLM or FRD block stream is cut between records, never inside one.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "qwaxgen_blocks.h"
#include "qwaxgen_bytes.h"
#include "qwaxgen_session.h"

namespace qwaxgen {

// The width code of an idcode (0, 1 or 2; 0 only below 256 and not extended).
unsigned IdcodeCode(uint64_t idcode, bool extended);
// Appends an idcode by its code.
void PutIdcode(ByteWriter& w, uint64_t idcode, unsigned code, bool extended);

// A size prefix in one of the forms, then data.
Bytes SizePrefixed(const Bytes& data, uint32_t order, XListSizeForm form);

// ---- property statistics ---------------------------------------------------------------

struct PropStatRecord {
    uint64_t idcode = 0;
    uint32_t success = 0, failure = 0, vacuous = 0, incomplete = 0;
    uint32_t on = 0, off = 0, kill = 0;  // written only in the newer form
    uint32_t begin_hi = 0, begin_lo = 0, end_hi = 0, end_lo = 0;
    bool wide_idcode = false;            // mask bit 6 even for a small idcode
};
// The table data: 4 zero bytes, u32 count, records, 0xFF (end_marker false:
// none). new_form: each record carries the state mask and counts.
Bytes EncodePropStatData(const std::vector<PropStatRecord>& records, uint32_t order, bool extended, bool new_form,
                         bool end_marker = true);
// The ".prop_stat" data: u32 stamp, size prefix, table data.
Bytes EncodePropStatCompanion(const Bytes& table, uint32_t stamp, uint32_t order, XListSizeForm form);

// ---- dynamic tags ---------------------------------------------------------------------------

// The area: 4 zeros, int32 tag count, u16 bytes per var, 6 zeros, per tag
// {int16 byte, int16 bit}, 4 zeros, then the tag bytes as a side-data
// stream of blocks of at most piece bytes (no bytes: the end marker alone).
Bytes EncodeDynaTagArea(int32_t tag_count, uint16_t bytes_per_var, const std::vector<std::pair<int16_t, int16_t>>& locations,
                        const Bytes& tag_bytes, const BlockSpec& row, uint32_t order, size_t piece = 0);

// ---- object list and chain-V list ------------------------------------------------------------

struct ObjectRecord {
    uint64_t object = 0, begin = 0;
    uint16_t class_dt = 0;
};
Bytes EncodeObjectRecords(const std::vector<ObjectRecord>& records, uint32_t order, bool extended);

struct ChainVRecord {
    uint64_t idcode = 0;
    uint8_t var_type = 0;
    int32_t left = 0, right = 0;
    uint8_t bytes_per_bit = 0;
    uint32_t count = 1;
    bool extra = false;  // write the extra byte even when the defaults apply
};
Bytes EncodeChainVRecords(const std::vector<ChainVRecord>& records, uint32_t order, bool extended);
// A finished file's list: u32 size of the records, 4 zeros, the records.
Bytes EncodeAppendList(const Bytes& records, uint32_t order);

// ---- queues and associative arrays -------------------------------------------------------------

struct QueueEntry {
    uint64_t idcode = 0;
    uint16_t dt = 0;
    std::vector<uint32_t> members;
    std::optional<uint32_t> count;  // written in place of the member count
};
struct AssocEntry {
    uint64_t idcode = 0;
    uint16_t dt = 0;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    std::optional<uint32_t> count;
};
// The list data: markers and sections (a section only when given).
Bytes EncodeQueueListData(const std::optional<std::vector<QueueEntry>>& queues,
                          const std::optional<std::vector<AssocEntry>>& assocs, uint32_t order, bool extended);
// A finished file's list: u32 size, then the data.
Bytes EncodeQueueList(const Bytes& data, uint32_t order);

// ---- FRD and TLM lists -----------------------------------------------------------------------------

// Entries {var, FRD var}: 8-byte values when eight, else u32.
Bytes EncodeFrdEntries(const std::vector<std::pair<uint32_t, uint32_t>>& pairs, uint32_t order, bool eight);

struct TlmRecord {
    uint64_t fifo = 0;
    std::vector<uint64_t> members;
    bool filler_before = false;  // a 0xFF filler byte in front
};
Bytes EncodeTlmRecord(const TlmRecord& r, uint32_t order, bool extended);
// A side-data stream of the given raw blocks (each a run of whole records
// or entries), ended by 0.
Bytes EncodeSideBlocks(const std::vector<Bytes>& blocks, const BlockSpec& row, uint32_t order);

// ---- stream delta times and reason codes ------------------------------------------------------------

struct StreamDeltaRecord {
    uint64_t idcode = 0;
    uint32_t hi = 0, lo = 0;
    bool filler_before = false;
};
// The size S (counting its own 4 bytes; form Word or ZeroThenUnit) and the
// records.
Bytes EncodeStreamDelta(const std::vector<StreamDeltaRecord>& records, uint32_t order, bool extended,
                        XListSizeForm form = XListSizeForm::Word);

struct ReasonRecord {
    uint64_t idcode = 0;
    std::vector<int32_t> codes;  // -1: none
};
Bytes EncodeReasonRecord(const ReasonRecord& r, uint32_t order, bool extended);
// n, the description pairs, 4 zeros, then {u32 length, record} per record;
// with end: a length of 0.
Bytes EncodeReasonArea(const std::vector<std::pair<uint32_t, uint32_t>>& descriptions,
                       const std::vector<ReasonRecord>& records, uint32_t order, bool extended, bool end = true);

}  // namespace qwaxgen
