// Reader-made value changes: the build buffer of one var, the chunks cut
// from it, same-start merging, deletion and probing of chunks, and the var
// records of reader-made vars. See vcmem/dynamic_vc.h.
#include "vcmem/dynamic_vc.h"

#include <cstring>
#include <new>

#include "sys/memory.h"
#include "sys/misc.h"
#include "sys/pool.h"
#include "qwrIntervalTree.h"
#include "vcmem/vc_build_shared.h"
#include "vcmem/vc_bus_pack.h"
#include "vcmem/vc_var_access.h"

// Gathers value changes of one var in a build buffer and turns them into blocks recorded in the
// var's container. DynamicVC_GetReady sizes and lays out the buffer, DynamicVC_InsertOneVC fills
// it and empties it into blocks when it is full, and a flush writes the rest; the container's
// chain is then linked again. A chunk whose start time is taken is merged with the existing one or
// replaces it. Deletion and probing work on the finished chunks by time. Buffer, counters and
// direction are shared through the disk's qwrDynVCState, so one var is built at a time.
QWR_OWNED_DEFINE(qwrDynVCState)

using namespace vcbuild;

namespace {

constexpr uint32_t kVarStdLogic9 = 1u << 31;  // nine-state values: X scan code 37

qwrDynVCState* StateOf(qwrDisk* disk) {
    qwrData20* d = Data20(disk);
    return d ? d->dyn_vc.get() : nullptr;
}

// The buffer begins with a block header, so its arrays are reached like those of a finished block.
// The buffer must exist.
unsigned char* DataOf(qwrDynVCState& st) { return qwrVCMemData(st.buf); }

// Index of the first stored element (the earliest time).
uint32_t FirstIdx(const qwrDynVCState& st) { return st.dir ? st.capacity - st.count : 0; }

// The index is a slot of the buffer, not a position counted from the earliest element; callers add
// FirstIdx themselves.
uint64_t TimeAt(qwrDynVCState& st, uint32_t i) {
    return qwrBuildLoadXTag64(DataOf(st) + st.xtag_off + uint64_t{i} * st.time_width, st.time_width);
}

// Writes the high word first in 8 bytes, or the low word alone in 4; the caller must already have
// refused a time that needs the high word.
void StoreTime(unsigned char* p, uint32_t width, uint64_t t) {
    if (width == 8) {
        qwrVCStore32(p, static_cast<uint32_t>(t >> 32));
        qwrVCStore32(p + 4, static_cast<uint32_t>(t));
    } else {
        qwrVCStore32(p, static_cast<uint32_t>(t));
    }
}

qwaxXTag X(uint64_t v) { return qwaxXTag{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

// The smallest delta width of a block of time width T that holds d.
uint32_t DeltaWidthFor(uint64_t d, uint32_t T) {
    // The limits are exclusive: 65535 still fits 2 bytes, 65536 takes 4.
    if (d < 0x10000) return 2;
    if ((d >> 32) == 0) return 4;
    // Zero means that no width of this block can hold the delta; the merge then makes no block.
    return T == 8 ? 8 : 0;
}

// Links the var's chain again after its container changed: 0, or -1.
qwaxRC Relink(const qwrIVCContainer* t, qwrVar* var) {
    const int rc = t->LinkVCChunk(var, QWR_VM_DYNAMIC);
    // Result 1 means that the link dropped a node at a boundary, which leaves a usable chain.
    return rc == 0 || rc == 1 ? 0 : -1;
}

// The record of a chunk: plain fields; the flexible edition keeps it as a
// list node holding its block.
void InitRecord(qwrDisk* disk, qwrVCCTNRNodeUnion& r, qwrVCMemHdr* blk, uint32_t blk_idx) {
    std::memset(&r, 0, sizeof r);
    r.flag = QWR_NAV_BLK_VC << QWR_NAV_BLK_TYPE_SHIFT;
    r.blk_idx = blk_idx;
    if (disk->GetQwaxVCContainerType() == VCCTNR_FLEXIBLE) {
        r.flag |= QWR_FLEX_TYPED | (QWR_SLOT_LIST << QWR_FLEX_KIND_SHIFT);
        qwrVCCSetRecPtr(&r, blk);
    }
}

}  // namespace

// ---- the state ---------------------------------------------------------------------------

void qwrDynVCState::ReleaseBuffers() {
    qwrFree(buf);
    buf = nullptr;
    buf_size = 0;
    qwrFree(scratch);
    scratch = nullptr;
    scratch_size = 0;
    // Without a var, insertion and flush refuse to work until the next DynamicVC_GetReady, so
    // nobody writes into the freed buffer.
    var = nullptr;
    count = 0;
}

qwrDynVCState::~qwrDynVCState() {
    ReleaseBuffers();
    ReleasePropStrings();
    delete thread_history;
    thread_history = nullptr;
}

qwrDynVCState* qwrDisk::GetDynVCState() { return StateOf(this); }

void qwrDisk::CleanUpDynamicVCBuf() {
    if (qwrDynVCState* st = StateOf(this)) st->ReleaseBuffers();
}

// The tree stays owned by the state and is deleted with it, so callers must not delete it. While
// it is unset, a later call tries to build it again.
IntervalTree* qwrDisk::GetThreadHistory() {
    qwrDynVCState* st = StateOf(this);
    if (!st) {
        sysWarn("This qwax file has no thread information.\n");
        return nullptr;
    }
    if (!st->thread_history) {
        // Built from the thread records at the first request.
        const qwaxRC rc = CreateThreadHistory();
        if (rc == 1) {
            sysWarn("The thread information has not loaded.");
            return nullptr;
        }
        if (rc != 0) {
            sysWarn("Fail to create thread history.\n");
            return nullptr;
        }
    }
    return st->thread_history;
}

// ---- the build buffer --------------------------------------------------------------------

qwaxRC qwrDisk::AllocDynamicVCBuf(qwrVar* var, uint32_t capacity, char delta) {
    qwrDynVCState* st = StateOf(this);
    if (!st || !var) {
        VCB_CHECK_FAILED();
        return -1;
    }
    const uint64_t B = var->byte_count;
    // The bytes one element may take: its value, up to 8 for the time and 4 more for the extra
    // word. A 4-byte value with the extra word counts 16, so 100 elements ask for 1600 bytes, 4
    // spare bytes and the header. The spare bytes cover the rounding of the value array.
    const uint64_t e = B + ((delta || GetSeqNumSize() == 4) ? 12 : 8);
    // 64-bit sizes: a count from a file times a wide element does not wrap.
    uint64_t want = capacity ? qwrRound4(uint64_t{capacity} * e) + 4 : qwrRound4(e) + 4;
    want += QWR_VCMEM_HDR_SIZE;
    // Without a capacity the buffer gets at least the minimum size, and DynamicVC_GetReady works
    // out how many elements fit.
    if (!capacity && want < QWR_DYNVC_MIN_BUF_BYTES) want = QWR_DYNVC_MIN_BUF_BYTES;
    if (want > QWR_DYNVC_MAX_BUF_BYTES) {
        sysWarn("The build buffer of %u value changes of %u bytes is too large.\n", capacity,
                static_cast<unsigned>(B));
        return -1;
    }
    // A buffer that is large enough is kept as it is, with its old contents.
    if (st->buf && st->buf_size >= want) return 0;
    // The old contents are not carried over, so elements still waiting must be flushed before a
    // new build is prepared.
    qwrFree(st->buf);
    st->buf = static_cast<qwrVCMemHdr*>(qwrMalloc(static_cast<size_t>(want), "qwrDisk::AllocDynamicVCBuf"));
    st->buf_size = st->buf ? want : 0;
    if (!st->buf) {
        sysWarn("Memory is exhausted.\n");
        return -3;
    }
    return 0;
}

// Empties the buffer by its count alone; layout, var and direction stay, so insertion can go on at
// once.
void qwrDisk::DynamicVC_PointToBeginCursor() {
    if (qwrDynVCState* st = StateOf(this)) st->count = 0;
}

// Prepares the buffer for a var and must precede insertion. With dir 1 the elements are expected
// from late to early and fill the buffer from its end, so that they lie in rising time order
// either way. A capacity of 0 takes as many elements as the buffer holds. Elements still in the
// buffer are discarded.
qwaxRC qwrDisk::DynamicVC_GetReady(qwrVar* var, int dir, char pack, uint32_t capacity, char delta) {
    qwrDynVCState* st = StateOf(this);
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!var || !st || !t) return -1;
    const uint32_t B = var->byte_count;
    if (B > QWR_DYNVC_MAX_BYTE_COUNT) {
        sysWarn("The byte_count(%u) of this var is greater than QWAX_MAX_BIT_SIZE.\n", B);
        return -1;
    }
    if (B == 0) {
        VCB_CHECK_FAILED();
        return -1;
    }
    if (const qwaxRC rc = AllocDynamicVCBuf(var, capacity, delta); rc != 0) return rc;

    st->dir = dir == 1 ? 1 : 0;
    st->join_blk = st->dir ? t->GetVarTailVCMemHdr(var) : nullptr;
    st->var = var;
    st->delta = delta ? 1 : 0;
    // Either switch turns packing off, whatever the caller asks. The var's flag must be settled
    // before val_width is computed below, because a packed value has its own element size.
    const bool no_packing = st->no_packing || (Data20(this)->state & QWR_D20_STATE_BUS_COMPRESS_OFF);
    if (pack == 1 && !no_packing) var->inf |= QWR_VAR_INF_PACKED;
    else var->inf &= ~QWR_VAR_INF_PACKED;

    qwrData20* d = Data20(this);
    const uint8_t xtag_type = d->flush_hdr.max_xtag.H != 0 ? 1 : 0;
    st->time_width = xtag_type ? 8 : 4;
    // One word per element, kept either for a delta build or for sequence numbers; it receives the
    // argument n of the insertion.
    st->extra_width = (delta || GetSeqNumSize() == 4) ? 4 : 0;
    st->val_width = static_cast<uint32_t>(qwrVCMemElemSize(QWR_PAT_BUS, B, VarPacked(var)));

    qwrVCMemHdr* h = st->buf;
    // Only the header is cleared; the array slots hold old bytes until an insertion writes them.
    std::memset(h, 0, QWR_VCMEM_HDR_SIZE);
    h->pattern_style = QWR_PAT_BUS;
    h->xtag_type = xtag_type;
    h->width_info = static_cast<uint8_t>(st->time_width);
    h->format_info = xtag_type ? QWR_VCMEM_TIME_D8 : QWR_VCMEM_TIME_D4;
    if (delta) h->format_info |= QWR_VCMEM_DYNAMIC_LAYOUT;
    else if (st->extra_width) h->width_info |= 4u << 4;
    h->vm_idx = QWR_VM_DYNAMIC;

    uint64_t cap = capacity;
    if (!cap) {
        // Three bytes per element are added to cover the rounding of the value array. With 1-byte
        // values, 4-byte times and no extra word an element counts 8, so 110 bytes of room give 13
        // elements, cut down to 12 as a multiple of 4.
        const uint64_t per = st->time_width + B + (delta ? 7 : st->extra_width + 3);
        cap = (st->buf_size - QWR_VCMEM_HDR_SIZE) / per;
        if (cap >= 4) cap &= ~uint64_t{3};
    }
    if (cap == 0 || cap > 0xFFFFFFFFu) {
        VCB_CHECK_FAILED();
        return -1;
    }
    st->capacity = static_cast<uint32_t>(cap);
    st->val_off = 0;
    // Values, times and extra words follow each other as separate arrays, the times on a 4-byte
    // boundary. With a capacity of 10, 3-byte values and 4-byte times, the times start at 32 and
    // the extra words at 72.
    st->xtag_off = qwrRound4(cap * st->val_width);
    st->extra_off = st->xtag_off + cap * st->time_width;
    st->count = 0;

    // In session range mode no container is needed, because blocks are hung directly on the var's
    // chain.
    if (!t->VarHasVCCtnr(var) && !IsLoadSessionRangeMode()) {
        qwrVCRegions* regions = GetVCRegions();
        if (!regions || !regions->InitVm(QWR_VM_DYNAMIC)) return -3;
        // Chunks are kept in start-time order (xtag-type word 1: full times).
        qwrVCCtnr* c = t->CreateListVCCtnr(regions, 1, 1);
        if (!c) {
            sysWarn("Out of memory, failed to allocate a vc container.\n");
            return -3;
        }
        qwrVarVCContainer(var) = c;
    }
    // The running counter is started once per state and goes on across later builds; it starts at
    // -1 when elements are prepended.
    if (!st->prepared_once) {
        st->prepared_once = 1;
        st->running = st->dir ? -1 : 0;
    }
    st->x_seen = 0;
    st->prev_xtag = 0;
    // The largest step and the X mark are reset here and not after a flush, so they carry over to
    // later chunks of the same build.
    st->max_delta = 0;
    return 0;
}

// ---- appending ------------------------------------------------------------------------------

qwaxRC qwrDisk::DynamicVC_InsertOneVC(const qwaxXTag* xtag, unsigned n, const unsigned char* value) {
    return DynamicVC_InsertOneVC(xtag, nullptr, nullptr, n, value, 1, 0, 0);
}

qwaxRC qwrDisk::DynamicVC_InsertOneVC(const qwaxXTag* xtag, unsigned n, const unsigned char* value, char check) {
    return DynamicVC_InsertOneVC(xtag, nullptr, nullptr, n, value, check, 0, 0);
}

// Stores one element in the next free slot. The result is 0 for a stored element and also for one
// left out as a repeat or as lying beyond the time window; -1 means refused and -3 that memory ran
// out. The two unnamed pointers are ignored.
qwaxRC qwrDisk::DynamicVC_InsertOneVC(const qwaxXTag* xtag, unsigned*, unsigned*, unsigned n,
                                      const unsigned char* value, char check, char skipValue, char skipTime) {
    qwrDynVCState* st = StateOf(this);
    if (!st || !st->var || !st->buf || !value || !xtag) {
        VCB_CHECK_FAILED();
        return -1;
    }
    qwrVar* var = st->var;
    const uint32_t B = var->byte_count;
    const uint64_t t = (uint64_t{xtag->H} << 32) | xtag->L;
    // A 32-bit buffer keeps the low word only: a later time would be cut.
    if (st->time_width == 4 && xtag->H != 0) {
        sysWarn("The time (%u, %u) does not fit the 32-bit times of this file.\n", xtag->H, xtag->L);
        return -1;
    }
    // The slot of the element inserted last. With capacity 100 and 3 elements it is 97 when
    // filling from the end, and the next goes to 96; otherwise it is 2 and the next goes to 3.
    const uint32_t prev = st->dir ? st->capacity - st->count : st->count - 1;  // when count > 0
    unsigned char* data = DataOf(*st);
    if (skipValue) {
        // A packed var's slots hold compressed bytes, which can't be compared with the plain value
        // given.
        if (!st->delta || VarPacked(var)) {
            VCB_CHECK_FAILED();
        } else if (st->count && std::memcmp(data + st->val_off + uint64_t{prev} * st->val_width, value, B) == 0) {
            return 0;
        }
    }
    if (skipTime) {
        // Here an element counts as a repeat when both its time and its word n match the last one;
        // the value is not compared.
        if (!st->delta) {
            VCB_CHECK_FAILED();
        } else if (st->count && qwrVCLoad32(data + st->extra_off + uint64_t{prev} * 4) == n && TimeAt(*st, prev) == t) {
            return 0;
        }
    }
    // The search stops at the first X found, since the marks on the build and on the var are then
    // set. Times up to x_check_xtag are not searched.
    if (check == 1 && !st->x_seen && t > st->x_check_xtag) {
        char has_x = 0, has_z = 0;
        qwaxFindXZInValue(static_cast<int>(B), reinterpret_cast<const char*>(value),
                          (var->inf & kVarStdLogic9) ? 37u : 257u, 0, &has_x, &has_z);
        if (has_x) {
            st->x_seen = 1;
            var->inf |= QWR_VAR_INF_HAS_X;
        }
    }
    if (st->time_window_limit && var->top_idcode == 0 && t > st->time_window_end) return 0;
    if (st->count == st->capacity) {
        // A successful build empties the buffer, so the slot computed below starts again at the
        // end from which the buffer is filled.
        if (DynamicVC_BuildDltVCMem(var, 0) != 0) return -1;
        data = DataOf(*st);
    }
    const uint32_t at = st->dir ? st->capacity - 1 - st->count : st->count;
    unsigned char* vp = data + st->val_off + uint64_t{at} * st->val_width;
    if (VarPacked(var)) {
        const uint32_t need = static_cast<uint32_t>(qwrRound4(B));
        if (st->scratch_size < need) {
            qwrFree(st->scratch);
            st->scratch = static_cast<unsigned char*>(qwrMalloc(need, "__AllocDecodeBuf"));
            st->scratch_size = st->scratch ? need : 0;
            if (!st->scratch) return -3;
        }
        // The packing works in place, so it runs on a copy and the caller's value stays unchanged.
        // The copy's size is rounded up to 4 bytes, so a 5-byte value gets 8; the slot takes the
        // first val_width bytes of the result.
        std::memcpy(st->scratch, value, B);
        __CompressBCNVC(st->scratch, B);
        std::memcpy(vp, st->scratch, st->val_width);
    } else {
        std::memcpy(vp, value, B);
    }
    StoreTime(data + st->xtag_off + uint64_t{at} * st->time_width, st->time_width, t);
    // The first element after an empty buffer has no step. Later ones use the absolute distance,
    // because times fall when the buffer is filled from its end.
    if (st->count) {
        const uint64_t step = t > st->prev_xtag ? t - st->prev_xtag : st->prev_xtag - t;
        if (step > st->max_delta) st->max_delta = step;
    }
    st->prev_xtag = t;
    if (st->extra_width) qwrVCStore32(data + st->extra_off + uint64_t{at} * 4, n);
    ++st->count;
    st->running += st->dir ? -1 : 1;
    return 0;
}

// ---- flushing -------------------------------------------------------------------------------

qwaxRC qwrDisk::DynamicVC_Flush(char tervix) {
    qwrDynVCState* st = StateOf(this);
    if (!st || !st->var) {
        VCB_CHECK_FAILED();
        return -1;
    }
    // An empty buffer is a success and makes no chunk. The tervix mark goes into the record of
    // each chunk built here, except in a delta build, which does not pass it on.
    if (st->count && DynamicVC_BuildDltVCMem(st->var, tervix) != 0) return -1;
    return 0;
}

// Writes the buffer as one block with full-width times, instead of cutting it into chunks with
// short time deltas.
qwaxRC qwrDisk::DynamicVC_Flush2() {
    qwrDynVCState* st = StateOf(this);
    if (!st || !st->buf || !st->var) {
        VCB_CHECK_FAILED();
        return -1;
    }
    // A block that could not be made or inserted is reported, not hidden.
    return st->count ? DynamicVC_BuildVCMem(st->var) : 0;
}

// The block is inserted first, then the chain is linked, and the buffer is emptied last, so a
// failure leaves the elements in the buffer. Session range mode skips the link because the block
// was already hung on the chain.
qwaxRC qwrDisk::DynamicVC_BuildVCMem(qwrVar* var) {
    if (const qwaxRC rc = DynamicVC_BuildAndInsertBCNVCMem(var); rc != 0) return rc;
    if (!IsLoadSessionRangeMode() && Relink(GetQwaxVCContainer(), var) != 0) return -1;
    DynamicVC_PointToBeginCursor();
    return 0;
}

// Copies the whole buffer into one new block and gives it to the container, or to the var's chain
// in session range mode. It doesn't empty the buffer; DynamicVC_BuildVCMem does that. A block the
// container refuses is freed here.
qwaxRC qwrDisk::DynamicVC_BuildAndInsertBCNVCMem(qwrVar* var) {
    qwrDynVCState* st = StateOf(this);
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrVCRegions* regions = GetVCRegions();
    if (!st || !st->buf || !var || !t || !regions) {
        VCB_CHECK_FAILED();
        return -1;
    }
    const uint32_t n = st->count;
    const uint32_t f = FirstIdx(*st);
    qwrVCRunShape shape;
    shape.pattern = QWR_PAT_BUS;
    shape.xtag_type = st->buf->xtag_type;
    shape.time_code = st->time_width == 8 ? QWR_VCMEM_TIME_D8 : QWR_VCMEM_TIME_D4;
    shape.full_width = static_cast<uint8_t>(st->time_width);
    // In a delta build the extra words are announced by the layout bit and not as sequence
    // numbers. Either way they are copied to the layout's seq_off below.
    shape.seq_width = st->delta ? 0 : static_cast<uint8_t>(st->extra_width);
    shape.format_bits = st->delta ? QWR_VCMEM_DYNAMIC_LAYOUT : 0;
    shape.elem_size = st->val_width;
    qwrVCMemHdr* blk = qwrVCMemNewRun(regions, QWR_VM_DYNAMIC, shape, n);
    if (!blk) {
        sysWarn("Memory is exhausted.\n");
        return -3;
    }
    const qwrVCMemLayout L = qwrVCMemComputeLayout(blk, st->val_width);
    unsigned char* src = DataOf(*st);
    unsigned char* dst = qwrVCMemData(blk);
    std::memcpy(dst + L.val_off, src + st->val_off + uint64_t{f} * st->val_width, uint64_t{n} * st->val_width);
    std::memcpy(dst + L.xtag_off, src + st->xtag_off + uint64_t{f} * st->time_width, uint64_t{n} * st->time_width);
    if (st->extra_width) std::memcpy(dst + L.seq_off, src + st->extra_off + uint64_t{f} * 4, uint64_t{n} * 4);
    // Full-width times from base 0.
    blk->base_xtag = uint2{0, 0};

    // The block is appended behind the tail, or becomes the head of an empty chain, and no record
    // is made for it.
    if (IsLoadSessionRangeMode()) {
        qwrVCMemHdr* tail = t->GetVarTailVCMemHdr(var);
        if (tail) {
            t->SetNextVCMemHdr(tail, blk);
            t->SetPrevVCMemHdr(blk, tail);
        } else {
            t->SetVarHeadVCMemHdr(var, blk);
        }
        t->SetVarTailVCMemHdr(var, blk);
        return 0;
    }
    auto* ctnr = static_cast<qwrVCCtnr*>(qwrVarVCContainer(var));
    if (!ctnr) {
        qwrVCMemFreeRun(regions, blk);
        VCB_CHECK_FAILED();
        return -1;
    }
    // A packed member's block fills the member node of its top block, in the
    // tree copied from its top var. A member of a top var read as one
    // whole-file chain has no such tree: its container is a plain chunk list
    // like a dynamic var's.
    const bool memberNode = var->top_idcode != 0 && GetQwaxVCContainerType() == VCCTNR_AVL && t->IsPackedCtnr(ctnr);
    // A member's block must carry the index of the node already waiting for it; other blocks take
    // the next number of the disk's chunk sequence.
    blk->blk_idx = memberNode ? st->member_blk_idx : ++st->chunk_seq;
    qwrVCCTNRNodeUnion r;
    InitRecord(this, r, blk, blk->blk_idx);
    // The offset is needed beside the index, because in block order the tree finds a node by both.
    if (memberNode) r.blk_off = st->member_blk_off;
    t->SetVCCount(&r, n);
    t->SetGotX(&r, st->x_seen);
    const qwaxXTag s = X(TimeAt(*st, f)), c = X(TimeAt(*st, f + n - 1)), m = X(st->max_delta);
    t->SetStartXTag(&r, s.H, s.L);
    t->SetCloseXTag(&r, c.H, c.L);
    t->SetMaxDeltaXTag(&r, m.H, m.L);
    // For a member the node exists already and just receives its block; otherwise a new node is
    // inserted.
    const int rc = memberNode ? t->SetPackedMemberNodeVCMemHdr(ctnr, &r, blk)
                              : t->InsertVCChunk(ctnr, &r, blk, QWR_VM_DYNAMIC);
    if (rc != 0) {
        // Refused (a chunk starts there, or memory ran out): not kept.
        sysWarn("The value changes built for the var could not be inserted (%d).\n", rc);
        qwrVCMemFreeRun(regions, blk);
        return -1;
    }
    return 0;
}

// Cuts the buffer into chunks with the narrowest time deltas the search allows, inserts them and
// links the chain once at the end. A failure part way leaves the buffer filled and the chunks
// already inserted in the container.
qwaxRC qwrDisk::DynamicVC_BuildDltVCMem(qwrVar* var, char tervix) {
    qwrDynVCState* st = StateOf(this);
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!st || !st->buf || !var || !t) {
        VCB_CHECK_FAILED();
        return -1;
    }
    // A delta build is not cut: it becomes one block with full-width times.
    if (st->delta) return DynamicVC_BuildVCMem(var);
    st->prev_xtag = 0;
    if (st->dir && st->count && !st->no_boundary_check && !VarPacked(var)) {
        // The first stored value repeats the last value of the var's tail block.
        qwrVCMemHdr* tail = t->GetVarTailVCMemHdr(var);
        if (tail && tail->pattern_style == QWR_PAT_BUS && qwrVCMemHdr::GetRealCount(tail) != 0) {
            const qwrVCMemLayout L = qwrVCMemComputeLayout(tail, st->val_width);
            const uint32_t f = FirstIdx(*st);
            if (L.ok && std::memcmp(qwrVCMemValAt(tail, L, qwrVCMemHdr::GetLastRealIdx(tail)),
                                    DataOf(*st) + st->val_off + uint64_t{f} * st->val_width, st->val_width) == 0) {
                // When filling from the end, a smaller count moves the first slot up, so this
                // drops the earliest element: with capacity 100 and 3 elements the first slot goes
                // from 97 to 98. If it was the only one, nothing is left to build.
                --st->count;
                if (!st->count) return 0;
            }
        }
    }
    if (st->dir) st->running -= static_cast<int32_t>(st->count);
    // Computed again here, since the drop above may have moved the first slot.
    const uint32_t f = FirstIdx(*st);
    const unsigned char* xt = DataOf(*st) + st->xtag_off + uint64_t{f} * st->time_width;
    unsigned start = 0, remaining = st->count;
    // The search sets last to the end of the next range and is what lowers remaining; nothing else
    // in the loop does. The ranges don't overlap, because the next begins one past last.
    while (remaining) {
        unsigned last = start;
        const int r = st->time_width == 8 ? __Search4BTagRange(start, &last, &remaining, xt, st->time_width)
                                          : __Search2BTagRange(start, &last, &remaining, xt, st->time_width);
        // A result of 0 selects deltas of half the full time width, that is 4 bytes for 8-byte
        // times and 2 for 4-byte times; otherwise the full width is used.
        const unsigned w = st->time_width == 8 ? (r == 0 ? 4 : 8) : (r == 0 ? 2 : 4);
        if (!DynamicVC_BuildAndInsertBCNDltVCMem(var, f + start, f + last, w, tervix)) return -1;
        start = last + 1;
    }
    if (Relink(t, var) != 0) return -1;
    DynamicVC_PointToBeginCursor();
    return 0;
}

// Turns the buffer slots first to last, both included, into one chunk. The returned block belongs
// to the container and may be a merged block instead of the one made here; null means that nothing
// was kept of this chunk.
qwrVCMemHdr* qwrDisk::DynamicVC_BuildAndInsertBCNDltVCMem(qwrVar* var, unsigned first, unsigned last, unsigned width,
                                                          char tervix) {
    qwrDynVCState* st = StateOf(this);
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrVCRegions* regions = GetVCRegions();
    auto* ctnr = var ? static_cast<qwrVCCtnr*>(qwrVarVCContainer(var)) : nullptr;
    if (!st || !t || !regions || !ctnr || last < first) {
        VCB_CHECK_FAILED();
        return nullptr;
    }
    const uint32_t n = last - first + 1;
    qwrVCRunShape shape;
    shape.pattern = QWR_PAT_BUS;
    shape.xtag_type = st->buf->xtag_type;
    shape.time_code = qwrVCMemTimeCode(width);
    shape.full_width = static_cast<uint8_t>(st->time_width);
    shape.seq_width = static_cast<uint8_t>(st->extra_width);
    shape.elem_size = st->val_width;
    qwrVCMemHdr* blk = qwrVCMemNewRun(regions, QWR_VM_DYNAMIC, shape, n);
    if (!blk) {
        sysWarn("Out of memory, failed to allocate a bcn comm vc_mem.\n");
        return nullptr;
    }
    const qwrVCMemLayout L = qwrVCMemComputeLayout(blk, st->val_width);
    unsigned char* src = DataOf(*st);
    unsigned char* dst = qwrVCMemData(blk);
    // The earliest time of the range becomes the base from which the element times are stored, and
    // later the start time in the record.
    const uint64_t base = TimeAt(*st, first);
    blk->base_xtag = st->time_width == 8 ? U2(base) : uint2{0, static_cast<uint32_t>(base)};
    std::memcpy(dst + L.val_off, src + st->val_off + uint64_t{first} * st->val_width, uint64_t{n} * st->val_width);
    uint64_t prev = base;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t ti = TimeAt(*st, first + i);
        if (qwrVCMemWriteXTag(blk, dst + L.xtag_off, width, i, U2(ti)) != 0) {
            qwrVCMemFreeRun(regions, blk);
            VCB_CHECK_FAILED();
            return nullptr;
        }
        // The times must not fall within the range, as the subtraction is unsigned. Times 100,
        // 130, 200 give steps of 0, 30 and 70, and prev ends at 200, the record's close time.
        if (ti - prev > st->max_delta) st->max_delta = ti - prev;
        prev = ti;
    }
    if (st->extra_width) std::memcpy(dst + L.seq_off, src + st->extra_off + uint64_t{first} * 4, uint64_t{n} * 4);

    blk->blk_idx = ++st->chunk_seq;
    qwrVCCTNRNodeUnion r;
    InitRecord(this, r, blk, blk->blk_idx);
    t->SetVCCount(&r, n);
    t->SetGotX(&r, st->x_seen);
    t->SetTervixTag(&r, tervix ? 1 : 0);
    const qwaxXTag s = X(base), c = X(prev), m = X(st->max_delta);
    t->SetStartXTag(&r, s.H, s.L);
    t->SetCloseXTag(&r, c.H, c.L);
    t->SetMaxDeltaXTag(&r, m.H, m.L);

    int rc = t->InsertVCChunk(ctnr, &r, blk, QWR_VM_DYNAMIC);
    if (rc == 0) return blk;
    // In start-time order an equal record means a chunk with the same start, so the two can be
    // joined. The merge takes over the new block and frees it whether it succeeds or not.
    if (rc == 2 && t->GetCtnrCmpFunc(ctnr) == t->GetStartOrderCmpFunc(ctnr))
        return DynamicVC_MergeWithExistingVCMem(var, &r, blk);
    if (rc == 2 || rc == 4) {
        // A tervix chunk starts there: it is replaced.
        DynamicVC_DeleteChunk(var, &s, nullptr);
        rc = t->InsertVCChunk(ctnr, &r, blk, QWR_VM_DYNAMIC);
        if (rc == 0) return blk;
        if (rc == 2) {
            sysWarn("Duplicate key in DynamicVC_BuildAndInsertBCNDltVCMem().\n");
            VCB_CHECK_FAILED();
        }
    }
    // Not inserted: the block is not kept.
    qwrVCMemFreeRun(regions, blk);
    return nullptr;
}

// Joins the new block with the one that starts at the same time into a third block and puts that
// into the existing node. On success both old blocks are freed; on failure the old one stays in
// place and the new one is freed.
qwrVCMemHdr* qwrDisk::DynamicVC_MergeWithExistingVCMem(qwrVar* var, const qwrVCCTNRNodeUnion* rec,
                                                       qwrVCMemHdr* nblk) {
    qwrDynVCState* st = StateOf(this);
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrVCRegions* regions = GetVCRegions();
    auto* ctnr = var ? static_cast<qwrVCCtnr*>(qwrVarVCContainer(var)) : nullptr;
    if (!st || !t || !regions || !ctnr || !rec || !nblk) {
        VCB_CHECK_FAILED();
        return nullptr;
    }
    qwrVCCNode* node = t->GetNodeBysStartTime(ctnr, &rec->start_xtag);
    qwrVCMemHdr* oblk = node ? t->GetNodeVCMemHdr(node) : nullptr;
    if (!oblk || oblk->pattern_style != nblk->pattern_style) {
        qwrVCMemFreeRun(regions, nblk);
        return nullptr;
    }
    // Copied out, because the node whose record goes into it is rewritten below.
    const qwrVCCTNRNodeUnion merged = *t->MergeRecords(ctnr, t->GetNodeRecord(node), rec);
    const bool new_first = st->dir && st->prepend_mode;
    // The parts are put one behind the other and not sorted by time; the new one comes first only
    // when prepending in prepend_mode.
    qwrVCMemHdr* parts[2] = {new_first ? nblk : oblk, new_first ? oblk : nblk};
    const uint32_t e = st->val_width;
    const qwrVCMemLayout L0 = qwrVCMemComputeLayout(parts[0], e), L1 = qwrVCMemComputeLayout(parts[1], e);
    if (!L0.ok || !L1.ok) {
        qwrVCMemFreeRun(regions, nblk);
        VCB_CHECK_FAILED();
        return nullptr;
    }
    // Added in 64 bits, so that a sum beyond a 32-bit element count is noticed below instead of
    // wrapping.
    const uint64_t total = uint64_t{L0.n} + L1.n;
    const uint64_t base = U64(oblk->base_xtag);
    // The widest step from the shared start decides the delta width.
    uint64_t widest = 0;
    for (int p = 0; p < 2; ++p) {
        const qwrVCMemLayout& L = p ? L1 : L0;
        for (uint32_t i = 0; i < L.n; ++i) {
            uint2 ti{0, 0};
            qwrVCMemReadXTag(parts[p], qwrVCMemXTagArea(parts[p], L), L.time_width, i, &ti);
            if (U64(ti) - base > widest) widest = U64(ti) - base;
        }
    }
    // The joined run may need wider deltas than the widths chosen for its parts: an element 70000
    // after the base takes 4 bytes even if others fit in 2.
    const uint32_t width = DeltaWidthFor(widest, st->time_width);
    qwrVCRunShape shape;
    shape.pattern = oblk->pattern_style;
    shape.xtag_type = oblk->xtag_type;
    shape.time_code = qwrVCMemTimeCode(width);
    shape.full_width = static_cast<uint8_t>(qwrVCMemFullTimeWidth(oblk));
    shape.seq_width = static_cast<uint8_t>(qwrVCMemSeqWidth(oblk));
    shape.elem_size = e;
    qwrVCMemHdr* mblk = width && total <= 0xFFFFFFFFu
                            ? qwrVCMemNewRun(regions, QWR_VM_DYNAMIC, shape, static_cast<uint32_t>(total))
                            : nullptr;
    if (!mblk) {
        sysWarn("Out of memory, failed to allocate a bcn comm vc_mem.\n");
        qwrVCMemFreeRun(regions, nblk);
        return nullptr;
    }
    mblk->base_xtag = oblk->base_xtag;
    // The node's record keeps its block index, so the new block must take over the old one's
    // number.
    mblk->blk_idx = oblk->blk_idx;
    const qwrVCMemLayout M = qwrVCMemComputeLayout(mblk, e);
    uint32_t k = 0;
    for (int p = 0; p < 2; ++p) {
        const qwrVCMemLayout& L = p ? L1 : L0;
        for (uint32_t i = 0; i < L.n; ++i, ++k) {
            uint2 ti{0, 0};
            qwrVCMemReadXTag(parts[p], qwrVCMemXTagArea(parts[p], L), L.time_width, i, &ti);
            // Times are read with the width of their own part and written with the new one, so
            // parts of different delta widths can be joined.
            qwrVCMemWriteXTag(mblk, qwrVCMemXTagArea(mblk, M), width, k, ti);
            std::memcpy(qwrVCMemValAt(mblk, M, k), qwrVCMemValAt(parts[p], L, i), e);
            if (M.seq_width) std::memcpy(qwrVCMemSeqAt(mblk, M, k), qwrVCMemSeqAt(parts[p], L, i), M.seq_width);
        }
    }
    // The node is changed in place and not inserted again: the start time is the shared one, so
    // its position in start-time order stays right.
    t->SetNodeVCCount(node, merged.vc_count);
    t->SetNodeStartXTag(node, merged.start_xtag.H, merged.start_xtag.L);
    t->SetNodeCloseXTag(node, merged.close_xtag.H, merged.close_xtag.L);
    t->SetNodeMaxDeltaXTag(node, merged.max_delta_xtag.H, merged.max_delta_xtag.L);
    // The X mark is only added; a new chunk without X doesn't clear one the node already has.
    if (t->GetGotX(rec)) t->SetNodeGotX(node, 1);
    t->SetNodeVCMemHdr(node, mblk);
    t->SetVCMemHdrNode(mblk, node);
    // The old block leaves the chain when the caller links it again.
    qwrVCMemHdr* prev = oblk->prev_vc_mem;
    qwrVCMemHdr* next = oblk->next_vc_mem;
    mblk->prev_vc_mem = prev;
    mblk->next_vc_mem = next;
    if (prev) prev->next_vc_mem = mblk;
    if (next) next->prev_vc_mem = mblk;
    // Head and tail must move to the new block before the old one is freed, or the var's chain
    // would begin or end in freed memory.
    if (t->GetVarHeadVCMemHdr(var) == oblk) t->SetVarHeadVCMemHdr(var, mblk);
    if (t->GetVarTailVCMemHdr(var) == oblk) t->SetVarTailVCMemHdr(var, mblk);
    qwrVCMemFreeRun(regions, oblk);
    qwrVCMemFreeRun(regions, nblk);
    return mblk;
}

// ---- deleting and probing chunks ------------------------------------------------------------

qwaxRC qwrDisk::DynamicVC_DeleteChunk(qwrVar* var, const qwaxXTag* xtag) { return DynamicVC_DeleteChunk(var, xtag, nullptr); }

qwaxRC qwrDisk::DynamicVC_DeleteChunk(const qwaxXTag* xtag, qwrVCMemHdr* blk) {
    qwrDynVCState* st = StateOf(this);
    return DynamicVC_DeleteChunk(st ? st->var : nullptr, xtag, blk);
}

qwaxRC qwrDisk::DynamicVC_DeleteChunk(const qwaxXTag* xtag) { return DynamicVC_DeleteChunk(xtag, nullptr); }

// Deletes the tervix chunk that starts at the time, together with its block. A chunk without the
// tervix tag is left alone and gives -1, as do an empty container and a time at which no chunk
// starts. The block argument is ignored.
qwaxRC qwrDisk::DynamicVC_DeleteChunk(qwrVar* var, const qwaxXTag* xtag, qwrVCMemHdr*) {
    if (!var || !xtag) {
        VCB_CHECK_FAILED();
        return -1;
    }
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrVCRegions* regions = GetVCRegions();
    auto* ctnr = static_cast<qwrVCCtnr*>(qwrVarVCContainer(var));
    if (!t || !regions || !ctnr || t->IsCtnrEmpty(ctnr)) return -1;
    qwrVCCNode* node = t->GetNodeByTime(ctnr, xtag);
    // Where two chunks meet, the lookup by time may give the one that ends
    // at the time; the chunk to delete is the one that starts there.
    if (node) {
        const qwaxXTag s = t->GetNodeStartXTag(node);
        if (s.H != xtag->H || s.L != xtag->L) node = t->GetNodeBysStartTime(ctnr, xtag);
    }
    if (!node || !t->GetNodeTervixTag(node)) return -1;
    qwrVCMemHdr* b = t->GetNodeVCMemHdr(node);
    // Checked while the node still exists: once the node is gone, a block with an unknown region
    // could neither be freed nor found again.
    if (b && !regions->Get(b->vm_idx)) {
        VCB_CHECK_FAILED();
        return -1;
    }
    // The node goes first: a block is freed only once nothing refers to it.
    if (t->DeleteNode(ctnr, t->GetNodeRecord(node)) != 0) return -1;
    if (b) {
        // The neighbours, head and tail are led past the block before it is freed, since linking
        // the chain again may still walk the old pointers.
        if (b->prev_vc_mem) b->prev_vc_mem->next_vc_mem = b->next_vc_mem;
        if (b->next_vc_mem) b->next_vc_mem->prev_vc_mem = b->prev_vc_mem;
        if (t->GetVarHeadVCMemHdr(var) == b) t->SetVarHeadVCMemHdr(var, b->next_vc_mem);
        if (t->GetVarTailVCMemHdr(var) == b) t->SetVarTailVCMemHdr(var, b->prev_vc_mem);
        qwrVCMemFreeRun(regions, b);
    }
    // An emptied container has nothing to link, so head and tail are cleared directly.
    if (!t->IsCtnrEmpty(ctnr)) return Relink(t, var);
    t->SetVarHeadVCMemHdr(var, nullptr);
    t->SetVarTailVCMemHdr(var, nullptr);
    return 0;
}

qwaxRC qwrDisk::DynamicVC_ProbeTervixExtraChunk(const qwaxXTag* xtag) {
    qwrDynVCState* st = StateOf(this);
    if (!st || !st->var) return QWR_DYNVC_PROBE_NONE;
    return DynamicVC_ProbeTervixExtraChunk(st->var, xtag);
}

// Tells how a time relates to the chunks: at the start of a tervix chunk, inside an ordinary
// chunk, or neither. A tervix chunk answers at its exact start time alone; a later time within it
// gives QWR_DYNVC_PROBE_NONE. Without the reader's data the result is -1.
qwaxRC qwrDisk::DynamicVC_ProbeTervixExtraChunk(qwrVar* var, const qwaxXTag* xtag) {
    if (!Data20(this)) return -1;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    auto* ctnr = var ? static_cast<qwrVCCtnr*>(qwrVarVCContainer(var)) : nullptr;
    if (!t || !ctnr || !xtag || t->IsCtnrEmpty(ctnr)) return QWR_DYNVC_PROBE_NONE;
    qwrVCCNode* node = t->GetNodeByTime(ctnr, xtag);
    if (!node) return QWR_DYNVC_PROBE_NONE;
    const uint64_t x = (uint64_t{xtag->H} << 32) | xtag->L;
    const qwaxXTag s = t->GetNodeStartXTag(node), c = t->GetNodeCloseXTag(node);
    if (s.H != xtag->H || s.L != xtag->L) {
        // Where two chunks meet, the lookup by time may give the one that
        // ends at the time: a tervix chunk that starts there is the answer.
        qwrVCCNode* at = t->GetNodeBysStartTime(ctnr, xtag);
        if (at && t->GetNodeTervixTag(at)) return QWR_DYNVC_PROBE_TERVIX_START;
    }
    const uint64_t s64 = (uint64_t{s.H} << 32) | s.L, c64 = (uint64_t{c.H} << 32) | c.L;
    if (t->GetNodeTervixTag(node)) return x == s64 ? QWR_DYNVC_PROBE_TERVIX_START : QWR_DYNVC_PROBE_NONE;
    // Both ends belong to the chunk: for one from 100 to 200, the time 200 is inside and 201 is
    // not. The test is needed because the lookup may return a neighbouring chunk for a time in a
    // gap or before the first chunk.
    return x >= s64 && x <= c64 ? QWR_DYNVC_PROBE_INSIDE : QWR_DYNVC_PROBE_NONE;
}

// ---- var records of reader-made vars --------------------------------------------------------

qwrVar* qwrDisk::GetOneDynamicVarHdl() {
    qwrData20* d = Data20(this);
    if (!d) return nullptr;
    // The pool is made at the first request and then serves later ones.
    if (!d->core_var_pool) {
        d->core_var_pool = sysCreatePool("qwrCoreVarPool", sizeof(qwrVar));
        if (!d->core_var_pool) {
            sysWarn("Memory is exhausted when creating core var pool.\n");
            return nullptr;
        }
    }
    auto* v = static_cast<qwrVar*>(sysGetPool(d->core_var_pool));
    if (!v) return nullptr;
    // A record may come back from FreeOneDynamicVarHdl with old contents, so it is cleared first;
    // the range reset and the flag must follow, or the clearing would wipe them.
    std::memset(static_cast<void*>(v), 0, sizeof *v);
    qwrVarResetRealRange(v);
    v->inf2 |= QWR_VAR_INF2_NO_IDCODE;
    return v;
}

// Gives a record back to the pool of GetOneDynamicVarHdl, so it must have come from there. The
// container and blocks hung on it are not released here.
qwaxRC qwrDisk::FreeOneDynamicVarHdl(qwrVar* var) {
    qwrData20* d = Data20(this);
    if (!var || !d || !d->core_var_pool) {
        VCB_CHECK_FAILED();
        return -1;
    }
    qwrDynVCState* st = StateOf(this);
    // A build still under way for this var loses its target, so later insertions and flushes are
    // refused instead of writing to a record that may be handed out again.
    if (st && st->var == var) st->var = nullptr;
    // The property block itself stays with the state and is freed by the next
    // DynamicVC_GetReady_PROP.
    if (st && st->prop_var == var) st->prop_var = nullptr;
    sysPutPool(d->core_var_pool, var);
    return 0;
}
