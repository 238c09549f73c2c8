// Split value-change files: a 2.x file may keep its value changes in k
// further files "<path>.NN.qwaxvc" (NN = 01 .. k), each with a 4,096-byte
// header used as stored. Their records are built with the reader data, their
// headers refreshed with the main header, and they widen the file's time
// range. Also the boundary bitmaps of RTD-based sources.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file/IJoinedFile.h"
#include "file/chainlog.h"
#include "file/containers.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "sys/memory.h"
#include "sys/filesys.h"
#include "sys/messages.h"
#include "sys/openfile.h"
#include "sys/settings.h"
#include "file/qwrVar.h"

namespace {

// The number is 1-based and padded to at least two digits: for path "a", i = 3 gives "a.03.qwaxvc"
// and i = 100 gives "a.100.qwaxvc". The longest suffix an unsigned can produce is 18 characters
// plus the terminator, so suffix never truncates.
std::string splitName(const char* path, unsigned i) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%02u.qwaxvc", i);
    return std::string(path) + suffix;
}

// The low word is stored first: w = {5, 1} gives 4294967301. The cast comes before the shift
// because shifting a 32-bit value by 32 is undefined.
uint64_t words64(const uint32_t w[2]) { return (uint64_t{w[1]} << 32) | w[0]; }
uint64_t offValue(const qwaxOff& off) { return (uint64_t{off.word[1]} << 32) | off.word[0]; }

// Changes the header in place, so it must run exactly once on each freshly read or freshly built
// header. A second call on the same header would move its times twice.
void addShift(qwaxVCQwaxHdr& hdr, const qwaxXTag& shift) {
    AddXTag(hdr.min_xtag, shift, hdr.min_xtag);
    AddXTag(hdr.max_xtag, shift, hdr.max_xtag);
}

// Keeps the block data of the scan buffers (the split files' descriptors and
// block totals) in step with the records.
void mirrorBlkData(qwrData20& d) {
    // Bounded by both counts because the records and the block data are allocated separately and
    // may differ in length. Call it after either AllocVCQwaxBlkData or a header refresh, otherwise
    // the block data keeps old descriptors and totals.
    for (uint32_t i = 0; i < d.vc_qwax_count && i < d.num_vc_qwax && d.vc_qwax_blk_data != nullptr; ++i) {
        qwrData20::VCQwaxBlkData& b = d.vc_qwax_blk_data[i];
        const qwrVCQwaxData& r = d.vc_qwax[i];
        b.fd = r.fd;
        b.total_vc_blk_count = r.hdr.total_vc_blk_count;
        b.total_vc_chain_blk_count = r.hdr.total_vc_chain_blk_count;
    }
}

}  // namespace

// Rebuilds the records from nothing under the sync lock: any earlier set is destroyed first, so a
// file naming no split files ends with none and returns 0. Memory exhaustion gives -3, other
// failures -1. The steps run in a fixed order: records, lock files, merge table, headers, block
// data and last the time range, which needs every header already shifted.
qwaxRC qwrDisk::CreateVCQwaxData() {
    if (data20 == nullptr) return -1;
    qwrData20& d = *data20;
    qwrSyncControlGuard lock(this);
    DestroyVCQwaxData();
    const unsigned k = d.extend_close_hdr.number_of_vc_qwax;
    if (k == 0) return 0;

    auto fail = [&](qwaxRC rc) {
        sysWarn("Unable to construct data for VC QWAX files.\n");
        DestroyVCQwaxData();
        return rc;
    };
    // Zeroed memory matters here: name starts null and opened starts 0, so DestroyVCQwaxData can
    // clean up an array whose later records were never filled.
    d.vc_qwax = static_cast<qwrVCQwaxData*>(qwrCalloc(k, sizeof(qwrVCQwaxData), "qwrDisk::CreateVCQwaxData"));
    if (d.vc_qwax == nullptr) {
        sysWarn("Memory is exhausted, failed to allocate vc_qwax_array.\n");
        return fail(-3);
    }
    d.vc_qwax_count = k;
    for (unsigned i = 0; i < k; ++i) {
        qwrVCQwaxData& r = d.vc_qwax[i];
        // Zero is a valid descriptor number, so the zeroed fields are set to -1 to mean "not
        // open". This covers every record before the first open, because a failure part-way
        // destroys the whole array.
        r.fd = r.lock_fd = r.bm_fd = -1;
        for (int& fd : r.tmp_fd) fd = -1;
    }
    // Only a file still being written under sync control has lock files, named like
    // "a.01.qwaxvc.lock". All of them are opened before SyncControl_Lock_VCQWAX is called, and
    // that call comes before any split header is read.
    if (d.flush_hdr.file_status != qwaxFS_finished && d.flush_hdr.sync_control) {
        for (unsigned i = 0; i < k; ++i) {
            const std::string lockName = splitName(d.path, i + 1) + ".lock";
            d.vc_qwax[i].lock_fd = sysOpenFile(lockName.c_str(), O_RDWR);
        }
        SyncControl_Lock_VCQWAX();
    }
    if (d.extend_close_hdr.merged_file_off != 0) {
        // The split files lie inside the main file, behind a merge table.
        if (mergedContainer != nullptr) mergedContainer->Release();
        mergedContainer = nullptr;
        if (CreateMergedFile(d.data_fd, d.extend_close_hdr.merged_file_off, container, &mergedContainer) != 0) {
            sysWarn("Failed to read merged file.\n");
            return -1;
        }
    }
    for (unsigned i = 0; i < k; ++i) {
        qwrVCQwaxData& r = d.vc_qwax[i];
        const std::string name = splitName(d.path, i + 1);
        r.name = static_cast<char*>(qwrMalloc(name.size() + 1, "qwrDisk::CreateVCQwaxData"));
        if (r.name == nullptr) {
            sysWarn("Memory resources are exhausted, failed to allocate VCQwaxData\n");
            return fail(-3);
        }
        std::memcpy(r.name, name.c_str(), name.size() + 1);
        if (mergedContainer != nullptr) {
            // Member i - 1 of the merge table; a table with fewer members
            // than the header names opens nothing.
            int count = 0, handle = -1;
            mergedContainer->GetContainedFileCount(&count);
            // The loop's i is zero-based, so the file named ".01" is member 0 of the table. The
            // handle is registered together with mergedContainer, which is why DestroyVCQwaxData
            // closes the descriptors before it releases the container.
            r.fd = static_cast<int>(i) < count && mergedContainer->GetContainedFile(i, &handle) == 0
                       ? vfdRegister(handle, mergedContainer)
                       : -1;
        } else {
            r.fd = vfdOpen(r.name, O_RDONLY, 0, container);
        }
        if (r.fd < 0) {
            sysWarn("Unable to open vc qwax file %s\n", r.name);
            return fail(-1);
        }
        // The header is used as stored, with no byte swapping, so a split file in another byte
        // order than the main file cannot be interpreted and is refused along with a wrong magic.
        if (!vfdPreadExact(r.fd, &r.hdr, sizeof r.hdr, 0) || r.hdr.magic != QWAX_MAGIC_VC_SPLIT ||
            r.hdr.byte_order != byteOrder) {
            sysWarn("Unmatched VC qwax file : %s\n", r.name);
            return fail(-1);
        }
        r.shift = d.extend_close_hdr.shifted_xtag;
        addShift(r.hdr, r.shift);
        // Set last, once the header is checked and shifted. GetMaxVCCount and qwrGetVCQwaxHdr go
        // by this flag before they use a record's header.
        r.opened = 1;
    }
    if (AllocVCQwaxBlkData(k) != 0) {
        sysWarn("Memory is exhausted, failed to allocate vc_qwax_array.\n");
        return fail(-3);
    }
    mirrorBlkData(d);
    AdjustMinMaxTime();
    return 0;
}

// ---- RTD-based sources -------------------------------------------------------------------------

namespace {

// The split-file header of an RTD source, from its own header parts.
void hdrFromParts(qwaxVCQwaxHdr& h, const qwaxFixedHdr& fx, const qwaxCloseHdr& cl, const qwaxFlushHdr& fl,
                  const qwaxExtendCloseHdr& ec) {
    // Whatever has no assignment below stays 0, including the high words of the two-word counts.
    std::memset(static_cast<void*>(&h), 0, sizeof h);
    std::memcpy(static_cast<void*>(&h), &fx, 24);  // magic, byte-order word and birth time included
    h.start_off_str_file = cl.string_file_uoff;
    h.session_list_off = cl.session_list_uoff;
    h.chain_off = cl.chain_uoff;
    h.writer_mem_limit = cl.writer_mem_limit;
    h.min_xtag = fl.min_xtag;
    h.max_xtag = fl.max_xtag;
    h.bc1xxx_vc_creation_count[0] = fl.bc1_vc_creation_cnt;
    h.bcnxxx_vc_creation_count[0] = fl.bcn_vc_creation_cnt;
    h.max_var_vc_count[0] = fl.max_var_vc_count;
    h.size_str_file = fl.size_str_file;
    h.str_count_str_file = fl.str_count_str_file;
    h.total_vc_blk_count = fl.total_vc_blk_count;
    h.total_vc_chain_blk_count = fl.total_vc_chain_blk_count;
    h.total_session_count = fl.total_session_count;
    h.max_str_len = fl.max_str_len;
    h.slist_size = fl.slist_size;
    h.file_status = fl.file_status;
    h.max_vc_chain_log_uoff_is_8b = fl.vc_chain_is_8b;
    h.max_vc_log_uoff_is_8b = fl.vc_log_uoff_is_8b;
    h.prop_val_flag = fl.prop_val_flag;
    h.cmpr_flags = fl.cmpr_flags;
    h.dump_off_count = fl.dump_off_count;
    // The extended close part is consulted only when the source says it has one; otherwise both
    // high halves keep the 0 from the memset.
    if (fx.has_extend_close) {
        h.slist_size_hi = ec.slist_size_hi;
        h.size_str_file_hi = ec.size_str_file_hi;
    }
}

}  // namespace

// i is 1-based, so i = 1 means record 0, and i = 0 is refused. The caller must look at *shifted:
// true means the times already include the shift, while false means the header came straight from
// disk and the shift still has to be added. *shifted is also false when the call fails.
bool qwrGetVCQwaxHdr(const qwrData20& d, unsigned i, qwaxVCQwaxHdr* out, bool* shifted) {
    if (out == nullptr || i == 0) return false;
    if (shifted != nullptr) *shifted = false;
    if ((d.state & QWR_D20_STATE_RTD_KXW) != 0) {
        // An RTD source has no split-file header on disk: its record holds
        // the one built from its parts.
        if (d.vc_qwax == nullptr || i > d.vc_qwax_count || !d.vc_qwax[i - 1].opened) return false;
        *out = d.vc_qwax[i - 1].hdr;
        if (shifted != nullptr) *shifted = true;
        return true;
    }
    // This path takes the descriptor from the block data, not from the records, so it depends on
    // mirrorBlkData having run since the files were opened.
    if (d.vc_qwax_blk_data == nullptr || i > d.num_vc_qwax) return false;
    const int fd = d.vc_qwax_blk_data[i - 1].fd;
    return fd >= 0 && vfdPreadExact(fd, out, sizeof *out, 0);
}

// Appends one record for each RTD file after the first, keeping the records already there. Row 0
// of the table is skipped. With 2 existing records and file_count 4, 3 are added: total is 5, and
// records 2, 3 and 4 take rows 1, 2 and 3. A null rtd or a single file is not an error and changes
// nothing. A failure in the steps that follow destroys the existing records too, not just the
// added ones.
qwaxRC qwrDisk::KXWCreateVCQwaxDataByRTD(int column, qwrRTDStruct* rtd, const char* rtdPath) {
    if (data20 == nullptr) return -1;
    if (rtd == nullptr) return 0;
    qwrData20& d = *data20;
    qwrSyncControlGuard lock(this);
    if (rtd->file_count <= 1) return 0;
    const char* rtdName = rtdPath != nullptr ? rtdPath : "";
    auto fail = [&](qwaxRC rc) {
        sysWarn("Unable to construct data for VC QWAX files.\n");
        DestroyVCQwaxData();
        return rc;
    };
    const uint32_t old = d.vc_qwax != nullptr ? d.vc_qwax_count : 0;
    // file_count is at least 2 here, so the subtraction cannot wrap. The sum is kept in 64 bits
    // and compared with the limit before it is narrowed to 32 bits for total.
    const uint64_t added = static_cast<uint64_t>(rtd->file_count) - 1;
    // The reader keeps the tables of at most this many value-change files.
    if (old + added > QWR_MAX_SPLIT_FILES) {
        sysWarn("Unable to open vc qwax file, too many files in %s\n", rtdName);
        return fail(-1);
    }
    const uint32_t total = static_cast<uint32_t>(old + added);
    auto* recs = static_cast<qwrVCQwaxData*>(
        qwrCalloc(total, sizeof(qwrVCQwaxData), "qwrDisk::KXWCreateVCQwaxDataByRTD"));
    if (recs == nullptr) {
        sysWarn("Memory is exhausted, failed to allocate vc_qwax_array.\n");
        return fail(-3);
    }
    // The bitwise copy hands the names and descriptors over to the new array. That is why only the
    // old array itself is freed below, with nothing closed. Until AdjustMinMaxTime or
    // DestroyVCQwaxData runs, min_xtag_ptr and max_xtag_ptr may still point into the freed array.
    if (old != 0) std::memcpy(static_cast<void*>(recs), d.vc_qwax, size_t{old} * sizeof(qwrVCQwaxData));
    for (uint32_t i = old; i < total; ++i) {
        qwrVCQwaxData& r = recs[i];
        r.fd = r.lock_fd = r.bm_fd = -1;
        for (int& fd : r.tmp_fd) fd = -1;
    }
    qwrFree(d.vc_qwax);
    d.vc_qwax = recs;
    d.vc_qwax_count = total;

    const std::string rtdDir = sysDirPart(rtdPath);
    // Bitmaps are used unless the settings exist and turn them off.
    const bool byBitmap = d.settings == nullptr || d.settings->kxwRemoveDupBondValByBM != 0;
    for (uint32_t i = old; i < total; ++i) {
        qwrVCQwaxData& r = d.vc_qwax[i];
        const uint32_t row = i - old + 1;
        const char* given = nullptr;
        // A missing table, a null row or a column outside the row leaves given null, which is then
        // refused in the same way as an empty path.
        if (rtd->table != nullptr && rtd->table[row] != nullptr && column >= 0 && column < rtd->entries_per_file)
            given = rtd->table[row][column].path;
        if (given == nullptr || *given == '\0') {
            sysWarn("Unable to open vc qwax file, can't not find file name\n");
            return fail(-1);
        }
        // Beside the RTD file when it is there, else as written.
        std::string name = given;
        if (const char* full = sysFullPath(given, rtdDir.c_str()); full != nullptr && access(full, F_OK) == 0)
            name = full;
        r.name = static_cast<char*>(qwrMalloc(name.size() + 1, "qwrDisk::KXWCreateVCQwaxDataByRTD"));
        if (r.name == nullptr) {
            sysWarn("Memory resources are exhausted, failed to allocate VCQwaxData\n");
            return fail(-3);
        }
        std::memcpy(r.name, name.c_str(), name.size() + 1);
        r.fd = vfdOpen(r.name, O_RDONLY, 0, container);
        if (r.fd < 0) {
            sysWarn("Unable to open vc qwax file %s\n", r.name);
            return fail(-1);
        }
        // A source without a bitmap is accepted: bm_fd stays negative, and
        // KXWCheckBoundaryDupValByBM then answers -1 for it.
        if (byBitmap) r.bm_fd = GetRelatedBMFd(r.name);
        // The source's header parts, in its own byte order; a file that is
        // no 2.x file of the main file's kind and order is refused first.
        uint32_t order = 0;
        qwaxFixedHdr fx{};
        qwaxCloseHdr cl{};
        qwaxFlushHdr fl{};
        qwaxExtendCloseHdr ec{};
        // The order of these tests matters. The byte-order word at offset 8 is compared raw first,
        // so ReadHdrParts only parses a file whose order matches, and fx.magic is only looked at
        // once the parts have been read.
        if (!vfdPreadExact(r.fd, &order, sizeof order, 8) || order != d.fixed_hdr.byte_order ||
            ReadHdrParts(r.fd, order, &fx, &cl, &fl, &ec) != 0 || fx.magic != d.fixed_hdr.magic) {
            sysWarn("Unmatched VC qwax file : %s\n", r.name);
            return fail(-1);
        }
        // ReadVCQwaxHeader never re-reads a source's header, so a source that was still growing
        // would keep outdated totals and times.
        if (fl.file_status != qwaxFS_finished) {
            sysWarn("Unable to open RTD file %s, since the file %s is un-finished\n", rtdName, r.name);
            return fail(-1);
        }
        if (fx.has_extend_close && ec.number_of_vc_qwax != 0) {
            sysWarn("RTD file has Pantero file %s, which is not supported.\n", r.name);
            return fail(-1);
        }
        // Value changes are read from a source with plain delta times: one
        // that stores its times as indexes into its own x-list cannot be read.
        if (fx.beta_xtag_encode == 1) {
            sysWarn("RTD file has file %s whose times are x-list indexes, which is not supported.\n", r.name);
            return fail(-1);
        }
        // Vars are looked up in a source by the main file's idcode, as in the bitmap check, so the
        // idcode ranges have to agree. Only the maximum idcode and the tree count are compared,
        // not the individual vars.
        if (fl.max_var_idcode != d.flush_hdr.max_var_idcode || fl.max_var_idcode_hi != d.flush_hdr.max_var_idcode_hi ||
            fl.tree_count != d.flush_hdr.tree_count) {
            sysWarn("The var idcode or tree count in file %s is different from the other files in %s .\n", r.name,
                    rtdName);
            return fail(-1);
        }
        hdrFromParts(r.hdr, fx, cl, fl, ec);
        // A source's own shift wins when it has the extended close part, even if that shift is
        // zero; otherwise the main file's shift applies. It is kept in the record because sources
        // may differ in their shift.
        r.shift = fx.has_extend_close ? ec.shifted_xtag : d.extend_close_hdr.shifted_xtag;
        addShift(r.hdr, r.shift);
        r.opened = 1;
    }
    // The block directories of every value-change file, then their session
    // lists (which fill them).
    if (AllocVCQwaxBlkData(total) != 0) {
        sysWarn("Memory is exhausted, failed to allocate vc_qwax_array.\n");
        return fail(-3);
    }
    mirrorBlkData(d);
    // Only -3 is passed on as it is; any other non-zero result is reported to the caller as -1.
    if (const qwaxRC rc = ReadVCQwaxSList(); rc != 0) return fail(rc == -3 ? -3 : -1);
    if (const qwaxRC rc = AdjustSessionList(); rc != 0) return fail(rc == -3 ? -3 : -1);
    AdjustMinMaxTime();
    return 0;
}

// Example: the main file covers 100 to 500 and two split files cover 50 to 700 and 80 to 300. A
// finished file gets 50 to 700. A file still being written gets 50 to 300, because the smallest
// end wins there.
qwaxRC qwrDisk::AdjustMinMaxTime() {
    if (data20 == nullptr) return 0;
    qwrData20& d = *data20;
    d.min_xtag_ptr = &d.flush_hdr.min_xtag;
    d.max_xtag_ptr = &d.flush_hdr.max_xtag;
    d.vc_qwax_session_sum = 0;
    if (d.vc_qwax == nullptr) return 0;
    const bool live = d.flush_hdr.file_status != qwaxFS_finished;
    for (uint32_t i = 0; i < d.vc_qwax_count; ++i) {
        qwaxVCQwaxHdr& h = d.vc_qwax[i].hdr;
        d.vc_qwax_session_sum += h.total_session_count;
        // A file without sessions has no times worth comparing; a zero min_xtag in its header
        // would otherwise pull the start of the range down to 0.
        if (h.total_session_count == 0) continue;
        if (CompareXTag(h.min_xtag, *d.min_xtag_ptr) < 0) d.min_xtag_ptr = &h.min_xtag;
        const int c = CompareXTag(h.max_xtag, *d.max_xtag_ptr);
        // While the main file is written the range ends where every file has
        // data; a finished file's range ends at the last data of any file.
        if ((live && c < 0) || (!live && c > 0)) d.max_xtag_ptr = &h.max_xtag;
    }
    // The result overwrites the main header's own range. A later call therefore starts from the
    // adjusted values unless flush_hdr has been read again in between. The pointers still name the
    // header that supplied each end, which may be one in vc_qwax.
    d.flush_hdr.min_xtag = *d.min_xtag_ptr;
    d.flush_hdr.max_xtag = *d.max_xtag_ptr;
    return 0;
}

qwaxRC qwrDisk::ReadVCQwaxHeader() {
    if (data20 == nullptr) return -1;
    qwrData20& d = *data20;
    // The records of an RTD set's sources follow the data file's own split
    // files. A source has no split-file header on disk (it is a whole
    // waveform file): its record holds the header made from its own parts,
    // and a source is finished, so that header stands.
    const uint32_t ownSplits = (d.state & QWR_D20_STATE_RTD_KXW) != 0 ? d.extend_close_hdr.number_of_vc_qwax
                                                                       : d.vc_qwax_count;
    // With 2 split files of its own and 3 RTD sources, only records 0 and 1 are re-read. Without
    // the RTD state every record is.
    for (uint32_t i = 0; i < d.vc_qwax_count && i < ownSplits && d.vc_qwax != nullptr; ++i) {
        qwrVCQwaxData& r = d.vc_qwax[i];
        qwaxVCQwaxHdr hdr;
        // The read goes into a local, so a failed read leaves this record's header as it was.
        // Records before it already hold their new headers, and neither the block data nor the
        // time range is updated on this path.
        if (r.fd < 0 || !vfdPreadExact(r.fd, &hdr, sizeof hdr, 0)) {
            sysWarn("ReadVCQwaxHeader() read failed, errno : %d\n", errno);
            return -1;
        }
        // The shifted time applies to the re-read header as at open.
        addShift(hdr, d.extend_close_hdr.shifted_xtag);
        r.hdr = hdr;
    }
    mirrorBlkData(d);
    return AdjustMinMaxTime();
}

// File numbers passed on are 1-based, while the records are indexed from 0. The string file is
// opened only when the header counts strings. The first failure ends the loop and is returned;
// files opened before it are not closed here.
qwaxRC qwrDisk::OpenVCQwaxTempFiles() {
    if (data20 == nullptr || data20->vc_qwax == nullptr) return 0;
    qwrData20& d = *data20;
    for (uint32_t j = 1; j <= d.vc_qwax_count; ++j) {
        qwaxRC rc = OpenXXXTmpFile(QWAX_TMP_CHAIN, j);
        if (rc == 0) rc = OpenXXXTmpFile(QWAX_TMP_SLIST, j);
        if (rc == 0 && d.vc_qwax[j - 1].hdr.str_count_str_file != 0) rc = OpenXXXTmpFile(QWAX_TMP_STR, j);
        if (rc != 0) return rc;
    }
    return 0;
}

// May be called on a partly built set or repeatedly: each name, descriptor and pointer is reset
// once released, and null or -1 entries are skipped. The create methods rely on this for their
// failure paths.
void qwrDisk::DestroyVCQwaxData() {
    if (data20 == nullptr) return;
    qwrData20& d = *data20;
    for (uint32_t i = 0; i < d.vc_qwax_count && d.vc_qwax != nullptr; ++i) {
        qwrVCQwaxData& r = d.vc_qwax[i];
        qwrFree(r.name);
        r.name = nullptr;
        // Descriptors 0 to 2 are never closed, which protects the standard streams.
        if (r.fd > 2) vfdClose(r.fd);
        r.fd = -1;
        for (int& fd : r.tmp_fd) {
            if (fd > 2) vfdClose(fd);
            fd = -1;
        }
        // The lock file was opened with sysOpenFile and not through the vfd layer, so it is closed
        // with plain close, unlike the other descriptors.
        if (r.lock_fd > 2) close(r.lock_fd);
        r.lock_fd = -1;
        if (r.bm_fd > 2) vfdClose(r.bm_fd);
        r.bm_fd = -1;
    }
    qwrFree(d.vc_qwax);
    d.vc_qwax = nullptr;
    d.vc_qwax_count = 0;
    if (mergedContainer != nullptr) mergedContainer->Release();
    mergedContainer = nullptr;
    d.vc_qwax_session_sum = 0;
    d.vcqwax_locked = 0;
    // Both pointers may refer to headers in the array just freed, so they must return to the main
    // header. The values stored there stay as AdjustMinMaxTime last left them.
    d.min_xtag_ptr = &d.flush_hdr.min_xtag;
    d.max_xtag_ptr = &d.flush_hdr.max_xtag;
    // The scan buffers' block data of the split files goes with them.
    AllocVCQwaxBlkData(0);
}

// Prints the header exactly as stored: the magic and byte order are not checked and no time shift
// is added, so the times can differ from those in the records. A failed open is reported, but a
// short read prints nothing.
void qwrDisk::DumpVCObjHdr(const char* path, IJoinedFile* container) {
    if (path == nullptr) return;
    const int fd = vfdOpen(path, O_RDONLY, 0, container);
    if (fd < 0) {
        std::fprintf(stderr, "unable to open vc qwax file %s \n", path);
        return;
    }
    qwaxVCQwaxHdr h;
    const bool read = vfdPreadExact(fd, &h, sizeof h, 0);
    // Closed before the result is tested, so both outcomes release the descriptor.
    vfdClose(fd);
    if (!read) return;
    FILE* e = stderr;
    std::fprintf(e, "start_off_str_file            : %" PRIu64 " \n", offValue(h.start_off_str_file));
    std::fprintf(e, "writer_mem_limit              : %u \n", h.writer_mem_limit);
    std::fprintf(e, "min_xtag                      : (%u %u) \n", h.min_xtag.H, h.min_xtag.L);
    std::fprintf(e, "max_xtag                      : (%u %u) \n", h.max_xtag.H, h.max_xtag.L);
    std::fprintf(e, "bc1xxx_vc_creation_count      : %" PRIu64 " \n", words64(h.bc1xxx_vc_creation_count));
    std::fprintf(e, "bcnxxx_vc_creation_count      : %" PRIu64 " \n", words64(h.bcnxxx_vc_creation_count));
    std::fprintf(e, "max_var_vc_count              : %" PRIu64 " \n", words64(h.max_var_vc_count));
    std::fprintf(e, "size_str_file                 : %u \n", h.size_str_file);
    std::fprintf(e, "str_count_str_file            : %u \n", h.str_count_str_file);
    std::fprintf(e, "total_vc_blk_count            : %u \n", h.total_vc_blk_count);
    std::fprintf(e, "total_vc_chain_blk_count      : %u \n", h.total_vc_chain_blk_count);
    std::fprintf(e, "total_session_count           : %u \n", h.total_session_count);
    std::fprintf(e, "max_str_len                   : %u \n", h.max_str_len);
    std::fprintf(e, "file_status                   : %u \n", h.file_status);
    std::fprintf(e, "max_vc_chain_log_uoff_is_8b   : %u \n", h.max_vc_chain_log_uoff_is_8b);
    std::fprintf(e, "max_vc_log_uoff_is_8b         : %u \n", h.max_vc_log_uoff_is_8b);
}

// ---- boundary bitmaps of RTD-based sources ------------------------------------------------------

int qwrDisk::GetRelatedBMFd(const char* sourcePath) {
    // Returns a descriptor, or a negative value when the source does not exist or its name does
    // not fit the pattern. Example: "/d/run_12_07.x" gives a = 12 and b = 7 and opens
    // "/d/bm_12_7"; leading zeros are dropped by the conversion.
    if (sourcePath == nullptr || access(sourcePath, F_OK) != 0) return -1;
    const std::string path = sourcePath;
    const size_t slash = path.find_last_of('/');
    // A bare file name uses the current directory. For a file directly under the root, dir is
    // empty and the "/" that starts name makes the path absolute.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty()) return -1;
    // "<x>_<a>_<b>.<ext>": a and b are decimal numbers.
    auto number = [](const std::string& text, long* out) {
        // Eighteen digits always fit a 64-bit long, so strtol cannot overflow there. The limit
        // also bounds name below: "/bm_", two such numbers, the underscore and the terminator take
        // 42 of its 64 bytes.
        if (text.empty() || text.size() > 18) return false;
        for (char c : text)
            if (c < '0' || c > '9') return false;
        *out = std::strtol(text.c_str(), nullptr, 10);
        return true;
    };
    // The first two underscores decide the split, so the leading part cannot contain one:
    // "a_b_1_2.x" yields "b" as the first number and is refused.
    const size_t u1 = base.find('_');
    if (u1 == std::string::npos) return -1;
    const size_t u2 = base.find('_', u1 + 1);
    if (u2 == std::string::npos) return -1;
    // Searched only after the second underscore, so dots in the leading part do no harm. Without
    // an extension the rest of the name is taken as b.
    const size_t dot = base.find('.', u2 + 1);
    long a = 0, b = 0;
    if (!number(base.substr(u1 + 1, u2 - u1 - 1), &a)) return -1;
    if (!number(base.substr(u2 + 1, dot == std::string::npos ? std::string::npos : dot - u2 - 1), &b)) return -1;
    char name[64];
    std::snprintf(name, sizeof name, "/%s_%ld_%ld", "bm", a, b);
    return vfdOpen((dir + name).c_str(), O_RDONLY, 0, nullptr);
}

// Answers 1 or 0 from the bitmap bit, or -1 when there is no bitmap to consult or the read fails.
// Outside the RTD state, or with a null var or value, it answers 1 without reading. The value p
// points to is never examined; only the var's idcode counts.
int qwrDisk::KXWCheckBoundaryDupValByBM(qwrVar* var, const void* p, unsigned s) {
    if (data20 == nullptr || !(data20->state & QWR_D20_STATE_RTD_KXW) || var == nullptr || p == nullptr) return 1;
    const qwrData20& d = *data20;
    if (d.vc_qwax == nullptr || d.vc_qwax_count == 0) return -1;
    // Source 0 has no record of its own, so no bit is read for it: the answer depends only on
    // whether the first record has a bitmap.
    if (s == 0) return d.vc_qwax[0].bm_fd >= 0 ? 1 : -1;
    if (s > d.vc_qwax_count) return -1;
    const int fd = d.vc_qwax[s - 1].bm_fd;
    if (fd < 0) return -1;
    const uint32_t idcode = static_cast<uint32_t>(var->idcode);
    uint8_t byte;
    // One bit per idcode, highest bit first. For idcode 10 this reads byte 1 and then shifts right
    // by 7 - 2 = 5. An idcode past the end of the bitmap fails the read and gives -1.
    if (!vfdPreadExact(fd, &byte, 1, idcode / 8)) return -1;
    return (byte >> (7 - idcode % 8)) & 1;
}
