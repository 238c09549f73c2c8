// The 2.x walk of a value-change iterator: element times and values, the
// steps forward and backward across runs, the jump to a time (the last value
// change at or before it) and the glitch count at the landing time.
#include <cstddef>
#include <cstring>

#include "file/qwrData.h"
#include "traverse/trvs_internal.h"
#include "traverse/trvs_view.h"

namespace {

// Answers of one run's test during a jump.
enum qwrJumpRC { QWR_JUMP_PREV = 1, QWR_JUMP_NEXT = 2, QWR_JUMP_DONE = 3 };
// Direction a jump's run-by-run search has taken.
enum qwrSearchingDir { QWR_DIR_FIRST = 0, QWR_DIR_BACKWARD = 1, QWR_DIR_FORWARD = 2 };

// Marks an index that names no element. It is the largest unsigned value, so it passes any "idx >
// first" test and has to be excluded by name.
constexpr unsigned kNoIdx = static_cast<unsigned>(-1);

// Sorts the current run into a view kind and stores the offsets a direct read needs. The kind
// starts as kViewNone and a usable one is stored only when every condition holds, so each early
// return except the clock's leaves the run to the general decoding.
void WorkOutView(const VCTrvsHdlState* s, qwrVCRunView& w) {
    const qwrVCMemHdr* r = s->curr;
    w.kind = kViewNone;
    qwrRealObject* o = s->owner;
    if (o == nullptr || o->IsVrtl() || (w.access = o->GetVCMemAccess()) == nullptr) return;
    // These runs take their time from their navigation node (see GetXTagByVCMemIdx), not from
    // times stored per element, so there is no layout to work out.
    if ((r->format_info & QWR_VCMEM_EVENT) || (r->block_flags & QWR_VCMEM_ROSYNC)) return;
    const uint32_t pattern = r->pattern_style;
    const qwrVCVar vv = qwrVCVarOf(s->var);
    uint64_t e = 0;
    unsigned kind = kViewNone;
    switch (pattern) {
        case QWR_PAT_SCALAR: e = 1; kind = kViewScalar; break;
        // e stays 0 here, so the layout is computed with no value bytes per element.
        case QWR_PAT_TOGGLE: kind = kViewToggle; break;
        // A clock returns before the layout is computed, which leaves the offsets unset. Readers
        // must therefore test for kViewClock before they use any offset.
        case QWR_PAT_CLOCK: w.kind = kViewClock; return;
        case QWR_PAT_CMPR_NOVAL: return;
        default:
            if (!qwrVCMemIsFixedSizePattern(pattern)) return;
            e = qwrVCMemElemSize(pattern, vv.byte_count, vv.Packed());
            // A packed bus, or a real that is not 8 bytes wide, falls through to kViewTimes: its
            // element size is known, so its times can still be located.
            if ((pattern == QWR_PAT_BUS && !vv.Packed()) || (pattern == QWR_PAT_REAL && vv.byte_count == 8))
                kind = kViewDirect;
            else if (pattern == QWR_PAT_AB_BUS || pattern == QWR_PAT_CD_BUS)
                kind = kViewPlanes;
            else
                kind = kViewTimes;
            break;
    }
    const qwrVCMemLayout L = qwrVCMemComputeLayout(r, e);
    const uint32_t tw = L.time_width;
    // The view reads times of 2, 4 or 8 bytes and time types 0 and 1 only. Anything else keeps
    // kViewNone.
    if (!L.ok || r->xtag_type > 1 || (tw != 2 && tw != 4 && tw != 8)) return;
    w.xtag_off = L.xtag_off;
    w.val_off = L.val_off;
    w.elem_size = L.elem_size;
    w.time_width = tw;
    // Stored last, once the offsets and widths above are filled in, so a kind other than kViewNone
    // or kViewClock implies a complete layout.
    w.kind = kind;
}

}  // namespace

// Stores the run and the key before the view is worked out, so that a kViewNone result is recorded
// for them just like a usable one.
void trvRenewView(VCTrvsHdlState* s, const uint64_t key[2]) {
    qwrVCRunView& w = s->view;
    w.run = s->curr;
    w.key[0] = key[0];
    w.key[1] = key[1];
    WorkOutView(s, w);
}

namespace {

// The time of the current element through the view; false: the general road.
inline bool ViewXTag(VCTrvsHdlState* s, uint2* out) {
    const qwrVCRunView* w = trvViewOf(s);
    if (w == nullptr) return false;
    // Clock views carry no offsets, so the time is computed from the run header and the index
    // instead of being read at xtag_off.
    if (w->kind == kViewClock) {
        qwrVCMemClockXTag(s->curr, s->idx, out);
        return true;
    }
    *out = trvU2(trvViewXTag(s->curr, *w, s->idx));
    return true;
}

}  // namespace

// ---- element decoding -------------------------------------------------------------------------

qwaxRC qwrVCIterOne::GetXTagByVCMemIdx(uint2* out, qwrVCMemHdr* run, unsigned int idx) {
    if (run == nullptr || out == nullptr) {
        TRV_CHECK();
        return -1;
    }
    // The bound is the run's whole element count, not its range of real elements. Callers that
    // want real elements stay between trvFirstIdx and trvLastIdx.
    if (run->vc_elem_count == 0 || idx >= run->vc_elem_count) return -1;
    qwrRealObject* obj = VrtlGetCurrRealObj();
    if (obj == nullptr) return -1;
    // Such a run has one time, the start time of its node, and only its first real index is a
    // valid element. For another index the time is still written to out, but the answer is -1.
    if ((run->format_info & QWR_VCMEM_EVENT) || (run->block_flags & QWR_VCMEM_ROSYNC)) {
        const qwrIVCContainer* t = trvTable(obj);
        qwrVCCNode* node = t ? t->GetVCMemHdrNode(run) : nullptr;
        if (node == nullptr) return -1;
        const qwaxXTag s = t->GetNodeStartXTag(node);
        *out = uint2{s.H, s.L};
        return idx == trvFirstIdx(run) ? 0 : -1;
    }
    qwrVCMemAccess* a = obj->GetVCMemAccess();
    if (a == nullptr) return -1;
    // The var comes from the iterator, not from the run, so the iterator must stand on the var the
    // run belongs to. GetXTagOfSrcByVCMemIdx swaps the var for a run of another source for this
    // reason.
    const qwrVCVar vv = qwrVCVarOf(m_state->var);
    return a->GetXTagByVCMemIdx(&vv, out, run, idx);
}

// Fetches time, value and sequence number in one decode. For an event run only the time is
// written, value and seq_num keep what the caller put there, and only index 0 succeeds.
qwaxRC qwrVCIterOne::GetXTagValSeqNumByVCMemIdx(uint2* out, unsigned char** value, unsigned int* seq_num,
                                                qwrVCMemHdr* run, unsigned int idx) {
    if (run == nullptr || out == nullptr || value == nullptr || seq_num == nullptr) return -1;
    if (idx >= run->vc_elem_count) return -1;
    qwrRealObject* obj = VrtlGetCurrRealObj();
    if (obj == nullptr) return -1;
    if (run->format_info & QWR_VCMEM_EVENT) {
        const qwrIVCContainer* t = trvTable(obj);
        qwrVCCNode* node = t ? t->GetVCMemHdrNode(run) : nullptr;
        if (node == nullptr) return -1;
        const qwaxXTag s = t->GetNodeStartXTag(node);
        *out = uint2{s.H, s.L};
        return idx == 0 ? 0 : -1;
    }
    qwrVCMemAccess* a = obj->GetVCMemAccess();
    if (a == nullptr) return -1;
    const qwrVCVar vv = qwrVCVarOf(m_state->var);
    return a->GetXTagValSeqNumByVCMemIdx(&vv, out, value, seq_num, run, idx);
}

// ---- reads ------------------------------------------------------------------------------------

qwaxRC qwrVCIterOne::GetXTag_NoAlign_Data20(void* xtag) {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->curr == nullptr || xtag == nullptr) return -1;
    auto* out = static_cast<uint2*>(xtag);
    *out = uint2{0, 0};
    if (s->flags & QWR_TRVS_DENSE) {
        // Dense blocks belong to drawing, which this build does not make.
        TRV_CHECK();
        return -1;
    }
    // The view is the short road. When it does not cover the run, the general decoding below
    // answers with the same element.
    if (ViewXTag(s, out)) return 0;
    return GetXTagByVCMemIdx(out, s->curr, s->idx);
}

// Raises a time before the view window to the window's minimum. With a minimum of 100 and the
// iterator on a value change at 80, this reports 100 while GetXTag_NoAlign_Data20 reports 80. No
// upper clamp is applied here, as GotoNextVC_Data20 refuses to step past the maximum.
qwaxRC qwrVCIterOne::GetXTag_Data20(void* xtag) {
    const qwaxRC rc = GetXTag_NoAlign_Data20(xtag);
    if (rc != 0) return rc;
    auto* out = static_cast<uint2*>(xtag);
    if (trvViewWindowSet(m_state->owner) && trvBelowFinalMin(m_state->owner, *out))
        *out = trvFinalMin(m_state->owner);
    return 0;
}

qwaxRC qwrVCIterOne::GetVC_Data20(unsigned char** value) {
    if (value == nullptr) return -1;
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->curr == nullptr || (s->curr->format_info & QWR_VCMEM_EVENT)) {
        *value = nullptr;
        return -1;
    }
    if (s->flags & QWR_TRVS_DENSE) {
        TRV_CHECK();
        return -1;
    }
    // The value is the start of the run's data whatever the index is, so neither the view nor the
    // element decoder is asked.
    if (s->curr->block_flags & QWR_VCMEM_ROSYNC) {
        *value = qwrVCMemData(s->curr);
        return 0;
    }
    *value = nullptr;
    const qwrVCRunView* w = qwrVCMemHdr::GetRealCount(s->curr) != 0 ? trvViewOf(s) : nullptr;
    // trvViewVC returns false when it cannot serve the value. Only then does the general decoding
    // below run; otherwise rc is the final answer, failure included.
    if (qwaxRC rc = 0; w != nullptr && trvViewVC(s, *w, value, rc)) return rc;
    uint2 t{0, 0};
    unsigned seq = 0;
    return GetXTagValSeqNumByVCMemIdx(&t, value, &seq, s->curr, s->idx);
}

// This is not a pure read: CalculateGlitchNum moves the iterator forward onto the last value
// change at the current time.
qwaxRC qwrVCIterOne::GetGlitchNum_Data20(int* glitch_num) {
    if (glitch_num == nullptr) return -1;
    *glitch_num = CalculateGlitchNum();
    return 0;
}

qwaxRC qwrVCIterOne::qwrGetSeqNum(unsigned int* seq_num) {
    if (seq_num == nullptr || m_state == nullptr || m_state->owner == nullptr) return -1;
    qwrRealObject* o = m_state->owner;
    if (o->Gen() == qwrFileGen::V1x) {
        // A 1.x file without sequence numbers answers 0 for every value change.
        if (o->data == nullptr || !(o->data->flags & QWR_D1_SEQ_NUM)) {
            *seq_num = 0;
            return 0;
        }
        return GetSeqNum_Data(seq_num);
    }
    if (o->Gen() != qwrFileGen::V2x) {
        sysWarn("Magic num in qwrGetSeqNum().\n");
        return -1;
    }
    *seq_num = 0;
    // Tested before the current run, so a file without sequence numbers answers 0 even for an
    // iterator that stands on no run.
    if (o->data20 == nullptr || !o->data20->flush_hdr.has_seq_num) return 0;
    if (m_state->curr == nullptr) return -1;
    uint2 t{0, 0};
    unsigned char* v = nullptr;
    return GetXTagValSeqNumByVCMemIdx(&t, &v, seq_num, m_state->curr, m_state->idx);
}

qwaxRC qwrVCIterOne::qwrGetXTagVCSeqNum(qwaxXTag* xtag, unsigned char** value, unsigned int* seq_num) {
    if (xtag == nullptr || value == nullptr || seq_num == nullptr) return -1;
    if (m_state != nullptr && m_state->owner != nullptr && m_state->owner->Gen() == qwrFileGen::V1x) {
        // A 1.x handle keeps no run: its time, value and number one by one.
        qwaxRC rc = qwrGetXTag(xtag);
        if (rc == 0) rc = qwrGetVC(value);
        if (rc == 0) rc = qwrGetSeqNum(seq_num);
        return rc;
    }
    if (m_state == nullptr || m_state->curr == nullptr) return -1;
    // Starts at zero because xtag is written below whatever the result is. A decode that fails
    // before it writes a time hands back 0.
    uint2 t{0, 0};
    const qwaxRC rc = GetXTagValSeqNumByVCMemIdx(&t, value, seq_num, m_state->curr, m_state->idx);
    *xtag = qwaxXTag{t.H, t.L};
    return rc;
}

// ---- steps ------------------------------------------------------------------------------------

qwaxRC qwrVCIterOne::GotoNextVC_Data20() {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->curr == nullptr) return -1;
    if (s->flags & QWR_TRVS_DENSE) {
        TRV_CHECK();
        return -1;
    }
    qwrRealObject* o = s->owner;
    // The common case stays inside the run. An unusable run has no meaningful last index, so it
    // goes straight to the search for the next run.
    if (trvUsable(s->curr) && s->idx < trvLastIdx(s->curr)) {
        ++s->idx;
        // The index is advanced first because the time is read at the new position, and it is
        // taken back when that time lies past the window. A time that cannot be read does not stop
        // the step.
        if (trvViewWindowSet(o)) {
            uint2 t{0, 0};
            if (GetXTagByVCMemIdx(&t, s->curr, s->idx) == 0 && trvAboveFinalMax(o, t)) {
                --s->idx;
                return -1;
            }
        }
        return 0;
    }
    const qwrIVCContainer* t = trvTable(VrtlGetCurrRealObj());
    if (t == nullptr) return -1;
    // The next run with something to visit; runs without elements are passed.
    qwrVCMemHdr* next = t->GetNextVCMemHdr(s->curr);
    // Bounds the skipping of runs without elements, so a chain that loops cannot hold the walk
    // forever. If the bound runs out, next is still unusable and is treated as the end of the
    // chain.
    uint64_t guard = trvWalkLimit(t, s->var);
    while (next && !trvUsable(next) && guard-- > 0) next = t->GetNextVCMemHdr(next);
    if (next == nullptr || !trvUsable(next)) {
        // The var's last value change in this source: the walk goes on in
        // the next source that has value changes.
        if (trvMultiSource(this) && trvUsable(s->curr)) {
            s->idx = trvLastIdx(s->curr);
            // VrtlGotoNextVcMem moves the iterator to another source, so run, var, source and
            // index are kept together. They must be restored as a set, since a run is decoded with
            // the var of its own source.
            qwrVCMemHdr* const run = s->curr;
            qwrVar* const var = s->var;
            const unsigned short src = s->src_idx;
            const unsigned last = s->idx;
            const qwaxRC rc = VrtlGotoNextVcMem();
            // The object's window ends the walk as a source's own does.
            uint2 x{0, 0};
            if (rc == 0 && trvViewWindowSet(o) && GetXTagByVCMemIdx(&x, s->curr, s->idx) == 0 &&
                trvAboveFinalMax(o, x)) {
                s->curr = run;
                s->var = var;
                s->src_idx = src;
                s->idx = last;
                return -1;
            }
            return rc;
        }
        return -1;
    }
    // The first element of the new run is tested before the iterator moves, so nothing has to be
    // undone. With a window maximum of 500 and a next run starting at 520, the iterator stays
    // where it is and the answer is -1.
    if (trvViewWindowSet(o)) {
        uint2 x{0, 0};
        if (GetXTagByVCMemIdx(&x, next, trvFirstIdx(next)) == 0 && trvAboveFinalMax(o, x)) return -1;
    }
    s->curr = next;
    s->idx = trvFirstIdx(next);
    return 0;
}

qwaxRC qwrVCIterOne::GotoPrevVC_Data20() {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->curr == nullptr) return -1;
    if (s->flags & QWR_TRVS_DENSE) {
        TRV_CHECK();
        return -1;
    }
    qwrRealObject* o = s->owner;
    // The test is on the current time, not on the one stepped to, so the walk may land on one
    // value change before the window. With a minimum of 100 and changes at 80 and 120, the step
    // from 120 reaches 80, which GetXTag_Data20 reports as 100, and the next step is refused.
    if (trvViewWindowSet(o) || trvHasRedundantList(o)) {
        uint2 t{0, 0};
        if (GetXTagByVCMemIdx(&t, s->curr, s->idx) == 0) {
            if (trvBelowFinalMin(o, t)) return -1;
            uint2 fmin{0, 0};
            // At the file's minimum time the step goes on only if IsPrevVCViewWindowMinXTagGlitch
            // answers nonzero for that time.
            if (trvFileMinXTag(o, fmin) && trvCmp(t, fmin) == 0) {
                qwaxXTag x{t.H, t.L};
                if (!IsPrevVCViewWindowMinXTagGlitch(x)) return -1;
            }
        }
    }
    // The upper test catches an index beyond the last real element. Such an index is not
    // decremented; the walk goes to the run before instead.
    if (trvUsable(s->curr) && s->idx > trvFirstIdx(s->curr) && s->idx <= trvLastIdx(s->curr)) {
        --s->idx;
        return 0;
    }
    const qwrIVCContainer* t = trvTable(VrtlGetCurrRealObj());
    if (t == nullptr) return -1;
    qwrVCMemHdr* prev = t->GetPrevVCMemHdr(s->curr);
    uint64_t guard = trvWalkLimit(t, s->var);
    while (prev && !trvUsable(prev) && guard-- > 0) prev = t->GetPrevVCMemHdr(prev);
    if (prev != nullptr && trvUsable(prev)) {
        s->curr = prev;
        s->idx = trvLastIdx(prev);
        return 0;
    }
    // The source before is tried only after this source's chain has nothing left to visit.
    if (trvMultiSource(this) && VrtlGotoPrevVcMem() == 0) return 0;
    // Before the first value change: the iterator stays on it.
    qwrVCMemHdr* head = t->GetVarHeadVCMemHdr(s->var);
    // The answer is still -1, but the iterator is put on the var's first real element, which
    // matters if it stood on a run without elements. If the first run is unusable too, the
    // position stays unchanged.
    if (trvUsable(head)) {
        s->curr = head;
        s->idx = trvFirstIdx(head);
    }
    return -1;
}

// ---- elements around the current one ----------------------------------------------------------

void qwrVCIterOne::PointToPrevVCElem(qwrVCMemHdr*& run, unsigned int& idx, unsigned short& src) {
    // Works on the caller's run, index and source and leaves the iterator's own position alone, so
    // a caller can look around before it commits to a move. A null run on return means there is no
    // element before.
    if (run == nullptr) return;
    // kNoIdx would pass the first comparison and be decremented into a huge but ordinary-looking
    // index, hence the second test.
    if (idx > trvFirstIdx(run) && idx != kNoIdx) {
        --idx;
        return;
    }
    const bool multi = trvMultiSource(this);
    // With several sources the table is taken from src, because the caller's position may already
    // have left the source the iterator stands on.
    const qwrIVCContainer* t = trvTable(multi ? VrtlGetRealObjByIdx(src) : VrtlGetCurrRealObj());
    qwrVCMemHdr* prev = t == nullptr ? nullptr : multi ? t->GetPrevVCMemHdr(run) : trvNeighbourRun(this, t, run, false);
    if (prev != nullptr && trvUsable(prev)) {
        run = prev;
        idx = trvLastIdx(prev);
        return;
    }
    // Only the true end of the chain leads to another source. The bounds on src keep src - 1
    // inside the src_vars array.
    if (prev == nullptr && multi && src > 0 && src <= m_state->src_count) {
        // The last value change of the source before.
        qwrRealObject* o = VrtlGetRealObjByIdx(src - 1u);
        const qwrIVCContainer* pt = o != nullptr ? trvTable(o) : nullptr;
        qwrVCMemHdr* tail = pt != nullptr && m_state->src_vars[src - 1] != nullptr
                                ? pt->GetVarTailVCMemHdr(m_state->src_vars[src - 1])
                                : nullptr;
        if (trvUsable(tail)) {
            --src;
            run = tail;
            idx = trvLastIdx(tail);
            return;
        }
    }
    run = nullptr;
    idx = kNoIdx;
}

void qwrVCIterOne::PointToNextVCElem(qwrVCMemHdr*& run, unsigned int& idx, unsigned short& src) {
    if (run == nullptr) return;
    // The mirror of PointToPrevVCElem: first within the run, then the next run, then the first run
    // of the following source.
    if (trvUsable(run) && idx < trvLastIdx(run)) {
        ++idx;
        return;
    }
    const bool multi = trvMultiSource(this);
    const qwrIVCContainer* t = trvTable(multi ? VrtlGetRealObjByIdx(src) : VrtlGetCurrRealObj());
    qwrVCMemHdr* next = t == nullptr ? nullptr : multi ? t->GetNextVCMemHdr(run) : trvNeighbourRun(this, t, run, true);
    if (next != nullptr && trvUsable(next)) {
        run = next;
        idx = trvFirstIdx(next);
        return;
    }
    // The sum is unsigned, so the comparison holds for the last source too: with 3 sources and src
    // 2, 3 < 3 is false and the walk ends.
    if (next == nullptr && multi && src + 1u < m_state->src_count) {
        // The first value change of the source after.
        qwrRealObject* o = VrtlGetRealObjByIdx(src + 1u);
        const qwrIVCContainer* nt = o != nullptr ? trvTable(o) : nullptr;
        qwrVCMemHdr* head = nt != nullptr && m_state->src_vars[src + 1] != nullptr
                                ? nt->GetVarHeadVCMemHdr(m_state->src_vars[src + 1])
                                : nullptr;
        if (trvUsable(head)) {
            ++src;
            run = head;
            idx = trvFirstIdx(head);
            return;
        }
    }
    run = nullptr;
    idx = kNoIdx;
}

qwaxRC qwrVCIterOne::GetXTagOfSrcByVCMemIdx(uint2* out, qwrVCMemHdr* run, unsigned int idx, unsigned short src) {
    VCTrvsHdlState* s = m_state;
    // The common case: the element belongs to the source the iterator already stands on, or there
    // is just one source to read.
    if (s == nullptr || src == s->src_idx || !trvMultiSource(this) || src >= s->src_count)
        return GetXTagByVCMemIdx(out, run, idx);
    // Read as the iterator of that source.
    const unsigned short here = s->src_idx;
    qwrVar* const var = s->var;
    // Source index and var are switched together, since the decoder works from the iterator's
    // state and not from arguments. Both are put back whether or not the read succeeds; curr and
    // idx are never touched.
    s->src_idx = src;
    s->var = s->src_vars[src];
    const qwaxRC rc = GetXTagByVCMemIdx(out, run, idx);
    s->src_idx = here;
    s->var = var;
    return rc;
}

// Counts the value changes that share the current time and leaves the iterator on the last of
// them. For times 10, 20, 20, 20, 30 and the iterator at index 2, the backward walk adds one, the
// forward walk adds one, the answer is 3 and the iterator ends at index 3.
int qwrVCIterOne::CalculateGlitchNum() {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->curr == nullptr) return 0;
    if (s->flags & QWR_TRVS_DENSE) {
        TRV_CHECK();
        return 0;
    }
    uint2 T{0, 0};
    if (GetXTagByVCMemIdx(&T, s->curr, s->idx) != 0) return 0;
    int count = 1;
    // One step bound shared by both walks, as steps is not reset between them. It ends the count
    // on a chain that never leaves the time.
    const uint64_t limit = uint64_t{1} << 40;
    uint64_t steps = 0;
    // Backward: the iterator does not move.
    {
        qwrVCMemHdr* r = s->curr;
        unsigned i = s->idx;
        unsigned short src = s->src_idx;
        for (;;) {
            PointToPrevVCElem(r, i, src);
            uint2 x{0, 0};
            if (r == nullptr || GetXTagOfSrcByVCMemIdx(&x, r, i, src) != 0 || trvCmp(x, T) != 0 || ++steps > limit)
                break;
            ++count;
        }
    }
    // Forward: the iterator moves onto each value change at the same time.
    for (;;) {
        // The neighbour is examined on copies and taken over only once its time is known to equal
        // T, so the iterator never leaves the current time.
        qwrVCMemHdr* r = s->curr;
        unsigned i = s->idx;
        unsigned short src = s->src_idx;
        PointToNextVCElem(r, i, src);
        uint2 x{0, 0};
        if (r == nullptr || GetXTagOfSrcByVCMemIdx(&x, r, i, src) != 0 || trvCmp(x, T) != 0 || ++steps > limit)
            break;
        s->curr = r;
        s->idx = i;
        // The var has to follow the source, or later reads would decode the new run with the old
        // var. The comparison needs the old src_idx, so this comes before that is overwritten.
        if (src != s->src_idx && trvMultiSource(this)) s->var = s->src_vars[src];
        s->src_idx = src;
        ++count;
    }
    return count;
}

// ---- var bounds -------------------------------------------------------------------------------

char qwrVCIterOne::LessThanVarMinXTag(uint2& target) {
    // True when target lies before the var's first value change. A var without a usable first run,
    // or a time that cannot be read, answers 0, so 0 does not prove that target is in range.
    const qwrIVCContainer* t = trvTable(VrtlGetCurrRealObj());
    qwrVCMemHdr* head = t ? t->GetVarHeadVCMemHdr(m_state->var) : nullptr;
    if (!trvUsable(head)) return 0;
    uint2 x{0, 0};
    if (GetXTagByVCMemIdx(&x, head, trvFirstIdx(head)) != 0) return 0;
    return trvCmp(x, target) > 0 ? 1 : 0;
}

char qwrVCIterOne::EqualToVarMinXTag(uint2& target) {
    const qwrIVCContainer* t = trvTable(VrtlGetCurrRealObj());
    qwrVCMemHdr* head = t ? t->GetVarHeadVCMemHdr(m_state->var) : nullptr;
    if (!trvUsable(head)) return 0;
    uint2 x{0, 0};
    if (GetXTagByVCMemIdx(&x, head, trvFirstIdx(head)) != 0) return 0;
    return trvCmp(x, target) == 0 ? 1 : 0;
}

char qwrVCIterOne::GreaterThanOrEqualToVarMaxXTag(uint2& target) {
    const qwrIVCContainer* t = trvTable(VrtlGetCurrRealObj());
    qwrVCMemHdr* tail = t ? t->GetVarTailVCMemHdr(m_state->var) : nullptr;
    if (!trvUsable(tail)) return 0;
    // The tail must be the end of its chain, because its last time is taken as the var's maximum.
    if (t->GetNextVCMemHdr(tail) != nullptr) TRV_CHECK();
    uint2 x{0, 0};
    if (GetXTagByVCMemIdx(&x, tail, trvLastIdx(tail)) != 0) return 0;
    const int c = trvCmp(x, target);
    if (c > 0) return 0;
    // On success target is changed to the time of the var's last value change: with the last one
    // at 900, a target of 1000 becomes 900. A target of 800 is left alone and the answer is 0.
    target = x;
    return 1;
}

// ---- the jump ---------------------------------------------------------------------------------

void qwrVCIterOne::PerformBinarySearch(uint2& target) {
    if (!trvUsable(m_state->curr)) return;
    PerformBinarySearch(target, static_cast<int>(trvFirstIdx(m_state->curr)), static_cast<int>(trvLastIdx(m_state->curr)));
}

void qwrVCIterOne::PerformBinarySearch(uint2& target, int first, int last) {
    // Moves the index to an element at or before target within [first, last] and sets target to
    // its time. For times 10, 20, 30, 40, target 25 and index 0: mid 1 gives 20, so lo is 2; mid 2
    // gives 30, so hi is 1; the index becomes 1 and target 20. The range must lie inside the
    // current run and its times must ascend.
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->curr == nullptr || first > last || first < 0) return;
    qwrVCMemHdr* r = s->curr;
    int64_t lo = first, hi = last;
    uint2 x{0, 0};
    const int64_t c = static_cast<int64_t>(s->idx);
    // The current index serves as the first probe, which pays off when jumps land close together.
    // An index outside the range, possibly left over from another run, is ignored.
    if (s->idx != kNoIdx && lo < c && c <= hi) {
        if (GetXTagByVCMemIdx(&x, r, static_cast<unsigned>(c)) != 0) return;
        const int cmp = trvCmp(x, target);
        if (cmp == 0) {
            target = x;
            return;
        }
        if (cmp < 0)
            lo = c + 1;
        else
            hi = c - 1;
    }
    while (lo <= hi) {
        const int64_t mid = (lo + hi) / 2;
        s->idx = static_cast<unsigned>(mid);
        if (GetXTagByVCMemIdx(&x, r, s->idx) != 0) return;
        const int cmp = trvCmp(x, target);
        // With several elements at the same time this may stop on any of them. PerformXTagJump
        // settles on the last one through CalculateGlitchNum.
        if (cmp == 0) {
            target = x;
            return;
        }
        if (cmp < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    // After the search lo has passed hi, and the smaller of the two is the last element before
    // target. If every element is later than target, hi ends at first - 1 and the pick is raised
    // to first.
    int64_t pick = lo < hi ? lo : hi;
    if (pick < first) pick = first;
    s->idx = static_cast<unsigned>(pick);
    if (GetXTagByVCMemIdx(&x, r, s->idx) == 0) target = x;
}

namespace {

// The test of the current run during a jump (the iterator's run and index
// may change).
qwrJumpRC JumpToTargetXTag(qwrVCIterOne* h, const qwrIVCContainer* t, qwrSearchingDir dir, uint2& target,
                           bool& failed) {
    VCTrvsHdlState* s = h->State();
    qwrVCMemHdr* R = s->curr;
    failed = false;
    if (!trvUsable(R)) {
        failed = true;
        return QWR_JUMP_DONE;
    }
    uint2 first{0, 0}, last{0, 0};
    if (h->GetXTagByVCMemIdx(&first, R, trvFirstIdx(R)) != 0 || h->GetXTagByVCMemIdx(&last, R, trvLastIdx(R)) != 0) {
        failed = true;
        return QWR_JUMP_DONE;
    }
    if (trvCmp(target, first) < 0) {
        // Moving forward, target was past the end of the run before and is now ahead of this one,
        // so it lies in the gap. With runs 10..20 and 40..50 and target 30, the landing place is
        // the last element of the first run.
        if (dir == QWR_DIR_FORWARD) {
            qwrVCMemHdr* prev = t->GetPrevVCMemHdr(R);
            if (!trvUsable(prev)) {
                failed = true;
                return QWR_JUMP_DONE;
            }
            s->curr = prev;
            s->idx = trvLastIdx(prev);
            return QWR_JUMP_DONE;
        }
        return QWR_JUMP_PREV;
    }
    if (trvCmp(target, last) > 0) {
        qwrVCMemHdr* next = t->GetNextVCMemHdr(R);
        // Moving backward, the run after this one is known to start later than target, so this
        // run's last element is the answer. The same holds when no run follows. Without the
        // direction test the search would swing between the two runs.
        if (dir == QWR_DIR_BACKWARD || next == nullptr) {
            s->idx = trvLastIdx(R);
            return QWR_JUMP_DONE;
        }
        if (trvUsable(next)) return QWR_JUMP_NEXT;
    }
    h->PerformBinarySearch(target, static_cast<int>(trvFirstIdx(R)), static_cast<int>(trvLastIdx(R)));
    return QWR_JUMP_DONE;
}

}  // namespace

// Rejects times outside the file and before the var's first value change, settles the var's two
// ends directly, and searches run by run only for what lies between. Refusals set glitch_num to 0.
// The target is in and out: several paths replace it with the time found.
qwaxRC qwrVCIterOne::PerformXTagJump(uint2& target, int* glitch_num) {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr) return -1;
    if (trvMultiSource(this)) return VrtlPerformXTagJump(target, glitch_num);
    qwrRealObject* obj = VrtlGetCurrRealObj();
    const qwrIVCContainer* t = trvTable(obj);
    auto refuse = [glitch_num]() -> qwaxRC {
        if (glitch_num) *glitch_num = 0;
        return -1;
    };
    if (t == nullptr) return refuse();
    if (s->curr == nullptr) {
        s->curr = t->GetVarHeadVCMemHdr(s->var);
        if (s->curr == nullptr) return refuse();
        s->idx = trvFirstIdx(s->curr);
    }
    uint2 fmin{0, 0}, fmax{0, 0};
    if (trvFileMinXTag(obj, fmin) && trvCmp(target, fmin) < 0) return refuse();
    if (trvFileMaxXTag(obj, fmax) && trvCmp(target, fmax) > 0) {
        // A handle on one source's var of a virtual object takes a time
        // past its source's end while the object's range holds it.
        uint2 omax{0, 0};
        const bool owner_holds =
            GetVCTrvsHdlType() == 2 && trvFileMaxXTag(s->owner, omax) && trvCmp(target, omax) <= 0;
        if (!owner_holds) return refuse();
    }
    if (LessThanVarMinXTag(target)) return refuse();
    // Kept so that a search that fails midway can put the iterator back where it stood, after a
    // null run has already been replaced by the var's first.
    qwrVCMemHdr* const entry_run = s->curr;
    const unsigned entry_idx = s->idx;
    if (EqualToVarMinXTag(target)) {
        s->curr = t->GetVarHeadVCMemHdr(s->var);
        s->idx = trvFirstIdx(s->curr);
    } else if (GreaterThanOrEqualToVarMaxXTag(target)) {
        s->curr = t->GetVarTailVCMemHdr(s->var);
        s->idx = trvLastIdx(s->curr);
    } else {
        // The iterator may stand on a run without elements (a var loaded
        // after it was made): the search starts from the var's first run.
        if (!trvUsable(s->curr)) {
            s->curr = t->GetVarHeadVCMemHdr(s->var);
            s->idx = s->curr ? trvFirstIdx(s->curr) : 0;
        }
        qwrSearchingDir dir = QWR_DIR_FIRST;
        // Limits the number of runs tested, so inconsistent times or a looping chain end in the
        // warning below and not in an endless search.
        uint64_t guard = trvWalkLimit(t, s->var);
        for (;;) {
            bool failed = false;
            const qwrJumpRC r = JumpToTargetXTag(this, t, dir, target, failed);
            if (failed || guard-- == 0) {
                sysWarn("QWAX reader: Jump Error Found.\n");
                s->curr = entry_run;
                s->idx = entry_idx;
                return -1;
            }
            if (r == QWR_JUMP_DONE) break;
            qwrVCMemHdr* n = r == QWR_JUMP_PREV ? t->GetPrevVCMemHdr(s->curr) : t->GetNextVCMemHdr(s->curr);
            if (n == nullptr) {
                sysWarn("QWAX reader: Jump Error Found.\n");
                s->curr = entry_run;
                s->idx = entry_idx;
                return -1;
            }
            // Only the run changes; the index still belongs to the run just left. That is harmless
            // because PerformBinarySearch uses it as a first probe only if it falls inside the new
            // run's range.
            s->curr = n;
            dir = r == QWR_JUMP_PREV ? QWR_DIR_BACKWARD : QWR_DIR_FORWARD;
        }
    }
    // Called even when the caller wants no count, since it also moves the iterator onto the last
    // value change at the landing time.
    const int n = CalculateGlitchNum();
    if (glitch_num) *glitch_num = n;
    return 0;
}

qwaxRC qwrVCIterOne::GotoXTag_Data20(void* xtag, int* glitch_num) {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || xtag == nullptr) return -1;
    // An iterator over several sources needs a current source before its container table and var
    // can be looked up below.
    if (s->curr == nullptr && trvMultiSource(this)) VrtlGotoFirstVar();
    const qwrIVCContainer* t = trvTable(VrtlGetCurrRealObj());
    if (t == nullptr) return -1;
    if (s->curr == nullptr) s->curr = t->GetVarHeadVCMemHdr(s->var);
    if (s->flags & QWR_TRVS_DENSE) {
        TRV_CHECK();
        return -1;
    }
    // A var with an empty chain has nothing to land on, so a run the iterator still holds is
    // dropped and the jump ends in the branch below.
    if (t->GetVarHeadVCMemHdr(s->var) == nullptr) s->curr = nullptr;
    if (s->curr == nullptr) {
        if (glitch_num) *glitch_num = 0;
        return -1;
    }
    // The caller's time is used in place, so the jump may overwrite it with the time it landed on.
    auto* target = static_cast<uint2*>(xtag);
    // A target outside the view window is refused before anything moves on its account, and
    // glitch_num keeps the caller's value.
    if (trvViewWindowSet(s->owner) && (trvBelowFinalMin(s->owner, *target) || trvAboveFinalMax(s->owner, *target)))
        return -1;
    if (s->curr->xtag_type > 1) {
        sysWarn("xtag type error in GotoXTag_Data20().\n");
        return -1;
    }
    return PerformXTagJump(*target, glitch_num);
}
