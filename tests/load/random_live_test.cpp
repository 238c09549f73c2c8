// A random waveform read while it is being written. Each round draws from a
// seed a few vars, scalars and n-byte buses (some without a change until a
// later session), a number of sessions with random spans and changes
// (sometimes two or three at one time, now and then thousands, so that runs
// cross blocks of 16 KiB), the block compression, the road the file is read
// by (on demand, on demand with x-list delta times, whole through the chains
// of a 2.2 file) and a shifted time tag. The writer publishes its sessions
// in steps (sometimes none, so that a poll finds nothing new); after each
// step the reader polls (now and then re-reading the header first), loads
// every var again and compares with what was written so far: the session
// list and the file's range, and per var the forward and backward walks,
// glitch counts and jumps. The writer then finishes and the file is read
// once more, by the object that followed it and by a new one.
//
// QWR_RANDOM_LIVE_ROUNDS raises the number of rounds, QWR_RANDOM_LIVE_SEED
// moves the first seed (a failure names its seed).
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/open_test_util.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwrSession.h"
#include "support/live_plan.h"
#include "support/random_dump.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using qwrtest::Backward, qwrtest::CheckJumps, qwrtest::Current, qwrtest::JumpRules, qwrtest::EnvNumber, qwrtest::Forward, qwrtest::Tag, qwrtest::Time;
using qwrtest::VCChange;

using qwrtest::Plan, qwrtest::Image, qwrtest::Road;

class RandomLive : public ::testing::Test {
protected:
    qwrtest::TempDir dir;
    qwrRealObject* o = nullptr;

    void TearDown() override {
        if (o != nullptr) o->qwrClose();
        qwrObject::DestroyTaskCenterObj();
    }

    // The session list and the file's range after `sessions` sessions.
    void ExpectSessions(const Plan& p, unsigned sessions) {
        qwaxTag64 min{9, 9}, max{9, 9};
        EXPECT_EQ(o->qwrGetMinQwaxTag64(&min), 0);
        EXPECT_EQ(o->qwrGetMaxQwaxTag64(&max), 0);
        EXPECT_EQ((uint64_t{min.H} << 32) | min.L, p.spans.front().first);
        EXPECT_EQ((uint64_t{max.H} << 32) | max.L, p.spans[sessions - 1].second);
        ASSERT_EQ(o->qwrGetSessionCount(), sessions);
        const qwrSessionInfo* s = o->qwrGetSessionList();
        for (unsigned k = 0; k < sessions; ++k, s = s->next) {
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(Time(qwaxXTag{s->start_xtag.H, s->start_xtag.L}), p.spans[k].first) << "session " << k;
            EXPECT_EQ(Time(qwaxXTag{s->close_xtag.H, s->close_xtag.L}), p.spans[k].second) << "session " << k;
        }
        EXPECT_EQ(s, nullptr);
    }

    void CheckVar(int id, unsigned n, const std::vector<VCChange>& all, uint64_t fmin, uint64_t fmax,
                  std::mt19937_64& rng) {
        SCOPED_TRACE("idcode " + std::to_string(id));
        qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(id);
        if (all.empty()) {
            if (h == nullptr) return;
            qwaxXTag t = Tag(fmax);
            EXPECT_EQ(h->qwrGotoXTag(&t, nullptr), -1) << "a var without changes yet";
            EXPECT_EQ(h->qwrGotoNextVC(), -1);
            h->qwrFree();
            return;
        }
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->qwrGetByteCount(), n);
        const size_t cap = all.size() + 2;
        // Backward from the last change first (nothing decoded yet on demand),
        // then forward.
        ASSERT_EQ(h->qwrGotoTheLastVC(), 0);
        const std::vector<VCChange> back = Backward(h, n, cap);
        EXPECT_EQ(back, all) << "backward";
        const std::vector<VCChange> fwd = Forward(h, n, cap);
        EXPECT_EQ(fwd, all) << "forward";
        qwaxXTag lo{0, 0}, hi{0, 0};
        EXPECT_EQ(h->qwrGetMinXTag(&lo), 0);
        EXPECT_EQ(h->qwrGetMaxXTag(&hi), 0);
        EXPECT_EQ(Time(lo), all.front().t);
        EXPECT_EQ(Time(hi), all.back().t);
        // Jumps to the changes, around them and beyond the file's range.
        std::vector<uint64_t> xs = {fmin, fmax, fmax + 1, fmax + 100000};
        if (fmin > 0) xs.push_back(fmin - 1);
        for (const VCChange& c : all) {
            xs.push_back(c.t);
            xs.push_back(c.t + 1);
            if (c.t > 0) xs.push_back(c.t - 1);
        }
        std::shuffle(xs.begin(), xs.end(), rng);
        if (xs.size() > 300) xs.resize(300);
        ASSERT_NO_FATAL_FAILURE(CheckJumps(h, n, all, xs, JumpRules::In(fmin, fmax).stays()));
        h->qwrFree();
    }

    // Every var against the first `sessions` sessions of the plan.
    void CheckAll(const Plan& p, unsigned sessions, std::mt19937_64& rng) {
        ExpectSessions(p, sessions);
        for (uint32_t id = 1; id <= p.vars; ++id)
            CheckVar(static_cast<int>(id), p.widths[id], p.Written(id, sessions), p.spans.front().first,
                     p.spans[sessions - 1].second, rng);
    }

    void Load(const Plan& p) {
        for (uint32_t id = 1; id <= p.vars; ++id)
            ASSERT_EQ(o->qwrAddToSignalList(static_cast<int>(id), nullptr, nullptr), 0);
        ASSERT_EQ(o->qwrLoadSignals(), 0);
    }

    void RunRound(uint64_t seed) {
        std::mt19937_64 rng(seed);
        const Plan p = Plan::Draw(rng);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", road " + std::to_string(int(p.road)) + ", vars " +
                     std::to_string(p.vars) + ", sessions " + std::to_string(p.spans.size()) + ", method " +
                     std::to_string(p.method) + (p.small_blocks ? ", 16 KiB blocks" : ""));
        const std::string path = dir.file("live" + std::to_string(seed) + ".qwax");
        {
            const Image firstStep(p, p.steps.front(), true);
            firstStep.Write(path, true);
        }
        o = qwrRealOf(qwrObject::qwrOpen3(const_cast<char*>(path.c_str())));
        ASSERT_NE(o, nullptr);
        Load(p);
        CheckAll(p, p.steps.front(), rng);
        for (size_t k = 1; k < p.steps.size(); ++k) {
            SCOPED_TRACE("step " + std::to_string(k) + ": " + std::to_string(p.steps[k]) + " sessions");
            const bool grew = p.steps[k] > p.steps[k - 1];
            const bool unload = rng() % 4 == 0;
            // A handle left on the last change of a var before the step
            // walks on into what the step added (without an unload between).
            uint32_t held = 0;
            qwrVCIterOne* h = nullptr;
            for (uint32_t id = 1; id <= p.vars && !unload && held == 0; ++id)
                if (!p.changes[0][id].empty()) held = id;
            if (held != 0) {
                h = o->qwrCreateVCTrvsHdl(static_cast<int>(held));
                ASSERT_NE(h, nullptr);
                ASSERT_EQ(h->qwrGotoTheLastVC(), 0);
            }
            const Image step(p, p.steps[k], true);
            step.Write(path, false);
            char finished = 9;
            if (rng() % 3 == 0) {
                // A header poll first: the full poll after it still reports
                // what arrived since the last full one.
                EXPECT_EQ(o->qwrSyncHeader(finished), 0);
                EXPECT_EQ(finished, 0);
            }
            EXPECT_EQ(o->qwrSync(finished), grew ? 0 : -1);
            EXPECT_EQ(finished, 0);
            if (unload) {
                ASSERT_EQ(o->qwrUnloadSignals(), 0);
            }
            Load(p);
            if (h != nullptr) {
                const std::vector<VCChange> before = p.Written(held, p.steps[k - 1]), now = p.Written(held, p.steps[k]);
                const std::vector<VCChange> on = qwrtest::WalkOn(h, p.widths[held], now.size() + 1);
                h->qwrFree();
                const auto from = now.begin() + static_cast<std::ptrdiff_t>(before.size() - 1);
                const std::vector<VCChange> tail(from, now.end());
                EXPECT_EQ(on, tail) << "a handle held over the step, idcode " << held;
            }
            CheckAll(p, p.steps[k], rng);
        }
        const unsigned all = static_cast<unsigned>(p.spans.size());
        const Image done(p, all, false);
        done.Write(path, false);
        char finished = 9;
        if (rng() % 3 == 0) {
            EXPECT_EQ(o->qwrSyncHeader(finished), 0);
            EXPECT_EQ(finished, 1);
            finished = 9;
        }
        EXPECT_EQ(o->qwrSync(finished), all > p.steps.back() ? 0 : -1);
        EXPECT_EQ(finished, 1);
        Load(p);
        CheckAll(p, all, rng);
        EXPECT_FALSE(opentest::Exists(path + ".slist")) << "the finished writer's companions are removed";
        o->qwrClose();
        o = nullptr;
        qwrObject::DestroyTaskCenterObj();

        // The finished file read afresh.
        o = qwrRealOf(qwrObject::qwrOpen3(const_cast<char*>(path.c_str())));
        ASSERT_NE(o, nullptr);
        Load(p);
        CheckAll(p, all, rng);
        o->qwrClose();
        o = nullptr;
    }
};

// A file opened while it was being written and loaded for the first time
// once its writer had finished. The header read again at the finish took
// the block configuration byte as stored, without the one the open derives
// from the compression method, so the scan buffers made for the first load
// decompressed every block of a compressed file by the wrong method and the
// load failed.
TEST_F(RandomLive, FirstLoadAfterTheWriterFinished) {
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        std::mt19937_64 rng(seed);
        const Plan p = Plan::Draw(rng);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", road " + std::to_string(int(p.road)) + ", method " +
                     std::to_string(p.method));
        const std::string path = dir.file("finished" + std::to_string(seed) + ".qwax");
        Image(p, p.steps.front(), true).Write(path, true);
        o = qwrRealOf(qwrObject::qwrOpen3(const_cast<char*>(path.c_str())));
        ASSERT_NE(o, nullptr);
        const unsigned all = static_cast<unsigned>(p.spans.size());
        Image(p, all, false).Write(path, false);
        char finished = 9;
        EXPECT_EQ(o->qwrSync(finished), all > p.steps.front() ? 0 : -1);
        EXPECT_EQ(finished, 1);
        Load(p);
        CheckAll(p, all, rng);
        o->qwrClose();
        o = nullptr;
        if (HasFailure()) break;
    }
}

// A file loaded while it was being written, then loaded again once its
// writer had finished, with the navigation built for the listed vars only
// (switched on before the first load or between the two). The second load
// took the chain ends one by one from the file's finished log, but the
// vars kept the ends the first load had read from the growing log (and,
// switched on between, the mark that every var's navigation was built):
// the second load found nothing new and every var showed only the changes
// of the first load.
TEST_F(RandomLive, LoadOfListedVarsAfterTheWriterFinished) {
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        for (const bool before : {true, false}) {
            std::mt19937_64 rng(seed);
            const Plan p = Plan::Draw(rng);
            if (p.road == Road::Whole22) continue;
            SCOPED_TRACE("seed " + std::to_string(seed) + ", road " + std::to_string(int(p.road)) +
                         (before ? ", switched on before the first load" : ", switched on between the loads"));
            const std::string path = dir.file("listed" + std::to_string(seed) + ".qwax");
            Image(p, p.steps.front(), true).Write(path, true);
            o = qwrRealOf(qwrObject::qwrOpen3(const_cast<char*>(path.c_str())));
            ASSERT_NE(o, nullptr);
            if (before) {
                ASSERT_EQ(o->qwrEnableLoadNavOnDemand(), 0);
            }
            Load(p);
            CheckAll(p, p.steps.front(), rng);
            const unsigned all = static_cast<unsigned>(p.spans.size());
            Image(p, all, false).Write(path, false);
            char finished = 9;
            EXPECT_EQ(o->qwrSync(finished), all > p.steps.front() ? 0 : -1);
            EXPECT_EQ(finished, 1);
            if (!before) {
                ASSERT_EQ(o->qwrEnableLoadNavOnDemand(), 0);
            }
            Load(p);
            CheckAll(p, all, rng);
            o->qwrClose();
            o = nullptr;
            if (HasFailure()) return;
        }
    }
}

TEST_F(RandomLive, EveryStepReadsWhatWasWrittenSoFar) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_LIVE_ROUNDS", 40);
    const uint64_t first = EnvNumber("QWR_RANDOM_LIVE_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        RunRound(seed);
        if (HasFailure()) break;
    }
}

}  // namespace
