// Reader-made value changes: the build state of the one var a reader object
// builds at a time (qwrDisk::DynamicVC_*, vcmem/dynamic_vc.cpp), and the
// reader-made property values with their string table
// (qwrDisk::DynamicVC_*_PROP, vcmem/dynamic_prop.cpp).
//
// A client (or the reader itself, for members, buses and computed signals)
// prepares a var, appends value changes one at a time in time order (or in
// reverse time order when building backward), and flushes. The build buffer
// is one allocation: a run header (vcmem/vc_mem.h) followed by its arrays,
//
//   values     capacity x w bytes, padded to 4 (w: the var's byte count, or
//              (B - 1) / 4 + 1 for a var that packs 2 bits per bit)
//   times      capacity x T bytes (T = 8, high word first, when the file has
//              64-bit times, else 4: the low word)
//   extra      capacity x 4 bytes of sequence numbers (files that carry them)
//              or delta cycles (delta mode); absent otherwise
//
// Forward building fills the arrays from element 0 up, backward building
// from element capacity - 1 down, so the filled part is always one range in
// time order. A flush cuts the range into chunks whose time steps fit the
// narrowest delta width and inserts each as a list node of the var's
// container; a chunk that starts where a chunk of the var starts is merged
// with it. Delta mode makes one exact block per flush instead.
#pragma once

#include <cstdint>

#include "qwaxTypes.h"
#include "sys/hash.h"

struct qwrVar;
struct qwrVCMemHdr;
struct sysPool;
class IntervalTree;

// The largest byte count of a var whose value changes the reader builds.
constexpr uint32_t QWR_DYNVC_MAX_BYTE_COUNT = 0x200000;
// The smallest build buffer made for an unknown count.
constexpr uint64_t QWR_DYNVC_MIN_BUF_BYTES = 0x100000;
// The largest build buffer: a count beyond it is refused, not allocated.
constexpr uint64_t QWR_DYNVC_MAX_BUF_BYTES = uint64_t{1} << 32;
// Bit of the reader data's state word: bus values are not compressed (set by
// the reader object's qwrDisableBusCompress; the builder then never packs).
constexpr uint32_t QWR_D20_STATE_BUS_COMPRESS_OFF = 1u << 7;
// Results of DynamicVC_ProbeTervixExtraChunk.
constexpr int QWR_DYNVC_PROBE_TERVIX_START = 107;  // a tervix chunk starts exactly there
constexpr int QWR_DYNVC_PROBE_INSIDE = 108;        // inside an ordinary chunk
constexpr int QWR_DYNVC_PROBE_NONE = 109;          // neither, or no chunk at all

// One distinct reader-made property string.
struct qwrDynamicPropStrElem {
    qwrDynamicPropStrElem* link;  // hash chain
    char* str;                    // own copy
    uint32_t index;               // 0, 1, 2 ... in the order of making
};

struct qwrDynVCState {
    qwrDynVCState() = default;
    ~qwrDynVCState();
    qwrDynVCState(const qwrDynVCState&) = delete;
    qwrDynVCState& operator=(const qwrDynVCState&) = delete;

    // ---- the build buffer and the var being built ------------------------------
    qwrVCMemHdr* buf = nullptr;   // header + arrays, tagged allocation
    uint64_t buf_size = 0;        // bytes of buf
    qwrVar* var = nullptr;        // the var being built (the no-var operations use it)
    uint8_t dir = 0;              // 0 forward, 1 backward
    uint8_t delta = 0;            // delta mode: delta cycles, one exact block per flush
    uint32_t capacity = 0;        // elements the arrays hold
    uint32_t val_width = 0;       // w
    uint32_t time_width = 4;      // T
    uint32_t extra_width = 0;     // 4 with sequence numbers or delta cycles
    uint64_t val_off = 0;         // array starts from the data area
    uint64_t xtag_off = 0;
    uint64_t extra_off = 0;
    uint32_t count = 0;           // elements stored
    qwrVCMemHdr* join_blk = nullptr;  // backward building: the var's last block at GetReady
    uint64_t prev_xtag = 0;       // time of the previous element appended
    uint64_t max_delta = 0;       // largest step between two elements appended
    uint32_t chunk_seq = 0;       // blk_idx of the last chunk made
    uint32_t member_blk_idx = 0;  // packed members: the top block whose member node the flush fills
    uint32_t member_blk_off = 0;  // and the top node's offset (with its file) in that block
    int32_t running = 0;          // running element counter (backward building lowers it)
    uint8_t prepared_once = 0;
    uint8_t x_seen = 0;           // a value with an unknown state was appended after the check time
    unsigned char* scratch = nullptr;  // one packed value ("__AllocDecodeBuf")
    uint32_t scratch_size = 0;

    // Reader switches the builder consults; none is set by this library yet.
    uint64_t x_check_xtag = 0;       // values after this time are scanned for unknown states
    uint8_t time_window_limit = 0;   // drop value changes after the window's end
    uint64_t time_window_end = 0;
    uint8_t no_packing = 0;          // never store 2 bits per bit
    uint8_t no_boundary_check = 0;   // backward building keeps a value repeated at the join
    uint8_t prepend_mode = 0;        // a backward merge puts the new chunk first

    // ---- reader-made property values ------------------------------------------------
    qwrVar* prop_var = nullptr;      // the var being built; null when none
    qwrVCMemHdr* prop_blk = nullptr; // its pattern-23 block, laid out for prop_vc_count elements
    uint32_t prop_vc_count = 0;      // value changes announced by GetReady
    uint64_t prop_max_delta = 0;     // largest end-time step so far
    uint8_t prop_has_last = 0;       // a value change was inserted
    uint64_t prop_last_xtag = 0;     // its end time
    uint32_t node_count = 0;         // blocks made for reader-made property values
    sysPool* prop_str_pool = nullptr;    // "qwrDynamicPropStrElemPool"
    sysHashStruct* prop_str_ht = nullptr;
    char** prop_str_arr = nullptr;   // index -> string
    uint32_t prop_str_cap = 0;       // entries of prop_str_arr
    uint32_t prop_str_count = 0;     // strings made

    // ---- the thread history of the file (built by the thread-record reader) ----
    IntervalTree* thread_history = nullptr;

    // Frees the build buffer and the scratch (the reader's close).
    void ReleaseBuffers();
    // Frees the property-string table, its pool and its index array.
    void ReleasePropStrings();
};
