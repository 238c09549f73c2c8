// Member expansion of field-typed vars and module-base files: what the tree
// callback sees for each kind of member data (as callback sequences), the
// SystemC members on request, a module-base file with the module-base
// callbacks off and on, a composite signal opened one level at a time, and
// damaged types (a type leading back to itself, huge ranges, missing var
// records, definitions that cannot be completed, nesting past the
// definition stack).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qwaxgen_fieldtype.h"
#include "qwaxgen_mdf.h"
#include "qwaxgen_scopelinks.h"
#include "qwaxgen_sidetables.h"
#include "qwrMDFScopeData.h"
#include "reader/tree_reader_util.h"
#include "tree/fieldtypes.h"
#include "vcmem/vc_access.h"
#include "vcmem/vc_build.h"

namespace {

using namespace readertest;
using qwaxgen::Bytes;
using qwaxgen::FieldArea;

// Joins n idcodes with commas and no trailing separator, so {2, 3} becomes "2,3". With n = 0 it
// returns an empty string without reading p.
std::string Ids(const int32_t* p, uint32_t n) {
    std::string out;
    for (uint32_t i = 0; i < n; ++i) out += (i ? "," : "") + std::to_string(p[i]);
    return out;
}

// One line per record. Kind 2 is read as a var record, or as a SystemC
// member record while `sc` is set.
struct Lines {
    // Filled by Line in callback order, so comparing the whole vector checks the order and the
    // count of the callbacks as well as their content.
    std::vector<std::string> lines;
    // The callback type is the same for both record layouts, so nothing in the call tells them
    // apart. It must be set before a call that reports SystemC members, otherwise Line reads the
    // record through the wrong struct.
    bool sc = false;
    // The last composite signal seen (its idcodes copied).
    std::vector<int32_t> ids;
    // Name and level belong to the same composite as ids. Tests hand the three back together to
    // open that composite one step further.
    std::string name;
    int level = 0;
    // Both position lists grow in the order the scopes open, so index 1 is the second scope
    // entered, whatever its depth.
    std::vector<qwaxLogUOff> defn_pos;   // the var positions of kind-165 scopes
    std::vector<qwaxLogUOff> scope_pos;  // the var positions of kind-1 scopes
};

// Turns one callback into one text line: the callback type as a number, then the fields worth
// comparing. The client pointer must be a Lines object. Each path returns 1.
char Line(qwaxTreeCBType type, void* client, void* record) {
    auto& l = *static_cast<Lines*>(client);
    std::string t = std::to_string(static_cast<int>(type));
    switch (type) {
        case QWAX_TCB_SCOPE: {
            const auto* r = static_cast<qwaxTreeCBDataScope*>(record);
            // The scope type is a bit field inside flags, so it is masked and shifted down. The
            // printed number need not equal the one written in a definition: the leaf definition
            // further down has scope_type 6 and is reported as t2.
            t += " " + S(r->name) + " (" + S(r->second_name) + ") t" +
                 std::to_string((r->flags & QWAX_SCOPE_TYPE_MASK) >> QWAX_SCOPE_TYPE_SHIFT);
            l.scope_pos.push_back(r->var_pos);
            break;
        }
        case QWAX_TCB_MDF_SCOPE: {
            const auto* r = static_cast<qwaxTreeCBDataScopeWithDefn*>(record);
            t += " " + S(r->name) + " (" + S(r->second_name) + ") d" + std::to_string(r->defn_idcode);
            l.defn_pos.push_back(r->var_pos);
            break;
        }
        case QWAX_TCB_VAR:
            if (l.sc) {
                const auto* r = static_cast<qwrSCMemberRecord*>(record);
                t += " " + S(r->name) + "#" + std::to_string(r->idcode) + " [" + std::to_string(r->lbitnum) + ":" +
                     std::to_string(r->rbitnum) + "] ft" + std::to_string(r->field_id);
            } else {
                const auto* r = static_cast<qwaxTreeCBDataVar*>(record);
                t += " " + S(r->name) + "#" + std::to_string(r->idcode) + " [" + std::to_string(r->lbitnum) + ":" +
                     std::to_string(r->rbitnum) + "] t" + std::to_string(r->type) + " d" +
                     std::to_string(r->direction);
                // The data type is printed only when there is one, so an expected line without
                // "dt" also states that the record carries no data type idcode.
                if (r->dtidcode != 0) t += " dt" + std::to_string(r->dtidcode);
            }
            break;
        case QWAX_TCB_DT_ENUM: {
            const auto* r = static_cast<qwaxTreeCBDataEnum*>(record);
            t += " dt" + std::to_string(r->idcode) + " n" + std::to_string(r->literal_count);
            break;
        }
        case QWAX_TCB_DT_PHYSICAL: {
            const auto* r = static_cast<qwaxTreeCBDataPhysical*>(record);
            t += " dt" + std::to_string(r->idcode) + " " + S(r->base_unit);
            break;
        }
        case QWAX_TCB_FIELD_VAR: {
            const auto* r = static_cast<qwaxTreeCBDataFieldVar*>(record);
            t += " " + S(r->var.name) + "#" + std::to_string(r->var.idcode) + " ft" + std::to_string(r->field_id);
            break;
        }
        case QWAX_TCB_ARRAY_BEGIN: {
            const auto* r = static_cast<qwaxTreeCBDataArrayBegin*>(record);
            t += " " + S(r->name) + " " + std::to_string(r->size);
            break;
        }
        case QWAX_TCB_STRUCT_BEGIN: {
            const auto* r = static_cast<qwaxTreeCBDataStructBegin*>(record);
            t += " " + S(r->name) + " " + std::to_string(r->field_count) + " k" + std::to_string(r->struct_kind);
            break;
        }
        case QWAX_TCB_RECORD_BEGIN: {
            const auto* r = static_cast<qwaxTreeCBDataRecordBegin*>(record);
            t += " " + S(r->name) + " " + std::to_string(r->field_count);
            break;
        }
        // Besides printing, this keeps a copy of the composite for a follow-up call. Each new
        // composite overwrites the previous one, so after a call that reports mem[1][0:2] and then
        // mem[0][0:2], the values left are those of mem[0][0:2].
        case QWAX_TCB_COMPOSITE_VAR: {
            const auto* r = static_cast<qwaxTreeCBDataCompositeVar*>(record);
            t += " " + S(r->name) + " n" + std::to_string(r->member_count) + " ids " +
                 Ids(r->member_idcodes, r->member_count) + " ft" + std::to_string(r->field_id) + " l" +
                 std::to_string(r->level);
            l.ids.assign(r->member_idcodes, r->member_idcodes + r->member_count);
            l.name = S(r->name);
            l.level = r->level;
            break;
        }
        // The tree brackets return before the push, so they leave no line and the expected lists
        // start at the first scope.
        case QWAX_TCB_BEGIN_TREE:
        case QWAX_TCB_END_TREE:
        case QWAX_TCB_END_ALL_TREE: return 1;
        // Types without a case still leave a line holding just their number. That is how the
        // closing records appear: "3" for an upscope, "14", "16" and "25" for the ends of arrays,
        // records and structs.
        default: break;
    }
    l.lines.push_back(t);
    return 1;
}

// For calls where the return code is the whole check. It accepts each callback and touches neither
// pointer, so a null client is fine.
char Quiet(qwaxTreeCBType, void*, void*) { return 1; }

// Joins encoded definitions in the order given, with nothing between them. The result is the raw
// content of a field-type area.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds a wire var whose extra data names field type ft, which is what makes the walk open it.
// The dtidcode of 313 acts as a marker: a var reported unopened, or a leaf inheriting the value,
// would print " dt313", which the expected lines do not contain.
qwaxgen::Var Typed(std::string name, uint64_t idcode, int32_t ft) {
    qwaxgen::Var v;
    v.name = std::move(name);
    v.type = qwaxgen::kVarWire;
    v.idcode = idcode;
    v.dtidcode = 313;
    v.extra = qwaxgen::ExtraFieldId(ft);
    return v;
}

// A finished file of one tree with a field-type area.
struct FtTreeFile {
    // Declared before reader because members are destroyed in reverse order: the reader goes
    // first, while the directory it reads from still exists.
    qwrtest::TempDir dir;
    std::unique_ptr<FileReader> reader;

    // Builds the file in memory, writes it to disk and opens it with a real reader. The trees go
    // in first, then the field-type area, then whatever the hook adds.
    FtTreeFile(const qwaxgen::Tree& tree, const Bytes& stream, qwaxgen::Header20 h = qwaxgen::Header20(),
               const std::function<void(qwaxgen::File20&)>& more = {}) {
        qwaxgen::File20 file{std::move(h)};
        qwaxgen::WriteTrees(file, {tree});
        FieldArea area;
        area.stream = stream;
        qwaxgen::AppendFieldArea(file, area);
        // The hook runs after the trees and the field area are in place and before the file is
        // written. Blocks it appends and header values it sets therefore end up on disk, and its
        // header values replace earlier ones.
        if (more) more(file);
        const std::string path = dir.file("fx.qwax");
        file.write(path);
        reader = std::make_unique<FileReader>(path);
        // EXPECT rather than ASSERT, because the fatal form returns from the enclosing function
        // and cannot be used in a constructor.
        EXPECT_EQ(reader->openRC, 0);
    }
    qwrObject* obj() { return reader->obj(); }
    // Reports into l and passes the walk's result on, so that a test can expect 0 or -1.
    qwaxRC Walk(Lines& l) { return obj()->qwrReadScopeVarTree2(Line, &l); }
    // Reads the definitions without a tree walk, for tests that then ask for the members of a type
    // directly.
    void ReadTypes() { EXPECT_EQ(obj()->qwrReadFieldTypeDef(Quiet, nullptr), 0); }
};

// ---- expansion in the tree walk -------------------------------------------------------

TEST(FieldExpansion, FieldTypedVarsAreReportedAsTheirMembers) {
    // The first number of FtStruct decides the begin record the walk reports: 12 gives a struct
    // begin with k10, 13 one with k15, and 23 a record begin, which has no kind.
    const Bytes types = Cat({
        qwaxgen::FtVector({309}, 1, 3, 0),
        qwaxgen::FtStruct(12, {300}, 0, {{1, "a"}, {309, "b"}}),
        qwaxgen::FtUnpackedArray(11, {301}, 0, {{0, 1}, {2, 0}}),
        qwaxgen::FtUnpackedArray(15, {302}, 1, {{3, 0}}),
        qwaxgen::FtStruct(23, {303}, 0, {{0, "r1"}, {0, "r2"}}),
        qwaxgen::FtStruct(13, {304}, 0, {{0, "\\esc "}}),
    });
    qwaxgen::TreeBuilder t;
    // The idcodes leave no gaps, so a wrong leaf count shows up as a collision with the next var.
    // s takes 1 and 2, x takes 2 * 3 idcodes from 3 to 8, a takes 9, rec takes 10 and 11, u takes
    // 12, and plain follows at 13.
    t.scope("top")
        .var(Typed("s", 1, 300))
        .var(Typed("x", 3, 301))
        .var(Typed("a", 9, 302))
        .var(Typed("rec", 10, 303))
        .var(Typed("u", 12, 304))
        .var("plain", qwaxgen::kVarWire, 13)
        .up();
    FtTreeFile f(t.build(), types);
    Lines l;
    ASSERT_EQ(f.Walk(l), 0);
    const std::vector<std::string> want = {
        "1 top () t0",
        "24 s 2 k10", "2 a#1 [0:0] t15 d0", "2 b#2 [3:0] t15 d0", "25",
        // Brackets carry the range of their dimension; leaves one idcode each.
        "13 x[0:1] 2",
        "13 x[0][2:0] 3", "2 x[0][2]#3 [0:0] t15 d0", "2 x[0][1]#4 [0:0] t15 d0", "2 x[0][0]#5 [0:0] t15 d0", "14",
        "13 x[1][2:0] 3", "2 x[1][2]#6 [0:0] t15 d0", "2 x[1][1]#7 [0:0] t15 d0", "2 x[1][0]#8 [0:0] t15 d0", "14",
        "14",
        // A one-dimensional bit vector is one leaf.
        "2 a[3:0]#9 [3:0] t15 d0",
        "15 rec 2", "2 r1#10 [0:0] t15 d0", "2 r2#11 [0:0] t15 d0", "16",
        // An escaped name loses its closing space.
        "24 u 1 k15", "2 \\esc#12 [0:0] t15 d0", "25",
        "2 plain#13 [0:0] t15 d0",
        "3",
    };
    EXPECT_EQ(l.lines, want);
    // A second walk reports the same.
    Lines again;
    // The same reader is walked again, so whatever the first expansion left in memory must not
    // shift names or idcodes.
    ASSERT_EQ(f.Walk(again), 0);
    EXPECT_EQ(again.lines, want);
}

// Packed structs and unions nested in arrays and in each other: each
// element or member takes as many idcodes as its type flattens to, and the
// begin records carry the packed kinds.
TEST(FieldExpansion, NestedPackedMembersTakeTheirFlattenCounts) {
    // Type 310 flattens to 2 idcodes, since the four-bit q counts as one leaf. Type 312 holds a
    // 310 and one more member, which makes 3. The array 311 thus takes 3 * 2 = 6 idcodes and the
    // array 313 takes 2 * 3 = 6.
    const Bytes types = Cat({
        qwaxgen::FtVector({309}, 1, 3, 0),
        qwaxgen::FtStruct(17, {310}, 0, {{1, "p"}, {309, "q"}}),
        qwaxgen::FtUnpackedArray(11, {311}, 310, {{0, 2}}),
        qwaxgen::FtStruct(19, {312}, 0, {{310, "in"}, {0, "z"}}),
        qwaxgen::FtUnpackedArray(16, {313}, 312, {{1, 0}}),
    });
    qwaxgen::TreeBuilder t;
    t.scope("top")
        .var(Typed("arr", 20, 311))
        .var(Typed("pu", 30, 312))
        .var(Typed("two", 40, 313))
        .var("plain", qwaxgen::kVarWire, 50)
        .up();
    FtTreeFile f(t.build(), types);
    Lines l;
    ASSERT_EQ(f.Walk(l), 0);
    // The idcodes follow the declared direction of a range, not the index value. The range of two
    // is [1:0], so two[1] comes first with 40 to 42 and two[0] follows with 43 to 45.
    const std::vector<std::string> want = {
        "1 top () t0",
        "13 arr[0:2] 3",
        "24 arr[0] 2 k11", "2 p#20 [0:0] t15 d0", "2 q#21 [3:0] t15 d0", "25",
        "24 arr[1] 2 k11", "2 p#22 [0:0] t15 d0", "2 q#23 [3:0] t15 d0", "25",
        "24 arr[2] 2 k11", "2 p#24 [0:0] t15 d0", "2 q#25 [3:0] t15 d0", "25",
        "14",
        "24 pu 2 k16", "24 in 2 k11", "2 p#30 [0:0] t15 d0", "2 q#31 [3:0] t15 d0", "25", "2 z#32 [0:0] t15 d0", "25",
        "13 two[1:0] 2",
        "24 two[1] 2 k16", "24 in 2 k11", "2 p#40 [0:0] t15 d0", "2 q#41 [3:0] t15 d0", "25", "2 z#42 [0:0] t15 d0",
        "25",
        "24 two[0] 2 k16", "24 in 2 k11", "2 p#43 [0:0] t15 d0", "2 q#44 [3:0] t15 d0", "25", "2 z#45 [0:0] t15 d0",
        "25",
        "14",
        "2 plain#50 [0:0] t15 d0",
        "3",
    };
    EXPECT_EQ(l.lines, want);
}

// An array whose element is a field over a predefined type (no member data
// of its own) has no flatten count of its own; its var still opens into one
// leaf per element, within the file's var idcodes.
TEST(FieldExpansion, ArraysOfFieldsAreReportedLeafByLeaf) {
    // Type 300 only renames a predefined type, so it offers the arrays no count of idcodes per
    // element. Each element still opens as one leaf.
    const Bytes types = Cat({
        qwaxgen::FtField({300}, 10, "word_t"),
        qwaxgen::FtUnpackedArray(22, {301}, 300, {{0, 2}}),
        qwaxgen::FtUnpackedArray(11, {302}, 300, {{1, 0}, {0, 1}}),
    });
    qwaxgen::TreeBuilder t;
    // w covers 5 to 7 and m covers 2 * 2 idcodes from 8 to 11. The var last, at 12, gives the file
    // a largest var idcode that leaves room for both.
    t.scope("top").var(Typed("w", 5, 301)).var(Typed("m", 8, 302)).var("last", qwaxgen::kVarWire, 12).up();
    FtTreeFile f(t.build(), types);
    Lines l;
    ASSERT_EQ(f.Walk(l), 0);
    const std::vector<std::string> want = {
        "1 top () t0",
        "13 w[0:2] 3", "2 w[0]#5 [0:0] t4 d0", "2 w[1]#6 [0:0] t4 d0", "2 w[2]#7 [0:0] t4 d0", "14",
        "13 m[1:0] 2",
        "13 m[1][0:1] 2", "2 m[1][0]#8 [0:0] t4 d0", "2 m[1][1]#9 [0:0] t4 d0", "14",
        "13 m[0][0:1] 2", "2 m[0][0]#10 [0:0] t4 d0", "2 m[0][1]#11 [0:0] t4 d0", "14",
        "14",
        "2 last#12 [0:0] t15 d0",
        "3",
    };
    EXPECT_EQ(l.lines, want);
}

// Both ways into the expansion are tried with no callback set: the tree walk, and a direct call
// with a hand-made record. Having nobody to report to counts as success, not as an error.
TEST(FieldExpansion, WithoutCallbackNothingIsReported) {
    qwaxgen::TreeBuilder t;
    t.scope("top").var(Typed("s", 1, 300)).up();
    FtTreeFile f(t.build(), qwaxgen::FtStruct(12, {300}, 0, {{1, "a"}, {1, "b"}}));
    f.reader->SetTreeCBFunc(nullptr, nullptr);
    EXPECT_EQ(f.obj()->qwrReadScopeVarTree(), 0);
    // The record is zeroed apart from extra_inf, through which the expansion finds the number of
    // the field type. The local ft has to outlive the call, since the record just points at it.
    qwaxTreeCBDataVar rec{};
    int32_t ft = 300;
    rec.extra_inf = &ft;
    EXPECT_EQ(f.reader->ExpandFieldVar(rec), 0);
}

// ---- SystemC members ----------------------------------------------------------------------

struct ScFile : FtTreeFile {
    // Static because the constructor passes its result to the base class, at a time when this
    // object does not exist yet. The var last, at idcode 110, sets the size of the var storage, so
    // queries around 20, 30 and 100 fit while one that reaches 111 does not.
    static qwaxgen::Tree Tree() {
        qwaxgen::TreeBuilder t;
        qwaxgen::Var m;
        m.name = "m";
        m.type = 40;
        m.idcode = 20;
        m.extra = qwaxgen::ExtraScPlain(310);
        t.scope("top").var(m).var("last", qwaxgen::kVarWire, 110).up();
        return t.build();
    }
    ScFile()
        : FtTreeFile(Tree(), Cat({qwaxgen::FtCArray({310}, 0, 4, 4), qwaxgen::FtFifo({311}, 0, 2, 5),
                                  qwaxgen::FtStruct(4, {312}, 2, {{0, "p"}, {310, "arr"}})})) {}
};

TEST(FieldExpansion, SystemCMembersOnRequest) {
    ScFile f;
    // Loads the type definitions first. The queries below start from a type number, not from a
    // walk that would have read them.
    f.ReadTypes();
    struct Case {
        int idcode;
        int ft;
        const char* name;
        std::vector<std::string> want;
    };
    // Idcodes 100 and 30 belong to no var of the tree. The query takes the idcode and type as
    // given and numbers the members from there. In the struct, arr stays one line at 31 with the
    // range of its 4 elements, instead of being opened into them.
    const Case cases[] = {
        // A C array: the highest index first, one idcode each.
        {20, 310, "m", {"146", "2 m[3]#20 [0:0] ft0", "2 m[2]#21 [0:0] ft0", "2 m[1]#22 [0:0] ft0", "2 m[0]#23 [0:0] ft0", "147"}},
        // A FIFO: its two flags after the var's own idcode, then the data.
        {100, 311, "q", {"148", "2 q.waiting_for_read#101 [0:0] ft31", "2 q.waiting_for_write#102 [0:0] ft31",
                         "2 q.data[0]#103 [0:0] ft0", "2 q.data[1]#104 [0:0] ft0", "149"}},
        // A struct: members named after the var; a C-array member has its range.
        {30, 312, "st", {"101", "2 st.p#30 [0:0] ft0", "2 st.arr#31 [3:0] ft310", "103"}},
    };
    for (const Case& c : cases) {
        Lines l;
        l.sc = true;
        // The call takes a writable char pointer, so the literal is copied into a string whose
        // buffer may be written to.
        std::string name = c.name;
        EXPECT_EQ(f.obj()->qwrGetFieldMemberByIdcode(Line, &l, c.idcode, c.ft, name.data(), 0, 0), 0) << c.name;
        EXPECT_EQ(l.lines, c.want) << c.name;
    }
    // The members' var records take the member's type and range.
    const qwrVar* v = f.reader->GetVarPtrByVarIdcode_Const(31);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->lbitnum, 3);
    EXPECT_EQ(v->byte_count, 4u);
    EXPECT_EQ(qwrVarTypeByte(v), 40);
}

TEST(FieldExpansion, TlmFifoMembersComeFromTheTlmList) {
    qwaxgen::TreeBuilder t;
    t.scope("top").var("last", qwaxgen::kVarWire, 70).up();
    // The hook adds the list that ties each TLM FIFO to the idcodes of its elements. For a plain
    // FIFO the elements simply follow the flags; here they can sit anywhere, so they have to be
    // looked up.
    FtTreeFile f(t.build(), qwaxgen::FtTlmFifo({320}, 0), qwaxgen::Header20(), [](qwaxgen::File20& file) {
        qwaxgen::Header20& h = file.header();
        // The block layout is derived from this file's own header, so that the side blocks are
        // written in the form the reader will expect from it.
        const qwaxgen::BlockSpec row = qwaxgen::BlockConfigSpec(qwaxgen::EffectiveBlockConfig(h), qwaxgen::kBufSide,
                                                                qwaxgen::HeaderBlockInfoOf(h));
        const qwaxgen::TlmRecord fifo{50, {60, 61}, false};
        // Entries are any vars of the file, below the FIFO's own idcode too.
        const qwaxgen::TlmRecord low{55, {3, 62}, false};
        // The offset of the list is known only once the blocks are appended, so the header field
        // is set afterwards. Without that field nothing in the header would lead to the list.
        const uint64_t at = file.append(
            qwaxgen::EncodeSideBlocks({qwaxgen::EncodeTlmRecord(fifo, qwaxgen::kHostOrder, false),
                                       qwaxgen::EncodeTlmRecord(low, qwaxgen::kHostOrder, false)},
                                      row, qwaxgen::kHostOrder));
        h.close().set(qwaxgen::hdr_close::tlm_list_uoff, at);
    });
    f.ReadTypes();
    struct Case {
        unsigned counter;
        std::vector<std::string> want;
    };
    // With counter 0 the three members at 51 to 53 are reported and then the data from index 0.
    // Counter 2 starts at index 1, which is idcode 61, and leaves the first three out. Counter 3
    // would start at index 2, past the two elements, so just the brackets remain.
    const Case cases[] = {
        {0, {"152", "2 t.size#51 [0:0] ft24", "2 t.waiting_for_read#52 [0:0] ft31", "2 t.waiting_for_write#53 [0:0] ft31",
             "2 t.data[0]#60 [0:0] ft0", "2 t.data[1]#61 [0:0] ft0", "153"}},
        // A counter c reports the elements from index c - 1 on.
        {2, {"152", "2 t.data[1]#61 [0:0] ft0", "153"}},
        {3, {"152", "153"}},
    };
    for (const Case& c : cases) {
        Lines l;
        l.sc = true;
        char name[] = "t";
        // The counter is passed by reference and changed by the call, so each case works on its
        // own copy. It ends at 3, the number of elements plus one, whichever value it started
        // from.
        unsigned counter = c.counter;
        EXPECT_EQ(f.obj()->qwrGetFieldMemberByIdcode(Line, &l, 50, 320, name, counter, 0, 0), 0);
        EXPECT_EQ(l.lines, c.want) << c.counter;
        EXPECT_EQ(counter, 3u);
    }
    {
        // For the FIFO at 55 the first three members still follow its own idcode, at 56 to 58,
        // while the data comes from the list: 3, which is below 55, and 62.
        Lines l;
        l.sc = true;
        char name[] = "w";
        unsigned counter = 0;
        EXPECT_EQ(f.obj()->qwrGetFieldMemberByIdcode(Line, &l, 55, 320, name, counter, 0, 0), 0);
        EXPECT_EQ(l.lines, (std::vector<std::string>{"152", "2 w.size#56 [0:0] ft24", "2 w.waiting_for_read#57 [0:0] ft31",
                                                     "2 w.waiting_for_write#58 [0:0] ft31", "2 w.data[0]#3 [0:0] ft0",
                                                     "2 w.data[1]#62 [0:0] ft0", "153"}));
        EXPECT_EQ(counter, 3u);
    }
    // A TLM FIFO var the list does not know.
    Lines l;
    char name[] = "u";
    unsigned counter = 0;
    EXPECT_EQ(f.obj()->qwrGetFieldMemberByIdcode(Line, &l, 40, 320, name, counter, 0, 0), -1);
}

// In a walk the SystemC var stays a single line, unlike the same var in a member query, which
// lists its 4 elements. What the array type adds is the range: 4 elements give [3:0].
TEST(FieldExpansion, SystemCVarOfACArrayTypeHasTheArrayRange) {
    ScFile f;
    f.ReadTypes();
    Lines l;
    ASSERT_EQ(f.Walk(l), 0);
    // Fatal, because the next line reads lines[1]. Index 0 is the scope top.
    ASSERT_GE(l.lines.size(), 2u);
    EXPECT_EQ(l.lines[1], "2 m#20 [3:0] t40 d0");
    EXPECT_EQ(f.reader->GetVarPtrByVarIdcode_Const(20)->lbitnum, 3);
}

TEST(FieldExpansion, AnInnerFailureIsTheResult) {
    ScFile f;
    f.ReadTypes();
    // The C array's last members lie past the var storage (largest idcode 110).
    Lines l;
    l.sc = true;
    char name[] = "m";
    // Four members from 109 on would need 109 to 112. The first two fit and are reported, the
    // third would be 111 and is past the storage. The closing record 147 still comes, so a
    // client's nesting stays balanced even though the result is -1.
    EXPECT_EQ(f.obj()->qwrGetFieldMemberByIdcode(Line, &l, 109, 310, name, 0, 0), -1);
    const std::vector<std::string> want = {"146", "2 m[3]#109 [0:0] ft0", "2 m[2]#110 [0:0] ft0", "147"};
    EXPECT_EQ(l.lines, want);
    // A type without member data is refused.
    EXPECT_EQ(f.obj()->qwrGetFieldMemberByIdcode(Line, &l, 1, 999, name, 0, 0), -1);
}

// ---- damaged types ------------------------------------------------------------------------

TEST(FieldExpansion, DamagedTypesEndTheWalkWithMinusOne) {
    // In each case type 400 is the one the var v uses; further definitions just support it.
    struct Case {
        const char* what;
        Bytes types;
    };
    // The cases reach the limits in different ways. The two-dimensional range is 2^24 * 2^24 =
    // 2^48 elements, too many for a 32-bit count. The empty struct takes no idcodes at all, so a
    // check against the largest idcode could not stop its 2^31 pairs of brackets. The enum
    // elements produce no records either, and 10000 of them are already refused.
    const Case cases[] = {
        {"two structs holding each other",
         Cat({qwaxgen::FtStruct(12, {400}, 0, {{401, "b"}}), qwaxgen::FtStruct(12, {401}, 0, {{400, "a"}})})},
        {"a struct holding an array of itself",
         Cat({qwaxgen::FtStruct(12, {400}, 0, {{401, "arr"}}), qwaxgen::FtUnpackedArray(11, {401}, 400, {{0, 1}})})},
        {"a range past the largest var idcode", qwaxgen::FtUnpackedArray(11, {400}, 0, {{0, 0x3FFFFFFF}})},
        {"a flatten count that does not fit",
         qwaxgen::FtUnpackedArray(11, {400}, 34, {{0, 0xFFFFFF}, {0, 0xFFFFFF}})},
        {"brackets without leaves",
         Cat({qwaxgen::FtStruct(12, {401}, 0, {}), qwaxgen::FtUnpackedArray(11, {400}, 401, {{0, 0x7FFFFFFF}})})},
        // Elements that report nothing at all still count: a range of 2^31
        // of them would keep the walk busy for good.
        {"elements without records",
         Cat({qwaxgen::FtEnum({401}, 14, std::nullopt, {}, {}, qwaxgen::Conv::Raw, qwaxgen::kHostOrder, 10),
              qwaxgen::FtUnpackedArray(11, {400}, 401, {{0, 9999}})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qwaxgen::TreeBuilder t;
        // v starts at 5 and the largest var idcode is 12, so a type with more than 8 leaves cannot
        // fit.
        t.scope("top").var(Typed("v", 5, 400)).var("last", qwaxgen::kVarWire, 12).up();
        FtTreeFile f(t.build(), c.types);
        Lines l;
        EXPECT_EQ(f.Walk(l), -1);
        // A result of -1 alone could also come after billions of callbacks. The bound shows that
        // the walk gave up early.
        EXPECT_LT(l.lines.size(), 40000u);
        unsigned counter = 0;
        char name[] = "v";
        // The same type is sent through the member query, which must also end with -1 and not
        // recurse or loop without end.
        EXPECT_EQ(f.reader->GetFieldMemberByIdcode(Quiet, nullptr, 5, 400, name, counter, 0, 2, 0, 0), -1);
    }
}

// ---- field types in value decoding ---------------------------------------------------------

TEST(FieldTypesInDecoding, IndexingVarsAskTheFieldTypeMap) {
    qwaxgen::TreeBuilder t;
    t.scope("top").var("a", qwaxgen::kVarWire, 1).up();
    // Type 300 is a named field over type 8, and 302 is a packed array. These are the two kinds of
    // answer the services are asked for below.
    FtTreeFile f(t.build(), Cat({qwaxgen::FtField({300}, 8, "word_t"), qwaxgen::FtPackedArray({302}, 3, {{3, 0}})}));
    // No walk has read the field types: the first question reads them.
    ASSERT_NE(f.reader->GetVCMemAccess(), nullptr);
    // The services hang off the value-change build state, so GetVCMemAccess has to come before
    // this line.
    qwrVCMemServices* svc = f.reader->GetVCBuildState()->services;
    ASSERT_NE(svc, nullptr);
    // A defined field resolves to its base type, 300 to 8. A predefined number such as 19 answers
    // with itself, and an unknown one such as 999 with -1.
    EXPECT_EQ(svc->GetFieldTypeByIdcode(300), 8);
    EXPECT_EQ(svc->GetFieldTypeByIdcode(19), 19);
    EXPECT_EQ(svc->GetFieldTypeByIdcode(999), -1);
    bool packed = false;
    // The return value says whether the question could be answered; the answer itself is in
    // packed. Asking about 300 second, while packed is still true, shows that a "no" is written
    // too and not just left out.
    EXPECT_EQ(svc->IsBasePackedArray(302, packed), 0);
    EXPECT_TRUE(packed);
    EXPECT_EQ(svc->IsBasePackedArray(300, packed), 0);
    EXPECT_FALSE(packed);
}

// ---- module-base files --------------------------------------------------------------------------

qwaxgen::Header20 ModuleBaseHeader() {
    qwaxgen::Header20 h;
    h.fixed().set(qwaxgen::hdr_fixed::has_extend_close, 1);
    h.extend_close().set(qwaxgen::hdr_xclose::enable_module_base, 1);
    h.extend_close().set(qwaxgen::hdr_xclose::field_type_enum_count, 1);
    return h;
}

// Packs var records back to back in host byte order. In a record the first number is the idcode
// and the second the index of the member within the definition, counted over flattened members.
// The third flag means the previous idcode plus one, the fourth the previous index plus one.
Bytes Mdf(std::initializer_list<qwaxgen::MdfVar> vars) {
    Bytes out;
    for (const auto& v : vars) {
        const Bytes b = qwaxgen::EncodeMdfVar(v);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// The file used by most of the module-base tests: an instance u_top of cell, an instance u_sub of
// leaf inside it, and an ordinary scope plain beside them. The tree holds idcodes and indexes,
// while names, types and directions come from the definitions.
struct ModuleBaseFile : FtTreeFile {
    // Static and separate from the tree so that other tests can put the same definitions under a
    // different tree.
    static Bytes Types() {
        qwaxgen::MdfDefn cell;
        cell.idcode = 400;
        cell.scope_type = 0;
        cell.name = "cell";
        cell.sub_scopes = {"u_sub"};
        // The third value of each var is its direction, which appears as d1, d2 and d0 in the
        // reports. Flattened, clk has index 0, bus has 1 and 2, and mem has 3 to 8, because its
        // type 301 is 2 * 3 elements.
        cell.vars = {{"clk", 0, 1, 0}, {"bus", 300, 2, 0}, {"mem", 301, 0, 0}};
        qwaxgen::MdfDefn leaf;
        leaf.idcode = 401;
        leaf.scope_type = 6;
        leaf.name = "leaf";
        // d is of the predefined type 8 and is reported as [31:0]. e is of the enum type 302,
        // whose report depends on the callback mode.
        leaf.vars = {{"d", 8, 1, 2}, {"e", 302, 0, 2}};
        return Cat({qwaxgen::FtStruct(12, {300}, 0, {{0, "lo"}, {0, "hi"}}),
                    qwaxgen::FtUnpackedArray(11, {301}, 0, {{1, 0}, {0, 2}}),
                    qwaxgen::FtEnum({302}, 66, std::string("lvl"), {"lo", "hi"}, {Bytes{0}, Bytes{1}}, qwaxgen::Conv::Raw),
                    qwaxgen::FtPhysical({303}, 24, 0, 1000, {1, 1000}, {"fs", "ps"}), qwaxgen::FtMdfDefn(cell),
                    qwaxgen::FtMdfDefn(leaf)});
    }
    static qwaxgen::Tree Tree() {
        qwaxgen::TreeBuilder t;
        qwaxgen::Scope top;
        top.tag = qwaxgen::kTagMdfScope;
        // The top instance carries its own name in the tree. The definition number 400 supplies
        // the second name, cell.
        top.name = "u_top";
        top.mdf_defn = 400;
        t.scope(top);
        // clk; bus and its second member; mem and its five more members.
        t.raw(Mdf({{1, 0}, {2, 1}, {3, 0, false, true}, {4, 0, false, true}, {5, 0, true, true}, {6, 0, true, true},
                   {7, 0, true, true}, {8, 0, true, true}, {9, 0, true, true}}));
        // This form of scope has no name of its own. mdf_index 0 picks the first sub-scope name of
        // the enclosing definition, which makes it u_sub.
        qwaxgen::Scope sub;
        sub.tag = qwaxgen::kTagMdfScope2;
        sub.mdf_defn = 401;
        sub.mdf_index = 0;
        t.scope(sub);
        t.raw(Mdf({{10, 0}, {11, 1}}));
        t.up().up();
        // An ordinary var at 12, above the module-base idcodes 1 to 11, so the file's largest var
        // idcode covers them too.
        t.scope("plain").var("last", qwaxgen::kVarWire, 12).up();
        return t.build();
    }
    ModuleBaseFile() : FtTreeFile(Tree(), Types(), ModuleBaseHeader()) {}
};

TEST(ModuleBase, CallbacksOffReportPlainScopesAndLeaves) {
    ModuleBaseFile f;
    Lines l;
    ASSERT_EQ(f.Walk(l), 0);
    // With the callbacks off a client sees nothing special: instances arrive as ordinary scopes
    // with the definition as second name, and bus and mem are opened into leaves exactly as
    // field-typed vars are.
    const std::vector<std::string> want = {
        "1 u_top (cell) t0",
        "2 clk#1 [0:0] t4 d1",
        "24 bus 2 k10", "2 lo#2 [0:0] t4 d2", "2 hi#3 [0:0] t4 d2", "25",
        "13 mem[1:0] 2",
        "13 mem[1][0:2] 3", "2 mem[1][0]#4 [0:0] t4 d0", "2 mem[1][1]#5 [0:0] t4 d0", "2 mem[1][2]#6 [0:0] t4 d0", "14",
        "13 mem[0][0:2] 3", "2 mem[0][0]#7 [0:0] t4 d0", "2 mem[0][1]#8 [0:0] t4 d0", "2 mem[0][2]#9 [0:0] t4 d0", "14",
        "14",
        "1 u_sub (leaf) t2",
        "2 d[31:0]#10 [31:0] t15 d1",
        // A field enum's leaf carries the enum's dummy data type.
        "2 e#11 [0:0] t0 d0 dt1",
        "3", "3",
        "1 plain () t0", "2 last#12 [0:0] t15 d0", "3",
    };
    EXPECT_EQ(l.lines, want);
    EXPECT_EQ(f.obj()->qwrIsEnableModuleBaseCallBack(), 0);
    // The field enums come as data types after the file's own (it has none).
    EXPECT_EQ(f.obj()->qwrHasDataTypeDef(), 1);
    // Reading the data types delivers the enum as dt1 and the physical type as dt2, then the end
    // record. The dt1 is the number that e carries in the walk, so a client can connect the two.
    Lines dt;
    unsigned idx = 0;
    EXPECT_EQ(f.obj()->qwrReadDataTypeDefByBlkIdx2(Line, &dt, idx), 0);
    const std::vector<std::string> types = {"6 dt1 n2", "9 dt2 fs", "11"};
    EXPECT_EQ(dt.lines, types);
}

TEST(ModuleBase, CallbacksOnReportDefinitionsAndCompositeSignals) {
    ModuleBaseFile f;
    // Switched on before the walk, since the mode decides which records the walk reports.
    EXPECT_EQ(f.obj()->qwrCalledBackUsingNewMDF(), 0);
    EXPECT_EQ(f.obj()->qwrIsEnableModuleBaseCallBack(), 1);
    Lines l;
    ASSERT_EQ(f.Walk(l), 0);
    // Composite signals now stay closed: one record lists the idcodes of all leaves in order, such
    // as 4 to 9 for mem. Scopes carry the number of their definition, and e arrives as a field var
    // that names its type 302.
    const std::vector<std::string> want = {
        "165 u_top (cell) d400",
        "2 clk#1 [0:0] t4 d1",
        "170 bus n2 ids 2,3 ft300 l0",
        "170 mem[1:0] n6 ids 4,5,6,7,8,9 ft301 l0",
        "165 u_sub (leaf) d401",
        "2 d[31:0]#10 [31:0] t15 d1",
        "166 e#11 ft302",
        "3", "3",
        "1 plain () t0", "2 last#12 [0:0] t15 d0", "3",
    };
    EXPECT_EQ(l.lines, want);
    // In this mode e refers to its field type directly, so there are no dummy data types to read.
    EXPECT_EQ(f.obj()->qwrHasDataTypeDef(), 0);

    // The definitions by idcode.
    qwrFieldMDFScopeData* cell = nullptr;
    EXPECT_EQ(f.obj()->qwrGetMDFScopeDataByIdcode(400, cell, 0), 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_STREQ(cell->defn_name, "cell");
    ASSERT_EQ(cell->var_count, 3u);
    // The offsets count flattened members. clk takes one place, so bus starts at 1; bus takes two,
    // so mem starts at 3.
    EXPECT_EQ(cell->var_offsets[1], 1u);
    EXPECT_EQ(cell->var_offsets[2], 3u);
    // Not flat, because bus and mem stand for several idcodes each. In leaf both vars take one, so
    // all_flat is 1 there.
    EXPECT_EQ(cell->all_flat, 0);
    // Starts at a value that is no var of cell, so that the check below proves the call wrote it.
    unsigned pos = 9;
    // The lookup goes from a flattened offset to the var that starts there. Offset 3 is where mem
    // starts, which is var 2. Offset 2 is the second member of bus, where no var starts, so it
    // yields -1.
    EXPECT_EQ(f.reader->FindVarInfoInMDFVarArray(cell, 3, pos), 0);
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(f.reader->FindVarInfoInMDFVarArray(cell, 2, pos), -1);
    qwrFieldMDFScopeData* leaf = nullptr;
    EXPECT_EQ(f.obj()->qwrGetMDFScopeDataByIdcode(401, leaf, 0), 0);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->all_flat, 1);
    // Starts non-null to show that the call clears it. An unknown idcode still returns 0, so a
    // caller has to test the pointer and not the result.
    qwrFieldMDFScopeData* none = cell;
    EXPECT_EQ(f.obj()->qwrGetMDFScopeDataByIdcode(499, none, 0), 0);
    EXPECT_EQ(none, nullptr);
}

TEST(ModuleBase, AVarListReadAloneIsReadAgainstTheGivenDefinition) {
    ModuleBaseFile f;
    qwaxLUOff pos{};
    EXPECT_EQ(f.obj()->qwrReadVarByLogUOffWithMDF(&pos, 0, 401), -1);  // callbacks off
    // After this switch the same call is accepted. The walk that follows reads the definitions and
    // delivers the positions to read from.
    f.obj()->qwrCalledBackUsingNewMDF();
    Lines walk;
    ASSERT_EQ(f.Walk(walk), 0);
    ASSERT_EQ(walk.defn_pos.size(), 2u);
    // The scopes open in the order u_top, u_sub, so index 1 is the var list of u_sub, whose
    // definition is 401.
    pos.log_u = walk.defn_pos[1];
    Lines l;
    // The read below takes no callback argument and reports to the one set here.
    f.obj()->qwrSetTreeCBFunc(Line, &l);
    EXPECT_EQ(f.obj()->qwrReadVarByLogUOffWithMDF(&pos, 0, 401), 0);
    const std::vector<std::string> want = {"2 d[31:0]#10 [31:0] t15 d1", "166 e#11 ft302"};
    EXPECT_EQ(l.lines, want);
    // Against another definition the index names no var.
    EXPECT_EQ(f.obj()->qwrReadVarByLogUOffWithMDF(&pos, 0, 499), -1);
}

TEST(ModuleBase, WithoutCallbacksAScopesVarPositionNamesItsDefinition) {
    ModuleBaseFile f;
    Lines walk;
    ASSERT_EQ(f.Walk(walk), 0);
    ASSERT_EQ(walk.scope_pos.size(), 3u);  // u_top, u_sub, plain
    // What a client finds behind the position: the definition, then the
    // real position.
    const qwrMDFVarLogDefn* sub = nullptr;
    // The eight bytes of the position hold a pointer rather than an offset. They are copied out
    // with memcpy because the field is declared as two 32-bit words.
    std::memcpy(&sub, &walk.scope_pos[1], sizeof sub);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->defn_idcode, 401u);
    EXPECT_NE(sub->pos.word[0] | sub->pos.word[1], 0u);

    // The vars of a scope read alone, in any order, against its definition.
    struct Row {
        size_t scope;
        std::vector<std::string> want;
    };
    // The scopes are read in another order than the walk opened them. Each list must be matched
    // with its own definition, not with the one used last. For u_top just the first lines are
    // written down; its list goes on with mem.
    const Row rows[] = {
        {1, {"2 d[31:0]#10 [31:0] t15 d1", "2 e#11 [0:0] t0 d0 dt1"}},
        {2, {"2 last#12 [0:0] t15 d0"}},
        {0, {"2 clk#1 [0:0] t4 d1", "24 bus 2 k10", "2 lo#2 [0:0] t4 d2", "2 hi#3 [0:0] t4 d2", "25"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.scope);
        Lines l;
        f.obj()->qwrSetTreeCBFunc(Line, &l);
        qwaxLUOff pos{};
        pos.log_u = walk.scope_pos[r.scope];
        ASSERT_EQ(f.obj()->qwrReadVarByLogUOff(&pos), 0);
        // Fatal, because the next line forms an iterator r.want.size() places into the list.
        ASSERT_GE(l.lines.size(), r.want.size());
        EXPECT_EQ(std::vector<std::string>(l.lines.begin(), l.lines.begin() + r.want.size()), r.want);
        // Set to a value the call does not produce here, so that the 0 expected below must have
        // been written by it.
        char empty = 9;
        EXPECT_EQ(f.obj()->qwrIsEmptyVarLogUOff(&pos, empty), 0);
        EXPECT_EQ(empty, 0);
    }
    // A position that is not one handed out is refused, not followed.
    qwaxLUOff raw{};
    // The real position, taken out of the definition entry, instead of the handle a client gets.
    // Both calls must recognise that it is not one of the handles and return -1.
    raw.log_u = sub->pos;
    // The refusals may print messages; capturing them keeps the test output readable.
    qwrtest::CaptureStd err;
    EXPECT_EQ(f.obj()->qwrReadVarByLogUOff(&raw), -1);
    char empty = 0;
    EXPECT_EQ(f.obj()->qwrIsEmptyVarLogUOff(&raw, empty), -1);
    err.Stop();
    // A second walk hands out the same positions.
    Lines again;
    ASSERT_EQ(f.Walk(again), 0);
    ASSERT_EQ(again.scope_pos.size(), 3u);
    // Compared byte by byte, so equality means the very same entries are handed out again and
    // positions kept from the first walk stay usable.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(&again.scope_pos[i], &walk.scope_pos[i], sizeof(qwaxLogUOff)), 0);
}

TEST(ModuleBase, ACompositeSignalOpensOneLevelAtATime) {
    ModuleBaseFile f;
    f.obj()->qwrCalledBackUsingNewMDF();
    Lines walk;
    ASSERT_EQ(f.Walk(walk), 0);
    // mem[1:0]: one composite per index of its first dimension.
    std::vector<int32_t> ids = {4, 5, 6, 7, 8, 9};
    Lines one;
    // The name is passed as the composite reported it, with its range. The call replaces the range
    // by an index and appends the range of the next dimension: mem[1:0] becomes mem[1][0:2].
    char mem[] = "mem[1:0]";
    ASSERT_EQ(f.obj()->qwrGetFieldMemberByIdcode(Line, &one, ids.data(), 301, mem, 0, static_cast<qwaxFieldKindType>(0),
                                                 6, 0, 0, 0),
              0);
    const std::vector<std::string> level0 = {"170 mem[1][0:2] n3 ids 4,5,6 ft301 l1",
                                             "170 mem[0][0:2] n3 ids 7,8,9 ft301 l1"};
    EXPECT_EQ(one.lines, level0);
    // mem[0][0:2]: its elements.
    std::vector<int32_t> inner = one.ids;
    std::string innerName = one.name;
    Lines two;
    ASSERT_EQ(f.obj()->qwrGetFieldMemberByIdcode(Line, &two, inner.data(), 301, innerName.data(), 0,
                                                 static_cast<qwaxFieldKindType>(0), 3, one.level, 0, 0),
              0);
    const std::vector<std::string> level1 = {"2 mem[0][0]#7 [0:0] t4 d0", "2 mem[0][1]#8 [0:0] t4 d0",
                                             "2 mem[0][2]#9 [0:0] t4 d0"};
    EXPECT_EQ(two.lines, level1);
    // A struct opens into its members, without brackets.
    std::vector<int32_t> bus = {2, 3};
    char busName[] = "bus";
    Lines three;
    // The argument after the name is the direction. The call cannot take it from the idcodes, so
    // the caller supplies it, and both members come back as d2.
    ASSERT_EQ(f.obj()->qwrGetFieldMemberByIdcode(Line, &three, bus.data(), 300, busName, 2,
                                                 static_cast<qwaxFieldKindType>(0), 2, 0, 0, 0),
              0);
    const std::vector<std::string> members = {"2 lo#2 [0:0] t4 d2", "2 hi#3 [0:0] t4 d2"};
    EXPECT_EQ(three.lines, members);
    // Not a composite signal: refused.
    EXPECT_EQ(f.obj()->qwrGetFieldMemberByIdcode(Line, &three, bus.data(), 0, busName, 0,
                                                 static_cast<qwaxFieldKindType>(0), 1, 0, 0, 0),
              -1);
    EXPECT_EQ(f.obj()->qwrGetFieldMemberByIdcode(Line, &three, nullptr, 300, busName, 0,
                                                 static_cast<qwaxFieldKindType>(0), 1, 0, 0, 0),
              -1);
}

// An array whose elements are packed bit vectors (one leaf each, no
// composite of their own), opened at its second dimension: the elements are
// leaves with the vector's range, whatever level the array was opened at.
TEST(ModuleBase, ElementsOfAnArrayOpenedPastItsFirstLevelStartAtTheirOwnFirstDimension) {
    // One var m of type 320, an unpacked [2:3][1:0] array of packed [0:1] vectors. Each vector is
    // one leaf, so m flattens to 2 * 2 = 4 idcodes.
    qwaxgen::MdfDefn top;
    top.idcode = 400;
    top.name = "top";
    top.vars = {{"m", 320, 1, 0}};
    const Bytes types = Cat({qwaxgen::FtUnpackedArray(15, {315}, 1, {{0, 1}}),
                             qwaxgen::FtUnpackedArray(11, {320}, 315, {{2, 3}, {1, 0}}), qwaxgen::FtMdfDefn(top)});
    qwaxgen::TreeBuilder t;
    qwaxgen::Scope inst;
    inst.tag = qwaxgen::kTagMdfScope;
    inst.name = "u";
    inst.mdf_defn = 400;
    t.scope(inst);
    t.raw(Mdf({{1, 0}, {2, 1}, {3, 2}, {4, 3}}));
    t.up();
    FtTreeFile f(t.build(), types, ModuleBaseHeader(), [](qwaxgen::File20& file) {
        // The tree holds no ordinary var here, so the largest var idcode is set by hand to give
        // the idcodes 1 to 4 room in the var storage.
        file.header().flush().set(qwaxgen::hdr_flush::max_var_idcode, 10);
    });
    f.obj()->qwrCalledBackUsingNewMDF();
    Lines walk;
    ASSERT_EQ(f.Walk(walk), 0);
    const std::vector<std::string> want = {"165 u (top) d400", "170 m[2:3] n4 ids 1,2,3,4 ft320 l0", "3"};
    // Fatal, because the next call takes its idcodes and name from what this walk left in walk.
    ASSERT_EQ(walk.lines, want);
    Lines one;
    ASSERT_EQ(f.obj()->qwrGetFieldMemberByIdcode(Line, &one, walk.ids.data(), 320, walk.name.data(), 1,
                                                 static_cast<qwaxFieldKindType>(0), 4, 0, 0, 0),
              0);
    const std::vector<std::string> level0 = {"170 m[2][1:0] n2 ids 1,2 ft320 l1", "170 m[3][1:0] n2 ids 3,4 ft320 l1"};
    ASSERT_EQ(one.lines, level0);
    Lines two;
    std::vector<int32_t> ids = one.ids;
    std::string name = one.name;
    ASSERT_EQ(f.obj()->qwrGetFieldMemberByIdcode(Line, &two, ids.data(), 320, name.data(), 1,
                                                 static_cast<qwaxFieldKindType>(0), 2, one.level, 0, 0),
              0);
    // The array is opened at level 1, but that level counts the array's own dimensions. The
    // element starts again at its own first dimension, so its range [0:1] appears both in the name
    // and as the bit range.
    const std::vector<std::string> level1 = {"2 m[3][1][0:1]#3 [0:1] t4 d1", "2 m[3][0][0:1]#4 [0:1] t4 d1"};
    EXPECT_EQ(two.lines, level1);
}

TEST(ModuleBase, DefinitionsAreReportedInQreadModeAndEnteredOnce) {
    ModuleBaseFile f;
    // The mode is a static member shared by the whole process, so it is saved and put back. The
    // checks in between are non-fatal, which makes sure the restoring line is reached.
    const char saved = qwrDisk::is_qread_mode;
    qwrDisk::is_qread_mode = 1;
    Lines l;
    unsigned idx = 0;
    EXPECT_EQ(f.obj()->qwrReadFieldTypeDef(Line, &l, idx), 0);
    // The block index is passed by reference, so it is set back to 0 to make the second call start
    // from the first block again.
    idx = 0;
    EXPECT_EQ(f.obj()->qwrReadFieldTypeDef(Line, &l, idx), 0);
    qwrDisk::is_qread_mode = saved;
    int defs = 0;
    // Counts the lines that begin with 162, the definition reports. rfind with position 0 tests
    // the prefix alone, so a 162 elsewhere in a line does not count.
    for (const auto& s : l.lines) defs += s.rfind("162", 0) == 0;
    EXPECT_EQ(defs, 4);  // two definitions, read twice
    qwrFieldMDFScopeData* cell = nullptr;
    f.obj()->qwrGetMDFScopeDataByIdcode(400, cell, 0);
    ASSERT_NE(cell, nullptr);
    // Reading the definition twice must not add its offsets up a second time: mem still starts at
    // 3.
    EXPECT_EQ(cell->var_offsets[2], 3u);
}

TEST(ModuleBase, ADefinitionThatCannotBeCompletedIsNotEntered) {
    // The first var is sound and the second is not, so completion fails part way through. Nothing
    // of the half-built definition may be found afterwards.
    qwaxgen::MdfDefn bad;
    bad.idcode = 402;
    bad.name = "bad";
    bad.vars = {{"x", 0, 0, 0}, {"y", 777, 0, 0}};  // 777 has no member data
    qwaxgen::TreeBuilder t;
    t.scope("top").var("a", qwaxgen::kVarWire, 1).up();
    FtTreeFile f(t.build(), qwaxgen::FtMdfDefn(bad), ModuleBaseHeader());
    EXPECT_EQ(f.obj()->qwrReadFieldTypeDef(Quiet, nullptr), -1);
    qwrFieldMDFScopeData* e = nullptr;
    // The lookup itself succeeds with 0; the null pointer is what says that 402 was not entered.
    EXPECT_EQ(f.obj()->qwrGetMDFScopeDataByIdcode(402, e, 0), 0);
    EXPECT_EQ(e, nullptr);
}

TEST(ModuleBase, ScopesNestedPastTheDefinitionStackAreRefused) {
    // Tests both sides of the limit: one scope less than the stack size is read, a depth equal to
    // the stack size is refused with -1.
    for (int depth : {QWR_MDF_DEFN_STACK - 1, QWR_MDF_DEFN_STACK}) {
        SCOPED_TRACE(depth);
        qwaxgen::TreeBuilder t;
        // These are ordinary scopes without a definition. They count towards the depth as well, so
        // the limit applies to the nesting as such.
        for (int i = 0; i < depth; ++i) t.scope("s" + std::to_string(i));
        t.var("a", qwaxgen::kVarWire, 1);
        for (int i = 0; i < depth; ++i) t.up();
        qwaxgen::MdfDefn d;
        d.idcode = 400;
        FtTreeFile f(t.build(), qwaxgen::FtMdfDefn(d), ModuleBaseHeader());
        EXPECT_EQ(f.obj()->qwrReadScopeVarTree2(Quiet, nullptr), depth < static_cast<int>(QWR_MDF_DEFN_STACK) ? 0 : -1);
    }
}

// Module-base var records in every idcode form a writer uses: the narrow
// widths, eifn records in place of the idcode (read as 0, every field width
// and absent fields), the previous idcode plus one, and the eight-byte
// idcodes of a file with the extended idcode mask (the low word kept). The
// records after them are read where they start.
TEST(ModuleBase, VarRecordsOfEveryIdcodeForm) {
    struct Row {
        const char* what;
        bool extended;
        std::vector<qwaxgen::MdfVar> leaf;  // the two vars d and e of each leaf instance
        std::vector<std::string> want;      // the lines of the two leaf instances' vars
    };
    // Shorthand for a record with three optional fields, where a missing value means that the
    // field is absent from the encoding.
    auto eifn = [](std::optional<uint32_t> a, std::optional<uint32_t> b, std::optional<uint32_t> c) {
        return qwaxgen::Eifn{a, b, c};
    };
    std::vector<Row> rows;
    {
        // Both vars of the first instance have eifn records, with different mixes of present and
        // absent fields, up to one with none. They print as #0, and the second instance must still
        // be read from its proper start.
        qwaxgen::MdfVar d{0, 0};
        d.eifn = {eifn(1, std::nullopt, 0x1234)};
        qwaxgen::MdfVar e{0, 0, false, true};
        e.eifn = {eifn(0x12345678, 7, std::nullopt), eifn(std::nullopt, std::nullopt, std::nullopt)};
        // The second instance goes back to real idcodes: 300 is stored, and e2 follows as 300 + 1
        // = 301.
        qwaxgen::MdfVar d2{300, 0};
        qwaxgen::MdfVar e2{0, 1, true};  // the previous idcode plus one
        e2.mask2 = true;
        rows.push_back({"eifn records, then narrow and counted idcodes", false, {d, e, d2, e2},
                        {"2 d[31:0]#0 [31:0] t15 d1", "2 e#0 [0:0] t0 d0 dt1", "2 d[31:0]#300 [31:0] t15 d1",
                         "2 e#301 [0:0] t0 d0 dt1"}});
    }
    {
        // The high word is 5 and the low word 9, so the expected line shows #9.
        qwaxgen::MdfVar d{0x0000000500000009ull, 0};
        d.extended = true;
        qwaxgen::MdfVar e{10, 1};
        e.extended = true;
        e.idcode_code = 0;  // eight bytes for a small idcode
        // 0x1234 is 4660, and the counted record after it therefore becomes 4661.
        qwaxgen::MdfVar d2{0x1234, 0};
        d2.extended = true;
        qwaxgen::MdfVar e2{0, 0, true, true};
        e2.extended = true;
        rows.push_back({"eight-byte idcodes of the extended mask", true, {d, e, d2, e2},
                        {"2 d[31:0]#9 [31:0] t15 d1", "2 e#10 [0:0] t0 d0 dt1", "2 d[31:0]#4660 [31:0] t15 d1",
                         "2 e#4661 [0:0] t0 d0 dt1"}});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const uint32_t order : {qwaxgen::kHostOrder, qwaxgen::kReversedOrder, qwaxgen::kHalfSwapOrder}) {
            SCOPED_TRACE(order);
            // The header is built anew in each round, because the byte order and the extended mask
            // are set on it.
            qwaxgen::Header20 h = ModuleBaseHeader();
            h.set_order(order);
            if (row.extended) {
                h.fixed().set(qwaxgen::hdr_fixed::checkpoint, 60);
                h.extend_close().set(qwaxgen::hdr_xclose::extend_idcode_mask, 1);
            }
            qwaxgen::MdfDefn leaf;
            leaf.idcode = 401;
            leaf.scope_type = 6;
            leaf.name = "leaf";
            leaf.vars = {{"d", 8, 1, 2}, {"e", 302, 0, 2}};
            // The definitions are encoded here with the order of this round instead of being taken
            // from ModuleBaseFile, which writes them in host order.
            const Bytes types = Cat({qwaxgen::FtEnum({302}, 66, std::string("lvl"), {"lo", "hi"}, {Bytes{0}, Bytes{1}},
                                                     qwaxgen::Conv::Raw, order),
                                     qwaxgen::FtMdfDefn(leaf, order)});
            qwaxgen::TreeBuilder t;
            // Instance k uses the vars 2k and 2k + 1 of the row: u0 gets the first pair, u1 the
            // second. Both are instances of leaf, so each pair is read as d and e.
            for (size_t k = 0; k < 2; ++k) {
                qwaxgen::Scope inst;
                inst.tag = qwaxgen::kTagMdfScope;
                inst.name = "u" + std::to_string(k);
                inst.mdf_defn = 401;
                t.scope(inst);
                // Encoded one by one because Mdf() passes no byte order on.
                Bytes recs;
                for (size_t i = 2 * k; i < 2 * k + 2; ++i) {
                    const Bytes b = qwaxgen::EncodeMdfVar(row.leaf[i], order);
                    recs.insert(recs.end(), b.begin(), b.end());
                }
                t.raw(recs);
                t.up();
            }
            t.scope("plain").var("last", qwaxgen::kVarWire, 12).up();
            // Room in the var storage for the idcodes of the module-base vars.
            FtTreeFile f(t.build(), types, h, [](qwaxgen::File20& file) {
                // 5000 is above 4661, the largest idcode that a row produces.
                file.header().flush().set(qwaxgen::hdr_flush::max_var_idcode, 5000);
            });
            Lines l;
            ASSERT_EQ(f.Walk(l), 0) << testing::PrintToString(l.lines);
            std::vector<std::string> want = {"1 u0 (leaf) t2", row.want[0], row.want[1], "3",
                                             "1 u1 (leaf) t2", row.want[2], row.want[3], "3",
                                             "1 plain () t0", "2 last#12 [0:0] t15 d0", "3"};
            EXPECT_EQ(l.lines, want);
        }
    }
}

TEST(ModuleBase, UnknownDefinitionsAndBadSubScopeIndexes) {
    struct Case {
        const char* what;
        uint32_t defn;
        uint32_t index;
    };
    // cell, the definition of u_top, has a single sub-scope, so index 0 is the one valid index.
    // The first case pairs a valid index with the undefined 499, the second a known definition
    // with index 1.
    for (const Case& c : {Case{"unknown definition", 499, 0}, Case{"index past the sub-scopes", 401, 1}}) {
        SCOPED_TRACE(c.what);
        qwaxgen::TreeBuilder t;
        qwaxgen::Scope top;
        top.tag = qwaxgen::kTagMdfScope;
        top.name = "u_top";
        top.mdf_defn = 400;
        t.scope(top);
        qwaxgen::Scope sub;
        sub.tag = qwaxgen::kTagMdfScope2;
        sub.mdf_defn = c.defn;
        sub.mdf_index = c.index;
        t.scope(sub).up().up();
        t.scope("plain").var("last", qwaxgen::kVarWire, 12).up();
        FtTreeFile f(t.build(), ModuleBaseFile::Types(), ModuleBaseHeader());
        Lines l;
        EXPECT_EQ(f.Walk(l), -1);
    }
}

// ---- module-base files read one level at a time ------------------------------------------

// The module-base file with scope partial-load links; u_top's clk comes
// after u_sub closes, so it is read after u_sub's upscope.
struct ModuleBasePartialFile {
    qwrtest::TempDir dir;
    std::unique_ptr<FileReader> reader;
    // The offsets that linking assigned. Tests start their partial reads from these, without
    // needing a walk to find them.
    qwaxgen::PartialLoadTargets at;

    // Holds the same instances as ModuleBaseFile. The records of u_top start at index 1 with bus,
    // and the record for clk, index 0, stands after u_sub.
    static qwaxgen::Tree Tree() {
        qwaxgen::TreeBuilder t;
        qwaxgen::Scope top;
        top.tag = qwaxgen::kTagMdfScope;
        top.name = "u_top";
        top.mdf_defn = 400;
        t.scope(top);
        t.raw(Mdf({{2, 1}, {3, 0, false, true}, {4, 0, false, true}, {5, 0, true, true}, {6, 0, true, true},
                   {7, 0, true, true}, {8, 0, true, true}, {9, 0, true, true}}));
        qwaxgen::Scope sub;
        sub.tag = qwaxgen::kTagMdfScope2;
        sub.mdf_defn = 401;
        sub.mdf_index = 0;
        t.scope(sub);
        t.raw(Mdf({{10, 0}, {11, 1}}));
        t.up();
        t.raw(Mdf({{1, 0}}));
        t.up();
        t.scope("plain").var("last", qwaxgen::kVarWire, 12).up();
        return t.build();
    }
    ModuleBasePartialFile() {
        // The partial-load flag is set before linking, since the format used for linking is read
        // from this header.
        qwaxgen::Header20 h = ModuleBaseHeader();
        h.flush().set(qwaxgen::hdr_flush::scope_partial_load, 1);
        qwaxgen::File20 file{std::move(h)};
        std::vector<qwaxgen::Tree> trees{Tree()};
        // Linking changes the trees in place and returns the offsets, so it must run before
        // WriteTrees. The link to the first tree goes into the header, where a reader starts.
        at = qwaxgen::LinkForPartialLoad(trees, qwaxgen::TreeFormat::Of(file.header()));
        file.header().extend_close().set(qwaxgen::hdr_xclose::ext_off8, at.first_tree_link);
        qwaxgen::WriteTrees(file, trees);
        FieldArea area;
        area.stream = ModuleBaseFile::Types();
        qwaxgen::AppendFieldArea(file, area);
        const std::string path = dir.file("mdfpl.qwax");
        file.write(path);
        reader = std::make_unique<FileReader>(path);
        EXPECT_EQ(reader->openRC, 0);
    }
    qwrObject* obj() { return reader->obj(); }
    // The sub-scope offsets of the tree's top and of u_top.
    qwaxLogUOff Top() const { return Pos(at.trees[0].top); }
    qwaxLogUOff InUTop() const { return Pos(at.trees[0].scope[0]); }
    // Splits a 64-bit offset into two words, the low one first: 0x0000000500000009 becomes {9, 5}.
    static qwaxLogUOff Pos(uint64_t v) {
        return qwaxLogUOff{{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)}};
    }
};

// What is reported from the opening of u_top up to its first sub-scope. The whole walk and the
// top-level read both contain it; the closing "3" is left out because they go on differently.
const std::vector<std::string> kUTopHead = {
    "1 u_top (cell) t0",
    "24 bus 2 k10", "2 lo#2 [0:0] t4 d2", "2 hi#3 [0:0] t4 d2", "25",
    "13 mem[1:0] 2",
    "13 mem[1][0:2] 3", "2 mem[1][0]#4 [0:0] t4 d0", "2 mem[1][1]#5 [0:0] t4 d0", "2 mem[1][2]#6 [0:0] t4 d0", "14",
    "13 mem[0][0:2] 3", "2 mem[0][0]#7 [0:0] t4 d0", "2 mem[0][1]#8 [0:0] t4 d0", "2 mem[0][2]#9 [0:0] t4 d0", "14",
    "14",
};

TEST(ModuleBasePartialLoad, LevelsReadAloneReportWhatTheWholeWalkReports) {
    ModuleBasePartialFile f;
    // Before any walk the definitions are not read: an instance level
    // cannot be entered.
    qwaxLogUOff inUTop = f.InUTop();
    Lines early;
    f.obj()->qwrSetTreeCBFunc(Line, &early);
    // The definition number 400 is given, but nothing has loaded it yet, so the call fails. The
    // same call succeeds after the whole walk below.
    EXPECT_EQ(f.obj()->qwrReadScopeByLogUOff(&inUTop, 0, 400), -1);

    Lines whole;
    ASSERT_EQ(f.obj()->qwrReadScopeVarTree2(Line, &whole), 0);
    std::vector<std::string> want = kUTopHead;
    for (const char* s : {"1 u_sub (leaf) t2", "2 d[31:0]#10 [31:0] t15 d1", "2 e#11 [0:0] t0 d0 dt1", "3",
                          "2 clk#1 [0:0] t4 d1", "3", "1 plain () t0", "2 last#12 [0:0] t15 d0", "3"})
        want.push_back(s);
    ASSERT_EQ(whole.lines, want);

    // The top level: its children last first, with their vars and upscopes.
    Lines top;
    f.obj()->qwrSetTreeCBFunc(Line, &top);
    qwaxLogUOff topLink = f.Top();
    // Covers one level: the head of u_top is reported and the scope closes at once. u_sub, and clk
    // behind it, are missing because they belong to the level inside u_top.
    ASSERT_EQ(f.obj()->qwrReadScopeVarByLogUOff(&topLink, 0), 0);
    std::vector<std::string> topWant = {"1 plain () t0", "2 last#12 [0:0] t15 d0", "3"};
    topWant.insert(topWant.end(), kUTopHead.begin(), kUTopHead.end());
    topWant.push_back("3");
    EXPECT_EQ(top.lines, topWant);

    // Inside u_top: u_sub takes its name from u_top's definition, and clk,
    // after u_sub closes, is read against u_top's definition again.
    Lines scopes;
    f.obj()->qwrSetTreeCBFunc(Line, &scopes);
    // The last argument names the definition of the enclosing instance. It is needed because this
    // read does not pass through u_top, yet u_sub has only an index into that definition.
    ASSERT_EQ(f.obj()->qwrReadScopeByLogUOff(&inUTop, 0, 400), 0);
    EXPECT_EQ(scopes.lines, (std::vector<std::string>{"1 u_sub (leaf) t2", "3"}));
    Lines vars;
    f.obj()->qwrSetTreeCBFunc(Line, &vars);
    // No definition is passed here. The call relies on the level that the read just before left
    // open, so the order of the two matters.
    ASSERT_EQ(f.obj()->qwrReadScopeVarByLogUOff(&inUTop, 0), 0);
    EXPECT_EQ(vars.lines, (std::vector<std::string>{"1 u_sub (leaf) t2", "2 d[31:0]#10 [31:0] t15 d1",
                                                   "2 e#11 [0:0] t0 d0 dt1", "3", "2 clk#1 [0:0] t4 d1"}));

    // The tree list ends every instance: without its definition the level
    // inside u_top names no sub-scope.
    Lines list;
    f.obj()->qwrSetTreeCBFunc(Line, &list);
    ASSERT_EQ(f.obj()->qwrReadScopeTreeOnDemand(), 0);
    qwrtest::CaptureStd err;
    // The same position without a definition. The tree list closed what the earlier reads had left
    // open, so index 0 has no definition to refer to.
    EXPECT_EQ(f.obj()->qwrReadScopeByLogUOff(&inUTop, 0), -1);
    err.Stop();
    // A failed walk leaves nothing open for the next one.
    Lines again;
    f.obj()->qwrSetTreeCBFunc(Line, &again);
    // Naming the definition again is enough to recover, with no new walk needed.
    ASSERT_EQ(f.obj()->qwrReadScopeByLogUOff(&inUTop, 0, 400), 0);
    EXPECT_EQ(again.lines, (std::vector<std::string>{"1 u_sub (leaf) t2", "3"}));
}

TEST(ModuleBasePartialLoad, CallbackModeAndTheLinkForm) {
    ModuleBasePartialFile f;
    f.obj()->qwrCalledBackUsingNewMDF();
    Lines whole;
    // This walk loads the definitions the partial reads need, and it closes each instance it
    // enters, which is why the next read finds none open.
    ASSERT_EQ(f.obj()->qwrReadScopeVarTree2(Line, &whole), 0);
    Lines in;
    f.obj()->qwrSetTreeCBFunc(Line, &in);
    qwaxLogUOff inUTop = f.InUTop();
    ASSERT_EQ(f.obj()->qwrReadScopeVarByLogUOff(&inUTop, 0), -1);  // the stack holds no instance
    Lines in2;
    f.obj()->qwrSetTreeCBFunc(Line, &in2);
    ASSERT_EQ(f.obj()->qwrReadScopeByLogUOff(&inUTop, 0, 400), 0);
    EXPECT_EQ(in2.lines, (std::vector<std::string>{"165 u_sub (leaf) d401", "3"}));

    // The link form: scopes come with their links and definitions, with
    // null client data; no level is kept.
    f.obj()->qwrSetTreeCallBack_SPL_flow();
    struct Seen {
        std::vector<std::string> scopes;
        int upscopes = 0;
    };
    // The callback receives no client pointer in this form, and a lambda with captures does not
    // convert to a plain function pointer. A static pointer is the remaining way to reach s; it is
    // meaningful only while this test runs.
    static Seen* seen = nullptr;
    Seen s;
    seen = &s;
    f.obj()->qwrSetTreeCBFunc(
        [](qwaxTreeCBType type, void*, void* record) -> char {
            if (type == QWAX_TCB_UPSCOPE) ++seen->upscopes;
            if (type != QWAX_TCB_SCOPE) return 0;
            // In this form a scope record is a qwaxTreeCBDataScopeLink, which includes the number
            // of the scope's definition. An ordinary scope such as plain has 0 there.
            const auto* r = static_cast<const qwaxTreeCBDataScopeLink*>(record);
            seen->scopes.push_back(std::string(r->name) + " d" + std::to_string(r->defn_idcode));
            return 0;
        },
        &s);
    qwaxLogUOff top = f.Top();
    ASSERT_EQ(f.obj()->qwrReadScopeVarByLogUOff(&top, 0), 0);
    EXPECT_EQ(s.scopes, (std::vector<std::string>{"plain d0", "u_top d400"}));
    ASSERT_EQ(f.obj()->qwrReadScopeByLogUOff(&inUTop, 0, 400), 0);
    EXPECT_EQ(s.scopes.back(), "u_sub d401");
    // Two upscopes come from the top level, for plain and u_top, and one from the level inside
    // u_top, for u_sub.
    EXPECT_EQ(s.upscopes, 3);
}

TEST(ModuleBasePartialLoad, AWholeWalkInTheLinkFormClosesTheDefinitionsItOpens) {
    // More sibling scopes than the definition stack holds: each upscope
    // closes its scope's definition.
    qwaxgen::TreeBuilder t;
    // The scopes are siblings, so the nesting depth stays at one. The walk runs out of stack
    // entries only if closing a scope fails to release its entry.
    for (int i = 0; i < 600; ++i) t.scope("s" + std::to_string(i)).var("a", qwaxgen::kVarWire, i + 1).up();
    qwaxgen::MdfDefn d;
    d.idcode = 400;
    qwaxgen::Header20 h = ModuleBaseHeader();
    h.flush().set(qwaxgen::hdr_flush::scope_partial_load, 1);
    FtTreeFile f(t.build(), qwaxgen::FtMdfDefn(d), std::move(h));
    f.obj()->qwrSetTreeCallBack_SPL_flow();
    EXPECT_EQ(f.obj()->qwrReadScopeVarTree2(Quiet, nullptr), 0);
}

}  // namespace
