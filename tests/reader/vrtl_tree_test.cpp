// The hierarchy calls of a split virtual object that go to one source or
// spread over them: field types (each source numbers its own user types from
// 256 on, the object numbers them one source after the other), member
// expansion of a var of one source, scope partial loading (the tree lists of
// every source, one level of the source an index names) and the event tree.
// Two sources, written by qwaxgen, with the same user idcodes for
// different types.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwaxgen_fieldtype.h"
#include "qwaxgen_scopelinks.h"
#include "qwrObject.h"
#include "reader_test_util.h"
#include "support/test_support.h"

namespace {

using qwaxgen::Bytes;

struct SourceTypes {
    const char* scope;
    int32_t enum_base;  // the base of enum 300
    const char* member; // the one member of struct 301
};

qwaxgen::Var Typed(std::string name, uint64_t idcode, int32_t ft) {
    qwaxgen::Var v;
    v.name = std::move(name);
    v.type = qwaxgen::kVarWire;
    v.idcode = idcode;
    v.dtidcode = 313;
    v.extra = qwaxgen::ExtraFieldId(ft);
    return v;
}

// One tree: scope {w (a wire), s (typed by struct 301)}; user types 300 (an
// enum) and 301 (a struct of one member); partial-load links. Returns the
// sub-scope offset of the tree's top.
uint64_t WriteSource(const std::string& path, const SourceTypes& st) {
    qwaxgen::Header20 h;
    h.fixed().set(qwaxgen::hdr_fixed::has_extend_close, 1);
    h.flush().set(qwaxgen::hdr_flush::scope_partial_load, 1);
    h.extend_close().set(qwaxgen::hdr_xclose::max_field_idcode, 301);
    qwaxgen::File20 file{std::move(h)};
    qwaxgen::TreeBuilder t;
    t.scope(st.scope).var("w", qwaxgen::kVarWire, 1).var(Typed("s", 2, 301)).up();
    std::vector<qwaxgen::Tree> trees{t.build()};
    const qwaxgen::PartialLoadTargets at = qwaxgen::LinkForPartialLoad(trees, qwaxgen::TreeFormat::Of(file.header()));
    file.header().extend_close().set(qwaxgen::hdr_xclose::ext_off8, at.first_tree_link);
    qwaxgen::WriteTrees(file, trees);
    const size_t size = st.enum_base == 16 ? 8 : 4;
    qwaxgen::FieldArea area;
    const Bytes e = qwaxgen::FtEnum({300}, st.enum_base, std::string("e"), {"only"}, {Bytes(size, 0)},
                                    qwaxgen::Conv::Raw);
    const Bytes s = qwaxgen::FtStruct(12, {301}, 0, {{0, st.member}});
    area.stream = e;
    area.stream.insert(area.stream.end(), s.begin(), s.end());
    qwaxgen::AppendFieldArea(file, area);
    file.write(path);
    return at.trees[0].top;
}

qwaxLogUOff Pos(uint64_t v) { return qwaxLogUOff{{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)}}; }

// One line per record: kind, and the names and idcodes that matter here.
struct Lines {
    std::vector<std::string> lines;
};
char Line(qwaxTreeCBType type, void* client, void* record) {
    auto& l = *static_cast<Lines*>(client);
    std::string t = std::to_string(static_cast<int>(type));
    switch (type) {
        case QWAX_TCB_SCOPE: t += " " + std::string(static_cast<qwaxTreeCBDataScope*>(record)->name); break;
        case QWAX_TCB_VAR: {
            const auto* v = static_cast<qwaxTreeCBDataVar*>(record);
            t += " " + std::string(v->name) + "#" + std::to_string(v->idcode);
            break;
        }
        case QWAX_TCB_FT_ENUM: {
            const auto* e = static_cast<qwaxTreeCBDataFieldEnum*>(record);
            t += " ft" + std::to_string(e->idcode) + " base" + std::to_string(e->base_idcode);
            break;
        }
        case QWAX_TCB_BEGIN_TREE:
        case QWAX_TCB_UPSCOPE:
        case QWAX_TCB_END_TREE: break;
        default: return 1;  // field-type records other than enums, member brackets
    }
    l.lines.push_back(t);
    return 1;
}

class VrtlTree : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string a = dir_.file("a.qwax");
        const std::string b = dir_.file("b.qwax");
        top_[0] = WriteSource(a, {"ta", 16, "x"});
        top_[1] = WriteSource(b, {"tb", 17, "p"});
        std::string vf = dir_.file("v.vf");
        qwrtest::WriteFile(vf, qwaxgen::VirtualFileDescriptor("split", {a, b}));
        v_ = qwrRealOf(qwrObject::qwrOpen3(vf.data()));
        ASSERT_NE(v_, nullptr);
        ASSERT_TRUE(v_->IsVrtl());
    }
    void TearDown() override {
        readertest::CloseAll();
        qwrObject::DestroyTaskCenterObj();
    }
    qwrtest::TempDir dir_;
    qwrRealObject* v_ = nullptr;
    uint64_t top_[2] = {};
};

TEST_F(VrtlTree, FieldTypesAreNumberedSourceAfterSourceAndAnsweredByTheirSource) {
    // Source 0 keeps 256-301; source 1's 256-301 follow as 302-347.
    ASSERT_EQ(v_->cum_max_ft_idcode[1], 347);
    struct Row {
        int vrtl;
        qwaxRC rc;
        int real;
        unsigned src;
    };
    for (const Row& r : {Row{5, 0, 5, 0}, Row{301, 0, 301, 0}, Row{302, 0, 256, 1}, Row{346, 0, 300, 1},
                         Row{347, 0, 301, 1}, Row{348, -1, 0, 0}, Row{-1, -1, 0, 0}}) {
        SCOPED_TRACE(r.vrtl);
        int real = -7;
        unsigned src = 99;
        ASSERT_EQ(v_->VrtlFTIdcode2RealFTIdcodeAndObjIndex(r.vrtl, real, src), r.rc);
        if (r.rc != 0) continue;
        EXPECT_EQ(real, r.real);
        EXPECT_EQ(src, r.src);
    }

    // Every source's definitions, in the object's numbering.
    EXPECT_EQ(v_->qwrHasFieldTypeDef(), 1);
    Lines defs;
    ASSERT_EQ(v_->qwrReadFieldTypeDef(Line, &defs), 0);
    EXPECT_EQ(defs.lines, (std::vector<std::string>{"131 ft300 base16", "131 ft346 base17"}));

    // The queries go to the source of the idcode with its own idcode.
    EXPECT_EQ(v_->qwrGetFieldElementSizeByIdcode(300), 8);
    EXPECT_EQ(v_->qwrGetFieldElementSizeByIdcode(346), 4);
    EXPECT_EQ(v_->qwrGetFieldElementSizeByIdcode(348), -1);
    EXPECT_EQ(v_->qwrGetEnumTypeByIdcode(300), 4);
    EXPECT_EQ(v_->qwrGetEnumTypeByIdcode(346), 0);
    EXPECT_EQ(v_->qwrGetEnumTypeByIdcode(348), 19);
    EXPECT_EQ(v_->GetFieldTypeByIdcode(346), 17);
    EXPECT_EQ(v_->GetFieldTypeByIdcode(348), -1);
    qwrFieldMDFScopeData* none = nullptr;
    EXPECT_EQ(v_->qwrGetMDFScopeDataByIdcode(400, none, 0), -1);
    EXPECT_EQ(v_->qwrHasModuleBase(), 0);
}

TEST_F(VrtlTree, MembersOfAVarComeFromItsSourceInVirtualIdcodes) {
    Lines walk;
    ASSERT_EQ(v_->qwrReadScopeVarTree2(Line, &walk), 0);
    EXPECT_EQ(walk.lines, (std::vector<std::string>{"0", "1 ta", "2 w#1", "2 x#2", "3", "4", "0", "1 tb", "2 w#3",
                                                    "2 p#4", "3", "4"}));
    Lines m;
    char name[] = "s";
    unsigned counter = 0;
    ASSERT_EQ(v_->qwrGetFieldMemberByIdcode(Line, &m, 4, 347, name, counter, 0, 0), 0);
    EXPECT_EQ(m.lines, (std::vector<std::string>{"2 p#4"}));
    EXPECT_EQ(v_->qwrGetFieldMemberByIdcode(Line, &m, 4, 348, name, 0, 0), -1);
    Lines a;
    ASSERT_EQ(v_->qwrGetFieldMemberByIdcode(Line, &a, 2, 301, name, 0, 0), 0);
    EXPECT_EQ(a.lines, (std::vector<std::string>{"2 x#2"}));
}

TEST_F(VrtlTree, PartialLoadListsEverySourcesTreesAndReadsALevelOfTheIndexedSource) {
    EXPECT_EQ(v_->qwrDoesQWAXSupportScopePartialLoad(), 1);
    Lines list;
    ASSERT_EQ(v_->qwrSetTreeCBFunc(Line, &list), 0);
    ASSERT_EQ(v_->qwrReadScopeTreeOnDemand(), 0);
    EXPECT_EQ(list.lines, (std::vector<std::string>{"0", "4", "0", "4"}));

    // One level of source 1: what the whole walk reports of it.
    for (unsigned short index : {0, 1}) {
        SCOPED_TRACE(index);
        Lines level;
        ASSERT_EQ(v_->qwrSetTreeCBFunc(Line, &level), 0);
        qwaxLogUOff top = Pos(top_[index]);
        ASSERT_EQ(v_->qwrReadScopeVarByLogUOff(&top, index), 0);
        const std::vector<std::string> want =
            index == 0 ? std::vector<std::string>{"1 ta", "2 w#1", "2 x#2", "3"}
                       : std::vector<std::string>{"1 tb", "2 w#3", "2 p#4", "3"};
        EXPECT_EQ(level.lines, want);
        Lines scopes;
        ASSERT_EQ(v_->qwrSetTreeCBFunc(Line, &scopes), 0);
        ASSERT_EQ(v_->qwrReadScopeByLogUOff(&top, index), 0);
        EXPECT_EQ(scopes.lines, (std::vector<std::string>{want.front(), "3"}));
    }
    qwaxLogUOff top = Pos(top_[0]);
    EXPECT_EQ(v_->qwrReadScopeByLogUOff(&top, 2), -1);
    // A level read inside an instance of a definition of the object's
    // numbering: the definition must map to a source.
    Lines inst;
    ASSERT_EQ(v_->qwrSetTreeCBFunc(Line, &inst), 0);
    qwaxLogUOff top1 = Pos(top_[1]);
    EXPECT_EQ(v_->qwrReadScopeByLogUOff(&top1, 1, 347), 0);
    EXPECT_EQ(inst.lines, (std::vector<std::string>{"1 tb", "3"}));
    EXPECT_EQ(v_->qwrReadScopeByLogUOff(&top1, 1, 999), -1);
    EXPECT_EQ(v_->qwrReadScopeByLogUOff(&top1, 5, 347), -1);
    // Whether a position has vars is asked of the source it names.
    qwaxLUOff none{};
    char empty = 0;
    EXPECT_EQ(v_->qwrIsEmptyVarLogUOff(&none, 1, empty), 0);
    EXPECT_EQ(empty, 1);
    EXPECT_EQ(v_->qwrIsEmptyVarLogUOff(&none, 2, empty), -1);
    // The sources of a split object never call back module-base records.
    EXPECT_EQ(v_->qwrCalledBackUsingNewMDF(), 0);
    EXPECT_EQ(v_->qwrIsEnableModuleBaseCallBack(), 0);
    EXPECT_EQ(v_->qwrReadVarByLogUOffWithMDF(&none, 1, 347), -1);
    EXPECT_FALSE(v_->sources[1]->GetIsVrtlOperation());

    // Neither source has an event tree: nothing to read.
    EXPECT_EQ(v_->qwrHasEventTree(), 0);
    Lines events;
    ASSERT_EQ(v_->qwrSetTreeCBFunc(Line, &events), 0);
    EXPECT_EQ(v_->qwrReadEventScopeVarTree(), 0);
    EXPECT_TRUE(events.lines.empty());
}

}  // namespace
