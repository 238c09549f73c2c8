// Property values (patterns 7 and 27) in both record forms, the begin/end
// time blocks of property vars, the control events of the new form and the
// release of a var's extra-information state on unload.
//
// Older form, record after its header H (0xC0/0xC1 end markers):
//   bits 4-5 delta-time code, bits 6-7 sequence-number width, bits 2-3 the
//   end-time width (1, 2, 4, 8 bytes; 8 = high word, low word), bits 0-1
//   (code 27) the value width (1, 2, 4 bytes; 3 none, value 0).
//   delta time | [sequence number] | end time | value (code 7: 4 bytes)
//   The end time is the shifted time tag plus the number; code 27 keeps the
//   distance between the begin (running) time and the end time instead.
// New form (IsNewPropVal), both codes:
//   delta time | [sequence number] | result string index (bits 0-1: 1, 2, 4
//   bytes, 3 none) | end field (bits 2-3) | event byte E (event values only)
//   An event value is one whose result index is the index of "on", "off" or
//   "kill" in its string array (files with new assert events); its end field
//   is 1, 2 or 4 bytes (3: none, control bit 6), else 1, 2, 4 or 8 bytes.
//
// The property block of a node: string indices (4 bytes), the value
// changes' times, the second times (end times or distances), sequence
// numbers when kept, control bytes (vcmem/vc_mem.h, property layout). Control
// byte: bits 0-2 state, 3-5 source, 6 no source string, 7 event.
#include <algorithm>
#include <cstring>
#include <new>

#include "decode/vc_trans.h"
#include "decode/vc_bus.h"
#include "decode/vc_recordings.h"
#include "file/scanbuf.h"
#include "sys/memory.h"
#include "tree/extrainf.h"
#include "vcmem/vc_access.h"
#include "vcmem/vc_var_access.h"

using namespace vcdecode;

namespace {

constexpr char kInternal[] =
    "Internal error of the currently executed program. Please restart the program.\n. If the error still exists, "
    "contact your local Kestrava support for help.\n";

// The begin/end blocks are off in the qread and debug modes.
bool BEModeOff() { return qwrDisk::is_qread_mode || qwrDisk::is_qwaxdebug_mode; }

// The property record of a property var, null for any other var (another
// kind's record must never be taken for one).
qwrPropVarExtraInf* PropInf(qwrDisk* disk, const qwrVar* var) {
    if (!var || !var->extra_inf || !disk->IsItPropVar(qwrVarTypeByte(var))) return nullptr;
    return static_cast<qwrPropVarExtraInf*>(var->extra_inf);
}

uint64_t BEBytes(uint64_t pairs) { return sizeof(qwrBETimeBlock) + pairs * sizeof(qwrBETimePair); }

// No block of pairs beyond this (a node count comes from the file).
constexpr uint64_t kMaxBEPairs = (uint64_t{1} << 32) / sizeof(qwrBETimePair);

// The pairs that point at a run: it is being replaced (a node read again
// after a failure), so they go.
void DropPairsOfRun(qwrBETimeBlock* be, const qwrVCMemHdr* run) {
    if (!be || !run) return;
    qwrBETimePair* p = be->pairs();
    uint32_t k = 0;
    for (uint32_t i = 0; i < be->count; ++i)
        if (p[i].blk != run) p[k++] = p[i];
    if (k != be->count) {
        be->count = k;
        be->sorted = 0;
    }
}

// A width-coded field of 1, 2 or 4 bytes (code 0-2); code 3 is the caller's.
qwaxRC ReadCoded(qwrDisk* disk, qwrScanBuf* sbuf, unsigned code, uint32_t& out) {
    return disk->ReadUnsigned(sbuf, qwrWidthOfCode(code), &out);
}

// A field of 1, 2, 4 bytes, or (code 3) a high and a low word.
qwaxRC ReadTimeField(qwrDisk* disk, qwrScanBuf* sbuf, unsigned code, uint64_t& out) {
    if (code != 3) {
        uint32_t v = 0;
        const qwaxRC rc = ReadCoded(disk, sbuf, code, v);
        out = v;
        return rc;
    }
    uint32_t hi = 0, lo = 0;
    qwaxRC rc = disk->ReadUnsigned(sbuf, 4, &hi);
    if (rc == 0) rc = disk->ReadUnsigned(sbuf, 4, &lo);
    out = (uint64_t{hi} << 32) | lo;
    return rc;
}

uint64_t Distance(uint64_t a, uint64_t b) { return a >= b ? a - b : b - a; }

// Lays a node's property block out for its capacity; moves the arrays down
// when the node held fewer value changes.
void CompactPropBlock(qwrVCMemHdr* b, uint32_t cap) {
    const uint32_t n = b->vc_elem_count;
    if (n >= cap) return;
    b->vc_elem_count = cap;
    const qwrVCMemLayout from = qwrVCMemComputeLayout(b, 4);
    b->vc_elem_count = n;
    const qwrVCMemLayout to = qwrVCMemComputeLayout(b, 4);
    if (!from.ok || !to.ok) return;
    unsigned char* data = qwrVCMemData(b);
    const uint64_t T = to.time_width;
    const uint64_t moves[5][3] = {{from.val_off, to.val_off, uint64_t{n} * 4},
                                  {from.xtag_off, to.xtag_off, n * T},
                                  {from.xtag2_off, to.xtag2_off, n * T},
                                  {from.seq_off, to.seq_off, uint64_t{n} * to.seq_width},
                                  {from.ctrl_off, to.ctrl_off, n}};
    for (const auto& m : moves)
        if (m[2] && m[0] != m[1]) std::memmove(data + m[1], data + m[0], m[2]);
}

// The control byte of a block's element i (a property block).
bool CtrlOf(qwrVCMemHdr* b, uint32_t i, unsigned char& c) {
    const qwrVCMemLayout L = qwrVCMemComputeLayout(b, 4);
    if (!L.ok || i >= b->vc_elem_count) return false;
    c = qwrVCMemData(b)[L.ctrl_off + i];
    return true;
}

// The control byte of the var's last value change when that is a property
// value no later than begin.
bool LastCtrlBefore(qwrDisk* disk, qwrVar* var, const uint2& begin, unsigned char& c) {
    const qwrIVCContainer* t = disk->GetQwaxVCContainer();
    qwrVCMemAccess* access = disk->GetVCMemAccess();
    qwrVCMemHdr* b = t ? t->GetVarTailVCMemHdr(var) : nullptr;
    if (!b || !access || !IsVCMemHdrUsable(b) || b->pattern_style != QWR_PAT_PROP) return false;
    const uint32_t last = qwrVCMemHdr::GetLastRealIdx(b);
    const qwrVCVar vv = qwrVCVarOf(var);
    uint2 at{0, 0};
    if (access->GetXTagByVCMemIdx(&vv, &at, b, last) != 0 || U64(at) > U64(begin)) return false;
    return CtrlOf(b, last, c);
}

// What one record decodes to.
struct PropRecord {
    uint2 begin{0, 0};   // the value change's time
    uint2 second{0, 0};  // end time, distance or (event) the stored end field
    uint32_t value = 0;  // value or result string index
    uint32_t seq = 0;
    uint8_t ctrl = 0;
};

// The reading shared by both forms: the block, the running time, the record
// loop, the end marker; form reads the fields after the sequence number.
template <typename Form>
qwaxRC ReadPropRun(qwrDisk* disk, qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker,
                   bool newForm, Form&& form) {
    qwrData20* d = Data20(disk);
    qwrVCDecodeState* st = disk->GetVCDecodeState();
    if (!d || !st || !sbuf || !var) return -1;
    const bool common = st->comm_buf_mode != 0;
    qwrVCBuildState* bs = common ? disk->GetVCBuildState() : nullptr;
    qwaxRC rc = common ? disk->BCN_PROP_GetReady(var) : disk->BCN_PROP_LOD_GetReady(var, node);
    if (rc != 0) return rc;
    qwrVCMemHdr* blk = common ? (bs ? bs->bcn_comm_vc_mem : nullptr) : st->prop_vc_mem;
    if (!blk) {
        VCD_INTERNAL();
        return -1;
    }
    disk->VCMemSetBlkInfoAndFileIdx(sbuf, blk, common ? nullptr : node);
    const unsigned row = d->fixed_hdr.beta_xtag_encode == 1 ? disk->GetSessionIdxBySBuf(sbuf) : 0;
    const bool has_seq = qwrVCMemSeqWidth(blk) != 0;
    const uint8_t xt = blk->xtag_type;
    const uint2 shifted = disk->GetRunStartXTag(sbuf);
    uint2 running = shifted;
    // The common buffer is cut into blocks of the var whenever it is full.
    auto cut = [&]() -> qwaxRC {
        if (!common || blk->vc_elem_count == 0) return 0;
        const qwaxRC r = disk->BCNPropVCBuf_BuildDltVCMemBlk(var, 0);
        disk->BCNCommVCBuf_Reset();
        return r;
    };
    for (;;) {
        uint8_t h = 0;
        rc = disk->ReadVCMaskFromSBuf(sbuf, &h);
        if (rc != 0) return rc;
        if (qwrVCIsRunEnd(h)) {
            rc = cut();
            if (rc != 0) return rc;
            if (!common) CompactPropBlock(blk, st->prop_cap);
            MarkVarGlitch(st, var);
            marker = h;
            return 0;
        }
        if (!has_seq && (h & 0xC0) == 0x40) {
            // No repeat records in property runs.
            if (!newForm) VCD_REPORT("Data error in BCN_PROP_ReadVCOnDemand().\n", kUserVCData);
            return -1;
        }
        uint2 delta{0, 0};
        rc = disk->ReadDeltaXTag(sbuf, h, delta, row);
        if (rc != 0) return rc;
        qwrDisk::CalcCurrXTagFromPrevXTagAndDeltaXTag(running, running, delta, xt);
        PropRecord r;
        r.begin = running;
        if (has_seq) {
            rc = disk->ReadSeqNumFromSBuf(sbuf, h, 1, &r.seq);
            if (rc != 0 && sbuf->read_rc != 0) return rc;
            if (rc != 0) r.seq = 0;
        }
        rc = form(h, shifted, r);
        if (rc != 0) return rc;
        if (common && disk->BCNCommVCBuf_IsFull()) {
            rc = cut();
            if (rc != 0) return rc;
        }
        rc = disk->BCN_PROP_LOD_Insert(r.begin, r.second, r.value, r.seq, var, r.ctrl);
        if (rc != 0) return rc;
    }
}

}  // namespace

// ---- file facts ----------------------------------------------------------------------------------

bool qwrDisk::IsNewPropVal() {
    const qwrData20* d = Data20(this);
    return d && d->fixed_hdr.checkpoint >= 19 && d->flush_hdr.got_SVA_status == 1;
}

bool qwrDisk::HasFailureDetail() {
    const qwrData20* d = Data20(this);
    return d && d->fixed_hdr.checkpoint >= 22 && d->flush_hdr.has_failure_detail == 1;
}

bool qwrDisk::UseNewPropVal() {
    const qwrData20* d = Data20(this);
    return d && d->svc.use_new_prop_val != 0;
}

// ---- the tables --------------------------------------------------------------------------------

qwrVCRecState* qwrVCRecStateOf(qwrDisk* disk) {
    qwrVCDecodeState* st = disk ? disk->GetVCDecodeState() : nullptr;
    if (!st) return nullptr;
    if (!st->rec) st->rec = new (std::nothrow) qwrVCRecState;
    return st->rec;
}

void qwrVCRecStateFree(qwrVCRecState* rec) {
    if (!rec) return;
    for (int32_t* e : rec->evt_idx) qwrFree(e);
    qwrMdaStateFree(rec);
    if (rec->be_vm) sysVmClose(rec->be_vm);
    delete rec;
}

qwrBETimeBlock* qwrVarBEBlock(qwrDisk* disk, const qwrVar* var) {
    const qwrPropVarExtraInf* p = PropInf(disk, var);
    return p ? static_cast<qwrBETimeBlock*>(p->loaded) : nullptr;
}

void qwrDisk::SetLoadPropBeginTimeBlock(char on) {
    if (qwrVCDecodeState* st = GetVCDecodeState()) st->load_prop_be_blk = on ? 1 : 0;
}

char qwrDisk::IsLoadPropBeginTimeBlock() {
    const qwrVCDecodeState* st = GetVCDecodeState();
    return st && st->load_prop_be_blk ? 1 : 0;
}

// ---- begin/end time blocks ---------------------------------------------------------------------

qwaxRC qwrDisk::PrepareBEBlockCreation() {
    if (BEModeOff()) return 0;
    qwrVCRecState* rec = qwrVCRecStateOf(this);
    if (!rec) return -3;
    if (!rec->be_vm) rec->be_vm = sysVmOpen("qwrBETimeVM");
    return rec->be_vm ? 0 : -3;
}

qwaxRC qwrDisk::AllocBEBlock(qwrVar* var, unsigned n) {
    if (BEModeOff()) return 0;
    if (!var) {
        ReportReaderError(-1, "Var pointer can't be NULL in AllocBEBlock().\n", kInternal, __FILE__, __LINE__);
        return -1;
    }
    const qwaxRC rc = PrepareBEBlockCreation();
    if (rc != 0) {
        ReportReaderError(-1, "AllocBEBlock(): Failed to allocate data structures.\n", kInternal, __FILE__, __LINE__);
        return rc;
    }
    qwrPropVarExtraInf* p = PropInf(this, var);
    if (!p) {
        ReportReaderError(-1, "var_ptr->extra_inf can't be NULL in AllocBEBlock().\n", kInternal, __FILE__, __LINE__);
        return -1;
    }
    return p->loaded ? UpdateBETimeAfterProbe(var, n) : CreateBETimeAfterProbe(var, n);
}

qwaxRC qwrDisk::CreateBETimeAfterProbe(qwrVar* var, unsigned n) {
    qwrPropVarExtraInf* p = PropInf(this, var);
    qwrVCRecState* rec = qwrVCRecStateOf(this);
    if (!p || !rec || !rec->be_vm) return -1;
    if (n > kMaxBEPairs) return -1;
    auto* be = static_cast<qwrBETimeBlock*>(sysVmAlloc(rec->be_vm, BEBytes(n)));
    if (!be) {
        sysWarn("QWAX Reader : Out of memory (%s)\n", "qwrDisk::CreateBETimeAfterProbe");
        return -3;
    }
    std::memset(be, 0, sizeof *be);
    be->capacity = n;
    p->loaded = be;
    return 0;
}

qwaxRC qwrDisk::UpdateBETimeAfterProbe(qwrVar* var, unsigned n) {
    qwrPropVarExtraInf* p = PropInf(this, var);
    qwrVCRecState* rec = qwrVCRecStateOf(this);
    if (!p || n == 0) {
        ReportReaderError(-1, "Var pointer or vc_count cna't be NULL/0 in UpdateBETimeAfterProbe().\n", kInternal,
                          __FILE__, __LINE__);
        return -1;
    }
    auto* old = static_cast<qwrBETimeBlock*>(p->loaded);
    if (!rec || !rec->be_vm || !old) return -1;
    // The new capacity is checked before it sizes anything.
    const uint64_t cap = uint64_t{old->capacity} + n;
    if (cap > kMaxBEPairs || cap > UINT32_MAX) {
        ReportReaderError(-1, "UpdateBETimeAfterProbe(): Failed to allocate data structures.\n", kUserNoMemory,
                          __FILE__, __LINE__);
        return -1;
    }
    auto* be = static_cast<qwrBETimeBlock*>(sysVmAlloc(rec->be_vm, BEBytes(cap)));
    if (!be) {
        ReportReaderError(0, "UpdateBETimeAfterProbe(): Failed to allocate data structures.\n", kUserNoMemory,
                          __FILE__, __LINE__);
        return -3;
    }
    // The pairs stored so far are kept and counted as they are: the room of
    // the old block that was never filled is no pair.
    std::memcpy(be, old, BEBytes(old->count));
    be->capacity = static_cast<uint32_t>(cap);
    be->sorted = 0;
    sysVmFree(rec->be_vm, old);
    p->loaded = be;
    return 0;
}

void qwrDisk::InsertOneBETimePair(qwrVar* var, const qwaxXTag& begin, const qwaxXTag& xtag, qwrVCMemHdr* blk,
                                  char topBit) {
    if (BEModeOff() || !blk) return;
    qwrBETimeBlock* be = qwrVarBEBlock(this, var);
    if (!be || be->count >= be->capacity || blk->vc_elem_count == 0) return;
    qwrBETimePair& p = be->pairs()[be->count];
    p.second = uint2{xtag.H, xtag.L};
    p.first = topBit ? p.second : uint2{begin.H, begin.L};
    p.blk = blk;
    p.idx = blk->vc_elem_count - 1;
    if ((blk->block_flags & QWR_VCMEM_EXTRA_TAIL) && p.idx) --p.idx;
    const uint64_t span = Distance(U64(p.second), U64(p.first));
    if (span > U64(be->max_span)) be->max_span = U2(span);
    ++be->count;
    be->sorted = 0;
}

int qwrDisk::CompareBETimePair(const void* a, const void* b) {
    const auto* x = static_cast<const qwrBETimePair*>(a);
    const auto* y = static_cast<const qwrBETimePair*>(b);
    const uint64_t xf = U64(x->first), yf = U64(y->first);
    if (xf != yf) return xf < yf ? -1 : 1;
    const uint64_t xs = U64(x->second), ys = U64(y->second);
    if (xs != ys) return xs < ys ? -1 : 1;
    return x->idx < y->idx ? -1 : x->idx > y->idx ? 1 : 0;
}

void qwrDisk::SortBEBlock(qwrVar* var) {
    qwrBETimeBlock* be = qwrVarBEBlock(this, var);
    if (!be) return;
    if (be->count == 0) {
        ReportReaderError(-1, "extra_information->be_block can't  has 0 pair count in SortBEBlock().\n", kInternal,
                          __FILE__, __LINE__);
        return;
    }
    if (be->sorted == 1) return;
    std::sort(be->pairs(), be->pairs() + be->count, [](const qwrBETimePair& a, const qwrBETimePair& b) {
        return qwrDisk::CompareBETimePair(&a, &b) < 0;
    });
    be->sorted = 1;
}

// ---- the property block -------------------------------------------------------------------------

qwaxRC qwrDisk::BCN_PROP_LOD_GetReady(qwrVar* var, qwrVCCNode* node) {
    LOD_ResetGlitchXTagAndHasGlitchFlag();
    qwrVCDecodeState* st = GetVCDecodeState();
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!st || !t || !var || !node || !t->VarHasVCCtnr(var)) {
        VCD_INTERNAL();
        return -1;
    }
    const uint32_t m = t->GetNodeVCCount(node);
    qwrVCMemHdr* old = t->GetNodeVCMemHdr(node);
    if (old && old->vc_elem_count &&
        !((old->format_info & QWR_VCMEM_KRD_GATE) && ((old->format_info & QWR_VCMEM_FROM_CHAIN) || old->blk_idx))) {
        VCD_REPORT("node_ptr->vc_elem_count can't be 0, file error in BCN_PROP_LOD_GetReady()\n", kUserData);
        VCD_INTERNAL();
        return -1;
    }
    const bool be = st->load_prop_be_blk && !BEModeOff();
    if (be) {
        // Pairs of a run this node had before (a read that failed) go with it.
        if (old && old->pattern_style == QWR_PAT_PROP) DropPairsOfRun(qwrVarBEBlock(this, var), old);
        const qwaxRC rc = AllocBEBlock(var, m);
        if (rc != 0) return rc;
    }
    const uint8_t xt = LOD_GetXTagType(node);
    const uint32_t S = GetSeqNumSize() == 4 ? 4 : 0;
    qwrVCMemHdr probe{};
    InitDecodedHeader(&probe, QWR_PAT_PROP, xt, S, false);
    probe.vc_elem_count = m;
    const qwrVCMemLayout L = qwrVCMemComputeLayout(&probe, 4);
    if (!L.ok) {
        VCD_REPORT("VC count error in the navigation record.\n", kUserVCData);
        return -1;
    }
    qwaxRC rc = 0;
    qwrVCMemHdr* b = AllocNodeBlock(this, QWR_VCMEM_HDR_SIZE + qwrRound4(L.size), "qwrDisk::BCN_PROP_LOD_GetReady", &rc);
    if (!b) return rc;
    InitDecodedHeader(b, QWR_PAT_PROP, xt, S, false);
    rc = ReplaceNodeVCMemHdr(var, node, b, 0);
    if (rc != 0) {
        qwrVCMemFreeRun(GetVCRegions(), b);
        return rc;
    }
    unsigned char* data = qwrVCMemData(b);
    st->prop_vc_mem = b;
    st->prop_node = node;
    st->prop_cap = m;
    st->prop_val_cur = data + L.val_off;
    st->prop_xtag_cur = data + L.xtag_off;
    st->prop_xtag2_cur = data + L.xtag2_off;
    st->prop_seq_cur = data + L.seq_off;
    st->prop_ctrl_cur = data + L.ctrl_off;
    return 0;
}

qwaxRC qwrDisk::BCN_PROP_LOD_Insert(const uint2& begin, const uint2& end, unsigned value, unsigned seqNum,
                                   qwrVar* var, unsigned char ctrl) {
    qwrVCDecodeState* st = GetVCDecodeState();
    if (!st) return -1;
    LOD_CheckGlitch(begin);
    if (st->comm_buf_mode) {
        qwrVCBuildState* bs = GetVCBuildState();
        qwrVCMemHdr* b = bs && bs->bcn_live && bs->bcn_form == QWR_BCN_FORM_PROP ? bs->bcn_comm_vc_mem : nullptr;
        if (!b || b->vc_elem_count >= bs->vc_elem_max_count) {
            VCD_INTERNAL();
            return -1;
        }
        if (SameXTag(begin, bs->last_insert_xtag)) bs->same_xtag_seen = 1;
        bs->last_insert_xtag = begin;
        qwrVCStore32(bs->val_cur, value);
        bs->val_cur += 4;
        InsertOneXTag(bs->xtag_cur, b, begin);
        InsertOneXTag(bs->xtag2_cur, b, end);
        InsertOneSeqNum(bs->seq_num_cur, b, seqNum);
        *bs->ctrl_cur++ = ctrl;
        ++b->vc_elem_count;
        return 0;
    }
    qwrVCMemHdr* b = st->prop_vc_mem;
    if (!b) {
        VCD_INTERNAL();
        return -1;
    }
    // A block of 32-bit times keeps low words, and so do its pairs.
    const uint2 second = b->xtag_type == 1 ? end : uint2{0, end.L};
    // More records than the node counts: damage, never a write past the block.
    if (b->vc_elem_count >= st->prop_cap) {
        VCD_REPORT("VC count error in BCN_PROP_LOD_Insert().\n", kUserVCData);
        return -1;
    }
    qwrVCStore32(st->prop_val_cur, value);
    st->prop_val_cur += 4;
    InsertOneXTag(st->prop_xtag_cur, b, begin);
    InsertOneXTag(st->prop_xtag2_cur, b, second);
    InsertOneSeqNum(st->prop_seq_cur, b, seqNum);
    *st->prop_ctrl_cur++ = ctrl;
    ++b->vc_elem_count;
    if (st->load_prop_be_blk)
        InsertOneBETimePair(var, qwaxXTag{second.H, second.L}, qwaxXTag{begin.H, begin.L}, b, (ctrl & 0x80) ? 1 : 0);
    return 0;
}

// ---- the older form -----------------------------------------------------------------------------

qwaxRC qwrDisk::BCN_PROP_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker,
                                        unsigned char code) {
    return ReadPropRun(this, sbuf, var, node, marker, false, [&](uint8_t h, const uint2& shifted, PropRecord& r) {
        uint64_t end = 0;
        qwaxRC rc = ReadTimeField(this, sbuf, (h >> 2) & 3, end);
        if (rc != 0) return rc;
        end += U64(shifted);
        r.second = code == 27 ? U2(Distance(end, U64(r.begin))) : U2(end);
        if (code != 27) return ReadUnsigned(sbuf, 4, &r.value);
        const unsigned vcode = h & 3;
        r.value = 0;
        return vcode == 3 ? 0 : ReadCoded(this, sbuf, vcode, r.value);
    });
}

// ---- the new form and its control events --------------------------------------------------------

qwaxRC qwrDisk::FindAssertEventStringIdx(unsigned strArr) {
    qwrVCRecState* rec = qwrVCRecStateOf(this);
    if (!rec) return -3;
    if (strArr < rec->evt_idx.size() && rec->evt_idx[strArr]) return 0;
    char** arr = GetStrVCArr(strArr);
    if (!arr) {
        ReportReaderError(-1, "Get string vc array error in FindAssertStringIdx().\n", kInternal, __FILE__, __LINE__);
        return -1;
    }
    if (strArr >= rec->evt_idx.size()) rec->evt_idx.resize(strArr + 1, nullptr);
    auto* e = static_cast<int32_t*>(qwrMalloc(3 * sizeof(int32_t), "qwrDisk::FindAssertEventStringIdx"));
    if (!e) {
        sysWarn("Memory has been exhausted.\n");
        return -3;
    }
    const uint32_t n = GetStrVCArrSize(strArr);
    static const char* const kNames[3] = {"on", "off", "kill"};
    for (unsigned k = 0; k < 3; ++k) {
        e[k] = -1;
        for (uint32_t i = 0; i < n && i <= INT32_MAX; ++i) {
            if (arr[i] && std::strcmp(arr[i], kNames[k]) == 0) {
                e[k] = static_cast<int32_t>(i);
                break;
            }
        }
    }
    rec->evt_idx[strArr] = e;
    return 0;
}

bool qwrDisk::IsAssertEventVal(unsigned strIdx, unsigned strArr) {
    const qwrData20* d = Data20(this);
    if (!d || d->flush_hdr.got_SVA_status != 1) return false;
    if (FindAssertEventStringIdx(strArr) != 0) return false;
    const int32_t* e = qwrVCRecStateOf(this)->evt_idx[strArr];
    // An absent string (-1) matches no index.
    for (unsigned k = 0; k < 3; ++k)
        if (e[k] >= 0 && static_cast<uint32_t>(e[k]) == strIdx) return true;
    return false;
}

qwaxRC qwrDisk::__GetPrevVCEventStatus(const qwrVCMemHdr& hdr, unsigned char& status) {
    status = 0;
    const qwrVCDecodeState* st = GetVCDecodeState();
    if (IsVCMemHdrUsable(&hdr)) {
        // The last control byte written to the block being filled.
        const qwrVCBuildState* bs = st && st->comm_buf_mode ? GetVCBuildState() : nullptr;
        const unsigned char* cur = bs ? bs->ctrl_cur : st ? st->prop_ctrl_cur : nullptr;
        if (!cur) return -1;
        status = cur[-1];
        return 0;
    }
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrVCMemHdr* prev = t && hdr.owner_node ? t->GetPrevVCMemHdr(const_cast<qwrVCMemHdr*>(&hdr)) : hdr.prev_vc_mem;
    if (!prev || !IsVCMemHdrUsable(prev) || prev->pattern_style != QWR_PAT_PROP) return -1;
    return CtrlOf(prev, qwrVCMemHdr::GetLastRealIdx(prev), status) ? 0 : -1;
}

qwaxRC qwrDisk::BCN_PROP_NEW_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker,
                                            unsigned char) {
    const qwrVCDecodeState* st = GetVCDecodeState();
    return ReadPropRun(this, sbuf, var, node, marker, true, [&](uint8_t h, const uint2& shifted, PropRecord& r) {
        const unsigned vcode = h & 3, ecode = (h >> 2) & 3;
        r.value = 0;
        qwaxRC rc = vcode == 3 ? 0 : ReadCoded(this, sbuf, vcode, r.value);
        if (rc != 0) return rc;
        const unsigned arr = sbuf->vc_qwax_idx;
        if (IsAssertEventVal(r.value, arr)) {
            // The end field of an event names its source string: it is kept
            // as it stands (no time is added), so that it reads back as the
            // index it is.
            uint32_t idx = 0;
            uint8_t e = 0;
            if (ecode != 3) rc = ReadCoded(this, sbuf, ecode, idx);
            if (rc == 0) rc = ReadOneByte(sbuf, &e);
            if (rc != 0) return rc;
            r.second = uint2{0, idx};
            r.ctrl = static_cast<uint8_t>(0x80 | e | (ecode == 3 ? 0x40 : 0));
            return 0;
        }
        uint64_t end = 0;
        rc = ReadTimeField(this, sbuf, ecode, end);
        if (rc != 0) return rc;
        end += U64(shifted);
        r.second = U2(Distance(end, U64(r.begin)));
        // The state carries forward from the value change before.
        const qwrVCMemHdr* cur = st->comm_buf_mode ? GetVCBuildState()->bcn_comm_vc_mem : st->prop_vc_mem;
        unsigned char prev = 0;
        bool carried = cur && __GetPrevVCEventStatus(*cur, prev) == 0;
        // An empty shared build buffer (a new run, or one cut when it was
        // full) stands in no chain: the value change before is the last one
        // the var holds, when it lies before this one.
        if (!carried && st->comm_buf_mode) carried = LastCtrlBefore(this, var, r.begin, prev);
        r.ctrl = carried ? static_cast<uint8_t>(prev & 7) : 0;
        return 0;
    });
}

void qwrDisk::SetPropValControlEventField(unsigned char ctrl, qwrPropVarValue2& rec, qwrVar* var, qwrVCMemHdr* blk) {
    rec.state = ctrl & 7;
    if (!(ctrl & 0x80)) {
        rec.source = 0;
        rec.no_event = 1;
        return;
    }
    rec.no_event = 0;
    rec.source = (ctrl >> 3) & 7;
    // The stored second time of an event is its string index.
    rec.str_idx = rec.begin_xtag.L;
    // The source string of an event: the string of its index, or none.
    rec.src_text = nullptr;
    if (ctrl & 0x40) return;
    const unsigned file = VarPtrGetVCQWAXIdx(var, blk);
    char** arr = GetStrVCArr(file);
    if (!arr || rec.str_idx >= GetStrVCArrSize(file)) {
        ReportReaderError(-1, "Get string vc array error in SetPropValControlEventField().\n", kInternal, __FILE__,
                          __LINE__);
        return;
    }
    rec.src_text = arr[rec.str_idx];
}

// ---- unloading ------------------------------------------------------------------------------------

void qwrDisk::UnloadVarExtraInf(qwrVar* var) {
    vcdecode::FreeHeldBegins(this, var);
    if (var == nullptr || var->extra_inf == nullptr) return;
    if (qwrPropVarExtraInf* p = PropInf(this, var)) {
        qwrVCRecState* rec = GetVCDecodeState() ? GetVCDecodeState()->rec : nullptr;
        if (p->loaded && rec && rec->be_vm) sysVmFree(rec->be_vm, p->loaded);
        p->loaded = nullptr;
        return;
    }
    // An array var: its element vars go, and the value changes of the var
    // its record embeds.
    if (IsItMDAVar(qwrVarTypeByte(var))) {
        UnloadMdaElemVars(var);
        return;
    }
    // A method var: its begin var's value changes go too. The begin var
    // stays the method var's, so that a later load fills it again.
    if (IsItMethodVar(qwrVarTypeByte(var)) && !(var->inf2 & QWR_VAR_INF2_NO_IDCODE)) {
        qwrVar* begin = static_cast<qwrSVMethodVarExtraInf*>(var->extra_inf)->companion;
        if (begin && begin != var) {
            begin->ref_count = 0;
            (void)UnloadIncoreVarVCList(begin);
        }
    }
}
