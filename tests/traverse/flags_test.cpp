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

}  // namespace
