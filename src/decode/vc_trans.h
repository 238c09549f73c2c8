// Transactions of stream vars: the records the decoder makes of begin, end,
// attribute, relation and label records (patterns 9 and 28), the per-file
// transaction table that finds them by id, and the placement of every begin
// as one value change in begin-time order (decode/vc_trans.cpp,
// decode/vc_trans_place.cpp).
//
// A transaction record is one heap block: the head below, then the attribute
// handles (u16 each, their space rounded up to 8 bytes), the attribute value
// pointers (each owning its value block), the relation handles (u32) and the
// related ids (u32). Adding attributes or relations rebuilds it in one
// allocation; the value blocks move to the new record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qwaxTypes.h"

class qwrDisk;
struct qwrVar;
struct qwrVCMemHdr;
struct qwrVCCNode;
struct sysHashStruct;
struct sysPool;
struct qwrScanBuf;
struct qwrAttrElem;
struct _vmalloc_s;

struct qwrTransMemHdr {
    uint16_t attr_count;
    uint16_t relation_count;
    uint8_t status;  // qwaxTransStatus: 1 open, 2 ended
    uint32_t id;
    uint32_t label;  // index into the file's string values
    uint2 begin_xtag;
    uint2 end_xtag;  // meaningful once the status is 2
};

// The arrays of a record.
inline size_t qwrTransHandleBytes(uint32_t a) { return (size_t{a} * 2 + 7) & ~size_t{7}; }
inline uint16_t* qwrTransHandles(qwrTransMemHdr* r) { return reinterpret_cast<uint16_t*>(r + 1); }
inline unsigned char** qwrTransValues(qwrTransMemHdr* r) {
    return reinterpret_cast<unsigned char**>(reinterpret_cast<unsigned char*>(r + 1) + qwrTransHandleBytes(r->attr_count));
}
inline uint32_t* qwrTransRelHandles(qwrTransMemHdr* r) {
    return reinterpret_cast<uint32_t*>(qwrTransValues(r) + r->attr_count);
}
inline uint32_t* qwrTransRelatedIds(qwrTransMemHdr* r) { return qwrTransRelHandles(r) + r->relation_count; }
static_assert(sizeof(qwrTransMemHdr) % 8 == 0, "the handle array starts 8-aligned");

// One entry of the transaction table.
struct qwrTransElem {
    qwrTransElem* next;  // bucket link
    uint32_t id;         // the key
    qwrTransMemHdr* trans;
    qwrVar* var;         // the owning stream var
    uint8_t placed;      // its begin is a value change of the var (0: dropped)
};

// A begin whose time belongs to an earlier node that is not decoded yet: it
// waits for that node's records, which the node then counts.
struct qwrHeldBegin {
    qwrVar* var;
    qwrVCCNode* node;
    uint32_t id;
    uint2 begin;
    uint32_t seq;
};

// The per-file transaction state (held by the decoding state).
struct qwrTransTables {
    // The transaction table ("qwrTransElemPool"), made on first use.
    sysPool* pool = nullptr;
    sysHashStruct* hash = nullptr;
    // The attribute scratch arrays: every attribute list is read into them.
    uint16_t* scratch_hdl = nullptr;
    unsigned char** scratch_val = nullptr;
    uint32_t scratch_cap = 0;
    // A begin went into a block other than the one being filled (cleared
    // after each placement).
    uint8_t out_of_order = 0;
    // The node being filled gave all its room away and left its container.
    uint8_t node_removed = 0;
    // The last begin became a value change (0: it was dropped).
    uint8_t placed = 0;
    // The run before ended with 0xC0: the next run of the node goes on
    // filling its block.
    uint8_t run_more = 0;
    // The stream block being filled, its room and its write cursors.
    qwrVCMemHdr* blk = nullptr;
    qwrVCCNode* node = nullptr;
    uint32_t cap = 0;
    // Begins held for nodes not decoded yet, in the order they were read.
    std::vector<qwrHeldBegin> held;
    // Runs read under a load-session range that placed no begin (each lay
    // before the var's built value changes): no block carries their place,
    // so it is kept here until the var is unloaded. A later load of the
    // range takes them as read, as it takes the runs its blocks carry;
    // reading one again would give its ends, attributes, relations and
    // labels to their transactions once more.
    struct UnplacedRun {
        const qwrVar* var;
        uint32_t blk_idx;
        uint32_t file;  // the value-change file that was read (RTD mode)
        uint8_t chain;  // read from a chain block
    };
    std::vector<UnplacedRun> unplaced_runs;
};

// Frees a record and every value block it owns (values of type 5 and 39 own
// their pointer arrays; type 39 also each text). Null does nothing.
void qwrFreeTransRecord(qwrDisk* disk, qwrTransMemHdr* r);

namespace vcdecode {

// One attribute value at the cursor, read by its definition's data type into
// one new block (from region, or the heap when region is null): type 5 an
// array of size/4 string pointers; type 39, when rawStrings is set, an array
// of `size` pointers to the texts that follow them in the block; any other
// type `size` bytes in host order. 0, or -1 after the report (nothing made).
qwaxRC ReadAttrValue(qwrDisk* disk, qwrScanBuf* sbuf, const qwrAttrElem* def, qwrVar* var, _vmalloc_s* region,
                     bool rawStrings, unsigned char*& out);
void FreeAttrValue(_vmalloc_s* region, void* p);

// A transaction record for a attributes and r relations, cleared; null after
// the report.
qwrTransMemHdr* AllocMemForOneTrans(uint32_t a, uint32_t r);

// A stream var being unloaded: the begins held for its nodes not decoded
// yet go, with their transactions.
void FreeHeldBegins(qwrDisk* disk, qwrVar* var);

}  // namespace vcdecode
