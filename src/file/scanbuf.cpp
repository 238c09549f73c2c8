// Scan buffers: allocation and configuration by the block configuration
// table, positioning, block decompression with the checksum, the block
// cache, the block test and the block checksum.
#include "file/scanbuf.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/readahead.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/compress.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/qwaxoff.h"
#include "sys/settings.h"

// DecompressBlk checks a stored length against the scan buffer's data area but reads the bytes
// into the decompression object's output area, so one bound has to serve for both.
static_assert(QWR_SBUF_DATA_SIZE == QWCMP_OUT_CAPACITY, "a decompressed block always fits the data area");

// ---- geometry and configuration tables -------------------------------------

const qwrBlkGeometry qwrBlkGeometryTable[QWR_BLK_GEOMETRY_COUNT] = {
    {0x8000, 15, 0x7FFF, 0x20000},   {0x10000, 16, 0xFFFF, 0x10000},  {0x20000, 17, 0x1FFFF, 0x8000},
    {0x40000, 18, 0x3FFFF, 0x4000},  {0x80000, 19, 0x7FFFF, 0x2000},  {0x100000, 20, 0xFFFFF, 0x1000},
};

namespace {

// The configuration table as it is written down: a cell is "H" (the header's
// geometry and method) or "<size> <first>><last>" (two stages) or
// "<size> <method>" (one stage), followed by " c" when the stored blocks end
// in a checksum byte. The cells are parsed at compile time.
constexpr const char* kCfgCells[QWR_BLK_CONFIG_COUNT][QWR_SBUF_TYPE_COUNT] = {
    /*  0 */ {"H", "H", "H", "H", "H", "H", "H", "H"},
    /*  1 */ {"32K 0>0", "32K 0>0", "32K 0>0", "32K 0>0", "32K 0>0", "32K 0>0", "32K 0>0", "32K 0>0"},
    /*  2 */ {"64K 0>0", "64K 0>0", "64K 0>0", "64K 0>0", "64K 0>0", "64K 0>0", "64K 0>0", "64K 0>0"},
    /*  3 */ {"1M 1>1", "1M 1>1", "1M 1>1", "64K 0>0", "64K 1>1", "1M 1>1", "1M 0>0", "64K 0>0"},
    /*  4 */ {"1M 0>0", "1M 0>0", "1M 0>0", "64K 0>0", "64K 0>0", "1M 0>0", "1M 1", "64K 0>0"},
    /*  5 */ {"1M 0>0", "1M 0>0", "1M 0>0", "64K 0>0", "64K 0>0", "1M 0>0", "1M 0>0", "64K 0>0"},
    /*  6 */ {"1M 0>0", "1M 0>0", "1M 0>0", "1M 0>0", "64K 0>0", "1M 0>0", "1M 0>0", "1M 0>0"},
    /*  7 */ {"64K 1>1", "1M 0>0", "1M 0>0", "H", "64K 0>0", "1M 0>0", "1M 0>0", "1M 0>0"},
    /*  8 */ {"64K 1>1", "1M 1>1", "1M 1>1", "64K 0>0", "64K 1>1", "1M 1>1", "1M 0>0", "1M 0>0"},
    /*  9 */ {"64K 1>1 c", "1M 1>1 c", "1M 1>1 c", "64K 0>0 c", "64K 1>1 c", "1M 1>1 c", "1M 0>0 c", "1M 0>0 c"},
    /* 10 */ {"64K 2>1 c", "1M 2>1 c", "1M 2>1 c", "64K 2>0 c", "64K 2>1 c", "1M 2>1 c", "1M 2>0 c", "1M 2>0 c"},
    /* 11 */ {"64K 1>1 c", "1M 1>1 c", "1M 1>1 c", "64K 2>0 c", "64K 1>1 c", "1M 1>1 c", "1M 0>0 c", "1M 0>0 c"},
    /* 12 */ {"64K 2>1 c", "1M 2>1 c", "1M 2>1 c", "64K 0>0 c", "64K 1>1 c", "1M 1>1 c", "1M 0>0 c", "1M 0>0 c"},
    /* 13 */ {"64K 2>1 c", "1M 2>1 c", "1M 2>1 c", "64K 2>0 c", "64K 1>1 c", "1M 1>1 c", "1M 0>0 c", "1M 0>0 c"},
    /* 14 */ {"64K 2>1 c", "1M 2>1 c", "1M 2>1 c", "64K 2>0 c", "64K 1>1 c", "1M 1>1 c", "1M 2>0 c", "1M 0>0 c"},
    /* 15 */ {"64K 3>1 c", "1M 3>1 c", "1M 3>1 c", "64K 3>0 c", "64K 3>1 c", "1M 3>1 c", "1M 3>0 c", "1M 3>0 c"},
    /* 16 */ {"64K 1>1 c", "1M 1>1 c", "1M 1>1 c", "64K 3>0 c", "64K 1>1 c", "1M 1>1 c", "1M 0>0 c", "1M 0>0 c"},
    /* 17 */ {"64K 3>1 c", "1M 3>1 c", "1M 3>1 c", "64K 0>0 c", "64K 1>1 c", "1M 1>1 c", "1M 0>0 c", "1M 0>0 c"},
    /* 18 */ {"64K 3>1 c", "1M 3>1 c", "1M 3>1 c", "64K 3>0 c", "64K 1>1 c", "1M 1>1 c", "1M 0>0 c", "1M 0>0 c"},
    /* 19 */ {"64K 3>1 c", "1M 3>1 c", "1M 3>1 c", "64K 3>0 c", "64K 1>1 c", "1M 1>1 c", "1M 3>0 c", "1M 0>0 c"},
    /* 20 */ {"64K 3>3 c", "1M 3>3 c", "1M 3>3 c", "64K 3>3 c", "64K 3>3 c", "1M 3>3 c", "1M 3>3 c", "1M 3 c"},
    /* 21 */ {"64K 1>1 c", "1M 1>1 c", "1M 1>1 c", "64K 3>3 c", "64K 1>1 c", "1M 1>1 c", "1M 0>0 c", "1M 0>0 c"},
    /* 22 */ {"64K 3>3 c", "1M 3>3 c", "1M 3>3 c", "64K 0>0 c", "64K 1>1 c", "1M 1>1 c", "1M 0>0 c", "1M 0>0 c"},
    /* 23 */ {"64K 3>3 c", "1M 3>3 c", "1M 3>3 c", "64K 3>3 c", "64K 1>1 c", "1M 1>1 c", "1M 0>0 c", "1M 0>0 c"},
    /* 24 */ {"64K 3>3 c", "1M 3>3 c", "1M 3>3 c", "64K 3>3 c", "64K 1>1 c", "1M 1>1 c", "1M 3>3 c", "1M 0>0 c"},
    /* 25 */ {"64K 3>4 c", "1M 3>4 c", "1M 3>4 c", "64K 3>4 c", "64K 3>4 c", "1M 3>4 c", "1M 3>4 c", "1M 4 c"},
    /* 26 */ {"64K 4>4 c", "1M 4>4 c", "1M 4>4 c", "64K 4>4 c", "64K 4>4 c", "1M 4>4 c", "1M 4>4 c", "1M 4 c"},
    /* 27 */ {"64K 2>4 c", "1M 2>4 c", "1M 2>4 c", "64K 2>4 c", "64K 2>4 c", "1M 2>4 c", "1M 2>4 c", "1M 4 c"},
    /* 28 */ {"64K 2>3 c", "1M 2>3 c", "1M 2>3 c", "64K 2>3 c", "64K 2>3 c", "1M 2>3 c", "1M 2>3 c", "1M 3 c"},
    /* 29 */ {"64K 3>4 c", "1M 3>4 c", "1M 3>4 c", "1M 3>4 c", "64K 3>4 c", "1M 3>4 c", "1M 3>4 c", "1M 4 c"},
    /* 30 */ {"64K 4>4 c", "1M 4>4 c", "1M 4>4 c", "1M 4>4 c", "64K 4>4 c", "1M 4>4 c", "1M 4>4 c", "1M 4 c"},
    /* 31 */ {"64K 2>4 c", "1M 2>4 c", "1M 2>4 c", "1M 2>4 c", "64K 2>4 c", "1M 2>4 c", "1M 2>4 c", "1M 4 c"},
    /* 32 */ {"64K 2>3 c", "1M 2>3 c", "1M 2>3 c", "1M 2>3 c", "64K 2>3 c", "1M 2>3 c", "1M 2>3 c", "1M 3 c"},
    /* 33 */ {"64K 2>5 c", "1M 2>5 c", "1M 2>5 c", "1M 2>5 c", "64K 2>5 c", "1M 2>5 c", "1M 2>5 c", "1M 5 c"},
};

// Reads one cell from left to right, moving s past the size, the method or methods and the
// checksum mark. "64K 2>1 c" gives 64 KiB, geometry 1, first_cmp_method 2, cmp_method 1, two
// stages and a checksum; "1M 1" gives geometry 5, one stage with cmp_method 1 and no checksum.
constexpr qwrBlkCfgRow ParseCell(const char* s) {
    qwrBlkCfgRow row{};
    // A header cell carries no numbers: its geometry is a marker, not an index into
    // qwrBlkGeometryTable, so callers must ask HeaderCell before using the row.
    if (s[0] == 'H') {
        row.geometry = QWR_BLK_CFG_HEADER;
        row.stages = 1;
        return row;
    }
    unsigned kib = 0;
    while (*s >= '0' && *s <= '9') kib = kib * 10 + unsigned(*s++ - '0');
    // Sizes are kept in KiB: "1M" becomes 1024, and 1024 * 1024 equals 0x8000 << 5 in the search
    // below, hence geometry 5.
    if (*s == 'M') kib *= 1024;
    while (*s && *s != ' ') ++s;
    ++s;
    row.geometry = 0xEE;  // an unknown size makes the table check below fail
    for (unsigned g = 0; g < QWR_BLK_GEOMETRY_COUNT; ++g)
        if ((0x8000u << g) == kib * 1024) row.geometry = static_cast<uint8_t>(g);
    // A method is one digit in the cell text; a method number of 10 or more would need a longer
    // parse here and after the '>'.
    const uint8_t first = static_cast<uint8_t>(*s++ - '0');
    if (*s == '>') {
        ++s;
        row.stages = 2;
        row.first_cmp_method = first;
        row.cmp_method = static_cast<uint8_t>(*s++ - '0');
    } else {
        row.stages = 1;
        row.cmp_method = first;
    }
    // For a cell without the mark, s[0] is the terminator, and the short circuit keeps s[1] from
    // being read past it.
    row.checksum = (s[0] == ' ' && s[1] == 'c') ? 1 : 0;
    return row;
}

using CfgTable = std::array<std::array<qwrBlkCfgRow, QWR_SBUF_TYPE_COUNT>, QWR_BLK_CONFIG_COUNT>;

constexpr CfgTable BuildCfgTable() {
    CfgTable t{};
    for (unsigned c = 0; c < QWR_BLK_CONFIG_COUNT; ++c)
        for (unsigned ty = 0; ty < QWR_SBUF_TYPE_COUNT; ++ty) t[c][ty] = ParseCell(kCfgCells[c][ty]);
    return t;
}

constexpr CfgTable kCfgTable = BuildCfgTable();

// Runs only at compile time. A one-stage row keeps first_cmp_method 0 from its initialisation, so
// the same test holds for both kinds of row.
constexpr bool CfgTableWellFormed() {
    for (const auto& cfg : kCfgTable)
        for (const auto& row : cfg)
            if ((row.geometry >= QWR_BLK_GEOMETRY_COUNT && row.geometry != QWR_BLK_CFG_HEADER) ||
                row.cmp_method >= QWCMP_METHOD_COUNT || row.first_cmp_method >= QWCMP_METHOD_COUNT)
                return false;
    return true;
}
static_assert(CfgTableWellFormed(), "every cell names a known geometry and decompressing methods");
static_assert(kCfgTable[7][3].geometry == QWR_BLK_CFG_HEADER && kCfgTable[4][6].stages == 1 &&
                  kCfgTable[10][3].first_cmp_method == 2 && kCfgTable[33][7].cmp_method == 5 &&
                  kCfgTable[9][0].checksum == 1 && kCfgTable[8][0].checksum == 0,
              "cells parse as written");

// Has to name exactly the "H" cells of kCfgCells: the whole of row 0 and the value-change column
// of row 7. A header cell missed here would reach ApplyRowCfg, which uses the row's geometry as a
// table index, so an "H" added to the table must be added here too.
bool HeaderCell(unsigned config, unsigned type) { return config == 0 || (config == 7 && type == QWR_SBUF_TYPE_VC); }

// The cell of the file's configuration for a buffer type; a configuration
// without a row (34 and up) is a damaged file: the warning and null.
const qwrBlkCfgRow* FileCfgRow(const qwrData20& d, unsigned type) {
    const unsigned config = d.fixed_hdr.blk_config_num;
    const qwrBlkCfgRow* row = qwrGetBlkCfgRow(config, type);
    if (!row) sysWarn("Block configuration %u is unknown, the file is damaged.\n", config);
    return row;
}

// The buffer holds nothing; its cursor and data end meet at its start, so
// that no read can take a byte from it.
void EmptyBuf(qwrScanBuf* s) {
    // begin has to be set before this is called: DecompressBlk first points it at the cache
    // entry's buffer, then empties, so cursor and dcmp_end land in the buffer about to be filled.
    s->is_dcmp = 0;
    s->cursor = s->begin;
    s->dcmp_end = s->begin;
}

// A failed placement: the buffer holds nothing and the field readers fail
// with rc until the buffer is placed again.
qwaxRC FailBuf(qwrScanBuf* s, qwaxRC rc) {
    EmptyBuf(s);
    s->read_rc = rc;
    return rc;
}

// The two-stage flag as the decompression object takes it: 0 or 1.
uint8_t StagesFlag(uint8_t byte) { return byte ? 1 : 0; }

}  // namespace

// The returned row lies in the static table, so the pointer stays good for the whole run and
// nobody frees it. Either index out of range gives null.
const qwrBlkCfgRow* qwrGetBlkCfgRow(unsigned config, unsigned type) {
    if (config >= QWR_BLK_CONFIG_COUNT || type >= QWR_SBUF_TYPE_COUNT) return nullptr;
    return &kCfgTable[config][type];
}

// XORs all bytes into one, eight at a time. For the nine bytes 1 to 9, the loop takes 1 to 8 as
// one word, folding gives 8, and the tail byte 9 makes the result 1. Because XOR ignores order,
// the machine's byte order does not change the result.
uint8_t BlockChecksumXorFold(const void* data, int len) {
    // The result for no data is 0, which is also what an intact block gives, so a caller checking
    // a block must reject length 0 itself, as DecompressBlk does.
    if (!data || len <= 0) return 0;
    const auto* p = static_cast<const uint8_t*>(data);
    const size_t n = static_cast<size_t>(len);
    uint64_t acc = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) acc ^= qwrLoadRaw<uint64_t>(p + i);
    // Each fold XORs the upper half onto the lower: 64 bits to 32, to 16, to 8. The low byte then
    // holds the XOR of all eight byte columns; the bits above it are leftovers that the cast
    // drops.
    acc ^= acc >> 32;
    acc ^= acc >> 16;
    acc ^= acc >> 8;
    uint8_t x = static_cast<uint8_t>(acc);
    for (; i < n; ++i) x ^= p[i];
    return x;
}

// ---- the block cache -------------------------------------------------------

LRUBlockBufferCacheMgr::LRUBlockBufferCacheMgr(int capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

// The entries hold raw page buffers which the list does not free by itself. After an explicit
// Clear, as in FreeScanBuf, the list is empty and this second call does nothing.
LRUBlockBufferCacheMgr::~LRUBlockBufferCacheMgr() { Clear(); }

// entries_ is ordered from the most to the least recently used, and index_ finds an entry's place
// in it by key. On success the caller gets a buffer whether or not the block is there: with *hit 0
// it has to fill the buffer and then call MarkBlockValid, otherwise the next request is a miss
// again. The buffer stays the cache's property, and may later be given to another block.
qwaxRC LRUBlockBufferCacheMgr::GetBlock(uint32_t blkIdx, char* hit, uint8_t** buf, uint8_t** dcmpEnd,
                                        uint32_t vcQwaxIdx) {
    // The key is file first, then block, the reverse of the parameter order. Both are plain
    // integers, so a swap would compile and quietly look up another block.
    const Key key{vcQwaxIdx, blkIdx};
    auto found = index_.find(key);
    if (found != index_.end()) {
        auto it = found->second;
        // splice relinks the node without moving it, so the iterators kept in index_ stay good. An
        // entry found here may still be not valid, after a failed decompression or Invalidate; its
        // buffer is then reused for the same block and reported as a miss.
        entries_.splice(entries_.begin(), entries_, it);
        *hit = it->valid ? 1 : 0;
        *buf = it->buf;
        *dcmpEnd = it->valid ? it->dcmp_end : it->buf;
        return 0;
    }
    *hit = 0;
    // Buffers are allocated one by one as blocks are first asked for, up to the capacity; after
    // that the least recently used one is recycled.
    if (entries_.size() < static_cast<size_t>(capacity_)) {
        auto* block = static_cast<uint8_t*>(qwrPagesAlloc(QWR_SBUF_DATA_SIZE, "LRUBlockBufferCacheMgr::GetBlock"));
        // Nothing has been added to the list or the index yet, so a failed allocation leaves the
        // cache as it was.
        if (!block) return -3;
        entries_.push_front(Entry{false, blkIdx, vcQwaxIdx, block, block});
    } else {
        // The constructor raises the capacity to at least 1, so a full cache has a last entry to
        // take.
        auto last = std::prev(entries_.end());
        // The old key is rebuilt from the entry's own fields, so it must be erased before they are
        // overwritten; otherwise the index would keep a key leading to another block's bytes.
        index_.erase(Key{last->vc_qwax_idx, last->blk_idx});
        // Stays false until MarkBlockValid, so a decompression that fails in this buffer is not
        // served later as a hit.
        last->valid = false;
        last->blk_idx = blkIdx;
        last->vc_qwax_idx = vcQwaxIdx;
        last->dcmp_end = last->buf;
        entries_.splice(entries_.begin(), entries_, last);
    }
    // Both branches have put the entry at the front, which is why begin() is right for a new entry
    // and a recycled one alike.
    index_[key] = entries_.begin();
    *buf = entries_.front().buf;
    *dcmpEnd = entries_.front().buf;
    return 0;
}

// Second half of a miss: GetBlock made the entry, the caller filled its buffer, and dcmpEnd has to
// point into that buffer, since a later hit measures the block's length from the two. Returns -1
// when the entry has been recycled or cleared meanwhile.
qwaxRC LRUBlockBufferCacheMgr::MarkBlockValid(uint32_t blkIdx, uint8_t* dcmpEnd, uint32_t vcQwaxIdx) {
    auto found = index_.find(Key{vcQwaxIdx, blkIdx});
    if (found == index_.end()) return -1;
    found->second->dcmp_end = dcmpEnd;
    found->second->valid = true;
    return 0;
}

// Looks up without GetBlock, so asking neither allocates, evicts nor changes the order of use. An
// entry whose bytes are not valid counts as absent.
bool LRUBlockBufferCacheMgr::Holds(uint32_t blkIdx, uint32_t vcQwaxIdx) const {
    const auto found = index_.find(Key{vcQwaxIdx, blkIdx});
    return found != index_.end() && found->second->valid;
}

// Swaps ownership, not bytes: on true the cache owns incoming and will free it, and held belongs
// to the caller. On false nothing has changed hands. incoming must be a page allocation of
// QWR_SBUF_DATA_SIZE bytes, because Clear frees it with that size.
bool LRUBlockBufferCacheMgr::ExchangeBuffer(uint8_t* held, uint8_t* incoming) {
    for (Entry& e : entries_) {
        if (e.buf != held) continue;
        // A valid entry's bytes are in held, so giving that buffer away would lose a cached block;
        // only an entry still waiting for its block can exchange.
        if (e.valid || !incoming) return false;
        // The entry stays not valid here; the later MarkBlockValid sets its real data end once the
        // scan buffer has accepted the block.
        e.buf = e.dcmp_end = incoming;
        return true;
    }
    return false;
}

// Buffers, keys and order are kept, so a scan buffer whose begin points at an entry still points
// at allocated memory; the next request for each block is a miss that refills the same buffer.
void LRUBlockBufferCacheMgr::Invalidate() {
    for (Entry& e : entries_) e.valid = false;
}

// Frees the buffers themselves, so no scan buffer may use a begin that points at one of them
// afterwards.
void LRUBlockBufferCacheMgr::Clear() {
    for (Entry& e : entries_) qwrPagesFree(e.buf, QWR_SBUF_DATA_SIZE);
    entries_.clear();
    index_.clear();
}

// ---- allocation and configuration -----------------------------------------

namespace {

// The record and its data area are one allocation. The same size has to be given when it is freed,
// as FreeScanBuf and the failure path of AllocScanBuf do.
constexpr size_t kScanBufBytes = sizeof(qwrScanBuf) + QWR_SBUF_DATA_SIZE;

qwrScanBuf* NewScanBuf() {
    // Only the record is cleared: the data area is read only up to what a
    // read or a decompression wrote into it (dcmp_end). Pages a closed
    // file's buffer gave back are taken again.
    auto* s = static_cast<qwrScanBuf*>(qwrPagesAlloc(kScanBufBytes, "qwrDisk::AllocScanBuf"));
    if (!s) {
        sysWarn("Memory is exhausted, failed to allocate a scan buf.\n");
        return nullptr;
    }
    // The zeroes matter: a null blk_cache and handed_buf tell FreeScanBuf there is nothing more to
    // free, a null held_from makes the buffer no view, and checksum 0 is what the header cells
    // rely on.
    std::memset(static_cast<void*>(s), 0, sizeof(qwrScanBuf));
    s->begin = s->data_area();
    s->cursor = s->begin;
    s->dcmp_end = s->begin;
    s->end = s->begin + QWR_SBUF_DATA_SIZE;
    return s;
}

// The header's geometry and method (configuration 0, or type 3 in
// configuration 7). The first-stage method of the header's two stages is 0.
void ApplyHeaderCfg(const qwrData20& d, qwrScanBuf* s) {
    s->two_stage = StagesFlag(d.fixed_hdr.double_cmp);
    s->cmp_method = d.fixed_hdr.compression_method;
    s->first_cmp_method = 0;
    // These three are the values SetBlkGeometryByHdr derives from the header's block size, so it
    // has to have run before. blk_size is left to the callers.
    s->blk_shift = d.blk_shift;
    s->blk_mask = d.blk_mask;
    s->blks_per_4g = d.blks_per_4g;
}

// The row must not be a header cell, whose geometry is no index into the table. The checksum flag
// is left alone here; AllocScanBuf sets it itself.
void ApplyRowCfg(const qwrBlkCfgRow& row, qwrScanBuf* s) {
    const qwrBlkGeometry& g = qwrBlkGeometryTable[row.geometry];
    s->two_stage = row.stages != 1 ? 1 : 0;
    s->cmp_method = row.cmp_method;
    s->first_cmp_method = row.first_cmp_method;
    s->blk_size = g.blk_size;
    s->blk_shift = g.blk_shift;
    s->blk_mask = g.blk_mask;
    s->blks_per_4g = g.blks_per_4g;
}

// The block cache of a buffer type, or null when the type has none.
qwaxRC MakeCache(const qwrData20& d, unsigned type, LRUBlockBufferCacheMgr** out) {
    *out = nullptr;
    // 0 stands for no cache. The function then returns 0 with *out null, which is a normal result
    // and not a failure.
    int capacity = 0;
    if (type == QWR_SBUF_TYPE_SCOPE) {
        const qwrSingleton* st = qwrSingleton::GetInstance();
        const uint32_t total = d.flush_hdr.total_scope_blk_count;
        // A scope cache is made only for a partial load of more than 4 scope blocks, and the
        // settings can turn it off. The settings object may be null, which counts as no setting.
        if (total > 4 && d.flush_hdr.scope_partial_load != 0 && !(st && st->disableScopeBlockCache)) {
            // A block number from the settings is used as given, without the limits of 4 and 32
            // below.
            if (st && st->scopeBlockNumber > 0) {
                capacity = st->scopeBlockNumber;
            } else {
                // A quarter of the scope blocks, kept between 4 and 32: 5 blocks give 1 and so 4,
                // 40 give 10, and 400 give 100 and so 32.
                uint32_t n = total / 4;
                capacity = static_cast<int>(n < 4 ? 4 : n > 32 ? 32 : n);
            }
        }
    } else if (type == QWR_SBUF_TYPE_VC || type == QWR_SBUF_TYPE_VC_CHAIN) {
        // Room for one block of each split value-change file plus one of the data file, so a walk
        // that alternates between the files can find each one's current block again. Without split
        // files there is no cache.
        if (d.extend_close_hdr.number_of_vc_qwax != 0) capacity = d.extend_close_hdr.number_of_vc_qwax + 1;
    }
    if (capacity == 0) return 0;
    *out = new (std::nothrow) LRUBlockBufferCacheMgr(capacity);
    return *out ? 0 : -3;
}

}  // namespace

qwaxRC qwrDisk::AllocScanBuf(qwrScanBuf** out) {
    // A bare buffer: no cache, and geometry, methods and checksum all zero. IsBlkOk uses it just
    // as a data area and passes the methods on its own.
    if (!out) return -1;
    *out = NewScanBuf();
    return *out ? 0 : -3;
}

qwaxRC qwrDisk::AllocScanBuf(qwrScanBuf** out, unsigned char type) {
    // Cleared before the other checks so that each failure below leaves the caller with null
    // rather than an old pointer.
    if (out) *out = nullptr;
    if (type >= QWR_SBUF_TYPE_COUNT || !out || !data20) return -1;
    const qwrData20& d = *data20;
    const unsigned config = d.fixed_hdr.blk_config_num;
    const qwrBlkCfgRow* row = FileCfgRow(d, type);
    if (!row) return -1;
    qwrScanBuf* s = NewScanBuf();
    if (!s) return -3;
    // A starting value that stays for configuration 0. Configuration 7's header cell replaces it
    // with the header's size, and a table row with its geometry's size.
    s->blk_size = QWR_SBUF_DATA_SIZE;
    if (MakeCache(d, type, &s->blk_cache) != 0) {
        sysWarn("Memory is exhausted, failed to allocate a scan buf.\n");
        // MakeCache left blk_cache null when it failed, so the one allocation is all there is to
        // give back.
        qwrPagesFree(s, kScanBufBytes);
        return -3;
    }
    if (HeaderCell(config, type)) {
        ApplyHeaderCfg(d, s);
        if (config == 7) s->blk_size = d.fixed_hdr.block_size;
    } else {
        ApplyRowCfg(*row, s);
        s->checksum = row->checksum;
    }
    *out = s;
    return 0;
}

// Frees by owner, never through begin, which may point at the data area, a cache entry, handed_buf
// or a held block of the read-ahead. The last is not owned by the scan buffer and is left alone.
void qwrDisk::FreeScanBuf(qwrScanBuf** sbuf) {
    if (!sbuf || !*sbuf) return;
    qwrScanBuf* s = *sbuf;
    if (s->blk_cache) {
        s->blk_cache->Clear();
        delete s->blk_cache;
    }
    if (s->handed_buf) qwrPagesFree(s->handed_buf, QWR_SBUF_DATA_SIZE);
    qwrPagesFree(s, kScanBufBytes);
    *sbuf = nullptr;
}

qwaxRC qwrDisk::ChangeScanBufCfg(qwrScanBuf** sbuf, unsigned char type) {
    if (!sbuf || !*sbuf || type >= QWR_SBUF_TYPE_COUNT || !data20) return -1;
    const qwrData20& d = *data20;
    const unsigned config = d.fixed_hdr.blk_config_num;
    const qwrBlkCfgRow* row = FileCfgRow(d, type);
    if (!row) return -1;
    // Under configuration 0 every type uses the header's settings, so a change of type changes
    // nothing.
    if (config == 0) return 0;
    qwrScanBuf* s = *sbuf;
    if (HeaderCell(config, type)) {
        ApplyHeaderCfg(d, s);
        s->blk_size = d.fixed_hdr.block_size;
    } else {
        ApplyRowCfg(*row, s);
    }
    return 0;
}

bool qwrDisk::IsVariousBlkCfg(unsigned char type) {
    // Configuration 7 is the one where the value-change cell alone takes the header's geometry
    // while the other types follow the table.
    return data20 && type == QWR_SBUF_TYPE_VC && data20->fixed_hdr.blk_config_num == 7;
}

void qwrDisk::SetBlkGeometryByHdr() {
    if (!data20) return;
    qwrData20& d = *data20;
    uint32_t shift = 0;
    // Accepts powers of two from 16K (shift 14) to 1M (shift 20). A size that matches none leaves
    // shift 0, which the test below takes as unsupported.
    for (uint32_t s = 14; s <= 20; ++s)
        if (d.fixed_hdr.block_size == (1u << s)) shift = s;
    if (shift == 0) {
        sysInfo("Not supported block size: %d!\n", static_cast<int>(d.fixed_hdr.block_size));
        sysInfo("Will try 1024KB (default size)\n");
        shift = 20;
    }
    d.blk_shift = shift;
    // For 64K blocks the shift is 16, the mask 0xFFFF and 2^(32-16) = 65536 blocks make 4 GB, the
    // same numbers as the table's second geometry. With shifts from 14 to 20 the last value lies
    // between 4096 and 262144 and cannot overflow.
    d.blk_mask = (1u << shift) - 1;
    d.blks_per_4g = 1u << (32 - shift);
}

// ---- positioning -----------------------------------------------------------

qwaxRC qwrDisk::SetBlkIdxBlkOff(qwrScanBuf* sbuf, uint32_t blkIdx, uint32_t blkOff, uint32_t vcQwaxIdx) {
    // Only records the position wanted. The block in the buffer is described by dcmp_blk_idx and
    // dcmp_vc_qwax_idx, and comparing the two pairs is how NeedDecompressBlk and DecompressBlk
    // tell whether it can stay; the cursor does not move until one of them runs.
    if (!sbuf) return -1;
    sbuf->blk_idx = blkIdx;
    sbuf->blk_off = blkOff;
    sbuf->vc_qwax_idx = vcQwaxIdx;
    return 0;
}

qwaxRC qwrDisk::SetBlkIdxBlkOffByLogUOff(qwrScanBuf* sbuf, const qwaxLogUOff* logUOff, uint32_t vcQwaxIdx) {
    if (!sbuf || !logUOff || !data20) return -1;
    sbuf->vc_qwax_idx = vcQwaxIdx;
    uint32_t low, high;
    // The two 32-bit halves are stored in the order of the machine type the file names: low half
    // first for little endian, high half first for big endian.
    switch (data20->machine_endian_type) {
        case QWR_ENDIAN_LITTLE:
            low = logUOff->word[0];
            high = logUOff->word[1];
            break;
        case QWR_ENDIAN_BIG:
            high = logUOff->word[0];
            low = logUOff->word[1];
            break;
        default:
            sysWarn("Machine endian tyep error in SetBlkIdxBlkOffByLogUOff().\n");
            return -1;
    }
    // Splits the 64-bit offset with 32-bit arithmetic. With 64K blocks, high 1 and low 0x00052345
    // give block 5 + 1 * 65536 = 65541 and offset 0x2345. It uses the buffer's own geometry, so
    // the buffer has to be configured for its type first.
    sbuf->blk_idx = (low >> sbuf->blk_shift) + high * sbuf->blks_per_4g;
    sbuf->blk_off = low & sbuf->blk_mask;
    return 0;
}

qwaxRC qwrDisk::GetCursorBlkIdxBlkOff(qwrScanBuf* sbuf, uint32_t* blkIdx, uint32_t* blkOff, uint32_t* vcQwaxIdx) {
    // The offset comes from the cursor, while the block and file are the wanted ones. The three
    // agree only until the buffer is positioned again, so ask before calling SetBlkIdxBlkOff.
    if (!sbuf || !blkIdx || !blkOff || !sbuf->is_dcmp) return -1;
    *blkIdx = sbuf->blk_idx;
    *blkOff = static_cast<uint32_t>(sbuf->cursor - sbuf->begin);
    if (vcQwaxIdx) *vcQwaxIdx = sbuf->vc_qwax_idx;
    return 0;
}

// More than a question: on false it has already moved the cursor to the wanted offset and cleared
// read_rc, so the caller can read at once. On true nothing has changed, and DecompressBlk has to
// follow.
bool qwrDisk::NeedDecompressBlk(qwrScanBuf* sbuf) {
    if (!sbuf) return true;
    // An offset past the end of the held block also answers true; DecompressBlk then finds the
    // same block and fails with the warning.
    if (sbuf->is_dcmp && sbuf->dcmp_blk_idx == sbuf->blk_idx && sbuf->dcmp_vc_qwax_idx == sbuf->vc_qwax_idx &&
        sbuf->blk_off < static_cast<size_t>(sbuf->dcmp_end - sbuf->begin)) {
        sbuf->cursor = sbuf->begin + sbuf->blk_off;
        sbuf->read_rc = 0;
        return false;
    }
    return true;
}

qwaxRC qwrDisk::InvalidateSbuf(qwrScanBuf* sbuf) {
    if (!sbuf) return 0;
    sbuf->is_dcmp = 0;
    // The cache has to be invalidated along with the buffer, or the next DecompressBlk would get
    // the old bytes back as a hit.
    if (sbuf->blk_cache) sbuf->blk_cache->Invalidate();
    return 0;
}

// Takes a copy because the buffer's bytes may be overwritten or exchanged by the next block. The
// copy does not say which block it is: the caller must keep block index, offset and file to give
// them to RestoreDcmpBlk. A buffer that holds nothing gives an empty vector, which RestoreDcmpBlk
// refuses.
std::vector<uint8_t> qwrDisk::KeepDcmpBlk(const qwrScanBuf* sbuf) {
    if (!sbuf || !sbuf->is_dcmp || sbuf->dcmp_end <= sbuf->begin) return {};
    return std::vector<uint8_t>(sbuf->begin, sbuf->dcmp_end);
}

qwaxRC qwrDisk::RestoreDcmpBlk(qwrScanBuf* sbuf, uint32_t blkIdx, uint32_t blkOff, uint32_t vcQwaxIdx,
                               const std::vector<uint8_t>& bytes) {
    if (!sbuf) return -1;
    sbuf->blk_idx = blkIdx;
    sbuf->blk_off = blkOff;
    sbuf->vc_qwax_idx = vcQwaxIdx;
    // Checked before any copy: the bytes must fit the data area, and the offset must lie inside
    // them so that the cursor has a byte to read.
    if (bytes.empty() || bytes.size() > QWR_SBUF_DATA_SIZE || blkOff >= bytes.size()) return FailBuf(sbuf, -1);
    // The buffer holds the block already: only the cursor moves.
    if (!NeedDecompressBlk(sbuf)) return 0;
    // begin may point at a cache entry or at another object's held block, and writing there would
    // spoil bytes that belong to a different block. The copy therefore goes to the buffer's own
    // data area.
    sbuf->begin = sbuf->data_area();
    sbuf->end = sbuf->begin + QWR_SBUF_DATA_SIZE;
    std::memcpy(sbuf->begin, bytes.data(), bytes.size());
    sbuf->dcmp_end = sbuf->begin + bytes.size();
    sbuf->dcmp_blk_idx = blkIdx;
    sbuf->dcmp_vc_qwax_idx = vcQwaxIdx;
    sbuf->cursor = sbuf->begin + blkOff;
    sbuf->is_dcmp = 1;
    sbuf->read_rc = 0;
    return 0;
}

// ---- decompression ---------------------------------------------------------

namespace {

// The file's decompression object, made on first use: 0 or -3.
qwaxRC FileCmpObj(qwrData20& d, qwCmpObj** out) {
    // One object serves all blocks decompressed through the file on the calling thread; its work
    // areas are overwritten by each block. The read-ahead workers have objects of their own.
    if (!d.cmp_obj) {
        d.cmp_obj = qwCmpObj_Create();
        if (!d.cmp_obj) {
            sysWarn("Memory is exhausted, failed to allocate cmp_obj.\n");
            return -3;
        }
    }
    *out = d.cmp_obj;
    return 0;
}

// The streams whose blocks DecompressBlk reads through headerless_ref_fd when IsHeaderless holds;
// the other streams keep their own file's descriptor.
bool IsTreeStream(uint8_t stream) {
    return stream == QWR_SBUF_STREAM_SCOPE || stream == QWR_SBUF_STREAM_VAR || stream == QWR_SBUF_STREAM_DATA_TYPE ||
           stream == QWR_SBUF_STREAM_EVENT_SCOPE || stream == QWR_SBUF_STREAM_EVENT_VAR;
}

bool IsHeaderless(const qwrData20& d) {
    return qwaxOffToU64(d.extend_close_hdr.headerless_ref_uoff, d.machine_endian_type) != 0;
}

void WarnCursorBeyondEnd() { sysWarn("Decompress error: sbuf->cursor >= sbuf->dcmp_end.\n"); }

}  // namespace

qwaxRC qwrDecompressBlock(qwCmpObj* obj, const uint8_t* in, uint32_t len, uint8_t* out, uint8_t method,
                          uint8_t twoStage, uint8_t firstMethod, uint32_t* outLen) {
    *outLen = 0;
    // Checked first because method numbers can come from the file's header. The first method is
    // checked only for two stages, where it is used.
    if (method >= QWCMP_METHOD_COUNT || (twoStage && firstMethod >= QWCMP_METHOD_COUNT)) return -1;
    qwCmpObj_SetMethod(obj, method);
    qwCmpObj_SetTwoStage(obj, static_cast<char>(twoStage ? 1 : 0));
    // Kept apart from the -1 of bad data, so that DecompressBlk can report exhausted memory
    // instead of a damaged block.
    if (twoStage && !obj->work_buf2) return -3;
    obj->outer_method = firstMethod;
    qwCmpObj_SetInput(obj, in, len);
    // The block's last stage writes straight into the buffer where it can:
    // the object's own output area is then never touched.
    unsigned produced = 0;
    // An output of no bytes counts as a failure, so that a block accepted here has at least offset
    // 0 to read. *outLen was zeroed above and stays 0 on each failure.
    if (!qwCmpObj_DecompressTo(obj, out, produced) || produced == 0 || produced > QWR_SBUF_DATA_SIZE) return -1;
    *outLen = produced;
    return 0;
}

qwaxRC qwrDecompressBlockInPlace(qwCmpObj* obj, uint8_t* buf, uint32_t len, uint8_t method, uint8_t twoStage,
                                 uint8_t firstMethod, uint32_t* outLen) {
    // Input and output are the same buffer. IsBlkOk uses this form because it reads the stored
    // bytes straight into its scan buffer.
    return qwrDecompressBlock(obj, buf, len, buf, method, twoStage, firstMethod, outLen);
}

int qwrDisk::GetFileDescriptorByTmpFileBlkType(int kind, uint32_t vcQwaxIdx) {
    if (!data20) return -1;
    const qwrData20& d = *data20;
    switch (kind) {
        case 0:
            if (vcQwaxIdx == 0) return d.data_fd;
            // Split files are numbered from 1 and stored from 0, so file 1 is element 0. A number
            // above the count, or a missing array, gives -1, which DecompressBlk treats as a
            // failed placement.
            if (vcQwaxIdx <= d.num_vc_qwax && d.vc_qwax_blk_data) return d.vc_qwax_blk_data[vcQwaxIdx - 1].fd;
            return -1;
        case 1: return d.svc.tmp_fd[16];  // ".event_tree"
        case 2: return d.svc.tmp_fd[17];  // ".field"
        case 3: return d.svc.tmp_fd[22];  // ".call_stack_data"
        case 4: return d.svc.tmp_fd[18];  // ".event_vc_data"
        default: return -1;
    }
}

namespace {

// A view's block: placed over the held bytes (read only), or the read fails.
qwaxRC PlaceHeldBlock(qwrScanBuf* s) {
    const uint8_t* bytes = nullptr;
    uint32_t len = 0;
    // A view has no second source: a block not held, or an offset past its end, fails the read and
    // is not fetched from the file.
    if (!s->held_from->Find(qwrBlkKey{s->blk_idx, s->vc_qwax_idx}, &bytes, &len) || s->blk_off >= len)
        return FailBuf(s, -1);
    // The cast is needed only for the type of begin. The bytes belong to the read-ahead, other
    // threads may be reading them, and they last until its next Hold or End, so nothing may write
    // through this pointer.
    s->begin = const_cast<uint8_t*>(bytes);
    s->end = s->dcmp_end = s->begin + len;
    s->cursor = s->begin + s->blk_off;
    s->dcmp_blk_idx = s->blk_idx;
    s->dcmp_vc_qwax_idx = s->vc_qwax_idx;
    s->is_dcmp = 1;
    s->read_rc = 0;
    return 0;
}

}  // namespace

// Tries the sources from cheapest to dearest: the block already in the buffer, a held block for a
// view, the block cache, the read-ahead, and last the file itself. Each success leaves the cursor
// at blk_off, is_dcmp 1 and read_rc 0; each failure from here on goes through FailBuf, so the
// buffer is empty and its readers get the code.
qwaxRC qwrDisk::DecompressBlk(qwrScanBuf* sbuf) {
    if (!sbuf) return -1;
    if (!data20 || data20->file_error_code != QWR_FEC_OKAY) return FailBuf(sbuf, -1);
    qwrData20& d = *data20;
    qwrScanBuf* s = sbuf;

    // The block held: only the cursor moves.
    if (s->is_dcmp && s->dcmp_blk_idx == s->blk_idx && s->dcmp_vc_qwax_idx == s->vc_qwax_idx) {
        // The block is complete in the buffer, so decompressing it again could not make an offset
        // past its end readable; this is an error and not a reason to reload.
        if (s->blk_off < static_cast<size_t>(s->dcmp_end - s->begin)) {
            s->cursor = s->begin + s->blk_off;
            s->read_rc = 0;
            return 0;
        }
        WarnCursorBeyondEnd();
        return FailBuf(s, -1);
    }
    // Cleared before begin or the contents can change, so no exit below can leave the old block
    // marked as held over other bytes.
    s->is_dcmp = 0;
    // Leaves before the cache, the counters and the file's decompression object are touched, which
    // are shared through the file and not meant for several decoders at once.
    if (s->held_from) return PlaceHeldBlock(s);

    LRUBlockBufferCacheMgr* cache = s->no_cache ? nullptr : s->blk_cache;
    if (cache) {
        char hit = 0;
        uint8_t* buf = nullptr;
        uint8_t* dend = nullptr;
        // On a miss this already reserves an entry, possibly recycling the least recently used
        // one, and the block is then decompressed directly into that entry's buffer.
        if (cache->GetBlock(s->blk_idx, &hit, &buf, &dend, s->vc_qwax_idx) != 0) {
            sysWarn("Memory is exhausted, failed to allocate a scan buf.\n");
            return FailBuf(s, -3);
        }
        s->begin = buf;
        s->end = buf + QWR_SBUF_DATA_SIZE;
        if (hit) {
            s->dcmp_end = dend;
            if (s->blk_off >= static_cast<size_t>(dend - buf)) {
                WarnCursorBeyondEnd();
                return FailBuf(s, -1);
            }
            s->dcmp_blk_idx = s->blk_idx;
            s->dcmp_vc_qwax_idx = s->vc_qwax_idx;
            s->cursor = s->begin + s->blk_off;
            s->is_dcmp = 1;
            s->read_rc = 0;
            return 0;
        }
    }
    // Runs after begin may have moved to a cache buffer, so that a failure below leaves cursor and
    // dcmp_end in the current buffer.
    EmptyBuf(s);

    uint32_t outLen = 0;
    uint32_t stored = 0;
    if ((s->stream == QWR_SBUF_STREAM_VC || s->stream == QWR_SBUF_STREAM_VC_CHAIN) && d.read_ahead &&
        d.read_ahead->Take(*this, s, &outLen, &stored)) {
        // Decompressed ahead by a worker, which counted it; begin may now be
        // the worker's buffer, handed over.
        s->dcmp_vc_qwax_idx = s->vc_qwax_idx;
        // The worker path did not go through the read below, so its stored length is added to the
        // load's total here.
        d.load_read_bytes += stored;
        s->dcmp_end = s->begin + outLen;
    } else {
        const auto descriptor = [&] {
            if (IsTreeStream(s->stream) && IsHeaderless(d)) return d.headerless_ref_fd;
            return GetFileDescriptorByTmpFileBlkType(s->src_kind, s->vc_qwax_idx);
        };
        // A first look, so that a stream without a file fails before any layout is looked up. It
        // is a function because the answer may differ after the lookup.
        int fd = descriptor();
        if (fd < 0) return FailBuf(s, -1);

        s->dcmp_vc_qwax_idx = s->vc_qwax_idx;
        qwaxBlkLayout* layout = nullptr;
        qwaxRC rc = GetBlkLayoutByScanBuf(s, &layout);
        if (rc != 0) return FailBuf(s, rc);
        if (!layout) {
            sysWarn("Decompress error: blk_layout is NULL.\n");
            return FailBuf(s, -1);
        }
        // Waiting for a chain block of a file still being written
        // synchronises the file, which opens it again: the block is read
        // through the descriptor the file has now.
        fd = descriptor();
        if (fd < 0) return FailBuf(s, -1);
        int64_t off = 0;
        uint32_t len = 0;
        rc = GetOffAndCmpLenByBlkLayout(layout, &off, &len);
        if (rc != 0) return FailBuf(s, rc);
        // Checked before the read, since the length comes from the file's layout and would
        // otherwise decide how far the read writes.
        if (len > static_cast<size_t>(s->end - s->begin)) {
            sysWarn("Decompress error: cmp_len > (sbuf->end- sbuf->begin).\n");
            return FailBuf(s, -1);
        }
        // The stored bytes go to the decompression object's output area and
        // the block is decompressed from there straight into the buffer.
        qwCmpObj* obj = nullptr;
        if (FileCmpObj(d, &obj) != 0) return FailBuf(s, -3);
        // This pointer hides the outer stored, the length that only the read-ahead path fills.
        uint8_t* stored = reinterpret_cast<uint8_t*>(qwCmpObj_GetOutBuf(obj));
        if (!vfdPreadExact(fd, stored, len, off)) return FailBuf(s, -1);
        if (s->stream == QWR_SBUF_STREAM_VC || s->stream == QWR_SBUF_STREAM_VC_CHAIN ||
            s->stream == QWR_SBUF_STREAM_OTHER)
            d.load_read_bytes += len;
        if (s->checksum) {
            // The last stored byte is chosen so that the XOR over all of them is 0: data 0x12 0x34
            // is followed by 0x26. Length 0 is refused separately, because its XOR is 0 too and
            // the decrement below would wrap around.
            if (len == 0 || BlockChecksumXorFold(stored, static_cast<int>(len)) != 0) {
                sysWarn("Decompress error: checksum failed");
                return FailBuf(s, -1);
            }
            // The checksum byte is not compressed data. It goes only now, after the check that
            // needs it and after the byte count, which includes it.
            --len;
        }
        rc = qwrDecompressBlock(obj, stored, len, s->begin, s->cmp_method, s->two_stage, s->first_cmp_method, &outLen);
        if (rc == -3) {
            sysWarn("Memory has been exhausted.\n");
            return FailBuf(s, -3);
        }
        if (rc != 0) {
            sysWarn("Failed to decompress a block, blk_layout = (%llu, %u).\n", static_cast<unsigned long long>(off),
                    layout->cmp_len);
            return FailBuf(s, -1);
        }
        s->dcmp_end = s->begin + outLen;
        // Workers decompressing ahead count into the same cells.
        std::atomic_ref<uint64_t>(d.blk_dcmp_by_stream[s->stream & 15u]).fetch_add(1, std::memory_order_relaxed);
    }
    // Compared with the length just produced. A cache entry filled by this block has not been
    // marked valid yet, so it will not be served as a hit.
    if (s->blk_off >= outLen) {
        WarnCursorBeyondEnd();
        return FailBuf(s, -1);
    }
    s->cursor = s->begin + s->blk_off;
    // Only now, with the block complete and the offset accepted, may the cache offer it. dcmp_end
    // is measured from the present begin, which Take may have exchanged together with the entry's
    // buffer.
    if (cache) cache->MarkBlockValid(s->blk_idx, s->dcmp_end, s->vc_qwax_idx);
    s->is_dcmp = 1;
    s->dcmp_blk_idx = s->blk_idx;
    s->read_rc = 0;

    if (d.show_dots) {
        std::fputc('.', stderr);
        // The count is raised before the test, so the line breaks come after the 32nd dot, the
        // 64th and so on.
        if (++d.dot_count % 32 == 0) std::fputc('\n', stderr);
    }
    // Counts blocks really decompressed: the buffer's own block, held blocks and cache hits have
    // returned above.
    if (s->stream == QWR_SBUF_STREAM_SCOPE || s->stream == QWR_SBUF_STREAM_EVENT_SCOPE)
        ++d.decompressed_scope_blk_count;
    return 0;
}

// ---- block test ------------------------------------------------------------

bool qwrDisk::IsBlkOk(qwaxBlkLayout* layout) {
    if (!data20) return false;
    qwrData20& d = *data20;
    if (d.file_error_code != QWR_FEC_OKAY) {
        sysWarn("data20->file_error_code(%u) is not QWR_FEC_OKAY.\n", static_cast<unsigned>(d.file_error_code));
        return false;
    }
    if (!layout) {
        sysWarn("blk_layout is NULL, file error.\n");
        return false;
    }
    int64_t off = 0;
    uint32_t len = 0;
    if (GetOffAndCmpLenByBlkLayout(layout, &off, &len) != 0) return false;
    std::fprintf(stderr, "Decompress it: dest_off = (%lld)  cmp_len = %u.", static_cast<long long>(off), len);
    qwrScanBuf* s = nullptr;
    // The untyped buffer is enough here: begin takes the stored bytes and then the result, while
    // the method and the stage flag are passed from the header below.
    if (AllocScanBuf(&s) != 0) {
        std::fputs("Scan buffer allocation failed.\n", stderr);
        return false;
    }
    bool ok = false;
    qwCmpObj* obj = nullptr;
    uint32_t outLen = 0;
    // Refused before the read, because the stored bytes go into the data area itself.
    if (len > static_cast<size_t>(s->end - s->begin)) {
        std::fputs("Compress length is error.\n", stderr);
    } else if (!vfdPreadExact(d.data_fd, s->begin, len, off) || FileCmpObj(d, &obj) != 0 ||
               qwrDecompressBlockInPlace(obj, s->begin, len, d.fixed_hdr.compression_method,
                                 StagesFlag(d.fixed_hdr.double_cmp), 0, &outLen) != 0) {
        sysWarn("Failed to decompress a block, blk_layout = (%llu, %u).\n", static_cast<unsigned long long>(off),
                len);
    } else {
        std::fprintf(stderr, "dcmp_len = %u\n", outLen);
        s->dcmp_end = s->begin + outLen;
        s->cursor = s->begin;
        ok = s->cursor < s->dcmp_end;
        if (!ok) std::fputs("Compress cursor is bigger then compress end, file error=n.", stderr);
    }
    // Every path after the allocation comes through here, so the buffer is freed whether the test
    // passed or not.
    FreeScanBuf(&s);
    return ok;
}
