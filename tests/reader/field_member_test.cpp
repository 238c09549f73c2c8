// Field members and SystemC var expansion: the predefined field types, the
// maximum field-type idcode, the module-base callback switch, the member
// calls' refusals, and the expansion switch of the printed tree. Also one
// printed walk of a whole file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "reader/tree_reader_util.h"
#include "reader/treeprint.h"
#include "reader/treestate.h"
#include "tree/extrainf.h"

namespace {

using namespace readertest;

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
