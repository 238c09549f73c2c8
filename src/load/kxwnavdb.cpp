// The navigation database of a file read in RTD mode: its value changes lie
// in several value-change files (the data file, index 0, and the further
// sources of its RTD set, 1 .. n), each with chains of its own. The vars of
// a load mode are collected once; the heap walk then runs once per
// value-change file, from the last one down to the data file, and a value
// that repeats across the boundary between two files is kept once.
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "file/qwrData20.h"
#include "file/varstore.h"
#include "load/navdb_internal.h"
#include "load/navdb_state.h"
#include "load/objdata.h"
#include "load/qwrRealObject.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/settings.h"
#include "vcmem/offset_heaps.h"
#include "vcmem/vc_access.h"
#include "vcmem/vc_compare.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_mem.h"
#include "vcmem/vc_var_access.h"

using namespace navdb;

namespace {

// The value-change files beside the data file.
uint32_t SourceCount(const qwrData20& d) { return d.vc_qwax != nullptr ? d.vc_qwax_count : 0; }

bool ByBitmap(const qwrData20& d) { return d.settings == nullptr || d.settings->kxwRemoveDupBondValByBM != 0; }
bool ByValue(const qwrData20& d) { return d.settings == nullptr || d.settings->kxwRemoveDupBondVal != 0; }

// The value of element i of a run, copied (the accessor may hand out a
// buffer its next call reuses).
bool ElementValue(qwrRealObject* obj, qwrVar* var, qwrVCMemHdr* b, uint32_t i, std::vector<unsigned char>& out) {
    qwrVCMemAccess* access = obj->GetVCMemAccess();
    if (access == nullptr || b == nullptr || i >= b->vc_elem_count) return false;
    const qwrVCVar vv = qwrVCVarOf(var);
    uint2 xtag{0, 0};
    unsigned char* v = nullptr;
    unsigned seq = 0;
    if (access->GetXTagValSeqNumByVCMemIdx(&vv, &xtag, &v, &seq, b, i) != 0 || v == nullptr) return false;
    qwrVCComparableValue(b, v, var->byte_count, out);
    return true;
}

// The var's container was filled by an earlier load. A flexible container
// has a first node only once its appended records were merged, which the
// walk does at the end of the data file. An AVL tree takes each record at
// once; but a load reaches value-change file i only after the files above
// it, so a node of a file below i was there before it began.
bool FilledBefore(qwrRealObject* obj, const qwrIVCContainer* t, qwrVCCtnr* ctnr, unsigned fileIdx) {
    if (ctnr == nullptr) return false;
    if (obj->GetQwaxVCContainerType() == VCCTNR_FLEXIBLE) return t->CtnrHasFirstNode(ctnr);
    const qwrVCCTNRNodeUnion* first = t->GetCtnrFirstRecord(ctnr);
    return first != nullptr && t->GetVCFileIdx(first) < fileIdx;
}

// The node the walk put into the container last. The flexible container
// keeps it; the walk goes from later files to earlier ones and in each
// from newer records to older, so in an AVL tree (ordered by file first)
// it is the first node.
qwrVCCNode* LastAppended(qwrRealObject* obj, const qwrIVCContainer* t, qwrVCCtnr* ctnr) {
    if (ctnr == nullptr) return nullptr;
    if (obj->GetQwaxVCContainerType() == VCCTNR_FLEXIBLE) return t->GetCtnrLastAppendedNode(ctnr);
    const qwrVCCTNRNodeUnion* first = t->GetCtnrFirstRecord(ctnr);
    return first != nullptr ? t->FindEqualNode(ctnr, first) : nullptr;
}

// Collects the vars into a heap of the walk's width and walks file i.
template <class Heap, class Elem>
qwaxRC WalkFile(qwrRealObject* obj, Heap* heap, qwrVar** vars, unsigned n, qwrLoadNavDBMode mode, unsigned i,
                qwaxRC (qwrRealObject::*head)(Elem*, qwrVar*, unsigned),
                qwaxRC (qwrRealObject::*walk)(Heap*, qwrLoadNavDBMode, unsigned)) {
    qwrData20* d = obj->data20;
    if (d == nullptr || heap == nullptr) return -1;
    // Every file of an RTD set starts its chains at block 0.
    QWR_CHECK(d->flush_hdr.ds_vc_chain_blk_cnt == 0);
    const qwrIVCContainer* t = obj->GetQwaxVCContainer();
    for (unsigned k = 0; k < n; ++k) {
        qwrVar* var = vars[k];
        if (var == nullptr) {
            QWR_CHECK(false);
            return -1;
        }
        Elem e{};
        if (const qwaxRC rc = (obj->*head)(&e, var, i); rc != 0) return rc;
        bool empty = false;
        if constexpr (std::is_same_v<Elem, Off32Elem>) {
            empty = e.off == 0;
        } else {
            empty = e.off_h == 0 && e.off_l == 0;
        }
        if (!empty) {
            if (const qwaxRC rc = heap->InsertOneElem(e); rc != 0) return rc == -3 ? -3 : -1;
        } else if (i == 0 && t != nullptr) {
            // A var without chains in the data file: its walk there, which
            // puts its records in order, does not happen.
            if (auto* c = static_cast<qwrVCCtnr*>(qwrVarVCContainer(var)); c != nullptr) t->CompactCtnr(c);
        }
    }
    return heap->count != 0 ? (obj->*walk)(heap, mode, i) : 0;
}

}  // namespace

// ---- the boundary rule of the heap walk ---------------------------------------------------------

namespace navdb {

bool KXWWideFile(const qwrData20& d, uint32_t i) {
    if (i == 0) return d.flush_hdr.vc_chain_is_8b != 0 || d.flush_hdr.vc_log_uoff_is_8b != 0;
    if (d.vc_qwax == nullptr || i > d.vc_qwax_count) return false;
    const qwaxVCQwaxHdr& h = d.vc_qwax[i - 1].hdr;
    return h.max_vc_chain_log_uoff_is_8b != 0 || h.max_vc_log_uoff_is_8b != 0;
}

qwaxRC KXWBoundaryRule(qwrRealObject* obj, qwrVar* var, qwrVCCNode* node, unsigned fileIdx, bool* drop, bool* skip) {
    *drop = *skip = false;
    qwrData20* d = obj->data20;
    const qwrIVCContainer* t = obj->GetQwaxVCContainer();
    if (d == nullptr || t == nullptr || !obj->IsRTDReadMode()) return 0;
    auto* ctnr = static_cast<qwrVCCtnr*>(qwrVarVCContainer(var));
    if (ByBitmap(*d)) {
        if (FilledBefore(obj, t, ctnr, fileIdx)) {
            // Filled by an earlier load: this record is in already.
            *drop = true;
            return 0;
        }
        const int bit = obj->KXWCheckBoundaryDupValByBM(var, node, fileIdx);
        if (bit == 0) {
            // The record's first value repeats the value at the boundary.
            if (t->GetVCCount(t->GetNodeRecord(node)) == 1) {
                *skip = true;
                return 0;
            }
            if (qwrVCMemHdr* b = t->GetNodeVCMemHdr(node))
                b->block_flags |= QWR_VCMEM_EXTRA_HEAD;
            else
                t->SetNodeDupFirstFlag(node, 1);
            return 0;
        }
        if (bit == 1) return 0;
    }
    if (!ByValue(*d)) return 0;
    char removed = 0;
    const qwaxRC rc = obj->KXWCheckandRemoveBoundaryDupVal(var, node, removed, static_cast<int>(fileIdx));
    if (rc != 0) return rc;
    *drop = removed != 0;
    return 0;
}

}  // namespace navdb

// ---- slots ------------------------------------------------------------------------------------

qwaxRC qwrRealObject::KXWCheckandRemoveBoundaryDupVal(qwrVar* var, void* node, char& removed, int file_idx) {
    if (!IsRTDReadMode()) return 0;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    if (var == nullptr || node == nullptr || t == nullptr) {
        QWR_CHECK(false);
        return -1;
    }
    auto* n = static_cast<qwrVCCNode*>(node);
    auto* ctnr = static_cast<qwrVCCtnr*>(qwrVarVCContainer(var));
    if (FilledBefore(this, t, ctnr, static_cast<unsigned>(file_idx))) {
        removed = 1;
        return 0;
    }
    removed = 0;
    qwrVCCNode* s = LastAppended(this, t, ctnr);
    if (s == nullptr || !t->IsNodeLoaded(s) || !t->IsNodeLoaded(n) ||
        t->GetNodeVCFileIdx(s) == static_cast<uint32_t>(file_idx))
        return 0;
    qwrVCMemHdr* sb = t->GetNodeVCMemHdr(s);
    qwrVCMemHdr* nb = t->GetNodeVCMemHdr(n);
    std::vector<unsigned char> first, last;
    if (sb == nullptr || nb == nullptr || qwrVCMemHdr::GetRealCount(sb) == 0 || qwrVCMemHdr::GetRealCount(nb) == 0 ||
        !ElementValue(this, var, sb, qwrVCMemHdr::GetFirstRealIdx(sb), first) ||
        !ElementValue(this, var, nb, qwrVCMemHdr::GetLastRealIdx(nb), last)) {
        QWR_CHECK(false);
        return -1;
    }
    if (first != last) return 0;
    if (t->GetNodeVCCount(s) != 1) {
        // s's first value is the repeat.
        sb->block_flags |= QWR_VCMEM_EXTRA_HEAD;
        return 0;
    }
    // s held only the repeated value: it takes the record's place, with the
    // record's fields and run (its own run goes). (In an AVL tree s is the
    // first node and the record older than every node, so s keeps its place.)
    qwrVCCTNRNodeUnion* sr = t->GetNodeRecord(s);
    qwrVCCTNRNodeUnion* nr = t->GetNodeRecord(n);
    const qwaxXTag st = t->GetStartXTag(nr), cl = t->GetCloseXTag(nr), md = t->GetMaxDeltaXTag(nr);
    t->SetStartXTag(sr, st.H, st.L);
    t->SetCloseXTag(sr, cl.H, cl.L);
    t->SetMaxDeltaXTag(sr, md.H, md.L);
    t->SetBlkIdx(sr, t->GetBlkIdx(nr));
    // The rest of the record goes with its run, so that the node describes
    // what it holds.
    *t->GetBlkOffAddr(sr) = t->GetBlkOff(nr);
    t->SetVCCount(sr, t->GetVCCount(nr));
    t->SetBlkType(sr, t->GetBlkType(nr));
    t->SetVCFileIdx(sr, t->GetVCFileIdx(nr));
    t->SetSessionIdx(sr, t->GetSessionIdx(nr));
    t->SetNodeVCMemHdr(s, nb);
    t->SetVCMemHdrNode(nb, s);
    t->SetNodeVCMemHdr(n, nullptr);
    qwrVCMemFreeRun(GetVCRegions(), sb);
    removed = 1;
    return 0;
}

qwaxRC qwrRealObject::KXWCollectVarPtrArrByMode(qwrLoadNavDBMode mode, unsigned int count, int* const idcodes,
                                                qwrVar**& vars, unsigned int& var_count) {
    vars = nullptr;
    var_count = 0;
    if (data20 == nullptr) return -1;
    uint64_t expected = 0;
    switch (static_cast<int>(mode)) {
        case QWR_LOAD_NAV_ARRAY: expected = count; break;
        case QWR_LOAD_NAV_SIG_LIST:
            expected = obj_data20 != nullptr && obj_data20->sig_list.count > 0 ? obj_data20->sig_list.count : 0;
            break;
        default: QWR_CHECK(false); return -1;
    }
    unsigned last = 0;
    if (const qwaxRC rc = GetMaxSigTrvsIdxByLoadNavDBMode(mode, count, last); rc != 0) return rc;
    auto* arr = static_cast<qwrVar**>(
        qwrCalloc(expected != 0 ? expected : 1, sizeof(qwrVar*), "qwrRealObject::KXWCollectVarPtrArrByMode"));
    if (arr == nullptr) return -1;
    const qwrIVCContainer* t = GetQwaxVCContainer();
    const uint32_t maxId = qwrDisk::GetMaxVarIdcode();
    uint64_t n = 0;
    if (last != 0xFFFFFFFFu) {
        for (uint64_t i = 0; i <= last; ++i) {
            char continuing = 0;
            for (uint64_t guard = 0; guard <= uint64_t{maxId} + 1; ++guard) {
                qwrVar* var = nullptr;
                const auto status = GetVarByLoadNavDBMode(mode, static_cast<unsigned>(i), idcodes, continuing, var);
                continuing = 1;
                if (var != nullptr && n < expected) {
                    arr[n++] = var;
                    if (qwrVarVCContainer(var) == nullptr) {
                        qwrVCCtnr* c = t != nullptr ? t->CreateVCCtnr(GetVCRegions(), static_cast<uint32_t>(GetXTagType()), 0)
                                                    : nullptr;
                        if (c == nullptr) {
                            sysWarn("Out of memory, failed to allocate an vc container.\n");
                            qwrFree(arr);
                            return -3;
                        }
                        __atomic_store_n(&qwrVarVCContainer(var), static_cast<void*>(c), __ATOMIC_SEQ_CST);
                    }
                }
                if (static_cast<int>(status) == QWR_NAVDB_VAR_DONE) break;
            }
        }
    }
    QWR_CHECK(n == expected);
    vars = arr;
    var_count = static_cast<unsigned>(n);
    return 0;
}

qwaxRC qwrRealObject::KXW_LoadNavDB_Off32(MaxHeapOff32* heap, qwrVar** vars, unsigned int var_count,
                                          qwrLoadNavDBMode mode, unsigned int file_idx) {
    return WalkFile<MaxHeapOff32, Off32Elem>(this, heap, vars, var_count, mode, file_idx,
                                             &qwrRealObject::Off32Elem_SetAsVarMaxStartVCChain,
                                             &qwrRealObject::ReadNavDBFromMaxHeap_Off32);
}

qwaxRC qwrRealObject::KXW_LoadNavDB_Off64(MaxHeapOff64* heap, qwrVar** vars, unsigned int var_count,
                                          qwrLoadNavDBMode mode, unsigned int file_idx) {
    return WalkFile<MaxHeapOff64, Off64Elem>(this, heap, vars, var_count, mode, file_idx,
                                             &qwrRealObject::Off64Elem_SetAsVarMaxStartVCChain,
                                             &qwrRealObject::ReadNavDBFromMaxHeap_Off64);
}

qwaxRC qwrRealObject::KXW_LoadNavDB(qwrLoadNavDBMode mode, unsigned int count, int* const idcodes, qwaxXTag&) {
    if (data20 == nullptr || !data20->navdb) return -1;
    qwrNavDBState& st = *data20->navdb;
    const int m = static_cast<int>(mode);
    if (st.reload_guard != 1 || m == QWR_LOAD_NAV_ALL || m == 3) {
        QWR_CHECK(false);
        return -1;
    }
    if (data20->svc.nav_db_loaded_once) return 0;
    unsigned bound = 0, need = 0;
    if (const qwaxRC rc = GetTheMaxHeapElementSize(mode, count, bound, need); rc != 0) return rc;
    qwrVar** vars = nullptr;
    unsigned n = 0;
    if (const qwaxRC rc = KXWCollectVarPtrArrByMode(mode, count, idcodes, vars, n); rc != 0) {
        qwrFree(vars);
        return rc;
    }
    if (data20->extend_close_hdr.chain_blk_table != 0 && data20->fixed_hdr.beta_xtag_encode != 0)
        std::sort(vars, vars + n, [](const qwrVar* a, const qwrVar* b) { return a->idcode < b->idcode; });
    qwaxRC rc = 0;
    for (uint32_t i = SourceCount(*data20) + 1; rc == 0 && i-- > 0;) {
        const bool wide = KXWWideFile(*data20, i);
        void* heap = InitialOrResetMaxHeapVCChain(bound, need, wide ? 1 : 0);
        if (heap == nullptr) {
            rc = -1;
        } else {
            rc = wide ? KXW_LoadNavDB_Off64(static_cast<MaxHeapOff64*>(heap), vars, n, mode, i)
                      : KXW_LoadNavDB_Off32(static_cast<MaxHeapOff32*>(heap), vars, n, mode, i);
        }
    }
    qwrFree(vars);
    return rc;
}
