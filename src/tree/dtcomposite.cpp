// Classes, packed and composite data types: the class table and the
// packed-element table, and the records of the data-type stream that fill
// them and the data-type map (classes, packed structs, unions and arrays,
// unpacked structs and arrays, class definitions, queues, associative and
// dynamic arrays).
//
// Every record reaches the tree callback straight (no VX test, no delay
// list). Counts read from the stream are checked against the bytes it can
// still hold before anything is allocated for them, and sizes are summed in
// 64 bits: a size beyond 32 bits is damage and fails its record.
//
// Reading the stream again from its first block finds the types it entered
// the first time: they are kept as they are, their records are reported
// again and the stream goes on. Everything the packed-element table holds
// lives in its region, released with the reader data.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "qwaxTreeCB.h"
#include "sys/byteorder.h"
#include "sys/hash.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/pool.h"
#include "sys/workbuf.h"
#include "tree/treedata.h"
#include "tree/treeinternal.h"
#include "tree/typetables.h"

namespace {

// Both the class table and the packed-element table are set up with this many buckets.
constexpr unsigned kBuckets = 2048;
// PackedStart compares this with the checkpoint of the fixed header, so a file at 11 has its
// packed records refused and one at 12 has them read.
constexpr uint8_t kPackedCheckpoint = 12;
// These numbers serve twice: as the record tags that DataTypeBlk_ReadComposite switches on, and as
// the type codes kept in the QWR_DTMAP_TYPE_CODE bits of a map entry. Changing one alters both how
// records are told apart and how a second definition is recognised.
constexpr uint8_t kTagStruct = 13, kTagArray = 15, kTagClass2 = 16, kTagPartialClass = 17;
constexpr uint8_t kTagQueue = 19, kTagAssocArray = 20, kTagDynamicArray = 21;

// Equality looks at dt_idcode alone, so a zeroed probe with just that field set is enough to find
// an element. The name and the attributes play no part in it.
int ClassEq(const void* elem, const void* key) {
    return static_cast<const qwrClassElem*>(elem)->dt_idcode == static_cast<const qwrClassElem*>(key)->dt_idcode;
}
// The hash has to come from the same field that ClassEq compares; otherwise equal keys could land
// in different buckets and a lookup would miss them. The idcode itself is the hash value.
unsigned ClassHash(const void* key, const sysHashStruct*) { return static_cast<const qwrClassElem*>(key)->dt_idcode; }
// As with classes, the data type idcode is the whole key; the kind and the definition behind def
// are not compared.
int PackedEq(const void* elem, const void* key) {
    return static_cast<const qwrPackedElem*>(elem)->dt_idcode == static_cast<const qwrPackedElem*>(key)->dt_idcode;
}
unsigned PackedHash(const void* key, const sysHashStruct*) {
    return static_cast<const qwrPackedElem*>(key)->dt_idcode;
}

// The table header comes from qwrCalloc in the Prepare methods, so it needs its own qwrFree after
// sysHashFree. The pointer is taken by reference and cleared, which makes a second release do
// nothing and lets a later Prepare call build a new table.
void DestroyTable(sysHashStruct*& t) {
    if (t == nullptr) return;
    sysHashFree(t);
    qwrFree(t);
    t = nullptr;
}

// A text copied into a region (null for a null text).
char* VmCopy(_vmalloc_s* vm, const char* text) {
    if (text == nullptr) return nullptr;
    const size_t n = std::strlen(text) + 1;
    auto* c = static_cast<char*>(sysVmAlloc(vm, n));
    // A null result for a text that is not null means that the region had no room. Callers rely on
    // this to tell a failed copy from a text that was absent.
    if (c != nullptr) std::memcpy(c, text, n);
    return c;
}

// The record readers below all take their bytes from this one buffer, so the order of their read
// calls is the byte layout of the record. Moving one read shifts the fields after it.
qwrScanBuf* DtBuf(qwrDisk* disk) { return disk->data20->types->dt_sbuf; }
qwaxRC ReadU16(qwrDisk* disk, uint16_t* out) { return disk->ReadUnsigned(DtBuf(disk), 2, out); }
qwaxRC ReadU8(qwrDisk* disk, uint8_t* out) { return disk->ReadOneByte(DtBuf(disk), out); }

// What a width code of 3 means where it has no width.
enum class Code3 {
    Refuse,  // a format error: -1
    Zero,    // no bytes: the value is 0
    Report,  // invalid: a consistency report, the value is 0
};

// A field of 1, 2 or 4 bytes by a 2-bit width code 0, 1, 2; the 4-byte
// form is a signed value where the field is signed.
qwaxRC ReadCoded(qwrDisk* disk, unsigned code, Code3 three, const char* what, uint32_t* out) {
    *out = 0;
    // Callers shift the wanted bits to the bottom of a mask byte and leave the others in place, so
    // the rest must be cut off here.
    code &= 3;
    if (code == 3) {
        // Nothing is taken from the stream in this case, and the 0 stored at the start stands as
        // the value.
        if (three == Code3::Zero) return 0;
        sysWarn("The %s of a data-type record has no width (code 3).\n", what);
        // With Report the caller goes on as if the field were 0, having read no bytes for it; with
        // Refuse the record ends here.
        return three == Code3::Refuse ? -1 : 0;
    }
    return disk->ReadUnsigned(DtBuf(disk), qwrWidthOfCode(code), out);
}

// A range index whose 2-bit code counts bytes from 1 (1, 2 or 4 bytes; 0:
// none, value 0).
qwaxRC ReadRangeIndex(qwrDisk* disk, unsigned code, int32_t* out) {
    *out = 0;
    // No byte is read for code 0, which keeps it apart from an index that is stored as a 0 byte.
    if ((code & 3) == 0) return 0;
    uint32_t v = 0;
    // The code is one higher than in ReadCoded, so it is lowered first: 1 becomes width code 0 (1
    // byte), 2 becomes 1 (2 bytes) and 3 becomes 2 (4 bytes).
    const qwaxRC rc = disk->ReadUnsigned(DtBuf(disk), qwrWidthOfCode((code & 3) - 1), &v);
    *out = static_cast<int32_t>(v);
    return rc;
}

// A text of the stream into the reader data's data-type string buffer.
qwaxRC ReadDtText(qwrDisk* disk, char** out) {
    qwrBufferRec* rec = nullptr;
    qwaxRC rc = qwrTreeDtStrBuf(disk, &rec);
    // The text is handed out in the shared buffer and not copied. A caller must use or copy it
    // before it calls ReadDtText again, which reads into the same buffer.
    if (rc == 0) rc = disk->ReadString(DtBuf(disk), rec);
    if (rc != 0) return rc;
    *out = rec->data;
    return 0;
}

// A count of items of at least `least` bytes each that the stream must
// still hold: false (damage) when it cannot.
bool CountFits(qwrDisk* disk, uint64_t count, uint64_t least) {
    // The count has at most 32 bits in the callers and least is at most 4, so the product cannot
    // overflow 64 bits. With 1000 items of at least 3 bytes, a stream with 2999 bytes left is
    // refused before memory is taken for them.
    if (count * least <= disk->BytesLeftInStream(DtBuf(disk))) return true;
    sysWarn("A data-type record counts more items than the stream holds.\n");
    return false;
}

// A size summed or multiplied in 64 bits must fit the 32-bit size word.
bool SizeFits(uint64_t size, uint16_t dt) {
    // UINT32_MAX itself still passes. Callers must test before they narrow the sum to 32 bits,
    // because the cast would drop the high part silently.
    if (size <= UINT32_MAX) return true;
    sysWarn("The size of data type %u does not fit 32 bits.\n", static_cast<unsigned>(dt));
    return false;
}

// A user data type of a virtual file's source in the virtual file's space.
qwaxRC MapDt(qwrDisk* disk, uint16_t* dt) { return qwrTreeShownDtIdcode(disk, dt); }

// The map entry of a type a record defines. A type the map holds already
// is kept as it is (*existed): a second definition of another kind is
// damage the reader goes on over, the same kind is the stream read again.
qwrDataTypeMap* EnterType(qwrDisk* disk, uint16_t dt, uint8_t code, bool* existed) {
    qwrDataTypeMap* e = disk->GetDataTypeMapByDataTypeIdcode(dt);
    *existed = e != nullptr;
    if (e != nullptr) {
        // A differing kind brings only a warning; the old entry is returned in both cases, and the
        // caller looks at *existed to leave its size alone.
        if ((e->info & QWR_DTMAP_TYPE_CODE) != code)
            sysWarn("Data type %u is defined twice in the data-type stream.\n", static_cast<unsigned>(dt));
        return e;
    }
    // The lookup above has shown that the idcode is free, which is what allows creating the entry
    // without another probe.
    e = disk->CreateDataTypeMapAfterProbe(dt, 0, 0);
    // Just the type code bits are replaced; the other bits of info keep what the creation put
    // there.
    if (e != nullptr) e->info = (e->info & ~QWR_DTMAP_TYPE_CODE) | code;
    return e;
}

// ReadClass2 and ReadPartialClass2 use this instead of EnterType, because a class entry may change
// its code from partial to complete.
void SetTypeCode(qwrDataTypeMap* e, uint8_t code) { e->info = (e->info & ~QWR_DTMAP_TYPE_CODE) | code; }

}  // namespace

// ---- the class table -----------------------------------------------------------------

void qwrTypeTables::ReleaseComposite() {
    // The table goes first, since the elements it refers to lie in the pool and their names and
    // handle arrays in the region. Each pointer is cleared, so the call can be repeated.
    DestroyTable(class_table);
    if (class_pool) sysDestroyPool(class_pool);
    class_pool = nullptr;
    if (class_vm) sysVmClose(class_vm);
    class_vm = nullptr;
    // Packed elements have no pool: the elements and their definitions come from packed_vm, and
    // closing that region drops them together.
    DestroyTable(packed_table);
    if (packed_vm) sysVmClose(packed_vm);
    packed_vm = nullptr;
}

// Builds the pool, the region and the table on first use and returns 0 at once when the table is
// there. It leaves either all three in place or none of them.
qwaxRC qwrDisk::PrepareClassCreation() {
    if (data20 == nullptr) return -1;
    qwrTypeTables& t = *data20->types;
    if (t.class_table != nullptr) return 0;
    // A pool or region without a table would be a half-built state that the failure path below
    // does not leave behind, so it is reported as an inconsistency.
    if (t.class_pool != nullptr || t.class_vm != nullptr) QWR_CHECK(false);
    if (t.class_pool == nullptr) t.class_pool = sysCreatePool("qwrClassElemPool", sizeof(qwrClassElem));
    if (t.class_vm == nullptr) t.class_vm = sysVmOpen("qwrClassVM");
    auto* table = static_cast<sysHashStruct*>(qwrCalloc(1, sizeof(sysHashStruct), "qwrDisk::PrepareClassCreation"));
    // The tests run from left to right, so sysHashInit is reached only when the three allocations
    // have succeeded. Whatever fails, the same branch gives back the parts that were obtained.
    if (t.class_pool == nullptr || t.class_vm == nullptr || table == nullptr ||
        sysHashInit(table, kBuckets, 0, 0, ClassEq, ClassHash, "qwrDisk::PrepareClassCreation", nullptr) != 0) {
        qwrFree(table);
        if (t.class_pool) sysDestroyPool(t.class_pool);
        if (t.class_vm) sysVmClose(t.class_vm);
        t.class_pool = nullptr;
        t.class_vm = nullptr;
        return -3;
    }
    // The table is stored last because a table that is not null tells later calls that the pool
    // and the region are ready too.
    t.class_table = table;
    return 0;
}

// Expects PrepareClassCreation to have succeeded and the idcode to be absent from the table. Name
// and handles are copied into the class region, so the caller may free or reuse its own
// afterwards.
qwaxRC qwrDisk::CreateClassAfterProbe(qwrClassElem* entry, qwrClassElem** out) {
    qwrTypeTables& t = *data20->types;
    auto* e = static_cast<qwrClassElem*>(sysGetPool(t.class_pool));
    if (e == nullptr) return -3;
    // FreeClass and the failure path return elements to the pool, so a fetched one may hold old
    // contents. Clearing it also leaves name and attr_handles null until they are copied.
    std::memset(e, 0, sizeof *e);
    e->name = VmCopy(t.class_vm, entry->name);
    if (entry->attr_count != 0 && entry->attr_handles != nullptr) {
        e->attr_handles = static_cast<uint16_t*>(sysVmCalloc(t.class_vm, entry->attr_count, sizeof(uint16_t)));
        if (e->attr_handles != nullptr)
            std::memcpy(e->attr_handles, entry->attr_handles, entry->attr_count * sizeof(uint16_t));
    }
    // A null copy counts as a failure only when there was something to copy; a class without a
    // name or without attributes is valid.
    if ((entry->name != nullptr && e->name == nullptr) ||
        (entry->attr_count != 0 && entry->attr_handles != nullptr && e->attr_handles == nullptr)) {
        sysVmFree(t.class_vm, e->name);
        sysVmFree(t.class_vm, e->attr_handles);
        sysPutPool(t.class_pool, e);
        return -3;
    }
    e->dt_idcode = entry->dt_idcode;
    // The count is stored as 0 when there is no handle array, so code that loops over attr_count
    // does not reach a null pointer.
    e->attr_count = e->attr_handles != nullptr ? entry->attr_count : 0;
    e->total_size = entry->total_size;
    // The element is inserted after dt_idcode has been set, because the table hashes and compares
    // by that field.
    sysHashInsert(t.class_table, e);
    *out = e;
    return 0;
}

// Returns 107 when the idcode is already in the table, 108 when the class was created and 109 when
// that failed. For 107 the stored class stays as it was and the new entry's contents are ignored.
int qwrDisk::ProbeAndCreateClassInHT(qwrClassElem* entry, qwrClassElem** out) {
    if (auto* found = static_cast<qwrClassElem*>(sysHashLookup(data20->types->class_table, entry))) {
        *out = found;
        return 107;
    }
    if (CreateClassAfterProbe(entry, out) == 0) return 108;
    sysWarn("ProbeInClassHT(): Failed to create a class.\n");
    *out = nullptr;
    return 109;
}

qwaxRC qwrDisk::AddOneClass(qwrClassElem* entry, qwrClassElem** out) {
    if (entry == nullptr || out == nullptr || data20 == nullptr) return -1;
    const qwaxRC rc = PrepareClassCreation();
    if (rc != 0) {
        sysWarn("AddOneClass(): Failed to allocate data structures.\n");
        return rc;
    }
    // Found and created both count as success, so a class read a second time gives 0. A failed
    // creation gives the positive 109, so callers have to test for anything but 0, not for a
    // negative value.
    return ProbeAndCreateClassInHT(entry, out) == 109 ? 109 : 0;
}

qwaxRC qwrDisk::FreeClass(qwrClassElem* elem) {
    if (elem == nullptr || data20 == nullptr || data20->types->class_vm == nullptr) {
        QWR_CHECK(false);
        return -1;
    }
    qwrTypeTables& t = *data20->types;
    sysVmFree(t.class_vm, elem->name);
    sysVmFree(t.class_vm, elem->attr_handles);
    // ClassHash and ClassEq need just dt_idcode, so the removal works although the name has been
    // freed already. The element returns to the pool only if the table hands back this very one.
    if (sysHashRemove(t.class_table, elem) == elem) sysPutPool(t.class_pool, elem);
    return 0;
}

qwrClassElem* qwrDisk::qwrGetClassByIdcode(int dt_idcode) {
    // The table exists only after a first class has been added, so a file without classes gives
    // null here instead of a lookup in a missing table.
    if (data20 == nullptr || data20->types->class_table == nullptr) return nullptr;
    qwrClassElem probe{};
    probe.dt_idcode = static_cast<uint16_t>(dt_idcode);
    return static_cast<qwrClassElem*>(sysHashFind(data20->types->class_table, &probe));
}

// ---- the packed-element table ------------------------------------------------------------

qwaxRC qwrDisk::PreparePackedElemCreation() {
    // The packed counterpart of PrepareClassCreation, without a pool. It must have run before
    // AllocatePackedStruct or AllocatePackedArray, which take their memory from the region opened
    // here.
    if (data20 == nullptr) return -1;
    qwrTypeTables& t = *data20->types;
    if (t.packed_table != nullptr) return 0;
    // Opening another region over an existing one would lose the first, so this state is refused.
    if (t.packed_vm != nullptr) {
        QWR_CHECK(false);
        return -1;
    }
    t.packed_vm = sysVmOpen("qwrPackedVM");
    auto* table =
        static_cast<sysHashStruct*>(qwrCalloc(1, sizeof(sysHashStruct), "qwrDisk::PreparePackedElemCreation"));
    if (t.packed_vm == nullptr || table == nullptr ||
        sysHashInit(table, kBuckets, 0, 0, PackedEq, PackedHash, "qwrDisk::PreparePackedElemCreation", nullptr) != 0) {
        qwrFree(table);
        if (t.packed_vm) sysVmClose(t.packed_vm);
        t.packed_vm = nullptr;
        return -3;
    }
    // As for classes, the table pointer is set last and marks the region as ready.
    t.packed_table = table;
    return 0;
}

// Returns 0 with *out set when the type is found. The -1 covers bad arguments as well as a type
// that is not there; after the argument check *out is null in the second case.
int qwrDisk::GetPackedElemFormHT(uint16_t dt_idcode, qwrPackedElem** out) {
    if (out == nullptr || dt_idcode < QWR_FIRST_USER_DT_IDCODE) {
        QWR_CHECK(false);
        return -1;
    }
    *out = nullptr;
    // A file without packed types has no table: nothing is found.
    if (data20 == nullptr || data20->types->packed_table == nullptr) return -1;
    qwrPackedElem probe{};
    probe.dt_idcode = dt_idcode;
    *out = static_cast<qwrPackedElem*>(sysHashFind(data20->types->packed_table, &probe));
    return *out != nullptr ? 0 : -1;
}

// For a type that is present it returns -1 but still sets *out to the existing element, so a
// caller can tell this from running out of memory (-3).
qwaxRC qwrDisk::CreatePackedInHT(uint16_t dt_idcode, qwrPackedElem** out) {
    qwrTypeTables& t = *data20->types;
    qwrPackedElem probe{};
    probe.dt_idcode = dt_idcode;
    if (auto* found = static_cast<qwrPackedElem*>(sysHashLookup(t.packed_table, &probe))) {
        *out = found;
        return -1;
    }
    // The zeroed element has a null def until EnterPacked attaches the definition, and the Exe
    // callbacks refuse an element in that state.
    auto* e = static_cast<qwrPackedElem*>(sysVmCalloc(t.packed_vm, 1, sizeof(qwrPackedElem)));
    if (e == nullptr) {
        sysWarn("CreatePackedInHT: Failed to create packed struct/union.\n");
        return -3;
    }
    e->dt_idcode = dt_idcode;
    sysHashInsert(t.packed_table, e);
    *out = e;
    return 0;
}

qwaxRC qwrDisk::AddOnePackedElem(uint16_t dt_idcode, qwrPackedElem** out) {
    if (out == nullptr || data20 == nullptr) {
        QWR_CHECK(false);
        return -1;
    }
    const qwaxRC rc = PreparePackedElemCreation();
    if (rc != 0) {
        sysWarn("AddOnePackedStruct(): Failed to allocate data structures.\n");
        return rc;
    }
    return CreatePackedInHT(dt_idcode, out);
}

// The definition is not tied to any element yet: the caller owns it until EnterPacked attaches or
// releases it. With m = 0 the three field arrays stay null, which is a valid struct.
qwaxRC qwrDisk::AllocatePackedStruct(uint32_t m, qwrPackedStructElem** out) {
    _vmalloc_s* vm = data20 ? data20->types->packed_vm : nullptr;
    if (vm == nullptr || out == nullptr) {
        QWR_CHECK(false);
        return -1;
    }
    auto* p = static_cast<qwrPackedStructElem*>(sysVmCalloc(vm, 1, sizeof(qwrPackedStructElem)));
    if (p != nullptr && m != 0) {
        p->field_names = static_cast<char**>(sysVmCalloc(vm, m, sizeof(char*)));
        p->field_dt_idcodes = static_cast<uint16_t*>(sysVmCalloc(vm, m, sizeof(uint16_t)));
        p->field_offsets = static_cast<uint32_t*>(sysVmCalloc(vm, m, sizeof(uint32_t)));
        // The count is set even if one of the arrays failed, which is why FreePackedStruct tests
        // field_names before it walks the names.
        p->field_count = m;
    }
    if (p == nullptr || (m != 0 && (!p->field_names || !p->field_dt_idcodes || !p->field_offsets))) {
        // The release copes with a partly built definition and with p itself null, so one call
        // serves whichever allocation failed.
        FreePackedStruct(&p);
        sysWarn("AllocatePackedStruct(): memory has been exhausted. \n");
        return -3;
    }
    *out = p;
    return 0;
}

qwaxRC qwrDisk::FreePackedStruct(qwrPackedStructElem** elem) {
    if (elem == nullptr || *elem == nullptr) return 0;
    _vmalloc_s* vm = data20->types->packed_vm;
    qwrPackedStructElem* p = *elem;
    // The array was allocated zeroed, so after a record that broke off, the names not yet read are
    // null pointers and not garbage.
    for (uint32_t i = 0; p->field_names && i < p->field_count; ++i) sysVmFree(vm, p->field_names[i]);
    sysVmFree(vm, p->field_names);
    sysVmFree(vm, p->field_dt_idcodes);
    sysVmFree(vm, p->field_offsets);
    sysVmFree(vm, p->name);
    sysVmFree(vm, p);
    *elem = nullptr;
    return 0;
}

qwaxRC qwrDisk::AllocatePackedArray(uint32_t k, qwrPackedArrayElem** out) {
    _vmalloc_s* vm = data20 ? data20->types->packed_vm : nullptr;
    // dim is a 16-bit field, so a larger k would be cut: 65536 would be stored as 0. It is refused
    // before anything is allocated.
    if (vm == nullptr || out == nullptr || k > UINT16_MAX) {
        QWR_CHECK(false);
        return -1;
    }
    auto* p = static_cast<qwrPackedArrayElem*>(sysVmCalloc(vm, 1, sizeof(qwrPackedArrayElem)));
    if (p != nullptr && k != 0) {
        p->left_idx = static_cast<int32_t*>(sysVmCalloc(vm, k, sizeof(int32_t)));
        p->right_idx = static_cast<int32_t*>(sysVmCalloc(vm, k, sizeof(int32_t)));
        p->dim = static_cast<uint16_t>(k);
    }
    if (p == nullptr || (k != 0 && (!p->left_idx || !p->right_idx))) {
        FreePackedArray(&p);
        sysWarn("AllocatePackedArray(): memory has been exhausted. \n");
        return -3;
    }
    *out = p;
    return 0;
}

qwaxRC qwrDisk::FreePackedArray(qwrPackedArrayElem** elem) {
    if (elem == nullptr || *elem == nullptr) return 0;
    _vmalloc_s* vm = data20->types->packed_vm;
    qwrPackedArrayElem* p = *elem;
    // The bounds are plain numbers, so unlike the struct release there is nothing to free per
    // item.
    sysVmFree(vm, p->left_idx);
    sysVmFree(vm, p->right_idx);
    sysVmFree(vm, p->name);
    sysVmFree(vm, p);
    *elem = nullptr;
    return 0;
}

namespace {

// A copy of n items for a callback record, freed after the call.
template <typename T>
T* CopyFor(const T* src, uint32_t n) {
    // No items gives null without an allocation. Callers therefore take null for a failure only
    // when their count is not 0.
    if (n == 0) return nullptr;
    auto* c = static_cast<T*>(qwrMalloc(n * sizeof(T), "qwrDisk::ExeStructCBFunction"));
    if (c != nullptr) std::memcpy(c, src, n * sizeof(T));
    return c;
}

}  // namespace

// Reports a packed struct (kind 10) or union (kind 12) from its element. The record works on
// copies of the field arrays because MapDt rewrites idcodes in place, and the element must keep
// those of the stream.
qwaxRC qwrDisk::ExeStructCBFunction(uint8_t kind, qwrPackedElem* elem) {
    auto* p = elem ? static_cast<qwrPackedStructElem*>(elem->def) : nullptr;
    if (p == nullptr || (p->field_count != 0 && (!p->field_offsets || !p->field_dt_idcodes))) {
        QWR_CHECK(false);
        return -1;
    }
    qwaxTreeCBDataPackedStruct rec{};
    rec.total_size = p->total_size;
    rec.field_count = p->field_count;
    // The name is not copied: it points into the definition, which has to live until the callback
    // has returned.
    rec.name = p->name;
    rec.dt_idcode = elem->dt_idcode;
    rec.field_offset = CopyFor(p->field_offsets, p->field_count);
    rec.field_dtidcode = CopyFor(p->field_dt_idcodes, p->field_count);
    qwaxRC rc = 0;
    if (p->field_count != 0 && (!rec.field_offset || !rec.field_dtidcode)) {
        sysWarn("DataTypeBlk_ReadPackedStruct(): memory has been exhausted. \n");
        rc = -3;
    }
    // The field types are mapped first and the struct's own idcode after them; a failure in either
    // skips the callback but still reaches the frees below.
    for (uint32_t i = 0; rc == 0 && i < rec.field_count; ++i) rc = MapDt(this, &rec.field_dtidcode[i]);
    if (rc == 0) rc = MapDt(this, &rec.dt_idcode);
    if (rc == 0) {
        int cbKind = QWAX_TCB_DT_PACKED_STRUCT;
        if (kind == 12) cbKind = QWAX_TCB_DT_PACKED_UNION;
        else if (kind != 10) QWR_CHECK(false);
        rc = SendDataTypeCB(cbKind, &rec);
    }
    // The copies end with the call, so a callback that wants the offsets or field types later must
    // copy them.
    qwrFree(rec.field_offset);
    qwrFree(rec.field_dtidcode);
    return rc;
}

// The kind is not needed because packed arrays have a single callback code; the parameter is there
// so that the signature matches the report pointer of EnterPacked.
qwaxRC qwrDisk::ExeArrayCBFunction(uint8_t /*kind*/, qwrPackedElem* elem) {
    auto* p = elem ? static_cast<qwrPackedArrayElem*>(elem->def) : nullptr;
    if (p == nullptr || (p->dim != 0 && (!p->left_idx || !p->right_idx))) {
        QWR_CHECK(false);
        return -1;
    }
    qwaxTreeCBDataPackedArray rec{};
    rec.total_size = p->total_size;
    rec.dt_idcode = elem->dt_idcode;
    rec.dim = p->dim;
    rec.name = p->name;
    rec.elem_dt_idcode = p->elem_dt_idcode;
    rec.left_idx = CopyFor(p->left_idx, p->dim);
    rec.right_idx = CopyFor(p->right_idx, p->dim);
    qwaxRC rc = 0;
    if (p->dim != 0 && (!rec.left_idx || !rec.right_idx)) {
        sysWarn("DataTypeBlk_ReadPackedStruct(): memory has been exhausted. \n");
        rc = -3;
    }
    // The array's own type and its element type are both mapped, in the record alone; the element
    // in the table keeps the idcodes as they were read.
    if (rc == 0) rc = MapDt(this, &rec.dt_idcode);
    if (rc == 0) rc = MapDt(this, &rec.elem_dt_idcode);
    if (rc == 0) rc = SendDataTypeCB(QWAX_TCB_DT_PACKED_ARRAY, &rec);
    qwrFree(rec.left_idx);
    qwrFree(rec.right_idx);
    return rc;
}

// ---- the records ------------------------------------------------------------------------

qwaxRC qwrDisk::DataTypeBlk_ReadComposite(uint8_t tag) {
    // Each reader starts just behind the tag byte. Tags 10 and 12 share a layout and differ only
    // in the callback, and so do 16 and 18.
    switch (tag) {
        case 9: return DataTypeBlk_ReadClass();
        case 10:
        case 12: return DataTypeBlk_ReadPackedStruct(tag);
        case 11: return DataTypeBlk_ReadPackedArray(tag);
        case kTagStruct: return DataTypeBlk_ReadStruct();
        case kTagArray: return DataTypeBlk_ReadArray();
        case kTagClass2:
        case 18: return DataTypeBlk_ReadClass2(tag);
        case kTagPartialClass: return DataTypeBlk_ReadPartialClass2();
        case kTagQueue: return DataTypeBlk_ReadQueue();
        case kTagAssocArray: return DataTypeBlk_ReadAssocArray();
        case kTagDynamicArray: return DataTypeBlk_ReadDynamicArray();
        default: break;
    }
    sysWarn("Data type block type error in ReadDataTypeDefByBlkIdx().\n");
    return -1;
}

// Reads name, idcode, class type, a signed 32-bit attribute count and then that many 16-bit
// handles. The class goes into the table before it is reported, so the callback can already look
// it up.
qwaxRC qwrDisk::DataTypeBlk_ReadClass() {
    qwaxTreeCBDataClass rec{};
    uint8_t classType = 0;
    int32_t n = 0;
    char* name = nullptr;
    qwaxRC rc = ReadDtText(this, &name);
    rec.name = name;
    if (rc == 0) rc = ReadU16(this, &rec.idcode);
    if (rc == 0) rc = ReadU8(this, &classType);
    if (rc == 0) rc = ReadInt(DtBuf(this), &n);
    if (rc != 0) return rc;
    // The count is read as a signed number but stored in the 16-bit attr_count, so negative values
    // and those above 65535 end the record.
    if (n < 0 || n > UINT16_MAX) {
        sysWarn("The attribute count %d of class %u is not valid.\n", n, static_cast<unsigned>(rec.idcode));
        return -1;
    }
    if (!CountFits(this, static_cast<uint64_t>(n), 2)) return -1;
    // The idcode is mapped before AddOneClass, so the class table is keyed by the mapped idcode.
    // The packed table differs: it is keyed by the idcode as read and mapped only in the report.
    if ((rc = MapDt(this, &rec.idcode)) != 0) return rc;
    uint16_t* handles = nullptr;
    if (n != 0) {
        handles = static_cast<uint16_t*>(qwrCalloc(static_cast<size_t>(n), sizeof(uint16_t),
                                                   "qwrDisk::DataTypeBlk_ReadClass"));
        if (handles == nullptr) {
            sysWarn("Memory is exhausted.\nIt failed to allocate memory to store class attributedata type idcode "
                    "array.\n");
            return -3;
        }
    }
    uint64_t total = 0;
    for (int32_t i = 0; rc == 0 && i < n; ++i) {
        uint16_t h = 0;
        if ((rc = ReadU16(this, &h)) != 0) break;
        // The lookup needs the handle as the stream gives it, so it has to come before MapDt
        // changes h.
        const qwrAttrElem* a = qwrGetAttrByHdl(h);
        if (a == nullptr) {
            sysWarn("Class attribute id error: Can't find match class attr in attr_elem_hs.\n");
            rc = -1;
            break;
        }
        total += a->size;
        rc = MapDt(this, &h);
        handles[i] = h;
    }
    if (rc == 0 && !SizeFits(total, rec.idcode)) rc = -1;
    if (rc == 0) {
        qwrClassElem entry{};
        entry.name = rec.name;
        entry.dt_idcode = rec.idcode;
        entry.attr_count = static_cast<uint16_t>(n);
        entry.attr_handles = handles;
        entry.total_size = static_cast<uint32_t>(total);
        qwrClassElem* out = nullptr;
        // AddOneClass copies what it keeps, so handles remains this method's to free. For a class
        // that is in the table already it also returns 0, and the record is reported from the
        // stream's values.
        rc = AddOneClass(&entry, &out);
    }
    if (rc == 0) {
        rec.class_type = classType;
        rec.attr_count = static_cast<uint32_t>(n);
        rec.attr_handles = handles;
        rc = SendDataTypeCB(QWAX_TCB_DT_CLASS, &rec);
    }
    qwrFree(handles);
    return rc;
}

namespace {

// The start shared by packed structs, unions and arrays: the checkpoint
// that stores them right, the text buffer and the packed-element table.
qwaxRC PackedStart(qwrDisk* disk) {
    if (disk->data20->fixed_hdr.checkpoint < kPackedCheckpoint) {
        sysWarn("The pack data type stored in the QWAX is not correct. Please re-dump the QWAX file.\n ");
        return -1;
    }
    // The buffer is not used here; asking for it makes a failure to get it show before any of the
    // record is read.
    qwrBufferRec* rec = nullptr;
    if (const qwaxRC rc = qwrTreeDtStrBuf(disk, &rec); rc != 0) return rc;
    if (disk->PreparePackedElemCreation() != 0) {
        sysWarn("DataTypeBlk_ReadPackedStruct(): memory has been exhausted. \n");
        return -3;
    }
    return 0;
}

// Enters a packed definition read from the stream as the element of dt and
// reports it when a callback is set. A type read before (the stream read
// again) keeps its element: the record is reported as read and its copy
// freed.
template <typename Def>
qwaxRC EnterPacked(qwrDisk* disk, uint16_t dt, uint8_t tag, Def* p, qwaxRC (qwrDisk::*release)(Def**),
                   qwaxRC (qwrDisk::*report)(uint8_t, qwrPackedElem*), const char* failure) {
    // A tree without a callback still gets its packed elements entered; only the report is left
    // out.
    const bool cb = disk->data20->tree->cb != nullptr;
    qwrPackedElem* elem = nullptr;
    if (disk->GetPackedElemFormHT(dt, &elem) == 0) {
        // A temporary element on the stack wraps the new definition, so that the report shows what
        // was just read and the table's element stays untouched. The definition is released after
        // the report because the record's name points into it.
        qwrPackedElem read{nullptr, p, dt, tag};
        const qwaxRC rc = cb ? (disk->*report)(tag, &read) : 0;
        (disk->*release)(&p);
        return rc;
    }
    if (disk->AddOnePackedElem(dt, &elem) != 0) {
        (disk->*release)(&p);
        sysWarn("%s", failure);
        return -3;
    }
    // From here on the element owns the definition and the caller must not free it. It has to be
    // attached before the report, which reads it through elem->def.
    elem->def = p;
    elem->kind = tag;
    return cb ? (disk->*report)(tag, elem) : 0;
}

// Packed types are user data types.
bool PackedIdcodeOkay(uint16_t dt) {
    // This test must come before EnterPacked, as GetPackedElemFormHT treats a smaller idcode as a
    // broken precondition and not as damaged data.
    if (dt >= QWR_FIRST_USER_DT_IDCODE) return true;
    sysWarn("Packed data type %u is not a user data type.\n", static_cast<unsigned>(dt));
    return false;
}

}  // namespace

// The record holds a width byte, the idcode, total size, field count and name, then the types and
// offsets of the fields and after them the field names.
qwaxRC qwrDisk::DataTypeBlk_ReadPackedStruct(uint8_t tag) {
    qwaxRC rc = PackedStart(this);
    if (rc != 0) return rc;
    // The region is taken only after PackedStart, which opens it for the first packed record.
    _vmalloc_s* vm = data20->types->packed_vm;
    uint8_t b = 0;
    uint16_t dt = 0;
    uint32_t total = 0, m = 0;
    char* name = nullptr;
    if ((rc = ReadU8(this, &b)) == 0) rc = ReadU16(this, &dt);
    // Bits 0-1 give the width of the total size and bits 2-3 that of the field count: for b = 0x01
    // the size takes 2 bytes and the count 1. Code 3 fails the record in both places.
    if (rc == 0) rc = ReadCoded(this, b, Code3::Refuse, "packed total size", &total);
    if (rc == 0) rc = ReadCoded(this, b >> 2, Code3::Refuse, "packed field count", &m);
    if (rc == 0) rc = ReadDtText(this, &name);
    if (rc != 0) return rc;
    // A field takes at least its data type and the NUL of its name.
    if (!PackedIdcodeOkay(dt) || !CountFits(this, m, 3)) return -1;
    qwrPackedStructElem* p = nullptr;
    if ((rc = AllocatePackedStruct(m, &p)) != 0) return rc;
    p->total_size = total;
    // The struct's name must be copied now, since reading the first field name reuses the text
    // buffer it lies in.
    if ((p->name = VmCopy(vm, name)) == nullptr) rc = -3;
    uint8_t w = 0;
    for (uint32_t i = 0; rc == 0 && i < m; ++i) {
        // One width byte serves four fields, the first in the top bits. For w = 0x1B the shifts 6,
        // 4, 2 and 0 give codes 0, 1, 2 and 3: offsets of 1, 2 and 4 bytes, and a fourth that is 0
        // and takes no bytes.
        if (i % 4 == 0 && (rc = ReadU8(this, &w)) != 0) break;
        if ((rc = ReadU16(this, &p->field_dt_idcodes[i])) != 0) break;
        rc = ReadCoded(this, w >> (6 - 2 * (i % 4)), Code3::Zero, "packed field offset", &p->field_offsets[i]);
    }
    // The names follow as a block behind the last type and offset, so they need a loop of their
    // own.
    for (uint32_t i = 0; rc == 0 && i < m; ++i) {
        char* fieldName = nullptr;
        if ((rc = ReadDtText(this, &fieldName)) != 0) break;
        if ((p->field_names[i] = VmCopy(vm, fieldName)) == nullptr) rc = -3;
    }
    if (rc == -3) sysWarn("DataTypeBlk_ReadPackedStruct(): Packed struct/union creation failed. \n");
    if (rc != 0) {
        FreePackedStruct(&p);
        return rc;
    }
    return EnterPacked(this, dt, tag, p, &qwrDisk::FreePackedStruct, &qwrDisk::ExeStructCBFunction,
                       "DataTypeBlk_ReadPackedStruct(): Packed struct/union creation failed. \n");
}

// Unlike the struct record, the element type stands between the total size and the count, and no
// name is read, so the definition's name stays null.
qwaxRC qwrDisk::DataTypeBlk_ReadPackedArray(uint8_t tag) {
    qwaxRC rc = PackedStart(this);
    if (rc != 0) return rc;
    uint8_t b = 0;
    uint16_t dt = 0, elemDt = 0;
    uint32_t total = 0, k = 0;
    if ((rc = ReadU8(this, &b)) == 0) rc = ReadU16(this, &dt);
    if (rc == 0) rc = ReadCoded(this, b, Code3::Refuse, "packed total size", &total);
    if (rc == 0) rc = ReadU16(this, &elemDt);
    if (rc == 0) rc = ReadCoded(this, b >> 2, Code3::Zero, "packed dimension count", &k);
    if (rc != 0) return rc;
    if (!PackedIdcodeOkay(dt)) return -1;
    // A dimension can be as short as its mask byte, as code 3 stores neither bound; hence the
    // least size of 1.
    if (k > UINT16_MAX || !CountFits(this, k, 1)) {
        sysWarn("The dimension count %u of packed array %u is not valid.\n", k, static_cast<unsigned>(dt));
        return -1;
    }
    qwrPackedArrayElem* p = nullptr;
    if ((rc = AllocatePackedArray(k, &p)) != 0) {
        if (rc == -3) sysWarn("DataTypeBlk_ReadPackedArray(): memory has been exhausted. \n");
        return rc;
    }
    p->total_size = total;
    p->elem_dt_idcode = elemDt;
    for (uint32_t i = 0; rc == 0 && i < k; ++i) {
        uint8_t m = 0;
        uint32_t l = 0, r = 0;
        if ((rc = ReadU8(this, &m)) != 0) break;
        // Bits 0-1 of the mask belong to the left bound and bits 2-3 to the right. For a range 7
        // to 0 the mask can be 0x0C followed by one byte 7: the right bound has code 3 and is 0
        // without a byte.
        if ((rc = ReadCoded(this, m, Code3::Zero, "packed left index", &l)) != 0) break;
        rc = ReadCoded(this, m >> 2, Code3::Zero, "packed right index", &r);
        // A bound stored in 4 bytes keeps its sign through the cast: 0xFFFFFFFF becomes -1.
        p->left_idx[i] = static_cast<int32_t>(l);
        p->right_idx[i] = static_cast<int32_t>(r);
    }
    if (rc != 0) {
        FreePackedArray(&p);
        return rc;
    }
    return EnterPacked(this, dt, tag, p, &qwrDisk::FreePackedArray, &qwrDisk::ExeArrayCBFunction,
                       "DataTypeBlk_ReadPackedStruct(): Packed Array creation failed. \n");
}

// Reports the struct as a begin, one call per field and an end, while the fields are being read.
// The size for the map entry is known only after the last field.
qwaxRC qwrDisk::DataTypeBlk_ReadStruct() {
    uint8_t a = 0, kind = 0;
    uint32_t n = 0;
    qwaxTreeCBDataDTStruct rec{};
    qwaxRC rc = ReadU8(this, &a);
    if (rc == 0) rc = ReadU16(this, &rec.idcode);
    if (rc == 0) rc = ReadU8(this, &kind);
    if (rc == 0) rc = ReadCoded(this, a >> 6, Code3::Report, "struct field count", &n);
    char* name = nullptr;
    if (rc == 0) rc = ReadDtText(this, &name);
    if (rc != 0) return rc;
    rec.name = name;
    // Two bytes of data type and the NUL of an empty name are the least a field can take.
    if (!CountFits(this, n, 3)) return -1;
    bool existed = false;
    qwrDataTypeMap* e = EnterType(this, rec.idcode, kTagStruct, &existed);
    if (e == nullptr) return -1;
    rec.kind = kind;
    rec.field_count = n;
    // The begin call must come before the first field is read, because rec.name points into the
    // buffer that the field names will overwrite.
    SendDataTypeCB(QWAX_TCB_DT_STRUCT_BEGIN, &rec);
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; ++i) {
        qwaxTreeCBDataDTStructField f{};
        char* fieldName = nullptr;
        if ((rc = ReadU16(this, &f.dtidcode)) != 0 || (rc = ReadDtText(this, &fieldName)) != 0) return rc;
        f.name = fieldName;
        SendDataTypeCB(QWAX_TCB_DT_STRUCT_FIELD, &f);
        // Only kind 10 is as large as its fields together. Fields of sizes 1 and 4 make 5 there,
        // while kinds 11, 15 and 16 get size 1 whatever their fields are.
        if (kind == 10) total += GetDataTypeSizeInVarIdcode(f.dtidcode);
    }
    SendDataTypeCB(QWAX_TCB_DT_STRUCT_END, nullptr);
    uint64_t size = 0;
    if (kind == 10) {
        if (!SizeFits(total, rec.idcode)) return -1;
        size = total;
    } else if (kind == 11 || kind == 15 || kind == 16) {
        size = 1;
    } else {
        // An unknown kind is reported but does not fail the record: its fields have been read in
        // full, so the stream stands at the next record and the size stays 0.
        sysWarn("Struct kind %u of data type %u has no size.\n", kind, static_cast<unsigned>(rec.idcode));
    }
    // An entry that was there before keeps its size, even if this record adds up to another one.
    if (!existed) e->size = static_cast<uint32_t>(size);
    return 0;
}

// The whole record is read and its size checked before the type enters the map, so a damaged array
// leaves no entry behind.
qwaxRC qwrDisk::DataTypeBlk_ReadArray() {
    uint8_t a = 0, packing = 0;
    uint32_t k = 0;
    qwaxTreeCBDataDTArray rec{};
    qwaxRC rc = ReadU8(this, &a);
    if (rc == 0) rc = ReadU16(this, &rec.idcode);
    if (rc == 0) rc = ReadU8(this, &packing);
    if (rc == 0) rc = ReadU16(this, &rec.elem_idcode);
    if (rc == 0) rc = ReadCoded(this, a >> 6, Code3::Report, "array dimension count", &k);
    if (rc != 0) return rc;
    // Each dimension has at least its mask byte; bounds with code 0 add none.
    if (!CountFits(this, k, 1)) return -1;
    if (k != 0) {
        rec.ranges = static_cast<qwaxRangePair*>(qwrCalloc(k, sizeof(qwaxRangePair), "qwrDisk::DataTypeBlk_ReadArray"));
        if (rec.ranges == nullptr) {
            sysWarn("It failed to allocate the ranges of array data type %u.\n", static_cast<unsigned>(rec.idcode));
            return -3;
        }
    }
    for (uint32_t i = 0; rc == 0 && i < k; ++i) {
        uint8_t m = 0;
        if ((rc = ReadU8(this, &m)) != 0) break;
        // The left bound's code sits in bits 6-7 and the right one's in bits 4-5. For m = 0xB0 the
        // left bound takes 2 bytes (code 2) and the right 4 (code 3).
        if ((rc = ReadRangeIndex(this, m >> 6, &rec.ranges[i].left)) != 0) break;
        rc = ReadRangeIndex(this, m >> 4, &rec.ranges[i].right);
    }
    // The size: element size times the element count of every dimension,
    // held below 2^32 at each step.
    uint64_t size = 0;
    if (rc == 0 && packing == 0) {
        size = GetDataTypeSizeInVarIdcode(rec.elem_idcode);
        for (uint32_t i = 0; rc == 0 && i < k; ++i) {
            // The difference is taken in 64 bits, as bounds far apart would overflow an int32.
            // Either direction works: ranges 3 to 0 and 0 to 7 multiply the element size by 4 and
            // by 8, so 32 in all. A dimension counts at most 2^32 elements, so a size that passed
            // the check cannot overflow the next product.
            size *= static_cast<uint64_t>(std::llabs(int64_t{rec.ranges[i].left} - rec.ranges[i].right)) + 1;
            if (!SizeFits(size, rec.idcode)) rc = -1;
        }
    } else if (rc == 0 && packing == 1) {
        // With packing 1 the ranges do not count towards the size; they are only reported.
        size = 1;
    } else if (rc == 0) {
        sysWarn("Array packing %u of data type %u is not known.\n", packing, static_cast<unsigned>(rec.idcode));
    }
    bool existed = false;
    qwrDataTypeMap* e = rc == 0 ? EnterType(this, rec.idcode, kTagArray, &existed) : nullptr;
    if (rc == 0 && e == nullptr) rc = -1;
    if (rc == 0) {
        if (!existed) e->size = static_cast<uint32_t>(size);
        rec.packing = packing;
        rec.dim = k;
        SendDataTypeCB(QWAX_TCB_DT_ARRAY, &rec);
    }
    // The ranges are freed on every path that reaches this point, so they are valid for the
    // callback only while it runs.
    qwrFree(rec.ranges);
    return rc;
}

// In the mask, bit 7 says that a super class follows, bits 4-5 give the width of the member count,
// bits 2-3 of the file name index and bits 0-1 of the line. For m = 0x94 there is a super class, a
// 2-byte index, a 1-byte line and a 2-byte count.
qwaxRC qwrDisk::DataTypeBlk_ReadClass2(uint8_t tag) {
    qwrData20& d = *data20;
    uint8_t m = 0;
    uint32_t strIdx = 0, line = 0, n = 0;
    qwaxTreeCBDataClass2 rec{};
    qwaxRC rc = ReadU8(this, &m);
    if (rc == 0) rc = ReadU16(this, &rec.idcode);
    // Without bit 7 no bytes are read and super_idcode stays 0, which is later stored as the
    // parent.
    if (rc == 0 && (m & 0x80)) rc = ReadU16(this, &rec.super_idcode);
    if (rc == 0) rc = ReadCoded(this, m >> 2, Code3::Report, "class file name index", &strIdx);
    if (rc == 0) rc = ReadCoded(this, m, Code3::Report, "class line number", &line);
    if (rc == 0) rc = ReadCoded(this, m >> 4, Code3::Report, "class member count", &n);
    char* name = nullptr;
    if (rc == 0) rc = ReadDtText(this, &name);
    rec.name = name;
    // The declaration path goes into a second buffer because the class name still occupies the
    // data-type text buffer, and the begin call needs both at once.
    if (rc == 0) rc = qwrTreeTextBuf(d, &d.tree->var_name_buf);
    if (rc == 0) rc = ReadString(DtBuf(this), d.tree->var_name_buf);
    if (rc != 0) return rc;
    rec.full_decl_path = d.tree->var_name_buf->data;
    // A member takes at least its data type, its qualifier and a NUL.
    if (!CountFits(this, n, 4)) return -1;
    const char* fileName = nullptr;
    // An index that cannot be resolved ends the record here, before the map is touched and before
    // anything is reported.
    if ((rc = GetStringValueByIdx(strIdx, &fileName)) != 0) return rc;
    qwrDataTypeMap* e = GetDataTypeMapByDataTypeIdcode(rec.idcode);
    if (e != nullptr) {
        const uint32_t code = e->info & QWR_DTMAP_TYPE_CODE;
        // A partial class of size 0 is completed here; a class of this kind
        // is the stream read again.
        if ((code != kTagPartialClass || e->size != 0) && code != kTagClass2)
            sysWarn("Data type %u is defined twice in the data-type stream.\n", static_cast<unsigned>(rec.idcode));
    } else if ((e = CreateDataTypeMapAfterProbe(rec.idcode, 0, 0)) == nullptr) {
        return -1;
    }
    rec.file_name = const_cast<char*>(fileName);
    rec.line_no = line;
    rec.member_count = n;
    // The tag decides only which begin code is sent; members, end and map entry are handled alike
    // for 16 and 18.
    SendDataTypeCB(tag == kTagClass2 ? QWAX_TCB_DT_CLASS2_BEGIN : QWAX_TCB_DT_COMPLETE_CLASS2_BEGIN, &rec);
    uint64_t total = 0;
    for (uint32_t i = 0; i < n; ++i) {
        qwaxTreeCBDataClass2Member mem{};
        char* memberName = nullptr;
        if ((rc = ReadU16(this, &mem.dtidcode)) != 0 || (rc = ReadU8(this, &mem.qualifier)) != 0 ||
            (rc = ReadDtText(this, &memberName)) != 0)
            return rc;
        mem.name = memberName;
        // The member is sent before the next one is read, as its name lies in the shared text
        // buffer.
        SendDataTypeCB(QWAX_TCB_DT_CLASS2_MEMBER, &mem);
        total += GetDataTypeSizeInVarIdcode(mem.dtidcode);
    }
    SendDataTypeCB(QWAX_TCB_DT_CLASS2_END, nullptr);
    // Tested before the entry is changed, so a class whose size does not fit leaves the type code,
    // parent and size as they were.
    if (!SizeFits(total, rec.idcode)) return -1;
    // Set only after the last member has been read: a record that breaks off leaves a partial
    // class partial. Unlike structs and arrays, an entry that existed is overwritten here, which
    // is how a partial class gets its parent and size.
    SetTypeCode(e, kTagClass2);
    e->parent_dt_idcode = rec.super_idcode;
    e->size = static_cast<uint32_t>(total);
    return 0;
}

// Enters a class that is known by its idcode alone, so that a later class record can find the
// entry and complete it.
qwaxRC qwrDisk::DataTypeBlk_ReadPartialClass2() {
    qwaxTreeCBDataPartialClass2 rec{};
    const qwaxRC rc = ReadU16(this, &rec.idcode);
    if (rc != 0) return rc;
    qwrDataTypeMap* e = GetDataTypeMapByDataTypeIdcode(rec.idcode);
    if (e == nullptr) {
        if ((e = CreateDataTypeMapAfterProbe(rec.idcode, 0, 0)) == nullptr) return -1;
        // The code is set for a new entry only. A class that is complete already keeps its code
        // and size when its partial record is read after it.
        SetTypeCode(e, kTagPartialClass);
    } else if ((e->info & QWR_DTMAP_TYPE_CODE) != kTagPartialClass &&
               (e->info & QWR_DTMAP_TYPE_CODE) != kTagClass2) {
        sysWarn("Data type %u is defined twice in the data-type stream.\n", static_cast<unsigned>(rec.idcode));
    }
    SendDataTypeCB(QWAX_TCB_DT_PARTIAL_CLASS2, &rec);
    return 0;
}

namespace {

// The map entry of a queue or an array without fixed size.
qwaxRC EnterSizelessType(qwrDisk* disk, uint16_t dt, uint8_t code) {
    bool existed = false;
    // An entry that existed counts as success, even when EnterType has warned about another kind,
    // so the record is still reported.
    if (EnterType(disk, dt, code, &existed) != nullptr) return 0;
    sysWarn("Data type %u could not be entered into the data-type map.\n", static_cast<unsigned>(dt));
    return -1;
}

}  // namespace

namespace {

// The largest element count the file's queue list recorded for the data
// type, 0 when it recorded none.
uint32_t MaxElemCount(qwrDisk* disk, uint16_t dt) {
    unsigned count = 0;
    disk->GetDynaDataElemCountByDTIdcode(dt, count);
    return count;
}

}  // namespace

// The maximum element counts of queues and arrays come from the queue list
// of the file (read at open), 0 for a type it does not name.
qwaxRC qwrDisk::DataTypeBlk_ReadQueue() {
    qwaxTreeCBDataDTQueue rec{};
    qwaxRC rc = ReadU16(this, &rec.idcode);
    if (rc == 0) rc = ReadU16(this, &rec.elem_idcode);
    // The type enters the map before the callback runs, and a failure there means that nothing is
    // reported.
    if (rc == 0) rc = EnterSizelessType(this, rec.idcode, kTagQueue);
    if (rc != 0) return rc;
    rec.max_elem_count = MaxElemCount(this, rec.idcode);
    SendDataTypeCB(QWAX_TCB_DT_QUEUE, &rec);
    return 0;
}

qwaxRC qwrDisk::DataTypeBlk_ReadAssocArray() {
    // Three idcodes in a row: the array's own type, that of its index and that of its values.
    qwaxTreeCBDataDTAssocArray rec{};
    qwaxRC rc = ReadU16(this, &rec.idcode);
    if (rc == 0) rc = ReadU16(this, &rec.index_idcode);
    if (rc == 0) rc = ReadU16(this, &rec.value_idcode);
    if (rc == 0) rc = EnterSizelessType(this, rec.idcode, kTagAssocArray);
    if (rc != 0) return rc;
    rec.max_elem_count = MaxElemCount(this, rec.idcode);
    SendDataTypeCB(QWAX_TCB_DT_ASSOC_ARRAY, &rec);
    return 0;
}

qwaxRC qwrDisk::DataTypeBlk_ReadDynamicArray() {
    // Dynamic arrays share the queue's record layout and callback struct; the callback code and
    // the type code in the map tell the two apart.
    qwaxTreeCBDataDTQueue rec{};
    qwaxRC rc = ReadU16(this, &rec.idcode);
    if (rc == 0) rc = ReadU16(this, &rec.elem_idcode);
    if (rc == 0) rc = EnterSizelessType(this, rec.idcode, kTagDynamicArray);
    if (rc != 0) return rc;
    rec.max_elem_count = MaxElemCount(this, rec.idcode);
    SendDataTypeCB(QWAX_TCB_DT_DYNAMIC_ARRAY, &rec);
    return 0;
}

