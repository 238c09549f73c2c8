#include "sys/compress.h"

#include <gtest/gtest.h>
#include <lzo/lzo1b.h>
#include <lzo/lzo1x.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned kCap = QWCMP_OUT_CAPACITY;

// Block-like data: runs of repeated records with a little noise, so that
// every method compresses it but not to nothing.
Bytes payload(size_t n, uint32_t seed = 1) {
    Bytes b(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = (i % 16 < 12) ? static_cast<unsigned char>(i / 16 % 7) : static_cast<unsigned char>(x >> 24);
    }
    return b;
}

// The test's own compressors, one per method id, straight from the
// libraries (deliberately other settings than the method table's own).
Bytes lzoCompress(bool x, const Bytes& in) {
    EXPECT_EQ(lzo_init(), LZO_E_OK);
    Bytes work(std::max<size_t>(LZO1B_99_MEM_COMPRESS, LZO1X_1_15_MEM_COMPRESS));
    Bytes out(in.size() + in.size() / 16 + 64 + 3);
    lzo_uint n = out.size();
    int r = x ? lzo1x_1_15_compress(in.data(), in.size(), out.data(), &n, work.data())
              : lzo1b_99_compress(in.data(), in.size(), out.data(), &n, work.data());
    EXPECT_EQ(r, LZO_E_OK);
    out.resize(n);
    return out;
}

Bytes zlibCompress(const Bytes& in) {
    uLongf n = compressBound(in.size());
    Bytes out(n);
    EXPECT_EQ(compress2(out.data(), &n, in.data(), in.size(), 9), Z_OK);
    out.resize(n);
    return out;
}

Bytes zstdCompress(const Bytes& in, int level, bool declareSize = true) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, declareSize ? 1 : 0);
    Bytes out(ZSTD_compressBound(in.size()) + 64);
    size_t n;
    if (declareSize) {
        n = ZSTD_compress2(cctx, out.data(), out.size(), in.data(), in.size());
    } else {
        // Streaming with an unknown source size leaves the size out of the frame.
        ZSTD_inBuffer src{in.data(), in.size(), 0};
        ZSTD_outBuffer dst{out.data(), out.size(), 0};
        size_t left = ZSTD_compressStream2(cctx, &dst, &src, ZSTD_e_end);
        EXPECT_EQ(left, 0u);
        n = dst.pos;
    }
    ZSTD_freeCCtx(cctx);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
    return out;
}

Bytes compressBy(unsigned method, const Bytes& in) {
    switch (method) {
        case 0: return lzoCompress(false, in);
        case 1: return lzoCompress(true, in);
        case 2: return zlibCompress(in);
        case 3: return zstdCompress(in, 16);
        case 4: return zstdCompress(in, 8);
        default: return zstdCompress(in, 3);
    }
}

// Decompresses with an input and an output of exactly their sizes, so that
// any read or write past either is caught by the address sanitizer.
struct Result {
    int ok;
    unsigned len;
    Bytes out;
};

Result decompress(unsigned method, const Bytes& block, unsigned cap = kCap) {
    Bytes in(block);
    Bytes work(QWCMP_WORK_MEM_SIZE);
    Result r{0, 0, Bytes(cap)};
    r.ok = qwCmp_Decompress(method, in.data(), static_cast<unsigned>(in.size()), r.out.data(), cap, work.data(),
                            &r.len);
    return r;
}

// Decompresses through a decompression object; an empty result on failure.
Bytes decompressObj(qwCmpObj* obj, const Bytes& block, bool* ok) {
    qwCmpObj_SetInput(obj, block.data(), static_cast<unsigned>(block.size()));
    unsigned len = 12345;
    char* out = qwCmpObj_Decompress(obj, len);
    *ok = out != nullptr;
    if (!out) {
        EXPECT_EQ(len, 0u);
        return {};
    }
    return Bytes(out, out + len);
}

struct ObjDeleter {
    void operator()(qwCmpObj* o) const { qwCmpObj_Destroy(o); }
};
using ObjPtr = std::unique_ptr<qwCmpObj, ObjDeleter>;

}  // namespace

TEST(Compress, EveryMethodDecompressesWhatItsLibraryWrote) {
    const size_t sizes[] = {1, 777, 0x10000, 0x100000, kCap};
    ObjPtr obj(qwCmpObj_Create());
    ASSERT_TRUE(obj);
    for (unsigned method = 0; method < QWCMP_METHOD_COUNT; ++method) {
        for (size_t size : sizes) {
            SCOPED_TRACE(testing::Message() << "method " << method << " size " << size);
            Bytes data = payload(size, static_cast<uint32_t>(size + method));
            Bytes block = compressBy(method, data);
            Result r = decompress(method, block);
            ASSERT_EQ(r.ok, 1);
            ASSERT_EQ(r.len, size);
            EXPECT_TRUE(std::equal(data.begin(), data.end(), r.out.begin()));

            qwCmpObj_SetMethod(obj.get(), static_cast<unsigned char>(method));
            bool ok = false;
            EXPECT_EQ(decompressObj(obj.get(), block, &ok), data);
            EXPECT_TRUE(ok);
        }
    }
}

TEST(Compress, TableCompressorsWriteWhatTheLibrariesRead) {
    Bytes data = payload(200000, 7);
    Bytes work(QWCMP_WORK_MEM_SIZE);
    for (unsigned method = 0; method < QWCMP_METHOD_COUNT; ++method) {
        SCOPED_TRACE(method);
        // The adaptive compressor changes its level between calls: run it a few times.
        for (int round = 0; round < 3; ++round) {
            Bytes block(data.size() + data.size() / 16 + 64 + 3);
            unsigned len = 0;
            ASSERT_EQ(qwCmp_Compress(method, data.data(), static_cast<unsigned>(data.size()), block.data(),
                                     static_cast<unsigned>(block.size()), work.data(), &len),
                      1);
            ASSERT_GT(len, 0u);
            ASSERT_LT(len, data.size());
            Bytes back(data.size());
            size_t got = 0;
            if (method <= 1) {
                lzo_uint n = back.size();
                int r = method == 0 ? lzo1b_decompress_safe(block.data(), len, back.data(), &n, nullptr)
                                    : lzo1x_decompress_safe(block.data(), len, back.data(), &n, nullptr);
                ASSERT_EQ(r, LZO_E_OK);
                got = n;
            } else if (method == 2) {
                uLongf n = back.size();
                ASSERT_EQ(uncompress(back.data(), &n, block.data(), len), Z_OK);
                got = n;
            } else {
                EXPECT_EQ(ZSTD_getFrameContentSize(block.data(), len), data.size());
                got = ZSTD_decompress(back.data(), back.size(), block.data(), len);
                ASSERT_FALSE(ZSTD_isError(got));
            }
            ASSERT_EQ(got, data.size());
            EXPECT_EQ(back, data);
        }
        // An output area too small for the worst case is refused by LZO
        // before it could be overrun; the others stop at its end.
        Bytes tiny(16);
        unsigned len = 0;
        EXPECT_EQ(qwCmp_Compress(method, data.data(), static_cast<unsigned>(data.size()), tiny.data(),
                                 static_cast<unsigned>(tiny.size()), work.data(), &len),
                  0);
    }
}

TEST(Compress, DamagedBlocksFailWithoutTouchingMemoryOutsideTheBuffers) {
    Bytes data = payload(0x10000, 3);
    for (unsigned method = 0; method < QWCMP_METHOD_COUNT; ++method) {
        SCOPED_TRACE(method);
        Bytes block = compressBy(method, data);

        // Truncated blocks always fail.
        for (size_t keep : {size_t{0}, size_t{1}, size_t{5}, block.size() / 2, block.size() - 1}) {
            Bytes cut(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(keep));
            EXPECT_EQ(decompress(method, cut).ok, 0) << "kept " << keep;
        }

        // A damaged head always fails.
        Bytes head = block;
        for (size_t i = 0; i < 4 && i < head.size(); ++i) head[i] ^= 0xFF;
        if (method >= 2) {
            EXPECT_EQ(decompress(method, head).ok, 0);
        }

        // Damage anywhere else: the block may or may not decode, but never
        // beyond the output capacity, and never past either buffer.
        uint32_t x = 99;
        for (int round = 0; round < 300; ++round) {
            Bytes bad = block;
            for (int k = 0; k < 1 + round % 4; ++k) {
                x = x * 1103515245u + 12345u;
                bad[(x >> 8) % bad.size()] ^= static_cast<unsigned char>(1u << (x % 8));
            }
            Result r = decompress(method, bad, 0x10000);
            if (r.ok) {
                EXPECT_LE(r.len, 0x10000u);
            }
        }

        // Random bytes as a block.
        for (int round = 0; round < 50; ++round) {
            Bytes junk(1 + round * 37);
            for (auto& b : junk) {
                x = x * 1103515245u + 12345u;
                b = static_cast<unsigned char>(x >> 24);
            }
            Result r = decompress(method, junk, 4096);
            if (r.ok) {
                EXPECT_LE(r.len, 4096u);
            }
        }
    }
}

// zlib blocks are inflated whole (by libdeflate where the build has it):
// every block, intact or damaged, gives what zlib's own inflate gives, the
// same bytes or the same failure, through the table and through an object.
TEST(Compress, ZlibBlocksDecodeAsZlibItselfDecodes) {
    auto reference = [](const Bytes& block, unsigned cap, Bytes* out) {
        z_stream zs{};
        EXPECT_EQ(inflateInit(&zs), Z_OK);
        out->assign(cap, 0);
        zs.next_in = const_cast<Bytef*>(block.data());
        zs.avail_in = static_cast<uInt>(block.size());
        zs.next_out = out->data();
        zs.avail_out = cap;
        const int r = inflate(&zs, Z_FINISH);
        out->resize(zs.total_out);
        inflateEnd(&zs);
        return r == Z_STREAM_END;
    };
    ObjPtr obj(qwCmpObj_Create());
    ASSERT_TRUE(obj);
    qwCmpObj_SetMethod(obj.get(), 2);
    std::vector<Bytes> blocks;
    for (size_t n : {size_t{0}, size_t{1}, size_t{100}, size_t{0x10000}, size_t{kCap}}) blocks.push_back(zlibCompress(payload(n, 7)));
    Bytes trailing = zlibCompress(payload(5000, 8));
    trailing.insert(trailing.end(), {1, 2, 3, 4, 5});  // bytes after the stream's end
    blocks.push_back(trailing);
    Bytes badSum = zlibCompress(payload(3000, 9));
    badSum.back() ^= 1;  // the Adler-32 check
    blocks.push_back(badSum);
    Bytes dict = zlibCompress(payload(10, 1));
    // A preset dictionary asked for (the header check made right again).
    dict[1] = static_cast<unsigned char>((dict[1] & 0xC0) | 0x20);
    dict[1] = static_cast<unsigned char>(dict[1] | (31 - (dict[0] * 256 + dict[1]) % 31) % 31);
    blocks.push_back(dict);
    const Bytes base = zlibCompress(payload(0x8000, 10));
    uint32_t x = 5;
    for (int round = 0; round < 200; ++round) {
        Bytes bad = base;
        x = x * 1103515245u + 12345u;
        bad[(x >> 8) % bad.size()] ^= static_cast<unsigned char>(1u << (x % 8));
        blocks.push_back(bad);
        blocks.push_back(Bytes(base.begin(), base.begin() + static_cast<std::ptrdiff_t>((x >> 4) % base.size())));
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        for (unsigned cap : {kCap, 0x8000u, 4999u}) {
            Bytes want;
            const bool ok = reference(blocks[i], cap, &want);
            Result got = decompress(2, blocks[i], cap);
            EXPECT_EQ(got.ok, ok ? 1 : 0) << "cap " << cap;
            if (ok && got.ok) {
                got.out.resize(got.len);
                EXPECT_EQ(got.out, want);
            }
        }
        Bytes want;
        const bool ok = reference(blocks[i], kCap, &want);
        bool objOk = false;
        Bytes got = decompressObj(obj.get(), blocks[i], &objOk);
        EXPECT_EQ(objOk, ok);
        if (ok) {
            EXPECT_EQ(got, want);
        }
    }
}

TEST(Compress, BlocksLargerThanTheOutputAreRefused) {
    ObjPtr obj(qwCmpObj_Create());
    ASSERT_TRUE(obj);
    Bytes tooBig = payload(kCap + 1, 5);
    Bytes small = payload(1000, 6);
    for (unsigned method = 0; method < QWCMP_METHOD_COUNT; ++method) {
        SCOPED_TRACE(method);
        Bytes block = compressBy(method, tooBig);
        EXPECT_EQ(decompress(method, block).ok, 0);
        qwCmpObj_SetMethod(obj.get(), static_cast<unsigned char>(method));
        bool ok = true;
        EXPECT_TRUE(decompressObj(obj.get(), block, &ok).empty());
        EXPECT_FALSE(ok);

        // The caller's capacity is the bound, whatever it is.
        Bytes sblock = compressBy(method, small);
        EXPECT_EQ(decompress(method, sblock, 999).ok, 0);
        Result exact = decompress(method, sblock, 1000);
        EXPECT_EQ(exact.ok, 1);
        EXPECT_EQ(exact.out, small);
    }
}

// A zstd block must declare its decompressed size: the output area is sized
// from it, and a frame that leaves it out is refused.
TEST(Compress, ZstdFramesMustDeclareTheirSize) {
    Bytes data = payload(50000, 8);
    Bytes withSize = zstdCompress(data, 3, true);
    Bytes withoutSize = zstdCompress(data, 3, false);
    ASSERT_EQ(ZSTD_getFrameContentSize(withoutSize.data(), withoutSize.size()), ZSTD_CONTENTSIZE_UNKNOWN);
    Bytes twoFrames = withSize;
    twoFrames.insert(twoFrames.end(), withSize.begin(), withSize.end());
    for (unsigned method : {3u, 4u, 5u}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(decompress(method, withSize).ok, 1);
        EXPECT_EQ(decompress(method, withoutSize).ok, 0);
        // The first frame's size is the whole capacity: a second frame overruns it.
        EXPECT_EQ(decompress(method, twoFrames).ok, 0);
    }
}

TEST(Compress, UnknownMethodIdsCallNothing) {
    Bytes block = compressBy(2, payload(100));
    for (unsigned method : {6u, 7u, 13u, 14u, 255u, 1000u}) {
        Bytes in(block), out(64, 0xAB), work(QWCMP_WORK_MEM_SIZE);
        unsigned len = 4242;
        EXPECT_EQ(qwCmp_Decompress(method, in.data(), static_cast<unsigned>(in.size()), out.data(), 64, work.data(),
                                   &len),
                  0)
            << method;
        EXPECT_EQ(len, 4242u);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char b) { return b == 0xAB; }));
    }
}

TEST(Compress, ObjectSettingsAndBuffers) {
    ObjPtr obj(qwCmpObj_Create());
    ASSERT_TRUE(obj);
    EXPECT_EQ(qwCmpObj_GetOutBuf(obj.get()), qwCmpObj_GetWorkBuf(obj.get()) + QWCMP_WORK_MEM_SIZE);
    EXPECT_EQ(obj->method, 0);
    EXPECT_EQ(obj->two_stage, 0);
    EXPECT_EQ(obj->work_buf2, nullptr);

    qwCmpObj_SetMethod(obj.get(), 2);
    qwCmpObj_SetMethod(obj.get(), 14);  // ignored
    EXPECT_EQ(obj->method, 2);
    qwCmpObj_SetMethod(obj.get(), 13);  // accepted, but no such decompressor
    EXPECT_EQ(obj->method, 13);
    bool ok = true;
    decompressObj(obj.get(), compressBy(2, payload(100)), &ok);
    EXPECT_FALSE(ok);

    // No input: nothing to decompress.
    qwCmpObj_SetMethod(obj.get(), 2);
    qwCmpObj_SetInput(obj.get(), nullptr, 0);
    unsigned len = 1;
    EXPECT_EQ(qwCmpObj_Decompress(obj.get(), len), nullptr);
    EXPECT_EQ(len, 0u);

    // The output stays in the object's buffer until the next decompression.
    Bytes data = payload(3000);
    Bytes block = compressBy(2, data);
    qwCmpObj_SetInput(obj.get(), block.data(), static_cast<unsigned>(block.size()));
    char* out = qwCmpObj_Decompress(obj.get(), len);
    EXPECT_EQ(out, qwCmpObj_GetOutBuf(obj.get()));
    EXPECT_EQ(Bytes(out, out + len), data);

    // Several objects live side by side; destroying one leaves the others.
    ObjPtr second(qwCmpObj_Create());
    ObjPtr third(qwCmpObj_Create());
    ASSERT_TRUE(second && third);
    EXPECT_NE(qwCmpObj_GetWorkBuf(second.get()), qwCmpObj_GetWorkBuf(third.get()));
    const char* given = qwCmpObj_GetWorkBuf(second.get());
    second.reset();
    qwCmpObj_SetMethod(third.get(), 2);
    bool ok3 = false;
    EXPECT_EQ(decompressObj(third.get(), block, &ok3), data);
    // The next object takes the work area a destroyed one gave back, with
    // its old bytes, and decompresses into it as into a fresh one.
    ObjPtr fourth(qwCmpObj_Create());
    ASSERT_TRUE(fourth);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_EQ(qwCmpObj_GetWorkBuf(fourth.get()), given);
#endif
    (void)given;
    qwCmpObj_SetMethod(fourth.get(), 2);
    bool ok4 = false;
    EXPECT_EQ(decompressObj(fourth.get(), block, &ok4), data);
    EXPECT_TRUE(ok4);
    qwCmpObj_Destroy(nullptr);  // nothing to do
}

// An object's work areas are pages that an earlier object gave back, not
// cleared: a smaller block decompressed into what a larger one left gives
// exactly its own bytes and length, in one stage and in two.
TEST(Compress, WorkAreasTakenAgainHoldOnlyTheNewBlock) {
    const Bytes big = payload(0x100000, 21), small = payload(777, 22);
    for (const bool twoStage : {false, true}) {
        SCOPED_TRACE(twoStage ? "two stages" : "one stage");
        auto blockOf = [&](const Bytes& data) { return twoStage ? compressBy(2, compressBy(4, data)) : compressBy(4, data); };
        auto ready = [&](qwCmpObj* o) {
            qwCmpObj_SetTwoStage(o, twoStage ? 1 : 0);
            o->outer_method = 2;
            qwCmpObj_SetMethod(o, 4);
        };
        bool ok = false;
        {
            ObjPtr first(qwCmpObj_Create());
            ASSERT_TRUE(first);
            ready(first.get());
            ASSERT_EQ(decompressObj(first.get(), blockOf(big), &ok), big);
        }
        for (int round = 0; round < 3; ++round) {
            ObjPtr next(qwCmpObj_Create());
            ASSERT_TRUE(next);
            ready(next.get());
            const Bytes& data = round == 1 ? big : small;
            EXPECT_EQ(decompressObj(next.get(), blockOf(data), &ok), data) << round;
            EXPECT_TRUE(ok);
        }
    }
}

TEST(Compress, NullObjectMeansTheDefaultObject) {
    Bytes data = payload(5000, 4);
    Bytes block = compressBy(1, data);
    qwCmpObj_SetMethod(nullptr, 1);
    qwCmpObj_SetTwoStage(nullptr, 0);
    bool ok = false;
    EXPECT_EQ(decompressObj(nullptr, block, &ok), data);
    char* out = qwCmpObj_GetOutBuf(nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(qwCmpObj_GetWorkBuf(nullptr) + QWCMP_WORK_MEM_SIZE, out);
    EXPECT_EQ(std::memcmp(out, data.data(), data.size()), 0);
}

// Two-stage blocks as the block configurations combine them: the outer
// (first) method over the inner one.
TEST(Compress, TwoStageConfigurations) {
    const std::pair<unsigned, unsigned> configs[] = {{0, 0}, {1, 1}, {2, 1}, {2, 0}, {3, 1}, {3, 0},
                                                     {3, 3}, {3, 4}, {4, 4}, {2, 4}, {2, 3}, {2, 5}};
    ObjPtr obj(qwCmpObj_Create());
    ASSERT_TRUE(obj);
    qwCmpObj_SetTwoStage(obj.get(), 1);
    ASSERT_NE(obj->work_buf2, nullptr);
    EXPECT_EQ(obj->mid_buf, obj->work_buf2 + QWCMP_WORK_MEM_SIZE);
    for (const auto& [outer, inner] : configs) {
        SCOPED_TRACE(testing::Message() << outer << ">" << inner);
        Bytes data = payload(0x10000 + outer * 1000 + inner, outer * 10 + inner);
        Bytes block = compressBy(outer, compressBy(inner, data));
        obj->outer_method = static_cast<unsigned char>(outer);
        qwCmpObj_SetMethod(obj.get(), static_cast<unsigned char>(inner));
        bool ok = false;
        EXPECT_EQ(decompressObj(obj.get(), block, &ok), data);
        EXPECT_TRUE(ok);
        // Into a buffer of the caller that holds the input itself, as a
        // scan buffer does: the inner stage writes there, never into the
        // object's output buffer.
        std::vector<unsigned char> buf(QWCMP_OUT_CAPACITY, 0);
        std::copy(block.begin(), block.end(), buf.begin());
        std::memset(qwCmpObj_GetOutBuf(obj.get()), 0x5A, 64);
        qwCmpObj_SetInput(obj.get(), buf.data(), static_cast<unsigned>(block.size()));
        unsigned len = 0;
        ASSERT_TRUE(qwCmpObj_DecompressTo(obj.get(), buf.data(), len));
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), data);
        const char* own = qwCmpObj_GetOutBuf(obj.get());
        EXPECT_TRUE(std::all_of(own, own + 64, [](char c) { return c == 0x5A; }));
    }

    // The outer stage fails: null, length 0, and the inner stage never ran
    // (the output buffer is untouched).
    Bytes data = payload(4000, 9);
    Bytes block = compressBy(2, compressBy(1, data));
    std::memset(qwCmpObj_GetOutBuf(obj.get()), 0x5A, 64);
    obj->outer_method = 0;  // wrong outer method
    qwCmpObj_SetMethod(obj.get(), 1);
    bool ok = true;
    decompressObj(obj.get(), Bytes(block.begin(), block.end() - 3), &ok);
    EXPECT_FALSE(ok);
    const char* out = qwCmpObj_GetOutBuf(obj.get());
    EXPECT_TRUE(std::all_of(out, out + 64, [](char c) { return c == 0x5A; }));

    // The inner stage fails.
    obj->outer_method = 2;
    qwCmpObj_SetMethod(obj.get(), 3);
    decompressObj(obj.get(), block, &ok);
    EXPECT_FALSE(ok);
    std::vector<unsigned char> into(QWCMP_OUT_CAPACITY, 0);
    unsigned intoLen = 7;
    EXPECT_FALSE(qwCmpObj_DecompressTo(obj.get(), into.data(), intoLen));
    EXPECT_EQ(intoLen, 0u);

    // Back to one stage: the same object decompresses plain blocks again,
    // into a caller's buffer through its own output buffer.
    qwCmpObj_SetTwoStage(obj.get(), 0);
    qwCmpObj_SetMethod(obj.get(), 1);
    EXPECT_EQ(decompressObj(obj.get(), compressBy(1, data), &ok), data);
    const Bytes plain = compressBy(1, data);
    std::copy(plain.begin(), plain.end(), into.begin());
    qwCmpObj_SetInput(obj.get(), into.data(), static_cast<unsigned>(plain.size()));
    ASSERT_TRUE(qwCmpObj_DecompressTo(obj.get(), into.data(), intoLen));
    EXPECT_EQ(Bytes(into.begin(), into.begin() + intoLen), data);

    // A two-stage flag set without its second work area fails cleanly.
    ObjPtr bare(qwCmpObj_Create());
    ASSERT_TRUE(bare);
    bare->two_stage = 1;
    bare->outer_method = 2;
    qwCmpObj_SetMethod(bare.get(), 1);
    decompressObj(bare.get(), block, &ok);
    EXPECT_FALSE(ok);
}

// A one-stage block whose stored bytes lie in the object's own output area
// (where a scan buffer reads them) decompresses straight into the caller's
// buffer, for every method, to what the in-place decompression gives; a
// damaged one fails with length 0.
TEST(Compress, OneStageBlocksReadIntoTheOutputAreaGoStraightToTheCaller) {
    ObjPtr obj(qwCmpObj_Create());
    ASSERT_TRUE(obj);
    qwCmpObj_SetTwoStage(obj.get(), 0);
    for (unsigned method = 0; method < QWCMP_METHOD_COUNT; ++method) {
        SCOPED_TRACE(method);
        const Bytes data = payload(0x10000 + method * 333, 40 + method);
        const Bytes block = compressBy(method, data);
        qwCmpObj_SetMethod(obj.get(), static_cast<unsigned char>(method));
        unsigned char* area = reinterpret_cast<unsigned char*>(qwCmpObj_GetOutBuf(obj.get()));
        std::copy(block.begin(), block.end(), area);
        qwCmpObj_SetInput(obj.get(), area, static_cast<unsigned>(block.size()));
        std::vector<unsigned char> into(QWCMP_OUT_CAPACITY, 0xA5);
        unsigned len = 0;
        ASSERT_TRUE(qwCmpObj_DecompressTo(obj.get(), into.data(), len));
        EXPECT_EQ(Bytes(into.begin(), into.begin() + len), data);
        // The stored bytes were read where they lay, not overwritten first.
        EXPECT_TRUE(std::equal(block.begin(), block.end(), area));
        // The same block decompressed over its own stored bytes.
        std::vector<unsigned char> inPlace(QWCMP_OUT_CAPACITY, 0);
        std::copy(block.begin(), block.end(), inPlace.begin());
        qwCmpObj_SetInput(obj.get(), inPlace.data(), static_cast<unsigned>(block.size()));
        unsigned placed = 0;
        ASSERT_TRUE(qwCmpObj_DecompressTo(obj.get(), inPlace.data(), placed));
        EXPECT_EQ(Bytes(inPlace.begin(), inPlace.begin() + placed), data);
        // Cut short: a failure, nothing produced.
        std::copy(block.begin(), block.end(), area);
        qwCmpObj_SetInput(obj.get(), area, static_cast<unsigned>(block.size() / 2));
        len = 9;
        EXPECT_FALSE(qwCmpObj_DecompressTo(obj.get(), into.data(), len));
        EXPECT_EQ(len, 0u);
    }
}

TEST(Compress, AdaptiveLevelSteps) {
    struct Row {
        int level, prevLevel;
        double ratio, prevRatio;
        int want;
    };
    const Row rows[] = {
        // The level went up last time.
        {10, 9, 0.6, 0.5, 11},   // q = 1.2 > 1 + 10/500: up
        {10, 9, 0.5, 0.5, 9},    // q = 1.0 < 1 + 10/1000: down
        {10, 9, 0.5075, 0.5, 10},  // q = 1.015, between the two: stays
        {22, 21, 0.9, 0.5, 22},  // capped at 22
        {5, 4, 0.5, 0.5, 5},     // floored at 5
        // The level stayed or went down.
        {10, 10, 0.4, 0.5, 11},  // q = 0.8 < 1 - 10/1000: up
        {10, 11, 0.5, 0.5, 9},   // q = 1.0 > 1 - 10/2000: down
        {10, 11, 0.4960, 0.5, 10},  // q = 0.992, between: stays
        {5, -1, 0.5, 1.0, 5},    // the first call: down, but not below 5
        {5, -1, 0.5, 0.25, 6},   // the first call, ratio doubled: up
    };
    for (const Row& r : rows)
        EXPECT_EQ(qwCmp_NextAdaptiveLevel(r.level, r.prevLevel, r.ratio, r.prevRatio), r.want)
            << r.level << " " << r.prevLevel << " " << r.ratio << " " << r.prevRatio;
}
