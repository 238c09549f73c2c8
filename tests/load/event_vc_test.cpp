// Event (36), relation (37) and index (38) runs in whole qwaxgen files with
// event data: listed, loaded (slots 16, 19) and walked (slot 46) through the
// reader object, in both containers. Only value changes that name known
// events stay; an emptied node leaves its container; vars of the stream
// delta-time table take their events' times.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decode/decode_fixture.h"
#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwaxgen_events.h"
#include "qwaxgen_recordings.h"
#include "qwaxgen_sidetables.h"
#include "qwaxgen_tree.h"
#include "qwrEventData.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/test_support.h"
#include "tree/fieldtypes.h"
#include "event_vc_file.h"
#include "vcmem/vc_container.h"

namespace {

using namespace qwaxgen;
using namespace eventtest;
using qwaxgen::EventVcRecord;


Bytes EventValue(uint64_t id, uint8_t flag) {
    Bytes b(9);
    const uint32_t lo = static_cast<uint32_t>(id), hi = static_cast<uint32_t>(id >> 32);
    std::memcpy(b.data(), &lo, 4);
    std::memcpy(b.data() + 4, &hi, 4);
    b[8] = flag;
    return b;
}
// What qwrGetVC hands out for an event: three host words.
Bytes EventWords(uint64_t id, uint8_t flag) {
    const uint32_t w[3] = {static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32), flag};
    return Bytes(reinterpret_cast<const uint8_t*>(w), reinterpret_cast<const uint8_t*>(w) + 12);
}
Bytes Ids(uint64_t a, uint64_t b) {
    Bytes out = EventValue(a, 0);
    out.resize(8);
    const Bytes second = EventValue(b, 0);
    out.insert(out.end(), second.begin(), second.begin() + 8);
    return out;
}

EventVcRecord Ev(uint64_t t, uint64_t id, uint8_t flag, uint32_t seq = 0, int code = -1) {
    EventVcRecord r;
    r.time = t;
    r.id = id;
    r.flag = flag;
    r.seq = seq;
    r.id_code = code;
    return r;
}

struct Kind {
    const char* name;
    VCCTNRType kind;
};
const Kind kKinds[] = {{"flexible", VCCTNR_FLEXIBLE}, {"avl", VCCTNR_AVL}};

// A node promising 10 value changes of which 7 name stored events: the node
// counts 7 and its run holds them exactly, with their times and sequence
// numbers.
TEST(EventRuns, OnlyKnownEventsStayAndTheNodeBecomesExact) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        VcFileOptions o;
        o.seq_nums = true;
        EventVcFile f(kHostOrder, o);
        f.vc().begin_session(0, 1000);
        // Ids 0-6 stored, 7 announced (kept), 8 and 20 beyond (skipped).
        std::vector<EventVcRecord> recs = {Ev(10, 0, 1, 1), Ev(12, 20, 2, 2), Ev(15, 1, 3, 3),  Ev(15, 2, 4, 4),
                                           Ev(30, 8, 5, 5), Ev(31, 3, 6, 6),  Ev(40, 9, 7, 7),  Ev(50, 4, 8, 8),
                                           Ev(60, 5, 9, 9), Ev(70, 6, 10, 10)};
        const RecordedRun run = EventVcRun(36, recs, f.ctx());
        f.vc().add_node(kEvent, {{run.run}}, run.nav());
        f.vc().end_session();
        f.Events({true, true, true, true, true, true, true}, {1, 2, 3, 4, 5, 6, 7});
        f.Open(k.kind);
        ASSERT_EQ(f.Load(kEvent), 0);
        const std::vector<Elem> got = f.Stored(kEvent);
        const std::vector<size_t> kept = {0, 2, 3, 5, 7, 8, 9};
        ASSERT_EQ(got.size(), kept.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(got[i].t, recs[kept[i]].time);
            EXPECT_EQ(got[i].v, EventValue(recs[kept[i]].id, recs[kept[i]].flag));
            EXPECT_EQ(got[i].seq, recs[kept[i]].seq);
        }
        const auto nodes = f.Nodes(kEvent);
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].count, 7u);
        const auto walk = f.Walk(kEvent, 12);
        ASSERT_EQ(walk.size(), 7u);
        EXPECT_EQ(walk[1].first, 15u);
        EXPECT_EQ(walk[1].second, EventWords(1, 3));
        EXPECT_EQ(walk[6].second, EventWords(6, 10));
    }
}

// A node none of whose events is known leaves its container; the next node
// of the var loads as if it were the only one.
TEST(EventRuns, ANodeOfUnknownEventsIsDeleted) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        EventVcFile f;
        f.vc().begin_session(0, 1000);
        const RecordedRun gone = EventVcRun(36, {Ev(10, 5, 0), Ev(20, 6, 0)}, f.ctx());
        f.vc().add_node(kEvent, {{gone.run}}, gone.nav());
        f.vc().end_session();
        f.vc().begin_session(1000, 2000);
        const RecordedRun stays = EventVcRun(36, {Ev(1100, 0, 1), Ev(1200, 1, 2)}, f.ctx());
        f.vc().add_node(kEvent, {{stays.run}}, stays.nav());
        f.vc().end_session();
        f.Events({true, true}, {1, 2});
        f.Open(k.kind);
        ASSERT_EQ(f.Load(kEvent), 0);
        const auto nodes = f.Nodes(kEvent);
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].count, 2u);
        const auto walk = f.Walk(kEvent, 12);
        ASSERT_EQ(walk.size(), 2u);
        EXPECT_EQ(walk[0].first, 1100u);
        EXPECT_EQ(walk[1].second, EventWords(1, 2));
        // A second load leaves the loaded var alone.
        EXPECT_EQ(f.obj()->qwrLoadSignals(), 0);
        EXPECT_EQ(f.Walk(kEvent, 12).size(), 2u);
    }
}

// An event announced but not written yet makes a value change and one
// placeholder, however often it is named.
TEST(EventRuns, AnUnwrittenEventGetsOnePlaceholder) {
    EventVcFile f;
    f.vc().begin_session(0, 1000);
    const RecordedRun run = EventVcRun(36, {Ev(10, 0, 1), Ev(20, 1, 7), Ev(30, 1, 8)}, f.ctx());
    f.vc().add_node(kEvent, {{run.run}}, run.nav());
    f.vc().end_session();
    f.Events({true, false}, {1, 0});
    f.Open(VCCTNR_FLEXIBLE);
    ASSERT_EQ(f.Load(kEvent), 0);
    const std::vector<Elem> got = f.Stored(kEvent);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].v, EventValue(1, 7));
    qwrEventDataElem* rec = nullptr;
    ASSERT_EQ(f.obj()->GetEventDataById(1, rec), 0);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->end_id, QWR_EVENT_END_UNKNOWN);
    EXPECT_EQ(rec->begin_time.L, 20u) << "the first record's time and flag stay";
    EXPECT_EQ(rec->type, 7u);
    EXPECT_EQ(rec->owner_idcode, static_cast<int32_t>(kEvent));
}

// Ids of every width, an 8-byte id in a file of reversed byte order, and a
// repeat record (H = 0x40 without sequence numbers) continuing the run.
TEST(EventRuns, IdWidthsByteOrderAndRepeatRecords) {
    for (uint32_t order : {kHostOrder, kReversedOrder}) {
        SCOPED_TRACE(order);
        EventVcFile f(order);
        f.vc().begin_session(0, 1000);
        std::vector<EventVcRecord> recs = {Ev(10, 1, 1, 0, 0), Ev(20, 2, 2, 0, 1), Ev(25, 3, 1, 0, 2),
                                           Ev(40, 4, 2, 0, 3)};
        recs.push_back(EventRepeat(20));
        const RecordedRun run = EventVcRun(36, recs, f.ctx());
        f.vc().add_node(kEvent, {{run.run}}, run.nav());
        f.vc().end_session();
        f.Events({true, true, true, true, true}, {1, 2, 3, 4, 5});
        f.Open(VCCTNR_FLEXIBLE);
        ASSERT_EQ(f.Load(kEvent), 0);
        const std::vector<Elem> got = f.Stored(kEvent);
        ASSERT_EQ(got.size(), 24u);
        EXPECT_EQ(got[3].v, EventValue(4, 2)) << "the 8-byte id in host order";
        // The repeat continues the last two values at the last two intervals.
        EXPECT_EQ(got[4].t, 45u);
        EXPECT_EQ(got[5].t, 60u);
        EXPECT_EQ(got[4].v, EventValue(3, 1));
        EXPECT_EQ(got[5].v, EventValue(4, 2));
    }
}

// Vars of the stream delta-time table take their events' times; the node
// follows them, and with a view window set the node before it is pulled
// back to its new start.
TEST(EventRuns, WriteBackTimesAndTheViewWindow) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        EventVcFile f;
        f.vc().begin_session(0, 1000);
        const RecordedRun a = EventVcRun(36, {Ev(10, 0, 1), Ev(20, 1, 1)}, f.ctx());
        f.vc().add_node(kEvent, {{a.run}}, a.nav());
        f.vc().end_session();
        f.vc().begin_session(1000, 2000);
        // Events 2, 4 and 3 (not stored: 5) at 300, 900 and 500.
        const RecordedRun b = EventVcRun(36, {Ev(1100, 2, 1), Ev(1200, 4, 1), Ev(1300, 5, 1), Ev(1400, 3, 1)}, f.ctx());
        f.vc().add_node(kEvent, {{b.run}}, b.nav());
        f.vc().end_session();
        f.Events({true, true, true, true, true, false}, {100, 700, 300, 500, 900, 0});
        f.WriteBack({kEvent});
        f.Open(k.kind);
        qwaxXTag lo{0, 0}, hi{0, 1900};
        ASSERT_EQ(f.obj()->qwrSetViewWindow(&lo, &hi), 0);
        ASSERT_EQ(f.Load(kEvent), 0);
        const std::vector<Elem> got = f.Stored(kEvent);
        ASSERT_EQ(got.size(), 5u);
        const uint64_t want[] = {100, 700, 300, 900, 500};
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(got[i].t, want[i]) << i;
        const auto nodes = f.Nodes(kEvent);
        ASSERT_EQ(nodes.size(), 2u);
        // The second node: first and last known event (the unstored one is
        // skipped); the first node, which ended at 700, ends at 300 now.
        EXPECT_EQ(nodes[1].start, 300u);
        EXPECT_EQ(nodes[1].close, 500u);
        EXPECT_EQ(nodes[0].close, 300u);
        EXPECT_EQ(nodes[0].start, 100u);
    }
}

// Relations: both ids must be known; widths from the header (H = 0x0D: an
// 8-byte first id and a 2-byte second id).
TEST(RelationRuns, BothEventsMustBeKnown) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        EventVcFile f;
        f.vc().begin_session(0, 1000);
        std::vector<EventVcRecord> recs(4);
        recs[0].time = 5, recs[0].id = 1, recs[0].second = 2;
        recs[1].time = 6, recs[1].id = 2, recs[1].second = 40;  // second unknown
        recs[2].time = 9, recs[2].id = 3, recs[2].second = 0, recs[2].id_code = 3, recs[2].second_code = 1;
        recs[3].time = 300, recs[3].id = 50, recs[3].second = 1;  // first unknown
        const RecordedRun run = EventVcRun(37, recs, f.ctx());
        f.vc().add_node(kRelation, {{run.run}}, run.nav());
        f.vc().end_session();
        f.Events({true, true, true, true}, {1, 2, 3, 4});
        f.Open(k.kind);
        ASSERT_EQ(f.Load(kRelation), 0);
        const std::vector<Elem> got = f.Stored(kRelation);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].t, 5u);
        EXPECT_EQ(got[0].v, Ids(1, 2));
        EXPECT_EQ(got[1].t, 9u);
        EXPECT_EQ(got[1].v, Ids(3, 0));
        EXPECT_EQ(f.Nodes(kRelation).at(0).count, 2u);
    }
}

// Relation and index runs of a file whose shifted time tag and records lie
// above 2^32: their times run from 0 (not from the tag), in full 64 bits;
// records at equal times, a jump of more than 2^32 and sequence numbers
// follow each other as written.
TEST(RelationRuns, TimesAboveTwoTo32RunFromZero) {
    const uint64_t g = uint64_t{1} << 32;
    VcFileOptions o;
    o.seq_nums = true;
    EventVcFile f(kHostOrder, o);
    f.header().extend_close().set_xtag(hdr_xclose::shifted_xtag, 1, 3);
    f.vc().begin_session(g + 5, 3 * g);
    std::vector<EventVcRecord> rel(4), idx(3);
    rel[0].time = g + 5, rel[0].id = 1, rel[0].second = 2, rel[0].seq = 1;
    rel[1].time = g + 5, rel[1].id = 2, rel[1].second = 3, rel[1].seq = 2;
    rel[2].time = g + 6, rel[2].id = 9, rel[2].second = 3, rel[2].seq = 3;  // unknown first event
    rel[3].time = 3 * g - 1, rel[3].id = 0, rel[3].second = 1, rel[3].seq = 0xFFFFFFFF;
    idx[0].time = g + 5, idx[0].id = 3, idx[0].field = {1, 2, 3, 4}, idx[0].seq = 4;
    idx[1].time = g + 5, idx[1].id = 2, idx[1].field = {0xFF, 0, 0, 0x80}, idx[1].seq = 5;
    idx[2].time = 3 * g - 1, idx[2].id = 1, idx[2].field = {9, 9, 9, 9}, idx[2].id_code = 3, idx[2].seq = 6;
    const RecordedRun r = EventVcRun(37, rel, f.ctx());
    const RecordedRun x = EventVcRun(38, idx, f.ctx());
    f.vc().add_node(kRelation, {{r.run}}, r.nav());
    f.vc().add_node(kIndex4, {{x.run}}, x.nav());
    f.vc().end_session();
    f.Events({true, true, true, true}, {1, 2, 3, 4});
    f.Open(VCCTNR_FLEXIBLE);
    ASSERT_EQ(f.Load(kRelation), 0);
    ASSERT_EQ(f.Load(kIndex4), 0);
    const std::vector<Elem> got = f.Stored(kRelation);
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0, k = 0; i < rel.size(); ++i) {
        if (i == 2) continue;
        SCOPED_TRACE(i);
        EXPECT_EQ(got[k].t, rel[i].time);
        EXPECT_EQ(got[k].seq, rel[i].seq);
        EXPECT_EQ(got[k].v, Ids(rel[i].id, rel[i].second));
        ++k;
    }
    const std::vector<Elem> gi = f.Stored(kIndex4);
    ASSERT_EQ(gi.size(), 3u);
    for (size_t i = 0; i < idx.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(gi[i].t, idx[i].time);
        EXPECT_EQ(gi[i].seq, idx[i].seq);
        Bytes want = EventValue(idx[i].id, 0);
        want.resize(8);
        want.insert(want.end(), idx[i].field.begin(), idx[i].field.end());
        EXPECT_EQ(gi[i].v, want);
    }
}

// Index vars: the value is the id and the field bytes as stored (4 bytes;
// none for a field of no size); a field without a valid size and an index
// var without extra information are refused.
TEST(IndexRuns, FieldBytesFollowTheId) {
    EventVcFile f(kReversedOrder);
    f.vc().begin_session(0, 1000);
    std::vector<EventVcRecord> r4(3), r0(2);
    r4[0].time = 3, r4[0].id = 0, r4[0].field = {1, 2, 3, 4};
    r4[1].time = 4, r4[1].id = 9, r4[1].field = {5, 6, 7, 8};  // unknown
    r4[2].time = 8, r4[2].id = 1, r4[2].field = {9, 10, 11, 12};
    r0[0].time = 1, r0[0].id = 1;
    r0[1].time = 2, r0[1].id = 0;
    const RecordedRun a = EventVcRun(38, r4, f.ctx());
    const RecordedRun b = EventVcRun(38, r0, f.ctx());
    f.vc().add_node(kIndex4, {{a.run}}, a.nav());
    f.vc().add_node(kIndex0, {{b.run}}, b.nav());
    f.vc().add_node(kNoExtra, {{b.run}}, b.nav());
    f.vc().end_session();
    f.Events({true, true}, {1, 2});
    f.Open(VCCTNR_FLEXIBLE);
    ASSERT_EQ(f.Load(kIndex4), 0);
    const std::vector<Elem> got = f.Stored(kIndex4);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(f.var(kIndex4)->byte_count, 12u);
    Bytes want = EventValue(1, 0);
    want.resize(8);
    want.insert(want.end(), {9, 10, 11, 12});
    EXPECT_EQ(got[1].v, want);
    ASSERT_EQ(f.Load(kIndex0), 0);
    EXPECT_EQ(f.var(kIndex0)->byte_count, 8u);
    EXPECT_EQ(f.Stored(kIndex0).size(), 2u);
    // A field of no valid size.
    EXPECT_NE(f.Load(kNoExtra), 0);
    // No extra information.
    qwrVar* v = f.var(kNoExtra);
    void* saved = v->extra_inf;
    v->extra_inf = nullptr;
    EXPECT_NE(f.obj()->qwrLoadSignals(), 0);
    v->extra_inf = saved;
}

}  // namespace
