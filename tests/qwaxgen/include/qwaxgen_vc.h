// qwaxgen value changes: the value model of one var's value changes and the
// encoders of the record streams that value-change blocks (and chain records
// carrying their own value changes) hold.
//
// A var's records inside one navigation node form a segment: one or more
// runs, each a pattern byte (bits 0-6 the pattern code, bit 7 the
// delta-cycle flag), the pattern's prefix, its records, then an end marker:
// 0xC0 when another run of the same var follows, 0xC1 after the last one.
//
// Every run starts its running time at the time base (the extend-close
// header's shifted time tag, 0 without one) and each record stores its time
// as the delta from the running time before it. A record header H has the
// delta-time width code in bits 4-5 (0, 1, 2, 3 = 1, 2, 4, 8 bytes; 8 bytes
// are a high word then a low word) and the sequence-number width code in
// bits 6-7 (0 one byte, only when the fixed header's byte 249 allows it, 1
// two bytes, 2 four bytes), or in a delta-cycle run the delta-cycle width
// code (0, 1, 2 = 1, 2, 4 bytes). With delta times stored as table indexes
// (fixed header byte 252) bits 4-5 give the width of an index into the row of
// the block's session (code 3: index 0, no bytes).
//
// Choices where the layouts leave the encoding open (the reader must make the
// same ones, or test both):
//  - Widths are the narrowest that hold the value unless a record forces a
//    code. Index 0 of a delta table is written with code 3 (no bytes).
//  - The raw-string pattern (22) stores each value inline as a NUL-terminated
//    text (the string pattern's own layout); StringValueForm::AreaIndex
//    switches to a 4-byte index into the string area instead.
//  - The XOR chain of a real run's high words starts again in every chunk of
//    16,384 values (the first high word of each chunk is stored as it is);
//    VcContext::real_xor_per_chunk = false runs one chain over the run.
//  - A first-plane-only value of a difference form (24, 25, 26, and the NV
//    styles 24, 25, 26) stores its first plane XORed with the previous
//    value's first plane; the value then decoded keeps the previous value's
//    second plane, and that is the previous value of the next record.
//  - A clock record (pattern 3) always carries its first delta (code 1-3) and
//    its period (code 0-2), so no field keeps a value from an earlier record.
//  - A repeat record continues the last three value changes of its own run
//    (the encoder and Summarize take t[-1], t[-2], t[-3] from the run).
//  - n-byte values (4, 34, 35 and the NV styles 4, 34, 35) are given in host
//    form; in a foreign order each unit of the value encoding is reversed
//    (encoding 1: 2-byte units, 2: 4-byte units, 3: 8-byte units), bytes
//    beyond the last whole unit stay as they are. VcRun::raw_value_units
//    stores them unchanged (vars whose 2-byte units are never swapped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qwaxgen_bytes.h"

namespace qwaxgen {

// Pattern codes that the encoders know.
enum VcPattern : uint8_t {
    kPatScalar = 0,       // BC1
    kPatToggle = 1,       // toggle run of the whole-file road
    kPatClock = 3,        // BC1_CLK
    kPatBus = 4,          // n-byte bus; also 34 and 35
    kPatAB = 5,           // a/b bus
    kPatVhdl = 6,         // VHDL enumerated bus
    kPatCD = 10,          // c/d bus
    kPatABMem = 11,       // a/b memory
    kPatCmpr1 = 17,       // compressed bus, 1 bit per element
    kPatCmpr2 = 18,       // 2 bits per element
    kPatCmpr4 = 19,       // 4 bits per element
    kPatAB2 = 20,         // a/b bus, second form
    kPatCD2 = 21,         // c/d bus, second form
    kPatString = 22,      // raw string
    kPatABDiff = 24,      // a/b bus, difference form
    kPatCDDiff = 25,      // c/d bus, difference form
    kPatABMemDiff = 26,   // a/b memory, difference form
    kPatReal = 32,        // 8-byte real
    kPatBus34 = 34,
    kPatBus35 = 35,
    kPatNV = 40,          // value changes with special flags
};

// True for the codes whose pattern byte is followed by the value-encoding
// byte and the 4-byte value size (pattern 40 has its style byte before them).
bool PatternHasPrefix(uint8_t code);

enum class StringValueForm : uint8_t {
    Inline,     // NUL-terminated text in the record
    AreaIndex,  // 4-byte index into the string area
};

// The per-session tables of delta times (the x-list): row = session index.
struct DeltaTable {
    std::vector<std::vector<uint64_t>> rows;

    // The index of delta in row `row`, appended when missing.
    uint32_t index_of(uint32_t row, uint64_t delta);
};

// How a record stream is written.
struct VcContext {
    uint32_t order = kHostOrder;
    uint64_t time_base = 0;        // running time at the start of every run
    bool seq_nums = false;         // the file records sequence numbers
    bool short_seq = false;        // one-byte sequence numbers allowed
    DeltaTable* xtable = nullptr;  // non-null: delta times as indexes into row xrow
    uint32_t xrow = 0;
    StringValueForm strings = StringValueForm::Inline;
    bool real_xor_per_chunk = true;
};

// One record of a run: a value change, a clock-repeat record or raw bytes.
struct VcChange {
    enum class Kind : uint8_t { Value, Repeat, Raw };
    Kind kind = Kind::Value;
    uint64_t time = 0;  // absolute time
    uint32_t seq = 0;   // sequence number, or the delta cycle in a delta-cycle run
    // The value, by pattern:
    //   scalar: bytes[0]; n-byte, VHDL and compressed buses: the value bytes;
    //   a/b and c/d buses (also second forms): the planes a and b, w words each
    //   (c/d: a is the first word of each stored pair, b the second; second
    //   forms: the remainder in the low bits of the last word);
    //   memories: bytes = q a bytes then q b bytes; real: real;
    //   raw string: text (inline form) or str_index (area form);
    //   NV: as its style, plus flag (1: no value).
    Bytes bytes;
    std::vector<uint32_t> a, b;
    double real = 0;
    std::string text;
    uint32_t str_index = 0;
    uint8_t flag = 0;
    bool first_plane_only = false;  // header bit 3: only the first plane is stored
    uint32_t repeat = 0;            // Repeat: the count n
    // Forced width codes (-1: the narrowest).
    int delta_code = -1;
    int seq_code = -1;
    int count_code = -1;  // Repeat: the count's code
    Bytes raw;            // Raw: written as it is
};

VcChange Scalar(uint64_t time, uint8_t value, uint32_t seq = 0);
VcChange BusValue(uint64_t time, Bytes value, uint32_t seq = 0);
VcChange PlaneValue(uint64_t time, std::vector<uint32_t> a, std::vector<uint32_t> b, uint32_t seq = 0);
VcChange FirstPlaneValue(uint64_t time, std::vector<uint32_t> a, uint32_t seq = 0);
VcChange RealValue(uint64_t time, double value, uint32_t seq = 0);
VcChange TextValue(uint64_t time, std::string text, uint32_t seq = 0);
VcChange StringIndexValue(uint64_t time, uint32_t index, uint32_t seq = 0);
VcChange RepeatRecord(uint32_t n, int count_code = -1);
VcChange RawRecord(Bytes raw);

// One record of a clock run (pattern 3): repeat + 1 value changes at begin,
// begin + first_delta, then every period. Values by the clock-pattern byte P:
// bit 0 phase, bit 1 an X (or, with bit 2, 0) first element, bit 2 X and Z
// instead of 0 and 1. Codes: begin 0 none (begin delta 0) / 1 u16 / 2 u32 /
// 3 8 bytes; first delta 1 u16 / 2 u32 / 3 8 bytes (0 none); period 0 u16 /
// 1 u32 / 2 8 bytes (3 none); repeat 0 u16 / 1 u32.
struct ClockRecord {
    uint64_t begin = 0;  // absolute; stored as begin - time base
    uint64_t first_delta = 0;
    uint64_t period = 0;
    uint32_t repeat = 0;
    uint8_t pattern = 0;
    int begin_code = -1, first_code = -1, period_code = -1, count_code = -1;
};

// The clock record of the whole-file road of 2.0-2.2 files (pattern 3 read by
// the whole-file reader): first value, second value, u32 count, u32 period,
// the last time as a high and a low word.
struct LegacyClock {
    uint8_t first = 0, second = 1;
    uint32_t count = 0, period = 0;
    uint64_t last = 0;
};

// One run.
struct VcRun {
    uint8_t pattern = 0;
    bool delta_cycle = false;
    uint8_t encoding = 0;           // prefix: value encoding
    uint32_t size = 0;              // prefix: value size (bytes, or bits for planes)
    uint8_t style = 0;              // pattern 40: the style of its values
    bool raw_value_units = false;   // n-byte values without the byte-order fix
    std::vector<VcChange> changes;
    std::vector<ClockRecord> clocks;          // pattern 3
    std::optional<LegacyClock> legacy_clock;  // pattern 3 of the whole-file road
    std::optional<Bytes> body;                // replaces prefix and records (damage)
    // Runs whose records a writer of its own lays out (qwaxgen_records.h):
    // everything after the pattern byte, and the times of the value changes
    // the run makes (what Summarize counts).
    std::function<void(ByteWriter&, const VcContext&)> records;
    std::vector<uint64_t> record_times;
};

// The head of one record for the writers of record kinds of their own: H
// (low bits, the delta-time code in bits 4-5, the sequence-number code in
// bits 6-7), the delta time from running and the sequence number as the
// context wants them; running moves to time. Codes -1: the narrowest.
void PutRecordHeadOf(ByteWriter& w, uint8_t low, uint64_t& running, uint64_t time, uint32_t seq, const VcContext& ctx,
                     int delta_code = -1, int seq_code = -1);

// Appends the times of a repeat record of count n to the run's times so far
// (it continues the last three: the two intervals alternate).
void ExpandRepeat(std::vector<uint64_t>& times, uint32_t n);

VcRun ScalarRun(std::vector<VcChange> changes, bool delta_cycle = false);
VcRun ClockRun(std::vector<ClockRecord> clocks);
// n-byte (4, 34, 35), VHDL (6), plane (5, 24, 10, 25, 11, 26, 20, 21) and
// compressed (17, 18, 19) buses: size in bytes or bits as the pattern says.
VcRun BusRun(uint8_t pattern, uint32_t size, std::vector<VcChange> changes, uint8_t encoding = 0,
             bool delta_cycle = false);
VcRun RealRun(std::vector<VcChange> changes, bool delta_cycle = false);
VcRun StringRun(std::vector<VcChange> changes);
VcRun NvRun(uint8_t style, uint32_t size, std::vector<VcChange> changes, uint8_t encoding = 0);
// A run whose pattern byte is followed by body as it is (unknown patterns).
VcRun RawRun(uint8_t pattern_byte, Bytes body);

// A var's records in one node.
struct VcSegment {
    std::vector<VcRun> runs;
    bool end_marker = true;  // 0xC1 after the last run (false: cut off)
};

// n-byte value in file form: each unit of the encoding reversed in a foreign order.
Bytes ValueUnits(const Bytes& value, uint8_t encoding, uint32_t order);

// Appends one run (pattern byte, prefix, records; no end marker).
void EncodeRun(ByteWriter& w, const VcRun& run, const VcContext& ctx);
// The whole segment: runs joined by 0xC0, closed by 0xC1.
Bytes EncodeSegment(const VcSegment& seg, const VcContext& ctx);

// The times of a segment's value changes as the decoder produces them
// (clock records and repeat records expanded; raw records count nothing).
struct SegmentSummary {
    std::vector<uint64_t> times;
    uint32_t count() const { return static_cast<uint32_t>(times.size()); }
    uint64_t first() const;
    uint64_t last() const;
    uint64_t max_delta() const;  // largest step between consecutive times
};
SegmentSummary Summarize(const VcSegment& seg);

}  // namespace qwaxgen
