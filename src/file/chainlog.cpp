// The max-start value-change chain log read into the var holders (whole, or
// one entry on demand), the relay points of a later session, and the
// dump-off range array. The layouts are described in file/chainlog.h.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "file/chainlog.h"
#include "file/opendata.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "platform/platform.h"
#include "sys/byteorder.h"
#include "sys/compress.h"
#include "sys/cursor.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/qwaxoff.h"

namespace {

constexpr unsigned kSplitHdrSize = 4096;
constexpr unsigned kSplitChainOff = 1040;      // split-file header: offset of its chain log
constexpr unsigned kSplitSessionCount = 2104;  // ... its session count
constexpr unsigned kSplitDumpOffCount = 2136;  // ... its dump-off range count
constexpr size_t kRelayHeadBytes = 17;         // u32 session, u32, u8 width, u64 section length

qwrData20* data20Of(const qwrDisk* disk) { return qwaxIsMagic20(disk->magic) ? disk->data20 : nullptr; }

bool isLive(const qwrData20& d) { return d.flush_hdr.file_status != 0; }
bool logCompressed(const qwrData20& d) { return d.fixed_hdr.beta_cmpr_xlist == 1; }
bool logTabled(const qwrData20& d) { return d.extend_close_hdr.chain_blk_table != 0; }
bool isRtdMember(const qwrData20& d) { return (d.state & QWR_D20_STATE_RTD_KXW) != 0; }
// The value-change files beside the data file: its split files, or the
// further sources of an RTD set.
unsigned splitCount(const qwrData20& d) {
    return isRtdMember(d) ? d.vc_qwax_count : d.extend_close_hdr.number_of_vc_qwax;
}
// Each log entry names the split file of its var.
bool hasSplitByte(const qwrData20& d) { return d.extend_close_hdr.number_of_vc_qwax != 0; }

bool streamlinedHeader(const qwrData20& d) {
    return d.fixed_hdr.has_extend_close == 1 && d.extend_close_hdr.streamlined_header == 1;
}

// The descriptor of the data file (0) or of split value-change file i.
int fileFd(const qwrData20& d, unsigned i) {
    if (i == 0) return d.data_fd;
    return d.vc_qwax_blk_data != nullptr && i <= d.num_vc_qwax ? d.vc_qwax_blk_data[i - 1].fd : -1;
}

// A field of split file i's header, which is used as read (never converted):
// 0 when the file or the field cannot be read.
template <typename T>
T splitHdrField(const qwrData20& d, unsigned i, unsigned off) {
    static_assert(sizeof(T) <= 8, "header fields are at most 8 bytes");
    qwaxVCQwaxHdr h;
    if (off + sizeof(T) > kSplitHdrSize || !qwrGetVCQwaxHdr(d, i, &h, nullptr)) return T{0};
    return qwrLoadRaw<T>(reinterpret_cast<const uint8_t*>(&h) + off);
}

// Where the chain log of the data file (0) or of split file i starts; -1
// when it has none the reader can use.
int64_t logOffsetOf(const qwrData20& d, unsigned i) {
    const int64_t at = i == 0 ? qwaxOffToOffT(d.close_hdr.chain_uoff, d.machine_endian_type)
                              : static_cast<int64_t>(splitHdrField<uint64_t>(d, i, kSplitChainOff));
    return at > 0 ? at : -1;
}

// The idcodes whose entries the log holds: first .. last, none when last < first.
struct IdcodeRange {
    uint64_t first = 0;
    uint64_t count = 0;
};

uint8_t* chainBuf(qwrChainLogData& c) {
    if (c.chain_buf == nullptr)
        c.chain_buf = static_cast<uint8_t*>(qwrPagesAlloc(QWR_CHAIN_BUF_SIZE, "qwrDisk::ReadMaxStartVCChainLogUOff"));
    return c.chain_buf;
}

qwCmpObj* cmpObj(qwrData20& d) {
    if (d.cmp_obj == nullptr) d.cmp_obj = qwCmpObj_Create();
    return d.cmp_obj;
}

// ---- the live-file protocol and the lists read with the chain log --------------------------

// The counted lock bracket of the live-file protocol around a read of file data.
using LockBracket = qwrSyncControlGuard;

// qwrDisk::Synchronize of a file still being written that has sessions.
void synchronizeLive(qwrDisk& disk) { disk.Synchronize(nullptr, nullptr, nullptr, nullptr); }
// The x-list reader (fixed byte 252), inside a lock bracket: 0 or its failure.
qwaxRC readXList(qwrDisk& disk) {
    LockBracket bracket(&disk);
    return disk.ReadXList();
}
// The chain-V list of hidden signals (its result is not used: a list that
// cannot be read leaves those vars undefined).
void readChainVList(qwrDisk& disk) { disk.ReadChainV(nullptr); }

// ---- the value-change scan buffer, borrowed for stored blocks ----------------------------

// Makes the file's value-change scan buffer if needed and switches it to
// the side-data configuration: 0, or its failure.
qwaxRC borrowVCScanBuf(qwrDisk& disk, qwrChainLogData& c) {
    if (c.vc_sbuf == nullptr) {
        const qwaxRC rc = disk.AllocScanBuf(&c.vc_sbuf, QWR_SBUF_TYPE_VC);
        if (rc != 0) return rc;
        c.vc_sbuf->stream = QWR_SBUF_STREAM_VC;
    }
    return disk.ChangeScanBufCfg(&c.vc_sbuf, QWR_SBUF_TYPE_SIDE);
}

// Puts it back to its own configuration; whatever it held is gone.
void returnVCScanBuf(qwrDisk& disk, qwrChainLogData& c) {
    if (c.vc_sbuf == nullptr) return;
    disk.InvalidateSbuf(c.vc_sbuf);
    disk.ChangeScanBufCfg(&c.vc_sbuf, QWR_SBUF_TYPE_VC);
}

// One block {u32 length by the order word, stored bytes} of the side-data
// configuration from the descriptor's position: the stored bytes go to the
// scan buffer's data area, the decompressed ones to the chain buffer. 0
// with *produced; -1 after the messages.
qwaxRC readLengthPrefixedBlock(qwrDisk& disk, qwrData20& d, int fd, const qwrBlkCfgRow& row, uint32_t* produced) {
    qwrChainLogData& c = d.chain_log;
    *produced = 0;
    uint8_t word[4];
    if (!vfdReadExact(fd, word, sizeof word)) {
        sysWarn("Decompress error: read failed");
        return -1;
    }
    const uint32_t len = qwrLoadU32(word, d.fixed_hdr.byte_order);
    if (len > QWR_SBUF_DATA_SIZE) return -1;
    uint8_t* stored = c.vc_sbuf->data_area();
    disk.InvalidateSbuf(c.vc_sbuf);
    if (!vfdReadExact(fd, stored, len)) {
        sysWarn("Decompress error: read failed");
        return -1;
    }
    switch (qwrDecompressSideBlock(cmpObj(d), row, stored, len, c.chain_buf, QWR_CHAIN_BUF_SIZE, produced)) {
        case QWR_SIDE_BLK_OK: return 0;
        case QWR_SIDE_BLK_CHECKSUM: sysWarn("Decompress error: checksum failed"); return -1;
        case QWR_SIDE_BLK_NO_MEMORY: sysWarn("Memory has been exhausted.\n"); return -1;
        default: return -1;
    }
}

// Applies the entries of the log to consecutive idcodes.
class EntryApplier {
public:
    EntryApplier(qwrDisk& disk, qwrData20& d, uint32_t vcQwaxIdx, bool reread)
        : disk_(disk), d_(d), k_(vcQwaxIdx), reread_(reread) {}

    // n entries at p, to idcodes *idcode, *idcode + 1, ...: 0, -1 or -3.
    qwaxRC Apply(const uint8_t* p, uint64_t n, uint64_t* idcode, uint32_t entrySize) {
        qwrCursor cur(p, n * entrySize, d_.fixed_hdr.byte_order);
        VarManager& vm = d_.var_manager;
        for (uint64_t i = 0; i < n; ++i, ++*idcode) {
            qwrVarHolder* holder = vm.GetHolderByIdcode(static_cast<int64_t>(*idcode));
            if (holder == nullptr) return *idcode < vm.count ? -3 : -1;
            bool changed = false;
            const size_t before = cur.pos();
            disk_.ReadOneVCChainEntry(holder, cur, &changed, k_);
            if (cur.failed() || cur.pos() - before != entrySize) return -1;
            ++d_.chain_log.entries_read;
            // A var whose value changes moved on in a growing file is looked at again.
            if (changed && reread_) {
                if (qwrVar* var = vm.GetLoadedVarByIdcode(static_cast<int64_t>(*idcode))) var->inf &= ~QWR_VAR_INF_LOADED;
            }
        }
        return 0;
    }

private:
    qwrDisk& disk_;
    qwrData20& d_;
    uint32_t k_;
    bool reread_;
};

}  // namespace

// ---- the per-file state ------------------------------------------------------------------

qwrChainLogData::qwrChainLogData() {
    for (int& fd : split_chain_fd) fd = -1;
}

qwrChainLogData::~qwrChainLogData() { Release(); }

void qwrChainLogData::ReleaseTables() {
    for (qwrChainBlkTable& t : tables) {
        qwrFree(t.positions);
        t = qwrChainBlkTable{};
    }
}

void qwrChainLogData::ReleaseDumpOffRanges() {
    qwrFree(dump_off_ranges);
    dump_off_ranges = nullptr;
    dump_off_count = 0;
}

void qwrChainLogData::Release() {
    qwrPagesFree(chain_buf, QWR_CHAIN_BUF_SIZE);
    chain_buf = nullptr;
    qwrDisk::FreeScanBuf(&vc_sbuf);
    ReleaseTables();
    for (int& fd : split_chain_fd) {
        if (fd > 2) vfdClose(fd);
        fd = -1;
    }
    ReleaseDumpOffRanges();
    log_read = 0;
    entries_singly = 0;
    single_reads = 0;
    read_when_finished = 0;
    session_count_read = 0;
    std::memset(split_session_count_read, 0, sizeof split_session_count_read);
}

// ---- entries -----------------------------------------------------------------------------

uint32_t qwrDisk::GetOneVCChainEntrySize() {
    const qwrData20* d = data20Of(this);
    if (d == nullptr) return 0;
    uint32_t size = d->flush_hdr.vc_chain_is_8b ? 8 : 4;
    if (d->version > 22) ++size;
    if (hasSplitByte(*d) != 0) ++size;
    return size;
}

bool qwrDisk::ReadOneVCChainEntry(qwrVarHolder* holder, qwrCursor& cur, bool* changed, uint32_t vcQwaxIdx) {
    const qwrData20* d = data20Of(this);
    if (changed != nullptr) *changed = false;
    if (d == nullptr || holder == nullptr) return false;
    if (d->var_manager.wideHolders) return ReadOneVCChainEntry(reinterpret_cast<qwrFullVarHolder*>(holder), cur, changed, vcQwaxIdx);
    return ReadOneVCChainEntry(holder, cur, vcQwaxIdx);
}

namespace {

// The fields of one entry at the cursor (the cursor fails when they are not
// all there).
struct ChainEntry {
    uint64_t offset = 0;
    uint8_t flags = 0;
    uint8_t split = 0;
};

bool decodeEntry(qwrDisk& disk, const qwrData20& d, qwrCursor& cur, ChainEntry* e) {
    if (d.flush_hdr.vc_chain_is_8b) {
        e->offset = cur.u64();
    } else {
        // A 4-byte offset is the low word under the machine endian type.
        if (!qwaxEndianTypeValid(d.machine_endian_type)) {
            (void)QWR_CHECK(false);
            return false;
        }
        e->offset = cur.u32();
    }
    if (d.version > 22) {
        e->flags = cur.u8();
        if (e->flags & 0x04) disk.SetHasGlitch(1);
    }
    if (hasSplitByte(d) != 0) e->split = cur.u8();
    return cur.ok();
}

uint64_t entryFlagBits(const ChainEntry& e) {
    return ((e.flags & 0x01) ? QWR_HOLDER_HAS_X : 0) | ((e.flags & 0x04) ? QWR_HOLDER_GLITCH : 0);
}

}  // namespace

bool qwrDisk::ReadOneVCChainEntry(qwrFullVarHolder* holder, qwrCursor& cur, bool* changed, uint32_t vcQwaxIdx) {
    const qwrData20* d = data20Of(this);
    if (changed != nullptr) *changed = false;
    if (d == nullptr || holder == nullptr) return false;
    ChainEntry e;
    if (!decodeEntry(*this, *d, cur, &e)) return false;
    // An entry of split file k belongs to the var only when its index says so.
    if (vcQwaxIdx != 0 && hasSplitByte(*d) != 0 && e.split != vcQwaxIdx) return false;
    uint64_t word = (e.offset << QWR_HOLDER_LOG_UOFF_SHIFT) | (holder->word & 0xFFF) | entryFlagBits(e);
    if (hasSplitByte(*d) != 0)
        word = (word & ~uint64_t{QWR_HOLDER_FILE_IDX}) | (uint64_t{e.split} << QWR_HOLDER_FILE_IDX_SHIFT);
    if (changed != nullptr) *changed = (holder->word >> QWR_HOLDER_LOG_UOFF_SHIFT) != (word >> QWR_HOLDER_LOG_UOFF_SHIFT);
    holder->word = word;
    return true;
}

bool qwrDisk::ReadOneVCChainEntry(qwrVarHolder* holder, qwrCursor& cur, uint32_t vcQwaxIdx) {
    const qwrData20* d = data20Of(this);
    if (d == nullptr || holder == nullptr) return false;
    ChainEntry e;
    if (!decodeEntry(*this, *d, cur, &e)) return false;
    if (vcQwaxIdx != 0 && hasSplitByte(*d) != 0 && e.split != vcQwaxIdx) return false;
    uint16_t bits = static_cast<uint16_t>((holder->bits & ~QWR_HOLDER_ON_DISK) | entryFlagBits(e));
    if (e.offset != 0) bits |= QWR_HOLDER_ON_DISK;
    if (hasSplitByte(*d) != 0) bits = static_cast<uint16_t>((bits & ~QWR_HOLDER_FILE_IDX) | (e.split << QWR_HOLDER_FILE_IDX_SHIFT));
    holder->bits = bits;
    return true;
}

// ---- reading the whole log -----------------------------------------------------------------

bool qwrDisk::OnlyHaveEventTreeInteractiveMode() {
    const qwrData20* d = data20Of(this);
    // A file being written whose event tree is the only tree read so far.
    return d != nullptr && isLive(*d) && d->flush_hdr.event_tree_enable == 1 && d->scope_blk_layouts.read_count == 0 &&
           d->var_blk_layouts.read_count == 0;
}

namespace {

// The idcodes whose entries a whole-log read applies: 0 .. maximum (1 ..
// maximum while only an event tree exists), within the var storage.
IdcodeRange wantedIdcodes(qwrDisk& disk, const qwrData20& d) {
    IdcodeRange r;
    const uint64_t max = d.flush_hdr.max_var_idcode;
    if (max == 0 || d.var_manager.count == 0) return r;
    r.first = disk.OnlyHaveEventTreeInteractiveMode() ? 1 : 0;
    const uint64_t last = std::min(max, d.var_manager.count - 1);
    r.count = last >= r.first ? last - r.first + 1 : 0;
    return r;
}

}  // namespace

bool qwrDisk::IsMaxStartVCChainLogUOffTempFilesReady(int fd) {
    qwrData20* d = data20Of(this);
    if (d == nullptr || fd < 0) return false;
    const int64_t here = vfdLseek(fd, 0, SEEK_CUR);
    const int64_t end = here < 0 ? -1 : vfdLseek(fd, 0, SEEK_END);
    if (here < 0 || end < 0 || vfdLseek(fd, here, SEEK_SET) != here) {
        sysWarn("Unable to seek file\n");
        return false;
    }
    // The entries behind the birth-time prefix, whole.
    const IdcodeRange r = wantedIdcodes(*this, *d);
    return static_cast<uint64_t>(end - here) / GetOneVCChainEntrySize() >= r.count;
}

bool qwrDisk::NeedToReloadMaxStartVCChainLogUOff() {
    const qwrData20* d = data20Of(this);
    if (d == nullptr || streamlinedHeader(*d)) return false;
    const qwrChainLogData& c = d->chain_log;
    if (!c.log_read) return true;
    if (c.read_when_finished) return false;
    if (d->flush_hdr.total_session_count != c.session_count_read) return true;
    for (unsigned i = 1; i <= splitCount(*d); ++i)
        if (splitHdrField<uint32_t>(*d, i, kSplitSessionCount) != c.split_session_count_read[i]) return true;
    return false;
}

qwaxRC qwrDisk::ReadMaxStartVCChainLogFromFile(int fd, uint32_t vcQwaxIdx, bool tableMode) {
    qwrData20* d = data20Of(this);
    if (d == nullptr || fd < 0 || !d->var_manager.inited) {
        (void)QWR_CHECK(false);
        return -1;
    }
    LockBracket bracket(this);
    qwrChainLogData& c = d->chain_log;
    const uint32_t es = GetOneVCChainEntrySize();
    const bool live = isLive(*d);

    // Whole entries available: a growing companion holds what the writer
    // has flushed so far; a finished file the whole log.
    uint64_t available = UINT64_MAX;
    if (live) {
        const int64_t here = vfdLseek(fd, 0, SEEK_CUR);
        const int64_t end = here < 0 ? -1 : vfdLseek(fd, 0, SEEK_END);
        if (here < 0 || end < 0 || vfdLseek(fd, here, SEEK_SET) != here) {
            sysWarn("Unexpected I/O seek error, errno : %d\n", errno);
            return -1;
        }
        available = static_cast<uint64_t>(end - here) / es;
    }
    if (chainBuf(c) == nullptr) return -3;
    qwrBlkCfgRow row;
    if (!qwrSideDataRow(*d, &row)) return -1;

    ChainBlockReader reader;
    reader.Init(fd, c.chain_buf, cmpObj(*d), this, es, row);
    const IdcodeRange want = wantedIdcodes(*this, *d);
    uint64_t remaining = std::min(want.count, available);
    if (remaining == 0) return 0;
    // The part of the buffer the entries pass through is written whole:
    // mapped in one step rather than a fault per page. Tabled blocks pass
    // through it one block at a time, an uncompressed log one group at a
    // time: only that much of it is ever written.
    uint64_t passes = remaining * es;
    if (tableMode) passes = std::min<uint64_t>(passes, uint64_t{c.tables[vcQwaxIdx].records_per_block} * es);
    else if (live || !logCompressed(*d)) passes = std::min<uint64_t>(passes, QWR_CHAIN_GROUP_BYTES / es * es);
    platVmPrefault(c.chain_buf, static_cast<size_t>(std::min<uint64_t>(passes, QWR_CHAIN_BUF_SIZE)));
    if (tableMode) {
        const qwrChainBlkTable& t = c.tables[vcQwaxIdx];
        reader.block_pos = t.positions;
        reader.block_count = t.count;
        reader.records_per_block = t.records_per_block;
        if (reader.StartSequential() != 0) return -1;
    }

    // A log read before while the file was being written may have moved on
    // since, also when the writer has finished the file meanwhile.
    EntryApplier apply(*this, *d, vcQwaxIdx, c.log_read && !c.read_when_finished);
    uint64_t idcode = want.first;
    qwaxRC rc = 0;
    if (tableMode) {
        for (; remaining != 0 && rc == 0; --remaining) {
            const uint8_t* rec = nullptr;
            rc = reader.NextRecord(&rec) != 0 ? -1 : apply.Apply(rec, 1, &idcode, es);
        }
    } else if (live || !logCompressed(*d)) {
        const uint64_t perGroup = QWR_CHAIN_GROUP_BYTES / es;
        while (remaining != 0 && rc == 0) {
            const uint64_t n = std::min(perGroup, remaining);
            if (!vfdReadExact(fd, c.chain_buf, n * es)) return -1;
            rc = apply.Apply(c.chain_buf, n, &idcode, es);
            remaining -= n;
        }
    } else {
        if (c.vc_sbuf == nullptr) {
            (void)QWR_CHECK(false);
            return -1;
        }
        while (remaining != 0 && rc == 0) {
            uint32_t produced = 0;
            if (readLengthPrefixedBlock(*this, *d, fd, row, &produced) != 0) return -1;
            // A block decompresses to whole entries.
            if (produced % es != 0) {
                sysWarn("A chain log block of %u bytes does not hold whole entries of %u bytes, the file is damaged.\n",
                        produced, es);
                return -1;
            }
            const uint64_t n = std::min<uint64_t>(produced / es, remaining);
            rc = apply.Apply(c.chain_buf, n, &idcode, es);
            remaining -= n;
        }
    }
    return rc;
}

namespace {

// Loads the block table of the data file (0) or split file i once: 0 or -1.
qwaxRC loadChainTable(qwrDisk& disk, qwrData20& d, unsigned i) {
    qwrChainLogData& c = d.chain_log;
    qwrChainBlkTable& t = c.tables[i];
    if (t.loaded) return 0;
    const int fd = fileFd(d, i);
    const int64_t at = logOffsetOf(d, i);
    qwrBlkCfgRow row;
    if (fd < 0 || at < 0 || chainBuf(c) == nullptr || !qwrSideDataRow(d, &row)) return -1;
    if (vfdLseek(fd, at, SEEK_SET) != at) {
        sysWarn("I/O lseek failed, errno : %d\n", errno);
        return -1;
    }
    ChainBlockReader reader;
    reader.Init(fd, c.chain_buf, cmpObj(d), &disk, disk.GetOneVCChainEntrySize(), row);
    if (reader.LoadTable(&t.positions, &t.count, &t.records_per_block) != 0) return -1;
    t.loaded = 1;
    return 0;
}

}  // namespace

qwaxRC qwrDisk::ReadMaxStartVCChainLogUOff() {
    qwrData20* d = data20Of(this);
    if (d == nullptr || d->file_error_code != QWR_FEC_OKAY) return -1;
    if (!NeedToReloadMaxStartVCChainLogUOff()) return 0;
    qwrChainLogData& c = d->chain_log;
    // An RTD member's entries are read on demand; the x-list its value
    // changes are decoded with is read all the same.
    if (isRtdMember(*d) && !logCompressed(*d))
        return d->fixed_hdr.beta_xtag_encode == 1 ? readXList(*this) : 0;
    // A file still being written is brought up to date first: the writer
    // may have finished it since, and its log then lies in the file.
    if (isLive(*d) && d->flush_hdr.total_session_count != 0) synchronizeLive(*this);
    const bool live = isLive(*d);
    const bool compressed = !live && logCompressed(*d);
    bool tableMode = compressed && logTabled(*d);
    if (isRtdMember(*d)) {
        if (!logTabled(*d)) {
            sysWarn("For RTD file, compressed chain must have chain block table for on-demand reading.\n");
            return -1;
        }
        tableMode = true;
    }
    if (tableMode) {
        if (loadChainTable(*this, *d, 0) != 0) return -1;
        if (isRtdMember(*d))
            for (unsigned i = 1; i <= splitCount(*d); ++i)
                if (loadChainTable(*this, *d, i) != 0) return -1;
    }
    if (d->fixed_hdr.beta_xtag_encode == 1) {
        const qwaxRC rc = readXList(*this);
        if (rc != 0) return rc;
    }
    if (compressed) {
        const qwaxRC rc = borrowVCScanBuf(*this, c);
        if (rc != 0) {
            returnVCScanBuf(*this, c);
            return rc;
        }
    }

    const bool wasRead = c.log_read != 0;
    qwaxRC rc = 0;
    int fd = -1;
    if (live) {
        // The companions are brought up to date; the log is read once the
        // data file's companion holds every entry.
        if (FlushTemporalFile(&d->svc.tmp_fd[QWAX_TMP_CHAIN], QWAX_TMP_CHAIN, 0) != 0) return -1;
        for (unsigned i = 1; i <= splitCount(*d); ++i)
            if (FlushTemporalFile(&c.split_chain_fd[i], QWAX_TMP_CHAIN, i) != 0) return -1;
        fd = d->svc.tmp_fd[QWAX_TMP_CHAIN];
        if (!IsMaxStartVCChainLogUOffTempFilesReady(fd)) return 0;
    } else {
        fd = d->data_fd;
        const int64_t at = logOffsetOf(*d, 0);
        if (at < 0 || vfdLseek(fd, at, SEEK_SET) != at) rc = -1;
    }
    if (rc == 0) rc = ReadMaxStartVCChainLogFromFile(fd, 0, tableMode);
    if (rc != 0) {
        sysWarn("Failed to read max_start_vcchain from file.\n");
    } else if (live) {
        for (unsigned i = 1; i <= splitCount(*d) && rc == 0; ++i) {
            rc = ReadMaxStartVCChainLogFromFile(c.split_chain_fd[i], i, false);
            if (rc != 0) sysWarn("Failed to read max_start_vcchain from vc file.\n");
        }
    }
    if (compressed) returnVCScanBuf(*this, c);
    if (rc != 0) return rc;

    c.log_read = 1;
    if (!wasRead) c.read_when_finished = live ? 0 : 1;
    // The vars' newest records have moved on: the navigation databases
    // built so far lack the records the writer added, and the next load
    // walks the chains again.
    if (wasRead) d->svc.nav_db_loaded_once = 0;
    c.session_count_read = d->flush_hdr.total_session_count;
    for (unsigned i = 1; i <= splitCount(*d); ++i)
        c.split_session_count_read[i] = splitHdrField<uint32_t>(*d, i, kSplitSessionCount);
    readChainVList(*this);
    return 0;
}

// ---- one entry on demand -------------------------------------------------------------------

namespace {

// Single reads after which the next var asked for reads the whole log: a
// road that turns out to look at many vars pays one whole read, not a file
// read per var.
constexpr uint32_t kSingleReadsBeforeWhole = 1024;

// The entry of idcode in the log of the data file (0) or of split file i,
// copied to raw (at least 16 bytes; the entry size is es): 0, or -1.
qwaxRC rawEntryUncompressed(qwrData20& d, int64_t idcode, unsigned i, uint32_t es, uint8_t* raw) {
    const int fd = fileFd(d, i);
    const int64_t at = logOffsetOf(d, i);
    if (fd < 0 || at < 0 || idcode < 0 || !vfdPreadExact(fd, raw, es, at + idcode * int64_t{es})) return -1;
    return 0;
}

qwaxRC rawEntryTabled(qwrDisk& disk, qwrData20& d, int64_t idcode, unsigned i, uint32_t es, uint8_t* raw) {
    qwrChainLogData& c = d.chain_log;
    if (idcode < 0 || loadChainTable(disk, d, i) != 0) return -1;
    const qwrChainBlkTable& t = c.tables[i];
    const int fd = fileFd(d, i);
    qwrBlkCfgRow row;
    if (!qwrSideDataRow(d, &row)) return -1;
    const int64_t at = logOffsetOf(d, i);
    if (vfdLseek(fd, at, SEEK_SET) != at) {
        sysWarn("I/O lseek failed, errno : %d\n", errno);
        return -1;
    }
    ChainBlockReader reader;
    reader.Init(fd, c.chain_buf, cmpObj(d), &disk, es, row);
    reader.block_pos = t.positions;
    reader.block_count = t.count;
    reader.records_per_block = t.records_per_block;
    if (reader.BeginRandomAccess() != 0) return -1;
    const uint8_t* rec = nullptr;
    const bool found = reader.RecordAt(static_cast<uint64_t>(idcode), &rec) == 0;
    if (found) std::memcpy(raw, rec, es);
    return reader.EndRandomAccess() != 0 || !found ? -1 : 0;
}

// Whether the entries of the file's own log can be read one at a time: a
// finished file, not an RTD member, its log plain or tabled.
bool singlyReadable(const qwrData20& d) {
    return !isLive(d) && !isRtdMember(d) && (!logCompressed(d) || logTabled(d));
}

}  // namespace

qwaxRC qwrDisk::ReadOneMaxStartVCChainLogUOff(int64_t idcode, qwrFullVarHolder* holder, uint32_t vcQwaxIdx) {
    const qwrData20* d = data20Of(this);
    if (d == nullptr || holder == nullptr || isLive(*d) || (logCompressed(*d) && !logTabled(*d))) {
        (void)QWR_CHECK(false);
        return -1;
    }
    // Only the idcodes the header declares have entries.
    if (idcode < 0 || static_cast<uint64_t>(idcode) > d->flush_hdr.max_var_idcode || vcQwaxIdx > splitCount(*d))
        return -1;
    if (logCompressed(*d)) return ReadOneMaxStartVCChainLogUOff_CompressedWithTable(idcode, holder, vcQwaxIdx);
    return ReadOneMaxStartVCChainLogUOff_Uncompressed(idcode, holder, vcQwaxIdx);
}

qwaxRC qwrDisk::ReadOneMaxStartVCChainLogUOff_Uncompressed(int64_t idcode, qwrFullVarHolder* holder,
                                                           uint32_t vcQwaxIdx) {
    qwrData20* d = data20Of(this);
    if (d == nullptr || holder == nullptr) return -1;
    const uint32_t es = GetOneVCChainEntrySize();
    uint8_t raw[16];
    if (rawEntryUncompressed(*d, idcode, vcQwaxIdx, es, raw) != 0) return -1;
    qwrCursor cur(raw, es, d->fixed_hdr.byte_order);
    return ReadOneVCChainEntry(holder, cur, nullptr, 0) ? 0 : -1;
}

qwaxRC qwrDisk::ReadOneMaxStartVCChainLogUOff_CompressedWithTable(int64_t idcode, qwrFullVarHolder* holder,
                                                                  uint32_t vcQwaxIdx) {
    qwrData20* d = data20Of(this);
    if (d == nullptr || holder == nullptr) return -1;
    const uint32_t es = GetOneVCChainEntrySize();
    uint8_t raw[16];
    if (rawEntryTabled(*this, *d, idcode, vcQwaxIdx, es, raw) != 0) return -1;
    qwrCursor cur(raw, es, d->fixed_hdr.byte_order);
    return ReadOneVCChainEntry(holder, cur, nullptr, 0) ? 0 : -1;
}

qwaxRC qwrDisk::PrepareMaxStartVCChainEntries() {
    qwrData20* d = data20Of(this);
    if (d == nullptr || d->file_error_code != QWR_FEC_OKAY) return -1;
    if (!NeedToReloadMaxStartVCChainLogUOff()) return 0;
    qwrChainLogData& c = d->chain_log;
    // A log read whole while the file was being written has moved on since:
    // it is read whole again, so that the vars' chain ends (and the
    // navigation built from them) follow what the writer added.
    if (!singlyReadable(*d) || c.log_read) return ReadMaxStartVCChainLogUOff();
    if (c.entries_singly) return 0;
    if (logCompressed(*d) && loadChainTable(*this, *d, 0) != 0) {
        sysWarn("Failed to read max_start_vcchain from file.\n");
        return -1;
    }
    if (d->fixed_hdr.beta_xtag_encode == 1) {
        const qwaxRC rc = readXList(*this);
        if (rc != 0) return rc;
    }
    c.entries_singly = 1;
    c.single_reads = 0;
    // The hidden vars it binds take their holders' flags: read from here on.
    readChainVList(*this);
    return 0;
}

qwaxRC qwrDisk::ReadMaxStartVCChainEntryOf(int64_t idcode) {
    qwrData20* d = data20Of(this);
    if (d == nullptr) return -1;
    qwrChainLogData& c = d->chain_log;
    if (!c.entries_singly || c.log_read) return 0;
    // The idcodes a whole read would give an entry.
    const IdcodeRange want = wantedIdcodes(*this, *d);
    if (idcode < 0 || static_cast<uint64_t>(idcode) < want.first ||
        static_cast<uint64_t>(idcode) - want.first >= want.count)
        return 0;
    if (++c.single_reads > kSingleReadsBeforeWhole) return ReadMaxStartVCChainLogUOff();
    qwrVarHolder* holder = d->var_manager.GetHolderByIdcode(idcode);
    const uint32_t es = GetOneVCChainEntrySize();
    uint8_t raw[16];
    const qwaxRC rc = holder == nullptr ? -1
                      : logCompressed(*d) ? rawEntryTabled(*this, *d, idcode, 0, es, raw)
                                          : rawEntryUncompressed(*d, idcode, 0, es, raw);
    qwrCursor cur(raw, es, d->fixed_hdr.byte_order);
    if (rc != 0 || !ReadOneVCChainEntry(holder, cur, nullptr, 0)) {
        sysWarn("Failed to read max_start_vcchain from file.\n");
        return -1;
    }
    ++c.entries_read;
    return 0;
}

// ---- dump-off ranges -------------------------------------------------------------------------

qwaxRC qwrDisk::CheckAndGetEnoughDumpOffRangeArr() {
    qwrData20* d = data20Of(this);
    if (d == nullptr) return -1;
    qwrChainLogData& c = d->chain_log;
    uint64_t count = d->flush_hdr.dump_off_count;
    if (isRtdMember(*d))
        for (unsigned i = 1; i <= splitCount(*d); ++i) count += splitHdrField<uint32_t>(*d, i, kSplitDumpOffCount);
    c.ReleaseDumpOffRanges();
    if (count == 0) return 0;
    // The array never takes more memory than the file has bytes.
    const int64_t size = qwrFdSize(d->data_fd);
    if (count > UINT32_MAX || size < 0 || count * sizeof(qwaxDumpOffRange) > static_cast<uint64_t>(size)) {
        sysWarn("The dump-off range count %llu does not fit the file, the file is damaged.\n",
                static_cast<unsigned long long>(count));
        return 0;
    }
    c.dump_off_ranges = static_cast<qwaxDumpOffRange*>(
        qwrCalloc(count, sizeof(qwaxDumpOffRange), "qwrDisk::CheckAndGetEnoughDumpOffRangeArr"));
    if (c.dump_off_ranges == nullptr) return -3;
    c.dump_off_count = static_cast<uint32_t>(count);
    return 0;
}

// ---- relay points ------------------------------------------------------------------------------

qwaxRC qwrDisk::ReadRelayPointLogUOff() {
    qwrData20* d = data20Of(this);
    if (d == nullptr || d->file_error_code != QWR_FEC_OKAY) return -1;
    if (streamlinedHeader(*d)) return 0;
    const uint32_t order = d->fixed_hdr.byte_order;
    const uint32_t from = d->svc.load_from_session;
    if (from == 0 || qwrLoadU32(d->extend_close_hdr.relay_last_session, order) < from) return 0;
    if (!d->var_manager.inited) {
        (void)QWR_CHECK(false);
        return -1;
    }
    const bool live = isLive(*d);
    if (live && d->flush_hdr.total_session_count != 0) synchronizeLive(*this);
    qwrChainLogData& c = d->chain_log;
    qwaxRC rc = borrowVCScanBuf(*this, c);
    qwrBlkCfgRow row;
    if (rc == 0 && (chainBuf(c) == nullptr || !qwrSideDataRow(*d, &row))) rc = -1;

    int fd = -1;
    if (rc == 0) {
        if (live) {
            // Until the writer makes the companion there are no relay
            // points to read.
            if (!TmpFileExists(QWAX_TMP_RELAY_POINT) ||
                FlushTemporalFile(&d->svc.tmp_fd[QWAX_TMP_RELAY_POINT], QWAX_TMP_RELAY_POINT, 0) != 0)
                rc = -1;
            fd = d->svc.tmp_fd[QWAX_TMP_RELAY_POINT];
        } else {
            fd = d->data_fd;
            const int64_t at = qwaxOffToOffT(d->extend_close_hdr.relay_point_uoff, d->machine_endian_type);
            if (at <= 0 || vfdLseek(fd, at, SEEK_SET) != at) rc = -1;
        }
    }
    if (rc == 0) {
        LockBracket bracket(this);
        // The sections, one per session that has relay points, are walked
        // to the first of session `from` or later; every skip stays inside
        // the file.
        const int64_t size = qwrFdSize(fd);
        int64_t pos = vfdLseek(fd, 0, SEEK_CUR);
        uint8_t head[kRelayHeadBytes] = {};
        for (;;) {
            if (size < 0 || pos < 0 || !vfdReadExact(fd, head, sizeof head)) {
                sysWarn("No relay points of session %u were found, the file is damaged.\n", from);
                rc = -1;
                break;
            }
            if (qwrLoadU32(head, order) >= from) break;
            const uint64_t length = qwrLoadU64(head + 9, order);
            pos += static_cast<int64_t>(kRelayHeadBytes);
            if (length > static_cast<uint64_t>(size - pos)) {
                sysWarn("A relay-point section runs past the end of the file, the file is damaged.\n");
                rc = -1;
                break;
            }
            pos += static_cast<int64_t>(length);
            if (vfdLseek(fd, pos, SEEK_SET) != pos) pos = -1;
        }

        const uint32_t width = head[8] == 1 ? 8 : 4;
        const IdcodeRange want = wantedIdcodes(*this, *d);
        uint64_t idcode = want.first;
        uint64_t remaining = want.count;
        while (rc == 0 && remaining != 0) {
            uint32_t produced = 0;
            rc = readLengthPrefixedBlock(*this, *d, fd, row, &produced);
            if (rc != 0) break;
            if (produced % width != 0) {
                sysWarn("A relay-point block of %u bytes does not hold whole entries, the file is damaged.\n",
                        produced);
                rc = -1;
                break;
            }
            const uint64_t n = std::min<uint64_t>(produced / width, remaining);
            qwrCursor cur(c.chain_buf, n * width, order);
            for (uint64_t i = 0; i < n && rc == 0; ++i, ++idcode) {
                qwrVarHolder* holder = d->var_manager.GetHolderByIdcode(static_cast<int64_t>(idcode));
                rc = holder == nullptr ? -3 : ReadOneRelayPointEntry(holder, cur, static_cast<uint8_t>(width));
            }
            remaining -= n;
        }
    }
    returnVCScanBuf(*this, c);
    return rc;
}
