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

#include "qwaxHeader.h"

// Section 11: var storage, header queries, per-file services.
#include "file/services.h"
#include "file/varstore.h"
// Section 13: max-start chain log, relay points, dump-off ranges.
#include "file/chainlog.h"

// Section 15: var extra information, data types.
#include "qwaxTreeCB.h"
#include "tree/typetables.h"

// Section 14: hierarchy reader.
#include "tree/treedata.h"

// Section 17: session lists, redundant block list, string values.
#include "decode/vclists.h"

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
    // ---- end of Section 11 ---------------------------------------------------
    // ==== Section 15: var extra information, data types =======================
    qwrTypeTables types;              // data-type map, attributes, extra-info region (tree/typetables.h)
    // The tree callback and its client data (set by the tree-callback
    // registration; the data-type stream sends its records through them).
    // ==== end of Section 15 ==================================================
    // ==== Section 13: max-start chain log, relay points, dump-off ranges ========
    qwrChainLogData chain_log;    // chain buffer, borrowed scan buffer, block tables, read state, ranges
    // ==== end of Section 13 ====================================================
    // ==== Section 14: hierarchy reader ========================================
    // (tree/treedata.h) The tree list, the callback and the state of a walk,
    // the buffers and tables of the scope and var streams.
    qwrTreeData tree;
    // ==== end of Section 14 ====================================================
    // ==== Section 17: session lists, redundant block list, string values =====
    // (decode/vclists.h) The data file's and the split files' sessions, the
    // redundant ranges and the string arrays. The open sequence copies the
    // settings' QWR_NO_CHECK_BIRTH_TIME switch into no_check_birth_time
    // (companion files are then not checked against the data file).
    qwrVCListsData vcl;
    uint8_t no_check_birth_time = 0;
    // ==== end of Section 17 ====================================================
};
