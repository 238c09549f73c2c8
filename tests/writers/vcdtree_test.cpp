// The VCD tree writer over files of qwaxgen trees: the header sections, the
// scope, var and upscope lines by option, hidden and Method_Root subtrees,
// folded generate scopes, split vectors, bus groups and the merged scope
// tree.
#include <string>

#include <gtest/gtest.h>

#include "sys/hash.h"
#include "writers_test_util.h"

namespace {

using namespace writerstest;
using qwaxgen::TreeBuilder;
using qwaxgen::Var;

// The writer treats this scope type in two ways: with option 0x10000 the scope folds into the
// names below it, and without the option it is written as a begin block.
constexpr uint8_t kGenerate = 7;
constexpr uint8_t kBegin = 3;

// Fixture for the tree tests. A test builds trees, writes them to a file in the fixture's own
// temporary directory and compares the VCD text that a conversion makes from that file.
class VcdTree : public ::testing::Test {
protected:
    // The task center object is reached through a static call and belongs to no single test, so it
    // is dropped here and the next test starts without it.
    void TearDown() override { qwrObject::DestroyTaskCenterObj(); }
    // Writes the trees to a file and returns the whole converted text, header sections included;
    // callers that compare the hierarchy alone pass the result through Body. The Conversion is
    // local, so a test that must look at its record afterwards, or choose another writer, builds
    // one itself.
    std::string Convert(const std::vector<qwaxgen::Tree>& trees, uint32_t flags, Walk walk = Walk::ScopesAndVars) {
        const std::string path = WriteFile(dir_, trees);
        Conversion c;
        c.rec.flags = flags;
        c.walk = walk;
        return c.Run(dir_, path);
    }
    qwrtest::ScopedEnv quiet_{"QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG", "1"};
    qwrtest::TempDir dir_;
};

// The range l:r goes into the record and is separate from any range spelled in the name, so a
// vector needs both: "data[7:0]" is passed with 7 and 0. The last argument is a code, not a byte
// count: the integer given 2 is written 32 bits wide, and the reals given 3 are written 64 bits
// wide.
Var V(std::string name, uint8_t type, uint64_t idcode, int32_t l = 0, int32_t r = 0, uint8_t bpb = 0) {
    Var v;
    v.name = std::move(name);
    v.type = type;
    v.idcode = idcode;
    v.lbit = l;
    v.rbit = r;
    v.bytes_per_bit = bpb;
    return v;
}

// One module with a var of every name form and a few types.
qwaxgen::Tree Names() {
    TreeBuilder t;
    t.scope("top")
        .var(V("clk", qwaxgen::kVarWire, 1))
        .var(V("data[7:0]", qwaxgen::kVarReg, 2, 7, 0))
        .var(V("mem[3][7:0]", qwaxgen::kVarWire, 3, 7, 0))
        .var(V("a[3]", qwaxgen::kVarWire, 4, 3, 3))
        .var(V("\\a+b", qwaxgen::kVarWire, 5))
        .var(V("n", qwaxgen::kVarInteger, 6, 0, 0, 2))
        .var(V("r", qwaxgen::kVarReal, 7, 0, 0, 3))
        .var(V("inst", 42, 9))
        .var(V("odd", 30, 10))
        .scope("unnamed_#3", kBegin)
        .var(V("u", qwaxgen::kVarWire, 8))
        .up()
        .scope("\\esc", 1)
        .up()
        .up();
    return t.build();
}

// Checks the default form of the names. An index or range is split off at the first bracket, so
// "mem[3][7:0]" becomes "mem [3][7:0]". An escaped name loses its backslash, and the var keeps a
// blank in its place at the end, hence the two blanks after "a+b". The '#' in the scope name comes
// out as '$'.
TEST_F(VcdTree, HeaderAndNameForms) {
    Messages m;
    const std::string text = Convert({Names()}, 0);
    // The width comes from the range: 7 down to 0 gives 8. The var "inst" of type 42 has no line
    // here, so its idcode 9, which would be ')', is missing between '(' and '*'.
    EXPECT_EQ(text,
              "$date\n\ttoday\n$end\n$version\n\tsim 1.0\n$end\n$timescale\n\t1ns\n$end\n"
              "$scope module top $end\n"
              "$var wire 1 ! clk $end\n"
              "$var reg 8 \" data [7:0] $end\n"
              "$var wire 8 # mem [3][7:0] $end\n"
              "$var wire 1 $ a [3] $end\n"
              "$var wire 1 % a+b  $end\n"
              "$var integer 32 & n $end\n"
              "$var real 64 ' r $end\n"
              "$var unknown_var_type 1 * odd $end\n"
              "$scope begin unnamed_$3 $end\n"
              "$var wire 1 ( u $end\n"
              "$upscope $end\n"
              "$scope task esc $end\n"
              "$upscope $end\n"
              "$upscope $end\n"
              "$enddefinitions $end\n");
    // An exact match on the collected messages: the type 30 var warns once and is still written
    // with a placeholder type, while the type 42 var is passed over silently.
    EXPECT_EQ(m.all, "Unknown var type found.\n");
}

TEST_F(VcdTree, BracketNamesAndEscapesByOption) {
    // 0x20: one index stays in the name, a range or a second index splits at
    // the last bracket; 0x80: escaped names keep their backslash.
    Messages m;
    // With 0x20 the names "a[3]" and "mem[3]" keep their index attached. With 0x80 the backslash
    // stays for both the var and the scope, and here the escaped scope name is followed by an
    // extra blank too.
    EXPECT_EQ(Body(Convert({Names()}, 0x20 | 0x80)),
              "$scope module top $end\n"
              "$var wire 1 ! clk $end\n"
              "$var reg 8 \" data [7:0] $end\n"
              "$var wire 8 # mem[3] [7:0] $end\n"
              "$var wire 1 $ a[3] $end\n"
              "$var wire 1 % \\a+b  $end\n"
              "$var integer 32 & n $end\n"
              "$var real 64 ' r $end\n"
              "$var unknown_var_type 1 * odd $end\n"
              "$scope begin unnamed_$3 $end\n"
              "$var wire 1 ( u $end\n"
              "$upscope $end\n"
              "$scope task \\esc  $end\n"
              "$upscope $end\n"
              "$upscope $end\n");
}

// Checks how the unit after the number is normalised: a lone "n" is completed to "ns", and "nsec"
// is cut to "ns". In "1 ns" the unit starts at the blank, so it is not recognised; the text passes
// through unchanged with a warning, and the two blanks in the expected message come from that
// leading blank.
TEST_F(VcdTree, TimeScaleTexts) {
    const struct {
        const char* in;
        const char* out;
        bool warns;
    } cases[] = {{"1ns", "1ns", false},    {"100ps", "100ps", false}, {"1s", "1s", false},
                 {"1n", "1ns", false},     {"10nsec", "10ns", false}, {"1 ns", "1 ns", true},
                 {"2.5us", "2.5us", false}};
    for (const auto& c : cases) {
        qwaxgen::Header20 h;
        // This call serves to obtain the path; the file it writes is replaced below by one that
        // carries the scale text under test.
        const std::string path = WriteFile(dir_, {Names()}, h);
        // The scale unit is set after WriteFile's default.
        qwaxgen::Header20 h2;
        h2.fixed().set_text(qwaxgen::hdr_fixed::scale_unit, c.in);
        qwaxgen::File20 file(std::move(h2));
        qwaxgen::WriteTrees(file, {Names()});
        file.write(path);
        // Created inside the loop so that a warning from one row cannot satisfy the check of a
        // later one.
        Messages m;
        Conversion conv;
        const std::string text = conv.Run(dir_, path);
        EXPECT_NE(text.find(std::string("$timescale\n\t") + c.out + "\n$end\n"), std::string::npos) << c.in;
        // Comparing with the flag tests both directions: the warning must appear for the odd unit
        // and must be absent for the others.
        EXPECT_EQ(m.Warned("Unknown time unit:  ns.\n"), c.warns) << c.in << m.all;
    }
}


// A hidden scope is dropped with everything nested in it, whatever the options, so the end of
// "deep" must not be taken for the end of the hidden subtree. Method_Root is dropped with 0x1000,
// and by its whole name: Method_Root2 stays in both runs.
TEST_F(VcdTree, HiddenAndMethodRootSubtreesAreLeftOut) {
    TreeBuilder t;
    qwaxgen::Scope hidden;
    hidden.name = "h";
    hidden.flags = qwaxgen::kScopeHidden;
    t.scope("top")
        .var(V("a", qwaxgen::kVarWire, 1))
        .scope(hidden)
        .var(V("x", qwaxgen::kVarWire, 2))
        .scope("deep")
        .var(V("y", qwaxgen::kVarWire, 3))
        .up()
        .up()
        .var(V("b", qwaxgen::kVarWire, 4))
        .scope("Method_Root")
        .scope("m")
        .var(V("z", qwaxgen::kVarWire, 5))
        .up()
        .up()
        .scope("Method_Root2")
        .var(V("w", qwaxgen::kVarWire, 6))
        .up()
        .up();
    // The part common to both runs. The var "b" follows the hidden subtree yet still belongs to
    // "top", and it keeps its own idcode 4 ('$'): leaving out idcodes 2 and 3 does not renumber
    // what remains.
    const std::string both =
        "$scope module top $end\n$var wire 1 ! a $end\n$var wire 1 $ b $end\n";
    EXPECT_EQ(Body(Convert({t.build()}, 0x1000)),
              both + "$scope module Method_Root2 $end\n$var wire 1 & w $end\n$upscope $end\n$upscope $end\n");
    EXPECT_EQ(Body(Convert({t.build()}, 0)),
              both + "$scope module Method_Root $end\n$scope module m $end\n$var wire 1 % z $end\n$upscope $end\n"
                     "$upscope $end\n$scope module Method_Root2 $end\n$var wire 1 & w $end\n$upscope $end\n"
                     "$upscope $end\n");
}

// A folded scope writes neither a scope nor an upscope line; its name becomes a prefix of what
// lies directly in it. So "v" turns into "g.v" and the module into "g.m", but "w" inside that
// module has no prefix, and "after" shows that the prefix ends with the generate scope.
TEST_F(VcdTree, GenerateScopesFoldIntoTheNamesBelow) {
    TreeBuilder t;
    t.scope("top")
        .scope("g", kGenerate)
        .var(V("v", qwaxgen::kVarWire, 1))
        .scope("m")
        .var(V("w", qwaxgen::kVarWire, 2))
        .up()
        .up()
        .var(V("after", qwaxgen::kVarWire, 3))
        .up();
    EXPECT_EQ(Body(Convert({t.build()}, 0x10000)),
              "$scope module top $end\n"
              "$var wire 1 ! g.v $end\n"
              "$scope module g.m $end\n"
              "$var wire 1 \" w $end\n"
              "$upscope $end\n"
              "$var wire 1 # after $end\n"
              "$upscope $end\n");
    // Without the option a generate scope is a begin block.
    EXPECT_EQ(Body(Convert({t.build()}, 0)),
              "$scope module top $end\n$scope begin g $end\n$var wire 1 ! v $end\n$scope module m $end\n"
              "$var wire 1 \" w $end\n$upscope $end\n$upscope $end\n$var wire 1 # after $end\n$upscope $end\n");
}

TEST_F(VcdTree, WarningsNameTheInnermostScope) {
    // A VHDL signal of a type the VCD text cannot carry.
    TreeBuilder t;
    // Type 32 with range 3:0 is still declared, as a 4-bit wire; the warning concerns its value
    // changes. The message says "inner.s" and not "top.inner.s", as it names one scope level.
    t.scope("top").scope("inner").var(V("s", 32, 1, 3, 0)).up().up();
    Messages m;
    const std::string text = Convert({t.build()}, 0x20000);
    EXPECT_EQ(Body(text), "$scope module top $end\n$scope module inner $end\n$var wire 4 ! s $end\n$upscope $end\n"
                          "$upscope $end\n");
    EXPECT_TRUE(m.Warned("Value changes of signal \"inner.s\" can not be converted to VCD format.\n")) << m.all;
}

// Splitting replaces a vector by 1-bit vars with new idcodes, handed out from the left bit on. An
// alias must reuse them, or one signal would appear under two sets of codes.
TEST_F(VcdTree, SplitVectorsAndTheirAliases) {
    // Idcode 7 is the file's largest: the split bits take 8 to 11, and the
    // alias in the second scope the same ones.
    TreeBuilder t;
    t.scope("a").var(V("data[3:0]", qwaxgen::kVarWire, 7, 3, 0)).var(V("c", qwaxgen::kVarWire, 1)).up();
    t.scope("b").var(V("d[0:1]", qwaxgen::kVarReg, 7, 0, 1)).up();
    // The alias "d[0:1]" is shorter than the vector it shares idcode 7 with, so it takes the first
    // two new codes, 8 and 9, for its bits 0 and 1. The scalar "c" keeps idcode 1.
    EXPECT_EQ(Body(Convert({t.build()}, 0x100)),
              "$scope module a $end\n"
              "$var wire 1 " + Id(8) + " data[3] $end\n"
              "$var wire 1 " + Id(9) + " data[2] $end\n"
              "$var wire 1 " + Id(10) + " data[1] $end\n"
              "$var wire 1 " + Id(11) + " data[0] $end\n"
              "$var wire 1 ! c $end\n"
              "$upscope $end\n"
              "$scope module b $end\n"
              "$var reg 1 " + Id(8) + " d[0] $end\n"
              "$var reg 1 " + Id(9) + " d[1] $end\n"
              "$upscope $end\n");
}

// Neighbouring one-bit elements of the same base name join while the index moves by one in a
// steady direction. Up gives "b [0:2]" and down gives "c [7:6]"; the gap in "d" makes two groups,
// and the repeated "e[4]" collapses to a width of 1. Scope "t" holds the same member idcodes 1, 2
// and 3 as "b" in "s", so its group gets idcode 11 again, not a new one.
TEST_F(VcdTree, BusElementsGroupIntoVectors) {
    TreeBuilder t;
    t.scope("s")
        .var(V("b[0]", qwaxgen::kVarWire, 1))
        .var(V("b[1]", qwaxgen::kVarWire, 2))
        .var(V("b[2]", qwaxgen::kVarWire, 3))
        .var(V("c[7]", qwaxgen::kVarWire, 4))
        .var(V("c[6]", qwaxgen::kVarWire, 5))
        .var(V("d[0]", qwaxgen::kVarWire, 6))
        .var(V("d[2]", qwaxgen::kVarWire, 7))
        .var(V("e[4]", qwaxgen::kVarWire, 8))
        .var(V("e[4]", qwaxgen::kVarWire, 9))
        .var(V("plain", qwaxgen::kVarWire, 10))
        .up();
    t.scope("t")
        .var(V("b[0]", qwaxgen::kVarWire, 1))
        .var(V("b[1]", qwaxgen::kVarWire, 2))
        .var(V("b[2]", qwaxgen::kVarWire, 3))
        .up();
    // The steps of Convert are spelled out here because the record is inspected after the run.
    const std::string path = WriteFile(dir_, {t.build()});
    Conversion c;
    c.rec.flags = 0x400;
    const std::string text = c.Run(dir_, path);
    // The file's largest idcode is 10: the groups take 11 on.
    EXPECT_EQ(Body(text),
              "$scope module s $end\n"
              "$var wire 3 " + Id(11) + " b [0:2] $end\n"
              "$var wire 2 " + Id(12) + " c [7:6] $end\n"
              "$var wire 1 " + Id(13) + " d [0] $end\n"
              "$var wire 1 " + Id(14) + " d [2] $end\n"
              "$var wire 1 " + Id(15) + " e [4] $end\n"
              "$var wire 1 * plain $end\n"
              "$upscope $end\n"
              "$scope module t $end\n"
              "$var wire 3 " + Id(11) + " b [0:2] $end\n"
              "$upscope $end\n");
    // Five distinct groups were numbered above the file's 10, so the record's largest idcode must
    // grow to 15; the repeated group in "t" adds nothing.
    EXPECT_EQ(c.rec.max_idcode, 15);
    // Only the var written by itself is marked dumped (and idcode 0).
    ASSERT_NE(c.rec.dumped_idcodes, nullptr);
    for (int i = 0; i <= 10; ++i) EXPECT_EQ(c.rec.dumped_idcodes[i], i == 0 || i == 10 ? 1 : 0) << i;
}

// An index that turns back (b[0], b[1], b[0]) ends the group and starts
// one of its own: the range the members are counted by never shrinks, so no
// member falls out of both the group and the lines. The last index again
// is still absorbed.
TEST_F(VcdTree, BusGroupsEndWhereTheIndexTurnsBack) {
    // The largest idcode here is 11, so groups are numbered from 12. The four "d" elements with
    // indexes 5, 4, 4, 3 make one group [5:3] of width 3, because the second 4 adds no bit. For
    // "c" the step from 4 back to 3 closes [2:4] and opens a new group.
    TreeBuilder t;
    t.scope("s")
        .var(V("b[0]", qwaxgen::kVarWire, 1))
        .var(V("b[1]", qwaxgen::kVarWire, 2))
        .var(V("b[0]", qwaxgen::kVarWire, 3))
        .var(V("c[2]", qwaxgen::kVarWire, 4))
        .var(V("c[3]", qwaxgen::kVarWire, 5))
        .var(V("c[4]", qwaxgen::kVarWire, 6))
        .var(V("c[3]", qwaxgen::kVarWire, 7))
        .var(V("d[5]", qwaxgen::kVarWire, 8))
        .var(V("d[4]", qwaxgen::kVarWire, 9))
        .var(V("d[4]", qwaxgen::kVarWire, 10))
        .var(V("d[3]", qwaxgen::kVarWire, 11))
        .up();
    const std::string path = WriteFile(dir_, {t.build()});
    Conversion c;
    c.rec.flags = 0x400;
    EXPECT_EQ(Body(c.Run(dir_, path)),
              "$scope module s $end\n"
              "$var wire 2 " + Id(12) + " b [0:1] $end\n"
              "$var wire 1 " + Id(13) + " b [0] $end\n"
              "$var wire 3 " + Id(14) + " c [2:4] $end\n"
              "$var wire 1 " + Id(15) + " c [3] $end\n"
              "$var wire 3 " + Id(16) + " d [5:3] $end\n"
              "$upscope $end\n");
    // Eleven idcodes from the file plus five groups give 16.
    EXPECT_EQ(c.rec.max_idcode, 16);
}

// Bus elements at the top level, last in the hierarchy, are written before
// the end of the definitions by every writer and mode that groups them.
TEST_F(VcdTree, ABusGroupLastInTheHierarchyIsWritten) {
    TreeBuilder t;
    t.scope("s").var(V("x", qwaxgen::kVarWire, 1)).up();
    // These elements sit outside any scope and nothing follows them, neither another var nor an
    // upscope, so the open group has to be written out when the hierarchy ends.
    t.var(V("b[0]", qwaxgen::kVarWire, 2)).var(V("b[1]", qwaxgen::kVarWire, 3));
    const std::string path = WriteFile(dir_, {t.build()});
    // The rows cover the plain writer, the same writer merging scopes with records kept (0x4000
    // with 0x40), and the extended writer.
    const struct {
        uint32_t flags;
        qwaxTreeCBFunc writer;
    } cases[] = {
        {0x400, &qwrObject::WriteTreeInVcdFmt},
        {0x400 | 0x4000 | 0x40, &qwrObject::WriteTreeInVcdFmt},
        {0x400, &qwrObject::WriteTreeInVcdExtFmt},
    };
    for (const auto& k : cases) {
        Conversion c;
        c.rec.flags = k.flags;
        c.writer = k.writer;
        const std::string text = c.Run(dir_, path);
        EXPECT_NE(text.find("$var wire 1 ! x $end\n"), std::string::npos) << std::hex << k.flags << text;
        // The file's largest idcode is 3, so the group gets 4. A group that is missing gives npos,
        // which is larger than any position, so the comparison below fails in that case as well.
        const size_t group = text.find("$var wire 2 " + Id(4) + " b [0:1] $end\n");
        EXPECT_LT(group, text.find("$enddefinitions $end\n")) << std::hex << k.flags << text;
    }
}

// Splitting makes 1-bit vars of the bits of vectors only: a real and a
// 1-bit integer of four bytes are one value each and keep their lines and
// idcodes, whatever range their records give.
TEST_F(VcdTree, SplittingLeavesRealsAndWholeNumbersWhole) {
    // The real "w" has a record range of 63:0, which by range alone would look like a 64-bit
    // vector to split; its type has to win over the range.
    TreeBuilder t;
    t.scope("a")
        .var(V("r", qwaxgen::kVarReal, 1, 0, 0, 3))
        .var(V("n", qwaxgen::kVarInteger, 2, 0, 0, 2))
        .var(V("w", qwaxgen::kVarReal, 3, 63, 0, 3))
        .var(V("data[1:0]", qwaxgen::kVarWire, 4, 1, 0))
        .up();
    const std::string path = WriteFile(dir_, {t.build()});
    Conversion c;
    c.rec.flags = 0x100;
    EXPECT_EQ(Body(c.Run(dir_, path)),
              "$scope module a $end\n"
              "$var real 64 ! r $end\n"
              "$var integer 32 \" n $end\n"
              "$var real 64 # w $end\n"
              "$var wire 1 " + Id(5) + " data[1] $end\n"
              "$var wire 1 " + Id(6) + " data[0] $end\n"
              "$upscope $end\n");
    // The two bits of "data" are numbered 5 and 6 above the largest idcode 4. A total of 6 also
    // shows that no idcodes were set aside for the unsplit vars.
    EXPECT_EQ(c.rec.max_idcode, 6);
}

// The two blanks stand between the idcode and the base name. The elements run downwards, so the
// range is [1:0], and '#' is idcode 3, the first above the file's 2.
TEST_F(VcdTree, GroupsWithOneIndexKeptGetTwoBlanks) {
    TreeBuilder t;
    t.scope("s").var(V("b[1]", qwaxgen::kVarWire, 1)).var(V("b[0]", qwaxgen::kVarWire, 2)).up();
    EXPECT_EQ(Body(Convert({t.build()}, 0x400 | 0x20)),
              "$scope module s $end\n$var wire 2 #  b [1:0] $end\n$upscope $end\n");
}

// Two trees with the same top scope, the second one's top holding a nested
// scope between two runs of vars.
std::vector<qwaxgen::Tree> TwoTrees() {
    // Idcodes are unique across the two trees, so the code on a merged line tells which record it
    // came from.
    TreeBuilder a, b;
    a.scope("top").var(V("x", qwaxgen::kVarWire, 1)).scope("sub").var(V("s", qwaxgen::kVarWire, 2)).up().up();
    b.var(V("rootvar", qwaxgen::kVarWire, 5))
        .scope("top")
        .var(V("y", qwaxgen::kVarWire, 3))
        .scope("sub")
        .var(V("t", qwaxgen::kVarWire, 6))
        .up()
        .var(V("z", qwaxgen::kVarWire, 4))
        .up();
    return {a.build(), b.build()};
}

// Scopes of the same path become one scope, with its vars gathered ahead of its child scopes: "z"
// comes after "sub" in the second tree but is written before it. The var "rootvar" precedes "top"
// in its own tree, yet its line follows the merged scope.
TEST_F(VcdTree, MergedScopesKeepingRecords) {
    EXPECT_EQ(Body(Convert(TwoTrees(), 0x4000 | 0x40)),
              "$scope module top $end\n"
              "$var wire 1 ! x $end\n"
              "$var wire 1 # y $end\n"
              "$var wire 1 $ z $end\n"
              "$scope module sub $end\n"
              "$var wire 1 \" s $end\n"
              "$var wire 1 & t $end\n"
              "$upscope $end\n"
              "$upscope $end\n"
              "$var wire 1 % rootvar $end\n");
}

// Without 0x40, and with a walk that delivers scopes alone, the vars have to be fetched from their
// blocks again. The expected text equals that of the previous test: both roads must give the same
// order and grouping.
TEST_F(VcdTree, MergedScopesReadingTheirVarBlocksAgain) {
    EXPECT_EQ(Body(Convert(TwoTrees(), 0x4000, Walk::ScopesOnly)),
              "$scope module top $end\n"
              "$var wire 1 ! x $end\n"
              "$var wire 1 # y $end\n"
              "$var wire 1 $ z $end\n"
              "$scope module sub $end\n"
              "$var wire 1 \" s $end\n"
              "$var wire 1 & t $end\n"
              "$upscope $end\n"
              "$upscope $end\n"
              "$var wire 1 % rootvar $end\n");
}

// The vars of a scope (or of the tree's top) that follow a subtree left out
// (hidden, or a Method_Root subtree with that option) are kept when the var
// blocks are read again, as when the records are kept.
TEST_F(VcdTree, MergedVarsAfterALeftOutSubtreeAreKept) {
    // Used twice, once inside "top" and once beside it, so that vars following a skipped subtree
    // are tested at both levels.
    qwaxgen::Scope hidden;
    hidden.name = "h";
    hidden.flags = qwaxgen::kScopeHidden;
    TreeBuilder t;
    t.scope("top")
        .var(V("a", qwaxgen::kVarWire, 1))
        .scope(hidden)
        .var(V("x", qwaxgen::kVarWire, 2))
        .up()
        .var(V("b", qwaxgen::kVarWire, 3))
        .scope("Method_Root")
        .var(V("m", qwaxgen::kVarWire, 4))
        .up()
        .var(V("c", qwaxgen::kVarWire, 5))
        .up()
        .scope(hidden)
        .var(V("z", qwaxgen::kVarWire, 6))
        .up()
        .var(V("after", qwaxgen::kVarWire, 7));
    // The codes '!', '#' and '%' are idcodes 1, 3 and 5. The hidden vars with idcodes 2 and 6 must
    // not appear in any row.
    const std::string top = "$scope module top $end\n$var wire 1 ! a $end\n$var wire 1 # b $end\n$var wire 1 % c $end\n";
    struct Row {
        uint32_t flags;
        Walk walk;
        std::string want;
    };
    // Two ways of getting the vars, each without and with 0x1000. The wanted text depends on that
    // option alone, so rows that differ in the walk share it.
    const Row rows[] = {
        {0x4000 | 0x40, Walk::ScopesAndVars,
         "$var wire 1 ' after $end\n" + top + "$scope module Method_Root $end\n$var wire 1 $ m $end\n$upscope $end\n$upscope $end\n"},
        {0x4000, Walk::ScopesOnly,
         "$var wire 1 ' after $end\n" + top + "$scope module Method_Root $end\n$var wire 1 $ m $end\n$upscope $end\n$upscope $end\n"},
        {0x4000 | 0x40 | 0x1000, Walk::ScopesAndVars, "$var wire 1 ' after $end\n" + top + "$upscope $end\n"},
        {0x4000 | 0x1000, Walk::ScopesOnly, "$var wire 1 ' after $end\n" + top + "$upscope $end\n"},
    };
    for (const Row& row : rows) {
        const std::string text = Convert({t.build()}, row.flags, row.walk);
        // A var line precedes the first scope line here, so the text is cut right after the
        // timescale section. The marker is 9 characters long, which is the offset added below, and
        // the comparison then runs to the very end of the output.
        const size_t from = text.find("1ns\n$end\n");
        ASSERT_NE(from, std::string::npos) << text;
        EXPECT_EQ(text.substr(from + 9), row.want + "$enddefinitions $end\n") << std::hex << row.flags;
    }
}

// The depth limit must hold both for the folded name prefix and for scopes that are really
// written; scopes past it are skipped with a warning and the conversion still completes.
TEST_F(VcdTree, NestingBeyondTheLimitIsLeftOut) {
    // 600 nested generate scopes folded, then 600 nested modules written.
    for (uint8_t type : {kGenerate, qwaxgen::kScopeModule}) {
        TreeBuilder t;
        // One var per level, with idcode i + 1, so the idcode tells the depth of a var: idcode 600
        // is in the innermost scope.
        for (int i = 0; i < 600; ++i) t.scope("s" + std::to_string(i), type).var(V("v", qwaxgen::kVarWire, i + 1));
        for (int i = 0; i < 600; ++i) t.up();
        Messages m;
        // The product adds 0x4000 for the module pass alone, so that pass also exercises the
        // merged scope tree.
        const std::string text = Convert({t.build()}, 0x10000 | 0x4000 * (type == qwaxgen::kScopeModule));
        EXPECT_TRUE(m.Warned("Scopes nested deeper than 511 levels are not dumped into vcd.\n")) << int{type};
        EXPECT_NE(text.find("$enddefinitions $end\n"), std::string::npos);
        // 600 is 36 + 6 * 94, so its code is "D&". The blanks on both sides make the search match
        // a complete field of a var line and not a part of another text.
        EXPECT_EQ(text.find(" " + Id(600) + " "), std::string::npos);
    }
}


// The table of written idcodes is made when the file is native and 0x40 is off; in the other three
// combinations the pointer must stay null.
TEST_F(VcdTree, NativeFilesRecordTheWrittenIdcodes) {
    TreeBuilder t;
    // "alias" shares idcode 1 with "a", and "ev" has type 42, which gets no var line, so four vars
    // leave two idcodes to record.
    t.scope("top").var(V("a", qwaxgen::kVarWire, 1)).var(V("alias", qwaxgen::kVarWire, 1)).var(V("ev", 42, 2))
        .var(V("b", qwaxgen::kVarWire, 3)).up();
    for (bool native : {false, true}) {
        for (uint32_t flags : {0u, 0x40u}) {
            qwaxgen::Header20 h;
            // This flush header field is what makes the file native for the test; it is set in
            // both passes so that neither relies on the header's default.
            h.flush().set(qwaxgen::hdr_flush::has_vhdl_gate, native ? 1 : 0);
            const std::string path = WriteFile(dir_, {t.build()}, h);
            Conversion c;
            c.rec.flags = flags;
            c.Run(dir_, path);
            if (native && flags == 0) {
                ASSERT_NE(c.rec.written_var_ht, nullptr);
                // The table counts distinct idcodes, not vars: a second var with idcode 1 must not
                // add an entry.
                EXPECT_EQ(sysHashCount(c.rec.written_var_ht), 2);  // idcodes 1 and 3
            } else {
                EXPECT_EQ(c.rec.written_var_ht, nullptr) << native << flags;
            }
        }
    }
}

}  // namespace
