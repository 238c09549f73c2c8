// Converting an open file's hierarchy into the declaration part of a VCD,
// extended VCD, SV or OZIX text.
//
// A converter (a client of the library) describes one VCD conversion in a
// qwax2vcdArgRec that it allocates, zero-fills and owns, and registers it
// with qwrRegisterQwax2vcdArgRec (slot 512). The writers are tree callbacks
// without state of their own (qwrObject::WriteTreeInVcdFmt,
// WriteTreeInSVFmt, WriteTreeInVcdExtFmt, WriteTreeInOzixOutFmt,
// SetIntegForVCDSignalListFlow): they keep the conversion's state in the
// record registered last, which is one per process.
//
//   record.flags = ...;
//   obj->qwrRegisterQwax2vcdArgRec(&record);
//   obj->OpenVcd(path, 0);
//   obj->qwrSetTreeCBFunc(qwrObject::WriteTreeInVcdFmt, obj);
//   obj->qwrReadScopeVarTree();          // writes up to "$enddefinitions $end"
//   ... the value section, through obj->WriteCharsToVcdBuf ...
//   obj->CloseVcd();
//
// Every signal is named by QwaxIdcodeToVcdIdcode of its idcode; vars made by
// the conversion (split bits, grouped buses) take idcodes above the file's
// largest one, counted in max_idcode.
#pragma once

#include <cstdint>

#include "qwaxTypes.h"
#include "qwrExport.h"

struct sysHashStruct;
struct sysPool;
struct IdcodeArrElem;

// Option bits of qwax2vcdArgRec::flags.
constexpr uint32_t QWAX2VCD_KEEP_BRACKET_NAME = 0x20;    // a name with one index or range keeps it whole
constexpr uint32_t QWAX2VCD_MERGE_RECORDS = 0x40;        // merged mode keeps var records, not var blocks
constexpr uint32_t QWAX2VCD_KEEP_ESCAPE = 0x80;          // escaped names keep their backslash
constexpr uint32_t QWAX2VCD_SPLIT_BITS = 0x100;          // vectors as one 1-bit var per bit
constexpr uint32_t QWAX2VCD_GROUP_BUS = 0x400;           // runs of bus elements as one vector
constexpr uint32_t QWAX2VCD_SKIP_METHOD_ROOT = 0x1000;   // "Method_Root" subtrees are left out
constexpr uint32_t QWAX2VCD_SKIPPING = 0x2000;           // working state: inside a skipped subtree
constexpr uint32_t QWAX2VCD_MERGED = 0x4000;             // equal scope paths merged, written at the end
constexpr uint32_t QWAX2VCD_ENUM_AS_INTEGER = 0x8000;    // VHDL vars of enum types as 32-bit integers
constexpr uint32_t QWAX2VCD_FOLD_GENERATE = 0x10000;     // generate scopes folded into the names below
constexpr uint32_t QWAX2VCD_SCOPE_IN_WARNINGS = 0x20000; // warnings name the innermost scope

// Sizes of the record's tables.
constexpr uint32_t QWAX2VCD_BUS_MEMBERS = 0x200000;      // entries of bus_members
constexpr uint32_t QWAX2VCD_SCOPE_NODES = 514;           // entries of scope_nodes
constexpr uint32_t QWAX2VCD_DT_MARKS = 0x10000;          // bytes of dt_marks: one per 16-bit data-type idcode
constexpr uint32_t QWAX2VCD_PATH_BYTES = 0x200010;       // bytes of path_prefix and of path_buf
constexpr uint32_t QWAX2VCD_FLAT_LEVELS = 512;           // bytes of flat_levels
// Scopes and brackets nested deeper than this are left out of a conversion
// (with their whole subtree, after a warning).
constexpr int QWAX2VCD_MAX_DEPTH = 511;

struct qwax2vcdArgRec;

// Resolves an interface or modport reference scope: the logical position of
// the var block of the definition named.
typedef qwaxLogUOff (*qwax2vcdRefScopeResolver)(qwax2vcdArgRec* record, char* definition_name);

struct qwax2vcdArgRec {
    uint32_t client_a[4];             // the client's own
    uint32_t flags;                   // QWAX2VCD_* bits
    int32_t max_idcode;               // the file's largest idcode at registration, grown by made vars
    uint8_t* dumped_idcodes;          // with QWAX2VCD_GROUP_BUS: 1 per idcode written as a var of its own
    sysHashStruct* bus_ht;            // written bus groups
    IdcodeArrElem* pending_bus;       // the bus group being collected
    sysPool* bus_pool;                // "IdcodeArrayPool"
    int32_t* bus_members;             // members of the pending group (QWAX2VCD_BUS_MEMBERS entries)
    void* scope_nodes[QWAX2VCD_SCOPE_NODES];  // merged mode: [0] the tree roots, [d + 1] the scope at depth d
    uint8_t* dt_marks;                // QWAX2VCD_DT_MARKS bytes: 1 when a data type is written as an integer
    sysPool* bit_base_pool;           // "BusElemPool"
    sysHashStruct* bit_base_ht;       // split vector idcode -> its first new idcode
    uint32_t client_b;                // the client's own
    char* path_prefix;                // QWAX2VCD_PATH_BYTES: folded scope names
    char* path_buf;                   // QWAX2VCD_PATH_BYTES: prefix, "." and a name
    uint8_t* flat_levels;             // QWAX2VCD_FLAT_LEVELS: 1 where a depth was folded
    uint32_t client_c[3];             // the client's own
    int32_t method_root_depth;        // nesting inside a skipped "Method_Root"
    int32_t skip_depth;               // nesting inside a skipped subtree
    int16_t depth;                    // nesting of the scopes and brackets written
    uint32_t client_d;                // the client's own
    sysPool* var_idcode_pool;         // "var_idcode_pool"
    sysHashStruct* written_var_ht;    // idcodes that got a var line, or null
    uint32_t client_e[2];             // the client's own
    uint8_t resolve_ref_scopes;       // non-zero: interface and modport reference scopes are resolved
    qwax2vcdRefScopeResolver ref_scope_resolver;
    uint8_t expand_enum;              // 1: vars of marked user-defined data types as 32-bit integers
};

// Writes the VCD identifier code of idcode into out (at least 6 bytes): the
// bijective base-94 numeral over '!' .. '~', least significant digit first;
// idcode 0 gives "". A null out or a negative idcode leaves out as it was
// (with a warning).
QWR_API void QwaxIdcodeToVcdIdcode(int idcode, char* out);


// Frees what registration and the writers allocated for the record: the
// idcode tables, the bus groups and split entries with their pools, the
// written-var table, the data-type marks and the pending members, and the
// path buffers and level flags that registration made (buffers the client
// handed in stay the client's). The fields are set to null. Call it after
// the conversion, when the groups are no longer read.
QWR_API void qwax2vcdReleaseArgRec(qwax2vcdArgRec* record);
