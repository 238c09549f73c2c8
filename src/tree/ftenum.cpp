// Field enums as data types. A module-base file keeps its enumerations as
// field types; a client reading it without module-base callbacks knows data
// types only, so each field enum (and VHDL physical type) is reported as a
// data type under a dummy data-type idcode of its own, and its leaves carry
// that idcode. Dummy idcodes follow the file's largest data-type idcode (a
// finished file) or count down from 0xFFFF (a file still being written).
#include <cstdint>
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "qwaxTreeCB.h"
#include "sys/hash.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/pool.h"
#include "tree/fieldtypes.h"
#include "tree/treeinternal.h"
#include "tree/typetables.h"

namespace {

// One pair of the field-enum map: the key is the field-type idcode, the value the real data-type
// idcode given out for it. The virtual idcode a client may see is not stored; Shown derives it
// anew on each request.
struct qwrEnumFt2DtMapping {
    qwrEnumFt2DtMapping* next;
    int32_t ft_idcode;
    int32_t dt_idcode;
};

// Both arguments are whole map entries, so a lookup passes a probe entry in which ft_idcode alone
// is filled.
int MapEq(const void* elem, const void* key) {
    return static_cast<const qwrEnumFt2DtMapping*>(elem)->ft_idcode ==
           static_cast<const qwrEnumFt2DtMapping*>(key)->ft_idcode;
}
unsigned MapHash(const void* key, const sysHashStruct*) {
    return static_cast<unsigned>(static_cast<const qwrEnumFt2DtMapping*>(key)->ft_idcode);
}

// Called from the creation path, so the pool and table come into being with the first dummy
// idcode; until then the lookup below meets a null table.
qwaxRC PrepareEnumFt2DtMapping(qwrFieldTables& t) {
    return qwrFieldMakeTable(t.enum_pool, t.enum_table, "qwrEnumFt2DtMapPool", sizeof(qwrEnumFt2DtMapping), MapEq,
                             MapHash, "enum_ft2dt", "qwrDisk::PrepareEnumFt2DtMapping");
}

// Returns -1 both when no table stands yet and when the field type has no entry;
// GetEnumDummyDTIdcode takes either as the sign to create one.
int GetEnumFtDtMapByFieldIdcode(qwrFieldTables& t, int ft) {
    if (t.enum_table == nullptr) return -1;
    qwrEnumFt2DtMapping probe{};
    probe.ft_idcode = ft;
    const auto* e = static_cast<const qwrEnumFt2DtMapping*>(sysHashFind(t.enum_table, &probe));
    return e != nullptr ? e->dt_idcode : -1;
}

qwaxRC CreateOneDummyDTIdcode(qwrDisk* disk, qwrFieldTables& t, int ft, int& out) {
    out = -1;
    const qwrData20& d = *disk->data20;
    // The counter moves before the checks, so a failed attempt still uses up its number. With a
    // largest data-type idcode of 600, a finished file gives 601, 602 and so on; an unfinished one
    // gives 65534 first, then 65533.
    ++t.dummy_dt_count;
    const int64_t maxDt = d.flush_hdr.max_dt_idcode;
    const bool finished = d.flush_hdr.file_status == qwaxFS_finished;
    const int64_t id = finished ? maxDt + t.dummy_dt_count : 0xFFFF - int64_t{t.dummy_dt_count};
    // A finished file's idcodes grow upwards and must still fit the 16-bit idcode of the records
    // sent to the client; an unfinished file's fall and must not drop below the largest idcode
    // known so far.
    if (finished ? id > 0xFFFF : id < maxDt) {
        sysWarn("Data type idcode has been exhausted.\n");
        return -1;
    }
    if (PrepareEnumFt2DtMapping(t) != 0) {
        sysWarn("CreateEnumFtDtMap(): memory has been exhausted.\n");
        return -1;
    }
    auto* e = static_cast<qwrEnumFt2DtMapping*>(sysGetPool(t.enum_pool));
    if (e == nullptr) {
        sysWarn("CreateEnumFtDtMap(): memory has been exhausted.\n");
        return -1;
    }
    e->next = nullptr;
    e->ft_idcode = ft;
    e->dt_idcode = static_cast<int32_t>(id);
    // The key must stand in the entry before this call, because the table hashes and compares by
    // ft_idcode.
    sysHashAdd(t.enum_table, e);
    out = static_cast<int>(id);
    return 0;
}

// The dummy data type's map entry of an enumeration reported as kind 6 or
// 52: its type code, value kind by literal count and the std_logic mark.
qwaxRC EnterDummyEnum(qwrDisk* disk, int dt, uint8_t typeCode, uint32_t size, uint32_t count, char** literals) {
    // A type reported again keeps its entry: the type code and size of the first report stay, and
    // just the value kind and the std_logic mark are brought up to date.
    qwrDataTypeMap* e = disk->GetDataTypeMapByDataTypeIdcode(dt);
    if (e == nullptr) {
        e = disk->CreateDataTypeMapAfterProbe(dt, 3, size);
        if (e == nullptr) return -1;
        // The type code set at creation is cleared first, since or-ing typeCode onto it would mix
        // the two codes.
        e->info &= ~QWR_DTMAP_TYPE_CODE;
        e->info |= typeCode;
    }
    // Up to 256 literals give value kind 1, and 257 or more give 2.
    const uint32_t vc = count <= 256 ? 1u : 2u;
    e->info = (e->info & ~QWR_DTMAP_VC_DT) | vc << QWR_DTMAP_VC_DT_SHIFT;
    if (!(e->info & QWR_DTMAP_STD_LOGIC) && qwrDisk::IsEnumStdLogic(count, literals)) e->info |= QWR_DTMAP_STD_LOGIC;
    return 0;
}

// The idcode a client sees.
qwaxRC Shown(qwrDisk* disk, int dt, int& out) {
    // Idcodes up to 511 are passed on unchanged even under virtual operation; those from 512 on
    // are encoded. On failure out still holds the real idcode, so a caller must go by the return
    // code.
    out = dt;
    if (!disk->GetIsVrtlOperation()) return 0;
    uint16_t v = 0;
    if (dt > 511 && disk->__EncodeRealDTIdcodeToVrtlDTIdcode(static_cast<uint16_t>(dt), &v) != 0) {
        sysWarn("Encode DT idcode failiure.\n");
        return -1;
    }
    if (dt > 511) out = v;
    return 0;
}

// Sends through conv_cb, because tree.cb is null while a conversion runs. Outside a conversion
// conv_cb is null and nothing is sent.
void Report(qwrDisk* disk, int kind, void* rec) {
    qwrFieldTables& t = *disk->data20->ftypes;
    if (t.conv_cb != nullptr)
        (void)t.conv_cb(static_cast<qwaxTreeCBType>(kind), disk->data20->tree->client_data, rec);
}

}  // namespace

// The table goes before the pool that holds its entries. Counter and block index return to zero
// too, so that a later conversion numbers from the start and reads from the first block again.
void qwrReleaseEnumMap(qwrFieldTables& t) {
    if (t.enum_table != nullptr) {
        sysHashFree(t.enum_table);
        qwrFree(t.enum_table);
        t.enum_table = nullptr;
    }
    if (t.enum_pool != nullptr) sysDestroyPool(t.enum_pool);
    t.enum_pool = nullptr;
    t.dummy_dt_count = 0;
    t.conv_blk_idx = 0;
    t.conv_running = 0;
    t.conv_cb = nullptr;
}

bool IsNeedConvertEnumFromFieldTypeToDataType(qwrDisk* disk) {
    if (!qwaxIsMagic20(disk->magic) || disk->data20 == nullptr) return false;
    const qwrData20& d = *disk->data20;
    // The extended close header is consulted only after has_extend_close says that the file has
    // one.
    return disk->IsEnableModuleBase() && !disk->IsEnableModuleBaseCallBack() && d.fixed_hdr.has_extend_close != 0 &&
           d.extend_close_hdr.field_type_enum_count != 0;
}

// Looks the field type up and creates an idcode on a miss, so repeated requests for one enum share
// a single real idcode. The result is the client's form of it, which differs from the map's under
// virtual operation.
qwaxRC GetEnumDummyDTIdcode(qwrDisk* disk, int ft_idcode, int& dt_idcode) {
    qwrFieldTables& t = *disk->data20->ftypes;
    int dt = GetEnumFtDtMapByFieldIdcode(t, ft_idcode);
    if (dt == -1 && CreateOneDummyDTIdcode(disk, t, ft_idcode, dt) != 0) {
        dt_idcode = -1;
        return -1;
    }
    return Shown(disk, dt, dt_idcode);
}

qwaxRC ConvertEnumFromFieldTypeToDataType(qwrDisk* disk) {
    if (!qwaxIsMagic20(disk->magic) || disk->data20 == nullptr) return -1;
    qwrFieldTables& t = *disk->data20->ftypes;
    qwrTreeData& tree = *disk->data20->tree;
    // The tree callback is parked in conv_cb for the length of the read, so code that reports
    // through tree.cb stays silent. Calls must not nest: an inner one would park the null
    // callback, and the outer one would then restore null.
    t.conv_running = 1;
    t.conv_cb = tree.cb;
    tree.cb = nullptr;
    const qwaxRC rc = disk->ReadFieldTypeDef(t.conv_blk_idx);
    // Restored before the result is looked at, so a failed read also leaves the client's callback
    // in place.
    tree.cb = t.conv_cb;
    t.conv_cb = nullptr;
    t.conv_running = 0;
    return rc;
}

qwaxRC CallBackEnumWithDataType(qwrDisk* disk, qwaxTreeCBDataFieldEnum* rec) {
    int dt = 0;
    if (rec == nullptr || GetEnumDummyDTIdcode(disk, rec->idcode, dt) != 0) return -1;
    qwrFieldTables& t = *disk->data20->ftypes;
    // Two idcodes are in use from here: dt goes into the client's record, real is the key of the
    // reader's own data-type map. They differ under virtual operation.
    int real = GetEnumFtDtMapByFieldIdcode(t, rec->idcode);
    // The count is capped because the record's field has 16 bits: 70000 literals are reported as
    // 65535, where a plain cast would give 4464.
    const uint32_t n = rec->literal_count > 0xFFFF ? 0xFFFF : rec->literal_count;
    // Bases 66 to 72 are reported as a plain enum, by literals alone; any other base takes the
    // form below, which also carries the values and their width.
    if (rec->base_idcode >= 66 && rec->base_idcode <= 72) {
        if (EnterDummyEnum(disk, real, 0, 0, n, rec->literals) != 0) return -1;
        qwaxTreeCBDataEnum out{};
        out.idcode = static_cast<uint16_t>(dt);
        out.literal_count = static_cast<uint16_t>(n);
        out.literals = rec->literals;
        Report(disk, QWAX_TCB_DT_ENUM, &out);
        return 0;
    }
    const int size = disk->GetFieldElementSizeByIdcode(rec->idcode);
    // The size can be negative (-1 when it cannot be computed, -4 for a value of zero bytes); both
    // become 0 here, which makes lbitnum -1 below. A size of 4 gives the range 3 to 0 and a value
    // length of 4.
    const uint32_t bytes = size > 0 ? static_cast<uint32_t>(size) : 0;
    if (EnterDummyEnum(disk, real, 8, bytes, n, rec->literals) != 0) return -1;
    qwaxTreeCBDataEnum3 out{};
    out.idcode = static_cast<uint16_t>(dt);
    out.value_type = 2;
    char unknown[] = "Unknown";
    out.name = rec->name != nullptr ? rec->name : unknown;
    out.lbitnum = static_cast<int32_t>(bytes) - 1;
    out.rbitnum = 0;
    out.value_length = bytes;
    out.literal_count = static_cast<uint16_t>(n);
    out.literals = rec->literals;
    out.values = rec->values;
    Report(disk, QWAX_TCB_DT_ENUM3, &out);
    return 0;
}

qwaxRC CallBackPhysicalWithDataType(qwrDisk* disk, qwaxTreeCBDataFieldVhdlPhysical* rec) {
    int dt = 0;
    if (rec == nullptr || GetEnumDummyDTIdcode(disk, rec->idcode, dt) != 0) return -1;
    // Base 70 has a report of its own that carries just the idcode; bounds and units are left out.
    if (rec->base_idcode == 70) {
        qwaxTreeCBDataIntHnL out{static_cast<uint16_t>(dt)};
        Report(disk, QWAX_TCB_DT_INT_HNL, &out);
        return 0;
    }
    qwaxTreeCBDataPhysical out{};
    out.idcode = static_cast<uint16_t>(dt);
    out.left_bound = static_cast<double>(rec->left_bound);
    out.right_bound = static_cast<double>(rec->right_bound);
    // The first unit name serves as the base unit, and a type without units reports null.
    out.base_unit = rec->unit_count != 0 && rec->unit_names != nullptr ? rec->unit_names[0] : nullptr;
    Report(disk, QWAX_TCB_DT_PHYSICAL, &out);
    // The closing record follows at once, since no further units are reported between the two.
    Report(disk, QWAX_TCB_DT_PHYSICAL_END, nullptr);
    return 0;
}
