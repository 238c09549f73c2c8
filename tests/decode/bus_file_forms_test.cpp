// Scalar and bus-style runs (n-byte buses of every value encoding, a/b and
// c/d buses with and without the difference form, a/b memories, VHDL buses,
// reals, raw strings, delta-cycle runs) in whole files with and without
// sequence numbers (one-byte ones allowed), whose delta times are indexes
// into the per-session tables or are stored in records whose width codes
// are drawn wider than needed, counted from a shifted time tag, in each
// byte order: every node of two sessions decodes to the times, sequence
// numbers (or delta cycles) and stored values that were written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decode_fixture.h"
#include "stored_values.h"

namespace {

using namespace dectest;
using qwaxgen::NodeRef;
using qwaxgen::VcChange;
using qwaxgen::VcRun;

// One var: a run per session and what its nodes must hold.
struct BusCase {
    std::string name;
    uint32_t stored;  // bytes per stored value
    std::vector<VcRun> runs;
    std::vector<Elem> want;
};

Bytes WordBytes(const std::vector<uint32_t>& w) {
    Bytes out(w.size() * 4);
    std::memcpy(out.data(), w.data(), out.size());
    return out;
}

struct Gen {
    std::mt19937 rng;
    uint64_t t;
    bool seq;
    uint32_t next_seq = 1;

    // The next time (zero steps among them, wide ones now and then) and
    // sequence number (or delta cycle in a delta-cycle run).
    uint64_t time() {
        const uint32_t k = rng() % 8;
        t += k == 0 ? 0 : k < 5 ? 1 + rng() % 100 : k < 7 ? 300 + rng() % 60000 : 70000 + rng() % 5000000;
        return t;
    }
    uint32_t number(bool dc) {
        if (dc) return rng() % 3 == 0 ? rng() % 200 : rng() % 100000;
        if (!seq) return 0;
        next_seq += 1 + (rng() % 4 == 0 ? rng() % 100000 : rng() % 100);
        return next_seq;
    }
    uint32_t word(uint32_t bits) {
        const uint32_t r = static_cast<uint32_t>(rng());
        return bits >= 32 ? r : r & ((1u << bits) - 1);
    }
};

// Plane buses of n bits (5, 24: a/b; 10, 25: c/d): full values and
// first-plane-only ones; stored as (first, second) word pairs.
BusCase Planes(Gen& g, uint8_t pattern, uint32_t n, bool dc) {
    const uint32_t w = (n + 31) / 32;
    BusCase c{"P" + std::to_string(pattern) + "_" + std::to_string(n) + (dc ? "dc" : ""), w * 8, {}, {}};
    const bool diff = pattern == 24 || pattern == 25;
    for (int s = 0; s < 2; ++s) {
        std::vector<VcChange> ch;
        std::vector<uint32_t> last_b(w, 0);
        for (int k = 0; k < 25; ++k) {
            std::vector<uint32_t> a(w), b(w, 0);
            for (uint32_t i = 0; i < w; ++i) a[i] = g.word(i + 1 < w ? 32 : n - 32 * i);
            const bool first_only = k % 3 == 2;
            if (!first_only)
                for (uint32_t i = 0; i < w; ++i) b[i] = g.word(i + 1 < w ? 32 : n - 32 * i) & g.word(32);
            const uint64_t t = g.time();
            const uint32_t num = g.number(dc);
            ch.push_back(first_only ? qwaxgen::FirstPlaneValue(t, a, num) : qwaxgen::PlaneValue(t, a, b, num));
            // A first-plane-only value keeps the second plane of the value
            // before in the difference form (0 at a run's first), else 0.
            if (first_only && diff && k > 0) b = last_b;
            last_b = b;
            std::vector<uint32_t> pairs;
            for (uint32_t i = 0; i < w; ++i) {
                pairs.push_back(a[i]);
                pairs.push_back(b[i]);
            }
            c.want.push_back(Elem{t, WordBytes(pairs), num});
        }
        c.runs.push_back(qwaxgen::BusRun(pattern, n, ch, 0, dc));
    }
    return c;
}

// a/b memories of n bits (11, 26): q a bytes then q b bytes.
BusCase Memory(Gen& g, uint8_t pattern, uint32_t n, bool dc) {
    const uint32_t q = (n + 7) / 8;
    BusCase c{"M" + std::to_string(pattern) + "_" + std::to_string(n) + (dc ? "dc" : ""), 2 * q, {}, {}};
    for (int s = 0; s < 2; ++s) {
        std::vector<VcChange> ch;
        Bytes last(2 * q, 0);
        for (int k = 0; k < 25; ++k) {
            const bool first_only = k % 4 == 3;
            Bytes v(first_only ? q : 2 * q);
            for (uint8_t& x : v) x = static_cast<uint8_t>(g.rng());
            const uint64_t t = g.time();
            const uint32_t num = g.number(dc);
            VcChange x = qwaxgen::BusValue(t, v, num);
            x.first_plane_only = first_only;
            ch.push_back(x);
            Bytes stored = v;
            if (first_only) {
                stored.resize(2 * q, 0);
                if (pattern == 26) std::copy(last.begin() + q, last.end(), stored.begin() + q);
            }
            last = stored;
            c.want.push_back(Elem{t, stored, num});
        }
        c.runs.push_back(qwaxgen::BusRun(pattern, n, ch, 0, dc));
    }
    return c;
}

// n-byte buses (4, 34, 35) of n bytes in a value encoding, stored as
// written (host form), and VHDL buses (6), whose elements are kept two to a
// byte (the even element in the low nibble).
BusCase NByte(Gen& g, uint8_t pattern, uint32_t n, uint8_t encoding, bool dc) {
    const uint32_t stored = pattern == 6 ? (n + 1) / 2 : n;
    BusCase c{"N" + std::to_string(pattern) + "_" + std::to_string(n) + "e" + std::to_string(encoding) + (dc ? "dc" : ""),
              stored, {}, {}};
    for (int s = 0; s < 2; ++s) {
        std::vector<VcChange> ch;
        for (int k = 0; k < 25; ++k) {
            Bytes v(n);
            for (uint8_t& x : v) x = static_cast<uint8_t>(pattern == 6 ? g.rng() % 9 : g.rng());
            const uint64_t t = g.time();
            const uint32_t num = g.number(dc);
            ch.push_back(qwaxgen::BusValue(t, v, num));
            Bytes kept = v;
            if (pattern == 6) {
                kept.assign(stored, 0);
                for (uint32_t e = 0; e < n; ++e) kept[e / 2] = static_cast<uint8_t>(kept[e / 2] | v[e] << (4 * (e % 2)));
            }
            c.want.push_back(Elem{t, kept, num});
        }
        c.runs.push_back(qwaxgen::BusRun(pattern, n, ch, encoding, dc));
        if (pattern == 6) c.runs.back().raw_value_units = true;
    }
    return c;
}

BusCase Reals(Gen& g, bool dc) {
    BusCase c{std::string("Real") + (dc ? "dc" : ""), 8, {}, {}};
    for (int s = 0; s < 2; ++s) {
        std::vector<VcChange> ch;
        for (int k = 0; k < 40; ++k) {
            const double v = (k % 7 == 0) ? -static_cast<double>(g.rng() % 1000) / 8 : 1e3 * std::ldexp(1.0, k % 50 - 20);
            const uint64_t t = g.time();
            const uint32_t num = g.number(dc);
            ch.push_back(qwaxgen::RealValue(t, v, num));
            Bytes b(8);
            std::memcpy(b.data(), &v, 8);
            c.want.push_back(Elem{t, b, num});
        }
        c.runs.push_back(qwaxgen::RealRun(ch, dc));
    }
    return c;
}

// Raw strings (22): each value a pointer to a copy of the text; compared
// by the text.
BusCase Texts(Gen& g) {
    BusCase c{"Strings", sizeof(char*), {}, {}};
    for (int s = 0; s < 2; ++s) {
        std::vector<VcChange> ch;
        for (int k = 0; k < 25; ++k) {
            const std::string text = k % 5 == 1 ? std::string() : "s" + std::to_string(g.rng() % 100000) + std::string(k * 3, 'q');
            const uint64_t t = g.time();
            const uint32_t num = g.number(false);
            ch.push_back(qwaxgen::TextValue(t, text, num));
            c.want.push_back(Elem{t, Bytes(text.begin(), text.end()), num});
        }
        c.runs.push_back(qwaxgen::StringRun(ch));
    }
    return c;
}

// Scalars: values in the header nibble (0-3, and up to 14) and ones in a
// byte of their own (15 and above).
BusCase Scalars(Gen& g, bool dc) {
    BusCase c{std::string("Scalar") + (dc ? "dc" : ""), 1, {}, {}};
    for (int s = 0; s < 2; ++s) {
        std::vector<VcChange> ch;
        for (int k = 0; k < 40; ++k) {
            const uint8_t v = static_cast<uint8_t>(k % 5 == 4 ? 15 + g.rng() % 241 : k % 7 == 6 ? 4 + g.rng() % 11 : g.rng() % 4);
            const uint64_t t = g.time();
            const uint32_t num = g.number(dc);
            ch.push_back(qwaxgen::Scalar(t, v, num));
            c.want.push_back(Elem{t, {v}, num});
        }
        c.runs.push_back(qwaxgen::ScalarRun(ch, dc));
    }
    return c;
}

// Width codes wider than the narrowest: each record's delta time (or table
// index) and sequence number (or delta cycle) takes a code drawn from those
// that hold it. base: the running time at the start of every run; seq: the
// file records sequence numbers (one-byte ones allowed).
void WidenCodes(std::vector<BusCase>& cases, uint64_t base, bool tables, bool seq, std::mt19937& rng) {
    auto narrowest = [](uint64_t v) { return v < 0x100 ? 0 : v < 0x10000 ? 1 : v <= 0xFFFFFFFFu ? 2 : 3; };
    for (BusCase& c : cases) {
        for (VcRun& run : c.runs) {
            uint64_t at = base;
            for (VcChange& ch : run.changes) {
                // Table indexes stay small; code 3 of a table means index 0.
                const int low = tables ? 0 : narrowest(ch.time - at);
                if (!tables) ch.delta_code = low + static_cast<int>(rng() % (4 - low));
                at = ch.time;
                const int slow = narrowest(ch.seq);
                if ((seq || run.delta_cycle) && slow < 3) ch.seq_code = slow + static_cast<int>(rng() % (3 - slow));
            }
        }
    }
}

// byte order, file with sequence numbers, wider width codes
using Param = std::tuple<uint32_t, bool, bool>;

class BusFileForms : public ::testing::TestWithParam<Param> {};

TEST_P(BusFileForms, EveryNodeOfTwoSessionsDecodesToWhatWasWritten) {
    const uint32_t order = std::get<0>(GetParam());
    const bool seq = std::get<1>(GetParam());
    const bool wide = std::get<2>(GetParam());
    Gen g{std::mt19937(order ^ (seq ? 99 : 5)), 0, seq};
    const uint64_t shift = seq ? (uint64_t{3} << 32) + 11 : 0;
    g.t = shift + 2;

    std::vector<BusCase> cases;
    for (bool dc : {false, true}) {
        for (uint32_t n : {1u, 31u, 32u, 33u, 64u, 100u}) {
            cases.push_back(Planes(g, 5, n, dc));
            cases.push_back(Planes(g, 24, n, dc));
            if (!dc) {
                cases.push_back(Planes(g, 10, n, false));
                cases.push_back(Planes(g, 25, n, false));
            }
            cases.push_back(Memory(g, 11, n, dc));
            cases.push_back(Memory(g, 26, n, dc));
        }
        for (uint32_t n : {1u, 2u, 3u, 4u, 7u, 8u, 13u, 16u, 24u})
            for (uint8_t enc : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{3}}) cases.push_back(NByte(g, 4, n, enc, dc));
        cases.push_back(NByte(g, 34, 6, 1, dc));
        cases.push_back(NByte(g, 35, 12, 2, dc));
        cases.push_back(Reals(g, dc));
        cases.push_back(Scalars(g, dc));
    }
    for (uint32_t n : {1u, 5u, 9u}) cases.push_back(NByte(g, 6, n, 0, false));
    cases.push_back(Texts(g));

    qwaxgen::VcFileOptions o;
    o.seq_nums = seq;
    o.short_seq = seq;
    // Wide codes are drawn for delta times stored in the records.
    o.xtag_encode = !wide;
    o.max_idcode = static_cast<uint32_t>(cases.size());
    DecodeFile f(order, o);
    f.header().extend_close().set_xtag(qwaxgen::hdr_xclose::shifted_xtag, static_cast<uint32_t>(shift >> 32),
                                       static_cast<uint32_t>(shift));
    // Each var's first run in session 0, its second in session 1: the
    // second runs move beyond the end of every first run (a session's
    // delta times index its own table row).
    std::vector<std::vector<NodeRef>> nodes(cases.size());
    uint64_t end0 = 0, end1 = 0;
    for (const BusCase& c : cases) end0 = std::max(end0, c.want[c.want.size() / 2 - 1].t);
    const uint64_t lift = end0 + 1000;
    for (BusCase& c : cases) {
        const size_t half = c.want.size() / 2;
        const uint64_t from = c.want[half].t;
        for (size_t i = half; i < c.want.size(); ++i) c.want[i].t = c.want[i].t - from + lift;
        for (VcChange& ch : c.runs[1].changes) ch.time = ch.time - from + lift;
        end1 = std::max(end1, c.want.back().t);
    }
    if (wide) {
        std::mt19937 rng(order + 17);
        WidenCodes(cases, shift, false, seq, rng);
    }
    f.vc().begin_session(shift, end0);
    for (size_t i = 0; i < cases.size(); ++i)
        nodes[i].push_back(f.vc().add_node(static_cast<uint32_t>(i + 1), {{cases[i].runs[0]}}));
    f.vc().end_session();
    f.vc().begin_session(lift, end1);
    for (size_t i = 0; i < cases.size(); ++i)
        nodes[i].push_back(f.vc().add_node(static_cast<uint32_t>(i + 1), {{cases[i].runs[1]}}));
    f.vc().end_session();
    f.open();

    for (size_t i = 0; i < cases.size(); ++i) {
        const BusCase& c = cases[i];
        SCOPED_TRACE(c.name);
        qwrVar* var = f.var(static_cast<uint32_t>(i + 1));
        ASSERT_NE(var, nullptr);
        VarNodes vn(f.disk(), var, DecodeFile::NodeRows(nodes[i]));
        ASSERT_EQ(vn.read_all(), 0);
        const std::vector<Elem>& want = c.want;
        // Each node's stored values, times and sequence numbers (or delta
        // cycles) as laid out in its block.
        std::vector<Elem> got;
        for (size_t k = 0; k < nodes[i].size(); ++k) {
            const qwrVCMemHdr* b = vn.block(k);
            const qwrVCMemLayout L = qwrVCMemComputeLayout(b, c.stored);
            ASSERT_TRUE(L.ok);
            const std::vector<Stored> vals = StoredValues(b, c.stored);
            for (size_t e = 0; e < vals.size(); ++e) {
                const uint32_t num = L.seq_width == 4 ? qwrVCLoad32(qwrVCMemData(b) + L.seq_off + 4 * e) : 0;
                Bytes v = vals[e].v;
                if (c.name == "Strings") {
                    const char* text = nullptr;
                    std::memcpy(&text, v.data(), sizeof text);
                    v = text ? Bytes(text, text + std::strlen(text)) : Bytes{0xEE};
                }
                got.push_back(Elem{vals[e].t, v, num});
            }
        }
        EXPECT_EQ(got.size(), want.size());
        for (size_t k = 0; k < std::min(got.size(), want.size()); ++k) {
            if (!(got[k] == want[k])) {
                ADD_FAILURE() << "value change " << k << ": " << got[k] << ", written " << want[k];
                break;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OrdersAndSequenceNumbers, BusFileForms,
                         ::testing::Combine(::testing::Values(qwaxgen::kHostOrder, qwaxgen::kHalfSwapOrder,
                                                              qwaxgen::kReversedOrder),
                                            ::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<Param>& i) {
                             const uint32_t o = std::get<0>(i.param);
                             return std::string(o == qwaxgen::kHostOrder       ? "Host"
                                                : o == qwaxgen::kHalfSwapOrder ? "HalfSwap"
                                                                               : "Reversed") +
                                    (std::get<1>(i.param) ? "SeqNums" : "Plain") +
                                    (std::get<2>(i.param) ? "WideCodes" : "DeltaTables");
                         });

}  // namespace
