// Unfinished events of a file still being written: the writer keeps every
// event that has begun but not ended in ".unfinish_event_data" and changes
// flush byte 252 each time it rewrites it. Read on request into the record
// table as placeholders (end id unknown until the event ends); a stored
// record is never overwritten here.
//
// ".unfinish_event_data": birth time (8), then entries: id (8; all bits set
// ends the list) | length (4) | unfinished record body (decode/events.h).
#include <cstring>

#include "decode/event_internal.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/memory.h"
#include "sys/messages.h"

qwaxRC qwrDisk::ReadUnfinishEventData() {
    if (!qwaxIsMagic20(magic)) return 0;
    qwrEventDataState* ev = qwrEventsOf(this);
    if (ev == nullptr) return -1;
    qwrData20& d = *data20;
    if (!IsSyncControlOkay() || qwrEventOverwritten(d)) return -1;
    const uint8_t mark = d.flush_hdr.need_read_unfinish_event_data;
    if (!qwrEventFileLive(d) || mark == 0 || mark == ev->unfinished_mark || !qwrHasAnySession()) return 0;
    int* slot = &d.svc.tmp_fd[QWAX_TMP_UNFINISH_EVENT_DATA];
    if (FlushTemporalFile(slot, QWAX_TMP_UNFINISH_EVENT_DATA, 0) != 0) return -1;
    qwaxRC rc = InitializeEventDataElemHash();
    if (rc != 0) return rc;
    ReadStringTypeVC();
    if (GetStrVCArr(0u) == nullptr) return -1;
    rc = ReadEventCallStackBlkOffArrAndStrTable();
    if (rc != 0) return rc;

    const int fd = *slot;
    const int64_t size = qwrEventFdSize(fd);
    if (size < 8) return -1;
    uint32_t cap = QWR_EVENT_BODY_MAX;
    auto* buf = static_cast<uint8_t*>(qwrMalloc(cap, "ReadUnfinishEventData"));
    if (buf == nullptr) {
        sysWarn("Memory has been exhausted.\n");
        return -1;
    }
    const uint32_t order = qwrEventOrder(d);
    int64_t pos = 8;
    rc = 0;
    for (;;) {
        uint8_t head[12];
        if (size - pos < 8 || !vfdPreadExact(fd, head, 8, pos)) {
            rc = -1;
            break;
        }
        const int64_t id = qwrLoadI64(head, order);
        if (id == -1) break;
        if (size - pos < 12 || !vfdPreadExact(fd, head + 8, 4, pos + 8)) {
            rc = -1;
            break;
        }
        const uint32_t len = qwrLoadU32(head + 8, order);
        // The body must be there before a buffer is sized by it.
        if (len > static_cast<uint64_t>(size - pos - 12)) {
            rc = -1;
            break;
        }
        qwrEventDataElem* rec = nullptr;
        // A lookup that fails (no offset entry written for the id yet) may
        // still leave a placeholder of an earlier list in the table: that
        // one is updated, never shadowed by a second record of its id.
        if (GetEventDataById(id, rec) != 0 || rec == nullptr) rec = qwrEventFind(*ev, id);
        const bool found = rec != nullptr;
        if (found && rec->end_id != QWR_EVENT_END_UNKNOWN) {
            pos += 12 + int64_t{len};  // a stored record stays as it is
            continue;
        }
        if (len > cap) {
            auto* bigger = static_cast<uint8_t*>(qwrMalloc(len, "ReadUnfinishEventData"));
            if (bigger == nullptr) {
                sysWarn("Memory has been exhausted.\n");
                rc = -1;
                break;
            }
            qwrFree(buf);
            buf = bigger;
            cap = len;
        }
        if (!vfdPreadExact(fd, buf, len, pos + 12)) {
            rc = -1;
            break;
        }
        if (!found) {
            rec = static_cast<qwrEventDataElem*>(sysGetPool(ev->elem_pool));
            if (rec == nullptr) {
                rc = -1;
                break;
            }
            std::memset(rec, 0, sizeof *rec);
            rec->id = id;
        }
        qwrCursor cur(buf, len, order);
        rc = qwrEventDecodeBody(*this, cur, *rec, qwrEventForm::Unfinished);
        if (rc != 0) {
            if (!found) qwrEventDropRecord(*this, *ev, rec);
            break;
        }
        if (!found) qwrEventInsert(*ev, rec);
        pos += 12 + int64_t{len};
    }
    qwrFree(buf);
    if (rc != 0) return rc;
    ev->unfinished_mark = mark;
    return 0;
}
