// Loading value changes on demand (files of format 2.3 and later): after
// the navigation database of the vars is read, the nodes whose value changes
// are wanted are decoded one by one into blocks attached to the nodes. The
// nodes of all vars go through one min-heap ordered by their position in
// the file, so each value-change block is decompressed once while every
// var's run in it is decoded.
//
// Entry points: LoadSignalLOD (the loading road of qwrLoadSignals: every
// listed var in the load range), qwrLoadSignalArray (the node at one time of
// each var of an array) and ReadOrComputeVCOnDemand (one node, for the
// traversal's load on drawing).
#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "decode/vc_decode.h"
#include "load/evaluate.h"
#include "load/load_internal.h"
#include "file/qwrData20.h"
#include "file/scanbuf.h"
#include "file/services.h"
#include "load/navdb_internal.h"
#include "load/node_queue.h"
#include "load/qwrRealObject.h"
#include "file/readahead.h"
#include "sys/env.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_heaps.h"
#include "vcmem/vc_var_access.h"

using namespace navdb;

namespace {


// The region index of the file's value-change blocks.
uint32_t FileVmIdx(qwrRealObject* obj) {
    const qwrVCRegions* r = obj->GetVCRegions();
    return r ? r->file_vm_idx : 0;
}

// QWAX_ENV_DBG_SEG_INFO asks for a debug line per node (looked up once per
// load, not per node).
bool SegInfoOn() {
    const char* v = sysGetEnv("QWAX_ENV_DBG_SEG_INFO");
    return v && std::string(v) == "1";
}

// The per-node debug line of QWAX_ENV_DBG_SEG_INFO.
void SegInfo(bool on, qwrRealObject* obj, qwrVar* var, qwrVCCNode* node) {
    if (!on) return;
    const qwrIVCContainer* t = obj->GetQwaxVCContainer();
    std::fprintf(stderr, "The time segment of this idcode %lld is (%d,%d) ~ (%d,%d)",
                 static_cast<long long>(var->idcode), static_cast<int>(t->GetNodeStartXTagH(node)),
                 static_cast<int>(t->GetNodeStartXTagL(node)), static_cast<int>(t->GetNodeCloseXTagH(node)),
                 static_cast<int>(t->GetNodeCloseXTagL(node)));
}

// The region, the two configured scan buffers and, for a file still being
// written, its new data: 0 or the failure.
qwaxRC GetReady(qwrRealObject* obj) {
    if (!obj->qwrInitVm(qwaxVM_value_change) || !obj->GetVCRegions()) return -3;
    qwrScanBuf* chain = ChainSBuf(obj);
    qwrScanBuf* vc = VCSBuf(obj);
    if (!chain || !vc) return -3;
    qwaxRC rc = KeepRecentBlocks(vc);
    if (rc != 0) return rc;
    if (obj->data20->flush_hdr.file_status != 0) {
        char a = 0, b = 0, c = 0, d = 0;
        obj->Synchronize(&a, &b, &c, &d);
    }
    return 0;
}

bool BeforeOrAt(const qwaxXTag& a, const qwaxXTag& b) { return XTag64(a) <= XTag64(b); }

// Pops the smallest element: false when the heap is empty.
bool Pop(VCCMinHeap& heap, VCCMinHeapElem& e) { return heap.count != 0 && heap.RemoveMinElem(e) == 0; }

qwaxRC Push(VCCMinHeap& heap, qwrVCCNode* node, qwrVar* var) {
    VCCMinHeapElem e{node, var, 0, 0};
    return heap.InsertOneElem(e);
}

// A stream var whose last node is read: its nodes made exact.
qwaxRC FinishStreamVar(qwrRealObject* obj, qwrVar* var) {
    constexpr uint8_t kVarTypeStream = 49;
    return (qwrVarTypeByte(var) & 0x3F) == kVarTypeStream ? obj->AdjustNodesOfStream(var) : 0;
}

// The node predicates of a load's loops, the container's kind looked up once
// per load: the answers of IsNodeLoaded with IsSecondaryComputedNode, and of
// GetUnloadedDumpedNode.
class LoopNodes {
public:
    explicit LoopNodes(qwrRealObject* obj)
        : obj_(obj), t_(obj->GetQwaxVCContainer()), flex_(obj->GetQwaxVCContainerType() == VCCTNR_FLEXIBLE) {}
    // The node is to be decoded: not loaded, and not the second of a
    // computed pair (an event node of the flexible container).
    bool Wanted(qwrVCCNode* node) const {
        if (t_->IsNodeLoaded(node)) return false;
        return flex_ ? !EventNode(node) : !obj_->IsSecondaryComputedNode(node);
    }
    // The first node from node on that is neither loaded nor such an event
    // node, or null.
    qwrVCCNode* Unloaded(qwrVCCNode* node) const {
        if (!flex_) return static_cast<qwrVCCNode*>(obj_->GetUnloadedDumpedNode(node));
        for (; node; node = t_->GetNextNode(node))
            if (!EventNode(node) && !t_->IsNodeLoaded(node)) return node;
        return nullptr;
    }

private:
    bool EventNode(qwrVCCNode* node) const {
        if (!t_->IsNodeTyped(node)) return false;
        const uint32_t kind = t_->GetNodeKind(node);
        return kind == QWR_SLOT_EVENT || kind == QWR_SLOT_EVENT_VC;
    }

    qwrRealObject* obj_;
    const qwrIVCContainer* t_;
    bool flex_;
};

// The first node of a var whose nodes may be decoded before its chain is
// linked, or null: no node of it has a block yet, and nothing read while
// its nodes are decoded looks through its chain for a neighbour's block (the
// boundary checks of computed vars and of P2S signals; a stream var's
// decoding changes other nodes).
qwrVCCNode* PlainFirstNode(qwrRealObject* obj, const qwrIVCContainer* t, qwrVar* var, qwrVCCtnr* ctnr) {
    constexpr uint8_t kVarTypeStream = 49;
    if ((qwrVarFlags(var) & QWR_VARF_COMPUTED_CHECK) || (qwrVarTypeByte(var) & 0x3F) == kVarTypeStream) return nullptr;
    if (t->GetVarHeadVCMemHdr(var) || t->GetVarTailVCMemHdrRaw(var)) return nullptr;
    if (obj->IsRTLComputeVar(var->idcode)) return nullptr;  // P2S signals among them
    return qwrFlexFirstPlainNode(ctnr);
}

// ---- decompressing ahead ----

using Seeds = std::vector<std::pair<qwrVCCNode*, qwrVar*>>;

// The value-change block the frame will decompress for a node, as
// qwrDisk::ReadVCOnDemand picks it: false for a node it returns from without
// reading (no value changes, values in memory, an event or computed block,
// a chain block).
bool NodeBlock(qwrRealObject* obj, const qwrIVCContainer* t, qwrVar* var, qwrVCCNode* node, qwrBlkKey& key) {
    qwrVCCTNRNodeUnion* rec = t->GetNodeRecord(node);
    if (!rec || t->GetVCCount(rec) == 0 || t->GetBlkType(rec) == QWR_NAV_BLK_CHAIN) return false;
    if (qwrVCMemHdr* b = t->GetNodeVCMemHdr(node))
        if (IsVCMemHdrUsable(b) || (b->format_info & (QWR_VCMEM_EVENT | QWR_VCMEM_KRD_GATE)) != 0) return false;
    key.blk_idx = t->GetBlkIdx(rec);
    key.vc_qwax_idx = obj->GetQwaxVCContainerType() == VCCTNR_FLEXIBLE || obj->IsRTDReadMode()
                          ? t->GetVCFileIdx(rec)
                          : obj->VarPtrGetVCQWAXIdx(var, nullptr);
    return true;
}

// The value-change blocks DecodeNodes will decompress from these seeds: each
// var's nodes as the loop goes on through them. Stream vars are left out
// (their decoding may remove later nodes): their blocks are read by the
// decoder itself. Without memory for the plan it is empty: the decoder then
// reads every block itself.
std::vector<qwrBlkKey> PlanBlocks(qwrRealObject* obj, const Seeds& seeds, bool whole, char ranged, qwaxXTag* end,
                                  uint64_t* planned_nodes) try {
    constexpr uint8_t kVarTypeStream = 49;
    const qwrIVCContainer* t = obj->GetQwaxVCContainer();
    const bool firstOnly = obj->IsLoadSignalsOnlyAtFileMinXTag() != 0;
    const LoopNodes nodes(obj);
    std::vector<qwrBlkKey> plan;
    // Each block is planned once: the blocks of the first value-change file
    // are marked in a bitmap (indexes below 2^24); others may repeat (the
    // read-ahead drops repeats).
    constexpr uint32_t kMarkedBlocks = 1u << 24;
    std::vector<uint64_t> planned;
    auto add = [&](const qwrBlkKey& key) {
        if (key.vc_qwax_idx == 0 && key.blk_idx < kMarkedBlocks) {
            const size_t word = key.blk_idx / 64;
            const uint64_t bit = uint64_t{1} << (key.blk_idx % 64);
            if (word >= planned.size()) planned.resize(word + 1, 0);
            if (planned[word] & bit) return;
            planned[word] |= bit;
        }
        plan.push_back(key);
    };
    for (const auto& [seed, var] : seeds) {
        if ((qwrVarTypeByte(var) & 0x3F) == kVarTypeStream) continue;
        for (qwrVCCNode* node = seed; node;) {
            qwrBlkKey key{};
            if (nodes.Wanted(node) && NodeBlock(obj, t, var, node, key)) {
                add(key);
                ++*planned_nodes;
            }
            if (firstOnly) break;
            qwrVCCNode* next = nodes.Unloaded(t->GetNextNode(node));
            if (!next) break;
            VCCMinHeapElem ne{next, var, 0, 0};
            if (!whole && !obj->DoesElementNeedBeLoad(&ne, ranged, end) && !obj->DoesEventVarNeedToFullLoad(var))
                break;
            node = next;
        }
    }
    return plan;
} catch (const std::bad_alloc&) {
    return {};
}

using NodeQueue = qwrNodeQueue<qwrVCCNode, qwrVar>;

// The decoding state's chain appends on for the life of a decode loop.
class ChainAppends {
public:
    ChainAppends(qwrRealObject* obj, bool on) : st_(on ? obj->GetVCDecodeState() : nullptr) {
        if (st_) st_->chain_appends = 1;
    }
    ~ChainAppends() {
        if (!st_) return;
        st_->chain_appends = 0;
        st_->append_node = nullptr;
    }
    ChainAppends(const ChainAppends&) = delete;
    ChainAppends& operator=(const ChainAppends&) = delete;

private:
    qwrVCDecodeState* st_;
};

// The calling thread's decode loop: queued nodes in file order, each var
// going on to its next node (whole: every node of a var up to its last;
// else up to end).
class CallingRoad {
public:
    CallingRoad(qwrRealObject* obj, bool whole, char ranged, qwaxXTag* end)
        : obj_(obj),
          t_(obj->GetQwaxVCContainer()),
          whole_(whole),
          ranged_(ranged),
          end_(end),
          seg_info_(SegInfoOn()),
          first_only_(obj->IsLoadSignalsOnlyAtFileMinXTag() != 0),
          key_of_(qwrVCCNodeKeyFn(obj->GetQwaxVCContainerType())),
          nodes_(obj) {}

    // May throw std::bad_alloc.
    void Reserve(const Seeds& seeds) {
        uint64_t maxBlk = 0;
        for (const auto& [node, var] : seeds) maxBlk = std::max<uint64_t>(maxBlk, Key(node));
        queue_.Reserve(maxBlk, seeds.size());
    }
    // May throw std::bad_alloc.
    void Push(qwrVCCNode* node, qwrVar* var) {
        uint32_t blk = 0, off = 0;
        key_of_(node, &blk, &off);
        queue_.Push(node, var, blk, off);
    }
    uint32_t Key(qwrVCCNode* node) const {
        uint32_t blk = 0, off = 0;
        key_of_(node, &blk, &off);
        return blk;
    }
    // Decodes the queued nodes of blocks before limit, each var going on to
    // its nodes before limit: 0, or the failure after its report (and after
    // the busy report ends).
    qwaxRC Run(uint64_t limit) {
        const uint32_t vm = FileVmIdx(obj_);
        for (;;) {
            NodeQueue::Item e{};
            if (held_) {
                if (carry_.blk_idx >= limit) return 0;
                e = carry_;
                held_ = false;
            } else {
                try {
                    if (!queue_.Pop(e)) return 0;
                } catch (const std::bad_alloc&) {
                    NavBusyOff(obj_);
                    sysWarn("Out of memory, failed to allocate an VC container heap tree.\n");
                    return -3;
                }
                if (e.blk_idx >= limit) {
                    carry_ = e;
                    held_ = true;
                    return 0;
                }
            }
            qwrVCCNode* node = e.node;
            qwrVar* var = e.var;
            // The node the walk goes on from: a node that the decoding deletes
            // (a stream node that gave its begins away) is not touched again.
            qwrVCCNode* after = t_->GetNextNode(node);
            if (nodes_.Wanted(node)) {
                qwrVCCNode* n = node;
                const qwaxRC rc = obj_->ReadVCOnDemand(var, n, nullptr, nullptr);
                if (rc != 0) {
                    NavBusyOff(obj_);
                    ReportReaderError(0, "Failed to read value change.\n", kRegenerateAdvice, __FILE__, __LINE__);
                    return rc;
                }
                node = n;
                if (node) {
                    SegInfo(seg_info_, obj_, var, node);
                    after = t_->GetNextNode(node);
                }
            }
            if (queue_.size() % 4 == 0 && NavUserAborted(obj_)) {
                NavBusyOff(obj_);
                sysWarn("Abort decompressing and reading value changes ...\n");
                return 89;
            }
            if (first_only_) {
                t_->LinkVCChunk(var, vm);
                continue;
            }
            qwrVCCNode* next = nodes_.Unloaded(after);
            if (!next) {
                const qwaxRC rc = FinishStreamVar(obj_, var);
                if (rc != 0) {
                    NavBusyOff(obj_);
                    return rc;
                }
                t_->LinkVCChunk(var, vm);
                continue;
            }
            VCCMinHeapElem ne{next, var, 0, 0};
            if (whole_ || obj_->DoesElementNeedBeLoad(&ne, ranged_, end_) || obj_->DoesEventVarNeedToFullLoad(var)) {
                try {
                    Push(next, var);
                } catch (const std::bad_alloc&) {
                    NavBusyOff(obj_);
                    sysWarn("Out of memory, failed to allocate an VC container heap tree.\n");
                    return -3;
                }
            } else {
                t_->LinkVCChunk(var, vm);
            }
        }
    }

private:
    qwrRealObject* obj_;
    const qwrIVCContainer* t_;
    bool whole_;
    char ranged_;
    qwaxXTag* end_;
    bool seg_info_;
    bool first_only_;
    VCCNodeKeyFn key_of_;
    LoopNodes nodes_;
    NodeQueue queue_;
    NodeQueue::Item carry_{};  // popped, of a block at or after the last limit
    bool held_ = false;
};

// ---- decoding on several threads ----

// Above every block index.
constexpr uint64_t kBeyondBlocks = uint64_t{1} << 32;

// One share of a load decoded beside the others: its vars (each var's
// nodes all decoded by one share, in order), its own decoding state and its
// view of the blocks held for the load.
struct Share {
    struct Cursor {
        qwrVCCNode* node;  // the next node to decode; null when the var is done or handed back
        qwrVar* var;
        uint64_t key;      // the node's block (the queue's key); beyond every block when node is null
    };
    std::vector<Cursor> vars;
    Seeds handed;                  // nodes handed back in the current window
    std::vector<qwrVar*> finished; // vars whose last node is read
    qwrVCDecodeState state;
    qwrScanBuf view{};
};

// The nodes of one share's vars in blocks before limit. A node that fails
// (or would report anything, or needs what only the calling thread may
// touch) is handed back with the rest of its var.
void DecodeShare(qwrRealObject* obj, Share& share, const CallingRoad& keys, const LoopNodes& nodes, uint64_t limit) {
    const qwrIVCContainer* t = obj->GetQwaxVCContainer();
    const sysMessageHold hold;
    const qwrVCWorkerBinding bound(obj, &share.state, &share.view);
    // Each var's next block is kept with it: the vars with nothing in the
    // window are passed over without touching their nodes.
    for (Share::Cursor& c : share.vars) {
        while (c.key < limit) {
            qwrVCCNode* node = c.node;
            qwrVCCNode* after = t->GetNextNode(node);
            if (nodes.Wanted(node)) {
                qwrVCCNode* n = node;
                if (obj->ReadVCOnDemand(c.var, n, nullptr, nullptr) != 0) {
                    share.handed.emplace_back(node, c.var);
                    c.node = nullptr;
                    c.key = kBeyondBlocks;
                    break;
                }
                if (n) after = t->GetNextNode(n);
            }
            c.node = nodes.Unloaded(after);
            c.key = c.node ? keys.Key(c.node) : kBeyondBlocks;
            if (!c.node) share.finished.push_back(c.var);
        }
    }
}

// A load whose nodes are small (more than this many per planned block on
// average, each a handful of value changes) stays with the calling
// thread's decoder: decoding such a node is mostly reaching its records
// and its var, which the navigation build has just made on the calling
// thread; on other threads that costs more than it saves (bench/README.md:
// 1,261 nodes a block, ten changes a node, slower on 2 to 8 threads; 25
// nodes a block, 500 changes a node, faster from 2 threads on).
constexpr uint64_t kMaxNodesPerBlockOnThreads = 256;

// The same holds for decompressing ahead on workers (the read-ahead road):
// the decoding of such a load is nearly all the calling thread's work, the
// decompression it gives away a small part of it, and the plan (a pass over
// every node before the decoding) and the workers' set-up cost more than
// that (bench/README.md: 1,261 nodes a block, slower on 2 to 8 threads).
// Each var of the load has a node to decode, so a load of more vars than
// this many per value-change block of the file has such small nodes
// whatever its plan would say (nodes of chain blocks, which no worker
// decompresses, aside): it is not planned at all.
bool SmallNodesForCertain(qwrRealObject* obj, const Seeds& seeds) {
    const qwrData20* d = obj->data20;
    // The blocks of split value-change files are not counted here.
    if (!d || d->num_vc_qwax != 0 || obj->IsRTDReadMode()) return false;
    return seeds.size() > kMaxNodesPerBlockOnThreads * uint64_t{d->flush_hdr.total_vc_blk_count};
}

// Threads that decode one load at most: on this machine 8 measured slower
// than 4 (bench/README.md).
constexpr unsigned kMaxDecodingThreads = 4;

// Blocks per share held at once.
constexpr size_t kWindowBlocksPerShare = 4;

// A whole load of the flexible container with plain vars among its seeds
// (threadable: the seeds that are plain), on `threads` threads: the planned
// blocks are decompressed a window at a time and held, the plain vars'
// nodes of each window are decoded by the shares at once, then the calling
// thread decodes the nodes handed back and those of the other seeds in the
// window, in file order. 1 (nothing done) when the load is not for threads.
qwaxRC DecodeOnThreads(qwrRealObject* obj, const Seeds& seeds, const std::vector<uint8_t>& threadable,
                       unsigned threads, std::vector<qwrBlkKey>& plan) {
    qwrData20* d = obj->data20;
    qwrScanBuf* vc = nullptr;
    qwrVCRegions* regions = obj->GetVCRegions();
    if (threads < 2 || !d || !regions || obj->IsRTDReadMode() || SegInfoOn() || obj->GetVCScanBuf(0, &vc) != 0 ||
        !vc || !regions->InitVm(regions->file_vm_idx))
        return 1;
    if (!d->read_ahead) d->read_ahead = new (std::nothrow) qwrBlkReadAhead();
    qwrBlkReadAhead* ra = d->read_ahead;
    if (!ra || !ra->BeginHeld(*obj, vc, std::move(plan), threads)) return 1;
    struct EndHeld {
        qwrBlkReadAhead* ra;
        ~EndHeld() { ra->End(); }
    } endHeld{ra};
    const unsigned count = ra->Workers();
    if (count < 2) return 1;

    const qwrIVCContainer* t = obj->GetQwaxVCContainer();
    const uint32_t vm = FileVmIdx(obj);
    const LoopNodes nodes(obj);
    CallingRoad road(obj, true, 0, nullptr);
    std::vector<Share> shares;
    try {
        shares = std::vector<Share>(count);
        road.Reserve(seeds);
        // Each share takes a run of the vars as listed: vars next to each
        // other keep their nodes and blocks close together, and a thread
        // that writes them does not share cache lines with the others.
        const size_t plain = static_cast<size_t>(std::count(threadable.begin(), threadable.end(), uint8_t{1}));
        size_t next = 0;
        for (size_t i = 0; i < seeds.size(); ++i) {
            if (threadable[i])
                shares[next++ * count / plain].vars.push_back(
                    Share::Cursor{seeds[i].first, seeds[i].second, road.Key(seeds[i].first)});
            else
                road.Push(seeds[i].first, seeds[i].second);
        }
        // A var is handed back or finished once: the shares' lists never
        // grow on their threads.
        for (Share& share : shares) {
            share.handed.reserve(share.vars.size());
            share.finished.reserve(share.vars.size());
        }
    } catch (const std::bad_alloc&) {
        return 1;  // the calling thread's road, from the start
    }
    for (Share& share : shares) {
        qwrVCPrepareWorkerState(obj, share.state);
        // A head of the value-change buffer's geometry and stream, without
        // a data area: its blocks are the held ones.
        share.view = *vc;
        share.view.begin = share.view.end = share.view.cursor = share.view.dcmp_end = nullptr;
        share.view.is_dcmp = 0;
        share.view.read_rc = 0;
        share.view.blk_cache = nullptr;
        share.view.handed_buf = nullptr;
        share.view.held_from = ra;
    }

    NavBusyOn(obj, "QWAX Reader: decompressing and reading value changes ...\n");
    _vmalloc_s* region = regions->Get(vm);
    const std::vector<qwrBlkKey>& blocks = ra->Plan();
    const size_t window = kWindowBlocksPerShare * count;
    // A window's blocks and the next one (runs may go on into it).
    const auto span = [&](size_t first) {
        return std::make_pair(first, std::min(first + window + 1, blocks.size()));
    };
    ra->Hold(*obj, span(0).first, span(0).second);
    for (size_t first = 0;; first += window) {
        const size_t last = std::min(first + window, blocks.size());
        const bool final = last >= blocks.size();
        const uint64_t limit = final ? kBeyondBlocks : blocks[last].blk_idx;
        // The workers decompress the next window while the shares decode
        // this one.
        sysVmSetShared(region, true);
        ra->RunOnAll(
            count, [&](unsigned i) { DecodeShare(obj, shares[i], road, nodes, limit); },
            [&] {
                if (!final) ra->HoldNext(*obj, span(last).first, span(last).second);
            });
        sysVmSetShared(region, false);
        qwaxRC rc = 0;
        try {
            for (Share& share : shares) {
                for (const auto& [node, var] : share.handed) road.Push(node, var);
                share.handed.clear();
            }
        } catch (const std::bad_alloc&) {
            NavBusyOff(obj);
            sysWarn("Out of memory, failed to allocate an VC container heap tree.\n");
            rc = -3;
        }
        if (rc == 0) rc = road.Run(limit);
        if (rc == 0 && NavUserAborted(obj)) {
            NavBusyOff(obj);
            sysWarn("Abort decompressing and reading value changes ...\n");
            rc = 89;
        }
        if (rc != 0) {
            for (const auto& [seed, var] : seeds) t->LinkVCChunk(var, vm);
            return rc;
        }
        for (Share& share : shares) {
            for (qwrVar* var : share.finished) t->LinkVCChunk(var, vm);
            share.finished.clear();
        }
        if (final) break;
        ra->HoldSwap(span(last).first, span(last).second);
    }
    NavBusyOff(obj);
    return 0;
}

// The decode loop of the seeds' nodes in file order. whole: every node of a
// var up to its last; else up to end. The caller's var links are made at
// the end.
// appends: some seeds' vars have no chain yet (PlainFirstNode: those marked
// in threadable, which threads may decode); each var's chain is linked whole
// when the loop fails, as every var's is when its last node is read.
qwaxRC DecodeNodes(qwrRealObject* obj, const Seeds& seeds, bool whole, char ranged, qwaxXTag* end, bool appends,
                   const std::vector<uint8_t>& threadable) {
    const qwrIVCContainer* t = obj->GetQwaxVCContainer();
    const unsigned threads = qwrload::LoadThreads();
    const bool planned = threads >= 2 && !SmallNodesForCertain(obj, seeds);
    uint64_t plannedNodes = 0;
    std::vector<qwrBlkKey> plan =
        planned ? PlanBlocks(obj, seeds, whole, ranged, end, &plannedNodes) : std::vector<qwrBlkKey>{};
    const bool smallNodes = plannedNodes > kMaxNodesPerBlockOnThreads * plan.size();
    const uint32_t vm = FileVmIdx(obj);
    const ChainAppends chainAppends(obj, appends);
    if (appends && whole && planned && threadable.size() == seeds.size() && !smallNodes) {
        std::vector<qwrBlkKey> held = plan;
        const qwaxRC rc = DecodeOnThreads(obj, seeds, threadable, std::min(threads, kMaxDecodingThreads), held);
        if (rc != 1) return rc;
    }
    // Many small nodes per block: no workers either (the calling thread
    // decompresses as it decodes).
    const qwrload::ReadAheadScope ahead(obj, smallNodes ? 1 : threads, std::move(plan));
    CallingRoad road(obj, whole, ranged, end);
    NavBusyOn(obj, "QWAX Reader: decompressing and reading value changes ...\n");
    try {
        road.Reserve(seeds);
        for (const auto& [node, var] : seeds) road.Push(node, var);
    } catch (const std::bad_alloc&) {
        NavBusyOff(obj);
        sysWarn("Out of memory, failed to allocate an VC container heap tree.\n");
        return -3;
    }
    const qwaxRC rc = road.Run(kBeyondBlocks);
    if (rc != 0) {
        if (appends)
            for (const auto& [seed, var] : seeds) t->LinkVCChunk(var, vm);
        return rc;
    }
    NavBusyOff(obj);
    return 0;
}

}  // namespace

// ---- node predicates ----------------------------------------------------------------------

void* qwrRealObject::GetUnloadedDumpedNode(void* node_v) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    auto* node = static_cast<qwrVCCNode*>(node_v);
    if (!node || !t) return nullptr;
    if (GetQwaxVCContainerType() == VCCTNR_FLEXIBLE) {
        for (; node; node = t->GetNextNode(node)) {
            const uint32_t kind = t->IsNodeTyped(node) ? t->GetNodeKind(node) : QWR_SLOT_PLAIN;
            if (!t->IsNodeLoaded(node) && kind != QWR_SLOT_EVENT && kind != QWR_SLOT_EVENT_VC) return node;
        }
        return nullptr;
    }
    if (GetQwaxVCContainerType() == VCCTNR_AVL) {
        for (qwrVCMemHdr* b = t->GetNodeVCMemHdr(node); b; b = t->GetNextVCMemHdrRaw(b))
            if (b->vc_elem_count == 0 && !(b->format_info & QWR_VCMEM_KRD_GATE))
                return t->GetVCMemHdrNode(b);
        // A node not linked yet: the nodes themselves.
        if (!t->GetNodeVCMemHdr(node)) {
            for (; node; node = t->GetNextNode(node))
                if (!t->IsNodeLoaded(node)) return node;
        }
        return nullptr;
    }
    QWR_CHECK(false);
    return nullptr;
}

bool qwrRealObject::IsVCCSecondaryComputedNode(void* node_v) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    auto* node = static_cast<qwrVCCNode*>(node_v);
    if (!t || !node || GetQwaxVCContainerType() != VCCTNR_FLEXIBLE || !t->IsNodeTyped(node)) return false;
    const uint32_t kind = t->GetNodeKind(node);
    return kind == QWR_SLOT_EVENT || kind == QWR_SLOT_EVENT_VC;
}

char qwrRealObject::IsSecondaryComputedNode(void* node_v) {
    if (GetQwaxVCContainerType() == VCCTNR_FLEXIBLE) return IsVCCSecondaryComputedNode(node_v) ? 1 : 0;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrVCMemHdr* b = t && node_v ? t->GetNodeVCMemHdr(static_cast<qwrVCCNode*>(node_v)) : nullptr;
    return b && (b->format_info & QWR_VCMEM_KRD_GATE) ? 1 : 0;
}

bool qwrRealObject::DoesElementNeedBeLoad(VCCMinHeapElem* elem, char ranged, qwaxXTag* end) {
    if (!elem || !elem->var || !elem->node) return false;
    // A stream var's later nodes may hold begins of the nodes loaded: it is
    // loaded to its end.
    constexpr uint8_t kVarTypeStream = 49;
    if ((qwrVarTypeByte(elem->var) & 0x3F) == kVarTypeStream) return true;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwaxXTag limit{0xFFFFFFFFu, 0xFFFFFFFFu};
    if (ranged == 1 && end) limit = *end;
    return BeforeOrAt(t->GetNodeStartXTag(static_cast<qwrVCCNode*>(elem->node)), limit);
}

qwaxRC qwrRealObject::ReadOrComputeVCOnDemand(qwrVar* var, void*& node, qwaxXTag*, qwaxXTag*, char) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (!node || !t || !var) return -1;
    auto* n = static_cast<qwrVCCNode*>(node);
    if (!t->GetNodeVCMemHdr(n) && !t->GetNodeRecord(n)) return -1;
    const qwaxRC rc = qwrDisk::ReadVCOnDemand(var, n, nullptr, nullptr);
    node = n;
    return rc;
}

// ---- the first-node-only switch -------------------------------------------------------------

namespace {
bool OnDemandFile(qwrRealObject* obj) {
    return obj->Gen() == qwrFileGen::V2x && obj->data20 && obj->qwrDisk::GetVersion() >= 23;
}

// The chain-log read of a load: where navigation is built for the listed
// vars only, only their entries are read, as each is asked for; otherwise
// every var's entry at once.
qwaxRC ReadChainEndsForLoad(qwrRealObject* obj) {
    if (obj->data20->navdb->load_nav_on_demand || obj->IsAllVarsNavDBTooLarge())
        return obj->PrepareMaxStartVCChainEntries();
    return obj->ReadMaxStartVCChainLogUOff();
}
}  // namespace

void qwrRealObject::qwrEnableLoadSignalsOnlyAtFileMinXTag() {
    if (OnDemandFile(this)) data20->navdb->first_node_only = 1;
}

void qwrRealObject::qwrDisableLoadSignalsOnlyAtFileMinXTag() {
    if (OnDemandFile(this)) data20->navdb->first_node_only = 0;
}

char qwrRealObject::IsLoadSignalsOnlyAtFileMinXTag() {
    return OnDemandFile(this) && data20->navdb->first_node_only ? 1 : 0;
}

// ---- the loading road of the signal list ----------------------------------------------------

qwaxRC qwrRealObject::LoadSignalLOD(char nav, char ranged, qwaxXTag* begin, qwaxXTag* end) {
    if (Gen() == qwrFileGen::V1x) {
        ReportReaderError(0, "",
                          "We don't support load on demand for QWAX 1.x format.\nThe application can call "
                          "qwrGetQWAXInfo to get the QWAX version.\n",
                          __FILE__, __LINE__);
        return -1;
    }
    if (!data20) return -1;
    if (qwrDisk::GetVersion() < 23) {
        sysWarn("We don't support load on demand from QWAX 2.0 to QWAX 2.2.\n");
        sysWarn("The application can call qwrGetQWAXInfo to get the QWAX version.\n");
        return -1;
    }
    if (GetSessionCount() == 0) return 0;
    qwaxRC rc = GetReady(this);
    if (rc != 0) return rc;
    rc = ReadChainEndsForLoad(this);
    if (rc != 0) return rc;
    if (ExistStringTypeVC()) {
        rc = ReadStringTypeVC();
        if (rc != 0) return rc;
    }
    const bool wide = data20->flush_hdr.vc_chain_is_8b != 0 || data20->flush_hdr.vc_log_uoff_is_8b != 0;
    return wide ? LoadSignalLOD_Off64(nav, ranged, begin, end) : LoadSignalLOD_Off32(nav, ranged, begin, end);
}

qwaxRC qwrRealObject::LoadSignalLOD_Off32(char nav, char ranged, qwaxXTag* begin, qwaxXTag* end) {
    qwaxXTag max = data20 ? *data20->max_xtag_ptr : qwaxXTag{0, 0};
    const auto mode = static_cast<qwrLoadNavDBMode>(QWR_LOAD_NAV_SIG_LIST);
    const qwaxRC rc = IsRTDReadMode() ? KXW_LoadNavDB(mode, 0, nullptr, max) : LoadNavDB_Off32(mode, 0, nullptr, max, nav);
    return rc != 0 ? rc : LoadSignalLOD_ReadVC(ranged, begin, end);
}

qwaxRC qwrRealObject::LoadSignalLOD_Off64(char nav, char ranged, qwaxXTag* begin, qwaxXTag* end) {
    qwaxXTag max = data20 ? *data20->max_xtag_ptr : qwaxXTag{0, 0};
    const auto mode = static_cast<qwrLoadNavDBMode>(QWR_LOAD_NAV_SIG_LIST);
    const qwaxRC rc = IsRTDReadMode() ? KXW_LoadNavDB(mode, 0, nullptr, max) : LoadNavDB_Off64(mode, 0, nullptr, max, nav);
    return rc != 0 ? rc : LoadSignalLOD_ReadVC(ranged, begin, end);
}

qwaxRC qwrRealObject::LoadSignalLOD_ReadVC(char ranged, qwaxXTag* begin, qwaxXTag* end) {
    const qwrIVCContainer* t = GetQwaxVCContainer();
    qwrObjData20* od = obj_data20;
    if (!t || !od || !data20) return -1;
    const sysHashStruct& list = od->sig_list;
    const bool useRange = ranged == 1 && begin && end;
    const bool computed = IsComputedFileType(this);
    const uint32_t vm = FileVmIdx(this);
    const LoopNodes nodes(this);
    // A whole load of the flexible container: a var none of whose nodes has
    // a block yet gets no empty headers before its nodes are decoded (its
    // chain is made of its blocks as they come, then linked whole).
    const bool appendable = !useRange && GetQwaxVCContainerType() == VCCTNR_FLEXIBLE && !IsRTDReadMode() &&
                            !IsLoadSignalsOnlyAtFileMinXTag();
    bool appends = false;
    // At most one seed per listed var: made once at that size rather than
    // grown by doubling, whose outgrown arrays stay in the process's heap.
    Seeds seeds;
    std::vector<uint8_t> threadable;  // per seed: a var none of whose nodes has a block yet
    try {
        seeds.reserve(static_cast<size_t>(list.count > 0 ? list.count : 0));
        threadable.reserve(seeds.capacity());
    } catch (const std::bad_alloc&) {
        return -3;
    }
    for (int b = 0; list.buckets && b < list.nBuckets; ++b) {
        for (auto* e = static_cast<qwrSigListEntry*>(list.buckets[b]); e; e = e->next) {
            qwrVar* var = e->var ? e->var : GetVarPtrByVarIdcode(e->idcode);
            if (!var) continue;
            if (computed && (qwrVarFlags(var) & kComputedSkipBits)) continue;
            auto* ctnr = static_cast<qwrVCCtnr*>(qwrVarVCContainer(var));
            if (!ctnr) continue;  // no value changes in the file
            qwrVCCNode* first = appendable ? PlainFirstNode(this, t, var, ctnr) : nullptr;
            const bool plain = first != nullptr;
            if (first) {
                appends = true;
            } else {
                t->LinkVCChunk(var, vm);
                if (!useRange) {
                    qwrVCMemHdr* head = t->GetVarHeadVCMemHdr(var);
                    if (!head) {
                        if (t->IsCtnrEmpty(ctnr)) continue;
                        QWR_CHECK(false);
                        return -1;
                    }
                    first = t->GetVCMemHdrNode(head);
                } else {
                    first = t->GetNodeByTime(ctnr, begin);
                    if (!first) first = qwrVCCEarliestNode(t, ctnr);
                }
            }
            if (qwrVCCNode* node = nodes.Unloaded(first)) {
                try {
                    seeds.emplace_back(node, var);
                    threadable.push_back(plain ? 1 : 0);
                } catch (const std::bad_alloc&) {
                    return -3;
                }
            }
        }
    }
    return DecodeNodes(this, seeds, !useRange, ranged, end, appends, threadable);
}

// ---- signal arrays ---------------------------------------------------------------------------

namespace {

template <bool kWide>
qwaxRC LoadArray(qwrRealObject* obj, unsigned count, int* idcodes, qwaxXTag& time) {
    const qwrIVCContainer* t = obj->GetQwaxVCContainer();
    const char* who = kWide ? "LoadSignalArray_Off64" : "LoadSignalArray_Off32";
    const auto mode = static_cast<qwrLoadNavDBMode>(QWR_LOAD_NAV_ARRAY);
    qwaxRC rc = obj->IsRTDReadMode() ? obj->KXW_LoadNavDB(mode, count, idcodes, time)
                : kWide             ? obj->LoadNavDB_Off64(mode, count, idcodes, time, 0)
                                    : obj->LoadNavDB_Off32(mode, count, idcodes, time, 0);
    if (rc == 89) return 0;
    if (rc != 0) return rc;
    VCCMinHeap heap(count ? count : 1, obj->GetQwaxVCContainerType(), qwrVCCNodeKeyFn(obj->GetQwaxVCContainerType()));
    if (!heap.IsValid()) {
        sysWarn(kWide ? "Out of memory, failed to allocate avl_min_heap.\n"
                      : "Out of memory, failed to allocate max_heap_vc_chain_log_uoff.\n");
        return -3;
    }
    const uint32_t vm = FileVmIdx(obj);
    const bool fullRange = obj->qwrDisk::GetLoadSignalArrayFullRangeFlag();
    for (unsigned i = 0; i < count; ++i) {
        if (!idcodes || idcodes[i] < 0) continue;
        qwrVar* var = obj->GetVarPtrByVarIdcode(idcodes[i]);
        if (!var) {
            sysWarn("var_ptr(%lld) can't be NULL in %s().\n", static_cast<long long>(idcodes[i]), who);
            QWR_CHECK(false);
            return -1;
        }
        auto* ctnr = static_cast<qwrVCCtnr*>(qwrVarVCContainer(var));
        if (!ctnr) continue;
        t->LinkVCChunk(var, vm);
        qwrVCCNode* node = nullptr;
        if (fullRange || obj->DoesVarNeedToFullLoad(var)) {
            qwrVCMemHdr* head = t->GetVarHeadVCMemHdr(var);
            if (!head) {
                // A var without changes: a load in RTD mode gives every var
                // of the array a container, empty when no file holds any
                // of its changes.
                if (t->IsCtnrEmpty(ctnr)) continue;
                QWR_CHECK(false);
                return -1;
            }
            node = static_cast<qwrVCCNode*>(obj->GetUnloadedDumpedNode(t->GetVCMemHdrNode(head)));
            if (!node) continue;
        } else {
            node = t->GetNodeByTime(ctnr, &time);
            if (!node && t->IsCtnrEmpty(ctnr)) continue;  // a var without changes, as above
            if (!node) {
                sysWarn("Node can't be NULL in %s().\n", who);
                sysWarn("idcode = %lld\n", static_cast<long long>(idcodes[i]));
                QWR_CHECK(false);
                return -1;
            }
            qwrVCMemHdr* b = t->GetNodeVCMemHdr(node);
            if (t->IsNodeLoaded(node) || (b && (b->format_info & QWR_VCMEM_KRD_GATE)) || var->top_idcode < 0)
                continue;
        }
        rc = Push(heap, node, var);
        if (rc != 0) return rc;
    }
    // The whole-range vars go on node after node; the others stop after one.
    NavBusyOn(obj, "QWAX Reader: decompressing and reading value changes ...\n");
    const bool segInfo = SegInfoOn();
    VCCMinHeapElem e{};
    while (Pop(heap, e)) {
        auto* node = static_cast<qwrVCCNode*>(e.node);
        qwrVCCNode* after = t->GetNextNode(node);
        if (!obj->IsSecondaryComputedNode(node)) {
            qwrVCCNode* n = node;
            rc = obj->ReadVCOnDemand(e.var, n, nullptr, nullptr);
            if (rc != 0) {
                NavBusyOff(obj);
                ReportReaderError(0, "Failed to read value change.\n", kRegenerateAdvice, __FILE__, __LINE__);
                QWR_CHECK(false);
                return rc;
            }
            node = n;
            if (node) {
                SegInfo(segInfo, obj, e.var, node);
                after = t->GetNextNode(node);
            }
        }
        if (heap.count % 4 == 0 && NavUserAborted(obj)) {
            NavBusyOff(obj);
            sysWarn("Abort decompressing and reading value changes ...\n");
            return 89;
        }
        if (fullRange || obj->DoesVarNeedToFullLoad(e.var)) {
            auto* next = static_cast<qwrVCCNode*>(obj->GetUnloadedDumpedNode(after));
            rc = next ? Push(heap, next, e.var) : FinishStreamVar(obj, e.var);
            if (rc != 0) {
                NavBusyOff(obj);
                return rc;
            }
        }
    }
    NavBusyOff(obj);
    for (unsigned i = 0; i < count; ++i) {
        if (!idcodes || idcodes[i] < 0) continue;
        if (qwrVar* var = obj->GetVarPtrByVarIdcode(idcodes[i]))
            if (qwrVarVCContainer(var)) t->LinkVCChunk(var, vm);
    }
    return 0;
}

}  // namespace

qwaxRC qwrRealObject::LoadSignalArray_Off32(unsigned int count, int* idcodes, qwaxXTag& time) {
    return LoadArray<false>(this, count, idcodes, time);
}

qwaxRC qwrRealObject::LoadSignalArray_Off64(unsigned int count, int* idcodes, qwaxXTag& time) {
    return LoadArray<true>(this, count, idcodes, time);
}

qwaxRC qwrRealObject::LoadSignalArray_Impl(unsigned int count, int* idcodes, qwaxXTag& time) {
    if (IsVrtl()) return VrtlLoadSignalArray(count, idcodes, time);
    if (Gen() == qwrFileGen::V1x) {
        sysWarn("We don't support load on demand for QWAX 1.x format");
        sysWarn("The application can call qwrGetQWAXInfo to get the QWAX version.\n");
        return -1;
    }
    if (QWR_GEN_OF("LoadSignalArray_Impl") != qwrFileGen::V2x || !data20) return -1;
    // Under a load-session range the vars load as listed signals do, from
    // the chains of the range's sessions: a var loaded so already is left
    // as it is, and no navigation database is built beside its runs, which
    // the iterators of this mode walk run by run.
    if (data20->load_session_range) {
        for (unsigned int i = 0; idcodes != nullptr && i < count; ++i) qwrAddToSignalList(idcodes[i], nullptr, nullptr);
        return qwrLoadSignals();
    }
    if (qwrDisk::GetVersion() < 23) {
        sysWarn("We don't support load on demand from QWAX 2.0 to QWAX 2.2.\n");
        sysWarn("The application can call qwrGetQWAXInfo to get the QWAX version.\n");
        return -1;
    }
    ReadChainEndsForLoad(this);
    if (GetSessionCount() == 0) return 0;
    qwaxRC rc = 0;
    {
        qwrSyncControlGuard lock(this);
        rc = GetReady(this);
        if (rc == 0 && ExistStringTypeVC()) rc = ReadStringTypeVC();
    }
    if (rc != 0) return rc;
    const bool wide = data20->flush_hdr.vc_chain_is_8b != 0 || data20->flush_hdr.vc_log_uoff_is_8b != 0;
    rc = wide ? LoadSignalArray_Off64(count, idcodes, time) : LoadSignalArray_Off32(count, idcodes, time);
    if (rc != 0) return rc;
    if (obj_data20) obj_data20->array_load_flag = 1;
    evalComputedVarsOfArray(this, count, idcodes);
    return 0;
}

qwaxRC qwrRealObject::qwrLoadSignalArray(unsigned int count, int* idcodes, qwaxXTag& time) {
    if (count >= 0x80000000u) {
        sysWarn("qwrLoadSignalArray: can't support loading signal array which has over 2G signals.\n");
        return -1;
    }
    return LoadSignalArray_Impl(count, idcodes, time);
}

qwaxRC qwrRealObject::qwrLoadSignalArrayFullRange(unsigned int count, int* const idcodes) {
    if (count >= 0x80000000u) {
        sysWarn("qwrLoadSignalArrayFullRange: can't support loading signal array which has over 2G signals.\n");
        return -1;
    }
    qwrDisk::SetLoadSignalArrayFullRangeFlag(true);
    qwaxXTag zero{0, 0};
    const qwaxRC rc = qwrLoadSignalArray(count, idcodes, zero);
    qwrDisk::SetLoadSignalArrayFullRangeFlag(false);
    return rc;
}
