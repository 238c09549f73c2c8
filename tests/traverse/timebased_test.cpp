// The time-based iterator against a merge of the written lists: vars with
// equal times ordered by sequence number, several changes at the first time,
// a var whose last change lies before the walk's start, an unloaded var,
// with and without a view window, on files loaded whole (2.2) and decoded
// while walking (2.3); the end of the walk, empty walks and refused lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "load/record_file.h"
#include "seq_file.h"

namespace {

using seqtest::SeqFile;
using seqtest::SVC;
using seqtest::U64;
using seqtest::XT;

struct Step {
    int id;
    SVC vc;
    bool operator==(const Step&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Step& s) { return os << "v" << s.id << s.vc; }

// Vars 1-3 loaded, var 4 written but never loaded. Var 1 has two changes at
// 100 and two at 200 across its two nodes.
void Build(SeqFile& f) {
    f.vc().begin_session(100, 200);
    f.Node(1, {{100, 0, 1}, {100, 1, 4}, {200, 0, 6}});
    f.Node(2, {{150, 1, 3}, {200, 1, 7}, {200, 0, 9}});
    f.Node(3, {{100, 1, 2}});
    f.Node(4, {{110, 1, 5}});
    f.vc().end_session();
    f.vc().begin_session(200, 1000);
    f.Node(1, {{200, 1, 8}, {300, 0, 12}});
    f.Node(2, {{500, 1, 20}});
    f.Node(3, {{600, 0, 30}});
    f.Node(4, {{700, 0, 40}});
    f.vc().end_session();
}

// What the walk must give: each listed var from its last change at or before
// t0 (the first of several at that time), up to tmax, merged by (time, seq).
std::vector<Step> Reference(SeqFile& f, const std::vector<int>& ids, uint64_t t0, uint64_t tmax) {
    std::vector<Step> out;
    for (int id : ids) {
        const std::vector<SVC>& w = f.Written(static_cast<uint32_t>(id));
        size_t i = 0;
        for (size_t k = 0; k < w.size(); ++k)
            if (w[k].t <= t0) i = k;
        while (i > 0 && w[i - 1].t == w[i].t && w[i].t == t0) --i;
        for (size_t k = i; k < w.size() && w[k].t <= tmax; ++k) out.push_back(Step{id, w[k]});
    }
    std::stable_sort(out.begin(), out.end(), [](const Step& a, const Step& b) {
        return std::tie(a.vc.t, a.vc.seq) < std::tie(b.vc.t, b.vc.seq);
    });
    return out;
}

std::vector<Step> Walk(qwrTimeBasedVCIterOne* h) {
    std::vector<Step> out;
    do {
        int id = -1;
        qwaxXTag t{0, 0};
        unsigned char* v = nullptr;
        unsigned s = 0;
        EXPECT_EQ(h->qwrGetVarIdcodeXTagVCSeqNum(&id, &t, &v, &s), 0);
        out.push_back(Step{id, SVC{U64(t), v ? v[0] : uint8_t{0xFF}, s}});
    } while (out.size() < 1000 && h->qwrGotoNextVC() == 0);
    return out;
}

class TimeBased : public ::testing::TestWithParam<uint8_t> {};

TEST_P(TimeBased, WalksTheListedVarsInTimeAndSequenceOrder) {
    SeqFile f(GetParam());
    Build(f);
    f.Open();
    ASSERT_EQ(f.Load({1, 2, 3}), 0);
    qwrObject* obj = f.obj();
    int ids[] = {1, 2, 3, 4};
    qwrTimeBasedVCIterOne* h = obj->qwrCreateTimeBasedVCTrvsHdl(4, ids);
    ASSERT_NE(h, nullptr);
    // On files decoded while walking an unlisted var is walked too: its
    // nodes are in memory, to be decoded when reached.
    std::vector<int> walked = {1, 2, 3};
    if (GetParam() >= 3) walked.push_back(4);
    const std::vector<Step> want = Reference(f, walked, 100, 1000);
    ASSERT_EQ(want.front(), (Step{1, {100, 0, 1}})) << "both changes of var 1 at the first time, the first first";
    EXPECT_EQ(Walk(h), want);
    // After the end: -1, and the last change stays readable.
    EXPECT_EQ(h->qwrGotoNextVC(), -1);
    EXPECT_EQ(h->qwrGotoNextVC(), -1);
    qwaxXTag t{0, 0};
    EXPECT_EQ(h->qwrGetXTag(&t), 0);
    EXPECT_EQ(U64(t), want.back().vc.t);
    int id = 0;
    EXPECT_EQ(h->qwrGetVarIdcode(&id), 0);
    EXPECT_EQ(id, want.back().id);
    EXPECT_EQ(h->qwrGetByteCount(), 1u);
    unsigned s = 0;
    EXPECT_EQ(h->qwrGetSeqNum(&s), 0);
    EXPECT_EQ(s, want.back().vc.seq);
    EXPECT_EQ(h->qwrIsItStreamVar(), 0);
    qwrTransInfo* info = nullptr;
    EXPECT_EQ(h->qwrGetTransInfo(info), -1) << "a stream-only read on a wire";
    h->qwrFree();

    // The record comes back from the free list; the member iterators were
    // given back (each var is free to unload).
    qwrTimeBasedVCIterOne* again = obj->qwrCreateTimeBasedVCTrvsHdl(2, ids);
    EXPECT_EQ(again, h);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(Walk(again), Reference(f, {1, 2}, 100, 1000));
    again->qwrFree();
}

TEST_P(TimeBased, AViewWindowStartsEachVarAtItsLastChangeBeforeIt) {
    SeqFile f(GetParam());
    Build(f);
    f.Open();
    qwrObject* obj = f.obj();
    qwaxXTag lo = XT(250), hi = XT(550);
    ASSERT_EQ(obj->qwrSetViewWindow(&lo, &hi), 0);
    ASSERT_EQ(f.Load({1, 2, 3}), 0);
    int ids[] = {3, 2, 1};
    qwrTimeBasedVCIterOne* h = obj->qwrCreateTimeBasedVCTrvsHdl(3, ids);
    ASSERT_NE(h, nullptr);
    const std::vector<Step> want = Reference(f, {3, 2, 1}, 250, 550);
    ASSERT_EQ(want.front(), (Step{3, {100, 1, 2}})) << "var 3 starts with its own earlier time";
    EXPECT_EQ(Walk(h), want);
    EXPECT_EQ(h->qwrGotoNextVC(), -1);
    h->qwrFree();
}

// Times on both sides of 2^32 (a later time can have the smaller low word),
// six vars meeting at one time in an order that is not their list order, a
// var whose first change comes long after the walk's start, and two changes
// of one var at the first time.
constexpr uint64_t kHigh = uint64_t{1} << 32;
void BuildWide(SeqFile& f) {
    const uint64_t b = kHigh - 16;
    const uint64_t meet = kHigh + 0x100;
    f.vc().begin_session(b, kHigh + 0x20);
    f.Node(1, {{b, 0, 1}, {b, 1, 3}, {kHigh, 0, 10}, {kHigh + 5, 1, 20}});
    f.Node(2, {{kHigh, 1, 11}, {kHigh, 0, 12}});
    f.Node(3, {{b + 1, 1, 4}});
    f.Node(5, {{kHigh - 1, 1, 5}, {kHigh + 0x1F, 0, 25}});
    f.vc().end_session();
    f.vc().begin_session(kHigh + 0x20, 6 * kHigh);
    f.Node(1, {{meet, 1, 40}});
    f.Node(2, {{meet, 1, 42}, {5 * kHigh, 0, 50}});
    f.Node(3, {{meet, 0, 39}, {5 * kHigh + 0xFFFFFFFF, 1, 60}});
    f.Node(5, {{meet, 0, 44}});
    f.Node(6, {{meet, 1, 41}, {5 * kHigh, 1, 49}, {5 * kHigh + 1, 0, 51}});
    f.vc().end_session();
}

TEST_P(TimeBased, TimesAboveTheLowWordAndManyVarsAtOneTime) {
    SeqFile f(GetParam());
    BuildWide(f);
    f.Open();
    ASSERT_EQ(f.Load({1, 2, 3, 5, 6}), 0);
    const std::vector<int> order = {6, 5, 3, 2, 1};
    std::vector<int> ids = order;
    qwrTimeBasedVCIterOne* h = f.obj()->qwrCreateTimeBasedVCTrvsHdl(static_cast<unsigned>(ids.size()), ids.data());
    ASSERT_NE(h, nullptr);
    const std::vector<Step> want = Reference(f, order, kHigh - 16, 6 * kHigh);
    ASSERT_EQ(want.front(), (Step{1, {kHigh - 16, 0, 1}}));
    EXPECT_EQ(Walk(h), want);
    EXPECT_EQ(h->qwrGotoNextVC(), -1);
    qwaxXTag t{0, 0};
    EXPECT_EQ(h->qwrGetXTag(&t), 0);
    EXPECT_EQ(U64(t), 5 * kHigh + 0xFFFFFFFF);
    h->qwrFree();

    // A window that opens above the low word, where vars 1 and 2 change. As
    // a handle walks a window, each var starts with the value in force just
    // before it (var 1's change at 2^32 - 16, var 5's at 2^32 - 1), then
    // every change from the window's start on (var 2's two at 2^32, the
    // first first); var 6 starts late.
    qwaxXTag lo = XT(kHigh), hi = XT(5 * kHigh);
    ASSERT_EQ(f.obj()->qwrSetViewWindow(&lo, &hi), 0);
    ASSERT_EQ(f.Load({1, 2, 3, 5, 6}), 0);
    h = f.obj()->qwrCreateTimeBasedVCTrvsHdl(static_cast<unsigned>(ids.size()), ids.data());
    ASSERT_NE(h, nullptr);
    std::vector<Step> inside = Reference(f, order, kHigh, 5 * kHigh);
    inside.insert(inside.begin(), Step{1, {kHigh - 16, 1, 3}});
    EXPECT_EQ(Walk(h), inside);
    h->qwrFree();
}

INSTANTIATE_TEST_SUITE_P(Files, TimeBased, ::testing::Values(uint8_t{2}, uint8_t{3}),
                         [](const auto& info) { return "v2_" + std::to_string(info.param); });

TEST(TimeBasedEmpty, VarsWithoutChangesInMemoryGiveNeutralAnswers) {
    SeqFile f(2);
    Build(f);
    f.Open();
    int ids[] = {4};
    qwrTimeBasedVCIterOne* h = f.obj()->qwrCreateTimeBasedVCTrvsHdl(1, ids);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->qwrGotoNextVC(), -1);
    qwaxXTag t{7, 7};
    EXPECT_EQ(h->qwrGetXTag(&t), -1);
    EXPECT_EQ(U64(t), 0u);
    int id = 5;
    EXPECT_EQ(h->qwrGetVarIdcode(&id), -1);
    EXPECT_EQ(id, -1);
    int g = 5;
    EXPECT_EQ(h->qwrGetGlitchNum(&g), -1);
    EXPECT_EQ(g, -1);
    unsigned char* v = reinterpret_cast<unsigned char*>(&g);
    EXPECT_EQ(h->qwrGetVC(&v), -1);
    EXPECT_EQ(v, nullptr);
    unsigned s = 9;
    EXPECT_EQ(h->qwrGetSeqNum(&s), -1);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(h->qwrGetBitSize(), 0u);
    EXPECT_EQ(h->qwrGetByteCount(), 0u);
    EXPECT_EQ(static_cast<int>(h->qwrGetVarType()), 64);
    EXPECT_EQ(h->qwrIsItPropVar(), 0);
    h->qwrFree();
}

TEST(TimeBasedRefused, NullListsUnknownIdcodesAndMixedStreamLists) {
    qwrtest::CaptureStd err;
    {
        SeqFile f(2);
        Build(f);
        f.Open();
        EXPECT_EQ(f.obj()->qwrCreateTimeBasedVCTrvsHdl(1, nullptr), nullptr);
        int bad[] = {1, 99999};
        EXPECT_EQ(f.obj()->qwrCreateTimeBasedVCTrvsHdl(2, bad), nullptr);
    }
    recordtest::StreamFile f;
    f.Tree({1});
    qwaxgen::VcFileBuilder& b = f.vc();
    b.add_string("label");  // transactions are read with the file's string values
    b.begin_session(8, 100);
    b.add_node(1, qwaxgen::VcSegment{{qwaxgen::TransRun(28, {qwaxgen::Begin(10, 1, 10), qwaxgen::Begin(20, 2, 20)})}});
    b.add_node(90, qwaxgen::VcSegment{{qwaxgen::ScalarRun({qwaxgen::Scalar(15, 1)})}});
    b.end_session();
    f.Open(VCCTNR_FLEXIBLE);
    // The kind of a var is its type's, also before anything is loaded.
    for (auto [idcode, stream] : {std::pair{1, 1}, std::pair{90, 0}}) {
        qwrVCIterOne* one = f.obj()->qwrCreateVCTrvsHdl(idcode);
        ASSERT_NE(one, nullptr);
        EXPECT_EQ(one->qwrIsItStreamVar(), stream) << idcode;
        one->qwrFree();
    }
    ASSERT_EQ(f.Load({1, 90}), 0);
    int mixed[] = {1, 90};
    EXPECT_EQ(f.obj()->qwrCreateTimeBasedVCTrvsHdl(2, mixed), nullptr);
    err.Stop();
    const std::string text = err.err();
    EXPECT_NE(text.find("sig_arr is null."), std::string::npos);
    EXPECT_NE(text.find("can't create mix signal type in one time-base vc_trvs_hdl."), std::string::npos);
    // A stream list alone walks its begins.
    int streams[] = {1};
    qwrTimeBasedVCIterOne* h = f.obj()->qwrCreateTimeBasedVCTrvsHdl(1, streams);
    ASSERT_NE(h, nullptr);
    std::vector<uint64_t> times;
    do {
        qwaxXTag t{0, 0};
        ASSERT_EQ(h->qwrGetXTag(&t), 0);
        times.push_back(U64(t));
        unsigned char* v = nullptr;
        EXPECT_EQ(h->qwrGetVC(&v), -1) << "no value read on a stream member";
        qwrTransInfo* info = nullptr;
        EXPECT_EQ(h->qwrGetTransInfo(info), 0);
    } while (times.size() < 10 && h->qwrGotoNextVC() == 0);
    EXPECT_EQ(times, (std::vector<uint64_t>{10, 20}));
    h->qwrFree();
}

}  // namespace
