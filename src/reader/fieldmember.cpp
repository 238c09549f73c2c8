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
#include "reader/vrtl.h"
#include "reader/vrtlcombine.h"
#include "reader/treestate.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "tree/extrainf.h"
#include "file/opendata.h"
#include "qwrMDFScopeData.h"
#include "tree/fieldtypes.h"

namespace {

// The members one composite signal of field type m opens into at level: the
// whole type at level 0, one index of an array's dimension below it.
// QWR_FT_FLATTEN_UNKNOWN when that cannot be said.
uint64_t CompositeMemberCount(const qwrFieldMemberData* m, int level) {
    if (m == nullptr || m->flatten == QWR_FT_FLATTEN_UNKNOWN) return QWR_FT_FLATTEN_UNKNOWN;
    if (level == 0) return m->flatten;
    const bool array = m->kind == QWAX_FTB_UNPACKED_ARRAY || m->kind == QWAX_FTB_MD_PACKED_ARRAY ||
                       m->kind == QWAX_FTB_UNPACKED_ARRAY2 || m->kind == QWAX_FTB_VHDL_ARRAY;
    const auto* a = array ? static_cast<const qwrFieldUnpackedArrayMemberData*>(m->data) : nullptr;
    if (a == nullptr || a->strides == nullptr || static_cast<uint32_t>(level) >= a->dim) return QWR_FT_FLATTEN_UNKNOWN;
    return a->strides[level];
}

// A composite signal of a virtual object opened one level: the source of its
// type opens it with the members' idcodes in its own numbering (every member
// must be one of that source's vars).
qwaxRC VrtlCompositeMembers(qwrRealObject* v, qwaxTreeCBFunc cb, void* client_data, const int* member_idcodes,
                            int ft_idcode, char* name, unsigned char direction, qwaxFieldKindType kind,
                            int first_member_count, int level) {
    qwaxRC result = -1;
    const qwaxRC rc = qwrVrtlOnFieldSource(v, ft_idcode, [&](qwrRealObject* s, int real) -> qwaxRC {
        if (s->data20 == nullptr) return -1;
        const uint64_t count = CompositeMemberCount(s->GetFieldMemberDataByIdcode(real), level);
        // A member count beyond the idcodes there are is damage.
        if (count == 0 || count > static_cast<uint64_t>(qwrVrtlHighestIdcode(v))) return -1;
        auto* own = static_cast<int*>(qwrCalloc(count, sizeof(int), "qwrRealObject::qwrGetFieldMemberByIdcode"));
        if (own == nullptr) return -3;
        qwaxRC r = 0;
        for (uint64_t k = 0; k < count && r == 0; ++k) {
            int id = 0;
            if (v->GetRealObjAndVarIdcodeByVirtualVarIdcode(member_idcodes[k], id) != s) r = -1;
            own[k] = id;
        }
        if (r == 0)
            r = s->qwrGetFieldMemberByIdcode(cb, client_data, own, real, name, direction, kind, first_member_count,
                                             level, 0, 0);
        qwrFree(own);
        return r;
    }, &result);
    return rc != 0 ? rc : result;
}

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

// The object's own field tables, or those of every source of a virtual
// object (whose sources expand the members): sets the leaf budget the
// expansions share and returns the one it replaced.
uint64_t* SetLeafBudget(qwrRealObject* o, uint64_t* budget) {
    uint64_t* old = nullptr;
    auto set = [&](qwrRealObject* x) {
        if (x == nullptr || x->data20 == nullptr || !x->data20->ftypes) return;
        old = x->data20->ftypes->leaf_budget;
        x->data20->ftypes->leaf_budget = budget;
    };
    if (o->IsVrtl()) {
        for (unsigned i = 0; i < o->src_count; ++i) set(o->sources != nullptr ? o->sources[i] : nullptr);
    } else {
        set(o);
    }
    return old;
}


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
    if (IsVrtl()) {
        // The source of the type expands it; the members are numbered from
        // the var's idcode as the object numbers it, as in a tree walk.
        qwaxRC result = -1;
        const qwaxRC rc = qwrVrtlOnFieldSource(this, ft_idcode, [&](qwrRealObject* s, int real) -> qwaxRC {
            return s->qwrGetFieldMemberByIdcode(cb, client_data, var_idcode, real, name, member_counter, 0, 0);
        }, &result);
        return rc != 0 ? rc : result;
    }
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
    if (IsVrtl()) return VrtlCompositeMembers(this, cb, client_data, member_idcodes, ft_idcode, name, direction, kind,
                                              first_member_count, level);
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

char qwrRealObject::qwrIsEnableModuleBaseCallBack() {
    if (IsVrtl())
        return vrtlcombine::Any(this, [](qwrRealObject* s) { return s->qwrIsEnableModuleBaseCallBack() != 0; });
    return qwrDisk::IsEnableModuleBaseCallBack();
}

qwaxRC qwrRealObject::qwrCalledBackUsingNewMDF() {
    if (IsVrtl()) {
        for (unsigned i = 0; i < src_count; ++i)
            if (sources[i] != nullptr) (void)sources[i]->qwrCalledBackUsingNewMDF();
    }
    if (qwaxIsMagic20(magic) && data20 != nullptr) data20->tree_calls->mdf_cb_on = 1;
    return 0;
}

qwaxRC qwrRealObject::qwrReadVarByLogUOffWithMDF(qwaxLUOff* luoff, unsigned short src_idx, int ft_idcode) {
    if (data20 == nullptr || !qwrIsEnableModuleBaseCallBack()) return -1;
    if (IsVrtl()) {
        // The definition is the source's own.
        int real = ft_idcode;
        unsigned index = src_idx;
        if (const qwaxRC rc = VrtlFTIdcode2RealFTIdcodeAndObjIndex(ft_idcode, real, index); rc != 0) return rc;
        if (index >= src_count || sources[index] == nullptr || sources[index]->data20 == nullptr) return -1;
        sources[index]->data20->ftypes->curr_defn = real;
        return qwrReadVarByLogUOff(luoff, src_idx);
    }
    if (!qwaxIsMagic20(magic)) return -1;
    // The vars of the list are read against this definition.
    data20->ftypes->curr_defn = ft_idcode;
    return qwrReadVarByLogUOff(luoff, src_idx);
}

qwaxRC qwrRealObject::VrtlFTIdcode2RealFTIdcodeAndObjIndex(int ft_idcode, int& real_ft_idcode, unsigned int& src_idx) {
    if (ft_idcode < 0) return -1;
    // An object of its own file has no sources: its idcodes are real ones.
    if (!IsVrtl()) return 0;
    if (vrtl_file_type == 1) {
        real_ft_idcode = ft_idcode;
        src_idx = 0;
        return 0;
    }
    if (cum_max_ft_idcode == nullptr) return 0;
    // Each source numbers its own types from 256 on, after the sources
    // before it.
    for (unsigned i = 0; i < src_count; ++i) {
        if (cum_max_ft_idcode[i] >= ft_idcode) {
            const int base = i > 0 ? cum_max_ft_idcode[i - 1] : 255;
            real_ft_idcode = ft_idcode - base + 255;
            src_idx = i;
            return 0;
        }
    }
    return -1;
}

qwaxRC qwrRealObject::qwrGetMDFScopeDataByIdcode(int idcode, qwrFieldMDFScopeData*& data, unsigned short flag) {
    (void)flag;
    data = nullptr;
    if (IsVrtl()) return -1;
    if (qwaxIsMagic20(magic) && data20 != nullptr) data = GetFieldMDFScopeByIdcode(idcode);
    return 0;
}

int qwrRealObject::qwrGetFieldElementSizeByIdcode(int ft_idcode) {
    if (IsVrtl()) {
        qwaxRC size = -1;
        const qwaxRC rc = qwrVrtlOnFieldSource(
            this, ft_idcode, [](qwrRealObject* s, int real) { return s->qwrGetFieldElementSizeByIdcode(real); }, &size);
        return rc != 0 ? -1 : size;
    }
    if (qwrIsPredefinedFieldType(ft_idcode)) return qwrFieldPredefinedSize(ft_idcode);
    if (!qwaxIsMagic20(magic) || data20 == nullptr) return -1;
    return GetFieldElementSizeByIdcode(ft_idcode);
}

qwaxEnumValueType qwrRealObject::qwrGetEnumTypeByIdcode(int ft_idcode) {
    if (IsVrtl()) {
        qwaxRC type = 19;
        const qwaxRC rc = qwrVrtlOnFieldSource(
            this, ft_idcode, [](qwrRealObject* s, int real) { return qwaxRC{s->qwrGetEnumTypeByIdcode(real)}; }, &type);
        return static_cast<qwaxEnumValueType>(rc != 0 ? 19 : type);
    }
    return static_cast<qwaxEnumValueType>(qwrDisk::GetEnumTypeByIdcode(ft_idcode));
}

qwaxFieldPreDefineType qwrRealObject::GetFieldTypeByIdcode(int ft_idcode) {
    if (IsVrtl()) {
        qwaxRC type = -1;
        const qwaxRC rc = qwrVrtlOnFieldSource(
            this, ft_idcode, [](qwrRealObject* s, int real) { return qwaxRC{s->GetFieldTypeByIdcode(real)}; }, &type);
        return static_cast<qwaxFieldPreDefineType>(rc != 0 ? -1 : type);
    }
    return static_cast<qwaxFieldPreDefineType>(qwrDisk::GetFieldTypeByIdcode(ft_idcode));
}

unsigned int qwrRealObject::qwrGetMaxFieldTypeIdcode() {
    if (!qwaxIsMagic20(magic) || data20 == nullptr) return 0;
    const qwrData20& d = *data20;
    if (d.fixed_hdr.has_extend_close != 0 && d.fixed_hdr.checkpoint >= 40) return d.extend_close_hdr.max_field_idcode;
    return 255;
}

qwaxRC qwrRealObject::qwrForceDisableMDFCallBack() {
    if (IsVrtl()) {
        for (unsigned i = 0; i < src_count; ++i)
            if (sources[i] != nullptr) (void)sources[i]->qwrForceDisableMDFCallBack();
    }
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
    // A type met again inside its own printed expansion ends that branch.
    qwrTreeCallState& calls = *data20->tree_calls;
    for (unsigned i = 0; i < calls.sc_expand_depth; ++i) {
        if (calls.sc_expanding[i] == ftIdcode) {
            sysWarn("The field type %d leads back to itself.\n", ftIdcode);
            return;
        }
    }
    if (calls.sc_expand_depth >= qwrTreeCallState::kMaxSCExpandDepth) {
        sysWarn("The field types are nested too deep.\n");
        return;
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
    const unsigned level = calls.sc_expand_depth;
    if (level == 0) {
        // A virtual object's members are its sources' vars.
        int most = qwrGetMaxVarIdcode();
        for (unsigned i = 0; IsVrtl() && sources != nullptr && i < src_count; ++i)
            if (sources[i] != nullptr && sources[i]->qwrGetMaxVarIdcode() > most) most = sources[i]->qwrGetMaxVarIdcode();
        const uint64_t vars = static_cast<uint64_t>(most > 0 ? most : 0) + 1;
        for (uint64_t& left : calls.sc_expand_left) left = vars;
    }
    calls.sc_expanding[calls.sc_expand_depth++] = ftIdcode;
    uint64_t* const saved = SetLeafBudget(this, &calls.sc_expand_left[level]);
    qwrGetFieldMemberByIdcode(AllSCVarCBFunc, static_cast<qwrObject*>(this), idcode, ftIdcode, copy, 0, 0);
    (void)SetLeafBudget(this, saved);
    --calls.sc_expand_depth;
    if (copy != local) qwrFree(copy);
}
