// The per-file state of the hierarchy reader: the tree list read from the
// file, the tree callback and its client data, the modes of a running walk,
// the scope-level and struct-level stacks, the buffers a walk reuses, the
// virtual-file prescopes and idcode maps, and the stream table.
//
// One record lives in the reader data of a 2.x file (qwrData20::tree). It
// owns everything it points at except the text buffers lent by the reader
// data's buffer pool, and releases it in Release() (also run by its
// destructor; Release may run twice).
#pragma once

#include <cstddef>
#include <cstdint>

#include "qwaxTreeCB.h"
#include "qwaxTypes.h"
#include "sys/hash.h"
#include "sys/memory.h"
#include "sys/pool.h"
#include "sys/workbuf.h"

class qwrDisk;
struct qwrScanBuf;

// The client's tree callback (as the reader interface names it).
typedef char (*qwaxTreeCBFunc)(qwaxTreeCBType type, void* client_data, void* record);

// A buffered text output: its descriptor (-1 closed; 1 standard output) and
// its buffer (null while closed); the bytes from buf to cur are pending.
struct qwrTextOutput {
    int fd = -1;
    char* buf = nullptr;
    char* end = nullptr;
    char* cur = nullptr;
};

// One tree of the tree list, in list order. The event tree of a file still
// being written is a node of its own (qwrTreeData::event_tree), not in the
// list.
struct qwrTree {
    qwrTree* next;
    uint32_t var_count;
    uint32_t scope_blk_count;
    uint32_t var_blk_count;
    uint32_t data_type_blk_count;
    uint8_t is_read;        // its block entries have been taken into the layout arrays
    uint8_t is_event_tree;
};

// One delayed callback record: a private copy of the record (null for kinds
// without one) and its kind.
struct qwrDelayCBNode {
    qwrDelayCBNode* next;
    void* record;
    int type;
};

// An entry of a streamlined file's table of idcode lists: the var's list
// (null in a damaged table).
struct qwrStreamlinedListEntry {
    qwrStreamlinedListEntry* link;
    int idcode;
    qwaxStreamlinedVarIdcodeList* list;
};

// An entry of the stream table (the set of stream vars), keyed by idcode.
struct qwrStreamElem {
    qwrStreamElem* link;
    int idcode;
    uint16_t max_attr_count;
};

// What the hierarchy reader asks of a user data type (the data-type map):
// its kind (the tag of its data-type record), its size word, its parent
// class and whether it is a user-defined std_logic.
struct qwrDTEntryView {
    uint8_t kind;
    uint16_t parent_dt_idcode;
    uint32_t size;
    uint8_t std_logic;
};
// Looks a user data type up: true with *out filled, false when the file has
// no entry for it.
typedef bool (*qwrDTLookupFn)(qwrDisk* disk, int dtIdcode, qwrDTEntryView* out);

// The reader of a var list at a logical position (a member of qwrDisk).
typedef qwaxRC (qwrDisk::*qwrVarListReader)(qwaxLogUOff* pos, qwrScanBuf* sbuf);
// The builder of a logical position from a 32-bit value.
typedef void (qwrDisk::*qwrLogUOffSetter)(qwaxLogUOff* pos, long value);

// A held-back upscope record of a partial scope walk.
struct qwrUpscopeNode {
    qwrUpscopeNode* next;
    qwaxTreeCBDataUpscope rec;
};

// Bit of the reader data's state word: the tree list holds more trees than
// the last walk saw (cleared by the public tree walk).
constexpr uint32_t QWR_D20_STATE_TREES_GREW = 1u << 5;

struct qwrTreeData {
    qwrTreeData() = default;
    ~qwrTreeData() { Release(); }
    qwrTreeData(const qwrTreeData&) = delete;
    qwrTreeData& operator=(const qwrTreeData&) = delete;

    // ---- the callback ---------------------------------------------------------
    qwaxTreeCBFunc cb = nullptr;
    void* client_data = nullptr;

    // ---- a walk ------------------------------------------------------------------
    // The installed var-list reader; null reads nothing (the empty reader).
    qwrVarListReader read_var = nullptr;
    uint8_t stop_request = 0;      // set by the public stop call, cleared by the walker that sees it
    uint8_t prop_only = 0;         // property-only walk
    uint8_t delay_mode = 0;        // callbacks are queued
    qwrDelayCBNode* delay_head = nullptr;
    qwrDelayCBNode* delay_tail = nullptr;
    uint8_t vx_enable = 0;         // VX scopes (type 35) are reported
    // Depth inside a VX scope: 1 at the VX scope itself, +1 per nested scope.
    // While it is not 0 and VX scopes are not reported, the whole subtree
    // (the scope, its nested scopes, vars and upscopes) is hidden.
    uint32_t vx_depth = 0;
    uint8_t event_tree_mode = 0;   // the event-tree walk is running
    uint8_t native_hidden_var_cb = 0;  // hidden vars are reported too
    uint32_t open_scopes = 0;      // scope records of the current tree not closed yet
    uint32_t walk_count = 0;
    uint64_t scope_count = 0;

    // ---- scope-level and struct-level stacks -------------------------------------
    uint32_t scope_level = 0;
    uint32_t struct_level = 0;
    uint8_t save_curr_hier = 0;    // keep the names of the current path
    char** scope_path_arr = nullptr;
    uint32_t scope_path_cap = 0;
    char** struct_path_arr = nullptr;
    uint32_t struct_path_cap = 0;

    // ---- the VCD and OZIX text outputs (tree/textout.cpp) ---------------------------
    qwrTextOutput vcd_out;
    qwrTextOutput ozix_out;

    // ---- the tree list ------------------------------------------------------------
    qwrTree* tree_head = nullptr;
    qwrTree* tree_tail = nullptr;
    uint32_t tree_list_len = 0;    // nodes in the list
    qwrTree** tree_arr = nullptr;  // by tree index, when there are more than 20 trees
    uint32_t tree_arr_cap = 0;
    uint32_t* scope_blk_acc = nullptr;  // tree_count + 1 cumulative scope-block counts
    uint32_t scope_blk_acc_len = 0;
    uint64_t max_var_idcode_seen = 0;
    uint32_t max_tree_count_seen = 0;
    uint32_t max_dt_idcode_seen = 0;
    uint8_t var_holders_wide = 0;  // the var storage's holder-width answer
    // A file still being written: the event-tree part of ".tlist".
    qwrTree* event_tree = nullptr;
    int64_t event_tlist_pos = -1;  // where the event part starts; -1 unknown
    uint32_t event_scope_blks_walked = 0;
    uint8_t event_tree_grew = 0;
    // The event-tree walk: its begin-tree record is reported by full reads
    // only; the event scopes left open by one incremental read are closed by
    // a later one; the scope-block total at the last event read.
    uint8_t event_send_begin = 0;
    uint32_t event_open_scopes = 0;
    uint32_t event_scope_total_seen = 0;
    qwrLogUOffSetter set_log_uoff = nullptr;  // by the machine endian type; null: the little-endian form

    // ---- scope partial load ---------------------------------------------------------
    uint8_t spl_flow = 0;              // records go to the client in their link-carrying forms
    uint8_t spl_collect = 0;           // a partial scope walk reads the record at its jump target
    uint8_t spl_collect_end_tree = 0;  // the tree-list walk holds end-tree records back
    qwaxLogUOff spl_scope_link{};      // the current scope link (a jump target)
    qwaxLogUOff spl_tree_link{};       // the next tree-list jump target
    qwaxLogUOff spl_end_tree_link{};   // the second link of the last end-tree record
    qwaxTreeCBDataEndTree* spl_pending_end = nullptr;  // tagged allocation, made on first need
    uint8_t spl_end_pending = 0;
    qwrUpscopeNode* spl_up_head = nullptr;
    qwrUpscopeNode* spl_up_tail = nullptr;
    uint32_t spl_walk_count = 0;
    uint64_t spl_scope_count = 0;

    // ---- buffers a walk reuses -----------------------------------------------------
    qwrScanBuf* scope_sbuf = nullptr;
    qwrScanBuf* var_sbuf = nullptr;        // the walk's var buffer, also kept for var lists read alone
    qwrScanBuf* event_var_sbuf = nullptr;  // var lists of the event tree read alone
    qwrScanBuf* event_scope_sbuf = nullptr;  // the event tree's scope blocks
    // Text buffers lent by the reader data's buffer pool (taken on first use,
    // never given back: the pool owns them).
    qwrBufferRec* name_buf = nullptr;
    qwrBufferRec* second_name_buf = nullptr;
    qwrBufferRec* third_name_buf = nullptr;
    qwrBufferRec* fourth_name_buf = nullptr;
    qwrBufferRec* var_name_buf = nullptr;

    // ---- the dummy top scope --------------------------------------------------------
    uint8_t dummy_top_mode = 0;
    char* dummy_top_name = nullptr;  // tagged allocation

    // ---- virtual files --------------------------------------------------------------
    // Prescopes: texts by file index (a null array or entry: none) and the
    // separator; both belong to the virtual reader object.
    char** prescope_table = nullptr;
    uint32_t prescope_count = 0;
    char* prescope_sep = nullptr;
    qwaxLogUOff prescope_tree_pos{};   // the tree's own var position, kept for the last prescope
    uint32_t prescopes_open = 0;       // prescope records sent for the current tree
    void* vrtl_reader_obj = nullptr;   // the virtual reader object while a source is read
    // Idcode maps of a source file. Var idcodes: offset, or 0x7FFFFFFF for the
    // row table (upper bounds, real and virtual, ascending). Data-type
    // idcodes: 16-bit offset (the virtual base), or 0xFFFF for the row table.
    int32_t vrtl_var_offset = 0x7FFFFFFF;
    uint32_t vrtl_var_rows = 0;
    const int32_t* vrtl_var_real = nullptr;
    const int32_t* vrtl_var_vrtl = nullptr;
    uint16_t vrtl_dt_offset = 0xFFFF;
    uint32_t vrtl_dt_rows = 0;
    const uint16_t* vrtl_dt_real = nullptr;
    const uint16_t* vrtl_dt_vrtl = nullptr;

    // ---- var records ----------------------------------------------------------------
    _vmalloc_s* descriptor_vm = nullptr;   // "qwrVarDescriptorVM"
    sysPool* stream_pool = nullptr;        // "qwrStreamElemPool"
    sysHashStruct* stream_hash = nullptr;  // the stream table
    uint8_t glitch_keep_option = 0;        // the open option that keeps every glitch
    qwrDTLookupFn dt_lookup = nullptr;     // the data-type map; null: no user data types known

    // ---- composites of a streamlined file's var lists -----------------------------
    // Set by the virtual-file layer for a source of a streamlined file: a
    // struct or array is reported only when it holds a var of the file's
    // idcode lists (its records are queued until one comes).
    uint8_t streamlined = 0;
    uint32_t sl_struct_depth = 0;  // structs open in the current var list
    uint32_t sl_array_depth = 0;   // arrays open
    // The idcode lists of the file's vars: qwrStreamlinedListEntry records,
    // looked up with an entry holding the var idcode as the key (the table
    // hashes and compares entries). Built and owned by the virtual-file
    // layer; null: no var has a list.
    sysHashStruct* sl_lists = nullptr;
    uint8_t sl_first_var = 0;      // the next var is the first of its var list
    int32_t sl_running = 0;        // the idcode of the last var counted

    // Frees everything above that the record owns and resets it.
    void Release();
    // Frees the tree list, the tree array and the cumulative array.
    void ReleaseTreeList();
    // Frees the queued callback records.
    void ReleaseDelayList();
    // Frees the held-back upscope records of a partial scope walk.
    void ReleaseUpscopeQueue();
    void ReleaseTextOutputs();  // flushes and closes both outputs
};
