// Client value changes merged into a loaded var, on files loaded whole (2.2)
// and decoded while walking (2.3): a table of spans against a merge of the
// written list, walked forwards, backwards and by jumps; the file's time
// range; refused input; and a memory failure at every allocation of an update
// leaving the var as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "qwrXTagValSeqNum.h"
#include "seq_file.h"
#include "support/test_support.h"
#include "sys/memory.h"

namespace {

using seqtest::SeqFile;
using seqtest::SVC;
using seqtest::U64;
using seqtest::XT;

// Var 1 over three sessions with a glitch at 300 across the first two; var 2
// written but not loaded; var 3 without value changes in the file.
void Build(SeqFile& f) {
    f.vc().begin_session(100, 300);
    f.Node(1, {{100, 0, 1}, {200, 1, 2}, {300, 0, 3}});
    f.Node(2, {{150, 1, 1}});
    f.vc().end_session();
    f.vc().begin_session(300, 600);
    f.Node(1, {{300, 1, 4}, {400, 0, 5}, {500, 1, 6}});
    f.vc().end_session();
    f.vc().begin_session(700, 2000);
    f.Node(1, {{700, 0, 7}, {900, 1, 8}});
    f.vc().end_session();
}

// The merge as the update defines it: new before old at equal times, the
// old value change at that time dropped (the first one of a glitch).
std::vector<SVC> Merge(const std::vector<SVC>& old, const std::vector<SVC>& add) {
    std::vector<SVC> out;
    size_t i = 0, j = 0;
    while (i < add.size() && j < old.size()) {
        if (add[i].t < old[j].t) out.push_back(add[i++]);
        else if (add[i].t > old[j].t) out.push_back(old[j++]);
        else {
            out.push_back(add[i++]);
            ++j;
        }
    }
    while (j < old.size()) out.push_back(old[j++]);
    while (i < add.size()) out.push_back(add[i++]);
    return out;
}

std::vector<SVC> Forward(qwrObject* obj, int id) {
    std::vector<SVC> out;
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
    if (h == nullptr || !h->qwrHasIncoreVC()) {
        if (h) h->qwrFree();
        return out;
    }
    do out.push_back(seqtest::At(h));
    while (out.size() < 300000 && h->qwrGotoNextVC() == 0);
    // And back again over the same chain.
    std::vector<SVC> back;
    do back.push_back(seqtest::At(h));
    while (back.size() < 300000 && h->qwrGotoPrevVC() == 0);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, out) << "the backward walk";
    h->qwrFree();
    return out;
}

std::vector<SVC> Span(uint64_t from, uint64_t step, size_t n, uint8_t v0 = 1) {
    std::vector<SVC> out;
    for (size_t k = 0; k < n; ++k) out.push_back(SVC{from + k * step, static_cast<uint8_t>((v0 + k) % 4), 1000u + static_cast<uint32_t>(k)});
    return out;
}

qwaxRC Update(qwrObject* obj, int id, const std::vector<SVC>& add, std::vector<unsigned char>& bytes) {
    std::vector<qwrXTagValSeqNum> recs;
    bytes.resize(add.size());
    for (size_t k = 0; k < add.size(); ++k) {
        bytes[k] = add[k].v;
        recs.push_back(qwrXTagValSeqNum{XT(add[k].t), &bytes[k], add[k].seq});
    }
    return obj->qwrUpdateIncoreVC(recs.data(), static_cast<unsigned>(recs.size()), id);
}

struct SpanRow {
    const char* name;
    int id;
    std::vector<SVC> add;
};

std::vector<SpanRow> Rows() {
    return {
        {"before", 1, {{10, 1, 90}, {20, 2, 91}, {90, 3, 92}}},
        {"inside_equal_time_and_glitch", 1, {{250, 3, 90}, {300, 2, 91}, {400, 3, 92}, {450, 1, 93}}},
        {"between_runs", 1, {{600, 3, 90}, {650, 2, 91}}},
        {"after", 1, {{1000, 3, 90}, {3000, 2, 91}}},
        // Past the file's own end (2000): placed after the var's last run,
        // not after the run the working iterator stood on.
        {"after_the_file_end", 1, {{2500, 3, 90}, {2600, 2, 91}}},
        {"all_runs", 1, {{50, 3, 90}, {500, 0, 91}, {2500, 2, 92}}},
        {"many_records", 1, Span(150, 1, 0x10001)},
        {"var_without_runs", 3, {{120, 1, 1}, {130, 0, 2}}},
        {"at_the_first_and_last_times", 1, {{100, 3, 90}, {900, 2, 91}}},
        {"at_the_last_time_only", 1, {{900, 3, 90}}},
        {"at_the_first_time_only", 1, {{100, 2, 90}}},
        {"two_new_at_one_old_time", 1, {{200, 3, 90}, {200, 2, 91}}},
        {"two_new_at_one_time_between_old", 1, {{250, 3, 90}, {250, 2, 91}}},
        {"two_new_at_the_last_time", 1, {{900, 3, 90}, {900, 2, 91}}},
        {"two_new_after_the_last_at_one_time", 1, {{950, 3, 90}, {950, 2, 91}}},
    };
}

class UpdateSpans : public ::testing::TestWithParam<uint8_t> {};

TEST_P(UpdateSpans, MergeTheNewValueChangesIntoTheLoadedRuns) {
    for (const SpanRow& row : Rows()) {
        SCOPED_TRACE(row.name);
        SeqFile f(GetParam());
        Build(f);
        f.Open();
        ASSERT_EQ(f.Load({1, 3}), 0);
        qwrRealObject* obj = qwrRealOf(f.obj());
        const uint64_t min0 = U64(*obj->data20->min_xtag_ptr), max0 = U64(*obj->data20->max_xtag_ptr);
        const std::vector<SVC> old = Forward(f.obj(), row.id);
        ASSERT_EQ(old, f.Written(static_cast<uint32_t>(row.id)));
        std::vector<unsigned char> bytes;
        ASSERT_EQ(Update(f.obj(), row.id, row.add, bytes), 0);
        const std::vector<SVC> want = Merge(old, row.add);
        EXPECT_EQ(Forward(f.obj(), row.id), want);
        // Jumps land on the last value change at or before the time.
        qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(row.id);
        ASSERT_NE(h, nullptr);
        for (uint64_t x : {row.add.front().t, row.add.back().t, uint64_t{450}, uint64_t{800}, want.back().t}) {
            qwaxXTag t = XT(x);
            if (x < want.front().t) continue;
            ASSERT_EQ(h->qwrGotoXTag(&t, nullptr), 0) << x;
            auto it = std::upper_bound(want.begin(), want.end(), x, [](uint64_t v, const SVC& e) { return v < e.t; });
            EXPECT_EQ(seqtest::At(h), *(it - 1)) << x;
        }
        h->qwrFree();
        EXPECT_EQ(U64(*obj->data20->min_xtag_ptr), std::min(min0, row.add.front().t));
        EXPECT_EQ(U64(*obj->data20->max_xtag_ptr), std::max(max0, row.add.back().t));
        // A second update over the result.
        std::vector<unsigned char> more;
        const std::vector<SVC> again = {{want[want.size() / 2].t, 3, 77}};
        ASSERT_EQ(Update(f.obj(), row.id, again, more), 0);
        EXPECT_EQ(Forward(f.obj(), row.id), Merge(want, again));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, UpdateSpans, ::testing::Values(uint8_t{2}, uint8_t{3}),
                         [](const auto& info) { return "v2_" + std::to_string(info.param); });

TEST(Update, RefusesBadInputWithoutChangingAnything) {
    SeqFile f(3);
    Build(f);
    f.Open();
    ASSERT_EQ(f.Load({1}), 0);
    qwrRealObject* obj = qwrRealOf(f.obj());
    const uint64_t min0 = U64(*obj->data20->min_xtag_ptr), max0 = U64(*obj->data20->max_xtag_ptr);
    std::vector<unsigned char> bytes;
    qwrtest::CaptureStd cap;
    EXPECT_EQ(Update(f.obj(), 1, {}, bytes), -1) << "no records";
    EXPECT_EQ(f.obj()->qwrUpdateIncoreVC(nullptr, 3, 1), -1);
    EXPECT_EQ(Update(f.obj(), 99999, {{5, 1, 1}}, bytes), -1);
    EXPECT_EQ(Update(f.obj(), 1, {{50, 1, 1}, {5000, 1, 2}, {40, 0, 3}}, bytes), -1) << "not in time order";
    qwrXTagValSeqNum novalue{XT(5000), nullptr, 1};
    EXPECT_EQ(f.obj()->qwrUpdateIncoreVC(&novalue, 1, 1), -1);
    cap.Stop();
    EXPECT_NE(cap.err().find("qwrUpdateIncoreVC: idcode (99999) is invalid."), std::string::npos);
    EXPECT_EQ(Forward(f.obj(), 1), f.Written(1));
    EXPECT_EQ(U64(*obj->data20->min_xtag_ptr), min0) << "widened only on success";
    EXPECT_EQ(U64(*obj->data20->max_xtag_ptr), max0);
}

TEST(Update, AMemoryFailureAnywhereLeavesTheVarAsItWas) {
    for (uint8_t minor : {uint8_t{2}, uint8_t{3}}) {
        SCOPED_TRACE(int(minor));
        SeqFile f(minor);
        Build(f);
        f.Open();
        ASSERT_EQ(f.Load({1}), 0);
        const std::vector<SVC> add = Span(250, 3, 0x10010);
        std::vector<unsigned char> bytes;
        bool done = false;
        sysSetExitOnMallocFail(0);
        for (long n = 0; n < 200 && !done; ++n) {
            qwrtest::CaptureStd quiet;
            sysSetAllocFailAfter(n);
            const qwaxRC rc = Update(f.obj(), 1, add, bytes);
            sysSetAllocFailAfter(-1);
            quiet.Stop();
            if (rc == 0) {
                done = true;
                EXPECT_EQ(Forward(f.obj(), 1), Merge(f.Written(1), add)) << n;
            } else {
                EXPECT_EQ(Forward(f.obj(), 1), f.Written(1)) << "failure after " << n << " allocations";
            }
        }
        sysSetExitOnMallocFail(1);
        EXPECT_TRUE(done);
    }
}

}  // namespace

namespace {

// Under a load-session range no var is marked loaded, and a time-range query
// reads the listed vars' runs again. The runs an update built stood for no
// file block, so that load took the replaced runs for unread and added them
// back beside the new ones: the var then walked its old changes after the
// new ones, and counted both.
TEST(Update, ASessionRangeLoadAfterwardsKeepsTheMergedRuns) {
    for (const SpanRow& row : Rows()) {
        if (row.id != 1 || row.add.size() > 100) continue;
        SCOPED_TRACE(row.name);
        SeqFile f(3);
        Build(f);
        f.Open();
        ASSERT_EQ(f.obj()->qwrSetLoadSessionRange(1, 3), 0);
        ASSERT_EQ(f.Load({1, 2}), 0);
        const std::vector<SVC> old = Forward(f.obj(), 1);
        ASSERT_EQ(old, f.Written(1));
        std::vector<unsigned char> bytes;
        ASSERT_EQ(Update(f.obj(), 1, row.add, bytes), 0);
        const std::vector<SVC> want = Merge(old, row.add);
        // The time range of another listed var loads the range again.
        qwrVCIterOne* h = f.obj()->qwrCreateVCTrvsHdl(2);
        ASSERT_NE(h, nullptr);
        qwaxXTag lo{0, 0}, hi{0, 0};
        EXPECT_EQ(h->qwrGetMinXTag(&lo), 0);
        EXPECT_EQ(h->qwrGetMaxXTag(&hi), 0);
        h->qwrFree();
        EXPECT_EQ(Forward(f.obj(), 1), want);
        EXPECT_EQ(f.obj()->qwrGetVCCount(1), want.size());
        // And a second load of the range.
        ASSERT_EQ(f.Load({1, 2}), 0);
        EXPECT_EQ(Forward(f.obj(), 1), want);
    }
}

}  // namespace
