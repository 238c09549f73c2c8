// qwaxgen trees: the extra information of vars by var type and the records
// of the data-type stream.
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "qwaxgen_tree.h"

namespace qwaxgen {

namespace {

// The strings carry no count of their own; the callers write one before them.
void Names(ByteWriter& w, const std::vector<std::string>& names) {
    for (const std::string& n : names) w.cstr(n);
}

// The cast keeps the bit pattern, so -1 is stored as 0xFFFFFFFF.
void I32(ByteWriter& w, int32_t v) { w.word(static_cast<uint32_t>(v)); }

// Enumeration values: with value type 0 the first four bytes of each value
// are a word of the file's order; other values are stored as given.
void Values(ByteWriter& w, const std::vector<Bytes>& values, bool int_values) {
    // Each value is copied because the conversion works in place; the caller's bytes must stay
    // unconverted in case the emitter runs again.
    for (Bytes v : values) {
        // Values shorter than four bytes have no full word to convert and go out as given.
        if (int_values && v.size() >= 4) ConvertInPlace(v.data(), Conv::Word, w.order());
        w.bytes(v);
    }
}

// The layout is the same for an element and for a key, which lets ExtraList call this twice.
void Elem(ByteWriter& w, const ListElem& e) {
    w.u8(e.type).half(e.dtidcode);
    I32(w, e.lbit);
    I32(w, e.rbit);
    w.u8(e.bytes_per_bit);
}

// The format decides the layout: with got_attr_mask there is a mask byte after the id, the meta
// information after the hidden byte and an optional radix at the end. Without it, a radix that was
// given is left out.
void AttrCommon(ByteWriter& w, const TreeFormat& f, const AttrFields& a) {
    w.half(a.id);
    // Decided once, so that the mask bit and the trailing radix byte cannot disagree.
    const bool radix = f.got_attr_mask && a.radix.has_value();
    if (f.got_attr_mask) w.u8(radix ? 1 : 0);
    w.cstr(a.name);
    I32(w, a.larridx);
    I32(w, a.rarridx);
    w.u8(a.hidden);
    if (f.got_attr_mask) w.half(a.meta_info);
    if (radix) w.u8(*a.radix);
}

}  // namespace

// ---- var extra information -------------------------------------------------

Emit ExtraProperty(std::string clk, std::string text, std::vector<std::string> assoc) {
    // The emitter captures copies of its arguments, so it can run after this call has returned.
    // The writer and format are supplied when it runs.
    return [=](ByteWriter& w, const TreeFormat&) {
        w.cstr(clk).cstr(text);
        I32(w, static_cast<int32_t>(assoc.size()));
        Names(w, assoc);
    };
}

// The first numbers of all dimensions come before all the second ones: dimensions (7,0) and (3,1)
// are stored as 7, 3, 0, 1.
Emit ExtraMda(std::vector<std::pair<int32_t, int32_t>> dims, uint16_t packed_begin, Bytes init_bit) {
    return [=](ByteWriter& w, const TreeFormat&) {
        w.half(static_cast<uint16_t>(dims.size())).half(packed_begin);
        for (const auto& d : dims) I32(w, d.first);
        for (const auto& d : dims) I32(w, d.second);
        w.bytes(init_bit);
    };
}

Emit ExtraStream(uint8_t mask, std::vector<std::string> names, std::optional<uint8_t> stream_type) {
    return [=](ByteWriter& w, const TreeFormat& f) {
        // A format without stream extra information gets no bytes at all, not even an empty mask.
        if (!f.stream_extra_inf) return;
        // Bit 7 announces the trailing stream type byte and is set on its own when a type is
        // given.
        const uint8_t a = static_cast<uint8_t>(mask | (stream_type ? 0x80 : 0));
        w.u8(a).half(static_cast<uint16_t>(names.size()));
        Names(w, names);
        // The mask passed in may already have bit 7 set without a type. A 0 is then written, so
        // the flag is still followed by its byte.
        if (a & 0x80) w.u8(stream_type.value_or(0));
    };
}

Emit ExtraCoverage(uint8_t type, std::string text, int32_t weight, int32_t at_least, double goal,
                   std::vector<std::string> assoc) {
    return [=](ByteWriter& w, const TreeFormat&) {
        w.u8(type).cstr(text);
        I32(w, weight);
        // The at_least field exists for types above 2; for types 0 to 2 the argument is ignored.
        if (type > 2) I32(w, at_least);
        w.real(goal);
        I32(w, static_cast<int32_t>(assoc.size()));
        Names(w, assoc);
    };
}

Emit ExtraObsoleteList(uint8_t elem_type) {
    return [=](ByteWriter& w, const TreeFormat&) { w.u8(elem_type); };
}

// The first byte tells whether a key follows. The element comes first and the key after it.
Emit ExtraList(uint8_t list_kind, ListElem elem, std::optional<ListElem> key) {
    return [=](ByteWriter& w, const TreeFormat&) {
        w.u8(key ? 1 : 0).u8(list_kind);
        Elem(w, elem);
        if (key) Elem(w, *key);
    };
}

// The name count takes 32 bits here, while ExtraStream uses 16.
Emit ExtraExpr(std::vector<std::string> names) {
    return [=](ByteWriter& w, const TreeFormat&) {
        I32(w, static_cast<int32_t>(names.size()));
        Names(w, names);
    };
}

Emit ExtraScSignal(int32_t field_id, std::string source) {
    return [=](ByteWriter& w, const TreeFormat&) {
        I32(w, field_id);
        w.cstr(source);
    };
}

Emit ExtraScPlain(int32_t field_id) {
    return [=](ByteWriter& w, const TreeFormat&) { I32(w, field_id); };
}

// The first byte holds the width code in bits 6-7 and 0x30 when a real type follows. Width code 1
// with a real type gives 0x70, two bytes of power type, then the real type byte.
Emit ExtraPower(int32_t power_type, int width_code, std::optional<uint8_t> real_type) {
    // The check runs when the emitter is made, so a bad code is reported to the caller that passed
    // it and not later during encoding.
    if (width_code < 0 || width_code > 2) throw std::invalid_argument("qwaxgen tree: power type width code 0..2");
    return [=](ByteWriter& w, const TreeFormat&) {
        w.u8(static_cast<uint8_t>(width_code << 6 | (real_type ? 0x30 : 0)));
        // Going through unsigned makes the narrowing below keep the low bits: -1 in one byte is
        // 0xFF.
        const uint32_t u = static_cast<uint32_t>(power_type);
        if (width_code == 0) w.u8(static_cast<uint8_t>(u));
        else if (width_code == 1) w.half(static_cast<uint16_t>(u));
        else w.word(u);
        if (real_type) w.u8(*real_type);
    };
}

// Writes a count code, the count in the width of that code, and the values, each as 16 or 32 bits
// as told by mask bytes set between them.
Emit ExtraEventStream(std::vector<uint32_t> values, std::vector<bool> wide, int count_code) {
    int code = count_code;
    // The automatic code is 3 (no count field) for an empty list, 0 for up to 255 values, 1 for up
    // to 65535 and 2 beyond that.
    if (code == kAuto) code = values.empty() ? 3 : values.size() <= 0xFF ? 0 : values.size() <= 0xFFFF ? 1 : 2;
    if (code < 0 || code > 3) throw std::invalid_argument("qwaxgen tree: event stream count code 0..3");
    // A short list of flags is filled up with narrow ones, so that wide can be indexed by every
    // value position below.
    wide.resize(values.size(), false);
    return [=](ByteWriter& w, const TreeFormat&) {
        w.u8(static_cast<uint8_t>(code));
        const uint32_t n = static_cast<uint32_t>(values.size());
        if (code == 0) w.u8(static_cast<uint8_t>(n));
        else if (code == 1) w.half(static_cast<uint16_t>(n));
        else if (code == 2) w.word(n);
        for (size_t i = 0; i < values.size(); ++i) {
            // A mask byte precedes every eight values, with the first of them in bit 0. Ten values
            // have masks before values 0 and 8, and the upper six bits of the second mask stay 0.
            if (i % 8 == 0) {
                uint8_t m = 0;
                for (size_t j = i; j < values.size() && j < i + 8; ++j) m |= static_cast<uint8_t>(wide[j] ? 1u << (j - i) : 0);
                w.u8(m);
            }
            // A narrow value keeps its low 16 bits, so the caller has to flag values above 0xFFFF
            // as wide.
            if (wide[i]) w.word(values[i]);
            else w.half(static_cast<uint16_t>(values[i]));
        }
    };
}

Emit ExtraEventRelation(uint8_t r, std::string name) {
    return [=](ByteWriter& w, const TreeFormat&) { w.u8(r).cstr(name); };
}

// Bit 0 of the first byte selects the 32-bit index and bit 1 announces the name, so a wide index
// with a name starts with 3.
Emit ExtraEventIndex(uint32_t index, bool wide, std::optional<std::string> name) {
    return [=](ByteWriter& w, const TreeFormat&) {
        w.u8(static_cast<uint8_t>((wide ? 1 : 0) | (name ? 2 : 0)));
        if (wide) w.word(index);
        else w.half(static_cast<uint16_t>(index));
        if (name) w.cstr(*name);
    };
}

Emit ExtraFieldId(int32_t field_type_idcode) {
    return [=](ByteWriter& w, const TreeFormat&) { I32(w, field_type_idcode); };
}

// ---- data-type records -----------------------------------------------------

DataType DtEnum(uint16_t id, std::vector<std::string> literals, bool xprop) {
    // The id is kept beside the emitter as well as written into the record.
    return {id, [=](ByteWriter& w, const TreeFormat&) {
                w.u8(xprop ? 22 : 0).half(id).half(static_cast<uint16_t>(literals.size()));
                Names(w, literals);
            }};
}

DataType DtIntRange(uint16_t id, int32_t left, int32_t right) {
    return {id, [=](ByteWriter& w, const TreeFormat&) {
                w.u8(1).half(id);
                I32(w, left);
                I32(w, right);
            }};
}

DataType DtFloatRange(uint16_t id, double left, double right) {
    return {id, [=](ByteWriter& w, const TreeFormat&) { w.u8(2).half(id).real(left).real(right); }};
}

DataType DtPhysical(uint16_t id, double left, double right, std::string base_unit) {
    return {id, [=](ByteWriter& w, const TreeFormat&) { w.u8(3).half(id).real(left).real(right).cstr(base_unit); }};
}

DataType DtPhysicalUnit(double multiple, std::string unit) {
    // This record has no id field, so the id kept beside it is 0, as in DtPhysicalEnd.
    return {0, [=](ByteWriter& w, const TreeFormat&) { w.u8(4).real(multiple).cstr(unit); }};
}

DataType DtPhysicalEnd() {
    return {0, [](ByteWriter& w, const TreeFormat&) { w.u8(5); }};
}

DataType DtIntHnL(uint16_t id) {
    return {id, [=](ByteWriter& w, const TreeFormat&) { w.u8(6).half(id); }};
}

// The literals are counted but the values are not: they follow the names without a number of their
// own.
DataType DtEnum2(uint16_t id, std::string name, uint8_t value_type, int32_t value_len,
                 std::vector<std::string> literals, std::vector<Bytes> values) {
    return {id, [=](ByteWriter& w, const TreeFormat&) {
                w.u8(7).half(id).cstr(name).half(static_cast<uint16_t>(literals.size()));
                I32(w, value_len);
                w.u8(value_type);
                Names(w, literals);
                // Value type 0 makes the first word of each value follow the file's byte order.
                Values(w, values, value_type == 0);
            }};
}

DataType DtEnum3(uint16_t id, std::string name, int32_t left, int32_t right, uint8_t value_type,
                 std::vector<std::string> literals, std::vector<Bytes> values, std::optional<int32_t> value_len) {
    // The default length is the number of positions in the range, so 7 down to 0 gives 8 and 0 up
    // to 7 does too. The subtraction is done in 64 bits because the difference of two 32-bit
    // bounds can overflow 32.
    const int32_t len = value_len ? *value_len : static_cast<int32_t>(std::llabs(int64_t{left} - right) + 1);
    return {id, [=](ByteWriter& w, const TreeFormat&) {
                w.u8(8).half(id).cstr(name);
                I32(w, left);
                I32(w, right);
                w.half(static_cast<uint16_t>(literals.size()));
                I32(w, len);
                w.u8(value_type);
                Names(w, literals);
                // Unlike in DtEnum2, the values are stored as given even for value type 0.
                Values(w, values, false);
            }};
}

// The tag is the caller's choice; the rest of the record follows the format through AttrCommon.
DataType DtAttr(uint8_t tag, AttrFields a) {
    return {a.id, [=](ByteWriter& w, const TreeFormat& f) {
                w.u8(tag);
                AttrCommon(w, f, a);
            }};
}

// The enumeration part comes after the complete common attribute part, including its optional
// radix byte.
DataType DtEnumAttr(uint8_t tag, AttrFields a, uint8_t value_type, int32_t value_len,
                    std::vector<std::string> literals, std::vector<Bytes> values) {
    return {a.id, [=](ByteWriter& w, const TreeFormat& f) {
                w.u8(tag);
                AttrCommon(w, f, a);
                w.half(static_cast<uint16_t>(literals.size()));
                I32(w, value_len);
                w.u8(value_type);
                Names(w, literals);
                Values(w, values, value_type == 0);
            }};
}

// The id is merely recorded beside the bytes; it is not written into them.
DataType DtRaw(Bytes b, uint16_t idcode) { return {idcode, RawEmit(std::move(b))}; }

}  // namespace qwaxgen
