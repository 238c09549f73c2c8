// Random waveforms over virtual files against a plain model of their value
// changes. Each round makes 2-4 source dumps of one design over spans of
// time that follow one another (touching or with gaps), writes each with
// qwaxgen in a format version, byte order and compression method drawn from
// the seed, and opens them as one virtual object: switch (the same var in
// every source), stitch (each source's var linked under one name) or split
// (the sources' idcodes side by side). Every var is then compared with what
// the sources hold:
// - a forward walk shows the sources' changes in time order, less a
//   source's first change that repeats the value the walk stands on;
// - a backward walk meets the same changes and may meet those repeats too;
// - the var's min and max times, its value-change count;
// - jumps to times before, at, between and after the changes, at the seams
//   and in the gaps between sources, and outside the object's span: the
//   value in force, a count of the changes of the time landed on, and
//   refusals before the var's first change or outside the object.
//
// QWR_VRTL_ROADS_ROUNDS raises the number of rounds, QWR_VRTL_ROADS_SEED
// moves the first seed (a failure names its seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "reader/vrtl_test_util.h"
#include "support/random_dump.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using Change = qwrtest::VCChange;
using qwrtest::Backward, qwrtest::Current, qwrtest::EnvNumber, qwrtest::Tag, qwrtest::Time;

enum class Mode { Switch, Stitch, Split };
const char* ModeName(Mode m) { return m == Mode::Switch ? "switch" : m == Mode::Stitch ? "stitch" : "split"; }

// One var of the virtual object: its changes per source (in time order of
// the sources), what a forward walk shows, and every change written.
struct Model {
    std::vector<std::vector<Change>> per_source;
    std::vector<Change> walked;  // forward walk
    std::vector<Change> all;     // every change, repeats included
    std::vector<bool> repeat;    // per change of `all`: a repeat a forward walk passes over

    void build() {
        walked.clear();
        all.clear();
        repeat.clear();
        for (const std::vector<Change>& src : per_source)
            for (size_t k = 0; k < src.size(); ++k) {
                const bool rep = k == 0 && !walked.empty() && walked.back().v == src[0].v;
                all.push_back(src[k]);
                repeat.push_back(rep);
                if (!rep) walked.push_back(src[k]);
            }
    }
    int count_at(uint64_t t) const { return qwrtest::CountAt(all, t); }
    // A backward walk (oldest first) meets every walked change in order and
    // no change but those and the repeats.
    bool backward_fits(const std::vector<Change>& got) const {
        // can[g]: the first k changes of `all` can give the first g of got.
        std::vector<char> can(got.size() + 1, 0);
        can[0] = 1;
        for (size_t k = 0; k < all.size(); ++k) {
            std::vector<char> next(got.size() + 1, 0);
            for (size_t g = 0; g <= got.size(); ++g) {
                if (!can[g]) continue;
                if (repeat[k]) next[g] = 1;  // passed over
                if (g < got.size() && got[g] == all[k]) next[g + 1] = 1;
            }
            can.swap(next);
        }
        return can[got.size()] != 0;
    }
};

class Round {
public:
    explicit Round(uint64_t seed) : seed_(seed), rng_(seed) {}

    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": " << ModeName(mode_) << " of " << dumps_.size() << " sources" << axes_;
        return os.str();
    }

    // Draws the design, the sources' spans and their dumps, and writes them.
    bool make() {
        auto pick = [&](uint64_t n) { return static_cast<uint64_t>(rng_() % n); };
        mode_ = static_cast<Mode>(pick(3));
        const unsigned nsrc = 2 + static_cast<unsigned>(pick(3));
        const unsigned nsig = 1 + static_cast<unsigned>(pick(4));
        std::vector<int> kinds(nsig);  // 0 scalar, 1 2-state bus, 2 4-state bus, 3 real
        std::vector<unsigned> widths(nsig);
        std::string head = "$timescale 1ns $end\n$scope module top $end\n";
        for (unsigned i = 0; i < nsig; ++i) {
            kinds[i] = static_cast<int>(pick(4));
            const std::string code = "s" + std::to_string(i);
            switch (kinds[i]) {
            case 0: widths[i] = 1; head += "$var wire 1 " + code + " w" + code + " $end\n"; break;
            case 3: widths[i] = 64; head += "$var real 64 " + code + " r" + code + " $end\n"; break;
            default:
                widths[i] = 2 + static_cast<unsigned>(pick(pick(4) == 0 ? 70 : 3));
                head += "$var reg " + std::to_string(widths[i]) + " " + code + " b" + code + " $end\n";
            }
        }
        head += "$upscope $end\n$enddefinitions $end\n";
        // Few values, so that a source often starts with the value the
        // one before it ended with.
        auto value = [&](unsigned i) {
            const std::string code = "s" + std::to_string(i);
            switch (kinds[i]) {
            case 0: return std::string(1, "01xz"[pick(6) < 5 ? pick(2) : 2 + pick(2)]) + code;
            case 3: return "r" + std::to_string(static_cast<int64_t>(pick(3)) - 1) + ".5 " + code;
            default: {
                std::string b = "b";
                const uint64_t pattern = pick(4);
                for (unsigned k = 0; k < widths[i]; ++k)
                    b += kinds[i] == 2 && pick(10) == 0 ? "xz"[pick(2)] : "01"[(pattern >> (k % 2)) & 1];
                return b + " " + code;
            }
            }
        };
        static const uint64_t bases[] = {0, 7, (uint64_t{1} << 32) - 300, uint64_t{3} << 40};
        uint64_t from = bases[pick(4)];
        std::vector<std::string> last(nsig);  // each var's last value written
        for (unsigned k = 0; k < nsrc; ++k) {
            const uint64_t span = 1 + pick(pick(5) == 0 ? 3 : 200);
            const uint64_t to = from + span;
            std::string text = head + "#" + std::to_string(from) + "\n";
            // The start: most vars get a value, often the one they ended with.
            for (unsigned i = 0; i < nsig; ++i) {
                if (pick(4) == 0) continue;
                text += !last[i].empty() && pick(2) == 0 ? last[i] : (last[i] = value(i));
                text += "\n";
            }
            uint64_t t = from;
            const unsigned chance = static_cast<unsigned>(pick(4));  // of 4
            while (true) {
                t += 1 + pick(pick(4) == 0 ? 60 : 10);
                if (t >= to) break;
                std::string at;
                for (unsigned i = 0; i < nsig; ++i) {
                    if (pick(4) >= chance) continue;
                    const unsigned repeat = pick(8) == 0 ? 2 : 1;
                    for (unsigned r = 0; r < repeat; ++r) at += (last[i] = value(i)) + "\n";
                }
                if (!at.empty()) text += "#" + std::to_string(t) + "\n" + at;
            }
            text += "#" + std::to_string(to) + "\n";
            if (pick(3) == 0) {
                const unsigned i = static_cast<unsigned>(pick(nsig));
                text += (last[i] = value(i)) + "\n";
            }
            qwaxgen::VcdDump d;
            std::string err;
            if (!qwaxgen::ParseVcd(text, d, err)) {
                ADD_FAILURE() << err << "\n" << text;
                return false;
            }
            dumps_.push_back(std::move(d));
            spans_.emplace_back(from, to);
            // The next source touches this one or follows a gap (a stitch
            // or a split object takes overlapping spans as well, but keeps
            // a var's sources apart in time only when they do not overlap).
            from = pick(2) == 0 ? to : to + 1 + pick(pick(3) == 0 ? 100000 : 50);
        }
        nsig_ = nsig;
        // Write each source.
        for (unsigned k = 0; k < nsrc; ++k) {
            qwaxgen::FromVcdOptions o;
            static const uint32_t orders[] = {qwaxgen::kHostOrder, qwaxgen::kReversedOrder, qwaxgen::kHalfSwapOrder};
            const uint8_t minor = static_cast<uint8_t>(pick(5));
            o.blocks.order = orders[pick(3)];
            o.blocks.method = static_cast<unsigned>(pick(6));
            o.blocks.block_size = 0x4000;
            o.session_changes = pick(3) == 0 ? 0 : 1 + pick(20);
            o.inline_max = minor < 3 ? 0 : static_cast<unsigned>(pick(15));
            o.version = std::make_pair(uint8_t{2}, minor);
            axes_ += " [2." + std::to_string(minor) + " m" + std::to_string(o.blocks.method) + "]";
            qwaxgen::VcdConversion conv = qwaxgen::ConvertVcd(dumps_[k], o);
            paths_.push_back(dir_.file("src" + std::to_string(k) + ".qwax"));
            conv.file.write(paths_.back());
        }
        return true;
    }

    // Opens the object and loads every var.
    qwrObject* open() {
        std::vector<std::string> order = paths_;
        if (mode_ == Mode::Switch && rng_() % 3 == 0) std::shuffle(order.begin(), order.end(), rng_);
        std::string p = vrtltest::WriteDescriptor(dir_, "round.vf", ModeName(mode_), order);
        qwrObject* obj = qwrObject::qwrOpen3(p.data());
        if (obj == nullptr) return nullptr;
        const unsigned ids = mode_ == Mode::Switch ? nsig_ : nsig_ * static_cast<unsigned>(paths_.size());
        if (mode_ == Mode::Stitch)
            for (unsigned k = 1; k < paths_.size(); ++k)
                for (unsigned i = 1; i <= nsig_; ++i) {
                    EXPECT_EQ(qwrRealOf(obj)->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(
                                  static_cast<int>(i), static_cast<int>(k * nsig_ + i), 0, 0),
                              0);
                }
        for (unsigned i = 1; i <= ids; ++i) EXPECT_EQ(obj->qwrAddToSignalList(static_cast<int>(i), nullptr, nullptr), 0);
        EXPECT_EQ(obj->qwrLoadSignals(), 0);
        return obj;
    }

    void check(qwrObject* obj) {
        const uint64_t omin = spans_.front().first, omax = spans_.back().second;
        qwaxTag64 lo{}, hi{};
        ASSERT_EQ(obj->qwrGetMinQwaxTag64(&lo), 0);
        ASSERT_EQ(obj->qwrGetMaxQwaxTag64(&hi), 0);
        EXPECT_EQ(Time(qwaxXTag{lo.H, lo.L}), omin);
        EXPECT_EQ(Time(qwaxXTag{hi.H, hi.L}), omax);
        for (unsigned i = 0; i < nsig_; ++i) {
            const qwaxgen::VcdSignal* sig = nullptr;
            if (mode_ == Mode::Split) {
                for (unsigned k = 0; k < paths_.size(); ++k) {
                    Model m;
                    m.per_source.push_back(Changes(k, i, sig));
                    m.build();
                    SCOPED_TRACE("idcode " + std::to_string(k * nsig_ + i + 1));
                    // A split var's handle is its source's: the source's span bounds it.
                    check_var(obj, static_cast<int>(k * nsig_ + i + 1), m, spans_[k].first, spans_[k].second);
                }
                continue;
            }
            Model m;
            for (unsigned k = 0; k < paths_.size(); ++k) m.per_source.push_back(Changes(k, i, sig));
            m.build();
            // A stitch var is reached through any of its sources' idcodes.
            const int id = mode_ == Mode::Switch ? static_cast<int>(i + 1)
                                                 : static_cast<int>((rng_() % paths_.size()) * nsig_ + i + 1);
            SCOPED_TRACE("idcode " + std::to_string(id));
            check_var(obj, id, m, omin, omax);
        }
    }

private:
    std::vector<Change> Changes(unsigned k, unsigned i, const qwaxgen::VcdSignal*& sig) const {
        std::vector<Change> out;
        for (const qwaxgen::VcdSignal& s : dumps_[k].signals)
            if (s.code == "s" + std::to_string(i)) {
                sig = &s;
                for (const qwaxgen::VcdChange& c : s.changes)
                    out.push_back(Change{c.time, qwrtest::DumpValueBytes(s, c)});
            }
        return out;
    }

    void check_var(qwrObject* obj, int id, const Model& m, uint64_t omin, uint64_t omax) {
        const size_t cap = m.all.size() + 2;
        qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(obj->qwrGetVCCount(id), m.walked.size()) << "value-change count";
        if (m.walked.empty()) {
            qwaxXTag t = Tag(omax);
            int g = -5;
            EXPECT_EQ(h->qwrGotoXTag(&t, &g), -1);
            EXPECT_EQ(h->qwrGotoNextVC(), -1);
            h->qwrFree();
            return;
        }
        const unsigned n = h->qwrGetByteCount();
        ASSERT_EQ(n, m.walked.front().v.size());
        EXPECT_EQ(Current(h, n), m.walked.front()) << "a new iterator stands on the first change";
        EXPECT_EQ(qwrtest::WalkOn(h, n, cap), m.walked) << "forward";
        EXPECT_EQ(h->qwrGotoNextVC(), -1);
        EXPECT_EQ(Current(h, n), m.walked.back());
        {
            const std::vector<Change> back = Backward(h, n, cap);
            EXPECT_TRUE(m.backward_fits(back)) << "backward: " << ::testing::PrintToString(back);
            EXPECT_EQ(h->qwrGotoPrevVC(), -1);
            EXPECT_EQ(Current(h, n), m.walked.front());
        }
        ASSERT_EQ(h->qwrGotoTheLastVC(), 0);
        EXPECT_EQ(Current(h, n).v, m.walked.back().v);
        {
            qwaxXTag lo{0, 0}, hi{0, 0};
            ASSERT_EQ(h->qwrGetMinXTag(&lo), 0);
            ASSERT_EQ(h->qwrGetMaxXTag(&hi), 0);
            EXPECT_EQ(Time(lo), m.walked.front().t);
            EXPECT_EQ(Time(hi), m.all.back().t);
        }
        // Jumps: around every change, at every seam and in every gap, and
        // outside the object.
        std::vector<uint64_t> xs = {omin, omax, omax + 1, omax + 100000, ~uint64_t{0} >> 1};
        if (omin > 0) xs.push_back(omin - 1);
        for (const Change& c : m.all) {
            xs.push_back(c.t);
            if (c.t > 0) xs.push_back(c.t - 1);
            xs.push_back(c.t + 1);
        }
        for (size_t k = 0; k < spans_.size(); ++k) {
            xs.push_back(spans_[k].first);
            xs.push_back(spans_[k].second);
            xs.push_back(spans_[k].second + 1);
            if (k + 1 < spans_.size() && spans_[k + 1].first > spans_[k].second + 2)
                xs.push_back(spans_[k].second + 1 + rng_() % (spans_[k + 1].first - spans_[k].second - 1));
        }
        std::shuffle(xs.begin(), xs.end(), rng_);
        for (uint64_t x : xs) {
            SCOPED_TRACE("jump to " + std::to_string(x));
            const Change before = Current(h, n);
            const int64_t f = x > omax || x < omin ? -1 : qwrtest::FloorIndex(m.walked, x);
            qwaxXTag t = Tag(x);
            int g = -5;
            const qwaxRC rc = h->qwrGotoXTag(&t, &g);
            if (f < 0) {
                // (the count is left unwritten on some roads of a refusal)
                EXPECT_EQ(rc, -1);
                EXPECT_TRUE(g == 0 || g == -5) << g;
                EXPECT_EQ(Current(h, n), before) << "a refused jump leaves the iterator";
                continue;
            }
            ASSERT_EQ(rc, 0);
            // The value in force; it stands on the last change of the
            // walked ones at or before x, or on a repeat of it after that.
            const int64_t raw = qwrtest::FloorIndex(m.all, x);
            const Change got = Current(h, n);
            EXPECT_EQ(got.v, m.walked[f].v);
            bool among = false;  // the walked change or one of its repeats up to x
            for (int64_t k = raw; k >= 0 && !among && m.all[k].t >= m.walked[f].t; --k) among = m.all[k] == got;
            EXPECT_TRUE(among) << got;
            EXPECT_EQ(g, m.count_at(got.t));
        }
        h->qwrFree();
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    Mode mode_ = Mode::Switch;
    unsigned nsig_ = 0;
    std::vector<qwaxgen::VcdDump> dumps_;
    std::vector<std::pair<uint64_t, uint64_t>> spans_;
    std::vector<std::string> paths_;
    std::string axes_;
    qwrtest::TempDir dir_;
};

class VrtlRandomRoads : public vrtltest::VrtlFixture<> {};

TEST_F(VrtlRandomRoads, EveryModeWalksWhatTheSourcesHold) {
    const uint64_t rounds = EnvNumber("QWR_VRTL_ROADS_ROUNDS", 100);
    const uint64_t first = EnvNumber("QWR_VRTL_ROADS_SEED", 1);
    vrtltest::Warnings quiet;  // sources below the newest format warn on open
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        Round r(seed);
        if (!r.make()) continue;
        SCOPED_TRACE(r.trace());
        qwrObject* obj = r.open();
        ASSERT_NE(obj, nullptr);
        r.check(obj);
        obj->qwrClose();
    }
}

}  // namespace

namespace {

// Jumps over small virtual objects of 1-bit sources: each case names its
// sources' changes and spans, and where each jump lands (time and value).
class VrtlSeamJump : public vrtltest::VrtlFixture<> {
protected:
    struct Source {
        std::vector<std::pair<uint64_t, int>> changes;
        uint64_t from, to;
    };
    struct Jump {
        uint64_t x, t;
        int v;
    };
    // Every combination of the given format minors over the sources, as
    // switch and as stitch objects.
    void Check(const std::vector<Source>& sources, const std::vector<std::vector<uint8_t>>& minors,
               const std::vector<Jump>& jumps) {
        vrtltest::Warnings quiet;
        for (const char* mode : {"switch", "stitch"})
            for (const std::vector<uint8_t>& m : minors) {
                std::string tag = std::string(mode) + "-2.";
                for (uint8_t v : m) tag += std::to_string(v);
                SCOPED_TRACE(tag);
                std::vector<std::string> paths;
                for (size_t k = 0; k < sources.size(); ++k) {
                    paths.push_back(dir_.file(tag + "-" + std::to_string(k) + ".qwax"));
                    qwaxgen::FromVcdOptions o;
                    o.version = std::make_pair(uint8_t{2}, m[k]);
                    vrtltest::WriteSource(paths.back(),
                                          vrtltest::ListDump({sources[k].changes}, sources[k].from, sources[k].to), {},
                                          nullptr, o);
                }
                std::string p = vrtltest::WriteDescriptor(dir_, tag + ".vf", mode, paths);
                qwrObject* obj = qwrObject::qwrOpen3(p.data());
                ASSERT_NE(obj, nullptr);
                // Each source holds the signal and a clock: idcodes 1, 3, 5, ...
                if (std::string(mode) == "stitch") {
                    for (size_t k = 1; k < sources.size(); ++k) {
                        ASSERT_EQ(qwrRealOf(obj)->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(
                                      1, static_cast<int>(2 * k + 1), 0, 0),
                                  0);
                    }
                }
                ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
                ASSERT_EQ(obj->qwrLoadSignals(), 0);
                qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(1);
                ASSERT_NE(h, nullptr);
                for (const Jump& j : jumps) {
                    qwaxXTag t = Tag(j.x);
                    int g = -5;
                    EXPECT_EQ(h->qwrGotoXTag(&t, &g), 0) << j.x;
                    EXPECT_EQ(Current(h, 1), (Change{j.t, {static_cast<uint8_t>(j.v)}})) << "jump to " << j.x;
                }
                h->qwrFree();
                obj->qwrClose();
            }
    }
    qwrtest::TempDir dir_;
};

// The first source of 2.3 or later and a later one of an older format: the
// jump into the older source searched it for navigation nodes it does not
// have and landed on the earlier source's last value change; a source of an
// older format before the one jumped into was not taken as holding value
// changes, and the jump went back past it.
TEST_F(VrtlSeamJump, JumpsReachSourcesOfAnOlderFormatBehindANewerFirst) {
    // b repeats a's value; c starts with a new one.
    Check({{{{0, 1}}, 0, 6}, {{{7, 1}}, 7, 9}, {{{9, 0}, {20, 1}}, 9, 30}},
          {{3, 1, 1}, {3, 1, 3}, {3, 3, 1}, {4, 2, 0}},
          {{25, 20, 1}, {9, 9, 0}, {20, 20, 1}, {3, 0, 1}, {29, 20, 1}, {10, 9, 0}});
    // A jump into c before its first value change: the floor is b's.
    Check({{{{0, 0}}, 0, 10}, {{{25, 1}}, 20, 30}, {{{38, 0}}, 35, 40}}, {{3, 1, 3}, {4, 0, 4}},
          {{36, 25, 1}, {39, 38, 0}, {5, 0, 0}, {36, 25, 1}, {31, 25, 1}});
}

// b holds nothing but a repeat of a's last value, passed over forward: a
// jump from a to a time in b before that repeat went on into c and stepped
// back onto the repeat, a value change after the time asked for.
TEST_F(VrtlSeamJump, JumpPastASourceHoldingOnlyARepeatStaysAtOrBeforeTheTarget) {
    Check({{{{0, 1}, {10, 0}}, 0, 50}, {{{60, 0}}, 50, 100}, {{{120, 1}}, 120, 150}}, {{1, 1, 1}, {1, 3, 3}},
          {{20, 10, 0}, {55, 10, 0}, {130, 120, 1}, {20, 10, 0}, {0, 0, 1}, {55, 10, 0}});
}

// a ends with two value changes at one time (0, then 1) after an earlier 0;
// b and c start with 0, a new value. A jump forward past a compared b's
// first value with the element the iterator stood on before the jump (the
// 0 at time 0) instead of a's last, took b's and c's value changes for
// repeats and landed on a's last.
TEST_F(VrtlSeamJump, JumpForwardComparesTheNextSourceWithTheRunsLastValue) {
    Check({{{{0, 0}, {50, 0}, {50, 1}}, 0, 100}, {{{100, 0}}, 100, 102}, {{{500, 0}}, 500, 600}},
          {{1, 1, 1}, {0, 2, 1}},
          {{100, 100, 0}, {20, 0, 0}, {101, 100, 0}, {100, 100, 0}, {20, 0, 0}, {300, 100, 0}});
}

}  // namespace
