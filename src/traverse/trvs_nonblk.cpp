// Moves that never load: a viewer that loads value changes in the
// background steps through the navigation nodes already in memory, passes
// over those that are not and learns from the info record which time range
// it passed over, so that it can have that range loaded and come back.
// They read only the flexible container's links (which the loader rewrites
// atomically) and never decode, so another thread may load nodes of the
// same var meanwhile. Also here: the glitch count over runs in memory and
// the analog N-step moves, which never leave the current run.
#include <algorithm>

#include "traverse/trvs_internal.h"

namespace {

// The one bit of info->flags these moves touch; they set and clear it alone, so other bits a
// caller keeps there survive. begin and end describe a passed-over range just while it is set.
constexpr unsigned kSkipped = 1u;

qwaxXTag Zero() { return qwaxXTag{0, 0}; }
uint2 U2(const qwaxXTag& t) { return uint2{t.H, t.L}; }
qwaxXTag XT(const uint2& t) { return qwaxXTag{t.H, t.L}; }

void ClearInfo(qwrNonBlkTrvsInfo* info) {
    if (info == nullptr) return;
    info->flags &= ~kSkipped;
    info->begin = Zero();
    info->end = Zero();
}

// The record after a move that may have passed over value changes not in
// memory.
void ReportInfo(qwrNonBlkTrvsInfo* info, bool skipped, const qwaxXTag& begin, const qwaxXTag& end) {
    if (info == nullptr) return;
    // A move with nothing skipped zeroes begin and end whatever was passed in, so callers can hand
    // over their range unconditionally and let the flag decide.
    if (!skipped) {
        ClearInfo(info);
        return;
    }
    info->flags |= kSkipped;
    info->begin = begin;
    info->end = end;
}

// A node whose run can be stood on without loading anything.
bool InMemory(const qwrIVCContainer* t, qwrVCCNode* n) {
    // Both tests are needed: a node can be marked loaded and still have a run that trvUsable
    // rejects. Such a node is not stood on, and LoadedNodeSearch does not count it as passed over
    // either.
    return n != nullptr && t->IsNodeLoaded(n) && trvUsable(t->GetNodeVCMemHdr(n));
}

// What every move checks first: a plain iterator of a 2.x object on the
// flexible container, with readable file times. name: the move, for the
// refusal message of the AVL container.
struct Ctx {
    VCTrvsHdlState* s = nullptr;
    qwrRealObject* obj = nullptr;
    const qwrIVCContainer* t = nullptr;
    uint2 fmin{0, 0}, fmax{0, 0};
};

// Fills c step by step and stops at the first thing missing, so after false c may be half filled
// and callers return at once. After true, s, obj, t, fmin and fmax are all set, and s->var is not
// null.
bool Prepare(qwrVCIterOne* h, const char* name, Ctx& c) {
    c.s = h->State();
    if (c.s == nullptr || c.s->owner == nullptr || c.s->var == nullptr) return false;
    if (h->GetVCTrvsHdlType() != 0) {
        TRV_CHECK();
        return false;
    }
    c.obj = c.s->owner;
    if (c.obj->data20 == nullptr) return false;
    if (c.obj->GetQwaxVCContainerType() == VCCTNR_AVL) {
        sysWarn("AVL does not support %s.\n", name);
        TRV_CHECK();
        return false;
    }
    c.t = trvTable(c.obj);
    if (c.t == nullptr) return false;
    return trvFileMinXTag(c.obj, c.fmin) && trvFileMaxXTag(c.obj, c.fmax);
}

// The cast is unchecked. Both jumps ask VarHasVCCtnr about the var before they get here, and a new
// caller has to do the same.
qwrVCCtnr* Ctnr(const VCTrvsHdlState* s) { return static_cast<qwrVCCtnr*>(s->var->vc_container); }

}  // namespace

// ---- helpers ------------------------------------------------------------------------------------

qwaxRC qwrVCIterOne::UpdateVCValueAndXtag(qwrVCMemHdr* run, unsigned int index, qwaxXTag* xtag,
                                          unsigned char** value) {
    // The time is read first, so when that fails neither output is written; when only the value
    // fails, *xtag already holds the new time. GetVC_Data20 is given neither run nor index, which
    // is why callers put s->curr and s->idx on the element before calling. Either output pointer
    // may be null.
    uint2 x{0, 0};
    const qwaxRC rc = GetXTagByVCMemIdx(&x, run, index);
    if (rc != 0) return rc;
    if (xtag != nullptr) *xtag = XT(x);
    if (value != nullptr) return GetVC_Data20(value);
    return 0;
}

// The first node in memory from node on, walking forward or backward; the
// range of the nodes not loaded that were passed over goes to begin/end.
static void* LoadedNodeSearch(const qwrIVCContainer* t, qwrVar* var, void* node, bool forward, char* skipped,
                              qwaxXTag* begin, qwaxXTag* end) {
    // Missing arguments return null before the outputs are written, so skipped, begin and end then
    // keep what the caller had in them. That is why callers initialise them to zero.
    if (node == nullptr || skipped == nullptr || begin == nullptr || end == nullptr || t == nullptr) return nullptr;
    auto* n = static_cast<qwrVCCNode*>(node);
    *skipped = 0;
    *begin = Zero();
    *end = Zero();
    // The starting node itself counts as a find, with nothing skipped and a zero range.
    if (InMemory(t, n)) return n;
    // The side the walk starts from is known; the far side moves with it.
    const qwaxXTag near = forward ? t->GetNodeStartXTag(n) : t->GetNodeCloseXTag(n);
    qwaxXTag far = Zero();
    bool passed = false;
    // Bounds the walk, because the links may be rewritten by a loader while they are being
    // followed.
    uint64_t guard = trvWalkLimit(t, var);
    for (; n != nullptr && guard-- > 0; n = forward ? t->GetNextNodeRaw(n) : t->GetPrevNodeRaw(n)) {
        if (InMemory(t, n)) break;
        // Only nodes that are not loaded extend the range. Going forward over unloaded nodes
        // 10..20 and 21..30 to a loaded one gives near = 10 and far = 30; going backward from the
        // second node gives near = 30 and far = 10.
        if (!t->IsNodeLoaded(n)) {
            passed = true;
            far = forward ? t->GetNodeCloseXTag(n) : t->GetNodeStartXTag(n);
        }
    }
    // The test guard-- > 0 wraps the counter to UINT64_MAX exactly when the limit ran out, and n
    // is then a node that was not examined. It must not be returned as found. When the chain ends
    // first, n is already null and the counter did not wrap.
    if (guard == UINT64_MAX) n = nullptr;
    // near and far follow the walking direction, while the caller expects begin to be the earlier
    // time, so a backward walk swaps them. The range is also given when no node was found.
    if (passed) {
        *skipped = 1;
        *begin = forward ? near : far;
        *end = forward ? far : near;
    }
    return n;
}

void* qwrVCIterOne::GetLoadedNodeWithForwardTrvs(void* node, char* skipped, qwaxXTag* begin, qwaxXTag* end) {
    // Without a handle state the table stays null; the var is then not read and the search returns
    // null.
    const qwrIVCContainer* t = m_state ? trvTable(m_state->owner) : nullptr;
    return LoadedNodeSearch(t, t ? m_state->var : nullptr, node, true, skipped, begin, end);
}

void* qwrVCIterOne::GetLoadedNodeWithBackwardTrvs(void* node, char* skipped, qwaxXTag* begin, qwaxXTag* end) {
    const qwrIVCContainer* t = m_state ? trvTable(m_state->owner) : nullptr;
    return LoadedNodeSearch(t, t ? m_state->var : nullptr, node, false, skipped, begin, end);
}

// ---- elements over runs in memory ------------------------------------------------------------------

void qwrVCIterOne::PointToPrevVCElemThreadSafe(qwrVCMemHdr*& run, unsigned int& index) {
    // Works on the caller's run and index alone and leaves the handle's position untouched, so a
    // caller can look around without moving. A null run with index -1 means there is no further
    // element to reach.
    const qwrIVCContainer* t = m_state ? trvTable(m_state->owner) : nullptr;
    if (t == nullptr || !trvUsable(run)) {
        run = nullptr;
        index = static_cast<unsigned>(-1);
        return;
    }
    if (index > trvFirstIdx(run)) {
        --index;
        return;
    }
    qwrVCCNode* n = t->GetVCMemHdrNode(run);
    qwrVCCNode* p = n ? t->GetPrevNode(n) : nullptr;
    // A neighbour that is not in memory ends the walk just as the start of the var does; the
    // caller cannot tell the two apart.
    if (InMemory(t, p)) {
        run = t->GetNodeVCMemHdr(p);
        index = trvLastIdx(run);
        return;
    }
    run = nullptr;
    index = static_cast<unsigned>(-1);
}

void qwrVCIterOne::PointToNextVCElemThreadSafe(qwrVCMemHdr*& run, unsigned int& index) {
    const qwrIVCContainer* t = m_state ? trvTable(m_state->owner) : nullptr;
    if (t == nullptr || !trvUsable(run)) {
        run = nullptr;
        index = static_cast<unsigned>(-1);
        return;
    }
    // The mirror of the backward step: inside the run only the index moves, and from its last
    // element the next node's run is entered at its first valid index, which need not be 0.
    if (index < trvLastIdx(run)) {
        ++index;
        return;
    }
    qwrVCCNode* n = t->GetVCMemHdrNode(run);
    qwrVCCNode* q = n ? t->GetNextNode(n) : nullptr;
    if (InMemory(t, q)) {
        run = t->GetNodeVCMemHdr(q);
        index = trvFirstIdx(run);
        return;
    }
    run = nullptr;
    index = static_cast<unsigned>(-1);
}

// Counts the value changes that share the current element's time, across neighbouring runs in
// memory, and leaves the handle on the last of them. With times 5, 5, 5, 7 and the handle on the
// second, it starts at 1, finds one before and one after, returns 3 and stands on the third. A
// result of 0 means the position or its time could not be used.
int qwrVCIterOne::CalculateGlitchNumThreadSafe() {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->owner == nullptr) return 0;
    if (s->owner->GetQwaxVCContainerType() == VCCTNR_AVL) {
        sysWarn("AVL does not support CalculateGlitchNumThreadSafe.\n");
        TRV_CHECK();
        return 0;
    }
    const qwrIVCContainer* t = trvTable(s->owner);
    if (t == nullptr || s->var == nullptr || !t->VarHasVCCtnr(s->var)) {
        sysWarn("Only VCC support CalculateGlitchNumThreadSafe.\n");
        TRV_CHECK();
        return 0;
    }
    uint2 T{0, 0}, x{0, 0};
    if (!trvUsable(s->curr) || GetXTagByVCMemIdx(&T, s->curr, s->idx) != 0) return 0;
    int count = 1;
    uint64_t guard = trvWalkLimit(t, s->var) + qwrVCMemHdr::GetRealCount(s->curr);
    // The backward count uses copies, so the handle still stands on its starting element when the
    // forward count begins.
    qwrVCMemHdr* r = s->curr;
    unsigned i = s->idx;
    for (;;) {
        PointToPrevVCElemThreadSafe(r, i);
        if (r == nullptr || guard-- == 0 || GetXTagByVCMemIdx(&x, r, i) != 0 || trvCmp(x, T) != 0) break;
        ++count;
    }
    for (;;) {
        // Each round starts again from the handle, which moves only after a match. The element
        // that ends the loop is therefore not entered, and the handle stays on the last change at
        // T.
        r = s->curr;
        i = s->idx;
        PointToNextVCElemThreadSafe(r, i);
        if (r == nullptr || guard-- == 0 || GetXTagByVCMemIdx(&x, r, i) != 0 || trvCmp(x, T) != 0) break;
        s->curr = r;
        s->idx = i;
        ++count;
    }
    return count;
}

// Moves forward from the current run to the last value change at or before x, using runs in memory
// only. The caller must already stand on a run that begins at or before x, since this does not
// walk backward.
void qwrVCIterOne::SearchAndGotoGlitchEndNonBlk(uint2& x) {
    VCTrvsHdlState* s = m_state;
    const qwrIVCContainer* t = trvTable(s->owner);
    if (t == nullptr || !trvUsable(s->curr)) return;
    uint64_t guard = trvWalkLimit(t, s->var);
    uint2 y{0, 0};
    for (;;) {
        qwrVCMemHdr* r = s->curr;
        const unsigned first = trvFirstIdx(r), last = trvLastIdx(r);
        if (GetXTagByVCMemIdx(&y, r, last) != 0) return;
        // The comparison is strict on purpose: when the run ends exactly at x, the next run may
        // hold more changes at x. With runs 1, 5, 5 and 5, 8 and x = 5, the first run is left for
        // the second, where 5 < 8 starts the search.
        if (trvCmp(x, y) < 0) {
            PerformBinarySearch(x, static_cast<int>(first), static_cast<int>(last));
            break;
        }
        qwrVCCNode* n = t->GetVCMemHdrNode(r);
        qwrVCCNode* nn = n ? t->GetNextNodeRaw(n) : nullptr;
        qwrVCMemHdr* nr = InMemory(t, nn) ? t->GetNodeVCMemHdr(nn) : nullptr;
        if (nr != nullptr && guard-- > 0 && GetXTagByVCMemIdx(&y, nr, trvFirstIdx(nr)) == 0 && trvCmp(y, x) <= 0) {
            s->curr = nr;
            continue;
        }
        // x lies at or after the end of this run and no later run in memory begins by x, so the
        // last element holds the value in force at x.
        s->idx = last;
        break;
    }
    // Recomputed because s->curr may have changed in the loop. What follows passes over further
    // elements at exactly x, so the handle ends on the last glitch in this run.
    const unsigned last = trvLastIdx(s->curr);
    while (s->idx < last && GetXTagByVCMemIdx(&y, s->curr, s->idx + 1) == 0 && trvCmp(y, x) == 0) ++s->idx;
}

void qwrVCIterOne::SearchVCAndHandleGlitchNonBlk(qwaxXTag& xq, int* glitch_num) {
    VCTrvsHdlState* s = m_state;
    uint2 x = U2(xq);
    // Without a count only the final position matters. Both ways end on the last change at the
    // time reached: here by the search, below because CalculateGlitchNumThreadSafe leaves the
    // handle there.
    if (glitch_num == nullptr) {
        SearchAndGotoGlitchEndNonBlk(x);
        return;
    }
    const qwrIVCContainer* t = trvTable(s->owner);
    if (t == nullptr || !trvUsable(s->curr)) return;
    uint2 y{0, 0};
    // The run must reach x for a change at x to be in it or before it. A run that ends earlier
    // goes to the else branch, where its last element is the one in force at x.
    if (GetXTagByVCMemIdx(&y, s->curr, trvLastIdx(s->curr)) == 0 && trvCmp(y, x) >= 0) {
        // Back over runs in memory that begin exactly at x while the run
        // before them still reaches x: the first value change at x may lie
        // there.
        uint64_t guard = trvWalkLimit(t, s->var);
        bool placed = false;
        while (guard-- > 0) {
            qwrVCMemHdr* r = s->curr;
            if (GetXTagByVCMemIdx(&y, r, trvFirstIdx(r)) != 0) return;
            // This run begins at another time than x, so the changes at x cannot reach further
            // back and the search stays inside it. With runs 3, 7 then 7, 7 then 7, 9 and x = 7,
            // the walk goes from the third run to the first and searches there.
            if (trvCmp(y, x) != 0) {
                PerformBinarySearch(x, static_cast<int>(trvFirstIdx(r)), static_cast<int>(trvLastIdx(r)));
                placed = true;
                break;
            }
            qwrVCCNode* n = t->GetVCMemHdrNode(r);
            qwrVCCNode* p = n ? t->GetPrevNodeRaw(n) : nullptr;
            qwrVCMemHdr* pr = InMemory(t, p) ? t->GetNodeVCMemHdr(p) : nullptr;
            if (pr == nullptr || GetXTagByVCMemIdx(&y, pr, trvLastIdx(pr)) != 0 || trvCmp(y, x) < 0) break;
            s->curr = pr;
        }
        // Not placed means the current run itself begins at x and the walk back found nothing
        // further to enter, so its first element is the starting point for the count.
        if (!placed) s->idx = trvFirstIdx(s->curr);
    } else {
        // The run ends before x: with times 10, 20 and x = 25 the handle goes to 20, and the count
        // is then that of the changes at 20.
        s->idx = trvLastIdx(s->curr);
    }
    *glitch_num = CalculateGlitchNumThreadSafe();
}

// ---- steps ---------------------------------------------------------------------------------------

namespace {

// What a step needs before it moves: the handle's context, a var whose
// container has runs, and a current run to step from.
bool PrepareStep(qwrVCIterOne* h, const char* name, qwrNonBlkTrvsInfo* info, Ctx& c) {
    if (info == nullptr) return false;
    // Cleared before anything can fail, so a refused step does not carry the flag of an earlier
    // move. begin and end are left alone here and mean nothing without the flag.
    info->flags &= ~kSkipped;
    if (!Prepare(h, name, c)) return false;
    // A var that has a container but no head run has nothing to step over; this is checked apart
    // from the current run because it is reported through TRV_CHECK, while an unusable current run
    // is simply refused.
    if (c.t->VarHasVCCtnr(c.s->var) && c.t->GetVarHeadVCMemHdr(c.s->var) == nullptr) {
        TRV_CHECK();
        return false;
    }
    return trvUsable(c.s->curr);
}

}  // namespace

qwaxRC qwrVCIterOne::qwrGotoNextVCNonBlk(qwaxXTag* xtag, unsigned char** value, qwrNonBlkTrvsInfo* info) {
    // All three pointers are required here; trvGotoNextVCNonBlk itself insists on info alone,
    // since UpdateVCValueAndXtag skips a null xtag or value.
    if (xtag == nullptr || value == nullptr || info == nullptr) return -1;
    return trvGotoNextVCNonBlk(this, xtag, value, info);
}

// Steps inside the run when it can, otherwise to the first element of the next node in memory. A
// return of -1 with the skipped flag set means the range in info has to be loaded before a retry
// can succeed; -1 with the flag clear asks for no loading.
qwaxRC trvGotoNextVCNonBlk(qwrVCIterOne* h, qwaxXTag* xtag, unsigned char** value, qwrNonBlkTrvsInfo* info) {
    Ctx c;
    if (!PrepareStep(h, "qwrGotoNextVCNonBlk", info, c)) return -1;
    VCTrvsHdlState* s = c.s;
    const qwrIVCContainer* t = c.t;
    if (s->idx < trvLastIdx(s->curr)) {
        // A formed bus is formed around the time a step reaches: a step that
        // never loads cannot do that.
        if (trvVisibleFormedBus(c.obj, s->var)) {
            TRV_CHECK();
            return -1;
        }
        ++s->idx;
        uint2 x{0, 0};
        // The time can be read only at the new index, so the step is made first and taken back
        // when it lands beyond the view window's end.
        if (trvViewWindowSet(c.obj) && h->GetXTagByVCMemIdx(&x, s->curr, s->idx) == 0 && trvAboveFinalMax(c.obj, x)) {
            --s->idx;
            return -1;
        }
        ClearInfo(info);
        return h->UpdateVCValueAndXtag(s->curr, s->idx, xtag, value);
    }
    qwrVCCNode* node = t->GetVCMemHdrNode(s->curr);
    if (node == nullptr) {
        TRV_CHECK();
        return -1;
    }
    qwrVCCNode* next = t->GetNextNodeRaw(node);
    if (next == nullptr) return -1;
    // The node's start time is known without its run, so a node beyond the window is refused
    // before the search and no load is requested for it. An event node that starts exactly at the
    // final max is refused too: with a max of 100, an event node starting at 100 stops the step,
    // while another kind starting there goes on.
    if (trvViewWindowSet(c.obj)) {
        const uint2 st = U2(t->GetNodeStartXTag(next));
        if (trvAboveFinalMax(c.obj, st)) return -1;
        const uint32_t kind = t->GetNodeKind(next);
        if ((kind == QWR_SLOT_EVENT || kind == QWR_SLOT_EVENT_VC) && trvCmp(st, trvFinalMax(c.obj)) == 0) return -1;
    }
    char skipped = 0;
    qwaxXTag b = Zero(), e = Zero();
    auto* found = static_cast<qwrVCCNode*>(h->GetLoadedNodeWithForwardTrvs(next, &skipped, &b, &e));
    if (found == nullptr) {
        // Nothing was found, yet skipped can be 0 when the nodes were loaded but had no usable
        // run. The next node's own range is then reported, so the caller still gets something to
        // load.
        ReportInfo(info, true, skipped ? b : t->GetNodeStartXTag(next), skipped ? e : t->GetNodeCloseXTag(next));
        return -1;
    }
    // The landing element's time is known only after moving there, so the old place is kept and
    // restored when that time is unreadable or beyond the window.
    qwrVCMemHdr* const old = s->curr;
    const unsigned old_idx = s->idx;
    s->curr = t->GetNodeVCMemHdr(found);
    s->idx = trvFirstIdx(s->curr);
    uint2 x{0, 0};
    if (h->GetXTagByVCMemIdx(&x, s->curr, s->idx) != 0 || (trvViewWindowSet(c.obj) && trvAboveFinalMax(c.obj, x))) {
        s->curr = old;
        s->idx = old_idx;
        return -1;
    }
    const qwaxRC rc = h->UpdateVCValueAndXtag(s->curr, s->idx, xtag, value);
    // The end reported is the time landed on, not the close of the last node skipped. After an
    // unloaded node 30..40 and a landing at 45, info says 30..45.
    ReportInfo(info, skipped != 0, b, XT(x));
    return rc;
}

qwaxRC qwrVCIterOne::qwrGotoPrevVCNonBlk(qwaxXTag* xtag, unsigned char** value, qwrNonBlkTrvsInfo* info) {
    if (xtag == nullptr || value == nullptr || info == nullptr) return -1;
    return trvGotoPrevVCNonBlk(this, xtag, value, info);
}

qwaxRC trvGotoPrevVCNonBlk(qwrVCIterOne* h, qwaxXTag* xtag, unsigned char** value, qwrNonBlkTrvsInfo* info) {
    Ctx c;
    if (!PrepareStep(h, "qwrGotoPrevVCNonBlk", info, c)) return -1;
    VCTrvsHdlState* s = c.s;
    const qwrIVCContainer* t = c.t;
    // The lower limit is tested on the current time, before moving, so no step has to be undone.
    // With a final min of 100, a handle at 99 is refused, and one at 100 may go back only if
    // IsPrevVCViewWindowMinXTagGlitch allows it.
    if (trvViewWindowSet(c.obj) || trvHasRedundantList(c.obj)) {
        uint2 x{0, 0};
        if (h->GetXTagByVCMemIdx(&x, s->curr, s->idx) != 0) return -1;
        if (trvBelowFinalMin(c.obj, x)) return -1;
        qwaxXTag q = XT(x);
        if (trvCmp(x, trvFinalMin(c.obj)) == 0 && !h->IsPrevVCViewWindowMinXTagGlitch(q)) return -1;
    }
    if (s->idx > trvFirstIdx(s->curr)) {
        if (trvVisibleFormedBus(c.obj, s->var)) {
            TRV_CHECK();
            return -1;
        }
        --s->idx;
        ClearInfo(info);
        return h->UpdateVCValueAndXtag(s->curr, s->idx, xtag, value);
    }
    qwrVCCNode* node = t->GetVCMemHdrNode(s->curr);
    if (node == nullptr) {
        TRV_CHECK();
        return -1;
    }
    qwrVCCNode* prev = t->GetPrevNodeRaw(node);
    if (prev == nullptr) return -1;
    char skipped = 0;
    qwaxXTag b = Zero(), e = Zero();
    auto* found = static_cast<qwrVCCNode*>(h->GetLoadedNodeWithBackwardTrvs(prev, &skipped, &b, &e));
    // As in the forward step, the handle stays where it is and info names the range to load, so
    // the same call can be repeated once it is in memory.
    if (found == nullptr) {
        ReportInfo(info, true, skipped ? b : t->GetNodeStartXTag(prev), skipped ? e : t->GetNodeCloseXTag(prev));
        return -1;
    }
    // Going backward the landing element is the last of the run, the one nearest to where the
    // handle came from.
    s->curr = t->GetNodeVCMemHdr(found);
    s->idx = trvLastIdx(s->curr);
    const qwaxRC rc = h->UpdateVCValueAndXtag(s->curr, s->idx, xtag, value);
    ReportInfo(info, skipped != 0, b, e);
    return rc;
}

// ---- jumps ---------------------------------------------------------------------------------------

qwaxRC qwrVCIterOne::qwrGotoXTagNonBlk(void* target, qwaxXTag* xtag, unsigned char** value,
                                       qwrNonBlkTrvsInfo* info, int* glitch_num) {
    if (target == nullptr || xtag == nullptr || value == nullptr || info == nullptr) return -1;
    return trvGotoXTagNonBlk(this, target, xtag, value, info, glitch_num);
}

// Finds the node for the target by its links, walks back to a run in memory that begins at or
// before the target, and searches there. The range passed over goes to info even on success,
// because the value given may be older than one still to be loaded.
qwaxRC trvGotoXTagNonBlk(qwrVCIterOne* h, void* target, qwaxXTag* xtag, unsigned char** value,
                         qwrNonBlkTrvsInfo* info, int* glitch_num) {
    if (target == nullptr || info == nullptr) return -1;
    info->flags &= ~kSkipped;
    // Set before the checks that follow, so a failed jump leaves a count of 0 and not that of an
    // earlier one.
    if (glitch_num != nullptr) *glitch_num = 0;
    Ctx c;
    if (!Prepare(h, "qwrGotoXTagNonBlk", c)) return -1;
    VCTrvsHdlState* s = c.s;
    const qwrIVCContainer* t = c.t;
    if (trvVisibleFormedBus(c.obj, s->var)) {
        TRV_CHECK();
        return -1;
    }
    const uint2 X = *static_cast<const uint2*>(target);
    qwaxXTag Xq = XT(X);
    // With no runs linked at all, nothing is known of where the changes are, so the whole file
    // range is reported as skipped.
    if (!t->VarHasVCCtnr(s->var) || t->GetVarHeadVCMemHdr(s->var) == nullptr) {
        ReportInfo(info, true, XT(c.fmin), XT(c.fmax));
        return -1;
    }
    // Outside the file's times there is nothing to load, so the record is cleared.
    // trvGotoXTagNearNonBlk relies on that to choose the nearest end instead of a missing range.
    if (trvCmp(X, c.fmin) < 0 || trvCmp(X, c.fmax) > 0) {
        ClearInfo(info);
        return -1;
    }
    qwrVCCNode* node = t->GetNodeByTimeRaw(Ctnr(s), &Xq);
    if (node == nullptr || trvCmp(U2(t->GetNodeStartXTag(node)), X) > 0) {
        ClearInfo(info);
        return -1;
    }
    // The target lies after the close of a node that is not loaded. If the following node carries
    // the dup-first flag and its first element is at or before the target, that element answers
    // the jump and the unloaded node is not needed. The glitch count stays 0 on this path.
    if (!t->IsNodeLoaded(node) && trvCmp(X, U2(t->GetNodeCloseXTag(node))) > 0) {
        qwrVCCNode* next = t->GetNextNodeRaw(node);
        if (next != nullptr && t->GetNodeDupFirstFlag(next) && InMemory(t, next)) {
            qwrVCMemHdr* r = t->GetNodeVCMemHdr(next);
            uint2 y{0, 0};
            if (h->GetXTagByVCMemIdx(&y, r, trvFirstIdx(r)) == 0 && trvCmp(y, X) <= 0) {
                s->curr = r;
                s->idx = trvFirstIdx(r);
                ClearInfo(info);
                return h->UpdateVCValueAndXtag(s->curr, s->idx, xtag, value);
            }
        }
    }
    char skipped = 0;
    qwaxXTag b = Zero(), e = Zero();
    auto* found = static_cast<qwrVCCNode*>(h->GetLoadedNodeWithBackwardTrvs(node, &skipped, &b, &e));
    // What was missed matters only up to the target: for an unloaded node 30..40 and a target of
    // 35 the range is 30..35. The near jump recognises a missing range by this end being equal to
    // the target, so the two must change together.
    if (skipped) e = Xq;
    if (found == nullptr) {
        ReportInfo(info, true, skipped ? b : t->GetNodeStartXTag(node), Xq);
        return -1;
    }
    // Back from the node found to the first run in memory that begins at or
    // before the target.
    uint64_t guard = trvWalkLimit(t, s->var);
    qwrVCMemHdr* last_seen = nullptr;
    while (found != nullptr && guard-- > 0) {
        qwrVCMemHdr* r = t->GetNodeVCMemHdr(found);
        last_seen = r;
        uint2 y{0, 0};
        // A node can start by the target while the first element of its run is later, so the
        // element's own time decides. If it is too late the walk goes on backward; ranges skipped
        // on the way are not added to the one already noted.
        if (h->GetXTagByVCMemIdx(&y, r, trvFirstIdx(r)) == 0 && trvCmp(y, X) <= 0) {
            s->curr = r;
            s->idx = trvFirstIdx(r);
            // Needs s->curr on a run that begins at or before the target, which the two lines
            // above have just set up; it then picks the final element and fills the glitch count.
            h->SearchVCAndHandleGlitchNonBlk(Xq, glitch_num);
            const qwaxRC rc = h->UpdateVCValueAndXtag(s->curr, s->idx, xtag, value);
            ReportInfo(info, skipped != 0, b, e);
            return rc;
        }
        qwrVCCNode* p = t->GetPrevNodeRaw(found);
        if (p == nullptr) break;
        char sk = 0;
        qwaxXTag b2 = Zero(), e2 = Zero();
        found = static_cast<qwrVCCNode*>(h->GetLoadedNodeWithBackwardTrvs(p, &sk, &b2, &e2));
    }
    // Nothing begins by the target. If the walk got back to the var's head run and that run has
    // the QWR_VCMEM_KRD_GATE bit, the handle is put on its first element, although the jump still
    // returns -1.
    if (last_seen != nullptr && last_seen == t->GetVarHeadVCMemHdr(s->var) &&
        (last_seen->format_info & QWR_VCMEM_KRD_GATE)) {
        s->curr = last_seen;
        s->idx = trvFirstIdx(last_seen);
    }
    ClearInfo(info);
    return -1;
}

qwaxRC qwrVCIterOne::qwrGotoXTagNearNonBlk(void* target, qwaxXTag* xtag, unsigned char** value,
                                           qwrNonBlkTrvsInfo* info, int* glitch_num) {
    if (target == nullptr || xtag == nullptr || value == nullptr || info == nullptr) return -1;
    return trvGotoXTagNearNonBlk(this, target, xtag, value, info, glitch_num);
}

// Tries the exact jump and, if that fails, takes the nearest change in memory: after a missing
// range the first one following it, outside the var's changes the first or last one. The info
// record the exact jump filled is read again below, so it must not be cleared in between.
qwaxRC trvGotoXTagNearNonBlk(qwrVCIterOne* h, void* target, qwaxXTag* xtag, unsigned char** value,
                             qwrNonBlkTrvsInfo* info, int* glitch_num) {
    if (target == nullptr || info == nullptr) return -1;
    const qwaxRC exact = trvGotoXTagNonBlk(h, target, xtag, value, info, glitch_num);
    if (exact == 0) return 0;
    Ctx c;
    if (!Prepare(h, "qwrGotoXTagNearNonBlk", c)) return -1;
    VCTrvsHdlState* s = c.s;
    const qwrIVCContainer* t = c.t;
    // A formed bus is formed around the time it is jumped to, which a move
    // that never loads cannot do: refused like the exact jump (which has
    // reported it), the handle left where it stands.
    if (trvVisibleFormedBus(c.obj, s->var)) return -1;
    if (!t->VarHasVCCtnr(s->var) || t->GetVarHeadVCMemHdr(s->var) == nullptr ||
        t->GetVarTailVCMemHdr(s->var) == nullptr)
        return -1;
    if (glitch_num != nullptr) *glitch_num = 0;
    const uint2 X = *static_cast<const uint2*>(target);
    qwaxXTag Xq = XT(X);
    // Puts the iterator on the first or last element of node's run.
    auto land = [&](qwrVCCNode* n, bool first) {
        s->curr = t->GetNodeVCMemHdr(n);
        s->idx = first ? trvFirstIdx(s->curr) : trvLastIdx(s->curr);
    };
    char skipped = 0;
    qwaxXTag b = Zero(), e = Zero();
    // The exact jump reported a range ending at the target, so the changes there are missing. Its
    // begin is copied out first because ReportInfo overwrites the record.
    if ((info->flags & kSkipped) && info->end.H == Xq.H && info->end.L == Xq.L) {
        const qwaxXTag range_begin = info->begin;
        qwrVCCNode* n = t->GetNodeByTimeRaw(Ctnr(s), &Xq);
        auto* found = n ? static_cast<qwrVCCNode*>(h->GetLoadedNodeWithForwardTrvs(n, &skipped, &b, &e)) : nullptr;
        if (found == nullptr) {
            ReportInfo(info, true, range_begin, n ? t->GetNodeCloseXTag(n) : Xq);
            return -1;
        }
        // With an unloaded node 30..40, a target of 35 and the next run in memory starting at 45,
        // the handle goes to 45 and info finally says 30..45.
        land(found, true);
        uint2 y{0, 0};
        if (h->GetXTagByVCMemIdx(&y, s->curr, s->idx) != 0) return -1;
        // Both branches leave the handle on the last change at the time landed on; they differ in
        // whether the count is wanted.
        if (glitch_num != nullptr)
            *glitch_num = h->CalculateGlitchNumThreadSafe();
        else
            h->SearchAndGotoGlitchEndNonBlk(y);
        qwaxXTag when = Zero();
        const qwaxRC rc = h->UpdateVCValueAndXtag(s->curr, s->idx, xtag, value);
        if (h->GetXTagByVCMemIdx(&y, s->curr, s->idx) == 0) when = XT(y);
        // Reported as skipped in any case, since this branch is entered only when the exact jump
        // missed a range. The end becomes the time reached, or zero if that cannot be read.
        ReportInfo(info, true, range_begin, when);
        return rc;
    }
    qwrVCCNode* firstn = t->GetCtnrFirstNode2(Ctnr(s));
    qwrVCCNode* lastn = t->GetCtnrLastNode(Ctnr(s));
    if (firstn == nullptr || lastn == nullptr) {
        TRV_CHECK();
        return -1;
    }
    // The target is before the var's first node, so the nearest change is the first element in
    // memory, and the range skipped from the first node on is reported. The glitch count stays 0
    // here and at the far end.
    if (trvCmp(X, c.fmin) < 0 || trvCmp(X, U2(t->GetNodeStartXTag(firstn))) < 0) {
        auto* found = static_cast<qwrVCCNode*>(h->GetLoadedNodeWithForwardTrvs(firstn, &skipped, &b, &e));
        if (found == nullptr) {
            ReportInfo(info, true, b, e);
            return -1;
        }
        land(found, true);
        const qwaxRC rc = h->UpdateVCValueAndXtag(s->curr, s->idx, xtag, value);
        ReportInfo(info, skipped != 0, b, e);
        return rc;
    }
    // The target lies within the var's nodes and no missing range was reported, so there is no
    // nearer end to choose: the failure of the exact jump stands, with its info record.
    if (trvCmp(X, c.fmax) <= 0 && trvCmp(X, U2(t->GetNodeCloseXTag(lastn))) <= 0) return -1;
    auto* found = static_cast<qwrVCCNode*>(h->GetLoadedNodeWithBackwardTrvs(lastn, &skipped, &b, &e));
    if (found == nullptr) {
        ReportInfo(info, true, b, e);
        return -1;
    }
    land(found, false);
    const qwaxRC rc = h->UpdateVCValueAndXtag(s->curr, s->idx, xtag, value);
    ReportInfo(info, skipped != 0, b, e);
    return rc;
}

// ---- analog N-steps --------------------------------------------------------------------------------

namespace {

// Before steps over loaded changes: links the var's chunk when its container
// has no head block yet, and, for a bus shown in a formed view, reads the time
// of the current change. False when the handle has no block to step in.
bool PrepareAnalogSteps(qwrVCIterOne* h, VCTrvsHdlState* s, qwrRealObject* obj, bool& formed, uint2& before) {
    const qwrIVCContainer* t = trvTable(obj);
    if (t == nullptr || s->var == nullptr) return false;
    if (t->VarHasVCCtnr(s->var) && t->GetVarHeadVCMemHdr(s->var) == nullptr) {
        qwrVCRegions* r = obj->GetVCRegions();
        t->LinkVCChunk(s->var, r ? r->file_vm_idx : 0);
    }
    if (!trvUsable(s->curr)) return false;
    formed = trvVisibleFormedBus(obj, s->var);
    // before is written only when a formed bus is visible, and the callers use it only then.
    return !formed || h->GetXTagByVCMemIdx(&before, s->curr, s->idx) == 0;
}

// After the steps of an analog N-step over a visible formed bus: the bus is
// formed again around the time reached when it differs from the time
// before (the new runs replace those the handle stood on, so it is put on
// that time again). A time that cannot be read undoes the steps.
qwaxRC ReformAfterSteps(qwrVCIterOne* h, qwrRealObject* obj, const uint2& before, unsigned start_idx, int& moved,
                        char& edge) {
    VCTrvsHdlState* s = h->State();
    if (!trvVisibleFormedBus(obj, s->var)) return 0;
    uint2 now{0, 0};
    const qwaxRC rc = h->GetXTagByVCMemIdx(&now, s->curr, s->idx);
    if (rc != 0) {
        // The steps stayed within one run, so restoring the index is enough to undo them.
        s->idx = start_idx;
        moved = 0;
        edge = 0;
        return rc;
    }
    // The bus is already formed around this time, so stepping among glitches at one time costs no
    // new forming.
    if (trvCmp(now, before) == 0) return 0;
    // The place among the value changes at that time (glitches) is kept.
    unsigned ordinal = 0;
    // Counts the elements before the current one, in the same run, that share its time. This has
    // to happen before the forming below, which replaces the run.
    uint2 x{0, 0};
    for (unsigned i = s->idx; i > trvFirstIdx(s->curr); --i, ++ordinal)
        if (h->GetXTagByVCMemIdx(&x, s->curr, i - 1) != 0 || trvCmp(x, now) != 0) break;
    const qwaxRC frc = h->VisibleFormBusSig_FormByCurrXTag();
    if (frc != 0) return frc;
    // The old run has been replaced, so the handle must not keep pointing at it when the jump
    // starts.
    s->curr = nullptr;
    int count = 0;
    uint2 at = now;
    const qwaxRC jrc = h->PerformXTagJump(at, &count);
    if (jrc != 0) return jrc;
    // Takes the jump as ending on the last of count changes and steps back to the kept place. With
    // 3 changes and ordinal 0 it goes back 2; with ordinal 2 it goes back 0. It does not leave the
    // run.
    for (int back = count - 1 - static_cast<int>(ordinal); back > 0 && trvUsable(s->curr) && s->idx > trvFirstIdx(s->curr);
         --back)
        --s->idx;
    return 0;
}

}  // namespace

// Moves up to n elements forward within the current run. Reaching fewer is not an error: moved
// tells how many were made and at_end that an edge was met. With lod 1 just a single step is
// accepted, and at_end tells whether the handle then stands on the run's last element, even if the
// step failed.
qwaxRC qwrVCIterOne::qwrAnalogGotoNextN(char lod, int n, char& at_end, int& moved) {
    VCTrvsHdlState* s = m_state;
    moved = 0;
    at_end = 0;
    if (n <= 0 || s == nullptr) return -1;
    if (lod == 1) {
        if (n != 1) return -1;
        const qwaxRC rc = __GotoNextVCLOD_V23();
        moved = rc == 0 ? 1 : 0;
        at_end = trvUsable(s->curr) && s->idx == trvLastIdx(s->curr) ? 1 : 0;
        return rc;
    }
    qwrRealObject* obj = VrtlGetCurrRealObj();
    bool formed = false;
    uint2 before{0, 0};
    if (!PrepareAnalogSteps(this, s, obj, formed, before)) return -1;
    const unsigned start_idx = s->idx;
    const unsigned last = trvLastIdx(s->curr);
    if (s->idx > last) return -1;
    bool cut = false;
    // Added in 64 bits so a large n cannot wrap. With idx 8, last 10 and n = 5, want is 13, so
    // target is 10, moved is 2 and cut is set. With n = 2 the same place is reached without a cut,
    // and at_end is then left to the view window.
    const uint64_t want = uint64_t{s->idx} + static_cast<unsigned>(n);
    unsigned target = last;
    if (want <= last)
        target = static_cast<unsigned>(want);
    else
        cut = true;
    moved = static_cast<int>(target - s->idx);
    s->idx = target;
    const bool vw = trvViewWindowSet(obj);
    uint2 x{0, 0};
    if (vw) {
        // Comes back from elements beyond the window's end, but not past the start. With times 90,
        // 100, 110 and a max of 100, two steps from 90 end on 100 with moved = 1.
        while (moved > 0 && GetXTagByVCMemIdx(&x, s->curr, s->idx) == 0 && trvAboveFinalMax(obj, x)) {
            --s->idx;
            --moved;
        }
    }
    if (vw && GetXTagByVCMemIdx(&x, s->curr, s->idx) == 0) {
        qwaxXTag q = XT(x);
        if (obj->GreaterAndEqualThanFinalMaxXTag(&q)) at_end = 1;
    }
    if (cut && s->idx == last) at_end = 1;
    return formed ? ReformAfterSteps(this, obj, before, start_idx, moved, at_end) : 0;
}

// The backward counterpart, stepping down to the first element of the run. Unlike the forward move
// it accepts n = 0, which moves nothing but still works out at_begin.
qwaxRC qwrVCIterOne::qwrAnalogGotoPrevN(char lod, int n, char& at_begin, int& moved) {
    VCTrvsHdlState* s = m_state;
    moved = 0;
    at_begin = 0;
    if (n < 0 || s == nullptr) return -1;
    if (lod == 1) {
        if (n != 1) return -1;
        const qwaxRC rc = __GotoPrevVCLOD_V23();
        moved = rc == 0 ? 1 : 0;
        at_begin = trvUsable(s->curr) && s->idx == trvFirstIdx(s->curr) ? 1 : 0;
        return rc;
    }
    qwrRealObject* obj = VrtlGetCurrRealObj();
    bool formed = false;
    uint2 before{0, 0};
    if (!PrepareAnalogSteps(this, s, obj, formed, before)) return -1;
    const unsigned start_idx = s->idx;
    const unsigned first = trvFirstIdx(s->curr);
    if (s->idx < first) return -1;
    const bool vw = trvViewWindowSet(obj);
    uint2 x{0, 0};
    if (vw || trvHasRedundantList(obj)) {
        if (GetXTagByVCMemIdx(&x, s->curr, s->idx) != 0) return -1;
        qwaxXTag q = XT(x);
        const bool at_min = obj->LessAndEqualThanFinalMinXTag(&q) != 0;
        const bool equal_min = trvCmp(x, trvFinalMin(obj)) == 0;
        // Already below the window's start, or exactly on it with no glitch to go back to: this
        // counts as success with no step made and at_begin set, where the single step backward
        // returns -1.
        if ((at_min && !equal_min) || (equal_min && !IsPrevVCViewWindowMinXTagGlitch(q))) {
            at_begin = 1;
            return 0;
        }
    }
    // idx was checked against first above, so the unsigned subtraction cannot wrap. With idx 7,
    // first 2 and n = 10, k is 5.
    const unsigned k = std::min<unsigned>(s->idx - first, static_cast<unsigned>(n));
    for (unsigned i = 0; i < k; ++i) {
        --s->idx;
        ++moved;
        // Stepping one at a time lets the move stop on the first element at or below the window's
        // start, and that element is counted. With times 80, 100, 120 and a min of 90, going back
        // from 120 ends on 80 with moved = 2.
        if (vw && GetXTagByVCMemIdx(&x, s->curr, s->idx) == 0) {
            qwaxXTag q = XT(x);
            if (obj->LessAndEqualThanFinalMinXTag(&q)) break;
        }
    }
    if (GetXTagByVCMemIdx(&x, s->curr, s->idx) == 0) {
        qwaxXTag q = XT(x);
        if (vw && obj->LessAndEqualThanFinalMinXTag(&q)) at_begin = 1;
    }
    // Set whenever the run's first element is reached, even by exactly n steps, whereas the
    // forward move needs a cut to report the run's end.
    if (s->idx == first) at_begin = 1;
    return formed ? ReformAfterSteps(this, obj, before, start_idx, moved, at_begin) : 0;
}
