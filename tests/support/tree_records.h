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
