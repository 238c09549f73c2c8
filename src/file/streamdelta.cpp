// Stream delta times (per transaction stream var, the largest time distance
// its events span) and reason codes (per var, indices into the string
// values, and the file's table of code descriptions).
//
// Stream delta list: a finished file keeps it at extend-close offset 0, a
// file still being written in ".stream_delta" (re-read when flush byte 245
// changes). A size prefix S (u32; 0 then a u64 where 64-bit sizes are
// supported) counting itself, then S - 4 bytes of records: tag t (0xC0 and
// up: a one-byte filler), idcode (width code in bits 6-7), high word (bits
// 4-5: 1, 2, 4 bytes, 3 none = 0), low word (bits 2-3: 1, 2, 4 bytes, 3
// invalid).
//
// Reason-code area: a finished file keeps it at extend-close offset 16, a
// file still being written in ".reason_code" (its size: extend-close bytes
// 24-27 low word, 188-191 high word). u32 description count n, n pairs of
// u32, 4 bytes not interpreted, then records {u32 length L, L bytes} until a
// length of 0. A record: tag t, idcode (width code in bits 4-5), code count
// c (bits 2-3: 1, 2, 4 bytes, 3 none = 1), c codes in groups of four behind
// a mask byte (code 4k+j by bits 6-2j, 7-2j: 1, 2, 4 bytes, 3 none = -1).
#include <fcntl.h>

#include <cstdio>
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

constexpr uint32_t kRecordBuf = 1024;

void reasonRelease(qwaxReasonCodeElem& e) {
    qwrFree(e.codes);
    qwrFree(e.texts);
    qwrFree(e.descriptions);
    e.codes = nullptr;
    e.texts = nullptr;
    e.descriptions = nullptr;
}

// The byte count of the ".reason_code" companion the header gives.
uint64_t reasonCompanionSize(const qwrData20& d) {
    return (uint64_t{d.extend_close_hdr.reason_code_count} << 32) | d.extend_close_hdr.reason_code_size;
}

int64_t position(int fd) { return vfdLseek(fd, 0, SEEK_CUR); }

}  // namespace

// ---- stream delta times ---------------------------------------------------------------------------

qwaxStreamDeltaTimeElem* qwrDisk::GetStreamDeltaTimeElem(int idcode) {
    return data20 != nullptr ? data20->side.stream_delta.Find(idcode) : nullptr;
}

qwaxRC qwrDisk::CreateStreamDeltaHash() {
    if (data20 == nullptr) return -1;
    return data20->side.stream_delta.Make("qwrStreamDeltaPool", "qwrDisk::CreateStreamDeltaHash") == 0 ? 0 : -3;
}

qwaxStreamDeltaTimeElem* qwrDisk::CreateOneStreamDeltaTimeElem(int idcode) {
    if (data20 == nullptr) return nullptr;
    qwaxStreamDeltaTimeElem* e = nullptr;
    data20->side.stream_delta.ProbeAndCreate(idcode, &e);
    return e;
}

qwaxRC qwrDisk::ReadOneStreamDeltaTimeData(qwrCursor& cur) {
    const uint8_t tag = cur.u8();
    if (cur.failed()) return -1;
    if (tag >= 0xC0) return 0;
    int idcode = 0;
    if (ReadSideIdcode(cur, tag >> 6, &idcode) != 0) return -1;
    const unsigned hiCode = (tag >> 4) & 3u, loCode = (tag >> 2) & 3u;
    if (loCode == 3) return -1;
    const uint32_t hi = hiCode == 3 ? 0 : static_cast<uint32_t>(cur.uintCode(hiCode));
    const auto lo = static_cast<uint32_t>(cur.uintCode(loCode));
    if (cur.failed()) return -1;
    qwaxStreamDeltaTimeElem* e = CreateOneStreamDeltaTimeElem(idcode);
    if (e == nullptr) return -1;
    e->H = hi;
    e->L = lo;
    return 0;
}

qwaxRC qwrDisk::ReadStreamMaxDeltaTime() {
    if (data20 == nullptr || !qwaxIsMagic20(magic)) return -1;
    if (qwrside::Gate(*this) != 0) return -1;
    qwrData20& d = *data20;
    qwrSideTables& t = d.side;
    const uint8_t stamp = d.flush_hdr.stream_delta_stamp;
    int fd;
    if (qwrside::Live(d)) {
        if (stamp == t.stream_delta_stamp) return 0;
        uint64_t size = 0;
        if (qwrside::OpenCompanion(*this, QWAX_TMP_STREAM_DELTA, &d.svc.tmp_fd[QWAX_TMP_STREAM_DELTA], &size) != 0)
            return -1;
        fd = d.svc.tmp_fd[QWAX_TMP_STREAM_DELTA];
    } else {
        // Extend-close bytes 0-7: the stream delta list.
        if (qwrside::OffValue(d, d.extend_close_hdr.ext_off0) == 0) return 0;
        fd = d.data_fd;
        if (LseekToQwaxOff(fd, d.extend_close_hdr.ext_off0) != 0) return -1;
    }
    uint64_t s = 0;
    // The size counts its own 4 bytes.
    if (qwrside::ReadSizePrefix(*this, fd, &s) != 0 || s < 4) return -1;
    qwaxRC rc = 0;
    uint8_t* buf = qwrside::ReadAll(fd, s - 4, "qwrDisk::ReadStreamMaxDeltaTime", &rc);
    if (buf == nullptr) {
        if (rc == -3) sysWarn("Failed to allocate memory in ReadStreamMaxDeltaTime().\n");
        return rc;
    }
    if (!t.stream_delta.Exists()) rc = CreateStreamDeltaHash();
    qwrCursor cur(buf, s - 4, d.fixed_hdr.byte_order);
    while (rc == 0 && cur.remaining() != 0) rc = ReadOneStreamDeltaTimeData(cur);
    qwrFree(buf);
    if (rc != 0) return rc;
    t.stream_delta_stamp = stamp;
    t.stream_delta_read = 1;
    return 0;
}

// ---- reason codes ------------------------------------------------------------------------------------

char qwrDisk::DoesFileHasReasonCode() {
    if (data20 == nullptr || !qwaxIsMagic20(magic)) return 0;
    const qwrData20& d = *data20;
    if (qwrside::Live(d)) return reasonCompanionSize(d) != 0 ? 1 : 0;
    return qwrside::OffValue(d, d.extend_close_hdr.reason_code_uoff) != 0 ? 1 : 0;
}

qwaxReasonCodeElem* qwrDisk::GetReasonCodeElem(int idcode) {
    return data20 != nullptr ? data20->side.reason_codes.Find(idcode) : nullptr;
}

qwaxRC qwrDisk::CreateReasonCodeHash() {
    if (data20 == nullptr) return -1;
    return data20->side.reason_codes.Make("qwrReasonCodePool", "qwrDisk::CreateReasonCodeHash") == 0 ? 0 : -3;
}

qwaxReasonCodeElem* qwrDisk::CreateOneReasonCodeElem(int idcode) {
    if (data20 == nullptr) return nullptr;
    if (!data20->side.reason_codes.Exists() && CreateReasonCodeHash() != 0) return nullptr;
    qwaxReasonCodeElem* e = nullptr;
    data20->side.reason_codes.ProbeAndCreate(idcode, &e);
    return e;
}

qwaxRC qwrDisk::ReadOneReasonCodeData(qwrCursor& cur) {
    const uint8_t tag = cur.u8();
    int idcode = 0;
    if (cur.failed() || ReadSideIdcode(cur, tag >> 4, &idcode) != 0) return -1;
    const unsigned countCode = (tag >> 2) & 3u;
    const uint32_t c = countCode == 3 ? 1 : static_cast<uint32_t>(cur.uintCode(countCode));
    // A code takes at least a quarter byte (its mask bits).
    if (cur.failed() || !qwrside::CountFits(c, cur.remaining())) return -1;
    qwaxReasonCodeElem* e = CreateOneReasonCodeElem(idcode);
    if (e == nullptr) return -1;
    if (e->codes == nullptr && e->texts == nullptr) {
        if (c != 0) {
            e->codes = static_cast<int*>(qwrCalloc(c, sizeof(int), "qwrDisk::ReadOneReasonCodeData"));
            e->texts = static_cast<char**>(qwrCalloc(c, sizeof(char*), "qwrDisk::ReadOneReasonCodeData"));
            if (e->codes == nullptr || e->texts == nullptr) {
                reasonRelease(*e);
                sysWarn("Failed to allocate memory in ReadOneReasonCodeData().\n");
                return -3;
            }
        }
        e->count = c;
    } else if (e->count != c) {
        return -1;
    }
    uint8_t mask = 0;
    for (uint32_t i = 0; i < c; ++i) {
        if (i % 4 == 0) mask = cur.u8();
        const unsigned code = (mask >> (6 - 2 * (i % 4))) & 3u;
        e->codes[i] = code == 3 ? -1 : static_cast<int>(static_cast<uint32_t>(cur.uintCode(code)));
    }
    return cur.ok() ? 0 : -1;
}

qwaxRC qwrDisk::ReadReasonCodeDescriptionPair(int fd, bool* done) {
    *done = false;
    if (data20 == nullptr) return -1;
    qwrData20& d = *data20;
    qwrSideTables& t = d.side;
    uint8_t raw[8];
    if (!vfdReadExact(fd, raw, 4)) return -1;
    const uint32_t n = qwrLoadU32(raw, d.fixed_hdr.byte_order);
    const int64_t left = qwrside::BytesLeft(fd);
    if (left < 0 || uint64_t{n} * 8 > static_cast<uint64_t>(left)) return -1;
    if (t.reason_desc != nullptr && t.reason_desc_count != n) {
        qwrFree(t.reason_desc);
        t.reason_desc = nullptr;
        t.reason_desc_count = 0;
        t.reason_desc_cap = 0;
    }
    if (t.reason_desc == nullptr) {
        t.reason_desc =
            static_cast<uint32_t*>(qwrCalloc(n != 0 ? 2 * uint64_t{n} : 1, sizeof(uint32_t), "qwrDisk::ReadReasonCodeDescriptionPair"));
        if (t.reason_desc == nullptr) {
            sysWarn("Failed to allocate memory in ReadReasonCodeDescription().\n");
            return -1;
        }
        t.reason_desc_cap = n;
    }
    t.reason_desc_count = n;
    d.reason_code_desc_count = n;
    d.reason_codes_read = 1;
    for (uint64_t i = 0; i < 2 * uint64_t{n}; ++i) {
        if (!vfdReadExact(fd, raw, 4)) return -1;
        t.reason_desc[i] = qwrLoadU32(raw, d.fixed_hdr.byte_order);
    }
    const int64_t pos = position(fd);
    if (qwrside::Live(d) && pos >= 0 && static_cast<uint64_t>(pos) >= reasonCompanionSize(d)) {
        // Only the description table so far.
        t.reason_read_pos = static_cast<uint64_t>(pos);
        *done = true;
        return 0;
    }
    return vfdReadExact(fd, raw, 4) ? 0 : -1;
}

qwaxRC qwrDisk::ReadReasonCode() {
    if (data20 == nullptr || !qwaxIsMagic20(magic)) return 0;
    qwrData20& d = *data20;
    qwrSideTables& t = d.side;
    const bool live = qwrside::Live(d);
    if (!DoesFileHasReasonCode()) return 0;
    if (qwrside::Gate(*this) != 0) return -1;
    const uint64_t csize = reasonCompanionSize(d);
    int fd;
    bool done = false;
    if (live) {
        if (t.reason_read_pos >= csize) return 0;
        uint64_t size = 0;
        int& slot = d.svc.tmp_fd[QWAX_TMP_REASON_CODE];
        if (qwrside::OpenCompanion(*this, QWAX_TMP_REASON_CODE, &slot, &size) != 0) return -1;
        fd = slot;
        const int64_t start = position(fd);
        uint8_t raw[4];
        if (start < 0 || !vfdReadExact(fd, raw, 4)) return -1;
        const uint32_t n = qwrLoadU32(raw, d.fixed_hdr.byte_order);
        auto seekTo = [fd](uint64_t at) { return vfdLseek(fd, static_cast<int64_t>(at), SEEK_SET) >= 0; };
        const bool table = t.reason_codes.Exists();
        if (t.reason_desc_count < n) {
            // The description table grew: read it again.
            if (!seekTo(static_cast<uint64_t>(start))) return -1;
            if (const qwaxRC rc = ReadReasonCodeDescriptionPair(fd, &done); rc != 0 || done) return rc;
            if (table && !seekTo(t.reason_read_pos)) return -1;
        } else if (table || t.reason_desc_count != n) {
            if (!seekTo(t.reason_read_pos)) return -1;
        } else if (n != 0) {
            // Only the description table was there last time: the records
            // follow its 4-byte field.
            if (!seekTo(t.reason_read_pos + 4)) return -1;
        } else {
            if (!seekTo(static_cast<uint64_t>(start))) return -1;
            if (const qwaxRC rc = ReadReasonCodeDescriptionPair(fd, &done); rc != 0 || done) return rc;
        }
    } else {
        fd = d.data_fd;
        if (LseekToQwaxOff(fd, d.extend_close_hdr.reason_code_uoff) != 0) return -1;
        if (const qwaxRC rc = ReadReasonCodeDescriptionPair(fd, &done); rc != 0) return rc;
    }
    if (!t.reason_codes.Exists()) {
        if (const qwaxRC rc = CreateReasonCodeHash(); rc != 0) return rc;
    }
    uint32_t cap = kRecordBuf;
    auto* buf = static_cast<uint8_t*>(qwrMalloc(cap, "qwrDisk::ReadReasonCode"));
    if (buf == nullptr) {
        sysWarn("Failed to allocate memory in ReadReasonCode().\n");
        return -3;
    }
    qwaxRC rc = 0;
    for (;;) {
        // A companion that ends where the writer stopped, the table and the
        // field behind it written but no record yet, holds nothing more to read.
        if (live) {
            const int64_t pos = position(fd);
            if (pos < 0) {
                rc = -1;
                break;
            }
            if (static_cast<uint64_t>(pos) >= csize) break;
        }
        uint8_t raw[4];
        if (!vfdReadExact(fd, raw, 4)) {
            rc = -1;
            break;
        }
        const uint32_t len = qwrLoadU32(raw, d.fixed_hdr.byte_order);
        if (len == 0) break;
        // A record is read only when the file holds it.
        const int64_t left = qwrside::BytesLeft(fd);
        if (left < 0 || len > static_cast<uint64_t>(left)) {
            rc = -1;
            break;
        }
        if (len > cap) {
            qwrFree(buf);
            buf = static_cast<uint8_t*>(qwrMalloc(len, "qwrDisk::ReadReasonCode"));
            cap = len;
            if (buf == nullptr) {
                sysWarn("Failed to allocate memory in ReadReasonCode().\n");
                return -3;
            }
        }
        if (!vfdReadExact(fd, buf, len)) {
            rc = -1;
            break;
        }
        // The record is decoded within its length.
        qwrCursor cur(buf, len, d.fixed_hdr.byte_order);
        if ((rc = ReadOneReasonCodeData(cur)) != 0) break;
        if (live) {
            const int64_t pos = position(fd);
            if (pos < 0 || static_cast<uint64_t>(pos) > csize) {
                rc = -1;
                break;
            }
            if (static_cast<uint64_t>(pos) == csize) break;
        }
    }
    qwrFree(buf);
    if (rc != 0) return rc;
    if (live) t.reason_read_pos = csize;
    return 0;
}

void qwrSideTables::CleanUpStreamDelta() {
    stream_delta.Release();
    stream_delta_stamp = 0;
    stream_delta_read = 0;
}

void qwrSideTables::CleanUpReasonCode() {
    qwrFree(reason_desc);
    reason_desc = nullptr;
    reason_desc_count = 0;
    reason_desc_cap = 0;
    reason_codes.Release(reasonRelease);
    reason_read_pos = 0;
    qwrFree(reason_pair_codes);
    qwrFree(reason_pair_texts);
    reason_pair_codes = nullptr;
    reason_pair_texts = nullptr;
    reason_pair_cap = 0;
    qwrFree(thru_types);
    thru_types = nullptr;
    thru_type_cap = 0;
}
