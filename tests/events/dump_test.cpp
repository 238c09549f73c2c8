// The event calls of a reader object on a file with events: the text dump of
// one event and of all events, the no-event call stack, and the unfinished
// events of a finished file (the stream ids of widths 1, 2, 4 and 8 behind
// their mask bytes), damaged areas included.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "event_fixture.h"
#include "load/qwrRealObject.h"
#include "qwrObject.h"
#include "tree/treedata.h"

namespace {

using namespace eventtest;

// Stream 1: an int, a short and a tag field (predefined types 17, 26, 34).
const std::vector<std::vector<uint32_t>> kStreams = {{17, 26, 34}};
const std::vector<std::string> kStrings = {"zero", "label-a", "label-b"};

EventRecord Finished() {
    EventRecord r;
    r.id = 0;
    r.begin = 5;
    r.end = 9;
    r.end_id = 1;
    r.label = 1;
    r.owner = 1;
    r.type = 2;
    r.dense = {Le({7, 0, 0, 0}), Le({3, 0}), Bytes{}};
    r.relations = {{0, 5, 6, std::nullopt}, {1, 300, 2, std::string("peer")}};
    return r;
}

EventRecord Open() {
    EventRecord r;
    r.id = 1;
    r.begin = 7;
    r.end_id = INT64_MAX;
    r.end_id_code = 3;
    r.end = 7;
    r.label = 2;
    r.owner = 1;
    r.dense = {std::nullopt, std::nullopt, std::nullopt};
    return r;
}

class EventCalls : public ::testing::Test {
protected:
    void TearDown() override {
        qwrObject::purgeAllWrap();
        qwrObject::DestroyTaskCenterObj();
    }
    // The file of the two events (plus what `more` adds), opened as a reader
    // object with its hierarchy read.
    qwrRealObject* Make(EventFile& f, const std::function<void(EventFile&)>& more = {}) {
        // An extend-close part (for the unfinished-event area) at a checkpoint
        // that has one.
        f.header().fixed().set(hdr_fixed::has_extend_close, 1).set(hdr_fixed::checkpoint, 68);
        f.base(kStreams, kStrings);
        f.offsets(f.plain({Finished(), Open()}));
        if (more) more(f);
        path_ = f.dir().file("calls.qwax");
        f.gen().write(path_);
        qwrRealObject* o = qwrRealOf(qwrObject::qwrOpen3(path_.data()));
        if (o != nullptr) {
            EXPECT_EQ(o->qwrReadScopeVarTree(), 0);
        }
        return o;
    }
    std::string path_;
};

template <class Fn>
std::string StdOutOf(Fn fn) {
    qwrtest::CaptureStd capture;
    fn();
    capture.Stop();
    return capture.out();
}

TEST_F(EventCalls, DumpOfOneEventAndOfAll) {
    EventFile f;
    qwrRealObject* o = Make(f);
    ASSERT_NE(o, nullptr);
    qwaxRC rc = -9;
    const std::string one = StdOutOf([&] { rc = o->qwrDumpOneEventData(0); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(one,
              "**********  Event Id(0)  End event Id(1) Label:label-a   **********\n"
              "begin_time(0, 5)      end_time(0, 9)\n"
              "owner id:(1)  type(2)\n"
              "dense field #0      - \tid:17      \tvalue size:4     \tval: (7) or (0007)\n"
              "dense field #1      - \tid:26      \tvalue size:2     \tval: (3) or (03)\n"
              "dense field #2      - \tid:34      \tvalue size:-4    \tval: This is Tag \n"
              "  ----  Relation  ----\n"
              "relation 1(Expected value) : (5, 6)\n"
              "relation 2(peer) : (300, 2)\n"
              "\n");
    const std::string open = StdOutOf([&] { rc = o->qwrDumpOneEventData(1); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(open.rfind("**********  Event Id(1)  End event Id(no end event id) Label:label-b   **********\n", 0), 0u)
        << open;
    EXPECT_NE(open.find("dense field #0      - \tid:17      \tvalue size:4     \tval: NULL \n"), std::string::npos)
        << open;
    const std::string all = StdOutOf([&] { rc = o->qwrDumpAllEventData(); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(all, one + open);

    // The no-event id has no call stack to look up.
    qwaxEventCallStack* frames = reinterpret_cast<qwaxEventCallStack*>(1);
    unsigned count = 9;
    EXPECT_EQ(o->qwrGetCallStackByEventIdcode(INT64_MAX, frames, count), 0);
    EXPECT_EQ(frames, nullptr);
    EXPECT_EQ(count, 0u);
    int* fields = nullptr;
    ASSERT_EQ(o->qwrGetStreamDenseFieldArrByStreamId(1, fields, count), 0);
    // A synchronisation that finds the event tree grown marks it.
    EXPECT_EQ(o->qwrEventTreeHasNewData(), 0);
    o->data20->tree->event_tree_grew = 1;
    EXPECT_EQ(o->qwrEventTreeHasNewData(), 1);
    EXPECT_EQ(std::vector<int>(fields, fields + count), (std::vector<int>{17, 26, 34}));
}

// The dump of all events walks the header's event count only as far as the
// stored events go: a file without sessions shows none, whatever count its
// header gives; a count past the stored events ends the dump at the first
// id the file does not hold (the two events shown, then the failure).
TEST_F(EventCalls, DumpOfAllWithACountPastTheStoredEvents) {
    const struct {
        const char* name;
        uint32_t sessions;
        uint64_t count;
        qwaxRC rc;
        bool shown;
    } rows[] = {
        {"no sessions, count 2^40", 0, uint64_t{1} << 40, 0, false},
        {"no sessions, count 2^63", 0, uint64_t{1} << 63, 0, false},
        {"one session, count 2^40", 1, uint64_t{1} << 40, -1, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EventFile f;
        qwrRealObject* o = Make(f, [&](EventFile& e) {
            e.header().flush().set(hdr_flush::total_session_count, r.sessions);
            e.header().close().set(hdr_close::event_count, r.count);
        });
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(o->GetSessionCount(), r.sessions);
        qwaxRC rc = -9;
        const std::string all = StdOutOf([&] { rc = o->qwrDumpAllEventData(); });
        EXPECT_EQ(rc, r.rc);
        EXPECT_EQ(all.find("**********  Event Id(1) ") != std::string::npos, r.shown) << all;
        o->qwrClose();
    }
}

// The count queries through the reader object: a failure without a message
// leaves the caller's answer as it was (a stream or a var not in the count
// table), a var that is not an event stream is answered 0.
TEST_F(EventCalls, CountQueriesLeaveTheAnswerOnSilentFailures) {
    EventFile f;
    qwrRealObject* o =
        Make(f, [](EventFile& ef) { ef.counts(MakeEventCountArea({{7, 3, 4}}, {}, ef.order())); });
    ASSERT_NE(o, nullptr);
    long long delta = 55;
    EXPECT_EQ(o->qwrGetEventStreamMaxDeltaIdByVarIdcode(1, delta), -1) << "a stream without an entry";
    EXPECT_EQ(delta, 55);
    EXPECT_EQ(o->qwrGetEventStreamMaxDeltaIdByVarIdcode(900, delta), -1) << "no var of the idcode";
    EXPECT_EQ(delta, 55);
    qwrtest::CaptureStd quiet;
    EXPECT_EQ(o->qwrGetEventStreamMaxDeltaIdByVarIdcode(static_cast<int>(f.wire()), delta), -1);
    quiet.Stop();
    EXPECT_EQ(delta, 0) << "not an event stream";
    uint64_t count = 55;
    EXPECT_EQ(o->qwrGetEventVariableVCCountByVarIdcode(900, count), -1);
    EXPECT_EQ(count, 55u);
    ASSERT_EQ(o->qwrGetEventStreamMaxDeltaId(delta), 0);
    EXPECT_EQ(delta, 4);
}

// ---- unfinished events of a finished file ---------------------------------------------------

Bytes Area(uint64_t count, const Bytes& rest, uint32_t order) {
    Bytes b = EncodeUnit(count, order);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

TEST_F(EventCalls, StreamsOwningUnfinishedEvents) {
    // Count 5, mask 0x1B (widths 1, 2, 4, 8), then 0x00 (width 1).
    for (uint32_t order : {kHostOrder, kReversedOrder}) {
        SCOPED_TRACE(order);
        EventFile f(order);
        qwrRealObject* o = Make(f, [&](EventFile& ef) {
            Bytes ids = {0x1B, 3};
            for (const Bytes& part : {EncodeHalf(0x1234, order), EncodeWord(0x70000, order),
                                      EncodeUnit(0xFFFFFFFF00000009ull, order), Bytes{0x00, 11}})
                ids.insert(ids.end(), part.begin(), part.end());
            ef.header().extend_close().set(hdr_xclose::ext_off144, ef.gen().append(Area(5, ids, order)));
        });
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->qwrDoesFileHasUnfinishedEventData(), 1);
        for (int stream : {3, 0x1234, 0x70000, 9, 11}) EXPECT_EQ(o->qwrDoesStreamHasUnfinishedEventData(stream), 1) << stream;
        EXPECT_EQ(o->qwrDoesStreamHasUnfinishedEventData(4), 0);
        qwrObject::purgeAllWrap();
    }
}

TEST_F(EventCalls, DamagedUnfinishedEventAreasAnswerNo) {
    struct Row {
        const char* what;
        uint64_t count;
        Bytes ids;
    };
    const Row rows[] = {
        {"a count far beyond the file", 0x7FFFFFFFFFFFFFFFull, Bytes{0x00, 1, 2, 3, 4}},
        {"an id cut short", 2, Bytes{0x80, 1}},
        {"mask bytes missing", 5, Bytes{0x00, 1, 2, 3, 4}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EventFile f;
        qwrRealObject* o = Make(f, [&](EventFile& ef) {
            // The area ends the file.
            ef.header().extend_close().set(hdr_xclose::ext_off144, ef.gen().append(Area(r.count, r.ids, ef.order())));
        });
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->BuildEventOwnerHashByReadingFile(), -1);
        EXPECT_EQ(o->qwrDoesFileHasUnfinishedEventData(), 0);
        EXPECT_EQ(o->qwrDoesStreamHasUnfinishedEventData(1), 0);
        // The lock is given back on every failure.
        EXPECT_EQ(o->BuildEventOwnerHashByReadingFile(), -1);
        qwrObject::purgeAllWrap();
    }
}

}  // namespace
