// The segment forms of the 1.x value-change readers (decode/v1vc.cpp,
// decode/v1forms.cpp): which header fields a segment has and what follows it.
#pragma once

#include <cstdint>
#include <cstring>

#include "qwrLegacyVC.h"

enum qwrV1SegForm : int {
    QWR_V1_COMM = 0,      // bit size, distance; ordinary records or a pattern segment
    QWR_V1_SYNC = 1,      // as QWR_V1_COMM, ordinary records only (the sync ranges of a live file)
    QWR_V1_OZIX = 2,      // OZIX files: before version 14 no bit-size field (bit 2: 4-byte values);
                          // ordinary records without sequence numbers
    QWR_V1_FTAG_OLD = 3,  // analog files before version 14: bits 2-3 the count's width, distance,
                          // count, pairs {float value, float time}
    QWR_V1_FTAG_NEW = 4,  // analog files: bits 6-7 the count's width, bit size, distance, count,
                          // pairs {float value, float time}
    QWR_V1_DTAG_NEW = 5,  // as QWR_V1_FTAG_NEW with pairs {double value, double time}
};

// The reader's name in messages ("ReadQwaxVC_Comm", "..._ByBlockBucket").
const char* qwrV1FormName(int form, bool bucket);

// The time of a chunk element (at e) as a 64-bit word of the chunk's time
// form (its type without QWR_VC_CHUNK_SEQ): the integer time, else the bits
// of the float or the double time.
inline uint64_t qwrV1ChunkTimeWord(const unsigned char* e, unsigned form) {
    if (form == QWR_VC_CHUNK_INT) {
        uint32_t h, l;
        std::memcpy(&h, e, 4);
        std::memcpy(&l, e + 4, 4);
        return (uint64_t{h} << 32) | l;
    }
    if (form == QWR_VC_CHUNK_FLOAT) {
        uint32_t b;
        std::memcpy(&b, e, 4);
        return b;
    }
    uint64_t b;
    std::memcpy(&b, e, 8);
    return b;
}
