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

// Files with new property values: a value shows the state its var is in
// (carried from the control event before it) and, as "begin", the distance
// to its attempt's begin that a code 27 run keeps; a control event shows its
// own time twice, its state and source, and its source string ("NULL" for
// an event without one).
TEST_P(PropDump, NewFormValuesAndControlEvents) {
    const bool seq = GetParam();
    VcFileOptions o;
    o.seq_nums = seq;
    DumpFile f(kHostOrder, o);
    f.header().fixed().set(hdr_fixed::checkpoint, 22);
    f.header().flush().set(hdr_flush::got_SVA_status, 1);
    Var v = MakeVar("p", 9, 54);
    v.extra = ExtraProperty("clk", "a |-> b", {});
    f.Tree({v});
    // Strings: 0 success, 1 failure, 2 on, 3 off, 4 kill, 5 a source.
    for (const char* s : {"success", "failure", "on", "off", "kill", "src"}) f.vc().add_string(s);
    auto event = [&](uint64_t t, uint32_t which, uint8_t byte, bool withSource, uint32_t sq) {
        PropRecord r{t, 5, which, sq};
        r.event = true;
        r.no_end = !withSource;
        r.event_byte = byte;
        return r;
    };
    f.vc().begin_session(0, 100000);
    const std::vector<PropRecord> recs = {{10, 4, 0, seq ? 40u : 0}, event(20, 3, 0x09, true, seq ? 41u : 0),
                                          {30, 25, 1, seq ? 42u : 0}, event(40, 4, 0x12, false, seq ? 43u : 0),
                                          {50, 45, 0, seq ? 44u : 0}};
    const RecordedRun run = PropRun(27, recs, f.vc().context(), true);
    f.vc().add_node(9, {{run.run}}, run.nav());
    f.vc().end_session();
    // In a session of a later time base the source string of an event is
    // still the one its end field names.
    f.vc().begin_session(200000, 300000);
    const RecordedRun later = PropRun(27, {event(200010, 2, 0x08, true, seq ? 45u : 0)}, f.vc().context(), true);
    f.vc().add_node(9, {{later.run}}, later.nav());
    f.vc().end_session();
    f.Open();
    ASSERT_EQ(f.Load({9}), 0);
    auto value = [&](int n, unsigned b, unsigned e, const char* res, const char* st, unsigned sq) {
        return Fmt("%d vc: begin: (0 %u)\tend: (0 %u)\tresult: %s\t val_status: %s", n, b, e, res, st) +
               (seq ? Fmt(" seq_num: %u\n", sq) : std::string("\n"));
    };
    auto control = [&](int n, unsigned t, const char* res, const char* st, const char* src, const char* pos,
                       unsigned sq) {
        return Fmt("%d vc: begin: (0 %u)\tend: (0 %u)\tresult: %s, val_status = %s, val_source = %s, position = %s", n,
                   t, t, res, st, src, pos) +
               (seq ? Fmt("seq_num: %u\n", sq) : std::string("\n"));
    };
    const std::string want = value(1, 10 - 4, 10, "success", "QWAX_PROP_VAL_STATE_ON", 40) +
                             control(2, 20, "off", "QWAX_PROP_VAL_STATE_OFF", "QWAX_PROP_VAL_SOURCE_HDL", "src", 41) +
                             value(3, 30 - 25, 30, "failure", "QWAX_PROP_VAL_STATE_OFF", 42) +
                             control(4, 40, "kill", "QWAX_PROP_VAL_STATE_KILL", "QWAX_PROP_VAL_SOURCE_EXT", "NULL", 43) +
                             value(5, 50 - 45, 50, "success", "QWAX_PROP_VAL_STATE_KILL", 44) +
                             control(6, 200010, "on", "QWAX_PROP_VAL_STATE_ON", "QWAX_PROP_VAL_SOURCE_HDL", "src", 45);
    EXPECT_EQ(f.Dump(9, 1), want);
}

INSTANTIATE_TEST_SUITE_P(Seq, PropDump, ::testing::Bool());

}  // namespace
