// Compressed side-data block streams, and what every side-table reader
// shares: the gate of a growing file, companion files, size prefixes and
// reads checked against the bytes there.
//
// A side-data block stream is {length, block} ... ended by a length equal to
// the stream's end marker (0 for most tables). A block is compressed by
// itself with the side-data settings of a scan buffer (buffer type 6): its
// method, two stages when set, and when checksums are on a last byte that
// makes the XOR of the whole block 0. A block holds at most the scan
// buffer's data area (QWR_SBUF_DATA_SIZE), and so does its output.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "file/chainlog.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "file/sidestream.h"
#include "file/sidetables.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/compress.h"
#include "sys/cursor.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/qwaxoff.h"

// ---- shared pieces of the readers ------------------------------------------------------------

namespace qwrside {

bool Live(const qwrData20& d) { return d.flush_hdr.file_status != 0; }

uint64_t OffValue(const qwrData20& d, const qwaxOff& off) { return qwaxOffToU64(off, d.machine_endian_type); }

qwaxRC Gate(qwrDisk& disk, bool quiet) {
    if (disk.data20 == nullptr) return -1;
    if (!disk.IsSyncControlOkay()) {
        if (!quiet) (void)QWR_CHECK(false);
        return -1;
    }
    return disk.data20->validity == QWR_D20_OVERWRITTEN ? -1 : 0;
}

int64_t BytesLeft(int fd) {
    const int64_t pos = vfdLseek(fd, 0, SEEK_CUR);
    const int64_t end = qwrFdSize(fd);
    if (pos < 0 || end < 0) return -1;
    return end > pos ? end - pos : 0;
}

qwaxRC OpenCompanion(qwrDisk& disk, int type, int* fd, uint64_t* size) {
    *size = 0;
    if (disk.FlushTemporalFile(fd, type, 0) != 0 || *fd < 0) return -1;
    const int64_t left = BytesLeft(*fd);
    if (left < 0) return -1;
    *size = static_cast<uint64_t>(left);
    return 0;
}

qwaxRC ReadSizePrefix(qwrDisk& disk, int fd, uint64_t* size) {
    *size = 0;
    uint8_t raw[8];
    const uint32_t order = disk.data20->fixed_hdr.byte_order;
    if (!vfdReadExact(fd, raw, 4)) return -1;
    *size = qwrLoadU32(raw, order);
    if (*size != 0 || !disk.IsSupportRead64bTmpFile()) return 0;
    if (!vfdReadExact(fd, raw, 8)) return -1;
    *size = qwrLoadU64(raw, order);
    return 0;
}

uint8_t* ReadAll(int fd, uint64_t n, const char* tag, qwaxRC* rc) {
    *rc = -1;
    const int64_t left = BytesLeft(fd);
    if (left < 0 || n > static_cast<uint64_t>(left) || n > SIZE_MAX - 1) return nullptr;
    auto* buf = static_cast<uint8_t*>(qwrMalloc(n != 0 ? n : 1, tag));
    if (buf == nullptr) {
        *rc = -3;
        return nullptr;
    }
    if (n != 0 && !vfdReadExact(fd, buf, n)) {
        qwrFree(buf);
        return nullptr;
    }
    *rc = 0;
    return buf;
}

}  // namespace qwrside

// ---- one block ----------------------------------------------------------------------------------

qwaxRC qwrDisk::ReadAndDecmpTmpFileOneBlk(qwrScanBuf* buf, int fd, int length, char*& out, int& out_length) {
    out = nullptr;
    out_length = 0;
    if (buf == nullptr || data20 == nullptr || !qwaxIsMagic20(magic)) {
        (void)QWR_CHECK(false);
        return -1;
    }
    const auto len = static_cast<uint32_t>(length);
    if (len > QWR_SBUF_DATA_SIZE) {
        sysWarn("Scan buffer is smaller than input block.\n");
        return -1;
    }
    uint8_t* area = buf->data_area();
    InvalidateSbuf(buf);
    // A block cut short by the end of the file is a damaged stream.
    if (len != 0 && !vfdReadExact(fd, area, len)) {
        sysWarn("Decompress error: checksum failed");
        return -1;
    }
    if (data20->cmp_obj == nullptr) data20->cmp_obj = qwCmpObj_Create();
    qwrBlkCfgRow row{};
    row.stages = buf->two_stage ? 2 : 1;
    row.cmp_method = buf->cmp_method;
    row.first_cmp_method = buf->first_cmp_method;
    row.checksum = buf->checksum;
    // The output lands in the scan buffer's data area, where it stays
    // until the next block read through the same buffer.
    uint32_t produced = 0;
    switch (qwrDecompressSideBlock(data20->cmp_obj, row, area, len, area, QWR_SBUF_DATA_SIZE, &produced)) {
        case QWR_SIDE_BLK_OK:
            out = reinterpret_cast<char*>(area);
            out_length = static_cast<int>(produced);
            return 0;
        case QWR_SIDE_BLK_CHECKSUM:
            sysWarn("Decompress error: checksum failed");
            return -1;
        case QWR_SIDE_BLK_NO_MEMORY:
            sysWarn("Memory has been exhausted.\n");
            return -1;
        default:
            sysWarn("Failed to decompress dynatag, size = %u.\n", buf->checksum && len != 0 ? len - 1 : len);
            return -1;
    }
}

qwaxRC qwrDisk::ReadAndDecmpTmpFileOneBlk(qwrScanBuf* buf, int length, char*& out, int& out_length) {
    if (data20 == nullptr) {
        out = nullptr;
        out_length = 0;
        (void)QWR_CHECK(false);
        return -1;
    }
    return ReadAndDecmpTmpFileOneBlk(buf, data20->data_fd, length, out, out_length);
}

qwaxRC qwrDisk::ReadSideStreamLength(int fd, uint32_t* length) {
    uint8_t raw[4];
    *length = 0;
    if (data20 == nullptr || !vfdReadExact(fd, raw, sizeof raw)) return -1;
    *length = qwrLoadU32(raw, data20->fixed_hdr.byte_order);
    return 0;
}

// ---- a whole stream ------------------------------------------------------------------------------

qwaxRC qwrDisk::ReadAndDecompressTmpFileDataInBuf(char* destination, uint64_t capacity, unsigned end_marker,
                                                  uint64_t* produced) {
    if (produced != nullptr) *produced = 0;
    if (data20 == nullptr || !qwaxIsMagic20(magic)) return -1;
    const int fd = data20->data_fd;
    uint32_t length = 0;
    // An empty stream counts as a failure.
    if (ReadSideStreamLength(fd, &length) != 0 || length == 0) return -1;
    uint64_t written = 0;
    const qwaxRC rc = qwrside::ForEachBlock(*this, fd, length, end_marker, [&](const uint8_t* p, uint64_t n) -> qwaxRC {
        // Nothing is written past the destination's capacity.
        if (n > capacity - written) return -1;
        std::memcpy(destination + written, p, n);
        written += n;
        return 0;
    });
    if (produced != nullptr) *produced = written;
    return rc;
}

namespace qwrside {

qwaxRC ForEachBlock(qwrDisk& disk, int fd, uint32_t first, unsigned end_marker,
                    const std::function<qwaxRC(const uint8_t*, uint64_t)>& use) {
    if (first == end_marker) return 0;
    qwrScanBuf* sbuf = nullptr;
    if (disk.AllocScanBuf(&sbuf, QWR_SBUF_TYPE_SIDE) != 0 || sbuf == nullptr) {
        std::fputs("Scan buffer allocation failed.\n", stderr);
        return -1;
    }
    qwaxRC rc = 0;
    for (uint32_t length = first; rc == 0 && length != end_marker;) {
        char* out = nullptr;
        int outLen = 0;
        rc = disk.ReadAndDecmpTmpFileOneBlk(sbuf, fd, static_cast<int>(length), out, outLen);
        if (rc == 0) rc = use(reinterpret_cast<const uint8_t*>(out), static_cast<uint64_t>(outLen));
        if (rc == 0) rc = disk.ReadSideStreamLength(fd, &length);
    }
    qwrDisk::FreeScanBuf(&sbuf);
    return rc;
}

}  // namespace qwrside

// ---- idcodes of side-table records ------------------------------------------------------------------

qwaxRC qwrDisk::ReadSideIdcode(qwrCursor& cursor, unsigned code, int* idcode) {
    return ReadQwaxVarIdcodeByMask(cursor, idcode, code & 3u, 0, 1, 2, 0, HasExtendIdcodeMask() ? 1 : 0, 1);
}

// ---- append-only lists ---------------------------------------------------------------------------------

namespace qwrside {

uint8_t* ReadNewListBytes(qwrDisk& disk, const qwaxOff& off, int type, uint64_t taken, uint8_t* closedRead,
                          const char* who, const char* tag, uint64_t* size, qwaxRC* rc) {
    qwrData20& d = *disk.data20;
    *rc = -1;
    *size = 0;
    int fd;
    if (Live(d)) {
        if (OpenCompanion(disk, type, &d.svc.tmp_fd[type], size) != 0) return nullptr;
        fd = d.svc.tmp_fd[type];
    } else {
        fd = d.data_fd;
        uint8_t raw[8];
        if (disk.LseekToQwaxOff(fd, off) != 0 || !vfdReadExact(fd, raw, sizeof raw)) return nullptr;
        *size = qwrLoadU32(raw, d.fixed_hdr.byte_order);
        *closedRead = 1;
    }
    if (*size == taken) {
        *rc = 0;
        return nullptr;
    }
    // An append-only list never shrinks.
    if (*size < taken) {
        sysWarn("%s(): the list is shorter than the part already read.\n", who);
        return nullptr;
    }
    if (vfdLseek(fd, static_cast<int64_t>(taken), SEEK_CUR) < 0) return nullptr;
    uint8_t* buf = ReadAll(fd, *size - taken, tag, rc);
    if (buf == nullptr) sysWarn(*rc == -3 ? "%s(): Memory is exhausted.\n" : "%s(): the list is cut short.\n", who);
    if (*rc == -3) *rc = -1;
    return buf;
}

}  // namespace qwrside

// ---- release -------------------------------------------------------------------------------------------

void qwrSideTables::Release() {
    CleanUpXlist();
    CleanUpPropStatTbl();
    CleanUpObjVarPool();
    CleanUpQueueVarPool();
    CleanUpAssocArrayVarPool();
    CleanUpTLMFIFO();
    CleanUpFrdVar();
    CleanUpStreamDelta();
    CleanUpReasonCode();
    CleanUpDynaTag();
}
