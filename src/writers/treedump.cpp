// The terse tree printer: every scope, var and data type of a walk on
// standard output, one short line each, and the var a client looks for by
// name or by idcode with its scope path. Scopes nested deeper than the
// client record's names are counted but not stored (their path parts print
// as "?").
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "qwaxTreeCB.h"
#include "qwrDumpTree.h"
#include "qwrObject.h"
#include "sys/messages.h"
#include "sys/permstring.h"
#include "writers/vcd_internal.h"

namespace {

// Takes the type number already masked and shifted out of the scope flags. Several numbers share a
// word, for example 3, 7 and 22 all give "begin", so the output cannot be turned back into the
// number.
const char* ScopeTypeWord(unsigned t) {
    switch (t) {
        case 0: return "module";
        case 1: return "task";
        case 2: case 18: return "function";
        case 3: case 7: case 22: case 23: case 24: return "begin";
        case 4: return "fork";
        case 16: return "architecture";
        case 17: return "procedure";
        case 19: return "record";
        case 20: return "process";
        case 21: return "block";
        case 91: return "spice";
        case 92: return "interface_element";
        case 93: return "verilog_a";
        default: return "unknown";
    }
}

// Passing a null pointer to %s is undefined in C, so names from records go through here first.
const char* Str(const char* s) { return s != nullptr ? s : "(null)"; }

// Prints the one-line form of a var. It is used both for a var found by idcode and for the listing
// of all vars, so a change of format shows in both.
void DumpVar(const qwaxTreeCBDataVar* v) {
    static const char* const kBpb[] = {"QWAX_BYTES_PER_BIT_1B", "QWAX_BYTES_PER_BIT_2B", "QWAX_BYTES_PER_BIT_4B",
                                       "QWAX_BYTES_PER_BIT_8B"};
    // Must come before kBpb is indexed: the table has entries for 0 to 3 only. A var with 4 gives
    // a warning and no line at all.
    if (v->bytes_per_bit > 3) {
        sysWarn("__DumpVar(): invalid varId->bytes_per_bit(%d).\n", static_cast<int>(v->bytes_per_bit));
        return;
    }
    // Type 41 names its real type elsewhere; this printer shows it as unknown.
    const char* word = (v->type & 0x3F) == 41 ? nullptr : qwrvcd::VarTypeWord(v);
    // A null word, from type 41 or from VarTypeWord itself, becomes "unknown". The type was
    // compared through its low six bits, so a value of 105 (64 + 41) counts as 41 as well.
    std::printf("  <Var> idcode:%lld name:%s l:%d r:%d type:%s dtidcode:%d bpb:%s dir:%s\n",
                static_cast<long long>(v->idcode), Str(v->name), v->lbitnum, v->rbitnum, word != nullptr ? word : "unknown",
                static_cast<int>(v->dtidcode), kBpb[v->bytes_per_bit], qwrvcd::VarDirectionWord(v->direction));
}

// Prints the open scopes from the outermost in, each followed by a dot, so that the caller can
// append the var name directly: scopes top and cpu give "top.cpu.". scope_count may be larger than
// the name array, hence the index test before each name is read.
void PrintPath(const DumpTreeCBData* d) {
    for (int i = 0; i < d->scope_count; ++i)
        std::printf("%s.", i < QWR_DUMP_TREE_MAX_SCOPES ? Str(d->scope_names[i]) : "?");
}

}  // namespace

// Handles one record of a tree walk. The state between calls is in client_data: a scope record
// pushes a name, a var record reads the path, an upscope record pops. The path is right only if
// the records arrive in walk order with the same client_data, starting from a suitable
// scope_count. With null client_data scopes and data types still print, but vars do not.
char qwrObject::DumpTreeCBFunc(qwaxTreeCBType type, void* client_data, void* record) {
    auto* d = static_cast<DumpTreeCBData*>(client_data);
    switch (static_cast<int>(type)) {
        case QWAX_TCB_BEGIN_TREE: std::printf("BeginTree\n"); break;
        case QWAX_TCB_SCOPE: {
            const auto* s = static_cast<const qwaxTreeCBDataScope*>(record);
            if (s == nullptr) break;
            // The mask removes the other flag bits before the shift, leaving the bare type number
            // that ScopeTypeWord expects.
            const char* word = ScopeTypeWord((s->flags & QWAX_SCOPE_TYPE_MASK) >> QWAX_SCOPE_TYPE_SHIFT);
            if (s->second_name != nullptr)
                std::printf("<Scope> name(module):%s(%s) type:%s\n", Str(s->name), s->second_name, word);
            else
                std::printf("<Scope> name:%s type:%s\n", Str(s->name), word);
            if (d != nullptr) {
                // A name is stored only while its depth fits the array; the lower bound also keeps
                // a negative starting count from indexing before it.
                if (d->scope_count >= 0 && d->scope_count < QWR_DUMP_TREE_MAX_SCOPES)
                    d->scope_names[d->scope_count] = const_cast<char*>(sysPermString(s->name));
                // Counted even when the name was not stored, so that each later upscope takes back
                // exactly one level and the path is right again once the walk returns to a stored
                // depth. The limit avoids signed overflow.
                if (d->scope_count < INT32_MAX) ++d->scope_count;
            }
            break;
        }
        case QWAX_TCB_VAR: {
            const auto* v = static_cast<const qwaxTreeCBDataVar*>(record);
            // Everything printed for a var depends on the search fields or options in the client
            // record, so without one there is nothing to do.
            if (v == nullptr || d == nullptr) break;
            // An exact, case-sensitive match on the var's own name, not on its path. The search
            // does not end at a hit, so vars of the same name in different scopes are each
            // reported.
            if (d->find_name != nullptr && v->name != nullptr && std::strcmp(d->find_name, v->name) == 0) {
                PrintPath(d);
                std::printf("%s ---> idcode = %d\n", v->name, v->idcode);
            }
            // An idcode of -1 means no search, which leaves 0 usable as a search value. This test
            // is independent of the name search, so one var can be reported by both.
            if (d->find_idcode != -1 && d->find_idcode == v->idcode) {
                PrintPath(d);
                std::printf("%s\n", Str(v->name));
                DumpVar(v);
                std::printf("\n");
            }
            // Lists a var even if the idcode search has just printed it, so the same line can
            // appear twice.
            if (d->options & QWR_DUMP_TREE_VAR_DETAILS) DumpVar(v);
            break;
        }
        case QWAX_TCB_UPSCOPE:
            std::printf("<Upscope>\n\n");
            // Only the count goes down; the old name stays in its slot until the next scope at
            // that depth overwrites it. An upscope without an open scope leaves the count at 0.
            if (d != nullptr && d->scope_count > 0) --d->scope_count;
            break;
        case QWAX_TCB_END_TREE: std::printf("EndTree\n\n"); break;
        // These records are accepted without output; without their labels they would reach the
        // default case and print as unknown types.
        case QWAX_TCB_END_ALL_TREE:
        case QWAX_TCB_FILE_TYPE:
        case QWAX_TCB_SIM_VERSION:
        case QWAX_TCB_SIM_DATE:
        case QWAX_TCB_SCALE_UNIT: break;
        case QWAX_TCB_DT_ENUM: {
            const auto* e = static_cast<const qwaxTreeCBDataEnum*>(record);
            if (e == nullptr) break;
            std::printf("\t Enum data type: idcode     = %d\n", static_cast<int>(e->idcode));
            std::printf("\t Enum data type: numLiteral = %d\n", static_cast<int>(e->literal_count));
            // With a null literal table the count above is still printed, but no entries follow.
            for (int i = 0; e->literals != nullptr && i < e->literal_count; ++i)
                std::printf("\t arrLiteral[%d] = %s\n", i, Str(e->literals[i]));
            std::printf("\t End of Enum data type.\n");
            break;
        }
        case QWAX_TCB_DT_INT: {
            const auto* t = static_cast<const qwaxTreeCBDataInt*>(record);
            if (t == nullptr) break;
            std::printf("\t Int data type: idcode     = %d\n", static_cast<int>(t->idcode));
            std::printf("\t Int data type: leftBound  = %d\n", t->left_bound);
            std::printf("\t Int data type: rightBound = %d\n", t->right_bound);
            std::printf("\t End of Int data type.\n");
            break;
        }
        case QWAX_TCB_DT_FLOAT: {
            const auto* t = static_cast<const qwaxTreeCBDataFloat*>(record);
            if (t == nullptr) break;
            std::printf("\t Float data type: idcode     = %d\n", static_cast<int>(t->idcode));
            // %e keeps six digits after the point, so a bound of 1234.56789 prints as
            // 1.234568e+03; the text is not exact enough to restore the value.
            std::printf("\t Float data type: leftBound  = %e\n", t->left_bound);
            std::printf("\t Float data type: rightBound = %e\n", t->right_bound);
            std::printf("\t End of Float data type.\n");
            break;
        }
        // A physical type is spread over several records: this one, one for a secondary unit, and
        // an end record. That is why no closing line is printed here, unlike for the int and float
        // types.
        case QWAX_TCB_DT_PHYSICAL: {
            const auto* t = static_cast<const qwaxTreeCBDataPhysical*>(record);
            if (t == nullptr) break;
            std::printf("\t Physical data type: idcode     = %d\n", static_cast<int>(t->idcode));
            std::printf("\t Physical data type: leftBound  = %e\n", t->left_bound);
            std::printf("\t Physical data type: rightBound = %e\n", t->right_bound);
            std::printf("\t Physical data type: baseUnit   = %s\n\n", Str(t->base_unit));
            break;
        }
        case QWAX_TCB_DT_PHYSICAL_SEC_UNIT: {
            const auto* t = static_cast<const qwaxTreeCBDataPhysicalSecUnit*>(record);
            if (t == nullptr) break;
            std::printf("\t PhysicalSecondaryUnit data type: multiple   = %e\n", t->multiple);
            std::printf("\t PhysicalSecondaryUnit data type: identifier = %s\n\n", Str(t->unit_name));
            break;
        }
        case QWAX_TCB_DT_PHYSICAL_END: std::printf("\t End of Physical data type.\n"); break;
        case QWAX_TCB_DT_INT_HNL: {
            const auto* t = static_cast<const qwaxTreeCBDataIntHnL*>(record);
            if (t == nullptr) break;
            std::printf("\t IntHnL data type: idcode     = %d\n", static_cast<int>(t->idcode));
            std::printf("\t End of IntHnL data type.\n");
            break;
        }
        // The closing line has a record of its own and prints unconditionally, so a null record
        // here leaves an "Array End" without its beginning. Records behave the same way.
        case QWAX_TCB_ARRAY_BEGIN: {
            const auto* a = static_cast<const qwaxTreeCBDataArrayBegin*>(record);
            if (a == nullptr) break;
            std::printf("\t Array Begin\n");
            std::printf("\t Array Name: %s\n", Str(a->name));
            std::printf("\t Array Size: %u\n", a->size);
            break;
        }
        case QWAX_TCB_ARRAY_END: std::printf("\t Array End\n\n"); break;
        case QWAX_TCB_RECORD_BEGIN: {
            const auto* r = static_cast<const qwaxTreeCBDataRecordBegin*>(record);
            if (r == nullptr) break;
            std::printf("\t Record Begin\n");
            std::printf("\t Record Name: %s\n", Str(r->name));
            std::printf("\t Field Count: %u\n", r->field_count);
            break;
        }
        case QWAX_TCB_RECORD_END: std::printf("\t Record End.\n\n"); break;
        // Unlike arrays and records, a bus with a null record still prints its opening line, with
        // "(null)" as the name.
        case QWAX_TCB_BUS_BEGIN: {
            const auto* b = static_cast<const qwaxTreeCBDataBusBegin*>(record);
            std::printf("\t Bus Begin\n");
            std::printf("\t Bus Name: %s\n", Str(b != nullptr ? b->name : nullptr));
            break;
        }
        case QWAX_TCB_BUS_ELEMENT: {
            const auto* b = static_cast<const qwaxTreeCBDataBusElement*>(record);
            std::printf("\t Bus Element: %s\n", Str(b != nullptr ? b->name : nullptr));
            break;
        }
        case QWAX_TCB_BUS_END: std::printf("\t Bus End\n"); break;
        default: std::printf("qwrObject::DumpTreeCBFunc: unknown type(%d).\n", static_cast<int>(type)); break;
    }
    // The result is the same for every record, including null and unknown ones.
    return 1;
}
