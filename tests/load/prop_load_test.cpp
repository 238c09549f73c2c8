// Property values of the new form loaded through the public calls: the
// state of a control event carries forward to the value changes after it,
// also into the next node, on both roads a load of a 2.3 file may take (on
// demand, and by session ranges through the shared build buffer).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qwaxgen_recordings.h"
#include "record_file.h"
#include "vcmem/vc_access.h"

namespace {

using namespace qwaxgen;
using namespace recordtest;

constexpr int kProp = 30;

// What a handle shows of one value change of the new form.
struct Shown {
    uint64_t t;
    std::string result;
    int state;
    int no_event;
    bool operator==(const Shown&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << "{" << s.t << " " << s.result << " state " << s.state << (s.no_event ? "" : " event") << "}";
}

PropRecord Value(uint64_t t, uint64_t end, uint32_t result) { return PropRecord{t, end, result}; }
PropRecord Event(uint64_t t, uint32_t which, uint8_t e) {
    PropRecord r{t, 5, which};
    r.event = true;
    r.event_byte = e;
    return r;
}

struct Road {
    const char* name;
    uint8_t minor;
    bool session_range;
};

TEST(NewFormProperties, EventStatesCarryIntoTheNextNodeOnEveryRoad) {
    // Strings: 0 success, 1 failure, 2 on, 3 off, 4 kill, 5 a source.
    const std::vector<std::string> strings = {"success", "failure", "on", "off", "kill", "src"};
    for (const Road& road : {Road{"on demand", 3, false}, Road{"session range", 3, true}}) {
        SCOPED_TRACE(road.name);
        StreamFile f(road.minor);
        f.header().fixed().set(hdr_fixed::checkpoint, 22);
        f.header().flush().set(hdr_flush::got_SVA_status, 1);
        f.Tree({}, [](TreeBuilder& t) {
            Var v;
            v.name = "p";
            v.type = 54;
            v.idcode = kProp;
            v.extra = ExtraProperty("clk", "a |-> b", {});
            t.var(v);
        });
        for (const std::string& s : strings) f.vc().add_string(s);
        // Session 0: a value, the property switched off (state 1, source 1),
        // a value; session 1: two values, then killed (state 2), a value.
        const std::vector<std::vector<PropRecord>> nodes = {
            {Value(10, 4, 0), Event(20, 3, 0x09), Value(30, 25, 1)},
            {Value(1010, 1000, 0), Value(1020, 1015, 1), Event(1030, 4, 0x12), Value(1040, 1035, 0)}};
        for (size_t k = 0; k < nodes.size(); ++k) {
            f.vc().begin_session(1000 * k, 1000 * k + 900);
            const RecordedRun run = PropRun(27, nodes[k], f.vc().context(), true);
            f.vc().add_node(kProp, VcSegment{{run.run}}, run.nav());
            f.vc().end_session();
        }
        f.Open(VCCTNR_FLEXIBLE);
        if (road.session_range) {
            ASSERT_EQ(f.obj()->qwrSetLoadSessionRange(1, 2), 0);
        }
        ASSERT_EQ(f.obj()->qwrUseNewPropVal(), 0);
        ASSERT_EQ(f.Load({kProp}), 0);
        // The record a handle hands out is the library's and is filled anew
        // by the next call: each is read at once.
        std::vector<Shown> got;
        qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(kProp);
        ASSERT_NE(h, nullptr);
        do {
            qwaxXTag t{0, 0};
            unsigned char* v = nullptr;
            if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&v) != 0 || !v) break;
            qwrPropVarValue2 r{};
            std::memcpy(&r, v, sizeof r);
            got.push_back({U64(t), r.result ? r.result : "", r.state, r.no_event});
        } while (got.size() < 100 && h->qwrGotoNextVC() == 0);
        h->qwrFree();
        const std::vector<Shown> want = {{10, "success", 0, 1},   {20, "off", 1, 0},      {30, "failure", 1, 1},
                                         {1010, "success", 1, 1}, {1020, "failure", 1, 1}, {1030, "kill", 2, 0},
                                         {1040, "success", 2, 1}};
        EXPECT_EQ(got, want);
    }
}

}  // namespace
