// What a virtual reader object keeps beyond the fields of qwrRealObject: the
// open option and engine, the key counters of the stitch and gap tables, the
// signal-gap and streamlined tables, and the save buffer of the per-source
// bracket that lets a source report in the virtual object's idcodes.
//
// The object owns one record (qwrRealObject::vrtl_state), made by the
// virtual open and deleted with the object.
#pragma once

#include <cstdint>
#include <vector>

#include "qwaxDumpOffRange.h"
#include "qwaxTreeCB.h"
#include "qwaxTypes.h"
#include "qwrObjectTypes.h"
#include "qwrVrtlSigGap.h"
#include "sys/hash.h"
#include "sys/memory.h"
#include "sys/pool.h"

class qwrRealObject;

// A transaction id of source index as the virtual object's: the index in the
// top 8 bits; 0 after the message for an index of 256 or more.
int qwrVrtlTransId(unsigned short index, int id);

// A file gap: the span between the end of source a and the start of source
// b (a = count: before every source; b = count + 1: after every source),
// under the key a * (count + 2) + b.
struct qwrVrtlFileGap {
    qwrVrtlFileGap* link;
    int key;
    VrtlDumpoffSigGap gap;  // what the signal-gap query hands out
};

// A stitch group: the virtual idcodes of one signal over the sources, in
// order, ended by -1 (room for source count + 1 entries).
struct qwrVrtlStitchEntry {
    qwrVrtlStitchEntry* link;
    uint32_t key;
    int32_t* idcodes;
};

// A list of file-gap keys shared by every idcode with the same gaps.
struct qwrVrtlGapList {
    qwrVrtlGapList* link;
    int key;            // the list id
    int count;          // gap keys in ids
    int* ids;
};

// One var of a value-change file linked to a header var of a streamlined
// set (the public list record): the whole var (index 0x7FFFFFFF) or a part
// starting at bit index; its virtual idcode in the value-change file.
using qwrVrtlSLNode = qwaxStreamlinedVarIdcodeList;
struct qwrVrtlSLEntry {
    qwrVrtlSLEntry* link;
    int32_t header_idcode;
    qwrVrtlSLNode* head;
};

struct qwrVrtlState {
    int option = 0;                  // the open option
    uint8_t kxw = 0;                 // opened as a KXW index
    uint32_t next_stitch_key = 1;    // keys handed out lie in 1..next - 1
    int next_gap_list_key = 1;
    uint8_t overlap_warned = 0;      // the same-name overlap warning was printed
    // Signal-gap lists (pool "VrtlSigAllGapPool"), keyed by list id.
    sysHashStruct* sig_gap_hash = nullptr;
    sysPool* sig_gap_pool = nullptr;
    // Streamlined links (pool "VrtlStreamlinedPool"), keyed by header idcode.
    sysHashStruct* sl_hash = nullptr;
    sysPool* sl_pool = nullptr;
    _vmalloc_s* dumpoff_region = nullptr;  // "VrtlDumpoffVM"
    // The dump-off ranges merged from the sources (VrtlGetDumpOffRange).
    qwaxDumpOffRange* dump_off = nullptr;
    uint32_t dump_off_count = 0;
    uint32_t dump_off_cap = 0;
    // The ordered same-name list last handed out by
    // GetSortedStitchIdcodeArrByIdcode (the table's own list stays as it is).
    int32_t* sorted_stitch = nullptr;
    uint32_t sorted_stitch_cap = 0;
    // The descriptor's scope lists in the order of the object's sources (a
    // skipped source leaves no place; a switch object, whose first source
    // reports the one hierarchy, keeps the descriptor's order); empty when
    // the descriptor has none. The texts are the record's.
    std::vector<char*> prescopes;

    qwrVrtlState() = default;
    qwrVrtlState(const qwrVrtlState&) = delete;
    qwrVrtlState& operator=(const qwrVrtlState&) = delete;
    ~qwrVrtlState();
};

// What a source keeps of its own while the virtual object reads it.
struct vrtlModSrcObjDataBuf {
    qwaxTreeCBFunc cb = nullptr;
    void* client_data = nullptr;
    void* owner = nullptr;  // the source's reader object before the read
};

// Deletes the record and clears the pointer.
void qwrVrtlStateFree(qwrVrtlState*& state);

// The highest virtual var idcode of the object (its last source's bound in
// the newest row).
int qwrVrtlHighestIdcode(const qwrRealObject* v);
