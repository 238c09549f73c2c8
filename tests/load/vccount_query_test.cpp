// Counts and presence queries before loading: counts from the navigation
// database with bounds and skipped nodes, the count table of the header
// area, unknown values (X) inside a time range, loaded value changes inside
// a time range, and the release of every database before a close.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "navdb_test_util.h"
#include "query_file.h"
#include "support/test_support.h"

namespace {

using namespace navtest;

TEST(VCCountByNavDB, BoundsAndSkippedNodes) {
    QueryFile f;
    ASSERT_NE(f.obj, nullptr);
    ASSERT_EQ(f.nodes_a, 4u);
    struct Row {
        const char* what;
        std::optional<uint64_t> begin, end;
        char skip_xz;
        unsigned expect;
    } rows[] = {
        {"no bounds", {}, {}, 0, 20},
        {"node exactly [0,40]", 0, 40, 0, 5},
        {"begin one after the node's start", 1, 40, 0, 0},
        {"end one before the node's close", 0, 39, 0, 0},
        {"two whole nodes", 0, 99, 0, 10},
        {"only a begin: open end", 100, {}, 0, 10},
        {"X nodes skipped", {}, {}, 1, 15},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        qwaxXTag b = T(r.begin.value_or(0)), e = T(r.end.value_or(0));
        unsigned n = 99;
        EXPECT_EQ(f.obj->qwrGetVarVCCountByNavDB(f.a, n, r.begin ? &b : nullptr, r.end ? &e : nullptr, 0, r.skip_xz, 0),
                  0);
        EXPECT_EQ(n, r.expect);
    }
    unsigned n = 0;
    EXPECT_EQ(f.obj->qwrGetVarVCCountByNavDB(f.b, n), 0);
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(f.obj->qwrGetVarVCCountByNavDB(f.a, n, nullptr, nullptr, 0, 0, 1), 0) << "no node carries bit 27";
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(f.obj->qwrGetVarVCCountByNavDB(-1, n), -1);
    EXPECT_EQ(f.obj->qwrGetVarVCCountByNavDB(static_cast<qwrVar*>(nullptr), n), -1);
}

TEST(VCCountByNavDB, ASingleVarDatabaseIsDroppedAfterTheCount) {
    QueryFile f;
    ASSERT_NE(f.obj, nullptr);
    f.obj->data20->navdb->load_nav_on_demand = 1;
    unsigned n = 0;
    ASSERT_EQ(f.obj->qwrGetVarVCCountByNavDB(f.a, n, nullptr, nullptr, 1, 0, 0), 0);
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(f.var(f.a)->vc_container, nullptr) << "read for this count only";
    EXPECT_EQ(f.var(f.b) ? f.var(f.b)->vc_container : nullptr, nullptr) << "no other var was read";
    EXPECT_EQ(f.obj->data20->navdb->load_nav_on_demand, 0);
    // The value changes then load as usual.
    ASSERT_EQ(f.obj->qwrAddToSignalList(f.a, nullptr, nullptr), 0);
    ASSERT_EQ(f.obj->qwrLoadSignals(), 0);
    EXPECT_EQ(f.obj->qwrGetVCCount(f.a), 20u);
}

TEST(VarHasX, WithinTimeRange) {
    QueryFile f;
    ASSERT_NE(f.obj, nullptr);
    struct Row {
        uint64_t begin, end;
        char a;  // the answer for a; b never holds X
    } rows[] = {
        {0, 90, 0},     // no node with X
        {100, 140, 1},  // the X node lies inside
        {90, 150, 1},
        {125, 130, 1},  // a node covering the range: the value in force at 125 is X
        {131, 139, 0},  // covering, X no longer in force
        {115, 160, 1},  // left edge: walked over [115, 140]
        {131, 200, 0},  // left edge, X before the walk
        {0, 110, 0},    // right edge: walked over [100, 110]
        {0, 120, 1},    // right edge reaching the X
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.begin) + ".." + std::to_string(r.end));
        qwaxXTag b = T(r.begin), e = T(r.end);
        EXPECT_EQ(f.obj->qwrIsVarHasXWithinTimeRange(f.a, &b, &e), r.a);
        EXPECT_EQ(f.obj->qwrIsVarHasXWithinTimeRange(f.b, &b, &e), 0);
    }
    qwaxXTag b = T(0);
    qwrtest::CaptureStd cap;
    EXPECT_EQ(f.obj->qwrIsVarHasXWithinTimeRange(f.a, &b, nullptr), 0);
    cap.Stop();
    EXPECT_NE(cap.err().find("qwrIsVarHasXWithinTimeRange(): the input time range is invalid.\n"), std::string::npos);
}

TEST(VarHasX, UndecidedFileTypesWalkTheValues) {
    QueryFile f;
    ASSERT_NE(f.obj, nullptr);
    // A VHDL file of a writer before checkpoint 6 does not mark X nodes.
    f.obj->data20->fixed_hdr.file_type = 6;
    f.obj->data20->fixed_hdr.checkpoint = 5;
    qwaxXTag b = T(0), e = T(200);
    // Checkpoints below 11 cannot say: "may hold X".
    EXPECT_EQ(f.obj->qwrIsVarHasXWithinTimeRange(f.b, &b, &e), 1);
}

TEST(LoadedVCInTimeRange, OnlyNodesWithLoadedValueChanges) {
    QueryFile f;
    ASSERT_NE(f.obj, nullptr);
    qwaxXTag b = T(0), e = T(200);
    EXPECT_EQ(f.obj->qwrHasLoadedRegularVCInTimeRange(f.var(f.a), &b, &e), 0) << "nothing loaded";
    ASSERT_EQ(f.obj->qwrAddToSignalList(f.a, nullptr, nullptr), 0);
    ASSERT_EQ(f.obj->qwrLoadSignals(), 0);
    struct Row {
        uint64_t begin, end;
        char expect;
    } rows[] = {{0, 200, 1}, {45, 48, 0}, {40, 40, 1}, {191, 500, 0}, {60, 50, 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.begin) + ".." + std::to_string(r.end));
        b = T(r.begin);
        e = T(r.end);
        EXPECT_EQ(f.obj->qwrHasLoadedRegularVCInTimeRange(f.var(f.a), &b, &e), r.expect);
    }
}

TEST(FreeNavDB, BeforeCloseEveryDatabaseGoes) {
    QueryFile f;
    ASSERT_NE(f.obj, nullptr);
    ASSERT_EQ(f.obj->qwrAddToSignalList(f.a, nullptr, nullptr), 0);
    ASSERT_EQ(f.obj->qwrLoadSignals(), 0);
    ASSERT_EQ(f.obj->qwrLoadAllNavDB(), 0);
    ASSERT_NE(f.var(f.b)->vc_container, nullptr);
    f.obj->qwrFreeNavDBBeforeCloseFile();
    EXPECT_EQ(f.var(f.a)->vc_container, nullptr);
    EXPECT_EQ(f.var(f.b)->vc_container, nullptr);
    EXPECT_EQ(f.obj->qwrGetVCCount(f.a), 0u);
    // Loading again reads the databases again.
    ASSERT_EQ(f.obj->qwrLoadSignals(), 0);
    EXPECT_EQ(f.obj->qwrGetVCCount(f.a), 20u);
}

// The count table of a finished file and of one still being written.
TEST(VCCountTableCalls, FinishedAndGrowing) {
    for (bool live : {false, true}) {
        SCOPED_TRACE(live ? "growing" : "finished");
        qwaxgen::VcFileOptions o;
        o.vc_counts = qwaxgen::VcCountForm::Word;
        o.live = live;
        NavFile f(qwaxgen::kHostOrder, o);
        if (live) f.header().set_live(1, false);
        std::vector<Elem> w;
        uint64_t t = 1;
        f.vc().begin_session(0, 1000);
        f.vc().add_node(1, {{qwaxgen::ScalarRun(Scalars(t, 30, 7, w))}});
        f.vc().add_node(3, {{qwaxgen::ScalarRun(Scalars(t, 12, 7, w))}});
        f.vc().end_session();
        f.Write();
        const std::vector<uint64_t> want = f.vc().vc_counts();
        ASSERT_GE(want.size(), 4u);
        if (live) {
            // The writer's companions, an empty tree list among them.
            f.vc().write_companions(f.path());
            qwaxgen::WriteLiveTreeList(f.path(), f.header(), {});
        }
        f.Reopen();
        qwrRealObject* obj = f.obj();
        EXPECT_EQ(obj->qwrIsFileRecordVCCount(), 1);
        unsigned n = 0;
        EXPECT_EQ(obj->qwrGetVarVCCountByNavDB(1, n), 0);
        EXPECT_EQ(n, 30u);
        uint64_t c = 7;
        ASSERT_EQ(obj->qwrLoadVCCount(), 0);
        for (int id = 0; id <= 3; ++id) {
            ASSERT_EQ(obj->qwrGetVCCountFromFileHeader(id, c), 0) << id;
            EXPECT_EQ(c, want[id]) << id;
        }
        EXPECT_EQ(obj->qwrGetVCCountFromFileHeader(-1, c), -1);
        EXPECT_EQ(c, 0u);
        EXPECT_EQ(obj->qwrGetVCCountFromFileHeader(1000, c), -1);
        std::vector<uint64_t> list(4, 99);
        ASSERT_EQ(obj->qwrGetVCCountListFromFileHeader(0, 3, list.data()), 0);
        EXPECT_EQ(list, std::vector<uint64_t>(want.begin(), want.begin() + 4));
        list.assign(4, 99);
        EXPECT_EQ(obj->qwrGetVCCountListFromFileHeader(2, 1, list.data()), -1);
        EXPECT_EQ(list, std::vector<uint64_t>(4, 99)) << "nothing written";
        ASSERT_EQ(obj->qwrGetMaxVCCount(c), 0);
        uint64_t bc1 = 0, bcn = 0;
        EXPECT_EQ(obj->qwrGetTotalBC1VCCount(bc1), 0);
        EXPECT_EQ(obj->qwrGetTotalBCNVCCount(bcn), 0);
        EXPECT_EQ(obj->qwrUnloadVCCount(), 0);
        qwrtest::CaptureStd quiet;
        EXPECT_EQ(obj->qwrGetVCCountFromFileHeader(1, c), -1) << "unloaded";
    }
}

}  // namespace

// The walk over the values (files before 2.3) of a range that begins before
// the var's first value change, or before the file's start, starts at that
// change: an X inside the range is found. Before, the refused jump to the
// range's begin answered "no X".
TEST(VarHasX, WalkOfARangeBeginningBeforeTheFirstChange) {
    const char* text =
        "$timescale 1ns $end\n$scope module top $end\n$var wire 1 a early $end\n$var wire 1 b late $end\n"
        "$upscope $end\n$enddefinitions $end\n"
        "#0\n0a\n#10\n1a\n#20\nxb\n#30\n1b\n#40\n0a\n#50\n";
    qwaxgen::VcdDump dump;
    std::string err;
    ASSERT_TRUE(qwaxgen::ParseVcd(text, dump, err)) << err;
    for (uint8_t minor : {0, 2}) {
        SCOPED_TRACE("2." + std::to_string(minor));
        qwaxgen::FromVcdOptions o;
        o.version = std::make_pair(uint8_t{2}, minor);
        qwaxgen::VcdConversion conv = qwaxgen::ConvertVcd(dump, o);
        qwrtest::TempDir dir;
        const std::string path = dir.file("late.qwax");
        conv.file.write(path);
        qwrtest::CaptureStd quiet;
        qwrObject* obj = qwrObject::qwrOpen3(const_cast<char*>(path.c_str()));
        quiet.Stop();
        ASSERT_NE(obj, nullptr);
        struct Row {
            uint64_t begin, end;
            char b;  // the answer for b, whose first change (20) is X
        } rows[] = {
            {5, 25, 1},   // begins before b's first change
            {0, 20, 1},   // up to the X change itself
            {5, 19, 0},   // ends before it
            {20, 25, 1},  // begins at it
            {25, 35, 1},  // X in force at 25
            {31, 45, 0},  // X no longer in force
        };
        for (const Row& r : rows) {
            SCOPED_TRACE(std::to_string(r.begin) + ".." + std::to_string(r.end));
            qwaxXTag b = T(r.begin), e = T(r.end);
            EXPECT_EQ(obj->qwrIsVarHasXWithinTimeRange(2, &b, &e), r.b);
            EXPECT_EQ(obj->qwrIsVarHasXWithinTimeRange(1, &b, &e), 0) << "a never holds X";
        }
        obj->qwrClose();
    }
}
