// The records through which the 1.x value-change readers hand what they
// decode to the store of a 1.x reader object: the decompressed-var record of
// a var being read, the chunk of ordinary value changes, and the head of the
// store's records, which the pattern readers fill. Host byte order, never
// written to a file; pointers are full machine pointers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qwaxTypes.h"

struct qwrVarRec;
struct qwrMinMaxAnalogValRec;
struct qwrAssocMem_Comm;

// The time up to which a var was read already: {high, low} for integer
// times, the float's bit pattern in low for float-time files.
struct qwrLastStopXTag {
    uint32_t H;
    uint32_t L;
};

// One var being read.
struct qwrDCmpVarRec {
    qwrDCmpVarRec* next;              // link in a block bucket (forward chunks: the tail)
    qwrVarRec* var;
    qwrDCmpVarRec* table_link;        // link in the reader object's table of listed vars
    qwrMinMaxAnalogValRec* minmax;    // widened by real values; null: none kept
    // Non-null when the var was read before: reading stops at value changes
    // already stored (new records go after this one of the store).
    qwrAssocMem_Comm* anchor;
    qwrLastStopXTag last_stop;        // the latest time already stored
    uint32_t stop_count;              // value changes stored at that time
    uint32_t blk_idx;                 // block-bucket reads: the next segment's block
    uint32_t blk_off;                 //   and offset in it (0xFFFFFFFF: none)
};

// Chunk types: the time form (+ QWR_VC_CHUNK_SEQ when every element carries
// a 4-byte sequence number after its time).
enum : uint8_t {
    QWR_VC_CHUNK_INT = 1,     // time high word, time low word
    QWR_VC_CHUNK_FLOAT = 2,   // float time
    QWR_VC_CHUNK_DOUBLE = 4,  // double time
    QWR_VC_CHUNK_SEQ = 0x80,
};
// Kind bits: one per value change since the chunk was started.
enum : uint8_t {
    QWR_VC_KIND_LOW = 1,      // integer time with high word 0
    QWR_VC_KIND_HIGH = 2,     // integer time with high word not 0
    QWR_VC_KIND_FLOAT = 4,
    QWR_VC_KIND_DOUBLE = 8,
    QWR_VC_KIND_SEQ = 0x80,
};
// Flag bits.
enum : uint8_t {
    QWR_VC_CHUNK_ASCENDING = 1,     // elements in ascending time (else descending)
    QWR_VC_CHUNK_AT_LAST_STOP = 2,  // holds value changes at the var's last-stop time
    QWR_VC_CHUNK_REPEAT_MERGE = 4,  // the var merges repeated values
};

// A chunk of value changes of one var, elements after the head.
struct qwrVCChunkBuf_Comm {
    qwrDCmpVarRec* var;
    uint8_t type;        // QWR_VC_CHUNK_*
    uint8_t time_width;  // bytes before the value: time (+ 4 with sequence numbers)
    uint8_t kind;        // QWR_VC_KIND_* of the elements so far
    uint8_t flags;       // QWR_VC_CHUNK_ASCENDING ...
    uint32_t count;
    uint32_t stride;     // bytes per element, a multiple of 4
};
// The chunk area, head included.
constexpr size_t QWR_VC_CHUNK_AREA = 0x80000;
constexpr size_t QWR_VC_CHUNK_HEAD = (sizeof(qwrVCChunkBuf_Comm) + 7) & ~size_t{7};
inline unsigned char* qwrVCChunkElems(qwrVCChunkBuf_Comm* c) {
    return reinterpret_cast<unsigned char*>(c) + QWR_VC_CHUNK_HEAD;
}
static_assert(sizeof(void*) != 8 || QWR_VC_CHUNK_HEAD == 24, "chunk head: a full-width record pointer, 24 bytes");

// The execution trace of a 1.x file reaches its callback in chunks of the
// same chunk area: a 4-byte head, then the records. Each record: time high
// word, time low word, line, sequence number (32 bits each, host order), the
// type byte, then the file name, the scope's hierarchical name and the
// argument value, each with its NUL (n bytes in all); it takes (n + 20) & ~3
// bytes, so the next record starts on a 4-byte boundary.
struct qwrExeChunkBufComm {
    uint16_t count;  // records in the chunk
    uint8_t phase;   // QWR_EXE_CHUNK_*
    uint8_t wide;    // 1: a record of the chunk has a time with a non-zero high word
};
static_assert(sizeof(qwrExeChunkBufComm) == 4, "the trace chunk head is 4 bytes");
enum : uint8_t {
    QWR_EXE_CHUNK_BEGIN = 0,
    QWR_EXE_CHUNK_FULL = 1,
    QWR_EXE_CHUNK_LAST = 2,
    QWR_EXE_CHUNK_END = 3,
};
constexpr uint32_t QWR_EXE_CHUNK_MAX_RECORDS = 0xFFFF;
constexpr size_t QWR_EXE_REC_FIXED = 17;  // the fixed fields of a record
inline size_t qwrExeRecSize(size_t strings) { return (strings + 20) & ~size_t{3}; }

// Where a re-read of the execution trace stops: the time and sequence number
// of the newest event already read (all zero before the first read).
struct qwTriggerStopExe {
    uint32_t H;
    uint32_t L;
    uint32_t seq;
};

// The head of every record of the store. Types: 0 ordinary, 1 zero-one
// cycle, 2 same duration, 3 clock (the pattern styles).
struct qwrAssocMem_Comm {
    qwrAssocMem_Comm* earlier;
    qwrAssocMem_Comm* later;
    uint8_t type;
    uint8_t kind;
    uint16_t spare;
    uint32_t elem_size;
    uint32_t count;
};
// The pattern records: their fields after the head; elements (zero-one
// times, same-duration values) follow at qwrAssocMemElems.
struct qwrAssocMemZeroOne {
    qwrAssocMem_Comm head;
    uint8_t initial;   // value of the earliest value change (0 or 1)
};
struct qwrAssocMemSameDuration {
    qwrAssocMem_Comm head;
    uint32_t start_h, start_l;
    uint32_t duration;
};
struct qwrAssocMemClock {
    qwrAssocMem_Comm head;
    uint32_t start_h, start_l;
    uint32_t duration;
    uint8_t initial;
};
// Bytes of a record's fields before its elements, by type (0 for others).
inline size_t qwrAssocMemHeadSize(uint8_t type) {
    auto r8 = [](size_t n) { return (n + 7) & ~size_t{7}; };
    switch (type) {
        case 0: return r8(sizeof(qwrAssocMem_Comm));
        case 1: return r8(sizeof(qwrAssocMemZeroOne));
        case 2: return r8(sizeof(qwrAssocMemSameDuration));
        case 3: return r8(sizeof(qwrAssocMemClock));
        default: return 0;
    }
}
inline unsigned char* qwrAssocMemElems(qwrAssocMem_Comm* r) {
    return reinterpret_cast<unsigned char*>(r) + qwrAssocMemHeadSize(r->type);
}

// The callbacks that receive these records are registered in the 1.x reader
// data (qwrDisk::RegisterExeOrdinaryVCCBFunc, RegisterAllocAssocMemCBFunc,
// RegisterPatternVCCBFunc, RegisterReturnAssocMemCBFunc).

// Typed views of a chunk by its time form, handed to the store's record
// builders: integer times, integer times with sequence numbers, float times
// (with or without sequence numbers) and double times.
struct qwrVCChunkBuf_CommInt64Bits : qwrVCChunkBuf_Comm {};
struct qwrVCChunkBuf_CommInt64SeqNumBits : qwrVCChunkBuf_Comm {};
struct qwrVCChunkBuf_CommFloatBits : qwrVCChunkBuf_Comm {};
struct qwrVCChunkBuf_CommFloatSeqNumBits : qwrVCChunkBuf_Comm {};
struct qwrVCChunkBuf_CommDoubleBits : qwrVCChunkBuf_Comm {};

// Ordinary records store each element's time in the narrowest form the
// record's kind allows (the kind bits of its chunk): kind 1 the low word
// only, 2 and 3 {high, low}, 4 a float, 8 a double; + 0x80 a 4-byte
// sequence number after the time. The value follows. Bytes before the value
// of an element of the kind, 0 for a kind no record holds.
inline unsigned qwrAssocMemPrefix(uint8_t kind) {
    unsigned t;
    switch (kind & 0x7F) {
        case 1: t = 4; break;
        case 2: case 3: t = 8; break;
        case 4: t = 4; break;
        case 8: t = 8; break;
        default: return 0;
    }
    if (kind & 0x80) {
        if ((kind & 0x7F) == 8) return 0;
        t += 4;
    }
    return t;
}
