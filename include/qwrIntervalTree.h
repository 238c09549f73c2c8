// IntervalTree: an index of records that each cover a time interval (the
// thread records of a file's thread history), so that the records active at
// a time can be found. It is a red-black tree ordered by interval start (then
// by a third key); every node also keeps the largest interval end of its
// subtree with the value of the record that has it.
//
// The records belong to the caller; the tree keeps pointers to them and
// reads nothing but the fields below. Nodes come from a named fixed-size
// pool and are freed with the tree. The class is the library's own: a
// client only holds the pointer that qwrObject::qwrGetThreadHistory gives.
#pragma once

#include <cstdint>

#include "qwaxTypes.h"

struct sysPool;
struct _vmalloc_s;

// One interval record.
struct qwrIntervalRec {
    qwaxXTag start;  // interval start (high word, then low word)
    uint32_t key;    // orders records with equal starts
    qwaxXTag end;    // interval end
    uint32_t value;
};

class IntervalTree {
public:
    struct Node {
        qwaxXTag max_end;        // largest end in the subtree
        uint32_t max_value;      // the value that goes with it
        const qwrIntervalRec* rec;
        Node* left;
        Node* right;
        Node* parent;
        uint8_t red;             // 1 red, 0 black
    };

    // source: what the records come from (kept, not read).
    explicit IntervalTree(void* source);
    ~IntervalTree();
    IntervalTree(const IntervalTree&) = delete;
    IntervalTree& operator=(const IntervalTree&) = delete;

    // Inserts one record: its node, or null for a null record or when no
    // node can be had.
    Node* InsertInterval(const qwrIntervalRec* rec);

    // The real root (the nil sentinel when empty) and the sentinel.
    Node* GetRoot() const { return root_ ? root_->left : nullptr; }
    const Node* GetNil() const { return nil_; }
    bool IsNil(const Node* n) const { return n == nil_; }

private:
    void RotateLeft(Node* x);
    void RotateRight(Node* x);
    Node* InsertBST(Node* z);
    void UpdateMaxEnd(Node* n);

    Node* root_ = nullptr;          // the dummy root: its left child is the real root
    Node* nil_ = nullptr;           // black sentinel
    Node* cursor_ = nullptr;
    _vmalloc_s* stack_region_ = nullptr;  // "Parent_Info_Stack_Vm"
    sysPool* pool_ = nullptr;             // "Interval_Tree_Pool"
    Node** stack_ = nullptr;        // traversal stack
    void* source_ = nullptr;
    uint64_t word64_ = 0;
    uint32_t word_ = 0;
    uint32_t stack_cap_ = 128;
    uint32_t stack_top_ = 0;
    uint32_t one_ = 1;
    qwrIntervalRec* nil_rec_ = nullptr;
    qwrIntervalRec* root_rec_ = nullptr;
};
