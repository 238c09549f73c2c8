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
