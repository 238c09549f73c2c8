// Build buffers of a file's reader data: decoders append decoded value
// changes to one of them, and the cut operations turn the content into
// value-change memory blocks ("runs") linked into the var's chain.
//
// Three buffers, each a block header (qwrBCNCommVCMem, vcmem/vc_mem.h's
// qwrVCMemHdr used as the head of a buffer) followed by its arrays:
//   BC1     one-bit scalars: times, sequence numbers, value bytes;
//   BCN     everything else, prepared in one form per value kind (fixed-size
//           values, raw strings, NV values, properties, transactions,
//           coverage): values, times, sequence numbers and the form's extras;
//   toggle  times of a toggle run (values alternate first_val / second_val).
//
// Shared mode (no navigation node): a buffer lies in the reader data's build
// area of QWR_VC_BUILD_AREA_SIZE bytes, which all three share; preparing one
// invalidates the others. When full, its content is cut into delta blocks
// (times stored as the narrowest deltas that fit) and the buffer reset.
// Exact mode (a navigation node with a value-change count): the buffer is a
// block of its own, sized for the node's count, from the file's value-change
// region; once filled it is linked itself (compacted to the count it holds).
//
// The builder methods are members of qwrDisk (vcmem/vc_build.cpp, linking in
// vcmem/vc_link.cpp, the whole-file reader in decode/vc_wholefile.cpp).
//
// Times. A buffer keeps every time at full width: 8 bytes (high word first)
// when its xtag_type is 1, else the low word. A buffer is 64-bit when the
// file's maximum time, the node's start or close time, or any time met so
// far in the file needs more than 32 bits; a time of 2^32 or more never goes
// into a 32-bit buffer (the whole-file readers cut and widen the buffer
// first, an insert into a 32-bit buffer refuses it).
#pragma once

#include <cstdint>

#include "qwaxTypes.h"

struct qwrScanBuf;
struct qwrVCMemHdr;
class qwrVCMemAccess;
class qwrVCMemServices;

// Bytes of the shared build area: the BCN buffer's header and arrays fit in
// it, and so do the BC1 buffer of QWR_BC1_BUF_CAPACITY elements and the
// toggle buffer of as many times.
constexpr uint32_t QWR_VC_BUILD_AREA_SIZE = 0x100000;
// Elements of the shared BC1 buffer, and times of the toggle buffer between
// two cuts.
constexpr uint32_t QWR_BC1_BUF_CAPACITY = 0x10000;

// The form the BCN buffer was made ready for.
enum qwrBCNForm : uint8_t {
    QWR_BCN_FORM_NONE = 0,
    QWR_BCN_FORM_FIXED = 1,       // fixed-size values (BCNCommVCBuf_GetReady)
    QWR_BCN_FORM_RAW_STRING = 2,  // string pointers (RawStringCommon_GetReady), exact mode only
    QWR_BCN_FORM_NV = 3,          // NV flag bytes and values (BCNCommVCBuf_GetReady_NV)
    QWR_BCN_FORM_PROP = 4,        // property values (BCN_PROP_GetReady)
    QWR_BCN_FORM_TRANS = 5,       // transaction words (BCN_TRANS_GetReady)
    QWR_BCN_FORM_COVERAGE = 6,    // grade and hit count (BCN_COVERAGE_GetReady)
};

// Which buffer holds the shared build area.
enum qwrVCBuildAreaUser : uint8_t {
    QWR_AREA_FREE = 0,
    QWR_AREA_BC1 = 1,
    QWR_AREA_BCN = 2,
    QWR_AREA_TOGGLE = 3,
};

// The build-buffer words of a file's reader data, with the file's
// value-change memory (regions and element access) and the two value-change
// scan buffers of the whole-file reader. Everything is made on first use and
// released with the reader data.
struct qwrVCBuildState {
    qwrVCBuildState() = default;
    ~qwrVCBuildState();
    qwrVCBuildState(const qwrVCBuildState&) = delete;
    qwrVCBuildState& operator=(const qwrVCBuildState&) = delete;

    // ---- insert bookkeeping -------------------------------------------------
    uint2 last_insert_xtag{0xFFFFFFFFu, 0xFFFFFFFFu};  // time of the last value change appended
    uint8_t same_xtag_seen = 0;                        // one was appended at the time before it

    // ---- the BCN buffer and its cursors (the decoders of the property,
    // transaction, coverage, NV and raw-string forms write at the cursors and
    // raise the header's count themselves, staying below vc_elem_max_count) --
    qwrVCMemHdr* bcn_comm_vc_mem = nullptr;
    uint32_t vc_elem_max_count = 0;      // its capacity
    unsigned char* xtag_arr = nullptr;   // times (property: end times)
    unsigned char* xtag_cur = nullptr;
    unsigned char* seq_num_arr = nullptr;
    unsigned char* seq_num_cur = nullptr;
    unsigned char* val_arr = nullptr;    // values (property: string indices; transaction: words)
    unsigned char* val_cur = nullptr;
    unsigned char* xtag2_arr = nullptr;  // property begin times
    unsigned char* xtag2_cur = nullptr;
    unsigned char* ctrl_arr = nullptr;   // property control bytes
    unsigned char* ctrl_cur = nullptr;
    unsigned char* nv_flag_cur = nullptr;  // NV flag bytes (the array starts the data area)
    unsigned char* tail_cur = nullptr;     // NV form: just past the sequence numbers
    uint8_t bcn_form = QWR_BCN_FORM_NONE;
    uint8_t bcn_exact = 0;               // allocated for a node; owned here until linked
    uint8_t bcn_live = 0;                // ready for inserts (not linked, not taken over)
    uint32_t bcn_val_size = 0;           // value bytes the buffer was made ready for

    // ---- the BC1 buffer --------------------------------------------------------
    qwrVCMemHdr* bc1_comm_vc_mem = nullptr;
    uint32_t bc1_max_count = 0;
    unsigned char* bc1_xtag_arr = nullptr;
    unsigned char* bc1_xtag_cur = nullptr;
    unsigned char* bc1_seq_arr = nullptr;
    unsigned char* bc1_seq_cur = nullptr;
    unsigned char* bc1_val_arr = nullptr;
    unsigned char* bc1_val_cur = nullptr;
    uint8_t bc1_exact = 0;
    uint8_t bc1_live = 0;

    // ---- the toggle buffer -----------------------------------------------------
    qwrVCMemHdr* tvc_vc_mem = nullptr;
    unsigned char* tvc_xtag_arr = nullptr;
    unsigned char* tvc_xtag_cur = nullptr;

    // ---- blocks built but not linked into any var (UpdateIncoreVC_InsertVCMem)
    qwrVCMemHdr* pending_head = nullptr;
    qwrVCMemHdr* pending_tail = nullptr;

    // One value's worth of bytes: the bus readers decode a value there and the
    // copy operation repacks there. Grown as needed.
    unsigned char* val_scratch = nullptr;
    uint32_t val_scratch_size = 0;

    // ---- shared area, modes, memory -----------------------------------------------
    unsigned char* area = nullptr;       // the shared build area
    uint8_t area_user = QWR_AREA_FREE;
    uint8_t wide_xtag_seen = 0;          // a time of 2^32 or more was met in this file
    uint8_t session_range = 0;           // the reader is in session-range mode
    // While a session-range load reads one run of a var (ReadVCRunByBlkIdxBlkOff):
    // the block and offset it was asked for, the mark its blocks carry
    // wherever their bytes lie, so that the run is known as read when the
    // same place is asked for again.
    uint8_t run_origin_set = 0;
    uint32_t run_origin_blk_idx = 0;
    uint32_t run_origin_blk_off = 0;
    qwrScanBuf* vc_sbuf = nullptr;       // value-change blocks (buffer type 3)
    qwrScanBuf* vc_chain_sbuf = nullptr; // value-change chain blocks (buffer type 4)
    qwrVCMemServices* services = nullptr;  // what block access asks the reader
    qwrVCMemAccess* access = nullptr;      // the file's value-change regions and element access

    // Frees the exact-mode buffers still owned here (not linked).
    void ReleaseExactBuffers();
};
