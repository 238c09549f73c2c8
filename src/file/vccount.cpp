// The value-change count table: one count per var idcode, read from the
// file (a table of 4-byte counts, or compressed blocks of packed counts) or,
// while the file is being written, from its ".vcc" companion file.
//
// The table is never allocated from the header's maximum idcode alone: the
// 4-byte form must have all its bytes in the file before anything is
// allocated, the packed form grows its table as counts are decoded, and a
// companion file gives no more counts than it holds (idcodes beyond them
// read 0 until the writer has counted them).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "platform/platform.h"
#include "sys/byteorder.h"
#include "sys/compress.h"
#include "sys/cursor.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/qwaxoff.h"

namespace {

constexpr uint32_t kWorkBufSize = QWR_LARGE_BUF_SIZE;  // the per-file large buffer
constexpr const char kAllocMsg[] = "LoadVCCount(): memory has been exhausted.\n";

qwrData20* data20Of(qwrDisk* d) { return qwaxIsMagic20(d->magic) ? d->data20 : nullptr; }

// Counts the table answers for: the header's maximum idcode + 1.
uint64_t tableCount(const qwrData20* d) { return uint64_t{d->flush_hdr.max_var_idcode} + 1; }

// Makes room for n counts (the table keeps what it holds); false when memory
// is exhausted.
bool growTable(qwrFileServices& s, uint64_t n) {
    if (n <= s.vc_count_len) return true;
    if (n > SIZE_MAX / sizeof(uint64_t)) return false;
    auto* t = static_cast<uint64_t*>(qwrRealloc(s.vc_count, n * sizeof(uint64_t), "qwrDisk::LoadVCCount"));
    if (t == nullptr) return false;
    std::memset(t + s.vc_count_len, 0, (n - s.vc_count_len) * sizeof(uint64_t));
    s.vc_count = t;
    s.vc_count_len = n;
    return true;
}

char* largeBuf(qwrFileServices& s) {
    if (s.large_buf == nullptr) s.large_buf = static_cast<char*>(qwrPagesAlloc(kWorkBufSize, "qwrDisk::large_buf"));
    return s.large_buf;
}

// n 4-byte counts from fd at the offset into table[0..n): read into the
// upper half of the table and widened downwards in place.
bool read4ByteCounts(int fd, int64_t offset, uint64_t* table, uint64_t n, uint32_t order) {
    auto* upper = reinterpret_cast<uint8_t*>(table) + n * 4;
    if (!vfdPreadExact(fd, upper, n * 4, offset)) return false;
    for (uint64_t i = 0; i < n; ++i) table[i] = qwrLoadU32(upper + i * 4, order);
    return true;
}

}  // namespace

qwaxRC qwrDisk::LoadVCCount() {
    qwrData20* d = data20Of(this);
    if (d == nullptr || !d->fixed_hdr.has_var_vc_count) return -1;
    qwrFileServices& s = d->svc;
    s.ReleaseVCCount();
    s.vc_count_max = d->flush_hdr.max_var_idcode;
    qwaxRC rc;
    if (d->flush_hdr.file_status != qwaxFS_finished) {
        rc = ReadVCCountArrInteractive();
    } else if (d->fixed_hdr.vc_count_is_8b == 1) {
        rc = ReadVCCount8BToVccArr();
    } else {
        rc = ReadVCCount4BToVccArr();
    }
    if (rc != 0) {
        if (rc == -3) sysWarn(kAllocMsg);
        s.ReleaseVCCount();
        return rc;
    }
    s.vc_count_loaded = 1;
    return 0;
}

qwaxRC qwrDisk::UnloadVCCount() {
    if (magic == QWAX_MAGIC_1X) return -1;
    if (qwrData20* d = data20Of(this)) d->svc.ReleaseVCCount();
    return 0;
}

qwaxRC qwrDisk::ReadVCCount4BToVccArr() {
    qwrData20* d = data20Of(this);
    if (d == nullptr) return -1;
    qwrFileServices& s = d->svc;
    const uint64_t n = tableCount(d);
    const int64_t at = qwaxOffToOffT(d->close_hdr.vc_count_uoff, d->machine_endian_type);
    const int64_t size = qwrFdSize(d->data_fd);
    // Every count must be in the file before the table is allocated.
    if (at <= 0 || size < 0 || at > size || static_cast<uint64_t>(size - at) < 4 ||
        (static_cast<uint64_t>(size - at) - 4) / 4 < n)
        return -1;
    if (!growTable(s, n)) return -3;
    return read4ByteCounts(d->data_fd, at + 4, s.vc_count, n, d->fixed_hdr.byte_order) ? 0 : -1;
}

qwaxRC qwrDisk::DecompressOneVCCountBlk(char* buffer, uint32_t capacity, uint32_t* length) {
    if (length != nullptr) *length = 0;
    qwrData20* d = data20Of(this);
    if (d == nullptr || buffer == nullptr || length == nullptr) return -1;
    qwrFileServices& s = d->svc;
    char* work = largeBuf(s);
    if (work == nullptr) return -3;
    if (s.vcc_cmp == nullptr && (s.vcc_cmp = qwCmpObj_Create()) == nullptr) return -3;

    uint8_t head[4];
    if (!vfdReadExact(d->data_fd, head, sizeof head)) return -1;
    const uint32_t stored = qwrLoadU32(head, d->fixed_hdr.byte_order);
    if (stored == 0 || stored > kWorkBufSize || !vfdReadExact(d->data_fd, work, stored)) return -1;

    // The file's own method, for both stages of a two-stage block; no checksum.
    qwCmpObj* obj = s.vcc_cmp;
    qwCmpObj_SetMethod(obj, d->fixed_hdr.compression_method);
    obj->outer_method = d->fixed_hdr.compression_method;
    qwCmpObj_SetTwoStage(obj, d->fixed_hdr.double_cmp ? 1 : 0);
    qwCmpObj_SetInput(obj, work, stored);
    unsigned produced = 0;
    const char* out = qwCmpObj_Decompress(obj, produced);
    if (out == nullptr) {
        sysWarn("Failed to decompress one block.\n");
        return -1;
    }
    if (produced > capacity) {
        sysWarn("The decompressed vc count block size larger than buffer.\n");
        return -1;
    }
    std::memcpy(buffer, out, produced);
    *length = produced;
    return 0;
}

qwaxRC qwrDisk::ReadVCCount8BToVccArr() {
    qwrData20* d = data20Of(this);
    if (d == nullptr) return -1;
    qwrFileServices& s = d->svc;
    const uint64_t n = tableCount(d);
    const uint32_t order = d->fixed_hdr.byte_order;
    const int64_t at = qwaxOffToOffT(d->close_hdr.vc_count_uoff, d->machine_endian_type);
    if (at <= 0 || vfdLseek(d->data_fd, at + 4, SEEK_SET) != at + 4) return -1;

    // Decompressed blocks go to a buffer of their own: the large buffer takes
    // the stored bytes.
    char* block = static_cast<char*>(qwrMalloc(kWorkBufSize, "qwrDisk::ReadVCCount8BToVccArr"));
    if (block == nullptr) return -3;
    qwaxRC rc = 0;
    qwrCursor cur;
    for (uint64_t i = 0; i < n && rc == 0; i += 4) {
        if (!cur.has(1)) {
            uint32_t len = 0;
            rc = DecompressOneVCCountBlk(block, kWorkBufSize, &len);
            if (rc != 0) break;
            cur = qwrCursor(block, len, order);
        }
        // The table grows (doubling) with the groups decoded, so a damaged
        // maximum idcode cannot make it outgrow the stream.
        const uint64_t need = std::min(n, i + 4);
        if (need > s.vc_count_len && !growTable(s, std::min(n, std::max(need, s.vc_count_len * 2)))) {
            rc = -3;
            break;
        }
        unsigned control = cur.u8();
        for (uint64_t k = i; k < need; ++k, control >>= 2) s.vc_count[k] = cur.uintCode(control);
        // A group cut by the end of its block is damage.
        if (cur.failed()) rc = -1;
    }
    qwrFree(block);
    qwCmpObj_Destroy(s.vcc_cmp);
    s.vcc_cmp = nullptr;
    return rc;
}

qwaxRC qwrDisk::ReadVCCountArrInteractive() {
    qwrData20* d = data20Of(this);
    if (d == nullptr) return -1;
    qwrFileServices& s = d->svc;
    const std::string name = std::string(d->path ? d->path : "") + qwaxTemporalFileSuffix(QWAX_TMP_VCC);
    // The writer has not counted anything yet.
    if (d->path == nullptr || !platFileExists(name.c_str())) return 0;
    int& fd = s.tmp_fd[QWAX_TMP_VCC];
    if (FlushTemporalFile(&fd, QWAX_TMP_VCC, 0) != 0) return -1;
    const bool prefixed = TmpFileHasBirthTime();
    const int64_t size = qwrFdSize(fd);
    if (size < 0) return -1;
    // Only the birth time (or nothing at all): every count is 0.
    if (size == (prefixed ? 8 : 0)) return 0;
    const int64_t prefix = prefixed ? 12 : 4;
    if (vfdLseek(fd, prefix, SEEK_SET) != prefix) return -1;
    const bool eight = d->fixed_hdr.vc_count_is_8b == 1;
    const uint64_t width = eight ? 8 : 4;
    const uint64_t there = size > prefix ? static_cast<uint64_t>(size - prefix) / width : 0;
    const uint64_t n = std::min(tableCount(d), there);
    if (n == 0) return 0;
    if (!growTable(s, n)) return -3;
    const uint32_t order = d->fixed_hdr.byte_order;
    if (!eight) return read4ByteCounts(fd, prefix, s.vc_count, n, order) ? 0 : -1;
    if (!vfdPreadExact(fd, s.vc_count, n * 8, prefix)) return -1;
    for (uint64_t i = 0; i < n; ++i) s.vc_count[i] = qwrLoadU64(&s.vc_count[i], order);
    return 0;
}

qwaxRC qwrDisk::GetVCCountFromFileHeader(int64_t idcode, uint64_t& count) {
    count = 0;
    qwrData20* d = data20Of(this);
    if (d == nullptr) return -1;
    const qwrFileServices& s = d->svc;
    if (!s.vc_count_loaded) {
        sysWarn("You should call API LoadVCCount() first.\n");
        return -1;
    }
    if (idcode < 0 || static_cast<uint64_t>(idcode) > s.vc_count_max) return -1;
    count = static_cast<uint64_t>(idcode) < s.vc_count_len ? s.vc_count[idcode] : 0;
    return 0;
}

qwaxRC qwrDisk::GetVCCountListFromFileHeader(int64_t first, int64_t last, uint64_t* out) {
    qwrData20* d = data20Of(this);
    if (d == nullptr || out == nullptr || !d->svc.vc_count_loaded) return -1;
    const qwrFileServices& s = d->svc;
    if (first < 0 || last < first || static_cast<uint64_t>(last) > s.vc_count_max) return -1;
    for (int64_t i = first; i <= last; ++i)
        out[i - first] = static_cast<uint64_t>(i) < s.vc_count_len ? s.vc_count[i] : 0;
    return 0;
}

qwaxRC qwrDisk::GetMaxVCCount(uint64_t& count) {
    count = 0;
    qwrData20* d = data20Of(this);
    if (d == nullptr || !d->fixed_hdr.has_var_vc_count) return -1;
    count = d->flush_hdr.max_var_vc_count;
    if (d->fixed_hdr.vc_count_is_8b == 1) count |= uint64_t{d->flush_hdr.max_var_vc_count_hi} << 32;
    // A var's value changes may lie in a split value-change file (or a
    // further source of an RTD set): each records its own largest count, low
    // word then high word.
    if (d->vc_qwax != nullptr) {
        for (uint32_t i = 0; i < d->vc_qwax_count; ++i) {
            const qwrVCQwaxData& v = d->vc_qwax[i];
            if (!v.opened) continue;
            count = std::max(count, (uint64_t{v.hdr.max_var_vc_count[1]} << 32) | v.hdr.max_var_vc_count[0]);
        }
    }
    return 0;
}

namespace {

// A total of the flush part: 64-bit from its high word when the file has
// them.
qwaxRC flushTotal(qwrDisk* disk, uint32_t qwaxFlushHdr::*lo, uint32_t qwaxFlushHdr::*hi, uint64_t& count) {
    count = 0;
    qwrData20* d = data20Of(disk);
    if (d == nullptr) return -1;
    count = d->flush_hdr.*lo;
    if (disk->HasExtVCCount()) count |= uint64_t{d->flush_hdr.*hi} << 32;
    return 0;
}

}  // namespace

qwaxRC qwrDisk::GetTotalBC1VCCount(uint64_t& count) {
    return flushTotal(this, &qwaxFlushHdr::bc1_vc_creation_cnt, &qwaxFlushHdr::bc1_vc_creation_cnt_hi, count);
}

qwaxRC qwrDisk::GetTotalBCNVCCount(uint64_t& count) {
    return flushTotal(this, &qwaxFlushHdr::bcn_vc_creation_cnt, &qwaxFlushHdr::bcn_vc_creation_cnt_hi, count);
}
