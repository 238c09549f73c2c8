// Session-range loading: on a file of format 2.3 or later with a load-session
// range, the listed vars' chains are walked from their newest records, the
// runs of the chain blocks inside the range and the single run just before
// it are collected, and the runs are read in (file, session, block) order by
// the whole-file value-change reader. The vars are not marked loaded: the
// range is a view of them.
//
// A file read in RTD mode keeps its value changes in several value-change
// files, each with chains of its own: the walk runs once per file, from the
// last one down to the data file, each file in its own session range, and
// the runs of every file are read in one sweep.
#include <new>
#include <utility>
#include <vector>

#include "file/qwrData20.h"
#include "file/scanbuf.h"
#include "load/load_internal.h"
#include "load/navdb_internal.h"
#include "sys/messages.h"
#include "sys/pool.h"
#include "vcmem/offset_heaps.h"

using namespace qwrload;

namespace {

constexpr uint32_t kInChain = 1u << 24;
// A run whose block the var held before the runs are read: its values are in
// memory already. The mark is set when the runs are sorted, before any of
// them is read, since a block may hold several runs of one var and the first
// one read must not hide the others.
constexpr uint32_t kHeld = 1u << 25;
using Markers = qwrNavDBState::SessMarkers;

// The block layouts of value-change file `file`, or null.
const qwrData20::BlkLayoutArr* Layouts(const qwrData20& d, unsigned file) {
    if (file == 0) return &d.vc_blk_layouts;
    if (d.vc_qwax_blk_data == nullptr || file > d.num_vc_qwax) return nullptr;
    return &d.vc_qwax_blk_data[file - 1].vc_blk_layouts;
}

template <bool W64>
qwaxRC SeedHeap(qwrRealObject& self, typename ChainWidth<W64>::MaxHeap* heap, unsigned file) {
    using W = ChainWidth<W64>;
    qwrObjData20* od = self.obj_data20;
    qwrData20* d = self.data20;
    qwrScanBuf* chain = nullptr;
    if (heap == nullptr || od == nullptr || d == nullptr || !d->navdb) return -1;
    if (const qwaxRC rc = self.GetVCScanBuf(1, &chain); rc != 0 || chain == nullptr) return rc != 0 ? rc : -1;
    const uint32_t dsChainBlks = d->flush_hdr.ds_vc_chain_blk_cnt;
    auto& markers = d->navdb->sess_markers;
    const bool ranged = self.IsLoadSessionRangeMode();
    qwaxRC rc = 0;
    ForEachListed(od, [&](qwrSigListEntry* e) {
        qwrVar* var = e->var;
        if (var == nullptr || IsComputedVarOfComputedFile(&self, var) || (var->inf & kLoaded) != 0) return true;
        if (ranged) markers[var] = Markers{};
        uint64_t off = 0;
        rc = self.GetVarMaxStartChainOff(var, file, off);
        if (rc == 0 && off != 0 && (off >> chain->blk_shift) >= dsChainBlks)
            rc = heap->InsertOneElem(W::Make(off, var)) == 0 ? 0 : -3;
        return rc == 0;
    });
    return rc;
}

template <bool W64>
qwaxRC WalkChains(qwrRealObject& self, typename ChainWidth<W64>::MaxHeap* heap, unsigned& runs, unsigned fileIdx) {
    using W = ChainWidth<W64>;
    using Elem = typename W::Elem;
    const char* name = W64 ? "LoadSignals_Off64" : "LoadSignals_Off32";
    qwrObjData20* od = self.obj_data20;
    qwrData20* d = self.data20;
    qwrScanBuf* chain = nullptr;
    if (heap == nullptr || od == nullptr || d == nullptr || !d->navdb) return -1;
    if (const qwaxRC rc = self.GetVCScanBuf(1, &chain); rc != 0 || chain == nullptr) return rc != 0 ? rc : -1;
    // The pool is emptied when a walk starts; the walks of the files of an
    // RTD set add to the runs the walks before them collected.
    if (runs == 0 || od->run_pool == nullptr) {
        if (od->run_pool != nullptr) qwaxPoolObj_Destroy(od->run_pool);
        od->run_pool = qwaxPoolObj_Create(sizeof(SessVCOff64Elem));
        runs = 0;
    }
    if (od->run_pool == nullptr) {
        if (W64) sysWarn("Failed to allocate memory in LoadSignals_Off64.\n");
        return -3;
    }
    auto dropPool = [&]() {
        if (od->run_pool != nullptr) qwaxPoolObj_Destroy(od->run_pool);
        od->run_pool = nullptr;
        runs = 0;
    };
    auto fail = [&](qwaxRC code) {
        self.qwrBusyOff();
        dropPool();
        return code;
    };
    self.qwrBusyOn("QWAX Reader: decompressing data ...\n");
    const bool rtd = self.IsRTDReadMode();
    const uint32_t dsChainBlks = d->flush_hdr.ds_vc_chain_blk_cnt;
    const bool clockExt = d->fixed_hdr.beta_bc1_clk == 1;
    auto chainBlkOf = [&](uint64_t off) { return static_cast<uint32_t>(off >> chain->blk_shift); };
    auto& markers = d->navdb->sess_markers;
    while (heap->count != 0) {
        const Elem top = PopTop(*heap);
        const uint64_t off = W::Off(top);
        qwrVar* var = top.var;
        const unsigned file = rtd ? fileIdx : self.VarPtrGetVCQWAXIdx(var, nullptr);
        if (file > d->vc_qwax_count) {
            sysWarn("Incorrect vc_qwax_idx\n");
            return fail(-1);
        }
        uint32_t first = 0, last = 0;
        self.GetSessionRangeChainBlks(file, first, last);
        self.SetBlkIdxBlkOff(chain, chainBlkOf(off), static_cast<uint32_t>(off & chain->blk_mask), file);
        if (const qwaxRC drc = self.DecompressBlk(chain); drc != 0) {
            self.qwrBusyOff();
            ReportReaderError(0, "Failed to decompress.\n", kUserAdvice, __FILE__, __LINE__);
            dropPool();
            return drc;
        }
        uint8_t mask = 0;
        uint2 delta{0, 0};
        SessVCOff64Elem run{};
        run.var = var;
        qwaxRC frc = self.ReadOneByte(chain, &mask);
        if (frc == 0 && mask >= 0xC0) {
            uint8_t vcByte = 0;
            frc = self.ReadOneByte(chain, &vcByte);
            if (frc == 0) frc = self.ReadDeltaLogUOffFromSBuf(mask, delta);
            // A run kept in the record begins behind its speed-up value.
            if (frc == 0 && (vcByte & 15u) != 0 && (vcByte & 0x40) != 0) frc = navdb::SkipExtendedVCChain(&self, chain);
            uint32_t blk = 0, boff = 0;
            if (frc == 0) frc = self.GetCursorBlkIdxBlkOff(chain, &blk, &boff);
            run.blk_idx = blk;
            run.blk_off = boff;
            run.vc_count = vcByte & 15u;
            run.sess_idx = self.GetSessionIdxBySBuf(chain);
            run.location = kInChain;
        } else if (frc == 0) {
            uint8_t flag = 0;
            frc = self.ReadOneByte(chain, &flag);
            if (frc == 0) frc = self.ReadDeltaLogUOffFromSBuf(mask, delta);
            if (frc == 0) frc = self.ReadVCLogUOffFromSBuf(mask, run.blk_idx, run.blk_off);
            qwaxXTag maxDelta{0, 0};
            if (frc == 0) frc = self.ReadMaxDeltaXTagFromSBuf(mask, maxDelta);
            if (frc == 0) frc = self.ReadVCCountFromSBuf(mask, run.vc_count);
            if (frc == 0 && (flag & 0x80) != 0 && clockExt && var->byte_count == 1) {
                qwaxXTag s{0, 0}, c{0, 0};
                frc = self.ReadStartXTagFromSBuf(flag, s);
                if (frc == 0) frc = self.ReadCloseXTagFromSBuf(flag, c);
                uint8_t pattern = 0;
                int32_t repeat = 0;
                if (frc == 0) frc = self.ReadOneByte(chain, &pattern);
                if (frc == 0) frc = self.ReadInt(chain, &repeat);
                run.clk_repeat = static_cast<uint32_t>(repeat);
            }
            if (frc == 0) {
                const qwrData20::BlkLayoutArr* layouts = Layouts(*d, file);
                if (layouts == nullptr || layouts->arr == nullptr || run.blk_idx >= layouts->read_count)
                    return fail(-1);
                run.sess_idx = layouts->arr[run.blk_idx].session_idx;
            }
        }
        if (frc != 0) return fail(frc);
        run.location |= rtd ? fileIdx : 0u;
        // Runs of sessions before the var's latest loaded one are in memory
        // already: the var's walk ends here.
        uint32_t loadedFile = 0;
        const uint32_t loadedSess = self.GetMaxSessionIdx(var, loadedFile);
        if (file < loadedFile || (file == loadedFile && run.sess_idx < loadedSess)) continue;
        const uint64_t deltaV = (uint64_t{delta.H} << 32) | delta.L;
        if (deltaV > off || (!W64 && delta.H != 0)) {
            sysWarn("Delta log offset.high must be 0 in %s().\n", name);
            return fail(-1);
        }
        Markers& m = markers[var];
        const uint32_t t = chainBlkOf(off);
        // A record that carries no run (an event, or a one-value record
        // repeating the value the var holds) gives the reader nothing to
        // read, and it is not the run before the range either: the var's
        // walk goes on to its last run, whose value changes the whole-file
        // road shows.
        const bool hasRun = run.vc_count != 0;
        if (!self._CheckRedundanSessionIdx(t) && t <= last && (m.before == 0 || t >= first) && hasRun) {
            auto* e = static_cast<SessVCOff64Elem*>(qwaxPoolObj_GetOneElement(od->run_pool));
            if (e == nullptr) {
                sysWarn("Failed to allocate memory in %s().\n", name);
                return fail(-3);
            }
            *e = run;
            ++runs;
            if (m.first_taken == 0) m.first_taken = t;
            // Only a run of a chain block before the range ends the var's
            // walk; chain block 0 inside the range (a range from the first
            // session) is a block like any other. Block 0 before the range
            // is marked with a value that cannot mean "none".
            if (t < first) m.before = t == 0 ? 0xFFFFFFFFu : t;
        }
        if (deltaV != 0 && m.before == 0 && chainBlkOf(off - deltaV) >= dsChainBlks) {
            if (heap->InsertOneElem(W::Make(off - deltaV, var)) != 0) return fail(-3);
        }
        if (heap->count % 4 == 0 && self.qwrBusyGetUserAbort() != 0) {
            sysWarn("Abort decompressing data ...\n");
            return fail(89);
        }
    }
    self.qwrBusyOff();
    return 0;
}

qwaxRC ReadRuns(qwrRealObject& self, unsigned runs) {
    qwrObjData20* od = self.obj_data20;
    qwrData20* d = self.data20;
    self.qwrBusyOff();
    if (runs == 0) return 0;
    if (od == nullptr || d == nullptr || !d->navdb) return -1;
    auto dropPool = [&]() {
        if (od->run_pool != nullptr) qwaxPoolObj_Destroy(od->run_pool);
        od->run_pool = nullptr;
    };
    // The runs in (file, session, block, offset) order.
    MinHeapSessVCOff64*& kept = od->min_heap_sess64;
    if (kept == nullptr || !kept->IsValid() || kept->capacity < runs) {
        delete kept;
        kept = new (std::nothrow) MinHeapSessVCOff64(runs);
        if (kept != nullptr && !kept->IsValid()) {
            delete kept;
            kept = nullptr;
        }
    }
    if (kept == nullptr) {
        dropPool();
        return -3;
    }
    if (od->run_pool == nullptr) return -1;
    kept->count = 0;
    qwaxPoolObj_ResetIterator(od->run_pool);
    // With workers, the value-change blocks the runs will read are planned
    // for decompression ahead of the reader.
    const unsigned threads = LoadThreads();
    const bool rtd = self.IsRTDReadMode();
    std::vector<qwrBlkKey> plan;
    for (uint32_t i = 0; i < runs; ++i) {
        auto* e = static_cast<SessVCOff64Elem*>(qwaxPoolObj_NextElement(od->run_pool));
        if (e == nullptr) {
            dropPool();
            return -3;
        }
        const unsigned file = e->location & 0xFFFFFFu;
        const bool inChain = (e->location & kInChain) != 0;
        if (self.HasThisVCBlkBeenRead(e->var, e->blk_idx, inChain ? 1 : 0, file)) e->location |= kHeld;
        if (kept->InsertOneElem(*e) != 0) {
            dropPool();
            return -3;
        }
        if (threads >= 2 && !inChain && (e->location & kHeld) == 0)
            plan.push_back(qwrBlkKey{e->blk_idx, rtd ? file : self.VarPtrGetVCQWAXIdx(e->var, nullptr)});
    }
    dropPool();
    // A run that ends in the next block leaves that block for the next run,
    // which may start in the block before: two kept blocks keep each block
    // to one decompression per load.
    if (const qwaxRC krc = navdb::KeepRecentBlocks(navdb::VCSBuf(&self)); krc != 0) return krc;
    const ReadAheadScope ahead(&self, threads, std::move(plan));
    auto& markers = d->navdb->sess_markers;
    self.qwrBusyOn("QWAX Reader: decompressing and reading value changes ...\n");
    while (kept->count != 0) {
        SessVCOff64Elem run{};
        if (kept->RemoveMinElem(run) != 0) break;
        const qwaxXTag start{0, run.clk_repeat};
        const qwaxXTag close{0, 0};
        // A held run is looked at again (its var may have been unloaded
        // since); the others are read even when this sweep already gave the
        // var a block of the same file block.
        const char inChain = (run.location & kInChain) != 0 ? 1 : 0;
        const unsigned file = run.location & 0xFFFFFFu;
        const qwaxRC rrc =
            (run.location & kHeld) != 0
                ? self.ReadVCByBlkIdxBlkOff(run.var, run.blk_idx, run.blk_off, inChain, run.vc_count, start, close, file)
                : self.ReadVCRunByBlkIdxBlkOff(run.var, run.blk_idx, run.blk_off, inChain, run.vc_count, start, close,
                                               file);
        if (rrc == 2 && self.IsLoadSessionRangeMode()) {
            (void)self.qwrDisk::UnloadIncoreVarVCList(run.var);
            continue;
        }
        if (rrc != 0) {
            self.qwrBusyOff();
            ReportReaderError(0, "Failed to read value change.\n", kUserAdvice, __FILE__, __LINE__);
            return rrc;
        }
        if (!self.IsLoadSessionRangeMode()) run.var->inf |= kLoaded;
        markers.erase(run.var);
    }
    self.qwrBusyOff();
    return 0;
}

// The max-heap of the listed vars, of the walk's width.
template <bool W64>
typename ChainWidth<W64>::MaxHeap* ListHeap(qwrRealObject& self) {
    unsigned bound = 0, need = 0;
    if (self.GetTheMaxHeapElementSize(static_cast<qwrLoadNavDBMode>(2), 0, bound, need) != 0) return nullptr;
    return static_cast<typename ChainWidth<W64>::MaxHeap*>(self.InitialOrResetMaxHeapVCChain(bound, need, W64 ? 1 : 0));
}

template <bool W64>
qwaxRC SessionRangeLoad(qwrRealObject& self) {
    auto* heap = ListHeap<W64>(self);
    if (heap == nullptr) return -3;
    unsigned runs = 0;
    if constexpr (W64) {
        qwaxRC rc = self.LoadSignals_Off64MaxHeapInitInsertWithTrvsVars(heap, 0);
        if (rc != 0 || heap->count == 0) return rc;
        rc = self.ReadDataInVCChainFromMaxHeap_Off64(heap, runs, 0);
        return rc != 0 ? rc : self.LoadSignals_Off64ReadVC(runs);
    } else {
        qwaxRC rc = self.LoadSignals_Off32MaxHeapInitInsertWithTrvsVars(heap, 0);
        if (rc != 0 || heap->count == 0) return rc;
        rc = self.ReadDataInVCChainFromMaxHeap_Off32(heap, runs, 0);
        return rc != 0 ? rc : self.LoadSignals_Off32ReadVC(runs);
    }
}

// Value-change file i of an RTD set holds none of the session range's times.
bool Outside(const qwrData20& d, unsigned i) {
    if (!d.navdb) return false;
    if (i == 0) return d.navdb->main_outside;
    return i <= d.navdb->split_sess_ranges.size() && d.navdb->split_sess_ranges[i - 1].outside;
}

}  // namespace

qwaxRC qwrRealObject::LoadSignals_Off32MaxHeapInitInsertWithTrvsVars(MaxHeapOff32* heap, unsigned int file_idx) {
    return SeedHeap<false>(*this, heap, file_idx);
}
qwaxRC qwrRealObject::LoadSignals_Off64MaxHeapInitInsertWithTrvsVars(MaxHeapOff64* heap, unsigned int file_idx) {
    return SeedHeap<true>(*this, heap, file_idx);
}

qwaxRC qwrRealObject::ReadDataInVCChainFromMaxHeap_Off32(MaxHeapOff32* heap, unsigned int& run_count,
                                                        unsigned int file_idx) {
    return WalkChains<false>(*this, heap, run_count, file_idx);
}
qwaxRC qwrRealObject::ReadDataInVCChainFromMaxHeap_Off64(MaxHeapOff64* heap, unsigned int& run_count,
                                                        unsigned int file_idx) {
    return WalkChains<true>(*this, heap, run_count, file_idx);
}

qwaxRC qwrRealObject::LoadSignals_Off32ReadVC(unsigned int run_count) { return ReadRuns(*this, run_count); }
qwaxRC qwrRealObject::LoadSignals_Off64ReadVC(unsigned int run_count) { return ReadRuns(*this, run_count); }

qwaxRC qwrRealObject::LoadSignals_Off32AndVCCount() { return SessionRangeLoad<false>(*this); }
qwaxRC qwrRealObject::LoadSignals_Off64AndVCCount() { return SessionRangeLoad<true>(*this); }

qwaxRC qwrRealObject::KXW_LoadVCChain_Off32(MaxHeapOff32* heap, unsigned int file_idx, unsigned int& run_count) {
    if (const qwaxRC rc = LoadSignals_Off32MaxHeapInitInsertWithTrvsVars(heap, file_idx); rc != 0) return rc;
    return heap->count != 0 ? ReadDataInVCChainFromMaxHeap_Off32(heap, run_count, file_idx) : 0;
}
qwaxRC qwrRealObject::KXW_LoadVCChain_Off64(MaxHeapOff64* heap, unsigned int file_idx, unsigned int& run_count) {
    if (const qwaxRC rc = LoadSignals_Off64MaxHeapInitInsertWithTrvsVars(heap, file_idx); rc != 0) return rc;
    return heap->count != 0 ? ReadDataInVCChainFromMaxHeap_Off64(heap, run_count, file_idx) : 0;
}

qwaxRC qwrRealObject::KXW_LoadVCChain(unsigned int& run_count, char is_off64) {
    run_count = 0;
    if (data20 == nullptr || !IsRTDReadMode()) return -1;
    const uint32_t files = data20->vc_qwax != nullptr ? data20->vc_qwax_count : 0;
    for (uint32_t i = files + 1; i-- > 0;) {
        if (Outside(*data20, i)) continue;
        qwaxRC rc = 0;
        // A file of the set that keeps 64-bit offsets is walked wide.
        if (is_off64 != 0 || navdb::KXWWideFile(*data20, i)) {
            auto* heap = ListHeap<true>(*this);
            rc = heap != nullptr ? KXW_LoadVCChain_Off64(heap, i, run_count) : -3;
        } else {
            auto* heap = ListHeap<false>(*this);
            rc = heap != nullptr ? KXW_LoadVCChain_Off32(heap, i, run_count) : -3;
        }
        if (rc != 0) return rc;
    }
    return 0;
}

qwaxRC qwrRealObject::KXW_LoadSignals_Off32AndVCCount() {
    unsigned runs = 0;
    if (const qwaxRC rc = KXW_LoadVCChain(runs, 0); rc != 0) return rc;
    return LoadSignals_Off32ReadVC(runs);
}
qwaxRC qwrRealObject::KXW_LoadSignals_Off64AndVCCount() {
    unsigned runs = 0;
    if (const qwaxRC rc = KXW_LoadVCChain(runs, 1); rc != 0) return rc;
    return LoadSignals_Off64ReadVC(runs);
}
