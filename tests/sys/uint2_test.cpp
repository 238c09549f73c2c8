/*
 * Checks arithmetic on 64-bit values held as two 32-bit words, H high and L low, where carry and
 * borrow must cross between the words. The same operands then go through the time-tag differences,
 * which must agree. A range compare and the decimal text of plain 64-bit integers complete the
 * set.
 */
#include "sys/uint2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(Uint2, AddDiffAndCompareCarryBetweenWords) {
    struct Row {
        uint2 a, b;
        uint2 sum;
        uint2 diff;
        int diffResult;  // 1 when a >= b
        int cmp;
    };
    const std::vector<Row> rows = {
        {{0, 0xFFFFFFFF}, {0, 1}, {1, 0}, {0, 0xFFFFFFFE}, 1, 1},
        {{1, 0}, {0, 1}, {1, 1}, {0, 0xFFFFFFFF}, 1, 1},
        {{0, 1}, {1, 0}, {1, 1}, {0, 0xFFFFFFFF}, 0, -1},
        {{0, 0x80000000}, {0, 1}, {0, 0x80000001}, {0, 0x7FFFFFFF}, 1, 1},  // words are unsigned
        {{5, 7}, {5, 7}, {10, 14}, {0, 0}, 1, 0},
        {{0xFFFFFFFF, 0xFFFFFFFF}, {0, 1}, {0, 0}, {0xFFFFFFFF, 0xFFFFFFFE}, 1, 1},  // the sum wraps at 2^64
        {{0x80000000, 0}, {0x7FFFFFFF, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF}, {0, 1}, 1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.a.H << ":" << r.a.L << " " << r.b.H << ":" << r.b.L);
        // No row sums to 9:9, so an addition that leaves its output untouched fails.
        uint2 out{9, 9};
        sysUint2Add(&r.a, &r.b, &out);
        EXPECT_EQ(out.H, r.sum.H);
        EXPECT_EQ(out.L, r.sum.L);
        // The difference is absolute and the return value carries the order: for 0:1 and 1:0 it
        // stores 2^32 - 1 and returns 0.
        EXPECT_EQ(sysUint2Diff(&r.a, &r.b, &out), r.diffResult);
        EXPECT_EQ(out.H, r.diff.H);
        EXPECT_EQ(out.L, r.diff.L);
        EXPECT_EQ(sysUint2Cmp(&r.a, &r.b), r.cmp);
        EXPECT_EQ(sysUint2Cmp(&r.b, &r.a), -r.cmp);

        // The time-tag differences agree with sysUint2Diff.
        qwaxXTag ta{r.a.H, r.a.L}, tb{r.b.H, r.b.L}, d1{9, 9}, d2{9, 9};
        qwaxXTagAbsDiff(&ta, &tb, &d1);
        qwaxXTagAbsDiff2(&ta, &tb, &d2);
        EXPECT_EQ(d1.H, r.diff.H);
        EXPECT_EQ(d1.L, r.diff.L);
        EXPECT_EQ(d2.H, r.diff.H);
        EXPECT_EQ(d2.L, r.diff.L);
    }
}

TEST(Uint2, CompareXTagWithRangeTakesEitherEndAsLower) {
    struct Row {
        qwaxXTag x, a, b;
        int want;
    };
    // Both ends belong to the range. With the ends given as 20 and 10, 20 is inside and 21 is
    // above.
    const std::vector<Row> rows = {
        {{0, 5}, {0, 10}, {0, 20}, -1},
        {{0, 10}, {0, 10}, {0, 20}, 0},
        {{0, 15}, {0, 20}, {0, 10}, 0},  // a later than b
        {{0, 20}, {0, 20}, {0, 10}, 0},
        {{0, 21}, {0, 20}, {0, 10}, 1},
        {{1, 0}, {0, 0xFFFFFFFF}, {0, 0}, 1},
        {{0, 0x80000000}, {0, 1}, {0, 0x7FFFFFFF}, 1},  // low words are unsigned
        {{2, 0}, {1, 5}, {3, 0}, 0},
    };
    for (const Row& r : rows) EXPECT_EQ(CompareXTagWithRange(&r.x, &r.a, &r.b), r.want) << r.x.H << ":" << r.x.L;
    qwaxXTag t{0, 1};
    // A null argument gives -1, the same answer as a tag below the range, so a caller cannot tell
    // the two apart.
    EXPECT_EQ(CompareXTagWithRange(nullptr, &t, &t), -1);
    EXPECT_EQ(CompareXTagWithRange(&t, nullptr, &t), -1);
    EXPECT_EQ(CompareXTagWithRange(&t, &t, nullptr), -1);
}

TEST(Uint2, Uint64ToStrPrintsAllDigitsWithoutLeadingZeros) {
    // The values around 10^9 and 10^18 hold inner zeros that must survive: 1000000007 must not
    // shrink to 17.
    const std::vector<std::pair<uint64_t, std::string>> rows = {
        {0, "0"},
        {7, "7"},
        {999999999, "999999999"},
        {1000000000, "1000000000"},
        {1000000007, "1000000007"},
        {999999999999999999ull, "999999999999999999"},
        {1000000000000000000ull, "1000000000000000000"},
        {1000000000000000001ull, "1000000000000000001"},
        {18446744073709551615ull, "18446744073709551615"},
    };
    for (const auto& [v, text] : rows) EXPECT_EQ(std::string(sysUint64ToStr(v)), text);

    // The text lives in one buffer that the next call replaces.
    const char* first = sysUint64ToStr(1);
    // After this call first reads 2 as well, so a caller that needs both texts must copy the
    // first.
    const char* second = sysUint64ToStr(2);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "2");
}
