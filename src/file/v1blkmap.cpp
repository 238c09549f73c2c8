// The block maps of a 1.x file: the chain of block-map headers read from the
// file, the ordered chain rebuilt for files whose writer recycles blocks
// ("discard" files), the per-block bucket array and the lookups of a
// block's map entry.
//
// Every header offset is checked against the file before it is read, and a
// chain has at most as many headers as the file can hold: a chain whose
// offsets loop or leave the file fails the read.
#include <cstring>

#include "file/qwrData.h"
#include "file/qwrDisk.h"
#include "file/services.h"
#include "file/vfd.h"
#include "sys/byteorder.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

constexpr size_t kHdrSize = 4096;     // 1.7 and later
constexpr size_t kOldHdrSize = 2048;  // 1.0 to 1.6
constexpr unsigned kSlots = QWR_2K_HDR_SLOTS;
// Block indexes a log VD can address: 12 bits of a 32-bit log VD, or 28 bits
// with the high-memory words.
constexpr uint64_t kMaxBlocks = 4096;
constexpr uint64_t kMaxBlocksHighMem = uint64_t{1} << 28;
constexpr const char kNodeMsg[] = "Memory is exhausted: Failed to allocate qwri2KHdr.\n";

qwri2KHdr* NewNode() {
    auto* n = static_cast<qwri2KHdr*>(qwrCalloc(1, sizeof(qwri2KHdr), "qwrDisk::Read2KHdr"));
    if (n == nullptr) {
        sysWarn(kNodeMsg);
        return nullptr;
    }
    n->capacity = kSlots;
    return n;
}

// The node after prev in the chain at head (reused), or a new one linked at
// its end; null when memory runs out.
qwri2KHdr* NextNode(qwri2KHdr*& head, qwri2KHdr* prev) {
    qwri2KHdr* n = prev == nullptr ? head : prev->next;
    if (n != nullptr) return n;
    n = NewNode();
    if (n == nullptr) return nullptr;
    if (prev == nullptr) {
        head = n;
    } else {
        prev->next = n;
    }
    return n;
}

}  // namespace

qwaxRC qwrDisk::CreateNew2KHdr(int fd, uint32_t order, uint8_t* image) {
    if (image == nullptr) return -1;
    uint8_t raw[kOldHdrSize];
    if (!vfdReadExact(fd, raw, sizeof raw)) return -1;
    std::memset(image, 0, kHdrSize);
    qwrStoreU64(image, qwrLoadU32(raw, order), QWR_ORDER_HOST);
    const uint16_t ava = qwrLoadU16(raw + 4, order);
    const uint16_t count = qwrLoadU16(raw + 6, order);
    qwrStoreU16(image + 8, ava, QWR_ORDER_HOST);
    qwrStoreU16(image + 10, count, QWR_ORDER_HOST);
    if (count > kSlots) return -1;
    for (unsigned i = 0; i < count; ++i) {
        qwrStoreU64(image + 16 + 16 * i, qwrLoadU32(raw + 8 + 8 * i, order), QWR_ORDER_HOST);
        qwrStoreU32(image + 24 + 16 * i, qwrLoadU32(raw + 12 + 8 * i, order), QWR_ORDER_HOST);
    }
    return 0;
}

char qwrDisk::Read2KHdr() {
    if (data == nullptr) return 0;
    qwrData& d = *data;
    const uint32_t order = d.hdr.byte_order;
    const bool newLayout = d.NewLayout();
    const size_t hdrSize = newLayout ? kHdrSize : kOldHdrSize;
    const int64_t fileSize = qwrFdSize(d.data_fd);
    if (fileSize < 0) return 0;
    const uint64_t maxNodes = static_cast<uint64_t>(fileSize) / hdrSize;
    const uint64_t maxBlocks = d.hdr.high_mem_logvd ? kMaxBlocksHighMem : kMaxBlocks;
    if (d.hdr.discard_blk_count > maxBlocks) {
        sysWarn("The number of discarded blocks (%u) is more than a log VD can address.\n", d.hdr.discard_blk_count);
        return 0;
    }

    // 1-2: the chain in file order.
    uint64_t off = d.hdr.first_2k_hdr_off;
    uint64_t total = 0;
    uint64_t nodes = 0;
    qwri2KHdr* prev = nullptr;
    uint8_t image[kHdrSize];
    while (off > 0) {
        if (nodes >= maxNodes || off + hdrSize > static_cast<uint64_t>(fileSize)) {
            sysWarn("The block-map header chain leaves the file or loops (offset %llu).\n",
                    static_cast<unsigned long long>(off));
            return 0;
        }
        if (vfdLseek(d.data_fd, static_cast<int64_t>(off), SEEK_SET) < 0) return 0;
        if (newLayout) {
            if (!vfdReadExact(d.data_fd, image, kHdrSize)) return 0;
            qwrStoreU64(image, qwrLoadU64(image, order), QWR_ORDER_HOST);
            qwrStoreU16(image + 8, qwrLoadU16(image + 8, order), QWR_ORDER_HOST);
            qwrStoreU16(image + 10, qwrLoadU16(image + 10, order), QWR_ORDER_HOST);
            const uint16_t count = qwrLoadU16(image + 10, QWR_ORDER_HOST);
            if (count > kSlots) return 0;
            for (unsigned i = 0; i < count; ++i) {
                uint8_t* e = image + 16 + 16 * i;
                qwrStoreU64(e, qwrLoadU64(e, order), QWR_ORDER_HOST);
                qwrStoreU32(e + 8, qwrLoadU32(e + 8, order), QWR_ORDER_HOST);
            }
        } else if (CreateNew2KHdr(d.data_fd, order, image) != 0) {
            return 0;
        }
        qwri2KHdr* node = NextNode(d.first_2k, prev);
        if (node == nullptr) return 0;
        node->curr_count = qwrLoadU16(image + 10, QWR_ORDER_HOST);
        node->ava_slot_no = qwrLoadU16(image + 8, QWR_ORDER_HOST);
        std::memcpy(node->slots, image + 16, size_t{node->curr_count} * sizeof(qwri2KSlot));
        total += node->curr_count;
        ++nodes;
        prev = node;
        off = qwrLoadU64(image, QWR_ORDER_HOST);
    }
    d.total_evt_blk_no = static_cast<uint32_t>(total);

    // 3: more blocks than 32-bit log VDs address need the high-memory words.
    if (total > kMaxBlocks && !d.hdr.high_mem_logvd) {
        sysWarn("totalEvtBlkNo (%d) > 4096, but ext_last_uncmp_off_exists is FALSE.\n", static_cast<int>(total));
        sysWarn("The simulator might be linked with wrong version of pli.a.\n");
        sysWarn("Please check pli.a version.\n");
        return 0;
    }

    // 4: the ordered chain of a discard file.
    uint64_t bucketNodes = nodes;
    if (d.hdr.discard_blk_count > 0) {
        qwri2KHdr* start = nullptr;
        for (qwri2KHdr* n = d.first_2k; nodes > 0 && n != nullptr; n = n->next) {
            if (n->ava_slot_no > kSlots) {
                if (n->ava_slot_no != 0xFFFF) return 0;
                n->ava_slot_no = 0;
            } else if (start == nullptr) {
                start = n;
            }
            if (n == prev) break;
        }
        if (start == nullptr) start = d.first_2k;
        const uint64_t need = (total >> 8) + 1;
        bucketNodes = need;
        qwri2KHdr* last = nullptr;
        for (uint64_t i = 0; i < need; ++i) {
            last = NextNode(d.second_2k, last);
            if (last == nullptr) return 0;
        }
        for (qwri2KHdr* n = d.second_2k; n != nullptr; n = n->next) n->curr_count = 0;
        if (start != nullptr) {
            qwri2KHdr* out = d.second_2k;
            bool ok = true;
            auto append = [&](const qwri2KSlot& e) {
                if (out->curr_count == kSlots) {
                    out = out->next;
                    if (out == nullptr || out->curr_count != 0) return false;
                }
                out->slots[out->curr_count++] = e;
                return true;
            };
            const unsigned headCount = start->ava_slot_no < start->curr_count ? start->ava_slot_no : start->curr_count;
            for (unsigned i = 0; ok && i < headCount; ++i) ok = append(start->slots[i]);
            // The nodes of the chain in file order, from the one after the start
            // node round to the start node itself.
            qwri2KHdr* n = start;
            for (uint64_t steps = 0; ok && steps < nodes; ++steps) {
                n = n != prev && n->next != nullptr ? n->next : d.first_2k;
                if (n->visit == 0xFFFF) break;
                for (unsigned i = n->ava_slot_no; ok && i < n->curr_count; ++i) ok = append(n->slots[i]);
                n->visit = 0xFFFF;
            }
            for (qwri2KHdr* m = d.first_2k; m != nullptr; m = m->next) {
                m->visit = 0;
                if (m == prev) break;
            }
            if (!ok) {
                sysWarn("The block maps of this file are inconsistent.\n");
                return 0;
            }
        }
    }

    // 5: the bucket array, one slot per block index past the discarded ones
    // (their count comes from the header alone: the file does not hold them).
    d.bkt_base = d.hdr.discard_blk_count;
    const uint64_t needed = bucketNodes * kSlots + 1;
    if (d.bkt_cap < needed) {
        qwrFree(d.dcmp_var_blk_bkt_arr);
        d.dcmp_var_blk_bkt_arr = static_cast<void**>(qwrCalloc(needed, sizeof(void*), "qwrDisk::Read2KHdr"));
        if (d.dcmp_var_blk_bkt_arr == nullptr) {
            d.bkt_cap = 0;
            sysWarn("Memory is exhausted: failed to allocate memory for dcmp_var_blk_bkt_arr.\n");
            return 0;
        }
        d.bkt_cap = static_cast<uint32_t>(needed);
    }
    return 1;
}

qwri2KSlot* qwrDisk::Locate2Khk_ByIdx(int index) {
    if (data == nullptr || index < 0) return nullptr;
    const qwrData& d = *data;
    int64_t i = index;
    qwri2KHdr* n = d.first_2k;
    if (d.hdr.discard_blk_count > 0) {
        i -= d.hdr.discard_blk_count;
        if (i < 0) return nullptr;
        n = d.second_2k;
    }
    for (; n != nullptr; n = n->next) {
        if (i >= n->capacity) {
            i -= n->curr_count;
            continue;
        }
        // An entry the node does not use is no block.
        return i < n->curr_count ? &n->slots[i] : nullptr;
    }
    return nullptr;
}

qwri2KSlot* qwrDisk::LocateTheLastBlkMap() {
    if (data == nullptr) return nullptr;
    qwri2KHdr* n = data->hdr.discard_blk_count > 0 ? data->second_2k : data->first_2k;
    if (n == nullptr) return nullptr;
    while (n->next != nullptr) n = n->next;
    return n->curr_count == 0 ? nullptr : &n->slots[n->curr_count - 1];
}

char qwrDisk::Peek2KHdr() {
    if (data == nullptr || data->two_k_cb == nullptr) return 1;
    data->two_k_cb(data->first_2k);
    if (data->hdr.discard_blk_count > 0) data->two_k_cb(data->second_2k);
    return 1;
}

qwri2KHdr* qwrDisk::GetLogVDList() { return data != nullptr ? data->first_2k : nullptr; }
