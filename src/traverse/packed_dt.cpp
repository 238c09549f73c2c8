// The walk over a packed data type: every member of a packed struct, union
// or array goes to the client's tree callbacks as a var record with its
// name, var type and bit range inside the top var's value. Bit position 0
// is the top var's most significant bit (its first value byte); a member's
// left bit is its larger position.
//
// Struct members are laid out from the most significant bits on, each as
// wide as the gap from its offset to the previous member's (the first
// one's to the total width); a struct whose first member has offset 0 and
// that has two members or more is a union, every member spanning the whole
// width. Array elements follow from the array's left bound, each as wide as
// the element type times the lengths of the later dimensions.
//
// Nested packed members are expanded by walking their own type from the
// member's bit position. The nesting is capped, so a type that contains
// itself (a damaged file) fails the walk instead of recursing without end;
// so is the number of members one walk reports, since unions sharing their
// member types let a few records describe more members than any walk could
// report in time (each level doubling them).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file/qwrData20.h"
#include "traverse/trvs_internal.h"
#include "load/vrtlstate.h"
#include "tree/typetables.h"

namespace {

constexpr uint16_t kFirstUserDt = 512;
constexpr uint16_t kMaxNesting = 64;
constexpr uint32_t kMaxMembers = uint32_t{1} << 24;  // members one walk reports at most
constexpr uint8_t kKindStruct = 10, kKindArray = 11, kKindUnion = 12;
constexpr uint8_t kVtInteger = 1, kVtReg = 4, kVtTime = 7, kVtPacked = 21, kVtMapped = 22, kVtNone = 255;
constexpr int kSwitchMode = 1;

qwaxVarType Vt(uint8_t t) { return static_cast<qwaxVarType>(t); }

// A bit position or width that a var record can hold.
bool FitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

uint64_t Length(int32_t l, int32_t r) { return static_cast<uint64_t>(std::llabs(int64_t{l} - r)) + 1; }

// The bracket suffix "[l:r]" of dimension i.
std::string Bounds(const qwrPackedArrayElem* a, uint32_t i) {
    char b[32];
    std::snprintf(b, sizeof b, "[%d:%d]", a->left_idx[i], a->right_idx[i]);
    return b;
}

// A name without its last bracket suffix: scanning back, a "[" met before
// any "." ends the name there.
std::string BaseName(const char* name) {
    const size_t n = std::strlen(name);
    for (size_t i = n; i-- > 0;) {
        if (name[i] == '.') break;
        if (name[i] == '[') return std::string(name, i);
    }
    return std::string(name, n);
}

// Counts a member the walk is about to report; false (the walk gives up)
// past the most one walk reports.
bool CountMember(qwrObjData20* od, uint16_t dt) {
    if (od->packed_walk_members < kMaxMembers) {
        ++od->packed_walk_members;
        return true;
    }
    if (od->packed_walk_too_deep == 0)
        sysWarn("qwrDatatypeTrvs(): data type %d has more than %u members.\n", static_cast<int>(dt),
                static_cast<unsigned>(kMaxMembers));
    od->packed_walk_too_deep = 1;
    return false;
}

qwaxTreeCBDataVar MemberRecord(const char* name, int64_t left, int64_t right, uint16_t dt, uint8_t type) {
    qwaxTreeCBDataVar rec{};
    rec.name = const_cast<char*>(name);
    rec.lbitnum = static_cast<int32_t>(left);
    rec.rbitnum = static_cast<int32_t>(right);
    rec.dtidcode = dt;
    rec.type = type;
    rec.reserved = 1;
    return rec;
}

}  // namespace

// ---- type helpers ------------------------------------------------------------------------------------

bool qwrRealObject::__isVarTypePackedArray(unsigned short dt_idcode, qwrPackedArrayElem*& definition) {
    definition = nullptr;
    if (dt_idcode < kFirstUserDt || data20 == nullptr) return false;
    qwrPackedElem* e = nullptr;
    if (qwrDisk::GetPackedElemFormHT(dt_idcode, &e) != 0 || e == nullptr || e->kind != kKindArray) return false;
    definition = static_cast<qwrPackedArrayElem*>(e->def);
    return definition != nullptr;
}

qwaxRC qwrRealObject::__GetVarType(unsigned short dt_idcode, qwaxVarType& type) {
    type = Vt(kVtNone);
    if (dt_idcode < kFirstUserDt) {
        if (dt_idcode == 15)
            type = Vt(kVtMapped);
        else if (dt_idcode >= 22 && dt_idcode <= 25)
            type = Vt(kVtInteger);
        else if (dt_idcode == 32)
            type = Vt(kVtTime);
        else
            type = Vt(kVtReg);
        return 0;
    }
    if (data20 == nullptr) return -1;
    if (qwrDisk::GetDataTypeMapByDataTypeIdcode(dt_idcode) != nullptr) {
        type = Vt(kVtMapped);
        return 0;
    }
    qwrPackedElem* e = nullptr;
    if (qwrDisk::GetPackedElemFormHT(dt_idcode, &e) != 0 || e == nullptr) return -1;
    const auto* a = e->kind == kKindArray ? static_cast<const qwrPackedArrayElem*>(e->def) : nullptr;
    type = Vt(a != nullptr && a->dim == 1 && a->elem_dt_idcode < kFirstUserDt ? kVtReg : kVtPacked);
    return 0;
}

// The size in bits of a type, nested no deeper than depth allows; false for
// a type that nests too deep or whose size does not fit 32 bits.
namespace {

bool TypeBits(qwrRealObject* o, uint16_t dt, uint32_t depth, uint64_t& bits) {
    bits = 0;
    if (dt < kFirstUserDt) {
        const qwaxDataTypeDesc* d = qwaxGetDataTypeDesc(dt);
        bits = d != nullptr ? d->unit_size : 0;
        return true;
    }
    if (o->data20 == nullptr) return false;
    if (const qwrDataTypeMap* m = o->GetDataTypeMapByDataTypeIdcode(dt)) {
        bits = m->size;
        return true;
    }
    qwrPackedElem* e = nullptr;
    if (o->GetPackedElemFormHT(dt, &e) != 0 || e == nullptr || e->def == nullptr) return true;
    if (e->kind != kKindArray) {
        bits = static_cast<const qwrPackedStructElem*>(e->def)->total_size;
        return true;
    }
    if (depth >= kMaxNesting) return false;
    const auto* a = static_cast<const qwrPackedArrayElem*>(e->def);
    if (a->dim != 0 && (a->left_idx == nullptr || a->right_idx == nullptr)) return false;
    if (!TypeBits(o, a->elem_dt_idcode, depth + 1, bits)) return false;
    for (uint32_t i = 0; i < a->dim; ++i) {
        bits *= Length(a->left_idx[i], a->right_idx[i]);
        if (bits > UINT32_MAX) return false;
    }
    return true;
}

}  // namespace

unsigned int qwrRealObject::__GetVarTypeSize(unsigned short dt_idcode, qwaxVarType& type) {
    (void)__GetVarType(dt_idcode, type);
    uint64_t bits = 0;
    return TypeBits(this, dt_idcode, 0, bits) ? static_cast<unsigned>(bits) : 0;
}

// ---- the walk --------------------------------------------------------------------------------------------

namespace {

// A data-type idcode as the client of a virtual object sees it.
uint16_t ReportedDt(qwrRealObject* o, uint16_t dt) {
    if (dt < kFirstUserDt || !o->GetIsVrtlOperation()) return dt;
    uint16_t v = dt;
    return o->__EncodeRealDTIdcodeToVrtlDTIdcode(dt, &v) == 0 ? v : dt;
}

}  // namespace

qwaxRC qwrRealObject::qwrDatatypeTrvs(qwaxTrvsPackedDT* position, void* client_data, qwaxTreeCBFunc member_cb,
                                      qwaxTreeCBFunc all_cb, char) {
    if (position == nullptr || all_cb == nullptr) return -1;
    if (IsVrtl()) {
        if (vrtl_file_type == kSwitchMode)
            return sources[0] != nullptr ? sources[0]->qwrDatatypeTrvs(position, client_data, member_cb, all_cb, 0) : -1;
        int real = 0;
        qwrRealObject* src = GetRealObjAndDatatypeIdcodeByVirtualDatatypeIdcode(position->dt_idcode, real);
        if (src == nullptr) return -1;
        qwaxTrvsPackedDT copy = *position;
        copy.dt_idcode = static_cast<uint16_t>(real);
        vrtlModSrcObjDataBuf buf{};
        if (VrtlResetSrcObjBfrReadQWAX(src, buf) != 0) return -1;
        const qwaxRC rc = src->qwrDatatypeTrvs(&copy, client_data, member_cb, all_cb, 0);
        (void)VrtlRestoreSrcObjAfterReadQWAX(src, buf);
        position->definition = copy.definition;
        return rc;
    }
    if (Gen() != qwrFileGen::V2x || data20 == nullptr || obj_data20 == nullptr) return -1;
    if (position->dt_idcode < kFirstUserDt) return -1;
    if (data20->types->packed_table == nullptr) {
        unsigned blk = 0;
        (void)qwrReadDataTypeDefByBlkIdx(blk);
    }
    if (!qwrDisk::CorrectPackedDT()) {
        sysWarn("Incorrect data type, please redump the QWAX.\n");
        return -1;
    }
    qwrPackedElem* e = nullptr;
    if (qwrGetPackedElemInfo(position->dt_idcode, e) != 0 || e == nullptr) {
        sysWarn("qwrDatatypeTrvs() an non-packed data type (%d).\n", static_cast<int>(position->dt_idcode));
        return -1;
    }
    position->definition = e->def;
    qwrObjData20* od = obj_data20;
    if (od->packed_walk_depth == 0) {
        od->packed_walk_too_deep = 0;
        od->packed_walk_members = 0;
    }
    if (od->packed_walk_depth >= kMaxNesting) {
        if (od->packed_walk_too_deep == 0)
            sysWarn("qwrDatatypeTrvs(): data type %d nests deeper than %u levels.\n",
                    static_cast<int>(position->dt_idcode), static_cast<unsigned>(kMaxNesting));
        od->packed_walk_too_deep = 1;
        return -1;
    }
    ++od->packed_walk_depth;
    qwaxRC rc = -1;
    if (e->kind == kKindStruct || e->kind == kKindUnion)
        rc = __TrvsPackedStructDT(position, client_data, member_cb, all_cb);
    else if (e->kind == kKindArray)
        rc = __TrvsPackedArrayDT(position, client_data, member_cb, all_cb);
    --od->packed_walk_depth;
    return od->packed_walk_too_deep ? -1 : rc;
}

qwaxRC qwrRealObject::__TrvsPackedStructDT(qwaxTrvsPackedDT* position, void* client_data, qwaxTreeCBFunc member_cb,
                                           qwaxTreeCBFunc all_cb) {
    if (position == nullptr || all_cb == nullptr || obj_data20 == nullptr) return -1;
    const auto* s = static_cast<const qwrPackedStructElem*>(position->definition);
    if (s == nullptr || (s->field_count != 0 && (s->field_names == nullptr || s->field_dt_idcodes == nullptr ||
                                                 s->field_offsets == nullptr)))
        return -1;
    const uint32_t n = s->field_count;
    const bool whole = n >= 2 && s->field_offsets[0] == 0;
    const auto cbType = static_cast<qwaxTreeCBType>(whole ? QWAX_TCB_ATTR_89 : QWAX_TCB_ATTR_87);
    const int64_t base = position->base;
    (void)all_cb(QWAX_TCB_STRUCT_BEGIN, client_data, nullptr);
    int64_t prevLeft = base - 1;
    uint64_t prevOff = s->total_size;
    for (uint32_t i = 0; i < n; ++i) {
        const char* name = s->field_names[i];
        if (name == nullptr) return -1;
        const uint64_t off = s->field_offsets[i];
        int64_t right = base, left = base + int64_t{s->total_size} - 1;
        if (!whole) {
            // Each member reaches from its offset up to the previous one's:
            // an offset not below it has no bits.
            if (off >= prevOff) return -1;
            right = prevLeft + 1;
            left = right + static_cast<int64_t>(prevOff - off) - 1;
            prevOff = off;
            prevLeft = left;
        }
        if (left < right || !FitsInt32(left) || !FitsInt32(right)) return -1;
        const uint16_t dt = s->field_dt_idcodes[i];
        qwaxVarType vt = Vt(kVtNone);
        (void)__GetVarType(dt, vt);
        std::string shown = name;
        qwrPackedArrayElem* arr = nullptr;
        if (__isVarTypePackedArray(dt, arr) && (arr->dim == 0 || arr->left_idx != nullptr)) {
            const uint32_t dims = static_cast<uint8_t>(vt) == kVtPacked ? (arr->dim != 0 ? 1 : 0) : arr->dim;
            for (uint32_t k = 0; k < dims; ++k) shown += Bounds(arr, k);
        }
        if (!CountMember(obj_data20, position->dt_idcode)) return -1;
        qwaxTreeCBDataVar rec =
            MemberRecord(shown.c_str(), left, right, ReportedDt(this, dt), static_cast<uint8_t>(vt));
        (void)all_cb(cbType, client_data, &rec);
        if (member_cb != nullptr && !member_cb(cbType, client_data, &rec)) return 0;
        if (position->no_descent == 0 && static_cast<uint8_t>(vt) == kVtPacked) {
            qwaxTrvsPackedDT sub{const_cast<char*>(shown.c_str()), 0, static_cast<int32_t>(right), nullptr, dt, 0};
            (void)qwrDatatypeTrvs(&sub, client_data, member_cb, all_cb, 0);
            if (obj_data20->packed_walk_too_deep) return -1;
        }
    }
    (void)all_cb(QWAX_TCB_STRUCT_END, client_data, nullptr);
    return 0;
}

qwaxRC qwrRealObject::__TrvsPackedArrayDT(qwaxTrvsPackedDT* position, void* client_data, qwaxTreeCBFunc member_cb,
                                          qwaxTreeCBFunc all_cb) {
    if (position == nullptr || obj_data20 == nullptr) return -1;
    const auto* a = static_cast<const qwrPackedArrayElem*>(position->definition);
    if (a == nullptr || (a->dim != 0 && (a->left_idx == nullptr || a->right_idx == nullptr))) return -1;
    const uint32_t idx = position->dim_idx;
    if (idx == a->dim) {
        qwaxTrvsPackedDT elem = *position;
        elem.dt_idcode = a->elem_dt_idcode;
        elem.definition = nullptr;
        return qwrDatatypeTrvs(&elem, client_data, member_cb, all_cb, 0);
    }
    // A dimension the array does not have (a position handed down for the
    // element type of another array).
    if (idx > a->dim) return -1;
    const int32_t lb = a->left_idx[idx], rb = a->right_idx[idx];
    const int64_t step = lb < rb ? 1 : -1;
    uint64_t width = 0;
    if (!TypeBits(this, a->elem_dt_idcode, 0, width)) return -1;
    for (uint32_t k = idx + 1; k < a->dim && width <= UINT32_MAX; ++k) width *= Length(a->left_idx[k], a->right_idx[k]);
    const int64_t base = position->base;
    if (width == 0 || width > UINT32_MAX || !FitsInt32(base + static_cast<int64_t>(width * Length(lb, rb)) - 1)) return -1;
    qwaxVarType ev = Vt(kVtNone);
    (void)__GetVarType(a->elem_dt_idcode, ev);
    const uint32_t remaining = a->dim - idx;
    uint8_t vt = static_cast<uint8_t>(ev);
    if (vt == kVtReg)
        vt = remaining <= 2 ? kVtReg : kVtPacked;
    else if (remaining != 1)
        vt = kVtPacked;
    if (position->name == nullptr || all_cb == nullptr) return -1;
    const std::string baseName = BaseName(position->name);
    qwaxTreeCBDataVar begin{};
    begin.name = position->name;
    begin.lbitnum = lb;
    begin.rbitnum = rb;
    (void)all_cb(QWAX_TCB_ARRAY_BEGIN, client_data, &begin);
    const std::string next = idx + 1 < a->dim ? Bounds(a, idx + 1) : std::string();
    const uint16_t dt = vt == kVtMapped ? a->elem_dt_idcode : position->dt_idcode;
    const uint64_t count = Length(lb, rb);
    for (uint64_t k = 0; k < count; ++k) {
        const int64_t i = lb + static_cast<int64_t>(k) * step;
        const std::string name = baseName + "[" + std::to_string(i) + "]" + next;
        const int64_t right = static_cast<int64_t>(k * width) + base;
        const int64_t left = right + static_cast<int64_t>(width) - 1;
        if (!CountMember(obj_data20, position->dt_idcode)) return -1;
        qwaxTreeCBDataVar rec = MemberRecord(name.c_str(), left, right, ReportedDt(this, dt), vt);
        (void)all_cb(QWAX_TCB_ATTR_88, client_data, &rec);
        if (member_cb != nullptr && !member_cb(QWAX_TCB_ATTR_88, client_data, &rec)) return 0;
        if (position->no_descent != 0 || vt == kVtReg) continue;
        if (idx + 1 < a->dim) {
            qwaxTrvsPackedDT sub{const_cast<char*>(name.c_str()), idx + 1, static_cast<int32_t>(right), nullptr,
                                 position->dt_idcode, 0};
            (void)qwrDatatypeTrvs(&sub, client_data, member_cb, all_cb, 0);
        } else if (vt == kVtPacked) {
            qwaxTrvsPackedDT sub{nullptr, idx + 1, static_cast<int32_t>(right), nullptr, a->elem_dt_idcode, 0};
            (void)qwrDatatypeTrvs(&sub, client_data, member_cb, all_cb, 0);
        }
        if (obj_data20->packed_walk_too_deep) return -1;
    }
    (void)all_cb(QWAX_TCB_ARRAY_END, client_data, nullptr);
    return 0;
}
