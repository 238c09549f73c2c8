// qwaxgen QZE expressions: the byte string of a computed var's expression in
// postfix order, as the writer stores it in the QZE area.
//
//   signal     4 bytes: the var idcode (its first byte's top bits 00 or 01)
//   constant   1 type byte (top bits 10), then the value: 0x80 logic
//              (4-byte length n, n bytes), 0x84/0xA4 1 byte, 0x88/0xA8/0x90
//              4 bytes, 0x8C/0xAC/0x94 8 bytes (two words, the high first)
//   operator   2 bytes: 16 bits, top bits 11, the low 14 bits the code; the
//              end operators 0 and 1 close the string
//
// Multi-byte integers are written most significant byte first when the
// file's machine endian type is 1 (the reader reverses them), else in host
// (little-endian) order.
#pragma once

#include <cstdint>

#include "qwaxgen_bytes.h"

namespace qwaxgen {

class QzeWriter {
public:
    explicit QzeWriter(int machine_endian_type) : big_(machine_endian_type == 1) {}

    QzeWriter& signal(uint32_t idcode);
    QzeWriter& op(uint16_t code);  // the top two bits are set here
    QzeWriter& end() { return op(0); }
    QzeWriter& const_int(int32_t v) { return const32(0xA8, static_cast<uint32_t>(v)); }
    QzeWriter& const_uint(uint32_t v) { return const32(0x88, v); }
    QzeWriter& const_float(float v);
    QzeWriter& const_byte(uint8_t type, uint8_t v);  // 0x84 or 0xA4
    QzeWriter& const64(uint8_t type, uint64_t v);    // 0x8C, 0xAC or 0x94
    QzeWriter& const_logic(const Bytes& value);
    QzeWriter& raw(const Bytes& b);

    const Bytes& bytes() const { return out_; }

private:
    QzeWriter& const32(uint8_t type, uint32_t v);
    void put16(uint16_t v);
    void put32(uint32_t v);
    bool big_;
    Bytes out_;
};

}  // namespace qwaxgen
