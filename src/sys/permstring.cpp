// Interned strings: permanent strings and string pools.
//
// Permanent-string entry: { next entry, text and its zero }, rounded up to a
// multiple of the pointer size. Entries are cut from pages that are never
// freed; a page begins with a link to the page made before it, so every page
// stays reachable from the process-wide state.
//
// String-pool entry: { next entry, full 32-bit hash, text and its zero },
// rounded the same way, cut from chunks that begin with a link to the previous
// chunk.
#include "sys/permstring.h"

#include <cstdint>
#include <cstring>

#include "sys/memory.h"

namespace {

constexpr size_t kLink = sizeof(char*);
constexpr size_t kAlign = sizeof(char*);
constexpr size_t kPermPageSize = 0x4000;
constexpr size_t kPoolChunkSize = 0x8000;
constexpr size_t kPoolHashOff = kLink;
constexpr size_t kPoolTextOff = kLink + sizeof(uint32_t);

const char kEmptyText[] = "";

// Header, text and its zero, rounded up to the pointer size.
size_t RoundEntry(size_t headerAndLength) { return (headerAndLength | (kAlign - 1)) + 1; }

char* LinkOf(const char* p) {
    char* link;
    std::memcpy(&link, p, sizeof link);
    return link;
}

void SetLink(char* p, char* link) { std::memcpy(p, &link, sizeof link); }

// -- permanent strings -------------------------------------------------------

struct PermState {
    bool ready;
    sysHashStruct table;
    char* pages;  // newest page
    char* free;   // free position in the newest page
    size_t left;  // bytes left there
};
PermState perm;

const char* PermText(const void* entry) { return static_cast<const char*>(entry) + kLink; }

int PermEqual(const void* entry, const void* key) {
    return std::strcmp(PermText(entry), static_cast<const char*>(key)) == 0;
}

// Entries hash by their text, like the texts looked up.
unsigned PermHash(const void* entry, const sysHashStruct* table) {
    return sysHashStr(PermText(entry), table);
}

// -- string pools ------------------------------------------------------------

uint32_t PoolTextHash(const char* text) {
    uint32_t h = 0;
    for (const char* s = text; *s; ++s)
        h = 9u * h + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*s)));
    return h;
}

uint32_t PoolEntryHash(const char* entry) {
    uint32_t h;
    std::memcpy(&h, entry + kPoolHashOff, sizeof h);
    return h;
}

int PoolEqual(const void* entry, const void* key) {
    return std::strcmp(static_cast<const char*>(entry) + kPoolTextOff, static_cast<const char*>(key)) == 0;
}

// Entries keep their full hash; the bucket is that hash masked, with no
// spread.
unsigned PoolHash(const void* entry, const sysHashStruct*) {
    return PoolEntryHash(static_cast<const char*>(entry));
}

// Links a new entry at the head of its bucket, counts it and grows the table
// at its capacity.
void LinkEntry(sysHashStruct* t, unsigned bucket, char* entry) {
    SetLink(entry, static_cast<char*>(t->buckets[bucket]));
    t->buckets[bucket] = entry;
    t->count++;
    if (t->count >= t->capacity) sysHashRehash(t);
}

}  // namespace

const char* sysPermString(const char* text) {
    if (!text) return nullptr;
    if (!*text) return kEmptyText;
    if (!perm.ready) {
        if (sysHashInit(&perm.table, 1024, 3, 0, PermEqual, PermHash, "makepermstring", nullptr) != 0)
            return nullptr;
        perm.ready = true;
    }
    sysHashStruct* t = &perm.table;
    unsigned bucket = sysHashStr(text, t) & t->mask;
    for (char* e = static_cast<char*>(t->buckets[bucket]); e; e = LinkOf(e))
        if (std::strcmp(PermText(e), text) == 0) return PermText(e);

    size_t len = std::strlen(text);
    if (len > SIZE_MAX / 4) return nullptr;
    size_t need = RoundEntry(kLink + len);
    if (need >= perm.left) {
        size_t pageSize = kPermPageSize;
        while (pageSize < need + kLink) pageSize <<= 1;
        char* page = static_cast<char*>(sysMalloc(pageSize));
        if (!page) return nullptr;
        SetLink(page, perm.pages);
        perm.pages = page;
        perm.free = page + kLink;
        perm.left = pageSize - kLink;
    }
    char* entry = perm.free;
    perm.free += need;
    perm.left -= need;
    std::memcpy(entry + kLink, text, len + 1);
    LinkEntry(t, bucket, entry);
    return PermText(entry);
}

char* sysStrDupAt(const char* text, const char* /*file*/, int /*line*/) {
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(sysMalloc(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

int qwPSPool_Init(qwPSPool* pool) {
    if (!pool) return -1;
    std::memset(pool, 0, sizeof *pool);
    pool->chunkSize = kPoolChunkSize;
    // 4,096 buckets and capacity 16,384; the string shift is then 18.
    return sysHashInit(&pool->table, 4096, 4, 0, PoolEqual, PoolHash, "qwPSPool", nullptr) == 0 ? 0 : -3;
}

const char* qwPSPool_GetString(qwPSPool* pool, const char* text) {
    if (!text) return nullptr;
    if (!*text) return kEmptyText;
    if (!pool || !pool->table.buckets) return nullptr;
    sysHashStruct* t = &pool->table;
    uint32_t h = PoolTextHash(text);
    unsigned bucket = h & t->mask;
    for (char* e = static_cast<char*>(t->buckets[bucket]); e; e = LinkOf(e))
        if (PoolEntryHash(e) == h && std::strcmp(e + kPoolTextOff, text) == 0) return e + kPoolTextOff;

    size_t len = std::strlen(text);
    if (len > SIZE_MAX / 4) return nullptr;
    size_t need = RoundEntry(kPoolTextOff + len);
    if (pool->left < need) {
        while (pool->chunkSize - kLink < need) pool->chunkSize <<= 1;
        char* chunk = static_cast<char*>(sysMalloc(pool->chunkSize));
        if (!chunk) return nullptr;
        SetLink(chunk, pool->chunks);
        pool->chunks = chunk;
        pool->next = chunk + kLink;
        pool->left = pool->chunkSize - kLink;
    }
    char* entry = pool->next;
    pool->next += need;
    pool->left -= need;
    std::memcpy(entry + kPoolHashOff, &h, sizeof h);
    std::memcpy(entry + kPoolTextOff, text, len + 1);
    LinkEntry(t, bucket, entry);
    return entry + kPoolTextOff;
}

void qwPSPool_Free(qwPSPool* pool) {
    if (!pool) return;
    char* c = pool->chunks;
    while (c) {
        char* prev = LinkOf(c);
        sysFree(c);
        c = prev;
    }
    pool->chunks = nullptr;
    pool->next = nullptr;
    pool->left = 0;
    sysHashFree(&pool->table);
}
