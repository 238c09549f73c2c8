// Value-change memory blocks ("runs"): one header followed by a data area
// holding the times, values and sequence numbers of consecutive value
// changes of one var. The header layout, the data-area layout of every value
// pattern, element addressing and the cursor writers used by the builders
// live here; the element accessors that need the reader (strings, unpack
// buffers, result records) are in vc_access.h.
//
// Every position below is computed from the element count and the element
// size, so element access is constant time. Builders and accessors both go
// through qwrVCMemComputeLayout, so a run is always read with the layout it
// was built with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qwaxTypes.h"
#include "sys/byteorder.h"
#include "sys/memory.h"

// ---- value patterns ------------------------------------------------------------

// Value pattern codes (0-40); the public calls pass them as qwaxPatternStyle
// (include/qwrObjectTypes.h).
enum : uint8_t {
    QWR_PAT_SCALAR = 0,       // one byte per value change (BC1)
    QWR_PAT_TOGGLE = 1,       // times only; values alternate first_val / second_val
    QWR_PAT_CLOCK = 3,        // first time and period only
    QWR_PAT_BUS = 4,          // b bytes, or 2 bits per bit when the var packs
    QWR_PAT_AB_BUS = 5,       // a/b planes
    QWR_PAT_VHDL_BUS = 6,     // 4 bits per element
    QWR_PAT_PROP = 7,         // property
    QWR_PAT_TRANS = 9,        // transaction
    QWR_PAT_CD_BUS = 10,      // c/d planes (a/b form)
    QWR_PAT_AB_MEM = 11,      // a/b memory form
    QWR_PAT_MDA = 12,         // multi-dimensional array: u32 address + b bytes
    QWR_PAT_COVERAGE = 13,    // 16 bytes
    QWR_PAT_INSTANCE = 15,    // a pointer to the attribute value array
    QWR_PAT_LIST = 16,        // count and two pointers (QWR_VCMEM_LIST_SLOT)
    QWR_PAT_CMPR_NOVAL = 17,  // compressed bus without value
    QWR_PAT_CMPR_2BIT = 18,   // compressed bus, two-bit form
    QWR_PAT_CMPR_VHDL = 19,   // compressed bus, nibble form
    QWR_PAT_AB_BUS2 = 20,     // a/b bus, second form
    QWR_PAT_CD_BUS2 = 21,     // c/d bus, second form
    QWR_PAT_RAW_STRING = 22,  // a string pointer
    QWR_PAT_DYN_PROP = 23,    // reader-made property
    QWR_PAT_METHOD = 29,      // one u32
    QWR_PAT_METHOD_SEQ = 30,  // a qwrMethodSeqValue
    QWR_PAT_METHOD_SNAPSHOT = 31,  // a qwrMethodSeqValue (a session's snapshot, kept per session)
    QWR_PAT_REAL = 32,        // a double
    QWR_PAT_STRING_IDX = 34,  // u32 index into the string value-change array
    QWR_PAT_STRING_REF = 35,  // the same, the value is the array entry's address
    QWR_PAT_EVENT = 36,       // two u32 and one byte
    QWR_PAT_RELATION = 37,    // 16 bytes
    QWR_PAT_INDEX = 38,       // two u32, then b-8 bytes of index value
    QWR_PAT_SEARCH = 39,      // layout of the block decoders (search and retrieve)
    QWR_PAT_NV = 40,          // flag byte per element, then values of the var's NV style
    QWR_PAT_MAX = 40,
};

// ---- the header ----------------------------------------------------------------

// format_info: bits 0-3 the time width code of the time array.
enum : uint8_t {
    QWR_VCMEM_TIME_NONE = 0,  // no time array
    QWR_VCMEM_TIME_D2 = 1,    // 2-byte deltas
    QWR_VCMEM_TIME_D4 = 2,    // 4-byte deltas
    QWR_VCMEM_TIME_D8 = 3,    // 8-byte deltas, high word first
    QWR_VCMEM_TIME_CODE_MASK = 0x0F,
    QWR_VCMEM_FROM_CHAIN = 0x10,      // blk_idx indexes the chain-block layouts
    QWR_VCMEM_DYNAMIC_LAYOUT = 0x20,  // every element carries a 4-byte sequence number (or delta cycle)
    QWR_VCMEM_KRD_GATE = 0x40,        // is_krd_gate_chunk: holds secondary computed value changes
    QWR_VCMEM_EVENT = 0x80,           // is_event_vc_mem: holds event value changes
};

// block_flags.
enum : uint8_t {
    QWR_VCMEM_ROSYNC = 0x01,      // is_rosync_mem
    QWR_VCMEM_EXTRA_HEAD = 0x02,  // element 0 repeats the previous block's last value and is hidden
    QWR_VCMEM_EXTRA_TAIL = 0x04,  // the last element is hidden (a removed last value change)
    QWR_VCMEM_DUMMY_HEAD = 0x08,  // extra head element of a dummy block
    // A fixed-size block of the delta-cycle-and-group-id form: its sequence
    // slots (dynamic layout) hold the delta cycles, and a 4-byte group id per
    // element follows them. A scalar block of that form carries the mark too
    // and has its own layout, QWR_LAYOUT_DELTA_CYCLES.
    QWR_VCMEM_GROUP_IDS = 0x10,
};

// The header of a value-change memory block. Builders fill it completely;
// linking later sets the links and owner_node, the boundary rules set
// block_flags. Pointers are full width; the data area follows the header at
// QWR_VCMEM_HDR_SIZE, which is a multiple of 8.
struct qwrVCMemHdr {
    qwrVCMemHdr* prev_vc_mem;  // previous block of the var's chain (null for the first)
    qwrVCMemHdr* next_vc_mem;  // next block (null for the last)
    void* owner_node;          // container node that owns the block
    uint32_t vc_elem_count;    // stored elements, extra head and tail included
    uint8_t width_info;        // low nibble: bytes of a full-width time (4, 8); high nibble: bytes of a sequence number (0, 4)
    uint8_t format_info;       // time code and the QWR_VCMEM_* bits above
    uint8_t vm_idx;            // region the block was allocated from (qwrVCRegions slot)
    uint8_t block_flags;       // QWR_VCMEM_ROSYNC ... QWR_VCMEM_DUMMY_HEAD
    uint8_t pattern_style;     // value pattern 0-40
    uint8_t xtag_type;         // 0: all times fit 32 bits; 1: 64-bit times
    uint8_t first_val;         // clock and toggle blocks: value of even elements
    uint8_t second_val;        // clock and toggle blocks: value of odd elements
    uint32_t blk_idx;          // file block the elements were decoded from
    uint2 base_xtag;           // every stored time delta is added to it
    uint32_t blk_off;          // offset of the var's run in the file block (or value-change file index)
    uint32_t reserved;         // keeps the data area 8-aligned; 0

    // Stored elements less the hidden extra head and tail elements; 0 for null.
    static uint32_t GetRealCount(const qwrVCMemHdr* b) {
        if (!b) return 0;
        uint32_t n = b->vc_elem_count;
        if ((b->block_flags & (QWR_VCMEM_EXTRA_HEAD | QWR_VCMEM_DUMMY_HEAD)) && n) --n;
        if ((b->block_flags & QWR_VCMEM_EXTRA_TAIL) && n) --n;
        return n;
    }
    // Index of the first real element: 1 behind an extra head element, else 0.
    static uint32_t GetFirstRealIdx(const qwrVCMemHdr* b) {
        return (b->block_flags & (QWR_VCMEM_EXTRA_HEAD | QWR_VCMEM_DUMMY_HEAD)) ? 1u : 0u;
    }
    // Index of the last real element (meaningful when the real count is not 0).
    static uint32_t GetLastRealIdx(const qwrVCMemHdr* b) {
        uint32_t last = b->vc_elem_count - 1;
        return (b->block_flags & QWR_VCMEM_EXTRA_TAIL) ? last - 1 : last;
    }
    // A block whose only element is the extra head element of a dummy block.
    static bool IsDummy(const qwrVCMemHdr* b) {
        return b && (b->block_flags & QWR_VCMEM_DUMMY_HEAD) && b->vc_elem_count == 1;
    }
};

// A build buffer of the reader data (vcmem/vc_build.h): the same header used
// as the head of a buffer.
struct qwrBCNCommVCMem : qwrVCMemHdr {};
// The same header seen as a scalar, two-value or clock run (the dumps take
// each pattern's run under its own name).
struct qwrBC1CommVCMem : qwrVCMemHdr {};
struct qwrBC1TVCVCMem : qwrVCMemHdr {};
struct qwrBC1CLKVCMem : qwrVCMemHdr {};

// The run header size: every size that counts "the header" uses it.
constexpr size_t QWR_VCMEM_HDR_SIZE = sizeof(qwrVCMemHdr);
static_assert(QWR_VCMEM_HDR_SIZE % 8 == 0, "the data area starts on an 8-byte boundary");
static_assert(sizeof(void*) != 8 || QWR_VCMEM_HDR_SIZE == 56, "64-bit run header: three pointers and 32 bytes of fields");

// Bytes of a string pointer stored in a raw-string element (pattern 22) and
// in the index-value buffer of string fields.
constexpr uint32_t QWR_VCMEM_PTR_SIZE = sizeof(char*);
// Bytes of a list element (pattern 16): the element count (u32), then the
// element array and the second array (pointers, unaligned).
constexpr uint32_t QWR_VCMEM_LIST_SLOT = 4 + 2 * QWR_VCMEM_PTR_SIZE;

inline unsigned char* qwrVCMemData(qwrVCMemHdr* b) { return reinterpret_cast<unsigned char*>(b) + QWR_VCMEM_HDR_SIZE; }
inline const unsigned char* qwrVCMemData(const qwrVCMemHdr* b) {
    return reinterpret_cast<const unsigned char*>(b) + QWR_VCMEM_HDR_SIZE;
}

// Bytes of one stored delta for a time code (2, 4, 8), 0 for "no time array"
// and for codes that do not exist.
inline uint32_t qwrVCMemDeltaWidth(uint8_t format_info) {
    switch (format_info & QWR_VCMEM_TIME_CODE_MASK) {
        case QWR_VCMEM_TIME_D2: return 2;
        case QWR_VCMEM_TIME_D4: return 4;
        case QWR_VCMEM_TIME_D8: return 8;
        default: return 0;
    }
}
// The time code of a delta width (2, 4, 8), 0 for any other width.
inline uint8_t qwrVCMemTimeCode(uint32_t width) {
    return width == 2 ? QWR_VCMEM_TIME_D2 : width == 4 ? QWR_VCMEM_TIME_D4 : width == 8 ? QWR_VCMEM_TIME_D8 : 0;
}
// Bytes of one sequence-number slot (high nibble of width_info).
inline uint32_t qwrVCMemSeqWidth(const qwrVCMemHdr* b) { return b->width_info >> 4; }
// Bytes of one full-width time (low nibble of width_info).
inline uint32_t qwrVCMemFullTimeWidth(const qwrVCMemHdr* b) { return b->width_info & 0x0F; }

inline constexpr uint64_t qwrRound4(uint64_t v) { return (v + 3) & ~uint64_t{3}; }

// ---- element sizes -------------------------------------------------------------

// Bytes of one stored value of a fixed-size pattern for a var of byte count b
// (the bit count for one-byte-per-bit values) that packs 4-state values 2 bits
// per bit when packed is set. Patterns without a value array of their own
// (0, 1, 3, 7, 9, 23, 39, 40 and the codes that never occur in a block) give 0;
// the NV element size comes from the var's NV style (CalcateBusSizeByPatternStyle).
uint64_t qwrVCMemElemSize(uint32_t pattern, uint32_t b, bool packed);

// True for the patterns whose data area is values, then times, then sequence
// numbers (4-6, 10-13, 15-22, 29-32, 34-38).
bool qwrVCMemIsFixedSizePattern(uint32_t pattern);

// True for the codes that never occur in a block (2, 8, 14, 24-28, 33, > 40).
bool qwrVCMemIsAbsentPattern(uint32_t pattern);

// ---- data-area layout ----------------------------------------------------------

// Variants of a layout that the header alone does not tell.
enum : uint8_t {
    QWR_LAYOUT_PLAIN = 0,
    // Pattern 0 of a file with delta cycles: delta cycles and group ids instead
    // of sequence numbers.
    QWR_LAYOUT_DELTA_CYCLES = 0x01,
    // Pattern 9 blocks cut in session-range mode: deltas of the format_info
    // width from base_xtag instead of full-width absolute times.
    QWR_LAYOUT_TRANS_DELTAS = 0x02,
};

// Where each array of a block's data area lies, as offsets from the start of
// the data area; an array the pattern does not have has length 0 and offset 0.
struct qwrVCMemLayout {
    uint32_t n = 0;           // vc_elem_count
    uint64_t elem_size = 0;   // value bytes of one element (e)
    uint32_t time_width = 0;  // bytes of one entry of the time array (0: none)
    uint32_t seq_width = 0;   // bytes of one sequence-number slot (0: none)
    uint64_t flag_off = 0;    // NV flag bytes
    uint64_t val_off = 0;     // values (scalar bytes, fixed-size elements, property string indices, transaction words)
    uint64_t xtag_off = 0;    // times (property: end-time deltas)
    uint64_t xtag2_off = 0;   // property begin times
    uint64_t seq_off = 0;     // sequence numbers (or the delta cycles of a dynamic-layout block)
    uint64_t dc_off = 0;      // pattern 0 delta cycles
    uint64_t gid_off = 0;     // pattern 0 group ids
    uint64_t ctrl_off = 0;    // property control bytes
    uint64_t size = 0;        // bytes of the data area
    bool ok = false;          // false: the header names no layout (bad time code, width or pattern)
};

// The layout of a block with header hdr (pattern_style, vc_elem_count,
// width_info, format_info) and value bytes e (qwrVCMemElemSize, or the NV
// size for pattern 40). Pattern 39 has no layout here, nor has a block whose
// values alone would take more than 2^40 bytes.
//
//   scalar (0)       times n*w, padded to 4; sequence numbers n*s (n*4 with the
//                    dynamic layout; delta cycles n*4 and group ids n*4 with
//                    QWR_LAYOUT_DELTA_CYCLES); values n*1
//   toggle (1)       times n*w
//   clock (3)        first time (H, L), period (u32)
//   fixed-size       values n*e, padded to 4; times n*w, padded to 4;
//                    sequence numbers n*s (n*4 with the dynamic layout)
//   NV (40)          flag bytes n, padded to 4; values n*e, padded to 4; then as fixed-size
//   transaction (9)  value words n*4; times n*T full width (or n*w deltas with
//                    QWR_LAYOUT_TRANS_DELTAS), padded to 4; sequence numbers n*s
//   property (7, 23) string indices n*4; end-time deltas n*W; begin times n*W;
//                    sequence numbers n*s; control bytes n (W = full time width)
qwrVCMemLayout qwrVCMemComputeLayout(const qwrVCMemHdr* hdr, uint64_t e, uint8_t variant = QWR_LAYOUT_PLAIN);

// ---- reading and writing times -----------------------------------------------------

// Loads of unaligned host-order words of a data area.
inline uint16_t qwrVCLoad16(const unsigned char* p) { return qwrLoadRaw<uint16_t>(p); }
inline uint32_t qwrVCLoad32(const unsigned char* p) { return qwrLoadRaw<uint32_t>(p); }
inline void qwrVCStore16(unsigned char* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void qwrVCStore32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The delta of width w (2, 4: the low word; 8: high word first) at p, as a
// 64-bit number; w other than 2, 4, 8 gives 0.
inline uint64_t qwrVCLoadDelta(const unsigned char* p, uint32_t w) {
    switch (w) {
        case 2: return qwrVCLoad16(p);
        case 4: return qwrVCLoad32(p);
        case 8: return (uint64_t{qwrVCLoad32(p)} << 32) | qwrVCLoad32(p + 4);
        default: return 0;
    }
}

// Time of element i of a block with a time array at xtags of delta width w:
// base_xtag + delta as a 64-bit sum. 0, or -1 when xtag_type is neither 0 nor
// 1 or w is not 2, 4 or 8.
inline int qwrVCMemReadXTag(const qwrVCMemHdr* b, const unsigned char* xtags, uint32_t w, uint32_t i, uint2* out) {
    if (b->xtag_type > 1 || (w != 2 && w != 4 && w != 8)) return -1;
    uint64_t t = ((uint64_t{b->base_xtag.H} << 32) | b->base_xtag.L) + qwrVCLoadDelta(xtags + uint64_t{i} * w, w);
    out->H = static_cast<uint32_t>(t >> 32);
    out->L = static_cast<uint32_t>(t);
    return 0;
}

// Time of element i of a clock block: first time + i * period (64-bit).
inline void qwrVCMemClockXTag(const qwrVCMemHdr* b, uint32_t i, uint2* out) {
    const unsigned char* d = qwrVCMemData(b);
    uint64_t first = (uint64_t{qwrVCLoad32(d)} << 32) | qwrVCLoad32(d + 4);
    uint64_t t = first + uint64_t{i} * qwrVCLoad32(d + 8);
    out->H = static_cast<uint32_t>(t >> 32);
    out->L = static_cast<uint32_t>(t);
}

// Positions of element i in a block laid out by L.
inline unsigned char* qwrVCMemValAt(qwrVCMemHdr* b, const qwrVCMemLayout& L, uint32_t i) {
    return qwrVCMemData(b) + L.val_off + uint64_t{i} * L.elem_size;
}
inline unsigned char* qwrVCMemXTagArea(qwrVCMemHdr* b, const qwrVCMemLayout& L) { return qwrVCMemData(b) + L.xtag_off; }
inline unsigned char* qwrVCMemSeqAt(qwrVCMemHdr* b, const qwrVCMemLayout& L, uint32_t i) {
    return qwrVCMemData(b) + L.seq_off + uint64_t{i} * L.seq_width;
}

// Fills the data area of a clock block: first time (H, L), then the period.
inline void qwrVCMemSetClock(qwrVCMemHdr* b, const uint2& first, uint32_t period) {
    unsigned char* d = qwrVCMemData(b);
    qwrVCStore32(d, first.H);
    qwrVCStore32(d + 4, first.L);
    qwrVCStore32(d + 8, period);
}

// Stores time t of element i as its delta from base_xtag in width w. 0, or -1
// when t is before the base or the delta does not fit w bytes.
int qwrVCMemWriteXTag(qwrVCMemHdr* b, unsigned char* xtags, uint32_t w, uint32_t i, const uint2& t);

// ---- cursor writers -----------------------------------------------------------------
// Each appends one item at a write cursor and advances it.

// value: len bytes.
inline void InsertOneValue(unsigned char*& cur, const void* value, uint32_t len) {
    std::memcpy(cur, value, len);
    cur += len;
}
// A full-width time: 8 bytes high word first when wide, else the low word.
inline void InsertWholeXTag(unsigned char*& cur, uint64_t t, bool wide) {
    if (wide) {
        qwrVCStore32(cur, static_cast<uint32_t>(t >> 32));
        qwrVCStore32(cur + 4, static_cast<uint32_t>(t));
        cur += 8;
    } else {
        qwrVCStore32(cur, static_cast<uint32_t>(t));
        cur += 4;
    }
}
// The same by the block's time type (1: 8 bytes).
inline void InsertOneXTag(unsigned char*& cur, const qwrVCMemHdr* b, const uint2& t) {
    InsertWholeXTag(cur, (uint64_t{t.H} << 32) | t.L, b->xtag_type == 1);
}
// A sequence number: 4 bytes, only when the block keeps them.
inline void InsertOneSeqNum(unsigned char*& cur, const qwrVCMemHdr* b, uint32_t seq) {
    if (qwrVCMemSeqWidth(b) == 0) return;
    qwrVCStore32(cur, seq);
    cur += 4;
}
// A delta cycle or a group id: 4 bytes.
inline void InsertOneDeltaCycle(unsigned char*& cur, uint32_t n) {
    qwrVCStore32(cur, n);
    cur += 4;
}
inline void InsertOneGroupId(unsigned char*& cur, uint32_t n) { InsertOneDeltaCycle(cur, n); }

// ---- regions and building -------------------------------------------------------------

// The value-change regions of one file: blocks are allocated from one of them
// and given back to it one by one (unload) or all at once (close). A block's
// vm_idx names its region.
enum : uint8_t {
    QWR_VM_VALUE_CHANGE = 0,  // "ValueChangeVM": blocks decoded from the file
    QWR_VM_DYNAMIC = 1,       // "DynamicValueChangeVM": reader-made value changes, decoded-value buffers
    QWR_VM_SECONDARY = 2,     // "SecondaryValueChangeVM": secondary computed value changes
    QWR_VM_ON_THE_FLY = 3,    // "OnTheFlyValueChangeVM": unpack buffers of the new-buffer mode
    QWR_VM_CONTAINER = 4,     // "VCContainerVM": value-change containers, their arrays and nodes
    QWR_VM_SLOTS = 5,
};

class qwrVCEmptyHeaderPool;

struct qwrVCRegions {
    _vmalloc_s* vm[QWR_VM_SLOTS] = {};
    // Headers without elements (qwrVCMemNewEmptyHeader), made on first use.
    qwrVCEmptyHeaderPool* empty_headers = nullptr;
    uint8_t file_vm_idx = QWR_VM_VALUE_CHANGE;  // region index of blocks of file vars
    uint8_t dyn_vm_idx = QWR_VM_DYNAMIC;        // region index of blocks of reader-made vars
    // Set when the object closes: every block goes with the regions, so the
    // unload of a var need not give its blocks back one by one.
    bool dropping = false;

    qwrVCRegions() = default;
    qwrVCRegions(const qwrVCRegions&) = delete;
    qwrVCRegions& operator=(const qwrVCRegions&) = delete;
    ~qwrVCRegions() { CloseAll(); }

    // The region of slot idx, opened under its name on first use; null when
    // idx is not a slot or memory is exhausted.
    _vmalloc_s* InitVm(unsigned idx) { return idx < QWR_VM_SLOTS && vm[idx] ? vm[idx] : OpenVm(idx); }
    // The region of slot idx when it is open, else null.
    _vmalloc_s* Get(unsigned idx) const { return idx < QWR_VM_SLOTS ? vm[idx] : nullptr; }
    // Frees every block of slot idx and the region.
    void Close(unsigned idx);
    // Gives every block of slot idx back, keeping the memory for the next
    // load.
    void Reset(unsigned idx);
    // Frees every block of every slot, the regions and the empty headers.
    void CloseAll();

private:
    // InitVm of a slot not open yet.
    _vmalloc_s* OpenVm(unsigned idx);
};

// What fixes the layout of a new block.
struct qwrVCRunShape {
    uint8_t pattern = 0;      // pattern_style
    uint8_t xtag_type = 0;    // 0 or 1
    uint8_t time_code = 0;    // QWR_VCMEM_TIME_*: width of the time array
    uint8_t full_width = 4;   // width_info low nibble (4, or 8 for 64-bit times)
    uint8_t seq_width = 0;    // width_info high nibble (0 or 4)
    uint8_t format_bits = 0;  // QWR_VCMEM_FROM_CHAIN ... QWR_VCMEM_EVENT
    uint8_t variant = QWR_LAYOUT_PLAIN;
    uint64_t elem_size = 0;   // e
};

// A new zeroed block of n elements of the given shape, allocated from region
// slot vm_idx (opened when needed) with the header filled (count, pattern,
// widths, format bits, vm_idx). Null when the shape names no layout, the size
// is beyond what a block may take, or memory is exhausted.
qwrVCMemHdr* qwrVCMemNewRun(qwrVCRegions* regions, uint8_t vm_idx, const qwrVCRunShape& shape, uint32_t n);

// A new zeroed block of exactly size bytes (header included, at least the
// header) from region slot vm_idx, with vm_idx stamped; null on exhaustion.
qwrVCMemHdr* qwrVCMemAllocRun(qwrVCRegions* regions, uint8_t vm_idx, uint64_t size);
// The same with only the header zeroed: for a run whose caller writes every
// data byte it later reads (a block reused from a free list keeps the bytes
// of its earlier use).
qwrVCMemHdr* qwrVCMemAllocRunHeaderOnly(qwrVCRegions* regions, uint8_t vm_idx, uint64_t size);

// A new header without elements (count 0, links and fields cleared, vm_idx
// stamped), the block a node has in its var's chain until its run replaces
// it. It counts as a block of region slot vm_idx (the region is opened) but
// comes from the regions' pool of such headers: a whole page of them given
// back goes back to the system at once, so the runs that replace them while
// a load goes on do not add to what the headers took. Null on exhaustion.
qwrVCMemHdr* qwrVCMemNewEmptyHeader(qwrVCRegions* regions, uint8_t vm_idx);

// Gives a block back to the region its vm_idx names (an empty header to its
// pool). Null does nothing.
void qwrVCMemFreeRun(qwrVCRegions* regions, qwrVCMemHdr* b);

// Frees every block of a chain from head along next_vc_mem.
void qwrVCMemFreeChain(qwrVCRegions* regions, qwrVCMemHdr* head);
