// The QZE expression writer (qwaxgen_qze.h).
#include "qwaxgen_qze.h"

#include <cstring>

namespace qwaxgen {

// All multi-byte values pass through put16 or put32 or follow the same big_ flag, whatever the
// host's order is.
void QzeWriter::put16(uint16_t v) {
    if (big_) {
        out_.push_back(static_cast<uint8_t>(v >> 8));
        out_.push_back(static_cast<uint8_t>(v));
    } else {
        out_.push_back(static_cast<uint8_t>(v));
        out_.push_back(static_cast<uint8_t>(v >> 8));
    }
}

void QzeWriter::put32(uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        // Big-endian output shifts by 24, 16, 8 and 0, little-endian output by 0, 8, 16 and 24.
        const int shift = big_ ? 24 - 8 * i : 8 * i;
        out_.push_back(static_cast<uint8_t>(v >> shift));
    }
}

// An idcode is written without a type byte, unlike the constants.
QzeWriter& QzeWriter::signal(uint32_t idcode) {
    put32(idcode);
    return *this;
}

QzeWriter& QzeWriter::op(uint16_t code) {
    // The top two bits are always set and the code keeps 14 bits: 5 becomes 0xC005.
    put16(static_cast<uint16_t>(0xC000u | (code & 0x3FFFu)));
    return *this;
}

QzeWriter& QzeWriter::const32(uint8_t type, uint32_t v) {
    out_.push_back(type);
    put32(v);
    return *this;
}

QzeWriter& QzeWriter::const_float(float v) {
    uint32_t w;
    // Copies the float's bit pattern without converting the number, so that put32 can order its
    // bytes.
    std::memcpy(&w, &v, 4);
    return const32(0x90, w);
}

QzeWriter& QzeWriter::const_byte(uint8_t type, uint8_t v) {
    out_.push_back(type);
    out_.push_back(v);
    return *this;
}

QzeWriter& QzeWriter::const64(uint8_t type, uint64_t v) {
    out_.push_back(type);
    if (big_) {
        // The high word must go first here, since put32 orders bytes only within one word.
        put32(static_cast<uint32_t>(v >> 32));
        put32(static_cast<uint32_t>(v));
    } else {
        for (int i = 0; i < 8; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    return *this;
}

QzeWriter& QzeWriter::const_logic(const Bytes& value) {
    out_.push_back(0x80);
    // The length is in bytes and follows the byte order; the value bytes are copied unchanged.
    put32(static_cast<uint32_t>(value.size()));
    out_.insert(out_.end(), value.begin(), value.end());
    return *this;
}

QzeWriter& QzeWriter::raw(const Bytes& b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
}

}  // namespace qwaxgen
