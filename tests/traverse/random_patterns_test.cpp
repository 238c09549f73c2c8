// Random files of every value pattern qwaxgen writes, against a plain model
// of what each var's values read as. Each round draws from its seed a file
// form (format 2.0-2.4, byte order, compression method), one to four
// sessions and three to nine vars, each of one pattern: scalars of four and
// of nine states, VHDL enumerated buses, a/b and c/d buses of both forms and
// their difference forms, a/b memories and their difference form,
// compressed buses of 2 and 4 bits per element (the reader refuses those of
// 1 bit per element, pattern 17: none is written), n-byte buses, string
// indexes and string entries (34, 35), reals (infinities and NaN among
// them), raw strings (empty, long, running past a block's end) and value
// changes with special flags of every style the reader reads; widths of 1
// to hundreds of bits, X and Z bits, several changes at one time, repeat
// records where the pattern has them, clock runs after scalar runs, values
// kept in chain records where the version allows, sequence numbers, delta
// times as indexes into per-session tables and a compressed string area.
// Each var has one node in each session it changes in.
//
// The file is loaded by every road its version has (whole file or on
// demand, again after an unload, a session range over every session loaded
// twice, one over some sessions) and each var walked forward and backward
// with its value bytes, glitch counts, min and max times, jumps to times
// around its changes, a slice of its bits and its printed value where the
// handle prints one; the signal program prints a few vars per round, each
// compared with the model (times as exact integers, the values of 4- and
// 8-byte elements as reals in "%e" form, every other value the string "nan").
//
// QWR_RANDOM_PATTERNS_ROUNDS raises the number of rounds,
// QWR_RANDOM_PATTERNS_SEED moves the first seed (a failure names its seed).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../tools/cgi_run.h"
#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/random_dump.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using qwaxgen::Bytes;
using qwaxgen::VcChange;
using qwrtest::EnvNumber, qwrtest::Tag, qwrtest::Time;
using qwrtest::Closer;

// How a var's values are handed out: n bytes, a NUL-terminated text, or
// the address of a text pointer.
enum class Shows : uint8_t { Bytes, Text, TextRef };

// One var of a round.
struct Plan {
    uint8_t pattern = 0;  // run pattern
    uint8_t style = 0;    // pattern 40: the style of its values
    uint32_t n = 1;       // prefix size (bits of planes and memories, else bytes)
    uint8_t encoding = 0;
    bool nine = false;    // scalar or VHDL values of nine states
    bool old_real = false;  // a real written as an 8-byte n-byte bus (files before 2.3)
    bool whole_file = false;  // a file before 2.3, read whole
    // The form of the values (the style's for pattern 40).
    uint8_t form() const { return pattern == qwaxgen::kPatNV ? style : pattern; }
    Shows shows() const {
        const uint8_t f = form();
        // The whole-file road keeps the index runs of a var that the
        // hierarchy does not name a string var as 4-byte buses.
        if (whole_file && pattern != qwaxgen::kPatNV && (f == qwaxgen::kPatBus34 || f == qwaxgen::kPatBus35))
            return Shows::Bytes;
        if (f == qwaxgen::kPatString || f == qwaxgen::kPatBus34) return Shows::Text;
        if (f == qwaxgen::kPatBus35) return Shows::TextRef;
        return Shows::Bytes;
    }
    // Value bytes per change handed out (Shows::Bytes).
    uint32_t shown() const { return pattern == qwaxgen::kPatReal ? 8 : n; }
    bool planes() const {
        const uint8_t f = form();
        return f == 5 || f == 24 || f == 10 || f == 25 || f == 20 || f == 21 || f == 11 || f == 26;
    }
    bool diff() const {
        const uint8_t f = form();
        return f == 24 || f == 25 || f == 26;
    }
    bool real() const { return pattern == qwaxgen::kPatReal; }
    // The bytes-per-bit code of the var: its run's value encoding (8 bytes
    // for a real run).
    unsigned bytes_per_bit() const { return real() ? 3 : encoding; }
    std::string name() const {
        std::string s = "pattern " + std::to_string(pattern);
        if (pattern == qwaxgen::kPatNV) s += " style " + std::to_string(style);
        return s + " n " + std::to_string(n) + " encoding " + std::to_string(encoding) + (nine ? " nine-state" : "");
    }
};

// One value change as a client reads it: time, and the value (none: a
// change with special flag 1).
struct Seen {
    uint64_t t = 0;
    bool has = true;
    Bytes v;
    uint32_t seq = 0;  // sequence number (0 in files without them)
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
    os << "{" << s.t << (s.seq ? " seq " + std::to_string(s.seq) : std::string()) << ":";
    if (!s.has) return os << " none}";
    for (size_t i = 0; i < s.v.size() && i < 80; ++i) os << ' ' << int(s.v[i]);
    if (s.v.size() > 80) os << " ... (" << s.v.size() << ")";
    return os << "}";
}

struct VarModel {
    Plan plan;
    std::vector<Seen> all;
    std::vector<std::vector<Seen>> per_session;  // the changes of each session's node
};

// Lookups over a var's changes in time order.
int64_t Floor(const std::vector<Seen>& all, uint64_t t) {
    auto it = std::upper_bound(all.begin(), all.end(), t, [](uint64_t v, const Seen& c) { return v < c.t; });
    return (it - all.begin()) - 1;
}
int CountAt(const std::vector<Seen>& all, uint64_t t) {
    int n = 0;
    for (const Seen& s : all) n += s.t == t;
    return n;
}
int64_t LastAt(const std::vector<Seen>& all, int64_t k) {
    while (k + 1 < static_cast<int64_t>(all.size()) && all[k + 1].t == all[k].t) ++k;
    return k;
}

// The n bits of two planes (bit j: bit j % 32 of word j / 32) as memory
// bytes: bit j at bit j % 8 of byte j / 8.
Bytes PlaneBytes(uint32_t n, const std::vector<uint32_t>& p) {
    Bytes out((n + 7) / 8, 0);
    for (uint32_t j = 0; j < n; ++j)
        if ((p[j / 32] >> (j % 32)) & 1) out[j / 8] = static_cast<uint8_t>(out[j / 8] | 1u << (j % 8));
    return out;
}

Bytes TextBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

class Round {
public:
    explicit Round(uint64_t seed) : seed_(seed), rng_(seed) {}

    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": " << form_ << (seq_nums_ ? " seq-nums" : "") << (xtag_encode_ ? " x-list" : "")
           << (compress_side_ ? " side-compressed" : "") << (scalar_repeats_ ? " scalar-repeats" : "")
           << (bus_repeats_ ? " bus-repeats" : "") << " sessions " << sessions_.size();
        return os.str();
    }
    const qwrtest::DumpForm& form() const { return form_; }
    size_t sessions() const { return sessions_.size(); }
    std::mt19937_64& rng() { return rng_; }
    const std::string& folder() const { return dir_.path(); }

    // Draws the vars and their changes and writes the file.
    void write() {
        form_ = qwrtest::DumpForm::Draw(rng_, 40);
        // Sequence numbers leave no room for repeat records.
        seq_nums_ = pick(5) == 0;
        xtag_encode_ = !form_.old() && pick(4) == 0;
        compress_side_ = pick(3) == 0;
        scalar_repeats_ = !seq_nums_ && pick(3) == 0;
        bus_repeats_ = !seq_nums_ && pick(2) == 0;
        qwaxgen::File20 file{qwaxgen::MakeHeader(form_.options().blocks)};
        file.header().set_version(2, form_.minor);
        if (scalar_repeats_) file.header().fixed().set(qwaxgen::hdr_fixed::beta_bc1_clk, 1);
        if (bus_repeats_) file.header().extend_close().set(qwaxgen::hdr_xclose::enable_bcn_pattern, 1);
        const unsigned nvars = 3 + static_cast<unsigned>(pick(7));
        for (unsigned i = 0; i < nvars; ++i) vars_.push_back(VarModel{draw_plan(), {}, {}});
        qwaxgen::VcFileOptions o;
        o.max_idcode = nvars;
        o.seq_nums = seq_nums_;
        o.short_seq = seq_nums_ && pick(2) == 0;
        o.xtag_encode = xtag_encode_;
        o.compress_side_data = compress_side_;
        qwaxgen::VcFileBuilder vc(file, o);
        // Texts of the string area, for the string-index vars.
        const unsigned ntexts = 1 + static_cast<unsigned>(pick(6));
        for (unsigned k = 0; k < ntexts; ++k) {
            texts_.push_back(k == 0 ? std::string() : text());
            EXPECT_EQ(vc.add_string(texts_.back()), k);
        }
        static const uint64_t bases[] = {0, 7, (uint64_t{1} << 32) - 300, (uint64_t{1} << 32) + 5, uint64_t{3} << 40};
        uint64_t start = bases[pick(5)];
        const unsigned nsessions = 1 + static_cast<unsigned>(pick(4));
        for (unsigned s = 0; s < nsessions; ++s) {
            const uint64_t span = pick(8) == 0 ? 70000 + pick(100000) : 5 + pick(200);
            uint64_t close = start + span;
            std::vector<std::pair<size_t, qwaxgen::VcSegment>> nodes;
            for (size_t i = 0; i < vars_.size(); ++i) {
                vars_[i].per_session.emplace_back();
                if (pick(4) == 0) continue;
                qwaxgen::VcSegment seg = draw_run(vars_[i], start, start + span, vars_[i].per_session.back());
                close = std::max(close, vars_[i].per_session.back().back().t);
                nodes.emplace_back(i, std::move(seg));
            }
            vc.begin_session(start, close);
            for (auto& [i, seg] : nodes) {
                const size_t count = vars_[i].per_session.back().size();
                if (count <= form_.inline_max && !vars_[i].plan.real())
                    vc.add_chain_node(static_cast<uint32_t>(i + 1), seg);
                else
                    vc.add_node(static_cast<uint32_t>(i + 1), seg);
            }
            vc.end_session();
            sessions_.emplace_back(start, close);
            start = close + 1 + (pick(3) == 0 ? pick(1000) : 0);
        }
        vc.finish();
        for (VarModel& m : vars_)
            for (const std::vector<Seen>& s : m.per_session) m.all.insert(m.all.end(), s.begin(), s.end());
        path_ = dir_.file("round.qwax");
        file.write(path_);
    }

    qwrObject* open() {
        std::vector<char> p(path_.begin(), path_.end());
        p.push_back('\0');
        return qwrObject::qwrOpen3(p.data());
    }
    qwaxRC load(qwrObject* obj) {
        for (size_t i = 1; i <= vars_.size(); ++i)
            if (obj->qwrAddToSignalList(static_cast<int>(i), nullptr, nullptr) != 0) return -100;
        return obj->qwrLoadSignals();
    }

    // Every var over all its changes.
    void check_all(qwrObject* obj) {
        for (size_t i = 0; i < vars_.size(); ++i) {
            SCOPED_TRACE("idcode " + std::to_string(i + 1) + ", " + vars_[i].plan.name());
            check_var(obj, static_cast<int>(i + 1), vars_[i].plan, vars_[i].all);
        }
    }
    // After a load of sessions from..to (1-based): each var holds a
    // contiguous run of its changes with every change of those sessions'
    // nodes; every operation then answers as over a var of just those.
    void check_sessions(qwrObject* obj, size_t from, size_t to) {
        for (size_t i = 0; i < vars_.size(); ++i) {
            const VarModel& m = vars_[i];
            SCOPED_TRACE("idcode " + std::to_string(i + 1) + ", " + m.plan.name());
            size_t lo = 0, n = 0;  // the sessions' changes: all[lo, lo + n)
            for (size_t s = 0; s < to; ++s) (s + 1 < from ? lo : n) += m.per_session[s].size();
            std::vector<Seen> got;
            if (qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(static_cast<int>(i + 1))) {
                qwaxXTag t{0, 0};
                if (h->qwrGetXTag(&t) == 0) got = forward(h, m.plan, m.all.size() + 1);
                h->qwrFree();
            }
            size_t at = 0;
            while (!got.empty() && at + got.size() <= m.all.size() &&
                   !std::equal(got.begin(), got.end(), m.all.begin() + static_cast<std::ptrdiff_t>(at)))
                ++at;
            ASSERT_LE(at + got.size(), m.all.size()) << "not a run of the changes written";
            if (n > 0) {
                EXPECT_LE(at, lo) << "changes of the sessions are missing";
                EXPECT_GE(at + got.size(), lo + n) << "changes of the sessions are missing";
            }
            check_var(obj, static_cast<int>(i + 1), m.plan, got);
        }
    }

    // The signal program's document for a few vars.
    void check_signal_program() {
        const std::string tool = std::string(QWR_TEST_BINARY_DIR) + "/qwaxLoadSignal";
        ASSERT_EQ(access(tool.c_str(), X_OK), 0) << tool;
        for (int k = 0; k < 2; ++k) {
            const size_t i = pick(vars_.size());
            const VarModel& m = vars_[i];
            // Texts of special-flag values tell the program nothing of what
            // they are when no hierarchy names the var a string var.
            if (m.plan.pattern == qwaxgen::kPatNV && m.plan.shows() != Shows::Bytes) continue;
            SCOPED_TRACE("signal program, idcode " + std::to_string(i + 1) + ", " + m.plan.name());
            const std::map<std::string, std::string> env = {
                {"QUERY_STRING", "filename=round.qwax&index=" + std::to_string(i + 1)}, {"QWAX_DATA_ROOT", folder()}};
            const qwrtest::ChildResult r = cgitest::RunTool(tool, env);
            ASSERT_TRUE(r.exited);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            const cgitest::JsonValue doc = cgitest::MustParse(r.out);
            const cgitest::JsonValue* count = doc.Find("value_count");
            const cgitest::JsonValue* signal = doc.Find("signal");
            ASSERT_NE(count, nullptr) << r.out;
            ASSERT_NE(signal, nullptr) << r.out;
            EXPECT_EQ(count->text, std::to_string(m.all.size()));
            const cgitest::JsonValue* t = signal->Find("t");
            const cgitest::JsonValue* y = signal->Find("y");
            ASSERT_TRUE(t && y) << r.out;
            ASSERT_EQ(t->items.size(), m.all.size()) << r.out;
            ASSERT_EQ(y->items.size(), m.all.size()) << r.out;
            for (size_t j = 0; j < m.all.size(); ++j) {
                const std::string want_t = std::to_string(m.all[j].t);
                EXPECT_EQ(t->items[j].text, want_t) << j;
                std::string want_y = "nan";
                const unsigned bpb = m.plan.bytes_per_bit();
                if (m.all[j].has && m.plan.shows() == Shows::Bytes && (bpb == 2 || bpb == 3)) {
                    double d = 0;
                    if (bpb == 2) {
                        float x = 0;
                        std::memcpy(&x, m.all[j].v.data(), sizeof x);
                        d = x;
                    } else {
                        std::memcpy(&d, m.all[j].v.data(), sizeof d);
                    }
                    char text[64];
                    std::snprintf(text, sizeof text, "%e", d);
                    want_y = std::isnan(d) ? "nan" : std::isinf(d) ? (d > 0 ? "inf" : "-inf") : text;
                }
                EXPECT_EQ(y->items[j].text, want_y) << j;
                if (t->items[j].text != want_t || y->items[j].text != want_y) break;
            }
        }
    }

private:
    uint64_t pick(uint64_t n) { return n ? rng_() % n : 0; }

    uint32_t width() {
        static const uint32_t widths[] = {1, 7, 8, 9, 31, 32, 33, 63, 64, 65};
        return pick(5) == 0 ? 100 + static_cast<uint32_t>(pick(300)) : widths[pick(10)];
    }

    Plan draw_plan() {
        static const uint8_t patterns[] = {0, 0, 6, 5, 24, 20, 10, 25, 21, 11, 26, 18, 19, 4, 34, 35, 32, 22, 40};
        static const uint8_t styles[] = {4, 34, 35, 5, 24, 10, 25, 11, 26};
        Plan p;
        p.whole_file = form_.old();
        p.pattern = patterns[pick(sizeof patterns)];
        if (p.pattern == qwaxgen::kPatNV) p.style = styles[pick(sizeof styles)];
        const uint8_t f = p.form();
        if (f == 0) {
            p.n = 1;
            p.nine = pick(2) == 0;
        } else if (f == 34 || f == 35) {
            p.n = 4;
            p.encoding = 2;
        } else if (f == 4) {
            static const uint32_t sizes[] = {1, 2, 3, 4, 8, 16, 5, 12};
            p.n = pick(4) == 0 ? 1 + static_cast<uint32_t>(pick(40)) : sizes[pick(8)];
            // The encoding is the values' bytes-per-bit code: units of 2, 4
            // (a float) or 8 bytes (a double) that the size holds whole.
            const uint8_t enc = static_cast<uint8_t>(pick(4));
            if (enc == 1 && p.n % 2 == 0) p.encoding = 1;
            if (enc == 2 && p.n == 4) p.encoding = 2;
            if (enc == 3 && p.n == 8) p.encoding = 3;
        } else if (f == 32) {
            p.n = 8;
            if (form_.old()) {  // the whole-file road has no real runs: an 8-byte bus of the double
                p.pattern = qwaxgen::kPatBus;
                p.encoding = 3;
                p.old_real = true;
            }
        } else if (f == 22) {
            p.n = 4;
        } else {
            p.n = width();
            p.nine = f == 6;
        }
        return p;
    }

    std::string text() {
        const uint64_t k = pick(10);
        const size_t len = k == 0 ? 0 : k == 1 ? 2000 + pick(6000) : 1 + pick(30);
        std::string s(len, 'a');
        for (char& c : s) c = static_cast<char>(1 + pick(255));
        return s;
    }

    // A random value of the plan: the record and what reads back.
    struct Drawn {
        VcChange c;
        Seen seen;
    };
    Drawn value(const Plan& p, uint64_t t, std::vector<uint32_t>& prev_b, bool& have_prev) {
        Drawn d;
        d.seen.t = t;
        const uint8_t f = p.form();
        if (p.pattern == qwaxgen::kPatNV && pick(5) == 0) {
            d.c.time = t;
            d.c.flag = 1;
            d.seen.has = false;
            return d;
        }
        if (f == 0) {
            const uint8_t v = static_cast<uint8_t>(p.nine ? pick(9) : (pick(5) ? pick(2) : 2 + pick(2)));
            d.c = qwaxgen::Scalar(t, v);
            d.seen.v = {v};
        } else if (f == 6) {
            Bytes v(p.n);
            for (uint8_t& b : v) b = static_cast<uint8_t>(pick(9));
            d.c = qwaxgen::BusValue(t, v);
            d.seen.v = v;
        } else if (f == 18 || f == 19) {
            const uint32_t per = f == 18 ? 4 : 2, bits = 8 / per, mask = (1u << bits) - 1;
            Bytes elems(p.n), packed((p.n - 1) / per + 1, 0);
            for (uint32_t i = 0; i < p.n; ++i) {
                elems[i] = static_cast<uint8_t>(pick(256) & mask);
                packed[i / per] = static_cast<uint8_t>(packed[i / per] | elems[i] << (bits * (i % per)));
            }
            d.c = qwaxgen::BusValue(t, packed);
            d.seen.v = elems;
        } else if (f == 34 || f == 35) {
            const uint32_t idx = static_cast<uint32_t>(pick(texts_.size()));
            Bytes v(4);
            std::memcpy(v.data(), &idx, 4);
            d.c = qwaxgen::BusValue(t, v);
            d.seen.v = p.shows() == Shows::Bytes ? v : TextBytes(texts_[idx]);
        } else if (f == 4) {
            Bytes v(p.n);
            if (p.old_real) {
                const double x = (static_cast<double>(pick(2000001)) - 1e6) / 64.0;
                std::memcpy(v.data(), &x, 8);
            } else {
                for (uint8_t& b : v) b = static_cast<uint8_t>(pick(256));
            }
            d.c = qwaxgen::BusValue(t, v);
            d.seen.v = v;
        } else if (f == 32) {
            static const double odd[] = {0.0, -0.0, HUGE_VAL, -HUGE_VAL, std::nan("")};
            const double x =
                pick(8) == 0 ? odd[pick(5)] : (static_cast<double>(pick(2000001)) - 1e6) * (pick(2) ? 1e-3 : 1e9);
            d.c = qwaxgen::RealValue(t, x);
            d.seen.v.resize(8);
            std::memcpy(d.seen.v.data(), &x, 8);
        } else if (f == 22) {
            std::string s = text();
            d.seen.v = TextBytes(s);
            d.c = qwaxgen::TextValue(t, std::move(s));
        } else {
            // Planes of n bits, X and Z bits among them in some values.
            const uint32_t w = (p.n + 31) / 32;
            const uint32_t top = p.n % 32 ? (1u << (p.n % 32)) - 1 : 0xFFFFFFFFu;
            std::vector<uint32_t> a(w), b(w, 0);
            const bool xz = pick(3) == 0;
            for (uint32_t i = 0; i < w; ++i) {
                const uint32_t mask = i + 1 < w ? 0xFFFFFFFFu : top;
                a[i] = static_cast<uint32_t>(rng_()) & mask;
                if (xz) b[i] = static_cast<uint32_t>(rng_()) & static_cast<uint32_t>(rng_()) & mask;
            }
            const bool first_only = pick(4) == 0;
            if (first_only) b = p.diff() && have_prev ? prev_b : std::vector<uint32_t>(w, 0);
            if (f == 11 || f == 26) {
                Bytes bytes = PlaneBytes(p.n, a);
                if (!first_only) {
                    const Bytes bb = PlaneBytes(p.n, b);
                    bytes.insert(bytes.end(), bb.begin(), bb.end());
                }
                d.c = qwaxgen::BusValue(t, bytes);
                d.c.first_plane_only = first_only;
            } else {
                d.c = first_only ? qwaxgen::FirstPlaneValue(t, a) : qwaxgen::PlaneValue(t, a, b);
            }
            d.seen.v = qwrtest::UnpackedAB(p.n, a, b);
            prev_b = b;
            have_prev = true;
        }
        if (p.pattern == qwaxgen::kPatNV) {
            d.c.flag = pick(4) == 0 ? 2 : 0;
            d.c.time = t;
        }
        return d;
    }

    // One node's runs of a var in [start, end] (times may run on past end
    // through a repeat record or a clock run); its changes go to out.
    qwaxgen::VcSegment draw_run(const VarModel& m, uint64_t start, uint64_t end, std::vector<Seen>& out) {
        const Plan& p = m.plan;
        const uint8_t f = p.form();
        const size_t count = pick(6) == 0 ? 40 + pick(200) : 1 + pick(12);
        std::vector<uint64_t> times;
        for (size_t k = 0; k < count; ++k) times.push_back(start + pick(end - start + 1));
        std::sort(times.begin(), times.end());
        const bool repeats = p.pattern != qwaxgen::kPatNV && !p.diff() && f != 22 && f != 32 && f != 34 && f != 35 &&
                             (f == 0 ? scalar_repeats_ : bus_repeats_);
        std::vector<VcChange> changes;
        std::vector<uint64_t> run_times;
        std::vector<uint32_t> prev_b;
        bool have_prev = false;
        for (uint64_t t : times) {
            if (!run_times.empty() && t < run_times.back()) continue;  // behind a repeat record's times
            if (repeats && run_times.size() >= 3 && pick(5) == 0) {
                const uint32_t k = 1 + static_cast<uint32_t>(pick(6));
                changes.push_back(qwaxgen::RepeatRecord(k));
                const size_t last = out.size();
                qwaxgen::ExpandRepeat(run_times, k);
                for (uint32_t j = 1; j <= k; ++j) {
                    Seen s = out[j % 2 ? last - 2 : last - 1];
                    s.t = run_times[run_times.size() - k + j - 1];
                    out.push_back(s);
                }
                continue;
            }
            Drawn d = value(p, t, prev_b, have_prev);
            if (seq_nums_) {
                d.c.seq = static_cast<uint32_t>(pick(3) == 0 ? pick(100) : pick(2) ? 1000 + pick(60000) : rng_());
                d.seen.seq = d.c.seq;
            }
            changes.push_back(std::move(d.c));
            out.push_back(std::move(d.seen));
            run_times.push_back(t);
        }
        switch (p.pattern) {
            case qwaxgen::kPatScalar: {
                qwaxgen::VcSegment seg{{qwaxgen::ScalarRun(std::move(changes))}};
                // Files from 2.3 on: a clock run after it in some nodes
                // (clock records carry no sequence numbers).
                if (!form_.old() && !seq_nums_ && pick(3) == 0) seg.runs.push_back(clock_run(out));
                return seg;
            }
            case qwaxgen::kPatReal: return {{qwaxgen::RealRun(std::move(changes))}};
            case qwaxgen::kPatString: return {{qwaxgen::StringRun(std::move(changes))}};
            case qwaxgen::kPatNV: return {{qwaxgen::NvRun(p.style, p.n, std::move(changes), p.encoding)}};
            default: return {{qwaxgen::BusRun(p.pattern, p.n, std::move(changes), p.encoding)}};
        }
    }

    // A clock run of one or two records after the changes in out, which it
    // extends: repeat + 1 changes at begin, begin + first delta, then every
    // period; values by the clock-pattern byte P (bit 0 the phase, bit 1 an
    // X first value, or 0 with bit 2, bit 2 X and Z instead of 0 and 1).
    qwaxgen::VcRun clock_run(std::vector<Seen>& out) {
        std::vector<qwaxgen::ClockRecord> clocks;
        uint64_t t = out.back().t;
        for (uint64_t k = 1 + pick(2); k > 0; --k) {
            qwaxgen::ClockRecord c;
            c.begin = t + pick(6);
            c.first_delta = 1 + pick(30);
            c.period = 1 + pick(30);
            c.repeat = 1 + static_cast<uint32_t>(pick(40));
            c.pattern = static_cast<uint8_t>(pick(8));
            for (uint32_t i = 0; i <= c.repeat; ++i) {
                Seen s;
                s.t = c.begin + (i ? c.first_delta + uint64_t{i - 1} * c.period : 0);
                const unsigned phase = (i + (c.pattern & 1u)) % 2;
                uint8_t v = static_cast<uint8_t>(c.pattern & 4 ? 2 + phase : phase);
                if (i == 0 && (c.pattern & 2)) v = c.pattern & 4 ? 0 : 2;
                s.v = {v};
                out.push_back(s);
                t = s.t;
            }
            clocks.push_back(c);
        }
        return qwaxgen::ClockRun(std::move(clocks));
    }

    Seen read(qwrVCIterOne* h, const Plan& p) {
        qwaxXTag t{0, 0};
        unsigned char* v = nullptr;
        EXPECT_EQ(h->qwrGetXTag(&t), 0);
        EXPECT_EQ(h->qwrGetVC(&v), 0);
        Seen s;
        s.t = Time(t);
        unsigned seq = 0;
        if (h->qwrGetSeqNum(&seq) == 0) s.seq = seq;
        s.has = v != nullptr;
        if (v == nullptr) return s;
        switch (p.shows()) {
            case Shows::Bytes: s.v.assign(v, v + p.shown()); break;
            case Shows::Text: s.v = TextBytes(reinterpret_cast<const char*>(v)); break;
            case Shows::TextRef: {
                const char* text = *reinterpret_cast<char**>(v);
                if (text != nullptr) s.v = TextBytes(text);
                else s.has = false;
                break;
            }
        }
        return s;
    }
    std::vector<Seen> forward(qwrVCIterOne* h, const Plan& p, size_t cap) {
        std::vector<Seen> out;
        do out.push_back(read(h, p));
        while (out.size() <= cap && h->qwrGotoNextVC() == 0);
        return out;
    }
    std::vector<Seen> backward(qwrVCIterOne* h, const Plan& p, size_t cap) {
        std::vector<Seen> out;
        do out.push_back(read(h, p));
        while (out.size() <= cap && h->qwrGotoPrevVC() == 0);
        std::reverse(out.begin(), out.end());
        return out;
    }

    // The first difference of two walks, or none.
    static ::testing::AssertionResult SameWalk(const std::vector<Seen>& got, const std::vector<Seen>& want) {
        for (size_t k = 0; k < std::min(got.size(), want.size()); ++k)
            if (!(got[k] == want[k]))
                return ::testing::AssertionFailure() << "change " << k << " of " << want.size() << ": read " << got[k]
                                                     << ", written " << want[k];
        if (got.size() != want.size())
            return ::testing::AssertionFailure() << got.size() << " changes read, " << want.size() << " written";
        return ::testing::AssertionSuccess();
    }

    // The value text the handle prints for a change of a var whose values
    // are one byte per bit: 0, 1, x, z, anything else u.
    static std::string Printed(const Seen& s) {
        std::string v;
        for (uint8_t b : s.v) v += b < 4 ? "01xz"[b] : 'u';
        return "xtag: (" + std::to_string(s.t >> 32) + ", " + std::to_string(s.t & 0xFFFFFFFFu) + ")  value: " + v + "\n";
    }

    void check_var(qwrObject* obj, int id, const Plan& p, const std::vector<Seen>& all) {
        const size_t cap = all.size() + 2;
        if (all.empty()) {
            qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
            if (h == nullptr) return;
            qwaxXTag t = Tag(sessions_.back().second);
            int g = -5;
            EXPECT_EQ(h->qwrGotoXTag(&t, &g), -1);
            EXPECT_EQ(h->qwrGotoNextVC(), -1);
            h->qwrFree();
            return;
        }
        qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
        ASSERT_NE(h, nullptr);
        if (p.shows() == Shows::Bytes && p.pattern != qwaxgen::kPatNV) {
            EXPECT_EQ(h->qwrGetByteCount(), p.shown());
        }
        // Backward from the last change (a load on demand has decoded
        // nothing yet), then forward.
        ASSERT_EQ(h->qwrGotoTheLastVC(), 0);
        EXPECT_TRUE(SameWalk(backward(h, p, cap), all)) << "backward";
        EXPECT_EQ(h->qwrGotoPrevVC(), -1);
        EXPECT_TRUE(SameWalk(forward(h, p, cap), all)) << "forward";
        EXPECT_EQ(h->qwrGotoNextVC(), -1);
        h->qwrFree();

        // A new iterator stands on the first change; glitch counts of each time.
        h = obj->qwrCreateVCTrvsHdl(id);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(read(h, p), all.front()) << "a new iterator stands on the first change";
        size_t k = 0;
        while (true) {
            int g = -5;
            ASSERT_EQ(h->qwrGetGlitchNum(&g), 0);
            const int64_t last = LastAt(all, static_cast<int64_t>(k));
            EXPECT_EQ(g, CountAt(all, all[k].t)) << "at " << all[k].t;
            EXPECT_EQ(read(h, p), all[last]) << "the count ends on the last change of its time";
            k = static_cast<size_t>(last) + 1;
            if (h->qwrGotoNextVC() != 0) break;
            ASSERT_LT(k, all.size());
        }
        EXPECT_EQ(k, all.size());
        qwaxXTag lo{0, 0}, hi{0, 0};
        ASSERT_EQ(h->qwrGetMinXTag(&lo), 0);
        ASSERT_EQ(h->qwrGetMaxXTag(&hi), 0);
        EXPECT_EQ(Time(lo), all.front().t);
        EXPECT_EQ(Time(hi), all.back().t);

        // Jumps to times at, around and between the changes and outside the file.
        const uint64_t fmin = sessions_.front().first, fmax = sessions_.back().second;
        std::vector<uint64_t> xs = {fmin, fmax, fmax + 1, fmax + 100000};
        if (fmin > 0) xs.push_back(fmin - 1);
        for (size_t i = 0; i < all.size(); i += 1 + pick(3)) {
            xs.push_back(all[i].t);
            xs.push_back(all[i].t + 1);
            if (all[i].t > 0) xs.push_back(all[i].t - 1);
        }
        std::shuffle(xs.begin(), xs.end(), rng_);
        for (uint64_t x : xs) {
            SCOPED_TRACE("jump to " + std::to_string(x));
            const Seen before = read(h, p);
            const int64_t f = x > fmax || x < fmin ? -1 : Floor(all, x);
            qwaxXTag t = Tag(x);
            int g = -5;
            const qwaxRC rc = h->qwrGotoXTag(&t, &g);
            if (f < 0) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(read(h, p), before) << "a refused jump leaves the iterator";
                continue;
            }
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(g, CountAt(all, all[f].t));
            EXPECT_EQ(read(h, p), all[LastAt(all, f)]);
        }

        // A slice of the bits of one change, and its printed form.
        const size_t at = pick(all.size());
        qwaxXTag t = Tag(all[at].t);
        int g = 0;
        ASSERT_EQ(h->qwrGotoXTag(&t, &g), 0);
        const Seen& cur = all[LastAt(all, static_cast<int64_t>(at))];
        check_slice(h, p, cur);
        check_print(h, p, cur);
        h->qwrFree();
    }

    // Block patterns whose values give slices of their bits: 0 (a scalar
    // block) the whole value, 4 (unpacked) and 6 from the first byte, the plane patterns
    // (difference forms kept as the plain form) and memories from the top.
    void check_slice(qwrVCIterOne* h, const Plan& p, const Seen& cur) {
        if (p.pattern == qwaxgen::kPatNV || !cur.has) return;
        const uint8_t f = p.form();
        const bool slices = f == 0 || f == 4 || f == 6 || f == 5 || f == 24 || f == 10 || f == 25 || f == 11 ||
                            f == 26 || (p.whole_file && (f == 34 || f == 35));
        const uint32_t n = p.shown();
        unsigned char* v = nullptr;
        if (!slices) {
            EXPECT_EQ(h->qwrGetVCBySize(&v, 0, 1), -1) << "no slices of pattern " << int(f);
            return;
        }
        const uint32_t first = f == 0 ? 0 : static_cast<uint32_t>(pick(n));
        const uint32_t count = f == 0 ? n : 1 + static_cast<uint32_t>(pick(n - first));
        qwaxPatternStyle style{};
        h->qwrGetFirstVCPatternStyle(style);
        // Scalar blocks that the reader builds as clock or toggle blocks
        // give no slices.
        if (f == 0 && style != 0) return;
        ASSERT_EQ(h->qwrGetVCBySize(&v, first, count), 0) << first << "+" << count << " block pattern " << int(style);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(Bytes(v, v + count), Bytes(cur.v.begin() + first, cur.v.begin() + first + count))
            << "bits " << first << "+" << count;
        EXPECT_EQ(h->qwrGetVCBySize(&v, first, n - first + 1), -1) << "past the value";
    }

    // The printed form of the current change: its bits as 0, 1, x, z (u
    // for any other byte), a float or a double by the bytes-per-bit code
    // (no value for two bytes per bit), a text as it stands.
    void check_print(qwrVCIterOne* h, const Plan& p, const Seen& cur) {
        const unsigned bpb = static_cast<unsigned>(h->qwrGetBytesPerBit());
        qwrtest::CaptureStd cap;
        h->qwrDumpCurrVCElem();
        cap.Stop();
        if (!cur.has) return;
        const std::string xtag =
            "xtag: (" + std::to_string(cur.t >> 32) + ", " + std::to_string(cur.t & 0xFFFFFFFFu) + ")  ";
        const std::string seq = cur.seq ? "seq_num: " + std::to_string(cur.seq) + "  " : "";
        if (p.shows() != Shows::Bytes) {
            EXPECT_EQ(cap.out(), seq + xtag + "value: " + std::string(cur.v.begin(), cur.v.end()) + "\n");
            return;
        }
        ASSERT_EQ(bpb, p.bytes_per_bit());
        char text[64] = "";
        if (bpb == 2) {
            float x = 0;
            std::memcpy(&x, cur.v.data(), 4);
            std::snprintf(text, sizeof text, "value: %f\n", static_cast<double>(x));
        } else if (bpb == 3) {
            double x = 0;
            std::memcpy(&x, cur.v.data(), 8);
            std::snprintf(text, sizeof text, "value: %e\n", x);
        }
        // Two bytes per bit print no value.
        EXPECT_EQ(cap.out(), seq + (bpb == 0 ? Printed(cur) : xtag + text));
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    qwrtest::DumpForm form_;
    bool seq_nums_ = false, xtag_encode_ = false, compress_side_ = false;
    bool scalar_repeats_ = false, bus_repeats_ = false;
    std::vector<VarModel> vars_;
    std::vector<std::string> texts_;
    std::vector<std::pair<uint64_t, uint64_t>> sessions_;
    qwrtest::TempDir dir_;
    std::string path_;
};

TEST(RandomPatterns, EveryPatternReadsAsWritten) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_PATTERNS_ROUNDS", 8);
    const uint64_t first = EnvNumber("QWR_RANDOM_PATTERNS_SEED", 1);
    std::vector<uint64_t> seeds;
    for (uint64_t seed = first; seed < first + rounds; ++seed) seeds.push_back(seed);
    // A seed that found a fault, run every time: 3212, a repeat record of an
    // a/b memory run whose time remade the node's block (2-byte times); the
    // next record's value went into the repeat's slot.
    if (std::getenv("QWR_RANDOM_PATTERNS_SEED") == nullptr) seeds.push_back(3212);
    for (uint64_t seed : seeds) {
        Round r(seed);
        r.write();
        SCOPED_TRACE(r.trace());
        {
            SCOPED_TRACE(r.form().old() ? "whole file" : "on demand");
            Closer c{r.open()};
            ASSERT_NE(c.obj, nullptr);
            ASSERT_EQ(r.load(c.obj), 0);
            r.check_all(c.obj);
            SCOPED_TRACE("after an unload");
            ASSERT_EQ(c.obj->qwrUnloadSignals(), 0);
            ASSERT_EQ(r.load(c.obj), 0);
            r.check_all(c.obj);
        }
        if (!r.form().old()) {
            SCOPED_TRACE("session range over every session, loaded twice");
            Closer c{r.open()};
            ASSERT_NE(c.obj, nullptr);
            ASSERT_EQ(c.obj->qwrSetLoadSessionRange(1, static_cast<unsigned>(r.sessions())), 0);
            ASSERT_EQ(r.load(c.obj), 0);
            ASSERT_EQ(r.load(c.obj), 0);
            r.check_all(c.obj);
        }
        if (!r.form().old() && r.sessions() > 1) {
            const size_t n = r.sessions();
            const size_t a = 1 + r.rng()() % n, b = a + r.rng()() % (n - a + 1);
            SCOPED_TRACE("session range " + std::to_string(a) + ".." + std::to_string(b));
            Closer c{r.open()};
            ASSERT_NE(c.obj, nullptr);
            ASSERT_EQ(c.obj->qwrSetLoadSessionRange(static_cast<unsigned>(a), static_cast<unsigned>(b)), 0);
            ASSERT_EQ(r.load(c.obj), 0);
            r.check_sessions(c.obj, a, b);
        }
        r.check_signal_program();
        if (HasFailure()) break;  // one seed's failures at a time
    }
}

}  // namespace
