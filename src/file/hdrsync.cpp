// Reading the header parts of an open 2.x file into its reader data, the
// refresh of a file still being written, and the rewrite of the shifted time
// in the extend-close part (the one place where the reader writes into a
// waveform file).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "sys/messages.h"

namespace {

// Adds the extend-close shifted time to the flush slot's time range.
void applyShift(qwrData20& d) {
    const qwaxXTag shift = d.extend_close_hdr.shifted_xtag;
    AddXTag(d.flush_hdr.min_xtag, shift, d.flush_hdr.min_xtag);
    AddXTag(d.flush_hdr.max_xtag, shift, d.flush_hdr.max_xtag);
    d.own_max_xtag = d.flush_hdr.max_xtag;
}

// One byte of the flush part of the file on disk.
qwaxRC readFlushByte(qwrData20* d, size_t field, uint8_t* out) {
    if (d == nullptr || d->data_fd < 0) return -1;
    const int n = qwrDisk::IsEnlargedFileHdr(d->data_fd);
    if (n < 0 || n > static_cast<int>(QWAX_HDR_MAX_BLK_COUNT)) return -1;
    return vfdPreadExact(d->data_fd, out, 1, qwrDisk::GetFlushHdrOff(n) + field) ? 0 : -1;
}

}  // namespace

qwaxRC qwrDisk::ReadHeader() {
    if (data20 == nullptr) return -1;
    qwrSyncControlGuard lock(this);
    if (ReopenQwax() != 0) return -1;
    return ReadHeaderOnDataFd();
}

qwaxRC qwrDisk::ReadHeaderOnDataFd() {
    if (data20 == nullptr) return -1;
    qwrData20& d = *data20;
    qwrSyncControlGuard lock(this);
    const uint32_t order = byteOrder;
    if (ReadFixedHdr(d.data_fd, order, &d.fixed_hdr) != 0) return -1;
    const unsigned n = d.fixed_hdr.hdr_blk_count;
    if (ReadCloseHdr(d.data_fd, order, &d.close_hdr, n) != 0 || ReadFlushHdr(d.data_fd, order, &d.flush_hdr, n) != 0)
        return -1;
    // An absent extend-close part leaves the slot as it was.
    if (ReadExtendCloseHdr(d.data_fd, order, &d.extend_close_hdr, n, d.fixed_hdr.has_extend_close) != 0) return -1;
    applyShift(d);
    // The split files' headers follow the main header, so the time range
    // spans all files again.
    if (d.vc_qwax != nullptr) ReadVCQwaxHeader();
    return 0;
}

qwaxRC qwrDisk::ReadSyncControl() {
    uint8_t v;
    if (readFlushByte(data20, offsetof(qwaxFlushHdr, sync_control), &v) != 0) return -1;
    data20->flush_hdr.sync_control = v;
    return 0;
}

void qwrDisk::SyncHeader() {
    if (data20 == nullptr) return;
    qwrData20& d = *data20;
    // The header read last said the file is being written: its parts are
    // read again, also when a wait for a companion file has since read the
    // finished status byte alone (the rest of that header is still to come).
    if ((d.state & QWR_D20_STATE_FILE_STATUS) == 0 && d.flush_hdr.file_status == qwaxFS_finished) return;
    if (ReopenQwax() != 0) return;
    // The parts are taken only when all of them read whole: a part caught
    // while the writer rewrites it would otherwise read as a finished file.
    const uint32_t order = byteOrder;
    const unsigned n = d.fixed_hdr.hdr_blk_count;
    qwaxCloseHdr close;
    qwaxFlushHdr flush;
    qwaxExtendCloseHdr xclose = d.extend_close_hdr;
    if (ReadCloseHdr(d.data_fd, order, &close, n) != 0 || ReadFlushHdr(d.data_fd, order, &flush, n) != 0 ||
        ReadExtendCloseHdr(d.data_fd, order, &xclose, n, d.fixed_hdr.has_extend_close) != 0)
        return;
    d.close_hdr = close;
    d.flush_hdr = flush;
    d.extend_close_hdr = xclose;
    // The time range keeps the shifted time after a refresh, as at open.
    applyShift(d);
    ReadVCQwaxHeader();
    d.state = (d.state & ~QWR_D20_STATE_FILE_STATUS) | (d.flush_hdr.file_status & QWR_D20_STATE_FILE_STATUS);
    if (d.flush_hdr.file_status == qwaxFS_finished) {
        ReReadFixedHdrOfSameFile();
        RemoveTmpFiles();
    }
}

void qwrDisk::ReReadFixedHdrOfSameFile() {
    if (data20 == nullptr || data20->data_fd < 0) return;
    qwrData20& d = *data20;
    qwaxFixedHdr fixed;
    if (ReadFixedHdr(d.data_fd, byteOrder, &fixed) != 0) return;
    // A file replaced by another run keeps the header of the one opened, so
    // that its birth time still tells the two apart.
    if (std::memcmp(&fixed.birth_time, &d.fixed_hdr.birth_time, sizeof fixed.birth_time) != 0) return;
    // The scan buffers made from now on follow the configuration the open
    // took, not the byte as stored.
    DefaultBlkConfig(fixed);
    d.fixed_hdr = fixed;
}

void qwrDisk::DefaultBlkConfig(qwaxFixedHdr& fixed) {
    if (fixed.blk_config_num == 0 && fixed.compression_method != 0) fixed.blk_config_num = fixed.compression_method;
}

int qwrDisk::SynchronizeHeader() {
    if (data20 == nullptr) return -1;
    if ((data20->state & QWR_D20_STATE_FILE_STATUS) == 0 && data20->flush_hdr.file_status == qwaxFS_finished)
        return -1;
    qwrSyncControlGuard lock(this);
    SyncHeader();
    // Found finished: the lists follow the finished header now, while the
    // loads that would bring them up to date no longer synchronise.
    if ((data20->state & QWR_D20_STATE_FILE_STATUS) == 0 && data20->flush_hdr.file_status == qwaxFS_finished)
        (void)Synchronize(nullptr, nullptr, nullptr, nullptr);
    return 0;
}

int qwrDisk::EditShiftedXTag(const qwaxXTag* xtag) {
    if (data20 == nullptr) {
        sysWarn("EditShiftedXTag: data20 NULL.\n");
        return -1;
    }
    qwrData20& d = *data20;
    const unsigned n = d.fixed_hdr.hdr_blk_count;
    if (xtag == nullptr || d.fixed_hdr.has_extend_close == 0 || n == 0) {
        sysWarn("EditShiftedXTag: no extend_close_hdr or no extend_close_hdr.\n");
        return -1;
    }
    if (ReopenQwaxMode(O_RDWR) != 0) {
        d.validity = QWR_D20_COMPANIONS_GONE;
        // The reader keeps a descriptor to read with.
        ReopenQwax();
        return -1;
    }
    const int fd = d.data_fd;
    const int64_t pos = vfdLseek(fd, 0, SEEK_CUR);
    if (pos < 0) {
        ReopenQwax();
        return -7;
    }
    // The part is written back whole: a part that cannot be read is not
    // replaced by a blank one.
    qwaxExtendCloseHdr part;
    if (ReadExtendCloseHdr(fd, byteOrder, &part, n, d.fixed_hdr.has_extend_close) != 0) {
        sysWarn("Failed to read the extend-close header of the QWAX file(%s).\n", d.path);
        ReopenQwax();
        return -1;
    }
    d.extend_close_hdr = part;
    d.extend_close_hdr.shifted_xtag_edited = 1;
    d.extend_close_hdr.shifted_xtag = *xtag;

    const int64_t off = GetExtendCloseHdrOff(n);
    const size_t size = GetExtendCloseHdrSize(n);
    if (pos != off && vfdLseek(fd, off, SEEK_SET) != off) {
        ReopenQwax();
        return -7;
    }
    qwaxExtendCloseHdr image = d.extend_close_hdr;
    SwapExtendCloseHdr(byteOrder, &image);
    const int64_t written = vfdWrite(fd, &image, size);
    if (written != static_cast<int64_t>(size)) {
        const int err = errno;
        sysWarn("Failed to write the shifted xtag into the QWAX file(%s).\n", d.path);
        sysWarn("Failure reason: %s.\n", written < 0 && err != 0 ? sysStrError(err) : "short write");
        vfdLseek(fd, pos, SEEK_SET);
        ReopenQwax();
        return -1;
    }
    if (vfdLseek(fd, pos, SEEK_SET) != pos) {
        ReopenQwax();
        return -7;
    }
    // Back to a read-only descriptor at the same position.
    return ReopenQwax() == 0 ? 0 : -1;
}
