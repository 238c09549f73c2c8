// Named fixed-size pools, arenas and the writer-shared element pool.
#include "sys/pool.h"

#include "sys/env.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sys/logfile.h"
#include "sys/memory.h"
#include "sys/messages.h"
#include "sys/shrmem.h"

extern char** environ;

namespace {

// A variable read straight from the process environment, without the product
// prefix mapping: the first entry that begins with "name=".
sysPoolHdr* HdrOf(void* user) { return static_cast<sysPoolHdr*>(user) - 1; }
void* UserOf(sysPoolHdr* h) { return h + 1; }

// Pools and arenas share their bookkeeping; T is sysPool or sysArena.
template <typename T>
T* CreateOwner(int elemSize) {
    sysInitPoolMode();
    T* p = static_cast<T*>(sysCalloc(1, sizeof(T)));
    if (!p) return nullptr;
    p->elemSize = elemSize;
    return p;
}

template <typename T>
void* GetBlock(T* owner, size_t size) {
    sysInitPoolMode();
    if (size > SIZE_MAX - sizeof(sysPoolHdr)) return nullptr;
    auto* h = static_cast<sysPoolHdr*>(sysMalloc(size + sizeof(sysPoolHdr)));
    if (!h) return nullptr;
    h->newer = nullptr;
    h->older = owner->newest;
    h->size = size;
    h->owner = owner;
    if (owner->newest) owner->newest->newer = h;
    owner->newest = h;
    owner->getNo++;
    owner->deltaNo++;
    return UserOf(h);
}

// Gives a block back. More puts than gets are counted and reported once per
// owner, to the run log and to standard error; such a put names a block that
// is not live in this owner (given back twice, or never taken from it), so it
// is only counted: freeing it would corrupt the heap or another pool's list.
// A block that carries another owner's mark is refused as a consistency
// failure.
template <typename T>
void PutBlock(T* owner, void* user) {
    sysInitPoolMode();
    if (!owner || !user) return;
    owner->putNo++;
    owner->deltaNo--;
    if (owner->deltaNo < 0) {
        if (!owner->reported) {
            owner->reported = 1;
            char line[96];
            std::snprintf(line, sizeof line, "Error in poolDbxForPurify(getNo=%d putNo=%d deltaNo=%d)\n", owner->getNo,
                          owner->putNo, owner->deltaNo);
            sysLogWrite(0, "%s", line);
            std::fputs(line, stderr);
            std::fflush(stderr);
        }
        return;
    }
    sysPoolHdr* h = HdrOf(user);
    if (h->owner != owner) {
        owner->putNo--;
        owner->deltaNo++;
        QWR_CHECK(false);
        return;
    }
    if (h->newer) h->newer->older = h->older;
    else owner->newest = h->older;
    if (h->older) h->older->newer = h->newer;
    h->owner = nullptr;
    sysFree(h);
}

template <typename T>
void DestroyOwner(T* owner) {
    sysInitPoolMode();
    if (!owner) return;
    sysPoolHdr* h = owner->newest;
    while (h) {
        sysPoolHdr* older = h->older;
        h->owner = nullptr;
        sysFree(h);
        h = older;
    }
    sysFree(owner);
}

}  // namespace

void sysInitPoolMode() {
    static bool decided = false;
    if (decided) return;
    decided = true;
    if (sysGetEnvRaw("PURIFY_POOL_ARENA") && !sysGetEnvRaw("PURIFY_POOL_ARENA_SILENCE")) {
        std::fputs("!!! PURIFY_POOL_ARENA is Enable !!!\n", stderr);
        std::fflush(stderr);
    }
}

sysPool* sysCreatePool(const char* /*name*/, int elemSize) {
    if (elemSize < 0) {
        QWR_CHECK(false);
        return nullptr;
    }
    return CreateOwner<sysPool>(elemSize);
}

void* sysGetPool(sysPool* pool) {
    if (!pool) return nullptr;
    return GetBlock(pool, static_cast<size_t>(pool->elemSize));
}

void sysPutPool(sysPool* pool, void* elem) { PutBlock(pool, elem); }

void sysDestroyPool(sysPool* pool) { DestroyOwner(pool); }

void sysSumPoolStats(const void* /*unused*/, sysPoolStats* /*stats*/) {
    // No pool is entered in the list of named pools: nothing to add.
}

sysArena* sysCreateArena(const char* /*name*/) { return CreateOwner<sysArena>(0); }

void* sysArenaAlloc(sysArena* arena, size_t size) {
    if (!arena) return nullptr;
    // Blocks are at least size bytes, rounded up to 8.
    if (size > SIZE_MAX - 7) return nullptr;
    return GetBlock(arena, (size + 7) & ~static_cast<size_t>(7));
}

void sysArenaFree(sysArena* arena, void* block) { PutBlock(arena, block); }

void sysDestroyArena(sysArena* arena) { DestroyOwner(arena); }

// ---------------------------------------------------------------------------
// Writer-shared element pool. A chunk starts with a link word to the next
// chunk, followed by 8,192 elements.

namespace {

constexpr int kPoolObjElems = 8192;

char* ChunkNext(char* chunk) {
    char* next;
    std::memcpy(&next, chunk, sizeof next);
    return next;
}

void SetChunkNext(char* chunk, char* next) { std::memcpy(chunk, &next, sizeof next); }

char* ChunkFirstElem(char* chunk) { return chunk + sizeof(char*); }

// Elements of the chunk that a walk visits: all of them, or those handed out
// when the allocation point lies in it.
int WalkCount(const qwaxPoolObj* pool, char* chunk) {
    return chunk == pool->currChunk ? pool->elemsPerChunk - pool->elemsLeft : pool->elemsPerChunk;
}

}  // namespace

qwaxPoolObj* qwaxPoolObj_Create(unsigned short elemSize) {
    auto* pool = static_cast<qwaxPoolObj*>(qwaxShrCalloc(sizeof(qwaxPoolObj)));
    if (!pool) {
        qwaxWarn("qwaxPoolObj_Create(): failed to allocate a qwaxPoolObj.\n");
        return nullptr;
    }
    pool->elemsPerChunk = kPoolObjElems;
    pool->elemSize = elemSize;
    pool->chunkSize = static_cast<size_t>(elemSize) * kPoolObjElems + sizeof(char*);
    char* chunk = static_cast<char*>(qwaxShrMalloc(pool->chunkSize));
    if (!chunk) {
        qwaxWarn("qwaxPoolObj_Create(): failed to allocate memory.\n");
        qwaxShrFree(pool);
        return nullptr;
    }
    SetChunkNext(chunk, nullptr);
    pool->firstChunk = pool->currChunk = chunk;
    pool->elemsLeft = kPoolObjElems;
    pool->nextFree = ChunkFirstElem(chunk);
    pool->walkChunk = chunk;
    pool->walkNext = pool->nextFree;
    return pool;
}

void* qwaxPoolObj_GetOneElement(qwaxPoolObj* pool) {
    if (!pool) {
        qwaxWarn("Var pool object is NULL.\n");
        return nullptr;
    }
    if (pool->elemsLeft == 0) {
        char* next = ChunkNext(pool->currChunk);
        if (!next) {
            next = static_cast<char*>(qwaxShrMalloc(pool->chunkSize));
            if (!next) {
                qwaxWarn("qwaxPoolObj_GetOneElement(): failed to allocate memory.\n");
                return nullptr;
            }
            SetChunkNext(next, nullptr);
            SetChunkNext(pool->currChunk, next);
        }
        pool->currChunk = next;
        pool->elemsLeft = static_cast<unsigned short>(pool->elemsPerChunk);
        pool->nextFree = ChunkFirstElem(next);
    }
    char* elem = pool->nextFree;
    pool->nextFree += pool->elemSize;
    pool->elemsLeft--;
    return elem;
}

void qwaxPoolObj_ResetIterator(qwaxPoolObj* pool) {
    if (!pool) {
        qwaxWarn("Var pool object is NULL.\n");
        sysExit(-9);
    }
    pool->walkChunk = pool->firstChunk;
    pool->walkNext = ChunkFirstElem(pool->firstChunk);
    pool->walkLeft = WalkCount(pool, pool->firstChunk);
}

void* qwaxPoolObj_NextElement(qwaxPoolObj* pool) {
    if (!pool || !pool->walkChunk) return nullptr;
    if (pool->walkLeft <= 0) {
        // The walked chunk is done: the walk ends at the allocation point.
        if (pool->walkChunk == pool->currChunk) return nullptr;
        char* next = ChunkNext(pool->walkChunk);
        if (!next) return nullptr;
        pool->walkChunk = next;
        pool->walkNext = ChunkFirstElem(next);
        pool->walkLeft = WalkCount(pool, next);
        if (pool->walkLeft <= 0) return nullptr;
    }
    char* elem = pool->walkNext;
    pool->walkNext += pool->elemSize;
    pool->walkLeft--;
    return elem;
}

void qwaxPoolObj_Destroy(qwaxPoolObj* pool) {
    if (!pool) return;
    char* chunk = pool->firstChunk;
    while (chunk) {
        char* next = ChunkNext(chunk);
        qwaxShrFree(chunk);
        chunk = next;
    }
    qwaxShrFree(pool);
}
