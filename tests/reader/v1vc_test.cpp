// The value changes of 1.x files written by qwaxgen: segment chains read from
// a var's last log VD through raw and compressed blocks, every value change
// and pattern record handed to recording callbacks; sequence fields of both
// version forms, the three pattern styles, repeat merging, the block-bucket
// read, damaged chains that must fail without hanging, and buffers a failed
// read has spoilt.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "file/open_test_util.h"
#include "v1vc_test_util.h"

namespace {

using namespace v1vctest;
using V1VC = V1VCFixture;

// Two segments chained back, crossing block ends of 16-byte blocks, raw and
// compressed, in both byte orders: each segment's records newest first in
// a chunk of its own, the newest segment first.
TEST_F(V1VC, TwoSegmentChainInRawAndCompressedBlocks) {
    for (bool compressed : {false, true}) {
        for (uint32_t order : {kHostOrder, kReversedOrder}) {
            SCOPED_TRACE(std::to_string(compressed) + " " + std::to_string(order));
            rec_ = Recorder{};
            VcData1x vc(order, 7, 16);
            vc.add_raw(Bytes(5, 0xEE));  // something before the chain
            Seg1x older;
            older.recs = {R(300, 1), R(20, 0), R(10, 1)};
            const uint64_t a = vc.add(older);
            Seg1x newer;
            newer.recs = {R(70000, 2), R(400, 0)};
            newer.recs[0].time_code = 2;
            const uint64_t b = vc.add(newer, a);
            File1x f = Make(order, 7, vc, b, compressed);
            qwrRealObject* o = Open(f);
            ASSERT_NE(o, nullptr);
            qwrDCmpVarRec r = Var(o);
            ASSERT_EQ(o->ReadQwaxVC_ByFileType(&r), 0);
            ASSERT_EQ(rec_.chunks.size(), 2u);
            ASSERT_EQ(rec_.chunks[0].size(), 2u);
            EXPECT_EQ(rec_.chunks[0][0].t, 70000u);
            EXPECT_EQ(rec_.chunks[0][0].v, Bytes{2});
            EXPECT_EQ(rec_.chunks[0][1].t, 400u);
            ASSERT_EQ(rec_.chunks[1].size(), 3u);
            EXPECT_EQ(rec_.chunks[1][0].t, 300u);
            EXPECT_EQ(rec_.chunks[1][1].t, 20u);
            EXPECT_EQ(rec_.chunks[1][2].t, 10u);
            EXPECT_EQ(rec_.chunks[1][2].v, Bytes{1});
            EXPECT_EQ(rec_.chunk_types[0], QWR_VC_CHUNK_INT);
            CloseAll();
        }
    }
}

// The record byte 0x20 is the value 1 with a one-byte time; 0x0C ends the
// segment; a multi-byte value follows r when bits 4-7 are 0.
TEST_F(V1VC, RecordBytes) {
    VcData1x vc(kHostOrder, 7);
    const uint64_t at = vc.add_raw({0x03, 0x20, 0x05, 0x00, 0xAB, 0xCD, 0x01, 0x0C});
    File1x f = Make(kHostOrder, 7, vc, at, false, 2);
    // A 2-bit var: byte count 2.
    qwrRealObject* o = Open(f);
    ASSERT_NE(o, nullptr);
    qwrDCmpVarRec r = Var(o);
    ASSERT_EQ(o->ReadQwaxVC_ByFileType(&r), 0);
    ASSERT_EQ(rec_.chunks.size(), 1u);
    ASSERT_EQ(rec_.chunks[0].size(), 2u);
    EXPECT_EQ(rec_.chunks[0][0].t, 5u);
    EXPECT_EQ(rec_.chunks[0][0].v, (Bytes{1, 1}));
    EXPECT_EQ(rec_.chunks[0][1].t, 4u);
    EXPECT_EQ(rec_.chunks[0][1].v, (Bytes{0xAB, 0xCD}));
}

// Sequence fields: one or two bytes before version 1.2, two or four from it.
TEST_F(V1VC, SequenceFieldsOfBothVersions) {
    for (unsigned minor : {1u, 7u}) {
        SCOPED_TRACE(minor);
        rec_ = Recorder{};
        VcData1x vc(kHostOrder, minor);
        Seg1x s;
        s.recs = {R(50, 1), R(40, 0)};
        s.recs[0].seq = 300;
        s.recs[1].seq = 7;
        s.recs[1].seq_code = 2;
        const uint64_t at = vc.add(s);
        File1x f = Make(kHostOrder, minor, vc, at, false, 1, true);
        qwrRealObject* o = Open(f);
        ASSERT_NE(o, nullptr);
        qwrDCmpVarRec r = Var(o);
        ASSERT_EQ(o->ReadQwaxVC_ByFileType(&r), 0);
        ASSERT_EQ(rec_.chunks.size(), 1u);
        EXPECT_EQ(rec_.chunk_types[0], QWR_VC_CHUNK_INT | QWR_VC_CHUNK_SEQ);
        ASSERT_EQ(rec_.chunks[0].size(), 2u);
        EXPECT_EQ(rec_.chunks[0][0].seq, 300u);
        EXPECT_EQ(rec_.chunks[0][1].seq, 7u);
        EXPECT_EQ(rec_.chunks[0][1].t, 40u);
        CloseAll();
    }
}

// A clock of 4 value changes every 10 up to 100 (newest value 1): start 70,
// start value 0. A zero-one cycle of 6 times (two code bytes): the record
// holds them oldest first.
TEST_F(V1VC, ClockAndZeroOnePatterns) {
    VcData1x vc(kHostOrder, 7);
    Seg1x zero;
    zero.pattern = Pattern1x{};
    zero.pattern->style = 1;
    zero.pattern->newest = 0;
    zero.pattern->n = 6;
    zero.pattern->times = {60, 50, 45, 30, 20, 3};
    const uint64_t a = vc.add(zero);
    Seg1x clk;
    clk.pattern = Pattern1x{};
    clk.pattern->style = 3;
    clk.pattern->newest = 1;
    clk.pattern->n = 4;
    clk.pattern->newest_time = 100;
    clk.pattern->duration = 10;
    const uint64_t b = vc.add(clk, a);
    File1x f = Make(kHostOrder, 7, vc, b, true);
    qwrRealObject* o = Open(f);
    ASSERT_NE(o, nullptr);
    qwrDCmpVarRec r = Var(o);
    ASSERT_EQ(o->ReadQwaxVC_ByFileType(&r), 0);
    ASSERT_EQ(rec_.records.size(), 2u);
    const auto* c = reinterpret_cast<const qwrAssocMemClock*>(rec_.records[0].data());
    EXPECT_EQ(c->head.type, 3u);
    EXPECT_EQ(c->start_l, 70u);
    EXPECT_EQ(c->duration, 10u);
    EXPECT_EQ(c->initial, 0u);
    auto* z = reinterpret_cast<qwrAssocMem_Comm*>(rec_.records[1].data());
    EXPECT_EQ(z->type, 1u);
    ASSERT_EQ(z->count, 6u);
    const uint32_t want[] = {3, 20, 30, 45, 50, 60};
    for (unsigned i = 0; i < 6; ++i) {
        uint32_t t = 0;
        std::memcpy(&t, qwrAssocMemElems(z) + 4 * i, 4);
        EXPECT_EQ(t, want[i]) << i;
    }
    // Six value changes ending with 0: the earliest is 1.
    EXPECT_EQ(reinterpret_cast<qwrAssocMemZeroOne*>(z)->initial, 1u);
}

// A var that merges repeated values keeps one element of two equal ones in
// a row: the older.
TEST_F(V1VC, RepeatedValuesMerge) {
    VcData1x vc(kHostOrder, 7);
    Seg1x s;
    s.recs = {R(30, 1), R(20, 1), R(10, 0)};
    const uint64_t at = vc.add(s);
    File1x f = Make(kHostOrder, 7, vc, at, false);
    qwrRealObject* o = Open(f);
    ASSERT_NE(o, nullptr);
    qwrDCmpVarRec r = Var(o);
    r.var->inf |= QWR_VARREC_REPEAT_MERGE;
    ASSERT_EQ(o->ReadQwaxVC_ByFileType(&r), 0);
    ASSERT_EQ(rec_.chunks.size(), 1u);
    ASSERT_EQ(rec_.chunks[0].size(), 2u);
    EXPECT_EQ(rec_.chunks[0][0].t, 20u);
    EXPECT_EQ(rec_.chunks[0][1].t, 10u);
}

// The block-bucket read takes one segment and files the var under the block
// of the segment before.
TEST_F(V1VC, BlockBucketReadsOneSegment) {
    VcData1x vc(kHostOrder, 7, 16);
    Seg1x older;
    older.recs = {R(20, 0), R(10, 1)};
    const uint64_t a = vc.add(older);
    vc.add_raw(Bytes(40, 0));
    Seg1x newer;
    newer.recs = {R(90, 1)};
    const uint64_t b = vc.add(newer, a);
    File1x f = Make(kHostOrder, 7, vc, b, false);
    qwrRealObject* o = Open(f);
    ASSERT_NE(o, nullptr);
    qwrDCmpVarRec r = Var(o);
    r.blk_idx = static_cast<uint32_t>((b - 1) >> 20);
    r.blk_off = static_cast<uint32_t>((b - 1) & 0xFFFFF);
    ASSERT_EQ(o->ReadQwaxVC_ByFileTypeAndBlockBucket(&r), 0);
    ASSERT_EQ(rec_.chunks.size(), 1u);
    EXPECT_EQ(rec_.chunks[0][0].t, 90u);
    EXPECT_EQ(r.blk_idx, 0u);
    EXPECT_EQ(r.blk_off, static_cast<uint32_t>((a - 1) & 0xFFFFF));
    EXPECT_EQ(o->data->dcmp_var_blk_bkt_arr[0], &r);
    ASSERT_EQ(o->ReadQwaxVC_ByFileTypeAndBlockBucket(&r), 0);
    EXPECT_EQ(rec_.chunks.size(), 2u);
    EXPECT_EQ(r.blk_off, 0xFFFFFFFFu) << "the chain has ended";
}

// Damage: distances that walk forward or onto the segment itself, a log VD
// past the blocks, a pattern that starts before time 0, an unknown value
// type: each read fails, none hangs.
TEST_F(V1VC, DamagedChainsFail) {
    struct Case {
        const char* name;
        std::function<uint64_t(VcData1x&)> make;
    };
    const Case cases[] = {
        {"forward", [](VcData1x& vc) {
             Seg1x s;
             s.recs = {R(5, 1)};
             vc.add_raw(Bytes(8, 0));
             s.distance = 200;  // more than the segment's own log VD
             return vc.add(s);
         }},
        {"onto itself", [](VcData1x& vc) {
             vc.add_raw(Bytes(8, 0));
             Seg1x s;
             s.recs = {R(5, 1)};
             s.distance = 9;  // the log VD of the segment itself
             return vc.add(s);
         }},
        {"past the blocks", [](VcData1x& vc) {
             Seg1x s;
             s.recs = {R(5, 1)};
             vc.add(s);
             return uint64_t{(7u << 20) + 1};
         }},
        {"clock before 0", [](VcData1x& vc) {
             Seg1x s;
             s.pattern = Pattern1x{};
             s.pattern->n = 12;
             s.pattern->newest_time = 100;
             s.pattern->duration = 10;
             return vc.add(s);
         }},
        {"cut short", [](VcData1x& vc) { return vc.add_raw({0x03, 0x00}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VcData1x vc(kHostOrder, 7);
        const uint64_t at = c.make(vc);
        File1x f = Make(kHostOrder, 7, vc, at, false);
        qwrRealObject* o = Open(f);
        ASSERT_NE(o, nullptr);
        qwrDCmpVarRec r = Var(o);
        EXPECT_EQ(o->ReadQwaxVC_ByFileType(&r), -1);
        CloseAll();
    }
}

}  // namespace

namespace {

using namespace v1vctest;
using V1VCLive = V1VCFixture;

Bytes Word(uint32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// One range of the temporary file: its length word (host order, itself
// included) and the segment.
Bytes Range(const Bytes& segment) {
    Bytes b = Word(static_cast<uint32_t>(segment.size() + 4));
    b.insert(b.end(), segment.begin(), segment.end());
    return b;
}

// A sync var of a file still being written: its chain runs through the
// ranges of the temporary file. A writer process appends a range and moves
// the var's sync word while it holds the lock byte; the reader waits for it
// and then reads the whole chain, newest first, in one chunk.
TEST_F(V1VCLive, SyncChainOfALiveFile) {
    VcData1x none(kHostOrder, 7);
    FileForm ff;
    ff.file_status = 1;
    File1x f = Make(kHostOrder, 7, none, 0, false, 1, ff);
    path_ = dir_.file("live.dump");
    f.write(path_);
    WriteBytes(path_ + "lck", Bytes{0});
    // The older segment: no distance; 0 at 20, 1 at 10.
    const Bytes first = Range({0x03, 0x10, 20, 0x20, 10, 0x0C});
    WriteBytes(path_ + "tmp", first);
    const uint32_t pos1 = 1, pos2 = 1 + static_cast<uint32_t>(first.size());
    Bytes words = Word(0);
    const Bytes w1 = Word(pos1);
    words.insert(words.end(), w1.begin(), w1.end());
    WriteBytes(path_ + "tmpchain", words);

    qwrRealObject* o = OpenPath();
    ASSERT_NE(o, nullptr);
    o->ReadSyncVarChainArea();
    qwrDCmpVarRec r = Var(o);
    ASSERT_NE(o->LocateSyncVarId_ByVarId(r.var), nullptr);
    ASSERT_EQ(o->ReadSyncVC_ByFileType(&r), 0);
    ASSERT_EQ(rec_.chunks.size(), 1u);
    ASSERT_EQ(rec_.chunks[0].size(), 2u);
    EXPECT_EQ(rec_.chunks[0][0].t, 20u);
    EXPECT_EQ(rec_.chunks[0][1].t, 10u);

    // The newer segment: one byte back to the older range; 1 at 90.
    const uint8_t back = static_cast<uint8_t>(pos2 - pos1);
    Bytes grown = first;
    const Bytes second = Range({0x00, back, 0x20, 90, 0x0C});
    grown.insert(grown.end(), second.begin(), second.end());
    Bytes moved = Word(0);
    const Bytes w2 = Word(pos2);
    moved.insert(moved.end(), w2.begin(), w2.end());
    rec_.chunks.clear();
    const auto start = std::chrono::steady_clock::now();
    {
        opentest::Writer w(path_ + "lck", 600, [&] {
            WriteBytes(path_ + "tmp", grown);
            WriteBytes(path_ + "tmpchain", moved);
        });
        o->ReadSyncVarChainArea();
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
        EXPECT_EQ(*o->LocateSyncVarId_ByVarId(r.var), pos2);
        ASSERT_EQ(o->ReadSyncVC_ByFileType(&r), 0);
        EXPECT_EQ(w.Finish(), 0);
    }
    ASSERT_EQ(rec_.chunks.size(), 1u);
    ASSERT_EQ(rec_.chunks[0].size(), 3u);
    EXPECT_EQ(rec_.chunks[0][0].t, 90u);
    EXPECT_EQ(rec_.chunks[0][0].v, Bytes{1});
    EXPECT_EQ(rec_.chunks[0][1].t, 20u);
    EXPECT_EQ(rec_.chunks[0][2].t, 10u);
    // A sync word pointing past the temporary file fails.
    *o->LocateSyncVarId_ByVarId(r.var) = 5000;
    EXPECT_EQ(o->ReadSyncVC_ByFileType(&r), -1);
}

// The unfinished tail of a file being written has no block-map entry: its
// chain is read from the remained block at the header's end offset.
TEST_F(V1VCLive, ChainInTheUnmappedTail) {
    const Bytes tail = {0x03, 0x20, 50, 0x10, 10, 0x0C,  // log VD 1: 1 at 50, 0 at 40
                        0x00, 6, 0x20, 90, 0x0C};        // log VD 7: 1 at 90, back to 1
    VcData1x none(kHostOrder, 7);
    FileForm ff;
    ff.file_status = 1;
    File1x f = Make(kHostOrder, 7, none, 7, false, 1, ff);
    f.header().part().set(v1_hdr::end_vc_off, f.add_vc_bytes(tail));
    path_ = dir_.file("tail.dump");
    f.write(path_);
    WriteBytes(path_ + "lck", Bytes{0});
    WriteBytes(path_ + "tmp", Bytes{});
    WriteBytes(path_ + "tmpchain", Bytes(8, 0));
    qwrRealObject* o = OpenPath();
    ASSERT_NE(o, nullptr);
    qwrDCmpVarRec r = Var(o);
    ASSERT_EQ(o->ReadQwaxVC_ByFileType(&r), 0);
    ASSERT_EQ(rec_.chunks.size(), 2u);
    ASSERT_EQ(rec_.chunks[0].size(), 1u);
    EXPECT_EQ(rec_.chunks[0][0].t, 90u);
    ASSERT_EQ(rec_.chunks[1].size(), 2u);
    EXPECT_EQ(rec_.chunks[1][0].t, 50u);
    EXPECT_EQ(rec_.chunks[1][1].t, 40u);
    EXPECT_EQ(rec_.chunks[1][1].v, Bytes{0});
}

// The unfinished tail is the one block past the maps: a segment that runs
// off its end (no terminator) fails there instead of reading the tail again
// as the block after it, over and over.
TEST_F(V1VCLive, SegmentRunningOffTheTailFails) {
    const Bytes tail = {0x03, 0x20, 50, 0x20, 1};  // 1 at 50, 1 at 49, then no end
    VcData1x none(kHostOrder, 7);
    FileForm ff;
    ff.file_status = 1;
    File1x f = Make(kHostOrder, 7, none, 1, false, 1, ff);
    f.header().part().set(v1_hdr::end_vc_off, f.add_vc_bytes(tail));
    path_ = dir_.file("open-end.dump");
    f.write(path_);
    WriteBytes(path_ + "lck", Bytes{0});
    WriteBytes(path_ + "tmp", Bytes{});
    WriteBytes(path_ + "tmpchain", Bytes(8, 0));
    qwrRealObject* o = OpenPath();
    ASSERT_NE(o, nullptr);
    qwrDCmpVarRec r = Var(o);
    EXPECT_EQ(o->ReadQwaxVC_ByFileType(&r), -1);
}

}  // namespace

namespace {

using namespace v1vctest;

// A live file whose var has its chain in a mapped raw block and whose
// unmapped tail holds other value changes (0 at 99, 1 at 90).
class V1VCBuffer : public V1VCFixture {
protected:
    qwrRealObject* OpenLive() {
        VcData1x vc(kHostOrder, 7, 16);
        Seg1x s;
        s.recs = {R(300, 1), R(20, 0), R(10, 1)};
        const uint64_t at = vc.add(s);
        FileForm ff;
        ff.file_status = 1;
        File1x f = Make(kHostOrder, 7, vc, at, false, 1, ff);
        const Bytes tail = {0x03, 0x10, 99, 0x20, 9, 0x0C};
        f.header().part().set(v1_hdr::end_vc_off, f.add_vc_bytes(tail));
        path_ = dir_.file("stale.dump");
        f.write(path_);
        WriteBytes(path_ + "lck", Bytes{0});
        WriteBytes(path_ + "tmp", Bytes{});
        WriteBytes(path_ + "tmpchain", Bytes(8, 0));
        return OpenPath();
    }
    // The value changes one read of the var from log VD chain delivers.
    std::vector<Vc> ReadFrom(qwrRealObject* o, uint32_t chain, qwaxRC want) {
        qwrDCmpVarRec r = Var(o);
        const uint32_t keep = r.var->chain;
        r.var->chain = chain;
        rec_.chunks.clear();
        EXPECT_EQ(o->ReadQwaxVC_ByFileType(&r), want) << chain;
        r.var->chain = keep;
        std::vector<Vc> all;
        for (const auto& c : rec_.chunks) all.insert(all.end(), c.begin(), c.end());
        return all;
    }
    static void ExpectSame(const std::vector<Vc>& got, const std::vector<Vc>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].t, want[i].t) << i;
            EXPECT_EQ(got[i].v, want[i].v) << i;
        }
    }
};

// A read of the unmapped tail that finds the tail shorter than its offset
// has already overwritten the output buffer: the mapped block that buffer
// held must be read again, not taken as it stands.
TEST_F(V1VCBuffer, FailedTailReadDoesNotLeaveAStaleBlock) {
    qwrRealObject* o = OpenLive();
    ASSERT_NE(o, nullptr);
    const uint32_t chain = Var(o).var->chain;
    const std::vector<Vc> first = ReadFrom(o, chain, 0);
    ASSERT_EQ(first.size(), 3u);
    // A log VD in the tail block past the tail's bytes.
    const uint32_t tailBlk = o->data->total_evt_blk_no;
    ReadFrom(o, static_cast<uint32_t>((uint64_t{tailBlk} << 20) + 0xFFFF0 + 1), -1);
    ExpectSame(ReadFrom(o, chain, 0), first);
}

// A block whose read stops short (the file cut 4 bytes into it, then made
// whole again) has overwritten the start of the tail the buffer held: the
// tail must be read again, not taken as it stands.
TEST_F(V1VCBuffer, FailedBlockReadDoesNotLeaveAStaleTail) {
    qwrRealObject* o = OpenLive();
    ASSERT_NE(o, nullptr);
    const uint32_t chain = Var(o).var->chain;
    const uint32_t tail = static_cast<uint32_t>((uint64_t{o->data->total_evt_blk_no} << 20) + 1);
    const std::vector<Vc> first = ReadFrom(o, tail, 0);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].t, 99u);
    const qwri2KSlot* blk = o->Locate2Khk_ByIdx(static_cast<int>((chain - 1) >> 20));
    ASSERT_NE(blk, nullptr);
    const Bytes whole = ReadBytes(path_);
    std::filesystem::resize_file(path_, qwrData::Off(blk->diskoff) + 4);
    ReadFrom(o, chain, -1);
    {
        std::fstream out(path_, std::ios::in | std::ios::out | std::ios::binary);
        out.write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(whole.size()));
    }
    ExpectSame(ReadFrom(o, tail, 0), first);
    EXPECT_EQ(ReadFrom(o, chain, 0).size(), 3u);
}

// A sync range whose length word claims more than the temporary file holds:
// its read stops short after landing what there is over the start of the
// tail the buffer held. The tail must be read again, not taken as it stands.
TEST_F(V1VCBuffer, FailedSyncRangeReadDoesNotLeaveAStaleTail) {
    qwrRealObject* o = OpenLive();
    ASSERT_NE(o, nullptr);
    const uint32_t tail = static_cast<uint32_t>((uint64_t{o->data->total_evt_blk_no} << 20) + 1);
    const std::vector<Vc> first = ReadFrom(o, tail, 0);
    ASSERT_EQ(first.size(), 2u);
    Bytes range = Word(100);
    for (uint8_t b : {0x03, 0x20, 7, 0x10, 3, 0x0C}) range.push_back(b);
    WriteBytes(path_ + "tmp", range);
    Bytes words = Word(0);
    const Bytes at = Word(1);
    words.insert(words.end(), at.begin(), at.end());
    WriteBytes(path_ + "tmpchain", words);
    o->ReadSyncVarChainArea();
    qwrDCmpVarRec r = Var(o);
    ASSERT_NE(o->LocateSyncVarId_ByVarId(r.var), nullptr);
    ASSERT_EQ(*o->LocateSyncVarId_ByVarId(r.var), 1u);
    rec_.chunks.clear();
    EXPECT_EQ(o->ReadSyncVC_ByFileType(&r), -1);
    ExpectSame(ReadFrom(o, tail, 0), first);
}

}  // namespace
