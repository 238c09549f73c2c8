// Event call stacks: the call-stack string table (source file names), the
// block layout of the frame data and the frames of one call stack, decoded
// when a client asks for them.
//
// Call-stack area (file order integers):
//   single-chunk layout (checkpoint 16 or less): string-table chunk, layout
//   chunk, at close 200.
//   batch layout (flush 228 and 231 both 1): a size prefix (4, or 4 + 8),
//   then triples (string-table chunk, layout chunk, 4-byte marker) until the
//   marker 0x7FFFFFFF; a file still being written keeps them in
//   ".call_stack" behind its birth time.
//
//   string-table chunk: S (4, bytes of the chunk; 0: empty), n (4), n
//                       NUL-terminated names
//   layout chunk:       S (4; 0: empty), m (4), entries: a code byte per two
//                       blocks (high nibble the even block, low the odd one;
//                       a last even block uses the low nibble), then per block
//                       its offset (code b1-0: 1, 2, 4, 8 bytes) and stored
//                       length (b3-2: 1, 2, 4 bytes; 3 leaves it 0)
//
// Block offsets are relative: a finished file adds the frame-data offset
// (close 208) - 8 (checkpoint above 16), or the call-stack offset plus the
// chunk bytes read so far - 8; a file being written reads its blocks from
// ".call_stack_data".
//
// Frame data at a call stack's logical offset (running on across blocks):
// count c (4; 0 is an error), c file indexes, c line numbers, each run of
// four preceded by a mask byte (2 bits per frame, lowest first: 1, 2, 4
// bytes; 3 invalid).
#include <cstdio>
#include <cstring>

#include "decode/event_internal.h"
#include "file/scanbuf.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

constexpr const char kChunkOom[] = "ReadEventCallStackBlkOffArrAndStrTable(): memory has been exhausted.\n";
constexpr uint32_t kBatchEnd = 0x7FFFFFFFu;

bool ReadU32(int fd, uint32_t order, uint32_t* out) {
    uint8_t word[4];
    if (!vfdReadExact(fd, word, sizeof word)) return false;
    *out = qwrLoadU32(word, order);
    return true;
}

// The n bytes of a chunk that follow at the descriptor's position, checked
// against the bytes the descriptor still has: 0 with a buffer the caller
// frees, -1, or -3.
qwaxRC ReadChunkBytes(int fd, uint64_t n, uint8_t** out) {
    *out = nullptr;
    const int64_t here = vfdLseek(fd, 0, SEEK_CUR);
    const int64_t end = qwrEventFdSize(fd);
    if (here < 0 || end < here || n > static_cast<uint64_t>(end - here)) return -1;
    auto* buf = static_cast<uint8_t*>(qwrMalloc(n ? static_cast<size_t>(n) : 1, "ReadEventCallStackBlkOffArrAndStrTable"));
    if (buf == nullptr) {
        sysWarn(kChunkOom);
        return -3;
    }
    if (!vfdReadExact(fd, buf, static_cast<size_t>(n))) {
        qwrFree(buf);
        return -1;
    }
    *out = buf;
    return 0;
}

// The capacity after growing an array of cap for count + more elements
// (count + more below cap: unchanged).
uint64_t GrownCap(uint64_t cap, uint64_t count, uint64_t more) {
    if (count + more < cap) return cap;
    if (cap == 0) return more < 512 ? 512 : more;
    return cap + (more > cap ? more : cap);
}

// What the string table and the block layout held before a read: a read
// that is to be made again takes back what it added, so that no name or
// block is listed twice.
struct TablesMark {
    uint32_t names, blocks;
    uint64_t bytes;
    TablesMark(const qwrEventDataState& ev, const qwrData20& d)
        : names(ev.cs_str_count), blocks(d.call_stack_blk_layouts.read_count), bytes(ev.cs_chunk_bytes) {}
    void Restore(qwrEventDataState& ev, qwrData20& d) const {
        while (ev.cs_str_count > names) {
            qwrFree(ev.cs_str[--ev.cs_str_count]);
            ev.cs_str[ev.cs_str_count] = nullptr;
        }
        d.call_stack_blk_layouts.read_count = blocks;
        d.total_call_stack_blk_count = blocks;
        ev.cs_chunk_bytes = bytes;
    }
};

}  // namespace

qwaxRC qwrDisk::CheckAndGetEnoughCallStackStrArr(uint32_t more) {
    qwrEventDataState* ev = qwrEventsOf(this);
    if (ev == nullptr) return -1;
    const uint64_t cap = GrownCap(ev->cs_str_cap, ev->cs_str_count, more);
    if (cap == ev->cs_str_cap) return 0;
    auto* grown = cap <= UINT32_MAX ? static_cast<char**>(qwrCalloc(cap, sizeof(char*), "CheckAndGetEnoughCallStackStrArr"))
                                    : nullptr;
    if (grown == nullptr) {
        sysWarn("CheckAndGetEnoughCallStackStrArr(): memory has been exhausted.\n");
        return -3;
    }
    if (ev->cs_str_count) std::memcpy(grown, ev->cs_str, ev->cs_str_count * sizeof(char*));
    qwrFree(ev->cs_str);
    ev->cs_str = grown;
    ev->cs_str_cap = static_cast<uint32_t>(cap);
    return 0;
}

qwaxRC qwrDisk::CheckAndGetEnoughCallStackBlkArr(uint32_t more) {
    if (data20 == nullptr) return -1;
    qwrData20::BlkLayoutArr& a = data20->call_stack_blk_layouts;
    const uint64_t cap = GrownCap(a.arr ? a.cap : 0, a.read_count, more);
    if (cap == (a.arr ? a.cap : 0)) return 0;
    if (cap > UINT32_MAX || a.Reserve(static_cast<uint32_t>(cap)) != 0) {
        sysWarn("CheckAndGetEnoughCallStackBlkArr(): memory has been exhausted.\n");
        return -3;
    }
    return 0;
}

void qwrDisk::UpDateCallStackBlkOffHasBeenRead() {
    if (data20 == nullptr) return;
    qwrData20& d = *data20;
    const uint64_t frames = qwaxOffToU64(d.close_hdr.stack_blk_layout_uoff, d.machine_endian_type);
    qwrData20::BlkLayoutArr& a = d.call_stack_blk_layouts;
    for (uint32_t i = 0; i < a.read_count; ++i) {
        const uint64_t off = qwaxOffToU64(a.arr[i].blk_uoff, d.machine_endian_type) + frames - 8;
        a.arr[i].blk_uoff = qwaxOffFromU64(off, d.machine_endian_type);
    }
}

qwaxRC qwrDisk::ReadCallStackStrTable(int fd) {
    qwrEventDataState* ev = qwrEventsOf(this);
    if (ev == nullptr) return -1;
    const uint32_t order = qwrEventOrder(*data20);
    uint32_t size = 0;
    if (!ReadU32(fd, order, &size)) return -1;
    if (size == 0) return 0;
    if (size < 8) return -1;
    ev->cs_chunk_bytes += size;
    uint8_t* buf = nullptr;
    qwaxRC rc = ReadChunkBytes(fd, size - 4u, &buf);
    if (rc != 0) return rc;
    qwrCursor cur(buf, size - 4u, order);
    const uint32_t n = cur.u32();
    // Each name takes at least its NUL.
    if (n > cur.remaining()) rc = -1;
    if (rc == 0) rc = CheckAndGetEnoughCallStackStrArr(n);
    for (uint32_t k = 0; k < n && rc == 0; ++k) {
        size_t len = 0;
        const char* name = cur.cstr(&len);
        if (!cur.ok()) {
            rc = -1;  // a name must end inside its chunk
            break;
        }
        char* copy = static_cast<char*>(qwrMalloc(len + 1, "qwrStrVm"));
        if (copy == nullptr) {
            sysWarn("Memory is exhausted: failed to allocate VM.\n");
            rc = -3;
            break;
        }
        std::memcpy(copy, name, len + 1);
        ev->cs_str[ev->cs_str_count++] = copy;
    }
    qwrFree(buf);
    return rc;
}

qwaxRC qwrDisk::ReadCallStackBlkLayout(int fd) {
    qwrEventDataState* ev = qwrEventsOf(this);
    if (ev == nullptr) return -1;
    qwrData20& d = *data20;
    const uint32_t order = qwrEventOrder(d);
    uint32_t size = 0;
    if (!ReadU32(fd, order, &size)) return -1;
    if (size == 0) return 0;
    ev->cs_chunk_bytes += size;
    if (size < 8) return -1;
    uint32_t m = 0;
    if (!ReadU32(fd, order, &m)) return -1;
    if (m == 0) return 0;
    uint8_t* buf = nullptr;
    qwaxRC rc = ReadChunkBytes(fd, size - 8u, &buf);
    if (rc != 0) return rc;
    // Each block takes at least an offset byte and a length byte.
    if (uint64_t{m} * 2 > size - 8u) rc = -1;
    if (rc == 0) rc = CheckAndGetEnoughCallStackBlkArr(m);
    if (rc != 0) {
        qwrFree(buf);
        return rc;
    }
    uint64_t base = 0;
    if (!qwrEventFileLive(d)) {
        if (d.fixed_hdr.checkpoint > 16)
            base = qwaxOffToU64(d.close_hdr.stack_blk_layout_uoff, d.machine_endian_type) - 8;
        else
            base = qwaxOffToU64(d.close_hdr.stack_table_uoff, d.machine_endian_type) + ev->cs_chunk_bytes - 8;
    }
    qwrData20::BlkLayoutArr& a = d.call_stack_blk_layouts;
    qwrCursor cur(buf, size - 8u, order);
    uint8_t codes = 0;
    for (uint32_t j = 0; j < m; ++j) {
        const unsigned code = qwrEventNibble(cur, j, m, codes);
        const uint64_t off = cur.uintCode(code & 3u);
        const unsigned lc = (code >> 2) & 3u;
        const uint32_t len = lc == 3 ? 0 : static_cast<uint32_t>(cur.uintCode(lc));
        a.arr[a.read_count + j] = qwaxBlkLayout{qwaxOffFromU64(off + base, d.machine_endian_type), len, 0};
    }
    qwrFree(buf);
    if (!cur.ok()) return -1;  // the blocks of this chunk are not counted
    a.read_count += m;
    d.total_call_stack_blk_count = a.read_count;
    return 0;
}

qwaxRC qwrDisk::ReadEventCallStackData(int fd) {
    qwrEventDataState* ev = qwrEventsOf(this);
    if (ev == nullptr) return -1;
    qwrData20& d = *data20;
    const uint32_t order = qwrEventOrder(d);
    const bool live = qwrEventFileLive(d);
    for (;;) {
        // The writer of a live file appends a triple at a time, so a read
        // may find the last one cut off. What such a triple added is taken
        // back and the descriptor put back to its start: the next read
        // takes the triple whole, and its names and blocks are not listed
        // twice.
        const TablesMark mark(*ev, d);
        const int64_t start = live ? vfdLseek(fd, 0, SEEK_CUR) : 0;
        qwaxRC rc = ReadCallStackStrTable(fd);
        if (rc == 0) rc = ReadCallStackBlkLayout(fd);
        uint32_t marker = 0;
        if (rc == 0 && !ReadU32(fd, order, &marker)) rc = -1;
        if (rc != 0) {
            if (live && start >= 0) {
                mark.Restore(*ev, d);
                (void)vfdLseek(fd, start, SEEK_SET);
            }
            return rc;
        }
        if (marker == kBatchEnd) break;
    }
    return 0;
}

qwaxRC qwrDisk::ReadEventCallStackDataFromBatchQwax() {
    qwrEventDataState* ev = qwrEventsOf(this);
    if (ev == nullptr) return -1;
    qwrData20& d = *data20;
    if (!qwrHasAnySession() || d.flush_hdr.event_tree_enable != 1 || d.flush_hdr.has_call_stack != 1) return 0;
    if (!IsSyncControlOkay() || qwrEventOverwritten(d)) return -1;
    if (qwrEventFileLive(d)) {
        int* slot = &d.svc.tmp_fd[QWAX_TMP_CALL_STACK];
        if (FlushTemporalFile(slot, QWAX_TMP_CALL_STACK, 0) != 0) return -1;
        if (*slot < 0) return 0;
        const int64_t size = qwrEventFdSize(*slot);
        if (size < 0 || ev->cs_read_pos >= static_cast<uint64_t>(size)) return 0;
        if (vfdLseek(*slot, static_cast<int64_t>(ev->cs_read_pos), SEEK_SET) < 0) return -1;
        const qwaxRC rc = ReadEventCallStackData(*slot);
        // After a failure the descriptor stands at the start of the triple
        // that could not be read: the triples before it stay read.
        const int64_t here = vfdLseek(*slot, 0, SEEK_CUR);
        if (here > 0) ev->cs_read_pos = static_cast<uint64_t>(here);
        return rc;
    }
    if (ev->cs_batch_done) return 0;
    const uint64_t area = qwaxOffToU64(d.close_hdr.stack_table_uoff, d.machine_endian_type);
    if (area == 0 || area > static_cast<uint64_t>(INT64_MAX)) return 0;
    const int fd = d.data_fd;
    if (vfdLseek(fd, static_cast<int64_t>(area), SEEK_SET) < 0) return -1;
    UpDateCallStackBlkOffHasBeenRead();
    ev->cs_batch_done = true;
    uint64_t size = 0;
    if (IsSupportRead64bTmpFile()) {
        size = Get64bTmpFileSizeFromFile(fd);
    } else {
        uint32_t small = 0;
        if (!ReadU32(fd, qwrEventOrder(d), &small)) return -1;
        size = small;
    }
    if (ev->cs_read_pos >= size + 8) return 0;
    const int64_t start = vfdLseek(fd, 0, SEEK_CUR);
    if (start < 0 || vfdLseek(fd, start + static_cast<int64_t>(ev->cs_read_pos - 8), SEEK_SET) < 0) return -1;
    const qwaxRC rc = ReadEventCallStackData(fd);
    if (rc != 0) return rc;
    const int64_t here = vfdLseek(fd, 0, SEEK_CUR);
    if (here >= start) ev->cs_read_pos = static_cast<uint64_t>(here - start) + 8;
    return 0;
}

qwaxRC qwrDisk::ReadEventCallStackBlkOffArrAndStrTable() {
    qwrEventDataState* ev = qwrEventsOf(this);
    if (ev == nullptr) return -1;
    qwrData20& d = *data20;
    if (d.fixed_hdr.checkpoint > 16) return ReadEventCallStackDataFromBatchQwax();
    const uint64_t area = qwaxOffToU64(d.close_hdr.stack_table_uoff, d.machine_endian_type);
    if (area == 0 || ev->cs_single_done) return 0;
    if (!IsSyncControlOkay() || qwrEventOverwritten(d)) return -1;
    if (qwrEventFileLive(d)) {
        sysWarn("Event QWAX doesn't support interactive mode.\n");
        return -1;
    }
    if (area > static_cast<uint64_t>(INT64_MAX) || vfdLseek(d.data_fd, static_cast<int64_t>(area), SEEK_SET) < 0)
        return -1;
    // The area is read again by the next call after a failure: what this
    // read added is taken back first.
    const TablesMark mark(*ev, d);
    qwaxRC rc = ReadCallStackStrTable(d.data_fd);
    if (rc == 0) rc = ReadCallStackBlkLayout(d.data_fd);
    if (rc != 0) {
        mark.Restore(*ev, d);
        return rc;
    }
    ev->cs_single_done = true;
    return 0;
}

qwaxRC qwrDisk::ReadEventCallStackArrByQwaxLogUOff(const qwaxLogUOff& off, qwaxEventCallStack*& frames,
                                                   unsigned& count) {
    frames = nullptr;
    count = 0;
    qwrEventDataState* ev = qwrEventsOf(this);
    if (ev == nullptr) return -1;
    qwrData20& d = *data20;
    if (ev->cs_sbuf == nullptr) {
        const qwaxRC rc = AllocScanBuf(&ev->cs_sbuf, QWR_SBUF_TYPE_VAR);
        if (rc != 0 || ev->cs_sbuf == nullptr) {
            ev->cs_sbuf = nullptr;
            return rc != 0 ? rc : -3;
        }
        ev->cs_sbuf->stream = QWR_SBUF_STREAM_CALL_STACK;
    }
    qwrScanBuf* s = ev->cs_sbuf;
    const bool live = qwrEventFileLive(d);
    if (live && FlushTemporalFile(&d.svc.tmp_fd[QWAX_TMP_CALL_STACK_DATA], QWAX_TMP_CALL_STACK_DATA, 0) != 0)
        return -1;
    unsigned blk = 0, inBlk = 0;
    if ((d.machine_endian_type == 2 ? GetBlkIdxBlkOffByLogUOff_BigFmt4b(&blk, &inBlk, &off, s)
                                    : GetBlkIdxBlkOffByLogUOff_LtlFmt4b(&blk, &inBlk, &off, s)) != 0)
        return -1;
    // Only blocks the layout describes.
    if (blk >= d.call_stack_blk_layouts.read_count) {
        sysWarn("Failed to find the event call stack location.\n");
        return -1;
    }
    const uint8_t prevSrc = s->src_kind;
    s->src_kind = live ? 3 : 0;
    // A block read from the other source is not the one wanted.
    if (prevSrc != s->src_kind) InvalidateSbuf(s);
    SetBlkIdxBlkOff(s, blk, inBlk, 0);
    qwaxRC rc = DecompressBlk(s);
    uint32_t n = 0;
    if (rc == 0) rc = ReadUnsigned(s, 4, &n);
    if (rc == 0 && n == 0) {
        sysWarn("ReadEventCallStackArrByQwaxLogUOff(): call_stack_arr_size can not be 0.\n");
        rc = -1;
    }
    // Each frame takes at least an index byte and a line byte.
    if (rc == 0 && uint64_t{n} * 2 > BytesLeftInStream(s)) rc = -1;
    qwaxEventCallStack* arr = nullptr;
    if (rc == 0) {
        arr = static_cast<qwaxEventCallStack*>(qwrCalloc(n, sizeof(qwaxEventCallStack), "qwrEventCallStack"));
        if (arr == nullptr) {
            sysWarn("Memory has been exhausted.\n");
            rc = -3;
        }
    }
    uint32_t prev = 0;
    uint8_t mask = 0;
    for (uint32_t i = 0; i < n && rc == 0; ++i) {
        if (i % 4 == 0) rc = ReadOneByte(s, &mask);
        if (rc != 0) break;
        const unsigned code = (mask >> (2 * (i % 4))) & 3u;
        uint32_t idx = prev;
        if (code == 3) {
            sysWarn("ReadEventCallStackArrByQwaxLogUOff(): file_no mask error.\n");
        } else {
            rc = ReadUnsigned(s, qwrWidthOfCode(code), &idx);
            if (rc != 0) break;
        }
        if (idx < ev->cs_str_count) {
            arr[i].file_name = ev->cs_str[idx];
        } else {
            sysWarn("The call stack file_no is beyond the max string array size.\n");
            arr[i].file_name = nullptr;
        }
        prev = idx;
    }
    for (uint32_t i = 0; i < n && rc == 0; ++i) {
        if (i % 4 == 0) rc = ReadOneByte(s, &mask);
        if (rc != 0) break;
        const unsigned code = (mask >> (2 * (i % 4))) & 3u;
        uint32_t line = 0;
        if (code == 3)
            sysWarn("ReadEventCallStackArrByQwaxLogUOff(): line_no mask error.\n");
        else
            rc = ReadUnsigned(s, qwrWidthOfCode(code), &line);
        arr[i].line_no = line;
    }
    s->src_kind = prevSrc;
    if (rc != 0) {
        // A block that could not be read ends the frames: nothing is kept.
        qwrFree(arr);
        return rc;
    }
    frames = arr;
    count = n;
    return 0;
}

qwaxRC qwrDisk::GetEventCallStackByEventId(int64_t id, qwaxEventCallStack*& frames, unsigned& count) {
    frames = nullptr;
    count = 0;
    qwrEventDataElem* rec = nullptr;
    qwaxRC rc = GetEventDataById(id, rec);
    if (rc != 0) return rc;
    if (rec->callstack == nullptr) return -1;
    {
        qwrSyncControlGuard lock(this);
        rc = ReadEventCallStackBlkOffArrAndStrTable();
    }
    if (rc != 0) return rc;
    qwaxEventCallStack** slot = nullptr;
    uint32_t* n = nullptr;
    const qwaxLogUOff* off = nullptr;
    if (rec->type == 1) {
        auto* cs = static_cast<qwrEventCallStackData*>(rec->callstack);
        const bool begin = id == rec->id;
        if (!(rec->callstack_flags & (begin ? 4 : 8))) return 0;
        slot = begin ? &cs->begin_frames : &cs->end_frames;
        n = begin ? &cs->begin_count : &cs->end_count;
        off = begin ? &cs->begin_off : &cs->end_off;
    } else {
        auto* cs = static_cast<qwrEventCallStackDataOne*>(rec->callstack);
        if (!(rec->callstack_flags & 4)) return 0;
        slot = &cs->frames;
        n = &cs->count;
        off = &cs->off;
    }
    if (*slot == nullptr) {
        unsigned got = 0;
        rc = ReadEventCallStackArrByQwaxLogUOff(*off, *slot, got);
        if (rc != 0) return rc;
        *n = got;
    }
    frames = *slot;
    count = *n;
    return 0;
}
