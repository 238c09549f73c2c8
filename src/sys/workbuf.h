// Reusable work buffers: the process-wide work buffer that only grows, the
// per-file pool of growable byte buffers and a one-buffer holder.
#pragma once

#include <cstddef>

// The process-wide work buffer.
class qwrTmpWorkBuf {
public:
    // The work buffer, at least n bytes and cleared over its whole size. A
    // buffer smaller than n is replaced by one of n rounded up to a multiple
    // of 1,024 bytes, so a pointer from an earlier call is valid only until
    // the next call. Null when no buffer exists and n is 0, or (after the
    // warning "Insufficient memory for ready_for_work_buf with %d bytes\n")
    // when memory is exhausted; callers then return -3.
    static char* ready_for_work_buf(unsigned n);
    // The current size in bytes (0 before the first buffer).
    static size_t size();

private:
    static char* block_;
    static size_t size_;
};

// One buffer lent by a qwrBufferPool: its data and its length in bytes.
struct qwrBufferRec {
    char* data;
    unsigned len;
};

// A per-file pool of up to 16 growable byte buffers. The pool owns every
// buffer it hands out.
class qwrBufferPool {
public:
    static constexpr int kSlots = 16;
    static constexpr unsigned kInitialLen = 512;

    // On failure "Memory is exhausted, failed to allocate dynamic buffer
    // pool.\n"; the pool then stays empty and every call returns -1.
    qwrBufferPool();
    ~qwrBufferPool();
    qwrBufferPool(const qwrBufferPool&) = delete;
    qwrBufferPool& operator=(const qwrBufferPool&) = delete;

    // Lends a free buffer: the first allocated one not in use, else a new
    // zeroed buffer of 512 bytes. 0, or -1 when the pool is empty, all 16
    // buffers are lent, or a new buffer cannot be allocated.
    int GetBuffer(qwrBufferRec** out);
    // Takes a lent buffer back: 0, or -1 for a null record, a record that is
    // not one of this pool's or an empty pool.
    int ReleaseBuffer(qwrBufferRec* rec);
    // Doubles the buffer's length, keeping its contents: 0; -1 with "dynamic
    // buffer enlarge failed\n" on standard error when it cannot be resized
    // (the record keeps its data and length), or for a record without data.
    int EnlargeBuffer(qwrBufferRec* rec);

private:
    qwrBufferRec* slots_ = nullptr;
    unsigned char in_use_[kSlots] = {};
    unsigned char alloc_count_ = 0;
    unsigned char used_count_ = 0;
};

// One owned byte buffer.
struct qwrCharBuf {
    char* buf = nullptr;

    qwrCharBuf() = default;
    ~qwrCharBuf();
    qwrCharBuf(const qwrCharBuf&) = delete;
    qwrCharBuf& operator=(const qwrCharBuf&) = delete;

    // Frees the held buffer and allocates size bytes: 0, or -3 with "Memory
    // has been exhausted.\n". A size of 0 leaves no buffer and gives 0.
    int Alloc(size_t size);
};
