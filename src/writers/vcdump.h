// Shared pieces of the value-change dumps (vcdump_*.cpp): the attribute text
// buffer, the line endings with sequence number and region, and the var
// facts the dumpers read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file/qwrVar.h"
#include "qwaxTypes.h"

class qwrRealObject;
struct qwrVCMemHdr;

// The process-wide buffer of attribute-value texts and its size.
constexpr size_t qwrAttrTextBytes = size_t{2} << 20;
unsigned char* qwrAttrTextBuffer();

// Ends a dump line: "   region :(%u, %s)\n" when the object has a region var
// that knows the sequence number at the time, else "\n". A null object
// prints nothing.
void qwrDumpRegionSuffix(qwrRealObject* obj, unsigned seq, const uint2& time);

// The name of a region type ("UNKNOWN" for types above 6, after the internal
// error report), in a process-wide buffer.
const char* qwrRegionTypeName(unsigned type);

// How a run's lines end: with sequence number and region suffix, with the
// delta time, or plainly.
enum class qwrDumpEnding { Seq, Delta, Plain };
qwrDumpEnding qwrDumpEndingOf(const qwrVCMemHdr* run);

// The var type (low six bits of the type byte) and the bytes-per-bit code.
inline unsigned qwrDumpVarType(const qwrVar* v) { return qwrVarTypeByte(v) & 0x3F; }
inline unsigned qwrDumpBytesPerBit(const qwrVar* v) { return v->inf & QWR_VAR_INF_BYTES_PER_BIT; }

// A var's value-change count as the statistics rank it: a word of the
// ranking's own, then the count's low and high word.
struct qwrVCCountRecord {
    uint32_t word;
    uint32_t count_l;
    uint32_t count_h;
};
// The ranking order: the larger count first (high word, then low word);
// equal counts compare 0.
int CompareByVCCountDesc(const qwrVCCountRecord& a, const qwrVCCountRecord& b);
