// The extra information of vars, by var type.
//
// Some kinds of vars carry more than their var record: the bytes after the
// record in the var stream, read by qwrDisk::ReadVarExtraInf into one of the
// records below. The record hangs on the var's qwrVar (extra_inf) and, for
// most kinds, on the var callback record, so the tree callback sees it.
//
// Records live in the reader data's region "ExtraInfVM" with everything they
// own (strings and arrays); a var read again (a later walk, an alias of the
// same idcode) refills its record in place, giving back what the previous
// reading owned, so repeated walks do not grow memory. Pointer fields are
// full machine pointers: the sizes asserted are those of the x86-64 build.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file/qwrVar.h"

struct sysHashStruct;

// Property vars (types 54..62 in files with the extended var types).
struct qwrPropVarExtraInf {
    char* assoc_clk_name;
    char** assoc_var_name;
    uint32_t assoc_var_count;
    char* text_description;
    void* loaded;  // kept by the loaders; 0 while the var has no value-change run
};

// Multi-dimensional arrays (type 48 in files with the extended var types).
struct qwrMdaVarExtraInf {
    uint16_t dim;                   // dimension count, not 0
    uint16_t packed_arr_begin_pos;  // first packed dimension
    uint16_t init_val_size;         // bytes of init_val_a_bit
    int32_t* left_idx_arr;          // dim left indexes
    int32_t* right_idx_arr;         // dim right indexes
    uint8_t* init_val_a_bit;        // the initial value of one bit: 1 << bytes-per-bit code bytes
    sysHashStruct* elem_var_hs;     // element vars by address (made on first need)
    qwrVar core;                    // holds the var's byte_count; zeroed otherwise
};

// One element var of an mda var: an entry of the reader data's pool
// "MdaAddrElemPool", kept in the element-var table of its array's record
// (chained through link, keyed by the pair {array, address}).
struct qwrMdaAddrElem {
    qwrMdaAddrElem* link;
    qwrVar* array;
    int32_t address;
    qwrVar var;  // zeroed but for the array's byte_count
};

// The mda record of a var read with one, or null (no extra information, or
// of another kind).
qwrMdaVarExtraInf* qwrVarMdaExtraInf(const qwrVar* var);

// Streams (type 49).
struct qwrStreamVarExtraInf {
    char** assoc_var_name;
    uint16_t assoc_var_count;
    uint8_t stream_type;  // 0 "normal", 1 "local_var", 2 "message", 3 "qwax_log"
};

// Coverage (type 51).
struct qwrCoverageVarExtraInf {
    uint8_t coverage_type;  // 0 "overall" ... 6 "bucket"
    char* text;
    int32_t weight;
    int32_t at_least;       // 0 for coverage types 0, 1 and 2
    double goal;
    char** assoc_var_name;
    uint32_t assoc_var_count;
};

// Element and key description of list vars.
struct qwrListElemInfo {
    uint8_t var_type;
    uint8_t bytes_per_bit;
    uint8_t reserved;
    uint16_t dtidcode;
    int32_t lbitnum;
    int32_t rbitnum;
};
struct qwrListKeyInfo {
    uint8_t var_type;
    uint8_t bytes_per_bit;
    uint16_t dtidcode;
    int32_t lbitnum;
    int32_t rbitnum;
};

// Lists (type 53) and obsolete lists (type 52, whose element info takes the
// var's own bit numbers, data type and bytes-per-bit code).
struct qwrListVarExtraInf {
    uint8_t list_var_type;       // 0 "list", 1 "dynamic_array", 2 "queue", 3 "mailbox", 4 "fifo"
    uint8_t is_associate_array;
    uint8_t reserved[2];
    qwrListElemInfo elem;
    qwrListKeyInfo key;          // meaningful when is_associate_array is set
};

// Expression results (type 43).
struct qwrExprVarExtraInf {
    char** assoc_var_name;
    uint32_t assoc_var_count;
};

// SystemC signals (type 39) and plain SystemC vars (type 40; no source name).
struct qwrSCVarExtraInf {
    uint32_t field_type_idcode;  // 0; for a field-typed var the field-type idcode
    char* source_name;
    int32_t field_Id;
};

// Power vars (type 41).
struct qwrPowerVarExtraInf {
    uint32_t reserved;    // 0
    uint32_t real_type;   // a var type code; 4 ("vcd_reg") when the file gives none
    int32_t power_type;   // 1 "domain state" ... 11 "logic port"
};

// Instances (types 42 and 47).
struct qwrInstanceVarExtraInf {
    uint32_t dtidcode;
};

// SV methods (type 29): a companion record that stands for no idcode.
struct qwrSVMethodVarExtraInf {
    qwrVar* companion;
};

// Event variables (type 38) by data-type idcode.
constexpr uint16_t QWR_DT_EVENT_STREAM = 302;
constexpr uint16_t QWR_DT_EVENT_RELATION = 303;
constexpr uint16_t QWR_DT_EVENT_INDEX = 304;
// Data-type idcode of field-typed vars.
constexpr uint16_t QWR_DT_FIELD_TYPED = 313;

struct qwrEventStreamExtraInf {
    uint32_t dense_field_count;
    int32_t* dense_field_arr;  // null when the count is 0
};
struct qwrEventRelationExtraInf {
    char* name;
    uint8_t relation;
};
struct qwrEventIndexExtraInf {
    int32_t index;
    char* name;  // or null
};

// Var type codes with extra information.
constexpr uint8_t QWR_VT_SV_METHOD = 29;
constexpr uint8_t QWR_VT_EVENT_VARIABLE = 38;
constexpr uint8_t QWR_VT_SC_SIGNAL = 39;
constexpr uint8_t QWR_VT_SC_PLAIN = 40;
constexpr uint8_t QWR_VT_POWER = 41;
constexpr uint8_t QWR_VT_INSTANCE = 42;
constexpr uint8_t QWR_VT_EXPR_RESULT = 43;
constexpr uint8_t QWR_VT_INSTANCE2 = 47;
constexpr uint8_t QWR_VT_MDA = 48;
constexpr uint8_t QWR_VT_STREAM = 49;
constexpr uint8_t QWR_VT_COVERAGE = 51;
constexpr uint8_t QWR_VT_OBSOLETE_LIST = 52;
constexpr uint8_t QWR_VT_LIST = 53;
constexpr uint8_t QWR_VT_PROP_FIRST = 54;
constexpr uint8_t QWR_VT_PROP_LAST = 62;

// The event-stream record of a var read with data type 302, or null when
// the var has none (no extra information, or of another kind).
const qwrEventStreamExtraInf* qwrVarEventStreamExtraInf(const qwrVar* var);
// The event data type of a var read with one (302, 303 or 304), else 0.
uint16_t qwrVarEventDataType(const qwrVar* var);

// The record of a SystemC member var (three words, the third the member's
// field-type idcode), made in place of what the var had; null (with the
// message) when memory is exhausted.
void* qwrNewSCMemberExtraInf(class qwrDisk* disk, qwrVar* var, int32_t ft_idcode);

// The size in bytes of an extra-information record made by
// qwrDisk::ReadVarExtraInf (what a copy of it must take), 0 for null.
size_t qwrVarExtraInfRecordSize(const void* extra_inf);

// ---- sizes of the x86-64 build --------------------------------------------------
static_assert(sizeof(void*) == 8, "the record sizes below are those of a 64-bit build");
static_assert(sizeof(qwrPropVarExtraInf) == 40, "property record");
static_assert(offsetof(qwrMdaVarExtraInf, core) == 40 && sizeof(qwrMdaVarExtraInf) == 40 + sizeof(qwrVar), "mda record");
static_assert(sizeof(qwrStreamVarExtraInf) == 16, "stream record");
static_assert(offsetof(qwrCoverageVarExtraInf, goal) == 24 && sizeof(qwrCoverageVarExtraInf) == 48,
              "coverage record");
static_assert(offsetof(qwrListVarExtraInf, elem) == 4 && offsetof(qwrListVarExtraInf, key) == 20 &&
                  sizeof(qwrListVarExtraInf) == 32,
              "list record: no pointers, 32 bytes everywhere");
static_assert(sizeof(qwrExprVarExtraInf) == 16, "expression record");
static_assert(sizeof(qwrSCVarExtraInf) == 24, "SystemC record");
static_assert(sizeof(qwrPowerVarExtraInf) == 12, "power record: no pointers, 12 bytes everywhere");
static_assert(sizeof(qwrInstanceVarExtraInf) == 4, "instance record: the data-type idcode");
static_assert(sizeof(qwrSVMethodVarExtraInf) == 8, "SV method record: one pointer");
static_assert(sizeof(qwrEventStreamExtraInf) == 16 && sizeof(qwrEventRelationExtraInf) == 16 &&
                  sizeof(qwrEventIndexExtraInf) == 16,
              "event records");
