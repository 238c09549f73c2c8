// Clean-up of a node's value changes after decoding: at the end of a var's
// records in a node whose block holds value changes, the boundary with the
// neighbours is tidied before the node is marked loaded.
//  - a var whose container holds computed value changes drops the node's
//    first value change when it repeats the last value of the computed
//    block before it (a node left empty leaves the container);
//  - a P2S signal drops the node's last value change when an event node
//    starts at its time (a node of that one value change goes with its
//    block, and the frame's caller hears of the removal).
#include <cstring>

#include "decode/trvs_hook.h"
#include "decode/vc_bus.h"

using namespace vcdecode;

namespace {

qwrMoveTrvsHdlsFn g_moveTrvsHdls = nullptr;

// The computed value size of a var: n for one-bit, VHDL and real vars,
// otherwise two 32-bit planes per 32 bits.
uint32_t SecondaryBusSize(const qwrVar* var) {
    const uint32_t n = var->byte_count;
    const uint8_t type = VarTypeOf(var);
    constexpr uint8_t kVarTypeReal = 3;
    if (n <= 1 || type == kVarTypeReal || (var->inf & QWR_VAR_INF_STD_LOGIC)) return n;
    return CDBusSize(n);
}

// Bytes of one stored value of a block of pattern 0, 4 or 10 for the
// computed value size.
uint64_t ElemBytes(const qwrVCMemHdr* b, uint32_t size) { return b->pattern_style == QWR_PAT_SCALAR ? 1 : size; }

// Value bytes of element i, or null when the block names no layout.
const unsigned char* ValueAt(const qwrVCMemHdr* b, uint64_t e, uint32_t i) {
    const qwrVCMemLayout L = qwrVCMemComputeLayout(b, e);
    if (!L.ok || i >= b->vc_elem_count) return nullptr;
    return qwrVCMemData(b) + L.val_off + uint64_t{i} * e;
}

}  // namespace

void qwrSetMoveTrvsHdlsHook(qwrMoveTrvsHdlsFn fn) { g_moveTrvsHdls = fn; }

qwaxRC qwrMoveTrvsHdls(qwrVar* var, qwrVCMemHdr* from, qwrVCMemHdr* to) {
    if (var == nullptr || var->trvs_list == nullptr || g_moveTrvsHdls == nullptr || from == to) return 0;
    return g_moveTrvsHdls(var, from, to);
}

bool qwrDisk::IsForceValueDuplicated(qwrVCMemHdr* prev, qwrVCMemHdr* cur, unsigned size) {
    if (!prev || !cur || qwrVCMemHdr::GetRealCount(prev) == 0 || !IsVCMemHdrUsable(cur)) return false;
    // Each block is read through its own layout (a scalar block keeps its
    // values after its times, a bus block before them).
    const unsigned char* a = ValueAt(prev, ElemBytes(prev, size), prev->vc_elem_count - 1);
    const unsigned char* b = ValueAt(cur, ElemBytes(cur, size), 0);
    const uint64_t n = size <= 1 ? 1 : size;
    if (!a || !b || ElemBytes(prev, size) != ElemBytes(cur, size)) return false;
    return std::memcmp(a, b, n) == 0;
}

qwaxRC qwrDisk::RemoveVCMemFirstValue(qwrVCMemHdr*& blk, qwrVar* var) {
    const qwrIVCContainer* t = vcdecode::Ctnr(this);
    qwrVCRegions* regions = GetVCRegions();
    if (!blk || !var || !t || !regions) return -1;
    qwrVCMemHdr* b = blk;
    if (b->pattern_style != QWR_PAT_SCALAR && b->pattern_style != QWR_PAT_BUS && b->pattern_style != QWR_PAT_CD_BUS)
        return -1;
    const uint32_t size = SecondaryBusSize(var);
    return RebuildVCMemWithoutElem(blk, var, ElemBytes(b, size), 0, 0);
}

qwaxRC qwrDisk::RebuildVCMemWithoutElem(qwrVCMemHdr*& blk, qwrVar* var, uint64_t e, uint32_t k, char keepOld) {
    const qwrIVCContainer* t = vcdecode::Ctnr(this);
    qwrVCRegions* regions = GetVCRegions();
    qwrVCMemHdr* b = blk;
    if (!b || !var || !t || !regions) return -1;
    qwrVCCNode* node = t->GetVCMemHdrNode(b);
    if (!node || b->vc_elem_count < 2 || k >= b->vc_elem_count) return -1;
    const qwrVCMemLayout from = qwrVCMemComputeLayout(b, e);
    // The new block: the header of the old one, one element fewer. It is
    // made before the old block is touched, so a failure changes nothing.
    qwrVCMemHdr h = *b;
    h.vc_elem_count = b->vc_elem_count - 1;
    const qwrVCMemLayout to = qwrVCMemComputeLayout(&h, e);
    if (!from.ok || !to.ok || from.time_width == 0) return -1;
    qwrVCMemHdr* nb = qwrVCMemAllocRun(regions, b->vm_idx, QWR_VCMEM_HDR_SIZE + qwrRound4(to.size));
    if (!nb) {
        sysWarn("Out of memory, failed to allocate a bc1 comm vc_mem.\n");
        return -3;
    }
    const uint8_t vm = nb->vm_idx;
    *nb = h;
    nb->vm_idx = vm;
    nb->prev_vc_mem = nb->next_vc_mem = nullptr;
    const unsigned char* src = qwrVCMemData(b);
    unsigned char* dst = qwrVCMemData(nb);
    const uint64_t n = b->vc_elem_count;
    // Each array: the elements before k, then those after it.
    auto copy = [&](uint64_t fromOff, uint64_t toOff, uint64_t w) {
        if (w == 0) return;
        std::memcpy(dst + toOff, src + fromOff, k * w);
        std::memcpy(dst + toOff + k * w, src + fromOff + (k + 1) * w, (n - k - 1) * w);
    };
    copy(from.xtag_off, to.xtag_off, to.time_width);
    copy(from.seq_off, to.seq_off, to.seq_width);
    copy(from.val_off, to.val_off, e);
    if (k == qwrVCMemHdr::GetFirstRealIdx(b)) {
        // The node starts at its new first time.
        uint2 first{0, 0};
        if (qwrVCMemReadXTag(nb, dst + to.xtag_off, to.time_width, k, &first) == 0) {
            if (t->GetNodeCloseXTagH(node) != 0 || first.H != 0)
                t->SetNodeStartXTag(node, first.H, first.L);
            else
                t->SetNodeStartXTagL(node, first.L);
        }
    }
    // Iterators on the old run go to the new one before the old one goes.
    if (const qwaxRC mrc = keepOld ? 0 : qwrMoveTrvsHdls(var, b, nb); mrc != 0) {
        qwrVCMemFreeRun(regions, nb);
        return mrc;
    }
    const qwaxRC rc = ReplaceNodeVCMemHdr(var, node, nb, keepOld);
    if (rc != 0) {
        qwrVCMemFreeRun(regions, nb);
        return rc;
    }
    blk = nb;
    return 0;
}

qwaxRC qwrDisk::RemoveFirstValueIfDupWithPrevComputedLastValue(qwrVar* var, qwrVCCNode*& node) {
    const qwrIVCContainer* t = vcdecode::Ctnr(this);
    if (!t || !var || !node) return -1;
    qwrVCMemHdr* cur = t->GetNodeVCMemHdr(node);
    qwrVCMemHdr* prev = cur ? t->GetPrevVCMemHdr(cur) : nullptr;
    if (cur && t->GetVCMemHdrNode(cur) && prev && (prev->format_info & QWR_VCMEM_KRD_GATE) &&
        !(prev->format_info & QWR_VCMEM_FROM_CHAIN) && prev->vc_elem_count && t->GetVCMemHdrNode(prev) &&
        IsForceValueDuplicated(prev, cur, SecondaryBusSize(var))) {
        t->DecNodeVCCount(node);
        if (t->GetNodeVCCount(node) == 0) {
            const uint8_t vm = cur->vm_idx;
            t->DeleteNode(VarCtnr(var), t->GetNodeRecord(node));
            node = nullptr;
            t->LinkVCChunk(var, vm);
            return 0;
        }
        const qwaxRC rc = RemoveVCMemFirstValue(cur, var);
        if (rc != 0) {
            // The node keeps its block and its count.
            t->IncNodeVCCount(node);
            return rc;
        }
    }
    t->SetNodeKind(node, QWR_SLOT_LOADED);
    return 0;
}

qwaxRC qwrDisk::DeleteNoVCVCMemAndNode(qwrVar* var, qwrVCCNode* node, char freeIt) {
    const qwrIVCContainer* t = vcdecode::Ctnr(this);
    qwrVCCtnr* c = VarCtnr(var);
    qwrVCMemHdr* b = t && node ? t->GetNodeVCMemHdr(node) : nullptr;
    if (!t || !c || !b) return -1;
    qwrVCMemHdr* p = t->GetPrevVCMemHdrRaw(b);
    qwrVCMemHdr* q = t->GetNextVCMemHdrRaw(b);
    // Iterators on the run go to the run before it (or after it).
    if (p || q) {
        if (const qwaxRC rc = qwrMoveTrvsHdls(var, b, p ? p : q); rc != 0) return rc;
    }
    if (freeIt) {
        // The node lets go of its block before it leaves the container.
        if (vcdecode::FlexCtnr(this) && t->GetNodeKind(node) != 6) t->SetNodeVCMemHdr(node, nullptr);
        t->DeleteNode(c, t->GetNodeRecord(node));
    }
    if (p)
        p->next_vc_mem = q;
    else
        t->SetVarHeadVCMemHdr(var, q);
    if (q)
        q->prev_vc_mem = p;
    else
        t->SetVarTailVCMemHdr(var, p);
    // A run that was the var's only one keeps an iterator that stood on it
    // valid: it stays in memory until the var's regions are released.
    if (freeIt && (!var->trvs_list || p || q)) qwrVCMemFreeRun(GetVCRegions(), b);
    return 0;
}

qwaxRC qwrDisk::DeleteNodeAndItsBlock(qwrVar* var, qwrVCCNode* node) {
    const qwrIVCContainer* t = vcdecode::Ctnr(this);
    qwrVCCtnr* c = VarCtnr(var);
    if (!t || !c || !node) return -1;
    qwrVCMemHdr* b = t->GetNodeVCMemHdr(node);
    // A slot of a flexible array keeps its record after the deletion: it
    // lets go of its block first (a list node is freed with the deletion).
    const bool detach = b && vcdecode::FlexCtnr(this) && t->GetNodeKind(node) != QWR_SLOT_LIST;
    if (detach) t->SetNodeVCMemHdr(node, nullptr);
    if (t->DeleteNode(c, t->GetNodeRecord(node)) != 0) {
        if (detach) t->SetNodeVCMemHdr(node, b);
        return -1;
    }
    if (!b) return 0;
    qwrVCMemHdr* p = t->GetPrevVCMemHdrRaw(b);
    qwrVCMemHdr* q = t->GetNextVCMemHdrRaw(b);
    if (p)
        p->next_vc_mem = q;
    else if (t->GetVarHeadVCMemHdr(var) == b)
        t->SetVarHeadVCMemHdr(var, q);
    if (q)
        q->prev_vc_mem = p;
    else if (t->GetVarTailVCMemHdrRaw(var) == b)
        t->SetVarTailVCMemHdr(var, p);
    // A handle walking the var may still stand on the block: it stays in
    // memory (with its links) until the var's regions are released.
    if (!var->trvs_list) {
        if (qwrVCDecodeState* w = vcdecode::State(this); w && w->watched_run == b) w->watched_run = q ? q : p;
        qwrVCMemFreeRun(GetVCRegions(), b);
    }
    return 0;
}

qwaxRC qwrDisk::RemoveDumpedValueAtEventTimeForVCC(qwrVar* var, qwrVCCNode*& node, char& removed) {
    removed = 0;
    const qwrIVCContainer* t = vcdecode::Ctnr(this);
    if (!t || !var || !node || GetQwaxVCContainerType() != VCCTNR_FLEXIBLE) return 0;
    qwrVCMemHdr* b = t->GetNodeVCMemHdr(node);
    // Containers without node slots of their own keep no head list in this
    // build: only a container with a first node has an event node to meet.
    if (!b || !t->CtnrHasFirstNode(VarCtnr(var))) return 0;
    const qwaxXTag close = t->GetNodeCloseXTag(node);
    qwrVCCNode* e = t->GetNextNode(node);
    if (!e || !t->GetNodeEventFlag(e)) return 0;
    const qwaxXTag start = t->GetNodeStartXTag(e);
    if (start.H != close.H || start.L != close.L) return 0;
    if (t->GetNodeVCCount(node) == 1) {
        const qwaxRC rc = DeleteNoVCVCMemAndNode(var, node, 1);
        if (rc != 0) return rc;
        node = nullptr;
        removed = 1;
        return 0;
    }
    t->RemoveLastVCAndUpdateNodeTimeRange(node, var, b);
    return 0;
}

char qwrDisk::IsEventVCMem(qwrVCMemHdr* blk) {
    if (!blk) return 0;
    const qwrIVCContainer* t = vcdecode::Ctnr(this);
    switch (GetQwaxVCContainerType()) {
        case VCCTNR_FLEXIBLE: {
            qwrVCCNode* n = t ? t->GetVCMemHdrNode(blk) : nullptr;
            return n && t->GetNodeEventFlag(n) ? 1 : 0;
        }
        case VCCTNR_AVL:
            return (blk->format_info & QWR_VCMEM_EVENT) ? 1 : 0;
        default:
            return 0;
    }
}

qwaxRC qwrDisk::ResetFirstDumpVCMemForDeferInHashIfNeed(int64_t) {
    // No deferred-signal hash is kept by this build: nothing to reset.
    return 0;
}

qwaxRC qwrDisk::FinishDecodedNode(qwrVar* var, qwrVCCNode*& node, char* removed) {
    const qwrIVCContainer* t = vcdecode::Ctnr(this);
    if (!t || !var || !node) return -1;
    qwrVCMemHdr* b = t->GetNodeVCMemHdr(node);
    qwrVCMemHdr* prev = b ? t->GetPrevVCMemHdr(b) : nullptr;
    // A container holding computed value changes: the block before the node
    // is a computed one (or the var is a computed var).
    if (IsRTLComputeVar(var->idcode) || (prev && (prev->format_info & QWR_VCMEM_KRD_GATE)))
        return RemoveFirstValueIfDupWithPrevComputedLastValue(var, node);
    if (IsP2SVar(var->idcode)) {
        char gone = 0;
        const qwaxRC rc = RemoveDumpedValueAtEventTimeForVCC(var, node, gone);
        if (rc != 0) return rc;
        if (removed) *removed = gone;
        if (gone) return 0;
    }
    t->SetNodeKind(node, QWR_SLOT_LOADED);
    return 0;
}
