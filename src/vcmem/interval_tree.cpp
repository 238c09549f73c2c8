// The interval tree of include/qwrIntervalTree.h: red-black insertion with
// the subtree maximum end kept on every node.
#include "qwrIntervalTree.h"

#include <cstring>

#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/pool.h"

namespace {

// Builds a balanced search tree of intervals that is ordered by start and then key, while each
// inserted node also records the largest end in its subtree and the largest value found with that
// end. InsertInterval takes a node from the pool, InsertBST links it and refreshes the maxima up
// to the top, and then recolouring and rotations restore the red-black rules. Two black sentinels
// are shared by these steps: nil_ stands for every absent child, and root_ sits above the tree,
// whose real top is root_->left.
uint64_t U64(const qwaxXTag& t) { return (uint64_t{t.H} << 32) | t.L; }

// a orders before b: smaller start, or equal start and smaller key.
bool Less(const qwrIntervalRec* a, const qwrIntervalRec* b) {
    const uint64_t sa = U64(a->start), sb = U64(b->start);
    return sa < sb || (sa == sb && a->key < b->key);
}

}  // namespace

IntervalTree::IntervalTree(void* source) : source_(source) {
    pool_ = sysCreatePool("Interval_Tree_Pool", sizeof(Node));
    if (!pool_) {
        sysWarn("Memory is exhausted.\n");
        sysCnlAssert(__FILE__, __LINE__);
        return;
    }
    stack_region_ = sysVmOpen("Parent_Info_Stack_Vm");
    if (!stack_region_) {
        sysWarn("Memory is exhausted.\n");
        sysCnlAssert(__FILE__, __LINE__);
        return;
    }
    nil_ = static_cast<Node*>(sysGetPool(pool_));
    root_ = static_cast<Node*>(sysGetPool(pool_));
    nil_rec_ = static_cast<qwrIntervalRec*>(qwrCalloc(1, sizeof(qwrIntervalRec), "IntervalTree::IntervalTree"));
    root_rec_ = static_cast<qwrIntervalRec*>(qwrCalloc(1, sizeof(qwrIntervalRec), "IntervalTree::IntervalTree"));
    stack_ = static_cast<Node**>(qwrCalloc(1, 1024, "IntervalTree::IntervalTree"));
    if (!nil_ || !root_ || !nil_rec_ || !root_rec_ || !stack_) {
        sysWarn("Memory is exhausted.\n");
        sysCnlAssert(__FILE__, __LINE__);
        // With nil_ null, InsertInterval refuses every record instead of linking into a half-built
        // tree.
        nil_ = root_ = nullptr;  // pool nodes go with the pool
        return;
    }
    std::memset(static_cast<void*>(nil_), 0, sizeof *nil_);
    nil_->rec = nil_rec_;
    nil_->left = nil_->right = nil_->parent = nil_;
    nil_->red = 0;
    std::memset(static_cast<void*>(root_), 0, sizeof *root_);
    root_->rec = root_rec_;
    root_->left = root_->right = root_->parent = nil_;
    root_->red = 0;
    cursor_ = nil_;
}

// Frees the two sentinel records only; records passed to InsertInterval stay with the caller.
IntervalTree::~IntervalTree() {
    qwrFree(stack_);
    if (stack_region_) sysVmClose(stack_region_);
    qwrFree(nil_rec_);
    qwrFree(root_rec_);
    if (pool_) sysDestroyPool(pool_);
    stack_ = nullptr;
    stack_region_ = nullptr;
    nil_rec_ = root_rec_ = nullptr;
    pool_ = nullptr;
    root_ = nil_ = cursor_ = nullptr;
}

void IntervalTree::UpdateMaxEnd(Node* n) {
    // Between the children: the larger end; at equal ends the right child
    // only with a strictly larger value.
    const Node* c = n->left != nil_ ? n->left : nullptr;
    if (n->right != nil_) {
        const Node* r = n->right;
        if (!c || U64(r->max_end) > U64(c->max_end) ||
            (U64(r->max_end) == U64(c->max_end) && r->max_value > c->max_value))
            c = r;
    }
    // The node's own end wins an equal child end when its value is at least
    // the child's.
    const uint64_t own = U64(n->rec->end);
    // With own end 50 and value 3 against a child's end 50 and value 7, the node records 50 and 7.
    if (!c || own > U64(c->max_end) || (own == U64(c->max_end) && n->rec->value >= c->max_value)) {
        n->max_end = n->rec->end;
        n->max_value = n->rec->value;
    } else {
        n->max_end = c->max_end;
        n->max_value = c->max_value;
    }
}

void IntervalTree::RotateLeft(Node* x) {
    Node* y = x->right;
    x->right = y->left;
    // nil_ is shared by the whole tree, so its parent link is left alone.
    if (y->left != nil_) y->left->parent = x;
    y->parent = x->parent;
    if (x == x->parent->left) x->parent->left = y;
    else x->parent->right = y;
    y->left = x;
    x->parent = y;
    // x is now below y, so its maximum must be ready before y reads it. Nodes higher up need no
    // update, because the rotated subtree still holds the same records.
    UpdateMaxEnd(x);
    UpdateMaxEnd(y);
}

void IntervalTree::RotateRight(Node* x) {
    Node* y = x->left;
    x->left = y->right;
    if (y->right != nil_) y->right->parent = x;
    y->parent = x->parent;
    if (x == x->parent->left) x->parent->left = y;
    else x->parent->right = y;
    y->right = x;
    x->parent = y;
    UpdateMaxEnd(x);
    UpdateMaxEnd(y);
}

IntervalTree::Node* IntervalTree::InsertBST(Node* z) {
    Node* y = root_;
    Node* x = root_->left;
    bool left = true;
    while (x != nil_) {
        y = x;
        // A record with equal start and key is not less, so it goes right and duplicates are kept.
        left = Less(z->rec, x->rec);
        x = left ? x->left : x->right;
    }
    z->parent = y;
    z->left = z->right = nil_;
    if (y == root_ || left) y->left = z;
    else y->right = z;
    // Ancestors are refreshed from the bottom up, since each reads the stored maxima of its
    // children.
    for (Node* p = y; p != root_; p = p->parent) UpdateMaxEnd(p);
    return z;
}

IntervalTree::Node* IntervalTree::InsertInterval(const qwrIntervalRec* rec) {
    if (!rec) {
        sysCnlAssert(__FILE__, __LINE__);
        return nullptr;
    }
    Node* z = pool_ && nil_ ? static_cast<Node*>(sysGetPool(pool_)) : nullptr;
    if (!z) {
        sysWarn("Memory is exhausted.\nFailed to create Node.\n");
        sysCnlAssert(__FILE__, __LINE__);
        return nullptr;
    }
    // Only the pointer is kept: the record must outlive the tree, and its start and key must not
    // change while it is linked.
    z->rec = rec;
    z->max_end = rec->end;
    z->max_value = rec->value;
    z->red = 1;
    InsertBST(z);
    Node* x = z;
    // Ends at the top at the latest, because root_ is black. A red parent is never the top node,
    // so the grandparent is a real node.
    while (x->parent->red) {
        Node* p = x->parent;
        Node* g = p->parent;
        // The same three cases on either side, mirrored.
        const bool left = p == g->left;
        Node* u = left ? g->right : g->left;
        if (u->red) {
            // Moving the red up to g keeps the black count of each path, but g may now clash with
            // its own parent, so the check resumes there.
            p->red = 0;
            u->red = 0;
            g->red = 1;
            x = g;
            continue;
        }
        // An inner child is first turned into an outer one; g stays the grandparent, and p must be
        // read again because the two nodes changed places.
        if (x == (left ? p->right : p->left)) {
            x = p;
            if (left) RotateLeft(x);
            else RotateRight(x);
            p = x->parent;
        }
        p->red = 0;
        g->red = 1;
        if (left) RotateRight(g);
        else RotateLeft(g);
    }
    root_->left->red = 0;
    return z;
}
