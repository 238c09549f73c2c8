// Random clocks and delta cycles against a plain model of what was written.
// Each round draws from its seed a file of 2-5 vars over 1-4 sessions:
//  - clocks: scalar or bus runs that start with three value changes and go
//    on with clock-repeat records (counts from 0 to thousands, in a nibble,
//    a byte, 2 or 4 bytes) broken by ordinary value changes (X and Z among
//    them, sometimes at the time of the change before), with random periods,
//    duty and phase, times near or past 2^32 and periods past 2^32; a
//    session holds one node of each var, so runs of a clock cross sessions
//    and, in blocks of 16 KiB, block ends; scalar clocks are read expanded
//    or clock-encoded (the navigation record names the count its repeats
//    imply);
//  - delta cycles (from 2.3 on): scalar, bus and real runs whose value
//    changes carry a delta cycle, one to four of them at a time with rising
//    cycles.
// From 2.3 on the file may have a shifted time tag, which runs count their
// times from. It loads the file by every road the version has (whole file or
// on demand, again after an unload, a session range over every session
// loaded twice and one over some sessions, a view window; the session-range
// road reads no delta-cycle runs) and compares: forward and backward walks,
// glitch numbers, jumps to times around every change (inside a period, at
// edges, before and after), the stable change, min and max times, the loaded
// count and the navigation records' count, the time-based walk over all
// vars, and for delta-cycle vars the cycle of every change and the jumps by
// (time, cycle) and (time, cycle, group id).
//
// A second test draws runs of the delta-cycle-and-group-id form (scalar,
// string, n-byte and a/b buses; field widths narrow or forced wide; a
// shifted time base; 64-bit times and 8-byte deltas), decodes each with its
// reader and compares every element's time, cycle, group id and value, then
// the jumps by (time, cycle) and (time, cycle, group id).
//
// QWR_RANDOM_CLOCKS_ROUNDS raises the number of rounds, QWR_RANDOM_CLOCKS_SEED
// moves the first seed (a failure names its seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "file/qwrData20.h"
#include "file/scanbuf.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwaxgen_recordings.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/random_dump.h"
#include "support/test_support.h"
#include "support/vc_walk.h"
#include "traverse/trv_fixture.h"

namespace {

using Change = qwrtest::VCChange;
using trvtest::U2, trvtest::U64;
using qwrtest::CheckBothWays, qwrtest::CheckGlitchSteps, qwrtest::CheckJumps, qwrtest::CheckTimeRange, qwrtest::CheckWindowWalk, qwrtest::Current, qwrtest::JumpRules, qwrtest::EnvNumber, qwrtest::Tag, qwrtest::Time;
using qwrtest::Closer;

enum class Kind { ScalarClock, BusClock, ScalarCycles, BusCycles, RealCycles };

const char* Name(Kind k) {
    switch (k) {
    case Kind::ScalarClock: return "scalar clock";
    case Kind::BusClock: return "bus clock";
    case Kind::ScalarCycles: return "scalar cycles";
    case Kind::BusCycles: return "bus cycles";
    case Kind::RealCycles: return "real cycles";
    }
    return "?";
}

// One var: its kind, width and changes in order (with their delta cycles
// for the delta-cycle kinds), and the records of each session's node.
struct Var {
    Kind kind = Kind::ScalarClock;
    unsigned width = 1;
    std::vector<Change> all;
    std::vector<uint32_t> dc;
    std::vector<std::vector<qwaxgen::VcChange>> records;  // [session]
    std::vector<std::vector<qwaxgen::ClockRecord>> clocks;  // [session]: a clock run before the records
    std::vector<uint32_t> implied;                        // [session]: value changes its repeats imply
    bool cycles() const { return kind == Kind::ScalarCycles || kind == Kind::BusCycles || kind == Kind::RealCycles; }
    bool bus() const { return kind == Kind::BusClock || kind == Kind::BusCycles; }
    bool real() const { return kind == Kind::RealCycles; }
};

using Model = qwrtest::ChangeLookup<const std::vector<Change>&>;

class Round {
public:
    explicit Round(uint64_t seed) : seed_(seed), rng_(seed) { draw(); }

    uint64_t pick(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
    std::mt19937_64& rng() { return rng_; }
    bool old() const { return minor_ < 3; }
    size_t sessions() const { return sessions_.size(); }
    const std::pair<uint64_t, uint64_t>& session_times(size_t k) const { return sessions_[k]; }
    uint64_t fmin() const { return sessions_.front().first; }
    uint64_t fmax() const { return sessions_.back().second; }
    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": 2." << int(minor_) << (order_ == qwaxgen::kHostOrder ? " host" : " reversed")
           << (encoded_ ? " clock-encoded" : " expanded") << " shift " << shift_ << " sessions " << sessions_.size() << " vars";
        for (const Var& v : vars_) os << " [" << Name(v.kind) << " " << v.width << ": " << v.all.size() << "]";
        return os.str();
    }

    void write() {
        qwaxgen::File20 file{qwaxgen::Header20(2, order_)};
        file.header().set_version(2, minor_);
        file.header().fixed().set(qwaxgen::hdr_fixed::beta_bc1_clk, 1);
        file.header().fixed().set(qwaxgen::hdr_fixed::block_size, 0x4000);
        // Bus runs take repeat records only with the extend-close flag.
        file.header().fixed().set(qwaxgen::hdr_fixed::has_extend_close, 1);
        file.header().extend_close().set(qwaxgen::hdr_xclose::enable_bcn_pattern, 1);
        // Runs count their times from the shifted time tag.
        file.header().extend_close().set(qwaxgen::hdr_xclose::shifted_xtag, shift_);
        qwaxgen::TreeBuilder tree;
        tree.scope("top");
        for (size_t i = 0; i < vars_.size(); ++i) {
            const Var& v = vars_[i];
            const std::string name = "v" + std::to_string(i);
            if (v.bus()) tree.var(name, qwaxgen::kVarReg, i + 1, static_cast<int32_t>(v.width) - 1, 0);
            else if (v.real()) tree.var(name, qwaxgen::kVarReal, i + 1, 63, 0);
            else tree.var(name, qwaxgen::kVarWire, i + 1);
        }
        tree.up();
        qwaxgen::WriteTrees(file, {tree.build()});
        qwaxgen::VcFileOptions o;
        o.max_idcode = static_cast<uint32_t>(vars_.size());
        qwaxgen::VcFileBuilder b(file, o);
        for (size_t s = 0; s < sessions_.size(); ++s) {
            b.begin_session(sessions_[s].first, sessions_[s].second);
            for (size_t i = 0; i < vars_.size(); ++i) {
                const Var& v = vars_[i];
                if (v.records[s].empty()) continue;
                qwaxgen::VcSegment seg;
                if (!v.clocks[s].empty()) seg.runs.push_back(qwaxgen::ClockRun(v.clocks[s]));
                seg.runs.push_back(v.bus()    ? qwaxgen::BusRun(qwaxgen::kPatBus, v.width, v.records[s], 0, v.cycles())
                                   : v.real() ? qwaxgen::RealRun(v.records[s], true)
                                              : qwaxgen::ScalarRun(v.records[s], v.cycles()));
                qwaxgen::NavOptions nav;
                if (!old() && v.kind == Kind::ScalarClock)
                    nav.extension = qwaxgen::Bc1ClockExtension(encoded_ ? 39 : 0, encoded_ ? v.implied[s] : 0, order_);
                b.add_node(static_cast<uint32_t>(i + 1), seg, nav);
            }
            b.end_session();
        }
        b.finish();
        path_ = dir_.file("clocks.qwax");
        file.write(path_);
    }

    qwrObject* open() {
        qwrObject* obj = qwrObject::qwrOpen3(path_.data());
        if (obj != nullptr) qwrRealOf(obj)->data20->file_settings.force_clk_memory_reduction = encoded_ ? 1 : 0;
        return obj;
    }
    qwaxRC load(qwrObject* obj) {
        for (size_t i = 1; i <= vars_.size(); ++i)
            if (obj->qwrAddToSignalList(static_cast<int>(i), nullptr, nullptr) != 0) return -100;
        return obj->qwrLoadSignals();
    }

    // Every var (the session-range road reads no delta-cycle runs: its
    // common buffer keeps no cycles, and such a var stays empty there).
    void check_all(qwrObject* obj, bool cycles = true) {
        for (size_t i = 0; i < vars_.size(); ++i) {
            if (!cycles && vars_[i].cycles()) continue;
            SCOPED_TRACE("idcode " + std::to_string(i + 1) + " " + Name(vars_[i].kind));
            check_var(obj, static_cast<int>(i + 1), vars_[i].all, &vars_[i]);
        }
    }
    // After a load of some sessions: a contiguous slice of each var's changes
    // holding every change of [from, to], walked and jumped as a var of just
    // that slice.
    // The time-based walk over the vars from the file's start: every change
    // of every var once, in time order (changes of several vars at one time
    // in an order of their own, each var's in its order).
    void check_time_based(qwrObject* obj, bool cycles = true) {
        struct Step {
            int id;
            Change c;
            bool operator==(const Step&) const = default;
        };
        std::vector<int> ids;
        std::vector<Step> want;
        for (size_t i = 0; i < vars_.size(); ++i) {
            if (!cycles && vars_[i].cycles()) continue;
            ids.push_back(static_cast<int>(i + 1));
            for (const Change& c : vars_[i].all) want.push_back(Step{static_cast<int>(i + 1), c});
        }
        if (ids.empty()) return;
        auto by_time_and_var = [](std::vector<Step> v) {
            std::stable_sort(v.begin(), v.end(), [](const Step& a, const Step& b) {
                return std::tie(a.c.t, a.id) < std::tie(b.c.t, b.id);
            });
            return v;
        };
        qwrTimeBasedVCIterOne* h = obj->qwrCreateTimeBasedVCTrvsHdl(static_cast<unsigned>(ids.size()), ids.data());
        ASSERT_NE(h, nullptr);
        std::vector<Step> got;
        if (!want.empty()) {
            do {
                int id = -1;
                qwaxXTag t{0, 0};
                unsigned char* v = nullptr;
                unsigned seq = 0;
                if (h->qwrGetVarIdcodeXTagVCSeqNum(&id, &t, &v, &seq) != 0 || v == nullptr || id < 1 ||
                    static_cast<size_t>(id) > vars_.size())
                    break;
                const size_t n = vars_[static_cast<size_t>(id - 1)].width;
                got.push_back(Step{id, Change{Time(t), std::vector<uint8_t>(v, v + n)}});
            } while (got.size() <= want.size() && h->qwrGotoNextVC() == 0);
        }
        for (size_t k = 1; k < got.size(); ++k) EXPECT_LE(got[k - 1].c.t, got[k].c.t) << "time order at step " << k;
        const std::vector<Step> a = by_time_and_var(got), b = by_time_and_var(want);
        EXPECT_EQ(a.size(), b.size()) << "time-based walk";
        for (size_t k = 0; k < std::min(a.size(), b.size()); ++k)
            if (!(a[k] == b[k])) {
                ADD_FAILURE() << "time-based walk, step " << k << ": var " << a[k].id << " " << a[k].c << ", want var "
                              << b[k].id << " " << b[k].c;
                break;
            }
        h->qwrFree();
    }

    void check_slices(qwrObject* obj, uint64_t from, uint64_t to) {
        for (size_t i = 0; i < vars_.size(); ++i) {
            if (vars_[i].cycles()) continue;
            SCOPED_TRACE("idcode " + std::to_string(i + 1) + " " + Name(vars_[i].kind));
            const std::vector<Change>& all = vars_[i].all;
            const std::vector<Change> got = qwrtest::WalkChanges(obj, static_cast<int>(i + 1), all.size() + 1);
            size_t at = 0;
            while (!got.empty() && at + got.size() <= all.size() &&
                   !std::equal(got.begin(), got.end(), all.begin() + static_cast<std::ptrdiff_t>(at)))
                ++at;
            ASSERT_LE(at + got.size(), all.size()) << "not a slice of the changes written";
            for (size_t k = 0; k < all.size(); ++k)
                if (all[k].t >= from && all[k].t <= to) {
                    EXPECT_TRUE(k >= at && k < at + got.size()) << "a change of the range is missing: " << all[k];
                }
            check_var(obj, static_cast<int>(i + 1), got, nullptr);
        }
    }
    void check_window(qwrObject* obj, uint64_t ws, uint64_t we) {
        for (size_t i = 0; i < vars_.size(); ++i) {
            SCOPED_TRACE("idcode " + std::to_string(i + 1) + " " + Name(vars_[i].kind));
            check_var_window(obj, static_cast<int>(i + 1), vars_[i].all, std::max(ws, fmin()), std::min(we, fmax()));
        }
    }

private:
    // A value of the var: one code per bit, 0 and 1 mostly; a real's double.
    std::vector<uint8_t> value(const Var& v) {
        if (v.real()) {
            const double d = static_cast<double>(static_cast<int64_t>(pick(2000001)) - 1000000) / 64.0;
            std::vector<uint8_t> b(sizeof d);
            std::memcpy(b.data(), &d, sizeof d);
            return b;
        }
        std::vector<uint8_t> b(v.width);
        for (uint8_t& x : b) x = static_cast<uint8_t>(pick(6) == 0 ? 2 + pick(2) : pick(2));
        return b;
    }
    qwaxgen::VcChange record(const Var& v, uint64_t t, const std::vector<uint8_t>& val, uint32_t dc) {
        if (v.real()) {
            double d = 0;
            std::memcpy(&d, val.data(), sizeof d);
            return qwaxgen::RealValue(t, d, dc);
        }
        return v.bus() ? qwaxgen::BusValue(t, qwaxgen::Bytes(val.begin(), val.end()), dc) : qwaxgen::Scalar(t, val[0], dc);
    }
    uint64_t interval() {
        const uint64_t r = pick(20);
        if (r == 0) return (uint64_t{1} << 32) + pick(1000);  // a period past 2^32
        if (r == 1) return 70000 + pick(100000);
        return 1 + pick(r < 6 ? 3 : 40);
    }
    uint32_t count() {
        const uint64_t r = pick(16);
        if (r == 0) return static_cast<uint32_t>(pick(3));        // 0, 1, 2
        if (r == 1)                                                // a long run, past 16 bits now and then
            return static_cast<uint32_t>(pick(8) == 0 ? 65536 + pick(40000) : 1000 + pick(4000));
        if (r < 5) return static_cast<uint32_t>(14 + pick(300));  // a byte or two
        return static_cast<uint32_t>(3 + pick(12));              // in the nibble
    }

    // A clock's records of one session from time t on; t moves past them.
    void draw_clock(Var& v, size_t s, uint64_t& t) {
        std::vector<qwaxgen::VcChange>& rec = v.records[s];
        // Now and then the node opens with a run of clock records (begin,
        // first delta, then a period), which the scalar run goes on from
        // (2.0-2.2 files hold clock records of another form).
        if (!v.bus() && !old() && pick(4) == 0) {
            const size_t nc = 1 + pick(3);
            for (size_t k = 0; k < nc; ++k) {
                qwaxgen::ClockRecord c;
                c.begin = t + (k == 0 ? 0 : 1 + pick(20));
                c.first_delta = interval();
                c.period = interval();
                c.repeat = pick(3) == 0 ? static_cast<uint32_t>(pick(2000)) : static_cast<uint32_t>(pick(12));
                c.pattern = static_cast<uint8_t>(pick(8));
                uint64_t at = c.begin;
                for (uint32_t i = 0; i <= c.repeat; ++i) {
                    if (i == 1) at += c.first_delta;
                    if (i > 1) at += c.period;
                    const uint8_t bit = static_cast<uint8_t>((i + (c.pattern & 1)) % 2);
                    uint8_t val = c.pattern & 4 ? 2 + bit : bit;
                    if (i == 0 && (c.pattern & 2)) val = c.pattern & 4 ? 0 : 2;
                    v.all.push_back(Change{at, {val}});
                }
                v.clocks[s].push_back(c);
                t = at + 1 + pick(10);
            }
        }
        std::vector<uint64_t> times;
        std::vector<std::vector<uint8_t>> vals;
        auto plain = [&](uint64_t at, std::vector<uint8_t> val) {
            rec.push_back(record(v, at, val, 0));
            times.push_back(at);
            vals.push_back(std::move(val));
        };
        // Three edges: phase, high time and low time.
        std::vector<uint8_t> lo(v.width, 0), hi(v.width, 1);
        if (v.bus())
            lo = value(v), hi = value(v);
        if (pick(2) == 0) std::swap(lo, hi);
        // Equal edges now and then: a repeat then lays its value changes
        // in pairs at one time.
        const uint64_t a = pick(12) == 0 ? 0 : interval(), b = pick(8) == 0 ? a : pick(12) == 0 ? 0 : interval();
        plain(t, lo);
        plain(t + a, hi);
        plain(t + a + b, lo);
        const size_t items = 1 + pick(6);
        for (size_t k = 0; k < items; ++k) {
            if (pick(3) != 0 && times.size() >= 3) {
                const uint32_t n = count();
                // Counts in the nibble (scalar 0-14 as n + 1, bus 1-15), in
                // the byte after a zero nibble, in 2 or 4 bytes.
                int code = -1;
                if (n > 0 && pick(6) == 0) code = n < 65536 ? 1 + static_cast<int>(pick(2)) : 2;
                rec.push_back(qwaxgen::RepeatRecord(n, code));
                const uint64_t t1 = times[times.size() - 1], t2 = times[times.size() - 2], t3 = times[times.size() - 3];
                const std::vector<uint8_t> v1 = vals[vals.size() - 1], v2 = vals[vals.size() - 2];
                uint64_t at = t1;
                for (uint32_t i = 1; i <= n; ++i) {
                    at += (i % 2) ? t2 - t3 : t1 - t2;
                    times.push_back(at);
                    vals.push_back(i % 2 ? v2 : v1);
                }
                if (n > 2) v.implied[s] += n - 2;
            } else {
                // Ordinary changes break the run: an X now and then, at the
                // time of the last change sometimes.
                const size_t m = 1 + pick(3);
                for (size_t j = 0; j < m; ++j) {
                    uint64_t at = times.back() + (pick(8) == 0 ? 0 : 1 + pick(30));
                    std::vector<uint8_t> val = value(v);
                    if (!v.bus() && pick(3) == 0) val[0] = 2;
                    plain(at, val);
                }
            }
        }
        for (size_t k = 0; k < times.size(); ++k) v.all.push_back(Change{times[k], vals[k]});
        t = times.back();
    }

    // Delta-cycle changes of one session: 1-4 of them at each of a few times.
    void draw_cycles(Var& v, size_t s, uint64_t& t) {
        const size_t nt = 1 + pick(8);
        for (size_t k = 0; k < nt; ++k) {
            if (k > 0 || pick(2) == 0) t += interval();
            const size_t m = pick(3) == 0 ? 2 + pick(3) : 1;
            uint32_t dc = static_cast<uint32_t>(pick(4) == 0 ? pick(70000) : pick(3));
            // A time split over two sessions: its cycles go on rising.
            if (!v.all.empty() && v.all.back().t == t) dc = v.dc.back() + 1 + static_cast<uint32_t>(pick(3));
            for (size_t j = 0; j < m; ++j) {
                const std::vector<uint8_t> val = value(v);
                v.records[s].push_back(record(v, t, val, dc));
                v.all.push_back(Change{t, val});
                v.dc.push_back(dc);
                dc += 1 + static_cast<uint32_t>(pick(pick(5) == 0 ? 300 : 3));
            }
        }
    }

    void draw() {
        minor_ = static_cast<uint8_t>(pick(5));
        order_ = pick(2) == 0 ? qwaxgen::kHostOrder : qwaxgen::kReversedOrder;
        encoded_ = !old() && pick(2) == 0;
        vars_.assign(2 + pick(4), Var{});
        for (Var& v : vars_) {
            v.kind = static_cast<Kind>(pick(old() ? 2 : 5));
            v.width = v.bus() ? 2 + static_cast<unsigned>(pick(10)) : v.real() ? 8 : 1;
        }
        static const uint64_t bases[] = {0, 7, (uint64_t{1} << 32) - 300, (uint64_t{1} << 32) + 5, uint64_t{3} << 40};
        uint64_t start = bases[pick(5)];
        // (2.0-2.2 files are read whole, by readers that count from 0.)
        shift_ = !old() && pick(3) == 0 ? start - pick(std::min<uint64_t>(start, 1000) + 1) : 0;
        const size_t ns = 1 + pick(4);
        for (Var& v : vars_) v.records.assign(ns, {}), v.clocks.assign(ns, {}), v.implied.assign(ns, 0);
        for (size_t s = 0; s < ns; ++s) {
            uint64_t close = start;
            for (Var& v : vars_) {
                if (pick(5) == 0) continue;  // no node in this session
                uint64_t t = start + (pick(3) == 0 ? 0 : pick(20));
                if (v.cycles()) draw_cycles(v, s, t);
                else draw_clock(v, s, t);
                close = std::max(close, t);
            }
            // The next session opens at the last time of this one now and
            // then: a time split over two sessions.
            if (s + 1 == ns || pick(3) != 0) close += 1 + pick(50);
            sessions_.emplace_back(start, close);
            start = close;
        }
    }

    // Every iterator operation over one var whose changes are all (var: the
    // var as written, for the delta cycles and the loaded count; null for a
    // slice).
    void check_var(qwrObject* obj, int id, const std::vector<Change>& all, const Var* var) {
        const Model m{all};
        qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
        if (all.empty()) {
            if (h == nullptr) return;
            qwaxXTag t = Tag(fmax());
            EXPECT_EQ(h->qwrGotoXTag(&t, nullptr), -1);
            EXPECT_EQ(h->qwrGotoNextVC(), -1);
            h->qwrFree();
            return;
        }
        ASSERT_NE(h, nullptr);
        const unsigned n = static_cast<unsigned>(all.front().v.size());
        ASSERT_EQ(h->qwrGetByteCount(), n);
        ASSERT_NO_FATAL_FAILURE(CheckTimeRange(h, all));
        ASSERT_NO_FATAL_FAILURE(CheckBothWays(h, n, all));
        if (var != nullptr) {
            EXPECT_EQ(obj->qwrGetVCCount(id), all.size()) << "loaded count";
            unsigned nav = 0;
            if (!old()) {
                EXPECT_EQ(obj->qwrGetVarVCCountByNavDB(id, nav), 0);
                EXPECT_EQ(nav, all.size()) << "count by the navigation records";
            }
        }
        h->qwrFree();

        h = obj->qwrCreateVCTrvsHdl(id);
        ASSERT_NE(h, nullptr);
        ASSERT_NO_FATAL_FAILURE(CheckGlitchSteps(h, n, all));

        // Jumps to times around every change: at it, one before and after,
        // inside the gap to the next; the file's ends and past them.
        std::vector<uint64_t> xs = {fmin(), fmax(), fmax() + 1, ~uint64_t{0} >> 1};
        if (fmin() > 0) xs.push_back(fmin() - 1);
        for (size_t i = 0; i < all.size(); ++i) {
            if (all.size() > 400 && pick(all.size() / 200) != 0) continue;
            const uint64_t t = all[i].t;
            xs.push_back(t);
            if (t > 0) xs.push_back(t - 1);
            xs.push_back(t + 1);
            if (i + 1 < all.size() && all[i + 1].t > t + 2) xs.push_back(t + 1 + pick(all[i + 1].t - t - 1));
        }
        std::shuffle(xs.begin(), xs.end(), rng_);
        ASSERT_NO_FATAL_FAILURE(CheckJumps(h, n, all, xs, JumpRules::In(fmin(), fmax()).stays()));
        // The stable change from a change among several at one time: the
        // last one at that time.
        for (int round = 0; round < 4; ++round) {
            const size_t k = pick(all.size());
            qwaxXTag t = Tag(all[k].t);
            ASSERT_EQ(h->qwrGotoXTag(&t, nullptr), 0);
            for (int64_t j = m.last_at(static_cast<int64_t>(k)); j > static_cast<int64_t>(k); --j)
                ASSERT_EQ(h->qwrGotoPrevVC(), 0);
            ASSERT_EQ(Current(h, n), all[k]);
            ASSERT_EQ(h->qwrGotoStableVC(), 0);
            EXPECT_EQ(Current(h, n), all[m.last_at(static_cast<int64_t>(k))]) << "stable from " << k;
        }
        h->qwrFree();
        if (var != nullptr && var->cycles()) check_cycles(obj, id, *var);
    }

    // The delta cycle of every change, and the jumps by (time, cycle) and by
    // (time, cycle, group id); these runs keep no group ids, which read as 0.
    void check_cycles(qwrObject* obj, int id, const Var& v) {
        const std::vector<Change>& all = v.all;
        const Model m{all};
        const unsigned n = static_cast<unsigned>(all.front().v.size());
        qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
        ASSERT_NE(h, nullptr);
        std::vector<uint32_t> got;
        do {
            unsigned dc = 0xDEAD, gid = 0xDEAD;
            EXPECT_EQ(h->qwrGetDeltaCycle(&dc), 0);
            EXPECT_EQ(h->qwrGetGroupId(&gid), 0);
            got.push_back(dc);
            // The three at once only in files of the delta-cycle mode (which
            // this reader opens not at all).
            qwaxXTag t{0, 0};
            EXPECT_EQ(h->qwrGetXTagDCGId(&t, &dc, &gid), -1);
        } while (got.size() <= all.size() && h->qwrGotoNextVC() == 0);
        // Bus and real blocks keep the cycles too, but the element read gives
        // them for scalar blocks only and leaves its outputs as they were.
        const bool scalar = !v.bus() && !v.real();
        EXPECT_EQ(got, scalar ? v.dc : std::vector<uint32_t>(all.size(), 0xDEAD)) << "delta cycles";
        // The cycles the jumps compare: a bus or real element's read as 0.
        std::vector<uint32_t> dcs = scalar ? v.dc : std::vector<uint32_t>(all.size(), 0);

        std::vector<std::pair<uint64_t, uint32_t>> targets;
        for (size_t k = 0; k < all.size(); ++k) {
            for (uint32_t d : {0u, 1u, 2u}) {
                if (dcs[k] >= d) targets.emplace_back(all[k].t, dcs[k] - d);
                targets.emplace_back(all[k].t, dcs[k] + d);
            }
            targets.emplace_back(all[k].t + 1, 0);
            if (all[k].t > 0) targets.emplace_back(all[k].t - 1, dcs[k]);
        }
        targets.emplace_back(fmax(), 0xFFFFFFFFu);
        std::shuffle(targets.begin(), targets.end(), rng_);
        for (const auto& [x, key] : targets) {
            if (x > fmax() || x < fmin()) continue;
            const bool with_gid = pick(2) == 0;
            SCOPED_TRACE(testing::Message() << "jump to " << x << "/" << key << (with_gid ? " with group id" : ""));
            const int64_t f = m.floor(x);
            qwaxXTag t = Tag(x);
            unsigned dc = key, gid = with_gid ? static_cast<unsigned>(pick(3)) : 0;
            const unsigned gid_in = gid;
            int g = -5;
            const qwaxRC rc = with_gid ? h->qwrGotoXTagDCGId(&t, &dc, &gid, &g) : h->qwrGotoXTagDC(&t, &dc, &g);
            if (f < 0) {
                EXPECT_EQ(rc, -1);
                continue;
            }
            if (all[f].t != x) {
                // No change at the time: the time jump's answer, the numbers
                // untouched.
                ASSERT_EQ(rc, 0);
                EXPECT_EQ(Current(h, n), all[m.last_at(f)]);
                EXPECT_EQ(dc, key);
                EXPECT_EQ(gid, gid_in);
                continue;
            }
            int64_t want = -1;
            for (int64_t k = 0; k <= f; ++k)
                if (all[k].t < x || dcs[k] <= key) want = k;
            // Below every change at the time: refused when no change comes
            // before it, else the last change before the time.
            if (want < 0) {
                EXPECT_EQ(rc, -1);
                continue;
            }
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(Current(h, n), all[want]);
            const bool exact = all[want].t == x && dcs[want] == key;
            EXPECT_EQ(dc, exact ? key : dcs[want]);
            if (with_gid) {
                EXPECT_EQ(gid, 0u);
            }
            EXPECT_EQ(Time(t), x);
        }
        h->qwrFree();
    }

    // With a window [ws, we] (already clamped to the file's range).
    void check_var_window(qwrObject* obj, int id, const std::vector<Change>& all, uint64_t ws, uint64_t we) {
        if (all.empty()) return;
        const unsigned n = static_cast<unsigned>(all.front().v.size());
        if (qwrtest::FloorIndex(all, we) < 0) return;  // every change after the window: nothing to show
        qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
        ASSERT_NE(h, nullptr);
        ASSERT_NO_FATAL_FAILURE(CheckWindowWalk(h, n, all, ws, we));
        std::vector<uint64_t> xs = {ws, we, we + 1};
        if (ws > 0) xs.push_back(ws - 1);
        for (size_t i = 0; i < all.size(); ++i) {
            if (all.size() > 200 && pick(all.size() / 100) != 0) continue;
            xs.push_back(all[i].t);
            xs.push_back(all[i].t + 1);
            if (all[i].t > 0) xs.push_back(all[i].t - 1);
        }
        std::shuffle(xs.begin(), xs.end(), rng_);
        ASSERT_NO_FATAL_FAILURE(CheckJumps(h, n, all, xs, JumpRules::In(ws, we).clamped()));
        h->qwrFree();
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    uint8_t minor_ = 3;
    uint32_t order_ = qwaxgen::kHostOrder;
    bool encoded_ = false;
    uint64_t shift_ = 0;  // the shifted time tag
    std::vector<Var> vars_;
    std::vector<std::pair<uint64_t, uint64_t>> sessions_;
    qwrtest::TempDir dir_;
    std::string path_;
};

void RunRound(uint64_t seed) {
    Round r(seed);
    SCOPED_TRACE(r.trace());
    r.write();
    {
        SCOPED_TRACE(r.old() ? "whole file" : "on demand");
        Closer c{r.open()};
        ASSERT_NE(c.obj, nullptr);
        ASSERT_EQ(r.load(c.obj), 0);
        r.check_time_based(c.obj);
        r.check_all(c.obj);
        SCOPED_TRACE("after an unload");
        ASSERT_EQ(c.obj->qwrUnloadSignals(), 0);
        ASSERT_EQ(r.load(c.obj), 0);
        r.check_all(c.obj);
    }
    if (!r.old()) {
        SCOPED_TRACE("session range over every session, loaded twice");
        Closer c{r.open()};
        ASSERT_NE(c.obj, nullptr);
        ASSERT_EQ(c.obj->qwrSetLoadSessionRange(1, static_cast<unsigned>(r.sessions())), 0);
        ASSERT_EQ(r.load(c.obj), 0);
        ASSERT_EQ(r.load(c.obj), 0);
        r.check_all(c.obj, false);
        r.check_time_based(c.obj, false);
    }
    if (!r.old() && r.sessions() > 1) {
        const unsigned n = static_cast<unsigned>(r.sessions());
        const unsigned a = 1 + static_cast<unsigned>(r.pick(n));
        const unsigned b = a + static_cast<unsigned>(r.pick(n - a + 1));
        SCOPED_TRACE("session range " + std::to_string(a) + ".." + std::to_string(b));
        Closer c{r.open()};
        ASSERT_NE(c.obj, nullptr);
        ASSERT_EQ(c.obj->qwrSetLoadSessionRange(a, b), 0);
        ASSERT_EQ(r.load(c.obj), 0);
        r.check_slices(c.obj, r.session_times(a - 1).first, r.session_times(b - 1).second - 1);
    }
    if (r.fmax() > r.fmin()) {
        const uint64_t span = r.fmax() - r.fmin();
        uint64_t ws = r.fmin() + r.pick(span + 1), we = r.fmin() + r.pick(span + 1);
        if (ws > we) std::swap(ws, we);
        SCOPED_TRACE("view window " + std::to_string(ws) + ".." + std::to_string(we));
        Closer c{r.open()};
        ASSERT_NE(c.obj, nullptr);
        if (r.pick(2) == 0) {
            ASSERT_EQ(r.load(c.obj), 0);
        }
        qwaxXTag a = Tag(ws), b = Tag(we);
        ASSERT_EQ(c.obj->qwrSetViewWindow(&a, &b), 0);
        ASSERT_EQ(r.load(c.obj), 0);
        r.check_window(c.obj, ws, we);
    }
}

TEST(RandomClocks, EveryRoadWalksTheClocksAndCyclesWritten) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_CLOCKS_ROUNDS", 20);
    const uint64_t first = EnvNumber("QWR_RANDOM_CLOCKS_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        RunRound(seed);
        if (HasFatalFailure()) return;
    }
}

// ---- runs of the delta-cycle-and-group-id form ---------------------------------------------------

struct DcElem {
    uint64_t t;
    uint32_t dc, gid;
    std::vector<uint8_t> v;
    bool operator==(const DcElem&) const = default;
};
std::ostream& operator<<(std::ostream& os, const DcElem& e) {
    os << "{" << e.t << " #" << e.dc << "/" << e.gid << ":";
    for (uint8_t b : e.v) os << ' ' << int(b);
    return os << "}";
}

// The value an element hands out: the scalar code, the string with its NUL,
// the bus bytes, an a/b value one code per bit (b words 0 when only the a
// plane was written).
std::vector<uint8_t> DcValue(qwaxgen::DcKind kind, const qwaxgen::DcRecord& r, uint32_t bits) {
    switch (kind) {
    case qwaxgen::DcKind::Scalar: return {r.scalar};
    case qwaxgen::DcKind::String: return std::vector<uint8_t>(r.text.c_str(), r.text.c_str() + r.text.size() + 1);
    case qwaxgen::DcKind::Bus: return r.bytes;
    case qwaxgen::DcKind::ABBus: return qwrtest::UnpackedAB(bits, r.a, r.b.empty() ? std::vector<uint32_t>(r.a.size(), 0) : r.b);
    }
    return {};
}

void RunDcRound(uint64_t seed) {
    std::mt19937_64 rng(seed);
    auto pick = [&](uint64_t n) { return n == 0 ? uint64_t{0} : rng() % n; };
    const auto kind = static_cast<qwaxgen::DcKind>(pick(4));
    const uint32_t order = pick(2) == 0 ? qwaxgen::kHostOrder : qwaxgen::kReversedOrder;
    const uint32_t size = kind == qwaxgen::DcKind::Bus ? 1 + static_cast<uint32_t>(pick(12))
                          : kind == qwaxgen::DcKind::ABBus ? 1 + static_cast<uint32_t>(pick(90))
                                                           : 1;
    static const uint64_t bases[] = {0, 100, (uint64_t{1} << 32) - 50, uint64_t{3} << 40};
    const uint64_t shift = pick(3) == 0 ? bases[pick(4)] : 0;
    SCOPED_TRACE(testing::Message() << "seed " << seed << ": kind " << int(kind) << " size " << size << " shift "
                                    << shift << (order == qwaxgen::kHostOrder ? " host" : " reversed"));
    // Records: one to four value changes at each of a few times, their
    // (cycle, group id) keys rising within a time.
    std::vector<qwaxgen::DcRecord> recs;
    uint64_t t = shift + pick(40);
    const size_t nt = 1 + pick(10);
    for (size_t k = 0; k < nt; ++k) {
        if (k > 0) {
            const uint64_t r = pick(10);
            t += r == 0 ? (uint64_t{1} << 32) + pick(100) : r == 1 ? 70000 + pick(100000) : 1 + pick(30);
        }
        const size_t m = pick(3) == 0 ? 2 + pick(3) : 1;
        uint32_t dc = static_cast<uint32_t>(pick(4) == 0 ? pick(100000) : pick(3));
        uint32_t gid = static_cast<uint32_t>(pick(4) == 0 ? pick(1u << 20) : pick(4));
        for (size_t j = 0; j < m; ++j) {
            qwaxgen::DcRecord r;
            r.time = t;
            r.dc = dc;
            r.gid = gid;
            // Field widths: the narrowest, or forced wider now and then.
            if (pick(5) == 0) r.delta_code = 3;
            if (pick(5) == 0) r.dc_code = 2;
            if (pick(5) == 0) r.gid_code = 1 + static_cast<int>(pick(2));
            if (r.gid_code == 1 && gid > 0xFFFF) r.gid_code = 2;
            switch (kind) {
            case qwaxgen::DcKind::Scalar:
                r.scalar = static_cast<uint8_t>(pick(4));
                r.value_byte = r.scalar == 3 || pick(4) == 0;
                break;
            case qwaxgen::DcKind::String: r.text = std::string(pick(6) == 0 ? 200 + pick(300) : pick(12), 'a' + pick(26)); break;
            case qwaxgen::DcKind::Bus:
                for (uint32_t i = 0; i < size; ++i) r.bytes.push_back(static_cast<uint8_t>(pick(256)));
                break;
            case qwaxgen::DcKind::ABBus:
                for (uint32_t i = 0; i < ((size - 1) >> 5) + 1; ++i) r.a.push_back(static_cast<uint32_t>(rng()));
                if (pick(3) != 0)
                    for (uint32_t i = 0; i < r.a.size(); ++i) r.b.push_back(static_cast<uint32_t>(rng()));
                break;
            }
            recs.push_back(r);
            // The next key: a higher group id in the cycle, or a higher cycle.
            if (pick(2) == 0) gid += 1 + static_cast<uint32_t>(pick(3));
            else dc += 1 + static_cast<uint32_t>(pick(3)), gid = static_cast<uint32_t>(pick(4));
        }
    }
    std::vector<DcElem> want;
    for (const qwaxgen::DcRecord& r : recs) want.push_back(DcElem{r.time, r.dc, r.gid, DcValue(kind, r, size)});

    trvtest::TrvFile f(3, qwaxgen::VcFileOptions{});
    f.file().header().set_order(order);
    if (shift) {
        f.file().header().fixed().set(qwaxgen::hdr_fixed::has_extend_close, 1);
        f.file().header().extend_close().set(qwaxgen::hdr_xclose::shifted_xtag, shift);
    }
    const uint64_t fmin = shift, fmax = recs.back().time + 1 + pick(20);
    f.vc().begin_session(fmin, fmax);
    const qwaxgen::Bytes body = qwaxgen::DcRecords(kind, recs, f.vc().context());
    qwaxgen::NavOptions o;
    o.count = static_cast<uint32_t>(recs.size());
    o.start = recs.front().time;
    o.close = recs.back().time;
    const qwaxgen::NodeRef n = f.vc().add_node(5, {{qwaxgen::RawRun(0x80, body)}}, o);
    f.vc().end_session();
    f.open(VCCTNR_FLEXIBLE);
    qwrRealObject* obj = f.obj();
    trvtest::Written w;
    w.idcode = 5;
    w.bytes = size;
    w.nodes = {n};
    dectest::VarNodes& vn = f.load_nodes(w);
    qwrScanBuf* sbuf = nullptr;
    ASSERT_EQ(obj->GetVCScanBuf(0, &sbuf), 0);
    obj->SetBlkIdxBlkOff(sbuf, n.blk_idx, n.blk_off, 0);
    if (obj->NeedDecompressBlk(sbuf)) {
        ASSERT_EQ(obj->DecompressBlk(sbuf), 0);
    }
    uint8_t pattern = 0;
    ASSERT_EQ(obj->ReadOneByte(sbuf, &pattern), 0);
    unsigned char marker = 0;
    qwaxRC rc = -99;
    switch (kind) {
    case qwaxgen::DcKind::Scalar: rc = obj->BC1_DC_ReadVCOnDemand(sbuf, vn.var, vn.node(0), marker, 0); break;
    case qwaxgen::DcKind::String: rc = obj->RAW_STRING_DC_ReadVCOnDemand(sbuf, vn.var, vn.node(0), marker); break;
    case qwaxgen::DcKind::Bus: rc = obj->BCN_DC_ReadVCOnDemand(sbuf, vn.var, vn.node(0), marker); break;
    case qwaxgen::DcKind::ABBus: rc = obj->BCN_DC_AB_BUS_ReadVCOnDemand(sbuf, vn.var, vn.node(0), marker); break;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(marker, 0xC1);
    const size_t vbytes = want.front().v.size();
    auto elem = [&](qwrVCIterOne* h) {
        uint2 et{0, 0};
        unsigned dc = 0xDEAD, gid = 0xDEAD;
        unsigned char* v = nullptr;
        EXPECT_EQ(h->GetXTagDCGIdValByVCMemIdx(&et, &dc, &gid, &v, h->State()->curr, h->State()->idx), 0);
        std::vector<uint8_t> bytes;
        if (v != nullptr)
            bytes.assign(v, v + (kind == qwaxgen::DcKind::String ? std::strlen(reinterpret_cast<char*>(v)) + 1 : vbytes));
        return DcElem{U64(et), dc, gid, bytes};
    };
    qwrVCIterOne* h = obj->CreateVCTrvsHdlByVarPtr(vn.var, 0);
    ASSERT_NE(h, nullptr);
    std::vector<DcElem> got;
    do got.push_back(elem(h));
    while (got.size() <= want.size() && h->qwrGotoNextVC() == 0);
    EXPECT_EQ(got, want);

    // Jumps by (time, cycle[, group id]) around every key.
    auto le = [](const DcElem& e, uint64_t x, uint32_t dc, const uint32_t* gid) {
        if (e.t != x) return e.t < x;
        if (e.dc != dc) return e.dc < dc;
        return gid == nullptr || e.gid <= *gid;
    };
    struct Target {
        uint64_t t;
        uint32_t dc, gid;
    };
    std::vector<Target> targets = {{fmin, 0, 0}, {fmax, 0xFFFFFFFFu, 0}};
    for (const DcElem& e : want) {
        for (uint32_t d : {0u, 1u}) {
            targets.push_back({e.t, e.dc + d, e.gid});
            targets.push_back({e.t, e.dc, e.gid + d});
            if (e.dc >= d) targets.push_back({e.t, e.dc - d, e.gid + 5});
            if (e.gid >= d) targets.push_back({e.t, e.dc, e.gid - d});
        }
        targets.push_back({e.t + 1, e.dc, e.gid});
        if (e.t > fmin) targets.push_back({e.t - 1, e.dc, e.gid});
    }
    std::shuffle(targets.begin(), targets.end(), rng);
    for (const Target& x : targets) {
        for (const bool with_gid : {false, true}) {
            SCOPED_TRACE(testing::Message() << "jump to " << x.t << " #" << x.dc << "/" << x.gid
                                            << (with_gid ? " by group id" : ""));
            int64_t f_at = -1, want_at = -1;
            for (size_t k = 0; k < want.size(); ++k) {
                if (want[k].t <= x.t) f_at = static_cast<int64_t>(k);
                if (le(want[k], x.t, x.dc, with_gid ? &x.gid : nullptr)) want_at = static_cast<int64_t>(k);
            }
            uint2 tt = U2(x.t);
            unsigned dc = x.dc, gid = x.gid;
            const qwaxRC jr = with_gid ? h->qwrGotoXTagDCGId(&tt, &dc, &gid, nullptr) : h->qwrGotoXTagDC(&tt, &dc, nullptr);
            if (f_at < 0 || want_at < 0) {
                EXPECT_EQ(jr, -1);
                continue;
            }
            ASSERT_EQ(jr, 0);
            if (want[f_at].t != x.t) {
                // No change at the time: the last change before it, the
                // numbers untouched.
                EXPECT_EQ(elem(h), want[f_at]);
                EXPECT_EQ(dc, x.dc);
                EXPECT_EQ(gid, x.gid);
                continue;
            }
            const DcElem& at = want[want_at];
            EXPECT_EQ(elem(h), at);
            const bool exact = at.t == x.t && at.dc == x.dc;
            EXPECT_EQ(dc, exact ? x.dc : at.dc);
            if (with_gid) {
                EXPECT_EQ(gid, exact && at.gid == x.gid ? x.gid : at.gid);
            }
        }
    }
    h->qwrFree();
}

TEST(RandomClocks, DeltaCycleAndGroupIdRunsReadAndJumpAsWritten) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_CLOCKS_ROUNDS", 20) * 4;
    const uint64_t first = EnvNumber("QWR_RANDOM_CLOCKS_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        RunDcRound(seed);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
