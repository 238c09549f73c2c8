// Field members and the expansion of SystemC vars.
//
// A var typed by a field type (SystemC signals and plain SystemC vars,
// module-base composite signals) has members that are not stored as vars of
// their own: the reader makes them from the field-type definitions on
// request and reports them to a tree callback (tree/ftexpand.cpp). The
// definitions must have been read (qwrReadFieldTypeDef, or a tree walk of a
// module-base file); a type without member data answers -1. Also here: the
// module-base switches and the lookup of module definitions.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "qwaxTreeCB.h"
#include "qwrObject.h"
#include "load/qwrRealObject.h"
#include "reader/treeprint.h"
#include "reader/treestate.h"
#include "sys/memory.h"
#include "tree/extrainf.h"
#include "file/opendata.h"
#include "qwrMDFScopeData.h"
#include "tree/fieldtypes.h"

namespace {


// ---- the SystemC member printer -----------------------------------------------------

int gMemberDepth = 0;

void Tabs(int depth) {
    for (int i = 0; i < depth; ++i) std::fprintf(stderr, "\t");
}

const char* MemberBeginText(int kind) {
    switch (kind) {
        case QWAX_TCB_DT_STRUCT_BEGIN: return "=====  Struct Var member ====\n";
        case QWAX_TCB_DT_UNION_BEGIN: return "=====  Union Var member ====\n";
        case QWAX_TCB_SC_ARRAY_BEGIN: return "=====  Array Var member ====\n";
        case QWAX_TCB_SC_FIFO_BEGIN: return "=====  FIFO Var member ====\n";
        case QWAX_TCB_SC_TLM_FIFO_BEGIN: return "=====  TLM FIFO Var member ====\n";
        default: return nullptr;
    }
}

const char* MemberEndText(int kind) {
    switch (kind) {
        case QWAX_TCB_DT_STRUCT_END: return "=====  End  struct  ====\n";
        case QWAX_TCB_DT_UNION_END: return "=====  End union  ====\n";
        case QWAX_TCB_SC_ARRAY_END: return "=====  End array  ====\n";
        case QWAX_TCB_SC_FIFO_END: return "=====  End FIFO  ====\n";
        case QWAX_TCB_SC_TLM_FIFO_END: return "=====  End TLM FIFO  ====\n";
        default: return nullptr;
    }
}

constexpr uint8_t kVarTypeSCPlain = 40;
constexpr size_t kLocalNameRoom = 512;

}  // namespace

char AllSCVarCBFunc(qwaxTreeCBType type, void* client_data, void* record) {
    const int kind = static_cast<int>(type);
    if (kind == QWAX_TCB_VAR) {
        const auto* m = static_cast<qwrSCMemberRecord*>(record);
        if (m == nullptr) return 1;
        Tabs(gMemberDepth);
        std::fprintf(stderr, "Var: ");
        std::fprintf(stderr, "%s %s l:%d r:%d %s %u %s %u", VarTypeToStr(m->type, 0, 0), m->name ? m->name : "(null)",
                     m->lbitnum, m->rbitnum, "QWAX_VD_IMPLICIT", static_cast<unsigned>(m->idcode),
                     BytesPerBitToStr(m->bytes_per_bit), 0u);
        if (m->type == kVarTypeSCPlain) {
            std::fprintf(stderr, "\tfield_Id: %d\n", m->field_id);
            if (client_data != nullptr)
                static_cast<qwrObject*>(client_data)->ExpandAllSCVar(static_cast<qwaxTreeCBDataVar*>(record), 1);
        }
        return 1;
    }
    if (const char* text = MemberBeginText(kind)) {
        ++gMemberDepth;
        Tabs(gMemberDepth);
        std::fprintf(stderr, "%s", text);
        return 1;
    }
    if (const char* text = MemberEndText(kind)) {
        Tabs(gMemberDepth);
        std::fprintf(stderr, "%s", text);
        if (gMemberDepth > 0) --gMemberDepth;
        return 1;
    }
    return 0;
}

// ---- the member calls -----------------------------------------------------------------

qwaxRC qwrRealObject::qwrGetFieldMemberByIdcode(qwaxTreeCBFunc cb, void* client_data, int var_idcode, int ft_idcode,
                                                char* name, unsigned int& member_counter, char unused1, char unused2) {
    (void)unused1;
    (void)unused2;
    if (!qwaxIsMagic20(magic) || data20 == nullptr) return -1;
    qwrSyncControlGuard lock(this);
    return qwrDisk::GetFieldMemberByIdcode(cb, client_data, var_idcode, ft_idcode, name, member_counter, 0, 2, 0, 0);
}

qwaxRC qwrRealObject::qwrGetFieldMemberByIdcode(qwaxTreeCBFunc cb, void* client_data, int var_idcode, int ft_idcode,
                                                char* name, char unused1, char unused2) {
    (void)unused1;
    (void)unused2;
    unsigned int counter = 0;
    return qwrGetFieldMemberByIdcode(cb, client_data, var_idcode, ft_idcode, name, counter, 0, 0);
}

qwaxRC qwrRealObject::qwrGetFieldMemberByIdcode(qwaxTreeCBFunc cb, void* client_data, int* member_idcodes,
                                                int ft_idcode, char* name, unsigned char direction,
                                                qwaxFieldKindType kind, int first_member_count, int level,
                                                char unused1, char unused2) {
    (void)first_member_count;
    (void)unused1;
    (void)unused2;
    if (magic == QWAX_MAGIC_1X) return 0;
    if (member_idcodes == nullptr || name == nullptr || level < 0) return -1;
    if (!qwaxIsMagic20(magic) || data20 == nullptr) return -1;
    // Only a module-base composite signal is opened this way: its members
    // take the caller's idcodes, one level at a time.
    if (!IsMDFCompositeSig(ft_idcode)) return -1;
    qwrFieldTables& t = *data20->ftypes;
    int* const saved = t.client_member_ids;
    t.client_member_ids = member_idcodes;
    unsigned counter = static_cast<unsigned>(level);
    qwaxRC rc = 0;
    {
        qwrSyncControlGuard lock(this);
        rc = qwrDisk::GetFieldMemberByIdcode(cb, client_data, member_idcodes[0], ft_idcode, name, counter, direction,
                                             static_cast<int>(kind), 0, 0);
    }
    t.client_member_ids = saved;
    return rc;
}

// ---- module-base files -------------------------------------------------------------------

char qwrRealObject::qwrIsEnableModuleBaseCallBack() { return qwrDisk::IsEnableModuleBaseCallBack(); }

qwaxRC qwrRealObject::qwrCalledBackUsingNewMDF() {
    if (qwaxIsMagic20(magic) && data20 != nullptr) data20->tree_calls->mdf_cb_on = 1;
    return 0;
}

qwaxRC qwrRealObject::qwrReadVarByLogUOffWithMDF(qwaxLUOff* luoff, unsigned short src_idx, int ft_idcode) {
    if (!qwaxIsMagic20(magic) || data20 == nullptr || !IsEnableModuleBaseCallBack()) return -1;
    // The vars of the list are read against this definition.
    data20->ftypes->curr_defn = ft_idcode;
    return qwrReadVarByLogUOff(luoff, src_idx);
}

qwaxRC qwrRealObject::VrtlFTIdcode2RealFTIdcodeAndObjIndex(int ft_idcode, int& real_ft_idcode, unsigned int& src_idx) {
    (void)real_ft_idcode;
    (void)src_idx;
    // An object of its own file has no sources: its idcodes are real ones.
    return ft_idcode < 0 ? -1 : 0;
}

qwaxRC qwrRealObject::qwrGetMDFScopeDataByIdcode(int idcode, qwrFieldMDFScopeData*& data, unsigned short flag) {
    (void)flag;
    data = nullptr;
    if (qwaxIsMagic20(magic) && data20 != nullptr) data = GetFieldMDFScopeByIdcode(idcode);
    return 0;
}

int qwrRealObject::qwrGetFieldElementSizeByIdcode(int ft_idcode) {
    if (qwrIsPredefinedFieldType(ft_idcode)) return qwrFieldPredefinedSize(ft_idcode);
    if (!qwaxIsMagic20(magic) || data20 == nullptr) return -1;
    return GetFieldElementSizeByIdcode(ft_idcode);
}

qwaxEnumValueType qwrRealObject::qwrGetEnumTypeByIdcode(int ft_idcode) {
    return static_cast<qwaxEnumValueType>(qwrDisk::GetEnumTypeByIdcode(ft_idcode));
}

qwaxFieldPreDefineType qwrRealObject::GetFieldTypeByIdcode(int ft_idcode) {
    return static_cast<qwaxFieldPreDefineType>(qwrDisk::GetFieldTypeByIdcode(ft_idcode));
}

unsigned int qwrRealObject::qwrGetMaxFieldTypeIdcode() {
    if (!qwaxIsMagic20(magic) || data20 == nullptr) return 0;
    const qwrData20& d = *data20;
    if (d.fixed_hdr.has_extend_close != 0 && d.fixed_hdr.checkpoint >= 40) return d.extend_close_hdr.max_field_idcode;
    return 255;
}

qwaxRC qwrRealObject::qwrForceDisableMDFCallBack() {
    if (qwaxIsMagic20(magic) && data20 != nullptr) data20->tree_calls->mdf_cb_forced_off = 1;
    return 0;
}

void qwrRealObject::qwrSetExpandAllVar() {
    if (qwaxIsMagic20(magic) && data20 != nullptr) data20->tree_calls->expand_all_sc_var = 1;
}

void qwrRealObject::ExpandAllSCVar(qwaxTreeCBDataVar* var, char from_member) {
    if (var == nullptr || !qwaxIsMagic20(magic) || data20 == nullptr || !data20->tree_calls->expand_all_sc_var) return;
    int ftIdcode = 0;
    const char* name = nullptr;
    int idcode = 0;
    if (from_member == 1) {
        // A member printed by the SystemC member printer: its own record.
        const auto* m = reinterpret_cast<const qwrSCMemberRecord*>(var);
        ftIdcode = m->field_id;
        name = m->name;
        idcode = m->idcode;
    } else {
        if ((var->type == QWR_VT_SC_SIGNAL || var->type == QWR_VT_SC_PLAIN) && var->extra_inf != nullptr)
            ftIdcode = static_cast<const qwrSCVarExtraInf*>(var->extra_inf)->field_Id;
        name = var->name;
        idcode = var->idcode;
    }
    if (name == nullptr) name = "";
    const size_t len = std::strlen(name) + 1;
    char local[kLocalNameRoom];
    char* copy = local;
    if (len > sizeof local) {
        copy = static_cast<char*>(qwrMalloc(len, "qwrRealObject::ExpandAllSCVar"));
        if (copy == nullptr) return;
    }
    std::memcpy(copy, name, len);
    qwrGetFieldMemberByIdcode(AllSCVarCBFunc, static_cast<qwrObject*>(this), idcode, ftIdcode, copy, 0, 0);
    if (copy != local) qwrFree(copy);
}
