// The bytes by which two values of a var compare when the value repeated at
// the boundary between two value-change files is looked for.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "vcmem/vc_mem.h"

// A value v of run b as the block access hands it out: the text of a string
// (with its end, whatever the var's byte count), any other value its
// byte_count bytes.
inline void qwrVCComparableValue(const qwrVCMemHdr* b, const unsigned char* v, uint32_t byte_count,
                                 std::vector<unsigned char>& out) {
    if (b->pattern_style == QWR_PAT_STRING_IDX || b->pattern_style == QWR_PAT_RAW_STRING) {
        out.assign(v, v + std::strlen(reinterpret_cast<const char*>(v)) + 1);
        return;
    }
    out.assign(v, v + byte_count);
}
