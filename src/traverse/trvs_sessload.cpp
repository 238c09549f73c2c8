// The iterator moves of load on demand by session: each loads, for the
// iterator's var and the vars of an idcode array, the session its target lies
// in (load/sessondemand.cpp), then moves as the plain move does.
#include "file/qwrData20.h"
#include "file/qwrVar.h"
#include "load/qwrRealObject.h"
#include "qwrVCIterOne.h"
#include "sys/messages.h"

namespace {

qwrRealObject* SessionOwner(qwrVCIterOne* h, unsigned int count, int* const idcodes) {
    if (idcodes == nullptr || count == 0) {
        sysCnlAssert(__FILE__, __LINE__);
        return nullptr;
    }
    VCTrvsHdlState* s = h->State();
    if (s == nullptr || s->owner == nullptr || s->var == nullptr || !s->owner->IsSessionLoadOnDemandOn())
        return nullptr;
    return s->owner;
}

}  // namespace

qwaxRC qwrVCIterOne::_LoadVCBySessionIdx(unsigned int session, unsigned int count, int* const idcodes) {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->owner == nullptr || s->owner->data20 == nullptr) return -1;
    return s->owner->LoadUses64BitOffsets() ? s->owner->_LoadVCBySessionIdx_Off64(session, count, idcodes, s->var)
                : s->owner->_LoadVCBySessionIdx_Off32(session, count, idcodes, s->var);
}

qwaxRC qwrVCIterOne::qwrGotoXTag(void* xtag, unsigned int count, int* const idcodes) {
    qwrRealObject* o = SessionOwner(this, count, idcodes);
    if (o == nullptr || xtag == nullptr) return -1;
    uint2 t = *static_cast<uint2*>(xtag);
    if (const qwaxRC rc = _LoadVCBySessionIdx(o->_GetSessionIdxByXTag(t), count, idcodes); rc != 0) return rc;
    return qwrGotoXTag(xtag, nullptr);
}

namespace {

// A step, and at the end of the loaded value changes the next (previous)
// session of the var and the step again.
qwaxRC SessionStep(qwrVCIterOne* h, qwrRealObject* o, unsigned int count, int* const idcodes, bool forward) {
    const qwaxRC stepped = forward ? h->qwrGotoNextVC() : h->qwrGotoPrevVC();
    if (stepped == 0) {
        uint2 t{0, 0};
        if (h->qwrGetXTag(&t) != 0) return -1;
        const qwaxRC rc = h->_LoadVCBySessionIdx(o->_GetSessionIdxByXTag(t), count, idcodes);
        return rc == 0 ? 0 : rc;
    }
    qwrVar* var = h->State()->var;
    uint32_t lo = 0, hi = 0;
    if (!qwrVarLoadedSessions(var, lo, hi)) return -1;
    unsigned int s = 0;
    if (o->_GetNextSessionIdx(var, &s, forward ? 1 : 0) != 0) return -1;
    if (const qwaxRC rc = h->_LoadVCBySessionIdx(s, count, idcodes); rc != 0) return rc;
    return forward ? h->qwrGotoNextVC() : h->qwrGotoPrevVC();
}

}  // namespace

qwaxRC qwrVCIterOne::qwrGotoNextVC(unsigned int count, int* const idcodes) {
    qwrRealObject* o = SessionOwner(this, count, idcodes);
    return o == nullptr ? -1 : SessionStep(this, o, count, idcodes, true);
}

qwaxRC qwrVCIterOne::qwrGotoPrevVC(unsigned int count, int* const idcodes) {
    qwrRealObject* o = SessionOwner(this, count, idcodes);
    return o == nullptr ? -1 : SessionStep(this, o, count, idcodes, false);
}
