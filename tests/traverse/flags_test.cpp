// The readings beyond time and value: the region of a value change, force/release/deposit source lines (also in the force dump), and
// the small handle calls: dynamic-var handles, snapshots, free handle
// records, compressed buses, the method-sequence var.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/qwrVar.h"
#include "load/qwrRealObject.h"
#include "seq_file.h"
#include "support/test_support.h"

namespace {

using seqtest::SeqFile;
using qwaxgen::Bytes;

// Bytes of a force value: two payload bytes, the string index and the line.
Bytes Force(uint32_t idx, int32_t line) {
    Bytes b = {1, 0};
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(idx >> (8 * k)));
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(line) >> (8 * k)));
    return b;
}

TEST(ForceSource, FileNamesAndLinesOfForceValues) {
    SeqFile f(3, false);
    f.vc().add_string("design.v");
    f.vc().add_string("tb.sv");
    f.vc().begin_session(100, 200);
    f.vc().add_node(7, qwaxgen::VcSegment{{qwaxgen::BusRun(qwaxgen::kPatBus, 10,
                                                           {qwaxgen::BusValue(110, Force(0, 12)),
                                                            qwaxgen::BusValue(120, Force(1, -12)),
                                                            qwaxgen::BusValue(130, Force(1, 0)),
                                                            qwaxgen::BusValue(140, Force(5, 0)),
                                                            qwaxgen::BusValue(150, Force(9, 3))})}});
    f.vc().end_session();
    f.Open();
    qwrRealObject* obj = qwrRealOf(f.obj());
    qwrVar* var = obj->GetVarPtrByVarIdcode(7);
    ASSERT_NE(var, nullptr);
    var->byte_count = 10;
    ASSERT_EQ(f.Load({7}), 0);
    qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(7);
    ASSERT_NE(h, nullptr);
    struct Want {
        qwaxRC rc;
        int type;
        const char* file;
        int line;
    };
    const Want want[] = {{0, 0, "design.v", 12}, {0, 1, "tb.sv", 12}, {0, 1, nullptr, 0}, {0, -1, nullptr, 0},
                         {-1, 77, nullptr, 0}};
    qwrtest::CaptureStd quiet;
    for (const Want& w : want) {
        qwaxFRDSourceType type = static_cast<qwaxFRDSourceType>(77);
        char* file = reinterpret_cast<char*>(&type);
        int line = 55;
        EXPECT_EQ(h->qwrGetFRDFileNameLineNumber(type, file, line), w.rc);
        EXPECT_EQ(static_cast<int>(type), w.type);
        if (w.file) EXPECT_STREQ(file, w.file);
        else EXPECT_EQ(file, nullptr);
        EXPECT_EQ(line, w.line);
        h->qwrGotoNextVC();
    }
    quiet.Stop();
    h->qwrFree();
    // The force dump names them on standard output.
    qwrtest::CaptureStd cap;
    EXPECT_EQ(obj->DumpForceValue(7), 0);
    cap.Stop();
    EXPECT_NE(cap.out().find("\tDesign force\n\tfile_name: design.v\n\tline_num: 12\n"), std::string::npos) << cap.out();
    EXPECT_NE(cap.out().find("\tExternal force\n\tfile_name: tb.sv\n\tline_num: 12\n\tExternal force\n"),
              std::string::npos)
        << cap.out();
    EXPECT_NE(cap.err().find("This Var has force value:"), std::string::npos);
}

TEST(RegionData, TheRegionRecordInForceAtAValueChange) {
    SeqFile f(3);
    f.file().header().flush().set(qwaxgen::hdr_flush::has_region, 5);
    auto rec = [](uint64_t t, uint32_t seq, Bytes b) {
        qwaxgen::VcChange c = qwaxgen::BusValue(t, std::move(b), seq);
        return c;
    };
    f.vc().begin_session(10, 100);
    f.vc().add_node(5, qwaxgen::VcSegment{{qwaxgen::BusRun(qwaxgen::kPatBus, 5,
                                                           {rec(10, 1, {1, 3, 0, 0, 0}), rec(20, 5, {2, 1, 0, 0, 0}),
                                                            rec(20, 9, {3, 2, 0, 0, 0})})}});
    f.Node(1, {{15, 1, 2}, {20, 0, 7}, {20, 1, 10}});
    f.vc().end_session();
    f.Open();
    qwrRealObject* obj = qwrRealOf(f.obj());
    qwrVar* region = obj->GetVarPtrByVarIdcode(5);
    ASSERT_NE(region, nullptr);
    region->byte_count = 5;
    ASSERT_EQ(f.Load({1, 5}), 0);
    qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(h, nullptr);
    std::vector<std::pair<int, unsigned>> got;
    do {
        qwaxRegionType type = static_cast<qwaxRegionType>(-1);
        unsigned value = 99;
        ASSERT_EQ(h->qwrGetRegionData(type, value), 0);
        got.emplace_back(static_cast<int>(type), value);
    } while (h->qwrGotoNextVC() == 0);
    // 15 lies in no record of its own time: no region; 20 #7 after record #5,
    // 20 #10 after record #9.
    EXPECT_EQ(got, (std::vector<std::pair<int, unsigned>>{{5, 0}, {2, 1}, {3, 2}}));
    h->qwrFree();
    qwrVCIterOne* r = f.obj()->qwrCreateVCTrvsHdl(5);
    ASSERT_NE(r, nullptr);
    qwaxRegionType type{};
    unsigned value = 0;
    EXPECT_EQ(r->qwrGetRegionData(type, value), 0) << "the region var's own changes are ordinary";
    r->qwrFree();
}

// Region records (time #seq type/value): 10 #1 1/3, 20 #5 2/1, 20 #9 3/2.
// A jump to (T, region) lands on the last value change at T made before the
// region that follows the target one (by sequence number), or on the last
// value change at or before the target record's time.
TEST(RegionJump, LandsInTheRegionByTimeAndSequence) {
    for (uint8_t minor : {uint8_t{2}, uint8_t{3}}) {
        SCOPED_TRACE("2." + std::to_string(minor));
        SeqFile f(minor);
        f.file().header().flush().set(qwaxgen::hdr_flush::has_region, 5);
        f.vc().begin_session(1, 100);
        f.vc().add_node(5, qwaxgen::VcSegment{{qwaxgen::BusRun(qwaxgen::kPatBus, 5,
                                                               {qwaxgen::BusValue(10, {1, 3, 0, 0, 0}, 1),
                                                                qwaxgen::BusValue(20, {2, 1, 0, 0, 0}, 5),
                                                                qwaxgen::BusValue(20, {3, 2, 0, 0, 0}, 9)})}});
        f.Node(1, {{15, 1, 2}, {20, 0, 7}, {20, 1, 10}});
        f.Node(2, {{20, 1, 1}, {20, 0, 3}, {20, 1, 6}});
        f.Node(3, {{5, 0, 0}, {10, 1, 1}, {20, 0, 4}});
        f.vc().end_session();
        f.Open();
        qwrRealObject* obj = qwrRealOf(f.obj());
        qwrVar* region = obj->GetVarPtrByVarIdcode(5);
        ASSERT_NE(region, nullptr);
        region->byte_count = 5;
        ASSERT_EQ(f.Load({1, 2, 3, 5}), 0);
        struct Row {
            int idcode;
            uint32_t t, value, type;
            qwaxRC rc;
            seqtest::SVC at;
        };
        const Row rows[] = {
            {1, 20, 1, 2, 0, {20, 0, 7}},   // #10 came after the region of #9
            {1, 20, 2, 3, 0, {20, 1, 10}},  // the last region at 20: every change
            {1, 20, 1, 3, 0, {20, 0, 7}},   // between two records at 20: the earlier one, #9 bounds
            {2, 20, 0, 5, 0, {20, 1, 1}},   // no region: the change numbered 1
            {3, 20, 0, 1, 0, {10, 1, 1}},   // before every record at 20: the record at 10
            {3, 10, 3, 1, 0, {10, 1, 1}},
            {3, 10, 0, 1, -1, {10, 1, 1}},  // before the first record
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << r.idcode << " at " << r.t << " " << r.type << "/" << r.value);
            qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(r.idcode);
            ASSERT_NE(h, nullptr);
            uint2 x{0, r.t};
            EXPECT_EQ(h->qwrGotoXTagRegion(&x, r.value, static_cast<qwaxRegionType>(r.type)), r.rc);
            EXPECT_EQ(seqtest::At(h), r.at);
            h->qwrFree();
        }
        // A time without a value change of its own is the plain jump.
        qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
        ASSERT_NE(h, nullptr);
        uint2 x{0, 17};
        EXPECT_EQ(h->qwrGotoXTagRegion(&x, 1, static_cast<qwaxRegionType>(2)), 0);
        EXPECT_EQ(seqtest::At(h), (seqtest::SVC{15, 1, 2}));
        EXPECT_EQ(h->qwrGotoXTagRegion(nullptr, 1, static_cast<qwaxRegionType>(2)), -1);
        h->qwrFree();
    }
}

TEST(SmallHandleCalls, DynamicVarsSnapshotsRecordsAndTheMethodVar) {
    SeqFile f(3, false);
    f.file().header().flush().set(qwaxgen::hdr_flush::method_seq_var_id, 4);
    f.vc().begin_session(100, 200);
    f.Node(1, {{110, 1, 0}});
    f.vc().end_session();
    f.Open();
    qwrRealObject* obj = qwrRealOf(f.obj());
    int idcode = 0;
    ASSERT_EQ(obj->qwrGetMethodSeqVarIdcode(idcode), 0);
    EXPECT_EQ(idcode, 4);

    qwrVar* dv = obj->qwrCreateDynamicVarHdl(3);
    ASSERT_NE(dv, nullptr);
    EXPECT_EQ(dv->byte_count, 3u);
    qwrVar* vhdl = obj->qwrCreateDynamicVarVHDLHdl(2);
    ASSERT_NE(vhdl, nullptr);
    EXPECT_NE(vhdl->inf & (1u << 31), 0u);
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdlByDynamicVarHdl(dv);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->qwrHasIncoreVC(), 0);
    EXPECT_EQ(h->qwrGetVarIdcodeFromTrvsHdl(), static_cast<int>(dv->idcode));
    EXPECT_NE(dv->inf2 & QWR_VAR_INF2_NO_IDCODE, 0u) << "marked dynamic";
    h->qwrFree();
    EXPECT_EQ(obj->qwrUnloadVarHdl(dv), 0);
    EXPECT_EQ(obj->qwrFreeVarHdl(dv), 0);
    EXPECT_EQ(obj->qwrFreeVarHdl(vhdl), 0);

    // Snapshot records come back from the free list; all are freed at close.
    qwrSeqSnapShot* a = obj->GetSnapShotHdl();
    qwrSeqSnapShot* b = obj->GetSnapShotHdl();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    obj->FreeSnapShotTrvsHdl(a);
    EXPECT_EQ(obj->GetSnapShotHdl(), a);

    // A free record is cleared.
    qwrVCIterOne* rec = obj->GetAnAvailVCTrvsHdl();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->State(), nullptr);
    obj->FreeVCTrvsHdl(rec);

    // A one-byte var is no compressed bus.
    ASSERT_EQ(f.Load({1}), 0);
    qwrVCIterOne* g = f.obj()->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->qwrIsCompressedBus(), 0);
    g->qwrFree();
}

// Force values and region records of a file written in each byte order: the
// string index, the line and the region value are words in the file's order
// (values above 0x7FFFFFFF order as unsigned), so a missing or doubled swap
// shows as another file name, line, region or landing place.
TEST(ByteOrders, ForceSourcesAndRegionsReadInTheFilesOrder) {
    for (uint32_t order : {qwaxgen::kHostOrder, qwaxgen::kReversedOrder, qwaxgen::kHalfSwapOrder}) {
        SCOPED_TRACE(testing::Message() << std::hex << order);
        auto word = [order](Bytes b, uint32_t v) {
            const Bytes w = qwaxgen::EncodeWord(v, order);
            b.insert(b.end(), w.begin(), w.end());
            return b;
        };
        SeqFile f(3, true, order);
        f.file().header().flush().set(qwaxgen::hdr_flush::has_region, 5);
        f.vc().add_string("design.v");
        f.vc().add_string("tb.sv");
        f.vc().begin_session(1, 200);
        // Region records (time #seq type/value): 10 #1 1/0x80000003,
        // 20 #5 2/0x10203, 20 #9 3/0x80000000.
        f.vc().add_node(5, qwaxgen::VcSegment{{qwaxgen::BusRun(qwaxgen::kPatBus, 5,
                                                               {qwaxgen::BusValue(10, word({1}, 0x80000003u), 1),
                                                                qwaxgen::BusValue(20, word({2}, 0x10203u), 5),
                                                                qwaxgen::BusValue(20, word({3}, 0x80000000u), 9)})}});
        f.Node(1, {{15, 1, 2}, {20, 0, 7}, {20, 1, 10}});
        f.Node(2, {{20, 1, 3}});
        f.vc().add_node(7, qwaxgen::VcSegment{{qwaxgen::BusRun(
                               qwaxgen::kPatBus, 10,
                               {qwaxgen::BusValue(110, word(word({1, 0}, 1), 300), 1),
                                qwaxgen::BusValue(120, word(word({1, 0}, 0), static_cast<uint32_t>(-70000)), 1)})}});
        f.vc().end_session();
        f.Open();
        qwrRealObject* obj = qwrRealOf(f.obj());
        for (auto [id, bytes] : {std::pair{5, 5u}, std::pair{7, 10u}}) {
            qwrVar* var = obj->GetVarPtrByVarIdcode(id);
            ASSERT_NE(var, nullptr);
            var->byte_count = bytes;
        }
        ASSERT_EQ(f.Load({1, 2, 5, 7}), 0);

        qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(7);
        ASSERT_NE(h, nullptr);
        struct Src {
            int type;
            const char* file;
            int line;
        };
        for (const Src& w : {Src{0, "tb.sv", 300}, Src{1, "design.v", 70000}}) {
            qwaxFRDSourceType type = static_cast<qwaxFRDSourceType>(77);
            char* file = nullptr;
            int line = 0;
            ASSERT_EQ(h->qwrGetFRDFileNameLineNumber(type, file, line), 0);
            EXPECT_EQ(static_cast<int>(type), w.type);
            ASSERT_NE(file, nullptr);
            EXPECT_STREQ(file, w.file);
            EXPECT_EQ(line, w.line);
            h->qwrGotoNextVC();
        }
        h->qwrFree();

        // The region of each change; 20 #3 came before both records at 20,
        // so the record at 10 is in force.
        std::vector<std::pair<int, unsigned>> got;
        for (int id : {1, 2}) {
            h = f.obj()->qwrCreateVCTrvsHdl(id);
            ASSERT_NE(h, nullptr);
            do {
                qwaxRegionType type = static_cast<qwaxRegionType>(-1);
                unsigned value = 99;
                ASSERT_EQ(h->qwrGetRegionData(type, value), 0);
                got.emplace_back(static_cast<int>(type), value);
            } while (h->qwrGotoNextVC() == 0);
            h->qwrFree();
        }
        EXPECT_EQ(got, (std::vector<std::pair<int, unsigned>>{
                           {5, 0}, {2, 0x10203u}, {3, 0x80000000u}, {1, 0x80000003u}}));

        struct Row {
            uint32_t t, value, type;
            qwaxRC rc;
            seqtest::SVC at;
        };
        const Row rows[] = {
            {20, 0x10203u, 2, 0, {20, 0, 7}},
            {20, 0x80000000u, 3, 0, {20, 1, 10}},
            {20, 0x80000000u, 2, 0, {20, 0, 7}},   // after 2/0x10203, before 3/0x80000000
            {15, 0x80000003u, 1, -1, {15, 1, 2}},  // the region var has no record at 15
        };
        h = f.obj()->qwrCreateVCTrvsHdl(1);
        ASSERT_NE(h, nullptr);
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << r.t << " " << r.type << "/" << std::hex << r.value);
            uint2 x{0, r.t};
            EXPECT_EQ(h->qwrGotoXTagRegion(&x, r.value, static_cast<qwaxRegionType>(r.type)), r.rc);
            EXPECT_EQ(seqtest::At(h), r.at);
        }
        h->qwrFree();
    }
}

}  // namespace
