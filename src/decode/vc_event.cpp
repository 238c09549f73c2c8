// Event (36), relation (37) and index (38) runs: value changes that name
// events of the file's event data by their 64-bit ids. A value change is kept
// only when the events it names are known (stored, or announced as not
// written yet); a run that kept fewer than its node counted is made exact,
// and a node left with none leaves its container.
//
// Record header H (0xC0/0xC1 end markers): bits 6-7 sequence-number width
// (in a run without sequence numbers 0x40-0x7F is a repeat record), bits
// 4-5 delta-time code, bits 2-3 the width of the (first) event id (1, 2, 4,
// 8 bytes), bits 0-1 the width of the second id of a relation.
//   36: delta time | [seq] | event id | flag byte
//   37: delta time | [seq] | first id | second id
//   38: delta time | [seq] | event id | (value size - 8) field bytes as stored
// Values: the id(s) as two host words each (low word first), then the flag
// byte (36) or the field bytes (38). Times run from 0, not from the shifted
// time tag. Event vars listed in the stream delta-time table take the times
// of their events instead, and their nodes' times follow.
#include <algorithm>
#include <cstring>

#include "decode/vc_bus.h"
#include "file/scanbuf.h"
#include "file/sidetables.h"
#include "qwrEventData.h"

using namespace vcdecode;

namespace {

constexpr uint32_t kHostOrderWord = 0x01020304u;

// An event id of width code `code`; an 8-byte id is taken as raw bytes and
// reversed in a file of another byte order.
qwaxRC ReadEventId(qwrDisk* disk, qwrScanBuf* sbuf, unsigned code, int64_t& id) {
    id = 0;
    if ((code & 3u) == 3u) {
        unsigned char b[8];
        const qwaxRC rc = disk->ReadBytesAcross(sbuf, b, 8);
        if (rc != 0) return rc;
        if (disk->byteOrder != kHostOrderWord) std::reverse(b, b + 8);
        std::memcpy(&id, b, 8);
        return 0;
    }
    uint64_t v = 0;
    const qwaxRC rc = disk->ReadUnsigned(sbuf, qwrWidthOfCode(code), &v);
    id = static_cast<int64_t>(v);
    return rc;
}

// The id's event is stored, or announced and not written yet (-30).
qwaxRC KnownOrUnfinished(qwrDisk* disk, int64_t id) {
    int64_t pos = 0;
    return disk->GetEventDataLogUOffById(id, pos);
}
bool IsKnown(qwaxRC rc) { return rc == 0 || rc == -30; }

void PutId(unsigned char* at, int64_t id) {
    const uint64_t u = static_cast<uint64_t>(id);
    qwrVCStore32(at, static_cast<uint32_t>(u));
    qwrVCStore32(at + 4, static_cast<uint32_t>(u >> 32));
}

bool Later(const qwaxXTag& a, const qwaxXTag& b) { return a.H != b.H ? a.H > b.H : a.L > b.L; }

// One run being read: its sink, the delta-time row and the sequence flag.
struct EventRun {
    qwrDisk* disk;
    qwrScanBuf* sbuf;
    qwrVar* var;
    BusSink sink;
    unsigned row = 0;
    bool has_seq = false;
    const char* who = "";

    // Prepares the run (the common buffer in the common-buffer mode, which
    // takes any number of value changes: records of unknown events make
    // fewer than the node counted).
    qwaxRC Prepare(qwrVCCNode* node, uint32_t s, uint8_t pattern) {
        const qwrData20* d = Data20(disk);
        qwrVCDecodeState* st = disk->GetVCDecodeState();
        if (!d || !st) return -1;
        const qwaxRC rc = sink.Prepare(disk, sbuf, var, st->comm_buf_mode ? nullptr : node, s, false, pattern);
        if (rc != 0) return rc;
        row = d->fixed_hdr.beta_xtag_encode == 1 ? disk->GetSessionIdxBySBuf(sbuf) : 0;
        has_seq = sink.HasSeq();
        st->prev_xtag = kNoXTag;
        return 0;
    }

    // The next record's header; a repeat record is read here and reading goes
    // on (running: the time it continues from, then its last time). end is
    // set at an end marker.
    qwaxRC Header(uint8_t& h, uint2& running, bool& end) {
        for (;;) {
            end = false;
            qwaxRC rc = disk->ReadVCMaskFromSBuf(sbuf, &h);
            if (rc != 0) return rc;
            if (qwrVCIsRunEnd(h)) {
                end = true;
                return 0;
            }
            if (has_seq || (h & 0xC0) != 0x40) return 0;
            rc = disk->__ReadBCNWithClkPattern(sbuf, var, h, sink.ValueSize(), running);
            if (rc != 0) return rc;
            sink.Follow();
        }
    }

    // Delta time and sequence number of an ordinary record.
    qwaxRC DeltaAndSeq(uint8_t h, uint2& delta, uint32_t& seq) {
        qwaxRC rc = disk->ReadDeltaXTag(sbuf, h, delta, row);
        if (rc == 0) rc = ReadRecordSeq(disk, sbuf, h, false, has_seq, who, seq);
        return rc;
    }

    // The next ordinary record's head with times from the deltas: end set at
    // an end marker; else running moved on by the delta, seq read.
    qwaxRC Next(uint8_t& h, uint2& running, uint32_t& seq, bool& end) {
        qwaxRC rc = Header(h, running, end);
        if (rc != 0 || end) return rc;
        uint2 delta{0, 0};
        if ((rc = DeltaAndSeq(h, delta, seq)) != 0) return rc;
        qwrDisk::CalcCurrXTagFromPrevXTagAndDeltaXTag(running, running, delta, sink.XTagType());
        return 0;
    }

    // The value change whose value fill writes into its slot.
    template <typename Fill>
    qwaxRC Append(const uint2& t, uint32_t seq, Fill fill) {
        // A time past the node's 32-bit times is not cut to its low word.
        if (sink.XTagType() == 0 && t.H != 0) return DataError("Event time error in ReadVCOnDemand().\n");
        qwaxRC rc = 0;
        unsigned char* slot = sink.Slot(var, who, rc);
        if (!slot) return rc;
        rc = fill(slot);
        if (rc != 0) return rc;
        sink.Commit(t, seq);
        return 0;
    }

    // The end of the run: the common buffer goes to the var, a run short of
    // its node's count is made exact (the node may leave), the glitch flag
    // goes to the var.
    qwaxRC Finish(qwrVCCNode*& node, unsigned char h, unsigned char& marker) {
        qwrVCDecodeState* st = disk->GetVCDecodeState();
        const bool common = st->comm_buf_mode != 0;
        const uint32_t count = sink.Count();
        qwaxRC rc = sink.Finish(var);
        if (rc != 0) return rc;
        const qwrIVCContainer* t = disk->GetQwaxVCContainer();
        if (!common && node && count < t->GetNodeVCCount(node)) {
            rc = disk->ShrinkVCChunkAndUpdateNavDB(var, node);
            if (rc != 0) return rc;
        }
        MarkVarGlitch(st, var);
        marker = h;
        return 0;
    }
};

}  // namespace

// ---- events ---------------------------------------------------------------------------------------

namespace {

qwaxRC ReadEventFields(EventRun& r, uint8_t h, int64_t& id, uint8_t& flag) {
    qwaxRC rc = ReadEventId(r.disk, r.sbuf, (h >> 2) & 3u, id);
    if (rc == 0) rc = r.disk->ReadOneByte(r.sbuf, &flag);
    return rc;
}

qwaxRC FillEvent(unsigned char* slot, int64_t id, uint8_t flag) {
    PutId(slot, id);
    slot[8] = flag;
    return 0;
}

// Times from the deltas, starting at 0; an event not written yet gets a
// placeholder in the event table.
qwaxRC ReadEventsByDelta(EventRun& r, qwrVCCNode*& node, unsigned char& marker) {
    uint2 running{0, 0};
    for (;;) {
        uint8_t h = 0;
        bool end = false;
        uint32_t seq = 0;
        qwaxRC rc = r.Next(h, running, seq, end);
        if (rc != 0) return rc;
        if (end) return r.Finish(node, h, marker);
        int64_t id = 0;
        uint8_t flag = 0;
        if ((rc = ReadEventFields(r, h, id, flag)) != 0) return rc;
        const qwaxRC known = KnownOrUnfinished(r.disk, id);
        if (!IsKnown(known)) continue;
        rc = r.Append(running, seq, [&](unsigned char* slot) { return FillEvent(slot, id, flag); });
        if (rc != 0) return rc;
        if (known == -30) {
            rc = r.disk->InsertUnfinishedEventData(id, running, flag, static_cast<int>(r.var->idcode));
            if (rc != 0) return rc;
        }
    }
}

// Times from the events' data (the delta is read and not used); the node's
// start, close and largest delta follow the times found.
qwaxRC ReadEventsByWriteBack(EventRun& r, qwrVCCNode*& node, unsigned char& marker) {
    if (!node) return -1;
    const qwrIVCContainer* t = r.disk->GetQwaxVCContainer();
    bool have_first = false, have_prev = false;
    uint2 first{0, 0}, last{0, 0}, prev = kNoXTag;
    uint64_t max_delta = 0;
    for (;;) {
        uint8_t h = 0;
        bool end = false;
        // A repeat record continues from the previous time and ends at the
        // time it returns.
        uint2 running = prev;
        qwaxRC rc = r.Header(h, running, end);
        if (rc != 0) return rc;
        if (!SameXTag(running, prev)) {
            prev = last = running;
            have_prev = true;
        }
        if (end) {
            if (have_first) t->SetNodeStartXTag(node, first.H, first.L);
            t->SetNodeCloseXTag(node, last.H, last.L);
            t->SetNodeMaxDeltaXTag(node, static_cast<uint32_t>(max_delta >> 32), static_cast<uint32_t>(max_delta));
            r.disk->AdjustPrevNavDBTime(node);
            return r.Finish(node, h, marker);
        }
        uint2 delta{0, 0};
        uint32_t seq = 0;
        int64_t id = 0;
        uint8_t flag = 0;
        if ((rc = r.DeltaAndSeq(h, delta, seq)) != 0) return rc;
        if ((rc = ReadEventFields(r, h, id, flag)) != 0) return rc;
        qwrEventDataElem* ev = nullptr;
        if (r.disk->GetEventDataById(id, ev) != 0 || !ev) continue;
        const uint2 at = ev->begin_time;
        if (!have_first) {
            first = at;
            have_first = true;
        }
        // The first time of the run has no predecessor to be apart from.
        if (have_prev) {
            const uint64_t a = U64(at), b = U64(prev);
            max_delta = std::max(max_delta, a >= b ? a - b : b - a);
        }
        prev = last = at;
        have_prev = true;
        if (!IsKnown(KnownOrUnfinished(r.disk, id))) continue;
        rc = r.Append(at, seq, [&](unsigned char* slot) { return FillEvent(slot, id, flag); });
        if (rc != 0) return rc;
    }
}

}  // namespace

qwaxRC qwrDisk::BCN_EVENT_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode*& node, unsigned char& marker) {
    if (!sbuf || !var) return -1;
    EventRun r{this, sbuf, var, {}};
    r.who = "VC count error in BCN_EVENT_ReadVCOnDemand().\n";
    // Values are stored whole: the element access reads 9 bytes.
    qwaxRC rc = r.Prepare(node, var->byte_count, QWR_PAT_EVENT);
    if (rc != 0) return rc;
    if (GetStreamDeltaTimeElem(static_cast<int>(var->idcode)) != nullptr) return ReadEventsByWriteBack(r, node, marker);
    return ReadEventsByDelta(r, node, marker);
}

// ---- relations and indexes --------------------------------------------------------------------------

qwaxRC qwrDisk::BCN_RELATION_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode*& node,
                                            unsigned char& marker) {
    if (!sbuf || !var) return -1;
    EventRun r{this, sbuf, var, {}};
    r.who = "VC count error in BCN_RELATION_ReadVCOnDemand().\n";
    qwaxRC rc = r.Prepare(node, var->byte_count, QWR_PAT_RELATION);
    if (rc != 0) return rc;
    uint2 running{0, 0};
    for (;;) {
        uint8_t h = 0;
        bool end = false;
        uint32_t seq = 0;
        if ((rc = r.Next(h, running, seq, end)) != 0) return rc;
        if (end) return r.Finish(node, h, marker);
        int64_t a = 0, b = 0;
        if ((rc = ReadEventId(this, sbuf, (h >> 2) & 3u, a)) != 0) return rc;
        const bool known_a = IsKnown(KnownOrUnfinished(this, a));
        if ((rc = ReadEventId(this, sbuf, h & 3u, b)) != 0) return rc;
        const bool known_b = IsKnown(KnownOrUnfinished(this, b));
        if (!known_a || !known_b) continue;
        rc = r.Append(running, seq, [&](unsigned char* slot) {
            PutId(slot, a);
            PutId(slot + 8, b);
            return qwaxRC{0};
        });
        if (rc != 0) return rc;
    }
}

qwaxRC qwrDisk::BCN_INDEX_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode*& node, unsigned char& marker) {
    if (!sbuf || !var) return -1;
    EventRun r{this, sbuf, var, {}};
    r.who = "VC count error in BCN_INDEX_ReadVCOnDemand().\n";
    const uint32_t s = var->byte_count;
    if (s < 8) return DataError(r.who);
    qwaxRC rc = r.Prepare(node, s, QWR_PAT_INDEX);
    if (rc != 0) return rc;
    uint2 running{0, 0};
    for (;;) {
        uint8_t h = 0;
        bool end = false;
        uint32_t seq = 0;
        if ((rc = r.Next(h, running, seq, end)) != 0) return rc;
        if (end) return r.Finish(node, h, marker);
        int64_t id = 0;
        if ((rc = ReadEventId(this, sbuf, (h >> 2) & 3u, id)) != 0) return rc;
        if (!IsKnown(KnownOrUnfinished(this, id))) {
            // The field bytes are passed over in pieces.
            unsigned char skip[64];
            for (uint32_t left = s - 8; left != 0;) {
                const uint32_t k = std::min<uint32_t>(left, sizeof skip);
                if ((rc = ReadBytesAcross(sbuf, skip, k)) != 0) return rc;
                left -= k;
            }
            continue;
        }
        rc = r.Append(running, seq, [&](unsigned char* slot) {
            PutId(slot, id);
            return s > 8 ? ReadBytesAcross(sbuf, slot + 8, s - 8) : qwaxRC{0};
        });
        if (rc != 0) return rc;
    }
}

// ---- node times and exact runs ------------------------------------------------------------------------

void qwrDisk::AdjustPrevNavDBTime(qwrVCCNode* node) {
    const qwrData20* d = Data20(this);
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!d || !t || !node || d->vw_set == 0) return;
    const qwaxXTag S = t->GetNodeStartXTag(node);
    qwrVCMemHdr* R = t->GetNodeVCMemHdr(node);
    while (R) {
        qwrVCMemHdr* prev = t->GetPrevVCMemHdr(R);
        qwrVCCNode* P = prev ? t->GetVCMemHdrNode(prev) : nullptr;
        if (!P || !Later(t->GetNodeCloseXTag(P), S)) return;
        t->SetNodeCloseXTag(P, S.H, S.L);
        if (!Later(t->GetNodeStartXTag(P), S)) return;
        t->SetNodeStartXTag(P, S.H, S.L);
        R = prev;
    }
}

qwaxRC qwrDisk::ShrinkVCChunkAndUpdateNavDB(qwrVar* var, qwrVCCNode*& node) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrVCDecodeState* st = GetVCDecodeState();
    if (!t || !st || !var || !node) return 0;
    qwrVCMemHdr* R = t->GetNodeVCMemHdr(node);
    if (!R) return 0;
    const bool computed_kept =
        (R->format_info & QWR_VCMEM_KRD_GATE) && ((R->format_info & QWR_VCMEM_FROM_CHAIN) || R->blk_idx);
    if (R->vc_elem_count == 0 || computed_kept) {
        // The node leaves with its run; nothing reads either again.
        const qwaxRC rc = DeleteNodeAndItsBlock(var, node);
        if (rc != 0) return rc;
        if (st->bcn_vc_mem == R) st->bcn_vc_mem = nullptr;
        if (st->bcn_node == node) st->bcn_node = nullptr;
        node = nullptr;
        return 0;
    }
    const uint32_t n = st->bcn_vc_mem == R ? st->bcn_cap : t->GetNodeVCCount(node);
    const uint32_t m = R->vc_elem_count;
    const uint32_t s = st->bcn_val_size;
    const uint64_t e = qwrVCMemElemSize(R->pattern_style, s, false);
    R->vc_elem_count = n;
    const qwrVCMemLayout from = qwrVCMemComputeLayout(R, e);
    R->vc_elem_count = m;
    if (!from.ok) return DataError("VC count error in ShrinkVCChunkAndUpdateNavDB().\n");
    // The new run's preparation clears the glitch flag the old one found.
    const uint8_t glitch = st->has_glitch;
    const uint2 prev_xtag = st->prev_xtag;
    t->SetNodeVCCount(node, m);
    qwaxRC rc = BCNLOD_GetReady(var, node, s, 0, 1);
    if (rc != 0) {
        t->SetNodeVCCount(node, n);
        return rc;
    }
    st->has_glitch = glitch;
    st->prev_xtag = prev_xtag;
    qwrVCMemHdr* N = st->bcn_vc_mem;
    N->pattern_style = R->pattern_style;
    N->vc_elem_count = m;
    const qwrVCMemLayout to = qwrVCMemComputeLayout(N, e);
    if (!to.ok || to.time_width != from.time_width || to.seq_width != from.seq_width) {
        N->vc_elem_count = 0;
        return DataError("VC count error in ShrinkVCChunkAndUpdateNavDB().\n");
    }
    const unsigned char* src = qwrVCMemData(R);
    unsigned char* dst = qwrVCMemData(N);
    std::memcpy(dst + to.val_off, src + from.val_off, m * e);
    std::memcpy(dst + to.xtag_off, src + from.xtag_off, uint64_t{m} * to.time_width);
    if (to.seq_width) std::memcpy(dst + to.seq_off, src + from.seq_off, uint64_t{m} * to.seq_width);
    // The cursors stand after the last element, as after m appends.
    st->val_cur = st->bcn_val_arr + m * e;
    st->xtag_cur = dst + to.xtag_off + uint64_t{m} * to.time_width;
    st->seq_cur = dst + to.seq_off + uint64_t{m} * to.seq_width;
    qwrVCMemFreeRun(GetVCRegions(), R);
    return 0;
}

qwaxRC qwrDisk::CopyValToVCMem(unsigned char*& values, unsigned valSize, unsigned char*& xtags, char wide,
                               unsigned char*& seqs, unsigned seqWidth, unsigned count) {
    qwrVCDecodeState* st = GetVCDecodeState();
    qwrVCMemHdr* b = st ? st->bcn_vc_mem : nullptr;
    if (!b || !st->val_cur || !st->xtag_cur || (seqWidth && !st->seq_cur)) return -1;
    if (count && (!values || !xtags || (seqWidth && !seqs))) return -1;
    // The run's data area as it was laid out (for its full capacity).
    const uint32_t held = b->vc_elem_count;
    b->vc_elem_count = st->bcn_cap;
    const qwrVCMemLayout L = qwrVCMemComputeLayout(b, st->bcn_val_size);
    b->vc_elem_count = held;
    if (!L.ok) return -1;
    // Each copy stays inside its own array.
    unsigned char* data = qwrVCMemData(b);
    const uint64_t cap = st->bcn_cap;
    auto fits = [](const unsigned char* p, uint64_t n, unsigned char* lo, uint64_t len) {
        return p >= lo && p <= lo + len && n <= static_cast<uint64_t>(lo + len - p);
    };
    const uint64_t vb = uint64_t{count} * valSize, tb = uint64_t{count} * (wide ? 8u : 4u),
                   sb = uint64_t{count} * seqWidth;
    if (!fits(st->val_cur, vb, data + L.val_off, cap * st->bcn_val_size) ||
        !fits(st->xtag_cur, tb, data + L.xtag_off, cap * L.time_width) ||
        (seqWidth && !fits(st->seq_cur, sb, data + L.seq_off, cap * L.seq_width)))
        return -1;
    if (vb) std::memcpy(st->val_cur, values, vb);
    if (tb) std::memcpy(st->xtag_cur, xtags, tb);
    if (sb) std::memcpy(st->seq_cur, seqs, sb);
    return 0;
}
