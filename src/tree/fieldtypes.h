// Per-file tables of field types: the user types of the field-type area and
// what the member expansion and the value-change decoding need of them.
//
// A field-type idcode is a signed 32-bit value: 0 to 72 name the predefined
// scalar types (the base-type table of tree/ftmap.cpp), every other value a
// user type defined by one record of the field-type stream
// (tree/ftstream.cpp). For each user type the reader keeps
//  - a map entry (qwrFieldTypeMap): base type and element size, for the
//    kinds whose values have a size;
//  - member data (qwrFieldMemberData): kind, flatten count (the number of
//    leaf vars, and so of consecutive var idcodes, one var of the type takes)
//    and a description of its members, for the kinds the expansion walks.
// Entries are made once, from the first record of an idcode, and never
// replaced. Sizes, flatten counts and strides are computed in 64 bits; one
// that does not fit its field is "cannot be computed" (-1 for sizes,
// QWR_FT_FLATTEN_UNKNOWN for counts and strides).
//
// Everything here belongs to the reader data (qwrData20::ftypes) and is
// released with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file/pooledhash.h"
#include "qwaxTreeCB.h"
#include "qwaxTypes.h"

struct sysHashStruct;
struct sysPool;
struct qwrBufferRec;
struct qwrScanBuf;

// Record tags of the field-type stream (qwaxFieldTypeBlk).
enum qwaxFieldTypeBlk : int {
    QWAX_FTB_FIELD = 0,
    QWAX_FTB_ENUM = 1,
    QWAX_FTB_PACKED_ARRAY = 2,
    QWAX_FTB_C_ARRAY = 3,
    QWAX_FTB_STRUCT = 4,
    QWAX_FTB_UNION = 5,
    QWAX_FTB_SC_BASE = 6,
    QWAX_FTB_SC_FIX = 7,
    QWAX_FTB_FIFO = 8,
    QWAX_FTB_TLM_FIFO = 9,
    QWAX_FTB_SC_ENUM = 10,
    QWAX_FTB_UNPACKED_ARRAY = 11,
    QWAX_FTB_UNPACKED_STRUCT = 12,
    QWAX_FTB_VERILOG_UNION = 13,
    QWAX_FTB_VECTOR = 14,
    QWAX_FTB_MD_PACKED_ARRAY = 15,
    QWAX_FTB_UNPACKED_ARRAY2 = 16,
    QWAX_FTB_PACKED_STRUCT = 17,
    QWAX_FTB_UNPACKED_STRUCT2 = 18,
    QWAX_FTB_PACKED_UNION = 19,
    QWAX_FTB_TAGGED_UNION = 20,
    QWAX_FTB_MDF_SCOPE = 21,
    QWAX_FTB_VHDL_ARRAY = 22,
    QWAX_FTB_VHDL_RECORD = 23,
    QWAX_FTB_VHDL_PHYSICAL = 24,
};
constexpr int QWAX_FTB_LAST = 24;

// The last predefined field-type idcode.
constexpr int QWR_FT_LAST_PREDEFINED = 72;
constexpr bool qwrIsPredefinedFieldType(int64_t idcode) { return idcode >= 0 && idcode <= QWR_FT_LAST_PREDEFINED; }

// A flatten count or stride that could not be computed.
constexpr uint32_t QWR_FT_FLATTEN_UNKNOWN = 0xFFFFFFFFu;

// One row of the base-type table.
struct qwrFieldBaseType {
    uint8_t bpb;         // bytes-per-bit code of a value (255: none)
    int8_t unit;         // unit size in bytes (-4: a value of zero bytes)
    uint8_t left;
    uint8_t right;
    uint8_t value_type;  // qwaxEnumValueType
};
// The row of a predefined idcode, or null.
const qwrFieldBaseType* qwrFieldBaseTypeRow(int idcode);
// The element size of a predefined idcode: (|right - left| + 1) * unit; -1
// for any other idcode.
int qwrFieldPredefinedSize(int idcode);
// True for the single-bit logic types 0 to 5 and 60.
bool IsSingleBitFieldType(int idcode);
// Brings one enum value read from the file (size bytes at value) into host
// order by the predefined type its base rests on.
void SwapFieldValueByType(uint32_t order, void* value, int baseType, int size);

// The map entry of a user type whose values have a size.
struct qwrFieldTypeMap {
    qwrFieldTypeMap* next;  // hash-chain link
    int32_t idcode;         // the key
    int32_t base;           // base field-type idcode
    int32_t elem_size;      // bytes of one value (-4: zero bytes)
    uint8_t is_string;
    uint8_t is_packed_array;
};

// The member data of a user type the expansion walks.
struct qwrFieldMemberData {
    qwrFieldMemberData* next;  // hash-chain link
    int32_t idcode;            // the key
    uint32_t flatten;          // leaf vars of one var of the type; QWR_FT_FLATTEN_UNKNOWN
    int32_t kind;              // qwaxFieldTypeBlk of the defining record
    void* data;                // the kind's description, owned by the entry
};

// Descriptions by kind.
struct qwrFieldBaseDesc {  // 1 enum, 10 SC enum, 24 VHDL physical
    int32_t base;
};
struct qwrFieldSizedDesc {  // 3 C array, 6 SC base, 7 SC fix, 8 FIFO, 9 TLM FIFO (size 0)
    uint32_t size;          // array size, size, word length, maximum element count
    int32_t base;           // element or base field-type idcode
};
struct qwrFieldVectorDesc {  // 14 vector
    int32_t left;
    int32_t right;
    int32_t base;
};
struct qwrFieldStructDesc {  // 4, 5, 12, 13, 17, 18, 19, 20, 23
    uint32_t count;
    int32_t* members;        // member field-type idcodes
    char** names;            // member names
    int32_t tag_enum;        // 20: the tag's enum field-type idcode; else 0
};
struct qwrFieldUnpackedArrayMemberData {  // 11, 15, 16, 22
    uint32_t dim;
    qwaxRangePair* ranges;   // outermost first
    int32_t elem;            // element field-type idcode
    uint32_t* strides;       // see qwrDisk::FieldArrayStrides
};

// A position entry: what a scope of a module-base file read without
// module-base callbacks hands out as its var position (a pointer to the
// entry in place of the position): the definition its vars are read
// against and the real position. Clients may read the first two fields.
struct qwrMDFVarLogDefn {
    uint32_t defn_idcode;
    qwaxLogUOff pos;
    void* link;  // hash chain of the entries by definition and position
};
static_assert(sizeof(qwrMDFVarLogDefn*) <= sizeof(qwaxLogUOff), "an entry's address fits a var position");
struct qwrMDFVarLogDefnKey {
    static bool Equal(const qwrMDFVarLogDefn& a, const qwrMDFVarLogDefn& b) {
        return a.defn_idcode == b.defn_idcode && a.pos.word[0] == b.pos.word[0] && a.pos.word[1] == b.pos.word[1];
    }
    static unsigned Hash(const qwrMDFVarLogDefn& e) {
        return e.defn_idcode * 2654435761u ^ e.pos.word[0] ^ (e.pos.word[1] * 40503u);
    }
};
// The entries handed out, by address: a position given back is followed
// only when it is one of them.
struct qwrMDFVarLogDefnAddr {
    void* link;
    const qwrMDFVarLogDefn* entry;
};
struct qwrMDFVarLogDefnAddrKey {
    static bool Equal(const qwrMDFVarLogDefnAddr& a, const qwrMDFVarLogDefnAddr& b) { return a.entry == b.entry; }
    static unsigned Hash(const qwrMDFVarLogDefnAddr& e) {
        const auto v = reinterpret_cast<uintptr_t>(e.entry);
        return static_cast<unsigned>(v >> 4) ^ static_cast<unsigned>(v >> 36);
    }
};

// The field-type state of one reader data.
struct qwrFieldTables {
    qwrFieldTables() = default;
    ~qwrFieldTables() { Release(); }
    qwrFieldTables(const qwrFieldTables&) = delete;
    qwrFieldTables& operator=(const qwrFieldTables&) = delete;

    sysPool* map_pool = nullptr;
    sysHashStruct* map_table = nullptr;
    sysPool* member_pool = nullptr;
    sysHashStruct* member_table = nullptr;
    qwrScanBuf* sbuf = nullptr;             // the field-type blocks
    qwrBufferRec* text_buf = nullptr;       // names being read (the buffer pool owns it)
    uint8_t data_file_layouts_read = 0;     // a finished file's layouts were read
    unsigned walk_blk_idx = 0;              // where the tree walk's silent reads go on
    int32_t vrtl_base = 255;                // virtual field-type base of the source read
    unsigned vrtl_saved_blk_idx = 0;        // a switch source's silent reads of definitions go on here

    // The member expansion (tree/ftexpand.cpp).
    uint8_t no_range_suffix = 0;            // leaf names get no "[l:r]" suffix
    int* client_member_ids = nullptr;       // the caller's member idcodes (a composite opened on request)
    uint8_t ids_from_stream = 0;            // module-base leaves after the first read their idcodes from the var stream
    uint64_t* leaf_budget = nullptr;        // when set: the leaves the expansions may still report, shared by all

    // Module-base definitions (tree/mdf.cpp).
    sysPool* mdf_pool = nullptr;            // "qwrFieldMDFScopePool"
    sysHashStruct* mdf_table = nullptr;     // qwrFieldMDFScopeData by definition idcode
    int32_t* defn_stack = nullptr;          // definitions of the open instance scopes
    uint32_t defn_depth = 0;
    int32_t curr_defn = 0;                  // the definition whose vars are read
    int32_t mdf_var_index = -1;             // index of the last module-base var read
    int mdf_prev_idcode = 0;                // previous idcode of the module-base var records
    qwrPooledHash<qwrMDFVarLogDefn, qwrMDFVarLogDefnKey> mdf_pos;             // "qwrMDFVarLogDefnPool"
    qwrPooledHash<qwrMDFVarLogDefnAddr, qwrMDFVarLogDefnAddrKey> mdf_pos_addr;

    // Field enums presented as data types (tree/ftenum.cpp).
    uint8_t conv_running = 0;               // the conversion reads the field types
    char (*conv_cb)(qwaxTreeCBType, void*, void*) = nullptr;  // the callback it reports to
    unsigned conv_blk_idx = 0;              // where the next conversion reads on
    int32_t dummy_dt_count = 0;             // dummy data-type idcodes given out
    sysPool* enum_pool = nullptr;           // "qwrEnumFt2DtMapPool"
    sysHashStruct* enum_table = nullptr;    // data-type idcode by field-enum idcode

    void Release();
};

// A hash table of pool entries keyed by their idcode, with its pool, made
// once: 0, or -3 (a pool without its table is destroyed first).
qwaxRC qwrFieldMakeTable(sysPool*& pool, sysHashStruct*& table, const char* poolName, size_t elemSize,
                         int (*eq)(const void*, const void*), unsigned (*hash)(const void*, const sysHashStruct*),
                         const char* tableName, const char* tag);

// Entries of the definition stack: nesting deeper than this is refused.
constexpr uint32_t QWR_MDF_DEFN_STACK = 513;

// Frees the definitions, their table and the definition stack (tree/mdf.cpp).
void qwrReleaseMDF(qwrFieldTables& t);

// Enters a definition read from the stream unless its idcode has one; the
// record's parts move into the entry when *inserted. 0, -1 (offsets that
// cannot be computed), -3.
qwaxRC qwrInsertMDFScope(class qwrDisk* disk, qwaxTreeCBDataFieldMDFScope& rec, bool* inserted);
// The scope type of a kind-1 record for a definition's own scope type.
uint32_t MapMDFScopeTypeToScopeType(uint32_t type);
// The definition stack of the scope walk: reset (open: depth 1 holding 0,
// else empty), push (-1 past QWR_MDF_DEFN_STACK entries), pop (at the tree
// level: stays there), the enclosing definition, and the definition whose
// vars are read next.
void qwrMDFResetDefnStack(class qwrDisk* disk, bool open);
qwaxRC qwrMDFPushDefn(class qwrDisk* disk, int32_t idcode);
qwaxRC qwrMDFPopDefn(class qwrDisk* disk);
int32_t qwrMDFParentDefn(class qwrDisk* disk, bool* ok);
void qwrMDFSetCurrentDefn(class qwrDisk* disk, int32_t idcode);
// A walk that starts inside an instance scope of definition idcode: the
// stack holds the tree level and that definition. The stack must stand
// already unless make: 0, -1, -3.
qwaxRC qwrMDFEnterInstance(class qwrDisk* disk, int32_t idcode, bool make);
// Position entries. A module-base file read without module-base callbacks
// hands out, as the var position of every scope, begin-tree and upscope
// record, the address of an entry {definition, real position} (one entry
// per pair, kept until the reader data goes). qwrMDFUsesPositionEntries:
// that mode. qwrMDFPositionEntry puts the entry's address into *pos: 0, -3.
// qwrMDFFollowPosition takes a var position given back: the entry's
// definition (the one its vars are read against) into *defn when asked, its
// real position into *real; -1 (after the message) for anything but an
// entry handed out.
bool qwrMDFUsesPositionEntries(class qwrDisk* disk);
qwaxRC qwrMDFPositionEntry(class qwrDisk* disk, int32_t defn_idcode, qwaxLogUOff* pos);
qwaxRC qwrMDFFollowPosition(class qwrDisk* disk, const qwaxLogUOff* pos, qwaxLogUOff* real, int32_t* defn);
// The definition on top of the stack (0 at the tree level).
int32_t qwrMDFTopDefn(class qwrDisk* disk);

// Field enums as data types, for clients that know data types only: true
// for a module-base file read without module-base callbacks that records
// field enums.
bool IsNeedConvertEnumFromFieldTypeToDataType(class qwrDisk* disk);
// Reads the field types anew from where the last conversion ended,
// reporting every enum and VHDL physical type as a data type.
qwaxRC ConvertEnumFromFieldTypeToDataType(class qwrDisk* disk);
// The conversion's report of one record (while it runs).
qwaxRC CallBackEnumWithDataType(class qwrDisk* disk, qwaxTreeCBDataFieldEnum* rec);
qwaxRC CallBackPhysicalWithDataType(class qwrDisk* disk, qwaxTreeCBDataFieldVhdlPhysical* rec);
// The dummy data-type idcode of a field enum, made on first need: 0, or -1
// (with "Data type idcode has been exhausted.\n" when none is left).
qwaxRC GetEnumDummyDTIdcode(class qwrDisk* disk, int ft_idcode, int& dt_idcode);
// Frees the field-enum map.
void qwrReleaseEnumMap(qwrFieldTables& t);

// Predefined types' var type and data-type idcode for a leaf of a kind
// (tree/ftexpand.cpp).
void MapFieldTypeToVarType(int ft, int kind, uint8_t& var_type, uint16_t& dt_idcode);
