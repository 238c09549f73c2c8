// qwaxgen 1.x value changes of OZIX and analog files, appended to a VcData1x
// stream (the chain back to the segment at prev as VcData1x::add does).
//
// OZIX segment (before minor version 4): header bits 0-1 distance width
// code (3: none), bit 2 the values are 4 bytes per bit (else 1), bit 4 an
// 8-byte distance; the distance; ordinary records newest first without a
// sequence-number field (see qwaxgen_vc1x.h) and the terminator 0x0C.
//
// Analog segment, pairs {value, time} newest first, each time as stored:
//   before minor 4   header bits 0-1 distance width, bits 2-3 the count's
//                    width code, bit 4 8-byte distance; the distance; the
//                    count; float pairs
//   from minor 4     header bits 0-1 distance width, bits 2-3 the bit-size
//                    field (as ordinary segments), bit 4 8-byte distance,
//                    bits 6-7 the count's width code; the bit size; the
//                    distance; the count; float pairs, or double pairs in a
//                    double-time file
//
// Execution-trace segment (the chain of the slot of id 0): header bits 0-1
// distance width code (3: none), bits 2-3 zero, bit 4 an 8-byte distance;
// the distance; then each record newest first: header g, the file name, the
// scope's hierarchical name and the argument value (each with its NUL), the
// sequence number - 1 (g bits 2-3: from minor version 2 on 4 two bytes,
// 8 four bytes; before it 4 one byte, 8 two bytes), the type byte, the line
// (g bits 4-5: 0x00 one byte, 0x10 two, 0x20 four, 0x30 none: the line of the
// record before), the time (g bits 0-1: 1, 2, 4 bytes, or two words high
// first; the first record's time absolute, the later ones distances back),
// and after each record the byte 12 (the segment ends) or the next header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qwaxgen_vc1x.h"

namespace qwaxgen {

struct OzixSeg1x {
    bool wide_values = false;          // 4 bytes per bit
    bool big_distance = false;
    std::optional<uint64_t> distance;  // written instead of the one to the segment before
    std::vector<Rec1x> recs;           // newest first; seq is not written
};

struct AnalogPair1x {
    double value = 0;
    double time = 0;
};

struct AnalogSeg1x {
    bool old_format = false;  // before minor 4
    bool dtag = false;        // double pairs
    uint32_t bit_size = 1;    // from minor 4
    int bit_code = -1;        // -1: none for 1 bit, else the narrowest
    int count_code = -1;      // -1: the narrowest
    bool big_distance = false;
    std::optional<uint64_t> distance;
    std::optional<uint32_t> count;  // written instead of the number of pairs
    std::vector<AnalogPair1x> pairs;  // newest first
};

struct ExeRec1x {
    uint64_t time = 0;
    uint32_t seq = 1;                // >= 1
    uint8_t type = 0;
    std::optional<uint32_t> line;    // none: no field (the line of the record before)
    std::string file, scope, arg;
    int time_code = -1;              // -1: the narrowest
    int seq_code = -1;               // 1 (0x4) or 2 (0x8); -1: the narrowest; 0 and 3 are written as given
    int line_code = -1;              // -1: the narrowest
};

struct ExeSeg1x {
    bool big_distance = false;
    std::optional<uint64_t> distance;  // written instead of the one to the segment before
    std::optional<uint8_t> header;     // written instead of the segment header byte
    std::vector<ExeRec1x> recs;        // newest first
    bool terminated = true;            // false: the segment stops after its last record (cut off)
};

// Each appends its segment (order: the file's byte order); its log VD.
uint64_t AddOzixSeg1x(VcData1x& vc, uint32_t order, const OzixSeg1x& s, uint64_t prev = 0);
uint64_t AddAnalogSeg1x(VcData1x& vc, uint32_t order, const AnalogSeg1x& s, uint64_t prev = 0);
// minor: the file's minor version (major 1), which sets the sequence-number widths.
uint64_t AddExeSeg1x(VcData1x& vc, uint32_t order, unsigned minor, const ExeSeg1x& s, uint64_t prev = 0);
// The bytes of an execution-trace segment whose older segment lies back
// positions before it (0: the oldest), for chains kept elsewhere, such as
// the ranges of a temporary file.
Bytes EncodeExeSeg1x(uint32_t order, unsigned minor, const ExeSeg1x& s, uint64_t back = 0);

}  // namespace qwaxgen
