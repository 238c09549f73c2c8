// qwrData20: the per-file reader data of a 2.x file.
//
// This record holds what file identification, the header parts and the
// validity checks use; the open sequence completes it (var storage, block
// geometry, the lock and companion-file descriptors, buffers, the
// decompression object, the split value-change files and every list read at
// open), and other subsystems add their tables to it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "qwaxHeader.h"

// Section 11: var storage, header queries, per-file services.
#include "file/services.h"
#include "file/varstore.h"
// Section 13: max-start chain log, relay points, dump-off ranges.
#include "file/chainlog.h"
// Section 24: side tables.
#include "file/sidetables.h"
#include "file/gatetables.h"
// Section 12: the open sequence, the lock protocol, split files.
#include "file/opendata.h"
#include "qwaxTreeCB.h"
#include "sys/owned.h"
// Section 23: value-change traversal.
#include <vector>

// The state of each layer above this one, held through an owned pointer
// (sys/owned.h); the layer that defines the type makes and frees it.
struct qwrTypeTables;     // Section 15 (tree/typetables.h)
struct qwrTreeData;       // Section 14 (tree/treedata.h)
struct qwrVCBuildState;   // Section 16 (vcmem/vc_build.h)
struct qwrVCListsData;    // Section 17 (decode/vclists.h)
struct qwrVCDecodeState;  // Section 18 (decode/vc_decode.h)
struct qwrTreeCallState;  // Section 19 (reader/treestate.h)
struct qwrNavDBState;     // Section 22 (load/navdb_state.h)
struct qwrEventDataState; // Section 24 (decode/events.h)
struct qwrFieldTables;    // Section 25 (tree/fieldtypes.h)
struct qwrDynVCState;     // Section 26 (vcmem/dynamic_vc.h)
QWR_OWNED_DECLARE(qwrTypeTables);
QWR_OWNED_DECLARE(qwrTreeData);
QWR_OWNED_DECLARE(qwrVCBuildState);
QWR_OWNED_DECLARE(qwrVCListsData);
QWR_OWNED_DECLARE(qwrVCDecodeState);
QWR_OWNED_DECLARE(qwrTreeCallState);
QWR_OWNED_DECLARE(qwrNavDBState);
QWR_OWNED_DECLARE(qwrEventDataState);
QWR_OWNED_DECLARE(qwrFieldTables);
QWR_OWNED_DECLARE(qwrDynVCState);

// Bits of the state word.
constexpr uint32_t QWR_D20_STATE_FILE_STATUS = 0xFu;                  // bits 0-3: the last file status seen
constexpr uint32_t QWR_D20_STATE_NO_OVERWRITTEN_WARNING = 1u << 8;    // overwritten warnings off
constexpr uint32_t QWR_D20_STATE_NO_BACKWARD_CB_TREE = 1u << 10;      // backward tree callbacks off
constexpr uint32_t QWR_D20_STATE_STRUCTURAL_SIGNAL = 1u << 16;        // structural-signal option
constexpr uint32_t QWR_D20_STATE_RTD_KXW = 1u << 17;                  // an RTD-based KXW data file
constexpr uint32_t QWR_D20_STATE_VRTL_OPERATION = 1u << 20;           // a virtual operation is running

// Values of the validity word.
constexpr int QWR_D20_VALID = 0;
constexpr int QWR_D20_CORRUPTED = -1;        // corrupted, or the open failed
constexpr int QWR_D20_OVERWRITTEN = 1;
constexpr int QWR_D20_COMPANIONS_GONE = 2;   // companion files vanished, or the file could not be reopened

struct qwrData20 {
    // The four header parts, converted to host order.
    qwaxFixedHdr fixed_hdr{};
    qwaxCloseHdr close_hdr{};
    qwaxFlushHdr flush_hdr{};
    qwaxExtendCloseHdr extend_close_hdr{};

    uint32_t version = 0;              // major * 10 + minor
    const char* path = nullptr;        // interned path of the data file
    int data_fd = -1;                  // descriptor of the data file (vfd), -1 when closed
    int machine_endian_type = 1;       // always little endian on this build
    qwrData20* master = nullptr;       // the reader data whose tables this one shares; itself when ordinary
    uint32_t state = 0;                // QWR_D20_STATE_* bits
    int validity = QWR_D20_VALID;      // QWR_D20_* value
    int64_t last_file_size = 0;        // file size recorded by the last IsFileSizeChanged
    std::FILE* dbg_file = nullptr;     // optional per-file debug text file

    // String values, once the value-change decoding has read them.
    char** str_values = nullptr;
    uint32_t str_count = 0;
    // Reason codes, once read: their description count.
    uint8_t reason_codes_read = 0;
    uint32_t reason_code_desc_count = 0;

    // ==== Section 10: scan buffers and field readers ========================
    // (file/scanbuf.h). The tree-list reader fills the tree layout arrays
    // and the session-list reader the value-change and chain arrays, through
    // qwrDisk::ReserveBlkLayouts and the What*BlkLayoutHasBeenRead calls;
    // the readers of the field-type, call-stack and event-data lists fill
    // theirs directly. qwrDisk::CleanUpBlkLayouts frees them all.

    // A layout array: room for cap layouts, of which read_count are filled.
    struct BlkLayoutArr {
        struct qwaxBlkLayout* arr = nullptr;
        uint32_t read_count = 0;
        uint32_t cap = 0;

        // Room for at least n layouts, keeping those read (new room zeroed):
        // 0, or -3 when memory is exhausted (the array is then unchanged).
        // Callers check n against the bytes of the list it comes from.
        int Reserve(uint32_t n);
        // Frees the array and empties it.
        void Release();
    };
    // The block data of one split value-change file (index i - 1 for file i).
    struct VCQwaxBlkData {
        int fd = -1;                       // its descriptor, -1 when closed
        uint32_t total_vc_blk_count = 0;   // from its header
        uint32_t total_vc_chain_blk_count = 0;
        BlkLayoutArr vc_blk_layouts;
        BlkLayoutArr vc_chain_blk_layouts;
    };

    int file_error_code = 0;             // QWR_FEC_*: not 0 stops every block read
    // Header geometry, from the fixed header's block size (SetBlkGeometryByHdr).
    uint32_t blk_shift = 20;
    uint32_t blks_per_4g = 0x1000;
    uint32_t blk_mask = 0xFFFFF;
    struct qwCmpObj* cmp_obj = nullptr;                // the file's decompression object (made on first use)
    class qwrBufferPool* dynamic_buf_pool = nullptr;   // growable text buffers (ReadString)
    class qwrDebugLog* debug_log = nullptr;            // per-file debug log, when there is one
    int headerless_ref_fd = -1;          // the referenced header file of a headerless file

    BlkLayoutArr scope_blk_layouts;      // bound: read count
    BlkLayoutArr var_blk_layouts;
    BlkLayoutArr data_type_blk_layouts;  // bound: total_data_type_blk_count (then 104)
    BlkLayoutArr event_scope_blk_layouts;
    BlkLayoutArr event_var_blk_layouts;
    BlkLayoutArr vc_blk_layouts;         // bound: total_vc_blk_count
    BlkLayoutArr vc_chain_blk_layouts;   // bound: total_vc_chain_blk_count
    BlkLayoutArr field_type_blk_layouts; // bound: total_field_type_blk_count
    BlkLayoutArr call_stack_blk_layouts; // bound: total_call_stack_blk_count
    uint32_t total_call_stack_blk_count = 0;
    BlkLayoutArr event_data_blk_layouts; // bound: total_event_data_blk_count
    VCQwaxBlkData* vc_qwax_blk_data = nullptr;
    uint32_t num_vc_qwax = 0;            // records in vc_qwax_blk_data
    uint8_t load_on_demand_sbufs = 0;    // the per-session chain buffers of load on demand exist

    // The synchronisation step of a file still being written, run twice per
    // attempt while waiting for a chain block that a lagging network file
    // system does not show yet; null: the wait only sleeps.
    int (*nfs_synchronize)(class qwrDisk* disk) = nullptr;
    uint8_t show_dots = 0;               // a progress dot per decompressed block
    uint32_t dot_count = 0;
    uint32_t decompressed_scope_blk_count = 0;
    // ==== end of Section 10 ==================================================
    // ---- Section 11: var storage, header queries, per-file services --------
    VarManager var_manager;       // var records and holder words by idcode
    uint8_t on_demand_chain = 0;  // 1: narrow holders, value-change chains read on demand
    qwrFileServices svc;          // companion files, count table, container, maps, regions, flags
    // Vars sharing the loaded value changes of another (qwrSetEquivalentSignals):
    // the owner's idcode -> the idcodes of its sharers.
    std::unordered_map<int32_t, std::vector<int32_t>> equiv_sharers;
    // Idcodes whose value changes a whole-file load read under a view window
    // (2.0-2.2): in memory they hold the window's runs only.
    std::unordered_set<int32_t> window_loaded;
    // ---- end of Section 11 ---------------------------------------------------
    // ==== Section 15: var extra information, data types =======================
    qwrOwned<qwrTypeTables> types;    // data-type map, attributes, extra-info region (tree/typetables.h)
    // The tree callback and its client data (set by the tree-callback
    // registration; the data-type stream sends its records through them).
    // ==== end of Section 15 ==================================================
    // ==== Section 13: max-start chain log, relay points, dump-off ranges ========
    qwrChainLogData chain_log;    // chain buffer, borrowed scan buffer, block tables, read state, ranges
    // ==== end of Section 13 ====================================================
    // ==== Section 14: hierarchy reader ========================================
    // (tree/treedata.h) The tree list, the callback and the state of a walk,
    // the buffers and tables of the scope and var streams.
    qwrOwned<qwrTreeData> tree;
    // ==== end of Section 14 ====================================================
    // ==== Section 16: value-change build buffers, linking, whole-file reader ====
    // The build buffers, the file's value-change memory (regions and element
    // access) and the value-change scan buffers (vcmem/vc_build.h).
    qwrOwned<qwrVCBuildState> vc_build;
    // ==== end of Section 16 ===================================================
    // ==== Section 12: the open sequence, the lock protocol, split files ======
    // The lock file of a file still being written and the counted lock.
    int lock_fd = -1;                      // C runtime descriptor, read-write; -1: no locking
    char* lock_file_name = nullptr;        // the lock file's name (qwrDisk::GetLockFileName)
    char* dot_lock_name = nullptr;         // the lock file's name + ".dot"
    int lock_level = 1;                    // 1 unlocked; the OS lock is held below 1
    uint8_t lock_op = QWR_LOCK_OP_NONE;    // qwrLockOp of the file
    uint8_t vcqwax_lock_op = QWR_LOCK_OP_NONE;  // qwrLockOp of the split files
    uint8_t vcqwax_locked = 0;             // the split files' lock files are locked
    // Split value-change files.
    qwrVCQwaxData* vc_qwax = nullptr;      // file i is element i - 1
    uint32_t vc_qwax_count = 0;
    uint32_t vc_qwax_session_sum = 0;      // sum of their session counts
    // The file's time range over itself and its split files: each points at
    // the flush slot's time or at a split file's.
    qwaxXTag* min_xtag_ptr = nullptr;
    qwaxXTag* max_xtag_ptr = nullptr;
    // The largest time the data file's own flush header gives, shifted, as
    // read last: a client's override of the time range leaves it alone.
    qwaxXTag own_max_xtag{0, 0};
    // Buffers.
    char* draw_buf = nullptr;              // 2 MiB drawing buffer (qwrDisk::GetDrawVCBuf)
    // The draw window (traverse/draw_window.cpp); its compressed time ranges
    // are svc.cmp_ranges.
    qwaxXTag draw_start_xtag{0, 0};
    qwaxXTag draw_close_xtag{0, 0};
    uint32_t draw_pixel_count = 0;         // the client's pixel count + 1; 0 until a window is set
    uint2 time_unit_per_pixel{0, 0};       // worked out when the window is set
    uint8_t fast_drawing = 0;              // the client's fast-drawing flag (read by no operation)
    struct sysPool* core_var_pool = nullptr;   // "qwrCoreVarPool": var records bound to no idcode
    // Settings.
    const class qwrSingleton* settings = nullptr;
    qwrFileSettings file_settings;
    uint32_t tmp_list_start = 0;           // where reading of companion lists starts: 8 live, 0 finished
    uint16_t dft_attr_id = 0;              // default attribute identifiers (versions above 2.2)
    uint8_t dft_attr_count = 0;
    uint8_t is_shared = 0;                 // reduced reader data sharing a master's tables
    uint8_t open_done = 0;                 // the open sequence completed
    // What the list readers have read, compared by qwrDisk::Synchronize.
    uint32_t trees_read = 0;               // tree count when the tree list was last read
    uint64_t max_var_idcode_read = 0;      // maximum var idcode then
    uint32_t max_dt_idcode_read = 0;       // maximum data-type idcode then
    uint32_t sessions_read = 0;            // session count when the session list was last read
    uint32_t dump_off_count_read = 0;      // dump-off count the range array was sized for
    qwrReadStats read_stats;
    // Flags of signal loading that unloading reads.
    uint8_t free_nav_db_running = 0;       // qwrFreeNavDB is at work
    uint8_t partial_avl_tree = 0;          // partial AVL tree mode
    uint8_t partial_nav_range_set = 0;     // a partial navigation range is set
    uint8_t only_primary_vars = 0;         // gate files: only primary vars are loaded
    qwaxXTag partial_nav_start{0, 0};      // the partial navigation range (when set)
    qwaxXTag partial_nav_close{0, 0};
    uint8_t load_session_range = 0;        // session-range load mode
    uint8_t ozix_may_rename_vars = 1;      // the OZIX writer may change var names (qwrNoChangeOzixVarName clears it)
    // ==== end of Section 12 ===================================================
    // ==== Section 17: session lists, redundant block list, string values =====
    // (decode/vclists.h) The data file's and the split files' sessions, the
    // redundant ranges and the string arrays.
    qwrOwned<qwrVCListsData> vcl;
    // ==== end of Section 17 ====================================================
    // ==== Section 19: the reader object's tree calls =========================
    qwrOwned<qwrTreeCallState> tree_calls;  // printer and expansion switches (reader/treestate.h)
    // ==== end of Section 19 ===================================================
    // ==== Section 18: value-change decoding ====================================
    // The decoding state: blocks being filled, cursors, glitch window, the
    // delta-time reader, the common-buffer mode and the x-list
    // (decode/vc_decode.h).
    qwrOwned<qwrVCDecodeState> vc_decode;
    // ==== end of Section 18 ===================================================
    // ==== Section 21: signal list, whole-file loading, view window, session ranges ====
    // The view window [vw_start, vw_close] (both 0 when none is set) and the
    // final range: null pointers stand for the file's own minimum and maximum.
    qwaxXTag vw_start{0, 0};
    qwaxXTag vw_close{0, 0};
    qwaxXTag* final_min = nullptr;
    qwaxXTag* final_max = nullptr;
    uint8_t vw_set = 0;                    // the view-window flag
    uint32_t vw_first_blk = 0;             // value-change blocks the window covers
    uint32_t vw_last_blk = 0xFFFFFFFFu;
    // The load-session range: chain blocks of the chosen sessions.
    uint32_t sr_first_chain_blk = 0;
    uint32_t sr_last_chain_blk = 0;
    uint8_t gate_session = 0;              // the gate-session flag
    // ==== end of Section 21 ===================================================
    // ==== Section 22: navigation database, load on demand, chain extensions ====
    // (load/navdb_state.h) The reload guard, the last mode and the signal-list
    // cursor of a navigation-database read, the first-node-only switch.
    qwrOwned<qwrNavDBState> navdb;
    // Blocks decompressed by scan buffers, by stream (qwrSBufStream; a
    // diagnostic count, also of blocks read again).
    uint64_t blk_dcmp_by_stream[16] = {};
    // File bytes read by loading (value-change and chain blocks read from
    // disk); a client clears it before a load it wants to measure.
    uint64_t load_read_bytes = 0;
    // Workers that decompress a large load's value-change blocks ahead of
    // its decoder (file/readahead.h): made by the first load that uses them,
    // kept with their buffers until the file is closed.
    class qwrBlkReadAhead* read_ahead = nullptr;
    // ==== end of Section 22 ===================================================
    // ==== Section 27: side tables (file/sidetables.h) ===========================
    qwrSideTables side;
    // Gate lists and QZE tables (file/gatetables.h).
    qwrGateTables gate;
    qwrQzeTables qze;
    // ==== end of Section 27 ===================================================
    // ==== Section 23: value-change traversal ====================================
    // The text of the iterator's value printer (one character per bit).
    std::vector<char> trvs_print_buf;
    // ==== end of Section 23 ===================================================
    // ==== Section 24: event data, offsets, counts, call stacks =================
    qwrOwned<qwrEventDataState> events;  // (decode/events.h)
    // ==== end of Section 24 ===================================================
    // ==== Section 25: field types =================================================
    // The field-type map, member data, field-type scan buffer and the
    // indexes of the reads (tree/fieldtypes.h).
    qwrOwned<qwrFieldTables> ftypes;
    // ==== end of Section 25 ===================================================
    // ==== Section 26: reader-made value changes ==================================
    // The build buffer and state of the var being built, the reader-made
    // property strings and the thread history (vcmem/dynamic_vc.h).
    qwrOwned<qwrDynVCState> dyn_vc;
    // ==== end of Section 26 ===================================================

    // Every layer's state was made (false only when memory ran out).
    bool StatesMade() const {
        return types && tree && vc_build && vcl && vc_decode && tree_calls && navdb && events && ftypes && dyn_vc;
    }
};
