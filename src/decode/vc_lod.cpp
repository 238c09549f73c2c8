// The shared pieces of the value-change decoders: the decoding state, the
// delta-time readers and the x-list, the small field readers, the time
// arithmetic, the glitch check, and the load-on-demand protocol that
// prepares a node's exact VC memory block and appends to it, with the sizes
// of such blocks.
#include <algorithm>
#include <cstring>

#include "decode/vc_decode_internal.h"
#include "file/scanbuf.h"
#include "sys/byteorder.h"
#include "sys/memory.h"
#include "vcmem/vc_var_access.h"

using namespace vcdecode;

// ---- the decoding state -------------------------------------------------------------------

qwrVCDecodeState::~qwrVCDecodeState() {
    qwrVCRecStateFree(rec);
    qwrFreeTransTables(trans);
}

qwrVCCommonBufferMode::qwrVCCommonBufferMode(qwrDisk* disk) : st_(disk ? disk->GetVCDecodeState() : nullptr) {
    saved_ = st_ ? st_->comm_buf_mode : 0;
    if (st_) st_->comm_buf_mode = 1;
}
qwrVCCommonBufferMode::~qwrVCCommonBufferMode() {
    if (st_) st_->comm_buf_mode = saved_;
}

bool IsVCMemHdrUsable(const qwrVCMemHdr* blk) {
    if (!blk || blk->vc_elem_count == 0) return false;
    return !((blk->format_info & QWR_VCMEM_KRD_GATE) && (blk->format_info & QWR_VCMEM_FROM_CHAIN));
}

qwrVCDecodeState* qwrDisk::GetVCDecodeState() {
    qwrData20* d = Data20(this);
    if (!d) return nullptr;
    qwrVCDecodeState& st = *d->vc_decode;
    if (!st.delta_reader)
        st.delta_reader = d->fixed_hdr.beta_xtag_encode == 1 ? &qwrDisk::ReadDeltaXTagFromSBuf_HasReduce
                                                             : &qwrDisk::ReadDeltaXTagFromSBuf_NoReduce;
    return &st;
}

__attribute__((tls_model("initial-exec"))) thread_local const qwrVCWorkerBinding* qwrVCBoundWorker = nullptr;

qwrVCWorkerBinding::qwrVCWorkerBinding(const qwrDisk* d, qwrVCDecodeState* st, qwrScanBuf* s)
    : disk(d), state(st), sbuf(s), outer(qwrVCBoundWorker) {
    qwrVCBoundWorker = this;
}

qwrVCWorkerBinding::~qwrVCWorkerBinding() { qwrVCBoundWorker = outer; }

void qwrVCPrepareWorkerState(qwrDisk* disk, qwrVCDecodeState& out) {
    const qwrVCDecodeState* st = disk ? disk->GetVCDecodeState() : nullptr;
    if (!st) return;
    out.delta_reader = st->delta_reader;
    out.glitch_start = st->glitch_start;
    out.glitch_end = st->glitch_end;
    out.load_prop_be_blk = st->load_prop_be_blk;
    out.chain_appends = st->chain_appends;
}

uint2 qwrDisk::GetRunStartXTag(const qwrScanBuf* sbuf) {
    if (!Data20(this)) return uint2{0, 0};
    const qwaxXTag s = GetVCFileShiftedXTag(sbuf ? sbuf->vc_qwax_idx : 0);
    return uint2{s.H, s.L};
}

void qwrDisk::SetShowGlitchStartXTag(char use, const qwaxXTag& xtag) {
    qwrVCDecodeState* st = vcdecode::State(this);
    if (!st) return;
    const qwaxXTag t = use == 1 ? xtag : data20->flush_hdr.min_xtag;
    st->glitch_start = uint2{t.H, t.L};
}

void qwrDisk::SetShowGlitchEndXTag(char use, const qwaxXTag& xtag) {
    qwrVCDecodeState* st = vcdecode::State(this);
    if (!st) return;
    const qwaxXTag t = use == 1 ? xtag : data20->flush_hdr.max_xtag;
    st->glitch_end = uint2{t.H, t.L};
}

// ---- delta times ----------------------------------------------------------------------------

qwaxRC qwrDisk::ReadDeltaXTag(qwrScanBuf* sbuf, unsigned char header, uint2& delta, unsigned row) {
    qwrVCDecodeState* st = vcdecode::State(this);
    if (!st) return -1;
    return (this->*(st->delta_reader))(sbuf, header, delta, row);
}

qwaxRC qwrDisk::ReadDeltaXTagFromSBuf_NoReduce(qwrScanBuf* sbuf, unsigned char header, uint2& delta, unsigned) {
    delta = uint2{0, 0};
    // Width codes 0-2 give the low word; 3 is two words, high word first.
    const unsigned code = (header >> 4) & 3;
    qwaxRC rc = code == 3 ? ReadUnsigned(sbuf, 4, &delta.H) : 0;
    if (rc == 0) rc = ReadUnsigned(sbuf, code == 3 ? 4 : qwrWidthOfCode(code), &delta.L);
    if (rc != 0) delta = uint2{0, 0};
    return rc;
}

qwaxRC qwrDisk::ReadDeltaXTagFromSBuf_HasReduce(qwrScanBuf* sbuf, unsigned char header, uint2& delta,
                                                unsigned row) {
    // Split value-change files store their delta times plainly.
    if (sbuf && sbuf->vc_qwax_idx != 0) return ReadDeltaXTagFromSBuf_NoReduce(sbuf, header, delta, row);
    delta = uint2{0, 0};
    // Width codes 0-2; 3 is index 0 with no bytes.
    const unsigned code = (header >> 4) & 3;
    uint32_t idx = 0;
    if (code != 3) {
        if (const qwaxRC rc = ReadUnsigned(sbuf, qwrWidthOfCode(code), &idx); rc != 0) return rc;
    }
    return GetDeltaXTagByXIdx(delta, idx, row);
}

qwaxRC qwrDisk::GetDeltaXTagByXIdx(uint2& delta, unsigned column, unsigned row) {
    delta = uint2{0, 0};
    if (data20 == nullptr) return -1;
    const qwrSideTables& t = data20->side;
    // An index or a session beyond the table comes from a damaged record.
    if (row >= t.xlist_rows || column >= t.xlist[row].count) {
        VCD_REPORT("Data error in GetDeltaXTagByXIdx().\n", kUserVCData);
        return -1;
    }
    const qwrXListRow& r = t.xlist[row];
    const unsigned char* p = r.elems + uint64_t{column} * r.width;
    switch (r.width) {
        case 4:
            delta = uint2{0, qwrVCLoad32(p)};
            return 0;
        case 8:
            delta = uint2{qwrVCLoad32(p), qwrVCLoad32(p + 4)};
            return 0;
        default:
            VCD_INTERNAL();
            return -1;
    }
}

// ---- small field readers --------------------------------------------------------------------

qwaxRC qwrDisk::ReadByteCountFromSbuf(qwrScanBuf* sbuf, unsigned& size) {
    int32_t v = 0;
    const qwaxRC rc = ReadInt(sbuf, &v);
    if (rc == 0 && size != static_cast<uint32_t>(v)) size = static_cast<uint32_t>(v);
    return rc;
}

qwaxRC qwrDisk::ReadAddrFromSBuf(qwrScanBuf* sbuf, unsigned char header, int& addr) {
    uint32_t v = 0;
    const qwaxRC rc = ReadUnsigned(sbuf, (header & 0x08) ? 4 : 2, &v);
    addr = static_cast<int>(v);
    return rc;
}

qwaxRC qwrDisk::ReadValFromSBuf(qwrScanBuf* sbuf, unsigned n, unsigned char* bytes) {
    return ReadBytesAcross(sbuf, bytes, n);
}

// ---- glitches -------------------------------------------------------------------------------

void qwrDisk::LOD_ResetGlitchXTagAndHasGlitchFlag() {
    if (qwrVCDecodeState* st = vcdecode::State(this)) ResetGlitch(st);
}

void qwrDisk::LOD_CheckGlitch(const uint2& xtag) {
    if (qwrVCDecodeState* st = vcdecode::State(this)) st->CheckGlitch(xtag);
}

// ---- block sizes ----------------------------------------------------------------------------

uint8_t qwrDisk::LOD_GetXTagType(qwrVCCNode* node) {
    const qwrIVCContainer* t = vcdecode::Ctnr(this);
    return t && node && t->GetNodeCloseXTagH(node) != 0 ? 1 : 0;
}
uint32_t qwrDisk::LOD_GetXTagSize(qwrVCCNode* node) { return LOD_GetXTagType(node) ? 8 : 4; }
uint8_t qwrDisk::LOD_GetXTagDltType(qwrVCCNode* node) {
    return LOD_GetXTagType(node) ? QWR_VCMEM_TIME_D8 : QWR_VCMEM_TIME_D4;
}

namespace {
uint32_t NodeCount(qwrDisk* disk, qwrVCCNode* node) {
    const qwrIVCContainer* t = vcdecode::Ctnr(disk);
    return t && node ? t->GetNodeVCCount(node) : 0;
}
}  // namespace

uint64_t qwrDisk::LOD_CalcTotalXTagSize(qwrVCCNode* node) {
    return uint64_t{NodeCount(this, node)} * LOD_GetXTagSize(node);
}
uint64_t qwrDisk::LOD_CalcTotalValueSize(qwrVCCNode* node, unsigned valSize) {
    return qwrRound4(uint64_t{NodeCount(this, node)} * valSize);
}
uint64_t qwrDisk::LOD_CalcTotalSeqNumSize(qwrVCCNode* node) {
    return qwaxIsMagic20(magic) && GetSeqNumSize() == 4 ? uint64_t{NodeCount(this, node)} * 4 : 0;
}
uint64_t qwrDisk::LOD_CalcTotalDCGidSize(qwrVCCNode* node) { return uint64_t{NodeCount(this, node)} * 8; }

unsigned qwrDisk::BCN_CalcBusSize(const qwrVar* var) {
    if (!var) return 0;
    const uint32_t b = var->byte_count;
    if ((var->inf & QWR_VAR_INF_PACKED) && b) return ((b - 1) >> 2) + 1;
    return b;
}

uint64_t qwrDisk::BCNLOD_CalcTotalSize(qwrVCCNode* node, unsigned valSize, unsigned extraBytes, char deltaCycle) {
    const uint64_t n = NodeCount(this, node);
    return QWR_VCMEM_HDR_SIZE + LOD_CalcTotalValueSize(node, valSize) +
           (deltaCycle ? n * 4 : LOD_CalcTotalSeqNumSize(node)) + LOD_CalcTotalXTagSize(node) + extraBytes;
}

// ---- preparing a block ----------------------------------------------------------------------

// The one stamp of a block: where its run was read. A run read through the
// value-change chain scan buffer (or for a node of a chain block) carries
// the chain mark, so that its block index is taken for a chain block when
// blocks are ordered by session; every other block is cleared of it. In RTD
// mode with a session range the offset word holds the value-change file.
namespace {
// The facts the frame noted for node, or null.
const qwrVCDecodeState::NodeFacts* NodeFactsOf(const qwrDisk* disk, const qwrVCCNode* node) {
    const qwrData20* d = Data20(disk);
    return d && d->vc_decode ? d->vc_decode->FactsOf(node) : nullptr;
}
}  // namespace

void qwrDisk::VCMemSetBlkInfoAndFileIdx(qwrScanBuf* sbuf, qwrVCMemHdr* blk, qwrVCCNode* node) {
    if (!blk) return;
    const qwrIVCContainer* t = vcdecode::Ctnr(this);
    bool chain = false;
    if (sbuf && vcdecode::RTDMode(this) && IsLoadSessionRangeMode()) {
        const qwrVCBuildState* bs = GetVCBuildState();
        blk->blk_idx = bs && bs->run_origin_set ? bs->run_origin_blk_idx : sbuf->blk_idx;
        blk->blk_off = sbuf->vc_qwax_idx;
        chain = sbuf->stream == QWR_SBUF_STREAM_VC_CHAIN || (node && t && t->GetNodeBlkType(node) == QWR_NAV_BLK_CHAIN);
    } else if (const qwrVCDecodeState::NodeFacts* f = node ? NodeFactsOf(this, node) : nullptr) {
        blk->blk_idx = f->blk_idx;
        blk->blk_off = f->blk_off;
        chain = f->chain != 0;
    } else if (node && t) {
        blk->blk_idx = t->GetNodeBlkIdx(node);
        blk->blk_off = t->GetNodeBlkOff(node);
        chain = t->GetNodeBlkType(node) == QWR_NAV_BLK_CHAIN;
    } else if (const qwrVCBuildState* bs = sbuf ? GetVCBuildState() : nullptr; bs && bs->run_origin_set) {
        // The place the run was asked for, not where its bytes have led the
        // cursor (a run may begin at the end of one block and go on in the next).
        blk->blk_idx = bs->run_origin_blk_idx;
        blk->blk_off = bs->run_origin_blk_off;
        chain = sbuf->stream == QWR_SBUF_STREAM_VC_CHAIN;
    } else if (sbuf) {
        blk->blk_idx = sbuf->blk_idx;
        blk->blk_off = sbuf->blk_off;
        chain = sbuf->stream == QWR_SBUF_STREAM_VC_CHAIN;
    } else {
        return;
    }
    if (chain)
        blk->format_info |= QWR_VCMEM_FROM_CHAIN;
    else
        blk->format_info &= static_cast<uint8_t>(~QWR_VCMEM_FROM_CHAIN);
}

namespace {

// ReplaceNodeVCMemHdr for a caller holding the file's container table t and
// its decoding state st (null: looked up when needed).
qwaxRC ReplaceNodeBlock(qwrDisk* disk, const qwrIVCContainer* t, qwrVCDecodeState* st, qwrVar* var,
                        qwrVCCNode* node, qwrVCMemHdr* blk, char keep) {
    if (!t || !var || !node || !blk) {
        VCD_INTERNAL();
        return -1;
    }
    qwrVCMemHdr* old = t->GetNodeVCMemHdr(node);
    if (old) {
        blk->prev_vc_mem = old->prev_vc_mem;
        blk->next_vc_mem = old->next_vc_mem;
        if (old->prev_vc_mem) old->prev_vc_mem->next_vc_mem = blk;
        if (old->next_vc_mem) old->next_vc_mem->prev_vc_mem = blk;
        if (t->GetVarHeadVCMemHdr(var) == old) t->SetVarHeadVCMemHdr(var, blk);
        if (t->GetVarTailVCMemHdrRaw(var) == old) t->SetVarTailVCMemHdr(var, blk);
        blk->blk_idx = old->blk_idx;
        blk->blk_off = old->blk_off;
        blk->format_info |= old->format_info & QWR_VCMEM_FROM_CHAIN;
    } else if (qwrVCDecodeState* s = st ? st : vcdecode::State(disk); s && s->append_node == node) {
        // The first block of a node whose var's chain holds the blocks
        // decoded before it only.
        qwrVCMemHdr* tail = t->GetVarTailVCMemHdrRaw(var);
        blk->prev_vc_mem = tail;
        blk->next_vc_mem = nullptr;
        if (tail)
            tail->next_vc_mem = blk;
        else
            t->SetVarHeadVCMemHdr(var, blk);
        t->SetVarTailVCMemHdr(var, blk);
    }
    t->SetNodeVCMemHdr(node, blk);
    t->SetVCMemHdrNode(blk, node);
    if (old && !keep) {
        if (qwrVCDecodeState* w = st ? st : vcdecode::State(disk); w && w->watched_run == old) w->watched_run = blk;
        qwrVCMemFreeRun(vcdecode::Regions(disk), old);
    }
    return 0;
}

}  // namespace

qwaxRC qwrDisk::ReplaceNodeVCMemHdr(qwrVar* var, qwrVCCNode* node, qwrVCMemHdr* blk, char keep) {
    return ReplaceNodeBlock(this, vcdecode::Ctnr(this), nullptr, var, node, blk, keep);
}

namespace {

// A block of size bytes from the file's value-change region (zeroed whole,
// or only its header), or null after the report (-3 in *rc; -1 for a size
// no node may need).
qwrVCMemHdr* AllocNodeBlockOf(qwrDisk* disk, uint64_t size, const char* tag, qwaxRC* rc, bool clearData) {
    if (size > QWR_VC_MAX_NODE_BLOCK_BYTES) {
        VCD_REPORT("VC count error in the navigation record.\n", kUserVCData);
        *rc = -1;
        return nullptr;
    }
    qwrVCRegions* r = vcdecode::Regions(disk);
    qwrVCMemHdr* b = !r                ? nullptr
                     : clearData ? qwrVCMemAllocRun(r, r->file_vm_idx, size)
                                 : qwrVCMemAllocRunHeaderOnly(r, r->file_vm_idx, size);
    if (!b) {
        sysWarn("QWAX Reader : Out of memory (%s)\n", tag);
        VCD_REPORT_MEM(kOutOfMemory);
        *rc = -3;
    }
    return b;
}

// A copy of old's header in a new block of size bytes whose times are stored
// whole, for a run that met a time outside its node's span (a damaged
// navigation record); null after the report.
qwrVCMemHdr* RemakeWithWholeTimes(qwrDisk* disk, const qwrVCMemHdr* old, uint64_t size, const char* tag,
                                  qwaxRC* rc) {
    qwrVCMemHdr* b = AllocNodeBlockOf(disk, size, tag, rc, false);
    if (!b) return nullptr;
    const uint8_t vm_idx = b->vm_idx;
    *b = *old;
    b->prev_vc_mem = b->next_vc_mem = nullptr;
    b->owner_node = nullptr;
    b->vm_idx = vm_idx;
    b->format_info = static_cast<uint8_t>((old->format_info & ~QWR_VCMEM_TIME_CODE_MASK) |
                                          (old->xtag_type ? QWR_VCMEM_TIME_D8 : QWR_VCMEM_TIME_D4));
    b->base_xtag = uint2{0, 0};
    return b;
}

}  // namespace

qwrVCMemHdr* vcdecode::AllocNodeBlock(qwrDisk* disk, uint64_t size, const char* tag, qwaxRC* rc) {
    return AllocNodeBlockOf(disk, size, tag, rc, true);
}

// The header fields every preparing operation sets.
void vcdecode::InitDecodedHeader(qwrVCMemHdr* b, uint8_t pattern, uint8_t xtagType, uint32_t seqWidth, bool dc) {
    b->pattern_style = pattern;
    b->xtag_type = xtagType;
    b->width_info = static_cast<uint8_t>((xtagType ? 8 : 4) | (seqWidth << 4));
    b->format_info = static_cast<uint8_t>((xtagType ? QWR_VCMEM_TIME_D8 : QWR_VCMEM_TIME_D4) |
                                          (dc ? QWR_VCMEM_DYNAMIC_LAYOUT : 0));
    b->base_xtag = uint2{0, 0};
}

namespace {

// Points the state's scalar cursors at block b of room for cap value changes
// holding c already: times of width T, sequence slots of width slot.
void PointScalarCursors(qwrVCDecodeState* st, qwrVCMemHdr* b, uint32_t cap, uint32_t c, uint32_t T, uint32_t slot) {
    unsigned char* data = qwrVCMemData(b);
    st->bc1_vc_mem = b;
    st->bc1_xtag_arr = data;
    st->bc1_xtag_cur = data + uint64_t{c} * T;
    unsigned char* seq = data + (T == 2 ? qwrRound4(uint64_t{cap} * 2) : uint64_t{cap} * T);
    st->bc1_seq_cur = seq + uint64_t{c} * slot;
    st->bc1_val_arr = seq + uint64_t{cap} * slot;
    st->bc1_val_cur = st->bc1_val_arr + c;
}

// The base of 2-byte time deltas for a block of a node of start time s and
// close time c, when its span fits them.
bool SpanDeltaBase(const qwaxXTag& s, const qwaxXTag& c, uint8_t xt, uint2& base) {
    const uint64_t start = xt ? (uint64_t{s.H} << 32) | s.L : s.L;
    const uint64_t close = xt ? (uint64_t{c.H} << 32) | c.L : c.L;
    if (close < start || close - start > 0xFFFF) return false;
    base = uint2{static_cast<uint32_t>(start >> 32), static_cast<uint32_t>(start)};
    return true;
}

// The same for a node of the container.
bool NodeDeltaBase(const qwrIVCContainer* t, qwrVCCNode* node, uint8_t xt, uint2& base) {
    return SpanDeltaBase(t->GetNodeStartXTag(node), t->GetNodeCloseXTag(node), xt, base);
}

}  // namespace

void vcdecode::NoteNodeFacts(qwrDisk* disk, qwrVCDecodeState* st, qwrVCCNode* node, const qwrVCCTNRNodeUnion* rec,
                             uint32_t count, uint32_t blkIdx, uint32_t blkOff, bool chain) {
    qwrVCDecodeState::NodeFacts& f = st->node_facts;
    f.node = nullptr;
    f.count = count;
    f.blk_idx = blkIdx;
    f.blk_off = blkOff;
    f.chain = chain ? 1 : 0;
    // A node's times are those of its record in either container.
    const qwaxXTag c = rec->close_xtag;
    f.xtag_type = c.H != 0 ? 1 : 0;
    f.start = uint2{0, 0};
    f.span16 = SpanDeltaBase(rec->start_xtag, c, f.xtag_type, f.start) ? 1 : 0;
    const qwrData20* d = Data20(disk);
    f.seq4 = d && d->flush_hdr.has_seq_num == 1 ? 1 : 0;  // GetSeqNumSize() == 4
    f.seq_bytes = f.seq4 ? disk->LOD_CalcTotalSeqNumSize(node) : 0;
}

qwaxRC qwrDisk::BC1LOD_GetReady(qwrVar* var, qwrVCCNode* node, char deltaCycle) {
    qwrVCDecodeState* st = vcdecode::State(this);
    if (st) ResetGlitch(st);
    const qwrIVCContainer* t = vcdecode::Ctnr(this);
    if (!st || !t || !node || !var) return -1;
    const qwrVCDecodeState::NodeFacts* f = st->FactsOf(node);
    const uint64_t n = f ? f->count : t->GetNodeVCCount(node);
    const uint8_t xt = f ? f->xtag_type : LOD_GetXTagType(node);
    const uint32_t S = deltaCycle ? 0 : ((f ? f->seq4 != 0 : GetSeqNumSize() == 4) ? 4 : 0);
    const uint32_t slot = deltaCycle ? 4 : S;
    // Times as 2-byte deltas from the node's start when its span allows.
    uint2 base{0, 0};
    bool d2 = false;
    if (!deltaCycle && f) {
        d2 = f->span16 != 0;
        base = f->start;
    } else if (!deltaCycle) {
        d2 = NodeDeltaBase(t, node, xt, base);
    }
    const uint32_t T = d2 ? 2 : XTagWidth(xt);
    const uint64_t timeBytes = d2 ? qwrRound4(n * 2) : n * T;
    qwaxRC rc = 0;
    // Its time, sequence and value arrays are written one element at a time
    // as the count grows, and read only below the count: no clearing.
    qwrVCMemHdr* b = AllocNodeBlockOf(this, QWR_VCMEM_HDR_SIZE + qwrRound4(timeBytes + n * (slot + 1)),
                                      "qwrDisk::BC1LOD_GetReady", &rc, false);
    if (!b) return rc;
    InitDecodedHeader(b, QWR_PAT_SCALAR, xt, S, deltaCycle != 0);
    if (d2) {
        b->format_info = static_cast<uint8_t>((b->format_info & ~QWR_VCMEM_TIME_CODE_MASK) | QWR_VCMEM_TIME_D2);
        b->base_xtag = base;
    }
    rc = ReplaceNodeBlock(this, t, st, var, node, b, 0);
    if (rc != 0) {
        qwrVCMemFreeRun(GetVCRegions(), b);
        return rc;
    }
    st->bc1_node = node;
    st->bc1_var = var;
    st->bc1_cap = static_cast<uint32_t>(n);
    st->bc1_dc = deltaCycle ? 1 : 0;
    PointScalarCursors(st, b, st->bc1_cap, 0, T, slot);
    st->bc1_idx_cur = nullptr;
    st->clk_phys_count = 0;
    st->clk_logical = 0;
    st->hist_count = 0;
    return 0;
}

qwaxRC vcdecode::StoreScalarTime(qwrDisk* disk, qwrVCDecodeState* st, const uint2& t) {
    qwrVCMemHdr* old = st->bc1_vc_mem;
    if (StoreTimeInPlace(st->bc1_xtag_cur, old, t)) return 0;
    const uint64_t base = U64(old->base_xtag);
    // A time outside the node's span (a damaged navigation record): the
    // block is remade with full-width times, its elements carried over.
    const uint32_t cap = st->bc1_cap, c = old->vc_elem_count;
    const uint32_t T = XTagWidth(old->xtag_type), S = qwrVCMemSeqWidth(old);
    qwaxRC rc = 0;
    qwrVCMemHdr* b = RemakeWithWholeTimes(disk, old, QWR_VCMEM_HDR_SIZE + qwrRound4(uint64_t{cap} * (T + S + 1)),
                                          "qwrDisk::BC1LOD_GetReady", &rc);
    if (!b) return rc;
    const unsigned char* from_seq = st->bc1_xtag_arr + qwrRound4(uint64_t{cap} * 2);
    const unsigned char* from_val = st->bc1_val_arr;
    unsigned char* cur = qwrVCMemData(b);
    for (uint32_t i = 0; i < c; ++i) {
        const uint64_t v = base + qwrVCLoad16(st->bc1_xtag_arr + uint64_t{i} * 2);
        InsertOneXTag(cur, b, uint2{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)});
    }
    unsigned char* to_seq = qwrVCMemData(b) + uint64_t{cap} * T;
    if (S) std::memcpy(to_seq, from_seq, uint64_t{c} * S);
    std::memcpy(to_seq + uint64_t{cap} * S, from_val, c);
    rc = disk->ReplaceNodeVCMemHdr(st->bc1_var, st->bc1_node, b, 0);
    if (rc != 0) {
        qwrVCMemFreeRun(disk->GetVCRegions(), b);
        return rc;
    }
    PointScalarCursors(st, b, cap, c, T, S);
    InsertOneXTag(st->bc1_xtag_cur, b, t);
    return 0;
}

qwaxRC qwrDisk::BC1LOD_Insert(const uint2& xtag, unsigned seqNum, unsigned char value) {
    qwrVCDecodeState* st = vcdecode::State(this);
    qwrVCMemHdr* b = st ? st->bc1_vc_mem : nullptr;
    if (!b || b->pattern_style != QWR_PAT_SCALAR) {
        VCD_INTERNAL();
        return -1;
    }
    if (b->vc_elem_count >= st->bc1_cap) {
        VCD_REPORT("VC count error in BC1LOD_Insert().\n", kUserVCData);
        return -1;
    }
    LOD_CheckGlitch(xtag);
    if (const qwaxRC rc = StoreScalarTime(this, st, xtag); rc != 0) return rc;
    b = st->bc1_vc_mem;
    if (st->bc1_dc || qwrVCMemSeqWidth(b)) InsertOneDeltaCycle(st->bc1_seq_cur, seqNum);
    *st->bc1_val_cur++ = value;
    ++b->vc_elem_count;
    st->PushScalarHistory(xtag, value);
    return 0;
}

namespace {

// The bus block of a node whose var has a container, made the state's
// block being filled: the first clearBytes of its data area are zeroed (all
// of it when clearBytes is beyond it). f: the node's facts, or null.
qwaxRC TakeBusBlock(qwrDisk* disk, qwrVCDecodeState* st, const qwrVCDecodeState::NodeFacts* f, qwrVCCNode* node,
                    uint64_t totalSize, char deltaCycle, uint64_t clearBytes) {
    qwaxRC rc = 0;
    const uint64_t dataBytes = totalSize > QWR_VCMEM_HDR_SIZE ? totalSize - QWR_VCMEM_HDR_SIZE : 0;
    // A large value array is taken cleared from the region (fresh pages, not
    // written), not cleared here: a damaged node count can make it far larger
    // than the values the node holds, and clearing it would touch every page.
    constexpr uint64_t kClearedByTheRegionFrom = uint64_t{1} << 20;
    const bool whole = clearBytes >= dataBytes || clearBytes >= kClearedByTheRegionFrom;
    qwrVCMemHdr* b = AllocNodeBlockOf(disk, totalSize, "qwrDisk::BCNLOD_AllocAndInitHdr", &rc, whole);
    if (!b) return rc;
    if (!whole && clearBytes) std::memset(qwrVCMemData(b), 0, static_cast<size_t>(clearBytes));
    const uint64_t seqBytes = f ? f->seq_bytes : disk->LOD_CalcTotalSeqNumSize(node);
    const uint32_t S = deltaCycle ? 0 : static_cast<uint32_t>(seqBytes ? 4 : 0);
    InitDecodedHeader(b, QWR_PAT_BUS, f ? f->xtag_type : disk->LOD_GetXTagType(node), S, deltaCycle != 0);
    st->bcn_vc_mem = b;
    st->bcn_node = node;
    st->bcn_cap = f ? f->count : NodeCount(disk, node);
    return 0;
}

// The state's bus block put in the node (and in its var's chain); a block
// that cannot be is freed and forgotten.
qwaxRC PutBusBlock(qwrDisk* disk, qwrVCDecodeState* st, qwrVar* var, qwrVCCNode* node, char keep) {
    if (!st->bcn_vc_mem) return -1;
    const qwaxRC rc = ReplaceNodeBlock(disk, vcdecode::Ctnr(disk), st, var, node, st->bcn_vc_mem, keep);
    if (rc != 0) {
        qwrVCMemFreeRun(disk->GetVCRegions(), st->bcn_vc_mem);
        st->bcn_vc_mem = nullptr;
    }
    return rc;
}

}  // namespace

qwaxRC qwrDisk::BCNLOD_AllocAndInitHdr(qwrVar* var, qwrVCCNode* node, uint64_t totalSize, char deltaCycle) {
    qwrVCDecodeState* st = vcdecode::State(this);
    if (!st || !node || !var) return -1;
    if (!vcdecode::Ctnr(this) || !vcdecode::Ctnr(this)->VarHasVCCtnr(var)) {
        VCD_INTERNAL();
        return -1;
    }
    return TakeBusBlock(this, st, st->FactsOf(node), node, totalSize, deltaCycle, UINT64_MAX);
}

qwaxRC qwrDisk::BCNLOD_ReplaceAndFreeDummyVCMem(qwrVar* var, qwrVCCNode* node, uint64_t, unsigned, unsigned,
                                                char keep) {
    qwrVCDecodeState* st = vcdecode::State(this);
    return st ? PutBusBlock(this, st, var, node, keep) : -1;
}

qwaxRC qwrDisk::BCNLOD_PointToFirstValue(qwrVCCNode* node, unsigned valSize, char deltaCycle) {
    qwrVCDecodeState* st = vcdecode::State(this);
    qwrVCMemHdr* b = st ? st->bcn_vc_mem : nullptr;
    if (!b) return -1;
    const uint64_t n = NodeCount(this, node);
    unsigned char* data = qwrVCMemData(b);
    st->bcn_val_size = valSize;
    st->bcn_val_arr = st->val_cur = data;
    st->bcn_xtag_arr = st->xtag_cur = data + qwrRound4(n * valSize);
    st->seq_cur = st->xtag_cur + n * XTagWidth(b->xtag_type);
    st->dc_cur = deltaCycle ? st->seq_cur : nullptr;
    st->gid_cur = nullptr;
    st->aux_cur = st->seq_cur + (deltaCycle || qwrVCMemSeqWidth(b) ? n * 4 : 0);
    return 0;
}

qwaxRC qwrDisk::BCNLOD_GetReady(qwrVar* var, qwrVCCNode* node, unsigned valSize, char deltaCycle, char keep) {
    return PrepareBusBlock(this, var, node, valSize, deltaCycle != 0, keep != 0, false);
}

namespace {

// Points the state's bus cursors at block b of room for cap value changes of
// s value bytes holding c already: times of width T, sequence slots of
// width S (no delta cycles).
void PointBusCursors(qwrVCDecodeState* st, qwrVCMemHdr* b, uint64_t cap, uint64_t c, uint32_t s, uint32_t T,
                     uint32_t S) {
    unsigned char* data = qwrVCMemData(b);
    st->bcn_vc_mem = b;
    st->bcn_val_size = s;
    st->bcn_val_arr = data;
    st->val_cur = data + c * s;
    st->bcn_xtag_arr = data + qwrRound4(cap * s);
    st->xtag_cur = st->bcn_xtag_arr + c * T;
    unsigned char* seq = st->bcn_xtag_arr + (T == 2 ? qwrRound4(cap * 2) : cap * T);
    st->seq_cur = seq + c * S;
    st->dc_cur = nullptr;
    st->gid_cur = nullptr;
    st->aux_cur = seq + cap * S;
}

}  // namespace

qwaxRC vcdecode::PrepareBusBlock(qwrDisk* disk, qwrVar* var, qwrVCCNode* node, unsigned valSize, bool deltaCycle,
                                 bool keep, bool wholeValues) {
    const qwrIVCContainer* t = vcdecode::Ctnr(disk);
    qwrVCDecodeState* st = vcdecode::State(disk);
    if (st) ResetGlitch(st);
    if (!t || !st || !var || !node || !t->VarHasVCCtnr(var)) {
        VCD_INTERNAL();
        return -1;
    }
    const char dc = deltaCycle ? 1 : 0;
    const qwrVCDecodeState::NodeFacts* f = st->FactsOf(node);
    const uint64_t n = f ? f->count : NodeCount(disk, node);
    // The forms that write their values whole keep their times as 2-byte
    // deltas from the node's start when its span allows.
    uint2 base{0, 0};
    bool d2 = false;
    if (wholeValues && !deltaCycle && f) {
        d2 = f->span16 != 0;
        base = f->start;
    } else if (wholeValues && !deltaCycle) {
        d2 = NodeDeltaBase(t, node, disk->LOD_GetXTagType(node), base);
    }
    uint64_t total = 0;
    if (!f)
        total = d2 ? QWR_VCMEM_HDR_SIZE + qwrRound4(n * valSize) + qwrRound4(n * 2) + disk->LOD_CalcTotalSeqNumSize(node)
                   : disk->BCNLOD_CalcTotalSize(node, valSize, 0, dc);
    else if (d2)
        total = QWR_VCMEM_HDR_SIZE + qwrRound4(n * valSize) + qwrRound4(n * 2) + f->seq_bytes;
    else
        total = QWR_VCMEM_HDR_SIZE + qwrRound4(n * valSize) + (dc ? n * 4 : f->seq_bytes) + n * XTagWidth(f->xtag_type);
    // The value array leads the data area and stays zeroed unless the
    // caller writes every byte of each slot (not every value form does);
    // the time and sequence arrays behind it are written one element at a
    // time as the count grows and read only below the count.
    const uint64_t clear = wholeValues ? 0 : qwrRound4(n * valSize);
    qwaxRC rc = TakeBusBlock(disk, st, f, node, total, dc, clear);
    if (rc == 0 && d2) {
        qwrVCMemHdr* b = st->bcn_vc_mem;
        b->format_info = static_cast<uint8_t>((b->format_info & ~QWR_VCMEM_TIME_CODE_MASK) | QWR_VCMEM_TIME_D2);
        b->base_xtag = base;
    }
    if (rc == 0) rc = PutBusBlock(disk, st, var, node, keep ? 1 : 0);
    if (rc != 0) return rc;
    st->bcn_var = var;
    if (!d2) return disk->BCNLOD_PointToFirstValue(node, valSize, dc);
    PointBusCursors(st, st->bcn_vc_mem, n, 0, valSize, 2, qwrVCMemSeqWidth(st->bcn_vc_mem));
    return 0;
}

uint2 vcdecode::BusTimeAt(const qwrVCDecodeState* st, uint32_t i) {
    const qwrVCMemHdr* b = st->bcn_vc_mem;
    if ((b->format_info & QWR_VCMEM_TIME_CODE_MASK) == QWR_VCMEM_TIME_D2)
        return U2(U64(b->base_xtag) + qwrVCLoad16(st->bcn_xtag_arr + uint64_t{i} * 2));
    return LoadXTag(st->bcn_xtag_arr + uint64_t{i} * XTagWidth(b->xtag_type), b->xtag_type);
}

qwaxRC vcdecode::StoreBusTime(qwrDisk* disk, qwrVCDecodeState* st, const uint2& t) {
    qwrVCMemHdr* old = st->bcn_vc_mem;
    if (StoreTimeInPlace(st->xtag_cur, old, t)) return 0;
    // A time outside the node's span (a damaged navigation record): the
    // block is remade with full-width times, its elements carried over with
    // the value of the one being added.
    const uint64_t cap = st->bcn_cap, c = old->vc_elem_count, s = st->bcn_val_size;
    const uint32_t T = XTagWidth(old->xtag_type), S = qwrVCMemSeqWidth(old);
    qwaxRC rc = 0;
    qwrVCMemHdr* b = RemakeWithWholeTimes(disk, old, QWR_VCMEM_HDR_SIZE + qwrRound4(cap * s) + cap * (T + S),
                                          "qwrDisk::BCNLOD_AllocAndInitHdr", &rc);
    if (!b) return rc;
    unsigned char* data = qwrVCMemData(b);
    std::memcpy(data, st->bcn_val_arr, std::min(c + 1, cap) * s);
    unsigned char* cur = data + qwrRound4(cap * s);
    for (uint64_t i = 0; i < c; ++i) InsertOneXTag(cur, b, BusTimeAt(st, static_cast<uint32_t>(i)));
    if (S) std::memcpy(data + qwrRound4(cap * s) + cap * T, st->bcn_xtag_arr + qwrRound4(cap * 2), c * S);
    rc = disk->ReplaceNodeVCMemHdr(st->bcn_var, st->bcn_node, b, 0);
    if (rc != 0) {
        qwrVCMemFreeRun(disk->GetVCRegions(), b);
        return rc;
    }
    PointBusCursors(st, b, cap, c, static_cast<uint32_t>(s), T, S);
    // The value of the element being added is in place already.
    st->val_cur = st->bcn_val_arr + (c + 1) * s;
    InsertOneXTag(st->xtag_cur, b, t);
    return 0;
}

qwaxRC qwrDisk::BCNLOD_InsertXTag(const uint2& xtag) {
    qwrVCDecodeState* st = vcdecode::State(this);
    if (!st || !st->bcn_vc_mem) return -1;
    InsertOneXTag(st->xtag_cur, st->bcn_vc_mem, xtag);
    return 0;
}

qwaxRC qwrDisk::LOD_InsertValue(const unsigned char* bytes, unsigned n) {
    qwrVCDecodeState* st = vcdecode::State(this);
    if (!st || !st->bcn_vc_mem || (n && !bytes)) return -1;
    InsertOneValue(st->val_cur, bytes, n);
    return 0;
}

qwaxRC qwrDisk::LOD_InsertSeqNum(unsigned seqNum) {
    qwrVCDecodeState* st = vcdecode::State(this);
    if (!st || !st->bcn_vc_mem) return -1;
    InsertOneSeqNum(st->seq_cur, st->bcn_vc_mem, seqNum);
    return 0;
}

qwaxRC qwrDisk::BCNLOD_Insert(const uint2& xtag, unsigned seqNum, const unsigned char* value, qwrVar*, unsigned n) {
    qwrVCDecodeState* st = vcdecode::State(this);
    qwrVCMemHdr* b = st ? st->bcn_vc_mem : nullptr;
    if (!b || n > st->bcn_val_size || (n && !value)) {
        VCD_INTERNAL();
        return -1;
    }
    if (b->vc_elem_count >= st->bcn_cap) {
        VCD_REPORT("VC count error in BCNLOD_Insert().\n", kUserVCData);
        return -1;
    }
    LOD_CheckGlitch(xtag);
    // Each value takes its slot of the block's value size.
    unsigned char* slot = st->bcn_val_arr + uint64_t{b->vc_elem_count} * st->bcn_val_size;
    if (n) std::memcpy(slot, value, n);
    st->val_cur = slot + st->bcn_val_size;
    InsertOneXTag(st->xtag_cur, b, xtag);
    InsertOneSeqNum(st->seq_cur, b, seqNum);
    ++b->vc_elem_count;
    return 0;
}

void vcdecode::CompactNodeBlock(qwrVCMemHdr* b, uint32_t cap, uint64_t e) {
    if (!b) return;
    const uint32_t n = b->vc_elem_count;
    if (n >= cap) return;
    b->vc_elem_count = cap;
    const qwrVCMemLayout from = qwrVCMemComputeLayout(b, e);
    b->vc_elem_count = n;
    const qwrVCMemLayout to = qwrVCMemComputeLayout(b, e);
    if (!from.ok || !to.ok) return;
    // The arrays in the order they lie (each moves down, never over one
    // that has not moved yet).
    struct Arr {
        uint64_t from, to, bytes;
    };
    Arr arrs[3];
    unsigned k = 0;
    const uint64_t seq_bytes = uint64_t{n} * to.seq_width;
    if (b->pattern_style == QWR_PAT_SCALAR) {
        arrs[k++] = {from.xtag_off, to.xtag_off, uint64_t{n} * to.time_width};
        arrs[k++] = {from.seq_off, to.seq_off, seq_bytes};
        arrs[k++] = {from.val_off, to.val_off, n};
    } else {
        arrs[k++] = {from.val_off, to.val_off, n * e};
        arrs[k++] = {from.xtag_off, to.xtag_off, uint64_t{n} * to.time_width};
        arrs[k++] = {from.seq_off, to.seq_off, seq_bytes};
    }
    unsigned char* data = qwrVCMemData(b);
    for (unsigned i = 0; i < k; ++i)
        if (arrs[i].bytes && arrs[i].from != arrs[i].to) std::memmove(data + arrs[i].to, data + arrs[i].from, arrs[i].bytes);
}
