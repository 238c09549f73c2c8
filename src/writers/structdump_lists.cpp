// The block structure of an open 2.x file as text: its sessions with the
// file positions of their value-change and chain blocks, its tree list with
// the positions of the scope, var and data-type blocks (read from the file
// itself), the per-session delta-time table and the object list. Standard
// error, but the object list on standard output.
//
// Offsets, counts and var counts print whole (64-bit); the tree-list dump
// stops at the first short read with -1 and always releases the sync-control
// lock.
#include <cinttypes>
#include <cstdio>

#include "decode/vclists.h"
#include "file/opendata.h"
#include "file/qwrData20.h"
#include "file/sidetables.h"
#include "file/services.h"
#include "file/vfd.h"
#include "load/qwrRealObject.h"
#include "sys/byteorder.h"
#include "sys/messages.h"

namespace {

constexpr char kNoSessionList[] = "The version of this qwax is before v2.0, so it has no session list.\n";

// The layout arrays of file index i: 0 the main file, i > 0 split file i.
bool LayoutsOf(qwrData20& d, unsigned file, qwrData20::BlkLayoutArr*& vc, qwrData20::BlkLayoutArr*& chain) {
    // The main file's arrays belong directly to the file data, so index 0 needs no check.
    if (file == 0) {
        vc = &d.vc_blk_layouts;
        chain = &d.vc_chain_blk_layouts;
        return true;
    }
    // Split files count from 1 here, so an index equal to num_vc_qwax is still valid. With 3 split
    // files, index 3 passes and picks element 2 below, while index 4 is refused.
    if (d.vc_qwax_blk_data == nullptr || file > d.num_vc_qwax) return false;
    vc = &d.vc_qwax_blk_data[file - 1].vc_blk_layouts;
    chain = &d.vc_qwax_blk_data[file - 1].vc_chain_blk_layouts;
    return true;
}

}  // namespace

// Walks the linked sessions from first and prints each one's header lines, then its block layouts
// from the arrays of file file_index. A null first prints nothing and returns 0. The first layout
// that cannot be resolved ends the walk with its error code, and what was printed before it stays.
qwaxRC qwrRealObject::DumpSession(qwrSession* first, unsigned int file_index) {
    if (data20 == nullptr) return -1;
    qwrData20& d = *data20;
    qwrData20::BlkLayoutArr* vc = nullptr;
    qwrData20::BlkLayoutArr* chain = nullptr;
    // Checked before the first output, so a bad file index returns -1 with nothing printed.
    if (!LayoutsOf(d, file_index, vc, chain)) return -1;
    // One layout's line; a layout the reader has not read fails the dump.
    auto line = [&](qwrData20::BlkLayoutArr* arr, uint64_t j, bool isChain) -> qwaxRC {
        int64_t off = 0;
        uint32_t len = 0;
        // read_count bounds the index, not a session's claims, so a damaged start index or count
        // ends here instead of reading past the loaded layouts.
        if (j >= arr->read_count || arr->arr == nullptr) return -1;
        const qwaxRC rc = GetOffAndCmpLenByBlkLayout(&arr->arr[j], &off, &len);
        if (rc != 0) return rc;
        if (isChain)
            std::fprintf(stderr, "block layout of vc chain blk %" PRIu64 ": disk_off is %" PRId64 "  cmp_len is %u\n", j,
                         off, len);
        else
            std::fprintf(stderr, "block layout of vc blk %" PRIu64 ": disk_off is %" PRId64 "  cmp_len is %d\n", j, off,
                         static_cast<int>(len));
        return 0;
    };
    // Number of the current session's first chain block. Chain blocks are taken as following one
    // another in session order: if the first two sessions hold 2 and 3 of them, they print blocks
    // 0 to 1 and 2 to 4.
    uint64_t c = 0;
    unsigned n = 1;
    for (qwrSession* s = first; s != nullptr; s = s->next, ++n) {
        std::fprintf(stderr, "Session %u:\n", n);
        std::fprintf(stderr, "start_xtag: (%u %u) \t clsoe_xtag: (%u %u) \n", s->start_xtag.H, s->start_xtag.L,
                     s->close_xtag.H, s->close_xtag.L);
        if (d.fixed_hdr.checkpoint >= 27)
            std::fprintf(stderr, "is_analog_session : %s\n", s->is_analog_session ? "TRUE" : "FALSE");
        // The indexes are printed only for a session that has value-change blocks; the counts
        // below are printed for an empty one too.
        if (s->vc_blk_count != 0)
            std::fprintf(stderr, "start_vc_blk_idx: %u \t close_vc_blk_idx: %u\n", s->start_vc_blk_idx,
                         s->close_vc_blk_idx);
        std::fprintf(stderr, "vc_blk_count: %u \t vc_chain_blk_count: %u\n", static_cast<unsigned>(s->vc_blk_count),
                     static_cast<unsigned>(s->vc_chain_blk_count));
        if (s->vc_blk_count != 0) {
            // The session's own count bounds the walk, whatever its indexes say.
            for (uint64_t k = 0; k < s->vc_blk_count; ++k) {
                // The start index is widened before the addition. A 32-bit sum could wrap to a
                // small number and show another session's block, while the 64-bit sum goes on to
                // fail the read_count test.
                const uint64_t j = uint64_t{s->start_vc_blk_idx} + k;
                if (const qwaxRC rc = line(vc, j, false); rc != 0) return rc;
            }
        }
        if (s->vc_chain_blk_count != 0) {
            for (uint64_t i = c; i < c + s->vc_chain_blk_count; ++i)
                if (const qwaxRC rc = line(chain, i, true); rc != 0) return rc;
            std::fprintf(stderr, "\n");
            // Moved on only after the loop, because the loop's end is computed from c on each
            // pass.
            c += s->vc_chain_blk_count;
        }
    }
    return 0;
}

qwaxRC qwrRealObject::DumpSessionList() {
    if (Gen() == qwrFileGen::V1x) {
        std::fputs(kNoSessionList, stderr);
        return 0;
    }
    if (data20 == nullptr || !data20->vcl) return -1;
    qwrVCListsData& l = *data20->vcl;
    qwaxRC rc = DumpSession(l.core_session_list.head, 0);
    for (uint32_t i = 0; l.split != nullptr && i < l.split_count; ++i) {
        std::fprintf(stderr, "[vc qwax %u] : \n", i);
        // The heading counts split files from 0 but DumpSession counts them from 1, so "[vc qwax
        // 0]" uses the layouts of file index 1.
        rc = DumpSession(l.split[i].core.head, i + 1);
    }
    return rc;
}

// Has ReadXList fill the side tables, then prints one block of elements for each row. A table that
// is null after a successful read prints nothing and returns 0.
qwaxRC qwrRealObject::DumpDeltaXTagList() {
    if (Gen() == qwrFileGen::V1x) {
        std::fputs(kNoSessionList, stderr);
        return 0;
    }
    if (data20 == nullptr) return -1;
    qwrData20& d = *data20;
    // The version is held times ten, so 50 means 5.0. An older file gives a warning but counts as
    // success.
    if (d.version < 50) {
        sysWarn("DumpDeltaXTagList() only work for QWAX version 5.0 or higher.\n");
        return 0;
    }
    {
        // The guard lives only in this inner block, so the lock covers the read, is released on
        // the error return too, and is not held while printing.
        qwrSyncControlGuard lock(this);
        if (const qwaxRC rc = ReadXList(); rc != 0) return rc;
    }
    const qwrSideTables& t = d.side;
    for (uint32_t r = 0; t.xlist != nullptr && r < t.xlist_rows; ++r) {
        const qwrXListRow& row = t.xlist[r];
        std::fprintf(stderr, "Session %u:\n", r + 1);
        std::fprintf(stderr, "Element count is %u, max delta xtag is %u:\n", row.count, static_cast<unsigned>(row.width));
        std::fprintf(stderr, "--------------------------------------------\n");
        for (uint32_t i = 0; row.elems != nullptr && i < row.count; ++i) {
            std::fprintf(stderr, "\t Idx#%u:", i);
            // Elements are packed width bytes apart: with a width of 8, element 3 starts at byte
            // 24.
            const unsigned char* e = row.elems + size_t{i} * row.width;
            // An 8-byte element holds two 32-bit halves, printed in stored order. Any other width
            // is read as a single 32-bit value, with 0 printed for the first half.
            if (row.width == 8)
                std::fprintf(stderr, "\t XTag(%u, %u)\n", qwrLoadRaw<uint32_t>(e), qwrLoadRaw<uint32_t>(e + 4));
            else
                std::fprintf(stderr, "\t XTag(0, %u)\n", qwrLoadRaw<uint32_t>(e));
        }
    }
    return 0;
}

// Reads the tree list straight through from one descriptor: for each tree a check byte, the var
// count, then a count and that many layouts for each of the three block kinds. Nothing is skipped
// by seeking, so each field must be consumed in this order and at its exact width, or all later
// ones are misread.
qwaxRC qwrRealObject::DumpTreeList() {
    if (Gen() == qwrFileGen::V1x) {
        std::fprintf(stderr, "DumpTreeList: qwax 1.x has no tree list.\n");
        return 0;
    }
    if (data20 == nullptr) return -1;
    qwrData20& d = *data20;
    qwrSyncControlGuard lock(this);
    int fd = -1;
    if (d.flush_hdr.file_status != 0) {
        // A file still being written: the tree-list companion, brought up
        // to date and read from behind its prefix.
        int& slot = d.svc.tmp_fd[QWAX_TMP_TLIST];
        if (const qwaxRC rc = FlushTemporalFile(&slot, QWAX_TMP_TLIST, 0); rc != 0) return rc;
        // Taken only after the flush, which is given the slot's address and so may change the
        // descriptor in it.
        fd = slot;
    } else {
        fd = d.data_fd;
        // Only this branch seeks here; the other reads on from where FlushTemporalFile leaves the
        // descriptor.
        if (const qwaxRC rc = qwrDisk::LseekToQwaxOff(fd, d.close_hdr.tree_list_uoff); rc != 0) {
            sysWarn("Failed to seek to tlist start.\n");
            return rc;
        }
    }
    if (fd < 0) return -1;
    const uint32_t order = d.fixed_hdr.byte_order;
    // The width flag counts only if the header has at least two blocks; otherwise the var count is
    // read as 4 bytes.
    const bool eight = d.fixed_hdr.hdr_blk_count >= 2 && d.fixed_hdr.tlist_value_is_8b == 1;
    // Decodes with the byte order recorded in the file. On a short read v keeps its old value and
    // the caller gives up.
    auto u32 = [&](uint32_t& v) {
        unsigned char b[4];
        if (!vfdReadExact(fd, b, sizeof b)) return false;
        v = qwrLoadU32(b, order);
        return true;
    };
    // The block index runs on across trees, by kind.
    uint64_t next[3] = {0, 0, 0};
    // The order of these entries is the order in which the kinds are stored; kCounts and next use
    // the same index.
    static const char* const kKinds[3] = {"scope block", "var block", "data type block"};
    static const char* const kCounts[3] = {"scope block count(%" PRIu64 ")\n", "var block count(%" PRIu64 ")\n",
                                           "data type block count(%" PRIu64 ")\n"};
    for (uint32_t t = 1; t <= d.flush_hdr.tree_count; ++t) {
        std::fprintf(stderr, "Tree %u:\n", t);
        unsigned char check = 0;
        if (!vfdReadExact(fd, &check, 1)) return -1;
        // A wrong check byte is only reported, and the tree is still read.
        if (check == 0xF0)
            std::fprintf(stderr, "check sum(%x)\n", 0xF0u);
        else
            std::fprintf(stderr, "check sum(%x) != %x -> could have been overwritten!\n", static_cast<unsigned>(check),
                         0xF0u);
        uint64_t vars = 0;
        if (eight) {
            unsigned char b[8];
            if (!vfdReadExact(fd, b, sizeof b)) return -1;
            vars = qwrLoadU64(b, order);
        } else {
            uint32_t v = 0;
            if (!u32(v)) return -1;
            vars = v;
        }
        std::fprintf(stderr, "var count(%" PRIu64 ")\n", vars);
        for (int k = 0; k < 3; ++k) {
            uint32_t count = 0;
            if (!u32(count)) return -1;
            std::fprintf(stderr, kCounts[k], uint64_t{count});
            for (uint32_t b = 0; b < count; ++b) {
                qwaxBlkLayout layout{};
                if (ReadOneBlkLayout(fd, layout) != 0) return -1;
                // Post-incremented for its kind: if tree 1 has 2 scope blocks, the first scope
                // block of tree 2 prints as number 2.
                DumpOneBlkLayout(layout, const_cast<char*>(kKinds[k]), static_cast<unsigned>(next[k]++));
            }
        }
        std::fprintf(stderr, "\n");
    }
    return 0;
}

// Without file data there is no list to print, which returns 0 here and not -1 as in the other
// dumps.
qwaxRC qwrRealObject::DumpOList() {
    if (data20 == nullptr) return 0;
    data20->side.obj_vars.ForEach([](const qwrObjectVarElem& e) {
        // Idcodes print sign-extended to 64 bits, as unsigned numbers.
        std::fprintf(stdout, "object_idcode:%llu, begin_var_idcode:%llu, class_dt_idcode:%u\n",
                     static_cast<unsigned long long>(static_cast<long long>(e.idcode)),
                     static_cast<unsigned long long>(static_cast<long long>(e.begin_idcode)),
                     static_cast<unsigned>(e.class_dt_idcode));
    });
    return 0;
}
