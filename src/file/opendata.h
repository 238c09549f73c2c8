// Records of the open sequence kept in the reader data of a 2.x file: the
// header and per-file record of a split value-change file, the lock state of
// a file still being written, the per-file copies of settings, and the scope
// guard of the counted lock bracket.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qwaxTypes.h"

class qwrDisk;

// ---- split value-change files ---------------------------------------------------------
// A 2.x file may keep value changes in k further files "<path>.NN.qwaxvc"
// (NN = 01 .. k, extend-close byte 134). Each starts with this 4,096-byte
// header, used exactly as stored (nothing is converted): the magic reads
// 0x19811120 and the byte-order word equals the main file's word as stored.
constexpr uint32_t QWAX_MAGIC_VC_SPLIT = 0x19811120u;
constexpr unsigned QWAX_VC_SPLIT_HDR_SIZE = 4096;

struct qwaxVCQwaxHdr {
    uint8_t rsv0[4];
    uint32_t magic;                          // 4
    uint32_t byte_order;                     // 8
    uint8_t rsv12[4];
    qwaxBirthTime birth_time;                // 16
    uint8_t rsv24[1000];
    qwaxOff start_off_str_file;              // 1024, the string value area
    qwaxOff session_list_off;                // 1032
    qwaxOff chain_off;                       // 1040
    uint32_t writer_mem_limit;               // 1048
    uint8_t rsv1052[996];
    qwaxXTag min_xtag;                       // 2048
    qwaxXTag max_xtag;                       // 2056
    uint32_t bc1xxx_vc_creation_count[2];    // 2064, low word, high word
    uint32_t bcnxxx_vc_creation_count[2];    // 2072
    uint32_t max_var_vc_count[2];            // 2080
    uint32_t size_str_file;                  // 2088
    uint32_t str_count_str_file;             // 2092, non-zero: the file has string values
    uint32_t total_vc_blk_count;             // 2096
    uint32_t total_vc_chain_blk_count;       // 2100
    uint32_t total_session_count;            // 2104, 0: the file takes no part in the time range
    uint32_t max_str_len;                    // 2108
    uint32_t slist_size;                     // 2112
    uint8_t rsv2116[4];
    uint8_t file_status;                     // 2120
    uint8_t max_vc_chain_log_uoff_is_8b;     // 2121
    uint8_t max_vc_log_uoff_is_8b;           // 2122
    uint8_t prop_val_flag;                   // 2123
    uint8_t cmpr_flags;                      // 2124
    uint8_t rsv2125[3];
    uint32_t slist_size_hi;                  // 2128
    uint32_t size_str_file_hi;               // 2132
    uint32_t dump_off_count;                 // 2136
    uint8_t rsv2140[1956];
};
static_assert(sizeof(qwaxVCQwaxHdr) == QWAX_VC_SPLIT_HDR_SIZE, "the split-file header is 4,096 bytes");
static_assert(offsetof(qwaxVCQwaxHdr, birth_time) == 16 && offsetof(qwaxVCQwaxHdr, start_off_str_file) == 1024 &&
                  offsetof(qwaxVCQwaxHdr, writer_mem_limit) == 1048 && offsetof(qwaxVCQwaxHdr, min_xtag) == 2048 &&
                  offsetof(qwaxVCQwaxHdr, bc1xxx_vc_creation_count) == 2064 &&
                  offsetof(qwaxVCQwaxHdr, size_str_file) == 2088 &&
                  offsetof(qwaxVCQwaxHdr, total_session_count) == 2104 &&
                  offsetof(qwaxVCQwaxHdr, slist_size) == 2112 && offsetof(qwaxVCQwaxHdr, file_status) == 2120 &&
                  offsetof(qwaxVCQwaxHdr, cmpr_flags) == 2124 && offsetof(qwaxVCQwaxHdr, slist_size_hi) == 2128 &&
                  offsetof(qwaxVCQwaxHdr, dump_off_count) == 2136,
              "split-file header layout");

// Companion-file slots of a split file: only ".slist", ".chain" and ".str"
// exist for it, kept at their type (2, 3, 4).
constexpr unsigned QWR_VCQWAX_TMP_SLOTS = 5;

// One split value-change file (file i is element i - 1). Plain data:
// allocated zeroed, descriptors set to -1, released by
// qwrDisk::DestroyVCQwaxData.
struct qwrVCQwaxData {
    qwaxVCQwaxHdr hdr;                       // its header, the main file's shift added to its time range
    int fd;                                  // the split file (vfd)
    char* name;                              // "<path>.NN.qwaxvc"
    int tmp_fd[QWR_VCQWAX_TMP_SLOTS];        // companions by type (2, 3, 4 used)
    int lock_fd;                             // "<path>.NN.qwaxvc.lock" (C runtime, read-write), -1 when absent
    int bm_fd;                               // boundary bitmap of an RTD source, -1
    uint32_t sessions_read;                  // sessions read from its session list (the session-list reader)
    uint8_t opened;                          // 1 once the header was read and checked
    // The time its runs, chain records and session list count from: an RTD
    // source's own shifted time (the data file's when it has none); a split
    // file's runs count from the data file's.
    qwaxXTag shift;
    // The view window and the load-session range over this file's own
    // sessions: its value-change blocks the window covers (read only while
    // a window is set) and its chain blocks of the chosen sessions.
    uint32_t vw_first_blk;
    uint32_t vw_last_blk;
    uint32_t sr_first_chain_blk;
    uint32_t sr_last_chain_blk;
};

// The header of value-change file i (1 ..) of the reader data: a split
// file's as stored on disk (its time range as written), an RTD source's as
// built from its header parts (its time range already shifted, *shifted
// set). False when there is no such file or its header cannot be read.
bool qwrGetVCQwaxHdr(const struct qwrData20& d, unsigned i, qwaxVCQwaxHdr* out, bool* shifted);

// ---- the lock of a file still being written ---------------------------------------------
// The operation the file's locking scheme installs (fixed-header byte 71).
enum qwrLockOp : uint8_t {
    QWR_LOCK_OP_NONE = 0,    // unknown scheme: the bracket only counts levels
    QWR_LOCK_OP_SYSTEM = 1,  // one-byte byte-range lock at offset 0 of the lock file
    QWR_LOCK_OP_DOT = 2,     // dot lock: refused on this platform
};

// The level token of a caller that has not taken the lock.
constexpr int QWR_LOCK_TOKEN_NONE = 0x7FFFFFFF;

// File error code after a failed reopen of the data file.
constexpr int QWR_FEC_REOPEN_FAILED = 2;
// File error code once the writer's lock could not be had: the reads of the
// operation that asked for it fail instead of going on under the writer's
// lock, and no later bracket waits for the lock again until a refresh.
constexpr int QWR_FEC_LOCK_TIMEOUT = 3;

// ---- per-file copies of settings ------------------------------------------------------------
struct qwrFileSettings {
    uint8_t no_check_birth_time = 0;         // QWR_NO_CHECK_BIRTH_TIME
    uint8_t disable_old_ver_msg = 0;         // QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG
    uint8_t dbg_profile = 0;                 // QWAX_ENV_DBG_PROFILE
    uint8_t decompress_bus_to_new_buf = 0;   // QWR_ENV_DECOMPRESS_BUS_TO_NEW_BUF
    uint8_t dbg_seg_info = 0;                // QWAX_ENV_DBG_SEG_INFO
    uint8_t dbg_vw_info = 0;                 // QWAX_ENV_DBG_VW_INFO
    uint8_t disable_dup_vc_filter = 0;       // QWR_DISABLE_DUP_VC_FILTER
    int16_t sec_debug_level = 0;             // QWR_SEC_DEBUG_LEVEL
    uint8_t update_last_vc = 1;              // off with QWR_DISABLE_UPDATE_LAST_VC
    uint8_t disable_read_event_tree_when_sync = 0;  // QWR_DISABLE_READ_EVENT_TREE_WHEN_SYNC
    uint8_t force_clk_memory_reduction = 0;  // QWR_FORCE_CLK_MEMORY_REDUCTION
    uint8_t expand_mdf_composite_sig = 0;    // QWR_ENV_EXPAND_MDF_COMPOSITE_SIG
    uint8_t show_hier_scope = 0;             // QWAX_ENV_QWAXDEBUG_SHOW_HIER_SCOPE
    uint8_t decompress_new_buf_use_malloc = 0;  // QWR_ENV_DECOMPRESS_NEW_BUF_USE_MALLOC
    uint8_t profiler_mode = 0;               // QWAX_READER_PROF
    uint8_t n_session_one_node_set = 0;      // QWR_ENV_N_SESSION_ONE_NODE given (finished files only)
    int32_t n_session_one_node = 0;          // sessions per navigation node
};

// Counters of the hierarchy reader written to the debug log at close.
struct qwrReadStats {
    uint32_t read_scope_tree_calls = 0;
    uint32_t read_scope_partial_calls = 0;
    uint32_t scopes_read_by_partial_load = 0;
    uint32_t scopes_read = 0;
};

// ---- the counted lock bracket ---------------------------------------------------------------
// Takes the reader's counted lock (qwrDisk::SyncControl_Lock) when made and
// releases it (qwrDisk::SyncControl_Unlock) when it goes, so a reading
// operation closes its bracket on every way out. Release() closes it early;
// Lock() takes it again after an early release.
class qwrSyncControlGuard {
public:
    explicit qwrSyncControlGuard(qwrDisk* disk, bool lockNow = true);
    ~qwrSyncControlGuard() { Release(); }
    qwrSyncControlGuard(const qwrSyncControlGuard&) = delete;
    qwrSyncControlGuard& operator=(const qwrSyncControlGuard&) = delete;

    // Opens the bracket when this guard does not hold one.
    void Lock();
    // Closes the bracket this guard holds (nothing otherwise).
    void Release();
    // The level token: QWR_LOCK_TOKEN_NONE while the bracket did not apply.
    int Level() const { return level_; }
    bool Holds() const { return held_; }

private:
    qwrDisk* disk_;
    int level_ = QWR_LOCK_TOKEN_NONE;
    bool held_ = false;
};
