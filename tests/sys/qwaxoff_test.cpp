/*
 * Checks a 64-bit file offset that is held as two 32-bit words, with the word order chosen by an
 * endian type handed to each call. Most tests build an offset from a plain integer, run one
 * operation and turn the result back, looping over both endian types so that one set of expected
 * numbers serves both. The descriptor test runs seeks and reads against a real file and then
 * through functions given by the caller. Unknown endian types are tried throughout, because each
 * operation has its own fallback result for them.
 */
#include "sys/qwaxoff.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "sys/byteorder.h"

namespace {

// The two halves differ, 0x1 and 0x23456789, so a swapped or dropped word changes the value and
// shows up in a comparison.
constexpr uint64_t kBig = 0x0000000123456789ull;  // above 4 GiB

qwaxOff off(uint64_t v, int endian) { return qwaxOffFromU64(v, endian); }

}  // namespace

TEST(QwaxOff, WordOrderFollowsTheEndianType) {
    qwaxOff le = qwaxOffFromU64(kBig, QWR_ENDIAN_LITTLE);
    EXPECT_EQ(le.word[0], 0x23456789u);
    EXPECT_EQ(le.word[1], 0x1u);
    qwaxOff be = qwaxOffFromU64(kBig, QWR_ENDIAN_BIG);
    EXPECT_EQ(be.word[0], 0x1u);
    EXPECT_EQ(be.word[1], 0x23456789u);
    EXPECT_EQ(qwaxOffToU64(le, QWR_ENDIAN_LITTLE), kBig);
    EXPECT_EQ(qwaxOffToU64(be, QWR_ENDIAN_BIG), kBig);

    // A 32-bit value lands in the low word of either type, so it reads back
    // by the same type whichever it is.
    for (int e : {QWR_ENDIAN_LITTLE, QWR_ENDIAN_BIG}) {
        EXPECT_EQ(qwaxOffToU64(qwaxOffFromU64(0xFFFFFFF0u, e), e), 0xFFFFFFF0u) << e;
    }

    // An unknown endian type gives INT_MAX in every result word.
    for (int e : {0, 3, -1}) {
        qwaxOff bad = qwaxOffFromU64(5, e);
        EXPECT_EQ(bad.word[0], 0x7FFFFFFFu);
        EXPECT_EQ(bad.word[1], 0x7FFFFFFFu);
        // Reading back gives a single 0x7FFFFFFF as the 64-bit result, not two such words joined
        // together.
        EXPECT_EQ(qwaxOffToU64(le, e), 0x7FFFFFFFu);
        EXPECT_FALSE(qwaxEndianTypeValid(e));
    }
}

TEST(QwaxOff, ArithmeticAndComparisonUseAllSixtyFourBits) {
    for (int e : {QWR_ENDIAN_LITTLE, QWR_ENDIAN_BIG}) {
        SCOPED_TRACE(e);
        qwaxOff a = off(0xFFFFFFFFu, e), b = off(1, e), c{};
        qwaxOffAPlusBIsC(&a, &b, &c, e);  // the carry goes into the other word
        EXPECT_EQ(qwaxOffToU64(c, e), 0x100000000ull);

        qwaxOff big = off(kBig, e), small = off(0x100, e);
        EXPECT_TRUE(qwaxOffAMinusBIsC(&big, &small, &c, e));
        EXPECT_EQ(qwaxOffToU64(c, e), kBig - 0x100);
        EXPECT_FALSE(qwaxOffAMinusBIsC(&small, &big, &c, e));  // a below b is reported

        qwaxOff x = off(kBig, e);
        qwaxOffAMinusUintBReturnA(&x, 0x10, e);
        EXPECT_EQ(qwaxOffToU64(x, e), kBig - 0x10);
        // 0x10 - 0x30 would be negative; x gets the distance 0x20 instead of a value wrapped round
        // near 2^64.
        x = off(0x10, e);
        qwaxOffAMinusUintBReturnA(&x, 0x30, e);  // |a - b|
        EXPECT_EQ(qwaxOffToU64(x, e), 0x20u);

        // Unsigned comparison: 0x80000000 is above 1, 2^32 above 2^32 - 1.
        qwaxOff hi = off(0x80000000u, e), one = off(1, e), g4 = off(0x100000000ull, e), below = off(0xFFFFFFFFu, e);
        EXPECT_EQ(qwaxOffCmp(&hi, &one, e), 1);
        EXPECT_EQ(qwaxOffCmp(&one, &hi, e), -1);
        EXPECT_EQ(qwaxOffCmp(&g4, &below, e), 1);
        EXPECT_EQ(qwaxOffCmp(&g4, &g4, e), 0);
        // A null operand also gives 0, so a result of 0 does not by itself prove that two offsets
        // are equal.
        EXPECT_EQ(qwaxOffCmp(nullptr, &g4, e), 0);

        // The low word of 2^32 is 0, so this holds only if the high word takes part in the
        // comparison.
        EXPECT_TRUE(qwaxOffAGreaterIntB(&g4, INT_MAX, e));
        EXPECT_TRUE(qwaxOffAGreaterIntB(&hi, 5, e));
        EXPECT_FALSE(qwaxOffAGreaterIntB(&one, 1, e));
        // Offsets are unsigned, so a negative b lies below them. Converting -1 to unsigned first
        // would make it the largest value and turn the answer round.
        EXPECT_TRUE(qwaxOffAGreaterIntB(&one, -1, e));
        EXPECT_FALSE(qwaxOffAGreaterIntB(nullptr, -1, e));

        EXPECT_EQ(qwaxOffToInt(off(12345, e), e), 12345);
        // A value too large for an int is held at INT_MAX; cutting 2^32 down to its low word would
        // give 0.
        EXPECT_EQ(qwaxOffToInt(g4, e), INT_MAX);
        EXPECT_EQ(qwaxOffToOffT(big, e), static_cast<int64_t>(kBig));
        EXPECT_EQ(qwaxOffToOffT(off(~0ull, e), e), -1);
    }
    // Endian type 7 is unknown: the sum is not 3 but the INT_MAX words, and both comparisons give
    // their neutral answer although a is 1 and b is 2.
    qwaxOff a = off(1, 1), b = off(2, 1), c{};
    qwaxOffAPlusBIsC(&a, &b, &c, 7);
    EXPECT_EQ(c.word[0], 0x7FFFFFFFu);
    EXPECT_EQ(c.word[1], 0x7FFFFFFFu);
    EXPECT_EQ(qwaxOffCmp(&a, &b, 7), 0);
    EXPECT_FALSE(qwaxOffAGreaterIntB(&b, 0, 7));
}

TEST(QwaxOff, TextForms) {
    qwaxOff big = off(kBig, QWR_ENDIAN_BIG);
    // Pointer lengths 4 and 8 print the same digits, so the high word is kept at length 4 too.
    EXPECT_STREQ(qwaxOffToStr(big, QWR_ENDIAN_BIG, 4), "4886718345");
    EXPECT_STREQ(qwaxOffToStr(big, QWR_ENDIAN_BIG, 8), "4886718345");
    EXPECT_STREQ(qwaxOffTToStr(-1), "-1");
    EXPECT_STREQ(qwaxOffTToStr(static_cast<int64_t>(kBig)), "4886718345");

    qwrtest::CaptureStd cap;
    EXPECT_STREQ(qwaxOffToStr(big, QWR_ENDIAN_BIG, 2), "???");
    EXPECT_STREQ(qwaxOffToStr(big, 9, 8), "???");
    // For an unknown endian type this conversion gives 0x80000000, one more than the 0x7FFFFFFF
    // that qwaxOffToU64 gives.
    EXPECT_EQ(qwaxOffToOffT(big, 9), 0x80000000LL);
    cap.Stop();
    EXPECT_NE(cap.err().find("QwaxOffToStr(): Invalid pointer length(2).\n"), std::string::npos) << cap.err();
    EXPECT_NE(cap.err().find("Invalid endian(9) found while converting qwaxOff to off_t.\n"), std::string::npos);
}

TEST(QwaxOff, LoadReversesEightByteUnitsAndConvertsFourByteValues) {
    // The same two numbers are laid out lowest byte first, highest byte first and, in half4, with
    // the 16-bit halves of 0x12345678 exchanged. Host order is paired with the lowest-first bytes,
    // so the expected values assume a little-endian host.
    const uint8_t le8[8] = {0x89, 0x67, 0x45, 0x23, 0x01, 0, 0, 0};
    const uint8_t be8[8] = {0, 0, 0, 0x01, 0x23, 0x45, 0x67, 0x89};
    const uint8_t le4[4] = {0x78, 0x56, 0x34, 0x12};
    const uint8_t be4[4] = {0x12, 0x34, 0x56, 0x78};
    const uint8_t half4[4] = {0x56, 0x78, 0x12, 0x34};
    for (int e : {QWR_ENDIAN_LITTLE, QWR_ENDIAN_BIG}) {
        SCOPED_TRACE(e);
        EXPECT_EQ(qwaxOffToU64(qwaxOffLoad(le8, true, QWR_ORDER_HOST, e), e), kBig);
        EXPECT_EQ(qwaxOffToU64(qwaxOffLoad(be8, true, QWR_ORDER_REVERSE, e), e), kBig);
        // On 8 bytes the half order reverses the whole unit, as the reverse order does. On 4 bytes
        // it turns round the two bytes inside each 16-bit half, which is why 56 78 12 34 below
        // reads as 0x12345678.
        EXPECT_EQ(qwaxOffToU64(qwaxOffLoad(be8, true, QWR_ORDER_HALF, e), e), kBig);  // one unit
        EXPECT_EQ(qwaxOffToU64(qwaxOffLoad(le4, false, QWR_ORDER_HOST, e), e), 0x12345678u);
        EXPECT_EQ(qwaxOffToU64(qwaxOffLoad(be4, false, QWR_ORDER_REVERSE, e), e), 0x12345678u);
        EXPECT_EQ(qwaxOffToU64(qwaxOffLoad(half4, false, QWR_ORDER_HALF, e), e), 0x12345678u);
    }
}

TEST(QwaxOff, DescriptorOperations) {
    qwrtest::TempDir dir;
    std::string path = dir.file("offsets.bin");
    // 8-byte big-endian offset, 4-byte big-endian offset, then 3 stray bytes.
    qwrtest::WriteFile(path, std::vector<unsigned char>{0, 0, 0, 0x01, 0x23, 0x45, 0x67, 0x89, 0x12, 0x34, 0x56,
                                                        0x78, 0xAA, 0xBB, 0xCC});
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (int e : {QWR_ENDIAN_LITTLE, QWR_ENDIAN_BIG}) {
        SCOPED_TRACE(e);
        // Both passes share one descriptor, and a pass ends with the position above 4 GiB, so each
        // must first go back to 0.
        ASSERT_EQ(qwaxOffSetCurr(fd, off(0, e), e), 0);
        qwaxOff got{};
        ASSERT_EQ(qwaxOffReadOne(true, fd, QWR_ORDER_REVERSE, e, &got), 0);
        EXPECT_EQ(qwaxOffToU64(got, e), kBig);
        ASSERT_EQ(qwaxOffReadOne(false, fd, QWR_ORDER_REVERSE, e, &got), 0);
        EXPECT_EQ(qwaxOffToU64(got, e), 0x12345678u);
        qwaxOff pos{};
        ASSERT_EQ(qwaxOffGetCurr(fd, &pos, e), 0);
        EXPECT_EQ(qwaxOffToU64(pos, e), 12u);
        // Only 3 bytes remain: the read fails whole.
        got = off(77, e);
        // The 77 put into got beforehand makes the zeros below meaningful: a failed read clears
        // the result and leaves neither the old value nor part of the stray bytes.
        EXPECT_EQ(qwaxOffReadOne(false, fd, QWR_ORDER_REVERSE, e, &got), -1);
        EXPECT_EQ(got.word[0], 0u);
        EXPECT_EQ(got.word[1], 0u);

        // Positions above 4 GiB are reached and reported whole.
        ASSERT_EQ(qwaxOffLseek(fd, off(kBig, e), e), 0);
        // The file has only 15 bytes. A seek may go past the end of a file, so no large file is
        // needed here.
        ASSERT_EQ(qwaxOffGetCurr(fd, &pos, e), 0);
        EXPECT_EQ(qwaxOffToU64(pos, e), kBig);
    }

    // A failing seek warns with the descriptor, offset and reason.
    qwrtest::CaptureStd cap;
    EXPECT_EQ(qwaxOffLseek(-1, off(42, QWR_ENDIAN_LITTLE), QWR_ENDIAN_LITTLE), -1);
    // As an off_t this offset is -1, which the seek refuses, yet the warning prints the unsigned
    // value 2^64 - 1.
    EXPECT_EQ(qwaxOffLseek(fd, off(~0ull, QWR_ENDIAN_LITTLE), QWR_ENDIAN_LITTLE), -1);
    EXPECT_EQ(qwaxOffLseek(fd, off(42, QWR_ENDIAN_LITTLE), 5), -1);
    cap.Stop();
    EXPECT_NE(cap.err().find("Lseek to qwaxOff fails! fd:-1, offset:42, reason:"), std::string::npos) << cap.err();
    EXPECT_NE(cap.err().find("Lseek to qwaxOff fails! fd:" + std::to_string(fd) + ", offset:18446744073709551615"),
              std::string::npos)
        << cap.err();
    EXPECT_NE(cap.err().find("Invalid endian(5) found while converting qwaxOff to off_t.\n"), std::string::npos);
    qwaxOff pos{};
    EXPECT_EQ(qwaxOffGetCurr(-1, &pos, QWR_ENDIAN_LITTLE), -1);
    ::close(fd);

    // The descriptor layer's own seek and read are used when given.
    static int seeks, reads;
    // The counters are static so that the lambdas can reach them without a capture. They are set
    // back to 0 because static values would last if the test were repeated in one process.
    seeks = reads = 0;
    auto seek = [](int, int64_t o, int) -> int64_t { ++seeks; return o; };
    auto read = [](int, void* buf, size_t n) -> int64_t {
        ++reads;
        std::memset(buf, 0x01, n);
        return static_cast<int64_t>(n);
    };
    // The test never opened descriptor 99, so success here and in the read below comes from the
    // functions passed in; the two counts confirm one call each.
    EXPECT_EQ(qwaxOffLseek(99, off(5, 1), 1, seek), 0);
    qwaxOff got{};
    EXPECT_EQ(qwaxOffReadOne(false, 99, QWR_ORDER_HOST, 1, &got, read), 0);
    EXPECT_EQ(qwaxOffToU64(got, 1), 0x01010101u);
    EXPECT_EQ(seeks, 1);
    EXPECT_EQ(reads, 1);
}

TEST(QwaxOff, BirthTimeTakesTheWordItsFormatNames) {
    // In these rows, pointer length 8 with version 23 or 57 takes word 0, or word 1 when word 0 is
    // 0. Otherwise the endian type picks the word: 1 takes word 0 and 2 takes word 1, so {100,
    // 200} gives 100 or 200.
    struct Row {
        qwaxBirthTime bt;
        unsigned ptrLen;
        int endian;
        unsigned version;
        int64_t want;
    };
    const std::vector<Row> rows = {
        {{{100, 200}}, 8, 1, 23, 100},
        {{{0, 200}}, 8, 1, 23, 200},          // word 0 is 0: word 1
        {{{100, 200}}, 8, 2, 57, 100},         // the endian type does not matter here
        {{{0, 200}}, 8, 7, 23, 200},
        {{{100, 200}}, 8, 1, 22, 100},         // version 22: by endian type
        {{{100, 200}}, 8, 2, 22, 200},
        {{{100, 200}}, 4, 1, 57, 100},
        {{{100, 200}}, 4, 2, 57, 200},
        {{{100, 200}}, 4, 3, 57, 0},           // unknown endian type
        {{{100, 200}}, 2, 1, 57, 0},           // unknown pointer length
        {{{0x80000000u, 0}}, 4, 1, 57, 0x80000000LL},  // past 2038: still positive
    };
    for (const Row& r : rows)
        EXPECT_EQ(qwaxBirthTimeToTimeT(r.bt, r.ptrLen, r.endian, r.version), r.want)
            << r.bt.word[0] << " " << r.bt.word[1] << " " << r.ptrLen << " " << r.endian << " " << r.version;
}
