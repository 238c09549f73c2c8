// The bytes of a value as the block access hands it out: what may be read
// of it, and the bytes by which two values of a var compare when the value
// repeated at the boundary between two value-change files is looked for.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "vcmem/vc_mem.h"

// Whether the values of run b are texts: runs of string indexes and of raw
// strings hand out the text itself, which ends at its NUL and may be
// shorter than the var's byte count.
inline bool qwrVCValuesAreTexts(const qwrVCMemHdr* b) {
    return b != nullptr && (b->pattern_style == QWR_PAT_STRING_IDX || b->pattern_style == QWR_PAT_RAW_STRING);
}

// The bytes of value v of run b that may be read, at most n: a text's up to
// its NUL, any other value n.
inline uint32_t qwrVCReadableBytes(const qwrVCMemHdr* b, const unsigned char* v, uint32_t n) {
    if (v == nullptr || !qwrVCValuesAreTexts(b)) return n;
    return static_cast<uint32_t>(strnlen(reinterpret_cast<const char*>(v), n));
}

// Copies value v of run b into n bytes at out: a text shorter than n with
// zeros after it.
inline void qwrVCCopyValue(unsigned char* out, const qwrVCMemHdr* b, const unsigned char* v, uint32_t n) {
    const uint32_t k = qwrVCReadableBytes(b, v, n);
    std::memcpy(out, v, k);
    std::memset(out + k, 0, n - k);
}

// A value v of run b as the block access hands it out: the text of a string
// (with its end, whatever the var's byte count), any other value its
// byte_count bytes.
inline void qwrVCComparableValue(const qwrVCMemHdr* b, const unsigned char* v, uint32_t byte_count,
                                 std::vector<unsigned char>& out) {
    if (qwrVCValuesAreTexts(b)) {
        out.assign(v, v + std::strlen(reinterpret_cast<const char*>(v)) + 1);
        return;
    }
    out.assign(v, v + byte_count);
}
