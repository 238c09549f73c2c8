// Self-tests of qwaxgen: exact bytes at known offsets, computed by hand from
// the layout tables, in each byte order; blocks undone with the plain
// library calls; the assembler's placement of parts and blocks.
#include <gtest/gtest.h>
#include <lzo/lzo1b.h>
#include <lzo/lzo1x.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "qwaxgen.h"
#include "support/test_support.h"

using namespace qwaxgen;

namespace {

// Takes ints so that the braced lists below need no cast per byte. Each value is cut to its low
// eight bits, so a list entry should lie in 0 to 255.
Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<uint8_t>(x));
    return b;
}

// A range that runs past the end yields an empty vector, not a shorter slice, so a comparison with
// n expected bytes fails cleanly when an image is too small.
Bytes At(const Bytes& b, size_t off, size_t n) {
    if (off + n > b.size()) return Bytes();
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(off), b.begin() + static_cast<std::ptrdiff_t>(off + n));
}

// Mixed content: runs that compress and bytes that do not.
Bytes Payload(size_t n, uint32_t seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        // The generator steps on every byte, also where its value is not used, so a byte depends
        // only on its index and the seed. Unsigned arithmetic wraps, which keeps the content the
        // same on each run.
        seed = seed * 1103515245u + 12345u;
        // Stretches of 512 bytes alternate, starting with the compressible kind. There i / 7 gives
        // seven equal bytes in a row: indexes 0 to 6 hold 0, 7 to 13 hold 1. From index 512 to
        // 1023 the bytes come from bits 16 to 23 of the generator.
        b[i] = (i / 512) % 2 ? static_cast<uint8_t>(seed >> 16) : static_cast<uint8_t>(i / 7);
    }
    return b;
}

// Copies the bit pattern instead of converting the number, so a test can choose the eight bytes of
// a double. 0x0706050403020100 has the bytes 0, 1, 2 up to 7 in little-endian form, which makes
// each move visible in the result.
double DoubleFromBits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

const uint32_t kOrders[] = {kHostOrder, kHalfSwapOrder, kReversedOrder};

}  // namespace

// Each row gives one kind's bytes in the three orders. Half-swap exchanges the bytes within each
// half of a word, but reverses a Unit completely. A Double also exchanges its two words, giving 5
// 4 7 6 1 0 3 2, while an XTag converts each word where it stands. The two raw kinds stay
// unchanged.
TEST(QwaxgenBytes, ConversionsPerKindAndOrder) {
    struct Row {
        Conv conv;
        Bytes host;
        Bytes half_swapped;
        Bytes reversed;
    };
    const std::vector<Row> rows = {
        {Conv::Half, B({0x00, 0x01}), B({0x01, 0x00}), B({0x01, 0x00})},
        {Conv::Word, B({0, 1, 2, 3}), B({1, 0, 3, 2}), B({3, 2, 1, 0})},
        {Conv::Unit, B({0, 1, 2, 3, 4, 5, 6, 7}), B({7, 6, 5, 4, 3, 2, 1, 0}), B({7, 6, 5, 4, 3, 2, 1, 0})},
        {Conv::Double, B({0, 1, 2, 3, 4, 5, 6, 7}), B({5, 4, 7, 6, 1, 0, 3, 2}), B({7, 6, 5, 4, 3, 2, 1, 0})},
        {Conv::XTag, B({0, 1, 2, 3, 4, 5, 6, 7}), B({1, 0, 3, 2, 5, 4, 7, 6}), B({3, 2, 1, 0, 7, 6, 5, 4})},
        {Conv::Raw, B({0, 1, 2, 3}), B({0, 1, 2, 3}), B({0, 1, 2, 3})},
        {Conv::XTagRaw, B({0, 1, 2, 3, 4, 5, 6, 7}), B({0, 1, 2, 3, 4, 5, 6, 7}), B({0, 1, 2, 3, 4, 5, 6, 7})},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        // The fourth value is none of the three known orders. It must leave the bytes as they are.
        for (uint32_t order : {kHostOrder, kHalfSwapOrder, kReversedOrder, 0x11223344u}) {
            // The conversion overwrites its buffer, so each order starts from a fresh copy of the
            // host form. Otherwise the second order would be applied to already converted bytes.
            Bytes b = r.host;
            ConvertInPlace(b.data(), r.conv, order);
            const Bytes& want = order == kHalfSwapOrder ? r.half_swapped : order == kReversedOrder ? r.reversed : r.host;
            EXPECT_EQ(b, want) << "row " << i << " order " << std::hex << order;
        }
    }

    // The writer appends the same forms, and values are taken little-endian.
    ByteWriter w(kHalfSwapOrder);
    // In half-swap order, word 0x03020100 has host bytes 0 1 2 3 and comes out as 1 0 3 2. The
    // xtag (1, 2) becomes two separate words, 0 1 0 0 and 0 2 0 0. raw32 keeps 44 33 22 11 in
    // spite of the order, and cstr adds the closing NUL.
    w.u8(0xAA).half(0x0102).word(0x03020100).unit(0x0706050403020100ull).xtag(1, 2).raw32(0x11223344).cstr("ab");
    EXPECT_EQ(w.take(), B({0xAA, 0x01, 0x02, 1, 0, 3, 2, 7, 6, 5, 4, 3, 2, 1, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0x44, 0x33,
                           0x22, 0x11, 'a', 'b', 0}));
    EXPECT_EQ(EncodeDouble(DoubleFromBits(0x0706050403020100ull), kReversedOrder), B({7, 6, 5, 4, 3, 2, 1, 0}));
}

// From n = 1 on, the fixed, close and flush parts take n * 256 bytes each. With n = 0 they take
// 192, 120 and 200. The support information follows them, and the extend-close part begins 3204
// bytes after its start. For n = 2 that is 3 * 512 = 1536, then 1536 + 3204 = 4740, and the region
// ends at 4740 + 512 = 5252.
TEST(QwaxgenHeader20, RegionLayoutByHeaderBlockCount) {
    struct Row {
        unsigned n;
        size_t fixed, close_off, close, flush_off, flush, support, xclose_off, region;
    };
    const std::vector<Row> rows = {
        {0, 192, 192, 120, 312, 200, 512, 3716, 3716},
        {1, 256, 256, 256, 512, 256, 768, 3972, 3972 + 256},
        {2, 512, 512, 512, 1024, 512, 1536, 4740, 4740 + 512},
        {3, 768, 768, 768, 1536, 768, 2304, 5508, 5508 + 768},
        {4, 1024, 1024, 1024, 2048, 1024, 3072, 6276, 6276 + 1024},
    };
    for (const Row& r : rows) {
        Header20 h(r.n);
        EXPECT_EQ(h.fixed_size(), r.fixed) << r.n;
        EXPECT_EQ(h.close_offset(), r.close_off) << r.n;
        EXPECT_EQ(h.close_size(), r.close) << r.n;
        EXPECT_EQ(h.flush_offset(), r.flush_off) << r.n;
        EXPECT_EQ(h.flush_size(), r.flush) << r.n;
        EXPECT_EQ(h.support_info_offset(), r.support) << r.n;
        EXPECT_EQ(h.extend_close_offset(), r.xclose_off) << r.n;
        EXPECT_EQ(h.region_size(), r.region) << r.n;
        Bytes img = h.encode();
        // This has to be an ASSERT, because the lines below index into the image and would read
        // past its end if it were too short.
        ASSERT_EQ(img.size(), r.region) << r.n;
        EXPECT_EQ(img[60], r.n);
        EXPECT_EQ(img[56], r.n ? 1 : 0);
        // The extend-close part's abstract-counter index (-1) sits 112 bytes in.
        if (r.n) {
            // All bits of -1 are set, so these four bytes look the same in each byte order and the
            // check needs no conversion.
            EXPECT_EQ(At(img, r.xclose_off + 112, 4), B({0xFF, 0xFF, 0xFF, 0xFF})) << r.n;
        }
    }
    // With n = 0 there is no extend-close part even when byte 56 is set.
    Header20 h0(0);
    h0.fixed().set(hdr_fixed::has_extend_close, 1);
    EXPECT_FALSE(h0.has_extend_close());
    EXPECT_EQ(h0.encode().size(), 3716u);
}

// The default block size 0x10000 shows how the orders differ: 0 0 1 0 in host form, 0 0 0 1
// half-swapped and 0 1 0 0 reversed. An eight-byte value such as the birth time has the same form
// in both foreign orders. Byte 69 also tells only host (1) from foreign (2).
TEST(QwaxgenHeader20, FixedPartBytesInEachOrder) {
    struct Row {
        uint32_t order;
        Bytes magic, order_word, birth_time, block_size, endian;
    };
    const std::vector<Row> rows = {
        {kHostOrder, B({0xFC, 0x3D, 0xD9, 0x48}), B({4, 3, 2, 1}), B({8, 7, 6, 5, 4, 3, 2, 1}), B({0, 0, 1, 0}), B({1})},
        {kHalfSwapOrder, B({0x3D, 0xFC, 0x48, 0xD9}), B({3, 4, 1, 2}), B({1, 2, 3, 4, 5, 6, 7, 8}), B({0, 0, 0, 1}),
         B({2})},
        {kReversedOrder, B({0x48, 0xD9, 0x3D, 0xFC}), B({1, 2, 3, 4}), B({1, 2, 3, 4, 5, 6, 7, 8}), B({0, 1, 0, 0}),
         B({2})},
    };
    for (const Row& r : rows) {
        Header20 h(2, r.order);
        h.fixed().set(hdr_fixed::birth_time, 0x0102030405060708ull).set(hdr_fixed::khrn_gate_version, 0x0A0B0C0D);
        Bytes img = h.encode();
        SCOPED_TRACE(r.order);
        EXPECT_EQ(At(img, 4, 4), r.magic);
        EXPECT_EQ(At(img, 8, 4), r.order_word);
        EXPECT_EQ(At(img, 16, 8), r.birth_time);
        EXPECT_EQ(At(img, 44, 4), r.block_size);
        EXPECT_EQ(At(img, 69, 1), r.endian);
        // This and the next three checks cover single bytes and text, which have the same expected
        // values in each order.
        EXPECT_EQ(At(img, 66, 2), B({5, 7}));
        EXPECT_EQ(At(img, 72, 2), B({'.', 0}));
        EXPECT_EQ(At(img, 76, 4), B({'1', 'n', 's', 0}));
        EXPECT_EQ(img[63], 12);
        // Offset 192 is inside the fixed part here because n is 2. With n = 0 the fixed part ends
        // at 192 and the close part starts there.
        Bytes gate = EncodeWord(0x0A0B0C0D, r.order);
        EXPECT_EQ(At(img, 192, 4), gate);
    }
    // The second 2.x magic, reversed.
    Header20 h(0, kReversedOrder);
    h.fixed().set(hdr_fixed::magic, kMagic20b);
    EXPECT_EQ(At(h.encode(), 4, 4), B({0x48, 0xD9, 0x3E, 0x1C}));
}

// The values are chosen so that the orders cannot be confused. 0x00020003 has content in both of
// its halves: it is stored as 3 0 2 0 in host form, 0 3 0 2 half-swapped and 0 2 0 3 reversed. A
// value such as 3 alone would leave one half blank and prove less.
TEST(QwaxgenHeader20, CloseFlushExtendCloseAndSupportBytesInEachOrder) {
    for (uint32_t order : kOrders) {
        SCOPED_TRACE(order);
        // Two-byte and eight-byte integers come out alike in both foreign orders, so one flag is
        // enough for them. Words, xtags and doubles need a separate expectation for each order.
        const bool foreign = order != kHostOrder;
        Header20 h(2, order);
        h.close().set(hdr_close::tree_list_uoff, 0x1122).set(hdr_close::dumper_info_length, 0x0102);
        h.close().set(hdr_close::gate_network_off, 0x00010002);
        h.flush().set_xtag(hdr_flush::min_xtag, 1, 0x00020003);
        h.flush().set(hdr_flush::max_str_len, 0x0A0B).set(hdr_flush::x_prop_val, 0x11223344);
        h.flush().set(hdr_flush::pvhdl_secondary_var_count, 0x0807060504030201ull);
        // The 64-bit count is stored as two words that do not touch: the low word 6 at flush
        // offset 176 and the high word 5 at 272. Each is converted as a word of its own, so the
        // pair is not reversed as one eight-byte value.
        h.flush().set_split64(hdr_flush::var_creation_cnt, hdr_flush::var_creation_cnt_hi, 0x0000000500000006ull);
        h.extend_close().set_double(hdr_xclose::w_real_x, DoubleFromBits(0x0706050403020100ull));
        h.extend_close().set_xtag(hdr_xclose::shifted_xtag, 0, 10).set(hdr_xclose::merged_file_off, 0x01020304);
        h.support_info().set(sup_info::half_132, 0x0102);
        h.set_dumper_version("dumper 9");
        Bytes img = h.encode();
        // Start offsets of the close, flush, support and extend-close parts for n = 2, as in the
        // layout test. They hold for this header size only and must change with it.
        const size_t C = 512, F = 1024, S = 1536, X = 4740;

        EXPECT_EQ(At(img, C + 0, 8), foreign ? B({0, 0, 0, 0, 0, 0, 0x11, 0x22}) : B({0x22, 0x11, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(At(img, C + 76, 2), foreign ? B({1, 2}) : B({2, 1}));
        EXPECT_EQ(At(img, C + 252, 4), order == kHostOrder       ? B({2, 0, 1, 0})
                                       : order == kHalfSwapOrder ? B({0, 2, 0, 1})
                                                                 : B({0, 1, 0, 2}));
        EXPECT_EQ(At(img, F + 0, 8), order == kHostOrder       ? B({1, 0, 0, 0, 3, 0, 2, 0})
                                     : order == kHalfSwapOrder ? B({0, 1, 0, 0, 0, 3, 0, 2})
                                                               : B({0, 0, 0, 1, 0, 2, 0, 3}));
        EXPECT_EQ(At(img, F + 188, 2), foreign ? B({0x0A, 0x0B}) : B({0x0B, 0x0A}));
        EXPECT_EQ(At(img, F + 32, 4), B({0x44, 0x33, 0x22, 0x11}));   // left as stored
        EXPECT_EQ(At(img, F + 288, 8), B({1, 2, 3, 4, 5, 6, 7, 8}));  // left as stored
        EXPECT_EQ(At(img, F + 176, 4), EncodeWord(6, order));
        EXPECT_EQ(At(img, F + 272, 4), EncodeWord(5, order));
        EXPECT_EQ(At(img, F + 192, 1), B({0}));  // finished
        EXPECT_EQ(At(img, F + 220, 4), B({0xFF, 0xFF, 0xFF, 0xFF}));

        EXPECT_EQ(At(img, X + 64, 8), order == kHostOrder       ? B({0, 1, 2, 3, 4, 5, 6, 7})
                                      : order == kHalfSwapOrder ? B({5, 4, 7, 6, 1, 0, 3, 2})
                                                                : B({7, 6, 5, 4, 3, 2, 1, 0}));
        EXPECT_EQ(At(img, X + 56, 8), EncodeXTag(0, 10, order));
        EXPECT_EQ(At(img, X + 152, 4), B({4, 3, 2, 1}));  // left as stored
        EXPECT_EQ(At(img, S + 132, 2), foreign ? B({1, 2}) : B({2, 1}));
        EXPECT_EQ(At(img, S + 1920, 9), B({'d', 'u', 'm', 'p', 'e', 'r', ' ', '9', 0}));
    }
}

// Whether a field exists is checked by encode() and not by set(), since n may still change in
// between. A value that is too large, an overlap with another field and a bad n are refused at
// once.
TEST(QwaxgenHeader20, FieldsThatDoNotExistForTheHeaderSizeAreRefused) {
    Header20 h0(0);
    h0.close().set(hdr_close::xlist_uoff, 8);  // only from n = 1 on
    EXPECT_THROW(h0.encode(), std::logic_error);

    Header20 h1(1);
    h1.flush().set(hdr_flush::has_vhdl_gate, 1);  // only from n = 2 on
    EXPECT_THROW(h1.encode(), std::logic_error);
    // The field set above is kept, and the same header encodes once its parts are large enough to
    // hold it.
    h1.set_n(2);
    EXPECT_NO_THROW(h1.encode());

    Header20 h2(2);
    EXPECT_THROW(h2.fixed().set(hdr_fixed::time_unit, 0x100), std::invalid_argument);
    // Byte 45 lies inside the four-byte block size at offset 44. Two fields that claim the same
    // byte are refused, even though this one would fit in the part.
    EXPECT_THROW(h2.fixed().set(Field{"overlap", 45, 1, Conv::Raw}, 1), std::logic_error);
    EXPECT_THROW(h2.set_n(5), std::invalid_argument);
    // Raw bytes win over the fields (damaged headers).
    h2.fixed().raw(66, B({9, 9}));
    EXPECT_EQ(At(h2.encode(), 66, 2), B({9, 9}));
}

// Compress() is checked against direct library calls, not against Decompress(). An error made in
// the same way by both helpers would otherwise go unnoticed.
TEST(QwaxgenBlocks, EveryMethodUndoneByItsLibrary) {
    const Bytes raw = Payload(0x10000);
    for (unsigned method = 0; method <= 5; ++method) {
        SCOPED_TRACE(method);
        Bytes stored = Compress(method, raw);
        // The buffer is larger than the 0x10000 bytes expected, and each branch cuts it to the
        // length the library reports. The comparison at the end therefore also catches output that
        // is too short or too long.
        Bytes back(0x147000);
        switch (method) {
            case kLzo1b:
            case kLzo1x1: {
                // LZO requires a successful lzo_init() before its other functions are used.
                ASSERT_EQ(lzo_init(), LZO_E_OK);
                // An in-out value: it gives the capacity of the output buffer to the decoder and
                // receives the number of bytes written.
                lzo_uint len = back.size();
                int rc = method == kLzo1b
                             ? lzo1b_decompress_safe(stored.data(), stored.size(), back.data(), &len, nullptr)
                             : lzo1x_decompress_safe(stored.data(), stored.size(), back.data(), &len, nullptr);
                ASSERT_EQ(rc, LZO_E_OK);
                back.resize(len);
                break;
            }
            case kZlib: {
                EXPECT_EQ(stored[0], 0x78);  // a zlib stream, not raw deflate
                // The zeroed members select zlib's default allocator and give inflateInit() an
                // empty input to start with.
                z_stream zs{};
                ASSERT_EQ(inflateInit(&zs), Z_OK);
                zs.next_in = stored.data();
                zs.avail_in = static_cast<uInt>(stored.size());
                zs.next_out = back.data();
                zs.avail_out = static_cast<uInt>(back.size());
                // Z_STREAM_END means that the whole stream was decoded in one call and its
                // trailing checksum matched. Z_OK or Z_BUF_ERROR would mean an unfinished stream.
                EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
                back.resize(zs.total_out);
                inflateEnd(&zs);
                break;
            }
            // Methods without a case of their own are Zstandard. Their frames must carry the
            // content size, so a reader can learn the output length before decoding.
            default: {
                EXPECT_EQ(ZSTD_getFrameContentSize(stored.data(), stored.size()), raw.size());
                size_t n = ZSTD_decompress(back.data(), back.size(), stored.data(), stored.size());
                ASSERT_FALSE(ZSTD_isError(n));
                back.resize(n);
            }
        }
        EXPECT_EQ(back, raw);
    }
    Bytes bare = CompressZstdWithoutContentSize(raw);
    // The counterpart to the frames above: the size is absent from the frame, and Decompress()
    // must still return the full content.
    EXPECT_EQ(ZSTD_getFrameContentSize(bare.data(), bare.size()), ZSTD_CONTENTSIZE_UNKNOWN);
    EXPECT_EQ(Decompress(kZstd8, bare), raw);
    EXPECT_THROW(Compress(6, raw), std::invalid_argument);
}

// A configuration number and a buffer type together select a block's size, its stages and whether
// it has a checksum. Some cells, such as all of configuration 0 tried here and type 3 of
// configuration 7, take size and methods from the header instead. The notes beside the rows read
// as size, outer method > inner method, and c for a checksum.
TEST(QwaxgenBlocks, ConfigurationRowsAndStoredForm) {
    HeaderBlockInfo hdr;
    hdr.block_size = 0x40000;
    hdr.compression_method = kZlib;
    hdr.double_cmp = 1;
    struct Row {
        unsigned config, type;
        uint32_t block_size;
        bool two_stage;
        uint8_t first, method;
        bool checksum;
    };
    const std::vector<Row> rows = {
        {0, 5, 0x40000, true, 0, kZlib, false},   // header geometry and method
        {7, 3, 0x40000, true, 0, kZlib, false},   // header cell of configuration 7
        {7, 0, 0x10000, true, 1, 1, false},       // 64K 1>1
        {1, 2, 0x8000, true, 0, 0, false},        // 32K 0>0
        {4, 6, 0x100000, false, 0, 1, false},     // 1M 1
        {10, 3, 0x10000, true, 2, 0, true},       // 64K 2>0 c
        {20, 7, 0x100000, false, 0, 3, true},     // 1M 3 c
        {33, 0, 0x10000, true, 2, 5, true},       // 64K 2>5 c
        {33, 7, 0x100000, false, 0, 5, true},     // 1M 5 c
    };
    for (const Row& r : rows) {
        BlockSpec s = BlockConfigSpec(r.config, r.type, hdr);
        SCOPED_TRACE(std::to_string(r.config) + "/" + std::to_string(r.type));
        EXPECT_EQ(s.block_size, r.block_size);
        EXPECT_EQ(s.two_stage, r.two_stage);
        // A one-stage block has no outer method, so the 0 in those rows is only a filler and is
        // not compared.
        if (r.two_stage) {
            EXPECT_EQ(s.first_method, r.first);
        }
        EXPECT_EQ(s.method, r.method);
        EXPECT_EQ(s.checksum, r.checksum);
    }
    // A block size of 0 reads as 1 MiB and forces one stage; an unsupported
    // size reads as 1 MiB.
    hdr.block_size = 0;
    EXPECT_EQ(BlockConfigSpec(0, 0, hdr).block_size, 0x100000u);
    EXPECT_FALSE(BlockConfigSpec(0, 0, hdr).two_stage);
    hdr.block_size = 0x30000;
    EXPECT_EQ(BlockConfigSpec(0, 0, hdr).block_size, 0x100000u);
    // The rows above reach configuration 33 and type 7, so 34 and 8 are the first values past each
    // end.
    EXPECT_THROW(BlockConfigSpec(34, 0, hdr), std::out_of_range);
    EXPECT_THROW(BlockConfigSpec(3, 8, hdr), std::out_of_range);

    // Two stages with a checksum: zlib outside, LZO1X inside, XOR byte last.
    const Bytes raw = Payload(0x10000, 7);
    Bytes stored = MakeBlock(10, kBufVar, raw, hdr);
    // The last byte is the XOR of those before it, and a value XORed with itself is 0. A reader
    // can thus check a block by running over all of it, checksum included.
    EXPECT_EQ(XorChecksum(stored), 0);
    // The checksum byte belongs to neither compressed stream and has to come off before decoding.
    // The outer method is then undone first and the inner one second.
    Bytes body(stored.begin(), stored.end() - 1);
    EXPECT_EQ(stored.back(), XorChecksum(body));
    EXPECT_EQ(Decompress(kLzo1x1, Decompress(kZlib, body)), raw);
    // Flipping one bit of one byte flips the same bit of the total, so the result becomes 0x40
    // instead of 0.
    stored[3] ^= 0x40;
    EXPECT_NE(XorChecksum(stored), 0);

    // One stage, no checksum: the bare method stream.
    EXPECT_EQ(Decompress(kLzo1x1, MakeBlock(4, kBufSide, raw, hdr)), raw);
    // The limit applies to the uncompressed size. 0x10001 is one byte more than a 64 KiB block
    // holds, however well it compresses.
    EXPECT_THROW(MakeBlock(7, kBufVar, Payload(0x10001), hdr), std::length_error);

    // Configuration 0 takes the method byte in its place.
    Header20 h;
    h.fixed().set(hdr_fixed::compression_method, kZlib);
    // The number 2 is the value of the method byte itself. Once a configuration other than 0 is
    // set below, the method byte no longer matters.
    EXPECT_EQ(EffectiveBlockConfig(h), 2u);
    h.fixed().set(hdr_fixed::blk_config_num, 9);
    EXPECT_EQ(EffectiveBlockConfig(h), 9u);
}

// A record is an eight-byte offset, a four-byte length and a four-byte session number, each
// converted by itself. The offset lies above 4 GiB so that both of its words hold something:
// half-swap order reverses it as a whole, but turns the length 0x20 into 0 0x20 0 0. The 12-byte
// entry leaves out the session.
TEST(QwaxgenBlocks, LayoutRecordsInEachOrder) {
    BlockLayout l{0x0000000100000010ull, 0x20, 3};
    EXPECT_EQ(l.encode(kHostOrder), B({0x10, 0, 0, 0, 1, 0, 0, 0, 0x20, 0, 0, 0, 3, 0, 0, 0}));
    EXPECT_EQ(l.encode(kReversedOrder), B({0, 0, 0, 1, 0, 0, 0, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 3}));
    EXPECT_EQ(l.encode(kHalfSwapOrder), B({0, 0, 0, 1, 0, 0, 0, 0x10, 0, 0x20, 0, 0, 0, 3, 0, 0}));
    EXPECT_EQ(l.encode_entry12(kReversedOrder), B({0, 0, 0, 1, 0, 0, 0, 0x10, 0, 0, 0, 0x20}));
}

// Blocks follow the header region without gaps, so the first one starts at 5252, the region size
// for n = 2. append_raw_block() compresses its input according to the header's configuration,
// whereas append_block() stores the given bytes as they are.
TEST(QwaxgenFile, AssemblerPlacesBlocksAndPatchesHeader) {
    qwrtest::TempDir dir;
    Header20 h(2, kReversedOrder);
    h.fixed().set(hdr_fixed::blk_config_num, 9);
    File20 f(h);
    const Bytes raw = Payload(5000, 3);
    BlockLayout a = f.append_raw_block(kBufScope, raw, 1);
    BlockLayout b = f.append_block(B({1, 2, 3}));
    EXPECT_EQ(a.offset, 5252u);
    EXPECT_EQ(b.offset, 5252u + a.length);
    EXPECT_EQ(f.end(), b.offset + 3);
    // The header can still be filled in after the blocks, because it is encoded only when the file
    // is built or written. This is needed here, as the block offsets are not known earlier.
    f.header().close().set(hdr_close::tree_list_uoff, a.offset);
    f.header().flush().set(hdr_flush::total_scope_blk_count, 1);
    // Placing a byte four past the end leaves a gap of four bytes, so the file grows by five in
    // total. The patch that follows overwrites a byte inside the header instead and leaves the
    // size alone.
    f.place(f.end() + 4, B({0xEE}));
    f.patch(0, B({0xAB}));
    const std::string path = dir.file("a.qwax");
    f.write(path);

    Bytes img = ReadBytes(path);
    ASSERT_EQ(img.size(), b.offset + 3 + 5);
    EXPECT_EQ(img[0], 0xAB);
    EXPECT_EQ(At(img, 512, 8), EncodeUnit(5252, kReversedOrder));
    EXPECT_EQ(At(img, 1024 + 132, 4), B({0, 0, 0, 1}));
    Bytes stored = At(img, a.offset, a.length);
    EXPECT_EQ(XorChecksum(stored), 0);  // configuration 9 scope blocks: 1M 1>1 c
    stored.pop_back();
    EXPECT_EQ(Decompress(kLzo1x1, Decompress(kLzo1x1, stored)), raw);
    EXPECT_EQ(At(img, b.offset, 3), B({1, 2, 3}));
    EXPECT_EQ(img.back(), 0xEE);

    // A stream over several blocks: 64 KiB pieces for var blocks of
    // configuration 9 (64K 1>1 c), the last one shorter.
    const Bytes stream = Payload(0x10000 * 2 + 100, 5);
    // The 131172 bytes are cut into 65536, 65536 and 100. Each piece is compressed by itself with
    // its own checksum, so pieces are decoded one at a time and joined in order.
    std::vector<BlockLayout> parts = f.append_stream_blocks(kBufVar, stream, 2);
    ASSERT_EQ(parts.size(), 3u);
    img = f.build();
    Bytes joined;
    for (const BlockLayout& l : parts) {
        EXPECT_EQ(l.session, 2u);
        Bytes s = At(img, l.offset, l.length);
        s.pop_back();
        Bytes piece = Decompress(kLzo1x1, Decompress(kLzo1x1, s));
        joined.insert(joined.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(joined, stream);

    // The header region's size is fixed once data follows it.
    f.header().set_n(1);
    // With n = 1 the region would shrink from 5252 to 4228 bytes, and the offsets already handed
    // out would no longer match the data. build() refuses instead of moving the blocks.
    EXPECT_THROW(f.build(), std::logic_error);
}

// These formats differ in how far the byte order reaches. The 1.x headers convert their fields as
// 2.x does, but the split header keeps little-endian fields even when another order is named.
TEST(QwaxgenFile, OtherKindsOfFile) {
    // KXW value-change file: fixed byte 248.
    Bytes kxw = MinimalKxwVcFile(1, kHalfSwapOrder);
    EXPECT_EQ(kxw[248], 1);
    EXPECT_EQ(At(kxw, 8, 4), B({3, 4, 1, 2}));

    // 1.x, 272-byte layout, big-endian writer.
    Header1x v1(kReversedOrder);
    v1.part().set(v1_hdr::first_tree_off, 0x1234).set(v1_hdr::tree_count, 3).set_xtag(v1_hdr::max_xtag, 0, 99);
    Bytes img = v1.encode();
    ASSERT_EQ(img.size(), 272u);
    EXPECT_EQ(At(img, 4, 4), B({0xFD, 0xE0, 0x99, 0xC1}));
    EXPECT_EQ(img[8], 1);  // first byte of the order word: big-endian writer
    EXPECT_EQ(At(img, 12, 2), B({1, 7}));
    // The 272-byte layout holds this offset in eight bytes, while the old layout below uses four
    // at the same place. The tree count moves with it, from 140 here to 136 there.
    EXPECT_EQ(At(img, 96, 8), B({0, 0, 0, 0, 0, 0, 0x12, 0x34}));
    EXPECT_EQ(At(img, 112, 8), B({0, 0, 0, 0, 0, 0, 0, 99}));
    EXPECT_EQ(At(img, 140, 2), B({0, 3}));

    // 1.x, old 256-byte layout, host order: 4-byte offsets.
    Header1x old(kHostOrder, true);
    old.part().set(v1_old::first_tree_off, 0x1234).set(v1_old::tree_count, 3);
    img = old.encode();
    ASSERT_EQ(img.size(), 256u);
    EXPECT_EQ(img[8], 4);  // little-endian writer
    EXPECT_EQ(img[13], 6);
    EXPECT_EQ(At(img, 96, 4), B({0x34, 0x12, 0, 0}));
    EXPECT_EQ(At(img, 136, 2), B({3, 0}));
    EXPECT_EQ(MinimalFile1x(kHostOrder, true).size(), 256u);

    // Split value-change file header: nothing converted, whatever the order.
    VcSplitHeader vc(kReversedOrder, 0x0102030405060708ull);
    vc.part().set_xtag(vc_split::max_xtag, 1, 2).set(vc_split::total_session_count, 5);
    img = vc.encode();
    ASSERT_EQ(img.size(), 4096u);
    EXPECT_EQ(At(img, 4, 4), B({0x20, 0x11, 0x81, 0x19}));
    // The order word still names the reversed order, although the birth time after it is in
    // little-endian form. The word alone therefore does not tell how this header's fields are
    // stored.
    EXPECT_EQ(At(img, 8, 4), B({1, 2, 3, 4}));
    EXPECT_EQ(At(img, 16, 8), B({8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(At(img, 2056, 8), B({1, 0, 0, 0, 2, 0, 0, 0}));
    EXPECT_EQ(At(img, 2104, 4), B({5, 0, 0, 0}));
}

TEST(QwaxgenFile, CompanionAndLockFiles) {
    qwrtest::TempDir dir;
    const std::string path = dir.file("w.qwax");
    EXPECT_EQ(LockFileName(path), path + ".lock");
    EXPECT_EQ(CompanionFileName(path, ".tlist"), path + ".tlist");
    // The split number is padded to two digits, so 1 becomes 01 and 12 stays as it is. The 1.x
    // lock name further down adds its suffix without a dot.
    EXPECT_EQ(SplitVcFileName(path, 1), path + ".01.qwaxvc");
    EXPECT_EQ(SplitVcFileName(path, 12), path + ".12.qwaxvc");
    EXPECT_EQ(SplitVcLockFileName(path, 3), path + ".03.qwaxvc.lock");
    EXPECT_EQ(V1LockFileName(path), path + "lck");

    Header20 h(2, kHalfSwapOrder);
    h.set_live(1, true);
    WriteCompanion(path, ".slist", h, B({9, 9}));
    WriteLockFile(path);
    File20(h).write(path);
    Bytes main = ReadBytes(path);
    Bytes slist = ReadBytes(path + ".slist");
    ASSERT_EQ(slist.size(), 10u);
    // A companion starts with the main file's birth time, byte for byte as it stands at offset 16
    // there, and so in the main file's order. The payload follows directly after these eight
    // bytes.
    EXPECT_EQ(At(slist, 0, 8), At(main, 16, 8));
    EXPECT_EQ(At(slist, 8, 2), B({9, 9}));
    EXPECT_TRUE(ReadBytes(path + ".lock").empty());
    // set_live() shows up in two flush bytes, 192 and 195. The first of them is 0 in a finished
    // file.
    EXPECT_EQ(main[1024 + 192], 1);
    EXPECT_EQ(main[1024 + 195], 1);
}

// RunCommand() returns 0 on success and 2 on bad arguments, with a message in err. Without options
// it uses n = 2 and host order. The bad calls cover no command, no path, an n above 4, an option
// without its value, an unknown option and an unknown command.
TEST(QwaxgenCommand, MinimalWritesTheDefaultHeader) {
    qwrtest::TempDir dir;
    const std::string out = dir.file("m.qwax");
    std::string err;
    EXPECT_EQ(RunCommand({"minimal", out, "--order", "0x04030201", "--n", "0"}, err), 0) << err;
    EXPECT_EQ(ReadBytes(out), MinimalFile20(0, kReversedOrder));
    EXPECT_EQ(RunCommand({"minimal", out}, err), 0) << err;
    EXPECT_EQ(ReadBytes(out), MinimalFile20(2, kHostOrder));

    const std::vector<std::vector<std::string>> bad = {
        {}, {"minimal"}, {"minimal", out, "--n", "5"}, {"minimal", out, "--order"}, {"minimal", out, "--x"}, {"other"}};
    for (const auto& args : bad) {
        // Cleared before each call, since text left over from the previous one would satisfy the
        // check for a message.
        err.clear();
        EXPECT_EQ(RunCommand(args, err), 2);
        EXPECT_FALSE(err.empty());
    }
}

// The sweep table of a 1.x file, pinned byte by byte in a reversed file: the
// header's aux_off names it, the size and the count follow the file's order,
// texts keep their NUL and an empty text is a length of 0.
TEST(QwaxgenFile1x, SweepTable) {
    File1x f(kReversedOrder, 7);
    f.set_sweeps(SweepTable1x{{Sweep1x{{{"t", "25"}}}, Sweep1x{{{"", "x"}}}}, {}, {}});
    const Bytes img = f.encode();
    EXPECT_EQ(At(img, 184, 8), B({0, 0, 0, 0, 0, 0, 1, 0x10}));  // 272: right after the header
    EXPECT_EQ(At(img, 178, 1), B({2}));                          // the sweep count
    // The size leaves out its own four bytes: the table ends at 299, and 299 - 276 = 23.
    EXPECT_EQ(At(img, 272, 4), B({0, 0, 0, 23}));
    // After the sweep count 2 comes the first sweep: a two-byte pair count of 1, then each text
    // behind a one-byte length that includes the NUL. So "t" is 2 't' 0 and "25" is 3 '2' '5' 0.
    EXPECT_EQ(At(img, 276, 17), B({0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 2, 't', 0, 3, '2', '5', 0}));
    // The second sweep starts at 276 + 17 = 293. Its empty name is the single byte 0, with no NUL
    // after it, and the value "x" follows at once as 2 'x' 0.
    EXPECT_EQ(At(img, 293, 6), B({0, 1, 0, 2, 'x', 0}));
    EXPECT_EQ(img.size(), 299u);
}
