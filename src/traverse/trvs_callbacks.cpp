// The four re-positioning calls over a var's list of registered iterators.
#include "traverse/trvs_callbacks.h"

#include "sys/settings.h"
#include "traverse/trvs_internal.h"

namespace {

// Keeps a var's open iterators on usable runs while its value changes are rebuilt, replaced or
// removed. Every call walks the var's list and works through the state each iterator exposes, its
// current run and index. Saving and repositioning form a pair: the times stored in the list nodes
// before a rebuild are the jump targets after it. The other movers touch only iterators standing
// on one given run and stop at the first that cannot move, leaving earlier ones moved.
VarTrvsHdlNode* Head(qwrVar* var) { return var ? static_cast<VarTrvsHdlNode*>(var->trvs_list) : nullptr; }

// Bounds a walk of the list (a list is never longer than the records of
// its owner, but a damaged link must not make it endless).
constexpr uint64_t kListLimit = uint64_t{1} << 32;

}  // namespace

void SaveVarTrvsHdlXTags(qwrVar* var) {
    uint64_t guard = kListLimit;
    for (VarTrvsHdlNode* n = Head(var); n && guard-- > 0; n = n->next) {
        uint2 t{0, 0};
        // A failed read stores time 0, so the later jump never uses a half-written time.
        if (n->hdl->qwrGetXTag(&t) != 0) t = uint2{0, 0};
        n->saved_h = t.H;
        n->saved_l = t.L;
    }
}

void RepositionVarTrvsHdls(qwrVar* var) {
    uint64_t guard = kListLimit;
    for (VarTrvsHdlNode* n = Head(var); n && guard-- > 0; n = n->next) {
        VCTrvsHdlState* s = n->hdl->State();
        const qwrIVCContainer* t = s ? trvTable(s->owner) : nullptr;
        if (t == nullptr) continue;
        // The old run may no longer exist after the rebuild, so the state is put on the var's
        // first run before the jump. With no runs left, the run is null and the index 0.
        s->curr = t->GetVarHeadVCMemHdr(var);
        s->idx = s->curr ? trvFirstIdx(s->curr) : 0;
        uint2 saved{n->saved_h, n->saved_l};
        n->hdl->PerformXTagJump(saved, nullptr);
    }
}

bool IsAnyVarTrvsHdlOnVCNode(qwrVar* var, qwrVCCNode* node) {
    uint64_t guard = kListLimit;
    for (VarTrvsHdlNode* n = Head(var); n && guard-- > 0; n = n->next) {
        VCTrvsHdlState* s = n->hdl->State();
        const qwrIVCContainer* t = s ? trvTable(s->owner) : nullptr;
        // Without the test of s->curr, an iterator with no run would match a node that has none
        // either.
        if (t && s->curr && s->curr == t->GetNodeVCMemHdr(node)) return true;
    }
    return false;
}

qwaxRC TrvsHdlOnTrgtVcNodeGotoPrev(qwrVar* var, qwrVCCNode* node, int ctnr_kind) {
    qwrSingleton* st = qwrSingleton::GetInstance();
    const qwrIVCContainer* t = st ? (ctnr_kind == 0 ? st->avlVCContainer : st->flexVCContainer) : nullptr;
    if (t == nullptr || var == nullptr) return -1;
    qwrVCMemHdr* run = t->GetNodeVCMemHdr(node);
    uint64_t guard = kListLimit;
    for (VarTrvsHdlNode* n = Head(var); n && guard-- > 0; n = n->next) {
        VCTrvsHdlState* s = n->hdl->State();
        if (s == nullptr || s->curr != run) continue;
        // This reads the var's first run on each pass, so that run must not change until the loop
        // is done.
        if (run != t->GetVarHeadVCMemHdr(var)) {
            if (n->hdl->qwrGotoPrevVC() != 0) {
                sysWarn("TrvsHdlOnTrgtVcNodeGotoPrev(): can't move to front vc. \n");
                return -1;
            }
        } else if (n->hdl->qwrGotoNextVCMemHdr() != 0) {
            sysWarn("TrvsHdlOnTrgtVcNodeGotoPrev(): can't move to next vc. \n");
            return -1;
        }
    }
    if (t->GetVarHeadVCMemHdr(var) == run) {
        // The next run is looked up while this one is still linked.
        t->SetVarHeadVCMemHdr(var, t->GetNextVCMemHdr(run));
        if (t->GetVarTailVCMemHdr(var) == run) TRV_CHECK();
    }
    return 0;
}

qwaxRC TrvsHdlOnTrgtVcNodeGotoNewNode(qwrVar* var, qwrVCCNode* node, qwrVCMemHdr* new_run) {
    uint64_t guard = kListLimit;
    for (VarTrvsHdlNode* n = Head(var); n && guard-- > 0; n = n->next) {
        VCTrvsHdlState* s = n->hdl->State();
        const qwrIVCContainer* t = s ? trvTable(s->owner) : nullptr;
        if (t == nullptr || s->curr != t->GetNodeVCMemHdr(node)) continue;
        if (n->hdl->qwrGotoFirstVCOfVCNodeSpecified(new_run) != 0) {
            sysWarn("qwrGotoFirstVCOfVCNodeSpecified() error in TrvsHdlOnTrgtVcNodeGotoNewNode().\n");
            return -1;
        }
    }
    return 0;
}

qwaxRC MoveVarTrvsHdls(qwrVar* var, qwrVCMemHdr* from, qwrVCMemHdr* to) {
    // A null `from` would otherwise match iterators that have no current run.
    if (var == nullptr || from == nullptr || to == nullptr) return -1;
    uint64_t guard = kListLimit;
    for (VarTrvsHdlNode* n = Head(var); n && guard-- > 0; n = n->next) {
        VCTrvsHdlState* s = n->hdl->State();
        if (s == nullptr || s->curr != from) continue;
        if (n->hdl->qwrGotoFirstVCOfVCNodeSpecified(to) != 0) {
            sysWarn("qwrGotoFirstVCOfVCNodeSpecified() error in MoveVarTrvsHdls().\n");
            return -1;
        }
    }
    return 0;
}
