// qwaxgen composite records of the var and data-type streams, and a string
// area in the data file (layouts in qwaxgen_composite.h).
#include "qwaxgen_composite.h"

#include <stdexcept>
#include <utility>

#include "qwaxgen_fields.h"
#include "qwaxgen_session.h"

namespace qwaxgen {

namespace {

// Encodes composite records in which a mask byte holds small width codes and the numbers follow in
// the widths it announces. CodeA and CodeP pick the smallest code for a value, Or lets a caller
// force another one, and PutA and PutP write the value to match. The var-stream functions return
// finished bytes, whereas the Dt functions return an id with a closure that writes the record
// later, once it is given a writer. AppendStringArea stands apart: it adds a string block to a
// File20 and records it in the header. Bad rejects input that has no valid encoding.
[[noreturn]] void Bad(const std::string& what) { throw std::invalid_argument("qwaxgen composite: " + what); }

// A code (0 one byte, 1 two, 2 four) wide enough for v.
int CodeA(uint64_t v) { return v <= 0xFF ? 0 : v <= 0xFFFF ? 1 : 2; }

// A code counting from 1 (1 one byte, 2 two, 3 four); 0 when v is the value
// the missing field stands for.
int CodeP(int64_t v, int64_t absent) {
    // With absent 0, the values 0, 7, 300 and -1 give codes 0, 1, 2 and 3. Negative numbers need
    // the four-byte form because the shorter ones hold only unsigned values.
    if (v == absent) return 0;
    if (v >= 0 && v <= 0xFF) return 1;
    if (v >= 0 && v <= 0xFFFF) return 2;
    return 3;
}

// A value of a code 0, 1, 2 (3: no field).
void PutA(ByteWriter& w, int code, uint64_t v) {
    // The casts keep the low bits, so a forced code narrower than the value cuts it: 0x1234 with
    // code 0 is written as 0x34.
    switch (code) {
        case 0: w.u8(static_cast<uint8_t>(v)); break;
        case 1: w.half(static_cast<uint16_t>(v)); break;
        case 2: w.word(static_cast<uint32_t>(v)); break;
        case 3: break;
        default: Bad("a width code is 0..3");
    }
}

// A value of a code counting from 1 (0: no field).
void PutP(ByteWriter& w, int code, int64_t v) {
    if (code == 0) return;
    // Codes 1, 2, 3 become PutA's 0, 1, 2. A negative value is written as its low 32 bits, so -1
    // becomes 0xFFFFFFFF.
    PutA(w, code - 1, static_cast<uint64_t>(v));
}

int Or(int forced, int chosen) { return forced == kAuto ? chosen : forced; }

void I32(ByteWriter& w, int32_t v) { w.word(static_cast<uint32_t>(v)); }

void CoreList(ByteWriter& w, const std::vector<CoreVarEntry>& entries) {
    for (const CoreVarEntry& e : entries) {
        const int l = Or(e.lbit_code, CodeP(e.lbit, 0));
        const int r = Or(e.rbit_code, CodeP(e.rbit, 0));
        const int c = Or(e.count_code, CodeP(e.count, 1));
        // Bits 0-1 hold the left code, 2-3 the right code, 4 the bytes-per-bit flag and 6-7 the
        // count code. An entry with lbit 7, rbit 0 and count 1 has mask 0x01 and is followed by
        // its type and the single byte 7.
        const uint8_t m = static_cast<uint8_t>(l | r << 2 | (e.bytes_per_bit ? 0x10 : 0) | c << 6);
        // 255 in the mask position ends the list. Codes 0..3 leave bit 5 clear and reach at most
        // 0xDF, so only a forced code outside that range can get here.
        if (m == 255) Bad("a core var entry whose mask is the end byte");
        w.u8(m).u8(e.type);
        // The order must follow the mask: left, right, bytes per bit, count. Code 0 writes
        // nothing, so absent values take no space.
        PutP(w, l, e.lbit);
        PutP(w, r, e.rbit);
        if (e.bytes_per_bit) w.u8(*e.bytes_per_bit);
        PutP(w, c, e.count);
    }
    w.u8(255);
}

void CoreOrRaw(ByteWriter& w, const std::vector<CoreVarEntry>& core, const std::optional<Bytes>& raw) {
    // Raw bytes replace the whole list including its end byte 255, which is not added for them.
    if (raw) w.bytes(*raw);
    else CoreList(w, core);
}

}  // namespace

// ---- var stream ---------------------------------------------------------------

Bytes EncodeCoreVarList(const std::vector<CoreVarEntry>& entries, const TreeFormat& fmt) {
    ByteWriter w(fmt.order);
    CoreList(w, entries);
    return w.take();
}

Bytes EncodeArrayBegin(uint8_t tag, int32_t size, const std::string& name, const TreeFormat& fmt) {
    ByteWriter w(fmt.order);
    w.u8(tag);
    I32(w, size);
    w.cstr(name);
    return w.take();
}

Bytes EncodeRecordBegin(uint8_t tag, int32_t field_count, const std::string& name, const TreeFormat& fmt) {
    // The two records share one layout, a tag, a signed 32-bit number and a name, so a change to
    // the array form also changes this one.
    return EncodeArrayBegin(tag, field_count, name, fmt);
}

Bytes EncodeStructBegin(uint8_t tag, uint8_t kind, int32_t field_count, const std::string& name,
                        const TreeFormat& fmt) {
    ByteWriter w(fmt.order);
    w.u8(tag).u8(kind);
    I32(w, field_count);
    w.cstr(name);
    return w.take();
}

Bytes EncodeNamed(uint8_t tag, const std::string& name) {
    // No byte order is needed, because a tag and a string contain no multi-byte numbers.
    ByteWriter w;
    w.u8(tag).cstr(name);
    return w.take();
}

Bytes EncodeTagOnly(uint8_t tag) { return Bytes{tag}; }

Bytes EncodeObjectBegin(const ObjectBegin& o, const TreeFormat& fmt) {
    ByteWriter w(fmt.order);
    // With the extended idcode mask, code 0 is an 8-byte idcode.
    int id = o.idcode_code;
    // As code 0 is taken by the 8-byte form under the extended mask, the shortest form there is
    // two bytes: 5 and 0x1234 get code 1, 0x12345 gets code 2, and anything above 32 bits gets
    // code 0. Without it, CodeA applies and 5 fits in one byte.
    if (id == kAuto) id = fmt.extend_idcode_mask ? (o.idcode <= 0xFFFF ? 1 : o.idcode <= 0xFFFFFFFFu ? 2 : 0)
                                                 : CodeA(o.idcode);
    const int c = Or(o.count_code, CodeA(o.field_count));
    w.u8(209).u8(static_cast<uint8_t>(id | c << 2));
    // Both conditions matter: code 0 without the extended mask is the ordinary one-byte form.
    if (id == 0 && fmt.extend_idcode_mask) w.unit(o.idcode);
    else PutA(w, id, o.idcode);
    PutA(w, c, o.field_count);
    w.cstr(o.name);
    return w.take();
}

Bytes EncodeSVVar(const SVVar& v, const TreeFormat& fmt) {
    ByteWriter w(fmt.order);
    const int id = Or(v.idcode_code, CodeA(v.idcode));
    const int c = Or(v.count_code, CodeP(v.member_count, 1));
    // The idcode's code sits in bits 6-7 and the member count's in bits 2-3. A count of 1 is
    // expressed by leaving the field out, so idcode 300 with one member gives mask 0x40 and no
    // count bytes.
    w.u8(v.tag).u8(static_cast<uint8_t>(id << 6 | c << 2));
    PutA(w, id, v.idcode);
    w.half(v.dtidcode);
    PutP(w, c, v.member_count);
    w.cstr(v.name);
    CoreOrRaw(w, v.core, v.core_raw);
    return w.take();
}

Bytes EncodeMethodVar(const MethodVar& v, const TreeFormat& fmt) {
    ByteWriter w(fmt.order);
    const int id = Or(v.idcode_code, CodeA(v.idcode));
    const int cnt = Or(v.count_code, CodeA(v.var_idcode_count));
    const int arg = Or(v.argument_code, CodeA(v.argument_count));
    const int loc = Or(v.local_code, CodeA(v.local_count));
    const int file = Or(v.file_code, CodeA(v.file_index));
    const int line = Or(v.line_code, CodeA(v.line));
    const int lvl = Or(v.level_code, CodeA(v.dump_level));
    // The mask order is not the order of the values. The local code sits below the argument code
    // here, but the argument count is written before the local count.
    const uint8_t m1 = static_cast<uint8_t>(id | cnt << 2 | loc << 4 | arg << 6);
    const uint8_t m2 = static_cast<uint8_t>(file << 6 | line << 4 | lvl << 2 | (v.flag1 ? 2 : 0) | (v.flag0 ? 1 : 0));
    w.u8(29).u8(m1).u8(m2);
    PutA(w, id, v.idcode);
    PutA(w, cnt, v.var_idcode_count);
    // These two fixed bytes stand between the var count and the argument count, so the numbers
    // covered by the first mask are not contiguous.
    w.u8(v.qualifier).u8(v.method_type);
    PutA(w, arg, v.argument_count);
    PutA(w, loc, v.local_count);
    PutA(w, file, v.file_index);
    PutA(w, line, v.line);
    PutA(w, lvl, v.dump_level);
    w.cstr(v.name);
    CoreList(w, v.core);
    return w.take();
}

Bytes EncodeMethodMember(const MethodMember& v, const TreeFormat& fmt) {
    if (v.tag < 205 || v.tag > 208) Bad("method member tags are 205..208");
    ByteWriter w(fmt.order);
    const int id = Or(v.idcode_code, CodeA(v.idcode));
    // Tag 205 has no number field; its mask bits stay 0 and v.number is ignored.
    const bool numbered = v.tag != 205;
    const int num = numbered ? Or(v.number_code, CodeA(v.number)) : 0;
    // A direction set on a tag other than 207 is ignored. For tag 207 with idcode 300, number 2
    // and a direction, the mask is 1 | 0 | 0x10 = 0x11.
    const bool dir = v.tag == 207 && v.direction.has_value();
    w.u8(v.tag).u8(static_cast<uint8_t>(id | num << 2 | (dir ? 0x10 : 0))).u8(v.type);
    PutA(w, id, v.idcode);
    w.half(v.dtidcode);
    if (numbered) PutA(w, num, v.number);
    if (dir) w.u8(*v.direction);
    w.cstr(v.name);
    CoreOrRaw(w, v.core, v.core_raw);
    return w.take();
}

// ---- data-type stream ---------------------------------------------------------

DataType DtClass(uint16_t id, std::string name, uint8_t class_type, std::vector<uint16_t> handles,
                 std::optional<int32_t> count) {
    // Capturing by copy is required: the parameters are gone by the time the closure runs. The
    // other Dt functions depend on the same thing.
    return {id, [=](ByteWriter& w, const TreeFormat&) {
                w.u8(9).cstr(name).half(id).u8(class_type);
                // A given count replaces only the number in the record; the loop still writes the
                // handles that were passed. The other optional counts in this stream work the same
                // way.
                I32(w, count ? *count : static_cast<int32_t>(handles.size()));
                for (uint16_t h : handles) w.half(h);
            }};
}

DataType DtPackedStruct(const PackedStruct& p) {
    // Checked while the DataType is being built, so a wrong tag throws at the call that supplied
    // it and not later during encoding.
    if (p.tag != 10 && p.tag != 12) Bad("packed struct tags are 10 and 12");
    return {p.id, [=](ByteWriter& w, const TreeFormat&) {
                const uint32_t m = p.count ? *p.count : static_cast<uint32_t>(p.fields.size());
                const int tc = Or(p.total_code, CodeA(p.total_size));
                const int cc = Or(p.count_code, CodeA(m));
                w.u8(p.tag).u8(static_cast<uint8_t>(tc | cc << 2)).half(p.id);
                PutA(w, tc, p.total_size);
                PutA(w, cc, m);
                w.cstr(p.name);
                for (size_t i = 0; i < p.fields.size(); ++i) {
                    // One width byte precedes every group of up to four fields, with the first
                    // field in the top two bits. Offsets 0, 8, 300 and 70000 have codes 0, 0, 1
                    // and 2, giving 0x06. A short last group leaves its low bits 0.
                    if (i % 4 == 0) {
                        uint8_t width = 0;
                        for (size_t j = i; j < i + 4 && j < p.fields.size(); ++j) {
                            const PackedField& f = p.fields[j];
                            width |= static_cast<uint8_t>(Or(f.offset_code, CodeA(f.offset)) << (6 - 2 * (j % 4)));
                        }
                        w.u8(width);
                    }
                    const PackedField& f = p.fields[i];
                    w.half(f.dtidcode);
                    // This must choose the same code as the width byte above, or a reader would
                    // take the wrong number of bytes for the offset.
                    PutA(w, Or(f.offset_code, CodeA(f.offset)), f.offset);
                }
                // Names come after the whole field table, in field order, not beside their fields.
                for (const PackedField& f : p.fields) w.cstr(f.name);
            }};
}

DataType DtPackedArray(const PackedArray& p) {
    return {p.id, [=](ByteWriter& w, const TreeFormat&) {
                const uint32_t k = p.count ? *p.count : static_cast<uint32_t>(p.dims.size());
                const int tc = Or(p.total_code, CodeA(p.total_size));
                const int cc = Or(p.count_code, CodeA(k));
                w.u8(11).u8(static_cast<uint8_t>(tc | cc << 2)).half(p.id);
                PutA(w, tc, p.total_size);
                // The element type separates the two variable-width numbers, so the total size is
                // written before it and the count after it.
                w.half(p.elem);
                PutA(w, cc, k);
                for (const PackedDim& d : p.dims) {
                    // Bounds are treated as unsigned 32-bit values, so -1 takes four bytes. Zero
                    // is still written: [7:0] becomes mask 0, then 7 and 0.
                    const int l = Or(d.left_code, CodeA(static_cast<uint32_t>(d.left)));
                    const int r = Or(d.right_code, CodeA(static_cast<uint32_t>(d.right)));
                    w.u8(static_cast<uint8_t>(l | r << 2));
                    PutA(w, l, static_cast<uint32_t>(d.left));
                    PutA(w, r, static_cast<uint32_t>(d.right));
                }
            }};
}

DataType DtStruct(uint16_t id, uint8_t kind, std::string name, std::vector<std::pair<uint16_t, std::string>> fields,
                  int count_code, std::optional<uint32_t> count) {
    return {id, [=](ByteWriter& w, const TreeFormat&) {
                const uint32_t n = count ? *count : static_cast<uint32_t>(fields.size());
                const int c = Or(count_code, CodeA(n));
                // The count's code occupies the top two bits of the mask; the count itself follows
                // the id and kind.
                w.u8(13).u8(static_cast<uint8_t>(c << 6)).half(id).u8(kind);
                PutA(w, c, n);
                w.cstr(name);
                for (const auto& f : fields) w.half(f.first).cstr(f.second);
            }};
}

DataType DtArray(uint16_t id, uint8_t packing, uint16_t elem, std::vector<DtRange> dims, int count_code,
                 std::optional<uint32_t> count) {
    return {id, [=](ByteWriter& w, const TreeFormat&) {
                const uint32_t k = count ? *count : static_cast<uint32_t>(dims.size());
                const int c = Or(count_code, CodeA(k));
                w.u8(15).u8(static_cast<uint8_t>(c << 6)).half(id).u8(packing).half(elem);
                PutA(w, c, k);
                for (const DtRange& d : dims) {
                    // Unlike the packed array, a bound of 0 is left out here. [7:0] gives codes 1
                    // and 0, so the mask is 0x40 and one byte, 7, follows.
                    const int l = Or(d.left_code, CodeP(d.left, 0));
                    const int r = Or(d.right_code, CodeP(d.right, 0));
                    w.u8(static_cast<uint8_t>(l << 6 | r << 4));
                    PutP(w, l, d.left);
                    PutP(w, r, d.right);
                }
            }};
}

DataType DtClass2(const Class2& c) {
    if (c.tag != 16 && c.tag != 18) Bad("class tags are 16 and 18");
    return {c.id, [=](ByteWriter& w, const TreeFormat&) {
                const uint32_t n = c.count ? *c.count : static_cast<uint32_t>(c.members.size());
                const int fc = Or(c.file_code, CodeA(c.file_index));
                const int lc = Or(c.line_code, CodeA(c.line));
                const int nc = Or(c.count_code, CodeA(n));
                w.u8(c.tag).u8(static_cast<uint8_t>((c.super ? 0x80 : 0) | nc << 4 | fc << 2 | lc)).half(c.id);
                if (c.super) w.half(*c.super);
                PutA(w, fc, c.file_index);
                PutA(w, lc, c.line);
                PutA(w, nc, n);
                w.cstr(c.name).cstr(c.path);
                for (const Class2Member& m : c.members) w.half(m.dtidcode).u8(m.qualifier).cstr(m.name);
            }};
}

DataType DtPartialClass2(uint16_t id) {
    return {id, [=](ByteWriter& w, const TreeFormat&) { w.u8(17).half(id); }};
}

DataType DtQueue(uint16_t id, uint16_t elem) {
    return {id, [=](ByteWriter& w, const TreeFormat&) { w.u8(19).half(id).half(elem); }};
}

DataType DtAssocArray(uint16_t id, uint16_t index, uint16_t value) {
    return {id, [=](ByteWriter& w, const TreeFormat&) { w.u8(20).half(id).half(index).half(value); }};
}

DataType DtDynamicArray(uint16_t id, uint16_t elem) {
    return {id, [=](ByteWriter& w, const TreeFormat&) { w.u8(21).half(id).half(elem); }};
}

// ---- string values ----------------------------------------------------------------

uint64_t AppendStringArea(File20& file, const std::vector<std::string>& strings) {
    // A reference into the file, so the updates below change the header that belongs to it.
    Header20& h = file.header();
    const Bytes prefix = CompanionPrefixOf(h);
    // The area has to be appended first, since its offset is known only from append. The same
    // prefix goes into the encoding and into the size calculation below, which keeps the two in
    // step.
    const uint64_t off = file.append(EncodeStringArea(strings, prefix, file.order()));
    // The three header fields describe a single area; calling this again overwrites them with the
    // newest one.
    h.close().set(hdr_close::string_file_uoff, off);
    h.flush().set(hdr_flush::size_str_file, StringAreaSize(strings, prefix.size()));
    h.flush().set(hdr_flush::str_count_str_file, strings.size());
    return off;
}

}  // namespace qwaxgen
