// The system allocator, memory regions and tagged allocation. Every
// allocation of the library goes through these calls; all memory comes from
// the C runtime heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// ---- System allocator ------------------------------------------------------
// Sizes and counts are 32-bit quantities: one that is zero gives null; one
// above 0x7FFFFFFF (negative as a signed 32-bit number) fails the consistency
// check and is then requested as given. A request the heap cannot satisfy
// prints "... Insufficient memory ..." (twice) and the memory figures to
// standard output and ends the process with code 12 through sysExit, unless
// the exit-on-failure flag is cleared: then the call returns null.

// One-time set-up of the layer: 1 on the first call, 0 afterwards.
int sysVmInit();
void* sysMalloc(size_t size);
void* sysCalloc(size_t count, size_t size);
// A null block is sysMalloc(size); size 0 gives null and leaves the block
// allocated and unchanged; on failure (flag cleared) the block stays valid.
void* sysRealloc(void* p, size_t size);
// Gives a block of any of the allocators above back; null does nothing.
void sysFree(void* p);
// As sysMalloc / sysFree; the call site is accepted and not used.
// sysFreeAt always gives 0.
void* sysMallocAt(size_t size, const char* file, int line);
int sysFreeAt(void* p, const char* file, int line);

// The exit-on-allocation-failure flag (initially 1), written by the public
// interface.
void sysSetExitOnMallocFail(char flag);
char sysGetExitOnMallocFail();

// Test hook for the out-of-memory paths of callers: after n more requests
// of the allocators above and of the regions below succeed, every request is
// treated as one the heap cannot satisfy (the out-of-memory procedure runs:
// the process ends, or null comes back while the exit-on-failure flag is
// cleared). A negative n switches the hook off, as it is at load.
void sysSetAllocFailAfter(long n);

// The memory the process is using, in bytes (committed private memory,
// saturated at 0xFFFFFFFF); also stored through used when it is not null.
uint32_t sysMemoryUsed(uint32_t* used);

// ---- Memory regions --------------------------------------------------------
// A region hands out blocks of any size and releases all of them at once when
// it is closed. Regions are independent; a block may only be given back to
// the region it came from.
struct _vmalloc_s;

// Region statistics: eight 32-bit counters. Regions keep none, so sysVmStat
// never fills it.
struct _vmstat_s {
    uint32_t n_busy;
    uint32_t n_free;
    uint32_t s_busy;
    uint32_t s_free;
    uint32_t m_busy;
    uint32_t m_free;
    uint32_t n_seg;
    uint32_t extent;
};
static_assert(sizeof(_vmstat_s) == 32, "region statistics are eight 32-bit counters");

// A new region (the name is not kept); null when memory is exhausted.
_vmalloc_s* sysVmOpen(const char* name);
// A block of the region, contents not cleared; null when memory is exhausted.
void* sysVmAlloc(_vmalloc_s* region, size_t size);
// A cleared block of count * size bytes.
void* sysVmCalloc(_vmalloc_s* region, size_t count, size_t size);
// Gives one block back to its region; always null.
void* sysVmFree(_vmalloc_s* region, void* block);
// Releases every block of the region and the region itself; 0.
int sysVmClose(_vmalloc_s* region);
// Gives every block of the region back at once but keeps its memory for
// the region's later requests; 0.
int sysVmReset(_vmalloc_s* region);
// A shared region may be used by several threads at once: each request and
// each block given back then takes the region's lock. Switched on and off by
// the region's owner while no other thread uses the region; reset and close
// stay with one thread.
void sysVmSetShared(_vmalloc_s* region, bool shared);
// Statistics are not kept: always -1, the record is left unchanged.
int sysVmStat(_vmalloc_s* region, _vmstat_s* stat);

// ---- Tagged allocation -------------------------------------------------------
// The tag names the allocating operation. While memory accounting is on, each
// allocation adds its size to the tag's total and (except qwrRealloc) to the
// process-wide total; the table of totals goes to standard error whenever the
// total has grown by more than 1 GiB since it was last printed. On failure
// they return null (with "QWAX Reader : Out of memory (%s)\n" and the table
// while accounting is on); callers answer -3. They never end the process,
// whatever the exit-on-failure flag says: only direct requests to the system
// allocator do.
void* qwrMalloc(size_t size, const char* tag);
void* qwrCalloc(size_t count, size_t size, const char* tag);
void* qwrRealloc(void* p, size_t size, const char* tag);
void qwrFree(void* p);
// The same for large buffers that each file makes again (scan buffers and
// their block caches): whole pages, not cleared, taken again from what a
// closed file gave back through qwrPagesFree (size as given here).
void* qwrPagesAlloc(size_t size, const char* tag);
void qwrPagesFree(void* p, size_t size);
// Blocks from a region; null on exhausted memory, never the end of the process.
void* qwrVmAlloc(_vmalloc_s* region, size_t size);
void* qwrVmCalloc(_vmalloc_s* region, size_t count, size_t size);

// Memory accounting: switched on by the settings object when
// QWR_ENV_MEASURE_PERFORMANCE is set; never switched off by the library.
void qwrSetMemoryAccounting(bool on);
bool qwrMemoryAccountingOn();
// Makes the per-tag accounting table (the library does so once at load).
void qwrMemoryAccountingReady();
// The accounting table: "[Global memory Usage start]\n", one "- %s : %llu\n"
// per tag in byte order of the tag text, "[Memory Usage end]\n".
void qwrPrintMemoryUsage(FILE* stream);
