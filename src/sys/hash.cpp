// Intrusive chained hash tables.
#include "sys/hash.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "sys/memory.h"
#include "sys/messages.h"

namespace {

// Chains caller-owned elements off a power-of-two bucket array. An operation hashes its key, masks
// the result to a bucket and walks that chain through the link stored inside each element. A
// lookup that misses leaves its bucket in slot; the insert consumes it, links at the chain's head
// and may trigger a rehash, which relinks the elements into a larger array. Since adding and
// rehashing pass an element where a key is expected, both callbacks must accept that.
constexpr unsigned kDefaultBuckets = 64;
constexpr unsigned kMinBuckets = 4;
// The string hashes shift by 30 - log2(buckets), so the table stops growing
// at 2^30 buckets.
constexpr unsigned kMaxBuckets = 1u << 30;
constexpr int kDefaultLoad = 3;

// Copying the link bytewise means linkOffset needs no alignment and the element's type can stay
// unknown.
void* NextOf(const sysHashStruct* t, const void* elem) {
    void* next;
    std::memcpy(&next, static_cast<const char*>(elem) + t->linkOffset, sizeof next);
    return next;
}

void SetNext(const sysHashStruct* t, void* elem, void* next) {
    std::memcpy(static_cast<char*>(elem) + t->linkOffset, &next, sizeof next);
}

int Log2(unsigned v) {
    int n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

// The product is formed in 64 bits: load 3 with 2^30 buckets is 3221225472, which is cut to
// INT_MAX.
int SaturatedProduct(int load, unsigned buckets) {
    long long cap = static_cast<long long>(load) * buckets;
    return cap > INT_MAX ? INT_MAX : static_cast<int>(cap);
}

void** AllocBuckets(const sysHashStruct* t, unsigned n) {
    void** b;
    if (t->region) {
        b = static_cast<void**>(sysVmAlloc(t->region, sizeof(void*) * n));
        // Region memory may be reused and hold old bytes, while an empty chain must read as null.
        if (b) std::memset(b, 0, sizeof(void*) * n);
    } else {
        b = static_cast<void**>(qwrCalloc(n, sizeof(void*), t->name));
    }
    return b;
}

void FreeBuckets(const sysHashStruct* t, void** b) {
    if (!b) return;
    if (t->region) sysVmFree(t->region, b);
    else qwrFree(b);
}

unsigned BucketOf(const sysHashStruct* t, const void* key) { return t->hash(key, t) & t->mask; }

unsigned StrHash(const void* key, const sysHashStruct* table, bool noCase) {
    if (!key || !table) return 0;
    uint32_t h = 0;
    for (const char* s = static_cast<const char*>(key); *s; ++s) {
        signed char c = static_cast<signed char>(*s);
        if (noCase && c >= 'A' && c <= 'Z') c = static_cast<signed char>(c - 'A' + 'a');
        h = 9u * h + static_cast<uint32_t>(static_cast<int32_t>(c));
    }
    // The shift and mask pick the bits just below bit 30, so sign copies from the signed shift are
    // masked off. With 64 buckets (shift 24), "a" gives h = 97, a shifted value of -20 and bucket
    // 44; with 256 buckets (shift 22) it gives 176.
    int32_t spread = static_cast<int32_t>(h * 1103515245u);
    return static_cast<unsigned>(spread >> table->shift) & table->mask;
}

}  // namespace

int sysHashInit(sysHashStruct* table, unsigned sizeHint, int loadFactor, unsigned short linkOffset,
                sysHashEqFn equal, sysHashFn hash, const char* name, _vmalloc_s* region) {
    if (!table) return -1;
    if (!name) sysAssertFail(__FILE__, __LINE__);
    std::memset(table, 0, sizeof *table);
    if (!equal || !hash) {
        QWR_CHECK(false);
        return -1;
    }
    unsigned n = sizeHint == 0 ? kDefaultBuckets : kMinBuckets;
    // Without this clamp, a hint above 2^31 would double n until it wrapped to 0 and the loop
    // never ended. A hint of 100 gives 128 buckets.
    if (sizeHint > kMaxBuckets) sizeHint = kMaxBuckets;
    while (n < sizeHint) n <<= 1;
    // Only the pointer is kept, and growth uses it again, so the text must outlive the table. Name
    // and region are set first because AllocBuckets reads both.
    table->name = name;
    table->region = region;
    table->buckets = AllocBuckets(table, n);
    if (!table->buckets) {
        std::memset(table, 0, sizeof *table);
        return -3;
    }
    table->nBuckets = static_cast<int>(n);
    table->capacity = SaturatedProduct(loadFactor <= 0 ? kDefaultLoad : loadFactor, n);
    table->mask = n - 1;
    table->equal = equal;
    table->hash = hash;
    table->linkOffset = linkOffset;
    table->shift = static_cast<short>(30 - Log2(n));
    return 0;
}

void sysHashFree(sysHashStruct* table) {
    if (!table) return;
    FreeBuckets(table, table->buckets);
    std::memset(table, 0, sizeof *table);
}

sysHashStruct* sysHashCreate(unsigned nBuckets, int keyKind, sysHashEqFn equal, sysHashFn hash,
                             const char* sourceName) {
    const char* tag = sourceName ? sourceName : "sysHashCreate";
    auto* t = static_cast<sysHashStruct*>(qwrCalloc(1, sizeof(sysHashStruct), tag));
    if (!t) return nullptr;
    if (sysHashInit(t, nBuckets, 0, 0, equal, hash, tag, nullptr) != 0) {
        qwrFree(t);
        return nullptr;
    }
    // Set after sysHashInit, which clears the whole record.
    t->keyKind = keyKind;
    return t;
}

void sysHashDestroy(sysHashStruct* table) {
    if (!table) return;
    sysHashFree(table);
    qwrFree(table);
}

int sysHashCount(const sysHashStruct* table) { return table ? table->count : 0; }

void* sysHashLookup(sysHashStruct* table, const void* key) {
    if (!table || !table->buckets) return nullptr;
    unsigned b = BucketOf(table, key);
    for (void* e = table->buckets[b]; e; e = NextOf(table, e)) {
        if (table->equal(e, key)) {
            // A hit cancels any remembered bucket, so an insert that follows is refused.
            table->slot = 0;
            return e;
        }
    }
    table->slot = static_cast<int>(b) + 1;
    return nullptr;
}

// Leaves slot alone, so unlike sysHashLookup it neither prepares nor cancels an insert.
void* sysHashFind(const sysHashStruct* table, const void* key) {
    if (!table || !table->buckets) return nullptr;
    for (void* e = table->buckets[BucketOf(table, key)]; e; e = NextOf(table, e))
        if (table->equal(e, key)) return e;
    return nullptr;
}

// The remembered bucket serves one insert: it is cleared once used, so a
// second insert without its own missed lookup cannot land in a bucket that
// its key does not hash to.
void* sysHashInsert(sysHashStruct* table, void* elem) {
    // Getting the element back means it was not linked; null means it was.
    if (!table || !table->buckets || !elem || table->slot == 0) return elem;
    unsigned b = static_cast<unsigned>(table->slot - 1);
    table->slot = 0;
    SetNext(table, elem, table->buckets[b]);
    table->buckets[b] = elem;
    table->count++;
    // A failed growth is ignored: the element is already linked, chains just get longer and the
    // next insert tries again. With 64 buckets and load 3, the 192nd element triggers growth.
    if (table->count >= table->capacity) sysHashRehash(table);
    return nullptr;
}

void* sysHashAdd(sysHashStruct* table, void* elem) {
    if (!table || !table->buckets || !elem) return elem;
    // A duplicate returns the new element, not the one already in the table.
    if (sysHashLookup(table, elem)) return elem;
    return sysHashInsert(table, elem);
}

void* sysHashRemove(sysHashStruct* table, const void* key) {
    if (!table || !table->buckets) return nullptr;
    unsigned b = BucketOf(table, key);
    void* prev = nullptr;
    for (void* e = table->buckets[b]; e; prev = e, e = NextOf(table, e)) {
        if (!table->equal(e, key)) continue;
        void* next = NextOf(table, e);
        if (prev) SetNext(table, prev, next);
        else table->buckets[b] = next;
        table->count--;
        // The removed element keeps its old link value, and the caller decides what becomes of its
        // memory.
        return e;
    }
    return nullptr;
}

int sysHashRehash(sysHashStruct* table) {
    if (!table || !table->buckets) return -1;
    unsigned oldN = static_cast<unsigned>(table->nBuckets);
    // 2^28 buckets can still grow, to 2^30; anything larger is refused.
    if (oldN > kMaxBuckets / 4) return -1;
    unsigned newN = oldN * 4;
    // Allocated before any field changes, so a failure leaves the table intact.
    void** fresh = AllocBuckets(table, newN);
    if (!fresh) return -1;
    void** old = table->buckets;
    table->buckets = fresh;
    table->nBuckets = static_cast<int>(newN);
    table->capacity = table->capacity > INT_MAX / 4 ? INT_MAX : table->capacity * 4;
    table->mask = newN - 1;
    // Four times the buckets needs two more hash bits. Mask and shift must both be updated before
    // the loop, because the string hashes read them.
    table->shift = static_cast<short>(table->shift - 2);
    // A remembered bucket number belongs to the old array, so a pending insert needs a new lookup.
    table->slot = 0;
    for (unsigned i = 0; i < oldN; ++i) {
        void* e = old[i];
        while (e) {
            // Read first, since SetNext overwrites this link.
            void* next = NextOf(table, e);
            unsigned b = BucketOf(table, e);
            SetNext(table, e, fresh[b]);
            fresh[b] = e;
            e = next;
        }
    }
    FreeBuckets(table, old);
    return 0;
}

unsigned sysHashStr(const void* key, const sysHashStruct* table) { return StrHash(key, table, false); }

// A table whose equality ignores case needs this hash; with sysHashStr, "Ab" and "ab" could land
// in different chains and never be compared.
unsigned sysHashStrNoCase(const void* key, const sysHashStruct* table) {
    return StrHash(key, table, true);
}
