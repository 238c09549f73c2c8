// Polling a file still being written through the reader object while a
// writer in another process grows it under the lock; the load-mode, drawing
// and warning switches; the non-blocking calls' fixed answers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/open_test_util.h"
#include "file/qwrData20.h"
#include "load/navdb_state.h"
#include "tree/treedata.h"
#include "load/qwrRealObject.h"
#include "reader_test_util.h"
#include "sys/settings.h"
#include "file/qwrVar.h"

namespace {

using namespace qwaxgen;

qwrRealObject* OpenObj(const std::string& path) {
    std::string p = path;
    return qwrRealOf(qwrObject::qwrOpen3(p.data()));
}

class SyncTest : public ::testing::Test {
protected:
    void TearDown() override {
        readertest::CloseAll();
        qwrObject::DestroyTaskCenterObj();
    }
    qwrtest::TempDir dir_;
};

TEST_F(SyncTest, PollingAGrowingFileUntilTheWriterFinishes) {
    using namespace opentest;
    const std::string path = dir_.file("live.qwax");
    File20 file{LiveHeader()};
    Sessions sessions;
    file.header().set_time_range(0, 0, 0, 100);
    file.header().flush().set(hdr_flush::tree_count, 1);
    AddSession(file, sessions, 0, 100);
    WriteLiveFile(path, file, sessions);
    const std::string lock = LockFileName(path);

    qwrRealObject* o = OpenObj(path);
    ASSERT_NE(o, nullptr);
    char finished = 7;
    // The open read the first tree; reading the hierarchy takes the news.
    EXPECT_EQ(o->qwrHasNewTree(), 1);
    EXPECT_EQ(o->qwrReadScopeVarTree(), 0);
    EXPECT_EQ(o->qwrHasNewTree(), 0);
    // Nothing new yet.
    EXPECT_EQ(o->qwrSync(finished), -1);
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(o->qwrHasNewTree(), 0);

    // Step 1: a new session, written while the writer holds the lock.
    AddSession(file, sessions, 100, 200);
    file.header().set_time_range(0, 0, 0, 200);
    {
        Writer w(lock, 150, [&] { GrowLiveFile(path, file, sessions); });
        EXPECT_EQ(o->qwrSync(finished), 0);
        EXPECT_EQ(finished, 0);
        EXPECT_EQ(w.Finish(), 0);
    }
    qwaxTag64 max{};
    EXPECT_EQ(o->qwrGetMaxQwaxTag64(&max), 0);
    EXPECT_EQ(max.L, 200u);
    EXPECT_EQ(o->qwrGetSessionCount(), 2u);
    EXPECT_EQ(o->qwrSync(finished), -1);  // nothing new since

    // Step 2: a new tree.
    file.header().flush().set(hdr_flush::tree_count, 2);
    {
        Writer w(lock, 100, [&] {
            GrowLiveFile(path, file, sessions);
            WriteEmptyLiveTrees(path, file.header());
        });
        EXPECT_EQ(o->qwrSync(finished), 0);
        EXPECT_EQ(w.Finish(), 0);
    }
    EXPECT_EQ(o->qwrHasNewTree(), 1);
    EXPECT_EQ(o->qwrGetTreeCount(), 2u);

    // Header-only refresh while still written.
    char hf = 9;
    EXPECT_EQ(o->qwrSyncHeader(hf), 0);
    EXPECT_EQ(hf, 0);

    // Step 3: the writer finishes; polling stops.
    {
        Writer w(lock, 0, [&] { FinishLiveFile(path, file, sessions); });
        EXPECT_EQ(w.Finish(), 0);
    }
    int polls = 0;
    do {
        (void)o->qwrSync(finished);
    } while (!finished && ++polls < 5);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(o->qwrGetFileStatus(), qwaxFileStatus{});
    o->qwrClose();
}

TEST_F(SyncTest, RefusalsOfTheSyncFamily) {
    const std::string path = dir_.file("f.qwax");
    readertest::WriteHeaderOnly(path, Header20(2));
    qwrRealObject* o = OpenObj(path);
    ASSERT_NE(o, nullptr);
    readertest::Messages m;
    EXPECT_EQ(o->qwrEditShiftedXTag(nullptr), -1);
    EXPECT_TRUE(m.Warned("qwrEditShiftedXTag: time_shift NULL.\n"));
    char f = 0;
    EXPECT_EQ(o->qwrSync(f), -1);  // a finished file gives nothing new
    EXPECT_EQ(o->qwrSetOverwrittenCBFunc(nullptr), 0);

    // A virtual object: the singlet forms are refused.
    struct V : qwrRealObject {
        qwrRealObject* list[1];
        ~V() override {
            sources = nullptr;
            src_count = 0;
        }
    } v;
    v.list[0] = o;
    v.sources = v.list;
    v.src_count = 1;
    v.vrtl_file_type = 2;
    char a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(v.qwrSyncSinglet(f, a, b, c, d), -1);
    EXPECT_EQ(v.qwrSyncSingletHeader(f), -1);
    EXPECT_TRUE(m.Warned("This API doesn't support virtual file.\n"));
    EXPECT_EQ(v.qwrEditShiftedXTag(reinterpret_cast<qwaxXTag*>(&a)), -1);
    EXPECT_TRUE(m.Warned("qwrEditShiftedXTag: does not support virtual file.\n"));
    // The virtual poll asks every source: a finished source finishes it.
    EXPECT_EQ(v.qwrSync(f), -1);
    EXPECT_EQ(f, 1);
    o->qwrClose();
}

TEST_F(SyncTest, SwitchesSetTheFlagsTheirReadersUse) {
    Header20 h(2);
    h.flush().set(hdr_flush::scope_partial_load, 1);
    const std::string path = dir_.file("s.qwax");
    readertest::WriteSample(path);
    qwrRealObject* o = OpenObj(path);
    ASSERT_NE(o, nullptr);
    qwrData20* d = o->data20;
    ASSERT_NE(d, nullptr);

    EXPECT_EQ(o->qwrEnableLoadNavOnDemand(), 0);
    EXPECT_EQ(d->navdb->load_nav_on_demand, 1);
    EXPECT_EQ(o->qwrIsLoadNavOnDemandEnabled(), 1);
    EXPECT_EQ(o->qwrDisableLoadNavOnDemand(), 0);
    EXPECT_EQ(o->qwrIsLoadNavOnDemandEnabled(), 0);

    EXPECT_EQ(o->qwrEnableLoadOnDrawing(), 0);
    EXPECT_EQ(o->qwrIsLoadOnDrawingEnabled(), 1);
    EXPECT_EQ(o->qwrDisableLoadOnDrawing(), 0);
    EXPECT_EQ(o->qwrIsLoadOnDrawingEnabled(), 0);

    EXPECT_EQ(o->qwrEnablePropBeginTimeBlockLoading(), 0);
    EXPECT_EQ(o->qwrIsPropBeginTimeBlockLoadingEnabled(), 1);
    EXPECT_EQ(o->DisableFormBusOnDrawing(), 0);
    EXPECT_EQ(o->IsFormBusOnDrawingDisabled(), 1);
    EXPECT_EQ(o->EnterFastDraw(), 0);
    EXPECT_EQ(o->IsDoingFastDraw(), 1);

    EXPECT_EQ(o->qwrSetLoadNavDBOnlyOnceWrap(1), 0);
    EXPECT_EQ(d->svc.load_nav_db_only_once, 1);
    d->svc.nav_db_loaded_once = 1;
    EXPECT_EQ(o->qwrUnSetNavDBHasBeenLoadedOnce(), 0);
    EXPECT_EQ(d->svc.nav_db_loaded_once, 0);
    EXPECT_EQ(o->qwrSetLoadSignalArrayFullRangeFlag(1), 0);
    EXPECT_EQ(o->qwrGetLoadSignalArrayFullRangeFlag(), 1);
    EXPECT_EQ(o->qwrEnableDwScope(), 0);
    EXPECT_EQ(d->tree->vx_enable, 1);
    EXPECT_EQ(o->qwrEnableNativeHiddenVarCB(), 0);
    EXPECT_EQ(d->tree->native_hidden_var_cb, 1);
    EXPECT_EQ(o->qwrSetIsSaveCurrHier(1), 0);
    EXPECT_EQ(o->qwrGetIsSaveCurrHier(), 1);
    EXPECT_EQ(o->qwrSetInterReadFiledBlkCount(7), 0);
    EXPECT_EQ(o->qwrGetInterReadFiledBlkCount(), 7u);

    // Overwritten warnings: the per-file bit keeps them off while set.
    EXPECT_EQ(o->qwrDisableFileOverwrittenWarning(), 0);
    EXPECT_NE(d->state & QWR_D20_STATE_NO_OVERWRITTEN_WARNING, 0u);
    EXPECT_EQ(o->qwrEnableFileOverwrittenWarning(), 0);
    EXPECT_EQ(d->state & QWR_D20_STATE_NO_OVERWRITTEN_WARNING, 0u);

    // The visible list: known idcodes, growth past 100, an unknown one.
    readertest::Messages m;
    qwrVar* first = o->GetVarPtrByVarIdcode(1);
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 250; ++i) ASSERT_EQ(o->qwrAddToVisibleSignalList(1), 0) << i;
    EXPECT_EQ(o->obj_data20->visible_count, 250u);
    EXPECT_EQ(o->obj_data20->visible[249], first);
    EXPECT_EQ(o->qwrAddToVisibleSignalList(-2), -1);
    EXPECT_EQ(o->qwrAddToVisibleSignalList(999999), -29);
    EXPECT_TRUE(m.Warned("Invalid idcode (999999) of the visible variable.\n"));
    EXPECT_EQ(o->obj_data20->visible_count, 250u);
    EXPECT_EQ(o->qwrResetVisibleSignalList(), 0);
    EXPECT_EQ(o->obj_data20->visible_count, 0u);

    // The partial navigation-database range.
    qwaxXTag b{0, 3}, e{0, 9};
    EXPECT_EQ(o->qwrSetPartialNavDBRange(&b, &e), 0);
    EXPECT_EQ(d->partial_nav_range_set, 1);

    // Scope partial load not in this file.
    EXPECT_EQ(o->qwrSetTreeCallBack_SPL_flow(), 0);
    EXPECT_TRUE(m.Warned("QWAX does not support scope partial load.\n"));

    // Non-blocking calls: nothing runs in the background.
    EXPECT_EQ(o->qwrIsFileSupportNonBlk(), 0);
    EXPECT_EQ(o->qwrIsSignalSupportNonBlk(1), 0);
    unsigned job = 5;
    EXPECT_EQ(o->qwrCreateNewJob(job, nullptr), -1);
    EXPECT_EQ(job, 5u);
    qwaxJobStatus st{};
    unsigned progress = 0;
    EXPECT_EQ(o->qwrQueryJobStatusById(1, st, progress), -1);
    EXPECT_EQ(o->qwrCancelJobById(7), -1);
    m.Clear();
    EXPECT_EQ(o->qwrStopBusyChecking(), 1);
    EXPECT_EQ(o->qwrStopBusyChecking(), 2);
    EXPECT_EQ(o->qwrResumeBusyChecking(), 1);
    EXPECT_EQ(o->qwrResumeBusyChecking(), 0);
    EXPECT_EQ(m.AllWarnings(), "");
    // One resume too many says so and leaves the counter at 0.
    EXPECT_EQ(o->qwrResumeBusyChecking(), 0);
    EXPECT_EQ(m.AllWarnings(), "qwrStopBusyChecking, qwrResumeBusyChecking are not paired.\n");
    EXPECT_EQ(o->qwrStopBusyChecking(), 1);
    EXPECT_EQ(o->qwrResumeBusyChecking(), 0);
    o->qwrClose();
}

// Load on drawing of a file with a gate-level signal mapping obeys the
// settings: not while the file is still being written unless interactive
// loading is on, never while native loading is off; a file without the
// mapping and the switch off again ignore them, and a file older than 2.3
// has no load on drawing.
TEST_F(SyncTest, LoadOnDrawingOfAGateLevelFileObeysTheSettings) {
    struct Row {
        const char* name;
        bool gate;
        uint8_t status;       // flush-header file status
        bool interactive;     // interactive load on drawing on
        bool native_off;      // native load on drawing disabled
        unsigned version;
        char expected;
    };
    const Row rows[] = {
        {"gate finished", true, 0, true, false, 57, 1},
        {"gate live", true, 1, true, false, 57, 1},
        {"gate live, interactive off", true, 2, false, false, 57, 0},
        {"gate finished, interactive off", true, 0, false, false, 57, 1},
        {"gate finished, native off", true, 0, true, true, 57, 0},
        {"gate live, native off", true, 1, true, true, 57, 0},
        {"no gate, both off", false, 1, false, true, 57, 1},
        {"gate 2.2", true, 0, true, false, 22, 0},
    };
    qwrSingleton* settings = qwrSingleton::GetInstance();
    ASSERT_NE(settings, nullptr);
    const unsigned char interactive = settings->interactiveLoadOnDrawing;
    const unsigned char nativeOff = settings->disableNativeLoadOnDrawing;
    int i = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Header20 h(2);
        h.set_version(static_cast<uint8_t>(r.version / 10), static_cast<uint8_t>(r.version % 10));
        if (r.gate) h.flush().set(hdr_flush::has_vhdl_gate, 1);
        const std::string path = dir_.file("g" + std::to_string(i++) + ".qwax");
        readertest::WriteHeaderOnly(path, h);
        qwrRealObject* o = OpenObj(path);
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(o->qwrFileHasKRDGate(), r.gate ? 1 : 0);
        // The kept header's status: what a poll of a live file would leave.
        o->data20->flush_hdr.file_status = r.status;
        settings->interactiveLoadOnDrawing = r.interactive ? 1 : 0;
        settings->disableNativeLoadOnDrawing = r.native_off ? 1 : 0;
        EXPECT_EQ(o->qwrEnableLoadOnDrawing(), 0);
        EXPECT_EQ(o->qwrIsLoadOnDrawingEnabled(), r.expected);
        EXPECT_EQ(o->qwrDisableLoadOnDrawing(), 0);
        EXPECT_EQ(o->qwrIsLoadOnDrawingEnabled(), 0);
        o->data20->flush_hdr.file_status = 0;
        o->qwrClose();
    }
    settings->interactiveLoadOnDrawing = interactive;
    settings->disableNativeLoadOnDrawing = nativeOff;
}

}  // namespace
