// Handles around the traverse handle: a free handle record, handles on
// reader-made (dynamic) vars and on array elements, the dynamic-var records
// themselves, snapshot handles of a session's begin (over the file's method
// snapshot of that session), the method-sequence var, the handles of method
// vars (their begin var, and one call's statuses as a var of its own), and
// the streamlined placeholder handle (a var of one value change at the
// object's final minimum time, made once per object and freed with it).
#include <cstring>

#include "file/qwrVar.h"
#include "qwrMethodSeqValue.h"
#include "sys/memory.h"
#include "sys/pool.h"
#include "traverse/trvs_internal.h"
#include "tree/extrainf.h"
#include "vcmem/vc_mem.h"

// A snapshot of a session's begin: the first word points to the state
// behind it (or links the record on the object's free list).
struct qwrSeqSnapShot {
    void* state;
    qwrRealObject* owner;
    qwrVCMemHdr* run;
    uint32_t idx;
};

namespace {

constexpr uint32_t kDynamicVar = QWR_VAR_INF2_NO_IDCODE;  // the kind flag 0x10 of a reader-made var

}  // namespace

// ---- handle records ----------------------------------------------------------------------------------------

qwrVCIterOne* qwrRealObject::GetAnAvailVCTrvsHdl() {
    qwrVCIterOne* hdl = nullptr;
    if (free_hdl_list != nullptr) {
        hdl = static_cast<qwrVCIterOne*>(free_hdl_list);
        void* next = nullptr;
        std::memcpy(&next, static_cast<void*>(hdl), sizeof next);
        free_hdl_list = next;
    } else if (hdl_pool != nullptr) {
        hdl = static_cast<qwrVCIterOne*>(sysGetPool(hdl_pool));
    }
    if (hdl == nullptr) return nullptr;
    std::memset(static_cast<void*>(hdl), 0, sizeof(qwrVCIterOne));
    return hdl;
}

// ---- dynamic vars -----------------------------------------------------------------------------------------

qwrVCIterOne* qwrRealObject::qwrCreateVCTrvsHdlByDynamicVar(qwrVar* var) {
    if (Gen() == qwrFileGen::V1x) {
        sysWarn("Magic num can't be QWAX_MAGIC_NUM in qwrCreateVCTrvsHdlByDynamicVar().\n");
        return nullptr;
    }
    if (var == nullptr || Gen() != qwrFileGen::V2x) return nullptr;
    var->inf2 |= kDynamicVar;
    return CreateVCTrvsHdlByVarPtr(var, 1);
}

qwrVCIterOne* qwrRealObject::qwrCreateVCTrvsHdlByDynamicVarHdl(qwrVar* var) {
    if (var == nullptr) {
        TRV_CHECK();
        return nullptr;
    }
    return qwrCreateVCTrvsHdlByDynamicVar(var);
}

qwrVCIterOne* qwrRealObject::qwrCreateVCTrvsHdlByMDAVar(int idcode, int address) {
    qwrVar* member = nullptr;
    if (qwrGetDynamicVarByMdaAddr(idcode, address, member) != 0 || member == nullptr) return nullptr;
    return qwrCreateVCTrvsHdlByDynamicVar(member);
}

namespace {

qwrVar* NewDynamicVar(qwrRealObject* obj, unsigned byte_count, bool vhdl, const char* name) {
    if (obj->Gen() == qwrFileGen::V1x) {
        sysWarn("%s is not supported for QWAX file in v1.x format.\n", name);
        TRV_CHECK();
        return nullptr;
    }
    if (obj->Gen() != qwrFileGen::V2x) return nullptr;
    qwrVar* var = obj->GetOneDynamicVarHdl();
    if (var == nullptr) return nullptr;
    var->byte_count = byte_count;
    if (vhdl) var->inf |= 1u << 31;
    return var;
}

}  // namespace

qwrVar* qwrRealObject::qwrCreateDynamicVarHdl(unsigned int byte_count) {
    return NewDynamicVar(this, byte_count, false, "qwrCreateDynamicVarHdl");
}

qwrVar* qwrRealObject::qwrCreateDynamicVarVHDLHdl(unsigned int byte_count) {
    return NewDynamicVar(this, byte_count, true, "qwrCreateDynamicVarVHDLHdl");
}

qwaxRC qwrRealObject::qwrUnloadVarHdl(qwrVar* var) { return qwrUnloadSignals(var); }

qwaxRC qwrRealObject::qwrFreeVarHdl(qwrVar* var) {
    if (Gen() == qwrFileGen::V1x) {
        sysWarn("qwrFreeVarHdl is not supported for QWAX file in v1.x format.\n");
        TRV_CHECK();
        return -1;
    }
    if (Gen() != qwrFileGen::V2x) return -1;
    return FreeOneDynamicVarHdl(var);
}

// ---- the method-sequence var ------------------------------------------------------------------------------

qwaxRC qwrRealObject::qwrGetMethodSeqVarIdcode(int& idcode) {
    if (IsVrtl()) {
        if (vrtl_file_type == 2 && src_count != 0 && sources != nullptr && sources[0] != nullptr &&
            qwrIsMethodRecording())
            return sources[0]->qwrGetMethodSeqVarIdcode(idcode);
        return -1;
    }
    if (Gen() != qwrFileGen::V2x || data20 == nullptr) {
        if (Gen() == qwrFileGen::V1x) TRV_CHECK();
        return -1;
    }
    idcode = static_cast<int>(data20->flush_hdr.method_seq_var_id);
    return 0;
}

qwaxRC qwrVCIterOne::qwrGetMethodSeqValue(qwrMethodSeqValue*& value) {
    value = nullptr;
    unsigned char* v = nullptr;
    const qwaxRC rc = GetVC_Data20(&v);
    if (rc == 0) value = reinterpret_cast<qwrMethodSeqValue*>(v);
    return rc;
}

qwaxRC qwrVCIterOne::qwrGetMethodSeqEndTime(qwaxXTag* end, unsigned int& count) {
    constexpr unsigned kMethodVar = 29;  // sv_method
    if (end == nullptr || m_state == nullptr || m_state->var == nullptr || m_state->curr == nullptr ||
        qwrVarTypeByte(m_state->var) != kMethodVar) {
        TRV_CHECK();
        return -1;
    }
    unsigned char* v = nullptr;
    if (qwrGetVC(&v) != 0 || v == nullptr) return -1;
    uint32_t seq = 0;
    std::memcpy(&seq, v, sizeof seq);
    return m_state->owner->qwrGetMethodSeqEndTime(seq, *end, count);
}

// ---- handles of method vars -------------------------------------------------------------------------------

namespace {

constexpr unsigned kMethodVarType = 29;  // sv_method
constexpr unsigned kMethodFormat = 42;   // method vars have their companions from format 4.2 on
constexpr uint8_t kEndStatus = 3;        // the end of a method call

// The method var of idcode on an object that may hold one, or null: older
// formats silently; unknown idcodes, other var types and a method var
// without its begin var after a failed check.
qwrVar* MethodVarOf(qwrRealObject* obj, int idcode) {
    if (obj->Gen() != qwrFileGen::V2x || trvVersion(obj) < kMethodFormat) return nullptr;
    qwrVar* var = obj->GetVarPtrByVarIdcode(idcode);
    if (var == nullptr || qwrVarTypeByte(var) != kMethodVarType) {
        TRV_CHECK();
        return nullptr;
    }
    return var;
}

// Where a method call goes: the object itself, the first source of a split
// virtual object that records methods, or nowhere (null).
qwrRealObject* MethodObject(qwrRealObject* obj) {
    if (obj->IsVrtl()) {
        if (obj->vrtl_file_type == 2 && obj->src_count != 0 && obj->sources != nullptr && obj->sources[0] != nullptr &&
            obj->qwrIsMethodRecording())
            return obj->sources[0];
        return nullptr;
    }
    if (obj->Gen() == qwrFileGen::V1x) {
        TRV_CHECK();
        return nullptr;
    }
    return obj;
}

}  // namespace

qwrVCIterOne* qwrRealObject::qwrCreateMethodVCTrvsHdl(int idcode) {
    qwrRealObject* obj = MethodObject(this);
    if (obj != this) return obj != nullptr ? obj->qwrCreateMethodVCTrvsHdl(idcode) : nullptr;
    qwrVar* var = MethodVarOf(this, idcode);
    if (var == nullptr) return nullptr;
    // The begin var: one value change per method call begun.
    qwrVar* begin = var->extra_inf != nullptr ? static_cast<qwrSVMethodVarExtraInf*>(var->extra_inf)->companion : nullptr;
    if (begin == nullptr) {
        TRV_CHECK();
        return nullptr;
    }
    return CreateVCTrvsHdlByVarPtr(begin, 0);
}

qwrVCIterOne* qwrRealObject::qwrCreateMethodSampleVCTrvsHdl(int idcode, unsigned int sample) {
    qwrRealObject* obj = MethodObject(this);
    if (obj != this) return obj != nullptr ? obj->qwrCreateMethodSampleVCTrvsHdl(idcode, sample) : nullptr;
    qwrVar* var = MethodVarOf(this, idcode);
    if (var == nullptr) return nullptr;
    const qwrIVCContainer* t = trvTable(this);
    if (t == nullptr || !t->VarHasVCCtnr(var)) return nullptr;
    return BuildMethodSampleVCMem(var, sample);
}

qwrVCIterOne* qwrRealObject::BuildMethodSampleVCMem(qwrVar* var, unsigned int sample) {
    const qwrIVCContainer* t = trvTable(this);
    if (t == nullptr || var == nullptr) return nullptr;
    // A var of the method var's type whose value changes are the statuses of
    // the one call (its delta-cycle numbers kept).
    qwrVar* sv = GetOneDynamicVarHdl();
    if (sv == nullptr) return nullptr;
    sv->inf = (sv->inf & ~QWR_VAR_INF_TYPE) | (uint32_t{qwrVarTypeByte(var)} << QWR_VAR_INF_TYPE_SHIFT);
    sv->byte_count = 1;
    if (DynamicVC_GetReady(sv, 0, 0, 0, 1) != 0) {
        FreeOneDynamicVarHdl(sv);
        return nullptr;
    }
    const uint64_t limit = trvWalkLimit(t, var);
    uint64_t passed = 0;
    for (qwrVCMemHdr* run = t->GetVarHeadVCMemHdr(var); run != nullptr && passed++ < limit; run = t->GetNextVCMemHdr(run)) {
        if (!trvUsable(run) || run->pattern_style != QWR_PAT_METHOD) continue;
        for (unsigned i = 0; i < run->vc_elem_count; ++i) {
            uint2 time{0, 0};
            unsigned char* value = nullptr;
            unsigned char* status = nullptr;
            unsigned delta = 0;
            if (DumpVCMem(&time, &value, &delta, run, i, var, &status) != 0 || value == nullptr || status == nullptr)
                break;
            uint32_t id = 0;
            std::memcpy(&id, value, sizeof id);
            if (id != sample) continue;
            const qwaxXTag x{time.H, time.L};
            if (DynamicVC_InsertOneVC(&x, nullptr, nullptr, delta, status, 0, 0, 0) != 0) {
                qwrUnloadSignals(sv);
                FreeOneDynamicVarHdl(sv);
                return nullptr;
            }
            // The call ended: nothing later belongs to it.
            if (*status == kEndStatus) {
                DynamicVC_Flush2();
                return CreateVCTrvsHdlByVarPtr(sv, 0);
            }
        }
    }
    DynamicVC_Flush2();
    return CreateVCTrvsHdlByVarPtr(sv, 0);
}

// ---- small facts of a handle --------------------------------------------------------------------------------

char qwrVCIterOne::qwrIsCompressedBus() {
    if (m_state == nullptr || m_state->owner == nullptr || m_state->owner->Gen() != qwrFileGen::V2x) return 0;
    qwrVar* var = m_state->var;
    if (var == nullptr || var->byte_count == 1) return 0;
    const qwrIVCContainer* t = trvTable(m_state->owner);
    qwrVCMemHdr* r = t != nullptr ? t->GetVarHeadVCMemHdr(var) : nullptr;
    if (r == nullptr) return 1;
    uint64_t guard = trvWalkLimit(t, var);
    while (r != nullptr && !trvUsable(r) && guard-- > 0) r = t->GetNextVCMemHdr(r);
    if (r == nullptr || !trvUsable(r)) return 1;
    switch (r->pattern_style) {
        case 4: return (var->inf & (1u << 28)) ? 1 : 0;
        case 5: case 6: case 10: case 11: case 18: case 19: case 20: case 21: return 1;
        default: return 0;
    }
}

int qwrVCIterOne::qwrGetVarIdcodeFromTrvsHdl() {
    if (m_state == nullptr || m_state->var == nullptr || m_state->owner == nullptr ||
        m_state->owner->Gen() == qwrFileGen::V1x)
        return -1;
    return static_cast<int>(m_state->var->idcode);
}

// ---- session begins and snapshots ---------------------------------------------------------------------------

qwaxRC qwrVCIterOne::GotoSessionFirstVC(qwaxXTag& xtag, unsigned int& delta, unsigned int& count) {
    uint2 x{xtag.H, xtag.L};
    const qwaxRC rc = qwrGotoXTagDelta(&x, delta, nullptr);
    if (rc != 0) return rc;
    VCTrvsHdlState* s = m_state;
    if (s->curr == nullptr) return -1;
    const qwrIVCContainer* t = trvTable(VrtlGetCurrRealObj());
    qwrVCMemHdr* next = t != nullptr && trvUsable(s->curr) && s->idx == trvLastIdx(s->curr) ? t->GetNextVCMemHdr(s->curr)
                                                                                           : nullptr;
    if (next != nullptr && trvUsable(next)) {
        s->curr = next;
        s->idx = trvFirstIdx(next);
        count = 0;
    } else {
        count = s->idx + 1;
        s->idx = trvFirstIdx(s->curr);
    }
    return qwrGetXTagDelta(&xtag, delta);
}

qwaxRC qwrVCIterOne::qwrGotoCurrSessionBeginVCAndGetSnapShotHdl(qwaxXTag& xtag, unsigned int& delta,
                                                                qwrSeqSnapShot*& snapshot, unsigned int& count) {
    snapshot = nullptr;
    if (m_state == nullptr || m_state->owner == nullptr || m_state->owner->Gen() != qwrFileGen::V2x) {
        TRV_CHECK();
        return -1;
    }
    const qwaxRC rc = GotoSessionFirstVC(xtag, delta, count);
    if (rc != 0) {
        count = 0;
        return rc;
    }
    // The method snapshot of the session the handle now stands in, when the
    // file's snapshot table holds one.
    qwrRealObject* w = VrtlGetCurrRealObj();
    if (w == nullptr || m_state->curr == nullptr) return 0;
    qwrVCMemHdr* run = w->GetMethodSnapshot(w->GetSessionIdxByVCMem(m_state->curr));
    if (run == nullptr) return 0;
    qwrSeqSnapShot* snap = m_state->owner->GetSnapShotHdl();
    if (snap == nullptr) return -1;
    snap->owner = w;
    snap->run = run;
    snap->idx = qwrVCMemHdr::GetFirstRealIdx(run);
    snapshot = snap;
    return 0;
}

qwrSeqSnapShot* qwrRealObject::GetSnapShotHdl() {
    qwrSeqSnapShot* s = nullptr;
    if (free_snapshot_list != nullptr) {
        s = static_cast<qwrSeqSnapShot*>(free_snapshot_list);
        free_snapshot_list = s->state;
    } else {
        auto** grown = static_cast<qwrSeqSnapShot**>(
            qwrRealloc(seq_snapshots, sizeof(qwrSeqSnapShot*) * (seq_snapshot_count + 1), "qwrRealObject::GetSnapShotHdl"));
        if (grown == nullptr) return nullptr;
        seq_snapshots = grown;
        s = static_cast<qwrSeqSnapShot*>(qwrCalloc(1, sizeof(qwrSeqSnapShot), "qwrRealObject::GetSnapShotHdl"));
        if (s == nullptr) return nullptr;
        seq_snapshots[seq_snapshot_count++] = s;
    }
    std::memset(static_cast<void*>(s), 0, sizeof *s);
    s->state = &s->owner;
    s->owner = this;
    return s;
}

void qwrRealObject::FreeSnapShotTrvsHdl(qwrSeqSnapShot* hdl) {
    if (hdl == nullptr) return;
    hdl->state = free_snapshot_list;
    free_snapshot_list = hdl;
}

// ---- the streamlined placeholder ------------------------------------------------------------------------------

qwrVCIterOne* qwrRealObject::qwrCreateMaxStreamlinedFakeVCTrvsHdl() {
    if (!IsVrtl() || vrtl_file_type != 4) {
        TRV_CHECK();
        return nullptr;
    }
    if (fake_hdl != nullptr) return fake_hdl;
    constexpr const char* kTag = "qwrRealObject::qwrCreateMaxStreamlinedFakeVCTrvsHdl";
    auto* var = static_cast<qwrVar*>(qwrCalloc(1, sizeof(qwrVar), kTag));
    if (var == nullptr) return nullptr;
    const qwrData20* d = data20 != nullptr ? data20 : (src_count != 0 && sources[0] ? sources[0]->data20 : nullptr);
    const bool wide = d != nullptr && d->flush_hdr.max_xtag.H != 0;  // times beyond 32 bits
    const bool seq = d != nullptr && d->flush_hdr.has_seq_num;
    // The header of a one-element scalar run with full-width times from 0.
    qwrVCMemHdr hdr{};
    hdr.vc_elem_count = 1;
    hdr.pattern_style = 0;
    hdr.width_info = static_cast<uint8_t>(((seq ? 4u : 0u) << 4) | (wide ? 8u : 4u));
    hdr.format_info = wide ? QWR_VCMEM_TIME_D8 : QWR_VCMEM_TIME_D4;
    hdr.xtag_type = wide ? 1 : 0;
    const qwrVCMemLayout L = qwrVCMemComputeLayout(&hdr, 1);
    auto* run = L.ok ? static_cast<qwrVCMemHdr*>(qwrCalloc(1, QWR_VCMEM_HDR_SIZE + L.size, kTag)) : nullptr;
    if (run == nullptr) {
        qwrFree(var);
        return nullptr;
    }
    *run = hdr;
    unsigned char* data = qwrVCMemData(run);
    if (qwrVCMemWriteXTag(run, data + L.xtag_off, wide ? 8 : 4, 0, trvFinalMin(this)) != 0) {
        qwrFree(run);
        qwrFree(var);
        return nullptr;
    }
    data[L.val_off] = 4;
    var->idcode = 0x7FFFFFFD;
    var->byte_count = 1;
    var->ref_count = 0x7FFFFFFF;
    var->inf = (var->inf & ~(0x3Fu << 8)) | (20u << 8);
    var->inf |= 0x08000000u;
    var->head_vc_mem_list = run;
    var->tail_vc_mem_list = run;
    qwrVCIterOne* h = CreateVCTrvsHdlByVarPtr(var, 0);
    if (h == nullptr) {
        qwrFree(run);
        qwrFree(var);
        return nullptr;
    }
    // The object's container table may not read the placeholder's chain:
    // the handle stands on its one run.
    h->State()->curr = run;
    h->State()->idx = 0;
    fake_var = var;
    fake_run = run;
    fake_hdl = h;
    return h;
}
