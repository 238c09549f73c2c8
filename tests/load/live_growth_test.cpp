// Loading a file that a simulator is still writing: the file is opened at
// its first step and synchronised at each later one (sessions added, vars
// gaining their first changes, the header's flush part updated), with
// signals loaded before and after, whole, on demand and by session range.
// Every loaded change is compared with what the writer had written at that
// step. A file caught half-way through a step gives what its header and
// lists already name, never more, and reads on once the step is complete.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/open_test_util.h"
#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwrSession.h"
#include "support/forked_writer.h"
#include "support/test_support.h"
#include "support/vc_walk.h"
#include "sys/settings.h"
#include "vcmem/vc_container.h"

namespace {

using qwrtest::VCChange;

constexpr uint64_t kSession = 1000;  // time span of a session
constexpr size_t kPerNode = 12;      // changes of a var per session
constexpr uint32_t kVars = 3;        // idcodes 1..3; var 3 (and later ones) first change in session 2

// The file with its first `sessions` sessions, live (tables in the
// companions) or finished (tables in the file, the same blocks before them).
struct Step {
    qwaxgen::File20 file;
    qwaxgen::VcFileBuilder vc;
    std::vector<std::vector<VCChange>> want;
    std::vector<std::vector<VCChange>> per_session;  // [session * (vars + 1) + id]
    bool live;
    uint32_t vars;  // idcodes 1..vars; more than kVars: the vars beyond come with a tree

    static qwaxgen::Header20 Head(bool live, bool old, uint32_t vars, uint64_t shift) {
        qwaxgen::Header20 h = opentest::LiveHeader();
        h.extend_close().set_xtag(qwaxgen::hdr_xclose::shifted_xtag, static_cast<uint32_t>(shift >> 32),
                                  static_cast<uint32_t>(shift));
        if (!live) h.set_live(0, true);
        if (old) h.set_version(2, 2);  // read whole through the chains
        if (vars > kVars) h.flush().set(qwaxgen::hdr_flush::tree_count, 1);
        return h;
    }
    static qwaxgen::VcFileOptions Options(bool live, uint32_t vars, bool xlist) {
        qwaxgen::VcFileOptions o;
        o.live = live;
        o.max_idcode = vars;
        o.xtag_encode = xlist;  // delta times as indexes into each session's x-list row
        return o;
    }
    // Times count from `shift`, the file's shifted time tag.
    Step(unsigned sessions, bool isLive, bool old = false, uint32_t nVars = kVars, uint64_t shift = 0,
         bool xlist = false)
        : file(Head(isLive, old, nVars, shift)), vc(file, Options(isLive, nVars, xlist)), want(nVars + 1),
          live(isLive), vars(nVars) {
        per_session.resize(sessions * (vars + 1));
        for (unsigned s = 0; s < sessions; ++s) {
            const uint64_t base = shift + s * kSession;
            vc.begin_session(base, base + kSession - 1);
            for (uint32_t id = 1; id <= vars; ++id) {
                if (id >= 3 && s == 0) continue;
                std::vector<qwaxgen::VcChange> run;
                for (size_t i = 0; i < kPerNode; ++i) {
                    const uint64_t t = base + 10 + i * (7 + id);
                    const uint8_t v = static_cast<uint8_t>((i + id + s) % 4);
                    run.push_back(qwaxgen::Scalar(t, v));
                    want[id].push_back(VCChange{t, {v}});
                    per_session[s * (vars + 1) + id].push_back(VCChange{t, {v}});
                }
                vc.add_node(id, {{qwaxgen::ScalarRun(run)}});
            }
            vc.end_session();
        }
        vc.finish();
    }
    std::vector<VCChange> Sessions(uint32_t id, unsigned first, unsigned last) const {
        std::vector<VCChange> out;
        for (unsigned s = first; s <= last; ++s) {
            const auto& p = per_session[s * (vars + 1) + id];
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    }
    // The writer's side: the data file, the companions of a live file, the
    // tree list (empty trees) and at the first step the lock file.
    void Write(const std::string& path, bool first) const {
        if (first) qwaxgen::WriteBytes(path, file.build());
        else opentest::WriteOver(path, file.build());
        if (live) vc.write_companions(path);
        if (live && (first || vars > kVars)) opentest::WriteEmptyLiveTrees(path, file.header());
        if (first) qwaxgen::WriteLockFile(path);
    }
};

class LiveGrowth : public ::testing::Test {
protected:
    qwrtest::TempDir dir;
    std::string path = dir.file("live.qwax");
    qwrRealObject* o = nullptr;

    void Open(const Step& first) {
        first.Write(path, true);
        o = qwrRealOf(qwrObject::qwrOpen3(const_cast<char*>(path.c_str())));
        ASSERT_NE(o, nullptr);
    }
    void TearDown() override {
        if (o != nullptr) o->qwrClose();
        qwrObject::DestroyTaskCenterObj();
    }
    void ListAll() {
        for (int id = 1; id <= static_cast<int>(kVars); ++id) ASSERT_EQ(o->qwrAddToSignalList(id, nullptr, nullptr), 0);
    }
    void ExpectAll(const Step& s, const char* when) {
        for (uint32_t id = 1; id <= kVars; ++id)
            EXPECT_EQ(qwrtest::WalkChanges(o, static_cast<int>(id), 1000), s.want[id]) << when << ", var " << id;
    }
};

// Whole loads at every step: a var loaded before the step gains the new
// session's changes, a var without changes so far gets its first ones, and
// the finished file gives the same changes as the last live step.
// The published sessions of each step: their times and block counts as the
// writer made them, and the file's time range that ends with the last.
uint64_t Tag(uint32_t h, uint32_t l) { return uint64_t{h} << 32 | l; }

void ExpectSessions(qwrRealObject* o, unsigned n, const char* when, uint64_t shift = 0) {
    SCOPED_TRACE(when);
    qwaxTag64 min{9, 9}, max{9, 9};
    EXPECT_EQ(o->qwrGetMinQwaxTag64(&min), 0);
    EXPECT_EQ(o->qwrGetMaxQwaxTag64(&max), 0);
    EXPECT_EQ(Tag(min.H, min.L), shift);
    EXPECT_EQ(Tag(max.H, max.L), shift + n * kSession - 1);
    ASSERT_EQ(o->qwrGetSessionCount(), n);
    const qwrSessionInfo* s = o->qwrGetSessionList();
    uint32_t firstBlk = 0;
    for (unsigned k = 0; k < n; ++k, s = s->next) {
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(Tag(s->start_xtag.H, s->start_xtag.L), shift + k * kSession);
        EXPECT_EQ(Tag(s->close_xtag.H, s->close_xtag.L), shift + k * kSession + kSession - 1);
        EXPECT_EQ(s->start_vc_blk_idx, firstBlk);
        EXPECT_EQ(s->is_valid, 1);
        firstBlk += s->vc_blk_count;
    }
    EXPECT_EQ(s, nullptr);
}

// A handle left on a var's last change and the published sessions follow
// the file: after the poll and a load, the handle steps into the new
// session, and the session list holds every session written.
TEST_F(LiveGrowth, AHandleAndTheSessionListFollowTheFile) {
    const Step one(1, true), two(2, true), three(3, true);
    Open(one);
    ListAll();
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    ExpectSessions(o, 1, "step 1");
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(h, nullptr);
    qwaxXTag last{0, static_cast<uint32_t>(one.want[1].back().t)};
    ASSERT_EQ(h->qwrGotoXTag(&last, nullptr), 0);
    EXPECT_EQ(h->qwrGotoNextVC(), -1);
    for (const Step* s : {&two, &three}) {
        const size_t before = o->qwrGetSessionCount();
        s->Write(path, false);
        char finished = 9;
        ASSERT_EQ(o->qwrSync(finished), 0);
        ExpectSessions(o, static_cast<unsigned>(before + 1), "after the poll");
        ASSERT_EQ(o->qwrLoadSignals(), 0);
        const std::vector<VCChange> on = qwrtest::WalkOn(h, 1, 1000);
        ASSERT_GE(on.size(), 2u);
        EXPECT_EQ(on.front().t, last.L);
        const std::vector<VCChange> rest(s->want[1].end() - static_cast<std::ptrdiff_t>(on.size()), s->want[1].end());
        EXPECT_EQ(on, rest);
        last.L = static_cast<uint32_t>(s->want[1].back().t);
    }
    h->qwrFree();
    ExpectAll(three, "step 3");
}

// The roads: load on demand (2.3 and later), the same with delta times
// from the x-list, and loading whole through the chains (2.2).
enum class Road { OnDemand, OnDemandXList, Whole22 };

class LiveGrowthRoads : public LiveGrowth, public ::testing::WithParamInterface<Road> {
protected:
    Step At(unsigned sessions, bool live) const {
        return Step(sessions, live, GetParam() == Road::Whole22, kVars, 0, GetParam() == Road::OnDemandXList);
    }
};

TEST_P(LiveGrowthRoads, WholeLoadsFollowEveryStep) {
    const Step one = At(1, true), two = At(2, true), three = At(3, true), done = At(3, false);
    Open(one);
    ListAll();
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    ExpectAll(one, "step 1");

    char finished = 9;
    EXPECT_EQ(o->qwrSync(finished), -1) << "nothing new yet";
    EXPECT_EQ(finished, 0);

    two.Write(path, false);
    EXPECT_EQ(o->qwrSync(finished), 0);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(o->qwrGetSessionCount(), 2u);
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    ExpectAll(two, "step 2");

    three.Write(path, false);
    EXPECT_EQ(o->qwrSync(finished), 0);
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    ExpectAll(three, "step 3");
    EXPECT_EQ(o->qwrUnloadSignals(), 0);
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    ExpectAll(three, "step 3, unloaded and loaded again");

    done.Write(path, false);
    EXPECT_EQ(o->qwrSync(finished), -1) << "finished without a new session";
    EXPECT_EQ(finished, 1);
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    ExpectAll(done, "finished");
    EXPECT_FALSE(opentest::Exists(path + ".slist")) << "the finished writer's companions are removed";
}

// The writer's last step adds a session and finishes the file at once: vars
// loaded while the file was live gain the last session's changes too, with
// or without a poll before the load, on either value-change container.
TEST_P(LiveGrowthRoads, TheStepThatFinishesTheFileAddsItsSession) {
    for (const bool poll : {true, false})
    for (const VCCTNRType type : {VCCTNR_FLEXIBLE, VCCTNR_AVL}) {
        SCOPED_TRACE(std::string(poll ? "polled" : "loaded without a poll") + (type == VCCTNR_AVL ? ", avl" : ""));
        const Step one = At(1, true), done = At(2, false);
        Open(one);
        const qwrSingleton* settings = qwrSingleton::GetInstance();
        o->data20->svc.vc_container = type == VCCTNR_AVL ? settings->avlVCContainer : settings->flexVCContainer;
        o->data20->svc.vc_container_type = type;
        ListAll();
        ASSERT_EQ(o->qwrLoadSignals(), 0);
        ExpectAll(one, "step 1");
        done.Write(path, false);
        if (poll) {
            char finished = 9;
            EXPECT_EQ(o->qwrSync(finished), 0);
            EXPECT_EQ(finished, 1);
        }
        ASSERT_EQ(o->qwrLoadSignals(), 0);
        ExpectAll(done, "finished");
        o->qwrClose();
        o = nullptr;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, LiveGrowthRoads, ::testing::Values(Road::OnDemand, Road::OnDemandXList, Road::Whole22),
                         [](const auto& info) {
                             return std::string(info.param == Road::Whole22 ? "whole_file_2_2"
                                                : info.param == Road::OnDemandXList ? "on_demand_xlist"
                                                                                    : "on_demand");
                         });

// A header-only poll finds the writer finished with a last session: the
// load after it still reads the session list of the finished file.
TEST_F(LiveGrowth, AHeaderPollThatFindsTheFileFinished) {
    const Step one(1, true), done(2, false);
    Open(one);
    ListAll();
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    done.Write(path, false);
    char finished = 9;
    EXPECT_EQ(o->qwrSyncHeader(finished), 0);
    EXPECT_EQ(finished, 1);
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    ExpectSessions(o, 2, "finished");
    ExpectAll(done, "finished");
    EXPECT_EQ(o->qwrSync(finished), 0) << "a session more than at the last poll";
}

// The first read of the chain log, by a query, finds the writer finished
// since the file was opened: the log is read from the finished file (the
// synchronisation before it has removed the companions), and the var that
// gained its first changes has them on disk.
TEST_F(LiveGrowth, AQueryAfterTheWriterFinishedReadsTheFinishedLog) {
    const Step one(1, true), done(2, false);
    Open(one);
    done.Write(path, false);
    EXPECT_EQ(o->qwrDoesVarHaveVCOnDisk(3), 1);
    EXPECT_EQ(o->qwrDoesVarHaveVCOnDisk(1), 1);
    EXPECT_FALSE(opentest::Exists(path + ".chain"));
    ListAll();
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    ExpectAll(done, "finished");
}

// Another reader of the same file saw the writer finish first and removed
// the companions: a companion read of this reader gives up (it finds the
// file finished while it waits), and its next poll still reads the
// finished header, with the last session.
TEST_F(LiveGrowth, APollAfterACompanionReadFoundTheFileFinished) {
    const Step one(1, true), done(2, false);
    Open(one);
    ListAll();
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    done.Write(path, false);
    for (const char* suffix : {".chain", ".tlist", ".slist"}) ASSERT_EQ(unlink((path + suffix).c_str()), 0);
    int fd = -1;
    EXPECT_EQ(o->FlushTemporalFile(&fd, QWAX_TMP_SLIST, 0), -1);
    char finished = 9;
    EXPECT_EQ(o->qwrSync(finished), 0);
    EXPECT_EQ(finished, 1);
    ExpectSessions(o, 2, "finished");
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    ExpectAll(done, "finished");
}

// Times that count from a shifted time tag near the end of a 32-bit word:
// every poll adds the tag once to the header's range and to the new
// sessions, and the loaded changes carry into the high word.
TEST_F(LiveGrowth, AShiftedTimeTagIsAddedOnceAtEveryPoll) {
    constexpr uint64_t kShift = 0xFFFFF800u;
    const Step one(1, true, false, kVars, kShift), two(2, true, false, kVars, kShift),
        three(3, true, false, kVars, kShift);
    Open(one);
    ListAll();
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    ExpectSessions(o, 1, "step 1", kShift);
    for (const Step* s : {&two, &three}) {
        s->Write(path, false);
        char finished = 9;
        ASSERT_EQ(o->qwrSync(finished), 0);
        ExpectSessions(o, static_cast<unsigned>(s->per_session.size() / (kVars + 1)), "polled", kShift);
        ASSERT_EQ(o->qwrLoadSignals(), 0);
        ExpectAll(*s, "polled");
    }
    EXPECT_GT(three.want[1].back().t >> 32, 0u);
}

// The writer's step adds a tree whose var has an idcode beyond the largest
// the file had: after the poll the var is known and loads its changes, and
// the vars loaded before gain theirs.
TEST_F(LiveGrowth, AVarOfANewTreeLoadsAfterThePoll) {
    const Step one(1, true), two(2, true, false, kVars + 1);
    Open(one);
    ListAll();
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    two.Write(path, false);
    char finished = 9;
    ASSERT_EQ(o->qwrSync(finished), 0);
    EXPECT_EQ(o->qwrHasNewTree(), 1);
    ASSERT_EQ(o->qwrAddToSignalList(kVars + 1, nullptr, nullptr), 0);
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    for (uint32_t id = 1; id <= kVars + 1; ++id)
        EXPECT_EQ(qwrtest::WalkChanges(o, static_cast<int>(id), 1000), two.want[id]) << "var " << id;
}

// Loads without a poll in between: the load itself reads what the file
// gained, for a var first loaded now and for one loaded before.
TEST_F(LiveGrowth, ALoadReadsWhatTheFileGainedWithoutAPoll) {
    const Step one(1, true), two(2, true);
    Open(one);
    ASSERT_EQ(o->qwrAddToSignalList(1, nullptr, nullptr), 0);
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    EXPECT_EQ(qwrtest::WalkChanges(o, 1, 1000), one.want[1]);
    two.Write(path, false);
    ASSERT_EQ(o->qwrAddToSignalList(3, nullptr, nullptr), 0);
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    EXPECT_EQ(qwrtest::WalkChanges(o, 1, 1000), two.want[1]);
    EXPECT_EQ(qwrtest::WalkChanges(o, 3, 1000), two.want[3]);
    // The client's first poll still learns that the file gained a session
    // since it was opened.
    char finished = 9;
    EXPECT_EQ(o->qwrSync(finished), 0);
    EXPECT_EQ(o->qwrSync(finished), -1);
}

}  // namespace

namespace {

// The walked changes of a var are a contiguous part of what was written
// that covers every change of the sessions first..last (0-based): a range
// load may read more than its sessions, never anything that is not there.
void ExpectCovers(const std::vector<VCChange>& got, const Step& s, uint32_t id, unsigned first, unsigned last) {
    const std::vector<VCChange>& all = s.want[id];
    const std::vector<VCChange> range = s.Sessions(id, first, last);
    ASSERT_FALSE(got.empty());
    size_t at = 0;
    while (at < all.size() && !(all[at] == got.front())) ++at;
    ASSERT_LE(at + got.size(), all.size());
    EXPECT_EQ(got, std::vector<VCChange>(all.begin() + static_cast<std::ptrdiff_t>(at),
                                         all.begin() + static_cast<std::ptrdiff_t>(at + got.size())));
    if (range.empty()) return;
    EXPECT_LE(got.front().t, range.front().t);
    EXPECT_GE(got.back().t, range.back().t);
}

// A load-session range on the live file: a load after the file grew reads
// the range's new session, and nothing of a session the file does not hold.
TEST_F(LiveGrowth, SessionRangeLoadsReadTheRangesSessions) {
    const Step two(2, true), three(3, true);
    Open(two);
    ASSERT_EQ(o->qwrSetLoadSessionRange(2, 2), 0);
    ListAll();
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    for (uint32_t id = 1; id <= kVars; ++id) {
        SCOPED_TRACE("step 2, var " + std::to_string(id));
        ExpectCovers(qwrtest::WalkChanges(o, static_cast<int>(id), 1000), two, id, 1, 1);
    }
    three.Write(path, false);
    char finished = 9;
    EXPECT_EQ(o->qwrSync(finished), 0);
    EXPECT_EQ(o->qwrUnloadSignals(), 0);
    ASSERT_EQ(o->qwrSetLoadSessionRange(2, 3), 0);
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    for (uint32_t id = 1; id <= kVars; ++id) {
        SCOPED_TRACE("step 3, var " + std::to_string(id));
        ExpectCovers(qwrtest::WalkChanges(o, static_cast<int>(id), 1000), three, id, 1, 2);
    }
}

}  // namespace

namespace {

// A view window set while the file is short, reaching past its end: a load
// after the file grew gives the window's changes of the sessions written
// since, up to the window's close.
TEST_F(LiveGrowth, AViewWindowReachingPastTheEndGrowsWithTheFile) {
    const Step one(1, true), three(3, true);
    Open(one);
    qwaxXTag start{0, 500}, close{0, 2500};
    ASSERT_EQ(o->qwrSetViewWindow(&start, &close), 0);
    ListAll();
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    auto inWindow = [&](const Step& s, uint32_t id) {
        std::vector<VCChange> out;
        for (const VCChange& c : s.want[id])
            if (c.t > start.L && c.t <= close.L) out.push_back(c);
        return out;
    };
    auto walked = [&](uint32_t id) {
        std::vector<VCChange> got = qwrtest::WalkChanges(o, static_cast<int>(id), 1000);
        // The changes before the window's start are handed out there (the
        // last of them holds at the start); none of the tests' lies on it.
        std::erase_if(got, [&](const VCChange& c) { return c.t == start.L; });
        return got;
    };
    for (uint32_t id = 1; id <= 2; ++id) EXPECT_EQ(walked(id), inWindow(one, id)) << "step 1, var " << id;
    three.Write(path, false);
    char finished = 9;
    ASSERT_EQ(o->qwrSync(finished), 0);
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    for (uint32_t id = 1; id <= kVars; ++id) EXPECT_EQ(walked(id), inWindow(three, id)) << "step 3, var " << id;
}

}  // namespace

namespace {

// Writes the data file of `data` with the header of `hdr` over it (the
// blocks of a step with the header of another), and the companions of
// `lists`.
void WriteTorn(const std::string& path, const Step& data, const Step& hdr, const Step& lists) {
    opentest::WriteOver(path, data.file.build());
    opentest::RewriteHeader(path, hdr.file.header());
    lists.vc.write_companions(path);
}

// A step caught half-way, after a load of the first step: the reader gives
// what its header names, and once the step is whole it reads on. A header
// that names a session its list does not hold yet (past the wait for a
// lagging network file system) leaves the file unusable: that poll answers
// -1, not "new data", and what was loaded stays.
TEST_F(LiveGrowth, AStepCaughtHalfWay) {
    const Step one(1, true), two(2, true);
    struct Case {
        const char* name;
        const Step* hdr;
        const Step* lists;
        bool usable;
    };
    const Case cases[] = {
        {"blocks written, header and lists not yet", &one, &one, true},
        {"blocks and lists written, header not yet", &one, &two, true},
        {"header written, session list not yet", &two, &one, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(one);
        ListAll();
        ASSERT_EQ(o->qwrLoadSignals(), 0);
        WriteTorn(path, two, *c.hdr, *c.lists);
        char finished = 9;
        EXPECT_EQ(o->qwrSync(finished), -1);
        EXPECT_EQ(finished, 0);
        (void)o->qwrLoadSignals();
        ExpectAll(one, "caught half-way");
        two.Write(path, false);
        EXPECT_EQ(o->qwrSync(finished), c.usable ? 0 : -1);
        if (c.usable) {
            ASSERT_EQ(o->qwrLoadSignals(), 0);
            ExpectAll(two, "step 2 whole");
        } else {
            ExpectAll(one, "unusable");
        }
        o->qwrClose();
        o = nullptr;
    }
}

}  // namespace

namespace {

// Under the lock protocol the reader never sees a step half-way: the writer
// (another process) holds the lock while it writes the blocks, then the
// lists and the header; a poll made meanwhile waits for the lock and reads
// the whole step.
TEST_F(LiveGrowth, APollWaitsForTheWritersStep) {
    const Step one(1, true), two(2, true);
    Open(one);
    ListAll();
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    qwrtest::Writer w(qwaxgen::LockFileName(path), 0, [&] {
        WriteTorn(path, two, one, one);
        platSleepMs(200);
        two.Write(path, false);
    });
    char finished = 9;
    EXPECT_EQ(o->qwrSync(finished), 0);
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    ExpectAll(two, "step 2");
    EXPECT_EQ(w.Finish(), 0);
}

}  // namespace
