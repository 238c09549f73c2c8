// Damaged event data: every damaged record, area, count or chunk fails its
// call with the documented code, allocates nothing from an unchecked size,
// reads nothing outside its buffers and leaves no new record behind.
#include <functional>
#include <string>
#include <vector>

#include "event_fixture.h"

namespace {

using namespace eventtest;

// Streams: 1 none; 2 a field of size 0; 3 size -2; 4 a packed string;
// 5 a string; 6 an 8-byte field.
const std::vector<std::vector<uint32_t>> kStreams = {{}, {106}, {107}, {104}, {103}, {102}};
// Three strings, so the valid indexes are 0 to 2; the rows below use 3 as the first index past the
// end.
const std::vector<std::string> kStrings = {"a", "b", "c"};

// A smallest sound record: owner 1 has no fields of its own and no optional part is set. The fixed
// offsets patched in PlainRows count on that, so a field added here would move the sparse and
// relation counts.
EventRecord Simple(int64_t id = 0) {
    EventRecord r;
    r.id = id;
    r.owner = 1;
    r.begin = 3;
    return r;
}

// Counts the records held in the element table. A call can fail before that table is set up, so an
// unmade table counts as 0 and is not handed to sysHashCount. The event state is dereferenced
// unchecked, so call this only after a look-up has been tried on an open file.
size_t RecordCount(EventFile& f) {
    qwrEventDataState& ev = *f.data().events;
    return ev.elem_table_made ? static_cast<size_t>(sysHashCount(&ev.elem_table)) : 0;
}

// One damaged plain file: the record(s), the offset entries, and a patch of
// the file given the area's offset.
struct PlainRow {
    std::string what;
    std::vector<EventRecord> recs;
    // Turns the positions of the written groups into the offset entries, one per event id. The
    // test calls it without a check, so a row has to supply one; Same passes the positions through
    // unchanged.
    std::function<std::vector<int64_t>(const std::vector<int64_t>& pos)> entries;
    // May be empty, when the damage is already in the record or in the entries; the test checks
    // before it calls.
    std::function<void(File20& f, uint64_t area, const Bytes& areaBytes)> patch;
    // The event id looked up; only the row whose entry leads to another event's group asks for 1.
    int64_t ask = 0;
    qwaxRC want = -1;
};

std::vector<int64_t> Same(const std::vector<int64_t>& pos) { return pos; }

std::vector<PlainRow> PlainRows() {
    // Builds a one-record list from Simple with a single change, so that the change is what makes
    // the row fail.
    auto rec = [](std::function<void(EventRecord&)> fn) {
        EventRecord r = Simple();
        fn(r);
        return std::vector<EventRecord>{r};
    };
    // Overwrites the length word of the first group. A plain group is an 8-byte id, a 4-byte
    // length and then the body, so the length sits at area + 8 and the body starts at area + 12.
    auto length = [](uint32_t v) {
        return [v](File20& f, uint64_t area, const Bytes&) { f.patch(area + 8, EncodeWord(v, f.order())); };
    };
    std::vector<PlainRow> rows;
    // 0x200001 is 2,097,153, one byte more than 2 MiB.
    rows.push_back({"length above 2 MiB", {Simple()}, Same, length(0x200001)});
    // 0x100000 is 1 MiB, under the 2 MiB limit, so this length has to be refused because the file
    // ends first.
    rows.push_back({"length beyond the file", {Simple()}, Same, length(0x100000)});
    rows.push_back({"body shorter than its fields",
                    rec([](EventRecord& r) {
                        r.owner = 6;
                        r.dense = {Bytes(8, 1)};
                    }),
                    Same, [](File20& f, uint64_t area, const Bytes& b) {
                        // The area is one group, so its size less the 12 header bytes is the true
                        // body length; 4 less again makes the body end early although the bytes
                        // are still in the file.
                        f.patch(area + 8, EncodeWord(static_cast<uint32_t>(b.size() - 12 - 4), f.order()));
                    }});
    rows.push_back({"label width code 3", rec([](EventRecord& r) { r.label_code = 3; }), Same, nullptr});
    rows.push_back({"owner width code 3", rec([](EventRecord& r) { r.owner_code = 3; }), Same, nullptr});
    rows.push_back({"label beyond the string values", rec([](EventRecord& r) { r.label = 3; }), Same, nullptr});
    rows.push_back({"relation value width code 3", rec([](EventRecord& r) { r.relations = {{0, 1, 1, {}, 3}}; }),
                    Same, nullptr});
    // The record itself agrees with its stream, with one empty value for the one field; it is the
    // element size defined for field 106 that has to be refused.
    rows.push_back({"field of element size 0", rec([](EventRecord& r) {
                        r.owner = 2;
                        r.dense = {Bytes{}};
                    }),
                    Same, nullptr});
    rows.push_back({"field of element size -2", rec([](EventRecord& r) {
                        r.owner = 3;
                        r.dense = {Bytes{}};
                    }),
                    Same, nullptr});
    rows.push_back({"owner is not an event stream", rec([](EventRecord& r) { r.owner = 7; }), Same, nullptr});
    rows.push_back({"owner unknown", rec([](EventRecord& r) { r.owner = 200; }), Same, nullptr});
    rows.push_back({"packed string index beyond the string values", rec([](EventRecord& r) {
                        r.owner = 4;
                        // Words 0 and 2 lie within the three strings and 3 does not, so the check
                        // has to reach the last word of the value and not stop at the first.
                        Bytes v = EncodeWord(0, kHostOrder), w = EncodeWord(2, kHostOrder), x = EncodeWord(3, kHostOrder);
                        v.insert(v.end(), w.begin(), w.end());
                        v.insert(v.end(), x.begin(), x.end());
                        r.dense = {v};
                    }),
                    Same, nullptr});
    rows.push_back({"string index beyond the string values", rec([](EventRecord& r) {
                        r.owner = 5;
                        r.dense = {EventStringValue(3, kHostOrder, 8)};
                    }),
                    Same, nullptr});
    rows.push_back({"a field type the file does not know", rec([](EventRecord& r) {
                        r.sparse = {{555, false, Bytes(4, 0)}};
                    }),
                    Same, nullptr});
    // Body: f0 f1 begin label owner type = 6 bytes, then the sparse count.
    rows.push_back({"sparse count far beyond the body", {Simple()}, Same,
                    [](File20& f, uint64_t area, const Bytes&) {
                        // 12 bytes of group header and 6 of fixed body lead to the count, which
                        // becomes the largest 32-bit value.
                        f.patch(area + 12 + 6, EncodeWord(0xFFFFFFFFu, f.order()));
                    }});
    rows.push_back({"relation count far beyond the body", rec([](EventRecord& r) { r.relation_part = true; }), Same,
                    [](File20& f, uint64_t area, const Bytes&) {
                        // The 4-byte sparse count at body offset 6 is 0, so the relation count
                        // follows directly at 10. The record needs relation_part set, or there
                        // would be no count at that place to overwrite.
                        f.patch(area + 12 + 10, EncodeWord(0x40000000u, f.order()));
                    }});
    // Both entries lead to the group of event 0. Asking for event 1 finds a group with id 0, which
    // must fail and must not leave event 0 behind as a record either.
    rows.push_back({"a group that neither is nor ends the event", {Simple(0)},
                    [](const std::vector<int64_t>& p) { return std::vector<int64_t>{p[0], p[0]}; }, nullptr, 1});
    rows.push_back({"a position beyond the area",
                    {Simple(0)},
                    [](const std::vector<int64_t>&) { return std::vector<int64_t>{int64_t{1} << 40}; },
                    nullptr});
    rows.push_back({"a negative position other than -1",
                    {Simple(0)},
                    [](const std::vector<int64_t>&) { return std::vector<int64_t>{-5}; },
                    nullptr});
    return rows;
}

TEST(EventDamage, PlainRecordsFailWithoutARecordLeftBehind) {
    for (const PlainRow& row : PlainRows()) {
        SCOPED_TRACE(row.what);
        EventFile f;
        f.base(kStreams, kStrings);
        // Put together by hand because the row's patch needs the area's bytes as well as its file
        // offset. The positions count from the start of the area, so they stay right wherever it
        // is appended.
        const PlainEventArea a = MakePlainEventArea(row.recs, f.order());
        const uint64_t area = f.gen().append(a.bytes);
        f.header().close().set(hdr_close::event_file_uoff, area);
        f.offsets(row.entries(a.positions));
        // Patching comes after the append, which gives the offset, and before the open, so that
        // the reader meets the damaged bytes.
        if (row.patch) row.patch(f.gen(), area, a.bytes);
        ASSERT_EQ(f.open(), 0);
        qwrtest::CaptureStd quiet;
        qwrEventDataElem* e = nullptr;
        EXPECT_EQ(f.disk().GetEventDataById(row.ask, e), row.want);
        quiet.Stop();
        EXPECT_EQ(e, nullptr);
        EXPECT_EQ(RecordCount(f), 0u);
    }
}

TEST(EventDamage, BlockAreas) {
    struct Row {
        std::string what;
        // Runs on a finished, sound file. The area starts with a 4-byte stored length, so a patch
        // at its start hits that length and one at area + 4 hits the stored block itself.
        std::function<void(EventFile& f, uint64_t area)> damage;
        qwaxRC want;
    };
    const std::vector<Row> rows = {
        {"block count far beyond the file",
         [](EventFile& f, uint64_t) { f.header().flush().set(hdr_flush::total_event_data_blk_count, 0x10000000); }, -1},
        {"stored block length beyond the file",
         [](EventFile& f, uint64_t area) { f.gen().patch(area, EncodeWord(0x7FFFFFF0u, f.order())); }, -1},
        {"stored block that does not decompress",
         [](EventFile& f, uint64_t area) { f.gen().patch(area + 4, Bytes(8, 0xEE)); }, -1},
        {"entry at the block count: unconfirmed",
         [](EventFile& f, uint64_t) { f.offsets({5}); }, -30},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EventFile f;
        f.header().fixed().set(hdr_fixed::blk_config_num, 9);
        f.base(kStreams, kStrings);
        f.blocks({{Simple(0)}});
        // In a block area an entry is a block index, not a byte position: event 0 is in block 0,
        // the only one. The last row replaces this with 5, which names no block and gives -30
        // where the other rows give -1.
        f.offsets({0});
        row.damage(f, f.header().close().get(hdr_close::event_file_uoff));
        ASSERT_EQ(f.open(), 0);
        qwrtest::CaptureStd quiet;
        qwrEventDataElem* e = nullptr;
        EXPECT_EQ(f.disk().GetEventDataById(0, e), row.want);
        quiet.Stop();
        EXPECT_EQ(e, nullptr);
        EXPECT_EQ(RecordCount(f), 0u);
        EXPECT_LE(f.data().event_data_blk_layouts.cap, 1u) << "nothing sized by the damaged count";
    }
}

// A record that runs past the end of its block fails; those before it in
// the block stay.
TEST(EventDamage, RecordRunningPastItsBlock) {
    EventFile f;
    f.base(kStreams, kStrings);
    EventRecord a = Simple(0), b = Simple(1);
    // Gives b a relation count with no relations after it, so the count is the last thing in its
    // group and cutting two bytes splits that 4-byte word.
    b.relation_part = true;
    const Bytes ga = EncodeShortEventGroup(a, kHostOrder), gb = EncodeShortEventGroup(b, kHostOrder);
    Bytes raw = ga;
    raw.insert(raw.end(), gb.begin(), gb.end() - 2);  // b loses the end of its relation count
    // The block is made from the bytes already cut, so it decompresses without error and the
    // shortage only shows while b is decoded.
    const Bytes stored = MakeBlock(EffectiveBlockConfig(f.header()), kBufEventData, raw, HeaderBlockInfoOf(f.header()));
    ByteWriter w(kHostOrder);
    w.word(static_cast<uint32_t>(stored.size())).bytes(stored);
    f.header().close().set(hdr_close::event_file_uoff, f.gen().append(w.take()));
    f.header().flush().set(hdr_flush::total_event_data_blk_count, 1);
    // Both events are in block 0, so a look-up of either one leads to the same block.
    f.offsets({0, 0});
    ASSERT_EQ(f.open(), 0);
    qwrEventDataElem* e = nullptr;
    // Event 1 is asked for first on purpose: decoding the block meets a, keeps it, then fails on
    // b. That leaves one record, and the look-up of event 0 afterwards succeeds.
    EXPECT_EQ(f.disk().GetEventDataById(1, e), -1);
    EXPECT_EQ(RecordCount(f), 1u);
    EXPECT_EQ(f.disk().GetEventDataById(0, e), 0);
}

// A huge event count allocates only what the offset stream supplies.
TEST(EventDamage, HugeEventCount) {
    EventFile f;
    f.base(kStreams, kStrings);
    const std::vector<int64_t> pos = f.plain({Simple(0)});
    f.offsets(pos);
    // 2^62 entries of 8 bytes would be 2^65 bytes, which wraps to 0 in 64-bit arithmetic. The
    // stream still holds one entry, so event 1 is below the claimed count yet has to fail.
    f.header().close().set(hdr_close::event_count, uint64_t{1} << 62);
    ASSERT_EQ(f.open(), 0);
    qwrEventDataElem* e = nullptr;
    EXPECT_EQ(f.disk().GetEventDataById(0, e), 0);
    EXPECT_EQ(f.disk().GetEventDataById(1, e), -1);
    EXPECT_LE(f.data().events->off_held, 8u);
}

TEST(EventDamage, CountAreas) {
    struct Row {
        std::string what;
        Bytes area;
    };
    // Starts from the default options and changes one, so each row's area has a single wrong
    // value.
    auto opt = [](std::function<void(EventCountOptions&)> fn) {
        EventCountOptions o;
        fn(o);
        return o;
    };
    const std::vector<Row> rows = {
        {"size beyond the file",
         MakeEventCountArea({{1, 1, 1}}, {}, kHostOrder, opt([](EventCountOptions& o) { o.size = 0x7FFFFFF0; }))},
        {"begin code", MakeEventCountArea({{1, 1, 1}}, {}, kHostOrder, opt([](EventCountOptions& o) { o.begin_code = 5; }))},
        {"stream end code",
         MakeEventCountArea({{1, 1, 1}}, {}, kHostOrder, opt([](EventCountOptions& o) { o.stream_end = 0; }))},
        {"end code", MakeEventCountArea({{1, 1, 1}}, {{2, 2}}, kHostOrder,
                                        opt([](EventCountOptions& o) { o.end_code = 0x0F0F0F0E; }))},
        {"entries beyond the size",
         MakeEventCountArea({{1, 1, 1}}, {}, kHostOrder,
                            opt([](EventCountOptions& o) { o.stream_count = 0x7FFFFFFF; }))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EventFile f;
        f.base(kStreams, kStrings);
        f.counts(row.area);
        f.offsets({});
        qwrtest::CaptureStd quiet;
        EXPECT_NE(f.open(), 0) << "the open reads the counts";
        quiet.Stop();
    }
    // An idcode width of 3 ends the entries of its list.
    EventFile f;
    f.base(kStreams, kStrings);
    // The second entry of each list has width code 3. Unlike the rows above, this does not fail
    // the open: the stream list stops there, the idcode list after it is still read, and idcode 2
    // keeps its count of 6.
    f.counts(MakeEventCountArea({{1, 5, 1}, {0, 0, 0, 3}}, {{2, 6}, {0, 0, 3}}, kHostOrder));
    f.offsets({});
    ASSERT_EQ(f.open(), 0);
    uint64_t n = 0;
    ASSERT_EQ(f.disk().GetEventVarVCCountdByVarIdcode(2, n), 0);
    EXPECT_EQ(n, 6u);
}

// Call-stack areas: names that do not end in their chunk, counts beyond the
// chunk, a block index at the layout's count, a frame count beyond the
// data, frames running into a block that cannot be read.
TEST(EventDamage, CallStackAreas) {
    struct Row {
        std::string what;
        std::function<void(File20& f, WrittenCallStacks& cs)> damage;  // after the area is written
        std::function<Bytes(uint32_t order)> stack0;                     // event 0's frame data
        qwaxRC want;
    };
    auto area = [](File20& f) { return f.header().close().get(hdr_close::stack_table_uoff); };
    const std::vector<Row> rows = {
        {"a name that does not end in its chunk",
         [&](File20& f, WrittenCallStacks&) {
             // size prefix (4), S (4), n (4), "a.c\0b.c\0": drop the last NUL from S.
             f.patch(area(f) + 4, EncodeWord(8 + 7, f.order()));
         },
         nullptr, -1},
        {"a name count beyond the chunk",
         [&](File20& f, WrittenCallStacks&) { f.patch(area(f) + 8, EncodeWord(0x00FFFFFF, f.order())); }, nullptr,
         -1},
        {"a block count beyond the chunk",
         [&](File20& f, WrittenCallStacks&) { f.patch(area(f) + 4 + 16 + 4, EncodeWord(0x00FFFFFF, f.order())); },
         nullptr, -1},
        {"a block index at the layout's count", nullptr, nullptr, -1},
        {"a frame count beyond the data", nullptr,
         [](uint32_t order) {
             // Claims 2,147,483,647 frames, while the resize leaves only 12 bytes after the count.
             Bytes b = EncodeWord(0x7FFFFFFF, order);
             b.resize(16, 0);
             return b;
         },
         -1},
        {"frames running into a block that cannot be read",
         [](File20& f, WrittenCallStacks& cs) { f.patch(cs.block_offsets.at(1) + 16, Bytes(64, 0xEE)); },
         [](uint32_t order) { return CallStackFrameData(std::vector<EventFrame>(40000, EventFrame{1, 70000}), order); },
         -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EventFile f;
        f.header().fixed().set(hdr_fixed::blk_config_num, 9);
        f.base(kStreams, kStrings);
        CallStackSpec plan;
        plan.names = {"a.c", "b.c"};
        // Rows without frame data of their own get one sound frame, so their failure comes from
        // the damaged area or from the offset asked for.
        plan.stacks = {row.stack0 ? row.stack0(f.order()) : CallStackFrameData({{0, 1}}, f.order())};
        WrittenCallStacks cs = WriteCallStacks(f.gen(), plan);
        // Needs the written offsets as well as the file, since the last row patches the second
        // block, which exists because its 40,000 frames do not fit in one.
        if (row.damage) row.damage(f.gen(), cs);
        EventRecord e = Simple(0);
        e.type = 2;
        // The index row asks for block 1 of a layout of one block.
        const uint64_t blockSize = BlockConfigSpec(EffectiveBlockConfig(f.header()), kBufVar,
                                                   HeaderBlockInfoOf(f.header())).block_size;
        // An offset equal to the block size is the first byte after block 0: with 64 KiB blocks,
        // 65536 / 65536 gives index 1, while the layout's only index is 0.
        e.cs_begin = row.what == "a block index at the layout's count" ? blockSize : cs.offsets[0];
        f.offsets(f.plain({e}));
        // The open has to succeed although the call-stack area is damaged; the failure belongs to
        // the call that asks for the frames.
        ASSERT_EQ(f.open(), 0);
        qwrtest::CaptureStd quiet;
        qwaxEventCallStack* frames = nullptr;
        // Starts at a value other than 0, so the check below proves that the failing call clears
        // it.
        unsigned n = 7;
        EXPECT_EQ(f.disk().GetEventCallStackByEventId(0, frames, n), row.want);
        quiet.Stop();
        EXPECT_EQ(frames, nullptr);
        EXPECT_EQ(n, 0u);
    }
}

}  // namespace

namespace {

using namespace eventtest;

// Every cut of a full record body fails: the groups of ids 0 .. n - 1 hold
// the first id bytes of the body (plain form), and so do unfinished entries.
TEST(EventDamage, EveryCutOfABodyFails) {
    EventFile f;
    // Stream 1 has three fields, and r.dense below has to supply their values in this same order:
    // four bytes, a string index, a packed string.
    f.base({{100, 103, 104}}, {"a", "b", "c"});
    EventRecord r;
    r.owner = 1;
    // Type 1 with an end id, both call stacks, dense and sparse values and a named relation gives
    // a long body, so the cuts fall inside many different parts.
    r.type = 1;
    r.end_id = 1;
    r.end = 9;
    r.cs_begin = 1;
    r.cs_end = 2;
    r.dense = {Le({1, 2, 3, 4}), EventStringValue(1, kHostOrder, 8), [] {
                   Bytes b = EncodeWord(0, kHostOrder), c = EncodeWord(1, kHostOrder), d = EncodeWord(2, kHostOrder);
                   b.insert(b.end(), c.begin(), c.end());
                   b.insert(b.end(), d.begin(), d.end());
                   return b;
               }()};
    r.sparse = {{100, true, Le({5, 6, 7, 8})}};
    r.relations = {{1, 1, 2, std::string("n")}};
    const Bytes body = EncodeEventBody(r, EventForm::Plain, kHostOrder);
    ByteWriter area(kHostOrder);
    std::vector<int64_t> entries;
    // Stops one short of the full size, because the whole body would decode. Each group takes 12
    // bytes plus its cut, so the entries run 0, 12, 25, 39 and so on.
    for (size_t cut = 0; cut < body.size(); ++cut) {
        entries.push_back(static_cast<int64_t>(area.size()));
        // The id and the length both equal the cut, so the header is consistent and agrees with
        // the entry; only the missing end of the body can make the look-up fail.
        area.unit(cut).word(static_cast<uint32_t>(cut)).bytes(body.data(), cut);
    }
    f.header().close().set(hdr_close::event_file_uoff, f.gen().append(area.take()));
    f.offsets(entries);
    ASSERT_EQ(f.open(), 0);
    qwrtest::CaptureStd quiet;
    for (size_t cut = 0; cut < body.size(); ++cut) {
        qwrEventDataElem* e = nullptr;
        EXPECT_EQ(f.disk().GetEventDataById(static_cast<int64_t>(cut), e), -1) << cut;
    }
    quiet.Stop();
    // Checked once after the loop: a record left behind by any of the cuts would still be counted
    // here.
    EXPECT_EQ(RecordCount(f), 0u);
}

}  // namespace
