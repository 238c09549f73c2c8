// The time range of a var as an iterator sees it, whether a var can hold X
// values at all, and the search for the next or previous value change that
// holds X.
#include <cstring>

#include "sys/misc.h"
#include "traverse/trvs_internal.h"

namespace {

constexpr qwaxRC kHoldsNoX = 129;
constexpr qwaxRC kMayHoldX = 130;

// On files of format 2.3 and later a var without a container gets its
// navigation database (and the node at time t) loaded first.
void LoadOnDemand(qwrRealObject* obj, qwrVar* var, const qwrIVCContainer* t, const uint2& at) {
    if (trvVersion(obj) < 23 || var == nullptr || t->VarHasVCCtnr(var) || var->idcode < 0) return;
    int idcode = var->idcode;
    qwaxXTag x{at.H, at.L};
    obj->qwrLoadSignalArray(1, &idcode, x);
}

// The var has value changes in memory (from 2.3 on: its container).
bool InMemory(qwrRealObject* obj, const qwrIVCContainer* t, qwrVar* var) {
    if (trvVersion(obj) >= 23 && t->VarHasVCCtnr(var)) return true;
    return t->GetVarHeadVCMemHdr(var) != nullptr;
}

// The object and var whose first (last) value change a range query reads:
// a plain handle's own; the current source's for a handle on one source's
// var; for a handle over several sources the first (last) source whose var
// has value changes, each var loaded on demand at its own source's minimum
// (maximum) time first. False when no source has any.
bool RangeSource(qwrVCIterOne* h, bool last, qwrRealObject*& obj, qwrVar*& var) {
    VCTrvsHdlState* s = h->State();
    if (!trvMultiSource(h)) {
        obj = h->GetVCTrvsHdlType() == 2 ? h->VrtlGetCurrRealObj() : s->owner;
        var = s->var;
        return obj != nullptr;
    }
    const unsigned n = s->src_count;
    for (unsigned k = 0; k < n; ++k) {
        const unsigned i = last ? n - 1 - k : k;
        qwrRealObject* o = h->VrtlGetRealObjByIdx(i);
        qwrVar* v = s->src_vars[i];
        const qwrIVCContainer* t = o != nullptr ? trvTable(o) : nullptr;
        if (t == nullptr || v == nullptr) continue;
        if (!InMemory(o, t, v)) {
            uint2 at{0, 0};
            if (last)
                trvFileMaxXTag(o, at);
            else
                trvFileMinXTag(o, at);
            LoadOnDemand(o, v, t, at);
        }
        if (InMemory(o, t, v)) {
            obj = o;
            var = v;
            return true;
        }
    }
    return false;
}

// A run not decoded yet that the X search would read (see ScanRun).
bool XRun(const qwrIVCContainer* t, qwrVCMemHdr* run, bool every) {
    qwrVCCNode* node = t->GetVCMemHdrNode(run);
    return node != nullptr && (every || t->GetNodeGotX(node) != 0);
}

// The (run, index) after / before the given one over runs with elements to
// visit; run becomes null at the end. A run the search reads whose node is
// not decoded yet is decoded first (on files decoded while walking).
void NextElem(qwrVCIterOne* h, const qwrIVCContainer* t, qwrVCMemHdr*& run, unsigned& idx, bool every) {
    if (trvUsable(run) && idx < trvLastIdx(run)) {
        ++idx;
        return;
    }
    for (;;) {
        qwrVCMemHdr* nb = t->GetNextVCMemHdr(run);
        if (nb != nullptr && !trvUsable(nb) && XRun(t, nb, every)) nb = trvNeighbourRun(h, t, run, true);
        run = nb;
        if (run == nullptr || trvUsable(run)) break;
    }
    if (run) idx = trvFirstIdx(run);
}
void PrevElem(qwrVCIterOne* h, const qwrIVCContainer* t, qwrVCMemHdr*& run, unsigned& idx, bool every) {
    if (trvUsable(run) && idx > trvFirstIdx(run) && idx <= trvLastIdx(run)) {
        --idx;
        return;
    }
    for (;;) {
        qwrVCMemHdr* nb = t->GetPrevVCMemHdr(run);
        if (nb != nullptr && !trvUsable(nb) && XRun(t, nb, every)) nb = trvNeighbourRun(h, t, run, false);
        run = nb;
        if (run == nullptr || trvUsable(run)) break;
    }
    if (run) idx = trvLastIdx(run);
}

// A run the X search reads: one whose node says it holds X, or every run
// when the file does not record it. False for a run without a node.
bool ScanRun(const qwrIVCContainer* t, qwrVCMemHdr* run, bool every, bool& no_node) {
    qwrVCCNode* node = t->GetVCMemHdrNode(run);
    if (node == nullptr) {
        no_node = true;
        return false;
    }
    return every || t->GetNodeGotX(node) != 0;
}

// The container's last node: the flexible edition keeps its slots in
// order, the AVL edition a tree ordered by start time (its rightmost node).
qwrVCCNode* LatestNode(qwrRealObject* obj, const qwrIVCContainer* t, qwrVCCtnr* c) {
    if (c == nullptr) return nullptr;
    if (obj->GetQwaxVCContainerType() != VCCTNR_AVL) return t->GetCtnrLastNode(c);
    qwrVCCNode* n = t->GetCtnrFirstNode(c);
    for (qwrVCCNode* r = n ? t->GetRightNode(n) : nullptr; r; r = t->GetRightNode(r)) n = r;
    return n;
}

}  // namespace

qwaxRC qwrVCIterOne::qwrGetMinXTag(void* xtag) {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->owner == nullptr || xtag == nullptr) return -1;
    qwrRealObject* obj = s->owner;
    if (obj->Gen() == qwrFileGen::V1x) return GetMinXTag_Data(xtag);
    if (obj->Gen() != qwrFileGen::V2x) {
        if (obj->Gen() == qwrFileGen::Other) sysWarn("Magic num error in qwrGetMinXTag().\n");
        return -1;
    }
    auto* out = static_cast<uint2*>(xtag);
    qwrVar* var = nullptr;
    if (!RangeSource(this, false, obj, var)) return -1;
    const qwrIVCContainer* t = trvTable(obj);
    if (t == nullptr) return -1;
    uint2 fmin{0, 0};
    trvFileMinXTag(obj, fmin);
    LoadOnDemand(obj, var, t, fmin);
    if (trvVersion(obj) < 23 || !t->VarHasVCCtnr(var)) {
        qwrVCMemHdr* head = t->GetVarHeadVCMemHdr(var);
        uint64_t guard = trvWalkLimit(t, var);
        while (head && !trvUsable(head) && guard-- > 0) head = t->GetNextVCMemHdr(head);
        if (!trvUsable(head) || GetXTagByVCMemIdx(out, head, trvFirstIdx(head)) != 0) {
            *out = uint2{0, 0};
            return -1;
        }
    } else {
        qwrVCCNode* first = qwrVCCEarliestNode(t, static_cast<qwrVCCtnr*>(var->vc_container));
        if (first == nullptr) {
            *out = uint2{0, 0};
            return -1;
        }
        const qwaxXTag x = t->GetNodeStartXTag(first);
        *out = uint2{x.H, x.L};
    }
    if (trvViewWindowSet(obj) && trvBelowFinalMin(obj, *out)) *out = trvFinalMin(obj);
    return 0;
}

qwaxRC qwrVCIterOne::qwrGetMaxXTag(void* xtag) {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->owner == nullptr || xtag == nullptr) return -1;
    qwrRealObject* obj = s->owner;
    if (obj->Gen() == qwrFileGen::V1x) return GetMaxXTag_Data(xtag);
    if (obj->Gen() != qwrFileGen::V2x) {
        if (obj->Gen() == qwrFileGen::Other) sysWarn("Magic num error in qwrGetMaxXTag().\n");
        return -1;
    }
    auto* out = static_cast<uint2*>(xtag);
    qwrVar* var = nullptr;
    if (!RangeSource(this, true, obj, var)) return -1;
    const qwrIVCContainer* t = trvTable(obj);
    if (t == nullptr) return -1;
    uint2 fmax{0, 0};
    trvFileMaxXTag(obj, fmax);
    LoadOnDemand(obj, var, t, fmax);
    if (trvVersion(obj) < 23 || !t->VarHasVCCtnr(var)) {
        qwrVCMemHdr* tail = t->GetVarTailVCMemHdr(var);
        uint64_t guard = trvWalkLimit(t, var);
        while (tail && !trvUsable(tail) && guard-- > 0) tail = t->GetPrevVCMemHdr(tail);
        if (!trvUsable(tail) || GetXTagByVCMemIdx(out, tail, trvLastIdx(tail)) != 0) {
            *out = uint2{0, 0};
            return -1;
        }
    } else {
        qwrVCCNode* last = LatestNode(obj, t, static_cast<qwrVCCtnr*>(var->vc_container));
        if (last == nullptr) {
            *out = uint2{0, 0};
            return -1;
        }
        const qwaxXTag x = t->GetNodeCloseXTag(last);
        *out = uint2{x.H, x.L};
    }
    if (trvViewWindowSet(obj) && trvAboveFinalMax(obj, *out)) *out = trvFinalMax(obj);
    return 0;
}

namespace {

// The first value change of a var whose runs carry delta times: its time
// and delta, the time raised to the view window's final minimum (delta 0
// then). The var's first run is decoded first when it is not in memory.
qwaxRC GetMinXTagDelta_Data20(qwrVCIterOne* h, uint2& out, unsigned& delta) {
    VCTrvsHdlState* s = h->State();
    // Plain handles and handles of one source read their own object; the
    // others (switch, stitch, streamlined) source var 0 with the owner.
    qwrRealObject* obj = h->GetVCTrvsHdlType() == 2 ? h->VrtlGetCurrRealObj() : s->owner;
    qwrVar* var = s->var;
    const qwrIVCContainer* t = obj != nullptr ? trvTable(obj) : nullptr;
    if (t == nullptr || var == nullptr) return -1;
    if (trvVersion(obj) >= 23) {
        if (t->VarHasVCCtnr(var)) {
            qwrVCMemHdr* first = t->GetVarHeadVCMemHdr(var);
            if (first == nullptr) return -1;
            if (!trvUsable(first)) {
                qwrVCCNode* node = t->GetVCMemHdrNode(first);
                qwaxXTag start = node != nullptr ? t->GetNodeStartXTag(node) : qwaxXTag{0, 0};
                const qwaxRC rc = trvReadNodeOnDemand(obj, var, node, &start, &start, 1);
                if (rc != 0) return rc;
            }
        } else {
            uint2 fmin{0, 0};
            trvFileMinXTag(obj, fmin);
            LoadOnDemand(obj, var, t, fmin);
        }
    }
    qwrVCMemHdr* first = t->GetVarHeadVCMemHdr(var);
    uint2 x{0, 0};
    unsigned d = 0;
    if (!trvUsable(first) || h->GetXTagDeltaByVCMemIdx(&x, &d, first, trvFirstIdx(first)) != 0) {
        out = uint2{0, 0};
        delta = 0;
        return -1;
    }
    if (trvViewWindowSet(s->owner) && trvBelowFinalMin(s->owner, x)) {
        x = trvFinalMin(s->owner);
        d = 0;
    }
    out = x;
    delta = d;
    return 0;
}

}  // namespace

qwaxRC qwrVCIterOne::qwrGetMinXTagDelta(void* xtag, unsigned int& delta) {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->owner == nullptr || xtag == nullptr) return -1;
    qwrRealObject* obj = s->owner;
    switch (obj->Gen()) {
        case qwrFileGen::V2x:
            break;
        case qwrFileGen::V1x:
            TRV_CHECK();
            return -1;
        default:
            sysWarn("Magic num error in qwrGetMinXTagDelta().\n");
            return -1;
    }
    // Formats from 4.2 on record delta times with the value changes.
    if (trvVersion(obj) > 41 && HasDeltaTime()) {
        uint2 x{0, 0};
        const qwaxRC rc = GetMinXTagDelta_Data20(this, x, delta);
        std::memcpy(xtag, &x, sizeof x);
        return rc;
    }
    delta = 0;
    return qwrGetMinXTag(xtag);
}

// ---- X values ---------------------------------------------------------------------------------

qwaxRC qwrRealObject::qwrIsVarHasXValue(int idcode) {
    if (Gen() != qwrFileGen::V2x || data20 == nullptr) return kMayHoldX;
    const qwrData20* d = data20;
    if (d->validity == QWR_D20_OVERWRITTEN || d->version < 23 || d->fixed_hdr.checkpoint == 0) return kMayHoldX;
    if (qwrGetFileType() != 0 && d->fixed_hdr.checkpoint < 6) return kMayHoldX;
    // An extended-VCD conversion does not record which vars hold X.
    if (qwrIsEvcd()) return kMayHoldX;
    if (IsVrtl()) return kMayHoldX;
    if (ReadMaxStartVCChainEntryOf(idcode) != 0) return kMayHoldX;
    const qwrVarHolder* holder = GetVarHolderPtrByVarIdcode(idcode);
    if (holder == nullptr || (holder->bits & QWR_HOLDER_HAS_X)) return kMayHoldX;
    const qwrVar* var = GetVarPtrByVarIdcode(idcode);
    if (var == nullptr || (var->inf & QWR_VAR_INF_HAS_X)) return kMayHoldX;
    return kHoldsNoX;
}

qwaxRC qwrRealObject::qwrIsDynamicVCHasXValue(qwrVar* var) {
    return var != nullptr && (var->inf & QWR_VAR_INF_HAS_X) ? kMayHoldX : kHoldsNoX;
}

namespace {

// The X test of one element's value.
bool HoldsX(qwrVCIterOne* h, qwrVCMemHdr* run, unsigned idx, uint2& time) {
    VCTrvsHdlState* s = h->State();
    unsigned char* v = nullptr;
    unsigned seq = 0;
    if (h->GetXTagValSeqNumByVCMemIdx(&time, &v, &seq, run, idx) != 0 || v == nullptr) return false;
    char has_x = 0, has_z = 0;
    const int len = static_cast<int>(s->var->byte_count);
    qwaxFindXZInValue(len, reinterpret_cast<const char*>(v), static_cast<unsigned>(h->qwrGetDataTypeIdcode()),
                      (s->var->inf & QWR_VAR_INF_PACKED) ? 1 : 0, &has_x, &has_z);
    return has_x != 0;
}

// Whether an X search can find anything on the iterator's var.
bool XSearchPossible(qwrVCIterOne* h) {
    VCTrvsHdlState* s = h->State();
    if (s == nullptr || s->owner == nullptr || s->var == nullptr) return false;
    qwrRealObject* obj = s->owner;
    if (obj->Gen() != qwrFileGen::V2x || trvVersion(obj) < 23) return false;
    const qwaxRC answer = s->var->idcode == 0 ? obj->qwrIsDynamicVCHasXValue(s->var)
                                              : obj->qwrIsVarHasXValue(s->var->idcode);
    return answer != kHoldsNoX;
}

// Whether the value change after the last one of run lies at time. The
// searches that take only the last value change of a time pass over a run
// whose node holds no X whole, yet such a run may open with a later value
// change at that very time (a time split over two sessions), which replaces
// the X. The run after is decoded for this only when its node starts at or
// before the time.
bool NextRunOpensAt(qwrVCIterOne* h, const qwrIVCContainer* t, qwrVCMemHdr* run, const uint2& time) {
    qwrVCMemHdr* nb = t->GetNextVCMemHdr(run);
    if (nb == nullptr) return false;
    if (qwrVCCNode* node = t->GetVCMemHdrNode(nb)) {
        const qwaxXTag start = t->GetNodeStartXTag(node);
        if (trvCmp(uint2{start.H, start.L}, time) > 0) return false;
    }
    if (!trvUsable(nb)) nb = trvNeighbourRun(h, t, run, true);
    if (nb == nullptr || !trvUsable(nb)) return false;
    uint2 first{0, 0};
    if (h->GetXTagByVCMemIdx(&first, nb, trvFirstIdx(nb)) != 0) return false;
    return trvCmp(first, time) == 0;
}

bool ScanEveryRun(qwrRealObject* obj) {
    return obj->qwrGetFileType() != 0 && obj->data20 && obj->data20->fixed_hdr.checkpoint < 6;
}

}  // namespace

qwaxRC qwrVCIterOne::qwrGotoNextXVC(char flag) {
    if (!XSearchPossible(this)) return -1;
    VCTrvsHdlState* s = m_state;
    qwrRealObject* obj = VrtlGetCurrRealObj();
    const qwrIVCContainer* t = trvTable(obj);
    if (t == nullptr) return -1;
    if (t->VarHasVCCtnr(s->var) && t->GetVarHeadVCMemHdr(s->var) == nullptr) t->LinkVCChunk(s->var, 0);
    if (s->curr == nullptr) return -1;
    const bool every = ScanEveryRun(obj);
    qwrVCMemHdr* run = s->curr;
    unsigned idx = s->idx;
    qwrVCMemHdr* cand_run = nullptr;
    unsigned cand_idx = 0;
    uint2 cand_time{0, 0};
    bool cond = false;
    qwrVCMemHdr* scanned = run;
    bool scan = true;
    for (;;) {
        NextElem(this, t, run, idx, every);
        if (run == nullptr) break;
        if (run != scanned) {
            scanned = run;
            bool no_node = false;
            scan = ScanRun(t, run, every, no_node);
            if (no_node) return -1;
        }
        if (!scan) {
            // The run is passed whole. Met while a candidate holds, it opens
            // at the candidate's time (see below) and replaces it.
            idx = trvLastIdx(run);
            cond = false;
            continue;
        }
        uint2 time{0, 0};
        const bool x = HoldsX(this, run, idx, time);
        if (cond && trvCmp(time, cand_time) != 0) break;
        if (x) {
            cand_run = run;
            cand_idx = idx;
            cand_time = time;
            cond = true;
            if (flag == 0) break;
            if (idx == trvLastIdx(run) && !NextRunOpensAt(this, t, run, time)) break;
        } else {
            cond = false;
        }
    }
    if (!cond || cand_run == nullptr) return -1;
    if (trvViewWindowSet(obj) && trvAboveFinalMax(obj, cand_time)) return -1;
    s->curr = cand_run;
    s->idx = cand_idx;
    return 0;
}

qwaxRC qwrVCIterOne::qwrGotoPrevXVC(char flag) {
    if (!XSearchPossible(this)) return -1;
    VCTrvsHdlState* s = m_state;
    qwrRealObject* obj = VrtlGetCurrRealObj();
    const qwrIVCContainer* t = trvTable(obj);
    if (t == nullptr || s->curr == nullptr) return -1;
    uint2 prev_time{0, 0};
    if (GetXTagByVCMemIdx(&prev_time, s->curr, s->idx) != 0) return -1;
    if ((trvViewWindowSet(obj) || trvHasRedundantList(obj)) && trvBelowFinalMin(obj, prev_time)) return -1;
    const bool every = ScanEveryRun(obj);
    qwrVCMemHdr* run = s->curr;
    unsigned idx = s->idx;
    qwrVCMemHdr* scanned = run;
    bool scan = true;
    for (;;) {
        PrevElem(this, t, run, idx, every);
        if (run == nullptr) return -1;
        if (run != scanned) {
            scanned = run;
            bool no_node = false;
            scan = ScanRun(t, run, every, no_node);
            if (no_node) return -1;
        }
        if (!scan) {
            idx = trvFirstIdx(run);
            continue;
        }
        uint2 time{0, 0};
        const bool x = HoldsX(this, run, idx, time);
        // The value change after the last one of a run is the next run's
        // first, which the scan may have passed over.
        auto last_of_time = [&]() {
            return idx == trvLastIdx(run) ? !NextRunOpensAt(this, t, run, time) : trvCmp(time, prev_time) != 0;
        };
        if (x && (flag == 0 || last_of_time())) {
            s->curr = run;
            s->idx = idx;
            return 0;
        }
        prev_time = time;
    }
}
