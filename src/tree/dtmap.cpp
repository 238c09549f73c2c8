// The data-type map, the value-change data type of a data type, the
// std_logic tests and the attribute table.
//
// Both tables are intrusive hash tables (sys/hash.h) keyed by a 16-bit
// idcode. The key is hashed on the idcode alone: a class's parent idcode is
// set after the entry is linked, so a hash that took it in would lose the
// entry at the next growth. A creation looks its key up itself, so an entry
// always lands in its own bucket and is never made twice.
#include <cstring>

#include "file/qwrData.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "qwaxHdrEnums.h"
#include "sys/hash.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/pool.h"
#include "sys/workbuf.h"
#include "tree/typetables.h"

// The reader data holds this layer's state record (file/qwrData20.h).
QWR_OWNED_DEFINE(qwrTypeTables)

namespace {

// Both tables start with this bucket count. The hash functions return the raw key and leave the
// reduction to a bucket to the hash library.
constexpr unsigned kBuckets = 2048;

// Only dt_idcode is compared, so a lookup can pass a zeroed probe with just that field set.
int DtMapEq(const void* elem, const void* key) {
    return static_cast<const qwrDataTypeMap*>(elem)->dt_idcode == static_cast<const qwrDataTypeMap*>(key)->dt_idcode;
}
unsigned DtMapHash(const void* key, const sysHashStruct*) { return static_cast<const qwrDataTypeMap*>(key)->dt_idcode; }
// Attributes are matched by handle alone. Two entries with one handle but different names count as
// the same attribute.
int AttrEq(const void* elem, const void* key) {
    return static_cast<const qwrAttrElem*>(elem)->handle == static_cast<const qwrAttrElem*>(key)->handle;
}
unsigned AttrHash(const void* key, const sysHashStruct*) { return static_cast<const qwrAttrElem*>(key)->handle; }

// The data-type tables of either generation's reader data, or null; any
// other magic prints the magic message and fails the consistency check.
qwrTypeTables* TablesFor(const qwrDisk* disk, const char* name) {
    // The result is borrowed from the reader data. Null covers both missing reader data and
    // missing tables, so callers test once for both.
    if (qwaxIsMagic20(disk->magic)) return disk->data20 ? disk->data20->types.get() : nullptr;
    if (disk->magic == QWAX_MAGIC_1X) return disk->data ? disk->data->types.get() : nullptr;
    sysWarn("Magic num error in %s().\n", name);
    QWR_CHECK(false);
    return nullptr;
}

// Takes the pointer by reference so the owner's field ends up null and a second call does nothing.
// sysHashFree releases what the table holds inside, then qwrFree releases the struct, which was
// allocated separately with qwrCalloc.
void DestroyTable(sysHashStruct*& t) {
    if (t == nullptr) return;
    sysHashFree(t);
    qwrFree(t);
    t = nullptr;
}

// The data type value is the row index, so rows must keep their order: int64 is row 7. In each row
// the second number is the base-2 logarithm of the third, as in 3 and 8 for int64 or 1 and 2 for
// enum.
const qwaxDataTypeDesc kDataTypeDescs[QWAX_DATA_TYPE_COUNT - 1] = {
    {"unknown_type", 0, 1}, {"user_defined", 0, 1}, {"logic", 0, 1},         {"bool", 0, 1},
    {"char", 0, 1},         {"string", 2, 4},       {"int32", 2, 4},         {"int64", 3, 8},
    {"uint32", 2, 4},       {"uint64", 3, 8},       {"float", 2, 4},         {"double", 3, 8},
    {"enum", 1, 2},         {"reference", 2, 4},    {"event", 0, 1},         {"sv_enum", 0, 1},
    {"mda", 2, 4},          {"sv_logic", 0, 1},     {"sv_reg", 0, 1},        {"sv_bit", 0, 1},
    {"sv_long_int", 0, 1},  {"sv_long_uint", 0, 1}, {"sv_int", 0, 1},        {"sv_uint", 0, 1},
    {"sv_integer", 0, 1},   {"sv_uinteger", 0, 1},  {"sv_short_int", 0, 1},  {"sv_short_uint", 0, 1},
    {"sv_byte_int", 0, 1},  {"sv_byte_uint", 0, 1}, {"sv_real", 3, 8},       {"sv_short_real", 2, 4},
    {"sv_time", 0, 1},      {"sv_reference", 2, 4}, {"sv_string", 2, 4},     {"sv_char", 0, 1},
    {"sv_event", 0, 1},     {"sv_mda", 2, 4},       {"sv_class_attr", 2, 4},
};

}  // namespace

const qwaxDataTypeDesc* qwaxGetDataTypeDesc(int dataType) {
    // The highest enumerator value, QWAX_DATA_TYPE_COUNT - 1, has no row and gets null like any
    // value out of range.
    if (dataType < 0 || dataType >= QWAX_DATA_TYPE_COUNT - 1) return nullptr;
    return &kDataTypeDescs[dataType];
}

// Fetches the buffer on first use and hands out the same one afterwards. The caller must pass a
// disk whose data20 and types are set. On failure *out is left untouched.
qwaxRC qwrTreeDtStrBuf(qwrDisk* disk, qwrBufferRec** out) {
    qwrTypeTables& t = *disk->data20->types;
    if (t.dt_str_buf == nullptr) {
        qwrBufferPool* pool = disk->data20->dynamic_buf_pool;
        if (pool == nullptr) {
            QWR_CHECK(false);
            return -1;
        }
        if (pool->GetBuffer(&t.dt_str_buf) != 0) {
            // Clearing the field makes the next call try again instead of returning whatever a
            // failed GetBuffer left there.
            t.dt_str_buf = nullptr;
            sysWarn("Memory is exhausted: failed to allocate a buffer.\n");
            return -1;
        }
    }
    *out = t.dt_str_buf;
    return 0;
}

// Each table goes before the pool its entries live in, because the hash links are inside those
// entries. The fields are set to null so that later readiness tests see nothing allocated.
void qwrTypeTables::Release() {
    DestroyTable(dt_map);
    if (dt_map_pool) sysDestroyPool(dt_map_pool);
    dt_map_pool = nullptr;
    DestroyTable(attr_table);
    if (attr_pool) sysDestroyPool(attr_pool);
    attr_pool = nullptr;
    if (attr_vm) sysVmClose(attr_vm);
    attr_vm = nullptr;
    ReleaseComposite();
    if (extra_inf_vm) sysVmClose(extra_inf_vm);
    extra_inf_vm = nullptr;
    qwrDisk::FreeScanBuf(&dt_sbuf);
    dt_str_buf = nullptr;  // the buffer pool owns it
}

// ---- data-type map -------------------------------------------------------------

qwaxRC qwrDisk::GetDataTypeMapReady() {
    qwrTypeTables* tables = TablesFor(this, "GetDataTypeMapReady");
    if (tables == nullptr) return -1;
    qwrTypeTables& t = *tables;
    // Ready means both pool and table exist. If an earlier call made the pool but failed on the
    // table, the pool was kept, and this call goes on to build just the table.
    if (t.dt_map_pool != nullptr && t.dt_map != nullptr) return 0;
    if (t.dt_map_pool == nullptr) {
        t.dt_map_pool = sysCreatePool("DataTypeMapPool", sizeof(qwrDataTypeMap));
        if (t.dt_map_pool == nullptr) {
            sysWarn("Memory resources are exhausted for DataTypeMapPool.\n");
            return -3;
        }
    }
    auto* table = static_cast<sysHashStruct*>(qwrCalloc(1, sizeof(sysHashStruct), "qwrDisk::GetDataTypeMapReady"));
    if (table == nullptr || sysHashInit(table, kBuckets, 2, 0, DtMapEq, DtMapHash, "data_type", nullptr) != 0) {
        qwrFree(table);
        sysWarn("Memory resources are exhausted for DataTypeMapHS.\n");
        return -3;
    }
    // Stored only after sysHashInit has succeeded, so dt_map never points to a half-built table.
    t.dt_map = table;
    return 0;
}

// An entry that already exists is returned as it is; the type and size arguments are then ignored.
// Null means no tables or no memory.
qwrDataTypeMap* qwrDisk::CreateDataTypeMapAfterProbe(int dt_idcode, int vc_data_type, uint32_t size) {
    qwrTypeTables* tables = TablesFor(this, "CreateDataTypeMapAfterProbe");
    if (tables == nullptr || GetDataTypeMapReady() != 0) return nullptr;
    qwrTypeTables& t = *tables;
    qwrDataTypeMap probe{};
    // The key keeps 16 bits, so 65537 would be looked up and stored as 1.
    probe.dt_idcode = static_cast<uint16_t>(dt_idcode);
    // sysHashInsert below depends on this lookup having just missed on the same key, so put no
    // other operation on the table between them.
    if (auto* found = static_cast<qwrDataTypeMap*>(sysHashLookup(t.dt_map, &probe))) return found;
    auto* e = static_cast<qwrDataTypeMap*>(sysGetPool(t.dt_map_pool));
    if (e == nullptr) return nullptr;
    std::memset(e, 0, sizeof *e);
    e->dt_idcode = probe.dt_idcode;
    // Packs the low four bits of the type above a low byte of all ones. A type of 3 gives 3 <<
    // QWR_DTMAP_VC_DT_SHIFT, or-ed with 0xFF; a type of 19 would be cut to 3 as well.
    e->info = (static_cast<uint32_t>(vc_data_type) & 0xFu) << QWR_DTMAP_VC_DT_SHIFT | 0xFFu;
    e->size = size;
    sysHashInsert(t.dt_map, e);
    return e;
}

// A pure query: it does not build the table, and null means either that no table exists yet or
// that the idcode has no entry.
qwrDataTypeMap* qwrDisk::GetDataTypeMapByDataTypeIdcode(int dt_idcode) {
    const qwrTypeTables* tables = TablesFor(this, "GetDataTypeMapByDataTypeIdcode");
    if (tables == nullptr || tables->dt_map == nullptr) return nullptr;
    qwrDataTypeMap probe{};
    probe.dt_idcode = static_cast<uint16_t>(dt_idcode);
    return static_cast<qwrDataTypeMap*>(sysHashFind(tables->dt_map, &probe));
}

int qwrDisk::GetCLangDataTypeByDataTypeIdcode(int dt_idcode) {
    if (TablesFor(this, "GetCLangDataTypeByDataTypeIdcode") == nullptr) return 0;
    const qwrDataTypeMap* e = GetDataTypeMapByDataTypeIdcode(dt_idcode);
    // Undoes the packing done at creation. A result of 0 does not tell a missing entry from one
    // stored with type 0.
    return e ? static_cast<int>((e->info & QWR_DTMAP_VC_DT) >> QWR_DTMAP_VC_DT_SHIFT) : 0;
}

int qwrDisk::FigureOutCLangDataType(int dt_idcode, int bytes_per_bit_code) {
    if (TablesFor(this, "FigureOutCLangDataType") == nullptr) return 0;
    if (dt_idcode >= QWR_FIRST_USER_DT_IDCODE) {
        // Checked separately because the getter below returns 0 for a missing entry too, and only
        // that case deserves the warnings. The bytes-per-bit code plays no part for user data
        // types.
        if (GetDataTypeMapByDataTypeIdcode(dt_idcode) == nullptr) {
            sysWarn("Unexpected data type idcode (%u) found.\n", static_cast<unsigned>(dt_idcode));
            sysWarn("Try to make it right and continue running.\n");
            return 0;
        }
        return GetCLangDataTypeByDataTypeIdcode(dt_idcode);
    }
    // Rows of predefined data types by bytes-per-bit code 0..3; 0 unknown.
    static const uint8_t kRows[][4] = {
        {1, 2, 5, 6},  // 0: 0, 9-13
        {0, 0, 5, 6},  // 1: 1, 42
        {3, 3, 3, 3},  // 2: 2
        {1, 1, 1, 1},  // 3: 8
        {1, 2, 3, 6},  // 4: 32-41, 43, 44, 46, 47
        {0, 0, 3, 7},  // 5: 45
    };
    const int D = dt_idcode, B = bytes_per_bit_code;
    int row = -1;
    if (D == 0 || (D >= 9 && D <= 13))
        row = 0;
    else if (D == 1 || D == 42)
        row = 1;
    else if (D == 2)
        row = 2;
    else if (D == 8)
        row = 3;
    else if ((D >= 32 && D <= 41) || D == 43 || D == 44 || D == 46 || D == 47)
        row = 4;
    else if (D == 45)
        row = 5;
    if (row == 3 && B != 0) QWR_CHECK(false);  // data type 8 is stored one byte per bit
    // The range tests come first so neither index can leave the table. Idcode 9 with code 2 uses
    // row 0 and gives 5; idcode 45 with code 3 gives 7; idcode 20 matches no row and gives 0.
    const int vc = (row >= 0 && B >= 0 && B <= 3) ? kRows[row][B] : 0;
    if (vc == 0) sysWarn("FigureOutCLangDataType(): QWAX_VC_DT_UNKNOWN.\n");
    return vc;
}

// Predefined idcodes 35 to 38 qualify without a lookup, and other predefined ones never do. User
// idcodes need a map entry with the QWR_DTMAP_STD_LOGIC bit set. File types other than 0, 6 and 7
// always give 0.
char qwrDisk::IsUserDefinedStdLogic(int dt_idcode) {
    if (TablesFor(this, "IsUserDefinedStdLogic") == nullptr) return 0;
    const unsigned ft = GetFileType();
    if (ft != 0 && ft != 6 && ft != 7) return 0;
    if (dt_idcode >= 35 && dt_idcode <= 38) return 1;
    if (dt_idcode < QWR_FIRST_USER_DT_IDCODE) return 0;
    const qwrDataTypeMap* e = GetDataTypeMapByDataTypeIdcode(dt_idcode);
    return e && (e->info & QWR_DTMAP_STD_LOGIC) ? 1 : 0;
}

char qwrDisk::IsEnumStdLogic(uint32_t count, char** literals) {
    if (literals == nullptr) {
        QWR_CHECK(false);
        return 0;
    }
    if (count > 9) return 0;
    // strchr also matches the terminating zero, so a zero character has to be ruled out first.
    auto isLogic = [](char c) { return c != 0 && std::strchr("UX01ZWLH-", c) != nullptr; };
    for (uint32_t i = 0; i < count; ++i) {
        const char* l = literals[i];
        if (l == nullptr) {
            QWR_CHECK(false);
            return 0;
        }
        // The test on l[0] keeps an empty literal from being read past its end.
        if (!isLogic(l[0]) && !(l[0] != 0 && isLogic(l[1]))) return 0;
    }
    return 1;
}

// ---- attributes ------------------------------------------------------------------

qwaxRC qwrDisk::PrepareAttrCreation() {
    qwrData20* d = data20;
    if (d == nullptr) return -1;
    qwrTypeTables& t = *d->types;
    if (t.attr_table != nullptr) return 0;
    // Pool, string memory and table are created and dropped together, so without a table the other
    // two are expected to be null.
    if (t.attr_pool != nullptr || t.attr_vm != nullptr) QWR_CHECK(false);
    if (t.attr_pool == nullptr) t.attr_pool = sysCreatePool("qwrAttrElemPool", sizeof(qwrAttrElem));
    if (t.attr_vm == nullptr) t.attr_vm = sysVmOpen("qwrAttrVM");
    auto* table = static_cast<sysHashStruct*>(qwrCalloc(1, sizeof(sysHashStruct), "qwrDisk::PrepareAttrCreation"));
    if (t.attr_pool == nullptr || t.attr_vm == nullptr || table == nullptr ||
        sysHashInit(table, kBuckets, 0, 0, AttrEq, AttrHash, "qwrDisk::PrepareAttrCreation", nullptr) != 0) {
        // Unlike the data-type map, a failure here undoes everything, so the next call starts from
        // nothing.
        qwrFree(table);
        if (t.attr_pool) sysDestroyPool(t.attr_pool);
        if (t.attr_vm) sysVmClose(t.attr_vm);
        t.attr_pool = nullptr;
        t.attr_vm = nullptr;
        return -3;
    }
    t.attr_table = table;
    return 0;
}

// Needs PrepareAttrCreation to have succeeded and a lookup of the same handle to have just missed.
// The name is copied into attr_vm, so the caller keeps its own string; enum_inf is not taken over
// from entry.
qwaxRC qwrDisk::CreateAttrAfterProbe(qwrAttrElem* entry, qwrAttrElem** out) {
    qwrTypeTables& t = *data20->types;
    auto* e = static_cast<qwrAttrElem*>(sysGetPool(t.attr_pool));
    if (e == nullptr) return -3;
    std::memset(e, 0, sizeof *e);
    if (entry->name != nullptr) {
        const size_t n = std::strlen(entry->name) + 1;
        e->name = static_cast<char*>(sysVmAlloc(t.attr_vm, n));
        if (e->name == nullptr) {
            // The element is not in the table yet, so returning it to the pool is all the cleanup
            // needed.
            sysPutPool(t.attr_pool, e);
            return -3;
        }
        std::memcpy(e->name, entry->name, n);
    }
    e->data_type = entry->data_type;
    e->handle = entry->handle;
    e->larridx = entry->larridx;
    e->rarridx = entry->rarridx;
    e->size = entry->size;
    e->hidden = entry->hidden;
    e->meta_info = entry->meta_info;
    e->radix = entry->radix;
    sysHashInsert(t.attr_table, e);
    *out = e;
    return 0;
}

// Returns 107 when the handle was already present, 108 when an entry was made and 109 on failure,
// with *out null. A found entry is not updated from the caller's values.
int qwrDisk::ProbeAndCreateAttrInHT(qwrAttrElem* entry, qwrAttrElem** out) {
    if (auto* found = static_cast<qwrAttrElem*>(sysHashLookup(data20->types->attr_table, entry))) {
        *out = found;
        return 107;
    }
    if (CreateAttrAfterProbe(entry, out) == 0) return 108;
    sysWarn("ProbeInAttrHT(): Failed to create an attribute.\n");
    *out = nullptr;
    return 109;
}

qwaxRC qwrDisk::AddOneAttr(qwrAttrElem* entry, qwrAttrElem** out) {
    if (entry == nullptr || out == nullptr || data20 == nullptr) return -1;
    const qwaxRC rc = PrepareAttrCreation();
    if (rc != 0) {
        sysWarn("AddOneAttr(): Failed to allocate data structures.\n");
        return rc;
    }
    // Found and created both become 0, so callers cannot tell a new attribute from an existing
    // one.
    return ProbeAndCreateAttrInHT(entry, out) == 109 ? 109 : 0;
}

// The name and enum data are freed first, while elem can still be read. Afterwards the caller must
// drop the pointer.
qwaxRC qwrDisk::FreeAttr(qwrAttrElem* elem) {
    if (elem == nullptr || data20 == nullptr || data20->types->attr_vm == nullptr) {
        QWR_CHECK(false);
        return -1;
    }
    qwrTypeTables& t = *data20->types;
    if (elem->name) sysVmFree(t.attr_vm, elem->name);
    if (qwrAttrElem_ExtraInf_Enum* x = elem->enum_inf) {
        for (uint32_t i = 0; i < x->literal_count; ++i) {
            if (x->literals) sysVmFree(t.attr_vm, x->literals[i]);
            if (x->values) sysVmFree(t.attr_vm, x->values[i]);
        }
        sysVmFree(t.attr_vm, x->literals);
        sysVmFree(t.attr_vm, x->values);
        sysVmFree(t.attr_vm, x);
    }
    // The element goes back to the pool only if the table gave up this very element; the return
    // value is 0 either way.
    if (sysHashRemove(t.attr_table, elem) == elem) sysPutPool(t.attr_pool, elem);
    return 0;
}

// Only looks up, without creating the table, and returns null for an unknown handle. The entry
// still belongs to the table.
qwrAttrElem* qwrDisk::qwrGetAttrByHdl(int handle) {
    if (data20 == nullptr || data20->types->attr_table == nullptr) return nullptr;
    qwrAttrElem probe{};
    probe.handle = static_cast<uint32_t>(handle);
    return static_cast<qwrAttrElem*>(sysHashFind(data20->types->attr_table, &probe));
}
