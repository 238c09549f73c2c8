// The object list: per object var (an instance of a class), the first var of
// its members and the data type of its class.
//
// A finished file keeps it at close offset 136 ({u32 size, 4 bytes not
// read, records}); a file still being written in ".olist", behind the
// birth time. Either way the list only grows, and each read takes the
// records added since the last. A record: mask (bits 0-1 width of the
// object idcode, bits 2-3 of the begin var idcode: 1, 2, 4 bytes, 3
// invalid), the two idcodes, u16 class data-type idcode.
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/services.h"
#include "file/sidetables.h"
#include "sys/cursor.h"
#include "sys/memory.h"
#include "sys/messages.h"

qwaxRC qwrDisk::ReadOList() {
    if (data20 == nullptr || !qwaxIsMagic20(magic)) return -1;
    qwrData20& d = *data20;
    qwrSideTables& t = d.side;
    if (qwrside::OffValue(d, d.close_hdr.olist_file_uoff) == 0 || t.olist_closed_read) return 0;
    if (qwrside::Gate(*this) != 0) return -1;
    uint64_t size = 0;
    qwaxRC rc = 0;
    uint8_t* buf = qwrside::ReadNewListBytes(*this, d.close_hdr.olist_file_uoff, QWAX_TMP_OLIST, t.olist_taken,
                                             &t.olist_closed_read, "ReadOList", "qwrDisk::ReadOList", &size, &rc);
    if (buf == nullptr) return rc;
    if (const qwaxRC made = InitializeObjectVarTbl(); made != 0) {
        qwrFree(buf);
        return made;
    }
    qwrCursor cur(buf, size - t.olist_taken, d.fixed_hdr.byte_order);
    while (cur.remaining() != 0) {
        const uint8_t mask = cur.u8();
        qwrObjectVarElem r{};
        if ((mask & 3u) == 3 || ((mask >> 2) & 3u) == 3) {
            sysWarn("mask error in ReadOList().\n");
            qwrFree(buf);
            return -1;
        }
        ReadSideIdcode(cur, mask & 3u, &r.idcode);
        ReadSideIdcode(cur, (mask >> 2) & 3u, &r.begin_idcode);
        r.class_dt_idcode = cur.u16();
        if (cur.failed()) {
            sysWarn("ReadOList(): the list is cut short.\n");
            qwrFree(buf);
            return -1;
        }
        qwrObjectVarElem* entry = nullptr;
        ProbeAndCreateObjectVarElemInHT(&r, &entry);
    }
    qwrFree(buf);
    t.olist_taken = size;
    return 0;
}

qwaxRC qwrDisk::InitializeObjectVarTbl() {
    if (data20 == nullptr) return -1;
    if (data20->side.obj_vars.Make("qwrObjectVarElemPool", "qwrDisk::InitializeObjectVarTbl") != 0) {
        sysWarn("InitializeObjectVarHT(): Memory is exhausted.\n");
        return -3;
    }
    return 0;
}

qwaxRC qwrDisk::ProbeAndCreateObjectVarElemInHT(qwrObjectVarElem* record, qwrObjectVarElem** entry) {
    *entry = nullptr;
    if (data20 == nullptr || record == nullptr) return QWR_SIDE_NO_ENTRY;
    qwrObjectVarElem* e = nullptr;
    switch (data20->side.obj_vars.ProbeAndCreate(record->idcode, &e)) {
        case QWR_SIDE_FOUND:
            sysWarn("ProbeAndCreateObjectVarElemInHT(): var(%lld) is duplicated. Ignored!\n",
                    static_cast<long long>(record->idcode));
            *entry = e;
            return QWR_SIDE_FOUND;
        case QWR_SIDE_CREATED:
            e->begin_idcode = record->begin_idcode;
            e->class_dt_idcode = record->class_dt_idcode;
            *entry = e;
            return QWR_SIDE_CREATED;
        default:
            sysWarn("ProbeAndCreateQzeOffsetInHT(): Failed to create an entry.\n");
            return QWR_SIDE_NO_ENTRY;
    }
}

qwaxRC qwrDisk::InsertOneObjectVarToHT(int object_idcode, int begin_idcode, unsigned short class_dt_idcode) {
    if (const qwaxRC rc = InitializeObjectVarTbl(); rc != 0) return rc;
    qwrObjectVarElem r{};
    r.idcode = object_idcode;
    r.begin_idcode = begin_idcode;
    r.class_dt_idcode = class_dt_idcode;
    qwrObjectVarElem* e = nullptr;
    return ProbeAndCreateObjectVarElemInHT(&r, &e);
}

qwrObjectVarElem* qwrDisk::ProbeObjectVarElemInHT(int object_idcode) {
    return data20 != nullptr ? data20->side.obj_vars.Find(object_idcode) : nullptr;
}

void qwrSideTables::CleanUpObjVarPool() { obj_vars.Release(); }
