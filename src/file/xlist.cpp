// The x-list: per session, the table of delta times that value-change
// records of the "reduce" form index instead of storing a delta time.
//
// A finished file keeps it at close offset 120: a size prefix (the size of
// the list data before compression), then the data, plain or as a side-data
// block stream (flush byte 230 bit 0). A file still being written keeps the
// plain data in its ".xlist" companion. The data holds one section per
// session of the flush header:
//
//   u8 0xFE, u32 count n, [n > 0: u8 width (4 or 8), groups of up to four
//   elements, each group a code byte then its elements; element k of a
//   group by bits 2k, 2k+1: 0 one byte, 1 two, 2 four, 3 (width 8 only) a
//   high word then a low word]
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/services.h"
#include "file/sidetables.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/cursor.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

constexpr const char* kTag = "qwrDisk::ReadXList";
constexpr uint64_t kLargeBufBytes = 0x200000;
constexpr uint64_t kSectionMin = 5;  // check byte and count

void freeRows(qwrXListRow* rows, uint32_t n) {
    if (rows == nullptr) return;
    for (uint32_t i = 0; i < n; ++i) qwrFree(rows[i].elems);
    qwrFree(rows);
}

void fatal() {
    sysWarn("QWAX Reader: fatal error found! please check error                 messages.\n");
    sysWarn("cksum xlist expected but not found.\n");
}

// One section at the cursor into row: 0, -1 (damaged), -3.
qwaxRC readSection(qwrCursor& cur, qwrXListRow& row) {
    if (!cur.has(kSectionMin) || cur.u8() != 0xFE) return -1;
    const uint32_t count = cur.u32();
    if (count == 0) return 0;
    const uint8_t width = cur.u8();
    if (cur.failed()) return -1;
    if (width != 4 && width != 8) {
        // The row keeps no elements; the next section follows the width.
        sysWarn("ReadXList(): element size is invalid.\n");
        return 0;
    }
    // Every element costs at least a quarter byte (its code bits).
    if (!qwrside::CountFits(count, cur.remaining())) return -1;
    row.elems = static_cast<unsigned char*>(qwrCalloc(count, width, kTag));
    if (row.elems == nullptr) {
        sysWarn("ReadXList(): memory has been exhausted.\n");
        return -3;
    }
    row.width = width;
    row.count = count;
    unsigned char* p = row.elems;
    for (uint32_t i = 0; i < count;) {
        const uint8_t code = cur.u8();
        for (unsigned k = 0; k < 4 && i < count; ++k, ++i) {
            const unsigned c = (code >> (2 * k)) & 3u;
            uint32_t hi = 0, lo = 0;
            if (c == 3) {
                if (width == 8) {
                    hi = cur.u32();
                    lo = cur.u32();
                }
                // A width-4 element of code 3 stores nothing and reads
                // nothing; its place stays 0.
                else {
                    p += 4;
                    continue;
                }
            } else {
                lo = static_cast<uint32_t>(cur.uintCode(c));
            }
            if (width == 8) {
                std::memcpy(p, &hi, 4);
                std::memcpy(p + 4, &lo, 4);
            } else {
                std::memcpy(p, &lo, 4);
            }
            p += width;
        }
        if (cur.failed()) return -1;
    }
    return 0;
}

}  // namespace

namespace {

// Replaces the table by a new one of `rows` empty rows, current for
// `sessions` sessions: the new table, or null (the old one stays).
qwrXListRow* newTable(qwrSideTables& t, uint32_t rows, uint32_t sessions) {
    auto* table = static_cast<qwrXListRow*>(qwrCalloc(rows != 0 ? rows : 1, sizeof(qwrXListRow), kTag));
    if (table == nullptr) {
        sysWarn("Failed to allocate a xlist tbl array.\n");
        return nullptr;
    }
    freeRows(t.xlist, t.xlist_rows);
    t.xlist = table;
    t.xlist_rows = rows;
    t.xlist_sessions = sessions;
    return table;
}

}  // namespace

qwaxRC qwrXListInstall(qwrData20& d, const uint8_t* data, uint64_t size, uint32_t sessions) {
    // Each session's section takes at least five bytes.
    const bool fits = uint64_t{sessions} * kSectionMin <= size;
    qwrXListRow* rows = newTable(d.side, fits ? sessions : 0, sessions);
    if (rows == nullptr) return -1;
    if (!fits) {
        fatal();
        return -1;
    }
    qwrCursor cur(data, size, d.fixed_hdr.byte_order);
    for (uint32_t s = 0; s < sessions; ++s) {
        const qwaxRC rc = readSection(cur, rows[s]);
        if (rc == -3) return -3;
        if (rc != 0) {
            fatal();
            return -1;
        }
    }
    return 0;
}

void qwrSideTables::CleanUpXlist() {
    freeRows(xlist, xlist_rows);
    xlist = nullptr;
    xlist_rows = 0;
    xlist_sessions = 0;
}

qwaxRC qwrDisk::ReadXList() {
    if (qwrside::Gate(*this) != 0) return -1;
    qwrData20& d = *data20;
    if (!qwrHasAnySession()) return 0;
    const uint32_t sessions = d.flush_hdr.total_session_count;
    if (sessions == d.side.xlist_sessions && d.side.xlist != nullptr) return 0;

    const bool live = qwrside::Live(d);
    int fd = -1;
    uint64_t size = 0;
    // Upper bound of the data a compressed list can give.
    uint64_t bound = 0;
    bool compressed = false;
    if (live) {
        if (qwrside::OpenCompanion(*this, QWAX_TMP_XLIST, &d.svc.tmp_fd[QWAX_TMP_XLIST], &size) != 0) return -1;
        fd = d.svc.tmp_fd[QWAX_TMP_XLIST];
        bound = size;
    } else {
        fd = d.data_fd;
        if (const qwaxRC rc = LseekToQwaxOff(fd, d.close_hdr.xlist_uoff); rc != 0) {
            sysWarn("Failed to seek to xlist position.\n");
            return rc;
        }
        const uint32_t cp = d.fixed_hdr.checkpoint;
        uint8_t raw[8];
        bool ok;
        if (IsSupportRead64bTmpFile()) {
            ok = qwrside::ReadSizePrefix(*this, fd, &size) == 0;
        } else if ((cp >= 55 && cp <= 57) || (cp >= 59 && d.extend_close_hdr.xlist_size_is_8b == 1)) {
            ok = vfdReadExact(fd, raw, 8);
            if (ok) size = qwrLoadU64(raw, d.fixed_hdr.byte_order);
        } else {
            ok = vfdReadExact(fd, raw, 4);
            if (ok) size = qwrLoadU32(raw, d.fixed_hdr.byte_order);
        }
        if (!ok) {
            sysWarn("Failed to read file in ReadXList(), errno = %d.\n", errno);
            return -1;
        }
        const int64_t left = qwrside::BytesLeft(fd);
        if (left < 0) return -1;
        compressed = (d.flush_hdr.cmpr_flags & 1) != 0;
        // A stored block of at least one byte behind its 4-byte length gives
        // at most a data area of output.
        bound = compressed ? (static_cast<uint64_t>(left) / 5 + 1) * QWR_SBUF_DATA_SIZE : static_cast<uint64_t>(left);
    }
    // A size the file cannot hold: the empty table counts as current for
    // this session count, as after any failed read.
    if (size > bound) {
        fatal();
        newTable(d.side, 0, sessions);
        return -1;
    }

    uint8_t* own = nullptr;
    uint8_t* buf = reinterpret_cast<uint8_t*>(d.svc.large_buf);
    if (size > kLargeBufBytes || buf == nullptr) {
        own = static_cast<uint8_t*>(qwrMalloc(size != 0 ? size : 1, kTag));
        if (own == nullptr) {
            sysWarn("Failed to allocate memory in ReadXList().\n");
            return -3;
        }
        buf = own;
    }
    uint64_t got = 0;
    qwaxRC rc = 0;
    if (compressed) {
        rc = ReadAndDecompressTmpFileDataInBuf(reinterpret_cast<char*>(buf), size, 0, &got);
    } else if (size != 0 && !vfdReadExact(fd, buf, size)) {
        sysWarn("Failed to read file in ReadXList(), errno = %d.\n", errno);
        rc = -1;
    } else {
        got = size;
    }
    // The list ends where the bytes read end: nothing past them is taken.
    const qwaxRC built = rc == 0 ? qwrXListInstall(d, buf, got, sessions) : (newTable(d.side, 0, sessions), rc);
    qwrFree(own);
    return built;
}
