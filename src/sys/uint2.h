// Arithmetic on 64-bit values held as two 32-bit words {H, L}: the
// reader's uint2 numbers and integer time tags.
#pragma once

#include <cstdint>

#include "qwaxTypes.h"

inline uint64_t uint2ToU64(const uint2& v) { return (uint64_t{v.H} << 32) | v.L; }
inline uint2 uint2FromU64(uint64_t v) { return uint2{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }
inline uint64_t qwaxXTagToU64(const qwaxXTag& t) { return (uint64_t{t.H} << 32) | t.L; }
inline qwaxXTag qwaxXTagFromU64(uint64_t v) {
    return qwaxXTag{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)};
}

// -1, 0 or 1: H first, then L, both unsigned.
inline int sysUint2Cmp(const uint2* a, const uint2* b) {
    uint64_t x = uint2ToU64(*a), y = uint2ToU64(*b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// out = a + b, the carry of the L words going into H; wraps at 2^64.
inline void sysUint2Add(const uint2* a, const uint2* b, uint2* out) {
    *out = uint2FromU64(uint2ToU64(*a) + uint2ToU64(*b));
}

// out = |a - b|; 1 when a >= b, else 0.
inline int sysUint2Diff(const uint2* a, const uint2* b, uint2* out) {
    uint64_t x = uint2ToU64(*a), y = uint2ToU64(*b);
    *out = uint2FromU64(x >= y ? x - y : y - x);
    return x >= y ? 1 : 0;
}

// out = |a - b| of two integer time tags. The second form tests equality
// first; both give the same result.
inline void qwaxXTagAbsDiff(const qwaxXTag* a, const qwaxXTag* b, qwaxXTag* out) {
    uint64_t x = qwaxXTagToU64(*a), y = qwaxXTagToU64(*b);
    *out = qwaxXTagFromU64(x >= y ? x - y : y - x);
}
inline void qwaxXTagAbsDiff2(const qwaxXTag* a, const qwaxXTag* b, qwaxXTag* out) {
    if (a->H == b->H && a->L == b->L) {
        *out = qwaxXTag{0, 0};
        return;
    }
    qwaxXTagAbsDiff(a, b, out);
}

// The position of time x against the closed range between a and b
// (whichever of the two is smaller is the lower end): -1 below, 0 inside,
// 1 above; -1 when any argument is null.
int CompareXTagWithRange(const qwaxXTag* x, const qwaxXTag* a, const qwaxXTag* b);

// The unsigned decimal text of v, without leading zeros, in a buffer of the
// library that the next call replaces.
const char* sysUint64ToStr(uint64_t v);
