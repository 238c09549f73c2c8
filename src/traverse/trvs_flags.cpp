// Readings of the current value change beyond time and value: the special
// flag of nv values (pattern 40: a flag byte after each value, 1 meaning no
// value), the scheduling region a value change lies in, and the source
// location of a force/release/deposit value (its last eight bytes: a string
// index and a signed line number in the file's byte order).
#include "sys/byteorder.h"
#include "traverse/trvs_internal.h"
#include "vcmem/vc_access.h"

namespace {

constexpr uint32_t kPatNV = 40;

}  // namespace

qwaxRC qwrVCIterOne::qwrGetSpecialFlagValue(qwaxSpecialVCFlag& flag, unsigned char** value) {
    if (value == nullptr || m_state == nullptr || m_state->curr == nullptr) return -1;
    qwrRealObject* w = VrtlGetCurrRealObj();
    qwrVCMemAccess* a = w != nullptr ? w->GetVCMemAccess() : nullptr;
    if (a == nullptr) return -1;
    const qwrVCVar vv = qwrVCVarOf(m_state->var);
    const qwaxRC rc = a->GetSpecialFlagPatternValByVCMemIdx(&vv, value, m_state->curr, m_state->idx);
    if (rc != 0) return rc;
    flag = m_state->curr->pattern_style == kPatNV ? qwrVCMemLastNVFlag() : 0;
    return 0;
}

qwaxRC qwrVCIterOne::qwrConvertToNVPatternValue(unsigned char* data, unsigned char** out, qwaxSpecialVCFlag& flag) {
    if (data == nullptr || out == nullptr || m_state == nullptr || m_state->curr == nullptr) return -1;
    qwrVar* var = m_state->var;
    if (m_state->curr->pattern_style != kPatNV || var == nullptr || (var->inf2 & QWR_VAR_INF2_NO_IDCODE)) return -1;
    *out = data;
    flag = data[var->byte_count];
    if (flag == 1) *out = nullptr;
    return 0;
}

qwaxRC qwrVCIterOne::qwrGetRegionData(qwaxRegionType& type, unsigned int& value) {
    if (m_state == nullptr || m_state->var == nullptr || m_state->owner == nullptr) return -1;
    if (m_state->owner->Gen() != qwrFileGen::V2x || m_state->var->idcode == 0) return -1;
    if (!m_state->owner->qwrHasRegion()) return -1;
    qwrRealObject* w = m_state->owner;
    if (GetVCTrvsHdlType() != 0) {
        w = VrtlGetCurrRealObj();
        if (w == nullptr) {
            sysWarn("Current object in virtual file shouldn't be NULL in qwrGetRegionData().\n");
            TRV_CHECK();
            return -1;
        }
    }
    if (m_state->curr == nullptr) return -1;
    uint2 t{0, 0};
    unsigned char* v = nullptr;
    unsigned seq = 0;
    const qwaxRC rc = GetXTagValSeqNumByVCMemIdx(&t, &v, &seq, m_state->curr, m_state->idx);
    if (rc != 0) return rc;
    return w->GetRegionDataBySeqNum(t, seq, type, value);
}

qwaxRC qwrVCIterOne::qwrGetFRDFileNameLineNumber(qwaxFRDSourceType& type, char*& file_name, int& line) {
    if (m_state == nullptr) return -1;
    qwrVar* var = m_state->var;
    if (var == nullptr || var->vc_container == nullptr) {
        m_state->curr = nullptr;
        return -1;
    }
    if (m_state->curr == nullptr || var->byte_count <= 8) return -1;
    qwrRealObject* w = VrtlGetCurrRealObj();
    if (w == nullptr || w->data20 == nullptr) return -1;
    unsigned char* v = nullptr;
    if (qwrGetVC(&v) != 0 || v == nullptr) return -1;
    const uint32_t order = w->data20->fixed_hdr.byte_order;
    const uint32_t idx = qwrLoadU32(v + var->byte_count - 8, order);
    const int32_t stored = qwrLoadI32(v + var->byte_count - 4, order);
    if (stored == 0) {
        file_name = nullptr;
        line = 0;
        type = static_cast<qwaxFRDSourceType>(idx <= 1 ? static_cast<int>(idx) : -1);
        return 0;
    }
    const unsigned file_idx = w->VarPtrGetVCQWAXIdx(var, m_state->curr);
    char** strings = w->GetStrVCArr(file_idx);
    if (strings == nullptr || idx > INT32_MAX || w->DoesIdxOverStrArrSize(static_cast<int>(idx), file_idx)) {
        file_name = nullptr;
        line = 0;
        return -1;
    }
    file_name = strings[idx];
    // A stored line below 0 marks an external force; INT32_MIN has no
    // magnitude of its own and is kept as the largest line.
    if (stored < 0) {
        type = static_cast<qwaxFRDSourceType>(1);
        line = stored == INT32_MIN ? INT32_MAX : -stored;
    } else {
        type = static_cast<qwaxFRDSourceType>(0);
        line = stored;
    }
    return 0;
}

// ---- the region jump ----------------------------------------------------------------------------------------

namespace {

constexpr uint32_t kNoRegion = 5;            // the region of a value change no record covers
constexpr unsigned kNoBoundary = 0xFFFFFFFFu;  // every value change at the time is eligible

// Answers of the region search on the region var's handle.
enum RegionAnswer : int { kRegionError = 0, kRegionFound = 3, kRegionBeforeFirst = 4 };

// A region record's key: time, then region value, then region type.
struct RegionKey {
    uint2 time;
    uint32_t value;
    uint32_t type;
};
int CmpRegionKey(const RegionKey& a, const RegionKey& b) {
    if (const int c = trvCmp(a.time, b.time); c != 0) return c;
    if (a.value != b.value) return a.value < b.value ? -1 : 1;
    if (a.type != b.type) return a.type < b.type ? -1 : 1;
    return 0;
}

// The key of the region record under the region handle r.
qwaxRC ReadRegionKey(qwrVCIterOne* r, uint32_t order, RegionKey& k) {
    constexpr unsigned kRecordBytes = 5;
    unsigned char* v = nullptr;
    qwaxRC rc = r->qwrGetXTag(&k.time);
    if (rc == 0) rc = r->qwrGetVC(&v);
    if (rc != 0) return rc;
    // A region var whose values (as read: a value read on demand sets their
    // size) are shorter than a record, in a damaged file, has none.
    const unsigned bytes = r->qwrGetByteCount();
    if (v == nullptr || bytes < kRecordBytes || bytes == static_cast<unsigned>(-1)) return -1;
    k.type = v[0];
    k.value = qwrLoadU32(v + 1, order);
    return 0;
}

// From the region handle's position (the last record at the target's time
// or before it), the last record whose key is at or before the target:
// found (T := its time; boundary := the sequence number of the next record
// when both lie at the target's time, else none), before the first record,
// or an error.
RegionAnswer PerformRegionJump(qwrVCIterOne* r, uint2& T, unsigned value, qwaxRegionType type, unsigned& boundary,
                               uint32_t order) {
    const RegionKey target{T, value, static_cast<uint32_t>(type)};
    RegionKey k{};
    if (ReadRegionKey(r, order, k) != 0) return kRegionError;
    // Records past the target are left backwards, block by block.
    while (CmpRegionKey(k, target) > 0) {
        if (r->qwrGotoPrevVC() != 0) return kRegionBeforeFirst;
        if (ReadRegionKey(r, order, k) != 0) return kRegionError;
    }
    boundary = kNoBoundary;
    if (r->qwrGotoNextVC() == 0) {
        RegionKey next{};
        unsigned seq = 0;
        const bool read = ReadRegionKey(r, order, next) == 0 && r->qwrGetSeqNum(&seq) == 0;
        if (r->qwrGotoPrevVC() != 0) return kRegionError;
        if (read && trvCmp(next.time, T) == 0 && trvCmp(k.time, T) == 0) boundary = seq;
    }
    T = k.time;
    return kRegionFound;
}

qwrVCIterOne* RegionHandleOf(qwrRealObject* o) {
    qwrObjData20* od = o != nullptr ? o->GetObjData20() : nullptr;
    return od != nullptr ? od->region_hdl : nullptr;
}

}  // namespace

qwaxRC qwrVCIterOne::qwrGotoXTagRegion(void* xtag, unsigned int value, qwaxRegionType type) {
    if (xtag == nullptr) {
        TRV_CHECK();
        return -1;
    }
    const unsigned kind = GetVCTrvsHdlType();
    if (kind == 2 || kind == 3 || kind == 4) return -1;
    if (m_state == nullptr || m_state->owner == nullptr) return -1;
    qwrRealObject* owner = m_state->owner;
    if (owner->Gen() != qwrFileGen::V2x) {
        TRV_CHECK();
        return -1;
    }
    if (m_state->var == nullptr) return -1;
    uint2& X = *static_cast<uint2*>(xtag);
    const uint2 T = X;
    int glitches = 0;
    qwaxRC rc = qwrGotoXTag(&X, &glitches);
    if (rc != 0) return rc;
    if (!owner->qwrHasRegion() || m_state->var->idcode == 0) return 0;

    // No region: back to the first value change at T that opened no region
    // (its sequence number is 1), or as far back at T as the handle goes.
    if (value == 0 && static_cast<uint32_t>(type) == kNoRegion) {
        for (;;) {
            uint2 t{0, 0};
            unsigned seq = 0;
            if (qwrGetXTag(&t) != 0 || trvCmp(t, T) != 0 || qwrGetSeqNum(&seq) != 0 || seq == 1) break;
            if (qwrGotoPrevVC() != 0) break;
        }
        return 0;
    }
    if (qwrGetXTag(&X) != 0 || trvCmp(X, T) != 0) return 0;

    // The object whose region var is searched: the owner, or on a switch
    // handle its current source (earlier sources when the target lies before
    // a source's first record).
    qwrRealObject* work = owner;
    int src = 0;
    if (kind == 1) {
        work = VrtlGetCurrRealObj();
        if (work == nullptr) {
            sysWarn("Current object in virtual file shouldn't be NULL in qwrGotoXTagRegion().\n");
            TRV_CHECK();
            return -1;
        }
        src = m_state->src_idx;
        glitches = CalculateGlitchNum();
    }
    unsigned boundary = kNoBoundary;
    qwaxRC result = 0;
    for (bool first = true;; first = false) {
        qwrVCIterOne* r = RegionHandleOf(work);
        if (r == nullptr) return -1;
        uint2 at = X;
        int region_glitches = 0;
        const qwaxRC jr = r->qwrGotoXTag(&at, &region_glitches);
        if (jr != 0) return jr;
        X = at;
        if (trvCmp(X, T) != 0) {
            // The region var holds no record at T: nothing to refine.
            if (!first) {
                boundary = kNoBoundary;
                result = jr;
                break;
            }
            return -1;
        }
        uint2 F = T;
        const RegionAnswer a = PerformRegionJump(r, F, value, type, boundary, work->byteOrder);
        if (a == kRegionError) return -1;
        if (a == kRegionBeforeFirst) {
            if (kind != 1 || --src < 0 || owner->sources == nullptr || owner->sources[src] == nullptr) return -1;
            work = owner->sources[src];
            X = T;
            continue;
        }
        if (trvCmp(X, F) <= 0) {
            result = jr;
        } else {
            uint2 f = F;
            rc = qwrGotoXTag(&f, nullptr);
            if (rc != 0) return rc;
            result = 0;
        }
        break;
    }
    // Value changes at T made after the region that follows the target
    // are left backwards, at most the count of the others at T.
    for (int k = 0; k < glitches; ++k) {
        unsigned seq = 0;
        if (qwrGetSeqNum(&seq) != 0 || seq < boundary) break;
        if (qwrGotoPrevVC() != 0) break;
        if (kind == 1 && k == glitches - 2) {
            uint2 t{0, 0};
            if (qwrGetXTag(&t) != 0 || trvCmp(t, T) != 0) break;
        }
    }
    return result;
}
