// Moving an iterator of a property var by begin times: the three search
// modes by time and by position over two nodes whose pairs tie, the
// property-table queries, and a var that is no property var.
#include <gtest/gtest.h>

#include "qwaxgen_recordings.h"
#include "traverse/trv_fixture.h"
#include "tree/extrainf.h"

namespace {

using namespace trvtest;
using qwaxgen::RecordedRun;

// Builds one recorded var whose changes carry a begin time besides their own time, loads it and
// opens an iterator on it. Construction order matters: both nodes are written before the file is
// opened, and the var is marked as a property var before its nodes load and the iterator is made.
// The constructor can't use ASSERT macros, so each test checks h itself first.
struct BeginTimeFile {
    TrvFile f{3};
    qwrPropVarExtraInf inf{};
    qwrVar* var = nullptr;
    qwrVCIterOne* h = nullptr;

    BeginTimeFile() {
        f.vc().add_string("success");
        f.vc().add_string("failure");
        f.vc().begin_session(0, 1000);
        Written w;
        w.idcode = 4;
        w.bytes = 4;
        const RecordedRun a =
            qwaxgen::PropRun(7, {{100, 90, 0}, {100, 90, 1}, {200, 150, 0}}, f.vc().context(), false);
        w.nodes.push_back(f.vc().add_node(4, {{a.run}}, a.nav()));
        // Begin 90 occurs in both nodes, so the tie spans them. Begin order also differs from time
        // order: the change at 400 begins at 120, before the 150 of the change at 200.
        const RecordedRun b = qwaxgen::PropRun(7, {{300, 90, 0}, {400, 120, 1}}, f.vc().context(), false);
        w.nodes.push_back(f.vc().add_node(4, {{b.run}}, b.nav()));
        f.vc().end_session();
        f.open(VCCTNR_FLEXIBLE);
        EXPECT_EQ(f.obj()->ReadStringTypeVC(), 0);
        var = f.var(w);
        var->extra_inf = &inf;
        // Replaces just the type bits; the other bits of inf stay.
        var->inf = (var->inf & ~QWR_VAR_INF_TYPE) | (uint32_t{QWR_VT_PROP_FIRST} << QWR_VAR_INF_TYPE_SHIFT);
        EXPECT_EQ(f.load_nodes(w).read_all(), 0);
        h = f.obj()->CreateVCTrvsHdlByVarPtr(var, 0);
    }
    ~BeginTimeFile() {
        if (h) h->qwrFree();
        f.obj()->UnloadVarExtraInf(var);
        // Members die in reverse order, inf before f, so the var must not still point at inf when
        // f is torn down.
        var->extra_inf = nullptr;
    }
    // The time of the value change the iterator stands on.
    uint64_t Here() {
        uint2 t{0, 0};
        EXPECT_EQ(h->qwrGetXTag(&t), 0);
        return U64(t);
    }
};

TEST(BeginTime, SearchModesByTimeAndPosition) {
    BeginTimeFile b;
    ASSERT_NE(b.h, nullptr);
    // Sorted pairs (begin, own time): (90,100) (90,100) (90,300) (120,400) (150,200).
    struct Row {
        const char* name;
        int kind;  // 0 next (align large), 1 previous (align small), 2 goto
        uint64_t t;
        // -1 searches by t; 0 or more starts from that position in the sorted pairs, and t is 0 in
        // those rows.
        int pos;
        qwaxRC rc;
        uint64_t begin;  // answers when rc is 0
        int pos_out;
        uint64_t here;
    };
    const Row rows[] = {
        {"goto an equal begin takes the first of the tie", 2, 90, -1, 0, 90, 0, 100},
        {"next passes every pair of the time", 0, 90, -1, 0, 120, 3, 400},
        {"previous takes the pair before the time", 1, 120, -1, 0, 90, 2, 300},
        {"previous before every pair", 1, 90, -1, -1, 0, 0, 0},
        {"goto between pairs takes the one before", 2, 130, -1, 0, 120, 3, 400},
        {"goto before every pair takes the first", 2, 10, -1, 0, 90, 0, 100},
        {"goto after every pair takes the last", 2, 1000, -1, 0, 150, 4, 200},
        {"next past the last pair", 0, 150, -1, -1, 0, 0, 0},
        {"previous from position 0", 1, 0, 0, -1, 0, 0, 0},
        {"next from position 0", 0, 0, 0, 0, 90, 1, 100},
        {"goto position 4", 2, 0, 4, 0, 150, 4, 200},
        {"next from the last position", 0, 0, 4, -1, 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        qwaxXTag t{static_cast<uint32_t>(r.t >> 32), static_cast<uint32_t>(r.t)};
        int pos = r.pos;
        // t and pos are both input and output: on success they hold the begin time and position of
        // the pair found.
        const qwaxRC rc = r.kind == 2   ? b.h->qwrGotoXTagByBeginTime(t, pos)
                          : r.kind == 0 ? b.h->qwrGotoNextVCByBeginTime(t, pos)
                                        : b.h->qwrGotoPrevVCByBeginTime(t, pos);
        ASSERT_EQ(rc, r.rc);
        // Rows that expect -1 end here, so their last three columns are not compared.
        if (rc != 0) continue;
        EXPECT_EQ(U64(uint2{t.H, t.L}), r.begin);
        EXPECT_EQ(pos, r.pos_out);
        EXPECT_EQ(b.Here(), r.here);
    }
    unsigned count = 0;
    EXPECT_EQ(b.h->qwrGetPropVarCurrElemCount(count), 0);
    EXPECT_EQ(count, 5u);
    qwaxXTag span{};
    EXPECT_EQ(b.h->qwrGetPropVarMaxEvalTimeRange(span), 0);
    // The largest gap between own time and begin time: 400 - 120 = 280, against 10, 10, 210 and 50
    // for the others.
    EXPECT_EQ(U64(uint2{span.H, span.L}), 280u);
    qwaxXTag t{0, 90};
    int pos = -1;
    EXPECT_EQ(b.h->GotoVCByBeginTime(7, t, pos), -1);  // no such kind
}

// The same var walked as no property var, and after an unload: no answer.
TEST(BeginTime, NothingToSearch) {
    BeginTimeFile b;
    ASSERT_NE(b.h, nullptr);
    const uint32_t keep = b.var->inf;
    b.var->inf &= ~QWR_VAR_INF_TYPE;
    qwaxXTag t{0, 90};
    int pos = -1;
    EXPECT_EQ(b.h->qwrGotoXTagByBeginTime(t, pos), -1);
    // Restores the type so that the next -1 comes from the unload alone. The fixture's destructor
    // then unloads a second time.
    b.var->inf = keep;
    b.f.obj()->UnloadVarExtraInf(b.var);
    EXPECT_EQ(b.h->qwrGotoXTagByBeginTime(t, pos), -1);
    // Starts at 9 so that the 0 below proves the call wrote it.
    unsigned count = 9;
    EXPECT_EQ(b.h->qwrGetPropVarCurrElemCount(count), 0);
    EXPECT_EQ(count, 0u);
}

}  // namespace
