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

}  // namespace
