// The event offset array (both roads of the stream, unconfirmed events, the
// id bounds) and the event count area with its three queries.
#include <string>
#include <vector>

#include "event_fixture.h"

namespace {

using namespace eventtest;

EventRecord Rec(int64_t id) {
    EventRecord r;
    r.id = id;
    r.owner = 1;
    r.begin = static_cast<uint64_t>(id) + 100;
    return r;
}

// A finished file of five stored events and one unconfirmed (id 2).
struct Five {
    EventFile f;
    explicit Five(bool wholeStream, size_t perBlock = 2) {
        f.base({{}}, {"l"});
        std::vector<int64_t> pos = f.plain({Rec(0), Rec(1), Rec(3), Rec(4), Rec(5)});
        f.offsets({pos[0], pos[1], -1, pos[2], pos[3], pos[4]}, perBlock, wholeStream);
    }
};

TEST(EventOffsets, BothRoadsOfTheStreamGiveTheSameRecords) {
    for (bool whole : {false, true}) {
        for (size_t perBlock : {size_t{1}, size_t{2}, size_t{0}}) {
            SCOPED_TRACE(std::string(whole ? "whole stream" : "block by block") + " per block " +
                         std::to_string(perBlock));
            Five five(whole, perBlock);
            EventFile& f = five.f;
            ASSERT_EQ(f.open(), 0);
            for (int64_t id : {0, 1, 3, 4, 5}) {
                qwrEventDataElem* e = nullptr;
                ASSERT_EQ(f.disk().GetEventDataById(id, e), 0) << id;
                EXPECT_EQ(U64(e->begin_time), static_cast<uint64_t>(id) + 100);
            }
            int64_t pos = 0;
            EXPECT_EQ(f.disk().GetEventDataLogUOffById(2, pos), -30) << "unconfirmed";
            qwrEventDataElem* e = nullptr;
            EXPECT_EQ(f.disk().GetEventDataById(2, e), -30);
            EXPECT_EQ(e, nullptr);
            // The last id is found; the event count is out of range for the
            // position lookup, and for the record lookup unless held.
            EXPECT_EQ(f.disk().GetEventDataLogUOffById(5, pos), 0);
            EXPECT_EQ(f.disk().GetEventDataLogUOffById(6, pos), -1);
            EXPECT_EQ(f.disk().GetEventDataById(6, e), -1);
            EXPECT_EQ(f.disk().GetEventDataById(7, e), -1);
            EXPECT_EQ(f.disk().GetEventDataLogUOffById(-1, pos), -1);
        }
    }
}

TEST(EventOffsets, UnconfirmedPlaceholderStaysUntilStored) {
    Five five(false);
    EventFile& f = five.f;
    ASSERT_EQ(f.open(), 0);
    ASSERT_EQ(f.disk().InsertUnfinishedEventData(2, uint2{0, 77}, 3, 1), 0);
    qwrEventDataElem* e = nullptr;
    ASSERT_EQ(f.disk().GetEventDataById(2, e), 0);
    EXPECT_EQ(e->end_id, QWR_EVENT_END_UNKNOWN);
    EXPECT_EQ(U64(e->begin_time), 77u);
    EXPECT_EQ(e->type, 3);
    EXPECT_EQ(f.disk().InsertUnfinishedEventData(7, uint2{0, 1}, 0, 1), -1) << "beyond the event count";
}

// An empty stream: read block by block no entry and 0; read whole, -1.
// Either way the array is not read again, and every id is unknown (-1).
TEST(EventOffsets, EmptyStreamSuppliesNothing) {
    for (bool whole : {false, true}) {
        EventFile f;
        f.base({{}}, {"l"});
        f.plain({Rec(0)});
        f.offsets({});
        f.header().close().set(hdr_close::event_count, 3);
        f.header().flush().set(hdr_flush::cmpr_flags, whole ? 4 : 0);
        ASSERT_EQ(f.open(), 0);
        EXPECT_EQ(f.disk().LoadEventDataLogUOffArray(), whole ? -1 : 0);
        EXPECT_EQ(f.disk().LoadEventDataLogUOffArray(), 0) << "marked loaded";
        int64_t pos = 0;
        EXPECT_EQ(f.disk().GetEventDataLogUOffById(0, pos), -1);
        qwrEventDataElem* e = nullptr;
        EXPECT_EQ(f.disk().GetEventDataById(0, e), -1);
    }
}

// A stream that stops early (a damaged second block) keeps the entries it
// supplied; the others are unknown, not unconfirmed.
TEST(EventOffsets, EntriesNeverSuppliedAreUnknown) {
    EventFile f;
    f.base({{}}, {"l"});
    const std::vector<int64_t> pos = f.plain({Rec(0), Rec(1), Rec(2), Rec(3)});
    const Bytes stream = MakeEventOffsetStream({pos[0], pos[1], -1, -1}, f.header(), 2);
    const uint64_t at = f.gen().append(stream);
    f.header().close().set(hdr_close::event_off_file_uoff, at).set(hdr_close::event_count, 4);
    // Second block's length word: past the end of the file.
    const size_t second = 4 + GetLE(stream.data(), 4);
    f.gen().patch(at + second, EncodeWord(0x00100000, f.order()));
    ASSERT_EQ(f.open(), 0);
    int64_t p = 0;
    EXPECT_EQ(f.disk().GetEventDataLogUOffById(1, p), -1) << "the fill fails";
    EXPECT_EQ(f.disk().GetEventDataLogUOffById(1, p), 0);
    EXPECT_EQ(p, pos[1]);
    EXPECT_EQ(f.disk().GetEventDataLogUOffById(2, p), -1);
    EXPECT_EQ(f.disk().GetEventDataLogUOffById(3, p), -1);
}

// The decompressed blocks of the stream are concatenated before they are
// cut into entries: an entry may begin in one block and end in the next, in
// every byte order and on both roads.
TEST(EventOffsets, EntriesSplitAcrossBlocks) {
    for (uint32_t order : {kHostOrder, kHalfSwapOrder, kReversedOrder}) {
        for (bool whole : {false, true}) {
            SCOPED_TRACE(std::to_string(order) + (whole ? " whole stream" : " block by block"));
            EventFile f(order);
            f.base({{}}, {"l"});
            const std::vector<int64_t> pos = f.plain({Rec(0), Rec(1), Rec(3)});
            const std::vector<int64_t> entries = {pos[0], pos[1], -1, pos[2]};
            const Bytes all = EventOffsetEntries(entries, order);
            ByteWriter w(order);
            // Cuts at bytes 5, 13 and 30: no block ends on an entry bound.
            size_t from = 0;
            for (size_t to : {size_t{5}, size_t{13}, size_t{30}, all.size()}) {
                const Bytes raw(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(to));
                const Bytes stored =
                    MakeBlock(EffectiveBlockConfig(f.header()), kBufSide, raw, HeaderBlockInfoOf(f.header()));
                w.word(static_cast<uint32_t>(stored.size())).bytes(stored);
                from = to;
            }
            w.word(0);
            f.header().close().set(hdr_close::event_off_file_uoff, f.gen().append(w.take()));
            f.header().close().set(hdr_close::event_count, entries.size());
            f.header().flush().set(hdr_flush::cmpr_flags, whole ? 4 : 0);
            ASSERT_EQ(f.open(), 0);
            for (int64_t id : {0, 1, 3}) {
                qwrEventDataElem* e = nullptr;
                ASSERT_EQ(f.disk().GetEventDataById(id, e), 0) << id;
                EXPECT_EQ(U64(e->begin_time), static_cast<uint64_t>(id) + 100);
            }
            int64_t p = 0;
            EXPECT_EQ(f.disk().GetEventDataLogUOffById(2, p), -30);
            EXPECT_EQ(f.disk().GetEventDataLogUOffById(3, p), 0);
            EXPECT_EQ(p, pos[2]);
        }
    }
}

// ---- the count area ------------------------------------------------------------------------

struct CountFile {
    EventFile f;
    explicit CountFile(const Bytes& area, uint32_t order = kHostOrder) : f(order) {
        f.base({{}, {}, {}, {}, {}, {}}, {"l"});
        f.counts(area);
        f.offsets({});
    }
};

TEST(EventCounts, StreamAndNibbleEntries) {
    for (uint32_t order : {kHostOrder, kHalfSwapOrder, kReversedOrder}) {
        for (bool size64 : {false, true}) {
            EventCountOptions o;
            o.size_64 = size64;
            // Idcode 2 is a stream entry and a count entry: the later count,
            // the stream's delta. Five count entries use three flag bytes.
            const Bytes area = MakeEventCountArea(
                {{1, 10, 7}, {2, 20, 300, kAuto, 2}, {3, 30, -5, kAuto, kAuto, 3}},
                {{2, 21}, {4, 40, 1}, {5, 0x12345678}, {6, 60}, {70000, 0x1FFFFFFFFull}}, order, o);
            CountFile c(area, order);
            if (size64) {
                c.f.header().fixed().set(hdr_fixed::checkpoint, 68);
                c.f.header().extend_close().set(hdr_xclose::tmp_size_is_8b, 1);
            }
            ASSERT_EQ(c.f.open(), 0);
            qwrDisk& d = c.f.disk();
            int64_t delta = 0;
            uint64_t count = 0;
            ASSERT_EQ(d.GetEventStreamMaxDeltaIdByVarIdcode(1, delta), 0);
            EXPECT_EQ(delta, 7);
            ASSERT_EQ(d.GetEventStreamMaxDeltaIdByVarIdcode(2, delta), 0);
            EXPECT_EQ(delta, 300);
            ASSERT_EQ(d.GetEventVarVCCountdByVarIdcode(2, count), 0);
            EXPECT_EQ(count, 21u);
            ASSERT_EQ(d.GetEventStreamMaxDeltaIdByVarIdcode(3, delta), 0);
            EXPECT_EQ(delta, -5);
            ASSERT_EQ(d.GetEventStreamMaxDeltaId(delta), 0);
            EXPECT_EQ(delta, 300) << "a negative delta does not lower the maximum";
            for (auto [id, want] : std::vector<std::pair<int, uint64_t>>{
                     {1, 10}, {3, 30}, {4, 40}, {5, 0x12345678}, {6, 60}, {70000, 0x1FFFFFFFFull}}) {
                ASSERT_EQ(d.GetEventVarVCCountdByVarIdcode(id, count), 0) << id;
                EXPECT_EQ(count, want) << id;
            }
            ASSERT_EQ(d.GetEventStreamMaxDeltaIdByVarIdcode(4, delta), 0);
            EXPECT_EQ(delta, 0) << "a count entry has no delta";
            // A var that is not an event var; one that is not loaded.
            delta = 99;
            EXPECT_EQ(d.GetEventStreamMaxDeltaIdByVarIdcode(static_cast<int>(c.f.wire()), delta), -1);
            EXPECT_EQ(delta, 0);
            count = 99;
            EXPECT_EQ(d.GetEventVarVCCountdByVarIdcode(static_cast<int>(c.f.wire()), count), -1);
            EXPECT_EQ(count, 99u);
            EXPECT_EQ(d.GetEventVarVCCountdByVarIdcode(5000, count), -1);
        }
    }
}

TEST(EventCounts, EmptyAreasMakeNoTable) {
    for (const Bytes& area : {MakeEventCountArea({}, {}, kHostOrder), [] {
             EventCountOptions o;
             o.size = 0;
             return MakeEventCountArea({{1, 1, 1}}, {}, kHostOrder, o);
         }()}) {
        CountFile c(area);
        ASSERT_EQ(c.f.open(), 0);
        EXPECT_FALSE(c.f.data().events->vcc_table_made);
        int64_t delta = 5;
        uint64_t count = 5;
        EXPECT_EQ(c.f.disk().GetEventStreamMaxDeltaIdByVarIdcode(1, delta), 0);
        EXPECT_EQ(delta, 0);
        EXPECT_EQ(c.f.disk().GetEventVarVCCountdByVarIdcode(1, count), 0);
        EXPECT_EQ(count, 0u);
    }
}

// Reading the area again (a growing file is synchronised) updates entries in
// place and gives back the entries it did not keep.
TEST(EventCounts, ReadAgainUpdatesInPlace) {
    CountFile c(MakeEventCountArea({{1, 10, 7}}, {{2, 3}}, kHostOrder));
    ASSERT_EQ(c.f.open(), 0);
    qwrEventDataState& ev = *c.f.data().events;
    const int before = sysHashCount(&ev.vcc_table);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(c.f.disk().ReadEventMaxDeltaIdAndVCCount(), 0);
    EXPECT_EQ(sysHashCount(&ev.vcc_table), before);
    EXPECT_EQ(ev.vcc_pool->deltaNo, before) << "entries of known idcodes go back to the pool";
    uint64_t count = 0;
    ASSERT_EQ(c.f.disk().GetEventVarVCCountdByVarIdcode(2, count), 0);
    EXPECT_EQ(count, 3u);
}

}  // namespace
