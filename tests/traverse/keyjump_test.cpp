// Jumps by the keys under the time: sequence numbers across two runs (on
// files loaded whole and decoded while walking), the end of a run and its
// node's facts, and delta times on runs of the reader's delta builder.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "file/scanbuf.h"
#include "load/qwrRealObject.h"
#include "qwaxgen_recordings.h"
#include "reader/reader_test_util.h"
#include "reader/vrtl_test_util.h"
#include "seq_file.h"
#include "trv_fixture.h"

namespace {

using seqtest::SeqFile;
using seqtest::SVC;

// Var 1: (100 #5) (200 #10) (200 #20) | (200 #30) (300 #40); var 2 starts at
// 200: (200 #10) (200 #20) | (200 #30).
void Build(SeqFile& f) {
    f.vc().begin_session(100, 200);
    f.Node(1, {{100, 0, 5}, {200, 1, 10}, {200, 0, 20}});
    f.Node(2, {{200, 1, 10}, {200, 0, 20}});
    f.vc().end_session();
    f.vc().begin_session(200, 400);
    f.Node(1, {{200, 1, 30}, {300, 0, 40}});
    f.Node(2, {{200, 0, 30}});
    f.vc().end_session();
}

class SeqJump : public ::testing::TestWithParam<uint8_t> {};

TEST_P(SeqJump, LandsOnTheLastValueChangeAtOrBeforeTheTimeAndNumber) {
    SeqFile f(GetParam());
    Build(f);
    f.Open();
    ASSERT_EQ(f.Load({1, 2}), 0);
    qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(h, nullptr);
    struct Row {
        uint64_t t;
        unsigned seq;
        qwaxRC rc;
        SVC at;
        unsigned seq_out;
    };
    for (const Row& r : {Row{200, 25, 0, {200, 0, 20}, 20}, Row{200, 35, 0, {200, 1, 30}, 30},
                         Row{200, 30, 0, {200, 1, 30}, 30}, Row{200, 5, 0, {100, 0, 5}, 5},
                         Row{200, 10, 0, {200, 1, 10}, 10}, Row{150, 7, 0, {100, 0, 5}, 7},
                         Row{300, 1, 0, {200, 1, 30}, 30}}) {
        SCOPED_TRACE(testing::Message() << r.t << "/" << r.seq);
        uint2 x{0, static_cast<uint32_t>(r.t)};
        unsigned seq = r.seq;
        EXPECT_EQ(h->qwrGotoXTagSeq(&x, seq, nullptr), r.rc);
        EXPECT_EQ(seqtest::At(h), r.at);
        EXPECT_EQ(seq, r.seq_out);
    }
    // The end of a run, and the node's facts.
    uint2 x{0, 200};
    unsigned seq = 20;
    ASSERT_EQ(h->qwrGotoXTagSeq(&x, seq, nullptr), 0);
    char hit = 0;
    ASSERT_EQ(h->qwrIsCurrVCHitSessionEnd(hit), 0);
    EXPECT_EQ(hit, 1);
    qwaxHLTag b{}, c{}, d{};
    unsigned n = 0;
    if (h->qwrGetCurrVCSessionInfo(b, c, n, d) == 0) {
        EXPECT_EQ(n, 3u);
        EXPECT_EQ(b.L, 100u);
        EXPECT_EQ(c.L, 200u);
    }
    seq = 10;
    x = uint2{0, 200};
    ASSERT_EQ(h->qwrGotoXTagSeq(&x, seq, nullptr), 0);
    ASSERT_EQ(h->qwrIsCurrVCHitSessionEnd(hit), 0);
    EXPECT_EQ(hit, 0);
    h->qwrFree();

    // Every value change of var 2 at 200 is above (200, 5).
    qwrVCIterOne* g = f.obj()->qwrCreateVCTrvsHdl(2);
    ASSERT_NE(g, nullptr);
    x = uint2{0, 200};
    seq = 5;
    EXPECT_EQ(g->qwrGotoXTagSeq(&x, seq, nullptr), -1);
    g->qwrFree();
}

// The ends of the walk and of the number range, and times on both sides of
// 2^32: var 1 (2^32-1 #1) (2^32 #2) (2^32 #3) | (2^32 #4) (2^33 #5).
TEST_P(SeqJump, EndsOfTheNumbersAndOfTheTimes) {
    constexpr uint64_t kHigh = uint64_t{1} << 32;
    SeqFile f(GetParam());
    f.vc().begin_session(kHigh - 1, kHigh);
    f.Node(1, {{kHigh - 1, 1, 1}, {kHigh, 0, 2}, {kHigh, 1, 3}});
    f.vc().end_session();
    f.vc().begin_session(kHigh, 2 * kHigh);
    f.Node(1, {{kHigh, 0, 4}, {2 * kHigh, 1, 5}});
    f.vc().end_session();
    f.Open();
    ASSERT_EQ(f.Load({1}), 0);
    qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(h, nullptr);
    // A target outside the file's times fails as the time jump does: -1,
    // the handle and the arguments as they were.
    struct Row {
        uint64_t t;
        unsigned seq;
        qwaxRC rc;
        SVC at;
        uint64_t t_out;
        unsigned seq_out;
    };
    for (const Row& r : {
             Row{kHigh, 3, 0, {kHigh, 1, 3}, kHigh, 3},                 // inside a run, above the low word
             Row{kHigh, 2, 0, {kHigh, 0, 2}, kHigh, 2},                 // the first at the time
             Row{kHigh, 0xFFFFFFFFu, 0, {kHigh, 0, 4}, kHigh, 4},       // the last number: the last at the time
             Row{kHigh, 0, 0, {kHigh - 1, 1, 1}, kHigh, 1},             // number 0: the change before the time
             Row{kHigh, 1, 0, {kHigh - 1, 1, 1}, kHigh, 1},             // a low word below the target's
             Row{2 * kHigh, 5, 0, {2 * kHigh, 1, 5}, 2 * kHigh, 5},     // the last change
             Row{2 * kHigh, 4, 0, {kHigh, 0, 4}, 2 * kHigh, 4},         // back over a time into the run before
             Row{9 * kHigh, 0, -1, {kHigh, 0, 4}, 9 * kHigh, 0},        // past the last time
             Row{kHigh - 2, 1, -1, {kHigh, 0, 4}, kHigh - 2, 1},        // before the first time
             Row{kHigh + 7, 9, 0, {kHigh, 0, 4}, kHigh, 9},             // between two times: the plain jump
         }) {
        SCOPED_TRACE(testing::Message() << r.t << "/" << r.seq);
        uint2 x{static_cast<uint32_t>(r.t >> 32), static_cast<uint32_t>(r.t)};
        unsigned seq = r.seq;
        EXPECT_EQ(h->qwrGotoXTagSeq(&x, seq, nullptr), r.rc);
        EXPECT_EQ(seqtest::At(h), r.at);
        EXPECT_EQ((uint64_t{x.H} << 32) | x.L, r.t_out);
        EXPECT_EQ(seq, r.seq_out);
    }
    h->qwrFree();
}

INSTANTIATE_TEST_SUITE_P(Files, SeqJump, ::testing::Values(uint8_t{2}, uint8_t{3}),
                         [](const auto& info) { return "v2_" + std::to_string(info.param); });

// The jump on a switch object, whose sources follow one another: inside each
// source as on a plain file, and back into the source before when every
// value change at the time is above the target.
TEST(SeqJumpVirtual, ASwitchObjectJumpsAmongTheNumbersOfEachSource) {
    qwrtest::TempDir dir;
    auto source = [&](const std::string& name, uint64_t from, uint64_t to, const std::vector<SVC>& changes) {
        SeqFile f(3);
        f.vc().begin_session(from, to);
        f.Node(1, changes);
        f.vc().end_session();
        f.vc().finish();
        const std::string path = dir.file(name);
        f.file().write(path);
        return path;
    };
    const std::string a = source("a.qwax", 100, 200, {{100, 0, 1}, {200, 1, 2}, {200, 0, 3}});
    const std::string b = source("b.qwax", 300, 400, {{300, 1, 4}, {300, 0, 5}, {400, 1, 6}});
    std::string vf = vrtltest::WriteDescriptor(dir, "v.vf", "switch", {a, b});
    qwrObject* v = qwrObject::qwrOpen3(vf.data());
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->qwrAddToSignalList(1, nullptr, nullptr), 0);
    ASSERT_EQ(v->qwrLoadSignals(), 0);
    qwrVCIterOne* h = v->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(h, nullptr);
    struct Row {
        uint64_t t;
        unsigned seq;
        SVC at;
        unsigned seq_out;
    };
    for (const Row& r : {Row{200, 2, {200, 1, 2}, 2}, Row{300, 9, {300, 0, 5}, 5}, Row{300, 4, {300, 1, 4}, 4},
                         Row{200, 9, {200, 0, 3}, 3}, Row{400, 6, {400, 1, 6}, 6},
                         Row{300, 3, {200, 0, 3}, 3}}) {  // back into the source before
        SCOPED_TRACE(testing::Message() << r.t << "/" << r.seq);
        uint2 x{0, static_cast<uint32_t>(r.t)};
        unsigned seq = r.seq;
        EXPECT_EQ(h->qwrGotoXTagSeq(&x, seq, nullptr), 0);
        EXPECT_EQ(seqtest::At(h), r.at);
        EXPECT_EQ(seq, r.seq_out);
    }
    h->qwrFree();
    readertest::CloseAll();
}

TEST(SeqJumpWithoutNumbers, IsThePlainTimeJump) {
    SeqFile f(3, false);
    Build(f);
    f.Open();
    ASSERT_EQ(f.Load({1}), 0);
    qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(h, nullptr);
    uint2 x{0, 200};
    unsigned seq = 5;
    EXPECT_EQ(h->qwrGotoXTagSeq(&x, seq, nullptr), 0);
    uint2 t{0, 0};
    ASSERT_EQ(h->qwrGetXTag(&t), 0);
    EXPECT_EQ(t.L, 200u);
    EXPECT_EQ(seq, 5u);
    EXPECT_EQ(h->qwrHasDeltaTime(), 0);
    unsigned delta = 9;
    EXPECT_EQ(h->qwrGetDelta(delta), 0);
    EXPECT_EQ(delta, 0u);
    h->qwrFree();
}

// A var of the reader's delta builder (times inside the file's range):
// (120 d0) (120 d1) (120 d2) (130 d0) (130 d1) (140 d0).
TEST(DeltaTimes, JumpsStepsAndReadsByDelta) {
    SeqFile f(2, false);
    Build(f);
    f.Open();
    qwrRealObject* obj = qwrRealOf(f.obj());
    qwrVar* var = obj->GetOneDynamicVarHdl();
    ASSERT_NE(var, nullptr);
    var->byte_count = 1;
    ASSERT_EQ(obj->qwrDynamicVC_GetReady_Delta(var, 0), 0);
    struct In {
        uint32_t t, d;
        unsigned char v;
    };
    const std::vector<In> in = {{120, 0, 1}, {120, 1, 0}, {120, 2, 1}, {130, 0, 0}, {130, 1, 1}, {140, 0, 0}};
    for (In e : in) {
        qwaxXTag t{0, e.t};
        ASSERT_EQ(obj->qwrDynamicVC_InsertOneVC_Delta(&t, e.d, &e.v, 0, 0), 0);
    }
    ASSERT_EQ(obj->qwrDynamicVC_Flush_Delta(), 0);
    qwrVCIterOne* h = obj->CreateVCTrvsHdlByVarPtr(var, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->qwrHasDeltaTime(), 1);
    auto here = [&]() {
        qwaxXTag t{0, 0};
        unsigned d = 99;
        unsigned char* v = nullptr;
        EXPECT_EQ(h->qwrGetXTagDeltaVC(&t, d, &v), 0);
        return std::make_pair(t.L, d);
    };
    std::vector<std::pair<uint32_t, unsigned>> all;
    do all.push_back(here());
    while (h->qwrGotoNextVC() == 0);
    ASSERT_EQ(all.size(), in.size());
    for (size_t k = 0; k < in.size(); ++k) EXPECT_EQ(all[k], std::make_pair(in[k].t, in[k].d));

    struct Row {
        uint32_t t;
        unsigned d;
        qwaxRC rc;
        std::pair<uint32_t, unsigned> at;
        unsigned d_out;
    };
    for (const Row& r : {Row{120, 1, 0, {120, 1}, 1}, Row{120, 5, 0, {120, 2}, 2}, Row{130, 0, 0, {130, 0}, 0},
                         Row{135, 0, 0, {130, 1}, 0}}) {
        SCOPED_TRACE(testing::Message() << r.t << "/" << r.d);
        uint2 x{0, r.t};
        unsigned d = r.d;
        EXPECT_EQ(h->qwrGotoXTagDelta(&x, d, nullptr), r.rc);
        EXPECT_EQ(here(), r.at);
        EXPECT_EQ(d, r.d_out);
        unsigned g = 77;
        EXPECT_EQ(h->qwrGetDelta(g), 0);
        EXPECT_EQ(g, r.at.second);
    }
    // From (120 d0): the next time's last value change, back to 120's last,
    // and the stable value change of 120.
    ASSERT_EQ(h->qwrGotoTheFirstVC(), 0);
    ASSERT_EQ(h->qwrGotoNextVCIgnoreDelta(), 0);
    EXPECT_EQ(here(), std::make_pair(130u, 1u));
    ASSERT_EQ(h->qwrGotoPrevVCIgnoreDelta(), 0);
    EXPECT_EQ(here(), std::make_pair(120u, 2u));
    ASSERT_EQ(h->qwrGotoTheFirstVC(), 0);
    ASSERT_EQ(h->qwrGotoStableVC(), 0);
    EXPECT_EQ(here(), std::make_pair(120u, 2u));
    // From the last value change nothing later exists: the handle stays.
    uint2 x{0, 140};
    unsigned d = 0;
    ASSERT_EQ(h->qwrGotoXTagDelta(&x, d, nullptr), 0);
    EXPECT_EQ(h->qwrGotoNextVCIgnoreDelta(), -1);
    EXPECT_EQ(here(), std::make_pair(140u, 0u));
    ASSERT_EQ(h->qwrGotoTheFirstVC(), 0);
    EXPECT_EQ(h->qwrGotoPrevVCIgnoreDelta(), -1);
    EXPECT_EQ(here(), std::make_pair(120u, 0u));
    h->qwrFree();
    EXPECT_EQ(obj->qwrUnloadSignals(var), 0);
    EXPECT_EQ(obj->FreeOneDynamicVarHdl(var), 0);
}

// The first value change of a delta var: with its delta on formats from 4.2
// on, with delta 0 before; the view window's final minimum replaces an
// earlier first time (delta 0).
TEST(DeltaTimes, TheFirstValueChangeWithItsDelta) {
    struct Row {
        uint8_t major, minor;
        bool window;
        uint32_t t, d;
    };
    for (const Row& r : {Row{4, 2, false, 120, 3}, Row{2, 3, false, 120, 0}, Row{2, 2, false, 120, 0},
                         Row{4, 2, true, 125, 0}, Row{5, 7, false, 120, 3}}) {
        SCOPED_TRACE(testing::Message() << int(r.major) << "." << int(r.minor) << (r.window ? " window" : ""));
        SeqFile f(r.minor, false);
        Build(f);
        f.file().header().set_version(r.major, r.minor);
        f.Open();
        qwrRealObject* obj = qwrRealOf(f.obj());
        if (r.window) {
            qwaxXTag lo{0, 125}, hi{0, 400};
            ASSERT_EQ(obj->qwrSetViewWindow(&lo, &hi), 0);
        }
        qwrVar* var = obj->GetOneDynamicVarHdl();
        ASSERT_NE(var, nullptr);
        var->byte_count = 1;
        ASSERT_EQ(obj->qwrDynamicVC_GetReady_Delta(var, 0), 0);
        for (auto [t, d] : {std::pair<uint32_t, uint32_t>{120, 3}, {120, 4}, {130, 0}}) {
            qwaxXTag x{0, t};
            unsigned char v = 1;
            ASSERT_EQ(obj->qwrDynamicVC_InsertOneVC_Delta(&x, d, &v, 0, 0), 0);
        }
        ASSERT_EQ(obj->qwrDynamicVC_Flush_Delta(), 0);
        qwrVCIterOne* h = obj->CreateVCTrvsHdlByVarPtr(var, 0);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->qwrGotoTheLastVC(), 0);
        uint2 x{7, 7};
        unsigned d = 77;
        EXPECT_EQ(h->qwrGetMinXTagDelta(&x, d), 0);
        EXPECT_EQ(x.H, 0u);
        EXPECT_EQ(x.L, r.t);
        EXPECT_EQ(d, r.d);
        h->qwrFree();
        EXPECT_EQ(obj->qwrUnloadSignals(var), 0);
        EXPECT_EQ(obj->FreeOneDynamicVarHdl(var), 0);
    }
}

// Delta cycles 0, 2, 5 at 110, then 0 at 120, decoded by the scalar reader
// of the delta-cycle form into one node of var 5.
TEST(DeltaCycles, JumpsLandOnTheLastValueChangeAtOrBeforeTheCycle) {
    trvtest::TrvFile f(3);
    f.vc().begin_session(100, 200);
    std::vector<qwaxgen::DcRecord> recs(4);
    const uint64_t times[] = {110, 110, 110, 120};
    const uint32_t dcs[] = {0, 2, 5, 0};
    for (size_t k = 0; k < 4; ++k) {
        recs[k].time = times[k];
        recs[k].dc = dcs[k];
        recs[k].gid = static_cast<uint32_t>(10 + k);
        recs[k].scalar = static_cast<uint8_t>(k % 2);
    }
    const qwaxgen::Bytes body = qwaxgen::DcRecords(qwaxgen::DcKind::Scalar, recs, f.vc().context());
    qwaxgen::NavOptions o;
    o.count = 4;
    o.start = 110;
    o.close = 120;
    const qwaxgen::NodeRef n = f.vc().add_node(5, {{qwaxgen::RawRun(0x80, body)}}, o);
    f.vc().end_session();
    f.open(VCCTNR_FLEXIBLE);
    qwrRealObject* obj = f.obj();
    trvtest::Written w;
    w.idcode = 5;
    w.nodes = {n};
    dectest::VarNodes& vn = f.load_nodes(w);
    qwrScanBuf* sbuf = nullptr;
    ASSERT_EQ(obj->GetVCScanBuf(0, &sbuf), 0);
    obj->SetBlkIdxBlkOff(sbuf, n.blk_idx, n.blk_off, 0);
    if (obj->NeedDecompressBlk(sbuf)) {
        ASSERT_EQ(obj->DecompressBlk(sbuf), 0);
    }
    uint8_t pattern = 0;
    ASSERT_EQ(obj->ReadOneByte(sbuf, &pattern), 0);
    unsigned char marker = 0;
    ASSERT_EQ(obj->BC1_DC_ReadVCOnDemand(sbuf, vn.var, vn.node(0), marker, 0), 0);
    qwrVCIterOne* h = obj->CreateVCTrvsHdlByVarPtr(vn.var, 0);
    ASSERT_NE(h, nullptr);
    auto here = [&]() {
        uint2 t{0, 0};
        unsigned dc = 99, gid = 99;
        unsigned char* v = nullptr;
        EXPECT_EQ(h->GetXTagDCGIdValByVCMemIdx(&t, &dc, &gid, &v, h->State()->curr, h->State()->idx), 0);
        return std::make_tuple(t.L, dc, gid);
    };
    struct Row {
        uint32_t t;
        unsigned dc;
        qwaxRC rc;
        std::tuple<uint32_t, unsigned, unsigned> at;
        unsigned dc_out;
    };
    for (const Row& r : {Row{110, 3, 0, {110, 2, 11}, 2}, Row{110, 5, 0, {110, 5, 12}, 5}, Row{110, 9, 0, {110, 5, 12}, 5},
                         Row{110, 0, 0, {110, 0, 10}, 0}, Row{120, 4, 0, {120, 0, 13}, 0}}) {
        SCOPED_TRACE(testing::Message() << r.t << "/" << r.dc);
        uint2 x{0, r.t};
        unsigned dc = r.dc;
        EXPECT_EQ(h->qwrGotoXTagDC(&x, &dc, nullptr), r.rc);
        EXPECT_EQ(here(), r.at);
        EXPECT_EQ(dc, r.dc_out);
    }
    // By group id among equal cycles; below every cycle at the first time.
    uint2 x{0, 110};
    unsigned dc = 2, gid = 3;
    EXPECT_EQ(h->qwrGotoXTagDCGId(&x, &dc, &gid, nullptr), 0);
    EXPECT_EQ(here(), std::make_tuple(110u, 0u, 10u)) << "group 11 is above 3: the cycle before";
    EXPECT_EQ(dc, 0u);
    EXPECT_EQ(gid, 10u);
    x = uint2{0, 110};
    dc = 0;
    gid = 5;
    EXPECT_EQ(h->qwrGotoXTagDCGId(&x, &dc, &gid, nullptr), -1) << "before every value change at the first time";
    h->qwrGotoTheFirstVC();
    unsigned d = 0;
    EXPECT_EQ(h->qwrGetDeltaCycle(&d), 0);
    EXPECT_EQ(d, 0u);
    // No value change at 115: the time jump's answer, outputs untouched.
    x = uint2{0, 115};
    dc = 77;
    EXPECT_EQ(h->qwrGotoXTagDC(&x, &dc, nullptr), 0);
    EXPECT_EQ(dc, 77u);
    EXPECT_EQ(std::get<0>(here()), 110u);
    h->qwrFree();
}


// Scalar runs read by the ordinary scalar reader: with the delta-cycle flag
// each element keeps its delta cycle in a 4-byte word behind its time and no
// group id; without it, nothing. The delta-cycle reads give the element's
// own value byte and the stored delta cycle (none without), never a group
// id, and the jumps by cycle use them.
TEST(DeltaCycles, ScalarRunsOfTheOrdinaryReader) {
    const uint64_t times[] = {110, 110, 110, 120, 130, 130};
    const uint32_t dcs[] = {0, 2, 5, 0, 1, 3};
    const uint8_t vals[] = {1, 2, 3, 0, 2, 1};
    trvtest::TrvFile f(3);
    f.vc().begin_session(100, 200);
    std::vector<qwaxgen::VcChange> with, without;
    for (size_t k = 0; k < 6; ++k) {
        with.push_back(qwaxgen::Scalar(times[k], vals[k], dcs[k]));
        without.push_back(qwaxgen::Scalar(times[k], vals[k]));
    }
    trvtest::Written w1, w2;
    w1.idcode = 1;
    w2.idcode = 2;
    w1.nodes.push_back(f.vc().add_node(1, {{qwaxgen::ScalarRun(with, true)}}));
    w2.nodes.push_back(f.vc().add_node(2, {{qwaxgen::ScalarRun(without)}}));
    f.vc().end_session();
    f.open(VCCTNR_FLEXIBLE);
    f.load_nodes(w1);
    f.load_nodes(w2);
    for (const trvtest::Written* w : {&w1, &w2}) {
        SCOPED_TRACE(w->idcode);
        const bool has_dc = w == &w1;
        qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(static_cast<int>(w->idcode));
        ASSERT_NE(h, nullptr);
        size_t k = 0;
        do {
            ASSERT_LT(k, 6u);
            uint2 t{0, 0};
            unsigned dc = 77, gid = 77;
            unsigned char* v = nullptr;
            ASSERT_EQ(h->GetXTagDCGIdValByVCMemIdx(&t, &dc, &gid, &v, h->State()->curr, h->State()->idx), 0);
            EXPECT_EQ(t.L, times[k]);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(*v, vals[k]) << "the element's own value byte";
            unsigned char* plain = nullptr;
            ASSERT_EQ(h->qwrGetVC(&plain), 0);
            EXPECT_EQ(v, plain);
            EXPECT_EQ(dc, has_dc ? dcs[k] : 77u);
            EXPECT_EQ(gid, 77u) << "the run keeps no group ids";
            unsigned only = 77;
            EXPECT_EQ(h->qwrGetDeltaCycle(&only), 0);
            EXPECT_EQ(only, has_dc ? dcs[k] : 77u);
            ++k;
        } while (h->qwrGotoNextVC() == 0);
        EXPECT_EQ(k, 6u);
        if (has_dc) {
            // (110, 3) lands on cycle 2, (130, 0) on the last change at 120.
            struct Row {
                uint32_t t, dc;
                uint32_t at_t, at_dc;
                uint8_t val;
            };
            for (const Row& r : {Row{110, 3, 110, 2, 2}, Row{110, 9, 110, 5, 3}, Row{130, 1, 130, 1, 2},
                                 Row{130, 0, 120, 0, 0}}) {
                SCOPED_TRACE(testing::Message() << r.t << "/" << r.dc);
                uint2 x{0, r.t};
                unsigned dc = r.dc;
                ASSERT_EQ(h->qwrGotoXTagDC(&x, &dc, nullptr), 0);
                EXPECT_EQ(dc, r.at_dc);
                uint2 t{0, 0};
                unsigned char* v = nullptr;
                ASSERT_EQ(h->qwrGetXTag(&t), 0);
                ASSERT_EQ(h->qwrGetVC(&v), 0);
                EXPECT_EQ(t.L, r.at_t);
                EXPECT_EQ(*v, r.val);
            }
        }
        h->qwrFree();
    }
}

}  // namespace
