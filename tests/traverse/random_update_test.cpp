// Value changes a client merges into loaded vars or builds itself, on random
// waveforms against a plain model. Each round makes a small dump from a seed
// (as the random roads test does: scalars, buses, a wide bus, reals, glitches,
// times near 2^32), writes it in a format version, byte order, compression
// method and session cut drawn from the seed, loads every var and then:
//
// - merges random spans of new value changes into random vars (before, over,
//   between and after the loaded ones, at their very times, past the file's
//   end, sometimes more than one build buffer holds); after each update every
//   var is walked forward and backward, stepped by glitches, jumped, counted
//   and asked its time range against the merge the update defines (new value
//   changes replace the old one at their time, the second of an old glitch
//   stays); unloading and loading again gives back what the file holds;
// - builds reader-made vars forward and backward in chunks, some of them
//   tagged, probes and deletes the tagged ones, and walks the rest against
//   the chunks kept;
// - damages the file's value-change blocks and does the same (under ASan:
//   whatever the calls answer, nothing reads outside what the reader made).
//
// QWR_RANDOM_UPDATE_ROUNDS raises the number of rounds, QWR_RANDOM_UPDATE_SEED
// moves the first seed (a failure names its seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "file/qwrVar.h"
#include "load/qwrRealObject.h"
#include "qwaxDumpOffRange.h"
#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "qwrXTagValSeqNum.h"
#include "support/random_dump.h"
#include "support/test_support.h"
#include "support/vc_walk.h"
#include "seq_file.h"

namespace {

using Change = qwrtest::VCChange;
using qwrtest::Closer, qwrtest::EnvNumber, qwrtest::JumpRules, qwrtest::Tag, qwrtest::Time;

// The merge an update defines: at equal times the new value change goes in
// and the old one at that time is dropped (only the first of an old glitch:
// the next new one, later, lets the second pass).
std::vector<Change> Merge(const std::vector<Change>& old, const std::vector<Change>& add) {
    std::vector<Change> out;
    size_t i = 0, j = 0;
    while (i < add.size() && j < old.size()) {
        if (add[i].t < old[j].t) {
            out.push_back(add[i++]);
        } else if (add[i].t > old[j].t) {
            out.push_back(old[j++]);
        } else {
            out.push_back(add[i++]);
            ++j;
        }
    }
    out.insert(out.end(), old.begin() + static_cast<std::ptrdiff_t>(j), old.end());
    out.insert(out.end(), add.begin() + static_cast<std::ptrdiff_t>(i), add.end());
    return out;
}

// Every operation of a handle over a var's changes all (values of n bytes),
// jumps inside the file's range [lo, hi]; the count of loaded changes.
void CheckVar(qwrObject* obj, int id, const std::vector<Change>& all, uint64_t lo, uint64_t hi, std::mt19937_64& rng) {
    if (all.empty()) {
        EXPECT_EQ(obj->qwrGetVCCount(id), 0u);
        return;
    }
    const unsigned n = static_cast<unsigned>(all.front().v.size());
    EXPECT_EQ(obj->qwrGetVCCount(id), all.size()) << "the count of loaded changes";
    auto make = [&] { return obj->qwrCreateVCTrvsHdl(id); };
    {
        qwrVCIterOne* h = make();
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->qwrGetByteCount(), n);
        ASSERT_NO_FATAL_FAILURE(qwrtest::CheckBothWays(h, n, all));
        h->qwrFree();
    }
    {
        qwrVCIterOne* h = make();
        ASSERT_NE(h, nullptr);
        ASSERT_NO_FATAL_FAILURE(qwrtest::CheckGlitchSteps(h, n, all));
        h->qwrFree();
    }
    {
        qwrVCIterOne* h = make();
        ASSERT_NE(h, nullptr);
        ASSERT_NO_FATAL_FAILURE(qwrtest::CheckTimeRange(h, all));
        h->qwrFree();
    }
    {
        std::vector<uint64_t> x = {lo, hi, hi + 1};
        if (lo > 0) x.push_back(lo - 1);
        if (all.size() <= 2000) {
            qwrtest::AddTargetsAround(x, all, rng);
        } else {
            // A long var: around some of its changes.
            std::vector<Change> some;
            for (int k = 0; k < 500; ++k) some.push_back(all[rng() % all.size()]);
            std::sort(some.begin(), some.end(), [](const Change& a, const Change& b) { return a.t < b.t; });
            qwrtest::AddTargetsAround(x, some, rng);
        }
        std::shuffle(x.begin(), x.end(), rng);
        qwrVCIterOne* h = make();
        ASSERT_NE(h, nullptr);
        ASSERT_NO_FATAL_FAILURE(qwrtest::CheckJumps(h, n, all, x, JumpRules::In(lo, hi).stays().counts(0, 0)));
        h->qwrFree();
    }
}

class Round {
public:
    explicit Round(uint64_t seed) : seed_(seed), rng_(seed) {
        const std::string text = qwrtest::RandomDumpText(rng_);
        std::string err;
        parsed_ = qwaxgen::ParseVcd(text, dump_, err);
        EXPECT_TRUE(parsed_) << err << "\n" << text;
        axes_ = qwrtest::DumpForm::Draw(rng_, 40);
        for (const qwaxgen::VcdSignal& s : dump_.signals) {
            std::vector<Change> m;
            for (const qwaxgen::VcdChange& c : s.changes) m.push_back(Change{c.time, qwrtest::DumpValueBytes(s, c)});
            written_.push_back(std::move(m));
            reals_.push_back(s.real);
            widths_.push_back(s.real ? 8u : s.width);
        }
        models_ = written_;
    }

    bool parsed() const { return parsed_; }
    std::string trace() const {
        std::ostringstream os;
        os << "seed " << seed_ << ": " << axes_;
        return os.str();
    }
    std::mt19937_64& rng() { return rng_; }
    uint64_t pick(uint64_t n) { return rng_() % n; }

    void write() {
        conv_ = std::make_unique<qwaxgen::VcdConversion>(qwaxgen::ConvertVcd(dump_, axes_.options()));
        path_ = dir_.file("round.qwax");
        conv_->file.write(path_);
        std::tie(fmin_, fmax_) = qwrtest::ConvertedSpan(*conv_, dump_);
    }
    const std::string& path() const { return path_; }
    std::vector<qwaxgen::BlockLayout> blocks() const {
        std::vector<qwaxgen::BlockLayout> out;
        for (const auto& s : conv_->sessions) out.insert(out.end(), s.vc_blocks.begin(), s.vc_blocks.end());
        return out;
    }
    qwrObject* open(const std::string& p) {
        std::vector<char> c(p.begin(), p.end());
        c.push_back('\0');
        return qwrObject::qwrOpen3(c.data());
    }
    qwaxRC load(qwrObject* obj) {
        for (size_t i = 1; i <= written_.size(); ++i)
            if (obj->qwrAddToSignalList(static_cast<int>(i), nullptr, nullptr) != 0) return -100;
        return obj->qwrLoadSignals();
    }
    size_t vars() const { return written_.size(); }
    bool old() const { return axes_.old(); }
    size_t sessions() const { return conv_->session_times.size(); }
    uint64_t fmin() const { return fmin_; }
    uint64_t fmax() const { return fmax_; }
    bool wide_times() const { return (fmax_ >> 32) != 0; }

    // A random span of new value changes for var k (index), in time order.
    std::vector<Change> draw_span(size_t k) {
        const std::vector<Change>& m = models_[k];
        const uint64_t limit = wide_times() ? (uint64_t{1} << 50) : 0xFFFFFFFFu;
        auto near = [&](uint64_t t) -> uint64_t {
            switch (pick(6)) {
            case 0: return t;
            case 1: return t > 0 ? t - 1 : t;
            case 2: return std::min(t + 1, limit);
            case 3: return t > 100 ? t - pick(100) : t;
            default: return std::min(t + pick(1000), limit);
            }
        };
        auto anchor = [&]() -> uint64_t {
            switch (pick(5)) {
            case 0: return fmin_;
            case 1: return std::min(fmax_ + pick(5000), limit);
            case 2: return fmin_ > 0 ? fmin_ - pick(std::min<uint64_t>(fmin_, 500) + 1) : 0;
            default: return m.empty() ? fmin_ + pick(fmax_ - fmin_ + 1) : m[pick(m.size())].t;
            }
        };
        size_t count = 1 + pick(pick(3) == 0 ? 40 : 6);
        if (pick(40) == 0) count = 0x10000 + pick(300);  // more than one build buffer
        std::vector<uint64_t> ts;
        uint64_t t = near(anchor());
        for (size_t i = 0; i < count; ++i) {
            ts.push_back(t);
            // Mostly a step to or near the next old change, sometimes the
            // same time again (a new glitch).
            if (pick(8) == 0) continue;
            auto it = std::upper_bound(m.begin(), m.end(), t, [](uint64_t v, const Change& c) { return v < c.t; });
            const uint64_t next = it != m.end() && pick(2) == 0 ? near(it->t) : t + 1 + pick(count > 1000 ? 3 : 60);
            if (next >= limit) break;  // no pile of changes at the last time
            t = std::max(next, t);
        }
        std::vector<Change> out;
        for (uint64_t x : ts) out.push_back(Change{x, value(k)});
        return out;
    }

    // A random value of var k as the reader hands it out.
    std::vector<uint8_t> value(size_t k) {
        std::vector<uint8_t> v(widths_[k]);
        if (reals_[k]) {
            const double d = static_cast<double>(static_cast<int64_t>(pick(20001)) - 10000) + 0.25;
            std::memcpy(v.data(), &d, sizeof d);
            return v;
        }
        for (uint8_t& b : v) b = static_cast<uint8_t>(pick(8) == 0 ? 2 + pick(2) : pick(2));
        return v;
    }

    // One update of var k (index): the call's answer, and on success the
    // model follows.
    qwaxRC update(qwrObject* obj, size_t k, const std::vector<Change>& add) {
        std::vector<std::vector<uint8_t>> bytes;
        std::vector<qwrXTagValSeqNum> recs;
        for (size_t i = 0; i < add.size(); ++i) bytes.push_back(add[i].v);
        for (size_t i = 0; i < add.size(); ++i)
            recs.push_back(qwrXTagValSeqNum{Tag(add[i].t), bytes[i].data(), static_cast<uint32_t>(i)});
        const qwaxRC rc = obj->qwrUpdateIncoreVC(recs.data(), static_cast<unsigned>(recs.size()), static_cast<int>(k + 1));
        if (rc == 0) {
            models_[k] = Merge(models_[k], add);
            fmin_ = std::min(fmin_, add.front().t);
            fmax_ = std::max(fmax_, add.back().t);
        }
        return rc;
    }

    void check_all(qwrObject* obj, const std::vector<std::vector<Change>>& models) {
        for (size_t i = 0; i < models.size(); ++i) {
            SCOPED_TRACE("idcode " + std::to_string(i + 1));
            CheckVar(obj, static_cast<int>(i + 1), models[i], fmin_, fmax_, rng_);
        }
    }
    const std::vector<std::vector<Change>>& models() const { return models_; }
    const std::vector<std::vector<Change>>& written() const { return written_; }
    void reset_models() { models_ = written_; }

private:
    uint64_t seed_;
    std::mt19937_64 rng_;
    qwaxgen::VcdDump dump_;
    bool parsed_ = false;
    qwrtest::DumpForm axes_;
    std::vector<std::vector<Change>> written_, models_;
    std::vector<bool> reals_;
    std::vector<unsigned> widths_;
    qwrtest::TempDir dir_;
    std::unique_ptr<qwaxgen::VcdConversion> conv_;
    std::string path_;
    uint64_t fmin_ = 0, fmax_ = 0;
};

TEST(RandomUpdate, MergedValueChangesWalkAsTheModelSays) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_UPDATE_ROUNDS", 30);
    const uint64_t first = EnvNumber("QWR_RANDOM_UPDATE_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        Round r(seed);
        if (!r.parsed() || r.vars() == 0) continue;
        SCOPED_TRACE(r.trace());
        r.write();
        Closer<qwrObject> c{r.open(r.path())};
        ASSERT_NE(c.obj, nullptr);
        // Loaded as a whole, or (from 2.3 on) through a session range over
        // every session, which reads the runs without navigation nodes.
        const bool ranged = !r.old() && r.sessions() > 0 && r.pick(3) == 0;
        SCOPED_TRACE(ranged ? "session range" : "whole load");
        if (ranged) {
            ASSERT_EQ(c.obj->qwrSetLoadSessionRange(1, static_cast<unsigned>(r.sessions())), 0);
        }
        ASSERT_EQ(r.load(c.obj), 0);
        const unsigned updates = 1 + static_cast<unsigned>(r.pick(4));
        for (unsigned u = 0; u < updates; ++u) {
            // A var without value changes in the file has no value width
            // yet (its byte count reads 0): only vars with changes are
            // updated.
            std::vector<size_t> some;
            for (size_t i = 0; i < r.vars(); ++i)
                if (!r.written()[i].empty()) some.push_back(i);
            if (some.empty()) break;
            const size_t k = some[r.pick(some.size())];
            const std::vector<Change> add = r.draw_span(k);
            SCOPED_TRACE("update " + std::to_string(u) + " of idcode " + std::to_string(k + 1) + ": " +
                         std::to_string(add.size()) + " changes from " + std::to_string(add.front().t) + " to " +
                         std::to_string(add.back().t));
            ASSERT_EQ(r.update(c.obj, k, add), 0);
            r.check_all(c.obj, r.models());
            if (::testing::Test::HasFailure()) return;
        }
        SCOPED_TRACE("unloaded and loaded again");
        ASSERT_EQ(c.obj->qwrUnloadSignals(), 0);
        ASSERT_EQ(r.load(c.obj), 0);
        r.check_all(c.obj, r.written());
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace

// ---- reader-made vars ---------------------------------------------------------------------------

// One build of a reader-made var: its value changes in time order, whether
// it was flushed as tagged chunks (then one chunk: its times span less than
// 2^16, so that no step needs a wider delta) and its direction.
struct Build {
    std::vector<Change> c;
    bool tervix = false;
};

// A reader-made var and the builds it keeps, in time order, their spans
// apart from each other.
struct DynVar {
    qwrVar* var = nullptr;
    unsigned bytes = 1;
    bool packed = false;
    std::vector<Build> builds;
    std::vector<Change> all() const {
        std::vector<Change> out;
        for (const Build& b : builds) out.insert(out.end(), b.c.begin(), b.c.end());
        return out;
    }
};

// The answer of a probe at x: 107 at the start of a tagged chunk, 108 at a
// change of an untagged one, 109 in a gap between builds (nullopt: inside an
// untagged build but between its changes, where its chunks may meet).
std::optional<qwaxRC> ProbeModel(const DynVar& d, uint64_t x) {
    for (const Build& b : d.builds) {
        if (x < b.c.front().t || x > b.c.back().t) continue;
        if (b.tervix) return x == b.c.front().t ? 107 : 109;
        for (const Change& c : b.c)
            if (c.t == x) return 108;
        return std::nullopt;
    }
    return 109;
}

class DynRound {
public:
    DynRound(Round& r, qwrObject* obj) : r_(r), obj_(obj), real_(qwrRealOf(obj)) {
        // Times of the file's range when it is wide enough, else past its start.
        lo_ = r.fmin() + 1;
        hi_ = std::max(r.fmax(), r.fmin() + 200000);
        if (!r.wide_times()) hi_ = std::min<uint64_t>(hi_, 0xFFFFFFF0u);
    }
    ~DynRound() {
        for (DynVar& d : vars_) {
            (void)obj_->qwrUnloadSignals(d.var);
            (void)real_->FreeOneDynamicVarHdl(d.var);
        }
    }

    bool add_var() {
        DynVar d;
        d.var = real_->GetOneDynamicVarHdl();
        if (d.var == nullptr) return false;
        d.bytes = r_.pick(6) == 0 ? 200 + static_cast<unsigned>(r_.pick(200)) : 1 + static_cast<unsigned>(r_.pick(40));
        d.var->byte_count = d.bytes;
        d.packed = r_.pick(3) == 0;
        vars_.push_back(d);
        return true;
    }
    size_t vars() const { return vars_.size(); }

    // A free span [a, b] of var d (apart from its builds by at least 2).
    bool gap(const DynVar& d, uint64_t& a, uint64_t& b) {
        std::vector<std::pair<uint64_t, uint64_t>> free;
        uint64_t from = lo_;
        for (const Build& bl : d.builds) {
            if (bl.c.front().t >= from + 3) free.emplace_back(from, bl.c.front().t - 2);
            from = bl.c.back().t + 2;
        }
        if (hi_ >= from + 1) free.emplace_back(from, hi_);
        if (free.empty()) return false;
        std::tie(a, b) = free[r_.pick(free.size())];
        return true;
    }

    std::vector<uint8_t> value(const DynVar& d) {
        std::vector<uint8_t> v(d.bytes);
        for (uint8_t& b : v) b = static_cast<uint8_t>(d.packed || r_.pick(4) ? r_.pick(r_.pick(6) ? 2 : 4) : r_.pick(256));
        return v;
    }

    // Builds changes into a gap of var k, forward or backward, tagged or not.
    void build(size_t k) {
        DynVar& d = vars_[k];
        uint64_t a = 0, b = 0;
        if (!gap(d, a, b)) return;
        const bool tervix = r_.pick(2) == 0;
        const bool backward = r_.pick(2) == 0;
        const uint64_t span = std::min<uint64_t>(b - a, tervix ? 0xFFF0 : (r_.pick(3) ? 5000 : ~uint64_t{0}));
        const uint64_t s = a + r_.pick(b - a - span + 1);
        const size_t n = 1 + r_.pick(r_.pick(4) == 0 ? 200 : 12);
        std::vector<uint64_t> ts;
        for (size_t i = 0; i < n; ++i) ts.push_back(s + (span ? r_.pick(span + 1) : 0));
        std::sort(ts.begin(), ts.end());
        Build bl;
        bl.tervix = tervix;
        for (uint64_t t : ts) bl.c.push_back(Change{t, value(d)});
        SCOPED_TRACE(std::string(backward ? "backward" : "forward") + (tervix ? " tagged" : "") + " build of " +
                     std::to_string(n) + " from " + std::to_string(ts.front()) + " to " + std::to_string(ts.back()));
        ASSERT_EQ(obj_->qwrDynamicVC_GetReady(d.var, static_cast<qwrDynamicVCCreationDir>(backward ? 1 : 0),
                                              d.packed ? 1 : 0),
                  0);
        for (size_t i = 0; i < n; ++i) {
            const Change& c = bl.c[backward ? n - 1 - i : i];
            qwaxXTag x = Tag(c.t);
            std::vector<uint8_t> v = c.v;
            ASSERT_EQ(obj_->qwrDynamicVC_InsertOneVC(&x, static_cast<unsigned>(i), v.data()), 0);
        }
        if (!r_.wide_times() && r_.pick(4) == 0) {
            // A time past 32 bits on a file of 32-bit times is refused.
            qwaxXTag x{1, 5};
            std::vector<uint8_t> v = value(d);
            qwrtest::CaptureStd quiet;
            EXPECT_EQ(obj_->qwrDynamicVC_InsertOneVC(&x, 0, v.data()), -1);
        }
        ASSERT_EQ(obj_->qwrDynamicVC_Flush(tervix ? 1 : 0), 0);
        // Built backward, the earliest value is dropped when it repeats the
        // last value of the var's last block.
        if (backward && !d.packed && !d.builds.empty() && d.builds.back().c.back().v == bl.c.front().v)
            bl.c.erase(bl.c.begin());
        if (bl.c.empty()) return;
        d.builds.push_back(bl);
        std::sort(d.builds.begin(), d.builds.end(),
                  [](const Build& x, const Build& y) { return x.c.front().t < y.c.front().t; });
    }

    // Deletes a build's chunk at its start: tagged ones go, others stay.
    void remove(size_t k) {
        DynVar& d = vars_[k];
        if (d.builds.empty()) return;
        const size_t i = r_.pick(d.builds.size());
        qwaxXTag x = Tag(d.builds[i].c.front().t);
        SCOPED_TRACE("delete at " + std::to_string(d.builds[i].c.front().t));
        if (d.builds[i].tervix) {
            ASSERT_EQ(obj_->qwrDynamicVC_DeleteChunk(d.var, &x), 0);
            EXPECT_EQ(obj_->qwrDynamicVC_ProbeTervixExtraChunk(d.var, &x), 109);
            d.builds.erase(d.builds.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            EXPECT_EQ(obj_->qwrDynamicVC_DeleteChunk(d.var, &x), -1);
        }
    }

    void probe(size_t k) {
        const DynVar& d = vars_[k];
        std::vector<uint64_t> xs = {lo_, hi_};
        for (const Build& b : d.builds) {
            xs.push_back(b.c.front().t);
            xs.push_back(b.c.back().t);
            xs.push_back(b.c.front().t - 1);
            xs.push_back(b.c.back().t + 1);
        }
        for (uint64_t x : xs) {
            const std::optional<qwaxRC> want = ProbeModel(d, x);
            if (!want) continue;
            qwaxXTag t = Tag(x);
            EXPECT_EQ(obj_->qwrDynamicVC_ProbeTervixExtraChunk(d.var, &t), *want) << "probe at " << x;
        }
    }

    void check(size_t k) {
        const DynVar& d = vars_[k];
        const std::vector<Change> all = d.all();
        if (all.empty()) return;
        auto make = [&] { return obj_->CreateVCTrvsHdlByVarPtr(d.var, 0); };
        {
            qwrVCIterOne* h = make();
            ASSERT_NE(h, nullptr);
            ASSERT_NO_FATAL_FAILURE(qwrtest::CheckBothWays(h, d.bytes, all));
            h->qwrFree();
        }
        {
            qwrVCIterOne* h = make();
            ASSERT_NE(h, nullptr);
            ASSERT_NO_FATAL_FAILURE(qwrtest::CheckGlitchSteps(h, d.bytes, all));
            h->qwrFree();
        }
        {
            qwrVCIterOne* h = make();
            ASSERT_NE(h, nullptr);
            ASSERT_NO_FATAL_FAILURE(qwrtest::CheckTimeRange(h, all));
            h->qwrFree();
        }
        {
            // Jumps are refused outside the file's range, as on its own vars.
            std::vector<uint64_t> x = {r_.fmin(), r_.fmax(), r_.fmax() + 1};
            qwrtest::AddTargetsAround(x, all, r_.rng());
            std::shuffle(x.begin(), x.end(), r_.rng());
            qwrVCIterOne* h = make();
            ASSERT_NE(h, nullptr);
            ASSERT_NO_FATAL_FAILURE(qwrtest::CheckJumps(h, d.bytes, all, x,
                                                        JumpRules::In(r_.fmin(), r_.fmax()).stays().counts(0, 0)));
            h->qwrFree();
        }
    }

private:
    Round& r_;
    qwrObject* obj_;
    qwrRealObject* real_;
    std::vector<DynVar> vars_;
    uint64_t lo_ = 0, hi_ = 0;
};

TEST(RandomUpdate, ReaderMadeVarsBuiltProbedAndDeleted) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_UPDATE_ROUNDS", 30);
    const uint64_t first = EnvNumber("QWR_RANDOM_UPDATE_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        Round r(seed);
        if (!r.parsed()) continue;
        SCOPED_TRACE(r.trace());
        r.write();
        Closer<qwrObject> c{r.open(r.path())};
        ASSERT_NE(c.obj, nullptr);
        if (r.pick(2) == 0) {
            ASSERT_EQ(r.load(c.obj), 0);
        }
        {
            DynRound d(r, c.obj);
            const unsigned nvars = 1 + static_cast<unsigned>(r.pick(3));
            for (unsigned i = 0; i < nvars; ++i) ASSERT_TRUE(d.add_var());
            const unsigned steps = 4 + static_cast<unsigned>(r.pick(12));
            for (unsigned s = 0; s < steps; ++s) {
                const size_t k = r.pick(d.vars());
                SCOPED_TRACE("step " + std::to_string(s) + " on reader-made var " + std::to_string(k));
                switch (r.pick(5)) {
                case 0: ASSERT_NO_FATAL_FAILURE(d.remove(k)); break;
                case 1: ASSERT_NO_FATAL_FAILURE(d.probe(k)); break;
                default: ASSERT_NO_FATAL_FAILURE(d.build(k)); break;
                }
                for (size_t j = 0; j < d.vars(); ++j) {
                    SCOPED_TRACE("reader-made var " + std::to_string(j));
                    ASSERT_NO_FATAL_FAILURE(d.check(j));
                }
                if (::testing::Test::HasFailure()) return;
            }
        }
        // The file's own vars are untouched by the builds.
        ASSERT_EQ(r.load(c.obj), 0);
        r.check_all(c.obj, r.written());
        if (::testing::Test::HasFailure()) return;
    }
}

// Damaged variants of the random files: bytes of a value-change block
// flipped, or the file cut inside one. Whatever the load, the updates and
// the builds answer, nothing reads outside what the reader made, nothing
// hangs and nothing ends the process (run under ASan).
TEST(RandomUpdate, DamagedFilesNeverCrashAnUpdateOrABuild) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_UPDATE_DAMAGE_ROUNDS", 8);
    const uint64_t first = EnvNumber("QWR_RANDOM_UPDATE_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        Round r(seed);
        if (!r.parsed() || r.vars() == 0) continue;
        SCOPED_TRACE(r.trace());
        r.write();
        const std::vector<qwaxgen::BlockLayout> blocks = r.blocks();
        if (blocks.empty()) continue;
        const std::string image = qwrtest::ReadFile(r.path());
        qwrtest::TempDir dir;
        const std::string path = dir.file("damaged.qwax");
        for (int variant = 0; variant < 6; ++variant) {
            std::string bytes = image;
            const std::string what =
                qwrtest::DamageInsideBlock(bytes, blocks[r.pick(blocks.size())], r.rng(), variant % 3 == 2);
            SCOPED_TRACE(what);
            qwrtest::WriteFile(path, bytes);
            qwrtest::CaptureStd quiet;
            Closer<qwrObject> c{r.open(path)};
            if (c.obj == nullptr) continue;
            (void)r.load(c.obj);
            for (unsigned u = 0; u < 3; ++u) {
                const size_t k = r.pick(r.vars());
                if (r.written()[k].empty()) continue;
                std::vector<Change> add = r.draw_span(k);
                if (add.size() > 100) add.resize(100);
                // Values as wide as the reader takes the var to be.
                qwrVCIterOne* w = c.obj->qwrCreateVCTrvsHdl(static_cast<int>(k + 1));
                const unsigned bytes = w != nullptr ? w->qwrGetByteCount() : 0;
                if (w != nullptr) w->qwrFree();
                if (bytes == 0 || bytes > 4096) continue;
                for (Change& a : add) a.v.resize(bytes);
                (void)r.update(c.obj, k, add);
                (void)qwrtest::WalkChanges(c.obj, static_cast<int>(k + 1), 300000);
                qwrVCIterOne* h = c.obj->qwrCreateVCTrvsHdl(static_cast<int>(k + 1));
                if (h != nullptr) {
                    for (int back = 0; back < 300000 && h->qwrGotoPrevVC() == 0; ++back) {
                    }
                    qwaxXTag x = Tag(add.front().t);
                    (void)h->qwrGotoXTag(&x, nullptr);
                    h->qwrFree();
                }
            }
            {
                DynRound d(r, c.obj);
                if (d.add_var()) {
                    for (unsigned s = 0; s < 4; ++s) {
                        d.build(0);
                        d.remove(0);
                    }
                }
            }
            unsigned count = 0;
            qwaxDumpOffRange* ranges = nullptr;
            (void)c.obj->qwrGetDumpOffRange(count, ranges);
            (void)c.obj->qwrUnloadSignals();
        }
        if (::testing::Test::HasFailure()) return;
    }
}

// ---- dump-off ranges ----------------------------------------------------------------------------

// Random switches of the var of idcode 0 (1 stops dumping, 0 starts it again,
// now and then another value) over one to three sessions, on files loaded
// whole and decoded while walking, in each byte order: the ranges against
// the switches read in order.
TEST(RandomUpdate, DumpOffRangesFollowTheSwitches) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_UPDATE_ROUNDS", 30);
    const uint64_t first = EnvNumber("QWR_RANDOM_UPDATE_SEED", 1);
    static const uint32_t orders[] = {qwaxgen::kHostOrder, qwaxgen::kReversedOrder, qwaxgen::kHalfSwapOrder};
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        std::mt19937_64 rng(seed);
        const uint8_t minor = static_cast<uint8_t>(2 + rng() % 2);
        const uint32_t order = orders[rng() % 3];
        SCOPED_TRACE("seed " + std::to_string(seed) + ": 2." + std::to_string(minor) + " order " + std::to_string(order));
        seqtest::SeqFile f(minor, false, order);
        const unsigned sessions = 1 + static_cast<unsigned>(rng() % 3);
        const uint64_t base = rng() % 2 ? 5 : (uint64_t{1} << 32) - 50;
        std::vector<std::pair<uint64_t, uint8_t>> all;
        uint64_t t = base;
        uint64_t fmax = base;
        for (unsigned s = 0; s < sessions; ++s) {
            const uint64_t start = t, close = t + 100;
            f.vc().begin_session(start, close);
            std::vector<std::pair<uint64_t, uint8_t>> sw;
            uint64_t x = start + rng() % 5;
            const unsigned n = static_cast<unsigned>(rng() % 8);
            for (unsigned i = 0; i < n && x < close; ++i) {
                const uint8_t v = rng() % 12 == 0 ? static_cast<uint8_t>(2 + rng() % 2) : static_cast<uint8_t>(rng() % 2);
                sw.emplace_back(x, v);
                x += rng() % 4 == 0 ? 0 : 1 + rng() % 15;
            }
            if (!sw.empty()) f.vc().add_dump_switches(sw, static_cast<uint32_t>(1 + rng() % 3));
            all.insert(all.end(), sw.begin(), sw.end());
            f.Node(1, {{start + 1, static_cast<uint8_t>(s % 2), 0}});
            f.vc().end_session();
            fmax = close;
            t = close;
        }
        // The model: ranges from a 1 to the next 0; a 1 while off moves the
        // start; another value while off is an error; an open range ends at
        // the file's maximum time.
        std::vector<std::pair<uint64_t, uint64_t>> want;
        bool off = false, bad = false;
        uint64_t from = 0;
        for (const auto& [x, v] : all) {
            if (v == 1) {
                off = true;
                from = x;
            } else if (off && v == 0) {
                want.emplace_back(from, x);
                off = false;
            } else if (off) {
                bad = true;
                break;
            }
        }
        if (off && !bad) want.emplace_back(from, fmax);
        f.Open();
        qwrObject* obj = f.obj();
        if (all.empty()) {
            EXPECT_EQ(obj->qwrHasDumpOffRange(), 0);
            continue;
        }
        for (int call = 0; call < 2; ++call) {
            SCOPED_TRACE("call " + std::to_string(call));
            unsigned count = 99;
            qwaxDumpOffRange* ranges = nullptr;
            qwrtest::CaptureStd cap;
            const qwaxRC rc = obj->qwrGetDumpOffRange(count, ranges);
            cap.Stop();
            if (bad) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(count, 0u);
                EXPECT_EQ(ranges, nullptr);
                continue;
            }
            ASSERT_EQ(rc, 0) << cap.err();
            std::vector<std::pair<uint64_t, uint64_t>> got;
            for (unsigned k = 0; k < count; ++k) got.emplace_back(Time(ranges[k].begin), Time(ranges[k].end));
            EXPECT_EQ(got, want);
            // The client's own load of idcode 0 and 1 still walks as written.
            if (call == 0) {
                ASSERT_EQ(f.Load({0, 1}), 0);
            }
        }
        if (::testing::Test::HasFailure()) return;
    }
}
