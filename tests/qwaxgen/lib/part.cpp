// qwaxgen parts: named fields over a fixed-size area.
#include <cstring>
#include <stdexcept>

#include "qwaxgen_part.h"

namespace qwaxgen {

namespace {

std::string Where(const std::string& kind, const Field& f) { return kind + "." + f.name; }

bool IsIntegerWidth(uint32_t w) { return w == 1 || w == 2 || w == 4 || w == 8; }

}  // namespace

// The capacity is fixed from here on and all bytes start as zero; encode may return a shorter part
// but not a longer one.
Part::Part(std::string kind, size_t capacity) : kind_(std::move(kind)), image_(capacity, 0) {}

// Takes the field's bytes in little-endian form; conversion to the file's order waits until
// encode. Both checks run before the copy, so a rejected field leaves the part unchanged.
void Part::store(const Field& f, const uint8_t* image) {
    if (static_cast<size_t>(f.off) + f.width > image_.size())
        throw std::logic_error("qwaxgen: field " + Where(kind_, f) + " lies beyond the part");
    // A field set again replaces itself; a different field over the same
    // bytes is a mistake in the caller's layout.
    for (const auto& [off, g] : fields_) {
        if (off == f.off) continue;
        // The ranges are half open: a field at 0 of width 8 and one at 8 touch but do not overlap.
        if (f.off < off + g.width && off < f.off + f.width)
            throw std::logic_error("qwaxgen: field " + Where(kind_, f) + " overlaps " + Where(kind_, g));
    }
    std::memcpy(image_.data() + f.off, image, f.width);
    fields_.insert_or_assign(f.off, f);
}

Part& Part::set(const Field& f, uint64_t v) {
    if (!IsIntegerWidth(f.width)) throw std::invalid_argument("qwaxgen: " + Where(kind_, f) + " is not an integer field");
    // The width test comes first because shifting a 64-bit value by 64 is undefined. In a one-byte
    // field 256 leaves 1 after the shift and is rejected.
    if (f.width < 8 && (v >> (8 * f.width)) != 0)
        throw std::invalid_argument("qwaxgen: value too wide for " + Where(kind_, f));
    uint8_t b[8];
    if (f.conv == Conv::XTag || f.conv == Conv::XTagRaw) {
        // A time tag keeps its high word first, each word little-endian: hi 1 and lo 2 are stored
        // as 01 00 00 00 02 00 00 00.
        PutLE(b, v >> 32, 4);
        PutLE(b + 4, v & 0xFFFFFFFFu, 4);
    } else {
        PutLE(b, v, f.width);
    }
    store(f, b);
    return *this;
}

Part& Part::set_xtag(const Field& f, uint32_t hi, uint32_t lo) {
    if (f.conv != Conv::XTag && f.conv != Conv::XTagRaw)
        throw std::invalid_argument("qwaxgen: " + Where(kind_, f) + " is not a time tag");
    return set(f, (static_cast<uint64_t>(hi) << 32) | lo);
}

Part& Part::set_double(const Field& f, double v) {
    if (f.width != 8) throw std::invalid_argument("qwaxgen: " + Where(kind_, f) + " is not an 8-byte field");
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    store(f, b);
    return *this;
}

// Short text is padded with zeros; text that fills the field exactly has no terminator.
Part& Part::set_text(const Field& f, std::string_view s) {
    if (s.size() > f.width) throw std::invalid_argument("qwaxgen: text too long for " + Where(kind_, f));
    std::vector<uint8_t> b(f.width, 0);
    if (!s.empty()) std::memcpy(b.data(), s.data(), s.size());
    store(f, b.data());
    return *this;
}

// Each half passes through set on its own, so it is checked and later converted as a separate
// field.
Part& Part::set_split64(const Field& lo, const Field& hi, uint64_t v) {
    set(lo, v & 0xFFFFFFFFu);
    return set(hi, v >> 32);
}

uint64_t Part::get(const Field& f) const {
    auto it = fields_.find(f.off);
    // An unset field and one recorded with another width both read as 0; is_set tells an unset
    // field from a stored zero.
    if (it == fields_.end() || it->second.width != f.width) return 0;
    const uint8_t* p = image_.data() + f.off;
    if (f.conv == Conv::XTag || f.conv == Conv::XTagRaw) return (GetLE(p, 4) << 32) | GetLE(p + 4, 4);
    return GetLE(p, f.width < 8 ? f.width : 8);
}

bool Part::is_set(const Field& f) const { return fields_.count(f.off) != 0; }

Part& Part::unset(const Field& f) {
    auto it = fields_.find(f.off);
    if (it != fields_.end()) {
        // The recorded width is cleared, not the one of f, and erasing the entry also takes the
        // field out of the size check in encode.
        std::memset(image_.data() + f.off, 0, it->second.width);
        fields_.erase(it);
    }
    return *this;
}

// Raw bytes are kept apart from the image, so they may cover fields without an overlap error, and
// get does not see them.
Part& Part::raw(size_t off, const Bytes& b) {
    if (off + b.size() > image_.size()) throw std::logic_error("qwaxgen: raw bytes beyond the " + kind_ + " part");
    raws_.emplace_back(off, b);
    return *this;
}

Bytes Part::encode(uint32_t order, size_t size) const {
    if (size > image_.size()) throw std::logic_error("qwaxgen: " + kind_ + " part larger than its capacity");
    // Conversion works on a copy, so the same part can be encoded again with another order or
    // size.
    Bytes out(image_.begin(), image_.begin() + static_cast<std::ptrdiff_t>(size));
    for (const auto& [off, f] : fields_) {
        if (static_cast<size_t>(off) + f.width > size)
            throw std::logic_error("qwaxgen: field " + Where(kind_, f) + " does not fit a part of " +
                                   std::to_string(size) + " bytes");
        // Fields of other widths, such as long texts, keep their bytes as stored.
        if (IsIntegerWidth(f.width)) ConvertInPlace(out.data() + off, f.conv, order);
    }
    // Raw bytes go in after the conversion, so they appear exactly as given and win over fields;
    // among themselves the later one wins.
    for (const auto& [off, b] : raws_) {
        if (off + b.size() > size)
            throw std::logic_error("qwaxgen: raw bytes at " + std::to_string(off) + " do not fit the " + kind_ + " part");
        if (!b.empty()) std::memcpy(out.data() + off, b.data(), b.size());
    }
    return out;
}

}  // namespace qwaxgen
