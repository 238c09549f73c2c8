// Flexible arrays: the storage of the flexible value-change container. One
// object per var holds its slots, each slot being a navigation record or a
// special slot (begin, end, deleted, nested array, link). Records arrive one
// by one without a known count: they are appended into slices that grow
// 2, 4, 8, 16, 16 ... slots, filled from their last slot towards their
// first, and merged once into one contiguous array (compact) on which time
// lookups are binary searches. A caller that appends records in descending
// time therefore gets an array in ascending time.
//
// List mode keeps the nodes of reader-made vars, which receive chunks in any
// order, as a doubly linked list ordered by start time; the array then holds
// one data slot, the list head (kind 6): its vc_count counts the nodes and
// its pointer word is the first node; the end slot's pointer word is the
// last node.
//
// Slot array: slot 0 is the begin slot (kind 8: vc_count counts the deleted
// data slots, the pointer word holds the append record; its start-time words
// keep the region set the array's memory comes from), the last slot is the
// end slot (kind 9), data slots lie between.
//
// Memory comes from the container region of the object's qwrVCRegions, or
// from the tagged allocator when the object has none. Every allocation
// failure prints "Memory exhausted.\n" and gives null.
#pragma once

#include <cstdint>

#include "vcmem/vc_container.h"

// A slice of appended slots; its n slots follow the header.
struct qwrFlexSlice {
    qwrFlexSlice* older;
    uint32_t n;
    uint32_t reserved;
    qwrVCCTNRNodeUnion* Slots() { return reinterpret_cast<qwrVCCTNRNodeUnion*>(this + 1); }
};

// The append record: slots appended so far and the slices holding them.
struct qwrFlexAppendRec {
    uint32_t capacity;     // slots of all slices
    uint32_t used;         // slots taken
    qwrFlexSlice* newest;  // newest slice; the older ones are full
};

// A list node: a slot of kind 6 (its pointer word is the node's block) and
// the neighbours.
struct qwrFlexListNode {
    qwrVCCTNRNodeUnion slot;
    qwrFlexListNode* prev;
    qwrFlexListNode* next;
};
static_assert(offsetof(qwrFlexListNode, slot) == 0, "a list node is its slot");
static_assert(sizeof(void*) != 8 || sizeof(qwrFlexListNode) == 56, "64-bit list node: a slot and two pointers");

// A slot array being built from records that arrive newest first (a
// navigation read of a var whose array holds nothing yet): the records go
// into one array from its end towards its start, the array doubling when
// full, and finishing moves them to their final place. No append record,
// no slices, no compaction. Arrays outgrown by a build come from the process
// heap; finishing copies the records into a region array of their exact
// size.
//
// A build may start in the spare room of the object's own slot array (made
// with room for it): the records then lie after its begin and end slots.
struct qwrFlexBuild {
    qwrVCCTNRNodeUnion* arr = nullptr;  // the records end at slot first + cap - 1
    uint32_t first = 0;                 // the first slot of the records' room
    uint32_t cap = 0;                   // slots of that room
    uint32_t used = 0;
    bool blocks = false;                // a record was given with its block
};

class qwrFlexArrMgr {
public:
    uint32_t slot_count = 2;  // slots of the array, begin and end slots included
    uint32_t flags = 0;       // bits 0-1 mode, bit 2 first-value duplicate check, bit 3 array-flow duplicate, bit 4 list mode, bit 5 pooled
    qwrVCCTNRNodeUnion* slots = nullptr;
    qwrVCRegions* regions = nullptr;

    static constexpr uint32_t MODE_MASK = 3;      // the file's xtag type; non-zero: time mode
    static constexpr uint32_t FIRST_DUP_CHECK = 1u << 2;
    static constexpr uint32_t ARR_FLOW_DUP = 1u << 3;
    static constexpr uint32_t LIST_MODE = 1u << 4;
    // The object's own block also holds a slot array right behind the
    // object (made for a build): while `slots` points there, the array is
    // freed with the object, never on its own.
    static constexpr uint32_t POOLED = 1u << 5;

    bool IsListMode() const { return (flags & LIST_MODE) != 0; }
    bool IsTimeMode() const { return (flags & MODE_MASK) != 0; }
    qwrFlexAppendRec* AppendRec() const { return static_cast<qwrFlexAppendRec*>(qwrVCCRecPtr(&slots[0])); }

    // ---- making and destroying ----
    // A new object with n data slots (zero-filled plain records) between a
    // begin slot holding the append record (or null) and an end slot.
    static qwrFlexArrMgr* _initFlexArr(qwrVCRegions* regions, qwrFlexAppendRec* append, uint32_t n);
    // A new append record with capacity 2, used 0 and one slice of 2 slots.
    qwrFlexAppendRec* _initRevFlexArr();
    // A slice of n slots chained before the older one.
    qwrFlexSlice* _newFlexSlices(qwrFlexSlice* older, uint32_t n);
    // n zero-filled slots.
    qwrVCCTNRNodeUnion* _allocFlexArr(uint32_t n);
    // Gives the object an append record when it has none: the record, or null.
    qwrFlexAppendRec* newAppendRecord();
    // Frees the slices, nested and following arrays, the slot array and the
    // object (list nodes are freed by the container first).
    static void destroy(qwrFlexArrMgr* obj);

    // ---- appending ----
    // The storage of one more slot (list mode: a new list node at the end);
    // null when memory is exhausted.
    qwrVCCTNRNodeUnion* appendSlot();
    // appendSlot, then the record copied in; in list mode the record goes
    // into the list by start time instead. Null when memory is exhausted.
    qwrVCCTNRNodeUnion* appendRecord(const qwrVCCTNRNodeUnion* rec);
    // List mode: a new node placed by the record's start time (after nodes
    // that start at the same time), the record copied in.
    qwrVCCTNRNodeUnion* insertListNodeByXTag(const qwrVCCTNRNodeUnion* rec);
    qwrFlexListNode* allocListNode();
    qwrFlexListNode* allocListNodeByXTag(const qwrVCCTNRNodeUnion* rec);
    void freeListNode(qwrFlexListNode* node);
    // While the object has no data slots, the slot appended last; else null.
    qwrVCCTNRNodeUnion* getLastAppendedSlot() const;
    // Merges the appended slices into one new array: the new slot array, or
    // null when there was nothing to merge or memory is exhausted.
    qwrVCCTNRNodeUnion* compact();

    // ---- building (qwrFlexBuild) ----
    // True when the object can take a build: an array object without data
    // slots and without an append record.
    bool canBuild() const;
    // A new object without data slots whose slot array has room for `room`
    // records of a build, which b is set to use; null when memory is
    // exhausted. The object and that array are one block of the region.
    static qwrFlexArrMgr* _initFlexArrForBuild(qwrVCRegions* regions, uint32_t room, qwrFlexBuild& b);
    // The storage of one more record, before (in time) the records given so
    // far; null when memory is exhausted (the build keeps what it has).
    qwrVCCTNRNodeUnion* buildPrepend(qwrFlexBuild& b);
    // Makes the built records the object's data slots, oldest first, and
    // empties the build; blocks point back at their slots. Nothing happens
    // for an empty build.
    void buildFinish(qwrFlexBuild& b);

    // ---- deleting and counting ----
    // Array mode: the slot becomes kind 7 and is counted as deleted; list
    // mode: the node is unlinked and freed. False (after the check) for a
    // slot that cannot be deleted.
    bool deleteSlot(qwrVCCTNRNodeUnion* slot);
    // Live data slots.
    uint32_t getCount() const;

    // ---- iteration ----
    qwrVCCTNRNodeUnion* firstSlot(bool with_deleted) const;
    qwrVCCTNRNodeUnion* lastSlot() const;
    // The next (previous) slot, skipping deleted slots, entering nested
    // arrays and leaving them by their link slots; null at the end. With
    // with_deleted, a deleted start slot gives the very next slot even when
    // that one is deleted too.
    // The common step, a record slot followed by another in the same array,
    // is taken inline; the others by StepForward.
    static inline qwrVCCTNRNodeUnion* nextSlot(qwrVCCTNRNodeUnion* slot, bool with_deleted);
    static qwrVCCTNRNodeUnion* prevSlot(qwrVCCTNRNodeUnion* slot);

    // ---- lookups ----
    // The slot for time T: a time inside a slot's range gives that slot, a
    // time in a gap the slot before it, a time before the first slot the
    // first one, a time after the last slot the last one; on a shared
    // boundary the earlier slot.
    qwrVCCTNRNodeUnion* findByXTag(uint32_t h, uint32_t l) const;
    // The live slot with block index n and value-change file index 0 (file).
    qwrVCCTNRNodeUnion* findByBlkIdx(uint32_t n) const { return findByBlkIdxAndFileIdx(n, 0); }
    qwrVCCTNRNodeUnion* findByBlkIdxAndFileIdx(uint32_t n, uint32_t file) const;

    // ---- nested arrays ----
    // A new object of n data slots whose begin and end slots are link slots
    // to the slots before and after slot; the caller stores it in the slot
    // and makes the slot kind 10. Null when memory is exhausted or the slot
    // is not in an array.
    static qwrFlexArrMgr* expandSlot(qwrVCCTNRNodeUnion* slot, uint32_t n);

    // Memory of the object's region set (or the tagged allocator).
    void* Alloc(size_t size, const char* tag) const;
    void Free(void* p) const;

    // The slot array kept in the object's own block (POOLED), or null.
    qwrVCCTNRNodeUnion* PooledSlots() const;

private:
    // Gives back a slot array of this object that is no longer its array:
    // the pooled one stays in the object's block until the object goes.
    void FreeSlotArray(qwrVCCTNRNodeUnion* arr) const;
    static qwrVCCTNRNodeUnion* StepForward(qwrVCCTNRNodeUnion* slot, bool with_deleted);
    bool TimeRewound(const qwrVCCTNRNodeUnion* later, const qwrVCCTNRNodeUnion* earlier) const;
};

// Kind of a slot: bits 1-6 of a typed slot, 1 for a plain record.
inline uint32_t qwrFlexSlotKind(const qwrVCCTNRNodeUnion* s) {
    return (s->flag & QWR_FLEX_TYPED) ? (s->flag & QWR_FLEX_KIND_MASK) >> QWR_FLEX_KIND_SHIFT : QWR_SLOT_PLAIN;
}
inline qwrVCCTNRNodeUnion* qwrFlexArrMgr::nextSlot(qwrVCCTNRNodeUnion* slot, bool with_deleted) {
    // Kinds 1-5 are the record kinds: a step from one of them goes to the
    // next slot of its array, which is the answer when it is a record too;
    // an end slot there ends the walk (as StepForward would answer).
    if (slot) {
        const uint32_t k = qwrFlexSlotKind(slot);
        if (k >= QWR_SLOT_PLAIN && k <= QWR_SLOT_EVENT_VC) {
            const uint32_t n = qwrFlexSlotKind(slot + 1);
            if (n >= QWR_SLOT_PLAIN && n <= QWR_SLOT_EVENT_VC) return slot + 1;
            if (n == QWR_SLOT_END) return nullptr;
        }
    }
    return StepForward(slot, with_deleted);
}
inline void qwrFlexSetKind(qwrVCCTNRNodeUnion* s, uint32_t kind) {
    s->flag = (s->flag & ~QWR_FLEX_KIND_MASK) | QWR_FLEX_TYPED | ((kind << QWR_FLEX_KIND_SHIFT) & QWR_FLEX_KIND_MASK);
}
// A deleted slot that held a block keeps it in its pointer word (bit 10 of a
// typed slot is not used otherwise).
constexpr uint32_t kQwrFlexDeletedHadBlock = 1u << 10;
// The block a slot holds: the pointer word of kinds 2-6, and of a deleted
// slot that held a block when it was deleted; null otherwise. Asked several
// times for every node a load decodes, so kept inline.
inline qwrVCMemHdr* qwrFlexSlotBlock(const qwrVCCTNRNodeUnion* s) {
    const uint32_t k = qwrFlexSlotKind(s);
    if ((k >= QWR_SLOT_EMPTY && k <= QWR_SLOT_LIST) || (k == QWR_SLOT_DELETED && (s->flag & kQwrFlexDeletedHadBlock)))
        return static_cast<qwrVCMemHdr*>(qwrVCCRecPtr(s));
    return nullptr;
}
// Forgets the block of a deleted slot (its position stays in the slot).
void qwrFlexClearDeletedBlock(qwrVCCTNRNodeUnion* s);

// The flexible container's side of a build (a container is its array
// object): whether the container can take one, a record and its block put
// into the build as InsertNode would put them into the container (0, or 3
// when memory is exhausted), and the end of the build.
bool qwrFlexCtnrCanBuild(qwrVCCtnr* c);
// CreateVCCtnr of the flexible edition, with room in the container for the
// first `room` records of the build b; null when memory is exhausted.
qwrVCCtnr* qwrFlexCreateCtnrForBuild(qwrVCRegions* regions, uint32_t xtag_type, uint32_t room, qwrFlexBuild& b);
int qwrFlexCtnrBuildInsert(qwrVCCtnr* c, qwrFlexBuild& b, qwrVCCRecC r, qwrVCMemHdr* blk);
// The build's next record (before, in time, those given so far) for a
// navigation record without a block: a plain record holding only its block
// position and value-change file index, whose other fields the caller
// writes; null when memory is exhausted (the build keeps what it has).
qwrVCCTNRNodeUnion* qwrFlexCtnrBuildNav(qwrVCCtnr* c, qwrFlexBuild& b, uint32_t blk_idx, uint32_t blk_off,
                                        uint32_t file);
void qwrFlexCtnrBuildFinish(qwrVCCtnr* c, qwrFlexBuild& b);
