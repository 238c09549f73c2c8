// Linking finished value-change memory blocks into a var's chain: the order
// of blocks by file position and session, the value repeated at the boundary
// between value-change files (RTD mode), and the glitch at a block boundary
// of a file that keeps one value change per time.
#include <cstring>
#include <vector>

#include "file/scanbuf.h"
#include "vcmem/vc_access.h"
#include "vcmem/vc_build_shared.h"
#include "vcmem/vc_compare.h"
#include "vcmem/vc_container_shared.h"
#include "vcmem/vc_var_access.h"

using namespace vcbuild;

namespace {

// The session index that the block layouts of value-change file file_idx
// give a block (0 when there is no such layout).
uint32_t SessionOfBlk(const qwrData20* d, bool chain, uint32_t blk_idx, unsigned file_idx) {
    if (!d) return 0;
    const qwrData20::BlkLayoutArr* a = nullptr;
    if (file_idx == 0) {
        a = chain ? &d->vc_chain_blk_layouts : &d->vc_blk_layouts;
    } else if (d->vc_qwax_blk_data && file_idx - 1 < d->num_vc_qwax) {
        const qwrData20::VCQwaxBlkData& f = d->vc_qwax_blk_data[file_idx - 1];
        a = chain ? &f.vc_chain_blk_layouts : &f.vc_blk_layouts;
    }
    if (!a || !a->arr || blk_idx >= a->read_count) return 0;
    return a->arr[blk_idx].session_idx;
}

// Bytes of a value that the accessor hands out for a block of the pattern (a
// value in the block or in the var's unpack buffer); 0 for values that are
// records or pointers, which the boundary test does not compare.
uint64_t ComparableValueBytes(uint32_t pattern, uint32_t byte_count) {
    switch (pattern) {
        case QWR_PAT_SCALAR:
        case QWR_PAT_TOGGLE:
        case QWR_PAT_CLOCK:
            return 1;
        case QWR_PAT_BUS:
        case QWR_PAT_AB_BUS:
        case QWR_PAT_VHDL_BUS:
        case QWR_PAT_CD_BUS:
        case QWR_PAT_AB_MEM:
        case QWR_PAT_CMPR_2BIT:
        case QWR_PAT_CMPR_VHDL:
        case QWR_PAT_AB_BUS2:
        case QWR_PAT_CD_BUS2:
            return byte_count;
        case QWR_PAT_REAL:
            return 8;
        case QWR_PAT_COVERAGE:
        case QWR_PAT_RELATION:
            return 16;
        default:
            return 0;
    }
}

enum class DupResult { Link, Skip };

// The boundary-duplicate test of a reader in RTD mode: a new block whose
// first value repeats the value of the tail's last element either is not
// linked (it holds nothing else) or gets that element hidden.
DupResult BoundaryDuplicate(qwrDisk* disk, qwrVar* var, qwrVCMemHdr* tail, qwrVCMemHdr* blk) {
    qwrVCMemAccess* access = disk->GetVCMemAccess();
    if (qwrVCMemHdr::GetRealCount(tail) == 0) {
        VCB_CHECK_FAILED();
        return DupResult::Link;
    }
    if (!access || qwrVCMemHdr::GetRealCount(blk) == 0) return DupResult::Link;
    // Two string runs compare by their texts (each file of a set numbers its
    // strings on its own), as the heap walk compares them.
    const bool texts = qwrVCValuesAreTexts(tail) && qwrVCValuesAreTexts(blk);
    const uint64_t n1 = ComparableValueBytes(tail->pattern_style, var->byte_count);
    const uint64_t n2 = ComparableValueBytes(blk->pattern_style, var->byte_count);
    const uint64_t n = n1 < n2 ? n1 : n2;
    if (n == 0 && !texts) return DupResult::Link;
    const qwrVCVar vv = qwrVCVarOf(var);
    uint2 t{0, 0};
    unsigned char* v = nullptr;
    if (access->GetXTagValSeqNumByVCMemIdx(&vv, &t, &v, nullptr, tail, qwrVCMemHdr::GetLastRealIdx(tail)) != 0 || !v)
        return DupResult::Link;
    // The unpack buffer is shared: keep the first value before reading the second.
    std::vector<unsigned char> x1, x2;
    if (texts) qwrVCComparableValue(tail, v, var->byte_count, x1);
    else x1.assign(v, v + n);
    if (access->GetXTagValSeqNumByVCMemIdx(&vv, &t, &v, nullptr, blk, qwrVCMemHdr::GetFirstRealIdx(blk)) != 0 || !v)
        return DupResult::Link;
    if (texts) qwrVCComparableValue(blk, v, var->byte_count, x2);
    else x2.assign(v, v + n);
    if (x1 != x2) return DupResult::Link;
    if (qwrVCMemHdr::GetRealCount(blk) == 1) return DupResult::Skip;
    blk->block_flags |= QWR_VCMEM_EXTRA_HEAD;
    return DupResult::Link;
}

// Appends blk after the var's last block (raw: dummy blocks included).
void Append(const qwrIVCContainer* t, qwrVar* var, qwrVCMemHdr* last, qwrVCMemHdr* blk) {
    t->SetPrevVCMemHdr(blk, last);
    t->SetNextVCMemHdr(blk, nullptr);
    t->SetNextVCMemHdr(last, blk);
    t->SetVarTailVCMemHdr(var, blk);
}

// Makes prev (or, without one, the var's head) link to blk.
void LinkBehind(const qwrIVCContainer* t, qwrVar* var, qwrVCMemHdr* prev, qwrVCMemHdr* blk) {
    t->SetPrevVCMemHdr(blk, prev);
    if (prev)
        t->SetNextVCMemHdr(prev, blk);
    else
        t->SetVarHeadVCMemHdr(var, blk);
}

void LinkAsOnly(const qwrIVCContainer* t, qwrVar* var, qwrVCMemHdr* blk) {
    t->SetPrevVCMemHdr(blk, nullptr);
    t->SetNextVCMemHdr(blk, nullptr);
    t->SetVarHeadVCMemHdr(var, blk);
    t->SetVarTailVCMemHdr(var, blk);
}

// The time of a block's first or last real element; false when it has none
// or it cannot be read.
bool RealTime(qwrVCMemAccess* access, qwrVar* var, qwrVCMemHdr* b, bool last, uint2* out) {
    if (!access || qwrVCMemHdr::GetRealCount(b) == 0) return false;
    const qwrVCVar vv = qwrVCVarOf(var);
    const uint32_t i = last ? qwrVCMemHdr::GetLastRealIdx(b) : qwrVCMemHdr::GetFirstRealIdx(b);
    return access->GetXTagByVCMemIdx(&vv, out, b, i) == 0;
}

}  // namespace

int qwrDisk::VCMemHdrSessionCmp(const qwrVCMemHdr* a, const qwrVCMemHdr* b, unsigned vcQwaxIdx) {
    if (!a || !b) return 0;
    const qwrData20* d = Data20(this);
    if (IsRTDReadMode() && IsLoadSessionRangeMode() && a->blk_off != b->blk_off) return a->blk_off < b->blk_off ? -1 : 1;
    const bool ca = (a->format_info & QWR_VCMEM_FROM_CHAIN) != 0;
    const bool cb = (b->format_info & QWR_VCMEM_FROM_CHAIN) != 0;
    uint32_t x = a->blk_idx, y = b->blk_idx;
    if (ca != cb) {
        x = SessionOfBlk(d, ca, a->blk_idx, vcQwaxIdx);
        y = SessionOfBlk(d, cb, b->blk_idx, vcQwaxIdx);
    }
    return x < y ? -1 : (x > y ? 1 : 0);
}

uint8_t qwrDisk::VarPtrGetVCQWAXIdx(const qwrVar* var, const qwrVCMemHdr* run) {
    qwrData20* d = Data20(this);
    if (d == nullptr || var == nullptr) return 0;
    if (IsRTDReadMode()) {
        // A var of an RTD set has runs in several value-change files: the
        // run names its own.
        if (run == nullptr) return 0;
        if (IsLoadSessionRangeMode()) return static_cast<uint8_t>(run->blk_off);
        const qwrIVCContainer* t = GetQwaxVCContainer();
        qwrVCCNode* node = t ? t->GetVCMemHdrNode(const_cast<qwrVCMemHdr*>(run)) : nullptr;
        return node ? static_cast<uint8_t>(t->GetNodeVCFileIdx(node)) : 0;
    }
    const qwrVarHolder* holder = d->var_manager.GetHolderByIdcode(static_cast<uint32_t>(var->idcode));
    if (holder == nullptr) return 0;
    return qwrHolderVCFileIdx(holder);
}

qwaxRC qwrDisk::InsertVCMem(qwrVar* var, qwrVCMemHdr* block, char* linked) {
    if (linked) *linked = 0;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!t || !var || !block) {
        VCB_CHECK_FAILED();
        return -1;
    }
    qwrVCMemHdr* head = t->GetVarHeadVCMemHdr(var);
    if (!head) {
        LinkAsOnly(t, var, block);
        if (linked) *linked = 1;
        return 0;
    }
    const unsigned i = VarPtrGetVCQWAXIdx(var, block);
    qwrVCMemHdr* tail = t->GetVarTailVCMemHdr(var);
    qwrVCMemHdr* raw_tail = t->GetVarTailVCMemHdrRaw(var);
    if (!raw_tail) {
        VCB_CHECK_FAILED();
        return -1;
    }
    // Two blocks of one session, one read from a chain record and one from a
    // value-change block, are equal by session; a var's blocks do not
    // overlap in time, so their first times order them.
    qwrVCMemAccess* access = GetVCMemAccess();
    auto order = [&](qwrVCMemHdr* a, qwrVCMemHdr* b) {
        const int c = VCMemHdrSessionCmp(a, b, i);
        if (c != 0 || ((a->format_info ^ b->format_info) & QWR_VCMEM_FROM_CHAIN) == 0) return c;
        uint2 ta{0, 0}, tb{0, 0};
        if (!RealTime(access, var, a, false, &ta) || !RealTime(access, var, b, false, &tb)) return 0;
        if (ta.H != tb.H) return ta.H < tb.H ? -1 : 1;
        return ta.L < tb.L ? -1 : (ta.L > tb.L ? 1 : 0);
    };
    if (tail && order(tail, block) > 0) {
        // Out of order: before the first block that comes after it.
        for (qwrVCMemHdr* b = head; b; b = t->GetNextVCMemHdr(b)) {
            if (order(b, block) <= 0) continue;
            LinkBehind(t, var, t->GetPrevVCMemHdrRaw(b), block);
            t->SetPrevVCMemHdr(b, block);
            t->SetNextVCMemHdr(block, b);
            if (linked) *linked = 1;
            return 0;
        }
        return 0;
    }
    if (IsRTDReadMode() && tail && BoundaryDuplicate(this, var, tail, block) == DupResult::Skip) return 0;
    Append(t, var, raw_tail, block);
    if (linked) *linked = 1;
    return 0;
}

qwaxRC qwrDisk::InsertVCMemAndRemoveGlitchVC(qwrVar* var, qwrVCMemHdr* block, char* linked) {
    if (linked) *linked = 0;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!t || !var || !block) {
        VCB_CHECK_FAILED();
        return -1;
    }
    if (!t->GetVarHeadVCMemHdr(var)) {
        LinkAsOnly(t, var, block);
        if (linked) *linked = 1;
        return 0;
    }
    qwrVCMemHdr* tail = t->GetVarTailVCMemHdr(var);
    qwrVCMemHdr* raw_tail = t->GetVarTailVCMemHdrRaw(var);
    if (!tail || !raw_tail) {
        VCB_CHECK_FAILED();
        return -1;
    }
    if (qwrVCMemHdr::GetRealCount(tail) == 0) VCB_CHECK_FAILED();
    qwrVCMemAccess* access = GetVCMemAccess();
    uint2 t1{0, 0}, t2{0, 0};
    const bool same_time = RealTime(access, var, tail, true, &t1) && RealTime(access, var, block, false, &t2) &&
                           t1.H == t2.H && t1.L == t2.L;
    // Dummy blocks behind the tail: the glitch stays.
    if (!same_time || tail != raw_tail) {
        if (IsRTDReadMode() && !same_time && BoundaryDuplicate(this, var, tail, block) == DupResult::Skip) return 0;
        Append(t, var, raw_tail, block);
        if (linked) *linked = 1;
        return 0;
    }

    // The new block starts at the time of the var's last value change: the
    // later value change wins. c replaces the tail: the tail without its last
    // element, or (for a one-element tail that a container node points to) an
    // empty header that the node keeps.
    qwrVCRegions* regions = GetVCRegions();
    qwrVCMemHdr* c = nullptr;
    if (qwrVCMemHdr::GetRealCount(tail) == 1) {
        if (tail->owner_node) {
            c = regions ? qwrVCMemAllocRun(regions, tail->vm_idx, QWR_VCMEM_HDR_SIZE) : nullptr;
            if (c) {
                const uint8_t vm_idx = c->vm_idx;
                *c = *tail;
                c->vm_idx = vm_idx;
                c->vc_elem_count = 0;
                c->block_flags = 0;
            }
        }
        if (!c && !tail->owner_node) {
            LinkBehind(t, var, t->GetPrevVCMemHdrRaw(tail), block);
            t->SetNextVCMemHdr(block, nullptr);
            t->SetVarTailVCMemHdr(var, block);
            qwrVCMemFreeRun(regions, tail);
            if (linked) *linked = 1;
            return 0;
        }
    } else {
        c = RemoveLastVCFromVCMemHdr(var, tail);
    }
    if (!c) {
        Append(t, var, raw_tail, block);
        if (linked) *linked = 1;
        return 0;
    }
    LinkBehind(t, var, t->GetPrevVCMemHdrRaw(tail), c);
    t->SetNextVCMemHdr(c, block);
    t->SetPrevVCMemHdr(block, c);
    t->SetNextVCMemHdr(block, nullptr);
    t->SetVarTailVCMemHdr(var, block);
    // A container node that owned the old tail now owns its replacement, so
    // the old tail is never freed while a node points to it.
    if (c->owner_node) t->SetNodeVCMemHdr(static_cast<qwrVCCNode*>(c->owner_node), c);
    qwrVCMemFreeRun(regions, tail);
    if (linked) *linked = 1;
    return 0;
}

qwrVCMemHdr* qwrDisk::RemoveLastVCFromVCMemHdr(qwrVar* var, qwrVCMemHdr* block) {
    if (!var || !block || block->vc_elem_count <= 1) return nullptr;
    qwrVCRegions* regions = GetVCRegions();
    if (!regions || !regions->Get(block->vm_idx)) {
        VCB_CHECK_FAILED();
        return nullptr;
    }
    const char* oom = "Out of memory, failed to allocate a bcn comm vc_mem.\n";
    switch (block->pattern_style) {
        case QWR_PAT_SCALAR:
            oom = "Out of memory, failed to allocate a bc1 comm vc_mem.\n";
            break;
        case QWR_PAT_CMPR_NOVAL:
            VCB_CHECK_FAILED();
            break;
        case QWR_PAT_BUS:
        case QWR_PAT_AB_BUS:
        case QWR_PAT_CD_BUS:
        case QWR_PAT_AB_MEM:
        case QWR_PAT_CMPR_2BIT:
        case QWR_PAT_CMPR_VHDL:
        case QWR_PAT_REAL:
            break;
        case QWR_PAT_SEARCH:
            --block->vc_elem_count;
            return nullptr;
        default:
            return nullptr;
    }
    if (!qwrVCMemComputeLayout(block, vccElemSize(var, block)).ok) return nullptr;
    qwrVCMemHdr* c = vccCopyWithoutLast(regions, var, block, block->vm_idx);
    if (!c) {
        VCB_REPORT(oom, kUserNoMemory);
        return nullptr;
    }
    c->prev_vc_mem = c->next_vc_mem = nullptr;
    return c;
}
