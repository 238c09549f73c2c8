// The walk of an iterator that follows one var over several sources of a
// virtual object (switch sources, or the same-name sources of a stitch or
// streamlined object, in time order): first and last positions, the steps
// that leave one source for the next one holding value changes, the jump
// over the sources, and the seam test that passes over a first value change
// repeating the last one of the source before it.
//
// The iterator's var, run and element always belong to its current source.
// Where a walk works inside one source it lends that source to the plain
// walkers by making it the iterator's owner for the call (the iterator is
// then a plain one), and puts the virtual object back afterwards.
#include <cstring>
#include <utility>

#include "sys/memory.h"
#include "traverse/trvs_internal.h"

namespace {

constexpr unsigned kNoIdx = static_cast<unsigned>(-1);
constexpr int kStringVarType = 63;

// The whole state of an iterator, to go back to.
struct Saved {
    qwrRealObject* owner;
    qwrVar* var;
    qwrVCMemHdr* curr;
    unsigned idx;
    unsigned short src;
};
Saved Save(const VCTrvsHdlState* s) { return Saved{s->owner, s->var, s->curr, s->idx, s->src_idx}; }
void Restore(VCTrvsHdlState* s, const Saved& v) {
    s->owner = v.owner;
    s->var = v.var;
    s->curr = v.curr;
    s->idx = v.idx;
    s->src_idx = v.src;
}

// A copy of one value, released with the record.
struct ValCopy {
    unsigned char* p = nullptr;
    ~ValCopy() { qwrFree(p); }
    ValCopy() = default;
    ValCopy(const ValCopy&) = delete;
    ValCopy& operator=(const ValCopy&) = delete;
};

bool IsString(const qwrVar* v) { return (qwrVarTypeByte(v) & 0x3F) == kStringVarType; }

// Copies the value of var at v into out: its byte count, or a string with
// its end. False without a value or memory.
bool CopyVal(const qwrVar* var, const unsigned char* v, ValCopy& out) {
    if (var == nullptr || v == nullptr) return false;
    const size_t n = IsString(var) ? std::strlen(reinterpret_cast<const char*>(v)) + 1 : var->byte_count;
    out.p = static_cast<unsigned char*>(qwrMalloc(n ? n : 1, "Is_FirstVC_SameWith_PrevObj_LastVC"));
    if (out.p == nullptr) return false;
    if (n != 0) std::memcpy(out.p, v, n);
    return true;
}

// Two values of the same signal in two sources are the same only when both
// vars have one type and one width: a value is never read past its own var.
bool SameVal(const qwrVar* a, const unsigned char* va, const qwrVar* b, const unsigned char* vb) {
    if (a == nullptr || b == nullptr || va == nullptr || vb == nullptr) return false;
    if ((qwrVarTypeByte(a) & 0x3F) != (qwrVarTypeByte(b) & 0x3F)) return false;
    if (IsString(a)) return std::strcmp(reinterpret_cast<const char*>(va), reinterpret_cast<const char*>(vb)) == 0;
    if (a->byte_count != b->byte_count) return false;
    return a->byte_count == 0 || std::memcmp(va, vb, a->byte_count) == 0;
}

}  // namespace

qwrRealObject* qwrVCIterOne::VrtlGetRealObjByIdx(unsigned int i) {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->owner == nullptr) return nullptr;
    if (s->src_objs != nullptr) return i < s->src_count ? s->src_objs[i] : nullptr;
    qwrRealObject* o = s->owner;
    return o->sources != nullptr && i < o->src_count ? o->sources[i] : nullptr;
}

namespace {

// Makes source k the iterator's current source (its var, no run yet).
// False when the source or its var is missing.
bool Enter(qwrVCIterOne* h, unsigned k) {
    VCTrvsHdlState* s = h->State();
    if (k >= s->src_count || s->src_vars[k] == nullptr || h->VrtlGetRealObjByIdx(k) == nullptr) return false;
    s->src_idx = static_cast<unsigned short>(k);
    s->var = s->src_vars[k];
    s->curr = nullptr;
    s->idx = 0;
    return true;
}

// Runs fn with source k lent as the iterator's owner; the virtual owner is
// back afterwards.
template <typename Fn>
qwaxRC OnSource(qwrVCIterOne* h, Fn fn) {
    VCTrvsHdlState* s = h->State();
    qwrRealObject* const owner = s->owner;
    qwrRealObject* const src = h->VrtlGetRealObjByIdx(s->src_idx);
    if (src == nullptr) return -1;
    s->owner = src;
    const qwaxRC rc = fn();
    s->owner = owner;
    return rc;
}

// The first (last) value change of source k: 0 with the iterator there;
// -1 (or a decoding failure) with the iterator back where it stood.
qwaxRC PlaceFirst(qwrVCIterOne* h, unsigned k) {
    VCTrvsHdlState* s = h->State();
    const Saved sv = Save(s);
    if (!Enter(h, k)) {
        Restore(s, sv);
        return -1;
    }
    qwaxRC rc = OnSource(h, [h] { return h->qwrGotoTheFirstVC(); });
    if (rc == 0 && !trvUsable(s->curr)) rc = -1;
    if (rc != 0) Restore(s, sv);
    return rc;
}
qwaxRC PlaceLast(qwrVCIterOne* h, unsigned k) {
    VCTrvsHdlState* s = h->State();
    const Saved sv = Save(s);
    if (!Enter(h, k)) {
        Restore(s, sv);
        return -1;
    }
    qwaxRC rc = OnSource(h, [h] { return h->qwrGotoTheLastVC(); });
    if (rc == 0 && !trvUsable(s->curr)) rc = -1;
    if (rc != 0) Restore(s, sv);
    return rc;
}

// The current value, copied.
bool CurrentVal(qwrVCIterOne* h, ValCopy& out) {
    VCTrvsHdlState* s = h->State();
    if (!trvUsable(s->curr)) return false;
    uint2 t{0, 0};
    unsigned char* v = nullptr;
    unsigned seq = 0;
    if (h->GetXTagValSeqNumByVCMemIdx(&t, &v, &seq, s->curr, s->idx) != 0) return false;
    return CopyVal(s->var, v, out);
}

// The current run is the first one of its source's var holding value changes.
bool AtFirstRun(qwrVCIterOne* h) {
    VCTrvsHdlState* s = h->State();
    const qwrIVCContainer* t = trvTable(h->VrtlGetCurrRealObj());
    if (t == nullptr || s->curr == nullptr) return false;
    uint64_t guard = trvWalkLimit(t, s->var);
    for (qwrVCMemHdr* p = t->GetPrevVCMemHdr(s->curr); p != nullptr && guard-- > 0; p = t->GetPrevVCMemHdr(p))
        if (trvUsable(p) || t->GetVCMemHdrNode(p) == nullptr || t->GetNodeVCCount(t->GetVCMemHdrNode(p)) != 0)
            return false;
    return true;
}

// The time of the current element.
bool CurrentTime(qwrVCIterOne* h, uint2& t) {
    VCTrvsHdlState* s = h->State();
    return trvUsable(s->curr) && h->GetXTagByVCMemIdx(&t, s->curr, s->idx) == 0;
}

}  // namespace

// ---- first and last ---------------------------------------------------------------------------

qwaxRC qwrVCIterOne::VrtlGotoFirstVar() {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->src_vars == nullptr) return -1;
    for (unsigned k = 0; k < s->src_count; ++k)
        if (PlaceFirst(this, k) == 0) return 0;
    return -1;
}

qwaxRC qwrVCIterOne::VrtlGotoLastVar() {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->src_vars == nullptr) return -1;
    for (unsigned k = s->src_count; k-- > 0;) {
        if (PlaceLast(this, k) != 0) continue;
        // From 2.3 on the walks pass over a source holding nothing but the
        // repeat of the last value change before it: the last value change
        // is then the one a forward walk ends on.
        qwrRealObject* src = VrtlGetCurrRealObj();
        const bool onlyRepeat = src != nullptr && src->GetVCTrvsHdlFuncTbl() == qwrObject::vc_trvs_hdl_func_tbl_v23 &&
                                AtFirstRun(this) && trvFirstIdx(s->curr) == s->idx &&
                                IS_FirstGlitchIdx_AtSameXTag_IS_0() && Is_FirstVC_SameWith_PrevObj_LastVC();
        if (onlyRepeat) {
            const Saved here = Save(s);
            if (__VrtlGotoPrevVarLOD_V23() != 0) Restore(s, here);
        }
        return 0;
    }
    return -1;
}

// ---- steps across sources ---------------------------------------------------------------------

qwaxRC qwrVCIterOne::VrtlGotoNextVcMem() {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->curr == nullptr || s->src_vars == nullptr) return -1;
    const qwrIVCContainer* t = trvTable(VrtlGetCurrRealObj());
    if (t == nullptr) return -1;
    qwrVCMemHdr* next = t->GetNextVCMemHdr(s->curr);
    uint64_t guard = trvWalkLimit(t, s->var);
    while (next != nullptr && !trvUsable(next) && guard-- > 0) next = t->GetNextVCMemHdr(next);
    if (trvUsable(next)) {
        s->curr = next;
        s->idx = trvFirstIdx(next);
        return 0;
    }
    const Saved from = Save(s);
    ValCopy V;
    const bool haveV = CurrentVal(this, V);
    qwrVar* const fromVar = s->var;
    for (unsigned k = s->src_idx + 1u; k < s->src_count; ++k) {
        if (PlaceFirst(this, k) != 0) continue;
        ValCopy W;
        if (!haveV || !CurrentVal(this, W) || !SameVal(fromVar, V.p, s->var, W.p)) return 0;
        // The new source's first value change repeats the last one: passed over.
        qwrVCMemHdr* r = s->curr;
        if (trvLastIdx(r) > trvFirstIdx(r)) {
            s->idx = trvFirstIdx(r) + 1;
            return 0;
        }
        const qwrIVCContainer* tk = trvTable(VrtlGetCurrRealObj());
        qwrVCMemHdr* n = tk != nullptr ? tk->GetNextVCMemHdr(r) : nullptr;
        uint64_t g = tk != nullptr ? trvWalkLimit(tk, s->var) : 0;
        while (n != nullptr && !trvUsable(n) && g-- > 0) n = tk->GetNextVCMemHdr(n);
        if (trvUsable(n)) {
            s->curr = n;
            s->idx = trvFirstIdx(n);
            return 0;
        }
        // The source holds nothing but the repeat: the value is unchanged
        // through it, and the step goes on in the sources after it.
    }
    Restore(s, from);
    return -1;
}

qwaxRC qwrVCIterOne::VrtlGotoPrevVcMem() {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->curr == nullptr || s->src_vars == nullptr) return -1;
    const qwrIVCContainer* t = trvTable(VrtlGetCurrRealObj());
    if (t == nullptr) return -1;
    qwrVCMemHdr* prev = t->GetPrevVCMemHdr(s->curr);
    uint64_t guard = trvWalkLimit(t, s->var);
    while (prev != nullptr && !trvUsable(prev) && guard-- > 0) prev = t->GetPrevVCMemHdr(prev);
    if (trvUsable(prev)) {
        s->curr = prev;
        s->idx = trvLastIdx(prev);
        return 0;
    }
    for (unsigned k = s->src_idx; k-- > 0;)
        if (PlaceLast(this, k) == 0) return 0;
    return -1;
}

// ---- the jump below format 2.3 ----------------------------------------------------------------

namespace {

enum VrtlJumpRC { kJumpPrev = 1, kJumpNext = 2, kJumpDone = 3, kJumpError = 4 };

// The test of the current run during a jump over the sources.
VrtlJumpRC VrtlJumpToTargetXTag(qwrVCIterOne* h, int dir, uint2& target) {
    VCTrvsHdlState* s = h->State();
    qwrVCMemHdr* R = s->curr;
    if (!trvUsable(R)) return kJumpError;
    uint2 first{0, 0}, last{0, 0};
    if (h->GetXTagByVCMemIdx(&first, R, trvFirstIdx(R)) != 0 || h->GetXTagByVCMemIdx(&last, R, trvLastIdx(R)) != 0)
        return kJumpError;
    if (trvCmp(target, first) < 0) {
        if (dir == 2) {
            // Came forward: the floor is the value change before R. The step
            // forward may have passed over sources holding nothing but a
            // repeat of the value before them; their value changes lie
            // after the target too, and the step back goes over them.
            if (h->VrtlGotoPrevVcMem() != 0) {
                s->idx = trvFirstIdx(s->curr);
                return kJumpDone;
            }
            uint2 at{0, 0};
            for (unsigned left = s->src_count; left > 0; --left) {
                if (h->GetXTagByVCMemIdx(&at, s->curr, s->idx) != 0 || trvCmp(at, target) <= 0) break;
                if (h->VrtlGotoPrevVcMem() != 0) break;
            }
            return kJumpDone;
        }
        return kJumpPrev;
    }
    if (trvCmp(target, last) > 0) {
        if (dir == 1) {
            s->idx = trvLastIdx(R);
            return kJumpDone;
        }
        return kJumpNext;
    }
    h->PerformBinarySearch(target, static_cast<int>(trvFirstIdx(R)), static_cast<int>(trvLastIdx(R)));
    return kJumpDone;
}

}  // namespace

qwaxRC qwrVCIterOne::VrtlPerformXTagJump(uint2& target, int* glitch_num) {
    VCTrvsHdlState* s = m_state;
    auto refuse = [glitch_num]() {
        if (glitch_num) *glitch_num = 0;
        return qwaxRC{-1};
    };
    if (s == nullptr || s->src_vars == nullptr) return refuse();
    if (!trvUsable(s->curr) && VrtlGotoFirstVar() != 0) return refuse();
    uint2 vmin{0, 0}, vmax{0, 0};
    if (!trvFileMinXTag(s->owner, vmin) || !trvFileMaxXTag(s->owner, vmax)) return refuse();
    if (trvCmp(target, vmin) < 0 || trvCmp(target, vmax) > 0) return refuse();
    const Saved entry = Save(s);
    // The var's first and last value change over the sources.
    uint2 first{0, 0}, last{0, 0};
    if (VrtlGotoFirstVar() != 0 || !CurrentTime(this, first)) {
        Restore(s, entry);
        return refuse();
    }
    if (trvCmp(first, target) > 0) {
        Restore(s, entry);
        return refuse();
    }
    if (trvCmp(first, target) != 0) {
        if (VrtlGotoLastVar() != 0 || !CurrentTime(this, last)) {
            Restore(s, entry);
            return refuse();
        }
        if (trvCmp(last, target) <= 0) {
            target = last;
        } else {
            // The run-by-run search from where the iterator stood.
            Restore(s, entry);
            uint64_t guard = 0;
            for (unsigned k = 0; k < s->src_count; ++k) {
                const qwrIVCContainer* t = trvTable(VrtlGetRealObjByIdx(k));
                guard += t != nullptr ? trvWalkLimit(t, s->src_vars[k]) : 0;
            }
            int dir = 0;
            for (;;) {
                const VrtlJumpRC r = VrtlJumpToTargetXTag(this, dir, target);
                if (r == kJumpDone) break;
                if (r == kJumpError || guard-- == 0) {
                    sysWarn("QWAX reader: Jump Error Found.\n");
                    Restore(s, entry);
                    return -1;
                }
                if (r == kJumpPrev) {
                    if (VrtlGotoPrevVcMem() != 0) {
                        Restore(s, entry);
                        return refuse();
                    }
                    dir = 1;
                } else {
                    // The target lies past the whole run: the step on
                    // compares the next source's first value with the
                    // run's last, not with where the iterator stood.
                    s->idx = trvLastIdx(s->curr);
                    if (VrtlGotoNextVcMem() != 0) {
                        s->idx = trvLastIdx(s->curr);
                        break;
                    }
                    dir = 2;
                }
            }
        }
    }
    const int n = CalculateGlitchNum();
    if (glitch_num) *glitch_num = n;
    return 0;
}

// ---- the seam test ------------------------------------------------------------------------------

char qwrVCIterOne::__IsTwoValSame(unsigned char* a, unsigned char* b) {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->var == nullptr || s->var->byte_count == 0) return 1;
    if (a == nullptr || b == nullptr) return 0;
    return std::memcmp(a, b, s->var->byte_count) == 0 ? 1 : 0;
}

char qwrVCIterOne::Is_FirstVC_SameWith_PrevObj_LastVC() {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->src_idx == 0 || s->src_vars == nullptr || s->curr == nullptr) return 0;
    const Saved here = Save(s);
    ValCopy cur;
    if (s->idx == kNoIdx) {
        const qwrIVCContainer* t = trvTable(VrtlGetCurrRealObj());
        qwrVCMemHdr* prev = t != nullptr ? t->GetPrevVCMemHdr(s->curr) : nullptr;
        if (!trvUsable(prev)) return 1;
        s->curr = prev;
        s->idx = trvLastIdx(prev);
        const bool ok = CurrentVal(this, cur);
        Restore(s, here);
        if (!ok) return 0;
    } else if (!CurrentVal(this, cur)) {
        return 0;
    }
    char same = 0;
    for (unsigned k = here.src; k-- > 0;) {
        if (PlaceLast(this, k) != 0) continue;
        ValCopy last;
        same = CurrentVal(this, last) && SameVal(here.var, cur.p, s->var, last.p) ? 1 : 0;
        break;
    }
    Restore(s, here);
    return same;
}

// ---- the walkers of format 2.3 and later ---------------------------------------------------------

qwaxRC qwrVCIterOne::__VrtlGotoNextVarLOD_V23() {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->src_vars == nullptr) return -1;
    const Saved from = Save(s);
    for (unsigned k = s->src_idx + 1u; k < s->src_count; ++k) {
        const qwaxRC rc = PlaceFirst(this, k);
        if (rc == -1) continue;
        if (rc != 0) return rc;
        // The object's window ends the walk as a source's own does: a next
        // source starting after it is not entered.
        uint2 t{0, 0};
        if (trvViewWindowSet(s->owner) && CurrentTime(this, t) && trvAboveFinalMax(s->owner, t)) {
            Restore(s, from);
            return -1;
        }
        if (!Is_FirstVC_SameWith_PrevObj_LastVC()) return 0;
        // The seam repeat is passed over: the step goes on in this source
        // (and from there into the next ones).
        const qwaxRC next = __GotoNextVCLOD_V23();
        if (next != 0) Restore(s, from);
        return next;
    }
    Restore(s, from);
    return -1;
}

qwaxRC qwrVCIterOne::__VrtlGotoPrevVarLOD_V23() {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->src_vars == nullptr) return -1;
    const Saved from = Save(s);
    for (unsigned k = s->src_idx; k-- > 0;) {
        // A source lacking the var is a fault of the files, not of the reader.
        if (s->src_vars[k] == nullptr) {
            Restore(s, from);
            return -1;
        }
        const qwaxRC rc = PlaceLast(this, k);
        if (rc == -1) continue;
        if (rc != 0) return rc;
        // A source holding nothing but the repeat of the source before it
        // is passed over.
        const bool onlyRepeat = AtFirstRun(this) && trvFirstIdx(s->curr) == s->idx && IS_FirstGlitchIdx_AtSameXTag_IS_0() &&
                                Is_FirstVC_SameWith_PrevObj_LastVC();
        if (!onlyRepeat) return 0;
        const Saved here = Save(s);
        if (__VrtlGotoPrevVarLOD_V23() == 0) return 0;
        Restore(s, here);
        return 0;
    }
    Restore(s, from);
    return -1;
}

qwaxRC qwrVCIterOne::__VrtlGotoXTagLOD_V23(void* xtag, int* glitch_num) {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || xtag == nullptr || s->src_vars == nullptr) return -1;
    auto* X = static_cast<uint2*>(xtag);
    // Under the object's own window a target outside it is refused, as on
    // one file, and the sources are told apart by their files' ranges: a
    // source's part of the window may be empty, and its loaded runs reach
    // past it.
    const bool ownWindow = trvViewWindowSet(s->owner);
    if (ownWindow && (trvBelowFinalMin(s->owner, *X) || trvAboveFinalMax(s->owner, *X))) return -1;
    auto lowOf = [ownWindow](qwrRealObject* o) {
        uint2 t{0, 0};
        if (!ownWindow) return trvFinalMin(o);
        trvFileMinXTag(o, t);
        return t;
    };
    auto highOf = [ownWindow](qwrRealObject* o) {
        uint2 t{0, 0};
        if (!ownWindow) return trvFinalMax(o);
        trvFileMaxXTag(o, t);
        return t;
    };
    const Saved entry = Save(s);
    const unsigned n = s->src_count;
    int picked = -1, withVC = -1;
    // The last source before index i whose var has value changes, with
    // the iterator on its last one: 0, else -1 (iterator back at entry).
    auto landBefore = [&](unsigned i) -> qwaxRC {
        for (unsigned k = i; k-- > 0;)
            if (PlaceLast(this, k) == 0) {
                // A source holding nothing but the seam repeat: the value
                // change in force is the last one before it.
                if (AtFirstRun(this) && trvFirstIdx(s->curr) == s->idx && IS_FirstGlitchIdx_AtSameXTag_IS_0() &&
                    Is_FirstVC_SameWith_PrevObj_LastVC()) {
                    const Saved here = Save(s);
                    if (__VrtlGotoPrevVarLOD_V23() != 0) Restore(s, here);
                }
                if (glitch_num) *glitch_num = CalculateGlitchNum();
                return 0;
            }
        Restore(s, entry);
        return -1;
    };
    for (unsigned i = 0; i < n && picked < 0; ++i) {
        qwrRealObject* obj = VrtlGetRealObjByIdx(i);
        if (obj == nullptr || s->src_vars[i] == nullptr) return -1;
        const uint2 fmin = lowOf(obj), fmax = highOf(obj);
        if (trvCmp(*X, fmax) >= 0) {
            if (i + 1 == n && trvCmp(*X, fmax) == 0) {
                picked = static_cast<int>(i);
                break;
            }
            const qwrIVCContainer* t = trvTable(obj);
            qwrVar* v = s->src_vars[i];
            // A source before 2.3 has no navigation nodes: its loaded runs tell.
            const bool holds = t != nullptr && (obj->GetVCTrvsHdlFuncTbl() == qwrObject::vc_trvs_hdl_func_tbl_v23
                                                    ? t->VarHasVCCtnr(v) &&
                                                          t->GetCtnrFirstNode(static_cast<qwrVCCtnr*>(v->vc_container))
                                                    : t->GetVarHeadVCMemHdr(v) != nullptr);
            if (holds) withVC = static_cast<int>(i);
            continue;
        }
        if (trvCmp(*X, fmin) >= 0) {
            picked = static_cast<int>(i);
            break;
        }
        // Before this source: the floor is the last value change before it.
        if (i == 0) return -1;
        return landBefore(i);
    }
    if (picked < 0) return -1;
    const unsigned b = static_cast<unsigned>(picked);
    qwrRealObject* bobj = VrtlGetRealObjByIdx(b);
    const qwrIVCContainer* bt = trvTable(bobj);
    // A source of a format before 2.3 holds its var's value changes read
    // whole, with no navigation nodes: it takes its own plain jump.
    const bool lod = bobj != nullptr && bobj->GetVCTrvsHdlFuncTbl() == qwrObject::vc_trvs_hdl_func_tbl_v23;
    if (bt != nullptr && (!lod || bt->VarHasVCCtnr(s->src_vars[b]))) {
        if (!Enter(this, b)) return -1;
        const qwaxRC rc = OnSource(this, [&] {
            if (!lod) return GotoXTag_Data20(xtag, glitch_num);
            LODGotoFirstVC();
            return __GotoXTagLOD_V23(xtag, glitch_num);
        });
        if (rc == 0) {
            // The count covers value changes at the landing time in earlier
            // sources too.
            if (glitch_num) *glitch_num = CalculateGlitchNum();
            if (b > 0 && AtFirstRun(this) && trvUsable(s->curr) && s->idx == trvFirstIdx(s->curr) &&
                IS_FirstGlitchIdx_AtSameXTag_IS_0() && Is_FirstVC_SameWith_PrevObj_LastVC()) {
                // Landed on the seam repeat: the value change in force is the
                // previous source's last.
                if (__VrtlGotoPrevVarLOD_V23() == 0) {
                    uint2 t{0, 0};
                    if (CurrentTime(this, t)) *X = t;
                    if (glitch_num) *glitch_num = CalculateGlitchNum();
                }
            }
            return 0;
        }
        if (withVC >= 0) return landBefore(static_cast<unsigned>(withVC) + 1);
        Restore(s, entry);
        return -1;
    }
    if (withVC >= 0) return landBefore(static_cast<unsigned>(withVC) + 1);
    for (unsigned k = b + 1; k < n; ++k) {
        qwrRealObject* obj = VrtlGetRealObjByIdx(k);
        const qwrIVCContainer* t = trvTable(obj);
        if (t == nullptr || s->src_vars[k] == nullptr || !t->VarHasVCCtnr(s->src_vars[k])) continue;
        if (trvCmp(*X, lowOf(obj)) < 0 || trvCmp(*X, highOf(obj)) >= 0) break;
        if (PlaceFirst(this, k) != 0) break;
        if (glitch_num) *glitch_num = CalculateGlitchNum();
        return 0;
    }
    Restore(s, entry);
    return -1;
}

// ---- the loaded value changes of a var ----------------------------------------------------------

namespace {

// Puts the iterator on element idx of run r of source k: false when the run
// holds no value change.
bool At(qwrVCIterOne* h, unsigned k, qwrVCMemHdr* r, bool last) {
    if (!trvUsable(r) || !Enter(h, k)) return false;
    VCTrvsHdlState* s = h->State();
    s->curr = r;
    s->idx = last ? trvLastIdx(r) : trvFirstIdx(r);
    return true;
}

// What a forward walk of a multi-source iterator meets among the loaded
// runs: every source's loaded value changes, less each first value change
// that repeats the last one of the nearest earlier source holding value
// changes (the walk passes over it). Nothing is decoded: a source whose
// first or last run is not in memory takes part with its count alone.
uint64_t WalkedCount(qwrVCIterOne* h) {
    VCTrvsHdlState* s = h->State();
    uint64_t sum = 0;
    ValCopy last;
    qwrVar* lastVar = nullptr;
    for (unsigned k = 0; k < s->src_count; ++k) {
        qwrRealObject* o = h->VrtlGetRealObjByIdx(k);
        qwrVar* var = s->src_vars[k];
        const qwrIVCContainer* t = trvTable(o);
        const unsigned n = o != nullptr && var != nullptr ? o->LoadedVCCount(var) : 0;
        if (t == nullptr || n == 0) continue;
        sum += n;
        ValCopy first;
        if (lastVar != nullptr && At(h, k, t->GetVarHeadVCMemHdr(var), false) && CurrentVal(h, first) &&
            SameVal(lastVar, last.p, var, first.p))
            --sum;
        ValCopy end;
        if (At(h, k, t->GetVarTailVCMemHdr(var), true) && CurrentVal(h, end)) {
            std::swap(last.p, end.p);
            lastVar = var;
        } else {
            lastVar = nullptr;
        }
    }
    return sum;
}

}  // namespace

unsigned int qwrRealObject::qwrGetVCCount(int idcode) {
    if (Gen() != qwrFileGen::V2x || idcode < 0) return 0;
    if (IsVrtl()) {
        // The value changes a handle on the var walks, source after source.
        qwrVCIterOne* h = qwrCreateVCTrvsHdl(idcode);
        if (h == nullptr || h->State() == nullptr) return 0;
        VCTrvsHdlState* s = h->State();
        uint64_t n = 0;
        if (s->src_vars != nullptr) {
            n = WalkedCount(h);
        } else if (qwrRealObject* o = h->VrtlGetCurrRealObj()) {
            n = o->LoadedVCCount(s->var);
        }
        h->qwrFree();
        return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(n);
    }
    qwrVar* var = qwrDisk::GetVarPtrByVarIdcode(idcode);
    return var == nullptr ? 0 : qwrDisk::LoadedVCCount(var);
}
