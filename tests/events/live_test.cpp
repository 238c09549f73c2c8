// Events of a file still being written: a writer process holding the lock
// adds to the event companions; the reader sees an unconfirmed event, then
// its placeholder from the unfinished-events list, then the stored record.
#include <string>
#include <vector>

#include "event_fixture.h"
#include "file/open_test_util.h"
#include "file/opendata.h"
#include "sys/memory.h"

namespace {

using namespace eventtest;

EventRecord Event(int64_t id, uint64_t begin) {
    EventRecord r;
    r.id = id;
    r.owner = 1;
    r.begin = begin;
    r.dense = {Le({1, 2, 3, 4})};
    return r;
}

qwaxRC ReadUnfinished(qwrDisk& d) {
    qwrSyncControlGuard lock(&d);
    return d.ReadUnfinishEventData();
}

TEST(LiveEvents, UnconfirmedThenPlaceholderThenStored) {
    LiveEvents live;
    qwrDisk d(live.path().c_str(), 0, nullptr, 0, 1);
    ASSERT_EQ(d.openRC, 0);
    ASSERT_EQ(d.ReadTree(), 0);
    d.data20->events->field_form = TestForm;
    qwrEventDataElem* e = nullptr;
    EXPECT_EQ(d.GetEventDataById(0, e), -30);
    EXPECT_EQ(ReadUnfinished(d), 0) << "mark 0: nothing to read";

    // The writer lists event 0 as unfinished (with a call stack and a
    // relation) and changes the mark.
    {
        Header20 h = live.header();
        h.flush().set(hdr_flush::need_read_unfinish_event_data, 1);
        EventRecord u = Event(0, 50);
        u.relations = {{1, 2, 3, std::string("r")}};
        opentest::Writer w(live.lock(), 50, [&] {
            WriteCompanion(live.path(), ".unfinish_event_data", h, MakeUnfinishedEventList({u}, kHostOrder));
            opentest::RewriteHeader(live.path(), h);
        });
        ASSERT_EQ(d.SynchronizeHeader(), 0);
        EXPECT_EQ(w.Finish(), 0);
    }
    ASSERT_EQ(ReadUnfinished(d), 0);
    ASSERT_EQ(d.GetEventDataById(0, e), 0);
    EXPECT_EQ(e->end_id, QWR_EVENT_END_UNKNOWN);
    EXPECT_EQ(U64(e->begin_time), 50u);
    EXPECT_EQ(U64(e->end_time), 50u);
    ASSERT_EQ(e->relation_count, 1u);
    EXPECT_EQ(Str(e->relations[0].name), "r");
    ASSERT_NE(e->dense_values, nullptr);
    EXPECT_EQ(Bytes(e->dense_values[0], e->dense_values[0] + 4), Le({1, 2, 3, 4}));
    int64_t pos = 0;
    EXPECT_EQ(d.GetEventDataLogUOffById(0, pos), -30) << "still unconfirmed";

    // Read again under an unchanged mark: the companion is not read (its
    // new content would change the begin time).
    WriteCompanion(live.path(), ".unfinish_event_data", live.header(),
                   MakeUnfinishedEventList({Event(0, 51)}, kHostOrder));
    ASSERT_EQ(ReadUnfinished(d), 0);
    ASSERT_EQ(d.GetEventDataById(0, e), 0);
    EXPECT_EQ(U64(e->begin_time), 50u);

    // The writer stores event 0 and raises the count: the placeholder goes.
    {
        Header20 h = live.header();
        h.flush().set(hdr_flush::need_read_unfinish_event_data, 1);
        h.close().set(hdr_close::event_count, 2);
        opentest::Writer w(live.lock(), 50, [&] {
            const PlainEventArea a = MakePlainEventArea({Event(0, 60)}, kHostOrder);
            WriteCompanion(live.path(), ".event_vc_data", h, a.bytes);
            WriteCompanion(live.path(), ".event_data_off", h, EventOffsetEntries({a.positions[0], -1}, kHostOrder));
            opentest::RewriteHeader(live.path(), h);
        });
        ASSERT_EQ(d.SynchronizeHeader(), 0);
        EXPECT_EQ(w.Finish(), 0);
    }
    ASSERT_EQ(d.GetEventDataById(0, e), 0);
    EXPECT_EQ(e->end_id, 0);
    EXPECT_EQ(U64(e->begin_time), 60u);
    EXPECT_EQ(e->relations, nullptr);
    EXPECT_EQ(d.GetEventDataById(1, e), -30);
}

// A body larger than the first buffer replaces it by one of its size.
TEST(LiveEvents, LargeUnfinishedBody) {
    LiveEvents live;
    EventRecord u = Event(0, 5);
    u.relations = {{1, 0, 0, std::string(2999950, 'x')}};
    const Bytes list = MakeUnfinishedEventList({u}, kHostOrder);
    ASSERT_GT(list.size(), 3000000u - 100);
    Header20 h = live.header();
    h.flush().set(hdr_flush::need_read_unfinish_event_data, 7);
    WriteCompanion(live.path(), ".unfinish_event_data", h, list);
    opentest::RewriteHeader(live.path(), h);
    qwrDisk d(live.path().c_str(), 0, nullptr, 0, 1);
    ASSERT_EQ(d.openRC, 0);
    ASSERT_EQ(d.ReadTree(), 0);
    d.data20->events->field_form = TestForm;
    ASSERT_EQ(ReadUnfinished(d), 0);
    qwrEventDataElem* e = nullptr;
    ASSERT_EQ(d.GetEventDataById(0, e), 0);
    ASSERT_EQ(e->relation_count, 1u);
    EXPECT_EQ(std::string(e->relations[0].name).size(), 2999950u);
}

}  // namespace

namespace {

using namespace eventtest;

// The unfinished-events list read after each change of the mark: an empty
// list, entries of stored events skipped, frames named by the call-stack
// string table, dense values kept and sparse fields replaced on a re-read,
// a frame outside the string table refused.
TEST(LiveEvents, UnfinishedListReadsAndRereads) {
    LiveEvents live;
    CallStackSpec plan;
    plan.names = {"x.c", "y.c"};
    const LiveCallStacks cs = MakeLiveCallStacks(live.header(), plan);
    WriteBytes(live.path() + ".call_stack", cs.call_stack);
    Header20 h = live.header();
    h.flush().set(hdr_flush::has_call_stack, 1).set(hdr_flush::need_read_unfinish_event_data, 1);
    opentest::RewriteHeader(live.path(), h);
    qwrDisk d(live.path().c_str(), 0, nullptr, 0, 1);
    ASSERT_EQ(d.openRC, 0);
    ASSERT_EQ(d.ReadTree(), 0);
    d.data20->events->field_form = TestForm;
    qwrEventDataState& ev = *d.data20->events;
    auto next = [&](uint8_t mark, const std::vector<EventRecord>& list) {
        h.flush().set(hdr_flush::need_read_unfinish_event_data, mark);
        WriteCompanion(live.path(), ".unfinish_event_data", h, MakeUnfinishedEventList(list, kHostOrder));
        opentest::RewriteHeader(live.path(), h);
        EXPECT_EQ(d.SynchronizeHeader(), 0);
        return ReadUnfinished(d);
    };

    // Only the end of the list: nothing made, the mark remembered.
    ASSERT_EQ(ReadUnfinished(d), 0);
    EXPECT_EQ(ev.elem_table_made ? sysHashCount(&ev.elem_table) : 0, 0);
    EXPECT_EQ(ev.unfinished_mark, 1);

    // Event 0 stored; event 1 unfinished with both stacks and values.
    const PlainEventArea a = MakePlainEventArea({Event(0, 60)}, kHostOrder);
    WriteCompanion(live.path(), ".event_vc_data", h, a.bytes);
    WriteCompanion(live.path(), ".event_data_off", h, EventOffsetEntries({a.positions[0], -1, -1}, kHostOrder));
    h.close().set(hdr_close::event_count, 3);
    EventRecord u1 = Event(1, 70);
    u1.type = 1;
    u1.frames_begin = std::vector<EventFrame>{{1, 5}, {0, 8}};
    u1.frames_end = std::vector<EventFrame>{{0, 6}};
    u1.sparse = {{100, false, Le({7, 0, 0, 0})}};
    ASSERT_EQ(next(2, {Event(0, 99), u1}), 0);
    qwrEventDataElem* e = nullptr;
    ASSERT_EQ(d.GetEventDataById(0, e), 0);
    EXPECT_EQ(U64(e->begin_time), 60u) << "a stored record stays";
    ASSERT_EQ(d.GetEventDataById(1, e), 0);
    EXPECT_EQ(e->end_id, QWR_EVENT_END_UNKNOWN);
    EXPECT_EQ(e->callstack_flags, 4 | 8);
    const auto* stacks = static_cast<const qwrEventCallStackData*>(e->callstack);
    ASSERT_NE(stacks, nullptr);
    ASSERT_EQ(stacks->begin_count, 2u);
    EXPECT_EQ(Str(stacks->begin_frames[0].file_name), "y.c");
    EXPECT_EQ(stacks->begin_frames[0].line_no, 5u);
    ASSERT_EQ(stacks->end_count, 1u);
    EXPECT_EQ(Str(stacks->end_frames[0].file_name), "x.c");
    qwaxEventCallStack* frames = nullptr;
    unsigned n = 0;
    ASSERT_EQ(d.GetEventCallStackByEventId(1, frames, n), 0);
    EXPECT_EQ(frames, stacks->begin_frames);
    EXPECT_EQ(n, 2u);

    // Read again: the dense value stays, the sparse fields are replaced.
    EventRecord again = Event(1, 70);
    again.dense = {Le({9, 9, 9, 9})};
    again.sparse = {{101, false, Le({1, 2})}, {105, false, {}}};
    ASSERT_EQ(next(3, {again}), 0);
    ASSERT_EQ(d.GetEventDataById(1, e), 0);
    EXPECT_EQ(Bytes(e->dense_values[0], e->dense_values[0] + 4), Le({1, 2, 3, 4}));
    ASSERT_EQ(e->sparse_count, 2u);
    EXPECT_EQ(e->sparse_fields[0].field_idcode, 101);
    EXPECT_EQ(e->callstack, nullptr) << "read as another kind: no stacks of the type-1 form";

    // A frame outside the string table fails the read; the mark stays.
    EventRecord bad = Event(2, 80);
    bad.type = 2;
    bad.frames_begin = std::vector<EventFrame>{{2, 1}};
    EXPECT_EQ(next(4, {bad}), -1);
    EXPECT_EQ(ev.unfinished_mark, 3);
}

}  // namespace

namespace {

using namespace eventtest;

// An unfinished event whose offset entry the writer has not written yet (its
// id at or beyond the entries of ".event_data_off"): the lookup by id fails
// for it, yet a second list after a new mark must update the placeholder the
// first list made, not make a second record of the same id that the table
// refuses (its values lost, the record and its arrays never released).
TEST(LiveEvents, UnfinishedEventWithoutAnEntryIsUpdatedOnReread) {
    LiveEvents live;
    Header20 h = live.header();
    qwrDisk d(live.path().c_str(), 0, nullptr, 0, 1);
    ASSERT_EQ(d.openRC, 0);
    ASSERT_EQ(d.ReadTree(), 0);
    d.data20->events->field_form = TestForm;
    qwrEventDataState& ev = *d.data20->events;
    auto next = [&](uint8_t mark, const std::vector<EventRecord>& list) {
        h.flush().set(hdr_flush::need_read_unfinish_event_data, mark);
        WriteCompanion(live.path(), ".unfinish_event_data", h, MakeUnfinishedEventList(list, kHostOrder));
        opentest::RewriteHeader(live.path(), h);
        EXPECT_EQ(d.SynchronizeHeader(), 0);
        return ReadUnfinished(d);
    };
    auto held = [&](int64_t id) -> const qwrEventDataElem* {
        qwrEventDataElem probe{};
        probe.id = id;
        return ev.elem_table_made ? static_cast<const qwrEventDataElem*>(sysHashFind(&ev.elem_table, &probe))
                                  : nullptr;
    };

    // Event 1 (the count is 1, the companion holds one entry) and event 0.
    EventRecord first = Event(1, 70);
    first.sparse = {{100, false, Le({7, 0, 0, 0})}};
    ASSERT_EQ(next(1, {Event(0, 40), first}), 0);
    qwrEventDataElem* e = nullptr;
    EXPECT_EQ(d.GetEventDataById(1, e), -1) << "no entry of id 1 written yet";
    ASSERT_NE(held(1), nullptr);
    EXPECT_EQ(U64(held(1)->begin_time), 70u);
    EXPECT_EQ(sysHashCount(&ev.elem_table), 2);

    // The writer lists both again with new contents.
    EventRecord again = Event(1, 75);
    again.dense = {Le({9, 9, 9, 9})};
    again.sparse = {{101, false, Le({1, 2})}, {105, false, {}}};
    again.relations = {{1, 2, 3, std::string("n")}};
    ASSERT_EQ(next(2, {Event(0, 41), again}), 0);
    EXPECT_EQ(sysHashCount(&ev.elem_table), 2) << "one record per id";
    const qwrEventDataElem* r = held(1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->end_id, QWR_EVENT_END_UNKNOWN);
    EXPECT_EQ(U64(r->begin_time), 75u);
    ASSERT_NE(r->dense_values, nullptr);
    EXPECT_EQ(Bytes(r->dense_values[0], r->dense_values[0] + 4), Le({1, 2, 3, 4})) << "a held dense value stays";
    ASSERT_EQ(r->sparse_count, 2u);
    EXPECT_EQ(r->sparse_fields[0].field_idcode, 101);
    ASSERT_EQ(r->relation_count, 1u);
    EXPECT_EQ(Str(r->relations[0].name), "n");
    ASSERT_EQ(d.GetEventDataById(0, e), 0);
    EXPECT_EQ(U64(e->begin_time), 41u) << "a placeholder with an entry is updated as well";
}

}  // namespace

namespace {

using namespace eventtest;

// Blocks of a file being written: the layout is read from the event
// companion after its birth time, and read again once the writer has added
// blocks; an entry naming a block the header does not count yet is an
// unconfirmed event.
TEST(LiveEvents, BlocksOfTheCompanionFollowTheWriter) {
    LiveEvents live;
    Header20 h = live.header();
    auto rec = [](int64_t id, uint64_t begin) {
        EventRecord r = Event(id, begin);
        r.end = begin + 3;
        r.end_id = id + 100;
        return r;
    };
    h.flush().set(hdr_flush::total_event_data_blk_count, 1);
    h.close().set(hdr_close::event_count, 3);
    WriteCompanion(live.path(), ".event_vc_data", h, MakeBlockEventArea({{rec(0, 10), rec(1, 11)}}, h));
    WriteCompanion(live.path(), ".event_data_off", h, EventOffsetEntries({0, 0, 1}, kHostOrder));
    opentest::RewriteHeader(live.path(), h);
    qwrDisk d(live.path().c_str(), 0, nullptr, 0, 1);
    ASSERT_EQ(d.openRC, 0);
    ASSERT_EQ(d.ReadTree(), 0);
    d.data20->events->field_form = TestForm;
    qwrEventDataElem* e = nullptr;
    ASSERT_EQ(d.GetEventDataById(1, e), 0);
    EXPECT_EQ(e->id, 1);
    EXPECT_EQ(U64(e->begin_time), 11u);
    EXPECT_EQ(e->end_id, 101);
    EXPECT_EQ(d.GetEventDataById(2, e), -30) << "block 1 is not counted yet";

    // The writer adds a second block.
    {
        Header20 g = h;
        g.flush().set(hdr_flush::total_event_data_blk_count, 2);
        opentest::Writer w(live.lock(), 50, [&] {
            WriteCompanion(live.path(), ".event_vc_data", g,
                           MakeBlockEventArea({{rec(0, 10), rec(1, 11)}, {rec(2, 12)}}, g));
            opentest::RewriteHeader(live.path(), g);
        });
        ASSERT_EQ(d.SynchronizeHeader(), 0);
        EXPECT_EQ(w.Finish(), 0);
    }
    ASSERT_EQ(d.GetEventDataById(2, e), 0);
    EXPECT_EQ(e->id, 2);
    EXPECT_EQ(U64(e->end_time), 15u);
    ASSERT_EQ(d.GetEventDataById(100, e), -1) << "beyond the event count";
    ASSERT_EQ(d.GetEventDataById(0, e), 0);
    EXPECT_EQ(U64(e->begin_time), 10u);
}

}  // namespace

namespace {

using namespace eventtest;

// An unfinished event whose call stack holds no frames answers an empty
// stack: its frames are in the record already, and nothing is decoded from
// the call-stack data (whose offset 0 belongs to no stack of this event).
TEST(LiveEvents, UnfinishedCallStackWithoutFrames) {
    LiveEvents live;
    CallStackSpec plan;
    plan.names = {"x.c"};
    const LiveCallStacks cs = MakeLiveCallStacks(live.header(), plan);
    WriteBytes(live.path() + ".call_stack", cs.call_stack);
    Header20 h = live.header();
    h.flush().set(hdr_flush::has_call_stack, 1);
    qwrDisk d(live.path().c_str(), 0, nullptr, 0, 1);
    ASSERT_EQ(d.openRC, 0);
    ASSERT_EQ(d.ReadTree(), 0);
    d.data20->events->field_form = TestForm;
    uint8_t mark = 0;
    auto next = [&](const EventRecord& u) {
        h.flush().set(hdr_flush::need_read_unfinish_event_data, ++mark);
        WriteCompanion(live.path(), ".unfinish_event_data", h, MakeUnfinishedEventList({u}, kHostOrder));
        opentest::RewriteHeader(live.path(), h);
        EXPECT_EQ(d.SynchronizeHeader(), 0);
        return ReadUnfinished(d);
    };
    struct Row {
        const char* what;
        uint8_t type;
        std::optional<std::vector<EventFrame>> begin, end;
    };
    const std::vector<Row> rows = {
        {"one stack, no frames", 2, std::vector<EventFrame>{}, std::nullopt},
        {"type 1: begin stack without frames, end stack with one", 1, std::vector<EventFrame>{},
         std::vector<EventFrame>{{0, 3}}},
        {"one stack with a frame, then none again", 2, std::vector<EventFrame>{{0, 9}}, std::nullopt},
        {"one stack, no frames again", 2, std::vector<EventFrame>{}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EventRecord u = Event(0, 20);
        u.type = row.type;
        u.frames_begin = row.begin;
        u.frames_end = row.end;
        ASSERT_EQ(next(u), 0);
        qwaxEventCallStack* frames = nullptr;
        unsigned n = 99;
        qwrtest::CaptureStd quiet;
        const qwaxRC rc = d.GetEventCallStackByEventId(0, frames, n);
        quiet.Stop();
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(n, row.begin->size());
        if (!row.begin->empty()) {
            ASSERT_NE(frames, nullptr);
            EXPECT_EQ(Str(frames[0].file_name), "x.c");
            EXPECT_EQ(frames[0].line_no, (*row.begin)[0].line);
        }
    }
}

}  // namespace

namespace {

using namespace eventtest;

// The writer appends ".call_stack" a triple at a time, so a read may find
// the last triple cut off at any byte. Read after every byte the companion
// grows by, the string table ends with each name once and in order, the
// layout with each block once, and the frames of a stack name the files the
// writer meant.
TEST(LiveEvents, CallStackCompanionReadAsItGrows) {
    LiveEvents live;
    CallStackSpec plan;
    plan.names = {"a.c", "b.c", "c.c"};
    plan.name_chunks = {2, 1};
    plan.stacks = {CallStackFrameData({{2, 5}, {0, 6}, {1, 7}}, kHostOrder)};
    const LiveCallStacks cs = MakeLiveCallStacks(live.header(), plan);
    WriteBytes(live.path() + ".call_stack_data", cs.call_stack_data);
    Header20 h = live.header();
    h.flush().set(hdr_flush::has_call_stack, 1);
    opentest::RewriteHeader(live.path(), h);
    qwrDisk d(live.path().c_str(), 0, nullptr, 0, 1);
    ASSERT_EQ(d.openRC, 0);
    ASSERT_EQ(d.ReadTree(), 0);
    ASSERT_EQ(d.SynchronizeHeader(), 0);
    const qwrEventDataState& ev = *d.data20->events;
    const Bytes& full = cs.call_stack;
    auto read = [&] {
        qwrSyncControlGuard lock(&d);
        return d.ReadEventCallStackBlkOffArrAndStrTable();
    };
    std::vector<uint32_t> counts;
    {
        qwrtest::CaptureStd quiet;
        for (size_t n = 8; n < full.size(); ++n) {
            WriteBytes(live.path() + ".call_stack", Bytes(full.begin(), full.begin() + static_cast<long>(n)));
            (void)read();
            counts.push_back(ev.cs_str_count);
        }
    }
    for (size_t i = 0; i < counts.size(); ++i) EXPECT_LE(counts[i], 3u) << "cut at " << i + 8;
    WriteBytes(live.path() + ".call_stack", full);
    ASSERT_EQ(read(), 0);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < ev.cs_str_count; ++i) names.push_back(Str(ev.cs_str[i]));
    EXPECT_EQ(names, (std::vector<std::string>{"a.c", "b.c", "c.c"}));
    EXPECT_EQ(d.data20->call_stack_blk_layouts.read_count, 1u);
    qwaxLogUOff at{};
    qwaxEventCallStack* frames = nullptr;
    unsigned n = 0;
    {
        qwrSyncControlGuard lock(&d);
        ASSERT_EQ(d.ReadEventCallStackArrByQwaxLogUOff(at, frames, n), 0);
    }
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(Str(frames[0].file_name), "c.c");
    EXPECT_EQ(frames[0].line_no, 5u);
    EXPECT_EQ(Str(frames[1].file_name), "a.c");
    EXPECT_EQ(Str(frames[2].file_name), "b.c");
    qwrFree(frames);
}

}  // namespace
