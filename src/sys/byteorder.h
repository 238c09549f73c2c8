// Byte order of waveform files and every load of a multi-byte field from raw
// file bytes.
//
// Every file carries a 4-byte byte-order word at offset 8, read in host
// order:
//
//   word         meaning                                   16-bit  32-bit    8-byte unit  double
//   0x01020304   the file is in host order                 as is   as is     as is        as is
//   0x02010403   bytes exchanged within each 16-bit half   1 0     1 0 3 2   7 6 ... 0    5 4 7 6 1 0 3 2
//   0x04030201   all bytes reversed                        1 0     3 2 1 0   7 6 ... 0    7 6 ... 0
//
// A float follows the 32-bit rule. An 8-byte unit (a file offset, the
// birth time, an 8-byte integer) is reversed as one unit under both
// non-host words. Every conversion is its own inverse, so the same calls
// turn host values back into the file's order.
//
// The value-level calls (qwrConv*) and the loads (qwrLoad*) leave a value
// unchanged under an unknown word and print nothing: the word is checked
// once, when the file is identified. The in-place ByteSwap_* routines warn.
//
// This is the one module that converts byte order: decoders read fields
// through these loads or through the bounded cursor of sys/cursor.h, never
// by casting a buffer pointer or copying bytes into an integer by hand.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qwaxTypes.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the reader is built for little-endian hosts");
static_assert(sizeof(float) == 4 && sizeof(double) == 8, "IEEE single and double");

constexpr uint32_t QWR_ORDER_HOST = 0x01020304u;     // host order
constexpr uint32_t QWR_ORDER_HALF = 0x02010403u;     // bytes exchanged within each 16-bit half
constexpr uint32_t QWR_ORDER_REVERSE = 0x04030201u;  // all bytes reversed

inline bool qwrOrderKnown(uint32_t order) {
    return order == QWR_ORDER_HOST || order == QWR_ORDER_HALF || order == QWR_ORDER_REVERSE;
}

// ---- value-level conversions ----------------------------------------------

inline uint16_t qwrConvU16(uint16_t v, uint32_t order) {
    return (order == QWR_ORDER_HALF || order == QWR_ORDER_REVERSE) ? __builtin_bswap16(v) : v;
}

inline uint32_t qwrConvU32(uint32_t v, uint32_t order) {
    if (order == QWR_ORDER_REVERSE) return __builtin_bswap32(v);
    if (order == QWR_ORDER_HALF) return ((v & 0x00FF00FFu) << 8) | ((v >> 8) & 0x00FF00FFu);
    return v;
}

// An 8-byte unit: reversed as one unit unless the word is the host's.
inline uint64_t qwrConvU64(uint64_t v, uint32_t order) {
    return (order == QWR_ORDER_HALF || order == QWR_ORDER_REVERSE) ? __builtin_bswap64(v) : v;
}

// The bits of an 8-byte real: 0x04030201 reverses all eight bytes;
// 0x02010403 exchanges the two 32-bit words and the bytes of every 16-bit
// unit (bytes 0..7 become 5 4 7 6 1 0 3 2).
inline uint64_t qwrConvDoubleBits(uint64_t v, uint32_t order) {
    if (order == QWR_ORDER_REVERSE) return __builtin_bswap64(v);
    if (order == QWR_ORDER_HALF) {
        v = (v >> 32) | (v << 32);
        return ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
    }
    return v;
}

inline float qwrConvFloat(float f, uint32_t order) {
    return std::bit_cast<float>(qwrConvU32(std::bit_cast<uint32_t>(f), order));
}

inline double qwrConvDouble(double d, uint32_t order) {
    return std::bit_cast<double>(qwrConvDoubleBits(std::bit_cast<uint64_t>(d), order));
}

// ---- loads from raw bytes (any alignment) ---------------------------------

// The bytes at p as stored, in host order.
template <typename T>
inline T qwrLoadRaw(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline uint8_t qwrLoadU8(const void* p) { return *static_cast<const uint8_t*>(p); }
inline uint16_t qwrLoadU16(const void* p, uint32_t order) { return qwrConvU16(qwrLoadRaw<uint16_t>(p), order); }
inline uint32_t qwrLoadU32(const void* p, uint32_t order) { return qwrConvU32(qwrLoadRaw<uint32_t>(p), order); }
// An 8-byte unit (file offset, birth time, 8-byte integer).
inline uint64_t qwrLoadU64(const void* p, uint32_t order) { return qwrConvU64(qwrLoadRaw<uint64_t>(p), order); }
inline int16_t qwrLoadI16(const void* p, uint32_t order) { return static_cast<int16_t>(qwrLoadU16(p, order)); }
inline int32_t qwrLoadI32(const void* p, uint32_t order) { return static_cast<int32_t>(qwrLoadU32(p, order)); }
inline int64_t qwrLoadI64(const void* p, uint32_t order) { return static_cast<int64_t>(qwrLoadU64(p, order)); }
inline float qwrLoadFloat(const void* p, uint32_t order) { return std::bit_cast<float>(qwrLoadU32(p, order)); }
inline double qwrLoadDouble(const void* p, uint32_t order) {
    return std::bit_cast<double>(qwrConvDoubleBits(qwrLoadRaw<uint64_t>(p), order));
}

// ---- unsigned fields by width ---------------------------------------------
//
// Many records store a number in 1, 2, 4 or 8 bytes and say which in a 2-bit
// width code: 0 one byte, 1 two, 2 four, 3 eight. Records whose codes mean
// something else (no field, a fixed width, an absent value) turn their code
// into a width themselves and read through the same load. The bounded forms
// are qwrCursor::uint / uintCode (sys/cursor.h) over a span and
// qwrDisk::ReadUnsigned over a scan buffer's stream.

// The width in bytes of a 2-bit width code; bits above the low two are
// ignored.
constexpr size_t qwrWidthOfCode(unsigned code) { return size_t{1} << (code & 3u); }

constexpr bool qwrFieldWidthValid(size_t width) { return width == 1 || width == 2 || width == 4 || width == 8; }

// An unsigned field of width 1, 2, 4 or 8 at p in the file's order,
// zero-extended; an 8-byte field is one unit (as qwrLoadU64). Any other width
// reads nothing and gives 0. p must hold width bytes: the bounded forms check
// that first.
inline uint64_t qwrLoadUWidth(const void* p, size_t width, uint32_t order) {
    switch (width) {
        case 1: return qwrLoadU8(p);
        case 2: return qwrLoadU16(p, order);
        case 4: return qwrLoadU32(p, order);
        case 8: return qwrLoadU64(p, order);
        default: return 0;
    }
}

// A {H, L} pair stored high word first, each word converted as a 32-bit value.
inline qwaxXTag qwrLoadXTag(const void* p, uint32_t order) {
    const auto* b = static_cast<const uint8_t*>(p);
    return qwaxXTag{qwrLoadU32(b, order), qwrLoadU32(b + 4, order)};
}

inline uint2 qwrLoadUint2(const void* p, uint32_t order) {
    const auto* b = static_cast<const uint8_t*>(p);
    return uint2{qwrLoadU32(b, order), qwrLoadU32(b + 4, order)};
}

// ---- stores into raw bytes in a file's order ------------------------------

inline void qwrStoreU16(void* p, uint16_t v, uint32_t order) {
    v = qwrConvU16(v, order);
    std::memcpy(p, &v, 2);
}

inline void qwrStoreU32(void* p, uint32_t v, uint32_t order) {
    v = qwrConvU32(v, order);
    std::memcpy(p, &v, 4);
}

inline void qwrStoreU64(void* p, uint64_t v, uint32_t order) {
    v = qwrConvU64(v, order);
    std::memcpy(p, &v, 8);
}

// ---- in-place swaps of converted header fields ----------------------------
//
// Each converts the value in place from the file's order to the host's (or
// back). Under an unknown word the value is left as it is and a warning
// "ByteSwap_<kind>(): unknown byte order.\n" is printed through qwaxWarn;
// the result is then -1, else 0.

int ByteSwap_Short(uint32_t order, unsigned short* value);
int ByteSwap_Int(uint32_t order, unsigned* value);
int ByteSwap_Float(uint32_t order, float* value);
int ByteSwap_Double(uint32_t order, double* value);
// ByteSwap_Int without a message: 0, or -1 for an unknown word.
int ByteSwap_IntQuiet(uint32_t order, unsigned* value);
// Reverses the size bytes at value unless the word is the host's; every
// other word reverses (there is no half-swap form). Sizes 2, 4 and 8 only:
// another size is a programming error and ends the process.
void ByteSwap_NByte(uint32_t order, void* value, int size);
