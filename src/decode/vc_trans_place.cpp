// Placing the begins of a stream var as value changes in begin-time order.
//
// Each navigation node of the var owns a block made for as many value
// changes as the node's count (its room). A begin stands in the node of its
// record, but its time may lie before that node's start: it then goes into
// the block of the earlier node whose range holds it, which is rebuilt one
// element larger, while the node being filled gives up one element of room.
// A node that gives all its room away leaves its container; the run reader
// tells the frame, which then touches it no more. An earlier node that is
// not decoded yet (range and partial loads) holds such a begin and counts
// it; the begin joins the node's value changes when the node's records have
// been read, behind the times not after it.
//
// Block of a stream node (pattern 9): n transaction ids (u32), n times of
// the block's width (4, or 8 high word first), then n sequence numbers when
// the file keeps them. The block being filled is laid out for its
// allocation (tt->cap elements) and compacted to its count when the node's
// records end; every other block is exact.
//
// Within a block a begin goes behind every equal time, so begins of equal
// times keep their record order. A begin at or beyond 2^32 widens a block of
// 32-bit times to 64-bit ones.
#include <cstring>
#include <vector>

#include "decode/vc_trans.h"
#include "decode/vc_bus.h"
#include "qwrTransInfo.h"
#include "sys/memory.h"
#include "vcmem/vc_access.h"
#include "vcmem/vc_build.h"
#include "vcmem/vc_var_access.h"

using namespace vcdecode;

namespace {

constexpr char kExcess[] = "VC count error in BCN_TRANS_LOD_Insert().\n";

// Where the arrays of a stream block laid out for cap elements lie.
struct Arrays {
    unsigned char* val;
    unsigned char* xtag;
    unsigned char* seq;
    uint32_t T;  // time width
    uint32_t S;  // sequence-number width
};

Arrays ArraysOf(qwrVCMemHdr* b, uint32_t cap) {
    Arrays a{};
    a.T = XTagWidth(b->xtag_type);
    a.S = qwrVCMemSeqWidth(b);
    a.val = qwrVCMemData(b);
    a.xtag = a.val + uint64_t{cap} * 4;
    a.seq = a.xtag + uint64_t{cap} * a.T;
    return a;
}

uint2 TimeAt(const Arrays& a, uint32_t i) { return LoadXTag(a.xtag + uint64_t{i} * a.T, a.T == 8 ? 1 : 0); }

void Put(const Arrays& a, uint32_t i, uint32_t id, const uint2& t, uint32_t seq) {
    qwrVCStore32(a.val + uint64_t{i} * 4, id);
    unsigned char* x = a.xtag + uint64_t{i} * a.T;
    if (a.T == 8) {
        qwrVCStore32(x, t.H);
        qwrVCStore32(x + 4, t.L);
    } else {
        qwrVCStore32(x, t.L);
    }
    if (a.S) qwrVCStore32(a.seq + uint64_t{i} * 4, seq);
}

// Copies n elements from (src, from) to (dst, to), times converted between
// the widths (a 64-bit time in a 32-bit block keeps its low word).
void Copy(const Arrays& src, uint32_t from, const Arrays& dst, uint32_t to, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t s = src.S ? qwrVCLoad32(src.seq + uint64_t{from + k} * 4) : 0;
        Put(dst, to + k, qwrVCLoad32(src.val + uint64_t{from + k} * 4), TimeAt(src, from + k), s);
    }
}

// The index at which a begin of time b goes into the first n elements:
// behind every time not after it.
uint32_t InsertionIndex(const Arrays& a, uint32_t n, const uint2& b) {
    const uint64_t v = U64(b);
    if (n == 0 || U64(TimeAt(a, n - 1)) <= v) return n;
    uint32_t i = 0;
    while (i < n && U64(TimeAt(a, i)) <= v) ++i;
    return i;
}

// A new stream block for cap elements (count 0), or null after the report
// (rc -3, or -1 for a size no node may need).
qwrVCMemHdr* NewBlock(qwrDisk* disk, uint64_t cap, uint8_t xt, qwaxRC* rc) {
    const uint32_t T = XTagWidth(xt);
    const uint32_t S = disk->GetSeqNumSize() == 4 ? 4 : 0;
    qwrVCMemHdr* b = AllocNodeBlock(disk, QWR_VCMEM_HDR_SIZE + cap * (4 + T + S), "qwrDisk::BCN_TRANS_LOD_GetReady", rc);
    if (!b) return nullptr;
    b->pattern_style = QWR_PAT_TRANS;
    b->xtag_type = xt;
    b->width_info = static_cast<uint8_t>(T | (S << 4));
    b->format_info = xt ? QWR_VCMEM_TIME_D8 : QWR_VCMEM_TIME_D4;
    return b;
}

// A new block with block b's stamps, room for newCap elements of time type
// xt; the caller fills and attaches it.
qwrVCMemHdr* Rebuilt(qwrDisk* disk, qwrVCMemHdr* b, uint32_t newCap, uint8_t xt, qwaxRC* rc) {
    qwrVCMemHdr* nb = NewBlock(disk, newCap, xt, rc);
    if (!nb) return nullptr;
    nb->blk_idx = b->blk_idx;
    nb->blk_off = b->blk_off;
    nb->format_info |= b->format_info & QWR_VCMEM_FROM_CHAIN;
    nb->block_flags = b->block_flags;
    return nb;
}

}  // namespace

qwaxRC qwrDisk::BCN_TRANS_LOD_GetReady(qwrVar* var, qwrVCCNode* node, char freeOld) {
    LOD_ResetGlitchXTagAndHasGlitchFlag();
    qwrTransTables* tt = GetTransTables();
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!tt || !t || !var || !node || !t->VarHasVCCtnr(var)) {
        VCD_INTERNAL();
        return -1;
    }
    const uint32_t n = t->GetNodeVCCount(node);
    qwaxRC rc = 0;
    qwrVCMemHdr* b = NewBlock(this, n, LOD_GetXTagType(node), &rc);
    if (!b) return rc;
    rc = ReplaceNodeVCMemHdr(var, node, b, freeOld ? 0 : 1);
    if (rc != 0) {
        qwrVCMemFreeRun(GetVCRegions(), b);
        return rc;
    }
    tt->blk = b;
    tt->node = node;
    tt->cap = n;
    return 0;
}

namespace {

// A rebuilt block's old copy stays in memory while handles walk the var
// (one may stand on it); the var's regions release it.
char KeepOld(const qwrVar* var) { return var->trvs_list ? 1 : 0; }

// The block being filled as one with 64-bit times (same room).
qwaxRC WidenFilling(qwrDisk* disk, qwrTransTables* tt, qwrVar* var) {
    qwrVCMemHdr* b = tt->blk;
    qwaxRC rc = 0;
    qwrVCMemHdr* nb = Rebuilt(disk, b, tt->cap, 1, &rc);
    if (!nb) return rc;
    Copy(ArraysOf(b, tt->cap), 0, ArraysOf(nb, tt->cap), 0, b->vc_elem_count);
    nb->vc_elem_count = b->vc_elem_count;
    rc = disk->ReplaceNodeVCMemHdr(var, tt->node, nb, KeepOld(var));
    if (rc != 0) {
        qwrVCMemFreeRun(disk->GetVCRegions(), nb);
        return rc;
    }
    tt->blk = nb;
    return 0;
}

// Puts a begin (id, time b, seq) into the loaded node's exact block, which
// grows by one element; the node counts it.
qwaxRC GrowNodeBlock(qwrDisk* disk, qwrVar* var, qwrVCCNode* node, uint32_t id, const uint2& b, uint32_t seq) {
    const qwrIVCContainer* t = disk->GetQwaxVCContainer();
    qwrVCMemHdr* old = t->GetNodeVCMemHdr(node);
    if (!old || old->pattern_style != QWR_PAT_TRANS) return DataError(kExcess);
    const uint32_t c = old->vc_elem_count;
    const uint8_t xt = old->xtag_type == 1 || b.H != 0 ? 1 : 0;
    qwaxRC rc = 0;
    qwrVCMemHdr* nb = Rebuilt(disk, old, c + 1, xt, &rc);
    if (!nb) return rc;
    const Arrays from = ArraysOf(old, c), to = ArraysOf(nb, c + 1);
    const uint32_t i = InsertionIndex(from, c, b);
    Copy(from, 0, to, 0, i);
    Put(to, i, id, b, seq);
    Copy(from, i, to, i + 1, c - i);
    nb->vc_elem_count = c + 1;
    rc = disk->ReplaceNodeVCMemHdr(var, node, nb, KeepOld(var));
    if (rc != 0) {
        qwrVCMemFreeRun(disk->GetVCRegions(), nb);
        return rc;
    }
    t->IncNodeVCCount(node);
    if (i == c) t->SetNodeCloseXTag(node, b.H, b.L);
    return 0;
}

// The node being filled gives one element of room away; at no room and no
// value change it leaves its container.
qwaxRC GiveRoomAway(qwrDisk* disk, qwrTransTables* tt, qwrVar* var) {
    const qwrIVCContainer* t = disk->GetQwaxVCContainer();
    qwrVCCNode* node = tt->node;
    const uint32_t room = t->GetNodeVCCount(node);
    if (room == 0 || room - 1 < tt->blk->vc_elem_count) return DataError(kExcess);
    t->DecNodeVCCount(node);
    if (room - 1 != 0) return 0;
    const qwaxRC rc = disk->DeleteNodeAndItsBlock(var, node);
    if (rc != 0) return rc;
    tt->blk = nullptr;
    tt->node = nullptr;
    tt->cap = 0;
    tt->node_removed = 1;
    return 0;
}

// Puts a begin at index i of the block being filled (later elements move
// up by one); the caller has checked the room.
void InsertInFilling(qwrTransTables* tt, uint32_t i, uint32_t id, const uint2& b, uint32_t seq) {
    qwrVCMemHdr* blk = tt->blk;
    const Arrays a = ArraysOf(blk, tt->cap);
    const uint32_t n = blk->vc_elem_count;
    if (i < n) {
        std::memmove(a.val + uint64_t{i + 1} * 4, a.val + uint64_t{i} * 4, uint64_t{n - i} * 4);
        std::memmove(a.xtag + uint64_t{i + 1} * a.T, a.xtag + uint64_t{i} * a.T, uint64_t{n - i} * a.T);
        if (a.S) std::memmove(a.seq + uint64_t{i + 1} * 4, a.seq + uint64_t{i} * 4, uint64_t{n - i} * 4);
    }
    Put(a, i, id, b, seq);
    ++blk->vc_elem_count;
}

// Holds a begin for a node not decoded yet, which counts it. A begin read
// again (its node decoded anew) replaces the one held.
void HoldBegin(const qwrIVCContainer* t, qwrTransTables* tt, qwrVar* var, qwrVCCNode* node, uint32_t id,
               const uint2& b, uint32_t seq) {
    for (qwrHeldBegin& h : tt->held) {
        if (h.var == var && h.id == id) {
            h = qwrHeldBegin{var, node, id, b, seq};
            return;
        }
    }
    tt->held.push_back(qwrHeldBegin{var, node, id, b, seq});
    t->IncNodeVCCount(node);
}

// The begins held for the node being filled join its value changes, each
// behind the times not after it (they were read after the node's records).
qwaxRC TakeHeldBegins(qwrDisk* disk, qwrTransTables* tt, qwrVar* var) {
    qwaxRC rc = 0;
    size_t kept = 0;
    for (size_t k = 0; k < tt->held.size(); ++k) {
        const qwrHeldBegin h = tt->held[k];
        if (h.var != var || h.node != tt->node || rc != 0) {
            tt->held[kept++] = h;
            continue;
        }
        if (tt->blk->vc_elem_count >= tt->cap) {
            rc = DataError(kExcess);
            tt->held[kept++] = h;
            continue;
        }
        if (h.begin.H != 0 && tt->blk->xtag_type == 0 && (rc = WidenFilling(disk, tt, var)) != 0) {
            tt->held[kept++] = h;
            continue;
        }
        InsertInFilling(tt, InsertionIndex(ArraysOf(tt->blk, tt->cap), tt->blk->vc_elem_count, h.begin), h.id,
                        h.begin, h.seq);
        if (qwrTransElem* e = disk->GetTransById(h.id); e && e->var == var) e->placed = 1;
    }
    tt->held.resize(kept);
    return rc;
}

}  // namespace

void vcdecode::FreeHeldBegins(qwrDisk* disk, qwrVar* var) {
    qwrVCDecodeState* st = disk->GetVCDecodeState();
    qwrTransTables* tt = st ? st->trans : nullptr;
    if (!tt || !var) return;
    size_t kept = 0;
    for (size_t k = 0; k < tt->held.size(); ++k) {
        const qwrHeldBegin h = tt->held[k];
        if (h.var != var) {
            tt->held[kept++] = h;
            continue;
        }
        if (qwrTransElem* e = disk->GetTransById(h.id); e && e->var == var && !e->placed) disk->FreeTransElem(e);
    }
    tt->held.resize(kept);
}

qwaxRC qwrDisk::InsertBeginTrans(qwrVar* var, qwrTransMemHdr* rec, const uint2&, unsigned seq) {
    qwrTransTables* tt = GetTransTables();
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!tt || !t || !rec) return -1;
    // Nothing is filled when the node's room is gone: the begin is one more
    // than the node counted.
    if (!tt->blk || !tt->node) return DataError(kExcess);
    const uint2 B = rec->begin_xtag;
    qwrVCCNode* target = tt->node;
    const qwaxXTag start = t->GetNodeStartXTag(target);
    if (U64(B) < U64(uint2{start.H, start.L})) {
        qwaxXTag at{B.H, B.L};
        target = t->GetNodeByTime(VarCtnr(var), &at);
        if (!target) return -1;
        const qwaxXTag s = t->GetNodeStartXTag(target);
        if (U64(B) < U64(uint2{s.H, s.L})) t->SetNodeStartXTag(target, B.H, B.L);
    }
    qwaxRC rc = 0;
    tt->placed = 1;
    if (target == tt->node) {
        qwrVCMemHdr* b = tt->blk;
        if (b->vc_elem_count >= t->GetNodeVCCount(target)) return DataError(kExcess);
        if (B.H != 0 && b->xtag_type == 0 && (rc = WidenFilling(this, tt, var)) != 0) return rc;
        b = tt->blk;
        const uint32_t i = InsertionIndex(ArraysOf(b, tt->cap), b->vc_elem_count, B);
            InsertInFilling(tt, i, rec->id, B, seq);
    } else {
        // The earlier node's block grows; a node not decoded yet holds the
        // begin until its own records are read.
        const uint32_t room = t->GetNodeVCCount(tt->node);
        if (room == 0 || room - 1 < tt->blk->vc_elem_count) return DataError(kExcess);
        const qwrVCMemHdr* tb = t->GetNodeVCMemHdr(target);
        if (t->IsNodeLoaded(target) && tb && tb->vc_elem_count) {
            if ((rc = GrowNodeBlock(this, var, target, rec->id, B, seq)) != 0) return rc;
        } else {
            HoldBegin(t, tt, var, target, rec->id, B, seq);
            tt->placed = 0;
        }
        if ((rc = GiveRoomAway(this, tt, var)) != 0) return rc;
    }
    if (data20 && data20->min_xtag_ptr && U64(B) < U64(uint2{data20->min_xtag_ptr->H, data20->min_xtag_ptr->L}))
        *data20->min_xtag_ptr = qwaxXTag{B.H, B.L};
    return 0;
}

qwaxRC qwrDisk::BCN_TRANS_LOD_Insert(unsigned char kind, const uint2& xtag, unsigned seq, unsigned char* record,
                                     qwrVar* var) {
    auto* rec = reinterpret_cast<qwrTransMemHdr*>(record);
    if (kind != 0) {
        qwrFreeTransRecord(this, rec);
        ReportReaderError(-1, "Trasaction value kind error in BCN_TRANS_LOD_Insert().\n", "Trasaction value error.\n",
                          __FILE__, __LINE__);
        return -1;
    }
    qwaxRC rc = PrepareTransCreation();
    if (rc != 0) {
        qwrFreeTransRecord(this, rec);
        ReportReaderError(0, "BCN_TRANS_LOD_Insert(): Failed to allocate data structures.\n", "Failed to allocate data.\n",
                          __FILE__, __LINE__);
        return rc;
    }
    LOD_CheckGlitch(xtag);
    qwrVCDecodeState* st = GetVCDecodeState();
    rc = st->comm_buf_mode ? InsertBeginTransWithoutNavDB(var, rec, xtag, seq) : InsertBeginTrans(var, rec, xtag, seq);
    // A begin that was not placed (damage) is not entered either.
    if (rc == 0) rc = AddToTransHT(rec->id, rec, var);
    if (rc != 0) qwrFreeTransRecord(this, rec);
    return rc;
}

qwaxRC qwrDisk::BCN_TRANS_LOD_FinishNode(qwrVar* var, qwrVCCNode* node) {
    qwrTransTables* tt = GetTransTables();
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!tt || !t || tt->node != node || !tt->blk) return 0;
    if (const qwaxRC rc = TakeHeldBegins(this, tt, var); rc != 0) return rc;
    qwrVCMemHdr* b = tt->blk;
    const uint32_t n = b->vc_elem_count;
    CompactNodeBlock(b, tt->cap, 4);
    tt->blk = nullptr;
    tt->node = nullptr;
    tt->cap = 0;
    // A node whose record counted more begins than it holds keeps what it holds.
    if (t->GetNodeVCCount(node) != n) t->SetNodeVCCount(node, n);
    if (n != 0) return 0;
    const qwaxRC rc = DeleteNodeAndItsBlock(var, node);
    if (rc == 0) tt->node_removed = 1;
    return rc;
}

// ---- after a stream var is loaded ----------------------------------------------------------------------

qwaxRC qwrDisk::AdjustNodesOfStream(qwrVar* var) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!t || !var || !t->VarHasVCCtnr(var) || !t->GetCtnrFirstNode(VarCtnr(var))) return 0;
    // Every loaded node holds exactly its count: a node that was given more
    // room than begins (damage) is made exact; an emptied one goes.
    std::vector<qwrVCCNode*> nodes;
    for (qwrVCCNode* n = qwrVCCEarliestNode(t, VarCtnr(var)); n; n = t->GetNextNode(n)) nodes.push_back(n);
    for (qwrVCCNode* n : nodes) {
        qwrVCMemHdr* b = t->GetNodeVCMemHdr(n);
        if (!b || b->pattern_style != QWR_PAT_TRANS || !t->IsNodeLoaded(n)) continue;
        if (t->GetNodeVCCount(n) != b->vc_elem_count) t->SetNodeVCCount(n, b->vc_elem_count);
    }
    return 0;
}

// ---- the common-buffer mode (the whole-file reader) ----------------------------------------------------

namespace {

// The arrays of the build buffer (values, times, sequence numbers at their
// array starts).
Arrays BufferArrays(const qwrVCBuildState* st) {
    const qwrVCMemHdr* b = st->bcn_comm_vc_mem;
    Arrays a{};
    a.T = XTagWidth(b->xtag_type);
    a.S = qwrVCMemSeqWidth(b);
    a.val = st->val_arr;
    a.xtag = st->xtag_arr;
    a.seq = st->seq_num_arr;
    return a;
}

// The build buffer's begins as one exact stream block of the var (times
// full width: 8 bytes when one needs them, else 4), linked into its chain;
// the buffer is emptied.
qwaxRC BuildFromBuffer(qwrDisk* disk, qwrVar* var) {
    qwrVCBuildState* st = disk->GetVCBuildState();
    qwrVCMemHdr* b = st->bcn_comm_vc_mem;
    const uint32_t n = b->vc_elem_count;
    const Arrays from = BufferArrays(st);
    uint8_t xt = 0;
    for (uint32_t i = 0; i < n && !xt; ++i) xt = TimeAt(from, i).H != 0 ? 1 : 0;
    qwaxRC rc = 0;
    qwrVCMemHdr* nb = Rebuilt(disk, b, n, xt, &rc);
    if (!nb) return rc;
    Copy(from, 0, ArraysOf(nb, n), 0, n);
    nb->vc_elem_count = n;
    char linked = 0;
    rc = disk->InsertVCMem(var, nb, &linked);
    if (!linked) qwrVCMemFreeRun(disk->GetVCRegions(), nb);
    if (rc != 0) return rc;
    return disk->BCNCommVCBuf_Reset();
}

// The time of the var's last built value change, or false when it has none.
bool LastBuiltTime(qwrDisk* disk, qwrVar* var, uint2& out) {
    const qwrIVCContainer* t = disk->GetQwaxVCContainer();
    qwrVCMemAccess* a = disk->GetVCMemAccess();
    qwrVCMemHdr* b = t && a ? t->GetVarTailVCMemHdrRaw(var) : nullptr;
    if (!b || qwrVCMemHdr::GetRealCount(b) == 0) return false;
    const qwrVCVar vv = qwrVCVarOf(var);
    unsigned char* v = nullptr;
    unsigned seq = 0;
    const uint32_t saved = var->byte_count;
    var->byte_count = 4;
    const bool ok = a->GetXTagValSeqNumByVCMemIdx(&vv, &out, &v, &seq, b, qwrVCMemHdr::GetLastRealIdx(b)) == 0;
    var->byte_count = saved;
    return ok;
}

}  // namespace

qwaxRC qwrDisk::InsertBeginTransWithoutNavDB(qwrVar* var, qwrTransMemHdr* rec, const uint2&, unsigned seq) {
    qwrVCBuildState* st = GetVCBuildState();
    qwrVCMemHdr* b = st && st->bcn_live && st->bcn_form == QWR_BCN_FORM_TRANS ? st->bcn_comm_vc_mem : nullptr;
    if (!b || !rec || !var) {
        VCD_INTERNAL();
        return -1;
    }
    const uint2 B = rec->begin_xtag;
    if (qwrTransTables* tt = GetTransTables()) tt->placed = 1;
    const Arrays a = BufferArrays(st);
    const uint32_t n = b->vc_elem_count;
    if (n >= st->vc_elem_max_count) return DataError(kExcess);
    const uint32_t i = InsertionIndex(a, n, B);
    if (i == 0) {
        // Before everything in the buffer: it must not go before what the
        // var's blocks hold already.
        uint2 last{0, 0};
        if (LastBuiltTime(this, var, last) && U64(B) < U64(last)) {
            if (qwrTransTables* tt = GetTransTables()) tt->placed = 0;
            ReportReaderError(-1, "Transaction begin time rewind.\n", "Incorrect transavtion begin time", __FILE__,
                              __LINE__);
            return 0;
        }
    }
    if (i < n) {
        std::memmove(a.val + uint64_t{i + 1} * 4, a.val + uint64_t{i} * 4, uint64_t{n - i} * 4);
        std::memmove(a.xtag + uint64_t{i + 1} * a.T, a.xtag + uint64_t{i} * a.T, uint64_t{n - i} * a.T);
        if (a.S) std::memmove(a.seq + uint64_t{i + 1} * 4, a.seq + uint64_t{i} * 4, uint64_t{n - i} * 4);
    }
    Put(a, i, rec->id, B, seq);
    b->vc_elem_count = n + 1;
    st->val_cur = a.val + uint64_t{n + 1} * 4;
    st->xtag_cur = a.xtag + uint64_t{n + 1} * a.T;
    st->seq_num_cur = a.seq + uint64_t{n + 1} * a.S;
    if (B.H != 0) st->wide_xtag_seen = 1;
    if (b->vc_elem_count >= st->vc_elem_max_count) return BuildFromBuffer(this, var);
    return 0;
}

qwaxRC qwrDisk::BCN_TRANS_CommonFinish(qwrVar* var) {
    qwrVCBuildState* st = GetVCBuildState();
    qwrVCMemHdr* b = st && st->bcn_live && st->bcn_form == QWR_BCN_FORM_TRANS ? st->bcn_comm_vc_mem : nullptr;
    if (!b || b->vc_elem_count == 0) return 0;
    return BuildFromBuffer(this, var);
}
