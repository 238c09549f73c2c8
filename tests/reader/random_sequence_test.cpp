// Random call sequences on reader objects. Each round draws from a seed a
// small file, finished (a random dump in a format version, byte order,
// compression method and session cut of its own) or still being written (a
// plan that a writer publishes session by session), opens it once or twice
// (a shared second open is the same object, a non-shared one another), and
// runs a random sequence of calls in an order no single road takes: adding
// idcodes to the signal list and emptying it, loads, unloads of the list,
// of one var and of everything, the navigation database of every var, view
// windows set, merged, unset and deleted, load-session ranges, the switches,
// header overrides of an outside client, polls of a growing file, and
// traverse handles made, kept across the other calls and used again (after
// a call that may take their runs away, only once put back on the var's
// first or last change, as the handle's rules ask). After each step every
// answer is compared with a model of what the file holds and what the calls
// set: the list, the time range and sessions, the window, and the changes a
// walk of each var reads.
//
// QWR_RANDOM_SEQUENCE_ROUNDS raises the number of rounds,
// QWR_RANDOM_SEQUENCE_SEED moves the first seed (a failure names its seed and
// the calls made); QWR_RANDOM_SEQUENCE_TRACE prints each call as it is made,
// for a run that a sanitizer stops.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qwaxXTagRange.h"
#include "qwrOEMFuncTbl.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/live_plan.h"
#include "support/quiet_warnings.h"
#include "support/random_dump.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using qwrtest::EnvNumber, qwrtest::Tag, qwrtest::Time, qwrtest::VCChange;

// What the file on disk holds now.
struct Holding {
    std::vector<std::vector<VCChange>> changes;  // [idcode]
    std::vector<unsigned> widths;                // [idcode]
    std::vector<std::pair<uint64_t, uint64_t>> sessions;
    uint64_t fmin = 0, fmax = 0;
    bool old = false;        // format before 2.3
    bool finished = true;
    int vars() const { return static_cast<int>(changes.size()) - 1; }
};

// The header override an outside client hands out (one for the process).
qwrOEMOverrideRec g_override{};
bool g_override_on = false;
void OverrideHook(int, qwrOEMOverrideRec** rec) {
    if (g_override_on) *rec = &g_override;
}

// How a var's loaded changes relate to what the file holds.
enum class Shape {
    Unknown,  // a call since may have changed them: walked, not compared
    Empty,    // nothing loaded
    Full,     // every change
    Window,   // the walks of a view window
    Slice,    // a contiguous slice holding every change of a time range
};
struct VarState {
    Shape shape = Shape::Unknown;
    uint64_t lo = 0, hi = 0;  // the window or the slice's range
};

struct Handle {
    qwrVCIterOne* h = nullptr;
    int id = 0;
    bool stale = false;  // must be put back on a change before any other use
};

// One reader object and what the calls set on it.
struct Obj {
    qwrObject* obj = nullptr;
    int refs = 0;
    std::set<int> listed;
    bool reset = false;  // the list was emptied: an unload frees every var
    std::optional<std::pair<uint64_t, uint64_t>> window;
    std::optional<std::pair<uint64_t, uint64_t>> slice;  // a session range's times
    bool rebuild = false;  // the next load reads every listed var afresh
    bool windowed = false;  // a view window was set once
    std::vector<VarState> vars;
    std::vector<Handle> handles;
    int handles_on(int id) const {
        int n = 0;
        for (const Handle& h : handles) n += h.id == id;
        return n;
    }
};

class Round {
public:
    Round(uint64_t seed, const std::string& dir) : rng_(seed), dir_(dir) {
        std::ostringstream os;
        os << "seed " << seed;
        live_ = pick(3) == 0;
        if (live_) {
            plan_ = qwrtest::Plan::Draw(rng_);
            os << " live road " << int(plan_.road) << " sessions " << plan_.spans.size() << " vars " << plan_.vars;
        } else {
            const std::string text = qwrtest::RandomDumpText(rng_);
            std::string err;
            parsed_ = qwaxgen::ParseVcd(text, dump_, err);
            form_ = qwrtest::DumpForm::Draw(rng_, 40);
            os << " finished " << form_;
        }
        trace_ = os.str();
    }
    bool ok() const { return live_ || parsed_; }
    const std::string& trace() const { return trace_; }

    void Run() {
        path_ = dir_ + "/seq.qwax";
        WriteFirst();
        override_ = pick(5) == 0;
        if (override_) {
            // Wider than the file's range, so no load is narrowed by it: for
            // a file still being written, the range it has when finished (a
            // shared open or a poll applies the override again, and a window
            // is clamped to the range it gives).
            const uint64_t top = live_ ? plan_.spans.back().second : file_.fmax;
            const uint64_t lo = file_.fmin > 100 ? file_.fmin - 1 - pick(100) : 0, hi = top + 1 + pick(1000);
            g_override = qwrOEMOverrideRec{static_cast<uint32_t>(lo >> 32), static_cast<uint32_t>(lo),
                                           static_cast<uint32_t>(hi >> 32), static_cast<uint32_t>(hi), nullptr,
                                           "7ps", nullptr, nullptr};
            g_override_on = true;
            qwrObject::qwrGetOEMFuncTbl()->header_override_hook = &OverrideHook;
        }
        objs_.push_back(std::make_unique<Obj>());
        ASSERT_NO_FATAL_FAILURE(OpenInto(*objs_[0], false));
        const int steps = 20 + static_cast<int>(pick(60));
        for (int k = 0; k < steps && !::testing::Test::HasFailure(); ++k) Step(k);
        if (::testing::Test::HasFailure()) {
            std::string calls;
            for (const std::string& c : log_) calls += c + "\n";
            ADD_FAILURE() << "the calls made:\n" << calls;
        }
        for (auto& o : objs_) CloseAll(*o);
        qwrObject::qwrGetOEMFuncTbl()->header_override_hook = nullptr;
        g_override_on = false;
        qwrObject::DestroyTaskCenterObj();
    }

private:
    uint64_t pick(uint64_t n) { return rng_() % n; }
    void note(int64_t v) { log_.back() += " " + std::to_string(v); }

    void WriteFirst() {
        if (live_) {
            step_ = 0;
            const qwrtest::Image img(plan_, plan_.steps.front(), true);
            img.Write(path_, true);
            HoldLive(plan_.steps.front(), false);
            return;
        }
        conv_ = std::make_unique<qwaxgen::VcdConversion>(qwaxgen::ConvertVcd(dump_, form_.options()));
        conv_->file.write(path_);
        const auto span = qwrtest::ConvertedSpan(*conv_, dump_);
        file_ = Holding{};
        file_.fmin = span.first;
        file_.fmax = span.second;
        file_.old = form_.old();
        file_.sessions = conv_->session_times;
        int maxId = 0;
        for (uint32_t id : conv_->signal_idcodes) maxId = std::max(maxId, static_cast<int>(id));
        file_.changes.assign(maxId + 1, {});
        file_.widths.assign(maxId + 1, 1);
        for (size_t i = 0; i < dump_.signals.size(); ++i) {
            const qwaxgen::VcdSignal& s = dump_.signals[i];
            const uint32_t id = conv_->signal_idcodes[i];
            for (const qwaxgen::VcdChange& c : s.changes)
                file_.changes[id].push_back(VCChange{c.time, qwrtest::DumpValueBytes(s, c)});
            file_.widths[id] = s.real ? 8 : s.width;
        }
    }
    void HoldLive(unsigned sessions, bool finished) {
        published_ = sessions;
        file_ = Holding{};
        file_.old = plan_.road == qwrtest::Road::Whole22;
        file_.finished = finished;
        file_.fmin = plan_.spans.front().first;
        file_.fmax = plan_.spans[sessions - 1].second;
        file_.sessions.assign(plan_.spans.begin(), plan_.spans.begin() + sessions);
        file_.changes.assign(plan_.vars + 1, {});
        file_.widths.assign(plan_.vars + 1, 1);
        for (uint32_t id = 1; id <= plan_.vars; ++id) {
            file_.changes[id] = plan_.Written(id, sessions);
            file_.widths[id] = plan_.widths[id];
        }
    }

    void OpenInto(Obj& o, bool nonShared) {
        std::string p = path_;
        qwrObject* got = nonShared ? qwrObject::qwrOpenNonSharedObj(p.data()) : qwrObject::qwrOpen3(p.data());
        ASSERT_NE(got, nullptr);
        if (o.obj != nullptr) {
            EXPECT_EQ(got, o.obj) << "a second open of the same file shares the object";
        }
        o.obj = got;
        ++o.refs;
        if (o.vars.empty()) o.vars.assign(file_.vars() + 1, VarState{Shape::Empty});
        CheckFacts(o, true);
    }

    void CloseAll(Obj& o) {
        for (Handle& h : o.handles) h.h->qwrFree();
        o.handles.clear();
        while (o.refs > 0) {
            o.obj->qwrClose();
            --o.refs;
        }
    }

    // The time range, the sessions and the window the object answers.
    void CheckFacts(Obj& o, bool opened) {
        qwaxTag64 mn{}, mx{};
        ASSERT_EQ(o.obj->qwrGetMinQwaxTag64(&mn), 0);
        ASSERT_EQ(o.obj->qwrGetMaxQwaxTag64(&mx), 0);
        const uint64_t lo = (uint64_t{mn.H} << 32) | mn.L, hi = (uint64_t{mx.H} << 32) | mx.L;
        // The override is applied by the open and by a poll of a file still
        // being written; a load that brings such a file up to date reads its
        // time range again without it.
        if (override_ && (opened || (!file_.finished && !live_))) {
            EXPECT_EQ(lo, (uint64_t{g_override.min_xtag_h} << 32) | g_override.min_xtag_l) << "override min";
            EXPECT_EQ(hi, (uint64_t{g_override.max_xtag_h} << 32) | g_override.max_xtag_l) << "override max";
        } else if (!override_) {
            EXPECT_EQ(lo, file_.fmin) << "file min";
            EXPECT_EQ(hi, file_.fmax) << "file max";
        }
        if (override_ && opened) {
            EXPECT_STREQ(o.obj->qwrGetScaleUnit(), "7ps");
        }
        if (!live_ && file_.old) {
        } else {
            EXPECT_EQ(o.obj->qwrGetSessionCount(), file_.sessions.size());
        }
        EXPECT_EQ(o.obj->qwrIsViewWindowSet(), o.window ? 1 : 0);
        qwaxXTagRange* r = nullptr;
        const qwaxRC rc = o.obj->qwrGetViewWindow(r);
        if (!o.window) {
            EXPECT_EQ(rc, 127);
            EXPECT_EQ(r, nullptr);
        } else {
            ASSERT_EQ(rc, 0);
            ASSERT_NE(r, nullptr);
        }
    }

    // Every var of the object against the model, and every handle used.
    void CheckVars(Obj& o) {
        for (int id = 1; id <= file_.vars(); ++id) {
            SCOPED_TRACE("idcode " + std::to_string(id));
            const VarState& v = o.vars[id];
            const std::vector<VCChange>& all = file_.changes[id];
            const unsigned n = file_.widths[id];
            if (v.shape == Shape::Full && !all.empty()) {
                qwrVCIterOne* h = o.obj->qwrCreateVCTrvsHdl(id);
                ASSERT_NE(h, nullptr);
                ASSERT_NO_FATAL_FAILURE(qwrtest::CheckBothWays(h, n, all));
                std::vector<uint64_t> xs = qwrtest::JumpTargets(all, file_.fmin, file_.fmax, rng_);
                if (xs.size() > 40) xs.resize(40);
                ASSERT_NO_FATAL_FAILURE(qwrtest::CheckJumps(h, n, all, xs, qwrtest::JumpRules().stays()));
                h->qwrFree();
            } else if (v.shape == Shape::Window && !all.empty()) {
                qwrVCIterOne* h = o.obj->qwrCreateVCTrvsHdl(id);
                ASSERT_NE(h, nullptr);
                ASSERT_NO_FATAL_FAILURE(qwrtest::CheckWindowWalk(h, n, all, std::max(v.lo, file_.fmin),
                                                                 std::min(v.hi, file_.fmax)));
                h->qwrFree();
            } else if (v.shape == Shape::Slice && !all.empty()) {
                const std::vector<VCChange> got = qwrtest::WalkChanges(o.obj, id, all.size() + 1);
                ASSERT_LE(got.size(), all.size());
                size_t at = 0;
                while (!got.empty() && at + got.size() <= all.size() &&
                       !std::equal(got.begin(), got.end(), all.begin() + static_cast<std::ptrdiff_t>(at)))
                    ++at;
                ASSERT_LE(at + got.size(), all.size()) << "not a slice of the changes written";
                for (size_t k = 0; k < all.size(); ++k)
                    if (all[k].t >= v.lo && all[k].t <= v.hi) {
                        EXPECT_TRUE(k >= at && k < at + got.size()) << "a change of the range is missing: " << all[k];
                    }
            } else if (v.shape == Shape::Empty && o.handles_on(id) == 0) {
                EXPECT_TRUE(qwrtest::WalkChanges(o.obj, id, all.size() + 4).empty()) << "nothing loaded";
            } else {
                // Walked for what it reads, never past a bound.
                qwrtest::WalkChanges(o.obj, id, all.size() * 2 + 4);
            }
        }
    }

    // A kept handle used again: put back first when a call may have taken
    // its runs away, then compared where the model knows the var.
    void UseHandle(Obj& o, Handle& hd) {
        const int id = hd.id;
        const std::vector<VCChange>& all = file_.changes[id];
        const unsigned n = file_.widths[id];
        if (hd.stale || pick(3) == 0) {
            const bool last = pick(2) == 0;
            const qwaxRC rc = last ? hd.h->qwrGotoTheLastVC() : hd.h->qwrGotoTheFirstVC();
            // A var without runs has no last change: that call leaves the
            // handle where it was, still to be put back.
            hd.stale = rc != 0;
            if (o.vars[id].shape == Shape::Full && !all.empty()) {
                ASSERT_EQ(rc, 0);
                EXPECT_EQ(qwrtest::Current(hd.h, n), last ? all.back() : all.front()) << "a handle put back";
                const std::vector<VCChange> walk =
                    last ? qwrtest::Backward(hd.h, n, all.size() + 2) : qwrtest::Forward(hd.h, n, all.size() + 2);
                EXPECT_EQ(walk, all) << "a kept handle walks the var";
                return;
            }
            if (rc != 0) return;
        }
        if (o.vars[id].shape == Shape::Full && !all.empty()) {
            std::vector<uint64_t> xs = qwrtest::JumpTargets(all, file_.fmin, file_.fmax, rng_);
            if (xs.size() > 12) xs.resize(12);
            ASSERT_NO_FATAL_FAILURE(qwrtest::CheckJumps(hd.h, n, all, xs, qwrtest::JumpRules().stays()));
        } else {
            qwrtest::WalkOn(hd.h, n, all.size() * 2 + 4);
        }
    }

    // After a call that may free or rebuild a var's runs.
    static void StaleHandles(Obj& o, int id = -1) {
        for (Handle& h : o.handles)
            if (id < 0 || h.id == id) h.stale = true;
    }

    void Loaded(Obj& o) {
        const std::vector<VarState> before = o.vars;
        // A load may build the navigation of vars it was not asked for (a
        // road that reads every var's chain): what they show is not known.
        for (VarState& v : o.vars)
            if (v.shape == Shape::Empty) v = VarState{Shape::Unknown};
        for (int id : o.listed) {
            if (id > file_.vars()) continue;
            VarState& v = o.vars[id];
            // A handle that stood on nothing is put back before it is used.
            if (v.shape == Shape::Empty || v.shape == Shape::Unknown) StaleHandles(o, id);
            if (o.window && o.slice) v = VarState{Shape::Unknown};
            else if (o.window) v = VarState{Shape::Window, o.window->first, o.window->second};
            // Left alone here: a 2.0-2.2 var that kept the runs of a window
            // reads, once the window is gone, only the runs after them.
            // A var that kept a handle across a window also keeps that
            // window's runs.
            else if (o.windowed && (file_.old || o.handles_on(id) > 0)) v = VarState{Shape::Unknown};
            else if (o.slice) {
                // A session-range load adds the runs of the range (and the
                // run before it) to what a var holds, and skips the runs of
                // sessions before that of its latest run: a slice of the
                // range only where the var held nothing, or that slice.
                const VarState& was = before[id];
                const bool same = was.shape == Shape::Slice && was.lo == o.slice->first && was.hi == o.slice->second;
                v = was.shape == Shape::Empty || same ? VarState{Shape::Slice, o.slice->first, o.slice->second}
                                                      : VarState{Shape::Unknown};
            } else v = VarState{Shape::Full};
        }
    }

    // An idcode: -1, 0, a var, or (finished files only) one past the vars;
    // a file still being written takes idcodes the writer has not used yet.
    int RandomId() { return static_cast<int>(pick(file_.vars() + (live_ ? 2 : 3))) - 1; }
    Obj& RandomObj() { return *objs_[pick(objs_.size())]; }

    void Step(int k) {
        Obj& o = RandomObj();
        const uint64_t what = pick(24);
        std::ostringstream os;
        os << "step " << k << " op " << what;
        SCOPED_TRACE(os.str());
        static const char* const names[24] = {"list", "list", "list", "list all", "in list?", "reset list",
                                                "load", "load", "load", "unload list", "unload one", "purge",
                                                "set window", "unset window", "session range", "navigation",
                                                "make handle", "make handle", "use handle", "use handle",
                                                "free handle", "poll", "open again", "close shared"};
        if (!log_.empty() && std::getenv("QWR_RANDOM_SEQUENCE_TRACE") != nullptr) std::fprintf(stderr, "%s\n", log_.back().c_str());
        log_.push_back(std::to_string(k) + ": " + names[what] + (&o == objs_[0].get() ? "" : " (second object)"));
        switch (what) {
        case 0:
        case 1:
        case 2: {  // list an idcode (some unknown)
            const int id = RandomId();
            const qwaxRC rc = o.obj->qwrAddToSignalList(id, nullptr, nullptr);
            note(id);
            if (id == 0) break;
            if (id >= 1 && id <= file_.vars()) {
                EXPECT_EQ(rc, 0) << id;
            } else if (id < 0) {
                EXPECT_EQ(rc, -1) << id;
            } else {
                // Past the vars written: the var store may hold a record.
                EXPECT_TRUE(rc == 0 || rc == -1) << id;
            }
            if (rc == 0) o.listed.insert(id);
            break;
        }
        case 3: {  // list every var
            for (int id = 1; id <= file_.vars(); ++id) {
                ASSERT_EQ(o.obj->qwrAddToSignalList(id, nullptr, nullptr), 0);
                o.listed.insert(id);
            }
            break;
        }
        case 4: {
            const int id = RandomId();
            if (id >= 1) {
                EXPECT_EQ(o.obj->qwrIsInSignalList(id), o.listed.count(id) ? 1 : 0) << id;
            }
            break;
        }
        case 5: {  // empty the list
            const qwaxRC rc = o.obj->qwrResetSignalList();
            // Idcode 0 joins the list with every load of a 2.2 or later file.
            if (!o.listed.empty()) {
                EXPECT_EQ(rc, 0);
            }
            o.listed.clear();
            o.reset = true;
            break;
        }
        case 6:
        case 7:
        case 8: {  // load
            EXPECT_EQ(o.obj->qwrLoadSignals(), 0);
            if (o.rebuild || o.slice) StaleHandles(o);
            o.rebuild = false;
            Loaded(o);
            break;
        }
        case 9: {  // unload the list (or everything after a reset)
            const qwaxRC rc = o.obj->qwrUnloadSignals();
            std::vector<int> targets;
            if (o.reset) {
                for (int id = 1; id <= file_.vars(); ++id) targets.push_back(id);
            } else {
                targets.assign(o.listed.begin(), o.listed.end());
            }
            EXPECT_TRUE(rc == 0 || rc == 33) << rc;
            bool held = false;
            for (int id : targets) {
                if (id > file_.vars()) continue;
                if (o.handles_on(id) > 0) {
                    held = true;
                    continue;
                }
                o.vars[id] = VarState{Shape::Empty};
            }
            if (!held) {
                EXPECT_EQ(rc, 0);
            }
            o.reset = false;
            break;
        }
        case 10: {  // unload one var
            const int id = 1 + static_cast<int>(pick(file_.vars()));
            note(id);
            EXPECT_EQ(o.obj->qwrUnloadSignals(id), 0);
            if (o.handles_on(id) == 0) o.vars[id] = VarState{Shape::Empty};
            break;
        }
        case 11: {  // purge everything
            EXPECT_EQ(o.obj->qwrPurgeSignals(), 0);
            for (VarState& v : o.vars) v = VarState{Shape::Empty};
            StaleHandles(o);
            break;
        }
        case 12: {  // a view window, set or merged
            if (file_.fmax <= file_.fmin) break;
            const uint64_t span = file_.fmax - file_.fmin;
            uint64_t ws = file_.fmin + pick(span + 1), we = file_.fmin + pick(span + 1);
            if (ws > we) std::swap(ws, we);
            qwaxXTag a = Tag(ws), b = Tag(we);
            const bool merge = pick(2) == 0;
            note(ws);
            note(we);
            if (merge) log_.back() += " merged";
            ASSERT_EQ(merge ? o.obj->qwrSetViewWindow(&a, &b) : o.obj->qwrResetViewWindow(&a, &b), 0);
            qwaxXTagRange* r = nullptr;
            ASSERT_EQ(o.obj->qwrGetViewWindow(r), 0);
            ASSERT_NE(r, nullptr);
            const uint64_t lo = (uint64_t{r->min_H} << 32) | r->min_L, hi = (uint64_t{r->max_H} << 32) | r->max_L;
            if (!merge || !o.window) {
                if (!merge) {
                    EXPECT_EQ(lo, ws);
                    EXPECT_EQ(hi, we);
                }
            } else if (!live_) {
                // (A live file's window was clamped to its range when set.)
                EXPECT_EQ(lo, std::min(ws, o.window->first));
                EXPECT_EQ(hi, std::max(we, o.window->second));
            }
            o.window = std::make_pair(lo, hi);
            o.windowed = true;
            for (VarState& v : o.vars)
                if (v.shape != Shape::Empty) v = VarState{Shape::Unknown};
            o.rebuild = true;
            break;
        }
        case 13: {  // the window unset or deleted
            const bool del = pick(2) == 0;
            EXPECT_EQ(del ? o.obj->qwrDeleteViewWindow() : o.obj->qwrUnsetViewWindow(), 0);
            o.window.reset();
            for (VarState& v : o.vars)
                if (v.shape != Shape::Empty) v = VarState{Shape::Unknown};
            o.rebuild = true;
            break;
        }
        case 14: {  // a load-session range
            if (pick(3) != 0) break;
            const unsigned n = static_cast<unsigned>(file_.sessions.size());
            const unsigned a = static_cast<unsigned>(pick(n + 2)), b = a + static_cast<unsigned>(pick(3));
            const qwaxRC rc = o.obj->qwrSetLoadSessionRange(a, b);
            note(a);
            note(b);
            if (file_.old) {
                EXPECT_EQ(rc, 0);
                break;
            }
            if (a == 0) {
                EXPECT_EQ(rc, -1);
                break;
            }
            EXPECT_EQ(rc, 0);
            if (n == 0 || a > n) {
                o.slice = std::make_pair(uint64_t{1}, uint64_t{0});
            } else {
                const unsigned last = std::min(b, n);
                o.slice = std::make_pair(file_.sessions[a - 1].first, file_.sessions[last - 1].second - 1);
            }
            for (VarState& v : o.vars)
                if (v.shape != Shape::Empty) v = VarState{Shape::Unknown};
            o.rebuild = true;
            break;
        }
        case 15: {  // navigation switches and the whole navigation database
            const uint64_t w = pick(3);
            note(w);
            if (w == 0) {
                EXPECT_EQ(o.obj->qwrEnableLoadNavOnDemand(), 0);
            } else if (w == 1) {
                EXPECT_EQ(o.obj->qwrDisableLoadNavOnDemand(), 0);
            } else {
                QuietWarnings quiet;
                const qwaxRC rc = o.obj->qwrLoadAllNavDB();
                EXPECT_EQ(rc, file_.old ? -1 : 0);
                // Every var now has its navigation nodes, decoded as walked.
                if (!file_.old)
                    for (VarState& v : o.vars) v = VarState{Shape::Unknown};
            }
            break;
        }
        case 16:
        case 17: {  // make a handle and keep it
            const int id = RandomId();
            qwrVCIterOne* h = o.obj->qwrCreateVCTrvsHdl(id);
            note(id);
            if (id < 0) {
                EXPECT_EQ(h, nullptr);
                break;
            }
            if (h == nullptr) break;
            if (id == 0 || id > file_.vars()) {
                h->qwrFree();
                break;
            }
            const Shape shape = o.vars[id].shape;
            o.handles.push_back(Handle{h, id, shape == Shape::Empty || shape == Shape::Unknown});
            break;
        }
        case 18:
        case 19: {  // use a kept handle
            if (o.handles.empty()) break;
            Handle& hd = o.handles[pick(o.handles.size())];
            note(hd.id);
            SCOPED_TRACE("kept handle on " + std::to_string(hd.id));
            ASSERT_NO_FATAL_FAILURE(UseHandle(o, hd));
            break;
        }
        case 20: {  // free a kept handle
            if (o.handles.empty()) break;
            const size_t at = pick(o.handles.size());
            note(o.handles[at].id);
            o.handles[at].h->qwrFree();
            o.handles.erase(o.handles.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        }
        case 21: {  // a poll; the writer of a live file publishes its next step first
            char finished = 9;
            if (live_ && !file_.finished && pick(2) == 0) {
                const bool done = step_ + 1 >= plan_.steps.size();
                const unsigned was = published_;
                const unsigned now = done ? static_cast<unsigned>(plan_.spans.size()) : plan_.steps[++step_];
                note(now);
                const qwrtest::Image img(plan_, now, !done);
                img.Write(path_, false);
                HoldLive(now, done);
                for (auto& other : objs_) {
                    const qwaxRC rc = other->obj->qwrSync(finished);
                    EXPECT_EQ(finished, done ? 1 : 0);
                    EXPECT_EQ(rc, now > was ? 0 : -1);
                    for (VarState& v : other->vars)
                        if (v.shape != Shape::Empty) v = VarState{Shape::Unknown};
                    ASSERT_NO_FATAL_FAILURE(CheckFacts(*other, !done));
                }
                break;
            }
            const qwaxRC rc = pick(2) == 0 ? o.obj->qwrSync(finished) : o.obj->qwrSyncHeader(finished);
            EXPECT_EQ(finished, file_.finished ? 1 : 0);
            if (file_.finished) {
                EXPECT_EQ(rc, -1);
            }
            break;
        }
        case 22: {  // a second open of the same file
            if (objs_.size() > 1 || pick(2) == 0) break;
            if (pick(2) == 0) {
                ASSERT_NO_FATAL_FAILURE(OpenInto(o, false));
            } else {
                objs_.push_back(std::make_unique<Obj>());
                ASSERT_NO_FATAL_FAILURE(OpenInto(*objs_.back(), true));
            }
            break;
        }
        case 23: {  // a close of a shared reference
            if (o.refs < 2) break;
            o.obj->qwrClose();
            --o.refs;
            break;
        }
        }
        for (auto& obj : objs_) {
            ASSERT_NO_FATAL_FAILURE(CheckFacts(*obj, false));
            ASSERT_NO_FATAL_FAILURE(CheckVars(*obj));
        }
    }

    using QuietWarnings = qwrtest::QuietWarnings;

    std::mt19937_64 rng_;
    std::string dir_;
    std::string trace_;
    bool live_ = false;
    bool parsed_ = false;
    bool override_ = false;
    qwrtest::Plan plan_;
    size_t step_ = 0;
    unsigned published_ = 0;
    qwaxgen::VcdDump dump_;
    qwrtest::DumpForm form_;
    std::unique_ptr<qwaxgen::VcdConversion> conv_;
    std::string path_;
    Holding file_;
    std::vector<std::unique_ptr<Obj>> objs_;
    std::vector<std::string> log_;
};

TEST(RandomSequence, EveryAnswerFollowsTheCallsMade) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_SEQUENCE_ROUNDS", 30);
    const uint64_t first = EnvNumber("QWR_RANDOM_SEQUENCE_SEED", 1);
    std::vector<uint64_t> seeds;
    for (uint64_t seed = first; seed < first + rounds; ++seed) seeds.push_back(seed);
    // Seeds that found faults, run every time: 466, a purge that left a kept
    // navigation database in the emptied value-change memory (a later
    // unload read it, under ASan); 949 and 523, a purge that emptied the
    // memory of a bus var's unpack buffer (a later read of its value
    // crashed, or read freed memory under ASan); 1516, a load of the listed
    // vars' navigation after the writer finished a file loaded while it was
    // written (the vars kept the chain ends of the growing file and showed
    // only the changes of the first load).
    if (std::getenv("QWR_RANDOM_SEQUENCE_SEED") == nullptr) seeds.insert(seeds.end(), {466, 523, 949, 1516});
    for (uint64_t seed : seeds) {
        qwrtest::TempDir dir;
        Round r(seed, dir.path());
        if (!r.ok()) continue;
        SCOPED_TRACE(r.trace());
        r.Run();
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace



