/*
 * Checks a set of small helpers, mostly by tables: a row holds an input and its expected result,
 * and a loop feeds the rows to the function and streams the input into the failure message. The
 * splitting tests hand over their buffer and its length by reference and carry both from call to
 * call, so a later call works on what an earlier one left. The XOR test builds its expected bytes
 * with a plain loop.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "sys/misc.h"

TEST(ExpOpName, NamesByCode) {
    struct Row {
        int op;
        int rc;
        const char* text;
    };
    const std::vector<Row> rows = {
        {0, 0, "op(0,QWAX_EXP_END)"}, {16, 0, "op(16,NOT)"},         {50, 0, "op(50,MCONCAT)"},
        {77, 0, "op(77,MUX2)"},       {120, 0, "op(120,VH_IS_X)"},   {198, 0, "op(198,MAX_FOR_DEBUG)"},
        {199, -1, "op(199,invalid!)"}, {100000, -1, "op(100000,invalid!)"}, {-1, -1, "op(-1,invalid!)"},
    };
    for (const Row& r : rows) {
        const char* name = nullptr;
        EXPECT_EQ(qwaxGetExpOpName(r.op, &name), r.rc) << r.op;
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, r.text);
    }
}

// In these rows the extra byte decides the flag for type 14: 0 clears it, 1 and 7 set it. Type 1
// with 1 stays at 0.
TEST(VarTypeClasses, ExtendedVarTypesByFileType) {
    struct Row {
        unsigned type;
        char flagByte;
        int rc;
        char flag;
    };
    const std::vector<Row> rows = {
        {0, 0, 0, 1},  {1, 1, 0, 0},  {5, 1, 0, 0},  {6, 0, 0, 1},   {13, 0, 0, 1},
        {14, 0, 0, 0}, {14, 1, 0, 1}, {14, 7, 0, 1}, {18, 0, 0, 1},  {19, 1, -1, 0},
    };
    for (const Row& r : rows) {
        // 42 is neither expected value, so an unwritten flag fails the check, also for type 19,
        // where the call returns -1 but must still store 0.
        char flag = 42;
        EXPECT_EQ(qwaxFileTypeHasExtVarType(r.type, &flag, r.flagByte), r.rc) << r.type;
        EXPECT_EQ(flag, r.flag) << r.type << "/" << int(r.flagByte);
    }
}

TEST(VarTypeClasses, KeepsAllValueChanges) {
    const std::vector<unsigned> kept = {0,  3,  18, 28, 29, 30, 31, 37, 38, 42, 47, 48,
                                        49, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62};
    auto isKept = [&](unsigned c) {
        for (unsigned k : kept)
            if (k == c) return true;
        return false;
    };
    for (unsigned ft : {0u, 6u, 9u, 13u, 14u, 18u}) {
        for (unsigned code = 0; code < 64; ++code) {
            bool want = isKept(code);
            // Code 24 is not in the list, so file type 14 needs this exception: the code is kept
            // with data type 7 but not with 248, as checked after the loop.
            if (ft == 14 && code == 24) want = true;  // data type other than 248
            EXPECT_EQ(qwaxVarTypeKeepsAllVC(code, ft, 7), want) << ft << "/" << code;
            // The upper two bits of the type byte are ignored.
            EXPECT_EQ(qwaxVarTypeKeepsAllVC(code | 0xC0, ft, 7), want) << ft << "/" << code;
        }
    }
    EXPECT_FALSE(qwaxVarTypeKeepsAllVC(24, 14, 248));
    EXPECT_FALSE(qwaxVarTypeKeepsAllVC(24, 0, 7));
    EXPECT_TRUE(qwaxVarTypeKeepsAllVC(5, 2, 0));
    EXPECT_TRUE(qwaxVarTypeKeepsAllVC(0, 2, 0));
    EXPECT_TRUE(qwaxVarTypeKeepsAllVC(5, 1, 0));
    EXPECT_FALSE(qwaxVarTypeKeepsAllVC(0, 1, 0));
    // 0x40 & 0x3F is 0, so file type 1 must answer as for code 0, whereas code 5 is kept.
    EXPECT_FALSE(qwaxVarTypeKeepsAllVC(0x40, 1, 0));
    for (unsigned ft : {3u, 4u, 5u, 15u, 16u, 17u, 19u})
        EXPECT_FALSE(qwaxVarTypeKeepsAllVC(0, ft, 0)) << ft;
}

TEST(VarTypeClasses, KeepsGlitches) {
    const std::vector<unsigned> filtered = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                            12, 13, 14, 15, 16, 17, 19, 20, 21, 22, 24, 28,
                                            32, 33, 34, 35, 36, 43, 46, 50, 51, 52, 63};
    auto isFiltered = [&](unsigned c) {
        for (unsigned k : filtered)
            if (k == c) return true;
        return false;
    };
    for (unsigned ft : {0u, 6u, 10u, 14u, 18u}) {
        for (unsigned code = 0; code < 64; ++code) {
            EXPECT_EQ(qwaxVarTypeKeepsGlitch(code, ft), !isFiltered(code)) << ft << "/" << code;
            EXPECT_EQ(qwaxVarTypeKeepsGlitch(code | 0x80, ft), !isFiltered(code)) << ft << "/" << code;
        }
    }
    // Code 18 is not in the filtered list and is kept for file type 0, so a false here comes from
    // the file type alone.
    for (unsigned ft : {1u, 2u, 5u, 15u, 17u, 19u}) EXPECT_FALSE(qwaxVarTypeKeepsGlitch(18, ft)) << ft;
    EXPECT_TRUE(qwaxVarTypeKeepsGlitch(18, 0));
}

// What a byte means depends on the code: the bytes 2 and 3 set both flags under code 65 but
// neither under 32. For 512 the extra flag decides: with 0 the same bytes are ignored, with 1 they
// set X and Z.
TEST(FindXZ, ByEncodingCode) {
    struct Row {
        unsigned code;
        char flag;
        std::vector<char> bytes;
        char x0, z0;  // flags on entry
        char x, z;    // flags after the scan
    };
    const std::vector<Row> rows = {
        {38, 0, {2, 4, 0}, 0, 0, 1, 1},  // Z at the second byte, X at the third
        {35, 0, {5}, 0, 0, 1, 0},         {36, 0, {8, 2}, 0, 0, 1, 0},
        {37, 0, {1}, 0, 0, 1, 0},         {37, 0, {2, 3, 6, 7}, 0, 0, 0, 0},
        {53, 0, {2, 0, 3}, 0, 0, 1, 0},   {53, 0, {1, 2, 3, 4}, 0, 0, 0, 0},
        {54, 0, {1, 3}, 0, 0, 0, 1},      {54, 0, {0}, 0, 0, 1, 0},
        {55, 0, {2, 1}, 0, 0, 1, 0},      {55, 0, {3, 4}, 0, 0, 0, 0},
        {56, 0, {4, 2}, 0, 0, 0, 1},      {56, 0, {0, 4}, 0, 0, 1, 1},
        {40, 0, {2, 3, 0}, 0, 0, 0, 0},   {64, 1, {2, 3}, 0, 0, 0, 0},
        {32, 0, {2, 3}, 0, 0, 0, 0},
        {0, 0, {0, 1, 2}, 0, 0, 1, 0},    {31, 0, {3}, 0, 0, 0, 1},
        {65, 0, {3, 2}, 0, 0, 1, 1},      {257, 0, {1, 1, 3}, 0, 0, 0, 1},
        {511, 0, {2}, 0, 0, 1, 0},        {512, 0, {2, 3}, 0, 0, 0, 0},
        {512, 1, {2, 3}, 0, 0, 1, 1},     {257, 0, {0, 1}, 1, 0, 1, 0},  // flags are only ever set
        {257, 0, {}, 0, 1, 0, 1},
    };
    for (const Row& r : rows) {
        // Starting from the row's entry flags shows that the scan does not clear them: under code
        // 257, X enters as 1, the bytes 0 and 1 hold no X, and it is still 1.
        char x = r.x0, z = r.z0;
        qwaxFindXZInValue(static_cast<int>(r.bytes.size()), r.bytes.data(), r.code, r.flag, &x, &z);
        EXPECT_EQ(x, r.x) << "code " << r.code;
        EXPECT_EQ(z, r.z) << "code " << r.code;
    }
}

namespace {

std::vector<std::string> Parts(const qwaxSNStr* rec) {
    std::vector<std::string> out;
    for (int i = 0; i < rec->count; ++i) out.emplace_back(rec->part[i]);
    return out;
}

}  // namespace

// "/." separates parts and "//" stands for one slash, read from left to right. In "a///.b" the
// first two slashes give "/", then "/." splits, so the parts are "a/" and "b". A lone slash, as in
// "x/", is kept.
TEST(SNStr, SplitsAtSeparatorsInAGrowableBuffer) {
    struct Row {
        const char* text;
        std::vector<std::string> parts;
    };
    const std::vector<Row> rows = {
        {"a/.b//c", {"a", "b/c"}},
        {"top/.cpu/.alu", {"top", "cpu", "alu"}},
        {"plain", {"plain"}},
        {"", {""}},
        {"a/./.b", {"a", "", "b"}},
        {"x/", {"x/"}},
        {"/.", {"", ""}},
        {"a//.b", {"a/.b"}},  // "//" is taken first: no separator
        {"a///.b", {"a/", "b"}},
    };
    // Null and 0 make the first call allocate; later rows reuse or grow the same buffer. The
    // record lies inside it, so one free at the end releases both.
    char* buf = nullptr;
    int len = 0;
    for (const Row& r : rows) {
        qwaxSNStr* rec = qwaxGetSNStrByStr(r.text, buf, len);
        ASSERT_NE(rec, nullptr) << r.text;
        EXPECT_EQ(Parts(rec), r.parts) << r.text;
        // The record sits at an 8-byte boundary inside the buffer, behind the
        // texts, and its part array follows it.
        char* at = reinterpret_cast<char*>(rec);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(at) % 8, 0u);
        EXPECT_EQ(rec->part[0], buf);
        // A two-character separator shrinks to one terminator: "top/.cpu/.alu" has 13 characters
        // and two separators, so the record cannot start before offset 11. The bound also relies
        // on no row having more than one "//", since each of those shortens the text by another
        // byte.
        EXPECT_GE(at, buf + std::strlen(r.text) - (r.parts.size() - 1));
        EXPECT_EQ(reinterpret_cast<char*>(rec->part), at + sizeof(qwaxSNStr));
        EXPECT_LE(reinterpret_cast<char*>(rec->part + rec->count), buf + len) << r.text;
    }
    std::free(buf);
}

TEST(SNStr, ReusesALargeEnoughBufferAndGrowsASmallOne) {
    alignas(8) char local[256];
    char* buf = local;
    int len = sizeof local;
    qwaxSNStr* rec = qwaxGetSNStrByStr("top/.dut/.u1", buf, len);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(buf, local);
    EXPECT_EQ(len, 256);
    EXPECT_EQ(Parts(rec), (std::vector<std::string>{"top", "dut", "u1"}));

    // Many separators: the part array needs a pointer per part.
    std::string many;
    // 100 separators make 101 parts from 303 characters. With 8-byte pointers the part array alone
    // takes 808 bytes, so a buffer sized by the text length would be too small.
    for (int i = 0; i < 100; ++i) many += "p/.";
    many += "end";
    buf = static_cast<char*>(std::malloc(8));
    len = 8;
    rec = qwaxGetSNStrByStr(many.c_str(), buf, len);
    ASSERT_NE(rec, nullptr);
    EXPECT_GE(len, static_cast<int>(many.size()));
    ASSERT_EQ(rec->count, 101);
    EXPECT_STREQ(rec->part[99], "p");
    EXPECT_STREQ(rec->part[100], "end");
    EXPECT_LE(reinterpret_cast<char*>(rec->part + rec->count), buf + len);

    // A part of an earlier result, which lies inside the buffer itself.
    std::string again = std::string(rec->part[100]);
    // The input lies in the buffer that the call rewrites, 200 bytes in, after 100 parts of "p"
    // and a terminator. The expected text was copied beforehand, since the old pointer cannot be
    // relied on afterwards.
    rec = qwaxGetSNStrByStr(rec->part[100], buf, len);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(Parts(rec), (std::vector<std::string>{again}));
    std::free(buf);

    EXPECT_EQ(qwaxGetSNStrByStr(nullptr, buf, len), nullptr);
}

TEST(Numbers, IntRangeAndDoubles) {
    const int range[2] = {-5, 10};
    EXPECT_TRUE(IsIntInRange(range, -5));
    EXPECT_TRUE(IsIntInRange(range, 10));
    EXPECT_FALSE(IsIntInRange(range, 11));
    EXPECT_FALSE(IsIntInRange(range, -6));

    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(IsDoubleInfinite(inf));
    EXPECT_TRUE(IsDoubleInfinite(-inf));
    EXPECT_FALSE(IsDoubleInfinite(std::nan("")));
    EXPECT_FALSE(IsDoubleInfinite(std::numeric_limits<double>::max()));
    EXPECT_FALSE(IsDoubleInfinite(0.0));

    auto fromBits = [](uint64_t b) {
        double d;
        std::memcpy(&d, &b, sizeof d);
        return d;
    };
    struct Row {
        double a, b;
        bool nearly;
    };
    // Closeness goes by bit pattern, not value: 0.0 and -0.0 are equal under == but differ in the
    // sign bit and fail, whereas the largest finite double and infinity are one pattern apart and
    // pass. Two steps from 1.0 are already too far.
    const std::vector<Row> rows = {
        {1.0, 1.0, true},
        {1.0, std::nextafter(1.0, 2.0), true},
        {std::nextafter(1.0, 2.0), 1.0, true},
        {1.0, 1.0000001, false},
        {1.0, std::nextafter(std::nextafter(1.0, 2.0), 2.0), false},
        {-1.0, std::nextafter(-1.0, -2.0), true},
        {0.0, -0.0, false},
        {0.0, std::numeric_limits<double>::denorm_min(), true},
        {std::numeric_limits<double>::max(), inf, true},
        // The extreme patterns must not wrap around into "adjacent".
        {fromBits(0x7FFFFFFFFFFFFFFFull), fromBits(0x8000000000000000ull), false},
    };
    for (const Row& r : rows) EXPECT_EQ(sysDoubleNearlyEqual(r.a, r.b), r.nearly) << r.a << " " << r.b;
}

TEST(XorBytes, MatchesBytewiseXorWithAndWithoutOverlap) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{100}}) {
        std::vector<unsigned char> d(n), s(n), want(n);
        for (size_t i = 0; i < n; ++i) {
            d[i] = static_cast<unsigned char>(i * 37 + 1);
            s[i] = static_cast<unsigned char>(i * 91 + 7);
            want[i] = d[i] ^ s[i];
        }
        EXPECT_EQ(XorBytes(d.data(), s.data(), n), 0);
        EXPECT_EQ(d, want) << n;
    }
    // Overlapping ranges: byte by byte, in order.
    for (int shift : {-3, 1, 5}) {
        std::vector<unsigned char> buf(120), ref;
        for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<unsigned char>(i * 13 + 5);
        ref = buf;
        unsigned char* dst = buf.data() + 10 + shift;
        const unsigned char* src = buf.data() + 10;
        // The order matters with shift 1: step 0 changes byte 11, and step 1 reads that changed
        // byte to update byte 12. Reading a whole block before writing would give another result.
        for (size_t i = 0; i < 64; ++i) ref[10 + shift + i] ^= ref[10 + i];
        XorBytes(dst, src, 64);
        EXPECT_EQ(buf, ref) << shift;
    }
}
