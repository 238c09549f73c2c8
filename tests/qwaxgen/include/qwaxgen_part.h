// qwaxgen parts: a fixed-layout area of a file (a header part, a support area,
// a split-file header) built field by field from named fields.
//
// A Part keeps the host image of every field set through a typed setter and
// converts each field by its own kind only when the part is encoded for an
// order word, so the order can be chosen or changed last. Raw overlays are
// stored exactly as given, after the conversion, and are meant for damaged
// or unusual content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qwaxgen_bytes.h"

namespace qwaxgen {

// One field of a layout: its name (for messages), its offset inside the
// part, its width in bytes and its conversion. Texts are Raw fields whose
// width is the text's room. New fields can be declared ad hoc where a later
// layout needs one: Field{"name", offset, width, Conv::...}.
struct Field {
    const char* name;
    uint32_t off;
    uint32_t width;
    Conv conv;
};

class Part {
public:
    // capacity: the largest size the part can be encoded at (a header part
    // keeps 1,024 bytes whatever its header block count).
    Part(std::string kind, size_t capacity);

    const std::string& kind() const { return kind_; }
    size_t capacity() const { return image_.size(); }

    // Integer fields of width 1, 2, 4 or 8. For an XTag field v is H << 32 | L.
    // Throws std::invalid_argument when v does not fit the field.
    Part& set(const Field& f, uint64_t v);
    Part& set_xtag(const Field& f, uint32_t hi, uint32_t lo);
    Part& set_double(const Field& f, double v);         // 8-byte field
    Part& set_text(const Field& f, std::string_view s); // NUL-padded; no NUL when s fills the field
    // A 64-bit count stored as a low word in one field and a high word in another.
    Part& set_split64(const Field& lo, const Field& hi, uint64_t v);

    uint64_t get(const Field& f) const;  // host value of an integer field (0 when unset)
    bool is_set(const Field& f) const;
    Part& unset(const Field& f);          // the field reads as zeros again

    // Bytes placed exactly as given over the encoded part (never converted).
    Part& raw(size_t off, const Bytes& b);

    // The part in file form: size bytes (at most the capacity). Every field
    // and raw overlay must lie inside size; throws std::logic_error otherwise.
    Bytes encode(uint32_t order, size_t size) const;

private:
    void store(const Field& f, const uint8_t* image);

    std::string kind_;
    Bytes image_;                           // host image, zero where unset
    std::map<uint32_t, Field> fields_;      // fields set, by offset
    std::vector<std::pair<size_t, Bytes>> raws_;
};

}  // namespace qwaxgen
