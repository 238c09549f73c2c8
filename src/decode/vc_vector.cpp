// Vector and bus value patterns: n-byte buses (4, 34, 35), a/b-plane buses
// (5, 24 difference form), c/d-plane buses (10, 25), a/b memories (11, 26),
// the second forms of the plane buses (20, 21) and VHDL enumerated buses
// (6), read into the node's bus-style block; also the sink and the record
// loop that every bus-style reader shares.
//
// Bus record: H (0xC0/0xC1 end markers; bit 3 only the first plane follows;
// bits 4-5 delta-time code; bits 6-7 sequence-number or delta-cycle width
// code), delta time, [sequence number | delta cycle], value. In a run
// without sequence numbers and delta cycles a header 0x40-0x7F is a repeat
// record of the last two values.
#include <algorithm>
#include <cstring>

#include "decode/vc_bus.h"
#include "file/scanbuf.h"
#include "sys/byteorder.h"
#include "vcmem/vc_bus_pack.h"

using namespace vcdecode;

// ---- the sink ---------------------------------------------------------------------------------

namespace {
// Value changes a full shared build buffer keeps when it is cut in the
// middle of a run: the three a repeat record continues.
constexpr unsigned kKeptForTheRun = 3;
}  // namespace

qwaxRC BusSink::Begin(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, uint32_t s, bool dc,
                      uint8_t pattern, bool rawString, bool wholeValues) {
    disk_ = disk;
    st_ = vcdecode::State(disk);
    s_ = s;
    dc_ = dc;
    if (!st_ || !var) return -1;
    if (st_->comm_buf_mode) {
        if (dc) return DataError("Delta cycles in BCNCommVCBuf_GetReady().\n");
        disk->LOD_ResetGlitchXTagAndHasGlitchFlag();
        const qwaxRC rc = rawString ? disk->RawStringCommon_GetReady(node) : disk->BCNCommVCBuf_GetReady(s, node);
        if (rc != 0) return rc;
        bs_ = disk->GetVCBuildState();
        blk_ = bs_ && bs_->bcn_live ? bs_->bcn_comm_vc_mem : nullptr;
        if (blk_) disk->VCMemSetBlkInfoAndFileIdx(sbuf, blk_, nullptr);
    } else {
        bs_ = nullptr;
        const qwaxRC rc = rawString ? disk->RawString_GetReady(var, node) : PrepareBusBlock(disk, var, node, s, dc, false, wholeValues);
        if (rc != 0) return rc;
        blk_ = st_->bcn_vc_mem;
        if (blk_) disk->VCMemSetBlkInfoAndFileIdx(sbuf, blk_, node);
    }
    if (!blk_) {
        VCD_INTERNAL();
        return -1;
    }
    blk_->pattern_style = pattern;
    return 0;
}

qwaxRC BusSink::Prepare(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, uint32_t s, bool dc,
                        uint8_t pattern, bool wholeValues) {
    return Begin(disk, sbuf, var, node, s, dc, pattern, false, wholeValues);
}

qwaxRC BusSink::PrepareRawString(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node) {
    return Begin(disk, sbuf, var, node, QWR_VCMEM_PTR_SIZE, false, QWR_PAT_RAW_STRING, true, false);
}

unsigned char* BusSink::SlotSlow(qwrVar* var, const char* where, qwaxRC& rc) {
    rc = 0;
    if (!bs_) {
        rc = DataError(where);
        return nullptr;
    }
    if (blk_->vc_elem_count >= bs_->vc_elem_max_count) {
        if (bs_->bcn_exact) {
            rc = DataError(where);
            return nullptr;
        }
        if (bs_->bcn_form == QWR_BCN_FORM_FIXED) {
            // The run goes on after the cut: a repeat record continues the
            // last three value changes and a difference-coded value is
            // combined with the last one, so these stay in the buffer.
            rc = disk_->BCNCommVCBuf_CutKeepingTail(var, kKeptForTheRun);
        } else {
            rc = disk_->BCNCommVCBuf_BuildDltVCMemBlk(var, 0);
            disk_->BCNCommVCBuf_Reset();
        }
        if (rc != 0) return nullptr;
        blk_ = bs_->bcn_comm_vc_mem;
        if (!blk_ || blk_->vc_elem_count >= bs_->vc_elem_max_count) {
            rc = DataError(where);
            return nullptr;
        }
    }
    return bs_->val_cur;
}

const unsigned char* BusSink::PrevValue() const {
    const uint32_t c = blk_->vc_elem_count;
    if (c == 0) return nullptr;
    if (!bs_) return st_->bcn_val_arr + uint64_t{c - 1} * s_;
    return bs_->val_cur - s_;
}

unsigned char* BusSink::Values() const { return bs_ ? nullptr : st_->bcn_val_arr; }

qwaxRC BusSink::CommitSlow(const uint2& xtag, uint32_t seq, bool glitch) {
    if (glitch) st_->CheckGlitch(xtag);
    if (SameXTag(xtag, bs_->last_insert_xtag)) bs_->same_xtag_seen = 1;
    bs_->last_insert_xtag = xtag;
    bs_->val_cur += s_;
    InsertOneXTag(bs_->xtag_cur, blk_, xtag);
    InsertOneSeqNum(bs_->seq_num_cur, blk_, seq);
    ++blk_->vc_elem_count;
    return 0;
}

qwaxRC BusSink::Finish(qwrVar* var) {
    if (!bs_) return 0;
    if (bs_->bcn_exact) {
        if (blk_->vc_elem_count != bs_->vc_elem_max_count) VCD_INTERNAL();
        return disk_->BCNCommVCBuf_InsertVCMemBlk(var);
    }
    if (blk_->vc_elem_count == 0) return 0;
    const qwaxRC rc = disk_->BCNCommVCBuf_BuildDltVCMemBlk(var, 0);
    disk_->BCNCommVCBuf_Reset();
    return rc;
}

// ---- shared record pieces ------------------------------------------------------------------------

qwaxRC vcdecode::ReadCodedNumber(qwrDisk* disk, qwrScanBuf* sbuf, unsigned code, uint32_t& out) {
    return disk->ReadUnsigned(sbuf, qwrWidthOfCode(std::min(code, 2u)), &out);
}

qwaxRC vcdecode::ReadRecordSeq(qwrDisk* disk, qwrScanBuf* sbuf, uint8_t h, bool dc, bool hasSeq, const char* who,
                               uint32_t& seq) {
    seq = 0;
    if (dc) {
        const unsigned code = (h >> 6) & 3;
        if (code == 3) return DataError(who);
        return ReadCodedNumber(disk, sbuf, code, seq);
    }
    if (!hasSeq) return 0;
    const qwaxRC rc = disk->ReadSeqNumFromSBuf(sbuf, h, 1, &seq);
    // A width the file cannot have was reported: the number is 0 and
    // decoding goes on; a failed read ends the run.
    if (rc != 0 && sbuf->read_rc != 0) return rc;
    if (rc != 0) seq = 0;
    return 0;
}

namespace {

// The record loop of ReadBusRecords for a value reader of type Reader: a
// final reader class has its Read called directly (inlined in the streak),
// the interface through its virtual call.
template <class Reader>
qwaxRC BusRecords(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, BusSink& sink, unsigned char& marker,
                  const BusLoopOptions& o, Reader& value) {
    qwrData20* d = Data20(disk);
    qwrVCDecodeState* st = vcdecode::State(disk);
    if (!d || !st) return -1;
    const unsigned row = d->fixed_hdr.beta_xtag_encode == 1 ? disk->GetSessionIdxBySBuf(sbuf) : 0;
    const uint8_t xt = sink.XTagType();
    const bool has_seq = !o.dc && sink.HasSeq();
    uint2 running = disk->GetRunStartXTag(sbuf);
    st->prev_xtag = kNoXTag;
    const uint32_t first = sink.Count();
    // Headers 0x40-0x7F start a clock-repeat record in this run (read by its
    // own reader, or refused).
    const bool repeats = (o.refuse_clock_repeats || o.clock_repeats) && !o.dc && !has_seq;
    // Streaks of records go straight into the node's own block.
    const bool streaks = !o.dc && !has_seq && !sink.Common();
    const uint32_t s = sink.ValueSize();
    for (;;) {
        if (streaks && HeldBytes(sbuf) >= kRecordHeadMax && PlainDeltaTimes(st, sbuf) && st->bcn_vc_mem == sink.Block() &&
            (st->bcn_vc_mem->format_info & QWR_VCMEM_DYNAMIC_LAYOUT) == 0) {
            // Records whose head lies in the held block and whose value change
            // goes in place (room, a time the block's form holds); the record
            // that ends the streak is read below.
            StreakTimes t;
            t.Load(st, st->bcn_vc_mem, st->xtag_cur, st->bcn_cap);
            unsigned char* const values = st->bcn_val_arr;
            const uint32_t order = disk->byteOrder;
            uint64_t at = U64(running);
            qwaxRC rc = 0;
            while (HeldBytes(sbuf) >= kRecordHeadMax) {
                const uint8_t* p = sbuf->cursor;
                const uint8_t h = *p++;
                if (qwrVCIsRunEnd(h) || (repeats && (h & 0xC0) == 0x40)) break;
                const uint64_t next = AddDelta(at, TakePlainDelta(p, h, order), xt);
                if (!t.Fits(next)) break;
                sbuf->cursor = const_cast<uint8_t*>(p);
                unsigned char* slot = values + uint64_t{t.Count()} * s;
                rc = value.Read(sbuf, h, slot, t.Count() > first ? slot - s : nullptr);
                if (rc != 0) break;
                t.Put(next, true);
                at = next;
            }
            st->xtag_cur = t.Cursor();
            st->val_cur = values + uint64_t{t.Count()} * s;
            t.Flush(st);
            running = U2(at);
            if (rc != 0) return rc;
        }
        uint8_t h = 0;
        qwaxRC rc = 0;
        uint2 delta{0, 0};
        // A record head in the held block is read in place: header and delta time.
        bool inPlace = false;
        if (HeldBytes(sbuf) >= kRecordHeadMax && PlainDeltaTimes(st, sbuf)) {
            const uint8_t* p = sbuf->cursor;
            h = *p++;
            if (!qwrVCIsRunEnd(h) && !(repeats && (h & 0xC0) == 0x40)) {
                delta = TakePlainDelta(p, h, disk->byteOrder);
                sbuf->cursor = const_cast<uint8_t*>(p);
                inPlace = true;
            }
        }
        if (!inPlace) {
            rc = disk->ReadVCMaskFromSBuf(sbuf, &h);
            if (rc != 0) return rc;
            if (qwrVCIsRunEnd(h)) {
                rc = sink.Finish(var);
                if (rc != 0) return rc;
                MarkVarGlitch(st, var);
                marker = h;
                return 0;
            }
            if (o.refuse_clock_repeats && !o.dc && !has_seq && (h & 0xC0) == 0x40) return DataError(o.who);
            if (o.clock_repeats && !o.dc && !has_seq && (h & 0xC0) == 0x40) {
                rc = disk->__ReadBCNWithClkPattern(sbuf, var, h, sink.ValueSize(), running);
                if (rc != 0) return rc;
                sink.Follow();
                continue;
            }
            rc = disk->ReadDeltaXTag(sbuf, h, delta, row);
            if (rc != 0) return rc;
        }
        qwrDisk::CalcCurrXTagFromPrevXTagAndDeltaXTag(running, running, delta, xt);
        uint32_t seq = 0;
        if (o.dc || has_seq) {
            rc = ReadRecordSeq(disk, sbuf, h, o.dc, has_seq, o.who, seq);
            if (rc != 0) return rc;
        }
        unsigned char* slot = sink.Slot(var, o.who, rc);
        if (!slot) return rc;
        // The previous value of this reader call (the difference forms start
        // again in every call).
        const unsigned char* prev = sink.Count() > first ? sink.PrevValue() : nullptr;
        rc = value.Read(sbuf, h, slot, prev);
        if (rc != 0) return rc;
        rc = sink.Commit(running, seq);
        if (rc != 0) return rc;
    }
}

}  // namespace

qwaxRC vcdecode::ReadBusRecords(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, BusSink& sink, unsigned char& marker,
                                const BusLoopOptions& o, BusValueReader& value) {
    return BusRecords(disk, sbuf, var, sink, marker, o, value);
}

namespace {

// An unpacked n-byte value lying whole in the held block: copied in place,
// then converted as ReadNByteValue's pieces would be (units of 2, 4 and 8
// bytes start on 8-byte boundaries of the value). False, nothing read, when
// it does not lie whole there.
[[gnu::always_inline]] inline bool NByteInPlace(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, uint32_t n, bool minmax,
                                                unsigned char* out) {
    if (HeldBytes(sbuf) < static_cast<ptrdiff_t>(n)) return false;
    CopyValue(out, sbuf->cursor, n);
    sbuf->cursor += n;
    // Values in the host's order stay; only vars with a range widen it.
    if (disk->byteOrder != QWR_ORDER_HOST) vcbuild::ValueToHostOrder(disk->byteOrder, var, out, n);
    if (minmax && (n == 4 || n == 8) && var->min_max_rec) vcbuild::WidenAnalogRange(var, out, n);
    return true;
}

}  // namespace

qwaxRC vcdecode::ReadNByteValue(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, uint32_t n, bool packed, bool minmax,
                                unsigned char* out) {
    if (!packed && NByteInPlace(disk, sbuf, var, n, minmax, out)) return 0;
    unsigned char piece[8];
    for (uint64_t at = 0; at < n; at += 8) {
        const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(8, n - at));
        const qwaxRC rc = disk->ReadBytesAcross(sbuf, piece, len);
        if (rc != 0) return rc;
        // Pieces start on 8-byte boundaries, so every 2-, 4- and 8-byte unit
        // lies inside one piece.
        vcbuild::ValueToHostOrder(disk->byteOrder, var, piece, len);
        if (minmax && (n == 4 || n == 8)) vcbuild::WidenAnalogRange(var, piece, n);
        if (packed) {
            __CompressBCNVC(piece, len);
            std::memcpy(out + at / 4, piece, ((len - 1) >> 2) + 1);
        } else {
            std::memcpy(out + at, piece, len);
        }
    }
    return 0;
}

uint32_t vcdecode::SecondFormSize(uint32_t n) {
    const uint32_t r = n & 31;
    const uint64_t s = 2 * ((uint64_t{n} + 7) >> 3) + (((r >= 1 && r <= 8) || (r >= 17 && r <= 24)) ? 2 : 0);
    return static_cast<uint32_t>(s);
}

// ---- the readers -------------------------------------------------------------------------------

namespace {

constexpr uint8_t kVarTypeString = 63;

// A plane-form value (see ReadPlaneValue).
class PlaneValueReader {
public:
    PlaneValueReader(qwrDisk* disk, PlaneForm form, uint32_t n, uint32_t s) : disk_(disk), form_(form), n_(n), s_(s) {}

    [[gnu::always_inline]] qwaxRC Read(qwrScanBuf* sbuf, uint8_t h, unsigned char* slot, const unsigned char* prev) {
        const bool first_only = (h & 0x08) != 0;
        const int planes = first_only ? 0 : 1;
        // The 2 bytes after a 1-8-bit remainder of a second form are padding:
        // written as zeros, so a block never holds bytes of an earlier use.
        if (form_ == PlaneForm::AB2 || form_ == PlaneForm::CD2) std::memset(slot, 0, s_);
        qwaxRC rc;
        // Both planes or the first, whole in the held block, stored as
        // kept (a/b words in the host's order, memory bytes in any): copied
        // in place.
        const uint32_t bytes = first_only ? s_ / 2 : s_;
        if (((form_ == PlaneForm::AB && disk_->byteOrder == QWR_ORDER_HOST) || form_ == PlaneForm::Mem) &&
            HeldBytes(sbuf) >= static_cast<ptrdiff_t>(bytes)) {
            CopyValue(slot, sbuf->cursor, bytes);
            sbuf->cursor += bytes;
            rc = 0;
        } else switch (form_) {
            case PlaneForm::AB: rc = disk_->ReadABBus(sbuf, n_, slot, planes, s_); break;
            case PlaneForm::CD: rc = disk_->ReadCDBus(sbuf, n_, slot, planes, s_); break;
            case PlaneForm::Mem: rc = disk_->ReadABMem(sbuf, n_, slot, planes, s_); break;
            case PlaneForm::AB2: rc = disk_->ReadABBus2(sbuf, n_, slot, planes, s_); break;
            default: rc = disk_->ReadCDBus2(sbuf, n_, slot, planes, s_); break;
        }
        if (rc != 0) return rc;
        if (form_ == PlaneForm::Mem)
            ExpandMemory(slot, first_only, prev);
        else if (form_ == PlaneForm::AB || form_ == PlaneForm::CD)
            ExpandWords(slot, first_only, prev);
        else if (first_only)
            ExpandSecondForm(slot);
        return 0;
    }

private:
    // w word pairs; a first plane only came as w words.
    void ExpandWords(unsigned char* v, bool first_only, const unsigned char* prev) {
        const uint32_t w = s_ / 8;
        if (first_only) {
            for (uint32_t i = w; i-- > 0;) {
                uint32_t a = qwrVCLoad32(v + 4 * uint64_t{i});
                if (prev) a ^= qwrVCLoad32(prev + 8 * uint64_t{i});
                qwrVCStore32(v + 8 * uint64_t{i}, a);
                qwrVCStore32(v + 8 * uint64_t{i} + 4, prev ? qwrVCLoad32(prev + 8 * uint64_t{i} + 4) : 0);
            }
            return;
        }
        if (prev) XorInto(v, prev, s_);
    }

    // q a bytes then q b bytes; a first plane only came as q a bytes.
    void ExpandMemory(unsigned char* v, bool first_only, const unsigned char* prev) {
        const uint32_t q = s_ / 2;
        if (first_only) {
            if (prev) {
                for (uint32_t i = 0; i < q; ++i) v[i] ^= prev[i];
                std::memcpy(v + q, prev + q, q);
            } else {
                std::memset(v + q, 0, q);
            }
            return;
        }
        if (prev) XorInto(v, prev, s_);
    }

    // v ^= prev over n bytes, eight at a time while they last.
    static void XorInto(unsigned char* v, const unsigned char* prev, uint32_t n) {
        uint32_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t a, b;
            std::memcpy(&a, v + i, 8);
            std::memcpy(&b, prev + i, 8);
            a ^= b;
            std::memcpy(v + i, &a, 8);
        }
        for (; i < n; ++i) v[i] ^= prev[i];
    }

    // W' first-plane words and a 1- or 2-byte first-plane unit spread into
    // word pairs (second words 0) and the unit pair (second unit 0).
    void ExpandSecondForm(unsigned char* v) {
        uint32_t groups = n_ / 32, tail = ((n_ % 32) + 7) / 8;
        if (tail >= 3) {
            ++groups;
            tail = 0;
        }
        unsigned char unit[2] = {0, 0};
        std::memcpy(unit, v + 4 * uint64_t{groups}, tail);
        for (uint32_t i = groups; i-- > 0;) {
            const uint32_t a = qwrVCLoad32(v + 4 * uint64_t{i});
            qwrVCStore32(v + 8 * uint64_t{i}, a);
            qwrVCStore32(v + 8 * uint64_t{i} + 4, 0);
        }
        unsigned char* t = v + 8 * uint64_t{groups};
        if (tail) {
            std::memset(t, 0, s_ - 8 * uint64_t{groups});
            std::memcpy(t, unit, tail);
        }
    }

    qwrDisk* disk_;
    PlaneForm form_;
    uint32_t n_, s_;
};

class PlaneValue final : public BusValueReader {
public:
    PlaneValue(qwrDisk* disk, PlaneForm form, uint32_t n, uint32_t s, bool diff) : r_(disk, form, n, s), diff_(diff) {}
    [[gnu::always_inline]] qwaxRC Read(qwrScanBuf* sbuf, uint8_t h, unsigned char* slot,
                                       const unsigned char* prev) override {
        return r_.Read(sbuf, h, slot, diff_ ? prev : nullptr);
    }

private:
    PlaneValueReader r_;
    bool diff_;
};

// n-byte values.
class NByteValue final : public BusValueReader {
public:
    NByteValue(qwrDisk* disk, qwrVar* var, uint32_t n, bool packed) : disk_(disk), var_(var), n_(n), packed_(packed) {}
    qwaxRC Read(qwrScanBuf* sbuf, uint8_t, unsigned char* slot, const unsigned char*) override {
        if (!packed_ && NByteInPlace(disk_, sbuf, var_, n_, true, slot)) return 0;
        return ReadNByteValue(disk_, sbuf, var_, n_, packed_, true, slot);
    }

private:
    qwrDisk* disk_;
    qwrVar* var_;
    uint32_t n_;
    bool packed_;
};

// VHDL enumerated values: n element bytes kept two to a byte (element 2k in
// the low nibble of byte k, 2k + 1 in the high one), the form the value
// access unpacks.
class VhdlValue : public BusValueReader {
public:
    VhdlValue(qwrDisk* disk, uint32_t n) : disk_(disk), n_(n) {}
    qwaxRC Read(qwrScanBuf* sbuf, uint8_t, unsigned char* slot, const unsigned char*) override {
        unsigned char piece[8];
        for (uint64_t at = 0; at < n_; at += 8) {
            const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(8, n_ - at));
            const qwaxRC rc = disk_->ReadBytesAcross(sbuf, piece, len);
            if (rc != 0) return rc;
            for (uint32_t k = 0; k < len; ++k) {
                unsigned char& o = slot[(at + k) / 2];
                if ((k & 1) == 0)
                    o = static_cast<unsigned char>(piece[k] & 0x0F);
                else
                    o = static_cast<unsigned char>(o | ((piece[k] & 0x0F) << 4));
            }
        }
        return 0;
    }

private:
    qwrDisk* disk_;
    uint32_t n_;
};

}  // namespace

qwaxRC vcdecode::ReadPlaneValue(qwrDisk* disk, qwrScanBuf* sbuf, PlaneForm form, uint32_t n, uint32_t s, uint8_t h,
                                unsigned char* slot, const unsigned char* prev) {
    return PlaneValueReader(disk, form, n, s).Read(sbuf, h, slot, prev);
}

namespace {

// A width (bits or bytes) of a run: 0 or beyond every stored form is damage.
bool BadWidth(uint32_t n) { return n == 0 || n > kMaxValueSize; }

qwaxRC RunPlanes(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker,
                 PlaneForm form, bool diff, bool dc, const char* who) {
    if (!sbuf || !var) return -1;
    const uint32_t n = var->byte_count;
    if (BadWidth(n)) return DataError(who);
    uint32_t s;
    uint8_t pattern;
    switch (form) {
        case PlaneForm::AB: s = ABBusSize(n); pattern = QWR_PAT_AB_BUS; break;
        case PlaneForm::CD: s = CDBusSize(n); pattern = QWR_PAT_CD_BUS; break;
        case PlaneForm::Mem: s = ABMemSize(n); pattern = QWR_PAT_AB_MEM; break;
        case PlaneForm::AB2: s = SecondFormSize(n); pattern = QWR_PAT_AB_BUS2; break;
        default: s = SecondFormSize(n); pattern = QWR_PAT_CD_BUS2; break;
    }
    // Every plane form writes each byte of its slot: both words of each
    // pair (a first plane alone is spread into both), the q a and q b bytes
    // of a memory value, and the second forms clear their slot first.
    BusSink sink;
    qwaxRC rc = sink.Prepare(disk, sbuf, var, node, s, dc, pattern, true);
    if (rc != 0) return rc;
    PlaneValue value(disk, form, n, s, diff);
    BusLoopOptions o;
    o.who = who;
    o.dc = dc;
    return BusRecords(disk, sbuf, var, sink, marker, o, value);
}

}  // namespace

qwaxRC qwrDisk::BCN_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker,
                                   char deltaCycle, unsigned char code) {
    static constexpr char kWho[] = "Read error in BCN_ReadVCOnDemand().\n";
    if (!sbuf || !var) return -1;
    const uint32_t n = var->byte_count;
    if (BadWidth(n)) return DataError(kWho);
    const uint8_t pattern = VarTypeOf(var) == kVarTypeString ? static_cast<uint8_t>(QWR_PAT_STRING_IDX) : code;
    // The values of a string run are 4-byte indexes into the string array,
    // which every reader of the block takes from the front of each slot:
    // they are never packed, and a var of fewer bytes cannot hold them.
    const bool indexes = pattern == QWR_PAT_STRING_IDX || pattern == QWR_PAT_STRING_REF;
    if (indexes && n < 4) return DataError(kWho);
    const bool packed = !indexes && (var->inf & QWR_VAR_INF_PACKED) != 0;
    const uint32_t s = packed ? ((n - 1) >> 2) + 1 : n;
    // Each n-byte value writes its s bytes whole (packed: one byte per four
    // values, built from zero).
    BusSink sink;
    qwaxRC rc = sink.Prepare(this, sbuf, var, node, s, deltaCycle != 0, pattern, true);
    if (rc != 0) return rc;
    NByteValue value(this, var, n, packed);
    BusLoopOptions o;
    o.who = kWho;
    o.dc = deltaCycle != 0;
    return BusRecords(this, sbuf, var, sink, marker, o, value);
}

qwaxRC qwrDisk::BCN_AB_BUS_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker,
                                          char diff, char deltaCycle) {
    return RunPlanes(this, sbuf, var, node, marker, PlaneForm::AB, diff != 0, deltaCycle != 0,
                     "Read error in BCN_AB_BUS_ReadVCOnDemand().\n");
}

qwaxRC qwrDisk::BCN_CD_BUS_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker,
                                          char diff) {
    return RunPlanes(this, sbuf, var, node, marker, PlaneForm::CD, diff != 0, false,
                     "Read error in BCN_CD_BUS_ReadVCOnDemand().\n");
}

qwaxRC qwrDisk::BCN_AB_MEM_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker,
                                          char diff, char deltaCycle) {
    return RunPlanes(this, sbuf, var, node, marker, PlaneForm::Mem, diff != 0, deltaCycle != 0,
                     "Read error in BCN_AB_MEM_ReadVCOnDemand().\n");
}

qwaxRC qwrDisk::BCN_AB_BUS2_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker) {
    return RunPlanes(this, sbuf, var, node, marker, PlaneForm::AB2, false, false,
                     "Read error in BCN_AB_BUS2_ReadVCOnDemand().\n");
}

qwaxRC qwrDisk::BCN_CD_BUS2_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker) {
    return RunPlanes(this, sbuf, var, node, marker, PlaneForm::CD2, false, false,
                     "Read error in BCN_CD_BUS2_ReadVCOnDemand().\n");
}

qwaxRC qwrDisk::BCN_VHDL_CBUS_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker) {
    static constexpr char kWho[] = "Read error in BCN_VHDL_CBUS_ReadVCOnDemand().\n";
    if (!sbuf || !var) return -1;
    const uint32_t n = var->byte_count;
    if (BadWidth(n)) return DataError(kWho);
    // Each byte of a slot takes its low nibble by assignment.
    BusSink sink;
    qwaxRC rc = sink.Prepare(this, sbuf, var, node, ((n - 1) >> 1) + 1, false, QWR_PAT_VHDL_BUS, true);
    if (rc != 0) return rc;
    VhdlValue value(this, n);
    BusLoopOptions o;
    o.who = kWho;
    return ReadBusRecords(this, sbuf, var, sink, marker, o, value);
}
