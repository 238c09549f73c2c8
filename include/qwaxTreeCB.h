// The tree callback protocol as a client sees it: the record kinds a tree
// callback receives (qwaxTreeCBType) and the records of the kinds that the
// scope, var and data-type readers build.
//
// The reader calls the callback synchronously, once per record, in file
// order, with (kind, client data, record). A record lives on the reader's
// stack or in its buffers and is valid only during the call; every name and
// array it points at belongs to the reader. Every record is zero-filled
// before it is built, so fields the reader does not set read as 0.
//
// Pointer fields are full machine pointers. The sizes asserted below are
// those of the x86-64 build; the scope, var and tree records use natural
// alignment, the data-type records (kinds 6 to 12, 38, 41, 51, 52 and the
// attribute kinds) are packed to 4-byte alignment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qwaxTypes.h"

class qwrObject;

// ---------------------------------------------------------------------------
// Record kinds (a 32-bit enumeration, values 0 to 171).
//
// Values without an enumerator (43-47, 57-63, 85, 90-95, 106, 111, 112,
// 126-129, 154-159) are not sent by the reader, with one exception: an
// attribute record of data-type tag 101 arrives as kind 47 + its meta_info
// (meta_info >= 1), which may coincide with any value from 48 up; a receiver
// treats a kind it does not know as unknown.
// ---------------------------------------------------------------------------
enum qwaxTreeCBType : int {
    QWAX_TCB_BEGIN_TREE = 0,                // qwaxTreeCBDataBeginTree
    QWAX_TCB_SCOPE = 1,                     // qwaxTreeCBDataScope (partial load: qwaxTreeCBDataScopeLink)
    QWAX_TCB_VAR = 2,                       // qwaxTreeCBDataVar
    QWAX_TCB_UPSCOPE = 3,                   // qwaxTreeCBDataUpscope
    QWAX_TCB_END_TREE = 4,                  // qwaxTreeCBDataEndTree
    QWAX_TCB_END_ALL_TREE = 5,              // null record
    QWAX_TCB_DT_ENUM = 6,                   // qwaxTreeCBDataEnum
    QWAX_TCB_DT_INT = 7,                    // qwaxTreeCBDataInt
    QWAX_TCB_DT_FLOAT = 8,                  // qwaxTreeCBDataFloat
    QWAX_TCB_DT_PHYSICAL = 9,               // qwaxTreeCBDataPhysical
    QWAX_TCB_DT_PHYSICAL_SEC_UNIT = 10,     // qwaxTreeCBDataPhysicalSecUnit
    QWAX_TCB_DT_PHYSICAL_END = 11,          // null record
    QWAX_TCB_DT_INT_HNL = 12,               // qwaxTreeCBDataIntHnL
    QWAX_TCB_ARRAY_BEGIN = 13,              // qwaxTreeCBDataArrayBegin
    QWAX_TCB_ARRAY_END = 14,                // null record
    QWAX_TCB_RECORD_BEGIN = 15,             // qwaxTreeCBDataRecordBegin
    QWAX_TCB_RECORD_END = 16,               // null record
    QWAX_TCB_BUS_BEGIN = 17,                // qwaxTreeCBDataBusBegin
    QWAX_TCB_BUS_ELEMENT = 18,              // qwaxTreeCBDataBusElement
    QWAX_TCB_BUS_END = 19,                  // null record
    QWAX_TCB_FILE_TYPE = 20,                // the qwaxFileType value in place of the record pointer
    QWAX_TCB_SIM_VERSION = 21,              // char*: simulator version text
    QWAX_TCB_SIM_DATE = 22,                 // char*: simulation date text
    QWAX_TCB_SCALE_UNIT = 23,               // char*: scale unit text
    QWAX_TCB_STRUCT_BEGIN = 24,             // qwaxTreeCBDataStructBegin
    QWAX_TCB_STRUCT_END = 25,               // null record
    QWAX_TCB_ATTR_26 = 26,                  // attribute kinds 26-37, 39, 40, 42, 64-84, 87-89: qwaxTreeCBDataAttr
    QWAX_TCB_ATTR_27 = 27,
    QWAX_TCB_ATTR_28 = 28,
    QWAX_TCB_ATTR_29 = 29,
    QWAX_TCB_ATTR_30 = 30,
    QWAX_TCB_ATTR_31 = 31,
    QWAX_TCB_ATTR_32 = 32,
    QWAX_TCB_ATTR_33 = 33,
    QWAX_TCB_ATTR_34 = 34,
    QWAX_TCB_ATTR_35 = 35,
    QWAX_TCB_ATTR_36 = 36,
    QWAX_TCB_ATTR_37 = 37,
    QWAX_TCB_ATTR_38 = 38,                  // qwaxTreeCBDataEnumAttr
    QWAX_TCB_ATTR_39 = 39,
    QWAX_TCB_ATTR_40 = 40,
    QWAX_TCB_ATTR_41 = 41,                  // qwaxTreeCBDataEnumAttr with bit numbers
    QWAX_TCB_ATTR_42 = 42,
    QWAX_TCB_ATTR_48 = 48,                  // 48-50: only as 47 + meta_info of a tag-101 attribute
    QWAX_TCB_ATTR_49 = 49,
    QWAX_TCB_ATTR_50 = 50,
    QWAX_TCB_DT_ENUM2 = 51,                 // qwaxTreeCBDataEnum2
    QWAX_TCB_DT_ENUM3 = 52,                 // qwaxTreeCBDataEnum3
    QWAX_TCB_DT_CLASS = 53,
    QWAX_TCB_DT_PACKED_STRUCT = 54,
    QWAX_TCB_DT_PACKED_ARRAY = 55,
    QWAX_TCB_DT_PACKED_UNION = 56,
    QWAX_TCB_ATTR_64 = 64,
    QWAX_TCB_ATTR_65 = 65,
    QWAX_TCB_ATTR_66 = 66,
    QWAX_TCB_ATTR_67 = 67,
    QWAX_TCB_ATTR_68 = 68,
    QWAX_TCB_ATTR_69 = 69,
    QWAX_TCB_ATTR_70 = 70,
    QWAX_TCB_ATTR_71 = 71,
    QWAX_TCB_ATTR_72 = 72,
    QWAX_TCB_ATTR_73 = 73,
    QWAX_TCB_ATTR_74 = 74,
    QWAX_TCB_ATTR_75 = 75,
    QWAX_TCB_ATTR_76 = 76,
    QWAX_TCB_ATTR_77 = 77,
    QWAX_TCB_ATTR_78 = 78,
    QWAX_TCB_ATTR_79 = 79,
    QWAX_TCB_ATTR_80 = 80,
    QWAX_TCB_ATTR_81 = 81,
    QWAX_TCB_ATTR_82 = 82,
    QWAX_TCB_ATTR_83 = 83,
    QWAX_TCB_ATTR_84 = 84,
    QWAX_TCB_ATTR_86 = 86,                  // raw-string attribute
    QWAX_TCB_ATTR_87 = 87,
    QWAX_TCB_ATTR_88 = 88,
    QWAX_TCB_ATTR_89 = 89,
    QWAX_TCB_DT_PARTIAL_CLASS2 = 96,
    QWAX_TCB_DT_CLASS2_BEGIN = 97,
    QWAX_TCB_DT_COMPLETE_CLASS2_BEGIN = 98,
    QWAX_TCB_DT_CLASS2_MEMBER = 99,
    QWAX_TCB_DT_CLASS2_END = 100,           // null record
    QWAX_TCB_DT_STRUCT_BEGIN = 101,         // null record from the field-member expansion
    QWAX_TCB_DT_STRUCT_FIELD = 102,
    QWAX_TCB_DT_STRUCT_END = 103,           // null record
    QWAX_TCB_DT_ARRAY = 104,
    QWAX_TCB_DT_UNION_BEGIN = 105,          // null record
    QWAX_TCB_DT_UNION_END = 107,            // null record
    QWAX_TCB_DT_QUEUE = 108,
    QWAX_TCB_DT_ASSOC_ARRAY = 109,
    QWAX_TCB_DT_DYNAMIC_ARRAY = 110,
    QWAX_TCB_SV_VAR = 113,
    QWAX_TCB_SV_VAR2 = 114,
    QWAX_TCB_METHOD_VAR = 115,
    QWAX_TCB_METHOD_END = 116,              // null record
    QWAX_TCB_METHOD_THIS_VAR = 117,
    QWAX_TCB_METHOD_RETURN_VAR = 118,
    QWAX_TCB_METHOD_ARGUMENT_VAR = 119,
    QWAX_TCB_METHOD_LOCAL_VAR = 120,
    QWAX_TCB_EVENT_BEGIN_TREE = 121,        // qwaxTreeCBDataBeginTree
    QWAX_TCB_EVENT_SCOPE = 122,             // qwaxTreeCBDataScope or qwaxTreeCBDataEventScope
    QWAX_TCB_EVENT_VAR = 123,               // qwaxTreeCBDataEventVar
    QWAX_TCB_EVENT_UPSCOPE = 124,           // qwaxTreeCBDataUpscope
    QWAX_TCB_EVENT_END_TREE = 125,          // qwaxTreeCBDataEndTree
    QWAX_TCB_FT_FIELD = 130,
    QWAX_TCB_FT_ENUM = 131,
    QWAX_TCB_FT_ARRAY = 132,
    QWAX_TCB_FT_SC_BASE = 133,
    QWAX_TCB_FT_STRUCT = 134,
    QWAX_TCB_FT_SC_FIX = 135,
    QWAX_TCB_FT_C_ARRAY = 136,
    QWAX_TCB_FT_UNION = 137,
    QWAX_TCB_FT_FIFO = 138,
    QWAX_TCB_FT_TLM_FIFO = 139,
    QWAX_TCB_FT_SC_ENUM = 140,
    QWAX_TCB_FT_UNPACKED_ARRAY = 141,
    QWAX_TCB_FT_VERILOG_UNION = 142,
    QWAX_TCB_FT_UNPACKED_STRUCT = 143,
    QWAX_TCB_FT_VECTOR = 144,
    QWAX_TCB_FT_PACKED_ARRAY = 145,
    QWAX_TCB_SC_ARRAY_BEGIN = 146,          // null record
    QWAX_TCB_SC_ARRAY_END = 147,            // null record
    QWAX_TCB_SC_FIFO_BEGIN = 148,           // null record
    QWAX_TCB_SC_FIFO_END = 149,             // null record
    QWAX_TCB_OBJECT_BEGIN = 150,
    QWAX_TCB_OBJECT_END = 151,              // null record
    QWAX_TCB_SC_TLM_FIFO_BEGIN = 152,       // null record
    QWAX_TCB_SC_TLM_FIFO_END = 153,         // null record
    QWAX_TCB_FT_PACKED_STRUCT = 160,
    QWAX_TCB_FT_TAGGED_UNION = 161,
    QWAX_TCB_FT_MDF_SCOPE_DEFN = 162,
    QWAX_TCB_FORMBUS_BEGIN = 163,           // qwaxTreeCBDataFormBusBegin
    QWAX_TCB_FORMBUS_END = 164,             // null record
    QWAX_TCB_MDF_SCOPE = 165,               // qwaxTreeCBDataScopeWithDefn
    QWAX_TCB_FIELD_VAR = 166,
    QWAX_TCB_FT_VHDL_ARRAY = 167,
    QWAX_TCB_FT_RECORD = 168,
    QWAX_TCB_FT_VHDL_PHYSICAL = 169,
    QWAX_TCB_COMPOSITE_VAR = 170,
    QWAX_TCB_STREAMLINED_VAR = 171,         // qwaxTreeCBDataStreamlined
};

// First kind of the attribute records of data-type tag 101: such a record
// arrives as QWAX_TCB_ATTR_META_BASE + its meta_info.
constexpr int QWAX_TCB_ATTR_META_BASE = 47;

// ---------------------------------------------------------------------------
// Var codes carried by the var records.
// ---------------------------------------------------------------------------

// Bytes per bit of a var's values: one bit takes 1 << code bytes. Codes 0
// and 1 hold logic values (one or two bytes per bit); 2 a 4-byte float value
// and 3 an 8-byte double value.
enum qwaxBytesPerBit : int {
    QWAX_BYTES_PER_BIT_1B = 0,
    QWAX_BYTES_PER_BIT_2B = 1,
    QWAX_BYTES_PER_BIT_4B = 2,
    QWAX_BYTES_PER_BIT_8B = 3,
};

// Idcode of a member of a streamlined var that has none.
constexpr int32_t QWAX_STREAMLINED_FAKE_IDCODE = 0x7FFFFFFD;

// ---------------------------------------------------------------------------
// Scope, tree and var records.
// ---------------------------------------------------------------------------

// Bits of the flags word of a scope record.
constexpr uint32_t QWAX_SCOPE_FILE_INDEX_MASK = 0x0000FFFFu;  // source index of a virtual file
constexpr uint32_t QWAX_SCOPE_TYPE_SHIFT = 16;                // bits 16-23: scope type
constexpr uint32_t QWAX_SCOPE_TYPE_MASK = 0x00FF0000u;
constexpr uint32_t QWAX_SCOPE_HAS_MEMORY_VAR = 1u << 24;
constexpr uint32_t QWAX_SCOPE_CASE_INSENSITIVE = 1u << 25;
constexpr uint32_t QWAX_SCOPE_HIDDEN = 1u << 26;
constexpr uint32_t QWAX_SCOPE_HAS_PROPERTY_VAR = 1u << 27;
constexpr uint32_t QWAX_SCOPE_DUMMY_TOP = 1u << 28;
// Bits of the flags word of begin-tree and upscope records (bits 0-15 the
// file index as above).
constexpr uint32_t QWAX_TREE_HAS_MEMORY_VAR = 1u << 16;
constexpr uint32_t QWAX_TREE_HAS_PROPERTY_VAR = 1u << 17;

// Kinds 1 and 122 (and the first six fields of kind 165).
struct qwaxTreeCBDataScope {
    qwaxLogUOff var_pos;  // position of the scope's var list in the var stream; 0 none
    char* name;           // the scope name
    char* second_name;    // module or definition name, or null
    char* third_name;     // or null
    char* fourth_name;    // or null (files of version 2.3 and later only)
    uint32_t flags;       // QWAX_SCOPE_* bits
};

// Kind 165 (module-base scopes): the scope fields with the definition's own
// scope type, two reserved words and the definition's idcode.
struct qwaxTreeCBDataScopeWithDefn {
    qwaxLogUOff var_pos;
    char* name;
    char* second_name;
    char* third_name;
    char* fourth_name;
    uint32_t flags;
    uint32_t reserved[2];  // 0
    uint32_t defn_idcode;  // idcode of the module-base scope definition
};

// Kind 122 sent by the event tree: the scope fields (file index and scope
// type only in flags, no other names), two reserved words, the event id.
struct qwaxTreeCBDataEventScope {
    qwaxLogUOff var_pos;
    char* name;
    char* second_name;
    char* third_name;
    char* fourth_name;
    uint32_t flags;
    uint32_t reserved[2];  // 0
    int64_t event_id;      // -1 when the record carries none
};

// Kind 1 in partial-load callback mode (sent with null client data). A
// module-base scope fills the definition idcode; the last word is 0. The
// record is always this long, zero-filled, so a receiver may read every
// field whatever scope it describes.
struct qwaxTreeCBDataScopeLink {
    char* name;
    qwaxLogUOff link;      // the scope's own link
    uint32_t defn_idcode;  // module-base scope: its definition idcode; else 0
    uint32_t index;        // 0
};

// Kinds 0 and 121.
struct qwaxTreeCBDataBeginTree {
    qwaxLogUOff var_pos;    // vars that hang directly under the tree
    qwaxLogUOff tree_link;  // filled only while partial load collects end-tree records
    uint32_t flags;         // file index, QWAX_TREE_* bits
};

// Kinds 3 and 124: the end of the innermost open scope.
struct qwaxTreeCBDataUpscope {
    qwaxLogUOff var_pos;  // vars of the enclosing scope stored after the closed one
    qwaxLogUOff link;     // partial load only
    uint32_t flags;       // file index, QWAX_TREE_* bits
};

// Kinds 4 and 125.
struct qwaxTreeCBDataEndTree {
    qwrObject* reader_obj;  // the object that owns the tree (a virtual file's virtual object)
};

// Kind 2 (and the first fields of kind 166).
struct qwaxTreeCBDataVar {
    char* name;               // the var name
    int32_t idcode;           // after virtual-file mapping; QWAX_STREAMLINED_FAKE_IDCODE for a placeholder
    int32_t lbitnum;          // left bit number
    int32_t rbitnum;          // right bit number
    uint16_t dtidcode;        // data-type idcode; 0 none
    uint8_t direction;        // 0 implicit, 1 input, 2 output, 3 inout, 4 buffer, 5 linkage
    uint8_t type;             // var type byte: qwaxVarType in bits 0-5, bit 6 middle, bit 7 computed
    uint8_t bytes_per_bit;    // qwaxBytesPerBit code
    uint8_t reserved;         // zero for plain vars
    uint8_t is_dummy_var;     // 1 for a dummy var
    uint8_t is_class_var;     // 1 for a class var record
    uint8_t is_void_var;      // 1 for a void var record
    uint32_t len_descriptor;  // descriptor length; 0 none
    uint8_t* descriptor;      // descriptor bytes, null when the length is 0
    void* extra_inf;          // the var's extra information, or null
};

// Kind 123: the var record followed by the event id.
struct qwaxTreeCBDataEventVar {
    qwaxTreeCBDataVar var;
    int64_t event_id;  // -1 none
};

// Kind 13.
struct qwaxTreeCBDataArrayBegin {
    char* name;
    uint32_t size;
    uint8_t is_partial;
    uint8_t is_packed;
};

// Kind 15.
struct qwaxTreeCBDataRecordBegin {
    char* name;
    uint32_t field_count;
    uint8_t is_partial;
};

// Kind 24. struct_kind: 0 VHDL record, 1 HVL driver-load, 10 unpacked struct,
// 11 packed struct, 12 supply net, 13 supply port, 15 unpacked union, 16
// packed union, 17 tagged packed union.
struct qwaxTreeCBDataStructBegin {
    char* name;
    uint32_t field_count;
    uint8_t struct_kind;
    uint8_t is_partial;
};

// Kind 17.
struct qwaxTreeCBDataBusBegin {
    char* name;  // the bus name
};

// Kind 18.
struct qwaxTreeCBDataBusElement {
    char* name;  // the element's full-path name
};

// Kind 163.
struct qwaxTreeCBDataFormBusBegin {
    char* name;
    int32_t lbitnum;
    int32_t rbitnum;
};

// Kind 171: a streamlined var whose members are reported at once.
struct qwaxTreeCBDataStreamlined {
    char* name;
    int32_t* idcodes;         // one per member, QWAX_STREAMLINED_FAKE_IDCODE for a member without one
    uint32_t member_count;
    int32_t lbitnum;
    int32_t rbitnum;
    uint16_t dtidcode;
    uint8_t direction;
    uint8_t type;
    uint8_t bytes_per_bit;
    uint8_t reserved;         // copied from the var record
    uint32_t len_descriptor;
    uint8_t* descriptor;
    void* extra_inf;
};

// The per-bit idcodes of a streamlined var: a singly linked list.
struct qwaxStreamlinedVarIdcodeList {
    qwaxStreamlinedVarIdcodeList* next;
    int32_t index;   // a bit index of the var; 0x7FFFFFFF for the whole var
    int32_t idcode;
};

// ---------------------------------------------------------------------------
// Data-type records (packed to 4-byte alignment).
// ---------------------------------------------------------------------------
#pragma pack(push, 4)

// Kind 6.
struct qwaxTreeCBDataEnum {
    uint16_t idcode;
    uint16_t literal_count;
    char** literals;
    uint8_t flag;  // 1 for an enumeration that records x-propagation
};

// Kind 7.
struct qwaxTreeCBDataInt {
    uint16_t idcode;
    int32_t left_bound;
    int32_t right_bound;
};

// Kind 8.
struct qwaxTreeCBDataFloat {
    uint16_t idcode;
    double left_bound;
    double right_bound;
};

// Kind 9.
struct qwaxTreeCBDataPhysical {
    uint16_t idcode;
    double left_bound;
    double right_bound;
    char* base_unit;
};

// Kind 10.
struct qwaxTreeCBDataPhysicalSecUnit {
    double multiple;
    char* unit_name;
};

// Kind 12.
struct qwaxTreeCBDataIntHnL {
    uint16_t idcode;
};

// Kind 51.
struct qwaxTreeCBDataEnum2 {
    uint16_t idcode;
    uint8_t value_type;
    char* name;
    uint32_t value_length;
    uint16_t literal_count;
    char** literals;
    void** values;
};

// Kind 52.
struct qwaxTreeCBDataEnum3 {
    uint16_t idcode;
    uint8_t value_type;
    char* name;
    int32_t lbitnum;
    int32_t rbitnum;
    uint32_t value_length;
    uint16_t literal_count;
    char** literals;
    void** values;
};

// The attribute kinds (26-37, 39, 40, 42, 64-84, 86-89 and 47 + meta_info).
struct qwaxTreeCBDataAttr {
    uint16_t idcode;
    uint8_t hidden;
    char* name;
    int32_t larridx;
    int32_t rarridx;
    uint16_t meta_info;
    uint32_t radix;
};

// Kinds 38 and 41.
struct qwaxTreeCBDataEnumAttr {
    uint16_t idcode;
    uint8_t hidden;
    uint8_t value_type;
    uint32_t radix;
    char* name;
    int32_t larridx;
    int32_t rarridx;
    uint32_t value_length;
    uint16_t literal_count;
    uint16_t meta_info;
    char** literals;
    void** values;
};

#pragma pack(pop)

// ---------------------------------------------------------------------------
// Layouts of the x86-64 build.
// ---------------------------------------------------------------------------
static_assert(sizeof(void*) == 8, "the record layouts below are those of a 64-bit build");

static_assert(offsetof(qwaxTreeCBDataScope, var_pos) == 0 && offsetof(qwaxTreeCBDataScope, name) == 8 &&
                  offsetof(qwaxTreeCBDataScope, second_name) == 16 &&
                  offsetof(qwaxTreeCBDataScope, third_name) == 24 &&
                  offsetof(qwaxTreeCBDataScope, fourth_name) == 32 && offsetof(qwaxTreeCBDataScope, flags) == 40 &&
                  sizeof(qwaxTreeCBDataScope) == 48,
              "qwaxTreeCBDataScope layout");
static_assert(offsetof(qwaxTreeCBDataScopeWithDefn, flags) == offsetof(qwaxTreeCBDataScope, flags) &&
                  offsetof(qwaxTreeCBDataScopeWithDefn, reserved) == 44 &&
                  offsetof(qwaxTreeCBDataScopeWithDefn, defn_idcode) == 52 &&
                  sizeof(qwaxTreeCBDataScopeWithDefn) == 56,
              "qwaxTreeCBDataScopeWithDefn begins with the scope fields");
static_assert(offsetof(qwaxTreeCBDataEventScope, flags) == offsetof(qwaxTreeCBDataScope, flags) &&
                  offsetof(qwaxTreeCBDataEventScope, reserved) == 44 &&
                  offsetof(qwaxTreeCBDataEventScope, event_id) == 56 && sizeof(qwaxTreeCBDataEventScope) == 64,
              "qwaxTreeCBDataEventScope begins with the scope fields");
static_assert(offsetof(qwaxTreeCBDataScopeLink, link) == 8 && offsetof(qwaxTreeCBDataScopeLink, defn_idcode) == 16 &&
                  sizeof(qwaxTreeCBDataScopeLink) == 24,
              "qwaxTreeCBDataScopeLink layout");
static_assert(offsetof(qwaxTreeCBDataBeginTree, tree_link) == 8 && offsetof(qwaxTreeCBDataBeginTree, flags) == 16 &&
                  sizeof(qwaxTreeCBDataBeginTree) == 20,
              "qwaxTreeCBDataBeginTree layout");
static_assert(offsetof(qwaxTreeCBDataUpscope, link) == 8 && offsetof(qwaxTreeCBDataUpscope, flags) == 16 &&
                  sizeof(qwaxTreeCBDataUpscope) == 20,
              "qwaxTreeCBDataUpscope layout");
static_assert(sizeof(qwaxTreeCBDataEndTree) == 8, "qwaxTreeCBDataEndTree is one pointer");
static_assert(offsetof(qwaxTreeCBDataVar, name) == 0 && offsetof(qwaxTreeCBDataVar, idcode) == 8 &&
                  offsetof(qwaxTreeCBDataVar, lbitnum) == 12 && offsetof(qwaxTreeCBDataVar, rbitnum) == 16 &&
                  offsetof(qwaxTreeCBDataVar, dtidcode) == 20 && offsetof(qwaxTreeCBDataVar, direction) == 22 &&
                  offsetof(qwaxTreeCBDataVar, type) == 23 && offsetof(qwaxTreeCBDataVar, bytes_per_bit) == 24 &&
                  offsetof(qwaxTreeCBDataVar, reserved) == 25 && offsetof(qwaxTreeCBDataVar, is_dummy_var) == 26 &&
                  offsetof(qwaxTreeCBDataVar, is_class_var) == 27 && offsetof(qwaxTreeCBDataVar, is_void_var) == 28 &&
                  offsetof(qwaxTreeCBDataVar, len_descriptor) == 32 &&
                  offsetof(qwaxTreeCBDataVar, descriptor) == 40 && offsetof(qwaxTreeCBDataVar, extra_inf) == 48 &&
                  sizeof(qwaxTreeCBDataVar) == 56,
              "qwaxTreeCBDataVar layout");
static_assert(offsetof(qwaxTreeCBDataEventVar, event_id) == 56 && sizeof(qwaxTreeCBDataEventVar) == 64,
              "qwaxTreeCBDataEventVar is the var record and the event id");
static_assert(offsetof(qwaxTreeCBDataArrayBegin, size) == 8 && offsetof(qwaxTreeCBDataArrayBegin, is_partial) == 12 &&
                  offsetof(qwaxTreeCBDataArrayBegin, is_packed) == 13 && sizeof(qwaxTreeCBDataArrayBegin) == 16,
              "qwaxTreeCBDataArrayBegin layout");
static_assert(offsetof(qwaxTreeCBDataRecordBegin, field_count) == 8 &&
                  offsetof(qwaxTreeCBDataRecordBegin, is_partial) == 12 && sizeof(qwaxTreeCBDataRecordBegin) == 16,
              "qwaxTreeCBDataRecordBegin layout");
static_assert(offsetof(qwaxTreeCBDataStructBegin, field_count) == 8 &&
                  offsetof(qwaxTreeCBDataStructBegin, struct_kind) == 12 &&
                  offsetof(qwaxTreeCBDataStructBegin, is_partial) == 13 && sizeof(qwaxTreeCBDataStructBegin) == 16,
              "qwaxTreeCBDataStructBegin layout");
static_assert(sizeof(qwaxTreeCBDataBusBegin) == 8 && sizeof(qwaxTreeCBDataBusElement) == 8,
              "bus records are one name");
static_assert(offsetof(qwaxTreeCBDataFormBusBegin, lbitnum) == 8 &&
                  offsetof(qwaxTreeCBDataFormBusBegin, rbitnum) == 12 && sizeof(qwaxTreeCBDataFormBusBegin) == 16,
              "qwaxTreeCBDataFormBusBegin layout");
static_assert(offsetof(qwaxTreeCBDataStreamlined, idcodes) == 8 &&
                  offsetof(qwaxTreeCBDataStreamlined, member_count) == 16 &&
                  offsetof(qwaxTreeCBDataStreamlined, lbitnum) == 20 &&
                  offsetof(qwaxTreeCBDataStreamlined, rbitnum) == 24 &&
                  offsetof(qwaxTreeCBDataStreamlined, dtidcode) == 28 &&
                  offsetof(qwaxTreeCBDataStreamlined, direction) == 30 &&
                  offsetof(qwaxTreeCBDataStreamlined, type) == 31 &&
                  offsetof(qwaxTreeCBDataStreamlined, bytes_per_bit) == 32 &&
                  offsetof(qwaxTreeCBDataStreamlined, reserved) == 33 &&
                  offsetof(qwaxTreeCBDataStreamlined, len_descriptor) == 36 &&
                  offsetof(qwaxTreeCBDataStreamlined, descriptor) == 40 &&
                  offsetof(qwaxTreeCBDataStreamlined, extra_inf) == 48 && sizeof(qwaxTreeCBDataStreamlined) == 56,
              "qwaxTreeCBDataStreamlined layout");
static_assert(offsetof(qwaxStreamlinedVarIdcodeList, index) == 8 &&
                  offsetof(qwaxStreamlinedVarIdcodeList, idcode) == 12 && sizeof(qwaxStreamlinedVarIdcodeList) == 16,
              "qwaxStreamlinedVarIdcodeList layout");

static_assert(offsetof(qwaxTreeCBDataEnum, literal_count) == 2 && offsetof(qwaxTreeCBDataEnum, literals) == 4 &&
                  offsetof(qwaxTreeCBDataEnum, flag) == 12 && sizeof(qwaxTreeCBDataEnum) == 16,
              "qwaxTreeCBDataEnum layout");
static_assert(offsetof(qwaxTreeCBDataInt, left_bound) == 4 && offsetof(qwaxTreeCBDataInt, right_bound) == 8 &&
                  sizeof(qwaxTreeCBDataInt) == 12,
              "qwaxTreeCBDataInt layout");
static_assert(offsetof(qwaxTreeCBDataFloat, left_bound) == 4 && offsetof(qwaxTreeCBDataFloat, right_bound) == 12 &&
                  sizeof(qwaxTreeCBDataFloat) == 20,
              "qwaxTreeCBDataFloat layout");
static_assert(offsetof(qwaxTreeCBDataPhysical, right_bound) == 12 &&
                  offsetof(qwaxTreeCBDataPhysical, base_unit) == 20 && sizeof(qwaxTreeCBDataPhysical) == 28,
              "qwaxTreeCBDataPhysical is the float record and the base unit");
static_assert(offsetof(qwaxTreeCBDataPhysicalSecUnit, unit_name) == 8 && sizeof(qwaxTreeCBDataPhysicalSecUnit) == 16,
              "qwaxTreeCBDataPhysicalSecUnit layout");
static_assert(sizeof(qwaxTreeCBDataIntHnL) == 2, "qwaxTreeCBDataIntHnL is the idcode");
static_assert(offsetof(qwaxTreeCBDataEnum2, value_type) == 2 && offsetof(qwaxTreeCBDataEnum2, name) == 4 &&
                  offsetof(qwaxTreeCBDataEnum2, value_length) == 12 &&
                  offsetof(qwaxTreeCBDataEnum2, literal_count) == 16 &&
                  offsetof(qwaxTreeCBDataEnum2, literals) == 20 && offsetof(qwaxTreeCBDataEnum2, values) == 28 &&
                  sizeof(qwaxTreeCBDataEnum2) == 36,
              "qwaxTreeCBDataEnum2 layout");
static_assert(offsetof(qwaxTreeCBDataEnum3, name) == 4 && offsetof(qwaxTreeCBDataEnum3, lbitnum) == 12 &&
                  offsetof(qwaxTreeCBDataEnum3, rbitnum) == 16 && offsetof(qwaxTreeCBDataEnum3, value_length) == 20 &&
                  offsetof(qwaxTreeCBDataEnum3, literal_count) == 24 &&
                  offsetof(qwaxTreeCBDataEnum3, literals) == 28 && offsetof(qwaxTreeCBDataEnum3, values) == 36 &&
                  sizeof(qwaxTreeCBDataEnum3) == 44,
              "qwaxTreeCBDataEnum3 layout");
static_assert(offsetof(qwaxTreeCBDataAttr, hidden) == 2 && offsetof(qwaxTreeCBDataAttr, name) == 4 &&
                  offsetof(qwaxTreeCBDataAttr, larridx) == 12 && offsetof(qwaxTreeCBDataAttr, rarridx) == 16 &&
                  offsetof(qwaxTreeCBDataAttr, meta_info) == 20 && offsetof(qwaxTreeCBDataAttr, radix) == 24 &&
                  sizeof(qwaxTreeCBDataAttr) == 28,
              "qwaxTreeCBDataAttr layout");
static_assert(offsetof(qwaxTreeCBDataEnumAttr, value_type) == 3 && offsetof(qwaxTreeCBDataEnumAttr, radix) == 4 &&
                  offsetof(qwaxTreeCBDataEnumAttr, name) == 8 && offsetof(qwaxTreeCBDataEnumAttr, larridx) == 16 &&
                  offsetof(qwaxTreeCBDataEnumAttr, rarridx) == 20 &&
                  offsetof(qwaxTreeCBDataEnumAttr, value_length) == 24 &&
                  offsetof(qwaxTreeCBDataEnumAttr, literal_count) == 28 &&
                  offsetof(qwaxTreeCBDataEnumAttr, meta_info) == 30 &&
                  offsetof(qwaxTreeCBDataEnumAttr, literals) == 32 && offsetof(qwaxTreeCBDataEnumAttr, values) == 40 &&
                  sizeof(qwaxTreeCBDataEnumAttr) == 48,
              "qwaxTreeCBDataEnumAttr layout");

// ===========================================================================
// Records of the kinds sent by the readers of classes and composite data
// types, SystemVerilog and method vars, objects, field types, module-base
// definitions and partial loading, and the public var-block position.
// ===========================================================================

// The position of a var block as the tree calls hand it out and take it
// back. In a file with module-base scopes read without module-base
// callbacks it holds a pointer to a module-base record whose position
// follows its first 32-bit word; otherwise log_u. Both words 0: no var block.
union qwaxLUOff {
    qwaxLogUOff log_u;
    void* mdf_record;
};

// A range of an array dimension.
struct qwaxRangePair {
    int32_t left;
    int32_t right;
};

// Kind 0 in partial-load callback mode: the tree's link, then the record.
struct qwaxTreeCBDataBeginTreeLink {
    qwaxLogUOff link;
    qwaxTreeCBDataBeginTree tree;
};

// Kind 3 (null client data) and kind 4 in partial-load callback mode: the
// offset of the scope records below, then the link back.
struct qwaxTreeCBDataLinkPair {
    qwaxLogUOff sub_scope_off;
    qwaxLogUOff prev_link_off;
};

// Kinds 113 and 114 (SystemVerilog variables).
struct qwaxTreeCBDataSVVar {
    char* name;
    int32_t idcode;
    uint16_t dtidcode;
    uint8_t direction;
    uint8_t type;
    uint8_t reserved;
    uint8_t is_dummy_var;
    uint8_t reserved2;
    uint32_t member_count;
};

// Kind 115 (a class method). qualifier: bits 0-3 the access (0 public,
// 1 protected, 2 local), bit 5 virtual, bit 6 static, bit 7 const.
// method_type: 0 none, 1 function, 2 task.
struct qwaxTreeCBDataMethodVar {
    char* name;
    int32_t idcode;
    char* file_name;
    int32_t line_no;
    uint32_t qualifier;
    uint32_t method_type;
    int32_t dump_level;
    uint32_t var_idcode_count;
    uint32_t argument_count;
    uint32_t local_var_count;
    uint8_t type;
    uint8_t flag1;  // mask 2 bit 1
    uint8_t flag0;  // mask 2 bit 0
};

// Kind 118 (the method's return var).
struct qwaxTreeCBDataMethodReturnVar {
    char* name;
    int32_t idcode;
    uint16_t dtidcode;
    uint8_t type;
};

// Kinds 117 (this var: number is the var count), 119 (argument: number is
// its index, direction its direction code) and 120 (local var: number is
// its index).
struct qwaxTreeCBDataMethodMemberVar {
    char* name;
    int32_t idcode;
    uint32_t number;
    uint16_t dtidcode;
    uint8_t type;
    uint8_t direction;  // kind 119 only
};

// Kind 150.
struct qwaxTreeCBDataObjectBegin {
    char* name;
    uint32_t idcode;
    uint32_t field_count;
};

// Kind 166: a member var of an enumerated field type.
struct qwaxTreeCBDataFieldVar {
    qwaxTreeCBDataVar var;
    int32_t field_id;  // the enumeration's field-type idcode
};

// Kind 2 as the members of SystemC vars send it: the name, idcode and bit
// range of a var record, then the member's field-type idcode, its var type
// (40) and bytes-per-bit code.
struct qwrSCMemberRecord {
    char* name;
    int32_t idcode;
    int32_t lbitnum;
    int32_t rbitnum;
    int32_t field_id;
    uint8_t type;
    uint8_t bytes_per_bit;
};

// Kind 170 (a module-base composite signal reported whole).
struct qwaxTreeCBDataCompositeVar {
    char* name;
    uint32_t member_count;
    int32_t* member_idcodes;
    uint8_t direction;
    int32_t field_kind;
    int32_t field_id;
    int32_t level;     // the array dimension reported, else 0
    uint32_t reserved;
};

// ---- field types (kinds 130-145, 160-162, 167-169) ------------------------

// Kind 130. radix 0-6 (QWAX_ATTR_RADIX_NONE .. QWAX_ATTR_RADIX_STRING).
struct qwaxTreeCBDataField {
    char* name;
    int32_t idcode;
    int32_t base_idcode;
    uint8_t hidden;
    int32_t radix;
};

// Kinds 131 and 140: values[i] holds the element size of the base type.
struct qwaxTreeCBDataFieldEnum {
    char* name;  // or null
    int32_t idcode;
    int32_t base_idcode;
    uint32_t literal_count;
    char** literals;
    void** values;
};

// Kinds 132, 141, 145 and 167.
struct qwaxTreeCBDataFieldArray {
    int32_t idcode;
    int32_t base_idcode;
    uint32_t dim;
    qwaxRangePair* ranges;  // dim pairs, outermost first
};

// Kind 133.
struct qwaxTreeCBDataFieldSCBase {
    int32_t idcode;
    int32_t base_idcode;
    uint32_t size;
};

// Kinds 134, 137, 142, 143, 160, 161 and 168; enum_field_id only for 161
// (tagged union), else 0.
struct qwaxTreeCBDataFieldStruct {
    int32_t idcode;
    uint32_t member_count;
    int32_t* member_dts;  // member field-type idcodes
    char** member_names;
    int32_t enum_field_id;
};

// Kind 135.
struct qwaxTreeCBDataFieldSCFix {
    int32_t idcode;
    int32_t base_idcode;
    uint32_t word;
    uint32_t length;
};

// Kind 136.
struct qwaxTreeCBDataFieldCArray {
    int32_t idcode;
    int32_t base_idcode;
    uint32_t size;
    uint32_t lbit;  // size - 1
    uint32_t rbit;  // 0
};

// Kinds 138 and 139 (no count for 139).
struct qwaxTreeCBDataFieldFIFO {
    int32_t idcode;
    int32_t base_idcode;
    uint32_t max_elem_count;
};

// Kind 144.
struct qwaxTreeCBDataFieldVector {
    int32_t idcode;
    int32_t base_idcode;
    int32_t lbit;
    int32_t rbit;
};

// One var of a module-base scope definition.
struct qwaxMDFVarInfo {
    char* name;
    int32_t field_id;
    uint8_t direction;
    int32_t field_kind;
};

// Kind 162.
struct qwaxTreeCBDataFieldMDFScope {
    int32_t idcode;
    uint32_t type;
    uint32_t var_count;
    uint32_t sub_scope_count;
    char* defn_name;  // or null
    char** sub_scope_names;
    qwaxMDFVarInfo** var_infos;
};

// Kind 169.
struct qwaxTreeCBDataFieldVhdlPhysical {
    uint32_t unit_count;
    int32_t idcode;
    int32_t base_idcode;
    char** unit_names;      // or null
    uint64_t* unit_values;  // or null
    uint64_t left_bound;
    uint64_t right_bound;
};

// ---- classes and composite data types (packed to 4-byte alignment) -------
#pragma pack(push, 4)

// Kind 53. class_type: 0 none, 1 class, 2 struct, 3 union.
struct qwaxTreeCBDataClass {
    uint16_t idcode;
    char* name;
    uint32_t class_type;
    uint32_t attr_count;
    uint16_t* attr_handles;
};

// Kinds 54 (packed struct) and 56 (packed union).
struct qwaxTreeCBDataPackedStruct {
    uint32_t total_size;
    uint32_t field_count;
    char* name;  // or null
    uint32_t* field_offset;
    uint16_t* field_dtidcode;
    uint16_t dt_idcode;
};

// Kind 55.
struct qwaxTreeCBDataPackedArray {
    uint32_t total_size;
    uint16_t dt_idcode;
    uint16_t dim;
    char* name;  // or null
    int32_t* left_idx;
    int32_t* right_idx;
    uint16_t elem_dt_idcode;
};

// Kind 96.
struct qwaxTreeCBDataPartialClass2 {
    uint16_t idcode;
};

// Kinds 97 and 98.
struct qwaxTreeCBDataClass2 {
    char* name;
    char* full_decl_path;
    char* file_name;
    uint32_t line_no;
    uint32_t member_count;
    uint16_t idcode;
    uint16_t super_idcode;  // 0 none
};

// Kind 99.
struct qwaxTreeCBDataClass2Member {
    char* name;
    uint16_t dtidcode;
    uint8_t qualifier;
};

// Kind 101 from the data-type stream. kind: 10 unpacked, 11 packed,
// 15 unpacked union, 16 packed union, 17 tagged packed union.
struct qwaxTreeCBDataDTStruct {
    char* name;
    uint32_t kind;
    uint32_t field_count;
    uint16_t idcode;
};

// Kind 102.
struct qwaxTreeCBDataDTStructField {
    char* name;
    uint16_t dtidcode;
};

// Kind 104. packing: 0 unpacked, 1 packed.
struct qwaxTreeCBDataDTArray {
    uint16_t idcode;
    uint16_t elem_idcode;
    uint32_t packing;
    uint32_t dim;
    qwaxRangePair* ranges;
};

// Kinds 108 (queue) and 110 (dynamic array).
struct qwaxTreeCBDataDTQueue {
    uint16_t idcode;
    uint16_t elem_idcode;
    uint32_t max_elem_count;
};

// Kind 109.
struct qwaxTreeCBDataDTAssocArray {
    uint16_t idcode;
    uint16_t index_idcode;
    uint16_t value_idcode;
    uint32_t max_elem_count;
};

#pragma pack(pop)

static_assert(sizeof(qwaxLUOff) == 8, "qwaxLUOff is 8 bytes");
static_assert(offsetof(qwaxTreeCBDataBeginTreeLink, tree) == 8 && sizeof(qwaxTreeCBDataLinkPair) == 16,
              "partial-load link records");
static_assert(offsetof(qwaxTreeCBDataFieldVar, field_id) == sizeof(qwaxTreeCBDataVar),
              "qwaxTreeCBDataFieldVar is the var record and the field id");
static_assert(offsetof(qwrSCMemberRecord, field_id) == 20 && offsetof(qwrSCMemberRecord, type) == 24,
              "qwrSCMemberRecord layout");
static_assert(offsetof(qwaxTreeCBDataClass, name) == 4 && offsetof(qwaxTreeCBDataClass, attr_handles) == 20,
              "qwaxTreeCBDataClass layout");
static_assert(offsetof(qwaxTreeCBDataPackedStruct, name) == 8 && offsetof(qwaxTreeCBDataPackedStruct, dt_idcode) == 32,
              "qwaxTreeCBDataPackedStruct layout");
static_assert(offsetof(qwaxTreeCBDataPackedArray, name) == 8 &&
                  offsetof(qwaxTreeCBDataPackedArray, elem_dt_idcode) == 32,
              "qwaxTreeCBDataPackedArray layout");

// The position of a walk over a packed data type (qwrObject::qwrDatatypeTrvs):
// the caller fills it for the top type; every descent builds its own.
struct qwaxTrvsPackedDT {
    char* name;          // the element being expanded (array element names start with it)
    uint32_t dim_idx;    // arrays: the dimension expanded, 0 the outermost
    int32_t base;        // bit position in the top var's value at which this type starts
    void* definition;    // the packed definition; set by the walk
    uint16_t dt_idcode;  // the type to expand (512 and above)
    uint8_t no_descent;  // non-zero: this level only, nested packed members are not expanded
};
