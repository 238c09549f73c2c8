/*
 * Exercises three allocators: a pool of equal-sized elements, an arena for blocks of mixed sizes,
 * and a chunked object pool whose elements can be walked in the order they were handed out. Pool
 * and arena chain their live blocks through headers, newest first, and count gets, puts and the
 * difference; the tests read both directly. The object pool needs an iterator reset before a fresh
 * walk. The mode taken from the environment is tested by starting this program again.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "sys/logfile.h"
#include "sys/pool.h"

namespace {

// The elements still live in a pool or arena, newest first.
template <typename T>
std::vector<void*> LiveBlocks(const T* owner) {
    std::vector<void*> out;
    // The caller's memory begins right behind the header, so h + 1 is the address that the get
    // call returned.
    for (sysPoolHdr* h = owner->newest; h; h = h->older) out.push_back(h + 1);
    return out;
}

}  // namespace

TEST(FixedPool, CountsGetsAndPutsAndUnlinksFromAnyPosition) {
    sysPool* pool = sysCreatePool("vc_trvs_obj_pool", 24);
    ASSERT_NE(pool, nullptr);
    void* a = sysGetPool(pool);
    void* b = sysGetPool(pool);
    void* c = sysGetPool(pool);
    ASSERT_TRUE(a && b && c);
    // The whole element is the caller's.
    std::memset(a, 0xA5, 24);
    // Filling the whole elements could damage a neighbour's header if the usable size were too
    // short; the list walk below would then go wrong.
    std::memset(b, 0xA5, 24);
    std::memset(c, 0xA5, 24);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(LiveBlocks(pool), (std::vector<void*>{c, b, a}));

    sysPutPool(pool, b);  // from the middle of the list
    EXPECT_EQ(pool->getNo, 3);
    EXPECT_EQ(pool->putNo, 1);
    EXPECT_EQ(pool->deltaNo, 2);
    EXPECT_EQ(LiveBlocks(pool), (std::vector<void*>{c, a}));

    sysPutPool(pool, c);  // the newest
    EXPECT_EQ(LiveBlocks(pool), (std::vector<void*>{a}));
    void* d = sysGetPool(pool);
    EXPECT_EQ(LiveBlocks(pool), (std::vector<void*>{d, a}));
    sysDestroyPool(pool);  // frees d and a; the sanitizer build sees any leak
}

// deltaNo is gets minus puts: 0 after the proper put, -1 after the second, which prints the line,
// and -2 after the third, which stays silent but is still counted.
TEST(FixedPool, OverPutIsReportedOnceAndFreesNothing) {
    sysPool* pool = sysCreatePool("qwrAttrElemPool", 8);
    void* a = sysGetPool(pool);
    sysPutPool(pool, a);
    qwrtest::CaptureStd cap;
    sysPutPool(pool, a);  // given back twice: no second free
    sysPutPool(pool, a);
    cap.Stop();
    EXPECT_EQ(cap.err(), "Error in poolDbxForPurify(getNo=1 putNo=2 deltaNo=-1)\n");
    EXPECT_EQ(pool->putNo, 3);
    EXPECT_EQ(pool->deltaNo, -2);
    EXPECT_EQ(pool->newest, nullptr);
    sysDestroyPool(pool);
}

// The count error is a line of the run log as well: a host that opened the
// log finds it there once per pool or arena, as on standard error.
TEST(FixedPool, OverPutReportGoesToTheRunLogOnce) {
    struct Row {
        const char* what;
        std::function<void()> overPutTwice;
    };
    const std::vector<Row> rows = {
        {"pool",
         [] {
             sysPool* pool = sysCreatePool("vc_trvs_obj_pool", 16);
             void* a = sysGetPool(pool);
             sysPutPool(pool, a);
             sysPutPool(pool, a);
             sysPutPool(pool, a);
             sysDestroyPool(pool);
         }},
        {"arena",
         [] {
             sysArena* arena = sysCreateArena("ValueChangeArena");
             void* a = sysArenaAlloc(arena, 40);
             sysArenaFree(arena, a);
             sysArenaFree(arena, a);
             sysArenaFree(arena, a);
             sysDestroyArena(arena);
         }},
    };
    for (const Row& row : rows) {
        FILE* log = std::tmpfile();
        ASSERT_NE(log, nullptr);
        sysLogSetRedirect(log);
        qwrtest::CaptureStd cap;
        row.overPutTwice();
        cap.Stop();
        // The redirect is undone before the log is closed, so the library is not left with a
        // closed stream.
        sysLogSetRedirect(nullptr);
        std::rewind(log);
        std::string logged;
        // c is an int so that EOF stays distinct from a byte of 0xFF.
        for (int c; (c = std::fgetc(log)) != EOF;) logged += static_cast<char>(c);
        std::fclose(log);
        const std::string line = "Error in poolDbxForPurify(getNo=1 putNo=2 deltaNo=-1)\n";
        EXPECT_EQ(logged, line) << row.what;
        EXPECT_EQ(cap.err(), line) << row.what;
    }
}

TEST(FixedPool, ForeignElementIsRefused) {
    sysPool* p1 = sysCreatePool("BusElemPool", 16);
    sysPool* p2 = sysCreatePool("Interval_Tree_Pool", 16);
    void* mine = sysGetPool(p1);
    void* theirs = sysGetPool(p2);
    // p1 must notice that the element is not its own: its put count stays 0 and neither list loses
    // a block, so theirs stays live until p2 is destroyed.
    sysPutPool(p1, theirs);
    EXPECT_EQ(p1->putNo, 0);
    EXPECT_EQ(p1->deltaNo, 1);
    EXPECT_EQ(LiveBlocks(p1), (std::vector<void*>{mine}));
    EXPECT_EQ(LiveBlocks(p2), (std::vector<void*>{theirs}));
    sysPutPool(p1, nullptr);
    sysPutPool(nullptr, mine);
    EXPECT_EQ(p1->deltaNo, 1);
    sysDestroyPool(p1);
    sysDestroyPool(p2);
    sysDestroyPool(nullptr);
    EXPECT_EQ(sysGetPool(nullptr), nullptr);
}

TEST(FixedPool, NegativeElementSizeIsRefused) { EXPECT_EQ(sysCreatePool("bad", -1), nullptr); }

TEST(Arena, BlocksOfAnySizeAreCountedAndFreedTogether) {
    sysArena* arena = sysCreateArena("ValueChangeArena");
    ASSERT_NE(arena, nullptr);
    std::vector<void*> blocks;
    // A request for 0 bytes still yields a block that is listed and counted. 5 bytes round up to
    // (5 + 7) & ~7 = 8 and 100 to 104, and the fill below writes that full size.
    for (size_t size : {size_t{0}, size_t{1}, size_t{5}, size_t{100}, size_t{4096}}) {
        void* p = sysArenaAlloc(arena, size);
        ASSERT_NE(p, nullptr);
        // At least the size, rounded up to 8.
        std::memset(p, 0x5A, (size + 7) & ~size_t{7});
        blocks.push_back(p);
    }
    EXPECT_EQ(arena->getNo, 5);
    sysArenaFree(arena, blocks[2]);
    EXPECT_EQ(arena->putNo, 1);
    EXPECT_EQ(arena->deltaNo, 4);
    EXPECT_EQ(LiveBlocks(arena), (std::vector<void*>{blocks[4], blocks[3], blocks[1], blocks[0]}));

    sysArena* empty = sysCreateArena("other");
    void* x = sysArenaAlloc(empty, 8);
    sysArenaFree(empty, x);
    qwrtest::CaptureStd cap;
    sysArenaFree(empty, x);
    cap.Stop();
    EXPECT_EQ(cap.err(), "Error in poolDbxForPurify(getNo=1 putNo=2 deltaNo=-1)\n");
    sysDestroyArena(empty);
    sysDestroyArena(arena);
}

// The pool mode is decided once per process, so each case runs in a fresh
// process: this test program started again with QWR_POOL_MODE_PROBE set, which
// makes its first pool operations at start-up and exits before any test runs.
namespace {
// The initializer runs before the tests. In the probe process it does not return: exit(0) ends it,
// which gives the status the parent expects. It makes several pool and arena calls, so a notice
// repeated per call would show.
const bool poolModeProbe = [] {
    if (!std::getenv("QWR_POOL_MODE_PROBE")) return false;
    sysPool* p = sysCreatePool("p", 4);
    sysPutPool(p, sysGetPool(p));
    sysDestroyArena(sysCreateArena("a"));
    sysDestroyPool(p);
    std::exit(0);
}();
}  // namespace

TEST(PoolMode, PurifyNoticeIsPrintedOnceUnlessSilenced) {
    struct Row {
        bool set, silence;
        std::string err;
    };
    const std::vector<Row> rows = {
        {false, false, ""},
        {true, false, "!!! PURIFY_POOL_ARENA is Enable !!!\n"},
        {true, true, ""},
    };
    for (const Row& row : rows) {
        auto r = qwrtest::RunInChild([&] {
            // Both variables are set or removed explicitly, so a value inherited from the
            // environment of the test run cannot change a case.
            if (row.set) setenv("PURIFY_POOL_ARENA", "1", 1);
            else unsetenv("PURIFY_POOL_ARENA");
            if (row.silence) setenv("PURIFY_POOL_ARENA_SILENCE", "", 1);
            else unsetenv("PURIFY_POOL_ARENA_SILENCE");
            setenv("QWR_POOL_MODE_PROBE", "1", 1);
            // exec starts this same program anew, so the mode is decided afresh from the variables
            // just set. It returns only on failure; 127 then makes the status check fail.
            execl("/proc/self/exe", "qwr_sys_tests", static_cast<char*>(nullptr));
            _exit(127);
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, row.err) << "set=" << row.set << " silence=" << row.silence;
    }
}

TEST(FixedPool, SumPoolStatsLeavesTheRecordUnchanged) {
    // Four different values, so a cleared, increased or swapped field shows.
    sysPoolStats s{1, 2, 3, 4};
    sysPool* p = sysCreatePool("qwrObject", 32);
    sysGetPool(p);
    sysSumPoolStats(nullptr, &s);
    EXPECT_EQ(s.usedPages, 1);
    EXPECT_EQ(s.usedBytes, 2);
    EXPECT_EQ(s.usedBlocks, 3);
    EXPECT_EQ(s.freeBlocks, 4);
    sysDestroyPool(p);
}

TEST(QwaxPoolObj, WalkReturnsEveryElementInOrderAcrossChunks) {
    // 8192 elements fill a chunk, so the counts lie just below, on and just above that edge; 3 *
    // 8192 + 5 = 24581 needs four chunks.
    for (int n : {0, 1, 8191, 8192, 8193, 3 * 8192 + 5}) {
        qwaxPoolObj* pool = qwaxPoolObj_Create(8);
        ASSERT_NE(pool, nullptr);
        std::vector<uint64_t*> got;
        for (int i = 0; i < n; ++i) {
            auto* e = static_cast<uint64_t*>(qwaxPoolObj_GetOneElement(pool));
            ASSERT_NE(e, nullptr);
            *e = static_cast<uint64_t>(i);
            got.push_back(e);
        }
        for (int pass = 0; pass < 2; ++pass) {
            qwaxPoolObj_ResetIterator(pool);
            int i = 0;
            while (void* e = qwaxPoolObj_NextElement(pool)) {
                // Stops the test before got[i] reads past the end, should the walk return more
                // elements than were handed out.
                ASSERT_LT(i, n) << "n=" << n;
                ASSERT_EQ(e, got[i]) << "n=" << n << " i=" << i;
                EXPECT_EQ(*static_cast<uint64_t*>(e), static_cast<uint64_t>(i));
                ++i;
            }
            EXPECT_EQ(i, n);
            EXPECT_EQ(qwaxPoolObj_NextElement(pool), nullptr);
        }
        // Elements of one chunk are contiguous; the 8,193rd starts a new one.
        if (n >= 8193) {
            EXPECT_EQ(reinterpret_cast<char*>(got[8191]), reinterpret_cast<char*>(got[0]) + 8 * 8191);
            EXPECT_NE(reinterpret_cast<char*>(got[8192]), reinterpret_cast<char*>(got[8191]) + 8);
        }
        qwaxPoolObj_Destroy(pool);
    }
}

TEST(QwaxPoolObj, WalkSeesElementsHandedOutAfterIt) {
    qwaxPoolObj* pool = qwaxPoolObj_Create(3);
    void* a = qwaxPoolObj_GetOneElement(pool);
    qwaxPoolObj_ResetIterator(pool);
    EXPECT_EQ(qwaxPoolObj_NextElement(pool), a);
    EXPECT_EQ(qwaxPoolObj_NextElement(pool), nullptr);
    void* b = qwaxPoolObj_GetOneElement(pool);
    // Elements of 3 bytes are packed without padding, so the second starts 3 bytes after the first
    // and callers cannot count on wider alignment.
    EXPECT_EQ(static_cast<char*>(b), static_cast<char*>(a) + 3);
    qwaxPoolObj_ResetIterator(pool);
    EXPECT_EQ(qwaxPoolObj_NextElement(pool), a);
    EXPECT_EQ(qwaxPoolObj_NextElement(pool), b);
    EXPECT_EQ(qwaxPoolObj_NextElement(pool), nullptr);
    qwaxPoolObj_Destroy(pool);
}

TEST(QwaxPoolObj, NullPool) {
    qwrtest::CaptureStd cap;
    EXPECT_EQ(qwaxPoolObj_GetOneElement(nullptr), nullptr);
    EXPECT_EQ(qwaxPoolObj_NextElement(nullptr), nullptr);
    qwaxPoolObj_Destroy(nullptr);
    cap.Stop();
    // A single line for three calls: at least two of them say nothing about the null pool.
    EXPECT_EQ(cap.err(), "*HALCO WARN* Var pool object is NULL.\n");

    // Reset on a null pool ends the process after the warning, so it runs in a child. An exit
    // status keeps only the low 8 bits: -9 & 0xFF is 247.
    auto r = qwrtest::RunInChild([] { qwaxPoolObj_ResetIterator(nullptr); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, -9 & 0xFF);
    EXPECT_EQ(r.err, "*HALCO WARN* Var pool object is NULL.\n");
}
