// Random scalar waveforms against a plain model, for the walks over several
// loaded vars and the finer jumps. Each round draws from its seed a file of
// 2-6 scalar vars over 1-4 sessions (a var's changes of a session in one
// node; several changes of a var at one time, also across a session's end;
// times near or past 2^32), its format version (2.0-2.4), and whether its
// value changes carry sequence numbers, delta cycles (from 2.3 on) or
// neither. It loads a
// random part of the vars and checks:
//  - the time-based iterator over a random list of loaded vars, from the
//    file's start or from a view window's, against the merge of the vars'
//    changes by time (and sequence number where the file has them);
//  - per var: forward and backward walks, min and max times, jumps by time
//    and sequence number or delta cycle, the stable-change step, and X-value
//    searches in both directions with both flags from random positions;
//  - client value changes merged into a var, then the same walks, jumps and
//    the time-based iterator over the merged var.
// A second test draws the begin/end pairs of a property var over a few nodes
// and moves an iterator by begin time in the three modes, by time and by
// the position of the previous answer, against the sorted pairs.
//
// QWR_RANDOM_KEYS_ROUNDS raises the number of rounds, QWR_RANDOM_KEYS_SEED
// moves the first seed (a failure names its seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "qwaxgen.h"
#include "qwaxgen_recordings.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "qwrXTagValSeqNum.h"
#include "support/random_dump.h"
#include "support/test_support.h"
#include "support/vc_walk.h"
#include "traverse/trv_fixture.h"
#include "tree/extrainf.h"

namespace {

using qwrtest::EnvNumber;
using qwrtest::Tag;
using qwrtest::Time;
using qwrtest::Closer;

// What a value change keeps besides its time and value: its sequence number
// or its delta cycle, by the file's kind.
enum class Keys { Seq, None, Cycle };

struct VC {
    uint64_t t;
    uint8_t v;
    uint32_t key;
    bool operator==(const VC&) const = default;
};
std::ostream& operator<<(std::ostream& os, const VC& c) { return os << "{" << c.t << "," << int(c.v) << ",#" << c.key << "}"; }

struct Step {
    int id;
    VC vc;
    bool operator==(const Step&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Step& s) { return os << "v" << s.id << s.vc; }

// A var's changes in order, with the lookups the checks need.
struct Model {
    std::vector<VC> all;
    int64_t floor(uint64_t t) const {
        auto it = std::upper_bound(all.begin(), all.end(), t, [](uint64_t x, const VC& c) { return x < c.t; });
        return (it - all.begin()) - 1;
    }
    int64_t last_at(int64_t k) const {
        while (k + 1 < static_cast<int64_t>(all.size()) && all[k + 1].t == all[k].t) ++k;
        return k;
    }
    bool last_of_time(size_t k) const { return k + 1 == all.size() || all[k + 1].t != all[k].t; }
    bool holds_x() const {
        return std::any_of(all.begin(), all.end(), [](const VC& c) { return c.v == 2; });
    }
};

// The merge of client value changes into a var: new before old at equal
// times, the old value change met at that time dropped.
std::vector<VC> Merge(const std::vector<VC>& old, const std::vector<VC>& add) {
    std::vector<VC> out;
    size_t i = 0, j = 0;
    while (i < add.size() && j < old.size()) {
        if (add[i].t < old[j].t) out.push_back(add[i++]);
        else if (add[i].t > old[j].t) out.push_back(old[j++]);
        else {
            out.push_back(add[i++]);
            ++j;
        }
    }
    while (j < old.size()) out.push_back(old[j++]);
    while (i < add.size()) out.push_back(add[i++]);
    return out;
}

class Round {
public:
    explicit Round(uint64_t seed) : seed_(seed), rng_(seed) { draw(); }

    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": 2." << int(minor_) << " keys "
           << (keys_ == Keys::Seq ? "seq" : keys_ == Keys::Cycle ? "cycle" : "none") << " vars " << models_.size()
           << " sessions " << sessions_.size();
        return os.str();
    }
    uint64_t pick(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
    std::mt19937_64& rng() { return rng_; }
    uint8_t minor() const { return minor_; }
    Keys keys() const { return keys_; }
    size_t vars() const { return models_.size(); }
    uint64_t fmin() const { return sessions_.front().first; }
    uint64_t fmax() const { return sessions_.back().second; }
    const Model& model(int id) const { return models_[static_cast<size_t>(id - 1)]; }
    Model& model(int id) { return models_[static_cast<size_t>(id - 1)]; }

    void write() {
        qwaxgen::File20 file(qwaxgen::Header20(2, qwaxgen::kHostOrder));
        file.header().set_version(2, minor_);
        qwaxgen::VcFileOptions o;
        o.seq_nums = keys_ == Keys::Seq;
        o.max_idcode = static_cast<uint32_t>(models_.size() + 1);
        qwaxgen::VcFileBuilder b(file, o);
        for (size_t s = 0; s < sessions_.size(); ++s) {
            b.begin_session(sessions_[s].first, sessions_[s].second);
            for (size_t i = 0; i < models_.size(); ++i) {
                const std::vector<VC>& part = parts_[i][s];
                if (part.empty()) continue;
                std::vector<qwaxgen::VcChange> c;
                bool x = false;
                for (const VC& e : part) {
                    c.push_back(qwaxgen::Scalar(e.t, e.v, keys_ == Keys::None ? 0 : e.key));
                    x = x || e.v == 2;
                }
                qwaxgen::VcSegment seg;
                seg.runs = {qwaxgen::ScalarRun(c, keys_ == Keys::Cycle)};
                qwaxgen::NavOptions nav;
                nav.got_x = x;
                b.add_node(static_cast<uint32_t>(i + 1), seg, nav);
            }
            b.end_session();
        }
        if (minor_ >= 3)
            for (size_t i = 0; i < models_.size(); ++i)
                if (models_[i].holds_x()) b.set_chain_log_flags(static_cast<uint32_t>(i + 1), 0x01);
        b.finish();
        path_ = dir_.file("keys.qwax");
        file.write(path_);
    }

    qwrObject* open() { return qwrObject::qwrOpen3(path_.data()); }

private:
    void draw() {
        static const uint8_t minors[] = {0, 1, 2, 3, 4};
        minor_ = minors[pick(5)];
        keys_ = static_cast<Keys>(pick(3));
        if (minor_ < 3 && keys_ == Keys::Cycle) keys_ = Keys::Seq;  // delta-cycle runs are read from 2.3 on
        const size_t nv = 2 + pick(5);
        models_.assign(nv, Model{});
        static const uint64_t bases[] = {0, 7, (uint64_t{1} << 32) - 300, (uint64_t{1} << 32) + 5, uint64_t{3} << 40};
        uint64_t t = bases[pick(5)];
        const size_t ns = 1 + pick(4);
        parts_.assign(nv, std::vector<std::vector<VC>>(ns));
        uint32_t seq_base = 1;
        for (size_t s = 0; s < ns; ++s) {
            const uint64_t start = t;
            if (s > 0) sessions_.back().second = start;
            const size_t nt = pick(9);
            for (size_t k = 0; k < nt; ++k) {
                // The changes at this time, in file order; their sequence
                // numbers are drawn apart, rising within a var.
                std::vector<size_t> who;
                for (size_t i = 0; i < nv; ++i) {
                    if (pick(3) == 0) continue;
                    const size_t repeat = pick(5) == 0 ? 2 + pick(2) : 1;
                    for (size_t r = 0; r < repeat; ++r) who.push_back(i);
                }
                std::vector<uint32_t> seqs;
                for (size_t r = 0; r < who.size(); ++r) seqs.push_back(seq_base + static_cast<uint32_t>(pick(1000)));
                std::sort(seqs.begin(), seqs.end());
                seqs.erase(std::unique(seqs.begin(), seqs.end()), seqs.end());
                while (seqs.size() < who.size()) seqs.push_back(seqs.empty() ? seq_base + 1000 : seqs.back() + 1);
                std::shuffle(seqs.begin(), seqs.end(), rng_);
                std::map<size_t, std::vector<uint32_t>> mine;
                for (size_t r = 0; r < who.size(); ++r) mine[who[r]].push_back(seqs[r]);
                for (auto& [i, m] : mine) std::sort(m.begin(), m.end());
                std::map<size_t, size_t> used;
                std::map<size_t, uint32_t> cycle;
                for (size_t i : who) {
                    const uint8_t v = static_cast<uint8_t>(pick(5) == 0 ? 2 + pick(2) : pick(2));
                    uint32_t key = 0;
                    if (keys_ == Keys::Seq) key = mine[i][used[i]++];
                    if (keys_ == Keys::Cycle) {
                        auto it = cycle.find(i);
                        key = it == cycle.end() ? static_cast<uint32_t>(pick(3)) : it->second + 1 + static_cast<uint32_t>(pick(3));
                        cycle[i] = key;
                    }
                    const VC c{t, v, key};
                    models_[i].all.push_back(c);
                    parts_[i][s].push_back(c);
                }
                // Rarely a big step, or one over 2^32.
                const uint64_t r = pick(12);
                const uint64_t step = r == 0 ? 70000 + pick(100000) : r == 1 ? (uint64_t{1} << 32) + pick(50) : 1 + pick(40);
                seq_base += 2000;
                if (k + 1 < nt || s + 1 == ns || pick(3) != 0) t += step;  // else the next session opens at this time
            }
            sessions_.emplace_back(start, t);
        }
        sessions_.back().second = t + pick(50);
        // A delta-cycle var and a var of one time: keep the cycles rising
        // across sessions too (a time split over two sessions).
        if (keys_ == Keys::Cycle)
            for (size_t i = 0; i < nv; ++i) {
                std::vector<VC>& all = models_[i].all;
                for (size_t k = 1; k < all.size(); ++k)
                    if (all[k].t == all[k - 1].t && all[k].key <= all[k - 1].key) all[k].key = all[k - 1].key + 1;
                size_t at = 0;
                for (size_t s = 0; s < ns; ++s)
                    for (VC& c : parts_[i][s]) c = all[at++];
            }
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    uint8_t minor_ = 3;
    Keys keys_ = Keys::None;
    std::vector<Model> models_;
    std::vector<std::vector<std::vector<VC>>> parts_;  // [var][session]
    std::vector<std::pair<uint64_t, uint64_t>> sessions_;
    qwrtest::TempDir dir_;
    std::string path_;
};

// The change under an iterator (the key as the file gives it: the sequence
// number or the delta cycle).
VC At(qwrVCIterOne* h, Keys keys) {
    qwaxXTag t{0, 0};
    unsigned char* v = nullptr;
    unsigned s = 0;
    EXPECT_EQ(h->qwrGetXTagVCSeqNum(&t, &v, &s), 0);
    uint32_t key = 0;
    if (keys == Keys::Seq) key = s;
    if (keys == Keys::Cycle) {
        unsigned dc = 0;
        EXPECT_EQ(h->qwrGetDeltaCycle(&dc), 0);
        key = dc;
    }
    return VC{Time(t), v ? v[0] : uint8_t{0xFF}, key};
}

// The time-based walk: every step's var and change, read both ways (the
// time alone reads as the window's start when it lies before it; the
// one-call read gives the change's own time).
std::vector<Step> Walk(qwrTimeBasedVCIterOne* h, Keys keys, size_t cap, uint64_t t0) {
    std::vector<Step> out;
    do {
        int id = -1, id2 = -2;
        qwaxXTag t{0, 0}, t2{1, 1};
        unsigned char* v = nullptr;
        unsigned char* v2 = nullptr;
        unsigned s = 0;
        EXPECT_EQ(h->qwrGetVarIdcodeXTagVCSeqNum(&id, &t, &v, &s), 0);
        EXPECT_EQ(h->qwrGetVarIdcode(&id2), 0);
        EXPECT_EQ(h->qwrGetXTag(&t2), 0);
        EXPECT_EQ(h->qwrGetVC(&v2), 0);
        EXPECT_EQ(id, id2);
        EXPECT_EQ(std::max(Time(t), t0), Time(t2));
        EXPECT_EQ(v, v2);
        out.push_back(Step{id, VC{Time(t), v ? v[0] : uint8_t{0xFF}, keys == Keys::Seq ? s : 0}});
    } while (out.size() <= cap && h->qwrGotoNextVC() == 0);
    return out;
}

// What the time-based walk gives: each listed var from its last change at
// or before t0 (the first of several at t0; its first change when none is
// that early) up to tmax, merged as the walk does: the next change of the
// var whose next change comes first by time, then sequence number. In a
// window, a var changing at its start walks from the value in force just
// before it, as an iterator walking back to the start does.
std::vector<Step> Reference(const Round& r, const std::vector<int>& ids, uint64_t t0, uint64_t tmax, Keys keys,
                            bool window) {
    std::vector<std::vector<Step>> lists;
    for (int id : ids) {
        const std::vector<VC>& w = r.model(id).all;
        if (w.empty()) continue;
        size_t i = 0;
        for (size_t k = 0; k < w.size(); ++k)
            if (w[k].t <= t0) i = k;
        while (i > 0 && w[i - 1].t == w[i].t && w[i].t == t0) --i;
        if (window && i > 0 && w[i].t == t0) --i;
        if (w[i].t > tmax) continue;
        std::vector<Step> l;
        for (size_t k = i; k < w.size() && w[k].t <= tmax; ++k)
            l.push_back(Step{id, VC{w[k].t, w[k].v, keys == Keys::Seq ? w[k].key : 0}});
        lists.push_back(std::move(l));
    }
    std::vector<Step> out;
    std::vector<size_t> at(lists.size(), 0);
    for (;;) {
        int best = -1;
        for (size_t k = 0; k < lists.size(); ++k) {
            if (at[k] == lists[k].size()) continue;
            const VC& c = lists[k][at[k]].vc;
            if (best < 0 || std::tie(c.t, c.key) < std::tie(lists[best][at[best]].vc.t, lists[best][at[best]].vc.key))
                best = static_cast<int>(k);
        }
        if (best < 0) break;
        out.push_back(lists[best][at[best]++]);
    }
    return out;
}

// Changes at one time of different vars come in an order only the sequence
// numbers fix: without them, compare by time and var, keeping each var's
// own order.
std::vector<Step> ByTimeAndVar(std::vector<Step> s) {
    std::stable_sort(s.begin(), s.end(), [](const Step& a, const Step& b) {
        return std::tie(a.vc.t, a.id) < std::tie(b.vc.t, b.id);
    });
    return s;
}

void CheckTimeBased(qwrObject* obj, const Round& r, const std::vector<int>& ids, uint64_t t0, uint64_t tmax,
                    bool window = false) {
    std::vector<int> list = ids;
    qwrTimeBasedVCIterOne* h = obj->qwrCreateTimeBasedVCTrvsHdl(static_cast<unsigned>(list.size()), list.data());
    ASSERT_NE(h, nullptr);
    const std::vector<Step> want = Reference(r, ids, t0, tmax, r.keys(), window);
    if (want.empty()) {
        EXPECT_EQ(h->qwrGotoNextVC(), -1);
        int id = 0;
        EXPECT_EQ(h->qwrGetVarIdcode(&id), -1);
        h->qwrFree();
        return;
    }
    const std::vector<Step> got = Walk(h, r.keys(), want.size() + 2, t0);
    for (size_t k = 1; k < got.size(); ++k) EXPECT_LE(got[k - 1].vc.t, got[k].vc.t) << "time order at step " << k;
    if (r.keys() == Keys::Seq) {
        EXPECT_EQ(got, want);
    } else {
        EXPECT_EQ(ByTimeAndVar(got), ByTimeAndVar(want));
    }
    EXPECT_EQ(h->qwrGotoNextVC(), -1);
    EXPECT_EQ(h->qwrGotoNextVC(), -1);
    qwaxXTag t{0, 0};
    EXPECT_EQ(h->qwrGetXTag(&t), 0);
    EXPECT_EQ(Time(t), std::max(want.back().vc.t, t0)) << "the last change stays readable";
    h->qwrFree();
}

// Walks, ranges and jumps of one var against its model.
void CheckVar(qwrObject* obj, Round& r, int id) {
    SCOPED_TRACE("idcode " + std::to_string(id));
    const Model& m = r.model(id);
    const Keys keys = r.keys();
    const size_t n = m.all.size();
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
    ASSERT_NE(h, nullptr);
    if (n == 0) {
        EXPECT_EQ(h->qwrGotoNextVC(), -1);
        h->qwrFree();
        return;
    }
    {
        qwaxXTag lo{0, 0}, hi{0, 0};
        ASSERT_EQ(h->qwrGetMinXTag(&lo), 0);
        ASSERT_EQ(h->qwrGetMaxXTag(&hi), 0);
        EXPECT_EQ(Time(lo), m.all.front().t);
        EXPECT_EQ(Time(hi), m.all.back().t);
    }
    // Backward from the end, then forward.
    ASSERT_EQ(h->qwrGotoTheLastVC(), 0);
    std::vector<VC> back;
    do back.push_back(At(h, keys));
    while (back.size() <= n && h->qwrGotoPrevVC() == 0);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, m.all) << "backward";
    std::vector<VC> fwd;
    do fwd.push_back(At(h, keys));
    while (fwd.size() <= n && h->qwrGotoNextVC() == 0);
    EXPECT_EQ(fwd, m.all) << "forward";

    // Puts the iterator on change k (a jump to its time, then steps back).
    auto put = [&](size_t k) {
        qwaxXTag t = Tag(m.all[k].t);
        ASSERT_EQ(h->qwrGotoXTag(&t, nullptr), 0);
        for (int64_t j = m.last_at(static_cast<int64_t>(k)); j > static_cast<int64_t>(k); --j) ASSERT_EQ(h->qwrGotoPrevVC(), 0);
        ASSERT_EQ(At(h, keys), m.all[k]);
    };

    // Jumps by (time, key): targets at, between and around the changes.
    std::vector<std::pair<uint64_t, uint32_t>> targets;
    for (size_t k = 0; k < n; ++k) {
        const VC& c = m.all[k];
        for (uint32_t d : {0u, 1u, 2u}) {
            if (c.key >= d) targets.emplace_back(c.t, c.key - d);
            targets.emplace_back(c.t, c.key + d);
        }
        if (c.t > r.fmin()) targets.emplace_back(c.t - 1, c.key);
        targets.emplace_back(c.t + 1, 0);
    }
    targets.emplace_back(r.fmin(), 1);
    targets.emplace_back(r.fmax(), 0xFFFFFFF0u);
    std::shuffle(targets.begin(), targets.end(), r.rng());
    auto key_less_eq = [](const VC& c, uint64_t t, uint32_t key) { return c.t < t || (c.t == t && c.key <= key); };
    for (const auto& [x, key] : targets) {
        if (x > r.fmax() || x < r.fmin()) continue;
        SCOPED_TRACE(testing::Message() << "jump to " << x << "/" << key);
        const int64_t f = m.floor(x);
        // The number written back: the sequence number or the delta cycle
        // the jump lands on, left alone when the time is not met.
        uint2 t{static_cast<uint32_t>(x >> 32), static_cast<uint32_t>(x)};
        unsigned number = key;
        qwaxRC rc = 0;
        if (keys == Keys::Seq || keys == Keys::None) {
            if (key == 0) continue;  // a caller's misuse
            rc = h->qwrGotoXTagSeq(&t, number, nullptr);
        } else {
            rc = h->qwrGotoXTagDC(&t, &number, nullptr);
        }
        if (f < 0) {
            EXPECT_EQ(rc, -1);
            continue;
        }
        if (keys == Keys::None || m.all[f].t != x) {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(At(h, keys), m.all[m.last_at(f)]);
            EXPECT_EQ(number, key) << "no refinement writes no number";
            continue;
        }
        int64_t want = -1;
        for (size_t k = 0; k < n; ++k)
            if (key_less_eq(m.all[k], x, key)) want = static_cast<int64_t>(k);
        if (want < 0) {
            EXPECT_EQ(rc, -1);
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(At(h, keys), m.all[want]);
        EXPECT_EQ(number, m.all[want].key);
    }

    // The stable change: the last one at the current time.
    for (int round = 0; round < 4; ++round) {
        const size_t k = r.pick(n);
        put(k);
        ASSERT_EQ(h->qwrGotoStableVC(), 0);
        EXPECT_EQ(At(h, keys), m.all[m.last_at(static_cast<int64_t>(k))]) << "stable from " << k;
    }

    // X searches from random positions, both ways, both flags.
    const qwaxRC answer = obj->qwrIsVarHasXValue(id);
    if (r.minor() >= 3 && m.holds_x()) {
        EXPECT_EQ(answer, 130) << "a var holding X";
    }
    const bool searchable = r.minor() >= 3 && answer == 130;
    for (int round = 0; round < 6; ++round) {
        const size_t k = r.pick(n);
        const char flag = static_cast<char>(r.pick(2));
        const bool next = r.pick(2) == 0;
        SCOPED_TRACE(testing::Message() << (next ? "next" : "prev") << " X from " << k << " flag " << int(flag));
        put(k);
        int64_t want = -1;
        if (searchable) {
            if (next) {
                for (size_t j = k + 1; j < n && want < 0; ++j)
                    if (m.all[j].v == 2 && (flag == 0 || m.last_of_time(j))) want = static_cast<int64_t>(j);
            } else {
                for (size_t j = k; j-- > 0 && want < 0;)
                    if (m.all[j].v == 2 && (flag == 0 || m.all[j + 1].t != m.all[j].t)) want = static_cast<int64_t>(j);
            }
        }
        const qwaxRC rc = next ? h->qwrGotoNextXVC(flag) : h->qwrGotoPrevXVC(flag);
        if (want < 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(At(h, keys), m.all[k]) << "a search that finds nothing leaves the iterator";
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(At(h, keys), m.all[want]);
        }
    }
    h->qwrFree();
}

// Client value changes for a var: a few sorted records, some at the var's
// own times, sometimes two at one time, sometimes beyond its ends.
std::vector<VC> DrawUpdate(Round& r, const Model& m) {
    std::vector<uint64_t> times;
    const size_t count = 1 + r.pick(6);
    for (size_t k = 0; k < count; ++k) {
        const uint64_t c = r.pick(4);
        if (c == 0 && !m.all.empty()) times.push_back(m.all[r.pick(m.all.size())].t);
        else if (c == 1) times.push_back(r.fmin() + r.pick(r.fmax() - r.fmin() + 1));
        else if (c == 2 && !m.all.empty()) times.push_back(m.all.back().t + 1 + r.pick(30));
        else times.push_back(r.fmin() + r.pick(r.fmax() - r.fmin() + 1));
        if (r.pick(6) == 0) times.push_back(times.back());
    }
    std::sort(times.begin(), times.end());
    std::vector<VC> out;
    uint32_t seq = 5000000;
    for (uint64_t t : times) out.push_back(VC{t, static_cast<uint8_t>(r.pick(4)), seq += 1 + static_cast<uint32_t>(r.pick(5))});
    return out;
}

qwaxRC Update(qwrObject* obj, int id, const std::vector<VC>& add) {
    std::vector<qwrXTagValSeqNum> recs;
    std::vector<unsigned char> bytes(add.size());
    for (size_t k = 0; k < add.size(); ++k) {
        bytes[k] = add[k].v;
        recs.push_back(qwrXTagValSeqNum{Tag(add[k].t), &bytes[k], add[k].key});
    }
    return obj->qwrUpdateIncoreVC(recs.data(), static_cast<unsigned>(recs.size()), id);
}

// A walk of a var after an update: time and value of every change, both
// ways.
std::vector<std::pair<uint64_t, uint8_t>> TimesAndValues(const std::vector<VC>& v) {
    std::vector<std::pair<uint64_t, uint8_t>> out;
    for (const VC& c : v) out.emplace_back(c.t, c.v);
    return out;
}

void CheckUpdated(qwrObject* obj, Round& r, int id, const std::vector<VC>& want) {
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(h->qwrHasIncoreVC());
    std::vector<VC> fwd;
    do fwd.push_back(At(h, Keys::Seq));
    while (fwd.size() <= want.size() && h->qwrGotoNextVC() == 0);
    EXPECT_EQ(TimesAndValues(fwd), TimesAndValues(want)) << "forward after the update";
    std::vector<VC> back;
    do back.push_back(At(h, Keys::Seq));
    while (back.size() <= want.size() && h->qwrGotoPrevVC() == 0);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(TimesAndValues(back), TimesAndValues(want)) << "backward after the update";
    Model m;
    m.all = want;
    for (int k = 0; k < 8; ++k) {
        const uint64_t x = r.pick(2) == 0 ? want[r.pick(want.size())].t : want.front().t + r.pick(want.back().t - want.front().t + 1);
        qwaxXTag t = Tag(x);
        int g = -5;
        ASSERT_EQ(h->qwrGotoXTag(&t, &g), 0) << x;
        const int64_t f = m.floor(x);
        const int64_t last = m.last_at(f);
        EXPECT_EQ(TimesAndValues({At(h, Keys::Seq)}), TimesAndValues({want[last]})) << "jump to " << x;
        EXPECT_EQ(g, static_cast<int>(std::count_if(want.begin(), want.end(), [&](const VC& c) { return c.t == want[f].t; })))
            << "glitch count at " << x;
    }
    h->qwrFree();
}

void RunRound(uint64_t seed) {
    Round r(seed);
    SCOPED_TRACE(r.trace());
    r.write();
    const int nv = static_cast<int>(r.vars());
    std::vector<int> loaded;
    for (int id = 1; id <= nv; ++id)
        if (r.pick(4) != 0) loaded.push_back(id);
    if (loaded.empty()) loaded.push_back(1 + static_cast<int>(r.pick(static_cast<uint64_t>(nv))));
    auto sublist = [&]() {
        std::vector<int> ids = loaded;
        std::shuffle(ids.begin(), ids.end(), r.rng());
        ids.resize(1 + r.pick(ids.size()));
        return ids;
    };
    auto load = [&](qwrObject* obj) {
        for (int id : loaded) ASSERT_EQ(obj->qwrAddToSignalList(id, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
    };
    {
        Closer c{r.open()};
        ASSERT_NE(c.obj, nullptr);
        load(c.obj);
        {
            SCOPED_TRACE("time-based over the whole file");
            CheckTimeBased(c.obj, r, sublist(), r.fmin(), r.fmax());
        }
        for (int id : loaded) CheckVar(c.obj, r, id);
        // The time-based walk again, after the jumps have decoded parts of
        // the vars.
        {
            SCOPED_TRACE("time-based after the jumps");
            CheckTimeBased(c.obj, r, loaded, r.fmin(), r.fmax());
        }
        // Client changes merged into a loaded var.
        const int id = loaded[r.pick(loaded.size())];
        const std::vector<VC> add = DrawUpdate(r, r.model(id));
        SCOPED_TRACE(testing::Message() << "update of " << id << " with " << add.size() << " changes from " << add.front().t);
        ASSERT_EQ(Update(c.obj, id, add), 0);
        const std::vector<VC> want = Merge(r.model(id).all, add);
        CheckUpdated(c.obj, r, id, want);
        // The walk over several vars takes the merged var as it is now (the
        // file's end widens with the new span).
        const std::vector<VC> written = r.model(id).all;
        r.model(id).all = want;
        {
            SCOPED_TRACE("time-based after the update");
            CheckTimeBased(c.obj, r, loaded, r.fmin(), std::max(r.fmax(), add.back().t));
        }
        r.model(id).all = written;
    }
    if (r.fmax() > r.fmin()) {
        const uint64_t span = r.fmax() - r.fmin();
        uint64_t ws = r.fmin() + r.pick(span + 1), we = r.fmin() + r.pick(span + 1);
        if (ws > we) std::swap(ws, we);
        SCOPED_TRACE("time-based in the window " + std::to_string(ws) + ".." + std::to_string(we));
        Closer c{r.open()};
        ASSERT_NE(c.obj, nullptr);
        qwaxXTag a = Tag(ws), b = Tag(we);
        ASSERT_EQ(c.obj->qwrSetViewWindow(&a, &b), 0);
        load(c.obj);
        CheckTimeBased(c.obj, r, sublist(), ws, we, true);
    }
}

// A time split over two sessions: the X at 200 that ends the first session
// is replaced by the value change at 200 that opens the second, whose node
// holds no X. The searches that take only the last value change of a time
// passed over that node whole and took the replaced X for the value at 200.
TEST(XSearchAcrossSessions, AnXReplacedInANodeWithoutXIsNotTheLastOfItsTime) {
    for (bool decoded : {false, true}) {
        SCOPED_TRACE(decoded ? "every node decoded first" : "nodes decoded as met");
        qwaxgen::File20 file(qwaxgen::Header20(2, qwaxgen::kHostOrder));
        file.header().set_version(2, 3);
        qwaxgen::VcFileOptions o;
        o.max_idcode = 2;
        qwaxgen::VcFileBuilder b(file, o);
        auto node = [&](std::vector<VC> changes) {
            std::vector<qwaxgen::VcChange> c;
            qwaxgen::NavOptions nav;
            for (const VC& e : changes) {
                c.push_back(qwaxgen::Scalar(e.t, e.v));
                nav.got_x = nav.got_x || e.v == 2;
            }
            qwaxgen::VcSegment seg;
            seg.runs = {qwaxgen::ScalarRun(c)};
            b.add_node(1, seg, nav);
        };
        b.begin_session(100, 200);
        node({{100, 0, 0}, {150, 2, 0}, {200, 2, 0}});
        b.end_session();
        b.begin_session(200, 300);
        node({{200, 1, 0}, {250, 0, 0}});
        b.end_session();
        b.begin_session(300, 400);
        node({{300, 2, 0}, {350, 1, 0}});
        b.end_session();
        b.set_chain_log_flags(1, 0x01);
        b.finish();
        qwrtest::TempDir dir;
        std::string path = dir.file("xsplit.qwax");
        file.write(path);
        Closer c{qwrObject::qwrOpen3(path.data())};
        ASSERT_NE(c.obj, nullptr);
        ASSERT_EQ(c.obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
        ASSERT_EQ(c.obj->qwrLoadSignals(), 0);
        ASSERT_EQ(c.obj->qwrIsVarHasXValue(1), 130);
        qwrVCIterOne* h = c.obj->qwrCreateVCTrvsHdl(1);
        ASSERT_NE(h, nullptr);
        if (decoded) {
            while (h->qwrGotoNextVC() == 0) {
            }
        }
        auto at = [&]() {
            qwaxXTag t{0, 0};
            unsigned char* v = nullptr;
            EXPECT_EQ(h->qwrGetXTag(&t), 0);
            EXPECT_EQ(h->qwrGetVC(&v), 0);
            return std::make_pair(Time(t), v ? int(*v) : -1);
        };
        qwaxXTag t = Tag(100);
        ASSERT_EQ(h->qwrGotoXTag(&t, nullptr), 0);
        // Forward from 100: 150 is the last at its time; 200 ends with 1;
        // 300 holds X.
        ASSERT_EQ(h->qwrGotoNextXVC(1), 0);
        EXPECT_EQ(at(), std::make_pair(uint64_t{150}, 2));
        ASSERT_EQ(h->qwrGotoNextXVC(1), 0);
        EXPECT_EQ(at(), std::make_pair(uint64_t{300}, 2));
        EXPECT_EQ(h->qwrGotoNextXVC(1), -1);
        // Any X counts without the flag.
        t = Tag(150);
        ASSERT_EQ(h->qwrGotoXTag(&t, nullptr), 0);
        ASSERT_EQ(h->qwrGotoNextXVC(0), 0);
        EXPECT_EQ(at(), std::make_pair(uint64_t{200}, 2));
        // Backward from the last change: 300, then 150.
        ASSERT_EQ(h->qwrGotoTheLastVC(), 0);
        ASSERT_EQ(h->qwrGotoPrevXVC(1), 0);
        EXPECT_EQ(at(), std::make_pair(uint64_t{300}, 2));
        ASSERT_EQ(h->qwrGotoPrevXVC(1), 0);
        EXPECT_EQ(at(), std::make_pair(uint64_t{150}, 2));
        EXPECT_EQ(h->qwrGotoPrevXVC(1), -1);
        // From the change at 200 that replaces the X, back to 150.
        t = Tag(200);
        ASSERT_EQ(h->qwrGotoXTag(&t, nullptr), 0);
        EXPECT_EQ(at(), std::make_pair(uint64_t{200}, 1));
        ASSERT_EQ(h->qwrGotoPrevXVC(1), 0);
        EXPECT_EQ(at(), std::make_pair(uint64_t{150}, 2));
        h->qwrFree();
    }
}

TEST(RandomKeys, WalksJumpsAndUpdatesAgreeWithTheModel) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_KEYS_ROUNDS", 60);
    const uint64_t first = EnvNumber("QWR_RANDOM_KEYS_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        RunRound(seed);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// The pairs of a property var, each written as a value change at its own
// time whose end field holds the pair's begin time.
TEST(RandomKeys, BeginTimeSearchesAgreeWithTheSortedPairs) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_KEYS_ROUNDS", 30);
    const uint64_t first = EnvNumber("QWR_RANDOM_KEYS_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        auto pick = [&](uint64_t n) { return n == 0 ? uint64_t{0} : rng() % n; };
        trvtest::TrvFile f(3);
        f.vc().add_string("success");
        f.vc().add_string("failure");
        const uint64_t base = pick(3) == 0 ? (uint64_t{1} << 32) - 100 : 0;
        uint64_t t = base + 200 + pick(50);
        std::vector<std::pair<uint64_t, uint64_t>> pairs;  // (begin, own time)
        trvtest::Written w;
        w.idcode = 4;
        w.bytes = 4;
        f.vc().begin_session(base, base + 100000);
        const size_t nodes = 1 + pick(3);
        for (size_t k = 0; k < nodes; ++k) {
            std::vector<qwaxgen::PropRecord> recs;
            const size_t n = 1 + pick(6);
            for (size_t j = 0; j < n; ++j) {
                // Begin times that often tie, within 200 before the own time.
                const uint64_t begin = pick(3) == 0 && !pairs.empty() ? std::min(pairs[pick(pairs.size())].first, t)
                                                                      : t - pick(200);
                qwaxgen::PropRecord r;
                r.time = t;
                r.end = begin;
                r.value = static_cast<uint32_t>(pick(2));
                recs.push_back(r);
                pairs.emplace_back(begin, t);
                t += pick(4) == 0 ? 0 : 1 + pick(60);
            }
            const qwaxgen::RecordedRun run = qwaxgen::PropRun(7, recs, f.vc().context(), false);
            w.nodes.push_back(f.vc().add_node(4, {{run.run}}, run.nav()));
            t += 1 + pick(30);
        }
        f.vc().end_session();
        f.open(VCCTNR_FLEXIBLE);
        ASSERT_EQ(f.obj()->ReadStringTypeVC(), 0);
        qwrPropVarExtraInf inf{};
        qwrVar* var = f.var(w);
        ASSERT_NE(var, nullptr);
        var->extra_inf = &inf;
        var->inf = (var->inf & ~QWR_VAR_INF_TYPE) | (uint32_t{QWR_VT_PROP_FIRST} << QWR_VAR_INF_TYPE_SHIFT);
        ASSERT_EQ(f.load_nodes(w).read_all(), 0);
        qwrVCIterOne* h = f.obj()->CreateVCTrvsHdlByVarPtr(var, 0);
        ASSERT_NE(h, nullptr);
        std::vector<std::pair<uint64_t, uint64_t>> sorted = pairs;
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        const int n = static_cast<int>(sorted.size());
        unsigned count = 0;
        EXPECT_EQ(h->qwrGetPropVarCurrElemCount(count), 0);
        EXPECT_EQ(count, static_cast<unsigned>(n));
        uint64_t span = 0;
        for (const auto& [b, own] : pairs) span = std::max(span, own - b);
        qwaxXTag range{};
        EXPECT_EQ(h->qwrGetPropVarMaxEvalTimeRange(range), 0);
        EXPECT_EQ(Time(range), span);
        int last_pos = -1;
        for (int q = 0; q < 40; ++q) {
            const int mode = static_cast<int>(pick(3));  // 0 previous (align small), 1 next (align large), 2 goto
            const bool by_pos = last_pos >= 0 && pick(2) == 0;
            uint64_t x = sorted[pick(sorted.size())].first;
            if (pick(3) == 0) x = x + pick(5) - std::min<uint64_t>(x, 2);
            if (pick(10) == 0) x = pick(2) == 0 ? 0 : t + 1000;
            int want = -1;
            if (by_pos) {
                want = mode == 0 ? last_pos - 1 : mode == 1 ? last_pos + 1 : last_pos;
                if (want >= n) want = -1;
            } else {
                const int lo = static_cast<int>(std::lower_bound(sorted.begin(), sorted.end(), x,
                                                                [](const auto& p, uint64_t v) { return p.first < v; }) -
                                                sorted.begin());
                if (mode == 0) want = lo - 1;
                if (mode == 1) {
                    int i = lo;
                    while (i < n && sorted[i].first == x) ++i;
                    want = i < n ? i : -1;
                }
                if (mode == 2) want = lo < n && sorted[lo].first == x ? lo : lo > 0 ? lo - 1 : 0;
            }
            SCOPED_TRACE(testing::Message() << "mode " << mode << (by_pos ? " from position " : " at time ")
                                            << (by_pos ? static_cast<uint64_t>(last_pos) : x));
            qwaxXTag tag = Tag(x);
            int pos = by_pos ? last_pos : -1;
            const qwaxRC rc = mode == 2   ? h->qwrGotoXTagByBeginTime(tag, pos)
                              : mode == 1 ? h->qwrGotoNextVCByBeginTime(tag, pos)
                                          : h->qwrGotoPrevVCByBeginTime(tag, pos);
            if (want < 0) {
                EXPECT_EQ(rc, -1);
                continue;
            }
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(pos, want);
            EXPECT_EQ(Time(tag), sorted[want].first);
            // Pairs that tie on their begin time may sort either way: the
            // iterator stands on the value change of one of them.
            qwaxXTag here{0, 0};
            ASSERT_EQ(h->qwrGetXTag(&here), 0);
            EXPECT_TRUE(std::any_of(sorted.begin(), sorted.end(), [&](const auto& p) {
                return p.first == sorted[want].first && p.second == Time(here);
            })) << "stands at " << Time(here);
            last_pos = pos;
        }
        h->qwrFree();
        f.obj()->UnloadVarExtraInf(var);
        var->extra_inf = nullptr;
        if (::testing::Test::HasFatalFailure()) return;
    }
}

}  // namespace
