// The words of a var record that the value-change containers read and
// write: the head and tail block of the var's chain, its container, the flag
// word, the byte count and the cached real-value range. The container code
// reaches the var record through these accessors only, so they are the one
// place that knows where the words live.
#pragma once

#include <cstdint>

#include "file/qwrVar.h"
#include "vcmem/vc_access.h"

struct qwrVCMemHdr;

// Flag-word bits the containers test.
constexpr uint32_t QWR_VARF_COMPUTED_CHECK = 1u << 24;  // drop a value change repeated at a node boundary
constexpr uint32_t QWR_VARF_PACKED = 1u << 28;          // 4-state bus values stored 2 bits per bit

// Sentinels of an empty real-value range.
constexpr double QWR_REAL_RANGE_EMPTY_MIN = 456789123.0;
constexpr double QWR_REAL_RANGE_EMPTY_MAX = -456789123.0;

inline qwrVCMemHdr*& qwrVarHeadVCMem(qwrVar* v) { return v->head_vc_mem_list; }
inline qwrVCMemHdr*& qwrVarTailVCMem(qwrVar* v) { return v->tail_vc_mem_list; }
inline void*& qwrVarVCContainer(qwrVar* v) { return v->vc_container; }
inline uint32_t qwrVarFlags(qwrVar* v) { return v->inf; }
inline uint32_t qwrVarByteCount(qwrVar* v) { return v->byte_count; }
inline void qwrVarResetRealRange(qwrVar* v) {
    v->real_min = QWR_REAL_RANGE_EMPTY_MIN;
    v->real_max = QWR_REAL_RANGE_EMPTY_MAX;
}

// The facts of a var record that block access reads (vcmem/vc_access.h).
inline qwrVCVar qwrVCVarOf(qwrVar* v) {
    qwrVCVar out;
    if (!v) return out;
    out.rec = v;
    out.byte_count = v->byte_count;
    out.flags = v->inf;
    out.flags2 = v->inf2;
    out.extra_inf = &v->extra_inf;
    return out;
}
