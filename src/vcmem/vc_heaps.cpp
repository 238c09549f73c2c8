// Container heaps of the on-demand loader and the bus former.
#include "vcmem/vc_heaps.h"

#include <cstdio>
#include <cstring>

#include "sys/memory.h"
#include "vcmem/heap_sift.h"

namespace {

// Orders elements with a comparator per heap, while the sifting itself is done by the shared heap
// functions. VCCMinHeap keeps the lowest block position at the root and grows on demand; both of
// its public inserts go through one private method that settles the key before placing the
// element. The two time heaps have a fixed capacity and keep the latest change at the root, where
// a caller can alter it and then sift it down.
const char kNoRoom[] = "InsertOneElem(): no room for the new element, return.\n";

struct VCCBelow {  // a strictly below b in key order: a belongs above b in the min-heap
    bool operator()(const VCCMinHeapElem& a, const VCCMinHeapElem& b) const {
        // The offset only breaks ties within a block: (2, 900) comes out before (3, 0).
        if (a.blk_idx != b.blk_idx) return a.blk_idx < b.blk_idx;
        return a.blk_off < b.blk_off;
    }
};

struct Later32 {
    bool operator()(const HeapXTag32Elem& a, const HeapXTag32Elem& b) const {
        // At equal times the higher sequence number wins, so (50, 3) ranks above (50, 2), and both
        // rank above (49, 9).
        if (a.xtag != b.xtag) return a.xtag > b.xtag;
        return a.seq_num > b.seq_num;
    }
};

struct Later64 {
    bool operator()(const HeapXTag64Elem& a, const HeapXTag64Elem& b) const {
        // The high word decides first: (1, 0) is later than (0, 0xFFFFFFFF).
        if (a.xtag_h != b.xtag_h) return a.xtag_h > b.xtag_h;
        if (a.xtag_l != b.xtag_l) return a.xtag_l > b.xtag_l;
        return a.seq_num > b.seq_num;
    }
};

}  // namespace

// ---- VCCMinHeap ------------------------------------------------------------------------

VCCMinHeap::VCCMinHeap(uint32_t cap, int mode, VCCNodeKeyFn key_fn) : key_mode(mode), key_fn_(key_fn) {
    // A zero capacity still leaves a valid heap; the first insert grows it to one element.
    if (cap == 0) return;
    elem_arr = static_cast<VCCMinHeapElem*>(qwrCalloc(cap, sizeof(VCCMinHeapElem), "VCCMinHeap::VCCMinHeap"));
    if (!elem_arr) {
        std::fputs("VCCMinHeap(): failed to allocate memory.\n", stderr);
        valid_ = false;
        return;
    }
    capacity = cap;
}

VCCMinHeap::~VCCMinHeap() {
    qwrFree(elem_arr);
    elem_arr = nullptr;
}

qwaxRC VCCMinHeap::Insert(VCCMinHeapElem elem, bool by_blk_idx_only) {
    if (!valid_) return -3;
    if (count == capacity) {
        // Capacity runs 0, 1, 2, 4 and so on. The 64-bit product keeps doubling 0x80000000 from
        // wrapping to 0, and that size is refused.
        uint64_t grown = capacity ? uint64_t{capacity} * 2 : 1;
        void* arr = grown <= 0xFFFFFFFFu ? qwrRealloc(elem_arr, grown * sizeof(VCCMinHeapElem), "VCCMinHeap::InsertOneElem")
                                         : nullptr;
        if (!arr) {
            std::fputs("Out of memory, failed to allocate an VC container heap tree.\n", stderr);
            return -3;
        }
        elem_arr = static_cast<VCCMinHeapElem*>(arr);
        // Clears just the added slots, so it must run while capacity still holds the old size.
        std::memset(elem_arr + capacity, 0, (grown - capacity) * sizeof(VCCMinHeapElem));
        capacity = static_cast<uint32_t>(grown);
    }
    if (key_fn_) key_fn_(elem.node, &elem.blk_idx, &elem.blk_off);
    // Must follow the key function, which would write the offset back. With it zeroed, nodes of
    // one block compare equal.
    if (by_blk_idx_only) elem.blk_off = 0;
    qwrHeapSiftUp(elem_arr, count, elem, VCCBelow{});
    ++count;
    return 0;
}

qwaxRC VCCMinHeap::InsertOneElem(const VCCMinHeapElem& elem) { return Insert(elem, false); }

qwaxRC VCCMinHeap::InsertOneElemByVar(const VCCMinHeapElem& elem) { return Insert(elem, true); }

qwaxRC VCCMinHeap::RemoveMinElem(VCCMinHeapElem& out) {
    return qwrHeapRemoveTop(elem_arr, count, out, VCCBelow{}, false, true) ? 0 : -1;
}

// ---- HeapXTag32 / HeapXTag64 ------------------------------------------------------------

HeapXTag32::HeapXTag32(uint32_t cap) : qwrFixedHeap(cap, nullptr, "HeapXTag32::HeapXTag32") {}

qwaxRC HeapXTag32::InsertOneElem(const HeapXTag32Elem& elem) { return Insert(elem, Later32{}, kNoRoom); }

// If a root at time 90 is changed to 40 above a child at 70, the child moves up. The rest of the
// heap must already be in order.
void HeapXTag32::SiftDownRootElem() { qwrHeapSiftDown(elem_arr, count, Later32{}, true, false); }

HeapXTag64::HeapXTag64(uint32_t cap)
    : qwrFixedHeap(cap, "HeapXTag64(): failed to allocate memory.\n", "HeapXTag64::HeapXTag64") {}

qwaxRC HeapXTag64::InsertOneElem(const HeapXTag64Elem& elem) { return Insert(elem, Later64{}, kNoRoom); }

void HeapXTag64::SiftDownRootElem() { qwrHeapSiftDown(elem_arr, count, Later64{}, true, false); }
