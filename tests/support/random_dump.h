// Helpers of the tests that draw dumps from a seed and read them back: the
// number of rounds and the first seed from the environment, and the bytes the
// reader hands out for a value of a parsed dump. Header-only, over qwaxgen.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qwaxgen.h"

namespace qwrtest {

// The decimal number in the environment variable name, or fallback where it
// is unset or empty.
inline uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return fallback;
    return std::strtoull(v, nullptr, 10);
}

// The bytes the reader hands out for a dump value: scalar and bus bits as
// codes 0, 1, 2 = x, 3 = z, leftmost bit first; a real as its double.
inline std::vector<uint8_t> DumpValueBytes(const qwaxgen::VcdSignal& s, const qwaxgen::VcdChange& c) {
    if (s.real) {
        std::vector<uint8_t> v(sizeof(double));
        std::memcpy(v.data(), &c.real, sizeof(double));
        return v;
    }
    std::vector<uint8_t> v;
    for (char b : qwaxgen::VcdBits(c.bits, s.width)) v.push_back(b == '1' ? 1 : b == 'x' ? 2 : b == 'z' ? 3 : 0);
    return v;
}

}  // namespace qwrtest
