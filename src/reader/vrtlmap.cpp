// The tables and maps of a virtual reader object: its own reader data made
// from its sources' header facts, the idcode maps between the virtual
// numbering and each source's own (with the rows that growth adds), the
// bracket around a source's reads that makes it report in virtual idcodes,
// the file-gap table, the stitch table of same-name vars, and transaction ids.
#include <cstdint>
#include <cstring>
#include <new>

#include "file/qwrData20.h"
#include "decode/vclists.h"
#include "file/qwrDisk.h"
#include "load/qwrRealObject.h"
#include "load/vrtlstate.h"
#include "reader/vrtl.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/permstring.h"
#include "tree/fieldtypes.h"
#include "tree/treedata.h"
#include "tree/typetables.h"

namespace {

// A source index at or above this bound is refused by VrtlResetSrcObjBfrReadQWAX, in addition to
// its test against src_count.
constexpr unsigned kMaxSources = 10240;
// GetRealObjInfoByVirtualVarIdcode refuses this value before it looks at any map, so it must not
// be handed out as the idcode of a real var.
constexpr int kStreamlinedFakeIdcode = 0x7FFFFFFD;
// Up to this many rows, the var lookup scans the growth rows in order; beyond it, a binary search
// is used. Both must find the same row: the first whose last running sum reaches the idcode.
constexpr int kRowScanLimit = 5;

// The values of vrtl_file_type tested below. Switch sources follow one another in time and share
// one idcode numbering, so their offsets stay at the start values; in the other modes each
// source's idcodes are shifted behind those of the sources before it. kSplit has no branch of its
// own here and takes the general path.
enum Mode { kSwitch = 1, kSplit = 2, kStitch = 3, kStreamlined = 4 };

// ---- hash functions: every table is probed with an element of its own kind ----

unsigned KeyHash(const void* e, const sysHashStruct*) { return static_cast<const qwrVrtlStitchEntry*>(e)->key; }
int KeyEq(const void* e, const void* k) {
    return static_cast<const qwrVrtlStitchEntry*>(e)->key == static_cast<const qwrVrtlStitchEntry*>(k)->key;
}
unsigned GapHash(const void* e, const sysHashStruct*) {
    return static_cast<unsigned>(static_cast<const qwrVrtlFileGap*>(e)->key);
}
int GapEq(const void* e, const void* k) {
    return static_cast<const qwrVrtlFileGap*>(e)->key == static_cast<const qwrVrtlFileGap*>(k)->key;
}
unsigned ListHash(const void* e, const sysHashStruct*) {
    return static_cast<unsigned>(static_cast<const qwrVrtlGapList*>(e)->key);
}
int ListEq(const void* e, const void* k) {
    return static_cast<const qwrVrtlGapList*>(e)->key == static_cast<const qwrVrtlGapList*>(k)->key;
}
unsigned SLHash(const void* e, const sysHashStruct*) {
    return static_cast<unsigned>(static_cast<const qwrVrtlSLEntry*>(e)->header_idcode);
}
int SLEq(const void* e, const void* k) {
    return static_cast<const qwrVrtlSLEntry*>(e)->header_idcode == static_cast<const qwrVrtlSLEntry*>(k)->header_idcode;
}

// Frees the nodes hanging from each entry, which are separate qwrMalloc-style blocks, while the
// entries themselves are left to their pool. It walks the table's buckets to reach them, so it has
// to run while both the table and the pool still exist.
void FreeSLNodes(sysHashStruct* table) {
    if (table == nullptr) return;
    for (int b = 0; b < table->nBuckets; ++b)
        for (auto* e = static_cast<qwrVrtlSLEntry*>(table->buckets[b]); e != nullptr; e = e->link) {
            for (qwrVrtlSLNode* n = e->head; n != nullptr;) {
                // The successor is read before the node is freed, since the link lives inside the
                // freed block.
                qwrVrtlSLNode* next = n->next;
                qwrFree(n);
                n = next;
            }
            e->head = nullptr;
        }
}

// The time range of a source (its own, a view window left aside).
qwaxXTag SrcMin(qwrRealObject* s) {
    // A source without reader data or without a range pointer gives the tag {0, 0}, so callers can
    // compare times without a null test of their own.
    return s->data20 != nullptr && s->data20->min_xtag_ptr != nullptr ? *s->data20->min_xtag_ptr : qwaxXTag{0, 0};
}
qwaxXTag SrcMax(qwrRealObject* s) {
    return s->data20 != nullptr && s->data20->max_xtag_ptr != nullptr ? *s->data20->max_xtag_ptr : qwaxXTag{0, 0};
}
// A source without reader data counts as unfinished, which makes the switch and streamlined checks
// below refuse it.
bool Finished(qwrRealObject* s) { return s->data20 != nullptr && s->data20->flush_hdr.file_status == qwaxFS_finished; }

// The first virtual idcode of source i less one, in the numbering of the
// open (row 0 once the maps have grown).
int32_t FirstOffset(const qwrRealObject* v, unsigned i) {
    if (i == 0) return 0;
    // The first growth moves the flat array into row 0 and sets the flat pointer to null, so the
    // row must be read from then on. With running sums {10, 30}, source 1 has offset 10 and its
    // real var 1 is virtual var 11.
    if (v->var_row_count != 0) return v->cum_var_rows[0][i - 1];
    return v->cum_max_var_idcode != nullptr ? v->cum_max_var_idcode[i - 1] : 0;
}

// The per-generation idcode columns lent to a source for one read.
void FreeSourceRows(qwrRealObject* s) {
    // The tree sees the columns through const pointers, but they were allocated for it by Columns,
    // hence the casts. The pointers are set to null afterwards because this runs at every restore,
    // and a second pass must not free the same arrays again.
    qwrTreeData& t = *s->data20->tree;
    qwrFree(const_cast<int32_t*>(t.vrtl_var_real));
    qwrFree(const_cast<int32_t*>(t.vrtl_var_vrtl));
    qwrFree(const_cast<uint16_t*>(t.vrtl_dt_real));
    qwrFree(const_cast<uint16_t*>(t.vrtl_dt_vrtl));
    t.vrtl_var_real = t.vrtl_var_vrtl = nullptr;
    t.vrtl_dt_real = t.vrtl_dt_vrtl = nullptr;
    t.vrtl_var_rows = t.vrtl_dt_rows = 0;
}

// Column index of a row table as two new arrays; false when memory is out.
template <class T>
bool Columns(T** snap, T** cum, uint32_t rows, unsigned index, T*& real, T*& vrtl) {
    // If the first allocation fails the second is not tried and vrtl stays null, so the one test
    // of vrtl covers both failures.
    real = static_cast<T*>(qwrCalloc(rows, sizeof(T), "qwrRealObject::__SetVFAutoUpdate2DArrays"));
    vrtl = real != nullptr ? static_cast<T*>(qwrCalloc(rows, sizeof(T), "qwrRealObject::__SetVFAutoUpdate2DArrays"))
                           : nullptr;
    if (vrtl == nullptr) {
        qwrFree(real);
        real = nullptr;
        sysWarn("Memory got exhausted.\n");
        return false;
    }
    // Example: two sources with maxima 10 and 20, then source 0 grows to 12. The snapshots are
    // {10, 20} and {12, 20}, the running sums {10, 30} and {32, 32}. Source 0 gets real {10, 12}
    // and vrtl {10, 32}: its vars 11 and 12 became virtual 31 and 32.
    for (uint32_t r = 0; r < rows; ++r) {
        real[r] = snap[r][index];
        vrtl[r] = cum[r][index];
    }
    return true;
}

// Lends source index its column of a row table for one read: 0, or -1 when
// memory is out.
template <class T>
qwaxRC Lend(T** snap, T** cum, uint32_t rows, unsigned index, uint32_t& outRows, const T*& outReal,
            const T*& outVrtl) {
    T* real = nullptr;
    T* vrtl = nullptr;
    // The outputs are written only after both arrays exist, so a failed call leaves the source's
    // tree as it was. On success the tree holds the arrays until FreeSourceRows releases them.
    if (!Columns(snap, cum, rows, index, real, vrtl)) return -1;
    outRows = rows;
    outReal = real;
    outVrtl = vrtl;
    return 0;
}

}  // namespace

// Needed once growth has spread a source's vars over several virtual ranges, which a single offset
// cannot describe. It fails before the first growth, when there are no rows.
// VrtlResetSrcObjBfrReadQWAX calls it and VrtlRestoreSrcObjAfterReadQWAX frees the column; calling
// it twice without that free would lose the first pair of arrays.
qwaxRC qwrRealObject::__SetVFAutoUpdateVar2DArraysToRealObj1DArrays(unsigned int index) {
    if (index >= src_count || var_row_count == 0 || sources[index]->data20 == nullptr) return -1;
    qwrTreeData& t = *sources[index]->data20->tree;
    return Lend(src_var_rows, cum_var_rows, var_row_count, index, t.vrtl_var_rows, t.vrtl_var_real, t.vrtl_var_vrtl);
}

// The data-type counterpart. Var and data-type tables grow by separate calls and have separate row
// counts, so one can be lent while the other is still one-dimensional.
qwaxRC qwrRealObject::__SetVFAutoUpdateDTID2DArraysToRealObj1DArrays(unsigned int index) {
    if (index >= src_count || dt_row_count == 0 || sources[index]->data20 == nullptr) return -1;
    qwrTreeData& t = *sources[index]->data20->tree;
    return Lend(src_dt_rows, cum_dt_rows, dt_row_count, index, t.vrtl_dt_rows, t.vrtl_dt_real, t.vrtl_dt_vrtl);
}

// The order matters for the streamlined part: FreeSLNodes reaches the nodes through the table and
// its pooled entries, so it comes before the pool and the table are destroyed. The dump-off array
// and the sorted stitch array are owned here too.
qwrVrtlState::~qwrVrtlState() {
    FreeSLNodes(sl_hash);
    if (sl_pool != nullptr) sysDestroyPool(sl_pool);
    if (sl_hash != nullptr) sysHashDestroy(sl_hash);
    if (sig_gap_pool != nullptr) sysDestroyPool(sig_gap_pool);
    if (sig_gap_hash != nullptr) sysHashDestroy(sig_gap_hash);
    if (dumpoff_region != nullptr) sysVmClose(dumpoff_region);
    qwrFree(dump_off);
    qwrFree(sorted_stitch);
}

// Takes the pointer by reference so that the caller's copy becomes null and the accessors that
// test vrtl_state see no state. A null state is accepted, as delete does nothing with it.
void qwrVrtlStateFree(qwrVrtlState*& state) {
    delete state;
    state = nullptr;
}

// Binds each table kind to the equality and hash functions of its element type. A table made here
// must be filled and probed with that type alone, because the callbacks cast the void pointers
// without checking. A value outside the four kinds gives null.
sysHashStruct* qwrVrtlMakeTable(qwrVrtlTableKind kind, unsigned buckets) {
    switch (kind) {
        case kVrtlKeyTable: return sysHashCreate(buckets, 0, KeyEq, KeyHash, "qwrObject::VrtlCreateReaderObj");
        case kVrtlFileGapTable: return sysHashCreate(buckets, 0, GapEq, GapHash, "qwrObject::VrtlCreateReaderObj");
        case kVrtlGapListTable: return sysHashCreate(buckets, 0, ListEq, ListHash, "qwrObject::VrtlCreateReaderObj");
        case kVrtlStreamlinedTable: return sysHashCreate(buckets, 0, SLEq, SLHash, "qwrObject::VrtlCreateReaderObj");
    }
    return nullptr;
}

namespace {

// Switch sources follow one another in time: the object's sessions are
// copies of every source's, in source order. 0, or -3 with none kept.
qwaxRC ConcatSessionLists(qwrRealObject* v, qwrData20& d) {
    if (!d.vcl) return -1;
    qwrSessionList& list = d.vcl->core_session_list;
    for (uint16_t i = 0; i < v->src_count; ++i) {
        // Sessions are chained through a next pointer inside each node. Appending a source's own
        // node would tie the two lists together and give the node two owners, so the object gets
        // its own copies.
        for (const qwrSession* s = v->sources[i]->qwrDisk::GetSessionList(); s != nullptr; s = s->next) {
            auto* copy = static_cast<qwrSession*>(qwrMalloc(sizeof(qwrSession), "qwrRealObject::VrtlFillData20"));
            if (copy == nullptr) {
                list.Free();
                d.vcl->session_list.Forget();
                sysWarn("Memory resources are  exhausted, failed to allocate data20.\n");
                return -3;
            }
            *copy = *s;
            list.Append(copy);
        }
    }
    d.vcl->session_list = list;
    d.vcl->session_list_is_copy = 0;
    d.vcl->max_session_count = list.count;
    return 0;
}

}  // namespace

// ---- the reader data -----------------------------------------------------------------------------

qwaxRC qwrRealObject::VrtlFillData20(qwaxVrtlFileInfo& info, char kxw) {
    // Builds the virtual object's reader data from source 0, then lets
    // VFAutoUpdateVrtlObjData20Xtag replace the time range and status by values taken from the
    // sources. Source 0 must therefore be open with reader data before this runs.
    if (!IsVrtl() || sources == nullptr || sources[0] == nullptr || sources[0]->data20 == nullptr) return -1;
    qwrRealObject* s0 = sources[0];
    // New reader data holding only what a file's header says: nothing of a
    // source's own (descriptors, buffers, tables) is ever shared.
    void* mem = qwrMalloc(sizeof(qwrData20), "qwrRealObject::VrtlFillData20");
    qwrData20* d = mem != nullptr ? new (mem) qwrData20() : nullptr;
    // The block comes from qwrMalloc and the object is built in it by placement new, so a failed
    // build has to be undone by hand: first the destructor, then qwrFree.
    if (d == nullptr || !d->StatesMade()) {
        if (d != nullptr) d->~qwrData20();
        qwrFree(mem);
        sysWarn("Memory resources are  exhausted, failed to allocate data20.\n");
        return -3;
    }
    // Headers are copied by value, so later changes to this object's flush header do not reach
    // source 0.
    const qwrData20& from = *s0->data20;
    d->fixed_hdr = from.fixed_hdr;
    d->close_hdr = from.close_hdr;
    d->flush_hdr = from.flush_hdr;
    d->extend_close_hdr = from.extend_close_hdr;
    d->version = from.version;
    d->machine_endian_type = from.machine_endian_type;
    d->blk_shift = from.blk_shift;
    d->blks_per_4g = from.blks_per_4g;
    d->blk_mask = from.blk_mask;
    d->settings = from.settings;
    d->file_settings = from.file_settings;
    d->dft_attr_id = from.dft_attr_id;
    d->dft_attr_count = from.dft_attr_count;
    // The process-wide container table source 0 uses: the object's own
    // value changes (formed buses) are kept the same way.
    d->svc.vc_container = from.svc.vc_container;
    d->svc.vc_container_type = from.svc.vc_container_type;
    // The virtual object has no data file of its own to read from, so it holds no descriptor and
    // is its own master.
    d->data_fd = -1;
    d->master = d;
    d->path = info.path != nullptr ? sysPermString(info.path) : from.path;
    // The range pointers aim at this object's own flush header. VFAutoUpdateVrtlObjData20Xtag can
    // then update the range by writing the header alone, and readers of the pointers see the new
    // times.
    d->min_xtag_ptr = &d->flush_hdr.min_xtag;
    d->max_xtag_ptr = &d->flush_hdr.max_xtag;
    d->open_done = 1;
    // Must be set before the time range is computed below, because VFAutoUpdateVrtlObjData20Xtag
    // returns -1 while data20 is null.
    data20 = d;
    magic = s0->magic;
    byteOrder = s0->byteOrder;
    // One source that reports RTD, or a nonzero kxw, is enough to mark the whole object.
    bool rtd = kxw != 0;
    for (uint16_t i = 0; i < src_count; ++i) rtd = rtd || sources[i]->qwrIsRTD() != 0;
    if (rtd) d->state |= QWR_D20_STATE_RTD_KXW;
    if (vrtl_file_type == kSwitch && ConcatSessionLists(this, *d) != 0) return -3;
    return VFAutoUpdateVrtlObjData20Xtag();
}


qwaxRC qwrRealObject::VrtlResetData20FieldToNULL() {
    // The reader data is made fresh from header facts (VrtlFillData20): it
    // holds nothing of a source's to clear.
    return 0;
}

// Derives the time range from the sources' present headers, both when the reader data is first
// filled and when sources have been written further. It needs data20 in place and writes into its
// flush header.
qwaxRC qwrRealObject::VFAutoUpdateVrtlObjData20Xtag() {
    if (!IsVrtl() || data20 == nullptr) return -1;
    qwrData20& d = *data20;
    qwaxFlushHdr& f = d.flush_hdr;
    if (vrtl_file_type == kSwitch) {
        // Sources in time order: the first starts, the last ends. The status
        // is the last source's: only the last may still be written.
        for (uint16_t i = 0; i + 1 < src_count; ++i) {
            // The last source is left out of the test. With three sources, 0 and 1 must be
            // finished and 2 may still be growing; with a single source nothing is tested.
            if (!Finished(sources[i])) {
                sysWarn("More than one switched source QWAX file is not finished\n");
                return -1;
            }
        }
        f.min_xtag = SrcMin(sources[0]);
        f.max_xtag = SrcMax(sources[src_count - 1]);
        f.file_status = sources[src_count - 1]->data20->flush_hdr.file_status;
    } else {
        // In a streamlined set source 0 does not take part in the time range; the value-change
        // files start at source 1. A set with source 0 alone has no range to offer and fails at
        // the test of first below.
        const uint16_t first = vrtl_file_type == kStreamlined ? 1 : 0;
        if (vrtl_file_type == kStreamlined) {
            for (uint16_t i = 0; i < src_count; ++i) {
                if (!Finished(sources[i])) {
                    sysWarn("More than one streamlined source QWAX file is not finished\n");
                    return -1;
                }
            }
        }
        if (first >= src_count) return -1;
        f.min_xtag = SrcMin(sources[first]);
        f.max_xtag = SrcMax(sources[first]);
        for (uint16_t i = first; i < src_count; ++i) {
            qwrRealObject* s = sources[i];
            // The union of the ranges: sources covering 5 to 20 and 10 to 40 give 5 to 40, and a
            // hole between two sources is not visible in the result.
            if (CompareXTag(SrcMin(s), f.min_xtag) < 0) f.min_xtag = SrcMin(s);
            if (CompareXTag(SrcMax(s), f.max_xtag) > 0) f.max_xtag = SrcMax(s);
            // When several sources carry a nonzero oem_id, the last one in source order wins; a
            // zero never overwrites an earlier value.
            if (s->data20->fixed_hdr.oem_id != 0) d.fixed_hdr.oem_id = s->data20->fixed_hdr.oem_id;
            if (!Finished(s)) f.file_status = s->data20->flush_hdr.file_status;
        }
    }
    d.master = &d;
    return 0;
}

unsigned int qwrRealObject::qwrGetVrtlDumpOffCount() { return vrtl_state != nullptr ? vrtl_state->dump_off_count : 0; }

// The array remains owned by vrtl_state and goes away with it. Its length comes from
// qwrGetVrtlDumpOffCount; without a state the pair is null and 0.
qwaxDumpOffRange* qwrRealObject::qwrGetVrtlDumpOffRange() {
    return vrtl_state != nullptr ? vrtl_state->dump_off : nullptr;
}

// ---- file gaps -------------------------------------------------------------------------------------

qwaxRC qwrRealObject::AddFileGapToHs(qwaxXTag* from, qwaxXTag* to, unsigned int a, unsigned int b,
                                     unsigned int count) {
    if (from == nullptr || to == nullptr) return -1;
    // Equal times mean the sources touch and there is no gap to store. This is tested before the
    // table, so touching sources succeed even when no table has been made.
    if (CompareXTag(*from, *to) == 0) return 0;
    if (file_gap_hash == nullptr || file_gap_pool == nullptr) return -1;
    qwaxXTag start = *from, end = *to;
    if (CompareXTag(start, end) > 0) {
        // The two sources overlap: the gap is the span between b's end and
        // a's start, when a and b name sources.
        if (a >= src_count || b >= src_count) return 0;
        start = *sources[b]->GetFinalMaxXTag();
        end = *sources[a]->GetFinalMinXTag();
        if (CompareXTag(start, end) == 0) return 0;
    }
    auto* gap = static_cast<qwrVrtlFileGap*>(sysGetPool(file_gap_pool));
    if (gap == nullptr) {
        sysWarn("Memory resources are exhausted. \n");
        return -3;
    }
    std::memset(gap, 0, sizeof *gap);
    // The factor count + 2 keeps pairs apart as long as b is below it, so b may also take the two
    // values after the last source index. With count 3, the pair (1, 2) gives 1 * 5 + 2 = 7 and
    // (2, 1) gives 11. A lookup must use the same count, or it computes another key.
    gap->key = static_cast<int>(a * (count + 2) + b);
    gap->gap.start = start;
    gap->gap.end = end;
    sysHashAdd(file_gap_hash, gap);
    return 0;
}

// ---- the stitch table ---------------------------------------------------------------------------

qwaxRC qwrRealObject::GetVrtlStitchKeyFromMapArrByIdcode(int idcode, unsigned int& key) {
    // Key 0 means the var is in no group, and that is still a success. It works because the map is
    // allocated zeroed, also for the idcodes added by growth. The upper bound is checked before
    // the map is indexed.
    if (idcode < 0 || idcode_key_map == nullptr || src_count == 0) return -1;
    if (idcode > qwrVrtlHighestIdcode(this)) return -1;
    key = static_cast<unsigned>(idcode_key_map[idcode]);
    return 0;
}

qwaxRC qwrRealObject::GetIdcodeArrFromVrtlStitchKey(unsigned int key, int*& idcodes) {
    // Keys are handed out in rising order, so a key at or above next_stitch_key cannot be in the
    // table.
    if (vrtl_state == nullptr || stitch_hash == nullptr || key >= vrtl_state->next_stitch_key) return -1;
    qwrVrtlStitchEntry probe{nullptr, key, nullptr};
    auto* e = static_cast<qwrVrtlStitchEntry*>(sysHashFind(stitch_hash, &probe));
    if (e == nullptr) return -1;
    // This is the group's live array, not a copy: members added or removed later show through it.
    // It is read up to the first -1, not up to the source count.
    idcodes = e->idcodes;
    return 0;
}

qwaxRC qwrRealObject::GetIdcodeArrFromVrtlStitchTableByIdcode(int idcode, int*& idcodes) {
    if (vrtl_file_type != kStitch && vrtl_file_type != kStreamlined) return -1;
    unsigned key = 0;
    if (GetVrtlStitchKeyFromMapArrByIdcode(idcode, key) != 0) return -1;
    // A grouped var gets its group's array. An ungrouped one gets a fresh list of itself and -1,
    // so callers can run the same loop in both cases. That list is not entered in the table, and
    // each such call takes another 8 bytes from stitch_region.
    if (key != 0) return GetIdcodeArrFromVrtlStitchKey(key, idcodes);
    auto* arr = static_cast<int32_t*>(stitch_region != nullptr ? sysVmAlloc(stitch_region, 2 * sizeof(int32_t)) : nullptr);
    if (arr == nullptr) return -1;
    arr[0] = idcode;
    arr[1] = -1;
    idcodes = arr;
    return 0;
}

namespace {

// The packed definition of virtual data-type idcode dt in its source, or
// null when it cannot be mapped or the source has none.
qwrPackedElem* PackedOf(qwrRealObject* v, unsigned short dt) {
    int real = 0;
    qwrRealObject* s = v->GetRealObjAndDatatypeIdcodeByVirtualDatatypeIdcode(dt, real);
    qwrPackedElem* e = nullptr;
    // The range is checked before the cast to 16 bits; without it 65536 would turn into 0 and
    // fetch the definition of another type.
    if (s == nullptr || real < 0 || real > 0xFFFF) return nullptr;
    return s->qwrGetPackedElemFormHT(static_cast<unsigned short>(real), e) == 0 ? e : nullptr;
}

bool SameText(const char* x, const char* y) {
    // Two null names are equal; a null and a non-null name are not.
    return x == y || (x != nullptr && y != nullptr && std::strcmp(x, y) == 0);
}

// 1 when two user data types lay their values out alike, 0 when not, -1
// when a definition is missing or the kinds differ.
int SamePackedLayout(qwrRealObject* v, unsigned short dtA, unsigned short dtB) {
    const qwrPackedElem* x = PackedOf(v, dtA);
    const qwrPackedElem* y = PackedOf(v, dtB);
    if (x == nullptr || y == nullptr || x->kind != y->kind) return -1;
    // For the other kinds no definition is compared: equal kinds are enough.
    if (x->kind != 10 && x->kind != 11 && x->kind != 12) return 1;
    if (x->def == nullptr || y->def == nullptr) return -1;
    if (x->kind == 11) {
        const auto* p = static_cast<const qwrPackedArrayElem*>(x->def);
        const auto* q = static_cast<const qwrPackedArrayElem*>(y->def);
        // Arrays agree when they have the same number of dimensions and the same left and right
        // index in each, so [7:0] and [0:7] differ. A missing index array counts as a difference.
        if (p->dim != q->dim) return 0;
        for (unsigned i = 0; i < p->dim; ++i)
            if (p->left_idx == nullptr || q->left_idx == nullptr || p->right_idx == nullptr ||
                q->right_idx == nullptr || p->left_idx[i] != q->left_idx[i] || p->right_idx[i] != q->right_idx[i])
                return 0;
        return 1;
    }
    const auto* p = static_cast<const qwrPackedStructElem*>(x->def);
    const auto* q = static_cast<const qwrPackedStructElem*>(y->def);
    // The type name is part of the comparison: two structures with identical fields but different
    // names count as different.
    if (p->total_size != q->total_size || p->field_count != q->field_count || !SameText(p->name, q->name)) return 0;
    for (uint32_t i = 0; i < p->field_count; ++i) {
        const char* na = p->field_names != nullptr ? p->field_names[i] : nullptr;
        // A missing name table reads as null names and a missing offset table as offset 0.
        // Definitions that both lack a table therefore agree on it, while one that lacks it
        // differs from one with real names.
        const char* nb = q->field_names != nullptr ? q->field_names[i] : nullptr;
        const uint32_t oa = p->field_offsets != nullptr ? p->field_offsets[i] : 0;
        const uint32_t ob = q->field_offsets != nullptr ? q->field_offsets[i] : 0;
        if (!SameText(na, nb) || oa != ob) return 0;
    }
    return 1;
}

// The last index of a group's idcode array: one entry per source and the
// end, and never less than a pair and its end.
unsigned StitchLast(const qwrRealObject* v) { return v->src_count < 2 ? 2u : v->src_count; }

}  // namespace

qwaxRC qwrRealObject::qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(int a, int b, unsigned short dtA,
                                                                      unsigned short dtB) {
    // Three cases follow from the two stitch keys: neither var grouped makes a new group, one
    // grouped lets the other join, both grouped joins nothing. The last case also returns -1, so
    // callers cannot read -1 as a hard failure; -3 is the one that means memory ran out.
    if (a == b || a < 0 || b < 0) return -1;
    // A value-change file of a streamlined set matching its vars works on
    // its virtual object's table.
    qwrRealObject* v = this;
    if (!IsVrtl()) {
        // The link to the virtual object is set by VrtlResetSrcObjBfrReadQWAX, so a source can
        // take this path only inside that bracket, and only while it is source 1 or later. The
        // pointer was stored as a qwrObject*, so it is cast back to that type before going down to
        // qwrRealObject.
        v = data20 != nullptr ? static_cast<qwrRealObject*>(static_cast<qwrObject*>(data20->tree->vrtl_reader_obj))
                              : nullptr;
        if (v == nullptr || v->vrtl_file_type != kStreamlined || v->curr_src < 1) return -1;
    } else if (vrtl_file_type != kStitch && vrtl_file_type != kStreamlined) {
        return -1;
    }
    // Pairs the force vars of a and b first. That call can come back into this method and create
    // groups, so the stitch keys must be read after it. Its result is ignored: a failure there
    // does not stop the pairing of a and b.
    if (v->qwrHasFRD()) (void)v->AddSameForceVarToVrtlStitchTable(a, b);
    // Two user data types must lay their packed values out alike; when they
    // do not, only the var of the source that starts earlier is kept (E),
    // the other (L) is left out.
    int keep = -1, left = -1;
    // The layouts are compared only when both types are above 511, the top of the predefined
    // range. One predefined type is enough to skip the test, and a caller passing 0 and 0 skips it
    // on purpose.
    if (dtA > 511 && dtB > 511) {
        const int same = SamePackedLayout(v, dtA, dtB);
        if (same < 0) return -1;
        if (same == 0) {
            int ra = 0, rb = 0;
            qwrRealObject* sa = v->GetRealObjAndVarIdcodeByVirtualVarIdcode(a, ra);
            qwrRealObject* sb = v->GetRealObjAndVarIdcodeByVirtualVarIdcode(b, rb);
            const qwaxXTag* ma = sa != nullptr ? sa->GetFinalMinXTag() : nullptr;
            const qwaxXTag* mb = sb != nullptr ? sb->GetFinalMinXTag() : nullptr;
            if (ma == nullptr || mb == nullptr) return -1;
            // When both sources start at the same time, b is kept.
            keep = CompareXTag(*ma, *mb) < 0 ? a : b;
            left = keep == a ? b : a;
        }
    }
    unsigned ka = 0, kb = 0;
    if (v->GetVrtlStitchKeyFromMapArrByIdcode(a, ka) != 0) return -1;
    if (v->GetVrtlStitchKeyFromMapArrByIdcode(b, kb) != 0) return -1;
    qwrVrtlState& st = *v->vrtl_state;
    if (ka == 0 && kb == 0) {
        // Room for source count + 1 entries, and never less than a pair and
        // its end: a stitch object whose other sources could not be read
        // keeps one source and still pairs its vars.
        const unsigned room = StitchLast(v) + 1u;
        auto* e = static_cast<qwrVrtlStitchEntry*>(sysGetPool(v->stitch_pool));
        auto* arr = static_cast<int32_t*>(
            v->stitch_region != nullptr ? sysVmAlloc(v->stitch_region, room * sizeof(int32_t)) : nullptr);
        // Nothing has been entered in the table or the key map at this point, so returning the
        // entry to its pool leaves both vars ungrouped as before.
        if (e == nullptr || arr == nullptr) {
            if (e != nullptr) sysPutPool(v->stitch_pool, e);
            sysWarn("Memory resources are exhausted.\n");
            return -3;
        }
        // With differing layouts the group lists only the kept var, yet both idcodes are mapped to
        // its key below. Looking up the left-out var thus gives the kept one. Otherwise, for a = 5
        // and b = 12, the array starts 5, 12, -1.
        if (keep >= 0) {
            arr[0] = keep;
            arr[1] = -1;
        } else {
            arr[0] = a;
            arr[1] = b;
            arr[2] = -1;
        }
        e->link = nullptr;
        // next_stitch_key has to start above 0, since 0 in the map stands for ungrouped. It is
        // advanced only after the entry is in the table, which keeps the range check in
        // GetIdcodeArrFromVrtlStitchKey true.
        e->key = st.next_stitch_key;
        e->idcodes = arr;
        sysHashAdd(v->stitch_hash, e);
        v->idcode_key_map[a] = static_cast<int32_t>(e->key);
        v->idcode_key_map[b] = static_cast<int32_t>(e->key);
        ++st.next_stitch_key;
        return 0;
    }
    if (ka != 0 && kb != 0) {
        // Both grouped already: nothing to join. A var whose layout differs
        // leaves a's group.
        int* arr = nullptr;
        if (left >= 0 && v->GetIdcodeArrFromVrtlStitchKey(ka, arr) == 0) {
            unsigned i = 0;
            const unsigned last = StitchLast(v);
            while (i <= last && arr[i] != -1 && arr[i] != left) ++i;
            // Closes the hole by moving the later members and the end mark down one place. With
            // three sources, taking 12 out of 5, 12, 20, -1 leaves 5, 20, -1, -1. The key map is
            // not changed, so the removed var still leads to this group.
            if (i <= last && arr[i] == left)
                for (; i < last && arr[i] != -1; ++i) arr[i] = arr[i + 1];
        }
        return -1;
    }
    const unsigned key = ka != 0 ? ka : kb;
    const int newcomer = ka != 0 ? b : a;
    int* arr = nullptr;
    if (v->GetIdcodeArrFromVrtlStitchKey(key, arr) != 0) return -1;
    // One of the two already has this key, so writing both saves a test. The newcomer is mapped
    // even when it ends up outside the array; its lookup then returns the group without it.
    v->idcode_key_map[a] = static_cast<int32_t>(key);
    v->idcode_key_map[b] = static_cast<int32_t>(key);
    if (left >= 0) {
        // The var of the other layout gives way to the newcomer when it is
        // in the group; a newcomer that is itself left out changes nothing.
        for (unsigned i = 0; i <= StitchLast(v) && arr[i] != -1; ++i)
            if (arr[i] == left) {
                arr[i] = newcomer;
                break;
            }
        return 0;
    }
    // With two sources or fewer the array has room for just a pair and its end, so there is no
    // place to append.
    if (v->src_count <= 2) return 0;
    // Append at the first -1 from position 2 on, only while the array keeps
    // its count + 1 entries: a full array gets nothing.
    for (unsigned i = 2; i < v->src_count; ++i) {
        // With four sources the array has five entries, and 5, 12, -1 becomes 5, 12, 30, -1. The
        // loop stops at index 3, so the new end mark lands at index 4 at the latest, which is the
        // last entry.
        if (arr[i] == -1) {
            arr[i] = newcomer;
            arr[i + 1] = -1;
            return 0;
        }
    }
    return 0;
}

qwaxRC qwrRealObject::AddSameForceVarToVrtlStitchTable(int a, int b) {
    qwrRealObject* src = nullptr;
    unsigned short idx = 0;
    int real = 0;
    if (GetRealObjInfoByVirtualVarIdcode(b, src, idx, real) != 0 || src == nullptr) return -1;
    const int forceB = src->qwrGetFDRIdcodeByVarId(real);
    // No force var for b means there is nothing to pair, which counts as success.
    if (forceB < 0) return 0;
    // The force idcode is a number of b's source and must be moved into the virtual numbering
    // before it can be paired.
    const int vForceB = forceB + FirstOffset(this, idx);
    int* group = nullptr;
    if (GetIdcodeArrFromVrtlStitchTableByIdcode(a, group) != 0) return -1;
    for (int i = 0; group[i] != -1; ++i) {
        qwrRealObject* m = nullptr;
        unsigned short mi = 0;
        int mr = 0;
        if (GetRealObjInfoByVirtualVarIdcode(group[i], m, mi, mr) != 0 || m == nullptr) return -1;
        const int force = m->qwrGetFDRIdcodeByVarId(mr);
        // Members without a force var are passed over. The first member that has one is paired
        // with b's, and the search ends there; the zero types passed to the pairing skip the
        // layout comparison.
        if (force < 0) continue;
        const int vForce = force + FirstOffset(this, mi);
        (void)qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(vForce, vForceB, 0, 0);
        return 0;
    }
    return 0;
}

// ---- idcode maps ------------------------------------------------------------------------------

qwaxRC qwrRealObject::__VrtlVarIdcode2RealVarIdcodeAndObjIndex(int v, int& real, int& base, unsigned int& index) {
    // Finds the first source whose running sum reaches v. With sums {10, 30}, v = 15 gives index
    // 1, base 10 and real 5. A source without vars repeats the sum before it and is never chosen
    // for a positive v. The outputs may be partly written on failure, so they count only when 0 is
    // returned.
    if (v < 0 || src_count == 0) return -1;
    const unsigned n = src_count;
    if (var_row_count == 0) {
        if (cum_max_var_idcode == nullptr) return -1;
        for (unsigned i = 0; i < n; ++i) {
            base = i > 0 ? cum_max_var_idcode[i - 1] : 0;
            if (cum_max_var_idcode[i] >= v) {
                real = v - base;
                index = i;
                return 0;
            }
        }
        return -1;
    }
    const unsigned rows = var_row_count;
    unsigned r = rows;
    if (rows <= kRowScanLimit) {
        for (unsigned k = 0; k < rows && r == rows; ++k)
            if (cum_var_rows[k][n - 1] >= v) r = k;
    } else {
        unsigned lo = 0, hi = rows;
        // The last sum of each row is the total after that growth and does not fall from row to
        // row, which is what makes the binary search valid. It ends at the first row whose total
        // reaches v, or at rows when v is beyond them all.
        while (lo < hi) {
            const unsigned mid = lo + (hi - lo) / 2;
            if (cum_var_rows[mid][n - 1] < v) lo = mid + 1;
            else hi = mid;
        }
        r = lo;
    }
    if (r >= rows) {
        sysWarn("Invalid vrtl_var_idcode!\n");
        return -1;
    }
    for (unsigned j = 0; j < n; ++j) {
        // The first source of a later row continues from the total of the row before. Take sums
        // {10, 30} and {32, 32} with source 0 grown from 10 to 12: v = 31 falls in row 1, base is
        // 30 and prev is 10, so real is 10 + 31 - 30 = 11.
        base = j > 0 ? cum_var_rows[r][j - 1] : (r > 0 ? cum_var_rows[r - 1][n - 1] : 0);
        const int prev = r > 0 ? src_var_rows[r - 1][j] : 0;
        if (cum_var_rows[r][j] >= v) {
            real = prev + v - base;
            index = j;
            return 0;
        }
    }
    sysWarn("vrtl_var_idcode not found in num_row > 5 case.\n");
    return -1;
}

qwaxRC qwrRealObject::__VrtlDTIdcode2RealDTIdcodeAndObjIndex(int v, int& real, int& base, unsigned int& index) {
    if (v < 0 || src_count == 0 || cum_max_dt_idcode == nullptr) return -1;
    const unsigned n = src_count;
    if (v <= 511) {
        // A predefined type: every file's, answered by source 0.
        real = v;
        base = 511;
        index = 0;
        return 0;
    }
    if (dt_row_count == 0) {
        // Each source's own types start at 512, so 511 is added back after the base is taken off.
        // With sums {514, 516}, v = 515 gives index 1, base 514 and real 512.
        for (unsigned i = 0; i < n; ++i) {
            base = i > 0 ? cum_max_dt_idcode[i - 1] : 511;
            if (cum_max_dt_idcode[i] >= v) {
                real = v - base + 511;
                index = i;
                return 0;
            }
        }
        sysWarn("Invalid vrtl_var_idcode!\n");
        return -1;
    }
    const unsigned rows = dt_row_count;
    unsigned r = rows;
    for (unsigned k = 0; k < rows && r == rows; ++k)
        if (cum_dt_rows[k][n - 1] >= v) r = k;
    if (r >= rows) {
        sysWarn("Invalid vrtl_var_idcode!\n");
        return -1;
    }
    for (unsigned j = 0; j < n; ++j) {
        base = j > 0 ? cum_dt_rows[r][j - 1] : (r > 0 ? cum_dt_rows[r - 1][n - 1] : 511);
        if (cum_dt_rows[r][j] >= v) {
            real = r > 0 ? src_dt_rows[r - 1][j] + v - base : v - base + 511;
            index = j;
            return 0;
        }
    }
    sysWarn("vrtl_dt_idcode not found in num_row > 5 case.\n");
    return -1;
}

// The inverse of __VrtlVarIdcode2RealVarIdcodeAndObjIndex; the two must change together. It gives
// -1 for an idcode the source did not have when the maps were built or last grown.
int qwrVrtlVirtualVarIdcode(const qwrRealObject* v, unsigned index, int real) {
    if (real < 0 || index >= v->src_count) return -1;
    const unsigned n = v->src_count;
    if (v->var_row_count == 0) {
        if (v->cum_max_var_idcode == nullptr) return -1;
        // The sum is formed in 64 bits so that a large real idcode cannot overflow before the
        // range test. With sums {10, 30}, real 5 of source 1 is 15, while real 21 would be 31,
        // past the source's last idcode, and gives -1.
        const int64_t id = int64_t{index > 0 ? v->cum_max_var_idcode[index - 1] : 0} + real;
        return id <= v->cum_max_var_idcode[index] ? static_cast<int>(id) : -1;
    }
    // The growth that brought the var: the first row whose snapshot of the
    // source holds it; its idcodes follow everything known before.
    for (unsigned r = 0; r < v->var_row_count; ++r) {
        // Example: source 0 went from 10 to 12 vars when the total was 30. Real 11 is not in the
        // first snapshot, so row 1 applies with base 30 and prev 10, giving 30 + 11 - 10 = 31.
        if (v->src_var_rows[r][index] < real) continue;
        const int32_t base = index > 0 ? v->cum_var_rows[r][index - 1] : (r > 0 ? v->cum_var_rows[r - 1][n - 1] : 0);
        const int32_t prev = r > 0 ? v->src_var_rows[r - 1][index] : 0;
        return static_cast<int>(int64_t{base} + real - prev);
    }
    return -1;
}

qwrRealObject* qwrRealObject::GetRealObjAndVarIdcodeByVirtualVarIdcode(int v, int& real) {
    qwrRealObject* src = nullptr;
    unsigned short idx = 0;
    return GetRealObjInfoByVirtualVarIdcode(v, src, idx, real) == 0 ? src : nullptr;
}

qwaxRC qwrRealObject::GetRealObjInfoByVirtualVarIdcode(int v, qwrRealObject*& source, unsigned short& index,
                                                       int& real) {
    source = nullptr;
    if (v < 0 || v == kStreamlinedFakeIdcode || !IsVrtl()) return -1;
    // In a streamlined object idcode 0 is answered by source 1; the general lookup would name
    // source 0. An object without a second source cannot answer it.
    if (v == 0 && vrtl_file_type == kStreamlined) {
        if (src_count < 2) return -1;
        source = sources[1];
        index = 1;
        real = 0;
        return 0;
    }
    int base = 0;
    unsigned i = 0;
    if (__VrtlVarIdcode2RealVarIdcodeAndObjIndex(v, real, base, i) != 0) {
        sysWarn("Failed in  __VrtlVarIdcode2RealVarIdcodeAndObjIndex.\n");
        return -1;
    }
    source = sources[i];
    index = static_cast<unsigned short>(i);
    return source != nullptr ? 0 : -1;
}

qwrRealObject* qwrRealObject::GetRealObjAndDatatypeIdcodeByVirtualDatatypeIdcode(int v, int& real) {
    int base = 0;
    unsigned i = 0;
    // On failure real is set to v and null is returned, so a caller has to test the pointer and
    // not the idcode.
    if (!IsVrtl() || __VrtlDTIdcode2RealDTIdcodeAndObjIndex(v, real, base, i) != 0) {
        sysWarn("Failed in  __VrtlDTIdcode2RealVarIdcodeAndObjIndex.\n");
        real = v;
        return nullptr;
    }
    return sources[i];
}

// ---- the bracket around a source's reads ----------------------------------------------------

qwaxRC qwrRealObject::VrtlResetSrcObjBfrReadQWAX(unsigned int index, vrtlModSrcObjDataBuf& buf, unsigned char mode) {
    // Opens the bracket: the source borrows this object's settings and idcode offsets until
    // VrtlRestoreSrcObjAfterReadQWAX is called with the same index and the same buf. Every
    // successful call needs that restore, or the next reset of the source is refused.
    if (index >= kMaxSources || index >= src_count || sources == nullptr) return -1;
    qwrRealObject* s = sources[index];
    if (s == nullptr || s->data20 == nullptr || data20 == nullptr) return -1;
    // A second entry would save the borrowed settings as if they were the source's own, and the
    // originals would be lost at restore.
    if (s->GetIsVrtlOperation()) {
        sysWarn("VrtlResetSrcObjBfrReadQwax(): not paired Reset/Restore.");
        return -1;
    }
    qwrTreeData& t = *s->data20->tree;
    const qwrTreeData& own = *data20->tree;
    s->SetIsVrtlOperation(true);
    curr_src = static_cast<uint16_t>(index);
    // These three fields are saved because the source may have values of its own. The other fields
    // changed here are not saved: the restore puts them back to fixed idle values.
    buf.cb = t.cb;
    buf.client_data = t.client_data;
    buf.owner = t.vrtl_reader_obj;
    t.vrtl_reader_obj = static_cast<qwrObject*>(this);
    // Mode 0 lends the virtual object's callback and client data, mode 1 reads with no callback,
    // and any other mode leaves the source's own in place.
    if (mode == 0) {
        t.cb = own.cb;
        t.client_data = own.client_data;
    } else if (mode == 1) {
        t.cb = nullptr;
        t.client_data = nullptr;
    }
    t.prescope_table = own.prescope_table;
    t.prescope_count = own.prescope_count;
    t.prescope_sep = own.prescope_sep;
    // The offsets for source 0 and for switch sources, which share one numbering. For a later
    // source the running sum of those before it is used: with var sums {10, 30}, real var 5 of
    // source 1 is reported as 15.
    int32_t varOff = 0;
    uint16_t dtOff = 511;
    int32_t ftOff = 255;
    if (vrtl_file_type != kSwitch && index > 0) {
        varOff = cum_max_var_idcode != nullptr ? cum_max_var_idcode[index - 1] : 0;
        dtOff = cum_max_dt_idcode != nullptr ? cum_max_dt_idcode[index - 1] : 511;
        ftOff = cum_max_ft_idcode != nullptr ? cum_max_ft_idcode[index - 1] : 255;
    }
    t.vrtl_var_offset = varOff;
    t.vrtl_dt_offset = dtOff;
    if (vrtl_file_type != kSwitch && (var_row_count != 0 || dt_row_count != 0)) {
        // After a growth one offset cannot describe the mapping, so it is set to the same idle
        // value the restore leaves, and the lent columns carry the mapping instead.
        if (var_row_count != 0) t.vrtl_var_offset = 0x7FFFFFFF;
        if (dt_row_count != 0) t.vrtl_dt_offset = 0xFFFF;
        if ((var_row_count != 0 && __SetVFAutoUpdateVar2DArraysToRealObj1DArrays(index) != 0) ||
            (dt_row_count != 0 && __SetVFAutoUpdateDTID2DArraysToRealObj1DArrays(index) != 0)) {
            // The restore puts the saved fields back and clears the operation flag. It also frees
            // the var column when that was lent and only the data-type column failed. The caller
            // must not restore again after this -1.
            sysWarn("Set vf_file_accru_1d_array failed.\n");
            (void)VrtlRestoreSrcObjAfterReadQWAX(index, buf);
            return -1;
        }
    }
    s->data20->ftypes->vrtl_base = ftOff;
    return 0;
}

qwaxRC qwrRealObject::VrtlResetSrcObjBfrReadQWAX(qwrRealObject* source, vrtlModSrcObjDataBuf& buf) {
    // Finds the source by pointer identity and reads in mode 0, with the virtual object's
    // callback. A pointer that is not among the sources gives -1 and changes nothing.
    for (uint16_t i = 0; sources != nullptr && i < src_count; ++i)
        if (sources[i] == source) return VrtlResetSrcObjBfrReadQWAX(i, buf, 0);
    return -1;
}

qwaxRC qwrRealObject::VrtlRestoreSrcObjAfterReadQWAX(unsigned int index, vrtlModSrcObjDataBuf& buf) {
    if (index >= src_count || sources == nullptr || sources[index] == nullptr) return -1;
    qwrRealObject* s = sources[index];
    if (s->data20 == nullptr) return -1;
    // buf must be the one filled by the matching reset, because its fields are copied back before
    // the pairing test at the end of this method.
    curr_src = 0;
    qwrTreeData& t = *s->data20->tree;
    t.cb = buf.cb;
    t.client_data = buf.client_data;
    t.vrtl_reader_obj = buf.owner;
    t.prescope_table = nullptr;
    t.prescope_count = 0;
    t.prescope_sep = nullptr;
    t.vrtl_var_offset = 0x7FFFFFFF;
    t.vrtl_dt_offset = 0xFFFF;
    // The columns were made for this one read. They are released here, so the next reset lends
    // fresh ones that include rows added by growth in the meantime.
    FreeSourceRows(s);
    s->data20->ftypes->vrtl_base = 255;
    if (!s->GetIsVrtlOperation()) {
        sysWarn("VrtlRestoreSrcObjAfterReadQWAX(): not paired Reset/Restore.");
        return -1;
    }
    s->SetIsVrtlOperation(false);
    return 0;
}

qwaxRC qwrRealObject::VrtlRestoreSrcObjAfterReadQWAX(qwrRealObject* source, vrtlModSrcObjDataBuf& buf) {
    for (uint16_t i = 0; sources != nullptr && i < src_count; ++i)
        if (sources[i] == source) return VrtlRestoreSrcObjAfterReadQWAX(i, buf);
    return -1;
}

// ---- streamlined files ---------------------------------------------------------------------------

namespace {

// The streamlined flag bytes of the extend-close part; false for other
// generations (a magic of neither is reported).
char StreamlinedFlag(qwrRealObject* o, const char* op, bool header) {
    switch (o->GenOf(op, __FILE__, __LINE__)) {
        case qwrFileGen::V2x: {
            const qwrData20* d = o->data20;
            // The flag bytes count only when the fixed header says that an extend-close part is
            // there; otherwise the answer is 0, whatever the bytes hold. The flag itself must be
            // exactly 1.
            if (d == nullptr || d->fixed_hdr.hdr_blk_count == 0 || d->fixed_hdr.has_extend_close != 1) return 0;
            return (header ? d->extend_close_hdr.streamlined_header : d->extend_close_hdr.streamlined_vc_file) == 1;
        }
        default:
            return 0;
    }
}

}  // namespace

char qwrRealObject::qwrIsStreamlinedHeaderFile() { return StreamlinedFlag(this, "qwrIsStreamlinedHeaderFile", true); }

char qwrRealObject::qwrIsStreamlinedVCFile() { return StreamlinedFlag(this, "qwrIsStreamlinedVCFile", false); }

// The list belongs to the table in vrtl_state and is freed with it, so callers must neither free
// it nor keep it beyond the object. Null means that there is no table or that the header idcode
// has no entry.
qwaxStreamlinedVarIdcodeList* qwrRealObject::qwrGetSLVFIdListByHeaderIdcode(int header_idcode) {
    if (data20 == nullptr || vrtl_state == nullptr || vrtl_state->sl_hash == nullptr) return nullptr;
    qwrVrtlSLEntry probe{nullptr, header_idcode, nullptr};
    const auto* e = static_cast<const qwrVrtlSLEntry*>(sysHashFind(vrtl_state->sl_hash, &probe));
    return e != nullptr ? e->head : nullptr;
}
