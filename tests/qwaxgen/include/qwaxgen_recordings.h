// qwaxgen property values, array element changes and recordings: runs of
// the patterns 7 and 27 (property values, both record forms), 12
// (multi-dimensional arrays), 29-31 (methods, method sequences, snapshots)
// and 33 (thread sequences).
//
// Every record starts with its header H and its delta time from the running
// time (bits 4-5: 1, 2, 4, 8 bytes), which starts at the context's time base
// (a snapshot restarts it for every thread). Bits 6-7 give the width of the
// sequence number (property and array runs of a file with sequence numbers)
// or of the delta-cycle number (the recordings, whose pattern byte has the
// delta-cycle flag). The other fields:
//
//   property, older form   end time - base (bits 2-3: 1, 2, 4, 8 bytes);
//                          code 7: value u32; code 27: value (bits 0-1: 1, 2,
//                          4 bytes, 3 none)
//   property, new form     result index (bits 0-1: 1, 2, 4, 3 none); end field
//                          (bits 2-3; an event: 1, 2, 4 bytes, 3 none, then
//                          its event byte; else end time - base in 1, 2, 4, 8)
//   array (12)             address (bit 3: 4 bytes, else 2); the value
//   method (29)            seq id (bits 2-3); status byte
//   sequence (30, 31)      seq id (bits 2-3); M1 (bits 4-7 status, 0-1 stack
//                          level width); stack level; M2 (bits 6-7 thread id,
//                          4-5 full-name index, 2-3 file-name index, 0-1 line
//                          widths); thread id; full-name index; file-name
//                          index; line
//   thread (33)            [parent id] (bits 2-3; 3: none, an end record);
//                          self id (bits 0-1)
//
// A snapshot run (31) has a 4-byte record count after its pattern byte;
// property and array runs have the encoding byte and the 4-byte value size.
// Widths are the narrowest that hold the value unless a record forces them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qwaxgen_vc.h"
#include "qwaxgen_vcfile.h"

namespace qwaxgen {

struct PropRecord {
    uint64_t time = 0;    // the value change's time (absolute)
    uint64_t end = 0;     // older form and new-form values: the end time (absolute); events: the field itself
    uint32_t value = 0;   // older form: the value; new form: the result string index
    uint32_t seq = 0;
    bool event = false;   // new form: an event record (end field of 1-4 bytes or none, then the event byte)
    bool no_end = false;  // event without end field (code 3)
    uint8_t event_byte = 0;
    int end_code = -1, value_code = -1;
};

struct MdaRecord {
    uint64_t time = 0;
    uint32_t seq = 0;
    uint32_t addr = 0;
    bool wide_addr = false;  // 4-byte address
    Bytes value;
};

struct MethodRecord {
    uint64_t time = 0;
    uint32_t delta = 0;  // delta-cycle number
    uint32_t seq_id = 0;
    uint8_t status = 0;  // method runs: the status byte; sequence records: M1's status
    // Sequence and snapshot records.
    uint32_t stack_level = 0;
    uint32_t thread = 0;
    uint32_t full_name = 0;  // string-area indexes
    uint32_t file_name = 0;
    uint32_t line = 0;
    int id_code = -1;     // forced width codes (3: the invalid code)
    int delta_code = -1;
    int thread_code = -1;
};

struct ThreadRecord {
    uint64_t time = 0;
    uint32_t delta = 0;
    uint32_t self = 0;
    bool end = false;  // no parent field
    uint32_t parent = 0;
    int self_code = -1;
};

// A record of an event (36), relation (37) or index (38) run. Times run
// from 0 in these runs (not from the time base). Header: bits 2-3 the width
// code of the (first) event id, bits 0-1 that of a relation's second id
// (0, 1, 2, 3 = 1, 2, 4, 8 bytes). An 8-byte id is written as one 8-byte
// integer in the file's order: its bytes reversed from the host image in
// any order but the host's (what the reader undoes by reversing them).
// A record with repeat set is a repeat record of count repeat instead
// (written as in bus runs, 0x40-0x7F).
struct EventVcRecord {
    uint64_t time = 0;
    uint32_t seq = 0;
    uint64_t id = 0;      // the event id (relations: the first)
    uint64_t second = 0;  // relations: the second id
    uint8_t flag = 0;     // events: the flag byte
    Bytes field;          // indexes: the field bytes as stored
    int id_code = -1, second_code = -1;
    uint32_t repeat = 0;
    bool is_repeat = false;
};
EventVcRecord EventRepeat(uint32_t n);

// A record of the delta-cycle-and-group-id form (read by the reader's four
// delta-cycle readers from a caller-placed scan buffer). H: bits 0-1 the
// group-id width code, bits 2-3 the scalar value + 1 (0: a value byte
// follows H) or, for a/b buses, bit 3 "only the a plane", bits 4-5 the
// delta-time code (8 bytes: high word, low word), bits 6-7 the delta-cycle
// width code. Then [value byte], delta time, delta cycle, group id, value.
// A forced code 3 for the delta cycle or group id writes no bytes.
struct DcRecord {
    uint64_t time = 0;  // absolute; the delta runs from the context's time base
    uint32_t dc = 0, gid = 0;
    uint8_t scalar = 0;
    bool value_byte = false;    // scalar: the value in a byte of its own
    Bytes bytes;                // n-byte bus: the value bytes as stored
    std::vector<uint32_t> a, b; // a/b bus: b empty writes only the a plane
    std::string text;           // string
    int delta_code = -1, dc_code = -1, gid_code = -1;
};
enum class DcKind : uint8_t { Scalar, String, Bus, ABBus };
// The records, then the end marker (0xC1).
Bytes DcRecords(DcKind kind, const std::vector<DcRecord>& recs, const VcContext& ctx);

// A run and what its node's chain record must say (the records are a body
// the segment summary does not count).
struct RecordedRun {
    VcRun run;
    uint32_t count = 0;
    uint64_t first = 0, last = 0;
    // The node's navigation options: count, start and close set.
    NavOptions nav() const;
};

RecordedRun PropRun(uint8_t code, const std::vector<PropRecord>& recs, const VcContext& ctx, bool new_form);
RecordedRun MdaRun(uint32_t value_size, uint8_t encoding, const std::vector<MdaRecord>& recs, const VcContext& ctx);
RecordedRun MethodRun(const std::vector<MethodRecord>& recs, const VcContext& ctx);
RecordedRun MethodSeqRun(const std::vector<MethodRecord>& recs, const VcContext& ctx);
// count: written in place of the number of records.
RecordedRun SnapshotRun(const std::vector<MethodRecord>& recs, const VcContext& ctx, int64_t count = -1);
RecordedRun ThreadRun(const std::vector<ThreadRecord>& recs, const VcContext& ctx);
// pattern: 36, 37 or 38. Records are counted as written (the reader keeps
// only those whose events it knows); a repeat record adds its n value
// changes continuing the last three.
RecordedRun EventVcRun(uint8_t pattern, const std::vector<EventVcRecord>& recs, const VcContext& ctx);

// Runs of one node: their bodies joined (0xC0 between, 0xC1 after), the
// count and times summed; a snapshot's records count for nothing in the node.
struct RecordedSegment {
    VcSegment seg;
    NavOptions nav;
};
RecordedSegment Recorded(const std::vector<RecordedRun>& runs);

}  // namespace qwaxgen
