// The detail dump of a loaded property var: result strings, the attempt's
// begin and the value change's time, with and without sequence numbers.
#include <string>
#include <vector>

#include "qwaxgen_recordings.h"
#include "writers/vcdump_fixture.h"

namespace {

using namespace dumptest;

const std::vector<std::string> kStrings = {"success", "failure", "vacuous"};

class PropDump : public ::testing::TestWithParam<bool> {};

TEST_P(PropDump, ResultsAndTimes) {
    const bool seq = GetParam();
    VcFileOptions o;
    o.seq_nums = seq;
    DumpFile f(kHostOrder, o);
    Var v = MakeVar("p", 9, 54);
    v.extra = ExtraProperty("clk", "a |-> b", {});
    f.Tree({v});
    for (const std::string& s : kStrings) f.vc().add_string(s);
    f.vc().begin_session(0, 100000);
    const std::vector<PropRecord> recs = {{10, 5, 0, seq ? 40u : 0}, {300, 120, 2, seq ? 41u : 0},
                                          {70000, 69999, 1, seq ? 42u : 0}};
    const RecordedRun run = PropRun(7, recs, f.vc().context(), false);
    f.vc().add_node(9, {{run.run}}, run.nav());
    f.vc().end_session();
    f.Open();
    ASSERT_EQ(f.Load({9}), 0);
    std::string want;
    for (size_t k = 0; k < recs.size(); ++k) {
        const PropRecord& r = recs[k];
        want += Fmt("%zu vc: begin: (0 %u)\tend: (0 %u)\tresult: %s", k + 1, static_cast<unsigned>(r.end),
                    static_cast<unsigned>(r.time), kStrings[r.value].c_str());
        want += seq ? Fmt(" seq_num: %u\n", r.seq) : std::string("\n");
    }
    EXPECT_EQ(f.Dump(9, 1), want);
}

INSTANTIATE_TEST_SUITE_P(Seq, PropDump, ::testing::Bool());

}  // namespace
