// qwaxgen internal: width codes and sized fields shared by the value-change
// encoders (records, chain records, tables).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "qwaxgen_bytes.h"

namespace qwaxgen::vcfield {

[[noreturn]] inline void Fail(const std::string& what) { throw std::invalid_argument("qwaxgen: " + what); }

// Width code of the narrowest field (0, 1, 2, 3 = 1, 2, 4, 8 bytes) that holds v.
inline int NarrowCode(uint64_t v) {
    if (v < 0x100) return 0;
    if (v < 0x10000) return 1;
    if (v <= 0xFFFFFFFFu) return 2;
    return 3;
}

inline size_t CodeWidth(int code) { return size_t{1} << code; }

inline void CheckCode(int code, int max, const char* what) {
    if (code < 0 || code > max) Fail(std::string("width code out of range for ") + what);
}

// A forced code (>= 0) or the narrowest one, at most max.
inline int PickCode(int forced, uint64_t v, int max, const char* what) {
    const int code = forced >= 0 ? forced : NarrowCode(v);
    CheckCode(code, max, what);
    return code;
}

// A number of 1, 2, 4 or 8 bytes in file form: 2 and 4 bytes converted as
// 16- and 32-bit integers, 8 bytes as a high word then a low word.
inline void PutSized(ByteWriter& w, uint64_t v, size_t width, const char* what) {
    if (width < 8 && (v >> (8 * width)) != 0) Fail(std::string(what) + " does not fit " + std::to_string(width) + " bytes");
    switch (width) {
        case 1: w.u8(static_cast<uint8_t>(v)); break;
        case 2: w.half(static_cast<uint16_t>(v)); break;
        case 4: w.word(static_cast<uint32_t>(v)); break;
        case 8: w.xtag(static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)); break;
        default: Fail("bad field width");
    }
}

}  // namespace qwaxgen::vcfield
