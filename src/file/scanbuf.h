// Scan buffers: the record through which every reader of compressed data in
// a 2.x file reads one decompressed block at a time, the block layouts that
// say where each block lies, the block geometry and configuration tables and
// the per-buffer block cache.
//
// A block stream (scope, var, data-type, value-change blocks ...) is a
// sequence of independently compressed blocks. Block i of a stream is found
// through element i of the stream's layout array in the reader data
// (qwrData20): its file offset and stored length. A reader names the block
// it wants (block index, offset in the block, split-file index), calls
// qwrDisk::DecompressBlk, and then takes fields at the cursor with the field
// readers of file/fieldread.cpp, which move on to the next block of the same
// stream when a value runs over the end of the current one.
//
// How blocks are stored is fixed by the block configuration (fixed-header
// byte 59, 0..33) and the buffer type (0..7): the block size, one or two
// compression stages with their method ids (sys/compress.h) and whether each
// stored block ends in a checksum byte (the XOR of the bytes before it).
// Configuration 0, and type 3 of configuration 7, take the geometry and the
// method from the file's header instead (block size at fixed offset 44,
// method byte 65, two-stage byte 48 with first-stage method 0, no checksum).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <utility>

#include "qwaxTypes.h"

// The data area of a scan buffer and of every cache buffer: above the largest
// (1 MiB) block and equal to the decompressor's output capacity.
constexpr uint32_t QWR_SBUF_DATA_SIZE = 0x147000;

// File error codes of the reader data (qwrData20::file_error_code).
constexpr int QWR_FEC_OKAY = 0;
constexpr int QWR_FEC_NFS_LOST = -1;  // a lagging network file system never caught up

// Buffer types: the second argument of qwrDisk::AllocScanBuf. The type only
// selects the row of the configuration table.
constexpr unsigned char QWR_SBUF_TYPE_VAR = 0;         // var and call-stack blocks
constexpr unsigned char QWR_SBUF_TYPE_SCOPE = 1;       // scope blocks (normal, event tree, partial load)
constexpr unsigned char QWR_SBUF_TYPE_DATA_TYPE = 2;   // data-type and field-type blocks
constexpr unsigned char QWR_SBUF_TYPE_VC = 3;          // value-change blocks
constexpr unsigned char QWR_SBUF_TYPE_VC_CHAIN = 4;    // value-change chain blocks
constexpr unsigned char QWR_SBUF_TYPE_UNUSED = 5;
constexpr unsigned char QWR_SBUF_TYPE_SIDE = 6;        // side data, companion-file blocks, chain logs
constexpr unsigned char QWR_SBUF_TYPE_EVENT_DATA = 7;  // event data
constexpr unsigned QWR_SBUF_TYPE_COUNT = 8;

constexpr unsigned QWR_BLK_CONFIG_COUNT = 34;  // configurations 0..33; 34 and up: a damaged file

// Which stream of the reader data a scan buffer reads: it chooses the layout
// array (and its bound) in qwrDisk::GetBlkLayoutByScanBuf. The reader that
// allocates a buffer for one of the per-file streams sets it; a buffer left
// at QWR_SBUF_STREAM_OTHER is a per-session chain buffer of the
// load-on-demand mode.
enum qwrSBufStream : uint8_t {
    QWR_SBUF_STREAM_OTHER = 0,
    QWR_SBUF_STREAM_SCOPE = 1,
    QWR_SBUF_STREAM_VAR = 2,
    QWR_SBUF_STREAM_DATA_TYPE = 3,
    QWR_SBUF_STREAM_FIELD_TYPE = 4,
    QWR_SBUF_STREAM_EVENT_SCOPE = 5,
    QWR_SBUF_STREAM_EVENT_VAR = 6,
    QWR_SBUF_STREAM_VC = 7,
    QWR_SBUF_STREAM_CALL_STACK = 8,
    QWR_SBUF_STREAM_EVENT_DATA = 9,
    QWR_SBUF_STREAM_VC_CHAIN = 10,
};

// Which layout array a layout read by the tree-list or session-list reader
// belongs to.
enum qwrXXXBlkLayout : int {
    qwrScopeBlkLayout = 0,
    qwrVarBlkLayout = 1,
    qwrDataTypeBlkLayout = 2,
    qwrVCBlkLayout = 3,
    qwrVCChainBlkLayout = 4,
    qwrEventScopeBlkLayout = 5,
    qwrEventVarBlkLayout = 6,
};

// The layout of one compressed block: where it lies, its stored length
// (the checksum byte included when the configuration has one) and the
// session it belongs to. The offset is a 64-bit value in the word order of
// the machine endian type (1 on this platform: word[0] is the low word).
struct qwaxBlkLayout {
    qwaxOff blk_uoff;
    uint32_t cmp_len;
    uint32_t session_idx;
};
static_assert(sizeof(qwaxBlkLayout) == 16, "a block layout is 16 bytes");

class LRUBlockBufferCacheMgr;
class qwrBlkReadAhead;

// A scan buffer: this head and, right behind it in the same allocation, a
// data area of QWR_SBUF_DATA_SIZE bytes. The data area in use (begin) is
// that one, a block cache buffer, or the buffer taken over from
// decompression ahead (handed_buf). Invariant kept by every operation:
// begin <= cursor <= dcmp_end <= end.
struct qwrScanBuf {
    uint32_t blk_idx;           // block wanted
    uint32_t blk_off;           // offset wanted inside it
    uint32_t dcmp_blk_idx;      // block the data area holds
    uint8_t is_dcmp;            // 1 while the data area holds a decompressed block
    uint8_t two_stage;          // blocks are decompressed in two stages
    uint8_t checksum;           // every stored block ends in a checksum byte
    uint8_t no_cache;           // bypass the block cache (no reader sets it)
    uint32_t vc_qwax_idx;       // file wanted: 0 the data file, i >= 1 split value-change file i
    uint32_t dcmp_vc_qwax_idx;  // file of the block held
    uint8_t first_cmp_method;   // method undone first in two stages
    uint8_t cmp_method;         // the one method, or the one undone second
    uint8_t src_kind;           // descriptor: 0 data (or split) file, 1..4 companion files
    uint8_t stream;             // qwrSBufStream
    uint32_t blk_size;          // block size of the configuration row; QWR_SBUF_DATA_SIZE for the header geometry
    uint32_t blk_shift;         // log2 of the block size
    uint32_t blk_mask;          // block size - 1
    uint32_t blks_per_4g;       // 2^32 / block size
    qwaxRC read_rc;             // sticky failure of the field readers; 0 while reading may go on
    uint32_t reserved;
    LRUBlockBufferCacheMgr* blk_cache;  // or null
    uint8_t* cursor;            // next byte to read
    uint8_t* dcmp_end;          // end of the decompressed data
    uint8_t* begin;             // start of the data area in use (own area or a cache buffer)
    uint8_t* end;               // begin + QWR_SBUF_DATA_SIZE
    // A block buffer of QWR_SBUF_DATA_SIZE bytes the buffer took over from
    // decompression ahead of a load, in exchange for one it owned before
    // (file/readahead.cpp); owned, freed with the buffer. Null until the
    // first such block.
    uint8_t* handed_buf;
    // A view: a head without a data area of its own whose blocks are those
    // held for a load's decoders (file/readahead.h), never read from the
    // file; a block not held fails the read. Null for every other buffer.
    const qwrBlkReadAhead* held_from;

    uint8_t* data_area() { return reinterpret_cast<uint8_t*>(this + 1); }
};
static_assert(sizeof(qwrScanBuf) % 16 == 0, "the data area behind the head stays aligned");

// One row of the block geometry table.
struct qwrBlkGeometry {
    uint32_t blk_size;
    uint32_t blk_shift;
    uint32_t blk_mask;
    uint32_t blks_per_4g;
};
constexpr unsigned QWR_BLK_GEOMETRY_COUNT = 6;
extern const qwrBlkGeometry qwrBlkGeometryTable[QWR_BLK_GEOMETRY_COUNT];  // 32K, 64K, 128K, 256K, 512K, 1M

// One cell of the block configuration table.
struct qwrBlkCfgRow {
    uint8_t geometry;          // row of qwrBlkGeometryTable; QWR_BLK_CFG_HEADER: the header's own
    uint8_t stages;            // 1 or 2
    uint8_t cmp_method;        // method undone last (the only one in one stage)
    uint8_t first_cmp_method;  // method undone first in two stages
    uint8_t checksum;          // stored blocks end in a checksum byte
};
constexpr uint8_t QWR_BLK_CFG_HEADER = 0xFF;

// The cell of (configuration, buffer type), or null for a configuration of
// 34 or more or a type of 8 or more.
const qwrBlkCfgRow* qwrGetBlkCfgRow(unsigned config, unsigned type);

// The block checksum: the XOR of all len bytes, computed a word at a time.
// A stored block followed by its checksum byte folds to 0. 0 for len <= 0.
uint8_t BlockChecksumXorFold(const void* data, int len);

// The block cache of one scan buffer: up to `capacity` decompressed blocks,
// keyed by (split-file index, block index), most recently used first. The
// cache owns its buffers (QWR_SBUF_DATA_SIZE bytes each, made on demand).
class LRUBlockBufferCacheMgr {
public:
    // A capacity below 1 is taken as 1.
    explicit LRUBlockBufferCacheMgr(int capacity);
    ~LRUBlockBufferCacheMgr();
    LRUBlockBufferCacheMgr(const LRUBlockBufferCacheMgr&) = delete;
    LRUBlockBufferCacheMgr& operator=(const LRUBlockBufferCacheMgr&) = delete;

    // The buffer for the key: *hit 1 when it holds that block (then *dcmpEnd
    // is its end), else 0 and the buffer (a new one, or the least recently
    // used one taken over for this key) is to receive the block; it stays
    // not valid until MarkBlockValid (*dcmpEnd is then the buffer's start).
    // 0, or -3 when a new buffer cannot be allocated (nothing changed).
    qwaxRC GetBlock(uint32_t blkIdx, char* hit, uint8_t** buf, uint8_t** dcmpEnd, uint32_t vcQwaxIdx);
    // The entry of the key holds its block up to dcmpEnd: 0, or -1 when the
    // key is not in the cache.
    qwaxRC MarkBlockValid(uint32_t blkIdx, uint8_t* dcmpEnd, uint32_t vcQwaxIdx);
    // The entry of the key holds its block.
    bool Holds(uint32_t blkIdx, uint32_t vcQwaxIdx) const;
    // Every entry becomes not valid; keys and buffers stay.
    void Invalidate();
    // The entry whose buffer is held (a not-valid one, about to receive its
    // block) takes incoming instead, a buffer of QWR_SBUF_DATA_SIZE bytes from
    // qwrPagesAlloc: true, and held is the caller's; false (nothing changed)
    // when no entry has held or its entry is valid.
    bool ExchangeBuffer(uint8_t* held, uint8_t* incoming);
    // Frees every buffer and empties the cache.
    void Clear();

    int Capacity() const { return capacity_; }
    size_t Size() const { return entries_.size(); }

private:
    struct Entry {
        bool valid;
        uint32_t blk_idx;
        uint32_t vc_qwax_idx;
        uint8_t* buf;
        uint8_t* dcmp_end;
    };
    using Key = std::pair<uint32_t, uint32_t>;  // (split-file index, block index)

    int capacity_;
    std::list<Entry> entries_;                           // most recently used first
    std::map<Key, std::list<Entry>::iterator> index_;
};
