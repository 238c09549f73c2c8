// The client data of qwrObject::DumpTreeCBFunc, the terse tree printer on
// standard output: the client owns the record, sets scope_count to 0 before
// the walk, and may name a var to find by name or by idcode. The scope names
// the walk stores are process-lifetime texts and are never freed.
#pragma once

#include <cstdint>

constexpr int QWR_DUMP_TREE_MAX_SCOPES = 524;
constexpr uint32_t QWR_DUMP_TREE_VAR_DETAILS = 0x4;  // options: every var's details line

struct DumpTreeCBData {
    uint32_t reserved0;
    char* find_name;      // a var name to look for, or null
    int32_t scope_count;  // scopes open
    char* scope_names[QWR_DUMP_TREE_MAX_SCOPES];  // the name of the scope open at depth i
    int32_t find_idcode;  // a var idcode to look for, or -1
    uint32_t reserved1[16];
    uint32_t options;     // QWR_DUMP_TREE_* bits
};
