// The FRD list (a var and its FRD var, whose value changes carry source file
// names and line numbers) and the TLM list (the entry vars of each TLM FIFO
// var).
//
// FRD list: a finished file keeps a side-data block stream (end marker 0)
// at close offset 216; a file still being written the plain entries in
// ".frdlist" (flush byte 68 set). An entry is {var idcode, FRD idcode}: two
// 8-byte values (their low 32 bits used) in a file with 8-byte tree-list
// values, else two u32.
//
// TLM list: a finished file keeps a block stream at close offset 224; a file
// still being written (flush byte 239 set) the plain records in ".tlmlist".
// A record: tag t (0xC0 and up: a one-byte filler), FIFO idcode (width code
// in bits 6-7: 0 one byte or eight with extended idcodes, 1 two, 2 four),
// entry count n (bits 4-5: 1, 2, 4 bytes, 3 invalid), then n member idcodes
// in groups of four behind a mask byte (member 4k+j by bits 6-2j, 7-2j).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "file/services.h"
#include "file/sidestream.h"
#include "file/sidetables.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/cursor.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

constexpr uint32_t kFrdChunk = 0x200000;

uint32_t frdEntrySize(const qwrData20& d) {
    return d.fixed_hdr.hdr_blk_count >= 2 && d.fixed_hdr.tlist_value_is_8b == 1 ? 16 : 8;
}

// Enters the whole entries at p (n bytes, a multiple of the entry size).
qwaxRC enterFrdEntries(qwrDisk& disk, const qwrData20& d, const uint8_t* p, uint64_t n) {
    const uint32_t size = frdEntrySize(d);
    if (n % size != 0) return -1;
    qwrCursor cur(p, n, d.fixed_hdr.byte_order);
    while (cur.remaining() != 0) {
        const auto var = static_cast<int>(static_cast<uint32_t>(cur.uint(size / 2)));
        const auto frd = static_cast<int>(static_cast<uint32_t>(cur.uint(size / 2)));
        if (const qwaxRC rc = disk.CreateOneFrdElem(var, frd); rc != 0) return rc;
    }
    return 0;
}

// Reads a block stream (end marker 0) from the data file's position and
// hands every decompressed block to use(bytes, n). made() runs before the
// first block of a non-empty stream. 0, -1, or what made/use return.
template <class Made, class Use>
qwaxRC readStream(qwrDisk& disk, Made made, Use use) {
    qwrData20& d = *disk.data20;
    uint32_t length = 0;
    if (disk.ReadSideStreamLength(d.data_fd, &length) != 0) return -1;
    if (length == 0) return 0;
    if (const qwaxRC rc = made(); rc != 0) return rc;
    return qwrside::ForEachBlock(disk, d.data_fd, length, 0, use);
}

// The TLM records of a span, to its end.
qwaxRC readTLMRecords(qwrDisk& disk, const qwrData20& d, const uint8_t* p, uint64_t n) {
    qwrCursor cur(p, n, d.fixed_hdr.byte_order);
    while (cur.remaining() != 0) {
        if (const qwaxRC rc = disk.ReadOneTLMData(cur); rc != 0) return rc;
    }
    return 0;
}

void tlmRelease(qwaxTLMFIFOData& e) {
    qwrFree(e.members);
    e.members = nullptr;
}

}  // namespace

// ---- FRD -------------------------------------------------------------------------------------

char qwrDisk::DoesFileHasFRD() {
    if (data20 == nullptr || !qwaxIsMagic20(magic)) return 0;
    const qwrData20& d = *data20;
    return qwrside::OffValue(d, d.close_hdr.frd_list_uoff) != 0 || d.flush_hdr.has_force == 1 ? 1 : 0;
}

char qwrDisk::DoesIdcodeHasFRD(int idcode) {
    if (!DoesFileHasFRD()) return 0;
    return data20->side.frd.Find(idcode) != nullptr ? 1 : 0;
}

int qwrDisk::GetFDRIdcodeByVarId(int idcode) {
    if (!DoesFileHasFRD()) return -1;
    const qwrFrdElem* e = data20->side.frd.Find(idcode);
    return e != nullptr ? e->frd_idcode : -1;
}

qwaxRC qwrDisk::CreateFrdHash() {
    if (data20 == nullptr) return -1;
    return data20->side.frd.Make("qwrFrdSigPool", "qwrDisk::CreateFrdHash") == 0 ? 0 : -3;
}

qwaxRC qwrDisk::CreateOneFrdElem(int idcode, int frd_idcode) {
    if (data20 == nullptr || !data20->side.frd.Exists()) return -1;
    qwrFrdElem* e = nullptr;
    switch (data20->side.frd.ProbeAndCreate(idcode, &e)) {
        case QWR_SIDE_FOUND: return 0;  // the first FRD idcode stays
        case QWR_SIDE_CREATED: e->frd_idcode = frd_idcode; return 0;
        default: return -3;
    }
}

qwaxRC qwrDisk::ReadFRDList() {
    if (data20 == nullptr || !qwaxIsMagic20(magic)) return -1;
    qwrData20& d = *data20;
    if (qwrside::Live(d)) return ReadFRDListFile();
    if (!DoesFileHasFRD() || d.side.frd_done) return 0;
    if (qwrside::Gate(*this, true) != 0) return -1;
    if (LseekToQwaxOff(d.data_fd, d.close_hdr.frd_list_uoff) != 0) return -1;
    const qwaxRC rc = readStream(
        *this, [&] { return d.side.frd.Exists() ? 0 : CreateFrdHash(); },
        [&](const uint8_t* p, uint64_t n) { return enterFrdEntries(*this, d, p, n); });
    if (rc != 0) return rc;
    d.side.frd_done = 1;
    return 0;
}

qwaxRC qwrDisk::ReadFRDListFile() {
    if (data20 == nullptr) return -1;
    qwrData20& d = *data20;
    if (d.flush_hdr.has_force != 1) return 0;
    if (qwrside::Gate(*this, true) != 0) return -1;
    int& fd = d.svc.tmp_fd[QWAX_TMP_FRDLIST];
    uint64_t size = 0;
    if (qwrside::OpenCompanion(*this, QWAX_TMP_FRDLIST, &fd, &size) != 0) return -1;
    if (size == d.side.frd_size_seen) return 0;
    if (size < d.side.frd_size_seen) return -1;
    d.side.frd_size_seen = size;
    if (!d.side.frd.Exists()) {
        if (const qwaxRC rc = CreateFrdHash(); rc != 0) return rc;
    }
    uint8_t* buf = reinterpret_cast<uint8_t*>(d.svc.large_buf);
    if (buf == nullptr) return -1;
    // Whole chunks of entries: an entry already entered changes nothing.
    const uint32_t entry = frdEntrySize(d);
    const uint64_t chunk = kFrdChunk - kFrdChunk % entry;
    for (uint64_t done = 0; done < size;) {
        const uint64_t n = size - done < chunk ? size - done : chunk;
        if (!vfdReadExact(fd, buf, n)) return -1;
        if (const qwaxRC rc = enterFrdEntries(*this, d, buf, n); rc != 0) return rc;
        done += n;
    }
    return 0;
}

// ---- TLM ----------------------------------------------------------------------------------------

qwaxRC qwrDisk::CreateTLMHash() {
    if (data20 == nullptr) return -1;
    return data20->side.tlm.Make("qwrTLMFIFODataPool", "qwrDisk::CreateTLMHash") == 0 ? 0 : -3;
}

qwaxTLMFIFOData* qwrDisk::CreateOneTLMElem(int idcode) {
    if (data20 == nullptr) return nullptr;
    qwaxTLMFIFOData* e = nullptr;
    data20->side.tlm.ProbeAndCreate(idcode, &e);
    return e;
}

qwaxTLMFIFOData* qwrDisk::GetTLMElem(int idcode) {
    return data20 != nullptr ? data20->side.tlm.Find(idcode) : nullptr;
}

qwaxRC qwrDisk::ReadTLMVarIdcode(qwrCursor& cur, uint32_t count, qwaxTLMFIFOData* record) {
    if (record == nullptr || count > record->capacity) return -1;
    uint8_t mask = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (i % 4 == 0) mask = cur.u8();
        int id = 0;
        if (ReadSideIdcode(cur, (mask >> (6 - 2 * (i % 4))) & 3u, &id) != 0) return -1;
        record->members[i] = id;
    }
    return 0;
}

qwaxRC qwrDisk::ReadOneTLMData(qwrCursor& cur) {
    if (data20 == nullptr) return -1;
    const uint8_t tag = cur.u8();
    if (cur.failed()) return -1;
    if (tag >= 0xC0) return 0;
    int idcode = 0;
    if (ReadSideIdcode(cur, tag >> 6, &idcode) != 0) return -1;
    const unsigned code = (tag >> 4) & 3u;
    if (code == 3) return -1;
    const auto n = static_cast<uint32_t>(cur.uintCode(code));
    // Every member takes at least a byte.
    if (cur.failed() || n > cur.remaining()) return -1;
    qwaxTLMFIFOData* e = CreateOneTLMElem(idcode);
    if (e == nullptr) return -1;
    uint32_t capacity = e->capacity;
    if (qwrside::Live(*data20)) {
        if (capacity == 0) capacity = n > 50 ? n : 50;
        else if (capacity < n) capacity = 2 * uint64_t{capacity} > n ? static_cast<uint32_t>(std::min<uint64_t>(2 * uint64_t{capacity}, UINT32_MAX)) : n;
    } else if (capacity < n) {
        capacity = n;
    }
    if (capacity != e->capacity) {
        // The new array is made before the old one goes: a failure leaves
        // the record as it was.
        auto* members = static_cast<int*>(qwrCalloc(capacity, sizeof(int), "qwrDisk::ReadOneTLMData"));
        if (members == nullptr) {
            sysWarn("ReadTLMList(): Memory is exhausted.\n");
            return -1;
        }
        qwrFree(e->members);
        e->members = members;
        e->capacity = capacity;
    }
    e->count = n;
    return ReadTLMVarIdcode(cur, n, e);
}

qwaxRC qwrDisk::ReadTLMList() {
    if (data20 == nullptr || !qwaxIsMagic20(magic)) return -1;
    qwrData20& d = *data20;
    if (qwrside::Gate(*this, true) != 0) return -1;
    if (qwrside::Live(d) && d.flush_hdr.tlm_list_in_companion == 1) {
        int& fd = d.svc.tmp_fd[QWAX_TMP_TLMLIST];
        uint64_t size = 0;
        if (qwrside::OpenCompanion(*this, QWAX_TMP_TLMLIST, &fd, &size) != 0) return -1;
        qwaxRC rc = 0;
        uint8_t* buf = qwrside::ReadAll(fd, size, "qwrDisk::ReadTLMList", &rc);
        if (buf == nullptr) {
            if (rc == -3) sysWarn("Failed to allocate memory in ReadTLMList().\n");
            return rc;
        }
        if (!d.side.tlm.Exists()) rc = CreateTLMHash();
        if (rc == 0) rc = readTLMRecords(*this, d, buf, size);
        qwrFree(buf);
        return rc;
    }
    if (qwrside::OffValue(d, d.close_hdr.tlm_list_uoff) == 0) return 0;
    if (LseekToQwaxOff(d.data_fd, d.close_hdr.tlm_list_uoff) != 0) return -1;
    return readStream(
        *this, [&] { return d.side.tlm.Exists() ? 0 : CreateTLMHash(); },
        [&](const uint8_t* p, uint64_t n) { return readTLMRecords(*this, d, p, n); });
}

void qwrSideTables::CleanUpTLMFIFO() { tlm.Release(tlmRelease); }

void qwrSideTables::CleanUpFrdVar() {
    frd.Release();
    frd_done = 0;
    frd_size_seen = 0;
}
