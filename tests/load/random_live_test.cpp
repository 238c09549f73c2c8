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
#include "support/random_dump.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using qwrtest::Backward, qwrtest::CheckJumps, qwrtest::Current, qwrtest::JumpRules, qwrtest::EnvNumber, qwrtest::Forward, qwrtest::Tag, qwrtest::Time;
using qwrtest::VCChange;

enum class Road { OnDemand, OnDemandXList, Whole22 };

// The whole waveform as the writer will have written it at the end: per
// session its time span and each var's changes.
struct Plan {
    Road road = Road::OnDemand;
    uint64_t shift = 0;
    bool small_blocks = false;  // 16 KiB blocks: a heavy session's runs cross blocks
    uint8_t method = 0;         // compression method of the blocks
    uint32_t vars = 0;
    std::vector<uint32_t> widths;                             // [idcode] value bytes: 1 a scalar, more a bus
    std::vector<std::pair<uint64_t, uint64_t>> spans;         // [session] first, last time
    std::vector<std::vector<std::vector<VCChange>>> changes;  // [session][idcode]
    std::vector<unsigned> steps;                              // sessions published by each live step

    static Plan Draw(std::mt19937_64& rng) {
        auto pick = [&](uint64_t n) { return rng() % n; };
        Plan p;
        p.road = static_cast<Road>(pick(3));
        static const uint64_t shifts[] = {0, 0, 0xFFFFF000u, uint64_t{5} << 32};
        p.shift = shifts[pick(4)];
        // The whole-file scalar reader of a 2.2 file counts its times from 0
        // whatever the header's shifted time: no shift on that road.
        if (p.road == Road::Whole22) p.shift = 0;
        p.small_blocks = pick(2) == 0;
        p.method = static_cast<uint8_t>(pick(6));
        p.vars = 1 + static_cast<uint32_t>(pick(5));
        p.widths.assign(p.vars + 1, 1);
        for (uint32_t id = 1; id <= p.vars; ++id)
            if (pick(3) == 0) p.widths[id] = 2 + static_cast<uint32_t>(pick(8));
        std::vector<unsigned> first(p.vars + 1);  // the session of a var's first change
        const unsigned sessions = 1 + static_cast<unsigned>(pick(6));
        for (uint32_t id = 1; id <= p.vars; ++id)
            first[id] = pick(3) == 0 ? static_cast<unsigned>(pick(sessions + 1)) : 0;
        uint64_t base = p.shift;
        for (unsigned s = 0; s < sessions; ++s) {
            const uint64_t span = 50 + pick(3000);
            p.spans.emplace_back(base, base + span - 1);
            p.changes.emplace_back(p.vars + 1);
            for (uint32_t id = 1; id <= p.vars; ++id) {
                if (s < first[id]) continue;
                size_t n = s == first[id] ? 1 + pick(20) : pick(21);
                if (pick(8) == 0) n = 500 + pick(2500);
                std::vector<uint64_t> times;
                for (size_t i = 0; i < n; ++i) times.push_back(base + pick(span));
                std::sort(times.begin(), times.end());
                for (uint64_t t : times) {
                    const unsigned repeat = pick(8) == 0 ? 2 + static_cast<unsigned>(pick(2)) : 1;
                    for (unsigned r = 0; r < repeat; ++r) {
                        std::vector<uint8_t> v(p.widths[id]);
                        for (uint8_t& b : v) b = static_cast<uint8_t>(pick(4));
                        p.changes[s][id].push_back(VCChange{t, v});
                    }
                }
            }
            base += span + pick(2) * pick(100000);
        }
        // The live steps: the first publishes at least one session; later
        // ones none or a few; the finish publishes the rest.
        unsigned published = 1 + static_cast<unsigned>(pick(sessions));
        p.steps.push_back(published);
        while (published < sessions && pick(5) != 0) {
            published += static_cast<unsigned>(pick(std::min<uint64_t>(3, sessions - published + 1)));
            p.steps.push_back(published);
        }
        return p;
    }

    // The changes of a var over the first `sessions` sessions.
    std::vector<VCChange> Written(uint32_t id, unsigned sessions) const {
        std::vector<VCChange> out;
        for (unsigned s = 0; s < sessions; ++s) out.insert(out.end(), changes[s][id].begin(), changes[s][id].end());
        return out;
    }
};

// The file with the plan's first sessions, live (tables in the companions)
// or finished.
struct Image {
    qwaxgen::File20 file;
    qwaxgen::VcFileBuilder vc;
    bool live;

    static qwaxgen::Header20 Head(const Plan& p, bool live) {
        qwaxgen::Header20 h = opentest::LiveHeader();
        h.extend_close().set_xtag(qwaxgen::hdr_xclose::shifted_xtag, static_cast<uint32_t>(p.shift >> 32),
                                  static_cast<uint32_t>(p.shift));
        if (!live) h.set_live(0, true);
        if (p.road == Road::Whole22) h.set_version(2, 2);
        if (p.small_blocks) h.fixed().set(qwaxgen::hdr_fixed::block_size, 0x4000);
        h.fixed().set(qwaxgen::hdr_fixed::compression_method, p.method);
        return h;
    }
    static qwaxgen::VcFileOptions Options(const Plan& p, bool live) {
        qwaxgen::VcFileOptions o;
        o.live = live;
        o.max_idcode = p.vars;
        o.xtag_encode = p.road == Road::OnDemandXList;
        return o;
    }
    Image(const Plan& p, unsigned sessions, bool isLive)
        : file(Head(p, isLive)), vc(file, Options(p, isLive)), live(isLive) {
        for (unsigned s = 0; s < sessions; ++s) {
            vc.begin_session(p.spans[s].first, p.spans[s].second);
            for (uint32_t id = 1; id <= p.vars; ++id) {
                if (p.changes[s][id].empty()) continue;
                std::vector<qwaxgen::VcChange> run;
                const bool bus = p.widths[id] > 1;
                for (const VCChange& c : p.changes[s][id])
                    run.push_back(bus ? qwaxgen::BusValue(c.t, c.v) : qwaxgen::Scalar(c.t, c.v[0]));
                vc.add_node(id, {{bus ? qwaxgen::BusRun(4, p.widths[id], run) : qwaxgen::ScalarRun(run)}});
            }
            vc.end_session();
        }
        vc.finish();
    }
    // The writer's side: the data file over the old one, the companions of
    // a live file, and at the first step the empty tree list and the lock.
    void Write(const std::string& path, bool first) const {
        if (first) qwaxgen::WriteBytes(path, file.build());
        else opentest::WriteOver(path, file.build());
        if (live) vc.write_companions(path);
        if (live && first) opentest::WriteEmptyLiveTrees(path, file.header());
        if (first) qwaxgen::WriteLockFile(path);
    }
};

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

TEST_F(RandomLive, EveryStepReadsWhatWasWrittenSoFar) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_LIVE_ROUNDS", 40);
    const uint64_t first = EnvNumber("QWR_RANDOM_LIVE_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        RunRound(seed);
        if (HasFailure()) break;
    }
}

}  // namespace
