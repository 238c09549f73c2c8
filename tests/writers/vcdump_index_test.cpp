// The detail dump of index vars (pattern 38) loaded from a qwaxgen file with
// event data: the indexed value printed by its field type (logic bytes, an
// unsigned word, string indexes inside and outside the string array), and a
// var whose byte count leaves no room for the event id prints nothing.
#include <gtest/gtest.h>

#include <string>

#include "load/event_vc_file.h"
#include "writers/vcdump_fixture.h"

namespace {

using namespace eventtest;
using dumptest::Fmt;

std::string Detail(EventVcFile& f, int idcode) {
    qwrtest::CaptureStd cap;
    EXPECT_EQ(f.obj()->DumpVarVCMemList(idcode, 1, 0), 0);
    cap.Stop();
    return cap.err();
}

TEST(IndexDump, ValuesByFieldType) {
    for (const uint32_t order : {kHostOrder, kReversedOrder}) {
        SCOPED_TRACE(order);
        EventVcFile f(order);
        f.vc().begin_session(0, 1000);
        std::vector<EventVcRecord> r(2);
        r[0].time = 3, r[0].id = 0, r[0].field = {0, 1, 3, 2};
        r[1].time = 8, r[1].id = 1, r[1].field = {1, 0, 9, 3};
        const RecordedRun run = EventVcRun(38, r, f.ctx());
        f.vc().add_node(kIndex4, {{run.run}}, run.nav());
        f.vc().end_session();
        f.Events({true, true}, {1, 2});
        f.Open(VCCTNR_FLEXIBLE);
        ASSERT_EQ(f.Load(kIndex4), 0);
        // Logic bytes: 0, 1, 2, 3 print as 0, 1, X, Z; others print nothing.
        EXPECT_EQ(Detail(f, kIndex4), "1 vc: xtag: (0 3)  event_id: 0\tvalue:01ZX\n"
                                      "2 vc: xtag: (0 8)  event_id: 1\tvalue:10Z\n");
        qwrFieldTypeMap* map = f.obj()->GetFieldTypeMapByIdcode(kField4);
        ASSERT_NE(map, nullptr);
        map->base = 25;  // unsigned 32-bit
        uint32_t w0 = 0, w1 = 0;
        std::memcpy(&w0, r[0].field.data(), 4);
        std::memcpy(&w1, r[1].field.data(), 4);
        EXPECT_EQ(Detail(f, kIndex4), Fmt("1 vc: xtag: (0 3)  event_id: 0\tvalue: %u\t\n", w0) +
                                          Fmt("2 vc: xtag: (0 8)  event_id: 1\tvalue: %u\t\n", w1));
        // String indexes: the file has one string ("label"); an index
        // outside the array is refused by the element access, and nothing
        // is printed for it.
        map->base = 19;
        // (a string index is read in the file's byte order)
        const uint32_t idx0 = order == kHostOrder ? w0 : __builtin_bswap32(w0);
        EXPECT_EQ(Detail(f, kIndex4), Fmt("*WARN* string vc idx(%u) is larger than str array size(1)\n", idx0));
        // A byte count below the event id's 8 bytes: nothing is read or
        // printed.
        map->base = 7;
        qwrVar* v = f.var(kIndex4);
        const uint32_t saved = v->byte_count;
        v->byte_count = 4;
        EXPECT_EQ(Detail(f, kIndex4).find("vc: "), std::string::npos);
        v->byte_count = saved;
    }
}

// Relation and event runs: one line per value change, numbered from 1, with
// both event ids of a relation and the type name of an event's flag byte.
TEST(EventDumps, RelationAndEventLines) {
    EventVcFile f;
    f.vc().begin_session(0, 1000);
    std::vector<EventVcRecord> rel(3), ev(3);
    rel[0].time = 5, rel[0].id = 1, rel[0].second = 2;
    rel[1].time = 5, rel[1].id = 3, rel[1].second = 0, rel[1].id_code = 3, rel[1].second_code = 1;
    rel[2].time = 70000, rel[2].id = 2, rel[2].second = 9;  // an unknown second event: no value change
    ev[0].time = 4, ev[0].id = 2, ev[0].flag = 1;
    ev[1].time = 4, ev[1].id = 3, ev[1].flag = 4;
    ev[2].time = 6, ev[2].id = 0, ev[2].flag = 0;
    const RecordedRun r = EventVcRun(37, rel, f.ctx());
    const RecordedRun e = EventVcRun(36, ev, f.ctx());
    f.vc().add_node(kRelation, {{r.run}}, r.nav());
    f.vc().add_node(kEvent, {{e.run}}, e.nav());
    f.vc().end_session();
    f.Events({true, true, true, true}, {1, 2, 3, 4});
    f.Open(VCCTNR_FLEXIBLE);
    ASSERT_EQ(f.Load(kRelation), 0);
    ASSERT_EQ(f.Load(kEvent), 0);
    EXPECT_EQ(Detail(f, kRelation), "1 vc: xtag: (0 5)  master event_id: 1\tslave event_id: 2\t\n"
                                    "2 vc: xtag: (0 5)  master event_id: 3\tslave event_id: 0\t\n");
    EXPECT_EQ(Detail(f, kEvent), "1 vc: xtag: (0 4)  event_id: 2\ttype: \"transaction\"\n"
                                 "2 vc: xtag: (0 4)  event_id: 3\ttype: \"unknown\"\n"
                                 "3 vc: xtag: (0 6)  event_id: 0\ttype: \"message\"\n");
}

}  // namespace
