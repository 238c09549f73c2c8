// Unsigned fields by width code: the load of sys/byteorder.h and the bounded
// cursor reads, for every width in every byte order and at the span's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sys/byteorder.h"
#include "sys/cursor.h"

namespace {

// The file bytes 81 82 83 84 85 86 87 88 read as a field of each width code,
// written out by hand for each order word.
struct WidthRow {
    unsigned code;
    size_t width;
    uint64_t host, half, reverse;
};

const std::vector<WidthRow>& widthRows() {
    static const std::vector<WidthRow> rows = {
        {0, 1, 0x81, 0x81, 0x81},
        {1, 2, 0x8281, 0x8182, 0x8182},
        {2, 4, 0x84838281, 0x83848182, 0x81828384},
        // An 8-byte field is one unit: reversed whole under both foreign words.
        {3, 8, 0x8887868584838281ull, 0x8182838485868788ull, 0x8182838485868788ull},
    };
    return rows;
}

struct OrderCase {
    uint32_t order;
    uint64_t WidthRow::*want;
};

const OrderCase kOrders[] = {
    {QWR_ORDER_HOST, &WidthRow::host},
    {QWR_ORDER_HALF, &WidthRow::half},
    {QWR_ORDER_REVERSE, &WidthRow::reverse},
};

const uint8_t kField[8] = {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88};

}  // namespace

TEST(FieldWidth, EveryWidthCodeInEveryOrder) {
    // One byte of slack in front so every load reads from an odd address.
    uint8_t raw[9] = {0xEE};
    std::copy(kField, kField + 8, raw + 1);
    for (const WidthRow& r : widthRows()) {
        EXPECT_EQ(qwrWidthOfCode(r.code), r.width);
        EXPECT_EQ(qwrWidthOfCode(r.code + 4), r.width) << "bits above the code are ignored";
        EXPECT_TRUE(qwrFieldWidthValid(r.width));
        for (const OrderCase& o : kOrders) {
            SCOPED_TRACE(testing::Message() << "code " << r.code << " order " << std::hex << o.order);
            const uint64_t want = r.*o.want;
            EXPECT_EQ(qwrLoadUWidth(raw + 1, r.width, o.order), want);

            // The cursor reads the same value by width and by code and moves
            // past exactly the field.
            qwrCursor byWidth(raw + 1, 8, o.order);
            EXPECT_EQ(byWidth.uint(r.width), want);
            EXPECT_EQ(byWidth.pos(), r.width);
            qwrCursor byCode(raw + 1, 8, o.order);
            EXPECT_EQ(byCode.uintCode(r.code), want);
            EXPECT_TRUE(byCode.ok());
            EXPECT_EQ(byCode.pos(), r.width);
        }
    }
    const size_t invalid[] = {0, 3, 5, 16};
    for (size_t width : invalid) {
        SCOPED_TRACE(width);
        EXPECT_FALSE(qwrFieldWidthValid(width));
        EXPECT_EQ(qwrLoadUWidth(kField, width, QWR_ORDER_HOST), 0u);
        qwrCursor c(kField, sizeof kField);
        EXPECT_EQ(c.uint(width), 0u);
        EXPECT_TRUE(c.failed());
        EXPECT_EQ(c.pos(), 0u);
    }
}

// A field that ends exactly at the span's end is read; one that would run a
// byte past it reads nothing, gives 0, and fails the cursor for good.
TEST(FieldWidth, CursorReadsAreBoundedAtTheSpanEnd) {
    for (const WidthRow& r : widthRows()) {
        for (const OrderCase& o : kOrders) {
            SCOPED_TRACE(testing::Message() << "code " << r.code << " order " << std::hex << o.order);
            // Two lead bytes, then the field's bytes, cut to the width or one short.
            std::vector<uint8_t> span = {0x11, 0x22};
            span.insert(span.end(), kField, kField + r.width);

            qwrCursor exact(span.data(), span.size(), o.order);
            EXPECT_EQ(exact.u16(), o.order == QWR_ORDER_HOST ? 0x2211u : 0x1122u);
            EXPECT_EQ(exact.uintCode(r.code), r.*o.want);
            EXPECT_TRUE(exact.ok());
            EXPECT_EQ(exact.remaining(), 0u);
            EXPECT_EQ(exact.uintCode(0), 0u);  // nothing is left, not even one byte
            EXPECT_TRUE(exact.failed());

            qwrCursor cut(span.data(), span.size() - 1, o.order);
            ASSERT_TRUE(cut.skip(2));
            EXPECT_EQ(cut.uintCode(r.code), 0u);
            EXPECT_TRUE(cut.failed());
            EXPECT_EQ(cut.pos(), 2u);
            if (r.width > 1) {
                EXPECT_EQ(cut.u8(), 0u) << "a failed cursor stays failed";
            }
        }
    }
}
