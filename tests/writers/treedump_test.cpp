// The terse tree printer: a walk of a qwaxgen hierarchy with both finds and
// the details option, its data types, and records handed to it directly
// (a bad bytes-per-bit code, an upscope with nothing open, unknown types,
// nesting past the client record's names).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qwrDumpTree.h"
#include "writers/vcdump_fixture.h"

namespace {

using namespace qwaxgen;
using dumptest::Fmt;

// Runs f with stdout and stderr captured and returns what went to stdout; stderr is handed over
// only when err is given. An ASSERT inside f returns from f alone, so the lines after the call
// still run.
std::string Out(const std::function<void()>& f, std::string* err = nullptr) {
    qwrtest::CaptureStd cap;
    f();
    cap.Stop();
    if (err != nullptr) *err = cap.err();
    return cap.out();
}

std::string Details(int id, const char* name, int l, int r, const char* type, int dt, int bpb, const char* dir) {
    // The table is indexed by bpb without a check, so a caller passes 0 to 3; the record with code
    // 7 below is expected to print no details line at all.
    static const char* const kBpb[] = {"QWAX_BYTES_PER_BIT_1B", "QWAX_BYTES_PER_BIT_2B", "QWAX_BYTES_PER_BIT_4B",
                                       "QWAX_BYTES_PER_BIT_8B"};
    return Fmt("  <Var> idcode:%d name:%s l:%d r:%d type:%s dtidcode:%d bpb:%s dir:%s\n", id, name, l, r, type, dt,
               kBpb[bpb], dir);
}

TEST(TreeDump, WalkWithFindsAndDetails) {
    dumptest::DumpFile f;
    f.Tree({}, [](TreeBuilder& t) {
        t.data_type(DtEnum(300, {"S0", "S1"}));
        t.data_type(DtIntRange(301, -2, 5));
        Scope top;
        top.name = "top";
        top.second = "work.top";
        t.scope(top);
        Var a = dumptest::MakeVar("a", 5, kVarWire, 3, 0);
        a.direction = 1;
        t.var(a);
        t.scope("b1", 3);
        Var r = dumptest::MakeVar("r", 6, kVarReg, 0, 0, 1);
        r.direction = 2;
        t.var(r);
        t.up();
        t.var(dumptest::MakeVar("n", 7, kVarInteger, 31, 0));
        t.up();
    });
    f.vc().begin_session(0, 10);
    f.vc().end_session();
    f.Open();
    DumpTreeCBData d{};
    d.find_name = const_cast<char*>("r");
    d.find_idcode = 5;
    d.options = QWR_DUMP_TREE_VAR_DETAILS;
    const std::string a = Details(5, "a", 3, 0, "wire", 0, 0, "input");
    const std::string r = Details(6, "r", 0, 0, "reg", 0, 1, "output");
    // The idcode find (5) prints the path, the details and a blank line, and the details option
    // then prints the same details again, so a stands twice. The name find ("r") prints just path
    // and idcode, so r's details come once, from the option. n matches neither find.
    const std::string want = "BeginTree\n<Scope> name(module):top(work.top) type:module\ntop.a\n" + a + "\n" + a +
                             "<Scope> name:b1 type:begin\ntop.b1.r ---> idcode = 6\n" + r + "<Upscope>\n\n" +
                             Details(7, "n", 31, 0, "integer", 0, 0, "implicit") + "<Upscope>\n\n" +
                             // the fixture's own empty scope behind ours
                             "<Scope> name:top type:module\n<Upscope>\n\nEndTree\n\n";
    const std::string got = Out([&] { ASSERT_EQ(f.obj()->qwrReadScopeVarTree2(qwrObject::DumpTreeCBFunc, &d), 0); });
    EXPECT_EQ(got, want);
    // Each scope record of the walk had its upscope, so the count is back at zero and d can serve
    // the next calls.
    EXPECT_EQ(d.scope_count, 0);
    unsigned blk = 0;
    EXPECT_EQ(Out([&] { ASSERT_EQ(f.obj()->qwrReadDataTypeDefByBlkIdx2(qwrObject::DumpTreeCBFunc, &d, blk), 0); }),
              "\t Enum data type: idcode     = 300\n\t Enum data type: numLiteral = 2\n\t arrLiteral[0] = S0\n"
              "\t arrLiteral[1] = S1\n\t End of Enum data type.\n"
              "\t Int data type: idcode     = 301\n\t Int data type: leftBound  = -2\n"
              "\t Int data type: rightBound = 5\n\t End of Int data type.\n");
}

TEST(TreeDump, RecordsHandedDirectly) {
    DumpTreeCBData d{};
    d.find_idcode = 9;
    qwaxTreeCBDataVar v{};
    char name[] = "x";
    v.name = name;
    v.idcode = 9;
    v.type = 41;
    v.bytes_per_bit = 2;
    // Type 41 shows as unknown; a bad bytes-per-bit code only warns.
    EXPECT_EQ(Out([&] { qwrObject::DumpTreeCBFunc(QWAX_TCB_VAR, &d, &v); }),
              "x\n" + Details(9, "x", 0, 0, "unknown", 0, 2, "implicit") + "\n");
    // 7 lies past the four known codes: the find still prints its path line and the blank line,
    // while the warning on stderr takes the place of the details.
    v.bytes_per_bit = 7;
    std::string err;
    EXPECT_EQ(Out([&] { qwrObject::DumpTreeCBFunc(QWAX_TCB_VAR, &d, &v); }, &err), "x\n\n");
    EXPECT_EQ(err, "*WARN* __DumpVar(): invalid varId->bytes_per_bit(7).\n");
    // An upscope with nothing open; unknown types.
    EXPECT_EQ(Out([&] { qwrObject::DumpTreeCBFunc(QWAX_TCB_UPSCOPE, &d, nullptr); }), "<Upscope>\n\n");
    EXPECT_EQ(d.scope_count, 0);
    // The two calls give one line between them: one type passes without a word and the other is
    // reported.
    EXPECT_EQ(Out([&] {
                  qwrObject::DumpTreeCBFunc(QWAX_TCB_STRUCT_BEGIN, &d, nullptr);
                  qwrObject::DumpTreeCBFunc(QWAX_TCB_SCALE_UNIT, &d, nullptr);
              }),
              "qwrObject::DumpTreeCBFunc: unknown type(24).\n");
    // 600 nested scopes: the names past the record's 524 are not stored.
    qwaxTreeCBDataScope s{};
    char sname[] = "s";
    s.name = sname;
    v.bytes_per_bit = 0;
    v.type = kVarWire;
    // The captured text is thrown away; the capture just keeps 600 scope lines out of the test's
    // own output.
    Out([&] {
        for (int k = 0; k < 600; ++k) qwrObject::DumpTreeCBFunc(QWAX_TCB_SCOPE, &d, &s);
    });
    // The count follows all 600 scopes although names are kept for fewer, so the path below has
    // 600 parts: 524 of "s." and then 76 of "?.".
    EXPECT_EQ(d.scope_count, 600);
    std::string path;
    for (int k = 0; k < 600; ++k) path += k < QWR_DUMP_TREE_MAX_SCOPES ? "s." : "?.";
    EXPECT_EQ(Out([&] { qwrObject::DumpTreeCBFunc(QWAX_TCB_VAR, &d, &v); }),
              path + "x\n" + Details(9, "x", 0, 0, "wire", 0, 0, "implicit") + "\n");
}

}  // namespace
