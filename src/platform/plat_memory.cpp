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

// A kept region that smaller requests were served from: its pieces join
// again as they come back, so that the region is whole for the next request
// of its size. Few at a time: with none free, a request without a kept
// region of its size takes fresh pages.
constexpr size_t kSplitSlots = 16;

struct KeptRegions {
    std::mutex lock;
    KeptRegion slot[kKeptSlots] = {};
    size_t used = 0;
    size_t bytes = 0;
    KeptRegion split[kSplitSlots] = {};
    size_t splits = 0;
};

KeptRegions& Kept() {
    static KeptRegions* k = new KeptRegions();  // never destroyed: frees may come late in the exit
    return *k;
}

bool Inside(const KeptRegion& outer, const void* addr, size_t length) {
    const char* a = static_cast<const char*>(addr);
    const char* o = static_cast<const char*>(outer.addr);
    return a >= o && a + length <= o + outer.length;
}

// The split region holding [addr, addr + length), or kSplitSlots.
size_t SplitHolding(const KeptRegions& k, const void* addr, size_t length) {
    for (size_t i = 0; i < k.splits; ++i)
        if (Inside(k.split[i], addr, length)) return i;
    return kSplitSlots;
}

// A kept region for `length` bytes, taken out of the list: one of exactly
// that size when there is one, else the head of the smallest larger one,
// whose rest stays kept. A load frees large work arrays (the navigation
// walk's) before it allocates most of its value-change memory: that memory
// then takes the freed pages instead of fresh ones. Null when none fits.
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
    if (SplitHolding(k, r.addr, r.length) == kSplitSlots) {
        if (k.splits == kSplitSlots) return nullptr;
        k.split[k.splits++] = r;
    }
    void* p = r.addr;
    r.addr = static_cast<char*>(r.addr) + length;
    r.length -= length;
    k.bytes -= length;
    return p;
}

// Keeps a region when there is room: true, else the caller unmaps it. A
// piece of a split region joins the kept pieces beside it; when the region
// is whole again it is an ordinary kept region. Other regions are kept as
// they come back, never joined: a process that opens files one after
// another asks for the same sizes each time, and each finds its own again.
bool Keep(void* addr, size_t length) {
    if (length > kKeptRegionMax) return false;
    KeptRegions& k = Kept();
    std::lock_guard<std::mutex> g(k.lock);
    if (k.bytes + length > kKeptBytesMax) return false;
    const size_t s = SplitHolding(k, addr, length);
    if (s == kSplitSlots) {
        if (k.used == kKeptSlots) return false;
        k.slot[k.used++] = {addr, length};
        k.bytes += length;
        return true;
    }
    char* start = static_cast<char*>(addr);
    char* end = start + length;
    constexpr size_t kNone = kKeptSlots;
    size_t before = kNone, after = kNone;
    for (size_t i = 0; i < k.used; ++i) {
        if (!Inside(k.split[s], k.slot[i].addr, k.slot[i].length)) continue;
        char* a = static_cast<char*>(k.slot[i].addr);
        if (a + k.slot[i].length == start) before = i;
        if (a == end) after = i;
    }
    size_t at;
    if (before != kNone) {
        at = before;
        k.slot[at].length += length;
        if (after != kNone) {
            k.slot[at].length += k.slot[after].length;
            k.slot[after] = k.slot[--k.used];
            if (at == k.used) at = after;
        }
    } else if (after != kNone) {
        at = after;
        k.slot[at].addr = addr;
        k.slot[at].length += length;
    } else {
        if (k.used == kKeptSlots) return false;
        at = k.used;
        k.slot[k.used++] = {addr, length};
    }
    k.bytes += length;
    if (k.slot[at].addr == k.split[s].addr && k.slot[at].length == k.split[s].length) k.split[s] = k.split[--k.splits];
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
    k.splits = 0;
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
