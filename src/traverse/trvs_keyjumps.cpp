// Jumps by the keys that order value changes at one time: sequence numbers,
// delta cycles (with group ids) and delta times. Each jump first jumps to the
// time; when it lands exactly there it moves back among the value changes at
// that time to the last one whose key is at or below the target (into earlier
// runs as needed, by binary search inside a run). The current run's end and
// its navigation node's facts, and the reads and steps by delta time.
#include <cstring>

#include "sys/settings.h"
#include "traverse/trvs_internal.h"

namespace {

constexpr uint8_t kPatClockEncode = 39;  // bc1 clk encode: no sequence numbers, no deltas

// From where the time jump landed (the last value change at the target
// time), moves back to the last value change whose key is not above the
// target. above(run, idx) answers 1 above, 0 not above, -1 a read error; keys
// grow along the var. 0, or -1 when a read fails or every value change up to
// the var's first one is above the target (the handle then stands on the
// first value change it reached).
template <class Above>
qwaxRC StepBackToKey(qwrVCIterOne* h, Above above) {
    VCTrvsHdlState* s = h->State();
    const qwrIVCContainer* t = trvTable(s->owner);
    if (t == nullptr) return -1;
    uint64_t guard = trvWalkLimit(t, s->var) + 16;
    while (guard-- > 0) {
        qwrVCMemHdr* run = s->curr;
        if (!trvUsable(run) || s->idx < trvFirstIdx(run)) return -1;
        const unsigned lo = trvFirstIdx(run);
        const int first = above(run, lo);
        if (first < 0) return -1;
        if (first == 0) {
            unsigned l = lo, r = s->idx;
            while (l < r) {
                const unsigned m = l + (r - l + 1) / 2;
                const int x = above(run, m);
                if (x < 0) return -1;
                if (x == 0) l = m;
                else r = m - 1;
            }
            s->idx = l;
            return 0;
        }
        s->idx = lo;
        if (h->qwrGotoPrevVC() != 0) return -1;
    }
    return -1;
}

bool IsV1x(qwrVCIterOne* h) { return h->State()->owner->Gen() == qwrFileGen::V1x; }

bool Valid(qwrVCIterOne* h) { return h->State() != nullptr && h->State()->owner != nullptr; }

}  // namespace

// ---- sequence numbers ------------------------------------------------------------------------------

qwaxRC qwrVCIterOne::GetXTagSeqByVCMemIdx(uint2& xtag, unsigned int& seq, qwrVCMemHdr* run, unsigned int idx) {
    if (run == nullptr) return -1;
    if (run->pattern_style == kPatClockEncode) {
        sysWarn("The pattern QWAX_PATTERN_STYLE_BC1_CLK_ENCODE can not has seq.\n");
        return -1;
    }
    if ((run->width_info >> 4) == 0) return -1;  // the run carries no sequence numbers
    unsigned char* v = nullptr;
    return GetXTagValSeqNumByVCMemIdx(&xtag, &v, &seq, run, idx);
}

qwaxRC qwrVCIterOne::JumpSeqDecrement(uint2& xtag, unsigned int& seq) {
    for (uint64_t guard = 0; guard < (uint64_t{1} << 32); ++guard) {
        uint2 t{0, 0};
        unsigned q = 0;
        qwaxRC rc = qwrGetXTag(&t);
        if (rc == 0) rc = qwrGetSeqNum(&q);
        if (rc != 0) return rc;
        const int c = trvCmp(t, xtag);
        if (c < 0 || (c == 0 && q <= seq)) return 0;
        rc = qwrGotoPrevVC();
        if (rc != 0) return rc;
    }
    return -1;
}

qwaxRC qwrVCIterOne::PerformSeqJump(uint2& xtag, unsigned int& seq) {
    const uint2 target = xtag;
    const unsigned want = seq;
    const qwaxRC rc = StepBackToKey(this, [&](qwrVCMemHdr* run, unsigned i) {
        uint2 t{0, 0};
        unsigned q = 0;
        if (GetXTagSeqByVCMemIdx(t, q, run, i) != 0) return -1;
        const int c = trvCmp(t, target);
        return c > 0 || (c == 0 && q > want) ? 1 : 0;
    });
    if (rc != 0) return -1;
    uint2 t{0, 0};
    unsigned q = 0;
    if (GetXTagSeqByVCMemIdx(t, q, m_state->curr, m_state->idx) != 0) return -1;
    xtag = t;
    seq = q;
    return 0;
}

qwaxRC qwrVCIterOne::qwrGotoXTagSeq(uint2* xtag, unsigned int& seq, int* glitch_num) {
    if (xtag == nullptr) {
        TRV_CHECK();
        return -1;
    }
    if (!Valid(this) || m_state->owner->Gen() != qwrFileGen::V2x) return -1;
    const uint2 target = *xtag;
    const qwaxRC rc = qwrGotoXTag(xtag, glitch_num);
    if (rc != 0) return rc;
    qwrRealObject* w = VrtlGetCurrRealObj();
    if (w == nullptr || !w->qwrIsThereSeqNum()) return 0;
    uint2 landed{0, 0};
    if (qwrGetXTag(&landed) != 0) return -1;
    *xtag = landed;
    if (trvCmp(landed, target) != 0) return 0;
    uint2 t = target;
    if (w->data20 == nullptr) return JumpSeqDecrement(t, seq);
    const qwrSingleton* st = qwrSingleton::GetInstance();
    if (st != nullptr && st->jumpSeqByDecrement) return 0;
    return PerformSeqJump(t, seq);
}

qwaxRC qwrVCIterOne::qwrIsCurrVCHitSessionEnd(char& hit) {
    if (!Valid(this) || m_state->curr == nullptr) return -1;
    hit = trvUsable(m_state->curr) && m_state->idx == trvLastIdx(m_state->curr) ? 1 : 0;
    if (hit == 0) {
        qwrRealObject* w = VrtlGetCurrRealObj();
        uint2 t{0, 0};
        if (w != nullptr && trvViewWindowSet(w) && qwrGetXTag(&t) == 0 && trvCmp(t, trvFinalMax(w)) >= 0) hit = 1;
    }
    return 0;
}

qwaxRC qwrVCIterOne::qwrGetCurrVCSessionInfo(qwaxHLTag& begin, qwaxHLTag& close, unsigned int& count,
                                             qwaxHLTag& max_delta) {
    if (!Valid(this) || m_state->curr == nullptr) return -1;
    const qwrIVCContainer* t = trvTable(VrtlGetCurrRealObj());
    qwrVCCNode* node = t != nullptr ? t->GetVCMemHdrNode(m_state->curr) : nullptr;
    if (node == nullptr) return -1;
    begin = t->GetNodeStartXTag(node);
    close = t->GetNodeCloseXTag(node);
    count = t->GetNodeVCCount(node);
    max_delta = t->GetNodeMaxDeltaXTag(node);
    return 0;
}

// ---- delta cycles and group ids ------------------------------------------------------------------------

qwaxRC qwrVCIterOne::GetXTagDCGIdValByVCMemIdx(uint2* xtag, unsigned int* delta_cycle, unsigned int* group_id,
                                               unsigned char** value, qwrVCMemHdr* run, unsigned int idx) {
    if (run == nullptr || xtag == nullptr || value == nullptr) return -1;
    qwrRealObject* obj = VrtlGetCurrRealObj();
    qwrVCMemAccess* a = obj != nullptr ? obj->GetVCMemAccess() : nullptr;
    if (a == nullptr) return -1;
    const qwrVCVar vv = qwrVCVarOf(m_state->var);
    return a->GetXTagDCGIdValByVCMemIdx(&vv, xtag, delta_cycle, group_id, value, run, idx);
}

qwaxRC qwrVCIterOne::qwrGetDeltaCycle(unsigned int* delta_cycle) {
    if (delta_cycle == nullptr || !Valid(this) || m_state->curr == nullptr) return -1;
    uint2 t{0, 0};
    unsigned char* v = nullptr;
    return GetXTagDCGIdValByVCMemIdx(&t, delta_cycle, nullptr, &v, m_state->curr, m_state->idx);
}

qwaxRC qwrVCIterOne::qwrGetGroupId(unsigned int* group_id) {
    if (group_id == nullptr || !Valid(this) || m_state->curr == nullptr) return -1;
    uint2 t{0, 0};
    unsigned char* v = nullptr;
    return GetXTagDCGIdValByVCMemIdx(&t, nullptr, group_id, &v, m_state->curr, m_state->idx);
}

qwaxRC qwrVCIterOne::qwrGetXTagDCGId(void* xtag, unsigned int* delta_cycle, unsigned int* group_id) {
    if (xtag == nullptr || !Valid(this) || m_state->curr == nullptr) return -1;
    qwrRealObject* w = VrtlGetCurrRealObj();
    if (w == nullptr || w->Gen() != qwrFileGen::V2x || !w->IsDeltaCycleMode()) return -1;
    uint2 t{0, 0};
    unsigned char* v = nullptr;
    const qwaxRC rc = GetXTagDCGIdValByVCMemIdx(&t, delta_cycle, group_id, &v, m_state->curr, m_state->idx);
    std::memcpy(xtag, &t, sizeof t);
    return rc;
}

namespace {

// The jump by (time, delta cycle[, group id]).
qwaxRC GotoDCGId(qwrVCIterOne* h, void* xtag, unsigned* dc, unsigned* gid, int* glitch_num) {
    if (xtag == nullptr || dc == nullptr || !Valid(h)) return -1;
    uint2 target{0, 0};
    std::memcpy(&target, xtag, sizeof target);
    const qwaxRC rc = h->qwrGotoXTag(xtag, glitch_num);
    uint2 landed{0, 0};
    h->qwrGetXTag(&landed);
    std::memcpy(xtag, &landed, sizeof landed);
    if (rc == -1 || trvCmp(landed, target) != 0) return rc;
    const unsigned want_dc = *dc, want_gid = gid ? *gid : 0;
    auto read = [&](qwrVCMemHdr* run, unsigned i, uint2& t, unsigned& d, unsigned& g) {
        unsigned char* v = nullptr;
        d = g = 0;
        return h->GetXTagDCGIdValByVCMemIdx(&t, &d, &g, &v, run, i);
    };
    const qwaxRC jr = StepBackToKey(h, [&](qwrVCMemHdr* run, unsigned i) {
        uint2 t{0, 0};
        unsigned d = 0, g = 0;
        if (read(run, i, t, d, g) != 0) return -1;
        const int c = trvCmp(t, target);
        if (c != 0) return c > 0 ? 1 : 0;
        if (d != want_dc) return d > want_dc ? 1 : 0;
        return gid != nullptr && g > want_gid ? 1 : 0;
    });
    if (jr != 0) return -1;
    uint2 t{0, 0};
    unsigned d = 0, g = 0;
    if (read(h->State()->curr, h->State()->idx, t, d, g) != 0) return -1;
    if (trvCmp(t, target) != 0 || d != want_dc) {
        *dc = d;
        if (gid) *gid = g;
    } else if (gid && g != want_gid) {
        *gid = g;
    }
    return 0;
}

}  // namespace

qwaxRC qwrVCIterOne::qwrGotoXTagDC(void* xtag, unsigned int* delta_cycle, int* glitch_num) {
    return GotoDCGId(this, xtag, delta_cycle, nullptr, glitch_num);
}

qwaxRC qwrVCIterOne::qwrGotoXTagDCGId(void* xtag, unsigned int* delta_cycle, unsigned int* group_id,
                                      int* glitch_num) {
    if (group_id == nullptr) return -1;
    return GotoDCGId(this, xtag, delta_cycle, group_id, glitch_num);
}

// ---- delta times -------------------------------------------------------------------------------------------

char qwrVCIterOne::HasDeltaTime() {
    if (!Valid(this)) return 0;
    if (trvUsable(m_state->curr)) return (m_state->curr->format_info & QWR_VCMEM_DYNAMIC_LAYOUT) ? 1 : 0;
    const qwrIVCContainer* t = trvTable(m_state->owner);
    if (t == nullptr || m_state->var == nullptr) return 0;
    uint64_t guard = trvWalkLimit(t, m_state->var);
    for (qwrVCMemHdr* r = t->GetVarHeadVCMemHdr(m_state->var); r != nullptr && guard-- > 0; r = t->GetNextVCMemHdr(r))
        if (trvUsable(r)) return (r->format_info & QWR_VCMEM_DYNAMIC_LAYOUT) ? 1 : 0;
    return 0;
}

char qwrVCIterOne::qwrHasDeltaTime() {
    if (!Valid(this)) return 0;
    switch (m_state->owner->Gen()) {
        case qwrFileGen::V2x: return HasDeltaTime();
        case qwrFileGen::V1x: return 0;
        default: TRV_CHECK(); return 0;
    }
}

qwaxRC qwrVCIterOne::GetXTagDeltaByVCMemIdx(uint2* xtag, unsigned int* delta, qwrVCMemHdr* run, unsigned int idx) {
    if (run == nullptr || xtag == nullptr || delta == nullptr) return -1;
    if (run->pattern_style == kPatClockEncode) {
        sysWarn("The pattern QWAX_PATTERN_STYLE_BC1_CLK_ENCODE can not has delta.\n");
        return -1;
    }
    if (!(run->format_info & QWR_VCMEM_DYNAMIC_LAYOUT)) {
        TRV_CHECK();
        return -1;
    }
    // The sequence slot of such a run holds the delta.
    unsigned char* v = nullptr;
    return GetXTagValSeqNumByVCMemIdx(xtag, &v, delta, run, idx);
}

qwaxRC qwrVCIterOne::qwrGotoXTagDelta(uint2* xtag, unsigned int& delta, int* glitch_num) {
    if (xtag == nullptr) {
        TRV_CHECK();
        return -1;
    }
    if (!Valid(this) || m_state->owner->Gen() != qwrFileGen::V2x) {
        TRV_CHECK();
        return -1;
    }
    const uint2 target = *xtag;
    const qwaxRC rc = qwrGotoXTag(xtag, glitch_num);
    if (rc != 0) return rc;
    if (!HasDeltaTime()) return 0;
    uint2 landed{0, 0};
    if (qwrGetXTag(&landed) != 0 || trvCmp(landed, target) != 0) return 0;
    const unsigned want = delta;
    const qwaxRC jr = StepBackToKey(this, [&](qwrVCMemHdr* run, unsigned i) {
        uint2 t{0, 0};
        unsigned d = 0;
        if (GetXTagDeltaByVCMemIdx(&t, &d, run, i) != 0) return -1;
        const int c = trvCmp(t, target);
        return c > 0 || (c == 0 && d > want) ? 1 : 0;
    });
    if (jr != 0) return -1;
    uint2 t{0, 0};
    unsigned d = 0;
    if (GetXTagDeltaByVCMemIdx(&t, &d, m_state->curr, m_state->idx) != 0) return -1;
    delta = d;
    return 0;
}

namespace {

// The position of a handle, to put it back after a walk that found nothing.
struct Pos {
    qwrVCMemHdr* run;
    unsigned idx;
    unsigned short src;
};
Pos Save(qwrVCIterOne* h) { return Pos{h->State()->curr, h->State()->idx, h->State()->src_idx}; }
void Restore(qwrVCIterOne* h, const Pos& p) {
    h->State()->curr = p.run;
    h->State()->idx = p.idx;
    h->State()->src_idx = p.src;
}

// Steps (forward or back) until the time differs from the current one, into
// t: 0; when no such value change exists the handle goes back to where it
// stood and the failing step's result is returned.
qwaxRC StepPastCurrentTime(qwrVCIterOne* h, bool forward, uint2& t) {
    const Pos saved = Save(h);
    uint2 t0{0, 0};
    qwaxRC rc = h->qwrGetXTag(&t0);
    if (rc != 0) return rc;
    do {
        rc = forward ? h->qwrGotoNextVC() : h->qwrGotoPrevVC();
        if (rc == 0 && h->qwrGetXTag(&t) != 0) rc = -1;
        if (rc != 0) {
            Restore(h, saved);
            return rc;
        }
    } while (trvCmp(t, t0) == 0);
    return 0;
}

// From a value change at time t, on to the last one at t: 0 (also when a
// forward step fails there).
qwaxRC StayLastAtTime(qwrVCIterOne* h, const uint2& t) {
    for (;;) {
        if (h->qwrGotoNextVC() != 0) return 0;
        uint2 x{0, 0};
        if (h->qwrGetXTag(&x) != 0 || trvCmp(x, t) != 0) break;
    }
    h->qwrGotoPrevVC();
    return 0;
}

}  // namespace

qwaxRC qwrVCIterOne::qwrGotoNextVCIgnoreDelta() {
    if (!Valid(this)) return -1;
    if (IsV1x(this)) {
        sysWarn("qwrGotoNextVCIgnoreDelta is not supported for QWAX file in v1.x format.\n");
        return -1;
    }
    if (!HasDeltaTime()) return qwrGotoNextVC();
    uint2 t{0, 0};
    const qwaxRC rc = StepPastCurrentTime(this, true, t);
    if (rc != 0) return rc;
    return StayLastAtTime(this, t);  // the last value change of that later time
}

qwaxRC qwrVCIterOne::qwrGotoPrevVCIgnoreDelta() {
    if (!Valid(this)) return -1;
    if (IsV1x(this)) {
        sysWarn("qwrGotoPrevVCIgnoreDelta is not supported for QWAX file in v1.x format.\n");
        return -1;
    }
    if (!HasDeltaTime()) return qwrGotoPrevVC();
    uint2 t{0, 0};
    return StepPastCurrentTime(this, false, t);
}

qwaxRC qwrVCIterOne::qwrGotoStableVC() {
    if (!Valid(this)) return -1;
    if (IsV1x(this)) {
        sysWarn("qwrGotoNextVCIgnoreDelta is not supported for QWAX file in v1.x format.\n");
        return -1;
    }
    uint2 t0{0, 0};
    const qwaxRC rc = qwrGetXTag(&t0);
    if (rc != 0) return rc;
    return StayLastAtTime(this, t0);
}

qwaxRC qwrVCIterOne::qwrGetXTagDeltaVC(qwaxXTag* xtag, unsigned int& delta, unsigned char** value) {
    if (xtag == nullptr || value == nullptr || !Valid(this)) return -1;
    if (IsV1x(this)) {
        sysWarn("qwrGetXTagDeltaVC is not supported for QWAX file in v1.x format.\n");
        return -1;
    }
    if (m_state->curr == nullptr) return -1;
    if (HasDeltaTime()) {
        uint2 t{0, 0};
        unsigned d = 0;
        const qwaxRC rc = GetXTagValSeqNumByVCMemIdx(&t, value, &d, m_state->curr, m_state->idx);
        *xtag = qwaxXTag{t.H, t.L};
        delta = d;
        return rc;
    }
    // Without delta times the delta is 0, as the sibling reads give it.
    delta = 0;
    unsigned seq = 0;
    return qwrGetXTagVCSeqNum(xtag, value, &seq);
}

qwaxRC qwrVCIterOne::qwrGetXTagDelta(void* xtag, unsigned int& delta) {
    if (xtag == nullptr) {
        TRV_CHECK();
        return -1;
    }
    if (!Valid(this)) return -1;
    if (IsV1x(this)) {
        sysWarn("qwrGetXTagDelta is not supported for QWAX file in v1.x format.\n");
        return -1;
    }
    if (m_state->curr == nullptr) return -1;
    if (!HasDeltaTime()) {
        delta = 0;
        return qwrGetXTag(xtag);
    }
    uint2 t{0, 0};
    unsigned d = 0;
    const qwaxRC rc = GetXTagDeltaByVCMemIdx(&t, &d, m_state->curr, m_state->idx);
    std::memcpy(xtag, &t, sizeof t);
    delta = d;
    return rc;
}

qwaxRC qwrVCIterOne::qwrGetDelta(unsigned int& delta) {
    if (!Valid(this)) return -1;
    if (IsV1x(this)) {
        sysWarn("qwrGetDelta is not supported for QWAX file in v1.x format.\n");
        return -1;
    }
    if (m_state->curr == nullptr) return -1;
    delta = 0;
    if (!HasDeltaTime()) return 0;
    uint2 t{0, 0};
    return GetXTagDeltaByVCMemIdx(&t, &delta, m_state->curr, m_state->idx);
}
