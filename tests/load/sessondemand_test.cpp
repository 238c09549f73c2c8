// Load on demand by session on files of format 2.2: the moves of an iterator
// that carry an idcode array load the sessions they need and walk to exactly
// what a whole-file load gives, across every session, both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "file/qwrVar.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using Change = qwrtest::VCChange;

constexpr unsigned kVars = 6;
constexpr unsigned kTimes = 60;
constexpr unsigned kSessions = 6;

// Scalars and 2-state buses; var 6 changes only in the first session.
std::string MakeDump() {
    std::mt19937 rng(7);
    std::string text = "$timescale 1ns $end\n$scope module top $end\n";
    for (unsigned i = 0; i < kVars; ++i)
        text += (i % 2 == 0 ? "$var wire 1 c" : "$var reg 4 c") + std::to_string(i) + " s" + std::to_string(i) +
                " $end\n";
    text += "$upscope $end\n$enddefinitions $end\n";
    for (unsigned t = 0; t < kTimes; ++t) {
        text += "#" + std::to_string(t * 10) + "\n";
        for (unsigned i = 0; i < kVars; ++i) {
            if (t != 0 && (rng() % 3 != 0 || (i == kVars - 1 && t > 3))) continue;
            if (i % 2 == 0) {
                text += std::string(1, "01"[rng() % 2]) + "c" + std::to_string(i) + "\n";
            } else {
                std::string b = "b";
                for (int k = 0; k < 4; ++k) b += "01"[rng() % 2];
                text += b + " c" + std::to_string(i) + "\n";
            }
        }
    }
    text += "#" + std::to_string(kTimes * 10) + "\n";
    return text;
}

class SessionFile {
public:
    SessionFile(const qwaxgen::VcdDump& dump, std::pair<uint8_t, uint8_t> version) {
        qwaxgen::FromVcdOptions o;
        o.session_changes = dump.change_count / kSessions + 1;
        o.version = version;
        o.vectors = qwaxgen::VectorForm::Bytes;
        conv_ = std::make_unique<qwaxgen::VcdConversion>(qwaxgen::ConvertVcd(dump, o));
        path_ = dir_.file("sess.qwax");
        conv_->file.write(path_);
        obj_ = qwrObject::qwrOpen3(path_.data());
    }
    ~SessionFile() {
        if (obj_ != nullptr) obj_->qwrClose();
    }
    SessionFile(const SessionFile&) = delete;
    SessionFile& operator=(const SessionFile&) = delete;
    qwrObject* obj() { return obj_; }
    qwrRealObject* real() { return qwrRealOf(obj_); }
    const qwaxgen::VcdConversion& conv() const { return *conv_; }

private:
    qwrtest::TempDir dir_;
    std::unique_ptr<qwaxgen::VcdConversion> conv_;
    std::string path_;
    qwrObject* obj_ = nullptr;
};

class SessionLoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dump_ = new qwaxgen::VcdDump;
        std::string err;
        ASSERT_TRUE(qwaxgen::ParseVcd(MakeDump(), *dump_, err)) << err;
    }
    static void TearDownTestSuite() {
        delete dump_;
        dump_ = nullptr;
    }
    static std::vector<Change> Written(unsigned i) {
        const qwaxgen::VcdSignal& s = dump_->signals[i];
        std::vector<Change> out;
        for (const auto& c : s.changes) {
            std::vector<uint8_t> v;
            for (char b : qwaxgen::VcdBits(c.bits, s.width)) v.push_back(b == '1' ? 1 : 0);
            out.push_back(Change{c.time, v});
        }
        return out;
    }
    static Change Here(qwrVCIterOne* h) {
        qwaxXTag t{0, 0};
        unsigned char* v = nullptr;
        if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&v) != 0 || v == nullptr) return Change{~0ull, {}};
        return Change{(uint64_t{t.H} << 32) | t.L, std::vector<uint8_t>(v, v + h->qwrGetByteCount())};
    }
    static qwaxgen::VcdDump* dump_;
};

qwaxgen::VcdDump* SessionLoad::dump_ = nullptr;

TEST_F(SessionLoad, EnablingOnceOnOldFormatsOnly) {
    SessionFile f(*dump_, {2, 2});
    ASSERT_NE(f.obj(), nullptr);
    ASSERT_EQ(f.conv().sessions.size(), kSessions);
    int ids[] = {1};
    qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(2);
    ASSERT_NE(h, nullptr);
    qwaxXTag t{0, 100};
    EXPECT_EQ(h->qwrGotoXTag(&t, 1, ids), -1) << "not enabled yet";
    EXPECT_EQ(f.obj()->qwrEnableLoadOnDemand(), 0);
    EXPECT_EQ(f.obj()->qwrEnableLoadOnDemand(), -1);
    h->qwrFree();

    SessionFile later(*dump_, {2, 3});
    ASSERT_NE(later.obj(), nullptr);
    EXPECT_EQ(later.obj()->qwrEnableLoadOnDemand(), -1);
}

TEST_F(SessionLoad, SessionOfATime) {
    SessionFile f(*dump_, {2, 2});
    ASSERT_NE(f.obj(), nullptr);
    ASSERT_EQ(f.obj()->qwrEnableLoadOnDemand(), 0);
    const auto& times = f.conv().session_times;
    for (unsigned k = 0; k < times.size(); ++k) {
        uint2 start{0, static_cast<uint32_t>(times[k].first)};
        EXPECT_EQ(f.real()->_GetSessionIdxByXTag(start), k);
        uint2 inside{0, static_cast<uint32_t>(times[k].first + 1)};
        if (k + 1 < times.size() && times[k].first + 1 < times[k + 1].first) {
            EXPECT_EQ(f.real()->_GetSessionIdxByXTag(inside), k);
        }
    }
    uint2 late{0, 0xFFFFFFF0u};
    EXPECT_EQ(f.real()->_GetSessionIdxByXTag(late), times.size() - 1);
}

// From a jump into every session, the walk forward and back crosses the
// sessions and gives exactly what was written, for the iterator's var and for
// the vars of the array.
TEST_F(SessionLoad, JumpsAndStepsEqualTheWholeFile) {
    const auto times0 = SessionFile(*dump_, {2, 2}).conv().session_times;
    ASSERT_EQ(times0.size(), kSessions);
    for (unsigned k = 0; k < kSessions; ++k) {
        for (unsigned own = 1; own <= kVars; ++own) {
            SCOPED_TRACE("session " + std::to_string(k) + " var " + std::to_string(own));
            SessionFile f(*dump_, {2, 2});
            ASSERT_EQ(f.obj()->qwrEnableLoadOnDemand(), 0);
            int others[kVars - 1];
            for (unsigned i = 1, n = 0; i <= kVars; ++i)
                if (i != own) others[n++] = static_cast<int>(i);
            qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(static_cast<int>(own));
            ASSERT_NE(h, nullptr);
            const uint64_t at = times0[k].first + 3;
            qwaxXTag t{0, static_cast<uint32_t>(at)};
            const std::vector<Change> all = Written(own - 1);
            size_t want = 0;
            for (size_t j = 0; j < all.size(); ++j)
                if (all[j].t <= at) want = j;
            ASSERT_EQ(h->qwrGotoXTag(&t, kVars - 1, others), 0);
            EXPECT_EQ(Here(h), all[want]);
            // The vars of the array can be walked at the same time.
            for (int id : others) {
                const std::vector<Change> theirs = Written(static_cast<unsigned>(id) - 1);
                size_t w = 0;
                for (size_t j = 0; j < theirs.size(); ++j)
                    if (theirs[j].t <= at) w = j;
                qwrVCIterOne* o = f.obj()->qwrCreateVCTrvsHdl(id);
                ASSERT_NE(o, nullptr);
                qwaxXTag ot{0, static_cast<uint32_t>(at)};
                ASSERT_EQ(o->qwrGotoXTag(&ot, nullptr), 0) << id;
                EXPECT_EQ(Here(o), theirs[w]) << id;
                o->qwrFree();
            }
            std::vector<Change> forward{Here(h)};
            while (forward.size() <= all.size() && h->qwrGotoNextVC(kVars - 1, others) == 0) forward.push_back(Here(h));
            EXPECT_EQ(forward, std::vector<Change>(all.begin() + static_cast<std::ptrdiff_t>(want), all.end()));
            std::vector<Change> back{Here(h)};
            while (back.size() <= all.size() && h->qwrGotoPrevVC(kVars - 1, others) == 0) back.insert(back.begin(), Here(h));
            EXPECT_EQ(back, all);
            h->qwrFree();
        }
    }
}

// A second jump into a session already loaded reads nothing more: the walk
// still gives every change once.
TEST_F(SessionLoad, LoadingASessionTwiceAddsNothing) {
    SessionFile f(*dump_, {2, 2});
    ASSERT_EQ(f.obj()->qwrEnableLoadOnDemand(), 0);
    int ids[] = {3};
    qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(h, nullptr);
    const auto& times = f.conv().session_times;
    for (unsigned k : {3u, 1u, 3u, 5u, 0u, 1u}) {
        qwaxXTag t{0, static_cast<uint32_t>(times[k].first)};
        ASSERT_EQ(h->qwrGotoXTag(&t, 1, ids), 0) << k;
    }
    h->qwrFree();
    EXPECT_EQ(qwrtest::WalkChanges(f.obj(), 1, kTimes), Written(0));
    EXPECT_EQ(qwrtest::WalkChanges(f.obj(), 3, kTimes), Written(2));
}

}  // namespace

namespace {

// The value a var holds from each time on: the last change of each time.
std::vector<Change> Settled(const std::vector<Change>& changes) {
    std::vector<Change> out;
    for (const Change& c : changes) {
        if (!out.empty() && out.back().t == c.t) out.pop_back();
        out.push_back(c);
    }
    return out;
}

// With a view window over sessions 2 and 3, a jump reads runs inside the
// window and, once per var, the newest run before it (the value at the
// window's start); runs after the window are never read, whatever session a
// jump names. A jump into session 3, steps back to the start and forward to
// the end, then jumps anywhere: each var holds the values a whole load
// under the same window gives, from every time on. (A run before the window
// taken while a run of the window below the loaded range was passed over
// left that run out for ever: the value at the window's start was wrong.)
TEST_F(SessionLoad, AViewWindowBoundsWhatAJumpReads) {
    const auto times = SessionFile(*dump_, {2, 2}).conv().session_times;
    ASSERT_EQ(times.size(), kSessions);
    qwaxXTag ws{0, static_cast<uint32_t>(times[2].first)}, we{0, static_cast<uint32_t>(times[4].first - 1)};
    for (unsigned own = 1; own <= kVars; ++own) {
        SCOPED_TRACE("var " + std::to_string(own));
        const int other = static_cast<int>(own % kVars + 1);
        SessionFile whole(*dump_, {2, 2});
        ASSERT_NE(whole.obj(), nullptr);
        ASSERT_EQ(whole.obj()->qwrSetViewWindow(&ws, &we), 0);
        ASSERT_EQ(whole.obj()->qwrAddToSignalList(static_cast<int>(own), nullptr, nullptr), 0);
        ASSERT_EQ(whole.obj()->qwrAddToSignalList(other, nullptr, nullptr), 0);
        ASSERT_EQ(whole.obj()->qwrLoadSignals(), 0);
        const std::vector<Change> wantOwn = Settled(qwrtest::WalkChanges(whole.obj(), static_cast<int>(own), kTimes));
        ASSERT_FALSE(wantOwn.empty());

        SessionFile f(*dump_, {2, 2});
        ASSERT_NE(f.obj(), nullptr);
        ASSERT_EQ(f.obj()->qwrSetViewWindow(&ws, &we), 0);
        ASSERT_EQ(f.obj()->qwrEnableLoadOnDemand(), 0);
        int ids[] = {other};
        qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(static_cast<int>(own));
        ASSERT_NE(h, nullptr);
        qwaxXTag t{0, static_cast<uint32_t>(times[3].first + 1)};
        ASSERT_EQ(h->qwrGotoXTag(&t, 1, ids), 0);
        // Back to the start, then forward to the end: the steps see every
        // value.
        for (unsigned n = 0; n <= 2 * kTimes && h->qwrGotoPrevVC(1, ids) == 0; ++n) {}
        std::vector<Change> seen{Here(h)};
        while (seen.size() <= 2 * kTimes && h->qwrGotoNextVC(1, ids) == 0) seen.push_back(Here(h));
        EXPECT_EQ(Settled(seen), wantOwn);
        EXPECT_EQ(Settled(qwrtest::WalkChanges(f.obj(), static_cast<int>(own), kTimes)), wantOwn);
        // Past the window and back: nothing more is read.
        for (unsigned k : {5u, 2u, 0u}) {
            qwaxXTag j{0, static_cast<uint32_t>(times[k].first + 1)};
            (void)h->qwrGotoXTag(&j, 1, ids);
        }
        h->qwrFree();
        EXPECT_EQ(Settled(qwrtest::WalkChanges(f.obj(), static_cast<int>(own), kTimes)), wantOwn);
        const std::vector<Change> wantOther = Settled(qwrtest::WalkChanges(whole.obj(), other, kTimes));
        const std::vector<Change> heldOther = Settled(qwrtest::WalkChanges(f.obj(), other, kTimes));
        // The array's var holds a stretch of those values ending where the
        // window ends.
        ASSERT_FALSE(heldOther.empty());
        EXPECT_EQ(heldOther.back(), wantOther.back());
        const auto at = std::find(wantOther.begin(), wantOther.end(), heldOther.front());
        ASSERT_NE(at, wantOther.end());
        EXPECT_EQ(heldOther, std::vector<Change>(at, wantOther.end()));
    }
}

}  // namespace
