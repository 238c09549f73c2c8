// Value and attribute-value texts of the dumps: logic values and Verilog
// strengths of value-change bytes, and the text of an attribute value by its
// attribute data type.
//
// The value texts live in the file's large work buffer (2 MiB):
//   offset 0          Val2Ascii's text; Val2VerilogStr's strength-1 name pointer
//   offset 1 MiB      Val2VerilogStr's strength-0 name pointer
//   offset 1,398,101  Val2VerilogVal's one-character text
// Attribute texts go to one process-wide buffer of 2 MiB. Every text is cut
// to its buffer: a value longer than the buffer gives its first characters,
// never a write past the buffer.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "sys/messages.h"
#include "sys/uint2.h"
#include "tree/typetables.h"
#include "writers/vcdump.h"

namespace {

// The size this code relies on for the large work buffer: 2,097,152 bytes. The buffer behind
// LargeBuf must be at least this big, since Val2Ascii cuts its text by this constant alone.
constexpr size_t kLargeBufBytes = size_t{2} << 20;
// The slots are offsets into one shared buffer, so results live only until something else writes
// there. A Val2Ascii text of 1,048,576 characters or more also runs over this slot.
constexpr size_t kStrength0Slot = size_t{1} << 20;
constexpr size_t kVerilogValAt = 1398101;
constexpr size_t kSvEnumLogicMax = 1023;

// Indexed by a three-bit strength taken from the value byte, so the table needs exactly eight
// entries, in the order of the codes 0 to 7.
const char* const kStrengthNames[8] = {"QWAX_ST_HIGHZ", "QWAX_ST_SMALL",  "QWAX_ST_MEDIUM", "QWAX_ST_WEAK",
                                       "QWAX_ST_LARGE", "QWAX_ST_PULL",   "QWAX_ST_STRONG", "QWAX_ST_SUPPLY"};

char g_attr_text[qwrAttrTextBytes];

// Null when the object has no data20; the value-text methods check for this before they write and
// then report failure.
char* LargeBuf(qwrRealObject* o) { return o->data20 != nullptr ? o->data20->svc.large_buf : nullptr; }

// Appends to a text of fixed capacity; what does not fit is dropped and the
// text stays terminated.
class TextOut {
public:
    // Empties the target at once, so a value with no items still leaves a valid empty text. The
    // default capacity fits only the attribute buffer; a smaller target must pass its own size, as
    // AttrVal2Ascii_SV_Enum does. With a null target the other methods do nothing.
    explicit TextOut(unsigned char* out, size_t cap = qwrAttrTextBytes) : out_(reinterpret_cast<char*>(out)), cap_(cap) {
        if (out_ != nullptr && cap_ != 0) out_[0] = '\0';
    }
    void Add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        // One byte is reserved for the terminator, so len_ stays at most cap_ - 1 and a full text
        // ignores further appends.
        if (out_ == nullptr || len_ + 1 >= cap_) return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(out_ + len_, cap_ - len_, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length the whole text would have had, not what was stored, so the
        // sum must be capped. With capacity 1024, length 1020 and a result of 10, the new length
        // is 1023. A negative result leaves the length alone.
        if (n > 0) len_ = std::min(cap_ - 1, len_ + static_cast<size_t>(n));
    }
    void Char(char c) {
        if (out_ == nullptr || len_ + 1 >= cap_) return;
        out_[len_++] = c;
        out_[len_] = '\0';
    }
    void DropLast() {
        if (out_ != nullptr && len_ != 0) out_[--len_] = '\0';
    }
    // The first item of a list in fmt, later ones in ", " fmt.
    template <class T>
    void Item(size_t k, const char* first, const char* later, T v) {
        // Both formats must take exactly one argument of v's type, because v is passed on through
        // a variable argument list.
        Add(k == 0 ? first : later, v);
    }

private:
    char* out_;
    size_t cap_;
    size_t len_ = 0;
};

// One logic character per byte ('?' for bytes above 3).
char LogicChar(unsigned char b) { return b < 4 ? "01xz"[b] : '?'; }

// Copies the bytes rather than casting the pointer, as items may start at an address not aligned
// for T. The bytes are taken in the machine's own order, and the caller must make sure that
// sizeof(T) of them are there.
template <class T>
T Load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// With n at 0 the data pointer is not read, so callers may pass null data together with the count
// from Usable.
void LogicText(TextOut& t, unsigned n, const unsigned char* data) {
    for (unsigned k = 0; k < n; ++k) t.Char(LogicChar(data[k]));
}

// Bytes of a value that are really there: a null value has none.
unsigned Usable(unsigned byte_count, const unsigned char* data) { return data != nullptr ? byte_count : 0; }

}  // namespace

unsigned char* qwrAttrTextBuffer() { return reinterpret_cast<unsigned char*>(g_attr_text); }

// Splits one value byte: bits 7 to 5 are strength 1, bits 4 to 2 strength 0, and Val2VerilogVal
// reads the low two bits. For 0xD9 both strengths are 6, QWAX_ST_STRONG, and the logic value is
// '1'. The result is 0 both when an argument or the buffer is missing, with the outputs left
// unset, and when both strengths are 0, with the outputs set.
char qwrRealObject::Val2VerilogStr(unsigned char* value, char*** strength1, char*** strength0) {
    char* buf = LargeBuf(this);
    if (buf == nullptr || value == nullptr || strength1 == nullptr || strength0 == nullptr) return 0;
    const unsigned s1 = (*value >> 5) & 7;
    const unsigned s0 = (*value >> 2) & 7;
    const char* n1 = kStrengthNames[s1];
    const char* n0 = kStrengthNames[s0];
    // The name's address is stored, not its characters, because the caller receives a pointer to a
    // name pointer. The next call overwrites both slots.
    std::memcpy(buf, &n1, sizeof n1);
    std::memcpy(buf + kStrength0Slot, &n0, sizeof n0);
    *strength1 = reinterpret_cast<char**>(buf);
    *strength0 = reinterpret_cast<char**>(buf + kStrength0Slot);
    return (s1 == 0 && s0 == 0) ? 0 : 1;
}

qwaxRC qwrRealObject::Val2VerilogVal(unsigned char* value, unsigned char** text) {
    char* buf = LargeBuf(this);
    if (buf == nullptr || value == nullptr || text == nullptr) return -1;
    // The mask drops the strength bits and keeps the index within the four characters.
    buf[kVerilogValAt] = "01xz"[*value & 3];
    buf[kVerilogValAt + 1] = '\0';
    *text = reinterpret_cast<unsigned char*>(buf + kVerilogValAt);
    return 0;
}

qwaxRC qwrRealObject::Val2Ascii(unsigned int count, unsigned char* values, unsigned char** text) {
    char* buf = LargeBuf(this);
    if (buf == nullptr || text == nullptr) return -1;
    // File type 0 selects the letters x and z for the values 2 and 3; other types show them as
    // digits.
    const bool verilog = static_cast<int>(qwrGetFileType()) == 0;
    // Leaves room for the terminator, so at most 2,097,151 values are converted. Null values give
    // an empty text and still count as success.
    const size_t n = values != nullptr ? std::min<size_t>(count, kLargeBufBytes - 1) : 0;
    for (size_t k = 0; k < n; ++k) {
        const unsigned char b = values[k];
        char c;
        // Order matters here: 2 and 3 must be caught before the digit range. After them, 10 to 35
        // become 'a' to 'z' (10 + 87 is 97, 'a'), and bytes above 35 are taken as characters
        // already, so 48 stays '0'.
        if (b == 2)
            c = verilog ? 'x' : '2';
        else if (b == 3)
            c = verilog ? 'z' : '3';
        else if (b <= 9)
            c = static_cast<char>('0' + b);
        else if (b <= 35)
            c = static_cast<char>(b + 87);
        else
            c = static_cast<char>(b);
        buf[k] = c;
    }
    buf[n] = '\0';
    *text = reinterpret_cast<unsigned char*>(buf);
    return 0;
}

qwaxRC qwrRealObject::AttrVal2Ascii(qwaxAttrDataType type, unsigned int byte_count, unsigned char* data,
                                    unsigned char* extra, unsigned char** text) {
    unsigned char* out = qwrAttrTextBuffer();
    // Set before the type is examined, so the caller gets the buffer whatever the type. The next
    // conversion into the buffer replaces the text, so a caller that needs it longer must copy it.
    if (text != nullptr) *text = out;
    auto* enum_inf = reinterpret_cast<qwrAttrElem_ExtraInf_Enum*>(extra);
    const int code = static_cast<int>(type);
    switch (code) {
        case 0: return AttrVal2Ascii_UnknownType(byte_count, data, out);
        case 1: return AttrVal2Ascii_UserDefined(byte_count, data, out);
        case 3: case 14: case 36: return AttrVal2Ascii_Bool(byte_count, data, out);
        case 4: case 35: return AttrVal2Ascii_Char(byte_count, data, out);
        case 5: return AttrVal2Ascii_String(byte_count, data, out);
        case 34: {
            // The reader keeps these values as they are stored: 4-byte
            // indexes into the file's string values, not text pointers.
            TextOut t(out);
            char** arr = data20 != nullptr ? GetStrVCArr(0u) : nullptr;
            const uint32_t size = data20 != nullptr ? GetStrVCArrSize(0u) : 0;
            for (unsigned k = 0, n = Usable(byte_count, data) / 4; k < n; ++k) {
                const uint32_t idx = Load<uint32_t>(data + 4 * k);
                // An index outside the array, or one with a null entry, prints as an empty quoted
                // text, which keeps the item count intact. The comma after the last item stays, as
                // in AttrVal2Ascii_String.
                t.Add("\"%s\",", arr != nullptr && idx < size && arr[idx] != nullptr ? arr[idx] : "");
            }
            return 0;
        }
        case 6: case 13: case 38: return AttrVal2Ascii_Int32(byte_count, data, out);
        case 7: return AttrVal2Ascii_Int64(byte_count, data, out);
        case 8: case 33: return AttrVal2Ascii_Uint32(byte_count, data, out);
        case 9: return AttrVal2Ascii_Uint64(byte_count, data, out);
        case 10: case 31: return AttrVal2Ascii_Float(byte_count, data, out);
        case 11: case 30: return AttrVal2Ascii_Double(byte_count, data, out);
        case 12: return AttrVal2Ascii_Enum(byte_count, data, enum_inf, out);
        case 15: return AttrVal2Ascii_SV_Enum(byte_count, data, enum_inf, out);
        case 16: case 37: return AttrVal2Ascii_MDA(byte_count, data, out);
        // The size is scaled by 4 because AttrVal2Ascii_String divides by 4 again: a size of 3
        // becomes 12 and yields three texts. The upper limit keeps the product from wrapping to a
        // small number.
        case 39:
            // A raw-string value holds one text pointer per unit of its size.
            return AttrVal2Ascii_String(byte_count > UINT32_MAX / 4 ? UINT32_MAX : byte_count * 4, data, out);
        default:
            // Catches the codes in this range without a case of their own: 2, 17 to 29, and 32. A
            // new case above takes its code away from the logic text.
            if (code >= 2 && code <= 32) return AttrVal2Ascii_Logic(byte_count, data, out);
            return 0;  // no such type: the buffer keeps its text
    }
}

qwaxRC qwrRealObject::AttrVal2Ascii_UnknownType(unsigned int, unsigned char*, unsigned char* out) {
    TextOut(out).Add("Unknown type not supported yet");
    return 0;
}

qwaxRC qwrRealObject::AttrVal2Ascii_UserDefined(unsigned int, unsigned char*, unsigned char* out) {
    TextOut(out).Add("User defined type not supported yet");
    return 0;
}

qwaxRC qwrRealObject::AttrVal2Ascii_Logic(unsigned int byte_count, unsigned char* data, unsigned char* out) {
    TextOut t(out);
    LogicText(t, Usable(byte_count, data), data);
    return 0;
}

qwaxRC qwrRealObject::AttrVal2Ascii_Bool(unsigned int byte_count, unsigned char* data, unsigned char* out) {
    TextOut t(out);
    // One letter per byte with no separator: the bytes 0, 1, 7 give FT?.
    for (unsigned k = 0, n = Usable(byte_count, data); k < n; ++k) t.Char(data[k] == 0 ? 'F' : data[k] == 1 ? 'T' : '?');
    return 0;
}

qwaxRC qwrRealObject::AttrVal2Ascii_Char(unsigned int byte_count, unsigned char* data, unsigned char* out) {
    TextOut t(out);
    const unsigned n = Usable(byte_count, data);
    for (unsigned k = 0; k < n; ++k) {
        // Printable ASCII is shown as itself and other bytes as a decimal escape, so 65 and 10
        // give 'A','\10'.
        if (data[k] >= 32 && data[k] <= 126)
            t.Add("'%c',", data[k]);
        else
            t.Add("'\\%u',", data[k]);
    }
    if (n != 0) t.DropLast();
    return 0;
}

qwaxRC qwrRealObject::AttrVal2Ascii_String(unsigned int byte_count, unsigned char* data, unsigned char* out) {
    TextOut t(out);
    // The count takes four units of byte_count per text, while the step through data is the size
    // of a pointer. The data must therefore hold byte_count / 4 whole pointers, each null or a
    // terminated text.
    for (unsigned k = 0, n = Usable(byte_count, data) / 4; k < n; ++k) {
        const char* s = Load<const char*>(data + size_t{k} * sizeof(char*));
        t.Add("\"%s\",", s != nullptr ? s : "");
    }
    return 0;
}

qwaxRC qwrRealObject::AttrVal2Ascii_Int32(unsigned int byte_count, unsigned char* data, unsigned char* out) {
    TextOut t(out);
    // The division drops an incomplete item at the end: 10 bytes give two numbers.
    for (unsigned k = 0, n = Usable(byte_count, data) / 4; k < n; ++k) t.Item(k, "%d", ", %d", Load<int32_t>(data + 4 * k));
    return 0;
}

qwaxRC qwrRealObject::AttrVal2Ascii_Int64(unsigned int byte_count, unsigned char* data, unsigned char* out) {
    TextOut t(out);
    for (unsigned k = 0, n = Usable(byte_count, data) / 8; k < n; ++k) {
        const int64_t v = Load<int64_t>(data + size_t{8} * k);
        // The magnitude is formed in unsigned arithmetic because negating the smallest int64_t
        // would overflow; this way it gives 9223372036854775808. The sign is printed separately.
        const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        if (k != 0) t.Add(", ");
        t.Add("%s%s", v < 0 ? "-" : "", sysUint64ToStr(mag));
    }
    return 0;
}

qwaxRC qwrRealObject::AttrVal2Ascii_Uint32(unsigned int byte_count, unsigned char* data, unsigned char* out) {
    TextOut t(out);
    for (unsigned k = 0, n = Usable(byte_count, data) / 4; k < n; ++k) t.Item(k, "%u", ", %u", Load<uint32_t>(data + 4 * k));
    return 0;
}

qwaxRC qwrRealObject::AttrVal2Ascii_Uint64(unsigned int byte_count, unsigned char* data, unsigned char* out) {
    TextOut t(out);
    for (unsigned k = 0, n = Usable(byte_count, data) / 8; k < n; ++k)
        t.Item(k, "%s", ", %s", sysUint64ToStr(Load<uint64_t>(data + size_t{8} * k)));
    return 0;
}

qwaxRC qwrRealObject::AttrVal2Ascii_Float(unsigned int byte_count, unsigned char* data, unsigned char* out) {
    TextOut t(out);
    for (unsigned k = 0, n = Usable(byte_count, data) / 4; k < n; ++k)
        t.Item(k, "%f", ", %f", static_cast<double>(Load<float>(data + 4 * k)));
    return 0;
}

qwaxRC qwrRealObject::AttrVal2Ascii_Double(unsigned int byte_count, unsigned char* data, unsigned char* out) {
    TextOut t(out);
    // Sixteen significant digits keep short decimals short, so 0.1 prints as 0.1, but some doubles
    // need 17 digits to be read back exactly.
    for (unsigned k = 0, n = Usable(byte_count, data) / 8; k < n; ++k)
        t.Item(k, "%.16g", ", %.16g", Load<double>(data + size_t{8} * k));
    return 0;
}

qwaxRC qwrRealObject::AttrVal2Ascii_Enum(unsigned int byte_count, unsigned char* data, qwrAttrElem_ExtraInf_Enum* extra,
                                         unsigned char* out) {
    TextOut t(out);
    for (unsigned k = 0, n = Usable(byte_count, data) / 2; k < n; ++k) {
        // Members are stored as two-byte indexes. The number is printed beside the name, so an
        // index of 9 without a member still shows as ?(9).
        const unsigned idx = Load<uint16_t>(data + 2 * k);
        // An index the definition has no member for names no member.
        const char* name = (extra != nullptr && extra->literals != nullptr && idx < extra->literal_count &&
                            extra->literals[idx] != nullptr)
                               ? extra->literals[idx]
                               : "?";
        t.Add(k == 0 ? "%s(%u)" : ", %s(%u)", name, idx);
    }
    return 0;
}

qwaxRC qwrRealObject::AttrVal2Ascii_SV_Enum(unsigned int byte_count, unsigned char* data,
                                            qwrAttrElem_ExtraInf_Enum* extra, unsigned char* out) {
    // The null test must come first, as the second test reads extra. On this path out is not
    // written and the call still returns 0.
    if (extra == nullptr || byte_count != extra->value_length) {
        sysWarn("Extra information's value length not match byte_count in AttrVal2Ascii_SV_Enum().\n");
        return 0;
    }
    // The logic text, cut at its local limit.
    const unsigned n = Usable(byte_count, data);
    char logic[kSvEnumLogicMax + 1];
    TextOut lt(reinterpret_cast<unsigned char*>(logic), sizeof logic);
    LogicText(lt, n, data);
    TextOut t(out);
    for (unsigned k = 0; extra->values != nullptr && k < extra->literal_count; ++k) {
        const void* member = extra->values[k];
        // Compares the raw bytes over the full length, not the cut logic text, so long values that
        // differ only past character 1023 stay distinct. Each non-null member must hold
        // value_length bytes, and the first match wins: bytes 1, 0 equal to a member named IDLE
        // give IDLE(10).
        if (member == nullptr || std::memcmp(member, data, n) != 0) continue;
        t.Add("%s(%s)", extra->literals != nullptr && extra->literals[k] != nullptr ? extra->literals[k] : "", logic);
        return 0;
    }
    // A value that equals no member is shown by its logic text alone.
    t.Add("%s", logic);
    return 0;
}

qwaxRC qwrRealObject::AttrVal2Ascii_MDA(unsigned int byte_count, unsigned char* data, unsigned char* out) {
    return AttrVal2Ascii_Uint32(byte_count, data, out);
}

qwaxRC qwrRealObject::qwrAttrVal2Ascii(qwaxDataType handle, unsigned char* data, unsigned char*& text) {
    // Static because its address is handed to the caller and must outlive the call.
    static char invalid[] = "Invalid attribute handle";
    qwrAttrElem* def = data20 != nullptr ? qwrDisk::qwrGetAttrByHdl(static_cast<int>(handle)) : nullptr;
    // An unknown handle returns 0 like a success, so only the text tells the two apart.
    if (def == nullptr) {
        text = reinterpret_cast<unsigned char*>(invalid);
        return 0;
    }
    // Type, size and enum details come from the attribute's definition, so data must hold a value
    // of the defined size; no length is passed in to check it against.
    return AttrVal2Ascii(static_cast<qwaxAttrDataType>(def->data_type), def->size, data,
                         reinterpret_cast<unsigned char*>(def->enum_inf), &text);
}
