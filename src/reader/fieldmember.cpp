// Field members and the expansion of SystemC vars.
//
// A var typed by a field type (SystemC signals and plain SystemC vars,
// module-base composite signals) has members that are not stored as vars of
// their own: the reader makes them from the field-type definitions on
// request and reports them to a tree callback. The member walk needs the
// field-type definitions of the file; this build keeps none (every user
// field type is a type without member data), so the member calls answer
// -1 and the SystemC expansion of the printed tree shows no members. What
// the predefined field types (idcodes 0 to 72) give is answered from their
// table.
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

namespace {

// ---- the predefined field types --------------------------------------------------

// One row of the table of predefined field types: bytes-per-bit code (255
// none), unit size, left and right bit, enumeration value type.
struct BaseType {
    uint8_t bpb;
    int8_t unit;
    uint8_t left;
    uint8_t right;
    uint8_t value_type;
};

constexpr int kLastPredefined = 72;
constexpr unsigned kNoValueType = 19;

const BaseType kBaseTypes[kLastPredefined + 1] = {
    {0, 1, 0, 0, 2},   {0, 1, 0, 0, 2},   {0, 1, 0, 0, 2},   {0, 1, 0, 0, 2},   {0, 1, 0, 0, 2},     // 0-4
    {0, 1, 0, 0, 2},   {0, 1, 63, 0, 11}, {0, 1, 63, 0, 15}, {0, 1, 31, 0, 12}, {0, 1, 31, 0, 16},   // 5-9
    {0, 1, 31, 0, 2},  {0, 1, 31, 0, 2},  {0, 1, 15, 0, 13}, {0, 1, 15, 0, 17}, {0, 1, 7, 0, 18},    // 10-14
    {0, 1, 7, 0, 14},  {3, 8, 0, 0, 4},   {2, 4, 0, 0, 0},   {0, 1, 63, 0, 15}, {2, 4, 0, 0, 19},    // 15-19
    {0, 1, 0, 0, 19},  {3, 8, 0, 0, 19},  {3, 8, 0, 0, 4},   {3, 8, 0, 0, 7},   {2, 4, 0, 0, 0},     // 20-24
    {2, 4, 0, 0, 8},   {1, 2, 0, 0, 5},   {1, 2, 0, 0, 9},   {0, 1, 0, 0, 6},   {0, 1, 0, 0, 10},    // 25-29
    {0, 1, 0, 0, 10},  {2, 4, 0, 0, 19},  {3, 8, 0, 0, 19},  {2, 4, 0, 0, 19},  {0, -4, 0, 0, 19},   // 30-34
    {3, 8, 0, 0, 19},  {3, 8, 0, 0, 19},  {3, 8, 0, 0, 19},  {3, 8, 0, 0, 19},  {3, 8, 0, 0, 19},    // 35-39
    {2, 4, 0, 0, 19},  {3, 8, 0, 0, 19},  {255, 0, 0, 0, 19}, {255, 0, 0, 0, 19}, {255, 0, 0, 0, 19},  // 40-44
    {0, 1, 0, 0, 2},   {0, 1, 0, 0, 19},  {0, 1, 0, 0, 19},  {0, 1, 0, 0, 19},  {0, 1, 0, 0, 19},    // 45-49
    {0, 1, 0, 0, 2},   {0, 1, 0, 0, 19},  {0, 1, 0, 0, 19},  {0, 1, 0, 0, 19},  {0, 1, 0, 0, 19},    // 50-54
    {3, 8, 0, 0, 19},  {3, 8, 0, 0, 19},  {3, 8, 0, 0, 19},  {2, 4, 0, 0, 19},  {2, 4, 0, 0, 19},    // 55-59
    {0, 1, 0, 0, 2},   {0, 1, 0, 0, 2},   {255, 0, 0, 0, 19}, {255, 0, 0, 0, 19}, {3, 8, 0, 0, 19},  // 60-64
    {2, 4, 0, 0, 19},  {0, 1, 0, 0, 3},   {0, 1, 0, 0, 3},   {0, 1, 0, 0, 3},   {2, 4, 0, 0, 0},     // 65-69
    {3, 8, 0, 0, 7},   {3, 8, 0, 0, 4},   {255, 0, 0, 0, 19},                                         // 70-72
};

bool IsPredefined(int idcode) { return idcode >= 0 && idcode <= kLastPredefined; }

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
    (void)cb;
    (void)client_data;
    (void)var_idcode;
    (void)ft_idcode;
    (void)name;
    (void)member_counter;
    (void)unused1;
    (void)unused2;
    // A field type without member data (every type, while no field-type
    // definitions are read) has no members to report.
    return -1;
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
    (void)cb;
    (void)client_data;
    (void)ft_idcode;
    (void)direction;
    (void)kind;
    (void)first_member_count;
    (void)level;
    (void)unused1;
    (void)unused2;
    if (magic == QWAX_MAGIC_1X) return 0;
    if (member_idcodes == nullptr || name == nullptr) return -1;
    // Only a module-base composite signal has members here; the field type
    // must have member data for that, and no field type has while no
    // field-type definitions are read.
    return -1;
}

int qwrRealObject::qwrGetFieldElementSizeByIdcode(int ft_idcode) {
    if (!IsPredefined(ft_idcode)) return -1;
    const BaseType& b = kBaseTypes[ft_idcode];
    const int span = b.left > b.right ? b.left - b.right : b.right - b.left;
    return b.unit * (span + 1);
}

qwaxEnumValueType qwrRealObject::qwrGetEnumTypeByIdcode(int ft_idcode) {
    const unsigned v = IsPredefined(ft_idcode) ? kBaseTypes[ft_idcode].value_type : kNoValueType;
    return static_cast<qwaxEnumValueType>(v);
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
