// Virtual memory: page-granular regions from mmap.
#include "platform/platform.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>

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

// Regions given back through platVmFree, kept for the next platVmAlloc of
// their size or a smaller one. Fresh pages cost a fault each when first written (tens of
// microseconds on some hosts), so a process that closes a file and opens
// the next one takes the same pages again instead of new ones, as the C
// library's heap does with its freed blocks. Bounded in count and bytes;
// platVmTrim gives them all back.
constexpr size_t kKeptSlots = 128;
constexpr size_t kKeptBytesMax = size_t{128} << 20;
constexpr size_t kKeptRegionMax = size_t{16} << 20;

struct KeptRegion {
    void* addr;
    size_t length;
};

struct KeptRegions {
    std::mutex lock;
    KeptRegion slot[kKeptSlots] = {};
    size_t used = 0;
    size_t bytes = 0;
};

KeptRegions& Kept() {
    static KeptRegions* k = new KeptRegions();  // never destroyed: frees may come late in the exit
    return *k;
}

// A kept region for `length` bytes, taken out of the list: one of exactly
// that size when there is one, else the head of the smallest larger one,
// whose rest stays kept. A load frees large work arrays (the navigation
// walk's) before it allocates most of its value-change memory: that memory
// then takes the freed pages instead of fresh ones. Null when none is large
// enough.
void* TakeKept(size_t length) {
    KeptRegions& k = Kept();
    std::lock_guard<std::mutex> g(k.lock);
    size_t best = k.used;
    for (size_t i = k.used; i-- > 0;) {
        if (k.slot[i].length == length) {
            void* p = k.slot[i].addr;
            k.bytes -= length;
            k.slot[i] = k.slot[--k.used];
            return p;
        }
        if (k.slot[i].length > length && (best == k.used || k.slot[i].length < k.slot[best].length)) best = i;
    }
    if (best == k.used) return nullptr;
    KeptRegion& r = k.slot[best];
    void* p = r.addr;
    r.addr = static_cast<char*>(r.addr) + length;
    r.length -= length;
    k.bytes -= length;
    return p;
}

// Keeps a region when there is room: true, else the caller unmaps it. A
// region that adjoins kept ones is joined to them (up to the largest kept
// size), so the pieces of a split region come back whole for the next
// request of its size.
bool Keep(void* addr, size_t length) {
    if (length > kKeptRegionMax) return false;
    KeptRegions& k = Kept();
    std::lock_guard<std::mutex> g(k.lock);
    if (k.bytes + length > kKeptBytesMax) return false;
    char* start = static_cast<char*>(addr);
    char* end = start + length;
    // The kept regions just before and just after it, when joining them
    // stays within the largest kept size.
    size_t before = k.used, after = k.used;
    for (size_t i = 0; i < k.used; ++i) {
        char* s = static_cast<char*>(k.slot[i].addr);
        if (s + k.slot[i].length == start) before = i;
        if (s == end) after = i;
    }
    if (before != k.used && k.slot[before].length + length > kKeptRegionMax) before = k.used;
    size_t joined = length + (before != k.used ? k.slot[before].length : 0);
    if (after != k.used && joined + k.slot[after].length > kKeptRegionMax) after = k.used;
    if (before == k.used && after == k.used) {
        if (k.used == kKeptSlots) return false;
        k.slot[k.used++] = {addr, length};
    } else if (before != k.used) {
        k.slot[before].length += length;
        if (after != k.used) {
            k.slot[before].length += k.slot[after].length;
            k.slot[after] = k.slot[--k.used];
        }
    } else {
        k.slot[after].addr = addr;
        k.slot[after].length += length;
    }
    k.bytes += length;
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

void* platVmAlloc(size_t size, bool* cleared) {
    if (size == 0) return nullptr;
    void* start;
    size_t length;
    if (PageSpan(nullptr, size, &start, &length)) {
        if (void* p = TakeKept(length)) {
            if (cleared) {
                *cleared = false;
            } else {
                std::memset(p, 0, length);
            }
            return p;
        }
    }
    if (cleared) *cleared = true;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool platVmFree(void* addr, size_t size) {
    if (addr == nullptr) return true;
    void* start;
    size_t length;
    if (!PageSpan(addr, size, &start, &length) || length == 0) return false;
    if (start == addr && Keep(addr, length)) return true;
    return munmap(start, length) == 0;
}

void platVmTrim() {
    KeptRegions& k = Kept();
    std::lock_guard<std::mutex> g(k.lock);
    for (size_t i = 0; i < k.used; ++i) (void)munmap(k.slot[i].addr, k.slot[i].length);
    k.used = 0;
    k.bytes = 0;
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
