// The other text forms of a hierarchy: the extended VCD header of a VHDL
// file (data types, "$sig" lines) and of a Verilog file, the OZIX lines of
// an analog file, and the VCD header of a 1.x file.
#include <string>

#include <gtest/gtest.h>

#include "qwaxgen_file1x.h"
#include "writers_test_util.h"

namespace {

using namespace writerstest;
using qwaxgen::TreeBuilder;
using qwaxgen::Var;

// Each test builds trees, writes them to a file in a temporary directory, runs the reader's tree
// walk with one writer callback, mostly through Conversion, and compares the text with literals.
// Messages collects the warnings of the run, so that vars left out of the text can be checked too.
// The header's file type must suit the writer: the extended writer gives "$sig" or "$var" lines by
// it. TearDown destroys the task center object after each test, so that nothing of it reaches the
// next one.
class TextForms : public ::testing::Test {
protected:
    void TearDown() override { qwrObject::DestroyTaskCenterObj(); }
    qwrtest::ScopedEnv quiet_{"QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG", "1"};
    qwrtest::TempDir dir_;
};

// Without bounds the var is a single bit, as both default to 0. The fields not set here keep the
// defaults of Var, so a test that needs a direction or data type sets it on the result.
Var V(std::string name, uint8_t type, uint64_t idcode, int32_t l = 0, int32_t r = 0) {
    Var v;
    v.name = std::move(name);
    v.type = type;
    v.idcode = idcode;
    v.lbit = l;
    v.rbit = r;
    return v;
}

qwaxgen::Tree VhdlTree() {
    TreeBuilder t;
    Var s = V("s[7:0]", 32, 1, 7, 0);
    s.dtidcode = 40;
    s.direction = 1;
    s.force_dtidcode = true;
    Var n = V("n", 33, 2, 31, 0);
    n.dtidcode = 601;
    n.direction = 2;
    // The field holds a code, not a count: 2 comes out as 4 bytes in the "$sig" line, while s with
    // the default comes out as 1.
    n.bytes_per_bit = 2;
    qwaxgen::Scope hidden;
    hidden.name = "h";
    hidden.flags = qwaxgen::kScopeHidden;
    // The var x lies in the hidden scope and must vanish with it, without any "$upscope" line for
    // that scope. The type 30 of "odd" has no word in this writer, so that var is dropped with a
    // warning.
    t.scope("top", 16).var(s).var(n).scope(hidden).var(V("x", 32, 3)).up().var(V("odd", 30, 4)).up();
    t.data_type(qwaxgen::DtEnum(600, {"a", "b", "c", "d", "e"}));
    t.data_type(qwaxgen::DtIntRange(601, -3, 12));
    t.data_type(qwaxgen::DtFloatRange(602, 0.5, 2.0));
    return t.build();
}

TEST_F(TextForms, ExtendedVcdOfAVhdlFile) {
    qwaxgen::Header20 h;
    h.fixed().set(qwaxgen::hdr_fixed::file_type, 6);
    const std::string path = WriteFile(dir_, {VhdlTree()}, h);
    Conversion c;
    c.writer = &qwrObject::WriteTreeInVcdExtFmt;
    c.data_types = true;
    Messages m;
    const std::string text = c.Run(dir_, path);
    // Enum literals are broken after the fourth, hence e on a line of its own. The names lose
    // their range: "s[7:0]" is written as size 8 and name s. Idcodes 1 and 2 give the codes ! and
    // ".
    EXPECT_EQ(text,
              "$enum 600 5\na b c d\ne\n$end\n"
              "$int 601 -3 12 $end\n"
              "$float 602 5.000000e-01 2.000000e+00 $end\n"
              "$date\n\ttoday\n$end\n$version\n\tsim 1.0\n$end\n$timescale\n\t1ns\n$end\n"
              "$scope vhdl_architecture top $end\n"
              "$sig signal 8 ! 40 1 input s $end\n"
              "$sig variable 32 \" 601 4 output n $end\n"
              "$upscope $end\n"
              "$enddefinitions $end\n");
    // A single message, for "odd"; the hidden x is left out silently.
    EXPECT_EQ(m.all, "WriteSignalToVcd(): unknown var type found.\n");
}

TEST_F(TextForms, ExtendedVcdOfAVerilogFileHasVarLines) {
    TreeBuilder t;
    t.scope("top").var(V("data[3:0]", qwaxgen::kVarReg, 1, 3, 0)).up();
    // An enum without literals still gets its count of 0 and an empty line.
    t.data_type(qwaxgen::DtEnum(600, {}));
    const std::string path = WriteFile(dir_, {t.build()});
    Conversion c;
    c.writer = &qwrObject::WriteTreeInVcdExtFmt;
    c.data_types = true;
    EXPECT_EQ(c.Run(dir_, path),
              "$enum 600 0\n\n$end\n$date\n\ttoday\n$end\n$version\n\tsim 1.0\n$end\n$timescale\n\t1ns\n$end\n"
              "$scope module top $end\n$var reg 4 ! data [3:0] $end\n$upscope $end\n$enddefinitions $end\n");
}

// Bus elements grouped in the var lines of a Verilog file are declared in
// their own scope: a group pending when a nested scope opens is written
// before its scope line.
TEST_F(TextForms, ExtendedVcdDeclaresBusGroupsInTheirScope) {
    TreeBuilder t;
    t.scope("top")
        .var(V("b[0]", qwaxgen::kVarWire, 1))
        .var(V("b[1]", qwaxgen::kVarWire, 2))
        .scope("inner")
        .var(V("x", qwaxgen::kVarWire, 3))
        .up()
        .var(V("c[0]", qwaxgen::kVarWire, 4))
        .up();
    const std::string path = WriteFile(dir_, {t.build()});
    Conversion c;
    c.writer = &qwrObject::WriteTreeInVcdExtFmt;
    c.rec.flags = 0x400;
    // A group gets a new code above the file's highest idcode, which is 4 here: b takes 5 and c
    // takes 6, although c has one element. The var x is in no group and keeps code 3, which is #.
    EXPECT_EQ(Body(c.Run(dir_, path)),
              "$scope module top $end\n"
              "$var wire 2 " + Id(5) + " b [0:1] $end\n"
              "$scope module inner $end\n"
              "$var wire 1 # x $end\n"
              "$upscope $end\n"
              "$var wire 1 " + Id(6) + " c [0] $end\n"
              "$upscope $end\n");
}

TEST_F(TextForms, OzixLinesOfAnAnalogFile) {
    TreeBuilder t;
    t.scope("top")
        .scope("sub")
        .var(V("v(out)", 118, 42))
        .var(V("en", 0, 7))
        .var(V("di^dt(r1)", 100, 9))
        .var(V("w", 15, 3))
        .var(V("bad(x", 118, 4))
        .var(V("di^dt", 15, 5))
        .up()
        .up();
    qwaxgen::Header20 h;
    h.fixed().set(qwaxgen::hdr_fixed::file_type, 1);
    const std::string path = WriteFile(dir_, {t.build()}, h);
    Conversion c;
    c.writer = &qwrObject::WriteTreeInOzixOutFmt;
    c.ozix = true;
    Messages m;
    // With parentheses the path goes inside them, "v(out)" becoming "v(top.sub.out)"; otherwise it
    // goes in front. The caret turns into a slash. The last var has type 15 like the ignored w,
    // but its "di^dt" name gives it a kind.
    EXPECT_EQ(c.Run(dir_, path),
              ".index v(top.sub.out) 42 v\n"
              ".index top.sub.en 7 l\n"
              ".index di/dt(top.sub.r1) 9 di/dt\n"
              ".index top.sub.di/dt 5 di/dt\n");
    EXPECT_EQ(m.all, "Non Ozix var, top.sub.w, has been ignored.\nInvalid var name(bad(x). Ignored.\n");
}

// Several trees: each tree's names are built from its own scopes only (the
// levels of the tree before are given up at its end), a var of a tree's root
// has no path, and "dm^dt" names get their own kind whatever the var type.
TEST_F(TextForms, OzixLinesOfSeveralTrees) {
    TreeBuilder a;
    a.var(V("vdd", 118, 1)).scope("x1").scope("m1").var(V("i(d)", 105, 2)).up().var(V("dm^dt(q)", 15, 3)).up();
    TreeBuilder b;
    b.scope("x2").var(V("dm^dt", 109, 4)).var(V("p(a,b)", 112, 5)).up().var(V("avg(r)", 73, 6));
    qwaxgen::Header20 h;
    h.fixed().set(qwaxgen::hdr_fixed::file_type, 1);
    const std::string path = WriteFile(dir_, {a.build(), b.build()}, h);
    Conversion c;
    c.writer = &qwrObject::WriteTreeInOzixOutFmt;
    c.ozix = true;
    Messages m;
    // The path is put right behind the opening parenthesis, so in "p(a,b)" it stands before a and
    // not before b.
    EXPECT_EQ(c.Run(dir_, path),
              ".index vdd 1 v\n"
              ".index i(x1.m1.d) 2 i\n"
              ".index dm/dt(x1.q) 3 dm/dt\n"
              ".index x2.dm/dt 4 dm/dt\n"
              ".index p(x2.a,b) 5 Pc\n"
              ".index avg(r) 6 I\n");
    EXPECT_EQ(m.all, "");
}

TEST_F(TextForms, OzixBusesAndVarsWithoutSavedScopes) {
    TreeBuilder t;
    t.scope("top").var(V("en", 0, 7)).up();
    const std::string path = WriteFile(dir_, {t.build()});
    qwrObject* o = qwrObject::qwrOpen3(const_cast<char*>(path.c_str()));
    ASSERT_NE(o, nullptr);
    const std::string out = dir_.file("bus.ozix");
    ASSERT_EQ(o->OpenOzix(const_cast<char*>(out.c_str())), 0);
    // Writable arrays, because the callback records take plain char pointers.
    char b[] = "b", b0[] = "b0", b1[] = "b1";
    qwaxTreeCBDataBusBegin begin{b};
    qwaxTreeCBDataBusElement e0{b0}, e1{b1};
    // The writer is called by hand in the order a walk would use. One line is built up over the
    // begin, element and end calls.
    qwrObject::WriteTreeInOzixOutFmt(QWAX_TCB_BUS_BEGIN, o, &begin);
    qwrObject::WriteTreeInOzixOutFmt(QWAX_TCB_BUS_ELEMENT, o, &e0);
    qwrObject::WriteTreeInOzixOutFmt(QWAX_TCB_BUS_ELEMENT, o, &e1);
    qwrObject::WriteTreeInOzixOutFmt(QWAX_TCB_BUS_END, o, nullptr);
    // The walk did not save scope names: the var is not written.
    o->qwrSetTreeCBFunc(&qwrObject::WriteTreeInOzixOutFmt, o);
    EXPECT_EQ(o->qwrReadTree(), 0);
    // Closed before the text is read back, so that it is complete on disk.
    o->CloseOzix();
    EXPECT_EQ(qwrtest::ReadFile(out), ".big b b0 b1\n");
    o->qwrClose();
}

TEST_F(TextForms, VcdHeaderOfAnOldFile) {
    qwaxgen::File1x f(qwaxgen::kHostOrder, 3);
    f.header().part().set(qwaxgen::v1_old::unique_var_count, 10);
    f.add_tree(qwaxgen::TreeData1x{f.tree()
                                       .scope(0, "a")
                                       .var_a(15, 1, 1, 7, 0, "bus[7:0]")
                                       .scope(0, "b")
                                       .var_a(4, 1, 2, {}, {}, "r")
                                       .upscope()
                                       .upscope()
                                       .records(),
                                   3, {}, {}, 0, {}, {}});
    const std::string path = dir_.file("old.dump");
    f.write(path);
    Conversion c;
    const std::string text = c.Run(dir_, path);
    // Searches for the hierarchy part alone; the sections before it are not compared.
    EXPECT_NE(text.find("$scope module a $end\n$var wire 8 ! bus [7:0] $end\n$scope module b $end\n"
                        "$var reg 1 \" r $end\n$upscope $end\n$upscope $end\n$enddefinitions $end\n"),
              std::string::npos)
        << text;
}

}  // namespace
