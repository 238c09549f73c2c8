// The whole-file value-change reader: one run of one var read from a
// position of a decompressed value-change (or chain) block to the var's end
// marker, pattern by pattern. The common patterns (one-bit scalars, clocks,
// toggle runs, fixed-size values, coverage) have their own record readers,
// which fill the shared build buffers; every other pattern goes to the
// pattern decoders through ReadVCRunByPatternDecoder.
//
// Every read goes through the bounded field readers of the scan buffer, which
// fail at the end of the block stream; times are accumulated as 64-bit
// numbers, and a delta that would carry a time past 2^64 is damage.
#include <cmath>
#include <cstring>
#include <vector>

#include "file/scanbuf.h"
#include "sys/byteorder.h"
#include "sys/memory.h"
#include "vcmem/avl_container.h"
#include "vcmem/vc_var_access.h"
#include "decode/vc_decode_internal.h"
#include "decode/vc_trans.h"

#include "qwrMinMaxAnalogVal.h"

using namespace vcbuild;

namespace {

constexpr unsigned char kRunMore = 0xC0;  // another run of the same var follows
constexpr unsigned char kRunEnd = 0xC1;   // the var's records end
constexpr uint32_t kVarTypeVcdPort = 19;
constexpr uint32_t kVarTypeStringIdx = 63;
constexpr uint32_t kNVStyleShift = 5;
constexpr uint32_t kNVStyleMask = 0xFFu << kNVStyleShift;

bool IsRunEnd(uint8_t h) { return h == kRunMore || h == kRunEnd; }
uint32_t VarType(const qwrVar* v) { return (v->inf >> QWR_VAR_INF_TYPE_SHIFT) & 0x3F; }

// time += delta; false when the sum passes 2^64 (damaged deltas).
bool AddDelta(uint64_t& time, const uint2& delta) {
    const uint64_t d = U64(delta);
    if (time + d < time) return false;
    time += d;
    return true;
}

// The navigation record made up for the decoders: a zeroed area the size of
// a node of either container edition.
struct MadeUpNode {
    alignas(8) unsigned char bytes[sizeof(qwrAvlNode) > sizeof(qwrVCCTNRNodeUnion) ? sizeof(qwrAvlNode)
                                                                                   : sizeof(qwrVCCTNRNodeUnion)]{};
    qwrVCCNode* node() { return reinterpret_cast<qwrVCCNode*>(bytes); }
};

}  // namespace

namespace vcbuild {

void ValueToHostOrder(uint32_t order, const qwrVar* var, unsigned char* v, uint32_t n) {
    if (order == 0x01020304) return;
    const uint8_t enc = VarEncoding(var);
    if (enc == 3 || enc == 2) {
        const uint32_t unit = enc == 3 ? 8 : 4;
        for (uint32_t at = 0; at + unit <= n; at += unit) ByteSwap_NByte(order, v + at, static_cast<int>(unit));
    } else if (enc == 1 && VarType(var) != kVarTypeVcdPort) {
        for (uint32_t at = 0; at + 2 <= n; at += 2) {
            unsigned short u;
            std::memcpy(&u, v + at, 2);
            ByteSwap_Short(order, &u);
            std::memcpy(v + at, &u, 2);
        }
    }
}

void WidenAnalogRange(qwrVar* var, const unsigned char* v, uint32_t n) {
    qwrMinMaxAnalogValRec* rec = var->min_max_rec;
    if (!rec || (n != 4 && n != 8)) return;
    double x;
    if (n == 4) {
        float f;
        std::memcpy(&f, v, 4);
        x = f;
    } else {
        std::memcpy(&x, v, 8);
    }
    if (std::isnan(x)) return;
    if (std::isinf(x)) x = 0.0;
    if (x < rec->min_val) rec->min_val = x;
    if (x > rec->max_val) rec->max_val = x;
}

}  // namespace vcbuild

namespace {

// The value size of the var for a run; a var that already holds blocks keeps
// the size they were built with (a changed size is damage: the blocks would
// be read with the wrong element size).
qwaxRC SetValueSize(qwrDisk* disk, qwrVar* var, uint32_t bytes) {
    if (var->byte_count != bytes) {
        const qwrIVCContainer* t = disk->GetQwaxVCContainer();
        const bool has_block = t ? t->GetVarHeadVCMemHdr(var) != nullptr : qwrVarHeadVCMem(var) != nullptr;
        if (has_block) {
            VCB_REPORT("Data error in ReadVCByBlkIdxBlkOff().\n", kUserVCData);
            return -1;
        }
        var->byte_count = bytes;
    }
    return 0;
}

// The pattern prefix: value encoding and 4-byte value size. A pattern whose
// values have a size of their own (raw strings: a string pointer) passes
// fixed_size: the size field is read past and the var takes that size.
qwaxRC ReadPrefix(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, uint32_t fixed_size = 0) {
    uint8_t enc = 0;
    int32_t size = 0;
    qwaxRC rc = disk->ReadOneByte(sbuf, &enc);
    if (rc == 0) rc = disk->ReadInt(sbuf, &size);
    if (rc != 0) return rc;
    SetVarEncoding(var, enc);
    return SetValueSize(disk, var, fixed_size ? fixed_size : static_cast<uint32_t>(size));
}

// One-bit patterns: value size 1, encoding 0.
qwaxRC SetScalar(qwrDisk* disk, qwrVar* var) {
    SetVarEncoding(var, 0);
    return SetValueSize(disk, var, 1);
}

// The scratch buffer of one value, at least n bytes: 0 or -3.
qwaxRC EnsureScratch(qwrVCBuildState& st, uint32_t n) {
    if (st.val_scratch && st.val_scratch_size >= n) return 0;
    auto* p = static_cast<unsigned char*>(qwrMalloc(n ? n : 1, "qwrDisk::ReadBCNCommVC"));
    if (!p) return -3;
    qwrFree(st.val_scratch);
    st.val_scratch = p;
    st.val_scratch_size = n ? n : 1;
    return 0;
}

void MarkGlitch(qwrVar* var, const qwrVCBuildState& st) {
    if (st.same_xtag_seen) var->inf |= QWR_VAR_INF_HAS_GLITCH;
}

// The delta time of a record header h (by the per-session tables when reduce
// is set) added to time, then the sequence number when the file has them:
// 0, a read's failure, or -1 after the report dbg for a time past 2^64.
qwaxRC ReadRecordTime(qwrDisk* disk, qwrScanBuf* sbuf, uint8_t h, bool reduce, unsigned session, bool has_seq,
                      uint64_t& time, uint32_t& seq, const char* dbg) {
    uint2 delta{0, 0};
    qwaxRC rc = reduce ? disk->ReadDeltaXTagFromSBuf_HasReduce(sbuf, h, delta, session)
                       : disk->ReadDeltaXTagFromSBuf_NoReduce(sbuf, h, delta, session);
    if (rc != 0) return rc;
    if (!AddDelta(time, delta)) {
        VCB_REPORT(dbg, kUserVCData);
        return -1;
    }
    seq = 0;
    return has_seq ? disk->ReadSeqNumFromSBuf(sbuf, h, 1, &seq) : 0;
}

}  // namespace

// ---- scan buffers ----------------------------------------------------------------------------

qwaxRC qwrDisk::GetVCScanBuf(char chainBlk, qwrScanBuf** out) {
    qwrVCBuildState* st = GetVCBuildState();
    if (!out) return -1;
    *out = nullptr;
    if (!st) return -1;
    qwrScanBuf*& slot = chainBlk ? st->vc_chain_sbuf : st->vc_sbuf;
    if (!slot) {
        const qwaxRC rc = AllocScanBuf(&slot, chainBlk ? QWR_SBUF_TYPE_VC_CHAIN : QWR_SBUF_TYPE_VC);
        if (rc != 0) return rc;
        slot->stream = chainBlk ? QWR_SBUF_STREAM_VC_CHAIN : QWR_SBUF_STREAM_VC;
    }
    *out = slot;
    return 0;
}

// ---- the frame -------------------------------------------------------------------------------

bool qwrDisk::HasThisVCBlkBeenRead(qwrVar* var, unsigned blkIdx, char chainBlk, unsigned vcQwaxIdx) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!t || !var) return false;
    const unsigned file = IsRTDReadMode() ? vcQwaxIdx : VarPtrGetVCQWAXIdx(var, nullptr);
    if (IsLoadSessionRangeMode()) {
        // A block of the same kind (chain or value-change block) and index,
        // and in RTD mode of the same file. Blocks of other kinds in the
        // same session hold other runs: a session may keep a var's short
        // run in a chain record and its long ones in value-change blocks.
        const bool rtd = IsRTDReadMode();
        for (qwrVCMemHdr* b = t->GetVarHeadVCMemHdr(var); b; b = t->GetNextVCMemHdr(b))
            if (b->blk_idx == blkIdx && ((b->format_info & QWR_VCMEM_FROM_CHAIN) != 0) == (chainBlk != 0) &&
                (!rtd || b->blk_off == file))
                return true;
        // A stream var's run that placed no begin left no block behind.
        if (const qwrVCDecodeState* st = GetVCDecodeState(); st && st->trans)
            for (const qwrTransTables::UnplacedRun& r : st->trans->unplaced_runs)
                if (r.var == var && r.blk_idx == blkIdx && (r.chain != 0) == (chainBlk != 0) && (!rtd || r.file == file))
                    return true;
        return false;
    }
    if (chainBlk) VCB_CHECK_FAILED();
    for (qwrVCMemHdr* b = t->GetVarHeadVCMemHdr(var); b; b = t->GetNextVCMemHdr(b))
        if (b->blk_idx == blkIdx) return true;
    return false;
}

qwaxRC qwrDisk::ReadVCByBlkIdxBlkOff(qwrVar* var, unsigned blkIdx, unsigned blkOff, char chainBlk, unsigned vcCount,
                                     const qwaxXTag& startXTag, const qwaxXTag& closeXTag, unsigned vcQwaxIdx) {
    if (!Data20(this) || !var) {
        VCB_CHECK_FAILED();
        return -1;
    }
    if (HasThisVCBlkBeenRead(var, blkIdx, chainBlk, vcQwaxIdx)) return 0;
    return ReadVCRunByBlkIdxBlkOff(var, blkIdx, blkOff, chainBlk, vcCount, startXTag, closeXTag, vcQwaxIdx);
}

qwaxRC qwrDisk::ReadVCRunByBlkIdxBlkOff(qwrVar* var, unsigned blkIdx, unsigned blkOff, char chainBlk, unsigned vcCount,
                                        const qwaxXTag& startXTag, const qwaxXTag& closeXTag, unsigned vcQwaxIdx) {
    if (!Data20(this) || !var) {
        VCB_CHECK_FAILED();
        return -1;
    }
    qwrScanBuf* sbuf = nullptr;
    qwaxRC rc = GetVCScanBuf(chainBlk, &sbuf);
    if (rc != 0 || !sbuf) {
        VCB_CHECK_FAILED();
        return rc != 0 ? rc : -1;
    }
    // The pattern decoders fill the build buffers while this reader works.
    qwrVCCommonBufferMode commonMode(this);

    const unsigned file = IsRTDReadMode() ? vcQwaxIdx : VarPtrGetVCQWAXIdx(var, nullptr);
    SetBlkIdxBlkOff(sbuf, blkIdx, blkOff, file);

    // The navigation record of the decoders: count, block kind, the whole
    // start and close times (so runs of 64-bit times stay 64-bit) and the
    // block position.
    MadeUpNode made_up;
    qwrVCCNode* node = made_up.node();
    if (const qwrIVCContainer* t = GetQwaxVCContainer()) {
        qwrVCCTNRNodeUnion* rec = t->GetNodeRecord(node);
        if (rec) {
            t->SetVCCount(rec, vcCount);
            t->SetBlkType(rec, chainBlk ? QWR_NAV_BLK_CHAIN : QWR_NAV_BLK_VC);
            t->SetStartXTag(rec, startXTag.H, startXTag.L);
            t->SetCloseXTag(rec, closeXTag.H, closeXTag.L);
            t->SetBlkIdx(rec, blkIdx);
            t->SetBlkOff(rec, blkOff);
            t->SetVCFileIdx(rec, file);
        }
    }

    rc = DecompressBlk(sbuf);
    if (rc != 0) {
        VCB_REPORT("Failed to decompress QWAX file", kUserDecompress);
        return rc;
    }

    const bool sr = IsLoadSessionRangeMode();
    // Under a session range every block of the run carries the place it was
    // asked for (HasThisVCBlkBeenRead looks for it there).
    struct RunOrigin {
        qwrVCBuildState* bs;
        RunOrigin(qwrVCBuildState* b, uint32_t idx, uint32_t off) : bs(b) {
            if (!bs) return;
            bs->run_origin_set = 1;
            bs->run_origin_blk_idx = idx;
            bs->run_origin_blk_off = off;
        }
        ~RunOrigin() {
            if (bs) bs->run_origin_set = 0;
        }
        RunOrigin(const RunOrigin&) = delete;
        RunOrigin& operator=(const RunOrigin&) = delete;
    } origin(sr ? GetVCBuildState() : nullptr, blkIdx, blkOff);
    for (;;) {
        uint8_t pattern = 0;
        rc = ReadOneByte(sbuf, &pattern);
        if (rc != 0) return rc;
        unsigned char term = 0;
        switch (pattern) {
            case 5: case 6: case 7: case 9: case 10: case 11: case 13: case 17: case 18: case 19: case 20:
            case 21: case 24: case 25: case 26: case 27: case 28: case 32:
                if (!sr) VCB_CHECK_FAILED();  // read anyway
                break;
            default:
                break;
        }
        switch (pattern) {
            case QWR_PAT_SCALAR:
                // Scalar runs that may hold clock-repeat records (fixed
                // header byte 251) are read by the scalar decoder, which
                // expands them.
                rc = SetScalar(this, var);
                if (rc == 0)
                    rc = sr || Data20(this)->fixed_hdr.beta_bc1_clk == 1
                             ? ReadVCRunByPatternDecoder(sbuf, var, node, pattern, 0, term)
                             : ReadBC1CommVC(sbuf, var, term);
                break;
            case QWR_PAT_TOGGLE:
                rc = SetScalar(this, var);
                if (rc == 0) rc = ReadDltBC1TVCVC(sbuf, var, term);
                break;
            case QWR_PAT_CLOCK:
                rc = SetScalar(this, var);
                if (rc == 0) rc = sr ? ReadVCRunByPatternDecoder(sbuf, var, node, pattern, 0, term) : ReadBC1CLKVC(sbuf, var, term);
                break;
            case QWR_PAT_BUS:
            case QWR_PAT_STRING_IDX:
            case QWR_PAT_STRING_REF:
                rc = ReadPrefix(this, sbuf, var);
                if (rc == 0) rc = sr ? ReadVCRunByPatternDecoder(sbuf, var, node, pattern, 4, term) : ReadBCNCommVC(sbuf, var, term);
                break;
            case QWR_PAT_AB_BUS:
            case 24:
            case QWR_PAT_CD_BUS:
            case 25:
            case QWR_PAT_AB_MEM:
            case 26:
                rc = ReadPrefix(this, sbuf, var);
                if (rc == 0) rc = ReadVCRunByPatternDecoder(sbuf, var, node, pattern, pattern >= 24 ? 1 : 0, term);
                break;
            case QWR_PAT_VHDL_BUS:
            case QWR_PAT_CMPR_NOVAL:
            case QWR_PAT_CMPR_2BIT:
            case QWR_PAT_CMPR_VHDL:
                rc = ReadPrefix(this, sbuf, var);
                if (rc == 0) rc = ReadVCRunByPatternDecoder(sbuf, var, node, pattern, 0, term);
                break;
            case QWR_PAT_PROP:
            case 27:
            case QWR_PAT_AB_BUS2:
            case QWR_PAT_CD_BUS2:
                rc = ReadPrefix(this, sbuf, var);
                if (rc == 0) rc = ReadVCRunByPatternDecoder(sbuf, var, nullptr, pattern, 0, term);
                break;
            case QWR_PAT_TRANS:
            case 28:
                rc = ReadVCRunByPatternDecoder(sbuf, var, node, pattern, 0, term);
                break;
            case QWR_PAT_MDA:
                sysWarn("ReadVCByBlkIdxBlkOff(): MDA pattern is not supported.\n");
                return 2;
            case QWR_PAT_COVERAGE:
                rc = ReadPrefix(this, sbuf, var);
                if (rc == 0) rc = ReadBCNCoverageVC(sbuf, var, term);
                break;
            case 14:
            case QWR_PAT_INSTANCE:
            case QWR_PAT_LIST:
                sysWarn("ReadVCByBlkIdxBlkOff(): dynamic data patterns are not supported.\n");
                return 2;
            case QWR_PAT_RAW_STRING:
                // The run's size field means nothing here: a raw-string var
                // has the value size 4 in every run.
                rc = ReadPrefix(this, sbuf, var, 4);
                if (rc == 0) rc = ReadVCRunByPatternDecoder(sbuf, var, node, pattern, 0, term);
                break;
            case QWR_PAT_DYN_PROP:
                sysWarn("ReadVCByBlkIdxBlkOff(): runtime patterns are not supported.\n");
                return 2;
            case QWR_PAT_METHOD:
            case QWR_PAT_METHOD_SEQ:
            case 31:
            case 33:
                sysWarn("ReadVCByBlkIdxBlkOff():Method based recording patterns are not supported.\n");
                return 2;
            case QWR_PAT_REAL:
                SetVarEncoding(var, 3);
                rc = SetValueSize(this, var, 8);
                if (rc == 0) rc = ReadVCRunByPatternDecoder(sbuf, var, node, pattern, 0, term);
                break;
            case QWR_PAT_SEARCH:
                return 2;
            case QWR_PAT_NV: {
                uint8_t style = 0;
                rc = ReadOneByte(sbuf, &style);
                if (rc != 0) return rc;
                var->inf2 = (var->inf2 & ~kNVStyleMask) | (uint32_t{style} << kNVStyleShift);
                rc = ReadPrefix(this, sbuf, var);
                if (rc == 0) rc = ReadVCRunByPatternDecoder(sbuf, var, node, pattern, 0, term);
                break;
            }
            default:  // 2, 8, 36, 37, 38 and codes above 40
                VCB_REPORT("Unrecognized value pattern.\n", kUserVCData);
                return 2;
        }
        if (rc != 0) return rc;
        if (term == kRunEnd) return 0;
    }
}

// ---- record readers ----------------------------------------------------------------------------

qwaxRC qwrDisk::ReadBC1CommVC(qwrScanBuf* sbuf, qwrVar* var, unsigned char& term) {
    qwaxRC rc = BC1CommVCBuf_GetReady(nullptr);
    if (rc != 0) return rc;
    qwrVCBuildState& st = *GetVCBuildState();
    qwrVCMemHdr* b = st.bc1_comm_vc_mem;
    VCMemSetBlkInfoAndFileIdx(sbuf, b, nullptr);
    const bool has_seq = GetSeqNumSize() == 4;
    uint64_t time = 0, first_time = 0, period = 0;
    bool toggle = true, clock = true;

    // The buffer's content: a clock block, a full-width toggle block or
    // delta blocks.
    auto build = [&]() -> qwaxRC {
        if (b->vc_elem_count == 0) return 0;
        if (!toggle) return BC1CommVCBuf_BuildDltVCMemBlk(var, 0);
        if (clock) {
            const uint2 p = U2(period), f = U2(first_time);
            return BC1CommVCBuf_BuildCLKMemBlk(var, &p, &f);
        }
        return BC1CommVCBuf_BuildTVCMemBlk(var);
    };
    auto read_error = [&]() -> qwaxRC {
        VCB_REPORT("Read error in ReadBC1CommVC().\n", kUserVCData);
        VCB_CHECK_FAILED();
        return -1;
    };

    for (;;) {
        uint8_t h = 0;
        if (ReadVCMaskFromSBuf(sbuf, &h) != 0) return read_error();
        if (IsRunEnd(h)) {
            rc = build();
            if (rc != 0) return rc;
            MarkGlitch(var, st);
            term = h;
            return 0;
        }
        uint8_t value = static_cast<uint8_t>((h & 0x0F) - 1);
        if ((h & 0x0F) == 0 && ReadOneByte(sbuf, &value) != 0) return read_error();
        uint2 delta{0, 0};
        if (ReadDeltaXTagFromSBuf_NoReduce(sbuf, h, delta, 0) != 0) return read_error();
        if (!AddDelta(time, delta)) return read_error();
        uint32_t seq = 0;
        if (has_seq) {
            rc = ReadSeqNumFromSBuf(sbuf, h, 1, &seq);
            if (rc != 0) return rc;
            toggle = false;
        }
        rc = BC1CommVCBuf_Insert(U2(time), seq, value);
        if (rc != 0) return rc;
        if (toggle) {
            const uint32_t k = b->vc_elem_count;
            const uint64_t d = U64(delta);
            if (k == 1) {
                b->first_val = value;
                first_time = time;
            } else if (k == 2) {
                b->second_val = value;
                period = d;
                if ((d >> 32) != 0) clock = false;
            } else {
                if (d != period) clock = false;
                if (value != ((k % 2) ? b->first_val : b->second_val)) toggle = false;
            }
        }
        if (b->vc_elem_count >= QWR_BC1_BUF_CAPACITY) {
            rc = build();
            if (rc != 0) return rc;
            BC1CommVCBuf_Reset();
            toggle = clock = true;
            period = 0;
        }
    }
}

qwaxRC qwrDisk::ReadBC1CLKVC(qwrScanBuf* sbuf, qwrVar* var, unsigned char& term) {
    auto fail = [&]() -> qwaxRC {
        VCB_REPORT("Got error in ReadBC1CLKVC().\n", kUserVCData);
        VCB_CHECK_FAILED();
        return -1;
    };
    // Where the run starts, stamped before its record moves the cursor on.
    qwrVCMemHdr stamp{};
    VCMemSetBlkInfoAndFileIdx(sbuf, &stamp, nullptr);
    uint8_t first_val = 0, second_val = 0;
    int32_t count = 0, period = 0, last_h = 0, last_l = 0;
    if (ReadOneByte(sbuf, &first_val) != 0 || ReadOneByte(sbuf, &second_val) != 0 || ReadInt(sbuf, &count) != 0 ||
        ReadInt(sbuf, &period) != 0 || ReadInt(sbuf, &last_h) != 0 || ReadInt(sbuf, &last_l) != 0)
        return fail();
    // A clock of no value change, or one whose first time would lie before 0,
    // is damaged.
    const uint64_t n = static_cast<uint32_t>(count);
    const uint64_t span = (n ? n - 1 : 0) * static_cast<uint32_t>(period);
    const uint64_t last = (uint64_t{static_cast<uint32_t>(last_h)} << 32) | static_cast<uint32_t>(last_l);
    if (n == 0 || span > last) return fail();
    qwrVCRegions* regions = GetVCRegions();
    qwrVCRunShape shape;
    shape.pattern = QWR_PAT_CLOCK;
    qwrVCMemHdr* blk = regions ? qwrVCMemNewRun(regions, regions->file_vm_idx, shape, static_cast<uint32_t>(n)) : nullptr;
    if (!blk) {
        sysWarn("QWAX Reader : Out of memory (%s)\n", "qwrDisk::ReadBC1CLKVC");
        return -3;
    }
    blk->first_val = first_val;
    blk->second_val = second_val;
    blk->blk_idx = stamp.blk_idx;
    blk->blk_off = stamp.blk_off;
    blk->format_info |= stamp.format_info & QWR_VCMEM_FROM_CHAIN;
    const uint2 first = U2(last - span);
    blk->xtag_type = (last >> 32) != 0 ? 1 : 0;
    qwrVCMemSetClock(blk, first, static_cast<uint32_t>(period));
    char linked = 0;
    const qwaxRC rc = InsertVCMem(var, blk, &linked);
    if (!linked) qwrVCMemFreeRun(regions, blk);
    if (rc != 0) return rc;
    if (ReadOneByte(sbuf, &term) != 0) return fail();
    SetVarLastScalar(var, (n % 2) ? first_val : second_val);
    return 0;
}

qwaxRC qwrDisk::ReadDltBC1TVCVC(qwrScanBuf* sbuf, qwrVar* var, unsigned char& term) {
    auto fail = [&]() -> qwaxRC {
        VCB_REPORT("Error in ReadDltBC1TVCVC().\n", kUserVCData);
        VCB_CHECK_FAILED();
        return -1;
    };
    qwrVCMemHdr stamp{};
    VCMemSetBlkInfoAndFileIdx(sbuf, &stamp, nullptr);
    uint8_t first_val = 0, second_val = 0;
    int32_t count = 0;
    if (ReadOneByte(sbuf, &first_val) != 0 || ReadOneByte(sbuf, &second_val) != 0 || ReadInt(sbuf, &count) != 0)
        return fail();
    qwaxRC rc = BC1TVCVCCBuf_GetReady();
    if (rc != 0) return rc;
    qwrVCBuildState& st = *GetVCBuildState();
    qwrVCMemHdr* b = st.tvc_vc_mem;
    b->first_val = first_val;
    b->second_val = second_val;
    b->blk_idx = stamp.blk_idx;
    b->blk_off = stamp.blk_off;
    b->format_info |= stamp.format_info & QWR_VCMEM_FROM_CHAIN;
    uint64_t time = 0;
    uint8_t widths = 0;
    const uint32_t n = static_cast<uint32_t>(count);
    for (uint32_t i = 0; i < n; ++i) {
        if (i % 4 == 0 && ReadOneByte(sbuf, &widths) != 0) return fail();
        const unsigned char code = static_cast<unsigned char>(((widths >> (2 * (i % 4))) & 3) << 4);
        uint2 delta{0, 0};
        if (ReadDeltaXTagFromSBuf_NoReduce(sbuf, code, delta, 0) != 0 || !AddDelta(time, delta)) return fail();
        rc = BC1TVCVCBuf_Insert(U2(time));
        if (rc != 0) return rc;
        if (b->vc_elem_count >= QWR_BC1_BUF_CAPACITY) {
            rc = BC1TVCVCBuf_BuildDltVCMemBlk(var);
            if (rc != 0) return rc;
            BC1TVCVCBuf_Reset();
        }
    }
    if (b->vc_elem_count) {
        rc = BC1TVCVCBuf_BuildDltVCMemBlk(var);
        if (rc != 0) return rc;
        BC1TVCVCBuf_Reset();
    }
    if (ReadOneByte(sbuf, &term) != 0) return fail();
    return 0;
}

qwaxRC qwrDisk::ReadBCNCommVC(qwrScanBuf* sbuf, qwrVar* var, unsigned char& term) {
    const uint32_t n = var->byte_count;
    // A string var's values hold a 4-byte index at their front; a var of
    // more bytes keeps slots of its own size, one of fewer cannot hold it.
    if (VarType(var) == kVarTypeStringIdx && n < 4) {
        VCB_REPORT("Data error in ReadBCNCommVC().\n", kUserVCData);
        return -1;
    }
    qwaxRC rc = BCNCommVCBuf_GetReady(n, nullptr);
    if (rc != 0) return rc;
    qwrVCBuildState& st = *GetVCBuildState();
    qwrVCMemHdr* b = st.bcn_comm_vc_mem;
    if (VarType(var) == kVarTypeStringIdx) b->pattern_style = QWR_PAT_STRING_IDX;
    VCMemSetBlkInfoAndFileIdx(sbuf, b, nullptr);
    rc = EnsureScratch(st, n);
    if (rc != 0) return rc;
    const bool has_seq = GetSeqNumSize() == 4;
    uint64_t time = 0;
    for (;;) {
        uint8_t h = 0;
        rc = ReadVCMaskFromSBuf(sbuf, &h);
        if (rc != 0) return rc;
        if (IsRunEnd(h)) {
            rc = BCNCommVCBuf_BuildDltVCMemBlk(var, 0);
            if (rc != 0) return rc;
            MarkGlitch(var, st);
            term = h;
            return 0;
        }
        if (!has_seq && (h & 0xC0) == 0x40) {
            uint2 running = U2(time);
            rc = __ReadBCNWithClkPattern(sbuf, var, h, n, running);
            if (rc != 0) return rc;
            time = U64(running);
            continue;
        }
        uint32_t seq = 0;
        rc = ReadRecordTime(this, sbuf, h, false, 0, has_seq, time, seq, "Data error in ReadBCNCommVC().\n");
        if (rc != 0) return rc;
        rc = ReadBytesAcross(sbuf, st.val_scratch, n);
        if (rc != 0) return rc;
        ValueToHostOrder(byteOrder, var, st.val_scratch, n);
        WidenAnalogRange(var, st.val_scratch, n);
        // A full buffer is cut; its last three value changes stay for a
        // repeat record that may continue them.
        if (b->vc_elem_count >= st.vc_elem_max_count) {
            rc = BCNCommVCBuf_CutKeepingTail(var, 3);
            if (rc != 0) return rc;
        }
        rc = BCNCommVCBuf_Insert(U2(time), seq, st.val_scratch, var);
        if (rc != 0) return rc;
    }
}

qwaxRC qwrDisk::ReadBCNCoverageVC(qwrScanBuf* sbuf, qwrVar* var, unsigned char& term) {
    qwrData20* d = Data20(this);
    if (!d) return -1;
    const bool reduce = d->fixed_hdr.beta_xtag_encode == 1;
    const unsigned session = reduce ? GetSessionIdxBySBuf(sbuf) : 0;
    qwaxRC rc = BCN_COVERAGE_GetReady();
    if (rc != 0) return rc;
    qwrVCBuildState& st = *d->vc_build;
    qwrVCMemHdr* b = st.bcn_comm_vc_mem;
    VCMemSetBlkInfoAndFileIdx(sbuf, b, nullptr);
    const bool has_seq = GetSeqNumSize() == 4;
    uint64_t time = 0;
    // The cut takes the value size of a coverage value.
    auto cut = [&]() -> qwaxRC {
        const uint32_t saved = var->byte_count;
        var->byte_count = 16;
        const qwaxRC r = BCNCommVCBuf_BuildDltVCMemBlk(var, 0);
        var->byte_count = saved;
        return r;
    };
    for (;;) {
        uint8_t h = 0;
        rc = ReadVCMaskFromSBuf(sbuf, &h);
        if (rc != 0) return rc;
        if (IsRunEnd(h)) {
            if (b->vc_elem_count) {
                rc = cut();
                if (rc != 0) return rc;
            }
            term = h;
            return 0;
        }
        uint32_t seq = 0;
        rc = ReadRecordTime(this, sbuf, h, reduce, session, has_seq, time, seq, "Data error in ReadBCNCoverageVC().\n");
        if (rc != 0) return rc;
        double grade = 0;
        unsigned hit = 0;
        rc = ReadGradeAndHitValFromSbuf(sbuf, h, grade, hit);
        if (rc != 0) return rc;
        rc = BCN_COVERAGE_LOD_Insert(U2(time), grade, hit, seq, var);
        if (rc != 0) return rc;
        if (b->vc_elem_count >= st.vc_elem_max_count) {
            rc = cut();
            if (rc != 0) return rc;
            BCNCommVCBuf_Reset();
        }
    }
}

// ---- coverage values ---------------------------------------------------------------------------

qwaxRC qwrDisk::ReadGradeAndHitValFromSbuf(qwrScanBuf* sbuf, unsigned char header, double& grade, unsigned& hit) {
    grade = 0.0;
    hit = 0;
    if (header & 0x02) {
        const qwaxRC rc = ReadDouble(sbuf, &grade);
        if (rc != 0) return rc;
    }
    // The hit count by a width code: 0 none, 1 two bytes, 2 four bytes.
    const unsigned code = (header >> 2) & 3;
    if (code == 0) return 0;
    if (code == 3) {
        VCB_REPORT("VC mask error in ReadGradeAndHitValFromSbuf().\n", kUserVCData);
        return -1;
    }
    uint32_t v = 0;
    const qwaxRC rc = ReadUnsigned(sbuf, qwrWidthOfCode(code), &v);
    hit = v;
    return rc;
}

qwaxRC qwrDisk::BCN_COVERAGE_LOD_Insert(const uint2& xtag, double grade, unsigned hit, unsigned seqNum, qwrVar*) {
    qwrVCBuildState* st = GetVCBuildState();
    qwrVCMemHdr* b = st && st->bcn_live && st->bcn_form == QWR_BCN_FORM_COVERAGE ? st->bcn_comm_vc_mem : nullptr;
    if (!b) {
        VCB_CHECK_FAILED();
        return -1;
    }
    if (b->vc_elem_count >= st->vc_elem_max_count || (xtag.H != 0 && b->xtag_type != 1)) {
        VCB_REPORT("Data error in BCN_COVERAGE_LOD_Insert().\n", kUserVCData);
        return -1;
    }
    if (xtag.H == st->last_insert_xtag.H && xtag.L == st->last_insert_xtag.L) st->same_xtag_seen = 1;
    st->last_insert_xtag = xtag;
    unsigned char value[16] = {};
    std::memcpy(value, &grade, 8);
    std::memcpy(value + 8, &hit, 4);
    InsertOneValue(st->val_cur, value, 16);
    InsertOneXTag(st->xtag_cur, b, xtag);
    InsertOneSeqNum(st->seq_num_cur, b, seqNum);
    ++b->vc_elem_count;
    return 0;
}
