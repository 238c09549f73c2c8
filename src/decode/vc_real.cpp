// The real value pattern (32): a node's value changes in chunks of at most
// 16,384, each laid out in columns so that they compress well: the records'
// headers with their delta times and sequence numbers (or delta cycles),
// then the high words of the chunk's doubles (the first as it is, each later
// one XORed with the high word before it), then the low words. One 0xC1
// ends the var's records after the last chunk.
#include <algorithm>
#include <cstring>

#include "decode/vc_bus.h"
#include "file/scanbuf.h"
#include "sys/byteorder.h"

using namespace vcdecode;

namespace {

constexpr uint32_t kRealChunk = 0x4000;

// One 4-byte word of a column in host order by the file's byte-order word.
[[gnu::always_inline]] inline qwaxRC ReadRealWord(qwrDisk* disk, qwrScanBuf* sbuf, uint32_t& w) {
    unsigned char raw[4];
    if (HeldBytes(sbuf) >= 4) {
        std::memcpy(raw, sbuf->cursor, 4);
        sbuf->cursor += 4;
    } else if (const qwaxRC rc = disk->ReadBytesAcross(sbuf, raw, 4); rc != 0) {
        return rc;
    }
    unsigned v;
    std::memcpy(&v, raw, 4);
    // An order the file cannot have is reported by the general swap.
    if (qwrOrderKnown(disk->byteOrder))
        v = qwrConvU32(v, disk->byteOrder);
    else
        ByteSwap_Int(disk->byteOrder, &v);
    w = v;
    return 0;
}

}  // namespace

qwaxRC qwrDisk::REAL_BCN_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker,
                                        char deltaCycle) {
    static constexpr char kWho[] = "Read error in REAL_BCN_ReadVCOnDemand().\n";
    qwrData20* d = Data20(this);
    qwrVCDecodeState* st = vcdecode::State(this);
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!d || !st || !t || !sbuf || !var) return -1;
    if (BCN_CalcBusSize(var) != 8) return DataError(kWho);
    if (!node) {
        VCD_INTERNAL();
        return -1;
    }
    const bool dc = deltaCycle != 0;
    // Each slot is cleared as it is taken, then written whole.
    BusSink sink;
    qwaxRC rc = sink.Prepare(this, sbuf, var, node, 8, dc, QWR_PAT_REAL, true);
    if (rc != 0) return rc;
    // The columns of a chunk are read into consecutive slots: a shared build
    // buffer (no node count) could be cut in the middle of one.
    if (sink.Common() && !d->vc_build->bcn_exact) return DataError(kWho);

    const unsigned row = d->fixed_hdr.beta_xtag_encode == 1 ? GetSessionIdxBySBuf(sbuf) : 0;
    const uint8_t xt = sink.XTagType();
    const bool has_seq = !dc && sink.HasSeq();
    const uint32_t m = t->GetNodeVCCount(node);
    uint2 running = GetRunStartXTag(sbuf);
    st->prev_xtag = kNoXTag;
    // Streaks of record heads go straight into the node's own block.
    const bool streaks = !dc && !has_seq && !sink.Common() && st->bcn_vc_mem == sink.Block() &&
                         (sink.Block()->format_info & QWR_VCMEM_DYNAMIC_LAYOUT) == 0;
    for (uint32_t at = 0; at < m; at += kRealChunk) {
        const uint32_t c = std::min(kRealChunk, m - at);
        unsigned char* first = nullptr;
        const uint32_t first_idx = sink.Count();
        for (uint32_t i = 0; i < c; ++i) {
            if (streaks && HeldBytes(sbuf) >= kRecordHeadMax && PlainDeltaTimes(st, sbuf)) {
                // Heads in the held block whose value change goes in place
                // (room, a time the block's form holds); the record that
                // ends the streak is read below.
                StreakTimes times;
                times.Load(st, st->bcn_vc_mem, st->xtag_cur, st->bcn_cap);
                unsigned char* const values = st->bcn_val_arr;
                uint64_t now = U64(running);
                while (i < c && HeldBytes(sbuf) >= kRecordHeadMax) {
                    const uint8_t* p = sbuf->cursor;
                    const uint8_t h = *p++;
                    if (qwrVCIsRunEnd(h) || (h & 0xC0) == 0x40) break;
                    const uint64_t next = AddDelta(now, TakePlainDelta(p, h, byteOrder), xt);
                    if (!times.Fits(next)) break;
                    sbuf->cursor = const_cast<uint8_t*>(p);
                    std::memset(values + uint64_t{times.Count()} * 8, 0, 8);
                    times.Put(next, true);
                    now = next;
                    ++i;
                }
                st->xtag_cur = times.Cursor();
                st->val_cur = values + uint64_t{times.Count()} * 8;
                times.Flush(st);
                running = U2(now);
                if (i == c) break;
            }
            uint8_t h = 0;
            uint2 delta{0, 0};
            // A record head in the held block is read in place.
            bool inPlace = false;
            if (HeldBytes(sbuf) >= kRecordHeadMax && PlainDeltaTimes(st, sbuf)) {
                const uint8_t* p = sbuf->cursor;
                h = *p++;
                if (!qwrVCIsRunEnd(h) && !(!has_seq && !dc && (h & 0xC0) == 0x40)) {
                    delta = TakePlainDelta(p, h, byteOrder);
                    sbuf->cursor = const_cast<uint8_t*>(p);
                    inPlace = true;
                }
            }
            if (!inPlace) {
                rc = ReadVCMaskFromSBuf(sbuf, &h);
                if (rc != 0) return rc;
                if (qwrVCIsRunEnd(h)) return DataError(kWho);
                if (!has_seq && !dc && (h & 0xC0) == 0x40) return DataError(kWho);
                rc = ReadDeltaXTag(sbuf, h, delta, row);
                if (rc != 0) return rc;
            }
            CalcCurrXTagFromPrevXTagAndDeltaXTag(running, running, delta, xt);
            uint32_t seq = 0;
            if (dc || has_seq) {
                rc = ReadRecordSeq(this, sbuf, h, dc, has_seq, kWho, seq);
                if (rc != 0) return rc;
            }
            unsigned char* slot = sink.Slot(var, kWho, rc);
            if (!slot) return rc;
            if (i == 0) first = slot;
            std::memset(slot, 0, 8);
            rc = sink.Commit(running, seq);
            if (rc != 0) return rc;
        }
        // A node's block remade by a commit holds the chunk elsewhere.
        if (!sink.Common()) first = sink.Values() + uint64_t{first_idx} * 8;
        // The high words, undoing the XOR chain, then the low words. A
        // column lying whole in the held block (of a known byte order) is
        // read in place; one cut by the block's end word by word.
        const uint32_t order = byteOrder;
        const bool inPlace = qwrOrderKnown(order);
        const ptrdiff_t column = 4 * static_cast<ptrdiff_t>(c);
        uint32_t prev_hi = 0;
        if (inPlace && HeldBytes(sbuf) >= column) {
            const uint8_t* w = sbuf->cursor;
            for (uint32_t i = 0; i < c; ++i) {
                const uint32_t hi = qwrLoadU32(w + 4 * uint64_t{i}, order) ^ prev_hi;
                prev_hi = hi;
                const uint64_t bits = uint64_t{hi} << 32;
                std::memcpy(first + 8 * uint64_t{i}, &bits, 8);
            }
            sbuf->cursor += column;
        } else {
            for (uint32_t i = 0; i < c; ++i) {
                uint32_t w = 0;
                rc = ReadRealWord(this, sbuf, w);
                if (rc != 0) return rc;
                const uint32_t hi = i == 0 ? w : w ^ prev_hi;
                prev_hi = hi;
                const uint64_t bits = uint64_t{hi} << 32;
                std::memcpy(first + 8 * uint64_t{i}, &bits, 8);
            }
        }
        if (inPlace && HeldBytes(sbuf) >= column) {
            const uint8_t* w = sbuf->cursor;
            for (uint32_t i = 0; i < c; ++i) {
                unsigned char* v = first + 8 * uint64_t{i};
                uint64_t bits;
                std::memcpy(&bits, v, 8);
                bits |= qwrLoadU32(w + 4 * uint64_t{i}, order);
                std::memcpy(v, &bits, 8);
            }
            sbuf->cursor += column;
            // Only a var with a range record widens it.
            if (var->min_max_rec)
                for (uint32_t i = 0; i < c; ++i) vcbuild::WidenAnalogRange(var, first + 8 * uint64_t{i}, 8);
        } else {
            for (uint32_t i = 0; i < c; ++i) {
                uint32_t w = 0;
                rc = ReadRealWord(this, sbuf, w);
                if (rc != 0) return rc;
                unsigned char* v = first + 8 * uint64_t{i};
                uint64_t bits;
                std::memcpy(&bits, v, 8);
                bits |= w;
                std::memcpy(v, &bits, 8);
                vcbuild::WidenAnalogRange(var, v, 8);
            }
        }
    }
    rc = sink.Finish(var);
    if (rc != 0) return rc;
    MarkVarGlitch(st, var);
    uint8_t end = 0;
    rc = ReadOneByte(sbuf, &end);
    if (rc != 0) return rc;
    if (end != QWR_VC_RUN_END) return DataError(kWho);
    marker = end;
    return 0;
}
