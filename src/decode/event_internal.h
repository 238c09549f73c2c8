// What the event readers of this folder share: the record-body decoder and
// small services of the reader data.
#pragma once

#include <cstdint>

#include "decode/events.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "sys/cursor.h"
#include "sys/qwaxoff.h"

// The three layouts of a record body (decode/events.h).
enum class qwrEventForm : uint8_t { Plain, Block, Unfinished };

// The event state of the reader data, or null (no 2.x reader data, or its
// state could not be made).
inline qwrEventDataState* qwrEventsOf(qwrDisk* disk) {
    return disk->data20 != nullptr && qwaxIsMagic20(disk->magic) ? disk->data20->events.get() : nullptr;
}

inline uint64_t qwrEventCount(const qwrData20& d) {
    return qwaxOffToU64(d.close_hdr.event_count, d.machine_endian_type);
}
inline bool qwrEventFileLive(const qwrData20& d) { return d.flush_hdr.file_status != 0; }
inline uint32_t qwrEventOrder(const qwrData20& d) { return d.fixed_hdr.byte_order; }

// The file was found overwritten (nothing more is read from it).
inline bool qwrEventOverwritten(const qwrData20& d) { return d.validity == QWR_D20_OVERWRITTEN; }

// The var idcode offset of a source of a virtual file; 0 for a file opened
// by itself (the only kind this build opens).
inline int32_t qwrEventVarIdcodeOffset(const qwrData20&) { return 0; }

// Decodes a record body at the cursor into rec (its id set by the caller),
// in the order of the form. A record holding values already (an unfinished
// event read again) is updated in place: dense values it has are kept,
// call-stack frames, relations and sparse fields are replaced, each new
// array allocated before the old one is released. The body ends where the
// cursor stands afterwards. 0; -1 for a damaged body (the cursor has
// failed, or a field is invalid) or an owner that is not an event stream;
// -3 when memory is exhausted.
qwaxRC qwrEventDecodeBody(qwrDisk& disk, qwrCursor& cur, qwrEventDataElem& rec, qwrEventForm form);

// Releases a record's values and arrays (and its call-stack record) and
// gives it back to the pool (it must not be in the table any more).
void qwrEventDropRecord(qwrDisk& disk, qwrEventDataState& ev, qwrEventDataElem* rec);

// Adds {id, end id} to the end-id table unless the end id is there: 0, or
// the failure of the table's creation or -1 for an exhausted pool.
qwaxRC qwrEventAddEndId(qwrDisk& disk, qwrEventDataState& ev, int64_t id, int64_t endId);

// The record of an id in the table, or null.
qwrEventDataElem* qwrEventFind(qwrEventDataState& ev, int64_t id);
// Links a record into the table (the caller checked that no record of its
// id is there).
void qwrEventInsert(qwrEventDataState& ev, qwrEventDataElem* rec);
// Unlinks the record of an id (null when none).
qwrEventDataElem* qwrEventRemove(qwrEventDataState& ev, int64_t id);

// The 4-bit code of entry i of n whose codes are packed two to a byte: a
// byte before entries 0, 2, 4 ..., its high nibble for the even entry and
// its low nibble for the odd one (and for an even entry that is the last).
// held keeps the byte between the two entries.
inline unsigned qwrEventNibble(qwrCursor& cur, uint32_t i, uint32_t n, uint8_t& held) {
    if (i % 2 != 0) return held & 0xFu;
    held = cur.u8();
    return i + 1 == n ? held & 0xFu : held >> 4;
}

// A logical offset (qwaxLogUOff) in the word order of the machine endian
// type, and back.
inline qwaxLogUOff qwrEventLogUOff(uint64_t v, int endianType) {
    const qwaxOff o = qwaxOffFromU64(v, endianType);
    return qwaxLogUOff{{o.word[0], o.word[1]}};
}
inline uint64_t qwrEventLogUOffValue(const qwaxLogUOff& l, int endianType) {
    return qwaxOffToU64(qwaxOff{{l.word[0], l.word[1]}}, endianType);
}

// Bytes of a descriptor (its size), or -1.
int64_t qwrEventFdSize(int fd);
