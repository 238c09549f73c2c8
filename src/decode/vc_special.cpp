// Value changes with special flags (pattern 40): every record carries a
// flag byte after its delta time and sequence number; flags 0 and 2 are
// followed by a value in the form of the run's style (an n-byte, a/b, c/d or
// memory bus), flag 1 by none. The block (pattern code 40) holds one flag
// byte per value change (padded to 4), then the value slots (a flag-1 slot
// is left unwritten), the times and the sequence numbers.
#include <cstring>

#include "decode/vc_bus.h"
#include "file/scanbuf.h"

using namespace vcdecode;

namespace {

constexpr uint32_t kNVStyleShift = 5;

uint8_t NVStyle(const qwrVar* v) { return static_cast<uint8_t>((v->inf2 >> kNVStyleShift) & 0xFF); }

enum class NVKind : uint8_t { None, Normal, AB, CD, Mem };

NVKind KindOf(uint8_t style) {
    switch (style) {
        case 4: case 34: case 35: return NVKind::Normal;
        case 5: case 24: return NVKind::AB;
        case 10: case 25: return NVKind::CD;
        case 11: case 26: return NVKind::Mem;
        default: return NVKind::None;
    }
}

bool IsXorStyle(uint8_t style) { return style == 24 || style == 25 || style == 26; }

// The cursors of the block being filled: the exact node block, or the NV
// form of the build buffer in the common-buffer mode.
struct NVCursors {
    qwrVCMemHdr* blk = nullptr;
    uint32_t cap = 0;
    unsigned char* flag = nullptr;
    unsigned char* val = nullptr;
    unsigned char** xtag = nullptr;
    unsigned char** seq = nullptr;
};

}  // namespace

unsigned qwrDisk::CalcateBusSizeByPatternStyle(qwrVar* var) {
    if (!var) return 0;
    const uint32_t n = var->byte_count;
    const uint8_t style = NVStyle(var);
    switch (KindOf(style)) {
        case NVKind::Normal:
            return (var->inf & QWR_VAR_INF_PACKED) && n ? ((n - 1) >> 2) + 1 : n;
        case NVKind::AB: return ABBusSize(n);
        case NVKind::CD: return CDBusSize(n);
        case NVKind::Mem: return ABMemSize(n);
        default:
            break;
    }
    if (style == 32) return 8;
    switch (style) {
        case 6: case 13: case 14: case 15: case 16: case 22: case 27: case 28: case 29: case 30: case 33: case 36:
        case 37: case 38:
            sysWarn("The pattern hasn't been supported in nv pattern.\n");
            break;
        default:
            break;
    }
    return 0;
}

qwaxRC qwrDisk::BCNLOD_NV_PointToFirstValue(qwrVCCNode* node, unsigned size, char deltaCycle) {
    qwrVCDecodeState* st = GetVCDecodeState();
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrVCMemHdr* b = st ? st->bcn_vc_mem : nullptr;
    if (!b || !t || !node) return -1;
    const uint64_t n = t->GetNodeVCCount(node);
    unsigned char* data = qwrVCMemData(b);
    st->aux_cur = data;  // the flag bytes
    st->bcn_val_size = size;
    st->bcn_val_arr = st->val_cur = data + qwrRound4(n);
    st->bcn_xtag_arr = st->xtag_cur = st->bcn_val_arr + qwrRound4(n * size);
    st->seq_cur = st->xtag_cur + n * XTagWidth(b->xtag_type);
    st->dc_cur = deltaCycle ? st->seq_cur : nullptr;
    st->gid_cur = nullptr;
    return 0;
}

qwaxRC qwrDisk::BCNLOD_NV_GetReady(qwrVar* var, qwrVCCNode* node, unsigned size, char deltaCycle, char keep) {
    LOD_ResetGlitchXTagAndHasGlitchFlag();
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!t || !var || !node || !t->VarHasVCCtnr(var)) {
        VCD_INTERNAL();
        return -1;
    }
    const uint64_t n = t->GetNodeVCCount(node);
    const uint64_t total = BCNLOD_CalcTotalSize(node, size, static_cast<unsigned>(qwrRound4(n)), deltaCycle);
    qwaxRC rc = BCNLOD_AllocAndInitHdr(var, node, total, deltaCycle);
    if (rc == 0) rc = BCNLOD_ReplaceAndFreeDummyVCMem(var, node, total, size, 0, keep);
    if (rc == 0) rc = BCNLOD_NV_PointToFirstValue(node, size, deltaCycle);
    return rc;
}

qwaxRC qwrDisk::BCN_NV_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker, char) {
    static constexpr char kWho[] = "Read error in BCN_NV_ReadVCOnDemand().\n";
    qwrData20* d = Data20(this);
    qwrVCDecodeState* st = GetVCDecodeState();
    if (!d || !st || !sbuf || !var) return -1;
    const uint8_t style = NVStyle(var);
    const NVKind kind = KindOf(style);
    const uint32_t n = var->byte_count;
    if (kind != NVKind::None && (n == 0 || n > kMaxValueSize)) return DataError(kWho);
    const uint32_t size = CalcateBusSizeByPatternStyle(var);
    const bool common = st->comm_buf_mode != 0;

    NVCursors c;
    qwrVCBuildState* bs = nullptr;
    if (common) {
        LOD_ResetGlitchXTagAndHasGlitchFlag();
        const qwaxRC rc = BCNCommVCBuf_GetReady_NV(size, node);
        if (rc != 0) return rc;
        bs = GetVCBuildState();
        c.blk = bs && bs->bcn_live ? bs->bcn_comm_vc_mem : nullptr;
        if (!c.blk) {
            VCD_INTERNAL();
            return -1;
        }
        VCMemSetBlkInfoAndFileIdx(sbuf, c.blk, nullptr);
        c.cap = bs->vc_elem_max_count;
        c.xtag = &bs->xtag_cur;
        c.seq = &bs->seq_num_cur;
    } else {
        const qwaxRC rc = BCNLOD_NV_GetReady(var, node, size, 0, 0);
        if (rc != 0) return rc;
        c.blk = st->bcn_vc_mem;
        VCMemSetBlkInfoAndFileIdx(sbuf, c.blk, node);
        c.cap = st->bcn_cap;
        c.xtag = &st->xtag_cur;
        c.seq = &st->seq_cur;
    }
    c.blk->pattern_style = QWR_PAT_NV;
    // A style without a reader leaves its records unread: the rest of the
    // node could not be read in step, so the run fails.
    if (kind == NVKind::None) {
        sysWarn("No supported type for NV pattern.\n");
        return DataError(kWho);
    }

    const unsigned row = d->fixed_hdr.beta_xtag_encode == 1 ? GetSessionIdxBySBuf(sbuf) : 0;
    const uint8_t xt = c.blk->xtag_type;
    const bool has_seq = qwrVCMemSeqWidth(c.blk) != 0;
    const bool packed = (var->inf & QWR_VAR_INF_PACKED) != 0;
    const bool xor_style = IsXorStyle(style);
    // Where the next flag and value go, and the last value stored.
    unsigned char* flags = common ? bs->nv_flag_cur : st->aux_cur;
    unsigned char* vals = common ? bs->val_cur : st->bcn_val_arr;
    const unsigned char* prev = nullptr;
    uint2 running = GetRunStartXTag(sbuf);
    st->prev_xtag = kNoXTag;
    for (;;) {
        uint8_t h = 0;
        qwaxRC rc = ReadVCMaskFromSBuf(sbuf, &h);
        if (rc != 0) return rc;
        if (qwrVCIsRunEnd(h)) {
            marker = h;
            if (common) {
                bs->nv_flag_cur = flags;
                bs->val_cur = vals;
                if (bs->bcn_exact) {
                    if (c.blk->vc_elem_count != c.cap) VCD_INTERNAL();
                    rc = BCNCommVCBuf_InsertVCMemBlk(var);
                } else {
                    // The shared buffer lies in a work area that the next
                    // run reuses: its content is linked as a copy.
                    rc = BCNCommVCBuf_BuildDltVCMemBlk(var, 0);
                    BCNCommVCBuf_Reset();
                }
                if (rc != 0) return rc;
            } else {
                st->aux_cur = flags;
                st->val_cur = vals;
            }
            MarkVarGlitch(st, var);
            return 0;
        }
        // No repeat records in these runs.
        if (!has_seq && (h & 0xC0) == 0x40) return -1;
        if (c.blk->vc_elem_count >= c.cap) {
            // Only a shared buffer may fill before the run ends: its content
            // becomes a block and the run goes on in the emptied buffer. The
            // last value stays in its slot (the last one), which the next
            // value (in slot 0) is combined with.
            if (!common || bs->bcn_exact || (xor_style && prev && c.cap < 2)) return DataError(kWho);
            bs->nv_flag_cur = flags;
            bs->val_cur = vals;
            rc = BCNCommVCBuf_BuildDltVCMemBlk(var, 0);
            BCNCommVCBuf_Reset();
            if (rc != 0) return rc;
            flags = bs->nv_flag_cur;
            vals = bs->val_cur;
        }
        uint2 delta{0, 0};
        rc = ReadDeltaXTag(sbuf, h, delta, row);
        if (rc != 0) return rc;
        CalcCurrXTagFromPrevXTagAndDeltaXTag(running, running, delta, xt);
        uint32_t seq = 0;
        rc = ReadRecordSeq(this, sbuf, h, false, has_seq, kWho, seq);
        if (rc != 0) return rc;
        uint8_t flag = 0;
        rc = ReadOneByte(sbuf, &flag);
        if (rc != 0) return rc;
        // A flag above 2 would leave the values out of step with the flags.
        if (flag > 2) return DataError(kWho);
        if (flag != 1) {
            const unsigned char* p = xor_style ? prev : nullptr;
            switch (kind) {
                case NVKind::Normal: rc = ReadNByteValue(this, sbuf, var, n, packed, true, vals); break;
                case NVKind::AB: rc = ReadPlaneValue(this, sbuf, PlaneForm::AB, n, size, h, vals, p); break;
                case NVKind::CD: rc = ReadPlaneValue(this, sbuf, PlaneForm::CD, n, size, h, vals, p); break;
                default: rc = ReadPlaneValue(this, sbuf, PlaneForm::Mem, n, size, h, vals, p); break;
            }
            if (rc != 0) return rc;
            prev = vals;
        }
        LOD_CheckGlitch(running);
        if (common) {
            if (SameXTag(running, bs->last_insert_xtag)) bs->same_xtag_seen = 1;
            bs->last_insert_xtag = running;
        }
        *flags++ = flag;
        vals += size;
        InsertOneXTag(*c.xtag, c.blk, running);
        InsertOneSeqNum(*c.seq, c.blk, seq);
        ++c.blk->vc_elem_count;
    }
}
