// Walking one signal over several sources of a virtual file: switch sources
// one after the other, and the same-name sources of a stitch object with
// gaps between them. The walks and jumps are checked in both reader forms:
// files below format 2.3 (value changes read whole) and files of 2.3 and
// later (nodes decoded as the walk reaches them).
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "qwrVrtlSigGap.h"
#include "reader_test_util.h"
#include "support/test_support.h"
#include "sys/memory.h"
#include "vrtl_test_util.h"

namespace {

using qwrtest::VCChange;
using namespace vrtltest;

uint64_t T(const qwaxXTag& t) { return (uint64_t{t.H} << 32) | t.L; }

// The var's changes from its last one back to its first.
std::vector<VCChange> WalkBack(qwrObject* obj, int idcode, size_t limit) {
    std::vector<VCChange> out;
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(idcode);
    if (h == nullptr) return out;
    const unsigned n = h->qwrGetByteCount();
    if (h->qwrGotoTheLastVC() != 0) {
        h->qwrFree();
        return out;
    }
    do {
        qwaxXTag t{0, 0};
        unsigned char* v = nullptr;
        if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&v) != 0 || v == nullptr) break;
        out.push_back(VCChange{T(t), std::vector<uint8_t>(v, v + n)});
    } while (out.size() <= limit && h->qwrGotoPrevVC() == 0);
    h->qwrFree();
    return out;
}

std::vector<VCChange> Changes(const std::vector<std::pair<uint64_t, int>>& list) {
    std::vector<VCChange> out;
    for (const auto& [t, v] : list) out.push_back(VCChange{t, {static_cast<uint8_t>(v)}});
    return out;
}

// Where a jump lands: the time, the value and the glitch count (or the
// jump's failure).
struct Landing {
    int rc;
    uint64_t t;
    int value;
    int glitches;
    bool operator==(const Landing&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Landing& l) {
    return os << "{rc " << l.rc << " t " << l.t << " v " << l.value << " g " << l.glitches << "}";
}
Landing JumpTo(qwrVCIterOne* h, uint64_t target) {
    qwaxXTag x{static_cast<uint32_t>(target >> 32), static_cast<uint32_t>(target)};
    int g = -7;
    const qwaxRC rc = h->qwrGotoXTag(&x, &g);
    if (rc != 0) return Landing{rc, 0, -1, 0};
    qwaxXTag t{0, 0};
    unsigned char* v = nullptr;
    if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&v) != 0 || v == nullptr) return Landing{-99, 0, -1, 0};
    return Landing{0, T(t), v[0], g};
}

// The two reader forms: files below 2.3 and files of a later format.
class VrtlWalk : public vrtltest::VrtlFixture<::testing::TestWithParam<bool>> {
protected:
    bool Old() const { return GetParam(); }
    std::string Source(const std::string& name, const std::string& dump) {
        const std::string path = dir_.file(name);
        qwaxgen::FromVcdOptions opts;
        if (Old()) opts.version = std::make_pair(uint8_t{2}, uint8_t{2});
        WriteSource(path, dump, SourcePlan{}, nullptr, opts);
        return path;
    }
    static void Load(qwrRealObject* v, std::vector<int> ids) {
        ASSERT_EQ(v->qwrLoadSignalArray(static_cast<unsigned>(ids.size()), ids.data()), 0);
    }
    qwrtest::TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Forms, VrtlWalk, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Below23" : "From23"; });

// ---- switch -------------------------------------------------------------------------------------

// Two touching sources, in either order in the descriptor: the walk goes on
// from the first source's last value change into the second source; its
// first value change repeats the first source's last one (same time, same
// value) and is passed over forward but met backward.
TEST_P(VrtlWalk, SwitchWalksOnIntoTheNextSource) {
    const std::string a = Source("a.qwax", Dump("top", 3, 0, 50));
    const std::string b = Source("b.qwax", Dump("top", 3, 50, 100));
    for (const auto& order : std::vector<std::vector<std::string>>{{a, b}, {b, a}}) {
        qwrRealObject* v = Open(WriteDescriptor(dir_, order[0] == a ? "ab.vf" : "ba.vf", "switch", order));
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->data20->version < 23, Old());
        Load(v, {1, 2});
        const std::vector<VCChange> forward = Changes({{0, 0}, {10, 1}, {50, 0}, {60, 1}, {100, 0}});
        EXPECT_EQ(qwrtest::WalkChanges(v, 1, 10), forward);
        EXPECT_EQ(WalkBack(v, 1, 10), Changes({{100, 0}, {60, 1}, {50, 0}, {50, 0}, {10, 1}, {0, 0}}));

        qwrVCIterOne* h = v->qwrCreateVCTrvsHdl(1);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->GetVCTrvsHdlType(), 1u);
        // Jumps: inside each source, onto the seam (both value changes at 50
        // count, the walk stands on the later source's), to the ends, and
        // outside the file.
        EXPECT_EQ(JumpTo(h, 15), (Landing{0, 10, 1, 1}));
        EXPECT_EQ(JumpTo(h, 75), (Landing{0, 60, 1, 1}));
        EXPECT_EQ(JumpTo(h, 50), (Landing{0, 50, 0, 2}));
        EXPECT_EQ(h->State()->src_idx, 1);
        EXPECT_EQ(JumpTo(h, 0), (Landing{0, 0, 0, 1}));
        EXPECT_EQ(JumpTo(h, 100), (Landing{0, 100, 0, 1}));
        EXPECT_EQ(JumpTo(h, 101).rc, -1);
        // Each source's var is held while the handle lives.
        EXPECT_EQ(v->sources[0]->GetVarPtrByVarIdcode(1)->ref_count, 1u);
        EXPECT_EQ(v->sources[1]->GetVarPtrByVarIdcode(1)->ref_count, 1u);
        h->qwrFree();
        EXPECT_EQ(v->sources[0]->GetVarPtrByVarIdcode(1)->ref_count, 0u);
        EXPECT_EQ(v->sources[1]->GetVarPtrByVarIdcode(1)->ref_count, 0u);
        EXPECT_EQ(v->qwrCreateVCTrvsHdl(99), nullptr) << "no such var";
        EXPECT_EQ(v->qwrClose(), 0);
    }
}

// The var holds no value changes in the middle source; the third source
// starts with the value the first one ended with.
TEST_P(VrtlWalk, SwitchPassesAnEmptyMiddleSource) {
    const std::string a = Source("a.qwax", ListDump({{{0, 0}, {10, 1}, {50, 0}}, {{0, 1}}}, 0, 50));
    const std::string m = Source("m.qwax", ListDump({{}, {{55, 0}}}, 50, 60));
    const std::string c = Source("c.qwax", ListDump({{{60, 0}, {70, 1}}, {{60, 1}}}, 60, 100));
    qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "switch", {a, m, c}));
    ASSERT_NE(v, nullptr);
    Load(v, {1});
    EXPECT_EQ(qwrtest::WalkChanges(v, 1, 10), Changes({{0, 0}, {10, 1}, {50, 0}, {70, 1}}));
    // Backward the repeat is reached below 2.3; from 2.3 on the repeat
    // after an empty source is passed over as well.
    if (Old())
        EXPECT_EQ(WalkBack(v, 1, 10), Changes({{70, 1}, {60, 0}, {50, 0}, {10, 1}, {0, 0}}));
    else
        EXPECT_EQ(WalkBack(v, 1, 10), Changes({{70, 1}, {50, 0}, {10, 1}, {0, 0}}));
    qwrVCIterOne* h = v->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(h, nullptr);
    // Inside the empty source the value in force is the first source's last.
    EXPECT_EQ(JumpTo(h, 55), (Landing{0, 50, 0, 1}));
    EXPECT_EQ(JumpTo(h, 80), (Landing{0, 70, 1, 1}));
    h->qwrFree();
}

// The var does not change in the middle source: its only value change there
// is the one at the source's start, repeating the first source's last. A
// forward walk passes over that source and goes on in the third; a backward
// walk meets every value change; a step from the repeat goes on as well.
TEST_P(VrtlWalk, SwitchWalksOnPastASourceHoldingOnlyTheRepeat) {
    const std::string a = Source("a.qwax", ListDump({{{0, 0}, {20, 1}, {50, 0}}}, 0, 50));
    const std::string m = Source("m.qwax", ListDump({{{50, 0}}}, 50, 100));
    struct Case {
        const char* what;
        std::vector<std::pair<uint64_t, int>> third;   // the third source's changes over [100, 150]
        std::vector<std::pair<uint64_t, int>> forward;  // what a forward walk shows
    };
    const std::vector<Case> cases = {
        {"third starts with the same value", {{100, 0}, {120, 1}, {150, 0}}, {{0, 0}, {20, 1}, {50, 0}, {120, 1}, {150, 0}}},
        {"third starts with a new value", {{100, 1}, {120, 0}}, {{0, 0}, {20, 1}, {50, 0}, {100, 1}, {120, 0}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "c" + std::to_string(n++);
        const std::string third = Source(name + ".qwax", ListDump({c.third}, 100, 150));
        qwrRealObject* v = Open(WriteDescriptor(dir_, name + ".vf", "switch", {a, m, third}));
        ASSERT_NE(v, nullptr);
        Load(v, {1});
        EXPECT_EQ(qwrtest::WalkChanges(v, 1, 10), Changes(c.forward));
        const std::vector<VCChange> back = WalkBack(v, 1, 10);
        ASSERT_FALSE(back.empty());
        EXPECT_EQ(back.back(), (VCChange{0, {0}}));
        qwrVCIterOne* h = v->qwrCreateVCTrvsHdl(1);
        ASSERT_NE(h, nullptr);
        // In the middle source the value in force is the repeat; the next
        // value change is the third source's first new one.
        ASSERT_EQ(JumpTo(h, 80).value, 0);
        ASSERT_EQ(h->qwrGotoNextVC(), 0);
        qwaxXTag t{0, 0};
        ASSERT_EQ(h->qwrGetXTag(&t), 0);
        EXPECT_EQ(T(t), c.forward[3].first);
        h->qwrFree();
        EXPECT_EQ(v->qwrClose(), 0);
    }
}

// A window over both sources: each source keeps its part, and a walk
// started inside the window crosses the seam.
TEST_P(VrtlWalk, SwitchWindowOverTheSeam) {
    const std::string a = Source("a.qwax", Dump("top", 3, 0, 50));
    const std::string b = Source("b.qwax", Dump("top", 3, 50, 100));
    qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "switch", {a, b}));
    ASSERT_NE(v, nullptr);
    Load(v, {2});
    qwaxXTag from{0, 20}, to{0, 80};
    ASSERT_EQ(v->qwrSetViewWindow(&from, &to), 0);
    qwrVCIterOne* h = v->qwrCreateVCTrvsHdl(2);
    ASSERT_NE(h, nullptr);
    // The value change in force at 30 was made at 11, before the window:
    // as on one file, it is given at the window's start.
    EXPECT_EQ(JumpTo(h, 30), (Landing{0, 20, 1, 1}));
    ASSERT_EQ(h->qwrGotoNextVC(), 0);
    qwaxXTag t{0, 0};
    ASSERT_EQ(h->qwrGetXTag(&t), 0);
    EXPECT_EQ(T(t), 50u);
    ASSERT_EQ(h->qwrGotoNextVC(), 0);
    ASSERT_EQ(h->qwrGetXTag(&t), 0);
    EXPECT_EQ(T(t), 61u);
    h->qwrFree();
}

// ---- stitch -------------------------------------------------------------------------------------

// Sources 0-100 and 200-300 (and 400-500) holding the same signal: one
// handle walks it over the sources, and a jump into a gap lands on the
// value change in force there.
TEST_P(VrtlWalk, StitchWalksSameNameSourcesAcrossTheirGaps) {
    const std::string a = Source("a.qwax", Dump("top", 4, 0, 100));
    const std::string b = Source("b.qwax", Dump("top", 4, 200, 300));
    const std::string c = Source("c.qwax", Dump("top", 4, 400, 500));

    qwrRealObject* two = Open(WriteDescriptor(dir_, "two.vf", "stitch", {a, b}));
    ASSERT_NE(two, nullptr);
    ASSERT_EQ(two->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 5, 0, 0), 0);
    Load(two, {1, 8});
    // Before a handle was made the signal's gaps are not known.
    VrtlDumpoffSigGap** gaps = nullptr;
    int count = -1;
    qwaxXTag all0{0, 0}, all1{0, 300};
    EXPECT_EQ(two->qwrGetVrtlSigGap(1, all0, all1, gaps, &count), 0);
    EXPECT_EQ(count, 0);

    // Source 1 starts with the value source 0 ended with: passed over forward.
    EXPECT_EQ(qwrtest::WalkChanges(two, 1, 10), Changes({{0, 0}, {10, 1}, {100, 0}, {210, 1}, {300, 0}}));
    qwrVCIterOne* h = two->qwrCreateVCTrvsHdl(5);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->GetVCTrvsHdlType(), 3u);
    EXPECT_EQ(JumpTo(h, 150), (Landing{0, 100, 0, 1})) << "in the gap";
    EXPECT_EQ(h->State()->src_idx, 0);
    EXPECT_EQ(JumpTo(h, 250), (Landing{0, 210, 1, 1}));
    // Onto the first value change of source 1, a repeat: below 2.3 the jump
    // stands on it, from 2.3 on on the value change it repeats.
    EXPECT_EQ(JumpTo(h, 200).t, Old() ? 200u : 100u);
    h->qwrFree();

    // The signal's gap: from the end of source 0 to the start of source 1.
    ASSERT_EQ(two->qwrGetVrtlSigGap(1, all0, all1, gaps, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(gaps[0]->start.L, 100u);
    EXPECT_EQ(gaps[0]->end.L, 200u);
    qwaxXTag early{0, 50}, late{0, 250};
    EXPECT_EQ(two->qwrGetVrtlSigGap(1, all0, early, gaps, &count), 0);
    EXPECT_EQ(count, 0) << "a window before the gap";
    EXPECT_EQ(two->qwrGetVrtlSigGap(1, late, all1, gaps, &count), 0);
    EXPECT_EQ(count, 0) << "a window after the gap";
    // A signal of source 1 only: its gap runs from the object's start.
    EXPECT_EQ(qwrtest::WalkChanges(two, 8, 10), Expected(3, 200, 300));
    ASSERT_EQ(two->qwrGetVrtlSigGap(8, all0, all1, gaps, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(gaps[0]->start.L, 0u);
    EXPECT_EQ(gaps[0]->end.L, 200u);
    EXPECT_EQ(two->qwrGetVrtlSigGap(-1, all0, all1, gaps, &count), -1);
    qwaxXTag last{0, 0};
    ASSERT_EQ(two->VrtlGetRealFinalXTag(1, last), 0);
    EXPECT_EQ(last.L, 300u);
    ASSERT_EQ(two->VrtlGetRealFinalXTag(2, last), 0);
    EXPECT_EQ(last.L, 100u);

    // Three sources.
    qwrRealObject* three = Open(WriteDescriptor(dir_, "three.vf", "stitch", {a, b, c}));
    ASSERT_NE(three, nullptr);
    ASSERT_EQ(three->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(2, 6, 0, 0), 0);
    ASSERT_EQ(three->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(2, 10, 0, 0), 0);
    Load(three, {2});
    const std::vector<VCChange> walked =
        Changes({{0, 0}, {11, 1}, {100, 0}, {211, 1}, {300, 0}, {411, 1}, {500, 0}});
    EXPECT_EQ(qwrtest::WalkChanges(three, 10, 10), walked);
    std::vector<VCChange> back(walked.rbegin(), walked.rend());
    if (Old()) {
        // Below 2.3 the repeats are met backward.
        back = Changes({{500, 0}, {411, 1}, {400, 0}, {300, 0}, {211, 1}, {200, 0}, {100, 0}, {11, 1}, {0, 0}});
    }
    EXPECT_EQ(WalkBack(three, 6, 20), back);
    qwrVCIterOne* h3 = three->qwrCreateVCTrvsHdl(2);
    ASSERT_NE(h3, nullptr);
    EXPECT_EQ(JumpTo(h3, 350), (Landing{0, 300, 0, 1}));
    EXPECT_EQ(JumpTo(h3, 500), (Landing{0, 500, 0, 1}));
    EXPECT_EQ(JumpTo(h3, 5), (Landing{0, 0, 0, 1}));
    h3->qwrFree();
    ASSERT_EQ(three->qwrGetVrtlSigGap(2, all0, qwaxXTag{0, 500}, gaps, &count), 0);
    EXPECT_EQ(count, 2);
}

// The last source holds nothing of the signal but the repeat of the value
// the source before ended with. From 2.3 on the walks pass over such a
// repeat both ways, and the last value change a handle goes to is the one
// a forward walk ends on; below 2.3 the backward walks meet it.
TEST_P(VrtlWalk, ALastSourceHoldingOnlyTheRepeatIsPassedOverAtTheEnd) {
    const std::string a = Source("a.qwax", ListDump({{{0, 0}, {20, 1}, {50, 0}}}, 0, 100));
    const std::string b = Source("b.qwax", ListDump({{{200, 0}}}, 200, 300));
    const std::string m = Source("m.qwax", ListDump({{{100, 0}}}, 100, 150));
    struct Case {
        const char* what;
        const char* type;
        std::vector<std::string> sources;
        std::vector<std::pair<int, int>> same_name;
    };
    const std::vector<Case> cases = {
        {"stitch", "stitch", {a, b}, {{1, 3}}},
        {"stitch, listed last first", "stitch", {b, a}, {{3, 1}}},
        {"switch", "switch", {a, m}, {}},
    };
    const std::vector<VCChange> forward = Changes({{0, 0}, {20, 1}, {50, 0}});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qwrRealObject* v = Open(WriteDescriptor(dir_, "last" + std::to_string(n++) + ".vf", c.type, c.sources));
        ASSERT_NE(v, nullptr);
        for (const auto& [x, y] : c.same_name) ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(x, y, 0, 0), 0);
        Load(v, {1});
        EXPECT_EQ(qwrtest::WalkChanges(v, 1, 10), forward);
        qwrVCIterOne* h = v->qwrCreateVCTrvsHdl(1);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->qwrGotoTheLastVC(), 0);
        qwaxXTag t{0, 0};
        ASSERT_EQ(h->qwrGetXTag(&t), 0);
        const uint64_t repeat = c.sources.back() == m || c.sources.front() == m ? 100 : 200;
        EXPECT_EQ(T(t), Old() ? repeat : 50u) << "the last value change";
        h->qwrFree();
        std::vector<VCChange> back(forward.rbegin(), forward.rend());
        if (Old()) back.insert(back.begin(), VCChange{repeat, {0}});
        EXPECT_EQ(WalkBack(v, 1, 10), back);
        EXPECT_EQ(v->qwrClose(), 0);
    }
}

// The repeat of a later source stands alone in that source's first run
// (one value change a session), or is all the middle source holds, at a
// time of its own. From 2.3 on a backward walk passes over it as a forward
// walk does, and a jump past it lands on the value change it repeats.
TEST_P(VrtlWalk, ARepeatAloneInItsRunIsPassedOverBackwardAndByJumps) {
    if (Old()) GTEST_SKIP() << "below 2.3 the backward walks meet the repeats";
    const std::string a = Source("a.qwax", ListDump({{{0, 0}, {20, 1}, {50, 0}}}, 0, 100));
    const std::string b = dir_.file("b.qwax");
    qwaxgen::FromVcdOptions one;
    one.session_changes = 1;
    WriteSource(b, ListDump({{{200, 0}, {220, 1}, {250, 0}}}, 200, 300), SourcePlan{}, nullptr, one);
    const std::string m = Source("m.qwax", ListDump({{{110, 0}}}, 100, 150));
    const std::string c = Source("c.qwax", ListDump({{{170, 1}, {190, 0}}}, 160, 200));
    {
        SCOPED_TRACE("the repeat alone in the first run");
        qwrRealObject* v = Open(WriteDescriptor(dir_, "alone.vf", "stitch", {a, b}));
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 3, 0, 0), 0);
        Load(v, {1});
        const std::vector<VCChange> forward = Changes({{0, 0}, {20, 1}, {50, 0}, {220, 1}, {250, 0}});
        EXPECT_EQ(qwrtest::WalkChanges(v, 1, 10), forward);
        EXPECT_EQ(WalkBack(v, 1, 10), std::vector<VCChange>(forward.rbegin(), forward.rend()));
        EXPECT_EQ(v->qwrClose(), 0);
    }
    {
        SCOPED_TRACE("a middle source holding only the repeat");
        qwrRealObject* v = Open(WriteDescriptor(dir_, "middle.vf", "switch", {a, m, c}));
        ASSERT_NE(v, nullptr);
        Load(v, {1});
        EXPECT_EQ(qwrtest::WalkChanges(v, 1, 10), Changes({{0, 0}, {20, 1}, {50, 0}, {170, 1}, {190, 0}}));
        qwrVCIterOne* h = v->qwrCreateVCTrvsHdl(1);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(JumpTo(h, 165), (Landing{0, 50, 0, 1})) << "after the middle source, before the third's first";
        EXPECT_EQ(JumpTo(h, 120), (Landing{0, 50, 0, 1})) << "inside the middle source";
        h->qwrFree();
        EXPECT_EQ(v->qwrClose(), 0);
    }
}

// Overlapping same-name sources: the later one is left out with one
// warning for the object; the signal is walked on the first source alone.
TEST_P(VrtlWalk, StitchDropsAnOverlappingSourceOnce) {
    const std::string a = Source("a.qwax", Dump("top", 4, 0, 100));
    const std::string b = Source("b.qwax", Dump("top", 4, 50, 150));
    qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "stitch", {a, b}));
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 5, 0, 0), 0);
    ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(2, 6, 0, 0), 0);
    Load(v, {1, 2});
    Warnings w;
    EXPECT_EQ(qwrtest::WalkChanges(v, 5, 10), Expected(0, 0, 100));
    EXPECT_EQ(qwrtest::WalkChanges(v, 2, 10), Expected(1, 0, 100));
    EXPECT_EQ(w.count("There is time overlapping in same name vars. Should check your source file.\n"), 1u)
        << w.text();
    // The table keeps both members (loading still covers both).
    int* list = nullptr;
    ASSERT_EQ(v->GetIdcodeArrFromVrtlStitchTableByIdcode(1, list), 0);
    EXPECT_EQ(list[1], 5);
}

// Two same-name sources of one span, one of them without data for the
// signal: only the one with data is walked.
TEST_P(VrtlWalk, StitchTwinWithoutDataIsLeftOut) {
    const std::string a = Source("a.qwax", ListDump({{{0, 0}, {30, 1}}, {}}, 0, 100));
    const std::string b = Source("b.qwax", ListDump({{}, {{0, 1}, {40, 0}}}, 0, 100));
    qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "stitch", {a, b}));
    ASSERT_NE(v, nullptr);
    // Idcodes 1, 2, 3 of source 0; 4, 5, 6 of source 1.
    ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 4, 0, 0), 0);
    ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(2, 5, 0, 0), 0);
    Load(v, {1, 2});
    Warnings w;
    EXPECT_EQ(qwrtest::WalkChanges(v, 4, 10), Changes({{0, 0}, {30, 1}}));
    EXPECT_EQ(qwrtest::WalkChanges(v, 2, 10), Changes({{0, 1}, {40, 0}}));
    EXPECT_EQ(w.text(), "") << "no overlap reported for a twin";
}

// Same-name vars of different widths: the first value of the later source
// is never compared over the earlier var's width, and is walked.
TEST_P(VrtlWalk, StitchSeamOfDifferentWidthsIsNoRepeat) {
    const std::string a = Source("a.qwax", ListDump({{{0, 1}, {50, 0}}}, 0, 100));
    const std::string b = Source("b.qwax", ListDump({{{200, 0}, {250, 1}}}, 200, 300, {8}));
    qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "stitch", {a, b}));
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 3, 0, 0), 0);
    Load(v, {1});
    qwrVCIterOne* h = v->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(h, nullptr);
    std::vector<uint64_t> times;
    do {
        qwaxXTag t{0, 0};
        ASSERT_EQ(h->qwrGetXTag(&t), 0);
        times.push_back(T(t));
    } while (times.size() < 10 && h->qwrGotoNextVC() == 0);
    EXPECT_EQ(times, (std::vector<uint64_t>{0, 50, 200, 250}));
    h->qwrFree();
}

// The count of loaded value changes of a virtual var (the count the web
// program bounds its walks with) is what a handle on the var walks: the
// sources' changes less the first ones that repeat the source before.
TEST_P(VrtlWalk, TheLoadedCountOfAVirtualVarIsWhatItsHandleWalks) {
    const std::string a = Source("a.qwax", ListDump({{{0, 0}, {20, 1}, {50, 0}}, {{0, 1}}}, 0, 50));
    const std::string b = Source("b.qwax", ListDump({{{50, 0}, {70, 1}}, {{50, 0}}}, 50, 100));
    const std::string m = Source("m.qwax", ListDump({{{100, 1}}, {{100, 1}}}, 100, 150));
    const std::string c = Source("c.qwax", ListDump({{{150, 1}, {170, 0}}, {{150, 0}}}, 150, 200));
    const std::string g = Source("g.qwax", ListDump({{{300, 0}, {320, 1}}, {{300, 1}}}, 300, 400));
    struct Case {
        const char* what;
        const char* type;
        std::vector<std::string> sources;
        std::vector<std::pair<int, int>> same_name;  // stitched idcode pairs
        int idcode;
        size_t count;
    };
    const std::vector<Case> cases = {
        {"switch, a repeat at the seam", "switch", {a, b}, {}, 1, 4},
        {"switch, a new value at the seam", "switch", {a, b}, {}, 2, 2},
        {"switch, a source holding only the repeat", "switch", {a, b, m, c}, {}, 1, 5},
        {"stitch, a repeat after the gap", "stitch", {a, g}, {{1, 4}}, 1, 4},
        {"stitch, a new value after the gap", "stitch", {b, g}, {{1, 4}}, 1, 4},
        {"split", "split", {a, g}, {}, 4, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qwrRealObject* v = Open(WriteDescriptor(dir_, "v" + std::to_string(n++) + ".vf", c.type, c.sources));
        ASSERT_NE(v, nullptr);
        for (const auto& [x, y] : c.same_name) ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(x, y, 0, 0), 0);
        qwrObject* client = v;
        ASSERT_EQ(client->qwrAddToSignalList(c.idcode, nullptr, nullptr), 0);
        ASSERT_EQ(client->qwrLoadSignals(), 0);
        EXPECT_EQ(qwrtest::WalkChanges(v, c.idcode, 20).size(), c.count);
        EXPECT_EQ(client->qwrGetVCCount(c.idcode), c.count);
        EXPECT_EQ(client->qwrGetVCCount(9999), 0u) << "no such var";
        EXPECT_EQ(client->qwrGetVCCount(-1), 0u);
        EXPECT_EQ(v->qwrClose(), 0);
    }
}

// A handle that cannot be made for lack of memory holds no source var: at
// every allocation of the making failing in turn, the sources' vars keep
// the counts they had.
TEST_P(VrtlWalk, AHandleThatCannotBeMadePinsNothing) {
    const std::string a = Source("a.qwax", Dump("top", 4, 0, 100));
    const std::string b = Source("b.qwax", Dump("top", 4, 200, 300));
    const std::string sw = Source("s.qwax", Dump("top", 4, 100, 150));
    const std::string stitch = WriteDescriptor(dir_, "st.vf", "stitch", {a, b});
    const std::string swtch = WriteDescriptor(dir_, "sw.vf", "switch", {a, sw});
    const qwrtest::ChildResult r = qwrtest::RunInChild([&] {
        for (const std::string& desc : {stitch, swtch}) {
            qwrRealObject* v = Open(desc);
            if (v == nullptr) std::_Exit(3);
            const bool isStitch = desc == stitch;
            if (isStitch && v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 5, 0, 0) != 0) std::_Exit(3);
            int ids[] = {1};
            if (v->qwrLoadSignalArray(1, ids) != 0) std::_Exit(3);
            qwrVar* va = v->sources[0]->GetVarPtrByVarIdcode(1);
            qwrVar* vb = v->sources[1]->GetVarPtrByVarIdcode(1);
            if (va == nullptr || vb == nullptr) std::_Exit(3);
            sysSetExitOnMallocFail(0);
            bool made = false;
            for (long n = 0; n < 200 && !made; ++n) {
                sysSetAllocFailAfter(n);
                qwrVCIterOne* h = v->qwrCreateVCTrvsHdl(1);
                sysSetAllocFailAfter(-1);
                const unsigned want = h != nullptr ? 1u : 0u;
                if (va->ref_count != want || vb->ref_count != want) std::_Exit(4);
                if (h != nullptr) {
                    made = true;
                    h->qwrFree();
                    if (va->ref_count != 0 || vb->ref_count != 0) std::_Exit(5);
                }
            }
            if (!made) std::_Exit(6);
            v->qwrClose();
        }
    });
    EXPECT_TRUE(r.exited) << r.signal << r.err;
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
}

}  // namespace
