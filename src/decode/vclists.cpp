// The per-file state of the session lists, the redundant block list and the
// string areas, and what their readers share.
#include <algorithm>
#include <cstring>

#include "decode/vclists.h"
#include "decode/vclists_internal.h"
#include "file/opendata.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/compress.h"
#include "sys/memory.h"
#include "sys/uint2.h"
#include "file/qwrData20.h"

// The reader data holds this layer's state record (file/qwrData20.h).
QWR_OWNED_DEFINE(qwrVCListsData)

// ---- sessions -----------------------------------------------------------------------

void qwrSessionList::Append(qwrSession* s) {
    // The node may still carry an old link. Clearing it keeps tail the true end of the chain that
    // Free walks until null.
    s->next = nullptr;
    if (tail != nullptr)
        tail->next = s;
    else
        head = s;
    tail = s;
    ++count;
    if (s->is_valid) {
        // Sessions need not arrive in order of closing: closes at 500 and then 300 leave
        // latest_close at 500. A session whose is_valid is clear changes neither field.
        latest_close = closed ? std::max(latest_close, qwaxXTagToU64(s->close_xtag)) : qwaxXTagToU64(s->close_xtag);
        closed = true;
    }
}

void qwrSessionList::Free() {
    for (qwrSession* s = head; s != nullptr;) {
        qwrSession* next = s->next;
        qwrFree(s);
        s = next;
    }
    Forget();
}

// ---- strings --------------------------------------------------------------------------

void qwrStrArea::Release() {
    // Each string is an allocation of its own, so the strings must go before the array that leads
    // to them.
    for (uint32_t i = 0; i < curr_idx_str_vc_arr && arr != nullptr; ++i) qwrFree(arr[i]);
    qwrFree(arr);
    *this = qwrStrArea{};
}

// ---- the per-file record -----------------------------------------------------------------

void qwrVCListsData::ReleaseSplit() {
    for (uint32_t i = 0; i < split_count && split != nullptr; ++i) {
        qwrSplitLists& s = split[i];
        // The records lie in memory from qwrMalloc and get no destructor call, so what each one
        // holds is released by hand before the array is freed.
        s.core.Free();
        s.strings.Release();
        for (int* fd : {&s.slist_fd, &s.str_fd}) {
            // Descriptors 0 to 2 are the standard streams and -1 marks a closed companion, so none
            // of these reaches vfdClose.
            if (*fd > 2) vfdClose(*fd);
            *fd = -1;
        }
    }
    qwrFree(split);
    split = nullptr;
    split_count = 0;
}

void qwrVCListsData::ReleaseRList() {
    for (qwrRedundantBlk* r = rlist_head; r != nullptr;) {
        qwrRedundantBlk* next = r->next;
        qwrFree(r);
        r = next;
    }
    rlist_head = rlist_tail = nullptr;
    rlist_count = 0;
}

void qwrVCListsData::Release() {
    // The published list holds nodes of its own only when it is a copy.
    if (session_list_is_copy) session_list.Free();
    // When the list is not a copy, its nodes belong to the core list, which frees them below.
    // Forgetting them here avoids a second free.
    session_list.Forget();
    session_list_is_copy = 0;
    ref_core_session_list = -1;
    core_session_list.Free();
    max_session_count = 0;
    ReleaseSplit();
    ReleaseRList();
    strings.Release();
    // The table is freed while the pool with its elements still exists. Zeroing it afterwards
    // makes buckets null, so a repeated Release skips this step.
    if (str_ht.buckets != nullptr) sysHashFree(&str_ht);
    std::memset(static_cast<void*>(&str_ht), 0, sizeof str_ht);
    if (str_elem_pool != nullptr) sysDestroyPool(str_elem_pool);
    str_elem_pool = nullptr;
    if (str_vm != nullptr) sysVmClose(str_vm);
    str_vm = nullptr;
    qwrDisk::FreeScanBuf(&str_sbuf);
}

SysCallocBuffer::~SysCallocBuffer() { qwrFree(buf_); }

// A pointer from an earlier call becomes invalid here even if the new allocation fails. Size 0 is
// raised to 1, so a null result means exhausted memory.
void* SysCallocBuffer::Allocate(size_t size) {
    qwrFree(buf_);
    buf_ = qwrCalloc(size ? size : 1, 1, "SysCallocBuffer::Allocate");
    return buf_;
}

void qwrDisk::CleanUpVCLists() {
    qwrData20* d = qwrVclData(this);
    if (d == nullptr) return;
    d->vcl->Release();
    d->str_values = nullptr;
    d->str_count = 0;
}

// ---- shared helpers ----------------------------------------------------------------------------

qwrSplitLists* qwrVclSplit(qwrData20& d, unsigned i) {
    const uint32_t n = qwrVclSplitCount(d);
    if (i == 0 || i > n) return nullptr;
    qwrVCListsData& v = *d.vcl;
    // A changed split count discards the lists of all split files, and pointers returned earlier
    // become invalid. Going from 2 files to 3 frees both old records and makes three empty ones.
    if (v.split_count != n || v.split == nullptr) {
        v.ReleaseSplit();
        auto* recs = static_cast<qwrSplitLists*>(qwrMalloc(size_t{n} * sizeof(qwrSplitLists), "qwrDisk::ReadVCQwaxSList"));
        if (recs == nullptr) return nullptr;
        // The raw memory needs the default values, above all the descriptors of -1; otherwise
        // ReleaseSplit could close unrelated files.
        for (uint32_t k = 0; k < n; ++k) recs[k] = qwrSplitLists{};
        v.split = recs;
        v.split_count = n;
    }
    return &v.split[i - 1];
}

bool qwrVclReadSplitHdr(const qwrData20& d, unsigned i, qwrSplitHdr* out) {
    if (i == 0 || i > qwrVclSplitCount(d)) return false;
    qwaxVCQwaxHdr h;
    bool shifted = false;
    // The caller's record is written only after this succeeds, so a false result leaves it
    // unchanged.
    if (!qwrGetVCQwaxHdr(d, i, &h, &shifted)) return false;
    // The header is used as stored: its fields are read as they lie.
    const auto* raw = reinterpret_cast<const uint8_t*>(&h);
    auto u32 = [&](unsigned off) { return qwrLoadRaw<uint32_t>(raw + off); };
    auto u64 = [&](unsigned off) { return qwrLoadRaw<uint64_t>(raw + off); };
    out->start_off_str_file = u64(1024);
    out->session_list_off = u64(1032);
    out->chain_off = u64(1040);
    out->min_xtag = qwaxXTag{u32(2048), u32(2052)};
    out->size_str_file = u32(2088);
    out->str_count_str_file = u32(2092);
    out->total_vc_blk_count = u32(2096);
    out->total_vc_chain_blk_count = u32(2100);
    out->total_session_count = u32(2104);
    out->slist_size = u32(2112);
    out->cmpr_flags = raw[2124];
    out->slist_size_hi = u32(2128);
    out->size_str_file_hi = u32(2132);
    out->shifted = shifted;
    return true;
}

qwCmpObj* qwrVclCmpObj(qwrData20& d) {
    if (d.cmp_obj == nullptr) d.cmp_obj = qwCmpObj_Create();
    return d.cmp_obj;
}

// ---- the live-file protocol ------------------------------------------------------------------

bool qwrVclLiveListsReadable(qwrDisk& disk) { return disk.IsSyncControlOkay(); }

void qwrVclSessionsRead(qwrData20& d, unsigned i, uint32_t count) {
    // Index 0 is the data file, and split file i uses element i - 1. An index without a record is
    // ignored.
    if (i == 0) {
        d.sessions_read = count;
    } else if (d.vc_qwax != nullptr && i <= d.vc_qwax_count) {
        d.vc_qwax[i - 1].sessions_read = count;
    }
}
