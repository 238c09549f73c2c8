// Load-session ranges by time and the partial AVL tree on a virtual object:
// every source gets the call inside its bracket and maps the times onto its
// own sessions, so each source loads the runs of its own sessions that the
// range covers (and the run just before them), as the same file would alone.
//
// The sources are written with sessions of 100 time units; in every session
// var 1 ("s0") is 1 at start + 10 and 0 at start + 30, var 2 ("s1") 1 at
// start + 20 and 0 at start + 40, each var one run per session.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "qwaxXTagRange.h"
#include "qwaxgen.h"
#include "qwrObject.h"
#include "support/test_support.h"
#include "support/vc_walk.h"
#include "vrtl_test_util.h"

namespace {

using qwrtest::VCChange;
using namespace vrtltest;

constexpr uint64_t kStep = 100;

qwaxXTag T(uint64_t t) { return qwaxXTag{static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t)}; }

// The changes of var 1 or 2 in the sessions starting at `starts`.
std::vector<VCChange> Runs(int var, const std::vector<uint64_t>& starts) {
    std::vector<VCChange> out;
    const uint64_t on = var == 1 ? 10 : 20;
    for (uint64_t s : starts) {
        out.push_back(VCChange{s + on, {1}});
        out.push_back(VCChange{s + on + 20, {0}});
    }
    return out;
}

// Session starts from `from` up to `to`.
std::vector<uint64_t> Starts(uint64_t from, uint64_t to) {
    std::vector<uint64_t> out;
    for (uint64_t s = from; s < to; s += kStep) out.push_back(s);
    return out;
}

// What a client sees of a walk over [a, b]: the change in force at a (the
// last one at or before it) and every change up to b.
std::vector<VCChange> Seen(const std::vector<VCChange>& all, uint64_t a, uint64_t b) {
    std::vector<VCChange> out;
    for (const VCChange& c : all) {
        if (c.t <= a) out.assign(1, c);
        else if (c.t <= b) out.push_back(c);
    }
    return out;
}

class VrtlRange : public VrtlFixture<> {
protected:
    // A source of format 2.<minor> over [from, to] in sessions of kStep.
    std::string Source(const std::string& name, uint64_t from, uint64_t to, uint8_t minor = 3) {
        qwaxgen::Header20 h(2);
        h.set_version(2, minor);
        qwaxgen::TreeBuilder t;
        t.scope("top").var("s0", qwaxgen::kVarWire, 1).var("s1", qwaxgen::kVarWire, 2);
        t.up();
        qwaxgen::File20 file(h);
        qwaxgen::WriteTrees(file, {t.build()});
        qwaxgen::VcFileOptions opts;
        opts.max_idcode = 2;
        qwaxgen::VcFileBuilder b(file, opts);
        for (uint64_t s = from; s < to; s += kStep) {
            b.begin_session(s, s + kStep);
            b.add_node(1, {{qwaxgen::ScalarRun({qwaxgen::Scalar(s + 10, 1), qwaxgen::Scalar(s + 30, 0)})}});
            b.add_node(2, {{qwaxgen::ScalarRun({qwaxgen::Scalar(s + 20, 1), qwaxgen::Scalar(s + 40, 0)})}});
            b.end_session();
        }
        b.finish();
        const std::string path = dir_.file(name);
        file.write(path);
        return path;
    }
    static void LoadList(qwrRealObject* v, const std::vector<int>& ids) {
        for (int id : ids) ASSERT_EQ(v->qwrAddToSignalList(id, nullptr, nullptr), 0) << id;
        ASSERT_EQ(v->qwrLoadSignals(), 0);
    }
    // Loads vars 1 and 2 of v (its range set) and checks that source i
    // loaded the runs of the session starts runs[i], and that the object
    // shows over [from, to] what its whole load shows.
    static void ExpectRangeLoad(qwrRealObject* v, unsigned sources, const std::vector<uint64_t>* runs, uint64_t from,
                                uint64_t to, const std::vector<std::vector<VCChange>>& whole) {
        LoadList(v, {1, 2});
        for (int var : {1, 2})
            for (unsigned i = 0; i < sources; ++i)
                EXPECT_EQ(qwrtest::WalkChanges(v->sources[i], var, 100), Runs(var, runs[i]))
                    << "var " << var << ", source " << i;
        for (int var : {1, 2})
            EXPECT_EQ(Seen(qwrtest::WalkChanges(v, var, 100), from, to), Seen(whole[var - 1], from, to))
                << "var " << var;
    }
    // The walks of the idcodes over a whole load of the descriptor; the
    // object is closed again.
    static std::vector<std::vector<VCChange>> WholeWalks(const std::string& desc, const std::vector<int>& ids) {
        std::vector<std::vector<VCChange>> out;
        qwrRealObject* v = Open(desc);
        EXPECT_NE(v, nullptr);
        if (v == nullptr) return out;
        LoadList(v, ids);
        for (int id : ids) out.push_back(qwrtest::WalkChanges(v, id, 100));
        v->qwrClose();
        return out;
    }
    qwrtest::TempDir dir_;
};

// Three switch sources one after the other: each maps the range onto its own
// sessions. A source that ends before the range has no session that closes
// at or after its start, so its range starts at its first chain block and
// it loads whole; a source that starts after the range loads its first
// session. Through the object, what a client sees of the range is what a
// whole load shows.
TEST_F(VrtlRange, SwitchSourcesMapTheTimesOntoTheirOwnSessions) {
    const std::string a = Source("a.qwax", 0, 400), b = Source("b.qwax", 400, 800), c = Source("c.qwax", 800, 1200);
    const std::string desc = WriteDescriptor(dir_, "sw.vf", "switch", {c, a, b});
    const std::vector<std::vector<VCChange>> whole = WholeWalks(desc, {1, 2});
    ASSERT_EQ(whole.size(), 2u);
    ASSERT_FALSE(whole[0].empty());
    struct Row {
        uint64_t from, to;
        std::vector<uint64_t> runs[3];  // session starts loaded by each source (time order)
    } rows[] = {
        {510, 560, {Starts(0, 400), {400, 500, 600}, {800}}},
        {250, 350, {{100, 200, 300}, {400}, {800}}},
        {0, 1200, {Starts(0, 400), Starts(400, 800), Starts(800, 1200)}},
        {1150, 1300, {Starts(0, 400), Starts(400, 800), {1000, 1100}}},
        // A range on a seam: the first source's last session closes at its
        // start, the next source's first session starts there.
        {400, 450, {{200, 300}, {400, 500}, {800}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "range " << row.from << "-" << row.to);
        qwrRealObject* v = Open(desc);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->src_count, 3u);
        qwaxXTag from = T(row.from), to = T(row.to);
        ASSERT_EQ(v->qwrSetLoadSessionRangeByTime(&from, &to), 0);
        for (unsigned i = 0; i < 3; ++i) {
            EXPECT_EQ(v->sources[i]->data20->load_session_range, 1) << i;
            EXPECT_FALSE(v->sources[i]->GetIsVrtlOperation()) << "bracket of source " << i << " left open";
        }
        ExpectRangeLoad(v, 3, row.runs, row.from, row.to, whole);
        v->qwrClose();
    }
}

// Stitched same-name vars of two sources with a gap between them: each
// source loads the runs of its own sessions, and the signal seen through the
// object over the range is the signal of a whole load.
TEST_F(VrtlRange, StitchedSourcesEachLoadTheirOwnSessions) {
    const std::string a = Source("a.qwax", 0, 400), b = Source("b.qwax", 600, 1000);
    const std::string desc = WriteDescriptor(dir_, "st.vf", "stitch", {a, b});
    // Source b's vars are the object's 3 and 4.
    auto stitch = [](qwrRealObject* v) {
        ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 3, 0, 0), 0);
        ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(2, 4, 0, 0), 0);
    };
    std::vector<std::vector<VCChange>> whole;
    {
        qwrRealObject* v = Open(desc);
        ASSERT_NE(v, nullptr);
        stitch(v);
        LoadList(v, {1, 2});
        for (int id : {1, 2}) whole.push_back(qwrtest::WalkChanges(v, id, 100));
        v->qwrClose();
    }
    ASSERT_EQ(whole[0].size(), 16u);
    struct Row {
        uint64_t from, to;
        std::vector<uint64_t> runs[2];
    } rows[] = {
        {120, 180, {{0, 100, 200}, {600}}},
        {650, 750, {Starts(0, 400), {600, 700, 800}}},
        // In the gap: source a has no session closing after 450.
        {450, 550, {Starts(0, 400), {600}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "range " << row.from << "-" << row.to);
        qwrRealObject* v = Open(desc);
        ASSERT_NE(v, nullptr);
        stitch(v);
        qwaxXTag from = T(row.from), to = T(row.to);
        ASSERT_EQ(v->qwrSetLoadSessionRangeByTime(&from, &to), 0);
        ExpectRangeLoad(v, 2, row.runs, row.from, row.to, whole);
        v->qwrClose();
    }
}

// A source's refusal ends the call with its result; the sources before it
// keep what the call did, the brackets are closed, and the object still
// loads.
TEST_F(VrtlRange, ASourcesRefusalIsTheObjectsResult) {
    const std::string a = Source("a.qwax", 0, 400), old = Source("old.qwax", 400, 800, 2);
    qwrRealObject* v = Open(WriteDescriptor(dir_, "sw.vf", "switch", {a, old}));
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->sources[1]->data20->version, 22);

    // Reversed times: the first source refuses, nothing is set anywhere.
    qwaxXTag lo = T(150), hi = T(180);
    qwrtest::CaptureStd cap;
    EXPECT_EQ(v->qwrSetLoadSessionRangeByTime(&hi, &lo), -1);
    cap.Stop();
    EXPECT_NE(cap.err().find("close_xtag is less than start_xtag."), std::string::npos);
    for (unsigned i = 0; i < 2; ++i) {
        EXPECT_EQ(v->sources[i]->data20->load_session_range, 0) << i;
        EXPECT_FALSE(v->sources[i]->GetIsVrtlOperation()) << i;
    }

    // A source below 2.3 answers 0 and keeps no range: it loads whole.
    ASSERT_EQ(v->qwrSetLoadSessionRangeByTime(&lo, &hi), 0);
    EXPECT_EQ(v->sources[0]->data20->load_session_range, 1);
    EXPECT_EQ(v->sources[1]->data20->load_session_range, 0);
    LoadList(v, {1});
    EXPECT_EQ(qwrtest::WalkChanges(v->sources[0], 1, 100), Runs(1, {0, 100, 200}));
    EXPECT_EQ(qwrtest::WalkChanges(v->sources[1], 1, 100), Runs(1, Starts(400, 800)));

    // The partial AVL tree: the 2.2 source refuses after the first took it.
    EXPECT_EQ(v->qwrEnablePartialAVLTree(), -1);
    EXPECT_EQ(v->sources[0]->data20->partial_avl_tree, 1);
    EXPECT_EQ(v->sources[1]->data20->partial_avl_tree, 0);
    EXPECT_FALSE(v->sources[0]->GetIsVrtlOperation());
    EXPECT_FALSE(v->sources[1]->GetIsVrtlOperation());
}

// With the navigation database kept over unloads, the partial AVL tree of
// each source makes an unload drop the var's container: a later load reads
// the navigation records again.
TEST_F(VrtlRange, EverySourceTakesThePartialAVLTree) {
    const std::string a = Source("a.qwax", 0, 400), b = Source("b.qwax", 400, 800);
    const std::string desc = WriteDescriptor(dir_, "sw.vf", "switch", {a, b});
    for (bool partial : {false, true}) {
        SCOPED_TRACE(partial);
        qwrRealObject* v = Open(desc);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->qwrSetLoadNavDBOnlyOnceWrap(1), 0);
        if (partial) {
            ASSERT_EQ(v->qwrEnablePartialAVLTree(), 0);
        }
        for (unsigned i = 0; i < 2; ++i) EXPECT_EQ(v->sources[i]->data20->partial_avl_tree, partial ? 1 : 0) << i;
        LoadList(v, {1});
        for (unsigned i = 0; i < 2; ++i) {
            EXPECT_EQ(qwrtest::WalkChanges(v->sources[i], 1, 100), Runs(1, Starts(400 * i, 400 * (i + 1)))) << i;
            ASSERT_NE(v->sources[i]->GetVarPtrByVarIdcode(1)->vc_container, nullptr) << i;
        }
        ASSERT_EQ(v->qwrUnloadSignals(1), 0);
        for (unsigned i = 0; i < 2; ++i)
            EXPECT_EQ(v->sources[i]->GetVarPtrByVarIdcode(1)->vc_container == nullptr, partial) << i;
        LoadList(v, {1});
        for (unsigned i = 0; i < 2; ++i)
            EXPECT_EQ(qwrtest::WalkChanges(v->sources[i], 1, 100), Runs(1, Starts(400 * i, 400 * (i + 1)))) << i;
        v->qwrClose();
    }
}

}  // namespace

// A quiet window is quiet in every source: a signal-based source refuses it
// without its message.
TEST_F(VrtlRange, AQuietWindowIsQuietInEverySource) {
    const std::string a = Source("a.qwax", 0, 400), b = Source("b.qwax", 400, 800);
    qwrRealObject* v = Open(WriteDescriptor(dir_, "sw.vf", "switch", {a, b}));
    ASSERT_NE(v, nullptr);
    v->sources[1]->data20->flush_hdr.max_xtag_was_reset = 1;  // the signal-based byte
    ASSERT_EQ(v->sources[1]->qwrIsSignalBased(), 1);
    qwaxXTag lo = T(150), hi = T(450);
    for (char quiet : {1, 0}) {
        SCOPED_TRACE(static_cast<int>(quiet));
        qwrtest::CaptureStd cap;
        EXPECT_EQ(v->qwrSetViewWindow(&lo, &hi, quiet), 0);
        cap.Stop();
        const bool said = (cap.out() + cap.err()).find("This is a signal-based QWAX file") != std::string::npos;
        EXPECT_EQ(said, quiet == 0);
        EXPECT_EQ(v->sources[0]->qwrIsViewWindowSet(), 1);
        EXPECT_EQ(v->sources[1]->qwrIsViewWindowSet(), 0);
    }
}

namespace {

// Every change of a windowed walk after the first (the one in force at the
// window's start) lies inside the window.
::testing::AssertionResult InsideWindow(const std::vector<VCChange>& walk, uint64_t from, uint64_t to) {
    for (size_t i = 1; i < walk.size(); ++i)
        if (walk[i].t < from || walk[i].t > to)
            return ::testing::AssertionFailure() << "change " << i << " at " << walk[i].t << " outside " << from << "-"
                                                 << to;
    return ::testing::AssertionSuccess();
}

// The window the object answers: the record of qwrGetViewWindow, or a
// marker of the failure code.
std::pair<uint64_t, uint64_t> WindowOf(qwrRealObject* v) {
    qwaxXTagRange* r = nullptr;
    const qwaxRC rc = v->qwrGetViewWindow(r);
    if (rc != 0 || r == nullptr) return {static_cast<uint64_t>(rc), ~uint64_t{0}};
    return {(uint64_t{r->min_H} << 32) | r->min_L, (uint64_t{r->max_H} << 32) | r->max_L};
}

// Where a jump of a new handle on the var lands: time and value, or the
// jump's failure code as the time with the value -1.
std::pair<uint64_t, int> JumpOf(qwrObject* obj, int idcode, uint64_t target) {
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(idcode);
    if (h == nullptr) return {0, -2};
    qwaxXTag x = T(target);
    std::pair<uint64_t, int> out{0, -1};
    if (const qwaxRC rc = h->qwrGotoXTag(&x, nullptr); rc != 0) {
        out.first = static_cast<uint64_t>(static_cast<int64_t>(rc));
    } else {
        qwaxXTag t{0, 0};
        unsigned char* v = nullptr;
        if (h->qwrGetXTag(&t) == 0 && h->qwrGetVC(&v) == 0 && v != nullptr)
            out = {(uint64_t{t.H} << 32) | t.L, v[0]};
    }
    h->qwrFree();
    return out;
}

}  // namespace

// A window on a virtual object bounds the walks of its handles as it bounds
// those of one file holding the same changes: a walk does not go on into a
// source after the window, and the change in force at the window's start is
// given there. Switch sources one after the other, and stitched same-name
// vars, against one file over the whole time.
TEST_F(VrtlRange, AWalkOverAVirtualHandleStaysInsideTheWindow) {
  // Both walker forms: format 2.2 and 2.3.
  for (uint8_t minor : {uint8_t{2}, uint8_t{3}}) {
    SCOPED_TRACE(testing::Message() << "format 2." << int(minor));
    const std::string p = std::to_string(minor);
    const std::string a = Source(p + "a.qwax", 0, 400, minor), b = Source(p + "b.qwax", 400, 800, minor),
                      c = Source(p + "c.qwax", 800, 1200, minor);
    const std::string one = Source(p + "one.qwax", 0, 1200, minor);
    struct Kind {
        const char* name;
        std::string desc;
        bool stitch;
    } kinds[] = {
        {"switch", WriteDescriptor(dir_, p + "sw.vf", "switch", {a, b, c}), false},
        {"stitch", WriteDescriptor(dir_, p + "st.vf", "stitch", {a, b, c}), true},
    };
    const std::pair<uint64_t, uint64_t> windows[] = {
        {150, 450},   // over a seam
        {510, 560},   // inside one source
        {400, 450},   // starting on a seam
        {350, 1150},  // over three sources
        {0, 1200},    // the whole time
    };
    for (const Kind& k : kinds) {
        for (const auto& [from, to] : windows) {
            SCOPED_TRACE(testing::Message() << k.name << " window " << from << "-" << to);
            qwaxXTag lo = T(from), hi = T(to);
            std::vector<std::vector<VCChange>> expect;
            // Jumps before, into and after the window.
            const uint64_t targets[] = {from > 40 ? from - 40 : 0, from, (from + to) / 2, to, to + 40};
            std::vector<std::pair<uint64_t, int>> jumps;
            {
                qwrRealObject* f = Open(one);
                ASSERT_NE(f, nullptr);
                ASSERT_EQ(f->qwrSetViewWindow(&lo, &hi, 0, 0), 0);
                LoadList(f, {1, 2});
                for (int var : {1, 2}) expect.push_back(qwrtest::WalkChanges(f, var, 100));
                jumps.clear();
                for (uint64_t x : targets) jumps.push_back(JumpOf(f, 1, x));
                f->qwrClose();
            }
            qwrRealObject* v = Open(k.desc);
            ASSERT_NE(v, nullptr);
            if (k.stitch) {
                // The same-name vars of the three sources: 1, 3, 5 and 2, 4, 6.
                ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 3, 0, 0), 0);
                ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 5, 0, 0), 0);
                ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(2, 4, 0, 0), 0);
                ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(2, 6, 0, 0), 0);
            }
            ASSERT_EQ(v->qwrSetViewWindow(&lo, &hi, 0, 0), 0);
            LoadList(v, {1, 2});
            for (int var : {1, 2}) {
                const std::vector<VCChange> walk = qwrtest::WalkChanges(v, var, 100);
                EXPECT_TRUE(InsideWindow(walk, from, to)) << "var " << var;
                // Below 2.3 the sources load more runs before the window
                // than one file does; their changes are all given at the
                // window's start, the last of them in force there.
                if (minor >= 3)
                    EXPECT_EQ(walk, expect[var - 1]) << "var " << var;
                else
                    EXPECT_EQ(Seen(walk, from, to), Seen(expect[var - 1], from, to)) << "var " << var;
            }
            for (size_t i = 0; i < jumps.size(); ++i)
                EXPECT_EQ(JumpOf(v, 1, targets[i]), jumps[i]) << "jump to " << targets[i];
            v->qwrClose();
        }
    }
  }
}

// The window calls on a virtual object answer its own window: set (reset,
// then widened by a merge), queried, compared with, and gone again after an
// unset or a delete, whereupon a walk again shows every change.
TEST_F(VrtlRange, TheWindowCallsOfAVirtualObjectAnswerItsOwnWindow) {
    const std::string a = Source("a.qwax", 0, 400), b = Source("b.qwax", 400, 800);
    qwrRealObject* v = Open(WriteDescriptor(dir_, "sw.vf", "switch", {a, b}));
    ASSERT_NE(v, nullptr);
    const std::vector<VCChange> all = Runs(1, Starts(0, 800));
    EXPECT_EQ(v->qwrIsViewWindowSet(), 0);
    EXPECT_EQ(WindowOf(v), std::make_pair(uint64_t{127}, ~uint64_t{0}));

    qwaxXTag lo = T(250), hi = T(450);
    ASSERT_EQ(v->qwrResetViewWindow(&lo, &hi), 0);
    EXPECT_EQ(v->qwrIsViewWindowSet(), 1);
    EXPECT_EQ(WindowOf(v), std::make_pair(uint64_t{250}, uint64_t{450}));
    // A merge only widens: the start stays, the close grows.
    qwaxXTag lo2 = T(300), hi2 = T(550);
    ASSERT_EQ(v->qwrSetViewWindow(&lo2, &hi2), 0);
    EXPECT_EQ(WindowOf(v), std::make_pair(uint64_t{250}, uint64_t{550}));
    EXPECT_EQ(v->GetFinalMinXTag()->L, 250u);
    EXPECT_EQ(v->GetFinalMaxXTag()->L, 550u);
    // Each source has its own part of the window.
    EXPECT_EQ(WindowOf(v->sources[0]), std::make_pair(uint64_t{250}, uint64_t{400}));
    EXPECT_EQ(WindowOf(v->sources[1]), std::make_pair(uint64_t{400}, uint64_t{550}));
    struct Cmp {
        uint64_t s, c;
        int want;
    } cmps[] = {{600, 700, 1}, {0, 200, -1}, {100, 260, 0}, {540, 900, 0}};
    for (const Cmp& r : cmps) {
        qwaxXTag s = T(r.s), c = T(r.c);
        EXPECT_EQ(static_cast<int>(v->CompareRangeWithFileRange(&s, &c)), r.want) << r.s << "-" << r.c;
    }
    LoadList(v, {1});
    const std::vector<VCChange> walk = qwrtest::WalkChanges(v, 1, 100);
    EXPECT_TRUE(InsideWindow(walk, 250, 550));
    ASSERT_FALSE(walk.empty());
    EXPECT_EQ(walk.back().t, 530u);

    using Clear = qwaxRC (qwrRealObject::*)();
    const std::pair<const char*, Clear> clears[] = {{"unset", &qwrRealObject::qwrUnsetViewWindow},
                                                    {"delete", &qwrRealObject::qwrDeleteViewWindow}};
    for (const auto& [name, clear] : clears) {
        SCOPED_TRACE(name);
        ASSERT_EQ(v->qwrResetViewWindow(&lo, &hi), 0);
        ASSERT_EQ((v->*clear)(), 0);
        EXPECT_EQ(v->qwrIsViewWindowSet(), 0);
        EXPECT_EQ(WindowOf(v), std::make_pair(uint64_t{127}, ~uint64_t{0}));
        for (unsigned i = 0; i < 2; ++i) EXPECT_EQ(v->sources[i]->qwrIsViewWindowSet(), 0) << i;
        EXPECT_EQ(v->GetFinalMinXTag()->L, 0u);
        EXPECT_EQ(v->GetFinalMaxXTag()->L, 800u);
        qwaxXTag s = T(600), c = T(700);
        EXPECT_EQ(static_cast<int>(v->CompareRangeWithFileRange(&s, &c)), 0);
        ASSERT_EQ(v->qwrLoadSignals(), 0);
        EXPECT_EQ(qwrtest::WalkChanges(v, 1, 100), all);
    }
    v->qwrClose();
}

// A partial session range on a virtual object reaches every source: the
// signals are unloaded, each source takes the partial AVL tree (inside its
// bracket) and the partial navigation range, each takes its part of the
// window, and the object keeps the window itself. What a walk then shows is
// what one file holding the same changes shows under the same range.
TEST_F(VrtlRange, APartialSessionRangeReachesEverySource) {
    const std::string a = Source("a.qwax", 0, 400), b = Source("b.qwax", 400, 800), c = Source("c.qwax", 800, 1200);
    const std::string one = Source("one.qwax", 0, 1200);
    const std::pair<uint64_t, uint64_t> ranges[] = {{450, 650}, {150, 950}, {380, 420}};
    for (const char* mode : {"switch", "stitch"}) {
        const bool stitch = std::string(mode) == "stitch";
        const std::string desc = WriteDescriptor(dir_, std::string(mode) + ".vf", mode, {a, b, c});
        for (const auto& [from, to] : ranges) {
            SCOPED_TRACE(testing::Message() << mode << " range " << from << "-" << to);
            qwaxXTag lo = T(from), hi = T(to);
            std::vector<std::vector<VCChange>> expect;
            {
                qwrRealObject* f = Open(one);
                ASSERT_NE(f, nullptr);
                ASSERT_EQ(f->qwrSetPartialSessionRange(&lo, &hi), 0);
                LoadList(f, {1, 2});
                for (int var : {1, 2}) expect.push_back(qwrtest::WalkChanges(f, var, 100));
                f->qwrClose();
            }
            qwrRealObject* v = Open(desc);
            ASSERT_NE(v, nullptr);
            if (stitch) {
                ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 3, 0, 0), 0);
                ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 5, 0, 0), 0);
                ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(2, 4, 0, 0), 0);
                ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(2, 6, 0, 0), 0);
            }
            LoadList(v, {1, 2});
            ASSERT_EQ(v->qwrSetPartialSessionRange(&lo, &hi), 0);
            EXPECT_EQ(WindowOf(v), std::make_pair(from, to));
            for (unsigned i = 0; i < 3; ++i) {
                SCOPED_TRACE(i);
                qwrRealObject* s = v->sources[i];
                EXPECT_EQ(s->qwrGetVCCount(1), 0u) << "the signals were unloaded";
                EXPECT_EQ(s->data20->partial_avl_tree, 1);
                EXPECT_EQ(s->data20->partial_nav_range_set, 1);
                EXPECT_EQ(s->qwrIsViewWindowSet(), 1);
                EXPECT_FALSE(s->GetIsVrtlOperation()) << "bracket left open";
            }
            LoadList(v, {1, 2});
            for (int var : {1, 2}) {
                const std::vector<VCChange> walk = qwrtest::WalkChanges(v, var, 100);
                EXPECT_TRUE(InsideWindow(walk, from, to)) << "var " << var;
                EXPECT_EQ(walk, expect[var - 1]) << "var " << var;
            }
            v->qwrClose();
        }
    }
}

// A source that cannot take the range ends the call with its result and
// its step's message; no source and not the object keeps the partial
// navigation range, and the object sets no window.
TEST_F(VrtlRange, APartialSessionRangeRefusedByASourceLeavesNoRange) {
    const std::string a = Source("a.qwax", 0, 400), old = Source("old.qwax", 400, 800, 2);
    // (Switch sources stand in time order: the object is of its first
    // source's format.)
    const std::string oldFirst = Source("old0.qwax", 0, 400, 2), b = Source("b.qwax", 400, 800);
    struct Row {
        const char* name;
        std::vector<std::string> sources;
        const char* message;
    } rows[] = {
        {"old second", {a, old}, "Set Partial Session Range set partial avltree failed.\n"},
        {"old first", {oldFirst, b}, "Set Partial Session Range not support for QWAX version less than 2.3.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qwrRealObject* v = Open(WriteDescriptor(dir_, std::string(row.name) + ".vf", "switch", row.sources));
        ASSERT_NE(v, nullptr);
        qwaxXTag lo = T(150), hi = T(550);
        qwrtest::CaptureStd cap;
        EXPECT_EQ(v->qwrSetPartialSessionRange(&lo, &hi), -1);
        cap.Stop();
        EXPECT_NE((cap.out() + cap.err()).find(row.message), std::string::npos) << cap.out() << cap.err();
        EXPECT_EQ(v->data20->partial_nav_range_set, 0);
        EXPECT_EQ(v->qwrIsViewWindowSet(), 0);
        for (unsigned i = 0; i < 2; ++i) {
            EXPECT_EQ(v->sources[i]->data20->partial_nav_range_set, 0) << i;
            EXPECT_EQ(v->sources[i]->qwrIsViewWindowSet(), 0) << i;
            EXPECT_FALSE(v->sources[i]->GetIsVrtlOperation()) << i;
        }
        // The object still loads whole.
        LoadList(v, {1});
        EXPECT_EQ(qwrtest::WalkChanges(v, 1, 100), Runs(1, Starts(0, 800)));
        v->qwrClose();
    }
}
