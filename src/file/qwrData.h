// qwrData: the per-file reader data of a 1.x file (magic 0xFDE099C1).
//
// It holds the header (converted to the 272-byte layout, host order), the
// descriptors of the data file, of the companion files of a file still being
// written and of the lock file, the counted 1.x lock, the two chains of
// block-map headers with the per-block bucket array, the tree records with
// their var records, the state of the tree-block reader and the hold buffer,
// and, through owned pointers, the hierarchy reader's state (callback,
// levels, path stacks) and the data-type map, which both generations share.
#pragma once

#include <cstdint>

#include "qwaxTypes.h"
#include "qwrHeaderSec.h"
#include "file/pooledhash.h"
#include "file/v1callbacks.h"
#include "sys/owned.h"

struct qwCmpObj;
struct qwrAssocMem_Comm;
struct qwrTreeData;    // tree/treedata.h
struct qwrTypeTables;  // tree/typetables.h
struct _vmalloc_s;
QWR_OWNED_DECLARE(qwrTreeData);
QWR_OWNED_DECLARE(qwrTypeTables);

// Flag word bits.
constexpr uint32_t QWR_D1_VALID = 0x100;        // the reader data is usable
constexpr uint32_t QWR_D1_NEW_LAYOUT = 0x800;   // the header was read in the 272-byte layout
constexpr uint32_t QWR_D1_SIG_DIR_MASK = 0xF;   // got_none_default_sig_dir
constexpr uint32_t QWR_D1_LOAD_RANGE = 1u << 9;  // a load range is set (load_begin, load_end)
constexpr uint32_t QWR_D1_SEQ_NUM = 1u << 10;   // dump_seq_num
constexpr uint32_t QWR_D1_HAS_NEW_TREE = 1u << 12;
constexpr uint32_t QWR_D1_IDCODE_GAP = 1u << 13;

// Status nibbles (bits 16-19 the file status, 20-23 the previous one).
constexpr unsigned QWR_D1_STATUS_UNKNOWN = 0xF;

// One record of the var pool of a tree read: 8 bytes.
struct qwaxTempVarRec {
    uint16_t bit_count;
    uint16_t dt_idcode;
    uint32_t info;  // bits 0-7 var type, 8-11 bytes-per-bit code, 12-15 value-change data type, 16 repeat-merge
};
static_assert(sizeof(qwaxTempVarRec) == 8, "a temporary var record is 8 bytes");

// One tree of a 1.x file and its var records.
struct qwriTreeRec {
    qwriTreeRec* next;
    qwaxOff chain_area_off;   // where its var chain area lies in the tree data
    uint32_t n;               // var ids owned
    uint32_t first_id;
    uint32_t last_id;         // first_id + n - 1
    qwrVarRec* vars;          // n records
    uint32_t* sync_vars;      // n words, with a temporary file
    uint32_t* hm_last_logvd;  // n words, with high-memory log VDs
};

// One sweep of the sweep statistics table: its pairs of texts (interned,
// null for an empty text), keyed by the 16-bit sweep number.
struct qwrSweepStatElem {
    void* link;
    uint16_t sweep_num;
    uint32_t pair_count;
    const char** first;   // pair_count texts, or null without pairs
    const char** second;
};
struct qwrSweepKey {
    static bool Equal(const qwrSweepStatElem& a, const qwrSweepStatElem& b) { return a.sweep_num == b.sweep_num; }
    static unsigned Hash(const qwrSweepStatElem& k) { return k.sweep_num; }
};
typedef qwrPooledHash<qwrSweepStatElem, qwrSweepKey> qwrSweepStatTbl;

struct qwrData {
    // Descriptors: -1 when closed.
    int data_fd = -1;
    int tmp_fd = -1;
    int tmp_chain_fd = -1;
    int aux_fd = -1;
    int lock_fd = -1;       // C runtime descriptor of path + "lck"
    int tree_fd = -1;       // the separate tree file, kept once opened
    char* path = nullptr;   // own copy

    uint32_t flags = 0;
    uint32_t status = 0;    // bits 16-19 file status, 20-23 previous status
    qwrHeaderSec hdr{};     // the header in the 272-byte layout, host order
    unsigned version = 0;   // major * 10 + minor
    int endian_type = 0;    // the writer's: 1 little, 2 big
    int8_t sync_control = 0;

    // Hold buffer of (max_str_base_no + 1) * 64 bytes and the look-ahead positions.
    char* hold_buf = nullptr;
    uint32_t hold_size = 0;
    uint32_t look_pos[3] = {0, 0, 0};

    // Tree-block reader: the decompressed bytes not yet consumed.
    const uint8_t* tree_cur = nullptr;
    const uint8_t* tree_end = nullptr;

    // Trees and var records.
    qwriTreeRec* tree_head = nullptr;
    qwrVarRec* first_vars = nullptr;  // the first tree's array (slot 0: id 0)
    uint32_t total_vars = 0;
    int64_t last_idcode = 0;          // the last idcode that took a var record (0: none yet)
    qwaxTempVarRec* var_pool = nullptr;
    uint32_t var_pool_len = 0;
    uint32_t var_pool_cap = 0;
    uint8_t has_trees = 0;

    // Block maps.
    qwri2KHdr* first_2k = nullptr;
    qwri2KHdr* second_2k = nullptr;
    uint32_t total_evt_blk_no = 0;
    // One list head per block index from bkt_base on: the discarded blocks
    // before it are not in the file and have none.
    void** dcmp_var_blk_bkt_arr = nullptr;
    uint32_t bkt_cap = 0;
    uint32_t bkt_base = 0;

    // Live files.
    uint8_t refresh_count = 1;
    int lock_level = 1;
    int64_t sync_remaining = 0;       // bytes left of the current temporary-file range
    int remained_idx = -1;            // block index of the remained block held, -1 none
    int remained_size = 0;

    // Callbacks of the legacy reader.
    qwrReturnAssocMemCBFunc return_assoc_cb = nullptr;
    void* return_assoc_data = nullptr;
    qwrOrdinaryVCCBFunc ordinary_vc_cb = nullptr;
    qwrExeCBFunc exe_cb = nullptr;
    void* ordinary_vc_data = nullptr;   // the client data of both chunk callbacks and of the allocation
    void* ordinary_vc_data2 = nullptr;
    qwrPatternVCCBFunc pattern_vc_cb = nullptr;
    qwrAllocAssocMemCBFunc alloc_assoc_cb = nullptr;
    qwrHeaderCBFunc header_cb = nullptr;
    qwrTwoKHdrCBFunc two_k_cb = nullptr;
    int curr_dcmp_evt_blk = -1;

    // The sweep statistics table of a finished file (its offset is the
    // header's aux_off), read at open.
    uint8_t has_sweep_tbl = 0;
    _vmalloc_s* sweep_region = nullptr;  // "qwrStrVm"
    qwrSweepStatTbl sweep_tbl;

    _vmalloc_s* dt_region = nullptr;  // "data_type_arena"
    qwCmpObj* cmp_obj = nullptr;
    void* reader_obj = nullptr;       // the reader object over this data
    int tree_blk_size = 0;            // the last tree-block size read (negative: the sequence ended)
    int64_t tree_data_size = 0;       // size of the file the trees are read from

    // Value-change reading (decode/v1vc.cpp): the cursor is tree_cur /
    // tree_end over the block in the output buffer.
    uint32_t vc_next_blk = 0;             // the block the next load takes
    int64_t vc_buf_blk = -1;              // the value-change block in the output buffer, -1 none
    uint32_t vc_buf_len = 0;              // its decompressed length
    uint8_t vc_by_logvd = 0;              // reading by log VD (else through a sync range)
    uint8_t vc_read_failed = 0;           // a read found no next block: reads fail until repositioned
    // The load range (on under QWR_D1_LOAD_RANGE): the times a load keeps,
    // with the newest value change before the start.
    uint64_t load_begin = 0;
    uint64_t load_end = 0;
    uint32_t vc_range_first = 0;          // first block of the range being read (0: the whole file)
    uint32_t vc_range_count = 0;
    unsigned char* vc_val_buf = nullptr;  // one value (qwrMalloc)
    uint32_t vc_val_cap = 0;
    // The chunk of ordinary value changes (the compression object's work
    // area) and the store record a pattern reader fills.
    unsigned char* chunk = nullptr;
    unsigned char* chunk_cur = nullptr;
    unsigned char* chunk_end = nullptr;
    qwrAssocMem_Comm* fill_rec = nullptr;
    unsigned char* fill_cur = nullptr;
    unsigned char* fill_end = nullptr;
    // The chunk of execution-trace records (the same chunk area; the two
    // kinds of chunk are never filled at once).
    unsigned char* exe_chunk = nullptr;
    unsigned char* exe_cur = nullptr;
    unsigned char* exe_end = nullptr;
    // Another reader put its bytes into the output buffer.
    void ForgetBuffered() {
        remained_idx = -1;
        vc_buf_blk = -1;
    }

    // The hierarchy reader's state and the data-type map (both generations).
    qwrOwned<qwrTreeData> tree;
    qwrOwned<qwrTypeTables> types;

    unsigned FileStatus() const { return (status >> 16) & 0xF; }
    void SetFileStatus(unsigned s) { status = (status & ~0xF0000u) | ((s & 0xF) << 16); }
    unsigned PrevStatus() const { return (status >> 20) & 0xF; }
    void SetPrevStatus(unsigned s) { status = (status & ~0xF00000u) | ((s & 0xF) << 20); }
    bool Valid() const { return (flags & QWR_D1_VALID) != 0; }
    bool NewLayout() const { return (flags & QWR_D1_NEW_LAYOUT) != 0; }
    // The list head of a block index, null for an index the array does not
    // cover (a discarded block, one past the block maps).
    void** BlkBucket(uint64_t blk_idx) const {
        if (dcmp_var_blk_bkt_arr == nullptr || blk_idx < bkt_base || blk_idx - bkt_base >= bkt_cap) return nullptr;
        return &dcmp_var_blk_bkt_arr[blk_idx - bkt_base];
    }
    // Offsets of the converted header as 64-bit values.
    static uint64_t Off(const qwaxOff& o) { return (uint64_t{o.word[1]} << 32) | o.word[0]; }
};

// The 272-byte image of a 256-byte header (its 4-byte offsets widened, in
// host form), and the conversion of an image to host order
// (file/v1header.cpp).
void qwrOldHdrToNew(const uint8_t* old, uint8_t* img);
void qwrConvertHdrImage(uint8_t* img, uint32_t order, bool newLayout);
