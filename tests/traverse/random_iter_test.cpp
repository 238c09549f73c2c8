// Random waveforms read by the roads beside the plain handle walk, against a
// plain model of their value changes. Each round draws a dump from its seed
// (scalars, 2- and 4-state buses, a wide bus, reals; several changes of a
// signal at one time; times near or past 2^32), writes it in a format
// version, byte order, compression method and session cut drawn from the
// seed, with or without sequence numbers, and loads it by the roads the
// version has: whole file or on demand, a session range over every session,
// a view window, and load on drawing with some vars visible. On each road:
//  - the time-based iterator over random lists of vars, against the merge
//    of the vars' changes by time (and sequence number where the file has
//    them), from the file's or the window's start;
//  - jumps by time and sequence number against the last change at or before
//    the (time, number) target;
//  - the node of each change (time range and count), the end of a run and
//    the analog steps of several changes within a run;
//  - the navigation listings against the nodes written;
//  - the non-blocking steps and jumps, mixed with plain ones, against the
//    changes of the nodes in memory (all of them after a full load, those
//    that earlier walks decoded under load on drawing);
//  - walks over random windows under load on drawing with visible vars.
// A second test damages a value-change or chain block of each round's file
// and runs the same roads and calls: each fails or answers, none crashes or
// hangs (QWR_RANDOM_ITER_DAMAGE_ROUNDS rounds, seeds as above).
//
// QWR_RANDOM_ITER_ROUNDS raises the number of rounds, QWR_RANDOM_ITER_SEED
// moves the first seed (a failure names its seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "file/qwrVar.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/random_dump.h"
#include "support/test_support.h"
#include "support/vc_walk.h"
#include "vcmem/vc_container.h"

namespace {

using qwrtest::Closer;
using qwrtest::EnvNumber;
using qwrtest::Tag;
using qwrtest::Time;
using Change = qwrtest::VCChange;

// One var's changes in time order, with their sequence numbers (0 without).
struct Var {
    std::vector<Change> all;
    std::vector<uint32_t> seq;
    unsigned n = 1;  // bytes of a value; 0: a text (its bytes without the closing zero)
};

// The value v of var m as the model holds it.
std::vector<uint8_t> ValueOf(const Var& m, const unsigned char* v) {
    if (v == nullptr) return {};
    return std::vector<uint8_t>(v, v + (m.n != 0 ? m.n : std::strlen(reinterpret_cast<const char*>(v))));
}

// The change under h, a handle on var m; a failed read fails the test.
Change Here(qwrVCIterOne* h, const Var& m) {
    qwaxXTag t{0, 0};
    unsigned char* v = nullptr;
    EXPECT_EQ(h->qwrGetXTag(&t), 0);
    EXPECT_EQ(h->qwrGetVC(&v), 0);
    return Change{Time(t), ValueOf(m, v)};
}

// One change as the time-based iterator gives it.
struct Step {
    int id;
    uint64_t t;
    std::vector<uint8_t> v;
    uint32_t seq;
    bool operator==(const Step&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Step& s) {
    return os << "v" << s.id << Change{s.t, s.v} << "#" << s.seq;
}

class Round {
public:
    // A round of a random dump, or (texts) of text and scalar vars.
    explicit Round(uint64_t seed, bool texts = false) : seed_(seed), rng_(seed), texts_(texts) {
        if (texts) {
            form_ = qwrtest::DumpForm::Draw(rng_, 30);
            form_.minor = static_cast<uint8_t>(3 + pick(2));
            seq_ = rng_() % 2 == 0;
            parsed_ = true;
            draw_texts();
            return;
        }
        const std::string text = qwrtest::RandomDumpText(rng_);
        std::string err;
        parsed_ = qwaxgen::ParseVcd(text, dump_, err);
        EXPECT_TRUE(parsed_) << err << "\n" << text;
        form_ = qwrtest::DumpForm::Draw(rng_, 30);
        seq_ = rng_() % 2 == 0;
    }

    bool parsed() const { return parsed_; }
    bool old() const { return form_.old(); }
    bool seq() const { return seq_; }
    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": " << form_ << (seq_ ? " seq" : "") << (texts_ ? " texts" : "");
        return os.str();
    }
    uint64_t pick(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
    std::mt19937_64& rng() { return rng_; }

    void write() {
        if (texts_) {
            write_texts();
            return;
        }
        qwaxgen::FromVcdOptions o = form_.options();
        o.seq_nums = seq_;
        conv_ = std::make_unique<qwaxgen::VcdConversion>(qwaxgen::ConvertVcd(dump_, o));
        path_ = dir_.file("iter.qwax");
        conv_->file.write(path_);
        std::tie(fmin_, fmax_) = qwrtest::ConvertedSpan(*conv_, dump_);
        vars_.clear();
        for (size_t i = 0; i < dump_.signals.size(); ++i) {
            const qwaxgen::VcdSignal& s = dump_.signals[i];
            Var v;
            for (size_t j = 0; j < s.changes.size(); ++j) {
                v.all.push_back(Change{s.changes[j].time, qwrtest::DumpValueBytes(s, s.changes[j])});
                v.seq.push_back(seq_ ? conv_->seqs[i][j] : 0);
            }
            v.n = s.real ? 8 : s.width;
            vars_.push_back(std::move(v));
        }
        nodes_ = conv_->nodes;
        sessions_ = conv_->sessions;
    }

    const std::string& path() const { return path_; }
    // The stored blocks of the file: value-change and chain blocks.
    std::vector<qwaxgen::BlockLayout> blocks() const {
        std::vector<qwaxgen::BlockLayout> out;
        for (const qwaxgen::SessionRecord& s : sessions_) {
            out.insert(out.end(), s.vc_blocks.begin(), s.vc_blocks.end());
            out.insert(out.end(), s.chain_blocks.begin(), s.chain_blocks.end());
        }
        return out;
    }
    qwrObject* open() { return qwrObject::qwrOpen3(path_.data()); }
    qwaxRC load(qwrObject* obj) {
        for (size_t i = 1; i <= vars_.size(); ++i)
            if (obj->qwrAddToSignalList(static_cast<int>(i), nullptr, nullptr) != 0) return -100;
        return obj->qwrLoadSignals();
    }
    size_t count() const { return vars_.size(); }
    const Var& var(int id) const { return vars_[static_cast<size_t>(id - 1)]; }
    const std::vector<qwaxgen::NodeRef>& nodes(int id) const { return nodes_[static_cast<size_t>(id - 1)]; }
    size_t sessions() const { return sessions_.size(); }
    uint64_t fmin() const { return fmin_; }
    uint64_t fmax() const { return fmax_; }

    // 1-4 distinct idcodes in a random order; sometimes one listed twice.
    std::vector<int> draw_ids() {
        std::vector<int> ids;
        for (size_t i = 1; i <= vars_.size(); ++i) ids.push_back(static_cast<int>(i));
        std::shuffle(ids.begin(), ids.end(), rng_);
        ids.resize(std::min<size_t>(ids.size(), 1 + pick(4)));
        if (pick(6) == 0) ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(pick(ids.size() + 1)), ids[pick(ids.size())]);
        return ids;
    }

private:
    // Text rounds: 2-6 vars, each a text var or a scalar, over 1-4
    // sessions (a var's changes of a session in one node, a time sometimes
    // split over two sessions); a var changes at a time with some chance,
    // sometimes two or three times; the numbers count on in the order of
    // time, var and change within a session.
    void draw_texts() {
        static const uint64_t bases[] = {0, 7, (uint64_t{1} << 32) - 300, (uint64_t{1} << 32) + 5};
        const size_t nv = 2 + pick(5);
        vars_.assign(nv, Var{});
        for (Var& v : vars_) v.n = pick(2) == 0 ? 0 : 1;
        uint64_t t = bases[pick(4)];
        const size_t ns = 1 + pick(4);
        parts_.assign(nv, std::vector<std::pair<size_t, size_t>>(ns));
        uint32_t seq = 0;
        for (size_t s = 0; s < ns; ++s) {
            const uint64_t start = t;
            std::vector<size_t> first(nv);
            for (size_t i = 0; i < nv; ++i) first[i] = vars_[i].all.size();
            const size_t nt = 1 + pick(8);
            for (size_t k = 0; k < nt; ++k) {
                for (size_t i = 0; i < nv; ++i) {
                    if (pick(3) == 0) continue;
                    const size_t repeat = pick(5) == 0 ? 2 + pick(2) : 1;
                    for (size_t r = 0; r < repeat; ++r) {
                        std::vector<uint8_t> v;
                        if (vars_[i].n == 0) {
                            for (size_t c = 1 + pick(12); c > 0; --c) v.push_back(static_cast<uint8_t>("abcxyz019 _"[pick(11)]));
                        } else {
                            v.push_back(static_cast<uint8_t>(pick(5) == 0 ? 2 + pick(2) : pick(2)));
                        }
                        vars_[i].all.push_back(Change{t, std::move(v)});
                        vars_[i].seq.push_back(seq_ ? ++seq : 0);
                    }
                }
                // The last time of a session is sometimes the next one's
                // first: a var's changes at that time then lie in two nodes.
                if (k + 1 < nt || s + 1 == ns || pick(3) != 0) t += pick(10) == 0 ? 70000 + pick(100000) : 1 + pick(40);
            }
            for (size_t i = 0; i < nv; ++i) parts_[i][s] = {first[i], vars_[i].all.size()};
            times_.emplace_back(start, t);
        }
        times_.back().second = t + pick(50);
        fmin_ = times_.front().first;
        fmax_ = times_.back().second;
    }

    void write_texts() {
        qwaxgen::File20 file(qwaxgen::Header20(2, form_.order));
        file.header().set_version(2, form_.minor);
        qwaxgen::TreeBuilder tree;
        tree.scope("top");
        for (size_t i = 0; i < vars_.size(); ++i) {
            qwaxgen::Var v;
            v.name = "v" + std::to_string(i + 1);
            v.idcode = i + 1;
            if (vars_[i].n == 0) {
                v.type = 63;  // string, four bytes a value
                v.bytes_per_bit = 2;
            }
            tree.var(v);
        }
        tree.up();
        qwaxgen::WriteTrees(file, {tree.build()});
        qwaxgen::VcFileOptions o;
        o.seq_nums = seq_;
        o.max_idcode = static_cast<uint32_t>(vars_.size() + 1);
        qwaxgen::VcFileBuilder b(file, o);
        nodes_.assign(vars_.size(), {});
        for (size_t s = 0; s < times_.size(); ++s) {
            b.begin_session(times_[s].first, times_[s].second);
            for (size_t i = 0; i < vars_.size(); ++i) {
                const auto [lo, hi] = parts_[i][s];
                if (lo == hi) continue;
                std::vector<qwaxgen::VcChange> c;
                for (size_t k = lo; k < hi; ++k) {
                    const Change& x = vars_[i].all[k];
                    c.push_back(vars_[i].n == 0 ? qwaxgen::TextValue(x.t, std::string(x.v.begin(), x.v.end()), vars_[i].seq[k])
                                                : qwaxgen::Scalar(x.t, x.v[0], vars_[i].seq[k]));
                }
                qwaxgen::VcSegment seg;
                seg.runs = {vars_[i].n == 0 ? qwaxgen::StringRun(std::move(c)) : qwaxgen::ScalarRun(std::move(c))};
                nodes_[i].push_back(b.add_node(static_cast<uint32_t>(i + 1), seg));
            }
            b.end_session();
        }
        b.finish();
        sessions_.clear();
        for (uint32_t k = 0; k < b.session_count(); ++k) sessions_.push_back(b.session_record(k));
        path_ = dir_.file("iter.qwax");
        file.write(path_);
    }

    uint64_t seed_;
    std::mt19937_64 rng_;
    bool texts_ = false;
    std::vector<std::vector<std::pair<size_t, size_t>>> parts_;  // text rounds: [var][session] change range
    std::vector<std::pair<uint64_t, uint64_t>> times_;          // text rounds: sessions' start and close
    std::vector<std::vector<qwaxgen::NodeRef>> nodes_;
    std::vector<qwaxgen::SessionRecord> sessions_;
    qwaxgen::VcdDump dump_;
    bool parsed_ = false;
    qwrtest::DumpForm form_;
    bool seq_ = false;
    std::vector<Var> vars_;
    qwrtest::TempDir dir_;
    std::unique_ptr<qwaxgen::VcdConversion> conv_;
    std::string path_;
    uint64_t fmin_ = 0, fmax_ = 0;
};

// ---- the time-based iterator ----------------------------------------------

// What the walk gives: each listed var from its last change at or before t0
// (the first of several at t0; its first change when none is that early) up
// to tmax, merged by time, then sequence number. In a window, a var changing
// at its start walks from the value in force just before it.
std::vector<Step> TimeBasedReference(const Round& r, const std::vector<int>& ids, uint64_t t0, uint64_t tmax,
                                     bool window) {
    std::vector<Step> out;
    for (int id : ids) {
        const Var& w = r.var(id);
        if (w.all.empty()) continue;
        size_t i = 0;
        for (size_t k = 0; k < w.all.size(); ++k)
            if (w.all[k].t <= t0) i = k;
        while (i > 0 && w.all[i - 1].t == w.all[i].t && w.all[i].t == t0) --i;
        if (window && i > 0 && w.all[i].t == t0) --i;
        if (w.all[i].t > tmax) continue;
        for (size_t k = i; k < w.all.size() && w.all[k].t <= tmax; ++k)
            out.push_back(Step{id, w.all[k].t, w.all[k].v, w.seq[k]});
    }
    // Without sequence numbers the order of vars at one time is the heap's:
    // compare by time and var, keeping each var's own order.
    std::stable_sort(out.begin(), out.end(), [&](const Step& a, const Step& b) {
        return r.seq() ? std::tie(a.t, a.seq) < std::tie(b.t, b.seq) : std::tie(a.t, a.id) < std::tie(b.t, b.id);
    });
    return out;
}

void CheckTimeBased(qwrObject* obj, const Round& r, std::vector<int> ids, uint64_t t0, uint64_t tmax, bool window) {
    SCOPED_TRACE(::testing::Message() << "time-based walk from " << t0 << " over " << ::testing::PrintToString(ids));
    qwrTimeBasedVCIterOne* h = obj->qwrCreateTimeBasedVCTrvsHdl(static_cast<unsigned>(ids.size()), ids.data());
    ASSERT_NE(h, nullptr);
    const std::vector<Step> want = TimeBasedReference(r, ids, t0, tmax, window);
    if (want.empty()) {
        EXPECT_EQ(h->qwrGotoNextVC(), -1);
        int id = 0;
        EXPECT_EQ(h->qwrGetVarIdcode(&id), -1);
        h->qwrFree();
        return;
    }
    std::vector<Step> got;
    do {
        int id = -1, id2 = -2;
        qwaxXTag t{0, 0}, t2{1, 1};
        unsigned char* v = nullptr;
        unsigned char* v2 = nullptr;
        unsigned s = 0, s2 = 1;
        EXPECT_EQ(h->qwrGetVarIdcodeXTagVCSeqNum(&id, &t, &v, &s), 0);
        EXPECT_EQ(h->qwrGetVarIdcode(&id2), 0);
        EXPECT_EQ(h->qwrGetXTag(&t2), 0);
        EXPECT_EQ(h->qwrGetVC(&v2), 0);
        EXPECT_EQ(h->qwrGetSeqNum(&s2), 0);
        EXPECT_EQ(id, id2);
        EXPECT_EQ(std::max(Time(t), t0), Time(t2));
        EXPECT_EQ(v, v2);
        EXPECT_EQ(s, s2);
        if (id < 1 || static_cast<size_t>(id) > r.count() || v == nullptr) {
            ADD_FAILURE() << "step " << got.size() << " reads var " << id;
            break;
        }
        if (r.var(id).n != 0) {
            EXPECT_EQ(h->qwrGetByteCount(), r.var(id).n);
        }
        got.push_back(Step{id, Time(t), ValueOf(r.var(id), v), r.seq() ? s : 0});
    } while (got.size() <= want.size() + 1 && h->qwrGotoNextVC() == 0);
    for (size_t k = 1; k < got.size(); ++k) EXPECT_LE(got[k - 1].t, got[k].t) << "time order at step " << k;
    std::vector<Step> want_seen = want;
    if (!r.seq()) {
        std::stable_sort(got.begin(), got.end(),
                         [](const Step& a, const Step& b) { return std::tie(a.t, a.id) < std::tie(b.t, b.id); });
        // A var listed twice: its two members' changes at one time come in
        // any order among them.
        std::vector<int> sorted = ids;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
            auto full = [](const Step& a, const Step& b) { return std::tie(a.t, a.id, a.v) < std::tie(b.t, b.id, b.v); };
            std::sort(got.begin(), got.end(), full);
            std::sort(want_seen.begin(), want_seen.end(), full);
        }
    }
    EXPECT_EQ(got, want_seen);
    EXPECT_EQ(h->qwrGotoNextVC(), -1);
    qwaxXTag t{0, 0};
    EXPECT_EQ(h->qwrGetXTag(&t), 0);
    EXPECT_EQ(Time(t), std::max(want.back().t, t0)) << "the last change stays readable";
    h->qwrFree();
}

// ---- jumps by sequence number -------------------------------------------

// The change under h: time, value (n bytes) and sequence number.
std::tuple<uint64_t, std::vector<uint8_t>, uint32_t> Keyed(qwrVCIterOne* h, const Var& m) {
    qwaxXTag t{0, 0};
    unsigned char* v = nullptr;
    unsigned s = 0;
    EXPECT_EQ(h->qwrGetXTagVCSeqNum(&t, &v, &s), 0);
    return {Time(t), ValueOf(m, v), s};
}

// Jumps to (time, number) targets at, between and around the var's changes:
// the last change whose (time, number) is at or before the target, the
// number written back; without numbers (or where no change is at the
// target's time) the plain jump, the number left alone.
void CheckSeqJumps(qwrObject* obj, Round& r, int id) {
    const Var& m = r.var(id);
    if (m.all.empty()) return;
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
    ASSERT_NE(h, nullptr);
    std::vector<std::pair<uint64_t, uint32_t>> targets;
    for (size_t k = 0; k < m.all.size(); ++k) {
        const uint64_t t = m.all[k].t;
        const uint32_t s = std::max<uint32_t>(m.seq[k], 1);
        targets.emplace_back(t, s);
        targets.emplace_back(t, s + 1);
        if (s > 1) targets.emplace_back(t, s - 1);
        targets.emplace_back(t + 1, s);
        if (t > r.fmin()) targets.emplace_back(t - 1, 0xFFFFFFF0u);
    }
    targets.emplace_back(r.fmin(), 1);
    targets.emplace_back(r.fmax(), 0xFFFFFFF0u);
    std::shuffle(targets.begin(), targets.end(), r.rng());
    if (targets.size() > 40) targets.resize(40);
    for (const auto& [x, key] : targets) {
        if (x > r.fmax() || x < r.fmin()) continue;
        SCOPED_TRACE(::testing::Message() << "jump to " << x << "/" << key);
        const int64_t f = qwrtest::FloorIndex(m.all, x);
        uint2 t{static_cast<uint32_t>(x >> 32), static_cast<uint32_t>(x)};
        unsigned number = key;
        const qwaxRC rc = h->qwrGotoXTagSeq(&t, number, nullptr);
        if (f < 0) {
            EXPECT_EQ(rc, -1);
            continue;
        }
        int64_t want = qwrtest::LastAtTime(m.all, f);
        const bool refined = r.seq() && m.all[static_cast<size_t>(f)].t == x;
        if (refined) {
            want = -1;
            for (size_t k = 0; k < m.all.size(); ++k)
                if (m.all[k].t < x || (m.all[k].t == x && m.seq[k] <= key)) want = static_cast<int64_t>(k);
            if (want < 0) {
                EXPECT_EQ(rc, -1);
                continue;
            }
        }
        ASSERT_EQ(rc, 0);
        const size_t w = static_cast<size_t>(want);
        EXPECT_EQ(Keyed(h, m), std::make_tuple(m.all[w].t, m.all[w].v, m.seq[w]));
        EXPECT_EQ(number, refined ? m.seq[w] : key);
    }
    h->qwrFree();
}

// ---- node of a change, listings -------------------------------------------

// Each change's node on a load of every node: a node written for the var
// holds it, and the last change of a node ends its run. Walked forward.
void CheckNodeInfo(qwrObject* obj, const Round& r, int id) {
    const Var& m = r.var(id);
    if (m.all.empty()) return;
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
    ASSERT_NE(h, nullptr);
    const std::vector<qwaxgen::NodeRef>& nodes = r.nodes(id);
    size_t k = 0;
    std::tuple<uint64_t, uint64_t, unsigned> prev{};
    bool prev_hit = false;
    do {
        SCOPED_TRACE(::testing::Message() << "change " << k);
        qwaxHLTag b{0, 0}, c{0, 0}, d{0, 0};
        unsigned count = 0;
        ASSERT_EQ(h->qwrGetCurrVCSessionInfo(b, c, count, d), 0);
        const uint64_t begin = (uint64_t{b.H} << 32) | b.L, close = (uint64_t{c.H} << 32) | c.L;
        const uint64_t t = m.all[k].t;
        EXPECT_LE(begin, t);
        EXPECT_GE(close, t);
        const bool known = std::any_of(nodes.begin(), nodes.end(), [&](const qwaxgen::NodeRef& n) {
            return n.start == begin && n.close == close && n.count == count;
        });
        EXPECT_TRUE(known) << "node " << begin << ".." << close << " of " << count;
        const std::tuple<uint64_t, uint64_t, unsigned> here{begin, close, count};
        if (k > 0 && here != prev) {
            EXPECT_TRUE(prev_hit) << "the change before ends its node";
        }
        char hit = 9;
        ASSERT_EQ(h->qwrIsCurrVCHitSessionEnd(hit), 0);
        prev = here;
        prev_hit = hit == 1;
        ++k;
    } while (k < m.all.size() && h->qwrGotoNextVC() == 0);
    EXPECT_EQ(k, m.all.size());
    EXPECT_TRUE(prev_hit) << "the last change ends its node";
    h->qwrFree();
}

// The analog steps of n changes within a run, mixed with plain steps that
// cross runs, from the first change: each lands n (or fewer at the run's
// end) changes on; one that stops short says it reached its run's end.
void CheckAnalogSteps(qwrObject* obj, Round& r, int id) {
    const Var& m = r.var(id);
    if (m.all.empty()) return;
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
    ASSERT_NE(h, nullptr);
    int64_t k = 0;
    for (int op = 0; op < 40; ++op) {
        const int kind = static_cast<int>(r.pick(4));
        const int n = static_cast<int>(r.pick(5)) + (kind == 0 ? 1 : 0);
        SCOPED_TRACE(::testing::Message() << "op " << op << " kind " << kind << " n " << n << " from " << k);
        char end = 9, hit = 9;
        int moved = -1;
        if (kind == 0) {
            ASSERT_EQ(h->qwrAnalogGotoNextN(0, n, end, moved), 0);
            ASSERT_TRUE(moved >= 0 && moved <= n) << moved;
            k += moved;
            if (moved < n) {
                EXPECT_EQ(end, 1) << "stopped short of " << n;
            }
            if (end == 1) {
                ASSERT_EQ(h->qwrIsCurrVCHitSessionEnd(hit), 0);
                EXPECT_EQ(hit, 1) << "the run's end";
            }
        } else if (kind == 1) {
            ASSERT_EQ(h->qwrAnalogGotoPrevN(0, n, end, moved), 0);
            ASSERT_TRUE(moved >= 0 && moved <= n) << moved;
            k -= moved;
            if (moved < n) {
                EXPECT_EQ(end, 1) << "stopped short of " << n;
            }
        } else if (kind == 2) {
            if (h->qwrGotoNextVC() == 0) ++k;
            else EXPECT_EQ(k + 1, static_cast<int64_t>(m.all.size()));
        } else {
            if (h->qwrGotoPrevVC() == 0) --k;
            else EXPECT_EQ(k, 0);
        }
        ASSERT_TRUE(k >= 0 && k < static_cast<int64_t>(m.all.size())) << k;
        ASSERT_EQ(Here(h, m), m.all[static_cast<size_t>(k)]);
    }
    h->qwrFree();
}

std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// The listings of a var whose navigation database is read from the chain
// records (2.3 on): one line per node written, in order, with its times and
// block; the delta-time listing has as many lines.
void CheckListings(qwrObject* obj, const Round& r, int id) {
    qwrtest::CaptureStd cap;
    const qwaxRC a = obj->qwrListAllNavDB(id);
    cap.Stop();
    const std::vector<std::string> lines = Lines(cap.out());
    qwrtest::CaptureStd cap2;
    const qwaxRC b = obj->qwrListAllDeltaTimes(id);
    cap2.Stop();
    const std::vector<std::string> deltas = Lines(cap2.out());
    const std::vector<qwaxgen::NodeRef>& nodes = r.nodes(id);
    if (nodes.empty()) {  // a var without value changes may have no navigation database
        EXPECT_TRUE(lines.empty() && deltas.empty()) << cap.out() << cap2.out();
        return;
    }
    EXPECT_EQ(a, 0) << cap.err();
    EXPECT_EQ(b, 0) << cap2.err();
    ASSERT_EQ(lines.size(), nodes.size()) << cap.out();
    EXPECT_EQ(deltas.size(), nodes.size()) << cap2.out();
    for (size_t k = 0; k < nodes.size(); ++k) {
        const qwaxgen::NodeRef& n = nodes[k];
        char want[160];
        std::snprintf(want, sizeof want, "%u: start(%u %u),close(%u %u), blk_idx:", static_cast<unsigned>(k),
                      static_cast<unsigned>(n.start >> 32), static_cast<unsigned>(n.start),
                      static_cast<unsigned>(n.close >> 32), static_cast<unsigned>(n.close));
        EXPECT_EQ(lines[k].rfind(want, 0), 0u) << lines[k] << " / " << want;
        if (!n.in_chain) {
            EXPECT_EQ(lines[k].substr(std::string(want).size()), std::to_string(n.blk_idx)) << lines[k];
        }
    }
}

// ---- non-blocking moves ---------------------------------------------------

// The nodes of a var in memory: for each node of its container, its time
// range and whether its value changes are decoded.
struct NodeState {
    uint64_t start, close;
    bool loaded;
};
std::vector<NodeState> Nodes(qwrObject* obj, int id) {
    std::vector<NodeState> out;
    qwrRealObject* o = qwrRealOf(obj);
    const qwrIVCContainer* t = o->GetQwaxVCContainer();
    qwrVar* v = o->GetVarPtrByVarIdcode(id);
    if (t == nullptr || v == nullptr || v->vc_container == nullptr) return out;
    for (qwrVCCNode* x = t->GetCtnrFirstNode(static_cast<qwrVCCtnr*>(v->vc_container)); x; x = t->GetNextNode(x))
        out.push_back(NodeState{Time(t->GetNodeStartXTag(x)), Time(t->GetNodeCloseXTag(x)), t->IsNodeLoaded(x)});
    return out;
}

// The indexes of the var's changes a non-blocking walk meets: those of the
// nodes in memory (the container's nodes are the nodes written, in order;
// a time may be split over two of them).
std::vector<size_t> InMemory(const Var& m, const std::vector<NodeState>& nodes,
                             const std::vector<qwaxgen::NodeRef>& written) {
    std::vector<size_t> out;
    EXPECT_EQ(nodes.size(), written.size()) << "the var's nodes";
    if (nodes.size() != written.size()) return out;
    size_t at = 0;
    for (size_t k = 0; k < nodes.size(); ++k) {
        for (size_t j = at; j < at + written[k].count && j < m.all.size(); ++j)
            if (nodes[k].loaded) out.push_back(j);
        at += written[k].count;
    }
    EXPECT_EQ(at, m.all.size()) << "the changes of the nodes written";
    return out;
}

struct NbAt {
    qwaxXTag x{0, 0};
    unsigned char* v = nullptr;
    qwrNonBlkTrvsInfo info{{0, 0}, {0, 0}, 0x20};  // a client bit that stays
    bool skipped() const { return (info.flags & 1u) != 0; }
    uint64_t begin() const { return Time(info.begin); }
    uint64_t end() const { return Time(info.end); }
};

// Non-blocking moves over var id whose nodes in memory are as Nodes() finds
// them, mixed with plain moves where every node is in memory: a jump to the
// first change in memory, walks to the last and back, jumps to random
// targets. Each lands on the change the model has there; a move that passes
// changes not in memory says so and names a range holding them; none
// decodes a node.
void CheckNonBlocking(qwrObject* obj, Round& r, int id) {
    const Var& m = r.var(id);
    if (m.all.empty()) return;
    // A new handle may decode the var's first node: look at the nodes after.
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
    ASSERT_NE(h, nullptr);
    const std::vector<NodeState> before = Nodes(obj, id);
    const std::vector<size_t> mem = InMemory(m, before, r.nodes(id));
    const bool full = mem.size() == m.all.size();
    SCOPED_TRACE(::testing::Message() << "non-blocking, " << mem.size() << " of " << m.all.size() << " in memory");
    auto here = [&]() { return Here(h, m); };
    // The changes passed between model indexes a and b (exclusive) lie in
    // the reported range.
    auto passed_in = [&](int64_t a, int64_t b, const NbAt& at) {
        for (int64_t k = a + 1; k < b; ++k) {
            const uint64_t t = m.all[static_cast<size_t>(k)].t;
            EXPECT_TRUE(t >= at.begin() && t <= at.end())
                << "change " << k << " at " << t << " outside " << at.begin() << ".." << at.end();
        }
    };
    if (!mem.empty()) {
        // From the first change in memory forward, mixing in plain steps
        // where every node is in memory, then back.
        size_t pos = 0;  // index into mem
        qwaxXTag target = Tag(m.all[mem[0]].t);
        NbAt at;
        ASSERT_EQ(h->qwrGotoXTagNonBlk(&target, &at.x, &at.v, &at.info, nullptr), 0);
        EXPECT_EQ(at.info.flags & 0x20u, 0x20u) << "the client's bits stay";
        // The jump lands on the last change of its time in memory next to
        // the first.
        while (pos + 1 < mem.size() && mem[pos + 1] == mem[pos] + 1 && m.all[mem[pos + 1]].t == m.all[mem[0]].t) ++pos;
        ASSERT_EQ(here(), m.all[mem[pos]]);
        for (int back = 0; back < 2; ++back) {
            size_t guard = 0;
            for (;;) {
                ASSERT_LT(guard++, m.all.size() + 2) << "a walk that does not stop";
                const Change was = here();
                NbAt s;
                const bool plain = full && r.pick(3) == 0;
                qwaxRC rc = 0;
                if (plain) rc = back ? h->qwrGotoPrevVC() : h->qwrGotoNextVC();
                else if (back) rc = h->qwrGotoPrevVCNonBlk(&s.x, &s.v, &s.info);
                else rc = h->qwrGotoNextVCNonBlk(&s.x, &s.v, &s.info);
                const bool at_end = back ? pos == 0 : pos + 1 == mem.size();
                if (rc != 0) {
                    EXPECT_TRUE(at_end) << "stopped at " << mem[pos];
                    EXPECT_EQ(here(), was) << "a refused step leaves the handle";
                    if (!plain) {
                        const bool more = back ? mem[pos] > 0 : mem[pos] + 1 < m.all.size();
                        EXPECT_EQ(s.skipped(), more);
                        if (more) passed_in(back ? -1 : static_cast<int64_t>(mem[pos]),
                                            back ? static_cast<int64_t>(mem[pos]) : static_cast<int64_t>(m.all.size()), s);
                    }
                    break;
                }
                ASSERT_FALSE(at_end) << "a step past the last change in memory";
                const size_t from = mem[pos];
                pos = back ? pos - 1 : pos + 1;
                const size_t to = mem[pos];
                EXPECT_EQ(here(), m.all[to]) << "step " << (back ? "back" : "on") << " from " << from;
                if (!plain) {
                    EXPECT_EQ((Change{Time(s.x), ValueOf(m, s.v)}), m.all[to]);
                    const bool gap = (back ? from - to : to - from) > 1;
                    EXPECT_EQ(s.skipped(), gap) << "from " << from << " to " << to;
                    if (gap) passed_in(static_cast<int64_t>(std::min(from, to)), static_cast<int64_t>(std::max(from, to)), s);
                }
            }
        }
    }
    // Jumps to random targets: the last change in memory at or before the
    // target, on the last change of its time, counted.
    for (int j = 0; j < 12; ++j) {
        const uint64_t span = r.fmax() - r.fmin();
        uint64_t x = r.fmin() + r.pick(span + 1);
        if (r.pick(3) == 0) x = m.all[r.pick(m.all.size())].t;
        if (j == 0) x = m.all.front().t;
        SCOPED_TRACE(::testing::Message() << "non-blocking jump to " << x);
        const Change was = here();
        NbAt at;
        int g = -5;
        qwaxXTag target = Tag(x);
        const qwaxRC rc = h->qwrGotoXTagNonBlk(&target, &at.x, &at.v, &at.info, &g);
        const int64_t f = qwrtest::FloorIndex(m.all, x);
        const int64_t last = f < 0 ? -1 : qwrtest::LastAtTime(m.all, f);
        // The best answer: the last change in memory at or before the
        // target. A jump may land earlier when the node it finds for the
        // target is not in memory (the node before a time that closes one
        // node and opens the next is the earlier one); it then reports what
        // it passed over. Changes of the landing's own time in a node not in
        // memory after it are not reported: the search for the last change
        // at a time goes on into loaded nodes only.
        int64_t best = -1;
        for (size_t k : mem)
            if (static_cast<int64_t>(k) <= last) best = static_cast<int64_t>(k);
        if (best < 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(here(), was) << "a refused jump leaves the handle";
            if (f >= 0) {
                EXPECT_TRUE(at.skipped());
                passed_in(-1, last + 1, at);
            }
            continue;
        }
        if (rc != 0) {
            EXPECT_TRUE(at.skipped()) << "a change in memory at " << m.all[static_cast<size_t>(best)].t << " not reached";
            EXPECT_EQ(here(), was) << "a refused jump leaves the handle";
            continue;
        }
        const Change got = here();
        int64_t land = -1;
        for (size_t k : mem)
            if (static_cast<int64_t>(k) <= best && m.all[k] == got) land = static_cast<int64_t>(k);
        ASSERT_GE(land, 0) << "landed on " << got << ", not a change in memory";
        int count = 0;
        for (int64_t j = land; j >= 0 && std::binary_search(mem.begin(), mem.end(), static_cast<size_t>(j)) &&
                               m.all[static_cast<size_t>(j)].t == got.t;
             --j)
            ++count;
        EXPECT_EQ(g, count);
        bool same_time = true;
        for (int64_t j = land + 1; j <= last; ++j)
            same_time = same_time && m.all[static_cast<size_t>(j)].t == got.t;
        if (full) {
            EXPECT_EQ(land, last);
            EXPECT_FALSE(at.skipped());
        } else if (!same_time) {
            EXPECT_TRUE(at.skipped()) << "changes passed over unreported";
        }
        if (at.skipped()) passed_in(land, last + 1, at);
        // Near: the exact jump's answer where it lands.
        NbAt near;
        qwaxXTag t2 = Tag(x);
        EXPECT_EQ(h->qwrGotoXTagNearNonBlk(&t2, &near.x, &near.v, &near.info, nullptr), 0);
        EXPECT_EQ(here(), m.all[static_cast<size_t>(land)]);
        if (full) {
            // And a plain step from there meets the model's next change.
            if (h->qwrGotoNextVC() == 0) {
                ASSERT_LT(static_cast<size_t>(land) + 1, m.all.size());
                EXPECT_EQ(here(), m.all[static_cast<size_t>(land) + 1]);
            } else {
                EXPECT_EQ(static_cast<size_t>(land) + 1, m.all.size());
            }
        }
    }
    h->qwrFree();
    const std::vector<NodeState> after = Nodes(obj, id);
    ASSERT_EQ(after.size(), before.size());
    for (size_t k = 0; k < after.size(); ++k) EXPECT_EQ(after[k].loaded, before[k].loaded) << "node " << k << " decoded";
}

// ---- the roads ------------------------------------------------------------

// Every check of a road whose load holds every change of every var.
void CheckFullRoad(qwrObject* obj, Round& r, bool flexible) {
    {
        // A list naming an unknown idcode is refused whole.
        std::vector<int> ids = r.draw_ids();
        ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(r.pick(ids.size() + 1)), static_cast<int>(r.count() + 50));
        qwrtest::CaptureStd quiet;
        qwrTimeBasedVCIterOne* h = obj->qwrCreateTimeBasedVCTrvsHdl(static_cast<unsigned>(ids.size()), ids.data());
        quiet.Stop();
        EXPECT_EQ(h, nullptr);
        if (h != nullptr) h->qwrFree();
    }
    for (int k = 0; k < 3; ++k) CheckTimeBased(obj, r, r.draw_ids(), r.fmin(), r.fmax(), false);
    for (size_t i = 1; i <= r.count(); ++i) {
        const int id = static_cast<int>(i);
        SCOPED_TRACE("idcode " + std::to_string(id));
        CheckSeqJumps(obj, r, id);
        if (!r.old()) {
            CheckNodeInfo(obj, r, id);
            CheckListings(obj, r, id);
            CheckAnalogSteps(obj, r, id);
        }
        if (flexible) CheckNonBlocking(obj, r, id);
    }
}

// Under load on drawing with some vars visible: walks over random windows
// (a jump to the window's start, then steps to its close) against the
// model, each followed by the non-blocking moves over what is in memory;
// at the end every var walks whole both ways.
void CheckDrawingRoad(Round& r) {
    Closer c{r.open()};
    ASSERT_NE(c.obj, nullptr);
    ASSERT_EQ(c.obj->qwrEnableLoadOnDrawing(), 0);
    std::vector<int> ids;
    for (size_t i = 1; i <= r.count(); ++i) ids.push_back(static_cast<int>(i));
    for (int id : ids)
        if (r.pick(2) == 0) {
            ASSERT_EQ(c.obj->qwrAddToVisibleSignalList(id), 0);
        }
    qwaxXTag at{0, 0};
    ASSERT_EQ(c.obj->qwrLoadNavDB(static_cast<qwrLoadNavDBMode>(1), static_cast<unsigned>(ids.size()), ids.data(), at),
              0);
    const uint64_t span = r.fmax() - r.fmin();
    for (int w = 0; w < 4; ++w) {
        uint64_t ws = r.fmin() + r.pick(span + 1), we = r.fmin() + r.pick(span + 1);
        if (ws > we) std::swap(ws, we);
        const int id = ids[r.pick(ids.size())];
        const Var& m = r.var(id);
        SCOPED_TRACE(::testing::Message() << "window " << ws << ".." << we << " of idcode " << id);
        if (!m.all.empty()) {
            qwrVCIterOne* h = c.obj->qwrCreateVCTrvsHdl(id);
            ASSERT_NE(h, nullptr);
            qwaxXTag t = Tag(ws);
            const int64_t f = qwrtest::FloorIndex(m.all, ws);
            const qwaxRC rc = h->qwrGotoXTag(&t, nullptr);
            size_t k = 0;
            if (f < 0) {
                EXPECT_EQ(rc, -1);
                ASSERT_EQ(h->qwrGotoTheFirstVC(), 0);
            } else {
                ASSERT_EQ(rc, 0);
                k = static_cast<size_t>(qwrtest::LastAtTime(m.all, f));
            }
            for (;;) {
                EXPECT_EQ(Here(h, m), m.all[k]);
                if (m.all[k].t > we || h->qwrGotoNextVC() != 0) break;
                ++k;
                ASSERT_LT(k, m.all.size());
            }
            h->qwrFree();
        }
        const int other = ids[r.pick(ids.size())];
        SCOPED_TRACE("then idcode " + std::to_string(other));
        CheckNonBlocking(c.obj, r, other);
    }
    for (int id : ids) {
        const Var& m = r.var(id);
        if (m.all.empty()) continue;
        SCOPED_TRACE("whole walk of idcode " + std::to_string(id));
        qwrVCIterOne* h = c.obj->qwrCreateVCTrvsHdl(id);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->qwrGotoTheLastVC(), 0);
        std::vector<Change> back;
        do back.push_back(Here(h, m));
        while (back.size() <= m.all.size() && h->qwrGotoPrevVC() == 0);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, m.all) << "backward";
        std::vector<Change> fwd;
        do fwd.push_back(Here(h, m));
        while (fwd.size() <= m.all.size() && h->qwrGotoNextVC() == 0);
        EXPECT_EQ(fwd, m.all) << "forward";
        h->qwrFree();
        CheckNonBlocking(c.obj, r, id);
    }
    // Every node decoded now: the time-based walk meets every change.
    for (int k = 0; k < 2; ++k) CheckTimeBased(c.obj, r, r.draw_ids(), r.fmin(), r.fmax(), false);
}

// Every road of the round's file against its model.
void CheckRoads(Round& r) {
    r.write();
    {
        SCOPED_TRACE(r.old() ? "whole file" : "on demand");
        Closer c{r.open()};
        ASSERT_NE(c.obj, nullptr);
        ASSERT_EQ(r.load(c.obj), 0);
        CheckFullRoad(c.obj, r, !r.old());
    }
    if (!r.old() && r.sessions() > 0) {
        SCOPED_TRACE("session range over every session");
        Closer c{r.open()};
        ASSERT_NE(c.obj, nullptr);
        ASSERT_EQ(c.obj->qwrSetLoadSessionRange(1, static_cast<unsigned>(r.sessions())), 0);
        ASSERT_EQ(r.load(c.obj), 0);
        for (int k = 0; k < 3; ++k) CheckTimeBased(c.obj, r, r.draw_ids(), r.fmin(), r.fmax(), false);
        for (size_t i = 1; i <= r.count(); ++i) CheckSeqJumps(c.obj, r, static_cast<int>(i));
    }
    if (r.fmax() > r.fmin()) {
        const uint64_t span = r.fmax() - r.fmin();
        uint64_t ws = r.fmin() + r.pick(span + 1), we = r.fmin() + r.pick(span + 1);
        if (ws > we) std::swap(ws, we);
        SCOPED_TRACE("view window " + std::to_string(ws) + ".." + std::to_string(we));
        Closer c{r.open()};
        ASSERT_NE(c.obj, nullptr);
        qwaxXTag a = Tag(ws), b = Tag(we);
        ASSERT_EQ(c.obj->qwrSetViewWindow(&a, &b), 0);
        ASSERT_EQ(r.load(c.obj), 0);
        for (int k = 0; k < 3; ++k) CheckTimeBased(c.obj, r, r.draw_ids(), ws, we, true);
    }
    if (!r.old()) {
        SCOPED_TRACE("load on drawing");
        CheckDrawingRoad(r);
    }
}

TEST(RandomIterRoads, EveryRoadAgainstTheModel) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_ITER_ROUNDS", 20);
    const uint64_t first = EnvNumber("QWR_RANDOM_ITER_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        Round r(seed);
        if (!r.parsed()) continue;
        SCOPED_TRACE(r.trace());
        CheckRoads(r);
        if (HasFailure()) return;
    }
}

// Text vars (raw strings) beside scalars, written from 2.3 on.
TEST(RandomIterRoads, TextVarsAgainstTheModel) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_ITER_ROUNDS", 20);
    const uint64_t first = EnvNumber("QWR_RANDOM_ITER_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        Round r(seed, true);
        SCOPED_TRACE(r.trace());
        CheckRoads(r);
        if (HasFailure()) return;
    }
}

// Every call of these roads on var id of a file that may be damaged, each
// walk bounded by cap steps: only that they return, the sanitizers watching.
void Touch(qwrObject* obj, Round& r, size_t cap) {
    for (int k = 0; k < 2; ++k) {
        std::vector<int> ids = r.draw_ids();
        qwrTimeBasedVCIterOne* tb = obj->qwrCreateTimeBasedVCTrvsHdl(static_cast<unsigned>(ids.size()), ids.data());
        if (tb == nullptr) continue;
        for (size_t n = 0; n < cap; ++n) {
            int id = 0;
            qwaxXTag t{0, 0};
            unsigned char* v = nullptr;
            unsigned s = 0;
            (void)tb->qwrGetVarIdcodeXTagVCSeqNum(&id, &t, &v, &s);
            if (tb->qwrGotoNextVC() != 0) break;
        }
        tb->qwrFree();
    }
    for (size_t i = 1; i <= r.count(); ++i) {
        const int id = static_cast<int>(i);
        (void)obj->qwrListAllNavDB(id);
        (void)obj->qwrListAllDeltaTimes(id);
        qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
        if (h == nullptr) continue;
        for (int j = 0; j < 6; ++j) {
            uint2 t{static_cast<uint32_t>(r.rng()() % 2), static_cast<uint32_t>(r.rng()())};
            if (j % 2 == 0) {
                const uint64_t x = r.fmin() + r.pick(r.fmax() - r.fmin() + 1);
                t = uint2{static_cast<uint32_t>(x >> 32), static_cast<uint32_t>(x)};
            }
            unsigned seq = 1 + static_cast<unsigned>(r.pick(100));
            (void)h->qwrGotoXTagSeq(&t, seq, nullptr);
            qwaxXTag x{t.H, t.L}, at{0, 0};
            unsigned char* v = nullptr;
            qwrNonBlkTrvsInfo info{{0, 0}, {0, 0}, 0};
            int g = 0;
            (void)h->qwrGotoXTagNonBlk(&x, &at, &v, &info, &g);
            (void)h->qwrGotoXTagNearNonBlk(&x, &at, &v, &info, nullptr);
        }
        for (int back = 0; back < 2; ++back) {
            for (size_t n = 0; n < cap; ++n) {
                qwaxHLTag b{0, 0}, c{0, 0}, d{0, 0};
                unsigned count = 0;
                char hit = 0;
                (void)h->qwrGetCurrVCSessionInfo(b, c, count, d);
                (void)h->qwrIsCurrVCHitSessionEnd(hit);
                qwaxXTag at{0, 0};
                unsigned char* v = nullptr;
                qwrNonBlkTrvsInfo info{{0, 0}, {0, 0}, 0};
                qwaxRC rc = 0;
                if (n % 3 == 2) rc = back ? h->qwrGotoPrevVC() : h->qwrGotoNextVC();
                else rc = back ? h->qwrGotoPrevVCNonBlk(&at, &v, &info) : h->qwrGotoNextVCNonBlk(&at, &v, &info);
                if (rc != 0) break;
            }
        }
        h->qwrFree();
    }
}

TEST(RandomIterRoads, DamagedBlocksFailOrAnswer) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_ITER_DAMAGE_ROUNDS", 10);
    const uint64_t first = EnvNumber("QWR_RANDOM_ITER_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        Round r(seed, seed % 3 == 0);
        if (!r.parsed()) continue;
        SCOPED_TRACE(r.trace());
        r.write();
        const std::vector<qwaxgen::BlockLayout> blocks = r.blocks();
        if (blocks.empty()) continue;
        size_t total = 0;
        for (size_t i = 1; i <= r.count(); ++i) total += r.var(static_cast<int>(i)).all.size();
        const size_t cap = 4 * total + 16;
        const std::string image = qwrtest::ReadFile(r.path());
        for (int variant = 0; variant < 6; ++variant) {
            std::string bytes = image;
            const std::string what =
                qwrtest::DamageInsideBlock(bytes, blocks[r.pick(blocks.size())], r.rng(), variant % 4 == 3);
            SCOPED_TRACE(what);
            qwrtest::WriteFile(r.path(), bytes);
            qwrtest::CaptureStd quiet;
            {
                Closer c{r.open()};
                if (c.obj != nullptr) {
                    if (variant % 3 == 1 && !r.old() && r.sessions() > 0) {
                        (void)c.obj->qwrSetLoadSessionRange(1, static_cast<unsigned>(r.sessions()));
                    }
                    if (variant % 3 == 2 && !r.old()) {
                        (void)c.obj->qwrEnableLoadOnDrawing();
                        for (size_t i = 1; i <= r.count(); ++i)
                            if (r.pick(2) == 0) (void)c.obj->qwrAddToVisibleSignalList(static_cast<int>(i));
                        std::vector<int> ids;
                        for (size_t i = 1; i <= r.count(); ++i) ids.push_back(static_cast<int>(i));
                        qwaxXTag at{0, 0};
                        (void)c.obj->qwrLoadNavDB(static_cast<qwrLoadNavDBMode>(1), static_cast<unsigned>(ids.size()),
                                                  ids.data(), at);
                    } else {
                        (void)r.load(c.obj);
                    }
                    Touch(c.obj, r, cap);
                }
            }
            quiet.Stop();
        }
        qwrtest::WriteFile(r.path(), image);
        if (HasFailure()) return;
    }
}

}  // namespace
