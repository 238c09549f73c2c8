// Flexible arrays: slices, compaction, list mode, iteration and lookups.
#include "vcmem/flex_array.h"

#include <atomic>
#include <new>
#include <vector>

#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/settings.h"
#include "vcmem/vc_container_shared.h"

namespace {

// Nested arrays alive in the process. While there are none, counting a
// container needs no walk over its slots.
std::atomic<long> g_nested_arrays{0};

// Set by deleteSlot in the flag of a deleted slot that was not plain: the pointer word still holds
// what it held before, so the block position is not yet in the slot's own words.
// qwrFlexClearDeletedBlock copies the position over and drops the bit.
constexpr uint32_t kDeletedHadBlock = kQwrFlexDeletedHadBlock;

// Cleared memory, or (clear false) memory whose every byte read later is
// written first.
void* MemAlloc(qwrVCRegions* regions, uint64_t size, const char* tag, bool clear = true) {
    void* p = nullptr;
    // A size beyond SIZE_MAX / 2 is never passed to an allocator: p stays null and the request
    // ends in the same warning as a failed one.
    if (size <= SIZE_MAX / 2) {
        const size_t n = static_cast<size_t>(size);
        if (regions) {
            _vmalloc_s* vm = regions->InitVm(QWR_VM_CONTAINER);
            p = !vm ? nullptr : clear ? qwrVmCalloc(vm, 1, n) : qwrVmAlloc(vm, n);
        } else {
            p = clear ? qwrCalloc(1, n, tag) : qwrMalloc(n, tag);
        }
    }
    if (!p) sysWarn("Memory exhausted.\n");
    return p;
}

// The region set must be the one the memory was allocated with: null means the process heap, and
// handing a region block to the heap or the reverse would corrupt either.
void MemFree(qwrVCRegions* regions, void* p) {
    if (!p) return;
    if (!regions) {
        qwrFree(p);
        return;
    }
    if (_vmalloc_s* vm = regions->Get(QWR_VM_CONTAINER)) sysVmFree(vm, p);
}

// Slot 0 of every slot array keeps the region set of its memory in its
// start-time words.
void SetArrRegions(qwrVCCTNRNodeUnion* slot0, qwrVCRegions* regions) {
    // The pointer is copied bytewise because the field is typed as a time. The begin slot's times
    // are therefore not times, which is why TimeRewound leaves border slots out.
    static_assert(sizeof(qwaxXTag) >= sizeof(qwrVCRegions*), "the start-time words hold a pointer");
    std::memset(&slot0->start_xtag, 0, sizeof slot0->start_xtag);
    std::memcpy(&slot0->start_xtag, &regions, sizeof regions);
}
// The way back from a bare slot array to its memory: expandSlot is given only a slot, not the
// object that owns it.
qwrVCRegions* ArrRegions(const qwrVCCTNRNodeUnion* slot0) {
    qwrVCRegions* r;
    std::memcpy(&r, &slot0->start_xtag, sizeof r);
    return r;
}

uint32_t Kind(const qwrVCCTNRNodeUnion* s) { return qwrFlexSlotKind(s); }

// What the pointer word means depends on the slot's kind: an array object for a nested slot, a
// neighbouring slot for a link, the append record for a begin slot, the following array for an end
// slot. In list mode, slots[1] and the end slot hold the first and last node. Callers must know
// the kind before they choose T.
template <typename T>
T* Ptr(const qwrVCCTNRNodeUnion* s) {
    return static_cast<T*>(qwrVCCRecPtr(s));
}

// Valid only for a slot of kind QWR_SLOT_LIST, and only while slot is at the start of
// qwrFlexListNode.
qwrFlexListNode* AsListNode(qwrVCCTNRNodeUnion* s) { return reinterpret_cast<qwrFlexListNode*>(s); }

qwrVCMemHdr* SlotBlock(const qwrVCCTNRNodeUnion* s) { return qwrFlexSlotBlock(s); }

// The first live (or, when !skip_deleted, any) data slot at or after s in
// the direction of step (+1 forward, -1 backward), entering nested arrays
// and leaving them by their link slots.
qwrVCCTNRNodeUnion* Walk(qwrVCCTNRNodeUnion* s, int step, bool skip_deleted) {
    // No index is checked here: border slots stop or redirect the walk, so each array must keep
    // its first and last slot of a border kind.
    for (;;) {
        switch (Kind(s)) {
            case QWR_SLOT_PLAIN: case QWR_SLOT_EMPTY: case QWR_SLOT_LOADED: case QWR_SLOT_EVENT:
            case QWR_SLOT_EVENT_VC:
                return s;
            case QWR_SLOT_DELETED:
                if (!skip_deleted) return s;
                s += step;
                continue;
            case QWR_SLOT_NESTED: {
                qwrFlexArrMgr* a = Ptr<qwrFlexArrMgr>(s);
                // Enters at the near end for the direction. An empty nested array has slot_count
                // 2, so index 1 (forward) or 0 (backward) is already a link slot and the walk
                // leaves again at once.
                s = step > 0 ? a->slots + 1 : a->slots + a->slot_count - 2;
                continue;
            }
            case QWR_SLOT_LINK:
                // The link names the slot beside the nested one in the outer array, not the nested
                // slot itself, so no further step is taken; stepping here would skip a slot.
                s = Ptr<qwrVCCTNRNodeUnion>(s);
                if (!s) return nullptr;
                continue;
            case QWR_SLOT_BEGIN: case QWR_SLOT_END:
                return nullptr;
            default:  // a list node inside an array, or no kind at all
                QWR_VCC_CHECK();
                return nullptr;
        }
    }
}
qwrVCCTNRNodeUnion* Forward(qwrVCCTNRNodeUnion* s, bool skip_deleted) { return Walk(s, 1, skip_deleted); }
qwrVCCTNRNodeUnion* Backward(qwrVCCTNRNodeUnion* s, bool skip_deleted) { return Walk(s, -1, skip_deleted); }

// One step from a slot: a list node follows its link, an array slot walks.
qwrVCCTNRNodeUnion* Step(qwrVCCTNRNodeUnion* slot, int step, bool with_deleted) {
    if (!slot) {
        QWR_VCC_CHECK();
        return nullptr;
    }
    const uint32_t k = Kind(slot);
    if (k == QWR_SLOT_LIST) {
        qwrFlexListNode* n = step > 0 ? AsListNode(slot)->next : AsListNode(slot)->prev;
        return n ? &n->slot : nullptr;
    }
    if (k == QWR_SLOT_LINK || k == (step > 0 ? QWR_SLOT_END : QWR_SLOT_BEGIN)) return nullptr;
    return Walk(slot + step, step, !(with_deleted && k == QWR_SLOT_DELETED));
}

// Unsigned order of two times.
bool Before(const qwaxXTag& a, const qwaxXTag& b) { return vccCmpXTag(a, b) < 0; }

// Block index and file index of a slot for the block lookups: the block's
// words for the block kinds, the slot's own words for plain (and deleted
// plain) slots, the first data slot's key for a nested array.
uint64_t BlkKey(const qwrVCCTNRNodeUnion* s) {
    // The file index takes the high 32 bits, so keys order by file first and block second: file 2,
    // block 5 gives 0x200000005.
    const uint64_t file = (s->flag & QWR_FLEX_FILE_MASK) >> QWR_FLEX_FILE_SHIFT;
    uint32_t k = Kind(s);
    if (k == QWR_SLOT_NESTED) {
        qwrFlexArrMgr* a = Ptr<qwrFlexArrMgr>(s);
        if (a->slot_count <= 2) return file << 32;
        return BlkKey(a->slots + 1);
    }
    uint32_t idx = 0;
    // A deleted slot's own words count only once kDeletedHadBlock is clear; before that the index
    // is looked for through the block. A slot with no block keeps index 0.
    if (k == QWR_SLOT_PLAIN || (k == QWR_SLOT_DELETED && !(s->flag & kDeletedHadBlock))) idx = s->blk_idx;
    else if (qwrVCMemHdr* b = SlotBlock(s)) idx = b->blk_idx;
    return (file << 32) | idx;
}

// Index (1 .. count) of the last data slot of a whose key is at most the
// target; 1 when none is.
template <typename KeyLE>
uint32_t LastAtMost(const qwrFlexArrMgr* a, KeyLE le) {
    // Binary search, so le must hold for a leading run of slots and fail for the rest. Starts 10,
    // 20, 30 and target 25: mid 2 fits, found = 2; mid 3 does not, hi = 2; the result is 2.
    // Callers rule out an array without data slots first, since the 1 returned there would be its
    // closing slot.
    uint32_t lo = 1, hi = a->slot_count - 2, found = 1;
    while (lo <= hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (le(a->slots + mid)) {
            found = mid;
            lo = mid + 1;
        } else {
            if (mid == 0) break;
            hi = mid - 1;
        }
    }
    return found;
}

// Time lookup in one array (steps 2 and 3 of findByXTag): the slot found,
// before stepping over deleted slots.
qwrVCCTNRNodeUnion* FindInArray(const qwrFlexArrMgr* a, const qwaxXTag& t) {
    if (a->slot_count <= 2) {
        QWR_VCC_CHECK();  // an empty nested array
        return nullptr;
    }
    // Takes the last slot starting at or before t, then steps back while the slot before it closes
    // exactly at t, so a time on a border belongs to the earliest slot touching it. With slots
    // 10-20 and 20-30 and t = 20 the search gives the second, and the step back gives the first.
    uint32_t i = LastAtMost(a, [&](const qwrVCCTNRNodeUnion* s) { return !Before(t, s->start_xtag); });
    while (i > 1 && vccEqXTag(a->slots[i - 1].close_xtag, t)) --i;
    qwrVCCTNRNodeUnion* s = a->slots + i;
    // A nested slot is chosen by its own start and close times, so these have to agree with what
    // its array holds.
    if (Kind(s) == QWR_SLOT_NESTED) return FindInArray(Ptr<qwrFlexArrMgr>(s), t);
    return s;
}

qwrVCCTNRNodeUnion* FindBlkInArray(const qwrFlexArrMgr* a, uint64_t key) {
    if (a->slot_count <= 2) return nullptr;
    // Needs the slots in rising order of BlkKey. The search only finds the last key not above the
    // target, so equality is still tested below; a deleted slot takes part in the search but is no
    // answer.
    uint32_t i = LastAtMost(a, [&](const qwrVCCTNRNodeUnion* s) { return BlkKey(s) <= key; });
    qwrVCCTNRNodeUnion* s = a->slots + i;
    if (Kind(s) == QWR_SLOT_NESTED) return FindBlkInArray(Ptr<qwrFlexArrMgr>(s), key);
    if (Kind(s) == QWR_SLOT_DELETED || BlkKey(s) != key) return nullptr;
    return s;
}

bool Within(const qwrVCCTNRNodeUnion* slot, const qwrVCCTNRNodeUnion* first, uint64_t n) {
    // Compared as integers because the slot may belong to a different allocation, where the
    // language does not define an order of the pointers themselves.
    const auto p = reinterpret_cast<uintptr_t>(slot), b = reinterpret_cast<uintptr_t>(first);
    return p >= b && p < b + n * sizeof(qwrVCCTNRNodeUnion);
}

// The nested array (at any depth below a) whose slot array holds slot.
const qwrFlexArrMgr* NestedOwner(const qwrFlexArrMgr* a, const qwrVCCTNRNodeUnion* slot) {
    // The counter covers the whole process: zero proves this array has no nested ones, while any
    // other value only means that the slots must be looked through.
    if (g_nested_arrays.load(std::memory_order_relaxed) == 0) return nullptr;
    for (uint32_t i = 1; i + 1 < a->slot_count; ++i) {
        if (Kind(a->slots + i) != QWR_SLOT_NESTED) continue;
        const qwrFlexArrMgr* n = Ptr<qwrFlexArrMgr>(a->slots + i);
        // The array's borders count as inside. Its own slots are tested before its nested arrays
        // are entered, so the manager returned is the one whose begin count has to change.
        if (Within(slot, n->slots, n->slot_count)) return n;
        if (const qwrFlexArrMgr* deeper = NestedOwner(n, slot)) return deeper;
    }
    return nullptr;
}

long CountOf(const qwrFlexArrMgr* a) {
    // Slot 0 counts the deleted slots of its array, which stay in place. A nested slot was counted
    // as one here and is replaced by its contents, hence the - 1 below. With 5 data slots, 1
    // deleted and 1 nested holding 3 live ones: 7 - 2 - 1 = 4, then + 3 - 1 = 6.
    long n = static_cast<long>(a->slot_count) - 2 - static_cast<long>(a->slots[0].vc_count);
    if (g_nested_arrays.load(std::memory_order_relaxed) > 0) {
        for (uint32_t i = 1; i + 1 < a->slot_count; ++i)
            if (Kind(a->slots + i) == QWR_SLOT_NESTED) n += CountOf(Ptr<qwrFlexArrMgr>(a->slots + i)) - 1;
    }
    const qwrVCCTNRNodeUnion* end = a->slots + a->slot_count - 1;
    // Only an end slot outside list mode leads to a following array; in list mode the same word
    // holds the last node.
    if (Kind(end) == QWR_SLOT_END && !(a->flags & qwrFlexArrMgr::LIST_MODE))
        if (auto* next = Ptr<qwrFlexArrMgr>(end)) n += CountOf(next);
    return n;
}

bool TimeCheckOn() {
    qwrSingleton* s = qwrSingleton::GetInstance();
    return s && s->flexArrTimeCheck;
}

}  // namespace

void qwrFlexClearDeletedBlock(qwrVCCTNRNodeUnion* s) {
    if (Kind(s) != QWR_SLOT_DELETED || !(s->flag & kDeletedHadBlock)) return;
    // The position is read out of the block, so this has to run while the block still exists.
    // Afterwards BlkKey takes the slot's own words, and the block searches keep their order across
    // the deleted slot. A null pointer leaves position 0, 0.
    const qwrVCMemHdr* b = Ptr<qwrVCMemHdr>(s);
    const uint32_t idx = b ? b->blk_idx : 0, off = b ? b->blk_off : 0;
    s->blk_idx = idx;  // the slot keeps the block's position for the block lookups
    s->blk_off = off;
    s->flag &= ~kDeletedHadBlock;
}

// ---- memory ----------------------------------------------------------------------------

void* qwrFlexArrMgr::Alloc(size_t size, const char* tag) const { return MemAlloc(regions, size, tag); }
void qwrFlexArrMgr::Free(void* p) const { MemFree(regions, p); }

qwrVCCTNRNodeUnion* qwrFlexArrMgr::_allocFlexArr(uint32_t n) {
    return static_cast<qwrVCCTNRNodeUnion*>(
        Alloc(static_cast<size_t>(uint64_t{n} * sizeof(qwrVCCTNRNodeUnion)), "qwrFlexArrMgr::_allocFlexArr"));
}

qwrFlexArrMgr* qwrFlexArrMgr::_initFlexArr(qwrVCRegions* regions, qwrFlexAppendRec* append, uint32_t n) {
    // Two border slots are added to n, and the sum must fit the 32-bit slot_count.
    if (n > 0xFFFFFFFFu - 2) {
        sysWarn("Memory exhausted.\n");
        return nullptr;
    }
    void* mem = MemAlloc(regions, sizeof(qwrFlexArrMgr), "qwrFlexArrMgr::_initFlexArr");
    if (!mem) return nullptr;
    // The object is built in memory from the region or the heap, and destroy gives that memory
    // back without running a destructor. A member that owned something through its destructor
    // would leak it.
    auto* obj = new (mem) qwrFlexArrMgr();
    obj->regions = regions;
    obj->slots = obj->_allocFlexArr(n + 2);
    if (!obj->slots) {
        MemFree(regions, obj);
        return nullptr;
    }
    obj->slot_count = n + 2;
    qwrFlexSetKind(&obj->slots[0], QWR_SLOT_BEGIN);
    // The begin slot's pointer word holds the append record, null when there is none. expandSlot
    // later turns this slot into a link and overwrites the word.
    qwrVCCSetRecPtr(&obj->slots[0], append);
    SetArrRegions(&obj->slots[0], regions);
    qwrFlexSetKind(&obj->slots[n + 1], QWR_SLOT_END);
    return obj;
}

// One allocation holds the slice header and its n cleared slots. Slices are chained from the
// newest to the oldest, the order in which compact copies them.
qwrFlexSlice* qwrFlexArrMgr::_newFlexSlices(qwrFlexSlice* older, uint32_t n) {
    auto* s = static_cast<qwrFlexSlice*>(
        Alloc(sizeof(qwrFlexSlice) + uint64_t{n} * sizeof(qwrVCCTNRNodeUnion), "qwrFlexArrMgr::_newFlexSlices"));
    if (!s) return nullptr;
    s->older = older;
    s->n = n;
    return s;
}

qwrFlexAppendRec* qwrFlexArrMgr::_initRevFlexArr() {
    auto* rec = static_cast<qwrFlexAppendRec*>(Alloc(sizeof(qwrFlexAppendRec), "qwrFlexArrMgr::_initRevFlexArr"));
    if (!rec) return nullptr;
    rec->newest = _newFlexSlices(nullptr, 2);
    if (!rec->newest) {
        Free(rec);
        return nullptr;
    }
    // capacity and used are sums over all slices, not figures of the newest one.
    rec->capacity = 2;
    rec->used = 0;
    return rec;
}

qwrFlexAppendRec* qwrFlexArrMgr::newAppendRecord() {
    if (qwrFlexAppendRec* rec = AppendRec()) return rec;
    qwrFlexAppendRec* rec = _initRevFlexArr();
    // The record is hung on the begin slot only when it is complete; after a failed allocation the
    // array is as it was.
    if (rec) qwrVCCSetRecPtr(&slots[0], rec);
    return rec;
}

void qwrFlexArrMgr::destroy(qwrFlexArrMgr* obj) {
    if (!obj) return;
    if (obj->slots) {
        qwrVCCTNRNodeUnion* begin = obj->slots;
        // A nested array opens with a link slot instead, whose pointer word is a slot of the outer
        // array and must not be freed as an append record.
        if (Kind(begin) == QWR_SLOT_BEGIN) {
            if (qwrFlexAppendRec* rec = obj->AppendRec()) {
                for (qwrFlexSlice* s = rec->newest; s;) {
                    qwrFlexSlice* older = s->older;
                    obj->Free(s);
                    s = older;
                }
                obj->Free(rec);
            }
        }
        // In list mode these pointer words hold list nodes, so nothing here may be followed as an
        // array.
        if (!obj->IsListMode()) {
            for (uint32_t i = 1; i + 1 < obj->slot_count; ++i) {
                if (Kind(obj->slots + i) != QWR_SLOT_NESTED) continue;
                destroy(Ptr<qwrFlexArrMgr>(obj->slots + i));
                g_nested_arrays.fetch_sub(1, std::memory_order_relaxed);
            }
            qwrVCCTNRNodeUnion* end = obj->slots + obj->slot_count - 1;
            // The arrays chained behind this one go with it. The closing link of a nested array
            // fails the test, which keeps the outer array's slot from being destroyed as an
            // object.
            if (Kind(end) == QWR_SLOT_END) destroy(Ptr<qwrFlexArrMgr>(end));
        }
        obj->FreeSlotArray(obj->slots);
    }
    // Last, because pooled slots lie inside this block and the calls above still read the object's
    // region set.
    obj->Free(obj);
}

// ---- appending ---------------------------------------------------------------------------

qwrVCCTNRNodeUnion* qwrFlexArrMgr::appendSlot() {
    if (IsListMode()) {
        qwrFlexListNode* node = allocListNode();
        return node ? &node->slot : nullptr;
    }
    qwrFlexAppendRec* rec = newAppendRecord();
    if (!rec) return nullptr;
    // Slots are handed out from the back of the newest slice to its front. capacity - used is the
    // number of free slots, all of them in the newest slice because the older ones are full. In
    // the first slice of 2, the first append gets index 1 and the second index 0.
    if (rec->used < rec->capacity) {
        ++rec->used;
        return rec->newest->Slots() + (rec->capacity - rec->used);
    }
    const uint32_t cap = rec->capacity;
    // Each slice doubles up to 16 slots: sizes 2, 4, 8, 16, 16 give capacities 2, 6, 14, 30, 46.
    // For cap 6 the first line picks 4 and the doubling makes it 8.
    uint32_t n = cap >= 16 ? 16 : cap >= 8 ? 8 : cap >= 4 ? 4 : 2;
    if (n < 16) n *= 2;
    if (cap > 0xFFFFFFFFu - n) {
        sysWarn("Memory exhausted.\n");
        return nullptr;
    }
    qwrFlexSlice* s = _newFlexSlices(rec->newest, n);
    if (!s) return nullptr;
    // The record changes only after the slice exists, so a failed append loses nothing. The new
    // slice's last slot is the one handed out. Slots in slices do not move until compact.
    rec->newest = s;
    rec->capacity += n;
    ++rec->used;
    return s->Slots() + (n - 1);
}

bool qwrFlexArrMgr::TimeRewound(const qwrVCCTNRNodeUnion* later, const qwrVCCTNRNodeUnion* earlier) const {
    for (const qwrVCCTNRNodeUnion* s : {later, earlier}) {
        uint32_t k = Kind(s);
        if (k == QWR_SLOT_LIST || k == QWR_SLOT_BEGIN || k == QWR_SLOT_END || k == QWR_SLOT_LINK) return false;
    }
    // Touching is allowed: if the earlier record closes at 20, a start at 20 passes and a start at
    // 19 is reported. This only reports; the callers store the record all the same.
    if (!Before(later->start_xtag, earlier->close_xtag)) return false;
    sysWarn(" Time rewound. \n");
    QWR_VCC_CHECK();
    return true;
}

qwrVCCTNRNodeUnion* qwrFlexArrMgr::appendRecord(const qwrVCCTNRNodeUnion* rec) {
    if (!rec) {
        QWR_VCC_CHECK();
        return nullptr;
    }
    if (IsListMode()) return insertListNodeByXTag(rec);
    if (TimeCheckOn() && slot_count == 2) {
        if (const qwrVCCTNRNodeUnion* last = getLastAppendedSlot()) TimeRewound(rec, last);
    }
    qwrVCCTNRNodeUnion* s = appendSlot();
    // A plain copy: a block in the record does not learn its new slot here. compact sets
    // owner_node once the slot has its final place.
    if (s) *s = *rec;
    return s;
}

namespace {
// Links node into the list of obj before `before` (at the end when null).
void LinkListNode(qwrFlexArrMgr* obj, qwrFlexListNode* node, qwrFlexListNode* before) {
    // In list mode slots[1] is the list head: its pointer word is the first node and its vc_count
    // the number of nodes. The end slot's pointer word is the last node. Both have to follow each
    // change of the list's ends.
    qwrVCCTNRNodeUnion* head = obj->slots + 1;
    qwrVCCTNRNodeUnion* end = obj->slots + obj->slot_count - 1;
    qwrFlexListNode* prev = before ? before->prev : Ptr<qwrFlexListNode>(end);
    node->prev = prev;
    node->next = before;
    if (prev) prev->next = node;
    else qwrVCCSetRecPtr(head, node);
    if (before) before->prev = node;
    else qwrVCCSetRecPtr(end, node);
    ++head->vc_count;
}
// A list node always carries kind 6; a record of another kind gives up its
// pointer word.
qwrFlexListNode* NewListNode(qwrFlexArrMgr* obj, const qwrVCCTNRNodeUnion* rec, const char* tag) {
    auto* node = static_cast<qwrFlexListNode*>(obj->Alloc(sizeof(qwrFlexListNode), tag));
    if (!node) return nullptr;
    if (rec) {
        node->slot = *rec;
        if (Kind(rec) != QWR_SLOT_LIST) qwrVCCSetRecPtr(&node->slot, nullptr);
    }
    qwrFlexSetKind(&node->slot, QWR_SLOT_LIST);
    return node;
}
}  // namespace

qwrFlexListNode* qwrFlexArrMgr::allocListNode() {
    if (!IsListMode()) {
        QWR_VCC_CHECK();
        return nullptr;
    }
    qwrFlexListNode* node = NewListNode(this, nullptr, "qwrFlexArrMgr::allocListNode");
    // The node goes to the end whatever its time. The caller fills in the times and has to keep
    // the start times rising, since the searches by time stop at the first node that starts later.
    if (node) LinkListNode(this, node, nullptr);
    return node;
}

qwrFlexListNode* qwrFlexArrMgr::allocListNodeByXTag(const qwrVCCTNRNodeUnion* rec) {
    if (!IsListMode() || !rec) {
        QWR_VCC_CHECK();
        return nullptr;
    }
    qwrFlexListNode* node = NewListNode(this, rec, "qwrFlexArrMgr::allocListNodeByXTag");
    if (!node) return nullptr;
    // Looks for the first node that starts after the record, so a record with an equal start goes
    // behind those already there: 20 put into 10, 20, 20, 30 lands before 30.
    qwrFlexListNode* p = Ptr<qwrFlexListNode>(slots + 1);
    while (p && !Before(rec->start_xtag, p->slot.start_xtag)) p = p->next;
    LinkListNode(this, node, p);
    return node;
}

qwrVCCTNRNodeUnion* qwrFlexArrMgr::insertListNodeByXTag(const qwrVCCTNRNodeUnion* rec) {
    qwrFlexListNode* node = allocListNodeByXTag(rec);
    return node ? &node->slot : nullptr;
}

void qwrFlexArrMgr::freeListNode(qwrFlexListNode* node) {
    if (!node || !IsListMode()) {
        QWR_VCC_CHECK();
        return;
    }
    // A missing neighbour means the node was at that end of the list, so the head or end slot
    // takes over its link. The node's memory is gone afterwards; read its next pointer before
    // calling.
    qwrVCCTNRNodeUnion* head = slots + 1;
    qwrVCCTNRNodeUnion* end = slots + slot_count - 1;
    if (node->prev) node->prev->next = node->next;
    else qwrVCCSetRecPtr(head, node->next);
    if (node->next) node->next->prev = node->prev;
    else qwrVCCSetRecPtr(end, node->prev);
    if (head->vc_count) --head->vc_count;
    Free(node);
}

qwrVCCTNRNodeUnion* qwrFlexArrMgr::getLastAppendedSlot() const {
    // Answers only until data slots exist in the main array, so a later append after a compact
    // gives null here.
    if (slot_count != 2) return nullptr;
    const qwrFlexAppendRec* rec = AppendRec();
    if (!rec || rec->used == 0) return nullptr;
    return rec->newest->Slots() + (rec->capacity - rec->used);
}

// Merges the main array and all slices into one new array. Null means nothing changed: there was
// nothing to merge, or memory ran out before the first slot was touched. After success every slot
// pointer held from before is invalid.
qwrVCCTNRNodeUnion* qwrFlexArrMgr::compact() {
    if (IsListMode()) return nullptr;
    qwrFlexAppendRec* rec = AppendRec();
    if (!rec || rec->used == 0) return nullptr;
    if (TimeCheckOn() && slot_count > 2) {
        // The newest appended slot will lie directly behind the old last data slot, so this is the
        // one new neighbourhood between old and appended records.
        const qwrVCCTNRNodeUnion* last = rec->newest->Slots() + (rec->capacity - rec->used);
        TimeRewound(last, slots + slot_count - 2);
    }
    const uint64_t total = uint64_t{slot_count} + rec->used;
    if (total > 0xFFFFFFFFu) {
        sysWarn("Memory exhausted.\n");
        return nullptr;
    }
    qwrVCCTNRNodeUnion* arr = _allocFlexArr(static_cast<uint32_t>(total));
    if (!arr) return nullptr;
    // Old begin and data slots, then the used part of each slice, newest first.
    std::memcpy(arr, slots, uint64_t{slot_count - 1} * sizeof(qwrVCCTNRNodeUnion));
    uint64_t k = slot_count - 1;
    for (qwrFlexSlice* s = rec->newest; s;) {
        // capacity - s->n is what the older slices hold, all full, so the rest of used lies in
        // this slice. With 3 used of capacity 6 and a newest slice of 4: 3 - (6 - 4) = 1 slot,
        // from index 3. Both sums are then lowered to 2, and the older slice of 2 yields 2 - (2 -
        // 2) = 2.
        const uint32_t used_in = rec->used - (rec->capacity - s->n);
        std::memcpy(arr + k, s->Slots() + (s->n - used_in), uint64_t{used_in} * sizeof(qwrVCCTNRNodeUnion));
        k += used_in;
        rec->capacity -= s->n;
        rec->used -= used_in;
        qwrFlexSlice* older = s->older;
        Free(s);
        s = older;
    }
    // The end slot is copied whole, so its pointer to a following array survives.
    arr[total - 1] = slots[slot_count - 1];
    // Blocks and nested arrays point back at their slots.
    for (uint64_t i = 1; i + 1 < total; ++i) {
        qwrVCCTNRNodeUnion* s = arr + i;
        if (qwrVCMemHdr* b = SlotBlock(s)) {
            b->owner_node = s;
        } else if (Kind(s) == QWR_SLOT_NESTED) {
            qwrFlexArrMgr* a = Ptr<qwrFlexArrMgr>(s);
            // The links of a nested array must name the neighbours in the new array, or a walk
            // would leave it into freed memory. Arrays nested deeper hang on slots that did not
            // move.
            qwrVCCSetRecPtr(a->slots, s - 1);
            qwrVCCSetRecPtr(a->slots + a->slot_count - 1, s + 1);
        }
    }
    Free(rec);
    FreeSlotArray(slots);
    const uint32_t deleted = arr[0].vc_count;
    // The copied begin slot still names the append record freed above, so it is made anew, with
    // the deletion count and the region set put back.
    arr[0] = qwrVCCTNRNodeUnion{};
    qwrFlexSetKind(&arr[0], QWR_SLOT_BEGIN);
    arr[0].vc_count = deleted;  // deleted slots were copied along: they stay counted
    SetArrRegions(&arr[0], regions);
    slots = arr;
    slot_count = static_cast<uint32_t>(total);
    return arr;
}

// ---- building -----------------------------------------------------------------------------

bool qwrFlexArrMgr::canBuild() const {
    // A build fills an object that holds nothing yet: no data slots, no append record, not in list
    // mode.
    return !IsListMode() && slot_count == 2 && slots && Kind(slots) == QWR_SLOT_BEGIN && !AppendRec();
}

namespace {
// Where the pooled slot array starts in an object's block.
constexpr size_t kPooledSlotsAt =
    (sizeof(qwrFlexArrMgr) + alignof(qwrVCCTNRNodeUnion) - 1) / alignof(qwrVCCTNRNodeUnion) * alignof(qwrVCCTNRNodeUnion);
}  // namespace

qwrVCCTNRNodeUnion* qwrFlexArrMgr::PooledSlots() const {
    if (!(flags & POOLED)) return nullptr;
    // Computed from the object's own address, so a pooled object cannot be moved. kPooledSlotsAt
    // is the object size rounded up to the slot alignment: size 44 with alignment 8 would give (44
    // + 7) / 8 * 8 = 48.
    return reinterpret_cast<qwrVCCTNRNodeUnion*>(reinterpret_cast<char*>(const_cast<qwrFlexArrMgr*>(this)) +
                                                 kPooledSlotsAt);
}

void qwrFlexArrMgr::FreeSlotArray(qwrVCCTNRNodeUnion* arr) const {
    // Pooled slots are part of the object's block and go when the object goes.
    if (arr && arr != PooledSlots()) Free(arr);
}

qwrFlexArrMgr* qwrFlexArrMgr::_initFlexArrForBuild(qwrVCRegions* regions, uint32_t room, qwrFlexBuild& b) {
    // One block: the object, then its begin and end slots and the build's
    // room. Nothing is cleared: the two slots are written whole here, and
    // every slot of the room is written by the build before it is read.
    if (room > 0xFFFFFFFFu - 2) {
        sysWarn("Memory exhausted.\n");
        return nullptr;
    }
    const uint64_t size = kPooledSlotsAt + (uint64_t{room} + 2) * sizeof(qwrVCCTNRNodeUnion);
    void* mem = MemAlloc(regions, size, "qwrFlexArrMgr::_initFlexArrForBuild", false);
    if (!mem) return nullptr;
    auto* obj = new (mem) qwrFlexArrMgr();
    obj->regions = regions;
    obj->flags = POOLED;
    obj->slots = obj->PooledSlots();
    obj->slot_count = 2;
    obj->slots[0] = qwrVCCTNRNodeUnion{};
    qwrFlexSetKind(&obj->slots[0], QWR_SLOT_BEGIN);
    SetArrRegions(&obj->slots[0], regions);
    obj->slots[1] = qwrVCCTNRNodeUnion{};
    qwrFlexSetKind(&obj->slots[1], QWR_SLOT_END);
    // The room starts at index 2, behind the begin and end slots, and slot_count stays 2 until
    // buildFinish, so the object looks empty while it is being built.
    b = qwrFlexBuild{obj->slots, 2, room, 0};
    return obj;
}

namespace {
// The slots a build grows into come from the process heap, not the region:
// the vars of a walk grow at the same time, so an outgrown array would find
// no later taker of its size in the region and stay there as dead memory,
// while the heap merges neighbouring freed arrays and hands them to the
// load's later allocations. Every slot read later is written first, so no
// clearing.
qwrVCCTNRNodeUnion* GrowSlots(uint64_t n) {
    return static_cast<qwrVCCTNRNodeUnion*>(
        MemAlloc(nullptr, n * sizeof(qwrVCCTNRNodeUnion), "qwrFlexArrMgr::buildPrepend", false));
}
void FreeGrownSlots(qwrVCCTNRNodeUnion* arr) { MemFree(nullptr, arr); }
// The finished array of exactly n slots, from the object's region.
qwrVCCTNRNodeUnion* ExactSlots(const qwrFlexArrMgr* a, uint64_t n) {
    return static_cast<qwrVCCTNRNodeUnion*>(
        MemAlloc(a->regions, n * sizeof(qwrVCCTNRNodeUnion), "qwrFlexArrMgr::buildFinish", false));
}
}  // namespace

qwrVCCTNRNodeUnion* qwrFlexArrMgr::buildPrepend(qwrFlexBuild& b) {
    // The room is filled from its back, like a slice. When 4 of 4 are used, the new room is 8: the
    // old records go to indexes 5 to 8, and the next one gets index 1 + 8 - 5 = 4. Growing moves
    // the records, so a slot pointer from an earlier call no longer holds.
    if (b.used == b.cap) {
        const uint64_t cap = b.cap ? uint64_t{b.cap} * 2 : 2;
        if (cap + 2 > 0xFFFFFFFFu) {
            sysWarn("Memory exhausted.\n");
            return nullptr;
        }
        // The two extra slots are places for a begin and an end slot around the room.
        qwrVCCTNRNodeUnion* arr = GrowSlots(cap + 2);
        if (!arr) return nullptr;
        if (b.used)
            std::memcpy(arr + 1 + cap - b.used, b.arr + b.first + b.cap - b.used,
                        uint64_t{b.used} * sizeof(qwrVCCTNRNodeUnion));
        if (b.arr != slots) FreeGrownSlots(b.arr);  // the object's own array stays its array
        b.arr = arr;
        b.first = 1;
        b.cap = static_cast<uint32_t>(cap);
    }
    ++b.used;
    // The slot is not cleared; the caller has to write all of it.
    return b.arr + b.first + b.cap - b.used;
}

void qwrFlexArrMgr::buildFinish(qwrFlexBuild& b) {
    qwrVCCTNRNodeUnion* arr = b.arr;
    const uint32_t n = b.used, cap = b.cap;
    const bool blocks = b.blocks;
    // The records as given (newest first): first[n - 1], first[n - 2], ...
    qwrVCCTNRNodeUnion* first = arr ? arr + b.first + cap - n : nullptr;
    // The build state is emptied first, so on each way out b no longer names an array that is
    // freed or taken over here.
    b = qwrFlexBuild{};
    if (!arr) return;
    const bool own = arr == slots;
    // The records appended as given, then merged (as far as memory allows).
    const auto appendGiven = [&] {
        // The copy lets the grown array be freed before the slices are allocated. Appending starts
        // with the record given first, at the highest index, so compact leaves them in the same
        // order.
        std::vector<qwrVCCTNRNodeUnion> given(first, first + n);
        if (!own) FreeGrownSlots(arr);
        for (uint32_t i = n; i-- > 0;) {
            qwrVCCTNRNodeUnion* s = appendRecord(&given[i]);
            // Set already for the slot in the slice, because compact may fail and leave the
            // records there.
            if (qwrVCMemHdr* blk = s ? SlotBlock(s) : nullptr) blk->owner_node = s;
        }
        compact();
    };
    if (n != 0 && !canBuild()) {
        // Not a build's object after all.
        QWR_VCC_CHECK();
        // Appending keeps the data the object already has; the direct way below would replace it.
        appendGiven();
        return;
    }
    if (n == 0) {
        if (!own) FreeGrownSlots(arr);
        return;
    }
    if (TimeCheckOn())
        for (uint32_t i = n - 1; i-- > 0;) TimeRewound(first + i, first + i + 1);
    if (!own) {
        // The records move from the heap into an array of their exact size.
        qwrVCCTNRNodeUnion* exact = ExactSlots(this, uint64_t{n} + 2);
        if (!exact) {
            appendGiven();
            return;
        }
        std::memcpy(exact + 1, first, uint64_t{n} * sizeof(qwrVCCTNRNodeUnion));
        FreeGrownSlots(arr);
        arr = exact;
        first = exact + 1;
    }
    // Saved before the move: in a pooled array the end slot is at index 1, where the first record
    // goes. With room 5 and 3 records these lie at 4 to 6, move to 1 to 3, and the end slot goes
    // to index 4. The ranges can overlap, hence memmove.
    const qwrVCCTNRNodeUnion end = slots[slot_count - 1];
    if (own) {
        std::memmove(arr + 1, first, uint64_t{n} * sizeof(qwrVCCTNRNodeUnion));
    } else {
        if (first != arr + 1) std::memmove(arr + 1, first, uint64_t{n} * sizeof(qwrVCCTNRNodeUnion));
        const uint32_t deleted = slots[0].vc_count;
        arr[0] = qwrVCCTNRNodeUnion{};
        qwrFlexSetKind(&arr[0], QWR_SLOT_BEGIN);
        arr[0].vc_count = deleted;
        SetArrRegions(&arr[0], regions);
        FreeSlotArray(slots);
        slots = arr;
    }
    arr[n + 1] = end;
    // The walk is made only when the build was marked as holding blocks. Whoever writes a record
    // with a block has to set the mark, or owner_node keeps naming the place before the move.
    if (blocks)
        for (uint32_t i = 1; i <= n; ++i)
            if (qwrVCMemHdr* blk = SlotBlock(arr + i)) blk->owner_node = arr + i;
    slot_count = n + 2;
}

// ---- deleting and counting ---------------------------------------------------------------

bool qwrFlexArrMgr::deleteSlot(qwrVCCTNRNodeUnion* slot) {
    if (!slot) {
        QWR_VCC_CHECK();
        return false;
    }
    if (IsListMode()) {
        // slots[1] is the list head and not a node, so it is refused. A node is unlinked and freed
        // at once; list mode keeps no deleted slots.
        if (slot == slots + 1 || Kind(slot) != QWR_SLOT_LIST) {
            QWR_VCC_CHECK();
            return false;
        }
        freeListNode(AsListNode(slot));
        return true;
    }
    const uint32_t k = Kind(slot);
    // A second deletion succeeds without being counted again, which would lower getCount twice.
    if (k == QWR_SLOT_DELETED) return true;
    if (k < QWR_SLOT_PLAIN || k > QWR_SLOT_EVENT_VC) {
        QWR_VCC_CHECK();
        return false;
    }
    // The array whose begin slot counts the deletion: this object's (its
    // array or its slices), or the nested array holding the slot. A record
    // that lies in none of them is not a slot of this object.
    qwrVCCTNRNodeUnion* counter = slots;
    if (!Within(slot, slots, slot_count)) {
        bool in_slice = false;
        if (const qwrFlexAppendRec* rec = AppendRec())
            for (qwrFlexSlice* s = rec->newest; s && !in_slice; s = s->older) in_slice = Within(slot, s->Slots(), s->n);
        if (!in_slice) {
            const qwrFlexArrMgr* owner = NestedOwner(this, slot);
            if (!owner) {
                QWR_VCC_CHECK();
                return false;
            }
            counter = owner->slots;
        }
    }
    // The slot keeps its place, its times and its pointer word, so the array stays searchable;
    // only the kind, this bit and the count change.
    uint32_t had_block = k == QWR_SLOT_PLAIN ? 0 : kDeletedHadBlock;
    qwrFlexSetKind(slot, QWR_SLOT_DELETED);
    slot->flag = (slot->flag & ~kDeletedHadBlock) | had_block;
    ++counter->vc_count;
    return true;
}

uint32_t qwrFlexArrMgr::getCount() const {
    if (IsListMode()) return slots[1].vc_count;
    long n = CountOf(this);
    // Deletions in slices are counted at once, but the slices' slots join slot_count only in
    // compact. Two appended and one deleted give 2 - 2 - 1 = -1 before the merge, returned as 0,
    // and 4 - 2 - 1 = 1 after it.
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// ---- iteration ---------------------------------------------------------------------------

qwrVCCTNRNodeUnion* qwrFlexArrMgr::firstSlot(bool with_deleted) const {
    // In list mode the head's pointer word is the first node, null for an empty list. Otherwise
    // only the main array is seen: records still in slices appear after compact.
    if (IsListMode()) return Ptr<qwrVCCTNRNodeUnion>(slots + 1);
    return Forward(slots + 1, !with_deleted);
}

qwrVCCTNRNodeUnion* qwrFlexArrMgr::lastSlot() const {
    if (IsListMode()) return Ptr<qwrVCCTNRNodeUnion>(slots + slot_count - 1);
    // Follows the chain of end slots to the last array. A nested array closes with a link, whose
    // pointer word is a slot, so this is for arrays that close with an end slot.
    const qwrFlexArrMgr* a = this;
    while (auto* next = Ptr<qwrFlexArrMgr>(a->slots + a->slot_count - 1)) a = next;
    return Backward(a->slots + a->slot_count - 2, true);
}

qwrVCCTNRNodeUnion* qwrFlexArrMgr::StepForward(qwrVCCTNRNodeUnion* slot, bool with_deleted) {
    return Step(slot, 1, with_deleted);
}

qwrVCCTNRNodeUnion* qwrFlexArrMgr::prevSlot(qwrVCCTNRNodeUnion* slot) { return Step(slot, -1, false); }

// ---- lookups -----------------------------------------------------------------------------

qwrVCCTNRNodeUnion* qwrFlexArrMgr::findByXTag(uint32_t h, uint32_t l) const {
    const qwaxXTag t{h, l};
    if (IsListMode()) {
        qwrFlexListNode* first = Ptr<qwrFlexListNode>(slots + 1);
        qwrFlexListNode* before = nullptr;
        for (qwrFlexListNode* p = first; p; p = p->next) {
            if (Before(t, p->slot.start_xtag)) break;
            // On an equal start the node before wins if it closes at t, the same border rule as in
            // FindInArray. With no equal start the last node starting before t is returned, or the
            // first node when t is earlier than all.
            if (vccEqXTag(p->slot.start_xtag, t)) {
                if (p->prev && vccEqXTag(p->prev->slot.close_xtag, t)) return &p->prev->slot;
                return &p->slot;
            }
            before = p;
        }
        if (before) return &before->slot;
        return first ? &first->slot : nullptr;
    }
    if (slot_count <= 2) return nullptr;
    qwrVCCTNRNodeUnion* s = FindInArray(this, t);
    if (!s) return nullptr;
    if (Kind(s) == QWR_SLOT_DELETED) {
        // A deleted hit gives way to the nearest live slot before it, or after it when none is
        // before.
        qwrVCCTNRNodeUnion* live = Backward(s, true);
        s = live ? live : Forward(s, true);
        if (!s) return nullptr;
    }
    // Happens when t lies before the first slot or when the search had to move forward past
    // deleted ones; the slot before is preferred if there is one.
    if (Before(t, s->start_xtag)) {
        qwrVCCTNRNodeUnion* p = prevSlot(s);
        return p ? p : s;
    }
    if (!Before(s->close_xtag, t)) return s;
    // The slot found closes before t. The next one is taken only if it starts exactly at t. With
    // 10-20, a deleted 20-30, 30-40 and t = 30, the search lands on the deleted slot, falls back
    // to 10-20, and this step gives 30-40; for t = 25 the answer stays 10-20.
    qwrVCCTNRNodeUnion* n = nextSlot(s, false);
    return n && vccEqXTag(n->start_xtag, t) ? n : s;
}

qwrVCCTNRNodeUnion* qwrFlexArrMgr::findByBlkIdxAndFileIdx(uint32_t n, uint32_t file) const {
    const uint64_t key = (uint64_t{file} << 32) | n;
    // The list is ordered by time and not by block position, so each node is compared.
    if (IsListMode()) {
        for (qwrFlexListNode* p = Ptr<qwrFlexListNode>(slots + 1); p; p = p->next)
            if (BlkKey(&p->slot) == key) return &p->slot;
        return nullptr;
    }
    return FindBlkInArray(this, key);
}

// ---- nested arrays -------------------------------------------------------------------------

qwrFlexArrMgr* qwrFlexArrMgr::expandSlot(qwrVCCTNRNodeUnion* slot, uint32_t n) {
    // Makes an array of n cleared slots to stand in the place of slot, which itself is not
    // changed. The caller has to give it the nested kind and the returned pointer; until then
    // neither Walk nor destroy finds the new array. The slot must be in a slot array, since a
    // slice has no begin or link slot for the search below to stop at.
    if (!slot) {
        QWR_VCC_CHECK();
        return nullptr;
    }
    const uint32_t k = Kind(slot);
    if (k < QWR_SLOT_PLAIN || k > QWR_SLOT_DELETED || k == QWR_SLOT_LIST) {
        QWR_VCC_CHECK();
        return nullptr;
    }
    // The slot lies in an array: its slot 0 names the region set.
    qwrVCCTNRNodeUnion* slot0 = slot;
    while (Kind(slot0) != QWR_SLOT_BEGIN && Kind(slot0) != QWR_SLOT_LINK) --slot0;
    qwrFlexArrMgr* a = _initFlexArr(ArrRegions(slot0), nullptr, n);
    if (!a) return nullptr;
    // Only kind and pointer word change; the region set written by _initFlexArr stays, so slots of
    // this array can be expanded in turn.
    qwrFlexSetKind(&a->slots[0], QWR_SLOT_LINK);
    qwrVCCSetRecPtr(&a->slots[0], slot - 1);
    qwrFlexSetKind(&a->slots[n + 1], QWR_SLOT_LINK);
    qwrVCCSetRecPtr(&a->slots[n + 1], slot + 1);
    // Matched by the decrement in destroy. If it were left out, counting and deleting would take
    // the short way and miss the nested slots.
    g_nested_arrays.fetch_add(1, std::memory_order_relaxed);
    return a;
}
