// The partial session range (a view window inside a partial navigation
// range), the refusals of the view window on signal-based files and outside
// a partial range, the comparison of a range with the window, and the small
// per-var services over loaded runs (latest session, first block, the XML
// dump and the navigation print).
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "decode/vc_decode.h"
#include "file/scanbuf.h"
#include "qwaxXTagRange.h"
#include "qwrVCIterOne.h"
#include "query_file.h"

namespace {

using namespace navtest;

TEST(ViewWindowRefusals, SignalBasedFiles) {
    QueryFile f;
    ASSERT_NE(f.obj, nullptr);
    EXPECT_EQ(f.obj->qwrIsSignalBased(), 0);
    f.obj->data20->flush_hdr.max_xtag_was_reset = 1;  // the signal-based byte
    EXPECT_EQ(f.obj->qwrIsSignalBased(), 1);
    qwaxXTag s = T(50), c = T(90);
    {
        qwrtest::CaptureStd cap;
        EXPECT_EQ(f.obj->qwrSetViewWindow(&s, &c), -1);
        EXPECT_EQ(f.obj->qwrSetViewWindow(&s, &c, 1), -1);
        cap.Stop();
        const std::string all = cap.out() + cap.err();
        const std::string msg = "This is a signal-based QWAX file, qwrSetViewWindow() has no effect.\n";
        ASSERT_NE(all.find(msg), std::string::npos) << all;
        EXPECT_EQ(all.find(msg, all.find(msg) + 1), std::string::npos) << "quiet prints nothing";
    }
    EXPECT_EQ(f.obj->qwrIsViewWindowSet(), 0);
    EXPECT_EQ(f.obj->qwrUnsetViewWindow(), -1);
    EXPECT_EQ(f.obj->qwrDeleteViewWindow(), -1);
}

TEST(PartialSessionRange, SetsAWindowInsideThePartialRange) {
    QueryFile f;
    ASSERT_NE(f.obj, nullptr);
    qwaxXTag lo = T(50), hi = T(140);
    EXPECT_EQ(f.obj->CompareRangeWithFileRange(&lo, &hi), 0) << "no window";
    ASSERT_EQ(f.obj->qwrAddToSignalList(f.a, nullptr, nullptr), 0);
    ASSERT_EQ(f.obj->qwrLoadSignals(), 0);
    ASSERT_EQ(f.obj->qwrSetPartialSessionRange(&lo, &hi), 0);
    EXPECT_EQ(f.obj->qwrGetVCCount(f.a), 0u) << "the signals were unloaded";
    EXPECT_EQ(f.obj->data20->partial_avl_tree, 1);
    EXPECT_EQ(f.obj->data20->partial_nav_range_set, 1);
    EXPECT_EQ(f.obj->qwrIsViewWindowSet(), 1);
    qwaxXTagRange* r = nullptr;
    ASSERT_EQ(f.obj->qwrGetViewWindow(r), 0);
    EXPECT_EQ(r->min_L, 50u);
    EXPECT_EQ(r->max_L, 140u);

    struct Row {
        uint64_t s, c;
        int cmp;
    } cmp[] = {{150, 160, 1}, {141, 141, 1}, {0, 49, -1}, {40, 60, 0}, {140, 300, 0}, {0, 50, 0}};
    for (const Row& row : cmp) {
        qwaxXTag s = T(row.s), c = T(row.c);
        EXPECT_EQ(static_cast<int>(f.obj->CompareRangeWithFileRange(&s, &c)), row.cmp) << row.s << ".." << row.c;
    }

    // Only windows inside the partial range, never merged.
    struct Win {
        uint64_t s, c;
        char merge;
        qwaxRC rc;
    } wins[] = {{60, 100, 1, -1}, {40, 100, 0, -1}, {60, 150, 0, -1}, {60, 100, 0, 0}, {50, 140, 0, 0}};
    for (const Win& w : wins) {
        qwaxXTag s = T(w.s), c = T(w.c);
        EXPECT_EQ(f.obj->qwrSetViewWindow(&s, &c, 1, w.merge), w.rc) << w.s << ".." << w.c << " merge " << int(w.merge);
    }
    ASSERT_EQ(f.obj->qwrLoadSignals(), 0);
}

TEST(PartialSessionRange, RefusedBefore23AndOnFailedSteps) {
    QueryFile f;
    ASSERT_NE(f.obj, nullptr);
    qwaxXTag lo = T(50), hi = T(140);
    {
        qwrtest::CaptureStd cap;
        f.obj->data20->flush_hdr.max_xtag_was_reset = 1;  // the window step fails
        EXPECT_EQ(f.obj->qwrSetPartialSessionRange(&lo, &hi), -1);
        cap.Stop();
        EXPECT_NE((cap.out() + cap.err()).find("Set Partial Session Range set view window failed.\n"),
                  std::string::npos);
    }
    EXPECT_EQ(f.obj->data20->partial_nav_range_set, 0) << "cleared after the failure";
    f.obj->data20->flush_hdr.max_xtag_was_reset = 0;
    const unsigned version = f.obj->data20->version;
    f.obj->data20->version = 22;
    {
        qwrtest::CaptureStd cap;
        EXPECT_EQ(f.obj->qwrSetPartialSessionRange(&lo, &hi), -1);
        EXPECT_EQ(f.obj->qwrEnablePartialAVLTree(), -1);
        cap.Stop();
        EXPECT_NE((cap.out() + cap.err()).find("Set Partial Session Range not support for QWAX version less than 2.3.\n"),
                  std::string::npos);
    }
    f.obj->data20->version = version;
    EXPECT_EQ(f.obj->qwrOnlyLoadPrimaryVarVC(), 0);
    EXPECT_EQ(f.obj->data20->only_primary_vars, 1);
}

TEST(SessionRange, RemembersTheFirstSessionForTheRelayPoints) {
    QueryFile f;
    ASSERT_NE(f.obj, nullptr);
    ASSERT_EQ(f.obj->qwrSetLoadSessionRange(3, 4), 0);
    EXPECT_EQ(f.obj->data20->svc.load_from_session, 3u);
}

// ---- per-var services over loaded runs ---------------------------------------------------------

TEST(VarServices, LatestSessionFirstBlockAndPrints) {
    QueryFile f;
    ASSERT_NE(f.obj, nullptr);
    qwrVar* a = f.var(f.a);
    uint32_t file = 9;
    EXPECT_EQ(f.obj->GetMaxSessionIdx(a, file), 0u) << "nothing loaded";
    EXPECT_EQ(file, 0u);
    ASSERT_EQ(f.obj->qwrAddToSignalList(f.a, nullptr, nullptr), 0);
    ASSERT_EQ(f.obj->qwrLoadSignals(), 0);
    // The latest run lies in the fourth session's block.
    EXPECT_EQ(f.obj->GetMaxSessionIdx(a, file), 3u);
    EXPECT_EQ(file, 0u);
    const qwrIVCContainer* t = f.obj->GetQwaxVCContainer();
    EXPECT_EQ(f.obj->GetMaxVCBlkIdx(a), t->GetVarHeadVCMemHdr(a)->blk_idx);
    EXPECT_FALSE(f.obj->IsItPackedVar(a));

    {
        qwrtest::CaptureStd cap;
        f.obj->PrintNavDBInfo(f.a);
        cap.Stop();
        EXPECT_EQ(cap.err().rfind("[Tree ", 0), 0u) << cap.err();
        EXPECT_NE(cap.err().find("Node count: 4\n"), std::string::npos);
    }

    // The XML dump goes to the working folder, one file per dump.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(f.dir.path().c_str()), 0);
    f.obj->DumpVarInfo(f.a);
    ASSERT_EQ(chdir(cwd), 0);
    std::string xml;
    if (DIR* d = opendir(f.dir.path().c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind("var_0000", 0) == 0) xml = qwrtest::ReadFile(f.dir.file(e->d_name));
        closedir(d);
    }
    EXPECT_EQ(xml.rfind("<var idcode=\"" + std::to_string(f.a) + "\"><node index=\"0\"><nav_db start_xtag = \"0 0\" ", 0),
              0u)
        << xml;
    EXPECT_NE(xml.find("<vc vc_count = \"5\" ><vc_mem><vc vc_elem_count=\"5\""), std::string::npos) << xml;
    EXPECT_EQ(xml.substr(xml.size() - 6), "</var>");
}

TEST(VarServices, ShowGlitchWindow) {
    QueryFile f;
    ASSERT_NE(f.obj, nullptr);
    EXPECT_EQ(f.obj->qwrSetShowGlitchStartXtag(1, T(30)), 0);
    EXPECT_EQ(f.obj->qwrSetShowGlitchEndXtag(1, T(0x100000007ull)), 0);
    const auto& st = *f.obj->data20->vc_decode;
    EXPECT_EQ(st.glitch_start.L, 30u);
    EXPECT_EQ(st.glitch_end.H, 1u);
    EXPECT_EQ(st.glitch_end.L, 7u);
    // Off: the file's own range.
    EXPECT_EQ(f.obj->qwrSetShowGlitchEndXtag(0, T(5)), 0);
    EXPECT_EQ(st.glitch_end.L, f.obj->data20->flush_hdr.max_xtag.L);
}

}  // namespace

namespace {

using namespace navtest;

TEST(SessionRange, ASecondLoadStopsAtTheRunsAlreadyRead) {
    QueryFile f;
    ASSERT_NE(f.obj, nullptr);
    ASSERT_EQ(f.obj->qwrSetLoadSessionRange(1, 4), 0);
    ASSERT_EQ(f.obj->qwrAddToSignalList(f.a, nullptr, nullptr), 0);
    const uint64_t* chainReads = &f.obj->data20->blk_dcmp_by_stream[QWR_SBUF_STREAM_VC_CHAIN];
    const uint64_t before = *chainReads;
    ASSERT_EQ(f.obj->qwrLoadSignals(), 0);
    EXPECT_EQ(f.obj->qwrGetVCCount(f.a), 20u);
    const uint64_t first = *chainReads - before;
    ASSERT_GE(first, 4u) << "one chain block per session";
    // Loaded runs reach the last session: the walk reads the newest record
    // and the one before it (whose session shows it is in memory), and
    // nothing is read twice.
    ASSERT_EQ(f.obj->qwrLoadSignals(), 0);
    EXPECT_EQ(f.obj->qwrGetVCCount(f.a), 20u);
    EXPECT_EQ(*chainReads - before - first, 2u);
}

}  // namespace

namespace {

using namespace navtest;

uint64_t U64(const uint2& x) { return (uint64_t{x.H} << 32) | x.L; }

// A handle does not step outside a set window: steps stop at its maximum,
// jumps outside it are refused, times before it read as its minimum.
TEST(ViewWindowTraversal, AHandleStaysInsideTheWindow) {
    QueryFile f;
    ASSERT_NE(f.obj, nullptr);
    qwaxXTag lo = T(55), hi = T(140);
    ASSERT_EQ(f.obj->qwrSetViewWindow(&lo, &hi), 0);
    ASSERT_EQ(f.obj->qwrAddToSignalList(f.a, nullptr, nullptr), 0);
    ASSERT_EQ(f.obj->qwrLoadSignals(), 0);
    qwrVCIterOne* h = f.obj->qwrCreateVCTrvsHdl(f.a);
    ASSERT_NE(h, nullptr);
    uint2 x{0, 0};
    ASSERT_EQ(h->qwrGetMinXTag(&x), 0);
    EXPECT_EQ(U64(x), 55u);
    ASSERT_EQ(h->qwrGetMaxXTag(&x), 0);
    EXPECT_EQ(U64(x), 140u);

    // Jumps outside the window are refused and leave the handle alone.
    x = uint2{0, 60};
    ASSERT_EQ(h->qwrGotoXTag(&x, nullptr), 0);
    uint2 at{0, 0};
    ASSERT_EQ(h->qwrGetXTag(&at), 0);
    EXPECT_EQ(U64(at), 60u);
    for (uint64_t out : {uint64_t{54}, uint64_t{141}, uint64_t{190}}) {
        x = uint2{0, static_cast<uint32_t>(out)};
        EXPECT_EQ(h->qwrGotoXTag(&x, nullptr), -1) << out;
        ASSERT_EQ(h->qwrGetXTag(&at), 0);
        EXPECT_EQ(U64(at), 60u) << out;
    }
    // Forward steps end at the last value change inside the window.
    uint64_t last = 0;
    int steps = 0;
    while (h->qwrGotoNextVC() == 0 && steps++ < 100) {
        ASSERT_EQ(h->qwrGetXTag(&at), 0);
        last = U64(at);
        EXPECT_LE(last, 140u);
    }
    EXPECT_EQ(last, 140u);
    EXPECT_EQ(h->qwrGotoNextVC(), -1);
    ASSERT_EQ(h->qwrGetXTag(&at), 0);
    EXPECT_EQ(U64(at), 140u) << "a refused step leaves the handle where it was";
    // The value in force at the window's start reads at the window's start.
    x = uint2{0, 55};
    ASSERT_EQ(h->qwrGotoXTag(&x, nullptr), 0);
    ASSERT_EQ(h->qwrGetXTag(&at), 0);
    EXPECT_EQ(U64(at), 55u);
    EXPECT_EQ(h->qwrGotoPrevVC(), -1) << "nothing before the window";
    h->qwrFree();

    // Without the window the whole range is back.
    ASSERT_EQ(f.obj->qwrDeleteViewWindow(), 0);
    h = f.obj->qwrCreateVCTrvsHdl(f.a);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->qwrGetMaxXTag(&x), 0);
    EXPECT_EQ(U64(x), 190u);
    h->qwrFree();
}

}  // namespace
