// The in-core value changes of a 1.x reader object: helpers shared by the
// store (load/v1store.cpp), the wave objects and read passes
// (load/v1wave.cpp), the handles (traverse/v1trvs.cpp) and the dumps
// (writers/v1dump.cpp).
//
// A var's records form one chain in ascending time from the var record's
// head word (qwrVarRec::assoc_head); each record is a qwrAssocMem_Comm of
// type 0 ordinary, 1 zero-one cycle, 2 same duration or 3 clock
// (qwrLegacyVC.h). Times of elements are read here in one of three forms,
// chosen by the file: integer {high, low}, float or double.
#pragma once

#include <cstdint>
#include <cstring>

#include "qwrHeaderSec.h"
#include "qwrLegacyVC.h"
#include "sys/hash.h"

struct qwrData;
class qwrRealObject;

namespace qwrv1 {

inline qwrAssocMem_Comm* Head(const qwrVarRec* v) {
    return v ? reinterpret_cast<qwrAssocMem_Comm*>(v->assoc_head) : nullptr;
}
inline void SetHead(qwrVarRec* v, qwrAssocMem_Comm* r) { v->assoc_head = reinterpret_cast<uintptr_t>(r); }
qwrAssocMem_Comm* Last(const qwrVarRec* v);

// The var record of a client's idcode, or null: unlike the reader's own
// look-up, an idcode no tree owns does not mark the file invalid.
qwrVarRec* FindVar(const qwrData* d, int idcode);

// The time form of a file: integer times for file types 0, 1, 6 and 7, float
// or double times for type 2 (by the header's double-time flag).
enum class TimeForm : uint8_t { Int, Float, Double, None };
TimeForm FormOf(const qwrData* d);

// The time of element i of a record as a 64-bit word: {high, low} for
// integer times, the float's bit pattern (low word) or the double's bit
// pattern for real times; pattern records give start + i x duration.
uint64_t ElemTime(const qwrAssocMem_Comm* r, uint32_t i);
// The value bytes of element i: ordinary records at the kind's offset,
// same-duration records the stored value, null for others (and unknown kinds).
unsigned char* OrdValue(const qwrAssocMem_Comm* r, uint32_t i);
// Bytes of a var's value (bit count x 1, 2, 4 or 8 by its bytes-per-bit code).
unsigned ByteCount(const qwrVarRec* v);

// Comparison of two times of the form: -1, 0, 1. Real times are equal when
// their bit patterns differ by at most 1 (as signed numbers of their width).
int Compare(TimeForm f, uint64_t a, uint64_t b);
inline bool Equal(TimeForm f, uint64_t a, uint64_t b) { return Compare(f, a, b) == 0; }
// The value changes directly before element i of record r (crossing into
// earlier records) whose time equals t.
uint32_t CountEqualBefore(TimeForm f, const qwrAssocMem_Comm* r, uint32_t i, uint64_t t);
uint64_t FloatBits(float x);
uint64_t DoubleBits(double x);
float AsFloat(uint64_t bits);
double AsDouble(uint64_t bits);

// The value changes at the last-stop time met by a read pass, per var:
// their chunk head and elements, newest first.
// Stores what the pass collected for every var (FinishStops) or drops it
// (DropStops). o: the reader object.
void FinishStops(qwrRealObject* o);
void DropStops(qwrRealObject* o);

// The wave-object table of a 1.x object: qwrDCmpVarRec elements keyed by
// their var record (linked through table_link). 0, or -3.
int InitWaveTable(sysHashStruct* table);
qwrDCmpVarRec* FindWave(const sysHashStruct* table, const qwrVarRec* var);
// Calls fn for every wave object; fn answers false to stop.
template <typename Fn>
bool ForEachWave(const sysHashStruct& t, Fn fn) {
    for (int b = 0; b < t.nBuckets; ++b)
        for (auto* w = static_cast<qwrDCmpVarRec*>(t.buckets[b]); w != nullptr;) {
            qwrDCmpVarRec* next = w->table_link;
            if (!fn(w)) return false;
            w = next;
        }
    return true;
}

}  // namespace qwrv1
