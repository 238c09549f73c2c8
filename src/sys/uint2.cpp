// Time-range comparison and the decimal text of 64-bit numbers.
#include "sys/uint2.h"

#include <cstdio>

// Places a time tag against a range whose ends may come in either order, and turns 64-bit numbers
// into decimal text by cutting them into nine-digit groups that each fit an unsigned int.
int CompareXTagWithRange(const qwaxXTag* x, const qwaxXTag* a, const qwaxXTag* b) {
    if (!x || !a || !b) return -1;
    uint64_t t = qwaxXTagToU64(*x), lo = qwaxXTagToU64(*a), hi = qwaxXTagToU64(*b);
    if (lo > hi) {
        uint64_t s = lo;
        lo = hi;
        hi = s;
    }
    if (t < lo) return -1;
    return t > hi ? 1 : 0;
}

const char* sysUint64ToStr(uint64_t v) {
    static char text[32];
    const uint64_t giga = 1000000000u;
    uint64_t q = v / giga;
    unsigned r = static_cast<unsigned>(v % giga);
    // 12000000005 splits into q = 12 and r = 5 and prints as 12000000005: groups after the first
    // are padded to nine digits.
    if (q == 0) {
        std::snprintf(text, sizeof text, "%u", r);
    } else if (q < giga) {
        std::snprintf(text, sizeof text, "%u%09u", static_cast<unsigned>(q), r);
    } else {
        std::snprintf(text, sizeof text, "%u%09u%09u", static_cast<unsigned>(q / giga),
                      static_cast<unsigned>(q % giga), r);
    }
    return text;
}
