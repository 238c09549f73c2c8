// The values of integer-time 1.x files as a client sees them: vars of every
// value shape a writer declares (4-state vectors of one byte per bit, 16-bit
// and 32-bit units, reals), their segments written by qwaxgen in either byte
// order, listed and loaded through the public calls and walked by a handle.
// Each file is read once cut into 16-byte blocks (segments and values cross
// block ends; the read goes block by block) and once in a single block (the
// read walks each chain whole).
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "v1store_util.h"

namespace {

using namespace v1store;

// Host bytes of a value turned into the file's order: each unit of the
// given size reversed in a reversed file.
Bytes InOrder(Bytes host, unsigned unit, uint32_t order) {
    if (order != kHostOrder && unit > 1)
        for (size_t at = 0; at + unit <= host.size(); at += unit)
            std::reverse(host.begin() + static_cast<std::ptrdiff_t>(at),
                         host.begin() + static_cast<std::ptrdiff_t>(at + unit));
    return host;
}

template <typename T>
Bytes HostBytes(const std::vector<T>& units) {
    Bytes b(units.size() * sizeof(T));
    std::memcpy(b.data(), units.data(), b.size());
    return b;
}

// A value change as written: its time and either the host bytes of its
// value or a one-byte value carried in the record byte.
struct W {
    uint64_t t;
    Bytes host;
    std::optional<uint8_t> small = std::nullopt;
    int time_code = -1;
};

Rec1x ToRec(const W& w, unsigned unit, uint32_t order) {
    Rec1x r;
    r.time = w.t;
    r.time_code = w.time_code;
    if (w.small)
        r.small = w.small;
    else
        r.value = InOrder(w.host, unit, order);
    return r;
}

// One var: its shape in the tree and its segments (oldest first, each
// segment's value changes newest first), and what a walk gives.
struct VarCase {
    const char* name;
    uint16_t bits;
    std::optional<uint16_t> dt;       // data-type idcode
    std::optional<uint8_t> bpb;       // bytes-per-bit code
    unsigned unit;                    // bytes of a unit swapped by the file's order
    std::vector<std::vector<W>> segs;
    std::vector<Seen> want;
};

Bytes Fill(unsigned n, uint8_t v) { return Bytes(n, v); }

std::vector<VarCase> Cases() {
    std::vector<VarCase> c;
    // An 8-bit 4-state vector: one byte per bit, 0 1 X Z; a one-byte value
    // in the record byte fills every bit.
    c.push_back({"4-state vector",
                 8,
                 std::nullopt,
                 std::nullopt,
                 1,
                 {{{30, {0, 1, 2, 3, 3, 2, 1, 0}}, {20, {}, 2}, {10, {}, 0}},
                  {{90, {1, 1, 1, 1, 0, 0, 0, 0}}, {60, {}, 3}, {40, {3, 0, 3, 0, 1, 2, 1, 2}}}},
                 {{10, Fill(8, 0)},
                  {20, Fill(8, 2)},
                  {30, {0, 1, 2, 3, 3, 2, 1, 0}},
                  {40, {3, 0, 3, 0, 1, 2, 1, 2}},
                  {60, Fill(8, 3)},
                  {90, {1, 1, 1, 1, 0, 0, 0, 0}}}});
    // A 3-bit var of 16-bit units (two bytes per bit).
    c.push_back({"16-bit units",
                 3,
                 std::uint16_t{0},
                 std::uint8_t{1},
                 2,
                 {{{700, HostBytes<uint16_t>({0x0102, 0x0304, 0x0506})}, {5, HostBytes<uint16_t>({0, 0xFFFF, 0x8001})}}},
                 {{5, HostBytes<uint16_t>({0, 0xFFFF, 0x8001})}, {700, HostBytes<uint16_t>({0x0102, 0x0304, 0x0506})}}});
    // A 32-bit integer: one bit of four bytes.
    c.push_back({"32-bit integer",
                 1,
                 std::uint16_t{2},
                 std::uint8_t{2},
                 4,
                 {{{300, HostBytes<int32_t>({-2})}, {200, HostBytes<int32_t>({0x12345678})}},
                  {{100000, HostBytes<int32_t>({7})}}},
                 {{200, HostBytes<int32_t>({0x12345678})}, {300, HostBytes<int32_t>({-2})},
                  {100000, HostBytes<int32_t>({7})}}});
    // A real: one bit of eight bytes, a double.
    c.push_back({"double real",
                 1,
                 std::uint16_t{10},
                 std::uint8_t{3},
                 8,
                 {{{50, HostBytes<double>({-0.125})}, {25, HostBytes<double>({3.5e10})}},
                  {{75, HostBytes<double>({1.0 / 3.0})}}},
                 {{25, HostBytes<double>({3.5e10})}, {50, HostBytes<double>({-0.125})},
                  {75, HostBytes<double>({1.0 / 3.0})}}});
    // A 300-bit vector (a two-byte bit-size field); times written wider
    // than they need, as a writer may.
    {
        Bytes a(300), b(300);
        for (unsigned i = 0; i < 300; ++i) {
            a[i] = static_cast<uint8_t>(i % 4);
            b[i] = static_cast<uint8_t>((i / 7) % 2);
        }
        c.push_back({"300-bit vector",
                     300,
                     std::nullopt,
                     std::nullopt,
                     1,
                     {{{0x20000, b, std::nullopt, 3}, {0x1FFFF, a, std::nullopt, 2}, {0x1FF00, {}, 1, 1}}},
                     {{0x1FF00, Fill(300, 1)}, {0x1FFFF, a}, {0x20000, b}}});
    }
    // A one-bit var whose times need the 64-bit field (two words high first)
    // and the widest distances back.
    c.push_back({"64-bit times",
                 1,
                 std::nullopt,
                 std::nullopt,
                 1,
                 {{{0x300000005ull, {}, 1, 3}, {0x100000000ull, {}, 0, 3}, {7, {}, 1}},
                  {{0x500000000ull, {}, 0}, {0x400000001ull, {}, 2, 3}}},
                 {{7, {1}},
                  {0x100000000ull, {0}},
                  {0x300000005ull, {1}},
                  {0x400000001ull, {2}},
                  {0x500000000ull, {0}}}});
    return c;
}

class V1Values : public ::testing::Test {
protected:
    qwrtest::ScopedEnv quiet_{"QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG", "1"};
    void TearDown() override {
        CloseAll();
        qwrObject::DestroyTaskCenterObj();
    }
    // Writes vars 1..n with their chains' last log VDs, loads all of them.
    qwrRealObject* OpenLoaded(const FileSpec& s, const std::vector<VarSpec>& vars, const VcData1x& vc) {
        File1x f = MakeFile(s, vars, &vc);
        qwrRealObject* o = OpenFile(f, dir_.file("values.dump"));
        if (!o) return nullptr;
        for (size_t i = 0; i < vars.size(); ++i)
            EXPECT_EQ(o->qwrAddToSignalList(static_cast<int>(i + 1), nullptr, nullptr), 0);
        EXPECT_EQ(o->qwrLoadSignals(), 0);
        return o;
    }
    qwrtest::TempDir dir_;
};

unsigned BytesOf(const VarCase& vc) { return unsigned{vc.bits} << vc.bpb.value_or(0); }

// Every shape in one file: the segments of all vars interleaved in the
// stream, each var's chain linked back through them.
TEST_F(V1Values, EveryShapeAsWritten) {
    const std::vector<VarCase> cases = Cases();
    // Blocks raw, and compressed by every method (LZO, zlib, zstd).
    for (int method : {-1, 0, 1, 2, 3, 4, 5}) {
        for (uint32_t order : {kHostOrder, kReversedOrder}) {
            for (uint32_t block : {16u, 1u << 20}) {
                SCOPED_TRACE(::testing::Message() << "method " << method << " order " << std::hex << order << std::dec
                                                  << " block " << block);
                VcData1x vc(order, 7, block);
                std::vector<uint64_t> last(cases.size(), 0);
                size_t most = 0;
                for (const VarCase& c : cases) most = std::max(most, c.segs.size());
                for (size_t k = 0; k < most; ++k)
                    for (size_t i = 0; i < cases.size(); ++i) {
                        if (k >= cases[i].segs.size()) continue;
                        Seg1x s;
                        s.bit_size = cases[i].bits;
                        for (const W& w : cases[i].segs[k]) s.recs.push_back(ToRec(w, cases[i].unit, order));
                        last[i] = vc.add(s, last[i]);
                    }
                EXPECT_EQ(vc.block_count() > 1, block == 16u);
                std::vector<VarSpec> vars;
                for (size_t i = 0; i < cases.size(); ++i)
                    vars.push_back({cases[i].bits, last[i], cases[i].dt, cases[i].bpb});
                FileSpec s;
                s.order = order;
                s.max_time = 0x600000000ull;
                s.method = method;
                qwrRealObject* o = OpenLoaded(s, vars, vc);
                ASSERT_NE(o, nullptr);
                for (size_t i = 0; i < cases.size(); ++i) {
                    SCOPED_TRACE(cases[i].name);
                    EXPECT_EQ(WalkAll(o, static_cast<int>(i + 1), BytesOf(cases[i])), cases[i].want);
                }
                CloseAll();
            }
        }
    }
}


// Pattern segments of every style through the load: a same-duration train
// of each value shape (values newest first in the file, swapped by the
// var's value type), zero-one cycles kept with 32-bit and 64-bit times, and
// clocks, beside ordinary segments of the same chain.
TEST_F(V1Values, PatternsAsWritten) {
    struct Train {
        const char* name;
        uint16_t bits;
        std::optional<uint16_t> dt;
        std::optional<uint8_t> bpb;
        unsigned unit;
        std::vector<Bytes> host;  // oldest first
    };
    const Train trains[] = {
        {"4-state vector", 4, std::nullopt, std::nullopt, 1, {{0, 1, 2, 3}, {3, 3, 0, 0}, {1, 0, 1, 0}}},
        {"3-bit vector", 3, std::nullopt, std::nullopt, 1, {{0, 1, 2}, {3, 2, 1}, {1, 1, 0}, {2, 2, 2}, {0, 0, 3}}},
        {"one bit", 1, std::nullopt, std::nullopt, 1, {{0}, {1}, {3}, {2}, {1}}},
        {"16-bit units", 2, std::uint16_t{0}, std::uint8_t{1}, 2,
         {HostBytes<uint16_t>({0x1234, 0x0001}), HostBytes<uint16_t>({0xFF00, 0x00FF})}},
        {"32-bit integer", 1, std::uint16_t{2}, std::uint8_t{2}, 4,
         {HostBytes<int32_t>({-1}), HostBytes<int32_t>({0x01020304}), HostBytes<int32_t>({99})}},
        {"double real", 1, std::uint16_t{10}, std::uint8_t{3}, 8,
         {HostBytes<double>({2.75}), HostBytes<double>({-1e-3})}},
    };
    for (uint32_t order : {kHostOrder, kReversedOrder}) {
        for (uint32_t block : {16u, 1u << 20}) {
            SCOPED_TRACE(::testing::Message() << "order " << std::hex << order << std::dec << " block " << block);
            VcData1x vc(order, 7, block);
            std::vector<VarSpec> vars;
            std::vector<std::vector<Seen>> want;
            // Same-duration trains: an ordinary segment before, the train
            // after it, every 40 from 1000.
            for (const Train& tr : trains) {
                Seg1x before;
                before.bit_size = tr.bits;
                Rec1x r;
                r.time = 5;
                r.small = 0;
                before.recs = {r};
                const uint64_t a = vc.add(before);
                Seg1x s;
                s.bit_size = tr.bits;
                Pattern1x p;
                p.style = 2;
                p.n = static_cast<uint32_t>(tr.host.size());
                p.duration = 40;
                p.newest_time = 1000 + 40 * (p.n - 1);
                for (size_t i = tr.host.size(); i-- > 0;) p.values.push_back(InOrder(tr.host[i], tr.unit, order));
                s.pattern = p;
                vars.push_back({tr.bits, vc.add(s, a), tr.dt, tr.bpb});
                const unsigned n = unsigned{tr.bits} << tr.bpb.value_or(0);
                std::vector<Seen> w{{5, Bytes(n, 0)}};
                for (size_t i = 0; i < tr.host.size(); ++i) w.push_back({1000 + 40 * i, tr.host[i]});
                want.push_back(w);
            }
            // Zero-one cycles: 32-bit times with widths of 1, 2 and 4 bytes,
            // then 64-bit times in a store of 64-bit times; five times, so
            // the second code byte is read too.
            for (bool wide : {false, true}) {
                const uint64_t base = wide ? 0x200000000ull : 0;
                Seg1x s;
                Pattern1x p;
                p.style = 1;
                p.newest = 1;
                p.wide_times = wide;
                p.times = {base + 70000, base + 700, base + 600, base + 9, base + 3};
                p.n = 5;
                s.pattern = p;
                Seg1x newer;
                Rec1x r;
                r.time = base + 80000;
                r.small = 2;
                newer.recs = {r};
                vars.push_back({1, vc.add(newer, vc.add(s))});
                // Five changes ending with 1: 1 0 1 0 1, oldest first.
                want.push_back({{base + 3, {1}},
                                {base + 9, {0}},
                                {base + 600, {1}},
                                {base + 700, {0}},
                                {base + 70000, {1}},
                                {base + 80000, {2}}});
            }
            // A clock of 64-bit times: 3 changes every 0x10000 ending at
            // 0x300000000 with 0.
            {
                Seg1x s;
                Pattern1x p;
                p.style = 3;
                p.newest = 0;
                p.n = 3;
                p.newest_time = 0x300000000ull;
                p.duration = 0x10000;
                s.pattern = p;
                vars.push_back({1, vc.add(s)});
                want.push_back({{0x300000000ull - 0x20000, {0}}, {0x300000000ull - 0x10000, {1}}, {0x300000000ull, {0}}});
            }
            FileSpec s;
            s.order = order;
            s.max_time = 0x400000000ull;
            qwrRealObject* o = OpenLoaded(s, vars, vc);
            ASSERT_NE(o, nullptr);
            for (size_t i = 0; i < vars.size(); ++i) {
                SCOPED_TRACE(i + 1);
                const unsigned n = unsigned{vars[i].bits} << vars[i].bpb.value_or(0);
                EXPECT_EQ(WalkAll(o, static_cast<int>(i + 1), n), want[i]);
            }
            CloseAll();
        }
    }
}

// Long runs: one segment of 600 value changes of a 2-byte-per-bit vector
// crossing dozens of block ends, a chain of 50 one-record segments, and a
// chain whose distances take two and four bytes; each delivered whole and
// in order, in both byte orders.
TEST_F(V1Values, LongRunsAcrossBlocks) {
    for (uint32_t order : {kHostOrder, kReversedOrder}) {
        for (uint32_t block : {64u, 1u << 20}) {
            SCOPED_TRACE(::testing::Message() << "order " << std::hex << order << std::dec << " block " << block);
            VcData1x vc(order, 7, block);
            Seg1x run;
            run.bit_size = 2;
            std::vector<Seen> want1;
            for (uint32_t i = 600; i-- > 0;) {
                Rec1x r;
                r.time = 1000 + 7 * uint64_t{i};
                const Bytes host = HostBytes<uint16_t>({static_cast<uint16_t>(i * 257), static_cast<uint16_t>(~i)});
                r.value = InOrder(host, 2, order);
                run.recs.push_back(r);
            }
            for (uint32_t i = 0; i < 600; ++i)
                want1.push_back({1000 + 7 * uint64_t{i},
                                 HostBytes<uint16_t>({static_cast<uint16_t>(i * 257), static_cast<uint16_t>(~i)})});
            auto one = [](uint64_t t, uint8_t v) {
                Seg1x s;
                Rec1x r;
                r.time = t;
                r.small = v;
                s.recs = {r};
                return s;
            };
            // Var 3 links over the run and over 70,000 bytes: in one block a
            // two-byte and a four-byte distance.
            const uint64_t c1 = vc.add(one(5, 1));
            const uint64_t a = vc.add(run);
            const uint64_t c2 = vc.add(one(6, 0), c1);
            if (block > 64) {
                ASSERT_TRUE(c2 - c1 > 0xFFu && c2 - c1 <= 0xFFFFu);
            }
            vc.add_raw(Bytes(70000, 0xEE));
            const uint64_t c3 = vc.add(one(7, 3), c2);
            uint64_t b = 0;
            std::vector<Seen> want2;
            for (uint32_t i = 0; i < 50; ++i) {
                Seg1x s;
                Rec1x r;
                r.time = 10 * uint64_t{i} + 3;
                r.small = static_cast<uint8_t>(i % 4);
                s.recs = {r};
                b = vc.add(s, b);
                want2.push_back({r.time, {static_cast<uint8_t>(i % 4)}});
            }
            if (block == 64) {
                ASSERT_GT(vc.block_count(), 40u);
            }
            FileSpec s;
            s.order = order;
            qwrRealObject* o = OpenLoaded(s, {{2, a, std::uint16_t{0}, std::uint8_t{1}}, {1, b}, {1, c3}}, vc);
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(WalkAll(o, 1, 4), want1);
            EXPECT_EQ(WalkAll(o, 2, 1), want2);
            EXPECT_EQ(WalkAll(o, 3, 1), (std::vector<Seen>{{5, {1}}, {6, {0}}, {7, {3}}}));
            CloseAll();
        }
    }
}

// Files of more blocks than 32-bit log VDs address (high-memory log VDs):
// a chain that starts past 2^32 and reaches back into block 0 through an
// 8-byte distance, and one that lies wholly past 2^32 with ordinary
// distances; the chain words hold the low 32 bits, the tree's high-memory
// words the rest.
TEST_F(V1Values, HighMemoryChains) {
    auto rec = [](uint64_t t, uint8_t v) {
        Rec1x r;
        r.time = t;
        r.small = v;
        return r;
    };
    for (uint32_t order : {kHostOrder, kReversedOrder}) {
        SCOPED_TRACE(::testing::Message() << "order " << std::hex << order);
        VcData1x vc(order, 7, 16);
        Seg1x low;
        low.recs = {rec(30, 1), rec(10, 0)};
        const uint64_t a = vc.add(low);
        vc.add_raw(Bytes(4100 * 16, 0xEE));
        Seg1x first, second;
        first.recs = {rec(700, 0)};
        second.recs = {rec(900, 3)};
        const uint64_t c1 = vc.add(first);
        const uint64_t c2 = vc.add(second, c1);
        ASSERT_GT(c1 >> 32, 0u);
        Seg1x high;
        high.big_distance = true;
        high.recs = {rec(0x100000010ull, 1), rec(50, 2)};
        high.recs[0].time_code = 3;
        const uint64_t b = vc.add(high, a);
        ASSERT_GT(vc.block_count(), 4096u);
        FileSpec s;
        s.order = order;
        s.max_time = 0x200000000ull;
        const std::vector<uint32_t> hm{0, static_cast<uint32_t>(b >> 32), static_cast<uint32_t>(c2 >> 32)};
        File1x f = MakeFile(s, {{1, b & 0xFFFFFFFFu}, {1, c2 & 0xFFFFFFFFu}}, &vc, hm);
        f.header().part().set(v1_hdr::high_mem_logvd, 1);
        qwrRealObject* o = OpenFile(f, dir_.file("high.dump"));
        ASSERT_NE(o, nullptr);
        for (int id : {1, 2}) ASSERT_EQ(o->qwrAddToSignalList(id, nullptr, nullptr), 0);
        ASSERT_EQ(o->qwrLoadSignals(), 0);
        EXPECT_EQ(WalkAll(o, 1, 1), (std::vector<Seen>{{10, {0}}, {30, {1}}, {50, {2}}, {0x100000010ull, {1}}}));
        EXPECT_EQ(WalkAll(o, 2, 1), (std::vector<Seen>{{700, {0}}, {900, {3}}}));
        CloseAll();
    }
}

// A file that stores sequence numbers: each value change's number (two- and
// four-byte fields) reaches the handle with its time and value, in chains
// over many blocks and in one block, 32-bit and 64-bit times alike.
TEST_F(V1Values, SequenceNumbersReachTheHandle) {
    struct Sq {
        uint64_t t;
        uint8_t v;
        uint32_t seq;
        int seq_code;
    };
    const std::vector<std::vector<Sq>> segs = {
        {{40, 1, 70000, -1}, {40, 0, 3, 2}, {12, 1, 1, -1}},
        {{0x100000000ull, 0, 0x80000000u, -1}, {90, 3, 65536, 1}},
    };
    for (uint32_t order : {kHostOrder, kReversedOrder}) {
        for (uint32_t block : {16u, 1u << 20}) {
            SCOPED_TRACE(::testing::Message() << "order " << std::hex << order << std::dec << " block " << block);
            VcData1x vc(order, 7, block);
            uint64_t last = 0;
            std::vector<Sq> want;
            for (const auto& seg : segs) {
                Seg1x s;
                for (const Sq& q : seg) {
                    Rec1x r;
                    r.time = q.t;
                    r.small = q.v;
                    r.seq = q.seq;
                    r.seq_code = q.seq_code;
                    s.recs.push_back(r);
                }
                last = vc.add(s, last);
                want.insert(want.begin() + static_cast<std::ptrdiff_t>(want.size()), seg.rbegin(), seg.rend());
            }
            std::stable_sort(want.begin(), want.end(), [](const Sq& a, const Sq& b) { return a.t < b.t; });
            FileSpec s;
            s.order = order;
            s.seq = true;
            s.max_time = 0x200000000ull;
            qwrRealObject* o = OpenLoaded(s, {{1, last}}, vc);
            ASSERT_NE(o, nullptr);
            qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(1);
            ASSERT_NE(h, nullptr);
            std::vector<Sq> got;
            for (int guard = 0; guard < 100; ++guard) {
                uint32_t x[2];
                unsigned char* v = nullptr;
                unsigned seq = 0;
                if (h->qwrGetXTag(x) != 0 || h->qwrGetVC(&v) != 0 || h->qwrGetSeqNum(&seq) != 0) break;
                got.push_back({(uint64_t{x[0]} << 32) | x[1], *v, seq, 0});
                if (h->qwrGotoNextVC() != 0) break;
            }
            h->qwrFree();
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(got[i].t, want[i].t);
                EXPECT_EQ(got[i].v, want[i].v);
                EXPECT_EQ(got[i].seq, want[i].seq);
            }
            CloseAll();
        }
    }
}

}  // namespace

namespace {

// A segment longer than the chunk the reader collects value changes in
// (0x80000 bytes: 32,767 elements of an 8-byte value): every value change
// reaches the handle, and a repeated value of a var that merges repeats
// keeps only its older time, also where the repeat straddles two chunks.
TEST_F(V1Values, SegmentsLongerThanAChunk) {
    constexpr uint32_t kCount = 40000;
    constexpr uint32_t kPairsBelow = 7600;  // below it, each odd i repeats i - 1
    auto value = [](uint32_t i) {
        const uint32_t k = (i < kPairsBelow && (i & 1u)) ? i - 1 : i;
        Bytes b(8);
        for (unsigned d = 0; d < 8; ++d) b[d] = static_cast<uint8_t>((k >> (2 * d)) & 3u);
        return b;
    };
    std::vector<Seen> want;
    for (uint32_t i = 0; i < kCount; ++i)
        if (want.empty() || want.back().v != value(i)) want.push_back({uint64_t{i} + 1, value(i)});
    ASSERT_LT(want.size(), size_t{kCount});
    for (uint32_t block : {4096u, 1u << 20}) {
        SCOPED_TRACE(block);
        VcData1x vc(kHostOrder, 7, block);
        Seg1x s;
        s.bit_size = 8;
        for (uint32_t i = kCount; i-- > 0;) {
            Rec1x r;
            r.time = uint64_t{i} + 1;
            r.value = value(i);
            s.recs.push_back(r);
        }
        const uint64_t at = vc.add(s);
        qwrRealObject* o = OpenLoaded({}, {{8, at}}, vc);
        ASSERT_NE(o, nullptr);
        ASSERT_TRUE(o->LocateVarId_ByVarIdcode(1)->inf & QWR_VARREC_REPEAT_MERGE);
        EXPECT_EQ(WalkAll(o, 1, 8), want);
        CloseAll();
    }
}

}  // namespace
