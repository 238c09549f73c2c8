// Intrusive chained hash tables.
//
// Elements belong to the caller and carry their own chain link (a pointer at
// a fixed offset inside the element); the table only links them. The caller
// supplies the equality function (element, key) and the hash function
// (key, table). Buckets are a power of two; the table grows by four when its
// element count reaches its capacity.
//
// Lookup-then-insert is a two-step protocol: a sysHashLookup that misses
// remembers the key's bucket, and the sysHashInsert right after it links the
// new element there without hashing again. Nothing may run another lookup on
// the same table between the two steps.
#pragma once

#include "sys/memory.h"
#include "sys/pool.h"

struct sysHashStruct;

// Nonzero when the element matches the key.
typedef int (*sysHashEqFn)(const void* elem, const void* key);
// A bucket index for the key (the table masks it again). It must give an
// element the same value as its key: growth rehashes elements by themselves.
typedef unsigned (*sysHashFn)(const void* key, const sysHashStruct* table);

struct sysHashStruct {
    void** buckets;           // first element of each chain
    int nBuckets;             // a power of two, at least 4
    int capacity;             // element count at which the table grows
    int count;                // elements linked
    unsigned mask;            // nBuckets - 1
    sysHashEqFn equal;
    sysHashFn hash;
    int slot;                 // 1 + the bucket of the last lookup that missed, or 0
    const char* name;         // tags the bucket array's allocations
    _vmalloc_s* region;       // where the bucket array lives; null: the heap
    unsigned short linkOffset;  // offset of the chain link inside each element
    short shift;              // shift of the string hashes: 30 - log2(nBuckets)
    int keyKind;              // kind of key, as given to sysHashCreate (0 otherwise)
};

// Fills a table in memory the caller provides: buckets = the smallest power
// of two not below the hint (0 gives 64, at least 4); capacity = load factor
// (0 gives 3) times the bucket count. The bucket array comes from the region,
// or from the heap tagged with the name. 0 on success; -3 when the bucket
// array cannot be allocated (the table is then left cleared). A null name is a
// programming error that ends the process.
int sysHashInit(sysHashStruct* table, unsigned sizeHint, int loadFactor, unsigned short linkOffset,
                sysHashEqFn equal, sysHashFn hash, const char* name, _vmalloc_s* region);
// Frees the bucket array and clears the record; elements are not touched.
void sysHashFree(sysHashStruct* table);

// Second creation form: a new table object with its record on the heap
// (tagged with the source name), chain links at the start of each element and
// the default load factor. The key kind is kept for the owner's functions.
// Null when memory is exhausted. sysHashDestroy frees the bucket array and the
// object.
sysHashStruct* sysHashCreate(unsigned nBuckets, int keyKind, sysHashEqFn equal, sysHashFn hash,
                             const char* sourceName);
void sysHashDestroy(sysHashStruct* table);
int sysHashCount(const sysHashStruct* table);

void* sysHashLookup(sysHashStruct* table, const void* key);
void* sysHashFind(const sysHashStruct* table, const void* key);
void* sysHashInsert(sysHashStruct* table, void* elem);
void* sysHashAdd(sysHashStruct* table, void* elem);
void* sysHashRemove(sysHashStruct* table, const void* key);
// Grows the table four times; 0, or -1 when it cannot grow (it stays usable).
int sysHashRehash(sysHashStruct* table);

// String hashes over the bytes as signed values: h = 9h + c, spread by the
// multiplier 1103515245 and the table's shift, masked to its buckets. A null
// key gives 0. The NoCase form takes the letters A-Z as a-z.
unsigned sysHashStr(const void* key, const sysHashStruct* table);
unsigned sysHashStrNoCase(const void* key, const sysHashStruct* table);
