// Offset heaps of the whole-file and session loaders: binary heaps of fixed
// capacity in one array, sorting value-change chain positions (max-heaps,
// walked from the end of the file backwards) and value-change runs (min-heaps,
// read in file order so that each block is decompressed once); and qwrHeap, a
// heap of caller-sized elements ordered by a caller's comparator.
//
// The loaders read count and the top element (elem_arr[0]) directly and
// remove the top themselves (copy it out, decrement count, copy the last
// element to the top, SiftDownRootElem), or with RemoveMinElem where there is
// one. A heap whose array could not be allocated prints its constructor's
// message on standard error and is not valid (IsValid); its users answer -3.
// Every key comparison is unsigned.
#pragma once

#include <cstdint>

#include "qwaxTypes.h"
#include "vcmem/heap_sift.h"

struct qwrVar;

struct Off32Elem {
    uint32_t off;  // file offset
    qwrVar* var;
};

struct Off64Elem {
    uint32_t off_h;  // offset high word
    uint32_t off_l;  // offset low word
    qwrVar* var;
};

struct SessVCOff32Elem {
    qwrVar* var;
    uint32_t log_off;     // value-change logical offset
    uint32_t vc_count;    // value-change count
    uint32_t clk_repeat;  // clock repeat count (0 when none)
    uint32_t sess_idx;    // session index
    uint32_t location;    // bit 31: the run lies inside the chain record; bits 0-30: value-change file index
};

struct SessVCOff64Elem {
    qwrVar* var;
    uint32_t blk_idx;     // block index
    uint32_t blk_off;     // offset in block
    uint32_t vc_count;
    uint32_t clk_repeat;
    uint32_t sess_idx;
    uint32_t location;    // bit 24: the run lies inside the chain record; bits 0-23: value-change file index
};

// The common body of the six offset heaps: inserting into a full heap prints
// "InsertOneElem(): no room for the new element, return!\n" and drops the
// element (-1); a heap that is not valid gives -3.
template <class Elem>
class qwrOffsetHeap : public qwrFixedHeap<Elem> {
protected:
    qwrOffsetHeap(uint32_t capacity, const char* failure_message)
        : qwrFixedHeap<Elem>(capacity, failure_message, "qwrOffsetHeap") {}
    template <class Above>
    qwaxRC InsertElem(const Elem& elem, Above above) {
        return this->Insert(elem, above, "InsertOneElem(): no room for the new element, return!\n");
    }
    template <class Above>
    void SiftDown(Above above) {
        qwrHeapSiftDown(this->elem_arr, this->count, above, false, false);
    }
};

class MinHeapOff32 : public qwrOffsetHeap<Off32Elem> {
public:
    explicit MinHeapOff32(uint32_t capacity);
    qwaxRC InsertOneElem(const Off32Elem& elem);
    void SiftDownRootElem();
};

class MaxHeapOff32 : public qwrOffsetHeap<Off32Elem> {
public:
    explicit MaxHeapOff32(uint32_t capacity);
    qwaxRC InsertOneElem(const Off32Elem& elem);
    void SiftDownRootElem();
};

class MinHeapOff64 : public qwrOffsetHeap<Off64Elem> {
public:
    explicit MinHeapOff64(uint32_t capacity);
    qwaxRC InsertOneElem(const Off64Elem& elem);
    void SiftDownRootElem();
};

class MaxHeapOff64 : public qwrOffsetHeap<Off64Elem> {
public:
    explicit MaxHeapOff64(uint32_t capacity);
    qwaxRC InsertOneElem(const Off64Elem& elem);
    void SiftDownRootElem();
};

// Orders by value-change file index, then session index, then block index
// (log_off >> block shift, the log2 of the value-change block size).
class MinHeapSessVCOff32 : public qwrOffsetHeap<SessVCOff32Elem> {
public:
    MinHeapSessVCOff32(uint32_t capacity, uint32_t blk_shift);
    qwaxRC InsertOneElem(const SessVCOff32Elem& elem);
    void SiftDownRootElem();
    uint32_t blk_shift;
};

// Orders by value-change file index, then session index, then block index.
class MinHeapSessVCOff64 : public qwrOffsetHeap<SessVCOff64Elem> {
public:
    explicit MinHeapSessVCOff64(uint32_t capacity);
    qwaxRC InsertOneElem(const SessVCOff64Elem& elem);
    void SiftDownRootElem();
    // The top element: 0; an empty heap prints "RemoveMinElem(): no element
    // at all, return.\n" and gives a zeroed element and -1.
    qwaxRC RemoveMinElem(SessVCOff64Elem& out);
};

// comp(a, b) < 0 means a belongs above b.
typedef int (*qwrHeapCompFn)(const void* a, const void* b);

class qwrHeap {
public:
    // A zero maximum count or element size, or a null comparator, is refused
    // with a warning; a refused heap is not valid.
    qwrHeap(uint32_t max_count, uint32_t elem_size, qwrHeapCompFn comp);
    ~qwrHeap();
    qwrHeap(const qwrHeap&) = delete;
    qwrHeap& operator=(const qwrHeap&) = delete;

    bool IsValid() const { return elem_arr != nullptr; }
    // Copies elem_size bytes in: 0, or -1 when the heap is full or not valid.
    int InsertElem(const void* elem);
    void SiftDownRootElem();
    // The top element into out: 0; an empty heap zero-fills out: -1.
    int RemoveMinElem(void* out);
    // Element i.
    void* At(uint32_t i) const { return elem_arr + uint64_t{i} * elem_size; }

    uint32_t max_count = 0;
    uint32_t elem_size = 0;
    qwrHeapCompFn comp = nullptr;
    uint32_t count = 0;
    unsigned char* elem_arr = nullptr;
    unsigned char* spare = nullptr;
};
