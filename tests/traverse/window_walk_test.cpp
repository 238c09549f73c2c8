// Walks of one var's iterator under a view window, on files loaded whole
// (2.2) and on demand (2.3): the first and the last value change, and every
// step from them, stay inside the window and give exactly the value changes
// the writer wrote there, with the value in force at the window's start.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "seq_file.h"

namespace {

using seqtest::SeqFile;
using seqtest::SVC;
using seqtest::XT;

// Var 1 changes in four sessions, several times in each; sequence numbers
// name every change. Var 2 changes at the start and late, after some windows
// close; var 3 has two changes at 300 and none before 250.
void Build(SeqFile& f) {
    f.vc().begin_session(100, 200);
    f.Node(1, {{100, 0, 1}, {120, 1, 2}, {150, 0, 3}, {180, 1, 4}});
    f.Node(2, {{100, 1, 5}});
    f.vc().end_session();
    f.vc().begin_session(200, 400);
    f.Node(1, {{200, 0, 6}, {250, 1, 7}, {300, 0, 8}, {350, 1, 9}});
    f.Node(3, {{250, 0, 20}, {300, 1, 21}, {300, 0, 22}, {350, 1, 23}});
    f.vc().end_session();
    f.vc().begin_session(400, 600);
    f.Node(1, {{400, 0, 10}, {450, 1, 11}, {500, 0, 12}, {550, 1, 13}});
    f.Node(2, {{500, 0, 14}});
    f.vc().end_session();
    f.vc().begin_session(600, 800);
    f.Node(1, {{600, 0, 15}, {650, 1, 16}, {700, 0, 17}, {790, 1, 18}});
    f.vc().end_session();
}

// The writer's changes the window shows: from the last one before its start
// (the value in force there; the first change when none is before it) up to
// the last one at or before its close.
std::vector<SVC> Reference(const std::vector<SVC>& w, uint64_t lo, uint64_t hi) {
    size_t first = 0;
    for (size_t k = 0; k < w.size(); ++k)
        if (w[k].t < lo) first = k;
    std::vector<SVC> out;
    if (w.empty() || w.front().t > hi) return out;
    for (size_t k = first; k < w.size() && w[k].t <= hi; ++k) out.push_back(w[k]);
    return out;
}

class WindowWalk : public ::testing::TestWithParam<uint8_t> {};

TEST_P(WindowWalk, FirstLastAndStepsStayInsideTheWindow) {
    struct Row {
        uint64_t lo, hi;
    };
    for (const Row& r : {Row{260, 520}, Row{200, 400}, Row{120, 790}, Row{90, 330}, Row{610, 900}, Row{455, 460},
                         Row{300, 300}, Row{90, 200}}) {
        for (int id : {1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "[" << r.lo << "," << r.hi << "] var " << id);
            SeqFile f(GetParam());
            Build(f);
            f.Open();
            qwaxXTag lo = XT(r.lo), hi = XT(r.hi);
            ASSERT_EQ(f.obj()->qwrSetViewWindow(&lo, &hi), 0);
            ASSERT_EQ(f.Load({id}), 0);
            const std::vector<SVC> want = Reference(f.Written(static_cast<uint32_t>(id)), r.lo, r.hi);
            qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(id);
            ASSERT_NE(h, nullptr);
            if (want.empty()) {
                // Nothing at or before the close.
                EXPECT_EQ(h->qwrGotoTheLastVC(), -1);
                h->qwrFree();
                continue;
            }

            ASSERT_EQ(h->qwrGotoTheFirstVC(), 0);
            EXPECT_EQ(seqtest::At(h), want.front());
            std::vector<SVC> fwd{seqtest::At(h)};
            while (fwd.size() < 100 && h->qwrGotoNextVC() == 0) fwd.push_back(seqtest::At(h));
            EXPECT_EQ(fwd, want);
            // Refused at the close: the handle stays on the last change.
            EXPECT_EQ(h->qwrGotoNextVC(), -1);
            EXPECT_EQ(seqtest::At(h), want.back());

            ASSERT_EQ(h->qwrGotoTheLastVC(), 0);
            EXPECT_EQ(seqtest::At(h), want.back());
            std::vector<SVC> back{seqtest::At(h)};
            while (back.size() < 100 && h->qwrGotoPrevVC() == 0) back.push_back(seqtest::At(h));
            std::reverse(back.begin(), back.end());
            EXPECT_EQ(back, want);
            EXPECT_EQ(h->qwrGotoPrevVC(), -1);
            EXPECT_EQ(seqtest::At(h), want.front());
            // The time shown for the value in force is the window's start.
            qwaxXTag t{0, 0};
            ASSERT_EQ(h->qwrGetXTag(&t), 0);
            EXPECT_EQ(seqtest::U64(t), std::max(want.front().t, r.lo));
            h->qwrFree();
        }
    }
}

// A window set, moved and taken away while an iterator walks: every read
// and step after it answers by the window of that moment.
TEST_P(WindowWalk, AWindowSetWhileWalkingBoundsTheNextReadsAndSteps) {
    SeqFile f(GetParam());
    Build(f);
    f.Open();
    ASSERT_EQ(f.Load({1}), 0);
    qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(h, nullptr);
    auto at = [&]() {
        qwaxXTag t{0, 0};
        unsigned char* v = nullptr;
        EXPECT_EQ(h->qwrGetXTag(&t), 0);
        EXPECT_EQ(h->qwrGetVC(&v), 0);
        return std::pair<uint64_t, int>{seqtest::U64(t), v ? v[0] : -1};
    };
    using P = std::pair<uint64_t, int>;
    EXPECT_EQ(at(), (P{100, 0}));
    ASSERT_EQ(h->qwrGotoNextVC(), 0);
    EXPECT_EQ(at(), (P{120, 1}));
    // The change in force at the window's start shows the start.
    qwaxXTag lo = XT(130), hi = XT(160);
    ASSERT_EQ(f.obj()->qwrSetViewWindow(&lo, &hi), 0);
    EXPECT_EQ(at(), (P{130, 1}));
    ASSERT_EQ(h->qwrGotoNextVC(), 0);
    EXPECT_EQ(at(), (P{150, 0}));
    // The next change lies past the close: refused, the iterator stays.
    EXPECT_EQ(h->qwrGotoNextVC(), -1);
    EXPECT_EQ(at(), (P{150, 0}));
    // A wider window lets the step through.
    hi = XT(190);
    ASSERT_EQ(f.obj()->qwrSetViewWindow(&lo, &hi), 0);
    ASSERT_EQ(h->qwrGotoNextVC(), 0);
    EXPECT_EQ(at(), (P{180, 1}));
    // Without a window the walk goes on to the last change, times as written.
    ASSERT_EQ(f.obj()->qwrUnsetViewWindow(), 0);
    ASSERT_EQ(h->qwrGotoTheFirstVC(), 0);
    ASSERT_EQ(h->qwrGotoNextVC(), 0);
    EXPECT_EQ(at(), (P{120, 1}));
    size_t n = 2;
    while (h->qwrGotoNextVC() == 0) ++n;
    EXPECT_EQ(n, f.Written(1).size());
    EXPECT_EQ(at(), (P{790, 1}));
    h->qwrFree();
}

// Vars loaded under a view window hold the window's runs and the last run
// before it only. Once the window is unset or deleted, a load of the same
// vars holds every change the writer wrote, on both roads: 2.2 vars read
// whole once lost the runs before those (they counted as in memory).
TEST_P(WindowWalk, ALoadAfterTheWindowIsGoneHoldsEveryChange) {
    for (const bool del : {false, true}) {
        SCOPED_TRACE(del ? "deleted" : "unset");
        SeqFile f(GetParam());
        Build(f);
        f.Open();
        // Var 1 has two sessions' runs before the window, var 2 one.
        qwaxXTag lo = XT(450), hi = XT(520);
        ASSERT_EQ(f.obj()->qwrSetViewWindow(&lo, &hi), 0);
        ASSERT_EQ(f.Load({1, 2, 3}), 0);
        ASSERT_EQ(del ? f.obj()->qwrDeleteViewWindow() : f.obj()->qwrUnsetViewWindow(), 0);
        ASSERT_EQ(f.Load({1, 2, 3}), 0);
        for (int id : {1, 2, 3}) {
            SCOPED_TRACE(id);
            qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(id);
            ASSERT_NE(h, nullptr);
            std::vector<uint64_t> times;
            if (h->qwrGotoTheFirstVC() == 0) {
                do {
                    qwaxXTag t{0, 0};
                    EXPECT_EQ(h->qwrGetXTag(&t), 0);
                    times.push_back(seqtest::U64(t));
                } while (h->qwrGotoNextVC() == 0 && times.size() <= 64);
            }
            h->qwrFree();
            std::vector<uint64_t> want;
            for (const SVC& c : f.Written(id)) want.push_back(c.t);
            EXPECT_EQ(times, want);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, WindowWalk, ::testing::Values(uint8_t{2}, uint8_t{3}),
                         [](const auto& info) { return "v2_" + std::to_string(info.param); });

}  // namespace
