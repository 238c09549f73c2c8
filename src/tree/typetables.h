// Per-file tables of user-defined data types and the var extra information.
//
// The data-type map keeps, for every user data-type idcode read from the
// data-type stream, its kind (the record's tag), the value-change data type
// that decides how value changes of vars of that type are decoded, a
// std_logic flag and a size. The attribute table keeps every attribute
// definition by its handle (the attribute's data-type idcode). The extra
// information of vars (tree/extrainf.h) lives in a region of its own.
//
// Everything here belongs to the reader data (qwrData20::types) and is
// released with it.
#pragma once

#include <cstdint>

#include "qwaxTypes.h"

struct sysHashStruct;
struct sysPool;
struct _vmalloc_s;
struct qwrBufferRec;
struct qwrScanBuf;

// ---- the data-type map -------------------------------------------------------

// Data-type idcodes below this one are predefined; user types start here.
constexpr int QWR_FIRST_USER_DT_IDCODE = 512;

// Value layouts of value changes (bits 8-11 of a map entry's info word).
// Codes 1 to 7 are produced by qwrDisk::FigureOutCLangDataType.
enum qwaxValueChangeDataType : int {
    QWAX_VC_DT_UNKNOWN = 0,
};

// One user data type.
struct qwrDataTypeMap {
    qwrDataTypeMap* next;       // bucket link
    uint16_t dt_idcode;         // the key
    uint16_t parent_dt_idcode;  // parent class of a class type, 0 none
    uint32_t info;              // QWR_DTMAP_* below
    uint32_t size;              // element or object size in bytes
};

constexpr uint32_t QWR_DTMAP_TYPE_CODE = 0x000000FFu;   // the data-type record's tag; 0xFF until read
constexpr uint32_t QWR_DTMAP_VC_DT = 0x00000F00u;       // qwaxValueChangeDataType
constexpr unsigned QWR_DTMAP_VC_DT_SHIFT = 8;
constexpr uint32_t QWR_DTMAP_STD_LOGIC = 1u << 12;      // a user-defined std_logic

// ---- attributes ----------------------------------------------------------------

// The data type of an attribute (from its record's tag).
enum qwaxDataType : int {
    qwaxDT_unknown_type = 0,
    qwaxDT_user_defined = 1,
    qwaxDT_logic = 2,
    qwaxDT_bool = 3,
    qwaxDT_char = 4,
    qwaxDT_string = 5,
    qwaxDT_int32 = 6,
    qwaxDT_int64 = 7,
    qwaxDT_uint32 = 8,
    qwaxDT_uint64 = 9,
    qwaxDT_float = 10,
    qwaxDT_double = 11,
    qwaxDT_enum = 12,
    qwaxDT_reference = 13,
    qwaxDT_event = 14,
    qwaxDT_sv_enum = 15,
    qwaxDT_mda = 16,
    qwaxDT_sv_logic = 17,
    qwaxDT_sv_reg = 18,
    qwaxDT_sv_bit = 19,
    qwaxDT_sv_long_int = 20,
    qwaxDT_sv_long_uint = 21,
    qwaxDT_sv_int = 22,
    qwaxDT_sv_uint = 23,
    qwaxDT_sv_integer = 24,
    qwaxDT_sv_uinteger = 25,
    qwaxDT_sv_short_int = 26,
    qwaxDT_sv_short_uint = 27,
    qwaxDT_sv_byte_int = 28,
    qwaxDT_sv_byte_uint = 29,
    qwaxDT_sv_real = 30,
    qwaxDT_sv_short_real = 31,
    qwaxDT_sv_time = 32,
    qwaxDT_sv_reference = 33,
    qwaxDT_sv_string = 34,
    qwaxDT_sv_char = 35,
    qwaxDT_sv_event = 36,
    qwaxDT_sv_mda = 37,
    qwaxDT_sv_class_attr = 38,
    qwaxDT_raw_string = 39,
};
constexpr int QWAX_DATA_TYPE_COUNT = 40;

// The name, bytes-per-bit code and element size of an attribute data type
// (0..38); null for other values.
struct qwaxDataTypeDesc {
    const char* name;
    uint8_t bytes_per_bit;
    uint8_t unit_size;
};
const qwaxDataTypeDesc* qwaxGetDataTypeDesc(int dataType);

// The enumeration part of an enumeration attribute.
struct qwrAttrElem_ExtraInf_Enum {
    uint16_t literal_count;
    uint32_t value_length;  // bytes of one value
    uint8_t value_type;     // qwaxEnumValueType
    char** literals;
    void** values;
};

// One attribute definition.
struct qwrAttrElem {
    qwrAttrElem* next;    // bucket link
    void* reserved;       // 0
    char* name;           // the element's own copy
    qwaxDataType data_type;
    uint32_t handle;      // the attribute's data-type idcode: the key
    int32_t larridx;
    int32_t rarridx;
    uint32_t size;        // bytes of the attribute's value
    uint8_t hidden;
    uint8_t reserved2;
    uint16_t meta_info;
    uint32_t radix;
    qwrAttrElem_ExtraInf_Enum* enum_inf;  // enumeration attributes only
};

// ---- classes and packed types ---------------------------------------------------

// One class of the class table (data-type record 9), keyed by dt_idcode.
struct qwrClassElem {
    qwrClassElem* next;     // bucket link
    void* reserved;         // 0
    char* name;             // the element's own copy
    uint16_t dt_idcode;     // the key
    uint16_t attr_count;
    uint16_t* attr_handles; // the element's own copy
    uint32_t total_size;    // the sum of the attributes' sizes
};

// A packed struct or union: field i has a name, a data type and a bit offset.
struct qwrPackedStructElem {
    char* name;
    uint32_t field_count;
    uint32_t total_size;
    char** field_names;
    uint16_t* field_dt_idcodes;
    uint32_t* field_offsets;
};

// A packed array of dim dimensions.
struct qwrPackedArrayElem {
    char* name;
    uint16_t dim;
    uint32_t total_size;
    int32_t* left_idx;
    int32_t* right_idx;
    uint16_t elem_dt_idcode;
};

// One packed type of the packed-element table, keyed by dt_idcode; def is a
// qwrPackedStructElem (struct, union) or a qwrPackedArrayElem (array).
struct qwrPackedElem {
    qwrPackedElem* next;  // bucket link
    void* def;
    uint16_t dt_idcode;   // the key
    uint8_t kind;         // the data-type record's tag: 10 struct, 12 union, 11 array
};

// The idcode a client sees for user data type *dt: while a source of a
// virtual file is read, its place in the virtual file's idcode space
// (predefined idcodes stay). The tables keep the file's own idcodes. 0, or
// -1 when the idcode has no place there ("Encode DT idcode failiure.\n").
qwaxRC qwrTreeShownDtIdcode(class qwrDisk* disk, uint16_t* dt);

// The data-type string buffer of the reader data (lent by its buffer pool on
// first need): 0; -1 without a buffer pool or when none can be lent ("Memory
// is exhausted: failed to allocate a buffer.\n").
qwaxRC qwrTreeDtStrBuf(class qwrDisk* disk, qwrBufferRec** out);

// ---- the per-file tables -----------------------------------------------------------

struct qwrTypeTables {
    qwrTypeTables() = default;
    ~qwrTypeTables() { Release(); }
    qwrTypeTables(const qwrTypeTables&) = delete;
    qwrTypeTables& operator=(const qwrTypeTables&) = delete;

    // Frees every table, region and buffer and nulls them (may run twice).
    void Release();

    // Data-type map ("DataTypeMapPool", table "data_type").
    sysPool* dt_map_pool = nullptr;
    sysHashStruct* dt_map = nullptr;

    // Attributes ("qwrAttrElemPool", region "qwrAttrVM" for names and
    // enumeration parts).
    sysPool* attr_pool = nullptr;
    _vmalloc_s* attr_vm = nullptr;
    sysHashStruct* attr_table = nullptr;

    // Classes ("qwrClassElemPool", region "qwrClassVM" for names and handles)
    // and packed types (region "qwrPackedVM" for the elements and all they
    // own). Released by ReleaseComposite().
    sysPool* class_pool = nullptr;
    _vmalloc_s* class_vm = nullptr;
    sysHashStruct* class_table = nullptr;
    _vmalloc_s* packed_vm = nullptr;
    sysHashStruct* packed_table = nullptr;
    void ReleaseComposite();

    // Extra information of vars: records and everything they own.
    _vmalloc_s* extra_inf_vm = nullptr;

    // The data-type string buffer (lent by the reader data's buffer pool,
    // which owns it) and the data-type scan buffer (buffer type 2).
    qwrBufferRec* dt_str_buf = nullptr;
    qwrScanBuf* dt_sbuf = nullptr;
};
