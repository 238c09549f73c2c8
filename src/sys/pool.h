// Named fixed-size pools, arenas and the writer-shared element pool.
//
// A fixed pool (sysPool) hands out elements of one size and takes them back
// one by one; an arena (sysArena) hands out blocks of any size. Both keep
// every block they handed out on a doubly linked list (newest first) so that
// destroying them frees everything, and count gets and puts so that a put
// without a matching get is reported. Every element is a heap block of its
// own behind a small header; the name given at creation only says what the
// pool holds and is not kept.
//
// The writer-shared element pool (qwaxPoolObj) carves elements from chunks of
// 8,192 elements, never frees them singly and can be walked in the order in
// which they were handed out.
#pragma once

#include <cstddef>

// Header in front of every pool element and arena block.
struct sysPoolHdr {
    sysPoolHdr* newer;   // neighbour handed out later (toward the list head)
    sysPoolHdr* older;   // neighbour handed out earlier
    size_t size;         // block size (arenas only)
    const void* owner;   // the pool or arena the block belongs to
};
static_assert(sizeof(sysPoolHdr) % 16 == 0, "pool elements keep the heap's alignment");

struct sysPool {
    int elemSize;            // bytes per element
    int getNo;               // elements handed out
    int putNo;               // elements given back
    sysPoolHdr* newest;      // head of the list of live elements
    int deltaNo;             // live count: gets minus puts
    unsigned char reported;  // the count error has been reported
};

// An arena has the fields of a pool; its blocks are of any size.
struct sysArena {
    int elemSize;  // unused
    int getNo;
    int putNo;
    sysPoolHdr* newest;
    int deltaNo;
    unsigned char reported;
};

// Pool statistics record of the named pools.
struct sysPoolStats {
    int usedPages;
    int usedBytes;
    int usedBlocks;
    int freeBlocks;
};

sysPool* sysCreatePool(const char* name, int elemSize);
void* sysGetPool(sysPool* pool);
void sysPutPool(sysPool* pool, void* elem);
void sysDestroyPool(sysPool* pool);

// Adds the counters of the pools entered in the process-wide list of named
// pools under "qwrObject". No pool is ever entered there, so the record is
// left as it is. The first argument is not used.
void sysSumPoolStats(const void* unused, sysPoolStats* stats);

sysArena* sysCreateArena(const char* name);
void* sysArenaAlloc(sysArena* arena, size_t size);
void sysArenaFree(sysArena* arena, void* block);
void sysDestroyArena(sysArena* arena);

// Decides the pool mode once per process: with PURIFY_POOL_ARENA set (and
// PURIFY_POOL_ARENA_SILENCE not set) a notice goes to standard error. Called
// by the first pool or arena operation; the system allocator may call it on
// its first block. Changes nothing else.
void sysInitPoolMode();

// Writer-shared element pool.
struct qwaxPoolObj {
    size_t chunkSize;          // element size * 8,192 + the chunk's link word
    int elemsPerChunk;         // 8,192
    unsigned short elemSize;
    unsigned short elemsLeft;  // elements left in the current chunk
    char* nextFree;            // allocation point
    int walkLeft;              // elements left to walk in the walked chunk
    char* walkChunk;
    char* walkNext;
    char* firstChunk;
    char* currChunk;
};

qwaxPoolObj* qwaxPoolObj_Create(unsigned short elemSize);
void* qwaxPoolObj_GetOneElement(qwaxPoolObj* pool);
// A null pool is a programming error: the process ends with code -9.
void qwaxPoolObj_ResetIterator(qwaxPoolObj* pool);
void* qwaxPoolObj_NextElement(qwaxPoolObj* pool);
void qwaxPoolObj_Destroy(qwaxPoolObj* pool);
