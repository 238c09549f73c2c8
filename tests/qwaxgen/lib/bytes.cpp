// qwaxgen byte layer: conversions into the file's byte order and the writer.
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "qwaxgen_bytes.h"

namespace qwaxgen {

namespace {

void SwapBytes(uint8_t* p, size_t a, size_t b) { std::swap(p[a], p[b]); }

// Bytes 0 1 2 3 become 1 0 3 2 in half-swap order and 3 2 1 0 in reversed order; any other order
// leaves them alone.
void ConvertWord(uint8_t* p, uint32_t order) {
    if (order == kHalfSwapOrder) {
        SwapBytes(p, 0, 1);
        SwapBytes(p, 2, 3);
    } else if (order == kReversedOrder) {
        SwapBytes(p, 0, 3);
        SwapBytes(p, 1, 2);
    }
}

void Reverse8(uint8_t* p) {
    for (size_t i = 0; i < 4; ++i) SwapBytes(p, i, 7 - i);
}

}  // namespace

bool IsForeignOrder(uint32_t order) { return order == kHalfSwapOrder || order == kReversedOrder; }

// Each conversion is its own inverse, so the same call turns file bytes back into host form. p
// must hold all the bytes of the conversion: 2 for Half, 4 for Word, 8 for Unit, Double and XTag.
void ConvertInPlace(uint8_t* p, Conv conv, uint32_t order) {
    if (!IsForeignOrder(order)) return;
    switch (conv) {
        case Conv::Raw:
        case Conv::XTagRaw:
            return;
        case Conv::Half:
            // Two bytes can only be swapped, so both foreign orders agree here.
            SwapBytes(p, 0, 1);
            return;
        case Conv::Word:
            ConvertWord(p, order);
            return;
        case Conv::Unit:
            // Reversed as a whole in both foreign orders, unlike Double, which has a layout of its
            // own in half-swap order.
            Reverse8(p);
            return;
        case Conv::Double:
            if (order == kReversedOrder) {
                Reverse8(p);
            } else {
                // Exchange the two 32-bit words and swap the bytes of every
                // 16-bit unit: 0..7 becomes 5 4 7 6 1 0 3 2.
                uint8_t t[8];
                // The table is a source index for each target byte; the copy in t is needed
                // because the moves overlap.
                static const int kPerm[8] = {5, 4, 7, 6, 1, 0, 3, 2};
                for (int i = 0; i < 8; ++i) t[i] = p[kPerm[i]];
                std::memcpy(p, t, 8);
            }
            return;
        case Conv::XTag:
            // Converted word by word, so the high word stays first in every order.
            ConvertWord(p, order);
            ConvertWord(p + 4, order);
            return;
    }
}

// Works by shifts, so the byte order of the host does not matter: 0x1234 in width 2 gives 34 12.
// Bytes above width are dropped; width must not exceed 8.
void PutLE(uint8_t* p, uint64_t v, size_t width) {
    for (size_t i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetLE(const uint8_t* p, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

namespace {

// The value is first laid out little-endian and then converted in place. The word 0x11223344 is 44
// 33 22 11, which becomes 33 44 11 22 in half-swap order and 11 22 33 44 in reversed order.
Bytes Encode(uint64_t v, size_t width, Conv conv, uint32_t order) {
    Bytes b(width);
    PutLE(b.data(), v, width);
    ConvertInPlace(b.data(), conv, order);
    return b;
}

// Copies the bit pattern; a cast would convert the number instead.
uint64_t DoubleBits(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return bits;
}

// {H, L}: the high word first, each word little-endian in host form.
Bytes XTagImage(uint32_t hi, uint32_t lo) {
    Bytes b(8);
    PutLE(b.data(), hi, 4);
    PutLE(b.data() + 4, lo, 4);
    return b;
}

}  // namespace

Bytes EncodeHalf(uint16_t v, uint32_t order) { return Encode(v, 2, Conv::Half, order); }
Bytes EncodeWord(uint32_t v, uint32_t order) { return Encode(v, 4, Conv::Word, order); }
Bytes EncodeUnit(uint64_t v, uint32_t order) { return Encode(v, 8, Conv::Unit, order); }
Bytes EncodeDouble(double v, uint32_t order) { return Encode(DoubleBits(v), 8, Conv::Double, order); }

Bytes EncodeXTag(uint32_t hi, uint32_t lo, uint32_t order) {
    Bytes b = XTagImage(hi, lo);
    ConvertInPlace(b.data(), Conv::XTag, order);
    return b;
}

ByteWriter& ByteWriter::u8(uint8_t v) {
    data_.push_back(v);
    return *this;
}
ByteWriter& ByteWriter::half(uint16_t v) { return bytes(EncodeHalf(v, order_)); }
ByteWriter& ByteWriter::word(uint32_t v) { return bytes(EncodeWord(v, order_)); }
ByteWriter& ByteWriter::unit(uint64_t v) { return bytes(EncodeUnit(v, order_)); }
ByteWriter& ByteWriter::real(double v) { return bytes(EncodeDouble(v, order_)); }
ByteWriter& ByteWriter::xtag(uint32_t hi, uint32_t lo) { return bytes(EncodeXTag(hi, lo, order_)); }
// The raw forms stay little-endian whatever the order of the writer.
ByteWriter& ByteWriter::raw16(uint16_t v) { return bytes(Encode(v, 2, Conv::Raw, order_)); }
ByteWriter& ByteWriter::raw32(uint32_t v) { return bytes(Encode(v, 4, Conv::Raw, order_)); }
ByteWriter& ByteWriter::raw64(uint64_t v) { return bytes(Encode(v, 8, Conv::Raw, order_)); }

ByteWriter& ByteWriter::bytes(const Bytes& b) {
    data_.insert(data_.end(), b.begin(), b.end());
    return *this;
}

ByteWriter& ByteWriter::bytes(const void* p, size_t n) {
    // Lets an empty string_view through, whose data pointer may be null.
    if (n == 0) return *this;
    const auto* c = static_cast<const uint8_t*>(p);
    data_.insert(data_.end(), c, c + n);
    return *this;
}

ByteWriter& ByteWriter::text(std::string_view s, size_t width) {
    // Text is never cut. One that fills the field exactly has no zero byte after it.
    if (s.size() > width) throw std::invalid_argument("qwaxgen: text longer than its field: " + std::string(s));
    bytes(s.data(), s.size());
    return zeros(width - s.size());
}

ByteWriter& ByteWriter::cstr(std::string_view s) {
    bytes(s.data(), s.size());
    return u8(0);
}

ByteWriter& ByteWriter::zeros(size_t n) {
    data_.insert(data_.end(), n, 0);
    return *this;
}

// Overwrites a value in data already written, using the writer's byte order.
void ByteWriter::patch_word(size_t off, uint32_t v) { patch(off, EncodeWord(v, order_)); }
void ByteWriter::patch_unit(size_t off, uint64_t v) { patch(off, EncodeUnit(v, order_)); }

void ByteWriter::patch(size_t off, const Bytes& b) {
    // Unlike PatchBytes, this does not grow the data: the whole field must already be there.
    if (off + b.size() > data_.size()) throw std::out_of_range("qwaxgen: patch past the end of a stream");
    if (b.empty()) return;
    std::memcpy(data_.data() + off, b.data(), b.size());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("qwaxgen: cannot create " + path);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("qwaxgen: cannot write " + path);
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("qwaxgen: cannot open " + path);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void PatchBytes(Bytes& buf, size_t off, const Bytes& b) {
    // A gap is filled with zeros: 2 bytes at offset 6 of a 4-byte buffer make it 8 bytes long,
    // with 4 and 5 zero. Even an empty b extends the buffer to off.
    if (off + b.size() > buf.size()) buf.resize(off + b.size(), 0);
    if (b.empty()) return;
    std::memcpy(buf.data() + off, b.data(), b.size());
}

}  // namespace qwaxgen
