// The detail dumps of recordings loaded through the public calls: method
// calls with their status names, a method sequence behind its session's
// snapshot, and the thread table a thread-sequence var builds; the expected
// lines are made from the records qwaxgen wrote; and the primary inputs the
// last computation depended on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qwaxgen_recordings.h"
#include "support/test_support.h"
#include "sys/debuglog.h"
#include "tree/extrainf.h"
#include "writers/vcdump_fixture.h"

namespace {

using namespace dumptest;

const char kRule[] = "--------------------------------------------\n";
const char* const kStatus[] = {"none", "before method", "begin", "end", "after method", "resume"};

TEST(RecordingDumps, MethodCallsSequencesAndThreads) {
    DumpFile f;
    f.Tree({MakeVar("m", 5, kVarWire), MakeVar("q", 6, kVarWire), MakeVar("t", 8, kVarWire)});
    const uint32_t sTop = f.vc().add_string("top.run");
    const uint32_t sFile = f.vc().add_string("tb.sv");
    f.vc().begin_session(0, 1000);
    const std::vector<MethodRecord> calls = {{10, 0, 1, 2}, {30, 4, 1, 3}, {40, 0, 70000, 5}};
    const RecordedRun mrun = MethodRun(calls, f.vc().context());
    f.vc().add_node(5, {{mrun.run}}, mrun.nav());
    auto seq = [&](uint64_t t, uint32_t id, uint8_t status, uint32_t thread, uint32_t line) {
        MethodRecord m{t, 0, id, status};
        m.thread = thread;
        m.full_name = sTop;
        m.file_name = sFile;
        m.line = line;
        m.stack_level = 1;
        return m;
    };
    const std::vector<MethodRecord> snap = {seq(5, 1, 2, 7, 10), seq(3, 3, 2, 9, 12)};
    const std::vector<MethodRecord> body = {seq(50, 4, 2, 0x12345, 300), seq(60, 4, 3, 0x12345, 301)};
    const RecordedSegment rs =
        Recorded({SnapshotRun(snap, f.vc().context()), MethodSeqRun(body, f.vc().context())});
    f.vc().add_node(6, rs.seg, rs.nav);
    const std::vector<ThreadRecord> threads = {{5, 0, 1, false, 0}, {7, 1, 2, false, 1}, {9, 3, 2, true, 0}};
    const RecordedRun trun = ThreadRun(threads, f.vc().context());
    f.vc().add_node(8, {{trun.run}}, trun.nav());
    f.vc().end_session();
    f.Open();
    // The method var names its begin var in its extra information.
    qwrVar* m = f.var(5);
    qwrSVMethodVarExtraInf inf{};
    inf.companion = f.obj()->GetOneDynamicVarHdl();
    m->extra_inf = &inf;
    m->inf = (m->inf & ~QWR_VAR_INF_TYPE) | (uint32_t{QWR_VT_SV_METHOD} << QWR_VAR_INF_TYPE_SHIFT);
    ASSERT_EQ(f.Load({5, 6, 8}), 0);

    std::string want;
    for (const MethodRecord& c : calls)
        want += kRule + Fmt("method seq id: %u  xtag: (0 %u) delta:(%u)\nstatus: \"%s\"\n", c.seq_id,
                            static_cast<unsigned>(c.time), c.delta, kStatus[c.status]);
    // The method var's dump goes on with its begin var's.
    const std::string mgot = f.Dump(5, 1);
    EXPECT_EQ(mgot.substr(0, want.size()), want);
    EXPECT_NE(mgot.find("Begin Value change"), std::string::npos) << mgot;

    // The snapshot of the run's session comes first, then the run.
    const std::string got = f.Dump(6, 1);
    want = "";
    for (const MethodRecord& s : snap)
        want += kRule + Fmt("thread id: %u stack level: %d\nmethod seq id: %u xtag: (0 %u) delta:(%u)\n"
                            "status: \"%s\" full hier name: top.run\ncurr file name: tb.sv\ncurr line no: %u\n",
                            s.thread, 1, s.seq_id, static_cast<unsigned>(s.time), s.delta, kStatus[s.status], s.line);
    std::string runLines;
    for (const MethodRecord& s : body)
        runLines += kRule + Fmt("method seq id: %u xtag: (0 %u) delta:(%u)\nstatus: \"%s\" thread id: %u stack level: "
                                "%d\nfull hier name: top.run\ncurr file name: tb.sv\ncurr line no: %u\n",
                                s.seq_id, static_cast<unsigned>(s.time), s.delta, kStatus[s.status], s.thread, 1,
                                s.line);
    const size_t begin = got.find(" begin -----------------\n");
    const size_t end = got.find("- snapshot of session ", begin);
    ASSERT_NE(begin, std::string::npos) << got;
    ASSERT_NE(end, std::string::npos) << got;
    EXPECT_EQ(got.substr(begin + 25, end - begin - 25), want);
    EXPECT_EQ(got.substr(got.find(" end -------------------\n") + 25), runLines);

    // The thread table: one group per thread, in the table's order.
    const std::string tgot = f.Dump(8, 1);
    const uint64_t max = (uint64_t{f.obj()->data20->max_xtag_ptr->H} << 32) | f.obj()->data20->max_xtag_ptr->L;
    auto group = [&](unsigned self, unsigned parent, uint64_t b, unsigned bd, uint64_t e) {
        return Fmt("self = %u,\nparent = %u,\nbegin_time = (%u, %u),\nbegin_delta_time = %u,\n", self, parent,
                   static_cast<unsigned>(b >> 32), static_cast<unsigned>(b), bd) +
               Fmt("end_time = (%u, %u),\nend_delta_time = ", static_cast<unsigned>(e >> 32), static_cast<unsigned>(e));
    };
    const std::string stars = "**************************************************\n";
    // Thread 1 never ends: it ends at the file's largest time (its delta
    // time is the decoder's).
    EXPECT_NE(tgot.find(group(1, 0, 5, 0, max)), std::string::npos) << tgot;
    EXPECT_NE(tgot.find(group(2, 1, 7, 1, 9) + "3\n" + stars), std::string::npos) << tgot;
    size_t groups = 0;
    for (size_t at = tgot.find(stars); at != std::string::npos; at = tgot.find(stars, at + 1)) ++groups;
    EXPECT_EQ(groups, 2u);
    m->extra_inf = nullptr;
}

// The thread table prints in the order of its chained table of 2,048
// buckets keyed by the thread id: bucket by bucket, the newest record of a
// bucket first, whatever the order the threads began in: thread 2048
// (bucket 0), then 4097, 1 and 2049 (bucket 1, newest first), then 2.
TEST(RecordingDumps, TheThreadTableInTheOrderOfItsBuckets) {
    DumpFile f;
    f.Tree({MakeVar("t", 8, kVarWire)});
    f.vc().begin_session(0, 1000);
    const std::vector<ThreadRecord> threads = {
        {1, 0, 2049, false, 0}, {2, 0, 1, false, 0}, {3, 0, 2, false, 1}, {4, 0, 4097, false, 1},
        {5, 0, 2048, false, 2}, {6, 0, 1, true, 0}};
    const RecordedRun run = ThreadRun(threads, f.vc().context());
    f.vc().add_node(8, {{run.run}}, run.nav());
    f.vc().end_session();
    f.Open();
    ASSERT_EQ(f.Load({8}), 0);
    const std::string got = f.Dump(8, 1);
    std::vector<unsigned> order;
    for (size_t at = got.find("self = "); at != std::string::npos; at = got.find("self = ", at + 1))
        order.push_back(static_cast<unsigned>(std::stoul(got.substr(at + 7))));
    EXPECT_EQ(order, (std::vector<unsigned>{2048, 4097, 1, 2049, 2})) << got;
    // Thread 1 ended at 6 with delta cycle 0; thread 2048 never ended.
    EXPECT_NE(got.find("self = 1,\nparent = 0,\nbegin_time = (0, 2),\nbegin_delta_time = 0,\nend_time = (0, 6),\n"
                       "end_delta_time = 0\n**************************************************\n"),
              std::string::npos)
        << got;
    const qwaxXTag max = *f.obj()->data20->max_xtag_ptr;
    EXPECT_NE(got.find(Fmt("self = 2048,\nparent = 2,\nbegin_time = (0, 5),\nbegin_delta_time = 0,\nend_time = (%u, %u),\n"
                           "end_delta_time = 4294967231\n",
                           max.H, max.L)),
              std::string::npos)
        << got;
}

// The primary inputs gathered in the file's debug log: the idcode, each
// input as a 64-bit number (sign-extended) and a line break; a flag other
// than 0 or no debug log prints nothing.
TEST(RecordingDumps, DependentPrimaryInputs) {
    DumpFile f;
    f.Tree({MakeVar("a", 1, kVarWire), MakeVar("b", 2, kVarWire)});
    f.vc().begin_session(0, 10);
    f.vc().end_session();
    f.Open();
    qwrRealObject* o = f.obj();
    ASSERT_NE(o->data20->debug_log, nullptr);
    const struct {
        const char* name;
        std::vector<int32_t> inputs;
        int idcode;
        char flag;
        const char* printed;
    } rows[] = {
        {"none gathered", {}, 7, 0, "7 : \n"},
        {"two inputs", {3, 2}, 7, 0, "7 : 3, 2, \n"},
        {"negative numbers", {-1}, -2, 0, "18446744073709551614 : 18446744073709551615, \n"},
        {"a flag", {3}, 7, 1, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        o->data20->debug_log->piList = r.inputs;
        qwrtest::CaptureStd cap;
        const qwaxRC rc = o->DumpDependPI(r.idcode, r.flag);
        cap.Stop();
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(cap.err(), r.printed);
        EXPECT_EQ(cap.out(), "");
    }
    // Without the debug log.
    qwrDebugLog* log = o->data20->debug_log;
    log->piList = {3};
    o->data20->debug_log = nullptr;
    qwrtest::CaptureStd cap;
    EXPECT_EQ(o->DumpDependPI(7, 0), 0);
    cap.Stop();
    o->data20->debug_log = log;
    EXPECT_EQ(cap.err(), "");
}

}  // namespace
