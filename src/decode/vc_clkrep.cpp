// Clock-repeat records and clock-encoded scalar blocks.
//
// A clock-repeat record (header 0x40-0x7F in a run without sequence numbers
// or delta cycles) continues the alternation of the last two value changes
// for n more: value i is v[-2] for odd i and v[-1] for even i, time i is time
// i - 1 plus d1 = t[-2] - t[-3] for odd i and plus d2 = t[-1] - t[-2] for
// even i, time 0 being t[-1]. Scalar runs read with clock patterns and bus
// runs expand the record into the block; a clock-encoded scalar block
// (pattern 39) stores only the repetition's last two value changes with
// their logical indices, and SearchAndRetrieveXTagVCByVCMemIdx recomputes the
// others.
//
// Clock-encoded block: the header (element count = logical count), u32 c,
// then c times (4 or 8 bytes), c logical indices (u32, strictly increasing),
// c values (one byte each).
#include <algorithm>
#include <cstring>
#include <vector>

#include "decode/vc_decode_internal.h"
#include "decode/vclists.h"
#include "decode/vclists_internal.h"
#include "file/scanbuf.h"

using namespace vcdecode;

namespace {

// Time i of a repetition from time t0 with intervals d1 (odd steps) and d2
// (even steps).
uint2 RepeatTime(const uint2& t0, uint64_t d1, uint64_t d2, uint64_t i, uint8_t xt) {
    const uint64_t span = ((i + 1) / 2) * d1 + (i / 2) * d2;
    return XTagAdd(t0, span, xt);
}

// The latest time a value change of the file may have, from two places a
// sound file keeps apart, so that damage to one is caught by the other:
// - the close times of its sessions: a session's blocks hold no value change
//   after its close, and the session lists read last name every block a
//   read can reach (a file still being written too). A split file's list
//   may count from the data file's shifted time: that shift is added to it.
// - the largest times of the headers of a finished file (the data file's
//   own and each split file's, shifted). A file still being written may
//   already hold value changes past the header read last.
// false when neither is known.
bool FileEnd(const qwrData20& d, uint64_t& end) {
    bool known = false;
    auto take = [&](uint64_t t) {
        end = known ? std::min(end, t) : t;
        known = true;
    };
    if (const qwrVCListsData* l = d.vcl.get()) {
        bool closed = l->core_session_list.closed;
        uint64_t latest = l->core_session_list.latest_close;
        const uint64_t shift = qwrVclHasExtendClose(d) ? qwaxXTagToU64(d.extend_close_hdr.shifted_xtag) : 0;
        for (uint32_t i = 0; l->split && i < l->split_count; ++i) {
            const qwrSessionList& c = l->split[i].core;
            if (!c.closed) continue;
            uint64_t t = 0;
            if (__builtin_add_overflow(c.latest_close, shift, &t)) t = UINT64_MAX;
            latest = closed ? std::max(latest, t) : t;
            closed = true;
        }
        if (closed) take(latest);
    }
    if ((d.state & QWR_D20_STATE_FILE_STATUS) != 0 || d.flush_hdr.file_status != qwaxFS_finished) return known;
    uint64_t last = uint2ToU64(uint2{d.own_max_xtag.H, d.own_max_xtag.L});
    for (uint32_t i = 0; d.vc_qwax && i < d.vc_qwax_count; ++i) {
        const qwaxVCQwaxHdr& h = d.vc_qwax[i].hdr;
        if (h.file_status != qwaxFS_finished) return known;
        last = std::max(last, uint2ToU64(uint2{h.max_xtag.H, h.max_xtag.L}));
    }
    take(last);
    return known;
}

// A repetition of n value changes after time t0 (odd steps d1, even steps
// d2) whose last time lies past the latest time of the file (FileEnd):
// damage, however the road would store it. A repetition of intervals 0
// stays at t0 (the format accepts equal times): no count is too large for
// it, only a t0 past the end.
bool RepeatPassesFileEnd(const qwrDisk* disk, const uint2& t0, uint64_t d1, uint64_t d2, uint64_t n) {
    const qwrData20* d = Data20(disk);
    uint64_t end = 0;
    if (!d || n == 0 || !FileEnd(*d, end)) return false;
    // t0 + ceil(n / 2) * d1 + floor(n / 2) * d2, a sum past 2^64 passing
    // every end.
    uint64_t odd = 0, even = 0, last = 0;
    if (__builtin_mul_overflow((n + 1) / 2, d1, &odd) || __builtin_mul_overflow(n / 2, d2, &even) ||
        __builtin_add_overflow(U64(t0), odd, &last) || __builtin_add_overflow(last, even, &last))
        return true;
    return last > end;
}

// Positions of a clock-encoded block's arrays for its count word.
struct ClkArrays {
    uint32_t c;
    uint32_t T;
    unsigned char* times;
    unsigned char* idx;
    unsigned char* vals;
};
ClkArrays ClkArraysOf(qwrVCMemHdr* b) {
    unsigned char* data = qwrVCMemData(b);
    ClkArrays a;
    a.c = qwrVCLoad32(data);
    a.T = XTagWidth(b->xtag_type);
    a.times = data + 4;
    a.idx = a.times + uint64_t{a.c} * a.T;
    a.vals = a.idx + uint64_t{a.c} * 4;
    return a;
}

// Bytes of a clock-encoded block of c elements with times of width T.
uint64_t ClkBlockSize(uint64_t c, uint32_t T) { return QWR_VCMEM_HDR_SIZE + qwrRound4(4 + c * (T + 5)); }

// Sets the decoding state on a new clock-encoded block.
void PointClkCursors(qwrVCDecodeState* st, qwrVCMemHdr* b, qwrVCCNode* node) {
    const ClkArrays a = ClkArraysOf(b);
    st->bc1_vc_mem = b;
    st->bc1_node = node;
    st->bc1_cap = a.c;
    st->bc1_dc = 0;
    st->bc1_xtag_arr = st->bc1_xtag_cur = a.times;
    st->bc1_idx_cur = a.idx;
    st->bc1_val_arr = st->bc1_val_cur = a.vals;
    st->bc1_seq_cur = nullptr;
    st->clk_phys_count = 0;
    st->clk_logical = 0;
    st->hist_count = 0;
}

void InitClkHeader(qwrVCMemHdr* b, uint8_t xt, uint32_t c) {
    b->pattern_style = QWR_PAT_SEARCH;
    b->xtag_type = xt;
    b->width_info = static_cast<uint8_t>(xt ? 8 : 4);
    b->format_info = xt ? QWR_VCMEM_TIME_D8 : QWR_VCMEM_TIME_D4;
    b->base_xtag = uint2{0, 0};
    b->vc_elem_count = 0;
    qwrVCStore32(qwrVCMemData(b), c);
}

// The last two intervals (p, q) that end at stored element m of a
// clock-encoded block: t(m-1) - t(m-2) and t(m) - t(m-1) of the logical
// value changes. An element m that is the second of a repetition's stored
// pair has, when the repetition implied value changes (n >= 3), an implied
// logical predecessor of its first: its intervals are those before the
// repetition, exchanged when n is odd. false when fewer than three logical
// value changes lead to m.
bool IntervalsAt(const ClkArrays& a, uint32_t m, uint8_t xt, uint64_t& p, uint64_t& q) {
    bool swapped = false;
    uint32_t j = m;
    while (j >= 2) {
        const uint32_t i0 = qwrVCLoad32(a.idx + uint64_t{j - 2} * 4);
        const uint32_t i1 = qwrVCLoad32(a.idx + uint64_t{j - 1} * 4);
        const uint32_t i2 = qwrVCLoad32(a.idx + uint64_t{j} * 4);
        if (!(i1 + 1 == i2 && i0 + 1 < i1)) break;
        if ((i2 - i0) % 2) swapped = !swapped;
        j -= 2;
    }
    if (j < 2) return false;
    const uint2 t0 = LoadXTag(a.times + uint64_t{j - 2} * a.T, xt);
    const uint2 t1 = LoadXTag(a.times + uint64_t{j - 1} * a.T, xt);
    const uint2 t2 = LoadXTag(a.times + uint64_t{j} * a.T, xt);
    p = XTagDiff(t1, t0, xt);
    q = XTagDiff(t2, t1, xt);
    if (swapped) std::swap(p, q);
    return true;
}

}  // namespace

// ---- scalar runs read with clock patterns -------------------------------------------------------

qwaxRC qwrDisk::__ReadBC1WithClkPattern(qwrScanBuf* sbuf, qwrVar* var, unsigned char& marker) {
    qwrData20* d = Data20(this);
    qwrVCDecodeState* st = GetVCDecodeState();
    ScalarSink sink;
    if (!d || !st || !sbuf || !var || !sink.Bind(this)) {
        VCD_INTERNAL();
        return -1;
    }
    const unsigned row = d->fixed_hdr.beta_xtag_encode == 1 ? GetSessionIdxBySBuf(sbuf) : 0;
    const uint8_t xt = sink.XTagType();
    const bool has_seq = sink.HasSeq();
    uint2 running = GetRunStartXTag(sbuf);
    st->prev_xtag = kNoXTag;
    for (;;) {
        uint8_t h = 0;
        if (ReadVCMaskFromSBuf(sbuf, &h) != 0) return ReadError("Read error in BC1_ReadVCOnDemand().\n");
        if (qwrVCIsRunEnd(h)) {
            const qwaxRC rc = sink.Finish(var);
            if (rc != 0) return rc;
            MarkVarGlitch(st, var);
            marker = h;
            return 0;
        }
        if (!has_seq && (h & 0xC0) == 0x40) {
            uint32_t n = 0;
            bool ok = true;
            if (ReadRepeatCount(this, sbuf, h, true, n, ok) != 0)
                return ReadError("Read error in BC1_ReadVCOnDemand().\n");
            if (n == 0) continue;
            // The alternation needs the last three value changes.
            if (st->hist_count < 3 || !sink.Room(n)) {
                VCD_REPORT("Repeat record error in BC1_ReadVCOnDemand().\n", kUserVCData);
                return -1;
            }
            const uint2 t0 = st->HistXTag(2);
            const uint64_t d1 = XTagDiff(st->HistXTag(1), st->HistXTag(0), xt);
            const uint64_t d2 = XTagDiff(st->HistXTag(2), st->HistXTag(1), xt);
            if (RepeatPassesFileEnd(this, t0, d1, d2, n)) {
                VCD_REPORT("Repeat record error in BC1_ReadVCOnDemand().\n", kUserVCData);
                return -1;
            }
            const uint8_t v2 = st->HistVal(1), v1 = st->HistVal(2);
            for (uint64_t i = 1; i <= n; ++i) {
                running = RepeatTime(t0, d1, d2, i, xt);
                const qwaxRC rc = sink.Append(var, running, 0, (i % 2) ? v2 : v1, false,
                                              "VC count error in BC1_ReadVCOnDemand().\n");
                if (rc != 0) return rc;
            }
            continue;
        }
        uint8_t value = static_cast<uint8_t>((h & 0x0F) - 1);
        if ((h & 0x0F) == 0 && ReadOneByte(sbuf, &value) != 0)
            return ReadError("Read error in BC1_ReadVCOnDemand().\n");
        uint2 delta{0, 0};
        qwaxRC rc = ReadDeltaXTag(sbuf, h, delta, row);
        if (rc != 0) return rc;
        CalcCurrXTagFromPrevXTagAndDeltaXTag(running, running, delta, xt);
        uint32_t seq = 0;
        if (has_seq) {
            rc = ReadSeqNumFromSBuf(sbuf, h, 1, &seq);
            if (rc != 0 && sbuf->read_rc != 0) return rc;
            if (rc != 0) seq = 0;
        }
        rc = sink.Append(var, running, seq, value, true, "VC count error in BC1_ReadVCOnDemand().\n");
        if (rc != 0) return rc;
    }
}

// ---- bus runs -------------------------------------------------------------------------------

qwaxRC qwrDisk::BCNCommVCBuf_CutKeepingTail(qwrVar* var, unsigned keep) {
    qwrVCBuildState* st = GetVCBuildState();
    qwrVCMemHdr* b = st ? st->bcn_comm_vc_mem : nullptr;
    if (!b || !var) return -1;
    const uint32_t c = b->vc_elem_count;
    if (keep >= c) keep = 0;
    const uint64_t e = qwrVCMemElemSize(b->pattern_style, var->byte_count, vcbuild::VarPacked(var));
    const uint32_t T = XTagWidth(b->xtag_type), S = qwrVCMemSeqWidth(b);
    b->vc_elem_count = c - keep;
    const qwaxRC rc = BCNCommVCBuf_BuildDltVCMemBlk(var, 0);
    if (rc != 0) return rc;
    std::memmove(st->val_arr, st->val_arr + (c - keep) * e, keep * e);
    std::memmove(st->xtag_arr, st->xtag_arr + uint64_t{c - keep} * T, uint64_t{keep} * T);
    if (S) std::memmove(st->seq_num_arr, st->seq_num_arr + uint64_t{c - keep} * S, uint64_t{keep} * S);
    b->vc_elem_count = keep;
    st->val_cur = st->val_arr + keep * e;
    st->xtag_cur = st->xtag_arr + uint64_t{keep} * T;
    st->seq_num_cur = st->seq_num_arr + uint64_t{keep} * S;
    return 0;
}

qwaxRC qwrDisk::__ReadBCNWithClkPattern(qwrScanBuf* sbuf, qwrVar* var, unsigned char header, unsigned,
                                        uint2& running) {
    qwrData20* d = Data20(this);
    qwrVCDecodeState* st = GetVCDecodeState();
    if (!d || !st || !var || !d->fixed_hdr.has_extend_close || !d->extend_close_hdr.enable_bcn_pattern) return -1;
    uint32_t n = 0;
    bool ok = true;
    const qwaxRC rc = ReadRepeatCount(this, sbuf, header, false, n, ok);
    if (rc != 0) return rc;
    if (!ok) return -1;
    auto data_error = []() -> qwaxRC {
        VCD_REPORT("Data error in __ReadBCNWithClkPattern().\n", kUserVCData);
        return -1;
    };

    // The three value changes before the record: times, and the last two values.
    qwrVCMemHdr* b;
    unsigned char* xtags;
    unsigned char* vals;
    uint64_t e;
    if (st->comm_buf_mode) {
        qwrVCBuildState& bs = *d->vc_build;
        b = bs.bcn_live && bs.bcn_form == QWR_BCN_FORM_FIXED ? bs.bcn_comm_vc_mem : nullptr;
        e = b ? qwrVCMemElemSize(b->pattern_style, var->byte_count, vcbuild::VarPacked(var)) : 0;
        if (!b || e > bs.bcn_val_size) return data_error();
        xtags = bs.xtag_arr;
        vals = bs.val_arr;
    } else {
        b = st->bcn_vc_mem;
        if (!b) return data_error();
        e = st->bcn_val_size;
        xtags = st->bcn_xtag_arr;
        vals = st->bcn_val_arr;
        if (uint64_t{b->vc_elem_count} + n > st->bcn_cap) return data_error();
    }
    const uint32_t c = b->vc_elem_count;
    if (c < 3) return data_error();
    const uint8_t xt = b->xtag_type;
    const uint32_t T = XTagWidth(xt);
    // The node's block may keep 2-byte deltas; the build buffer keeps full times.
    auto time_at = [&](uint32_t i) { return st->comm_buf_mode ? LoadXTag(xtags + uint64_t{i} * T, xt) : BusTimeAt(st, i); };
    const uint2 t1 = time_at(c - 1);
    const uint2 t2 = time_at(c - 2);
    const uint2 t3 = time_at(c - 3);
    const uint64_t d1 = XTagDiff(t2, t3, xt), d2 = XTagDiff(t1, t2, xt);
    if (RepeatPassesFileEnd(this, t1, d1, d2, n)) return data_error();
    const std::vector<unsigned char> v2(vals + (c - 2) * e, vals + (c - 1) * e);
    const std::vector<unsigned char> v1(vals + (c - 1) * e, vals + c * e);
    running = t1;
    uint64_t time = U64(t1);
    for (uint64_t i = 1; i <= n; ++i) {
        const unsigned char* v = (i % 2) ? v2.data() : v1.data();
        if (st->comm_buf_mode) {
            // The whole-file reader keeps 64-bit times: a repetition that
            // passes 2^64, or the width of the build buffer's times, is damage.
            const uint64_t step = (i % 2) ? d1 : d2;
            if (time + step < time) return data_error();
            time += step;
            running = U2(time);
            qwrVCBuildState& bs = *d->vc_build;
            if (b->vc_elem_count >= bs.vc_elem_max_count) {
                const qwaxRC r = BCNCommVCBuf_CutKeepingTail(var, 3);
                if (r != 0) return r;
            }
            if (running.H != 0 && b->xtag_type != 1) return data_error();
            if (SameXTag(running, bs.last_insert_xtag)) bs.same_xtag_seen = 1;
            bs.last_insert_xtag = running;
            InsertOneValue(bs.val_cur, v, static_cast<uint32_t>(e));
            InsertOneXTag(bs.xtag_cur, b, running);
            InsertOneSeqNum(bs.seq_num_cur, b, 0);
        } else {
            running = RepeatTime(t1, d1, d2, i, xt);
            std::memcpy(st->bcn_val_arr + uint64_t{b->vc_elem_count} * e, v, e);
            st->val_cur = st->bcn_val_arr + uint64_t{b->vc_elem_count + 1} * e;
            const qwaxRC r = StoreBusTime(this, st, running);
            if (r != 0) return r;
            b = st->bcn_vc_mem;
            InsertOneSeqNum(st->seq_cur, b, 0);
        }
        ++b->vc_elem_count;
    }
    return 0;
}

// ---- clock-encoded scalar blocks ------------------------------------------------------------------

void vcdecode::CompactClockEncodedBlock(qwrVCMemHdr* b, uint32_t stored) {
    unsigned char* data = qwrVCMemData(b);
    const uint32_t cap = qwrVCLoad32(data);
    if (stored >= cap) return;
    const uint32_t T = XTagWidth(b->xtag_type);
    unsigned char* times = data + 4;
    std::memmove(times + uint64_t{stored} * T, times + uint64_t{cap} * T, uint64_t{stored} * 4);
    std::memmove(times + uint64_t{stored} * (T + 4), times + uint64_t{cap} * (T + 4), stored);
    qwrVCStore32(data, stored);
}

qwaxRC qwrDisk::BC1_ClkEncode_MakePlaceholder(qwrVar* var, qwrVCCNode* node, unsigned savedCount) {
    qwrVCRegions* r = GetVCRegions();
    if (!r || !var || !node) return -1;
    // A header alone, as the navigation loader makes it.
    qwrVCMemHdr* b = qwrVCMemAllocRun(r, r->file_vm_idx, QWR_VCMEM_HDR_SIZE);
    if (!b) {
        sysWarn("QWAX Reader : Out of memory (%s)\n", "qwrRealObject::ReadBC1CLKPatternAndRepeatCount");
        return -3;
    }
    b->pattern_style = QWR_PAT_SEARCH;
    b->base_xtag.L = savedCount;
    const qwaxRC rc = ReplaceNodeVCMemHdr(var, node, b, 0);
    if (rc != 0) qwrVCMemFreeRun(r, b);
    return rc;
}

qwaxRC qwrDisk::BC1_ClkEncode_LOD_GetReady(qwrVar* var, qwrVCCNode* node) {
    LOD_ResetGlitchXTagAndHasGlitchFlag();
    qwrVCDecodeState* st = GetVCDecodeState();
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!st || !t || !var || !node) return -1;
    qwrVCMemHdr* ph = t->GetNodeVCMemHdr(node);
    if (!ph || ph->pattern_style != QWR_PAT_SEARCH) return -1;
    const uint32_t total = t->GetNodeVCCount(node);
    // The placeholder is a header alone: the saved count is in the low word
    // of its base time.
    const uint32_t saved = ph->base_xtag.L;
    if (saved > total) {
        sysWarn("BC1_ClkEncode_LOD_GetReady(); The vc count can not be negative.\n");
        return -1;
    }
    const uint32_t c = total - saved;
    const uint8_t xt = LOD_GetXTagType(node);
    const uint64_t size = ClkBlockSize(c, XTagWidth(xt));
    if (size > QWR_VC_MAX_NODE_BLOCK_BYTES) {
        VCD_REPORT("VC count error in the navigation record.\n", kUserVCData);
        return -1;
    }
    qwrVCRegions* r = GetVCRegions();
    qwrVCMemHdr* b = r ? qwrVCMemAllocRun(r, r->file_vm_idx, size) : nullptr;
    if (!b) {
        sysWarn("QWAX Reader : Out of memory (%s)\n", "qwrDisk::BC1_ClkEncode_LOD_GetReady");
        VCD_REPORT_MEM(kOutOfMemory);
        return -3;
    }
    InitClkHeader(b, xt, c);
    const qwaxRC rc = ReplaceNodeVCMemHdr(var, node, b, 0);
    if (rc != 0) {
        qwrVCMemFreeRun(r, b);
        return rc;
    }
    PointClkCursors(st, b, node);
    return 0;
}

qwaxRC qwrDisk::BC1lkEncodeWithoutNavDB_GetReady(qwrVCCNode* node, unsigned physCount) {
    LOD_ResetGlitchXTagAndHasGlitchFlag();
    qwrData20* d = Data20(this);
    qwrVCDecodeState* st = GetVCDecodeState();
    if (!d || !st) return -1;
    if (!node) {
        sysWarn("BC1lkEncodeWithoutNavDB_GetReady(): avlNode pointer can't be NULL.\n");
        return -1;
    }
    if (physCount == 0) return -1;
    const uint8_t xt = d->flush_hdr.max_xtag.H != 0 ? 1 : 0;
    const uint64_t size = ClkBlockSize(physCount, XTagWidth(xt));
    qwrVCRegions* r = GetVCRegions();
    qwrVCMemHdr* b = size <= QWR_VC_MAX_NODE_BLOCK_BYTES && r ? qwrVCMemAllocRun(r, r->file_vm_idx, size) : nullptr;
    if (!b) {
        sysWarn("QWAX Reader : Out of memory (%s)\n", "qwrDisk::BC1lkEncodeWithoutNavDB_GetReady");
        VCD_REPORT_MEM("Out of memory, failed to allocate a bc1 clk encode vc_mem.\n");
        return -3;
    }
    InitClkHeader(b, xt, physCount);
    PointClkCursors(st, b, nullptr);
    return 0;
}

qwaxRC qwrDisk::BC1_ClkEncode_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker,
                                             char cont, unsigned physCount) {
    qwrData20* d = Data20(this);
    qwrVCDecodeState* st = GetVCDecodeState();
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!d || !st || !sbuf || !var) return -1;
    const bool common = st->comm_buf_mode != 0;
    if (!cont) {
        const qwaxRC rc = common ? BC1lkEncodeWithoutNavDB_GetReady(node, physCount) : BC1_ClkEncode_LOD_GetReady(var, node);
        if (rc != 0) return rc;
    } else if (common || !st->bc1_vc_mem || st->bc1_node != node || st->bc1_vc_mem->pattern_style != QWR_PAT_SEARCH) {
        VCD_REPORT("Pattern error in BC1_ClkEncode_ReadVCOnDemand().\n", kUserVCData);
        return -1;
    }
    qwrVCMemHdr* b = st->bc1_vc_mem;
    VCMemSetBlkInfoAndFileIdx(sbuf, b, common ? nullptr : node);
    // The logical count the node allows (in the common-buffer mode the
    // block's own count word bounds what is stored only).
    const uint64_t logical_cap = common || !t || !node ? 0xFFFFFFFFu : t->GetNodeVCCount(node);

    const unsigned row = d->fixed_hdr.beta_xtag_encode == 1 ? GetSessionIdxBySBuf(sbuf) : 0;
    const uint8_t xt = b->xtag_type;
    uint2 running = GetRunStartXTag(sbuf);
    st->prev_xtag = kNoXTag;
    auto store = [&](const uint2& xtag, uint32_t idx, uint8_t value) -> bool {
        if (st->clk_phys_count >= st->bc1_cap) return false;
        InsertOneXTag(st->bc1_xtag_cur, b, xtag);
        InsertOneDeltaCycle(st->bc1_idx_cur, idx);
        *st->bc1_val_cur++ = value;
        ++st->clk_phys_count;
        return true;
    };
    auto count_error = []() -> qwaxRC {
        VCD_REPORT("VC count error in BC1_ClkEncode_ReadVCOnDemand().\n", kUserVCData);
        return -1;
    };
    for (;;) {
        uint8_t h = 0;
        if (ReadVCMaskFromSBuf(sbuf, &h) != 0) return ReadError("Read error in BC1_ClkEncode_ReadVCOnDemand().\n");
        if (qwrVCIsRunEnd(h)) {
            if (common) {
                // The block is linked into the var's chain here.
                st->bc1_vc_mem = nullptr;
                CompactClockEncodedBlock(b, st->clk_phys_count);
                char linked = 0;
                const qwaxRC rc = b->vc_elem_count ? InsertVCMem(var, b, &linked) : 0;
                if (!linked) qwrVCMemFreeRun(GetVCRegions(), b);
                if (rc != 0) return rc;
            }
            MarkVarGlitch(st, var);
            marker = h;
            return 0;
        }
        if ((h & 0xC0) == 0x40) {
            uint32_t n = 0;
            bool ok = true;
            if (ReadRepeatCount(this, sbuf, h, true, n, ok) != 0)
                return ReadError("Read error in BC1_ClkEncode_ReadVCOnDemand().\n");
            if (n == 0) continue;
            if (st->hist_count < 3) {
                VCD_REPORT("Repeat record error in BC1_ClkEncode_ReadVCOnDemand().\n", kUserVCData);
                return -1;
            }
            if (uint64_t{st->clk_logical} + n > logical_cap) return count_error();
            const uint2 t0 = st->HistXTag(2);
            const uint64_t d1 = XTagDiff(st->HistXTag(1), st->HistXTag(0), xt);
            const uint64_t d2 = XTagDiff(st->HistXTag(2), st->HistXTag(1), xt);
            if (RepeatPassesFileEnd(this, t0, d1, d2, n)) {
                VCD_REPORT("Repeat record error in BC1_ClkEncode_ReadVCOnDemand().\n", kUserVCData);
                return -1;
            }
            const uint8_t v2 = st->HistVal(1), v1 = st->HistVal(2);
            const uint32_t k = st->clk_logical;
            // The last (up to) three value changes of the repetition become
            // the history; the last two (one for n = 1) are stored.
            for (uint64_t i = n >= 3 ? n - 2 : 1; i <= n; ++i) {
                const uint2 ti = RepeatTime(t0, d1, d2, i, xt);
                const uint8_t vi = (i % 2) ? v2 : v1;
                if (i + 2 > n && !store(ti, static_cast<uint32_t>(k + i - 1), vi)) return count_error();
                st->PushScalarHistory(ti, vi);
                running = ti;
            }
            st->clk_logical = k + n;
            b->vc_elem_count = st->clk_logical;
            continue;
        }
        uint8_t value = static_cast<uint8_t>((h & 0x0F) - 1);
        if ((h & 0x0F) == 0 && ReadOneByte(sbuf, &value) != 0)
            return ReadError("Read error in BC1_ClkEncode_ReadVCOnDemand().\n");
        uint2 delta{0, 0};
        const qwaxRC rc = ReadDeltaXTag(sbuf, h, delta, row);
        if (rc != 0) return rc;
        CalcCurrXTagFromPrevXTagAndDeltaXTag(running, running, delta, xt);
        if (uint64_t{st->clk_logical} + 1 > logical_cap) return count_error();
        LOD_CheckGlitch(running);
        if (!store(running, st->clk_logical, value)) return count_error();
        st->PushScalarHistory(running, value);
        ++st->clk_logical;
        b->vc_elem_count = st->clk_logical;
    }
}

qwaxRC qwrDisk::SearchAndRetrieveXTagVCByVCMemIdx(qwrVCMemHdr* blk, unsigned idx, uint2* xtag, unsigned char** val) {
    if (!blk || !xtag || !val || blk->pattern_style != QWR_PAT_SEARCH || idx >= blk->vc_elem_count) return -1;
    const ClkArrays a = ClkArraysOf(blk);
    if (a.c == 0) return -1;
    const uint8_t xt = blk->xtag_type;
    auto index_at = [&](uint32_t m) { return qwrVCLoad32(a.idx + uint64_t{m} * 4); };
    // The last stored element whose logical index is not above idx.
    uint32_t lo = 0, hi = a.c;
    while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (index_at(mid) <= idx)
            lo = mid;
        else
            hi = mid;
    }
    const uint32_t m = lo;
    const uint32_t im = index_at(m);
    if (im > idx) return -1;
    const uint2 tm = LoadXTag(a.times + uint64_t{m} * a.T, xt);
    if (im == idx) {
        *xtag = tm;
        *val = a.vals + m;
        return 0;
    }
    // Implied by a repetition after element m.
    uint64_t d1 = 0, d2 = 0;
    if (m == 0 || !IntervalsAt(a, m, xt, d1, d2)) return -1;
    const uint64_t d = idx - im;
    *val = a.vals + ((d % 2) ? m - 1 : m);
    *xtag = RepeatTime(tm, d1, d2, d, xt);
    return 0;
}
