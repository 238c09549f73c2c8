/*
 * Pins the behaviour of three buffer owners: a process-wide work buffer, a pool that lends sixteen
 * records, and a holder of one allocation. The work buffer is cleared on each request and grows
 * without shrinking. Pool records are lent and returned by address, and a record keeps its
 * enlarged storage from one loan to the next.
 */
#include "sys/workbuf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "support/test_support.h"

namespace {

bool allZero(const char* p, size_t n) {
    return std::all_of(p, p + n, [](char c) { return c == 0; });
}

}  // namespace

// The work buffer is process-wide: the whole sequence runs in a fresh child.
TEST(WorkBuf, GrowsInKilobyteStepsAndIsClearedOnEveryCall) {
    auto r = qwrtest::RunInChild([] {
        // The child reports through its output and exit status, which the parent then checks. It
        // stops at the first failure because later steps build on the state left by earlier ones.
        auto check = [](bool ok, const char* what) {
            if (!ok) {
                std::printf("FAILED: %s\n", what);
                // _exit does not flush stdio buffers, so without this the message would be lost.
                std::fflush(stdout);
                _exit(1);
            }
        };
        // This has to come first, while the process has no work buffer yet; later the same request
        // returns the existing one.
        check(qwrTmpWorkBuf::ready_for_work_buf(0) == nullptr, "no buffer and n 0 gives null");
        char* b = qwrTmpWorkBuf::ready_for_work_buf(5000);
        check(b != nullptr && qwrTmpWorkBuf::size() == 5120, "5000 rounds up to 5120");
        check(allZero(b, 5120), "new buffer cleared");
        // Filling the buffer with a nonzero byte makes the next clearing visible.
        std::memset(b, 0x77, 5120);
        char* again = qwrTmpWorkBuf::ready_for_work_buf(1);
        check(again == b && qwrTmpWorkBuf::size() == 5120, "a smaller request keeps the buffer");
        check(allZero(again, 5120), "the whole buffer is cleared, not only n bytes");
        std::memset(b, 0x77, 5120);
        check(qwrTmpWorkBuf::ready_for_work_buf(0) == b && allZero(b, 5120), "n 0 with a buffer clears it");
        check(qwrTmpWorkBuf::ready_for_work_buf(5120) == b, "an exact fit keeps the buffer");
        // One byte over the size forces the next step, 6 * 1024 = 6144. The buffer may move, so b
        // is not used after this.
        char* grown = qwrTmpWorkBuf::ready_for_work_buf(5121);
        check(grown != nullptr && qwrTmpWorkBuf::size() == 6144 && allZero(grown, 6144), "5121 grows to 6144");
        check(qwrTmpWorkBuf::ready_for_work_buf(1024) == grown && qwrTmpWorkBuf::size() == 6144, "never shrinks");
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.out;
}

TEST(BufferPool, LendsSixteenBuffersAndReusesReleasedOnes) {
    qwrBufferPool pool;
    qwrBufferRec* recs[16] = {};
    std::set<char*> datas;
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(pool.GetBuffer(&recs[i]), 0) << i;
        ASSERT_NE(recs[i], nullptr);
        EXPECT_EQ(recs[i]->len, 512u);
        EXPECT_TRUE(allZero(recs[i]->data, 512));
        datas.insert(recs[i]->data);
    }
    // Sixteen distinct addresses show that no two records share storage.
    EXPECT_EQ(datas.size(), 16u);

    // Starts out non-null so that the reset to null on failure can be seen.
    qwrBufferRec* extra = recs[0];
    EXPECT_EQ(pool.GetBuffer(&extra), -1);  // the 17th
    EXPECT_EQ(extra, nullptr);

    EXPECT_EQ(pool.ReleaseBuffer(recs[5]), 0);
    qwrBufferRec* again = nullptr;
    ASSERT_EQ(pool.GetBuffer(&again), 0);
    EXPECT_EQ(again, recs[5]);  // the slot that was released
    EXPECT_EQ(pool.GetBuffer(&again), -1);

    // After releasing several, the first free slot is lent first.
    EXPECT_EQ(pool.ReleaseBuffer(recs[9]), 0);
    // Slot 9 was released before slot 3, yet 3 is lent next: the lowest free index decides, not
    // the order of release.
    EXPECT_EQ(pool.ReleaseBuffer(recs[3]), 0);
    ASSERT_EQ(pool.GetBuffer(&again), 0);
    EXPECT_EQ(again, recs[3]);

    EXPECT_EQ(pool.ReleaseBuffer(nullptr), -1);
    // A record that the pool did not lend is refused.
    qwrBufferRec foreign{nullptr, 0};
    EXPECT_EQ(pool.ReleaseBuffer(&foreign), -1);
    EXPECT_EQ(pool.GetBuffer(nullptr), -1);
}

TEST(BufferPool, EnlargeDoublesAndKeepsTheContents) {
    qwrBufferPool pool;
    qwrBufferRec* rec = nullptr;
    ASSERT_EQ(pool.GetBuffer(&rec), 0);
    std::memset(rec->data, 'x', 512);
    ASSERT_EQ(pool.EnlargeBuffer(rec), 0);
    // Two calls take the length from 512 to 1024 to 2048.
    ASSERT_EQ(pool.EnlargeBuffer(rec), 0);
    EXPECT_EQ(rec->len, 2048u);
    EXPECT_TRUE(std::all_of(rec->data, rec->data + 512, [](char c) { return c == 'x'; }));
    rec->data[2047] = 'y';  // the whole new length is usable

    // A released and lent-again buffer keeps its enlarged size.
    ASSERT_EQ(pool.ReleaseBuffer(rec), 0);
    qwrBufferRec* again = nullptr;
    ASSERT_EQ(pool.GetBuffer(&again), 0);
    EXPECT_EQ(again, rec);
    EXPECT_EQ(again->len, 2048u);

    // A length that cannot double fails with its message and keeps the record.
    char* data = rec->data;
    // Doubling this gives 2^32, which does not fit in 32 bits.
    rec->len = 0x80000000u;
    qwrtest::CaptureStd cap;
    EXPECT_EQ(pool.EnlargeBuffer(rec), -1);
    cap.Stop();
    EXPECT_EQ(cap.err(), "dynamic buffer enlarge failed\n");
    EXPECT_EQ(rec->data, data);
    EXPECT_EQ(rec->len, 0x80000000u);
    // The record must describe its real storage again before the pool is destroyed.
    rec->len = 2048;

    qwrBufferRec empty{nullptr, 512};
    EXPECT_EQ(pool.EnlargeBuffer(&empty), -1);
    EXPECT_EQ(pool.EnlargeBuffer(nullptr), -1);
}

TEST(CharBuf, AllocReplacesTheHeldBuffer) {
    qwrCharBuf cb;
    EXPECT_EQ(cb.buf, nullptr);
    ASSERT_EQ(cb.Alloc(100), 0);
    ASSERT_NE(cb.buf, nullptr);
    std::memset(cb.buf, 1, 100);
    ASSERT_EQ(cb.Alloc(4000), 0);  // the first buffer is freed (the leak checker would see it otherwise)
    std::memset(cb.buf, 2, 4000);
    // Size 0 counts as success and leaves no buffer; the holder can still allocate afterwards.
    EXPECT_EQ(cb.Alloc(0), 0);
    EXPECT_EQ(cb.buf, nullptr);
    ASSERT_EQ(cb.Alloc(10), 0);
}
