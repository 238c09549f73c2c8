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
#pragma once

#include <cstdint>
#include <optional>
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

// Each appends its segment (order: the file's byte order); its log VD.
uint64_t AddOzixSeg1x(VcData1x& vc, uint32_t order, const OzixSeg1x& s, uint64_t prev = 0);
uint64_t AddAnalogSeg1x(VcData1x& vc, uint32_t order, const AnalogSeg1x& s, uint64_t prev = 0);

}  // namespace qwaxgen
