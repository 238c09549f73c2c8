// The extended VCD header: the VCD header with the VHDL data types
// (enumerations, integer ranges, floating and physical types, arrays and
// records) and, for VHDL files, "$sig" lines that give each signal's data
// type, value width and port direction.
#include <cstring>

#include "sys/messages.h"
#include "writers/vcd_internal.h"

namespace {

using namespace qwrvcd;

// Scope types 16 to 19 get words of their own here, where ScopeWord gives module, task, function
// and module for the same numbers. A type without a case, such as 5 or 20, still yields a word, so
// the scope line is written and stays paired with its upscope.
const char* ExtScopeWord(unsigned t) {
    switch (t) {
        case 0: return "module";
        case 1: return "task";
        case 2: return "function";
        case 3: case 7: case 22: case 23: case 24: return "begin";
        case 4: return "fork";
        case 16: return "vhdl_architecture";
        case 17: return "vhdl_procedure";
        case 18: return "vhdl_function";
        case 19: return "vhdl_record";
        default: return "unknown_scope_type";
    }
}

bool Skipping(const qwax2vcdArgRec* r) { return (r->flags & QWAX2VCD_SKIPPING) != 0; }

// Writes the literals four to a line: the separator before literal i is a newline when i is a
// multiple of 4, otherwise a space. Six literals A to F thus give "A B C D", a line break, then "E
// F".
void Enum(qwrRealObject* o, const qwaxTreeCBDataEnum* e) {
    o->qwrDisk::ReformatCharsToVcdBuf("$enum %u %u\n", unsigned{e->idcode}, unsigned{e->literal_count});
    // A null literal table leaves just the header, with its count, and the closing $end. A single
    // null literal becomes an empty string, so its separator is still written.
    for (unsigned i = 0; e->literals != nullptr && i < e->literal_count; ++i) {
        if (i != 0) o->qwrDisk::WriteCharsToVcdBuf(i % 4 == 0 ? "\n" : " ");
        o->qwrDisk::WriteCharsToVcdBuf(e->literals[i] != nullptr ? e->literals[i] : "");
    }
    o->qwrDisk::WriteCharsToVcdBuf("\n$end\n");
}

}  // namespace

// The null test comes before the flush, so a rejected record leaves a pending bus group untouched.
// The name is written as it stands, without the handling of escaped and unnamed scopes in
// WriteScopeInVcdFmt.
qwaxRC qwrRealObject::WriteScopeInVcdExtFmt(qwaxTreeCBDataScope* scope) {
    if (scope == nullptr || scope->name == nullptr) return -1;
    // A bus group of the var lines before (a file that is not VHDL) belongs
    // to the enclosing scope: it is written before the scope opens.
    FlushPendingBusSignal(this);
    qwrDisk::ReformatCharsToVcdBuf("$scope %s %s $end\n", ExtScopeWord(ScopeTypeOf(scope)), scope->name);
    return 0;
}

// Writes one $sig line, or returns -1 and writes nothing. All checks (name, type word, size,
// idcode) come before the output, so a rejected var leaves no partial line behind.
qwaxRC qwrRealObject::WriteSignalInVcdExtFmt(qwaxTreeCBDataVar* var) {
    if (var == nullptr || var->name == nullptr) return -1;
    const char* word = VarTypeWord(var);
    if (word == nullptr) {
        sysWarn("WriteSignalToVcd(): unknown var type found.\n");
        return -1;
    }
    const uint64_t size = BitSize(var);
    if (size > kMaxBitSize) {
        sysWarn("The size(%llu) of this var is greater than QWAX_MAX_BIT_SIZE.\n", static_cast<unsigned long long>(size));
        sysWarn("This var is not dumped into vcd.\n");
        return -1;
    }
    char id[kIdRoom];
    if (!VarIdText(var->idcode, var->name, id)) return -1;
    static const unsigned kWidths[] = {1, 2, 4, 8};
    // bytes_per_bit is a code, not a count: 0, 1, 2 and 3 stand for 1, 2, 4 and 8 bytes. A higher
    // code is written as width 0 instead of indexing past the table.
    const unsigned width = var->bytes_per_bit < 4 ? kWidths[var->bytes_per_bit] : 0;
    const char* open = std::strchr(var->name, '[');
    // The name is cut at its first bracket: "data[7:0]" gives len 4 and is written as "data". A
    // name without a bracket keeps its full length. The int cast is needed because "%.*s" takes an
    // int precision.
    const int len = static_cast<int>(open != nullptr ? open - var->name : static_cast<ptrdiff_t>(std::strlen(var->name)));
    qwrDisk::ReformatCharsToVcdBuf("$sig %s %u %s %u %u %s %.*s $end\n", word, static_cast<unsigned>(size), id,
                                   unsigned{var->dtidcode}, width, VarDirectionWord(var->direction), len, var->name);
    if (qwax2vcdArgRec* r = Current()) RecordWrittenVar(r, var->idcode);
    return 0;
}

// Tree callback that turns each hierarchy or data type record into header text. It returns 1 on
// every path, and the results of the scope and var writers are ignored, so a var that can't be
// written costs its own line and not the rest of the walk.
char qwrObject::WriteTreeInVcdExtFmt(qwaxTreeCBType type, void* client_data, void* record) {
    qwax2vcdArgRec* r = Current();
    if (r == nullptr || client_data == nullptr) return 1;
    qwrRealObject* o = ObjectOf(client_data);
    switch (type) {
        // Clears what an earlier tree may have left: the skipping state and the cached counter
        // suffix, which the next var then looks up afresh.
        case QWAX_TCB_BEGIN_TREE:
            r->flags &= ~QWAX2VCD_SKIPPING;
            r->skip_depth = 0;
            ResetSuffix(ExtSuffix());
            break;
        case QWAX_TCB_SCOPE: {
            auto* s = static_cast<qwaxTreeCBDataScope*>(record);
            if (s == nullptr) break;
            // While the skipping bit is set, scopes are counted in skip_depth instead of written,
            // and their upscopes go to EndSkipLevel. Writing one side without the other would
            // unbalance the $scope and $upscope lines.
            if (Skipping(r)) {
                ++r->skip_depth;
            } else if (s->flags & QWAX_SCOPE_HIDDEN) {
                StartSkip(r);
            } else {
                o->WriteScopeInVcdExtFmt(s);
            }
            break;
        }
        case QWAX_TCB_VAR: {
            auto* v = static_cast<qwaxTreeCBDataVar*>(record);
            // The suffix test runs before the skip test, so even a skipped var may fill the suffix
            // cache. A null name has no suffix and passes on to the writers, which reject it
            // themselves.
            if (v == nullptr || EndsWithSuffix(ExtSuffix(), o, v->name) || Skipping(r)) break;
            const qwaxFileType ft = o->GetFileType();
            // File types 6 and 7 get $sig lines. Other files get ordinary $var lines, and that
            // writer may hold back bus elements as a pending group, which is why scopes and the
            // end of all trees flush.
            if (ft == 6 || ft == 7) {
                o->WriteSignalInVcdExtFmt(v);
            } else {
                o->WriteVarInVcdFmt(v, ft);
            }
            break;
        }
        case QWAX_TCB_UPSCOPE:
            if (Skipping(r)) {
                EndSkipLevel(r);
            } else {
                o->WriteUpscopeInVcdFmt();
            }
            break;
        case QWAX_TCB_END_TREE:
            // Closes scopes that the tree left open. WriteUpscopeInVcdFmt writes the line but
            // doesn't change the level, so the pop is what makes this loop end.
            while (o->GetScopeLevel() > 0) {
                o->WriteUpscopeInVcdFmt();
                o->PopScopeLevel();
            }
            break;
        case QWAX_TCB_END_ALL_TREE:
            // The var lines of a file that is not VHDL may leave a bus group
            // pending at the top level.
            FlushPendingBusSignal(o);
            o->qwrDisk::WriteCharsToVcdBuf("$enddefinitions $end\n");
            break;
        case QWAX_TCB_DT_ENUM:
            // Data type records are written even while scopes are skipped, unlike the array and
            // record brackets below. Their idcodes are what the dtidcode field of a $sig line
            // refers to.
            if (record != nullptr) Enum(o, static_cast<const qwaxTreeCBDataEnum*>(record));
            break;
        case QWAX_TCB_DT_INT:
            // The cast sits in the condition so that a null record writes nothing. Idcode 600 with
            // bounds -1 and 5 gives "$int 600 -1 5 $end".
            if (const auto* d = static_cast<const qwaxTreeCBDataInt*>(record))
                o->qwrDisk::ReformatCharsToVcdBuf("$int %u %d %d $end\n", unsigned{d->idcode}, d->left_bound,
                                                  d->right_bound);
            break;
        case QWAX_TCB_DT_FLOAT:
            if (const auto* d = static_cast<const qwaxTreeCBDataFloat*>(record))
                o->qwrDisk::ReformatCharsToVcdBuf("$float %u %e %e $end\n", unsigned{d->idcode}, d->left_bound,
                                                  d->right_bound);
            break;
        case QWAX_TCB_DT_PHYSICAL:
            // Opens a physical type. Its secondary units and its end arrive as separate records,
            // so the nesting in the output is simply the order of the callbacks. A missing unit
            // name is written as empty text.
            if (const auto* d = static_cast<const qwaxTreeCBDataPhysical*>(record))
                o->qwrDisk::ReformatCharsToVcdBuf("$physicalbegin %u %e %e %s $end\n", unsigned{d->idcode},
                                                  d->left_bound, d->right_bound, d->base_unit ? d->base_unit : "");
            break;
        case QWAX_TCB_DT_PHYSICAL_SEC_UNIT:
            if (const auto* d = static_cast<const qwaxTreeCBDataPhysicalSecUnit*>(record))
                o->qwrDisk::ReformatCharsToVcdBuf("$physicalsecunit %e %s $end\n", d->multiple,
                                                  d->unit_name ? d->unit_name : "");
            break;
        case QWAX_TCB_DT_PHYSICAL_END: o->qwrDisk::WriteCharsToVcdBuf("$physicalend $end\n"); break;
        case QWAX_TCB_DT_INT_HNL:
            if (const auto* d = static_cast<const qwaxTreeCBDataIntHnL*>(record))
                o->qwrDisk::ReformatCharsToVcdBuf("$inthnl %u $end\n", unsigned{d->idcode});
            break;
        case QWAX_TCB_ARRAY_BEGIN:
            // Begin and end brackets test the same skipping bit, so a hidden scope drops both. A
            // null record drops the begin line alone.
            if (const auto* d = static_cast<const qwaxTreeCBDataArrayBegin*>(record); d != nullptr && !Skipping(r))
                o->qwrDisk::ReformatCharsToVcdBuf("$arraybegin %s %u $end\n", d->name ? d->name : "", d->size);
            break;
        case QWAX_TCB_ARRAY_END:
            if (!Skipping(r)) o->qwrDisk::WriteCharsToVcdBuf("$arrayend $end\n");
            break;
        case QWAX_TCB_RECORD_BEGIN:
            if (const auto* d = static_cast<const qwaxTreeCBDataRecordBegin*>(record); d != nullptr && !Skipping(r))
                o->qwrDisk::ReformatCharsToVcdBuf("$recordbegin %s %u $end\n", d->name ? d->name : "", d->field_count);
            break;
        case QWAX_TCB_RECORD_END:
            if (!Skipping(r)) o->qwrDisk::WriteCharsToVcdBuf("$recordend $end\n");
            break;
        case QWAX_TCB_SIM_VERSION: WriteSection(o, "$version\n\t", static_cast<const char*>(record)); break;
        case QWAX_TCB_SIM_DATE: WriteSection(o, "$date\n\t", static_cast<const char*>(record)); break;
        case QWAX_TCB_SCALE_UNIT: WriteSection(o, "$timescale\n\t", static_cast<const char*>(record)); break;
        default: break;
    }
    return 1;
}

// ---- words shared with the tree dump -------------------------------------------------

const char* qwrvcd::VarTypeWord(const qwaxTreeCBDataVar* v) {
    // Indexed directly by var type, so the order of the words matters and the 17 entries must
    // match the bound t <= 16 below.
    static const char* const kWords[] = {"event",  "integer", "parameter", "real",  "reg",    "supply0",
                                         "supply1", "time",   "tri",       "triand", "trior", "trireg",
                                         "tri0",   "tri1",    "wand",      "wire",  "wor"};
    // Uses the resolved type, so a type 41 with extra information is named after the type stored
    // there.
    const unsigned t = VarTypeOf(v);
    if (t <= 16) return kWords[t];
    switch (t) {
        case 17: case 36: return "memory";
        case 18: case 37: return "memory_depth";
        // Without data type 255 this still returns a word, so the var is written as "unknown". The
        // null of the default case makes WriteSignalInVcdExtFmt drop the var with a warning.
        case 24: return v->dtidcode == 255 ? "wreal" : "unknown";
        case 32: return "signal";
        case 33: return "variable";
        case 34: return "constant";
        case 35: return "file";
        default: return nullptr;
    }
}

const char* qwrvcd::VarDirectionWord(unsigned d) {
    static const char* const kWords[] = {"implicit", "input", "output", "inout", "buffer", "linkage"};
    return d < 6 ? kWords[d] : "unknown";
}
