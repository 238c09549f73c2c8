// Whole-file loading through value-change chains: every listed var's chain
// of records is walked from the end of the file backwards with a max-heap of
// chain positions (each chain block decompressed about once), one element is
// collected per run of value changes, and the runs are then read in file
// order through a min-heap by the whole-file value-change reader (each
// value-change block decompressed about once). The 32- and 64-bit loaders
// share one body; the 32-bit one refuses 8-byte chain fields.
#include <bit>
#include <new>
#include <utility>
#include <vector>

#include "file/qwrData20.h"
#include "file/scanbuf.h"
#include "load/load_internal.h"
#include "sys/byteorder.h"
#include "sys/messages.h"
#include "sys/pool.h"
#include "vcmem/offset_heaps.h"

using namespace qwrload;

namespace {

// The heap types of one offset width and the heaps the object keeps.
template <bool W64>
struct Width : ChainWidth<W64> {
    static typename ChainWidth<W64>::MaxHeap*& KeptMax(qwrObjData20* od);
    static typename ChainWidth<W64>::MinHeap*& KeptMin(qwrObjData20* od);
};
template <>
MaxHeapOff32*& Width<false>::KeptMax(qwrObjData20* od) { return od->max_heap32; }
template <>
MinHeapOff32*& Width<false>::KeptMin(qwrObjData20* od) { return od->min_heap32; }
template <>
MaxHeapOff64*& Width<true>::KeptMax(qwrObjData20* od) { return od->max_heap64; }
template <>
MinHeapOff64*& Width<true>::KeptMin(qwrObjData20* od) { return od->min_heap64; }

// A kept heap with room for need elements (its count set to 0), made anew
// with exactly that room when it is smaller; null when memory is exhausted.
template <class H>
H* TakeHeap(H*& kept, uint32_t need) {
    if (need == 0) need = 1;
    if (kept != nullptr && kept->IsValid() && kept->capacity >= need) {
        kept->count = 0;
        return kept;
    }
    delete kept;
    kept = new (std::nothrow) H(need);
    if (kept != nullptr && !kept->IsValid()) {
        delete kept;
        kept = nullptr;
    }
    return kept;
}

// The object's run pool ready for elements of elemSize, empty.
qwaxPoolObj* ReadyPool(qwrObjData20* od, unsigned short elemSize) {
    // The pool keeps no way to empty itself: a fresh one is as good.
    if (od->run_pool != nullptr) qwaxPoolObj_Destroy(od->run_pool);
    od->run_pool = qwaxPoolObj_Create(elemSize);
    return od->run_pool;
}

void ResetPool(qwrObjData20* od) {
    if (od->run_pool != nullptr) qwaxPoolObj_Destroy(od->run_pool);
    od->run_pool = nullptr;
}

}  // namespace

// ---- chain fields -------------------------------------------------------------------------

// One field of a 2.0-2.2 chain record by its width code (0: 1 byte, 1: 2, 2: 4,
// 3: 8). An 8-byte field is reversed whole in a foreign byte order, then its
// words are taken by the machine endian type.
qwaxRC qwrDisk::ReadOldChainField(qwrScanBuf* sbuf, unsigned code, uint64_t& out) {
    out = 0;
    const size_t width = qwrWidthOfCode(code);
    uint64_t v = 0;
    if (const qwaxRC rc = ReadUnsigned(sbuf, width, &v); rc != 0) return rc;
    if (width < 8) {
        out = v;
        return 0;
    }
    switch (data20->machine_endian_type) {
        case 1:
            out = v;
            return 0;
        case 2:
            out = std::rotl(v, 32);  // the two words exchanged
            return 0;
        default:
            sysWarn("Machine endian type error.\n");
            return -1;
    }
}

// ---- max-start chain offsets ----------------------------------------------------------------

qwaxRC qwrDisk::GetVarMaxStartChainOff(qwrVar* var, unsigned fileIdx, uint64_t& off) {
    off = 0;
    if (var == nullptr || data20 == nullptr) return -1;
    VarManager& vm = data20->var_manager;
    const int64_t idcode = var->idcode;
    // Narrow holders keep no offset: the entry is read from the file's log.
    if (data20->on_demand_chain != 0 || !vm.wideHolders) {
        qwrFullVarHolder full{0};
        if (const qwaxRC rc = ReadOneMaxStartVCChainLogUOff(idcode, &full, fileIdx); rc != 0) return rc;
        if (IsRTDReadMode() && full.word != 0) vm.MarkHolderOnDisk(idcode, &full);
        off = full.word >> QWR_HOLDER_LOG_UOFF_SHIFT;
        return 0;
    }
    qwrVarHolder* h = vm.GetHolderByIdcode(idcode);
    if (h == nullptr || ReadMaxStartVCChainEntryOf(idcode) != 0) return -1;
    off = static_cast<uint64_t>(vm.GetHolderLogUOff(h));
    return 0;
}

qwaxRC qwrRealObject::Off32Elem_SetAsVarMaxStartVCChain(Off32Elem* elem, qwrVar* var, unsigned int fileIdx) {
    if (elem == nullptr) return -1;
    elem->var = var;
    if (var == nullptr) {
        elem->off = 0xFFFFFFFFu;
        return -1;
    }
    uint64_t off = 0;
    const qwaxRC rc = qwrDisk::GetVarMaxStartChainOff(var, fileIdx, off);
    elem->off = static_cast<uint32_t>(off);
    return rc;
}

qwaxRC qwrRealObject::Off64Elem_SetAsVarMaxStartVCChain(Off64Elem* elem, qwrVar* var, unsigned int fileIdx) {
    if (elem == nullptr) return -1;
    elem->var = var;
    if (var == nullptr) {
        elem->off_h = elem->off_l = 0xFFFFFFFFu;
        return -1;
    }
    uint64_t off = 0;
    const qwaxRC rc = qwrDisk::GetVarMaxStartChainOff(var, fileIdx, off);
    elem->off_h = static_cast<uint32_t>(off >> 32);
    elem->off_l = static_cast<uint32_t>(off);
    return rc;
}

bool qwrRealObject::_CheckRedundanSessionIdx(unsigned int blk) {
    if (data20 == nullptr) return false;
    const qwrRedundantBlk* head = data20->vcl->rlist_head;
    const qwrRedundantBlk* tail = data20->vcl->rlist_tail;
    if (head == nullptr || tail == nullptr || blk > tail->last) return false;
    for (const qwrRedundantBlk* r = head; r != nullptr; r = r->next) {
        if (r->first == 0xFFFFFFFFu || r->last == 0xFFFFFFFFu || r->last < blk) continue;
        return blk >= r->first;
    }
    return false;
}

// ---- the full-chain loaders ------------------------------------------------------------------

namespace {

template <bool W64>
qwaxRC WholeFileLoad(qwrRealObject& self, unsigned count, int* idcodes) {
    using W = Width<W64>;
    using Elem = typename W::Elem;
    const bool array = idcodes != nullptr;
    const char* name = array ? (W64 ? "LoadSignalArray_Off64" : "LoadSignalArray_Off32")
                             : (W64 ? "LoadSignals_Off64" : "LoadSignals_Off32");
    if (self.IsRTDReadMode()) {
        sysWarn("KXW doesn't support in %s.\n", name);
        return -1;
    }
    qwrObjData20* od = self.obj_data20;
    qwrData20* d = self.data20;
    if (od == nullptr || d == nullptr) return -1;
    if (array && count == 0) return 0;
    qwrScanBuf* chain = nullptr;
    qwrScanBuf* vcbuf = nullptr;
    if (const qwaxRC rc = self.GetVCScanBuf(1, &chain); rc != 0 || chain == nullptr) return rc != 0 ? rc : -1;
    if (const qwaxRC rc = self.GetVCScanBuf(0, &vcbuf); rc != 0 || vcbuf == nullptr) return rc != 0 ? rc : -1;
    const uint32_t dsChainBlks = d->flush_hdr.ds_vc_chain_blk_cnt;
    auto chainBlkOf = [&](uint64_t off) { return off >> chain->blk_shift; };

    // The heaps of an array load belong to the call; the list loaders keep theirs.
    typename W::MaxHeap* ownMax = nullptr;
    typename W::MinHeap* ownMin = nullptr;
    struct HeapsGone {
        typename W::MaxHeap*& a;
        typename W::MinHeap*& b;
        ~HeapsGone() {
            delete a;
            delete b;
        }
    } heapsGone{ownMax, ownMin};
    const uint32_t seeds = array ? count : ListedCount(od);
    typename W::MaxHeap* heap = array ? TakeHeap(ownMax, seeds) : TakeHeap(W::KeptMax(od), seeds);
    if (heap == nullptr) return -3;

    const bool window = self.IsViewWindowOn();
    auto seed = [&](qwrVar* var) -> qwaxRC {
        if (IsComputedVarOfComputedFile(&self, var) || (var->inf & kLoaded) != 0) return 0;
        // Runs a load under a view window read are no start of the var's
        // changes: without a window they go, and the whole chain is read
        // (a var in use keeps them).
        if (!window && d->window_loaded.count(var->idcode) != 0 && self.UnloadIncoreVarVCList(var) == 0)
            d->window_loaded.erase(var->idcode);
        uint64_t off = 0;
        if (const qwaxRC rc = self.GetVarMaxStartChainOff(var, 0, off); rc != 0) return rc;
        if (!W64 && off > 0xFFFFFFFFu) {
            sysWarn("vc_chain_mask error in %s().\n", name);
            return -1;
        }
        if (off != 0 && chainBlkOf(off) >= dsChainBlks) return heap->InsertOneElem(W::Make(off, var)) == 0 ? 0 : -3;
        return 0;
    };
    qwaxRC rc = 0;
    if (array) {
        for (unsigned i = 0; i < count && rc == 0; ++i) {
            qwrVar* var = idcodes[i] < 0 ? nullptr : self.qwrDisk::GetVarPtrByVarIdcode(idcodes[i]);
            if (var == nullptr) {
                sysWarn("qwrLoadSignalArray: (sig_arr[%u] = %lld) is an invalid idcode.\n", i,
                        static_cast<long long>(idcodes[i]));
                continue;
            }
            rc = seed(var);
        }
    } else {
        ForEachListed(od, [&](qwrSigListEntry* e) {
            rc = e->var != nullptr ? seed(e->var) : 0;
            return rc == 0;
        });
    }
    if (rc != 0) return rc;
    if (heap->count == 0) return 0;

    qwaxPoolObj* pool = ReadyPool(od, sizeof(Elem));
    if (pool == nullptr) {
        if (W64) sysWarn("Failed to allocate memory in %s.\n", name);
        return -3;
    }
    self.qwrBusyOn(W64 && !array ? "qwax Reader: decompressing data ...\n" : "QWAX Reader: decompressing data ...\n");
    uint32_t collected = 0;
    auto fail = [&](qwaxRC code) {
        self.qwrBusyOff();
        ResetPool(od);
        return code;
    };

    while (heap->count != 0) {
        const Elem top = PopTop(*heap);
        const uint64_t off = W::Off(top);
        qwrVar* var = top.var;
        const unsigned file = self.VarPtrGetVCQWAXIdx(var, nullptr);
        self.SetBlkIdxBlkOff(chain, static_cast<uint32_t>(chainBlkOf(off)), static_cast<uint32_t>(off & chain->blk_mask),
                             file);
        if (const qwaxRC drc = self.DecompressBlk(chain); drc != 0) {
            self.qwrBusyOff();
            ReportReaderError(0, "Failed to decompress.\n", kUserAdvice, __FILE__, __LINE__);
            ResetPool(od);
            return drc;
        }
        uint8_t mask = 0;
        uint64_t delta = 0, runOff = 0;
        qwaxRC frc = self.ReadOneByte(chain, &mask);
        if (frc == 0 && !W64 && ((mask & 3) == 3 || ((mask >> 2) & 3) == 3)) {
            sysWarn("vc_chain_mask error in %s().\n", name);
            return fail(-1);
        }
        if (frc == 0) frc = self.ReadOldChainField(chain, mask & 3, delta);
        if (frc == 0) frc = self.ReadOldChainField(chain, (mask >> 2) & 3, runOff);
        if (frc != 0) {
            self.qwrBusyOff();
            ReportReaderError(0, "Failed to decompress.\n", kUserAdvice, __FILE__, __LINE__);
            ResetPool(od);
            return frc;
        }
        // A record links only backwards: a delta beyond its own offset (or a
        // 32-bit run offset beyond 32 bits) is a damaged chain.
        if (delta > off || (!W64 && runOff > 0xFFFFFFFFu)) {
            sysWarn("vc_chain_mask error in %s().\n", name);
            return fail(-1);
        }
        const uint64_t prev = off - delta;
        const uint64_t runBlk = runOff >> vcbuf->blk_shift;
        const bool redundant = self._CheckRedundanSessionIdx(static_cast<uint32_t>(chainBlkOf(off)));
        bool collect = false, follow = true;
        // The window's blocks in the var's own file.
        uint32_t vwFirst = 0, vwLast = 0xFFFFFFFFu;
        self.GetViewWindowBlkRange(file, vwFirst, vwLast);
        uint32_t sessLo = 0, sessHi = 0;
        if (!window && qwrVarLoadedSessions(var, sessLo, sessHi)) {
            // Loaded by session on demand: the var holds the sessions
            // [lo, hi] (a session is a chain block here), not every run up
            // to its last block. Runs of those sessions are passed over; the
            // chain goes on to the sessions before them.
            const uint64_t c = chainBlkOf(off);
            collect = !redundant && (c < sessLo || c > sessHi);
        } else if (!window) {
            const uint64_t limit = self.VarLastLoadedBlkIdx(var);
            if (runBlk < limit) continue;  // already in memory: this chain ends here
            collect = !redundant;
        } else if (runBlk > vwLast) {
            collect = false;
        } else if (runBlk >= vwFirst) {
            collect = !redundant;
        } else {
            if ((var->inf & kBeforeWindow) == 0) {
                var->inf |= kBeforeWindow;
                collect = !redundant;
            }
            follow = false;
        }
        if (collect && window) {
            try {
                d->window_loaded.insert(var->idcode);
            } catch (const std::bad_alloc&) {  // not marked: the next load ends at the window's runs
            }
        }
        if (collect) {
            auto* e = static_cast<Elem*>(qwaxPoolObj_GetOneElement(pool));
            if (e == nullptr) {
                sysWarn("Failed to allocate memory in %s().\n", name);
                return fail(-3);
            }
            *e = W::Make(runOff, var);
            ++collected;
        }
        if (follow && delta != 0 && chainBlkOf(prev) >= dsChainBlks) {
            if (heap->InsertOneElem(W::Make(prev, var)) != 0) return fail(-3);
        }
        if (heap->count % 4 == 0 && self.qwrBusyGetUserAbort() != 0) {
            sysWarn("Abort decompressing data ...\n");
            return fail(89);
        }
    }
    self.qwrBusyOff();
    if (collected == 0) {
        ResetPool(od);
        return 0;
    }

    typename W::MinHeap* runs = array ? TakeHeap(ownMin, collected) : TakeHeap(W::KeptMin(od), collected);
    if (runs == nullptr) {
        ResetPool(od);
        return -3;
    }
    qwaxPoolObj_ResetIterator(pool);
    // With workers, the value-change blocks the runs will read are planned
    // for decompression ahead of the reader.
    const unsigned threads = LoadThreads();
    std::vector<qwrBlkKey> plan;
    for (uint32_t i = 0; i < collected; ++i) {
        auto* e = static_cast<Elem*>(qwaxPoolObj_NextElement(pool));
        if (e == nullptr || runs->InsertOneElem(*e) != 0) {
            ResetPool(od);
            return -3;
        }
        const auto blk = static_cast<uint32_t>(W::Off(*e) >> vcbuf->blk_shift);
        if (threads >= 2 && !self.HasThisVCBlkBeenRead(e->var, blk, 0, 0))
            plan.push_back(qwrBlkKey{blk, self.VarPtrGetVCQWAXIdx(e->var, nullptr)});
    }
    ResetPool(od);
    const ReadAheadScope ahead(&self, threads, std::move(plan));
    self.qwrBusyOn("QWAX Reader: decompressing and reading value changes ...\n");
    const qwaxXTag zero{0, 0};
    while (runs->count != 0) {
        const Elem top = PopTop(*runs);
        const uint64_t off = W::Off(top);
        qwrVar* var = top.var;
        const qwaxRC rrc = self.ReadVCByBlkIdxBlkOff(var, static_cast<uint32_t>(off >> vcbuf->blk_shift),
                                                         static_cast<uint32_t>(off & vcbuf->blk_mask), 0, 0, zero,
                                                         zero, 0);
        if (rrc == 2 && (!array || self.IsLoadSessionRangeMode())) {
            (void)self.qwrDisk::UnloadIncoreVarVCList(var);
            continue;
        }
        if (rrc != 0) {
            self.qwrBusyOff();
            ReportReaderError(0, "Failed to read value change.\n", kUserAdvice, __FILE__, __LINE__);
            return rrc;
        }
        var->inf |= kLoaded;
        if (!array && runs->count % 4 == 0 && self.qwrBusyGetUserAbort() != 0) {
            self.qwrBusyOff();
            sysWarn("Abort decompressing and reading value changes ...\n");
            return 89;
        }
    }
    self.qwrBusyOff();
    return 0;
}

}  // namespace

qwaxRC qwrRealObject::LoadSignals_Off32() { return WholeFileLoad<false>(*this, 0, nullptr); }
qwaxRC qwrRealObject::LoadSignals_Off64() { return WholeFileLoad<true>(*this, 0, nullptr); }

// An array load without an array reads nothing.
qwaxRC qwrRealObject::LoadSignalArray_Off32(unsigned int count, int* idcodes) {
    if (idcodes == nullptr) return count == 0 ? 0 : -1;
    return WholeFileLoad<false>(*this, count, idcodes);
}
qwaxRC qwrRealObject::LoadSignalArray_Off64(unsigned int count, int* idcodes) {
    if (idcodes == nullptr) return count == 0 ? 0 : -1;
    return WholeFileLoad<true>(*this, count, idcodes);
}
