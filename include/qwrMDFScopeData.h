// A module definition of a module-base file as the reader keeps it: the
// entry that qwrGetMDFScopeDataByIdcode hands out (owned by the reader, valid
// until the object is closed).
#pragma once

#include <cstdint>

#include "qwaxTreeCB.h"

struct qwrFieldMDFScopeData {
    qwrFieldMDFScopeData* next;  // hash-chain link
    int32_t idcode;              // the definition's (real) idcode
    uint32_t type;               // the definition's own scope type (0 to 15)
    uint32_t var_count;
    uint32_t sub_scope_count;
    char* defn_name;             // or null
    char** sub_scope_names;      // sub_scope_count names
    qwaxMDFVarInfo** var_infos;  // var_count var infos
    // Per var, the offset of its first member idcode within an instance:
    // var_offsets[0] = 0, var_offsets[m] = var_offsets[m-1] + the flatten
    // count of var m-1's field type.
    uint32_t* var_offsets;
    // Every var but the last takes one idcode: a var's index is its position.
    uint8_t all_flat;
};
