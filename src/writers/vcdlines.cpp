// The lines of a VCD header that one hierarchy record gives: a scope line
// (slot 231), the var lines of a var (slot 232) and an upscope line (slot
// 233), with the options of the registered conversion record.
#include <cstring>

#include "sys/messages.h"
#include "writers/vcd_internal.h"

namespace {

using namespace qwrvcd;

// What the var-type table says of a type.
struct VarForm {
    const char* word = nullptr;  // null: no line
    uint64_t size = 0;           // 0: |left - right| + 1
    bool comment = false;        // the line is preceded by "$comment "
};

// Gives the name to print in FormOf's warning, and null for a type that isn't in this list. FormOf
// tests its other cases first and relies on that null to reach its unknown-type branch.
const char* AnalogName(unsigned t) {
    switch (t) {
        case 73: return "QWAX_VT_QUORBIT_AVERAGE_RMS_CURRENT";
        case 100: return "QWAX_VT_QUORBIT_DI_DT";
        case 105: return "QWAX_VT_QUORBIT_INSTANTANEOUS_CURRENT";
        case 109: return "QWAX_VT_QUORBIT_MATHEMATICS";
        case 112: return "QWAX_VT_QUORBIT_POWER";
        case 118: return "QWAX_VT_QUORBIT_VOLTAGE";
        default: return nullptr;
    }
}

// The word and size of a var type (32 and 33 are decided by the caller).
VarForm FormOf(const qwaxTreeCBDataVar* v, unsigned t) {
    // Indexed by var type 0 to 16, so the order of the words must not change.
    static const char* const kWords[] = {"event",  "integer", "parameter", "real",  "reg",    "supply0",
                                         "supply1", "time",   "tri",       "triand", "trior", "trireg",
                                         "tri0",   "tri1",    "wand",      "wire",  "wor"};
    VarForm f;
    if (t <= 16) {
        f.word = kWords[t];
        // An integer whose left and right bit are equal takes its width from the byte code: 1, 2
        // and 3 give 8 << 1 = 16, 32 and 64 bits. The nonzero size also tells the caller that this
        // is one value, which keeps it from being split.
        if (t == 1 && v->lbitnum == v->rbitnum && v->bytes_per_bit > 0 && v->bytes_per_bit <= 3)
            f.size = uint64_t{8} << v->bytes_per_bit;
        if (t == 3) f.size = 64;
        return f;
    }
    switch (t) {
        case 17:
        // With the "$comment " prefix the whole line, up to its $end, is a VCD comment, so a
        // reader doesn't take "memory" for a declared var type.
        case 36: f.word = "memory"; f.comment = true; return f;
        case 18:
        case 37: f.word = "memory_range"; f.comment = true; return f;
        case 19: f.word = "port"; return f;
        case 20:
        case 21: f.word = "reg"; return f;
        case 24: f.word = v->dtidcode == 255 ? "wreal" : "unknown_var_type"; return f;
        // These types, like 49 to 63 below, leave the word null without a warning. The caller then
        // writes no line and reports success.
        case 42: case 43: case 46: case 47:
            return f;
        case 48:
            sysWarn("Var type(QWAX_VT_MDA) of '%s' is unsupported.\n", v->name);
            sysWarn("It will expand to signal array.\n");
            return f;
        default: break;
    }
    if (t >= 49 && t <= 63) return f;
    // A listed analog type is warned about and gets no line, while a type unknown to this function
    // is warned about and still gets one, under "unknown_var_type".
    if (const char* analog = AnalogName(t)) {
        sysWarn("Var type(%s) of '%s' is unsupported.\n", analog, v->name);
        return f;
    }
    sysWarn("Unknown var type found.\n");
    f.word = "unknown_var_type";
    return f;
}

// The name a warning gives: with bit 0x20000, the innermost scope, "." and
// the name (cut to the path buffer).
const char* WarnName(qwax2vcdArgRec* r, const char* name) {
    if (r == nullptr || !(r->flags & QWAX2VCD_SCOPE_IN_WARNINGS) || r->path_prefix == nullptr || r->path_buf == nullptr)
        return name;
    const size_t p = strnlen(r->path_prefix, QWAX2VCD_PATH_BYTES - 1);
    const size_t n = std::strlen(name);
    // The joined text needs p + 1 + n characters plus the terminator: "top" and "data" take 3 + 1
    // + 4 = 8, so 9 bytes. If that doesn't fit, the plain name is used.
    if (p + 1 + n >= QWAX2VCD_PATH_BYTES) return name;
    std::memcpy(r->path_buf, r->path_prefix, p);
    r->path_buf[p] = '.';
    std::memcpy(r->path_buf + p + 1, name, n + 1);
    // The result is the record's own path buffer, so it holds until the next call that joins a
    // name and must be used before then.
    return r->path_buf;
}

}  // namespace

namespace qwrvcd {

// Folds the scope types into words a plain VCD header knows: 16 and 19 become module, 17 task and
// 18 function. ExtScopeWord keeps these apart.
const char* ScopeWord(unsigned t) {
    switch (t) {
        case 0: case 5: case 6: case 16: case 19: case 20: case 21: case 31: case 32: case 33: case 34:
            return "module";
        case 1: case 17: return "task";
        case 2: case 18: return "function";
        case 3: case 7: case 22: case 23: case 24: return "begin";
        case 4: return "fork";
        default: return "unknown_scope_type";
    }
}

// For type 41 the real type is byte 4 of the extra information. Without that information 41 itself
// is returned, which FormOf treats as unknown. CopyVar stores the resolved type and drops the
// extra information, so calling this on such a copy gives the stored type back.
unsigned VarTypeOf(const qwaxTreeCBDataVar* v) {
    if (v->type == 41 && v->extra_inf != nullptr) return static_cast<const uint8_t*>(v->extra_inf)[4];
    return v->type;
}

}  // namespace qwrvcd

// from_struct is nonzero when the scope stands for a record or struct bracket; a leading backslash
// then stays in the name even without the keep-escape option.
qwaxRC qwrRealObject::WriteScopeInVcdFmt(qwaxTreeCBDataScope* scope, char from_struct) {
    if (scope == nullptr || scope->name == nullptr) return -1;
    qwax2vcdArgRec* r = Current();
    const uint32_t flags = r ? r->flags : 0;
    const char* word = ScopeWord(ScopeTypeOf(scope));
    // Vars held back so far belong to the enclosing scope, so they must be written before this
    // scope opens.
    if (flags & QWAX2VCD_GROUP_BUS) FlushPendingBusSignal(this);
    const char* name = scope->name;
    if (name[0] == '\\' && (flags & QWAX2VCD_KEEP_ESCAPE)) {
        // The extra space before $end matters: an escaped identifier runs up to the next white
        // space, which is part of its syntax.
        qwrDisk::ReformatCharsToVcdBuf("$scope %s %s  $end\n", word, name);
    } else if (name[0] == '\\' && from_struct == 0) {
        qwrDisk::ReformatCharsToVcdBuf("$scope %s %s $end\n", word, name + 1);
    } else if (std::strncmp(name, "unnamed_", 8) == 0) {
        // Drops nine characters, the prefix and the one after it, and puts "unnamed_$" in their
        // place: "unnamed_x12" becomes "unnamed_$12". The length test keeps name + 9 from pointing
        // past the terminator of a name of eight characters.
        qwrDisk::ReformatCharsToVcdBuf("$scope %s unnamed_$%s $end\n", word, std::strlen(name) > 9 ? name + 9 : "");
    } else {
        qwrDisk::ReformatCharsToVcdBuf("$scope %s %s $end\n", word, name);
    }
    return 0;
}

qwaxRC qwrRealObject::WriteUpscopeInVcdFmt() {
    qwax2vcdArgRec* r = Current();
    // Pending bus vars were declared inside the scope being closed, so they have to come out
    // before its $upscope.
    if (r != nullptr && (r->flags & QWAX2VCD_GROUP_BUS)) FlushPendingBusSignal(this);
    qwrDisk::ReformatCharsToVcdBuf("$upscope $end\n");
    return 0;
}

// Returns 0 when the var is written, split, taken into a bus group or of a type that gets no line.
// It returns -1 for a null record, a missing name, an oversized var, an invalid idcode or a
// refused bus element.
qwaxRC qwrRealObject::WriteVarInVcdFmt(qwaxTreeCBDataVar* var, qwaxFileType file_type) {
    if (var == nullptr) return -1;
    qwax2vcdArgRec* r = Current();
    const uint32_t flags = r ? r->flags : 0;
    uint64_t size = BitSize(var);
    if (size > kMaxBitSize) {
        sysWarn("The bit_size(%llu) of this var is greater than QWAX_MAX_BIT_SIZE.\n", static_cast<unsigned long long>(size));
        sysWarn("This var is not dumped into vcd.\n");
        return -1;
    }
    if (var->name == nullptr) {
        sysWarn("The name of this var is empty.\n");
        sysWarn("This var is not dumped into vcd.\n");
        return -1;
    }
    const unsigned t = VarTypeOf(var);
    VarForm f;
    if (t == 32 || t == 33) {
        if (var->dtidcode == 41 && var->bytes_per_bit == QWAX_BYTES_PER_BIT_4B) {
            MarkIntegerVar(this, var->idcode);
            f.size = 32;
            f.word = "integer";
            sysWarn("VHDL integer variable %s has been converted to 32 bits vcd integer.\n", var->name);
        } else if (r != nullptr && DtMark(r, var->dtidcode) == 1) {
            MarkIntegerVar(this, var->idcode);
            f.size = 32;
            f.word = "integer";
            sysWarn("User defined integer variable %s has been converted to 32 bits vcd integer.\n", var->name);
        } else {
            f.word = "wire";
            // The warning doesn't stop the var: it is still declared as a wire with its own bit
            // size.
            if (!qwrDisk::IsUserDefinedStdLogic(var->dtidcode))
                sysWarn("Value changes of signal \"%s\" can not be converted to VCD format.\n", WarnName(r, var->name));
        }
    } else {
        f = FormOf(var, t);
    }
    // Leaves before the bus handling, so a var without a line doesn't end a pending group.
    if (f.word == nullptr) return 0;
    // A width that the type gives (a real, a whole number) is that of one
    // value, not of a vector of bits.
    bool one_value = f.size != 0;
    if (f.size != 0) size = f.size;
    if (file_type == 1 && t == 0) f.word = "wire";
    if (file_type == 14 && t == 0 && var->dtidcode == 8) f.word = "wire";
    // Applies to any var type whose data type is 512 or above and marked, and overrides the word
    // and size chosen so far. The vector's own width no longer counts after this.
    if (r != nullptr && r->expand_enum == 1 && var->dtidcode > 511 && DtMark(r, var->dtidcode) == 1) {
        MarkIntegerVar(this, var->idcode);
        size = 32;
        one_value = true;
        f.word = "integer";
        sysWarn("User defined variable %s has been converted to 32 bits vcd integer by option expand_enum.\n", var->name);
    }
    // Only a vector of bits is split: a real, or a whole number whose width
    // comes from its type (a 1-bit integer of 2, 4 or 8 bytes, a VHDL or
    // user-defined integer), is one value and keeps its line and idcode.
    if ((flags & QWAX2VCD_SPLIT_BITS) && size > 1 && !one_value) {
        WriteSplitVarInVcdFmt(this, var, f.word);
        return 0;
    }
    if (flags & QWAX2VCD_GROUP_BUS) {
        if (IsBusElementVar(var)) {
            const int offered = qwrvcd::WriteVarInVcdFmt(this, var, f.word);
            // Result 2 means the var needs no line of its own here, 1 means it is written below
            // like any other var, and other results are failures.
            if (offered != 1) return offered == 2 ? 0 : -1;
        } else {
            // A var that isn't a bus element ends the group, so the group's line comes before this
            // one.
            FlushPendingBusSignal(this);
        }
        // r can't be null here, because flags is 0 without a record and the group bit would not be
        // set.
        MarkDumped(r, var->idcode);
    }
    char id[kIdRoom];
    if (!VarIdText(var->idcode, var->name, id)) return -1;
    if (f.comment) qwrDisk::WriteCharsToVcdBuf("$comment ");
    const unsigned usize = static_cast<unsigned>(size);
    const char* name = var->name;
    const char* first = std::strchr(name, '[');
    // An escaped name is written whole: a bracket in it is part of the identifier, so no bit range
    // is split off.
    if (name[0] == '\\') {
        qwrDisk::ReformatCharsToVcdBuf("$var %s %u %s %s  $end\n", f.word, usize, id,
                                       (flags & QWAX2VCD_KEEP_ESCAPE) ? name : name + 1);
    } else if (!(flags & QWAX2VCD_KEEP_BRACKET_NAME) && first != nullptr) {
        // Splits at the first bracket, so "mem[3][7:0]" is written as "mem [3][7:0]".
        qwrDisk::ReformatCharsToVcdBuf("$var %s %u %s %.*s [%s $end\n", f.word, usize, id, static_cast<int>(first - name),
                                       name, first + 1);
    } else if ((flags & QWAX2VCD_KEEP_BRACKET_NAME) && first != nullptr && first[1] != '\0' &&
               std::strpbrk(first + 1, "[:") != nullptr && size > 1) {
        // With bracket names kept, just the last bracket counts as the range: "mem[3][7:0]"
        // becomes "mem[3] [7:0]". A plain "mem[3]" has neither a second bracket nor a colon and is
        // written unsplit below.
        const char* last = std::strrchr(name, '[');
        qwrDisk::ReformatCharsToVcdBuf("$var %s %u %s %.*s [%s $end\n", f.word, usize, id, static_cast<int>(last - name),
                                       name, last + 1);
    } else {
        qwrDisk::ReformatCharsToVcdBuf("$var %s %u %s %s $end\n", f.word, usize, id, name);
    }
    if (r != nullptr) RecordWrittenVar(r, var->idcode);
    return 0;
}
