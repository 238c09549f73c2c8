// Runs of the delta-cycle-and-group-id form: every value change carries a
// delta-cycle number and a group id besides its time and value. Four readers
// (scalar values, raw strings, n-byte buses, a/b-plane buses) decode such a
// run from a scan buffer standing at its first record; the frame never picks
// them (a run whose pattern byte has the delta-cycle flag goes to its
// pattern's ordinary reader).
//
// Record header H (0xC0/0xC1 end markers, tested first): bits 0-1 group-id
// width (1, 2, 4 bytes; 3 invalid), bits 2-3 the scalar value + 1 (0: a value
// byte follows H) or, in a/b-bus runs, bit 3 "only the a plane", bits 4-5
// delta-time width (1, 2, 4, 8 bytes), bits 6-7 delta-cycle width (1, 2, 4;
// 3 invalid). Fields: [scalar value byte], delta time, delta cycle, group
// id, value (strings NUL-terminated; buses n bytes in the run's encoding;
// a/b buses w = ((n - 1) >> 5) + 1 words per plane).
//
// Blocks: a scalar block holds times, delta cycles, group ids, then values
// (the layout QWR_LAYOUT_DELTA_CYCLES); a bus-style block has the dynamic
// layout (the delta cycles in its sequence slots), its group ids after the
// delta cycles. Both are marked QWR_VCMEM_GROUP_IDS. A block laid out for
// more elements than it got is made exact at the run's end.
#include <cstring>
#include <functional>
#include <vector>

#include "decode/vc_bus.h"
#include "decode/vc_deltacycle.h"
#include "file/scanbuf.h"
#include "sys/memory.h"
#include "sys/workbuf.h"

using namespace vcdecode;

namespace {

constexpr char kBC1[] = "Read error in BC1_DC_ReadVCOnDemand().\n";

// The delta cycle or group id of width code `code` (3: invalid).
qwaxRC ReadDCNumber(qwrDisk* disk, qwrScanBuf* sbuf, unsigned code, uint32_t& out) {
    out = 0;
    return disk->ReadUnsigned(sbuf, qwrWidthOfCode(code), &out);
}

// Delta time (1, 2, 4 bytes, or 8 as two words high first), delta cycle and
// group id of a record; running moves on by the delta. strict: width code 3
// of the delta cycle or group id is a failure (who), else it gives 0.
qwaxRC ReadRecordHead(qwrDisk* disk, qwrScanBuf* sbuf, uint8_t h, uint8_t xt, bool strict, const char* who,
                      uint2& running, uint32_t& dc, uint32_t& gid) {
    const unsigned dcc = (h >> 6) & 3u, gidc = h & 3u;
    if (strict && (dcc == 3 || gidc == 3)) return DataError(who);
    uint2 delta{0, 0};
    qwaxRC rc = disk->ReadDeltaXTagFromSBuf_NoReduce(sbuf, h, delta, 0);
    if (rc != 0) return rc;
    qwrDisk::CalcCurrXTagFromPrevXTagAndDeltaXTag(running, running, delta, xt);
    dc = gid = 0;
    if (dcc != 3 && (rc = ReadDCNumber(disk, sbuf, dcc, dc)) != 0) return rc;
    if (gidc != 3 && (rc = ReadDCNumber(disk, sbuf, gidc, gid)) != 0) return rc;
    return 0;
}

// The arrays of a bus-style block of the form laid out for cap elements move
// to where its count puts them.
void CompactBusBlock(qwrVCMemHdr* b, uint32_t cap, uint32_t s) {
    const uint32_t n = b->vc_elem_count;
    if (n >= cap) return;
    const uint64_t e = s;
    b->vc_elem_count = cap;
    const qwrVCMemLayout from = qwrVCMemComputeLayout(b, e);
    b->vc_elem_count = n;
    const qwrVCMemLayout to = qwrVCMemComputeLayout(b, e);
    if (!from.ok || !to.ok) return;
    unsigned char* d = qwrVCMemData(b);
    const uint64_t moves[4][3] = {{from.val_off, to.val_off, n * e},
                                  {from.xtag_off, to.xtag_off, uint64_t{n} * to.time_width},
                                  {from.seq_off, to.seq_off, uint64_t{n} * 4},
                                  {from.size, to.size, uint64_t{n} * 4}};
    for (const auto& m : moves)
        if (m[2] && m[0] != m[1]) std::memmove(d + m[1], d + m[0], m[2]);
}

// The end of a bus-style run: the block made exact, the glitch flag to the
// var, the marker handed back.
qwaxRC FinishBusRun(qwrDisk* disk, qwrVar* var, uint8_t h, unsigned char& marker) {
    qwrVCDecodeState* st = disk->GetVCDecodeState();
    CompactBusBlock(st->bcn_vc_mem, st->bcn_cap, st->bcn_val_size);
    st->bcn_vc_mem = nullptr;
    MarkVarGlitch(st, var);
    marker = h;
    return 0;
}

}  // namespace

// ---- the bus-style block and record loop of the form -------------------------------------------------

qwaxRC vcdecode::PrepareDCBusBlock(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, uint32_t s,
                                   uint8_t pattern) {
    qwrVCDecodeState* st = disk->GetVCDecodeState();
    const qwrIVCContainer* t = disk->GetQwaxVCContainer();
    if (!st || !t || !node || st->comm_buf_mode) return -1;
    disk->LOD_ResetGlitchXTagAndHasGlitchFlag();
    const uint64_t n = t->GetNodeVCCount(node);
    const uint64_t total = disk->BCNLOD_CalcTotalSize(node, s, 0, 1) + n * 4;
    qwaxRC rc = disk->BCNLOD_AllocAndInitHdr(var, node, total, 1);
    if (rc == 0) rc = disk->BCNLOD_ReplaceAndFreeDummyVCMem(var, node, total, s, 0, 0);
    if (rc == 0) rc = disk->BCNLOD_PointToFirstValue(node, s, 1);
    if (rc != 0) return rc;
    qwrVCMemHdr* b = st->bcn_vc_mem;
    b->pattern_style = pattern;
    b->block_flags |= QWR_VCMEM_GROUP_IDS;
    st->gid_cur = st->aux_cur;
    disk->VCMemSetBlkInfoAndFileIdx(sbuf, b, node);
    return 0;
}

qwaxRC vcdecode::NextDCBusRecord(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, RunClock& c, const char* who,
                                 uint8_t& h, uint32_t& dc, uint32_t& gid, bool& end, unsigned char& marker) {
    end = false;
    qwaxRC rc = disk->ReadVCMaskFromSBuf(sbuf, &h);
    if (rc != 0) return rc;
    if (qwrVCIsRunEnd(h)) {
        end = true;
        return FinishBusRun(disk, var, h, marker);
    }
    return ReadRecordHead(disk, sbuf, h, c.xt, true, who, c.running, dc, gid);
}

// ---- the storing steps -----------------------------------------------------------------------------

qwaxRC qwrDisk::LOD_InsertDeltaCycle(unsigned dc) {
    qwrVCDecodeState* st = GetVCDecodeState();
    if (!st || !st->dc_cur) return -1;
    InsertOneDeltaCycle(st->dc_cur, dc);
    return 0;
}

qwaxRC qwrDisk::LOD_InsertGroupId(unsigned gid) {
    qwrVCDecodeState* st = GetVCDecodeState();
    if (!st || !st->gid_cur) return -1;
    InsertOneGroupId(st->gid_cur, gid);
    return 0;
}

qwaxRC qwrDisk::BC1_DC_LOD_Insert(const uint2& xtag, unsigned dc, unsigned gid, unsigned char value) {
    qwrVCDecodeState* st = GetVCDecodeState();
    qwrVCMemHdr* b = st ? st->bc1_vc_mem : nullptr;
    if (!b || !st->dc_cur || !st->gid_cur) {
        VCD_INTERNAL();
        return -1;
    }
    if (b->vc_elem_count >= st->bc1_cap) return DataError("VC count error in BC1_DC_LOD_Insert().\n");
    LOD_CheckGlitch(xtag);
    InsertOneXTag(st->bc1_xtag_cur, b, xtag);
    LOD_InsertDeltaCycle(dc);
    LOD_InsertGroupId(gid);
    *st->bc1_val_cur++ = value;
    ++b->vc_elem_count;
    return 0;
}

qwaxRC qwrDisk::BCN_DC_LOD_Insert(const uint2& xtag, unsigned dc, unsigned gid, const unsigned char* value,
                                  qwrVar*, unsigned n) {
    qwrVCDecodeState* st = GetVCDecodeState();
    qwrVCMemHdr* b = st ? st->bcn_vc_mem : nullptr;
    if (!b || !st->dc_cur || !st->gid_cur || n > st->bcn_val_size || (n && !value)) {
        VCD_INTERNAL();
        return -1;
    }
    if (b->vc_elem_count >= st->bcn_cap) return DataError("VC count error in BCN_DC_LOD_Insert().\n");
    LOD_CheckGlitch(xtag);
    unsigned char* slot = st->bcn_val_arr + uint64_t{b->vc_elem_count} * st->bcn_val_size;
    // A value may have been read into its slot already.
    if (n && value != slot) std::memcpy(slot, value, n);
    st->val_cur = slot + st->bcn_val_size;
    InsertOneXTag(st->xtag_cur, b, xtag);
    LOD_InsertDeltaCycle(dc);
    LOD_InsertGroupId(gid);
    ++b->vc_elem_count;
    return 0;
}

qwaxRC qwrDisk::BCN_DC_LOD_InsertAValue(const uint2& xtag, unsigned dc, unsigned gid, const unsigned* a, qwrVar* var,
                                        unsigned bits) {
    const uint32_t w = bits ? ((bits - 1) >> 5) + 1 : 1;
    std::vector<uint32_t> ab(2 * size_t{w}, 0);
    for (uint32_t i = 0; i < w; ++i) ab[2 * size_t{i}] = a[i];
    return BCN_DC_LOD_Insert(xtag, dc, gid, reinterpret_cast<const unsigned char*>(ab.data()), var, 8 * w);
}

// ---- scalar values ------------------------------------------------------------------------------------

qwaxRC qwrDisk::BC1_DC_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker,
                                      char cont) {
    qwrVCDecodeState* st = GetVCDecodeState();
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!st || !t || !sbuf || !var || !node || st->comm_buf_mode) return -1;
    if (!cont) {
        // Times, delta cycles, group ids, values, for the node's count.
        LOD_ResetGlitchXTagAndHasGlitchFlag();
        const uint64_t n = t->GetNodeVCCount(node);
        const uint8_t xt = LOD_GetXTagType(node);
        qwrVCMemHdr probe{};
        InitDecodedHeader(&probe, QWR_PAT_SCALAR, xt, 0, false);
        probe.vc_elem_count = static_cast<uint32_t>(n);
        const qwrVCMemLayout L = qwrVCMemComputeLayout(&probe, 1, QWR_LAYOUT_DELTA_CYCLES);
        if (!L.ok) return DataError("VC count error in the navigation record.\n");
        qwaxRC rc = 0;
        qwrVCMemHdr* b = AllocNodeBlock(this, QWR_VCMEM_HDR_SIZE + qwrRound4(L.size), "qwrDisk::BC1_DC_ReadVCOnDemand", &rc);
        if (!b) return rc;
        InitDecodedHeader(b, QWR_PAT_SCALAR, xt, 0, false);
        b->block_flags |= QWR_VCMEM_GROUP_IDS;  // the layout of this form (QWR_LAYOUT_DELTA_CYCLES)
        if ((rc = ReplaceNodeVCMemHdr(var, node, b, 0)) != 0) {
            qwrVCMemFreeRun(GetVCRegions(), b);
            return rc;
        }
        unsigned char* d = qwrVCMemData(b);
        st->bc1_vc_mem = b;
        st->bc1_node = node;
        st->bc1_cap = static_cast<uint32_t>(n);
        st->bc1_dc = 1;
        st->bc1_xtag_arr = st->bc1_xtag_cur = d + L.xtag_off;
        st->dc_cur = d + L.dc_off;
        st->gid_cur = d + L.gid_off;
        st->bc1_val_arr = st->bc1_val_cur = d + L.val_off;
        st->hist_count = 0;
        VCMemSetBlkInfoAndFileIdx(sbuf, b, node);
    } else if (!st->bc1_vc_mem || st->bc1_node != node || !st->dc_cur || !st->gid_cur) {
        VCD_INTERNAL();
        return -1;
    }
    RunClock c{GetRunStartXTag(sbuf), st->bc1_vc_mem->xtag_type};
    uint8_t h = 0;
    for (;;) {
        if (ReadVCMaskFromSBuf(sbuf, &h) != 0) return DataError(kBC1);
        if (qwrVCIsRunEnd(h)) break;
        uint8_t v = static_cast<uint8_t>((h >> 2) & 3u);
        qwaxRC rc = 0;
        if (v == 0) {
            if ((rc = ReadOneByte(sbuf, &v)) != 0) return rc;
        } else {
            --v;
        }
        uint32_t dc = 0, gid = 0;
        if ((rc = ReadRecordHead(this, sbuf, h, c.xt, false, kBC1, c.running, dc, gid)) != 0) return rc;
        if ((rc = BC1_DC_LOD_Insert(c.running, dc, gid, v)) != 0) return rc;
    }
    // The block keeps only what it got: its arrays move to where its count
    // puts them.
    qwrVCMemHdr* b = st->bc1_vc_mem;
    const uint32_t n = b->vc_elem_count, cap = st->bc1_cap;
    if (n < cap) {
        b->vc_elem_count = cap;
        const qwrVCMemLayout from = qwrVCMemComputeLayout(b, 1, QWR_LAYOUT_DELTA_CYCLES);
        b->vc_elem_count = n;
        const qwrVCMemLayout to = qwrVCMemComputeLayout(b, 1, QWR_LAYOUT_DELTA_CYCLES);
        unsigned char* d = qwrVCMemData(b);
        std::memmove(d + to.dc_off, d + from.dc_off, uint64_t{n} * 4);
        std::memmove(d + to.gid_off, d + from.gid_off, uint64_t{n} * 4);
        std::memmove(d + to.val_off, d + from.val_off, n);
        st->bc1_cap = n;
        st->dc_cur = d + to.dc_off + uint64_t{n} * 4;
        st->gid_cur = d + to.gid_off + uint64_t{n} * 4;
        st->bc1_val_cur = d + to.val_off + n;
    }
    MarkVarGlitch(st, var);
    marker = h;
    return 0;
}

// ---- n-byte and a/b-plane buses -----------------------------------------------------------------------

qwaxRC qwrDisk::BCN_DC_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker) {
    if (!sbuf || !var) return -1;
    const uint32_t n = var->byte_count;
    const bool packed = (var->inf & QWR_VAR_INF_PACKED) != 0;
    const uint32_t s = BCN_CalcBusSize(var);
    qwaxRC rc = PrepareDCBusBlock(this, sbuf, var, node, s, QWR_PAT_BUS);
    if (rc != 0) return rc;
    qwrVCDecodeState* st = GetVCDecodeState();
    RunClock c{GetRunStartXTag(sbuf), st->bcn_vc_mem->xtag_type};
    for (;;) {
        uint8_t h = 0;
        uint32_t dc = 0, gid = 0;
        bool end = false;
        rc = NextDCBusRecord(this, sbuf, var, c, "VC mask error in BCN_DC_ReadVCOnDemand().\n", h, dc, gid, end, marker);
        if (rc != 0 || end) return rc;
        qwrVCMemHdr* b = st->bcn_vc_mem;
        if (b->vc_elem_count >= st->bcn_cap) return DataError("VC count error in BCN_DC_LOD_Insert().\n");
        // The value goes straight into its slot (packed there when the var
        // packs its values).
        unsigned char* slot = st->bcn_val_arr + uint64_t{b->vc_elem_count} * s;
        if ((rc = ReadNByteValue(this, sbuf, var, n, packed, true, slot)) != 0) return rc;
        if ((rc = BCN_DC_LOD_Insert(c.running, dc, gid, slot, var, s)) != 0) return rc;
    }
}

qwaxRC qwrDisk::BCN_DC_AB_BUS_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node,
                                             unsigned char& marker) {
    if (!sbuf || !var) return -1;
    const uint32_t bits = var->byte_count;
    const uint32_t w = bits ? ((bits - 1) >> 5) + 1 : 1;
    qwaxRC rc = PrepareDCBusBlock(this, sbuf, var, node, 8 * w, QWR_PAT_AB_BUS);
    if (rc != 0) return rc;
    qwrVCDecodeState* st = GetVCDecodeState();
    std::vector<uint32_t> words(2 * size_t{w});
    RunClock c{GetRunStartXTag(sbuf), st->bcn_vc_mem->xtag_type};
    for (;;) {
        uint8_t h = 0;
        uint32_t dc = 0, gid = 0;
        bool end = false;
        rc = NextDCBusRecord(this, sbuf, var, c, "VC mask error in BCN_DC_AB_BUS_ReadVCOnDemand().\n", h, dc, gid, end,
                           marker);
        if (rc != 0 || end) return rc;
        const bool a_only = (h & 0x08) != 0;
        for (uint32_t i = 0; i < w && rc == 0; ++i) {
            rc = ReadUnsigned(sbuf, 4, &words[2 * size_t{i}]);
            words[2 * size_t{i} + 1] = 0;
            if (rc == 0 && !a_only) rc = ReadUnsigned(sbuf, 4, &words[2 * size_t{i} + 1]);
        }
        if (rc != 0) {
            words[0] = 0;
            return rc;
        }
        rc = BCN_DC_LOD_Insert(c.running, dc, gid, reinterpret_cast<const unsigned char*>(words.data()), var, 8 * w);
        if (rc != 0) return rc;
    }
}

// ---- raw strings --------------------------------------------------------------------------------------

namespace {

constexpr char kStrRead[] = "Read error in RAW_STRING_DC_ReadVCOnDemand().\n";

// The strings of a delta-cycle run: each record's head read, its string
// copied into the region of block b and handed to put (time, delta cycle,
// group id, copy). At the end marker (left in h) 0; on a failure the block
// forgets what it got and the copies go back.
qwaxRC ReadDCStrings(qwrDisk* disk, qwrData20* d, qwrScanBuf* sbuf, qwrVCMemHdr* b, uint8_t& h,
                     const std::function<qwaxRC(const uint2&, uint32_t, uint32_t, char*)>& put) {
    qwrVCRegions* regions = disk->GetVCRegions();
    _vmalloc_s* region = regions ? regions->Get(b->vm_idx) : nullptr;
    qwrBufferRec* text = nullptr;
    if (!region || !d->dynamic_buf_pool || d->dynamic_buf_pool->GetBuffer(&text) != 0 || !text) {
        ReportReaderError(0, "ReadRawStringFromScanBuf(): Failed to allocate memory for raw_string buffer.\n",
                          kUserNoMemory, __FILE__, __LINE__);
        return -1;
    }
    std::vector<char*> copies;
    auto fail = [&](qwaxRC code) {
        b->vc_elem_count = 0;
        for (char* p : copies) sysVmFree(region, p);
        d->dynamic_buf_pool->ReleaseBuffer(text);
        return code;
    };
    RunClock c{disk->GetRunStartXTag(sbuf), b->xtag_type};
    for (;;) {
        if (disk->ReadVCMaskFromSBuf(sbuf, &h) != 0) return fail(DataError(kStrRead));
        if (qwrVCIsRunEnd(h)) {
            d->dynamic_buf_pool->ReleaseBuffer(text);
            return 0;
        }
        uint32_t dc = 0, gid = 0;
        qwaxRC rc = ReadRecordHead(disk, sbuf, h, c.xt, true, "VC mask error in RAW_STRING_DC_ReadVCOnDemand().\n",
                                   c.running, dc, gid);
        if (rc != 0) return fail(rc);
        if (disk->ReadString(sbuf, text) != 0) return fail(DataError(kStrRead));
        const size_t len = strnlen(text->data, text->len);
        char* copy = static_cast<char*>(qwrVmAlloc(region, len + 1));
        if (!copy) {
            ReportReaderError(0,
                              "RAW_STRING_ReadVCOnDemand(): Failed to allocate memory for a raw_string attribute value.\n",
                              kUserNoMemory, __FILE__, __LINE__);
            return fail(-1);
        }
        std::memcpy(copy, text->data, len);
        copy[len] = '\0';
        copies.push_back(copy);
        if ((rc = put(c.running, dc, gid, copy)) != 0) return fail(rc);
    }
}

}  // namespace

qwaxRC qwrDisk::RAW_STRING_DC_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node,
                                             unsigned char& marker) {
    qwrData20* d = Data20(this);
    if (!d || !sbuf || !var || !node) return -1;
    qwrVCDecodeState* st = GetVCDecodeState();
    uint8_t h = 0;
    if (st && st->comm_buf_mode) {
        // The build buffer's exact string form for the node's count, handed
        // to the var at the run's end. It has no room for delta cycles and
        // group ids: they are read and dropped, and the var gets a plain
        // string block.
        BusSink sink;
        qwaxRC rc = sink.PrepareRawString(this, sbuf, var, node);
        if (rc != 0) return rc;
        rc = ReadDCStrings(this, d, sbuf, sink.Block(), h, [&](const uint2& t, uint32_t, uint32_t, char* copy) {
            qwaxRC slot_rc = 0;
            unsigned char* slot = sink.Slot(var, "VC count error in BCN_DC_LOD_Insert().\n", slot_rc);
            if (!slot) return slot_rc;
            std::memcpy(slot, &copy, sizeof copy);
            sink.Commit(t, 0);
            return qwaxRC{0};
        });
        if (rc != 0) return rc;
        MarkVarGlitch(st, var);
        marker = h;
        return sink.Finish(var);
    }
    qwaxRC rc = PrepareDCBusBlock(this, sbuf, var, node, QWR_VCMEM_PTR_SIZE, QWR_PAT_RAW_STRING);
    if (rc != 0) return rc;
    rc = ReadDCStrings(this, d, sbuf, st->bcn_vc_mem, h, [&](const uint2& t, uint32_t dc, uint32_t gid, char* copy) {
        unsigned char slot[sizeof copy];
        std::memcpy(slot, &copy, sizeof copy);
        return BCN_DC_LOD_Insert(t, dc, gid, slot, var, sizeof copy);
    });
    if (rc != 0) {
        st->bcn_vc_mem = nullptr;
        return rc;
    }
    return FinishBusRun(this, var, h, marker);
}
