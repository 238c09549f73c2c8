// Equivalent vars: one var shares the loaded value changes of another. The
// sharer walks the source's changes; the pair is refused a second time, a
// source without loaded changes and vars of different value layouts are
// refused; unloading either side, in either order, and closing the object
// free the shared blocks once (run under AddressSanitizer).
#include <gtest/gtest.h>

#include "reader_test_util.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using namespace readertest;

// a and b are 8-bit buses with different changes, c a one-bit wire.
constexpr const char* kDump =
    "$timescale 1ns $end\n$scope module top $end\n"
    "$var wire 8 ! a [7:0] $end\n$var wire 8 \" b [7:0] $end\n$var wire 1 # c $end\n"
    "$upscope $end\n$enddefinitions $end\n"
    "#0\nb00000001 !\nb00000010 \"\n0#\n"
    "#10\nb00000011 \"\n1#\n"
    "#20\nb00000100 !\nb00000101 \"\n"
    "#35\nb00000110 \"\n0#\n";
constexpr int A = 1, B = 2, C = 3;

class EquivalentVars : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string vcd = dir_.file("d.vcd");
        qwrtest::WriteFile(vcd, kDump);
        FromVcdOptions opts;
        std::string err;
        ASSERT_TRUE(FromVcd(vcd, dir_.file("d.qwax"), opts, err)) << err;
        obj_ = qwrObject::qwrOpen3(const_cast<char*>(dir_.file("d.qwax").c_str()));
        ASSERT_NE(obj_, nullptr);
        // The hierarchy fills the var records (value sizes) the sharing checks.
        ASSERT_EQ(obj_->qwrReadScopeVarTree2([](qwaxTreeCBType, void*, void*) -> char { return 1; }, nullptr), 0);
    }
    void TearDown() override { CloseAll(); }
    void Load(int idcode) {
        ASSERT_EQ(obj_->qwrAddToSignalList(idcode, nullptr, nullptr), 0);
        ASSERT_EQ(obj_->qwrLoadSignals(), 0);
    }
    std::vector<qwrtest::VCChange> Walk(int idcode) { return qwrtest::WalkChanges(obj_, idcode, 10); }
    qwrtest::TempDir dir_;
    qwrObject* obj_ = nullptr;
};

TEST_F(EquivalentVars, RefusedCallsSayWhy) {
    Messages m;
    struct Row {
        int id1, id2;
        const char* first;
    };
    const Row rows[] = {
        {999, B, "qwrSetEquivalentSignals: idcode1 is invalid.\n"},
        {A, -1, "qwrSetEquivalentSignals: idcode2 is invalid.\n"},
        {A, B, "qwrSetEquivalentSignals: idcode2 is the source,\n"},  // b not loaded
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.first);
        m.Clear();
        EXPECT_EQ(obj_->qwrSetEquivalentSignals(r.id1, r.id2), -1);
        ASSERT_FALSE(m.warnings.empty());
        EXPECT_EQ(m.warnings[0], r.first);
    }
    EXPECT_TRUE(m.Warned("but the appliation has not loaded or computed its value changes.\n"));
}

TEST_F(EquivalentVars, TheSharerWalksTheSourcesChangesAndThePairIsSetOnce) {
    const auto a = Walk(A);  // nothing loaded yet
    EXPECT_TRUE(a.empty());
    Load(B);
    const auto b = Walk(B);
    ASSERT_EQ(b.size(), 4u);
    ASSERT_EQ(obj_->qwrSetEquivalentSignals(A, B), 0);
    EXPECT_EQ(Walk(A), b);
    EXPECT_EQ(obj_->qwrGetVCCount(A), obj_->qwrGetVCCount(B));

    Messages m;
    EXPECT_EQ(obj_->qwrSetEquivalentSignals(A, B), -1);
    EXPECT_TRUE(m.Warned("qwrSetEquivalentSignals: both signals have been set.\n"));
    // A third var joins the source; one of another value size is refused.
    m.Clear();
    EXPECT_EQ(obj_->qwrSetEquivalentSignals(C, B), -1);
    EXPECT_TRUE(m.Warned("qwrSetEquivalentSignals: the two signals keep their values in different layouts.\n"));
    EXPECT_EQ(Walk(B), b);
}

TEST_F(EquivalentVars, UnloadingEitherSideFreesTheBlocksOnce) {
    struct Row {
        const char* name;
        int first, second;
    };
    for (const Row& r : {Row{"sharer first", A, B}, Row{"source first", B, A}}) {
        SCOPED_TRACE(r.name);
        Load(B);
        const auto b = Walk(B);
        ASSERT_EQ(obj_->qwrSetEquivalentSignals(A, B), 0);
        ASSERT_EQ(obj_->qwrUnloadSignals(r.first), 0);
        EXPECT_TRUE(Walk(r.first).empty());
        if (r.first == A) {
            EXPECT_EQ(Walk(B), b);  // the source keeps its changes
        } else {
            EXPECT_TRUE(Walk(A).empty());  // the sharer lets them go with it
        }
        ASSERT_EQ(obj_->qwrUnloadSignals(r.second), 0);
        EXPECT_TRUE(Walk(A).empty());
        EXPECT_TRUE(Walk(B).empty());
        // The pair can be set again afterwards.
        Load(B);
        ASSERT_EQ(obj_->qwrSetEquivalentSignals(A, B), 0);
        EXPECT_EQ(Walk(A), b);
        ASSERT_EQ(obj_->qwrUnloadSignals(A), 0);
        ASSERT_EQ(obj_->qwrUnloadSignals(B), 0);
    }
}

TEST_F(EquivalentVars, ClosingWithThePairLoadedFreesTheBlocksOnce) {
    Load(B);
    ASSERT_EQ(obj_->qwrSetEquivalentSignals(A, B), 0);
    qwrVCIterOne* h = obj_->qwrCreateVCTrvsHdl(A);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->qwrGotoNextVC(), 0);
    h->qwrFree();
    // The object is closed with the pair loaded (TearDown).
}

}  // namespace
