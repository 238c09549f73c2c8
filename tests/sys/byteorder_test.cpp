/*
 * Checks the byte-order conversions field kind by field kind, comparing results as raw host bytes
 * instead of as numbers. One table lists, per order word, what the file bytes 00 to 07 must
 * become, and both the loads and the in-place swaps are held to it, so the two families cannot
 * drift apart. A round-trip test takes only the order words from that table. The last two tests
 * cover what the table leaves out: order words that are not recognised, and unit sizes that
 * ByteSwap_NByte rejects by ending the process.
 */
#include "sys/byteorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "support/test_support.h"

namespace {

using Bytes8 = std::array<uint8_t, 8>;

// The file bytes 00 01 02 ... 07 and what each field kind becomes in host
// memory under each order word (written as the host bytes of the result).
struct OrderRow {
    uint32_t order;
    std::array<uint8_t, 2> u16;
    // Also the expected bytes for float and signed 32-bit loads, which convert exactly like an
    // unsigned word.
    std::array<uint8_t, 4> u32;
    Bytes8 unit;    // 8-byte unit: offsets, birth time
    // Differs from unit only in the half-swap row: the two 4-byte halves trade places and each
    // 2-byte pair is reversed, so 0 1 2 3 4 5 6 7 becomes 5 4 7 6 1 0 3 2.
    Bytes8 dbl;     // 8-byte real
};

const std::vector<OrderRow>& orderRows() {
    static const std::vector<OrderRow> rows = {
        {QWR_ORDER_HOST, {0, 1}, {0, 1, 2, 3}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {QWR_ORDER_HALF, {1, 0}, {1, 0, 3, 2}, {7, 6, 5, 4, 3, 2, 1, 0}, {5, 4, 7, 6, 1, 0, 3, 2}},
        {QWR_ORDER_REVERSE, {1, 0}, {3, 2, 1, 0}, {7, 6, 5, 4, 3, 2, 1, 0}, {7, 6, 5, 4, 3, 2, 1, 0}},
    };
    return rows;
}

// Copies the object representation, so floats compare bit for bit; with == a NaN would not even
// equal itself.
template <typename T>
std::vector<uint8_t> hostBytes(const T& v) {
    std::vector<uint8_t> b(sizeof(T));
    std::memcpy(b.data(), &v, sizeof(T));
    return b;
}

// Gives the table's fixed arrays the same type as hostBytes, so that EXPECT_EQ can compare the
// two.
template <size_t N>
std::vector<uint8_t> vec(const std::array<uint8_t, N>& a) {
    return std::vector<uint8_t>(a.begin(), a.end());
}

}  // namespace

TEST(ByteOrder, LoadsFollowTheOrderWordForEveryFieldKind) {
    // One byte of slack in front so every load reads from an odd address.
    uint8_t raw[9] = {0xEE, 0, 1, 2, 3, 4, 5, 6, 7};
    const uint8_t* p = raw + 1;
    for (const OrderRow& r : orderRows()) {
        SCOPED_TRACE(r.order);
        EXPECT_EQ(hostBytes(qwrLoadU16(p, r.order)), vec(r.u16));
        EXPECT_EQ(hostBytes(qwrLoadU32(p, r.order)), vec(r.u32));
        EXPECT_EQ(hostBytes(qwrLoadFloat(p, r.order)), vec(r.u32));
        EXPECT_EQ(hostBytes(qwrLoadU64(p, r.order)), vec(r.unit));
        EXPECT_EQ(hostBytes(qwrLoadDouble(p, r.order)), vec(r.dbl));
        EXPECT_EQ(hostBytes(qwrLoadI32(p, r.order)), vec(r.u32));
        EXPECT_EQ(hostBytes(qwrLoadI64(p, r.order)), vec(r.unit));

        // A time tag is two words, high word first, each converted alone.
        qwaxXTag t = qwrLoadXTag(p, r.order);
        EXPECT_EQ(t.H, qwrLoadU32(p, r.order));
        // Under the half-swap word the tag's bytes become 1 0 3 2 and 5 4 7 6, whereas an 8-byte
        // unit is reversed across both words.
        EXPECT_EQ(t.L, qwrLoadU32(p + 4, r.order));
        uint2 u = qwrLoadUint2(p, r.order);
        EXPECT_EQ(u.H, t.H);
        EXPECT_EQ(u.L, t.L);
    }
    EXPECT_EQ(qwrLoadU8(p + 3), 3);
}

TEST(ByteOrder, InPlaceSwapsMatchTheLoads) {
    const uint8_t raw[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    for (const OrderRow& r : orderRows()) {
        SCOPED_TRACE(r.order);
        // Loads the file bytes into a T, swaps them in place, gives the host bytes.
        auto inPlace = [&](auto zero, auto swap) {
            // The zero argument serves only to pick T, which must match the pointer type that the
            // swap function takes.
            decltype(zero) v;
            std::memcpy(&v, raw, sizeof v);
            EXPECT_EQ(swap(r.order, &v), 0);
            return hostBytes(v);
        };
        EXPECT_EQ(inPlace((unsigned short)0, ByteSwap_Short), vec(r.u16));
        EXPECT_EQ(inPlace(0u, ByteSwap_Int), vec(r.u32));
        EXPECT_EQ(inPlace(0u, ByteSwap_IntQuiet), vec(r.u32));
        EXPECT_EQ(inPlace(0.0f, ByteSwap_Float), vec(r.u32));
        EXPECT_EQ(inPlace(0.0, ByteSwap_Double), vec(r.dbl));

        // ByteSwap_NByte has no half-swap form: every non-host word reverses.
        Bytes8 n;
        std::memcpy(n.data(), raw, 8);
        ByteSwap_NByte(r.order, n.data(), 8);
        EXPECT_EQ(n, r.unit);
        // The call above changed n in place, so the file bytes are put back before the next size
        // is tried.
        std::memcpy(n.data(), raw, 8);
        ByteSwap_NByte(r.order, n.data(), 4);
        // With size 4 only the first four bytes may move; bytes 4 to 7 show that nothing past the
        // unit is touched.
        Bytes8 want = r.order == QWR_ORDER_HOST ? Bytes8{0, 1, 2, 3, 4, 5, 6, 7} : Bytes8{3, 2, 1, 0, 4, 5, 6, 7};
        EXPECT_EQ(n, want);
        std::memcpy(n.data(), raw, 8);
        ByteSwap_NByte(r.order, n.data(), 2);
        want = r.order == QWR_ORDER_HOST ? Bytes8{0, 1, 2, 3, 4, 5, 6, 7} : Bytes8{1, 0, 2, 3, 4, 5, 6, 7};
        EXPECT_EQ(n, want);
    }
}

// Every conversion is its own inverse, so a header part converted on load
// can be converted back before it is written, and stores give the file's
// bytes back.
TEST(ByteOrder, ConversionsAreTheirOwnInverse) {
    // The narrower conversions see the low bits only: 0x0123456789ABCDEF is tested as 0xCDEF in 16
    // bits. All ones is a NaN when read as a double.
    const uint64_t samples[] = {0, 1, 0x0123456789ABCDEFull, 0xFFFFFFFFFFFFFFFFull, 0x8000000000000001ull};
    for (const OrderRow& r : orderRows()) {
        for (uint64_t v : samples) {
            SCOPED_TRACE(testing::Message() << std::hex << r.order << " " << v);
            EXPECT_EQ(qwrConvU16(qwrConvU16(static_cast<uint16_t>(v), r.order), r.order), static_cast<uint16_t>(v));
            EXPECT_EQ(qwrConvU32(qwrConvU32(static_cast<uint32_t>(v), r.order), r.order), static_cast<uint32_t>(v));
            EXPECT_EQ(qwrConvU64(qwrConvU64(v, r.order), r.order), v);
            EXPECT_EQ(qwrConvDoubleBits(qwrConvDoubleBits(v, r.order), r.order), v);

            uint8_t buf[8];
            qwrStoreU16(buf, static_cast<uint16_t>(v), r.order);
            EXPECT_EQ(qwrLoadU16(buf, r.order), static_cast<uint16_t>(v));
            qwrStoreU32(buf, static_cast<uint32_t>(v), r.order);
            EXPECT_EQ(qwrLoadU32(buf, r.order), static_cast<uint32_t>(v));
            qwrStoreU64(buf, v, r.order);
            EXPECT_EQ(qwrLoadU64(buf, r.order), v);

            double d;
            std::memcpy(&d, &v, 8);
            double twice = d;
            ASSERT_EQ(ByteSwap_Double(r.order, &twice), 0);
            ASSERT_EQ(ByteSwap_Double(r.order, &twice), 0);
            // Compared as bytes because some samples are NaN patterns, for which == would fail
            // even after a perfect round trip.
            EXPECT_EQ(hostBytes(twice), hostBytes(d));
        }
    }
    // A real value survives the trip through a big-endian writer's bytes.
    const double pi = 3.141592653589793;
    uint8_t be[8];
    std::memcpy(be, &pi, 8);
    // Reversing the host's bytes yields big-endian order only on a little-endian host, which this
    // test assumes.
    std::reverse(be, be + 8);
    EXPECT_EQ(qwrLoadDouble(be, QWR_ORDER_REVERSE), pi);
}

TEST(ByteOrder, UnknownWordLeavesValuesAndWarns) {
    const uint32_t unknown[] = {0, 0x03040102u, 0x01020304u + 1};
    for (uint32_t order : unknown) {
        SCOPED_TRACE(order);
        EXPECT_FALSE(qwrOrderKnown(order));
        // The literal's first byte, 01, ends up lowest, giving 0x04030201, the plain little-endian
        // reading.
        EXPECT_EQ(qwrLoadU32("\x01\x02\x03\x04", order), 0x04030201u);  // quiet: as stored

        unsigned short s = 0x1234;
        unsigned i = 0x12345678;
        unsigned q = 0x12345678;
        float f = 1.5f;
        double d = 2.5;
        qwrtest::CaptureStd cap;
        EXPECT_EQ(ByteSwap_Short(order, &s), -1);
        EXPECT_EQ(ByteSwap_Int(order, &i), -1);
        EXPECT_EQ(ByteSwap_Float(order, &f), -1);
        EXPECT_EQ(ByteSwap_Double(order, &d), -1);
        cap.Stop();
        EXPECT_EQ(s, 0x1234);
        EXPECT_EQ(i, 0x12345678u);
        EXPECT_EQ(f, 1.5f);
        EXPECT_EQ(d, 2.5);
        // The four warnings share one captured text, so each is searched for on its own and their
        // order is not checked.
        for (const char* text : {"ByteSwap_Short(): unknown byte order.\n", "ByteSwap_Int(): unknown byte order.\n",
                                 "ByteSwap_Float(): unknown byte order.\n", "ByteSwap_Double(): unknown byte order.\n"})
            EXPECT_NE(cap.err().find(text), std::string::npos) << text;

        // A fresh capture keeps the earlier warnings out, so empty output here speaks for
        // ByteSwap_IntQuiet alone.
        qwrtest::CaptureStd quiet;
        EXPECT_EQ(ByteSwap_IntQuiet(order, &q), -1);
        quiet.Stop();
        EXPECT_EQ(q, 0x12345678u);
        EXPECT_EQ(quiet.err(), "");
        EXPECT_EQ(quiet.out(), "");

        // ByteSwap_NByte reverses under every word but the host's.
        uint8_t n[4] = {1, 2, 3, 4};
        ByteSwap_NByte(order, n, 4);
        EXPECT_EQ(n[0], 4);
        EXPECT_EQ(n[3], 1);
    }
}

TEST(ByteOrder, NByteRefusesOtherSizes) {
    for (int size : {0, 1, 3, 16}) {
        // A refused size ends the process through an assertion, so each size runs in its own child
        // and the loop can go on.
        auto r = qwrtest::RunInChild([size] {
            uint8_t buf[16] = {};
            ByteSwap_NByte(QWR_ORDER_REVERSE, buf, size);
        });
        EXPECT_TRUE(r.exited) << size;
        EXPECT_NE(r.status, 0) << size;
        EXPECT_NE(r.err.find("Assertion failed"), std::string::npos) << r.err;
    }
}
