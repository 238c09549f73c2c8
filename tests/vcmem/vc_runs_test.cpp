// Runs of every layout family, laid out by hand as the documented layouts
// say, read back element by element; and the same runs made through the
// builder calls, which must give the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"
#include "vcmem/vc_access.h"
#include "vcmem/vc_mem.h"
#include "vcmem_fixture.h"

namespace {

using namespace vcmemtest;

struct Elem {
    uint64_t t;
    uint32_t seq;
    std::vector<uint8_t> stored;  // the element's bytes in the value array (scalar: one byte)
    std::vector<uint8_t> value;   // what the accessor gives (one byte per bit after unpacking)
};

struct RunRow {
    std::string name;
    uint8_t pattern;
    uint8_t xtag_type;
    uint8_t time_code;
    uint8_t seq_width;
    uint8_t format_bits;
    uint8_t block_flags;
    uint64_t base;
    uint32_t b;  // var byte count
    uint32_t var_flags;
    std::vector<Elem> elems;  // every stored element, hidden ones included
    std::vector<uint8_t> data;  // the data area laid out by hand
    uint8_t first_val = 0, second_val = 0;
    uint64_t clock_first = 0;
    uint32_t clock_period = 0;
};

std::vector<uint8_t> V(std::initializer_list<uint8_t> l) { return l; }
std::vector<uint8_t> Rep(size_t n, uint8_t x) { return std::vector<uint8_t>(n, x); }
std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<uint8_t> Raw(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}
template <class T>
std::vector<uint8_t> Le(T x) {
    return Raw(&x, sizeof x);
}

std::vector<RunRow> Rows() {
    std::vector<RunRow> rows;
    const double d0 = 1.5, d1 = -2.25, d2 = 1e300;

    // Scalar, 2-byte deltas, odd count: times, 2 bytes of padding, sequence
    // numbers, values.
    rows.push_back({"scalar_d2_odd_seq", 0, 0, 1, 4, 0, 0, 100, 1, 0,
                    {{100, 7, V({0}), V({0})}, {105, 8, V({1}), V({1})}, {100 + 0xFFFF, 9, V({2}), V({2})}},
                    Bytes().u16(0).u16(5).u16(0xFFFF).u16(0).u32(7).u32(8).u32(9).bytes({0, 1, 2}).v});
    // Even count: no padding.
    rows.push_back({"scalar_d2_even", 0, 0, 1, 0, 0, 0, 0, 1, 0,
                    {{3, 0, V({3}), V({3})}, {4, 0, V({1}), V({1})}},
                    Bytes().u16(3).u16(4).bytes({3, 1}).v});
    // 32-bit times: the delta goes on the low word.
    rows.push_back({"scalar_d4_type0", 0, 0, 2, 0, 0, 0, 4000000000u, 1, 0,
                    {{4000000000u, 0, V({3}), V({3})}, {4000000100u, 0, V({1}), V({1})}},
                    Bytes().u32(0).u32(100).bytes({3, 1}).v});
    // 64-bit times, 4-byte delta: carry into the high word.
    rows.push_back({"scalar_d4_type1_carry", 0, 1, 2, 0, 0, 0, (uint64_t{1} << 32) | 0xFFFFFFF0u, 1, 0,
                    {{(uint64_t{2} << 32) | 0x10, 0, V({1}), V({1})}},
                    Bytes().u32(0x20).bytes({1}).v});
    // 8-byte deltas, high word first.
    rows.push_back({"scalar_d8", 0, 1, 3, 4, 0, 0, 5, 1, 0,
                    {{5, 1, V({0}), V({0})}, {5 + ((uint64_t{3} << 32) | 5), 2, V({1}), V({1})}},
                    Bytes().hl(0).hl((uint64_t{3} << 32) | 5).u32(1).u32(2).bytes({0, 1}).v});
    // Dynamic layout: a 4-byte number per element whatever width_info says;
    // values after the padded times and the numbers.
    rows.push_back({"scalar_dynamic_layout", 0, 0, 1, 0, QWR_VCMEM_DYNAMIC_LAYOUT, 0, 10, 1, 0,
                    {{10, 11, V({1}), V({1})}, {12, 12, V({0}), V({0})}, {14, 13, V({3}), V({3})}},
                    Bytes().u16(0).u16(2).u16(4).u16(0).u32(11).u32(12).u32(13).bytes({1, 0, 3}).v});
    // Hidden head and tail elements.
    rows.push_back({"scalar_extra_head_tail", 0, 0, 1, 0, 0, QWR_VCMEM_EXTRA_HEAD | QWR_VCMEM_EXTRA_TAIL, 0, 1, 0,
                    {{1, 0, V({1}), V({1})}, {2, 0, V({0}), V({0})}, {3, 0, V({1}), V({1})}, {4, 0, V({2}), V({2})}},
                    Bytes().u16(1).u16(2).u16(3).u16(4).bytes({1, 0, 1, 2}).v});
    // Toggle: times only; values alternate.
    {
        RunRow r{"toggle", 1, 0, 1, 0, 0, 0, 50, 1, 0,
                 {{50, 0, {}, V({1})}, {60, 0, {}, V({0})}, {70, 0, {}, V({1})}},
                 Bytes().u16(0).u16(10).u16(20).v};
        r.first_val = 1;
        r.second_val = 0;
        rows.push_back(r);
    }
    // Clock: first time (0, 10), period 5, values 1 and 0.
    {
        RunRow r{"clock", 3, 0, 0, 0, 0, 0, 0, 1, 0,
                 {{10, 0, {}, V({1})}, {15, 0, {}, V({0})}, {20, 0, {}, V({1})}},
                 Bytes().hl(10).u32(5).v};
        r.first_val = 1;
        r.second_val = 0;
        r.clock_first = 10;
        r.clock_period = 5;
        rows.push_back(r);
    }
    // Clock whose times cross 2^32.
    {
        RunRow r{"clock_carry", 3, 1, 0, 0, 0, 0, 0, 1, 0,
                 {{0xFFFFFFFEu, 0, {}, V({3})}, {0xFFFFFFFFu, 0, {}, V({2})}, {0x100000000u, 0, {}, V({3})}},
                 Bytes().hl(0xFFFFFFFEu).u32(1).v};
        r.first_val = 3;
        r.second_val = 2;
        r.clock_first = 0xFFFFFFFEu;
        r.clock_period = 1;
        rows.push_back(r);
    }
    // Bus, one byte per bit: values padded to 4, times, sequence numbers.
    rows.push_back({"bus_plain", 4, 0, 1, 4, 0, 0, 0, 3, 0,
                    {{0, 5, V({0, 1, 2}), V({0, 1, 2})}, {9, 6, V({3, 3, 0}), V({3, 3, 0})}},
                    Bytes().bytes({0, 1, 2, 3, 3, 0}).pad4().u16(0).u16(9).u32(5).u32(6).v});
    // Bus stored 2 bits per bit: {1, 0, 2, 3, 1} packs as E1 01.
    rows.push_back({"bus_packed", 4, 0, 2, 0, 0, 0, 0, 5, kPacked,
                    {{1, 0, V({0xE1, 0x01}), V({1, 0, 2, 3, 1})}, {2, 0, V({0xFF, 0x03}), V({3, 3, 3, 3, 3})}},
                    Bytes().bytes({0xE1, 0x01, 0xFF, 0x03}).u32(1).u32(2).v});
    // a/b planes: a = 0b101, b = 0b100: bits 0, 1, 2 are 1, 0, X; output X first.
    rows.push_back({"ab_bus_3", 5, 0, 2, 0, 0, 0, 0, 3, 0,
                    {{7, 0, Cat(Le<uint32_t>(5), Le<uint32_t>(4)), V({2, 0, 1})}},
                    Bytes().u32(5).u32(4).u32(7).v});
    // Two 32-bit groups: low 32 bits 1, top 8 bits Z.
    rows.push_back({"ab_bus_40", 5, 0, 1, 0, 0, 0, 0, 40, 0,
                    {{0, 0, Cat(Cat(Le<uint32_t>(0xFFFFFFFFu), Le<uint32_t>(0)), Cat(Le<uint32_t>(0), Le<uint32_t>(0xFF))),
                      Cat(Rep(8, 3), Rep(32, 1))}},
                    Bytes().u32(0xFFFFFFFFu).u32(0).u32(0).u32(0xFF).u16(0).u16(0).v});
    // c/d planes, 33 bits: bit 32 is X.
    rows.push_back({"cd_bus_33", 10, 0, 2, 0, 0, 0, 0, 33, 0,
                    {{4, 0, Cat(Cat(Le<uint32_t>(0), Le<uint32_t>(0)), Cat(Le<uint32_t>(1), Le<uint32_t>(1))),
                      Cat(V({2}), Rep(32, 0))}},
                    Bytes().u32(0).u32(0).u32(1).u32(1).u32(4).v});
    // VHDL nibbles {5, 10, 3} pack as A5 03.
    rows.push_back({"vhdl_bus", 6, 0, 2, 0, 0, 0, 0, 3, 0,
                    {{0, 0, V({0xA5, 0x03}), V({5, 10, 3})}},
                    Bytes().bytes({0xA5, 0x03}).pad4().u32(0).v});
    // a/b memory, 10 bits: a-bytes 0-1, b-bytes 2-3; bit 0 X, bit 9 1.
    rows.push_back({"ab_mem_10", 11, 0, 2, 0, 0, 0, 0, 10, 0,
                    {{0, 0, V({0x01, 0x02, 0x01, 0x00}), Cat(Cat(V({1}), Rep(8, 0)), V({2}))}},
                    Bytes().bytes({0x01, 0x02, 0x01, 0x00}).u32(0).v});
    // Compressed buses: two-bit and nibble forms.
    rows.push_back({"cmpr_2bit", 18, 0, 2, 0, 0, 0, 0, 5, 0,
                    {{3, 0, V({0xE1, 0x01}), V({1, 0, 2, 3, 1})}},
                    Bytes().bytes({0xE1, 0x01}).pad4().u32(3).v});
    rows.push_back({"cmpr_vhdl", 19, 0, 2, 0, 0, 0, 0, 3, 0,
                    {{3, 0, V({0xA5, 0x03}), V({5, 10, 3})}},
                    Bytes().bytes({0xA5, 0x03}).pad4().u32(3).v});
    // Second a/b form, 8 bits: one a-byte, one b-byte, 2 bytes of padding.
    rows.push_back({"ab_bus2_8", 20, 0, 2, 0, 0, 0, 0, 8, 0,
                    {{0, 0, V({0x0F, 0x00, 0, 0}), V({0, 0, 0, 0, 1, 1, 1, 1})}},
                    Bytes().bytes({0x0F, 0x00, 0, 0}).u32(0).v});
    // 40 bits: one word pair (low 32 bits 1), then the top 8 bits Z.
    rows.push_back({"ab_bus2_40", 20, 0, 2, 0, 0, 0, 0, 40, 0,
                    {{0, 0, Cat(Cat(Le<uint32_t>(0xFFFFFFFFu), Le<uint32_t>(0)), V({0x00, 0xFF, 0, 0})),
                      Cat(Rep(8, 3), Rep(32, 1))}},
                    Bytes().u32(0xFFFFFFFFu).u32(0).bytes({0x00, 0xFF, 0, 0}).u32(0).v});
    // 44 bits: the top 12 bits in the short a/b form.
    rows.push_back({"cd_bus2_44", 21, 0, 2, 0, 0, 0, 0, 44, 0,
                    {{0, 0, Cat(Rep(8, 0), Cat(Le<uint16_t>(0x0FFF), Le<uint16_t>(0))), Cat(Rep(12, 1), Rep(32, 0))}},
                    Bytes().zeros(8).u16(0x0FFF).u16(0).u32(0).v});
    // 50 bits: two word pairs (the top 18 bits in the second).
    rows.push_back({"ab_bus2_50", 20, 0, 2, 0, 0, 0, 0, 50, 0,
                    {{0, 0,
                      Cat(Cat(Le<uint32_t>(0), Le<uint32_t>(0xFFFFFFFFu)), Cat(Le<uint32_t>(0x3FFFF), Le<uint32_t>(0x3FFFF))),
                      Cat(Rep(18, 2), Rep(32, 3))}},
                    Bytes().u32(0).u32(0xFFFFFFFFu).u32(0x3FFFF).u32(0x3FFFF).u32(0).v});
    // 64 bits: two word pairs.
    rows.push_back({"cd_bus2_64", 21, 0, 2, 0, 0, 0, 0, 64, 0,
                    {{0, 0, Cat(Cat(Le<uint32_t>(1), Le<uint32_t>(0)), Rep(8, 0)), Cat(Rep(63, 0), V({1}))}},
                    Bytes().u32(1).u32(0).zeros(8).u32(0).v});
    // Real: 8-byte values; 2-byte deltas with an odd count are padded.
    rows.push_back({"real", 32, 0, 1, 4, 0, 0, 0, 8, 0,
                    {{0, 1, Le(d0), Le(d0)}, {1, 2, Le(d1), Le(d1)}, {2, 3, Le(d2), Le(d2)}},
                    Bytes().f64(d0).f64(d1).f64(d2).u16(0).u16(1).u16(2).u16(0).u32(1).u32(2).u32(3).v});
    // Elements moved as they are: coverage (16), instance (a pointer), list
    // (a count and two pointers), method (4), method sequence (28).
    rows.push_back({"coverage", 13, 0, 2, 0, 0, 0, 0, 16, 0,
                    {{0, 0, Rep(16, 0xAB), Rep(16, 0xAB)}, {8, 0, Rep(16, 0xCD), Rep(16, 0xCD)}},
                    Bytes().raw(Rep(16, 0xAB).data(), 16).raw(Rep(16, 0xCD).data(), 16).u32(0).u32(8).v});
    constexpr uint32_t P = sizeof(void*), L = 4 + 2 * P;
    rows.push_back({"instance", 15, 0, 2, 0, 0, 0, 0, P, 0,
                    {{6, 0, Rep(P, 77), Rep(P, 77)}},
                    Bytes().raw(Rep(P, 77).data(), P).u32(6).v});
    rows.push_back({"list", 16, 0, 1, 0, 0, 0, 0, L, 0,
                    {{6, 0, Rep(L, 9), Rep(L, 9)}},
                    Bytes().raw(Rep(L, 9).data(), L).u16(6).u16(0).v});
    rows.push_back({"method", 29, 0, 2, 4, 0, 0, 0, 4, 0,
                    {{6, 3, Le<uint32_t>(5), Le<uint32_t>(5)}},
                    Bytes().u32(5).u32(6).u32(3).v});
    rows.push_back({"method_seq", 30, 0, 2, 0, 0, 0, 0, 40, 0,
                    {{6, 0, Rep(40, 4), Rep(40, 4)}},
                    Bytes().raw(Rep(40, 4).data(), 40).u32(6).v});
    return rows;
}

qwrVCMemHdr* HandBuilt(qwrVCRegions& regions, const RunRow& r) {
    qwrVCMemHdr* b = qwrVCMemAllocRun(&regions, QWR_VM_VALUE_CHANGE, QWR_VCMEM_HDR_SIZE + r.data.size() + 8);
    b->vc_elem_count = static_cast<uint32_t>(r.elems.size());
    b->pattern_style = r.pattern;
    b->xtag_type = r.xtag_type;
    b->format_info = static_cast<uint8_t>(r.time_code | r.format_bits);
    b->width_info = static_cast<uint8_t>((r.xtag_type ? 8 : 4) | (r.seq_width << 4));
    b->block_flags = r.block_flags;
    b->base_xtag = U2(r.base);
    b->first_val = r.first_val;
    b->second_val = r.second_val;
    std::memcpy(qwrVCMemData(b), r.data.data(), r.data.size());
    return b;
}

TEST(VCMemRuns, HandBuiltRunsReadBackElementByElement) {
    FakeServices svc;
    qwrVCMemAccess acc(&svc);
    for (const RunRow& r : Rows()) {
        SCOPED_TRACE(r.name);
        TestVar var(r.b, r.var_flags);
        qwrVCMemHdr* b = HandBuilt(acc.Regions(), r);
        const uint32_t first = qwrVCMemHdr::GetFirstRealIdx(b);
        const uint32_t last = qwrVCMemHdr::GetLastRealIdx(b);
        ASSERT_EQ(qwrVCMemHdr::GetRealCount(b), last - first + 1);
        for (uint32_t i = first; i <= last; ++i) {
            SCOPED_TRACE(i);
            const Elem& e = r.elems[i];
            uint2 t{};
            unsigned char* val = nullptr;
            unsigned seq = 99;
            ASSERT_EQ(acc.GetXTagValSeqNumByVCMemIdx(&var.v, &t, &val, &seq, b, i), 0);
            EXPECT_EQ(U64(t), e.t);
            EXPECT_EQ(seq, e.seq);
            ASSERT_NE(val, nullptr);
            EXPECT_EQ(std::vector<uint8_t>(val, val + e.value.size()), e.value);

            uint2 t2{};
            ASSERT_EQ(acc.GetXTagByVCMemIdx(&var.v, &t2, b, i), 0);
            EXPECT_EQ(U64(t2), e.t);

            unsigned char* sentinel = reinterpret_cast<unsigned char*>(&t2);
            unsigned char* drawn = sentinel;
            acc._Draw_GetVC(&var.v, &drawn, b, i);
            if (r.pattern == 15 || r.pattern == 29 || r.pattern == 30) {
                EXPECT_EQ(drawn, sentinel);  // drawing does not show these patterns
            } else {
                ASSERT_NE(drawn, sentinel);
                EXPECT_EQ(std::vector<uint8_t>(drawn, drawn + e.value.size()), e.value);
            }
        }
        qwrVCMemFreeRun(&acc.Regions(), b);
    }
}

TEST(VCMemRuns, BuilderLaysOutEveryFamilyAsByHand) {
    qwrVCRegions regions;
    for (const RunRow& r : Rows()) {
        SCOPED_TRACE(r.name);
        qwrVCRunShape shape;
        shape.pattern = r.pattern;
        shape.xtag_type = r.xtag_type;
        shape.time_code = r.time_code;
        shape.full_width = r.xtag_type ? 8 : 4;
        shape.seq_width = r.seq_width;
        shape.format_bits = r.format_bits;
        shape.elem_size = qwrVCMemElemSize(r.pattern, r.b, (r.var_flags & kPacked) != 0);
        const uint32_t n = static_cast<uint32_t>(r.elems.size());
        qwrVCMemHdr* b = qwrVCMemNewRun(&regions, QWR_VM_VALUE_CHANGE, shape, n);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->vc_elem_count, n);
        EXPECT_EQ(b->vm_idx, QWR_VM_VALUE_CHANGE);
        b->block_flags = r.block_flags;
        b->base_xtag = U2(r.base);
        b->first_val = r.first_val;
        b->second_val = r.second_val;
        qwrVCMemLayout L = qwrVCMemComputeLayout(b, shape.elem_size);
        ASSERT_TRUE(L.ok);
        ASSERT_EQ(L.size, r.data.size());
        if (r.pattern == QWR_PAT_CLOCK) qwrVCMemSetClock(b, U2(r.clock_first), r.clock_period);
        for (uint32_t i = 0; i < n; ++i) {
            const Elem& e = r.elems[i];
            if (L.time_width) {
                ASSERT_EQ(qwrVCMemWriteXTag(b, qwrVCMemXTagArea(b, L), L.time_width, i, U2(e.t)), 0);
            }
            if (!e.stored.empty()) {
                ASSERT_EQ(e.stored.size(), L.elem_size);
                std::memcpy(qwrVCMemValAt(b, L, i), e.stored.data(), e.stored.size());
            }
            if (L.seq_width) qwrVCStore32(qwrVCMemSeqAt(b, L, i), e.seq);
        }
        EXPECT_EQ(std::vector<uint8_t>(qwrVCMemData(b), qwrVCMemData(b) + L.size), r.data);
    }
    // Closing the regions frees every run.
}

TEST(VCMemRuns, HeaderIsFullWidthAndFixedInSize) {
    EXPECT_EQ(QWR_VCMEM_HDR_SIZE % 8, 0u);
    EXPECT_EQ(sizeof(((qwrVCMemHdr*)nullptr)->prev_vc_mem), sizeof(void*));
    EXPECT_EQ(sizeof(((qwrVCMemHdr*)nullptr)->owner_node), sizeof(void*));
    EXPECT_EQ(offsetof(qwrVCMemHdr, vc_elem_count), 3 * sizeof(void*));
    EXPECT_EQ(QWR_VCMEM_PTR_SIZE, sizeof(char*));
    EXPECT_EQ(qwrVCMemElemSize(QWR_PAT_RAW_STRING, 4, false), sizeof(char*));
}

TEST(VCMemRuns, RunsWithoutRealElementsAreRefused) {
    FakeServices svc;
    qwrVCMemAccess acc(&svc);
    TestVar var(1);
    struct Case {
        uint32_t count;
        uint8_t flags;
    };
    for (Case c : {Case{1, QWR_VCMEM_EXTRA_HEAD}, Case{1, QWR_VCMEM_DUMMY_HEAD}, Case{2, 0x06}, Case{0, 0}}) {
        qwrVCRunShape shape;
        shape.time_code = QWR_VCMEM_TIME_D4;
        qwrVCMemHdr* b = qwrVCMemNewRun(&acc.Regions(), 0, shape, c.count);
        ASSERT_NE(b, nullptr);
        b->block_flags = c.flags;
        EXPECT_EQ(qwrVCMemHdr::GetRealCount(b), 0u);
        uint2 t{};
        unsigned char* v = nullptr;
        unsigned seq = 0;
        EXPECT_EQ(acc.GetXTagValSeqNumByVCMemIdx(&var.v, &t, &v, &seq, b, 0), -1);
    }
    uint2 t{};
    unsigned char* v = nullptr;
    EXPECT_EQ(acc.GetXTagValSeqNumByVCMemIdx(&var.v, &t, &v, nullptr, nullptr, 0), -1);
    qwrVCMemHdr dummy{};
    dummy.vc_elem_count = 1;
    dummy.block_flags = QWR_VCMEM_DUMMY_HEAD;
    EXPECT_TRUE(qwrVCMemHdr::IsDummy(&dummy));
    dummy.vc_elem_count = 2;
    EXPECT_FALSE(qwrVCMemHdr::IsDummy(&dummy));
}

TEST(VCMemRuns, DeltaWidthsMustFit) {
    qwrVCRegions regions;
    qwrVCRunShape shape;
    shape.time_code = QWR_VCMEM_TIME_D2;
    qwrVCMemHdr* b = qwrVCMemNewRun(&regions, 0, shape, 2);
    b->base_xtag = U2(1000);
    unsigned char* x = qwrVCMemData(b);
    EXPECT_EQ(qwrVCMemWriteXTag(b, x, 2, 0, U2(1000 + 0xFFFF)), 0);
    EXPECT_EQ(qwrVCMemWriteXTag(b, x, 2, 1, U2(1000 + 0x10000)), -1);  // does not fit 2 bytes
    EXPECT_EQ(qwrVCMemWriteXTag(b, x, 2, 1, U2(999)), -1);             // before the base
    EXPECT_EQ(qwrVCMemWriteXTag(b, x, 4, 0, U2(1000 + 0x100000000ull)), -1);
    // Shapes that name no layout give no run.
    qwrVCRunShape bad;
    bad.pattern = QWR_PAT_BUS;
    bad.time_code = 0;  // a bus run needs a time array
    EXPECT_EQ(qwrVCMemNewRun(&regions, 0, bad, 1), nullptr);
    bad.pattern = 2;  // never occurs in a block
    bad.time_code = QWR_VCMEM_TIME_D4;
    EXPECT_EQ(qwrVCMemNewRun(&regions, 0, bad, 1), nullptr);
    // A size beyond what a run may take is refused, not attempted.
    qwrVCRunShape huge;
    huge.pattern = QWR_PAT_MDA;
    huge.time_code = QWR_VCMEM_TIME_D8;
    huge.elem_size = qwrVCMemElemSize(QWR_PAT_MDA, 0xFFFFFFFFu, false);
    EXPECT_EQ(qwrVCMemNewRun(&regions, 0, huge, 0xFFFFFFFFu), nullptr);
}

TEST(VCMemRuns, BadTimeTypeOrWidthIsReportedAndRefused) {
    FakeServices svc;
    qwrVCMemAccess acc(&svc);
    TestVar var(3);
    qwrVCRunShape shape;
    shape.pattern = QWR_PAT_BUS;
    shape.time_code = QWR_VCMEM_TIME_D4;
    shape.elem_size = 3;
    qwrVCMemHdr* b = qwrVCMemNewRun(&acc.Regions(), 0, shape, 1);
    b->xtag_type = 2;
    uint2 t{};
    unsigned char* v = nullptr;
    unsigned seq = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(acc.GetXTagValSeqNumByVCMemIdx(&var.v, &t, &v, &seq, b, 0), -1);
    EXPECT_EQ(acc.GetXTagByVCMemIdx(&var.v, &t, b, 0), -1);
    b->xtag_type = 0;
    b->format_info = 5;  // no such time code
    EXPECT_EQ(acc.GetXTagValSeqNumByVCMemIdx(&var.v, &t, &v, &seq, b, 0), -1);
    b->format_info = QWR_VCMEM_TIME_D4;
    b->pattern_style = 2;  // never in a block
    EXPECT_EQ(acc.GetXTagValSeqNumByVCMemIdx(&var.v, &t, &v, &seq, b, 0), -1);
    EXPECT_EQ(acc.GetXTagByVCMemIdx(&var.v, &t, b, 0), -1);
    b->pattern_style = QWR_PAT_CMPR_NOVAL;
    EXPECT_EQ(acc.GetXTagByVCMemIdx(&var.v, &t, b, 0), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("*WARN* Can not get correct value change.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("*WARN* Can not get correct Pattern type.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("*WARN* The value changes stored in the QWAX file may not be correct.\n"), std::string::npos);
    EXPECT_NE(err.find("*WARN* The data stored in the QWAX file is not correct. \n"), std::string::npos);
}

TEST(VCMemRuns, ScalarDeltaCycleLayout) {
    FakeServices svc;
    qwrVCMemAccess acc(&svc);
    Bytes d;
    d.u16(0).u16(4).u16(8).u16(0);  // times, padded
    d.u32(1).u32(2).u32(3);         // delta cycles
    d.u32(10).u32(20).u32(30);      // group ids
    d.bytes({1, 0, 2});             // values
    qwrVCMemHdr* b = qwrVCMemAllocRun(&acc.Regions(), 0, QWR_VCMEM_HDR_SIZE + d.v.size());
    b->vc_elem_count = 3;
    b->format_info = QWR_VCMEM_TIME_D2;
    b->block_flags = QWR_VCMEM_GROUP_IDS;  // a run of the delta-cycle-and-group-id form
    b->base_xtag = U2(100);
    std::memcpy(qwrVCMemData(b), d.v.data(), d.v.size());
    for (unsigned i = 0; i < 3; ++i) {
        uint2 t{};
        unsigned dc = 0, gid = 0;
        unsigned char* v = nullptr;
        ASSERT_EQ(acc.GetXTagDCGIdValByVCMemIdx(nullptr, &t, &dc, &gid, &v, b, i), 0);
        EXPECT_EQ(U64(t), 100 + 4 * i);
        EXPECT_EQ(dc, i + 1);
        EXPECT_EQ(gid, 10 * (i + 1));
        const uint8_t values[] = {1, 0, 2};
        EXPECT_EQ(*v, values[i]);
    }
    // Without the mark the run is an ordinary one: its values follow its
    // times, and it keeps no delta cycle or group id.
    b->block_flags = 0;
    for (unsigned i = 0; i < 3; ++i) {
        uint2 t{};
        unsigned dc = 77, gid = 77;
        unsigned char* v = nullptr;
        ASSERT_EQ(acc.GetXTagDCGIdValByVCMemIdx(nullptr, &t, &dc, &gid, &v, b, i), 0);
        EXPECT_EQ(U64(t), 100 + 4 * i);
        EXPECT_EQ(v, qwrVCMemData(b) + 8 + i);
        EXPECT_EQ(dc, 77u);
        EXPECT_EQ(gid, 77u);
    }
    b->pattern_style = QWR_PAT_TOGGLE;  // not a delta-cycle pattern
    uint2 t{};
    unsigned char* v = nullptr;
    EXPECT_EQ(acc.GetXTagDCGIdValByVCMemIdx(nullptr, &t, nullptr, nullptr, &v, b, 0), -1);
}

}  // namespace

namespace {

TEST(VCMemRegions, RunsAreOwnedByTheFileRegions) {
    qwrVCRegions regions;
    qwrVCRunShape shape;
    shape.pattern = QWR_PAT_BUS;
    shape.time_code = QWR_VCMEM_TIME_D4;
    shape.elem_size = 4;
    // A var's chain, unloaded block by block.
    qwrVCMemHdr* head = nullptr;
    qwrVCMemHdr* tail = nullptr;
    for (int k = 0; k < 3; ++k) {
        qwrVCMemHdr* b = qwrVCMemNewRun(&regions, QWR_VM_VALUE_CHANGE, shape, 10);
        ASSERT_NE(b, nullptr);
        if (tail) {
            tail->next_vc_mem = b;
            b->prev_vc_mem = tail;
        } else {
            head = b;
        }
        tail = b;
    }
    qwrVCMemFreeChain(&regions, head);
    // Runs of reader-made vars come from their own region; closing a region
    // releases whatever is still in it.
    qwrVCMemHdr* dyn = qwrVCMemNewRun(&regions, QWR_VM_DYNAMIC, shape, 5);
    ASSERT_NE(dyn, nullptr);
    EXPECT_EQ(dyn->vm_idx, QWR_VM_DYNAMIC);
    EXPECT_NE(regions.Get(QWR_VM_DYNAMIC), nullptr);
    qwrVCMemNewRun(&regions, QWR_VM_VALUE_CHANGE, shape, 7);  // left for the close
    regions.Close(QWR_VM_DYNAMIC);
    EXPECT_EQ(regions.Get(QWR_VM_DYNAMIC), nullptr);
    EXPECT_EQ(regions.InitVm(QWR_VM_SLOTS), nullptr);  // no such slot
    EXPECT_EQ(qwrVCMemAllocRun(&regions, QWR_VM_SLOTS, 64), nullptr);
    // The rest goes with the regions (the leak checker would see it otherwise).
}

// Empty headers: cleared, stamped with their region slot, never across a
// page; one given back is the next one handed out; when every header of a
// page has come back the page goes back to the system (it reads as zero);
// a header given back twice is refused and handed out once only. Both with
// one slab (a free page is cleared in place) and with more (it is given back).
TEST(VCMemRegions, EmptyHeadersAreReusedAndWholePagesGoBack) {
    for (const size_t pages : {size_t{3}, size_t{40}}) {
        SCOPED_TRACE(pages);
        auto r = qwrtest::RunInChild([pages] {
            qwrVCRegions regions;
            const size_t page = platPageSize();
            const size_t perPage = page / QWR_VCMEM_HDR_SIZE;
            std::vector<qwrVCMemHdr*> hs;
            bool ok = true;
            for (size_t k = 0; k < pages * perPage + 5; ++k) {
                qwrVCMemHdr* h = qwrVCMemNewEmptyHeader(&regions, k % 2 ? QWR_VM_DYNAMIC : QWR_VM_VALUE_CHANGE);
                if (!h) return (void)printf("null ");
                const auto at = reinterpret_cast<uintptr_t>(h);
                qwrVCMemHdr clear{};
                clear.vm_idx = h->vm_idx;
                ok = ok && at % 8 == 0 && at % page + QWR_VCMEM_HDR_SIZE <= page &&
                     std::memcmp(h, &clear, sizeof clear) == 0 && h->vm_idx == (k % 2 ? QWR_VM_DYNAMIC : QWR_VM_VALUE_CHANGE) &&
                     regions.Get(h->vm_idx) != nullptr;
                std::memset(reinterpret_cast<unsigned char*>(h) + 8, 0xA5, QWR_VCMEM_HDR_SIZE - 8);  // used as a chain block is
                hs.push_back(h);
            }
            printf("%d ", ok);
            // Every header of the first one's page, given back.
            const uintptr_t first = reinterpret_cast<uintptr_t>(hs[0]) / page;
            size_t given = 0;
            for (qwrVCMemHdr* h : hs)
                if (reinterpret_cast<uintptr_t>(h) / page == first) {
                    qwrVCMemFreeRun(&regions, h);
                    ++given;
                }
            const auto* bytes = reinterpret_cast<const unsigned char*>(hs[0]);
            bool zero = true;
            for (size_t i = 0; i < QWR_VCMEM_HDR_SIZE; ++i) zero = zero && bytes[i] == 0;
            printf("%d %d ", given + 1 >= perPage && given <= perPage, zero);
            // A header of another page given back is handed out again (cleared)
            // before a new page is carved: the freed page has room for perPage.
            qwrVCMemHdr* last = hs.back();
            qwrVCMemFreeRun(&regions, last);
            qwrVCMemHdr* again = nullptr;
            for (size_t k = 0; k <= perPage && !again; ++k) {
                qwrVCMemHdr* h = qwrVCMemNewEmptyHeader(&regions, QWR_VM_VALUE_CHANGE);
                if (h == last) again = h;
            }
            printf("%d %d ", again != nullptr, again && again->blk_idx == 0 && again->vm_idx == QWR_VM_VALUE_CHANGE);
            // Given back twice: the second is refused, the header comes out once.
            qwrVCMemFreeRun(&regions, again);
            qwrVCMemFreeRun(&regions, again);
            qwrVCMemHdr* x = qwrVCMemNewEmptyHeader(&regions, QWR_VM_VALUE_CHANGE);
            qwrVCMemHdr* y = qwrVCMemNewEmptyHeader(&regions, QWR_VM_VALUE_CHANGE);
            printf("%d", x == again && y != again && y != nullptr);
            // The rest goes with the regions.
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "1 1 1 1 1 1");
    }
}

// The slab of a closed file's empty headers is kept and taken by the next
// file's pool: every byte of it, the words before the headers included,
// reads as zero again however the last file left it.
TEST(VCMemRegions, EmptyHeaderSlabTakenAgainReadsAsZero) {
    auto r = qwrtest::RunInChild([] {
        const size_t page = platPageSize();
        const size_t perPage = (page - 8) / QWR_VCMEM_HDR_SIZE;
        constexpr size_t kPages = 16;
        unsigned char* base = nullptr;
        {
            qwrVCRegions regions;
            std::vector<qwrVCMemHdr*> hs;
            for (size_t k = 0; k < kPages * perPage; ++k) {
                qwrVCMemHdr* h = qwrVCMemNewEmptyHeader(&regions, QWR_VM_VALUE_CHANGE);
                if (!h) return (void)printf("null");
                hs.push_back(h);
            }
            base = reinterpret_cast<unsigned char*>(hs[0]) - 8;
            // Every byte of the slab written, and half of the headers given
            // back (their pages stay, with links in them).
            std::memset(base, 0xA5, kPages * page);
            for (size_t k = 0; k < hs.size(); k += 2) qwrVCMemFreeRun(&regions, hs[k]);
        }
        qwrVCRegions next;
        qwrVCMemHdr* h = qwrVCMemNewEmptyHeader(&next, QWR_VM_VALUE_CHANGE);
        const auto* bytes = reinterpret_cast<const unsigned char*>(base);
        bool zero = true;
        for (size_t i = 0; i < kPages * page; ++i) zero = zero && bytes[i] == 0;
        printf("%d %d", reinterpret_cast<unsigned char*>(h) == base + 8, zero);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1 1");
}

// Headers of many slabs, given back in a shuffled order between region
// blocks that are freed too, are each found in their own slab and page:
// none is refused, none is handed out twice, and taken again they are the
// very same headers, cleared.
TEST(VCMemRegions, EmptyHeadersOfManySlabsComeBackInAnyOrder) {
    auto r = qwrtest::RunInChild([] {
        qwrVCRegions regions;
        const size_t perSlab = 16 * ((platPageSize() - 8) / QWR_VCMEM_HDR_SIZE);
        const size_t n = 9 * perSlab;  // nine slabs, full
        std::vector<qwrVCMemHdr*> hs, blocks;
        for (size_t k = 0; k < n; ++k) {
            qwrVCMemHdr* h = qwrVCMemNewEmptyHeader(&regions, QWR_VM_VALUE_CHANGE);
            if (!h) return (void)printf("null");
            h->blk_idx = static_cast<uint32_t>(k + 1);
            hs.push_back(h);
            if (k % 97 == 0) blocks.push_back(qwrVCMemAllocRun(&regions, QWR_VM_VALUE_CHANGE, 64 + k % 300));
        }
        const std::set<qwrVCMemHdr*> all(hs.begin(), hs.end());
        std::vector<qwrVCMemHdr*> order = hs;
        std::shuffle(order.begin(), order.end(), std::mt19937(20));
        auto cleared = [](const qwrVCMemHdr* h) {
            qwrVCMemHdr c{};
            c.vm_idx = QWR_VM_VALUE_CHANGE;
            return std::memcmp(h, &c, sizeof c) == 0;
        };
        std::set<qwrVCMemHdr*> out(all);  // handed out now
        bool ok = all.size() == n;
        size_t k = 0;
        // Half back, region blocks freed between them; then as many taken
        // again, each one that was given back.
        for (; k < n / 2; ++k) {
            qwrVCMemFreeRun(&regions, order[k]);
            out.erase(order[k]);
            if (k % 50 == 0 && !blocks.empty()) {
                qwrVCMemFreeRun(&regions, blocks.back());
                blocks.pop_back();
            }
        }
        for (size_t i = 0; i < n / 2; ++i) {
            qwrVCMemHdr* h = qwrVCMemNewEmptyHeader(&regions, QWR_VM_VALUE_CHANGE);
            ok = ok && h && all.count(h) && out.insert(h).second && cleared(h);
        }
        printf("%d ", ok);
        // Everything back (the rest, the taken ones, the blocks), then all
        // taken again: the same headers, no new slab.
        for (qwrVCMemHdr* h : std::vector<qwrVCMemHdr*>(out.begin(), out.end())) qwrVCMemFreeRun(&regions, h);
        for (qwrVCMemHdr* b : blocks) qwrVCMemFreeRun(&regions, b);
        std::set<qwrVCMemHdr*> again;
        for (size_t i = 0; i < n; ++i) {
            qwrVCMemHdr* h = qwrVCMemNewEmptyHeader(&regions, QWR_VM_VALUE_CHANGE);
            ok = ok && h && all.count(h) && again.insert(h).second && cleared(h);
        }
        printf("%d", ok && again == all);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1 1");
}

}  // namespace
