// Calls of a virtual object that answer from the source a handle, an idcode
// or a data type belongs to: attribute definitions, ordered same-name lists,
// handles on one source's var, layout checks of same-name user types, the
// session list of switch sources, buses formed from members in several
// sources, and loads that reach some sources only.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData20.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwaxTreeCB.h"
#include "qwaxgen_composite.h"
#include "qwrObject.h"
#include "qwrSession.h"
#include "qwrVCIterOne.h"
#include "reader_test_util.h"
#include "support/test_support.h"
#include "support/vc_walk.h"
#include "sys/memory.h"
#include "tree/typetables.h"
#include "vcmem/vc_container.h"
#include "vrtl_test_util.h"

namespace {

using qwrtest::VCChange;
using namespace vrtltest;

uint64_t T(const qwaxXTag& t) { return (uint64_t{t.H} << 32) | t.L; }

class VrtlCalls : public vrtltest::VrtlFixture<> {
protected:
    std::string Source(const std::string& name, const std::string& dump, const SourcePlan& plan = {},
                       const qwaxgen::FromVcdOptions& opts = {}) {
        const std::string path = dir_.file(name);
        WriteSource(path, dump, plan, nullptr, opts);
        return path;
    }
    // A source of two vars of scope "top" over [from, to], written in format
    // 2.2 when old, in the writer's own version otherwise.
    std::string SpanSource(const std::string& name, bool old, uint64_t from, uint64_t to) {
        qwaxgen::FromVcdOptions opts;
        if (old) opts.version = std::make_pair(uint8_t{2}, uint8_t{2});
        return Source(name + (old ? "old" : "new") + ".qwax", Dump("top", 2, from, to), {}, opts);
    }
    // A source holding only a tree: scope "top" with the vars, the data
    // types, and the time range [from, to] in its header.
    std::string TypedSource(const std::string& name, const std::vector<qwaxgen::Var>& vars,
                            const std::vector<qwaxgen::DataType>& types, uint64_t from, uint64_t to) {
        qwaxgen::Header20 h;
        h.flush().set(qwaxgen::hdr_flush::min_xtag, from);
        h.flush().set(qwaxgen::hdr_flush::max_xtag, to);
        qwaxgen::File20 file{std::move(h)};
        qwaxgen::TreeBuilder t;
        t.scope("top");
        for (const qwaxgen::Var& v : vars) t.var(v);
        t.up();
        for (const qwaxgen::DataType& d : types) t.data_type(d);
        qwaxgen::WriteTrees(file, {t.build()});
        const std::string path = dir_.file(name);
        file.write(path);
        return path;
    }
    qwrtest::TempDir dir_;
};

qwaxgen::Var Typed(const std::string& name, uint64_t idcode, uint16_t dt) {
    qwaxgen::Var v;
    v.name = name;
    v.type = qwaxgen::kVarWire;
    v.idcode = idcode;
    v.lbit = 7;
    v.dtidcode = dt;
    return v;
}

qwaxgen::DataType Attr(uint16_t handle, const std::string& name) {
    return qwaxgen::DtAttr(56, qwaxgen::AttrFields{handle, name, 0, 0, 0, 0, {}});
}

// Reads every source's data types (attributes and packed types among
// them) through the object.
void ReadTypes(qwrRealObject* v) {
    unsigned idx = 0;
    ASSERT_EQ(v->qwrReadDataTypeDefByBlkIdx(idx), 0);
}

// ---- attribute handles --------------------------------------------------------------------------

// Each source numbers its attribute handles like its data types; a split
// object numbers them one source after the other, a switch object keeps
// the numbering its sources share.
TEST_F(VrtlCalls, AttributeHandlesAreAnsweredByTheirSource) {
    const std::string a = TypedSource("a.qwax", {Typed("x", 1, 0)}, {Attr(600, "a600"), Attr(700, "a700")}, 0, 10);
    const std::string b = TypedSource("b.qwax", {Typed("x", 1, 0)}, {Attr(600, "b600"), Attr(700, "b700")}, 0, 10);
    qwrRealObject* split = Open(WriteDescriptor(dir_, "split.vf", "split", {a, b}));
    ASSERT_NE(split, nullptr);
    ReadTypes(split);
    ASSERT_EQ(split->cum_max_dt_idcode[0], 700);
    struct Row {
        int handle;
        const char* name;  // null: no definition
    };
    Warnings w;
    for (const Row& r : {Row{600, "a600"}, Row{700, "a700"}, Row{789, "b600"}, Row{889, "b700"}, Row{650, nullptr},
                         Row{890, nullptr}}) {
        SCOPED_TRACE(r.handle);
        const qwrAttrElem* e = split->qwrGetAttrByHdl(static_cast<qwaxDataType>(r.handle));
        if (r.name == nullptr) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->name, r.name);
    }
    // A plain object answers from its own table.
    EXPECT_STREQ(split->sources[1]->qwrGetAttrByHdl(static_cast<qwaxDataType>(600))->name, "b600");

    const std::string c = TypedSource("c.qwax", {Typed("x", 1, 0)}, {Attr(600, "c600"), Attr(700, "c700")}, 10, 20);
    qwrRealObject* sw = Open(WriteDescriptor(dir_, "sw.vf", "switch", {a, c}));
    ASSERT_NE(sw, nullptr);
    ReadTypes(sw);
    ASSERT_NE(sw->qwrGetAttrByHdl(static_cast<qwaxDataType>(700)), nullptr);
    EXPECT_STREQ(sw->qwrGetAttrByHdl(static_cast<qwaxDataType>(700))->name, "a700");
    EXPECT_EQ(sw->qwrGetAttrByHdl(static_cast<qwaxDataType>(789)), nullptr);
}

// The data-type records of every source reach the client in the object's
// idcode space, like the vars that refer to them: the second source's user
// types follow the first one's (its 600 is 600 + (700 - 511) = 789), and
// predefined idcodes stay. The sources' own tables keep their idcodes.
TEST_F(VrtlCalls, DataTypeRecordsCarryTheObjectsIdcodes) {
    using namespace qwaxgen;
    auto types = [](const std::string& who) {
        return std::vector<DataType>{
            DtEnum(600, {"a", "b"}),
            DtIntRange(10, 0, 3),
            DtIntRange(650, -1, 1),
            DtFloatRange(651, 0, 1),
            DtPhysical(652, 0, 9, "fs"),
            DtPhysicalUnit(1000, "ps"),
            DtPhysicalEnd(),
            DtIntHnL(653),
            DtEnum2(654, "e2", 0, 4, {"A"}, {Bytes{1, 0, 0, 0}}),
            DtEnum3(655, "e3", 1, 0, 1, {"X"}, {Bytes{'0', '1'}}),
            DtAttr(56, AttrFields{700, who + "700", 0, 0, 0, 0, {}}),
            DtEnumAttr(62, AttrFields{656, who + "656", 0, 0, 0, 0, {}}, 0, 4, {"P"}, {Bytes{7, 0, 0, 0}}),
        };
    };
    const std::string a = TypedSource("a.qwax", {Typed("x", 1, 600)}, types("a"), 0, 10);
    const std::string b = TypedSource("b.qwax", {Typed("x", 1, 600)}, types("b"), 0, 10);
    qwrRealObject* split = Open(WriteDescriptor(dir_, "split.vf", "split", {a, b}));
    ASSERT_NE(split, nullptr);
    std::vector<std::pair<int, int>> seen;  // kind, idcode
    auto record = [](qwaxTreeCBType kind, void* client, void* r) -> char {
        auto& out = *static_cast<std::vector<std::pair<int, int>>*>(client);
        int id = -1;
        switch (kind) {
            case QWAX_TCB_DT_ENUM: id = static_cast<qwaxTreeCBDataEnum*>(r)->idcode; break;
            case QWAX_TCB_DT_INT: id = static_cast<qwaxTreeCBDataInt*>(r)->idcode; break;
            case QWAX_TCB_DT_FLOAT: id = static_cast<qwaxTreeCBDataFloat*>(r)->idcode; break;
            case QWAX_TCB_DT_PHYSICAL: id = static_cast<qwaxTreeCBDataPhysical*>(r)->idcode; break;
            case QWAX_TCB_DT_INT_HNL: id = static_cast<qwaxTreeCBDataIntHnL*>(r)->idcode; break;
            case QWAX_TCB_DT_ENUM2: id = static_cast<qwaxTreeCBDataEnum2*>(r)->idcode; break;
            case QWAX_TCB_DT_ENUM3: id = static_cast<qwaxTreeCBDataEnum3*>(r)->idcode; break;
            case QWAX_TCB_ATTR_38: id = static_cast<qwaxTreeCBDataEnumAttr*>(r)->idcode; break;
            case QWAX_TCB_DT_PHYSICAL_SEC_UNIT:
            case QWAX_TCB_DT_PHYSICAL_END: return 0;
            default: id = static_cast<qwaxTreeCBDataAttr*>(r)->idcode; break;
        }
        out.emplace_back(kind, id);
        return 0;
    };
    unsigned idx = 0;
    ASSERT_EQ(split->qwrReadDataTypeDefByBlkIdx2(record, &seen, idx), 0);
    ASSERT_EQ(split->cum_max_dt_idcode[0], 700);
    std::vector<std::pair<int, int>> want;
    for (int shift : {0, 700 - 511}) {
        auto id = [&](int real) { return real < 512 ? real : real + shift; };
        want.insert(want.end(), {{QWAX_TCB_DT_ENUM, id(600)},
                                 {QWAX_TCB_DT_INT, id(10)},
                                 {QWAX_TCB_DT_INT, id(650)},
                                 {QWAX_TCB_DT_FLOAT, id(651)},
                                 {QWAX_TCB_DT_PHYSICAL, id(652)},
                                 {QWAX_TCB_DT_INT_HNL, id(653)},
                                 {QWAX_TCB_DT_ENUM2, id(654)},
                                 {QWAX_TCB_DT_ENUM3, id(655)},
                                 {QWAX_TCB_ATTR_32, id(700)},
                                 {QWAX_TCB_ATTR_38, id(656)}});
    }
    EXPECT_EQ(seen, want);
    // A reported handle finds its definition through the object; each
    // source answers its own idcodes.
    for (const auto& [handle, name] : std::vector<std::pair<int, const char*>>{
             {700, "a700"}, {656, "a656"}, {889, "b700"}, {845, "b656"}}) {
        SCOPED_TRACE(handle);
        const qwrAttrElem* e = split->qwrGetAttrByHdl(static_cast<qwaxDataType>(handle));
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->name, name);
    }
    EXPECT_NE(split->sources[1]->GetDataTypeMapByDataTypeIdcode(600), nullptr);
    EXPECT_EQ(split->sources[1]->GetDataTypeMapByDataTypeIdcode(789), nullptr);
}

// ---- same-name user types -----------------------------------------------------------------------

qwaxgen::DataType Struct(const std::string& name, uint32_t second_offset) {
    qwaxgen::PackedStruct p;
    p.id = 600;
    p.total_size = 8;
    p.name = name;
    p.fields = {{0, 0, "lo"}, {0, second_offset, "hi"}};
    return qwaxgen::DtPackedStruct(p);
}
qwaxgen::DataType Array(int32_t left) {
    qwaxgen::PackedArray p;
    p.id = 600;
    p.total_size = 8;
    p.elem = 0;
    p.dims = {{left, 0}};
    return qwaxgen::DtPackedArray(p);
}

// Two vars of one name typed by user types: they join one signal when the
// types lay values out alike; otherwise only the var of the source that
// starts earlier stands for the name.
TEST_F(VrtlCalls, SameNameVarsOfUserTypesJoinOnlyWhenTheirLayoutsAgree) {
    struct Row {
        const char* what;
        qwaxgen::DataType a, b;
        uint64_t b_from;  // source a covers [100, 200]
        qwaxRC rc;
        std::vector<int> group;  // idcode 1 is a's var, 2 is b's
    };
    const std::vector<Row> rows = {
        {"same struct", Struct("s", 4), Struct("s", 4), 300, 0, {1, 2, -1}},
        {"other struct name", Struct("s", 4), Struct("t", 4), 300, 0, {1, -1}},
        {"other field offset", Struct("s", 4), Struct("s", 5), 300, 0, {1, -1}},
        {"b starts earlier", Struct("s", 4), Struct("t", 4), 0, 0, {2, -1}},
        {"same array", Array(7), Array(7), 300, 0, {1, 2, -1}},
        {"other array bounds", Array(7), Array(3), 300, 0, {1, -1}},
        {"struct and array", Struct("s", 4), Array(7), 300, -1, {}},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string tag = std::to_string(n++);
        const std::string a = TypedSource("a" + tag + ".qwax", {Typed("p", 1, 600)}, {r.a}, 100, 200);
        const std::string b = TypedSource("b" + tag + ".qwax", {Typed("p", 1, 600)}, {r.b}, r.b_from, r.b_from + 50);
        qwrRealObject* v = Open(WriteDescriptor(dir_, "v" + tag + ".vf", "stitch", {a, b}));
        ASSERT_NE(v, nullptr);
        // b's type 600 follows a's types: 600 + (600 - 511).
        const unsigned short dtB = 689;
        EXPECT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 2, 600, dtB), -1)
            << "definitions not read yet";
        ReadTypes(v);
        ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 2, 600, dtB), r.rc);
        if (r.rc != 0) continue;
        int* list = nullptr;
        ASSERT_EQ(v->GetIdcodeArrFromVrtlStitchTableByIdcode(2, list), 0);
        std::vector<int> got;
        for (int i = 0; got.empty() || got.back() != -1; ++i) got.push_back(list[i]);
        EXPECT_EQ(got, r.group);
        unsigned k1 = 0, k2 = 0;
        ASSERT_EQ(v->GetVrtlStitchKeyFromMapArrByIdcode(1, k1), 0);
        ASSERT_EQ(v->GetVrtlStitchKeyFromMapArrByIdcode(2, k2), 0);
        EXPECT_NE(k1, 0u);
        EXPECT_EQ(k1, k2);
        // Predefined types are never compared.
        EXPECT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 2, 0, 0), -1) << "both grouped already";
    }
}

// In a group of three sources, a var of another layout than a newcomer that
// starts earlier gives way to it; when both are grouped already, the one of
// the other layout leaves the group.
TEST_F(VrtlCalls, AVarOfAnotherLayoutLeavesItsGroup) {
    const std::string a = TypedSource("a.qwax", {Typed("p", 1, 600)}, {Struct("s", 4)}, 100, 150);
    const std::string b = TypedSource("b.qwax", {Typed("p", 1, 600)}, {Struct("t", 4)}, 200, 250);
    const std::string c = TypedSource("c.qwax", {Typed("p", 1, 600)}, {Struct("s", 4)}, 0, 50);
    // Idcodes 1, 2, 3 of a, b, c; types 600 of b and c are 689 and 778.
    auto group = [](qwrRealObject* v, int id) {
        int* list = nullptr;
        std::vector<int> got;
        if (v->GetIdcodeArrFromVrtlStitchTableByIdcode(id, list) != 0) return got;
        for (int i = 0; got.empty() || got.back() != -1; ++i) got.push_back(list[i]);
        return got;
    };
    qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "stitch", {a, b, c}));
    ASSERT_NE(v, nullptr);
    ReadTypes(v);
    ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 2, 0, 0), 0);
    EXPECT_EQ(group(v, 1), (std::vector<int>{1, 2, -1}));
    // c starts before b and differs from it: c takes b's place.
    ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(2, 3, 689, 778), 0);
    EXPECT_EQ(group(v, 1), (std::vector<int>{1, 3, -1}));
    EXPECT_EQ(group(v, 2), (std::vector<int>{1, 3, -1})) << "b still names the group";

    readertest::CloseAll();
    qwrRealObject* w = Open(WriteDescriptor(dir_, "w.vf", "stitch", {a, b, c}));
    ASSERT_NE(w, nullptr);
    ReadTypes(w);
    ASSERT_EQ(w->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 2, 0, 0), 0);
    ASSERT_EQ(w->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(2, 3, 0, 0), 0);
    EXPECT_EQ(group(w, 1), (std::vector<int>{1, 2, 3, -1}));
    // Both grouped: b leaves.
    EXPECT_EQ(w->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(2, 3, 689, 778), -1);
    EXPECT_EQ(group(w, 1), (std::vector<int>{1, 3, -1}));
}

// A stitch file one of whose two sources cannot be read keeps one source;
// a pair of its vars still makes a group of its own, ended where it ends,
// and a second group does not run into the first.
TEST_F(VrtlCalls, AStitchObjectOfOneSourceKeepsEachGroupWhole) {
    const std::string a = Source("a.qwax", Dump("top", 4, 0, 100));
    Warnings w;
    qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "stitch", {a, dir_.file("missing.qwax")}));
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->src_count, 1u);
    ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 2, 0, 0), 0);
    ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(3, 4, 0, 0), 0);
    auto group = [&](int idcode) {
        int* list = nullptr;
        std::vector<int> got;
        if (v->GetIdcodeArrFromVrtlStitchTableByIdcode(idcode, list) != 0) return got;
        for (int i = 0; i < 8 && (got.empty() || got.back() != -1); ++i) got.push_back(list[i]);
        return got;
    };
    EXPECT_EQ(group(1), (std::vector<int>{1, 2, -1}));
    EXPECT_EQ(group(4), (std::vector<int>{3, 4, -1}));
}

// ---- ordered same-name lists and handles on one source --------------------------------------------

// The ordered list of a signal: by start time, overlapping sources left
// out; the table keeps its own order.
TEST_F(VrtlCalls, SortedSameNameListsAndOneSourceHandles) {
    const std::string a = Source("a.qwax", Dump("top", 2, 200, 300));
    const std::string b = Source("b.qwax", Dump("top", 2, 0, 100));
    const std::string c = Source("c.qwax", Dump("top", 2, 50, 150));
    qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "stitch", {a, b, c}));
    ASSERT_NE(v, nullptr);
    // Idcodes 1, 2 of a; 3, 4 of b; 5, 6 of c.
    ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 3, 0, 0), 0);
    ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 5, 0, 0), 0);
    ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(4, 6, 0, 0), 0);
    int* sorted = nullptr;
    unsigned count = 0;
    Warnings w;
    ASSERT_EQ(v->GetSortedStitchIdcodeArrByIdcode(5, sorted, count), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(sorted[0], 3) << "b starts first";
    EXPECT_EQ(sorted[1], 1);
    EXPECT_EQ(sorted[2], -1) << "c overlaps b";
    int* table = nullptr;
    ASSERT_EQ(v->GetIdcodeArrFromVrtlStitchTableByIdcode(1, table), 0);
    EXPECT_EQ(table[0], 1);
    EXPECT_EQ(table[1], 3);
    EXPECT_EQ(table[2], 5);
    // A list that keeps one source, and a signal of one source.
    ASSERT_EQ(v->GetSortedStitchIdcodeArrByIdcode(6, sorted, count), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(sorted[0], 4);
    ASSERT_EQ(v->GetSortedStitchIdcodeArrByIdcode(2, sorted, count), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(sorted[0], 2);
    EXPECT_EQ(v->GetSortedStitchIdcodeArrByIdcode(99, sorted, count), -1);
    EXPECT_EQ(v->GetSortedStitchIdcodeArrByIdcode(-1, sorted, count), -1);

    // Their handles are the object's, on the one source's var, and hold it.
    int ids[] = {2, 4};
    ASSERT_EQ(v->qwrLoadSignalArray(2, ids), 0);
    qwrVar* var4 = v->sources[1]->GetVarPtrByVarIdcode(2);
    ASSERT_NE(var4, nullptr);
    for (int id : {4, 6}) {
        SCOPED_TRACE(id);
        qwrVCIterOne* h = v->qwrCreateVCTrvsHdl(id);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->GetVCTrvsHdlType(), 2u);
        EXPECT_EQ(h->State()->owner, v);
        EXPECT_EQ(h->State()->src_idx, 1);
        EXPECT_EQ(h->VrtlGetCurrRealObj(), v->sources[1]);
        EXPECT_EQ(var4->ref_count, 1u);
        EXPECT_EQ(qwrtest::WalkChanges(v, id, 10), Expected(1, 0, 100));
        qwaxXTag x{0, 70};
        int g = 0;
        ASSERT_EQ(h->qwrGotoXTag(&x, &g), 0);
        ASSERT_EQ(h->qwrGetXTag(&x), 0);
        EXPECT_EQ(T(x), 11u);
        x = qwaxXTag{0, 301};
        EXPECT_EQ(h->qwrGotoXTag(&x, &g), -1) << "past the object's end";
        ASSERT_EQ(h->qwrGotoTheFirstVC(), 0);
        ASSERT_EQ(h->qwrGetXTag(&x), 0);
        EXPECT_EQ(T(x), 0u);
        h->qwrFree();
        EXPECT_EQ(var4->ref_count, 0u);
    }
    qwrVCIterOne* h2 = v->qwrCreateVCTrvsHdl(2);
    ASSERT_NE(h2, nullptr);
    EXPECT_EQ(h2->GetVCTrvsHdlType(), 2u);
    EXPECT_EQ(h2->State()->src_idx, 0);
    qwaxXTag x{0, 0};
    ASSERT_EQ(h2->qwrGotoTheLastVC(), 0);
    ASSERT_EQ(h2->qwrGetXTag(&x), 0);
    EXPECT_EQ(T(x), 300u);
    h2->qwrFree();

    // Below 2.3 such a handle jumps past its source's end while the object's
    // range holds the time, onto the source's last value change.
    qwaxgen::FromVcdOptions old;
    old.version = std::make_pair(uint8_t{2}, uint8_t{2});
    const std::string oa = Source("oa.qwax", Dump("top", 2, 0, 100), {}, old);
    const std::string ob = Source("ob.qwax", Dump("top", 2, 200, 300), {}, old);
    qwrRealObject* o = Open(WriteDescriptor(dir_, "o.vf", "stitch", {oa, ob}));
    ASSERT_NE(o, nullptr);
    int one[] = {2};
    ASSERT_EQ(o->qwrLoadSignalArray(1, one), 0);
    qwrVCIterOne* h3 = o->qwrCreateVCTrvsHdl(2);
    ASSERT_NE(h3, nullptr);
    EXPECT_EQ(h3->GetVCTrvsHdlType(), 2u);
    x = qwaxXTag{0, 250};
    ASSERT_EQ(h3->qwrGotoXTag(&x, nullptr), 0);
    ASSERT_EQ(h3->qwrGetXTag(&x), 0);
    EXPECT_EQ(T(x), 100u);
    x = qwaxXTag{0, 301};
    EXPECT_EQ(h3->qwrGotoXTag(&x, nullptr), -1);
    h3->qwrFree();
}

// A stream var of a split object gets a handle of the object on its
// source's var (its transactions are the object's); any other var the
// source's own handle.
TEST_F(VrtlCalls, SplitStreamVarsGetAHandleOfTheObject) {
    qwaxgen::Var stream = Typed("t", 2, 0);
    stream.type = 49;
    stream.lbit = 0;
    const std::string a = TypedSource("a.qwax", {Typed("x", 1, 0)}, {}, 0, 10);
    const std::string b = TypedSource("b.qwax", {Typed("x", 1, 0), stream}, {}, 0, 10);
    qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "split", {a, b}));
    ASSERT_NE(v, nullptr);
    // The var records learn their kinds from the hierarchy.
    ASSERT_EQ(v->qwrReadScopeVarTree2([](qwaxTreeCBType, void*, void*) -> char { return 1; }, nullptr), 0);
    ASSERT_EQ(v->sources[1]->qwrIsItStreamVar(2), 1);
    // Idcode 1 of a; 2, 3 of b.
    qwrVCIterOne* plain = v->qwrCreateVCTrvsHdl(2);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->State()->owner, v->sources[1]);
    EXPECT_EQ(plain->GetVCTrvsHdlType(), 0u);
    plain->qwrFree();
    qwrVar* var = v->sources[1]->GetVarPtrByVarIdcode(2);
    ASSERT_NE(var, nullptr);
    const unsigned before = var->ref_count;
    qwrVCIterOne* h = v->qwrCreateVCTrvsHdl(3);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->State()->owner, v);
    EXPECT_EQ(h->GetVCTrvsHdlType(), 2u);
    EXPECT_EQ(h->State()->src_idx, 1);
    EXPECT_EQ(h->State()->var, var);
    EXPECT_EQ(h->VrtlGetCurrRealObj(), v->sources[1]);
    EXPECT_EQ(var->ref_count, before + 1);
    h->qwrFree();
    EXPECT_EQ(var->ref_count, before);
}

// ---- the range a handle sees ------------------------------------------------------------------

// A handle over several sources sees the signal's range over all of them,
// wherever it stands; a handle on one source's var sees that source's.
TEST_F(VrtlCalls, HandlesSeeTheRangeOfTheirSources) {
    for (bool old : {true, false}) {
        SCOPED_TRACE(old);
        const std::string tag = old ? "old" : "new";
        const std::string a = SpanSource("a", old, 0, 50), b = SpanSource("b", old, 50, 100);
        const std::string c = SpanSource("c", old, 200, 300);
        qwrRealObject* sw = Open(WriteDescriptor(dir_, "sw" + tag + ".vf", "switch", {a, b}));
        qwrRealObject* st = Open(WriteDescriptor(dir_, "st" + tag + ".vf", "stitch", {a, c}));
        ASSERT_NE(sw, nullptr);
        ASSERT_NE(st, nullptr);
        ASSERT_EQ(st->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(2, 4, 0, 0), 0);
        struct Row {
            qwrRealObject* v;
            int idcode;
            uint64_t min, max;
        };
        for (const Row& r : {Row{sw, 2, 0, 100}, Row{st, 2, 0, 300}, Row{st, 3, 200, 300}, Row{st, 1, 0, 50}}) {
            SCOPED_TRACE(r.idcode);
            if (old) {
                int id = r.idcode;
                ASSERT_EQ(r.v->qwrLoadSignalArray(1, &id), 0);
            }
            qwrVCIterOne* h = r.v->qwrCreateVCTrvsHdl(r.idcode);
            ASSERT_NE(h, nullptr);
            for (int at : {0, 1}) {
                if (at == 1) {
                    ASSERT_EQ(h->qwrGotoTheLastVC(), 0);
                }
                uint2 lo{9, 9}, hi{9, 9};
                ASSERT_EQ(h->qwrGetMinXTag(&lo), 0);
                ASSERT_EQ(h->qwrGetMaxXTag(&hi), 0);
                EXPECT_EQ((uint64_t{lo.H} << 32) | lo.L, r.min);
                EXPECT_EQ((uint64_t{hi.H} << 32) | hi.L, r.max);
            }
            h->qwrFree();
        }
    }
}

// ---- switch sessions --------------------------------------------------------------------------

// A switch object's sessions are every source's, in order; the copies are
// its own and outlive neither it nor a source closed first.
TEST_F(VrtlCalls, SwitchSessionsFollowOneAnother) {
    qwaxgen::FromVcdOptions opts;
    opts.session_changes = 2;
    const std::string a = Source("a.qwax", Dump("top", 2, 0, 50), {}, opts);
    const std::string b = Source("b.qwax", Dump("top", 2, 50, 100), {}, opts);
    for (bool sourcesFirst : {false, true}) {
        SCOPED_TRACE(sourcesFirst);
        qwrRealObject* sa = Open(a);
        qwrRealObject* sb = Open(b);
        ASSERT_NE(sa, nullptr);
        ASSERT_NE(sb, nullptr);
        qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "switch", {b, a}));
        ASSERT_NE(v, nullptr);
        const unsigned na = sa->qwrGetSessionCount(), nb = sb->qwrGetSessionCount();
        ASSERT_GT(na, 1u);
        ASSERT_GT(nb, 1u);
        EXPECT_EQ(v->qwrGetSessionCount(), na + nb);
        std::vector<uint64_t> starts, want;
        for (const qwrSession* s = v->qwrDisk::GetSessionList(); s != nullptr; s = s->next)
            starts.push_back(T(s->start_xtag));
        for (qwrRealObject* s0 : {sa, sb})
            for (const qwrSession* s = s0->qwrDisk::GetSessionList(); s != nullptr; s = s->next) {
                want.push_back(T(s->start_xtag));
                EXPECT_NE(s, v->qwrDisk::GetSessionList());
            }
        EXPECT_EQ(starts, want);
        if (sourcesFirst) {
            sa->qwrClose();
            sb->qwrClose();
            EXPECT_EQ(v->qwrGetSessionCount(), na + nb);
            v->qwrClose();
        } else {
            v->qwrClose();
            EXPECT_EQ(sa->qwrGetSessionCount(), na);
            sa->qwrClose();
            sb->qwrClose();
        }
        EXPECT_EQ(qwrObject::head_obj_list, nullptr);
    }
}

// ---- buses formed from members of several sources ----------------------------------------------

// What the bus holds at time t: one byte per member.
std::vector<uint8_t> BusAt(qwrVCIterOne* h, uint64_t t, unsigned width) {
    qwaxXTag x{static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t)};
    unsigned char* v = nullptr;
    if (h->qwrGotoXTag(&x, nullptr) != 0 || h->qwrGetVC(&v) != 0 || v == nullptr) return {};
    return std::vector<uint8_t>(v, v + width);
}

// A bus over members that the switch sources hold one after the other, and
// over stitched members whose sources end at different times.
TEST_F(VrtlCalls, BusesFormOverTheMembersSources) {
    const std::string a = Source("a.qwax", Dump("top", 2, 0, 50));
    const std::string b = Source("b.qwax", Dump("top", 2, 50, 100));
    qwrRealObject* sw = Open(WriteDescriptor(dir_, "sw.vf", "switch", {a, b}));
    ASSERT_NE(sw, nullptr);
    int ids[] = {1, 2};
    ASSERT_EQ(sw->qwrLoadSignalArray(2, ids), 0);
    qwrVar* bus = sw->qwrCreateDynamicVarHdl(2);
    ASSERT_NE(bus, nullptr);
    ASSERT_EQ(sw->qwrDynamicVC_FormBus(bus, ids, 2), 0);
    qwrVCIterOne* h = sw->qwrCreateVCTrvsHdlByDynamicVar(bus);
    ASSERT_NE(h, nullptr);
    // Member i is 1 from 10 + i to 50 in a and from 60 + i to 100 in b.
    struct At {
        uint64_t t;
        std::vector<uint8_t> v;
    };
    for (const At& at : {At{0, {0, 0}}, At{10, {1, 0}}, At{30, {1, 1}}, At{55, {0, 0}}, At{60, {1, 0}},
                         At{75, {1, 1}}, At{100, {0, 0}}}) {
        SCOPED_TRACE(at.t);
        EXPECT_EQ(BusAt(h, at.t, 2), at.v);
    }
    h->qwrFree();
    sw->qwrUnloadVarHdl(bus);
    EXPECT_EQ(sw->qwrFreeVarHdl(bus), 0);

    // Stitched: member 1 lives in a and c (up to 300), member 2 in a only.
    const std::string c = Source("c.qwax", Dump("top", 2, 200, 300));
    qwrRealObject* st = Open(WriteDescriptor(dir_, "st.vf", "stitch", {a, c}));
    ASSERT_NE(st, nullptr);
    ASSERT_EQ(st->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 3, 0, 0), 0);
    int members[] = {1, 2};
    ASSERT_EQ(st->qwrLoadSignalArray(2, members), 0);
    qwrVar* sbus = st->qwrCreateDynamicVarHdl(2);
    ASSERT_NE(sbus, nullptr);
    ASSERT_EQ(st->qwrDynamicVC_FormBus(sbus, members, 2), 0);
    qwrVCIterOne* sh = st->qwrCreateVCTrvsHdlByDynamicVar(sbus);
    ASSERT_NE(sh, nullptr);
    for (const At& at : {At{5, {0, 0}}, At{30, {1, 1}}, At{150, {0, 0}}, At{250, {1, 0}}, At{300, {0, 0}}}) {
        SCOPED_TRACE(at.t);
        EXPECT_EQ(BusAt(sh, at.t, 2), at.v);
    }
    ASSERT_EQ(sh->qwrGotoTheLastVC(), 0);
    qwaxXTag last{0, 0};
    ASSERT_EQ(sh->qwrGetXTag(&last), 0);
    EXPECT_EQ(T(last), 300u);
    sh->qwrFree();
    st->qwrUnloadVarHdl(sbus);
    EXPECT_EQ(st->qwrFreeVarHdl(sbus), 0);
}

// ---- loads reaching some sources only --------------------------------------------------------

// A switch array load goes to every source: one source that cannot load
// leaves the others loaded and the load a success.
TEST_F(VrtlCalls, SwitchArrayLoadSucceedsWhenOneSourceLoads) {
    for (bool old : {true, false}) {
        SCOPED_TRACE(old);
        const std::string tag = old ? "old" : "new";
        const std::string a = SpanSource("a", old, 0, 50), b = SpanSource("b", old, 50, 100);
        qwrRealObject* v = Open(WriteDescriptor(dir_, tag + ".vf", "switch", {a, b}));
        ASSERT_NE(v, nullptr);
        // Source b's value-change data is damaged on disk after the open.
        auto damage = [](const std::string& path) {
            std::string bytes = qwrtest::ReadFile(path);
            for (size_t i = 1024; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5);
            qwrtest::WriteFile(path, bytes);
        };
        damage(b);
        int ids[] = {1};
        qwaxRC rc = 99;
        {
            Warnings quiet;
            qwrtest::CaptureStd out;
            rc = v->qwrLoadSignalArray(1, ids);
        }
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(qwrtest::WalkChanges(v->sources[0], 1, 10), Expected(0, 0, 50));
        EXPECT_TRUE(qwrtest::WalkChanges(v->sources[1], 1, 10).empty()) << "b could not load";
    }
}

// A streamlined object never loads its header file, even for a var listed
// there.
TEST_F(VrtlCalls, StreamlinedLoadsLeaveTheHeaderUnloaded) {
    const std::string ann = "design SL=abcd1234 rest";
    const std::string head = Source("head.qwax", ListDump({{{0, 0}, {5, 1}}}, 0, 10), SourcePlan{ann, true, false});
    const std::string vc1 = Source("vc1.qwax",
                                   "$timescale 1ns $end\n$scope module top $end\n$var wire 1 a N1 $end\n$upscope "
                                   "$end\n$enddefinitions $end\n#0\n0a\n#40\n1a\n#100\n0a\n",
                                   SourcePlan{ann, false, true});
    qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "streamlined", {head, vc1}));
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->sources[0]->qwrAddToSignalList(1, nullptr, nullptr), 0);
    ASSERT_EQ(v->qwrAddToSignalList(1, nullptr, nullptr), 0);
    ASSERT_EQ(v->qwrLoadSignals(), 0);
    const qwrIVCContainer* t0 = v->sources[0]->GetQwaxVCContainer();
    qwrVar* headVar = v->sources[0]->GetVarPtrByVarIdcode(1);
    ASSERT_NE(headVar, nullptr);
    EXPECT_EQ(t0 != nullptr ? t0->GetVarHeadVCMemHdr(headVar) : nullptr, nullptr) << "the header stays unloaded";
    EXPECT_EQ(qwrtest::WalkChanges(v, 1, 10), (std::vector<VCChange>{{0, {0}}, {40, {1}}, {100, {0}}}));
}

// One header var whose values lie in two value-change files: a walk goes on
// from the first file into the second.
TEST_F(VrtlCalls, StreamlinedSignalWalksOverItsValueChangeFiles) {
    const std::string ann = "design SL=abcd1234 rest";
    const std::string head = Source("head.qwax", ListDump({{}}, 0, 0), SourcePlan{ann, true, false});
    auto vcFile = [&](const std::string& name, uint64_t from, uint64_t mid, uint64_t to) {
        const std::string t = std::to_string(from), m = std::to_string(mid), e = std::to_string(to);
        return Source(name,
                      "$timescale 1ns $end\n$scope module top $end\n$var wire 1 a N1 $end\n$var wire 1 b N2 "
                      "$end\n$upscope $end\n$enddefinitions $end\n#" +
                          t + "\n0a\n0b\n#" + m + "\n1a\n#" + e + "\n0a\n1b\n",
                      SourcePlan{ann, false, true});
    };
    const std::string vc1 = vcFile("vc1.qwax", 0, 30, 100);
    const std::string vc2 = vcFile("vc2.qwax", 100, 150, 200);
    qwrRealObject* v = Open(WriteDescriptor(dir_, "v.vf", "streamlined", {head, vc1, vc2}));
    ASSERT_NE(v, nullptr);
    // N1 of vc1 is idcode 1, N1 of vc2 is idcode 3: one signal.
    int* list = nullptr;
    ASSERT_EQ(v->GetIdcodeArrFromVrtlStitchTableByIdcode(3, list), 0);
    EXPECT_EQ(list[0], 1);
    EXPECT_EQ(list[1], 3);
    int ids[] = {1};
    ASSERT_EQ(v->qwrLoadSignalArray(1, ids), 0);
    qwrVCIterOne* h = v->qwrCreateVCTrvsHdl(3);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->GetVCTrvsHdlType(), 3u);
    h->qwrFree();
    // vc2's first value (0 at 100) repeats vc1's last and is passed over.
    EXPECT_EQ(qwrtest::WalkChanges(v, 1, 10),
              (std::vector<VCChange>{{0, {0}}, {30, {1}}, {100, {0}}, {150, {1}}, {200, {0}}}));
}

// The verification of a streamlined set in a process of its own: with the
// limit of 10, the eleventh mismatch is followed by the notice and later
// vars are not checked.
TEST_F(VrtlCalls, StreamlinedVerificationStopsPastTheLimit) {
    const std::string ann = "design SL=abcd1234 rest";
    std::string h = "$timescale 1ns $end\n$scope module top $end\n";
    std::string vcd = h;
    for (int i = 1; i <= 13; ++i) {
        h += "$var wire 1 h" + std::to_string(i) + " w" + std::to_string(i) + " $end\n";
        vcd += "$var wire 4 v" + std::to_string(i) + " N" + std::to_string(i) + " $end\n";
    }
    h += "$upscope $end\n$enddefinitions $end\n";
    vcd += "$upscope $end\n$enddefinitions $end\n#0\n";
    for (int i = 1; i <= 13; ++i) vcd += "b0000 v" + std::to_string(i) + "\n";
    const std::string head = Source("head.qwax", h, SourcePlan{ann, true, false});
    const std::string vc = Source("vc.qwax", vcd, SourcePlan{ann, false, true});
    const std::string vf = WriteDescriptor(dir_, "v.vf", "streamlined", {head, vc});
    const qwrtest::ChildResult r = qwrtest::RunInChild([&] {
        qwrRealObject* v = Open(vf);
        if (v == nullptr) std::_Exit(3);
        std::_Exit(v->qwrVerifyStreamlinedFile() == 0 ? 0 : 4);
    });
    ASSERT_TRUE(r.exited) << r.signal << r.err;
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 2000);
    size_t errors = 0;
    for (size_t p = r.err.find("STREAMLINED ERROR FOUND"); p != std::string::npos;
         p = r.err.find("STREAMLINED ERROR FOUND", p + 1))
        ++errors;
    EXPECT_EQ(errors, 11u) << r.err;
    const size_t notice = r.err.find("Too many errors... Skip\n");
    ASSERT_NE(notice, std::string::npos) << r.err;
    EXPECT_GT(notice, r.err.find("header id:(11)\n"));
    EXPECT_EQ(r.err.find("header id:(12)"), std::string::npos) << r.err;
}

}  // namespace
