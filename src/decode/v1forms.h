// The segment forms of the 1.x value-change readers (decode/v1vc.cpp,
// decode/v1forms.cpp): which header fields a segment has and what follows it.
#pragma once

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
