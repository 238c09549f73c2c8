// Vector, bus, compressed-bus and special-flag runs decoded one node at a
// time from blocks written by qwaxgen: the values as the block stores them
// (planes expanded, differences undone, byte order fixed), in the three
// byte orders; and damaged runs that must fail without reading past the
// block.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "decode_fixture.h"
#include "stored_values.h"
#include "qwrMinMaxAnalogVal.h"
#include "sys/workbuf.h"

namespace {

using namespace dectest;
using qwaxgen::VcChange;
using qwaxgen::VcRun;
using qwaxgen::VcSegment;

VcChange Planes(uint64_t t, std::vector<uint32_t> a, std::vector<uint32_t> b) { return qwaxgen::PlaneValue(t, a, b); }
VcChange FirstPlane(uint64_t t, std::vector<uint32_t> a) { return qwaxgen::FirstPlaneValue(t, a); }
VcChange Mem(uint64_t t, Bytes bytes, bool first_only = false) {
    VcChange c = qwaxgen::BusValue(t, bytes);
    c.first_plane_only = first_only;
    return c;
}
VcChange Nv(uint64_t t, uint8_t flag, VcChange v) {
    v.time = t;
    v.flag = flag;
    return v;
}

struct FormRow {
    const char* name;
    VcRun run;
    uint8_t block_pattern;
    uint64_t e;                 // stored bytes per value
    std::vector<Bytes> stored;  // expected, one per value change
};

// One row per plane form and the other bus forms; the expected values are
// the stored forms written out by hand.
std::vector<FormRow> FormRows() {
    std::vector<FormRow> rows;
    // a/b bus of 33 bits: two word pairs; a first plane only gets zero b words.
    rows.push_back({"AB33", qwaxgen::BusRun(5, 33, {Planes(1, {0x12345678, 1}, {0x0F, 0}), FirstPlane(4, {0xF0, 1})}), 5,
                    16, {Words({0x12345678, 0x0F, 1, 0}), Words({0xF0, 0, 1, 0})}});
    rows.push_back({"AB32", qwaxgen::BusRun(5, 32, {Planes(2, {0xDEADBEEF}, {0x1})}), 5, 8, {Words({0xDEADBEEF, 1})}});
    // Difference form: a full value XORed with the one before; a first plane
    // only keeps the second plane before it.
    rows.push_back({"AB24Diff",
                    qwaxgen::BusRun(24, 40, {Planes(1, {0x0F, 0x3}, {0x1, 0}), Planes(2, {0x05, 0x1}, {0x3, 0x2}),
                                             FirstPlane(3, {0xAA, 0x4})}),
                    5, 16,
                    {Words({0x0F, 1, 3, 0}), Words({0x05, 3, 1, 2}), Words({0xAA, 3, 4, 2})}});
    // c/d bus: each stored pair (first, second); the file holds the second first.
    rows.push_back({"CD40", qwaxgen::BusRun(10, 40, {Planes(5, {0x11, 0x22}, {0x33, 0x44}), FirstPlane(6, {0x55, 0x66})}),
                    10, 16, {Words({0x11, 0x33, 0x22, 0x44}), Words({0x55, 0, 0x66, 0})}});
    rows.push_back({"CD25Diff", qwaxgen::BusRun(25, 8, {Planes(1, {0xF0}, {0x0F}), Planes(2, {0x0F}, {0xF0})}), 10, 8,
                    {Words({0xF0, 0x0F}), Words({0x0F, 0xF0})}});
    // a/b memory of 12 bits: 2 a bytes then 2 b bytes.
    rows.push_back({"Mem12", qwaxgen::BusRun(11, 12, {Mem(1, {1, 2, 3, 4}), Mem(2, {9, 8}, true)}), 11, 4,
                    {{1, 2, 3, 4}, {9, 8, 0, 0}}});
    rows.push_back({"Mem26Diff", qwaxgen::BusRun(26, 12, {Mem(1, {1, 2, 3, 4}), Mem(2, {5, 6, 7, 8}), Mem(3, {9, 9}, true)}),
                    11, 4, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 7, 8}}});
    // Second forms: word pairs, then the remainder's units.
    rows.push_back({"AB2_40", qwaxgen::BusRun(20, 40, {Planes(1, {0xA1A2A3A4, 0xB5}, {0xC1C2C3C4, 0xD6}), FirstPlane(2, {7, 0x9})}),
                    20, 12, {Cat(Words({0xA1A2A3A4, 0xC1C2C3C4}), {0xB5, 0xD6, 0, 0}), Cat(Words({7, 0}), {0x9, 0, 0, 0})}});
    {
        uint16_t a = 0x1234, b = 0x5678;
        Bytes tail(4);
        std::memcpy(tail.data(), &a, 2);
        std::memcpy(tail.data() + 2, &b, 2);
        rows.push_back({"AB2_48", qwaxgen::BusRun(20, 48, {Planes(1, {1, 0x1234}, {2, 0x5678})}), 20, 12,
                        {Cat(Words({1, 2}), tail)}});
        rows.push_back({"CD2_48", qwaxgen::BusRun(21, 48, {Planes(1, {1, 0x1234}, {2, 0x5678})}), 21, 12,
                        {Cat(Words({1, 2}), tail)}});
    }
    rows.push_back({"AB2_56", qwaxgen::BusRun(20, 56, {Planes(1, {1, 0xABCDEF}, {2, 0x123456})}), 20, 16,
                    {Words({1, 2, 0xABCDEF, 0x123456})}});
    rows.push_back({"AB2_64", qwaxgen::BusRun(20, 64, {Planes(1, {1, 3}, {2, 4})}), 20, 16, {Words({1, 2, 3, 4})}});
    // n-byte values of 8 bytes: one 8-byte unit, or two 4-byte units.
    {
        const uint64_t x = 0x0102030405060708ull;
        Bytes v8(8);
        std::memcpy(v8.data(), &x, 8);
        rows.push_back({"NByte8Enc3", qwaxgen::BusRun(4, 8, {qwaxgen::BusValue(1, v8)}, 3), 4, 8, {v8}});
        rows.push_back({"NByte8Enc2", qwaxgen::BusRun(4, 8, {qwaxgen::BusValue(1, v8)}, 2), 4, 8, {v8}});
        rows.push_back({"NByte35", qwaxgen::BusRun(35, 4, {qwaxgen::BusValue(1, {0, 1, 2, 3})}), 35, 4, {{0, 1, 2, 3}}});
    }
    // VHDL elements, kept two to a byte.
    rows.push_back({"Vhdl3", qwaxgen::BusRun(6, 3, {qwaxgen::BusValue(9, {1, 2, 8})}), 6, 2, {{0x21, 0x08}}});
    // Compressed buses: the packed bytes as they are.
    rows.push_back({"Cmpr18_9", qwaxgen::BusRun(18, 9, {qwaxgen::BusValue(1, {0x1B, 0xE4, 0x03})}), 18, 3,
                    {{0x1B, 0xE4, 0x03}}});
    rows.push_back({"Cmpr19_9", qwaxgen::BusRun(19, 9, {qwaxgen::BusValue(1, {1, 2, 3, 4, 5})}), 19, 5, {{1, 2, 3, 4, 5}}});
    // Special flags: flag 1 stores no value (its slot stays as it was).
    rows.push_back({"NvNormal", qwaxgen::NvRun(4, 2, {Nv(1, 0, qwaxgen::BusValue(0, {1, 2})), Nv(2, 1, VcChange{}),
                                                      Nv(3, 2, qwaxgen::BusValue(0, {3, 4}))}),
                    40, 2, {{1, 2}, {0, 0}, {3, 4}}});
    // Style 24: values combined with the last stored one, flag 1 passed over.
    rows.push_back({"NvXor", qwaxgen::NvRun(24, 8, {Nv(1, 0, Planes(0, {0x0F}, {0})), Nv(2, 1, VcChange{}),
                                                   Nv(3, 0, Planes(0, {0x05}, {0})), Nv(4, 0, FirstPlane(0, {0x3}))}),
                    40, 8, {Words({0x0F, 0}), Words({0, 0}), Words({0x05, 0}), Words({0x3, 0})}});
    rows.push_back({"NvCD", qwaxgen::NvRun(10, 8, {Nv(1, 2, Planes(0, {7}, {9})), Nv(2, 0, FirstPlane(0, {6}))}), 40, 8,
                    {Words({7, 9}), Words({6, 0})}});
    rows.push_back({"NvMem", qwaxgen::NvRun(11, 16, {Nv(1, 0, Mem(0, {1, 2, 3, 4})), Nv(2, 0, Mem(0, {5, 6}, true))}), 40, 4,
                    {{1, 2, 3, 4}, {5, 6, 0, 0}}});
    return rows;
}

class PlaneForms : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PlaneForms, EveryFormStoresItsDecodedValues) {
    const uint32_t order = GetParam();
    for (const FormRow& row : FormRows()) {
        SCOPED_TRACE(row.name);
        Unit u(VCCTNR_FLEXIBLE, order);
        qwaxgen::VcContext ctx;
        ctx.order = order;
        const VcSegment seg{{row.run}};
        const qwaxgen::SegmentSummary sum = qwaxgen::Summarize(seg);
        OneNode n(u, qwaxgen::EncodeSegment(seg, ctx), sum.count(), sum.last());
        ASSERT_EQ(n.read(), 0);
        qwrVCMemHdr* b = n.block();
        EXPECT_EQ(b->pattern_style, row.block_pattern);
        std::vector<Stored> want;
        for (size_t i = 0; i < row.stored.size(); ++i) want.push_back(Stored{sum.times[i], row.stored[i]});
        EXPECT_EQ(StoredValues(b, row.e), want);
        if (row.block_pattern == QWR_PAT_NV) {
            const std::vector<uint8_t> flags(qwrVCMemData(b), qwrVCMemData(b) + b->vc_elem_count);
            std::vector<uint8_t> wf;
            for (const VcChange& c : row.run.changes) wf.push_back(c.flag);
            EXPECT_EQ(flags, wf);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, PlaneForms,
                         ::testing::Values(qwaxgen::kHostOrder, qwaxgen::kHalfSwapOrder, qwaxgen::kReversedOrder),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                             return std::string(i.param == qwaxgen::kHostOrder       ? "Host"
                                                : i.param == qwaxgen::kHalfSwapOrder ? "HalfSwap"
                                                                                     : "Reversed");
                         });

// The same rows read by the whole-file reader (the common-buffer mode), in
// session-range mode (an exact buffer for the node's count) and without it
// (the shared buffer, for the patterns that the whole-file reader hands to
// the decoders then): the var's blocks hold the same values.
TEST(PlaneForms, CommonBufferModeStoresTheSameValues) {
    for (bool session_range : {true, false}) {
        for (const FormRow& row : FormRows()) {
            if (row.block_pattern == QWR_PAT_BUS || row.block_pattern == 35) continue;  // the reader's own record reader
            SCOPED_TRACE(std::string(row.name) + (session_range ? " session range" : " shared"));
            Unit u;
            u.r.disk.SetLoadSessionRangeMode(session_range);
            qwaxgen::VcContext ctx;
            const VcSegment seg{{row.run}};
            const qwaxgen::SegmentSummary sum = qwaxgen::Summarize(seg);
            u.hold(5, qwaxgen::EncodeSegment(seg, ctx));
            buildtest::WarnLog log;
            ASSERT_EQ(u.r.read(u.var.get(), 5, 0, sum.first(), sum.last(), sum.count()), 0) << log.text();
            std::vector<Stored> got;
            for (qwrVCMemHdr* b = u.var.get()->head_vc_mem_list; b; b = b->next_vc_mem) {
                EXPECT_EQ(b->pattern_style, row.block_pattern);
                const std::vector<Stored> part = StoredValues(b, row.e);
                got.insert(got.end(), part.begin(), part.end());
            }
            std::vector<Stored> want;
            for (size_t i = 0; i < row.stored.size(); ++i) want.push_back(Stored{sum.times[i], row.stored[i]});
            if (row.block_pattern != QWR_PAT_NV) {
                EXPECT_EQ(got, want);
            }
        }
    }
}

// Through the value access: a 33-bit a/b value and a VHDL value unpack to
// one byte per bit (element), most significant first.
TEST(PlaneForms, ValuesUnpackThroughTheValueAccess) {
    Unit u;
    qwaxgen::VcContext ctx;
    // bit 32 = 1, bit 0 = Z (a 0, b 1), bit 1 = X (a 1, b 1), others 0.
    const VcSegment seg{{qwaxgen::BusRun(5, 33, {Planes(1, {0x2, 0x1}, {0x3, 0})})}};
    OneNode n(u, qwaxgen::EncodeSegment(seg, ctx), 1, 1);
    ASSERT_EQ(n.read(), 0);
    std::vector<uint8_t> want(33, 0);
    want[0] = 1;
    want[31] = 2;
    want[32] = 3;
    ASSERT_EQ(n.elems(33).size(), 1u);
    EXPECT_EQ(n.elems(33)[0].v, want);
}

// Fills the free lists of the unit's value-change region with blocks of
// every size up to 16 KiB, each full of 0xA5 bytes: the next blocks the
// decoders take come back as an earlier use left them.
void DirtyFreeLists(Unit& u) {
    qwrVCRegions* regions = u.disk().GetVCRegions();
    _vmalloc_s* vm = regions->InitVm(regions->file_vm_idx);
    ASSERT_NE(vm, nullptr);
    std::vector<void*> blocks;
    for (size_t size = 16; size <= 0x4000; size += 16) {
        for (int k = 0; k < 2; ++k) {
            void* p = sysVmAlloc(vm, size);
            ASSERT_NE(p, nullptr);
            std::memset(p, 0xA5, size);
            blocks.push_back(p);
        }
    }
    for (void* p : blocks) sysVmFree(vm, p);
}

// Every value form decoded into memory given back dirty stores what it
// stores in a fresh object: the forms that write their slots whole and the
// forms whose blocks must stay cleared (special flags, compressed buses).
TEST(PlaneForms, ReusedMemoryStoresWhatFreshMemoryStores) {
    struct Row {
        std::string name;
        VcRun run;
        uint64_t e;
        bool packed = false;
        bool repeats = false;
    };
    std::vector<Row> rows;
    for (const FormRow& f : FormRows()) rows.push_back({f.name, f.run, f.e});
    // Packed n-byte values: four two-bit values to a byte, the last byte
    // partly filled.
    rows.push_back({"NBytePacked9",
                    qwaxgen::BusRun(4, 9, {qwaxgen::BusValue(1, {0, 1, 2, 3, 3, 2, 1, 0, 1}),
                                           qwaxgen::BusValue(2, {3, 3, 3, 3, 3, 3, 3, 3, 3})}),
                    3, true});
    rows.push_back({"NBytePacked2", qwaxgen::BusRun(4, 2, {qwaxgen::BusValue(5, {1, 0})}), 1, true});
    rows.push_back({"NByte5", qwaxgen::BusRun(4, 5, {qwaxgen::BusValue(1, {1, 2, 3, 4, 5}), qwaxgen::BusValue(2, {0, 0, 0, 0, 0})}), 5});
    rows.push_back({"Vhdl1", qwaxgen::BusRun(6, 1, {qwaxgen::BusValue(3, {7}), qwaxgen::BusValue(4, {2})}), 1});
    rows.push_back({"Real", qwaxgen::RealRun({qwaxgen::RealValue(1, 2.5), qwaxgen::RealValue(2, -0.0),
                                              qwaxgen::RealValue(9, 1e300)}),
                    8});
    // Repeat records copy the last two whole values.
    rows.push_back({"RepeatNByte3",
                    qwaxgen::BusRun(4, 3, {qwaxgen::BusValue(10, {1, 2, 3}), qwaxgen::BusValue(20, {4, 5, 6}),
                                           qwaxgen::BusValue(25, {7, 8, 9}), qwaxgen::RepeatRecord(4)}),
                    3, false, true});
    rows.push_back({"RepeatAB40",
                    qwaxgen::BusRun(5, 40, {Planes(1, {1, 2}, {3, 4}), FirstPlane(2, {5, 6}), Planes(4, {7, 8}, {9, 1}),
                                            qwaxgen::RepeatRecord(3)}),
                    16, false, true});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qwaxgen::VcContext ctx;
        const VcSegment seg{{row.run}};
        const qwaxgen::SegmentSummary sum = qwaxgen::Summarize(seg);
        const Bytes raw = qwaxgen::EncodeSegment(seg, ctx);
        auto decode = [&](bool dirty, uint8_t& pattern) {
            Unit u;
            if (row.packed) u.var.get()->inf |= QWR_VAR_INF_PACKED;
            if (row.repeats) {
                u.data().fixed_hdr.has_extend_close = 1;
                u.data().extend_close_hdr.enable_bcn_pattern = 1;
            }
            if (dirty) DirtyFreeLists(u);
            OneNode n(u, raw, sum.count(), sum.last());
            EXPECT_EQ(n.read(), 0);
            pattern = n.block()->pattern_style;
            return StoredValues(n.block(), row.e);
        };
        uint8_t fresh_pattern = 0, dirty_pattern = 0;
        const std::vector<Stored> fresh = decode(false, fresh_pattern);
        const std::vector<Stored> dirty = decode(true, dirty_pattern);
        EXPECT_EQ(fresh.size(), sum.count());
        EXPECT_EQ(dirty_pattern, fresh_pattern);
        EXPECT_EQ(dirty, fresh);
    }
}

// A node whose record names a span of 2-byte deltas while its value changes
// reach beyond it (damage) stores what a node with its true span stores:
// the block is remade with full times in the middle of a run, of a repeat
// record and of a chunk of reals.
TEST(PlaneForms, ValueChangesBeyondTheNodeSpanStoreTheirTimesWhole) {
    struct Row {
        const char* name;
        VcRun run;
        uint64_t e;
    };
    std::vector<VcChange> nb, ab, reals;
    for (uint32_t i = 0; i < 12; ++i) {
        nb.push_back(qwaxgen::BusValue(100 + 9000 * uint64_t{i}, {static_cast<uint8_t>(i), 7, static_cast<uint8_t>(~i)}));
        ab.push_back(Planes(50 + 20000 * uint64_t{i}, {i, 3 * i}, {i & 1, 0}));
        reals.push_back(qwaxgen::RealValue(1 + 15000 * uint64_t{i}, 0.25 * i - 1));
    }
    const std::vector<Row> rows = {
        {"NByte3", qwaxgen::BusRun(4, 3, nb), 3},
        {"AB40", qwaxgen::BusRun(5, 40, ab), 16},
        {"Real", qwaxgen::RealRun(reals), 8},
        {"Repeat", qwaxgen::BusRun(4, 2, {qwaxgen::BusValue(10, {1, 2}), qwaxgen::BusValue(20, {3, 4}),
                                           qwaxgen::BusValue(25, {5, 6}), qwaxgen::RepeatRecord(20000)}),
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qwaxgen::VcContext ctx;
        const VcSegment seg{{row.run}};
        const qwaxgen::SegmentSummary sum = qwaxgen::Summarize(seg);
        ASSERT_GT(sum.last() - sum.first(), 0xFFFFu);
        const Bytes raw = qwaxgen::EncodeSegment(seg, ctx);
        auto decode = [&](uint64_t close, uint32_t& width) {
            Unit u;
            u.data().fixed_hdr.has_extend_close = 1;
            u.data().extend_close_hdr.enable_bcn_pattern = 1;
            OneNode n(u, raw, sum.count(), close, false, sum.first());
            EXPECT_EQ(n.read(), 0);
            width = qwrVCMemDeltaWidth(n.block()->format_info);
            return StoredValues(n.block(), row.e);
        };
        uint32_t true_width = 0, claimed_width = 0;
        const std::vector<Stored> want = decode(sum.last(), true_width);
        const std::vector<Stored> got = decode(sum.first() + 1000, claimed_width);
        EXPECT_EQ(true_width, 4u);
        EXPECT_EQ(claimed_width, 4u);
        ASSERT_EQ(want.size(), sum.count());
        for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(want[i].t, sum.times[i]) << i;
        EXPECT_EQ(got, want);
    }
}

// A repeat record continues the last two bus values.
TEST(PlaneForms, RepeatRecordsOfBusRuns) {
    Unit u;
    u.data().fixed_hdr.has_extend_close = 1;
    u.data().extend_close_hdr.enable_bcn_pattern = 1;
    qwaxgen::VcContext ctx;
    const VcSegment seg{{qwaxgen::BusRun(4, 1, {qwaxgen::BusValue(10, {1}), qwaxgen::BusValue(20, {0}),
                                             qwaxgen::BusValue(25, {1}), qwaxgen::RepeatRecord(3)})}};
    const qwaxgen::SegmentSummary sum = qwaxgen::Summarize(seg);
    OneNode n(u, qwaxgen::EncodeSegment(seg, ctx), sum.count(), sum.last());
    ASSERT_EQ(n.read(), 0);
    const std::vector<Stored> want{{10, {1}}, {20, {0}}, {25, {1}}, {35, {0}}, {40, {1}}, {50, {0}}};
    EXPECT_EQ(StoredValues(n.block(), 1), want);
}

// The range record of an analog var widens with every 4-byte (float) and
// 8-byte (double) n-byte value from its empty start; +infinity counts as 0.0
// and NaN not at all.
TEST(PlaneForms, AnalogRangeOfFloatAndDoubleValues) {
    for (uint32_t order : {qwaxgen::kHostOrder, qwaxgen::kReversedOrder}) {
        for (uint32_t n : {4u, 8u}) {
            SCOPED_TRACE(n);
            Unit u(VCCTNR_FLEXIBLE, order);
            std::vector<VcChange> c;
            uint64_t t = 1;
            for (double x : {2.5, -1.25, std::numeric_limits<double>::infinity(), 7.0,
                             std::numeric_limits<double>::quiet_NaN()}) {
                Bytes v(n);
                if (n == 4) {
                    const float f = static_cast<float>(x);
                    std::memcpy(v.data(), &f, 4);
                } else {
                    std::memcpy(v.data(), &x, 8);
                }
                c.push_back(qwaxgen::BusValue(t++, v));
            }
            qwaxgen::VcContext ctx;
            ctx.order = order;
            OneNode node(u, qwaxgen::EncodeSegment({{qwaxgen::BusRun(4, n, c, n == 4 ? 2 : 3)}}, ctx), 5, 5);
            qwrMinMaxAnalogValRec range{456789123.0, -456789123.0};
            u.var.get()->min_max_rec = &range;
            ASSERT_EQ(node.read(), 0);
            u.var.get()->min_max_rec = nullptr;
            EXPECT_EQ(range.min_val, -1.25);
            EXPECT_EQ(range.max_val, 7.0);
        }
    }
}

// ---- damaged runs ---------------------------------------------------------------------------

TEST(PlaneForms, DamagedWidthsCountsAndFlagsFail) {
    auto prefix = [](uint8_t pattern, uint8_t enc, uint32_t size) {
        Bytes b{pattern, enc};
        unsigned char s[4];
        std::memcpy(s, &size, 4);
        b.insert(b.end(), s, s + 4);
        return b;
    };
    // The special-flag prefix: pattern 40, the style, encoding 0, the size.
    auto nv = [&](uint8_t style, uint32_t size) {
        Bytes b = prefix(40, style, size);
        b.insert(b.begin() + 2, 0);
        return b;
    };
    struct Row {
        const char* name;
        Bytes raw;
        uint32_t count;
    };
    // Record H 0x00: one-byte delta.
    const std::vector<Row> rows = {
        {"ZeroPlaneWidth", Cat(prefix(5, 0, 0), {0x00, 1, 0xC1}), 1},
        {"HugePlaneWidth", Cat(prefix(5, 0, 0xFFFFFFFFu), {0x00, 1, 1, 2, 3, 4, 0xC1}), 1},
        {"PlanesPastTheBlock", Cat(prefix(10, 0, 64), {0x00, 1, 1, 2, 3, 4, 5, 6, 7, 8}), 1},
        {"NByteWidthPastTheBlock", Cat(prefix(4, 0, 100000), {0x00, 1, 1, 2, 3}), 1},
        {"HugeNByteWidth", Cat(prefix(4, 0, 0xFFFFFFF0u), {0x00, 1, 1}), 1},
        {"SecondFormCutOff", Cat(prefix(20, 0, 40), {0x00, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 1},
        {"MemoryCutOff", Cat(prefix(11, 0, 32), {0x00, 1, 1, 2, 3}), 1},
        {"MoreRecordsThanTheNodeCounts", Cat(prefix(4, 0, 1), {0x00, 1, 7, 0x00, 1, 8, 0xC1}), 1},
        {"OneBitCompressedForm", Cat(prefix(17, 0, 9), {0x00, 1, 1, 2, 0xC1}), 1},
        {"NvFlagAboveTwo", Cat(nv(4, 1), {0x00, 1, 3, 5, 0xC1}), 1},
        {"NvStyleWithoutReader", Cat(nv(6, 1), {0x00, 1, 0, 5, 0xC1}), 1},
        {"NvRepeatRecord", Cat(nv(4, 1), {0x41, 0xC1}), 1},
        {"RunCutOff", Cat(prefix(4, 0, 2), {0x00, 1, 1}), 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Unit u;
        buildtest::WarnLog log;
        OneNode n(u, r.raw, r.count, 100);
        EXPECT_NE(n.read(), 0);
        EXPECT_EQ(n.block()->vc_elem_count, 0u);
    }
}

}  // namespace
