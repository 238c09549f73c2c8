// The transaction behind the current value change of a stream var: the
// value of a stream run is the transaction id, and the object's transaction
// table gives the rest. An iterator of a virtual object reads through its
// current source and hands out virtual ids (the source index in the top 8
// bits) and the virtual object's attribute handles.
#include <cstring>

#include "traverse/trvs_internal.h"
#include "load/vrtlstate.h"
#include "qwrTransInfo.h"
#include "vcmem/vc_access.h"

namespace {

constexpr char kNoSourceObj[] = "Current object in virtual file shouldn't be NULL in GetTransVarValByVCMemIdx().\n";

}  // namespace

qwaxRC qwrVCIterOne::GetTransVarValByVCMemIdx(uint2* xtag, unsigned char** value, unsigned int* seq_num,
                                              qwrVCMemHdr* run, unsigned int idx) {
    // The run belongs to the source the iterator walks at the moment, so the access of that object
    // has to read it, not that of the virtual object.
    qwrRealObject* obj = VrtlGetCurrRealObj();
    if (obj == nullptr) {
        sysWarn(kNoSourceObj);
        return -1;
    }
    qwrVCMemAccess* a = obj->GetVCMemAccess();
    if (a == nullptr) return -1;
    return a->GetTransVarValByVCMemIdx(xtag, value, seq_num, run, idx);
}

unsigned short* qwrVCIterOne::GetVrtlAttrHdlArr(unsigned short* handles, unsigned int count) {
    if (m_state == nullptr || m_state->owner == nullptr) return nullptr;
    // The source index goes along because the same handle number can mean different attributes in
    // different sources.
    return m_state->owner->GetVrtlAttrHdlArr(handles, count, m_state->src_idx);
}

namespace {

// Steps shared by both calls: the transaction of the current value change
// of hdl, asked of the object whose runs it walks; 0 with id and info set.
qwaxRC CurrentTrans(qwrVCIterOne* hdl, unsigned& id, qwrTransInfo*& info) {
    // Cleared first, so a caller sees null after any of the early failures below.
    info = nullptr;
    VCTrvsHdlState* s = hdl->State();
    if (s == nullptr || s->curr == nullptr || s->var == nullptr) return -1;
    qwrRealObject* obj = hdl->VrtlGetCurrRealObj();
    if (obj == nullptr) {
        sysWarn(kNoSourceObj);
        return -1;
    }
    // Without the stream's array for this run there is nothing to read the id from, so the call
    // ends before the value is touched.
    if (obj->GetStrVCArr(obj->VarPtrGetVCQWAXIdx(s->var, s->curr)) == nullptr) return -1;
    uint2 t{0, 0};
    unsigned char* v = nullptr;
    unsigned seq = 0;
    const qwaxRC rc = hdl->GetTransVarValByVCMemIdx(&t, &v, &seq, s->curr, s->idx);
    if (rc != 0) return rc;
    if (v == nullptr) return -1;
    // The value is a byte pointer with no promised alignment, so the 4-byte id is copied out
    // instead of read through a cast.
    std::memcpy(&id, v, 4);
    // The id is still the source's own, so it is looked up in that source. The qualified name
    // calls the qwrDisk version directly, without virtual dispatch.
    return obj->qwrDisk::GetTransInfo(id, info);
}

}  // namespace

qwaxRC qwrVCIterOne::qwrGetTransVal(unsigned int& id, char*& label, qwaxXTag& begin, qwaxXTag& end,
                                    qwaxTransStatus& status, unsigned short& attr_count, unsigned short*& attr_handles,
                                    unsigned char**& attr_values, unsigned int& seq_num, unsigned int& w0,
                                    unsigned int& w1, unsigned int& w2, unsigned int& w3) {
    // All outputs get defaults before anything can fail, so after an error the client finds id
    // 0xFFFFFFFF, null pointers and zero counts instead of old contents.
    id = 0xFFFFFFFFu;
    label = nullptr;
    begin = end = qwaxXTag{0, 0};
    status = static_cast<qwaxTransStatus>(0);
    attr_count = 0;
    attr_handles = nullptr;
    attr_values = nullptr;
    seq_num = 0;
    w0 = w1 = w2 = w3 = 0;
    unsigned local = 0;
    qwrTransInfo* info = nullptr;
    const qwaxRC rc = CurrentTrans(this, local, info);
    if (rc != 0) return rc;
    id = local;
    // The label and the attribute arrays are handed out as pointers into the transaction record,
    // not as copies; the cast only fits the parameter type and does not make the text the client's
    // to change or free.
    label = const_cast<char*>(info->label);
    begin = qwaxXTag{info->begin_xtag.H, info->begin_xtag.L};
    end = qwaxXTag{info->end_xtag.H, info->end_xtag.L};
    status = static_cast<qwaxTransStatus>(info->status);
    attr_count = info->attr_count;
    attr_handles = info->attr_handles;
    attr_values = info->attr_values;
    const unsigned type = GetVCTrvsHdlType();
    if (type != 0) {
        // Ids are unique only within a source, so the source index is put on top: id 5 of source 2
        // becomes 0x02000005. Only the output changes here; the record keeps its own id.
        id = static_cast<unsigned>(qwrVrtlTransId(m_state->src_idx, static_cast<int>(local)));
        // For other nonzero types the handles go out as the source has them.
        if (type == 2 || type == 3) attr_handles = GetVrtlAttrHdlArr(info->attr_handles, info->attr_count);
    }
    return 0;
}

qwaxRC qwrVCIterOne::qwrGetTransVal(unsigned int& id, char*& label, qwaxXTag& begin, qwaxXTag& end,
                                    qwaxTransStatus& status, unsigned short& attr_count, unsigned short*& attr_handles,
                                    unsigned char**& attr_values, unsigned int& seq_num) {
    // The four extra words are required by the longer call and dropped here.
    unsigned w0 = 0, w1 = 0, w2 = 0, w3 = 0;
    return qwrGetTransVal(id, label, begin, end, status, attr_count, attr_handles, attr_values, seq_num, w0, w1, w2,
                          w3);
}

qwaxRC qwrVCIterOne::qwrGetTransInfo(qwrTransInfo*& info) {
    unsigned local = 0;
    const qwaxRC rc = CurrentTrans(this, local, info);
    if (rc != 0) return rc;
    const unsigned type = GetVCTrvsHdlType();
    if (type == 0) return 0;
    const unsigned short src = m_state->src_idx;
    // The id is built from the local one that CurrentTrans read, not from the record's field. The
    // new values are written into the record itself, while qwrGetTransVal changes only its
    // outputs.
    info->trans_id = static_cast<uint32_t>(qwrVrtlTransId(src, static_cast<int>(local)));
    if (type == 2 || type == 3) info->attr_handles = GetVrtlAttrHdlArr(info->attr_handles, info->attr_count);
    // The array comes from the virtual object and has room for relation_count ids. If it is null
    // the call fails, with the id and perhaps the handles already replaced.
    unsigned* related = m_state->owner->GetVrtlRelatedTransArr(info->relation_count);
    if (related == nullptr) return -1;
    // Related transactions lie in the same source and get the same index: 7 and 9 of source 1
    // become 0x01000007 and 0x01000009. They go into the separate array, so the ids being read are
    // not overwritten.
    for (uint16_t k = 0; k < info->relation_count; ++k)
        related[k] = static_cast<unsigned>(qwrVrtlTransId(src, static_cast<int>(info->related_trans_ids[k])));
    info->related_trans_ids = related;
    return 0;
}
