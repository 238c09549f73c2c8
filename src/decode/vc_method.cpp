// Method recordings: method runs (29), method sequence runs (30), session
// snapshots (31), with the seq-time map and the begin var of method vars;
// thread sequence runs (33), turned into thread records and the thread
// history.
//
// Record header H (0xC0/0xC1 end markers): bits 4-5 delta-time code,
// bits 6-7 delta-cycle width, bits 2-3 method seq id width (29, 30, 31) or
// parent thread width (33; 3: an end record, no parent), bits 0-1 self
// thread width (33). Widths: 1, 2, 4 bytes; code 3 is invalid.
//   29: delta time | delta cycle | seq id | status byte
//   30, 31: delta time | delta cycle | seq id | M1 (status << 4 | level
//       width) | level | M2 (thread, full name, file name, line widths from
//       the top) | thread | full name | file name | line
//   31 starts with a 4-byte record count; each thread's records run from the
//       shifted time tag again.
//   33: delta time | delta cycle | [parent] | self
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "decode/vc_decode_internal.h"
#include "decode/vc_recordings.h"
#include "file/scanbuf.h"
#include "qwrMethodSeqValue.h"
#include "sys/hash.h"
#include "sys/memory.h"
#include "tree/extrainf.h"
#include "vcmem/dynamic_vc.h"

using namespace vcdecode;

namespace {

constexpr char kInternal[] =
    "Internal error of the currently executed program. Please restart the program.\n. If the error still exists, "
    "contact your local Kestrava support for help.\n";
// The stride between values in sequence and snapshot runs. PrepareMethodRun sizes a sequence run
// from qwrVCMemElemSize instead, so for pattern 30 the two sizes must agree; a larger stride here
// would write values over the time tags behind them.
constexpr uint32_t kSeqValueSize = sizeof(qwrMethodSeqValue);
constexpr uint8_t kPatThreadSeq = 33;  // thread sequence runs: marked, never holding elements

// Returns -1, so a caller can report and leave in one statement. The file and line passed on are
// the ones of this function, so the dbg text is what tells the callers apart.
qwaxRC Report(const char* dbg, const char* user) {
    ReportReaderError(-1, dbg, user, __FILE__, __LINE__);
    return -1;
}

// The begin var of a method var (null: none, or not a method var).
qwrVar* BeginVarOf(qwrDisk* disk, qwrVar* var) {
    // The type test has to pass before the cast below: extra_inf is read as qwrSVMethodVarExtraInf
    // for method vars only.
    if (!var || !var->extra_inf || !disk->IsItMethodVar(qwrVarTypeByte(var))) return nullptr;
    return static_cast<qwrSVMethodVarExtraInf*>(var->extra_inf)->companion;
}

// The node's run may be replaced: it holds no value change, or it is a
// computed node's run kept for its chain block or its stamp.
bool Replaceable(const qwrVCMemHdr* old) {
    return !old || old->vc_elem_count == 0 ||
           ((old->format_info & QWR_VCMEM_KRD_GATE) && ((old->format_info & QWR_VCMEM_FROM_CHAIN) || old->blk_idx));
}

// The provisional end time of calls and threads whose end record has not been read. It is 0,0 when
// the file header or its maximum is absent.
uint2 FileMaxXTag(qwrDisk* disk) {
    const qwrData20* d = Data20(disk);
    if (!d || !d->max_xtag_ptr) return uint2{0, 0};
    return uint2{d->max_xtag_ptr->H, d->max_xtag_ptr->L};
}
uint32_t FileMaxDelta(qwrDisk* disk) {
    const qwrData20* d = Data20(disk);
    return d ? d->flush_hdr.max_xtag_max_delta : 0;
}

// A node's method or method sequence run for its count, with the status
// array after the layout for pattern 29; the cursors in rec.
qwaxRC PrepareMethodRun(qwrDisk* disk, qwrVar* var, qwrVCCNode* node, uint8_t pattern, const char* tag) {
    // Leaves the node owning a fresh run with room for the node's full count, and rec's cursors at
    // the start of its arrays. StartRun and the two readers rely on those cursors, so this has to
    // succeed before they are used.
    disk->LOD_ResetGlitchXTagAndHasGlitchFlag();
    qwrVCRecState* rec = qwrVCRecStateOf(disk);
    const qwrIVCContainer* t = disk->GetQwaxVCContainer();
    if (!rec || !t || !var || !node || !t->VarHasVCCtnr(var)) {
        VCD_INTERNAL();
        return -1;
    }
    const uint32_t n = t->GetNodeVCCount(node);
    if (!Replaceable(t->GetNodeVCMemHdr(node)))
        return Report("node_ptr->vc_elem_count can't be 0, file error in BCN_METHOD_LOD_GetReady()\n", kInternal);
    const uint8_t xt = disk->LOD_GetXTagType(node);
    // The layout is computed from a header, so one on the stack stands in with the full count
    // until the size of the real block is known.
    qwrVCMemHdr probe{};
    InitDecodedHeader(&probe, pattern, xt, 0, true);
    probe.vc_elem_count = n;
    const uint64_t e = qwrVCMemElemSize(pattern, 0, false);
    const qwrVCMemLayout L = qwrVCMemComputeLayout(&probe, e);
    if (!L.ok) return Report("VC count error in the navigation record.\n", kUserVCData);
    // The layout does not cover the status bytes. Pattern 29 adds one byte per element directly
    // behind L.size; a sequence run keeps its status inside the value and adds nothing.
    const uint64_t status = pattern == QWR_PAT_METHOD ? n : 0;
    qwaxRC rc = 0;
    qwrVCMemHdr* b = AllocNodeBlock(disk, QWR_VCMEM_HDR_SIZE + qwrRound4(L.size + status), tag, &rc);
    if (!b) return rc;
    InitDecodedHeader(b, pattern, xt, 0, true);
    // Once this succeeds the block belongs to the node. On failure it is still ours and is freed
    // here.
    rc = disk->ReplaceNodeVCMemHdr(var, node, b, 0);
    if (rc != 0) {
        qwrVCMemFreeRun(disk->GetVCRegions(), b);
        return rc;
    }
    unsigned char* data = qwrVCMemData(b);
    // The cursors mark the array starts and the readers index from them. m_cap is the limit they
    // test before storing; m_status is null for a sequence run.
    rec->m_blk = b;
    rec->m_cap = n;
    rec->m_val = data + L.val_off;
    rec->m_xtag = data + L.xtag_off;
    rec->m_dc = data + L.seq_off;
    rec->m_status = status ? data + L.size : nullptr;
    return 0;
}

// The arrays of a run that holds fewer elements than it was laid out for
// move to where its count puts them.
void CompactMethodRun(qwrVCMemHdr* b, uint32_t cap) {
    const uint32_t n = b->vc_elem_count;
    if (n >= cap) return;
    const uint64_t e = qwrVCMemElemSize(b->pattern_style, 0, false);
    // The layout takes the count from the header, so the header briefly holds the capacity to get
    // the old offsets. The true count has to be back before the second layout is computed.
    b->vc_elem_count = cap;
    const qwrVCMemLayout from = qwrVCMemComputeLayout(b, e);
    b->vc_elem_count = n;
    const qwrVCMemLayout to = qwrVCMemComputeLayout(b, e);
    if (!from.ok || !to.ok) return;
    unsigned char* data = qwrVCMemData(b);
    const uint64_t moves[4][3] = {{from.val_off, to.val_off, n * e},
                                  {from.xtag_off, to.xtag_off, uint64_t{n} * to.time_width},
                                  {from.seq_off, to.seq_off, uint64_t{n} * 4},
                                  {from.size, to.size, b->pattern_style == QWR_PAT_METHOD ? n : 0u}};
    // Old and new places can overlap when the gap is shorter than the array, hence memmove. An
    // array that is empty or already in place is skipped.
    for (const auto& m : moves)
        if (m[2] && m[0] != m[1]) std::memmove(data + m[1], data + m[0], m[2]);
}

// Delta time and delta cycle of a recording record: the running time moves
// on; who names the reader in the width message.
qwaxRC ReadRecordingTime(qwrDisk* disk, qwrScanBuf* sbuf, uint8_t h, unsigned row, uint8_t xt, uint2& running,
                         uint32_t& dc, const char* who) {
    uint2 delta{0, 0};
    qwaxRC rc = disk->ReadDeltaXTag(sbuf, h, delta, row);
    if (rc != 0) return rc;
    qwrDisk::CalcCurrXTagFromPrevXTagAndDeltaXTag(running, running, delta, xt);
    // For h = 0x94 the top bits are 10, code 2, so the delta cycle takes 4 bytes. The callers take
    // out the end markers 0xC0 and 0xC1 first, so code 3 here, as in 0xC4, is a damaged header.
    const unsigned code = (h >> 6) & 3;
    if (code == 3) return Report(who, kUserVCData);
    return ReadCodedNumber(disk, sbuf, code, dc);
}

// The row that ReadDeltaXTag decodes with: the session index when beta_xtag_encode is 1, otherwise
// 0.
unsigned RowOf(qwrDisk* disk, qwrScanBuf* sbuf) {
    const qwrData20* d = Data20(disk);
    return d && d->fixed_hdr.beta_xtag_encode == 1 ? disk->GetSessionIdxBySBuf(sbuf) : 0;
}

// What the method and sequence readers start from once their run is ready.
struct RunStart {
    qwrVCRecState* rec;
    qwrVCMemHdr* b;
    unsigned row;
    uint2 running;
};
// Must follow a successful PrepareMethodRun, since it takes the block from rec->m_blk. prev_xtag
// is reset so that no time from an earlier run carries into this one.
RunStart StartRun(qwrDisk* disk, qwrVCDecodeState* st, qwrScanBuf* sbuf, qwrVCCNode* node) {
    RunStart r{st->rec, st->rec->m_blk, RowOf(disk, sbuf), disk->GetRunStartXTag(sbuf)};
    disk->VCMemSetBlkInfoAndFileIdx(sbuf, r.b, node);
    st->prev_xtag = kNoXTag;
    return r;
}
// The time and delta cycle of the run's next element; the element counts.
void AppendTimeAndCycle(qwrVCRecState* rec, qwrVCMemHdr* b, const uint2& t, uint32_t dc) {
    const uint32_t i = b->vc_elem_count;
    unsigned char* xc = rec->m_xtag + uint64_t{i} * XTagWidth(b->xtag_type);
    InsertOneXTag(xc, b, t);
    qwrVCStore32(rec->m_dc + uint64_t{i} * 4, dc);
    ++b->vc_elem_count;
}

}  // namespace

// ---- the seq-time map -------------------------------------------------------------------------------

qwaxRC qwrDisk::CreateMethodEndTimeHash() {
    qwrVCRecState* rec = qwrVCRecStateOf(this);
    if (!rec) {
        ReportReaderError(0, "CreateMethodEndTimeHash(); Memory has been exhausted.\n", kUserNoMemory, __FILE__,
                          __LINE__);
        return -3;
    }
    // Made once and then kept: a further call leaves the entries alone, so a call begun in one run
    // can be ended by a record in a later run.
    if (!rec->seq_time_made) {
        rec->seq_time.reserve(2048);
        rec->seq_time_made = true;
    }
    return 0;
}

qwaxRC qwrDisk::MethodSeqTimeMapHashInsertBeginTime(qwaxXTag& xtag, unsigned& delta, unsigned& seqId) {
    qwrVCRecState* rec = qwrVCRecStateOf(this);
    if (!rec || !rec->seq_time_made) return 0;
    // The first begin of a call wins.
    if (rec->seq_time.count(seqId)) return 0;
    // The call is taken to last until the file's maximum time until its end is read. With a
    // maximum of 900, a begin at 100 is stored as 100 to 900, and an end at 250 turns it into 100
    // to 250.
    const uint2 mx = FileMaxXTag(this);
    rec->seq_time.emplace(seqId, qwrMethodSeqTime{xtag, qwaxXTag{mx.H, mx.L}, delta, FileMaxDelta(this)});
    return 0;
}

qwaxRC qwrDisk::MethodSeqTimeMapHashInsertEndTime(qwaxXTag& xtag, unsigned& delta, unsigned& seqId) {
    qwrVCRecState* rec = qwrVCRecStateOf(this);
    // Without a map there is no end() to compare with, so the iterator is a default one. The test
    // below looks at rec and the made flag first and so does not reach the comparison in that
    // case.
    auto it = rec && rec->seq_time_made ? rec->seq_time.find(seqId) : decltype(rec->seq_time.end()){};
    if (!rec || !rec->seq_time_made || it == rec->seq_time.end())
        return Report("Begin time should be inserted before end time\n.", "Begin time should be inserted before end time\n.");
    // Unlike a begin, a repeated end for the same id overwrites the earlier one.
    it->second.end_time = xtag;
    it->second.end_delta = delta;
    return 0;
}

// A missing map or an unknown id gives -1 without a report and leaves the four outputs untouched,
// so the caller must test the result before using them.
qwaxRC qwrDisk::MethodSeqTimeMapHashProbe(unsigned& seqId, qwaxXTag& begin, unsigned& beginDelta, qwaxXTag& end,
                                          unsigned& endDelta) {
    qwrVCRecState* rec = GetVCDecodeState() ? GetVCDecodeState()->rec : nullptr;
    if (!rec || !rec->seq_time_made) return -1;
    auto it = rec->seq_time.find(seqId);
    if (it == rec->seq_time.end()) return -1;
    begin = it->second.begin_time;
    beginDelta = it->second.begin_delta;
    end = it->second.end_time;
    endDelta = it->second.end_delta;
    return 0;
}

// Drops the snapshot runs along with the map; the table owns them, so pointers obtained from
// GetMethodSnapshot end here. With the made flag down, begins are silently ignored until
// CreateMethodEndTimeHash runs again.
void qwrDisk::CleanUpMethodEndTimeMap() {
    qwrVCRecState* rec = GetVCDecodeState() ? GetVCDecodeState()->rec : nullptr;
    if (!rec) return;
    rec->seq_time.clear();
    rec->seq_time_made = false;
    for (qwrVCMemHdr*& s : rec->snapshots) {
        qwrFree(s);
        s = nullptr;
    }
    rec->snapshots.clear();
    rec->snapshots_made = false;
}

// ---- the begin var -----------------------------------------------------------------------------------

qwaxRC qwrDisk::MethodBeginVC_GetReady(qwrVar* var, unsigned count) {
    qwrVar* bv = BeginVarOf(this, var);
    if (!bv) return -1;
    bv->byte_count = 4;  // the seq ids
    return DynamicVC_GetReady(bv, 0, 0, count, 1);
}

// No var is named in the insert: the value goes to the dynamic run that is open, so
// MethodBeginVC_GetReady comes before it and MethodBeginVC_Flush after the last one. value is the
// seq id, passed as its 4 bytes in memory order.
qwaxRC qwrDisk::MethodBeginVC_Insert(qwaxXTag& xtag, unsigned& delta, unsigned& value) {
    unsigned char v[4];
    std::memcpy(v, &value, 4);
    return DynamicVC_InsertOneVC(&xtag, nullptr, nullptr, delta, v, 0, 0, 0);
}

qwaxRC qwrDisk::MethodBeginVC_Flush() { return DynamicVC_Flush2(); }

// ---- method runs -------------------------------------------------------------------------------------

qwaxRC qwrDisk::BCN_METHOD_LOD_GetReady(qwrVar* var, qwrVCCNode* node) {
    qwaxRC rc = PrepareMethodRun(this, var, node, QWR_PAT_METHOD, "qwrDisk::BCN_METHOD_LOD_GetReady");
    if (rc != 0) return rc;
    rc = MethodBeginVC_GetReady(var, GetQwaxVCContainer()->GetNodeVCCount(node));
    if (rc != 0) return rc;
    return CreateMethodEndTimeHash();
}

// Each record lands in the node's run; begins also go to the begin var, and begins and ends to the
// seq-time map. A call with id 7 that begins at 100 and ends at 250 gives two run elements, one
// begin var change and one map entry of 100 to 250. marker is set on success only.
qwaxRC qwrDisk::BCN_METHOD_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker) {
    static constexpr char kDelta[] = "Delta mask error in BCN_METHOD_ReadVCOnDemand().\n";
    qwrVCDecodeState* st = GetVCDecodeState();
    if (!st || !sbuf || !var) return -1;
    // Refused before the node's run is replaced, so the node keeps what it had.
    if (st->comm_buf_mode) return -1;
    qwaxRC rc = BCN_METHOD_LOD_GetReady(var, node);
    if (rc != 0) return rc;
    auto [rec, b, row, running] = StartRun(this, st, sbuf, node);
    for (;;) {
        uint8_t h = 0;
        rc = ReadVCMaskFromSBuf(sbuf, &h);
        if (rc != 0) return rc;
        // The end test has to come before decoding: 0xC0 read as a record header would give the
        // invalid delta cycle code 3.
        if (qwrVCIsRunEnd(h)) {
            rc = DynamicVC_Flush2();
            if (rc != 0) return rc;
            // Fewer records than the node counts are accepted here and the arrays closed up; one
            // record too many is an error below.
            CompactMethodRun(b, rec->m_cap);
            MarkVarGlitch(st, var);
            marker = h;
            return 0;
        }
        uint32_t dc = 0, id = 0;
        uint8_t status = 0;
        rc = ReadRecordingTime(this, sbuf, h, row, b->xtag_type, running, dc, kDelta);
        if (rc != 0) return rc;
        LOD_CheckGlitch(running);
        const unsigned idc = (h >> 2) & 3;
        if (idc == 3) return Report(kDelta, kUserVCData);
        rc = ReadCodedNumber(this, sbuf, idc, id);
        if (rc == 0) rc = ReadOneByte(sbuf, &status);
        if (rc != 0) return rc;
        // Tested before the stores: at this point i would lie one past the value and status
        // arrays.
        if (b->vc_elem_count >= rec->m_cap) return Report("VC count error in BCN_METHOD_ReadVCOnDemand().\n", kUserVCData);
        const uint32_t i = b->vc_elem_count;
        qwrVCStore32(rec->m_val + uint64_t{i} * 4, id);
        rec->m_status[i] = status;
        AppendTimeAndCycle(rec, b, running, dc);
        qwaxXTag x{running.H, running.L};
        // Status 2 begins a call and 3 ends one. A record with another status stays in the run and
        // touches neither the begin var nor the map.
        if (status == 2) {
            unsigned char v[4];
            std::memcpy(v, &id, 4);
            rc = DynamicVC_InsertOneVC(&x, nullptr, nullptr, dc, v, 0, 0, 0);
            if (rc != 0) return rc;
            MethodSeqTimeMapHashInsertBeginTime(x, dc, id);
        } else if (status == 3) {
            // An end without a begin has been reported; the record stays.
            (void)MethodSeqTimeMapHashInsertEndTime(x, dc, id);
        }
    }
}

// ---- method sequence and snapshot runs -----------------------------------------------------------------

qwaxRC qwrDisk::__ReadBCNMethodSeqVC(qwrScanBuf* sbuf, qwrVar*, unsigned char h) {
    static constexpr char kMask[] = "VC mask error in BCN_METHOD_SEQ_ReadVCOnDemand().\n";
    qwrVCRecState* rec = GetVCDecodeState() ? GetVCDecodeState()->rec : nullptr;
    if (!rec || !rec->m_val) return -1;
    const unsigned file = sbuf->vc_qwax_idx;
    char** arr = GetStrVCArr(file);
    if (!arr) return Report("Get vc string array can't be NULL\n.", kInternal);
    qwrMethodSeqValue v{};
    uint8_t m1 = 0, m2 = 0;
    uint32_t full = 0, name = 0;
    const unsigned idc = (h >> 2) & 3;
    if (idc == 3) return Report("Delta mask error in BCN_METHOD_SEQ_ReadVCOnDemand().\n", kUserVCData);
    qwaxRC rc = ReadCodedNumber(this, sbuf, idc, v.method_seq_id);
    if (rc == 0) rc = ReadOneByte(sbuf, &m1);
    if (rc != 0) return rc;
    // For m1 = 0x21 the low bits give code 1, a 2-byte stack level, and the high half gives status
    // 2.
    if ((m1 & 3) == 3) return Report(kMask, kUserVCData);
    rc = ReadCodedNumber(this, sbuf, m1 & 3, v.stack_level);
    if (rc == 0) rc = ReadOneByte(sbuf, &m2);
    if (rc != 0) return rc;
    const unsigned codes[4] = {static_cast<unsigned>(m2 >> 6) & 3u, static_cast<unsigned>(m2 >> 4) & 3u,
                               static_cast<unsigned>(m2 >> 2) & 3u, m2 & 3u};
    uint32_t* out[4] = {&v.thread_id, &full, &name, &v.curr_line_no};
    for (unsigned k = 0; k < 4; ++k) {
        if (codes[k] == 3) return Report(kMask, kUserVCData);
        rc = ReadCodedNumber(this, sbuf, codes[k], *out[k]);
        if (rc != 0) return rc;
    }
    const uint32_t size = GetStrVCArrSize(file);
    // Both indexes come from the recording, so they are held against the array size before they
    // are used.
    if (full >= size || name >= size) return Report("Error in BCN_METHOD_SEQ_ReadVCOnDemand\n.", kInternal);
    // The value takes the pointers, not copies of the text, so it is usable only as long as the
    // file's string array lives.
    v.full_hier_name = arr[full];
    v.curr_file_name = arr[name];
    v.status = static_cast<uint8_t>(m1 >> 4);
    // Copied as a whole once the fields have been read, so a record that fails midway leaves the
    // slot as it was.
    std::memcpy(rec->m_val, &v, kSeqValueSize);
    return 0;
}

qwaxRC qwrDisk::BCN_METHOD_SEQ_LOD_GetReady(qwrVar* var, qwrVCCNode* node) {
    return PrepareMethodRun(this, var, node, QWR_PAT_METHOD_SEQ, "qwrDisk::BCN_METHOD_SEQ_LOD_GetReady");
}

// The strings are loaded before the first record because __ReadBCNMethodSeqVC fails without the
// array. Each value is decoded straight into its place in the run, and the record counts only
// after that has succeeded.
qwaxRC qwrDisk::BCN_METHOD_SEQ_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node,
                                             unsigned char& marker) {
    static constexpr char kDelta[] = "Delta mask error in BCN_METHOD_SEQ_ReadVCOnDemand().\n";
    qwrVCDecodeState* st = GetVCDecodeState();
    if (!st || !sbuf || !var) return -1;
    if (st->comm_buf_mode) return -1;
    qwaxRC rc = BCN_METHOD_SEQ_LOD_GetReady(var, node);
    if (rc == 0) rc = ReadStringTypeVC();
    if (rc != 0) return rc;
    auto [rec, b, row, running] = StartRun(this, st, sbuf, node);
    unsigned char* const vals = rec->m_val;
    for (;;) {
        uint8_t h = 0;
        rc = ReadVCMaskFromSBuf(sbuf, &h);
        if (rc != 0) return rc;
        if (qwrVCIsRunEnd(h)) {
            CompactMethodRun(b, rec->m_cap);
            rec->m_val = vals;
            MarkVarGlitch(st, var);
            marker = h;
            return 0;
        }
        uint32_t dc = 0;
        rc = ReadRecordingTime(this, sbuf, h, row, b->xtag_type, running, dc, kDelta);
        if (rc != 0) return rc;
        LOD_CheckGlitch(running);
        if (b->vc_elem_count >= rec->m_cap) return Report("VC count error in BCN_METHOD_SEQ_ReadVCOnDemand().\n", kUserVCData);
        const uint32_t i = b->vc_elem_count;
        // The helper writes to m_val, so it is moved to element i for the call. It goes back to
        // the array start before rc is looked at, so the error return also leaves it at the start.
        rec->m_val = vals + uint64_t{i} * kSeqValueSize;
        rc = __ReadBCNMethodSeqVC(sbuf, var, h);
        rec->m_val = vals;
        if (rc != 0) return rc;
        AppendTimeAndCycle(rec, b, running, dc);
    }
}

namespace {
// The records of a snapshot while it is read (its run is made at its end, of
// exactly the records read).
struct SnapshotRecords {
    // The three vectors run in parallel: index i in each belongs to the same record.
    std::vector<qwrMethodSeqValue> vals;
    std::vector<uint2> xtags;
    std::vector<uint32_t> dcs;
};
}  // namespace

// Makes room in the table only; the run itself is built by the reader once the records are known.
// Growing keeps the runs already there, new entries are null, and a file reporting 0 sessions
// still gets one entry.
qwaxRC qwrDisk::BCN_METHOD_SNAPSHOT_LOD_GetReady(qwrVar*, qwrVCCNode*, unsigned) {
    // The table of snapshot runs: one entry per session of the file, grown
    // when a file being written gains sessions.
    qwrVCRecState* rec = qwrVCRecStateOf(this);
    if (!rec) {
        ReportReaderError(0, kOutOfMemory, kUserNoMemory, __FILE__, __LINE__);
        sysWarn("%s", kOutOfMemory);
        return -3;
    }
    const uint32_t sessions = std::max<uint32_t>(GetSessionCount(), 1);
    if (rec->snapshots.size() < sessions) rec->snapshots.resize(sessions, nullptr);
    rec->snapshots_made = true;
    return 0;
}

// Decodes the records into growing vectors, checks their number against the count, and only then
// builds one block and puts it in the session's table entry. An error on the way leaves an earlier
// snapshot of that session in place.
qwaxRC qwrDisk::BCN_METHOD_SNAPSHOT_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node,
                                                  unsigned char& marker) {
    static constexpr char kDelta[] = "Delta mask error in BCN_METHOD_SEQ_ReadVCOnDemand().\n";
    qwrVCDecodeState* st = GetVCDecodeState();
    if (!st || !sbuf || !var) return -1;
    uint32_t n = 0;
    // The count stands in front of the records and is consumed even when the buffer mode then
    // refuses the read.
    qwaxRC rc = ReadUnsigned(sbuf, 4, &n);
    if (rc != 0) return rc;
    if (st->comm_buf_mode) return -1;
    rc = BCN_METHOD_SNAPSHOT_LOD_GetReady(var, node, n);
    if (rc == 0) rc = ReadStringTypeVC();
    if (rc != 0) return rc;
    qwrVCRecState* rec = st->rec;
    const uint32_t session = GetSessionIdxBySBuf(sbuf);
    // The session indexes the table: one beyond the file's sessions is damage.
    if (session >= rec->snapshots.size()) return Report("Session error in BCN_METHOD_SNAPSHOT_ReadVCOnDemand().\n", kUserVCData);
    const uint8_t xt = LOD_GetXTagType(node);
    const unsigned row = RowOf(this, sbuf);
    const uint2 start = GetRunStartXTag(sbuf);
    uint2 running = start;
    st->prev_xtag = kNoXTag;
    bool have_thread = false;
    uint32_t thread = 0;
    // The records grow as they are read: the count sizes nothing, and more
    // records than it are damage.
    SnapshotRecords recs;
    qwrMethodSeqValue v{};
    unsigned char* const saved = rec->m_val;
    // The helper decodes into the local v. Returns from inside the loop go through restore, and
    // the normal exit resets m_val after it; otherwise m_val would go on pointing at a dead stack
    // variable.
    rec->m_val = reinterpret_cast<unsigned char*>(&v);
    auto restore = [&](qwaxRC r) {
        rec->m_val = saved;
        return r;
    };
    uint8_t end = 0;
    for (;;) {
        uint8_t h = 0;
        rc = ReadVCMaskFromSBuf(sbuf, &h);
        if (rc != 0) return restore(rc);
        if (qwrVCIsRunEnd(h)) {
            end = h;
            break;
        }
        // Tested before the record is decoded: with a count of 3, a fourth header is the error.
        if (recs.vals.size() >= n)
            return restore(Report("VC count error in BCN_METHOD_SNAPSHOT_ReadVCOnDemand().\n", kUserVCData));
        uint2 delta{0, 0};
        // The delta is read here but applied further down. Whether it builds on the last time or
        // on the start depends on the thread id, which comes later in the record, so
        // ReadRecordingTime, which applies it at once, does not fit.
        rc = ReadDeltaXTag(sbuf, h, delta, row);
        if (rc != 0) return restore(rc);
        const unsigned code = (h >> 6) & 3;
        if (code == 3) return restore(Report(kDelta, kUserVCData));
        uint32_t dc = 0;
        rc = ReadCodedNumber(this, sbuf, code, dc);
        if (rc == 0) rc = __ReadBCNMethodSeqVC(sbuf, var, h);
        if (rc != 0) return restore(rc);
        // Each thread's records run from the shifted time tag.
        if (!have_thread || v.thread_id != thread) {
            // From a start of 1000, deltas 5 and 3 for thread 1 and then 4 for thread 2 give 1005,
            // 1008 and 1004. Only the preceding record's thread is compared, so a thread that
            // returns after another one starts from 1000 again.
            running = start;
            st->prev_xtag = kNoXTag;
        }
        have_thread = true;
        thread = v.thread_id;
        CalcCurrXTagFromPrevXTagAndDeltaXTag(running, running, delta, xt);
        LOD_CheckGlitch(running);
        recs.vals.push_back(v);
        recs.xtags.push_back(running);
        recs.dcs.push_back(dc);
    }
    rec->m_val = saved;
    // The count names the records that follow: any other number is damage.
    const uint32_t count = static_cast<uint32_t>(recs.vals.size());
    if (count != n) return Report("VC count error in BCN_METHOD_SNAPSHOT_ReadVCOnDemand().\n", kUserVCData);
    qwrVCMemHdr probe{};
    InitDecodedHeader(&probe, QWR_PAT_METHOD_SNAPSHOT, xt, 0, true);
    probe.vc_elem_count = count;
    const qwrVCMemLayout L = qwrVCMemComputeLayout(&probe, kSeqValueSize);
    // A layout that does not work out and an allocation that fails take the same way out below,
    // with -3.
    auto* b = L.ok ? static_cast<qwrVCMemHdr*>(qwrCalloc(1, QWR_VCMEM_HDR_SIZE + qwrRound4(L.size),
                                                          "qwrDisk::BCN_METHOD_SNAPSHOT_LOD_GetReady"))
                   : nullptr;
    if (!b) {
        ReportReaderError(0, kOutOfMemory, kUserNoMemory, __FILE__, __LINE__);
        return -3;
    }
    InitDecodedHeader(b, QWR_PAT_METHOD_SNAPSHOT, xt, 0, true);
    // No node is passed: the run belongs to the snapshot table and is not attached to the node.
    VCMemSetBlkInfoAndFileIdx(sbuf, b, nullptr);
    b->vc_elem_count = count;
    unsigned char* data = qwrVCMemData(b);
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(data + L.val_off + uint64_t{i} * kSeqValueSize, &recs.vals[i], kSeqValueSize);
        unsigned char* xc = data + L.xtag_off + uint64_t{i} * L.time_width;
        InsertOneXTag(xc, b, recs.xtags[i]);
        qwrVCStore32(data + L.seq_off + uint64_t{i} * 4, recs.dcs[i]);
    }
    // A later read of the session's snapshot replaces the run.
    qwrFree(rec->snapshots[session]);
    rec->snapshots[session] = b;
    marker = end;
    return 0;
}

// Null for a session out of range or not read yet. The table keeps ownership, so the caller must
// not free the run.
qwrVCMemHdr* qwrDisk::GetMethodSnapshot(unsigned session) {
    const qwrVCRecState* rec = GetVCDecodeState() ? GetVCDecodeState()->rec : nullptr;
    return rec && session < rec->snapshots.size() ? rec->snapshots[session] : nullptr;
}


// ---- thread sequences ------------------------------------------------------------------------------

qwaxRC qwrDisk::PrepareThreadRecCreation(qwrVar*, qwrVCCNode* node) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrVCMemHdr* run = t && node ? t->GetNodeVCMemHdr(node) : nullptr;
    if (!run) {
        VCD_INTERNAL();
        return -1;
    }
    if (!Replaceable(run))
        return Report("node_ptr->vc_elem_count can't be 0, file error in BCN_THREAD_LOD_GetReady().\n", kInternal);
    // The node's run is marked and stays empty: the records become thread
    // records, not value changes a walk could visit.
    InitDecodedHeader(run, kPatThreadSeq, LOD_GetXTagType(node), 0, true);
    run->vc_elem_count = 0;
    qwrVCRecState* rec = qwrVCRecStateOf(this);
    if (!rec) return -3;
    if (!rec->threads_made) {
        rec->threads.reserve(2048);
        rec->threads_made = true;
    }
    return 0;
}

// Fills rec->threads, one entry per thread id: a begin record creates the entry with a provisional
// end, and an end record completes it. Entries outlive this call, so an end may refer to a begin
// from an earlier run.
qwaxRC qwrDisk::BCN_THREAD_SEQ_ReadVCOnDemand(qwrScanBuf* sbuf, qwrVar* var, qwrVCCNode* node, unsigned char& marker) {
    static constexpr char kDelta[] = "Delta mask error in BCN_THREAD_ReadVCOnDemand().\n";
    qwrVCDecodeState* st = GetVCDecodeState();
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!st || !t || !sbuf || !var || !node) {
        VCD_INTERNAL();
        return -1;
    }
    qwaxRC rc = PrepareThreadRecCreation(var, node);
    if (rc != 0) {
        ReportReaderError(-1, "Thread creation prepare failed.\n", kInternal, __FILE__, __LINE__);
        return rc;
    }
    qwrVCRecState* rec = st->rec;
    const uint8_t xt = LOD_GetXTagType(node);
    const unsigned row = RowOf(this, sbuf);
    uint2 running = GetRunStartXTag(sbuf);
    // The high word of the start time is kept for tag type 1 only; for other types the records add
    // up from a high word of 0.
    if (xt != 1) running.H = 0;
    const uint32_t cap = t->GetNodeVCCount(node);
    uint32_t read = 0;
    for (;;) {
        uint8_t h = 0;
        rc = ReadVCMaskFromSBuf(sbuf, &h);
        if (rc != 0) return rc;
        if (qwrVCIsRunEnd(h)) {
            MarkVarGlitch(st, var);
            marker = h;
            return 0;
        }
        // Headers from 0xC2 up have the invalid delta cycle code 3, so they are turned away before
        // their delta time is read.
        if (h > 0xC1) return Report(kDelta, kUserVCData);
        uint32_t dc = 0, parent = 0, self = 0;
        rc = ReadRecordingTime(this, sbuf, h, row, xt, running, dc, kDelta);
        if (rc != 0) return rc;
        // h = 0x04 is a begin with a 2-byte parent and a 1-byte self. h = 0x0C has parent code 3,
        // so it is an end record and its self id follows directly after the delta cycle.
        const unsigned pc = (h >> 2) & 3, sc = h & 3;
        if (pc != 3) {
            rc = ReadCodedNumber(this, sbuf, pc, parent);
            if (rc != 0) return rc;
        }
        if (sc == 3) return Report("Self thread mask error in BCN_THREAD_ReadVCOnDemand().\n", kUserVCData);
        rc = ReadCodedNumber(this, sbuf, sc, self);
        if (rc != 0) return rc;
        // More records than the node counts: damage.
        if (++read > cap) return Report("VC count error in BCN_THREAD_SEQ_ReadVCOnDemand().\n", kUserVCData);
        ++rec->thread_record_count;
        const qwaxXTag x{running.H, running.L};
        if (pc == 3) {
            auto it = rec->threads.find(self);
            if (it == rec->threads.end())
                return Report("BCN_THREAD_SEQ_ReadVCOnDemand: Failed to find begin of thread.\n", kUserVCData);
            // The end is written twice because iv is the part CreateThreadHistory hands to the
            // interval tree; the record and its interval have to agree.
            it->second.end_time = it->second.iv.end = x;
            it->second.end_delta_time = it->second.iv.value = dc;
            continue;
        }
        // The first begin of a thread id wins.
        if (rec->threads.count(self)) continue;
        const uint2 mx = FileMaxXTag(this);
        qwrThreadRec r{};
        r.self = self;
        r.parent = parent;
        r.begin_time = x;
        r.begin_delta_time = dc;
        // Until an end record comes, the thread lasts to the file's maximum time and
        // QWR_THREAD_NOT_ENDED marks that this end was not recorded.
        r.end_time = qwaxXTag{mx.H, mx.L};
        r.end_delta_time = QWR_THREAD_NOT_ENDED;
        // The size before the insert: 0 for the first thread, 1 for the second.
        // qwrThreadTableOrder sorts by it to get back the order in which the threads were added.
        r.order = static_cast<uint32_t>(rec->threads.size());
        r.iv = qwrIntervalRec{r.begin_time, self, r.end_time, r.end_delta_time};
        rec->threads.emplace(self, r);
    }
}

namespace {
// One thread record linked into the ordering table.
struct ThreadLink {
    // The table chains elements through this field, found by its offset, so a link can sit in only
    // one table at a time.
    void* next;
    uint32_t self;
    const qwrThreadRec* rec;
};
// Nonzero means equal. Only self is compared, so the table tells links apart by thread id alone.
int SameThread(const void* elem, const void* key) {
    return static_cast<const ThreadLink*>(elem)->self == static_cast<const ThreadLink*>(key)->self;
}
unsigned ThreadHash(const void* key, const sysHashStruct*) { return static_cast<const ThreadLink*>(key)->self; }
}  // namespace

// Gives the records in bucket order and, within a bucket, in chain order. The pointers lead into
// rec.threads and hold only while those records exist. If the table cannot be set up the result is
// empty, which CreateThreadHistory notices by its size.
std::vector<const qwrThreadRec*> qwrThreadTableOrder(const qwrVCRecState& rec) {
    std::vector<const qwrThreadRec*> out;
    // The records are linked again in the order they were added, into a
    // table of the thread table's own form: its chains give the order.
    std::vector<ThreadLink> links;
    links.reserve(rec.threads.size());
    for (const auto& kv : rec.threads) links.push_back(ThreadLink{nullptr, kv.second.self, &kv.second});
    // Sorting has to be finished before the first sysHashAdd: the table links the elements by
    // address, and moving them afterwards would break the chains. The links vector must not grow
    // from then on either.
    std::sort(links.begin(), links.end(),
              [](const ThreadLink& a, const ThreadLink& b) { return a.rec->order < b.rec->order; });
    sysHashStruct table{};
    if (sysHashInit(&table, 2048, 0, offsetof(ThreadLink, next), SameThread, ThreadHash,
                    "qwrDisk::PrepareThreadRecCreation", nullptr) != 0)
        return out;
    for (ThreadLink& l : links) sysHashAdd(&table, &l);
    out.reserve(links.size());
    for (int b = 0; b < table.nBuckets; ++b)
        for (void* e = table.buckets[b]; e != nullptr; e = static_cast<ThreadLink*>(e)->next)
            out.push_back(static_cast<ThreadLink*>(e)->rec);
    sysHashFree(&table);
    return out;
}

// Returns 1 when there are no thread records to work from, 0 when a history exists, and -1 on
// failure. An existing history is kept as it is, so CleanUpThreadRec has to run before a new one
// can be built.
qwaxRC qwrDisk::CreateThreadHistory() {
    qwrVCRecState* rec = GetVCDecodeState() ? GetVCDecodeState()->rec : nullptr;
    qwrDynVCState* dyn = GetDynVCState();
    // No thread record read yet.
    if (!rec || !rec->threads_made) return 1;
    if (!dyn) return -1;
    if (dyn->thread_history) return 0;
    auto* tree = new (std::nothrow) IntervalTree(&rec->threads);
    const std::vector<const qwrThreadRec*> order = qwrThreadTableOrder(*rec);
    // A size that differs from the map means the ordering table failed; a tree missing threads is
    // not published.
    if (!tree || !tree->GetNil() || order.size() != rec->threads.size()) {
        delete tree;
        return Report("Failed to create the thread history for traverse", kUserVCData);
    }
    // The tree is given the address of the interval inside each map record, so the records must
    // stay in place for as long as the tree lives.
    for (const qwrThreadRec* r : order) tree->InsertInterval(&r->iv);
    dyn->thread_history = tree;
    return 0;
}

void qwrDisk::CleanUpThreadRec() {
    if (qwrDynVCState* dyn = GetDynVCState()) {
        // The tree goes before the map is cleared, because it holds pointers to intervals inside
        // the map's records.
        delete dyn->thread_history;
        dyn->thread_history = nullptr;
    }
    qwrVCRecState* rec = GetVCDecodeState() ? GetVCDecodeState()->rec : nullptr;
    if (!rec) return;
    rec->threads.clear();
    rec->threads_made = false;
    rec->thread_record_count = 0;
}
