// Values of the current value change beyond the plain value pointer: a slice
// of the bits of a bus value, the value for drawing, the pattern of the
// first run, the var's kind, and the printed form of the current element.
#include <cstdio>
#include <cstring>

#include "vcmem/vc_bus_pack.h"
#include "traverse/trvs_internal.h"
#include "vcmem/vc_var_access.h"

namespace {

// The stored (still packed) value of element idx of a fixed-size run; null
// when the run has no layout or no such element.
unsigned char* StoredValue(qwrVar* var, qwrVCMemHdr* run, unsigned idx) {
    if (run == nullptr || idx >= run->vc_elem_count) return nullptr;
    const uint64_t e = qwrVCMemElemSize(run->pattern_style, var->byte_count, (var->inf & QWR_VAR_INF_PACKED) != 0);
    if (e == 0) return nullptr;
    const qwrVCMemLayout L = qwrVCMemComputeLayout(run, e);
    if (!L.ok) return nullptr;
    return qwrVCMemValAt(run, L, idx);
}

// The text a value of the run stands for, when the run keeps texts: raw
// strings (22) and string indexes (34) are given as the text itself, string
// entries (35) as the address of the string table's text pointer; a run of
// special-flag values (40) keeps texts in these styles too. Their value
// bytes are no bits and no float or double. False for other runs.
bool ValueText(qwrVar* var, const qwrVCMemHdr* run, const unsigned char* value, const char*& text) {
    if (run == nullptr) return false;
    uint32_t pattern = run->pattern_style;
    if (pattern == QWR_PAT_NV) pattern = qwrVCVarOf(var).NVStyle();
    if (pattern == QWR_PAT_RAW_STRING || pattern == QWR_PAT_STRING_IDX) {
        text = reinterpret_cast<const char*>(value);
        return true;
    }
    if (pattern == QWR_PAT_STRING_REF) {
        std::memcpy(&text, value, sizeof text);
        return true;
    }
    return false;
}

}  // namespace

qwaxRC qwrVCIterOne::qwrGetVCBySize(unsigned char** value, unsigned int first, unsigned int count) {
    if (value == nullptr || m_state == nullptr) return -1;
    VCTrvsHdlState* s = m_state;
    if (s->curr == nullptr) {
        *value = nullptr;
        return -1;
    }
    qwrVar* var = s->var;
    const uint64_t c = var->byte_count;
    if (uint64_t{first} + count > c) {
        TRV_CHECK();
        return -1;
    }
    qwrRealObject* obj = VrtlGetCurrRealObj();
    qwrVCMemAccess* a = obj ? obj->GetVCMemAccess() : nullptr;
    if (a == nullptr) return -1;
    const qwrVCVar vv = qwrVCVarOf(var);
    const uint32_t pattern = s->curr->pattern_style;
    if (pattern == QWR_PAT_SCALAR) return qwrGetVC(value);
    if (pattern == QWR_PAT_NV) {
        const qwaxRC rc = a->GetSpecialFlagPatternValByVCMemIdx(&vv, value, s->curr, s->idx);
        if (rc == 0 && *value != nullptr) *value += first;
        return rc;
    }
    const bool packed = (var->inf & QWR_VAR_INF_PACKED) != 0;
    if (pattern != QWR_PAT_BUS && pattern != QWR_PAT_AB_BUS && pattern != QWR_PAT_VHDL_BUS &&
        pattern != QWR_PAT_CD_BUS && pattern != QWR_PAT_AB_MEM) {
        TRV_CHECK();
        return -1;
    }
    unsigned char* stored = StoredValue(var, s->curr, s->idx);
    if (stored == nullptr) return -1;
    if (pattern == QWR_PAT_BUS && !packed) {
        *value = stored + first;
        return 0;
    }
    unsigned char* buf = a->GetBusDecompressBuf(&vv);
    if (buf == nullptr) return -1;
    const unsigned top = static_cast<unsigned>(c - first - count);
    switch (pattern) {
        case QWR_PAT_BUS: DecompressBCNVCByNBytes(first, count, stored, buf); break;
        case QWR_PAT_AB_BUS:
        case QWR_PAT_CD_BUS: DecompressBCNABVCByNBytes(top, count, stored, buf); break;
        case QWR_PAT_VHDL_BUS: DecompressBCNVHDLVCByNBytes(first, count, stored, buf); break;
        default: DecompressBCNABMEMVCByNBytes(top, count, stored, buf, static_cast<unsigned>(c)); break;
    }
    *value = buf;
    return 0;
}

void qwrVCIterOne::_Draw_GetVC(unsigned char** value) {
    if (value == nullptr || m_state == nullptr || m_state->curr == nullptr) return;
    qwrRealObject* obj = VrtlGetCurrRealObj();
    qwrVCMemAccess* a = obj ? obj->GetVCMemAccess() : nullptr;
    if (a == nullptr) return;
    const qwrVCVar vv = qwrVCVarOf(m_state->var);
    a->_Draw_GetVC(&vv, value, m_state->curr, m_state->idx);
}

char qwrVCIterOne::qwrIsItPropVar() {
    if (m_state == nullptr || m_state->owner == nullptr || m_state->var == nullptr) return 0;
    switch (m_state->owner->Gen()) {
        case qwrFileGen::V2x: return m_state->owner->IsItPropVar(qwrVarTypeByte(m_state->var)) ? 1 : 0;
        case qwrFileGen::V1x: return 0;
        default: sysWarn("Magic num error in qwrIsItPropVar().\n"); return 0;
    }
}

char qwrVCIterOne::qwrIsItStreamVar() {
    if (m_state == nullptr || m_state->owner == nullptr || m_state->var == nullptr) return 0;
    switch (m_state->owner->Gen()) {
        case qwrFileGen::V2x: return m_state->owner->qwrIsItStreamVar(m_state->var);
        case qwrFileGen::V1x: return 0;
        default: sysWarn("Magic num error in qwrIsItStreamVar().\n"); return 0;
    }
}

qwaxRC qwrVCIterOne::qwrGetFirstVCPatternStyle(qwaxPatternStyle& style) {
    style = static_cast<qwaxPatternStyle>(0x7fffffff);
    if (m_state == nullptr || m_state->owner == nullptr) return -1;
    if (m_state->owner->Gen() == qwrFileGen::V1x) {
        sysWarn("qwrGetFirstVCPatternStyle() does not supported QWAX v1.x.\n");
        return -1;
    }
    if (m_state->curr == nullptr || !trvUsable(m_state->curr)) return 126;
    style = static_cast<qwaxPatternStyle>(m_state->curr->pattern_style);
    return 0;
}

// ---- printing ---------------------------------------------------------------------------------

void qwrVCIterOne::ConvertAndPrintValue(unsigned char* value) {
    if (value == nullptr || m_state == nullptr || m_state->var == nullptr) return;
    qwrVar* var = m_state->var;
    // A string var keeps bytes-per-bit code 2 for its 4-byte indexes, but
    // its values are handed out as texts, which may be shorter than a float.
    if (const char* text = nullptr; ValueText(var, m_state->curr, value, text)) {
        std::printf("value: %s\n", text ? text : "");
        return;
    }
    switch (var->inf & QWR_VAR_INF_BYTES_PER_BIT) {
        case 0: {
            qwrData20* d = m_state->owner ? m_state->owner->data20 : nullptr;
            if (d == nullptr) return;
            std::vector<char>& buf = d->trvs_print_buf;
            const unsigned n = qwrGetBitSize();
            buf.resize(static_cast<size_t>(n) + 1);
            static const char kChars[] = {'0', '1', 'x', 'z'};
            for (unsigned i = 0; i < n; ++i) buf[i] = value[i] < 4 ? kChars[value[i]] : 'u';
            buf[n] = 0;
            std::printf("value: %s\n", buf.data());
            break;
        }
        case 2: {
            float f;
            std::memcpy(&f, value, sizeof f);
            std::printf("value: %f\n", static_cast<double>(f));
            break;
        }
        case 3: {
            double x;
            std::memcpy(&x, value, sizeof x);
            std::printf("value: %e\n", x);
            break;
        }
        default: std::fprintf(stderr, "Control flow should not reach here.\n"); break;
    }
}

void qwrVCIterOne::qwrDumpCurrVCElem() {
    VCTrvsHdlState* s = m_state;
    if (s == nullptr || s->curr == nullptr) return;
    if (qwrIsItPropVar()) {
        qwrRealObject* obj = VrtlGetCurrRealObj();
        qwrVCMemAccess* a = obj ? obj->GetVCMemAccess() : nullptr;
        if (a == nullptr) return;
        qwaxXTag begin{}, end{};
        char* text = nullptr;
        char* detail = nullptr;
        unsigned seq = 0;
        unsigned char ctrl = 0;
        const qwrVCVar vv = qwrVCVarOf(s->var);
        if (a->GetPropVarValByVCMemIdx(begin, end, text, seq, ctrl, s->curr, s->idx, detail, &vv,
                                       s->curr->pattern_style == QWR_PAT_DYN_PROP) != 0)
            return;
        if (seq != 0) std::printf("seq_num: %u  ", seq);
        std::printf("begin_xtag: (%u, %u)  end_xtag: (%u, %u)  ", begin.H, begin.L, end.H, end.L);
        std::printf("result: %s\n", text ? text : "");
        return;
    }
    uint2 t{0, 0};
    unsigned char* v = nullptr;
    unsigned seq = 0;
    if (GetXTagValSeqNumByVCMemIdx(&t, &v, &seq, s->curr, s->idx) != 0) return;
    if (seq != 0) std::printf("seq_num: %u  ", seq);
    std::printf("xtag: (%u, %u)  ", t.H, t.L);
    ConvertAndPrintValue(v);
}
