// Field members and SystemC var expansion: the predefined field types, the
// maximum field-type idcode, the module-base callback switch, the member
// calls' refusals, and the expansion switch of the printed tree. Also one
// printed walk of a whole file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qwaxgen_fieldtype.h"
#include "reader/tree_reader_util.h"
#include "reader/treeprint.h"
#include "reader/treestate.h"
#include "support/quiet_warnings.h"
#include "tree/extrainf.h"

namespace {

using namespace readertest;
using qwrtest::QuietWarnings;

struct Opened {
    qwrtest::TempDir dir;
    std::unique_ptr<FileReader> reader;
    explicit Opened(qwaxgen::Header20 h = qwaxgen::Header20(), const std::vector<qwaxgen::Tree>& trees = {}) {
        reader = std::make_unique<FileReader>(WriteTreeFile(dir, trees, std::move(h)));
        EXPECT_EQ(reader->openRC, 0);
    }
    qwrObject* obj() { return reader->obj(); }
};

TEST(FieldTypes, PredefinedElementSizesAndValueTypes) {
    Opened f;
    struct Row {
        int idcode;
        int size;
        int value_type;
    };
    for (const Row& r : {Row{0, 1, 2}, Row{6, 64, 11}, Row{8, 32, 12}, Row{14, 8, 18}, Row{16, 8, 4},
                         Row{26, 2, 5}, Row{34, -4, 19}, Row{42, 0, 19}, Row{60, 1, 2}, Row{66, 1, 3},
                         Row{71, 8, 4}, Row{72, 0, 19}, Row{73, -1, 19}, Row{-1, -1, 19}, Row{1000, -1, 19}}) {
        EXPECT_EQ(f.obj()->qwrGetFieldElementSizeByIdcode(r.idcode), r.size) << r.idcode;
        EXPECT_EQ(static_cast<int>(f.obj()->qwrGetEnumTypeByIdcode(r.idcode)), r.value_type) << r.idcode;
    }
}

TEST(FieldTypes, MaximumFieldTypeIdcodeByTheWriterLevel) {
    struct Row {
        bool extend_close;
        uint32_t checkpoint;
        unsigned want;
    };
    for (const Row& r : {Row{false, 68, 255}, Row{true, 39, 255}, Row{true, 40, 1234}}) {
        qwaxgen::Header20 h;
        h.fixed().set(qwaxgen::hdr_fixed::checkpoint, r.checkpoint);
        h.fixed().set(qwaxgen::hdr_fixed::has_extend_close, r.extend_close ? 1 : 0);
        h.extend_close().set(qwaxgen::hdr_xclose::max_field_idcode, 1234);
        Opened f(h);
        EXPECT_EQ(f.obj()->qwrGetMaxFieldTypeIdcode(), r.want) << r.checkpoint;
    }
}

TEST(FieldTypes, ModuleBaseCallbackForcedOffStaysOff) {
    qwaxgen::Header20 h;
    h.fixed().set(qwaxgen::hdr_fixed::has_extend_close, 1);
    h.extend_close().set(qwaxgen::hdr_xclose::enable_module_base, 1);
    Opened f(h);
    EXPECT_EQ(f.obj()->qwrHasModuleBase(), 1);
    f.reader->data20->tree_calls->mdf_cb_on = 1;
    EXPECT_EQ(f.reader->IsEnableModuleBaseCallBack(), 1);
    EXPECT_EQ(f.obj()->qwrForceDisableMDFCallBack(), 0);
    EXPECT_EQ(f.reader->IsEnableModuleBaseCallBack(), 0);
    f.reader->data20->tree_calls->mdf_cb_on = 1;
    EXPECT_EQ(f.reader->IsEnableModuleBaseCallBack(), 0);
}

TEST(FieldMembers, CallsWithoutMemberDataAreRefused) {
    Opened f;
    int calls = 0;
    int ids[4] = {};
    unsigned counter = 0;
    char name[] = "v";
    EXPECT_EQ(f.obj()->qwrGetFieldMemberByIdcode(Count, &calls, 1, 300, name, counter, 0, 0), -1);
    EXPECT_EQ(f.obj()->qwrGetFieldMemberByIdcode(Count, &calls, 1, 300, name, 0, 0), -1);
    EXPECT_EQ(f.obj()->qwrGetFieldMemberByIdcode(Count, &calls, ids, 300, name, 0, qwaxFieldKindType{}, 0, 0, 0, 0),
              -1);
    EXPECT_EQ(f.obj()->qwrGetFieldMemberByIdcode(Count, &calls, nullptr, 300, name, 0, qwaxFieldKindType{}, 0, 0, 0, 0),
              -1);
    EXPECT_EQ(f.obj()->qwrGetFieldMemberByIdcode(Count, &calls, ids, 300, nullptr, 0, qwaxFieldKindType{}, 0, 0, 0, 0),
              -1);
    EXPECT_EQ(calls, 0);
    // A 1.x object answers the idcode-array form with 0, without calling.
    f.reader->SetMagic(QWAX_MAGIC_1X);
    EXPECT_EQ(f.obj()->qwrGetFieldMemberByIdcode(Count, &calls, ids, 300, name, 0, qwaxFieldKindType{}, 0, 0, 0, 0), 0);
    EXPECT_EQ(calls, 0);
    f.reader->SetMagic(QWAX_MAGIC_20);
}

TEST(FieldMembers, SystemCVarsExpandOnlyWithTheSwitch) {
    Opened f;
    char long_name[1000];
    std::memset(long_name, 'n', sizeof long_name - 1);
    long_name[sizeof long_name - 1] = 0;
    qwrSCVarExtraInf sc{0, nullptr, 40};
    qwaxTreeCBDataVar v{};
    v.name = long_name;
    v.type = QWR_VT_SC_PLAIN;
    v.idcode = 5;
    v.extra_inf = &sc;
    // The var's line and its field id; no member data means no members,
    // with or without the switch, and nothing else is printed.
    const std::string head = "Var: sc_plain " + std::string(long_name) + " l:0 r:0 implicit 5 1B 0\n\tfield_Id: 40\n";
    EXPECT_EQ(Captured([&] { qwrObject::DftTreeCBFunc(QWAX_TCB_VAR, f.obj(), &v); }), head);
    f.obj()->qwrSetExpandAllVar();
    EXPECT_EQ(f.reader->data20->tree_calls->expand_all_sc_var, 1);
    EXPECT_EQ(Captured([&] { qwrObject::DftTreeCBFunc(QWAX_TCB_VAR, f.obj(), &v); }), head);
    EXPECT_EQ(Captured([&] { f.obj()->ExpandAllSCVar(&v, 0); }), "");
    EXPECT_EQ(Captured([&] { f.obj()->ExpandAllSCVar(nullptr, 0); }), "");
}

// A file with a SystemC var m (idcode 20) of field type `ft` and the field
// types of `types`, read before the calls.
struct ScTypedFile {
    int32_t ft_of_m;
    qwrtest::TempDir dir;
    std::unique_ptr<FileReader> reader;
    ScTypedFile(int32_t ft, const std::vector<qwaxgen::Bytes>& types) : ft_of_m(ft) {
        qwaxgen::TreeBuilder t;
        qwaxgen::Var m;
        m.name = "m";
        m.type = 40;
        m.idcode = 20;
        m.extra = qwaxgen::ExtraScPlain(ft);
        t.scope("top").var(m).var("last", qwaxgen::kVarWire, 40).up();
        qwaxgen::File20 file{qwaxgen::Header20()};
        qwaxgen::WriteTrees(file, {t.build()});
        qwaxgen::FieldArea area;
        for (const qwaxgen::Bytes& b : types) area.stream.insert(area.stream.end(), b.begin(), b.end());
        qwaxgen::AppendFieldArea(file, area);
        const std::string path = dir.file("sc.qwax");
        file.write(path);
        reader = std::make_unique<FileReader>(path);
        EXPECT_EQ(reader->openRC, 0);
        int records = 0;
        EXPECT_EQ(obj()->qwrReadFieldTypeDef(Count, &records), 0);
        obj()->qwrSetExpandAllVar();
    }
    qwrObject* obj() { return reader->obj(); }
    // The printed expansion of m as the tree printer starts it.
    std::string Expand() {
        qwrSCVarExtraInf sc{0, nullptr, ft_of_m};
        qwaxTreeCBDataVar rec{};
        rec.name = const_cast<char*>("m");
        rec.type = QWR_VT_SC_PLAIN;
        rec.idcode = 20;
        rec.extra_inf = &sc;
        return Captured([&] { obj()->ExpandAllSCVar(&rec, 0); });
    }
};

TEST(FieldMembers, SystemCMembersOfSeveralLevelsArePrintedAtTheirDepths) {
    // m: struct {p; in: struct {x; y}; q}
    ScTypedFile f(312, {qwaxgen::FtStruct(4, {313}, 2, {{0, "x"}, {0, "y"}}),
                        qwaxgen::FtStruct(4, {312}, 4, {{0, "p"}, {313, "in"}, {0, "q"}})});
    EXPECT_EQ(f.Expand(),
              "\t=====  Struct Var member ====\n"
              "\tVar: sc_plain m.p l:0 r:0 QWAX_VD_IMPLICIT 20 1B 0\tfield_Id: 0\n"
              "\tVar: sc_plain m.in l:0 r:0 QWAX_VD_IMPLICIT 21 1B 0\tfield_Id: 313\n"
              "\t\t=====  Struct Var member ====\n"
              "\t\tVar: sc_plain m.in.x l:0 r:0 QWAX_VD_IMPLICIT 21 1B 0\tfield_Id: 0\n"
              "\t\tVar: sc_plain m.in.y l:0 r:0 QWAX_VD_IMPLICIT 22 1B 0\tfield_Id: 0\n"
              "\t\t=====  End  struct  ====\n"
              "\tVar: sc_plain m.q l:0 r:0 QWAX_VD_IMPLICIT 23 1B 0\tfield_Id: 0\n"
              "\t=====  End  struct  ====\n");
    // The depth is back at its start: a second expansion prints the same.
    EXPECT_EQ(f.Expand(), f.Expand());
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(FieldMembers, SystemCTypesLeadingBackToThemselvesEndTheirExpansion) {
    struct Case {
        const char* what;
        std::vector<qwaxgen::Bytes> types;
        size_t structs;  // struct brackets printed before the type comes back
    };
    const Case cases[] = {
        {"a struct holding itself", {qwaxgen::FtStruct(4, {400}, 1, {{400, "self"}})}, 1},
        {"two structs holding each other",
         {qwaxgen::FtStruct(4, {400}, 1, {{401, "b"}}), qwaxgen::FtStruct(4, {401}, 1, {{0, "x"}, {400, "a"}})}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScTypedFile f(400, c.types);
        const std::string out = f.Expand();
        EXPECT_EQ(Occurrences(out, "leads back to itself"), 1u) << out;
        EXPECT_EQ(Occurrences(out, "=====  Struct Var member ====\n"), c.structs) << out;
        EXPECT_EQ(Occurrences(out, "=====  End  struct  ====\n"), c.structs) << out;
        // The printer's depth is back at its start.
        EXPECT_EQ(out.rfind("\t=====  End  struct  ====\n"), out.size() - std::strlen("\t=====  End  struct  ====\n"));
        EXPECT_EQ(f.Expand(), out);
    }
}

// C arrays whose sizes do not match the vars there are: each member the
// printer shows is expanded in turn, and without a bound the lines would
// grow as the var count to the power of the nesting (a damaged file of many
// vars would print for hours). At each nesting level the members printed
// for one var stay within the file's var idcodes.
TEST(FieldMembers, NestedSystemCMembersStayWithinTheVarIdcodes) {
    ScTypedFile f(400, {qwaxgen::FtCArray({402}, 0, 0xFFFFFFF, 1), qwaxgen::FtCArray({401}, 402, 0xFFFFFFF, 1),
                        qwaxgen::FtCArray({400}, 401, 0xFFFFFFF, 1)});
    std::string out;
    {
        QuietWarnings quiet;
        out = f.Expand();
    }
    // m starts at 20; the largest var idcode is 40.
    EXPECT_LE(Occurrences(out, "Var: "), 3u * 41u);
    EXPECT_EQ(Occurrences(out, "=====  Array Var member ====\n"), Occurrences(out, "=====  End array  ====\n"));
    // The members of the first level are all there.
    EXPECT_NE(out.find("\tVar: sc_plain m[268435454] l:268435454 r:0 QWAX_VD_IMPLICIT 20 1B 0\tfield_Id: 401\n"),
              std::string::npos);
    EXPECT_NE(out.find("QWAX_VD_IMPLICIT 40 1B 0\tfield_Id: 401\n"), std::string::npos);
}

TEST(PrintedWalk, WholeFileThroughTheDefaultPrinter) {
    qwaxgen::TreeBuilder t;
    t.scope("top").var("clk", qwaxgen::kVarWire, 1).var("data", 4, 2, 7, 0);
    t.scope("sub", 3).var("q", qwaxgen::kVarWire, 3).up();
    t.up();
    Opened f(qwaxgen::Header20(), {t.build()});
    f.obj()->qwrSetTreeCBFunc(qwrObject::DftTreeCBFunc, f.obj());
    const std::string out = Captured([&] { EXPECT_EQ(f.obj()->qwrReadTree(), 0); });
    EXPECT_EQ(out,
              "Begin Tree: \n"
              "Scope: vcd_module top NULL  \n"
              "Var: vcd_wire clk l:0 r:0 implicit 1 1B 0\n"
              "Var: vcd_reg data l:7 r:0 implicit 2 1B 0\n"
              "Scope: vcd_begin sub NULL  \n"
              "Var: vcd_wire q l:0 r:0 implicit 3 1B 0\n"
              "Upscope:  \n"
              "Upscope:  \n"
              "End Tree:\n"
              "End All Tree:\n");
}

}  // namespace
