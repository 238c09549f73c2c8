// Work buffers.
#include "sys/workbuf.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sys/memory.h"
#include "sys/messages.h"

// Provides three kinds of reusable memory: one block shared by the whole process, a pool that
// lends buffers by slot and keeps them until its destructor runs, and a holder of a single buffer.
// Pool slots are filled in order from 0, so alloc_count_ marks where the allocated ones end, while
// in_use_ tracks which of them are lent.
char* qwrTmpWorkBuf::block_ = nullptr;
size_t qwrTmpWorkBuf::size_ = 0;

char* qwrTmpWorkBuf::ready_for_work_buf(unsigned n) {
    if (size_ < n) {
        qwrFree(block_);
        block_ = nullptr;
        // With the size back at 0, a failed allocation leaves a consistent empty state, and the
        // next request tries again.
        size_ = 0;
        // Rounds up to whole kilobytes: 1 gives 1024, 1025 gives 2048.
        size_t rounded = (static_cast<size_t>(n) + 1023) / 1024 * 1024;
        block_ = static_cast<char*>(qwrMalloc(rounded, "qwrTmpWorkBuf::ready_for_work_buf"));
        if (!block_) {
            sysWarn("Insufficient memory for ready_for_work_buf with %d bytes\n", static_cast<int>(rounded));
            return nullptr;
        }
        size_ = rounded;
    }
    if (!block_) return nullptr;
    std::memset(block_, 0, size_);
    return block_;
}

size_t qwrTmpWorkBuf::size() { return size_; }

qwrBufferPool::qwrBufferPool() {
    slots_ = static_cast<qwrBufferRec*>(sysCalloc(kSlots, sizeof(qwrBufferRec)));
    if (!slots_) sysWarn("Memory is exhausted, failed to allocate dynamic buffer pool.\n");
}

qwrBufferPool::~qwrBufferPool() {
    if (!slots_) return;
    for (int i = 0; i < alloc_count_; ++i) sysFree(slots_[i].data);
    sysFree(slots_);
}

int qwrBufferPool::GetBuffer(qwrBufferRec** out) {
    if (!out) return -1;
    *out = nullptr;
    if (!slots_) return -1;
    // A buffer lent again keeps its enlarged length and its old bytes; the zeroing applies to new
    // ones.
    for (int i = 0; i < alloc_count_; ++i) {
        if (!in_use_[i]) {
            in_use_[i] = 1;
            ++used_count_;
            *out = &slots_[i];
            return 0;
        }
    }
    if (alloc_count_ >= kSlots) return -1;
    char* data = static_cast<char*>(sysCalloc(1, kInitialLen));
    if (!data) return -1;
    qwrBufferRec& rec = slots_[alloc_count_];
    rec.data = data;
    rec.len = kInitialLen;
    in_use_[alloc_count_] = 1;
    ++alloc_count_;
    ++used_count_;
    *out = &rec;
    return 0;
}

int qwrBufferPool::ReleaseBuffer(qwrBufferRec* rec) {
    if (!rec || !slots_) return -1;
    for (int i = 0; i < alloc_count_; ++i) {
        if (&slots_[i] == rec) {
            // A second release of the same record still returns 0 but must not lower the count
            // twice.
            if (in_use_[i]) {
                in_use_[i] = 0;
                --used_count_;
            }
            return 0;
        }
    }
    return -1;
}

int qwrBufferPool::EnlargeBuffer(qwrBufferRec* rec) {
    if (!rec || !rec->data || rec->len == 0) return -1;
    // Doubled in 64 bits, so that a length of 2^31 is seen to exceed the 32-bit field and fails
    // instead of wrapping to 0.
    uint64_t len = uint64_t{rec->len} * 2;
    char* data = len <= UINT32_MAX ? static_cast<char*>(sysRealloc(rec->data, static_cast<size_t>(len))) : nullptr;
    if (!data) {
        std::fputs("dynamic buffer enlarge failed\n", stderr);
        return -1;
    }
    rec->data = data;
    rec->len = static_cast<unsigned>(len);
    return 0;
}

qwrCharBuf::~qwrCharBuf() { sysFree(buf); }

int qwrCharBuf::Alloc(size_t size) {
    sysFree(buf);
    // Cleared before the early returns, so that the destructor does not free the old buffer again.
    buf = nullptr;
    if (size == 0) return 0;
    buf = static_cast<char*>(sysMalloc(size));
    if (!buf) {
        sysWarn("Memory has been exhausted.\n");
        return -3;
    }
    return 0;
}
