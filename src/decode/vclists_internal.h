// What the readers of the session lists, the redundant block list and the
// string areas share: header facts of the data file, the header of a split
// value-change file, the per-split records, and the calls into the live-file
// protocol.
#pragma once

#include "file/opendata.h"

#include <cstdint>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"

struct qwCmpObj;

// The reader data of a 2.x file, or null.
inline qwrData20* qwrVclData(const qwrDisk* disk) {
    return disk != nullptr && qwaxIsMagic20(disk->magic) ? disk->data20 : nullptr;
}

// The file is still being written: its lists live in companion files.
inline bool qwrVclIsLive(const qwrData20& d) { return d.flush_hdr.file_status != 0; }

inline bool qwrVclHasExtendClose(const qwrData20& d) {
    return d.fixed_hdr.hdr_blk_count != 0 && d.fixed_hdr.has_extend_close != 0;
}

// Companions (and the string area) begin with the 8-byte birth time.
inline bool qwrVclPrefixed(const qwrData20& d) { return d.fixed_hdr.checkpoint >= 8; }
constexpr uint64_t QWR_VCL_PREFIX = 8;

// The split value-change files the reader has records for.
inline uint32_t qwrVclSplitCount(const qwrData20& d) {
    return d.vc_qwax_blk_data != nullptr ? d.num_vc_qwax : 0;
}

// The per-split lists of file i (1 .. split count), made to match the split
// records on first need; null for another i or when memory is exhausted.
qwrSplitLists* qwrVclSplit(qwrData20& d, unsigned i);

// The fields of a split file's 4,096-byte header that the lists use. The
// header is used as stored, without conversion.
struct qwrSplitHdr {
    uint64_t start_off_str_file;
    uint64_t session_list_off;
    uint64_t chain_off;
    qwaxXTag min_xtag;
    uint32_t size_str_file;
    uint32_t size_str_file_hi;
    uint32_t str_count_str_file;
    uint32_t total_vc_blk_count;
    uint32_t total_vc_chain_blk_count;
    uint32_t total_session_count;
    uint32_t slist_size;
    uint32_t slist_size_hi;
    uint8_t cmpr_flags;
    bool shifted;  // min_xtag already holds the data file's shift (an RTD source's)
};
// Reads split file i's header: false when it has no open descriptor or the
// header cannot be read whole.
bool qwrVclReadSplitHdr(const qwrData20& d, unsigned i, qwrSplitHdr* out);

// The file's decompression object, made on first use (null when memory is
// exhausted).
qwCmpObj* qwrVclCmpObj(qwrData20& d);

// ---- the live-file protocol ----------------------------------------------------------

// The lists of a file still being written may be read now: true when the
// file needs no lock (finished, no synchronous control, no lock file) or the
// reader holds it (qwrDisk::IsSyncControlOkay).
bool qwrVclLiveListsReadable(qwrDisk& disk);

// Records how many sessions the list of the data file (i 0) or of split file
// i was read with, which the synchronisation compares with the headers to
// know whether the lists grew.
void qwrVclSessionsRead(qwrData20& d, unsigned i, uint32_t count);

// The counted lock bracket around a read of file data.
using qwrVclLockBracket = qwrSyncControlGuard;
