// Multi-dimensional array runs loaded through the public calls: every change
// lands in the element var of its address, walked by a handle against the
// values qwaxgen wrote; broadcasts, the default element, the addresses that
// have element vars; unload and reload; damaged runs failing the load.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "qwaxgen_recordings.h"
#include "record_file.h"
#include "tree/extrainf.h"

namespace {

using namespace qwaxgen;
using namespace recordtest;

using Walked = std::vector<std::pair<uint64_t, Bytes>>;

constexpr int kArray = 20;  // [1:0][0:2], 4 one-byte bits per element
constexpr int kWide = 21;   // [0:1], 8 bytes per element in 4-byte units

void Vars(TreeBuilder& t) {
    auto array = [&](const char* name, int idcode, int32_t lbit, uint8_t bpb, Emit extra) {
        Var v;
        v.name = name;
        v.type = 48;
        v.idcode = static_cast<uint64_t>(idcode);
        v.lbit = lbit;
        v.bytes_per_bit = bpb;
        v.extra = std::move(extra);
        t.var(v);
    };
    array("arr", kArray, 3, 0, ExtraMda({{1, 0}, {0, 2}}, 0, Bytes{0x07}));
    array("wide", kWide, 1, 2, ExtraMda({{0, 1}}, 0, Bytes{1, 2, 3, 4}));
}

MdaRecord Rec(uint64_t t, uint32_t addr, Bytes v, bool wide = false) {
    MdaRecord r;
    r.time = t;
    r.addr = addr;
    r.value = std::move(v);
    r.wide_addr = wide;
    return r;
}
Bytes Fill(uint8_t b, size_t n = 4) { return Bytes(n, b); }

// The (time, value) pairs a handle walks over a var record.
Walked WalkVar(qwrRealObject* obj, qwrVar* var) {
    Walked out;
    if (!var) return out;
    qwrVCIterOne* h = obj->CreateVCTrvsHdlByVarPtr(var, 0);
    if (!h) return out;
    do {
        qwaxXTag t{0, 0};
        unsigned char* v = nullptr;
        if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&v) != 0 || !v) break;
        out.emplace_back(U64(t), Bytes(v, v + var->byte_count));
    } while (out.size() < 1000 && h->qwrGotoNextVC() == 0);
    h->qwrFree();
    return out;
}

class ArrayFile {
public:
    explicit ArrayFile(uint32_t order = kHostOrder) : f(3, order) { f.Tree({}, Vars); }
    StreamFile f;

    // The element var of an address (the default element when it has none).
    qwrVar* Elem(int address, qwaxRC want = 0, int idcode = kArray) {
        qwrVar* v = nullptr;
        EXPECT_EQ(f.obj()->qwrGetDynamicVarByMdaAddr(idcode, address, v), want) << address;
        return v;
    }
    Walked Walk(int address, int idcode = kArray) { return WalkVar(f.obj(), Elem(address, 0, idcode)); }
    uint64_t MinTime() { return U64(f.obj()->data20->flush_hdr.min_xtag); }
};

TEST(MdaRuns, ChangesLandInTheirElementVars) {
    for (const uint32_t order : {kHostOrder, kReversedOrder}) {
        SCOPED_TRACE(order);
        ArrayFile a(order);
        a.f.vc().begin_session(0, 100);
        const std::vector<MdaRecord> recs = {
            Rec(10, 0, Fill(1)),
            Rec(12, 5, Fill(2), true),
            Rec(15, 0x80000000u, Fill(9), true),  // every element
            Rec(20, 3, Fill(3)),                  // a new element after the broadcast
            Rec(25, 0, Fill(4)),
        };
        const RecordedRun run = MdaRun(4, 0, recs, a.f.vc().context());
        a.f.vc().add_node(kArray, VcSegment{{run.run}}, run.nav());
        a.f.vc().end_session();
        a.f.Open(VCCTNR_FLEXIBLE);
        ASSERT_EQ(a.f.Load({kArray}), 0);
        const uint64_t m = a.MinTime();
        const Bytes init = Fill(7);
        EXPECT_EQ(a.Walk(0), (Walked{{m, init}, {10, Fill(1)}, {15, Fill(9)}, {25, Fill(4)}}));
        EXPECT_EQ(a.Walk(5), (Walked{{m, init}, {12, Fill(2)}, {15, Fill(9)}}));
        // Made after the broadcast: it starts with what every element held.
        EXPECT_EQ(a.Walk(3), (Walked{{m, init}, {15, Fill(9)}, {20, Fill(3)}}));
        // An address without element var: the array's default element.
        EXPECT_EQ(a.Walk(1), (Walked{{m, init}, {15, Fill(9)}}));
        EXPECT_EQ(a.Elem(1), a.Elem(4));
        EXPECT_NE(a.Elem(0), a.Elem(5));

        // The addresses that have element vars; nothing new for a known count.
        unsigned count = 0;
        int* addrs = nullptr;
        ASSERT_EQ(a.f.obj()->qwrGetEffectiveMdaAddrArray(kArray, 0, count, addrs), 0);
        ASSERT_EQ(count, 3u);
        std::vector<int> got(addrs, addrs + count);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (std::vector<int>{0, 3, 5}));
        int* none = nullptr;
        count = 0;
        EXPECT_EQ(a.f.obj()->qwrGetEffectiveMdaAddrArray(a.f.obj()->GetVarPtrByVarIdcode(kArray), 3, count, none), 104);
        EXPECT_EQ(count, 3u);
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(a.f.obj()->qwrGetEffectiveMdaAddrArray(90, 0, count, none), -1);  // not an array

        // Only the addresses with element vars of their own.
        a.f.obj()->qwrSetEffectiveMdaAddrOnly(1);
        EXPECT_EQ(a.Elem(1, 112), nullptr);
        EXPECT_NE(a.Elem(3), nullptr);
        a.f.obj()->qwrSetEffectiveMdaAddrOnly(0);
        qwrVar* v = nullptr;
        EXPECT_EQ(a.f.obj()->qwrGetDynamicVarByMdaAddr(90, 0, v), -1);
        EXPECT_EQ(a.f.obj()->qwrGetDynamicVarByMdaAddr(0, 0, v), -1);
        EXPECT_EQ(v, nullptr);

        // Loaded again, and unloaded and loaded again: the same values,
        // never doubled.
        ASSERT_EQ(a.f.Load({kArray}), 0);
        EXPECT_EQ(a.Walk(0).size(), 4u);
        ASSERT_EQ(a.f.obj()->qwrUnloadSignals(), 0);
        ASSERT_EQ(a.f.Load({kArray}), 0);
        EXPECT_EQ(a.Walk(0), (Walked{{m, init}, {10, Fill(1)}, {15, Fill(9)}, {25, Fill(4)}}));
        EXPECT_EQ(a.Walk(3), (Walked{{m, init}, {15, Fill(9)}, {20, Fill(3)}}));
        EXPECT_EQ(a.Walk(1), (Walked{{m, init}, {15, Fill(9)}}));
    }
}

// An element var walked by a handle while its array is unloaded stays as it
// was until the handle is freed; the next load makes a new one.
TEST(MdaRuns, AnElementWalkedDuringAnUnloadStays) {
    ArrayFile a;
    a.f.vc().begin_session(0, 100);
    const RecordedRun run = MdaRun(4, 0, {Rec(10, 2, Fill(1)), Rec(20, 2, Fill(2))}, a.f.vc().context());
    a.f.vc().add_node(kArray, VcSegment{{run.run}}, run.nav());
    a.f.vc().end_session();
    a.f.Open(VCCTNR_FLEXIBLE);
    ASSERT_EQ(a.f.Load({kArray}), 0);
    qwrVar* held = a.Elem(2);
    qwrVCIterOne* h = a.f.obj()->CreateVCTrvsHdlByVarPtr(held, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(a.f.obj()->qwrUnloadSignals(), 0);
    // The element has no var of its own any more: the default one answers.
    EXPECT_NE(a.Elem(2), held);
    const Walked before = WalkVar(a.f.obj(), held);
    EXPECT_EQ(before.size(), 3u);
    ASSERT_EQ(a.f.Load({kArray}), 0);
    EXPECT_EQ(a.Walk(2), before);
    h->qwrFree();
}

// Records of every field width: sequence numbers of one, two and four bytes
// (files that record them), delta times of one to eight bytes across 2^32,
// 2- and 4-byte addresses (one above 0xFFFF), spread over two nodes of
// two sessions. Every change reaches its element with its time and number.
TEST(MdaRuns, EveryFieldWidthAcrossTwoNodes) {
    struct Case {
        const char* name;
        bool seq;
        bool short_seq;
        uint64_t shift;  // the shifted time tag
    };
    const uint64_t hi = uint64_t{1} << 32;
    for (const Case& c : {Case{"no sequence numbers", false, false, 0}, Case{"sequence numbers", true, false, 0},
                          Case{"one-byte sequence numbers", true, true, 0},
                          Case{"times from a shifted time tag", true, false, 7 * hi + 3}}) {
        SCOPED_TRACE(c.name);
        VcFileOptions o;
        o.seq_nums = c.seq;
        o.short_seq = c.short_seq;
        StreamFile f(3, kReversedOrder, o);
        if (c.shift)
            f.header().extend_close().set_xtag(hdr_xclose::shifted_xtag, static_cast<uint32_t>(c.shift >> 32),
                                               static_cast<uint32_t>(c.shift));
        f.Tree({}, Vars);
        auto rec = [&](uint64_t t, uint32_t seq, uint32_t addr, uint8_t fill) {
            MdaRecord r = Rec(c.shift + t, addr, Fill(fill), addr > 0xFFFF);
            r.seq = seq;
            return r;
        };
        const std::vector<MdaRecord> first = {rec(3, 1, 0, 1), rec(300, 0x1234, 0x12345, 2),
                                              rec(70000, 0x12345678, 0, 3), rec(hi + 5, 7, 0x12345, 4)};
        const std::vector<MdaRecord> second = {rec(3 * hi, 9, 0, 5), rec(3 * hi + 1, 0x10000, 2, 6)};
        f.vc().begin_session(c.shift, c.shift + hi + 10);
        RecordedRun run = MdaRun(4, 0, first, f.vc().context());
        f.vc().add_node(kArray, VcSegment{{run.run}}, run.nav());
        f.vc().end_session();
        f.vc().begin_session(c.shift + 2 * hi, c.shift + 3 * hi + 10);
        run = MdaRun(4, 0, second, f.vc().context());
        f.vc().add_node(kArray, VcSegment{{run.run}}, run.nav());
        f.vc().end_session();
        f.Open(VCCTNR_FLEXIBLE);
        ASSERT_EQ(f.Load({kArray}), 0);
        // (time, sequence number, first value byte) of an element's walk.
        auto walk = [&](int address) {
            std::vector<std::tuple<uint64_t, uint32_t, uint8_t>> out;
            qwrVar* v = nullptr;
            EXPECT_EQ(f.obj()->qwrGetDynamicVarByMdaAddr(kArray, address, v), 0);
            qwrVCIterOne* h = v ? f.obj()->CreateVCTrvsHdlByVarPtr(v, 0) : nullptr;
            if (!h) return out;
            do {
                qwaxXTag t{0, 0};
                unsigned char* val = nullptr;
                unsigned seq = 0;
                if (h->qwrGetXTagVCSeqNum(&t, &val, &seq) != 0 || !val) break;
                out.emplace_back(U64(t), seq, val[0]);
            } while (out.size() < 100 && h->qwrGotoNextVC() == 0);
            h->qwrFree();
            return out;
        };
        const uint64_t m = U64(f.obj()->data20->flush_hdr.min_xtag);
        auto s = [&](uint32_t seq) { return c.seq ? seq : 0u; };
        const uint64_t b = c.shift;
        EXPECT_EQ(m, b);  // the first session's start
        using W = std::vector<std::tuple<uint64_t, uint32_t, uint8_t>>;
        EXPECT_EQ(walk(0), (W{{m, 0, 7}, {b + 3, s(1), 1}, {b + 70000, s(0x12345678), 3}, {b + 3 * hi, s(9), 5}}));
        EXPECT_EQ(walk(0x12345), (W{{m, 0, 7}, {b + 300, s(0x1234), 2}, {b + hi + 5, s(7), 4}}));
        EXPECT_EQ(walk(2), (W{{m, 0, 7}, {b + 3 * hi + 1, s(0x10000), 6}}));
    }
}

// Changes of every element in a file with sequence numbers: address
// 0x80000000 keeps its record's sequence number, address 0x7FFFFFFF (the
// every-element address of the callers) gives sequence number 0; an element
// var made later copies both.
TEST(MdaRuns, EveryElementSequenceNumbersByAddress) {
    VcFileOptions o;
    o.seq_nums = true;
    StreamFile f(3, kHostOrder, o);
    f.Tree({}, Vars);
    auto rec = [](uint64_t t, uint32_t seq, uint32_t addr, uint8_t fill) {
        MdaRecord r = Rec(t, addr, Fill(fill), addr > 0xFFFF);
        r.seq = seq;
        return r;
    };
    f.vc().begin_session(0, 100);
    const RecordedRun run = MdaRun(
        4, 0, {rec(10, 5, 1, 1), rec(20, 6, 0x80000000u, 2), rec(30, 7, 0x7FFFFFFFu, 3), rec(40, 8, 2, 4)},
        f.vc().context());
    f.vc().add_node(kArray, VcSegment{{run.run}}, run.nav());
    f.vc().end_session();
    f.Open(VCCTNR_FLEXIBLE);
    ASSERT_EQ(f.Load({kArray}), 0);
    auto seqs = [&](int address) {
        std::vector<std::pair<uint64_t, unsigned>> out;
        qwrVar* v = nullptr;
        EXPECT_EQ(f.obj()->qwrGetDynamicVarByMdaAddr(kArray, address, v), 0);
        qwrVCIterOne* h = v ? f.obj()->CreateVCTrvsHdlByVarPtr(v, 0) : nullptr;
        if (!h) return out;
        do {
            qwaxXTag t{0, 0};
            unsigned char* val = nullptr;
            unsigned seq = 99;
            if (h->qwrGetXTagVCSeqNum(&t, &val, &seq) != 0) break;
            out.emplace_back(U64(t), seq);
        } while (out.size() < 10 && h->qwrGotoNextVC() == 0);
        h->qwrFree();
        return out;
    };
    using S = std::vector<std::pair<uint64_t, unsigned>>;
    EXPECT_EQ(seqs(1), (S{{0, 0}, {10, 5}, {20, 6}, {30, 0}}));
    EXPECT_EQ(seqs(2), (S{{0, 0}, {20, 6}, {30, 0}, {40, 8}}));
    EXPECT_EQ(seqs(3), (S{{0, 0}, {20, 6}, {30, 0}}));  // the default element
}

// Value size 8 in 4-byte units: the initial value repeats its first 4 bytes.
TEST(MdaRuns, InitialValueInUnitsOfTheEncoding) {
    ArrayFile a;
    a.f.vc().begin_session(0, 100);
    const Bytes v{9, 8, 7, 6, 5, 4, 3, 2};
    const RecordedRun run = MdaRun(8, 2, {Rec(5, 1, v)}, a.f.vc().context());
    a.f.vc().add_node(kWide, VcSegment{{run.run}}, run.nav());
    a.f.vc().end_session();
    a.f.Open(VCCTNR_AVL);
    ASSERT_EQ(a.f.Load({kWide}), 0);
    EXPECT_EQ(a.Walk(1, kWide), (Walked{{a.MinTime(), Bytes{1, 2, 3, 4, 1, 2, 3, 4}}, {5, v}}));
}

// Damaged runs fail the load: nothing is read or allocated past what the
// file can hold.
TEST(MdaRuns, DamagedRunsFailTheLoad) {
    struct Case {
        const char* name;
        int idcode;
        uint32_t size;
        uint8_t encoding;
        std::vector<MdaRecord> recs;
        int count;  // -1: as written
    };
    const std::vector<Case> cases = {
        {"more records than the node counts", kArray, 4, 0, {Rec(1, 0, Fill(1)), Rec(2, 1, Fill(2))}, 1},
        {"encoding 7", kWide, 8, 7, {Rec(1, 0, Fill(1, 8))}, -1},
        {"unit wider than the initial value", kArray, 4, 2, {Rec(1, 0, Fill(1))}, -1},
        {"value size above 2 MiB", kArray, 0x200001, 0, {}, 1},
        {"value size 0", kArray, 0, 0, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayFile a;
        a.f.vc().begin_session(0, 100);
        const RecordedRun run = MdaRun(c.size, c.encoding, c.recs, a.f.vc().context());
        NavOptions nav = run.nav();
        if (c.count >= 0) nav.count = static_cast<uint32_t>(c.count);
        if (c.recs.empty()) nav.start = nav.close = 1;
        a.f.vc().add_node(c.idcode, VcSegment{{run.run}}, nav);
        a.f.vc().end_session();
        a.f.Open(VCCTNR_FLEXIBLE);
        EXPECT_NE(a.f.Load({c.idcode}), 0);
    }
}

}  // namespace
