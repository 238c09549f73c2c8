// Random waveforms against a plain model of their value changes. Each round
// makes a small dump from a seed (scalars, 2- and 4-state buses, a wide bus,
// reals; several changes of a signal at one time; times that may start near
// or past 2^32), writes it with qwaxgen in a format version, byte order,
// compression method and session cut drawn from the seed, loads it by every
// road the version has (whole-file chains or on demand, a second load after
// an unload, a session range over every session loaded twice and one over
// some sessions, a view window set before or after a load) and compares
// each iterator operation with what the dump holds: forward and backward
// walks, glitch numbers, jumps to times before, at, between and after the
// changes, the var's min and max times and the window's refusals.
//
// QWR_RANDOM_ROADS_ROUNDS raises the number of rounds, QWR_RANDOM_ROADS_SEED
// moves the first seed (a failure names its seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <sstream>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/random_dump.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using Change = qwrtest::VCChange;
using qwrtest::CheckBothWays, qwrtest::CheckGlitchSteps, qwrtest::CheckJumps, qwrtest::CheckTimeRange, qwrtest::CheckWindowWalk, qwrtest::Current, qwrtest::JumpRules, qwrtest::EnvNumber, qwrtest::Tag, qwrtest::Time;
using qwrtest::Closer;

// What the round draws besides the dump.
using Axes = qwrtest::DumpForm;

// The model of one var: its changes in order.
using Model = qwrtest::ChangeLookup<std::vector<Change>>;

// Jump targets around the var's changes and the file's range.
std::vector<uint64_t> Targets(const Model& m, uint64_t fmin, uint64_t fmax, std::mt19937_64& rng) {
    std::vector<uint64_t> x = {fmin, fmax, fmax + 1, fmax + 100000, ~uint64_t{0} >> 1};
    if (fmin > 0) x.push_back(fmin - 1);
    qwrtest::AddTargetsAround(x, m.all, rng);
    std::shuffle(x.begin(), x.end(), rng);
    return x;
}

class Round {
public:
    explicit Round(uint64_t seed) : seed_(seed), rng_(seed) {
        const std::string text = qwrtest::RandomDumpText(rng_);
        std::string err;
        parsed_ = qwaxgen::ParseVcd(text, dump_, err);
        EXPECT_TRUE(parsed_) << err << "\n" << text;
        axes_ = Axes::Draw(rng_, 40);
        for (const qwaxgen::VcdSignal& s : dump_.signals) {
            Model m;
            for (const qwaxgen::VcdChange& c : s.changes)
                m.all.push_back(Change{c.time, qwrtest::DumpValueBytes(s, c)});
            models_.push_back(std::move(m));
        }
    }

    bool parsed() const { return parsed_; }
    const Axes& axes() const { return axes_; }
    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": " << axes_;
        return os.str();
    }

    // Writes the file.
    void write() {
        conv_ = std::make_unique<qwaxgen::VcdConversion>(qwaxgen::ConvertVcd(dump_, axes_.options()));
        path_ = dir_.file("round.qwax");
        conv_->file.write(path_);
        std::tie(fmin_, fmax_) = qwrtest::ConvertedSpan(*conv_, dump_);
    }

    qwrObject* open() {
        std::vector<char> p(path_.begin(), path_.end());
        p.push_back('\0');
        return qwrObject::qwrOpen3(p.data());
    }
    size_t sessions() const { return conv_->session_times.size(); }
    const std::pair<uint64_t, uint64_t>& session_times(size_t k) const { return conv_->session_times[k]; }
    qwaxRC load(qwrObject* obj) {
        for (size_t i = 1; i <= models_.size(); ++i)
            if (obj->qwrAddToSignalList(static_cast<int>(i), nullptr, nullptr) != 0) return -100;
        return obj->qwrLoadSignals();
    }

    // Every iterator operation over every var, with nothing narrowing the
    // load.
    void check_all(qwrObject* obj) {
        for (size_t i = 0; i < models_.size(); ++i) {
            SCOPED_TRACE("idcode " + std::to_string(i + 1));
            check_var(obj, static_cast<int>(i + 1), models_[i]);
        }
    }
    // After a load of some sessions: each var holds a contiguous slice of
    // its changes with every change of [from, to]; every operation then
    // answers as over a var of just that slice.
    void check_slices(qwrObject* obj, uint64_t from, uint64_t to) {
        for (size_t i = 0; i < models_.size(); ++i) {
            SCOPED_TRACE("idcode " + std::to_string(i + 1));
            const Model& m = models_[i];
            const std::vector<Change> got = qwrtest::WalkChanges(obj, static_cast<int>(i + 1), m.all.size() + 1);
            size_t at = 0;
            while (!got.empty() && at + got.size() <= m.all.size() &&
                   !std::equal(got.begin(), got.end(), m.all.begin() + static_cast<std::ptrdiff_t>(at)))
                ++at;
            ASSERT_LE(at + got.size(), m.all.size()) << "not a slice of the changes written";
            for (size_t k = 0; k < m.all.size(); ++k)
                if (m.all[k].t >= from && m.all[k].t <= to) {
                    EXPECT_TRUE(k >= at && k < at + got.size()) << "a change of the range is missing: " << m.all[k];
                }
            Model sub;
            sub.all = got;
            check_var(obj, static_cast<int>(i + 1), sub);
        }
    }
    void check_window(qwrObject* obj, uint64_t ws, uint64_t we) {
        for (size_t i = 0; i < models_.size(); ++i) {
            SCOPED_TRACE("idcode " + std::to_string(i + 1));
            check_var_window(obj, static_cast<int>(i + 1), models_[i], std::max(ws, fmin_), std::min(we, fmax_));
        }
    }
    uint64_t fmin() const { return fmin_; }
    uint64_t fmax() const { return fmax_; }
    std::mt19937_64& rng() { return rng_; }

private:
    void check_var(qwrObject* obj, int id, const Model& m) {
        const unsigned n = m.all.empty() ? 1 : static_cast<unsigned>(m.all.front().v.size());
        if (m.all.empty()) {
            qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
            if (h == nullptr) return;
            qwaxXTag t = Tag(fmax_);
            int g = -5;
            EXPECT_EQ(h->qwrGotoXTag(&t, &g), -1);
            EXPECT_EQ(h->qwrGotoNextVC(), -1);
            h->qwrFree();
            return;
        }
        {
            qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
            ASSERT_NE(h, nullptr);
            ASSERT_EQ(h->qwrGetByteCount(), n);
            ASSERT_NO_FATAL_FAILURE(CheckBothWays(h, n, m.all));
            h->qwrFree();
        }
        {
            qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
            ASSERT_NE(h, nullptr);
            ASSERT_NO_FATAL_FAILURE(CheckGlitchSteps(h, n, m.all));
            h->qwrFree();
        }
        {
            qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
            ASSERT_NE(h, nullptr);
            ASSERT_NO_FATAL_FAILURE(CheckTimeRange(h, m.all));
            h->qwrFree();
        }
        {
            qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
            ASSERT_NE(h, nullptr);
            ASSERT_NO_FATAL_FAILURE(CheckJumps(h, n, m.all, Targets(m, fmin_, fmax_, rng_),
                                               JumpRules::In(fmin_, fmax_).stays().counts(0, 0).tag_back()));
            h->qwrFree();
        }
    }

    // With a window [ws, we] (already clamped to the file's range).
    void check_var_window(qwrObject* obj, int id, const Model& m, uint64_t ws, uint64_t we) {
        if (m.all.empty()) return;
        const unsigned n = static_cast<unsigned>(m.all.front().v.size());
        const int64_t e = m.floor(we);  // the last change a walk reaches
        if (e < 0) return;  // every change after the window: nothing to show
        {
            qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
            ASSERT_NE(h, nullptr);
            ASSERT_NO_FATAL_FAILURE(CheckWindowWalk(h, n, m.all, ws, we));
            h->qwrFree();
        }
        {
            qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
            ASSERT_NE(h, nullptr);
            qwaxXTag lo{0, 0}, hi{0, 0};
            ASSERT_EQ(h->qwrGetMinXTag(&lo), 0);
            ASSERT_EQ(h->qwrGetMaxXTag(&hi), 0);
            EXPECT_EQ(Time(lo), std::max(m.all.front().t, ws));
            if (m.all.back().t <= we) EXPECT_EQ(Time(hi), m.all.back().t);
            else EXPECT_TRUE(Time(hi) == we || Time(hi) == m.all[e].t) << Time(hi);
            h->qwrFree();
        }
        {
            qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
            ASSERT_NE(h, nullptr);
            std::vector<uint64_t> xs = Targets(m, fmin_, fmax_, rng_);
            xs.push_back(ws);
            xs.push_back(we);
            if (ws > 0) xs.push_back(ws - 1);
            xs.push_back(we + 1);
            std::shuffle(xs.begin(), xs.end(), rng_);
            // A jump outside the window writes no count.
            ASSERT_NO_FATAL_FAILURE(CheckJumps(h, n, m.all, xs, JumpRules::In(ws, we).counts(-5, 0).clamped()));
            h->qwrFree();
        }
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    qwaxgen::VcdDump dump_;
    bool parsed_ = false;
    Axes axes_;
    std::vector<Model> models_;
    qwrtest::TempDir dir_;
    std::unique_ptr<qwaxgen::VcdConversion> conv_;
    std::string path_;
    uint64_t fmin_ = 0, fmax_ = 0;
};

// The session-range road over every session, loaded twice: the second
// load reads the vars again (this road marks none loaded) and must find
// every run it read before.
void EverySessionLoadedTwice(Round& r) {
    Closer c{r.open()};
    ASSERT_NE(c.obj, nullptr);
    ASSERT_EQ(c.obj->qwrSetLoadSessionRange(1, static_cast<unsigned>(r.sessions())), 0);
    ASSERT_EQ(r.load(c.obj), 0);
    ASSERT_EQ(r.load(c.obj), 0);
    r.check_all(c.obj);
}

// A run that begins at the end of one value-change block and goes on in the
// next was marked with the block its reading had reached, not the one it
// was asked for: a second load did not know it as read and linked it in
// again, a copy that made the var's runs a ring (walks that never end).
// The waveforms of these seeds hold such a run.
TEST(RandomRoads, RunAcrossABlockEndIsReadOnceUnderASessionRange) {
    for (uint64_t seed : {21939u}) {
        Round r(seed);
        ASSERT_TRUE(r.parsed());
        SCOPED_TRACE(r.trace());
        r.write();
        ASSERT_FALSE(r.axes().old());
        EverySessionLoadedTwice(r);
    }
}

// A var loaded through a load-session range keeps the runs it was loaded
// with when a range query asks for it: the query's load on demand goes the
// session-range road too, which leaves a loaded var as it is. Before, the
// query built a navigation database beside the runs, with nodes not decoded,
// and the jumps of the session-range iterator then landed on the wrong
// change or failed.
TEST(RandomRoads, RangeQueryUnderASessionRangeKeepsTheLoadedRuns) {
    const char* text =
        "$timescale 1ns $end\n$scope module top $end\n$var reg 8 a bus $end\n$var wire 1 b bit $end\n"
        "$upscope $end\n$enddefinitions $end\n"
        "#10\nb00000001 a\n1b\n#20\nb00000010 a\n#30\nb00000011 a\n0b\n#40\nb00000100 a\n"
        "#50\nb00000101 a\n1b\n#60\nb00000110 a\n#70\n";
    qwaxgen::VcdDump dump;
    std::string err;
    ASSERT_TRUE(qwaxgen::ParseVcd(text, dump, err)) << err;
    qwaxgen::FromVcdOptions o;
    o.session_changes = 3;
    qwaxgen::VcdConversion conv = qwaxgen::ConvertVcd(dump, o);
    ASSERT_GE(conv.session_times.size(), 3u);
    qwrtest::TempDir dir;
    std::string path = dir.file("ranged.qwax");
    conv.file.write(path);
    Closer c{qwrObject::qwrOpen3(path.data())};
    ASSERT_NE(c.obj, nullptr);
    ASSERT_EQ(c.obj->qwrSetLoadSessionRange(1, static_cast<unsigned>(conv.session_times.size())), 0);
    ASSERT_EQ(c.obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
    ASSERT_EQ(c.obj->qwrLoadSignals(), 0);
    qwrVCIterOne* h = c.obj->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(h, nullptr);
    qwaxXTag lo{0, 0}, hi{0, 0};
    ASSERT_EQ(h->qwrGetMinXTag(&lo), 0);
    ASSERT_EQ(h->qwrGetMaxXTag(&hi), 0);
    EXPECT_EQ(Time(lo), 10u);
    EXPECT_EQ(Time(hi), 60u);
    // Jumps into every session, from the last one back to the first.
    for (uint64_t x : {65u, 45u, 25u, 10u, 55u}) {
        SCOPED_TRACE(x);
        qwaxXTag t = Tag(x);
        int g = -5;
        ASSERT_EQ(h->qwrGotoXTag(&t, &g), 0);
        EXPECT_EQ(g, 1);
        const uint64_t at = x / 10 * 10;
        const Change want{at, qwrtest::DumpValueBytes(dump.signals[0], dump.signals[0].changes[at / 10 - 1])};
        EXPECT_EQ(Current(h, 8), want);
    }
    h->qwrFree();
    EXPECT_EQ(qwrtest::WalkChanges(c.obj, 1, 10).size(), 6u);
}

TEST(RandomRoads, EveryRoadWalksWhatWasWritten) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_ROADS_ROUNDS", 40);
    const uint64_t first = EnvNumber("QWR_RANDOM_ROADS_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        Round r(seed);
        if (!r.parsed()) continue;
        SCOPED_TRACE(r.trace());
        r.write();
        {
            SCOPED_TRACE(r.axes().old() ? "whole file" : "on demand");
            Closer c{r.open()};
            ASSERT_NE(c.obj, nullptr);
            ASSERT_EQ(r.load(c.obj), 0);
            r.check_all(c.obj);
            SCOPED_TRACE("after an unload");
            ASSERT_EQ(c.obj->qwrUnloadSignals(), 0);
            ASSERT_EQ(r.load(c.obj), 0);
            r.check_all(c.obj);
        }
        if (!r.axes().old() && r.sessions() > 0) {
            SCOPED_TRACE("session range over every session");
            EverySessionLoadedTwice(r);
        }
        if (!r.axes().old() && r.sessions() > 1) {
            const unsigned n = static_cast<unsigned>(r.sessions());
            const unsigned a = 1 + static_cast<unsigned>(r.rng()() % n);
            const unsigned b = a + static_cast<unsigned>(r.rng()() % (n - a + 1));
            SCOPED_TRACE("session range " + std::to_string(a) + ".." + std::to_string(b));
            Closer c{r.open()};
            ASSERT_NE(c.obj, nullptr);
            ASSERT_EQ(c.obj->qwrSetLoadSessionRange(a, b), 0);
            ASSERT_EQ(r.load(c.obj), 0);
            r.check_slices(c.obj, r.session_times(a - 1).first, r.session_times(b - 1).second - 1);
        }
        if (r.fmax() > r.fmin()) {
            const uint64_t span = r.fmax() - r.fmin();
            uint64_t ws = r.fmin() + r.rng()() % (span + 1), we = r.fmin() + r.rng()() % (span + 1);
            if (ws > we) std::swap(ws, we);
            SCOPED_TRACE("view window " + std::to_string(ws) + ".." + std::to_string(we));
            Closer c{r.open()};
            ASSERT_NE(c.obj, nullptr);
            // Set before the first load, or over a loaded file (whose vars
            // then load again).
            if (r.rng()() % 2 == 0) {
                ASSERT_EQ(r.load(c.obj), 0);
            }
            qwaxXTag a = Tag(ws), b = Tag(we);
            ASSERT_EQ(c.obj->qwrSetViewWindow(&a, &b), 0);
            ASSERT_EQ(r.load(c.obj), 0);
            r.check_window(c.obj, ws, we);
        }
    }
}

}  // namespace
