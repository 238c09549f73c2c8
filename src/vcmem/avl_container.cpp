// The AVL value-change container: the tree (insertion, deletion, searches,
// in-order relinking of the var's chain, removal of a repeated boundary
// value) and the AVL bodies of the container operation table.
#include "vcmem/avl_container.h"

#include <cstdio>
#include <new>

#include "sys/memory.h"
#include "sys/messages.h"
#include "vcmem/vc_container_shared.h"
#include "vcmem/vc_var_access.h"

namespace {

using Rec = qwrVCCTNRNodeUnion;

// These four casts only relabel pointers between the generic container handles and the AVL types.
// Nothing checks the kind, so a handle from another container kind would be misread, and a null
// stays null.
qwrAvlNode* AN(qwrVCCNode* n) { return reinterpret_cast<qwrAvlNode*>(n); }
qwrVCCNode* N(qwrAvlNode* n) { return reinterpret_cast<qwrVCCNode*>(n); }
qwrAvlCtnr* AC(qwrVCCtnr* c) { return reinterpret_cast<qwrAvlCtnr*>(c); }
qwrVCCtnr* C(qwrAvlCtnr* c) { return reinterpret_cast<qwrVCCtnr*>(c); }

// The result is null for a var without a container; avlLinkVCChunk treats that as nothing to link.
qwrAvlCtnr* VarCtnr(qwrVar* var) { return static_cast<qwrAvlCtnr*>(qwrVarVCContainer(var)); }

// ---- record orders ----------------------------------------------------------------------

int Cmp32(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }
// The file index sits in the top bits of blk_off, above the offset within the file, so the raw
// blk_off must not be used as a plain offset.
uint32_t FileOf(const Rec* r) { return r->blk_off >> QWR_AVL_FILE_SHIFT; }
// Value-change files in their order, then blocks.
int CmpBlock(const Rec* a, const Rec* b) {
    // File 1, block 9 sorts before file 2, block 3. The offset takes no part, so two records of
    // one file and block compare equal even where their offsets differ; avlRetrieve looks at the
    // offset separately.
    if (int c = Cmp32(FileOf(a), FileOf(b))) return c;
    return Cmp32(a->blk_idx, b->blk_idx);
}
// Only the start time counts here: two records that start together are equal in this order,
// whatever their close times.
int CmpStart(const Rec* a, const Rec* b) { return vccCmpXTag(a->start_xtag, b->start_xtag); }
// Ties are broken step by step: start, close, event flag, then block type. With equal times and
// event flags, types 3 and 1 give Cmp32 = 1, negated to -1, so type 3 comes first.
int CmpTime(const Rec* a, const Rec* b) {
    if (int c = vccCmpXTag(a->start_xtag, b->start_xtag)) return c;
    if (int c = vccCmpXTag(a->close_xtag, b->close_xtag)) return c;
    const bool ea = (a->flag & QWR_NAV_EVENT) != 0, eb = (b->flag & QWR_NAV_EVENT) != 0;
    if (ea != eb) return ea ? -1 : 1;  // the event record first, whichever side it is on
    return -Cmp32(vccGetBlkType(a), vccGetBlkType(b));  // the larger block type first
}
// Records of one session (a run kept in its chain record, a one-value
// record, runs in value-change blocks) are different records: within the
// session they go by time, so that none is taken for another.
int CmpSession(const Rec* a, const Rec* b) {
    if (int c = Cmp32(FileOf(a), FileOf(b))) return c;
    if (int c = Cmp32((a->flag & QWR_AVL_SESSION_MASK) >> 1, (b->flag & QWR_AVL_SESSION_MASK) >> 1)) return c;
    return CmpTime(a, b);
}

// ---- node memory ----------------------------------------------------------------------------

void* CtnrAlloc(qwrVCRegions* regions, size_t size) {
    // A null regions or a region that yields no VM gives a null result, which callers must test.
    // They also count on cleared memory, since they do not set a new node's child links, balance
    // or flags.
    _vmalloc_s* vm = regions ? regions->InitVm(QWR_VM_CONTAINER) : nullptr;
    return vm ? qwrVmCalloc(vm, 1, size) : nullptr;
}
void CtnrFree(qwrVCRegions* regions, void* p) {
    // Freeing is a no-op for a null pointer, null regions or a container VM that is not there, so
    // callers need no tests of their own.
    if (!p || !regions) return;
    if (_vmalloc_s* vm = regions->Get(QWR_VM_CONTAINER)) sysVmFree(vm, p);
}

// ---- rotations ------------------------------------------------------------------------------

// Side dir of a node: 0 left, 1 right; a lean to side dir is balance Sign(dir).
qwrAvlNode*& Child(qwrAvlNode* t, int dir) { return dir ? t->right : t->left; }
int Sign(int dir) { return dir ? 1 : -1; }

// t is two levels higher on side dir: rotate. For insertion the child there
// never leans neither way; for deletion it may, and the subtree then keeps
// its height (*shrunk becomes false).
qwrAvlNode* Fix(qwrAvlNode* t, int dir, bool* shrunk) {
    const int s = Sign(dir);
    qwrAvlNode* ch = Child(t, dir);
    // The child leans the same way as t, or neither way, so lifting it once is enough. Its inner
    // subtree moves over to t, which keeps the in-order sequence.
    if (ch->balance != -s) {  // single rotation
        if (ch->balance == 0 && !shrunk) QWR_VCC_CHECK();  // after an insertion: the tree is damaged
        Child(t, dir) = Child(ch, 1 - dir);
        Child(ch, 1 - dir) = t;
        // A level child means the subtree is as high after the rotation as before the deletion, so
        // both nodes keep a lean and the callers above must stop rebalancing. In the other case
        // the subtree ends one level lower.
        if (ch->balance == 0) {
            t->balance = static_cast<int8_t>(s);
            ch->balance = static_cast<int8_t>(-s);
            if (shrunk) *shrunk = false;
        } else {
            t->balance = ch->balance = 0;
        }
        return ch;
    }
    // Double rotation: the grandchild becomes the subtree's root.
    qwrAvlNode* g = Child(ch, 1 - dir);
    // The two subtrees of g are handed out before g's links are overwritten: the one on side dir
    // goes to ch, the other to t. In the opposite order they would be lost.
    Child(ch, 1 - dir) = Child(g, dir);
    Child(t, dir) = Child(g, 1 - dir);
    Child(g, dir) = ch;
    Child(g, 1 - dir) = t;
    // The side on which g was short decides who keeps a lean. With dir = 1 and g->balance = 1, g's
    // left subtree is the lower one and goes to t, so t gets -1 and ch gets 0; with g->balance =
    // -1, ch gets 1 and t gets 0.
    t->balance = static_cast<int8_t>(g->balance == s ? -s : 0);
    ch->balance = static_cast<int8_t>(g->balance == -s ? s : 0);
    g->balance = 0;
    return g;
}

// Recursive insertion that returns the subtree's new root, which the caller must store because a
// rotation may change it. On the way back, grew tells each level whether the subtree below became
// higher; a false value ends the rebalancing.
qwrAvlNode* InsertAt(qwrAvlNode* t, qwrAvlNode* n, qwrVCCCmpFn cmp, bool& grew) {
    if (!t) {
        grew = true;
        return n;
    }
    const int dir = cmp(&n->rec, &t->rec) < 0 ? 0 : 1;  // equal keys go right
    Child(t, dir) = InsertAt(Child(t, dir), n, cmp, grew);
    if (!grew) return t;
    const int s = Sign(dir);
    // The new node went into the lower side, so the subtree is now level and no higher than
    // before; nothing above needs a change.
    if (t->balance == -s) {
        t->balance = 0;
        grew = false;
    } else if (t->balance == 0) {
        // A level node now leans to side dir and its subtree is one higher, so grew stays true for
        // the parent.
        t->balance = static_cast<int8_t>(s);
    } else {
        // Side dir was already the higher one. The rotation brings the subtree back to its height
        // before the insertion, so grew is cleared.
        t = Fix(t, dir, nullptr);
        grew = false;
    }
    return t;
}

// After side dir of t lost one level.
qwrAvlNode* Shrunk(qwrAvlNode* t, int dir, bool& shrunk) {
    const int s = Sign(dir);
    // The side that shrank was the higher one: the node becomes level but its subtree is one
    // lower, so shrunk stays true for the parent.
    if (t->balance == s) {
        t->balance = 0;
        return t;
    }
    // A level node keeps its height through the other side and just starts to lean there, which
    // ends the rebalancing.
    if (t->balance == 0) {
        t->balance = static_cast<int8_t>(-s);
        shrunk = false;
        return t;
    }
    // The other side was already higher and is now two levels higher, so the rotation works on
    // that side. Fix decides whether the loss of height goes on upwards.
    return Fix(t, 1 - dir, &shrunk);
}

// Unhooks the rightmost node of t into *out.
qwrAvlNode* TakeRightmost(qwrAvlNode* t, qwrAvlNode** out, bool& shrunk) {
    // The rightmost node has no right child, so its left subtree can take its place directly. The
    // node is only unhooked, not freed: RemoveHere still needs its record and block.
    if (!t->right) {
        *out = t;
        shrunk = true;
        return t->left;
    }
    t->right = TakeRightmost(t->right, out, shrunk);
    return shrunk ? Shrunk(t, 1, shrunk) : t;
}

// Removes node t from the top of its subtree: the new subtree.
qwrAvlNode* RemoveHere(qwrAvlCtnr* c, qwrAvlNode* t, bool& shrunk) {
    // With at most one child, that child (or null) simply moves up. It needs no rebalancing
    // itself; shrunk reports the lost level to the parent.
    if (!t->left || !t->right) {
        qwrAvlNode* child = t->left ? t->left : t->right;
        CtnrFree(c->regions, t);
        shrunk = true;
        return child;
    }
    // Two children: t takes over the record and block of its in-order
    // predecessor (keeping its own flags and region index), which leaves.
    qwrAvlNode* pred = nullptr;
    // The memory that goes away is the predecessor's, not t's. A pointer to t stays valid but now
    // stands for the predecessor's record, and a pointer to the predecessor's node is dead after
    // this call.
    t->left = TakeRightmost(t->left, &pred, shrunk);
    t->rec = pred->rec;
    t->blk = pred->blk;
    // The block moved to t must point back to t; otherwise its owner_node would still name the
    // node freed on the next line, and NodeOf would return freed memory.
    if (t->blk) t->blk->owner_node = t;
    CtnrFree(c->regions, pred);
    // The predecessor came out of the left subtree, so side 0 is the one that may have lost a
    // level.
    return shrunk ? Shrunk(t, 0, shrunk) : t;
}

// Removes the first node on the key's path that compares equal.
qwrAvlNode* DeleteAt(qwrAvlCtnr* c, qwrAvlNode* t, const Rec* key, bool& shrunk, bool& found) {
    // A miss leaves shrunk and found false, so the levels above store back the same links and
    // change nothing.
    if (!t) return nullptr;
    const int d = c->cmp(key, &t->rec);
    if (d == 0) {
        found = true;
        return RemoveHere(c, t, shrunk);
    }
    const int dir = d < 0 ? 0 : 1;
    Child(t, dir) = DeleteAt(c, Child(t, dir), key, shrunk, found);
    return shrunk ? Shrunk(t, dir, shrunk) : t;
}

// Removes the node target itself: along its key's path while that path is
// unambiguous (lost is set otherwise, with nothing changed) ...
qwrAvlNode* DeleteGuided(qwrAvlCtnr* c, qwrAvlNode* t, qwrAvlNode* target, bool& shrunk, bool& found, bool& lost) {
    // Running off the end of the path means the target does not lie where its key says, for
    // instance after its order was changed; DeleteExact then falls back to DeleteScan.
    if (!t) {
        lost = true;
        return nullptr;
    }
    // The address is tested before the key, because the target compared with itself would give 0
    // and look like the ambiguous case below.
    if (t == target) {
        found = true;
        return RemoveHere(c, t, shrunk);
    }
    const int d = c->cmp(&target->rec, &t->rec);
    // Another node has an equal key. Insertion sends equals right, but rotations can leave one on
    // the left, so neither side can be ruled out.
    if (d == 0) {
        lost = true;
        return t;
    }
    const int dir = d < 0 ? 0 : 1;
    Child(t, dir) = DeleteGuided(c, Child(t, dir), target, shrunk, found, lost);
    return shrunk ? Shrunk(t, dir, shrunk) : t;
}

// ... or by a search of the whole tree (records that do not follow the
// order in force, equal keys).
qwrAvlNode* DeleteScan(qwrAvlCtnr* c, qwrAvlNode* t, qwrAvlNode* target, bool& shrunk, bool& found) {
    if (!t) return nullptr;
    if (t == target) {
        found = true;
        return RemoveHere(c, t, shrunk);
    }
    // The search stops as soon as the target is removed: only the side it came from can have
    // shrunk, and that side is settled here before returning.
    for (int dir : {0, 1}) {
        Child(t, dir) = DeleteScan(c, Child(t, dir), target, shrunk, found);
        if (found) return shrunk ? Shrunk(t, dir, shrunk) : t;
    }
    return t;
}

// Removes node n from the tree: true when it was there.
bool DeleteExact(qwrAvlCtnr* c, qwrAvlNode* n) {
    // The guided deletion costs one path; the scan may touch every node and runs only when the
    // path was lost. A lost path has changed nothing, so the scan starts from the same tree. The
    // count drops only on a real removal.
    bool shrunk = false, found = false, lost = false;
    c->root = DeleteGuided(c, c->root, n, shrunk, found, lost);
    if (!found && lost) c->root = DeleteScan(c, c->root, n, shrunk, found);
    if (found) --c->count;
    return found;
}

template <typename Fn>
bool InOrder(qwrAvlNode* t, Fn& fn) {
    // Left, node, right. A false from fn ends the whole walk and is passed up as false. The right
    // link is read after fn returns, so fn must not delete or move nodes of the tree.
    if (!t) return true;
    if (!InOrder(t->left, fn)) return false;
    if (!fn(t)) return false;
    return InOrder(t->right, fn);
}

void FreeAll(qwrAvlCtnr* c, qwrAvlNode* t) {
    // Children go first, since their links are read from the node that is freed last. The blocks
    // of the nodes are not freed here.
    if (!t) return;
    FreeAll(c, t->left);
    FreeAll(c, t->right);
    CtnrFree(c->regions, t);
}

qwrAvlNode* Leftmost(qwrAvlNode* t) {
    while (t && t->left) t = t->left;
    return t;
}
qwrAvlNode* Rightmost(qwrAvlNode* t) {
    while (t && t->right) t = t->right;
    return t;
}

// Goes from a block back to its node through owner_node. This is how neighbours in the chain are
// turned into nodes, so each change of a node's blk has to keep the back pointer in step.
qwrAvlNode* NodeOf(const qwrVCMemHdr* b) { return b ? static_cast<qwrAvlNode*>(b->owner_node) : nullptr; }

// One static record that avlMergeRecords passes on for each merge. A caller that needs a merged
// record beyond the next merge should copy it.
Rec g_merge_rec{};

}  // namespace

// ---- tree functions ---------------------------------------------------------------------------

qwrVCCCmpFn avlCmpFunc(uint32_t type) {
    // A type other than start, time or session gives block order, so an unknown value is not
    // reported.
    switch (type) {
        case QWR_AVL_CMP_START: return CmpStart;
        case QWR_AVL_CMP_TIME: return CmpTime;
        case QWR_AVL_CMP_SESSION: return CmpSession;
        default: return CmpBlock;
    }
}

// Returns null, with a warning, when regions is null or the memory runs out. The container keeps
// the regions pointer for its later allocations and avlDestroy does not free it, so regions must
// outlive the container.
qwrAvlCtnr* avlCreate(qwrVCRegions* regions, uint32_t xtag_type, uint32_t cmp_type) {
    if (!regions) {
        sysWarn("Out of memory, failed to allocate a vm for an AVL tree.\n");
        return nullptr;
    }
    void* mem = CtnrAlloc(regions, sizeof(qwrAvlCtnr));
    if (!mem) {
        sysWarn("Out of memory, failed to allocate an AVL tree.\n");
        return nullptr;
    }
    auto* c = new (mem) qwrAvlCtnr{};
    c->regions = regions;
    // The time tag type takes the masked bits of flags. The other two bits start set, so the first
    // insertion of a record that is not a value-change block may switch the order until
    // QWR_AVL_CMPF_CAN_CHANGE is cleared.
    c->flags = static_cast<uint8_t>((xtag_type & QWR_AVL_XTAG_TYPE_MASK) | QWR_AVL_FIRST_DUP_CHECK |
                                    QWR_AVL_CMPF_CAN_CHANGE);
    c->cmp = avlCmpFunc(cmp_type);
    return c;
}

// Only the function pointer changes; nodes already in the tree stay where they are. Searches that
// follow the new order can then miss them, so the order is best chosen while the tree is empty.
int avlSetCmpFunc(qwrAvlCtnr* c, uint32_t type) {
    if (!c) {
        QWR_VCC_CHECK();
        return -1;
    }
    c->cmp = avlCmpFunc(type);
    return 0;
}

// Follows one path by the order in force and returns the first node that compares equal, or null.
// A null container or record also gives null, without a check.
qwrAvlNode* avlRetrieve(qwrAvlCtnr* c, const Rec* rec) {
    if (!c || !rec) return nullptr;
    for (qwrAvlNode* t = c->root; t;) {
        const int d = c->cmp(rec, &t->rec);
        if (d == 0) {
            // Block order has already matched file and block, and the file is part of blk_off, so
            // a difference left here lies in the offset: one block is claimed at two places. That
            // is reported and treated as not found.
            if (c->cmp == CmpBlock && rec->blk_off != t->rec.blk_off) {
                sysWarn("__Retrieve nav_db error:key->off != nav_db.off.\n");
                QWR_VCC_CHECK();
                return nullptr;
            }
            return t;
        }
        t = d < 0 ? t->left : t->right;
    }
    return nullptr;
}

namespace {
// Common body of both insertions: 0 when inserted, 2 or 4 when an equal record is already there, 3
// when out of memory, -1 for a null argument.
int Insert(qwrAvlCtnr* c, const Rec* rec, qwrVCMemHdr* blk, uint32_t vm_idx, bool chunk, uint32_t speed_up) {
    if (!c || !rec) {
        QWR_VCC_CHECK();
        return -1;
    }
    // A record of another kind than a value-change block moves the tree to session order, where
    // records sharing a file and block can still be told apart by session and time. This must come
    // before the duplicate test, which uses the order in force.
    if (!chunk && vccGetBlkType(rec) != QWR_NAV_BLK_VC && (c->flags & QWR_AVL_CMPF_CAN_CHANGE)) c->cmp = CmpSession;
    // InsertAt would accept an equal key and send it right, so duplicates have to be refused here.
    // The result is 4 when the node already present carries the Tervix tag, else 2.
    if (const qwrAvlNode* eq = avlRetrieve(c, rec)) return vccGetTervixTag(&eq->rec) ? 4 : 2;
    // Only the low bit of speed_up counts. The flag is replaced by each such insertion, not
    // collected over them, and is already set if the allocation below fails.
    if (!chunk) c->flags = static_cast<uint8_t>((c->flags & ~QWR_AVL_SPEED_UP) | ((speed_up & 1) ? QWR_AVL_SPEED_UP : 0));
    auto* n = static_cast<qwrAvlNode*>(CtnrAlloc(c->regions, sizeof(qwrAvlNode)));
    if (!n) return 3;
    // The record is copied, so the caller's own record is not referred to afterwards. The block is
    // not copied: node and block point at each other from here on.
    n->rec = *rec;
    n->vm_idx = static_cast<uint8_t>(vm_idx);
    n->blk = blk;
    if (blk) blk->owner_node = n;
    bool grew = false;
    c->root = InsertAt(c->root, n, c->cmp, grew);
    ++c->count;
    return 0;
}
}  // namespace

int avlInsert(qwrAvlCtnr* c, const Rec* rec, qwrVCMemHdr* blk, uint32_t vm_idx, uint32_t speed_up) {
    return Insert(c, rec, blk, vm_idx, false, speed_up);
}

// Differs from avlInsert in two ways: the order in force is never switched and the container's
// speed-up flag is left as it is.
int avlInsertVCChunk(qwrAvlCtnr* c, const Rec* rec, qwrVCMemHdr* blk, uint32_t vm_idx) {
    return Insert(c, rec, blk, vm_idx, true, 0);
}

int avlDelete(qwrAvlCtnr* c, const Rec* rec) {
    if (!c || !rec) {
        QWR_VCC_CHECK();
        return -1;
    }
    // The record of a node of the tree: that node goes, also where another
    // node holds an equal key first on the path or the path misses it (a
    // neighbour's start time was moved onto or past its own when the
    // neighbour's first value change went).
    qwrAvlNode* hit = c->root;
    while (hit && c->cmp(rec, &hit->rec) != 0) hit = c->cmp(rec, &hit->rec) < 0 ? hit->left : hit->right;
    // The addresses are compared, not the keys: rec itself must be the record inside a node. A
    // node that is merely equal does not count, and then the whole tree is walked to see whether
    // rec belongs to another node.
    if (!hit || &hit->rec != rec) {
        qwrAvlNode* owner = nullptr;
        auto find = [&](qwrAvlNode* t) {
            if (&t->rec == rec) owner = t;
            // Returning false once the owner is known stops the walk.
            return owner == nullptr;
        };
        InOrder(c->root, find);
        if (owner) return DeleteExact(c, owner) ? 0 : 1;
    }
    const Rec key = *rec;  // rec may lie in the node whose record is replaced
    // Here rec is a free-standing key, so the first equal node on its path is removed; 1 means
    // that there was none.
    bool shrunk = false, found = false;
    c->root = DeleteAt(c, c->root, &key, shrunk, found);
    if (!found) return 1;
    --c->count;
    return 0;
}

qwrAvlNode* avlFindByBlkAndFile(qwrAvlCtnr* c, uint32_t blk_idx, uint32_t file) {
    if (!c) return nullptr;
    // Block order allows a search along one path. In the other orders neighbouring nodes may have
    // unrelated block indexes, so each node is looked at until one matches.
    if (c->cmp == CmpBlock) {
        for (qwrAvlNode* t = c->root; t;) {
            // The same order as CmpBlock, without building a record: the file decides first, the
            // block index only within one file. Looking for file 1, block 9 at a node of file 2,
            // block 3 goes left although 9 is larger.
            const int d = FileOf(&t->rec) != file ? Cmp32(file, FileOf(&t->rec)) : Cmp32(blk_idx, t->rec.blk_idx);
            if (d == 0) return t;
            t = d < 0 ? t->left : t->right;
        }
        return nullptr;
    }
    qwrAvlNode* n = nullptr;
    auto find = [&](qwrAvlNode* t) {
        if (t->rec.blk_idx == blk_idx && FileOf(&t->rec) == file) n = t;
        return n == nullptr;
    };
    InOrder(c->root, find);
    return n;
}

// Goes down by the block index alone and ignores the file. It relies on block indexes rising from
// left to right along its path and gives null when the path ends.
qwrAvlNode* avlFindByBlkIdx(qwrAvlCtnr* c, uint32_t blk_idx) {
    for (qwrAvlNode* t = c ? c->root : nullptr; t;) {
        if (blk_idx == t->rec.blk_idx) return t;
        t = blk_idx < t->rec.blk_idx ? t->left : t->right;
    }
    return nullptr;
}

// Finds the node whose time span holds t, both ends included. For a time in a gap it gives the
// node before the gap, and for a time before the first node that first node. The tree must be
// ordered by time, and the gap case also needs a linked chain.
qwrAvlNode* avlGetNodeByTime(qwrAvlNode* root, const qwaxXTag* t) {
    if (!root || !t) {
        sysWarn("avlGetNodeByTime error: root or xtag is NULL.\n");
        QWR_VCC_CHECK();
        return nullptr;
    }
    qwrAvlNode* last = nullptr;
    for (qwrAvlNode* n = root; n;) {
        last = n;
        if (vccCmpXTag(*t, n->rec.start_xtag) < 0) n = n->left;
        else if (vccCmpXTag(*t, n->rec.close_xtag) > 0) n = n->right;
        else return n;
    }
    qwrAvlNode* r = last;
    // The path for a time in a gap may end on either side. With spans 0-10 and 20-30 and t = 15,
    // it can end at 20-30; as 15 is before 20, the previous block's node, 0-10, is taken. Ending
    // at 0-10 needs no step back.
    if (vccCmpXTag(*t, last->rec.start_xtag) < 0 && last->blk && last->blk->prev_vc_mem)
        r = NodeOf(last->blk->prev_vc_mem);
    if (!r) {
        sysWarn("avlGetNodeByTime error: forward_node is NULL.\n");
        QWR_VCC_CHECK();
    }
    return r;
}

// Accepts only an exact start time and gives null otherwise, while avlGetNodeByTime always tries
// for a neighbour. It depends on the tree being ordered by start time.
qwrAvlNode* avlGetNodeBysStartTime(qwrAvlNode* root, const qwaxXTag* t) {
    if (!root || !t) {
        sysWarn("avlGetNodeBysStartTime error: root or xtag is NULL.\n");
        QWR_VCC_CHECK();
        return nullptr;
    }
    for (qwrAvlNode* n = root; n;) {
        const int d = vccCmpXTag(*t, n->rec.start_xtag);
        if (d == 0) return n;
        n = d < 0 ? n->left : n->right;
    }
    return nullptr;
}

namespace {

// The block of a node without its last element (the node's vc_count is
// already lowered); the new block is given to the node, the old one is left
// to the caller. 0, or -1 with the block and node unchanged.
int __ReallocVCMemAndHdr(qwrVar* var, qwrVCMemHdr* blk, uint32_t vm_idx) {
    // A block that is missing, a fixed gate chunk or without elements has no last element to take
    // away.
    if (!blk || vccIsFixedGateChunk(blk) || !blk->vc_elem_count) return -1;
    qwrAvlNode* node = NodeOf(blk);
    switch (blk->pattern_style) {
        case QWR_PAT_SCALAR: case QWR_PAT_BUS: case QWR_PAT_REAL: case QWR_PAT_AB_BUS: case QWR_PAT_CD_BUS:
        case QWR_PAT_AB_MEM: case QWR_PAT_CMPR_2BIT: case QWR_PAT_CMPR_VHDL: case QWR_PAT_STRING_IDX:
        case QWR_PAT_STRING_REF:
            break;
        case QWR_PAT_CMPR_NOVAL:
            QWR_VCC_CHECK();
            return -1;
        // This pattern is shortened in place: only the element count drops and the node keeps the
        // same block. Callers see that the block did not change and skip the exchange in the
        // chain.
        case QWR_PAT_SEARCH:
            --blk->vc_elem_count;
            return 0;
        // Nothing in the block changes for this pattern; the node's lowered count is enough, and 0
        // reports success.
        case QWR_PAT_NV:
            return 0;
        default:
            QWR_VCC_CHECK();
            sysWarn("__ReallocVCMemAndHdr(): known VC memory pattern style.\n");
            return -1;
    }
    if (!node) {
        QWR_VCC_CHECK();
        return -1;
    }
    if (blk->format_info & QWR_VCMEM_DYNAMIC_LAYOUT) QWR_VCC_CHECK();
    // An element size of 0 means that the elements cannot be copied one by one. Scalars are exempt
    // from the test.
    if (blk->pattern_style != QWR_PAT_SCALAR && vccElemSize(var, blk) == 0) return -1;
    qwrAvlCtnr* c = VarCtnr(var);
    qwrVCMemHdr* nb = vccCopyWithoutLast(c ? c->regions : nullptr, var, blk, vm_idx);
    if (!nb) {
        sysWarn("Out of memory, failed to allocate a bc1 comm vc_mem.\n");
        return -1;
    }
    // The node now ends at the last element that is left, so its close time is read from the new
    // block. If no real element is left or its time cannot be read, the old close time stays.
    if (qwrVCMemHdr::GetRealCount(nb)) {
        qwaxXTag t;
        if (vccElementTime(var, nb, qwrVCMemHdr::GetLastRealIdx(nb), &t) == 0) {
            // A high word of 0 is kept and only the low word is replaced: a close time of {0, 50}
            // with a last element at {0, 40} becomes {0, 40}. Otherwise both words are taken over.
            if (node->rec.close_xtag.H != 0) node->rec.close_xtag = t;
            else node->rec.close_xtag.L = t.L;
        }
    }
    // Both directions are set together. The old block's own owner_node is left alone, so a caller
    // holding the old block can still reach the node and find the new block through it.
    nb->owner_node = node;
    node->blk = nb;
    return 0;
}

// Puts nb in the chain place of old (the var's head or tail when old was
// one) and frees old.
void Splice(qwrVar* var, qwrAvlCtnr* c, qwrVCMemHdr* old, qwrVCMemHdr* nb) {
    // Patterns shortened in place give the same block back; going on would free a block still in
    // use.
    if (old == nb) return;
    nb->prev_vc_mem = old->prev_vc_mem;
    nb->next_vc_mem = old->next_vc_mem;
    if (old->prev_vc_mem) old->prev_vc_mem->next_vc_mem = nb;
    else qwrVarHeadVCMem(var) = nb;
    // The tail is replaced only if it really was old. While avlLinkVCChunk is running, the cursor
    // block has no next block and the var's tail may still name another block.
    if (old->next_vc_mem) old->next_vc_mem->prev_vc_mem = nb;
    else if (qwrVarTailVCMem(var) == old) qwrVarTailVCMem(var) = nb;
    // The old block goes last, after its links were read and its neighbours were turned to nb.
    // Without a container there are no regions to free it with, and it stays allocated.
    if (c) qwrVCMemFreeRun(c->regions, old);
}

// Lowers p's count by the value change it repeats at the next node's start:
// -21 when p held nothing else and was deleted (its block is then dropped by
// the caller), else the re-allocation's result; a failed re-allocation
// leaves p as it was.
int DropLastOf(qwrVar* var, qwrAvlCtnr* c, qwrAvlNode* p, uint32_t vm_idx) {
    // The count must be lowered first, since __ReallocVCMemAndHdr expects it that way. Each
    // failing exit below puts it back.
    --p->rec.vc_count;
    qwrVarResetRealRange(var);
    if (p->rec.vc_count == 0) {
        // After a successful deletion p must not be used as the old node: its memory is either
        // freed or holds the record of its predecessor.
        if (DeleteExact(c, p)) return -21;
        ++p->rec.vc_count;
        return -1;
    }
    // The whole flag byte is saved, so a failure also keeps a removed-last mark that was set by an
    // earlier removal.
    const uint8_t flags = p->node_flags;
    p->node_flags |= QWR_AVL_NODE_REMOVED_LAST;
    const int rc = __ReallocVCMemAndHdr(var, p->blk, vm_idx);
    if (rc != 0) {
        ++p->rec.vc_count;
        p->node_flags = flags;
    }
    return rc;
}

// The boundary step of the link between the cursor block and node x.
int BoundaryStep(qwrVar* var, qwrAvlCtnr* c, qwrAvlNode* x, uint32_t vm_idx) {
    qwrVCMemHdr* cur = c->link_cursor;
    // Without a loaded block before x there is nothing to shorten; -1 makes avlLinkVCChunk link x
    // as it stands.
    if (!cur || vccIsFixedGateChunk(cur) || !cur->vc_elem_count) return -1;
    // An empty gate chunk repeats no value, so this counts as done, with no change to the node
    // before it.
    if (x->rec.vc_count == 0 && (x->blk->format_info & QWR_VCMEM_KRD_GATE)) return 0;
    if (x->blk->format_info & (QWR_VCMEM_KRD_GATE | QWR_VCMEM_EVENT)) return -1;
    qwrAvlNode* p = NodeOf(cur);
    // Only a shared boundary qualifies: when the earlier node closes at 100 and x starts at 100,
    // the change at 100 is held twice and the earlier node gives up its copy. A close at 99 leaves
    // both nodes whole.
    if (!p || !vccEqXTag(p->rec.close_xtag, x->rec.start_xtag) || p->rec.vc_count == 0) return -1;
    return DropLastOf(var, c, p, vm_idx);
}

}  // namespace

// Rebuilds the var's doubly linked block chain from the tree's in-order sequence. Gives 0, 1 when
// a node was dropped at a boundary, 3 when out of memory and -1 for a null var. Without a
// container the var's head and tail stay as they are.
int avlLinkVCChunk(qwrVar* var, uint32_t vm_idx) {
    if (!var) {
        QWR_VCC_CHECK();
        return -1;
    }
    qwrAvlCtnr* c = VarCtnr(var);
    if (!c) return 0;
    // The cursor is the last block linked so far and is shared with BoundaryStep through the
    // container. A value left from an earlier run would tie the first node to an old block.
    c->link_cursor = nullptr;
    // The nodes in order first: a boundary step may take a node out of the
    // tree, which leaves the nodes still to link in place.
    qwrAvlNode* few[64];
    qwrAvlNode** order = few;
    // Up to 64 nodes fit in the array on the stack; larger trees need a heap array, which each
    // exit after this must free.
    if (c->count > 64) {
        order = static_cast<qwrAvlNode**>(qwrMalloc(sizeof(qwrAvlNode*) * c->count, "__LinkVCChunk"));
        if (!order) return 3;
    }
    uint32_t n = 0;
    auto collect = [&](qwrAvlNode* t) {
        // Keeps the walk within the array, which was sized by count, should the tree hold more
        // nodes than count says.
        if (n == c->count) return false;
        order[n++] = t;
        return true;
    };
    InOrder(c->root, collect);
    const bool check = (qwrVarFlags(var) & QWR_VARF_COMPUTED_CHECK) != 0;
    bool dropped = false;
    qwrVarHeadVCMem(var) = nullptr;
    // A dropped node frees either its own memory or that of its in-order predecessor. Both come
    // before x, so the entries from i on stay valid, while earlier entries must not be used again.
    for (uint32_t i = 0; i < n; ++i) {
        qwrAvlNode* x = order[i];
        // Each node needs a block to have a place in the chain, because previous and next nodes
        // are found through the blocks. A node that is not loaded gets an empty header for this.
        if (!x->blk) {
            qwrVCMemHdr* h = vccNewEmptyHeader(c->regions, vm_idx, x);
            if (!h) {
                if (order != few) qwrFree(order);
                return 3;
            }
            x->blk = h;
        }
        qwrVCMemHdr* b = x->blk;
        // Old links are cleared first, since the block may still point to neighbours from an
        // earlier linking.
        b->prev_vc_mem = b->next_vc_mem = nullptr;
        // Repeats only after a node was dropped: x is then tested against the block before it,
        // which may share the same boundary time. Each repeat moves the cursor one block back, so
        // the loop ends at the head at the latest.
        while (c->link_cursor && check) {
            qwrVCMemHdr* cur = c->link_cursor;
            const int rc = BoundaryStep(var, c, x, vm_idx);
            if (rc == -21) {
                // The previous node is gone; link against the block before it.
                dropped = true;
                // The previous block must be read before cur is freed below. Its next pointer, or
                // the var's head, is cleared so that the chain does not lead into freed memory.
                c->link_cursor = cur->prev_vc_mem;
                if (c->link_cursor) c->link_cursor->next_vc_mem = nullptr;
                else qwrVarHeadVCMem(var) = nullptr;
                qwrVCMemFreeRun(c->regions, cur);
                continue;
            }
            if (rc == 0) {
                // cur still names its node, and the node already holds the shortened copy. If the
                // two blocks differ, the copy takes cur's place in the chain and the cursor has to
                // follow, because Splice frees cur.
                qwrAvlNode* p = NodeOf(cur);
                if (p && p->blk && p->blk != cur) {
                    Splice(var, c, cur, p->blk);
                    c->link_cursor = p->blk;
                }
            }
            // Success and refusal both end here: the earlier block stays in the chain, shortened
            // or as it was, and x is linked after it.
            break;
        }
        if (c->link_cursor) {
            c->link_cursor->next_vc_mem = b;
            b->prev_vc_mem = c->link_cursor;
        } else {
            qwrVarHeadVCMem(var) = b;
        }
        c->link_cursor = b;
    }
    if (order != few) qwrFree(order);
    // The last block linked is the tail; for an empty tree both head and tail end up null.
    qwrVarTailVCMem(var) = c->link_cursor;
    return dropped ? 1 : 0;
}

// Takes from the node before this one the last value change when it repeats this node's start.
// Gives 0 when done or nothing was there to take, -1 when refused or failed, and -21 when the
// earlier node held nothing else and is gone.
int avlRemoveLastVCOfNode(qwrVar* var, qwrAvlNode* node, uint32_t vm_idx) {
    if (!var || !node) {
        QWR_VCC_CHECK();
        return -1;
    }
    qwrAvlCtnr* c = VarCtnr(var);
    qwrVCMemHdr* b = node->blk;
    // The earlier node is found through the block chain, not the tree, so the blocks must have
    // been linked by avlLinkVCChunk.
    qwrVCMemHdr* q = b ? b->prev_vc_mem : nullptr;
    if (!q || vccIsFixedGateChunk(q) || !q->vc_elem_count) return 0;
    qwrAvlNode* r = NodeOf(q);
    // Without an equal close and start time the last change of the earlier node is not a
    // repetition and must stay.
    if (!r || !vccEqXTag(r->rec.close_xtag, node->rec.start_xtag)) return -1;
    if (b->format_info & (QWR_VCMEM_KRD_GATE | QWR_VCMEM_EVENT)) return -1;
    if (r->rec.vc_count == 0) return 0;
    const uint8_t flags = r->node_flags;
    --r->rec.vc_count;
    if (r->rec.vc_count == 0) {
        if (!c || !DeleteExact(c, r)) {
            ++r->rec.vc_count;
            return -1;
        }
        // The chain is rebuilt while q still exists. Its node has left the tree, so the new chain
        // no longer contains q, and only then can q be freed.
        avlLinkVCChunk(var, vm_idx);
        qwrVCMemFreeRun(c->regions, q);
        return -21;
    }
    r->node_flags |= QWR_AVL_NODE_REMOVED_LAST;
    // On failure the count and the flags go back to their old values, so the node again matches
    // its unchanged block.
    if (__ReallocVCMemAndHdr(var, q, vm_idx) != 0) {
        ++r->rec.vc_count;
        r->node_flags = flags;
        return -1;
    }
    // The node has its new block by now, but the chain still runs through q; this exchanges them
    // and frees q, or does nothing when the block was shortened in place.
    Splice(var, c, q, r->blk);
    return 0;
}

namespace {
// The node of a packed member's tree copied from the top node of block
// blk_idx at offset blk_off (the file's index in its top bits). A top var
// may have several nodes of one block index (chain records that hold their
// value changes, in several sessions, beside runs in value-change blocks of
// the same index): the offset tells them apart. In block order such nodes
// are neighbours, and either side of an equal node may hold the one asked
// for.
qwrAvlNode* FindMemberNode(qwrAvlNode* t, bool blockOrder, uint32_t blk_idx, uint32_t blk_off) {
    // Only block index and offset matter in this key. CmpBlock takes the file from the offset's
    // top bits, so blk_off must be passed whole, not masked.
    const Rec key{0, 0, {0, 0}, {0, 0}, {0, 0}, blk_idx, blk_off};
    while (t) {
        // Outside block order nothing can be ruled out, so d is 0 at each node and the whole tree
        // is searched: the left side by recursion, the right side by the loop.
        const int d = blockOrder ? CmpBlock(&key, &t->rec) : 0;
        if (d == 0) {
            if (t->rec.blk_idx == blk_idx && t->rec.blk_off == blk_off) return t;
            // In block order, nodes at offsets 100 and 200 of the same file and block compare
            // equal. Meeting 100 while looking for 200 says nothing about the side, so the left is
            // tried before going right.
            if (qwrAvlNode* n = FindMemberNode(t->left, blockOrder, blk_idx, blk_off)) return n;
            t = t->right;
            continue;
        }
        t = d < 0 ? t->left : t->right;
    }
    return nullptr;
}
}  // namespace

// Adds an empty copy of a top node to the member's tree. A second call for the same block and
// offset finds the first copy and gives 0 without adding another; 1 means a null argument and 3 no
// memory.
int copyTreeNodeFromTopVarToPackedMember(qwrAvlNode* top, qwrAvlCtnr* member, uint32_t vm_idx, uint32_t blk_idx) {
    if (!top || !member) return 1;
    if (FindMemberNode(member->root, member->cmp == CmpBlock, blk_idx, top->rec.blk_off)) return 0;
    auto* n = static_cast<qwrAvlNode*>(CtnrAlloc(member->regions, sizeof(qwrAvlNode)));
    if (!n) return 3;
    n->rec = top->rec;
    // The copy keeps the top node's times, offset and session but holds no value changes and gets
    // the member's block index. Its block stays null until avlSetPackedMemberNodeVCMemHdr supplies
    // one.
    n->rec.vc_count = 0;
    n->rec.blk_idx = blk_idx;
    n->vm_idx = static_cast<uint8_t>(vm_idx);
    bool grew = false;
    // InsertAt is called directly, without the duplicate test in Insert, so that copies equal in
    // the member's order but with different offsets can stand side by side. The count has to be
    // raised by hand for the same reason.
    member->root = InsertAt(member->root, n, member->cmp, grew);
    ++member->count;
    return 0;
}

int avlSetPackedMemberNodeVCMemHdr(qwrAvlCtnr* member, const Rec* rec, qwrVCMemHdr* blk) {
    if (!member || !rec || !blk) return 1;
    // The node of the top node the block was cut from: its block index and
    // offset are the record's.
    qwrAvlNode* n = FindMemberNode(member->root, member->cmp == CmpBlock, blk->blk_idx, rec->blk_off);
    if (!n) return 1;
    // The mark spoke of the former block; a new block brings its own last value change.
    n->node_flags &= ~QWR_AVL_NODE_REMOVED_LAST;
    // The new block takes over the chain place of the old one so that the neighbours lead to it.
    // The old block itself is not freed here.
    if (qwrVCMemHdr* old = n->blk; old && old != blk) {
        blk->prev_vc_mem = old->prev_vc_mem;
        blk->next_vc_mem = old->next_vc_mem;
        if (old->prev_vc_mem) old->prev_vc_mem->next_vc_mem = blk;
        if (old->next_vc_mem) old->next_vc_mem->prev_vc_mem = blk;
    }
    n->blk = blk;
    blk->owner_node = n;
    // The node keeps its offset (and file) and session: it stays the copy
    // of its top node, in its place in the tree's order.
    const uint32_t off = n->rec.blk_off, session = n->rec.flag & QWR_AVL_SESSION_MASK;
    // The whole record is overwritten, the value-change count and times included, so offset and
    // session must have been read before this line.
    n->rec = *rec;
    n->rec.blk_off = off;
    n->rec.flag = (n->rec.flag & ~QWR_AVL_SESSION_MASK) | session;
    return 0;
}

void avlDump(qwrAvlNode* root) {
    auto dump = [](qwrAvlNode* t) {
        std::fprintf(stderr, "Node(%p) Info:\n", static_cast<void*>(t));
        std::fprintf(stderr, "left = %p, right = %p, vc_mem_hdr = %p, vc_count = %d, blk_idx = %d, vm_idx = %d \n",
                     static_cast<void*>(t->left), static_cast<void*>(t->right), static_cast<void*>(t->blk),
                     static_cast<int>(t->rec.vc_count), static_cast<int>(t->rec.blk_idx), t->vm_idx);
        if (const qwrVCMemHdr* b = t->blk) {
            uint32_t n = b->vc_elem_count;
            // The printed count leaves out the added boundary elements: 5 elements with an extra
            // head and an extra tail show as 3. An extra and a dummy head together count once.
            // Testing n keeps the unsigned count from wrapping below 0.
            if ((b->block_flags & (QWR_VCMEM_EXTRA_HEAD | QWR_VCMEM_DUMMY_HEAD)) && n) --n;
            if ((b->block_flags & QWR_VCMEM_EXTRA_TAIL) && n) --n;
            std::fprintf(stderr, "VC Mem Hdr(%p) Info:\n", static_cast<const void*>(b));
            std::fprintf(stderr, "prev = %p, next = %p, node = %p, blk_idx = %d, vc_elem_count = %d, vm_idx = %d \n",
                         static_cast<void*>(b->prev_vc_mem), static_cast<void*>(b->next_vc_mem), b->owner_node,
                         static_cast<int>(b->blk_idx), static_cast<int>(n), b->vm_idx);
        }
        return true;
    };
    InOrder(root, dump);
}

// Frees the nodes and then the container, but neither the blocks nor the regions. Blocks that live
// on keep an owner_node that is no longer valid.
void avlDestroy(qwrAvlCtnr* c) {
    if (!c) return;
    FreeAll(c, c->root);
    CtnrFree(c->regions, c);
}

// Drops only the pointers from nodes to blocks. The blocks, their owner_node and the var's chain
// stay as they are, so whoever releases the blocks has to deal with those.
void avlClearVCMemHdrs(qwrAvlCtnr* c) {
    if (!c) return;
    auto clear = [](qwrAvlNode* t) {
        t->blk = nullptr;
        return true;
    };
    InOrder(c->root, clear);
}

// The merged record is given the block index and offset of r1, so the order of the two arguments
// matters. Either one being null gives null.
Rec* avlMergeRecords(const Rec* r1, const Rec* r2) {
    if (!r1 || !r2) return nullptr;
    return vccMergeRecords(&g_merge_rec, r1, r2, r1->blk_idx, r1->blk_off);
}

// ---- the AVL bodies of the table ----------------------------------------------------------------

namespace {

bool VarHasVCCtnr(qwrVar* var) { return var && qwrVarVCContainer(var) != nullptr; }
qwrVCMemHdr* GetVarHead(qwrVar* var) {
    if (!var) {
        QWR_VCC_CHECK();
        return nullptr;
    }
    return qwrVarHeadVCMem(var);
}
qwrVCMemHdr* GetVarTail(qwrVar* var) {
    if (!var) {
        QWR_VCC_CHECK();
        return nullptr;
    }
    return qwrVarTailVCMem(var);
}
void SetVarHead(qwrVar* var, qwrVCMemHdr* b) {
    if (!var) return QWR_VCC_CHECK();
    qwrVarHeadVCMem(var) = b;
}
void SetVarTail(qwrVar* var, qwrVCMemHdr* b) {
    if (!var) return QWR_VCC_CHECK();
    qwrVarTailVCMem(var) = b;
}

uint32_t GetVCFileIdx(qwrVCCRecC r) { return r ? FileOf(r) : 0; }
// Unlike the file and session getters around it, this one and GetBlkOff read the record without a
// null test, so r must be valid.
uint32_t GetBlkIdx(qwrVCCRecC r) { return r->blk_idx; }
uint32_t GetBlkOff(qwrVCCRecC r) { return r->blk_off & QWR_AVL_OFF_MASK; }
uint32_t GetSessionIdx(qwrVCCRecC r) { return r ? (r->flag & QWR_AVL_SESSION_MASK) >> 1 : 0; }
void SetVCFileIdx(Rec* r, uint32_t n) {
    // The offset bits are kept and only the file part is replaced; SetBlkOff does the reverse.
    // Both parts share one word, so writing blk_off directly would change both.
    if (r) r->blk_off = (r->blk_off & QWR_AVL_OFF_MASK) | (n << QWR_AVL_FILE_SHIFT);
}
void SetBlkIdx(Rec* r, uint32_t n) { r->blk_idx = n; }
void SetBlkOff(Rec* r, uint32_t n) { r->blk_off = (r->blk_off & ~QWR_AVL_OFF_MASK) | (n & QWR_AVL_OFF_MASK); }
void SetSessionIdx(Rec* r, uint32_t n) {
    // The session starts at bit 1 of flag, hence the shift by one. A number too large for the mask
    // loses its upper bits and cannot spill into other flags.
    if (r) r->flag = (r->flag & ~QWR_AVL_SESSION_MASK) | ((n << 1) & QWR_AVL_SESSION_MASK);
}

// Neighbours come from the block chain, not from the tree links. A node without a block, or one
// not yet linked by avlLinkVCChunk, therefore seems to have no neighbour. NextNode works the same
// way.
qwrVCCNode* PrevNode(qwrVCCNode* n) {
    qwrAvlNode* t = AN(n);
    return t && t->blk ? N(NodeOf(t->blk->prev_vc_mem)) : nullptr;
}
qwrVCCNode* NextNode(qwrVCCNode* n) {
    qwrAvlNode* t = AN(n);
    return t && t->blk ? N(NodeOf(t->blk->next_vc_mem)) : nullptr;
}
// Fills slots that have no meaning for this container: a call raises the check and gives null.
qwrVCCNode* CheckNullNode(qwrVCCNode*) {
    QWR_VCC_CHECK();
    return nullptr;
}
qwrVCCNode* LeftNode(qwrVCCNode* n) { return n ? N(AN(n)->left) : nullptr; }
qwrVCCNode* RightNode(qwrVCCNode* n) { return n ? N(AN(n)->right) : nullptr; }
qwrVCMemHdr* NodeBlk(qwrVCCNode* n) { return n ? AN(n)->blk : nullptr; }
Rec* NodeRec(qwrVCCNode* n) { return n ? &AN(n)->rec : nullptr; }

// The getters from here on give zero for a null node, so a caller cannot tell a missing node from
// one that starts at time zero without testing the node first.
qwaxXTag NStart(qwrVCCNode* n) { return n ? AN(n)->rec.start_xtag : qwaxXTag{0, 0}; }
uint32_t NStartH(qwrVCCNode* n) { return n ? AN(n)->rec.start_xtag.H : 0; }
uint32_t NStartL(qwrVCCNode* n) { return n ? AN(n)->rec.start_xtag.L : 0; }
qwaxXTag NClose(qwrVCCNode* n) { return n ? AN(n)->rec.close_xtag : qwaxXTag{0, 0}; }
uint32_t NCloseH(qwrVCCNode* n) { return n ? AN(n)->rec.close_xtag.H : 0; }
uint32_t NCloseL(qwrVCCNode* n) { return n ? AN(n)->rec.close_xtag.L : 0; }
qwaxXTag NMaxDelta(qwrVCCNode* n) { return n ? AN(n)->rec.max_delta_xtag : qwaxXTag{0, 0}; }
uint32_t NMaxDeltaH(qwrVCCNode* n) { return n ? AN(n)->rec.max_delta_xtag.H : 0; }
uint32_t NMaxDeltaL(qwrVCCNode* n) { return n ? AN(n)->rec.max_delta_xtag.L : 0; }
uint32_t NFileIdx(qwrVCCNode* n) { return n ? FileOf(&AN(n)->rec) : 0; }
uint32_t NBlkIdx(qwrVCCNode* n) { return n ? AN(n)->rec.blk_idx : 0; }
uint32_t NBlkOff(qwrVCCNode* n) { return n ? GetBlkOff(&AN(n)->rec) : 0; }
uint32_t NVCCount(qwrVCCNode* n) { return n ? AN(n)->rec.vc_count : 0; }
uint32_t NGotX(qwrVCCNode* n) { return n ? vccGetGotX(&AN(n)->rec) : 0; }
uint32_t NGotZ(qwrVCCNode* n) { return n ? vccGetGotZ(&AN(n)->rec) : 0; }
uint32_t NBit27(qwrVCCNode* n) { return n ? vccGetBit27(&AN(n)->rec) : 0; }
uint32_t NTervix(qwrVCCNode* n) { return n ? vccGetTervixTag(&AN(n)->rec) : 0; }
uint32_t NBlkType(qwrVCCNode* n) { return n ? vccGetBlkType(&AN(n)->rec) : 0; }
uint32_t NEvent(qwrVCCNode* n) { return n ? vccGetEventFlag(&AN(n)->rec) : 0; }
uint32_t NSession(qwrVCCNode* n) { return n ? GetSessionIdx(&AN(n)->rec) : 0; }
bool NLastRemoved(qwrVCCNode* n) { return n && (AN(n)->node_flags & QWR_AVL_NODE_REMOVED_LAST); }
bool NDupFirst(qwrVCCNode* n) { return n && (AN(n)->node_flags & QWR_AVL_NODE_DUP_FIRST); }
uint32_t NVmIdx(qwrVCCNode* n) { return n ? AN(n)->vm_idx : 0; }
uint32_t NKind(qwrVCCNode*) {
    QWR_VCC_CHECK();
    return QWR_SLOT_NONE;
}
bool FalseN(qwrVCCNode*) { return false; }
bool NHasBlk(qwrVCCNode* n) { return n && AN(n)->blk; }

// Sets one direction only. The block's owner_node has to be set as well, through SetBNode, or
// going from the block to its node gives a wrong result.
void SetNBlk(qwrVCCNode* n, qwrVCMemHdr* b) {
    if (n) AN(n)->blk = b;
    else QWR_VCC_CHECK();
}
// Builds one setter for each field: a null node raises the check, otherwise stmt runs and may use
// n, r and v. The cast to void is for statements that do not use r, such as the one for vm_idx.
// Changing a field the order depends on does not move the node in the tree.
#define QWR_AVL_NODE_SETTER(name, stmt) \
    void name(qwrVCCNode* n, uint32_t v) { \
        if (!n) return QWR_VCC_CHECK();     \
        Rec* r = &AN(n)->rec;               \
        (void)r;                            \
        stmt;                               \
    }
QWR_AVL_NODE_SETTER(SetNStartH, r->start_xtag.H = v)
QWR_AVL_NODE_SETTER(SetNStartL, r->start_xtag.L = v)
QWR_AVL_NODE_SETTER(SetNCloseH, r->close_xtag.H = v)
QWR_AVL_NODE_SETTER(SetNCloseL, r->close_xtag.L = v)
QWR_AVL_NODE_SETTER(SetNMaxDeltaH, r->max_delta_xtag.H = v)
QWR_AVL_NODE_SETTER(SetNMaxDeltaL, r->max_delta_xtag.L = v)
QWR_AVL_NODE_SETTER(SetNBlkIdx, r->blk_idx = v)
QWR_AVL_NODE_SETTER(SetNBlkOff, SetBlkOff(r, v))
QWR_AVL_NODE_SETTER(SetNFileIdx, SetVCFileIdx(r, v))
QWR_AVL_NODE_SETTER(SetNVCCount, r->vc_count = v)
QWR_AVL_NODE_SETTER(SetNGotX, vccSetGotX(r, v))
QWR_AVL_NODE_SETTER(SetNGotZ, vccSetGotZ(r, v))
QWR_AVL_NODE_SETTER(SetNBit27, vccSetBit27(r, v))
QWR_AVL_NODE_SETTER(SetNTervix, vccSetTervixTag(r, v))
QWR_AVL_NODE_SETTER(SetNBlkType, vccSetBlkType(r, v))
QWR_AVL_NODE_SETTER(SetNEvent, vccSetEventFlag(r, v))
QWR_AVL_NODE_SETTER(SetNSession, SetSessionIdx(r, v))
QWR_AVL_NODE_SETTER(SetNVmIdx, AN(n)->vm_idx = static_cast<uint8_t>(v))
#undef QWR_AVL_NODE_SETTER
void SetNodeFlag(qwrVCCNode* n, uint8_t bit, uint32_t v) {
    if (!n) return QWR_VCC_CHECK();
    // Only the low bit of v counts, so a v of 2 clears the flag.
    AN(n)->node_flags = static_cast<uint8_t>((v & 1) ? (AN(n)->node_flags | bit) : (AN(n)->node_flags & ~bit));
}
void SetNLastRemoved(qwrVCCNode* n, uint32_t v) { SetNodeFlag(n, QWR_AVL_NODE_REMOVED_LAST, v); }
void SetNDupFirst(qwrVCCNode* n, uint32_t v) { SetNodeFlag(n, QWR_AVL_NODE_DUP_FIRST, v); }
void SetNStart(qwrVCCNode* n, uint32_t h, uint32_t l) {
    if (n) AN(n)->rec.start_xtag = {h, l};
    else QWR_VCC_CHECK();
}
void SetNClose(qwrVCCNode* n, uint32_t h, uint32_t l) {
    if (n) AN(n)->rec.close_xtag = {h, l};
    else QWR_VCC_CHECK();
}
void SetNMaxDelta(qwrVCCNode* n, uint32_t h, uint32_t l) {
    if (n) AN(n)->rec.max_delta_xtag = {h, l};
    else QWR_VCC_CHECK();
}
void NoEffectNU(qwrVCCNode*, uint32_t) {}
qwrVCCNode* ExpandCheck(qwrVCCNode*, uint32_t) {
    QWR_VCC_CHECK();
    return nullptr;
}
void SubArrCheck(qwrVCCNode*) { QWR_VCC_CHECK(); }

// Container members.
qwrVCRegions* CRegion(qwrVCCtnr* c) { return c ? AC(c)->regions : nullptr; }
int SelectRegion(qwrVCCtnr*, uint32_t) { return 0; }
qwrVCCNode* CRoot(qwrVCCtnr* c) { return c ? N(AC(c)->root) : nullptr; }
uint32_t CCount(qwrVCCtnr* c) { return c ? AC(c)->count : 0; }
uint32_t CVisitCount(qwrVCCtnr* c) { return c ? AC(c)->walk_count : 0; }
qwrVCCVisitFn CVisitFn(qwrVCCtnr* c) { return c ? AC(c)->walk_fn : nullptr; }
qwrVCCCmpFn CCmp(qwrVCCtnr* c) { return c ? AC(c)->cmp : nullptr; }
void* CVisitData(qwrVCCtnr* c) { return c ? AC(c)->walk_data : nullptr; }
qwrVCMemHdr* CCursor(qwrVCCtnr* c) { return c ? AC(c)->link_cursor : nullptr; }
// Gives the masked bits in their place. The one-bit getters turn them into 0 or 1, while the tag
// type is handed out as it is.
uint32_t CFlagBits(qwrVCCtnr* c, uint8_t mask) { return c ? (AC(c)->flags & mask) : 0; }
uint32_t CXTagType(qwrVCCtnr* c) { return CFlagBits(c, QWR_AVL_XTAG_TYPE_MASK); }
uint32_t CPacked(qwrVCCtnr* c) { return CFlagBits(c, QWR_AVL_PACKED) ? 1 : 0; }
uint32_t CSpeedUp(qwrVCCtnr* c) { return CFlagBits(c, QWR_AVL_SPEED_UP) ? 1 : 0; }
uint32_t CFirstDup(qwrVCCtnr* c) { return CFlagBits(c, QWR_AVL_FIRST_DUP_CHECK) ? 1 : 0; }
uint32_t CCmpfCanChange(qwrVCCtnr* c) { return CFlagBits(c, QWR_AVL_CMPF_CAN_CHANGE) ? 1 : 0; }
uint32_t CArrFlowDup(qwrVCCtnr* c) { return CFlagBits(c, QWR_AVL_ARR_FLOW_DUP) ? 1 : 0; }
qwrVCCNode* CheckNullC(qwrVCCtnr*) {
    QWR_VCC_CHECK();
    return nullptr;
}
void SetCRegion(qwrVCCtnr* c, qwrVCRegions* r) {
    if (c) AC(c)->regions = r;
}
// Root and count are set separately, and no node is freed or counted here; a caller that exchanges
// the root must set the count too.
void SetCRoot(qwrVCCtnr* c, qwrVCCNode* n) {
    if (c) AC(c)->root = AN(n);
}
// avlLinkVCChunk sizes its array by this count and stops there, so a count below the real number
// leaves nodes out of the chain.
void SetCCount(qwrVCCtnr* c, uint32_t n) {
    if (c) AC(c)->count = n;
}
void SetCVisitCount(qwrVCCtnr* c, uint32_t n) {
    if (c) AC(c)->walk_count = n;
}
void SetCVisitFn(qwrVCCtnr* c, qwrVCCVisitFn fn) {
    if (c) AC(c)->walk_fn = fn;
}
void SetCCmpType(qwrVCCtnr* c, uint32_t n) { avlSetCmpFunc(AC(c), n); }
void SetCVisitData(qwrVCCtnr* c, void* d) {
    if (c) AC(c)->walk_data = d;
}
void SetCCursor(qwrVCCtnr* c, qwrVCMemHdr* b) {
    if (c) AC(c)->link_cursor = b;
}
void SetCFlagBits(qwrVCCtnr* c, uint8_t mask, uint32_t v) {
    if (!c) return;
    // The tag type takes all its masked bits from v, while each other flag looks only at the low
    // bit. The bits outside the mask are kept.
    const uint8_t bits = mask == QWR_AVL_XTAG_TYPE_MASK ? static_cast<uint8_t>(v & mask) : ((v & 1) ? mask : 0);
    AC(c)->flags = static_cast<uint8_t>((AC(c)->flags & ~mask) | bits);
}
void SetCXTagType(qwrVCCtnr* c, uint32_t v) { SetCFlagBits(c, QWR_AVL_XTAG_TYPE_MASK, v); }
void SetCPacked(qwrVCCtnr* c, uint32_t v) { SetCFlagBits(c, QWR_AVL_PACKED, v); }
void SetCSpeedUp(qwrVCCtnr* c, uint32_t v) { SetCFlagBits(c, QWR_AVL_SPEED_UP, v); }
void SetCFirstDup(qwrVCCtnr* c, uint32_t v) { SetCFlagBits(c, QWR_AVL_FIRST_DUP_CHECK, v); }
void SetCCmpfCanChange(qwrVCCtnr* c, uint32_t v) { SetCFlagBits(c, QWR_AVL_CMPF_CAN_CHANGE, v); }
void SetCArrFlowDup(qwrVCCtnr* c, uint32_t v) { SetCFlagBits(c, QWR_AVL_ARR_FLOW_DUP, v); }
bool FalseCR(qwrVCCtnr*, qwrVCCRecC) { return false; }

// Blocks.
qwrVCMemHdr* BPrev(qwrVCMemHdr* b) { return b ? b->prev_vc_mem : nullptr; }
qwrVCMemHdr* BNext(qwrVCMemHdr* b) { return b ? b->next_vc_mem : nullptr; }
qwrVCMemHdr** BNextAddr(qwrVCMemHdr* b) { return b ? &b->next_vc_mem : nullptr; }
qwrVCCNode* BNode(qwrVCMemHdr* b) { return b ? static_cast<qwrVCCNode*>(b->owner_node) : nullptr; }
bool FalseB(qwrVCMemHdr*) { return false; }
void SetBPrev(qwrVCMemHdr* b, qwrVCMemHdr* p) {
    if (b) b->prev_vc_mem = p;
}
void SetBNext(qwrVCMemHdr* b, qwrVCMemHdr* n) {
    if (b) b->next_vc_mem = n;
}
// Sets only the back pointer; SetNBlk is its counterpart for the other direction.
void SetBNode(qwrVCMemHdr* b, qwrVCCNode* n) {
    if (b) b->owner_node = n;
    else QWR_VCC_CHECK();
}
// Stops at zero, since the unsigned count would otherwise wrap to a huge value.
void DecNCount(qwrVCCNode* n) {
    if (n && AN(n)->rec.vc_count) --AN(n)->rec.vc_count;
}
void IncNCount(qwrVCCNode* n) {
    if (n) ++AN(n)->rec.vc_count;
}
uint32_t* BlkIdxAddr(Rec* r) { return r ? &r->blk_idx : nullptr; }
uint32_t* BlkOffAddr(Rec* r) { return r ? &r->blk_off : nullptr; }
qwaxXTag* NStartAddr(qwrVCCNode* n) { return n ? &AN(n)->rec.start_xtag : nullptr; }
qwaxXTag* NCloseAddr(qwrVCCNode* n) { return n ? &AN(n)->rec.close_xtag : nullptr; }
uint32_t* NCountAddr(qwrVCCNode* n) { return n ? &AN(n)->rec.vc_count : nullptr; }

// Operations.
qwrVCCtnr* Create(qwrVCRegions* regions, uint32_t xtag_type, uint32_t cmp) {
    return C(avlCreate(regions, xtag_type, cmp));
}
// Preparing for appends and compacting need no work in a tree, so both slots report success.
int ZeroC(qwrVCCtnr*) { return 0; }
int InsertNode(qwrVCCtnr* c, qwrVCCRecC r, qwrVCMemHdr* b, uint32_t vm_idx, uint32_t speed_up) {
    return avlInsert(AC(c), r, b, vm_idx, speed_up);
}
int InsertVCChunk(qwrVCCtnr* c, qwrVCCRecC r, qwrVCMemHdr* b, uint32_t vm_idx) {
    return avlInsertVCChunk(AC(c), r, b, vm_idx);
}
// The caller's pointer is passed through uncopied on purpose of identity: a record obtained from
// NodeRec removes exactly its own node, while a separate record removes the first equal one.
int DeleteNode(qwrVCCtnr* c, Rec* r) { return avlDelete(AC(c), r); }
qwrVCCNode* ByTime(qwrVCCtnr* c, const qwaxXTag* t) {
    // avlGetNodeByTime treats a null root as an error, so an empty tree is answered here with a
    // plain null.
    if (!c || !AC(c)->root) return nullptr;
    return N(avlGetNodeByTime(AC(c)->root, t));
}
qwrVCCNode* ByBlk(qwrVCCtnr* c, uint32_t idx) { return N(avlFindByBlkIdx(AC(c), idx)); }
qwrVCCNode* ByBlkAndFile(qwrVCCtnr* c, uint32_t idx, uint32_t file) { return N(avlFindByBlkAndFile(AC(c), idx, file)); }
bool IsNodeLoaded(qwrVCCNode* n) {
    if (!n) return false;
    const qwrAvlNode* t = AN(n);
    if (!t->blk) return false;
    // A node counts as loaded when its block has elements and is not a fixed gate chunk. Failing
    // that, the duplicate-first mark still makes it loaded, but only if it has a block at all.
    if (t->blk->vc_elem_count && !vccIsFixedGateChunk(t->blk)) return true;
    return (t->node_flags & QWR_AVL_NODE_DUP_FIRST) != 0;
}
Rec* FirstRec(qwrVCCtnr* c) {
    qwrAvlNode* t = c ? Leftmost(AC(c)->root) : nullptr;
    return t ? &t->rec : nullptr;
}
Rec* LastRec(qwrVCCtnr* c) {
    qwrAvlNode* t = c ? Rightmost(AC(c)->root) : nullptr;
    return t ? &t->rec : nullptr;
}
qwrVCCNode* FindEqual(qwrVCCtnr* c, qwrVCCRecC r) { return N(avlRetrieve(AC(c), r)); }
void Dump(qwrVCCtnr* c) {
    if (c) avlDump(AC(c)->root);
}
bool IsLastRecordAt(qwrVCCtnr* c, uint32_t idx, uint32_t off) {
    // The rightmost node is the last record only in block order; any other order gives false. The
    // offset is compared without its file bits.
    if (!c || AC(c)->cmp != CmpBlock) return false;
    const qwrAvlNode* t = Rightmost(AC(c)->root);
    return t && t->rec.blk_idx == idx && GetBlkOff(&t->rec) == off;
}
int Visit(qwrVCCtnr* cc, qwrVCCVisitFn fn, void* data) {
    if (!cc || !fn) {
        QWR_VCC_CHECK();
        return -1;
    }
    qwrAvlCtnr* c = AC(cc);
    // The visit's state is kept in the container, where the visit getters can read it during the
    // walk. A callback must therefore not start another visit of the same container, which would
    // overwrite and then clear this state.
    c->walk_fn = fn;
    c->walk_data = data;
    c->walk_count = 0;
    // The callback gets a number starting at 1, and a nonzero result from it ends the walk. Visit
    // still gives 0 then, so the caller learns of an early end only through its own data.
    auto call = [c](qwrAvlNode* t) { return c->walk_fn(++c->walk_count, N(t), VCCTNR_AVL, c->walk_data) == 0; };
    InOrder(c->root, call);
    c->walk_fn = nullptr;
    c->walk_data = nullptr;
    c->walk_count = 0;
    return 0;
}
bool IsEmpty(qwrVCCtnr* c) { return !c || AC(c)->count == 0; }
void Destroy(qwrVCCtnr* c) { avlDestroy(AC(c)); }
void ClearBlks(qwrVCCtnr* c) { avlClearVCMemHdrs(AC(c)); }
// These two hand out fixed orders and ignore the one the container uses; CCmp gives the order in
// force.
qwrVCCCmpFn StartOrder(qwrVCCtnr*) { return CmpStart; }
qwrVCCCmpFn TimeOrder(qwrVCCtnr*) { return CmpTime; }
Rec* Merge(qwrVCCtnr*, qwrVCCRecC r1, qwrVCCRecC r2) { return avlMergeRecords(r1, r2); }
int RemoveLast(qwrVar* var, qwrVCCNode* n, uint32_t vm_idx) { return avlRemoveLastVCOfNode(var, AN(n), vm_idx); }
qwrVCCNode* ByStart(qwrVCCtnr* c, const qwaxXTag* t) {
    // As in ByTime, an empty tree is a normal miss and must not reach the null-root error.
    if (!c || !AC(c)->root) return nullptr;
    return N(avlGetNodeBysStartTime(AC(c)->root, t));
}
qwrVCCNode* ByTimeCheck(qwrVCCtnr*, const qwaxXTag*) {
    QWR_VCC_CHECK();
    return nullptr;
}
int CopyToMember(qwrVCCNode* top, qwrVCCtnr* member, uint32_t vm_idx, uint32_t blk_idx) {
    return copyTreeNodeFromTopVarToPackedMember(AN(top), AC(member), vm_idx, blk_idx);
}
int SetMemberBlk(qwrVCCtnr* member, qwrVCCRecC r, qwrVCMemHdr* b) {
    return avlSetPackedMemberNodeVCMemHdr(AC(member), r, b);
}
bool HasFirstCheck(qwrVCCtnr*) {
    QWR_VCC_CHECK();
    return false;
}
int RemoveLastAndUpdateCheck(qwrVCCNode*, qwrVar*, qwrVCMemHdr*) {
    QWR_VCC_CHECK();
    return -1;
}

}  // namespace

void qwrAvlVCCNodeKey(const void* node, uint32_t* blk_idx, uint32_t* blk_off) {
    const qwrAvlNode* t = static_cast<const qwrAvlNode*>(node);
    *blk_idx = t ? t->rec.blk_idx : 0;
    *blk_off = t ? GetBlkOff(&t->rec) : 0;
}

// Connects the generic operation table to the functions above. Slots with no AVL meaning get a
// function that raises the check, a fixed answer or no effect, depending on whether a call there
// is an error.
void qwrFillAVLVCContainerOps(qwrIVCContainer* t) {
    t->VarHasVCCtnr = VarHasVCCtnr;
    t->GetVarHeadVCMemHdr = GetVarHead;
    t->GetVarTailVCMemHdr = GetVarTail;
    t->GetVarTailVCMemHdrRaw = GetVarTail;
    t->SetVarHeadVCMemHdr = SetVarHead;
    t->SetVarTailVCMemHdr = SetVarTail;
    vccFillSharedRecordSlots(t);
    t->GetVCFileIdx = GetVCFileIdx;
    t->GetBlkIdx = GetBlkIdx;
    t->GetBlkOff = GetBlkOff;
    t->GetSessionIdx = GetSessionIdx;
    t->SetVCFileIdx = SetVCFileIdx;
    t->SetBlkIdx = SetBlkIdx;
    t->SetBlkOff = SetBlkOff;
    t->SetSessionIdx = SetSessionIdx;

    t->GetPrevNode = PrevNode;
    // The Raw and Ext node steps are not available for trees, whereas the Raw block steps further
    // down share the plain functions.
    t->GetPrevNodeRaw = CheckNullNode;
    t->GetPrevNodeExt = CheckNullNode;
    t->GetNextNode = NextNode;
    t->GetNextNodeRaw = CheckNullNode;
    t->GetNextNodeExt = CheckNullNode;
    t->GetLeftNode = LeftNode;
    t->GetRightNode = RightNode;
    t->GetNodeVCMemHdr = NodeBlk;
    t->GetNodeRecord = NodeRec;
    t->GetNodeStartXTag = NStart;
    t->GetNodeStartXTagH = NStartH;
    t->GetNodeStartXTagL = NStartL;
    t->GetNodeCloseXTag = NClose;
    t->GetNodeCloseXTagH = NCloseH;
    t->GetNodeCloseXTagL = NCloseL;
    t->GetNodeMaxDeltaXTag = NMaxDelta;
    t->GetNodeMaxDeltaXTagH = NMaxDeltaH;
    t->GetNodeMaxDeltaXTagL = NMaxDeltaL;
    t->GetNodeVCFileIdx = NFileIdx;
    t->GetNodeBlkIdx = NBlkIdx;
    t->GetNodeBlkOff = NBlkOff;
    t->GetNodeVCCount = NVCCount;
    // Same function as the plain count: the removal code lowers vc_count itself, so a removed last
    // value change is already left out.
    t->GetNodeVCCountNoRemoved = NVCCount;
    t->GetNodeGotX = NGotX;
    t->GetNodeGotZ = NGotZ;
    t->GetNodeBit27 = NBit27;
    t->GetNodeTervixTag = NTervix;
    t->GetNodeBlkType = NBlkType;
    t->GetNodeEventFlag = NEvent;
    t->GetNodeSessionIdx = NSession;
    t->GetNodeLastVCRemoved = NLastRemoved;
    t->GetNodeDupFirstFlag = NDupFirst;
    t->GetNodeVmIdx = NVmIdx;
    t->GetNodeKind = NKind;
    t->IsNodeTyped = FalseN;
    t->GetNodeEventFlag8 = FalseN;
    t->GetNodeEventFlag9 = FalseN;
    t->NodeHasVCMemHdr = NHasBlk;
    t->IsPlaceholderNode = FalseN;
    t->SetNodeVCMemHdr = SetNBlk;
    t->SetNodeStartXTag = SetNStart;
    t->SetNodeStartXTagH = SetNStartH;
    t->SetNodeStartXTagL = SetNStartL;
    t->SetNodeCloseXTag = SetNClose;
    t->SetNodeCloseXTagH = SetNCloseH;
    t->SetNodeCloseXTagL = SetNCloseL;
    t->SetNodeMaxDeltaXTag = SetNMaxDelta;
    t->SetNodeMaxDeltaXTagH = SetNMaxDeltaH;
    t->SetNodeMaxDeltaXTagL = SetNMaxDeltaL;
    t->SetNodeVCFileIdx = SetNFileIdx;
    t->SetNodeBlkIdx = SetNBlkIdx;
    t->SetNodeBlkOff = SetNBlkOff;
    t->SetNodeVCCount = SetNVCCount;
    t->SetNodeGotX = SetNGotX;
    t->SetNodeGotZ = SetNGotZ;
    t->SetNodeBit27 = SetNBit27;
    t->SetNodeTervixTag = SetNTervix;
    t->SetNodeBlkType = SetNBlkType;
    t->SetNodeEventFlag = SetNEvent;
    t->SetNodeSessionIdx = SetNSession;
    t->SetNodeLastVCRemoved = SetNLastRemoved;
    t->SetNodeDupFirstFlag = SetNDupFirst;
    t->SetNodeVmIdx = SetNVmIdx;
    // Setting these properties is silently ignored, but reading the node kind raises the check.
    t->SetNodeKind = NoEffectNU;
    t->SetNodeTyped = NoEffectNU;
    t->SetNodeEventFlag8 = NoEffectNU;
    t->NodeReserved113 = NoEffectNU;
    t->NodeReserved114 = NoEffectNU;
    t->NodeReserved115 = NoEffectNU;
    t->ExpandNodeToSubArr = ExpandCheck;
    t->SetNodeSubArrKind = SubArrCheck;

    t->GetCtnrRegion = CRegion;
    t->SelectCtnrRegion = SelectRegion;
    t->GetCtnrFirstNode = CRoot;
    t->GetCtnrNodeCount = CCount;
    t->GetCtnrVisitCount = CVisitCount;
    t->GetCtnrVisitFunc = CVisitFn;
    t->GetCtnrCmpFunc = CCmp;
    t->GetCtnrVisitData = CVisitData;
    t->GetCtnrLinkCursor = CCursor;
    t->GetCtnrXTagType = CXTagType;
    t->IsPackedCtnr = CPacked;
    t->HasPackedSpeedUpVC = CSpeedUp;
    t->GetCtnrFirstDupCheck = CFirstDup;
    t->GetCtnrCmpfCanChange = CCmpfCanChange;
    t->GetCtnrArrFlowDup = CArrFlowDup;
    t->GetCtnrFirstNode2 = CheckNullC;
    t->GetCtnrFirstSlot = CheckNullC;
    t->GetCtnrLastNode = CheckNullC;
    t->GetCtnrLastAppendedNode = nullptr;  // only flexible-edition code calls it
    t->SetCtnrRegion = SetCRegion;
    t->SetCtnrRootNode = SetCRoot;
    t->SetCtnrNodeCount = SetCCount;
    t->SetCtnrVisitCount = SetCVisitCount;
    t->SetCtnrVisitFunc = SetCVisitFn;
    t->SetCtnrCmpType = SetCCmpType;
    t->SetCtnrVisitData = SetCVisitData;
    t->SetCtnrLinkCursor = SetCCursor;
    t->SetCtnrXTagType = SetCXTagType;
    t->SetPackedCtnr = SetCPacked;
    t->SetPackedSpeedUpVC = SetCSpeedUp;
    t->SetCtnrFirstDupCheck = SetCFirstDup;
    t->SetCtnrCmpfCanChange = SetCCmpfCanChange;
    t->SetCtnrArrFlowDup = SetCArrFlowDup;
    t->IsNodeAtCtnrEnd = FalseCR;

    t->GetPrevVCMemHdr = BPrev;
    t->GetPrevVCMemHdrRaw = BPrev;
    t->GetNextVCMemHdr = BNext;
    t->GetNextVCMemHdrRaw = BNext;
    t->GetNextVCMemHdrLinkAddr = BNextAddr;
    t->GetVCMemHdrNode = BNode;
    // No block is reported as a dummy, not even the empty headers that avlLinkVCChunk creates for
    // nodes without a block.
    t->IsDummyVCMemHdr = FalseB;
    t->SetPrevVCMemHdr = SetBPrev;
    t->SetNextVCMemHdr = SetBNext;
    t->SetVCMemHdrNode = SetBNode;
    t->DecNodeVCCount = DecNCount;
    t->IncNodeVCCount = IncNCount;
    t->GetBlkIdxAddr = BlkIdxAddr;
    t->GetBlkOffAddr = BlkOffAddr;
    t->GetNodeStartXTagAddr = NStartAddr;
    t->GetNodeCloseXTagAddr = NCloseAddr;
    t->GetNodeVCCountAddr = NCountAddr;

    t->CreateVCCtnr = Create;
    // Both creation slots make a tree; there is no separate list form here.
    t->CreateListVCCtnr = Create;
    t->PrepareCtnrAppend = ZeroC;
    t->InsertNode = InsertNode;
    t->CompactCtnr = ZeroC;
    t->InsertVCChunk = InsertVCChunk;
    t->DeleteNode = DeleteNode;
    t->GetNodeByTime = ByTime;
    t->GetNodeByTimeRaw = ByTime;
    t->GetNodeByBlk = ByBlk;
    t->GetNodeByBlkAndFile = ByBlkAndFile;
    t->IsNodeLoaded = IsNodeLoaded;
    t->GetCtnrFirstRecord = FirstRec;
    t->GetCtnrLastRecord = LastRec;
    t->FindEqualNode = FindEqual;
    t->DumpCtnr = Dump;
    t->IsLastRecordAt = IsLastRecordAt;
    t->LinkVCChunk = avlLinkVCChunk;
    t->VisitAllNodes = Visit;
    t->IsCtnrEmpty = IsEmpty;
    t->GetCtnrNodeCountSafe = CCount;
    t->DestroyVCCtnr = Destroy;
    t->ClearCtnrVCMemHdrs = ClearBlks;
    t->GetStartOrderCmpFunc = StartOrder;
    t->GetTimeOrderCmpFunc = TimeOrder;
    t->MergeRecords = Merge;
    t->RemoveLastVCOfNode = RemoveLast;
    t->GetNodeBysStartTime = ByStart;
    // Unlike the by-time lookup, whose Raw slot shares the normal function, the Raw lookup by
    // start time raises the check.
    t->GetNodeBysStartTimeRaw = ByTimeCheck;
    t->CopyTreeNodeFromTopVarToPackedMember = CopyToMember;
    t->SetPackedMemberNodeVCMemHdr = SetMemberBlk;
    t->CtnrHasFirstNode = HasFirstCheck;
    t->RemoveLastVCAndUpdateNodeTimeRange = RemoveLastAndUpdateCheck;
}
