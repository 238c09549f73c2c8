// The navigation-database read: collecting the vars of a load mode into the
// max-heap of chain positions, the heap walk that reads their chain records
// newest first into their containers, and the public calls qwrLoadNavDB and
// qwrLoadAllNavDB.
#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

#include "decode/vc_decode.h"
#include "file/qwrData20.h"
#include "file/readahead.h"
#include "file/scanbuf.h"
#include "file/services.h"
#include "file/varstore.h"
#include "load/load_internal.h"
#include "load/navdb_internal.h"
#include "load/objdata.h"
#include "load/qwrRealObject.h"
#include "platform/platform.h"
#include "sys/debuglog.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "vcmem/avl_container.h"
#include "vcmem/offset_heaps.h"
#include "vcmem/vc_build_shared.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_var_access.h"

using namespace navdb;

namespace {

// The chain blocks the file holds: those both counted by its header and
// placed by its session list (a block without a place cannot be read,
// whatever a damaged count says), or a split value-change file's when that
// is larger (a var's records lie in its own file's blocks).
uint64_t HeldChainBlks(const qwrData20* d) {
    const auto held = [](uint32_t count, const qwrData20::BlkLayoutArr& placed) {
        return placed.arr ? std::min(count, placed.read_count) : 0u;
    };
    uint64_t n = held(d->flush_hdr.total_vc_chain_blk_count, d->vc_chain_blk_layouts);
    if (d->vc_qwax_blk_data)
        for (uint32_t i = 0; i < d->num_vc_qwax; ++i)
            n = std::max<uint64_t>(n, held(d->vc_qwax_blk_data[i].total_vc_chain_blk_count,
                                           d->vc_qwax_blk_data[i].vc_chain_blk_layouts));
    return n;
}

// The two heap widths.
struct Walk32 {
    typedef MaxHeapOff32 Heap;
    typedef Off32Elem Elem;
    static uint64_t Off(const Elem& e) { return e.off; }
    static Elem Make(uint64_t off, qwrVar* var) { return Elem{static_cast<uint32_t>(off), var}; }
    static MaxHeapOff32*& Kept(qwrNavDBState& s) { return s.heap32; }
    static constexpr bool kWide = false;
};
struct Walk64 {
    typedef MaxHeapOff64 Heap;
    typedef Off64Elem Elem;
    static uint64_t Off(const Elem& e) { return (uint64_t{e.off_h} << 32) | e.off_l; }
    static Elem Make(uint64_t off, qwrVar* var) {
        return Elem{static_cast<uint32_t>(off >> 32), static_cast<uint32_t>(off), var};
    }
    static MaxHeapOff64*& Kept(qwrNavDBState& s) { return s.heap64; }
    static constexpr bool kWide = true;
};

template <class W>
bool PopTop(typename W::Heap* heap, typename W::Elem& out) {
    if (heap->count == 0) return false;
    out = heap->elem_arr[0];
    --heap->count;
    if (heap->count) {
        heap->elem_arr[0] = heap->elem_arr[heap->count];
        heap->SiftDownRootElem();
    }
    return true;
}

// The node a record is read into before it goes into its container: a
// zeroed area the size of a node of either edition.
struct LocalNode {
    alignas(8) unsigned char bytes[sizeof(qwrAvlNode) > sizeof(qwrVCCTNRNodeUnion) ? sizeof(qwrAvlNode)
                                                                                   : sizeof(qwrVCCTNRNodeUnion)]{};
    qwrVCCNode* node() { return reinterpret_cast<qwrVCCNode*>(bytes); }
    void Clear() { std::memset(bytes, 0, sizeof bytes); }
};

}  // namespace

// ---- shared helpers ---------------------------------------------------------------------

namespace navdb {

qwrScanBuf* ChainSBuf(qwrRealObject* obj) {
    qwrScanBuf* s = nullptr;
    return obj && obj->GetVCScanBuf(1, &s) == 0 ? s : nullptr;
}

qwrScanBuf* VCSBuf(qwrRealObject* obj) {
    qwrScanBuf* s = nullptr;
    return obj && obj->GetVCScanBuf(0, &s) == 0 ? s : nullptr;
}

qwaxRC KeepRecentBlocks(qwrScanBuf* sbuf, int blocks) {
    if (!sbuf) return -1;
    if (sbuf->blk_cache) return 0;
    sbuf->blk_cache = new (std::nothrow) LRUBlockBufferCacheMgr(blocks);
    if (!sbuf->blk_cache) return -3;
    sbuf->is_dcmp = 0;  // the held block is not in the cache
    return 0;
}

void NavBusyOn(qwrRealObject* obj, const char* text) {
    if (obj && obj->busy_check == 0) sysBusyOn("%s", text);
}
void NavBusyOff(qwrRealObject* obj) {
    if (obj && obj->busy_check == 0) sysBusyOff();
}
bool NavUserAborted(qwrRealObject* obj) { return obj && obj->busy_check == 0 && sysBusyGetUserAbort() != 0; }

uint64_t ChainBlk(const qwrScanBuf* sbuf, uint64_t off) {
    return (off >> 32) * sbuf->blks_per_4g + (static_cast<uint32_t>(off) >> sbuf->blk_shift);
}

CtnrSite CtnrSiteOf(qwrRealObject* obj) {
    return CtnrSite{obj->GetQwaxVCContainer(), obj->GetVCRegions(), static_cast<uint32_t>(obj->GetXTagType())};
}

qwrVCCtnr* EnsureCtnr(qwrRealObject* obj, qwrVar* var, qwaxRC* rc, qwrFlexBuild* build) {
    if (void* c = qwrVarVCContainer(var)) {
        *rc = 0;
        return static_cast<qwrVCCtnr*>(c);
    }
    return EnsureCtnr(obj, CtnrSiteOf(obj), var, rc, build);
}

qwrVCCtnr* EnsureCtnr(qwrRealObject* obj, const CtnrSite& site, qwrVar* var, qwaxRC* rc, qwrFlexBuild* build) {
    const qwrIVCContainer* t = site.t;
    *rc = 0;
    if (void* c = qwrVarVCContainer(var)) return static_cast<qwrVCCtnr*>(c);
    // Most vars of a wide file have one or two chain records.
    constexpr uint32_t kBuildRoom = 2;
    qwrVCCtnr* c = !t ? nullptr
                   : build ? qwrFlexCreateCtnrForBuild(site.regions, site.xtag_type, kBuildRoom, *build)
                           : t->CreateVCCtnr(site.regions, site.xtag_type, 0);
    if (!c) {
        sysWarn("Out of memory, failed to allocate an avl tree.\n");
        *rc = -3;
        return nullptr;
    }
    __atomic_store_n(&qwrVarVCContainer(var), static_cast<void*>(c), __ATOMIC_SEQ_CST);
    if (obj->IsRTLComputeVar(var->idcode)) {
        t->SetCtnrCmpType(c, 2);
        t->SetCtnrFirstDupCheck(c, 0);
        obj->SetVarAVLTreeCmpfCantChange(var->idcode);
    }
    return c;
}

void DestroyVarNavDB(qwrRealObject* obj, qwrVar* var) {
    const qwrIVCContainer* t = obj->GetQwaxVCContainer();
    if (t == nullptr || var->vc_container == nullptr) return;
    t->DestroyVCCtnr(static_cast<qwrVCCtnr*>(var->vc_container));
    var->vc_container = nullptr;
}

}  // namespace navdb

qwrNavDBState::~qwrNavDBState() {
    FreeHeaps();
    qwrDisk::FreeScanBuf(&sess_sbuf);
}

void qwrNavDBState::FreeHeaps() {
    delete heap32;
    heap32 = nullptr;
    delete heap64;
    heap64 = nullptr;
    Entries().swap(entries);
    std::vector<uint32_t>().swap(bucket_heads);
    std::vector<RereadStage>().swap(stages);
    stage_of.clear();
}

namespace {

// The var's newest chain record in value-change file `file`: 0 with *off
// (0: the var has no chain) and, when asked, the idcode's holder; or -1.
qwaxRC IdcodeChainHead(qwrRealObject* obj, int64_t idcode, unsigned file, uint64_t* off,
                       qwrVarHolder** holder = nullptr) {
    *off = 0;
    qwrData20* d = obj->data20;
    if (!d || idcode < 0) return -1;
    VarManager& vm = d->var_manager;
    qwrVarHolder* h = vm.GetHolderByIdcode(idcode);
    if (!h || obj->ReadMaxStartVCChainEntryOf(idcode) != 0) return -1;
    if (holder) *holder = h;
    if (vm.wideHolders) {
        *off = static_cast<uint64_t>(vm.GetHolderLogUOff(h));
        return 0;
    }
    // Narrow holders keep no offset: the entry is read from the log.
    if (!vm.HolderHasVCOnDisk(h)) return 0;
    qwrFullVarHolder full{0};
    if (obj->ReadOneMaxStartVCChainLogUOff(idcode, &full, file) != 0) return -1;
    *off = full.word >> QWR_HOLDER_LOG_UOFF_SHIFT;
    return 0;
}
qwaxRC VarChainHead(qwrRealObject* obj, qwrVar* var, unsigned file, uint64_t* off) {
    *off = 0;
    return var ? IdcodeChainHead(obj, static_cast<uint32_t>(var->idcode), file, off) : -1;
}

// The gate-session time range of the walk (none in this build's files).
bool GateRange(qwrRealObject*, qwaxXTag&, qwaxXTag&) { return false; }

// What a walk over chain records needs, fixed for the walk.
struct WalkCtx {
    qwrRealObject* obj;
    const qwrIVCContainer* t;
    qwrScanBuf* sbuf;
    // The value-change scan buffer when a navigation record may be read in
    // one step (ReadPlainNavRecord); null when every record takes the field
    // readers (records naming their session).
    const qwrScanBuf* vbuf;
    qwrLoadNavDBMode mode;
    unsigned fileIdx;
    bool flex, rtd, wide;
    uint32_t vmIdx, firstChainBlk;
    qwaxXTag from, to;
    bool gated;  // a time range limits which records go in
    // The file lists redundant chain blocks: records in them are passed
    // over (their var's chain goes on behind them).
    bool redundant;
    qwrNavDBState* st;
    LocalNode local;
    // The heap walk's vars with a block of this walk that depends on their
    // value size (the bucket walk keeps it in each var's entry).
    std::unordered_set<const qwrVar*> sized;
};

// Null when the object cannot walk (no reader data, container table or
// chain buffer); else the context with the chain buffer's block cache on.
bool InitWalk(WalkCtx& c, qwrRealObject* obj, qwrLoadNavDBMode mode, unsigned fileIdx, bool wide, qwaxRC& rc) {
    rc = -1;
    c.obj = obj;
    c.t = obj->GetQwaxVCContainer();
    c.sbuf = ChainSBuf(obj);
    if (!obj->data20 || !c.t || !c.sbuf) return false;
    // The walks go from the newest chain block back: a record cut by the end
    // of block b is finished in block b + 1, which is then the most recently
    // used. The every-var build keeps a third block, so that b stays when the
    // walk moves on to b - 1, whose cut records are finished in b.
    rc = KeepRecentBlocks(c.sbuf, static_cast<int>(mode) == QWR_LOAD_NAV_ALL ? 3 : 2);
    if (rc != 0) return false;
    c.mode = mode;
    c.fileIdx = fileIdx;
    c.wide = wide;
    c.from = qwaxXTag{0, 0};
    c.to = qwaxXTag{0xFFFFFFFFu, 0xFFFFFFFFu};
    c.gated = GateRange(obj, c.from, c.to);
    c.flex = obj->GetQwaxVCContainerType() == VCCTNR_FLEXIBLE;
    c.rtd = obj->IsRTDReadMode();
    c.vmIdx = obj->GetVCRegions() ? obj->GetVCRegions()->file_vm_idx : 0;
    c.firstChainBlk = obj->data20->flush_hdr.ds_vc_chain_blk_cnt;
    c.redundant = obj->data20->vcl && obj->data20->vcl->rlist_head != nullptr;
    c.st = obj->data20->navdb.get();
    c.vbuf = obj->data20->fixed_hdr.beta_nav_db_vc == 1 ? nullptr : VCSBuf(obj);
    return true;
}

// The gathering of a re-read master's records, or null for any other var.
qwrNavDBState::RereadStage* StageOf(WalkCtx& c, const qwrVar* var) {
    if (c.st->stage_of.empty()) return nullptr;
    const auto it = c.st->stage_of.find(var);
    return it == c.st->stage_of.end() ? nullptr : &c.st->stages[it->second];
}

// A re-read master's gathered records into its container: sorted by start
// time, then close time, then chain offset (the writer's order), and put in
// newest first. Records a container already holds (a load after an earlier
// one) stay out, as the walk of a single chain stops at them.
void FlushStage(WalkCtx& c, qwrNavDBState::RereadStage& stage) {
    const qwrIVCContainer* t = c.t;
    std::vector<qwrNavDBState::StagedRecord>& recs = stage.recs;
    auto* ctnr = static_cast<qwrVCCtnr*>(qwrVarVCContainer(stage.master));
    std::stable_sort(recs.begin(), recs.end(),
                     [t](const qwrNavDBState::StagedRecord& a, const qwrNavDBState::StagedRecord& b) {
                         const uint64_t as = XTag64(t->GetStartXTag(&a.rec)), bs = XTag64(t->GetStartXTag(&b.rec));
                         if (as != bs) return as < bs;
                         const uint64_t ac = XTag64(t->GetCloseXTag(&a.rec)), bc = XTag64(t->GetCloseXTag(&b.rec));
                         if (ac != bc) return ac < bc;
                         return a.off < b.off;
                     });
    const bool held = ctnr && c.flex && t->CtnrHasFirstNode(ctnr);
    for (size_t i = recs.size(); i-- > 0;) {
        qwrNavDBState::StagedRecord& r = recs[i];
        int ins = 1;
        if (ctnr && !(held && t->IsNodeAtCtnrEnd(ctnr, &r.rec)))
            ins = t->InsertNode(ctnr, &r.rec, r.blk, c.vmIdx, r.extended);
        if (ins != 0 && r.blk) qwrVCMemFreeRun(c.obj->GetVCRegions(), r.blk);
    }
    recs.clear();
    stage.pending = 0;
    if (ctnr && c.fileIdx == 0) t->CompactCtnr(ctnr);
}

// Puts the records of every master still gathering into its container (the
// walk ended, or stopped early).
void FinishStages(WalkCtx& c) {
    for (qwrNavDBState::RereadStage& stage : c.st->stages)
        if (stage.pending != 0 || !stage.recs.empty()) FlushStage(c, stage);
}

// Reads the var's chain record at `off` into its container. 0 with *more
// set when the record before it (at *pred) is to be read too; any other
// answer ends the walk (the busy indicator is the caller's).
// With `build`, the var's container held nothing when the walk began and
// the records go into the build, which becomes the container's array when
// the chain ends.
qwaxRC ReadChainRecord(WalkCtx& c, uint64_t off, qwrVar* var, bool* more, uint64_t* pred,
                       qwrFlexBuild* build = nullptr, bool* sized = nullptr) {
    *more = false;
    qwrRealObject* obj = c.obj;
    const qwrIVCContainer* t = c.t;
    qwrScanBuf* sbuf = c.sbuf;
    qwrVCCtnr* ctnr = static_cast<qwrVCCtnr*>(qwrVarVCContainer(var));
    if (!ctnr) {
        QWR_CHECK(false);
        return -1;
    }
    c.local.Clear();
    qwrVCCNode* node = c.local.node();
    qwrVCCTNRNodeUnion* rec = t->GetNodeRecord(node);
    const unsigned file = c.rtd ? c.fileIdx : obj->VarPtrGetVCQWAXIdx(var, nullptr);
    obj->SetBlkIdxBlkOff(sbuf, static_cast<uint32_t>(ChainBlk(sbuf, off)), static_cast<uint32_t>(off) & sbuf->blk_mask,
                         file);
    qwaxRC rc = ChainBlk(sbuf, off) > 0xFFFFFFFFull ? -1 : obj->DecompressBlk(sbuf);
    if (rc != 0) {
        ReportReaderError(0, "Failed to decompress.\n", kRegenerateAdvice, __FILE__, __LINE__);
        return rc;
    }
    uint2 delta{0, 0};
    char extended = 0, dropped = 0;
    // The node names the file its values lie in: the walk's file in RTD
    // mode, else the var's own (a split file's var is decoded from there).
    if (c.vbuf && ReadPlainNavRecord(obj, t, sbuf, c.vbuf, rec, delta)) {
        t->SetNodeVCFileIdx(node, file);
        ++c.st->records_read;
    } else {
        // A record carrying value changes is decoded here, into a block that
        // joins the var's chain only when the walk is done: once one such
        // block depends on the var's value size, a record naming another size
        // is damage (the earlier blocks would be read with it).
        const uint32_t size = var->byte_count;
        rc = obj->ReadAndSetNavDBWithSbuf(var, delta, node, rec, extended, dropped, file);
        const bool held = sized ? *sized : c.sized.count(var) != 0;
        if (held && var->byte_count != size) {
            var->byte_count = size;
            if (rc == 0) {
                if (qwrVCMemHdr* b = t->GetNodeVCMemHdr(node)) {
                    t->SetNodeVCMemHdr(node, nullptr);  // reads the block: before it is freed
                    qwrVCMemFreeRun(obj->GetVCRegions(), b);
                }
                ReportReaderError(-1, "Data error in ReadVCOnDemand().\n", vcbuild::kUserVCData, __FILE__, __LINE__);
                rc = -1;
            }
        }
        if (rc != 0) {
            // A record that could not be read leaves the var's value size
            // as it was: a handle hands out values of that size.
            var->byte_count = size;
            return rc;
        }
        if (!held && qwrVCBlockUsesValueSize(t->GetNodeVCMemHdr(node))) {
            if (sized) *sized = true;
            else c.sized.insert(var);
        }
    }
    const int status = obj->CheckNodeAndTimeRangeStatus(var->idcode, rec, c.from, c.to);
    if (!c.wide && delta.H != 0) {
        sysWarn("Delta log offset.high must be 0 in LoadNavDB_Off32().\n");
        return -1;
    }
    const uint64_t d64 = (uint64_t{delta.H} << 32) | delta.L;
    // A delta reaching before the chain area's start, or forward: the
    // chain is damaged (a chain whose records always lie further back
    // cannot loop).
    if (d64 > off) {
        sysWarn("Delta log offset error in the navigation record.\n");
        if (qwrVCMemHdr* b = t->GetNodeVCMemHdr(node)) qwrVCMemFreeRun(obj->GetVCRegions(), b);
        return -1;
    }
    *pred = off - d64;
    qwrNavDBState::RereadStage* stage = StageOf(c, var);
    char dup = 0;
    if (static_cast<int>(c.mode) == QWR_LOAD_NAV_ARRAY) {  // the only mode with array-flow duplicates
        rc = obj->CheckVCCDupInsertInArrFlow(rec, var, c.mode, dup);
        if (rc != 0) return rc;
    }
    // A record in a redundant chain block goes into no container; the
    // var's chain is followed past it as after an insert.
    const bool redundant = c.redundant && obj->_CheckRedundanSessionIdx(static_cast<uint32_t>(ChainBlk(sbuf, off)));
    int ins = redundant ? 0 : 1;  // 1: nothing inserted
    bool consumed = false;  // the node's block went into the container
    bool boundaryDrop = false, boundarySkip = false;
    if (status <= 0 && !dup && !redundant) {
        char inserted = 0;
        obj->InsertSecNodeAfterEvent(node, var, inserted);
        // The oldest record of a value-change file of an RTD set may repeat
        // the value at the boundary to the next file.
        if (c.rtd && d64 == 0) {
            rc = KXWBoundaryRule(obj, var, node, c.fileIdx, &boundaryDrop, &boundarySkip);
            if (rc != 0) {
                if (qwrVCMemHdr* b = t->GetNodeVCMemHdr(node)) qwrVCMemFreeRun(obj->GetVCRegions(), b);
                return rc;
            }
        }
        if (dropped || boundaryDrop || boundarySkip) {
            // The decoder removed the only value of this record.
        } else if (stage) {
            try {
                stage->recs.push_back(qwrNavDBState::StagedRecord{*rec, t->GetNodeVCMemHdr(node), off,
                                                                 static_cast<uint32_t>(extended)});
                ins = 0;
                consumed = true;
            } catch (const std::bad_alloc&) {
                ins = 3;
            }
        } else if (build) {
            ins = qwrFlexCtnrBuildInsert(ctnr, *build, rec, t->GetNodeVCMemHdr(node));
            consumed = ins == 0;
        } else if (c.flex && t->CtnrHasFirstNode(ctnr) && t->IsNodeAtCtnrEnd(ctnr, rec)) {
            // Already the container's last node: the rest of the chain is in.
            if (qwrVCMemHdr* b = t->GetNodeVCMemHdr(node)) qwrVCMemFreeRun(obj->GetVCRegions(), b);
            t->CompactCtnr(ctnr);
            // Records of a growing file went in behind a chain of runs the
            // walks already follow: the new nodes join it.
            if (t->GetVarHeadVCMemHdr(var) != nullptr && t->LinkVCChunk(var, c.vmIdx) == 3) return -3;
            return 0;
        } else {
            ins = t->InsertNode(ctnr, rec, t->GetNodeVCMemHdr(node), c.vmIdx, static_cast<uint32_t>(extended));
            consumed = ins == 0;
        }
    }
    if (!consumed) {
        // The node lets go of its block before the block is freed: doing
        // so copies the block's place in the file into the node.
        if (qwrVCMemHdr* b = t->GetNodeVCMemHdr(node)) {
            t->SetNodeVCMemHdr(node, nullptr);
            qwrVCMemFreeRun(obj->GetVCRegions(), b);
        }
    }
    if (ins == 3) return -3;
    if (boundarySkip) return 0;
    if (status >= 0 && !dup && d64 != 0 && ins == 0 && ChainBlk(sbuf, *pred) >= c.firstChainBlk) {
        *more = true;
    } else if (stage) {
        // One of the master's chains has ended; with the last one its
        // records go into the container.
        if (stage->pending != 0 && --stage->pending == 0) FlushStage(c, *stage);
    } else if (!dup) {
        char added = 0;
        obj->AddNodeForDeferVar(var, added, c.fileIdx);
        if (build) qwrFlexCtnrBuildFinish(ctnr, *build);
        else if (c.fileIdx == 0 && !added) t->CompactCtnr(ctnr);
        // Nodes that went into a tree whose runs the walks already follow
        // (a growing file read again) join the chain of runs.
        if (!build && !c.flex && t->GetVarHeadVCMemHdr(var) != nullptr && t->LinkVCChunk(var, c.vmIdx) == 3)
            return -3;
    }
    return 0;
}

// The common record of an every-var build: a navigation record, lying whole
// in its chain block, of a var whose container held nothing when the walk
// began (its records go into the var's build). Does what ReadChainRecord
// does with such a record, without the steps that cannot apply to it (no
// time range, RTD set, re-read stage or array-flow duplicate). False, with
// nothing read, when the record is to take ReadChainRecord instead; true
// with *rc and, for 0, *more and *pred as ReadChainRecord gives them.
bool ReadFreshRecord(WalkCtx& c, qwrNavDBState::Entry& e, bool* more, uint64_t* pred, qwaxRC* rc) {
    *more = false;
    qwrRealObject* obj = c.obj;
    qwrScanBuf* sbuf = c.sbuf;
    const uint64_t off = e.off;
    const uint64_t blk = ChainBlk(sbuf, off);
    auto* ctnr = static_cast<qwrVCCtnr*>(qwrVarVCContainer(e.var));
    if (!ctnr || blk > 0xFFFFFFFFull) return false;
    if (c.redundant && obj->_CheckRedundanSessionIdx(static_cast<uint32_t>(blk))) return false;
    const unsigned file = e.file;
    obj->SetBlkIdxBlkOff(sbuf, static_cast<uint32_t>(blk), static_cast<uint32_t>(off) & sbuf->blk_mask, file);
    // Most records lie in the block held already: only the cursor moves.
    if (const qwaxRC drc = obj->NeedDecompressBlk(sbuf) ? obj->DecompressBlk(sbuf) : 0; drc != 0) {
        ReportReaderError(0, "Failed to decompress.\n", kRegenerateAdvice, __FILE__, __LINE__);
        *rc = drc;
        return true;
    }
    // The record is checked whole before it takes its slot of the build; a
    // damaged one is left at the cursor for ReadChainRecord to read and
    // report.
    PlainNav r;
    if (!PeekPlainNavRecord(obj, sbuf, c.vbuf, r)) return false;
    const uint64_t d64 = (uint64_t{r.f.delta.H} << 32) | r.f.delta.L;
    if (d64 > off || (!c.wide && r.f.delta.H != 0)) return false;
    sbuf->cursor += r.len;
    ++c.st->records_read;
    *pred = off - d64;
    // Written straight into the var's build: a navigation record of a
    // fresh var has no block, so it needs none of InsertNode's steps.
    qwrVCCTNRNodeUnion* slot = qwrFlexCtnrBuildNav(ctnr, e.build, r.blk, r.off, file);
    if (!slot) {
        *rc = -3;
        return true;
    }
    SetNavRecordFields(slot, r.f, obj->GetVCFileShiftedXTag(sbuf->vc_qwax_idx));
    char inserted = 0;
    obj->InsertSecNodeAfterEvent(slot, e.var, inserted);
    *rc = 0;
    if (d64 != 0 && ChainBlk(sbuf, *pred) >= c.firstChainBlk) {
        *more = true;
    } else {
        char added = 0;
        obj->AddNodeForDeferVar(e.var, added, c.fileIdx);
        qwrFlexCtnrBuildFinish(ctnr, e.build);
    }
    return true;
}

// The heap walk of either width (the walk of a heap a caller filled).
// A walk that stops early gives the vars whose chains it had not ended in
// `unfinished` (when given).
template <class W>
qwaxRC HeapWalk(qwrRealObject* obj, typename W::Heap* heap, qwrLoadNavDBMode mode, unsigned fileIdx,
                std::vector<qwrVar*>* unfinished = nullptr) {
    WalkCtx c;
    qwaxRC rc = -1;
    if (!heap || !InitWalk(c, obj, mode, fileIdx, W::kWide, rc)) return rc;
    const auto stopped = [&](qwrVar* at) {
        if (!unfinished) return;
        unfinished->push_back(at);
        for (typename W::Elem e{}; PopTop<W>(heap, e);)
            if (e.var) unfinished->push_back(e.var);
    };
    NavBusyOn(obj, W::kWide ? "QWAX Reader: decompressing data ...\n" : "QWAX Reader: decompress data ...\n");
    for (uint64_t pops = 0;; ++pops) {
        typename W::Elem top{};
        if (!PopTop<W>(heap, top)) break;
        if (!top.var) continue;
        bool more = false;
        uint64_t pred = 0;
        rc = ReadChainRecord(c, W::Off(top), top.var, &more, &pred);
        if (rc == 0 && more) {
            const qwaxRC prc = heap->InsertOneElem(W::Make(pred, top.var));
            if (prc != 0) rc = prc == -3 ? -3 : -1;
        }
        if (rc != 0) {
            NavBusyOff(obj);
            FinishStages(c);
            stopped(top.var);
            return rc;
        }
        if (pops % 4 == 0 && NavUserAborted(obj)) {
            NavBusyOff(obj);
            FinishStages(c);
            sysWarn("Abort decompressing data ...\n");
            stopped(nullptr);
            return 89;
        }
    }
    NavBusyOff(obj);
    FinishStages(c);
    return 0;
}

// Ends the builds still open (a walk that failed or stopped early).
void FinishBuilds(qwrNavDBState::Entries& entries) {
    for (qwrNavDBState::Entry& e : entries)
        if (e.build.arr) qwrFlexCtnrBuildFinish(static_cast<qwrVCCtnr*>(qwrVarVCContainer(e.var)), e.build);
}

// The chain blocks of an every-var walk decompressed ahead on the load's
// workers while the walk reads the later ones, for as long as the scope
// lives. The plan holds the blocks the walk will visit, from the last to the
// first (unless it fails): those from `visitedFrom` on and those whose
// buckets hold a var when the walk begins, so none is decompressed for
// nothing and none twice. Other blocks a var reaches only later are
// decompressed by the walk itself.
class ChainReadAhead {
    static constexpr unsigned kWalkWorkers = 2;

public:
    ChainReadAhead(qwrRealObject* obj, qwrScanBuf* sbuf, const std::vector<uint32_t>& heads,
                   const qwrNavDBState::Entries& entries, uint64_t visitedFrom) {
        qwrData20* d = obj->data20;
        const unsigned threads = qwrload::LoadThreads();
        if (threads < 2 || !d || (d->read_ahead && d->read_ahead->Active())) return;
        std::vector<qwrBlkKey> plan;
        for (size_t b = 0; b < heads.size(); ++b) {
            for (uint32_t i = heads[b]; i != qwrNavDBState::kNone; i = entries[i].next) {
                // The buffer names a block by its file too: only vars of
                // the data file (the walk of a file without split files).
                if (!entries[i].fresh || entries[i].file != 0) return;
            }
            if (b >= visitedFrom || heads[b] != qwrNavDBState::kNone)
                plan.push_back(qwrBlkKey{static_cast<uint32_t>(b), 0});
        }
        if (!d->read_ahead) d->read_ahead = new (std::nothrow) qwrBlkReadAhead();
        // Two workers keep ahead of the walk (its blocks decompress fast);
        // more only cost their start and contexts on every new object, and
        // slowed a wide load of all vars at 8 threads by a third
        // (bench/README.md).
        const unsigned workers = std::min(threads, kWalkWorkers);
        if (d->read_ahead && d->read_ahead->BeginDescending(*obj, sbuf, std::move(plan), workers)) ra_ = d->read_ahead;
    }
    ~ChainReadAhead() {
        if (ra_) ra_->End();
    }
    ChainReadAhead(const ChainReadAhead&) = delete;
    ChainReadAhead& operator=(const ChainReadAhead&) = delete;

private:
    qwrBlkReadAhead* ra_ = nullptr;
};

// The walk of a load: every chain block from the newest to the oldest, each
// once, with the vars whose next record lies in it. A var's record always
// lies before the one that points to it, so a var waits in the bucket of
// the block of its next record; the vars of one block are read in any
// order (each var's records still come newest first, which is all a
// container needs). One entry per var, one bucket head per chain block,
// both kept between loads: no heap, no per-record allocation.
// Blocks from `visitedFrom` on are each visited by the walk (unless it
// fails): where every chain of the file is walked, the chain blocks from the
// first the walks read.
qwaxRC BucketWalk(qwrRealObject* obj, qwrNavDBState& st, qwrLoadNavDBMode mode, bool wide, uint64_t visitedFrom) {
    WalkCtx c;
    qwaxRC rc = -1;
    if (!InitWalk(c, obj, mode, 0, wide, rc)) return rc;
    std::vector<uint32_t>& heads = st.bucket_heads;
    qwrNavDBState::Entries& entries = st.entries;
    // Fresh vars' records may take the short road (ReadFreshRecord).
    const bool lean = c.flex && !c.rtd && !c.gated && c.vbuf && c.st->stage_of.empty() &&
                      static_cast<int>(mode) == QWR_LOAD_NAV_ALL;
    if (static_cast<int>(mode) == QWR_LOAD_NAV_ALL && c.sbuf->blk_cache) {
        // Each chain block once per build: none is taken over from an
        // earlier load.
        c.sbuf->blk_cache->Invalidate();
        c.sbuf->is_dcmp = 0;
    }
    std::optional<ChainReadAhead> ahead;
    if (lean) ahead.emplace(obj, c.sbuf, heads, entries, visitedFrom);
    NavBusyOn(obj, wide ? "QWAX Reader: decompressing data ...\n" : "QWAX Reader: decompress data ...\n");
    uint64_t pops = 0;
    for (size_t b = heads.size(); b-- > 0;) {
        while (heads[b] != qwrNavDBState::kNone) {
            const uint32_t i = heads[b];
            qwrNavDBState::Entry& e = entries[i];
            heads[b] = e.next;
            bool more = false;
            uint64_t pred = 0;
            if (!(lean && e.fresh && ReadFreshRecord(c, e, &more, &pred, &rc)))
                rc = ReadChainRecord(c, e.off, e.var, &more, &pred, e.fresh ? &e.build : nullptr, &e.sized);
            const bool readFailed = rc != 0;
            if (rc == 0 && more) {
                // An earlier record lies in this block or an earlier one.
                const size_t pb = std::min<uint64_t>(ChainBlk(c.sbuf, pred), b);
                e.off = pred;
                e.next = heads[pb];
                heads[pb] = i;
            }
            if (rc == 0 && pops++ % 4 == 0 && NavUserAborted(obj)) {
                sysWarn("Abort decompressing data ...\n");
                rc = 89;
            }
            if (rc != 0) {
                NavBusyOff(obj);
                // The vars still waiting in a bucket, and the one whose
                // record failed, have only their newest records.
                std::vector<uint32_t> unfinished;
                if (readFailed) unfinished.push_back(i);
                for (size_t k = 0; k <= b; ++k)
                    for (uint32_t j = heads[k]; j != qwrNavDBState::kNone; j = entries[j].next) unfinished.push_back(j);
                heads.assign(heads.size(), qwrNavDBState::kNone);
                FinishBuilds(entries);
                FinishStages(c);
                for (uint32_t j : unfinished)
                    if (entries[j].made) DestroyVarNavDB(obj, entries[j].var);
                return rc;
            }
        }
    }
    NavBusyOff(obj);
    FinishBuilds(entries);
    FinishStages(c);
    return 0;
}

// The vars of a mode collected, each with the chain offset of its newest
// record, then the walk (BucketWalk; the heap walk when a damaged offset
// names a chain block no bucket array should be made for).
template <class W>
qwaxRC LoadFromFile(qwrRealObject* obj, qwrLoadNavDBMode mode, unsigned count, int* idcodes,
                    const qwaxXTag& xtag) {
    qwrData20* d = obj->data20;
    const qwrIVCContainer* t = obj->GetQwaxVCContainer();
    qwrScanBuf* sbuf = ChainSBuf(obj);
    if (!d || !t || !sbuf) return -1;
    qwrNavDBState& st = *d->navdb;
    if (d->svc.nav_db_loaded_once && st.reload_guard == 1) return 0;
    int m = static_cast<int>(mode);
    const uint32_t maxId = obj->qwrDisk::GetMaxVarIdcode();
    // With re-read pairs, only the vars asked for (their slaves' chains go
    // into their containers).
    const bool reread = RereadActive(obj);
    bool widened = false;  // every var's database read for a load of some
    st.stages.clear();
    st.stage_of.clear();
    if (st.reload_guard == 1 && !reread && (m == QWR_LOAD_NAV_ARRAY || m == QWR_LOAD_NAV_SIG_LIST)) {
        // Every var's database at once when that is small enough and the
        // offsets of every var are in memory.
        if (!st.load_nav_on_demand && !st.widen_no_more && !obj->IsAllVarsNavDBTooLarge() &&
            d->var_manager.wideHolders) {
            m = QWR_LOAD_NAV_ALL;
            widened = true;
        }
        const bool all = W::kWide ? count >= maxId : uint64_t{count} >= uint64_t{maxId} + 1;
        if (m == QWR_LOAD_NAV_ARRAY && all) m = QWR_LOAD_NAV_ALL;
    }
    mode = static_cast<qwrLoadNavDBMode>(m);
    if (m == QWR_LOAD_NAV_ALL && d->chain_log.entries_singly && !d->chain_log.log_read) {
        // Every var is looked at: every entry of the log at once.
        if (const qwaxRC rc = obj->ReadMaxStartVCChainLogUOff(); rc != 0) return rc;
    }
    unsigned last = 0;
    qwaxRC rc = obj->GetMaxSigTrvsIdxByLoadNavDBMode(mode, count, last);
    if (rc != 0) return rc;
    const bool computed = IsComputedFileType(obj);
    const bool rtd = obj->IsRTDReadMode();
    const bool flex = obj->GetQwaxVCContainerType() == VCCTNR_FLEXIBLE;
    const uint32_t firstChainBlk = d->flush_hdr.ds_vc_chain_blk_cnt;
    qwrNavDBState::Entries& entries = st.entries;
    entries.clear();
    if (m == QWR_LOAD_NAV_ALL && entries.capacity() < uint64_t{maxId} + 1) {
        // One entry per var: made at once and mapped in one step rather than
        // grown (and copied) while every var is looked at.
        try {
            entries.reserve(uint64_t{maxId} + 1);
            platVmPrefault(entries.data(), entries.capacity() * sizeof(qwrNavDBState::Entry));
        } catch (const std::bad_alloc&) {  // the entries grow as they come
        } catch (const std::length_error&) {
        }
    }
    uint64_t maxBlk = 0;
    // Every-var mode: the idcodes with a chain, all of them known.
    uint64_t chains = 0;
    bool chainsCounted = true;
    const CtnrSite site = CtnrSiteOf(obj);
    std::vector<std::pair<uint64_t, qwrVar*>> slaves;
    // An entry for the record at chain offset o of var (none for a record
    // before the first chain block the walks read): false when no entry can
    // be made.
    auto addEntry = [&](const qwrNavDBState::Entry& e, bool* added) {
        *added = false;
        const uint64_t blk = ChainBlk(sbuf, e.off);
        if (blk < firstChainBlk) return true;
        if (entries.size() >= qwrNavDBState::kNone) return false;
        entries.push_back(e);
        maxBlk = std::max(maxBlk, blk);
        *added = true;
        return true;
    };
    try {
        if (last != 0xFFFFFFFFu) {
            for (uint64_t i = 0; i <= last; ++i) {
                char continuing = 0;
                if (m == QWR_LOAD_NAV_ALL) ++st.vars_visited;
                // Every idcode: an idcode without a chain needs no var record.
                uint64_t head = 0;
                qwrVarHolder* holder = nullptr;
                if (m == QWR_LOAD_NAV_ALL) {
                    if (IdcodeChainHead(obj, static_cast<int64_t>(i), 0, &head, &holder) != 0) {
                        chainsCounted = false;
                        continue;
                    }
                    if (head == 0 && !(reread && d->svc.RereadEntry(static_cast<int>(i)))) continue;
                    ++chains;
                }
                for (uint64_t guard = 0; guard <= uint64_t{maxId} + 1; ++guard) {
                    qwrVar* var = nullptr;
                    // Every var: the var of idcode i, and the index is done.
                    auto status = static_cast<qwrObject::qwrLoadNavDBGetVarStatus>(QWR_NAVDB_VAR_DONE);
                    if (m == QWR_LOAD_NAV_ALL)
                        var = obj->GetVarPtrByVarIdcode(static_cast<int>(i));
                    else
                        status = obj->GetVarByLoadNavDBMode(mode, static_cast<unsigned>(i), idcodes, continuing, var);
                    continuing = 1;
                    if (var && m != QWR_LOAD_NAV_ALL) ++st.vars_visited;
                    if (var && !(computed && (qwrVarFlags(var) & kComputedSkipBits))) {
                        uint64_t off = head;
                        if (m != QWR_LOAD_NAV_ALL || static_cast<uint32_t>(var->idcode) != i) {
                            rc = VarChainHead(obj, var, 0, &off);
                            if (rc != 0) return rc;
                        }
                        slaves.clear();
                        if (reread) {
                            rc = RereadSlaveChains(obj, var, slaves);
                            if (rc != 0) return rc;
                            std::erase_if(slaves, [](const std::pair<uint64_t, qwrVar*>& p) { return p.first == 0; });
                        }
                        if (off != 0 || !slaves.empty()) {
                            bool skip = !st.stage_of.empty() && st.stage_of.count(var) != 0;  // listed twice
                            // A var with nodes counts as complete, except on a
                            // file still being written (or finished since its
                            // log was first read): its chain is walked
                            // again from the newest record, and the walk stops
                            // at the first record the container holds already
                            // (the flexible container's last node, a record
                            // the AVL tree finds equal), so only the records
                            // the writer added since are read.
                            const bool growing = !reread && (d->flush_hdr.file_status != 0 ||
                                                             (d->chain_log.log_read && !d->chain_log.read_when_finished));
                            if (void* c = qwrVarVCContainer(var); c && !growing) {
                                if (((qwrVarFlags(var) & QWR_VAR_INF_LOADED) || st.reload_guard == 1) &&
                                    t->GetNodeByTime(static_cast<qwrVCCtnr*>(c), &xtag))
                                    skip = true;
                            }
                            if (!skip && !slaves.empty()) {
                                // A re-read master: its chain and its slaves'
                                // chains, gathered into one stage.
                                qwrVCCtnr* ctnr = EnsureCtnr(obj, var, &rc);
                                if (!ctnr) return rc;
                                if (!flex && t->IsCtnrEmpty(ctnr)) {
                                    // Runs of two chains may share a value-change
                                    // block: the master's nodes are kept in time
                                    // order, not block order.
                                    t->SetCtnrCmpType(ctnr, QWR_AVL_CMP_TIME);
                                    t->SetCtnrCmpfCanChange(ctnr, 0);
                                }
                                qwrNavDBState::RereadStage stage;
                                stage.master = var;
                                bool added = false;
                                if (off != 0) {
                                    if (!addEntry(qwrNavDBState::Entry{off, var, qwrNavDBState::kNone, false, 0, false, {}}, &added))
                                        return -3;
                                    stage.pending += added ? 1 : 0;
                                }
                                for (const auto& sl : slaves) {
                                    if (!addEntry(qwrNavDBState::Entry{sl.first, var, qwrNavDBState::kNone, false, 0, false, {}},
                                                  &added))
                                        return -3;
                                    stage.pending += added ? 1 : 0;
                                }
                                if (stage.pending != 0) {
                                    st.stage_of.emplace(var, static_cast<uint32_t>(st.stages.size()));
                                    st.stages.push_back(std::move(stage));
                                }
                            } else if (!skip) {
                                // Every var once: the records of a var whose
                                // container holds nothing yet build its array
                                // in one step.
                                qwrNavDBState::Entry e{off, var, qwrNavDBState::kNone, false, 0, {}};
                                const bool build = m == QWR_LOAD_NAV_ALL && flex;
                                e.made = qwrVarVCContainer(var) == nullptr;
                                qwrVCCtnr* ctnr = EnsureCtnr(obj, site, var, &rc, build ? &e.build : nullptr);
                                if (!ctnr) return rc;
                                e.fresh = build && qwrFlexCtnrCanBuild(ctnr);
                                // The var's file from the holder looked up for
                                // its chain (outside RTD sets, the file's own).
                                if (e.fresh)
                                    e.file = holder && !rtd && static_cast<uint32_t>(var->idcode) == i
                                                 ? qwrHolderVCFileIdx(holder)
                                                 : obj->VarPtrGetVCQWAXIdx(var, nullptr);
                                bool added = false;
                                if (!addEntry(e, &added)) return -3;
                            }
                        }
                    }
                    if (static_cast<int>(status) == QWR_NAVDB_VAR_DONE) break;
                }
            }
        }
        if (entries.empty()) {
            // No idcode has a chain: the loads to come need not look at
            // every idcode again to find that out.
            if (widened && chains == 0 && d->flush_hdr.file_status == 0) st.widen_no_more = true;
            return 0;
        }
        // A var's newest record past the chain blocks the file holds (a
        // damaged chain offset, or a block a writer added after the header
        // was read): no bucket array or read-ahead plan is sized from it;
        // the heap walk reads it first, as the bucket walk would.
        if (maxBlk < qwrNavDBState::kMaxBuckets && maxBlk < HeldChainBlks(d)) {
            st.bucket_heads.assign(static_cast<size_t>(maxBlk) + 1, qwrNavDBState::kNone);
            for (uint32_t i = static_cast<uint32_t>(entries.size()); i-- > 0;) {
                const uint64_t blk = ChainBlk(sbuf, entries[i].off);
                entries[i].next = st.bucket_heads[blk];
                st.bucket_heads[blk] = i;
            }
            // Every chain of the file is walked: the walk visits every chain
            // block from the first the walks read to the last holding a var.
            const bool everyChain = m == QWR_LOAD_NAV_ALL && chainsCounted && chains == entries.size();
            rc = BucketWalk(obj, st, mode, W::kWide, everyChain ? firstChainBlk : maxBlk + 1);
        } else {
            unsigned bound = 0, need = 0;
            rc = obj->GetTheMaxHeapElementSize(mode, count, bound, need);
            if (rc != 0) return rc;
            auto* heap =
                static_cast<typename W::Heap*>(obj->InitialOrResetMaxHeapVCChain(bound, need, W::kWide ? 1 : 0));
            if (!heap) return -1;
            for (const qwrNavDBState::Entry& e : entries) {
                rc = heap->InsertOneElem(W::Make(e.off, e.var));
                if (rc != 0) return rc == -3 ? -3 : -1;
            }
            std::vector<qwrVar*> unfinished;
            rc = HeapWalk<W>(obj, heap, mode, 0, &unfinished);
            if (rc != 0 && !unfinished.empty()) {
                std::sort(unfinished.begin(), unfinished.end());
                for (const qwrNavDBState::Entry& e : entries)
                    if (e.made && std::binary_search(unfinished.begin(), unfinished.end(), e.var))
                        DestroyVarNavDB(obj, e.var);
            }
        }
    } catch (const std::bad_alloc&) {
        sysWarn("Out of memory, failed to allocate max_heap_vc_chain_log_uoff.\n");
        return -3;
    }
    if (rc != 0) {
        // Damage of a finished file stays; an abort or a lack of memory
        // may not.
        if (widened && d->flush_hdr.file_status == 0 && rc != 89 && rc != -3) st.widen_no_more = true;
        return rc;
    }
    if (m == QWR_LOAD_NAV_ALL) {
        // Every var is built and no later load walks again: the entry per
        // var and the block buckets go back now, and the load's value-change
        // memory takes their pages.
        qwrNavDBState::Entries().swap(entries);
        std::vector<uint32_t>().swap(st.bucket_heads);
    }
    if (m == QWR_LOAD_NAV_ALL || d->svc.load_nav_db_only_once == 1) d->svc.nav_db_loaded_once = 1;
    st.last_mode = m;
    return 0;
}

}  // namespace

// ---- the walks and the collection ----------------------------------------------------------

qwaxRC qwrRealObject::ReadNavDBFromMaxHeap_Off32(MaxHeapOff32* heap, qwrLoadNavDBMode mode, unsigned int file_idx) {
    return HeapWalk<Walk32>(this, heap, mode, file_idx);
}

qwaxRC qwrRealObject::ReadNavDBFromMaxHeap_Off64(MaxHeapOff64* heap, qwrLoadNavDBMode mode, unsigned int file_idx) {
    return HeapWalk<Walk64>(this, heap, mode, file_idx);
}

qwaxRC qwrRealObject::LoadNavDBFromFile_Off32(qwrLoadNavDBMode mode, unsigned int count, int* idcodes, qwaxXTag& xtag) {
    return LoadFromFile<Walk32>(this, mode, count, idcodes, xtag);
}

qwaxRC qwrRealObject::LoadNavDBFromFile_Off64(qwrLoadNavDBMode mode, unsigned int count, int* idcodes, qwaxXTag& xtag) {
    return LoadFromFile<Walk64>(this, mode, count, idcodes, xtag);
}

qwaxRC qwrRealObject::LoadNavDB_Off32(qwrLoadNavDBMode mode, unsigned int count, int* idcodes, qwaxXTag& xtag, char) {
    return LoadNavDBFromFile_Off32(mode, count, idcodes, xtag);
}

qwaxRC qwrRealObject::LoadNavDB_Off64(qwrLoadNavDBMode mode, unsigned int count, int* idcodes, qwaxXTag& xtag, char) {
    return LoadNavDBFromFile_Off64(mode, count, idcodes, xtag);
}

qwrObject::qwrLoadNavDBGetVarStatus qwrRealObject::GetVarByLoadNavDBMode(qwrLoadNavDBMode mode, unsigned int index,
                                                                          int* const idcodes, char continuing,
                                                                          qwrVar*& var) {
    const auto done = static_cast<qwrObject::qwrLoadNavDBGetVarStatus>(QWR_NAVDB_VAR_DONE);
    var = nullptr;
    switch (static_cast<int>(mode)) {
        case QWR_LOAD_NAV_ALL:
            var = GetVarPtrByVarIdcode(index);
            return done;
        case QWR_LOAD_NAV_ARRAY:
            if (!idcodes) {
                sysWarn("Var idcode array can't be NULL in GetVarByLoadNavDBMode().\n");
                QWR_CHECK(false);
                return done;
            }
            if (idcodes[index] >= 0) var = GetVarPtrByVarIdcode(idcodes[index]);
            return done;
        case QWR_LOAD_NAV_SIG_LIST: {
            // The entries of signal-list bucket `index`, one per call.
            qwrObjData20* od = obj_data20;
            const sysHashStruct* list = od ? &od->sig_list : nullptr;
            if (!list || !data20 || !list->buckets || index >= static_cast<unsigned>(list->nBuckets)) return done;
            void*& cursor = data20->navdb->list_cursor;
            auto* e = continuing ? (cursor ? static_cast<qwrSigListEntry*>(cursor)->next : nullptr)
                                 : static_cast<qwrSigListEntry*>(list->buckets[index]);
            cursor = e;
            if (!e) return done;
            var = e->var ? e->var : GetVarPtrByVarIdcode(e->idcode);
            return e->next ? static_cast<qwrObject::qwrLoadNavDBGetVarStatus>(QWR_NAVDB_VAR_MORE) : done;
        }
        default:
            sysWarn("Loading navigate database mode error in GetVarByLoadNavDBMode().\n");
            QWR_CHECK(false);
            return done;
    }
}

qwaxRC qwrRealObject::GetMaxSigTrvsIdxByLoadNavDBMode(qwrLoadNavDBMode mode, unsigned int count,
                                                      unsigned int& last) {
    switch (static_cast<int>(mode)) {
        case QWR_LOAD_NAV_ALL:
            last = qwrDisk::GetMaxVarIdcode();
            return 0;
        case QWR_LOAD_NAV_ARRAY:
            last = count - 1;  // count 0: -1, nothing to collect
            return 0;
        case QWR_LOAD_NAV_SIG_LIST: {
            const qwrObjData20* od = obj_data20;
            last = od && od->sig_list.buckets && od->sig_list.count > 0 ? static_cast<unsigned>(od->sig_list.nBuckets - 1)
                                                                       : 0xFFFFFFFFu;
            return 0;
        }
        default:
            last = 0xFFFFFFFFu;
            return -1;
    }
}

qwaxRC qwrRealObject::GetTheMaxHeapElementSize(qwrLoadNavDBMode mode, unsigned int count, unsigned int& bound,
                                               unsigned int& need) {
    const uint64_t m = qwrDisk::GetMaxVarIdcode();
    uint64_t a = 0;
    switch (static_cast<int>(mode)) {
        case QWR_LOAD_NAV_ALL: a = m; break;
        case QWR_LOAD_NAV_ARRAY: a = count; break;
        case QWR_LOAD_NAV_SIG_LIST: a = obj_data20 && obj_data20->sig_list.count > 0 ? obj_data20->sig_list.count : 0; break;
        default: return -1;
    }
    // Every slave chain of a re-read pair may wait in the heap as well.
    const uint64_t slaveElems = RereadActive(this) ? data20->svc.reread_pairs : 0;
    const uint64_t e = m + 1 + slaveElems, c = a + 1 + slaveElems;
    bound = static_cast<unsigned>(e > 0xFFFFFFFFull ? 0xFFFFFFFFull : e);
    need = static_cast<unsigned>(c > 0xFFFFFFFFull ? 0xFFFFFFFFull : c);
    return 0;
}

void* qwrRealObject::InitialOrResetMaxHeapVCChain(unsigned int bound, unsigned int need, char wide) {
    if (!data20) return nullptr;
    qwrNavDBState& st = *data20->navdb;
    auto reuse = [&](auto*& kept) -> void* {
        typedef std::remove_reference_t<decltype(*kept)> H;
        if (kept && kept->capacity >= need) {
            if (!kept->IsValid() || !kept->elem_arr) return nullptr;
            kept->count = 0;
            return kept;
        }
        delete kept;
        kept = nullptr;
        const uint64_t b = std::min<uint64_t>(bound, std::max<uint64_t>(need, 1));
        uint64_t c = 1;
        while (c < b) c <<= 1;
        if (c < 0x100000) c = 0x100000;
        if (c > bound) c = bound;
        if (c < b) {
            QWR_CHECK(false);
            c = b;
        }
        kept = new (std::nothrow) H(static_cast<uint32_t>(c));
        if (!kept || !kept->IsValid()) {
            delete kept;
            kept = nullptr;
            sysWarn("Out of memory, failed to allocate max_heap_vc_chain_log_uoff.\n");
            return nullptr;
        }
        return kept;
    };
    return wide ? reuse(st.heap64) : reuse(st.heap32);
}

char qwrRealObject::IsAllVarsNavDBTooLarge() {
    const uint64_t vars = uint64_t{qwrDisk::GetMaxVarIdcode()} + 1;
    const uint64_t per = uint64_t{GetSessionCount()} * 56 + 36;
    return vars * per > QWR_NAVDB_ALL_VARS_LIMIT ? 1 : 0;
}

int qwrRealObject::CheckNodeAndTimeRangeStatus(int idcode, void* rec_v, qwaxXTag& from, qwaxXTag& to) {
    qwaxXTag f{}, e{};
    if (!GateRange(this, f, e)) return 0;
    if (IsRTLComputeVar(idcode) || IsSecondaryVar(idcode)) return 0;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    auto* rec = static_cast<qwrVCCTNRNodeUnion*>(rec_v);
    if (!t || !rec) return 0;
    if (XTag64(t->GetStartXTag(rec)) > XTag64(to)) return 1;
    if (XTag64(t->GetCloseXTag(rec)) < XTag64(from)) return -1;
    return 0;
}

qwaxRC qwrRealObject::CheckVCCDupInsertInArrFlow(qwrVCCTNRNodeUnion* rec, qwrVar* var, qwrLoadNavDBMode mode,
                                                 char& dup) {
    dup = 0;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (static_cast<int>(mode) != QWR_LOAD_NAV_ARRAY || GetQwaxVCContainerType() != VCCTNR_FLEXIBLE || !t || !var ||
        !rec)
        return 0;
    auto* c = static_cast<qwrVCCtnr*>(qwrVarVCContainer(var));
    if (!c) return 0;
    if (t->GetCtnrArrFlowDup(c)) {
        dup = 1;
        return 0;
    }
    qwrVCCNode* lastNode = t->GetCtnrLastAppendedNode(c);
    qwrVCCTNRNodeUnion* l = lastNode ? t->GetNodeRecord(lastNode) : nullptr;
    if (l && t->GetVCFileIdx(l) == t->GetVCFileIdx(rec) && t->GetBlkOff(l) == t->GetBlkOff(rec) &&
        t->GetBlkIdx(l) == t->GetBlkIdx(rec) && t->GetBlkType(l) == t->GetBlkType(rec))
        dup = 1;
    return 0;
}

qwaxRC qwrRealObject::InsertSecNodeAfterEvent(void*, qwrVar*, char& inserted) {
    inserted = 0;
    return 0;
}

qwaxRC qwrRealObject::AddNodeForDeferVar(qwrVar*, char& added, unsigned int) {
    added = 0;
    return 0;
}

void qwrRealObject::SetVarAVLTreeCmpfCantChange(int idcode) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrVar* var = GetVarPtrByVarIdcode(idcode);
    if (t && var && qwrVarVCContainer(var)) t->SetCtnrCmpfCanChange(static_cast<qwrVCCtnr*>(qwrVarVCContainer(var)), 0);
}

// ---- the public calls ----------------------------------------------------------------------

qwaxRC qwrRealObject::qwrLoadNavDB(qwrLoadNavDBMode mode, unsigned int count, int* const idcodes, qwaxXTag& xtag) {
    if (IsVrtl()) return VrtlNotSupported();
    if (QWR_GEN_OF("qwrLoadNavDB") != qwrFileGen::V2x || !data20) return -1;
    if (!qwrInitVm(qwaxVM_value_change) || !GetVCRegions()) return -3;
    if (qwrDisk::GetVersion() < 23) return -1;
    if (!ChainSBuf(this) || !VCSBuf(this)) return -3;
    if (data20->flush_hdr.file_status != 0) {
        char a = 0, b = 0, c = 0, e = 0;
        Synchronize(&a, &b, &c, &e);
    }
    qwaxRC rc = ReadMaxStartVCChainLogUOff();
    if (rc != 0) return rc;
    const bool wide = data20->flush_hdr.vc_chain_is_8b != 0 || data20->flush_hdr.vc_log_uoff_is_8b != 0;
    return wide ? LoadNavDB_Off64(mode, count, idcodes, xtag, 0) : LoadNavDB_Off32(mode, count, idcodes, xtag, 0);
}

qwaxRC qwrRealObject::qwrLoadAllNavDB() {
    if (IsVrtl()) return VrtlNotSupported();
    if (QWR_GEN_OF("qwrLoadAllNavDB") != qwrFileGen::V2x || !data20) return -1;
    if (qwrDisk::GetVersion() < 23) {
        sysWarn("We don't support qwrLoadAllNavDB for QWAX version < 2.3.");
        sysWarn("The application can call qwrGetQWAXInfo to get the QWAX version.\n");
        return -1;
    }
    qwrSyncControlGuard lock(this);
    qwaxXTag max = data20->flush_hdr.max_xtag;
    return qwrLoadNavDB(static_cast<qwrLoadNavDBMode>(QWR_LOAD_NAV_ALL), 0, nullptr, max);
}
