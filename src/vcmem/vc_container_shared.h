// Slot bodies that both container editions share: the navigation-record
// fields whose meaning does not depend on the edition, and small helpers of
// the two edition files. Internal to the container code.
#pragma once

#include <atomic>
#include <cstdint>

#include "sys/messages.h"
#include "vcmem/vc_container.h"

// An internal check at the call site; the slot then returns its stated value.
#define QWR_VCC_CHECK() sysCnlAssert(__FILE__, __LINE__)

inline uint64_t vccU64(const qwaxXTag& t) { return (uint64_t{t.H} << 32) | t.L; }
inline int vccCmpXTag(const qwaxXTag& a, const qwaxXTag& b) {
    if (a.H != b.H) return a.H < b.H ? -1 : 1;
    if (a.L != b.L) return a.L < b.L ? -1 : 1;
    return 0;
}
inline bool vccEqXTag(const qwaxXTag& a, const qwaxXTag& b) { return a.H == b.H && a.L == b.L; }

inline void vccSetBit(uint32_t& word, uint32_t bit, uint32_t n) { word = (n & 1) ? (word | bit) : (word & ~bit); }

// Block links: the flexible edition writes them with atomic release stores
// so a reader walking the chain always sees a whole pointer and the block it
// points at, and reads them with atomic acquire loads; the AVL edition uses
// plain stores. No writer needs the word it replaces, so a locked exchange
// (hundreds of thousands in a load of every var of a wide file) would buy
// nothing over the store.
inline qwrVCMemHdr* vccLoad(qwrVCMemHdr* const& p) {
    return std::atomic_ref<qwrVCMemHdr*>(const_cast<qwrVCMemHdr*&>(p)).load(std::memory_order_acquire);
}
inline void vccStore(qwrVCMemHdr*& p, qwrVCMemHdr* v) {
    std::atomic_ref<qwrVCMemHdr*>(p).store(v, std::memory_order_release);
}

// ---- record fields of both editions ------------------------------------------------------

inline qwaxXTag vccGetStartXTag(qwrVCCRecC r) { return r->start_xtag; }
inline uint32_t vccGetStartXTagH(qwrVCCRecC r) { return r->start_xtag.H; }
inline uint32_t vccGetStartXTagL(qwrVCCRecC r) { return r->start_xtag.L; }
inline qwaxXTag vccGetCloseXTag(qwrVCCRecC r) { return r->close_xtag; }
inline uint32_t vccGetCloseXTagH(qwrVCCRecC r) { return r->close_xtag.H; }
inline uint32_t vccGetCloseXTagL(qwrVCCRecC r) { return r->close_xtag.L; }
inline qwaxXTag vccGetMaxDeltaXTag(qwrVCCRecC r) { return r->max_delta_xtag; }
inline uint32_t vccGetMaxDeltaXTagH(qwrVCCRecC r) { return r->max_delta_xtag.H; }
inline uint32_t vccGetMaxDeltaXTagL(qwrVCCRecC r) { return r->max_delta_xtag.L; }
inline uint32_t vccGetVCCount(qwrVCCRecC r) { return r->vc_count; }
inline uint32_t vccGetGotX(qwrVCCRecC r) { return (r->flag >> 25) & 1; }
inline uint32_t vccGetGotZ(qwrVCCRecC r) { return (r->flag >> 26) & 1; }
inline uint32_t vccGetBit27(qwrVCCRecC r) { return (r->flag >> 27) & 1; }
inline uint32_t vccGetTervixTag(qwrVCCRecC r) { return (r->flag >> 28) & 1; }
inline uint32_t vccGetBlkType(qwrVCCRecC r) { return (r->flag >> QWR_NAV_BLK_TYPE_SHIFT) & 3; }
inline uint32_t vccGetEventFlag(qwrVCCRecC r) { return r->flag >> 31; }

inline void vccSetStartXTag(qwrVCCTNRNodeUnion* r, uint32_t h, uint32_t l) { r->start_xtag = {h, l}; }
inline void vccSetStartXTagH(qwrVCCTNRNodeUnion* r, uint32_t h) { r->start_xtag.H = h; }
inline void vccSetStartXTagL(qwrVCCTNRNodeUnion* r, uint32_t l) { r->start_xtag.L = l; }
inline void vccSetCloseXTag(qwrVCCTNRNodeUnion* r, uint32_t h, uint32_t l) { r->close_xtag = {h, l}; }
inline void vccSetCloseXTagH(qwrVCCTNRNodeUnion* r, uint32_t h) { r->close_xtag.H = h; }
inline void vccSetCloseXTagL(qwrVCCTNRNodeUnion* r, uint32_t l) { r->close_xtag.L = l; }
inline void vccSetMaxDeltaXTag(qwrVCCTNRNodeUnion* r, uint32_t h, uint32_t l) { r->max_delta_xtag = {h, l}; }
inline void vccSetMaxDeltaXTagH(qwrVCCTNRNodeUnion* r, uint32_t h) { r->max_delta_xtag.H = h; }
inline void vccSetMaxDeltaXTagL(qwrVCCTNRNodeUnion* r, uint32_t l) { r->max_delta_xtag.L = l; }
inline void vccSetVCCount(qwrVCCTNRNodeUnion* r, uint32_t n) { r->vc_count = n; }
inline void vccSetGotX(qwrVCCTNRNodeUnion* r, uint32_t n) { vccSetBit(r->flag, QWR_NAV_GOT_X, n); }
inline void vccSetGotZ(qwrVCCTNRNodeUnion* r, uint32_t n) { vccSetBit(r->flag, QWR_NAV_GOT_Z, n); }
inline void vccSetBit27(qwrVCCTNRNodeUnion* r, uint32_t n) { vccSetBit(r->flag, QWR_NAV_BIT27, n); }
inline void vccSetTervixTag(qwrVCCTNRNodeUnion* r, uint32_t n) { vccSetBit(r->flag, QWR_NAV_TERVIX, n); }
inline void vccSetBlkType(qwrVCCTNRNodeUnion* r, uint32_t n) {
    r->flag = (r->flag & ~QWR_NAV_BLK_TYPE_MASK) | ((n & 3) << QWR_NAV_BLK_TYPE_SHIFT);
}
inline void vccSetEventFlag(qwrVCCTNRNodeUnion* r, uint32_t n) { vccSetBit(r->flag, QWR_NAV_EVENT, n); }

inline void vccIncVCCount(qwrVCCTNRNodeUnion* r) {
    if (r) ++r->vc_count;
}
inline qwaxXTag* vccGetStartXTagAddr(qwrVCCTNRNodeUnion* r) { return r ? &r->start_xtag : nullptr; }
inline qwaxXTag* vccGetCloseXTagAddr(qwrVCCTNRNodeUnion* r) { return r ? &r->close_xtag : nullptr; }
inline qwaxXTag* vccGetMaxDeltaXTagAddr(qwrVCCTNRNodeUnion* r) { return r ? &r->max_delta_xtag : nullptr; }
inline uint32_t* vccGetVCCountAddr(qwrVCCTNRNodeUnion* r) { return r ? &r->vc_count : nullptr; }

// The record that spans r1 and r2 (MergeRecords), written into out: the
// earlier start, the later close, the larger largest step, the counts
// summed, the block position of r1 (read by the caller) and the X, Z and
// bit-27 marks of either. Null when either record is null.
inline qwrVCCTNRNodeUnion* vccMergeRecords(qwrVCCTNRNodeUnion* out, qwrVCCRecC r1, qwrVCCRecC r2,
                                            uint32_t blk_idx, uint32_t blk_off) {
    if (!r1 || !r2) return nullptr;
    *out = qwrVCCTNRNodeUnion{};
    out->start_xtag = vccCmpXTag(r1->start_xtag, r2->start_xtag) <= 0 ? r1->start_xtag : r2->start_xtag;
    out->close_xtag = vccCmpXTag(r1->close_xtag, r2->close_xtag) >= 0 ? r1->close_xtag : r2->close_xtag;
    out->max_delta_xtag =
        vccCmpXTag(r1->max_delta_xtag, r2->max_delta_xtag) >= 0 ? r1->max_delta_xtag : r2->max_delta_xtag;
    out->vc_count = r1->vc_count + r2->vc_count;
    out->blk_idx = blk_idx;
    out->blk_off = blk_off;
    out->flag = (r1->flag | r2->flag) & (QWR_NAV_GOT_X | QWR_NAV_GOT_Z | QWR_NAV_BIT27);
    return out;
}

// ---- block helpers -------------------------------------------------------------------------

// A gate chunk (holding secondary computed value changes) that came from a
// chain block or carries a block index: the boundary rules leave it alone.
inline bool vccIsFixedGateChunk(const qwrVCMemHdr* b) {
    return (b->format_info & QWR_VCMEM_KRD_GATE) && ((b->format_info & QWR_VCMEM_FROM_CHAIN) || b->blk_idx != 0);
}

// An empty header owned by a node: a block of no elements from region
// vm_idx. Null (after the warning) when memory is exhausted.
qwrVCMemHdr* vccNewEmptyHeader(qwrVCRegions* regions, uint32_t vm_idx, void* owner);

// The time of stored element i of a block that has a time array (scalar and
// fixed-size families); -1 when the block has no readable time there.
int vccElementTime(qwrVar* var, const qwrVCMemHdr* b, uint32_t i, qwaxXTag* out);

// Bytes of one stored value of the block's pattern for the var.
uint64_t vccElemSize(qwrVar* var, const qwrVCMemHdr* b);

// Stores the record slots whose bodies both editions share.
void vccFillSharedRecordSlots(qwrIVCContainer* t);
// The edition fillers (every slot of the edition's table).
void qwrFillFlexibleVCContainerOps(qwrIVCContainer* t);
void qwrFillAVLVCContainerOps(qwrIVCContainer* t);

// A copy of block b without its last stored element, from region vm_idx,
// with the header (links, owner, flags) copied; null when the block has no
// layout here or memory is exhausted.
qwrVCMemHdr* vccCopyWithoutLast(qwrVCRegions* regions, qwrVar* var, const qwrVCMemHdr* b, uint32_t vm_idx);
