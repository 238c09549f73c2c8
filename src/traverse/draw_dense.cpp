// Dense-block lists: the stretches of the draw window in which a var's value
// changes follow each other closer than one pixel, worked out from the var's
// navigation nodes alone (no block is decompressed). A node is dense when
// its largest gap fits in one pixel; consecutive dense nodes whose mutual
// gap also fits are joined into one block, except that a node holding an
// unknown or high-impedance value stands alone. Blocks come from the reader
// object's pool "dense_blk_pool" and are recycled to the object's free list,
// so rebuilding a list on every drawing pass allocates nothing after the
// first pass.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "load/formbus_sig.h"
#include "sys/memory.h"
#include "sys/pool.h"
#include "traverse/draw_internal.h"

using qwrdraw::U;

namespace {

// Builds, merges and recycles the dense-block lists of waveform drawing. BuildDenseBlkList drops
// the handle's old list, picks the vars to walk and lets VisitDense turn their nodes into blocks
// through Append and ExtendCurrBlk; a formed bus under load on drawing gets one block or a merge
// of its members' lists instead. In a list, ok records a failed Append and open tells whether the
// last block may still grow. Blocks and list records live in pools of the object's qwrObjData20,
// so no list may be used once FreeObjState has destroyed them.
uint64_t AbsDiff(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// The node walk of a list build.
struct DenseWalk {
    qwrDenseBlkList* list;
    // The container table of the source being walked; __BuildDenseBlkList replaces it from source
    // to source.
    const qwrIVCContainer* t;
    // Time per pixel: the largest gap that still counts as dense.
    uint64_t unit;
    uint64_t ws, wc;
    char only_loaded;
    // False until a node has passed the skip and window tests; last_close means nothing before
    // that.
    bool taken = false;
    uint64_t last_close = 0;
};

// Handles one navigation node: it grows the last block, appends a new one or ends the current run.
// The decision rests on state left by the node before, so the visiting order matters.
int VisitDense(unsigned, qwrVCCNode* node, int, void* data) {
    auto* w = static_cast<DenseWalk*>(data);
    if (node == nullptr || w == nullptr) {
        sysWarn("Dense block can't be NULL in __BuildDenseBlkList().\n");
        TRV_CHECK();
        return 0;
    }
    // Nodes dropped here or by the window test leave last_close alone, so the next gap is measured
    // across them.
    if (qwrdraw::SkipNode(w->t, node, w->only_loaded)) return 0;
    const qwaxXTag start = w->t->GetNodeStartXTag(node), close = w->t->GetNodeCloseXTag(node);
    // A node that merely touches the window counts, and with its full extent: for a window of 100
    // to 200, a node from 50 to 100 stays and one from 50 to 99 goes.
    if (U(close) < w->ws || U(start) > w->wc) return 0;
    // The first node has no predecessor and gets the largest possible gap. The absolute difference
    // keeps the subtraction from wrapping when a node starts before the previous close, as can
    // happen where one source follows another.
    const uint64_t gap = w->taken ? AbsDiff(U(start), w->last_close) : UINT64_MAX;
    w->taken = true;
    w->last_close = U(close);
    const uint64_t md = U(w->t->GetNodeMaxDeltaXTag(node));
    // With 10 time units per pixel, a largest gap of 10 is dense, while 11 and 0 are not. At one
    // unit per pixel no node is dense, because changes one unit apart already fall a full pixel
    // apart.
    const bool dense = md > 0 && md <= w->unit && w->unit != 1;
    qwrDenseBlkList* l = w->list;
    if (!dense) {
        // Ends the run: the next dense node starts a block of its own, however near it lies.
        l->open = 0;
        return 0;
    }
    const bool xz = w->t->GetNodeGotX(node) != 0 || w->t->GetNodeGotZ(node) != 0;
    // With 10 units per pixel and an open block from 100 to 150, a node from 158 to 200 (gap 8)
    // stretches it to 200; one starting at 165 (gap 15) begins a new block.
    if (l->open && gap <= w->unit && !xz) {
        l->ExtendCurrBlk(close);
        return 0;
    }
    // A failure here does not stop the walk; it shows in ok, which __BuildDenseBlkList tests at
    // the end.
    l->Append(start, close);
    // Left closed after an unknown or high-impedance node, so that the following node cannot join
    // it either.
    l->open = xz ? 0 : 1;
    return 0;
}

}  // namespace

// ---- the list --------------------------------------------------------------------------------------

qwaxRC qwrDenseBlkList::__BuildDenseBlkList(char only_loaded) {
    qwrData20* d = qwrdraw::Data(owner);
    const qwrIVCContainer* t = d ? owner->GetQwaxVCContainer() : nullptr;
    if (t == nullptr) return -1;
    DenseWalk w{this, t, trvU64(d->time_unit_per_pixel), U(d->draw_start_xtag), U(d->draw_close_xtag), only_loaded};
    // Without sources the list covers its own var alone.
    if (src_count == 0) {
        if (var != nullptr && t->VarHasVCCtnr(var))
            t->VisitAllNodes(static_cast<qwrVCCtnr*>(var->vc_container), VisitDense, &w);
    } else {
        for (uint32_t i = 0; i < src_count; ++i) {
            qwrRealObject* so = src_objs ? src_objs[i] : nullptr;
            qwrVar* sv = src_vars ? src_vars[i] : nullptr;
            const qwrIVCContainer* st = so && so->data20 ? so->GetQwaxVCContainer() : nullptr;
            // A source without reader data, or whose var has no container, is passed over and the
            // others still contribute.
            if (st == nullptr || sv == nullptr || !st->VarHasVCCtnr(sv)) continue;
            // Only the table changes: the last close time and the open flag carry over, so the
            // first node of this source can extend the last block of the one before.
            w.t = st;
            st->VisitAllNodes(static_cast<qwrVCCtnr*>(sv->vc_container), VisitDense, &w);
        }
    }
    // A walk that found nothing dense gives -1 as well, not just a failed one.
    if (ok != 1 || count == 0) return -1;
    cursor = head;
    return 0;
}

void qwrDenseBlkList::Append(const qwaxXTag& start, const qwaxXTag& close) {
    // PrepareOneDenseBlk takes non-const pointers, so it gets copies of the caller's times.
    qwaxXTag s = start, c = close;
    qwrDenseBlk* b = owner->PrepareOneDenseBlk(&s, &c);
    if (b == nullptr) {
        ok = 0;
        return;
    }
    if (head == nullptr) {
        head = tail = cursor = b;
    } else {
        if (tail == nullptr) {
            sysWarn("nav_db tail can't be NULL when head is not NULL in Append().\n");
            TRV_CHECK();
            if (qwrObjData20* od = owner->GetObjData20()) {
                // The block is not linked into the list yet, so it goes to the free list for
                // reuse.
                b->next = od->dense_free;
                od->dense_free = b;
            }
            ok = 0;
            return;
        }
        tail->next = b;
        tail = b;
    }
    // Must agree with the chain's length, since SortBlksInDenseBlkLists sizes its array from it.
    ++count;
}

void qwrDenseBlkList::ExtendCurrBlk(const qwaxXTag& close) {
    if (tail == nullptr) {
        sysWarn("File data error in ExtendCurrBlk().\n");
        return;
    }
    // The close pixel is derived from the close time, so the two change together; the start stays
    // as Append set it.
    tail->close_xtag = close;
    qwaxXTag c = close;
    tail->close_pixel = owner->GetPixelIdxByXTag(&c);
}

// Moves the cursor forward and never back, so times must be asked in ascending order. With blocks
// 100 to 200 and 300 to 400, time 150 gives 1, time 250 moves on to the second block and gives 0,
// and asking for 150 again now gives 0. Past the last block the cursor is null until it is reset
// to the head.
char qwrDenseBlkList::IsXTagInCurrBlk(const qwaxXTag* x) {
    if (x == nullptr) {
        TRV_CHECK();
        return 0;
    }
    while (cursor != nullptr) {
        if (U(*x) <= U(cursor->close_xtag)) return U(*x) >= U(cursor->start_xtag) ? 1 : 0;
        cursor = cursor->next;
    }
    return 0;
}

namespace qwrdraw {

// Takes a list record from the object's pool, creating the pool on first use. The two source
// arrays are stored as pointers, not copied, so they must outlive the list.
qwrDenseBlkList* NewList(qwrRealObject* owner, qwrVar* var, qwrRealObject** src_objs, qwrVar** src_vars,
                         uint32_t src_count) {
    qwrObjData20* od = owner ? owner->GetObjData20() : nullptr;
    if (od == nullptr) return nullptr;
    if (od->dense_list_pool == nullptr) {
        od->dense_list_pool = sysCreatePool("dense_blk_list_pool", static_cast<int>(sizeof(qwrDenseBlkList)));
        if (od->dense_list_pool == nullptr) return nullptr;
    }
    auto* l = static_cast<qwrDenseBlkList*>(sysGetPool(od->dense_list_pool));
    if (l == nullptr) return nullptr;
    // Pool memory gets no constructor call: this empties the chain, the count and the open flag.
    // Append only ever clears ok, so it has to start at 1 below.
    std::memset(static_cast<void*>(l), 0, sizeof *l);
    l->owner = owner;
    l->var = var;
    l->src_objs = src_objs;
    l->src_vars = src_vars;
    l->src_count = src_count;
    l->ok = 1;
    return l;
}

void FreeList(qwrDenseBlkList* list) {
    if (list == nullptr) return;
    qwrRealObject* owner = list->owner;
    // The blocks go back first, while the record still holds the chain. After sysPutPool the
    // record belongs to the pool, so callers must drop or replace their pointer to it.
    if (owner != nullptr) owner->RecycleDenseBlkList(list);
    list->head = list->tail = list->cursor = nullptr;
    qwrObjData20* od = owner ? owner->GetObjData20() : nullptr;
    if (od != nullptr && od->dense_list_pool != nullptr) sysPutPool(od->dense_list_pool, list);
}

void FreeObjState(qwrObjData20* od) {
    if (od == nullptr) return;
    // The free blocks lie inside dense_blk_pool; a link kept past its destruction would let
    // PrepareOneDenseBlk hand out released memory.
    od->dense_free = nullptr;
    if (od->dense_blk_pool != nullptr) sysDestroyPool(od->dense_blk_pool);
    od->dense_blk_pool = nullptr;
    if (od->dense_list_pool != nullptr) sysDestroyPool(od->dense_list_pool);
    od->dense_list_pool = nullptr;
    qwrFree(od->vc_blk_loaded);
    od->vc_blk_loaded = nullptr;
    od->vc_blk_loaded_len = 0;
    // The inner arrays go before the outer one that holds their addresses; the null test covers an
    // object that has none.
    for (uint32_t i = 0; od->split_blk_loaded != nullptr && i < od->split_blk_loaded_count; ++i)
        qwrFree(od->split_blk_loaded[i]);
    qwrFree(od->split_blk_loaded);
    qwrFree(od->split_blk_loaded_len);
    od->split_blk_loaded = nullptr;
    od->split_blk_loaded_len = nullptr;
    od->split_blk_loaded_count = 0;
}

}  // namespace qwrdraw

// ---- blocks of the reader object -----------------------------------------------------------------

qwrDenseBlk* qwrRealObject::PrepareOneDenseBlk(qwaxXTag* start, qwaxXTag* close) {
    qwrObjData20* od = obj_data20;
    if (od == nullptr) return nullptr;
    qwrDenseBlk* b = od->dense_free;
    if (b != nullptr) {
        // The link is read before SetDenseBlkVal clears the block.
        od->dense_free = b->next;
    } else {
        // Unlike NewList, this method does not create its pool: without one and with an empty free
        // list, no block can be had.
        if (od->dense_blk_pool == nullptr) return nullptr;
        b = static_cast<qwrDenseBlk*>(sysGetPool(od->dense_blk_pool));
        if (b == nullptr) return nullptr;
    }
    SetDenseBlkVal(b, start, close);
    return b;
}

void qwrRealObject::SetDenseBlkVal(qwrDenseBlk* blk, qwaxXTag* start, qwaxXTag* close) {
    if (blk == nullptr || start == nullptr || close == nullptr) {
        TRV_CHECK();
        return;
    }
    // This wipes the next link too, so a caller that refills a block already in a chain has to
    // save and restore the link.
    std::memset(static_cast<void*>(blk), 0, sizeof *blk);
    blk->start_xtag = *start;
    blk->close_xtag = *close;
    blk->start_pixel = GetPixelIdxByXTag(start);
    blk->close_pixel = GetPixelIdxByXTag(close);
    blk->next = nullptr;
}

void qwrRealObject::RecycleDenseBlkList(qwrDenseBlkList* list) {
    if (list == nullptr || list->head == nullptr || obj_data20 == nullptr) return;
    if (list->tail == nullptr) {
        sysWarn("File data error in RecycleDenseBlkList().\n");
        TRV_CHECK();
        return;
    }
    // Puts the whole chain in front of the free list in one step, without visiting its blocks;
    // that is why the tail must be known.
    list->tail->next = obj_data20->dense_free;
    obj_data20->dense_free = list->head;
    // Emptied so that recycling the list a second time does nothing and cannot link the free list
    // into itself.
    list->head = list->tail = list->cursor = nullptr;
    list->count = 0;
}

// Gathers the blocks of several lists into one array ordered by start time. The blocks stay in
// their lists; the caller frees just the array, with qwrFree. With no blocks, too many or no
// memory, sorted is null and total is 0.
void qwrRealObject::SortBlksInDenseBlkLists(qwrDenseBlkList** const lists, unsigned int count, qwrDenseBlk**& sorted,
                                            unsigned int& total) {
    sorted = nullptr;
    total = 0;
    if (lists == nullptr) return;
    uint64_t n = 0;
    for (unsigned i = 0; i < count; ++i)
        if (lists[i] != nullptr) n += lists[i]->count;
    // Keeps the array's byte size within 32 bits, so the count also fits the unsigned total.
    if (n == 0 || n > UINT32_MAX / sizeof(qwrDenseBlk*)) return;
    auto* arr = static_cast<qwrDenseBlk**>(qwrMalloc(n * sizeof(qwrDenseBlk*), "qwrRealObject::SortBlksInDenseBlkLists"));
    if (arr == nullptr) return;
    unsigned k = 0;
    for (unsigned i = 0; i < count; ++i) {
        qwrDenseBlkList* l = lists[i];
        if (l == nullptr) continue;
        // Uses the list's own cursor for the walk, which is why it is put back on the head
        // afterwards; the bound on k protects the array if a chain is longer than its count.
        for (l->cursor = l->head; l->cursor != nullptr && k < n; l->cursor = l->cursor->next) arr[k++] = l->cursor;
        l->cursor = l->head;
    }
    // Stable, so blocks with equal start times keep the order of the lists they came from.
    std::stable_sort(arr, arr + k, [](const qwrDenseBlk* a, const qwrDenseBlk* b) {
        return U(a->start_xtag) < U(b->start_xtag);
    });
    sorted = arr;
    total = k;
}

// Unites the overlapping blocks of several lists in a new list, which the caller releases with
// FreeList. It gives null when the inputs hold no blocks.
qwrDenseBlkList* qwrRealObject::MergeMultipleDenseBlkList(qwrVar* var, qwrDenseBlkList** const lists,
                                                          unsigned int count) {
    if (var == nullptr) {
        TRV_CHECK();
        return nullptr;
    }
    if (lists == nullptr || count == 0) return nullptr;
    qwrDenseBlk** sorted = nullptr;
    unsigned total = 0;
    SortBlksInDenseBlkLists(lists, count, sorted, total);
    if (sorted == nullptr || total == 0) return nullptr;
    qwrDenseBlkList* out = qwrdraw::NewList(this, var, nullptr, nullptr, 0);
    if (out != nullptr) {
        // Copies of the times first: the sorted blocks stay in their lists.
        out->Append(sorted[0]->start_xtag, sorted[0]->close_xtag);
        // Because the blocks come in order of start time, comparing with the last output block is
        // enough. A null tail means that the first Append failed.
        for (unsigned i = 1; i < total && out->tail != nullptr; ++i) {
            qwrDenseBlk* cur = out->tail;
            const qwrDenseBlk* b = sorted[i];
            // Shared end points count as overlap, but a gap of a pixel or less does not: 100 to
            // 200, 150 to 250 and 250 to 300 become 100 to 300, while 301 to 350 stays apart.
            if (U(b->start_xtag) <= U(cur->close_xtag) && U(b->close_xtag) >= U(cur->start_xtag)) {
                qwaxXTag s = U(b->start_xtag) < U(cur->start_xtag) ? b->start_xtag : cur->start_xtag;
                qwaxXTag c = U(b->close_xtag) > U(cur->close_xtag) ? b->close_xtag : cur->close_xtag;
                qwrDenseBlk* keep = cur->next;
                SetDenseBlkVal(cur, &s, &c);
                cur->next = keep;
            } else {
                out->Append(b->start_xtag, b->close_xtag);
            }
        }
        out->cursor = out->head;
    }
    // Frees the array of pointers alone; the blocks still belong to the input lists.
    qwrFree(sorted);
    return out;
}

// ---- the handle's list -----------------------------------------------------------------------------

namespace {

// A formed bus that load on drawing forms around its walk has only a few
// value changes in memory: its list comes from its members. When any member
// is a filled rectangle the whole window is one block (from the value change
// in force at the window's start to the one in force at its close);
// otherwise the members' lists are merged. The bus is then formed at the
// window's start, where the handle stands afterwards.
qwaxRC FormedBusDenseBlkList(qwrVCIterOne* h, char only_loaded) {
    VCTrvsHdlState* s = h->State();
    qwrRealObject* obj = s->owner;
    const qwrVisibleFormBusSig* e = obj->GetVisibleFormBusSigByVarPtr(s->var);
    qwrData20* d = obj->data20;
    if (e == nullptr || d == nullptr) return -1;
    if (obj->qwrIsDenseRectangle(e->n, e->idcodes, only_loaded)) {
        // The block ends at the times the handle lands on, not at the window's limits: with
        // changes at 90 and 195 and a window of 100 to 200, it runs from 90 to 195.
        uint2 at = trvU2(U(d->draw_close_xtag));
        uint2 close{0, 0}, start{0, 0};
        if (h->qwrGotoXTag(&at, nullptr) != 0 || h->qwrGetXTag(&close) != 0) return -1;
        at = trvU2(U(d->draw_start_xtag));
        if (h->qwrGotoXTag(&at, nullptr) != 0 || h->qwrGetXTag(&start) != 0) return -1;
        // Goes into the empty list that BuildDenseBlkList has just made for this handle.
        s->dense->Append(qwaxXTag{start.H, start.L}, qwaxXTag{close.H, close.L});
        if (s->dense->ok != 1) return -1;
        s->dense->cursor = s->dense->head;
    } else {
        auto* hdls = static_cast<qwrVCIterOne**>(qwrCalloc(e->n, sizeof(qwrVCIterOne*), "BuildDenseBlkList"));
        auto* lists = static_cast<qwrDenseBlkList**>(qwrCalloc(e->n, sizeof(qwrDenseBlkList*), "BuildDenseBlkList"));
        if (hdls == nullptr || lists == nullptr) {
            qwrFree(hdls);
            qwrFree(lists);
            sysWarn("Failed to allocate memory in BuildDenseBlkList().\n");
            return -3;
        }
        for (unsigned i = 0; i < e->n; ++i) {
            if (obj->GetVarPtrByVarIdcode(e->idcodes[i]) == nullptr) continue;  // a placeholder member
            hdls[i] = obj->qwrCreateVCTrvsHdl(e->idcodes[i]);
            if (hdls[i] == nullptr) continue;
            // The result is not checked: a member without dense blocks returns -1 and simply adds
            // nothing to the merge.
            hdls[i]->BuildDenseBlkList(0);
            lists[i] = hdls[i]->State() != nullptr ? hdls[i]->State()->dense : nullptr;
        }
        // The still empty list is given back before the merged one takes its place.
        qwrdraw::FreeList(s->dense);
        s->dense = obj->MergeMultipleDenseBlkList(s->var, lists, e->n);
        // The handles go only after the merge, because the entries of lists are the lists these
        // handles hold.
        for (unsigned i = 0; i < e->n; ++i)
            if (hdls[i] != nullptr) hdls[i]->qwrFree();
        qwrFree(hdls);
        qwrFree(lists);
        // Null also when no member has a dense block; the bus is then not formed here.
        if (s->dense == nullptr) {
            obj->qwrDBGPrintf("MergeMultipleDenseBlkList() failed!\n");
            return -1;
        }
    }
    // A copy, since forming takes a pointer to it; the jump below goes to the time it holds
    // afterwards.
    qwaxXTag at = d->draw_start_xtag;
    const qwaxRC rc = obj->VisibleFormBusSig_FormByXTag(s->var, &at);
    if (rc != 0) return rc;
    // Forming made new runs: the handle is put on the window's start again.
    s->curr = nullptr;
    uint2 start = trvU2(U(at));
    return h->PerformXTagJump(start, nullptr);
}

}  // namespace

qwaxRC qwrVCIterOne::BuildDenseBlkList(char only_loaded) {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr) {
        sysWarn("File data error in BuildDenseBlkList().\n");
        TRV_CHECK();
        return -1;
    }
    qwrRealObject* obj = VrtlGetCurrRealObj();
    const qwrIVCContainer* t = obj && obj->data20 ? obj->GetQwaxVCContainer() : nullptr;
    if (t == nullptr || s->var == nullptr || !t->VarHasVCCtnr(s->var)) return -1;
    // Returns above this point leave the old list in place; from here on the handle has a new
    // list, perhaps empty, or none.
    qwrdraw::FreeList(s->dense);
    s->dense = nullptr;
    // A signal of a switch or stitch object is drawn over its sources: the
    // list takes the nodes of every source's var (a var bound to no idcode,
    // and split handles of a stitch object, keep the current source's).
    qwrRealObject* owner = s->owner;
    const int vt = owner != nullptr && owner->IsVrtl() ? owner->vrtl_file_type : 0;
    const bool unbound = (s->var->inf2 & QWR_VAR_INF2_NO_IDCODE) != 0;
    if (vt == 1 && !unbound && s->src_vars != nullptr) {
        // Sources and vars are read with one index, so the shorter array sets the limit: 4 vars
        // over 3 sources walk 3.
        const uint32_t n = std::min<uint32_t>(s->src_count, owner->src_count);
        s->dense = qwrdraw::NewList(obj, s->var, owner->sources, s->src_vars, n);
    } else if (vt == 3 && !unbound && GetVCTrvsHdlType() != 2 && s->src_vars != nullptr) {
        // With its own object array the handle's count covers both arrays; the owner's count
        // matters only when the owner's sources are used.
        const uint32_t n = s->src_objs != nullptr ? s->src_count : std::min<uint32_t>(s->src_count, owner->src_count);
        s->dense = qwrdraw::NewList(obj, s->var, s->src_objs != nullptr ? s->src_objs : owner->sources, s->src_vars, n);
    } else {
        // A source count of 0 makes __BuildDenseBlkList walk the var's own container.
        s->dense = qwrdraw::NewList(obj, s->var, nullptr, nullptr, 0);
    }
    if (s->dense == nullptr) {
        obj->qwrDBGPrintf("BuildDenseBlkList() failed!\n");
        return -1;
    }
    // Without load on drawing, a formed bus is treated like any other signal and its own nodes are
    // walked.
    if (!trvLoadOnDrawingEnabled(obj) || !obj->IsItFormBusSignal(s->var)) return s->dense->__BuildDenseBlkList(only_loaded);
    return FormedBusDenseBlkList(this, only_loaded);
}



qwaxRC qwrVCIterOne::RebuildDenseBlkList() { return BuildDenseBlkList(0); }

char qwrVCIterOne::IsDenseBlkListEmpty() const {
    return m_state == nullptr || m_state->dense == nullptr || m_state->dense->head == nullptr ? 1 : 0;
}

// Asks the owner about the var and does not look at the handle's list, so no list has to be built
// first.
char qwrVCIterOne::qwrIsDenseRectangle(char only_loaded) const {
    if (m_state == nullptr || m_state->owner == nullptr) return 0;
    return m_state->owner->IsDenseRectangle(m_state->var, only_loaded);
}
