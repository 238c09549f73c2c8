// The value-change iterator: its record and state, making and giving back
// iterators on a reader object, the var's list of open iterators, the public
// walking calls (through the owner's traversal table), positions, the
// per-var getters, and the owner's facts the walks read.
#include <atomic>
#include <cstring>

#include "decode/trvs_hook.h"
#include "decode/vc_decode.h"
#include "decode/vclists.h"
#include "load/v1mem.h"
#include "qwrHeaderSec.h"
#include "sys/memory.h"
#include "sys/pool.h"
#include "traverse/draw_internal.h"
#include "traverse/trvs_callbacks.h"
#include "traverse/trvs_internal.h"
#include "traverse/trvs_view.h"

// ---- the owner's facts ----------------------------------------------------------------------

uint64_t trvWalkLimit(const qwrIVCContainer* t, qwrVar* var) {
    uint64_t n = 0;
    if (t && var && var->vc_container) n = t->GetCtnrNodeCountSafe(static_cast<qwrVCCtnr*>(var->vc_container));
    return 2 * n + 1024;  // the floor of trvWalkGuard
}

bool trvFileMinXTag(qwrRealObject* obj, uint2& out) {
    const qwrData20* d = obj ? obj->data20 : nullptr;
    if (!d) return false;
    const qwaxXTag t = d->min_xtag_ptr ? *d->min_xtag_ptr : d->flush_hdr.min_xtag;
    out = uint2{t.H, t.L};
    return true;
}

bool trvFileMaxXTag(qwrRealObject* obj, uint2& out) {
    const qwrData20* d = obj ? obj->data20 : nullptr;
    if (!d) return false;
    const qwaxXTag t = d->max_xtag_ptr ? *d->max_xtag_ptr : d->flush_hdr.max_xtag;
    out = uint2{t.H, t.L};
    return true;
}

bool trvBelowFinalMin(qwrRealObject* obj, const uint2& x) {
    qwaxXTag t{x.H, x.L};
    return obj != nullptr && obj->LessThanFinalMinXTag(&t);
}
bool trvAboveFinalMax(qwrRealObject* obj, const uint2& x) {
    qwaxXTag t{x.H, x.L};
    return obj != nullptr && obj->GreaterThanFinalMaxXTag(&t);
}
bool trvEqualsFinalMin(qwrRealObject* obj, const uint2& x) {
    const qwaxXTag* m = obj != nullptr ? obj->GetFinalMinXTag() : nullptr;
    return m != nullptr && m->H == x.H && m->L == x.L;
}
uint2 trvFinalMin(qwrRealObject* obj) {
    uint2 t{0, 0};
    if (const qwaxXTag* m = trvViewWindowSet(obj) ? obj->GetFinalMinXTag() : nullptr) return uint2{m->H, m->L};
    trvFileMinXTag(obj, t);
    return t;
}
uint2 trvFinalMax(qwrRealObject* obj) {
    uint2 t{0, 0};
    if (const qwaxXTag* m = trvViewWindowSet(obj) ? obj->GetFinalMaxXTag() : nullptr) return uint2{m->H, m->L};
    trvFileMaxXTag(obj, t);
    return t;
}

bool trvVisibleFormedBus(qwrRealObject* obj, qwrVar* var) {
    return var != nullptr && trvLoadOnDrawingEnabled(obj) && obj->IsItFormBusSignal(var) &&
           obj->GetVisibleFormBusSigByVarPtr(var) != nullptr;
}

bool trvHasRedundantList(qwrRealObject* obj) { return obj && obj->data20 && obj->data20->vcl->rlist_count != 0; }

unsigned trvVersion(qwrRealObject* obj) { return obj && obj->data20 ? obj->data20->version : 0; }

qwaxRC trvReadNodeOnDemand(qwrRealObject* obj, qwrVar* var, qwrVCCNode*& node, qwaxXTag* begin, qwaxXTag* end,
                           char next) {
    if (obj == nullptr || node == nullptr) return -1;
    void* n = node;
    // A packed member's node is cut from its top var's node.
    if (var != nullptr && var->top_idcode > 0 && obj->IsItPackedVar(var)) {
        const qwaxRC rc = obj->ReadPackedVCOnDemand(reinterpret_cast<qwrPKVar*>(var), n);
        node = static_cast<qwrVCCNode*>(n);
        return rc;
    }
    const qwaxRC rc = obj->ReadOrComputeVCOnDemand(var, n, begin, end, next);
    node = static_cast<qwrVCCNode*>(n);
    // A node with nothing to decode is no failure of the walk.
    return rc == -21 ? 0 : rc;
}

void trvReportNodeFailure(const char* file, int line) {
    ReportReaderError(0, "Failed to read value change.\n",
                      "Failed to load the QWAX file.\nThe QWAX file should be regenerated.\nIf the error still "
                      "exists, contact your local Kestrava support for help.\n",
                      file, line);
}

// ---- the record -----------------------------------------------------------------------------

void qwrVCIterOne::InitRecord(qwrRealObject* owner, qwrVar* var) {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    m_state = &m_st;
    m_st.owner = owner;
    m_st.var = var;
    const qwrIVCContainer* t = owner ? owner->GetQwaxVCContainer() : nullptr;
    qwrVCMemHdr* head = t && var ? t->GetVarHeadVCMemHdr(var) : nullptr;
    m_st.curr = head;
    m_st.idx = m_st.curr ? trvFirstIdx(m_st.curr) : 0;
}

unsigned int qwrVCIterOne::GetVCTrvsHdlType() {
    if (!m_state || !m_state->owner || !m_state->owner->IsVrtl()) return 0;
    return (m_state->flags & QWR_TRVS_TYPE_MASK) >> QWR_TRVS_TYPE_SHIFT;
}

qwrRealObject* qwrVCIterOne::VrtlGetCurrRealObj() {
    VCTrvsHdlState* s = m_state;
    if (!s) return nullptr;
    if (GetVCTrvsHdlType() == 0) return s->owner;
    if (s->src_objs) return s->src_objs[s->src_idx];
    qwrRealObject* o = s->owner;
    return o->sources && s->src_idx < o->src_count ? o->sources[s->src_idx] : nullptr;
}

// ---- making and giving back iterators (reader object) ----------------------------------------

qwrVCIterOne* qwrRealObject::qwrCreateVCTrvsHdl(int idcode) {
    if (IsVrtl()) return VrtlCreateVCTrvsHdl(idcode);
    switch (Gen()) {
        case qwrFileGen::V2x: return CreateVCTrvsHdl_Data20(idcode);
        case qwrFileGen::V1x: return makeVCIterOne(idcode);
        default: return nullptr;
    }
}

qwrVCIterOne* qwrRealObject::CreateVCTrvsHdl_Data20(int idcode) {
    if (idcode < 0 || data20 == nullptr) return nullptr;
    if (idcode == 0 && data20->version <= 21) return nullptr;
    qwrVar* var = GetVarPtrByVarIdcode(idcode);
    if (var == nullptr) return nullptr;
    return CreateVCTrvsHdlByVarPtr(var, 0);
}

qwrVCIterOne* qwrRealObject::CreateVCTrvsHdlByVarPtr(qwrVar* var, char register_hdl) {
    if (var == nullptr) return nullptr;
    qwrVCIterOne* hdl = GetAnAvailVCTrvsHdl();
    if (hdl == nullptr) return nullptr;
    hdl->InitRecord(this, var);
    // The iterator stands on the first real value change: behind a hidden
    // extra head element, past runs without one, and on files whose nodes
    // are decoded while walking, in the first node that holds one.
    if (trvs_tbl == vc_trvs_hdl_func_tbl_v23)
        hdl->LODGotoFirstVC();
    else
        hdl->qwrGotoTheFirstVC();
    if (register_hdl == 1) AddVCTrvsHdlToVar(hdl);
    ++var->ref_count;
    return hdl;
}

void qwrRealObject::FreeVCTrvsHdl(qwrVCIterOne* hdl) {
    // The streamlined placeholder belongs to the object until it goes.
    if (hdl == nullptr || hdl == fake_hdl) return;
    VCTrvsHdlState* s = hdl->State();
    qwrVar* first_src = nullptr;
    if (s != nullptr && s->src_vars != nullptr) {
        first_src = s->src_vars[0];
        // An iterator over several sources holds each source's var.
        for (unsigned i = 0; i < s->src_count; ++i)
            if (s->src_vars[i] != nullptr && s->src_vars[i]->ref_count > 0) --s->src_vars[i]->ref_count;
        qwrFree(s->src_vars);
        qwrFree(s->src_objs);
        s->src_vars = nullptr;
        s->src_objs = nullptr;
        s->src_count = 0;
        s->var = nullptr;
    }
    if (s != nullptr) {
        qwrVar* var = s->var;
        if (var != nullptr && var->ref_count > 0) --var->ref_count;
        qwrdraw::FreeList(s->dense);
        s->dense = nullptr;
        RemoveVCTrvsHdlFromVar(hdl);
        std::memcpy(static_cast<void*>(hdl), &free_hdl_list, sizeof free_hdl_list);
        free_hdl_list = hdl;
        qwrtrv::ReleaseHandleMember(this, var != nullptr ? var : first_src);
        return;
    }
    std::memcpy(static_cast<void*>(hdl), &free_hdl_list, sizeof free_hdl_list);
    free_hdl_list = hdl;
}

qwaxRC qwrRealObject::AddVCTrvsHdlToVar(qwrVCIterOne* hdl) {
    if (hdl == nullptr || hdl->State() == nullptr) {
        sysWarn("Given data 'vc_trvs_hdl' cant be NULL in AddVCTrvsHdlToVar().\n");
        return -1;
    }
    if (var_hdl_pool == nullptr) {
        sysWarn("var_vc_trvs_obj_pool can't be NULL in AddVCTrvsHdlToVar().\n");
        return -1;
    }
    qwrVar* var = hdl->State()->var;
    if (var == nullptr) return -1;
    auto* node = static_cast<VarTrvsHdlNode*>(sysGetPool(var_hdl_pool));
    if (node == nullptr) {
        sysWarn("AddVCTrvsHdlToVar(): memory resources are exhausted.\n");
        return -3;
    }
    node->hdl = hdl;
    node->next = static_cast<VarTrvsHdlNode*>(var->trvs_list);
    node->saved_h = node->saved_l = 0;
    var->trvs_list = node;
    // Decoding moves the registered iterators off a run it replaces.
    qwrSetMoveTrvsHdlsHook(&MoveVarTrvsHdls);
    return 0;
}

qwaxRC qwrRealObject::RemoveVCTrvsHdlFromVar(qwrVCIterOne* hdl) {
    if (hdl == nullptr || hdl->State() == nullptr) {
        sysWarn("Given data 'vc_trvs_hdl' cant be NULL in RemoveVCTrvsHdlFromVar().\n");
        return -1;
    }
    if (var_hdl_pool == nullptr) {
        sysWarn("var_vc_trvs_obj_pool can't be NULL in RemoveVCTrvsHdlFromVar().\n");
        return -1;
    }
    qwrVar* var = hdl->State()->var;
    if (var == nullptr || var->trvs_list == nullptr) return 0;
    VarTrvsHdlNode** link = reinterpret_cast<VarTrvsHdlNode**>(&var->trvs_list);
    for (VarTrvsHdlNode* n = *link; n != nullptr; link = &n->next, n = n->next) {
        if (n->hdl == hdl) {
            *link = n->next;
            sysPutPool(var_hdl_pool, n);
            return 0;
        }
    }
    return -1;
}

// ---- dispatch through the owner's traversal table ---------------------------------------------

namespace {

[[gnu::noinline, gnu::cold]] void NotInBuild(const VCTrvsHdlFuncTbl& e) {
    sysWarn("%s(): not available in this build.\n", e.name);
}

template <typename Fn>
[[gnu::always_inline]] inline Fn Entry(qwrVCIterOne* h, int i) {
    VCTrvsHdlState* s = h ? h->State() : nullptr;
    if (s == nullptr || s->owner == nullptr) return nullptr;
    // The owner's table as GetVCTrvsHdlFuncTbl answers it, read in place:
    // every call of a walk comes here.
    VCTrvsHdlFuncTbl* tbl = s->owner->trvs_tbl;
    if (tbl == nullptr) return nullptr;
    if (tbl[i].func == nullptr) [[unlikely]] {
        NotInBuild(tbl[i]);
        return nullptr;
    }
    return reinterpret_cast<Fn>(tbl[i].func);
}

using GotoFn = qwaxRC (*)(qwrVCIterOne*, void*, int*);
using XTagFn = qwaxRC (*)(qwrVCIterOne*, void*);
using GlitchFn = qwaxRC (*)(qwrVCIterOne*, int*);
using VCFn = qwaxRC (*)(qwrVCIterOne*, unsigned char**);
using StepFn = qwaxRC (*)(qwrVCIterOne*);

// The common reads and steps of a walk, taken in place when the iterator
// stands on a run its view covers, no view window is set and no formed bus
// is made on drawing; false: the walker of the owner's table answers (it
// gives the same answer on these runs, by the longer road).

// The time of the current element (of a run with times or a clock).
inline bool QuickXTag(VCTrvsHdlState* s, uint2* out) {
    if (s->curr == nullptr || (s->flags & QWR_TRVS_DENSE) || trvViewWindowSet(s->owner)) return false;
    const qwrVCRunView* w = trvViewOf(s);
    if (w == nullptr) return false;
    if (w->kind == kViewClock)
        qwrVCMemClockXTag(s->curr, s->idx, out);
    else
        *out = trvU2(trvViewXTag(s->curr, *w, s->idx));
    return true;
}

// The value of the current element (a null value before a failure, as the
// walker leaves it).
inline bool QuickVC(VCTrvsHdlState* s, unsigned char** value, qwaxRC& rc) {
    qwrVCMemHdr* r = s->curr;
    if (r == nullptr || (s->flags & QWR_TRVS_DENSE) || qwrVCMemHdr::GetRealCount(r) == 0) return false;
    const qwrVCRunView* w = trvViewOf(s);
    if (w == nullptr || w->kind == kViewTimes) return false;
    *value = nullptr;
    return trvViewVC(s, *w, value, rc);
}

// A step forward inside the current run. The walkers of files whose nodes
// are decoded while walking (lod) first link the var's runs when they were
// unlinked: that is left to them.
inline bool QuickStepForward(qwrVCIterOne* h, bool lod) {
    VCTrvsHdlState* s = h->State();
    qwrVCMemHdr* r = s->curr;
    if (r == nullptr || (s->flags & QWR_TRVS_DENSE) || !trvUsable(r) || s->idx >= trvLastIdx(r)) return false;
    if (trvViewWindowSet(s->owner)) return false;
    // The lod walker's link is needed only for a var without a first run in
    // its record's head word, where every container edition keeps it; the
    // walker of a virtual object first finds the source it reads.
    if (lod && (s->owner->IsVrtl() ||
                (s->var != nullptr &&
                 (trvLoadOnDrawingEnabled(s->owner) ||
                  std::atomic_ref<qwrVCMemHdr*>(qwrVarHeadVCMem(s->var)).load(std::memory_order_acquire) == nullptr))))
        return false;
    ++s->idx;
    return true;
}

}  // namespace

qwaxRC qwrVCIterOne::qwrGotoXTag(void* xtag, int* glitch_num) {
    GotoFn f = Entry<GotoFn>(this, QWR_TRVS_GOTO_XTAG);
    return f ? f(this, xtag, glitch_num) : -1;
}
qwaxRC qwrVCIterOne::qwrGetXTag(void* xtag) {
    XTagFn f = Entry<XTagFn>(this, QWR_TRVS_GET_XTAG);
    if (f == &__GetXTagV2X && xtag != nullptr && QuickXTag(m_state, static_cast<uint2*>(xtag))) return 0;
    return f ? f(this, xtag) : -1;
}
qwaxRC qwrVCIterOne::qwrGetGlitchNum(int* glitch_num) {
    GlitchFn f = Entry<GlitchFn>(this, QWR_TRVS_GET_GLITCH_NUM);
    return f ? f(this, glitch_num) : -1;
}
qwaxRC qwrVCIterOne::qwrGetVC(unsigned char** value) {
    VCFn f = Entry<VCFn>(this, QWR_TRVS_GET_VC);
    if (qwaxRC rc = 0; f == &__GetVCV2X && value != nullptr && QuickVC(m_state, value, rc)) return rc;
    return f ? f(this, value) : -1;
}
qwaxRC qwrVCIterOne::qwrGotoPrevVC() {
    StepFn f = Entry<StepFn>(this, QWR_TRVS_GOTO_PREV_VC);
    return f ? f(this) : -1;
}
qwaxRC qwrVCIterOne::qwrGotoNextVC() {
    StepFn f = Entry<StepFn>(this, QWR_TRVS_GOTO_NEXT_VC);
    if ((f == &__GotoNextVCLOD && QuickStepForward(this, true)) || (f == &__GotoNextVCV2X && QuickStepForward(this, false)))
        return 0;
    return f ? f(this) : -1;
}
qwaxRC qwrVCIterOne::qwrGetXTag_NoAlign(void* xtag) {
    XTagFn f = Entry<XTagFn>(this, QWR_TRVS_GET_XTAG_NO_ALIGN);
    return f ? f(this, xtag) : -1;
}

qwaxRC qwrVCIterOne::__GotoXTagV2X(qwrVCIterOne* h, void* xtag, int* glitch_num) {
    return h->GotoXTag_Data20(xtag, glitch_num);
}
qwaxRC qwrVCIterOne::__GetXTagV2X(qwrVCIterOne* h, void* xtag) { return h->GetXTag_Data20(xtag); }
qwaxRC qwrVCIterOne::__GetGlitchNumV2X(qwrVCIterOne* h, int* glitch_num) { return h->GetGlitchNum_Data20(glitch_num); }
qwaxRC qwrVCIterOne::__GetVCV2X(qwrVCIterOne* h, unsigned char** value) { return h->GetVC_Data20(value); }
qwaxRC qwrVCIterOne::__GotoPrevVCV2X(qwrVCIterOne* h) { return h->GotoPrevVC_Data20(); }
qwaxRC qwrVCIterOne::__GotoNextVCV2X(qwrVCIterOne* h) { return h->GotoNextVC_Data20(); }
qwaxRC qwrVCIterOne::__GetXTag_NoAlignV2X(qwrVCIterOne* h, void* xtag) { return h->GetXTag_NoAlign_Data20(xtag); }

// ---- giving back ----------------------------------------------------------------------------

void qwrVCIterOne::qwrFree() {
    if (m_state == nullptr || m_state->owner == nullptr) return;
    qwrRealObject* o = m_state->owner;
    if (o->Gen() == qwrFileGen::V1x)
        o->freeVCIterOne(this);
    else
        o->FreeVCTrvsHdl(this);
}

void qwrVCIterOne::qwrFreeMethodSample() {
    if (m_state == nullptr || m_state->owner == nullptr) return;
    qwrRealObject* o = m_state->owner;
    if (o->Gen() == qwrFileGen::V1x) {
        TRV_CHECK();
        return;
    }
    qwrVar* var = m_state->var;
    const bool last = var != nullptr && var->ref_count < 2;
    o->FreeVCTrvsHdl(this);
    if (last) o->qwrUnloadSignals(var);
}

// ---- positions ------------------------------------------------------------------------------

namespace {

// Under a view window the iterator shows the value in force at the window's
// start (the last change before it) and the changes up to its close. These
// take the first and the last of them from where the plain placement put
// the iterator; iterators of virtual objects keep theirs.
bool trvWindowApplies(qwrVCIterOne* h) {
    VCTrvsHdlState* s = h->State();
    return s->src_vars == nullptr && trvUsable(s->curr) && trvViewWindowSet(s->owner);
}

void trvFirstInWindow(qwrVCIterOne* h) {
    VCTrvsHdlState* s = h->State();
    if (!trvWindowApplies(h)) return;
    qwrRealObject* o = s->owner;
    const qwaxXTag* fmin = o->GetFinalMinXTag();
    if (fmin == nullptr) return;
    uint2 t{0, 0};
    if (h->GetXTagByVCMemIdx(&t, s->curr, s->idx) != 0 || !trvBelowFinalMin(o, t)) return;
    // The jump lands on the last change at or before the start; changes
    // right at the start give way to the one before them.
    qwrVCMemHdr* const run = s->curr;
    const unsigned idx = s->idx;
    qwaxXTag at = *fmin;
    if (h->qwrGotoXTag(&at, nullptr) != 0 || !trvUsable(s->curr)) {
        s->curr = run;
        s->idx = idx;
        return;
    }
    uint64_t guard = trvWalkLimit(trvTable(o), s->var);
    while (guard-- > 0 && h->GetXTagByVCMemIdx(&t, s->curr, s->idx) == 0 && !trvBelowFinalMin(o, t))
        if (h->qwrGotoPrevVC() != 0) break;
}

qwaxRC trvLastInWindow(qwrVCIterOne* h) {
    VCTrvsHdlState* s = h->State();
    if (!trvWindowApplies(h)) return 0;
    qwrRealObject* o = s->owner;
    uint2 t{0, 0};
    if (h->GetXTagByVCMemIdx(&t, s->curr, s->idx) != 0) return -1;
    if (!trvAboveFinalMax(o, t)) return 0;
    // The last change at or before the close; none there: nothing to show.
    const qwaxXTag* fmax = o->GetFinalMaxXTag();
    if (fmax == nullptr) return -1;
    qwrVCMemHdr* const run = s->curr;
    const unsigned idx = s->idx;
    qwaxXTag at = *fmax;
    if (h->qwrGotoXTag(&at, nullptr) == 0 && trvUsable(s->curr) && h->GetXTagByVCMemIdx(&t, s->curr, s->idx) == 0 &&
        !trvAboveFinalMax(o, t))
        return 0;
    s->curr = run;
    s->idx = idx;
    return -1;
}

}  // namespace

qwaxRC qwrVCIterOne::qwrGotoTheFirstVC() {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr) return -1;
    if (trvMultiSource(this)) return VrtlGotoFirstVar();
    if (s->owner != nullptr && s->owner->Gen() == qwrFileGen::V1x) {
        // A 1.x handle: the first element of the var's first in-core record.
        s->v1_rec = s->v1_var != nullptr ? qwrv1::Head(s->v1_var) : nullptr;
        s->idx = 0;
        return 0;
    }
    const qwrIVCContainer* t = trvTable(VrtlGetCurrRealObj());
    if (t == nullptr) return -1;
    if (s->owner->GetVCTrvsHdlFuncTbl() == qwrObject::vc_trvs_hdl_func_tbl_v23) {
        LODGotoFirstVC();
        trvFirstInWindow(this);
        return 0;
    }
    qwrVCMemHdr* head = t->GetVarHeadVCMemHdr(s->var);
    s->curr = head;
    uint64_t guard = trvWalkLimit(t, s->var);
    while (head && !trvUsable(head) && guard-- > 0) head = t->GetNextVCMemHdr(head);
    if (trvUsable(head)) s->curr = head;
    if (s->curr) s->idx = trvFirstIdx(s->curr);
    trvFirstInWindow(this);
    return 0;
}

qwaxRC qwrVCIterOne::qwrGotoTheLastVC() {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr) return -1;
    if (trvMultiSource(this)) return VrtlGotoLastVar();
    if (s->owner != nullptr && s->owner->Gen() == qwrFileGen::V1x) return -1;  // not kept for 1.x records
    const qwrIVCContainer* t = trvTable(VrtlGetCurrRealObj());
    if (t == nullptr) return -1;
    if (s->owner->GetVCTrvsHdlFuncTbl() == qwrObject::vc_trvs_hdl_func_tbl_v23) {
        const qwaxRC rc = LODGotoLastVC();
        return rc == 0 ? trvLastInWindow(this) : rc;
    }
    qwrVCMemHdr* tail = t->GetVarTailVCMemHdr(s->var);
    // A tail that holds nothing to visit leaves the iterator on the last run that does.
    uint64_t guard = trvWalkLimit(t, s->var);
    while (tail && !trvUsable(tail) && guard-- > 0) tail = t->GetPrevVCMemHdr(tail);
    if (tail == nullptr || !trvUsable(tail)) return -1;
    s->curr = tail;
    s->idx = trvLastIdx(tail);
    return trvLastInWindow(this);
}

qwaxRC qwrVCIterOne::qwrGotoFirstVCOfVCNodeSpecified(qwrVCMemHdr* run) {
    if (run == nullptr) {
        sysWarn("Given data 'vc_node' can't be NULL in qwrGotoFirstVCOfVCNodeSpecified().\n");
        return -1;
    }
    if (m_state == nullptr) return -1;
    m_state->curr = run;
    m_state->idx = trvFirstIdx(run);
    return 0;
}

qwaxRC qwrVCIterOne::qwrGotoNextVCMemHdr() {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->curr == nullptr) return -1;
    const qwrIVCContainer* t = trvTable(s->owner);
    qwrVCMemHdr* next = t ? t->GetNextVCMemHdr(s->curr) : nullptr;
    if (next == nullptr) return -1;
    s->curr = next;
    return 0;
}

qwaxRC qwrVCIterOne::ResetCurrVCMem() {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr) return -1;
    const qwrIVCContainer* t = trvTable(VrtlGetCurrRealObj());
    s->curr = t ? t->GetVarHeadVCMemHdr(s->var) : nullptr;
    return 0;
}
qwaxRC qwrVCIterOne::Update() { return ResetCurrVCMem(); }

qwaxRC qwrVCIterOne::SetVCMemBlk(qwrVCMemHdr* run) {
    if (m_state == nullptr) return -1;
    m_state->curr = run;
    m_state->idx = run ? trvFirstIdx(run) : 0;
    return 0;
}
qwrVCMemHdr* qwrVCIterOne::GetVCMemBlk() { return m_state ? m_state->curr : nullptr; }
qwrVCMemHdr* qwrVCIterOne::qwrGetCurrMemHdr() { return GetVCMemBlk(); }
qwrVCMemHdr* qwrVCIterOne::qwrGetFirstMemHdr() {
    if (m_state == nullptr) return nullptr;
    const qwrIVCContainer* t = trvTable(m_state->owner);
    return t ? t->GetVarHeadVCMemHdr(m_state->var) : nullptr;
}
qwrObject* qwrVCIterOne::qwrGetReaderObj() { return m_state ? m_state->owner : nullptr; }
qwrRealObject* qwrVCIterOne::qwrGetRealReaderObj() { return m_state ? m_state->owner : nullptr; }
unsigned int qwrVCIterOne::qwrGetRefCount() {
    if (m_state == nullptr || m_state->owner == nullptr) return 0;
    // A 1.x var record counts the handles made on it in its loading word.
    if (m_state->owner->Gen() == qwrFileGen::V1x)
        return m_state->v1_var ? static_cast<uint32_t>(m_state->v1_var->load_word) : 0;
    return m_state->var && m_state->owner->Gen() != qwrFileGen::Other ? m_state->var->ref_count : 0;
}
char qwrVCIterOne::qwrHasIncoreVC() {
    if (m_state != nullptr && m_state->owner != nullptr && m_state->owner->Gen() == qwrFileGen::V1x)
        return m_state->v1_var && qwrv1::Head(m_state->v1_var) != nullptr ? 1 : 0;
    return qwrGetFirstMemHdr() != nullptr ? 1 : 0;
}

qwaxRC qwrVCIterOne::GetVC_WithoutDecompressData(unsigned char** value) {
    if (value == nullptr) return -1;
    *value = nullptr;
    if (m_state == nullptr || m_state->curr == nullptr) return -1;
    qwrVCMemAccess* a = m_state->owner->GetVCMemAccess();
    if (a == nullptr) return -1;
    const qwrVCVar vv = qwrVCVarOf(m_state->var);
    return a->GetCompressedValByVCMemIdx(&vv, value, m_state->curr, m_state->idx);
}
qwaxRC qwrVCIterOne::qwrGetVCWithoutDecompress(unsigned char** value) { return GetVC_WithoutDecompressData(value); }

void qwrVCIterOne::qwrSetReadOnlyTrvs() {
    if (m_state != nullptr) m_state->flags |= QWR_TRVS_READ_ONLY;
}

// ---- the var walked ---------------------------------------------------------------------------

namespace {

// The var of a 2.x iterator, or null after "<text>" for any other magic.
qwrVar* Var20(qwrVCIterOne* h, const char* text) {
    VCTrvsHdlState* s = h->State();
    if (s == nullptr || s->owner == nullptr || s->var == nullptr) return nullptr;
    switch (s->owner->Gen()) {
        case qwrFileGen::V2x: return s->var;
        case qwrFileGen::V1x: return nullptr;  // a 1.x var is answered from its record (Var1x)
        default:
            if (text) sysWarn("%s", text);
            return nullptr;
    }
}

// The var record of a 1.x iterator, or null.
const qwrVarRec* Var1x(qwrVCIterOne* h) {
    VCTrvsHdlState* s = h->State();
    if (s == nullptr || s->owner == nullptr || s->owner->Gen() != qwrFileGen::V1x) return nullptr;
    return s->v1_var;
}

}  // namespace

qwrVarRec* qwrVCIterOne::GetVarId() {
    if (m_state && m_state->v1_var) return m_state->v1_var;
    return m_state ? reinterpret_cast<qwrVarRec*>(m_state->var) : nullptr;
}

unsigned int qwrVCIterOne::qwrGetBitSize() {
    if (const qwrVarRec* r = Var1x(this)) return r->bit_count;
    qwrVar* v = Var20(this, "Magic num error in qwrGetBitSize().\n");
    if (v == nullptr) return 0xffff;
    const unsigned code = v->inf & QWR_VAR_INF_BYTES_PER_BIT;
    return code < 32 ? v->byte_count >> code : 0;
}

qwaxBytesPerBit qwrVCIterOne::qwrGetBytesPerBit() {
    if (const qwrVarRec* r = Var1x(this)) return static_cast<qwaxBytesPerBit>(qwrVarRecBpb(*r));
    qwrVar* v = Var20(this, "Magic num error in qwrGetBytesPerBit().\n");
    return static_cast<qwaxBytesPerBit>(v ? (v->inf & QWR_VAR_INF_BYTES_PER_BIT) : 0);
}

unsigned int qwrVCIterOne::qwrGetByteCount() {
    // A 1.x var: its bit count in units of its bytes-per-bit code, as its
    // values are stored (0 for a code no value is stored with).
    if (const qwrVarRec* r = Var1x(this)) return qwrDisk::CalculateByteCount(r);
    qwrVar* v = Var20(this, "Magic num error in qwrGetByteCount().\n");
    return v ? v->byte_count : static_cast<unsigned>(-1);
}

qwaxVarType qwrVCIterOne::qwrGetVarType() {
    if (const qwrVarRec* r = Var1x(this)) return static_cast<qwaxVarType>(qwrVarRecType(*r));
    qwrVar* v = Var20(this, "Magic num in qwrGetVarType().\n");
    return static_cast<qwaxVarType>(v ? qwrVarTypeByte(v) : 0);
}

int qwrVCIterOne::qwrGetDataTypeIdcode() {
    if (const qwrVarRec* r = Var1x(this)) return r->dt_idcode;
    qwrVar* v = Var20(this, nullptr);
    if (v == nullptr) return -1;
    // A var the reader builds names no data type: the encoding of its
    // values answers, nine-state (37) or four-state (257).
    if (v->inf2 & QWR_VAR_INF2_NO_IDCODE) return (v->inf & QWR_VAR_INF_DT_35_38) ? 37 : 257;
    return static_cast<int>(qwrVarDTIdcode(v));
}

qwaxVarType qwrVCIterOne::qwrGetPowerVarRealType() {
    qwrVar* v = Var20(this, "Magic num in qwrGetPowerVarRealType().\n");
    if (v == nullptr) return static_cast<qwaxVarType>(0);
    if (qwrVarTypeByte(v) != 41) {
        sysWarn("Wrong type in qwrGetPowerVarRealType()");
        return static_cast<qwaxVarType>(0);
    }
    // The power var's extra record: its decoded-value buffer pointer, then
    // two words; the first of them holds the real type.
    auto* inf = static_cast<const qwrVarDecodedInfWide*>(v->extra_inf);
    return static_cast<qwaxVarType>(inf ? inf->word[0] & 0xFF : 0);
}

char qwrVCIterOne::qwrGetVwIsSet() {
    qwrVar* v = Var20(this, "Magic num in qwrGetVwIsSet().\n");
    return v && (v->inf & QWR_VAR_INF_LOADED_BY_SESSION) ? 1 : 0;
}

char qwrVCIterOne::qwrIsUserDefinedStdLogic() {
    qwrVar* v = Var20(this, nullptr);
    return v && (v->inf & QWR_VAR_INF_STD_LOGIC) ? 1 : 0;
}

unsigned char qwrVCIterOne::qwrGetBC1LastVal() {
    // The var record keeps no last one-bit value in this build: the value
    // of the var's last value change in memory answers.
    qwrVar* v = Var20(this, "Magic num in qwrGetBC1LastVal().\n");
    if (v == nullptr) return 0;
    const qwrIVCContainer* t = trvTable(m_state->owner);
    qwrVCMemHdr* tail = t ? t->GetVarTailVCMemHdr(v) : nullptr;
    if (!trvUsable(tail)) return 0;
    unsigned char* val = nullptr;
    uint2 x{0, 0};
    unsigned seq = 0;
    if (GetXTagValSeqNumByVCMemIdx(&x, &val, &seq, tail, trvLastIdx(tail)) != 0 || val == nullptr) return 0;
    return *val;
}

char qwrVCIterOne::qwrGetStdLogxx() {
    return m_state && m_state->var && (m_state->var->inf & QWR_VAR_INF_DT_35_38) ? 1 : 0;
}
