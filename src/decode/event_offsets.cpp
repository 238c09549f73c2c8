// The event offset array (event id -> position of its record group) and the
// event count table (per event var its value-change count and, for event
// streams, the largest delta id), with their queries.
//
// Event count area (at close 192, or ".vcc_delta" behind its birth time):
//
//   size         4 (or 4 + 8: a 32-bit 0 then the 8-byte size, when the file
//                carries 64-bit companion sizes) bytes of data after the counts
//   streams      4  stream entries
//   vars         4  value-change count entries
//   data         begin code 0 | stream entries | 0x0000FFFF | count entries
//                | 0x0F0F0F0F
//
// Stream entry: flag F, idcode (F b1-0: 1 byte, or 8 with extended idcodes;
// 2; 4; 3 ends the entries), count (F b3-2), largest delta id (F b5-4).
// Count entry: a flag nibble (a byte before entries 0, 2, 4 ...: high nibble
// for the even entry, low for the odd one, low for a last even one), idcode
// (b1-0) and count (b3-2).
#include <cstdio>
#include <cstring>

#include "decode/event_internal.h"
#include "file/chainlog.h"
#include "file/qwrVar.h"
#include "file/scanbuf.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/compress.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "tree/extrainf.h"

namespace {

int VccEq(const void* elem, const void* key) {
    return static_cast<const qwrEventVCCMaxDeltaId*>(elem)->idcode ==
           static_cast<const qwrEventVCCMaxDeltaId*>(key)->idcode;
}
unsigned VccHash(const void* key, const sysHashStruct*) {
    return static_cast<unsigned>(static_cast<const qwrEventVCCMaxDeltaId*>(key)->idcode);
}

qwrEventVCCMaxDeltaId* FindVcc(qwrEventDataState& ev, int idcode) {
    if (!ev.vcc_table_made) return nullptr;
    qwrEventVCCMaxDeltaId probe{};
    probe.idcode = idcode;
    return static_cast<qwrEventVCCMaxDeltaId*>(sysHashFind(&ev.vcc_table, &probe));
}

// Grows the offset array to hold n entries (n at most the event count).
bool GrowOffsets(qwrEventDataState& ev, uint64_t n) {
    if (n <= ev.off_held) return true;
    uint64_t want = ev.off_held * 2;
    if (want < n) want = n;
    if (want > SIZE_MAX / sizeof(int64_t)) return false;
    auto* grown = static_cast<int64_t*>(qwrRealloc(ev.off_arr, want * sizeof(int64_t), "LoadEventDataLogUOffArray"));
    if (grown == nullptr) return false;
    ev.off_arr = grown;
    ev.off_held = want;
    return true;
}

// The offset stream of a finished file: blocks of [length][stored block]
// from the descriptor's position, ended by a length of 0. Decompressed, the
// blocks are the entries, which are stored as they come (at most count) and
// converted once the stream has ended. 0; -1; -3.
qwaxRC ReadOffsetStream(qwrDisk& disk, qwrData20& d, qwrEventDataState& ev, int fd, int64_t pos, uint64_t count,
                        bool wholeStream) {
    const uint32_t order = qwrEventOrder(d);
    uint8_t word[4];
    if (!vfdPreadExact(fd, word, sizeof word, pos)) return -1;
    uint32_t len = qwrLoadU32(word, order);
    // The whole-stream road refuses a stream without any block.
    if (len == 0 && wholeStream) return -1;
    qwrScanBuf* s = nullptr;
    if (disk.AllocScanBuf(&s, QWR_SBUF_TYPE_SIDE) != 0 || s == nullptr) {
        std::fputs("Scan buffer allocation failed.\n", stderr);
        return -1;
    }
    qwrBlkCfgRow row{};
    qwaxRC rc = qwrSideDataRow(d, &row) ? 0 : -1;
    if (d.cmp_obj == nullptr) d.cmp_obj = qwCmpObj_Create();
    if (d.cmp_obj == nullptr) rc = -3;
    uint64_t bytes = 0;  // entry bytes stored so far
    const uint64_t cap = count > UINT64_MAX / 8 ? UINT64_MAX : count * 8;  // entry bytes the count allows
    while (rc == 0 && len != 0) {
        pos += 4;
        if (len > QWR_SBUF_DATA_SIZE || !vfdPreadExact(fd, s->data_area(), len, pos)) {
            rc = -1;
            break;
        }
        uint32_t produced = 0;
        switch (qwrDecompressSideBlock(d.cmp_obj, row, s->data_area(), len, s->data_area(), QWR_SBUF_DATA_SIZE,
                                       &produced)) {
            case QWR_SIDE_BLK_OK: break;
            case QWR_SIDE_BLK_CHECKSUM: sysWarn("Decompress error: checksum failed"); rc = -1; break;
            case QWR_SIDE_BLK_NO_MEMORY: sysWarn("Memory has been exhausted.\n"); rc = -3; break;
            default: rc = -1; break;
        }
        if (rc != 0) break;
        // Output beyond the event count is not stored and fails the fill.
        if (produced > cap - bytes) {
            rc = -1;
            break;
        }
        if (!GrowOffsets(ev, (bytes + produced + 7) / 8)) {
            sysWarn("LoadEventDataLogUOffArray(): memory has been exhausted.\n");
            rc = -3;
            break;
        }
        std::memcpy(reinterpret_cast<uint8_t*>(ev.off_arr) + bytes, s->data_area(), produced);
        bytes += produced;
        pos += len;
        if (!vfdPreadExact(fd, word, sizeof word, pos)) {
            rc = -1;
            break;
        }
        len = qwrLoadU32(word, order);
    }
    disk.FreeScanBuf(&s);
    ev.off_supplied = bytes / 8;
    for (uint64_t i = 0; i < ev.off_supplied; ++i) ev.off_arr[i] = qwrLoadI64(&ev.off_arr[i], order);
    return rc;
}

}  // namespace

qwaxRC qwrDisk::LoadEventDataLogUOffArray() {
    qwrEventDataState* ev = qwrEventsOf(this);
    if (ev == nullptr) return -1;
    qwrData20& d = *data20;
    const uint64_t count = qwrEventCount(d);
    if (qwrEventFileLive(d)) {
        if (!qwrHasAnySession() || count <= ev->off_supplied) return 0;
        int* slot = &d.svc.tmp_fd[QWAX_TMP_EVENT_DATA_OFF];
        if (FlushTemporalFile(slot, QWAX_TMP_EVENT_DATA_OFF, 0) != 0) return -1;
        const int64_t base = vfdLseek(*slot, 0, SEEK_CUR);
        const int64_t size = qwrEventFdSize(*slot);
        if (base < 0 || size < base) return -1;
        // As many entries as the companion holds so far.
        uint64_t n = static_cast<uint64_t>(size - base) / 8;
        if (n > count) n = count;
        if (n <= ev->off_supplied) return 0;
        if (!GrowOffsets(*ev, n)) {
            sysWarn("LoadEventDataLogUOffArrayFromBatchQwax(): memory has been exhausted.\n");
            return -3;
        }
        if (!vfdPreadExact(*slot, ev->off_arr, n * 8, base)) return -1;
        const uint32_t order = qwrEventOrder(d);
        for (uint64_t i = 0; i < n; ++i) ev->off_arr[i] = qwrLoadI64(&ev->off_arr[i], order);
        ev->off_supplied = n;
        return 0;
    }
    if (ev->off_loaded) return 0;
    ev->off_loaded = true;
    ev->off_supplied = 0;
    const uint64_t area = qwaxOffToU64(d.close_hdr.event_off_file_uoff, d.machine_endian_type);
    const int64_t size = qwrEventFdSize(d.data_fd);
    if (size < 0 || area >= static_cast<uint64_t>(size) || count == 0) return count == 0 ? 0 : -1;
    return ReadOffsetStream(*this, d, *ev, d.data_fd, static_cast<int64_t>(area), count,
                            (d.flush_hdr.cmpr_flags & 4) != 0);
}

// ---- the count table ---------------------------------------------------------------------------

qwaxRC qwrDisk::InitializeEventVCCMaxDeltaIdHS() {
    qwrEventDataState* ev = qwrEventsOf(this);
    if (ev == nullptr) return -1;
    if (ev->vcc_table_made) return 0;
    ev->vcc_pool = sysCreatePool("qwrEventVCCMaxDeltaId", sizeof(qwrEventVCCMaxDeltaId));
    if (ev->vcc_pool == nullptr ||
        sysHashInit(&ev->vcc_table, 2048, 2, 0, VccEq, VccHash, "InitializeEventVCCMaxDeltaIdHS", nullptr) != 0) {
        if (ev->vcc_pool) sysDestroyPool(ev->vcc_pool);
        ev->vcc_pool = nullptr;
        sysWarn("InitializeEventVCCMaxDeltaIdHS(): Memory is exhausted.\n");
        return -3;
    }
    ev->vcc_table_made = true;
    return 0;
}

void qwrDisk::CleanUpVCCMaxDeltaID() {
    qwrEventDataState* ev = data20 != nullptr ? data20->events.get() : nullptr;
    if (ev == nullptr) return;
    if (ev->vcc_table_made) sysHashFree(&ev->vcc_table);
    ev->vcc_table_made = false;
    if (ev->vcc_pool) sysDestroyPool(ev->vcc_pool);
    ev->vcc_pool = nullptr;
    ev->max_delta_id = 0;
}

namespace {

// Stores one entry: a new idcode is inserted; for a known one the count (and,
// for a stream entry, the largest delta id) is copied and the entry given
// back. 0, or -1 for an exhausted pool.
qwaxRC PutVcc(qwrEventDataState& ev, int idcode, uint64_t count, int64_t delta, bool stream) {
    auto* e = static_cast<qwrEventVCCMaxDeltaId*>(sysGetPool(ev.vcc_pool));
    if (e == nullptr) {
        sysWarn("Failed to get one qwrEventVCCMaxDeltaId.\n");
        return -1;
    }
    *e = qwrEventVCCMaxDeltaId{nullptr, idcode, count, stream ? delta : 0};
    if (auto* held = static_cast<qwrEventVCCMaxDeltaId*>(sysHashLookup(&ev.vcc_table, e))) {
        held->vc_count = count;
        if (stream) held->max_delta_id = delta;
        sysPutPool(ev.vcc_pool, e);
    } else {
        sysHashInsert(&ev.vcc_table, e);
    }
    if (stream && delta > ev.max_delta_id) ev.max_delta_id = delta;
    return 0;
}

int ReadIdcode(qwrDisk& disk, qwrCursor& cur, unsigned code) {
    const uint64_t v = (code == 0 && disk.HasExtendIdcodeMask()) ? cur.u64() : cur.uintCode(code);
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

qwaxRC ParseCountArea(qwrDisk& disk, qwrEventDataState& ev, qwrCursor& cur, uint32_t streams, uint32_t vars) {
    if (cur.u32() != 0 || !cur.ok()) {
        sysWarn("Read begin check sum code error.\n");
        return -1;
    }
    for (uint32_t i = 0; i < streams; ++i) {
        const uint8_t f = cur.u8();
        if ((f & 3u) == 3) break;
        const int idcode = ReadIdcode(disk, cur, f & 3u);
        const uint64_t count = cur.uintCode((f >> 2) & 3u);
        const unsigned dc = (f >> 4) & 3u;
        const int64_t delta = dc == 3 ? cur.i64() : static_cast<int64_t>(cur.uintCode(dc));
        if (!cur.ok()) return -1;
        if (PutVcc(ev, idcode, count, delta, true) != 0) return -1;
    }
    if (cur.u32() != 0x0000FFFFu || !cur.ok()) {
        sysWarn("Read event stream check sum end code error.\n");
        return -1;
    }
    uint8_t flags = 0;
    for (uint32_t i = 0; i < vars; ++i) {
        const unsigned nibble = qwrEventNibble(cur, i, vars, flags);
        if ((nibble & 3u) == 3) break;
        const int idcode = ReadIdcode(disk, cur, nibble & 3u);
        const uint64_t count = cur.uintCode((nibble >> 2) & 3u);
        if (!cur.ok()) return -1;
        if (PutVcc(ev, idcode, count, 0, false) != 0) return -1;
    }
    if (cur.u32() != 0x0F0F0F0Fu || !cur.ok()) {
        sysWarn("Read event vcc-delta check sum end code error.\n");
        return -1;
    }
    return 0;
}

}  // namespace

qwaxRC qwrDisk::ReadEventMaxDeltaIdAndVCCount() {
    qwrEventDataState* ev = qwrEventsOf(this);
    if (ev == nullptr) return -1;
    qwrData20& d = *data20;
    if (!qwrHasAnySession() || d.flush_hdr.event_tree_enable != 1) return 0;
    if (!IsSyncControlOkay() || qwrEventOverwritten(d)) return -1;
    int fd = d.data_fd;
    if (qwrEventFileLive(d)) {
        int* slot = &d.svc.tmp_fd[QWAX_TMP_VCC_DELTA];
        if (FlushTemporalFile(slot, QWAX_TMP_VCC_DELTA, 0) != 0) return -1;
        fd = *slot;
    } else {
        const uint64_t area = qwaxOffToU64(d.close_hdr.event_max_delta_uoff, d.machine_endian_type);
        // A finished file without the area records no counts.
        if (area == 0) return 0;
        if (area > static_cast<uint64_t>(INT64_MAX) || vfdLseek(fd, static_cast<int64_t>(area), SEEK_SET) < 0)
            return -1;
    }
    const uint32_t order = qwrEventOrder(d);
    uint64_t size = 0;
    if (IsSupportRead64bTmpFile()) {
        size = Get64bTmpFileSizeFromFile(fd);
    } else {
        uint8_t word[4];
        if (!vfdReadExact(fd, word, sizeof word)) return -1;
        size = qwrLoadU32(word, order);
    }
    if (size == 0) return 0;
    uint8_t counts[8];
    if (!vfdReadExact(fd, counts, sizeof counts)) return -1;
    const uint32_t streams = qwrLoadU32(counts, order);
    const uint32_t vars = qwrLoadU32(counts + 4, order);
    if (streams == 0 && vars == 0) return 0;
    // The data must be there before a buffer is sized by it.
    const int64_t here = vfdLseek(fd, 0, SEEK_CUR);
    const int64_t end = qwrEventFdSize(fd);
    if (here < 0 || end < here || size > static_cast<uint64_t>(end - here)) return -1;
    if (InitializeEventVCCMaxDeltaIdHS() != 0) return -1;
    auto* buf = static_cast<uint8_t*>(qwrCalloc(1, static_cast<size_t>(size), "ReadEventMaxDeltaIdAndVCCount"));
    if (buf == nullptr) {
        sysWarn("ReadEventMaxDeltaIdAndVCCount(): memory has been exhausted.\n");
        return -3;
    }
    qwaxRC rc = -1;
    if (vfdReadExact(fd, buf, static_cast<size_t>(size))) {
        qwrCursor cur(buf, static_cast<size_t>(size), order);
        rc = ParseCountArea(*this, *ev, cur, streams, vars);
    }
    qwrFree(buf);
    return rc;
}

namespace {

// The count-table entry of an idcode (0 with it); without a table, 1 (the
// answer is 0); without an entry, -1 with the idcode's var (null when it is
// not loaded).
int LookupVcc(qwrDisk& disk, int idcode, const qwrEventVCCMaxDeltaId** entry, const qwrVar** var) {
    qwrEventDataState& ev = *qwrEventsOf(&disk);
    if (!ev.vcc_table_made) return 1;
    *entry = FindVcc(ev, idcode);
    if (*entry != nullptr) return 0;
    *var = disk.GetVarPtrByVarIdcode_Const(idcode);
    return -1;
}

}  // namespace

qwaxRC qwrDisk::GetEventStreamMaxDeltaIdByVarIdcode(int idcode, int64_t& out) {
    if (qwrEventsOf(this) == nullptr) return -1;
    const qwrEventVCCMaxDeltaId* e = nullptr;
    const qwrVar* var = nullptr;
    switch (LookupVcc(*this, idcode, &e, &var)) {
        case 1: out = 0; return 0;
        case 0: out = e->max_delta_id; return 0;
        default: break;
    }
    if (var != nullptr && qwrVarEventDataType(var) != QWR_DT_EVENT_STREAM) {
        sysWarn("The signal (idcode = %d) is not an event stream signal.\n", idcode);
        out = 0;
    }
    return -1;
}

qwaxRC qwrDisk::GetEventStreamMaxDeltaId(int64_t& out) {
    qwrEventDataState* ev = qwrEventsOf(this);
    if (ev == nullptr || data20->flush_hdr.event_tree_enable == 0) {
        out = 0;
        return -1;
    }
    out = ev->max_delta_id;
    return 0;
}

qwaxRC qwrDisk::GetEventVarVCCountdByVarIdcode(int idcode, uint64_t& out) {
    if (qwrEventsOf(this) == nullptr) return -1;
    const qwrEventVCCMaxDeltaId* e = nullptr;
    const qwrVar* var = nullptr;
    switch (LookupVcc(*this, idcode, &e, &var)) {
        case 1: out = 0; return 0;
        case 0: out = e->vc_count; return 0;
        default: break;
    }
    if (var == nullptr) return -1;
    if (qwrVarEventDataType(var) != 0)
        sysWarn("Failed to find signal (idcode = %d) in event vc count hash table.\n", idcode);
    else
        sysWarn("The signal (idcode = %d) is not an event signal.\n", idcode);
    return -1;
}
