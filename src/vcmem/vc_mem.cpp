// Value-change memory blocks: element sizes, data-area layouts, the region
// set of a file and the allocation of blocks.
#include "vcmem/vc_mem.h"

#include <algorithm>
#include <bit>
#include <new>
#include <vector>

#include "platform/platform.h"
#include "qwrMethodSeqValue.h"
#include "sys/messages.h"

namespace {

// The largest block the builders make; a larger request is treated as memory
// exhaustion (counts and sizes that large come only from damaged input).
constexpr uint64_t kMaxRunBytes = uint64_t{1} << 40;

const char* const kRegionNames[QWR_VM_SLOTS] = {
    "ValueChangeVM",
    "DynamicValueChangeVM",
    "SecondaryValueChangeVM",
    "OnTheFlyValueChangeVM",
    "VCContainerVM",
};

}  // namespace

uint64_t qwrVCMemElemSize(uint32_t pattern, uint32_t b, bool packed) {
    const uint64_t bb = b;
    switch (pattern) {
        case QWR_PAT_BUS: return packed ? (bb ? (bb - 1) / 4 + 1 : 0) : bb;
        case QWR_PAT_AB_BUS: return bb ? ((bb - 1) / 32 + 1) * 8 : 0;
        case QWR_PAT_VHDL_BUS:
        case QWR_PAT_CMPR_VHDL: return bb ? (bb - 1) / 2 + 1 : 0;
        case QWR_PAT_CD_BUS: return ((bb + 31) / 32) * 8;
        case QWR_PAT_AB_MEM: return ((bb + 7) / 8) * 2;
        case QWR_PAT_MDA: return bb + 4;
        case QWR_PAT_COVERAGE:
        case QWR_PAT_RELATION: return 16;
        case QWR_PAT_INSTANCE: return QWR_VCMEM_PTR_SIZE;
        case QWR_PAT_METHOD: return 4;
        case QWR_PAT_LIST: return QWR_VCMEM_LIST_SLOT;
        // Eight elements to a byte: only the compressed-bus reader of the
        // delta-cycle form makes such blocks.
        case QWR_PAT_CMPR_NOVAL: return bb ? (bb - 1) / 8 + 1 : 0;
        case QWR_PAT_CMPR_2BIT: return bb ? (bb - 1) / 4 + 1 : 0;
        case QWR_PAT_AB_BUS2:
        case QWR_PAT_CD_BUS2: {
            // b/32 word pairs, then the top r bits: 1-8 as a/b memory bytes
            // plus 2 bytes of padding, 9-16 as short a/b words, 17-31 as one
            // more word pair.
            uint64_t r = bb % 32;
            uint64_t e = ((bb + 7) / 8) * 2;
            return ((r >= 1 && r <= 8) || (r >= 17 && r <= 24)) ? e + 2 : e;
        }
        case QWR_PAT_RAW_STRING: return QWR_VCMEM_PTR_SIZE;
        case QWR_PAT_METHOD_SEQ:
        case QWR_PAT_METHOD_SNAPSHOT: return sizeof(qwrMethodSeqValue);
        case QWR_PAT_REAL: return 8;
        // A u32 index at the front of each slot; a var of more bytes keeps
        // slots of its own size.
        case QWR_PAT_STRING_IDX:
        case QWR_PAT_STRING_REF: return bb > 4 ? bb : 4;
        case QWR_PAT_EVENT: return 9;
        case QWR_PAT_INDEX: return bb;
        default: return 0;
    }
}

bool qwrVCMemIsFixedSizePattern(uint32_t pattern) {
    switch (pattern) {
        case 4: case 5: case 6: case 10: case 11: case 12: case 13: case 15: case 16: case 17: case 18:
        case 19: case 20: case 21: case 22: case 29: case 30: case 31: case 32: case 34: case 35: case 36:
        case 37: case 38:
            return true;
        default:
            return false;
    }
}

bool qwrVCMemIsAbsentPattern(uint32_t pattern) {
    switch (pattern) {
        case 2: case 8: case 14: case 24: case 25: case 26: case 27: case 28: case 33:
            return true;
        default:
            return pattern > QWR_PAT_MAX;
    }
}

qwrVCMemLayout qwrVCMemComputeLayout(const qwrVCMemHdr* hdr, uint64_t e, uint8_t variant) {
    qwrVCMemLayout L;
    if (!hdr) return L;
    const uint64_t n = hdr->vc_elem_count;
    // Values beyond the largest block cannot be laid out (and their sizes
    // would not fit the arithmetic below).
    if (n && e > kMaxRunBytes / n) return L;
    const uint32_t w = qwrVCMemDeltaWidth(hdr->format_info);
    const uint32_t s = qwrVCMemSeqWidth(hdr);
    const bool dynamic = (hdr->format_info & QWR_VCMEM_DYNAMIC_LAYOUT) != 0;
    L.n = hdr->vc_elem_count;
    L.elem_size = e;
    const uint32_t pattern = hdr->pattern_style;

    // The time and sequence-number tail of the fixed-size and NV families.
    auto fixed_tail = [&](uint64_t xtag_off) {
        if (w == 0) return;
        L.time_width = w;
        L.xtag_off = xtag_off;
        L.seq_off = xtag_off + qwrRound4(n * w);
        L.seq_width = dynamic ? 4 : s;
        L.size = L.seq_off + n * L.seq_width;
        L.ok = true;
    };

    switch (pattern) {
        case QWR_PAT_SCALAR: {
            if (w == 0) return L;
            L.elem_size = 1;
            L.time_width = w;
            const uint64_t after_times = qwrRound4(n * w);
            if (variant & QWR_LAYOUT_DELTA_CYCLES) {
                L.dc_off = after_times;
                L.gid_off = after_times + 4 * n;
                L.val_off = after_times + 8 * n;
            } else {
                L.seq_width = dynamic ? 4 : s;
                L.seq_off = after_times;
                L.val_off = after_times + n * L.seq_width;
            }
            L.size = L.val_off + n;
            L.ok = true;
            return L;
        }
        case QWR_PAT_TOGGLE:
            if (w == 0) return L;
            L.time_width = w;
            L.size = n * w;
            L.ok = true;
            return L;
        case QWR_PAT_CLOCK:
            L.size = 12;  // first time (H, L), period
            L.ok = true;
            return L;
        case QWR_PAT_PROP:
        case QWR_PAT_DYN_PROP: {
            const uint32_t W = qwrVCMemFullTimeWidth(hdr);
            if (W != 4 && W != 8) return L;
            L.elem_size = 4;
            L.time_width = W;
            L.xtag_off = 4 * n;
            L.xtag2_off = L.xtag_off + n * W;
            L.seq_off = L.xtag2_off + n * W;
            L.seq_width = s;
            L.ctrl_off = L.seq_off + n * s;
            L.size = L.ctrl_off + n;
            L.ok = true;
            return L;
        }
        case QWR_PAT_TRANS: {
            const uint32_t tw = (variant & QWR_LAYOUT_TRANS_DELTAS) ? w : qwrVCMemFullTimeWidth(hdr);
            if ((variant & QWR_LAYOUT_TRANS_DELTAS) ? tw == 0 : (tw != 4 && tw != 8)) return L;
            L.elem_size = 4;
            L.time_width = tw;
            L.xtag_off = 4 * n;
            L.seq_off = qwrRound4(L.xtag_off + n * tw);
            L.seq_width = s;
            L.size = L.seq_off + n * s;
            L.ok = true;
            return L;
        }
        case QWR_PAT_NV:
            L.flag_off = 0;
            L.val_off = qwrRound4(n);
            fixed_tail(L.val_off + qwrRound4(n * e));
            return L;
        default:
            if (!qwrVCMemIsFixedSizePattern(pattern)) return L;
            fixed_tail(qwrRound4(n * e));
            return L;
    }
}

int qwrVCMemWriteXTag(qwrVCMemHdr* b, unsigned char* xtags, uint32_t w, uint32_t i, const uint2& t) {
    uint64_t base = (uint64_t{b->base_xtag.H} << 32) | b->base_xtag.L;
    uint64_t v = (uint64_t{t.H} << 32) | t.L;
    if (v < base) return -1;
    uint64_t d = v - base;
    unsigned char* p = xtags + uint64_t{i} * w;
    switch (w) {
        case 2:
            if (d > 0xFFFF) return -1;
            qwrVCStore16(p, static_cast<uint16_t>(d));
            return 0;
        case 4:
            if (d > 0xFFFFFFFFu) return -1;
            qwrVCStore32(p, static_cast<uint32_t>(d));
            return 0;
        case 8:
            qwrVCStore32(p, static_cast<uint32_t>(d >> 32));
            qwrVCStore32(p + 4, static_cast<uint32_t>(d));
            return 0;
        default:
            return -1;
    }
}

// ---- empty headers -------------------------------------------------------------------
// A listed var's nodes that are not loaded each get a header without
// elements in the var's chain; a load replaces them one by one with runs.
// They are kept in slabs of their own, one header every QWR_VCMEM_HDR_SIZE
// bytes from 8 bytes into each page (the word before any header is inside
// the slab, as the word before a region block is its tag), never across a
// page boundary. Each page keeps its count of headers
// handed out, its free list and a bit per header (a header given back twice,
// or an address that is not a header, is refused); when the last header of a
// page comes back the page goes back to the system, or is cleared in place
// while the pool has one slab (it stays usable and reads as zero when next
// carved). A closed file's slabs are kept for the next file's pool.

class qwrVCEmptyHeaderPool {
public:
    qwrVCEmptyHeaderPool()
        : page_(platPageSize()),
          per_page_(static_cast<uint32_t>((page_ - kLead) / QWR_VCMEM_HDR_SIZE)),
          window_shift_(static_cast<unsigned>(std::bit_width(page_ * kPagesPerSlab) - 1)) {}
    ~qwrVCEmptyHeaderPool() {
        // The slabs are kept for the next file's pool, cleared when taken
        // again.
        for (Slab* s : slabs_) {
            platVmFree(s->base, SlabBytes());
            delete s;
        }
    }
    qwrVCEmptyHeaderPool(const qwrVCEmptyHeaderPool&) = delete;
    qwrVCEmptyHeaderPool& operator=(const qwrVCEmptyHeaderPool&) = delete;

    // A cleared header, or null when memory is exhausted.
    qwrVCMemHdr* Take();
    // False when b is not in the pool's slabs; a header of the pool that is
    // not handed out fails the check and stays as it is.
    bool Give(qwrVCMemHdr* b);

private:
    static constexpr uint32_t kPagesPerSlab = 16;
    static constexpr size_t kLead = 8;  // bytes before a page's first header
    struct Page {
        unsigned char* free = nullptr;  // headers given back, linked through their first word
        uint32_t live = 0;              // headers handed out
        uint32_t carved = 0;            // headers carved so far (a returned page starts again at 0)
        bool listed = false;            // on the list of pages with room
        bool discarded = false;         // given back to the system, not mapped again yet
        std::vector<uint64_t> bits;     // a bit per header handed out
    };
    struct Slab {
        unsigned char* base = nullptr;
        Page pages[kPagesPerSlab];
    };
    struct PageRef {
        Slab* slab;
        uint32_t page;
    };

    // The slabs touching one address window of 2^window_shift_ bytes (at
    // most a slab's size, so at most two slabs share a window); key is the
    // window number + 1, 0 marks a free entry.
    struct Window {
        uintptr_t key = 0;
        Slab* slab[2] = {nullptr, nullptr};
    };

    size_t SlabBytes() const { return page_ * kPagesPerSlab; }
    unsigned char* PageBase(const PageRef& r) const { return r.slab->base + r.page * page_; }
    bool AddSlab();
    // The slab holding the address, or null: a look-up of its window, no
    // search over the slabs, and no read of memory outside the pool's own
    // records.
    Slab* SlabOf(const unsigned char* at) const;
    size_t WindowSlot(uintptr_t key) const;
    // Room in the window table for one more slab (may throw bad_alloc), and
    // the entry of a slab, which then cannot fail.
    void ReserveWindows();
    void AddWindows(Slab* s);

    const size_t page_;
    const uint32_t per_page_;
    const unsigned window_shift_;
    std::vector<Slab*> slabs_;      // in the order they were added
    std::vector<PageRef> room_;     // pages with a header to hand out, the one to use last
    std::vector<Window> windows_;   // a power of two entries, at most half of them used
    size_t windows_used_ = 0;
    mutable Slab* last_ = nullptr;  // the slab of the last header found
};

size_t qwrVCEmptyHeaderPool::WindowSlot(uintptr_t key) const {
    uint64_t h = uint64_t{key} * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    const size_t mask = windows_.size() - 1;
    size_t i = static_cast<size_t>(h) & mask;
    while (windows_[i].key != 0 && windows_[i].key != key) i = (i + 1) & mask;
    return i;
}

qwrVCEmptyHeaderPool::Slab* qwrVCEmptyHeaderPool::SlabOf(const unsigned char* at) const {
    // Headers come back mostly in runs from one slab (a load replaces the
    // nodes of neighbouring vars one after another).
    if (last_ && at >= last_->base && at < last_->base + SlabBytes()) return last_;
    if (windows_.empty()) return nullptr;
    const Window& w = windows_[WindowSlot((reinterpret_cast<uintptr_t>(at) >> window_shift_) + 1)];
    if (w.key == 0) return nullptr;
    for (Slab* s : w.slab) {
        if (s && at >= s->base && at < s->base + SlabBytes()) {
            last_ = s;
            return s;
        }
    }
    return nullptr;
}

void qwrVCEmptyHeaderPool::ReserveWindows() {
    // A slab touches at most three windows (two when the page size is a
    // power of two).
    if ((windows_used_ + 3) * 2 <= windows_.size()) return;
    std::vector<Window> old(std::max<size_t>(64, windows_.size() * 2));
    old.swap(windows_);
    windows_used_ = 0;
    for (const Window& w : old) {
        if (w.key == 0) continue;
        windows_[WindowSlot(w.key)] = w;
        ++windows_used_;
    }
}

void qwrVCEmptyHeaderPool::AddWindows(Slab* s) {
    const uintptr_t first = reinterpret_cast<uintptr_t>(s->base) >> window_shift_;
    const uintptr_t last = (reinterpret_cast<uintptr_t>(s->base) + SlabBytes() - 1) >> window_shift_;
    for (uintptr_t k = first + 1; k <= last + 1; ++k) {
        Window& w = windows_[WindowSlot(k)];
        if (w.key == 0) {
            w.key = k;
            ++windows_used_;
        }
        Slab*& free_slot = w.slab[0] ? w.slab[1] : w.slab[0];
        if (free_slot) sysCnlAssert(__FILE__, __LINE__);  // slabs do not overlap
        free_slot = s;
    }
}

bool qwrVCEmptyHeaderPool::AddSlab() {
    if (per_page_ == 0) return false;
    auto* s = new (std::nothrow) Slab;
    if (!s) return false;
    // Fresh pages, or a slab an earlier pool gave back: either way it reads
    // as zero, the words before the headers included.
    bool fresh = false;
    s->base = static_cast<unsigned char*>(platVmAlloc(SlabBytes(), &fresh));
    if (s->base && !fresh) std::memset(s->base, 0, SlabBytes());
    try {
        if (!s->base) throw std::bad_alloc();
        for (Page& p : s->pages) p.bits.assign((per_page_ + 63) / 64, 0);
        ReserveWindows();
        slabs_.push_back(s);
        // Pages are used from the slab's first one on.
        for (uint32_t i = kPagesPerSlab; i-- > 0;) {
            room_.push_back(PageRef{s, i});
            s->pages[i].listed = true;
        }
    } catch (const std::bad_alloc&) {
        std::erase(slabs_, s);
        std::erase_if(room_, [s](const PageRef& r) { return r.slab == s; });
        if (s->base) platVmFree(s->base, SlabBytes());
        delete s;
        return false;
    }
    AddWindows(s);
    // Mapped in one step: its headers are written as they are handed out
    // (a slab taken again is mapped already).
    if (fresh) platVmPrefault(s->base, SlabBytes());
    return true;
}

qwrVCMemHdr* qwrVCEmptyHeaderPool::Take() {
    for (;;) {
        if (room_.empty() && !AddSlab()) return nullptr;
        const PageRef r = room_.back();
        Page& p = r.slab->pages[r.page];
        if (!p.free && p.carved == per_page_) {
            room_.pop_back();
            p.listed = false;
            continue;
        }
        if (p.discarded) {
            // Mapped again in one step with every other returned page of
            // its slab, as a new slab is.
            platVmPrefault(r.slab->base, SlabBytes());
            for (Page& q : r.slab->pages) q.discarded = false;
        }
        unsigned char* h;
        uint32_t i;
        if (p.free) {
            h = p.free;
            std::memcpy(&p.free, h, sizeof p.free);
            i = static_cast<uint32_t>((h - PageBase(r) - kLead) / QWR_VCMEM_HDR_SIZE);
        } else {
            i = p.carved++;
            h = PageBase(r) + kLead + uint64_t{i} * QWR_VCMEM_HDR_SIZE;
        }
        p.bits[i / 64] |= uint64_t{1} << (i % 64);
        ++p.live;
        if (!p.free && p.carved == per_page_) {
            room_.pop_back();
            p.listed = false;
        }
        auto* b = reinterpret_cast<qwrVCMemHdr*>(h);
        *b = qwrVCMemHdr{};
        return b;
    }
}

bool qwrVCEmptyHeaderPool::Give(qwrVCMemHdr* b) {
    auto* at = reinterpret_cast<unsigned char*>(b);
    Slab* s = SlabOf(at);
    if (!s) return false;
    const size_t off = static_cast<size_t>(at - s->base);
    const PageRef r{s, static_cast<uint32_t>(off / page_)};
    Page& p = s->pages[r.page];
    const size_t in = off % page_;
    const uint32_t i = static_cast<uint32_t>((in - kLead) / QWR_VCMEM_HDR_SIZE);
    if (in < kLead || (in - kLead) % QWR_VCMEM_HDR_SIZE != 0 || i >= p.carved ||
        !(p.bits[i / 64] & (uint64_t{1} << (i % 64)))) {
        sysCnlAssert(__FILE__, __LINE__);
        return true;
    }
    p.bits[i / 64] &= ~(uint64_t{1} << (i % 64));
    --p.live;
    if (p.live == 0) {
        // The whole page is free: carved anew later, reading as zero. While
        // the pool has a single slab the page is cleared in place: giving a
        // page back to the system stops every thread of the process, and the
        // pages of one slab are not worth it.
        if (slabs_.size() == 1) {
            std::memset(PageBase(r), 0, page_);
        } else {
            platVmDiscard(PageBase(r), page_);
            p.discarded = true;
        }
        p.free = nullptr;
        p.carved = 0;
    } else {
        std::memcpy(at, &p.free, sizeof p.free);
        p.free = at;
    }
    if (!p.listed) {
        room_.push_back(r);
        p.listed = true;
    }
    return true;
}

qwrVCMemHdr* qwrVCMemNewEmptyHeader(qwrVCRegions* regions, uint8_t vm_idx) {
    if (!regions || (!regions->Get(vm_idx) && !regions->InitVm(vm_idx))) return nullptr;
    if (!regions->empty_headers) regions->empty_headers = new (std::nothrow) qwrVCEmptyHeaderPool;
    qwrVCMemHdr* b = regions->empty_headers ? regions->empty_headers->Take() : nullptr;
    if (b) b->vm_idx = vm_idx;
    return b;
}

// ---- regions -------------------------------------------------------------------------

_vmalloc_s* qwrVCRegions::OpenVm(unsigned idx) {
    if (idx >= QWR_VM_SLOTS) return nullptr;
    if (!vm[idx]) vm[idx] = sysVmOpen(kRegionNames[idx]);
    return vm[idx];
}

void qwrVCRegions::Close(unsigned idx) {
    if (idx >= QWR_VM_SLOTS || !vm[idx]) return;
    sysVmClose(vm[idx]);
    vm[idx] = nullptr;
}

void qwrVCRegions::Reset(unsigned idx) {
    if (idx < QWR_VM_SLOTS && vm[idx]) sysVmReset(vm[idx]);
}

void qwrVCRegions::CloseAll() {
    for (unsigned i = 0; i < QWR_VM_SLOTS; ++i) Close(i);
    delete empty_headers;
    empty_headers = nullptr;
}

namespace {

// A block of size bytes (at least the header) from region slot vm_idx, with
// vm_idx stamped: zeroed whole, or only its header; null on exhaustion.
qwrVCMemHdr* AllocRunOf(qwrVCRegions* regions, uint8_t vm_idx, uint64_t size, bool clearData) {
    if (!regions) {
        sysCnlAssert(__FILE__, __LINE__);
        return nullptr;
    }
    if (size < QWR_VCMEM_HDR_SIZE) size = QWR_VCMEM_HDR_SIZE;
    if (size > kMaxRunBytes) return nullptr;
    _vmalloc_s* region = regions->InitVm(vm_idx);
    if (!region) return nullptr;
    auto* b = static_cast<qwrVCMemHdr*>(clearData ? qwrVmCalloc(region, 1, static_cast<size_t>(size))
                                                  : qwrVmAlloc(region, static_cast<size_t>(size)));
    if (!b) return nullptr;
    if (!clearData) *b = qwrVCMemHdr{};
    b->vm_idx = vm_idx;
    return b;
}

}  // namespace

qwrVCMemHdr* qwrVCMemAllocRun(qwrVCRegions* regions, uint8_t vm_idx, uint64_t size) {
    return AllocRunOf(regions, vm_idx, size, true);
}

qwrVCMemHdr* qwrVCMemAllocRunHeaderOnly(qwrVCRegions* regions, uint8_t vm_idx, uint64_t size) {
    return AllocRunOf(regions, vm_idx, size, false);
}

qwrVCMemHdr* qwrVCMemNewRun(qwrVCRegions* regions, uint8_t vm_idx, const qwrVCRunShape& shape, uint32_t n) {
    qwrVCMemHdr h{};
    h.vc_elem_count = n;
    h.pattern_style = shape.pattern;
    h.xtag_type = shape.xtag_type;
    h.width_info = static_cast<uint8_t>((shape.full_width & 0x0F) | (shape.seq_width << 4));
    h.format_info = static_cast<uint8_t>((shape.time_code & QWR_VCMEM_TIME_CODE_MASK) | (shape.format_bits & 0xF0));
    qwrVCMemLayout L = qwrVCMemComputeLayout(&h, shape.elem_size, shape.variant);
    if (!L.ok) return nullptr;
    qwrVCMemHdr* b = qwrVCMemAllocRun(regions, vm_idx, QWR_VCMEM_HDR_SIZE + qwrRound4(L.size));
    if (!b) return nullptr;
    h.vm_idx = vm_idx;
    *b = h;
    return b;
}

void qwrVCMemFreeRun(qwrVCRegions* regions, qwrVCMemHdr* b) {
    if (!b) return;
    if (regions && regions->empty_headers && regions->empty_headers->Give(b)) return;
    _vmalloc_s* region = regions ? regions->Get(b->vm_idx) : nullptr;
    if (!region) {
        sysCnlAssert(__FILE__, __LINE__);
        return;
    }
    sysVmFree(region, b);
}

void qwrVCMemFreeChain(qwrVCRegions* regions, qwrVCMemHdr* head) {
    while (head) {
        qwrVCMemHdr* next = head->next_vc_mem;
        qwrVCMemFreeRun(regions, head);
        head = next;
    }
}
