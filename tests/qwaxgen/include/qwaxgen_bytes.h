// qwaxgen byte layer: the three byte orders of qwax files and a writer that
// appends values converted into one of them.
//
// Every multi-byte field of a qwax file is stored in its writer's order. A
// reader on a little-endian host reads the byte-order word at offset 8 and
// undoes the writer's order per field kind. The conversions are involutions,
// so this writer produces the file form by applying the same conversion to the
// little-endian (host) image of each value:
//
//   kind    0x01020304 (host)   0x02010403 (half-swapped)       0x04030201 (reversed)
//   Half    as is               2 bytes swapped                 2 bytes swapped
//   Word    as is               bytes 0 1 2 3 -> 1 0 3 2        bytes 0 1 2 3 -> 3 2 1 0
//   Unit    as is               8 bytes reversed                8 bytes reversed
//   Double  as is               bytes 0..7 -> 5 4 7 6 1 0 3 2   8 bytes reversed
//   XTag    {H, L}: two words, the high word first, each converted as Word
//   Raw     never converted (bytes, texts, fields the reader leaves as stored)
//
// An order word outside the three known ones converts nothing: the reader
// refuses such a file before it converts any field, so only the word itself
// at offset 8 matters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qwaxgen {

using Bytes = std::vector<uint8_t>;

// Byte-order words as a little-endian reader reads them at offset 8.
inline constexpr uint32_t kHostOrder = 0x01020304;
inline constexpr uint32_t kHalfSwapOrder = 0x02010403;
inline constexpr uint32_t kReversedOrder = 0x04030201;

// How a field is brought from host form to file form.
enum class Conv : uint8_t {
    Raw,      // stored as the little-endian host image, never converted
    Half,     // 16-bit value
    Word,     // 32-bit value
    Unit,     // 8-byte value reversed as one unit (offsets, birth time)
    Double,   // 8-byte real
    XTag,     // time tag {H, L}: two words, high word first, each a Word
    XTagRaw,  // time tag {H, L} stored unconverted (split value-change file header)
};

// True for the two byte-order words whose files need conversion.
bool IsForeignOrder(uint32_t order);

// Converts the host (little-endian) image of one field at p, in place, into
// the file form for the order word. Raw and XTagRaw leave the bytes alone.
void ConvertInPlace(uint8_t* p, Conv conv, uint32_t order);

// Single values in file form.
Bytes EncodeHalf(uint16_t v, uint32_t order);
Bytes EncodeWord(uint32_t v, uint32_t order);
Bytes EncodeUnit(uint64_t v, uint32_t order);
Bytes EncodeDouble(double v, uint32_t order);
Bytes EncodeXTag(uint32_t hi, uint32_t lo, uint32_t order);

// Little-endian host images.
void PutLE(uint8_t* p, uint64_t v, size_t width);
uint64_t GetLE(const uint8_t* p, size_t width);

// Appends values in file form for one order word. Used for every stream of
// the format (lists, block contents, companion files).
class ByteWriter {
public:
    explicit ByteWriter(uint32_t order = kHostOrder) : order_(order) {}

    uint32_t order() const { return order_; }
    size_t size() const { return data_.size(); }
    const Bytes& data() const { return data_; }
    Bytes take() { return std::move(data_); }

    ByteWriter& u8(uint8_t v);
    ByteWriter& half(uint16_t v);               // converted 16-bit
    ByteWriter& word(uint32_t v);               // converted 32-bit
    ByteWriter& unit(uint64_t v);               // converted 8-byte unit
    ByteWriter& real(double v);                 // converted 8-byte real
    ByteWriter& xtag(uint32_t hi, uint32_t lo); // {H, L}, each word converted
    ByteWriter& raw16(uint16_t v);              // little-endian, unconverted
    ByteWriter& raw32(uint32_t v);
    ByteWriter& raw64(uint64_t v);
    ByteWriter& bytes(const Bytes& b);
    ByteWriter& bytes(const void* p, size_t n);
    ByteWriter& text(std::string_view s, size_t width);  // fixed width, NUL padded
    ByteWriter& cstr(std::string_view s);                 // s and one NUL
    ByteWriter& zeros(size_t n);

    // Overwrites a value already written (length prefixes filled in later).
    void patch_word(size_t off, uint32_t v);
    void patch_unit(size_t off, uint64_t v);
    void patch(size_t off, const Bytes& b);

private:
    uint32_t order_;
    Bytes data_;
};

// File helpers: whole-file write and read (throw std::runtime_error on failure),
// and a raw patch of a buffer (grows it when the patch runs past its end).
void WriteBytes(const std::string& path, const Bytes& bytes);
Bytes ReadBytes(const std::string& path);
void PatchBytes(Bytes& buf, size_t off, const Bytes& b);

}  // namespace qwaxgen
