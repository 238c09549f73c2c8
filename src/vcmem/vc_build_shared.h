// Helpers of the build buffers shared by the builders and linking
// (vcmem/vc_build.cpp, vc_link.cpp) and by the readers above them that fill
// the buffers (the whole-file reader decode/vc_wholefile.cpp and the pattern
// decoders): the user texts of their reports, the reader-data lookups they
// share and the var words they touch.
#pragma once

#include <cstdint>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "sys/messages.h"
#include "file/qwrVar.h"
#include "vcmem/vc_build.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_mem.h"

// Bytes of a full-width time of a buffer (8 for xtag_type 1, else 4).
inline uint32_t qwrBuildTimeWidth(const qwrVCMemHdr* b) { return b->xtag_type == 1 ? 8u : 4u; }
// The full-width time at p of a buffer of that width.
inline uint2 qwrBuildLoadXTag(const unsigned char* p, uint32_t width) {
    if (width == 8) return uint2{qwrVCLoad32(p), qwrVCLoad32(p + 4)};
    return uint2{0, qwrVCLoad32(p)};
}
inline uint64_t qwrBuildLoadXTag64(const unsigned char* p, uint32_t width) {
    const uint2 t = qwrBuildLoadXTag(p, width);
    return (uint64_t{t.H} << 32) | t.L;
}

namespace vcbuild {

// User texts.
inline constexpr char kUserVCData[] =
    "The value changes stored in the QWAX file may not be correct.\nThe QWAX file may need to be regenerated for a "
    "correct value change.\nIf the error still exists, contact your local Kestrava support for help.\n";
inline constexpr char kUserDecompress[] =
    "Failed to decompress the QWAX file. \nThe selected QWAX file is not valid.\nSelect a valid QWAX file or "
    "regenerate the QWAX file.\nIf the error still exists, contact your local Kestrava support for help.\n";
inline constexpr char kUserNoMemory[] = "Failed to allocate memory because of insufficient memory. \n";
inline constexpr char kUserInternal[] =
    "Internal error of the currently executed program. Please restart the program.\nIf the error still exists, "
    "contact your local Kestrava support for help.\n";

#define VCB_REPORT(dbg, user) ReportReaderError(0, (dbg), (user), __FILE__, __LINE__)
#define VCB_CHECK_FAILED() sysCnlAssert(__FILE__, __LINE__)

// The 2.x reader data of a reader object, or null.
inline qwrData20* Data20(const qwrDisk* d) { return d && qwaxIsMagic20(d->magic) ? d->data20 : nullptr; }

inline uint64_t U64(const uint2& t) { return (uint64_t{t.H} << 32) | t.L; }
inline uint2 U2(uint64_t v) { return uint2{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

// Var words the builders and readers write.
constexpr uint32_t kVarLastScalarShift = 16;
constexpr uint32_t kVarLastScalarMask = 0xFFu << kVarLastScalarShift;
inline void SetVarLastScalar(qwrVar* v, uint8_t value) {
    v->inf = (v->inf & ~kVarLastScalarMask) | (uint32_t{value} << kVarLastScalarShift);
}
inline uint8_t VarEncoding(const qwrVar* v) { return static_cast<uint8_t>(v->inf & QWR_VAR_INF_BYTES_PER_BIT); }
inline void SetVarEncoding(qwrVar* v, uint8_t enc) {
    v->inf = (v->inf & ~QWR_VAR_INF_BYTES_PER_BIT) | enc;
}
inline bool VarPacked(const qwrVar* v) { return (v->inf & QWR_VAR_INF_PACKED) != 0; }

}  // namespace vcbuild
