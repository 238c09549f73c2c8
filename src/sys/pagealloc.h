// An allocator for standard containers that grow large and are made again
// for every file (per-var work arrays): blocks of 64 KiB and more are whole
// pages of platVmAlloc, given back through platVmFree, so the next file's
// array takes the pages the last one left instead of fresh ones; smaller
// blocks come from the C library.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#include "platform/platform.h"

template <class T>
struct qwrPageAllocator {
    using value_type = T;
    static constexpr size_t kPagedFrom = size_t{64} << 10;

    qwrPageAllocator() noexcept = default;
    template <class U>
    qwrPageAllocator(const qwrPageAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        const size_t bytes = n * sizeof(T);
        bool cleared = false;  // the container writes every element it makes
        void* p = bytes >= kPagedFrom ? platVmAlloc(bytes, &cleared) : std::malloc(bytes ? bytes : 1);
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) noexcept {
        if (p == nullptr) return;
        if (n * sizeof(T) >= kPagedFrom) {
            platVmFree(p, n * sizeof(T));
        } else {
            std::free(p);
        }
    }
    template <class U>
    bool operator==(const qwrPageAllocator<U>&) const noexcept {
        return true;
    }
};
