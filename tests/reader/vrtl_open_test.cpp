// Virtual files: several waveform files named in a descriptor open as one
// reader object. The sources are written by qwaxgen from small dumps; the
// tests open descriptors over them and check the object's idcode space, its
// hierarchy and value changes through the sources, the checks and order of
// switch sources, the file gaps and stitch table, the sharing and closing of
// objects and sources, and that failed opens leave nothing behind.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "load/vrtlstate.h"
#include "qwaxgen.h"
#include "qwaxgen_composite.h"
#include "qwaxgen_containers.h"
#include "qwaxgen_sidetables.h"
#include "qwaxgen_kinds.h"
#include "qwrObject.h"
#include "reader/vrtl.h"
#include "vrtl_test_util.h"
#include "reader_test_util.h"
#include "support/test_support.h"
#include "support/vc_walk.h"
#include "sys/hash.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

using qwrtest::VCChange;
using namespace vrtltest;

// Gtest builds a new fixture object for each test, so every test gets its own temporary directory
// and names such as a.qwax or v.vf can be reused between tests without the files meeting. Source
// files go through Source(), while descriptors are written into the same directory by
// WriteDescriptor or by hand.
class VrtlOpen : public vrtltest::VrtlFixture<> {
protected:
    // Writes one waveform file from the dump text and hands back its full path. Tests keep that
    // path because it serves twice: as the member name in a descriptor and as the expected value
    // of data20->path. With the default plan the source carries no annotation and no streamlined
    // marks.
    std::string Source(const std::string& name, const std::string& dump, const SourcePlan& plan = {}) {
        const std::string path = dir_.file(name);
        WriteSource(path, dump, plan);
        return path;
    }
    qwrtest::TempDir dir_;
};

// Min and Max follow the pointers in data20 and return a copy of the time, so a value taken before
// a close stays usable. They check nothing on the way, so a test must first assert that the open
// gave an object.
qwaxXTag Min(qwrRealObject* o) { return *o->data20->min_xtag_ptr; }
qwaxXTag Max(qwrRealObject* o) { return *o->data20->max_xtag_ptr; }

// ---- split: one idcode space over the sources ------------------------------------------------

TEST_F(VrtlOpen, SplitLaysTheSourcesIdcodesSideBySide) {
    // The two sources differ in var count, scope name and time span, so a mixed-up source shows in
    // every check below. The merged range has to take its start from the first source (0) and its
    // end from the second (200).
    const std::string a = Source("a.qwax", Dump("top", 100, 0, 100));
    const std::string b = Source("b.qwax", Dump("other", 50, 50, 200));
    qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "split", {a, b}));
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(v->IsVrtl());
    // The type numbers these tests rely on are 2 for split, 3 for stitch and 4 for streamlined.
    EXPECT_EQ(v->vrtl_file_type, 2);
    ASSERT_EQ(v->src_count, 2);
    // Entry i holds the highest virtual idcode of source i, a running sum of the sources' own
    // maxima: 100, then 100 + 50 = 150. An idcode maps to the first source whose entry is not
    // below it, less the entry before: 101 goes to source 1 as 101 - 100 = 1.
    EXPECT_EQ(v->cum_max_var_idcode[0], 100);
    EXPECT_EQ(v->cum_max_var_idcode[1], 150);
    EXPECT_EQ(v->qwrGetMaxVarIdcode(), 150);
    EXPECT_EQ(Min(v).L, 0u);
    EXPECT_EQ(Max(v).L, 200u);

    struct Row {
        int vrtl;
        int source;  // -1: refused
        int real;
    };
    // The rows stand on both sides of each border: 100 is the last var of source 0, 101 the first
    // of source 1, 150 the last one known and 151 one too far. A refused idcode gives a null
    // source, and the real idcode is then left unchecked.
    for (const Row& r : std::vector<Row>{{1, 0, 1}, {100, 0, 100}, {101, 1, 1}, {150, 1, 50}, {151, -1, 0}, {-1, -1, 0}}) {
        SCOPED_TRACE(r.vrtl);
        int real = 0;
        qwrRealObject* s = v->GetRealObjAndVarIdcodeByVirtualVarIdcode(r.vrtl, real);
        if (r.source < 0) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        ASSERT_EQ(s, v->sources[r.source]);
        EXPECT_EQ(real, r.real);
    }

    // The hierarchy of both sources in virtual idcodes.
    TreeLog log;
    ASSERT_EQ(v->qwrSetTreeCBFunc(Record, &log), 0);
    ASSERT_EQ(v->qwrReadScopeVarTree(), 0);
    ASSERT_EQ(log.idcodes.size(), 150u);
    for (int i = 0; i < 150; ++i) EXPECT_EQ(log.idcodes[i], i + 1);
    // Index 100 is the 101st var reported, which is the first var of the second source. Names
    // start again at s0 in each source, so only the idcode tells the two s0 vars apart.
    EXPECT_EQ(log.names[100], "s0");
    EXPECT_EQ(log.scopes, (std::vector<std::string>{"top", "other"}));
    // The sources report to their own callbacks again afterwards.
    EXPECT_FALSE(v->sources[1]->GetIsVrtlOperation());
    // This call takes the callback as an argument instead of using the registered one. Both ways
    // must number the vars alike, since clients match tree idcodes with those they load.
    TreeLog again;
    ASSERT_EQ(v->qwrReadScopeVarTree2(Record, &again), 0);
    EXPECT_EQ(again.idcodes, log.idcodes);

    // Value changes of a var of each source, listed and as an array.
    ASSERT_EQ(v->qwrAddToSignalList(101, nullptr, nullptr), 0);
    // Listing and loading are separate steps: the virtual idcode is already found in the list
    // here, before qwrLoadSignals reads any value changes.
    EXPECT_EQ(v->qwrIsInSignalList(101), 1);
    ASSERT_EQ(v->qwrLoadSignals(), 0);
    // Expected takes the zero-based var index inside its source and that source's time span.
    // Virtual 101 is real idcode 1 of source 1, hence index 0 and the span 50 to 200.
    EXPECT_EQ(qwrtest::WalkChanges(v, 101, 10), Expected(0, 50, 200));
    // One array mixes both sources: 7 stays 7 in source 0 (index 6), and 150 becomes 50 in source
    // 1 (index 49). Each walk must show its own source's span, not the merged 0 to 200.
    int arr[] = {7, 150};
    ASSERT_EQ(v->qwrLoadSignalArray(2, arr), 0);
    EXPECT_EQ(qwrtest::WalkChanges(v, 7, 10), Expected(6, 0, 100));
    EXPECT_EQ(qwrtest::WalkChanges(v, 150, 10), Expected(49, 50, 200));
    EXPECT_EQ(v->qwrCreateVCTrvsHdl(151), nullptr);
}

// A joined file holds its sources and their descriptor in one file: its open
// is the virtual open of that descriptor with the sources read from inside
// it, so its object answers as the split object over separate files does.
TEST_F(VrtlOpen, JoinedFileOpensAsTheObjectOfItsListing) {
    const std::string a = Source("a.qwax", Dump("top", 20, 0, 100));
    const std::string b = Source("b.qwax", Dump("other", 5, 50, 200));
    qwaxgen::JoinedSpec plan;
    // The listing uses bare names, and they must match the member names given on the next line,
    // because the sources are looked up inside the joined file and not by their paths on disk.
    plan.listing = qwaxgen::VirtualFileDescriptor("split", {"a.qwax", "b.qwax"});
    plan.members = {{"a.qwax", qwaxgen::ReadBytes(a)}, {"b.qwax", qwaxgen::ReadBytes(b)}};
    const std::string joined = dir_.file("j.qwaxj");
    qwaxgen::WriteBytes(joined, qwaxgen::JoinedFileImage(plan));
    // The separate files are gone: everything is read from the joined file.
    std::remove(a.c_str());
    std::remove(b.c_str());

    qwrRealObject* v = Open(joined);
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(v->IsVrtl());
    ASSERT_EQ(v->src_count, 2);
    // 20 vars of the first member plus 5 of the second, summed as for separate files. The time
    // range is joined in the same way, from 0 of the first to 200 of the second.
    EXPECT_EQ(v->qwrGetMaxVarIdcode(), 25);
    EXPECT_EQ(Min(v).L, 0u);
    EXPECT_EQ(Max(v).L, 200u);

    TreeLog log;
    ASSERT_EQ(v->qwrReadScopeVarTree2(Record, &log), 0);
    EXPECT_EQ(log.scopes, (std::vector<std::string>{"top", "other"}));
    ASSERT_EQ(log.idcodes.size(), 25u);
    EXPECT_EQ(log.names[20], "s0");

    // With 20 vars in front, 3 is index 2 of the first member, 21 is 21 - 20 = 1 or index 0 of the
    // second, and 25 is its last var, index 4.
    int arr[] = {3, 21, 25};
    ASSERT_EQ(v->qwrLoadSignalArray(3, arr), 0);
    EXPECT_EQ(qwrtest::WalkChanges(v, 3, 10), Expected(2, 0, 100));
    EXPECT_EQ(qwrtest::WalkChanges(v, 21, 10), Expected(0, 50, 200));
    EXPECT_EQ(qwrtest::WalkChanges(v, 25, 10), Expected(4, 50, 200));
}

// Reason codes of a split object: a var's codes come from the source its
// idcode maps to, the description pairs of every source are joined in order.
TEST_F(VrtlOpen, SplitReasonCodesComeFromTheSourceOfTheIdcode) {
    // The three parts are a string table, pairs of string positions counted from 0, and the
    // reasons of each var as pair numbers counted from 1. So pair {1, 2} is A-code with A-text,
    // and {3, {1}} gives var 3 that first pair.
    const SourceReasons ra{{"A0", "A-code", "A-text"}, {{1, 2}}, {{3, {1}}}};
    // The second pair, {3, 3}, uses one string both as code and as description. Var 2 lists pair 1
    // and then -1, an entry that names no pair.
    const SourceReasons rb{{"B0", "B-code", "B-text", "B-other"}, {{1, 2}, {3, 3}}, {{2, {1, -1}}}};
    const std::string a = dir_.file("a.qwax");
    const std::string b = dir_.file("b.qwax");
    WriteSource(a, Dump("top", 10, 0, 100), {}, &ra);
    WriteSource(b, Dump("other", 10, 0, 100), {}, &rb);
    qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "split", {a, b}));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->qwrHasReasonCode(), 1);

    int count = 0;
    char** codes = nullptr;
    char** descs = nullptr;
    ASSERT_EQ(v->qwrGetReasonCodesDescription(count, codes, descs), 0);
    // One pair from source 0 and two from source 1, in source order, so index 2 is source 1's
    // second pair.
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(codes[0], "A-code");
    EXPECT_STREQ(descs[0], "A-text");
    EXPECT_STREQ(codes[2], "B-other");
    EXPECT_STREQ(descs[2], "B-other");

    ASSERT_EQ(v->qwrGetReasonCodeByIdcode(3, count, codes, descs, 1, nullptr), 0);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(codes[0], "A-code");
    ASSERT_EQ(v->qwrGetReasonCodeByIdcode(12, count, codes, descs, 1, nullptr), 0) << "source 1's var 2";
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(codes[0], "B-code");
    EXPECT_STREQ(descs[0], "B-text");
    // The -1 entry still counts towards the two results but comes back as a null code. A caller
    // has to test each code before reading it as a string.
    EXPECT_EQ(codes[1], nullptr);
    // Virtual 2 and virtual 12 are both var 2 of their source. Only source 1 gives that var a
    // reason, so a lookup that forgot the mapping would succeed here by mistake.
    EXPECT_EQ(v->qwrGetReasonCodeByIdcode(2, count, codes, descs, 0, nullptr), -1) << "source 0's var 2 has none";
    EXPECT_EQ(v->qwrGetReasonCodeByIdcode(21, count, codes, descs, 0, nullptr), -1) << "no source holds it";
    EXPECT_EQ(v->qwrGetReasonCodeByIdcode(-1, count, codes, descs, 0, nullptr), -1);
}

TEST_F(VrtlOpen, SplitArrayLoadPicksTheFirstIdcodeThatMaps) {
    const std::string a = Source("a.qwax", Dump("top", 10, 0, 100));
    const std::string b = Source("b.qwax", Dump("other", 10, 0, 100));
    qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "split", {a, b}));
    ASSERT_NE(v, nullptr);
    // Idcodes that map nowhere come first: the batch is the first source
    // that owns one of the rest.
    int arr[] = {-5, 400, 0x7FFFFFFD, 12, 3, 15};
    Warnings w;
    ASSERT_EQ(v->qwrLoadSignalArray(6, arr), 0);
    // 12 and 15 are vars 2 and 5 of source 1, and 3 belongs to source 0. One call must load all
    // three, even though the first idcode that maps picks source 1.
    EXPECT_EQ(qwrtest::WalkChanges(v, 12, 10), Expected(1, 0, 100));
    EXPECT_EQ(qwrtest::WalkChanges(v, 3, 10), Expected(2, 0, 100));
    EXPECT_EQ(qwrtest::WalkChanges(v, 15, 10), Expected(4, 0, 100));
    // When no idcode maps to a source the load has nothing to do, and this counts as success, not
    // as an error.
    int none[] = {400, -1};
    EXPECT_EQ(v->qwrLoadSignalArray(2, none), 0);
}

TEST_F(VrtlOpen, SharedByDescriptorAndClosedWithItsSources) {
    const std::string a = Source("a.qwax", Dump("top", 4, 0, 100));
    const std::string b = Source("b.qwax", Dump("other", 4, 0, 100));
    const std::string vf = WriteDescriptor(dir_, "v.vf", "split", {a, b});
    // The two rounds differ only in which is closed first, the virtual object or the directly
    // opened source. Either order has to end with an empty object list.
    for (int order = 0; order < 2; ++order) {
        SCOPED_TRACE(order);
        qwrRealObject* direct = Open(a);
        ASSERT_NE(direct, nullptr);
        qwrRealObject* v = Open(vf);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->sources[0], direct);
        // One reference belongs to the direct open and one to the virtual object. The source is
        // therefore shared with the earlier open and not read a second time.
        EXPECT_EQ(direct->ref_count, 2);
        qwrRealObject* again = Open(vf);
        EXPECT_EQ(again, v);
        EXPECT_EQ(v->ref_count, 2);
        // Opening the same descriptor again returns the same object but takes one more reference
        // on each source. That makes 3 for the one also opened directly and 2 for the other, and
        // each close of the virtual object gives one back.
        EXPECT_EQ(direct->ref_count, 3);
        EXPECT_EQ(v->sources[1]->ref_count, 2);
        EXPECT_EQ(again->qwrClose(), 0);
        if (order == 0) {
            EXPECT_EQ(v->qwrClose(), 0);
            EXPECT_EQ(direct->ref_count, 1);
            EXPECT_EQ(direct->qwrClose(), 0);
        } else {
            // Here the virtual object still holds a reference, so the source outlives its own
            // close. That is why reading direct->ref_count on the next line is valid, whereas
            // after the final close of the other order it would not be.
            EXPECT_EQ(direct->qwrClose(), 0);
            EXPECT_EQ(direct->ref_count, 1);
            EXPECT_EQ(v->qwrClose(), 0);
        }
        EXPECT_EQ(qwrObject::head_obj_list, nullptr);
    }
}

// ---- switch: one hierarchy over consecutive spans ---------------------------------------------

TEST_F(VrtlOpen, SwitchSourcesInTimeOrderWithoutOverlap) {
    // Sharing the single time 50 is no overlap, so early and late may follow each other, while the
    // file that starts at 40 reaches back into early. The last file starts exactly where late
    // ends, so its sixth var is the only reason to refuse that pair.
    const std::string early = Source("early.qwax", Dump("top", 5, 0, 50));
    const std::string late = Source("late.qwax", Dump("top", 5, 50, 100));
    const std::string overlapping = Source("over.qwax", Dump("top", 5, 40, 120));
    const std::string wider = Source("wider.qwax", Dump("top", 6, 100, 150));
    struct Row {
        const char* name;
        std::vector<std::string> sources;
        bool opens;
        std::vector<std::string> order;
        std::string warning;
    };
    // Each row gives the descriptor's order and the order the object should hold. The reversed row
    // shows that sources are sorted by time, whatever order the descriptor uses.
    const std::vector<Row> rows = {
        {"touching", {early, late}, true, {early, late}, ""},
        {"reversed", {late, early}, true, {early, late}, ""},
        {"overlapping", {early, overlapping}, false, {},
         "*WARN* Switch typed virtual file has overlap time range.\n*WARN* This is not supported. \n"},
        {"hierarchies differ", {late, wider}, false, {},
         "*WARN* Failed to load virtual file. Hierarchy of " + wider + " differs from " + late + ". (max_var_idcode)\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Warnings w;
        qwrRealObject* v = Open(WriteDescriptor(dir_, std::string(r.name) + ".vf", "switch", r.sources));
        if (!r.opens) {
            EXPECT_EQ(v, nullptr);
            EXPECT_NE(w.text().find(r.warning), std::string::npos) << w.text();
            // A refused open must also let go of the sources it had opened for the comparison. An
            // empty list proves it only because rows that do open close their object before the
            // next row starts.
            EXPECT_EQ(qwrObject::head_obj_list, nullptr);
            continue;
        }
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->src_count, r.order.size());
        for (size_t i = 0; i < r.order.size(); ++i) EXPECT_STREQ(v->sources[i]->data20->path, r.order[i].c_str());
        EXPECT_EQ(Min(v).L, 0u);
        EXPECT_EQ(Max(v).L, 100u);
        // One hierarchy: the first source's vars, in its own idcodes.
        TreeLog log;
        v->qwrSetTreeCBFunc(Record, &log);
        EXPECT_EQ(v->qwrReadScopeVarTree(), 0);
        // Sources of a switch file share one numbering, so two files of 5 vars give 1 to 5 and not
        // 1 to 10 as split would.
        EXPECT_EQ(log.idcodes, (std::vector<int>{1, 2, 3, 4, 5}));
        EXPECT_EQ(v->qwrClose(), 0);
    }
}

TEST_F(VrtlOpen, SwitchLoadAndWindowGoToEverySource) {
    const std::string a = Source("a.qwax", Dump("top", 3, 0, 50));
    const std::string b = Source("b.qwax", Dump("top", 3, 40, 100));
    // Overlap is refused for switch files: the window rule is seen on two
    // touching sources.
    const std::string c = Source("c.qwax", Dump("top", 3, 50, 100));
    qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "switch", {a, c}));
    ASSERT_NE(v, nullptr);
    (void)b;
    int ids[] = {1, 2};
    EXPECT_EQ(v->qwrLoadSignalArray(2, ids), 0);
    // The window is cut to each source's own span. The first covers 0 to 50 and keeps 20 to 50;
    // the second covers 50 to 100 and keeps 50 to 80.
    qwaxXTag from{0, 20}, to{0, 80};
    EXPECT_EQ(v->qwrSetViewWindow(&from, &to), 0);
    EXPECT_EQ(v->sources[0]->GetFinalMinXTag()->L, 20u);
    EXPECT_EQ(v->sources[0]->GetFinalMaxXTag()->L, 50u);
    EXPECT_EQ(v->sources[1]->GetFinalMinXTag()->L, 50u);
    EXPECT_EQ(v->sources[1]->GetFinalMaxXTag()->L, 80u);
}

// ---- the checks of the sources -----------------------------------------------------------------

TEST_F(VrtlOpen, InvalidSourcesAreSkippedAndReportedOnce) {
    const std::string good = Source("good.qwax", Dump("top", 3, 0, 10));
    std::vector<std::string> bad;
    for (int i = 0; i < 5; ++i) {
        bad.push_back(dir_.file("bad" + std::to_string(i) + ".qwax"));
        qwrtest::WriteFile(bad.back(), std::string("not a waveform file"));
    }
    {
        Warnings w;
        std::vector<std::string> sources = bad;
        sources.push_back(good);
        qwrRealObject* v = Open(WriteDescriptor(dir_, "some.vf", "split", sources));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->src_count, 1);
        // Five sources are bad, but only the first three are named. One line then says that
        // further messages are dropped, while the summary still counts all five as skipped and one
        // as loaded.
        EXPECT_EQ(w.count("is not a valid QWAX file. Skipped !!!\n"), 3u);
        EXPECT_EQ(w.count("Too many files are invalid. Skip the rest of messages.\n"), 1u);
        EXPECT_NE(w.text().find("5 files in the virtual file are skipped.\n1 files in the virtual file are succesffully load.\n"),
                  std::string::npos);
    }
    {
        Warnings w;
        // With no valid source left there is no object at all, in contrast to the block above,
        // where a single good source was enough.
        EXPECT_EQ(Open(WriteDescriptor(dir_, "none.vf", "split", bad)), nullptr);
        EXPECT_EQ(w.count("All the source files in the virtual file are invalid.\n"), 1u);
    }
    {
        // A descriptor naming itself: never a source of its own.
        Warnings w;
        const std::string self = dir_.file("self.vf");
        qwrtest::WriteFile(self, qwaxgen::VirtualFileDescriptor("split", {self, good}));
        qwrRealObject* v = Open(self);
        ASSERT_NE(v, nullptr);
        // Only a lower limit is checked for the number of sources. What matters is in the loop: no
        // source is itself virtual, and each one is the good file.
        ASSERT_GE(v->src_count, 1);
        for (uint16_t i = 0; i < v->src_count; ++i) {
            EXPECT_FALSE(v->sources[i]->IsVrtl());
            EXPECT_STREQ(v->sources[i]->data20->path, good.c_str());
        }
    }
    // The blocks above leave their objects open, so they must be closed here before the list can
    // be expected to be empty.
    readertest::CloseAll();
    EXPECT_EQ(qwrObject::head_obj_list, nullptr);
}

TEST_F(VrtlOpen, ComparisonsOfAnnotationsAndScaleUnits) {
    struct Row {
        const char* a;
        const char* b;
        bool same;
    };
    // The mark may stand anywhere in the text, and the comparison covers 11 characters from it:
    // "SL=" and the eight that follow. So 12345678abc equals 12345678zz, a difference in the
    // eighth character counts, and a text too short for 11 does not match even itself.
    for (const Row& r : std::vector<Row>{{"x SL=12345678abc", "SL=12345678zz", true},
                                         {"SL=1234567", "SL=1234567", false},  // fewer than 11 from "SL="
                                         {"SL=12345679abc", "SL=12345678abc", false},
                                         {"no mark here", "SL=12345678abc", false}}) {
        EXPECT_EQ(VrtlSameAnnotation(r.a, r.b), r.same) << r.a << " / " << r.b;
    }
    // Numbers are compared by value, and case and blanks do not matter, so 1ns, 1.0NS and 01ns
    // agree, and a bare n stands for ns. A unit that cannot be read, such as nsec, or a number as
    // large as 1 with twenty zeros equals nothing, not even the same text.
    for (const Row& r : std::vector<Row>{{"1ns", "1.0NS", true},
                                         {"01ns", "1 ns", true},
                                         {"1n", "1ns", true},
                                         {"10ns", "1ns", false},
                                         {"10ps", "1ns", false},
                                         {"1nsec", "1nsec", false},
                                         {"100000000000000000000ns", "100000000000000000000ns", false}}) {
        EXPECT_EQ(VrtlSameScaleUnit(r.a, r.b), r.same) << r.a << " / " << r.b;
    }
}

TEST_F(VrtlOpen, DifferentScaleUnitsAreRefused) {
    // Var count and time span are the same in both files, so the scale unit is the only thing that
    // can make the open fail.
    const std::string a = Source("a.qwax", Dump("top", 3, 0, 10, "1ns"));
    const std::string b = Source("b.qwax", Dump("top", 3, 0, 10, "10ps"));
    Warnings w;
    EXPECT_EQ(Open(WriteDescriptor(dir_, "v.vf", "split", {a, b})), nullptr);
    EXPECT_EQ(w.count("Cannot open virtual file with source QWAX files of different time scales.\n"), 1u);
    EXPECT_EQ(qwrObject::head_obj_list, nullptr);
}

TEST_F(VrtlOpen, IdcodeSumsAreCheckedIn64Bits) {
    // Five sources whose highest idcodes sum past 2^31: the running sum in
    // 32 bits would wrap below the limit.
    const std::string a = Source("a.qwax", Dump("top", 3, 0, 10));
    // The same path five times gives one reader object in five places. Changing its header once
    // therefore changes the maximum of all five sources.
    qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "split", {a, a, a, a, a}));
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->src_count, 5);
    const uint32_t saved = v->sources[0]->data20->flush_hdr.max_var_idcode;
    v->sources[0]->data20->flush_hdr.max_var_idcode = 0x1FFFFFFF;  // one shared object, five times
    qwaxVrtlFileInfo info{};
    info.mode = 2;
    Warnings w;
    EXPECT_EQ(VrtlCheckLimitationForSplitStich(info, v, 4), 0);
    // Four times 0x1FFFFFFF is 0x7FFFFFFC, which still fits a positive int. A fifth makes
    // 0x9FFFFFFB, which does not, so the next check is refused.
    EXPECT_EQ(v->cum_max_var_idcode[3], 0x7FFFFFFC);
    EXPECT_EQ(VrtlCheckLimitationForSplitStich(info, v, 5), -1);
    EXPECT_EQ(w.count("Virtual file has too many source signals.\n"), 1u);
    // The header belongs to an object that is still open, so the value of the real file is put
    // back before the fixture cleans up.
    v->sources[0]->data20->flush_hdr.max_var_idcode = saved;
}

// ---- stitch: gaps and same-name groups --------------------------------------------------------

const qwrVrtlFileGap* Gap(qwrRealObject* v, int key) {
    // The probe carries the key and an empty gap, yet it finds entries with real times, so lookup
    // goes by key alone. A null result means that no gap is stored for that pair.
    qwrVrtlFileGap probe{nullptr, key, {{0, 0}, {0, 0}}};
    return static_cast<const qwrVrtlFileGap*>(sysHashFind(v->file_gap_hash, &probe));
}

TEST_F(VrtlOpen, StitchKeepsTheGapsBetweenItsSources) {
    const std::string a = Source("a.qwax", Dump("top", 4, 0, 100));
    const std::string b = Source("b.qwax", Dump("top", 4, 200, 300));
    qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "stitch", {a, b}));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->vrtl_file_type, 3);
    EXPECT_EQ(Min(v).L, 0u);
    EXPECT_EQ(Max(v).L, 300u);
    // Key a * (count + 2) + b, count 2: a = 2 stands for before every
    // source, b = 3 for after every source.
    struct Row {
        int key;
        bool present;
        uint32_t start, end;
    };
    // With two sources the factor is 4: key 1 is 0 * 4 + 1, key 9 is 2 * 4 + 1 and key 3 is 0 * 4
    // + 3. Keys 8 and 7 are missing because both ends fall on the same time, and a gap without
    // length is not stored.
    for (const Row& r : std::vector<Row>{{1, true, 100, 200},   // end of 0 to start of 1
                                         {8, false, 0, 0},      // earliest to start of 0: the same time
                                         {9, true, 0, 200},     // earliest to start of 1
                                         {3, true, 100, 300},   // end of 0 to the latest
                                         {7, false, 0, 0}}) {   // end of 1 to the latest: the same time
        SCOPED_TRACE(r.key);
        const qwrVrtlFileGap* g = Gap(v, r.key);
        ASSERT_EQ(g != nullptr, r.present);
        if (g == nullptr) continue;
        EXPECT_EQ(g->gap.start.L, r.start);
        EXPECT_EQ(g->gap.end.L, r.end);
    }
    EXPECT_EQ(v->AddFileGapToHs(nullptr, nullptr, 0, 1, 2), -1);
    // A one-source stitch descriptor opens as split.
    qwrRealObject* one = Open(WriteDescriptor(dir_, "one.vf", "stitch", {a}));
    ASSERT_NE(one, nullptr);
    // A single source has no gaps and nothing to group, so the type becomes 2 although the
    // descriptor says stitch.
    EXPECT_EQ(one->vrtl_file_type, 2);
}

TEST_F(VrtlOpen, StitchGroupsSameNameVars) {
    const std::string a = Source("a.qwax", Dump("top", 4, 0, 100));
    const std::string b = Source("b.qwax", Dump("top", 4, 200, 300));
    const std::string c = Source("c.qwax", Dump("top", 4, 400, 500));
    qwrRealObject* three = Open(WriteDescriptor(dir_, "three.vf", "stitch", {a, b, c}));
    ASSERT_NE(three, nullptr);
    // Collects a group up to the -1 that ends the array. A failed lookup gives {-99}, which equals
    // none of the expected groups, so it cannot pass for an empty or one-var result.
    auto group = [](qwrRealObject* v, int id) {
        int* arr = nullptr;
        std::vector<int> out;
        if (v->GetIdcodeArrFromVrtlStitchTableByIdcode(id, arr) != 0) return std::vector<int>{-99};
        for (int i = 0; arr[i] != -1; ++i) out.push_back(arr[i]);
        return out;
    };
    // A var that was never grouped answers with itself alone. In this object each source has 4
    // vars, so 2, 6 and 10 are the same-named second var of the three sources.
    EXPECT_EQ(group(three, 2), (std::vector<int>{2}));
    EXPECT_EQ(three->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(2, 2, 0, 0), -1);
    ASSERT_EQ(three->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(2, 6, 0, 0), 0);
    EXPECT_EQ(group(three, 6), (std::vector<int>{2, 6}));
    ASSERT_EQ(three->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(2, 10, 0, 0), 0);
    EXPECT_EQ(group(three, 10), (std::vector<int>{2, 6, 10}));
    // The group is full (source count + 1 entries): a fourth member is keyed
    // but not written past the array.
    ASSERT_EQ(three->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(2, 3, 0, 0), 0);
    // The array has room for three idcodes and the closing -1. Var 3 was given the group's key, as
    // the next lines show, but its idcode does not appear in the list.
    EXPECT_EQ(group(three, 2), (std::vector<int>{2, 6, 10}));
    unsigned key = 0;
    EXPECT_EQ(three->GetVrtlStitchKeyFromMapArrByIdcode(3, key), 0);
    EXPECT_EQ(key, 1u);
    // Three sources of 4 vars end at 12, so 13 has no place in the key map and is an error. That
    // differs from a known var without a group, which succeeds with key 0.
    EXPECT_EQ(three->GetVrtlStitchKeyFromMapArrByIdcode(13, key), -1);
    // Both keyed: nothing changes.
    ASSERT_EQ(three->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 5, 0, 0), 0);
    // 5 belongs to the group made with 1, and 6 to the group made with 2. Two existing groups are
    // not merged.
    EXPECT_EQ(three->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(5, 6, 0, 0), -1);

    qwrRealObject* two = Open(WriteDescriptor(dir_, "two.vf", "stitch", {a, b}));
    ASSERT_NE(two, nullptr);
    ASSERT_EQ(two->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 5, 0, 0), 0);
    ASSERT_EQ(two->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 6, 0, 0), 0);
    // With two sources the group holds two idcodes and the closing -1, so 6 gets the key but finds
    // no room in the list.
    EXPECT_EQ(group(two, 6), (std::vector<int>{1, 5}));

    // A group loads and unloads on every source it names; a one-source group
    // walks on its source.
    int ids[] = {1};
    ASSERT_EQ(two->qwrLoadSignalArray(1, ids), 0);
    EXPECT_EQ(two->qwrUnloadSignals(1), 0);
    ASSERT_EQ(two->qwrAddToSignalList(2, nullptr, nullptr), 0);
    ASSERT_EQ(two->qwrLoadSignals(), 0);
    EXPECT_EQ(qwrtest::WalkChanges(two, 2, 10), Expected(1, 0, 100));
    EXPECT_EQ(qwrtest::WalkChanges(two, 7, 10), Expected(2, 200, 300));
}

// ---- growth of a stitch object's maps ----------------------------------------------------------

TEST_F(VrtlOpen, GrowthAddsRowsAfterEverythingKnown) {
    const std::string a = Source("a.qwax", Dump("top", 100, 0, 100));
    const std::string b = Source("b.qwax", Dump("top", 50, 200, 300));
    qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "stitch", {a, b}));
    ASSERT_NE(v, nullptr);
    // These are references into the live headers of the open sources. Raising the maximum imitates
    // a file that gained vars while open, without writing anything to disk.
    qwaxFlushHdr& fa = v->sources[0]->data20->flush_hdr;
    qwaxFlushHdr& fb = v->sources[1]->data20->flush_hdr;
    // Source 0 gains 20 vars and source 1 gains 10.
    fa.max_var_idcode = 120;
    fb.max_var_idcode = 60;
    ASSERT_EQ(v->__VFAutoUpdateVarMatrix(), 0);
    // Each successful update that finds new vars adds one row behind the known numbers, so idcodes
    // already handed out keep their meaning. The first update puts source 0's 20 new vars at 151
    // to 170 and source 1's 10 at 171 to 180.
    EXPECT_EQ(v->var_row_count, 2u);
    fb.max_var_idcode = 65;
    ASSERT_EQ(v->__VFAutoUpdateVarMatrix(), 0);
    struct Row {
        int vrtl;
        int source;  // -1: refused
        int real;
    };
    // The second update found 5 more vars in source 1 only, which became 181 to 185. Tracing 171:
    // it lies behind source 0's 20 new vars in the second row, so it is the first new var of
    // source 1, real idcode 50 + 1 = 51.
    for (const Row& r : std::vector<Row>{{1, 0, 1},    {100, 0, 100}, {101, 1, 1},   {150, 1, 50}, {151, 0, 101},
                                         {170, 0, 120}, {171, 1, 51},  {180, 1, 60}, {181, 1, 61}, {185, 1, 65},
                                         {186, -1, 0}}) {
        SCOPED_TRACE(r.vrtl);
        int real = 0;
        qwrRealObject* s = v->GetRealObjAndVarIdcodeByVirtualVarIdcode(r.vrtl, real);
        if (r.source < 0) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        ASSERT_EQ(s, v->sources[r.source]);
        EXPECT_EQ(real, r.real);
        // And back (transaction owners are numbered this way).
        EXPECT_EQ(qwrVrtlVirtualVarIdcode(v, static_cast<unsigned>(r.source), r.real), r.vrtl);
    }
    // The way back is bounded by the grown maxima, 120 and 65, so one past either is refused, as
    // is a source index that does not exist.
    EXPECT_EQ(qwrVrtlVirtualVarIdcode(v, 0, 121), -1);
    EXPECT_EQ(qwrVrtlVirtualVarIdcode(v, 1, 66), -1);
    EXPECT_EQ(qwrVrtlVirtualVarIdcode(v, 2, 1), -1);
    // Starting from 9 shows that the call really writes its result: the key map has grown to cover
    // 185, and a new var begins with key 0, in no group.
    unsigned key = 9;
    EXPECT_EQ(v->GetVrtlStitchKeyFromMapArrByIdcode(185, key), 0);
    EXPECT_EQ(key, 0u);
    EXPECT_EQ(v->GetVrtlStitchKeyFromMapArrByIdcode(186, key), -1);
    // The sources still report their vars in the first numbering.
    TreeLog log;
    v->qwrSetTreeCBFunc(Record, &log);
    ASSERT_EQ(v->qwrReadScopeVarTree(), 0);
    ASSERT_EQ(log.idcodes.size(), 150u);
    EXPECT_EQ(log.idcodes.front(), 1);
    EXPECT_EQ(log.idcodes.back(), 150);
    // A source that shrank is refused and the maps stay as they were.
    fb.max_var_idcode = 10;
    Warnings w;
    EXPECT_EQ(v->__VFAutoUpdateVarMatrix(), -1);
    EXPECT_EQ(v->var_row_count, 3u);
    // The file's own counts are put back because the shrunken values were only made up and the
    // sources are still open.
    fa.max_var_idcode = 100;
    fb.max_var_idcode = 50;
}

// ---- streamlined: value-change files linked to the header by name ----------------------------------

std::string NamedDump(const std::vector<std::string>& names, uint64_t from, uint64_t to, const std::string& ts) {
    // Builds dump text with one-bit wires in a single scope. All are 0 at the first time and 1 at
    // the second. Names are taken in order, so the position in the list plus one is the idcode in
    // the written file, which the link checks below depend on.
    std::string t = "$timescale " + ts + " $end\n$scope module top $end\n";
    for (size_t i = 0; i < names.size(); ++i) t += "$var wire 1 c" + std::to_string(i) + " " + names[i] + " $end\n";
    t += "$upscope $end\n$enddefinitions $end\n#" + std::to_string(from) + "\n";
    for (size_t i = 0; i < names.size(); ++i) t += "0c" + std::to_string(i) + "\n";
    t += "#" + std::to_string(to) + "\n";
    for (size_t i = 0; i < names.size(); ++i) t += "1c" + std::to_string(i) + "\n";
    return t;
}

std::vector<std::pair<int, int>> Links(qwrRealObject* v, int header) {
    // Looks up the header var by its idcode and returns its links as (index, idcode) pairs in list
    // order. A header var without an entry gives an empty result instead of a failure.
    qwrVrtlSLEntry probe{nullptr, header, nullptr};
    const auto* e = static_cast<const qwrVrtlSLEntry*>(sysHashFind(v->vrtl_state->sl_hash, &probe));
    std::vector<std::pair<int, int>> out;
    for (const qwrVrtlSLNode* n = e != nullptr ? e->head : nullptr; n != nullptr; n = n->next)
        out.emplace_back(n->index, n->idcode);
    return out;
}

TEST_F(VrtlOpen, StreamlinedValueChangeFilesLinkToTheHeader) {
    const std::string ann = "design SL=abcd1234 rest";
    const std::string head =
        Source("head.qwax", NamedDump({"a", "b", "c"}, 0, 0, "10ps"), SourcePlan{ann, true, false});
    // A name starts with N and the idcode of a header var; a number after the underscore is a part
    // of it. So N1 is the whole of header var 1, and N2_3 and N2_7 are parts 3 and 7 of header var
    // 2.
    const std::string vc1 = Source("vc1.qwax", NamedDump({"N1", "N2_3", "N2_7", "N3_n4"}, 0, 100, "1ns"),
                                   SourcePlan{ann, false, true});
    const std::string vc2 = Source("vc2.qwax", NamedDump({"N3", "N2_3", "N1_2_3", "Nx", "N4294967297"}, 100, 200, "1ns"),
                                   SourcePlan{ann, false, true});
    Warnings w;
    qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "streamlined", {head, vc1, vc2}));
    ASSERT_NE(v, nullptr) << w.text();
    EXPECT_EQ(v->vrtl_file_type, 4);
    ASSERT_EQ(v->src_count, 3);
    // The header file gets no virtual idcodes of its own, hence 0. The value-change files follow
    // with 1 to 4 and 5 to 9, so the N2_3 of the second file is 4 + 2 = 6.
    EXPECT_EQ(v->cum_max_var_idcode[0], 0);
    EXPECT_EQ(v->cum_max_var_idcode[1], 4);
    EXPECT_EQ(v->cum_max_var_idcode[2], 9);
    EXPECT_EQ(v->sources[0]->qwrIsStreamlinedHeaderFile(), 1);
    EXPECT_EQ(v->sources[0]->qwrIsStreamlinedVCFile(), 0);
    EXPECT_EQ(v->sources[1]->qwrIsStreamlinedVCFile(), 1);
    EXPECT_EQ(v->sources[1]->qwrIsStreamlinedHeaderFile(), 0);
    // The header takes the first value-change file's scale unit.
    EXPECT_STREQ(v->sources[0]->data20->fixed_hdr.scale_unit, "1ns");
    // The time range is the value-change files'.
    EXPECT_EQ(Min(v).L, 0u);
    EXPECT_EQ(Max(v).L, 200u);
    // A link to a whole var carries this index in place of a part number.
    constexpr int kWhole = 0x7FFFFFFF;
    EXPECT_EQ(Links(v, 1), (std::vector<std::pair<int, int>>{{kWhole, 1}}));
    // Parts by falling bit; the same part twice is one signal.
    EXPECT_EQ(Links(v, 2), (std::vector<std::pair<int, int>>{{7, 3}, {3, 2}}));
    int* group = nullptr;
    // N2_3 occurs in both value-change files, as 2 and as 6. Only the first is linked to the
    // header var, and the two are tied together through the same table that stitch objects use.
    ASSERT_EQ(v->GetIdcodeArrFromVrtlStitchTableByIdcode(6, group), 0);
    EXPECT_EQ(group[0], 2);
    EXPECT_EQ(group[1], 6);
    // A whole var replaces the parts linked before it.
    EXPECT_EQ(Links(v, 3), (std::vector<std::pair<int, int>>{{kWhole, 5}}));
    EXPECT_NE(w.text().find("Nx is invalid naming format in vc_qwax.\n"), std::string::npos);
    // A number past INT_MAX names no header var.
    EXPECT_NE(w.text().find("N4294967297 is invalid naming format in vc_qwax.\n"), std::string::npos);
    // 4294967297 is 2^32 + 1 and would shrink to 1 in 32 bits. Header var 1 is looked at again to
    // show that it gained no link from that name.
    EXPECT_EQ(Links(v, 1), (std::vector<std::pair<int, int>>{{kWhole, 1}}));
    const qwaxStreamlinedVarIdcodeList* list = v->qwrGetSLVFIdListByHeaderIdcode(2);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->index, 7);
    EXPECT_EQ(v->qwrGetSLVFIdListByHeaderIdcode(99), nullptr);
    // The links belong to the virtual object, so asking one of its sources gives null even for a
    // header var that has links.
    EXPECT_EQ(v->sources[1]->qwrGetSLVFIdListByHeaderIdcode(2), nullptr);

    // Other annotations or scale units are refused.
    const std::string other = Source("other.qwax", NamedDump({"N1"}, 0, 100, "1ns"), SourcePlan{"SL=zzzz1234 x", false, true});
    const std::string ps = Source("ps.qwax", NamedDump({"N1"}, 0, 100, "10ps"), SourcePlan{ann, false, true});
    Warnings w2;
    EXPECT_EQ(Open(WriteDescriptor(dir_, "ann.vf", "streamlined", {head, vc1, other})), nullptr);
    EXPECT_EQ(w2.count("Cannot open virtual file with source QWAX files of different checksum/annotation.\n"), 1u);
    // The header was written with 10ps and was accepted above, so this refusal comes from the two
    // value-change files disagreeing with each other, 1ns against 10ps.
    EXPECT_EQ(Open(WriteDescriptor(dir_, "unit.vf", "streamlined", {head, vc1, ps})), nullptr);
    EXPECT_EQ(w2.count("Inconsistence in VC_QWAXs' scale_units."), 1u);
}

// ---- failed opens leave nothing behind --------------------------------------------------------

TEST_F(VrtlOpen, AFailureAtAnyAllocationLeavesNothingBehind) {
    const std::string a = Source("a.qwax", Dump("top", 4, 0, 100));
    const std::string b = Source("b.qwax", Dump("top", 4, 200, 300));
    const std::string vf = WriteDescriptor(dir_, "v.vf", "stitch", {a, b});
    // The allocation settings apply to the whole process, and a bad recovery may crash, so the
    // loop runs in a child. Each check leaves with its own exit status, 3 to 7, which tells the
    // parent which one failed.
    const qwrtest::ChildResult r = qwrtest::RunInChild([&] {
        // The sources are open already: the virtual open shares them, and
        // what fails is its own work.
        qwrRealObject* sa = Open(a);
        qwrRealObject* sb = Open(b);
        if (sa == nullptr || sb == nullptr) std::_Exit(3);
        sysSetExitOnMallocFail(0);
        bool opened = false;
        // Each round lets one more allocation succeed before the failure, so the failing point
        // moves through the entire open until an open succeeds. The limit of 400 only keeps the
        // loop finite; reaching it without success exits with 6.
        for (long n = 0; n < 400 && !opened; ++n) {
            std::string p = vf;
            sysSetAllocFailAfter(n);
            qwrRealObject* v = qwrRealOf(qwrObject::qwrOpen3(p.data()));
            // The forced failure is turned off before anything else runs, so that closing the
            // object and the checks below work with normal allocation.
            sysSetAllocFailAfter(-1);
            if (v != nullptr) {
                opened = true;
                v->qwrClose();
            }
            // This holds after a failed open as well as after one that succeeded and was closed:
            // only the child's own reference may remain on each source.
            if (sa->ref_count != 1 || sb->ref_count != 1) std::_Exit(4);
            // New objects go to the front of the list, so it must read sb, then sa, then end.
            // Anything else would be an object the failed open forgot to remove.
            if (qwrObject::head_obj_list != sb || sb->next != sa || sa->next != nullptr) std::_Exit(5);
        }
        if (!opened) std::_Exit(6);
        sa->qwrClose();
        sb->qwrClose();
        if (qwrObject::head_obj_list != nullptr) std::_Exit(7);
    });
    EXPECT_TRUE(r.exited) << r.signal << r.err;
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
}

// The placeholder handle of a streamlined object: made once, one value
// change at the object's final minimum time, freed with the object only.
TEST_F(VrtlOpen, StreamlinedPlaceholderHandle) {
    const std::string ann = "design SL=abcd1234 rest";
    const std::string head = Source("head.qwax", NamedDump({"a"}, 0, 0, "1ns"), SourcePlan{ann, true, false});
    // The changes start at 40 while the header stands at 0, so a placeholder that took its time
    // from the header, or was left at zero, would not match the object's minimum.
    const std::string vc1 = Source("vc1.qwax", NamedDump({"N1"}, 40, 100, "1ns"), SourcePlan{ann, false, true});
    Warnings w;
    qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "streamlined", {head, vc1}));
    ASSERT_NE(v, nullptr) << w.text();
    qwrVCIterOne* h = v->qwrCreateMaxStreamlinedFakeVCTrvsHdl();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(v->qwrCreateMaxStreamlinedFakeVCTrvsHdl(), h);
    // The starting value 9, 9 differs from the expected time, so the comparison fails if the call
    // returns success without writing.
    qwaxXTag t{9, 9};
    ASSERT_EQ(h->qwrGetXTag(&t), 0);
    EXPECT_EQ(t.H, Min(v).H);
    EXPECT_EQ(t.L, Min(v).L);
    unsigned char* val = nullptr;
    ASSERT_EQ(h->qwrGetVC(&val), 0);
    ASSERT_NE(val, nullptr);
    EXPECT_EQ(val[0], 4);
    EXPECT_EQ(h->qwrGotoNextVC(), -1) << "one value change";
    EXPECT_EQ(h->qwrGetVarIdcodeFromTrvsHdl(), 0x7FFFFFFD);
    // Given back by a client, it stays the object's: no later handle gets
    // its record, and it still stands on its value change.
    h->qwrFree();
    // A new handle is requested right after the free, when a wrongly released record would be the
    // likely one to be reused. The var was not loaded, so the result may be null and is freed only
    // if there is one.
    qwrVCIterOne* other = v->qwrCreateVCTrvsHdl(1);
    EXPECT_NE(other, h);
    if (other != nullptr) other->qwrFree();
    EXPECT_EQ(v->qwrCreateMaxStreamlinedFakeVCTrvsHdl(), h);
    EXPECT_EQ(h->qwrGetVarIdcodeFromTrvsHdl(), 0x7FFFFFFD);
    // Reading the time again shows that the free left the handle's position alone, not just its
    // address and idcode.
    ASSERT_EQ(h->qwrGetXTag(&t), 0);
    EXPECT_EQ(t.L, Min(v).L);
}

}  // namespace
