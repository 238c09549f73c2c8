// A whole small file written by qwaxgen, in each byte order: a 1-bit var, a
// 33-bit a/b bus, a 64-bit n-byte bus, a real var of 16,385 value changes
// (two chunks, spread over several blocks) and a raw-string var. Every node
// is decoded through the frame and compared with the writer's source arrays.
// Long runs in 16 KiB blocks: records lying whole in a block and records
// cut by a block's end decode alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "decode_fixture.h"
#include "stored_values.h"
#include "qwrMinMaxAnalogVal.h"
#include "sys/workbuf.h"

namespace {

using namespace dectest;
using qwaxgen::NodeRef;
using qwaxgen::VcChange;

struct Source {
    std::vector<uint64_t> t;
    std::vector<Bytes> v;  // stored bytes per value change
};

Bytes HostBytes(const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    return Bytes(b, b + n);
}

// `count` changes of an a/b bus of two words per plane from t=3 on (rare b
// bits; the second a word holds one bit), as written
// and as stored: a and b words of each 32 bits side by side.
void AddPlaneChanges(std::mt19937& rng, int count, std::vector<VcChange>& written, Source& stored) {
    for (uint64_t i = 0, t = 3; i < static_cast<uint64_t>(count); ++i, t += 1 + rng() % 70000) {
        const std::vector<uint32_t> a{static_cast<uint32_t>(rng()), static_cast<uint32_t>(rng() & 1)};
        const std::vector<uint32_t> b{static_cast<uint32_t>(rng() % 7 ? 0 : rng()), 0};
        written.push_back(qwaxgen::PlaneValue(t, a, b));
        stored.t.push_back(t);
        const uint32_t w[4] = {a[0], b[0], a[1], b[1]};
        stored.v.push_back(HostBytes(w, 16));
    }
}

void ExpectSame(const std::vector<Stored>& got, const Source& want) {
    ASSERT_EQ(got.size(), want.t.size());
    for (size_t i = 0; i < want.t.size(); ++i) {
        if (got[i].t != want.t[i] || got[i].v != want.v[i]) {
            ADD_FAILURE() << "first difference at value change " << i << " of " << want.t.size();
            return;
        }
    }
}

class SmallFile : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SmallFile, EveryVarDecodesToTheWritersArrays) {
    const uint32_t order = GetParam();
    DecodeFile f(order);
    std::mt19937 rng(11);
    Source bit, ab, nb, real;
    std::vector<std::string> texts;
    std::vector<uint64_t> text_t;
    std::vector<VcChange> c_bit, c_ab, c_nb, c_real, c_str;

    for (uint64_t i = 0, t = 5; i < 40; ++i, t += 1 + rng() % 300) {
        const uint8_t v = static_cast<uint8_t>(rng() % 4);
        c_bit.push_back(qwaxgen::Scalar(t, v));
        bit.t.push_back(t);
        bit.v.push_back({v});
    }
    AddPlaneChanges(rng, 50, c_ab, ab);
    for (uint64_t i = 0, t = 1; i < 60; ++i, t += 1 + rng() % 1000) {
        const uint64_t x = (uint64_t{rng()} << 32) | rng();
        c_nb.push_back(qwaxgen::BusValue(t, HostBytes(&x, 8)));
        nb.t.push_back(t);
        nb.v.push_back(HostBytes(&x, 8));
    }
    double lo = 1e300, hi = -1e300;
    for (uint64_t i = 0, t = 7; i < 16385; ++i, t += 1 + (i % 5 == 0 ? 400 : 3)) {
        double x = (i % 1000 == 999) ? -1e-3 * static_cast<double>(i) : 1000.0 + std::sin(static_cast<double>(i)) * 25.0;
        if (i == 8000) x = std::numeric_limits<double>::infinity();
        if (i == 9000) x = std::numeric_limits<double>::quiet_NaN();
        c_real.push_back(qwaxgen::RealValue(t, x));
        real.t.push_back(t);
        real.v.push_back(HostBytes(&x, 8));
        if (std::isnan(x)) continue;
        const double r = std::isinf(x) ? 0.0 : x;
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
    for (uint64_t i = 0, t = 2; i < 12; ++i, t += 10) {
        std::string s = i == 3 ? std::string() : "value " + std::to_string(i * 7919) + std::string(i * 9, 'x');
        c_str.push_back(qwaxgen::TextValue(t, s));
        texts.push_back(s);
        text_t.push_back(t);
    }

    f.vc().begin_session(0, 0x10000000ull);
    const NodeRef n_bit = f.vc().add_node(1, {{qwaxgen::ScalarRun(c_bit)}});
    const NodeRef n_ab = f.vc().add_node(2, {{qwaxgen::BusRun(5, 33, c_ab)}});
    const NodeRef n_nb = f.vc().add_node(3, {{qwaxgen::BusRun(4, 8, c_nb, 3)}});
    const NodeRef n_real = f.vc().add_node(4, {{qwaxgen::RealRun(c_real)}});
    const NodeRef n_str = f.vc().add_node(5, {{qwaxgen::StringRun(c_str)}});
    f.vc().end_session();
    f.open();

    {
        SCOPED_TRACE("1-bit var");
        qwrVar* v = f.var(1);
        VarNodes vn(f.disk(), v, DecodeFile::NodeRows({n_bit}));
        ASSERT_EQ(vn.read_all(), 0);
        std::vector<Elem> want;
        for (size_t i = 0; i < bit.t.size(); ++i) want.push_back(Elem{bit.t[i], bit.v[i], 0});
        EXPECT_EQ(BlockElems(f.disk(), v, vn.block(0)), want);
    }
    {
        SCOPED_TRACE("33-bit a/b bus");
        qwrVar* v = f.var(2);
        VarNodes vn(f.disk(), v, DecodeFile::NodeRows({n_ab}));
        ASSERT_EQ(vn.read_all(), 0);
        EXPECT_EQ(vn.block(0)->pattern_style, QWR_PAT_AB_BUS);
        ExpectSame(StoredValues(vn.block(0), 16), ab);
    }
    {
        SCOPED_TRACE("64-bit n-byte bus");
        qwrVar* v = f.var(3);
        VarNodes vn(f.disk(), v, DecodeFile::NodeRows({n_nb}));
        ASSERT_EQ(vn.read_all(), 0);
        ExpectSame(StoredValues(vn.block(0), 8), nb);
    }
    {
        SCOPED_TRACE("real var");
        qwrVar* v = f.var(4);
        qwrMinMaxAnalogValRec range{456789123.0, -456789123.0};
        v->min_max_rec = &range;
        VarNodes vn(f.disk(), v, DecodeFile::NodeRows({n_real}));
        ASSERT_EQ(vn.read_all(), 0);
        v->min_max_rec = nullptr;
        EXPECT_EQ(vn.block(0)->pattern_style, QWR_PAT_REAL);
        // NaN compares by its bits.
        ExpectSame(StoredValues(vn.block(0), 8), real);
        EXPECT_EQ(range.min_val, lo);
        EXPECT_EQ(range.max_val, hi);
    }
    {
        SCOPED_TRACE("string var");
        qwrVar* v = f.var(5);
        VarNodes vn(f.disk(), v, DecodeFile::NodeRows({n_str}));
        ASSERT_EQ(vn.read_all(), 0);
        qwrVCMemHdr* b = vn.block(0);
        EXPECT_EQ(b->pattern_style, QWR_PAT_RAW_STRING);
        ASSERT_EQ(b->vc_elem_count, texts.size());
        qwrVCMemAccess* a = f.disk().GetVCMemAccess();
        const qwrVCVar vv = qwrVCVarOf(v);
        for (uint32_t i = 0; i < b->vc_elem_count; ++i) {
            uint2 t{0, 0};
            unsigned char* p = nullptr;
            unsigned seq = 0;
            ASSERT_EQ(a->GetXTagValSeqNumByVCMemIdx(&vv, &t, &p, &seq, b, i), 0);
            EXPECT_EQ(U64(t), text_t[i]);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(p)), texts[i]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, SmallFile,
                         ::testing::Values(qwaxgen::kHostOrder, qwaxgen::kHalfSwapOrder, qwaxgen::kReversedOrder),
                         [](const ::testing::TestParamInfo<uint32_t>& i) {
                             return std::string(i.param == qwaxgen::kHostOrder       ? "Host"
                                                : i.param == qwaxgen::kHalfSwapOrder ? "HalfSwap"
                                                                                     : "Reversed");
                         });

// Damaged real and string runs fail and leave the node unloaded.
TEST(SmallFile, DamagedRealAndStringRunsFail) {
    struct Row {
        const char* name;
        Bytes raw;
        uint32_t count;
    };
    const std::vector<Row> rows = {
        // Two records counted, one present before the end marker.
        {"EndMarkerInsideAChunk", Cat(Bytes{32, 0x00, 1, 0xC1}, Words({0, 0})), 2},
        {"LastByteNotTheEndMarker", Cat(Cat(Bytes{32, 0x00, 1}, Words({0x3FF00000, 0})), {0xC0}), 1},
        {"RepeatHeaderInARealRun", Cat(Cat(Bytes{32, 0x41}, Words({0, 0})), {0xC1}), 1},
        {"ColumnsCutOff", Bytes{32, 0x00, 1, 0, 0}, 1},
        {"StringWithoutItsEnd", Cat(Cat(Bytes{22, 0}, Words({0})), {0x00, 1, 'a', 'b', 'c'}), 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Unit u;
        qwrBufferPool pool;
        u.data().dynamic_buf_pool = &pool;
        buildtest::WarnLog log;
        OneNode n(u, r.raw, r.count, 100);
        EXPECT_NE(n.read(), 0);
        EXPECT_EQ(n.block()->vc_elem_count, 0u);
        u.data().dynamic_buf_pool = nullptr;
    }
}

// Runs much longer than a block (16 KiB blocks) one after another: their
// records lie whole in a block (read in place) or are cut by a block's end
// (read field by field across it) at every kind of field, in every byte
// order. Scalar runs of 2-byte time deltas and of whole times with delta
// fields of every width and value bytes, an n-byte bus and an a/b bus.
TEST(BlockEnds, RecordsCutByABlockEndDecodeAsWholeOnes) {
    for (uint32_t order : {qwaxgen::kHostOrder, qwaxgen::kHalfSwapOrder, qwaxgen::kReversedOrder}) {
        SCOPED_TRACE(order);
        DecodeFile f(order);
        f.header().fixed().set(qwaxgen::hdr_fixed::block_size, 0x4000).set(qwaxgen::hdr_fixed::try_block_size, 0x4000);
        std::mt19937 rng(29 + order);
        Source wide, narrow, nb, ab;
        std::vector<VcChange> c_wide, c_narrow, c_nb, c_ab;
        // Every delta width (1, 2, 4 bytes and two words), values in the
        // header or in a value byte.
        for (uint64_t i = 0, t = 1; i < 9000; ++i) {
            const uint32_t k = rng() % 8;
            t += k < 3 ? rng() % 200 : k < 5 ? 300 + rng() % 60000 : k < 7 ? 70000 + rng() % 5000000 : 0x100000000ull;
            const uint8_t v = rng() % 5 == 0 ? static_cast<uint8_t>(15 + rng() % 200) : static_cast<uint8_t>(rng() % 4);
            c_wide.push_back(qwaxgen::Scalar(t, v));
            wide.t.push_back(t);
            wide.v.push_back({v});
        }
        // A span below 65,536: 2-byte time deltas in the run.
        for (uint64_t i = 0, t = 2; i < 9000; ++i, t += rng() % 7) {
            const uint8_t v = rng() % 5 == 0 ? static_cast<uint8_t>(15 + rng() % 200) : static_cast<uint8_t>(rng() % 4);
            c_narrow.push_back(qwaxgen::Scalar(t, v));
            narrow.t.push_back(t);
            narrow.v.push_back({v});
        }
        for (uint64_t i = 0, t = 1; i < 3000; ++i, t += 1 + rng() % (i % 3 ? 200 : 100000)) {
            const uint64_t x = (uint64_t{rng()} << 32) | rng();
            c_nb.push_back(qwaxgen::BusValue(t, HostBytes(&x, 8)));
            nb.t.push_back(t);
            nb.v.push_back(HostBytes(&x, 8));
        }
        AddPlaneChanges(rng, 3000, c_ab, ab);
        f.vc().begin_session(0, 0x100000000000ull);
        const NodeRef n_wide = f.vc().add_node(1, {{qwaxgen::ScalarRun(c_wide)}});
        const NodeRef n_narrow = f.vc().add_node(2, {{qwaxgen::ScalarRun(c_narrow)}});
        const NodeRef n_nb = f.vc().add_node(3, {{qwaxgen::BusRun(4, 8, c_nb, 3)}});
        const NodeRef n_ab = f.vc().add_node(4, {{qwaxgen::BusRun(5, 33, c_ab)}});
        f.vc().end_session();
        f.open();
        // The runs reach over several blocks.
        EXPECT_GT(n_ab.blk_idx, n_wide.blk_idx + 4);

        const struct {
            uint32_t idcode;
            NodeRef node;
            const Source* want;
            uint32_t bytes;
        } cases[] = {{1, n_wide, &wide, 1}, {2, n_narrow, &narrow, 1}, {3, n_nb, &nb, 8}, {4, n_ab, &ab, 16}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.idcode);
            qwrVar* v = f.var(c.idcode);
            VarNodes vn(f.disk(), v, DecodeFile::NodeRows({c.node}));
            ASSERT_EQ(vn.read_all(), 0);
            if (c.idcode == 2) {
                EXPECT_EQ(vn.block(0)->format_info & QWR_VCMEM_TIME_CODE_MASK, QWR_VCMEM_TIME_D2);
            }
            if (c.bytes == 1) {
                std::vector<Elem> want;
                for (size_t i = 0; i < c.want->t.size(); ++i) want.push_back(Elem{c.want->t[i], c.want->v[i], 0});
                EXPECT_EQ(BlockElems(f.disk(), v, vn.block(0)), want);
            } else {
                ExpectSame(StoredValues(vn.block(0), c.bytes), *c.want);
            }
        }
    }
}

// A node whose navigation record gives a span narrower than its times:
// its block starts with 2-byte times and is remade with whole ones at the
// first time beyond the span, in the middle of a streak of scalar records
// (delta fields of every width, value bytes) or of the steps of one clock
// record, and the value changes before and after it stay as written. 32-
// and 64-bit times, every byte order.
TEST(BlockEnds, TwoByteTimesRemadeInTheMiddleOfAStreak) {
    for (uint32_t order : {qwaxgen::kHostOrder, qwaxgen::kHalfSwapOrder, qwaxgen::kReversedOrder}) {
        for (const uint64_t start : {uint64_t{10}, uint64_t{0x100000000} + 10}) {
            SCOPED_TRACE("order " + std::to_string(order) + " start " + std::to_string(start));
            DecodeFile f(order);
            std::mt19937 rng(41 + order);
            std::vector<Elem> scalars, clock;
            std::vector<VcChange> c_scalars;
            // 400 records inside the first 0xFFFF, then deltas of every width.
            uint64_t t = start;
            for (int i = 0; i < 1200; ++i) {
                const uint32_t k = rng() % 6;
                t += i < 400 ? rng() % 100 : k < 2 ? rng() % 200 : k < 4 ? 300 + rng() % 60000 : 70000 + rng() % 500000;
                const uint8_t v = rng() % 5 == 0 ? static_cast<uint8_t>(15 + rng() % 200) : static_cast<uint8_t>(rng() % 4);
                c_scalars.push_back(qwaxgen::Scalar(t, v));
                scalars.push_back(Elem{t, {v}, 0});
            }
            // One clock record of 300 steps of 997: the span ends at step 66.
            qwaxgen::ClockRecord c;
            c.begin = start + 3;
            c.first_delta = 5;
            c.period = 997;
            c.repeat = 299;
            c.pattern = 1;
            for (uint32_t i = 0; i <= c.repeat; ++i)
                clock.push_back(Elem{c.begin + (i ? c.first_delta + c.period * (i - 1) : 0), {static_cast<uint8_t>((i + 1) % 2)}, 0});
            f.vc().begin_session(0, 0x100000000000ull);
            const NodeRef n_scalars = f.vc().add_node(1, {{qwaxgen::ScalarRun(c_scalars)}});
            const NodeRef n_clock = f.vc().add_node(2, {{qwaxgen::ClockRun({c})}});
            f.vc().end_session();
            f.open();
            const struct {
                uint32_t idcode;
                NodeRef node;
                const std::vector<Elem>* want;
            } cases[] = {{1, n_scalars, &scalars}, {2, n_clock, &clock}};
            for (const auto& k : cases) {
                SCOPED_TRACE(k.idcode);
                std::vector<NodeSpec> nodes = DecodeFile::NodeRows({k.node});
                nodes[0].close = nodes[0].start + 50;
                qwrVar* v = f.var(k.idcode);
                VarNodes vn(f.disk(), v, nodes);
                ASSERT_EQ(vn.read_all(), 0);
                EXPECT_NE(vn.block(0)->format_info & QWR_VCMEM_TIME_CODE_MASK, QWR_VCMEM_TIME_D2) << "remade";
                EXPECT_EQ(vn.block(0)->xtag_type, start >> 32 ? 1 : 0);
                EXPECT_EQ(BlockElems(f.disk(), v, vn.block(0)), *k.want);
            }
        }
    }
}

}  // namespace
