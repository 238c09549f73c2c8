// A 1.x file still being written: the refresh of its header, chain areas and
// block maps; the sync chain words of its temporary files; the ranges of
// uncompressed value changes those words point to; and the "remained" block
// at the end of the main file's value changes.
//
// Every read of file data here is bracketed by the counted 1.x lock.
#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "file/qwrData.h"
#include "file/qwrDisk.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/compress.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

// Brings the in-memory picture of a growing 1.x file up to date and loads value changes that are
// not yet in mapped blocks. UpdateEtc runs the header first, then the chain areas, then the 2K
// header, because the header supplies the status, offsets and flags that the chain step tests.
// Temporary-file changes take two calls: ReadSyncVarRange finds a range and leaves tmp_fd at its
// body, then ReadVCBlk_ByRange takes it piece by piece. That path and ReadRemainedVC fill the same
// output buffer and publish the bytes through tree_cur and tree_end, so each load replaces the one
// before.
constexpr int kLockToken = 0x7FFFFFFF;
// Upper limit in bytes for one load into the output buffer, so that buffer must hold at least
// 1,339,392 bytes. A range of 3,000,000 bytes comes in as two full pieces and a last one of
// 321,216.
constexpr uint32_t kPiece = 0x147000;
constexpr size_t kUpdatedNew = 84;  // bytes 96..179 of the 272-byte layout
constexpr size_t kUpdatedOld = 76;  // bytes 96..171 of the 256-byte layout

// The counted lock for one scope.
class V1Lock {
public:
    // The lock call gets the token's address and may change it; the destructor hands back whatever
    // it holds by then. Scopes nest, as when Refresh1x locks and ReadUpdatedHdr locks again, so
    // this relies on the lock being counted.
    explicit V1Lock(qwrDisk* d) : d_(d) { d_->LockForSync(&token_); }
    ~V1Lock() { d_->UnlockForSync(token_); }
    V1Lock(const V1Lock&) = delete;
    V1Lock& operator=(const V1Lock&) = delete;

private:
    qwrDisk* d_;
    int token_ = kLockToken;
};

// The output buffer of the file's decompression object.
char* OutBuf(qwrData& d) {
    // A missing object and an object without a buffer end alike, in a warning and null. Callers
    // test for null before they drop what was buffered.
    char* buf = d.cmp_obj != nullptr ? qwCmpObj_GetOutBuf(d.cmp_obj) : nullptr;
    if (buf == nullptr) sysWarn("Failed to create qwCmpObj.\n");
    return buf;
}

// Zeroes the sync words from the given tree to the end of the list and leaves earlier trees alone.
// Zero is the "no change in the temporary file" value that VarHadValueOnDisk tests for.
void ClearFrom(qwriTreeRec* t) {
    for (; t != nullptr; t = t->next)
        if (t->sync_vars != nullptr) std::memset(t->sync_vars, 0, size_t{t->n} * 4);
}

}  // namespace

bool qwrDisk::Refresh1x() {
    if (data == nullptr) return false;
    // Held over the whole update, so the writer's lock cannot slip in between the header and the
    // chain areas that belong to it.
    V1Lock lock(this);
    return UpdateEtc();
}

bool qwrDisk::RefreshHeader() {
    if (data == nullptr) return false;
    V1Lock lock(this);
    return ReadUpdatedHdr();
}

bool qwrDisk::UpdateEtc() {
    if (data == nullptr) return false;
    // A false from the header also covers a live file with nothing new, so the chain areas are
    // then left as they were and refresh_count does not move.
    if (!ReadUpdatedHdr() || !RefreshChainArea() || !Read2KHdr()) return false;
    qwrData& d = *data;
    // The counter goes 254, 255, then 1, and is never 0 after a successful update. Before it
    // restarts, the low byte of inf is cleared in every record, so no old value there can match a
    // reused count; the upper 24 bits stay.
    if (d.refresh_count == 255) {
        for (qwriTreeRec* t = d.tree_head; t != nullptr; t = t->next)
            for (uint32_t i = 0; t->vars != nullptr && i < t->n; ++i) t->vars[i].inf &= ~0xFFu;
        d.refresh_count = 0;
    }
    ++d.refresh_count;
    return true;
}

bool qwrDisk::ReadUpdatedHdr() {
    if (data == nullptr) return false;
    qwrData& d = *data;
    const uint32_t order = d.hdr.byte_order;
    if (!qwrOrderKnown(order)) {
        sysWarn("ReadUpdatedHdr(): unknown byte order.\n");
        return false;
    }
    const bool newLayout = d.NewLayout();
    // With the new layout only bytes 96 to 179 are filled from disk and the rest stays zero. Copy
    // a field from u into the header only if it lies in that span, or a good value is replaced by
    // zero.
    uint8_t img[272] = {};
    {
        V1Lock lock(this);
        if (newLayout) {
            if (!vfdPreadExact(d.data_fd, img + 96, kUpdatedNew, 96)) return false;
        } else {
            uint8_t old[256] = {};
            std::memcpy(old + 8, &order, sizeof order);
            if (!vfdPreadExact(d.data_fd, old + 96, kUpdatedOld, 96)) return false;
            qwrOldHdrToNew(old, img);
        }
    }
    // The byte order field lies before the bytes read, so the value known from opening is put into
    // the image before conversion.
    std::memcpy(img + 8, &order, sizeof order);
    qwrConvertHdrImage(img, order, newLayout);
    qwrHeaderSec u;
    std::memcpy(&u, img, sizeof u);
    qwrHeaderSec& h = d.hdr;
    const bool live = d.FileStatus() != 0;
    // An unchanged mdf_count on a live file means there is nothing to take over: stored 7 and read
    // 7 returns false before any field is touched, while 8 goes on.
    if (live && u.mdf_count == h.mdf_count) return false;
    h.mdf_count = u.mdf_count;
    h.unique_var_count = u.unique_var_count;
    const uint64_t newFirst = qwrData::Off(u.first_tree_off);
    // The trees have moved from the tree file into the main file. Offsets noted in the tree file
    // are shifted by the new start, so 500 with a start of 40000 becomes 40500. This must come
    // before first_tree_off is overwritten, since the old zero is what shows the move.
    if (qwrData::Off(h.first_tree_off) == 0 && newFirst > 0) {
        d.SetFileStatus(u.file_status);
        for (qwriTreeRec* t = d.tree_head; t != nullptr; t = t->next) {
            const uint64_t moved = qwrData::Off(t->chain_area_off) + newFirst;
            std::memcpy(&t->chain_area_off, &moved, sizeof moved);
        }
    }
    h.first_tree_off = u.first_tree_off;
    if (d.FileStatus() != 0) d.SetPrevStatus(d.FileStatus());
    d.SetFileStatus(u.file_status);
    h.file_status = u.file_status;
    if (u.file_status == 0 && d.PrevStatus() == QWR_D1_STATUS_UNKNOWN) d.SetPrevStatus(0);
    h.min_xtag_h = u.min_xtag_h;
    h.min_xtag_l = u.min_xtag_l;
    h.max_xtag_h = u.max_xtag_h;
    h.max_xtag_l = u.max_xtag_l;
    h.first_2k_hdr_off = u.first_2k_hdr_off;
    if (u.max_str_base_no != h.max_str_base_no) {
        // Each base number has 64 bytes and numbering starts at 0, so a highest number of 3 needs
        // 256 bytes. The new buffer is obtained before the old one is freed, which keeps buffer
        // and size matched if memory runs out.
        const uint32_t size = (uint32_t{u.max_str_base_no} + 1) * 64;
        char* hold = static_cast<char*>(qwrMalloc(size, "qwrDisk::ReadUpdatedHdr"));
        if (hold == nullptr) {
            sysWarn("ReadUpdatedHdr(): Memory is exhausted.\n");
            return false;
        }
        qwrFree(d.hold_buf);
        d.hold_buf = hold;
        d.hold_size = size;
        h.max_str_base_no = u.max_str_base_no;
    }
    h.high_mem_logvd = u.high_mem_logvd;
    h.min_float_xtag = u.min_float_xtag;
    h.max_float_xtag = u.max_float_xtag;
    h.discard_blk_count = u.discard_blk_count;
    h.sync_control = u.sync_control;
    d.sync_control = u.sync_control;
    h.got_none_default_sig_dir = u.got_none_default_sig_dir;
    h.design_type = u.design_type;
    h.dump_seq_num = u.dump_seq_num;
    h.end_vc_off = u.end_vc_off;
    h.indpt_var_type = u.indpt_var_type;
    h.sweep_count = u.sweep_count;
    if (d.FileStatus() != 0 && d.sync_control == 0) {
        sysWarn("The QWAX reader is not able to read this file(%s) because \n", d.path);
        sysWarn("it has not been finished yet and synchronous control has been turned off.\n");
        return false;
    }
    // Trees are only ever added: going from 3 to 5 reads the tree list again, while 3 to 2 means
    // another file took this place and the valid flag is dropped.
    if (u.tree_count != h.tree_count) {
        if (u.tree_count < h.tree_count) {
            sysWarn("This QWAX file has been overwritten.\n");
            d.flags &= ~QWR_D1_VALID;
            return false;
        }
        d.flags |= QWR_D1_HAS_NEW_TREE;
        h.tree_count = u.tree_count;
        V1Lock lock(this);
        (void)ReadTree();
    }
    return ManageFile_ByFileStatus();
}

bool qwrDisk::RefreshChainArea() {
    if (data == nullptr) return false;
    qwrData& d = *data;
    for (qwriTreeRec* t = d.tree_head; t != nullptr; t = t->next) {
        // Allocated on first need, so trees that appeared in a later header refresh get their
        // arrays too. Zeroed words read as "no chain" until the file supplies them.
        if (d.tmp_fd >= 0 && t->sync_vars == nullptr) {
            t->sync_vars = static_cast<uint32_t*>(qwrCalloc(t->n, 4, "qwrDisk::RefreshChainArea"));
            if (t->sync_vars == nullptr) {
                sysWarn("Memory is exhausted: Failed to allocate tree %d var syncVar\n", static_cast<int>(t->first_id));
                return false;
            }
        }
        if (d.hdr.high_mem_logvd && t->hm_last_logvd == nullptr) {
            t->hm_last_logvd = static_cast<uint32_t*>(qwrCalloc(t->n, 4, "qwrDisk::RefreshChainArea"));
            if (t->hm_last_logvd == nullptr) {
                sysWarn("Memory is exhausted: Failed to allocate tree %d var ptrHMlastLogVD.\n",
                        static_cast<int>(t->first_id));
                return false;
            }
        }
        // The chain area follows its tree, in the file the trees were read
        // from (at the position the tree read noted): the tree file while
        // the header names no tree in the main file, else the main file.
        int fd = d.data_fd;
        if (d.version > 12) {
            const unsigned status = d.FileStatus();
            if (status != 0 && status != 1 && status != 2) {
                sysWarn("QWAX file's status tag is unknown.\n");
                sysWarn("An unexpected error has occured.\n");
                return false;
            }
            if (qwrData::Off(d.hdr.first_tree_off) == 0 && d.tree_fd >= 0) fd = d.tree_fd;
        }
        if (fd >= 0 && ReadVarChainArea(fd, t) != 0) return false;
    }
    // Done after the loop because both readers stop at the first tree without a sync_vars array.
    // Version 12 and below keep the words in the temporary file itself, 13 and up in a separate
    // chain file.
    if (d.tmp_fd >= 0) {
        V1Lock lock(this);
        if (d.version < 13) {
            ReadStaticSyncVarChainArea();
        } else {
            ReadDynamicSyncVarChainArea();
        }
    }
    return true;
}

// Rereads the sync words alone, without the header. RefreshChainArea must have allocated the
// arrays before.
void qwrDisk::ReadSyncVarChainArea() {
    if (data == nullptr) return;
    V1Lock lock(this);
    if (data->version < 13) {
        ReadStaticSyncVarChainArea();
    } else {
        ReadDynamicSyncVarChainArea();
    }
}

void qwrDisk::ClearSyncVarChains(qwriTreeRec* first) { ClearFrom(first); }

void qwrDisk::ReadStaticSyncVarChainArea() {
    if (data == nullptr) return;
    qwrData& d = *data;
    if (vfdLseek(d.tmp_fd, 0, SEEK_SET) < 0) {
        ClearFrom(d.tree_head);
        return;
    }
    // The areas lie back to back in tree list order, so trees of 10 and 5 vars take bytes 0 to 39
    // and 40 to 59. One short read clears all trees, so no mix of new and old words remains.
    for (qwriTreeRec* t = d.tree_head; t != nullptr; t = t->next) {
        if (t->sync_vars == nullptr) return;
        if (!vfdReadExact(d.tmp_fd, t->sync_vars, size_t{t->n} * 4)) {
            ClearFrom(d.tree_head);
            sysWarn("ReadStaticSyncVarChainArea(): An unexpected error has occured.\n");
            return;
        }
    }
}

void qwrDisk::ReadDynamicSyncVarChainArea() {
    if (data == nullptr) return;
    qwrData& d = *data;
    if (d.tmp_chain_fd < 0 || vfdLseek(d.tmp_chain_fd, 0, SEEK_SET) < 0) {
        ClearFrom(d.tree_head);
        return;
    }
    for (qwriTreeRec* t = d.tree_head; t != nullptr; t = t->next) {
        if (t->sync_vars == nullptr) return;
        const size_t want = size_t{t->n} * 4;
        // A plain read tells a clean end from a partial area. With 40 bytes wanted, 40 goes on, 0
        // keeps the earlier trees and clears the rest, and 24 or an error clears everything.
        const int64_t got = vfdRead(d.tmp_chain_fd, t->sync_vars, want);
        if (got == 0) {
            // The writer has not written this tree's area yet.
            ClearFrom(t);
            return;
        }
        if (got != static_cast<int64_t>(want)) {
            ClearFrom(d.tree_head);
            sysWarn("ReadDynamicSyncVarChainArea(): An unexpected error has occured.\n");
            return;
        }
    }
}

char qwrDisk::ReadSyncVarRange(const uint2* syncLogVD) {
    if (data == nullptr || syncLogVD == nullptr) return 0;
    qwrData& d = *data;
    d.sync_remaining = 0;
    const int64_t p = syncLogVD->L;
    // Positions are stored one too high so that 0 can mean "none": 101 seeks to byte 100, and 1 to
    // the start of the file.
    if (p - 1 < 0 || d.tmp_fd < 0) return 0;
    if (vfdLseek(d.tmp_fd, p - 1, SEEK_SET) < 0) return 0;
    uint32_t len = 0;
    {
        V1Lock lock(this);
        if (!vfdReadExact(d.tmp_fd, &len, sizeof len)) return 0;
    }
    // The stored length counts its own four bytes, so 1004 leaves a body of 1000. Signed 64-bit
    // arithmetic turns a length below 4 into a negative number instead of a huge one.
    const int64_t body = int64_t{len} - 4;
    if (body <= 0) return 0;
    // The body is read from the current position of tmp_fd, so nothing may move it before the
    // range is used up. ReadStaticSyncVarChainArea does move it; locate the range again
    // afterwards.
    d.sync_remaining = body;
    return 1;
}

char qwrDisk::ReadVCBlk_ByRange() {
    if (data == nullptr) return 0;
    qwrData& d = *data;
    // Zero remaining ends the caller's loop and gives the same result as a failed read.
    if (d.sync_remaining <= 0) return 0;
    char* buf = OutBuf(d);
    if (buf == nullptr) return 0;
    const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(d.sync_remaining, kPiece));
    // The buffer takes the range; a read that stops short has overwritten
    // part of it all the same.
    d.ForgetBuffered();
    {
        V1Lock lock(this);
        if (!vfdReadExact(d.tmp_fd, buf, n)) return 0;
    }
    d.tree_cur = reinterpret_cast<const uint8_t*>(buf);
    d.tree_end = d.tree_cur + n;
    d.sync_remaining -= n;
    return 1;
}

char qwrDisk::ReadRemainedVC(int blkIdx, int offset, int& size) {
    if (data == nullptr) return 0;
    qwrData& d = *data;
    // The remained block is the one right past the mapped ones (and the
    // discarded ones before them); a read that runs off its end finds no
    // block after it.
    const uint64_t past = uint64_t{d.total_evt_blk_no} + d.hdr.discard_blk_count;
    // With 10 mapped and 2 discarded blocks, indexes 10 to 12 pass. The sum is taken in 64 bits so
    // that it cannot wrap.
    if (blkIdx < 0 || static_cast<uint32_t>(blkIdx) < d.total_evt_blk_no || static_cast<uint64_t>(blkIdx) > past) {
        sysWarn("ReadRemainedVC(): This blk_idx(%d) is not a remained block index.\n", blkIdx);
        sysWarn("ReadRemainedVC(): total block number = %u.\n", d.total_evt_blk_no);
        return 0;
    }
    // An offset before the block (a log VD whose offset field is 0) is no position in it.
    if (offset < 0) {
        sysWarn("ReadRemainedVC(): offset(%d) is before the block.\n", offset);
        return 0;
    }
    char* buf = OutBuf(d);
    if (buf == nullptr) return 0;
    if (blkIdx != d.remained_idx) {
        // The read overwrites the buffer whether or not it succeeds: what
        // the buffer held is gone from here on.
        d.ForgetBuffered();
        int64_t got;
        {
            V1Lock lock(this);
            got = vfdPread(d.data_fd, buf, kPiece, static_cast<int64_t>(qwrData::Off(d.hdr.end_vc_off)));
        }
        // A short read is normal here, as the block may end before a full piece; what arrived
        // becomes its size. With 5000 bytes read, offset 4999 is the last one accepted.
        if (got <= 0 || offset >= got) {
            sysWarn("ReadRemainedVC(): read error or something wrong.\n");
            return 0;
        }
        d.remained_idx = blkIdx;
        d.remained_size = static_cast<int>(got);
    } else if (offset >= d.remained_size) {
        sysWarn("ReadRemainedVC(): offset(%u) is over the size(%u).\n", static_cast<unsigned>(offset),
                static_cast<unsigned>(d.remained_size));
        return 0;
    }
    d.tree_cur = reinterpret_cast<const uint8_t*>(buf) + offset;
    d.tree_end = reinterpret_cast<const uint8_t*>(buf) + d.remained_size;
    // Gives the size of the whole block, not what follows the offset: 5000 bytes at offset 1200
    // leave 3800 between the pointers, yet size is 5000.
    size = d.remained_size;
    return 1;
}
