// The queue list: the member idcodes of each queue var and the (index,
// value) pairs of each associative-array var, and per data type the largest
// member count seen.
//
// A finished file keeps it at close offset 144 ({u32 size, data}); a file
// still being written in ".qlist", behind the birth time. The data:
//
//   u32 0xFF00FF00, queue section, u32 0x0000FFFF (an associative-array
//   section follows) or 0 (end); or u32 0x00FF00FF, associative-array
//   section, u32 0.
//
// A section: u32 entry count, entries of {mask (bits 6-7 idcode width: 1,
// 2, 4 bytes, 3 invalid; bits 2-3 count width: none = 0, 1, 2, 4 bytes),
// idcode, [count], u16 data-type idcode, items}. Queue members come in
// groups of four behind a code byte (member k by bits 2k, 2k+1: 1, 2, 4
// bytes, 3 invalid); pairs in groups of two (bits 0-1 first index, 2-3
// first value, 4-5 second index, 6-7 second value). An invalid item code
// stores nothing and reads nothing, the item still counts.
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/services.h"
#include "file/sidetables.h"
#include "file/vfd.h"
#include "sys/cursor.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

constexpr uint32_t kQueueMarker = 0xFF00FF00u;
constexpr uint32_t kAssocMarker = 0x00FF00FFu;
constexpr uint32_t kThenAssoc = 0x0000FFFFu;

// An item by its 2-bit code; code 3 reads nothing and stores nothing.
void item(qwrCursor& cur, unsigned code, uint32_t* out) {
    if ((code & 3u) != 3) *out = static_cast<uint32_t>(cur.uintCode(code));
}

// The entry's head: idcode, count, data-type idcode. 0 or -1.
qwaxRC entryHead(qwrDisk& disk, qwrCursor& cur, int* idcode, uint32_t* count, uint16_t* dt) {
    const uint8_t mask = cur.u8();
    if ((mask >> 6) == 3 || disk.ReadSideIdcode(cur, mask >> 6, idcode) != 0) return -1;
    const unsigned code = (mask >> 2) & 3u;
    *count = code == 0 ? 0 : static_cast<uint32_t>(cur.uint(code == 3 ? 4 : code));
    *dt = cur.u16();
    return cur.ok() ? 0 : -1;
}

void queueRelease(qwrQueueElem& e) {
    qwrFree(e.members);
    e.members = nullptr;
}

void assocRelease(qwrAssocArrayElem& e) {
    qwrFree(e.pairs);
    e.pairs = nullptr;
}

}  // namespace

qwaxRC qwrDisk::ReadQueueList() {
    if (data20 == nullptr || !qwaxIsMagic20(magic)) return -1;
    qwrData20& d = *data20;
    if (qwrside::OffValue(d, d.close_hdr.qlist_uoff) == 0) return 0;
    if (qwrside::Gate(*this) != 0) return -1;
    int fd;
    uint64_t size = 0;
    if (qwrside::Live(d)) {
        if (qwrside::OpenCompanion(*this, QWAX_TMP_QLIST, &d.svc.tmp_fd[QWAX_TMP_QLIST], &size) != 0) return -1;
        fd = d.svc.tmp_fd[QWAX_TMP_QLIST];
    } else {
        fd = d.data_fd;
        uint8_t raw[4];
        if (LseekToQwaxOff(fd, d.close_hdr.qlist_uoff) != 0 || !vfdReadExact(fd, raw, 4)) return -1;
        size = qwrLoadU32(raw, d.fixed_hdr.byte_order);
    }
    qwaxRC rc = 0;
    uint8_t* buf = qwrside::ReadAll(fd, size, "qwrDisk::ReadQueueList", &rc);
    if (buf == nullptr) {
        sysWarn(rc == -3 ? "ReadQueueList(): Memory is exhausted.\n" : "ReadQueueList(): read error qlist check sum.\n");
        return -1;
    }
    qwrCursor cur(buf, size, d.fixed_hdr.byte_order);
    auto fail = [&](const char* msg) {
        if (msg != nullptr) sysWarn("%s", msg);
        qwrFree(buf);
        return -1;
    };
    const char* const kChecksum = "ReadQueueList(): read error qlist check sum.\n";
    const uint32_t first = cur.u32();
    if (cur.failed() || (first != kQueueMarker && first != kAssocMarker)) return fail(kChecksum);
    bool assoc = first == kAssocMarker;
    if (!assoc) {
        if (ReadQueueElemToHS(cur) != 0) return fail(nullptr);
        const uint32_t second = cur.u32();
        if (cur.failed()) return fail(kChecksum);
        if (second == kThenAssoc) assoc = true;
        // Any other second marker is taken as the end marker.
        else if (second != 0) return fail(kChecksum);
    }
    if (assoc) {
        if (ReadAssocArrayElemToHS(cur) != 0) return fail(nullptr);
        if (cur.u32() != 0 || cur.failed()) return fail(kChecksum);
    }
    // The list must end exactly there.
    if (cur.remaining() != 0) return fail("ReadQueueList(): the list does not end where its size says.\n");
    qwrFree(buf);
    return 0;
}

qwaxRC qwrDisk::InitializeQueueHS() {
    if (data20 == nullptr) return -1;
    if (data20->side.queues.Make("qwrQueueElemPool", "qwrDisk::InitializeQueueHS") != 0) {
        sysWarn("InitializeQueueHS(): Memory is exhausted.\n");
        return -3;
    }
    return 0;
}

qwaxRC qwrDisk::InitializeAssocArrayHS() {
    if (data20 == nullptr) return -1;
    if (data20->side.assoc_arrays.Make("qwrAssocArrayElemPool", "qwrDisk::InitializeAssocArrayHS") != 0) {
        sysWarn("InitializeAssocArrayHS(): Memory is exhausted.\n");
        return -3;
    }
    return 0;
}

namespace {

// One section at the cursor into a table: per entry its head, then count
// items (Item: int for queue members, qwaxIndexValue for pairs) read by
// readItems(cur, items, count). An entry whose idcode is already there is
// reported (dup) and its items are not kept. 0, -1, -3.
template <class Elem, class Item, Item* Elem::*kItems, class ReadItems>
qwaxRC readSection(qwrDisk& disk, qwrCursor& cur, qwrIdcodeTable<Elem>& table, const char* tag, const char* dup,
                   ReadItems readItems) {
    const uint32_t entries = cur.u32();
    for (uint32_t e = 0; e < entries; ++e) {
        int idcode = 0;
        uint32_t count = 0;
        uint16_t dt = 0;
        if (entryHead(disk, cur, &idcode, &count, &dt) != 0) return -1;
        disk.CaculateDataTypeMaxElemCount(dt, count);
        // An item takes at least a quarter byte (its code bits).
        if (!qwrside::CountFits(count, cur.remaining())) return -1;
        Item* items = nullptr;
        if (count != 0) {
            items = static_cast<Item*>(qwrCalloc(count, sizeof(Item), tag));
            if (items == nullptr) {
                sysWarn("Memory has been exhausted.\n");
                return -3;
            }
            readItems(cur, items, count);
            if (cur.failed()) {
                qwrFree(items);
                return -1;
            }
        }
        Elem* entry = nullptr;
        const int probe = table.ProbeAndCreate(idcode, &entry);
        if (probe == QWR_SIDE_CREATED) {
            entry->count = count;
            entry->*kItems = items;
            continue;
        }
        qwrFree(items);
        if (probe != QWR_SIDE_FOUND) {
            sysWarn("Memory has been exhausted.\n");
            return -3;
        }
        // The first entry stays.
        sysWarn("%s", dup);
    }
    return 0;
}

}  // namespace

qwaxRC qwrDisk::ReadQueueElemToHS(qwrCursor& cur) {
    if (cur.failed()) return -1;
    if (const qwaxRC rc = InitializeQueueHS(); rc != 0) return rc;
    return readSection<qwrQueueElem, int, &qwrQueueElem::members>(*this, cur, data20->side.queues, "qwrDisk::ReadQueueElemToHS",
                                         "The queue has already been pur into hash table.\n",
                                         [](qwrCursor& c, int* members, uint32_t count) {
                                             uint8_t code = 0;
                                             for (uint32_t i = 0; i < count; ++i) {
                                                 if (i % 4 == 0) code = c.u8();
                                                 uint32_t v = 0;
                                                 item(c, code >> (2 * (i % 4)), &v);
                                                 members[i] = static_cast<int>(v);
                                             }
                                         });
}

qwaxRC qwrDisk::ReadAssocArrayElemToHS(qwrCursor& cur) {
    if (cur.failed()) return -1;
    if (const qwaxRC rc = InitializeAssocArrayHS(); rc != 0) return rc;
    return readSection<qwrAssocArrayElem, qwaxIndexValue, &qwrAssocArrayElem::pairs>(
        *this, cur, data20->side.assoc_arrays, "qwrDisk::ReadAssocArrayElemToHS",
        "The associate array has already been put into hash table.\n",
        [](qwrCursor& c, qwaxIndexValue* pairs, uint32_t count) {
            uint8_t code = 0;
            for (uint32_t i = 0; i < count; ++i) {
                if (i % 2 == 0) code = c.u8();
                const unsigned shift = 4 * (i % 2);
                item(c, code >> shift, &pairs[i].index);
                item(c, code >> (shift + 2), &pairs[i].value);
            }
        });
}

void qwrDisk::CaculateDataTypeMaxElemCount(int dt_idcode, unsigned count) {
    if (data20 == nullptr || dt_idcode < 511) return;
    qwrDTElemCount** tail = &data20->side.dt_counts;
    for (qwrDTElemCount* n = *tail; n != nullptr; n = n->next) {
        if (n->dt_idcode == dt_idcode) {
            if (count > n->count) n->count = count;
            return;
        }
        tail = &n->next;
    }
    auto* node = static_cast<qwrDTElemCount*>(
        qwrCalloc(1, sizeof(qwrDTElemCount), "qwrDisk::CaculateDataTypeMaxElemCount"));
    if (node == nullptr) {
        sysWarn("Memory has been exhausted.\n");
        return;
    }
    node->dt_idcode = dt_idcode;
    node->count = count;
    *tail = node;
}

qwaxRC qwrDisk::GetDynaDataElemCountByDTIdcode(int dt_idcode, unsigned& count) {
    count = 0;
    if (data20 == nullptr) return 0;
    for (const qwrDTElemCount* n = data20->side.dt_counts; n != nullptr; n = n->next) {
        if (n->dt_idcode == dt_idcode) {
            count = n->count;
            return 0;
        }
    }
    return 0;
}

int* qwrDisk::GetQueueIdcodeArr(int idcode, unsigned& count) {
    count = 0;
    const qwrQueueElem* e = data20 != nullptr ? data20->side.queues.Find(idcode) : nullptr;
    if (e == nullptr) return nullptr;
    count = e->count;
    return e->members;
}

qwaxIndexValue* qwrDisk::GetAssocArrayIdcodeArr(int idcode, unsigned& count) {
    count = 0;
    const qwrAssocArrayElem* e = data20 != nullptr ? data20->side.assoc_arrays.Find(idcode) : nullptr;
    if (e == nullptr) return nullptr;
    count = e->count;
    return e->pairs;
}

char qwrDisk::IsOneQueueVar(int idcode) { return data20 != nullptr && data20->side.queues.Find(idcode) != nullptr; }

char qwrDisk::IsOneAssocArrayVar(int idcode) {
    return data20 != nullptr && data20->side.assoc_arrays.Find(idcode) != nullptr;
}

void qwrSideTables::CleanUpQueueVarPool() { queues.Release(queueRelease); }

void qwrSideTables::CleanUpAssocArrayVarPool() {
    assoc_arrays.Release(assocRelease);
    while (dt_counts != nullptr) {
        qwrDTElemCount* next = dt_counts->next;
        qwrFree(dt_counts);
        dt_counts = next;
    }
}
