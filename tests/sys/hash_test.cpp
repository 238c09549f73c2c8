#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "sys/hash.h"
#include "sys/memory.h"
#include "sys/permstring.h"

namespace {

// An element keyed by an integer, its chain link not at the start.
struct Elem {
    int key;
    int pad;
    Elem* next;
};

int ElemEqual(const void* e, const void* key) {
    return static_cast<const Elem*>(e)->key == *static_cast<const int*>(key);
}

// Keys and elements both start with the int key, so one function serves both.
unsigned ElemHash(const void* key, const sysHashStruct*) {
    return static_cast<unsigned>(*static_cast<const int*>(key)) * 2654435761u >> 7;
}

unsigned SameBucket(const void*, const sysHashStruct*) { return 0; }

struct Table {
    sysHashStruct t{};
    Table(unsigned hint, int load, sysHashFn hash = ElemHash, _vmalloc_s* region = nullptr) {
        EXPECT_EQ(sysHashInit(&t, hint, load, offsetof(Elem, next), ElemEqual, hash, "test table", region), 0);
    }
    ~Table() { sysHashFree(&t); }
    // Lookup-then-insert; true when inserted.
    bool Put(Elem* e) { return !sysHashLookup(&t, &e->key) && sysHashInsert(&t, e) == nullptr; }
};

}  // namespace

TEST(Hash, InitSizesBucketsCapacityAndShift) {
    struct Row {
        unsigned hint;
        int load;
        int buckets, capacity, shift;
    };
    const std::vector<Row> rows = {
        {100, 0, 128, 384, 23}, {0, 0, 64, 192, 24},    {3, 0, 4, 12, 28},   {1, 5, 4, 20, 28},
        {4, 0, 4, 12, 28},      {5, 1, 8, 8, 27},       {2048, 2, 2048, 4096, 19},
        {4096, 2, 4096, 8192, 18}, {1024, 3, 1024, 3072, 20}, {4097, -1, 8192, 24576, 17},
    };
    for (const Row& r : rows) {
        Table tab(r.hint, r.load);
        EXPECT_EQ(tab.t.nBuckets, r.buckets) << "hint " << r.hint;
        EXPECT_EQ(tab.t.capacity, r.capacity) << "hint " << r.hint;
        EXPECT_EQ(tab.t.shift, r.shift) << "hint " << r.hint;
        EXPECT_EQ(tab.t.mask, static_cast<unsigned>(r.buckets - 1));
        EXPECT_EQ(tab.t.count, 0);
        EXPECT_EQ(tab.t.slot, 0);
    }
}

TEST(Hash, GrowsFourfoldWhenTheCountReachesTheCapacity) {
    Table tab(4, 0);
    std::vector<Elem> elems(200);
    for (int i = 0; i < 200; ++i) {
        elems[i].key = i * 7;
        ASSERT_TRUE(tab.Put(&elems[i]));
        if (i == 10) {  // 11 elements
            EXPECT_EQ(tab.t.nBuckets, 4);
        }
        if (i == 11) {                               // the 12th insert grows
            EXPECT_EQ(tab.t.nBuckets, 16);
            EXPECT_EQ(tab.t.capacity, 48);
            EXPECT_EQ(tab.t.shift, 26);
        }
    }
    EXPECT_EQ(tab.t.nBuckets, 256);
    EXPECT_EQ(tab.t.count, 200);
    for (int i = 0; i < 200; ++i) {
        int k = i * 7;
        EXPECT_EQ(sysHashFind(&tab.t, &k), &elems[i]);
    }
    int absent = 3;
    EXPECT_EQ(sysHashFind(&tab.t, &absent), nullptr);
}

TEST(Hash, InsertUsesTheBucketOfOneMissedLookup) {
    Table tab(16, 0);
    Elem a{1, 0, nullptr}, b{2, 0, nullptr}, c{3, 0, nullptr};
    // No lookup yet: nothing inserted.
    EXPECT_EQ(sysHashInsert(&tab.t, &a), &a);
    EXPECT_EQ(tab.t.count, 0);
    // A miss remembers the bucket; the insert links there.
    EXPECT_EQ(sysHashLookup(&tab.t, &a.key), nullptr);
    EXPECT_EQ(tab.t.slot, static_cast<int>((ElemHash(&a.key, &tab.t) & tab.t.mask) + 1));
    EXPECT_EQ(sysHashInsert(&tab.t, &a), nullptr);
    EXPECT_EQ(tab.t.count, 1);
    // The remembered bucket served that insert only.
    EXPECT_EQ(sysHashInsert(&tab.t, &b), &b);
    EXPECT_EQ(tab.t.count, 1);
    // A hit clears it.
    EXPECT_EQ(sysHashLookup(&tab.t, &c.key), nullptr);
    EXPECT_EQ(sysHashLookup(&tab.t, &a.key), &a);
    EXPECT_EQ(sysHashInsert(&tab.t, &c), &c);
    // A read-only find leaves a remembered bucket alone.
    EXPECT_EQ(sysHashLookup(&tab.t, &b.key), nullptr);
    int slot = tab.t.slot;
    EXPECT_EQ(sysHashFind(&tab.t, &c.key), nullptr);
    EXPECT_EQ(sysHashFind(&tab.t, &a.key), &a);
    EXPECT_EQ(tab.t.slot, slot);
    EXPECT_EQ(sysHashInsert(&tab.t, &b), nullptr);
    EXPECT_EQ(sysHashFind(&tab.t, &b.key), &b);

    EXPECT_EQ(sysHashLookup(nullptr, &a.key), nullptr);
    EXPECT_EQ(sysHashFind(nullptr, &a.key), nullptr);
}

TEST(Hash, AddAndRemoveAlongOneChain) {
    Table tab(8, 0, SameBucket);  // every element in one chain
    Elem e[4] = {{10, 0, nullptr}, {11, 0, nullptr}, {12, 0, nullptr}, {13, 0, nullptr}};
    for (Elem& x : e) EXPECT_EQ(sysHashAdd(&tab.t, &x), nullptr);
    Elem dup{11, 0, nullptr};
    EXPECT_EQ(sysHashAdd(&tab.t, &dup), &dup);  // equal element present: not inserted
    EXPECT_EQ(tab.t.count, 4);

    for (int k : {12, 13, 10}) {  // middle, head, tail of the chain
        EXPECT_EQ(sysHashRemove(&tab.t, &k), &e[k - 10]);
        EXPECT_EQ(sysHashFind(&tab.t, &k), nullptr);
    }
    EXPECT_EQ(tab.t.count, 1);
    int k = 11, absent = 99;
    EXPECT_EQ(sysHashFind(&tab.t, &k), &e[1]);
    EXPECT_EQ(sysHashRemove(&tab.t, &absent), nullptr);
    EXPECT_EQ(tab.t.count, 1);
}

TEST(Hash, BucketArrayLivesInTheRegionGiven) {
    _vmalloc_s* region = sysVmOpen("region");
    ASSERT_NE(region, nullptr);
    {
        Table tab(4, 1, ElemHash, region);
        std::vector<Elem> elems(5);
        for (int i = 0; i < 5; ++i) {
            elems[i].key = i;
            ASSERT_TRUE(tab.Put(&elems[i]));
        }
        // Grown once: a new array from the region, the old one given back.
        EXPECT_EQ(tab.t.nBuckets, 16);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(sysHashFind(&tab.t, &elems[i]), &elems[i]);
    }
    EXPECT_EQ(sysVmClose(region), 0);
}

TEST(Hash, SecondCreationForm) {
    sysHashStruct* t = sysHashCreate(2048, 1, ElemEqual, ElemHash, "qwrDisk::InitializeStrHT");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->nBuckets, 2048);
    EXPECT_EQ(t->capacity, 6144);
    EXPECT_EQ(t->linkOffset, 0);
    EXPECT_EQ(t->keyKind, 1);
    struct Linked {
        Linked* next;
        int key;
    };
    // The key sits behind the link here, so look up by the element itself.
    auto eq = [](const void* e, const void* k) {
        return static_cast<int>(static_cast<const Linked*>(e)->key == static_cast<const Linked*>(k)->key);
    };
    auto hash = [](const void* k, const sysHashStruct*) {
        return static_cast<unsigned>(static_cast<const Linked*>(k)->key);
    };
    sysHashDestroy(t);
    t = sysHashCreate(16, 0, eq, hash, "linked");
    Linked a{nullptr, 5}, b{nullptr, 21};
    EXPECT_EQ(sysHashAdd(t, &a), nullptr);
    EXPECT_EQ(sysHashAdd(t, &b), nullptr);  // same bucket as a
    EXPECT_EQ(sysHashCount(t), 2);
    EXPECT_EQ(sysHashFind(t, &a), &a);
    EXPECT_EQ(sysHashFind(t, &b), &b);
    EXPECT_EQ(sysHashCount(nullptr), 0);
    sysHashDestroy(t);
    sysHashDestroy(nullptr);
}

TEST(Hash, NullNameEndsTheProcess) {
    auto r = qwrtest::RunInChild([] {
        sysHashStruct t;
        sysHashInit(&t, 16, 0, 0, ElemEqual, ElemHash, nullptr, nullptr);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Assertion failed"), std::string::npos) << r.err;
}

TEST(HashStr, SignedBytesMultiplicativeSpreadAndCase) {
    struct Row {
        const char* key;
        unsigned buckets;
        unsigned bucket;
    };
    // Expected buckets computed by hand from h = 9h + c (c signed), then
    // ((int32)(h * 1103515245) >> (30 - log2 buckets)) & (buckets - 1).
    const std::vector<Row> rows = {
        {"ab", 64, 59},     {"ab", 1024, 946},    {"ab", 4, 3},
        {"hello", 64, 45},  {"hello", 1024, 735}, {"\xe9t\xe9", 64, 41},
        {"\xe9t\xe9", 1024, 668},
        {"a much longer key that wraps the hash around", 64, 31},
        {"a much longer key that wraps the hash around", 1024, 510},
        {"", 64, 0},
    };
    for (const Row& r : rows) {
        Table tab(r.buckets, 0);
        EXPECT_EQ(sysHashStr(r.key, &tab.t), r.bucket) << r.key << " / " << r.buckets;
    }
    Table tab(64, 0);
    EXPECT_EQ(sysHashStr(nullptr, &tab.t), 0u);
    EXPECT_EQ(sysHashStrNoCase(nullptr, &tab.t), 0u);
    EXPECT_EQ(sysHashStrNoCase("AbC[", &tab.t), 7u);
    EXPECT_EQ(sysHashStr("abc[", &tab.t), 7u);
    EXPECT_EQ(sysHashStr("AbC[", &tab.t), 17u);
    EXPECT_EQ(sysHashStrNoCase("HELLO", &tab.t), sysHashStr("hello", &tab.t));
}

TEST(PermString, EqualTextsShareOneCopy) {
    std::string a = "top.cpu.alu", b = "top.cpu.alu";
    const char* pa = sysPermString(a.c_str());
    const char* pb = sysPermString(b.c_str());
    EXPECT_EQ(pa, pb);
    EXPECT_NE(pa, a.c_str());
    EXPECT_STREQ(pa, "top.cpu.alu");
    a[0] = 'X';  // the copy does not follow its source
    EXPECT_STREQ(pa, "top.cpu.alu");
    EXPECT_NE(sysPermString("top.cpu.alv"), pa);
    EXPECT_EQ(sysPermString(nullptr), nullptr);
    const char* e1 = sysPermString("");
    EXPECT_STREQ(e1, "");
    EXPECT_EQ(sysPermString(std::string().c_str()), e1);

    // Enough texts to grow the table several times; every one stays interned.
    std::vector<const char*> first;
    for (int i = 0; i < 20000; ++i) first.push_back(sysPermString(("perm_" + std::to_string(i)).c_str()));
    std::set<const char*> distinct(first.begin(), first.end());
    EXPECT_EQ(distinct.size(), first.size());
    for (int i = 0; i < 20000; ++i) {
        std::string s = "perm_" + std::to_string(i);
        ASSERT_EQ(sysPermString(s.c_str()), first[i]);
        ASSERT_STREQ(first[i], s.c_str());
    }
}

TEST(PermString, LongTextGetsAPageOfItsOwn) {
    // In a child, so that the page layout does not depend on other tests.
    auto r = qwrtest::RunInChild([] {
        const size_t entry = sizeof(char*);
        std::string big(20000, 'x');
        const char* p1 = sysPermString(big.c_str());
        // The page of 0x8000 bytes holds its link, the 20,000-character entry
        // (rounded to the pointer size) and leaves the rest for later texts.
        size_t bigEntry = ((entry + 20000) | (entry - 1)) + 1;
        size_t left = 0x8000 - entry - bigEntry;
        // An entry one step below what is left still goes into the page ...
        std::string fits(left - entry - entry - 1, 'y');
        const char* p2 = sysPermString(fits.c_str());
        if (p2 != p1 + bigEntry) _exit(2);
        // ... and the next one needs a new page.
        const char* p3 = sysPermString("z");
        if (p3 == p2 + (((entry + fits.size()) | (entry - 1)) + 1)) _exit(3);
        if (std::strcmp(p1, big.c_str()) || std::strcmp(p2, fits.c_str()) || std::strcmp(p3, "z"))
            _exit(4);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
}

TEST(StrDup, CopiesOnTheHeap) {
    char* c = sysStrDupAt("abc", __FILE__, __LINE__);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c, "abc");
    sysFree(c);
    EXPECT_EQ(sysStrDupAt(nullptr, __FILE__, __LINE__), nullptr);
}

TEST(StringPool, InternsPerPool) {
    qwPSPool p1, p2;
    ASSERT_EQ(qwPSPool_Init(&p1), 0);
    ASSERT_EQ(qwPSPool_Init(&p2), 0);
    EXPECT_EQ(p1.table.nBuckets, 4096);
    EXPECT_EQ(p1.table.capacity, 16384);
    EXPECT_EQ(p1.table.shift, 18);

    std::string s = "clk";
    const char* a = qwPSPool_GetString(&p1, s.c_str());
    EXPECT_EQ(qwPSPool_GetString(&p1, "clk"), a);
    EXPECT_NE(qwPSPool_GetString(&p2, "clk"), a);
    EXPECT_STREQ(a, "clk");
    EXPECT_EQ(qwPSPool_GetString(&p1, nullptr), nullptr);
    EXPECT_STREQ(qwPSPool_GetString(&p1, ""), "");
    EXPECT_EQ(qwPSPool_GetString(&p1, ""), qwPSPool_GetString(&p2, ""));

    // "ab" and "`k" share the hash 971: told apart by their texts.
    const char* ab = qwPSPool_GetString(&p1, "ab");
    const char* other = qwPSPool_GetString(&p1, "`k");
    EXPECT_NE(ab, other);
    EXPECT_EQ(qwPSPool_GetString(&p1, "ab"), ab);
    EXPECT_EQ(qwPSPool_GetString(&p1, "`k"), other);

    // Past the capacity (the table grows) and a text longer than a chunk.
    std::vector<const char*> got;
    for (int i = 0; i < 20000; ++i) got.push_back(qwPSPool_GetString(&p1, ("sig" + std::to_string(i)).c_str()));
    EXPECT_EQ(p1.table.nBuckets, 16384);
    std::string huge(100000, 'q');
    const char* h = qwPSPool_GetString(&p1, huge.c_str());
    EXPECT_EQ(qwPSPool_GetString(&p1, huge.c_str()), h);
    EXPECT_EQ(p1.chunkSize, 0x20000u);
    for (int i = 0; i < 20000; ++i) {
        std::string t = "sig" + std::to_string(i);
        ASSERT_EQ(qwPSPool_GetString(&p1, t.c_str()), got[i]);
        ASSERT_STREQ(got[i], t.c_str());
    }
    EXPECT_EQ(qwPSPool_GetString(&p1, "clk"), a);
    qwPSPool_Free(&p1);
    qwPSPool_Free(&p2);
}
