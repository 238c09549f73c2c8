// Value-change decoding: the per-file decoding state, the table of value
// patterns through which the frame hands every run to its reader, and the
// small records the decoders share.
//
// A var's value changes inside one navigation node are a sequence of runs.
// A run is one pattern byte (bits 0-6 the pattern code, bit 7 the
// delta-cycle flag), the pattern's prefix, its records, and an end marker:
// 0xC0 (another run of the same var follows) or 0xC1 (the var's records in
// the node end). The frame (qwrDisk::ReadVCOnDemand, decode/vc_frame.cpp)
// reads the pattern byte, does the row of qwrVCPatternTable for the code
// (prefix, the encoding and value size written into the var) and calls the
// row's reader, which reads records until it has read an end marker.
//
// Every reader fills one value-change memory block (vcmem/vc_mem.h) sized
// exactly for the node: the scalar block (BC1LOD_GetReady) or a bus-style
// block (BCNLOD_GetReady). Decoded blocks keep full times: base_xtag is 0,
// the time array holds 4-byte times (time code 2, xtag_type 0) or 8-byte
// times high word first (time code 3, xtag_type 1), 8 bytes when the high
// word of the node's close time is not 0. A scalar block whose node spans
// at most 65,535 time units keeps 2-byte deltas (time code 1) from the
// node's start time instead, and so does the bus-style block of a value
// form that writes its values whole (n-byte, plane, VHDL and real values);
// such a block is remade with full times when a value change falls outside
// that span.
//
// In the common-buffer mode (set by the whole-file reader of files older
// than 2.3 around its work) the readers append to the build buffers of
// vcmem/vc_build.h instead.
#pragma once

#include <cstdint>

#include "qwaxTypes.h"

class qwrDisk;
struct qwrScanBuf;
struct qwrVar;
struct qwrVCMemHdr;
struct qwrVCCNode;
struct qwrTransTables;

namespace vcbuild {
// Widens the var's analog range record (when it has one) by a float (n = 4)
// or double (n = 8) value: NaN changes nothing, an infinite value counts as
// 0.0. A fresh record (minimum above maximum) takes the first value as both.
// Defined with the whole-file reader (decode/vc_wholefile.cpp).
void WidenAnalogRange(qwrVar* var, const unsigned char* v, uint32_t n);
}  // namespace vcbuild

// Whether a decoded block holds values laid out with its var's value size
// (a var's value size may not change while such a block of it exists). The
// one-element blocks of records without value changes (an event, a value
// with its own length) and the search layout do not depend on it.
bool qwrVCBlockUsesValueSize(const qwrVCMemHdr* b);

// ---- record markers -----------------------------------------------------------------

constexpr unsigned char QWR_VC_RUN_MORE = 0xC0;  // another run of the same var follows
constexpr unsigned char QWR_VC_RUN_END = 0xC1;   // the var's records in the node end
inline bool qwrVCIsRunEnd(unsigned char h) { return h == QWR_VC_RUN_MORE || h == QWR_VC_RUN_END; }

// The pattern byte's delta-cycle flag and code.
constexpr unsigned char QWR_VC_PATTERN_DC = 0x80;
constexpr unsigned char QWR_VC_PATTERN_CODE = 0x7F;

// A node whose VC memory block would need more bytes than this is refused as
// damaged (its value-change count comes from the file).
constexpr uint64_t QWR_VC_MAX_NODE_BLOCK_BYTES = uint64_t{1} << 32;

// The placeholder of a clock-encoded node: a zeroed block header of pattern
// 39 whose base time's low word holds the number of the node's value changes
// that are implied by repeat records and not stored (the navigation loader's
// ReadBC1CLKPatternAndRepeatCount; qwrDisk::BC1_ClkEncode_MakePlaceholder).

// ---- the block-prefetch manager -------------------------------------------------------

// Hands over value-change blocks that someone else decompressed. No caller
// in this library makes one; the frame asks it first when it is given.
class DecompressManager {
public:
    virtual ~DecompressManager() = default;
    // 0 when the block the buffer wants is now in the buffer, with its cursor
    // at the wanted offset.
    virtual qwaxRC FetchBlock(qwrScanBuf* sbuf, char chainBlk) = 0;
};

// ---- the per-file decoding state --------------------------------------------------------

// The delta-time reader chosen by the fixed header's beta_xtag_encode.
typedef qwaxRC (qwrDisk::*qwrDeltaXTagReader)(qwrScanBuf* sbuf, unsigned char header, uint2& delta, unsigned row);

struct qwrVCDecodeState {
    qwrVCDecodeState() = default;
    ~qwrVCDecodeState();
    qwrVCDecodeState(const qwrVCDecodeState&) = delete;
    qwrVCDecodeState& operator=(const qwrVCDecodeState&) = delete;

    // A run of a loaded node that a walk goes back to should the node it
    // decodes fail: decoding another node may rebuild that run (a
    // transaction's begin placed in the node it began in) or delete its
    // node, and hands the walk the new run, or the run's neighbour.
    qwrVCMemHdr* watched_run = nullptr;

    // ---- the scalar block being filled (BC1LOD_GetReady, BC1_ClkEncode_*) ----
    qwrVCMemHdr* bc1_vc_mem = nullptr;
    qwrVCCNode* bc1_node = nullptr;        // the node it was made for
    uint32_t bc1_cap = 0;                  // elements (physical ones for pattern 39) it has room for
    uint8_t bc1_dc = 0;                    // made for a delta-cycle run
    qwrVar* bc1_var = nullptr;             // the var it was made for
    unsigned char* bc1_xtag_arr = nullptr; // array starts, for reading elements back
    unsigned char* bc1_val_arr = nullptr;
    unsigned char* bc1_xtag_cur = nullptr;
    unsigned char* bc1_seq_cur = nullptr;  // sequence numbers, or delta cycles of a delta-cycle run
    unsigned char* bc1_val_cur = nullptr;
    // Pattern 39 (clock-encoded): the logical indices and the counts.
    unsigned char* bc1_idx_cur = nullptr;
    uint32_t clk_phys_count = 0;           // physical elements stored
    uint32_t clk_logical = 0;              // logical index of the next value change
    // The last three value changes of the scalar block (logical ones for
    // pattern 39): what a repeat record continues. A ring: slot hist_next
    // is written next and, with three kept, holds the oldest.
    uint2 hist_xtag[3] = {};
    uint8_t hist_val[3] = {};
    uint8_t hist_count = 0;
    uint8_t hist_next = 0;
    void PushScalarHistory(const uint2& xtag, uint8_t value) {
        hist_xtag[hist_next] = xtag;
        hist_val[hist_next] = value;
        hist_next = hist_next == 2 ? 0 : hist_next + 1;
        if (hist_count < 3) ++hist_count;
    }
    // Value change i of the three kept, oldest first (with hist_count 3).
    uint2 HistXTag(unsigned i) const { return hist_xtag[(hist_next + i) % 3]; }
    uint8_t HistVal(unsigned i) const { return hist_val[(hist_next + i) % 3]; }

    // ---- the bus-style block being filled (BCNLOD_GetReady) ----
    qwrVCMemHdr* bcn_vc_mem = nullptr;
    qwrVCCNode* bcn_node = nullptr;
    uint32_t bcn_cap = 0;
    uint32_t bcn_val_size = 0;             // value bytes of one element
    qwrVar* bcn_var = nullptr;             // the var it was made for (PrepareBusBlock)
    unsigned char* bcn_val_arr = nullptr;
    unsigned char* bcn_xtag_arr = nullptr;
    unsigned char* xtag_cur = nullptr;
    unsigned char* seq_cur = nullptr;
    unsigned char* val_cur = nullptr;
    unsigned char* dc_cur = nullptr;       // delta cycles of the delta-cycle-and-group-id form
    unsigned char* gid_cur = nullptr;      // group ids of that form
    unsigned char* aux_cur = nullptr;      // the bus layout's cursor after the sequence numbers

    // ---- times and glitches ----
    uint2 prev_xtag{0xFFFFFFFFu, 0xFFFFFFFFu};   // all ones: no previous time
    uint8_t has_glitch = 0;
    uint2 glitch_start{0, 0};                    // the show-glitch window, bounds included
    uint2 glitch_end{0xFFFFFFFFu, 0xFFFFFFFFu};
    qwrDeltaXTagReader delta_reader = nullptr;   // chosen on first use
    // A value change at time xtag: a glitch when it has the time of the one
    // before and that time lies in the window (bounds compared as whole
    // 64-bit times).
    void CheckGlitch(const uint2& xtag) {
        const bool none = prev_xtag.H == 0xFFFFFFFFu && prev_xtag.L == 0xFFFFFFFFu;
        if (!none && xtag.H == prev_xtag.H && xtag.L == prev_xtag.L) {
            const uint64_t prev = (uint64_t{prev_xtag.H} << 32) | prev_xtag.L;
            if (prev >= ((uint64_t{glitch_start.H} << 32) | glitch_start.L) &&
                prev <= ((uint64_t{glitch_end.H} << 32) | glitch_end.L))
                has_glitch = 1;
        }
        prev_xtag = xtag;
    }

    // ---- the node the frame is decoding ----
    // What the block preparations ask of the node, read once from its record
    // by the frame (qwrDisk::ReadVCOnDemand) before each run of a reader that
    // keeps the node, and cleared after the run: node is null otherwise.
    struct NodeFacts {
        const qwrVCCNode* node = nullptr;
        uint32_t count = 0;        // value changes of the node
        uint32_t blk_idx = 0;      // where its records are
        uint32_t blk_off = 0;
        uint8_t chain = 0;         // in a chain block
        uint8_t xtag_type = 0;     // 1: 64-bit times (a close time beyond 32 bits)
        uint8_t span16 = 0;        // close - start fits 2-byte time deltas from start
        uint8_t seq4 = 0;          // the file keeps 4-byte sequence numbers
        uint64_t seq_bytes = 0;    // the sequence array of a bus block (LOD_CalcTotalSeqNumSize)
        uint2 start{0, 0};         // the base of 2-byte deltas (span16)
    };
    NodeFacts node_facts;
    // The facts of node while the frame runs its reader, else null.
    const NodeFacts* FactsOf(const qwrVCCNode* node) const {
        return node && node_facts.node == node ? &node_facts : nullptr;
    }

    // A load that decodes the nodes of some vars without linking empty
    // headers for them first sets chain_appends: those vars' chains hold
    // only their blocks decoded so far, in node order. The frame names in
    // append_node a node that had no block when it began; the block it gets
    // goes after the last of its var's chain.
    uint8_t chain_appends = 0;
    const qwrVCCNode* append_node = nullptr;

    // ---- modes ----
    uint8_t comm_buf_mode = 0;  // the whole-file reader is at work: fill the build buffers

    // ---- the property block being filled (BCN_PROP_LOD_GetReady) ----
    qwrVCMemHdr* prop_vc_mem = nullptr;
    qwrVCCNode* prop_node = nullptr;
    uint32_t prop_cap = 0;
    unsigned char* prop_val_cur = nullptr;
    unsigned char* prop_xtag_cur = nullptr;
    unsigned char* prop_xtag2_cur = nullptr;
    unsigned char* prop_seq_cur = nullptr;
    unsigned char* prop_ctrl_cur = nullptr;
    uint8_t load_prop_be_blk = 1;  // property vars get begin/end blocks (the reader object's switch)
    // Property, method and thread tables of the file (decode/vc_recordings.h).
    struct qwrVCRecState* rec = nullptr;
    // ---- transactions (decode/vc_trans.h), made on first use ----
    qwrTransTables* trans = nullptr;
};

// ---- a decoding thread's own state ------------------------------------------------------

// A thread that decodes nodes of a load beside the calling thread binds, for
// the file and while it works, a decoding state of its own (made with
// qwrVCPrepareWorkerState) and a value-change scan buffer of its own (a view
// of blocks decompressed for the load); the decoders of that thread then use
// them instead of the file's. Such a thread decodes only runs of readers that
// keep their node (QWR_VC_ROW_KEEPS_NODE) from value-change blocks, and holds
// its messages (sysMessageHold): a run of another reader, a chain block, a
// failure or a message fails the node, whose block is emptied, and the node
// is handed back to the calling thread, which decodes it again.
struct qwrVCWorkerBinding {
    qwrVCWorkerBinding(const qwrDisk* disk, qwrVCDecodeState* state, qwrScanBuf* sbuf);
    ~qwrVCWorkerBinding();
    qwrVCWorkerBinding(const qwrVCWorkerBinding&) = delete;
    qwrVCWorkerBinding& operator=(const qwrVCWorkerBinding&) = delete;

    const qwrDisk* disk;
    qwrVCDecodeState* state;
    qwrScanBuf* sbuf;
    const qwrVCWorkerBinding* outer;
};

// The binding of this thread, or null (the calling thread of a load).
extern __attribute__((tls_model("initial-exec"))) thread_local const qwrVCWorkerBinding* qwrVCBoundWorker;

// A decoding state for a thread of the load: the file's delta-time reader,
// glitch window and property switch, nothing being filled.
void qwrVCPrepareWorkerState(qwrDisk* disk, qwrVCDecodeState& out);

// Frees the property, method and thread tables (decode/vc_recordings.h).
void qwrVCRecStateFree(struct qwrVCRecState* rec);

// Frees the transaction state and every transaction it holds.
void qwrFreeTransTables(qwrTransTables* tt);

// Switches the common-buffer mode of a file on for its lifetime (the
// whole-file reader).
class qwrVCCommonBufferMode {
public:
    explicit qwrVCCommonBufferMode(qwrDisk* disk);
    ~qwrVCCommonBufferMode();
    qwrVCCommonBufferMode(const qwrVCCommonBufferMode&) = delete;
    qwrVCCommonBufferMode& operator=(const qwrVCCommonBufferMode&) = delete;

private:
    qwrVCDecodeState* st_;
    uint8_t saved_;
};

// A block holds value changes a walk may visit: elements, and not a
// computed chain-node block.
bool IsVCMemHdrUsable(const qwrVCMemHdr* blk);

// ---- the pattern table ------------------------------------------------------------------

// One run as the frame hands it to a reader.
struct qwrVCRun {
    qwrScanBuf* sbuf = nullptr;
    qwrVar* var = nullptr;
    qwrVCCNode** node = nullptr;   // the frame's node; a reader may replace it
    unsigned char* marker = nullptr;  // receives the end marker
    uint8_t code = 0;              // the pattern code
    uint8_t dc = 0;                // the delta-cycle flag
    uint8_t cont = 0;              // a scalar block of this node is being filled already
};

// A reader: 0 after it has read the run's end marker into *run.marker, else
// its failure.
typedef qwaxRC (*qwrVCPatternReader)(qwrDisk* disk, qwrVCRun& run);

// What the frame does before the reader.
enum qwrVCPrefixKind : uint8_t {
    QWR_VC_PREFIX_NONE = 0,        // nothing
    QWR_VC_PREFIX_FIXED = 1,       // the row's encoding and value size are written into the var
    QWR_VC_PREFIX_SIZE = 2,        // the row's value size only
    QWR_VC_PREFIX_READ = 3,        // the encoding byte and the 4-byte value size are read
    QWR_VC_PREFIX_RAW_STRING = 4,  // the encoding byte is read, the 4-byte size read and ignored; the row's size
    QWR_VC_PREFIX_STYLE_READ = 5,  // one pattern-style byte into the var, then as READ
    QWR_VC_PREFIX_INDEX = 6,       // the size of the field an index var names, plus 8 (the event id)
};

// Row flags.
enum : uint8_t {
    QWR_VC_ROW_CLOCK = 0x01,     // a scalar clock run: a scalar block of the node is being filled afterwards
    QWR_VC_ROW_SCALAR = 0x02,    // a scalar run: likewise
    QWR_VC_ROW_NEEDS_DC = 0x04,  // a run without the delta-cycle flag is inconsistent
    QWR_VC_ROW_KEEPS_NODE = 0x08,  // the reader neither replaces its node nor changes its record
};

struct qwrVCPatternRow {
    qwrVCPatternReader reader = nullptr;  // null: "Unrecognized value pattern."
    uint8_t prefix = QWR_VC_PREFIX_NONE;
    uint8_t enc = 0;    // QWR_VC_PREFIX_FIXED: the value encoding
    uint32_t size = 0;  // FIXED, SIZE, RAW_STRING: the value size
    uint8_t flags = 0;
};

constexpr unsigned QWR_VC_PATTERN_COUNT = 128;

// The row of a pattern code (0-127). Codes this build does not decode have
// no reader; the decoders of vectors, reals and strings add their rows in
// decode/vc_dispatch.cpp.
const qwrVCPatternRow& qwrVCPatternRowOf(unsigned code);
