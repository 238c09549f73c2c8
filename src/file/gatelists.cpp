// The lists of a gate-level file: dealias pairs (slave to master), the
// secondary (PO) list, the P2S list and the primary (PI) list in its three
// layouts, read into the hash tables of file/gatetables.h at open and, for a
// file still being written, at every synchronisation.
//
// Gate flags (flush byte 244): bit 0 dealias list, bit 1 primary list, bit 2
// secondary list, bit 4 batch primary list inside the finished file, bit 5
// P2S list. A finished file keeps the dealias list at close offset 232, the
// secondary list at close offset 240, the P2S list at extend-close offset
// 40; the primary list starts at the secondary list (or, without one, the
// P2S list) plus close bytes 248-251. A file being written keeps them in
// ".alias", ".podat", ".p2s" and ".pidat".
//
// Layouts:
//   dealias     u32 begin word (0), u32 pair count, then a block stream
//               (end marker 0) of pairs: pair 2k has a mask byte, slave by
//               bits 0-1, master by bits 2-3; pair 2k+1 uses bits 4-5, 6-7
//               of the same byte
//   mapping     a block stream (end marker 0) of elements: mask m, idcode
//               (bits 0-1); secondary and primary add ei (2-3), fn (4-5),
//               cg (6-7; 3: no bytes, cg absent); a P2S element is m and
//               the idcode, bit 2 clear marking an RTL-sequential var
//   ei groups   {u32 ei, block stream (end marker 0xFF00) of elements m,
//               idcode (0-1), fn (4-5), cg (6-7)} ..., ended by ei 0xFFFF
//   batch       16-byte records: idcode, ei, cg, fn (u32 each)
//
// A file being written is read from the companion's position after the last
// whole block (or record) entered; the position moves only once the bytes
// before it have been entered, so a failed read is tried again.
#include <fcntl.h>

#include <cstdio>
#include <functional>
#include <new>

#include "file/gatetables.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "file/services.h"
#include "file/sidestream.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/cursor.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

constexpr uint8_t kDealias = 0x01, kPrimary = 0x02, kSecondary = 0x04, kBatchClosed = 0x10, kP2S = 0x20;
constexpr uint32_t kGroupEnd = 0xFFFF, kGroupBlocksEnd = 0xFF00;
constexpr uint64_t kBatchChunk = 1024, kBatchRecord = 16;
constexpr const char* kNoMemory = "Memory has been exhausted.\n";
constexpr const char* kBlockFailed = "Failed to decompress one krdgate po list block.\n";

using BlockUse = std::function<qwaxRC(const uint8_t*, uint64_t)>;

uint8_t flags(const qwrData20& d) { return d.flush_hdr.acc_data; }

// The checks of the secondary, P2S and primary readers: -1 (no reader data,
// a file found overwritten or read without the sync-control lock), 0
// (nothing to read: no session or the list's flag clear), 1 (read it).
int listGate(qwrDisk& disk, uint8_t flag) {
    if (disk.data20 == nullptr || !qwaxIsMagic20(disk.magic) || qwrside::Gate(disk, true) != 0) return -1;
    return disk.qwrHasAnySession() && (flags(*disk.data20) & flag) != 0 ? 1 : 0;
}

// The blocks of a stream at fd's position, within `limit` bytes: each goes
// to use. Ends at a length equal to `end`, at the end of the bytes, or (a
// file being written, `live`) before a block not yet whole. *consumed: the
// bytes of the lengths and blocks entered. 0, or the failure.
qwaxRC readBlocks(qwrDisk& disk, int fd, uint64_t limit, uint32_t end, bool live, uint64_t* consumed,
                  const BlockUse& use) {
    *consumed = 0;
    qwrScanBuf* sbuf = nullptr;
    if (const qwaxRC rc = disk.AllocScanBuf(&sbuf, QWR_SBUF_TYPE_SIDE); rc != 0 || sbuf == nullptr) {
        sysWarn("Scan buffer allocation failed.\n");
        return rc != 0 ? rc : -3;
    }
    qwaxRC rc = 0;
    while (limit - *consumed >= 4) {
        uint32_t length = 0;
        if (disk.ReadSideStreamLength(fd, &length) != 0) {
            rc = -1;
            break;
        }
        if (length == end) {
            *consumed += 4;
            break;
        }
        if (length > limit - *consumed - 4) {
            // A block the writer has not finished: taken at the next read.
            if (!live) {
                sysWarn(kBlockFailed);
                rc = -1;
            }
            break;
        }
        char* out = nullptr;
        int n = 0;
        rc = disk.ReadAndDecmpTmpFileOneBlk(sbuf, fd, static_cast<int>(length), out, n);
        if (rc != 0) {
            sysWarn(kBlockFailed);
            break;
        }
        rc = use(reinterpret_cast<const uint8_t*>(out), static_cast<uint64_t>(n));
        if (rc != 0) break;
        *consumed += 4 + uint64_t{length};
    }
    qwrDisk::FreeScanBuf(&sbuf);
    return rc;
}

// ei and fn: 1, 2 or 4 bytes; cg: 1, 2, 4 bytes or none (absent).
uint32_t readEiFn(qwrCursor& c, unsigned code) { return static_cast<uint32_t>(c.uint(code == 0 ? 1 : code == 1 ? 2 : 4)); }
uint32_t readCg(qwrCursor& c, unsigned code) {
    if (code == 3) return QWR_GATE_NO_CG;
    return static_cast<uint32_t>(c.uint(code == 0 ? 1 : code == 1 ? 2 : 4));
}

// One mapping element: idcode, and the triple when `triple`.
bool readMapping(qwrDisk& disk, qwrCursor& c, bool triple, uint8_t* mask, qwrGateVarElem* e) {
    *mask = c.u8();
    if (c.failed() || disk.ReadSideIdcode(c, *mask & 3u, &e->idcode) != 0) return false;
    if (triple) {
        e->ei = readEiFn(c, (*mask >> 2) & 3u);
        e->fn = readEiFn(c, (*mask >> 4) & 3u);
        e->cg = readCg(c, *mask >> 6);
    }
    return c.ok();
}

qwaxRC enterSecondary(qwrDisk& disk, qwrGateTables& g, const uint8_t* p, uint64_t n, uint32_t order) {
    qwrCursor c(p, n, order);
    while (c.remaining() != 0) {
        qwrGateVarElem key{};
        uint8_t m = 0;
        if (!readMapping(disk, c, true, &m, &key)) return -1;
        bool created = false;
        qwrGateVarElem* e = g.secondary.Probe(key, &created);
        if (e == nullptr) {
            sysWarn(kNoMemory);
            return -3;
        }
        // The last element of a var stays.
        e->ei = key.ei, e->fn = key.fn, e->cg = key.cg;
    }
    return 0;
}

qwaxRC enterP2S(qwrDisk& disk, qwrGateTables& g, const uint8_t* p, uint64_t n, uint32_t order) {
    qwrCursor c(p, n, order);
    while (c.remaining() != 0) {
        qwrGateVarElem v{};
        uint8_t m = 0;
        if (!readMapping(disk, c, false, &m, &v)) return -1;
        qwrP2SElem key{};
        key.idcode = v.idcode;
        bool created = false;
        qwrP2SElem* e = g.p2s.Probe(key, &created);
        if (e == nullptr) {
            sysWarn(kNoMemory);
            return -3;
        }
        if ((m & 0x04) == 0) e->seq = 1;
    }
    return 0;
}

// Enters a primary var of a triple; the first var of a triple stays. A P2S
// var takes the triple of its primary element.
qwaxRC enterPrimary(qwrGateTables& g, const qwrGateVarElem& key) {
    if (g.primary.Find(key) == nullptr) {
        bool created = false;
        if (g.primary.Probe(key, &created) == nullptr) {
            sysWarn(kNoMemory);
            return -3;
        }
    }
    qwrP2SElem probe{};
    probe.idcode = key.idcode;
    if (qwrP2SElem* s = g.p2s.Find(probe)) s->ei = key.ei, s->fn = key.fn, s->cg = key.cg;
    return 0;
}

qwaxRC enterPrimaryMappings(qwrDisk& disk, qwrGateTables& g, const uint8_t* p, uint64_t n, uint32_t order) {
    if (!g.primary.Exists()) return -1;
    qwrCursor c(p, n, order);
    while (c.remaining() != 0) {
        qwrGateVarElem key{};
        uint8_t m = 0;
        if (!readMapping(disk, c, true, &m, &key)) return -1;
        if (const qwaxRC rc = enterPrimary(g, key); rc != 0) return rc;
    }
    return 0;
}

// Batch records: whole 16-byte records only.
qwaxRC enterBatch(qwrGateTables& g, const uint8_t* p, uint64_t n, uint32_t order) {
    if (p == nullptr || n == 0) return -1;
    if (g.primary.Make("batch_mode_pi_pool", "qwrDisk::GetBatchModePiHashReady", 2048, 2) != 0) {
        sysWarn(kNoMemory);
        return -3;
    }
    qwrCursor c(p, n - n % kBatchRecord, order);
    while (c.remaining() != 0) {
        qwrGateVarElem key{};
        key.idcode = c.i32();
        key.ei = c.u32();
        key.cg = c.u32();
        key.fn = c.u32();
        if (const qwaxRC rc = enterPrimary(g, key); rc != 0) return rc;
    }
    return 0;
}

// The elements of one ei group.
qwaxRC enterGroupMembers(qwrDisk& disk, qwrEiMemberTable& t, const uint8_t* p, uint64_t n, uint32_t order) {
    qwrCursor c(p, n, order);
    while (c.remaining() != 0) {
        const uint8_t m = c.u8();
        qwrEiMemberElem key{};
        if (c.failed() || disk.ReadSideIdcode(c, m & 3u, &key.idcode) != 0) return -1;
        key.fn = readEiFn(c, (m >> 4) & 3u);
        key.cg = readCg(c, m >> 6);
        if (c.failed()) return -1;
        bool created = false;
        qwrEiMemberElem* e = t.Probe(key, &created);
        if (e == nullptr) {
            sysWarn(kNoMemory);
            return -3;
        }
        e->idcode = key.idcode;
    }
    return 0;
}

}  // namespace

// ---- dealias list ------------------------------------------------------------------------------

namespace {

// The list data at fd's position, within limit bytes.
qwaxRC readDealiasData(qwrDisk& disk, int fd, uint64_t limit, bool live) {
    qwrData20& d = *disk.data20;
    qwrGateTables& g = d.gate;
    if (g.dealias.Make("alias_pool", "qwrDisk::GetDealiasHashReady", 2048, 2) != 0) {
        sysWarn(kNoMemory);
        return -3;
    }
    uint8_t raw[8];
    if (limit < 8 || !vfdReadExact(fd, raw, 8)) return -1;
    const uint32_t order = d.fixed_hdr.byte_order;
    if (qwrLoadU32(raw, order) != 0) {
        sysWarn("ReadDealiasListData(): error begin mask read.\n");
        return 0;
    }
    const uint32_t pairs = qwrLoadU32(raw + 4, order);
    if (pairs == 0) return 0;
    uint64_t consumed = 0;
    return readBlocks(disk, fd, limit - 8, 0, live, &consumed, [&](const uint8_t* p, uint64_t n) -> qwaxRC {
        qwrCursor c(p, n, order);
        uint8_t mask = 0;
        for (uint32_t i = 0; i < pairs && c.remaining() != 0; ++i) {
            if (i % 2 == 0) mask = c.u8();
            const unsigned shift = i % 2 == 0 ? 0 : 4;
            qwrDealiasElem key{};
            int master = 0;
            if (c.failed() || disk.ReadSideIdcode(c, (mask >> shift) & 3u, &key.idcode) != 0 ||
                disk.ReadSideIdcode(c, (mask >> (shift + 2)) & 3u, &master) != 0)
                return -1;
            bool created = false;
            qwrDealiasElem* e = g.dealias.Probe(key, &created);
            if (e == nullptr) {
                sysWarn(kNoMemory);
                // Freed whole: nothing keeps pointing at it.
                g.dealias.Release();
                return -3;
            }
            if (created) e->master = master;  // a slave keeps its first master
        }
        return 0;
    });
}

}  // namespace

qwaxRC qwrDisk::ReadDealiasList() {
    if (data20 == nullptr || !qwaxIsMagic20(magic)) return -1;
    qwrData20& d = *data20;
    if (qwrside::Gate(*this, true) != 0) return -1;
    if (!qwrHasAnySession() && d.extend_close_hdr.streamlined_header == 0) return 0;
    qwrGateTables& g = d.gate;
    if (!qwrside::Live(d)) {
        if ((flags(d) & kDealias) == 0 || qwrside::OffValue(d, d.close_hdr.dealias_list_uoff) == 0) return 0;
        if (const qwaxRC rc = LseekToQwaxOff(d.data_fd, d.close_hdr.dealias_list_uoff); rc != 0) {
            sysWarn("Failed to seek to dealias list position.\n");
            return rc;
        }
        g.dealias.Reset();
        const int64_t left = qwrside::BytesLeft(d.data_fd);
        if (left < 0) return -1;
        return readDealiasData(*this, d.data_fd, static_cast<uint64_t>(left), false);
    }
    g.dealias.Reset();
    if ((flags(d) & kDealias) == 0) return 0;
    int& fd = d.svc.tmp_fd[QWAX_TMP_ALIAS];
    uint64_t size = 0;
    if (qwrside::OpenCompanion(*this, QWAX_TMP_ALIAS, &fd, &size) != 0) return -1;
    if (size == 0) return 0;
    // The split value-change files keep no dealias list of their own.
    return readDealiasData(*this, fd, size, true);
}

// ---- secondary and P2S lists ----------------------------------------------------------------------

namespace {

// A mapping list: from the companion of a file being written (after the
// entered bytes at *pos), or from the finished file's offset. make creates
// the table; enter takes one block.
qwaxRC readMappingList(qwrDisk& disk, int type, const qwaxOff& off, const char* seekFailed, uint64_t* pos,
                       const std::function<qwaxRC()>& make, const BlockUse& enter) {
    qwrData20& d = *disk.data20;
    int fd = d.data_fd;
    uint64_t limit = 0;
    const bool live = qwrside::Live(d);
    if (live) {
        int& tfd = d.svc.tmp_fd[type];
        uint64_t size = 0;
        if (qwrside::OpenCompanion(disk, type, &tfd, &size) != 0) return -1;
        if (*pos >= size) return 0;
        fd = tfd;
        if (vfdLseek(fd, static_cast<int64_t>(*pos), SEEK_CUR) < 0) return -1;
        limit = size - *pos;
    } else {
        if (qwrside::OffValue(d, off) == 0) return 0;
        if (const qwaxRC rc = disk.LseekToQwaxOff(fd, off); rc != 0) {
            sysWarn(seekFailed);
            return rc;
        }
        const int64_t left = qwrside::BytesLeft(fd);
        if (left < 0) return -1;
        limit = static_cast<uint64_t>(left);
    }
    if (const qwaxRC rc = make(); rc != 0) {
        sysWarn(kNoMemory);
        return rc;
    }
    uint64_t consumed = 0;
    const qwaxRC rc = readBlocks(disk, fd, limit, 0, live, &consumed, enter);
    if (live) *pos += consumed;
    return rc;
}

}  // namespace

qwaxRC qwrDisk::ReadKrdgatePoList() {
    if (const int go = listGate(*this, kSecondary); go <= 0) return go;
    qwrData20& d = *data20;
    qwrGateTables& g = d.gate;
    const uint32_t order = d.fixed_hdr.byte_order;
    return readMappingList(
        *this, QWAX_TMP_PODAT, d.close_hdr.gate_list_base_uoff, "Failed to seek to krdgate po list position.\n", &g.po_pos,
        [&] { return g.secondary.Make("qwrKrdgatePoPool", "qwrDisk::ReadKrdgatePoList", 2048, 2); },
        [&](const uint8_t* p, uint64_t n) { return enterSecondary(*this, g, p, n, order); });
}

qwaxRC qwrDisk::ReadKrdgateP2SList() {
    if (const int go = listGate(*this, kP2S); go <= 0) return go;
    qwrData20& d = *data20;
    qwrGateTables& g = d.gate;
    const uint32_t order = d.fixed_hdr.byte_order;
    return readMappingList(
        *this, QWAX_TMP_P2S, d.extend_close_hdr.gate_list_base_uoff2, "Failed to seek to krdgate p2s list position.\n",
        &g.p2s_pos, [&] { return g.p2s.Make("qwrKrdgateP2SPool", "qwrDisk::ReadKrdgateP2SList", 1024, 2); },
        [&](const uint8_t* p, uint64_t n) { return enterP2S(*this, g, p, n, order); });
}

// ---- primary list ----------------------------------------------------------------------------------

namespace {

// Enters the batch records of `size` bytes at fd's position in chunks of at
// most 1,024 bytes; *entered: the bytes of whole records entered.
qwaxRC readBatchRecords(qwrData20& d, int fd, uint64_t size, uint64_t* entered) {
    *entered = 0;
    uint8_t buf[kBatchChunk];
    const uint64_t whole = size - size % kBatchRecord;
    while (*entered < whole) {
        const uint64_t n = whole - *entered < kBatchChunk ? whole - *entered : kBatchChunk;
        if (!vfdReadExact(fd, buf, n)) return -1;
        if (const qwaxRC rc = enterBatch(d.gate, buf, n, d.fixed_hdr.byte_order); rc != 0) return rc;
        *entered += n;
    }
    return 0;
}

bool seekTo(int fd, uint64_t at) { return at <= INT64_MAX && vfdLseek(fd, static_cast<int64_t>(at), SEEK_SET) >= 0; }

}  // namespace

qwaxRC qwrDisk::ReadKrdgatePiList() {
    if (const int go = listGate(*this, kPrimary); go <= 0) return go;
    qwrData20& d = *data20;
    qwrGateTables& g = d.gate;
    const uint32_t order = d.fixed_hdr.byte_order;
    const bool live = qwrside::Live(d);

    if (UseNewKrdgateFormat()) {
        // The mapping layout.
        auto make = [&]() -> qwaxRC {
            return g.primary.Make("batch_mode_pi_pool", "qwrDisk::GetBatchModePiHashReady", 2048, 2);
        };
        auto enter = [&](const uint8_t* p, uint64_t n) { return enterPrimaryMappings(*this, g, p, n, order); };
        if (live) return readMappingList(*this, QWAX_TMP_PIDAT, d.close_hdr.gate_list_base_uoff, "", &g.pi_pos, make, enter);
        // The whole start offset.
        if (!seekTo(d.data_fd, GetPIListStartOff())) {
            sysWarn("Failed to seek to krdgate po list position.\n");
            return -1;
        }
        if (make() != 0) {
            sysWarn(kNoMemory);
            return -3;
        }
        if (g.ei.Exists()) {
            sysWarn("Old format PI list has been read, error happens.\n");
            return 0;
        }
        const int64_t left = qwrside::BytesLeft(d.data_fd);
        if (left < 0) return -1;
        uint64_t consumed = 0;
        return readBlocks(*this, d.data_fd, static_cast<uint64_t>(left), 0, false, &consumed, enter);
    }

    if (live) {
        // Batch records in ".pidat".
        int& fd = d.svc.tmp_fd[QWAX_TMP_PIDAT];
        uint64_t size = 0;
        if (qwrside::OpenCompanion(*this, QWAX_TMP_PIDAT, &fd, &size) != 0) return -1;
        if (g.pi_pos >= size) return 0;
        if (vfdLseek(fd, static_cast<int64_t>(g.pi_pos), SEEK_CUR) < 0) return -1;
        uint64_t entered = 0;
        const qwaxRC rc = readBatchRecords(d, fd, size - g.pi_pos, &entered);
        g.pi_pos += entered;
        return rc;
    }

    if ((flags(d) & kBatchClosed) != 0) {
        // Batch records inside the finished file.
        const uint64_t size = uint64_t{d.close_hdr.gate_network_off} | uint64_t{d.extend_close_hdr.gate_network_off2} << 32;
        if (g.pi_closed_read >= size) return 0;
        const uint64_t start = GetPIListStartOff();
        if (start > UINT64_MAX - g.pi_closed_read || !seekTo(d.data_fd, start + g.pi_closed_read)) return -1;
        const int64_t left = qwrside::BytesLeft(d.data_fd);
        if (left < 0 || static_cast<uint64_t>(left) < size - g.pi_closed_read) return -1;
        uint64_t entered = 0;
        const qwaxRC rc = readBatchRecords(d, d.data_fd, size - g.pi_closed_read, &entered);
        g.pi_closed_read += entered;
        return rc;
    }

    // The grouped layout: a finished file keeps no primary table of its own.
    g.primary.Release();
    if (d.close_hdr.gate_pi_list_off == 0) return 0;
    if (g.ei.Make("qwrKrdgateEiPool", "qwrDisk::ReadKrdgatePiBlkArrList", 2048, 3) != 0) {
        sysWarn(kNoMemory);
        return -3;
    }
    const int fd = d.data_fd;
    if (!seekTo(fd, GetPIListStartOff())) {
        sysWarn("Failed to seek to krdgate po list position.\n");
        return -1;
    }
    for (;;) {
        uint32_t ei = 0;
        if (ReadSideStreamLength(fd, &ei) != 0) return -1;
        if (ei == kGroupEnd) return 0;
        const int64_t here = vfdLseek(fd, 0, SEEK_CUR);
        if (here < 0) return -1;
        qwrEiGroupElem key{};
        key.ei = ei;
        bool created = false;
        qwrEiGroupElem* e = g.ei.Probe(key, &created);
        if (e == nullptr) {
            sysWarn(kNoMemory);
            return -3;
        }
        e->pos = static_cast<uint64_t>(here);
        // Skip the group's blocks by their lengths.
        for (;;) {
            uint32_t length = 0;
            if (ReadSideStreamLength(fd, &length) != 0) return -1;
            if (length == kGroupBlocksEnd) break;
            if (static_cast<int32_t>(length) < 0) {
                sysWarn("Blk compressed length can not be negative number.\n");
                return -1;
            }
            const int64_t left = qwrside::BytesLeft(fd);
            if (left < 0 || static_cast<uint64_t>(left) < length || vfdLseek(fd, length, SEEK_CUR) < 0) return -1;
        }
    }
}

qwaxRC qwrDisk::LoadEifn2IdcodeListByEi(uint32_t ei) {
    if (data20 == nullptr || !qwaxIsMagic20(magic)) return -1;
    qwrData20& d = *data20;
    qwrGateTables& g = d.gate;
    qwrEiGroupElem key{};
    key.ei = ei;
    qwrEiGroupElem* group = g.ei.Find(key);
    if (group == nullptr) {
        sysWarn("Failed to find ei related hash table.\n");
        return -1;
    }
    if (group->members != nullptr) return 0;
    void* mem = qwrMalloc(sizeof(qwrEiMemberTable), "qwrDisk::LoadEifn2IdcodeListByEi");
    auto* t = mem != nullptr ? new (mem) qwrEiMemberTable() : nullptr;
    if (t == nullptr || t->Make("qwrEifnPool", "qwrDisk::LoadEifn2IdcodeListByEi", 2048, 2) != 0) {
        qwrFree(mem);
        sysWarn(kNoMemory);
        return -3;
    }
    group->members = t;
    qwaxRC rc = seekTo(d.data_fd, group->pos) ? 0 : -1;
    if (rc == 0) {
        const int64_t left = qwrside::BytesLeft(d.data_fd);
        uint64_t consumed = 0;
        const uint32_t order = d.fixed_hdr.byte_order;
        rc = left < 0 ? -1
                      : readBlocks(*this, d.data_fd, static_cast<uint64_t>(left), kGroupBlocksEnd, false, &consumed,
                                   [&](const uint8_t* p, uint64_t n) { return enterGroupMembers(*this, *t, p, n, order); });
    }
    // A group that failed to load is not kept as loaded.
    if (rc != 0) qwrGateTables::DropGroup(*group);
    return rc;
}

// ---- release ------------------------------------------------------------------------------------------

void qwrGateTables::DropGroup(qwrEiGroupElem& g) {
    if (g.members == nullptr) return;
    g.members->Release();
    qwrFree(g.members);
    g.members = nullptr;
}

void qwrGateTables::CleanUpQwaxAccData() {
    secondary.Release();
    p2s.Release();
    defer.Release();
    ei.Release([](qwrEiGroupElem& e) { DropGroup(e); });
    qwrFree(triggered);
    triggered = nullptr;
    triggered_count = 0;
    primary.Release();
    primary_vars.Release();
    po_pos = pi_pos = p2s_pos = pi_closed_read = 0;
}

void qwrGateTables::CleanUpDealiasData() { dealias.Release(); }

void qwrGateTables::ReleaseDeferList() {
    qwrFree(defer_list);
    defer_list = nullptr;
    defer_list_count = 0;
}
