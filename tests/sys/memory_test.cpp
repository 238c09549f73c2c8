// The system allocator, its out-of-memory procedure, regions and tagged
// allocation with accounting.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "sys/logfile.h"
#include "sys/memory.h"
#include "sys/messages.h"

// Requests the heap cannot satisfy must come back as null under the
// sanitizers too, so that the out-of-memory procedure can be exercised.
extern "C" __attribute__((weak)) const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using qwrtest::RunInChild;
using qwrtest::ScopedEnv;

// Far beyond what any heap can give.
constexpr size_t kHuge = size_t(1) << 46;

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(SysAllocator, ZeroRequestsAndNullBlocks) {
    EXPECT_EQ(sysMalloc(0), nullptr);
    EXPECT_EQ(sysCalloc(0, 16), nullptr);
    EXPECT_EQ(sysMallocAt(0, __FILE__, __LINE__), nullptr);
    sysFree(nullptr);
    EXPECT_EQ(sysFreeAt(nullptr, __FILE__, __LINE__), 0);

    auto* zeroed = static_cast<unsigned char*>(sysCalloc(10, 4));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(zeroed[i], 0);

    // A null block resizes as a new allocation; size 0 gives null and keeps
    // the block with its contents.
    auto* p = static_cast<char*>(sysRealloc(nullptr, 8));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "abcdefg", 8);
    EXPECT_EQ(sysRealloc(p, 0), nullptr);
    EXPECT_STREQ(p, "abcdefg");
    p = static_cast<char*>(sysRealloc(p, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abcdefg");
    EXPECT_EQ(sysFreeAt(p, __FILE__, __LINE__), 0);
    sysFree(zeroed);
    EXPECT_EQ(sysVmInit(), 0);  // set up by the first allocation
}

TEST(SysAllocator, NonPositiveSizesFailTheCheckAndGoOnAsGiven) {
    // The run mode is decided once per process: each case in its own child.
    // Customer mode: no check evaluated, nothing logged; calloc of n x 0 is
    // what the C runtime gives.
    auto r = RunInChild([] {
        unsetenv("FORCE_DASSERT");
        unsetenv("FORCE_LOG_DASSERT");
        unsetenv("BT_ROOT");
        FILE* log = tmpfile();
        sysLogSetRedirect(log);
        void* q = sysCalloc(3, 0);
        printf("%d %ld", q != nullptr, ftell(log));
        sysFree(q);
    });
    EXPECT_EQ(r.out, "1 0");

    // Checks logged only: the request still goes to the heap.
    r = RunInChild([] {
        setenv("FORCE_LOG_DASSERT", "1", 1);
        FILE* log = tmpfile();
        sysLogSetRedirect(log);
        void* q = sysCalloc(3, 0);
        sysFree(q);
        rewind(log);
        char line[256] = {};
        printf("%s", fgets(line, sizeof line, log) ? line : "");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("sysCnlAssert(", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("memory.cpp"), std::string::npos);

    // Checks fatal: a size that is negative as a 32-bit number ends the run.
    r = RunInChild([] {
        setenv("FORCE_DASSERT", "1", 1);
        unsetenv("EXIT_STATUS_CODE");
        sysMalloc(size_t(0x80000000u));
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("*ERROR* Assertion failed, file ", 0), 0u) << r.err;
}

TEST(SysAllocator, OutOfMemoryEndsTheProcessWithCode12) {
    ScopedEnv code("EXIT_STATUS_CODE");
    const std::vector<std::function<void()>> requests = {
        [] { sysMalloc(kHuge); },
        [] { sysCalloc(kHuge / 8, 8); },
        [] { sysRealloc(sysMalloc(16), kHuge); },
        [] { sysVmAlloc(sysVmOpen("r"), kHuge); },
    };
    for (size_t i = 0; i < requests.size(); ++i) {
        auto r = RunInChild(requests[i]);
        EXPECT_TRUE(r.exited) << i;
        EXPECT_EQ(r.status, 12) << i;
        std::string head = "... Insufficient memory ...\n... Insufficient memory ...\n... (memoryUsed=";
        EXPECT_EQ(r.out.substr(0, head.size()), head) << i;
        EXPECT_NE(r.out.find(" wanted=" + std::to_string(kHuge) + ") ...\n"), std::string::npos) << r.out;
    }
    ScopedEnv override("EXIT_STATUS_CODE", "5");
    auto r = RunInChild([] { sysMalloc(kHuge); });
    EXPECT_EQ(r.status, 5);
}

// Tagged and region requests come from callers that answer -3 to a null
// result: they never end the host process, whatever the exit flag says.
TEST(SysAllocator, TaggedAndRegionRequestsGiveNullEvenWithTheExitFlagSet) {
    auto r = RunInChild([] {
        _vmalloc_s* region = sysVmOpen("r");
        bool all_null = qwrMalloc(kHuge, "tag") == nullptr && qwrCalloc(kHuge / 8, 8, "tag") == nullptr &&
                        qwrRealloc(nullptr, kHuge, "tag") == nullptr && qwrVmAlloc(region, kHuge) == nullptr &&
                        qwrVmCalloc(region, kHuge / 8, 8) == nullptr && qwrPagesAlloc(kHuge, "tag") == nullptr;
        sysVmClose(region);
        std::exit(all_null ? 0 : 1);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Insufficient memory"), std::string::npos);
}

TEST(SysAllocator, WithoutExitOnFailureAFailedRequestGivesNull) {
    auto r = RunInChild([] {
        sysSetExitOnMallocFail(0);
        char* keep = static_cast<char*>(sysMalloc(8));
        std::strcpy(keep, "kept");
        bool nulls = sysMalloc(kHuge) == nullptr && sysCalloc(kHuge, 2) == nullptr &&
                     sysRealloc(keep, kHuge) == nullptr && qwrMalloc(kHuge, "t") == nullptr &&
                     qwrCalloc(kHuge, 1, "t") == nullptr && qwrRealloc(keep, kHuge, "t") == nullptr;
        printf("%d %s %d", nulls, keep, sysGetExitOnMallocFail());
        sysFree(keep);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1 kept 0");  // nothing printed by the allocator itself
}

TEST(SysAllocator, MemoryFigureIsReturnedAndStored) {
    uint32_t stored = 0;
    uint32_t returned = sysMemoryUsed(&stored);
    EXPECT_EQ(returned, stored);
    EXPECT_GT(returned, 0u);
    EXPECT_GT(sysMemoryUsed(nullptr), 0u);
}

// ---- Regions ---------------------------------------------------------------------

TEST(Regions, IndependentRegionsReleaseTheirOwnBlocks) {
    _vmalloc_s* a = sysVmOpen("first");
    _vmalloc_s* b = sysVmOpen("first");  // the name is not kept: still two regions
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a, b);
    std::vector<unsigned char*> blocksA, blocksB;
    for (int i = 1; i <= 50; ++i) {
        blocksA.push_back(static_cast<unsigned char*>(sysVmAlloc(a, i * 3)));
        blocksB.push_back(static_cast<unsigned char*>(qwrVmAlloc(b, i * 5)));
        std::memset(blocksA.back(), 0xA0, i * 3);
        std::memset(blocksB.back(), i, i * 5);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(blocksA.back()) % alignof(std::max_align_t), 0u);
    }
    // Single blocks given back from the middle, the front and the end.
    EXPECT_EQ(sysVmFree(a, blocksA[25]), nullptr);
    EXPECT_EQ(sysVmFree(a, blocksA[49]), nullptr);
    EXPECT_EQ(sysVmFree(b, blocksB[0]), nullptr);
    EXPECT_EQ(sysVmFree(a, nullptr), nullptr);
    EXPECT_EQ(sysVmClose(a), 0);
    for (int i = 1; i < 50; ++i) {
        for (int k = 0; k < (i + 1) * 5; ++k) ASSERT_EQ(blocksB[i][k], i + 1);
    }
    EXPECT_EQ(sysVmClose(b), 0);
}

TEST(Regions, ABlockOfferedToTheWrongRegionIsRefused) {
    // In a child: the refusal is a consistency check, which decides the run
    // mode of the process.
    auto r = RunInChild([] {
        _vmalloc_s* a = sysVmOpen("a");
        _vmalloc_s* b = sysVmOpen("b");
        auto* block = static_cast<char*>(sysVmAlloc(b, 16));
        std::strcpy(block, "still b's");
        printf("%d ", sysVmFree(a, block) == nullptr);
        sysVmClose(a);
        printf("%s", block);
        sysVmClose(b);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1 still b's");
}

// Two blocks of one size carved one after the other from a fresh region lie
// one step apart: each takes what was asked and its 8-byte tag, rounded up to
// 16 bytes and, above 1024 bytes, by at most a 64th more; every block keeps
// malloc alignment.
TEST(Regions, SmallBlocksTakeAtMostASixtyFourthMoreThanAskedAndTheirTag) {
    auto r = RunInChild([] {
        int bad = 0;
        for (size_t n = 1; n <= 0x7000; n += n < 1100 ? 1 : n / 67) {
            _vmalloc_s* a = sysVmOpen("classes");
            auto* x = static_cast<unsigned char*>(sysVmAlloc(a, n));
            auto* y = static_cast<unsigned char*>(sysVmAlloc(a, n));
            std::memset(x, 0x11, n);
            std::memset(y, 0x22, n);
            const ptrdiff_t step = y - x;
            const ptrdiff_t tag = 8;
            const size_t asked = n + tag;
            const ptrdiff_t most = static_cast<ptrdiff_t>((asked + (asked > 1024 ? asked / 64 : 0) + 15) / 16 * 16);
            const bool aligned = reinterpret_cast<uintptr_t>(x) % alignof(std::max_align_t) == 0 &&
                                 reinterpret_cast<uintptr_t>(y) % alignof(std::max_align_t) == 0;
            if (step < static_cast<ptrdiff_t>(asked) || step > most || !aligned || x[n - 1] != 0x11) {
                if (++bad < 5) printf("size %zu: blocks %td apart ", n, step);
            }
            sysVmClose(a);
        }
        printf("%d", bad);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0");
}

// A shared region serves several threads at once: no two blocks overlap
// (each thread's blocks keep the bytes it wrote), blocks given back on one
// thread are taken again, and after the threads the owner gives every block
// back one by one to the same region. The failure hook counts the requests
// of all threads together.
TEST(Regions, ASharedRegionServesSeveralThreadsAtOnce) {
    _vmalloc_s* r = sysVmOpen("shared");
    ASSERT_NE(r, nullptr);
    sysVmSetShared(r, true);
    constexpr unsigned kThreads = 6, kBlocks = 1500;
    struct Block {
        unsigned char* p;
        size_t n;
    };
    std::vector<std::vector<Block>> kept(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<Block>& mine = kept[t];
            for (unsigned i = 0; i < kBlocks; ++i) {
                // Small classes, the largest carved step and large blocks.
                const size_t n = i % 97 == 0 ? 0x12000 : i % 13 == 0 ? 0xFFF0 : 16 + (i * 37 + t * 11) % 900;
                auto* p = static_cast<unsigned char*>(i % 2 ? qwrVmCalloc(r, 1, n) : qwrVmAlloc(r, n));
                ASSERT_NE(p, nullptr);
                std::memset(p, static_cast<int>(t + 1), n);
                mine.push_back({p, n});
                // Every third block goes back at once and its class is asked
                // for again.
                if (i % 3 == 0) {
                    sysVmFree(r, p);
                    mine.back().p = static_cast<unsigned char*>(qwrVmAlloc(r, n));
                    ASSERT_NE(mine.back().p, nullptr);
                    std::memset(mine.back().p, static_cast<int>(t + 1), n);
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    sysVmSetShared(r, false);
    size_t bad = 0;
    for (unsigned t = 0; t < kThreads; ++t)
        for (const Block& b : kept[t])
            for (size_t k = 0; k < b.n; ++k) bad += b.p[k] != t + 1;
    EXPECT_EQ(bad, 0u) << "blocks of different threads overlap";
    // Given back one by one by the owner: every one is taken (a refused
    // block would fail the consistency check).
    auto r2 = RunInChild([&] {
        for (auto& mine : kept)
            for (const Block& b : mine) sysVmFree(r, b.p);
        auto* again = static_cast<unsigned char*>(sysVmAlloc(r, 100));
        printf("%d", again != nullptr);
    });
    EXPECT_EQ(r2.status, 0) << r2.err;
    EXPECT_EQ(r2.out, "1");
    sysVmClose(r);

    // The failure hook: 1000 requests of all threads together succeed.
    _vmalloc_s* h = sysVmOpen("hook");
    sysVmSetShared(h, true);
    std::vector<unsigned> got(kThreads, 0);
    sysSetAllocFailAfter(1000);
    threads.clear();
    for (unsigned t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (unsigned i = 0; i < 400; ++i) got[t] += qwrVmAlloc(h, 32) != nullptr;
        });
    for (auto& th : threads) th.join();
    sysSetAllocFailAfter(-1);
    unsigned total = 0;
    for (unsigned n : got) total += n;
    EXPECT_EQ(total, 1000u);
    sysVmClose(h);
}

TEST(Regions, GivenBackBlocksAreReusedAndResetKeepsTheMemory) {
    auto r = RunInChild([] {
        _vmalloc_s* a = sysVmOpen("reuse");
        // A block given back is the next block of its size class, cleared
        // again when asked for cleared; large blocks come and go apart.
        auto* x = static_cast<unsigned char*>(sysVmAlloc(a, 100));
        std::memset(x, 0xEE, 100);
        sysVmFree(a, x);
        auto* y = static_cast<unsigned char*>(sysVmCalloc(a, 1, 97));
        bool zero = true;
        for (int i = 0; i < 97; ++i) zero = zero && y[i] == 0;
        auto* big = static_cast<unsigned char*>(sysVmAlloc(a, 0x30000));
        std::memset(big, 1, 0x30000);
        sysVmFree(a, big);
        printf("%d %d ", x == y, zero);
        // Given back twice: refused (the check), the block stays handed out.
        sysVmFree(a, y);
        printf("%d ", sysVmFree(a, y) == nullptr);
        auto* z = static_cast<unsigned char*>(sysVmAlloc(a, 100));
        auto* w = static_cast<unsigned char*>(sysVmAlloc(a, 100));
        printf("%d ", z == y && w != y);
        // A reset gives everything back at once and keeps the chunks; a
        // block handed out before it is refused afterwards (taken, it would
        // come back twice: once from its free list, once carved again).
        sysVmReset(a);
        sysVmFree(a, z);
        auto* v = static_cast<unsigned char*>(sysVmCalloc(a, 1, 100));
        auto* u = static_cast<unsigned char*>(sysVmAlloc(a, 100));
        auto* t = static_cast<unsigned char*>(sysVmAlloc(a, 100));
        printf("%d ", v != nullptr && v[0] == 0 && v[99] == 0);
        printf("%d", u != v && t != v && u != t);
        sysVmClose(a);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1 1 1 1 1 1");
}

// Each size is the largest of its carved class; one byte more is the next
// class, or (past the largest carved size) a block of the heap. A block
// given back serves the next request of its own class and never a larger
// one, which it could not hold; every block holds all the bytes asked for,
// also when taken again. A block offered to another region, on either side
// of the largest carved size, is refused and stays its own region's.
TEST(Regions, BlocksAtClassEdgesServeOnlyTheirClassAndStayWithTheirRegion) {
    const std::vector<size_t> edges = {8, 24, 1016, 1032, 2040, 0x7FF8, 65528};
    auto r = RunInChild([&] {
        for (size_t n : edges) {
            _vmalloc_s* a = sysVmOpen("edges");
            _vmalloc_s* b = sysVmOpen("other");
            auto* x = static_cast<unsigned char*>(sysVmAlloc(a, n));
            std::memset(x, 0x11, n);
            sysVmFree(a, x);
            auto* y = static_cast<unsigned char*>(sysVmAlloc(a, n + 1));
            std::memset(y, 0x22, n + 1);
            auto* z = static_cast<unsigned char*>(sysVmCalloc(a, 1, n));
            const bool zeroed = z[0] == 0 && z[n / 2] == 0 && z[n - 1] == 0;
            std::memset(z, 0x33, n);
            printf("%zu: %d %d %d", n, y != x, z == x, zeroed);
            // Offered to the other region: refused, the bytes stay.
            sysVmFree(b, y);
            sysVmFree(b, z);
            printf(" %d", y[0] == 0x22 && y[n] == 0x22 && z[0] == 0x33 && z[n - 1] == 0x33);
            // Given back to their own region they are taken again (a block
            // of the heap may come back anywhere).
            sysVmFree(a, z);
            sysVmFree(a, y);
            const bool carvedY = n + 1 <= 65528;
            auto* z2 = sysVmAlloc(a, n);
            auto* y2 = sysVmAlloc(a, n + 1);
            printf(" %d %d|", z2 == z, !carvedY || y2 == y);
            sysVmClose(b);
            sysVmClose(a);
        }
    });
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected;
    for (size_t n : edges) expected += std::to_string(n) + ": 1 1 1 1 1 1|";
    EXPECT_EQ(r.out, expected);
}

TEST(Regions, ClearedBlocksAndStatistics) {
    _vmalloc_s* r = sysVmOpen("cleared");
    auto* c = static_cast<unsigned char*>(sysVmCalloc(r, 33, 7));
    auto* q = static_cast<unsigned char*>(qwrVmCalloc(r, 5, 5));
    ASSERT_NE(c, nullptr);
    ASSERT_NE(q, nullptr);
    for (int i = 0; i < 33 * 7; ++i) ASSERT_EQ(c[i], 0);
    for (int i = 0; i < 25; ++i) ASSERT_EQ(q[i], 0);

    _vmstat_s stat;
    std::memset(&stat, 0x5A, sizeof stat);
    EXPECT_EQ(sysVmStat(r, &stat), -1);
    for (size_t i = 0; i < sizeof stat; ++i) EXPECT_EQ(reinterpret_cast<unsigned char*>(&stat)[i], 0x5A);
    sysVmClose(r);
}

// Pages of the process in memory now.
size_t ResidentPages() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long size = 0, resident = 0;
    const int got = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    return got == 2 ? resident : 0;
}

// A large cleared block reads as zeros without its pages being written:
// a block sized from a damaged count costs only what is written into it.
TEST(Regions, ALargeClearedBlockIsNotWrittenToClearIt) {
    _vmalloc_s* r = sysVmOpen("large cleared");
    const size_t page = 4096, bytes = size_t(1) << 30;
    // A large block given back first, so that a block taken from the heap's
    // reuse is cleared too.
    auto* used = static_cast<unsigned char*>(sysVmAlloc(r, 3 << 20));
    ASSERT_NE(used, nullptr);
    std::memset(used, 0x5A, 3 << 20);
    sysVmFree(r, used);
    auto* again = static_cast<unsigned char*>(sysVmCalloc(r, 3, 1 << 20));
    ASSERT_NE(again, nullptr);
    for (size_t i = 0; i < (3u << 20); i += 997) ASSERT_EQ(again[i], 0) << i;
    const size_t before = ResidentPages();
    auto* big = static_cast<unsigned char*>(qwrVmCalloc(r, 1, bytes));
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big[0], 0);
    EXPECT_EQ(big[bytes / 2], 0);
    EXPECT_EQ(big[bytes - 1], 0);
    // Under the address sanitizer its shadow (an eighth) is written.
    EXPECT_LT((ResidentPages() - before) * page, bytes / 4);
    sysVmClose(r);
}

// ---- Tagged allocation and accounting ------------------------------------------------

TEST(TaggedAllocation, AllocatesWithoutAccountingByDefault) {
    EXPECT_FALSE(qwrMemoryAccountingOn());
    auto* p = static_cast<int*>(qwrCalloc(4, sizeof(int), "test calloc"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[3], 0);
    p = static_cast<int*>(qwrRealloc(p, 64 * sizeof(int), "test realloc"));
    ASSERT_NE(p, nullptr);
    qwrFree(p);
    qwrFree(nullptr);
    EXPECT_EQ(qwrMalloc(0, "zero"), nullptr);
}

TEST(TaggedAllocation, AccountsPerTagAndPrintsTheTable) {
    auto r = RunInChild([] {
        qwrSetMemoryAccounting(true);
        void* a = qwrMalloc(10, "beta");
        void* b = qwrMalloc(20, "beta");
        void* c = qwrCalloc(3, 4, "alpha");
        void* d = qwrRealloc(c, 100, "Zed");  // adds to its tag only
        void* e = qwrPagesAlloc(5000, "gamma");
        qwrPrintMemoryUsage(stdout);
        qwrFree(a);
        qwrFree(b);
        qwrFree(d);
        qwrPagesFree(e, 5000);
    });
    EXPECT_EQ(r.out,
              "[Global memory Usage start]\n- Zed : 100\n- alpha : 12\n- beta : 30\n- gamma : 5000\n"
              "[Memory Usage end]\n");
    EXPECT_EQ(r.err, "");  // far below 1 GiB: no table of its own
}

TEST(TaggedAllocation, TableOnStandardErrorAtEachGiBOfGrowth) {
    auto r = RunInChild([] {
        qwrSetMemoryAccounting(true);
        qwrFree(qwrMalloc(0x40000001, "big"));   // past 1 GiB: printed
        qwrFree(qwrMalloc(0x20000000, "half"));  // 0.5 GiB more: not yet
        qwrFree(qwrRealloc(nullptr, 0x50000000, "re"));  // reallocation never moves the total
        qwrFree(qwrCalloc(0x20000001, 1, "half"));  // 1 GiB since the last table: printed
        fprintf(stderr, "end");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(CountOf(r.err, "[Global memory Usage start]\n"), 2u) << r.err;
    EXPECT_NE(r.err.find("- big : 1073741825\n- half : 1073741825\n- re : 1342177280\n[Memory Usage end]\nend"),
              std::string::npos)
        << r.err;
}

// Page buffers: an injected failure gives null; what one gives back the
// next request of its size takes again (outside the sanitizer, which
// watches heap blocks instead).
TEST(TaggedAllocation, PageBuffersFailAsTaggedOnesAndAreTakenAgain) {
    sysSetAllocFailAfter(0);
    EXPECT_EQ(qwrPagesAlloc(100000, "pages"), nullptr);
    sysSetAllocFailAfter(-1);
    EXPECT_EQ(qwrPagesAlloc(0, "pages"), nullptr);
    auto* a = static_cast<unsigned char*>(qwrPagesAlloc(100000, "pages"));
    ASSERT_NE(a, nullptr);
    std::memset(a, 0x3C, 100000);
    qwrPagesFree(a, 100000);
    auto* b = static_cast<unsigned char*>(qwrPagesAlloc(100000, "pages"));
    ASSERT_NE(b, nullptr);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(b, a);
#endif
    b[99999] = 1;
    qwrPagesFree(b, 100000);
    qwrPagesFree(nullptr, 0);
}

TEST(TaggedAllocation, FailureWithAccountingReportsTheTag) {
    auto r = RunInChild([] {
        sysSetExitOnMallocFail(0);
        qwrSetMemoryAccounting(true);
        printf("%d", qwrMalloc(kHuge, "qwrTmpWorkBuf::ready_for_work_buf") == nullptr);
    });
    EXPECT_EQ(r.out, "1");
    EXPECT_NE(r.err.find("*WARN* QWAX Reader : Out of memory (qwrTmpWorkBuf::ready_for_work_buf)\n"
                         "[Global memory Usage start]\n"),
              std::string::npos)
        << r.err;
}

}  // namespace
