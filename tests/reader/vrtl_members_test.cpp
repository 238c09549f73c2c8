// Virtual files over three members: the idcode space laid member after
// member, the hierarchy, loading and walking a var of a later member,
// descriptors written the way people write them, and closing.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwaxgen_kinds.h"
#include "qwrObject.h"
#include "tree/treedata.h"
#include "reader_test_util.h"
#include "support/test_support.h"
#include "support/vc_walk.h"
#include "vrtl_test_util.h"

namespace {

using namespace vrtltest;

class VrtlMembers : public VrtlFixture<> {
protected:
    void SetUp() override {
        a_ = dir_.file("a.qwax");
        b_ = dir_.file("b.qwax");
        c_ = dir_.file("c.qwax");
        WriteSource(a_, Dump("ta", 10, 0, 100));
        WriteSource(b_, Dump("tb", 5, 0, 100));
        WriteSource(c_, Dump("tc", 20, 0, 100));
    }
    qwrtest::TempDir dir_;
    std::string a_, b_, c_;
};

// Three members of 10, 5 and 20 vars: one idcode space 1..35, each member's
// vars after those of the members before it, in split and in stitch mode.
TEST_F(VrtlMembers, ThreeMembersShareOneIdcodeSpace) {
    for (const char* mode : {"split", "stitch"}) {
        SCOPED_TRACE(mode);
        const std::string vf = WriteDescriptor(dir_, std::string(mode) + ".vf", mode, {a_, b_, c_});
        qwrRealObject* v = Open(vf);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->src_count, 3);
        EXPECT_EQ(v->qwrGetMaxVarIdcode(), 35);
        Warnings quiet;  // the refused idcodes are reported
        struct Row {
            int vrtl;
            int source;  // -1: refused
            int real;
        };
        for (const Row& r : std::vector<Row>{{1, 0, 1},
                                             {10, 0, 10},
                                             {11, 1, 1},
                                             {15, 1, 5},
                                             {16, 2, 1},
                                             {35, 2, 20},
                                             {36, -1, 0},
                                             {0x7FFFFFFC, -1, 0}}) {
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

        TreeLog log;
        ASSERT_EQ(v->qwrReadScopeVarTree2(Record, &log), 0);
        ASSERT_EQ(log.idcodes.size(), 35u);
        for (int i = 0; i < 35; ++i) EXPECT_EQ(log.idcodes[i], i + 1);
        EXPECT_EQ(log.names[10], "s0");
        EXPECT_EQ(log.names[34], "s19");
        EXPECT_EQ(log.scopes, (std::vector<std::string>{"ta", "tb", "tc"}));

        // A var of the second and of the third member loaded in one array,
        // and the last var of the last member from the signal list.
        int arr[] = {20, 12};
        ASSERT_EQ(v->qwrLoadSignalArray(2, arr), 0);
        ASSERT_EQ(v->qwrAddToSignalList(35, nullptr, nullptr), 0);
        ASSERT_EQ(v->qwrLoadSignals(), 0);
        EXPECT_EQ(qwrtest::WalkChanges(v, 12, 10), Expected(1, 0, 100));
        EXPECT_EQ(qwrtest::WalkChanges(v, 20, 10), Expected(4, 0, 100));
        EXPECT_EQ(qwrtest::WalkChanges(v, 35, 10), Expected(19, 0, 100));
        EXPECT_EQ(v->qwrCreateVCTrvsHdl(36), nullptr);

        // Closing the object closes its members: nothing stays open.
        qwrRealObject* member = v->sources[2];
        EXPECT_EQ(member->ref_count, 1);
        EXPECT_EQ(v->qwrClose(), 0);
        EXPECT_TRUE(readertest::OpenObjects().empty());
    }
}

// A file named twice is one reader object in two places: the second place
// has idcodes of its own and answers with the same file's vars.
TEST_F(VrtlMembers, AMemberNamedTwiceTakesTwoPlaces) {
    qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "split", {a_, b_, a_}));
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->src_count, 3);
    EXPECT_EQ(v->sources[0], v->sources[2]);
    EXPECT_EQ(v->qwrGetMaxVarIdcode(), 25);
    TreeLog log;
    ASSERT_EQ(v->qwrReadScopeVarTree2(Record, &log), 0);
    ASSERT_EQ(log.idcodes.size(), 25u);
    EXPECT_EQ(log.idcodes.back(), 25);
    EXPECT_EQ(log.scopes, (std::vector<std::string>{"ta", "tb", "ta"}));
    int arr[] = {17, 3};
    ASSERT_EQ(v->qwrLoadSignalArray(2, arr), 0);
    EXPECT_EQ(qwrtest::WalkChanges(v, 17, 10), Expected(1, 0, 100));
    EXPECT_EQ(qwrtest::WalkChanges(v, 3, 10), Expected(2, 0, 100));
    v->qwrClose();
    EXPECT_TRUE(readertest::OpenObjects().empty());
}

// A descriptor as people write it: comments, blank lines, carriage returns,
// blanks and tabs around "=", members named relative to the descriptor
// (through "./" and "..") and by absolute path.
TEST_F(VrtlMembers, HandWrittenDescriptor) {
    const std::string text = "@QWAX rc file Version 1.0\r\n# a comment\r\n\r\n[VRTL_FILE_HEADER]\r\nVersion   =\t1\r\n\r\n"
                             "[VRTL_FILE_SOURCE]\r\n  FileType=split  \r\n# File2 = nothing.qwax\r\n; File2 = nothing\r\n"
                             "File1=a.qwax\r\nFile2 =   ./sub/../b.qwax   \r\n\r\nFile3\t=\t" +
                             c_ + "\r\n";
    qwrtest::WriteFile(dir_.file("v.vf"), text);
    qwrRealObject* v = Open(dir_.file("v.vf"));
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->src_count, 3);
    EXPECT_STREQ(v->sources[0]->data20->path, a_.c_str());
    EXPECT_STREQ(v->sources[1]->data20->path, b_.c_str());
    EXPECT_STREQ(v->sources[2]->data20->path, c_.c_str());
    EXPECT_EQ(v->qwrGetMaxVarIdcode(), 35);
}

// The scope list a descriptor gives a member goes in front of that member's
// hierarchy, whichever members before it were skipped; an object shared by
// a second open keeps them.
TEST_F(VrtlMembers, ScopeListsFollowTheirMembers) {
    qwrtest::WriteFile(dir_.file("bad.qwax"), "not a waveform file\n");
    const std::string prescopes = "[VRTL_FILE_ADD_PRESCOPE]\nScopeSeparator = /\nFile1 = pa\nFile2 = pbad\nFile3 = pc\n";
    struct Case {
        const char* name;
        std::vector<std::string> members;
        std::vector<std::string> scopes;
    };
    const std::vector<Case> cases = {
        {"all members open", {a_, b_, c_}, {"pa", "ta", "pbad", "tb", "pc", "tc"}},
        {"the second is skipped", {a_, dir_.file("bad.qwax"), c_}, {"pa", "ta", "pc", "tc"}},
        {"the first is skipped", {dir_.file("bad.qwax"), b_, c_}, {"pbad", "tb", "pc", "tc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qwrtest::WriteFile(dir_.file("v.vf"), qwaxgen::VirtualFileDescriptor("split", c.members) + prescopes);
        Warnings w;
        qwrRealObject* v = Open(dir_.file("v.vf"));
        ASSERT_NE(v, nullptr);
        TreeLog log;
        ASSERT_EQ(v->qwrReadScopeVarTree2(Record, &log), 0);
        EXPECT_EQ(log.scopes, c.scopes);
        qwrRealObject* again = Open(dir_.file("v.vf"));
        ASSERT_EQ(again, v);
        TreeLog log2;
        ASSERT_EQ(v->qwrReadScopeVarTree2(Record, &log2), 0);
        EXPECT_EQ(log2.scopes, c.scopes);
        readertest::CloseAll();
    }
}

// Switch members share one hierarchy, reported once with the descriptor's
// first scope list, whatever order their times put them in.
TEST_F(VrtlMembers, SwitchHierarchyTakesTheFirstScopeList) {
    const std::string early = dir_.file("early.qwax"), late = dir_.file("late.qwax");
    WriteSource(early, Dump("top", 3, 0, 100));
    WriteSource(late, Dump("top", 3, 100, 200));
    qwrtest::WriteFile(dir_.file("v.vf"), qwaxgen::VirtualFileDescriptor("switch", {late, early}) +
                                              "[VRTL_FILE_ADD_PRESCOPE]\nScopeSeparator = /\nFile1 = first\n");
    qwrRealObject* v = Open(dir_.file("v.vf"));
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->src_count, 2);
    EXPECT_STREQ(v->sources[0]->data20->path, early.c_str());
    TreeLog log;
    ASSERT_EQ(v->qwrReadScopeVarTree2(Record, &log), 0);
    EXPECT_EQ(log.scopes, (std::vector<std::string>{"first", "top"}));
}

// The load-mode switches of a virtual object: each reaches the sources its
// rule names (every source, or every source instead of itself) and leaves
// the others alone; the queries answer from the sources or the object.
TEST_F(VrtlMembers, SwitchesReachTheSourcesTheirRuleNames) {
    // A switch file's members cover one hierarchy one after another.
    std::vector<std::string> timed;
    for (int i = 0; i < 3; ++i) {
        timed.push_back(dir_.file("t" + std::to_string(i) + ".qwax"));
        WriteSource(timed.back(), Dump("t", 4, 100u * i, 100u * i + 90));
    }
    for (const char* mode : {"switch", "split", "stitch"}) {
        SCOPED_TRACE(mode);
        const bool sw = std::string(mode) == "switch";
        const std::string vf = WriteDescriptor(dir_, std::string(mode) + "_sw.vf", mode,
                                               sw ? timed : std::vector<std::string>{a_, b_, c_});
        qwrRealObject* v = Open(vf);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->src_count, 3);
        std::vector<qwrData20*> src;
        for (int i = 0; i < 3; ++i) src.push_back(v->sources[i]->data20);
        qwrData20* own = v->data20;
        ASSERT_NE(own, nullptr);

        // Every source instead of the object itself.
        EXPECT_EQ(v->qwrEnablePropBeginTimeBlockLoading(), 0);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(v->sources[i]->qwrIsPropBeginTimeBlockLoadingEnabled(), 1) << i;
        EXPECT_EQ(v->qwrIsPropBeginTimeBlockLoadingEnabled(), 1);
        EXPECT_EQ(v->qwrDisableFileOverwrittenWarning(), 0);
        for (int i = 0; i < 3; ++i) EXPECT_NE(src[i]->state & QWR_D20_STATE_NO_OVERWRITTEN_WARNING, 0u) << i;
        EXPECT_EQ(own->state & QWR_D20_STATE_NO_OVERWRITTEN_WARNING, 0u);
        EXPECT_EQ(v->qwrEnableFileOverwrittenWarning(), 0);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(src[i]->state & QWR_D20_STATE_NO_OVERWRITTEN_WARNING, 0u) << i;

        // Every source, then the object.
        EXPECT_EQ(v->qwrSetLoadNavDBOnlyOnceWrap(1), 0);
        for (qwrData20* d : src) EXPECT_EQ(d->svc.load_nav_db_only_once, 1);
        EXPECT_EQ(own->svc.load_nav_db_only_once, 1);
        for (qwrData20* d : src) d->svc.nav_db_loaded_once = 1;
        own->svc.nav_db_loaded_once = 1;
        EXPECT_EQ(v->qwrUnSetNavDBHasBeenLoadedOnce(), 0);
        for (qwrData20* d : src) EXPECT_EQ(d->svc.nav_db_loaded_once, 0);
        EXPECT_EQ(own->svc.nav_db_loaded_once, 0);
        qwaxXTag b{0, 3}, e{0, 9};
        EXPECT_EQ(v->qwrSetPartialNavDBRange(&b, &e), 0);
        for (qwrData20* d : src) EXPECT_EQ(d->partial_nav_range_set, 1);
        EXPECT_EQ(own->partial_nav_range_set, 1);
        EXPECT_EQ(v->qwrEnableDwScope(), 0);
        for (qwrData20* d : src) EXPECT_EQ(d->tree->vx_enable, 1);
        EXPECT_EQ(own->tree->vx_enable, 1);
        EXPECT_EQ(v->qwrUseNewPropVal(), 0);
        for (qwrData20* d : src) EXPECT_EQ(d->svc.use_new_prop_val, 1);
        EXPECT_EQ(own->svc.use_new_prop_val, 1);
        EXPECT_EQ(v->qwrSetIsSaveCurrHier(1), 0);
        EXPECT_EQ(v->qwrGetIsSaveCurrHier(), 1);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(v->sources[i]->qwrGetIsSaveCurrHier(), 1) << i;
        EXPECT_EQ(v->sources[1]->qwrSetIsSaveCurrHier(0), 0);
        EXPECT_EQ(v->qwrGetIsSaveCurrHier(), 0);  // every source must keep it
        EXPECT_EQ(v->qwrSetLoadSignalArrayFullRangeFlag(0), 0);
        EXPECT_EQ(v->sources[2]->qwrSetLoadSignalArrayFullRangeFlag(1), 0);
        EXPECT_EQ(v->qwrGetLoadSignalArrayFullRangeFlag(), 1);  // any source
        EXPECT_EQ(v->sources[2]->qwrSetLoadSignalArrayFullRangeFlag(0), 0);
        EXPECT_EQ(v->qwrGetLoadSignalArrayFullRangeFlag(), 0);

        // The object alone, or nothing at all.
        EXPECT_EQ(v->qwrEnableLoadNavOnDemand(), 0);
        EXPECT_EQ(v->qwrIsLoadNavOnDemandEnabled(), 0);
        EXPECT_EQ(v->qwrEnableLoadOnDrawing(), 0);
        EXPECT_EQ(v->qwrIsLoadOnDrawingEnabled(), 0);
        EXPECT_EQ(v->DisableFormBusOnDrawing(), 0);
        EXPECT_EQ(v->IsFormBusOnDrawingDisabled(), 1);
        EXPECT_EQ(v->EnterFastDraw(), 0);
        EXPECT_EQ(v->IsDoingFastDraw(), 1);
        EXPECT_EQ(v->qwrEnableNativeHiddenVarCB(), 0);
        EXPECT_EQ(own->tree->native_hidden_var_cb, 1);
        EXPECT_EQ(v->qwrSetInterReadFiledBlkCount(4), 0);
        EXPECT_EQ(v->qwrGetInterReadFiledBlkCount(), 4u);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(v->sources[i]->qwrIsLoadNavOnDemandEnabled(), 0);
            EXPECT_EQ(v->sources[i]->qwrIsLoadOnDrawingEnabled(), 0);
            EXPECT_EQ(v->sources[i]->IsFormBusOnDrawingDisabled(), 0);
            EXPECT_EQ(v->sources[i]->IsDoingFastDraw(), 0);
            EXPECT_EQ(src[i]->tree->native_hidden_var_cb, 0);
            EXPECT_EQ(v->sources[i]->qwrGetInterReadFiledBlkCount(), 0u);
        }
        EXPECT_EQ(v->qwrClose(), 0);
    }
}

// The maximum-delta var idcode of a virtual object: given only by the first
// part of a split method recording; every other virtual object has none,
// whatever the header copy it took from its first member says.
TEST_F(VrtlMembers, MaxDeltaVarIdcodeOnlyFromASplitMethodRecording) {
    struct Row {
        const char* mode;
        bool method;    // member 0 records methods
        int expected;   // -1: none
    };
    for (const Row& r : {Row{"split", true, 9}, Row{"split", false, -1}, Row{"stitch", true, -1},
                         Row{"stitch", false, -1}}) {
        SCOPED_TRACE(std::string(r.mode) + (r.method ? " method" : ""));
        const std::string vf = WriteDescriptor(dir_, std::string(r.mode) + "_md.vf", r.mode, {a_, b_, c_});
        qwrRealObject* v = Open(vf);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->src_count, 3);
        // Member 0's header and the object's copy of it name idcode 9.
        qwrData20* first = v->sources[0]->data20;
        first->flush_hdr.max_delta_var_id = 9;
        first->flush_hdr.method_recording = r.method ? 1 : 0;
        v->data20->flush_hdr.max_delta_var_id = 9;
        v->data20->flush_hdr.method_recording = r.method ? 1 : 0;
        EXPECT_EQ(v->qwrHasMaxDeltaVarIdcode(), r.expected >= 0 ? 1 : 0);
        int idcode = 77;
        EXPECT_EQ(v->qwrGetMaxDeltaVarIdcode(idcode), r.expected >= 0 ? 0 : -1);
        EXPECT_EQ(idcode, r.expected >= 0 ? r.expected : 0);
        EXPECT_EQ(v->qwrClose(), 0);
    }
}

// In a streamlined virtual file the members the open took for streamlined
// value-change files (their flag byte 1) are left out of the feature rules
// that skip them; a member whose byte says anything else is asked like any
// other member, as the open took it.
TEST_F(VrtlMembers, StreamlinedRulesSkipTheValueChangeFilesTheOpenTook) {
    const SourcePlan head{"design SL=abcd1234 rest", true, false};
    const SourcePlan vc{"design SL=abcd1234 rest", false, true};
    const std::string h = dir_.file("slh.qwax"), v1 = dir_.file("slv1.qwax"), v2 = dir_.file("slv2.qwax");
    WriteSource(h, Dump("top", 4, 0, 0), head);
    WriteSource(v1, Dump("top", 4, 0, 100), vc);
    WriteSource(v2, Dump("top", 4, 0, 100), vc);
    for (uint8_t flag : {1, 2}) {
        SCOPED_TRACE(static_cast<int>(flag));
        qwrRealObject* v = Open(WriteDescriptor(dir_, "sl" + std::to_string(flag) + ".vf", "streamlined", {h, v1, v2}));
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->src_count, 3);
        ASSERT_EQ(v->qwrGetVrtlFileType(), static_cast<qwaxVrtlFileType>(4));
        qwrData20* second = v->sources[2]->data20;
        second->extend_close_hdr.streamlined_vc_file = flag;
        ASSERT_EQ(v->sources[2]->qwrIsStreamlinedVCFile(), flag == 1 ? 1 : 0);
        v->sources[0]->data20->flush_hdr.scope_creation_cnt = 3;
        v->sources[1]->data20->flush_hdr.scope_creation_cnt = 5;
        second->flush_hdr.scope_creation_cnt = 7;
        EXPECT_EQ(v->qwrGetTotalScopeCreationCount(), flag == 1 ? 3u : 10u);
        // The last member alone lacks the strength range.
        for (int i = 0; i < 3; ++i) {
            v->sources[i]->data20->fixed_hdr.checkpoint = 64;
            reinterpret_cast<uint8_t*>(&v->sources[i]->data20->fixed_hdr)[257] = i == 2 ? 0 : 1;
        }
        EXPECT_EQ(v->qwrHasStrengthRange(), flag == 1 ? 1 : 0);
        // The var block count is the streamlined header file's, and only a
        // flag of 1 makes the first member one.
        v->sources[0]->data20->extend_close_hdr.streamlined_header = flag;
        v->sources[0]->data20->flush_hdr.total_var_blk_count = 6;
        v->sources[1]->data20->flush_hdr.total_var_blk_count = 8;
        second->flush_hdr.total_var_blk_count = 9;
        EXPECT_EQ(v->qwrGetVarBlkCount(), flag == 1 ? 6u : 0u);
        v->sources[0]->data20->extend_close_hdr.streamlined_header = 1;
        second->extend_close_hdr.streamlined_vc_file = 1;
        EXPECT_EQ(v->qwrClose(), 0);
    }
}

}  // namespace
