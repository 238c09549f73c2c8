// The words of a var record that the value-change containers read and
// write: the head and tail block of the var's chain, its container, the flag
// word, the byte count and the cached real-value range. The container code
// reaches the var record through these accessors only, so they are the one
// place that knows where the words live.
//
// qwrVarVCWords is the layout the accessors read a var record with; a var
// record used with the containers starts with it.
#pragma once

#include <cstdint>

struct qwrVar;
struct qwrVCMemHdr;

struct qwrVarVCWords {
    qwrVCMemHdr* head_vc_mem = nullptr;  // first block of the var's chain
    qwrVCMemHdr* tail_vc_mem = nullptr;  // last block of the var's chain
    void* vc_container = nullptr;        // the var's value-change container, null while it has none
    uint32_t flags = 0;                  // flag word (QWR_VARF_* below)
    uint32_t byte_count = 0;             // bytes of one value; the bit count for one-byte-per-bit values
    double real_min = 0;                 // cached real-value range (456789123.0 / -456789123.0: empty)
    double real_max = 0;
};

// Flag-word bits the containers test.
constexpr uint32_t QWR_VARF_COMPUTED_CHECK = 1u << 24;  // drop a value change repeated at a node boundary
constexpr uint32_t QWR_VARF_PACKED = 1u << 28;          // 4-state bus values stored 2 bits per bit

// Sentinels of an empty real-value range.
constexpr double QWR_REAL_RANGE_EMPTY_MIN = 456789123.0;
constexpr double QWR_REAL_RANGE_EMPTY_MAX = -456789123.0;

inline qwrVarVCWords* qwrVarVC(qwrVar* v) { return reinterpret_cast<qwrVarVCWords*>(v); }

inline qwrVCMemHdr*& qwrVarHeadVCMem(qwrVar* v) { return qwrVarVC(v)->head_vc_mem; }
inline qwrVCMemHdr*& qwrVarTailVCMem(qwrVar* v) { return qwrVarVC(v)->tail_vc_mem; }
inline void*& qwrVarVCContainer(qwrVar* v) { return qwrVarVC(v)->vc_container; }
inline uint32_t qwrVarFlags(qwrVar* v) { return qwrVarVC(v)->flags; }
inline uint32_t qwrVarByteCount(qwrVar* v) { return qwrVarVC(v)->byte_count; }
inline void qwrVarResetRealRange(qwrVar* v) {
    qwrVarVC(v)->real_min = QWR_REAL_RANGE_EMPTY_MIN;
    qwrVarVC(v)->real_max = QWR_REAL_RANGE_EMPTY_MAX;
}
