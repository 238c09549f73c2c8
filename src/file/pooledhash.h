// A chained hash over fixed-size elements from a named pool (sys/hash.h,
// sys/pool.h), the one form of the reader data's keyed tables. Key gives
// Equal(elem, key) and Hash(key) over elements of the same type (a probe
// element is the key); each element has a `void* link` for its chain.
#pragma once

#include <cstddef>

#include "sys/hash.h"
#include "sys/pool.h"

template <class Elem, class Key>
struct qwrPooledHash {
    sysPool* pool = nullptr;
    sysHashStruct hash{};

    bool Exists() const { return pool != nullptr; }
    int Count() const { return pool ? hash.count : 0; }

    // Makes the pool and the hash once: 0 or -3 (nothing is left made).
    int Make(const char* poolName, const char* tag, unsigned hint, int load) {
        if (pool) return 0;
        pool = sysCreatePool(poolName, static_cast<int>(sizeof(Elem)));
        if (!pool) return -3;
        if (sysHashInit(&hash, hint, load, static_cast<unsigned short>(offsetof(Elem, link)), &Equal, &Hash, tag,
                        nullptr) != 0) {
            sysDestroyPool(pool);
            pool = nullptr;
            return -3;
        }
        return 0;
    }
    Elem* Find(const Elem& key) const { return pool ? static_cast<Elem*>(sysHashFind(&hash, &key)) : nullptr; }
    // The element of the key, or a new zeroed one filled from the key and
    // linked in (*created set); null when no element could be had.
    Elem* Probe(const Elem& key, bool* created) {
        *created = false;
        if (!pool) return nullptr;
        if (Elem* e = static_cast<Elem*>(sysHashLookup(&hash, &key))) return e;
        auto* e = static_cast<Elem*>(sysGetPool(pool));
        if (!e) {
            hash.slot = 0;
            return nullptr;
        }
        *e = key;
        e->link = nullptr;
        sysHashInsert(&hash, e);
        *created = true;
        return e;
    }
    void Remove(const Elem& key) {
        if (!pool) return;
        if (void* e = sysHashRemove(&hash, &key)) sysPutPool(pool, e);
    }
    // f(element) for every element, bucket by bucket, along each chain.
    template <class F>
    void ForEach(F f) const {
        if (!pool || !hash.buckets) return;
        for (int b = 0; b < hash.nBuckets; ++b) {
            for (void* e = hash.buckets[b]; e;) {
                void* next = Next(e);
                f(*static_cast<Elem*>(e));
                e = next;
            }
        }
    }
    // Gives every element back and empties the buckets; the table stays.
    void Reset() {
        if (!pool || !hash.buckets) return;
        for (int b = 0; b < hash.nBuckets; ++b) {
            for (void* e = hash.buckets[b]; e;) {
                void* next = Next(e);
                sysPutPool(pool, e);
                e = next;
            }
            hash.buckets[b] = nullptr;
        }
        hash.count = 0;
        hash.slot = 0;
    }
    template <class F>
    void Release(F release) {
        if (!pool) return;
        ForEach([&](Elem& e) { release(e); });
        sysHashFree(&hash);
        sysDestroyPool(pool);
        pool = nullptr;
        hash = sysHashStruct{};
    }
    void Release() {
        Release([](Elem&) {});
    }

private:
    static void* Next(void* e) { return *reinterpret_cast<void**>(static_cast<char*>(e) + offsetof(Elem, link)); }
    static int Equal(const void* elem, const void* key) {
        return Key::Equal(*static_cast<const Elem*>(elem), *static_cast<const Elem*>(key)) ? 1 : 0;
    }
    static unsigned Hash(const void* key, const sysHashStruct*) { return Key::Hash(*static_cast<const Elem*>(key)); }
};

