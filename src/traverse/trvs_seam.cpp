// Value changes repeated at block seams. A var dumped again under its name
// (a re-read slave) starts with the value its master had at that time, so
// once the slave's chains are read into the master's container, a block can
// start with the value change that ends the block before it: the same time
// and the same value bytes. After a load the repeated value change is taken
// out of the later block (a block of that one value change leaves the
// container with its node).
#include <cstring>
#include <new>
#include <vector>

#include "file/services.h"
#include "sys/misc.h"
#include "traverse/trvs_internal.h"

namespace {

// Patterns whose elements are plain value bytes behind a time array, so
// that equal stored bytes are equal values and a block can be rebuilt
// without one of its elements.
bool SeamPattern(qwrRealObject* obj, const qwrVCMemHdr* b) {
    switch (b->pattern_style) {
        case QWR_PAT_SCALAR:
            return !obj->IsDeltaCycleMode();
        case QWR_PAT_BUS: case QWR_PAT_AB_BUS: case QWR_PAT_VHDL_BUS: case QWR_PAT_CD_BUS: case QWR_PAT_AB_MEM:
        case QWR_PAT_CMPR_NOVAL: case QWR_PAT_CMPR_2BIT: case QWR_PAT_CMPR_VHDL: case QWR_PAT_AB_BUS2:
        case QWR_PAT_CD_BUS2: case QWR_PAT_REAL:
            return true;
        default:
            return false;
    }
}

// Bytes of one stored value of block b of var.
uint64_t SeamElemBytes(const qwrVar* var, const qwrVCMemHdr* b) {
    if (b->pattern_style == QWR_PAT_SCALAR) return 1;
    return qwrVCMemElemSize(b->pattern_style, var->byte_count, (var->inf & QWR_VAR_INF_PACKED) != 0);
}

// A block the seam pass can read and rebuild: a usable run of a value
// pattern, not an event, one-value or gate block.
bool SeamBlock(qwrRealObject* obj, const qwrVCMemHdr* b) {
    if (!trvUsable(b) || (b->format_info & (QWR_VCMEM_EVENT | QWR_VCMEM_KRD_GATE))) return false;
    return (b->block_flags & QWR_VCMEM_ROSYNC) == 0 && SeamPattern(obj, b);
}

// Time and stored value bytes of element i of a seam block; false when the
// block names no layout.
bool SeamElement(const qwrVar* var, qwrVCMemHdr* b, uint32_t i, uint2& time, const unsigned char*& value,
                 uint64_t& bytes) {
    bytes = SeamElemBytes(var, b);
    const qwrVCMemLayout L = qwrVCMemComputeLayout(b, bytes);
    if (!L.ok || L.time_width == 0 || i >= b->vc_elem_count) return false;
    const unsigned char* data = qwrVCMemData(b);
    if (qwrVCMemReadXTag(b, data + L.xtag_off, L.time_width, i, &time) != 0) return false;
    value = data + L.val_off + uint64_t{i} * bytes;
    return true;
}

// The first value change of `later` repeats the last one of `earlier`.
bool Repeats(const qwrVar* var, qwrVCMemHdr* earlier, qwrVCMemHdr* later) {
    if (earlier->pattern_style != later->pattern_style) return false;
    uint2 te{}, tl{};
    const unsigned char* ve = nullptr;
    const unsigned char* vl = nullptr;
    uint64_t ne = 0, nl = 0;
    if (!SeamElement(var, earlier, trvLastIdx(earlier), te, ve, ne) ||
        !SeamElement(var, later, trvFirstIdx(later), tl, vl, nl))
        return false;
    return trvCmp(te, tl) == 0 && ne == nl && std::memcmp(ve, vl, ne) == 0;
}

// The first value change of `later` repeats the last one of `earlier` as the
// handle reads them (blocks of two patterns store one value differently:
// a run with unknown bits keeps a/b planes, one without plain bytes).
// `first` holds the value of one read while the next is made.
bool ReadRepeats(qwrVCIterOne* h, unsigned bytes, qwrVCMemHdr* earlier, qwrVCMemHdr* later,
                 std::vector<unsigned char>& first) {
    uint2 te{}, tl{};
    unsigned char* v = nullptr;
    unsigned seq = 0;
    if (h->GetXTagValSeqNumByVCMemIdx(&te, &v, &seq, earlier, trvLastIdx(earlier)) != 0 || v == nullptr) return false;
    first.assign(v, v + bytes);
    v = nullptr;
    if (h->GetXTagValSeqNumByVCMemIdx(&tl, &v, &seq, later, trvFirstIdx(later)) != 0 || v == nullptr) return false;
    return trvCmp(te, tl) == 0 && std::memcmp(first.data(), v, bytes) == 0;
}

}  // namespace

qwaxRC qwrRealObject::RemoveFirstVCValue(qwrVCMemHdr* block, qwrVar* var) {
    if (block == nullptr || var == nullptr) return -1;
    if (!SeamPattern(this, block)) {
        TRV_CHECK();
        return -1;
    }
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (t == nullptr || t->GetVCMemHdrNode(block) == nullptr) {
        TRV_CHECK();
        return -1;
    }
    // A handle standing on the old block keeps it (the regions free it).
    return RebuildVCMemWithoutElem(block, var, SeamElemBytes(var, block), qwrVCMemHdr::GetFirstRealIdx(block),
                                   var->trvs_list != nullptr ? 1 : 0);
}

qwaxRC qwrVCIterOne::TraverseAndRemoveRedundantVC() {
    VCTrvsHdlState* s = m_state;
    qwrRealObject* obj = s != nullptr ? s->owner : nullptr;
    qwrVar* var = s != nullptr ? s->var : nullptr;
    const qwrIVCContainer* t = obj != nullptr ? trvTable(obj) : nullptr;
    if (t == nullptr || var == nullptr) return 0;
    if (qwaxVarTypeKeepsAllVC(qwrVarTypeByte(var), static_cast<unsigned>(obj->GetFileType()), qwrVarDTIdcode(var)))
        return 0;
    const unsigned bytes = qwrGetByteCount();
    std::vector<unsigned char> first;
    try {
        first.reserve(bytes);
    } catch (const std::bad_alloc&) {
        sysWarn("Memory exhausted.\n");
        return -1;
    }
    qwrVCMemHdr* earlier = t->GetVarHeadVCMemHdr(var);
    uint64_t guard = trvWalkLimit(t, var);
    while (earlier != nullptr && guard-- > 0) {
        qwrVCMemHdr* later = t->GetNextVCMemHdr(earlier);
        if (later == nullptr) break;
        const bool same = SeamBlock(obj, earlier) && SeamBlock(obj, later) &&
                          (earlier->pattern_style == later->pattern_style
                               ? Repeats(var, earlier, later)
                               : bytes != 0 && ReadRepeats(this, bytes, earlier, later, first));
        if (!same) {
            earlier = later;
            continue;
        }
        qwrVCCNode* node = t->GetVCMemHdrNode(later);
        if (node == nullptr) {
            earlier = later;
            continue;
        }
        if (t->GetNodeVCCount(node) <= 1 || qwrVCMemHdr::GetRealCount(later) <= 1) {
            // The block held only the repeated value change: it goes with
            // its node, and the next block meets the same earlier one.
            if (const qwaxRC rc = obj->DeleteNodeAndItsBlock(var, node); rc != 0) return rc;
            continue;
        }
        qwrVCMemHdr* rebuilt = later;
        const qwaxRC rc = obj->RebuildVCMemWithoutElem(rebuilt, var, SeamElemBytes(var, later),
                                                       qwrVCMemHdr::GetFirstRealIdx(later),
                                                       var->trvs_list != nullptr ? 1 : 0);
        if (rc == -3) return rc;
        if (rc == 0) t->DecNodeVCCount(node);
        earlier = rebuilt;
    }
    return 0;
}

qwaxRC qwrRealObject::RemoveDuplicatedRereadVC() {
    if (data20 == nullptr || data20->svc.reread_hash.buckets == nullptr || !qwrHasRereadDumping()) return 0;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (t == nullptr) return 0;
    qwaxRC result = 0;
    data20->svc.ForEachRereadEntry([&](qwrRereadElem* e) {
        if (result != 0) return;
        qwrVar* var = GetVarPtrByVarIdcode(e->idcode);
        if (var == nullptr || t->GetVarHeadVCMemHdr(var) == nullptr) return;
        qwrVCIterOne* hdl = qwrCreateVCTrvsHdl(e->idcode);
        if (hdl == nullptr) return;
        result = hdl->TraverseAndRemoveRedundantVC();
        FreeVCTrvsHdl(hdl);
    });
    return result;
}
