// The two moves of the array heaps of the loaders: element i has children
// 2i+1 and 2i+2 and parent (i-1)/2. above(a, b) is true when a belongs
// strictly above b (smaller for min-heaps, larger for max-heaps).
#pragma once

#include <cstdint>
#include <cstdio>

#include "qwaxTypes.h"
#include "sys/memory.h"

// Places e in the hole at pos and moves it up while it is strictly above its
// parent (an equal parent stops the climb).
template <class Elem, class Above>
void qwrHeapSiftUp(Elem* a, uint32_t pos, const Elem& e, Above above) {
    while (pos > 0) {
        uint32_t parent = (pos - 1) / 2;
        if (!above(e, a[parent])) break;
        a[pos] = a[parent];
        pos = parent;
    }
    a[pos] = e;
}

// Moves the root element down to its place among count elements. The better
// child is the left one unless the right one is strictly above it (with
// tie_right: unless the left one is strictly above the right one). The
// element stops above a child it is strictly above (with equal_stops: above
// any child that is not strictly above it).
template <class Elem, class Above>
void qwrHeapSiftDown(Elem* a, uint32_t count, Above above, bool tie_right, bool equal_stops) {
    if (count == 0) return;
    Elem e = a[0];
    uint32_t pos = 0;
    for (;;) {
        uint64_t left = 2 * uint64_t{pos} + 1;
        if (left >= count) break;
        uint32_t c = static_cast<uint32_t>(left);
        if (left + 1 < count) {
            const Elem& l = a[left];
            const Elem& r = a[left + 1];
            bool right = tie_right ? !above(l, r) : above(r, l);
            if (right) c = static_cast<uint32_t>(left + 1);
        }
        bool stop = equal_stops ? !above(a[c], e) : above(e, a[c]);
        if (stop) break;
        a[pos] = a[c];
        pos = c;
    }
    a[pos] = e;
}

// Takes the top element out of a heap of count elements into out: the last
// element moves to the top and sinks as qwrHeapSiftDown. An empty heap
// prints "RemoveMinElem(): no element at all, return.\n" on standard error
// and gives a zeroed element; false.
template <class Elem, class Above>
bool qwrHeapRemoveTop(Elem* a, uint32_t& count, Elem& out, Above above, bool tie_right, bool equal_stops) {
    if (count == 0) {
        std::fputs("RemoveMinElem(): no element at all, return.\n", stderr);
        out = Elem{};
        return false;
    }
    out = a[0];
    --count;
    a[0] = a[count];
    qwrHeapSiftDown(a, count, above, tie_right, equal_stops);
    return true;
}

// A heap of fixed capacity in one zeroed array. The public members are read
// directly by the loaders (count, the top element elem_arr[0]).
template <class Elem>
class qwrFixedHeap {
public:
    qwrFixedHeap(const qwrFixedHeap&) = delete;
    qwrFixedHeap& operator=(const qwrFixedHeap&) = delete;

    bool IsValid() const { return valid_; }

    Elem* elem_arr = nullptr;
    uint32_t capacity = 0;
    uint32_t count = 0;

protected:
    // A failed allocation prints failure_message (when given) on standard
    // error and leaves the heap not valid; capacity 0 needs no array.
    qwrFixedHeap(uint32_t cap, const char* failure_message, const char* tag) {
        if (cap == 0) return;
        elem_arr = static_cast<Elem*>(qwrCalloc(cap, sizeof(Elem), tag));
        if (!elem_arr) {
            if (failure_message) std::fputs(failure_message, stderr);
            valid_ = false;
            return;
        }
        capacity = cap;
    }
    ~qwrFixedHeap() {
        qwrFree(elem_arr);
        elem_arr = nullptr;
    }
    // 0; a full heap prints no_room on standard error and drops the element
    // (-1); -3 when the heap is not valid.
    template <class Above>
    qwaxRC Insert(const Elem& elem, Above above, const char* no_room) {
        if (!valid_) return -3;
        if (count >= capacity) {
            std::fputs(no_room, stderr);
            return -1;
        }
        qwrHeapSiftUp(elem_arr, count, elem, above);
        ++count;
        return 0;
    }

private:
    bool valid_ = true;
};
