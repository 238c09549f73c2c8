// The redundant block list: ranges of session indexes whose value changes
// are redundant. The layout is described in decode/vclists.h.
#include <unistd.h>

#include "decode/vclists.h"
#include "decode/vclists_internal.h"
#include "file/qwrData20.h"
#include "file/qwrDisk.h"
#include "file/services.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/cursor.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/qwaxoff.h"

namespace {

constexpr uint8_t kRListMarker = 0xFF;
// A range is two 32-bit words, first then last. The 64-bit type keeps the size product below from
// wrapping: a count of 0x20000000 gives 4 GiB, not 0.
constexpr uint64_t kRangeBytes = 8;

// The link is saved before its node is freed; a null head is a no-op.
void FreeNodes(qwrRedundantBlk* r) {
    while (r != nullptr) {
        qwrRedundantBlk* next = r->next;
        qwrFree(r);
        r = next;
    }
}

}  // namespace

// Returns 0, -1 on a read or state failure, or -3 when memory runs out. On any failure the list
// already in memory is left as it was.
qwaxRC qwrDisk::ReadRList() {
    qwrData20* dp = qwrVclData(this);
    if (dp == nullptr) return -1;
    qwrData20& d = *dp;
    // With this size zero nothing is read, and a list already in memory stays.
    if (d.flush_hdr.dumplmt_size == 0) return 0;
    if (!qwrVclLiveListsReadable(*this) || d.validity != QWR_D20_VALID) return -1;

    int fd = -1;
    if (qwrVclIsLive(d)) {
        // A reference, because the flush is handed the slot's address; fd is taken from it only
        // afterwards.
        int& slot = d.svc.tmp_fd[QWAX_TMP_RLIST];
        if (FlushTemporalFile(&slot, QWAX_TMP_RLIST, 0) != 0) return -1;
        fd = slot;
    } else {
        fd = d.data_fd;
        const int64_t at = qwaxOffToOffT(d.close_hdr.rlist_file_uoff, d.machine_endian_type);
        if (fd < 0 || at < 0 || vfdLseek(fd, at, SEEK_SET) != at) return -1;
    }

    uint8_t head[5];
    if (!vfdReadExact(fd, head, 1)) {
        sysWarn("Failed to read the redundant blk list.\n");
        return -1;
    }
    // A failed read leaves the file usable for another try, but a wrong marker sets validity, so
    // later calls stop at the check above.
    if (head[0] != kRListMarker) {
        d.validity = QWR_D20_CORRUPTED;
        return -1;
    }
    if (!vfdReadExact(fd, head + 1, 4)) {
        sysWarn("Failed to read the redundant blk list.\n");
        return -1;
    }
    const uint32_t count = qwrLoadU32(head + 1, d.fixed_hdr.byte_order);
    if (count == 0) {
        d.vcl->ReleaseRList();
        return 0;
    }

    // The ranges must all be there before anything is allocated for them.
    const int64_t here = vfdLseek(fd, 0, SEEK_CUR);
    const int64_t end = qwrFdSize(fd);
    const uint64_t bytes = kRangeBytes * count;
    // The order matters: a negative difference cast to unsigned would pass as a huge size.
    if (here < 0 || end < here || static_cast<uint64_t>(end - here) < bytes) {
        sysWarn("Failed to read the redundant blk list.\n");
        return -1;
    }
    SysCallocBuffer raw;
    if (raw.Allocate(static_cast<size_t>(bytes)) == nullptr) {
        sysWarn("Failed to allocate a redundant blk list.\n");
        return -3;
    }
    if (!vfdReadExact(fd, raw.Get(), static_cast<size_t>(bytes))) {
        sysWarn("Failed to read the redundant blk list.\n");
        return -1;
    }

    // The new list is built aside: the one in memory stays until it is whole.
    qwrCursor cur(raw.Get(), static_cast<size_t>(bytes), d.fixed_hdr.byte_order);
    qwrRedundantBlk* head_node = nullptr;
    qwrRedundantBlk* tail = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        // Zeroed memory leaves next null, so the partly built chain is always terminated and can
        // be freed midway.
        auto* r = static_cast<qwrRedundantBlk*>(qwrCalloc(1, sizeof(qwrRedundantBlk), "qwrDisk::ReadRList"));
        if (r == nullptr) {
            sysWarn("Failed to allocate a redundant blk list.\n");
            FreeNodes(head_node);
            return -3;
        }
        r->first = cur.u32();
        r->last = cur.u32();
        if (tail != nullptr)
            tail->next = r;
        else
            head_node = r;
        tail = r;
    }
    // Nothing after this point can fail, so the swap is complete once begun.
    d.vcl->ReleaseRList();
    d.vcl->rlist_head = head_node;
    d.vcl->rlist_tail = tail;
    d.vcl->rlist_count = count;
    return 0;
}

// The nodes stay owned by the reader data; fetch the head again after ReadRList, which may replace
// them.
const qwrRedundantBlk* qwrDisk::GetRedundantBlkList() {
    qwrData20* d = qwrVclData(this);
    return d != nullptr ? d->vcl->rlist_head : nullptr;
}
