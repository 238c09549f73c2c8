#include "sys/cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

// A record as a big-endian writer lays it out: u8, u16, u32, u64, float,
// double, time tag {H, L}, a NUL-terminated name.
std::vector<uint8_t> bigEndianRecord() {
    return {0x7F,                                            // u8
            0x12, 0x34,                                      // u16
            0x12, 0x34, 0x56, 0x78,                          // u32
            0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // u64
            0x3F, 0xC0, 0x00, 0x00,                          // 1.5f
            0xC0, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // -2.5
            0x00, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x02,  // {1, 0x80000002}
            'a',  'b',  'c',  0x00,                          // "abc"
            0xFF};
}

}  // namespace

TEST(Cursor, ReadsEveryFieldKindInTheFilesOrder) {
    std::vector<uint8_t> rec = bigEndianRecord();
    qwrCursor c(rec.data(), rec.size(), QWR_ORDER_REVERSE);
    EXPECT_EQ(c.u8(), 0x7F);
    EXPECT_EQ(c.u16(), 0x1234);
    EXPECT_EQ(c.u32(), 0x12345678u);
    EXPECT_EQ(c.u64(), 0x0102030405060708ull);
    EXPECT_EQ(c.f32(), 1.5f);
    EXPECT_EQ(c.f64(), -2.5);
    qwaxXTag t = c.xtag();
    EXPECT_EQ(t.H, 1u);
    EXPECT_EQ(t.L, 0x80000002u);
    size_t len = 99;
    EXPECT_STREQ(c.cstr(&len), "abc");
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(c.pos(), rec.size() - 1);
    EXPECT_EQ(c.remaining(), 1u);
    EXPECT_EQ(c.i8(), -1);
    EXPECT_TRUE(c.ok());
    EXPECT_EQ(c.remaining(), 0u);

    // The same bytes again, with the signed and width-driven reads.
    qwrCursor s(rec.data(), rec.size(), QWR_ORDER_REVERSE);
    EXPECT_EQ(s.uint(1), 0x7Fu);
    EXPECT_EQ(s.uint(2), 0x1234u);
    EXPECT_EQ(s.uint(4), 0x12345678u);
    EXPECT_EQ(s.uint(8), 0x0102030405060708ull);
    s.skip(12);
    uint2 p = s.pair();
    EXPECT_EQ(p.H, 1u);
    EXPECT_EQ(p.L, 0x80000002u);
    EXPECT_TRUE(s.ok());

    // The order word can change between fields.
    const uint8_t mixed[] = {0x34, 0x12, 0x12, 0x34};
    qwrCursor m(mixed, sizeof mixed);
    EXPECT_EQ(m.u16(), 0x1234);
    m.setOrder(QWR_ORDER_HALF);
    EXPECT_EQ(m.i16(), 0x1234);  // read as host order it would be 0x3412
    EXPECT_EQ(m.order(), QWR_ORDER_HALF);
}

// Each read kind on a span one byte too short: it fails, gives 0, and the
// cursor stays failed for later reads that would otherwise fit. The same
// read on a span of exactly its size succeeds and empties it.
TEST(Cursor, ReadPastTheEndFailsAndStaysFailed) {
    struct Row {
        const char* name;
        size_t need;
        std::function<bool(qwrCursor&)> readIsZero;  // true when the read gave its zero result
    };
    const std::vector<Row> rows = {
        {"u8", 1, [](qwrCursor& c) { return c.u8() == 0; }},
        {"u16", 2, [](qwrCursor& c) { return c.u16() == 0; }},
        {"u32", 4, [](qwrCursor& c) { return c.u32() == 0; }},
        {"u64", 8, [](qwrCursor& c) { return c.u64() == 0; }},
        {"i32", 4, [](qwrCursor& c) { return c.i32() == 0; }},
        {"i64", 8, [](qwrCursor& c) { return c.i64() == 0; }},
        {"f32", 4, [](qwrCursor& c) { return c.f32() == 0.0f; }},
        {"f64", 8, [](qwrCursor& c) { return c.f64() == 0.0; }},
        {"xtag", 8, [](qwrCursor& c) { qwaxXTag t = c.xtag(); return t.H == 0 && t.L == 0; }},
        {"pair", 8, [](qwrCursor& c) { uint2 t = c.pair(); return t.H == 0 && t.L == 0; }},
        {"uint8", 8, [](qwrCursor& c) { return c.uint(8) == 0; }},
        {"bytes", 5, [](qwrCursor& c) {
             uint8_t out[5];
             std::memset(out, 0xAA, sizeof out);
             bool got = c.bytes(out, 5);
             bool zeroed = std::all_of(out, out + 5, [](uint8_t b) { return b == 0; });
             return !got && zeroed;
         }},
        {"ptr", 6, [](qwrCursor& c) { return c.ptr(6) == nullptr; }},
        {"skip", 7, [](qwrCursor& c) { return !c.skip(7); }},
        {"take", 3, [](qwrCursor& c) {
             qwrCursor sub = c.take(3);
             return sub.failed() && sub.size() == 0 && sub.u8() == 0;
         }},
    };
    const uint8_t ones[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        qwrCursor shortSpan(ones, r.need - 1, QWR_ORDER_REVERSE);
        EXPECT_TRUE(r.readIsZero(shortSpan));
        EXPECT_TRUE(shortSpan.failed());
        EXPECT_EQ(shortSpan.pos(), 0u);
        EXPECT_EQ(shortSpan.remaining(), 0u);
        if (r.need > 1) {
            EXPECT_EQ(shortSpan.u8(), 0);  // one byte would fit, but the cursor has failed
            EXPECT_FALSE(shortSpan.seek(0));
            EXPECT_TRUE(shortSpan.failed());
        }

        qwrCursor exact(ones, r.need, QWR_ORDER_REVERSE);
        EXPECT_FALSE(r.readIsZero(exact));
        EXPECT_TRUE(exact.ok());
        EXPECT_EQ(exact.remaining(), 0u);
    }
}

TEST(Cursor, SubCursorsAreBoundedByWhatTheyTook) {
    const uint8_t buf[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    qwrCursor c(buf, sizeof buf);
    c.u8();
    qwrCursor sub = c.take(4);  // bytes 2..5
    EXPECT_TRUE(c.ok());
    EXPECT_EQ(c.pos(), 5u);
    EXPECT_EQ(c.u8(), 6);
    EXPECT_EQ(sub.size(), 4u);
    EXPECT_EQ(sub.u16(), 0x0302);
    EXPECT_EQ(sub.u32(), 0u);  // 2 bytes left in the sub-cursor, not 6 of the parent
    EXPECT_TRUE(sub.failed());
    EXPECT_TRUE(c.ok());  // the parent is unaffected

    // A nested length larger than what remains fails both cursors.
    qwrCursor outer(buf, sizeof buf);
    qwrCursor inner = outer.take(3);
    qwrCursor tooBig = inner.take(4);
    EXPECT_TRUE(tooBig.failed());
    EXPECT_TRUE(inner.failed());
    EXPECT_TRUE(outer.ok());
    EXPECT_EQ(outer.pos(), 3u);

    // take(0) is an empty, valid cursor; on a failed cursor it fails too.
    qwrCursor empty = outer.take(0);
    EXPECT_TRUE(empty.ok());
    EXPECT_EQ(empty.remaining(), 0u);
    EXPECT_EQ(empty.u8(), 0);
    EXPECT_TRUE(empty.failed());
    EXPECT_TRUE(inner.take(0).failed());

    // The order word passes to the sub-cursor.
    qwrCursor be(buf, sizeof buf, QWR_ORDER_REVERSE);
    EXPECT_EQ(be.take(2).u16(), 0x0102);
}

TEST(Cursor, TextsAndPositioning) {
    const char text[] = "scope\0var\0tail";  // "tail" has no NUL of its own within the span
    qwrCursor c(text, sizeof text - 1);
    EXPECT_STREQ(c.cstr(), "scope");
    EXPECT_EQ(c.pos(), 6u);
    size_t len = 0;
    EXPECT_STREQ(c.cstr(&len), "var");
    EXPECT_EQ(len, 3u);
    EXPECT_TRUE(c.has(4));
    EXPECT_FALSE(c.has(5));
    EXPECT_TRUE(c.ok());  // has() never fails the cursor
    len = 99;
    EXPECT_STREQ(c.cstr(&len), "");  // no NUL before the end
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(c.failed());

    qwrCursor e(text, 0);
    EXPECT_STREQ(e.cstr(), "");
    EXPECT_TRUE(e.failed());

    qwrCursor s(text, 10);
    EXPECT_TRUE(s.seek(10));  // the end itself is a valid position
    EXPECT_EQ(s.remaining(), 0u);
    EXPECT_TRUE(s.seek(2));
    EXPECT_EQ(s.u8(), 'o');
    EXPECT_EQ(s.here(), reinterpret_cast<const uint8_t*>(text) + 3);
    const uint8_t* p = s.ptr(2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 'p');
    EXPECT_EQ(s.ptr(0), s.here());
    EXPECT_FALSE(s.seek(11));
    EXPECT_TRUE(s.failed());

    // A decoder's own check can fail the cursor.
    qwrCursor f(text, 4);
    f.fail();
    EXPECT_EQ(f.u8(), 0);
    EXPECT_EQ(f.remaining(), 0u);
}

TEST(Cursor, NullAndEmptySpansNeverRead) {
    qwrCursor none(nullptr, 100);  // a null span has no bytes, whatever size is claimed
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.u32(), 0u);
    EXPECT_TRUE(none.failed());

    qwrCursor def;
    EXPECT_TRUE(def.ok());
    EXPECT_EQ(def.remaining(), 0u);
    EXPECT_TRUE(def.skip(0));
    EXPECT_EQ(def.uint(3), 0u);  // an unsupported width fails
    EXPECT_TRUE(def.failed());

    // Huge counts and lengths from a damaged record fail without reading.
    const uint8_t small[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    qwrCursor h(small, sizeof small);
    EXPECT_FALSE(h.skip(SIZE_MAX));
    qwrCursor h2(small, sizeof small);
    EXPECT_TRUE(h2.take(SIZE_MAX).failed());
    qwrCursor h3(small, sizeof small);
    h3.u8();
    EXPECT_EQ(h3.ptr(SIZE_MAX - 1), nullptr);
    EXPECT_TRUE(h3.failed());
}
