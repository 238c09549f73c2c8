// Offset heaps of the loaders and the general heap qwrHeap.
#include "vcmem/offset_heaps.h"

#include <cstdio>
#include <cstring>

#include "sys/memory.h"
#include "sys/messages.h"
#include "vcmem/heap_sift.h"

namespace {

// Supplies the orderings for six typed array heaps and implements a general heap whose element
// size and comparison are chosen at run time. Each typed heap hands the same comparator to
// insertion and to sifting, which must agree or the top would no longer be the extreme element.
// The general heap moves raw bytes: insertion lifts an element from the end, and removal puts the
// last element at the top and sinks it through a spare buffer.
uint64_t Key64(const Off64Elem& e) { return (uint64_t{e.off_h} << 32) | e.off_l; }

struct Below32 {
    bool operator()(const Off32Elem& a, const Off32Elem& b) const { return a.off < b.off; }
};
struct Above32 {
    bool operator()(const Off32Elem& a, const Off32Elem& b) const { return a.off > b.off; }
};
struct Below64 {
    bool operator()(const Off64Elem& a, const Off64Elem& b) const { return Key64(a) < Key64(b); }
};
struct Above64 {
    bool operator()(const Off64Elem& a, const Off64Elem& b) const { return Key64(a) > Key64(b); }
};

// Orders by the low 31 bits of location, then session, then log_off in units of 2^shift. With
// shift 4, offsets 0x12 and 0x1F both give 1 and tie. A shift of 32 or more is undefined in C++,
// so it counts as 0 for both sides.
struct SessBelow32 {
    uint32_t shift;
    bool operator()(const SessVCOff32Elem& a, const SessVCOff32Elem& b) const {
        uint32_t fa = a.location & 0x7FFFFFFFu, fb = b.location & 0x7FFFFFFFu;
        if (fa != fb) return fa < fb;
        if (a.sess_idx != b.sess_idx) return a.sess_idx < b.sess_idx;
        uint32_t ba = shift < 32 ? a.log_off >> shift : 0, bb = shift < 32 ? b.log_off >> shift : 0;
        return ba < bb;
    }
};

// The top 8 bits of location take no part: 0x01000005 and 0x02000005 tie here and are decided by
// the later fields.
struct SessBelow64 {
    bool operator()(const SessVCOff64Elem& a, const SessVCOff64Elem& b) const {
        uint32_t fa = a.location & 0xFFFFFFu, fb = b.location & 0xFFFFFFu;
        if (fa != fb) return fa < fb;
        if (a.sess_idx != b.sess_idx) return a.sess_idx < b.sess_idx;
        // Runs of one block in file order: two runs of one var in a block
        // are read, and linked, in the order of their times.
        if (a.blk_idx != b.blk_idx) return a.blk_idx < b.blk_idx;
        return a.blk_off < b.blk_off;
    }
};

}  // namespace

// ---- the six heaps ------------------------------------------------------------------------

MinHeapOff32::MinHeapOff32(uint32_t cap) : qwrOffsetHeap(cap, "MinHeapOff32(): failed to allocate memory.\n") {}
qwaxRC MinHeapOff32::InsertOneElem(const Off32Elem& elem) { return InsertElem(elem, Below32{}); }
void MinHeapOff32::SiftDownRootElem() { SiftDown(Below32{}); }

MaxHeapOff32::MaxHeapOff32(uint32_t cap) : qwrOffsetHeap(cap, "MaxHeapOff32(): failed to allocate memory.\n") {}
qwaxRC MaxHeapOff32::InsertOneElem(const Off32Elem& elem) { return InsertElem(elem, Above32{}); }
void MaxHeapOff32::SiftDownRootElem() { SiftDown(Above32{}); }

MinHeapOff64::MinHeapOff64(uint32_t cap) : qwrOffsetHeap(cap, "MinHeapOff64(): failed to allocate memory.\n") {}
qwaxRC MinHeapOff64::InsertOneElem(const Off64Elem& elem) { return InsertElem(elem, Below64{}); }
void MinHeapOff64::SiftDownRootElem() { SiftDown(Below64{}); }

MaxHeapOff64::MaxHeapOff64(uint32_t cap) : qwrOffsetHeap(cap, "MaxHeapOff64(): failed to allocate memory.\n") {}
qwaxRC MaxHeapOff64::InsertOneElem(const Off64Elem& elem) { return InsertElem(elem, Above64{}); }
void MaxHeapOff64::SiftDownRootElem() { SiftDown(Above64{}); }

MinHeapSessVCOff32::MinHeapSessVCOff32(uint32_t cap, uint32_t shift)
    : qwrOffsetHeap(cap, "MinHeapSessVCOff32(): failed to allocate memory.\n"), blk_shift(shift) {}
// The comparator is rebuilt from blk_shift on each call, so blk_shift must stay the same while the
// heap holds elements.
qwaxRC MinHeapSessVCOff32::InsertOneElem(const SessVCOff32Elem& elem) { return InsertElem(elem, SessBelow32{blk_shift}); }
void MinHeapSessVCOff32::SiftDownRootElem() { SiftDown(SessBelow32{blk_shift}); }

MinHeapSessVCOff64::MinHeapSessVCOff64(uint32_t cap)
    : qwrOffsetHeap(cap, "MinHeapSessVCOff64(): failed to allocate memory.\n") {}
qwaxRC MinHeapSessVCOff64::InsertOneElem(const SessVCOff64Elem& elem) { return InsertElem(elem, SessBelow64{}); }
void MinHeapSessVCOff64::SiftDownRootElem() { SiftDown(SessBelow64{}); }

qwaxRC MinHeapSessVCOff64::RemoveMinElem(SessVCOff64Elem& out) {
    // The two false flags take the left child on a tie and let the sinking element pass below an
    // equal child.
    return qwrHeapRemoveTop(elem_arr, count, out, SessBelow64{}, false, false) ? 0 : -1;
}

// ---- qwrHeap -----------------------------------------------------------------------------

qwrHeap::qwrHeap(uint32_t max, uint32_t size, qwrHeapCompFn fn) {
    if (max == 0) {
        sysWarn("Maximum count can't less than 0 in qwrHeap().\n");
        return;
    }
    if (size == 0) {
        sysWarn("Element size can't less than 0 in qwrHeap().\n");
        return;
    }
    if (!fn) {
        sysWarn("comp_function can't be NULL in qwrHeap().\n");
        return;
    }
    // One element of scratch space, needed by SiftDownRootElem because the element size is unknown
    // at compile time.
    spare = static_cast<unsigned char*>(qwrCalloc(1, size, "qwrHeap::qwrHeap"));
    if (!spare) return;
    elem_arr = static_cast<unsigned char*>(qwrCalloc(max, size, "qwrHeap::qwrHeap"));
    if (!elem_arr) {
        qwrFree(spare);
        // Cleared so that the destructor does not free the buffer again.
        spare = nullptr;
        return;
    }
    max_count = max;
    elem_size = size;
    comp = fn;
}

// Elements are plain bytes to this heap, so anything they point to is not released.
qwrHeap::~qwrHeap() {
    qwrFree(elem_arr);
    qwrFree(spare);
}

int qwrHeap::InsertElem(const void* elem) {
    if (!elem_arr || count >= max_count) return -1;
    // The new slot is a hole that climbs while parents drop into it. Inserting 1 into 2, 5, 4
    // starts at slot 3, moves 5 and then 2 down, and gives 1, 2, 4, 5.
    uint32_t pos = count++;
    while (pos > 0) {
        uint32_t parent = (pos - 1) / 2;
        // An equal parent stops the climb, so comp must return a negative number only for a
        // strictly smaller element.
        if (comp(elem, At(parent)) >= 0) break;
        std::memcpy(At(pos), At(parent), elem_size);
        pos = parent;
    }
    std::memcpy(At(pos), elem, elem_size);
    return 0;
}

void qwrHeap::SiftDownRootElem() {
    if (!elem_arr || count == 0) return;
    // Slot 0 is overwritten by the first child that moves up, so the root is kept aside until its
    // final place is known.
    std::memcpy(spare, At(0), elem_size);
    uint32_t pos = 0;
    for (;;) {
        // Computed in 64 bits because in 32 bits a pos of 0x80000000 would wrap to child 1.
        uint64_t left = 2 * uint64_t{pos} + 1;
        if (left >= count) break;
        uint32_t c = static_cast<uint32_t>(left);
        if (left + 1 < count && comp(At(c + 1), At(c)) < 0) ++c;
        // An equal child still moves up, so equal elements do not leave in the order they were
        // inserted.
        if (comp(spare, At(c)) < 0) break;
        std::memcpy(At(pos), At(c), elem_size);
        pos = c;
    }
    std::memcpy(At(pos), spare, elem_size);
}

// Removing from 1, 2, 4, 5 returns 1, puts 5 at the top and sinks it below 2, leaving 2, 5, 4. out
// may be null only when the heap is empty.
int qwrHeap::RemoveMinElem(void* out) {
    if (!elem_arr || count == 0) {
        if (out && elem_size) std::memset(out, 0, elem_size);
        return -1;
    }
    std::memcpy(out, At(0), elem_size);
    --count;
    // When the last element was taken there is nothing left to move or sink.
    if (count > 0) {
        std::memcpy(At(0), At(count), elem_size);
        SiftDownRootElem();
    }
    return 0;
}
