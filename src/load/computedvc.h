// Value changes of computed vars that the reader does not read from the
// file but is given: by an outside client through the to-client function
// table, or by the formula evaluator (load/computedvc.cpp).
//
// Each insertion names a var and gives a time and a value. The reader keeps
// a small table of build slots per object; a slot collects the value changes
// of one var in a 1 MiB build buffer:
//
//   OFFSET            SIZE                     DESCRIPTION
//   0                 QWR_VCMEM_HDR_SIZE       run header: count, pattern, time widths, base time
//   H                 round4(capacity x v)     values (v: the var's byte count, or 4 for a
//                                              property's string index / a transaction index)
//   H + round4(..)    capacity x t             times (t = 4: low word; 8: high word first);
//                                              deltas from the base time, absolute for transactions
//   .. + capacity x t capacity x t             properties only: begin times, whole
//
// When a slot is full, is taken for another var, changes its time width or
// is flushed on request, its content becomes one value-change run linked
// into the var's chain in start-time order; the var is then walked like any
// loaded var.
#pragma once

#include <cstdint>

#include "qwaxTypes.h"
#include "qwrObjectTypes.h"

struct qwrVCMemHdr;

// One build slot.
struct ComputedVCObj {
    int32_t idcode;             // the var the slot serves (0 in a fresh table)
    qwrVCMemHdr* buf;           // the build buffer: header, values, times
    unsigned char* val_start;   // first byte of the values
    unsigned char* val_cur;     // where the next value goes
    unsigned char* time_start;  // first byte of the times
    unsigned char* time_cur;    // where the next time goes
    uint32_t capacity;          // value changes that fit with the layout in use
    uint32_t value_size;        // bytes of one value of the layout in use
    uint64_t last_time;         // time of the last value change held (order check)
};

// Bytes of one build buffer.
constexpr uint32_t QWR_COMPUTED_BUF_BYTES = 1u << 20;
// The most slots a table gets from the one-slot-per-var scheme.
constexpr uint32_t QWR_COMPUTED_MAX_SLOTS = 1024;

// Value changes of a value size v with times of t bytes that one build
// buffer holds for an insertion kind (0 plain, 1 property, 2 transaction):
// the largest count whose values (rounded up to 4 bytes) and times fit
// behind the header. 0 when not even one fits.
uint32_t qwrComputedVCCapacity(int kind, uint32_t value_size, uint32_t time_size);

// The process-wide slot count given to new tables (7 until the one-slot-per-
// var scheme raises it).
uint32_t qwrComputedSlotCount();

// The to-client insertion functions: each acts on the object that last
// accepted an idcode into its signal list (qwrObject::oem_active_obj).
qwaxRC qwrToOEMInsertComputedVC(void* oem_var_hdl, qwaxXTag* time, unsigned char* value);
qwaxRC qwrToOEMInsertComputedPropVC(void* oem_var_hdl, qwaxXTag* begin_time, qwaxXTag* end_time, char* value);
qwaxRC qwrToOEMInsertComputedTransVC(void* oem_var_hdl, qwaxXTag* begin_time, qwaxXTag* end_time, char* name,
                                     qwaxAttrHdlVal* attrs, unsigned short attr_count, qwaxTransStatus status);
qwaxRC qwrToOEMInsertComputedMDAVC(void* oem_var_hdl, qwaxXTag* time, int address, unsigned char* value);
qwaxRC qwrToOEMEnableTimeBasedInsertVCScheme();

class qwrRealObject;

// The active object and the var and slot hint of a client's handle, for the
// to-client functions: 0, or the failure code after noObject (no active
// object) or noVar and the handle (an unknown handle).
qwaxRC qwrLocateOEMVar(void* hdl, const char* noObject, const char* noVar, qwrRealObject*& obj, int& idcode,
                       unsigned short*& slot);
// The insertion call(obj, idcode, slot hint) for a client's handle, or the
// failure code of locating it.
template <typename Call>
qwaxRC qwrWithOEMVar(void* hdl, const char* noObject, const char* noVar, Call call) {
    qwrRealObject* obj = nullptr;
    int idcode = 0;
    unsigned short* slot = nullptr;
    if (const qwaxRC rc = qwrLocateOEMVar(hdl, noObject, noVar, obj, idcode, slot); rc != 0) return rc;
    return call(obj, idcode, *slot);
}

// Forgets the value changes of var idcode that a slot of obj still holds
// (an evaluation that failed part way); what was flushed already is the
// caller's to unload.
void qwrDiscardComputedVC(qwrRealObject* obj, int idcode);
