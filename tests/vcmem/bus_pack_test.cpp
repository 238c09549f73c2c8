// Packing of bus values and unpacking of every packed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "vcmem/vc_bus_pack.h"
#include "vcmem/vc_mem.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Packs one-byte-per-bit values into a/b planes (plane bit i is value bit i
// counted from the least significant, which is the last output byte).
Bytes ToPlanes(const Bytes& msb_first) {
    size_t n = msb_first.size();
    Bytes planes(((n + 31) / 32) * 8, 0);
    for (size_t i = 0; i < n; ++i) {
        uint8_t v = msb_first[n - 1 - i];
        uint32_t a = (v == 1 || v == 2), b = (v == 2 || v == 3);
        size_t g = (i / 32) * 8;
        uint32_t aw, bw;
        std::memcpy(&aw, &planes[g], 4);
        std::memcpy(&bw, &planes[g + 4], 4);
        aw |= a << (i % 32);
        bw |= b << (i % 32);
        std::memcpy(&planes[g], &aw, 4);
        std::memcpy(&planes[g + 4], &bw, 4);
    }
    return planes;
}

Bytes ToABMem(const Bytes& msb_first) {
    size_t n = msb_first.size(), k = (n + 7) / 8;
    Bytes planes(2 * k, 0);
    for (size_t i = 0; i < n; ++i) {
        uint8_t v = msb_first[n - 1 - i];
        if (v == 1 || v == 2) planes[i / 8] |= 1 << (i % 8);
        if (v == 2 || v == 3) planes[k + i / 8] |= 1 << (i % 8);
    }
    return planes;
}

Bytes Random4State(std::mt19937& rng, size_t n) {
    Bytes v(n);
    for (auto& x : v) x = rng() % 4;
    return v;
}

TEST(BusPack, TwoBitForm) {
    Bytes v = {1, 0, 2, 3, 1};
    __CompressBCNVC(v.data(), 5);
    EXPECT_EQ(v[0], 0xE1);
    EXPECT_EQ(v[1], 0x01);  // the unfilled high bits are 0
    Bytes out(5);
    DecompressBCNVC(5, v.data(), out.data());
    EXPECT_EQ(out, (Bytes{1, 0, 2, 3, 1}));

    Bytes untouched = {7, 7};
    __CompressBCNVC(untouched.data(), 0);
    EXPECT_EQ(untouched, (Bytes{7, 7}));

    std::mt19937 rng(3);
    for (unsigned n = 1; n <= 70; ++n) {
        Bytes orig = Random4State(rng, n), packed = orig;
        __CompressBCNVC(packed.data(), n);
        Bytes back(n);
        DecompressBCNVC(n, packed.data(), back.data());
        ASSERT_EQ(back, orig) << n;
        for (unsigned first = 0; first < n; first += 3) {
            unsigned count = std::min(5u, n - first);
            Bytes part(count);
            DecompressBCNVCByNBytes(first, count, packed.data(), part.data());
            EXPECT_EQ(part, Bytes(orig.begin() + first, orig.begin() + first + count)) << n << " " << first;
        }
    }
}

TEST(BusPack, PlaneForms) {
    // a = 0b101, b = 0b100: bits 0, 1, 2 are 1, 0, X; the output starts with X.
    uint32_t words[2] = {5, 4};
    Bytes out(3);
    DecompressBCNABVC(3, reinterpret_cast<uint8_t*>(words), out.data());
    EXPECT_EQ(out, (Bytes{2, 0, 1}));
    DecompressBCNCDVC(3, reinterpret_cast<uint8_t*>(words), out.data());
    EXPECT_EQ(out, (Bytes{2, 0, 1}));

    std::mt19937 rng(5);
    for (unsigned n : {1u, 7u, 8u, 9u, 31u, 32u, 33u, 40u, 64u, 95u, 1024u, 1029u}) {
        Bytes v = Random4State(rng, n);
        Bytes planes = ToPlanes(v), back(n);
        DecompressBCNABVC(n, planes.data(), back.data());
        ASSERT_EQ(back, v) << n;
        // Bits first..first+count-1 land in out[count-1] down to out[0]: the
        // slice of the full value that holds them.
        for (unsigned first = 0; first < n; first += 7) {
            unsigned count = std::min(40u, n - first);
            Bytes part(count);
            DecompressBCNABVCByNBytes(first, count, planes.data(), part.data());
            Bytes want(v.end() - first - count, v.end() - first);
            EXPECT_EQ(part, want) << n << " " << first;
            DecompressBCNCDVCByNBytes(first, count, planes.data(), part.data());
            EXPECT_EQ(part, want);
        }
    }

    // Short planes: 16-bit a and b words.
    uint16_t short_words[2] = {0x0F0F, 0x00FF};
    Bytes s(12);
    DecompressBCNAB2VC(12, reinterpret_cast<uint8_t*>(short_words), s.data());
    // bits 0-3: a=1 b=1 -> X; 4-7: a=0 b=1 -> Z; 8-11: a=1 b=0 -> 1.
    EXPECT_EQ(s, (Bytes{1, 1, 1, 1, 3, 3, 3, 3, 2, 2, 2, 2}));
}

TEST(BusPack, ABMemoryForm) {
    // Ten bits: a-bytes are bytes 0-1, b-bytes bytes 2-3.
    Bytes planes = {0x01, 0x02, 0x01, 0x00};
    Bytes out(10);
    DecompressBCNABMEMVC(10, planes.data(), out.data());
    EXPECT_EQ(out, (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 2}));

    std::mt19937 rng(9);
    for (unsigned n : {1u, 8u, 9u, 17u, 40u}) {
        Bytes v = Random4State(rng, n);
        Bytes p = ToABMem(v), back(n);
        DecompressBCNABMEMVC(n, p.data(), back.data());
        ASSERT_EQ(back, v) << n;
        for (unsigned first = 0; first < n; first += 3) {
            unsigned count = std::min(6u, n - first);
            Bytes part(count);
            DecompressBCNABMEMVCByNBytes(first, count, p.data(), part.data(), n);
            EXPECT_EQ(part, Bytes(v.end() - first - count, v.end() - first)) << n << " " << first;
        }
    }
    Bytes none = {9};
    DecompressBCNABMEMVCByNBytes(0, 0, planes.data(), none.data(), 10);
    EXPECT_EQ(none, Bytes{9});
}

TEST(BusPack, NibbleForm) {
    Bytes nibbles = {0xA5, 0x03};
    Bytes out(3);
    DecompressBCNVHDLVC(3, nibbles.data(), out.data());
    EXPECT_EQ(out, (Bytes{5, 10, 3}));
    Bytes part(2);
    DecompressBCNVHDLVCByNBytes(1, 2, nibbles.data(), part.data());
    EXPECT_EQ(part, (Bytes{10, 3}));
}

// The second a/b form (patterns 20 and 21) as a writer lays it out: the low
// 32k bits as word pairs, then the top r = b mod 32 bits as a/b memory bytes
// and 2 bytes of padding (r 1-8), as 16-bit a/b words (r 9-16), or as one
// more word pair (r 17-31).
Bytes ToAB2Form(const Bytes& msb_first) {
    const size_t n = msb_first.size(), r = n % 32, k = n / 32;
    auto bit = [&](size_t i, bool b_plane) {
        const uint8_t v = msb_first[n - 1 - i];
        return static_cast<uint32_t>(b_plane ? (v == 2 || v == 3) : (v == 1 || v == 2));
    };
    auto word = [&](size_t first, size_t count, bool b_plane) {
        uint32_t w = 0;
        for (size_t j = 0; j < count; ++j) w |= bit(first + j, b_plane) << j;
        return w;
    };
    Bytes out;
    auto put = [&](uint32_t w, size_t bytes) {
        for (size_t j = 0; j < bytes; ++j) out.push_back(static_cast<uint8_t>(w >> (8 * j)));
    };
    const size_t pairs = (r >= 1 && r <= 16) ? k : (n + 31) / 32;
    for (size_t g = 0; g < pairs; ++g) {
        const size_t count = std::min<size_t>(32, n - 32 * g);
        put(word(32 * g, count, false), 4);
        put(word(32 * g, count, true), 4);
    }
    if (r >= 1 && r <= 8) {
        put(word(32 * k, r, false), 1);
        put(word(32 * k, r, true), 1);
        put(0, 2);
    } else if (r >= 9 && r <= 16) {
        put(word(32 * k, r, false), 2);
        put(word(32 * k, r, true), 2);
    }
    return out;
}

// Every width from 1 bit to past two words, each with random, all-X and
// all-Z values: the element size the blocks reserve and the unpacked value.
TEST(BusPack, SecondPlaneFormOfEveryWidth) {
    std::mt19937 rng(11);
    for (unsigned n = 1; n <= 100; ++n) {
        for (int fill : {-1, 2, 3}) {
            const Bytes v = fill < 0 ? Random4State(rng, n) : Bytes(n, static_cast<uint8_t>(fill));
            const Bytes packed = ToAB2Form(v);
            ASSERT_EQ(qwrVCMemElemSize(QWR_PAT_AB_BUS2, n, false), packed.size()) << n;
            ASSERT_EQ(qwrVCMemElemSize(QWR_PAT_CD_BUS2, n, false), packed.size()) << n;
            Bytes back(n, 9);
            DecompressBCNAB2FormVC(n, packed.data(), back.data());
            ASSERT_EQ(back, v) << n << " fill " << fill;
        }
    }
}

TEST(BusPack, UnpackByCompressedStyle) {
    uint32_t words[2] = {5, 4};
    Bytes out(3);
    unsigned char* p = out.data();
    EXPECT_EQ(GetVCByCompressValue(&p, reinterpret_cast<uint8_t*>(words), 5, 3), 0);
    EXPECT_EQ(out, (Bytes{2, 0, 1}));
    EXPECT_EQ(GetVCByCompressValue(&p, reinterpret_cast<uint8_t*>(words), 10, 3), 0);
    Bytes nib = {0xA5, 0x03};
    EXPECT_EQ(GetVCByCompressValue(&p, nib.data(), 6, 3), 0);
    EXPECT_EQ(out, (Bytes{5, 10, 3}));
    Bytes mem = {0x01, 0x01};
    EXPECT_EQ(GetVCByCompressValue(&p, mem.data(), 11, 1), 0);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(GetVCByCompressValue(&p, nib.data(), 4, 3), -1);
    EXPECT_EQ(GetVCByCompressValue(nullptr, nib.data(), 6, 3), -1);
    EXPECT_EQ(GetVCByCompressValue(&p, nullptr, 6, 3), -1);
    unsigned char* null_buf = nullptr;
    EXPECT_EQ(GetVCByCompressValue(&null_buf, nib.data(), 6, 3), -1);
}

}  // namespace
