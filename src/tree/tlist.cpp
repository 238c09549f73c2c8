// The tree list: one entry per tree naming its scope, var and data-type
// blocks. Reading it builds the qwrTree list, fills the block-layout arrays
// through which the scan buffers find tree blocks, keeps the cumulative
// scope-block counts and sizes the var storage. A file still being written
// keeps the list in its ".tlist" companion, followed by the event tree's
// part, which grows as the file grows.
//
// Every count is checked against the bytes the list really holds before it
// is used, so a damaged list ends the read with a failure, never in a read
// past the list or an allocation it cannot back.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/scanbuf.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/qwaxoff.h"
#include "tree/treeinternal.h"

namespace {

constexpr uint32_t kEntryBytes = 12;           // 8-byte block offset, 4-byte stored length
constexpr uint32_t kInitialLayoutRoom = 4096;  // layouts reserved up front; more as entries arrive

constexpr const char kTListUserMsg[] =
    "The data stored in the QWAX file is not correct. \nA series of operation errors will occur.\n"
    "Regenerating the QWAX file to get correct data may be needed. \n"
    "If the error still exists, contact your local Kestrava support for help.\n";

// Sequential reads of a list in a file, in the file's byte order, bounded by
// the file's size. Reads go through vfdPread in chunks; a read past the end
// fails and every later read fails too.
class ListReader {
public:
    ListReader(int fd, int64_t start, uint32_t order) : fd_(fd), pos_(start), order_(order) {
        const int64_t size = qwrFdSize(fd);
        end_ = size < 0 ? 0 : size;
        if (start < 0 || start > end_) failed_ = true;
    }

    bool ok() const { return !failed_; }
    int64_t pos() const { return pos_; }
    uint64_t remaining() const { return failed_ ? 0 : static_cast<uint64_t>(end_ - pos_); }

    bool bytes(void* out, size_t n) {
        if (failed_ || n > remaining()) return fail();
        auto* o = static_cast<uint8_t*>(out);
        while (n) {
            if (pos_ < bufStart_ || pos_ >= bufStart_ + bufLen_) {
                const int64_t want = std::min<int64_t>(sizeof buf_, end_ - pos_);
                const int64_t got = vfdPread(fd_, buf_, static_cast<size_t>(want), pos_);
                if (got <= 0) return fail();
                bufStart_ = pos_;
                bufLen_ = got;
            }
            const size_t k = std::min<size_t>(n, static_cast<size_t>(bufStart_ + bufLen_ - pos_));
            std::memcpy(o, buf_ + (pos_ - bufStart_), k);
            o += k;
            pos_ += static_cast<int64_t>(k);
            n -= k;
        }
        return true;
    }
    bool u8(uint8_t* v) { return bytes(v, 1); }
    bool u32(uint32_t* v) {
        uint8_t b[4];
        if (!bytes(b, 4)) return false;
        *v = qwrLoadU32(b, order_);
        return true;
    }
    bool u64(uint64_t* v) {
        uint8_t b[8];
        if (!bytes(b, 8)) return false;
        *v = qwrLoadU64(b, order_);
        return true;
    }
    // A var count of 4 or 8 bytes; only its low 32 bits are kept.
    bool varCount(bool eight, uint32_t* v) {
        if (!eight) return u32(v);
        uint64_t w = 0;
        if (!u64(&w)) return false;
        *v = static_cast<uint32_t>(w);
        return true;
    }
    bool skip(uint64_t n) {
        if (failed_ || n > remaining()) return fail();
        pos_ += static_cast<int64_t>(n);
        return true;
    }
    // A count of 12-byte entries that the list must still hold.
    bool count(uint32_t* n) { return u32(n) && (uint64_t{*n} * kEntryBytes <= remaining() || fail()); }

private:
    bool fail() {
        failed_ = true;
        return false;
    }

    int fd_;
    int64_t pos_;
    int64_t end_ = 0;
    uint32_t order_;
    bool failed_ = false;
    uint8_t buf_[16384];
    int64_t bufStart_ = 0;
    int64_t bufLen_ = 0;
};

void CksumMessage(const qwrData20& d, const char* who, unsigned want, unsigned got) {
    if (d.state & QWR_D20_STATE_NO_OVERWRITTEN_WARNING) return;
    sysWarn("%s: cksum of tlist file should be %x rather than %x.\n", who, want, got);
    sysWarn("Please check if you have run different PLIs which\n");
    sysWarn("dump to this same QWAX file and cause the tlist\n");
    sysWarn("file to be overwritten.\n");
}

// Reads n entries into the layout array of a kind (offsets rebased by base).
bool ReadEntries(qwrDisk* disk, ListReader& r, uint32_t n, qwrXXXBlkLayout kind, uint64_t base) {
    const int endian = disk->data20->machine_endian_type;
    for (uint32_t i = 0; i < n; ++i) {
        uint64_t off = 0;
        uint32_t len = 0;
        if (!r.u64(&off) || !r.u32(&len)) return false;
        const qwaxBlkLayout layout{qwaxOffFromU64(off + base, endian), len, 0};
        disk->WhatTListBlkLayoutHasBeenRead(kind, &layout);
    }
    return true;
}

// The header's largest var idcode as a 64-bit value.
uint64_t HdrMaxVarIdcode(const qwrData20& d) {
    return (uint64_t{d.flush_hdr.max_var_idcode_hi} << 32) | d.flush_hdr.max_var_idcode;
}

// Room for the layouts of an array, up to its header total: a first part at
// once, the rest as entries arrive (each backed by its 12 bytes in the list).
qwaxRC Room(qwrData20::BlkLayoutArr& a, uint32_t total) {
    const uint32_t want = std::min(total, kInitialLayoutRoom);
    if (a.arr && a.cap >= want) return 0;
    if (a.Reserve(want ? want : 1) != 0) {
        sysWarn("Memory is exhausted.\n");
        return -3;
    }
    return 0;
}

}  // namespace

// ---- logical positions ------------------------------------------------------------

void qwrDisk::SetLogUOff_LtlFmt4b(qwaxLogUOff* pos, long value) {
    if (pos) *pos = qwaxLogUOff{{static_cast<uint32_t>(value), 0}};
}

void qwrDisk::SetLogUOff_BigFmt4b(qwaxLogUOff* pos, long value) {
    if (pos) *pos = qwaxLogUOff{{0, static_cast<uint32_t>(value)}};
}

void qwrDisk::SetLogUOff_Fmt8b(qwaxLogUOff* pos, long value) {
    if (!pos) return;
    const int32_t v = static_cast<int32_t>(value);
    *pos = qwaxLogUOff{{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 31)}};
}

// ---- the layout arrays --------------------------------------------------------------

namespace {

// Room for a stream's layouts and its event twin; a zero total with blocks
// counted as created is inconsistent.
qwaxRC RoomWithEvent(qwrData20::BlkLayoutArr& a, qwrData20::BlkLayoutArr& event, uint32_t total, uint32_t created,
                     const char* mismatch) {
    if (total == 0 && created != 0) {
        ReportReaderError(0, mismatch, kTListUserMsg, __FILE__, __LINE__);
        return -1;
    }
    const qwaxRC rc = Room(a, total);
    return rc != 0 ? rc : Room(event, total);
}

}  // namespace

qwaxRC qwrDisk::CheckAndGetEnoughScopeBlkLayoutArr() {
    if (!data20) return -1;
    qwrData20& d = *data20;
    return RoomWithEvent(d.scope_blk_layouts, d.event_scope_blk_layouts, d.flush_hdr.total_scope_blk_count,
                         d.flush_hdr.scope_creation_cnt, "total_scope_blk_count and scope_creation_count mismatched");
}

qwaxRC qwrDisk::CheckAndGetEnoughVarBlkLayoutArr() {
    if (!data20) return -1;
    qwrData20& d = *data20;
    return RoomWithEvent(d.var_blk_layouts, d.event_var_blk_layouts, d.flush_hdr.total_var_blk_count,
                         d.flush_hdr.var_creation_cnt, "total_var_blk_count and var_creation_count mismatched");
}

qwaxRC qwrDisk::CheckAndGetEnoughDataTypeBlkLayoutArr() {
    if (!data20) return -1;
    return Room(data20->data_type_blk_layouts, data20->flush_hdr.total_data_type_blk_count);
}

// ---- the tree list -------------------------------------------------------------------

qwaxRC qwrDisk::ReadTList() {
    if (!data20) return -1;
    qwrData20& d = *data20;
    qwrTreeData& t = *d.tree;
    if (!qwrTreeSyncOkay(this)) {
        sysWarn("ReadTList: Sync control fails.\n");
        return 124;
    }
    if (d.validity == QWR_D20_OVERWRITTEN) return -1;
    if (!t.set_log_uoff)
        t.set_log_uoff = d.machine_endian_type == 2 ? &qwrDisk::SetLogUOff_BigFmt4b : &qwrDisk::SetLogUOff_LtlFmt4b;

    // The var storage, sized for the largest var idcode.
    const uint64_t maxId = HdrMaxVarIdcode(d);
    uint8_t wide = 0;
    qwaxRC rc = d.var_manager.Init((maxId == 0 ? 1 : maxId) + 1, &d, &wide);
    if (rc != 0) return rc;
    t.var_holders_wide = wide;
    if (maxId < d.var_manager.count && (rc = d.var_manager.ReserveHolders(static_cast<int64_t>(maxId))) != 0)
        return rc;

    // Where the list is.
    const bool live = d.flush_hdr.file_status != 0;
    int fd = -1;
    int64_t start = 0;
    if (live) {
        int& slot = d.svc.tmp_fd[QWAX_TMP_TLIST];
        if (FlushTemporalFile(&slot, QWAX_TMP_TLIST, 0) != 0) return -1;
        fd = slot;
        start = vfdLseek(fd, 0, SEEK_CUR);
    } else {
        const bool headerless = qwaxOffToU64(d.extend_close_hdr.headerless_ref_uoff, d.machine_endian_type) != 0;
        fd = headerless ? d.headerless_ref_fd : d.data_fd;
        const uint64_t off = qwaxOffToU64(d.close_hdr.tree_list_uoff, d.machine_endian_type);
        start = off > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(off);
    }
    if (fd < 0 || start < 0) return -1;

    if ((rc = CheckAndGetEnoughScopeBlkLayoutArr()) != 0 || (rc = CheckAndGetEnoughVarBlkLayoutArr()) != 0 ||
        (rc = CheckAndGetEnoughDataTypeBlkLayoutArr()) != 0)
        return rc;

    const uint32_t treeCount = d.flush_hdr.tree_count;
    const bool eight = d.fixed_hdr.hdr_blk_count >= 2 && d.fixed_hdr.tlist_value_is_8b == 1;
    const uint32_t countBytes = eight ? 8 : 4;
    ListReader r(fd, start, d.fixed_hdr.byte_order);
    // Every entry holds at least its check byte, var count and three counts:
    // a tree count the list cannot hold is damage, found before the
    // cumulative array is sized by it.
    if (!r.ok() || uint64_t{treeCount} * (1 + countBytes + 3 * 4) > r.remaining()) {
        sysWarn("ReadTList: the tree list cannot hold %u trees.\n", treeCount);
        return -1;
    }
    auto* acc = static_cast<uint32_t*>(qwrCalloc(size_t{treeCount} + 1, sizeof(uint32_t), "qwrDisk::ReadTList"));
    if (!acc) {
        sysWarn("Failed to allocate a blk count acc array.\n");
        return -3;
    }
    qwrFree(t.scope_blk_acc);
    t.scope_blk_acc = acc;
    t.scope_blk_acc_len = treeCount + 1;

    qwrTree* node = t.tree_head;
    for (uint32_t i = 0; i < treeCount; ++i) {
        uint64_t base = 0;
        if (node) {
            if (!r.skip(1 + countBytes)) return -1;
        } else {
            node = static_cast<qwrTree*>(qwrCalloc(1, sizeof(qwrTree), "qwrDisk::ReadTList"));
            if (!node) {
                sysWarn("Failed to allocate a core tree.\n");
                return -3;
            }
            uint8_t check = 0;
            uint32_t varCount = 0;
            if (!r.u8(&check)) {
                qwrFree(node);
                return -1;
            }
            if (!live && d.flush_hdr.event_tree_enable == 1 && check == 0xFF) {
                node->is_event_tree = 1;
                ReadEventBlkLayoutGetReady();
            } else if (check != 0xF0) {
                CksumMessage(d, "ReadTList", 0xF0, check);
                qwrFree(node);
                return 125;
            }
            if (!r.varCount(eight, &varCount)) {
                qwrFree(node);
                return -1;
            }
            node->var_count = varCount;
            if (t.tree_tail) t.tree_tail->next = node;
            else t.tree_head = node;
            t.tree_tail = node;
            ++t.tree_list_len;
        }
        if (node->is_event_tree)
            base = qwaxOffToU64(d.close_hdr.event_tlist_uoff, d.machine_endian_type) - 8;
        if (node->is_read) {
            const uint64_t n = uint64_t{node->scope_blk_count} + node->var_blk_count + node->data_type_blk_count + 1;
            if (!r.skip(n * kEntryBytes)) return -1;
        } else {
            uint32_t s = 0, v = 0, dt = 0;
            const qwrXXXBlkLayout scopeKind = node->is_event_tree ? qwrEventScopeBlkLayout : qwrScopeBlkLayout;
            const qwrXXXBlkLayout varKind = node->is_event_tree ? qwrEventVarBlkLayout : qwrVarBlkLayout;
            if (!r.count(&s) || !ReadEntries(this, r, s, scopeKind, base) || !r.count(&v) ||
                !ReadEntries(this, r, v, varKind, base) || !r.count(&dt) ||
                !ReadEntries(this, r, dt, qwrDataTypeBlkLayout, base))
                return -1;
            node->scope_blk_count = s;
            node->var_blk_count = v;
            node->data_type_blk_count = dt;
            node->is_read = 1;
        }
        // Counts are backed by 12 bytes each, so the sum stays far below 2^32
        // for any list that was read; a sum that does not fit is damage.
        const uint64_t sum = uint64_t{acc[i]} + node->scope_blk_count;
        if (sum > UINT32_MAX) return -1;
        acc[i + 1] = static_cast<uint32_t>(sum);
        node = node->next;
    }

    t.max_var_idcode_seen = std::max(t.max_var_idcode_seen, maxId);
    if (treeCount > 20) {
        if (t.tree_arr_cap < treeCount || !t.tree_arr) {
            qwrFree(t.tree_arr);
            t.tree_arr = static_cast<qwrTree**>(qwrCalloc(treeCount, sizeof(qwrTree*), "qwrDisk::ReadTList"));
            t.tree_arr_cap = t.tree_arr ? treeCount : 0;
            if (!t.tree_arr) return -3;
        }
        uint32_t i = 0;
        for (qwrTree* n = t.tree_head; n && i < treeCount; n = n->next) t.tree_arr[i++] = n;
    }
    if (treeCount > t.max_tree_count_seen) {
        t.max_tree_count_seen = treeCount;
        d.state |= QWR_D20_STATE_TREES_GREW;
    }
    t.max_dt_idcode_seen = std::max(t.max_dt_idcode_seen, d.flush_hdr.max_dt_idcode);

    if (live) {
        t.event_tlist_pos = r.pos();
        vfdLseek(fd, r.pos(), SEEK_SET);
        return ReadInteractiveEventTList();
    }
    (void)QWR_CHECK(acc[treeCount] == d.flush_hdr.total_scope_blk_count);
    if (t.event_tree && t.tree_tail && t.tree_tail->is_event_tree &&
        (t.tree_tail->scope_blk_count > t.event_tree->scope_blk_count ||
         t.tree_tail->var_blk_count > t.event_tree->var_blk_count))
        t.event_tree_grew = 1;
    return 0;
}

// ---- the event-tree part of ".tlist" ---------------------------------------------------

qwaxRC qwrDisk::ReadInteractiveEventTList() {
    if (!data20) return -1;
    qwrData20& d = *data20;
    qwrTreeData& t = *d.tree;
    if (d.flush_hdr.event_tree_enable != 1) return 0;
    qwaxRC rc;
    if ((rc = CheckAndGetEnoughScopeBlkLayoutArr()) != 0 || (rc = CheckAndGetEnoughVarBlkLayoutArr()) != 0 ||
        (rc = CheckAndGetEnoughDataTypeBlkLayoutArr()) != 0)
        return rc;
    t.max_var_idcode_seen = std::max(t.max_var_idcode_seen, HdrMaxVarIdcode(d));
    const int fd = d.svc.tmp_fd[QWAX_TMP_TLIST];
    if (fd < 0) return -1;
    if (!t.event_tree) {
        rc = FirstTimeReadEventTree();
        if (rc == 104) return 0;
        if (rc != 0) return rc;
    } else {
        const int64_t size = qwrFdSize(fd);
        if (t.event_tlist_pos < 0 || size < t.event_tlist_pos) return 0;
        const bool eight = d.fixed_hdr.hdr_blk_count >= 2 && d.fixed_hdr.tlist_value_is_8b == 1;
        ListReader r(fd, t.event_tlist_pos + 1, d.fixed_hdr.byte_order);
        uint32_t varCount = 0;
        if (!r.varCount(eight, &varCount)) return -1;
        t.event_tree->var_count = varCount;
        vfdLseek(fd, r.pos(), SEEK_SET);
    }
    return ReadThisSessionEventTreeData();
}

// The synchronisation's read of the event-tree part of a file still being
// written, when the header counts event-tree scope blocks not read yet.
qwaxRC qwrDisk::OpenReadEventTListUpdate(bool* ran) {
    *ran = false;
    if (!qwaxIsMagic20(magic) || !data20) return -1;
    qwrData20& d = *data20;
    qwrTreeData& t = *d.tree;
    if (d.flush_hdr.event_tree_enable != 1 || d.flush_hdr.file_status == 0) return 0;
    const uint32_t known = t.event_tree ? t.event_tree->scope_blk_count : 0;
    if (GetLogicMaxEventScopeLayoutIdx() == known) return 0;
    *ran = true;
    int& slot = d.svc.tmp_fd[QWAX_TMP_TLIST];
    if (FlushTemporalFile(&slot, QWAX_TMP_TLIST, 0) != 0) return -1;
    // The event part follows the trees' entries read before.
    if (t.event_tlist_pos >= 0) vfdLseek(slot, t.event_tlist_pos, SEEK_SET);
    return ReadInteractiveEventTList();
}

qwaxRC qwrDisk::FirstTimeReadEventTree() {
    if (!data20) return -1;
    qwrData20& d = *data20;
    qwrTreeData& t = *d.tree;
    const int fd = d.svc.tmp_fd[QWAX_TMP_TLIST];
    if (fd < 0) return -1;
    if (qwrFdSize(fd) == 8) return 104;
    const int64_t here = vfdLseek(fd, 0, SEEK_CUR);
    if (t.event_tlist_pos < here) vfdLseek(fd, t.event_tlist_pos < 0 ? 8 : t.event_tlist_pos, SEEK_SET);
    const bool eight = d.fixed_hdr.hdr_blk_count >= 2 && d.fixed_hdr.tlist_value_is_8b == 1;
    ListReader r(fd, vfdLseek(fd, 0, SEEK_CUR), d.fixed_hdr.byte_order);
    uint8_t marker = 0;
    // No marker byte yet: the writer has not written the event part.
    if (!r.u8(&marker)) return 104;
    if (marker == 0) {
        if (d.state & QWR_D20_STATE_TREES_GREW) t.event_scope_blks_walked = GetLogicMaxEventScopeLayoutIdx();
        return 104;
    }
    if (marker != 0xFF) {
        CksumMessage(d, "ReadInteractiveEventTList", 0xFF, marker);
        return 125;
    }
    uint32_t varCount = 0;
    if (!r.varCount(eight, &varCount)) return -1;
    auto* node = static_cast<qwrTree*>(qwrCalloc(1, sizeof(qwrTree), "qwrDisk::ReadTList"));
    if (!node) {
        sysWarn("Failed to allocate a core tree.\n");
        return -3;
    }
    node->is_event_tree = 1;
    node->var_count = varCount;
    t.event_tree = node;
    t.event_scope_blks_walked = 0;
    t.event_open_scopes = 0;
    vfdLseek(fd, r.pos(), SEEK_SET);
    return 0;
}

qwaxRC qwrDisk::ReadThisSessionEventTreeData() {
    if (!data20 || !data20->tree->event_tree) return -1;
    qwrTree* node = data20->tree->event_tree;
    uint32_t s = 0, v = 0;
    const qwaxRC rc = ReadEventTListData(&s, &v);
    if (rc != 0) return rc;
    if (s > node->scope_blk_count || v > node->var_blk_count) data20->tree->event_tree_grew = 1;
    node->scope_blk_count = s;
    node->var_blk_count = v;
    return 0;
}

qwaxRC qwrDisk::ReadEventTListData(uint32_t* scope_blocks, uint32_t* var_blocks) {
    if (!data20 || !scope_blocks || !var_blocks) return -1;
    qwrData20& d = *data20;
    const int fd = d.svc.tmp_fd[QWAX_TMP_TLIST];
    if (fd < 0) return -1;
    ReadEventBlkLayoutGetReady();
    ListReader r(fd, vfdLseek(fd, 0, SEEK_CUR), d.fixed_hdr.byte_order);
    uint32_t s = 0, v = 0;
    if (!r.count(&s) || !ReadEntries(this, r, s, qwrEventScopeBlkLayout, 0) || !r.count(&v) ||
        !ReadEntries(this, r, v, qwrEventVarBlkLayout, 0))
        return -1;
    *scope_blocks = s;
    *var_blocks = v;
    return 0;
}
