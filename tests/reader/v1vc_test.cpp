// The value changes of 1.x files written by qwaxgen: segment chains read from
// a var's last log VD through raw and compressed blocks, every value change
// and pattern record handed to recording callbacks; sequence fields of both
// version forms, the three pattern styles, repeat merging, the block-bucket
// read, and damaged chains that must fail without hanging.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData.h"
#include "qwaxgen_vc1x.h"
#include "qwrLegacyVC.h"
#include "reader_test_util.h"

namespace {

using namespace readertest;

struct Vc {
    uint64_t t;
    uint32_t seq;
    Bytes v;
};

// What the callbacks received.
struct Recorder {
    std::vector<std::vector<Vc>> chunks;
    std::vector<uint8_t> chunk_types;
    std::vector<std::vector<unsigned char>> records;  // pattern records as filled
    std::vector<std::vector<unsigned char>> store;    // the records given out
    qwrDisk* disk = nullptr;
};
Recorder* gRec = nullptr;

char OnChunk(void* user, qwrVCChunkBuf_Comm* c) {
    auto* r = static_cast<Recorder*>(user);
    const unsigned n = qwrDisk::CalculateByteCount(c->var->var);
    std::vector<Vc> out;
    for (uint32_t i = 0; i < c->count; ++i) {
        const unsigned char* e = qwrVCChunkElems(c) + uint64_t{i} * c->stride;
        uint32_t h, l, s = 0;
        std::memcpy(&h, e, 4);
        std::memcpy(&l, e + 4, 4);
        if (c->type & QWR_VC_CHUNK_SEQ) std::memcpy(&s, e + 8, 4);
        out.push_back({(uint64_t{h} << 32) | l, s, Bytes(e + c->time_width, e + c->time_width + n)});
    }
    r->chunks.push_back(out);
    r->chunk_types.push_back(c->type);
    return 1;
}

qwrAssocMem_Comm* OnAlloc(qwaxPatternStyle style, unsigned count, void* user, void* arg) {
    auto* r = static_cast<Recorder*>(user);
    uint32_t elem = 0;
    if (style == 1) elem = *static_cast<uint32_t*>(arg) == 4 ? 8 : 4;
    if (style == 2) elem = (*static_cast<unsigned*>(arg) + 3) & ~3u;
    const size_t head = qwrAssocMemHeadSize(static_cast<uint8_t>(style));
    r->store.emplace_back(head + size_t{count} * elem + 8, 0);
    auto* rec = reinterpret_cast<qwrAssocMem_Comm*>(r->store.back().data());
    rec->type = static_cast<uint8_t>(style);
    rec->elem_size = elem;
    rec->count = count;
    qwrData& d = *r->disk->data;
    d.fill_rec = rec;
    d.fill_cur = qwrAssocMemElems(rec) + (count ? size_t{count - 1} * elem : 0);
    d.fill_end = qwrAssocMemElems(rec) + size_t{count} * elem;
    return rec;
}

char OnPattern(qwrDCmpVarRec*, qwrAssocMem_Comm* rec) {
    const auto* p = reinterpret_cast<const unsigned char*>(rec);
    gRec->records.emplace_back(p, p + qwrAssocMemHeadSize(rec->type) + size_t{rec->count} * rec->elem_size);
    return 1;
}

char Quiet(qwaxTreeCBType, void*, void*) { return 0; }

class V1VC : public ::testing::Test {
protected:
    qwrtest::ScopedEnv quiet_{"QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG", "1"};
    Recorder rec_;
    void SetUp() override { gRec = &rec_; }
    void TearDown() override {
        CloseAll();
        qwrObject::DestroyTaskCenterObj();
        gRec = nullptr;
    }

    // A file of one tree whose var 1 has bits bits and its last log VD at
    // last; the value-change data placed raw or compressed.
    File1x Make(uint32_t order, unsigned minor, const VcData1x& vc, uint64_t last, bool compressed, uint16_t bits = 1,
                bool seq = false) {
        File1x f(order, minor);
        auto& p = f.header().part();
        if (minor >= 7) {
            p.set(v1_hdr::unique_var_count, 2).set(v1_hdr::file_type, 0).set(v1_hdr::dump_seq_num, seq ? 1 : 0);
        } else {
            p.set(v1_old::unique_var_count, 2).set(v1_old::file_type, 0).set(v1_old::dump_seq_num, seq ? 1 : 0);
        }
        Tree1x t = f.tree();
        const std::optional<uint16_t> left = bits > 1 ? std::optional<uint16_t>(bits - 1) : std::nullopt;
        const std::optional<uint16_t> right = bits > 1 ? std::optional<uint16_t>(0) : std::nullopt;
        t.scope(0, "top");
        if (minor >= 6)
            t.var_c(2, 1, 1, left, right, "v");
        else
            t.var_a(2, 1, 1, left, right, "v");
        t.upscope();
        f.add_tree(TreeData1x{t.records(), 2, {0, static_cast<uint32_t>(last)}, {}, 0, {}, {}});
        vc.place(f, compressed);
        return f;
    }

    qwrRealObject* Open(File1x& f) {
        path_ = dir_.file("wave.dump");
        f.write(path_);
        qwrRealObject* o = qwrRealObject::OpenQWAX(path_.c_str(), 0);
        if (!o) return nullptr;
        o->qwrSetTreeCBFunc(&Quiet, nullptr);
        EXPECT_EQ(o->qwrReadScopeVarTree(), 0);
        rec_.disk = o;
        o->RegisterExeOrdinaryVCCBFunc(nullptr, &OnChunk, &rec_);
        o->RegisterAllocAssocMemCBFunc(&OnAlloc);
        o->RegisterPatternVCCBFunc(&OnPattern);
        return o;
    }

    qwrDCmpVarRec Var(qwrRealObject* o) {
        qwrDCmpVarRec r{};
        r.var = o->LocateVarId_ByVarIdcode(1);
        return r;
    }

    qwrtest::TempDir dir_;
    std::string path_;
};

Rec1x R(uint64_t t, uint8_t small) {
    Rec1x r;
    r.time = t;
    r.small = small;
    return r;
}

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
