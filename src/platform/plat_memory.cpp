// Virtual memory: page-granular regions from mmap.
#include "platform/platform.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

size_t QueryPageSize() {
    long n = sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<size_t>(n) : 4096;
}

// Rounds [addr, addr + size) out to whole pages; false when it overflows.
bool PageSpan(void* addr, size_t size, void** start, size_t* length) {
    const uintptr_t page = platPageSize();
    const uintptr_t a = reinterpret_cast<uintptr_t>(addr);
    const uintptr_t first = a & ~(page - 1);
    if (size > UINTPTR_MAX - a || a + size > UINTPTR_MAX - (page - 1)) return false;
    const uintptr_t end = (a + size + page - 1) & ~(page - 1);
    *start = reinterpret_cast<void*>(first);
    *length = end - first;
    return true;
}

}  // namespace

size_t platPageSize() {
    static const size_t page = QueryPageSize();
    return page;
}

void* platVmReserve(size_t size) {
    if (size == 0) return nullptr;
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool platVmCommit(void* addr, size_t size) {
    void* start;
    size_t length;
    if (addr == nullptr || !PageSpan(addr, size, &start, &length)) return false;
    return mprotect(start, length, PROT_READ | PROT_WRITE) == 0;
}

bool platVmDecommit(void* addr, size_t size) {
    void* start;
    size_t length;
    if (addr == nullptr || !PageSpan(addr, size, &start, &length)) return false;
    // Dropping the pages first makes them read as zero when committed again.
    if (madvise(start, length, MADV_DONTNEED) != 0) return false;
    return mprotect(start, length, PROT_NONE) == 0;
}

bool platVmDiscard(void* addr, size_t size) {
    const uintptr_t page = platPageSize();
    const uintptr_t a = reinterpret_cast<uintptr_t>(addr);
    if (addr == nullptr || size > UINTPTR_MAX - a || a > UINTPTR_MAX - (page - 1)) return false;
    const uintptr_t first = (a + page - 1) & ~(page - 1);
    const uintptr_t end = (a + size) & ~(page - 1);
    if (end <= first) return true;
    return madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED) == 0;
}

void* platVmAlloc(size_t size) {
    if (size == 0) return nullptr;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void platVmPrefault(void* addr, size_t size) {
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
    void* start;
    size_t length;
    if (addr == nullptr || size == 0 || !PageSpan(addr, size, &start, &length)) return;
    (void)madvise(start, length, MADV_POPULATE_WRITE);
}

bool platVmRelease(void* addr, size_t size) {
    if (addr == nullptr) return true;
    void* start;
    size_t length;
    if (!PageSpan(addr, size, &start, &length) || length == 0) return false;
    return munmap(start, length) == 0;
}
