// Event call stacks: both layouts of the call-stack area, begin and end
// stacks of type 1 events, frames running on into the next block, a repeat
// without a read, a string table growing past 512 names, and damaged frames.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "event_fixture.h"

namespace {

using namespace eventtest;

std::vector<EventFrame> Frames(size_t n, uint32_t names) {
    std::vector<EventFrame> f;
    for (size_t i = 0; i < n; ++i) f.push_back({static_cast<uint32_t>(i % names), static_cast<uint32_t>(i * 7)});
    return f;
}

struct StackFile {
    EventFile f;
    WrittenCallStacks cs;
    // Events: 0 type 1 (begin stack 0, end stack 1, ends with id 4);
    // 1 type 2 (stack 0); 2 no call stack; 3 type 1, begin stack 2 only
    // (ends with id 5).
    StackFile(uint32_t checkpoint, const CallStackSpec& plan, uint32_t order = kHostOrder) : f(order) {
        f.header().fixed().set(hdr_fixed::checkpoint, checkpoint);
        f.base({{}}, {"l"});
        cs = WriteCallStacks(f.gen(), plan);
        EventRecord e0, e1, e2, e3;
        e0.id = 0, e0.owner = 1, e0.type = 1, e0.end_id = 4, e0.cs_begin = cs.offsets[0], e0.cs_end = cs.offsets[1];
        e1.id = 1, e1.owner = 1, e1.type = 2, e1.cs_begin = cs.offsets[0];
        e2.id = 2, e2.owner = 1;
        e3.id = 3, e3.owner = 1, e3.type = 1, e3.end_id = 5, e3.cs_begin = cs.offsets.at(2);
        const std::vector<int64_t> pos = f.plain({e0, e1, e2, e3});
        f.offsets({pos[0], pos[1], pos[2], pos[3], pos[0], pos[3]});
    }
    uint64_t reads() { return f.data().blk_dcmp_by_stream[QWR_SBUF_STREAM_CALL_STACK]; }
};

CallStackSpec Plan(size_t longStack, uint32_t order = kHostOrder) {
    CallStackSpec s;
    s.names = {"a.c", "b.c", "c.c"};
    s.stacks = {CallStackFrameData({{0, 10}, {2, 20000}, {1, 3}}, order),
                CallStackFrameData(Frames(longStack, 3), order),
                CallStackFrameData({{1, 1}}, order)};
    return s;
}

void ExpectFrames(qwaxEventCallStack* f, unsigned n, const std::vector<std::pair<std::string, uint32_t>>& want) {
    ASSERT_EQ(n, want.size());
    for (unsigned i = 0; i < n; ++i) {
        EXPECT_EQ(Str(f[i].file_name), want[i].first) << i;
        EXPECT_EQ(f[i].line_no, want[i].second) << i;
    }
}

TEST(EventCallStacks, BothLayoutsBeginAndEndStacks) {
    // 40,000 frames take more than one 64 KiB block: stack 1 runs on. The
    // single-chunk layout names its blocks by 8-byte offsets, reversed whole
    // in a file of the other byte order.
    const std::pair<uint32_t, uint32_t> rows[] = {
        {kHostOrder, 68}, {kHostOrder, 16}, {kReversedOrder, 68}, {kReversedOrder, 16}};
    for (const auto& [order, checkpoint] : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << order << std::dec << " checkpoint " << checkpoint);
        StackFile s(checkpoint, Plan(40000, order), order);
        ASSERT_EQ(s.f.header().fixed().get(hdr_fixed::blk_config_num), 0u);
        ASSERT_GE(s.cs.block_offsets.size(), 2u);
        ASSERT_EQ(s.f.open(), 0);
        qwrDisk& d = s.f.disk();
        qwaxEventCallStack* f = nullptr;
        unsigned n = 0;
        ASSERT_EQ(d.GetEventCallStackByEventId(0, f, n), 0);
        ExpectFrames(f, n, {{"a.c", 10}, {"c.c", 20000}, {"b.c", 3}});
        const uint64_t afterBegin = s.reads();
        qwaxEventCallStack* again = nullptr;
        ASSERT_EQ(d.GetEventCallStackByEventId(0, again, n), 0);
        EXPECT_EQ(again, f) << "the stored frames";
        EXPECT_EQ(s.reads(), afterBegin) << "no read for a repeat";
        // By its end id: the end stack.
        ASSERT_EQ(d.GetEventCallStackByEventId(4, f, n), 0);
        ASSERT_EQ(n, 40000u);
        EXPECT_EQ(Str(f[0].file_name), "a.c");
        EXPECT_EQ(Str(f[39999].file_name), "a.c");
        EXPECT_EQ(f[39999].line_no, 39999u * 7);
        EXPECT_EQ(Str(f[20000].file_name), "c.c");
        EXPECT_EQ(f[20000].line_no, 20000u * 7);
        ASSERT_EQ(d.GetEventCallStackByEventId(1, f, n), 0);
        ExpectFrames(f, n, {{"a.c", 10}, {"c.c", 20000}, {"b.c", 3}});
        EXPECT_EQ(d.GetEventCallStackByEventId(2, f, n), -1) << "no call-stack part";
        ASSERT_EQ(d.GetEventCallStackByEventId(3, f, n), 0);
        ExpectFrames(f, n, {{"b.c", 1}});
        // Its end has no stack: no frames.
        ASSERT_EQ(d.GetEventCallStackByEventId(5, f, n), 0);
        EXPECT_EQ(f, nullptr);
        EXPECT_EQ(n, 0u);
        // Ids the file does not hold: the look-up's failure, no frames.
        for (int64_t absent : {int64_t{6}, int64_t{-2}, INT64_MAX}) {
            f = reinterpret_cast<qwaxEventCallStack*>(&n);
            n = 9;
            EXPECT_EQ(d.GetEventCallStackByEventId(absent, f, n), -1) << absent;
            EXPECT_EQ(f, nullptr);
            EXPECT_EQ(n, 0u);
        }
    }
}

TEST(EventCallStacks, StringTableGrowsByItsCapacity) {
    CallStackSpec s;
    for (int i = 0; i < 1100; ++i) s.names.push_back("f" + std::to_string(i) + ".c");
    s.name_chunks = {500, 100, 500};
    s.stacks = {CallStackFrameData({{1099, 1}, {0, 2}, {511, 3}}, kHostOrder), CallStackFrameData({}, kHostOrder),
                CallStackFrameData({{0, 0}}, kHostOrder)};
    StackFile sf(68, s);
    ASSERT_EQ(sf.f.open(), 0);
    qwaxEventCallStack* f = nullptr;
    unsigned n = 0;
    ASSERT_EQ(sf.f.disk().GetEventCallStackByEventId(0, f, n), 0);
    ExpectFrames(f, n, {{"f1099.c", 1}, {"f0.c", 2}, {"f511.c", 3}});
    const qwrEventDataState& ev = *sf.f.data().events;
    EXPECT_EQ(ev.cs_str_count, 1100u);
    EXPECT_EQ(ev.cs_str_cap, 2048u);
}

// A single-chunk area whose layout chunk is damaged fails every call the
// same way; each call reads it again, and its names are never listed twice.
TEST(EventCallStacks, DamagedSingleChunkAreaReadAgain) {
    StackFile s(16, Plan(3));
    const uint64_t area = s.f.header().close().get(hdr_close::stack_table_uoff);
    const uint64_t layout = area + CallStackStringChunk({"a.c", "b.c", "c.c"}, kHostOrder).size();
    // The layout chunk's block count, far beyond its entries.
    s.f.gen().patch(layout + 4, EncodeWord(0x00FFFFFF, kHostOrder));
    ASSERT_EQ(s.f.open(), 0);
    std::vector<qwaxRC> results;
    std::vector<uint32_t> names;
    {
        qwrtest::CaptureStd quiet;
        for (int call = 0; call < 3; ++call) {
            qwaxEventCallStack* f = nullptr;
            unsigned n = 0;
            results.push_back(s.f.disk().GetEventCallStackByEventId(0, f, n));
            names.push_back(s.f.data().events->cs_str_count);
        }
    }
    EXPECT_EQ(results, (std::vector<qwaxRC>{-1, -1, -1}));
    EXPECT_EQ(names, (std::vector<uint32_t>{0, 0, 0}));
}

// Damaged frame data: an invalid width code takes the previous index (or
// line 0); an index beyond the table gives no name; the frames after it
// still decode. A count of 0 is refused.
TEST(EventCallStacks, DamagedFrames) {
    CallStackSpec s;
    s.names = {"a.c", "b.c"};
    s.stacks = {CallStackFrameData({{1, 5}, {0, 6}, {9, 7}, {0, 8}, {1, 9}}, kHostOrder, {kAuto, 3, kAuto},
                                   {kAuto, kAuto, kAuto, 3}),
                [] {
                    Bytes b = EncodeWord(0, kHostOrder);
                    b.resize(8, 0);
                    return b;
                }(),
                CallStackFrameData({{0, 1}}, kHostOrder)};
    StackFile sf(68, s);
    ASSERT_EQ(sf.f.open(), 0);
    qwaxEventCallStack* f = nullptr;
    unsigned n = 0;
    qwrtest::CaptureStd cap;
    const qwaxRC first = sf.f.disk().GetEventCallStackByEventId(0, f, n);
    std::vector<std::pair<std::string, uint32_t>> got;
    for (unsigned i = 0; first == 0 && i < n; ++i) got.emplace_back(Str(f[i].file_name), f[i].line_no);
    const qwaxRC zero = sf.f.disk().GetEventCallStackByEventId(4, f, n);
    cap.Stop();
    ASSERT_EQ(first, 0);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, uint32_t>>{
                       {"b.c", 5}, {"b.c", 6}, {"<null>", 7}, {"a.c", 0}, {"b.c", 9}}));
    EXPECT_EQ(zero, -1) << "a count of 0";
    const std::string& err = cap.err();
    EXPECT_NE(err.find("file_no mask error"), std::string::npos);
    EXPECT_NE(err.find("line_no mask error"), std::string::npos);
    EXPECT_NE(err.find("beyond the max string array size"), std::string::npos);
    EXPECT_NE(err.find("call_stack_arr_size can not be 0"), std::string::npos);
}

}  // namespace
