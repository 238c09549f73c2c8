// The max-start value-change chain log, the block reader of its tabled form,
// the relay points and the dump-off range array.
//
// For every var idcode the file records where signal loading starts to
// follow the var's value changes: an entry of the chain log, copied into the
// var's holder word (file/varstore.h). One entry, in idcode order:
//
//   chain offset    8 bytes (flush byte 196 set; one 8-byte unit, reversed
//                   unless the order word is the host's) or 4 bytes (a
//                   32-bit value by the order word); 0: no value changes
//   flag byte       format 2.3 and later: bit 0 -> holder bit 0x2, bit 2 ->
//                   holder bit 0x1 and the file's has-glitch flag
//   split index     when the file has split value-change files (extend-close
//                   byte 134): the split file holding the var's value changes
//
// A finished file keeps the log at the close part's chain offset (each split
// value-change file its own, at its header's chain offset) in one of three
// forms: the entries one after another (fixed byte 253 not 1); compressed
// blocks {u32 length by the order word, stored block} of the side-data
// configuration (buffer type 6), each decompressing to whole entries; or,
// with extend-close byte 140 set as well, the tabled block area below. A
// file still being written keeps the plain entries in its ".chain" companion
// (and each split file's), behind the birth-time prefix.
//
// Tabled block area (every integer little-endian, never converted):
//
//   0     8-byte table position, relative to the area's start
//   8     blocks: {u32 stored length L, L bytes} each
//   T     table: u32 block count N, u32 decompressed bytes of a full block,
//         N x u32 stored lengths
//
// A stored block is compressed by the side-data row of the block
// configuration; with checksums its last byte makes the XOR of all L bytes
// 0. Every block but the last holds the same number of records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file/scanbuf.h"
#include "qwaxDumpOffRange.h"
#include "qwaxTypes.h"

class qwrDisk;
struct qwCmpObj;
struct qwrData20;

// The per-file chain buffer: the block reader's capacity, and room for a
// group of plain entries (at most 1 MiB) or a decompressed block.
constexpr uint32_t QWR_CHAIN_BUF_SIZE = 0x200000;
// Bytes of plain entries read at once.
constexpr uint32_t QWR_CHAIN_GROUP_BYTES = 0x100000;
// Split value-change files a file can have (extend-close byte 134).
constexpr unsigned QWR_MAX_SPLIT_FILES = 255;

// The side-data row of the file's block configuration (buffer type 6): the
// configuration's cell, or for configuration 0 the header's own method
// (byte 65), two stages when byte 48 is set (first-stage method 0), no
// checksum. False for a configuration without a row (a damaged file).
bool qwrSideDataRow(const qwrData20& d, qwrBlkCfgRow* row);

// Decompresses one stored block of a row: the checksum byte tested and
// dropped when the row has checksums, then the row's method (two stages:
// its first-stage method undone first). The output, at most cap bytes, goes
// to out (which may be the input). obj: the decompression object to use.
enum qwrSideBlockRC : int {
    QWR_SIDE_BLK_OK = 0,
    QWR_SIDE_BLK_CHECKSUM = 1,     // an empty block or a checksum that does not fold to 0
    QWR_SIDE_BLK_DECOMPRESS = 2,   // failed or empty output, or more than cap bytes
    QWR_SIDE_BLK_NO_MEMORY = 3,    // no work area for two stages
};
qwrSideBlockRC qwrDecompressSideBlock(qwCmpObj* obj, const qwrBlkCfgRow& row, const uint8_t* in, uint32_t len,
                                      uint8_t* out, uint32_t cap, uint32_t* outLen);

// Reads the records of a tabled block area, sequentially from its first
// block or at random through the block table, one decompressed block at a
// time in the caller's buffer. A plain record that the caller sets up for
// each use; it owns nothing (block positions handed out by LoadTable belong
// to the caller, who frees them with qwrFree).
//
// Every call returns 0, or -1 after its warning. Damaged areas never make it
// read outside the buffer or the file: stored lengths are checked against
// the capacity, the table against the file's size, every decompressed block
// against the capacity and the record size, and record indexes against the
// records the held block really has.
struct ChainBlockReader {
    qwrDisk* disk = nullptr;       // its offset conversion (machine endian type)
    int fd = -1;
    uint8_t* buffer = nullptr;
    uint32_t capacity = 0;         // QWR_CHAIN_BUF_SIZE
    qwCmpObj* decompressor = nullptr;
    uint32_t record_size = 0;
    qwrBlkCfgRow settings{};       // method, stages (2: two), first-stage method, checksum
    int64_t* block_pos = nullptr;  // file position of each block's length word
    uint32_t block_count = 0;
    uint32_t records_per_block = 0;
    int64_t saved_pos = 0;         // kept by BeginRandomAccess
    int64_t current_block = -1;    // block in the buffer; -1 none
    uint64_t current_index = 0;    // next record's index
    uint64_t first_index = 0;      // index of the held block's first record
    uint64_t records_in_block = 0;
    uint32_t block_bytes = 0;      // decompressed bytes of the held block
    uint8_t* cursor = nullptr;     // next record in the buffer

    // Fills the fields: capacity QWR_CHAIN_BUF_SIZE, no block held, no table.
    void Init(int fd, uint8_t* buffer, qwCmpObj* decompressor, qwrDisk* disk, uint32_t recordSize,
              const qwrBlkCfgRow& settings);
    // Reads the block table of the area that starts at the descriptor's
    // position: the position of each block (allocated, tag
    // "ChainBlockReader::LoadTable"), N and the records of a full block. The
    // descriptor is left behind the table. The reader's own table fields are
    // set as well.
    int LoadTable(int64_t** positions, uint32_t* count, uint32_t* recordsPerBlock);
    // The descriptor stands at the area: skips its 8-byte head, loads block 0.
    int StartSequential();
    // The next record (record_size bytes in the buffer).
    int NextRecord(const uint8_t** record);
    // Random reads keep the descriptor's position between these two; both
    // forget the held block. -1 without records per block or block table.
    int BeginRandomAccess();
    int EndRandomAccess();
    int RecordAt(uint64_t index, const uint8_t** record);
    // Reads and decompresses the block at the descriptor's position as block
    // `index`.
    int LoadBlock(uint64_t index);

private:
    int endianType() const;
};

// The loaded block table of one file's chain log (the data file, or a split
// file).
struct qwrChainBlkTable {
    int64_t* positions = nullptr;
    uint32_t count = 0;
    uint32_t records_per_block = 0;
    uint8_t loaded = 0;
};

// Per-file state of the chain log, the relay points and the dump-off ranges.
// Release (also run by the destructor) frees everything and may run twice.
struct qwrChainLogData {
    qwrChainLogData();
    ~qwrChainLogData();
    qwrChainLogData(const qwrChainLogData&) = delete;
    qwrChainLogData& operator=(const qwrChainLogData&) = delete;

    uint8_t* chain_buf = nullptr;      // QWR_CHAIN_BUF_SIZE bytes, taken on first need
    // The file's value-change scan buffer (type 3), made on first need; the
    // chain-log and relay-point readers borrow its data area for stored
    // blocks, switching it to the side-data configuration and back.
    qwrScanBuf* vc_sbuf = nullptr;

    uint8_t log_read = 0;               // the whole log has been read into the holders
    uint8_t entries_singly = 0;         // holders are read one by one when asked (until log_read)
    uint32_t single_reads = 0;          // entries read one by one since then
    uint64_t entries_read = 0;          // entries decoded into holders, either way (tests look at it)
    uint8_t read_when_finished = 0;     // ... from a finished file: it never changes
    uint32_t session_count_read = 0;    // flush header's session count at that read
    uint32_t split_session_count_read[QWR_MAX_SPLIT_FILES + 1] = {};  // split file i's, by i

    // Block tables: 0 the data file, i split file i.
    qwrChainBlkTable tables[QWR_MAX_SPLIT_FILES + 1];
    // ".chain" companions of the split files of a file still being written, by i.
    int split_chain_fd[QWR_MAX_SPLIT_FILES + 1];

    qwaxDumpOffRange* dump_off_ranges = nullptr;
    uint32_t dump_off_count = 0;        // dump-off ranges read so far

    void Release();
    void ReleaseTables();
    void ReleaseDumpOffRanges();
};
