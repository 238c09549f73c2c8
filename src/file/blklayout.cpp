// Block layouts: the per-file layout arrays and how they are filled, the
// lookup of a scan buffer's wanted block, the wait for chain blocks that a
// lagging network file system does not show yet, session indexes of blocks
// and the profiling checkpoints.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/readahead.h"
#include "file/scanbuf.h"
#include "platform/platform.h"
#include "sys/debuglog.h"
#include "sys/env.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/qwaxoff.h"
#include "sys/settings.h"

namespace {

using BlkLayoutArr = qwrData20::BlkLayoutArr;

// Serves both list families: ReportTList passes it as the detail under a summary, and SListAppend
// prints it alone when a session list is already full.
constexpr const char kTListUserMsg[] =
    "The data stored in the QWAX file is not correct. \nA series of operation errors will occur.\n"
    "Regenerating the QWAX file to get correct data may be needed. \n"
    "If the error still exists, contact your local Kestrava support for help.\n";

// Appends within the bound (the header total the count may reach): true
// when stored. Room beyond the array's is made by doubling, never past the
// bound.
bool Append(BlkLayoutArr& a, uint32_t bound, const qwaxBlkLayout& layout) {
    // Tested before any growth, so a bound of 0 stores nothing. This refusal is silent; the
    // callers make the same test first and print their own message.
    if (a.read_count >= bound) return false;
    if (a.read_count >= a.cap) {
        // Worked in 64 bits so that doubling a large cap cannot wrap. With a bound of 20, a cap of
        // 1 grows to 16 (the floor) and then to 20, since 32 is cut to the bound. The result never
        // exceeds the 32-bit bound, which makes the narrowing cast below lossless.
        uint64_t want = uint64_t{a.cap} * 2;
        if (want < 16) want = 16;
        if (want > bound) want = bound;
        if (a.Reserve(static_cast<uint32_t>(want)) != 0) {
            sysWarn("Memory is exhausted.\n");
            return false;
        }
    }
    a.arr[a.read_count++] = layout;
    return true;
}

void ReportTList(const char* summary) { ReportReaderError(0, summary, kTListUserMsg, __FILE__, __LINE__); }

// The layout array of a tree-list kind, with the summary of its missing-array
// report.
BlkLayoutArr* TreeArr(qwrData20& d, qwrXXXBlkLayout kind, const char** nullSummary) {
    // The summary is set only for the five tree kinds. Any other kind yields null and leaves
    // *nullSummary as it was, so callers test the returned pointer before using the text.
    switch (kind) {
        case qwrScopeBlkLayout: *nullSummary = "data20->scope_blk_layout_arr is NULL"; return &d.scope_blk_layouts;
        case qwrVarBlkLayout: *nullSummary = "data20->var_blk_layout_arr is NULL"; return &d.var_blk_layouts;
        case qwrDataTypeBlkLayout:
            *nullSummary = "data20->data_type_blk_layout_arr is NULL";
            return &d.data_type_blk_layouts;
        case qwrEventScopeBlkLayout:
            *nullSummary = "data20->event_scope_blk_layout_arr is NULL";
            return &d.event_scope_blk_layouts;
        case qwrEventVarBlkLayout:
            *nullSummary = "data20->event_var_blk_layout_arr is NULL";
            return &d.event_var_blk_layouts;
        default: return nullptr;
    }
}

// One row of the lookup table: the array, the bound and the two messages
// of a miss ("blk_idx:%d, <name>:%d.\n" and the fail text).
struct LookupRow {
    const BlkLayoutArr* arr;
    uint32_t bound;
    const char* name;
    const char* fail;
};

// The layout of block idx within the row's bound and the layouts really
// installed: 0, or -1 after the row's messages (when report is set).
qwaxRC Pick(const LookupRow& row, uint32_t idx, bool report, qwaxBlkLayout** out) {
    // The usable range is the smaller of the row's bound and the layouts really stored. With a
    // header total of 10 and 7 stored, index 8 misses and the warning shows 7, not 10. On a miss
    // *out is left alone, so the public callers clear it beforehand.
    uint32_t bound = row.bound;
    if (row.arr->read_count < bound) bound = row.arr->read_count;
    // Without an array every index misses, whatever the counts say, so the address taken at the
    // end never comes from a null base.
    if (!row.arr->arr) bound = 0;
    if (idx >= bound) {
        if (report) {
            sysWarn("blk_idx:%d, %s:%d.\n", static_cast<int>(idx), row.name, static_cast<int>(bound));
            sysWarn("%s", row.fail);
        }
        return -1;
    }
    *out = &row.arr->arr[idx];
    return 0;
}

}  // namespace

// ---- filling the arrays ----------------------------------------------------

int qwrData20::BlkLayoutArr::Reserve(uint32_t n) {
    // The test on arr matters for a fresh array: Reserve(0) meets n <= cap there, yet must still
    // go on and allocate.
    if (n <= cap && arr) return 0;
    // Keeps the stored layouts inside the new block and the length of the memset below from
    // wrapping.
    if (n < read_count) n = read_count;
    // At least one element is allocated because a null arr means "never prepared" to the append
    // functions, which report it as an error. A kind with a total of 0 can thus be reserved and
    // still pass that check.
    if (n == 0) n = 1;
    auto* grown = static_cast<qwaxBlkLayout*>(qwrRealloc(arr, size_t{n} * sizeof(qwaxBlkLayout), "qwrBlkLayoutArr"));
    // arr and cap change only after success, and read_count is not touched here at all.
    if (!grown) return -3;
    // Clears only the part after the stored layouts, which the reallocation carried over.
    std::memset(grown + read_count, 0, (size_t{n} - read_count) * sizeof(qwaxBlkLayout));
    arr = grown;
    cap = n;
    return 0;
}

// Puts the array back into the unprepared state: appends are reported until Reserve is called
// again, and lookups miss.
void qwrData20::BlkLayoutArr::Release() {
    qwrFree(arr);
    arr = nullptr;
    read_count = 0;
    cap = 0;
}

// Index 0 selects the data file's own arrays, and 1 to num_vc_qwax selects a split file's record.
// The tree kinds exist only for index 0. Returns -1 when no array matches, otherwise what Reserve
// answers: 0, or -3 when memory runs out.
qwaxRC qwrDisk::ReserveBlkLayouts(qwrXXXBlkLayout kind, uint32_t n, uint32_t vcQwaxIdx) {
    if (!data20) return -1;
    qwrData20& d = *data20;
    BlkLayoutArr* a = nullptr;
    if (kind == qwrVCBlkLayout || kind == qwrVCChainBlkLayout) {
        if (vcQwaxIdx == 0) {
            a = kind == qwrVCBlkLayout ? &d.vc_blk_layouts : &d.vc_chain_blk_layouts;
        } else if (vcQwaxIdx <= d.num_vc_qwax && d.vc_qwax_blk_data) {
            // Split indexes start at 1 because 0 stands for the data file, so index 1 is record 0.
            qwrData20::VCQwaxBlkData& r = d.vc_qwax_blk_data[vcQwaxIdx - 1];
            a = kind == qwrVCBlkLayout ? &r.vc_blk_layouts : &r.vc_chain_blk_layouts;
        }
    } else if (vcQwaxIdx == 0) {
        // TreeArr insists on a place for its summary; here a missing array is the normal case,
        // about to be allocated, so the text is dropped.
        const char* unused = nullptr;
        a = TreeArr(d, kind, &unused);
    }
    if (!a) return -1;
    return a->Reserve(n);
}

// Replaces the whole set of split records, so pointers into the old ones, or into their layout
// arrays, are invalid afterwards. With n of 0 it only frees, which is how CleanUpBlkLayouts uses
// it. The new records still need their totals and their ReserveBlkLayouts calls before layouts can
// be appended.
qwaxRC qwrDisk::AllocVCQwaxBlkData(uint32_t n) {
    if (!data20) return -1;
    qwrData20& d = *data20;
    // Each record owns two arrays; they must go before the block of records, which holds the only
    // pointers to them.
    for (uint32_t i = 0; i < d.num_vc_qwax && d.vc_qwax_blk_data; ++i) {
        d.vc_qwax_blk_data[i].vc_blk_layouts.Release();
        d.vc_qwax_blk_data[i].vc_chain_blk_layouts.Release();
    }
    qwrFree(d.vc_qwax_blk_data);
    // Emptied before the allocation, so a -3 below leaves a consistent set of no records rather
    // than a count over freed memory.
    d.vc_qwax_blk_data = nullptr;
    d.num_vc_qwax = 0;
    if (n == 0) return 0;
    auto* recs = static_cast<qwrData20::VCQwaxBlkData*>(
        qwrMalloc(size_t{n} * sizeof(qwrData20::VCQwaxBlkData), "qwrDisk::AllocVCQwaxBlkData"));
    if (!recs) return -3;
    // Gives each record a defined starting value instead of relying on what the raw allocation
    // holds; a later Release would otherwise free an arbitrary pointer.
    for (uint32_t i = 0; i < n; ++i) recs[i] = qwrData20::VCQwaxBlkData{};
    d.vc_qwax_blk_data = recs;
    d.num_vc_qwax = n;
    return 0;
}

// Frees the layouts only. The totals in flush_hdr and data20 itself stay, so lookups made
// afterwards miss because nothing is stored.
void qwrDisk::CleanUpBlkLayouts() {
    if (!data20) return;
    qwrData20& d = *data20;
    for (BlkLayoutArr* a : {&d.scope_blk_layouts, &d.var_blk_layouts, &d.data_type_blk_layouts,
                            &d.event_scope_blk_layouts, &d.event_var_blk_layouts, &d.vc_blk_layouts,
                            &d.vc_chain_blk_layouts, &d.field_type_blk_layouts, &d.call_stack_blk_layouts,
                            &d.event_data_blk_layouts})
        a->Release();
    AllocVCQwaxBlkData(0);
}

// Copies one layout to the end of its kind's array, so the caller keeps its own. The array must
// have been reserved beforehand: a null one is reported, not created.
void qwrDisk::WhatTListBlkLayoutHasBeenRead(qwrXXXBlkLayout kind, const qwaxBlkLayout* layout) {
    if (!layout || !data20) return;
    qwrData20& d = *data20;
    const char* nullSummary = nullptr;
    BlkLayoutArr* a = TreeArr(d, kind, &nullSummary);
    if (!a) {
        sysWarn("TList error.\n");
        return;
    }
    if (!a->arr) {
        ReportTList(nullSummary);
        return;
    }
    const qwaxFlushHdr& f = d.flush_hdr;
    uint32_t bound = 0;        // the count this array may reach
    const char* excess = nullptr;
    switch (kind) {
        case qwrScopeBlkLayout:
        case qwrEventScopeBlkLayout: {
            // The header has one scope total for normal and event scopes together, so each array
            // may take only what the other has left. With a total of 10 and 4 event layouts read,
            // the normal array stops at 6 and a seventh layout is reported.
            const uint32_t other = kind == qwrScopeBlkLayout ? d.event_scope_blk_layouts.read_count
                                                             : d.scope_blk_layouts.read_count;
            // The comparison guards the unsigned subtraction: if the other array alone exceeds the
            // total, the bound becomes 0 instead of wrapping to a huge count.
            bound = f.total_scope_blk_count >= other ? f.total_scope_blk_count - other : 0;
            excess = kind == qwrScopeBlkLayout ? "TList error: read_scope_blk_layout_count > total_scope_blk_count."
                                               : "TList error: read_event_scope_blk_layout_count > total_scope_blk_count.";
            break;
        }
        case qwrVarBlkLayout:
        case qwrEventVarBlkLayout: {
            // Variables share one header total in the same way as scopes.
            const uint32_t other =
                kind == qwrVarBlkLayout ? d.event_var_blk_layouts.read_count : d.var_blk_layouts.read_count;
            bound = f.total_var_blk_count >= other ? f.total_var_blk_count - other : 0;
            excess = kind == qwrVarBlkLayout ? "TList error: read_var_blk_layout_count > total_var_blk_count."
                                             : "TList error: read_event_var_blk_layout_count > total_var_blk_count.";
            break;
        }
        default:
            // Only the data type kind arrives here, as TreeArr has already turned away the kinds
            // without a tree array. It shares its total with no other array.
            bound = f.total_data_type_blk_count;
            excess = "TList error: read_data_type_blk_layout_count > total_data_type_blk_count.";
            break;
    }
    // Append would refuse this too, but without a word; testing here lets the excess be reported.
    if (a->read_count >= bound) {
        ReportTList(excess);
        return;
    }
    Append(*a, bound, *layout);
}

namespace {

// The session-list append shared by the data file and the split files.
void SListAppend(BlkLayoutArr& vc, uint32_t vcTotal, BlkLayoutArr& chain, uint32_t chainTotal,
                 qwrXXXBlkLayout kind, const qwaxBlkLayout& layout, const char* chainExcess) {
    // Session and chain blocks have separate totals, so neither bound depends on the other array,
    // unlike the tree lists. On every error the layout is dropped and the caller is told only
    // through the messages.
    if (kind == qwrVCBlkLayout) {
        if (!vc.arr) {
            ReportTList("data20->vc_blk_layout_arr is NULL");
        } else if (vc.read_count >= vcTotal) {
            sysWarn("%s", kTListUserMsg);
        } else {
            Append(vc, vcTotal, layout);
        }
    } else if (kind == qwrVCChainBlkLayout) {
        if (!chain.arr) {
            ReportTList("data20->vc_chain_blk_layout_arr is NULL");
        } else if (chain.read_count >= chainTotal) {
            sysWarn("%s", chainExcess);
        } else {
            Append(chain, chainTotal, layout);
        }
    } else {
        sysWarn("SList error.\n");
    }
}

}  // namespace

void qwrDisk::WhatSListBlkLayoutHasBeenRead(qwrXXXBlkLayout kind, const qwaxBlkLayout* layout) {
    if (!layout || !data20) return;
    qwrData20& d = *data20;
    // The bounds are the current header totals, read anew on each call, so they follow a header
    // that is refreshed while the file is still being written.
    SListAppend(d.vc_blk_layouts, d.flush_hdr.total_vc_blk_count, d.vc_chain_blk_layouts,
                d.flush_hdr.total_vc_chain_blk_count, kind, *layout,
                "Slist error: read_vc_chain_blk_layout > total_vc_chain_blk_count.\n");
}

void qwrDisk::VCQWAX_WhatSListBlkLayoutHasBeenRead(uint32_t vcQwaxIdx, qwrXXXBlkLayout kind,
                                                   const qwaxBlkLayout* layout) {
    if (!layout || !data20) return;
    qwrData20& d = *data20;
    // Index 0 is refused here, although elsewhere it means the data file, because that one is
    // served by WhatSListBlkLayoutHasBeenRead.
    if (vcQwaxIdx == 0 || vcQwaxIdx > d.num_vc_qwax || !d.vc_qwax_blk_data) {
        sysWarn("vc (vc_qwax_idx %u) but num_vc_qwax = %u\n", vcQwaxIdx, d.num_vc_qwax);
        return;
    }
    qwrData20::VCQwaxBlkData& r = d.vc_qwax_blk_data[vcQwaxIdx - 1];
    // A split file is bounded by the totals in its own record; the header totals play no part.
    SListAppend(r.vc_blk_layouts, r.total_vc_blk_count, r.vc_chain_blk_layouts, r.total_vc_chain_blk_count, kind,
                *layout,
                "VCQWAX_WhatSListBlkLayoutHasBeenRead Slist error: read_vc_chain_blk_layout > "
                "total_vc_chain_blk_count.\n");
}

// Rewinds the event arrays for a new pass. Their memory is kept, so the null checks still pass,
// and new layouts overwrite the old ones in place. The event share of the common totals falls to 0
// until they are read again.
void qwrDisk::ReadEventBlkLayoutGetReady() {
    if (!data20) return;
    data20->event_scope_blk_layouts.read_count = 0;
    data20->event_var_blk_layouts.read_count = 0;
}

uint32_t qwrDisk::GetTotalReadScopeBlkLayoutCount() {
    if (!data20) return 0;
    return data20->scope_blk_layouts.read_count + data20->event_scope_blk_layouts.read_count;
}

uint32_t qwrDisk::GetTotalReadVarBlkLayoutCount() {
    if (!data20) return 0;
    return data20->var_blk_layouts.read_count + data20->event_var_blk_layouts.read_count;
}

namespace {
// Clamps at zero: 10 and 4 give 6, while 4 and 10 give 0 instead of a wrapped value.
uint32_t Remaining(uint32_t total, uint32_t used) { return total > used ? total - used : 0; }
}  // namespace

// An exclusive limit, equal to the bound WhatTListBlkLayoutHasBeenRead applies to event scopes.
// With a total of 10 and 7 normal scope layouts read it is 3, so indexes 0 to 2 are possible.
uint32_t qwrDisk::GetLogicMaxEventScopeLayoutIdx() {
    if (!data20) return 0;
    return Remaining(data20->flush_hdr.total_scope_blk_count, data20->scope_blk_layouts.read_count);
}

// Here the event layouts are subtracted, since the limit is for the normal ones;
// GetLogicMaxEventVarLayoutIdx does the reverse.
uint32_t qwrDisk::GetLogicMaxNormalVarLayoutIdx() {
    if (!data20) return 0;
    return Remaining(data20->flush_hdr.total_var_blk_count, data20->event_var_blk_layouts.read_count);
}

uint32_t qwrDisk::GetLogicMaxEventVarLayoutIdx() {
    if (!data20) return 0;
    return Remaining(data20->flush_hdr.total_var_blk_count, data20->var_blk_layouts.read_count);
}

// ---- looking a block up ------------------------------------------------------

qwaxRC qwrDisk::GetOffAndCmpLenByBlkLayout(const qwaxBlkLayout* layout, int64_t* off, uint32_t* cmpLen) {
    // Both outputs are written only on success; on -1 they keep their former values.
    if (!layout || !off || !cmpLen || !data20) return -1;
    const int endian = data20->machine_endian_type;
    // blk_uoff is stored in the file's byte order, so it cannot be decoded until that order is
    // known to be a valid one.
    if (!qwaxEndianTypeValid(endian)) {
        sysWarn("Unknown endian(%d) in blk layout.\n", endian);
        return -1;
    }
    const uint64_t value = qwaxOffToU64(layout->blk_uoff, endian);
    // A value with the top bit set would turn into a negative file offset in the cast below.
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return -1;
    *off = static_cast<int64_t>(value);
    *cmpLen = layout->cmp_len;
    return 0;
}

namespace {

// Waits, for a file still being written, until the chain total covers the
// wanted block: 0, or -1 (the file is then marked unusable) after 15
// attempts of a 1 ms sleep and two synchronisations.
qwaxRC WaitForChainBlk(qwrDisk* disk, qwrData20& d, const qwrScanBuf* s) {
    // A status of 0 skips the wait, so a missing block is then reported by the lookup at once.
    if (d.flush_hdr.file_status == 0) return 0;
    qwrData20::VCQwaxBlkData* split = nullptr;
    if (s->vc_qwax_idx != 0) {
        if (s->vc_qwax_idx > d.num_vc_qwax || !d.vc_qwax_blk_data) return 0;  // the lookup reports it
        split = &d.vc_qwax_blk_data[s->vc_qwax_idx - 1];
    }
    // Evaluated afresh at each use, because the synchronisation in the loop may raise the total; a
    // value taken once would never show the block arriving.
    auto total = [&] { return split ? split->total_vc_chain_blk_count : d.flush_hdr.total_vc_chain_blk_count; };
    // Only the variable's presence counts, so even an empty value turns the messages on.
    const bool dump = sysGetEnv("QWR_ENV_DUMP_NFS_MSG") != nullptr;
    for (int attempt = 0; attempt < 15; ++attempt) {
        // Tested before the first sleep, so a block that is already covered costs no delay.
        if (s->blk_idx < total()) {
            if (attempt > 0 && dump) sysWarn("NFS delay recovered.\n");
            return 0;
        }
        if (dump) {
            sysWarn("NFS delay detected! Try to wait and reread : %d.\n", attempt);
            sysWarn("=vc chain blk= blk_idx : %u\n", s->blk_idx);
            sysWarn("=vc chain blk= data20->flush_hdr.total_vc_chain_blk_count : %u\n",
                    d.flush_hdr.total_vc_chain_blk_count);
        }
        platSleepMs(1);
        if (d.nfs_synchronize) {
            d.nfs_synchronize(disk);
            d.nfs_synchronize(disk);
        }
    }
    d.file_error_code = QWR_FEC_NFS_LOST;
    sysWarn("NFS problem is encountered or NFS delay is too serious.\n");
    sysWarn("Qwax reader cannot read the up-to-date content!\n");
    sysWarn("Please try to read this qwax file(%s) again when it is finished!\n", d.path ? d.path : "");
    sysWarn("blk_idx : %u, total_vc_chain_blk_count in flush header : %u.\n", s->blk_idx, total());
    return -1;
}

// The lookup of GetBlkLayoutByScanBuf; report off: no messages and no wait.
qwaxRC FindLayout(qwrDisk* disk, qwrData20& d, qwrScanBuf* s, bool report, qwaxBlkLayout** out) {
    const qwaxFlushHdr& f = d.flush_hdr;
    const uint32_t idx = s->blk_idx;
    switch (s->stream) {
        // The bound is the array's own count, not the header total, because that total also
        // includes the event scopes.
        case QWR_SBUF_STREAM_SCOPE:
            return Pick({&d.scope_blk_layouts, d.scope_blk_layouts.read_count, "read_scope_blk_layout_count",
                         "GetBlkLayoutByScanBuf fail, blk_idx >= read_scope_blk_layout_count.\n"},
                        idx, report, out);
        case QWR_SBUF_STREAM_VAR:
            return Pick({&d.var_blk_layouts, d.var_blk_layouts.read_count, "read_var_blk_layout_count",
                         "GetBlkLayoutByScanBuf fail, blk_idx >= read_var_blk_layout_count.\n"},
                        idx, report, out);
        case QWR_SBUF_STREAM_DATA_TYPE:
            // 104 is separate from the -1 of a failure and prints nothing. With a total of 5 and 3
            // layouts read, index 5 gives 104, index 4 gives -1 with the messages, and index 2
            // succeeds.
            if (idx >= f.total_data_type_blk_count) return 104;  // the normal end of the data types
            return Pick({&d.data_type_blk_layouts, f.total_data_type_blk_count, "read_data_type_blk_layout_count",
                         "GetBlkLayoutByScanBuf fail, blk_idx >= read_data_type_blk_layout_count.\n"},
                        idx, report, out);
        case QWR_SBUF_STREAM_FIELD_TYPE:
            return Pick({&d.field_type_blk_layouts, f.total_field_type_blk_count, "total_field_type_blk_count",
                         "GetBlkLayoutByScanBuf fail, blk_idx >= total_field_type_blk_count.\n"},
                        idx, report, out);
        case QWR_SBUF_STREAM_EVENT_SCOPE:
            return Pick({&d.event_scope_blk_layouts, d.event_scope_blk_layouts.read_count,
                         "read_event_scope_blk_layout_count",
                         "GetBlkLayoutByScanBuf fail, blk_idx >= read_event_scope_blk_layout_count.\n"},
                        idx, report, out);
        case QWR_SBUF_STREAM_EVENT_VAR:
            return Pick({&d.event_var_blk_layouts, d.event_var_blk_layouts.read_count,
                         "read_event_var_blk_layout_count",
                         "GetBlkLayoutByScanBuf fail, blk_idx >= read_event_var_blk_layout_count.\n"},
                        idx, report, out);
        case QWR_SBUF_STREAM_CALL_STACK:
            return Pick({&d.call_stack_blk_layouts, d.total_call_stack_blk_count, "total_call_stack__blk_count",
                         "GetBlkLayoutByScanBuf fail, blk_idx >= total_call_stack_blk_count.\n"},
                        idx, report, out);
        case QWR_SBUF_STREAM_EVENT_DATA:
            return Pick({&d.event_data_blk_layouts, f.total_event_data_blk_count, "total_event_data_blk_count",
                         "GetBlkLayoutByScanBuf fail, blk_idx >= total_event_data_blk_count.\n"},
                        idx, report, out);
        case QWR_SBUF_STREAM_VC:
        case QWR_SBUF_STREAM_VC_CHAIN: {
            const bool chain = s->stream == QWR_SBUF_STREAM_VC_CHAIN;
            // Only chain lookups wait, and only with reporting on, so a peek never sleeps or marks
            // the file. Covering the total is not enough by itself: Pick below still demands that
            // the layout has been stored.
            if (chain && report && WaitForChainBlk(disk, d, s) != 0) return -1;
            if (s->vc_qwax_idx == 0) {
                if (chain)
                    return Pick({&d.vc_chain_blk_layouts, f.total_vc_chain_blk_count, "total_vc_chain_blk_count",
                                 "GetBlkLayoutByScanBuf fail, blk_idx >= total_vc_chain_blk_count.\n"},
                                idx, report, out);
                return Pick({&d.vc_blk_layouts, f.total_vc_blk_count, "total_vc__blk_count",
                             "GetBlkLayoutByScanBuf fail, blk_idx >= total_vc_blk_count.\n"},
                            idx, report, out);
            }
            // Protects the record access below, and also catches the bad index that
            // WaitForChainBlk lets through.
            if (s->vc_qwax_idx > d.num_vc_qwax || !d.vc_qwax_blk_data) {
                if (report)
                    sysWarn(chain ? "vc chain (vc_qwax_idx %u) but num_vc_qwax = %u\n"
                                  : "vc (vc_qwax_idx %u) but num_vc_qwax = %u\n",
                            s->vc_qwax_idx, d.num_vc_qwax);
                return -1;
            }
            const qwrData20::VCQwaxBlkData& r = d.vc_qwax_blk_data[s->vc_qwax_idx - 1];
            if (chain)
                return Pick({&r.vc_chain_blk_layouts, r.total_vc_chain_blk_count, "total_vc_chain_blk_count",
                             "GetBlkLayoutByScanBuf for vcqwax fail, blk_idx >= total_vc_chain_blk_count.\n"},
                            idx, report, out);
            return Pick({&r.vc_blk_layouts, r.total_vc_blk_count, "total_vc__blk_count",
                         "GetBlkLayoutByScanBuf for vcqwax fail, blk_idx >= total_vc__blk_count.\n"},
                        idx, report, out);
        }
        default: {
            // A per-session chain buffer of the load-on-demand mode.
            const uint32_t bound = d.load_on_demand_sbufs ? f.total_vc_chain_blk_count : 0;
            return Pick({&d.vc_chain_blk_layouts, bound, "total_vc_chain_blk_count",
                         "GetBlkLayoutByScanBuf fail, blk_idx >= total_vc_chain_blk_count.\n"},
                        idx, report, out);
        }
    }
}

}  // namespace

// On success *out points into the layout array itself, not at a copy. Growing that array may move
// it and releasing it frees it, so use the pointer before either can happen. On any other result
// *out is null.
qwaxRC qwrDisk::GetBlkLayoutByScanBuf(qwrScanBuf* sbuf, qwaxBlkLayout** out) {
    if (!out) return -1;
    *out = nullptr;
    if (!sbuf || !data20) return -1;
    return FindLayout(this, *data20, sbuf, true, out);
}

// The quiet form of GetBlkLayoutByScanBuf, for asking whether a layout is there already; the
// pointer has the same limited life.
qwaxRC qwrPeekBlkLayout(qwrDisk& disk, qwrScanBuf* sbuf, qwaxBlkLayout** out) {
    if (!out) return -1;
    *out = nullptr;
    if (!sbuf || !disk.data20) return -1;
    return FindLayout(&disk, *disk.data20, sbuf, false, out);
}

// The answer 0 covers every failed lookup, the normal end of the data types included, and cannot
// be told from a stored session index of 0.
uint32_t qwrDisk::GetSessionIdxBySBuf(qwrScanBuf* sbuf) {
    if (!sbuf || !data20) return 0;
    qwaxBlkLayout* layout = nullptr;
    if (FindLayout(this, *data20, sbuf, false, &layout) != 0 || !layout) return 0;
    return layout->session_idx;
}

// ---- profiling checkpoints -------------------------------------------------

void qwrDisk::PrintPerformanceData(const char* label, int start) {
    const qwrSingleton* st = qwrSingleton::GetInstance();
    if (!st || !st->measurePerformance) return;
    // These values belong to the process, not to one qwrDisk: a checkpoint is measured from the
    // last one taken through any of them. The first call, or one with start set, only records the
    // baseline and prints nothing.
    static bool restart = true;
    static int64_t prevMB = 0;
    static int64_t prevCounter = 0;
    if (start) restart = true;
    platMemCounters mem;
    if (!platGetMemCounters(&mem)) {
        // Leaves the old baseline in place, so the next successful checkpoint also covers the time
        // of this one.
        sysWarn("Unable to open process, GetLastError() = %u\n", static_cast<unsigned>(errno));
        return;
    }
    // Shifting by 20 gives whole units of 1,048,576 bytes, rounded down.
    const int64_t curMB = mem.residentBytes >> 20;
    const int64_t counter = platPerfCounter();
    const bool report = !restart;
    int64_t ms = 0, deltaMB = 0;
    if (report) {
        const int64_t freq = platPerfFrequency();
        // Multiplying before dividing keeps the milliseconds: 2,500,000 ticks at 1,000,000,000 per
        // second give 2, where dividing first would give 0. A frequency of 0 yields 0 rather than
        // a division by zero.
        ms = freq > 0 ? (counter - prevCounter) * 1000 / freq : 0;
        deltaMB = curMB - prevMB;
    }
    // Saved even when no debug log exists to print to, so each interval starts at the checkpoint
    // just before it.
    prevMB = curMB;
    prevCounter = counter;
    if (report && data20 && data20->debug_log)
        data20->debug_log->Print(1, "PERFORMANCE", "[%s]: %d ms %d mb (current %d mb)\n", label ? label : "",
                                 static_cast<int>(ms), static_cast<int>(deltaMB), static_cast<int>(curMB));
    restart = false;
}
