// Logic value patterns: scalar runs (one record per value change of a
// one-bit var) and scalar clock runs (one record per stretch of a regular
// clock), read into the node's scalar block or, in the common-buffer mode,
// into the scalar build buffer.
//
// Scalar record: H (0xC0/0xC1 end markers; bits 0-3 value + 1, 0 = a value
// byte follows; bits 4-5 delta-time code; bits 6-7 sequence-number or
// delta-cycle width code), [value byte], delta time, [sequence number |
// delta cycle].
// Clock record: H (bits 6-7 begin-delta code, 4-5 first-delta code, 2-3
// period code, 1 repeat-count code), begin delta, first delta, period,
// repeat count, clock-pattern byte P; it stands for repeat + 1 value changes.
#include <cstdio>
#include <optional>

#include "decode/vc_decode_internal.h"
#include "file/scanbuf.h"
#include "sys/byteorder.h"

using namespace vcdecode;

// ---- the scalar sink --------------------------------------------------------------------------

bool ScalarSink::Bind(qwrDisk* disk) {
    disk_ = disk;
    st_ = vcdecode::State(disk);
    if (!st_) return false;
    if (st_->comm_buf_mode) {
        bs_ = disk->GetVCBuildState();
        blk_ = bs_ && bs_->bc1_live ? bs_->bc1_comm_vc_mem : nullptr;
    } else {
        bs_ = nullptr;
        blk_ = st_->bc1_vc_mem;
    }
    return blk_ != nullptr;
}

bool ScalarSink::Room(uint64_t n) const {
    if (!bs_) return uint64_t{blk_->vc_elem_count} + n <= st_->bc1_cap;
    return !bs_->bc1_exact || uint64_t{blk_->vc_elem_count} + n <= bs_->bc1_max_count;
}

qwaxRC ScalarSink::AppendSlow(qwrVar* var, const uint2& xtag, uint32_t seq, uint8_t value, bool glitch,
                              const char* where) {
    if (glitch) disk_->LOD_CheckGlitch(xtag);
    if (bs_) {
        if (!bs_->bc1_exact && disk_->BC1CommVCBuf_IsFull()) {
            qwaxRC rc = disk_->BC1CommVCBuf_BuildDltVCMemBlk(var, 0);
            disk_->BC1CommVCBuf_Reset();
            if (rc != 0) return rc;
        }
        const qwaxRC rc = disk_->BC1CommVCBuf_Insert(xtag, seq, value);
        if (rc != 0) return rc;
    } else {
        if (blk_->vc_elem_count >= st_->bc1_cap) {
            VCD_REPORT(where, kUserVCData);
            return -1;
        }
        if (const qwaxRC rc = StoreScalarTime(disk_, st_, xtag); rc != 0) return rc;
        blk_ = st_->bc1_vc_mem;
        PutAfterTime(seq, value);
    }
    st_->PushScalarHistory(xtag, value);
    return 0;
}

qwaxRC ScalarSink::Finish(qwrVar* var) {
    if (!bs_) return 0;
    if (bs_->bc1_exact) return disk_->BC1CommVCBuf_InsertVCMemBlk(var);
    if (blk_->vc_elem_count == 0) return 0;
    const qwaxRC rc = disk_->BC1CommVCBuf_BuildDltVCMemBlk(var, 0);
    disk_->BC1CommVCBuf_Reset();
    return rc;
}

qwaxRC vcdecode::ReadRepeatCount(qwrDisk* disk, qwrScanBuf* sbuf, uint8_t h, bool scalar, uint32_t& n, bool& ok) {
    ok = true;
    n = 0;
    // A width code; under code 0 a non-zero low nibble holds the count itself.
    const unsigned code = (h >> 4) & 3;
    if (code == 3) {
        ok = false;
        return 0;
    }
    const uint32_t nibble = h & 0x0F;
    if (code == 0 && nibble) {
        n = scalar ? nibble - 1 : nibble;
        return 0;
    }
    return disk->ReadUnsigned(sbuf, qwrWidthOfCode(code), &n);
}

namespace {

// A streak of value changes appended to the node's exact scalar block (not
// in the common-buffer mode, no sequence numbers or delta cycles) with the
// block's cursors and count and the glitch state held in locals; Flush
// writes them back and passes the streak's last three value changes to the
// state's history. Put refuses, changing nothing, a value change that does
// not go in place (a full block, or a time outside a 2-byte block's span):
// the caller flushes and takes ScalarSink::Append, which reports the one and
// remakes the block for the other. Times are whole 64-bit values.
class ScalarStreak {
public:
    static bool Usable(const qwrVCDecodeState* st) {
        const qwrVCMemHdr* b = st->bc1_vc_mem;
        return !st->comm_buf_mode && b && qwrVCMemSeqWidth(b) == 0 && (b->format_info & QWR_VCMEM_DYNAMIC_LAYOUT) == 0;
    }
    explicit ScalarStreak(qwrVCDecodeState* st) : st_(st) { Load(); }

    // Takes the state as it stands (after a flush and an append elsewhere).
    void Load() {
        t_.Load(st_, st_->bc1_vc_mem, st_->bc1_xtag_cur, st_->bc1_cap);
        vcur_ = st_->bc1_val_cur;
    }

    // The records from p while their value changes go in place (see
    // Records), in the loop made for the block's time form and the file's
    // byte order; at is the running time. False, nothing read, when the
    // block's time width is not the one of the run's time arithmetic (xt):
    // the caller's record-by-record loop takes those.
    bool PutRecords(const uint8_t*& p, const uint8_t* end, uint64_t& at, uint32_t order, uint8_t xt) {
        const bool x64 = t_.Whole8();
        if ((xt == 1) != x64) return false;
        const bool host = order == QWR_ORDER_HOST;
        if (t_.D2()) {
            if (x64)
                p = host ? Records<true, true, true>(p, end, at, order) : Records<true, true, false>(p, end, at, order);
            else
                p = host ? Records<true, false, true>(p, end, at, order) : Records<true, false, false>(p, end, at, order);
        } else if (x64) {
            p = host ? Records<false, true, true>(p, end, at, order) : Records<false, true, false>(p, end, at, order);
        } else {
            p = host ? Records<false, false, true>(p, end, at, order) : Records<false, false, false>(p, end, at, order);
        }
        return true;
    }

    // Steps j .. n - 1 of a clock record after the one put at time t (step
    // 1 lies firstDelta after step 0, each later one period after the one
    // before; step k takes the value alt[k & 1]) while they go in place,
    // without the glitch check: j and t become the first step not put and
    // the time of the last one put. False, nothing put, when the block's
    // time width is not the one of the run's time arithmetic (xt).
    bool PutClockSteps(uint64_t& j, uint64_t n, uint64_t& t, const uint2& firstDelta, const uint2& period,
                       const uint8_t alt[2], uint8_t xt) {
        const bool x64 = t_.Whole8();
        if ((xt == 1) != x64) return false;
        if (t_.D2())
            j = x64 ? ClockSteps<true, true>(j, n, t, firstDelta, period, alt)
                    : ClockSteps<true, false>(j, n, t, firstDelta, period, alt);
        else
            j = x64 ? ClockSteps<false, true>(j, n, t, firstDelta, period, alt)
                    : ClockSteps<false, false>(j, n, t, firstDelta, period, alt);
        return true;
    }

    // glitch: as ScalarSink::Append's.
    bool Put(uint64_t at, uint8_t v, bool glitch) {
        if (!t_.TryPut(at, glitch)) return false;
        *vcur_++ = v;
        return true;
    }

    void Flush() {
        st_->bc1_xtag_cur = t_.Cursor();
        st_->bc1_val_cur = vcur_;
        t_.Flush(st_);
        // The history: the last (up to) three value changes put, read back.
        const uint32_t put = t_.Added();
        const bool d2 = t_.D2(), whole8 = t_.Whole8();
        const uint32_t T = d2 ? 2 : whole8 ? 8 : 4;
        for (uint32_t k = put < 3 ? put : 3; k > 0; --k) {
            const unsigned char* x = t_.Cursor() - uint64_t{k} * T;
            const uint64_t at = d2 ? t_.Base() + qwrVCLoad16(x)
                                : whole8 ? (uint64_t{qwrVCLoad32(x)} << 32) | qwrVCLoad32(x + 4)
                                         : qwrVCLoad32(x);
            st_->PushScalarHistory(U2(at), vcur_[-static_cast<ptrdiff_t>(k)]);
        }
    }

private:
    // Scalar records from p while their value changes go in place: stops
    // before an end marker, at the block's room, before a record whose time
    // a 2-byte block (kD2) cannot hold, or when fewer than kRecordHeadMax
    // bytes are left. A record head takes at most kRecordHeadMax bytes, so
    // each batch of (end - p - kRecordHeadMax) / kRecordHeadMax + 1 records
    // (no more than the room) lies in the block without a check per record.
    // kX64: 64-bit times, written whole as two words; kHost: the file's
    // order is the host's (a delta of 1, 2 or 4 bytes is one masked load).
    template <bool kD2, bool kX64, bool kHost>
    const uint8_t* Records(const uint8_t* p, const uint8_t* const end, uint64_t& at, uint32_t order) {
        static constexpr uint32_t kMask[3] = {0xFFu, 0xFFFFu, 0xFFFFFFFFu};
        unsigned char* x = t_.Cursor();
        unsigned char* v = vcur_;
        unsigned char* const v0 = v;
        const uint64_t base = t_.Base(), lo = t_.WindowLo(), hi = t_.WindowHi();
        const uint32_t room = t_.Room();
        uint64_t prev = t_.Prev();
        uint8_t glitch = t_.Glitch();
        uint64_t now = at;
        for (bool halted = false; !halted;) {
            const ptrdiff_t left = end - p;
            const uint32_t free = room - static_cast<uint32_t>(v - v0);
            if (left < kRecordHeadMax || free == 0) break;
            uint64_t batch = static_cast<uint64_t>(left - kRecordHeadMax) / kRecordHeadMax + 1;
            if (batch > free) batch = free;
            for (; batch > 0; --batch) {
                const uint8_t h = *p;
                if (qwrVCIsRunEnd(h)) {
                    halted = true;
                    break;
                }
                const uint8_t* q = p + 1;
                const unsigned nib = h & 0x0Fu;
                uint8_t value = static_cast<uint8_t>(nib - 1);
                if (nib == 0) value = *q++;
                const unsigned code = (h >> 4) & 3u;
                uint64_t next;
                if (__builtin_expect(code == 3, 0)) {
                    const uint32_t dh = qwrLoadU32(q, order), dl = qwrLoadU32(q + 4, order);
                    q += 8;
                    next = kX64 ? now + ((uint64_t{dh} << 32) | dl)
                                : static_cast<uint32_t>(static_cast<uint32_t>(now) + dl);
                } else {
                    uint32_t d;
                    if constexpr (kHost)
                        d = qwrLoadRaw<uint32_t>(q) & kMask[code];
                    else
                        d = static_cast<uint32_t>(qwrLoadUWidth(q, qwrWidthOfCode(code), order));
                    q += qwrWidthOfCode(code);
                    next = kX64 ? now + d : static_cast<uint32_t>(static_cast<uint32_t>(now) + d);
                }
                if constexpr (kD2) {
                    // A time below the base wraps to beyond the span.
                    if (next - base > 0xFFFF) {
                        halted = true;
                        break;
                    }
                    qwrVCStore16(x, static_cast<uint16_t>(next - base));
                    x += 2;
                } else {
                    InsertWholeXTag(x, next, kX64);
                }
                // Equal times are rare: one well-predicted test for the others.
                if (__builtin_expect(next == prev, 0) && prev != ~uint64_t{0} && next >= lo && next <= hi) glitch = 1;
                prev = next;
                *v++ = value;
                p = q;
                now = next;
            }
        }
        t_.Advance(x, static_cast<uint32_t>(v - v0), prev, glitch);
        vcur_ = v;
        at = now;
        return p;
    }

    // PutClockSteps for one time form: the room bounds the steps once.
    template <bool kD2, bool kX64>
    uint64_t ClockSteps(uint64_t j, uint64_t n, uint64_t& t, const uint2& firstDelta, const uint2& period,
                        const uint8_t alt[2]) {
        unsigned char* x = t_.Cursor();
        unsigned char* v = vcur_;
        unsigned char* const v0 = v;
        const uint64_t base = t_.Base();
        const uint64_t last = n - j > t_.Room() ? j + t_.Room() : n;
        const uint64_t step = kX64 ? U64(period) : period.L;
        uint64_t now = t;
        for (; j < last; ++j) {
            const uint64_t d = j == 1 ? (kX64 ? U64(firstDelta) : firstDelta.L) : step;
            const uint64_t next = kX64 ? now + d : static_cast<uint32_t>(static_cast<uint32_t>(now) + static_cast<uint32_t>(d));
            if constexpr (kD2) {
                if (next - base > 0xFFFF) break;
                qwrVCStore16(x, static_cast<uint16_t>(next - base));
                x += 2;
            } else {
                InsertWholeXTag(x, next, kX64);
            }
            *v++ = alt[j & 1];
            now = next;
        }
        t_.Advance(x, static_cast<uint32_t>(v - v0), t_.Prev(), t_.Glitch());
        vcur_ = v;
        t = now;
        return j;
    }

    qwrVCDecodeState* st_;
    StreakTimes t_;
    unsigned char* vcur_ = nullptr;
};

// Prepares the scalar build buffer of the common-buffer mode (exact for a
// node with a count, else the shared one).
qwaxRC CommonScalarGetReady(qwrDisk* disk, qwrVCCNode* node, bool dc) {
    if (dc) {
        VCD_REPORT("Delta cycles in BC1CommVCBuf_GetReady().\n", kUserVCData);
        return -1;
    }
    qwrVCDecodeState* st = vcdecode::State(disk);
    disk->LOD_ResetGlitchXTagAndHasGlitchFlag();
    const qwaxRC rc = disk->BC1CommVCBuf_GetReady(node);
    if (rc == 0 && st) st->hist_count = 0;
    return rc;
}

// The common-buffer stamp: the block and offset the run is read from.
void StampCommon(qwrDisk* disk, qwrScanBuf* sbuf) {
    qwrVCBuildState* bs = disk->GetVCBuildState();
    if (bs && bs->bc1_comm_vc_mem) disk->VCMemSetBlkInfoAndFileIdx(sbuf, bs->bc1_comm_vc_mem, nullptr);
}

// A run continues the node's scalar block: it must be one of this node, of
// the run's kind.
bool CanContinue(const qwrVCDecodeState* st, qwrVCCNode* node, bool dc, bool clockEncoded) {
    const qwrVCMemHdr* b = st->bc1_vc_mem;
    return b && st->bc1_node == node && (st->bc1_dc != 0) == dc && (b->pattern_style == QWR_PAT_SEARCH) == clockEncoded;
}

// A clock field: none (the previous record's low word is kept, high word
// 0), 2 or 4 bytes, or 8 bytes high word first.
qwaxRC ReadClockField(qwrDisk* disk, qwrScanBuf* sbuf, int width, uint2& field, uint32_t& keptLow) {
    field = uint2{0, keptLow};
    if (width == 0) return 0;
    if (width == 8) {
        int32_t hi = 0, lo = 0;
        qwaxRC rc = disk->ReadInt(sbuf, &hi);
        if (rc == 0) rc = disk->ReadInt(sbuf, &lo);
        field = uint2{static_cast<uint32_t>(hi), static_cast<uint32_t>(lo)};
        keptLow = field.L;
        return rc;
    }
    uint32_t v = 0;
    const qwaxRC rc = ReadCodedNumber(disk, sbuf, width == 2 ? 1 : 2, v);
    field = uint2{0, v};
    keptLow = v;
    return rc;
}

}  // namespace

// ---- scalar runs ------------------------------------------------------------------------------

qwaxRC qwrDisk::BC1_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker, char cont,
                                   char deltaCycle) {
    qwrData20* d = Data20(this);
    qwrVCDecodeState* st = vcdecode::State(this);
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!d || !st || !sbuf || !var) return -1;
    const bool common = st->comm_buf_mode != 0;
    const bool dc = deltaCycle != 0;

    // Clock memory reduction: runs of nodes that are mostly clock repeats
    // keep only the records they store.
    if (d->file_settings.force_clk_memory_reduction && node && t && !dc && GetSeqNumSize() != 4) {
        qwrVCMemHdr* nb = t->GetNodeVCMemHdr(node);
        if (common) {
            if (!cont && !nb) {
                // Count what the run stores, then read it again.
                const uint32_t blk = sbuf->dcmp_blk_idx, file = sbuf->dcmp_vc_qwax_idx;
                const uint32_t off = static_cast<uint32_t>(sbuf->cursor - sbuf->begin);
                unsigned stored = 0;
                qwaxRC rc = BC1_Read_ActualVCElem(sbuf, stored);
                if (rc != 0) return rc;
                SetBlkIdxBlkOff(sbuf, blk, off, file);
                if (NeedDecompressBlk(sbuf)) {
                    rc = DecompressBlk(sbuf);
                    if (rc != 0) return rc;
                }
                const uint32_t total = t->GetNodeVCCount(node);
                if (total >= stored && total - stored > 123)
                    return BC1_ClkEncode_ReadVCOnDemand(sbuf, var, node, marker, 0, stored);
            }
        } else if (nb && nb->pattern_style == QWR_PAT_SEARCH) {
            return BC1_ClkEncode_ReadVCOnDemand(sbuf, var, node, marker, cont);
        }
    }

    if (!cont) {
        const qwaxRC rc = common ? CommonScalarGetReady(this, node, dc) : BC1LOD_GetReady(var, node, deltaCycle);
        if (rc != 0) return rc;
    } else if (common || !CanContinue(st, node, dc, false)) {
        VCD_REPORT("Pattern error in BC1_ReadVCOnDemand().\n", kUserVCData);
        return -1;
    }
    ScalarSink sink;
    if (!sink.Bind(this)) {
        VCD_INTERNAL();
        return -1;
    }
    if (common)
        StampCommon(this, sbuf);
    else
        VCMemSetBlkInfoAndFileIdx(sbuf, sink.Block(), node);
    if (d->fixed_hdr.beta_bc1_clk == 1 && !dc) return __ReadBC1WithClkPattern(sbuf, var, marker);

    const unsigned row = d->fixed_hdr.beta_xtag_encode == 1 ? GetSessionIdxBySBuf(sbuf) : 0;
    const uint8_t xt = sink.XTagType();
    const bool has_seq = sink.HasSeq();
    uint2 running = GetRunStartXTag(sbuf);
    st->prev_xtag = kNoXTag;
    // Records without sequence numbers or delta cycles whose head lies in the
    // held block are read in place.
    const bool inPlace = !dc && !has_seq;
    for (;;) {
        if (inPlace && ScalarStreak::Usable(st) && PlainDeltaTimes(st, sbuf)) {
            // A streak of records straight into the node's block.
            ScalarStreak streak(st);
            const uint8_t* p = sbuf->cursor;
            const uint8_t* const end = sbuf->dcmp_end;
            const uint32_t order = byteOrder;
            uint64_t at = U64(running);
            // The loop made for the block's form; the general one below for a
            // block whose time width differs from the run's arithmetic.
            if (!streak.PutRecords(p, end, at, order, xt)) {
                while (end - p >= kRecordHeadMax && !qwrVCIsRunEnd(*p)) {
                    const uint8_t* q = p;
                    const uint8_t h = *q++;
                    uint8_t value = static_cast<uint8_t>((h & 0x0F) - 1);
                    if ((h & 0x0F) == 0) value = *q++;
                    const uint64_t next = AddDelta(at, TakePlainDelta(q, h, order), xt);
                    if (!streak.Put(next, value, true)) break;
                    p = q;
                    at = next;
                }
            }
            running = U2(at);
            sbuf->cursor = const_cast<uint8_t*>(p);
            streak.Flush();
        } else if (inPlace && HeldBytes(sbuf) >= kRecordHeadMax && PlainDeltaTimes(st, sbuf) &&
                   !qwrVCIsRunEnd(*sbuf->cursor)) {
            const uint8_t* p = sbuf->cursor;
            const uint8_t h = *p++;
            uint8_t value = static_cast<uint8_t>((h & 0x0F) - 1);
            if ((h & 0x0F) == 0) value = *p++;
            const uint2 delta = TakePlainDelta(p, h, byteOrder);
            sbuf->cursor = const_cast<uint8_t*>(p);
            CalcCurrXTagFromPrevXTagAndDeltaXTag(running, running, delta, xt);
            const qwaxRC rc = sink.Append(var, running, 0, value, true, "VC count error in BC1_ReadVCOnDemand().\n");
            if (rc != 0) return rc;
            continue;
        }
        uint8_t h = 0;
        if (ReadVCMaskFromSBuf(sbuf, &h) != 0) return ReadError("Read error in BC1_ReadVCOnDemand().\n");
        if (qwrVCIsRunEnd(h)) {
            const qwaxRC rc = sink.Finish(var);
            if (rc != 0) return rc;
            MarkVarGlitch(st, var);
            marker = h;
            return 0;
        }
        uint8_t value = static_cast<uint8_t>((h & 0x0F) - 1);
        if ((h & 0x0F) == 0 && ReadOneByte(sbuf, &value) != 0)
            return ReadError("Read error in BC1_ReadVCOnDemand().\n");
        uint2 delta{0, 0};
        qwaxRC rc = ReadDeltaXTag(sbuf, h, delta, row);
        if (rc != 0) return rc;
        CalcCurrXTagFromPrevXTagAndDeltaXTag(running, running, delta, xt);
        uint32_t seq = 0;
        if (dc) {
            const unsigned code = (h >> 6) & 3;
            if (code == 3) {
                VCD_REPORT("Delta cycle error in BC1_ReadVCOnDemand().\n", kUserVCData);
                return -1;
            }
            rc = ReadCodedNumber(this, sbuf, code, seq);
            if (rc != 0) return rc;
        } else if (has_seq) {
            rc = ReadSeqNumFromSBuf(sbuf, h, 1, &seq);
            // A width the file cannot have was reported: the number is 0 and
            // decoding goes on; a failed read ends the run.
            if (rc != 0 && sbuf->read_rc != 0) return rc;
            if (rc != 0) seq = 0;
        }
        rc = sink.Append(var, running, seq, value, true, "VC count error in BC1_ReadVCOnDemand().\n");
        if (rc != 0) return rc;
    }
}

// ---- clock runs -------------------------------------------------------------------------------

qwaxRC qwrDisk::BC1_CLK_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker,
                                       char cont) {
    qwrVCDecodeState* st = vcdecode::State(this);
    if (!st || !sbuf || !var) return -1;
    const bool common = st->comm_buf_mode != 0;
    if (!cont) {
        // As a scalar run's, the buffer of a node that counts its value
        // changes takes no more of them: a damaged repeat count is refused
        // instead of being expanded to the end.
        const qwaxRC rc = common ? CommonScalarGetReady(this, node, false) : BC1LOD_GetReady(var, node, 0);
        if (rc != 0) return rc;
    } else if (common || !CanContinue(st, node, false, false)) {
        VCD_REPORT("Pattern error in BC1_CLK_ReadVCOnDemand().\n", kUserVCData);
        return -1;
    }
    ScalarSink sink;
    if (!sink.Bind(this)) {
        VCD_INTERNAL();
        return -1;
    }
    if (common)
        StampCommon(this, sbuf);
    else
        VCMemSetBlkInfoAndFileIdx(sbuf, sink.Block(), node);

    const uint2 base = GetRunStartXTag(sbuf);
    uint32_t first_low = 0, period_low = 0;
    for (;;) {
        uint8_t h = 0;
        if (ReadVCMaskFromSBuf(sbuf, &h) != 0) return ReadError("Read error in BC1_CLK_ReadVCOnDemand().\n");
        if (qwrVCIsRunEnd(h)) {
            marker = h;
            return sink.Finish(var);
        }
        static constexpr int kBeginWidth[4] = {0, 2, 4, 8};
        static constexpr int kPeriodWidth[4] = {2, 4, 8, 0};
        uint2 begin_delta{0, 0}, first{0, 0}, period{0, 0};
        uint32_t begin_low = 0;
        qwaxRC rc = ReadClockField(this, sbuf, kBeginWidth[(h >> 6) & 3], begin_delta, begin_low);
        if (rc == 0) rc = ReadClockField(this, sbuf, kBeginWidth[(h >> 4) & 3], first, first_low);
        if (rc == 0) rc = ReadClockField(this, sbuf, kPeriodWidth[(h >> 2) & 3], period, period_low);
        uint32_t repeat = 0;
        if (rc == 0) rc = ReadCodedNumber(this, sbuf, (h & 0x02) ? 2 : 1, repeat);
        uint8_t pattern = 0;
        if (rc == 0) rc = ReadOneByte(sbuf, &pattern);
        if (rc != 0) return ReadError("Read error in BC1_CLK_ReadVCOnDemand().\n");
        uint2 begin{0, 0};
        CalcCurrXTagFromPrevXTagAndDeltaXTag(begin, base, begin_delta, 1);
        if (qwrDisk::is_qread_mode || qwrDisk::is_qwaxdebug_mode)
            std::printf("bgn(%u %u) 1st_dlt(%u %u) prd(%u %u) rep_cnt(%u) clk_ptrn(%d)\n", begin.H, begin.L, first.H,
                        first.L, period.H, period.L, repeat, pattern);
        rc = BC1_CLK_LOD_Insert(begin, first, period, repeat, pattern, var);
        if (rc != 0) return rc;
    }
}

qwaxRC qwrDisk::BC1_CLK_LOD_Insert(const uint2& begin, const uint2& firstDelta, const uint2& period, unsigned& repeat,
                                   unsigned char pattern, qwrVar* var) {
    ScalarSink sink;
    if (!Data20(this) || !sink.Bind(this)) {
        VCD_INTERNAL();
        return -1;
    }
    const uint64_t n = uint64_t{repeat} + 1;
    if (!sink.Room(n)) {
        VCD_REPORT("VC count error in BC1_CLK_ReadVCOnDemand().\n", kUserVCData);
        return -1;
    }
    const uint8_t xt = sink.XTagType();
    const unsigned phase = pattern & 1;
    // Values alternate: element i takes alt[i & 1], the first one its own
    // value when the pattern says so.
    const uint8_t low = (pattern & 0x04) ? 2 : 0;
    const uint8_t alt[2] = {static_cast<uint8_t>(low + phase), static_cast<uint8_t>(low + (phase ^ 1))};
    const uint8_t first = (pattern & 0x02) ? ((pattern & 0x04) ? 0 : 2) : alt[0];
    // Times as whole values in the arithmetic of the block's times.
    uint64_t at = xt == 1 ? U64(begin) : begin.L;
    qwrVCDecodeState* st = vcdecode::State(this);
    std::optional<ScalarStreak> streak;
    if (ScalarStreak::Usable(st)) streak.emplace(st);
    for (uint64_t i = 0; i < n; ++i) {
        if (i >= 1) at = AddDelta(at, i == 1 ? firstDelta : period, xt);
        const uint8_t value = i == 0 ? first : alt[i & 1];
        if (streak && streak->Put(at, value, false)) {
            // The clock's later steps straight into the block while they go
            // in place.
            uint64_t j = i + 1;
            uint64_t t = at;
            if (!streak->PutClockSteps(j, n, t, firstDelta, period, alt, xt)) {
                for (; j < n; ++j) {
                    const uint64_t next = AddDelta(t, j == 1 ? firstDelta : period, xt);
                    if (!streak->Put(next, alt[j & 1], false)) break;
                    t = next;
                }
            }
            // Element j (if any) did not go in place: the loop takes it next.
            i = j - 1;
            at = t;
            continue;
        }
        // Not in place: the sink reports a full block or remakes it.
        if (streak) streak->Flush();
        const qwaxRC rc = sink.Append(var, U2(at), 0, value, false, "VC count error in BC1_CLK_ReadVCOnDemand().\n");
        if (rc != 0) return rc;
        if (streak) streak->Load();
    }
    if (streak) streak->Flush();
    return 0;
}

// ---- the pre-scan -----------------------------------------------------------------------------

qwaxRC qwrDisk::BC1_Read_ActualVCElem(qwrScanBuf* sbuf, unsigned& count) {
    count = 0;
    qwrData20* d = Data20(this);
    if (!d || !sbuf) return -1;
    const unsigned row = d->fixed_hdr.beta_xtag_encode == 1 ? GetSessionIdxBySBuf(sbuf) : 0;
    for (;;) {
        uint8_t h = 0;
        if (ReadVCMaskFromSBuf(sbuf, &h) != 0) return ReadError("Read error in BC1_Read_RepeatCount().\n");
        if (qwrVCIsRunEnd(h)) return 0;
        if ((h & 0xC0) == 0x40) {
            uint32_t n = 0;
            bool ok = true;
            if (ReadRepeatCount(this, sbuf, h, true, n, ok) != 0)
                return ReadError("Read error in BC1_Read_RepeatCount().\n");
            count += 2;
            continue;
        }
        uint8_t value = 0;
        if ((h & 0x0F) == 0 && ReadOneByte(sbuf, &value) != 0)
            return ReadError("Read error in BC1_Read_RepeatCount().\n");
        uint2 delta{0, 0};
        const qwaxRC rc = ReadDeltaXTag(sbuf, h, delta, row);
        if (rc != 0) return rc;
        ++count;
    }
}
