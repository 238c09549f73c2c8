// The side-data block row, the decompression of one side-data block, and the
// block reader of the tabled chain log.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "file/chainlog.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/compress.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/qwaxoff.h"

// ---- side-data blocks ----------------------------------------------------------------

bool qwrSideDataRow(const qwrData20& d, qwrBlkCfgRow* row) {
    const unsigned config = d.fixed_hdr.blk_config_num;
    // Configuration 0 has no table row: the row is built from the fixed header, and whatever is
    // not assigned below keeps its value-initialized default.
    if (config == 0) {
        *row = qwrBlkCfgRow{};
        row->geometry = QWR_BLK_CFG_HEADER;
        row->stages = d.fixed_hdr.double_cmp ? 2 : 1;
        row->cmp_method = d.fixed_hdr.compression_method;
        return true;
    }
    // Any other number must name a row of the side-data table. When it does not, *row is left
    // untouched, so a caller must not use it after false.
    const qwrBlkCfgRow* cell = qwrGetBlkCfgRow(config, QWR_SBUF_TYPE_SIDE);
    if (cell == nullptr) {
        sysWarn("Block configuration %u is unknown, the file is damaged.\n", config);
        return false;
    }
    *row = *cell;
    return true;
}

// Checks, unpacks and copies out one stored block. LoadBlock passes the same buffer as in and out,
// so out may be written only once decompression has finished. *outLen stays 0 unless the result is
// QWR_SIDE_BLK_OK.
qwrSideBlockRC qwrDecompressSideBlock(qwCmpObj* obj, const qwrBlkCfgRow& row, const uint8_t* in, uint32_t len,
                                      uint8_t* out, uint32_t cap, uint32_t* outLen) {
    *outLen = 0;
    if (row.checksum) {
        // The last stored byte is the check byte: the fold over all len bytes, that byte included,
        // must come to 0. It is then dropped, so 101 stored bytes leave 100 to decompress. An
        // empty block has no check byte and fails here.
        if (len == 0 || BlockChecksumXorFold(in, static_cast<int>(len)) != 0) return QWR_SIDE_BLK_CHECKSUM;
        --len;
    }
    const bool twoStage = row.stages == 2;
    // The method numbers come from the file, so they are held below QWCMP_METHOD_COUNT before the
    // object is given them. The first-stage method counts only when there are two stages.
    if (obj == nullptr || len == 0 || row.cmp_method >= QWCMP_METHOD_COUNT ||
        (twoStage && row.first_cmp_method >= QWCMP_METHOD_COUNT))
        return QWR_SIDE_BLK_DECOMPRESS;
    qwCmpObj_SetMethod(obj, row.cmp_method);
    qwCmpObj_SetTwoStage(obj, static_cast<char>(twoStage ? 1 : 0));
    // The second work buffer is looked at only after two-stage mode is set. Its absence gets its
    // own code, so that a caller can tell lack of memory from damaged data.
    if (twoStage && obj->work_buf2 == nullptr) return QWR_SIDE_BLK_NO_MEMORY;
    obj->outer_method = row.first_cmp_method;
    qwCmpObj_SetInput(obj, in, len);
    unsigned produced = 0;
    const char* result = qwCmpObj_Decompress(obj, produced);
    // The size is known only after decompression, so it is held against cap before the copy. A
    // block that yields no bytes counts as a failure, hence OK implies *outLen > 0.
    if (result == nullptr || produced == 0 || produced > cap) return QWR_SIDE_BLK_DECOMPRESS;
    std::memmove(out, result, produced);
    *outLen = produced;
    return QWR_SIDE_BLK_OK;
}

// ---- the block reader --------------------------------------------------------------------

namespace {

constexpr uint32_t kHeadBytes = 8;  // the table position in front of the blocks

bool readExact(int fd, void* buf, size_t n) {
    if (vfdReadExact(fd, buf, n)) return true;
    sysWarn("I/O read failed, errno : %d\n", errno);
    return false;
}

int64_t tell(int fd) {
    const int64_t pos = vfdLseek(fd, 0, SEEK_CUR);
    if (pos < 0) sysWarn("I/O lseek failed, errno : %d\n", errno);
    return pos;
}

// msg is used as the format string and must take exactly one int, the errno.
bool seekTo(int fd, int64_t pos, const char* msg) {
    if (vfdLseek(fd, pos, SEEK_SET) == pos) return true;
    sysWarn(msg, errno);
    return false;
}

}  // namespace

int ChainBlockReader::endianType() const {
    return disk != nullptr && disk->data20 != nullptr ? disk->data20->machine_endian_type : QWR_ENDIAN_LITTLE;
}

// Assigning a fresh reader also clears the table fields, so block_pos, block_count and
// records_per_block must be set after Init, by LoadTable or by hand. buf must hold
// QWR_CHAIN_BUF_SIZE bytes, since no size is passed in.
void ChainBlockReader::Init(int descriptor, uint8_t* buf, qwCmpObj* cmp, qwrDisk* owner, uint32_t recordSize,
                            const qwrBlkCfgRow& row) {
    *this = ChainBlockReader{};
    fd = descriptor;
    buffer = buf;
    capacity = QWR_CHAIN_BUF_SIZE;
    decompressor = cmp;
    disk = owner;
    record_size = recordSize;
    settings = row;
    current_block = -1;
}

// Needs the descriptor at the start of the log and leaves it behind the table, so a seek must come
// before any block is read. The caller receives the positions array and the reader goes on using
// it through block_pos: it must not be freed while the reader is in use.
int ChainBlockReader::LoadTable(int64_t** positions, uint32_t* count, uint32_t* recordsPerBlock) {
    if (fd < 0 || buffer == nullptr || capacity == 0 || disk == nullptr || record_size == 0 ||
        recordsPerBlock == nullptr || positions == nullptr || count == nullptr) {
        (void)QWR_CHECK(false);
        return -1;
    }
    *positions = nullptr;
    *count = 0;
    *recordsPerBlock = 0;
    const int64_t start = tell(fd);
    if (start < 0) return -1;
    const int64_t size = qwrFdSize(fd);
    if (size < 0) {
        sysWarn("I/O lseek failed, errno : %d\n", errno);
        return -1;
    }

    uint8_t head[kHeadBytes];
    if (!readExact(fd, head, sizeof head)) return -1;
    // The position counts from the start of the log, not of the file. With the log at 1000 in a
    // file of 5000 bytes, it may be 8 to 3992. The test subtracts from the size instead of adding
    // to start, so a huge value cannot overflow.
    const int64_t rel = qwaxOffToOffT(qwrLoadRaw<qwaxOff>(head), endianType());
    // The table lies behind the head, and its two words inside the file.
    if (rel < static_cast<int64_t>(kHeadBytes) || rel > size - start || size - start - rel < 8) {
        sysWarn("The chain block table position (%lld) is outside the file, the file is damaged.\n",
                static_cast<long long>(rel));
        return -1;
    }
    const int64_t tablePos = start + rel;
    if (!seekTo(fd, tablePos, "I/O lseek failed, errno : %d\n")) return -1;
    uint8_t words[8];
    if (!readExact(fd, words, sizeof words)) return -1;
    // Both words are tested before anything is allocated, which bounds the array by the file's
    // size. As fullBytes is at least one record, records_per_block is never 0 after a load, and
    // RecordAt can divide by it.
    const uint32_t n = qwrLoadRaw<uint32_t>(words);
    const uint32_t fullBytes = qwrLoadRaw<uint32_t>(words + 4);
    // N lengths must be in the file; a full block holds a positive whole
    // number of records.
    if (uint64_t{n} * 4 > static_cast<uint64_t>(size - tablePos - 8) || fullBytes < record_size ||
        fullBytes % record_size != 0) {
        sysWarn("The chain block table (%u blocks of %u bytes) does not fit the file, the file is damaged.\n", n,
                fullBytes);
        return -1;
    }

    // A table of no blocks is still a table: its positions are there (none
    // of them), so that a record read through it is beyond its blocks.
    int64_t* pos = static_cast<int64_t*>(
        qwrMalloc((n != 0 ? size_t{n} : size_t{1}) * sizeof(int64_t), "ChainBlockReader::LoadTable"));
    if (pos == nullptr) {
        sysWarn("Memory allocation failed\n");
        return -1;
    }
    if (n != 0) {
        uint8_t* lengths = static_cast<uint8_t*>(qwrMalloc(size_t{n} * 4, "ChainBlockReader::LoadTable"));
        if (lengths == nullptr) {
            sysWarn("Memory allocation failed\n");
            qwrFree(pos);
            return -1;
        }
        // The outcome is kept apart from fits, so that lengths is freed on either path and a
        // failed read, already reported, is not also reported as damage.
        const bool read = readExact(fd, lengths, size_t{n} * 4);
        // Every block, with its length word, lies between the head and the table.
        int64_t at = start + kHeadBytes;
        bool fits = read;
        // The table stores lengths, and positions are their running sum plus 4 for each length
        // word. With start 1000 and lengths 50 and 30, the blocks are at 1008 and 1062 and end at
        // 1096, which must not pass tablePos. Testing at every step also keeps the sum from
        // overflowing.
        for (uint32_t i = 0; fits && i < n; ++i) {
            pos[i] = at;
            at += 4 + int64_t{qwrLoadRaw<uint32_t>(lengths + size_t{i} * 4)};
            fits = at <= tablePos;
        }
        qwrFree(lengths);
        if (!fits) {
            if (read) sysWarn("The chain blocks run past their table, the file is damaged.\n");
            qwrFree(pos);
            return -1;
        }
    }
    *positions = pos;
    *count = n;
    *recordsPerBlock = fullBytes / record_size;
    block_pos = pos;
    block_count = n;
    records_per_block = *recordsPerBlock;
    return 0;
}

// The descriptor must stand at the start of the log: the head is skipped by a relative seek, and
// block 0 is read from there.
int ChainBlockReader::StartSequential() {
    if (fd < 0 || buffer == nullptr) {
        (void)QWR_CHECK(false);
        return -1;
    }
    if (vfdLseek(fd, kHeadBytes, SEEK_CUR) < 0) {
        sysWarn("I/O lseek failed, errno : %d\n", errno);
        return -1;
    }
    current_block = -1;
    return LoadBlock(0);
}

// Reads the block at the descriptor's position. index only labels it and is not used to seek, so
// the caller must have positioned the descriptor. record_size must not be 0.
int ChainBlockReader::LoadBlock(uint64_t index) {
    // The old block is forgotten first, because its bytes are about to be overwritten. After any
    // failure below, NextRecord returns -1 and RecordAt loads again.
    current_block = -1;
    cursor = nullptr;
    records_in_block = 0;
    // A known table ends the blocks.
    if (block_pos != nullptr && index >= block_count) {
        sysWarn("The chain block %llu is beyond the %u blocks of the table.\n", static_cast<unsigned long long>(index),
                block_count);
        return -1;
    }
    uint8_t word[4];
    if (!readExact(fd, word, sizeof word)) return -1;
    const uint32_t len = qwrLoadRaw<uint32_t>(word);
    if (len > capacity) {
        sysWarn("Insufficient buffer size for decompression\n");
        return -1;
    }
    if (!readExact(fd, buffer, len)) return -1;
    uint32_t produced = 0;
    switch (qwrDecompressSideBlock(decompressor, settings, buffer, len, buffer, capacity, &produced)) {
        case QWR_SIDE_BLK_OK: break;
        case QWR_SIDE_BLK_CHECKSUM: sysWarn("Decompress error: checksum failed\n"); return -1;
        default: sysWarn("Decompress error\n"); return -1;
    }
    // A block holds whole records, and never more than a full block.
    const uint64_t records = produced / record_size;
    if (produced % record_size != 0 || (records_per_block != 0 && records > records_per_block)) {
        sysWarn("The chain block %llu does not hold whole records, the file is damaged.\n",
                static_cast<unsigned long long>(index));
        return -1;
    }
    // Without a table, the first block sets the full block size that later blocks are held to.
    if (index == 0 && records_per_block == 0) records_per_block = static_cast<uint32_t>(records);
    current_block = static_cast<int64_t>(index);
    block_bytes = produced;
    // With 100 records per block, block 3 starts at record 300.
    first_index = uint64_t{records_per_block} * index;
    records_in_block = records;
    current_index = first_index;
    cursor = buffer;
    return 0;
}

// The record points into the shared buffer and lasts only until the next block is loaded.
int ChainBlockReader::NextRecord(const uint8_t** record) {
    *record = nullptr;
    if (cursor == nullptr || records_in_block == 0 || current_block < 0) return -1;
    // No seek is needed here: the last load left the descriptor right behind its block, where the
    // next length word begins.
    if (current_index >= first_index + records_in_block) {
        if (LoadBlock(static_cast<uint64_t>(current_block) + 1) != 0) return -1;
    }
    *record = cursor;
    cursor += record_size;
    ++current_index;
    return 0;
}

int ChainBlockReader::BeginRandomAccess() {
    if (records_per_block == 0 || block_pos == nullptr) {
        (void)QWR_CHECK(false);
        return -1;
    }
    // Random access moves the descriptor, so its position is kept for EndRandomAccess to restore.
    // Calls must be paired and not nested, as there is one saved position.
    saved_pos = vfdLseek(fd, 0, SEEK_CUR);
    current_block = -1;
    if (saved_pos < 0) {
        sysWarn("I/O lseek failed, errno : %d\n", errno);
        (void)QWR_CHECK(false);
        return -1;
    }
    return 0;
}

int ChainBlockReader::EndRandomAccess() {
    if (records_per_block == 0 || block_pos == nullptr) {
        (void)QWR_CHECK(false);
        return -1;
    }
    current_block = -1;
    return seekTo(fd, saved_pos, "I/O lseek failed, errno : %d\n") ? 0 : -1;
}

// Finds a record by its index in the whole log. With 100 records per block, index 250 is slot 50
// of block 2. If that block holds only 30 records, the call fails.
int ChainBlockReader::RecordAt(uint64_t index, const uint8_t** record) {
    *record = nullptr;
    if (records_per_block == 0 || block_pos == nullptr) {
        (void)QWR_CHECK(false);
        return -1;
    }
    const uint64_t block = index / records_per_block;
    if (block >= block_count) {
        sysWarn("The chain record %llu is beyond the %u blocks of the table.\n", static_cast<unsigned long long>(index),
                block_count);
        return -1;
    }
    // Lookups that stay in the loaded block cost no file access. Otherwise the seek goes to the
    // block's length word, which LoadBlock reads first.
    if (current_block < 0 || static_cast<uint64_t>(current_block) != block) {
        if (!seekTo(fd, block_pos[block], "lseek failed, errno : %d\n")) return -1;
        if (LoadBlock(block) != 0) return -1;
    }
    // A short last block has fewer records than its index range.
    if (index - first_index >= records_in_block) {
        sysWarn("The chain record %llu is beyond its block, the file is damaged.\n",
                static_cast<unsigned long long>(index));
        return -1;
    }
    *record = buffer + (index - first_index) * record_size;
    return 0;
}
