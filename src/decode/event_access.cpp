// Event records by id: the record table, the end-id table, the block layout
// of the event data area and the reads of one record group or one block.
#include <cstring>

#include "decode/event_internal.h"
#include "file/scanbuf.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/memory.h"
#include "sys/messages.h"

// Answers requests for an event by id from a hash table of decoded records, and reads the event
// data area when the table has no finished record. GetEventDataById turns the id into a position
// through the offset array: a block number when the file has event data blocks, so that a whole
// block is decoded, otherwise the byte offset of one group. Both ways put their records into the
// table, where later requests find them. A second table leads from an end id to its event's id.
// Lookups made before a table exists find nothing, and CleanUpEventData returns the state to that
// point.
QWR_OWNED_DEFINE(qwrEventDataState)

namespace {

// Both tables take an element as the key (the hash of an element must be
// that of its key when the table grows).
int ElemEq(const void* elem, const void* key) {
    return static_cast<const qwrEventDataElem*>(elem)->id == static_cast<const qwrEventDataElem*>(key)->id;
}
unsigned ElemHash(const void* key, const sysHashStruct*) {
    // The hash keeps the low 32 bits of the id, so ids 5 and 4294967301 hash alike; ElemEq
    // compares all 64 bits and tells them apart.
    return static_cast<unsigned>(static_cast<uint64_t>(static_cast<const qwrEventDataElem*>(key)->id));
}
int EndIdEq(const void* elem, const void* key) {
    return static_cast<const qwrEventEndId*>(elem)->end_id == static_cast<const qwrEventEndId*>(key)->end_id;
}
unsigned EndIdHash(const void* key, const sysHashStruct*) {
    return static_cast<unsigned>(static_cast<uint64_t>(static_cast<const qwrEventEndId*>(key)->end_id));
}

constexpr unsigned kTableBuckets = 4096;
constexpr int kTableLoad = 2;  // grows at 8,192 entries

qwrEventEndId* FindEndId(qwrEventDataState& ev, int64_t endId) {
    // Until the flag is set the hash structure has not been initialized and must not be searched.
    if (!ev.end_id_table_made) return nullptr;
    qwrEventEndId probe{};
    probe.end_id = endId;
    return static_cast<qwrEventEndId*>(sysHashFind(&ev.end_id_table, &probe));
}

// Does nothing when the buffer is already there, so callers ask for it before each use. On failure
// sbuf is left null and the next call tries again.
qwaxRC AllocEventSBuf(qwrDisk& disk, qwrEventDataState& ev) {
    if (ev.sbuf != nullptr) return 0;
    if (disk.AllocScanBuf(&ev.sbuf, QWR_SBUF_TYPE_EVENT_DATA) != 0 || ev.sbuf == nullptr) {
        ev.sbuf = nullptr;
        sysWarn("Memory is exhausted, failed to allocate a scan buf.\n");
        return -3;
    }
    ev.sbuf->stream = QWR_SBUF_STREAM_EVENT_DATA;
    return 0;
}

// The record found under the id, or under the event that ends with it.
qwrEventDataElem* FindByIdOrEndId(qwrEventDataState& ev, int64_t id) {
    // The event's own id goes first; the end id counts only when no record has that id. An end-id
    // entry can outlast its record, and then the second lookup gives null.
    if (qwrEventDataElem* rec = qwrEventFind(ev, id)) return rec;
    if (const qwrEventEndId* e = FindEndId(ev, id)) return qwrEventFind(ev, e->id);
    return nullptr;
}

}  // namespace

qwrEventDataElem* qwrEventFind(qwrEventDataState& ev, int64_t id) {
    if (!ev.elem_table_made) return nullptr;
    qwrEventDataElem probe{};
    probe.id = id;
    return static_cast<qwrEventDataElem*>(sysHashFind(&ev.elem_table, &probe));
}

// The table must exist already. The callers here first find or remove the id, so that one id does
// not get two records.
void qwrEventInsert(qwrEventDataState& ev, qwrEventDataElem* rec) { sysHashAdd(&ev.elem_table, rec); }

// Takes the record out of the table without releasing it: the caller passes the result on to
// qwrEventDropRecord. The result is null when the id is not held.
qwrEventDataElem* qwrEventRemove(qwrEventDataState& ev, int64_t id) {
    if (!ev.elem_table_made) return nullptr;
    qwrEventDataElem probe{};
    probe.id = id;
    return static_cast<qwrEventDataElem*>(sysHashRemove(&ev.elem_table, &probe));
}

int64_t qwrEventFdSize(int fd) {
    if (fd < 0) return -1;
    const int64_t here = vfdLseek(fd, 0, SEEK_CUR);
    const int64_t end = vfdLseek(fd, 0, SEEK_END);
    // The position must be put back: for a file still being written, the readers below take the
    // descriptor's current position as the start of the event data.
    if (here >= 0) vfdLseek(fd, here, SEEK_SET);
    return end;
}

// Makes the end-id table on first use. The first event entered under an end id keeps it: a later
// call with the same end id returns 0 and changes nothing.
qwaxRC qwrEventAddEndId(qwrDisk& disk, qwrEventDataState& ev, int64_t id, int64_t endId) {
    const qwaxRC rc = disk.InitializeEventDataBeginEndIDHash();
    if (rc != 0) return rc;
    qwrEventEndId probe{};
    probe.end_id = endId;
    if (sysHashLookup(&ev.end_id_table, &probe) != nullptr) return 0;
    auto* e = static_cast<qwrEventEndId*>(sysGetPool(ev.end_id_pool));
    if (e == nullptr) return -1;
    *e = qwrEventEndId{nullptr, id, endId};
    sysHashInsert(&ev.end_id_table, e);
    return 0;
}

// ---- tables ----------------------------------------------------------------------------------

qwaxRC qwrDisk::InitializeEventDataElemHash() {
    qwrEventDataState* ev = qwrEventsOf(this);
    if (ev == nullptr) return -1;
    if (!ev->elem_table_made) {
        ev->elem_pool = sysCreatePool("event_data_elem_pool", sizeof(qwrEventDataElem));
        if (ev->elem_pool == nullptr ||
            sysHashInit(&ev->elem_table, kTableBuckets, kTableLoad, 0, ElemEq, ElemHash, "InitializeEventDataElemHash",
                        nullptr) != 0) {
            // Pool and table exist together or not at all. With the pool gone and the flag still
            // false, the next call starts from the beginning.
            if (ev->elem_pool) sysDestroyPool(ev->elem_pool);
            ev->elem_pool = nullptr;
            sysWarn("InitializeEventDataElemHash(); Memory has been exhausted.\n");
            return -3;
        }
        ev->elem_table_made = true;
    }
    // Tested on each call, not just when the table is made, so that a block count that rises from
    // 0 later still gets its scan buffer.
    if (data20->flush_hdr.total_event_data_blk_count > 0) return AllocEventSBuf(*this, *ev);
    return 0;
}

qwaxRC qwrDisk::InitializeEventDataBeginEndIDHash() {
    qwrEventDataState* ev = qwrEventsOf(this);
    if (ev == nullptr) return -1;
    if (ev->end_id_table_made) return 0;
    ev->end_id_pool = sysCreatePool("event_data_begin_end_id_pool", sizeof(qwrEventEndId));
    if (ev->end_id_pool == nullptr ||
        sysHashInit(&ev->end_id_table, kTableBuckets, kTableLoad, 0, EndIdEq, EndIdHash,
                    "InitializeEventDataBeginEndIDHash", nullptr) != 0) {
        if (ev->end_id_pool) sysDestroyPool(ev->end_id_pool);
        ev->end_id_pool = nullptr;
        sysWarn("InitializeEventDataBeginEndIDHash(); Memory has been exhausted.\n");
        return -3;
    }
    ev->end_id_table_made = true;
    return 0;
}

// Enters a placeholder for an event whose end is not known yet. QWR_EVENT_END_UNKNOWN marks it,
// and GetEventDataById then looks for the stored event before it falls back on the placeholder. A
// record already held under the id stays untouched.
qwaxRC qwrDisk::InsertUnfinishedEventData(int64_t id, uint2 begin, uint8_t type, int owner) {
    qwrEventDataState* ev = qwrEventsOf(this);
    // The cast turns a negative id into a huge number, which fails the test. With a count of 10,
    // id 10 passes here but GetEventDataLogUOffById refuses it, so just a record already held can
    // answer for it.
    if (ev == nullptr || static_cast<uint64_t>(id) > qwrEventCount(*data20)) return -1;
    const qwaxRC rc = InitializeEventDataElemHash();
    if (rc != 0) return rc;
    if (qwrEventFind(*ev, id) != nullptr) return 0;
    auto* rec = static_cast<qwrEventDataElem*>(sysGetPool(ev->elem_pool));
    if (rec == nullptr) return -1;
    std::memset(rec, 0, sizeof *rec);
    rec->id = id;
    rec->end_id = QWR_EVENT_END_UNKNOWN;
    // Until the end is known the event has zero length: both times are the begin time.
    rec->begin_time = rec->end_time = begin;
    rec->type = type;
    rec->owner_idcode = owner + qwrEventVarIdcodeOffset(*data20);
    qwrEventInsert(*ev, rec);
    return 0;
}

void qwrDisk::CleanUpEventData() {
    qwrEventDataState* ev = data20 != nullptr ? data20->events.get() : nullptr;
    if (ev == nullptr) return;
    if (ev->elem_table_made) {
        // The records are reached through the buckets, so their contents must be released before
        // the table, and the table before the pool that the records came from.
        for (int b = 0; b < ev->elem_table.nBuckets; ++b)
            for (auto* e = static_cast<qwrEventDataElem*>(ev->elem_table.buckets[b]); e != nullptr; e = e->link)
                FreeEventDataElem(*e, 1);
        sysHashFree(&ev->elem_table);
        ev->elem_table_made = false;
    }
    if (ev->elem_pool) sysDestroyPool(ev->elem_pool);
    ev->elem_pool = nullptr;
    if (ev->end_id_table_made) sysHashFree(&ev->end_id_table);
    ev->end_id_table_made = false;
    if (ev->end_id_pool) sysDestroyPool(ev->end_id_pool);
    ev->end_id_pool = nullptr;
    for (uint32_t i = 0; i < ev->cs_str_count; ++i) qwrFree(ev->cs_str[i]);
    qwrFree(ev->cs_str);
    ev->cs_str = nullptr;
    ev->cs_str_cap = ev->cs_str_count = 0;
    ev->cs_chunk_bytes = 0;
    // The start value is 8, not 0: in a file being written the call-stack triples begin behind the
    // 8-byte birth time, and the reader of a finished file subtracts the 8 again.
    ev->cs_read_pos = 8;
    ev->cs_single_done = ev->cs_batch_done = false;
    qwrFree(ev->off_arr);
    ev->off_arr = nullptr;
    ev->off_held = ev->off_supplied = 0;
    // Makes the next GetEventDataLogUOffById load the offset array again.
    ev->off_loaded = false;
    FreeScanBuf(&ev->sbuf);
    FreeScanBuf(&ev->cs_sbuf);
    data20->event_data_blk_layouts.Release();
    data20->call_stack_blk_layouts.Release();
    data20->total_call_stack_blk_count = 0;
}

// ---- by id -----------------------------------------------------------------------------------

qwaxRC qwrDisk::GetEventDataById(int64_t id, qwrEventDataElem*& out) {
    out = nullptr;
    qwrEventDataState* ev = qwrEventsOf(this);
    if (ev == nullptr) return -1;
    qwrData20& d = *data20;
    const uint64_t count = qwrEventCount(d);
    if (static_cast<uint64_t>(id) > count || !qwrHasAnySession()) return -1;
    const int offFd = d.svc.tmp_fd[QWAX_TMP_EVENT_DATA_OFF];
    if (qwrEventFileLive(d) && offFd >= 0) {
        // The id's entry must be written already: 8 x id + 16 bytes.
        const int64_t size = qwrEventFdSize(offFd);
        // An offset file of 40 bytes admits ids 0 to 3, as (40 - 16) / 8 = 3. The test for 16
        // comes first because a smaller size would wrap around in the unsigned subtraction.
        if (size < 16 || static_cast<uint64_t>(id) > (static_cast<uint64_t>(size) - 16) / 8) return -1;
    }
    qwaxRC rc = InitializeEventDataElemHash();
    if (rc != 0) return rc;
    qwrEventDataElem* rec = qwrEventFind(*ev, id);
    if (rec != nullptr && rec->end_id != QWR_EVENT_END_UNKNOWN) {
        out = rec;
        return 0;
    }
    const bool blocks = d.flush_hdr.total_event_data_blk_count > 0;
    // Decoding one block brings in many events, so an event ending with this id may be held
    // already; finding it here saves decompressing the block again.
    if (rec == nullptr && blocks) {
        if (qwrEventDataElem* byEnd = FindByIdOrEndId(*ev, id)) {
            out = byEnd;
            return 0;
        }
    }
    int64_t pos = 0;
    rc = GetEventDataLogUOffById(id, pos);
    if (rc != 0) {
        // A placeholder stays the answer until its event is stored.
        if (rec != nullptr) {
            out = rec;
            return 0;
        }
        return rc;
    }
    // The placeholder goes only now that a position is known; removed earlier, it could not serve
    // as the answer when the lookup fails.
    if (rec != nullptr) qwrEventDropRecord(*this, *ev, qwrEventRemove(*ev, id));
    // The position is a block number in the first case and an offset from the start of the event
    // data in the second.
    return blocks ? ReadEventDataByCompressBlkNum(id, out, pos) : ReadEventDataByLogUOff(id, out, pos);
}

// Returns 0 with a position of 0 or more, -30 when the entry is -1 (event not confirmed), and -1
// for other failures.
qwaxRC qwrDisk::GetEventDataLogUOffById(int64_t id, int64_t& pos) {
    qwrEventDataState* ev = qwrEventsOf(this);
    if (ev == nullptr) return -1;
    qwrData20& d = *data20;
    if (static_cast<uint64_t>(id) >= qwrEventCount(d)) return -1;
    const uint32_t blocks = d.flush_hdr.total_event_data_blk_count;
    // A finished file is loaded once. A file being written can gain entries and blocks, so both
    // are refreshed on each call, under the sync lock.
    if (!ev->off_loaded || qwrEventFileLive(d)) {
        qwrSyncControlGuard lock(this);
        qwaxRC rc = LoadEventDataLogUOffArray();
        if (rc == 0 && blocks > 0) rc = ReadEventDataLayout();
        if (rc != 0) return rc;
    }
    // An entry the file never supplied is not an unconfirmed event.
    if (static_cast<uint64_t>(id) >= ev->off_supplied) return -1;
    int64_t v = ev->off_arr[id];
    // With 3 blocks, entries 0 to 2 are valid; entry 3 becomes -1 and yields -30. The cast sends
    // negative entries the same way, whereas without blocks an entry of -5 yields -1.
    if (blocks > 0 && static_cast<uint64_t>(v) >= blocks) v = -1;
    pos = v;
    if (v == -1) return -30;
    return v < 0 ? -1 : 0;
}

// Reads one group: 8 bytes of id, 4 bytes of body length, then the body. The record enters the
// table after it has been decoded and its ids checked, so a failed read adds no record.
qwaxRC qwrDisk::ReadEventDataByLogUOff(int64_t id, qwrEventDataElem*& out, int64_t pos) {
    out = nullptr;
    qwrEventDataState* ev = qwrEventsOf(this);
    if (ev == nullptr || pos < 0) return -1;
    qwrData20& d = *data20;
    int fd = d.data_fd;
    int64_t base = 0;
    if (qwrEventFileLive(d)) {
        if (FlushTemporalFile(&d.svc.tmp_fd[QWAX_TMP_EVENT_VC_DATA], QWAX_TMP_EVENT_VC_DATA, 0) != 0) return -1;
        fd = d.svc.tmp_fd[QWAX_TMP_EVENT_VC_DATA];
        // The flush is followed by reading the position, which serves as the start of the event
        // data. The reads below name their offsets explicitly and do not depend on it.
        base = vfdLseek(fd, 0, SEEK_CUR);
    } else {
        const uint64_t area = qwaxOffToU64(d.close_hdr.event_file_uoff, d.machine_endian_type);
        // A larger value would turn negative in the signed offset.
        if (area > static_cast<uint64_t>(INT64_MAX)) return -1;
        base = static_cast<int64_t>(area);
    }
    const int64_t size = qwrEventFdSize(fd);
    // The order keeps the subtractions from overflowing: base is known to lie within the file
    // before pos is compared with the rest. With size 100 and base 20, pos 68 leaves exactly the
    // 12 header bytes and passes; 69 fails.
    if (base < 0 || size < 0 || base > size || pos > size - base || size - base - pos < 12) return -1;
    const int64_t at = base + pos;
    uint8_t head[12];
    if (!vfdPreadExact(fd, head, sizeof head, at)) return -1;
    const uint32_t order = qwrEventOrder(d);
    const int64_t storedId = qwrLoadI64(head, order);
    const uint32_t len = qwrLoadU32(head + 8, order);
    // The length comes from the file, so it is checked against the limit and the bytes left before
    // memory is requested for it.
    if (len > QWR_EVENT_BODY_MAX || len > static_cast<uint64_t>(size - at - 12)) return -1;
    // A zero length still requests one byte, so that null can mean nothing but exhausted memory.
    auto* body = static_cast<uint8_t*>(qwrMalloc(len ? len : 1, "ReadEventDataByLogUOff"));
    if (body == nullptr) {
        sysWarn("Memory has been exhausted.\n");
        return -3;
    }
    if (!vfdPreadExact(fd, body, len, at + 12)) {
        qwrFree(body);
        return -1;
    }
    ReadStringTypeVC();
    auto* rec = static_cast<qwrEventDataElem*>(sysGetPool(ev->elem_pool));
    if (rec == nullptr) {
        qwrFree(body);
        return -1;
    }
    std::memset(rec, 0, sizeof *rec);
    rec->id = storedId;
    qwrCursor cur(body, len, order);
    qwaxRC rc = qwrEventDecodeBody(*this, cur, *rec, qwrEventForm::Plain);
    // The body is released whether or not decoding worked, so the record must not keep pointers
    // into it.
    qwrFree(body);
    // The group must be the event asked for, or the one it ends.
    if (rc == 0 && rec->id != id && rec->end_id != id) rc = -1;
    if (rc != 0) {
        qwrEventDropRecord(*this, *ev, rec);
        return rc;
    }
    // Asking by an end id can lead to a group already held. If event 5 ends with 9 and is held, a
    // request for 9 reads the group again; the new copy is dropped and the finished record stays,
    // so pointers to it remain good. A placeholder gives way to the new record.
    if (qwrEventDataElem* held = qwrEventFind(*ev, storedId)) {
        if (held->end_id != QWR_EVENT_END_UNKNOWN) {
            qwrEventDropRecord(*this, *ev, rec);
            out = held;
            return 0;
        }
        qwrEventDropRecord(*this, *ev, qwrEventRemove(*ev, storedId));
    }
    qwrEventInsert(*ev, rec);
    out = rec;
    return 0;
}

// ---- blocks ----------------------------------------------------------------------------------

qwaxRC qwrDisk::ReadEventDataByCompressBlkNum(int64_t id, qwrEventDataElem*& out, int64_t blk) {
    out = nullptr;
    qwrEventDataState* ev = qwrEventsOf(this);
    if (ev == nullptr || blk < 0 || static_cast<uint64_t>(blk) >= data20->flush_hdr.total_event_data_blk_count)
        return -1;
    qwaxRC rc = AllocEventSBuf(*this, *ev);
    if (rc != 0) return rc;
    SetBlkIdxBlkOff(ev->sbuf, static_cast<uint32_t>(blk), 0, 0);
    rc = DecompressBlk(ev->sbuf);
    if (rc != 0) return rc;
    ReadStringTypeVC();
    qwrScanBuf* s = ev->sbuf;
    qwrCursor cur(s->cursor, static_cast<size_t>(s->dcmp_end - s->cursor), qwrEventOrder(*data20));
    // The loop ends because each pass consumes at least the 8 bytes of an id or fails; a tail of 3
    // bytes gives -1.
    while (cur.remaining() > 0) {
        rc = ReadOneGroupEventData(cur);
        if (rc != 0) return rc;
    }
    out = FindByIdOrEndId(*ev, id);
    return out != nullptr ? 0 : -1;
}

// Decodes the group at the cursor and leaves the cursor behind it, where the next one starts. The
// record table must exist already.
qwaxRC qwrDisk::ReadOneGroupEventData(qwrCursor& cur) {
    qwrEventDataState* ev = qwrEventsOf(this);
    if (ev == nullptr || !ev->elem_table_made) return -1;
    const int64_t id = cur.i64();
    if (!cur.ok()) return -1;
    // Here a finished record is replaced too, unlike in ReadEventDataByLogUOff, so a record
    // pointer must not be kept across the reading of a block.
    qwrEventDropRecord(*this, *ev, qwrEventRemove(*ev, id));
    auto* rec = static_cast<qwrEventDataElem*>(sysGetPool(ev->elem_pool));
    if (rec == nullptr) return -1;
    std::memset(rec, 0, sizeof *rec);
    rec->id = id;
    const qwaxRC rc = qwrEventDecodeBody(*this, cur, *rec, qwrEventForm::Block);
    if (rc != 0) {
        qwrEventDropRecord(*this, *ev, rec);
        return rc;
    }
    qwrEventInsert(*ev, rec);
    return 0;
}

qwaxRC qwrDisk::CheckAndGetEnoughEventDataBlkLayoutArr() {
    if (data20 == nullptr) return -1;
    qwrData20::BlkLayoutArr& a = data20->event_data_blk_layouts;
    const uint32_t total = data20->flush_hdr.total_event_data_blk_count;
    if (a.cap >= total && a.arr != nullptr) return 0;
    if (a.Reserve(total) != 0) {
        // The array held stays as it was; the caller indexes nothing.
        sysWarn("Memory is exhausted.\n");
        return -3;
    }
    return 0;
}

// Finds the blocks by walking the chain of lengths from the start of the event data, as no table
// lists their offsets. Callers hold the sync lock.
qwaxRC qwrDisk::ReadEventDataLayout() {
    qwrEventDataState* ev = qwrEventsOf(this);
    if (ev == nullptr) return -1;
    qwrData20& d = *data20;
    if (!IsSyncControlOkay()) return 124;
    if (qwrEventOverwritten(d)) return -1;
    const uint32_t total = d.flush_hdr.total_event_data_blk_count;
    if (total == 0) return 0;
    qwrData20::BlkLayoutArr& a = d.event_data_blk_layouts;
    const bool live = qwrEventFileLive(d);
    // If the count has grown since the last walk, the walk starts again from the first block.
    if (live && a.read_count == total) return 0;
    int fd = d.data_fd;
    int64_t base = 0;
    uint8_t src = 0;
    if (live) {
        if (FlushTemporalFile(&d.svc.tmp_fd[QWAX_TMP_EVENT_VC_DATA], QWAX_TMP_EVENT_VC_DATA, 0) != 0) return -1;
        fd = d.svc.tmp_fd[QWAX_TMP_EVENT_VC_DATA];
        base = vfdLseek(fd, 0, SEEK_CUR);
        src = 4;
    } else {
        const uint64_t area = qwaxOffToU64(d.close_hdr.event_file_uoff, d.machine_endian_type);
        if (area > static_cast<uint64_t>(INT64_MAX)) return -1;
        base = static_cast<int64_t>(area);
    }
    const int64_t size = qwrEventFdSize(fd);
    // Cleared before the checks, so that a failure leaves no block counted from an earlier walk.
    a.read_count = 0;
    // Each block takes at least its 4-byte length.
    if (base < 0 || size < base || total > static_cast<uint64_t>(size - base) / 4) return -1;
    qwaxRC rc = CheckAndGetEnoughEventDataBlkLayoutArr();
    if (rc != 0) return rc;
    if (a.arr == nullptr) {
        ReportReaderError(0, "data20->event_data_blk_layout_arr is NULL",
                          "The data stored in the QWAX file is not correct. \nA series of operation errors will "
                          "occur.\nRegenerating the QWAX file to get correct data may be needed. \nIf the error "
                          "still exists, contact your local Kestrava support for help.\n",
                          __FILE__, __LINE__);
        return -3;
    }
    rc = AllocEventSBuf(*this, *ev);
    if (rc != 0) return rc;
    ev->sbuf->src_kind = src;
    // A block decompressed earlier, under another layout or source, must not be taken for the one
    // asked for next.
    InvalidateSbuf(ev->sbuf);
    const uint32_t order = qwrEventOrder(d);
    int64_t pos = base;
    for (uint32_t i = 0; i < total; ++i) {
        uint8_t word[4];
        if (size - pos < 4 || !vfdPreadExact(fd, word, sizeof word, pos)) {
            a.read_count = 0;
            return -1;
        }
        const uint32_t len = qwrLoadU32(word, order);
        const int64_t off = pos + 4;
        // The block must end within the file, which also keeps the next position from passing its
        // end.
        if (len > static_cast<uint64_t>(size - off)) {
            a.read_count = 0;
            return -1;
        }
        // The offset is absolute in the descriptor and points behind the length word. With base
        // 100 and lengths 30 and 50, the blocks start at 104 and 138, and the walk ends at 188.
        a.arr[i] = qwaxBlkLayout{qwaxOffFromU64(static_cast<uint64_t>(off), d.machine_endian_type), len, 0};
        a.read_count = i + 1;
        pos = off + len;
    }
    return 0;
}
