// The per-object data of a reader object, beside the per-file reader data of
// its disk part, and the process-wide task center.
//
// qwrObjData20 belongs to an object on a 2.x file or to a virtual object;
// qwrObjData to an object on a 1.x file. Loading, traversal and drawing add
// their state to the record of their object here.
#pragma once

#include <cstdint>
#include <cstddef>

#include "sys/hash.h"
#include "sys/permstring.h"
#include "sys/memory.h"
#include "qwrLegacyVC.h"
#include "sys/pool.h"

struct qwrVar;
class qwrVCIterOne;
struct qwaxPoolObj;
class MaxHeapOff32;
class MaxHeapOff64;
class MinHeapOff32;
class MinHeapOff64;
class MinHeapSessVCOff32;
class MinHeapSessVCOff64;

// A work buffer that only grows; freed with its holder.
struct qwrGrowBuf {
    unsigned char* data = nullptr;
    uint64_t cap = 0;
    qwrGrowBuf() = default;
    ~qwrGrowBuf() { qwrFree(data); }
    qwrGrowBuf(const qwrGrowBuf&) = delete;
    qwrGrowBuf& operator=(const qwrGrowBuf&) = delete;
    // At least n bytes (contents not kept when it grows); null when memory is exhausted.
    unsigned char* Ready(uint64_t n, const char* tag) {
        if (n <= cap && data != nullptr) return data;
        if (n > SIZE_MAX) return nullptr;
        auto* p = static_cast<unsigned char*>(qwrMalloc(static_cast<size_t>(n ? n : 1), tag));
        if (p == nullptr) return nullptr;
        qwrFree(data);
        data = p;
        cap = n;
        return data;
    }
};

// One entry of an object's signal list: the idcode and its var record.
struct qwrSigListEntry {
    qwrSigListEntry* next;  // chain link of the signal-list hash
    int idcode;
    qwrVar* var;
};

// Load-navigation modes of the object data.
constexpr int QWR_LOAD_NAV_ALL = 0;       // every idcode
constexpr int QWR_LOAD_NAV_ARRAY = 1;     // an idcode array
constexpr int QWR_LOAD_NAV_SIG_LIST = 2;  // the signal list (the initial mode)

struct qwrObjData20 {
    sysHashStruct sig_list{};            // the signal list, keyed by idcode
    sysPool* aux_pool = nullptr;         // a second pool of loading
    _vmalloc_s* region = nullptr;        // the signal list's entries (opened with the first one, reset with the list)
    qwrSigListEntry* entry_slab = nullptr;  // entries not handed out yet, carved from one region block
    uint32_t entry_slab_left = 0;
    int32_t* aux_array_1 = nullptr;      // arrays of loading and drawing
    int32_t* aux_array_2 = nullptr;
    int load_nav_mode = QWR_LOAD_NAV_SIG_LIST;
    uint8_t array_load_flag = 0;         // set by array loading
    uint8_t mt_reset_flag = 0;           // set by a multi-thread reset
    uint8_t non_shared = 0;              // opened non-shared: never found by a later open
    uint32_t open_word = 0;              // cleared by every open that returns the object
    qwrVCIterOne* region_hdl = nullptr;  // traverse handle of the region var
    // ---- signal loading ----
    // Kept between loads and reused (load/loadstate.cpp frees them with the
    // object data). The two max-heaps of chain positions are shared by the
    // whole-file loaders and the navigation-database walk.
    MaxHeapOff32* max_heap32 = nullptr;
    MaxHeapOff64* max_heap64 = nullptr;
    MinHeapOff32* min_heap32 = nullptr;
    MinHeapOff64* min_heap64 = nullptr;
    MinHeapSessVCOff32* min_heap_sess32 = nullptr;
    MinHeapSessVCOff64* min_heap_sess64 = nullptr;
    qwaxPoolObj* run_pool = nullptr;     // runs collected by a chain walk
    uint8_t sig_list_reset = 0;          // set by qwrResetSignalList
    // The outside client's computed-var handles to idcodes (load/varkind.cpp).
    sysHashStruct* computed_var_hs = nullptr;
    sysPool* computed_var_pool = nullptr;
    // The build slots of computed value changes (load/computedvc.cpp): the
    // table itself is the object's computed_vc_obj.
    uint32_t computed_slot_count = 0;    // slots of the table (the process-wide count when it was built)
    int32_t computed_kind = 0;           // insertion under way: 0 plain, 1 property, 2 transaction
    uint32_t computed_next_trans = 0;    // index of the next inserted transaction
    uint8_t computed_time_based = 0;     // the client enabled one slot per computed var
    // The insertion under way, read by the slot writers.
    struct ComputedVCObj* computed_target = nullptr;
    const unsigned char* computed_value = nullptr;
    uint32_t computed_value_size = 0;
    uint32_t computed_time[2] = {0, 0};   // {H, L}: the entry's time (property: the end time)
    uint32_t computed_begin[2] = {0, 0};  // {H, L}: a property's begin time
    const char* computed_text = nullptr;  // a property's string, a transaction's name
    uint32_t computed_end[2] = {0, 0};    // {H, L}: a transaction's end time
    const struct qwaxAttrHdlVal* computed_attrs = nullptr;  // a transaction's attributes
    uint16_t computed_attr_count = 0;
    int32_t computed_status = 0;          // a transaction's qwaxTransStatus
    struct qwrTransMemHdr* computed_trans = nullptr;  // the record being built
    // The walk over a packed data type (traverse/packed_dt.cpp): its nesting,
    // the members it has reported, and whether it gave up (a type that
    // contains itself, or one of more members than a walk may report).
    uint16_t packed_walk_depth = 0;
    uint8_t packed_walk_too_deep = 0;
    uint32_t packed_walk_members = 0;
    // ---- load-mode and drawing switches (reader/switches.cpp) ----
    uint8_t load_on_drawing = 0;         // value changes read only when a drawing needs them
    uint8_t form_bus_on_drawing_off = 0; // buses are not formed while drawing
    uint8_t fast_draw = 0;               // fast-draw mode
    uint8_t partial_nav_range = 0;       // a partial navigation-database range is kept
    uint32_t inter_read_filed_blk_count = 0;
    uint32_t partial_nav_begin[2] = {0, 0};  // {H, L}
    uint32_t partial_nav_end[2] = {0, 0};
    // The visible signals: decoded together from each block that load on
    // drawing reads for any one of them.
    qwrVar** visible = nullptr;
    uint32_t visible_cap = 0;
    uint32_t visible_count = 0;
    // Value-change blocks already decoded for the visible signals: one byte
    // per block of the main file, and one array per split value-change file
    // (element i - 1 for file i).
    uint8_t* vc_blk_loaded = nullptr;
    uint32_t vc_blk_loaded_len = 0;
    uint8_t** split_blk_loaded = nullptr;
    uint32_t* split_blk_loaded_len = nullptr;
    uint32_t split_blk_loaded_count = 0;
    // ---- drawing (traverse/draw_*.cpp) ----
    sysPool* dense_blk_pool = nullptr;       // "dense_blk_pool": dense blocks
    sysPool* dense_list_pool = nullptr;      // "dense_blk_list_pool": dense-block list records
    struct qwrDenseBlk* dense_free = nullptr;  // recycled dense blocks
    uint8_t prev_step_dense = 0;             // the previous drawing step tried a dense block
    // ---- synchronising with a file still being written (reader/sync.cpp) ----
    // What the last synchronisation saw: the new-data test compares them
    // with the header's current counts. Taken from the header the first
    // time a synchronisation runs.
    uint8_t sync_seen_set = 0;
    uint32_t sync_seen_trees = 0;
    uint32_t sync_seen_sessions = 0;
    uint32_t sync_seen_dump_offs = 0;
    uint32_t saved_max_xtag[2] = {0, 0};  // {H, L} before the last synchronisation
    char* annotation = nullptr;          // the annotation text, once read (reader/hdrfacts.cpp)
    // ---- packed members (traverse/packed_vc.cpp) ----
    // Growing work buffers of member generation: the decoded top values of
    // the navigation road and of the other roads, the top value before a
    // block, and unpacked has-VC data.
    qwrGrowBuf pk_decoded_nav;
    qwrGrowBuf pk_decoded;
    qwrGrowBuf pk_last;
    qwrGrowBuf pk_hasvc;
    struct qwrPKVar* pk_owned = nullptr;  // members made for one handle each, freed with it
    // ---- split signal list (traverse/split_var.cpp) ----
    sysPool* split_entity_pool = nullptr;    // "split_var_entity_pool"
    sysHashStruct* split_list = nullptr;     // entities keyed by top var
    // ---- visible formed buses (reader/formbus.cpp) ----
    sysPool* formbus_pool = nullptr;         // "visible_form_bus_sig_pool"
    sysHashStruct* formbus_list = nullptr;   // entries keyed by the bus var
};

namespace qwrload {
// Frees the loader state of an object's data (heaps, run pool;
// load/siglist.cpp).
void FreeLoadState(qwrObjData20* od);
}  // namespace qwrload

// The per-object data of a 1.x object.
struct qwrObjData {
    sysPool* obj_pool = nullptr;         // "qwrObject": the wave objects (qwrDCmpVarRec)
    sysHashStruct wave_tbl{};            // the listed vars' wave objects, keyed by var record
    void* second_table = nullptr;        // set up by the 1.x reader
    _vmalloc_s* vc_region = nullptr;     // the value-change region (GetVCArena)
    uint8_t non_shared = 0;
    // ---- the execution trace (load/v1exe.cpp, traverse/v1exenav.cpp) ----
    // Time nodes are linked through tagged words (load/v1exe.h): the low two
    // bits tell the node's kind, 0 none.
    uint8_t exe_seen = 0;                // a trace chunk with records arrived
    uint8_t exe_first_read = 1;          // no read has made a time node yet
    uint8_t exe_failed = 0;              // the read under way could not keep a record (memory)
    uint8_t exe_open_read = 0;           // the read at open was made
    uint8_t exe_strings_ready = 0;       // exe_strings is set up
    qwTriggerStopExe exe_stop{};         // where the next read stops
    qwPSPool exe_strings{};              // the interned texts of the exe nodes
    uint32_t tn_count = 0;               // time nodes
    uintptr_t tn_earliest = 0;
    uintptr_t tn_latest = 0;
    uintptr_t tn_current = 0;            // the navigation cursor
    uintptr_t tn_filling = 0;            // the time node the read under way fills
    uintptr_t tn_read_first = 0;         // the newest time node of the read under way
    // A re-read: the last exe node the latest time node had before it (new
    // exe nodes of that time go after it).
    struct qwrExeNode* exe_pending = nullptr;
    uint32_t fixed_ctn_size = 3;         // entries of fixed_ctn
    struct qwrFixedCTN* fixed_ctn = nullptr;
    struct qwrExeNode* exe_current = nullptr;  // the navigation cursor's event
    // The in-core value-change store (load/v1store.cpp): records given back
    // (linked through their earlier link, their size in the later link),
    // the stop record of a var read further, and a failure of the callbacks
    // during a read pass (0 none, else the pass's result: -1 or -3).
    qwrAssocMem_Comm* free_assoc = nullptr;
    qwrDCmpVarRec stop_vc{};
    int store_rc = 0;
    // Handles made on 1.x vars and not yet given back.
    uint32_t live_handles = 0;
    // During a read pass the value changes at a var's last-stop time are
    // collected over all its chunks (they may come in several, from several
    // segments) and stored once the pass has seen them all.
    uint8_t in_pass = 0;
    struct qwrV1StopPending* stop_pending = nullptr;
};

// The task center of multi-thread loading (process-wide, one per process
// while an object made on a file exists).
struct qwrTaskCenterObj {
    void* thread_pool_settings;  // the thread-pool settings object
    uint16_t worker_count_1;
    uint16_t worker_count_2;
    void* second_singleton;      // the task center's second singleton
    uint8_t stop;
    uint8_t byte_0;
    uint8_t byte_1;              // the all-done flag: 1 at creation, cleared when a load is handed out
};
