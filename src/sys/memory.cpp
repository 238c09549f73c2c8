// The system allocator, memory regions and tagged allocation with per-tag
// accounting.
#include "sys/memory.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "sys/messages.h"

namespace {

// Largest size or count the layer treats as positive (sizes are 32-bit).
constexpr size_t kMaxPositive = 0x7FFFFFFF;

bool g_vmInitDone = false;
char g_exitOnMallocFail = 1;

// Figure of the process's committed private memory: the data and stack pages
// of /proc/self/statm.
uint64_t ProcessPrivateBytes() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
    int n = std::fscanf(f, "%lu %lu %lu %lu %lu %lu", &size, &resident, &shared, &text, &lib, &data);
    std::fclose(f);
    if (n != 6) return 0;
    long page = sysconf(_SC_PAGESIZE);
    return static_cast<uint64_t>(data) * static_cast<uint64_t>(page > 0 ? page : 4096);
}

// A size or count that is not positive read as a signed 32-bit number fails
// the consistency check; the request then goes on as given.
void CheckPositive(size_t n) {
    if (n > kMaxPositive) (void)QWR_CHECK(false);
}

size_t SaturatingProduct(size_t count, size_t size) {
    size_t product;
    if (__builtin_mul_overflow(count, size, &product)) return SIZE_MAX;
    return product;
}

// Requests left before the failure hook fails every request; negative: off.
// Atomic: threads that allocate from a shared region count down together.
std::atomic<long> g_allocFailAfter{-1};

bool InjectedFailure() {
    long left = g_allocFailAfter.load(std::memory_order_relaxed);
    for (;;) {
        if (left < 0) return false;
        if (left == 0) return true;
        if (g_allocFailAfter.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return false;
    }
}

// Depth of tagged and region requests in progress on this thread: their
// callers answer -3 to a null result, so those requests never end the
// process.
__attribute__((tls_model("initial-exec"))) thread_local int g_noExitDepth = 0;

struct NoExitScope {
    NoExitScope() { ++g_noExitDepth; }
    ~NoExitScope() { --g_noExitDepth; }
};

// What a failed heap request does: ends the process with code 12 while the
// exit-on-failure flag is set (and the caller cannot take a null result),
// else gives null to the caller.
void* OutOfMemory(size_t wanted) {
    if (g_exitOnMallocFail && g_noExitDepth == 0) {
        std::fputs("... Insufficient memory ...\n", stdout);
        std::fputs("... Insufficient memory ...\n", stdout);
        std::fprintf(stdout, "... (memoryUsed=%lu wanted=%lu) ...\n",
                     static_cast<unsigned long>(sysMemoryUsed(nullptr)), static_cast<unsigned long>(wanted));
        std::fflush(stdout);
        sysExit(12);
    }
    return nullptr;
}

}  // namespace

// ---- System allocator ------------------------------------------------------

int sysVmInit() {
    if (g_vmInitDone) return 0;
    g_vmInitDone = true;
    return 1;
}

void* sysMalloc(size_t size) {
    sysVmInit();
    if (size == 0) return nullptr;
    CheckPositive(size);
    if (InjectedFailure()) return OutOfMemory(size);
    void* p = std::malloc(size);
    return p ? p : OutOfMemory(size);
}

void* sysCalloc(size_t count, size_t size) {
    sysVmInit();
    if (count == 0) return nullptr;
    CheckPositive(count);
    if (size == 0) (void)QWR_CHECK(false);
    else CheckPositive(size);
    if (InjectedFailure()) return OutOfMemory(SaturatingProduct(count, size));
    void* p = std::calloc(count, size);
    return p ? p : OutOfMemory(SaturatingProduct(count, size));
}

void* sysRealloc(void* p, size_t size) {
    if (!p) return sysMalloc(size);
    if (size == 0) return nullptr;
    CheckPositive(size);
    if (InjectedFailure()) return OutOfMemory(size);
    void* q = std::realloc(p, size);
    return q ? q : OutOfMemory(size);
}

void sysFree(void* p) { std::free(p); }

void* sysMallocAt(size_t size, const char* /*file*/, int /*line*/) { return sysMalloc(size); }

int sysFreeAt(void* p, const char* /*file*/, int /*line*/) {
    sysFree(p);
    return 0;
}

void sysSetExitOnMallocFail(char flag) { g_exitOnMallocFail = flag; }
char sysGetExitOnMallocFail() { return g_exitOnMallocFail; }

void sysSetAllocFailAfter(long n) { g_allocFailAfter.store(n < 0 ? -1 : n, std::memory_order_relaxed); }

uint32_t sysMemoryUsed(uint32_t* used) {
    uint64_t bytes = ProcessPrivateBytes();
    uint32_t figure = bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
    if (used) *used = figure;
    return figure;
}

// ---- Memory regions --------------------------------------------------------
// A region is an arena. Blocks up to kMaxSmall bytes are carved from the
// region's chunks in size classes; a block given back goes onto its class's
// free list and is reused by the region's next request of that class, so a
// file that loads, unloads and loads again touches no new page. Larger
// blocks come from the system allocator one by one, on a doubly linked list
// of the region. Closing releases the chunks and the large blocks in one
// walk; resetting keeps the chunks for later requests. Every block carries an
// 8-byte tag in front of it: its region's number (a block of another region
// is refused) and its class (a block given back twice is refused).
//
// A block and its tag take one step of a class: a multiple of 16 bytes, the
// tag on the 8 bytes before a 16-byte boundary, so every block keeps malloc
// alignment. Steps up to 1024 bytes go by 16, larger ones 64 per doubling,
// so a block takes at most 1/64 more than asked (and 16 bytes of rounding).
// Chunk pages are mapped ahead of the carving point a slice at a time, so
// the unused end of a region's newest chunk takes no memory.

namespace {

struct BlockTag {
    uint32_t owner;  // number of the region the block belongs to
    uint32_t info;   // class (kLargeClass for a large block), freed bit, reset count
};
static_assert(sizeof(BlockTag) == 8, "an 8-byte tag in front of each block");

constexpr uint32_t kClassMask = 0x1FFu;
constexpr uint32_t kLargeClass = kClassMask;
constexpr uint32_t kFreedBit = 1u << 9;
constexpr unsigned kResetShift = 10;
constexpr uint32_t kResetMask = 0x3FFFFFu;  // reset counts kept modulo 2^22

uint32_t TagClass(const BlockTag* t) { return t->info & kClassMask; }
uint32_t HandedOutInfo(uint32_t cls, uint32_t resets) { return cls | (resets << kResetShift); }

struct LargeBlock {
    LargeBlock* prev;
    LargeBlock* next;
    size_t size;
    BlockTag tag;
};
static_assert(sizeof(LargeBlock) % alignof(std::max_align_t) == 0, "blocks keep malloc alignment");

struct Chunk {
    Chunk* next;
    size_t size;  // bytes after this header
};
static_assert(sizeof(Chunk) % alignof(std::max_align_t) == 0, "blocks keep malloc alignment");
static_assert(alignof(std::max_align_t) <= 16 && sizeof(BlockTag) == 8, "a tag ends on a 16-byte boundary");

struct FreeBlock {
    FreeBlock* next;
};

constexpr size_t kStep = 16;                    // a class step is a multiple of this
constexpr unsigned kFineLimitLog = 10;
constexpr size_t kFineLimit = size_t{1} << kFineLimitLog;  // steps up to here go by 16 bytes
constexpr unsigned kFineClasses = kFineLimit / kStep;
constexpr unsigned kPerDoublingLog = 6;         // then 64 classes per doubling
constexpr unsigned kPerDoubling = 1u << kPerDoublingLog;
constexpr size_t kMaxStep = 0x10000;            // the largest step carved from chunks
constexpr size_t kMaxSmall = kMaxStep - sizeof(BlockTag);
constexpr uint32_t kClasses = kFineClasses + kPerDoubling * 6;  // 1024 .. 65536
static_assert(kFineLimit >> kPerDoublingLog == kStep, "the first doubling goes by the fine step");
static_assert(kClasses <= kLargeClass, "class numbers fit the tag");
constexpr size_t kFirstChunk = 0x10000;
constexpr size_t kLargestChunk = 0x100000;
constexpr size_t kPrefaultSlice = 0x20000;      // pages mapped at a time ahead of the carving point

// The class of a step of n bytes (block and tag, 16 <= n <= kMaxStep).
uint32_t ClassOf(size_t n) {
    if (n <= kFineLimit) return static_cast<uint32_t>((n + kStep - 1) / kStep - 1);
    const unsigned p = 63u - static_cast<unsigned>(__builtin_clzll(static_cast<unsigned long long>(n - 1)));
    const size_t step = size_t{1} << (p - kPerDoublingLog);
    const size_t q = (n - 1 - (size_t{1} << p)) / step;
    return static_cast<uint32_t>(kFineClasses + (p - kFineLimitLog) * kPerDoubling + q);
}

// The step of class c: block and tag.
size_t ClassStep(uint32_t c) {
    if (c < kFineClasses) return (c + 1) * kStep;
    const unsigned p = kFineLimitLog + (c - kFineClasses) / kPerDoubling;
    return (size_t{1} << p) + ((c - kFineClasses) % kPerDoubling + 1) * (size_t{1} << (p - kPerDoublingLog));
}

// Bytes of a block of class c.
size_t ClassSize(uint32_t c) { return ClassStep(c) - sizeof(BlockTag); }

// Region numbers: 0 is never given, so a cleared tag names no region.
uint32_t NextRegionNumber() {
    static uint32_t next = 0;
    if (++next == 0) ++next;
    return next;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QWR_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define QWR_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define QWR_POISON(p, n) ((void)(p), (void)(n))
#define QWR_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// The lock of a shared region: held for a few dozen instructions at a time
// by each request, so a thread that finds it taken spins a little (and then
// yields) instead of sleeping in the kernel.
class RegionLock {
public:
    void lock() {
        for (unsigned spins = 0; taken_.exchange(true, std::memory_order_acquire); ++spins) {
            while (taken_.load(std::memory_order_relaxed)) {
                if (++spins > 64) {
                    std::this_thread::yield();
                    spins = 0;
                } else {
                    __builtin_ia32_pause();
                }
            }
        }
    }
    void unlock() { taken_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> taken_{false};
};

struct _vmalloc_s {
    LargeBlock head;             // sentinel of the circular list of large blocks
    Chunk* chunks = nullptr;     // chunks in use, newest first
    Chunk* spare = nullptr;      // chunks kept by a reset, not carved yet
    char* cursor = nullptr;      // the free end of the newest chunk (8 bytes before a 16-byte boundary)
    char* limit = nullptr;
    char* mapped = nullptr;      // pages of the newest chunk are mapped up to here
    bool zeroed = false;         // the newest chunk's free end is still all zero bytes
    uint32_t number = 0;         // the region's number, kept in its blocks' tags
    uint32_t resets = 0;         // resets so far, modulo 2^22 (a block of an earlier one is refused)
    size_t next_chunk = kFirstChunk;
    FreeBlock* free_lists[kClasses] = {};
    // While shared, every request and every block given back takes the lock.
    bool shared = false;
    RegionLock lock;
};

namespace {

// A new chunk of at least `need` bytes after the carving point (a spare one
// when it is large enough): true, or false when memory is exhausted.
// Out of line: once per chunk, it would only weigh on every carving.
[[gnu::noinline, gnu::cold]] bool AddChunk(_vmalloc_s* r, size_t need) {
    Chunk* c = nullptr;
    bool zeroed = false;
    // The carving point starts 8 bytes into the chunk's data, so that the
    // first block lies on a 16-byte boundary.
    need += sizeof(BlockTag);
    if (r->spare && r->spare->size >= need) {
        c = r->spare;
        r->spare = c->next;
    } else {
        const size_t page = platPageSize();
        const size_t want = std::max(r->next_chunk, need);
        if (want > SIZE_MAX - sizeof(Chunk) - page) return false;
        const size_t bytes = (sizeof(Chunk) + want + page - 1) / page * page;
        // Pages given back by an earlier region when there are some (mapped
        // and not cleared: cleared blocks carved from them are cleared as
        // taken), else fresh pages from the system, cleared by it and mapped
        // a slice at a time as blocks are carved (below).
        void* raw = platVmAlloc(bytes, &zeroed);
        if (!raw) return false;
        c = static_cast<Chunk*>(raw);
        c->size = bytes - sizeof(Chunk);
        if (r->next_chunk < kLargestChunk) r->next_chunk *= 2;
    }
    r->zeroed = zeroed;
    c->next = r->chunks;
    r->chunks = c;
    char* data = reinterpret_cast<char*>(c + 1);
    r->cursor = data + sizeof(BlockTag);
    r->limit = data + c->size;
    // A kept chunk was in use before: its pages are mapped.
    r->mapped = zeroed ? data : r->limit;
    QWR_POISON(data, c->size);
    return true;
}

// Maps the pages of the newest chunk up to at least `end`, a slice ahead:
// the region's blocks are written soon after they are carved, and pages
// mapped in one step cost less than pages first touched one by one.
void MapAhead(_vmalloc_s* r, char* end) {
    if (end <= r->mapped) return;
    char* to = std::min(r->limit, std::max(end, r->mapped + kPrefaultSlice));
    platVmPrefault(r->mapped, static_cast<size_t>(to - r->mapped));
    r->mapped = to;
}

// A block of `size` bytes; *zero tells whether its bytes are all zero.
void* SmallAlloc(_vmalloc_s* r, size_t size, bool* zero) {
    *zero = false;
    const uint32_t c = ClassOf(size + sizeof(BlockTag));
    BlockTag* tag;
    if (FreeBlock* f = r->free_lists[c]) {
        QWR_UNPOISON(f, sizeof(FreeBlock));
        r->free_lists[c] = f->next;
        tag = reinterpret_cast<BlockTag*>(f) - 1;
    } else {
        const size_t need = ClassStep(c);
        if (static_cast<size_t>(r->limit - r->cursor) < need && !AddChunk(r, need)) return nullptr;
        MapAhead(r, r->cursor + need);
        QWR_UNPOISON(r->cursor, sizeof(BlockTag));
        tag = reinterpret_cast<BlockTag*>(r->cursor);
        r->cursor += need;
        tag->owner = r->number;
        *zero = r->zeroed;
    }
    tag->info = HandedOutInfo(c, r->resets);
    QWR_UNPOISON(tag + 1, size);
    return tag + 1;
}

void ReleaseLargeBlocks(_vmalloc_s* region) {
    LargeBlock* block = region->head.next;
    while (block != &region->head) {
        LargeBlock* next = block->next;
        std::free(block);
        block = next;
    }
    region->head.prev = region->head.next = &region->head;
}

void ReleaseChunks(Chunk* c) {
    while (c) {
        Chunk* next = c->next;
        QWR_UNPOISON(c + 1, c->size);
        platVmFree(c, sizeof(Chunk) + c->size);
        c = next;
    }
}

}  // namespace

_vmalloc_s* sysVmOpen(const char* /*name*/) {
    void* mem = sysMalloc(sizeof(_vmalloc_s));
    if (!mem) return nullptr;
    auto* region = new (mem) _vmalloc_s();
    region->number = NextRegionNumber();
    region->head.prev = region->head.next = &region->head;
    region->head.tag.owner = region->number;
    region->head.tag.info = kLargeClass;
    region->head.size = 0;
    return region;
}

namespace {

// A block of the region; *zero tells whether it is known to be cleared.
// cleared: the caller wants it cleared; a large block then comes from
// calloc, which leaves fresh pages untouched, so that a block sized far
// beyond what is written into it costs no more than what is written.
void* RegionAlloc(_vmalloc_s* region, size_t size, bool* zero, bool cleared) {
    *zero = false;
    if (!region) {
        (void)QWR_CHECK(false);
        return nullptr;
    }
    sysVmInit();
    CheckPositive(size);
    if (InjectedFailure()) return OutOfMemory(size);
    if (size <= kMaxSmall) {
        void* p = SmallAlloc(region, size, zero);
        return p ? p : OutOfMemory(size);
    }
    void* raw = size > SIZE_MAX - sizeof(LargeBlock) ? nullptr
                : cleared                                ? std::calloc(1, sizeof(LargeBlock) + size)
                                                         : std::malloc(sizeof(LargeBlock) + size);
    if (!raw) return OutOfMemory(size);
    *zero = cleared;
    auto* block = static_cast<LargeBlock*>(raw);
    block->tag.owner = region->number;
    block->tag.info = kLargeClass;
    block->size = size;
    block->next = region->head.next;
    block->prev = &region->head;
    region->head.next->prev = block;
    region->head.next = block;
    return block + 1;
}

}  // namespace

void* sysVmAlloc(_vmalloc_s* region, size_t size) {
    bool zero = false;
    if (region && region->shared) {
        const std::lock_guard<RegionLock> held(region->lock);
        return RegionAlloc(region, size, &zero, false);
    }
    return RegionAlloc(region, size, &zero, false);
}

void* sysVmCalloc(_vmalloc_s* region, size_t count, size_t size) {
    size_t total = SaturatingProduct(count, size);
    bool zero = false;
    void* p = nullptr;
    if (region && region->shared) {
        const std::lock_guard<RegionLock> held(region->lock);
        p = RegionAlloc(region, total, &zero, true);
    } else {
        p = RegionAlloc(region, total, &zero, true);
    }
    if (p && !zero) std::memset(p, 0, total);
    return p;
}

void sysVmSetShared(_vmalloc_s* region, bool shared) {
    if (region) region->shared = shared;
}

namespace {

// Gives a block back to its region (not null, the lock held where shared).
void* FreeBlockOf(_vmalloc_s* region, void* p) {
    BlockTag* tag = static_cast<BlockTag*>(p) - 1;
    // A block of another region is refused rather than put on the wrong
    // list; so is a block given back twice or handed out before a reset.
    if (tag->owner != region->number || (tag->info & kFreedBit) != 0) {
        (void)QWR_CHECK(false);
        return nullptr;
    }
    const uint32_t cls = TagClass(tag);
    if (cls == kLargeClass) {
        LargeBlock* block = reinterpret_cast<LargeBlock*>(reinterpret_cast<char*>(p) - sizeof(LargeBlock));
        block->prev->next = block->next;
        block->next->prev = block->prev;
        std::free(block);
        return nullptr;
    }
    if (cls >= kClasses || tag->info != HandedOutInfo(cls, region->resets)) {
        (void)QWR_CHECK(false);
        return nullptr;
    }
    tag->info = cls | kFreedBit;
    // The link may reach past a block asked for with fewer bytes.
    QWR_UNPOISON(p, sizeof(FreeBlock));
    auto* f = static_cast<FreeBlock*>(p);
    f->next = region->free_lists[cls];
    region->free_lists[cls] = f;
    QWR_POISON(reinterpret_cast<char*>(p) + sizeof(FreeBlock), ClassSize(cls) - sizeof(FreeBlock));
    QWR_POISON(p, sizeof(FreeBlock));
    return nullptr;
}

}  // namespace

void* sysVmFree(_vmalloc_s* region, void* p) {
    if (!p || !region) return nullptr;
    if (region->shared) {
        const std::lock_guard<RegionLock> held(region->lock);
        return FreeBlockOf(region, p);
    }
    return FreeBlockOf(region, p);
}

int sysVmReset(_vmalloc_s* region) {
    if (!region) return 0;
    ReleaseLargeBlocks(region);
    Chunk* c = region->chunks;
    while (c) {
        Chunk* next = c->next;
        c->next = region->spare;
        region->spare = c;
        c = next;
    }
    region->chunks = nullptr;
    region->cursor = region->limit = region->mapped = nullptr;
    region->zeroed = false;
    region->resets = (region->resets + 1) & kResetMask;
    for (FreeBlock*& f : region->free_lists) f = nullptr;
    return 0;
}

int sysVmClose(_vmalloc_s* region) {
    if (!region) return 0;
    ReleaseLargeBlocks(region);
    ReleaseChunks(region->chunks);
    ReleaseChunks(region->spare);
    region->~_vmalloc_s();
    sysFree(region);
    return 0;
}

int sysVmStat(_vmalloc_s* /*region*/, _vmstat_s* /*stat*/) { return -1; }

// ---- Tagged allocation -------------------------------------------------------

namespace {

bool g_accounting = false;
uint64_t g_totalBytes = 0;
uint64_t g_totalAtLastPrint = 0;
constexpr uint64_t kPrintStep = 0x40000000;  // 1 GiB

// Per-tag totals, ordered by the bytes of the tag text. Kept for the life of
// the process (also usable while static objects are being destroyed).
std::map<std::string, uint64_t>& TagTotals() {
    static auto* totals = new std::map<std::string, uint64_t>;
    return *totals;
}

const char* CheckedTag(const char* tag) {
    if (tag) return tag;
    (void)QWR_CHECK(false);
    return "(null)";
}

void Account(const char* tag, uint64_t size, bool addToTotal) {
    TagTotals()[tag] += size;
    if (!addToTotal) return;
    g_totalBytes += size;
    if (g_totalBytes - g_totalAtLastPrint > kPrintStep) {
        qwrPrintMemoryUsage(stderr);
        g_totalAtLastPrint = g_totalBytes;
    }
}

void* ReportTaggedFailure(const char* tag) {
    sysWarn("QWAX Reader : Out of memory (%s)\n", tag);
    qwrPrintMemoryUsage(stderr);
    return nullptr;
}

}  // namespace

void* qwrMalloc(size_t size, const char* tag) {
    NoExitScope scope;
    tag = CheckedTag(tag);
    if (!g_accounting) return sysMalloc(size);
    Account(tag, size, true);
    void* p = sysMalloc(size);
    return p ? p : ReportTaggedFailure(tag);
}

void* qwrCalloc(size_t count, size_t size, const char* tag) {
    NoExitScope scope;
    tag = CheckedTag(tag);
    if (!g_accounting) return sysCalloc(count, size);
    Account(tag, SaturatingProduct(count, size), true);
    void* p = sysCalloc(count, size);
    return p ? p : ReportTaggedFailure(tag);
}

void* qwrRealloc(void* p, size_t size, const char* tag) {
    NoExitScope scope;
    tag = CheckedTag(tag);
    if (!g_accounting) return sysRealloc(p, size);
    Account(tag, size, false);
    void* q = sysRealloc(p, size);
    return q ? q : ReportTaggedFailure(tag);
}

void qwrFree(void* p) { sysFree(p); }

void* qwrPagesAlloc(size_t size, const char* tag) {
    NoExitScope scope;
    tag = CheckedTag(tag);
    if (g_accounting) Account(tag, size, true);
    sysVmInit();
    if (size == 0) return nullptr;
    CheckPositive(size);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer watches the ends of heap blocks, not of pages.
    void* p = InjectedFailure() ? nullptr : std::malloc(size);
#else
    bool cleared = false;  // the callers write before they read
    void* p = InjectedFailure() ? nullptr : platVmAlloc(size, &cleared);
#endif
    if (p) return p;
    OutOfMemory(size);
    return g_accounting ? ReportTaggedFailure(tag) : nullptr;
}

void qwrPagesFree(void* p, size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    (void)size;
    std::free(p);
#else
    platVmFree(p, size);
#endif
}

void* qwrVmAlloc(_vmalloc_s* region, size_t size) {
    NoExitScope scope;
    return sysVmAlloc(region, size);
}

void* qwrVmCalloc(_vmalloc_s* region, size_t count, size_t size) {
    NoExitScope scope;
    return sysVmCalloc(region, count, size);
}

void qwrSetMemoryAccounting(bool on) { g_accounting = on; }
bool qwrMemoryAccountingOn() { return g_accounting; }

void qwrMemoryAccountingReady() { (void)TagTotals(); }

void qwrPrintMemoryUsage(FILE* stream) {
    if (!stream) return;
    std::fputs("[Global memory Usage start]\n", stream);
    for (const auto& [tag, total] : TagTotals()) {
        std::fprintf(stream, "- %s : %llu\n", tag.c_str(), static_cast<unsigned long long>(total));
    }
    std::fputs("[Memory Usage end]\n", stream);
}
