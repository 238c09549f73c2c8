// Session lists: the data file's list and every split value-change file's,
// read whole into one buffer and parsed in place; re-reads of a growing file
// parse only the records not yet in memory. Each record gives a session and
// the layouts of its value-change and chain blocks, which go to the block
// directories of the scan buffers. The layout is described in
// decode/vclists.h.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "decode/vclists.h"
#include "decode/vclists_internal.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "file/services.h"
#include "file/vfd.h"
#include "platform/platform.h"
#include "sys/byteorder.h"
#include "sys/cursor.h"
#include "sys/env.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/qwaxoff.h"

namespace {

using BlkLayoutArr = qwrData20::BlkLayoutArr;

constexpr uint8_t kSessionMarker = 0x0F;
constexpr uint64_t kLayoutBytes = 12;  // 8-byte offset, u32 stored length
constexpr unsigned kNfsRounds = 15;

// The width of the fields that vary with the writer.
struct Shape {
    bool analog;  // the is_analog_session byte (checkpoint 27 or more)
    unsigned w;   // bytes of a block count
};

uint64_t RecordBytes(const Shape& s, uint32_t vc, uint32_t chain) {
    return 1 + 16 + (s.analog ? 1 : 0) + 4 + 2 * uint64_t{s.w} + kLayoutBytes * (uint64_t{vc} + chain);
}

uint32_t Count(qwrCursor& c, unsigned w) { return static_cast<uint32_t>(c.uint(w == 2 ? 2 : 1)); }

// The length of the record at p of buf[0..n), or 0 when no whole record
// with the marker lies there.
size_t RecordLength(const uint8_t* buf, size_t n, size_t p, const Shape& s, uint32_t order) {
    if (p >= n) return 0;
    qwrCursor c(buf + p, n - p, order);
    if (c.u8() != kSessionMarker) return 0;
    c.skip(16 + (s.analog ? 1 : 0) + 4);
    const uint32_t vc = Count(c, s.w);
    c.skip(kLayoutBytes * vc);
    const uint32_t chain = Count(c, s.w);
    c.skip(kLayoutBytes * chain);
    return c.ok() ? c.pos() : 0;
}

// What a walk over one list needs.
struct ListSpec {
    qwrSessionList* core;
    uint32_t total;        // records the header counts
    Shape shape;
    qwaxXTag base;         // added to both time tags
    bool recovery;         // damaged records become placeholders
    unsigned vc_qwax_idx;  // 0 the data file, i split file i
};

// Fills s from the whole record at rec and installs its block layouts.
void InstallRecord(qwrDisk& disk, const qwrData20& d, const ListSpec& ls, uint32_t j, const uint8_t* rec, size_t len,
                   qwrSession* s) {
    qwrCursor c(rec, len, d.fixed_hdr.byte_order);
    c.u8();
    const qwaxXTag start = c.xtag();
    const qwaxXTag close = c.xtag();
    AddXTag(start, ls.base, s->start_xtag);
    AddXTag(close, ls.base, s->close_xtag);
    s->is_analog_session = ls.shape.analog ? c.u8() : 0;
    s->start_vc_blk_idx = c.u32();
    for (qwrXXXBlkLayout kind : {qwrVCBlkLayout, qwrVCChainBlkLayout}) {
        const uint32_t count = Count(c, ls.shape.w);
        if (kind == qwrVCBlkLayout) {
            s->vc_blk_count = static_cast<uint16_t>(count);
            s->close_vc_blk_idx = s->start_vc_blk_idx + count - 1;
        } else {
            s->vc_chain_blk_count = static_cast<uint16_t>(count);
        }
        for (uint32_t k = 0; k < count; ++k) {
            const uint64_t off = c.u64();
            const uint32_t cmpLen = c.u32();
            const qwaxBlkLayout layout{qwaxOffFromU64(off, d.machine_endian_type), cmpLen, j};
            if (ls.vc_qwax_idx == 0)
                disk.WhatSListBlkLayoutHasBeenRead(kind, &layout);
            else
                disk.VCQWAX_WhatSListBlkLayoutHasBeenRead(ls.vc_qwax_idx, kind, &layout);
        }
    }
    s->is_valid = 1;
}

// Reads the list at start of fd: min(size, the bytes there) bytes into a
// new zeroed buffer; n = the bytes read. 0, -1 (seek or read failed), -3.
qwaxRC LoadList(int fd, int64_t start, uint64_t size, SysCallocBuffer& buf, size_t* n) {
    *n = 0;
    const int64_t end = qwrFdSize(fd);
    if (end < 0) return -1;
    const uint64_t there = end > start ? static_cast<uint64_t>(end - start) : 0;
    const uint64_t want = std::min(size, there);
    auto* p = static_cast<uint8_t*>(buf.Allocate(static_cast<size_t>(want)));
    if (p == nullptr) {
        sysWarn("Failed to allocate a session.\n");
        return -3;
    }
    if (vfdLseek(fd, start, SEEK_SET) != start) return -1;
    size_t got = 0;
    while (got < want) {
        const int64_t r = vfdRead(fd, p + got, static_cast<size_t>(want - got));
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    *n = got;
    return 0;
}

// Walks records 0 .. total - 1: sessions already in memory are passed over
// by their size (placeholders took no bytes), the others are parsed and
// appended. A record that is not whole or has no marker becomes a
// placeholder in recovery mode, as long as the header's count is one the
// list's bytes there (n: the header's length, cut at the end of its file)
// could hold (a record takes at least the bytes of one without blocks: a
// damaged count or length must not make billions of placeholders); otherwise
// onBad(j, p) decides: 0 when it has brought the buffer up to date and a
// whole record now lies at p, else the walk's failure.
template <typename OnBad>
qwaxRC Walk(qwrDisk& disk, const qwrData20& d, const ListSpec& ls, SysCallocBuffer& buf, size_t& n, OnBad onBad) {
    const uint32_t order = d.fixed_hdr.byte_order;
    size_t p = 0;
    const qwrSession* mem = ls.core->head;
    for (uint32_t j = 0; j < ls.total; ++j) {
        if (mem != nullptr) {
            if (mem->is_valid) p += RecordBytes(ls.shape, mem->vc_blk_count, mem->vc_chain_blk_count);
            mem = mem->next;
            continue;
        }
        auto* s = static_cast<qwrSession*>(qwrCalloc(1, sizeof(qwrSession), "qwrDisk::ReadSList"));
        if (s == nullptr) {
            sysWarn("Failed to allocate a core session.\n");
            return -3;
        }
        size_t len = RecordLength(static_cast<const uint8_t*>(buf.Get()), n, p, ls.shape, order);
        if (len == 0 && ls.recovery && ls.total <= n / RecordBytes(ls.shape, 0, 0)) {
            ls.core->Append(s);  // a placeholder; the remaining records follow it
            continue;
        }
        if (len == 0) {
            const qwaxRC rc = onBad(j, p);
            if (rc == 0) len = RecordLength(static_cast<const uint8_t*>(buf.Get()), n, p, ls.shape, order);
            if (len == 0) {
                qwrFree(s);
                return rc != 0 ? rc : -1;
            }
        }
        InstallRecord(disk, d, ls, j, static_cast<const uint8_t*>(buf.Get()) + p, len, s);
        ls.core->Append(s);
        p += len;
    }
    return 0;
}

std::string Blanks(size_t n) { return std::string(n, ' '); }

// Waits for a ".slist" companion that a lagging network file system shows
// shorter or longer than the header says: true when both agree (at once or
// within the rounds).
bool WaitForCompanion(int fd, uint64_t hdrSize, const char* path) {
    const bool dump = sysGetEnv("QWR_ENV_DUMP_NFS_MSG") != nullptr;
    auto measure = [&] {
        const int64_t len = qwrFdSize(fd);
        return len > 0 ? static_cast<uint64_t>(len) : 0;
    };
    uint64_t actual = measure();
    if (actual == hdrSize) return true;
    for (unsigned round = 1; round <= kNfsRounds; ++round) {
        if (dump) {
            sysWarn("NFS delay detected! slist_file_size :%s%llu, slist_file_size_in_hdr : %llu.\n", Blanks(81).c_str(),
                    static_cast<unsigned long long>(actual), static_cast<unsigned long long>(hdrSize));
            sysWarn("Try to wait and reread : %d.\n", static_cast<int>(round));
        }
        platSleepMs(1);
        actual = measure();
        if (actual == hdrSize) {
            if (dump)
                sysWarn("NFS delay recovered! slist file%ssize : %llu, flush_hdr->slist_file_size%s: %llu.\n",
                        Blanks(89).c_str(), static_cast<unsigned long long>(actual), Blanks(129).c_str(),
                        static_cast<unsigned long long>(hdrSize));
            return true;
        }
    }
    sysWarn("NFS delay is too serious. QWAX reader cannot read the up-to-date data.\n");
    sysWarn("Failed to read this QWAX file(%s) anymore! Actual slist file size : %llu, slist file size seen by QWAX "
            "reader : %llu.\n",
            path, static_cast<unsigned long long>(actual), static_cast<unsigned long long>(hdrSize));
    return false;
}

// A damaged data-file list: the file on disk is still this one (a damaged
// list) or was overwritten; the reader data is marked invalid either way.
void FailMainList(qwrData20& d, uint32_t j, int fd) {
    qwaxFixedHdr now;
    const bool same = qwrDisk::ReadFixedHdr(d.data_fd, d.fixed_hdr.byte_order, &now) == 0 &&
                      std::memcmp(&now.birth_time, &d.fixed_hdr.birth_time, sizeof now.birth_time) == 0;
    if (same) {
        sysWarn("QWAX Reader: fatal error found! please check error%smessages.\n", Blanks(57).c_str());
        sysWarn("cksum slist expected but not found.\n");
        sysWarn("total_session_count = %u\n", d.flush_hdr.total_session_count);
        sysWarn("current traversed session index: %u\n", j);
        sysWarn("current read fd: %d\n", fd);
        sysWarn("current offset: %d\n", static_cast<int>(vfdLseek(fd, 0, SEEK_CUR)));
        sysWarn("QWAX fd: %d,  slist fd: %d\n", d.data_fd, d.svc.tmp_fd[QWAX_TMP_SLIST]);
        std::fflush(stderr);
        d.validity = QWR_D20_CORRUPTED;
    } else {
        if (!(d.state & QWR_D20_STATE_NO_OVERWRITTEN_WARNING))
            sysWarn("The current read QWAX file(%s) was overwritten%sby another one, the application should stop%s"
                    "accessing the overwritten qwax file.\n",
                    d.path ? d.path : "", Blanks(73).c_str(), Blanks(105).c_str());
        d.validity = QWR_D20_OVERWRITTEN;
    }
}

bool RecoveryMode(const qwrData20& d) {
    const char* text = d.fixed_hdr.simulator_version;
    const char* key = "(qwaxrecover)";
    return memmem(text, strnlen(text, sizeof d.fixed_hdr.simulator_version), key, std::strlen(key)) != nullptr;
}

uint64_t MainListSize(const qwrData20& d) {
    const uint64_t hi = qwrVclHasExtendClose(d) ? d.extend_close_hdr.slist_size_hi : 0;
    return hi << 32 | d.flush_hdr.slist_size;
}

qwaxRC GrowLayouts(BlkLayoutArr& a, uint32_t total, uint64_t listBytes) {
    const uint64_t want = std::min<uint64_t>(total, uint64_t{a.read_count} + listBytes / kLayoutBytes);
    if (a.arr != nullptr && a.cap >= want) return 0;
    if (a.Reserve(static_cast<uint32_t>(want)) != 0) {
        sysWarn("Memory is exhausted.\n");
        return -3;
    }
    return 0;
}

// A list in the ".slist" companion of the data file (0) or of split file i:
// the companion brought up to date into *fd; a size of 0 becomes its
// length; the list starts behind the birth-time prefix. 0 or -1.
qwaxRC LocateInCompanion(qwrDisk& disk, const qwrData20& d, int* fd, unsigned i, uint64_t* size, int64_t* start) {
    if (disk.FlushTemporalFile(fd, QWAX_TMP_SLIST, i) != 0) return -1;
    if (*size == 0) {
        const int64_t len = qwrFdSize(*fd);
        *size = len > 0 ? static_cast<uint64_t>(len) : 0;
    }
    *start = 0;
    if (qwrVclPrefixed(d)) {
        *size = *size > QWR_VCL_PREFIX ? *size - QWR_VCL_PREFIX : 0;
        *start = QWR_VCL_PREFIX;
    }
    return 0;
}

qwaxRC ReadMainList(qwrDisk& disk, qwrData20& d) {
    const bool live = qwrVclIsLive(d);
    uint64_t size = MainListSize(d);
    int fd = -1;
    int64_t start = 0;
    if (!live) {
        fd = d.data_fd;
        start = qwaxOffToOffT(d.close_hdr.session_list_uoff, d.machine_endian_type);
        if (fd < 0 || start < 0 || vfdLseek(fd, start, SEEK_SET) != start) {
            sysWarn("Failed to seek to slist position.\n");
            return -1;
        }
        if (size == 0) {
            const int64_t next = qwaxOffToOffT(d.close_hdr.chain_uoff, d.machine_endian_type);
            size = next > start ? static_cast<uint64_t>(next - start) : 0;
        }
    } else {
        int& slot = d.svc.tmp_fd[QWAX_TMP_SLIST];
        if (LocateInCompanion(disk, d, &slot, 0, &size, &start) != 0) return -1;
        fd = slot;
    }

    SysCallocBuffer buf;
    size_t n = 0;
    qwaxRC rc = LoadList(fd, start, size, buf, &n);
    if (rc == -1) sysWarn("Failed to seek to slist position.\n");
    if (rc != 0) return rc;
    if ((rc = disk.CheckAndGetEnoughVCBlkLayoutArr(n)) != 0) return rc;
    if ((rc = disk.CheckAndGetEnoughVCChainBlkLayoutArr(n)) != 0) return rc;

    const uint32_t cp = d.fixed_hdr.checkpoint;
    ListSpec ls{};
    ls.core = &d.vcl->core_session_list;
    ls.total = d.flush_hdr.total_session_count;
    ls.shape = Shape{cp >= 27, cp > 2 || d.fixed_hdr.block_size == 0x8000 ? 2u : 1u};
    ls.base = qwrVclHasExtendClose(d) ? d.extend_close_hdr.shifted_xtag : qwaxXTag{0, 0};
    ls.recovery = RecoveryMode(d);
    ls.vc_qwax_idx = 0;

    auto onBad = [&](uint32_t j, size_t p) -> qwaxRC {
        if (live && WaitForCompanion(fd, MainListSize(d), d.path ? d.path : "")) {
            // The companion now has the header's length: read it again.
            const qwaxRC again = LoadList(fd, start, size, buf, &n);
            if (again == -3) return -3;
            if (again == 0 &&
                RecordLength(static_cast<const uint8_t*>(buf.Get()), n, p, ls.shape, d.fixed_hdr.byte_order) != 0)
                return 0;
            sysWarn("NFS error was recoverd but there are other errors.\n");
        }
        FailMainList(d, j, fd);
        return -1;
    };
    rc = Walk(disk, d, ls, buf, n, onBad);
    if (rc != 0) return rc;
    if (ls.total > d.vcl->max_session_count) d.vcl->max_session_count = ls.total;
    disk.CheckSessionList();
    return 0;
}

qwaxRC ReadSplitList(qwrDisk& disk, qwrData20& d, unsigned i) {
    qwrSplitHdr h;
    if (!qwrVclReadSplitHdr(d, i, &h)) {
        sysWarn("Incorrect vc-qwax slist data\n");
        return -1;
    }
    if (h.slist_size == 0xFFFFFFFFu) return -1;
    qwrData20::VCQwaxBlkData& rec = d.vc_qwax_blk_data[i - 1];
    rec.total_vc_blk_count = h.total_vc_blk_count;
    rec.total_vc_chain_blk_count = h.total_vc_chain_blk_count;
    if (h.total_session_count == 0) {
        qwrVclSessionsRead(d, i, 0);
        return 0;
    }
    qwrSplitLists* sl = qwrVclSplit(d, i);
    if (sl == nullptr) {
        sysWarn("Memory is exhausted, failed to allocate vc_qwax_array.\n");
        return -3;
    }

    uint64_t size = uint64_t{h.slist_size_hi} << 32 | h.slist_size;
    int fd = -1;
    int64_t start = 0;
    if (qwrVclIsLive(d)) {
        if (LocateInCompanion(disk, d, &sl->slist_fd, i, &size, &start) != 0) return -1;
        fd = sl->slist_fd;
    } else {
        fd = rec.fd;
        start = static_cast<int64_t>(h.session_list_off);
        if (size == 0) size = h.chain_off - h.session_list_off;
    }
    if (static_cast<int64_t>(size) < 0 || start < 0) {
        sysWarn("Incorrect vc-qwax slist data\n");
        return -1;
    }

    SysCallocBuffer buf;
    size_t n = 0;
    qwaxRC rc = LoadList(fd, start, size, buf, &n);
    if (rc != 0) return rc;
    if ((rc = disk.VCQWAX_CheckAndGetEnoughVCBlkLayoutArr(i, n)) != 0) return rc;
    if ((rc = disk.VCQWAX_CheckAndGetEnoughVCChainBlkLayoutArr(i, n)) != 0) return rc;

    ListSpec ls{};
    ls.core = &sl->core;
    ls.total = h.total_session_count;
    ls.shape = Shape{d.fixed_hdr.checkpoint >= 27, 2};
    // A split file's times are stored as they are; an RTD source's count
    // from its own shifted time, as in any 2.x file.
    ls.base = h.shifted ? disk.GetVCFileShiftedXTag(i) : qwaxXTag{0, 0};
    ls.recovery = RecoveryMode(d);
    ls.vc_qwax_idx = i;
    rc = Walk(disk, d, ls, buf, n, [](uint32_t, size_t) -> qwaxRC {
        sysWarn("QWAX_CKSUM_SESSION_LIST unmatched.");
        return -1;
    });
    if (rc != 0) return rc;
    if (ls.total > sl->max_session_count) sl->max_session_count = ls.total;
    disk.CheckVCQwaxSessionList(i);
    qwrVclSessionsRead(d, i, ls.total);
    return 0;
}

// The repairs of CheckSessionList on one list.
void CheckList(qwrSessionList& l, const qwaxXTag* minXTag, uint32_t totalVc, uint32_t totalChain) {
    qwrSession* s = l.head;
    if (s == nullptr) return;
    const bool dbg = sysGetEnv("QWAX_ENV_DBG") != nullptr;
    if (s->start_vc_blk_idx != 0) {
        if (dbg) {
            sysWarn("start_vc_blk_idx of the first session is not zero.\n");
            sysWarn("Correct it to be zero.\n");
        }
        s->start_vc_blk_idx = 0;
        s->close_vc_blk_idx = uint32_t{s->vc_blk_count} - 1;
    }
    if (minXTag != nullptr && CompareXTag(s->start_xtag, *minXTag) != 0) {
        if (dbg) {
            sysWarn("start_xtag of the first session is not the same as min xtag in QWAX.\n");
            sysWarn("correct it to be the same as the one in qwax.\n");
        }
        s->start_xtag = *minXTag;
    }
    uint64_t vcSum = 0, chainSum = 0;
    for (; s != nullptr; s = s->next) {
        if (s->start_vc_blk_idx != static_cast<uint32_t>(vcSum)) {
            if (dbg) sysWarn("start_vc_blk_idx of the session is wrong, correct it.\n");
            s->start_vc_blk_idx = static_cast<uint32_t>(vcSum);
            s->close_vc_blk_idx = static_cast<uint32_t>(vcSum + s->vc_blk_count - 1);
        }
        vcSum += s->vc_blk_count;
        chainSum += s->vc_chain_blk_count;
    }
    if (dbg && vcSum != totalVc) {
        sysWarn("Data in session is not consistent(total_vc_blk_count).\n");
        sysWarn("wrong: %u, correct: %u.\n", totalVc, static_cast<unsigned>(vcSum));
    }
    if (dbg && chainSum != totalChain) {
        sysWarn("Data in session is not consistent(total_vc_chain_blk_count).\n");
        sysWarn("wrong: %u, correct: %u.\n", totalChain, static_cast<unsigned>(chainSum));
    }
}

qwrSession* NewSession(const qwaxXTag& start, const qwaxXTag& close) {
    auto* s = static_cast<qwrSession*>(qwrCalloc(1, sizeof(qwrSession), "qwrDisk::AdjustSessionList"));
    if (s == nullptr) return nullptr;
    s->start_xtag = start;
    s->close_xtag = close;
    s->is_valid = 1;
    return s;
}

}  // namespace

// ---- layout arrays ------------------------------------------------------------------------

qwaxRC qwrDisk::CheckAndGetEnoughVCBlkLayoutArr(uint64_t listBytes) {
    qwrData20* d = qwrVclData(this);
    if (d == nullptr) return -1;
    return GrowLayouts(d->vc_blk_layouts, d->flush_hdr.total_vc_blk_count, listBytes);
}

qwaxRC qwrDisk::CheckAndGetEnoughVCChainBlkLayoutArr(uint64_t listBytes) {
    qwrData20* d = qwrVclData(this);
    if (d == nullptr) return -1;
    return GrowLayouts(d->vc_chain_blk_layouts, d->flush_hdr.total_vc_chain_blk_count, listBytes);
}

qwaxRC qwrDisk::VCQWAX_CheckAndGetEnoughVCBlkLayoutArr(unsigned vcQwaxIdx, uint64_t listBytes) {
    qwrData20* d = qwrVclData(this);
    if (d == nullptr || vcQwaxIdx == 0 || vcQwaxIdx > qwrVclSplitCount(*d)) return -1;
    qwrData20::VCQwaxBlkData& r = d->vc_qwax_blk_data[vcQwaxIdx - 1];
    return GrowLayouts(r.vc_blk_layouts, r.total_vc_blk_count, listBytes);
}

qwaxRC qwrDisk::VCQWAX_CheckAndGetEnoughVCChainBlkLayoutArr(unsigned vcQwaxIdx, uint64_t listBytes) {
    qwrData20* d = qwrVclData(this);
    if (d == nullptr || vcQwaxIdx == 0 || vcQwaxIdx > qwrVclSplitCount(*d)) return -1;
    qwrData20::VCQwaxBlkData& r = d->vc_qwax_blk_data[vcQwaxIdx - 1];
    return GrowLayouts(r.vc_chain_blk_layouts, r.total_vc_chain_blk_count, listBytes);
}

// ---- reading ------------------------------------------------------------------------------

qwaxRC qwrDisk::ReadSList() {
    qwrData20* d = qwrVclData(this);
    if (d == nullptr) return -1;
    // Refused: a size word of all ones, an unusable file, and (a caller's
    // error) a file being written whose lock this reader does not hold.
    if (d->flush_hdr.slist_size == 0xFFFFFFFFu || d->validity != QWR_D20_VALID || !qwrVclLiveListsReadable(*this))
        return -1;
    if (d->flush_hdr.total_session_count != 0) {
        const qwaxRC rc = ReadMainList(*this, *d);
        if (rc != 0) return rc;
    }
    qwrVclSessionsRead(*d, 0, d->flush_hdr.total_session_count);
    const qwaxRC splits = ReadVCQwaxSList();
    const qwaxRC adjust = AdjustSessionList();
    return splits != 0 ? splits : adjust;
}

qwaxRC qwrDisk::ReadVCQwaxSList() {
    qwrData20* d = qwrVclData(this);
    if (d == nullptr) return -1;
    const uint32_t n = qwrVclSplitCount(*d);
    if (n == 0) return 0;
    { qwrVclLockBracket once(this); }
    qwrVclLockBracket held(this);
    for (unsigned i = 1; i <= n; ++i) {
        const qwaxRC rc = ReadSplitList(*this, *d, i);
        if (rc != 0) return rc;
    }
    return 0;
}

void qwrDisk::CheckSessionList() {
    qwrData20* d = qwrVclData(this);
    if (d == nullptr) return;
    const qwaxFlushHdr& f = d->flush_hdr;
    CheckList(d->vcl->core_session_list, f.ds_vc_chain_blk_cnt == 0 ? &f.min_xtag : nullptr, f.total_vc_blk_count,
              f.total_vc_chain_blk_count);
}

void qwrDisk::CheckVCQwaxSessionList(unsigned vcQwaxIdx) {
    qwrData20* d = qwrVclData(this);
    qwrSplitHdr h;
    if (d == nullptr || !qwrVclReadSplitHdr(*d, vcQwaxIdx, &h)) return;
    qwrSplitLists* sl = qwrVclSplit(*d, vcQwaxIdx);
    if (sl == nullptr) return;
    // The split file's time range is relative to the data file's shift.
    qwaxXTag minXTag;
    AddXTag(h.min_xtag, qwrVclHasExtendClose(*d) && !h.shifted ? d->extend_close_hdr.shifted_xtag : qwaxXTag{0, 0},
            minXTag);
    CheckList(sl->core, &minXTag, h.total_vc_blk_count, h.total_vc_chain_blk_count);
}

qwaxRC qwrDisk::AdjustSessionList() {
    qwrData20* d = qwrVclData(this);
    if (d == nullptr) return -1;
    qwrVCListsData& v = *d->vcl;
    if (v.session_list_is_copy) v.session_list.Free();
    v.session_list.Forget();
    v.session_list_is_copy = 0;
    const uint32_t splits = qwrVclSplitCount(*d);
    if (splits == 0) {
        v.session_list = v.core_session_list;
        return 0;
    }

    // The reference list, chosen once: the one with the most sessions (the
    // earlier one on a tie).
    if (v.ref_core_session_list < 0) {
        v.ref_core_session_list = 0;
        uint32_t best = v.core_session_list.count;
        for (unsigned i = 1; i <= splits; ++i) {
            const qwrSplitLists* sl = qwrVclSplit(*d, i);
            if (sl != nullptr && sl->core.count > best) {
                best = sl->core.count;
                v.ref_core_session_list = static_cast<int>(i);
            }
        }
    }
    const qwrSessionList* ref = &v.core_session_list;
    if (v.ref_core_session_list > 0) {
        const qwrSplitLists* sl = qwrVclSplit(*d, static_cast<unsigned>(v.ref_core_session_list));
        if (sl != nullptr) ref = &sl->core;
    }

    v.session_list_is_copy = 1;
    const qwaxXTag minXTag = d->flush_hdr.min_xtag;
    const qwaxXTag maxXTag = d->flush_hdr.max_xtag;
    auto exhausted = [] {
        sysWarn("Memory is exhausted, failed to allocate vc_qwax_array.\n");
        return -3;
    };
    for (const qwrSession* s = ref->head; s != nullptr; s = s->next) {
        if (CompareXTag(s->close_xtag, maxXTag) > 0) continue;
        auto* copy = static_cast<qwrSession*>(qwrMalloc(sizeof(qwrSession), "qwrDisk::AdjustSessionList"));
        if (copy == nullptr) return exhausted();
        *copy = *s;
        v.session_list.Append(copy);
    }
    if (v.session_list.head == nullptr) {
        qwrSession* all = NewSession(minXTag, maxXTag);
        if (all == nullptr) return exhausted();
        v.session_list.Append(all);
        return 0;
    }
    const int headCmp = CompareXTag(v.session_list.head->start_xtag, minXTag);
    if (headCmp > 0) {
        qwrSession* front = NewSession(minXTag, v.session_list.head->start_xtag);
        if (front == nullptr) return exhausted();
        front->next = v.session_list.head;
        v.session_list.head = front;
        ++v.session_list.count;
    } else if (headCmp < 0) {
        sysWarn("qwrDisk::AdjustSessionList: start xtag of head session is smaller than minimum xtag.\n");
    }
    const int tailCmp = CompareXTag(v.session_list.tail->close_xtag, maxXTag);
    if (tailCmp < 0) {
        qwrSession* back = NewSession(v.session_list.tail->close_xtag, maxXTag);
        if (back == nullptr) return exhausted();
        v.session_list.Append(back);
    } else if (tailCmp > 0) {
        sysWarn("qwrDisk::AdjustSessionList: close xtag of tail session is bigger than minimum xtag.\n");
    }
    return 0;
}

// ---- queries --------------------------------------------------------------------------------

qwrSession* qwrDisk::GetSessionList() {
    qwrData20* d = qwrVclData(this);
    return d != nullptr ? d->vcl->session_list.head : nullptr;
}

uint32_t qwrDisk::GetSessionCount() {
    qwrData20* d = qwrVclData(this);
    return d != nullptr ? d->vcl->session_list.count : 0;
}

qwrSession* qwrDisk::GetCoreSessionList(unsigned vcQwaxIdx) {
    qwrData20* d = qwrVclData(this);
    if (d == nullptr) return nullptr;
    if (vcQwaxIdx == 0) return d->vcl->core_session_list.head;
    const qwrSplitLists* sl = vcQwaxIdx <= d->vcl->split_count && d->vcl->split ? &d->vcl->split[vcQwaxIdx - 1] : nullptr;
    return sl != nullptr ? sl->core.head : nullptr;
}

uint32_t qwrDisk::GetCoreSessionCount(unsigned vcQwaxIdx) {
    qwrData20* d = qwrVclData(this);
    if (d == nullptr) return 0;
    if (vcQwaxIdx == 0) return d->vcl->core_session_list.count;
    const qwrSplitLists* sl = vcQwaxIdx <= d->vcl->split_count && d->vcl->split ? &d->vcl->split[vcQwaxIdx - 1] : nullptr;
    return sl != nullptr ? sl->core.count : 0;
}
