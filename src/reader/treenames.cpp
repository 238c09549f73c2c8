// Name helpers and detail printers of the default tree callbacks.
//
// Texts are the printer's interface: every literal here is written exactly
// as a client's tools expect it. Integers the texts show as "long" are the
// 32-bit values of the records, printed with explicit widths.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "reader/treeprint.h"
#include "sys/messages.h"
#include "tree/extrainf.h"
#include "tree/typetables.h"

namespace {

// What the printers show for a text that is missing.
const char* Txt(const char* s) { return s ? s : "(null)"; }

// N is deduced from the table, so the bound follows when a name is added. An index past the end
// and a null slot inside the table both give `other`, so gaps in the numbering can be left as
// nullptr. The index is unsigned, so a negative code converted to it becomes a large value and
// takes the same way out.
template <size_t N>
const char* Pick(const char* const (&table)[N], unsigned i, const char* other) {
    return i < N && table[i] ? table[i] : other;
}

// Reads up to `size` bytes of a value of n bytes into a zeroed word, so a
// short value never reads past its end.
uint64_t LoadValue(const void* value, int n, size_t size) {
    // The word starts at zero because the copy may fill only part of it: two bytes FF FF read with
    // size 4 give 65535 on a little-endian host, not -1. Sign comes only from the caller's cast to
    // the width it wants.
    uint64_t out = 0;
    // This test must stay ahead of the cast below, where a negative n would turn into a huge
    // size_t. A missing value therefore reads as 0.
    if (value == nullptr || n <= 0) return 0;
    const size_t take = static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size;
    std::memcpy(&out, value, take);
    return out;
}

// A value whose n bytes hold one bit each, least significant first; with
// `negativeTop` the last bit counts negative. Only the low 64 bits matter:
// every caller keeps at most 32.
uint64_t BitsValue(const void* value, int n, bool negativeTop) {
    if (value == nullptr || n <= 0) return 0;
    const auto* b = static_cast<const uint8_t*>(value);
    uint64_t acc = 0;
    // The bound of 64 keeps the shift defined, since shifting a 64-bit word by 64 or more is not.
    for (int i = 0; i < n && i < 64; ++i) {
        const uint64_t part = uint64_t{b[i]} << i;
        // Bytes 1, 0, 1 give 1 + 4 = 5 as an unsigned value; with `negativeTop` the last one
        // counts as -4 and the result is -3. The subtraction wraps in unsigned arithmetic, which
        // leaves the two's complement pattern that the callers' signed casts expect. In values
        // longer than 32 bits the top bit's weight falls outside what those casts keep.
        if (negativeTop && i == n - 1) {
            acc -= part;
        } else {
            acc += part;
        }
    }
    return acc;
}

}  // namespace

// ---- names ------------------------------------------------------------------------

const char* ScopeTypeToStr(unsigned type) {
    // The codes have gaps, such as 8 to 15 and 25 to 30, and those fall to the default text. The
    // result is always a literal, so it stays valid across calls, unlike the names that are built
    // in a static buffer.
    switch (type) {
        case 0: return "vcd_module";
        case 1: return "vcd_task";
        case 2: return "vcd_function";
        case 3: return "vcd_begin";
        case 4: return "vcd_fork";
        case 5: return "vcd_list";
        case 6: return "vcd_array_elem";
        case 7: return "vcd_generate";
        case 16: return "vhdl_architecture";
        case 17: return "vhdl_procedure";
        case 18: return "vhdl_function";
        case 19: return "vhdl_record";
        case 20: return "vhdl_process";
        case 21: return "vhdl_block";
        case 22: return "vhdl_for_generate";
        case 23: return "vhdl_if_generate";
        case 24: return "vhdl_generate";
        case 31: return "sv_interface";
        case 32: return "sv_modport";
        case 33: return "sv_interface_ref";
        case 34: return "sv_modport_ref";
        case 35: return "vornex";
        case 36: return "sv_interface_port";
        case 37: return "sv_modport_port";
        case 45: return "power_domain";
        case 46: return "power_supply_set";
        case 47: return "power_state_table";
        case 48: return "power_state_group";
        case 49: return "power_switch";
        case 50: return "power_scope";
        case 51: return "power_strategy_iso";
        case 52: return "power_strategy_ret";
        case 53: return "power_strategy_ls";
        case 54: return "power_root";
        case 63: return "sv_comp_unit";
        case 64: return "sv_package";
        case 65: return "sv_module";
        case 66: return "sv_program";
        case 67: return "sv_class";
        case 68: return "sv_super";
        case 69: return "sv_root";
        case 81: return "sc_module";
        case 91: return "spice";
        case 92: return "spice_ie";
        case 93: return "verilog_a";
        case 94: return "verilog_ams";
        case 250: return "module_base_name";
        case 251: return "module_base_index";
        default: return "unknow_scope_type";
    }
}

// Translates by position into the codes ScopeTypeToStr names: 0 to 2 become 0 (vcd_module), 3
// becomes 31 (sv_interface), 4 becomes 7 (vcd_generate), 5 to 7 become 3, 2 and 1 (begin,
// function, task), and 8 becomes 32 (sv_modport). A type past the table trips the check and, if
// execution goes on, counts as 0.
unsigned MDFScopeTypeToScopeType(unsigned type) {
    static const unsigned kMap[] = {0, 0, 0, 31, 7, 3, 2, 1, 32};
    if (type < sizeof kMap / sizeof kMap[0]) return kMap[type];
    (void)QWR_CHECK(false);
    return 0;
}

// The same code has different names in different file types, so `fileType` chooses the name set
// first. `dtLow` is the low byte of the data type idcode and matters only for code 0 of file type
// 14 and for base code 24. Most results sit in one static buffer that the next call overwrites, so
// use or copy the text before asking for another.
const char* VarTypeToStr(unsigned t, unsigned fileType, unsigned dtLow) {
    static char buf[32];
    // Tested before the file type, so code 63 reads "string" in all of them.
    if (t == 63) return "string";
    // Returns null instead of a fallback text because the two callers differ: file type 1 reports
    // an unknown type, while file type 14 goes on to the general table.
    auto ozix = [](unsigned v) -> const char* {
        switch (v) {
            case 0: return "ozix_logic";
            case 73: return "ozix_average_rms_current";
            case 100: return "ozix_di_dt";
            case 105: return "ozix_instantaneous_current";
            case 109: return "ozix_mathematics";
            case 112: return "ozix_power";
            case 118: return "ozix_voltage";
            default: return nullptr;
        }
    };
    if (fileType == 1) {
        const char* n = ozix(t);
        return n ? n : "unknow_var_type";
    }
    if (fileType == 14) {
        // Code 0 is ambiguous in file type 14, and the data type settles it: 8 means a logic var,
        // 0 a vcd_event, and other values give only the number, "var_type_0".
        if (t == 0) {
            if (dtLow == 8) return "ozix_logic";
            if (dtLow != 0) {
                std::snprintf(buf, sizeof buf, "var_type_%u", t);
                return buf;
            }
            return "vcd_event";
        }
        // The ozix names must be tried before the general table, which would also accept these
        // codes: 73 would come out there as "middle_vcd_triand", because 73 & 63 is 9.
        if (const char* n = ozix(t)) return n;
    } else if (!(fileType == 0 || (fileType >= 6 && fileType <= 13))) {
        std::snprintf(buf, sizeof buf, "var_type_%u", t);
        return buf;
    }
    // The position in the table is the code, so the null slots have to stay; removing one would
    // shift the names after it. Slot 24 is null because its name depends on `dtLow` and is chosen
    // below.
    static const char* const kNames[64] = {
        "vcd_event", "vcd_integer", "vcd_parameter", "vcd_real", "vcd_reg", "vcd_supply0", "vcd_supply1",
        "vcd_time", "vcd_tri", "vcd_triand", "vcd_trior", "vcd_trireg", "vcd_tri0", "vcd_tri1", "vcd_wand",
        "vcd_wire", "vcd_wor", "vcd_memory", "vcd_memory_depth_or_range", "vcd_port", "vcd_reg2", "vcd_packed",
        nullptr, nullptr, nullptr /* 24 */, "sv_variable", "sv_variable_this", nullptr, "sv_max_delta",
        "sv_method", "sv_method_sequence", "sv_thread_sequence", "vhdl_signal", "vhdl_variable", "vhdl_constant",
        "vhdl_file", "vhdl_memory", "vhdl_memory_depth", "event_variable", "sc_signal", "sc_plain",
        "power_variable", "instance", "expr_result", nullptr, nullptr, "reference", "instance", "mda", "stream",
        "loop_marker", "coverage", "obsolete_list", "list", "property_assume", "property_restrict",
        "property_cover", "property_local_memory", "property_local", "property_event", "property_boolean",
        "property_assert_forbid", "property_assert_check", "string"};
    // The low six bits select the name and the range of the whole code selects the prefix: 15 is
    // "vcd_wire", 79 (64 + 15) is "middle_vcd_wire" and 143 (128 + 15) is "computed_vcd_wire".
    // Codes from 192 up get the base name without a prefix.
    const unsigned base = t & 63;
    const char* name = base == 24 ? (dtLow == 255 ? "vcd_wreal" : "AMS") : Pick(kNames, base, "unknown_var_type");
    const char* prefix = t >= 64 && t <= 127 ? "middle_" : (t >= 128 && t <= 191 ? "computed_" : "");
    std::snprintf(buf, sizeof buf, "%s%s", prefix, name);
    return buf;
}

// Like the other lookups through Pick, this returns literals only, so several results can be used
// in one print.
const char* VarDirectionToStr(unsigned direction) {
    static const char* const kNames[] = {"implicit", "input", "output", "inout", "buffer", "linkage"};
    return Pick(kNames, direction, "unknown_var_dir");
}

// The code is the exponent, not the count: code 2 means 1 << 2 = 4 bytes. PrintMDAVarInfo uses the
// same rule to size an initial value.
const char* BytesPerBitToStr(unsigned code) {
    static const char* const kNames[] = {"1B", "2B", "4B", "8B"};
    return Pick(kNames, code, "XB");
}

const char* EnumValTypeToStr(unsigned valueType) {
    static const char* const kNames[] = {"integer", "trans_logic", "verilog_logic", "vhdl_logic"};
    return Pick(kNames, valueType, "unknown");
}

// Turns one code byte per bit into one character, in stored order. Bytes 0, 1, 2, 3 read "01xz"
// for value types 1 and 2 but "ux01" for type 3, so the value type must match the data. The text
// lives in a static buffer until the next call.
const char* LogicValueToStr(unsigned valueType, const void* value, int n) {
    static char buf[1024];
    const char* table = nullptr;
    if (valueType == 1 || valueType == 2) {
        table = "01xz";
    } else if (valueType == 3) {
        table = "ux01zwlh-";
    } else {
        return "???";
    }
    const size_t tableLen = std::strlen(table);
    const size_t count = n > 0 ? static_cast<size_t>(n) : 0;
    // Up to 1023 codes fit with the terminator. From 1024 on, only 1019 are shown, which leaves
    // room for the three dots and their terminator.
    const size_t shown = count >= sizeof buf ? sizeof buf - 5 : count;
    const auto* b = static_cast<const uint8_t*>(value);
    size_t i = 0;
    // A code outside the table shows as '?' instead of indexing past it. A null value ends the
    // loop at once, so with a positive n the text is just "...".
    for (; i < shown && b != nullptr; ++i) buf[i] = b[i] < tableLen ? table[b[i]] : '?';
    buf[i] = 0;
    if (count > i) std::memcpy(buf + i, "...", 4);
    return buf;
}

// The value type decides how the n bytes are read. Types 4 to 10 hold a plain binary number, read
// with LoadValue, and types 11 to 18 hold one byte per bit, read with BitsValue; both groups run
// through the same widths, signed before unsigned. The text is in a static buffer, here or in
// LogicValueToStr, and lasts until the next call.
const char* EnumValueToStr(unsigned valueType, const void* value, int n) {
    static char buf[1024];
    switch (valueType) {
        case 0: std::snprintf(buf, sizeof buf, "%d", static_cast<int32_t>(LoadValue(value, n, 4))); break;
        case 1:
        case 2:
        case 3: return LogicValueToStr(valueType, value, n);
        // The cast goes through int32_t first, so the value is cut to 32 bits and sign-extended
        // whatever the size of long on the platform. The unsigned long cases do the same through
        // uint32_t.
        case 4: std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(static_cast<int32_t>(LoadValue(value, n, 4)))); break;
        case 5: std::snprintf(buf, sizeof buf, "%d", static_cast<int16_t>(LoadValue(value, n, 2))); break;
        case 6: std::snprintf(buf, sizeof buf, "%d", static_cast<int8_t>(LoadValue(value, n, 1))); break;
        case 7:
            std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(static_cast<uint32_t>(LoadValue(value, n, 4))));
            break;
        case 8: std::snprintf(buf, sizeof buf, "%u", static_cast<uint32_t>(LoadValue(value, n, 4))); break;
        case 9: std::snprintf(buf, sizeof buf, "%u", static_cast<uint16_t>(LoadValue(value, n, 2))); break;
        case 10: std::snprintf(buf, sizeof buf, "%u", static_cast<uint8_t>(LoadValue(value, n, 1))); break;
        case 11:
            std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(static_cast<int32_t>(BitsValue(value, n, true))));
            break;
        case 12: std::snprintf(buf, sizeof buf, "%d", static_cast<int32_t>(BitsValue(value, n, true))); break;
        case 13: std::snprintf(buf, sizeof buf, "%d", static_cast<int16_t>(BitsValue(value, n, true))); break;
        // Four bytes of 1 give 1 + 2 + 4 - 8 = -1, so a value narrower than the printed type still
        // keeps its sign.
        case 14: std::snprintf(buf, sizeof buf, "%d", static_cast<int8_t>(BitsValue(value, n, true))); break;
        case 15:
            std::snprintf(buf, sizeof buf, "%lu",
                          static_cast<unsigned long>(static_cast<uint32_t>(BitsValue(value, n, false))));
            break;
        case 16: std::snprintf(buf, sizeof buf, "%u", static_cast<uint32_t>(BitsValue(value, n, false))); break;
        case 17: std::snprintf(buf, sizeof buf, "%u", static_cast<uint16_t>(BitsValue(value, n, false))); break;
        case 18: std::snprintf(buf, sizeof buf, "%u", static_cast<uint8_t>(BitsValue(value, n, false))); break;
        case 19: break;
        default: return "???";
    }
    return buf;
}

// The argument is signed so that a negative type is reported with its own number, as in
// "unexpected(-1)". Only that fallback uses the static buffer; the known names are literals.
const char* StreamTypeToStr(int type) {
    static char buf[32];
    static const char* const kNames[] = {"normal", "local_var", "message", "qwax_log"};
    if (type >= 0 && type < 4) return kNames[type];
    std::snprintf(buf, sizeof buf, "unexpected(%d)", type);
    return buf;
}

const char* ClassTypeToStr(int type) {
    static char buf[32];
    static const char* const kNames[] = {"none", "class", "struct", "union"};
    if (type >= 0 && type < 4) return kNames[type];
    std::snprintf(buf, sizeof buf, "unexpected(%d)", type);
    return buf;
}

// An unknown type trips the check; if execution goes on, the caller gets the text "(null)" and not
// a null pointer, so the result can go straight to a %s.
const char* MethodTypeToStr(unsigned type) {
    static const char* const kNames[] = {"None", "Function", "Task"};
    if (type < 3) return kNames[type];
    (void)QWR_CHECK(false);
    return "(null)";
}

const char* StructKindToStr(unsigned kind) {
    switch (kind) {
        case 10: return "unpacked";
        case 11: return "packed";
        case 15: return "unpacked union";
        case 16: return "packed union";
        case 17: return "tagged packed union";
        default: return "unknown";
    }
}

// The low four bits are the access level and the bits above them are independent flags. For
// example 0x61 is 0x40 + 0x20 + 1 and reads "static virtual protected". The words keep a fixed
// order, whatever flags are set.
const char* QualifierToStr(unsigned flags) {
    static char buf[64];
    static const char* const kAccess[] = {"public", "protected", "local"};
    const unsigned access = flags & 0x0F;
    if (access >= 3) (void)QWR_CHECK(false);
    // With an access level of 3 or more the access word is left empty, and the flag words are
    // still written.
    std::snprintf(buf, sizeof buf, "%s%s%s%s", flags & 0x40 ? "static " : "", flags & 0x80 ? "const " : "",
                  flags & 0x20 ? "virtual " : "", access < 3 ? kAccess[access] : "");
    return buf;
}

// Kinds start at 1. Slot 0 only keeps the numbering aligned, and kind 0 must be refused by the
// range test, because the slot holds a null pointer.
const char* PowerVarKindToStr(int kind) {
    static char buf[32];
    static const char* const kNames[] = {nullptr,
                                         "domain state",
                                         "switch logic port",
                                         "switch state",
                                         "supply np state",
                                         "supply np voltage",
                                         "UPF simstate",
                                         "supply set state",
                                         "state table",
                                         "group state",
                                         "logic net",
                                         "logic port"};
    if (kind >= 1 && kind <= 11) return kNames[kind];
    std::snprintf(buf, sizeof buf, "unexpected(%d)", kind);
    return buf;
}

const char* RadixToStr(unsigned radix) {
    static const char* const kNames[] = {"QWAX_ATTR_RADIX_NONE",     "QWAX_ATTR_RADIX_BIN", "QWAX_ATTR_RADIX_DEC",
                                         "QWAX_ATTR_RADIX_UNSIGNED", "QWAX_ATTR_RADIX_OCT", "QWAX_ATTR_RADIX_HEX",
                                         "QWAX_ATTR_RADIX_STRING"};
    return Pick(kNames, radix, "(null)");
}

// Maps the kind to a data type number and takes the name from the library's type table. Kind 64
// gives 64 - 47 = 17, which continues directly after kind 42, whose number is 42 - 26 = 16.
const char* AttrKindToStr(unsigned kind) {
    // Kinds 26-42 are the attribute data types 0-16, kinds 64-85 the types
    // 17-38 and kind 86 the raw string.
    int dataType = -1;
    if (kind >= 26 && kind <= 42) {
        dataType = static_cast<int>(kind) - 26;
    } else if (kind >= 64 && kind <= 85) {
        dataType = static_cast<int>(kind) - 47;
    } else if (kind == 86) {
        return "raw_string";
    }
    // A kind in none of the ranges, such as 43 to 63, still has -1 here and skips the lookup. A
    // type without a descriptor or without a name ends in the same "(null)" text.
    const qwaxDataTypeDesc* desc = dataType >= 0 ? qwaxGetDataTypeDesc(dataType) : nullptr;
    return desc && desc->name ? desc->name : "(null)";
}

// ---- detail printers ----------------------------------------------------------------

namespace {

// A null array prints nothing even when the count is not zero, while a null entry in an array
// keeps its line and shows "(null)".
void PrintAssocNames(char* const* names, uint32_t count) {
    for (uint32_t i = 0; names != nullptr && i < count; ++i)
        std::fprintf(stderr, "\tassoc_var_name[%d] = %s\n", static_cast<int>(i), Txt(names[i]));
}

}  // namespace

// `extra` arrives untyped and is cast without a check, here and in the printers below, so the
// caller must pick the printer that fits the var's type. A null record prints nothing.
void PrintPropVarInfo(const void* extra) {
    const auto* p = static_cast<const qwrPropVarExtraInf*>(extra);
    if (p == nullptr) return;
    std::fprintf(stderr, "\tassoc_clk_name   = %s\n", Txt(p->assoc_clk_name));
    std::fprintf(stderr, "\ttext_description = %s\n", Txt(p->text_description));
    PrintAssocNames(p->assoc_var_name, p->assoc_var_count);
}

void PrintMDAVarInfo(const void* extra, unsigned dtidcode, unsigned bytesPerBit) {
    const auto* m = static_cast<const qwrMdaVarExtraInf*>(extra);
    if (m == nullptr) return;
    std::fprintf(stderr, "\tdim                  = %u\n", static_cast<unsigned>(m->dim));
    std::fprintf(stderr, "\tpacked_arr_begin_pos = %u\n", static_cast<unsigned>(m->packed_arr_begin_pos));
    for (unsigned i = 0; i < m->dim; ++i) {
        // A missing index array shows as 0 for each dimension, so the number of lines still
        // follows `dim`.
        std::fprintf(stderr, "\tleft_idx_arr[%u]      = %d\n", i, m->left_idx_arr ? m->left_idx_arr[i] : 0);
        std::fprintf(stderr, "\tright_idx_arr[%u]     = %d\n", i, m->right_idx_arr ? m->right_idx_arr[i] : 0);
    }
    // This starts a line without ending it; each branch of the switch below supplies the value and
    // the newline.
    std::fprintf(stderr, "\tinit_val_a_bit       = ");
    // The initial value of one bit takes 1 << bytes-per-bit code bytes.
    const uint8_t* v = m->init_val_a_bit;
    // Codes 0 to 3 give 1, 2, 4 and 8 bytes. Anything larger gives 0, which avoids an oversized
    // shift and leads to the default branch, where the value is not read. The value itself must
    // hold n bytes; if it is null, LoadValue yields 0 and that is printed.
    const int n = bytesPerBit <= 3 ? 1 << bytesPerBit : 0;
    switch (bytesPerBit) {
        case 0: {
            const uint8_t b = static_cast<uint8_t>(LoadValue(v, n, 1));
            // The data type chooses the alphabet of a one-byte code: with idcode 0 the byte 2
            // prints as "verilog_x", with 35 to 38 as "vhdl_0", and with any other idcode as the
            // plain number 2.
            if (dtidcode == 0) {
                std::fprintf(stderr, "verilog_%c\n", b < 4 ? "01xz"[b] : '?');
            } else if (dtidcode >= 35 && dtidcode <= 38) {
                std::fprintf(stderr, "vhdl_%c\n", b < 9 ? "ux01zwlh-"[b] : '?');
            } else {
                std::fprintf(stderr, "%u\n", static_cast<unsigned>(b));
            }
            break;
        }
        case 1: std::fprintf(stderr, "%u\n", static_cast<unsigned>(static_cast<uint16_t>(LoadValue(v, n, 2)))); break;
        case 2: {
            const uint32_t bits = static_cast<uint32_t>(LoadValue(v, n, 4));
            float f = 0;
            // The same four bytes are shown both ways because the record does not tell here which
            // is meant: 1065353216 is also 1.000000. Copying the bits avoids reading an integer
            // through a float pointer.
            std::memcpy(&f, &bits, sizeof f);
            std::fprintf(stderr, "%u(or %f)\n", bits, static_cast<double>(f));
            break;
        }
        case 3: {
            const uint64_t bits = LoadValue(v, n, 8);
            double d = 0;
            std::memcpy(&d, &bits, sizeof d);
            std::fprintf(stderr, "%f\n", d);
            break;
        }
        default: std::fprintf(stderr, "??? (unknown bpb(%d))\n", static_cast<int>(bytesPerBit)); break;
    }
}

void PrintStreamVarInfo(qwrDisk* disk, const void* extra) {
    const auto* s = static_cast<const qwrStreamVarExtraInf*>(extra);
    // The fixed header tells whether the file carries stream extra information. Without that flag
    // the record is not read at all, even when `extra` is not null.
    if (s == nullptr || disk == nullptr || disk->data20 == nullptr || disk->data20->fixed_hdr.stream_extra_inf == 0)
        return;
    std::fprintf(stderr, "\tstream_type       = %s\n", StreamTypeToStr(s->stream_type));
    PrintAssocNames(s->assoc_var_name, s->assoc_var_count);
}

void PrintCoverageVarInfo(const void* extra) {
    const auto* c = static_cast<const qwrCoverageVarExtraInf*>(extra);
    if (c == nullptr) return;
    static const char* const kNames[] = {"overall",     "struct",          "group", "simple_item",
                                         "cross_item", "transition_item", "bucket"};
    std::fprintf(stderr, "\tcoverage_type = %s\n", Pick(kNames, c->coverage_type, "(null)"));
    std::fprintf(stderr, "\ttext          = %s\n", Txt(c->text));
    std::fprintf(stderr, "\tweight        = %d\n", c->weight);
    std::fprintf(stderr, "\tat_least      = %d\n", c->at_least);
    std::fprintf(stderr, "\tgoal          = %e\n", c->goal);
    PrintAssocNames(c->assoc_var_name, c->assoc_var_count);
}

// `fileType` is passed on to VarTypeToStr, which needs it to name the element and key types.
void PrintListVarInfo(const void* extra, unsigned fileType) {
    const auto* l = static_cast<const qwrListVarExtraInf*>(extra);
    if (l == nullptr) return;
    static const char* const kKinds[] = {"list", "dynamic_array", "queue", "mailbox", "fifo"};
    std::fprintf(stderr, l->is_associate_array ? "\tis_associate_array : TRUE\n" : "\tis_associate_array : FALSE\n");
    std::fprintf(stderr, "\tlist var type : %s\n", Pick(kKinds, l->list_var_type, "(null)"));
    // The idcode is used twice: its low byte helps to choose the type name, and the whole number
    // is printed at the end of the line.
    std::fprintf(stderr, "\t(list element info) %s l:%d r:%d %s %u\n",
                 VarTypeToStr(l->elem.var_type, fileType, l->elem.dtidcode & 0xFF), l->elem.lbitnum, l->elem.rbitnum,
                 BytesPerBitToStr(l->elem.bytes_per_bit), static_cast<unsigned>(l->elem.dtidcode));
    // The key is printed only for an associative array. It needs a print call of its own:
    // VarTypeToStr reuses one buffer, so element and key names in the same call could both show
    // the same text.
    if (l->is_associate_array)
        std::fprintf(stderr, "\t(list key info) %s l:%d r:%d %s %u\n",
                     VarTypeToStr(l->key.var_type, fileType, l->key.dtidcode & 0xFF), l->key.lbitnum, l->key.rbitnum,
                     BytesPerBitToStr(l->key.bytes_per_bit), static_cast<unsigned>(l->key.dtidcode));
}

void PrintExprResultVarInfo(const void* extra) {
    const auto* e = static_cast<const qwrExprVarExtraInf*>(extra);
    if (e == nullptr) return;
    // Same walk and null handling as PrintAssocNames, but the line has a different label, so that
    // helper cannot be used here.
    for (uint32_t i = 0; e->assoc_var_name != nullptr && i < e->assoc_var_count; ++i)
        std::fprintf(stderr, "\tassociate_var %d : %s\n", static_cast<int>(i), Txt(e->assoc_var_name[i]));
}

void PrintSCSignalVarInfo(const void* extra) {
    const auto* s = static_cast<const qwrSCVarExtraInf*>(extra);
    if (s == nullptr) return;
    std::fprintf(stderr, "\tfield_Id: %d\n", s->field_Id);
    std::fprintf(stderr, "\tsource_name : %s\n", Txt(s->source_name));
}

void PrintSCPlainVarInfo(const void* extra) {
    const auto* s = static_cast<const qwrSCVarExtraInf*>(extra);
    if (s == nullptr) return;
    std::fprintf(stderr, "\tfield_Id: %d\n", s->field_Id);
}

// Adds to a line the caller has begun and writes no newline. Only the value 1 counts as set: both
// tags give " t:rs", the second alone " t:s", and neither prints nothing, not even the prefix.
void PrintDynaTag(const char tags[2]) {
    if (tags == nullptr) return;
    if (tags[0] == 1 || tags[1] == 1) std::fprintf(stderr, " t:");
    if (tags[0] == 1) std::fprintf(stderr, "r");
    if (tags[1] == 1) std::fprintf(stderr, "s");
}

void PrintDenseFieldArr(const void* extra) {
    const auto* e = static_cast<const qwrEventStreamExtraInf*>(extra);
    if (e == nullptr) return;
    std::fprintf(stderr, "The total dense field count: %d\n", static_cast<int>(e->dense_field_count));
    // With a count of 0 the output ends after the total line, without the array heading or the
    // blank line that otherwise closes the block.
    if (e->dense_field_count == 0) return;
    std::fprintf(stderr, "The dense field array:");
    for (uint32_t i = 0; e->dense_field_arr != nullptr && i < e->dense_field_count; ++i)
        std::fprintf(stderr, " %d ", e->dense_field_arr[i]);
    std::fprintf(stderr, "\n\n");
}

void PrintPowerVarInfo(const void* extra, unsigned fileType) {
    const auto* p = static_cast<const qwrPowerVarExtraInf*>(extra);
    if (p == nullptr) return;
    std::fprintf(stderr, "\tpower_type       = %s\n", PowerVarKindToStr(p->power_type));
    // The data type is passed as 0, so a type that depends on it takes the name for that value:
    // base code 24 reads "AMS", and code 0 of file type 14 reads "vcd_event".
    std::fprintf(stderr, "\treal_type        = %s\n", VarTypeToStr(p->real_type, fileType, 0));
}
