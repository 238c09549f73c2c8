// Checks of a streamlined set: the header vars against the whole
// value-change vars linked to them, with the process-wide error limit; and
// whether an object has a tree that is not an event tree.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "load/qwrRealObject.h"
#include "qwrObject.h"
#include "reader_test_util.h"
#include "vrtl_test_util.h"

namespace {

using namespace vrtltest;

// One declaration per var: {kind, width, name}; every var is 0 at from and
// 1 at to.
struct Decl {
    std::string kind;
    unsigned width;
    std::string name;
};
std::string DeclDump(const std::vector<Decl>& vars, uint64_t from, uint64_t to) {
    std::string t = "$timescale 1ns $end\n$scope module top $end\n";
    for (size_t i = 0; i < vars.size(); ++i)
        t += "$var " + vars[i].kind + " " + std::to_string(vars[i].width) + " c" + std::to_string(i) + " " +
             vars[i].name + " $end\n";
    t += "$upscope $end\n$enddefinitions $end\n";
    for (uint64_t time : {from, to}) {
        if (time == to && to == from) break;
        t += "#" + std::to_string(time) + "\n";
        const char bit = time == from ? '0' : '1';
        for (size_t i = 0; i < vars.size(); ++i) {
            if (vars[i].width == 1)
                t += std::string(1, bit) + "c" + std::to_string(i) + "\n";
            else
                t += "b" + std::string(vars[i].width, bit) + " c" + std::to_string(i) + "\n";
        }
    }
    return t;
}

class VrtlVerify : public vrtltest::VrtlFixture<> {
protected:
    std::string Source(const std::string& name, const std::string& dump, bool header) {
        const std::string path = dir_.file(name);
        WriteSource(path, dump, SourcePlan{"design SL=abcd1234 rest", header, !header});
        return path;
    }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    }
    qwrtest::TempDir dir_;
};

TEST_F(VrtlVerify, LinkedVarsAgreeWithTheHeaderUpToTheErrorLimit) {
    // Header vars 1-4; N1 and N4 agree, N2 is wider, N3 is another var type
    // (and wider).
    const std::string head = Source(
        "head.qwax", DeclDump({{"wire", 1, "a"}, {"wire", 1, "b"}, {"wire", 1, "c"}, {"wire", 8, "d"}}, 0, 0), true);
    const std::string vc = Source(
        "vc.qwax",
        DeclDump({{"wire", 1, "N1"}, {"wire", 8, "N2"}, {"integer", 32, "N3"}, {"wire", 8, "N4"}}, 0, 100), false);
    qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "streamlined", {head, vc}));
    ASSERT_NE(v, nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(v->qwrVerifyStreamlinedFile(), 0);
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("File Path: "), std::string::npos) << out;
    EXPECT_NE(out.find("STREAMLINED ERROR FOUND: Mismatch lbitnum or rbitnum:\n\t header id:(2)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("STREAMLINED ERROR FOUND: Mismatch var type:\n\t header id:(3)\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("header id:(1)"), std::string::npos) << out;
    EXPECT_EQ(out.find("header id:(4)"), std::string::npos) << out;
    const size_t first = Count(out, "STREAMLINED ERROR FOUND");
    EXPECT_GE(first, 2u);
    EXPECT_LE(first, 4u);
    // Plain sources are not verified.
    EXPECT_EQ(v->sources[1]->qwrVerifyStreamlinedFile(), -1);

    // Twelve mismatching vars: the count passes the limit of 10 (over the
    // process) and the rest are not checked.
    std::vector<Decl> hv, vv;
    for (int i = 1; i <= 12; ++i) {
        hv.push_back({"wire", 1, "h" + std::to_string(i)});
        vv.push_back({"wire", 4, "N" + std::to_string(i)});
    }
    const std::string head2 = Source("head2.qwax", DeclDump(hv, 0, 0), true);
    const std::string vc2 = Source("vc2.qwax", DeclDump(vv, 0, 100), false);
    qwrRealObject* w = Open(WriteDescriptor(dir_, "w.vf", "streamlined", {head2, vc2}));
    ASSERT_NE(w, nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(w->qwrVerifyStreamlinedFile(), 0);
    const std::string out2 = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(out2, "Too many errors... Skip\n"), 1u) << out2;
    EXPECT_EQ(first + Count(out2, "STREAMLINED ERROR FOUND"), 11u) << out2;
    // Once past the limit nothing is checked any more.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(w->qwrVerifyStreamlinedFile(), 0);
    const std::string out3 = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(out3, "STREAMLINED"), 0u) << out3;

    char has = 7;
    EXPECT_EQ(v->qwrHasGeneralTree(has), 0);
    EXPECT_EQ(has, 1);
    has = 7;
    EXPECT_EQ(v->sources[1]->qwrHasGeneralTree(has), 0);
    EXPECT_EQ(has, 1);
}

}  // namespace
