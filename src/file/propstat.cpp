// The property statistics table: per property var, its result counts, three
// state counts and the times of its first and last result.
//
// A finished file keeps it at close offset 48: a size prefix, then the table
// data. A file still being written keeps it in ".prop_stat" (flush byte 254
// set), rewritten by the writer as it grows: birth time, u32 stamp, size
// prefix, table data. The table data: 4 bytes not read, u32 record count,
// the records, u8 0xFF. A record:
//
//   mask (bit 6 idcode width; bits 5-2 widths of the success, failure,
//   vacuous and incomplete counts, set 4 bytes, clear 2; bit 1 begin time
//   and bit 0 end time have a high word), idcode (set 4 / clear 2 bytes;
//   with extended idcodes 8 / 4), the four counts, [begin high] begin low,
//   [end high] end low, and with the newer property values a state mask
//   (2 bits each for the on, off and kill counts: absent, 1, 2 or 4 bytes)
//   and those counts.
#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/services.h"
#include "file/sidetables.h"
#include "file/vfd.h"
#include "sys/cursor.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

bool isNewPropVal(const qwrData20& d) { return d.fixed_hdr.checkpoint >= 19 && d.flush_hdr.got_SVA_status == 1; }

// One record at the cursor; false when it runs past the data.
bool readRecord(qwrCursor& cur, bool extended, bool newForm, qwrPropStatElem& r) {
    const uint8_t mask = cur.u8();
    const bool wide = (mask & 0x40) != 0;
    const size_t idWidth = extended ? (wide ? 8 : 4) : (wide ? 4 : 2);
    r.idcode = static_cast<int>(static_cast<uint32_t>(cur.uint(idWidth)));
    auto count = [&](unsigned bit) { return static_cast<uint32_t>(cur.uint((mask & (1u << bit)) ? 4 : 2)); };
    r.successCount = count(5);
    r.failureCount = count(4);
    r.vacuousCount = count(3);
    r.incompleteCount = count(2);
    r.beginTime.H = (mask & 0x02) ? cur.u32() : 0;
    r.beginTime.L = cur.u32();
    r.endTime.H = (mask & 0x01) ? cur.u32() : 0;
    r.endTime.L = cur.u32();
    r.onCount = r.offCount = r.killCount = 0;
    if (newForm) {
        const uint8_t states = cur.u8();
        auto state = [&](unsigned shift) -> uint32_t {
            const unsigned code = (states >> shift) & 3u;
            return code == 0 ? 0 : static_cast<uint32_t>(cur.uint(code == 3 ? 4 : code));
        };
        r.onCount = state(0);
        r.offCount = state(2);
        r.killCount = state(4);
    }
    return cur.ok();
}

void copyStats(qwrPropStatElem& to, const qwrPropStatElem& from) {
    void* link = to.link;
    to = from;
    to.link = link;
}

}  // namespace

bool qwrDisk::IsTherePropStatTbl() {
    if (data20 == nullptr || !qwaxIsMagic20(magic)) return false;
    qwrData20& d = *data20;
    if (d.side.has_prop_stat || d.flush_hdr.has_prop_stat == 1) return true;
    if (qwrside::OffValue(d, d.close_hdr.prop_stat_tbl_uoff) == 0) return false;
    d.side.has_prop_stat = 1;
    return true;
}

qwaxRC qwrDisk::ReadPropStatInfo() {
    if (qwrside::Gate(*this) != 0) return -1;
    if (!IsTherePropStatTbl()) return 0;
    if (const qwaxRC rc = InitializePropStatTbl(); rc != 0) {
        sysWarn("ReadPropStatInfo(): Failed to allocate qze offset table.\n");
        return rc;
    }
    return ReadPropStatFile();
}

qwaxRC qwrDisk::InitializePropStatTbl() {
    if (data20 == nullptr) return -1;
    if (data20->side.prop_stat.Make("qwrPropStatElemPool", "qwrDisk::InitializePropStatTbl") != 0) {
        sysWarn("InitializePropStatHT(): Memory is exhausted.\n");
        return -3;
    }
    return 0;
}

qwaxRC qwrDisk::ReadPropStatFile() {
    if (data20 == nullptr) return -1;
    qwrData20& d = *data20;
    qwrSideTables& t = d.side;
    int fd;
    if (qwrside::Live(d)) {
        if (d.flush_hdr.has_prop_stat != 1) return 0;
        int& slot = d.svc.tmp_fd[QWAX_TMP_PROP_STAT];
        // The writer has not written its statistics yet: nothing to read,
        // and no sign of vanished companions.
        if (slot < 0 && !TmpFileExists(QWAX_TMP_PROP_STAT)) return 0;
        uint64_t size = 0;
        uint8_t raw[4];
        if (qwrside::OpenCompanion(*this, QWAX_TMP_PROP_STAT, &slot, &size) != 0 || !vfdReadExact(slot, raw, 4))
            return -1;
        const uint32_t stamp = qwrLoadU32(raw, d.fixed_hdr.byte_order);
        if (stamp != 0 && stamp <= t.prop_stat_stamp) return 0;
        // Remembered first: a read that fails is not repeated until the
        // stamp grows again.
        t.prop_stat_stamp = stamp;
        if (const qwaxRC rc = InitializePropStatTbl(); rc != 0) return rc;
        fd = slot;
    } else {
        if (qwrside::OffValue(d, d.close_hdr.prop_stat_tbl_uoff) == 0) return 0;
        fd = d.data_fd;
        if (const qwaxRC rc = LseekToQwaxOff(fd, d.close_hdr.prop_stat_tbl_uoff); rc != 0) return rc;
    }
    uint64_t size = 0;
    if (qwrside::ReadSizePrefix(*this, fd, &size) != 0) size = 0;
    t.prop_stat_size = size;
    if (size == 0) {
        sysWarn("ReadPropStatFile(): Failed to read prop stat file, ");
        sysWarn("offset error.\n");
        return -1;
    }
    qwaxRC rc = 0;
    uint8_t* buf = qwrside::ReadAll(fd, size, "qwrDisk::ReadPropStatFile", &rc);
    if (buf == nullptr) {
        if (rc == -3) {
            sysWarn("ReadPropStatFile(): Memory is exhausted");
        } else {
            const int err = errno;
            sysWarn("ReadPropStatFile(): Failed to read prop stat file.\n");
            sysWarn("ReadPropStatFile(): Failure reason: %s.\n", err != 0 ? sysStrError(err) : "unknown error");
        }
        return -1;
    }
    qwrCursor cur(buf, size, d.fixed_hdr.byte_order);
    cur.skip(4);
    const uint32_t count = cur.u32();
    t.prop_stat_count = count;
    const bool extended = HasExtendIdcodeMask();
    const bool newForm = isNewPropVal(d);
    const char update = d.flush_hdr.has_prop_stat == 1 ? 1 : 0;
    bool ok = cur.ok();
    for (uint32_t i = 0; ok && i < count; ++i) {
        qwrPropStatElem r{};
        if (!readRecord(cur, extended, newForm, r)) {
            ok = false;
            break;
        }
        qwrPropStatElem* entry = nullptr;
        if (ProbeAndCreatePropStatElemInHT(&r, &entry, update) == QWR_SIDE_NO_ENTRY) {
            qwrFree(buf);
            return -1;
        }
    }
    if (ok && cur.u8() == 0xFF && cur.ok()) {
        qwrFree(buf);
        return 0;
    }
    sysWarn("ReadPropStatFile() : prop statistic table is corrupted.\n");
    sysWarn("ReadPropStatFile() : prop_st_elem_count = %u.\n", count);
    sysWarn("ReadPropStatFile() : prop_st_file_size  = %llu.\n", static_cast<unsigned long long>(size));
    qwrFree(buf);
    return -1;
}

qwaxRC qwrDisk::ProbeAndCreatePropStatElemInHT(qwrPropStatElem* record, qwrPropStatElem** entry, char update) {
    *entry = nullptr;
    if (data20 == nullptr || record == nullptr) return QWR_SIDE_NO_ENTRY;
    qwrIdcodeTable<qwrPropStatElem>& table = data20->side.prop_stat;
    qwrPropStatElem* e = nullptr;
    switch (table.ProbeAndCreate(record->idcode, &e)) {
        case QWR_SIDE_FOUND:
            *entry = e;
            if (!update) {
                sysWarn("ProbeAndCreatePropStatElemInHT(): var(%lld) is duplicated. Ignored!\n",
                        static_cast<long long>(record->idcode));
                return QWR_SIDE_FOUND;
            }
            copyStats(*e, *record);
            return 0;
        case QWR_SIDE_CREATED:
            copyStats(*e, *record);
            *entry = e;
            return QWR_SIDE_CREATED;
        default:
            sysWarn("ProbeAndCreateQzeOffsetInHT(): Failed to create an entry.\n");
            return QWR_SIDE_NO_ENTRY;
    }
}

qwaxRC qwrDisk::ProbePropStatElemInHT(qwrPropStatElem* key, qwrPropStatElem** entry) {
    *entry = nullptr;
    if (data20 == nullptr || key == nullptr) return QWR_SIDE_CREATED;
    *entry = data20->side.prop_stat.Find(key->idcode);
    return *entry != nullptr ? QWR_SIDE_FOUND : QWR_SIDE_CREATED;
}

qwaxRC qwrDisk::GetPropVarStatInfo(int idcode, qwrPropVarStatInfo& info) {
    if (idcode < 0) return -1;
    qwrPropStatElem key{};
    key.idcode = idcode;
    qwrPropStatElem* e = nullptr;
    if (ProbePropStatElemInHT(&key, &e) != QWR_SIDE_FOUND) return QWR_SIDE_CREATED;
    info = qwrPropVarStatInfo{e->successCount, e->failureCount, e->vacuousCount, e->incompleteCount, e->onCount,
                              e->offCount,     e->killCount,    e->beginTime.H,  e->beginTime.L,     e->endTime.H,
                              e->endTime.L};
    return QWR_SIDE_FOUND;
}

void qwrDisk::PrintPropStatTbl() {
    qwrData20* d = qwaxIsMagic20(magic) ? data20 : nullptr;
    if (d == nullptr || !(d->side.has_prop_stat || d->flush_hdr.has_prop_stat == 1 ||
                          qwrside::OffValue(*d, d->close_hdr.prop_stat_tbl_uoff) != 0)) {
        sysWarn("This QWAX file has no property statistic table.\n");
        return;
    }
    const qwrSideTables& t = d->side;
    std::fprintf(stderr, "<---------- Begin of property statistic table ---------->\n\n");
    std::fprintf(stderr, "  elem count         : %u\n", t.prop_stat_count);
    std::fprintf(stderr, "  prop stat tbl uoff : %s\n", QwaxOffToStr(d->close_hdr.prop_stat_tbl_uoff));
    std::fprintf(stderr, "  prop stat tbl size : %llu\n", static_cast<unsigned long long>(t.prop_stat_size));
    std::fprintf(stderr, "\n\n");
    std::fprintf(stderr, "%10s %18s %18s  (s,f,v,i)\n", "idcode", "begin_time", "end_time");
    t.prop_stat.ForEach([](const qwrPropStatElem& e) {
        std::fprintf(stderr, "%10lld (%5u,%10u)  (%5u,%10u) (%u %u %u %u) \n", static_cast<long long>(e.idcode),
                     e.beginTime.H, e.beginTime.L, e.endTime.H, e.endTime.L, e.successCount, e.failureCount,
                     e.vacuousCount, e.incompleteCount);
    });
    std::fprintf(stderr, "\n<----------  End of property statistic table  ---------->\n\n");
}

void qwrSideTables::CleanUpPropStatTbl() { prop_stat.Release(); }
