// The tree callback of the fuzz targets: it reads every field of every record
// the reader hands out (names to their NUL, arrays to the length their record
// gives), so that a record pointing at freed, unset or too short memory shows
// under the address sanitizer. It also keeps the distinct var idcodes seen,
// for the load-and-iterate target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "qwaxTreeCB.h"

namespace qwrfuzz {

// Tally that TouchRecord fills through the client pointer. The caller sets the limits before the
// walk; with the defaults only the record count moves. Nothing here resets it, so the results of
// several walks with one object add up.
struct TreeTouch {
    std::set<int32_t> idcodes;    // vars seen (kind 2 and its kin)
    // The limit holds for idcodes and field_types separately: 100 allows 100 vars and another 100
    // field types. It does not bound the lists in by_name, which grow with each record of a kept
    // var.
    size_t max_idcodes = 0;       // keep at most this many; 0 keeps none
    uint64_t records = 0;
    // Plain vars by name (with keep_names), the kept ones only: the
    // re-dumped vars of one name in a file written with re-read dumping.
    bool keep_names = false;
    // Idcodes stand in order of arrival and may repeat: a var record delivered twice under one
    // name gives that name the same idcode twice, although the set above holds it once.
    std::map<std::string, std::vector<int32_t>> by_name;
    std::set<int32_t> field_types;  // field-type idcodes defined (up to max_idcodes)

    // First come, first kept. With a limit of 2, the idcodes 7, 7, 9, 11 leave 7 and 9, because
    // the repeat takes no room and 11 finds the set full.
    void Keep(int32_t idcode) {
        if (idcodes.size() < max_idcodes) idcodes.insert(idcode);
    }
    // Keep runs first, so the count test answers whether this idcode is among the kept ones, be it
    // from now or earlier. Once the set is full, a known idcode can still gain another name while
    // a new one is dropped, so by_name never names an idcode that idcodes lacks. The name is
    // copied into the map key, so it need not outlive the callback.
    void KeepNamed(const char* name, int32_t idcode) {
        Keep(idcode);
        if (keep_names && name != nullptr && idcodes.count(idcode) != 0) by_name[name].push_back(idcode);
    }
    void KeepFieldType(int32_t idcode) {
        if (field_types.size() < max_idcodes) field_types.insert(idcode);
    }
};

// The count must come from the same record as the array, since the loop trusts it for the number
// of pointers to load.
inline void TouchTexts(char* const* texts, uint64_t count) {
    if (!texts) return;
    for (uint64_t i = 0; i < count; ++i) TouchText(texts[i]);
}

// Turns an element count into bytes by the pointer's own type, so three int32_t values become 12
// bytes. Callers pass the typed field as it stands; a cast to another element type would change
// how much is read.
template <class T>
inline void TouchArray(const T* p, uint64_t count) {
    if (p) Touch(p, static_cast<size_t>(count) * sizeof(T));
}

// Reads the var field by field, not as one block of sizeof bytes, so a field added to the record
// is not covered until it gets a line here.
inline void TouchVar(const qwaxTreeCBDataVar* v, TreeTouch* t) {
    TouchText(v->name);
    TouchValue(v->idcode);
    TouchValue(v->lbitnum);
    TouchValue(v->rbitnum);
    TouchValue(v->dtidcode);
    TouchValue(v->direction);
    TouchValue(v->type);
    TouchValue(v->bytes_per_bit);
    TouchValue(v->reserved);
    TouchValue(v->is_dummy_var);
    TouchValue(v->is_class_var);
    TouchValue(v->is_void_var);
    // The length decides whether the pointer counts: at zero the descriptor field is not even
    // loaded, so a record may leave it unset.
    if (v->len_descriptor) TouchArray(v->descriptor, v->len_descriptor);
    TouchValue(v->extra_inf);
    if (t) t->KeepNamed(v->name, v->idcode);
}

inline void TouchScope(const qwaxTreeCBDataScope* s) {
    TouchValue(s->var_pos);
    TouchText(s->name);
    TouchText(s->second_name);
    TouchText(s->third_name);
    TouchText(s->fourth_name);
    TouchValue(s->flags);
}

// Two attribute kinds carry the larger enum record, with literal_count giving the length of both
// the texts and the values. Other kinds are read as the plain attribute record, so a new kind with
// its own layout needs a branch here first.
inline void TouchAttr(int kind, const void* record) {
    if (kind == QWAX_TCB_ATTR_38 || kind == QWAX_TCB_ATTR_41) {
        const auto* a = static_cast<const qwaxTreeCBDataEnumAttr*>(record);
        Touch(a, sizeof *a);
        TouchText(a->name);
        TouchTexts(a->literals, a->literal_count);
        TouchArray(a->values, a->literal_count);
        return;
    }
    const auto* a = static_cast<const qwaxTreeCBDataAttr*>(record);
    Touch(a, sizeof *a);
    TouchText(a->name);
}

// Both ends of each range count: 42 passes, 43 does not, and 85 falls in the gap between the last
// two. A kind admitted here has a whole attribute record read from its pointer, so widen a range
// only for kinds that deliver one.
inline bool IsAttrKind(int kind) {
    return (kind >= 26 && kind <= 42) || (kind >= 48 && kind <= 50) || (kind >= 64 && kind <= 84) ||
           (kind >= 86 && kind <= 89);
}

// The callback: client data is a TreeTouch (or null).
inline char TouchRecord(qwaxTreeCBType type, void* client, void* record) {
    auto* t = static_cast<TreeTouch*>(client);
    // Counted ahead of all checks, so null records and kinds that the switch passes over are in
    // the total too.
    if (t) ++t->records;
    const int kind = static_cast<int>(type);
    // This has to precede the null check and the switch: the pointer argument carries a plain
    // number here, which may be zero and must not be followed.
    if (kind == QWAX_TCB_FILE_TYPE) {
        TouchValue(record);  // the value itself, not a pointer
        return 0;
    }
    if (!record) return 0;
    // The kind alone picks the cast, so a case label placed on the wrong record type would read
    // past the record or miss its end. Where a struct is read whole, that comes before its
    // pointers are followed, so the record's own bytes are tested first.
    switch (kind) {
        case QWAX_TCB_BEGIN_TREE:
        case QWAX_TCB_EVENT_BEGIN_TREE:
            Touch(record, sizeof(qwaxTreeCBDataBeginTree));
            break;
        case QWAX_TCB_SCOPE:
        case QWAX_TCB_EVENT_SCOPE:
            TouchScope(static_cast<const qwaxTreeCBDataScope*>(record));
            break;
        case QWAX_TCB_MDF_SCOPE:
            // Reading the same pointer as a plain scope relies on the larger record starting with
            // the same fields; only defn_idcode is then left to read.
            TouchScope(static_cast<const qwaxTreeCBDataScope*>(record));
            TouchValue(static_cast<const qwaxTreeCBDataScopeWithDefn*>(record)->defn_idcode);
            break;
        case QWAX_TCB_VAR:
        case QWAX_TCB_EVENT_VAR:
        case QWAX_TCB_FIELD_VAR:
            TouchVar(static_cast<const qwaxTreeCBDataVar*>(record), t);
            break;
        case QWAX_TCB_UPSCOPE:
        case QWAX_TCB_EVENT_UPSCOPE:
            Touch(record, sizeof(qwaxTreeCBDataUpscope));
            break;
        case QWAX_TCB_END_TREE:
        case QWAX_TCB_EVENT_END_TREE:
            Touch(record, sizeof(qwaxTreeCBDataEndTree));
            break;
        // For these kinds the record is the text itself, with no struct around it.
        case QWAX_TCB_SIM_VERSION:
        case QWAX_TCB_SIM_DATE:
        case QWAX_TCB_SCALE_UNIT:
            TouchText(static_cast<const char*>(record));
            break;
        case QWAX_TCB_DT_ENUM: {
            const auto* e = static_cast<const qwaxTreeCBDataEnum*>(record);
            Touch(e, sizeof *e);
            TouchTexts(e->literals, e->literal_count);
            break;
        }
        case QWAX_TCB_DT_INT: Touch(record, sizeof(qwaxTreeCBDataInt)); break;
        case QWAX_TCB_DT_FLOAT: Touch(record, sizeof(qwaxTreeCBDataFloat)); break;
        case QWAX_TCB_DT_PHYSICAL: {
            const auto* p = static_cast<const qwaxTreeCBDataPhysical*>(record);
            Touch(p, sizeof *p);
            TouchText(p->base_unit);
            break;
        }
        case QWAX_TCB_DT_PHYSICAL_SEC_UNIT: {
            const auto* p = static_cast<const qwaxTreeCBDataPhysicalSecUnit*>(record);
            Touch(p, sizeof *p);
            TouchText(p->unit_name);
            break;
        }
        case QWAX_TCB_DT_INT_HNL: Touch(record, sizeof(qwaxTreeCBDataIntHnL)); break;
        case QWAX_TCB_DT_ENUM2: {
            const auto* e = static_cast<const qwaxTreeCBDataEnum2*>(record);
            Touch(e, sizeof *e);
            TouchText(e->name);
            TouchTexts(e->literals, e->literal_count);
            TouchArray(e->values, e->literal_count);
            break;
        }
        // Same steps as the case above, but the record type differs, so the two cannot share a
        // label.
        case QWAX_TCB_DT_ENUM3: {
            const auto* e = static_cast<const qwaxTreeCBDataEnum3*>(record);
            Touch(e, sizeof *e);
            TouchText(e->name);
            TouchTexts(e->literals, e->literal_count);
            TouchArray(e->values, e->literal_count);
            break;
        }
        case QWAX_TCB_ARRAY_BEGIN: {
            const auto* a = static_cast<const qwaxTreeCBDataArrayBegin*>(record);
            Touch(a, sizeof *a);
            TouchText(a->name);
            break;
        }
        case QWAX_TCB_RECORD_BEGIN: {
            const auto* r = static_cast<const qwaxTreeCBDataRecordBegin*>(record);
            Touch(r, sizeof *r);
            TouchText(r->name);
            break;
        }
        case QWAX_TCB_STRUCT_BEGIN: {
            const auto* s = static_cast<const qwaxTreeCBDataStructBegin*>(record);
            Touch(s, sizeof *s);
            TouchText(s->name);
            break;
        }
        // The bus records are read through their name only, not as whole structs.
        case QWAX_TCB_BUS_BEGIN: TouchText(static_cast<const qwaxTreeCBDataBusBegin*>(record)->name); break;
        case QWAX_TCB_BUS_ELEMENT: TouchText(static_cast<const qwaxTreeCBDataBusElement*>(record)->name); break;
        case QWAX_TCB_FORMBUS_BEGIN: {
            const auto* f = static_cast<const qwaxTreeCBDataFormBusBegin*>(record);
            Touch(f, sizeof *f);
            TouchText(f->name);
            break;
        }
        case QWAX_TCB_SV_VAR:
        case QWAX_TCB_SV_VAR2: {
            const auto* v = static_cast<const qwaxTreeCBDataSVVar*>(record);
            Touch(v, sizeof *v);
            TouchText(v->name);
            // Keep, not KeepNamed: these vars use up room under max_idcodes but add no entry to
            // by_name.
            if (t) t->Keep(v->idcode);
            break;
        }
        case QWAX_TCB_FT_FIELD: {
            const auto* f = static_cast<const qwaxTreeCBDataField*>(record);
            Touch(f, sizeof *f);
            TouchText(f->name);
            // Type idcodes go to their own set, so they neither mix with var idcodes nor use up
            // their limit.
            if (t) t->KeepFieldType(f->idcode);
            break;
        }
        case QWAX_TCB_FT_ENUM:
        case QWAX_TCB_FT_SC_ENUM: {
            const auto* e = static_cast<const qwaxTreeCBDataFieldEnum*>(record);
            Touch(e, sizeof *e);
            TouchText(e->name);
            TouchTexts(e->literals, e->literal_count);
            TouchArray(e->values, e->literal_count);
            if (t) t->KeepFieldType(e->idcode);
            break;
        }
        case QWAX_TCB_FT_ARRAY:
        case QWAX_TCB_FT_UNPACKED_ARRAY:
        case QWAX_TCB_FT_PACKED_ARRAY:
        case QWAX_TCB_FT_VHDL_ARRAY: {
            const auto* a = static_cast<const qwaxTreeCBDataFieldArray*>(record);
            Touch(a, sizeof *a);
            // One range per dimension: a dim of 2 reads two entries.
            TouchArray(a->ranges, a->dim);
            if (t) t->KeepFieldType(a->idcode);
            break;
        }
        case QWAX_TCB_FT_SC_BASE:
            Touch(record, sizeof(qwaxTreeCBDataFieldSCBase));
            if (t) t->KeepFieldType(static_cast<const qwaxTreeCBDataFieldSCBase*>(record)->idcode);
            break;
        case QWAX_TCB_FT_STRUCT:
        case QWAX_TCB_FT_UNION:
        case QWAX_TCB_FT_VERILOG_UNION:
        case QWAX_TCB_FT_UNPACKED_STRUCT:
        case QWAX_TCB_FT_PACKED_STRUCT:
        case QWAX_TCB_FT_TAGGED_UNION:
        case QWAX_TCB_FT_RECORD: {
            const auto* s = static_cast<const qwaxTreeCBDataFieldStruct*>(record);
            Touch(s, sizeof *s);
            // member_count governs both arrays, the member types and the member names.
            TouchArray(s->member_dts, s->member_count);
            TouchTexts(s->member_names, s->member_count);
            if (t) t->KeepFieldType(s->idcode);
            break;
        }
        case QWAX_TCB_FT_SC_FIX:
            Touch(record, sizeof(qwaxTreeCBDataFieldSCFix));
            if (t) t->KeepFieldType(static_cast<const qwaxTreeCBDataFieldSCFix*>(record)->idcode);
            break;
        case QWAX_TCB_FT_C_ARRAY:
            Touch(record, sizeof(qwaxTreeCBDataFieldCArray));
            if (t) t->KeepFieldType(static_cast<const qwaxTreeCBDataFieldCArray*>(record)->idcode);
            break;
        case QWAX_TCB_FT_FIFO:
        case QWAX_TCB_FT_TLM_FIFO:
            Touch(record, sizeof(qwaxTreeCBDataFieldFIFO));
            if (t) t->KeepFieldType(static_cast<const qwaxTreeCBDataFieldFIFO*>(record)->idcode);
            break;
        case QWAX_TCB_FT_VECTOR:
            Touch(record, sizeof(qwaxTreeCBDataFieldVector));
            if (t) t->KeepFieldType(static_cast<const qwaxTreeCBDataFieldVector*>(record)->idcode);
            break;
        case QWAX_TCB_FT_MDF_SCOPE_DEFN: {
            const auto* m = static_cast<const qwaxTreeCBDataFieldMDFScope*>(record);
            Touch(m, sizeof *m);
            TouchText(m->defn_name);
            TouchTexts(m->sub_scope_names, m->sub_scope_count);
            // An array of pointers, not of records, so each entry is checked and followed by
            // itself. TouchArray would read only the pointers.
            if (m->var_infos) {
                for (uint32_t i = 0; i < m->var_count; ++i) {
                    if (!m->var_infos[i]) continue;
                    Touch(m->var_infos[i], sizeof(qwaxMDFVarInfo));
                    TouchText(m->var_infos[i]->name);
                }
            }
            break;
        }
        case QWAX_TCB_FT_VHDL_PHYSICAL: {
            const auto* p = static_cast<const qwaxTreeCBDataFieldVhdlPhysical*>(record);
            Touch(p, sizeof *p);
            TouchTexts(p->unit_names, p->unit_count);
            TouchArray(p->unit_values, p->unit_count);
            break;
        }
        case QWAX_TCB_COMPOSITE_VAR: {
            const auto* c = static_cast<const qwaxTreeCBDataCompositeVar*>(record);
            Touch(c, sizeof *c);
            TouchText(c->name);
            // Member idcodes are read but not kept; a member enters the tally only through a var
            // record of its own.
            TouchArray(c->member_idcodes, c->member_count);
            break;
        }
        case QWAX_TCB_STREAMLINED_VAR: {
            const auto* s = static_cast<const qwaxTreeCBDataStreamlined*>(record);
            Touch(s, sizeof *s);
            TouchText(s->name);
            TouchArray(s->idcodes, s->member_count);
            if (s->len_descriptor) TouchArray(s->descriptor, s->len_descriptor);
            break;
        }
        // A kind that is neither listed nor an attribute is counted but not read, as its record
        // size is not known here.
        default:
            if (IsAttrKind(kind)) TouchAttr(kind, record);
            break;
    }
    return 0;
}

// A full walk of an open reader object: every tree with its scopes and vars,
// then the data-type and field-type definitions.
// The reader keeps the callback and `t` for the object's life (a null
// callback does not clear them) and sends the tree again when a poll finds
// it grown: `t` must outlive the object, or every poll after the walk.
inline void WalkEverything(qwrObject* obj, TreeTouch& t) {
    // The callback must be set before qwrReadTree, which delivers the tree through it.
    obj->qwrSetTreeCBFunc(&TouchRecord, &t);
    obj->qwrReadTree();
    // The definition passes take the callback and tally as arguments, and run only when the file
    // reports such definitions. They add to the same counts as the tree.
    if (obj->qwrHasDataTypeDef()) {
        unsigned int blk_idx = 0;
        obj->qwrReadDataTypeDefByBlkIdx2(&TouchRecord, &t, blk_idx);
    }
    if (obj->qwrHasFieldTypeDef()) obj->qwrReadFieldTypeDef(&TouchRecord, &t);
}

}  // namespace qwrfuzz
