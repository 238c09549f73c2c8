// Internal helpers of the bus-style value-change readers (vectors, buses,
// reals, strings, compressed buses, special-flag values): the sink through
// which a reader appends value changes to the node's exact block (or, in the
// common-buffer mode, to the BCN build buffer) and the record loop they
// share.
#pragma once

#include <cstdint>

#include "decode/vc_decode_internal.h"

namespace vcdecode {

// The bus-style block a reader appends to. A value is written straight into
// its slot (Slot), then the value change is committed with its time and
// sequence number (or delta cycle).
class BusSink {
public:
    // Prepares the node's exact block of stored value size s (the BCN build
    // buffer in the common-buffer mode) and stamps it; pattern is the block's
    // pattern code. wholeValues: the reader writes every byte of each slot
    // it commits, so the node's block is taken as it comes (a block reused
    // from a free list keeps the bytes of its earlier use); otherwise the
    // value slots start cleared. 0 or the failure of the preparation.
    qwaxRC Prepare(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, uint32_t s, bool dc,
                   uint8_t pattern, bool wholeValues = false);
    // The same for a string block (pointer slots; the build buffer's string
    // form in the common-buffer mode).
    qwaxRC PrepareRawString(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node);

    uint8_t XTagType() const { return blk_->xtag_type; }
    bool HasSeq() const { return qwrVCMemSeqWidth(blk_) != 0; }
    bool Common() const { return bs_ != nullptr; }
    uint32_t Count() const { return blk_->vc_elem_count; }
    uint32_t ValueSize() const { return s_; }
    qwrVCMemHdr* Block() const { return blk_; }
    // The slot of the next value change: null after the report (where) when
    // the block is full. A full shared build buffer is cut first.
    unsigned char* Slot(qwrVar* var, const char* where, qwaxRC& rc) {
        if (bs_ || blk_->vc_elem_count >= st_->bcn_cap) return SlotSlow(var, where, rc);
        rc = 0;
        return st_->bcn_val_arr + uint64_t{blk_->vc_elem_count} * s_;
    }
    // The last value stored, or null.
    const unsigned char* PrevValue() const;
    // The value change whose value was written into Slot(): glitch check
    // (when glitch is set), time, sequence number or delta cycle, count + 1.
    // 0, or -3 when the block had to be remade and memory is exhausted.
    qwaxRC Commit(const uint2& xtag, uint32_t seq, bool glitch = true) {
        if (bs_) return CommitSlow(xtag, seq, glitch);
        if (glitch) st_->CheckGlitch(xtag);
        st_->val_cur = st_->bcn_val_arr + uint64_t{blk_->vc_elem_count + 1} * s_;
        // A time outside a 2-byte block's span remakes the block.
        if (!StoreTimeInPlace(st_->xtag_cur, st_->bcn_vc_mem, xtag))
            if (const qwaxRC rc = StoreBusTime(disk_, st_, xtag); rc != 0) return rc;
        blk_ = st_->bcn_vc_mem;
        if (dc_)
            InsertOneDeltaCycle(st_->seq_cur, seq);
        else
            InsertOneSeqNum(st_->seq_cur, blk_, seq);
        ++blk_->vc_elem_count;
        return 0;
    }
    // After value changes stored past the sink (a repeat record's): their
    // times may have remade the node's block, and the sink takes it up.
    void Follow() { blk_ = bs_ ? bs_->bcn_comm_vc_mem : st_->bcn_vc_mem; }
    // The value slots of the node's block (not in the common-buffer mode):
    // a block remade by Commit has them elsewhere.
    unsigned char* Values() const;
    // The end of the run: the common-buffer mode checks the count against the
    // node's and hands the buffer to the var.
    qwaxRC Finish(qwrVar* var);

private:
    // Slot and Commit in the common-buffer mode, and Slot's report of a full block.
    unsigned char* SlotSlow(qwrVar* var, const char* where, qwaxRC& rc);
    qwaxRC CommitSlow(const uint2& xtag, uint32_t seq, bool glitch);

    // The common steps: the build buffer (common-buffer mode) or the node's
    // exact block, of the string form when rawString is set, stamped, of
    // pattern code pattern.
    qwaxRC Begin(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, uint32_t s, bool dc, uint8_t pattern,
                 bool rawString, bool wholeValues);

    qwrDisk* disk_ = nullptr;
    qwrVCDecodeState* st_ = nullptr;
    qwrVCBuildState* bs_ = nullptr;
    qwrVCMemHdr* blk_ = nullptr;
    uint32_t s_ = 0;
    bool dc_ = false;
};

// What a bus-style record loop reads after a record's header, delta time
// and sequence number: the value into slot (prev: the last value stored, or
// null). 0, or the failure that ends the run.
class BusValueReader {
public:
    virtual ~BusValueReader() = default;
    virtual qwaxRC Read(qwrScanBuf* sbuf, uint8_t h, unsigned char* slot, const unsigned char* prev) = 0;
};

struct BusLoopOptions {
    const char* who = "";       // the reader's name for its reports
    bool dc = false;            // a delta-cycle run
    // A header 0x40-0x7F in a run without sequence numbers and delta cycles:
    // a repeat record (false: an ordinary record, as in string runs).
    bool clock_repeats = true;
    // Such a header is damage (class-instance runs): the run ends with -1.
    bool refuse_clock_repeats = false;
};

// The records of a bus-style run up to its end marker: 0 with the marker
// stored, or the failure.
qwaxRC ReadBusRecords(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, BusSink& sink, unsigned char& marker,
                      const BusLoopOptions& o, BusValueReader& value);

// The sequence number or delta cycle of a record whose header is h.
qwaxRC ReadRecordSeq(qwrDisk* disk, qwrScanBuf* sbuf, uint8_t h, bool dc, bool hasSeq, const char* who,
                     uint32_t& seq);

// The n-byte value of n bytes into out (stored size: n, or the packed size
// when packed): byte order fixed by the var's encoding, the real range
// widened for n of 4 or 8, packed 2 bits per bit when packed. Read in pieces,
// so no buffer of the file's size is needed.
qwaxRC ReadNByteValue(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, uint32_t n, bool packed, bool minmax,
                      unsigned char* out);

// The plane forms of bus values.
enum class PlaneForm : uint8_t { AB, CD, Mem, AB2, CD2 };

// One plane-form value of n bits and stored size s into slot: both planes,
// or the first plane only (h bit 3; the second plane 0). prev, when given,
// is the value before it in a difference form: a full value is XORed with
// it, a first plane with its first plane, and its second plane is kept.
qwaxRC ReadPlaneValue(qwrDisk* disk, qwrScanBuf* sbuf, PlaneForm form, uint32_t n, uint32_t s, uint8_t h,
                      unsigned char* slot, const unsigned char* prev);

// Stored value sizes of the plane forms for n bits.
inline uint32_t ABBusSize(uint32_t n) { return n ? ((n - 1) >> 5) * 8 + 8 : 8; }
inline uint32_t CDBusSize(uint32_t n) { return static_cast<uint32_t>(((uint64_t{n} + 31) >> 2) & ~uint64_t{7}); }
inline uint32_t ABMemSize(uint32_t n) { return static_cast<uint32_t>(2 * ((uint64_t{n} + 7) >> 3)); }
uint32_t SecondFormSize(uint32_t n);

// Largest value size (bits or bytes) a run may declare: the stored size of
// every form stays below 2^32.
constexpr uint32_t kMaxValueSize = 0x7FFFFFF0u;

// The var's type byte.
inline uint8_t VarTypeOf(const qwrVar* v) { return static_cast<uint8_t>((v->inf & QWR_VAR_INF_TYPE) >> QWR_VAR_INF_TYPE_SHIFT); }

// A failure report of damaged data in a reader: -1.
inline qwaxRC DataError(const char* dbg) {
    VCD_REPORT(dbg, kUserVCData);
    return -1;
}

}  // namespace vcdecode
