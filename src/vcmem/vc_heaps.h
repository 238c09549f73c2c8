// Heaps of the on-demand loader and of the bus former: VCCMinHeap orders
// (container node, var) pairs by the position of the node's block in the
// file, so each file block is decompressed once for every var that has a
// node in it; HeapXTag32 and HeapXTag64 order the current value changes of
// the members of a formed bus by time, latest at the root.
//
// Messages go straight to standard error. A heap whose array could not be
// allocated is left empty and not valid (IsValid); its inserts give -3.
#pragma once

#include <cstdint>

#include "qwaxTypes.h"
#include "vcmem/heap_sift.h"

struct qwrVar;
class qwrVCIterOne;

// ---- VCCMinHeap ------------------------------------------------------------------------

// The element: a container node, its var, and the node's key (block index,
// block offset) kept in the element.
struct VCCMinHeapElem {
    void* node;
    qwrVar* var;
    uint32_t blk_idx;
    uint32_t blk_off;
};

// Reads the key of a node (through the file's container table).
typedef void (*VCCNodeKeyFn)(const void* node, uint32_t* blk_idx, uint32_t* blk_off);

class VCCMinHeap {
public:
    // key_mode is the file's container kind: 0 (AVL) orders by (block index,
    // block offset), 1 (flexible) by block index. With a key function the
    // inserts read the node's key through it; without one the key in the
    // element is used as given.
    VCCMinHeap(uint32_t capacity, int key_mode, VCCNodeKeyFn key_fn = nullptr);
    ~VCCMinHeap();
    VCCMinHeap(const VCCMinHeap&) = delete;
    VCCMinHeap& operator=(const VCCMinHeap&) = delete;

    bool IsValid() const { return valid_; }

    // Insert by (block index, block offset) and by block index. A full heap
    // doubles its array first. 0, or -3 when it cannot grow (nothing is
    // inserted) or the heap is not valid.
    qwaxRC InsertOneElem(const VCCMinHeapElem& elem);
    qwaxRC InsertOneElemByVar(const VCCMinHeapElem& elem);
    // The root element: 0; an empty heap gives -1 and a null element.
    qwaxRC RemoveMinElem(VCCMinHeapElem& out);

    VCCMinHeapElem* elem_arr = nullptr;
    uint32_t capacity = 0;
    uint32_t count = 0;
    int key_mode = 0;

private:
    qwaxRC Insert(VCCMinHeapElem elem, bool by_blk_idx_only);
    VCCNodeKeyFn key_fn_;
    bool valid_ = true;
};

// ---- HeapXTag32 / HeapXTag64 ------------------------------------------------------------

struct HeapXTag32Elem {
    uint32_t xtag;        // low word of the time
    uint32_t seq_num;
    uint32_t member_idx;
    unsigned char* val;
    qwrVCIterOne* hdl;
};

struct HeapXTag64Elem {
    uint32_t xtag_h;
    uint32_t xtag_l;
    uint32_t seq_num;
    uint32_t member_idx;
    unsigned char* val;
    qwrVCIterOne* hdl;
};

// Largest (time, sequence number) at the root; fixed capacity. Inserting
// into a full heap prints "InsertOneElem(): no room for the new element,
// return.\n" and gives -1; a heap that is not valid gives -3.
class HeapXTag32 : public qwrFixedHeap<HeapXTag32Elem> {
public:
    explicit HeapXTag32(uint32_t capacity);
    qwaxRC InsertOneElem(const HeapXTag32Elem& elem);
    // Moves the root down after the caller changed or replaced it.
    void SiftDownRootElem();
};

class HeapXTag64 : public qwrFixedHeap<HeapXTag64Elem> {
public:
    explicit HeapXTag64(uint32_t capacity);
    qwaxRC InsertOneElem(const HeapXTag64Elem& elem);
    void SiftDownRootElem();
};
