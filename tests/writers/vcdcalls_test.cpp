// The writers called record by record (brackets, SV structs, unbalanced
// upscopes, the data-type marks) and the limits of the conversion's tables:
// data-type idcode 65,535, idcodes past the registered largest one, made
// idcodes near INT32_MAX, a second file of another abstract-counter suffix.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "file/qwrVar.h"
#include "load/qwrRealObject.h"
#include "qwaxgen_composite.h"
#include "writers_test_util.h"

namespace {

using namespace writerstest;
using qwaxgen::TreeBuilder;

// Fixture for driving the tree writers by hand. SetUp opens a small real file (idcodes 1 and 5),
// because the writers need an open object. The tests then send records of their own, so the file's
// own tree is not what gets written. In the output idcode 1 prints as "!", 2 as a double quote and
// 5 as "%".
class VcdCalls : public ::testing::Test {
protected:
    void SetUp() override {
        TreeBuilder t;
        t.scope("top").var("a", qwaxgen::kVarWire, 1).var("b", qwaxgen::kVarWire, 5).up();
        path_ = WriteFile(dir_, {t.build()});
        obj_ = qwrObject::qwrOpen3(const_cast<char*>(path_.c_str()));
        ASSERT_NE(obj_, nullptr);
        out_ = dir_.file("calls.vcd");
    }
    // Runs even when the assertion in SetUp failed, hence the null check. Several tests have
    // already released rec_ themselves, so the release has to cope with a second call and with a
    // record that was never registered.
    void TearDown() override {
        qwax2vcdReleaseArgRec(&rec_);
        if (obj_ != nullptr) obj_->qwrClose();
        qwrObject::DestroyTaskCenterObj();
    }
    // Registers the record with the flags and opens the output.
    void Start(uint32_t flags) {
        // The record is registered by address and read again on later calls: tests change
        // max_idcode or expand_enum after Start and the writers follow the new values.
        rec_.flags = flags;
        obj_->qwrRegisterQwax2vcdArgRec(&rec_);
        // A failed ASSERT in a helper leaves only the helper; the test body would still go on from
        // here.
        ASSERT_EQ(obj_->OpenVcd(const_cast<char*>(out_.c_str()), 0), 0);
    }
    // Closes before reading, since text may still sit in the writer's buffer. The result is the
    // whole output file, not just what was added since an earlier read.
    std::string Finish() {
        obj_->CloseVcd();
        return qwrtest::ReadFile(out_);
    }
    // Plays the part of the tree reader: the object goes in as the client data and the record as
    // an untyped pointer. Nothing checks that the record's struct matches the type, so the caller
    // must pair them; records without data are sent as nullptr.
    char Send(qwaxTreeCBType type, void* record, qwaxTreeCBFunc writer = &qwrObject::WriteTreeInVcdFmt) {
        return writer(type, obj_, record);
    }
    // The record keeps the caller's name pointer, not a copy, so the name must outlive it; that is
    // why the tests hold their names in local arrays. The scope type is shifted into its place in
    // the flags: type 0 prints as module, type 1 as task.
    static qwaxTreeCBDataScope ScopeRec(char* name, unsigned type = 0, uint32_t more = 0) {
        qwaxTreeCBDataScope s{};
        s.name = name;
        s.flags = (type << QWAX_SCOPE_TYPE_SHIFT) | more;
        return s;
    }
    // Type 15 is written as a wire. Both bit bounds count, so the width is their distance plus
    // one: the default 0 and 0 gives 1 bit, 3 and 0 gives 4. As in ScopeRec, the name is only
    // pointed to. Fields not set here are zero.
    static qwaxTreeCBDataVar VarRec(char* name, int idcode, uint8_t type = 15, int l = 0, int r = 0) {
        qwaxTreeCBDataVar v{};
        v.name = name;
        v.idcode = idcode;
        v.type = type;
        v.lbitnum = l;
        v.rbitnum = r;
        return v;
    }

    // Declared first, so the variable is set before SetUp opens a file and is restored only after
    // the other members are gone.
    qwrtest::ScopedEnv quiet_{"QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG", "1"};
    qwrtest::TempDir dir_;
    std::string path_, out_;
    qwrObject* obj_ = nullptr;
    // The object works on this record through its address, so it has to stay in place until
    // TearDown has released its tables and closed the object.
    qwax2vcdArgRec rec_{};
};

TEST_F(VcdCalls, BracketsUnbalancedUpscopesAndTheEndOfATree) {
    Start(0);
    Messages m;
    char top[] = "top", inner[] = "inner", st[] = "st", v[] = "v";
    qwaxTreeCBDataScope s1 = ScopeRec(top), s2 = ScopeRec(inner, 1);
    Send(QWAX_TCB_BEGIN_TREE, nullptr);
    // The stray upscope must not lower the depth either: if it did, the end of the tree would
    // count one open scope too few and one closing line would be missing.
    Send(QWAX_TCB_UPSCOPE, nullptr);  // at depth 0: reported, nothing written
    EXPECT_TRUE(m.Warned("Scope/Upscope number mismatch is found at the QWAX. The mismatched upscope is ignored. \n"));
    EXPECT_TRUE(m.Warned("This QWAX might be invalid, please re-generate it with latest tool version.\n"));
    Send(QWAX_TCB_SCOPE, &s1);
    qwaxTreeCBDataStructBegin b{st, 2, 12, 0};  // a supply-net struct: written by its plain name
    Send(QWAX_TCB_STRUCT_BEGIN, &b);
    qwaxTreeCBDataVar var = VarRec(v, 1);
    Send(QWAX_TCB_VAR, &var);
    Send(QWAX_TCB_STRUCT_END, nullptr);
    Send(QWAX_TCB_SCOPE, &s2);
    // Two scopes still open at the end of the tree: two upscope lines.
    Send(QWAX_TCB_END_TREE, nullptr);
    Send(QWAX_TCB_END_ALL_TREE, nullptr);
    // Of the three upscope lines the first comes from the end of the struct; the other two are
    // added at the end of the tree for inner and top.
    EXPECT_EQ(Finish(),
              "$scope module top $end\n$scope fork st $end\n$var wire 1 ! v $end\n$upscope $end\n"
              "$scope task inner $end\n$upscope $end\n$upscope $end\n$enddefinitions $end\n");
}

// Packed structs and unions get the prefix \sv_, while the supply-net struct (type 12) keeps its
// plain name under both flag values. The 1,100-character name must come out whole.
TEST_F(VcdCalls, SvStructsAreScopesOfTheirOwn) {
    for (uint32_t flags : {0u, 0x80u}) {
        Start(flags);
        char top[] = "top", p[] = "p", u[] = "u", sn[] = "sn", x[] = "x";
        std::string longname(1100, 'q');
        qwaxTreeCBDataScope s = ScopeRec(top);
        qwaxTreeCBDataStructBegin packed{p, 1, 11, 0}, uunion{u, 1, 15, 0}, supply{sn, 1, 12, 0},
            big{longname.data(), 1, 10, 0};
        qwaxTreeCBDataVar v = VarRec(x, 1);
        const qwaxTreeCBFunc sv = &qwrObject::WriteTreeInSVFmt;
        Send(QWAX_TCB_BEGIN_TREE, nullptr, sv);
        Send(QWAX_TCB_SCOPE, &s, sv);
        Send(QWAX_TCB_STRUCT_BEGIN, &packed, sv);
        Send(QWAX_TCB_VAR, &v, sv);
        Send(QWAX_TCB_STRUCT_END, nullptr, sv);
        Send(QWAX_TCB_STRUCT_BEGIN, &uunion, sv);
        Send(QWAX_TCB_STRUCT_END, nullptr, sv);
        Send(QWAX_TCB_STRUCT_BEGIN, &supply, sv);
        Send(QWAX_TCB_STRUCT_END, nullptr, sv);
        Send(QWAX_TCB_STRUCT_BEGIN, &big, sv);
        Send(QWAX_TCB_STRUCT_END, nullptr, sv);
        Send(QWAX_TCB_UPSCOPE, nullptr, sv);
        Send(QWAX_TCB_END_ALL_TREE, nullptr, sv);
        // With flag 0x80 the prefixed names are followed by two spaces. A name that starts with a
        // backslash is an escaped identifier in Verilog, which runs up to the next white space.
        // The plain name sn has one space in both passes.
        const std::string end = flags ? "  $end\n" : " $end\n";
        EXPECT_EQ(Finish(), "$scope module top $end\n$scope fork \\sv_p" + end + "$var wire 1 ! x $end\n$upscope $end\n"
                            "$scope fork \\sv_u" + end + "$upscope $end\n$scope fork sn $end\n$upscope $end\n"
                            "$scope fork \\sv_" + longname + end + "$upscope $end\n$upscope $end\n$enddefinitions $end\n")
            << flags;
        // The next pass registers the same record again and reopens the same path. Its expected
        // text holds only its own lines, so opening must start the file afresh.
        qwax2vcdReleaseArgRec(&rec_);
    }
}

TEST_F(VcdCalls, DataTypeMarksTurnVhdlVarsIntoIntegers) {
    Start(0x8000);
    Messages m;
    char top[] = "top", a[] = "a", b[] = "b", c[] = "c", d[] = "d";
    qwaxTreeCBDataScope s = ScopeRec(top);
    Send(QWAX_TCB_BEGIN_TREE, nullptr);
    Send(QWAX_TCB_SCOPE, &s);
    // The last data-type idcode has its mark like any other.
    qwaxTreeCBDataInt range{65535, 0, 7};
    // Data-type records come before the vars that refer to them, because a var is checked against
    // the marks at the moment it is written. With 65535 as an index, the marks need 65,536
    // entries.
    Send(QWAX_TCB_DT_INT, &range);
    qwaxTreeCBDataEnum e{700, 0, nullptr, 0};
    Send(QWAX_TCB_DT_ENUM, &e);
    qwaxTreeCBDataVar v1 = VarRec(a, 1, 32), v2 = VarRec(b, 5, 33), v3 = VarRec(c, 1, 32), v4 = VarRec(d, 5, 32, 1, 0);
    // Four cases: a has a marked integer range and b a marked enum, so both become integers. The
    // type of c was never marked, but its bytes_per_bit of 2 makes it an integer with another
    // warning. d has neither, so it stays a 2-bit wire and its value changes are reported as not
    // convertible.
    v1.dtidcode = 65535;
    v2.dtidcode = 700;
    v3.dtidcode = 41;
    v3.bytes_per_bit = 2;
    v4.dtidcode = 9;
    Send(QWAX_TCB_VAR, &v1);
    Send(QWAX_TCB_VAR, &v2);
    Send(QWAX_TCB_VAR, &v3);
    Send(QWAX_TCB_VAR, &v4);
    Send(QWAX_TCB_UPSCOPE, nullptr);
    Send(QWAX_TCB_END_ALL_TREE, nullptr);
    EXPECT_EQ(Body(Finish()), "$scope module top $end\n$var integer 32 ! a $end\n$var integer 32 % b $end\n"
                              "$var integer 32 ! c $end\n$var wire 2 % d $end\n$upscope $end\n");
    EXPECT_TRUE(m.Warned("User defined integer variable a has been converted to 32 bits vcd integer.\n"));
    EXPECT_TRUE(m.Warned("VHDL integer variable c has been converted to 32 bits vcd integer.\n"));
    EXPECT_TRUE(m.Warned("Value changes of signal \"d\" can not be converted to VCD format.\n"));
    // The marked vars' records carry the integer mark; the end of all trees
    // released the marks.
    auto* real = static_cast<qwrRealObject*>(obj_);
    ASSERT_NE(real->GetVarPtrByVarIdcode(1), nullptr);
    EXPECT_NE(real->GetVarPtrByVarIdcode(1)->inf2 & QWR_VAR_INF2_VCD_INTEGER, 0u);
    EXPECT_EQ(rec_.dt_marks, nullptr);
}

TEST_F(VcdCalls, IdcodesPastTheTablesAreNotRecordedOrDeclared) {
    Start(0x400);
    Messages m;
    // The largest idcode comes from the opened file, whose vars have idcodes 1 and 5. It sets the
    // limit that the idcodes below go past.
    ASSERT_EQ(rec_.max_idcode, 5);
    char top[] = "top", far[] = "far", neg[] = "neg";
    qwaxTreeCBDataScope s = ScopeRec(top);
    Send(QWAX_TCB_SCOPE, &s);
    // The two are treated differently: 6000 is beyond the table but still a valid idcode, so its
    // var is declared under its own identifier; -3 is no idcode at all, so its var is warned about
    // and left out.
    qwaxTreeCBDataVar v1 = VarRec(far, 6000), v2 = VarRec(neg, -3);
    Send(QWAX_TCB_VAR, &v1);
    Send(QWAX_TCB_VAR, &v2);
    Send(QWAX_TCB_UPSCOPE, nullptr);
    EXPECT_EQ(Body(Finish()), "$scope module top $end\n$var wire 1 " + Id(6000) + " far $end\n$upscope $end\n");
    EXPECT_TRUE(m.Warned("The var neg has no valid idcode (-3).\n")) << m.all;
    // Neither var may leave a trace in the table of dumped idcodes; a stray write for 6000 or -3
    // must not show up in the entries 1 to 5.
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(rec_.dumped_idcodes[i], 0);
}

TEST_F(VcdCalls, MadeIdcodesStopAtTheLargestIdcode) {
    Start(0x100);
    Messages m;
    // Set after Start, so that nothing done there can replace it. Two idcodes remain, INT_MAX - 1
    // and INT_MAX. The 4 bits of d do not fit and are refused as a whole without using any up, so
    // the 2 bits of e still get both.
    rec_.max_idcode = INT_MAX - 2;
    char d[] = "d[3:0]", e[] = "e[1:0]";
    qwaxTreeCBDataVar v1 = VarRec(d, 1, 15, 3, 0), v2 = VarRec(e, 5, 15, 1, 0);
    Send(QWAX_TCB_VAR, &v1);  // needs four: refused
    Send(QWAX_TCB_VAR, &v2);  // two fit
    EXPECT_EQ(Finish(), "$var wire 1 " + Id(INT_MAX - 1) + " e[1] $end\n$var wire 1 " + Id(INT_MAX) + " e[0] $end\n");
    EXPECT_EQ(rec_.max_idcode, INT_MAX);
    EXPECT_TRUE(m.Warned("No idcodes are left for the 4 bits of the var of idcode 1.\n")) << m.all;
    // The release must come before the record is overwritten with a fresh one, or the pointers to
    // its tables would be lost.
    qwax2vcdReleaseArgRec(&rec_);

    // A bus group with no idcode left is not declared.
    rec_ = qwax2vcdArgRec{};
    Start(0x400);
    // The bits b[0] and b[1] would be joined into one bus b, which needs a made idcode of its own.
    // With the counter already at INT_MAX there is none, and the bits are not written singly
    // instead.
    rec_.max_idcode = INT_MAX;
    char s[] = "s", b0[] = "b[0]", b1[] = "b[1]";
    qwaxTreeCBDataScope scope = ScopeRec(s);
    qwaxTreeCBDataVar g0 = VarRec(b0, 1), g1 = VarRec(b1, 5);
    Send(QWAX_TCB_SCOPE, &scope);
    Send(QWAX_TCB_VAR, &g0);
    Send(QWAX_TCB_VAR, &g1);
    Send(QWAX_TCB_UPSCOPE, nullptr);
    EXPECT_EQ(Finish(), "$scope module s $end\n$upscope $end\n");
    EXPECT_TRUE(m.Warned("No idcode is left for the bus b; it is not dumped into vcd.\n")) << m.all;
}

TEST_F(VcdCalls, VarLinesByTypeAndFileType) {
    Start(0);
    // One call of WriteVarInVcdFmt: the var's fields and the file type that go in, and the exact
    // line and warning that must come out.
    struct Row {
        uint8_t type;
        uint16_t dt;
        uint8_t bpb;
        int file_type;
        int left, right;
        std::string line;     // "" for none
        std::string warning;  // "" for none
    };
    // The line can depend on more than the var type. Type 0 is an event for file type 0 and a wire
    // for file type 1, while for file type 14 the data type decides: 8 gives a wire, 9 an event.
    // For type 1, bytes_per_bit sets the size: 1 gives 16 bits, 3 gives 64. In the last row the
    // bounds 0 and 0x200000 make 2,097,153 bits, one more than 0x200000.
    const std::vector<Row> rows = {
        {0, 0, 0, 0, 0, 0, "$var event 1 ! v $end\n", ""},
        {0, 0, 0, 1, 0, 0, "$var wire 1 ! v $end\n", ""},
        {0, 8, 0, 14, 0, 0, "$var wire 1 ! v $end\n", ""},
        {0, 9, 0, 14, 0, 0, "$var event 1 ! v $end\n", ""},
        {1, 0, 1, 0, 0, 0, "$var integer 16 ! v $end\n", ""},
        {1, 0, 3, 0, 0, 0, "$var integer 64 ! v $end\n", ""},
        {3, 0, 3, 0, 5, 0, "$var real 64 ! v $end\n", ""},
        {17, 0, 0, 0, 3, 0, "$comment $var memory 4 ! v $end\n", ""},
        {37, 0, 0, 0, 0, 0, "$comment $var memory_range 1 ! v $end\n", ""},
        {24, 255, 0, 0, 0, 0, "$var wreal 1 ! v $end\n", ""},
        {24, 3, 0, 0, 0, 0, "$var unknown_var_type 1 ! v $end\n", ""},
        {21, 0, 0, 0, 0, 0, "$var reg 1 ! v $end\n", ""},
        {50, 0, 0, 0, 0, 0, "", ""},
        {48, 0, 0, 0, 0, 0, "", "Var type(QWAX_VT_MDA) of 'v' is unsupported.\nIt will expand to signal array.\n"},
        {118, 0, 0, 1, 0, 0, "", "Var type(QWAX_VT_QUORBIT_VOLTAGE) of 'v' is unsupported.\n"},
        {73, 0, 0, 1, 0, 0, "", "Var type(QWAX_VT_QUORBIT_AVERAGE_RMS_CURRENT) of 'v' is unsupported.\n"},
        {15, 0, 0, 0, 0, 0x200000, "",
         "The bit_size(2097153) of this var is greater than QWAX_MAX_BIT_SIZE.\nThis var is not dumped into vcd.\n"},
    };
    auto* real = static_cast<qwrRealObject*>(obj_);
    // The output stays open and grows over all rows; this offset marks where the current row's
    // text begins.
    size_t at = 0;
    for (const Row& row : rows) {
        // A new collector for each row, so that the exact comparison below also proves that rows
        // with an empty warning stay silent.
        Messages m;
        char name[] = "v";
        qwaxTreeCBDataVar v = VarRec(name, 1, row.type, row.left, row.right);
        v.dtidcode = row.dt;
        v.bytes_per_bit = row.bpb;
        real->WriteVarInVcdFmt(&v, static_cast<qwaxFileType>(row.file_type));
        // Without the flush the row's line could still be in the buffer and the file would look
        // unchanged.
        real->FlushVcdBuf();
        const std::string text = qwrtest::ReadFile(out_);
        EXPECT_EQ(text.substr(at), row.line) << int{row.type} << " " << row.file_type;
        at = text.size();
        EXPECT_EQ(m.all, row.warning) << int{row.type};
    }
    // A var of type 41 takes its type from its extra information.
    char name[] = "p";
    // The var only points to these bytes, so they must live through the call. The 4 in the fifth
    // byte makes the var a reg; its width still comes from the bounds 1 and 0.
    uint8_t extra[8] = {0, 0, 0, 0, 4, 0, 0, 0};
    qwaxTreeCBDataVar v = VarRec(name, 1, 41, 1, 0);
    v.extra_inf = extra;
    real->WriteVarInVcdFmt(&v, qwaxFileType{});
    EXPECT_EQ(Finish().substr(at), "$var reg 2 ! p $end\n");
}

TEST_F(VcdCalls, SignalListConversionMarksIntegerVars) {
    Start(0x40 | 0x8000);
    auto* real = static_cast<qwrRealObject*>(obj_);
    real->qwrEnableDotShowOn();
    EXPECT_EQ(real->data20->show_dots, 1);
    // This callback only sets marks on the vars' records and writes no declarations, which is why
    // the output is still empty at the end.
    const qwaxTreeCBFunc mark = &qwrObject::SetIntegForVCDSignalListFlow;
    qwaxTreeCBDataEnum e{600, 0, nullptr, 0};
    Send(QWAX_TCB_DT_ENUM, &e, mark);
    char a[] = "a", b[] = "b";
    qwaxTreeCBDataVar va = VarRec(a, 1, 33), vb = VarRec(b, 5, 15);
    va.dtidcode = 600;
    vb.dtidcode = 600;
    Send(QWAX_TCB_VAR, &va, mark);
    Send(QWAX_TCB_VAR, &vb, mark);  // not a VHDL var, and expand_enum is off
    EXPECT_NE(real->GetVarPtrByVarIdcode(1)->inf2 & QWR_VAR_INF2_VCD_INTEGER, 0u);
    EXPECT_EQ(real->GetVarPtrByVarIdcode(5)->inf2 & QWR_VAR_INF2_VCD_INTEGER, 0u);
    // The same record is sent again with only this switch changed. Now the enum mark of data type
    // 600 is enough, although the var's type is 15.
    rec_.expand_enum = 1;
    Send(QWAX_TCB_VAR, &vb, mark);
    EXPECT_NE(real->GetVarPtrByVarIdcode(5)->inf2 & QWR_VAR_INF2_VCD_INTEGER, 0u);
    EXPECT_EQ(Finish(), "");
}

TEST_F(VcdCalls, AnUnfinishedMergedConversionIsReleased) {
    Start(0x4000 | 0x40);
    char top[] = "top", v[] = "v", st[] = "st";
    qwaxTreeCBDataScope s = ScopeRec(top);
    qwaxTreeCBDataVar var = VarRec(v, 1);
    qwaxTreeCBDataStructBegin b{st, 1, 12, 0};
    Send(QWAX_TCB_BEGIN_TREE, nullptr);
    Send(QWAX_TCB_SCOPE, &s);
    Send(QWAX_TCB_STRUCT_BEGIN, &b);
    Send(QWAX_TCB_VAR, &var);
    // No end of all trees: nothing is written, the release frees the tree.
    EXPECT_EQ(Finish(), "");
    EXPECT_NE(rec_.scope_nodes[0], nullptr);
    // TearDown releases the same record once more, so the pointer must be null after this call and
    // not merely freed.
    qwax2vcdReleaseArgRec(&rec_);
    EXPECT_EQ(rec_.scope_nodes[0], nullptr);
}

qwaxLogUOff Resolve(qwax2vcdArgRec*, char* name) {
    return qwaxLogUOff{{std::string(name) == "ifc_def" ? 0x1234u : 0u, 0}};
}

TEST_F(VcdCalls, ReferenceScopesAreResolved) {
    Start(0);
    rec_.resolve_ref_scopes = 1;
    rec_.ref_scope_resolver = &Resolve;
    char port[] = "port", def[] = "ifc_def";
    qwaxTreeCBDataScope s = ScopeRec(port, 33);
    s.second_name = def;
    Send(QWAX_TCB_SCOPE, &s);
    // The resolved offset is written back into the caller's own scope record, not into a copy.
    EXPECT_EQ(s.var_pos.word[0], 0x1234u);
    // No upscope line follows: closing the output does not balance open scopes, only the upscope
    // and end-of-tree records do.
    EXPECT_EQ(Finish(), "$scope module port $end\n");
}

// Start is not called here: the OZIX output is opened on its own and no argument record is
// registered, so TearDown releases an empty one.
TEST_F(VcdCalls, OzixNamesTooLongOrTooWideAreRefused) {
    const std::string ozix = dir_.file("o.ozix");
    ASSERT_EQ(obj_->OpenOzix(const_cast<char*>(ozix.c_str())), 0);
    Messages m;
    std::string long_name(1100, 'n');
    // v1 is 1 bit wide and fails by its name alone. v2 has the same long name, yet the message
    // about its 2,097,153 bits must appear as well.
    qwaxTreeCBDataVar v1 = VarRec(long_name.data(), 1, 0), v2 = VarRec(long_name.data(), 1, 0, 0x200000, 0);
    const qwaxTreeCBFunc oz = &qwrObject::WriteTreeInOzixOutFmt;
    Send(QWAX_TCB_VAR, &v1, oz);
    Send(QWAX_TCB_VAR, &v2, oz);
    obj_->CloseOzix();
    EXPECT_EQ(qwrtest::ReadFile(ozix), "");
    // (The warning callback gets the first 1,023 characters of a message.)
    EXPECT_EQ(m.all.rfind("The full name of the var nnnn", 0), 0u);
    EXPECT_TRUE(m.Warned("The bit_size(2097153) of this var is greater than QWAX_MAX_BIT_SIZE.\n"
                         "This var is not dumped into ozix file.\n"));
}

// Two files whose abstract-counter suffixes differ, converted one after
// the other in one process: each drops the vars of its own suffix.
TEST(VcdSuffix, EachFileUsesItsOwnSuffix) {
    qwrtest::ScopedEnv quiet{"QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG", "1"};
    qwrtest::TempDir dir;
    auto make = [&](const std::string& name, const std::string& suffix) {
        TreeBuilder t;
        t.scope("top").var("x_cnt", qwaxgen::kVarWire, 1).var("y_ac", qwaxgen::kVarWire, 2).up();
        qwaxgen::Header20 h;
        // Index 1 picks the second string of the area appended below, so the suffix is the one
        // passed in and "other" must be ignored.
        h.extend_close().set(qwaxgen::hdr_xclose::abstract_counter_idx, 1);
        return WriteFile(dir, {t.build()}, h, name,
                         [&](qwaxgen::File20& f) { qwaxgen::AppendStringArea(f, {"other", suffix}); });
    };
    const std::string a = make("a.qwax", "_cnt"), b = make("b.qwax", "_ac");
    // File a drops x_cnt and keeps y_ac; file b does the reverse. If the suffix of a were still in
    // force for b, b would drop x_cnt again and print y_ac.
    for (qwaxTreeCBFunc writer : {&qwrObject::WriteTreeInVcdFmt, &qwrObject::WriteTreeInVcdExtFmt}) {
        Conversion ca, cb;
        ca.writer = cb.writer = writer;
        EXPECT_EQ(Body(ca.Run(dir, a)), "$scope module top $end\n$var wire 1 \" y_ac $end\n$upscope $end\n");
        EXPECT_EQ(Body(cb.Run(dir, b)), "$scope module top $end\n$var wire 1 ! x_cnt $end\n$upscope $end\n");
    }
    Conversion oa, ob;
    oa.writer = ob.writer = &qwrObject::WriteTreeInOzixOutFmt;
    oa.ozix = ob.ozix = true;
    Messages m;
    EXPECT_EQ(oa.Run(dir, a), "");  // wires are no OZIX vars: warned, not written
    EXPECT_EQ(ob.Run(dir, b), "");
    // One warning per file shows that the suffix filter comes before the type check: the dropped
    // var of each file is not mentioned at all.
    EXPECT_EQ(m.all, "Non Ozix var, top.y_ac, has been ignored.\nNon Ozix var, top.x_cnt, has been ignored.\n");
    // This test has no fixture, so it does itself what TearDown does for the others.
    qwrObject::DestroyTaskCenterObj();
}

// Folded names at the longest the path buffers hold and one past it: a
// generate scope's name that would overflow the prefix leaves its subtree
// out; a var whose composed name would overflow is left out by itself; what
// fits exactly is written whole.
TEST_F(VcdCalls, FoldedNamesAtTheLongestAndOnePast) {
    const size_t room = QWAX2VCD_PATH_BYTES - 1;  // characters besides the terminator
    // scope_fits is about the generate name as a prefix, var_fits about the composed name: prefix,
    // dot and var name together.
    struct Row {
        const char* what;
        size_t generate;  // length of the generate scope's name
        size_t var;       // length of the var's name
        bool scope_fits, var_fits;
    };
    // The composed length is generate + 1 + var. Row one gives 1 + 1 + (room - 2) = room, which
    // just fits, and row two gives room + 1. In row three the prefix fits exactly, but even a
    // 1-character var then needs room + 2. In row four the prefix itself is one too long.
    const Row rows[] = {
        {"composed var name fills the buffer", 1, room - 2, true, true},
        {"composed var name one past", 1, room - 1, true, false},
        {"generate name fills the prefix", room, 1, true, false},
        {"generate name one past", room + 1, 1, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Start(QWAX2VCD_FOLD_GENERATE);
        Messages m;
        std::string gen(r.generate, 'g'), name(r.var, 'v');
        char top[] = "top", after[] = "after", w[] = "w";
        // Type 7 is a generate scope. With folding on it gets no scope line of its own; its name
        // goes in front of the names inside it.
        qwaxTreeCBDataScope s1 = ScopeRec(top), g = ScopeRec(gen.data(), 7);
        qwaxTreeCBDataVar var = VarRec(name.data(), 1), sibling = VarRec(w, 2);
        qwaxTreeCBDataScope s2 = ScopeRec(after);
        Send(QWAX_TCB_BEGIN_TREE, nullptr);
        Send(QWAX_TCB_SCOPE, &s1);
        Send(QWAX_TCB_SCOPE, &g);
        Send(QWAX_TCB_VAR, &var);
        // This must be matched with the generate scope even when that was left out. Taken for the
        // end of top, it would put the scope after outside of top.
        Send(QWAX_TCB_UPSCOPE, nullptr);
        // The walk goes on after the generate scope in every case.
        Send(QWAX_TCB_SCOPE, &s2);
        // Written as plain w, which shows that the prefix was taken off again when the generate
        // scope ended.
        Send(QWAX_TCB_VAR, &sibling);
        Send(QWAX_TCB_UPSCOPE, nullptr);
        Send(QWAX_TCB_UPSCOPE, nullptr);
        Send(QWAX_TCB_END_TREE, nullptr);
        Send(QWAX_TCB_END_ALL_TREE, nullptr);
        const std::string varLine = r.var_fits ? "$var wire 1 ! " + gen + "." + name + " $end\n" : "";
        EXPECT_EQ(Finish(), "$scope module top $end\n" + varLine +
                                "$scope module after $end\n$var wire 1 \" w $end\n$upscope $end\n$upscope $end\n"
                                "$enddefinitions $end\n");
        // A message is cut to the printer's room: its start names the record.
        EXPECT_EQ(m.Warned("The generate scope " + gen.substr(0, 64)), !r.scope_fits);
        // When the whole generate scope is left out, its var gets no message of its own; the
        // scope's message covers it.
        EXPECT_EQ(m.Warned("The name " + name.substr(0, 64)), r.scope_fits && !r.var_fits);
        // Each row starts from an empty record, so no prefix, depth or table of the row before
        // carries over. The release has to come first, while the record still holds its pointers.
        qwax2vcdReleaseArgRec(&rec_);
        rec_ = qwax2vcdArgRec{};
    }
}

}  // namespace
