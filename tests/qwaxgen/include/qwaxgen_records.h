// qwaxgen record runs: transaction streams (patterns 9 and 28), coverage
// (13), lists (16 and the obsolete 14) and class instances (15), and the
// model of what a reader makes of a transaction stream.
//
// Transaction records (after the record head of qwaxgen_vc.h: H, delta
// time, sequence number) are a tag byte, a mask byte M and a body:
//   tag  record    pattern 9                          pattern 28
//   0    begin     id u32, time 8, label u32,         id (M 6-7), T (M 4-5), label (M 2-3),
//                  count u16, attributes              count (u16 when M bit 1, else u8), attributes
//   1    end       id u32, time 8, count u16, attrs   id, T, count (u16 when M bit 2), attributes
//   2    special   id u32, count u16, attributes      id, count (u16 when M bit 1), attributes
//   4    relation  handle, owner, related: u32 each   handle (M 6-7), owner (M 4-5), related (M 2-3)
//   6    label     id (M 6-7), label (M 2-3), in both patterns
// Id and small codes: 0 one byte, 1 two, 2 four (3 four too). The time code
// of T: 0, 1, 2, 3 = 1, 2, 4, 8 bytes (8: high word, low word). Pattern 28
// stores times as offsets T from the record's time t: the begin is |t - T|,
// the end t + T with M bit 3 set, else |t - T|. An 8-byte time of pattern 9
// is a high word then a low word. An attribute is a u16 handle then its
// value as stored (the caller lays it out by the attribute's data type).
//
// Choices where the layout leaves the encoding open: the narrowest codes;
// T = t - time when time is not after t, else t + time (Record::far_offset
// picks t + time also for earlier times); the end of pattern 28 as t + T
// when it is not before t (Record::end_as_sum), else as t - T.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "qwaxgen_vc.h"

namespace qwaxgen {

struct TransAttr {
    uint16_t handle = 0;
    Bytes stored;  // the value as the file holds it
};

struct TransRecord {
    enum class Kind : uint8_t { Begin, End, Special, Relation, Label, Raw };
    Kind kind = Kind::Begin;
    uint64_t time = 0;  // the record's time (absolute)
    uint32_t seq = 0;
    uint32_t id = 0;    // the transaction (relation: the owner)
    uint64_t at = 0;    // begin: the begin time; end: the end time (absolute)
    uint32_t label = 0;
    std::vector<TransAttr> attrs;
    uint32_t rel_handle = 0, related = 0;
    bool far_offset = false;  // pattern 28: T = t + time
    bool end_as_sum = true;   // pattern 28 end: t + T when the end is not before t
    bool wide_count = false;  // pattern 28: the count in two bytes
    int id_code = -1, time_code = -1, small_code = -1;
    // Delta-cycle runs: the record's group id (the delta cycle is seq) and
    // forced width codes of the two (3 is damage).
    uint32_t group = 0;
    int dc_code = -1, group_code = -1;
    Bytes raw;  // Raw: written after the head as it is (tag included)
};

TransRecord Begin(uint64_t time, uint32_t id, uint64_t at, uint32_t label = 0, std::vector<TransAttr> attrs = {});
TransRecord End(uint64_t time, uint32_t id, uint64_t at, std::vector<TransAttr> attrs = {});
TransRecord Special(uint64_t time, uint32_t id, std::vector<TransAttr> attrs);
TransRecord Relation(uint64_t time, uint32_t owner, uint32_t handle, uint32_t related);
TransRecord Label(uint64_t time, uint32_t id, uint32_t label);

// A run of pattern 9 or 28; its value changes are its begins (at their
// record times, which the navigation record's count and range follow).
VcRun TransRun(uint8_t pattern, std::vector<TransRecord> records);
// The delta-cycle form of such a run: H holds the delta-time code (bits
// 4-5), the delta-cycle code (bits 6-7) and the group-id code (bits 0-1);
// then the delta time inline (1, 2, 4 or 8 bytes), the delta cycle and the
// group id (1, 2 or 4 bytes each), no sequence number, the tag and body.
VcRun TransDCRun(uint8_t pattern, std::vector<TransRecord> records);

// What a reader makes of transaction records, in the order they are read:
// begins make transactions; ends, special attributes, relations and labels
// change the transaction of their id when a begin made it earlier; ends
// and special attributes add attributes only while it is open.
struct TransModel {
    struct Trans {
        uint64_t begin = 0, end = 0;
        bool ended = false;
        uint32_t label = 0;
        std::vector<TransAttr> attrs;
        std::vector<std::pair<uint32_t, uint32_t>> relations;  // handle, related id
        uint32_t owner = 0;  // the stream var's idcode
    };
    std::map<uint32_t, Trans> trans;
    // Begins in read order: (begin time, id).
    std::vector<std::pair<uint64_t, uint32_t>> begins;

    void apply(uint32_t idcode, const std::vector<TransRecord>& records);
    // The ids a walk of one stream var meets: its begins sorted by begin
    // time, equal times in read order.
    std::vector<uint32_t> walk_order(uint32_t idcode) const;
    std::vector<uint64_t> walk_times(uint32_t idcode) const;

private:
    std::vector<std::pair<uint32_t, std::pair<uint64_t, uint32_t>>> owned_;  // idcode, (time, id)
};

// A value record of the bus form: head (H low bits `low`), then body as it is.
struct ValueRecord {
    uint64_t time = 0;
    uint32_t seq = 0;
    uint8_t low = 0;
    Bytes body;
};

// Coverage (13): grade when given (H bit 1), hit count by code (H bits 2-3:
// 0 none, 1 two bytes, 2 four bytes).
ValueRecord CoverageValue(uint64_t time, std::optional<double> grade, uint32_t hit, int hit_code, uint32_t order,
                          uint32_t seq = 0);
// A run of pattern 13, 14 or 16 (value-encoding byte and 4-byte value size
// after the pattern byte) or 15 (nothing after it).
VcRun ValueRecordRun(uint8_t pattern, uint32_t size, std::vector<ValueRecord> records);

}  // namespace qwaxgen
