// The default tree callbacks: qwrObject::DftTreeCBFunc turns every record
// of a hierarchy walk into text on standard error, and
// qwrObject::TreeCBFunc_ScopePartialLoad prints the links of a partial-load
// walk and hands every other record to the first. A tool registers one with
// the reader object itself as client data. The text is the interface:
// names, spacing, tabs and line ends are exactly as written here.
//
// Hidden scopes: with qwrDisk::is_qwaxdebug_mode, or with
// qwrDisk::is_qread_mode and the object's "without hidden" switch, a scope
// flagged hidden is left out together with everything up to its closing
// upscope. The skipping state is process-wide, like the printer's helpers:
// one printing walk at a time.
#include <cstdint>
#include <cstdio>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "qwaxTreeCB.h"
#include "qwrObject.h"
#include "load/qwrRealObject.h"
#include "reader/treeprint.h"
#include "reader/treestate.h"
#include "tree/treedata.h"
#include "tree/treeinternal.h"
#include "tree/extrainf.h"

namespace {

// ---- the hidden-scope state of the process ---------------------------------------

char gSkipping = 0;
// Counts the scopes still open inside the skipped part, the hidden scope itself included, and
// means something only while gSkipping is set. A hidden scope with one child runs 1, 2, then back
// to 1 and 0 as the two upscopes arrive; at 0 skipping ends.
int gSkipDepth = 0;

// What the printer shows for a text that is missing.
const char* Txt(const char* s) { return s ? s : "(null)"; }

// ---- what the printer asks of the client object -------------------------------------

struct Client {
    // Null when the tool registered no client data. The other fields then keep their defaults, so
    // the printer still works but without file type, saved path or module-base positions.
    qwrObject* obj = nullptr;
    // Set together with obj, so a non-null disk also means a non-null obj.
    qwrDisk* disk = nullptr;
    // Stays 0 when there is no object or when neither data nor data20 is present. VarTypeToStr and
    // the list and power printers take it to choose their text.
    unsigned fileType = 0;
    // Guards the uses of disk->data20 in the printers below; test it before following that
    // pointer.
    bool hasData = false;
    // This and the next flag are read from the object only when data20 exists, and stay false
    // otherwise. PositionsAreRecords combines the two.
    bool moduleBase = false;
    bool moduleBaseCB = false;

    // The pointer has to be the address of a qwrObject, since a cast from void* recovers only the
    // type that was put in. Registering a pointer to another class of the same object could give a
    // different address and break every later access.
    explicit Client(void* client_data) {
        obj = static_cast<qwrObject*>(client_data);
        if (obj == nullptr) return;
        // The cast goes by way of qwrRealObject so that the compiler can adjust the address
        // between the class parts. Casting client_data straight to qwrDisk would skip that
        // adjustment.
        disk = static_cast<qwrDisk*>(static_cast<qwrRealObject*>(obj));
        // The pointer test doubles as the generation test: from here on hasData stands for the
        // presence of data20.
        hasData = disk->data20 != nullptr;
        // Both generations know their file type (a 1.x OZIX file names its
        // analog var types by it).
        if (hasData || disk->data != nullptr) fileType = disk->GetFileType();
        // Module base is asked about only for objects with data20; for the others both flags stay
        // false and positions are read straight from the record.
        if (hasData) {
            moduleBase = disk->IsEnableModuleBase() != 0;
            moduleBaseCB = disk->IsEnableModuleBaseCallBack() != 0;
        }
    }

    // Both generations keep the current hierarchy in their tree data.
    bool SavesHierarchy() const {
        // A missing disk or missing tree data counts as not saving the hierarchy, so callers can
        // ask without testing either first.
        const qwrTreeData* t = disk != nullptr ? qwrTreeDataOf(disk) : nullptr;
        return t != nullptr && t->save_curr_hier;
    }

    // The record's name, or its full name while the object keeps the path.
    const char* VarName(const char* name) const {
        // Without a saved hierarchy there is no path to put in front, and the bare name is shown,
        // or "(null)" for a missing one.
        if (!SavesHierarchy()) return Txt(name);
        // The const_cast is there only because the called method takes a plain char pointer. The
        // parts of the path are joined with a dot.
        const char* full = disk->qwrPrependCurrHierScopeToVar(const_cast<char*>(name), ".");
        // If no full name could be built, the bare name is printed rather than nothing.
        return full ? full : Txt(name);
    }

    // Module base on with its callback off: positions are module-base
    // records.
    bool PositionsAreRecords() const { return moduleBase && !moduleBaseCB; }

    // Tells whether hidden scopes are to be left out at all. Debug mode is enough alone and needs
    // no object; read mode also needs data20 and the switch set by qwrSetDumpTreeWithoutHidden.
    // The hasData test must stay in front, because it protects the data20 access behind it.
    bool SkipConditions() const {
        return qwrDisk::is_qwaxdebug_mode == 1 ||
               (hasData && qwrDisk::is_qread_mode == 1 && disk->data20->tree_calls->dump_without_hidden);
    }
};

// The offset text of a record whose first 8 bytes hold its position; with
// module-base positions the record holds a pointer to a module-base record
// whose position follows its first word.
const char* OffsetText(const Client& c, const void* record, bool fromModuleBase) {
    // Zeroed first, so a module-base record pointer that is null is shown as position zero instead
    // of leftover bytes.
    qwaxLogUOff off{};
    // Both conditions are needed. The callers pass fromModuleBase as true for the plain scope,
    // begin-tree and upscope kinds and false for their event and module-base variants, whose
    // records hold the position itself even when module base is on.
    if (fromModuleBase && c.PositionsAreRecords()) {
        const auto* u = static_cast<const qwaxLUOff*>(record);
        if (u->mdf_record != nullptr) {
            // The position is taken as two 32-bit words at byte offsets 4 and 8. Going word by
            // word avoids reading an 8-byte value at an address that is only 4-byte aligned.
            const auto* w = static_cast<const uint32_t*>(u->mdf_record);
            off.word[0] = w[1];
            off.word[1] = w[2];
        }
    } else {
        // Copies the position from the very start of the record, so this works only for record
        // types that keep it as their first member.
        off = *static_cast<const qwaxLogUOff*>(record);
    }
    // The callers hand the result directly to one fprintf and do not keep it.
    return qwrDisk::QwaxLogUOffToStr(1, off);
}

// ---- scopes, trees, upscopes ---------------------------------------------------------

void PrintScope(const Client& c, int kind, const qwaxTreeCBDataScope* rec) {
    // Prints one scope of any of the three scope kinds. The shared leading fields are read through
    // qwaxTreeCBDataScope, while the fields that only some kinds have are reached by a further
    // cast guarded by kind. The pieces are written by separate calls but form one line, so no
    // other output should come between them.
    const uint32_t f = rec->flags;
    // The scope type is a bit field inside the flags: the mask isolates it and the shift brings it
    // down to a small number. The remaining flag bits are tested one by one below.
    const unsigned type = (f & QWAX_SCOPE_TYPE_MASK) >> QWAX_SCOPE_TYPE_SHIFT;
    // An unset flag gives an empty string, not a missing argument, so the formats below keep a
    // fixed number of fields and of separating spaces.
    const char* memVar = f & QWAX_SCOPE_HAS_MEMORY_VAR ? "Has_mem_var" : "";
    const char* prop = f & QWAX_SCOPE_HAS_PROPERTY_VAR ? "Has_property_var" : "";
    const char* caseText = f & QWAX_SCOPE_CASE_INSENSITIVE ? "case_Insensitive" : "case_Sensitive";
    const char* hidden = f & QWAX_SCOPE_HIDDEN ? "Is_hidden_scope" : "";

    std::fprintf(stderr, "Scope: ");
    // Module-base scopes number their types differently, so their number is translated before the
    // name lookup. Passing it untranslated would print the name of some other type.
    std::fprintf(stderr, "%s ", ScopeTypeToStr(kind == QWAX_TCB_MDF_SCOPE ? MDFScopeTypeToScopeType(type) : type));
    const char* name = Txt(rec->name);
    // The full path replaces the name only for the plain scope kind, and only when the file
    // settings ask for it and the object keeps the current hierarchy. The hasData test has to
    // precede the data20 access.
    if (kind == QWAX_TCB_SCOPE && c.hasData && c.disk->data20->file_settings.show_hier_scope && c.SavesHierarchy()) {
        const char* full = c.disk->qwrPrependCurrHierScopeToVar(rec->name, ".");
        // If no path comes back, the bare name chosen above stays in place.
        if (full) name = full;
    }
    std::fprintf(stderr, "%s ", name);
    // Event scopes do not show the dummy-top mark even if the bit is set in their flags.
    if (kind != QWAX_TCB_EVENT_SCOPE && (f & QWAX_SCOPE_DUMMY_TOP)) std::fprintf(stderr, "(Dummy Top Scope) ");
    // The choice is between two formats. For a null name the format is plain text without a
    // conversion, and C then evaluates the extra argument but ignores it, so the null pointer is
    // not read. The third and fourth names work the same way.
    std::fprintf(stderr, rec->second_name ? "%s " : "NULL ", rec->second_name);
    // Only this kind carries the longer record with defn_idcode behind the common fields. The cast
    // would read past the end of the record for the other scope kinds.
    if (kind == QWAX_TCB_MDF_SCOPE)
        std::fprintf(stderr, "scope_defn : %d ",
                     static_cast<int>(reinterpret_cast<const qwaxTreeCBDataScopeWithDefn*>(rec)->defn_idcode));
    // The remaining names, the position, the case text and the hidden mark appear only in read
    // mode. In other modes a hidden scope that is printed carries no mark.
    if (qwrDisk::is_qread_mode == 1) {
        std::fprintf(stderr, rec->third_name ? "%s " : "NULL ", rec->third_name);
        std::fprintf(stderr, rec->fourth_name ? "%s " : "NULL ", rec->fourth_name);
        // OffsetText may follow a module-base record only for the plain scope kind, hence the
        // comparison passed as its last argument.
        std::fprintf(stderr, "%s %s %s %s %s\n", OffsetText(c, rec, kind == QWAX_TCB_SCOPE), memVar, caseText, hidden,
                     prop);
    } else {
        // With both flags unset this still writes the separating space before the line end.
        std::fprintf(stderr, "%s %s\n", memVar, prop);
    }
    // The event id gets a line of its own after the scope line has ended. An id of -1 means there
    // is none and adds no line. The cast to long long matches %lld on platforms where int64_t is a
    // plain long.
    if (kind == QWAX_TCB_EVENT_SCOPE) {
        const int64_t id = reinterpret_cast<const qwaxTreeCBDataEventScope*>(rec)->event_id;
        if (id != -1) std::fprintf(stderr, "Event ID :%lld\n", static_cast<long long>(id));
    }
}

// Serves the plain and the event begin-tree kinds. Which fields appear depends on read mode, and
// outside it also on whether there is a property text.
void PrintBeginTree(const Client& c, int kind, const qwaxTreeCBDataBeginTree* rec) {
    const char* memVar = rec->flags & QWAX_TREE_HAS_MEMORY_VAR ? "HAS_mem_var" : "";
    const char* prop = rec->flags & QWAX_TREE_HAS_PROPERTY_VAR ? "Has_property_var" : "";
    // Read mode writes the three fields even when the flag texts are empty, which leaves their
    // separating spaces at the end of the line.
    if (qwrDisk::is_qread_mode == 1) {
        std::fprintf(stderr, "Begin Tree: %s %s %s\n", OffsetText(c, rec, kind == QWAX_TCB_BEGIN_TREE), memVar, prop);
    } else if (prop[0] == 0) {
        // Without a property text the line stops right after the memory text, so there is no extra
        // space before the line end. That difference from the branch below is visible in the
        // output, so the two cannot be merged.
        std::fprintf(stderr, "Begin Tree: %s\n", memVar);
    } else {
        std::fprintf(stderr, "Begin Tree: %s %s\n", memVar, prop);
    }
}

// Differs from PrintBeginTree in the mode without positions: both flag texts are always written
// with the space between them. With neither flag set, the line is "Upscope:" followed by two
// spaces. The flag bits are the QWAX_TREE ones, not the scope ones.
void PrintUpscope(const Client& c, int kind, const qwaxTreeCBDataUpscope* rec) {
    const char* memVar = rec->flags & QWAX_TREE_HAS_MEMORY_VAR ? "HAS_mem_var" : "";
    const char* prop = rec->flags & QWAX_TREE_HAS_PROPERTY_VAR ? "Has_property_var" : "";
    if (qwrDisk::is_qread_mode == 1) {
        std::fprintf(stderr, "Upscope: %s %s %s\n", OffsetText(c, rec, kind == QWAX_TCB_UPSCOPE), memVar, prop);
    } else {
        std::fprintf(stderr, "Upscope: %s %s\n", memVar, prop);
    }
}

// ---- vars ---------------------------------------------------------------------------

// The fields of a var that its descriptor and extra information need.
struct VarDetail {
    // Lets PrintVar and PrintStreamlinedVar, which have different record types, share the two
    // functions below. Both fill it by position, so a change in the order of these fields has to
    // be repeated in both initializers. The pointers still belong to the record and are good only
    // during the callback.
    uint8_t type;
    uint16_t dtidcode;
    uint8_t bytes_per_bit;
    // Number of bytes behind descriptor. It can be non-zero while descriptor is null, so the
    // reading loop tests both.
    uint32_t len_descriptor;
    const uint8_t* descriptor;
    void* extra_inf;
};

// Prints the length and then the bytes of the descriptor, one per line, for types that have one.
void PrintDescriptor(const VarDetail& v) {
    // Only types with at least one of the top two bits set go on. Type 0x41 gives 0x40 and is
    // printed; type 0x3F gives 0 and prints nothing, not even a length.
    if (!(v.type & 0xC0)) return;
    std::fprintf(stderr, "\tlen_descriptor = %u\n", v.len_descriptor);
    // A null descriptor stops the loop before its first pass; the length printed above is then the
    // only sign of it. The byte is widened to unsigned to match %x.
    for (uint32_t i = 0; v.descriptor != nullptr && i < v.len_descriptor; ++i)
        std::fprintf(stderr, "\tdescriptor[%d] = 0x%x\n", static_cast<int>(i), static_cast<unsigned>(v.descriptor[i]));
}

// The extra information by var type, as the var reader chose its record.
void PrintExtraInfo(const Client& c, const VarDetail& v, qwaxTreeCBDataVar* expand) {
    // May be null as far as this function knows: it passes the pointer on as it is and does not
    // look behind it.
    const void* x = v.extra_inf;
    // The two class tests are made before the switch, so a type that either one claims does not
    // reach the cases below. Both need the object; without one, the var is judged by the switch
    // alone.
    if (c.disk != nullptr && c.disk->IsItPropVar(v.type)) {
        PrintPropVarInfo(x);
    } else if (c.disk != nullptr && c.disk->IsItMDAVar(v.type)) {
        PrintMDAVarInfo(x, v.dtidcode, v.bytes_per_bit);
    } else {
        switch (v.type) {
            // The stream printer is the only one here that is also given the disk object.
            case QWR_VT_STREAM: PrintStreamVarInfo(c.disk, x); break;
            case QWR_VT_COVERAGE: PrintCoverageVarInfo(x); break;
            // Both list types share one record and one printer, which also depends on the file
            // type.
            case QWR_VT_LIST:
            case QWR_VT_OBSOLETE_LIST: PrintListVarInfo(x, c.fileType); break;
            case QWR_VT_EXPR_RESULT: PrintExprResultVarInfo(x); break;
            // An event variable shows extra information only when its data type is the event
            // stream; with another data type it prints nothing here.
            case QWR_VT_EVENT_VARIABLE:
                if (v.dtidcode == QWR_DT_EVENT_STREAM) PrintDenseFieldArr(x);
                break;
            // The var's own information comes first and the expansion of its parts second, so the
            // expanded output appears below the var it belongs to. The expansion needs both the
            // object and a var record and is left out if either is missing.
            case QWR_VT_SC_SIGNAL:
                PrintSCSignalVarInfo(x);
                if (c.obj && expand) c.obj->ExpandAllSCVar(expand, 0);
                break;
            // Follows the same order as the signal case and differs only in the printer for the
            // record.
            case QWR_VT_SC_PLAIN:
                PrintSCPlainVarInfo(x);
                if (c.obj && expand) c.obj->ExpandAllSCVar(expand, 0);
                break;
            // Like the list types, the power record is printed according to the file type.
            case QWR_VT_POWER: PrintPowerVarInfo(x, c.fileType); break;
            // Types not named above have nothing to add, which is no error.
            default: break;
        }
    }
}

// Kinds 2, 123 and 166.
void PrintVar(const Client& c, int kind, qwaxTreeCBDataVar* rec) {
    // The var line is put together from several calls: the common fields, then tab-separated
    // marks, and one line end after them. The descriptor, event id and extra information follow on
    // lines of their own.
    std::fprintf(stderr, "Var: ");
    // Only the low byte of the data type code goes into the name lookup, while the whole code is
    // printed at the end of the fields. A code of 0x0123 is looked up as 0x23 and shown as 291.
    const char* typeName = VarTypeToStr(rec->type, c.fileType, rec->dtidcode & 0xFF);
    // Resolved once here, because both formats below use it.
    const char* name = c.VarName(rec->name);
    // The reserved idcode is shown as a word instead of its number. An event var with the same
    // value is not treated as special and prints the number, which is why kind is part of the
    // test.
    if (rec->idcode == QWAX_STREAMLINED_FAKE_IDCODE && kind != QWAX_TCB_EVENT_VAR) {
        std::fprintf(stderr, "%s %s l:%d r:%d %s %s %s %u", typeName, name, rec->lbitnum, rec->rbitnum,
                     VarDirectionToStr(rec->direction), "Max_streamlined_fake_idcode",
                     BytesPerBitToStr(rec->bytes_per_bit), static_cast<unsigned>(rec->dtidcode));
    } else {
        // Same fields in the same order as above, with the idcode as a number. A change to one
        // format has to be made in both.
        std::fprintf(stderr, "%s %s l:%d r:%d %s %u %s %u", typeName, name, rec->lbitnum, rec->rbitnum,
                     VarDirectionToStr(rec->direction), static_cast<unsigned>(rec->idcode),
                     BytesPerBitToStr(rec->bytes_per_bit), static_cast<unsigned>(rec->dtidcode));
    }
    // The class marks are limited to plain vars in read mode and need the object to classify the
    // idcode.
    if (kind == QWAX_TCB_VAR && qwrDisk::is_qread_mode == 1 && c.disk != nullptr) {
        const int64_t id = rec->idcode;
        // The tests form a chain, so a var gets at most one of these marks and the first match
        // wins. The order therefore decides the text for an idcode that would satisfy more than
        // one test.
        if (c.disk->IsVHDLSecondaryVar(id)) {
            std::fprintf(stderr, "\tPVHDL_SECONDARY_VAR");
        } else if (c.disk->IsSecondaryVar(id)) {
            std::fprintf(stderr, "\tSECONDARY_VAR");
        } else if (c.disk->IsPrimaryVar(id)) {
            std::fprintf(stderr, "\tPRIMARY_VAR");
        } else if (c.disk->IsP2SVar(id)) {
            std::fprintf(stderr, "\tP2S_VAR");
        } else if (c.disk->IsRTLSeqVar(id)) {
            std::fprintf(stderr, "\tSEQ_VAR");
        }
    }
    // These three marks are independent of one another and may appear together, in this order. The
    // comparison is with exactly 1, so another non-zero value in these fields prints no mark.
    if (rec->is_dummy_var == 1) std::fprintf(stderr, "\tDUMMY_VAR");
    if (rec->is_class_var == 1) std::fprintf(stderr, "\tCLASS_VAR");
    if (rec->is_void_var == 1) std::fprintf(stderr, "\tVOID_VAR");
    // The hasData test also guarantees that disk and obj are set, which the calls inside rely on.
    if (c.hasData && c.disk->HasDynaTag()) {
        // Receives the tag of this var, two characters without room for a terminator, so it must
        // not be printed as a string.
        char tags[2] = {0, 0};
        if (c.obj->qwrLoadDynaTag() != 0 || c.obj->qwrGetDynaTag(rec->idcode, tags) != 0) return;
        PrintDynaTag(tags);
    }
    // field_id lies beyond the common var fields, so the cast is allowed for this kind alone. A
    // field id of 0 is left out.
    if (kind == QWAX_TCB_FIELD_VAR) {
        const int32_t field = reinterpret_cast<const qwaxTreeCBDataFieldVar*>(rec)->field_id;
        if (field != 0) std::fprintf(stderr, "\tfield id : %d", field);
    }
    // Ends the var line; marks that belong on it have to be written before this.
    std::fprintf(stderr, "\n");
    // The values are given by position and must follow the order of the fields in VarDetail.
    const VarDetail v{rec->type, rec->dtidcode, rec->bytes_per_bit, rec->len_descriptor, rec->descriptor,
                      rec->extra_inf};
    PrintDescriptor(v);
    // The event id stands between the descriptor and the extra information. As with event scopes,
    // -1 stands for no id, and the field exists only in this kind's longer record.
    if (kind == QWAX_TCB_EVENT_VAR) {
        const int64_t id = reinterpret_cast<const qwaxTreeCBDataEventVar*>(rec)->event_id;
        if (id != -1) std::fprintf(stderr, "Event ID :%lld\n", static_cast<long long>(id));
    }
    // The record itself goes along because the SystemC expansion takes a var record it may write
    // to. That is why PrintVar, unlike most printers here, does not take it as const.
    PrintExtraInfo(c, v, rec);
}

// Kind 171.
void PrintStreamlinedVar(const Client& c, const qwaxTreeCBDataStreamlined* rec) {
    // One record stands for several vars that share name, range and type. The common line
    // therefore has no idcode, and the idcodes of the members follow on a line of their own.
    std::fprintf(stderr, "Var: ");
    // The same fields as in PrintVar, but with the idcode missing between direction and bytes per
    // bit. No class or dummy marks are printed for this kind.
    std::fprintf(stderr, "%s %s l:%d r:%d %s %s %u\n", VarTypeToStr(rec->type, c.fileType, rec->dtidcode & 0xFF),
                 c.VarName(rec->name), rec->lbitnum, rec->rbitnum, VarDirectionToStr(rec->direction),
                 BytesPerBitToStr(rec->bytes_per_bit), static_cast<unsigned>(rec->dtidcode));
    // The count is printed as the record gives it, even if the idcode array is missing.
    std::fprintf(stderr, "member_count: %d\n", static_cast<int>(rec->member_count));
    std::fprintf(stderr, "idcode array: ");
    // Without an array the loop does not start and the heading stands alone on its line. Three
    // members 5, 6 and 7 give "5 6 7 " with a space after the last one too.
    for (uint32_t i = 0; rec->idcodes != nullptr && i < rec->member_count; ++i)
        std::fprintf(stderr, "%d ", rec->idcodes[i]);
    std::fprintf(stderr, "\n");
    // Filled by position like the one in PrintVar, so both have to change together with VarDetail.
    const VarDetail v{rec->type, rec->dtidcode, rec->bytes_per_bit, rec->len_descriptor, rec->descriptor,
                      rec->extra_inf};
    PrintDescriptor(v);
    // The SystemC expansion takes the var by its record: the first member's.
    qwaxTreeCBDataVar var{};
    // The var was zeroed when declared, so the fields not assigned here, such as the descriptor,
    // its length and the mark flags, are 0 or null for the expansion.
    var.name = rec->name;
    // With members 12 and 13 the expansion gets 12. Both the pointer and the count are tested
    // before the first entry is read, and an empty record gives 0.
    var.idcode = rec->idcodes != nullptr && rec->member_count != 0 ? rec->idcodes[0] : 0;
    var.lbitnum = rec->lbitnum;
    var.rbitnum = rec->rbitnum;
    var.dtidcode = rec->dtidcode;
    var.direction = rec->direction;
    var.type = rec->type;
    var.bytes_per_bit = rec->bytes_per_bit;
    var.extra_inf = rec->extra_inf;
    // var is a local, so the expansion may use its address only until this call returns. Its
    // extra_inf is the same pointer as in v, so both views describe the same var.
    PrintExtraInfo(c, v, &var);
}

// ---- data types ---------------------------------------------------------------------

void PrintAttr(unsigned kind, const qwaxTreeCBDataAttr* a) {
    // Prints the plain attribute types. The record layout is the same for the whole range of
    // kinds, so the type's name is found from the kind and not from a field of the record.
    std::fprintf(stderr, "\t Attr data type: idcode = %u\n", static_cast<unsigned>(a->idcode));
    std::fprintf(stderr, "\t data type = %s\n", AttrKindToStr(kind));
    std::fprintf(stderr, "\t name      = %s\n", Txt(a->name));
    std::fprintf(stderr, "\t larridx   = %d\n", a->larridx);
    std::fprintf(stderr, "\t rarridx   = %d\n", a->rarridx);
    std::fprintf(stderr, "\t hidden    = %u\n", static_cast<unsigned>(a->hidden));
    std::fprintf(stderr, "\t meta_info = %u\n", static_cast<unsigned>(a->meta_info));
    std::fprintf(stderr, "\t radix     = %s\n", RadixToStr(a->radix));
    std::fprintf(stderr, "\t End of attr data type.\n\n");
}

// Shared by the enum printers, whose line formats differ in indentation and label. Each format
// must take an int and then a string, in that order, because the compiler cannot check formats
// passed as parameters. literals and values are parallel arrays of count entries.
void PrintLiteralsAndValues(char* const* literals, void* const* values, unsigned count, unsigned valueType,
                            uint32_t valueLength, const char* literalFmt, const char* valueFmt) {
    // Each literal is followed at once by its value, so the output alternates between the two
    // arrays. A missing array does not shorten the output: count decides the number of pairs.
    for (unsigned i = 0; i < count; ++i) {
        std::fprintf(stderr, literalFmt, static_cast<int>(i), literals ? Txt(literals[i]) : "(null)");
        // For a missing values array a null value goes to EnumValueToStr, whose text is still
        // printed, so the literal and value lines stay paired.
        std::fprintf(stderr, valueFmt, static_cast<int>(i),
                     EnumValueToStr(valueType, values ? values[i] : nullptr, static_cast<int>(valueLength)));
    }
}

// Covers the two attribute kinds that carry literals. They share one record type and differ in the
// type name, the labels of the range and the closing line.
void PrintEnumAttr(unsigned kind, const qwaxTreeCBDataEnumAttr* a) {
    const bool sv = kind == QWAX_TCB_ATTR_41;
    std::fprintf(stderr, "\t Attr data type: idcode = %u\n", static_cast<unsigned>(a->idcode));
    std::fprintf(stderr, "\t data type       = %s\n", sv ? "sv_enum" : "enum");
    std::fprintf(stderr, "\t name            = %s\n", Txt(a->name));
    // The same two record fields are shown as bit numbers for the SystemVerilog kind and as array
    // indexes for the other. Only the labels change.
    if (sv) {
        std::fprintf(stderr, "\t lbitnum         = %d\n", a->larridx);
        std::fprintf(stderr, "\t rbitnum         = %d\n", a->rarridx);
    } else {
        std::fprintf(stderr, "\t larridx         = %d\n", a->larridx);
        std::fprintf(stderr, "\t rarridx         = %d\n", a->rarridx);
    }
    std::fprintf(stderr, "\t hidden          = %u\n", static_cast<unsigned>(a->hidden));
    std::fprintf(stderr, "\t meta_info       = %u\n", static_cast<unsigned>(a->meta_info));
    std::fprintf(stderr, "\t radix           = %s\n", RadixToStr(a->radix));
    std::fprintf(stderr, "\t val_type        = %s\n", EnumValTypeToStr(a->value_type));
    std::fprintf(stderr, "\t val_len         = %u\n", a->value_length);
    std::fprintf(stderr, "\t literal_count   = %u\n", static_cast<unsigned>(a->literal_count));
    // The formats repeat this block's column alignment; the value type and length printed above
    // are also what the helper needs to read the values.
    PrintLiteralsAndValues(a->literals, a->values, a->literal_count, a->value_type, a->value_length,
                           "\t literal[%d]      = %s\n", "\t value[%d]        = %s\n");
    std::fprintf(stderr, sv ? "\t End of sv enum attr data type.\n\n" : "\t End of enum attr data type.\n\n");
}

// Prints a packed struct or a packed union; only the first line tells them apart, since both use
// the same record.
void PrintPackedStruct(unsigned kind, const qwaxTreeCBDataPackedStruct* p) {
    std::fprintf(stderr, kind == QWAX_TCB_DT_PACKED_STRUCT ? "\t Packed Struct data type\n"
                                                            : "\t Packed Union data type\n");
    // The two branches pad the label differently, so replacing them with one call to Txt would
    // change the output for a missing name.
    if (p->name == nullptr) {
        std::fprintf(stderr, "\t   name         = (null)\n");
    } else {
        std::fprintf(stderr, "\t   name             = %s\n", p->name);
    }
    std::fprintf(stderr, "\t   dt_idcode        = %d\n", static_cast<int>(p->dt_idcode));
    std::fprintf(stderr, "\t   total_size       = %d\n", static_cast<int>(p->total_size));
    std::fprintf(stderr, "\t   field_count       = %d\n", static_cast<int>(p->field_count));
    // The two arrays are written one after the other, not field by field. Each is guarded
    // separately, so a record with only one of them still shows that one.
    for (uint32_t i = 0; p->field_offset != nullptr && i < p->field_count; ++i)
        std::fprintf(stderr, "\t   field_offset[%d]        = %d\n", static_cast<int>(i),
                     static_cast<int>(p->field_offset[i]));
    for (uint32_t i = 0; p->field_dtidcode != nullptr && i < p->field_count; ++i)
        std::fprintf(stderr, "\t   field_dtidcode[%d] = %d\n", static_cast<int>(i),
                     static_cast<int>(p->field_dtidcode[i]));
    std::fprintf(stderr, "\n");
}

// Prints the dimensions as two lists. For two dimensions the order is left_idx[0], left_idx[1],
// right_idx[0], right_idx[1], and a missing list is left out without affecting the other.
void PrintPackedArray(const qwaxTreeCBDataPackedArray* p) {
    std::fprintf(stderr, "\t Packed Array data type\n");
    std::fprintf(stderr, "\t   dt_idcode    = %d\n", static_cast<int>(p->dt_idcode));
    if (p->name == nullptr) {
        std::fprintf(stderr, "\t   name         = (null)\n");
    } else {
        std::fprintf(stderr, "\t   name         = %s\n", p->name);
    }
    std::fprintf(stderr, "\t   elem data type    = %d\n", static_cast<int>(p->elem_dt_idcode));
    std::fprintf(stderr, "\t   dim          = %d\n", static_cast<int>(p->dim));
    for (unsigned i = 0; p->left_idx != nullptr && i < p->dim; ++i)
        std::fprintf(stderr, "\t   left_idx[%d]  = %d\n", static_cast<int>(i), p->left_idx[i]);
    for (unsigned i = 0; p->right_idx != nullptr && i < p->dim; ++i)
        std::fprintf(stderr, "\t   right_idx[%d] = %d\n", static_cast<int>(i), p->right_idx[i]);
    std::fprintf(stderr, "\n");
}

// ---- SystemVerilog and method vars ----------------------------------------------------

void PrintMethodMember(const Client& c, const char* heading, long number, const char* name, int32_t idcode,
                       uint16_t dtidcode, uint8_t type, const char* direction) {
    // heading is used as a format and may hold one %d for number. A heading without a conversion
    // is also allowed, as for the return var, because C ignores the surplus argument.
    std::fprintf(stderr, heading, static_cast<int>(number));
    std::fprintf(stderr, "Var: ");
    // The question marks are literal text. They stand where PrintVar has the bit numbers and the
    // bytes per bit, which this function is not given, and so keep the columns of a var line. The
    // direction comes in as ready text because some callers print a fixed word.
    std::fprintf(stderr, "%s %s l:? r:? %s %u ? %u", VarTypeToStr(type, c.fileType, dtidcode & 0xFF), c.VarName(name),
                 direction, static_cast<unsigned>(idcode), static_cast<unsigned>(dtidcode));
    std::fprintf(stderr, "\n");
}

// ---- field types ----------------------------------------------------------------------

void PrintFieldArray(const char* heading, const qwaxTreeCBDataFieldArray* a) {
    // Printed through "%s" because this heading is plain text; a percent sign in it would do no
    // harm, unlike in PrintMethodMember, where the heading is a format.
    std::fprintf(stderr, "%s", heading);
    std::fprintf(stderr, "\t idcode               = %d\n", a->idcode);
    std::fprintf(stderr, "\t base type idcode     = %d\n", a->base_idcode);
    std::fprintf(stderr, "\t dimention            = %d\n", static_cast<int>(a->dim));
    // Without ranges the dimension count above and the closing line are still printed.
    for (uint32_t i = 0; a->ranges != nullptr && i < a->dim; ++i)
        std::fprintf(stderr, "\t Array[%d]:       lbit = %d, rbit = %d\n", static_cast<int>(i), a->ranges[i].left,
                     a->ranges[i].right);
    std::fprintf(stderr, "\t --------  END of ARRAY  --------\n\n");
}

// Prints only the part that struct, record and union types have in common. The caller writes the
// opening and closing lines, and the tagged union adds its extra field between this and its
// closing line.
void PrintFieldMembers(const qwaxTreeCBDataFieldStruct* s) {
    std::fprintf(stderr, "\t idcode           = %u\n", static_cast<unsigned>(s->idcode));
    std::fprintf(stderr, "\t member_count     = %u\n", s->member_count);
    // The count alone drives the loop. Where PrintFieldArray drops lines for a missing array, here
    // the lines stay, with "(null)" for a name and 0 for a data type.
    for (uint32_t i = 0; i < s->member_count; ++i) {
        std::fprintf(stderr, "\t member_name[%d]       = %s\n", static_cast<int>(i),
                     s->member_names ? Txt(s->member_names[i]) : "(null)");
        std::fprintf(stderr, "\t member_dt[%d]        = %u\n", static_cast<int>(i),
                     s->member_dts ? static_cast<unsigned>(s->member_dts[i]) : 0u);
    }
}

// The two leading lines shared by several field types. Both codes are shown as unsigned, so -1
// appears as 4294967295, while the array and vector types print theirs with a sign.
void PrintFieldIdAndBase(int32_t idcode, int32_t base) {
    std::fprintf(stderr, "\t idcode           = %u\n", static_cast<unsigned>(idcode));
    std::fprintf(stderr, "\t base type idcode = %u\n", static_cast<unsigned>(base));
}

// The enum record holds raw values but not their size or type. Both are looked up in the object
// through the base type, so the same record can print differently with and without client data.
void PrintFieldEnum(const Client& c, const qwaxTreeCBDataFieldEnum* e) {
    std::fprintf(stderr, "\t -------   Enum data type    ------\n");
    std::fprintf(stderr, "\t idcode           = %d\n", e->idcode);
    std::fprintf(stderr, "\t base type idcode = %u\n", static_cast<unsigned>(e->base_idcode));
    // A missing name is written as NULL here, not as the "(null)" that Txt gives.
    if (e->name != nullptr) {
        std::fprintf(stderr, "\t name             = %s\n", e->name);
    } else {
        std::fprintf(stderr, "\t name             = NULL\n");
    }
    std::fprintf(stderr, "\t literal count    = %u\n", e->literal_count);
    // -1 marks an unknown size. It is the starting value for the case without an object, and the
    // loop tests for the same value after the lookup.
    int size = -1;
    // Used as the value type when there is no object to ask.
    unsigned valueType = 19;
    if (c.obj != nullptr) {
        // Both lookups go by the base type's idcode and not by the enum's own. They are done once
        // before the loop because the result holds for all literals.
        size = c.obj->qwrGetFieldElementSizeByIdcode(e->base_idcode);
        valueType = static_cast<unsigned>(c.obj->qwrGetEnumTypeByIdcode(e->base_idcode));
    }
    for (uint32_t i = 0; i < e->literal_count; ++i) {
        std::fprintf(stderr, "\t literal[%d]       = %s\n", static_cast<int>(i),
                     e->literals ? Txt(e->literals[i]) : "(null)");
        // Stands inside the loop, so the message is repeated before each value of the enum,
        // between the literal and its value line.
        if (size == -1) std::fprintf(stderr, "\t Size is invalid.(Call back enum.)\n");
        // A value of unknown size is shown from none of its bytes.
        std::fprintf(stderr, "\t value[%d]        = %s\n", static_cast<int>(i),
                     EnumValueToStr(valueType, e->values ? e->values[i] : nullptr, size > 0 ? size : 0));
    }
    std::fprintf(stderr, "\t ------- End of Enum data type ------\n\n");
}

// Prints a scope definition with its sub-scope names and its vars. The two section headings are
// printed even when the lists below them are empty or missing.
void PrintMDFScopeDefn(const qwaxTreeCBDataFieldMDFScope* s) {
    std::fprintf(stderr, "\t ------   Module base scope defn   ------\n");
    std::fprintf(stderr, "\t idcode           = %u\n", static_cast<unsigned>(s->idcode));
    std::fprintf(stderr, "\t defn name        = %s\n", Txt(s->defn_name));
    std::fprintf(stderr, "\t type             = %u\n", s->type);
    std::fprintf(stderr, "\t var_count        = %u\n", s->var_count);
    std::fprintf(stderr, "\t sub_scope_count  = %u\n", s->sub_scope_count);
    std::fprintf(stderr, "\t   /// sub scope name ///\n");
    // The printed count comes from the record, so a count of 3 with no name lines below means that
    // the array was missing.
    for (uint32_t i = 0; s->sub_scope_names != nullptr && i < s->sub_scope_count; ++i)
        std::fprintf(stderr, "\t sub_scope_name[%d]       = %s\n", static_cast<int>(i), Txt(s->sub_scope_names[i]));
    std::fprintf(stderr, "\t   ///   var infos    ///\n");
    for (uint32_t i = 0; s->var_infos != nullptr && i < s->var_count; ++i) {
        const qwaxMDFVarInfo* v = s->var_infos[i];
        // An empty slot is passed over but keeps its number: with slot 1 empty, the lines are "var
        // 0" and "var 2". The printed number is therefore the position in the array, not a running
        // count.
        if (v == nullptr) continue;
        std::fprintf(stderr, "\t var %d : name = %s field id = %d direction = %u field_kind = %u\n",
                     static_cast<int>(i), Txt(v->name), v->field_id, static_cast<unsigned>(v->direction),
                     static_cast<unsigned>(v->field_kind));
    }
    std::fprintf(stderr, "\t ------ End of Module Base Scope ------\n\n");
}

// Prints the units as two lists, names first and then values, matched by index. Unlike most
// printers here, a missing list is reported with a single NULL line.
void PrintPhysicalFieldType(const qwaxTreeCBDataFieldVhdlPhysical* p) {
    std::fprintf(stderr, "\t -------   Pysical data type    ------\n");
    std::fprintf(stderr, "\t idcode           = %d\n", p->idcode);
    std::fprintf(stderr, "\t base type idcode = %u\n", static_cast<unsigned>(p->base_idcode));
    std::fprintf(stderr, "\t unit count       = %u\n", p->unit_count);
    // Converted to unsigned long long to match %llu whatever the width of the field. A negative
    // bound would appear as a large positive number.
    std::fprintf(stderr, "\t left bound       = %llu\n", static_cast<unsigned long long>(p->left_bound));
    std::fprintf(stderr, "\t right bound      = %llu\n", static_cast<unsigned long long>(p->right_bound));
    if (p->unit_names != nullptr) {
        for (uint32_t i = 0; i < p->unit_count; ++i)
            std::fprintf(stderr, "\t unit_name[%u]     = %s\n", i, Txt(p->unit_names[i]));
    } else {
        std::fprintf(stderr, "\t unit_names       = NULL\n");
    }
    // Tested apart from the names, so one list can be printed while the other is reported as NULL.
    if (p->unit_values != nullptr) {
        for (uint32_t i = 0; i < p->unit_count; ++i)
            std::fprintf(stderr, "\t unit_value[%u]    = %llu\n", i, static_cast<unsigned long long>(p->unit_values[i]));
    } else {
        std::fprintf(stderr, "\t unit_values      = NULL\n");
    }
    std::fprintf(stderr, "\t ------- End of Pysical data type ------\n\n");
}

// ---- hidden scopes ----------------------------------------------------------------------

bool IsScopeKind(int k) { return k == QWAX_TCB_SCOPE || k == QWAX_TCB_EVENT_SCOPE || k == QWAX_TCB_MDF_SCOPE; }

// Kinds left out while a hidden scope is skipped.
bool IsSkippedKind(int k) {
    // Scopes, upscopes and end-tree records are dealt with separately in SkipHidden. Any other
    // kind that is not listed here is still printed while skipping is on, so a new kind that
    // belongs to a scope has to be added to the list.
    switch (k) {
        case 2: case 13: case 14: case 15: case 16: case 24: case 25: case 123: case 150: case 151: case 163:
        case 164: case 166: case 170: case 171: return true;
        default: return false;
    }
}

// True when the record is left out (the hidden-scope state updated).
bool SkipHidden(const Client& c, int kind, const void* record) {
    // The modes and the switch have to stay the same during a walk. If the conditions turned false
    // while skipping, nested scopes would no longer be counted but their upscopes would still
    // lower the depth, and skipping would end too early.
    if (IsScopeKind(kind) && c.SkipConditions()) {
        // Inside a skipped part each nested scope is counted whether it is hidden or not, so that
        // its upscope is not taken for the one that closes the hidden scope.
        if (gSkipping) {
            ++gSkipDepth;
            return true;
        }
        // A null record cannot show its flags and so does not start skipping. Reading the flags
        // through the plain scope type relies on the scope kinds sharing that layout.
        if (record != nullptr && (static_cast<const qwaxTreeCBDataScope*>(record)->flags & QWAX_SCOPE_HIDDEN)) {
            gSkipping = 1;
            // Starts at 1 for the hidden scope itself, so its own upscope brings the depth to 0.
            gSkipDepth = 1;
            return true;
        }
        return false;
    }
    // Everything below concerns a skip in progress; otherwise the record is printed as usual.
    if (!gSkipping) return false;
    if (IsSkippedKind(kind)) return true;
    // The upscope that closes the hidden scope is left out as well, hence the true below even when
    // skipping has just ended. For a hidden scope with one child, the first upscope lowers the
    // depth from 2 to 1 and the second to 0.
    if (kind == QWAX_TCB_UPSCOPE || kind == QWAX_TCB_EVENT_UPSCOPE) {
        if (--gSkipDepth <= 0) {
            gSkipDepth = 0;
            gSkipping = 0;
        }
        return true;
    }
    // The end of a tree clears the state even if upscopes were missing, so a skip cannot run on
    // into the next tree. The function then returns false, so the end-tree line itself is printed.
    if (kind == QWAX_TCB_END_TREE || kind == QWAX_TCB_EVENT_END_TREE) {
        gSkipping = 0;
        gSkipDepth = 0;
    }
    return false;
}

// Kinds whose text comes from their record; a null record of such a kind
// prints nothing.
bool NeedsRecord(int k) {
    // The kinds are written as numbers, in ranges. A new case in DftTreeCBFunc that reads its
    // record needs its number here, because the cases there use the record without testing it for
    // null.
    if ((k >= 0 && k <= 3) || (k >= 6 && k <= 10) || (k >= 26 && k <= 42) || (k >= 51 && k <= 56) ||
        (k >= 64 && k <= 86) || (k >= 96 && k <= 99) || (k >= 108 && k <= 110) || (k >= 113 && k <= 115) ||
        (k >= 117 && k <= 124) || (k >= 130 && k <= 145) || (k >= 160 && k <= 163) || (k >= 165 && k <= 171))
        return true;
    // Single numbers that do not belong to one of the ranges above.
    switch (k) {
        case 12: case 13: case 15: case 17: case 18: case 24: case 101: case 102: case 104: case 150: return true;
        default: return false;
    }
}

}  // namespace

// Handles one record per call in a fixed order: range check, hidden-scope skipping, null check,
// then the printer for the kind. It returns 1 on every path, for unknown kinds and skipped records
// too, so the result does not tell whether something was printed.
char qwrObject::DftTreeCBFunc(qwaxTreeCBType type, void* client_data, void* record) {
    const int kind = static_cast<int>(type);
    // Built anew for each record, so a mode or setting changed between two records takes effect at
    // once and nothing is carried over from the last call.
    const Client c(client_data);
    // Numbers outside 0 to 171 are reported and leave the hidden-scope state untouched. Unused
    // numbers inside the range get the same message from the default case.
    if (kind < 0 || kind > 171) {
        std::fprintf(stderr, "qwrObject::DftTreeCBFunc: unknown tree_cb_type(%d).\n", kind);
        return 1;
    }
    // Comes before the null check on purpose: a scope or upscope without a record still has to be
    // counted, or the depth would no longer match the nesting.
    if (SkipHidden(c, kind, record)) return 1;
    // A record the kind needs and did not get: nothing to show.
    if (record == nullptr && NeedsRecord(kind)) return 1;
    FILE* e = stderr;
    // The labels rely on a null record having been turned away above for the kinds that read one.
    switch (kind) {
        case QWAX_TCB_BEGIN_TREE:
        case QWAX_TCB_EVENT_BEGIN_TREE: PrintBeginTree(c, kind, static_cast<const qwaxTreeCBDataBeginTree*>(record)); break;
        case QWAX_TCB_SCOPE:
        // The three scope kinds are read through one common type; PrintScope looks at kind before
        // it touches the fields beyond it.
        case QWAX_TCB_EVENT_SCOPE:
        case QWAX_TCB_MDF_SCOPE: PrintScope(c, kind, static_cast<const qwaxTreeCBDataScope*>(record)); break;
        case QWAX_TCB_VAR:
        // As with the scopes, the three var records are read through their common leading part.
        case QWAX_TCB_EVENT_VAR:
        case QWAX_TCB_FIELD_VAR: PrintVar(c, kind, static_cast<qwaxTreeCBDataVar*>(record)); break;
        case QWAX_TCB_UPSCOPE:
        case QWAX_TCB_EVENT_UPSCOPE: PrintUpscope(c, kind, static_cast<const qwaxTreeCBDataUpscope*>(record)); break;
        case QWAX_TCB_END_TREE:
        // No record is needed, so this line appears even when none was passed.
        case QWAX_TCB_EVENT_END_TREE: std::fprintf(e, "End Tree:\n"); break;
        case QWAX_TCB_END_ALL_TREE: std::fprintf(e, "End All Tree:\n"); break;
        case QWAX_TCB_DT_ENUM: {
            const auto* r = static_cast<const qwaxTreeCBDataEnum*>(record);
            std::fprintf(e, "\t Enum data type: \n");
            std::fprintf(e, "\t   idcode        = %d\n", static_cast<int>(r->idcode));
            std::fprintf(e, "\t   literal count = %d\n", static_cast<int>(r->literal_count));
            // A missing literal array leaves just the count. This older enum form has no values,
            // so it does not use PrintLiteralsAndValues.
            for (unsigned i = 0; r->literals != nullptr && i < r->literal_count; ++i)
                std::fprintf(e, "\t   literal[%d]    = %s\n", static_cast<int>(i), Txt(r->literals[i]));
            std::fprintf(e, "\t End of Enum data type.\n\n");
            break;
        }
        case QWAX_TCB_DT_INT: {
            const auto* r = static_cast<const qwaxTreeCBDataInt*>(record);
            std::fprintf(e, "\t Int data type: idcode     = %d\n", static_cast<int>(r->idcode));
            std::fprintf(e, "\t Int data type: lbound = %d\n", static_cast<int>(r->left_bound));
            std::fprintf(e, "\t Int data type: rbound = %d\n", static_cast<int>(r->right_bound));
            std::fprintf(e, "\t End of Int data type.\n\n");
            break;
        }
        case QWAX_TCB_DT_FLOAT: {
            const auto* r = static_cast<const qwaxTreeCBDataFloat*>(record);
            std::fprintf(e, "\t Float data type: idcode     = %d\n", static_cast<int>(r->idcode));
            // %e takes a double, so the bounds are converted whatever type the record stores them
            // in.
            std::fprintf(e, "\t Float data type: lbound = %e\n", static_cast<double>(r->left_bound));
            std::fprintf(e, "\t Float data type: rbound = %e\n", static_cast<double>(r->right_bound));
            std::fprintf(e, "\t End of Float data type.\n\n");
            break;
        }
        // This block has no closing line: secondary units are reported by a kind of their own, and
        // "Physical End" is printed for a third one.
        case QWAX_TCB_DT_PHYSICAL: {
            const auto* r = static_cast<const qwaxTreeCBDataPhysical*>(record);
            std::fprintf(e, "\t Physical data type: idcode     = %d\n", static_cast<int>(r->idcode));
            std::fprintf(e, "\t Physical data type: lbound = %e\n", static_cast<double>(r->left_bound));
            std::fprintf(e, "\t Physical data type: rbound = %e\n", static_cast<double>(r->right_bound));
            std::fprintf(e, "\t Physical data type: base unit = %s\n", Txt(r->base_unit));
            break;
        }
        case QWAX_TCB_DT_PHYSICAL_SEC_UNIT: {
            const auto* r = static_cast<const qwaxTreeCBDataPhysicalSecUnit*>(record);
            std::fprintf(e, "\t PhysicalSecondaryUnit data type: ");
            // Completes the line begun by the call above.
            std::fprintf(e, " multiple = %e  identifier = %s\n", static_cast<double>(r->multiple), Txt(r->unit_name));
            break;
        }
        case QWAX_TCB_DT_PHYSICAL_END: std::fprintf(e, "\t Physical End\n\n"); break;
        case QWAX_TCB_DT_INT_HNL: {
            const auto* r = static_cast<const qwaxTreeCBDataIntHnL*>(record);
            std::fprintf(e, "\t IntHnL data type: idcode     = %d\n", static_cast<int>(r->idcode));
            std::fprintf(e, "\t End of IntHnL data type.\n");
            break;
        }
        case QWAX_TCB_ARRAY_BEGIN: {
            const auto* r = static_cast<const qwaxTreeCBDataArrayBegin*>(record);
            // Packed is tested first, so an array with both flags is announced as packed and its
            // being partial is not shown.
            std::fprintf(e, r->is_packed == 1    ? "\t Packed Array Begin\n"
                            : r->is_partial == 1 ? "\t Partial Array Begin\n"
                                                 : "\t Array Begin\n");
            std::fprintf(e, "\t Array Name: %s\n", Txt(r->name));
            std::fprintf(e, "\t Array Size: %u\n", r->size);
            break;
        }
        case QWAX_TCB_ARRAY_END: std::fprintf(e, "\t Array End\n"); break;
        case QWAX_TCB_RECORD_BEGIN: {
            const auto* r = static_cast<const qwaxTreeCBDataRecordBegin*>(record);
            std::fprintf(e, r->is_partial == 1 ? "\t Partial Record Begin\n" : "\t Record Begin\n");
            std::fprintf(e, "\t Record Name: %s\n", Txt(r->name));
            std::fprintf(e, "\t Field Count: %u\n", r->field_count);
            break;
        }
        case QWAX_TCB_RECORD_END: std::fprintf(e, "\t Record End\n"); break;
        case QWAX_TCB_BUS_BEGIN:
            std::fprintf(e, "\t Bus Begin: bus name = %s\n", Txt(static_cast<const qwaxTreeCBDataBusBegin*>(record)->name));
            break;
        case QWAX_TCB_BUS_ELEMENT:
            std::fprintf(e, "\t Bus Element: full path bus element name = %s\n",
                         Txt(static_cast<const qwaxTreeCBDataBusElement*>(record)->name));
            break;
        case QWAX_TCB_BUS_END: std::fprintf(e, "\t Bus End\n"); break;
        case QWAX_TCB_STRUCT_BEGIN: {
            const auto* r = static_cast<const qwaxTreeCBDataStructBegin*>(record);
            std::fprintf(e, r->is_partial == 1 ? "\t Partial Struct Begin\n" : "\t Struct Begin\n");
            // The numbers are the struct kinds stored in the record and follow no simple order. A
            // number without a case is printed as it is, so no kind goes unnoticed.
            switch (r->struct_kind) {
                case 0: std::fprintf(e, "\t Struct Type: vhdl_record\n"); break;
                case 1: std::fprintf(e, "\t Struct Type: hvl_driver_load\n"); break;
                case 10: std::fprintf(e, "\t Struct Type: unpacked_struct\n"); break;
                case 11: std::fprintf(e, "\t Struct Type: packed_struct\n"); break;
                case 15: std::fprintf(e, "\t Struct Type: unpacked_union\n"); break;
                case 16: std::fprintf(e, "\t Struct Type: packed_union\n"); break;
                case 17: std::fprintf(e, "\t Struct Type: tagged_packed_union\n"); break;
                case 12: std::fprintf(e, "\t Struct Type: supply net\n"); break;
                case 13: std::fprintf(e, "\t Struct Type: supply port\n"); break;
                default:
                    std::fprintf(e, "\t Struct Type: unknown_struct_type(%u)\n", static_cast<unsigned>(r->struct_kind));
                    break;
            }
            std::fprintf(e, "\t Struct Name: %s\n", Txt(r->name));
            std::fprintf(e, "\t Field Count: %u\n", r->field_count);
            break;
        }
        case QWAX_TCB_STRUCT_END: std::fprintf(e, "\t Struct End\n"); break;
        case QWAX_TCB_ATTR_38:
        case QWAX_TCB_ATTR_41: PrintEnumAttr(kind, static_cast<const qwaxTreeCBDataEnumAttr*>(record)); break;
        case QWAX_TCB_DT_ENUM2: {
            const auto* r = static_cast<const qwaxTreeCBDataEnum2*>(record);
            std::fprintf(e, "\t Enum2 data type\n");
            std::fprintf(e, "\t   idcode        = %d\n", static_cast<int>(r->idcode));
            std::fprintf(e, "\t   name          = %s\n", Txt(r->name));
            std::fprintf(e, "\t   val_type      = %s\n", EnumValTypeToStr(r->value_type));
            std::fprintf(e, "\t   val_len       = %u\n", r->value_length);
            std::fprintf(e, "\t   literal count = %u\n", static_cast<unsigned>(r->literal_count));
            // Same helper as the enum attributes, with this block's own labels and indentation.
            PrintLiteralsAndValues(r->literals, r->values, r->literal_count, r->value_type, r->value_length,
                                   "\t   literal[%d]    = %s\n", "\t     value[%d]    = %s\n");
            std::fprintf(e, "\t End of Enum2 data type.\n\n");
            break;
        }
        // Shows bit numbers where the previous enum form shows the value length. The length is not
        // printed here but is still needed to read the values.
        case QWAX_TCB_DT_ENUM3: {
            const auto* r = static_cast<const qwaxTreeCBDataEnum3*>(record);
            std::fprintf(e, "\t Enum3 data type\n");
            std::fprintf(e, "\t   idcode        = %d\n", static_cast<int>(r->idcode));
            std::fprintf(e, "\t   name          = %s\n", Txt(r->name));
            std::fprintf(e, "\t   val_type      = %s\n", EnumValTypeToStr(r->value_type));
            std::fprintf(e, "\t   lbitnum       = %d\n", r->lbitnum);
            std::fprintf(e, "\t   rbitnum       = %d\n", r->rbitnum);
            std::fprintf(e, "\t   literal count = %u\n", static_cast<unsigned>(r->literal_count));
            PrintLiteralsAndValues(r->literals, r->values, r->literal_count, r->value_type, r->value_length,
                                   "\t   literal[%d]    = %s\n", "\t     value[%d]    = %s\n");
            std::fprintf(e, "\t End of Enum3 data type.\n\n");
            break;
        }
        case QWAX_TCB_DT_CLASS: {
            const auto* r = static_cast<const qwaxTreeCBDataClass*>(record);
            std::fprintf(e, "\t Class data type\n");
            std::fprintf(e, "\t   idcode        = %d\n", static_cast<int>(r->idcode));
            std::fprintf(e, "\t   name          = %s\n", Txt(r->name));
            std::fprintf(e, "\t   class_type    = %s\n", ClassTypeToStr(static_cast<int>(r->class_type)));
            std::fprintf(e, "\t   attr_count    = %d\n", static_cast<int>(r->attr_count));
            // The attribute count is printed even when the array is missing; the entries are shown
            // under the label attr_dtidcode.
            for (uint32_t i = 0; r->attr_handles != nullptr && i < r->attr_count; ++i)
                std::fprintf(e, "\t   attr_dtidcode[%d]    = %d\n", static_cast<int>(i),
                             static_cast<int>(r->attr_handles[i]));
            std::fprintf(e, "\t End of Class data type.\n\n");
            break;
        }
        case QWAX_TCB_DT_PACKED_STRUCT:
        case QWAX_TCB_DT_PACKED_UNION: PrintPackedStruct(kind, static_cast<const qwaxTreeCBDataPackedStruct*>(record)); break;
        case QWAX_TCB_DT_PACKED_ARRAY: PrintPackedArray(static_cast<const qwaxTreeCBDataPackedArray*>(record)); break;
        case QWAX_TCB_DT_PARTIAL_CLASS2:
            std::fprintf(e, "\n\t   **** PARTIAL CLASS found (%d) ****: \n\n",
                         static_cast<int>(static_cast<const qwaxTreeCBDataPartialClass2*>(record)->idcode));
            break;
        // The two kinds share a record and differ only in the heading. The members and the closing
        // line arrive as separate records.
        case QWAX_TCB_DT_CLASS2_BEGIN:
        case QWAX_TCB_DT_COMPLETE_CLASS2_BEGIN: {
            const auto* r = static_cast<const qwaxTreeCBDataClass2*>(record);
            std::fprintf(e, kind == QWAX_TCB_DT_CLASS2_BEGIN
                                ? "\t************   CLASS2 BEGIN             ************\n"
                                : "\t************   COMPLETE CLASS2 BEGIN    ************\n");
            std::fprintf(e, "\t   idcode           = %d\n", static_cast<int>(r->idcode));
            std::fprintf(e, "\t   name             = %s\n", Txt(r->name));
            std::fprintf(e, "\t   filename(%s), line no(%d)\n", Txt(r->file_name), static_cast<int>(r->line_no));
            std::fprintf(e, "\t   full decl path(%s)\n", Txt(r->full_decl_path));
            std::fprintf(e, "\t   member count is:%d \n", static_cast<int>(r->member_count));
            // A super idcode of 0 means there is no base class, and the line is then left out
            // altogether.
            if (r->super_idcode != 0)
                std::fprintf(e, "\t   super dt idcode is:(%d)\n", static_cast<int>(r->super_idcode));
            break;
        }
        case QWAX_TCB_DT_CLASS2_MEMBER: {
            const auto* r = static_cast<const qwaxTreeCBDataClass2Member*>(record);
            std::fprintf(e, "\t   \t data type CLASS2 Member: \n");
            std::fprintf(e, "\t   \t idcode           = %d\n", static_cast<int>(r->dtidcode));
            std::fprintf(e, "\t   \t name             = %s\n", Txt(r->name));
            std::fprintf(e, "\t   \t qualifier        = %s\n", QualifierToStr(r->qualifier));
            break;
        }
        case QWAX_TCB_DT_CLASS2_END: std::fprintf(e, "\t************   CLASS2 END               ************\n\n"); break;
        case QWAX_TCB_DT_STRUCT_BEGIN: {
            const auto* r = static_cast<const qwaxTreeCBDataDTStruct*>(record);
            std::fprintf(e, "\t   ********  DT STRUCT BEGIN ******** \n");
            std::fprintf(e, "\t   idcode        = %d\n", static_cast<int>(r->idcode));
            std::fprintf(e, "\t   name          = %s\n", Txt(r->name));
            std::fprintf(e, "\t   type          = %s\n", StructKindToStr(r->kind));
            break;
        }
        case QWAX_TCB_DT_STRUCT_FIELD: {
            const auto* r = static_cast<const qwaxTreeCBDataDTStructField*>(record);
            std::fprintf(e, "\t   \t data type STRUCT FIELD: \n");
            std::fprintf(e, "\t   \t idcode        = %d\n", static_cast<int>(r->dtidcode));
            std::fprintf(e, "\t   \t name          = %s\n", Txt(r->name));
            break;
        }
        case QWAX_TCB_DT_STRUCT_END: std::fprintf(e, "\t   ********  DT STRUCT END ******** \n\n"); break;
        case QWAX_TCB_DT_ARRAY: {
            const auto* r = static_cast<const qwaxTreeCBDataDTArray*>(record);
            std::fprintf(e, "\t --------  ARRAY data type  --------\n");
            std::fprintf(e, "\t\t   idcode             = %d\n", static_cast<int>(r->idcode));
            std::fprintf(e, "\t\t   elem dt idcode     = %d\n", static_cast<int>(r->elem_idcode));
            // Only 0 and 1 have a name; any other packing is shown as unknown.
            std::fprintf(e, "\t\t   type               = %s\n",
                         r->packing == 0 ? "unpacked" : (r->packing == 1 ? "packed" : "unknown"));
            std::fprintf(e, "\t\t   dimention          = %d\n", static_cast<int>(r->dim));
            for (uint32_t i = 0; r->ranges != nullptr && i < r->dim; ++i)
                std::fprintf(e, "\t\t   Array[%d]: lbit = %d, rbit = %d\n", static_cast<int>(i), r->ranges[i].left,
                             r->ranges[i].right);
            std::fprintf(e, "\t --------  END of ARRAY  --------\n\n");
            break;
        }
        case QWAX_TCB_DT_QUEUE:
        case QWAX_TCB_DT_DYNAMIC_ARRAY: {
            const auto* r = static_cast<const qwaxTreeCBDataDTQueue*>(record);
            // The space after the line end in these headings belongs to the output: it puts one
            // blank in front of the tabs of the next line. The associative array below does the
            // same.
            std::fprintf(e, kind == QWAX_TCB_DT_QUEUE ? "\t ---------- Queue data type --------\n "
                                                      : "\t ---------- Dynamic array data type --------\n ");
            std::fprintf(e, "\t\t   dt_idcode          = %d\n", static_cast<int>(r->idcode));
            std::fprintf(e, "\t\t   element dt_idcode  = %d\n\n", static_cast<int>(r->elem_idcode));
            break;
        }
        case QWAX_TCB_DT_ASSOC_ARRAY: {
            const auto* r = static_cast<const qwaxTreeCBDataDTAssocArray*>(record);
            std::fprintf(e, "\t ---------- associate array data type --------\n ");
            std::fprintf(e, "\t\t   dt_idcode          = %d\n", static_cast<int>(r->idcode));
            std::fprintf(e, "\t\t   element index_dtidcode  = %d\n", static_cast<int>(r->index_idcode));
            std::fprintf(e, "\t\t   element value_dtidcode  = %d\n\n", static_cast<int>(r->value_idcode));
            break;
        }
        // Formatted here and not by PrintVar, because this record type is a different one. The bit
        // numbers and bytes per bit appear as literal question marks, as in PrintMethodMember.
        case QWAX_TCB_SV_VAR:
        case QWAX_TCB_SV_VAR2: {
            const auto* r = static_cast<const qwaxTreeCBDataSVVar*>(record);
            std::fprintf(e, "Var: ");
            std::fprintf(e, "%s %s l:? r:? %s %u ? %u", VarTypeToStr(r->type, c.fileType, r->dtidcode & 0xFF),
                         c.VarName(r->name), VarDirectionToStr(r->direction), static_cast<unsigned>(r->idcode),
                         static_cast<unsigned>(r->dtidcode));
            if (r->is_dummy_var == 1) std::fprintf(e, "\tDUMMY_VAR");
            std::fprintf(e, "\n");
            break;
        }
        case QWAX_TCB_METHOD_VAR: {
            const auto* r = static_cast<const qwaxTreeCBDataMethodVar*>(record);
            std::fprintf(e, "\t Method var:\n");
            std::fprintf(e, "\t\t Filename:%s \n", Txt(r->file_name));
            std::fprintf(e, "\t\t Line number:%d \n", r->line_no);
            std::fprintf(e, "\t\t Method type:%s \n", MethodTypeToStr(r->method_type));
            std::fprintf(e, "\t\t Qualifier:%s \n", QualifierToStr(r->qualifier));
            std::fprintf(e, "\t\t Dump level:%d \n", r->dump_level);
            std::fprintf(e, "\t\t Local var count:%d \n", static_cast<int>(r->local_var_count));
            std::fprintf(e, "\t\t Argument count:%d \n", static_cast<int>(r->argument_count));
            std::fprintf(e, "Var: ");
            // The method itself is shown as a var whose direction is always "implicit" and whose
            // data type is always 0; the type name is looked up with 0 for the same reason.
            std::fprintf(e, "%s %s l:? r:? implicit %u ? 0", VarTypeToStr(r->type, c.fileType, 0), c.VarName(r->name),
                         static_cast<unsigned>(r->idcode));
            std::fprintf(e, "\n");
            break;
        }
        case QWAX_TCB_METHOD_END: std::fprintf(e, "\t Method End\n"); break;
        case QWAX_TCB_METHOD_THIS_VAR: {
            const auto* r = static_cast<const qwaxTreeCBDataMethodMemberVar*>(record);
            // For this kind the number in the record is shown as a count of vars, while for
            // arguments the same field is shown as an index.
            PrintMethodMember(c, "\t Method This Var: var_count(%d)\n", r->number, r->name, r->idcode, r->dtidcode,
                              r->type, "implicit");
            break;
        }
        case QWAX_TCB_METHOD_RETURN_VAR: {
            const auto* r = static_cast<const qwaxTreeCBDataMethodReturnVar*>(record);
            // This heading has no conversion, so the 0 only fills the parameter and is not
            // printed.
            PrintMethodMember(c, "\t Method Return Var:\n", 0, r->name, r->idcode, r->dtidcode, r->type, "implicit");
            break;
        }
        case QWAX_TCB_METHOD_ARGUMENT_VAR: {
            const auto* r = static_cast<const qwaxTreeCBDataMethodMemberVar*>(record);
            // Arguments show the direction stored in their record; the other method vars print a
            // fixed word.
            PrintMethodMember(c, "\t Method Argument Var: index(%d)\n", r->number, r->name, r->idcode, r->dtidcode,
                              r->type, VarDirectionToStr(r->direction));
            break;
        }
        case QWAX_TCB_METHOD_LOCAL_VAR: {
            const auto* r = static_cast<const qwaxTreeCBDataMethodMemberVar*>(record);
            PrintMethodMember(c, "\t Method Return Var: index(%d)\n", r->number, r->name, r->idcode, r->dtidcode,
                              r->type, "implicit");
            break;
        }
        case QWAX_TCB_FT_FIELD: {
            const auto* r = static_cast<const qwaxTreeCBDataField*>(record);
            std::fprintf(e, "\t ------     Field type    ------\n");
            std::fprintf(e, "\t idcode           = %u\n", static_cast<unsigned>(r->idcode));
            std::fprintf(e, "\t name             = %s\n", Txt(r->name));
            std::fprintf(e, "\t base type idcode = %u\n", static_cast<unsigned>(r->base_idcode));
            std::fprintf(e, "\t hidden           = %u\n", static_cast<unsigned>(r->hidden));
            std::fprintf(e, "\t radix            = %s\n", RadixToStr(static_cast<unsigned>(r->radix)));
            std::fprintf(e, "\t ------ End of field type ------\n\n");
            break;
        }
        case QWAX_TCB_FT_ENUM:
        // Both enum kinds use one record type and give the same text.
        case QWAX_TCB_FT_SC_ENUM: PrintFieldEnum(c, static_cast<const qwaxTreeCBDataFieldEnum*>(record)); break;
        case QWAX_TCB_FT_ARRAY:
        case QWAX_TCB_FT_UNPACKED_ARRAY:
            PrintFieldArray("\t -------- ARRAY data type -------        \n",
                            static_cast<const qwaxTreeCBDataFieldArray*>(record));
            break;
        case QWAX_TCB_FT_PACKED_ARRAY:
            PrintFieldArray("\t -------- ARRAY data type(PACK) -------        \n",
                            static_cast<const qwaxTreeCBDataFieldArray*>(record));
            break;
        case QWAX_TCB_FT_VHDL_ARRAY:
            PrintFieldArray("\t -------- ARRAY data type(VHDL) -------        \n",
                            static_cast<const qwaxTreeCBDataFieldArray*>(record));
            break;
        case QWAX_TCB_FT_SC_BASE: {
            const auto* r = static_cast<const qwaxTreeCBDataFieldSCBase*>(record);
            std::fprintf(e, "\t ------     SC Base type    ------\n");
            PrintFieldIdAndBase(r->idcode, r->base_idcode);
            std::fprintf(e, "\t size             = %u\n", r->size);
            std::fprintf(e, "\t ------ End of SC Base type ------\n\n");
            break;
        }
        case QWAX_TCB_FT_STRUCT:
        case QWAX_TCB_FT_UNPACKED_STRUCT:
        case QWAX_TCB_FT_PACKED_STRUCT:
        case QWAX_TCB_FT_RECORD: {
            // Plain and unpacked structs get the same heading. The packed struct is marked only in
            // the opening line, while a record is named in both the opening and the closing one.
            std::fprintf(e, kind == QWAX_TCB_FT_PACKED_STRUCT ? "\t ------   Struct type(PACK)    ------\n"
                            : kind == QWAX_TCB_FT_RECORD      ? "\t ------   Record type    ------\n"
                                                              : "\t ------   Struct type    ------\n");
            PrintFieldMembers(static_cast<const qwaxTreeCBDataFieldStruct*>(record));
            std::fprintf(e, kind == QWAX_TCB_FT_RECORD ? "\t ------ End of Record type ------\n\n"
                                                       : "\t ------ End of Struct type ------\n\n");
            break;
        }
        case QWAX_TCB_FT_SC_FIX: {
            const auto* r = static_cast<const qwaxTreeCBDataFieldSCFix*>(record);
            std::fprintf(e, "\t ------     Fix type    ------\n");
            PrintFieldIdAndBase(r->idcode, r->base_idcode);
            std::fprintf(e, "\t word             = %u\n", r->word);
            std::fprintf(e, "\t length           = %u\n", r->length);
            std::fprintf(e, "\t ------ End of Fix type ------\n\n");
            break;
        }
        case QWAX_TCB_FT_C_ARRAY: {
            const auto* r = static_cast<const qwaxTreeCBDataFieldCArray*>(record);
            std::fprintf(e, "\t ------     C Array type    ------\n");
            PrintFieldIdAndBase(r->idcode, r->base_idcode);
            std::fprintf(e, "\t array size       = %u\n", r->size);
            std::fprintf(e, "\t lbit             = %u\n", r->lbit);
            std::fprintf(e, "\t rbit             = %u\n", r->rbit);
            std::fprintf(e, "\t ------ End of C Array type ------\n\n");
            break;
        }
        case QWAX_TCB_FT_UNION:
        // Both union kinds print the same text, so the output does not tell them apart.
        case QWAX_TCB_FT_VERILOG_UNION:
            std::fprintf(e, "\t ------   Union type    ------\n");
            PrintFieldMembers(static_cast<const qwaxTreeCBDataFieldStruct*>(record));
            std::fprintf(e, "\t ------ End of Union type ------\n\n");
            break;
        case QWAX_TCB_FT_TAGGED_UNION: {
            const auto* r = static_cast<const qwaxTreeCBDataFieldStruct*>(record);
            std::fprintf(e, "\t ------   Tagged Union type    ------\n");
            PrintFieldMembers(r);
            // The one field that distinguishes this from a plain union; it has to be printed after
            // the members and before the closing line.
            std::fprintf(e, "\t enum_field_id    = %u\n", static_cast<unsigned>(r->enum_field_id));
            std::fprintf(e, "\t ------ End of Union type ------\n\n");
            break;
        }
        case QWAX_TCB_FT_FIFO: {
            const auto* r = static_cast<const qwaxTreeCBDataFieldFIFO*>(record);
            std::fprintf(e, "\t ------     FIFO type    ------\n");
            PrintFieldIdAndBase(r->idcode, r->base_idcode);
            std::fprintf(e, "\t max elem count   = %u\n", r->max_elem_count);
            std::fprintf(e, "\t ------ End of FIFO type ------\n\n");
            break;
        }
        // Uses the same record type as the plain FIFO but does not show the maximum element count.
        case QWAX_TCB_FT_TLM_FIFO: {
            const auto* r = static_cast<const qwaxTreeCBDataFieldFIFO*>(record);
            std::fprintf(e, "\t ------  TLM FIFO type    ------\n");
            PrintFieldIdAndBase(r->idcode, r->base_idcode);
            std::fprintf(e, "\t ------ End of TLM FIFO type ------\n\n");
            break;
        }
        case QWAX_TCB_FT_VECTOR: {
            const auto* r = static_cast<const qwaxTreeCBDataFieldVector*>(record);
            std::fprintf(e, "\t -------- VECTOR data type -------        \n");
            std::fprintf(e, "\t idcode               = %d\n", r->idcode);
            std::fprintf(e, "\t base type idcode     = %d\n", r->base_idcode);
            std::fprintf(e, "\t lbit                 = %d\n", r->lbit);
            std::fprintf(e, "\t rbit                 = %d\n", r->rbit);
            std::fprintf(e, "\t --------  END of VECTOR  --------\n\n");
            break;
        }
        case QWAX_TCB_OBJECT_BEGIN: {
            const auto* r = static_cast<const qwaxTreeCBDataObjectBegin*>(record);
            std::fprintf(e, "\t Object Begin\n");
            std::fprintf(e, "\t Object Name: %s\n", Txt(r->name));
            std::fprintf(e, "\t Object Idcode: %u\n", r->idcode);
            std::fprintf(e, "\t Field Count: %u\n", r->field_count);
            break;
        }
        case QWAX_TCB_OBJECT_END: std::fprintf(e, "\t Object End\n"); break;
        case QWAX_TCB_FT_MDF_SCOPE_DEFN: PrintMDFScopeDefn(static_cast<const qwaxTreeCBDataFieldMDFScope*>(record)); break;
        case QWAX_TCB_FORMBUS_BEGIN: {
            const auto* r = static_cast<const qwaxTreeCBDataFormBusBegin*>(record);
            std::fprintf(e, "\t Formbus Begin\n");
            std::fprintf(e, "\t Formbus Name: %s\n", Txt(r->name));
            std::fprintf(e, "\t Formbus Lbit: %d Rbit: %d\n", r->lbitnum, r->rbitnum);
            break;
        }
        case QWAX_TCB_FORMBUS_END: std::fprintf(e, "\t Formbus End\n"); break;
        case QWAX_TCB_FT_VHDL_PHYSICAL:
            PrintPhysicalFieldType(static_cast<const qwaxTreeCBDataFieldVhdlPhysical*>(record));
            break;
        case QWAX_TCB_COMPOSITE_VAR: {
            // A non-null member_idcodes has to hold at least one entry, because the record is read
            // without checking a count.
            const auto* r = static_cast<const qwaxTreeCBDataCompositeVar*>(record);
            // The first member idcode; a record without members shows 0.
            const unsigned first = r->member_idcodes != nullptr ? static_cast<unsigned>(r->member_idcodes[0]) : 0u;
            std::fprintf(e, "Composite Var: ");
            std::fprintf(e, "%s %s %u field_kind : %d field_id : %u", c.VarName(r->name),
                         VarDirectionToStr(r->direction), first, r->field_kind, static_cast<unsigned>(r->field_id));
            std::fprintf(e, "\n");
            break;
        }
        case QWAX_TCB_STREAMLINED_VAR: PrintStreamlinedVar(c, static_cast<const qwaxTreeCBDataStreamlined*>(record)); break;
        default:
            // Only kinds that no case above has taken arrive here, so enum attributes whose
            // numbers fall into these ranges still go to their own printer.
            if ((kind >= 26 && kind <= 42) || (kind >= 64 && kind <= 86)) {
                PrintAttr(static_cast<unsigned>(kind), static_cast<const qwaxTreeCBDataAttr*>(record));
            } else if ((kind >= 20 && kind <= 23) || (kind >= 87 && kind <= 89) || (kind >= 105 && kind <= 107)) {
                // File-level records and the SystemC union brackets: nothing.
            } else {
                // A number inside the accepted range that has no printer; it is reported but not
                // treated as a failure.
                std::fprintf(e, "qwrObject::DftTreeCBFunc: unknown tree_cb_type(%d).\n", kind);
            }
            break;
    }
    return 1;
}

// Client data does more than name the object here: for scopes and upscopes, null selects the link
// form of the record and non-null the short form. The four kinds handled here return 0 and bypass
// the hidden-scope state; the others return what DftTreeCBFunc returns, which is 1.
char qwrObject::TreeCBFunc_ScopePartialLoad(qwaxTreeCBType type, void* client_data, void* record) {
    switch (static_cast<int>(type)) {
        // Always read as the link form of the record, whether or not there is client data.
        case QWAX_TCB_BEGIN_TREE:
            if (record == nullptr) return 0;
            std::fprintf(stderr, "Begin Tree: prev_link_off:%s\n",
                         qwrDisk::QwaxLogUOffToStr(1, static_cast<const qwaxTreeCBDataBeginTreeLink*>(record)->link));
            return 0;
        case QWAX_TCB_SCOPE:
            if (record == nullptr) return 0;
            // The record type depends on this test. Registering the callback with client data on a
            // walk that delivers link records, or the reverse, would read the wrong layout.
            if (client_data != nullptr) {
                std::fprintf(stderr, "Scope name:%s\n", Txt(static_cast<const qwaxTreeCBDataScope*>(record)->name));
            } else {
                const auto* r = static_cast<const qwaxTreeCBDataScopeLink*>(record);
                std::fprintf(stderr, "Scope name:%s prev_link_off:%s scope id:%d index:%d\n", Txt(r->name),
                             qwrDisk::QwaxLogUOffToStr(1, r->link), static_cast<int>(r->defn_idcode),
                             static_cast<int>(r->index));
            }
            return 0;
        case QWAX_TCB_UPSCOPE:
            // The short form needs nothing from the record and so prints even without one. In the
            // link form a missing record prints nothing.
            if (client_data != nullptr) {
                std::fprintf(stderr, "Upscope\n");
            } else if (record != nullptr) {
                const auto* r = static_cast<const qwaxTreeCBDataLinkPair*>(record);
                // The two positions are converted in separate fprintf calls, so the code does not
                // depend on two results of QwaxLogUOffToStr being valid at the same time. The
                // end-tree case is written the same way.
                std::fprintf(stderr, "Upscope: sub_scope_off:%s ", qwrDisk::QwaxLogUOffToStr(1, r->sub_scope_off));
                std::fprintf(stderr, "prev_link_off:%s", qwrDisk::QwaxLogUOffToStr(1, r->prev_link_off));
                std::fprintf(stderr, "\n");
            }
            return 0;
        // Takes the same pair of positions as the upscope, but always in the link form, regardless
        // of client data.
        case QWAX_TCB_END_TREE: {
            if (record == nullptr) return 0;
            const auto* r = static_cast<const qwaxTreeCBDataLinkPair*>(record);
            std::fprintf(stderr, "End Tree: sub_scope_off:%s ", qwrDisk::QwaxLogUOffToStr(1, r->sub_scope_off));
            std::fprintf(stderr, "prev_link_off:%s\n", qwrDisk::QwaxLogUOffToStr(1, r->prev_link_off));
            return 0;
        }
        // When client data is null, the other kinds are printed without an object: names have no
        // path and the file type counts as 0.
        default: return DftTreeCBFunc(type, client_data, record);
    }
}

// Turns on the switch that Client::SkipConditions reads, which has an effect only in read mode. It
// must be called before the walk whose hidden scopes are to be left out.
void qwrRealObject::qwrSetDumpTreeWithoutHidden() {
    // Does nothing for an object that fails the magic test or has no data20. tree_calls is
    // followed without a test, so it must already exist when data20 does.
    if (qwaxIsMagic20(magic) && data20 != nullptr) data20->tree_calls->dump_without_hidden = 1;
}
