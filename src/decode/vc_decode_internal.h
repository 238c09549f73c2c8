// Internal helpers of the value-change decoders (decode/*.cpp): the user
// texts of their reports, reader-data lookups and the time arithmetic they
// share. The value, decompression and memory advice texts are the build
// buffers' (vcmem/vc_build_shared.h).
#pragma once

#include <cstdint>
#include <cstring>

#include "decode/vc_decode.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "sys/byteorder.h"
#include "sys/messages.h"
#include "file/qwrVar.h"
#include "vcmem/vc_access.h"
#include "vcmem/vc_build.h"
#include "vcmem/vc_build_shared.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_mem.h"

namespace vcbuild {

// One n-byte value into host order by the var's value encoding (order: the
// file's byte-order word): encoding 3 reverses 8-byte units, 2 4-byte units,
// 1 swaps 2-byte units (not for vcd_port vars); bytes past the last whole
// unit stay. Shared by the whole-file reader and the value decoders
// (decode/vc_wholefile.cpp).
void ValueToHostOrder(uint32_t order, const qwrVar* var, unsigned char* v, uint32_t n);

}  // namespace vcbuild

namespace vcdecode {

using vcbuild::kUserDecompress;
using vcbuild::kUserNoMemory;
using vcbuild::kUserVCData;  // the value advice

// The data advice.
inline constexpr char kUserData[] =
    "The data stored in the QWAX file is not correct. \nA series of operation errors will occur.\nRegenerating the "
    "QWAX file to get correct data may be needed. \nIf the error still exists, contact your local Kestrava support "
    "for help.\n";

// Reports of damaged data (never fatal) and internal inconsistencies.
#define VCD_REPORT(dbg, user) ReportReaderError(-1, (dbg), (user), __FILE__, __LINE__)
#define VCD_REPORT_MEM(dbg) ReportReaderError(0, (dbg), vcdecode::kUserNoMemory, __FILE__, __LINE__)
#define VCD_INTERNAL() sysCnlAssert(__FILE__, __LINE__)

inline constexpr char kOutOfMemory[] = "Out of memory, failed to allocate a bcn comm vc_mem.\n";

inline qwrData20* Data20(const qwrDisk* d) { return vcbuild::Data20(d); }

// The file's container table and its read mode, looked up inline: the frame of
// every decoded node asks for them several times (the same answers as
// qwrDisk::GetQwaxVCContainer, GetQwaxVCContainerType and IsRTDReadMode).
inline const qwrIVCContainer* Ctnr(const qwrDisk* d) {
    const qwrData20* d20 = Data20(d);
    return d20 ? d20->svc.vc_container : nullptr;
}
inline bool FlexCtnr(const qwrDisk* d) {
    const qwrData20* d20 = Data20(d);
    return d20 && d20->svc.vc_container_type == VCCTNR_FLEXIBLE;
}
inline bool RTDMode(const qwrDisk* d) {
    const qwrData20* d20 = Data20(d);
    return d20 && (d20->state & QWR_D20_STATE_RTD_KXW) != 0;
}
// The file's decoding state once made ready (the first call of
// qwrDisk::GetVCDecodeState chooses its delta-time reader; later calls read
// it directly).
inline qwrVCDecodeState* State(qwrDisk* d) {
    if (const qwrVCWorkerBinding* w = qwrVCBoundWorker; w && w->disk == d) return w->state;
    const qwrData20* d20 = Data20(d);
    qwrVCDecodeState* st = d20 ? d20->vc_decode.get() : nullptr;
    return st && st->delta_reader ? st : d->GetVCDecodeState();
}
// The file's value-change regions and scan buffers once made (the first
// call of qwrDisk::GetVCRegions or GetVCScanBuf makes them; later nodes read
// them directly).
inline qwrVCRegions* Regions(qwrDisk* d) {
    const qwrData20* d20 = Data20(d);
    qwrVCBuildState* st = d20 ? d20->vc_build.get() : nullptr;
    return st && st->access ? &st->access->Regions() : d->GetVCRegions();
}
inline qwaxRC ScanBuf(qwrDisk* d, char chainBlk, qwrScanBuf** out) {
    if (const qwrVCWorkerBinding* w = qwrVCBoundWorker; w && w->disk == d) {
        // A chain block is read on the calling thread.
        *out = chainBlk ? nullptr : w->sbuf;
        return chainBlk ? -1 : 0;
    }
    const qwrData20* d20 = Data20(d);
    qwrVCBuildState* st = d20 ? d20->vc_build.get() : nullptr;
    qwrScanBuf* s = !st ? nullptr : chainBlk ? st->vc_chain_sbuf : st->vc_sbuf;
    if (!s) return d->GetVCScanBuf(chainBlk, out);
    *out = s;
    return 0;
}

inline uint64_t U64(const uint2& t) { return (uint64_t{t.H} << 32) | t.L; }
inline uint2 U2(uint64_t v) { return uint2{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }
inline bool SameXTag(const uint2& a, const uint2& b) { return a.H == b.H && a.L == b.L; }
inline constexpr uint2 kNoXTag{0xFFFFFFFFu, 0xFFFFFFFFu};
// A node's glitch watch starts again: no time seen yet, no glitch found.
inline void ResetGlitch(qwrVCDecodeState* st) {
    st->prev_xtag = kNoXTag;
    st->has_glitch = 0;
}

// The full-width time at p of a block of time type xtagType.
inline uint2 LoadXTag(const unsigned char* p, uint8_t xtagType) {
    return xtagType == 1 ? uint2{qwrVCLoad32(p), qwrVCLoad32(p + 4)} : uint2{0, qwrVCLoad32(p)};
}
inline uint32_t XTagWidth(uint8_t xtagType) { return xtagType == 1 ? 8u : 4u; }

// b - a of two times of a block: 32-bit blocks modulo 2^32, 64-bit blocks
// the absolute difference.
inline uint64_t XTagDiff(const uint2& b, const uint2& a, uint8_t xtagType) {
    if (xtagType != 1) return static_cast<uint32_t>(b.L - a.L);
    const uint64_t x = U64(b), y = U64(a);
    return x >= y ? x - y : y - x;
}
// t + d in the block's arithmetic.
inline uint2 XTagAdd(const uint2& t, uint64_t d, uint8_t xtagType) {
    if (xtagType != 1) return uint2{0, static_cast<uint32_t>(t.L + static_cast<uint32_t>(d))};
    return U2(U64(t) + d);
}

// The var's value encoding (low byte of the flag word) and value size.
inline void SetVarEncoding(qwrVar* v, uint8_t enc) { vcbuild::SetVarEncoding(v, enc); }

// The var's container, or null.
inline qwrVCCtnr* VarCtnr(qwrVar* v) { return v ? static_cast<qwrVCCtnr*>(v->vc_container) : nullptr; }

}  // namespace vcdecode

namespace vcdecode {

// The scalar block a scalar reader appends to: the node's exact block of the
// decoding state, or in the common-buffer mode the scalar build buffer
// (vcmem/vc_build.h), whose shared form is cut into blocks of the var
// whenever it is full. Every append goes through Append, which also keeps
// the state's history of the last three value changes.
class ScalarSink {
public:
    // Binds to the block being filled: false when there is none.
    bool Bind(qwrDisk* disk);
    uint8_t XTagType() const { return blk_->xtag_type; }
    // The block keeps a sequence number (or, in a delta-cycle block, a delta
    // cycle) per value change.
    bool HasSeq() const { return qwrVCMemSeqWidth(blk_) != 0; }
    bool IsDeltaCycle() const { return (blk_->format_info & QWR_VCMEM_DYNAMIC_LAYOUT) != 0; }
    uint32_t Count() const { return blk_->vc_elem_count; }
    // n more value changes fit (a shared build buffer always takes more).
    bool Room(uint64_t n) const;
    // glitch: run the glitch check first. seq is the sequence number or the
    // delta cycle. -1 after the report where (the reader's name) when the
    // block is full.
    inline qwaxRC Append(qwrVar* var, const uint2& xtag, uint32_t seq, uint8_t value, bool glitch,
                         const char* where);
    // The end of a run: the common-buffer mode hands the buffer's content to
    // the var; the exact block stays with its node.
    qwaxRC Finish(qwrVar* var);
    qwrVCMemHdr* Block() const { return blk_; }

private:
    // After the time of a value change: its sequence number or delta cycle
    // where the block keeps one, then its value.
    void PutAfterTime(uint32_t seq, uint8_t value) {
        if (HasSeq() || IsDeltaCycle()) InsertOneDeltaCycle(st_->bc1_seq_cur, seq);
        *st_->bc1_val_cur++ = value;
        ++blk_->vc_elem_count;
    }
    // Append for the common-buffer mode and for a full block.
    qwaxRC AppendSlow(qwrVar* var, const uint2& xtag, uint32_t seq, uint8_t value, bool glitch, const char* where);

    qwrDisk* disk_ = nullptr;
    qwrVCDecodeState* st_ = nullptr;
    qwrVCBuildState* bs_ = nullptr;  // common-buffer mode
    qwrVCMemHdr* blk_ = nullptr;
};

// The node's bus-style block for values of valSize bytes, made ready for
// appending (BCNLOD_GetReady). wholeValues: the caller writes every byte of
// each value slot it commits, so the block is taken as it comes (a block
// reused from a free list keeps the bytes of its earlier use); otherwise the
// value array starts cleared.
qwaxRC PrepareBusBlock(qwrDisk* disk, qwrVar* var, qwrVCCNode* node, unsigned valSize, bool deltaCycle, bool keep,
                       bool wholeValues);

// Appends time t to the time array of the scalar block being filled (not
// in the common-buffer mode): a 2-byte delta from the block's base, or a
// full-width time. A block of deltas that t does not fit is first remade
// with full-width times (the state's cursors and the node's block then name
// the new one). 0, or -3 when memory is exhausted.
qwaxRC StoreScalarTime(qwrDisk* disk, qwrVCDecodeState* st, const uint2& t);

// Writes time t at cur in the block's time form: whole, or as a 2-byte delta
// from the block's base when it lies inside the node's span. False (nothing
// written) when a 2-byte block cannot hold it.
inline bool StoreTimeInPlace(unsigned char*& cur, const qwrVCMemHdr* h, const uint2& t) {
    if ((h->format_info & QWR_VCMEM_TIME_CODE_MASK) != QWR_VCMEM_TIME_D2) {
        InsertOneXTag(cur, h, t);
        return true;
    }
    const uint64_t base = U64(h->base_xtag), at = U64(t);
    if (at < base || at - base > 0xFFFF) return false;
    qwrVCStore16(cur, static_cast<uint16_t>(at - base));
    cur += 2;
    return true;
}

// The same for the bus-style block being filled (made by PrepareBusBlock):
// the value of the element being added is already in its slot.
qwaxRC StoreBusTime(qwrDisk* disk, qwrVCDecodeState* st, const uint2& t);
// Time i of the bus-style block being filled, whatever the width of its
// time array.
uint2 BusTimeAt(const qwrVCDecodeState* st, uint32_t i);

// Copies the has-glitch flag of the decoding state into the var.
inline void MarkVarGlitch(const qwrVCDecodeState* st, qwrVar* var) {
    if (st && var && st->has_glitch) var->inf |= QWR_VAR_INF_HAS_GLITCH;
}

// The count of a repeat record whose header h was read: scalar runs
// (bits 4-5 code 0: the nibble minus one, or the next byte when the nibble is
// 0) or bus runs (the nibble itself). A count code 3 gives 0 with ok false.
qwaxRC ReadRepeatCount(qwrDisk* disk, qwrScanBuf* sbuf, uint8_t h, bool scalar, uint32_t& n, bool& ok);

// A width-coded number (code 0, 1, 2 = 1, 2, 4 bytes; 3 reads 4 bytes too).
qwaxRC ReadCodedNumber(qwrDisk* disk, qwrScanBuf* sbuf, unsigned code, uint32_t& out);

// A zeroed block of size bytes from the file's value-change region, or null
// after the report (-3 in *rc; -1 for a size no node may need).
qwrVCMemHdr* AllocNodeBlock(qwrDisk* disk, uint64_t size, const char* tag, qwaxRC* rc);

// A node's block laid out for cap value changes that holds fewer: its arrays
// move to where the element access looks for them (value bytes e).
void CompactNodeBlock(qwrVCMemHdr* b, uint32_t cap, uint64_t e);

// A clock-encoded block's arrays were laid out for the capacity in its count
// word; the stored elements move down so that the word tells both.
void CompactClockEncodedBlock(qwrVCMemHdr* b, uint32_t stored);

// A zeroed block of size bytes from the file's value-change region, or null
// after the report (-3 in *rc; -1 for a size no node may need); tag names
// the allocation.
qwrVCMemHdr* AllocNodeBlock(qwrDisk* disk, uint64_t size, const char* tag, qwaxRC* rc);
// The header fields every preparing operation sets (time type, widths,
// delta-cycle layout).
void InitDecodedHeader(qwrVCMemHdr* b, uint8_t pattern, uint8_t xtagType, uint32_t seqWidth, bool dc);

// Reads what the block preparations ask of node (its record rec's count,
// block index, offset and kind, times and the file's sequence width) into
// the state's node facts, left without their node: the frame names it for
// the runs of the readers that keep it.
void NoteNodeFacts(qwrDisk* disk, qwrVCDecodeState* st, qwrVCCNode* node, const qwrVCCTNRNodeUnion* rec,
                   uint32_t count, uint32_t blkIdx, uint32_t blkOff, bool chain);

// The read-error report of a scalar reader.
inline qwaxRC ReadError(const char* dbg) {
    VCD_REPORT(dbg, kUserVCData);
    return -1;
}

// The exact block's append, written in place; the common-buffer mode and a
// full block (whose report comes from there) take AppendSlow.
[[gnu::always_inline]] inline qwaxRC ScalarSink::Append(qwrVar* var, const uint2& xtag, uint32_t seq,
                                                        uint8_t value, bool glitch, const char* where) {
    if (bs_ || blk_->vc_elem_count >= st_->bc1_cap) return AppendSlow(var, xtag, seq, value, glitch, where);
    if (glitch) st_->CheckGlitch(xtag);
    if (!StoreTimeInPlace(st_->bc1_xtag_cur, blk_, xtag)) {
        if (const qwaxRC rc = StoreScalarTime(disk_, st_, xtag); rc != 0) return rc;
        blk_ = st_->bc1_vc_mem;
    }
    PutAfterTime(seq, value);
    st_->PushScalarHistory(xtag, value);
    return 0;
}

// ---- streaks of value changes written in place ----

// The time array, count and glitch state of a node's exact block (not in the
// common-buffer mode, no sequence numbers or delta cycles) held in locals
// while a record loop appends a streak of value changes in place; Flush
// writes them back. Times are whole 64-bit values in the block's arithmetic.
class StreakTimes {
public:
    // Takes the block b (count and time form), its time cursor xcur, room
    // for cap elements and the state's glitch window and last time.
    void Load(const qwrVCDecodeState* st, qwrVCMemHdr* b, unsigned char* xcur, uint32_t cap) {
        b_ = b;
        xcur_ = xcur;
        count_ = first_ = b->vc_elem_count;
        cap_ = cap;
        d2_ = (b->format_info & QWR_VCMEM_TIME_CODE_MASK) == QWR_VCMEM_TIME_D2;
        whole8_ = b->xtag_type == 1;
        base_ = U64(b->base_xtag);
        prev_ = U64(st->prev_xtag);
        glitch_ = st->has_glitch;
        lo_ = U64(st->glitch_start);
        hi_ = U64(st->glitch_end);
    }
    // A value change at time `at` goes in place: the block has room and a
    // 2-byte block's span holds the time.
    bool Fits(uint64_t at) const {
        // A time below the base wraps to beyond the span.
        return count_ < cap_ && (!d2_ || at - base_ <= 0xFFFF);
    }
    // Appends the time of a value change that Fits (glitch: as the sinks'
    // glitch check: a time equal to the one before, inside the window).
    void Put(uint64_t at, bool glitch) {
        if (d2_) {
            qwrVCStore16(xcur_, static_cast<uint16_t>(at - base_));
            xcur_ += 2;
        } else {
            StoreWhole(at);
        }
        Note(at, glitch);
    }
    // Fits and Put in one step: false, nothing changed, when it does not fit.
    bool TryPut(uint64_t at, bool glitch) {
        if (!Fits(at)) return false;
        Put(at, glitch);
        return true;
    }
    // Writes count and glitch state back; the time cursor is the caller's.
    void Flush(qwrVCDecodeState* st) const {
        b_->vc_elem_count = count_;
        st->prev_xtag = U2(prev_);
        st->has_glitch = glitch_;
    }
    unsigned char* Cursor() const { return xcur_; }
    uint32_t Count() const { return count_; }
    // Value changes that still fit the block's room.
    uint32_t Room() const { return cap_ - count_; }
    // The glitch state for a loop that keeps it in its own locals: the last
    // time put (all ones: none yet), the window and the flag.
    uint64_t Prev() const { return prev_; }
    uint64_t WindowLo() const { return lo_; }
    uint64_t WindowHi() const { return hi_; }
    uint8_t Glitch() const { return glitch_; }
    // Such a loop put n value changes, its times written up to xcur.
    void Advance(unsigned char* xcur, uint32_t n, uint64_t prev, uint8_t glitch) {
        xcur_ = xcur;
        count_ += n;
        prev_ = prev;
        glitch_ = glitch;
    }
    // Value changes put since the load.
    uint32_t Added() const { return count_ - first_; }
    bool D2() const { return d2_; }
    bool Whole8() const { return whole8_; }
    uint64_t Base() const { return base_; }

private:
    // A full-width time: 8 bytes high word first, or the low word.
    void StoreWhole(uint64_t at) { InsertWholeXTag(xcur_, at, whole8_); }
    // The glitch check of a value change just stored, and the count.
    void Note(uint64_t at, bool glitch) {
        if (glitch) {
            // Equal times are rare: one well-predicted test for the others.
            if (__builtin_expect(at == prev_, 0) && prev_ != ~uint64_t{0} && at >= lo_ && at <= hi_) glitch_ = 1;
            prev_ = at;
        }
        ++count_;
    }

    qwrVCMemHdr* b_ = nullptr;
    unsigned char* xcur_ = nullptr;
    uint32_t count_ = 0, first_ = 0, cap_ = 0;
    bool d2_ = false, whole8_ = false;
    uint64_t base_ = 0, prev_ = 0, lo_ = 0, hi_ = 0;
    uint8_t glitch_ = 0;
};

// cur + d in the arithmetic of times of type xt: 32-bit times add the low
// words modulo 2^32, 64-bit ones whole (as CalcCurrXTagFromPrevXTagAndDeltaXTag).
inline uint64_t AddDelta(uint64_t cur, const uint2& d, uint8_t xt) {
    return xt == 1 ? cur + U64(d) : static_cast<uint32_t>(static_cast<uint32_t>(cur) + d.L);
}

// ---- record heads read in place ----
// A record whose head lies whole in the held block of the scan buffer is read
// from the cursor with one bound check; a record near the block's end (or a
// buffer that failed) goes through the field readers, which move on to the
// next block and fail on a short stream.

// The longest record head: header byte, value byte, 8-byte delta time and
// 4-byte sequence number.
inline constexpr ptrdiff_t kRecordHeadMax = 14;

// n bytes from src to dst; the common value sizes of 8 and 16 bytes are
// copied inline.
inline void CopyValue(unsigned char* dst, const unsigned char* src, uint32_t n) {
    if (n == 8)
        std::memcpy(dst, src, 8);
    else if (n == 16)
        std::memcpy(dst, src, 16);
    else
        std::memcpy(dst, src, n);
}

// Bytes left in the held block.
inline ptrdiff_t HeldBytes(const qwrScanBuf* s) { return s->dcmp_end - s->cursor; }

// One byte at the cursor, taken in place while the held block has it (else
// through the field reader, which moves on to the next block).
inline qwaxRC TakeByte(qwrDisk* disk, qwrScanBuf* s, uint8_t& out) {
    if (HeldBytes(s) >= 1) {
        out = *s->cursor++;
        return 0;
    }
    return disk->ReadOneByte(s, &out);
}

// Delta times of this buffer are stored in the records themselves (not as
// indexes of the x-list).
inline bool PlainDeltaTimes(const qwrVCDecodeState* st, const qwrScanBuf* s) {
    return st->delta_reader == &qwrDisk::ReadDeltaXTagFromSBuf_NoReduce || s->vc_qwax_idx != 0;
}

// The plain delta time of a record with header h at p, in the file's byte
// order: width code bits 4-5 give 1, 2 or 4 bytes of the low word, code 3 two
// 4-byte words, high word first. p moves past it.
inline uint2 TakePlainDelta(const uint8_t*& p, uint8_t h, uint32_t order) {
    const unsigned code = (h >> 4) & 3;
    if (code == 3) {
        const uint2 d{qwrLoadU32(p, order), qwrLoadU32(p + 4, order)};
        p += 8;
        return d;
    }
    const size_t w = qwrWidthOfCode(code);
    const uint2 d{0, static_cast<uint32_t>(qwrLoadUWidth(p, w, order))};
    p += w;
    return d;
}

}  // namespace vcdecode
