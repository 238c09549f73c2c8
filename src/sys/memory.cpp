// The system allocator, memory regions and tagged allocation with per-tag
// accounting.
#include "sys/memory.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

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
long g_allocFailAfter = -1;

bool InjectedFailure() {
    if (g_allocFailAfter < 0) return false;
    if (g_allocFailAfter == 0) return true;
    --g_allocFailAfter;
    return false;
}

// Depth of tagged and region requests in progress: their callers answer -3
// to a null result, so those requests never end the process.
int g_noExitDepth = 0;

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

void sysSetAllocFailAfter(long n) { g_allocFailAfter = n < 0 ? -1 : n; }

uint32_t sysMemoryUsed(uint32_t* used) {
    uint64_t bytes = ProcessPrivateBytes();
    uint32_t figure = bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
    if (used) *used = figure;
    return figure;
}

// ---- Memory regions --------------------------------------------------------
// A region keeps its blocks on a doubly linked list through a header in front
// of each block, so that one block can be given back and the region can
// release all of them in one walk.

namespace {
struct RegionBlock {
    RegionBlock* prev;
    RegionBlock* next;
    _vmalloc_s* owner;
    size_t size;
};
static_assert(sizeof(RegionBlock) % alignof(std::max_align_t) == 0, "blocks keep malloc alignment");
}  // namespace

struct _vmalloc_s {
    RegionBlock head;  // sentinel of the circular block list
};

_vmalloc_s* sysVmOpen(const char* /*name*/) {
    auto* region = static_cast<_vmalloc_s*>(sysMalloc(sizeof(_vmalloc_s)));
    if (!region) return nullptr;
    region->head.prev = region->head.next = &region->head;
    region->head.owner = region;
    region->head.size = 0;
    return region;
}

void* sysVmAlloc(_vmalloc_s* region, size_t size) {
    if (!region) {
        (void)QWR_CHECK(false);
        return nullptr;
    }
    sysVmInit();
    CheckPositive(size);
    if (InjectedFailure()) return OutOfMemory(size);
    void* raw = size <= SIZE_MAX - sizeof(RegionBlock) ? std::malloc(sizeof(RegionBlock) + size) : nullptr;
    if (!raw) return OutOfMemory(size);
    auto* block = static_cast<RegionBlock*>(raw);
    block->owner = region;
    block->size = size;
    block->next = region->head.next;
    block->prev = &region->head;
    region->head.next->prev = block;
    region->head.next = block;
    return block + 1;
}

void* sysVmCalloc(_vmalloc_s* region, size_t count, size_t size) {
    size_t total = SaturatingProduct(count, size);
    void* p = sysVmAlloc(region, total);
    if (p) std::memset(p, 0, total);
    return p;
}

void* sysVmFree(_vmalloc_s* region, void* p) {
    if (!p || !region) return nullptr;
    RegionBlock* block = static_cast<RegionBlock*>(p) - 1;
    // A block of another region is refused rather than unlinked from the
    // wrong list.
    if (block->owner != region) {
        (void)QWR_CHECK(false);
        return nullptr;
    }
    block->prev->next = block->next;
    block->next->prev = block->prev;
    sysFree(block);
    return nullptr;
}

int sysVmClose(_vmalloc_s* region) {
    if (!region) return 0;
    RegionBlock* block = region->head.next;
    while (block != &region->head) {
        RegionBlock* next = block->next;
        sysFree(block);
        block = next;
    }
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
