// The records of a tree walk as text, for tests that build the same texts
// from a model of the file and compare the two lists; and the seed range of
// a randomised test, read from its environment variables. Header-only: only
// tests that link the library include it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "qwaxTreeCB.h"

namespace qwrtest {

// A name that may be null, quoted when it is not.
inline std::string Opt(const char* p) { return p ? "'" + std::string(p) + "'" : "(null)"; }

// The text of a scope record.
inline std::string ScopeText(const std::string& name, const char* second, const char* third, const char* fourth,
                             uint32_t flags) {
    std::ostringstream o;
    o << "1 '" << name << "' " << Opt(second) << " " << Opt(third) << " " << Opt(fourth) << " flags=" << std::hex
      << flags;
    return o.str();
}

// The text of a record other than a begin-tree, scope, var or upscope one:
// the end of a tree, the begin records of arrays, records, structs and buses
// with the facts they carry, a bus element, and the bare kind of any other
// (the ends of groups among them).
inline void OtherRecordText(std::ostream& o, qwaxTreeCBType type, const void* record) {
    switch (type) {
        case QWAX_TCB_END_TREE: o << "4"; break;
        case QWAX_TCB_ARRAY_BEGIN: {
            const auto* a = static_cast<const qwaxTreeCBDataArrayBegin*>(record);
            o << "13 '" << a->name << "' " << a->size << " " << int{a->is_partial} << " " << int{a->is_packed};
            break;
        }
        case QWAX_TCB_RECORD_BEGIN: {
            const auto* a = static_cast<const qwaxTreeCBDataRecordBegin*>(record);
            o << "15 '" << a->name << "' " << a->field_count << " " << int{a->is_partial};
            break;
        }
        case QWAX_TCB_STRUCT_BEGIN: {
            const auto* a = static_cast<const qwaxTreeCBDataStructBegin*>(record);
            o << "24 '" << a->name << "' " << a->field_count << " " << int{a->struct_kind} << " "
              << int{a->is_partial};
            break;
        }
        case QWAX_TCB_BUS_BEGIN:
            o << "17 '" << static_cast<const qwaxTreeCBDataBusBegin*>(record)->name << "'";
            break;
        case QWAX_TCB_BUS_ELEMENT:
            o << "18 '" << static_cast<const qwaxTreeCBDataBusElement*>(record)->name << "'";
            break;
        default: o << static_cast<int>(type) << (record ? " record" : ""); break;
    }
}

// A name that may be null, as text.
inline std::string OrNull(const char* p) { return p ? p : "(null)"; }

template <typename T>
std::string ListText(const T* p, uint32_t n) {
    std::ostringstream o;
    o << "[";
    for (uint32_t i = 0; p && i < n; ++i) o << (i ? "," : "") << p[i];
    o << "]";
    return o.str();
}

// The key fields of a var record and of the composite records of the var
// and data-type streams (brackets, objects, SV vars, methods and their
// members, form buses, streamlined vars; classes, packed, struct, array,
// queue and associative types), after a space; nothing for other kinds.
inline void CompositeRecordText(std::ostream& o, qwaxTreeCBType kind, const void* r) {
    switch (kind) {
    case QWAX_TCB_VAR: {
        auto* v = static_cast<const qwaxTreeCBDataVar*>(r);
        o << " " << OrNull(v->name) << "#" << v->idcode;
        break;
    }
    case QWAX_TCB_ARRAY_BEGIN: {
        auto* a = static_cast<const qwaxTreeCBDataArrayBegin*>(r);
        o << " " << OrNull(a->name) << " size=" << a->size << " p=" << int(a->is_partial) << " k=" << int(a->is_packed);
        break;
    }
    case QWAX_TCB_RECORD_BEGIN: {
        auto* a = static_cast<const qwaxTreeCBDataRecordBegin*>(r);
        o << " " << OrNull(a->name) << " n=" << a->field_count << " p=" << int(a->is_partial);
        break;
    }
    case QWAX_TCB_BUS_BEGIN: o << " " << OrNull(static_cast<const qwaxTreeCBDataBusBegin*>(r)->name); break;
    case QWAX_TCB_BUS_ELEMENT: o << " " << OrNull(static_cast<const qwaxTreeCBDataBusElement*>(r)->name); break;
    case QWAX_TCB_STRUCT_BEGIN: {
        auto* a = static_cast<const qwaxTreeCBDataStructBegin*>(r);
        o << " " << OrNull(a->name) << " n=" << a->field_count << " kind=" << int(a->struct_kind)
          << " p=" << int(a->is_partial);
        break;
    }
    case QWAX_TCB_SV_VAR:
    case QWAX_TCB_SV_VAR2: {
        auto* a = static_cast<const qwaxTreeCBDataSVVar*>(r);
        o << " " << OrNull(a->name) << " id=" << a->idcode << " dt=" << a->dtidcode << " m=" << a->member_count
          << " t=" << int(a->type);
        break;
    }
    case QWAX_TCB_METHOD_VAR: {
        auto* a = static_cast<const qwaxTreeCBDataMethodVar*>(r);
        o << " " << OrNull(a->name) << " id=" << a->idcode << " file=" << OrNull(a->file_name) << " line=" << a->line_no
          << " q=" << a->qualifier << " mt=" << a->method_type << " lvl=" << a->dump_level
          << " cnt=" << a->var_idcode_count << " args=" << a->argument_count << " locals=" << a->local_var_count
          << " f=" << int(a->flag1) << int(a->flag0);
        break;
    }
    case QWAX_TCB_METHOD_RETURN_VAR: {
        auto* a = static_cast<const qwaxTreeCBDataMethodReturnVar*>(r);
        o << " " << OrNull(a->name) << " id=" << a->idcode << " dt=" << a->dtidcode << " t=" << int(a->type);
        break;
    }
    case QWAX_TCB_METHOD_THIS_VAR:
    case QWAX_TCB_METHOD_ARGUMENT_VAR:
    case QWAX_TCB_METHOD_LOCAL_VAR: {
        auto* a = static_cast<const qwaxTreeCBDataMethodMemberVar*>(r);
        o << " " << OrNull(a->name) << " id=" << a->idcode << " no=" << a->number << " dt=" << a->dtidcode
          << " t=" << int(a->type) << " dir=" << int(a->direction);
        break;
    }
    case QWAX_TCB_OBJECT_BEGIN: {
        auto* a = static_cast<const qwaxTreeCBDataObjectBegin*>(r);
        o << " " << OrNull(a->name) << " id=" << a->idcode << " n=" << a->field_count;
        break;
    }
    case QWAX_TCB_FORMBUS_BEGIN: {
        auto* a = static_cast<const qwaxTreeCBDataFormBusBegin*>(r);
        o << " " << OrNull(a->name) << " " << a->lbitnum << ":" << a->rbitnum;
        break;
    }
    case QWAX_TCB_STREAMLINED_VAR: {
        auto* a = static_cast<const qwaxTreeCBDataStreamlined*>(r);
        o << " " << OrNull(a->name) << " " << a->lbitnum << ":" << a->rbitnum << " [";
        for (uint32_t i = 0; i < a->member_count; ++i) o << (i ? "," : "") << a->idcodes[i];
        o << "]";
        break;
    }
    case QWAX_TCB_DT_CLASS: {
        auto* c = static_cast<const qwaxTreeCBDataClass*>(r);
        o << " " << c->idcode << " " << OrNull(c->name) << " t=" << c->class_type << " "
          << ListText(c->attr_handles, c->attr_count);
        break;
    }
    case QWAX_TCB_DT_PACKED_STRUCT:
    case QWAX_TCB_DT_PACKED_UNION: {
        auto* p = static_cast<const qwaxTreeCBDataPackedStruct*>(r);
        o << " " << p->dt_idcode << " " << OrNull(p->name) << " size=" << p->total_size << " "
          << ListText(p->field_dtidcode, p->field_count) << " " << ListText(p->field_offset, p->field_count);
        break;
    }
    case QWAX_TCB_DT_PACKED_ARRAY: {
        auto* p = static_cast<const qwaxTreeCBDataPackedArray*>(r);
        o << " " << p->dt_idcode << " size=" << p->total_size << " elem=" << p->elem_dt_idcode << " "
          << ListText(p->left_idx, p->dim) << " " << ListText(p->right_idx, p->dim);
        break;
    }
    case QWAX_TCB_DT_STRUCT_BEGIN: {
        auto* s = static_cast<const qwaxTreeCBDataDTStruct*>(r);
        o << " " << s->idcode << " " << OrNull(s->name) << " kind=" << s->kind << " n=" << s->field_count;
        break;
    }
    case QWAX_TCB_DT_STRUCT_FIELD: {
        auto* s = static_cast<const qwaxTreeCBDataDTStructField*>(r);
        o << " " << OrNull(s->name) << ":" << s->dtidcode;
        break;
    }
    case QWAX_TCB_DT_ARRAY: {
        auto* a = static_cast<const qwaxTreeCBDataDTArray*>(r);
        o << " " << a->idcode << " elem=" << a->elem_idcode << " p=" << a->packing << " [";
        for (uint32_t i = 0; i < a->dim; ++i) o << (i ? "," : "") << a->ranges[i].left << ":" << a->ranges[i].right;
        o << "]";
        break;
    }
    case QWAX_TCB_DT_PARTIAL_CLASS2: o << " " << static_cast<const qwaxTreeCBDataPartialClass2*>(r)->idcode; break;
    case QWAX_TCB_DT_CLASS2_BEGIN:
    case QWAX_TCB_DT_COMPLETE_CLASS2_BEGIN: {
        auto* c = static_cast<const qwaxTreeCBDataClass2*>(r);
        o << " " << c->idcode << " " << OrNull(c->name) << " " << OrNull(c->full_decl_path) << " "
          << OrNull(c->file_name) << ":" << c->line_no << " n=" << c->member_count << " super=" << c->super_idcode;
        break;
    }
    case QWAX_TCB_DT_CLASS2_MEMBER: {
        auto* m = static_cast<const qwaxTreeCBDataClass2Member*>(r);
        o << " " << OrNull(m->name) << ":" << m->dtidcode << " q=" << int(m->qualifier);
        break;
    }
    case QWAX_TCB_DT_QUEUE:
    case QWAX_TCB_DT_DYNAMIC_ARRAY: {
        auto* q = static_cast<const qwaxTreeCBDataDTQueue*>(r);
        o << " " << q->idcode << " elem=" << q->elem_idcode << " max=" << q->max_elem_count;
        break;
    }
    case QWAX_TCB_DT_ASSOC_ARRAY: {
        auto* q = static_cast<const qwaxTreeCBDataDTAssocArray*>(r);
        o << " " << q->idcode << " " << q->index_idcode << "->" << q->value_idcode << " max=" << q->max_elem_count;
        break;
    }
        default: break;
    }
}

// Where two lists of record texts first part, for a failure message.
inline std::string Difference(const std::vector<std::string>& want, const std::vector<std::string>& got) {
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
    std::ostringstream o;
    o << "first difference at record " << i << " of " << want.size() << " (got " << got.size() << ")";
    if (i < want.size()) o << "\n  want: " << want[i];
    if (i < got.size()) o << "\n  got:  " << got[i];
    return o.str();
}

// The seeds a randomised test runs: `count` from 1; the variable `one`
// names a single seed to run alone, the variable `many` how many to run
// from 1.
struct Seeds {
    uint32_t first = 1, count = 0;
};

inline Seeds SeedsFromEnv(const char* one, const char* many, uint32_t count) {
    Seeds s{1, count};
    if (const char* v = std::getenv(one)) {
        s.first = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
        s.count = 1;
    } else if (const char* n = std::getenv(many)) {
        s.count = static_cast<uint32_t>(std::strtoul(n, nullptr, 10));
    }
    return s;
}

}  // namespace qwrtest
