// The walkers of files of format 2.3 and later: a var's runs hang from the
// nodes of its navigation container, and a node whose run is not decoded yet
// is decoded when a step or a jump reaches it. Placeholder runs of nodes
// without value changes are stepped over. Every walk is bounded: a node that
// decodes to nothing it can visit, or a walk that passes more runs than the
// var has nodes, ends with a failure instead of going round for ever.
#include <cstdio>

#include "decode/vc_decode.h"
#include "sys/settings.h"
#include "traverse/trvs_internal.h"

namespace {

// What a walk does with a run it meets.
enum class RunUse { Target, Skip, Load };

bool ReadOnly(const VCTrvsHdlState* s) { return (s->flags & QWR_TRVS_READ_ONLY) != 0; }

RunUse UseOf(const VCTrvsHdlState* s, const qwrVCMemHdr* b) {
    if (b->format_info & QWR_VCMEM_EVENT) return RunUse::Skip;
    if (ReadOnly(s) ? (b->format_info & QWR_VCMEM_KRD_GATE) != 0 : (b->block_flags & QWR_VCMEM_ROSYNC) != 0)
        return RunUse::Skip;
    return trvUsable(b) ? RunUse::Target : RunUse::Load;
}

const qwrSingleton* Settings() { return qwrSingleton::GetInstance(); }

// Outcome of decoding the node of a run during a walk.
enum class LoadOutcome { Loaded, Empty, Removed, GaveUp, Failed };

// Decodes the node of run b (times t, next flag). Loaded: the node's run
// replaced b (returned in b); Empty: the node holds no value changes;
// GaveUp: the decoder's 126; Failed: rc holds the decoder's failure (after
// the report), or -1 when the node claims value changes it does not give.
// Removed: the decoder deleted the node with its run (a stream node whose
// begins all went to earlier nodes): b is the run before it, *after the run
// after it (either may be null); nothing points at the removed run any more.
LoadOutcome LoadRun(qwrVCIterOne* h, const qwrIVCContainer* t, qwrVCMemHdr*& b, qwaxXTag* time, char next,
                    qwaxRC& rc, qwrVCMemHdr** saved, qwrVCMemHdr** after = nullptr) {
    VCTrvsHdlState* s = h->State();
    qwrVCCNode* node = t->GetVCMemHdrNode(b);
    rc = -1;
    if (node == nullptr) {
        TRV_CHECK();
        return LoadOutcome::Failed;
    }
    if (!t->IsNodeLoaded(node)) {
        qwrVCMemHdr* const placeholder = b;
        // Under load on drawing the node's block is decoded for every
        // visible signal first (the var's own node among them when it is
        // visible); its result is not the walk's.
        qwrRealObject* const obj = h->VrtlGetCurrRealObj();
        if (trvLoadOnDrawingEnabled(obj)) {
            void* vn = node;
            obj->ReadVCOnDemand_VisibleSignals(t->GetNodeBlkIdx(node), s->var, vn, next ? nullptr : time);
            if (t->IsNodeLoaded(node)) {
                qwrVCMemHdr* const now = t->GetNodeVCMemHdr(node);
                if (now != nullptr && now != placeholder) {
                    if (saved != nullptr && *saved == placeholder) *saved = now;
                    if (s->curr == placeholder) s->curr = now;
                    b = now;
                }
            }
        }
    }
    if (!t->IsNodeLoaded(node)) {
        qwrVCMemHdr* const placeholder = b;
        qwrVCMemHdr* before = t->GetPrevVCMemHdrRaw(b);
        qwrVCMemHdr* behind = t->GetNextVCMemHdrRaw(b);
        // The run the walk goes back to on a failure is watched while the
        // node decodes: the decoding may rebuild or delete it.
        qwrVCDecodeState* const ds = h->VrtlGetCurrRealObj()->GetVCDecodeState();
        const bool watch = ds != nullptr && saved != nullptr && *saved != nullptr && *saved != placeholder;
        if (watch) ds->watched_run = *saved;
        rc = trvReadNodeOnDemand(h->VrtlGetCurrRealObj(), s->var, node, time, time, next);
        if (watch) {
            *saved = ds->watched_run;
            ds->watched_run = nullptr;
        }
        if (node == nullptr) {
            // While handles walk the var, a removed run stays in memory and
            // still names the neighbours it had when it left the chain (they
            // may have been rebuilt by the decoding).
            if (s->var && s->var->trvs_list) {
                before = t->GetPrevVCMemHdrRaw(placeholder);
                behind = t->GetNextVCMemHdrRaw(placeholder);
            }
            qwrVCMemHdr* const stay = behind ? behind : before;
            if (saved != nullptr && *saved == placeholder) *saved = stay;
            if (s->curr == placeholder) s->curr = stay;
            if (rc != 0) {
                // The node left its container before a later record failed.
                trvReportNodeFailure(__FILE__, __LINE__);
                return LoadOutcome::Failed;
            }
            b = before;
            if (after != nullptr) *after = behind;
            return LoadOutcome::Removed;
        }
        // Decoding replaces (and frees) the node's placeholder run, also when
        // it fails: whatever still points at the placeholder follows the node.
        qwrVCMemHdr* const now = t->GetNodeVCMemHdr(node);
        if (now != placeholder) {
            if (saved != nullptr && *saved == placeholder) *saved = now;
            if (s->curr == placeholder) s->curr = now;
            b = now;
        }
        if (rc == 126) return LoadOutcome::GaveUp;
        if (rc != 0) {
            trvReportNodeFailure(__FILE__, __LINE__);
            return LoadOutcome::Failed;
        }
    }
    rc = 0;
    qwrVCMemHdr* nb = node ? t->GetNodeVCMemHdr(node) : nullptr;
    if (nb == nullptr) {
        rc = -1;
        return LoadOutcome::Failed;
    }
    b = nb;
    if (UseOf(s, nb) != RunUse::Load) return LoadOutcome::Loaded;
    if (t->GetNodeVCCount(node) == 0) return LoadOutcome::Empty;
    // The navigation record promises value changes the decoder did not give.
    rc = -1;
    return LoadOutcome::Failed;
}

}  // namespace

qwrVCMemHdr* trvNeighbourRun(qwrVCIterOne* h, const qwrIVCContainer* t, qwrVCMemHdr* run, bool next) {
    qwrVCMemHdr* nb = next ? t->GetNextVCMemHdr(run) : t->GetPrevVCMemHdr(run);
    VCTrvsHdlState* s = h->State();
    if (nb == nullptr || trvUsable(nb) || s->owner == nullptr ||
        s->owner->GetVCTrvsHdlFuncTbl() != qwrObject::vc_trvs_hdl_func_tbl_v23 || UseOf(s, nb) != RunUse::Load)
        return nb;
    qwrVCCNode* node = t->GetVCMemHdrNode(nb);
    if (node == nullptr || t->IsNodeLoaded(node)) return nb;
    // Met from the run after it at its close, from the run before it at its start.
    qwaxXTag time = next ? t->GetNodeStartXTag(node) : t->GetNodeCloseXTag(node);
    qwaxRC rc = 0;
    qwrVCMemHdr* b = nb;
    if (LoadRun(h, t, b, &time, next ? 1 : 0, rc, nullptr) == LoadOutcome::Loaded) return b;
    // Nothing to visit there (or the decoding failed): the chain as it is now.
    return next ? t->GetNextVCMemHdr(run) : t->GetPrevVCMemHdr(run);
}

qwaxRC qwrVCIterOne::__GotoXTagLOD(qwrVCIterOne* h, void* xtag, int* glitch_num) {
    return h->__GotoXTagLOD_V23(xtag, glitch_num);
}
qwaxRC qwrVCIterOne::__GotoNextVCLOD(qwrVCIterOne* h) { return h->__GotoNextVCLOD_V23(); }
qwaxRC qwrVCIterOne::__GotoPrevVCLOD(qwrVCIterOne* h) { return h->__GotoPrevVCLOD_V23(); }

// ---- steps inside a run -------------------------------------------------------------------------

namespace {

// A step inside a run of a visible formed bus that reaches another time
// forms the bus again around that time. Forming replaces the bus's runs
// (the old ones are given back), so the handle never keeps its place in
// them: it is put on the value change the step reached in the new runs
// (forward: the first at that time, backward: the last). 0, or the code of
// the failing read, form or jump (the handle then stands nowhere and every
// further step fails until a jump).
qwaxRC FormBusAfterStep(qwrVCIterOne* h, bool forward) {
    VCTrvsHdlState* s = h->State();
    qwrRealObject* obj = s->owner;
    if (s->var == nullptr || obj == nullptr || !trvLoadOnDrawingEnabled(obj) || !obj->IsItFormBusSignal(s->var))
        return 0;
    const unsigned was = forward ? s->idx - 1 : s->idx + 1;
    uint2 now{0, 0}, before{0, 0};
    qwaxRC rc = h->GetXTagByVCMemIdx(&now, s->curr, s->idx);
    if (rc == 0) rc = h->GetXTagByVCMemIdx(&before, s->curr, was);
    if (rc != 0) {
        s->idx = was;
        return rc;
    }
    if (trvCmp(now, before) == 0) return 0;
    qwaxXTag x{now.H, now.L};
    rc = obj->VisibleFormBusSig_FormByXTag(s->var, &x);
    s->curr = nullptr;
    s->idx = 0;
    if (rc != 0) return rc;
    uint2 target = now;
    rc = h->PerformXTagJump(target, nullptr);
    if (rc != 0 || s->curr == nullptr) {
        s->curr = nullptr;
        return rc != 0 ? rc : -1;
    }
    // The jump may land on any value change at the time (the last, or the
    // first at the var's first time): the step's end is taken within the run.
    for (uint64_t guard = trvUsable(s->curr) ? trvLastIdx(s->curr) - trvFirstIdx(s->curr) : 0; guard-- > 0;) {
        const bool can = forward ? s->idx > trvFirstIdx(s->curr) : s->idx < trvLastIdx(s->curr);
        uint2 p{0, 0};
        if (!can || h->GetXTagByVCMemIdx(&p, s->curr, forward ? s->idx - 1 : s->idx + 1) != 0 || trvCmp(p, now) != 0)
            break;
        forward ? --s->idx : ++s->idx;
    }
    return 0;
}

}  // namespace

qwaxRC qwrVCIterOne::GotoNextVCByIncVCElemIdx() {
    VCTrvsHdlState* s = m_state;
    ++s->idx;
    if (trvViewWindowSet(s->owner)) {
        uint2 t{0, 0};
        if (GetXTagByVCMemIdx(&t, s->curr, s->idx) == 0 && trvAboveFinalMax(s->owner, t)) {
            --s->idx;
            return -1;
        }
    }
    return FormBusAfterStep(this, true);
}

qwaxRC qwrVCIterOne::GotoPrevVCByDecrVCElemIdx() {
    --m_state->idx;
    return FormBusAfterStep(this, false);
}

char qwrVCIterOne::CheckIfTraverseWithoutLoad() {
    const qwrSingleton* st = Settings();
    if (st == nullptr || !st->checkTraverseWithoutLoad) return 1;
    VCTrvsHdlState* s = m_state;
    const qwrData20* d = s->owner ? s->owner->data20 : nullptr;
    std::fprintf(stderr, "file (%s), idcode(%lld): Try to jump but not loaded\n", d && d->path ? d->path : "",
                 static_cast<long long>(s->var ? s->var->idcode : -1));
    return 0;
}

qwaxRC qwrVCIterOne::__DumpAllVCBlkInfo() {
    const qwrIVCContainer* t = trvTable(m_state ? m_state->owner : nullptr);
    if (t == nullptr) return 0;
    uint64_t guard = trvWalkLimit(t, m_state->var);
    for (qwrVCMemHdr* b = t->GetVarHeadVCMemHdr(m_state->var); b && guard-- > 0; b = t->GetNextVCMemHdr(b)) {
    }
    return 0;
}

// ---- forward and backward -----------------------------------------------------------------------

namespace {

// The forward walk from run b on (b included): the first run with a value
// change to visit, decoding nodes on the way. Refused: the iterator goes
// back to (saved, saved_idx).
qwaxRC WalkForward(qwrVCIterOne* h, const qwrIVCContainer* t, qwrVCMemHdr* b, qwrVCMemHdr* saved,
                   unsigned saved_idx) {
    VCTrvsHdlState* s = h->State();
    qwrRealObject* obj = h->VrtlGetCurrRealObj();
    auto restore = [&]() {
        s->curr = saved;
        s->idx = saved_idx;
        return qwaxRC{-1};
    };
    trvWalkGuard guard(t, s->var);
    while (b != nullptr) {
        if (guard.Spent()) return restore();
        s->curr = b;
        switch (UseOf(s, b)) {
            case RunUse::Target: {
                s->idx = trvFirstIdx(b);
                uint2 x{0, 0};
                if (trvViewWindowSet(obj) && h->GetXTagByVCMemIdx(&x, b, s->idx) == 0 && trvAboveFinalMax(obj, x))
                    return restore();
                return 0;
            }
            case RunUse::Skip: b = t->GetNextVCMemHdr(b); break;
            case RunUse::Load: {
                qwrVCCNode* node = t->GetVCMemHdrNode(b);
                if (node == nullptr) {
                    TRV_CHECK();
                    return restore();
                }
                qwaxXTag start = t->GetNodeStartXTag(node);
                if (trvViewWindowSet(obj) && trvAboveFinalMax(obj, uint2{start.H, start.L})) return restore();
                qwaxRC rc = 0;
                qwrVCMemHdr* after = nullptr;
                switch (LoadRun(h, t, b, &start, 1, rc, &saved, &after)) {
                    case LoadOutcome::Loaded: break;
                    case LoadOutcome::Empty: b = t->GetNextVCMemHdr(b); break;
                    case LoadOutcome::Removed: b = after; break;
                    case LoadOutcome::GaveUp: return restore();
                    case LoadOutcome::Failed:
                        restore();
                        return rc;
                }
                break;
            }
        }
    }
    return restore();
}

// The backward walk from run b on (b included): the last value change of
// the first run met with one to visit. Refused: the iterator goes back to
// saved, on its first element.
qwaxRC WalkBackward(qwrVCIterOne* h, const qwrIVCContainer* t, qwrVCMemHdr* b, qwrVCMemHdr* saved,
                    unsigned saved_idx) {
    VCTrvsHdlState* s = h->State();
    auto restore = [&]() {
        s->curr = saved;
        s->idx = trvUsable(saved) ? trvFirstIdx(saved) : saved_idx;
        return qwaxRC{-1};
    };
    trvWalkGuard guard(t, s->var);
    while (b != nullptr) {
        if (guard.Spent()) return restore();
        s->curr = b;
        switch (UseOf(s, b)) {
            case RunUse::Target: s->idx = trvLastIdx(b); return 0;
            case RunUse::Skip: b = t->GetPrevVCMemHdr(b); break;
            case RunUse::Load: {
                qwrVCCNode* node = t->GetVCMemHdrNode(b);
                if (node == nullptr) {
                    TRV_CHECK();
                    return restore();
                }
                qwaxXTag close = t->GetNodeCloseXTag(node);
                qwaxRC rc = 0;
                switch (LoadRun(h, t, b, &close, 0, rc, &saved)) {
                    case LoadOutcome::Loaded: break;
                    case LoadOutcome::Empty: b = t->GetPrevVCMemHdr(b); break;
                    case LoadOutcome::Removed: break;
                    case LoadOutcome::GaveUp: return restore();
                    case LoadOutcome::Failed:
                        restore();
                        return rc;
                }
                break;
            }
        }
    }
    return restore();
}

uint32_t LinkMode(qwrRealObject* obj) {
    qwrVCRegions* r = obj ? obj->GetVCRegions() : nullptr;
    return r ? r->file_vm_idx : 0;
}

}  // namespace

qwaxRC qwrVCIterOne::__GotoNextVCLOD_V23() {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->curr == nullptr) return -1;
    if (s->flags & QWR_TRVS_DENSE) {
        TRV_CHECK();
        return -1;
    }
    qwrRealObject* obj = trvRealObj(this);
    const qwrIVCContainer* t = trvTable(obj);
    if (t == nullptr) return -1;
    if (t->VarHasVCCtnr(s->var) && t->GetVarHeadVCMemHdr(s->var) == nullptr) t->LinkVCChunk(s->var, LinkMode(obj));
    if (trvUsable(s->curr) && s->idx < trvLastIdx(s->curr)) return GotoNextVCByIncVCElemIdx();
    const qwaxRC rc = WalkForward(this, t, t->GetNextVCMemHdr(s->curr), s->curr, s->idx);
    // The var's last value change in this source: the walk goes on in the
    // next source that has value changes.
    if (rc == -1 && trvMultiSource(this) && trvUsable(s->curr)) {
        s->idx = trvLastIdx(s->curr);
        return __VrtlGotoNextVarLOD_V23();
    }
    return rc;
}

qwaxRC qwrVCIterOne::LODGotoFirstVC() {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr) return -1;
    qwrRealObject* obj = VrtlGetCurrRealObj();
    const qwrIVCContainer* t = trvTable(obj);
    if (t == nullptr || s->var == nullptr) return -1;
    if (t->VarHasVCCtnr(s->var) && t->GetVarHeadVCMemHdr(s->var) == nullptr) t->LinkVCChunk(s->var, LinkMode(obj));
    qwrVCMemHdr* head = t->GetVarHeadVCMemHdr(s->var);
    if (head == nullptr) {
        s->curr = nullptr;
        return -1;
    }
    return WalkForward(this, t, head, head, trvFirstIdx(head));
}

qwaxRC qwrVCIterOne::__GotoPrevVCLOD_V23() {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->curr == nullptr) return -1;
    if (s->flags & QWR_TRVS_DENSE) {
        TRV_CHECK();
        return -1;
    }
    qwrRealObject* obj = VrtlGetCurrRealObj();
    const qwrIVCContainer* t = trvTable(obj);
    if (t == nullptr) return -1;
    if ((trvViewWindowSet(obj) || trvHasRedundantList(obj)) && trvUsable(s->curr)) {
        uint2 x{0, 0};
        const qwaxRC rc = GetXTagByVCMemIdx(&x, s->curr, s->idx);
        if (rc != 0) return rc;
        if (trvBelowFinalMin(obj, x)) return -1;
        uint2 fmin{0, 0};
        if (trvFileMinXTag(obj, fmin) && trvCmp(x, fmin) == 0) {
            qwaxXTag q{x.H, x.L};
            if (!IsPrevVCViewWindowMinXTagGlitch(q)) return -1;
        }
    }
    const bool multi = trvMultiSource(this);
    if (multi && trvUsable(s->curr) && s->idx > trvFirstIdx(s->curr) && s->idx <= trvLastIdx(s->curr)) {
        // Stepping back onto a source's first value change that repeats the
        // last one of the source before: that one is passed over.
        --s->idx;
        const bool repeat = s->idx == trvFirstIdx(s->curr) && t->GetPrevVCMemHdr(s->curr) == nullptr &&
                            IS_FirstGlitchIdx_AtSameXTag_IS_0() && Is_FirstVC_SameWith_PrevObj_LastVC();
        if (!repeat) return 0;
    }
    if (trvUsable(s->curr) && s->idx > trvFirstIdx(s->curr) && s->idx <= trvLastIdx(s->curr))
        return GotoPrevVCByDecrVCElemIdx();

    qwrVCMemHdr* prev = t->GetPrevVCMemHdr(s->curr);
    if (prev == nullptr && multi) return __VrtlGotoPrevVarLOD_V23();
    const qwaxRC rc = WalkBackward(this, t, prev, s->curr, s->idx);
    if (rc == -1 && multi && trvUsable(s->curr)) {
        s->idx = trvFirstIdx(s->curr);
        return __VrtlGotoPrevVarLOD_V23();
    }
    // Stepped back into a first run that holds nothing but the repeat of
    // the source before: that one is passed over as well.
    if (rc == 0 && multi && trvUsable(s->curr) && s->idx == trvFirstIdx(s->curr) &&
        t->GetPrevVCMemHdr(s->curr) == nullptr && IS_FirstGlitchIdx_AtSameXTag_IS_0() &&
        Is_FirstVC_SameWith_PrevObj_LastVC()) {
        qwrVCMemHdr* const curr = s->curr;
        const unsigned idx = s->idx;
        if (__VrtlGotoPrevVarLOD_V23() != 0) {
            s->curr = curr;
            s->idx = idx;
        }
    }
    return rc;
}

qwaxRC qwrVCIterOne::LODGotoLastVC() {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr) return -1;
    qwrRealObject* obj = VrtlGetCurrRealObj();
    const qwrIVCContainer* t = trvTable(obj);
    if (t == nullptr || s->var == nullptr) return -1;
    if (t->VarHasVCCtnr(s->var) && t->GetVarHeadVCMemHdr(s->var) == nullptr) t->LinkVCChunk(s->var, LinkMode(obj));
    qwrVCMemHdr* tail = t->GetVarTailVCMemHdr(s->var);
    if (tail == nullptr) return -1;
    return WalkBackward(this, t, tail, s->curr ? s->curr : tail, s->curr ? s->idx : 0);
}

// ---- the jump -----------------------------------------------------------------------------------

void qwrVCIterOne::SearchAndGoToGlitchEnd(uint2& target) {
    VCTrvsHdlState* s = m_state;
    const qwrIVCContainer* t = trvTable(VrtlGetCurrRealObj());
    if (t == nullptr || !trvUsable(s->curr)) return;
    uint64_t guard = trvWalkLimit(t, s->var);
    uint2 x{0, 0};
    // Back to the run whose first element is not after the target.
    while (GetXTagByVCMemIdx(&x, s->curr, trvFirstIdx(s->curr)) == 0 && trvCmp(target, x) < 0 && guard-- > 0) {
        qwrVCMemHdr* prev = t->GetPrevVCMemHdr(s->curr);
        if (!trvUsable(prev)) break;
        s->curr = prev;
    }
    // Forward to the last value change at or before the target.
    for (;;) {
        qwrVCMemHdr* r = s->curr;
        const unsigned first = trvFirstIdx(r), last = trvLastIdx(r);
        if (GetXTagByVCMemIdx(&x, r, last) != 0) return;
        if (trvCmp(target, x) < 0) {
            PerformBinarySearch(target, static_cast<int>(first), static_cast<int>(last));
            uint2 y{0, 0};
            while (s->idx < last && GetXTagByVCMemIdx(&y, r, s->idx + 1) == 0 && trvCmp(y, target) == 0) ++s->idx;
            return;
        }
        qwrVCMemHdr* next = t->GetNextVCMemHdr(r);
        uint2 nf{0, 0};
        if (trvUsable(next) && GetXTagByVCMemIdx(&nf, next, trvFirstIdx(next)) == 0 && trvCmp(nf, target) <= 0 &&
            guard-- > 0) {
            s->curr = next;
            continue;
        }
        s->idx = last;
        target = x;
        return;
    }
}

int qwrVCIterOne::SearchAndCountGlitchNum(uint2& target) {
    // The count covers every value change at the landing time, also those
    // of earlier runs: the search lands on the last one, the count looks back.
    SearchAndGoToGlitchEnd(target);
    return CalculateGlitchNum();
}

qwaxRC qwrVCIterOne::__GotoXTagLOD_V23(void* xtag, int* glitch_num) {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || xtag == nullptr) return -1;
    if (trvMultiSource(this)) return __VrtlGotoXTagLOD_V23(xtag, glitch_num);
    if (s->flags & QWR_TRVS_DENSE) {
        TRV_CHECK();
        return -1;
    }
    qwrRealObject* obj = VrtlGetCurrRealObj();
    const qwrIVCContainer* t = trvTable(obj);
    if (t == nullptr) return -1;
    auto* X = static_cast<uint2*>(xtag);
    auto refuse = [glitch_num]() {
        if (glitch_num) *glitch_num = 0;
        return qwaxRC{-1};
    };
    // A target outside a set window is refused; the glitch count is not written.
    if (trvViewWindowSet(obj) && (trvBelowFinalMin(obj, *X) || trvAboveFinalMax(obj, *X))) return -1;
    qwrVar* var = s->var;
    // A visible formed bus is formed around the target first; its runs are
    // new, so the jump starts from the var's first run.
    if (var != nullptr && trvLoadOnDrawingEnabled(obj) && obj->IsItFormBusSignal(var)) {
        qwaxXTag x{X->H, X->L};
        if (const qwaxRC rc = obj->VisibleFormBusSig_FormByXTag(var, &x); rc != 0) return rc;
        s->curr = nullptr;
        return PerformXTagJump(*X, glitch_num);
    }
    if (var == nullptr || !t->VarHasVCCtnr(var)) {
        if (var == nullptr || t->GetVarHeadVCMemHdr(var) != nullptr) return GotoXTag_Data20(xtag, glitch_num);
        CheckIfTraverseWithoutLoad();
        int idcode = var->idcode;
        qwaxXTag at{X->H, X->L};
        obj->qwrLoadSignalArray(1, &idcode, at);
        if (!t->VarHasVCCtnr(var)) return -1;
    }
    if (t->GetVarHeadVCMemHdr(var) == nullptr) t->LinkVCChunk(var, LinkMode(obj));
    const bool fast_off = Settings() && Settings()->fastJumpOff;
    if (!fast_off) {
        uint2 fmax{0, 0};
        if (!trvFileMaxXTag(obj, fmax) || trvCmp(*X, fmax) > 0) return refuse();
        qwrVCMemHdr* head = t->GetVarHeadVCMemHdr(var);
        if (head == nullptr) return refuse();
        if (trvUsable(head)) {
            uint2 x{0, 0};
            if (GetXTagByVCMemIdx(&x, head, trvFirstIdx(head)) != 0 || trvCmp(*X, x) < 0) return refuse();
        } else {
            qwrVCCNode* n = t->GetVCMemHdrNode(head);
            if (n == nullptr) return refuse();
            const qwaxXTag st = t->GetNodeStartXTag(n);
            if (trvCmp(*X, uint2{st.H, st.L}) < 0) return refuse();
        }
    }
    const qwaxXTag Xq{X->H, X->L};
    qwrVCCNode* node = t->GetNodeByTime(static_cast<qwrVCCtnr*>(var->vc_container), &Xq);
    if (node == nullptr) return refuse();
    qwrVCMemHdr* entry = s->curr;
    const unsigned entry_idx = s->idx;
    auto restore = [&](qwaxRC rc) {
        s->curr = entry;
        s->idx = entry_idx;
        return rc;
    };
    s->curr = t->GetNodeVCMemHdr(node);
    if (s->curr == nullptr) return restore(-1);
    qwaxXTag T = Xq;
    char F = 0;
    qwrVCCNode* remembered = nullptr;
    uint64_t guard = trvWalkLimit(t, var);
    for (;;) {
        if (guard-- == 0) return restore(-1);
        // 6: find a node whose run can be visited.
        qwrVCMemHdr* b = s->curr;
        const RunUse use = UseOf(s, b);
        if (use == RunUse::Target) {
            // 7: found.
            if ((b->format_info & QWR_VCMEM_KRD_GATE) && t->GetPrevVCMemHdr(b) != nullptr) {
                const qwaxXTag st = t->GetNodeStartXTag(node);
                if (trvCmp(uint2{st.H, st.L}, *X) > 0) {
                    s->curr = t->GetPrevVCMemHdr(b);
                    node = t->GetVCMemHdrNode(s->curr);
                    if (node == nullptr) return restore(-1);
                    T = t->GetNodeCloseXTag(node);
                    F = 0;
                    continue;
                }
            }
            qwrVCMemHdr* next = t->GetNextVCMemHdr(b);
            qwrVCCNode* nn = next ? t->GetVCMemHdrNode(next) : nullptr;
            if (nn && trvCmp(uint2{t->GetNodeStartXTag(nn).H, t->GetNodeStartXTag(nn).L}, *X) == 0 &&
                UseOf(s, next) != RunUse::Skip && t->GetNodeVCCount(nn) != 0) {
                // Value changes at exactly the target may open the next node.
                F = 1;
                node = nn;
                s->curr = next;
                continue;
            }
            break;
        }
        if (use == RunUse::Skip) {
            const bool back = ReadOnly(s) ? !(b->format_info & QWR_VCMEM_EVENT) : (b->block_flags & QWR_VCMEM_ROSYNC) != 0;
            qwrVCMemHdr* nb = back ? t->GetPrevVCMemHdr(b) : t->GetNextVCMemHdr(b);
            if (nb == nullptr) return restore(entry && (entry->format_info & QWR_VCMEM_EVENT) ? 0 : -1);
            qwrVCCNode* nn = t->GetVCMemHdrNode(nb);
            if (nn == nullptr || nn == remembered) {
                if (nn != nullptr) sysWarn("[Node] Infinite loop detected.\n");
                return restore(-1);
            }
            remembered = node;
            node = nn;
            s->curr = nb;
            continue;
        }
        // Load the node.
        remembered = nullptr;
        if (b->format_info & QWR_VCMEM_KRD_GATE) {
            const qwaxXTag cl = t->GetNodeCloseXTag(node);
            if (trvCmp(uint2{cl.H, cl.L}, uint2{T.H, T.L}) < 0) {
                T = cl;
                F = 0;
            }
        }
        qwaxRC rc = 0;
        qwrVCMemHdr* lb = b;
        const LoadOutcome out = LoadRun(this, t, lb, &T, F, rc, &entry);
        switch (out) {
            case LoadOutcome::Loaded: s->curr = lb; break;
            case LoadOutcome::Empty:
            case LoadOutcome::Removed: {
                // A node without value changes: the floor lies before it.
                qwrVCMemHdr* pb = out == LoadOutcome::Removed ? lb : t->GetPrevVCMemHdr(lb);
                qwrVCCNode* pn = pb ? t->GetVCMemHdrNode(pb) : nullptr;
                if (pn == nullptr) return restore(-1);
                node = pn;
                s->curr = pb;
                T = t->GetNodeCloseXTag(pn);
                F = 0;
                break;
            }
            case LoadOutcome::GaveUp: return restore(-1);
            case LoadOutcome::Failed: return restore(rc);
        }
    }
    // 8: the landing.
    if (fast_off) {
        const qwaxRC rc = PerformXTagJump(*X, glitch_num);
        if (rc != 0) return restore(rc);
        return 0;
    }
    s->idx = trvFirstIdx(s->curr);
    if (glitch_num)
        *glitch_num = SearchAndCountGlitchNum(*X);
    else
        SearchAndGoToGlitchEnd(*X);
    return 0;
}

// ---- glitches at the current time ---------------------------------------------------------------

char qwrVCIterOne::IsPrevVCViewWindowMinXTagGlitch(qwaxXTag& xtag) {
    VCTrvsHdlState* s = m_state;
    if (GetVCTrvsHdlType() != 0) return 1;
    if (s->curr == nullptr) return 0;
    const uint2 want{xtag.H, xtag.L};
    uint2 x{0, 0};
    if (trvUsable(s->curr) && s->idx > trvFirstIdx(s->curr))
        return GetXTagByVCMemIdx(&x, s->curr, s->idx - 1) == 0 && trvCmp(x, want) == 0 ? 1 : 0;
    qwrRealObject* obj = VrtlGetCurrRealObj();
    const qwrIVCContainer* t = trvTable(obj);
    qwrVCMemHdr* prev = t ? t->GetPrevVCMemHdr(s->curr) : nullptr;
    if (prev == nullptr) return 0;
    if (!trvUsable(prev)) {
        qwrVCCNode* node = t->GetVCMemHdrNode(prev);
        if (node == nullptr) return 0;
        qwaxXTag close = t->GetNodeCloseXTag(node);
        const qwaxRC rc = trvReadNodeOnDemand(obj, s->var, node, &close, &close, 0);
        if (rc != 0) {
            if (rc != 126) sysWarn("Failed to read value change at %s, line %d.\n", __FILE__, __LINE__);
            return 0;
        }
        prev = t->GetNodeVCMemHdr(node);
        if (!trvUsable(prev)) return 0;
    }
    return GetXTagByVCMemIdx(&x, prev, trvLastIdx(prev)) == 0 && trvCmp(x, want) == 0 ? 1 : 0;
}

char qwrVCIterOne::IS_FirstGlitchIdx_AtSameXTag_IS_0() {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || !trvUsable(s->curr)) return 1;
    uint2 T{0, 0}, x{0, 0};
    if (GetXTagByVCMemIdx(&T, s->curr, s->idx) != 0) return 0;
    qwrVCMemHdr* r = s->curr;
    unsigned i = s->idx;
    unsigned short src = s->src_idx;
    PointToPrevVCElem(r, i, src);
    if (r == nullptr) return 1;
    if (GetXTagOfSrcByVCMemIdx(&x, r, i, src) != 0) return 0;
    return trvCmp(x, T) == 0 ? 0 : 1;
}

void qwrVCIterOne::JumpLastGlitchIdxAtSameXTag() {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || !trvUsable(s->curr)) return;
    uint2 T{0, 0}, x{0, 0};
    if (GetXTagByVCMemIdx(&T, s->curr, s->idx) != 0) return;
    for (;;) {
        qwrVCMemHdr* r = s->curr;
        unsigned i = s->idx;
        unsigned short src = s->src_idx;
        PointToNextVCElem(r, i, src);
        if (r == nullptr || GetXTagOfSrcByVCMemIdx(&x, r, i, src) != 0 || trvCmp(x, T) != 0) return;
        s->curr = r;
        s->idx = i;
        if (src != s->src_idx && trvMultiSource(this)) s->var = s->src_vars[src];
        s->src_idx = src;
    }
}
