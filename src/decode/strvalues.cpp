// String values: the string areas of the data file and of every split
// value-change file read incrementally into their arrays (plain, or as
// compressed side-data blocks), and the string hash through which texts are
// interned at run time. The layout is described in decode/vclists.h.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "decode/vclists.h"
#include "decode/vclists_internal.h"
#include "file/chainlog.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "file/services.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/hash.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/pool.h"
#include "sys/qwaxoff.h"
#include "sys/workbuf.h"

namespace {

// Room made for the string pointers at a time: the array grows with the
// strings really found, never straight to a count read from a header.
constexpr uint32_t kArrStep = 4096;
// The longest string the readers store.
constexpr uint64_t kMaxStrLen = 0x40000000;
constexpr size_t kHashBuckets = 2048;

// One string area as the readers see it.
struct AreaDesc {
    qwrStrArea* area = nullptr;
    unsigned n = 0;            // 0 the data file, i split file i
    uint64_t size = 0;         // bytes, the prefix and the plain strings counted
    uint64_t offset = 0;       // in a finished file
    bool compressed = false;   // side-data blocks (finished files only)
    int fd = -1;               // the data or split file
    int* slot = nullptr;       // the ".str" companion's descriptor
};

// The area size is 64 bits split over two headers: the high word is taken only when the extended
// close header is present, and otherwise counts as 0. A high word of 1 and a low word of 0x10 give
// 0x100000010 bytes.
uint64_t MainAreaSize(const qwrData20& d) {
    const uint64_t hi = qwrVclHasExtendClose(d) ? d.extend_close_hdr.size_str_file_hi : 0;
    return hi << 32 | d.flush_hdr.size_str_file;
}

// The string count an area may reach.
uint32_t CountLimit(const qwrData20& d, unsigned n) {
    // This is the live header count, which ProbeInStrHT raises by one before it stores a new text.
    if (n == 0) return d.flush_hdr.str_count_str_file;
    // A split index past the loaded lists yields 0, and with a limit of 0 BuildOneString refuses
    // every string.
    return n <= d.vcl->split_count && d.vcl->split != nullptr ? d.vcl->split[n - 1].strings.count_str_file : 0;
}

qwrStrArea* AreaOf(qwrData20& d, unsigned n) {
    if (n == 0) return &d.vcl->strings;
    qwrSplitLists* sl = qwrVclSplit(d, n);
    return sl != nullptr ? &sl->strings : nullptr;
}

// The area of the data file (n 0) or of split file n: false when there is
// none (no such split file, or a finished split file without an area).
bool Describe(qwrData20& d, unsigned n, AreaDesc* a) {
    a->n = n;
    if (n == 0) {
        a->area = &d.vcl->strings;
        a->size = MainAreaSize(d);
        // A negative converted offset is clamped to 0 before the cast, which would otherwise turn
        // it into a huge unsigned position.
        a->offset = static_cast<uint64_t>(std::max<int64_t>(0, qwaxOffToOffT(d.close_hdr.string_file_uoff, d.machine_endian_type)));
        a->compressed = (d.flush_hdr.cmpr_flags & 0x3) != 0;
        a->fd = d.data_fd;
        a->slot = &d.svc.tmp_fd[QWAX_TMP_STR];
        return true;
    }
    qwrSplitHdr h;
    qwrSplitLists* sl = qwrVclSplit(d, n);
    if (sl == nullptr || !qwrVclReadSplitHdr(d, n, &h)) return false;
    // The count is copied out of the header before anything is read, because CountLimit takes the
    // limit of a split area from this field.
    sl->strings.count_str_file = h.str_count_str_file;
    // In a finished split file a start offset of 0 means that it has no string area. While the
    // data is live the offset is not used, since ReadPlainArea then reads the companion file from
    // its start.
    if (!qwrVclIsLive(d) && h.start_off_str_file == 0) return false;
    a->area = &sl->strings;
    a->size = uint64_t{h.size_str_file_hi} << 32 | h.size_str_file;
    a->offset = h.start_off_str_file;
    a->compressed = (h.cmpr_flags & 0x3) != 0;
    a->fd = d.vc_qwax_blk_data[n - 1].fd;
    a->slot = &sl->str_fd;
    return true;
}

// Room for at least want pointers (within the area's count), keeping the
// strings stored: 0 or -3.
qwaxRC GrowArr(qwrData20& d, qwrStrArea& a, unsigned n, uint64_t want) {
    // Asking for nothing still yields a one-pointer array, so that arr is non-null for an empty
    // area; BuildOneString rejects an area whose arr is null.
    if (want == 0) want = 1;
    if (a.arr != nullptr && a.cap >= want) return 0;
    auto* arr = static_cast<char**>(qwrCalloc(static_cast<size_t>(want), sizeof(char*), "qwrDisk::CheckAndGetEnoughStrVCArr"));
    if (arr == nullptr) {
        sysWarn("Failed to allocate string value change array.\n");
        return -3;
    }
    // Only the pointers move to the new array; the strings stay where they are. A char** fetched
    // before the growth is stale once the old array is freed below.
    if (a.arr != nullptr && a.curr_idx_str_vc_arr != 0) std::memcpy(arr, a.arr, a.curr_idx_str_vc_arr * sizeof(char*));
    qwrFree(a.arr);
    a.arr = arr;
    // The narrowing loses nothing, because callers cap want at the 32-bit count from CountLimit.
    a.cap = static_cast<uint32_t>(want);
    // str_values mirrors the data file's array and has to follow it here, as the array it pointed
    // to has just been freed.
    if (n == 0) d.str_values = arr;
    return 0;
}

// Compares texts only, so a key built on the stack with any idx finds the stored element. A null
// string equals nothing, not even another null.
int StrElemEqual(const void* elem, const void* key) {
    const char* a = static_cast<const qwrStrElem*>(elem)->str;
    const char* b = static_cast<const qwrStrElem*>(key)->str;
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// Hashes the text alone, in step with StrElemEqual: elements that compare equal must land in the
// same bucket.
unsigned StrElemHash(const void* key, const sysHashStruct* table) {
    return sysHashStr(static_cast<const qwrStrElem*>(key)->str, table);
}

// Walks the bytes of an area: every NUL ends a string, which is stored; the
// bytes of a string not ended yet are carried to the next bytes fed (the
// next chunk or block). committed() is the area position behind the last
// string stored.
class StrWalker {
public:
    // committed_ starts at the position the walk starts from, so a walk that stores nothing does
    // not move the reader's position.
    StrWalker(qwrDisk& disk, qwrBufferPool* pool, unsigned n, uint64_t at)
        : disk_(disk), pool_(pool), n_(n), committed_(at) {}
    ~StrWalker() {
        // carry_ is null when Begin was not called or failed, and there is then nothing to give
        // back to the pool.
        if (carry_ != nullptr) pool_->ReleaseBuffer(carry_);
    }
    StrWalker(const StrWalker&) = delete;
    StrWalker& operator=(const StrWalker&) = delete;

    // Must succeed before the first Feed: Carry writes to carry_ without testing it.
    qwaxRC Begin() {
        if (pool_ == nullptr || pool_->GetBuffer(&carry_) != 0) {
            carry_ = nullptr;
            sysWarn("Memory is exhausted: failed to allocate a buffer.\n");
            return -1;
        }
        return 0;
    }

    // The bytes p[0 .. len) of the area, the first at area position at.
    qwaxRC Feed(char* p, size_t len, uint64_t at) {
        size_t i = 0;
        while (i < len) {
            auto* nul = static_cast<char*>(std::memchr(p + i, 0, len - i));
            // No NUL is left in these bytes, so the rest is the start of a string that ends in a
            // later feed. It is saved now because the caller reuses its buffer for the next bytes.
            if (nul == nullptr) return Carry(p + i, len - i);
            const size_t k = static_cast<size_t>(nul - p);
            qwaxRC rc;
            if (carrying_) {
                // The length includes the NUL, which makes the carry buffer a complete C string
                // for BuildOneString.
                rc = Carry(p + i, k - i + 1);
                if (rc == 0) rc = disk_.BuildOneString(carry_->data, nullptr, n_);
                // The carry state is cleared whether or not the string was stored, so the next
                // string starts at the front of the buffer.
                carrying_ = false;
                carried_ = 0;
            } else {
                rc = disk_.BuildOneString(p + i, nullptr, n_);
            }
            if (rc != 0) return rc;
            // Moves only after a string is stored. With "ab\0cd" fed at 8, "ab" is stored,
            // committed_ becomes 11 and "cd" is carried; "e\0" fed at 13 then stores "cde" and
            // moves it to 15.
            committed_ = at + k + 1;
            i = k + 1;
        }
        return 0;
    }

    uint64_t committed() const { return committed_; }

private:
    qwaxRC Carry(const char* p, size_t len) {
        // Checked before the buffer grows, so that a file without NULs cannot make the carry grow
        // without bound.
        if (carried_ + len > kMaxStrLen) {
            sysWarn("Incorrect file format.\n");
            return -1;
        }
        // One enlargement may not be enough for the new bytes, hence the loop.
        while (carried_ + len > carry_->len) {
            if (pool_->EnlargeBuffer(carry_) != 0) return -1;
        }
        std::memcpy(carry_->data + carried_, p, len);
        carried_ += len;
        carrying_ = true;
        return 0;
    }

    qwrDisk& disk_;
    qwrBufferPool* pool_;
    unsigned n_;
    uint64_t committed_;
    qwrBufferRec* carry_ = nullptr;
    size_t carried_ = 0;
    bool carrying_ = false;
};

// The string scan buffer of the reader data: 0, or the allocation's failure.
qwaxRC StrScanBuf(qwrDisk& disk, qwrData20& d, char** area) {
    // The buffer is allocated on first use, kept with the reader data and shared by the plain and
    // the compressed reader, so its contents last only until the next area is read.
    if (d.vcl->str_sbuf == nullptr) {
        const qwaxRC rc = disk.AllocScanBuf(&d.vcl->str_sbuf);
        if (rc != 0) return rc;
    }
    disk.InvalidateSbuf(d.vcl->str_sbuf);
    *area = reinterpret_cast<char*>(d.vcl->str_sbuf->data_area());
    return 0;
}

// Seeks to the first unread byte and feeds the walker one scan buffer at a time. Strings already
// stored are not read again, which keeps indexes stable when a growing area is read repeatedly.
qwaxRC ReadPlainArea(qwrDisk& disk, qwrData20& d, const AreaDesc& a) {
    qwrStrArea& ar = *a.area;
    int fd = a.fd;
    int64_t base = static_cast<int64_t>(a.offset);
    if (qwrVclIsLive(d)) {
        // While the data is live the strings are read from the companion file, which is flushed
        // first; its descriptor is taken from the slot only after that call.
        if (disk.FlushTemporalFile(a.slot, QWAX_TMP_STR, a.n) != 0) return -1;
        fd = *a.slot;
        base = 0;  // the companion holds the area from its prefix on
    }
    uint64_t pos = ar.read_pos;
    // The prefix is no string data. Walking it would store bogus strings and shift the index of
    // every real one.
    if (qwrVclPrefixed(d) && pos < QWR_VCL_PREFIX) pos = QWR_VCL_PREFIX;
    // Nothing lies behind the prefix or the last position. Setting read_pos to the size lets
    // ReadArea return at once next time.
    if (pos >= a.size) {
        ar.read_pos = a.size;
        return 0;
    }
    if (fd < 0 || vfdLseek(fd, base + static_cast<int64_t>(pos), SEEK_SET) != base + static_cast<int64_t>(pos))
        return -1;
    // The pointer array must exist before the walk, since BuildOneString grows an array but does
    // not create the first one.
    qwaxRC rc = a.n == 0 ? disk.CheckAndGetEnoughStrVCArr() : disk.CheckAndGetEnoughStrVCArr(a.n);
    char* chunk = nullptr;
    if (rc == 0) rc = StrScanBuf(disk, d, &chunk);
    if (rc != 0) return rc;
    StrWalker walker(disk, d.dynamic_buf_pool, a.n, pos);
    if ((rc = walker.Begin()) != 0) return rc;
    while (pos < a.size) {
        const size_t len = static_cast<size_t>(std::min<uint64_t>(a.size - pos, QWR_SBUF_DATA_SIZE));
        if (!vfdReadExact(fd, chunk, len)) {
            if (a.n != 0) sysWarn("Failed to read temp string file.\n");
            // Leaves the loop instead of returning, so that the strings stored so far are still
            // recorded in read_pos and a retry does not store them twice.
            rc = -1;
            break;
        }
        if ((rc = walker.Feed(chunk, len, pos)) != 0) break;
        pos += len;
    }
    // The strings stored count as read; a string the writer has not ended
    // yet is read again next time.
    ar.read_pos = rc == 0 && !qwrVclIsLive(d) ? a.size : walker.committed();
    return rc;
}

// The area is a run of blocks, each a 32-bit length in the file's byte order followed by that many
// compressed bytes, and a length of 0 ends it. A read starts at the first block again, because
// read_pos counts decompressed bytes and does not tell where a block begins in the file.
qwaxRC ReadCompressedArea(qwrDisk& disk, qwrData20& d, const AreaDesc& a) {
    qwrStrArea& ar = *a.area;
    const uint64_t prefix = qwrVclPrefixed(d) ? QWR_VCL_PREFIX : 0;
    const int64_t at = static_cast<int64_t>(a.offset + prefix);
    if (a.fd < 0 || vfdLseek(a.fd, at, SEEK_SET) != at) return -1;
    qwrBlkCfgRow row;
    if (!qwrSideDataRow(d, &row)) return -1;
    qwaxRC rc = a.n == 0 ? disk.CheckAndGetEnoughStrVCArr() : disk.CheckAndGetEnoughStrVCArr(a.n);
    char* out = nullptr;
    if (rc == 0) rc = StrScanBuf(disk, d, &out);
    if (rc != 0) return rc;
    StrWalker walker(disk, d.dynamic_buf_pool, a.n, std::max(ar.read_pos, prefix));
    if ((rc = walker.Begin()) != 0) return rc;
    // Two buffers are in use: blk takes the compressed bytes from the file and out, the shared
    // scan buffer, the decompressed ones.
    qwrScanBuf* blk = nullptr;
    if (disk.AllocScanBuf(&blk) != 0) {
        std::fputs("Scan buffer allocation failed.\n", stderr);
        return -1;
    }
    // Decompressed bytes whose strings are already stored. With 150 to skip and two blocks of 100
    // bytes, the first block is dropped and leaves 50; the second is fed from its byte 50, at area
    // position prefix + 150.
    uint64_t skip = ar.read_pos > prefix ? ar.read_pos - prefix : 0;
    uint64_t dpos = prefix;  // area position of the next decompressed byte
    const uint32_t order = d.fixed_hdr.byte_order;
    uint8_t word[4];
    rc = vfdReadExact(a.fd, word, sizeof word) ? 0 : -1;
    for (uint32_t len = rc == 0 ? qwrLoadU32(word, order) : 0; rc == 0 && len != 0;) {
        uint32_t produced = 0;
        // The length comes from the file, so it is checked against the buffer size before that
        // many bytes are read into blk.
        if (len > QWR_SBUF_DATA_SIZE || !vfdReadExact(a.fd, blk->data_area(), len) ||
            qwrDecompressSideBlock(qwrVclCmpObj(d), row, blk->data_area(), len, reinterpret_cast<uint8_t*>(out),
                                   QWR_SBUF_DATA_SIZE, &produced) != QWR_SIDE_BLK_OK) {
            sysWarn("Failed to read the compressed string file.\n");
            rc = -1;
            break;
        }
        // Equality belongs here: a block that ends exactly where the last read stopped has no new
        // bytes.
        if (produced <= skip) {
            skip -= produced;  // read before
        } else {
            rc = walker.Feed(out + skip, produced - skip, dpos + skip);
            skip = 0;
        }
        // Advances by the full decompressed size, skipped bytes included, so that positions passed
        // to Feed stay area positions.
        dpos += produced;
        if (rc == 0) rc = vfdReadExact(a.fd, word, sizeof word) ? 0 : -1;
        if (rc == 0) len = qwrLoadU32(word, order);
    }
    // Failures inside the loop end it rather than return, so this one call frees the block buffer
    // for all of them.
    qwrDisk::FreeScanBuf(&blk);
    // After a failure the position covers the strings that were stored and never moves back, so
    // the next attempt skips them.
    ar.read_pos = rc == 0 ? a.size : std::max(ar.read_pos, walker.committed());
    return rc;
}

// Brings one area up to date.
qwaxRC ReadArea(qwrDisk& disk, qwrData20& d, const AreaDesc& a, bool compressed) {
    qwrStrArea& ar = *a.area;
    // Tested before the validity check, so an area that is fully read still reports success when
    // the data is no longer valid.
    if (ar.read_pos == a.size) return 0;
    if (d.validity != QWR_D20_VALID) return -1;
    // The position can lie past the end only if the size in the header is smaller than what was
    // already read; the stored strings then no longer match the area.
    if (ar.read_pos > a.size) {
        sysWarn(a.n == 0 ? "String file size >= flush header string file size in ReadStringTypeVC().\n"
                         : "String file size >= flush header string file size in ReadStringTypeVC(vc_qwax_idx).\n");
        return -1;
    }
    return compressed ? ReadCompressedArea(disk, d, a) : ReadPlainArea(disk, d, a);
}

}  // namespace

// ---- reading the areas -------------------------------------------------------------------------

bool qwrDisk::ExistStringTypeVC() {
    // Looks at the counts in the headers only; no string is read. A split file whose header cannot
    // be read is passed over.
    qwrData20* d = qwrVclData(this);
    if (d == nullptr) return false;
    if (d->flush_hdr.str_count_str_file > 0) return true;
    for (unsigned i = 1; i <= qwrVclSplitCount(*d); ++i) {
        qwrSplitHdr h;
        if (qwrVclReadSplitHdr(*d, i, &h) && h.str_count_str_file > 0) return true;
    }
    return false;
}

// Brings the split files up to date first, then the data file. The first failure ends the call,
// but areas finished before it keep their strings and positions, so a repeated call passes them
// quickly.
qwaxRC qwrDisk::ReadStringTypeVC() {
    qwrData20* d = qwrVclData(this);
    if (d == nullptr) return -1;
    for (unsigned i = 1; i <= qwrVclSplitCount(*d); ++i) {
        const qwaxRC rc = ReadStringTypeVC(i);
        if (rc != 0) return rc;
    }
    AreaDesc a;
    // The result can be ignored, because Describe always succeeds for index 0.
    Describe(*d, 0, &a);
    // The compression flags matter only in a finished file; live data is read plain from the
    // companion.
    if (a.compressed && !qwrVclIsLive(*d)) return ReadCompressedStrFileVC();
    return ReadArea(*this, *d, a, false);
}

qwaxRC qwrDisk::ReadStringTypeVC(unsigned vcQwaxIdx) {
    qwrData20* d = qwrVclData(this);
    if (d == nullptr || vcQwaxIdx == 0) return -1;
    AreaDesc a;
    // An index within the split count that has no area to describe is no error, there is just
    // nothing to read. An index beyond the count is one.
    if (!Describe(*d, vcQwaxIdx, &a)) return vcQwaxIdx <= qwrVclSplitCount(*d) ? 0 : -1;
    return a.compressed && !qwrVclIsLive(*d) ? ReadCompressedStringFileVC(vcQwaxIdx)
                                            : ReadUncompressedStringFileVC(vcQwaxIdx);
}

// Covers the data file's own area only; the split files are left to ReadStringTypeVC.
qwaxRC qwrDisk::ReadCompressedStrFileVC() {
    qwrData20* d = qwrVclData(this);
    if (d == nullptr) return -1;
    AreaDesc a;
    Describe(*d, 0, &a);
    return ReadArea(*this, *d, a, true);
}

qwaxRC qwrDisk::ReadCompressedStringFileVC(unsigned vcQwaxIdx) {
    qwrData20* d = qwrVclData(this);
    AreaDesc a;
    // Unlike ReadStringTypeVC with an index, a split file without an area is a failure here.
    if (d == nullptr || vcQwaxIdx == 0 || !Describe(*d, vcQwaxIdx, &a)) return -1;
    return ReadArea(*this, *d, a, true);
}

qwaxRC qwrDisk::ReadUncompressedStringFileVC(unsigned vcQwaxIdx) {
    qwrData20* d = qwrVclData(this);
    AreaDesc a;
    if (d == nullptr || vcQwaxIdx == 0 || !Describe(*d, vcQwaxIdx, &a)) return -1;
    return ReadArea(*this, *d, a, false);
}

// ---- storing strings ------------------------------------------------------------------------------

qwaxRC qwrDisk::CheckAndGetEnoughStrVCArr() {
    qwrData20* d = qwrVclData(this);
    if (d == nullptr) return -1;
    qwrStrArea& a = d->vcl->strings;
    // Leaves room for up to 4096 more strings, capped by the header count: with 5000 stored and a
    // count of 10000 the array gets room for 9096, with a count of 5010 only for 5010.
    return GrowArr(*d, a, 0, std::min<uint64_t>(CountLimit(*d, 0), uint64_t{a.curr_idx_str_vc_arr} + kArrStep));
}

qwaxRC qwrDisk::CheckAndGetEnoughStrVCArr(unsigned vcQwaxIdx) {
    qwrData20* d = qwrVclData(this);
    if (d == nullptr || vcQwaxIdx == 0) return -1;
    qwrStrArea* a = AreaOf(*d, vcQwaxIdx);
    if (a == nullptr) return -1;
    return GrowArr(*d, *a, vcQwaxIdx,
                   std::min<uint64_t>(CountLimit(*d, vcQwaxIdx), uint64_t{a->curr_idx_str_vc_arr} + kArrStep));
}

qwaxRC qwrDisk::BuildOneString(char* str, qwrStrElem** found) { return BuildOneString(str, found, 0); }

// Appends a private copy of the text to the area and, for the data file with the hash set up,
// enters it there. The array slot is filled and the count raised last, after every step that can
// fail, so a failed call does not use up an index.
qwaxRC qwrDisk::BuildOneString(char* str, qwrStrElem** found, unsigned vcQwaxIdx) {
    if (found != nullptr) *found = nullptr;
    qwrData20* d = qwrVclData(this);
    if (d == nullptr || str == nullptr) return -1;
    qwrStrArea* a = AreaOf(*d, vcQwaxIdx);
    if (a == nullptr || a->arr == nullptr) return -1;
    const uint32_t limit = CountLimit(*d, vcQwaxIdx);
    // The count in the header is a hard limit. A caller adding a string at run time has to raise
    // it first, as ProbeInStrHT does.
    if (a->curr_idx_str_vc_arr >= limit) {
        sysWarn("curr_idx_str_vc_arr can't > string count_str_file in BuildOneString().\n");
        return -1;
    }
    qwrVCListsData& v = *d->vcl;
    // Opened by whichever comes first, storing a string or InitializeStrHT, and then shared by
    // both.
    if (v.str_vm == nullptr && (v.str_vm = sysVmOpen("qwrStrVm")) == nullptr) {
        sysWarn("Memory is exhausted: failed to allocate VM.\n");
        return -3;
    }
    const size_t len = std::strlen(str);
    // Keeps the longest length seen over all areas, without the NUL; a length beyond 32 bits is
    // recorded as UINT32_MAX.
    if (len > d->svc.max_str_vc_len) d->svc.max_str_vc_len = static_cast<uint32_t>(std::min<size_t>(len, UINT32_MAX));
    if (qwrInitVm(qwaxVM_value_change) == nullptr) return -3;
    // The text is copied because str often points into a scan or carry buffer that the next bytes
    // overwrite.
    auto* copy = static_cast<char*>(qwrMalloc(len + 1, "qwrDisk::BuildOneString"));
    if (copy == nullptr) {
        sysWarn("Memory is exhausted: failed to allocate VM.\n");
        return -3;
    }
    std::memcpy(copy, str, len + 1);
    if (a->curr_idx_str_vc_arr >= a->cap) {
        // Doubles the array, with at least 16 pointers and never more than the limit: a capacity
        // of 4096 grows to 8192, or to 5000 if that is the count.
        const uint64_t want = std::min<uint64_t>(limit, std::max<uint64_t>(uint64_t{a->cap} * 2, 16));
        const qwaxRC rc = GrowArr(*d, *a, vcQwaxIdx, want);
        if (rc != 0) {
            // The copy is in neither the array nor the hash yet, so it is freed here or lost.
            qwrFree(copy);
            return rc;
        }
    }
    // Only the data file's strings are interned; indexes of split files belong to their own arrays
    // and would be ambiguous in one table.
    if (vcQwaxIdx == 0 && v.str_ht.buckets != nullptr) {
        // The hash keeps the first string of each text; a later equal one
        // gets its own index but no element.
        qwrStrElem key{nullptr, nullptr, copy, 0};
        auto* e = static_cast<qwrStrElem*>(sysHashLookup(&v.str_ht, &key));
        if (e == nullptr) {
            e = static_cast<qwrStrElem*>(sysGetPool(v.str_elem_pool));
            if (e == nullptr) {
                qwrFree(copy);
                return -3;
            }
            *e = qwrStrElem{nullptr, nullptr, copy, a->curr_idx_str_vc_arr};
            sysHashInsert(&v.str_ht, e);
        }
        if (found != nullptr) *found = e;
    }
    // Equal texts take a slot too, since a string's index is its position in the area and skipping
    // one would shift all that follow.
    a->arr[a->curr_idx_str_vc_arr++] = copy;
    // The public pointer and count are updated together with the area, as the array may have been
    // replaced above.
    if (vcQwaxIdx == 0) {
        d->str_values = a->arr;
        d->str_count = a->curr_idx_str_vc_arr;
    }
    return 0;
}

// ---- interning -------------------------------------------------------------------------------------

qwaxRC qwrDisk::InitializeStrHT() {
    qwrData20* d = qwrVclData(this);
    if (d == nullptr) return -1;
    qwrVCListsData& v = *d->vcl;
    // An existing pool marks an earlier call. It counts as success if the VM and the bucket array
    // are there as well.
    if (v.str_elem_pool != nullptr) return v.str_vm != nullptr && v.str_ht.buckets != nullptr ? 0 : -1;
    // Remembers whether the VM is opened here. One that BuildOneString opened before must survive
    // a failure below.
    const bool ownVm = v.str_vm == nullptr;
    v.str_elem_pool = sysCreatePool("qwrStrElemPool", static_cast<int>(sizeof(qwrStrElem)));
    if (v.str_elem_pool != nullptr && ownVm) v.str_vm = sysVmOpen("qwrStrVm");
    if (v.str_elem_pool == nullptr || v.str_vm == nullptr ||
        sysHashInit(&v.str_ht, kHashBuckets, 0, offsetof(qwrStrElem, link), StrElemEqual, StrElemHash,
                    "qwrDisk::InitializeStrHT", v.str_vm) != 0) {
        if (v.str_elem_pool != nullptr) sysDestroyPool(v.str_elem_pool);
        v.str_elem_pool = nullptr;
        if (ownVm && v.str_vm != nullptr) sysVmClose(v.str_vm);
        if (ownVm) v.str_vm = nullptr;
        // Clearing the table leaves buckets null, which is how the other methods tell that there
        // is no hash.
        std::memset(static_cast<void*>(&v.str_ht), 0, sizeof v.str_ht);
        sysWarn("InitializeStrHT(): Memory is exhausted.\n");
        return -3;
    }
    // The strings already read take part: the first of each text.
    const qwrStrArea& a = v.strings;
    for (uint32_t i = 0; i < a.curr_idx_str_vc_arr; ++i) {
        qwrStrElem key{nullptr, nullptr, a.arr[i], i};
        // For the texts "a", "b", "a" the elements get indexes 0 and 1; index 2 stays valid in the
        // array but has no element.
        if (sysHashLookup(&v.str_ht, &key) != nullptr) continue;
        auto* e = static_cast<qwrStrElem*>(sysGetPool(v.str_elem_pool));
        if (e == nullptr) {
            sysWarn("InitializeStrHT(): Memory is exhausted.\n");
            return -3;
        }
        *e = key;
        sysHashInsert(&v.str_ht, e);
    }
    return 0;
}

// Finds the element of a text, or stores the text as a new string of the data file and returns its
// element. The key's string is only read, as BuildOneString makes its own copy, so the caller
// keeps its buffer.
qwaxRC qwrDisk::ProbeInStrHT(qwrStrElem* key, qwrStrElem** found) {
    if (found != nullptr) *found = nullptr;
    qwrData20* d = qwrVclData(this);
    if (d == nullptr || key == nullptr || key->str == nullptr || found == nullptr) return -1;
    qwrVCListsData& v = *d->vcl;
    // The hash is built on the first probe, from the strings read up to then.
    if (v.str_ht.buckets == nullptr) {
        const qwaxRC rc = InitializeStrHT();
        if (rc != 0) return rc;
    }
    if (auto* e = static_cast<qwrStrElem*>(sysHashLookup(&v.str_ht, key))) {
        *found = e;
        return 0;
    }
    // The count is raised before the string exists, because both the array growth and
    // BuildOneString are limited by it. Every failure of those two takes the increment back.
    ++d->flush_hdr.str_count_str_file;
    qwaxRC rc = CheckAndGetEnoughStrVCArr();
    qwrStrElem* made = nullptr;
    if (rc == 0) rc = BuildOneString(key->str, &made);
    if (rc != 0) {
        --d->flush_hdr.str_count_str_file;
        return rc;
    }
    auto* e = static_cast<qwrStrElem*>(sysHashLookup(&v.str_ht, key));
    // The new text must own the last slot: with 5 strings before, its index is 5 and the count is
    // now 6. A lower index would mean that the text was there already.
    if (e == nullptr || e->idx + 1 != v.strings.curr_idx_str_vc_arr) {
        sysWarn("ProbeInStrHT(): Failed to create a string.\n");
        return -1;
    }
    // From now on the file's own strings count as read.
    v.strings.read_pos = MainAreaSize(*d);
    *found = e;
    return 0;
}

// Stores a text after a probe without raising the header count, so it fails when the area already
// holds as many strings as the header allows. The hash must exist beforehand; it is not created
// here.
qwaxRC qwrDisk::CreateStrAfterProbe(char* str, qwrStrElem** found) {
    if (found == nullptr) return -1;
    qwrData20* d = qwrVclData(this);
    if (d == nullptr || d->vcl->str_ht.buckets == nullptr) return -1;
    const qwaxRC rc = BuildOneString(str, found);
    if (rc != 0) return rc;
    // The lookup returns the first element of the text. If an equal string was stored earlier, its
    // index is that earlier one and not the slot just filled.
    qwrStrElem key{nullptr, nullptr, str, 0};
    *found = static_cast<qwrStrElem*>(sysHashLookup(&d->vcl->str_ht, &key));
    return *found != nullptr ? 0 : -1;
}

qwaxRC qwrDisk::CreateOneStringInStrHT(char* str, unsigned& index) {
    // Preset so that a failed call leaves an index that is not mistaken for a stored string.
    index = 0xFFFFFFFFu;
    qwrStrElem key{nullptr, nullptr, str, 0};
    qwrStrElem* e = nullptr;
    const qwaxRC rc = ProbeInStrHT(&key, &e);
    if (rc != 0) return rc;
    index = e->idx;
    return 0;
}

// ---- lookups ---------------------------------------------------------------------------------------

char** qwrDisk::GetStrVCArr(unsigned vcQwaxIdx) {
    qwrData20* d = qwrVclData(this);
    if (d == nullptr) return nullptr;
    // The array belongs to the reader data and is replaced when it grows, so callers should fetch
    // it again after strings were added.
    if (vcQwaxIdx == 0) return d->vcl->strings.arr;
    return vcQwaxIdx <= d->vcl->split_count && d->vcl->split != nullptr ? d->vcl->split[vcQwaxIdx - 1].strings.arr
                                                                       : nullptr;
}

char** qwrDisk::GetStrVCArr(qwrVar* var, qwrVCMemHdr* run) { return GetStrVCArr(VarPtrGetVCQWAXIdx(var, run)); }

uint32_t qwrDisk::GetStrVCArrSize(unsigned vcQwaxIdx) {
    qwrData20* d = qwrVclData(this);
    // GetStrVCArr also checks the split index, so a non-null result makes the access to split
    // below valid. An area without an array has size 0.
    if (d == nullptr || GetStrVCArr(vcQwaxIdx) == nullptr) return 0;
    if (vcQwaxIdx == 0) return d->vcl->strings.curr_idx_str_vc_arr;
    return d->vcl->split[vcQwaxIdx - 1].strings.curr_idx_str_vc_arr;
}

// Returns true when the index must not be used, and warns. With 3 strings, 2 is accepted while 3
// and -1 are not; the sign is tested first because the cast would turn -1 into a large number.
bool qwrDisk::DoesIdxOverStrArrSize(int idx, unsigned vcQwaxIdx) {
    const uint32_t size = GetStrVCArrSize(vcQwaxIdx);
    if (idx >= 0 && static_cast<uint32_t>(idx) < size) return false;
    sysWarn("string vc idx(%d) is larger than str array size(%d)\n", idx, static_cast<int>(size));
    return true;
}

// The longest string stored so far, in bytes without the NUL, over the data file and the split
// files; a caller sizing a buffer has to add one.
uint32_t qwrDisk::GetMaxStrVCLen() {
    qwrData20* d = qwrVclData(this);
    return d != nullptr ? d->svc.max_str_vc_len : 0;
}
