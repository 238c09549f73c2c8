// The walk over packed data types: member bit ranges of structs, unions and
// arrays nested in each other, the reported var types and names, the type
// helpers, a client stopping the walk, and damaged types (a type containing
// itself, offsets out of order, sizes past 32 bits) failing the walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "load/qwrRealObject.h"
#include "qwaxTreeCB.h"
#include "qwaxgen.h"
#include "qwaxgen_composite.h"
#include "qwaxgen_tree.h"
#include "qwaxgen_vcfile.h"
#include "qwrObject.h"
#include "support/test_support.h"
#include "tree/typetables.h"

namespace {

using namespace qwaxgen;

PackedField Field(uint16_t dt, uint32_t offset, const char* name) {
    PackedField f;
    f.dtidcode = dt;
    f.offset = offset;
    f.name = name;
    return f;
}

DataType Struct(uint16_t id, uint32_t total, std::vector<PackedField> fields, uint8_t tag = 10) {
    PackedStruct p;
    p.tag = tag;
    p.id = id;
    p.total_size = total;
    p.name = "t" + std::to_string(id);
    p.fields = std::move(fields);
    return DtPackedStruct(p);
}

DataType Array(uint16_t id, uint16_t elem, std::vector<std::pair<int32_t, int32_t>> dims) {
    PackedArray p;
    p.id = id;
    p.elem = elem;
    for (auto [l, r] : dims) {
        PackedDim d;
        d.left = l;
        d.right = r;
        p.dims.push_back(d);
    }
    return DtPackedArray(p);
}

// Predefined types used: 18 sv_reg (1 bit), 7 int64 (8 bits), 23 (a
// vcd_integer member).
constexpr uint16_t kReg = 18, kInt64 = 7, kSigned = 23;

constexpr uint16_t kChain = 40;

class PackedFile {
public:
    PackedFile() : file_(Header20(2)) {
        file_.header().set_version(2, 3);
        TreeBuilder t;
        // 600: a (bit 24 up), b (a packed array of two 8-bit structs), c.
        t.data_type(Struct(600, 32, {Field(kReg, 24, "a"), Field(602, 8, "b"), Field(kReg, 0, "c")}));
        t.data_type(Array(602, 603, {{1, 0}}));
        t.data_type(Struct(603, 8, {Field(kReg, 4, "x"), Field(kReg, 0, "y")}));
        t.data_type(Struct(604, 8, {Field(kReg, 0, "p"), Field(kReg, 0, "q")}, 12));  // a union
        t.data_type(Array(605, 17, {{1, 0}, {3, 0}}));
        t.data_type(Array(606, kInt64, {{3, 0}}));
        t.data_type(Struct(607, 8, {Field(607, 0, "self")}));
        t.data_type(Array(608, 608, {{1, 0}}));
        t.data_type(Struct(609, 8, {Field(kReg, 2, "f"), Field(kReg, 4, "g")}));
        t.data_type(Struct(610, 8, {Field(kReg, 8, "f")}));
        t.data_type(Array(611, kInt64, {{0, 65535}, {0, 65535}}));
        t.data_type(Struct(612, 8, {Field(613, 0, "one")}));
        t.data_type(Struct(613, 8, {Field(kReg, 7, "hi"), Field(kReg, 0, "lo")}));
        t.data_type(Array(614, kInt64, {{0, 3}}));        // ascending
        t.data_type(Array(615, kReg, {{-2, 1}, {0, 2}}));  // negative bounds (four-byte fields)
        // Members on both sides of an ascending array; one of a signed type.
        t.data_type(Struct(616, 48, {Field(kSigned, 40, "s"), Field(614, 8, "q"), Field(kReg, 0, "z")}));
        // 700-739: unions of two members of the next one, each one bit wide:
        // a walk would report 2^41 members.
        for (uint16_t i = 0; i < kChain; ++i) {
            const uint16_t next = i + 1 < kChain ? static_cast<uint16_t>(701 + i) : kReg;
            t.data_type(Struct(static_cast<uint16_t>(700 + i), 1, {Field(next, 0, "a"), Field(next, 0, "b")}, 12));
        }
        t.scope("top").var("w", kVarWire, 1).up();
        WriteTrees(file_, {t.build()});
        VcFileBuilder(file_).finish();
        path_ = dir_.file("packed.qwax");
        file_.write(path_);
        obj_ = qwrRealOf(qwrObject::qwrOpen3(path_.data()));
    }
    ~PackedFile() {
        if (obj_) obj_->qwrClose();
    }
    qwrRealObject* obj() { return obj_; }

    // The records of a walk as lines "kind name left right dt type".
    struct Seen {
        std::vector<std::string> lines;
        int stop_after = -1;  // the member callback says stop at this member
        int members = 0;
    };
    static std::string Line(qwaxTreeCBType kind, const void* rec) {
        std::string s = std::to_string(static_cast<int>(kind));
        if (rec == nullptr) return s;
        const auto* v = static_cast<const qwaxTreeCBDataVar*>(rec);
        s += " " + std::string(v->name ? v->name : "-") + " " + std::to_string(v->lbitnum) + " " +
             std::to_string(v->rbitnum);
        if (kind != QWAX_TCB_ARRAY_BEGIN) s += " " + std::to_string(v->dtidcode) + " " + std::to_string(v->type);
        return s;
    }
    static char All(qwaxTreeCBType kind, void* data, void* rec) {
        static_cast<Seen*>(data)->lines.push_back(Line(kind, rec));
        return 1;
    }
    static char Member(qwaxTreeCBType, void* data, void* rec) {
        auto* s = static_cast<Seen*>(data);
        EXPECT_EQ(static_cast<qwaxTreeCBDataVar*>(rec)->reserved, 1);
        return s->members++ == s->stop_after ? 0 : 1;
    }
    qwaxRC Walk(uint16_t dt, Seen& seen, const char* name = "top", int32_t base = 0, uint8_t noDescent = 0) {
        qwaxTrvsPackedDT pos{const_cast<char*>(name), 0, base, nullptr, dt, noDescent};
        return obj_->qwrDatatypeTrvs(&pos, &seen, Member, All, 0);
    }

private:
    qwrtest::TempDir dir_;
    File20 file_;
    std::string path_;
    qwrRealObject* obj_ = nullptr;
};

using Lines = std::vector<std::string>;

TEST(PackedDatatypeWalk, NestedStructsAndArraysReportTheirBitRanges) {
    PackedFile f;
    ASSERT_NE(f.obj(), nullptr);
    PackedFile::Seen seen;
    // The file's data types are read by the walk itself.
    ASSERT_EQ(f.Walk(600, seen), 0);
    EXPECT_EQ(seen.lines, (Lines{"24",
                                 "87 a 7 0 18 4",
                                 "87 b[1:0] 23 8 602 21",
                                 "13 b[1:0] 1 0",
                                 "88 b[1] 15 8 602 21",
                                 "24",
                                 "87 x 11 8 18 4",
                                 "87 y 15 12 18 4",
                                 "25",
                                 "88 b[0] 23 16 602 21",
                                 "24",
                                 "87 x 19 16 18 4",
                                 "87 y 23 20 18 4",
                                 "25",
                                 "14",
                                 "87 c 31 24 18 4",
                                 "25"}));
    // This level only.
    seen = {};
    ASSERT_EQ(f.Walk(600, seen, "top", 0, 1), 0);
    EXPECT_EQ(seen.lines, (Lines{"24", "87 a 7 0 18 4", "87 b[1:0] 23 8 602 21", "87 c 31 24 18 4", "25"}));
    // A union: every member spans the whole width.
    seen = {};
    ASSERT_EQ(f.Walk(604, seen, "u", 40), 0);
    EXPECT_EQ(seen.lines, (Lines{"24", "89 p 47 40 18 4", "89 q 47 40 18 4", "25"}));
    // A struct of one member at offset 0 is no union.
    seen = {};
    ASSERT_EQ(f.Walk(612, seen, "one", 0, 1), 0);
    EXPECT_EQ(seen.lines, (Lines{"24", "87 one 7 0 613 21", "25"}));
    // A one-dimension array of a predefined type: 8-bit elements from bit 16.
    seen = {};
    ASSERT_EQ(f.Walk(606, seen, "arr[3:0]", 16), 0);
    EXPECT_EQ(seen.lines, (Lines{"13 arr[3:0] 3 0", "88 arr[3] 23 16 606 4", "88 arr[2] 31 24 606 4",
                                 "88 arr[1] 39 32 606 4", "88 arr[0] 47 40 606 4", "14"}));
    // Two dimensions of a one-bit type: the outer elements are 4-bit vectors.
    seen = {};
    ASSERT_EQ(f.Walk(605, seen, "m"), 0);
    EXPECT_EQ(seen.lines, (Lines{"13 m 1 0", "88 m[1][3:0] 3 0 605 4", "88 m[0][3:0] 7 4 605 4", "14"}));
}

// Ascending and negative bounds: elements follow from the left bound, the
// left one at the lowest position; the outer elements of two dimensions
// carry the inner bounds as written.
TEST(PackedDatatypeWalk, AscendingAndNegativeBounds) {
    PackedFile f;
    ASSERT_NE(f.obj(), nullptr);
    struct Case {
        uint16_t dt;
        const char* name;
        int32_t base;
        Lines want;
    } cases[] = {
        {614, "up[0:3]", 8, {"13 up[0:3] 0 3", "88 up[0] 15 8 614 4", "88 up[1] 23 16 614 4", "88 up[2] 31 24 614 4",
                             "88 up[3] 39 32 614 4", "14"}},
        {615, "n", 0, {"13 n -2 1", "88 n[-2][0:2] 2 0 615 4", "88 n[-1][0:2] 5 3 615 4", "88 n[0][0:2] 8 6 615 4",
                       "88 n[1][0:2] 11 9 615 4", "14"}},
        {616, "st", 0, {"24", "87 s 7 0 23 1", "87 q[0:3] 39 8 614 4", "87 z 47 40 18 4", "25"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dt);
        PackedFile::Seen seen;
        ASSERT_EQ(f.Walk(c.dt, seen, c.name, c.base), 0);
        EXPECT_EQ(seen.lines, c.want);
    }
}

TEST(PackedDatatypeWalk, AClientStopsTheWalk) {
    PackedFile f;
    PackedFile::Seen seen;
    seen.stop_after = 0;
    EXPECT_EQ(f.Walk(600, seen), 0);
    EXPECT_EQ(seen.lines, (Lines{"24", "87 a 7 0 18 4"})) << "no end record";
    seen = {};
    seen.stop_after = 1;
    EXPECT_EQ(f.Walk(606, seen, "arr"), 0);
    EXPECT_EQ(seen.lines.size(), 3u);
}

TEST(PackedDatatypeWalk, RefusedTypes) {
    PackedFile f;
    struct Case {
        const char* what;
        uint16_t dt;
    } cases[] = {
        {"predefined", 511},
        {"not a packed type", 999},
        {"a struct containing itself", 607},
        {"an array of itself", 608},
        {"offsets out of order", 609},
        {"an offset at the total width", 610},
        {"a size past 32 bits", 611},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PackedFile::Seen seen;
        qwrtest::CaptureStd cap;
        EXPECT_EQ(f.Walk(c.dt, seen), -1);
        EXPECT_LT(seen.lines.size(), 200u);
    }
    PackedFile::Seen seen;
    qwaxTrvsPackedDT pos{nullptr, 0, 0, nullptr, 606, 0};
    EXPECT_EQ(f.obj()->qwrDatatypeTrvs(&pos, &seen, nullptr, PackedFile::All, 0), -1) << "an array needs a name";
    EXPECT_EQ(f.obj()->qwrDatatypeTrvs(&pos, &seen, nullptr, nullptr, 0), -1);
    EXPECT_EQ(f.obj()->qwrDatatypeTrvs(nullptr, &seen, nullptr, PackedFile::All, 0), -1);
    // The walk is usable after a failure.
    seen = {};
    EXPECT_EQ(f.Walk(604, seen), 0);
    EXPECT_EQ(seen.lines.size(), 4u);
}

// Unions that share their member types can make a small file describe a
// type of more members than a walk could ever report: the walk gives up
// after a bounded number of members instead of running without end. (The
// client here stops each level once past that number, so a walk that does
// not give up still ends.)
TEST(PackedDatatypeWalk, AWalkOfTooManyMembersGivesUp) {
    PackedFile f;
    constexpr uint64_t kMost = uint64_t{1} << 24;
    struct Count {
        uint64_t members = 0;
    } c;
    auto member = [](qwaxTreeCBType, void* data, void*) -> char {
        return ++static_cast<Count*>(data)->members <= kMost + 1000 ? 1 : 0;
    };
    auto all = [](qwaxTreeCBType, void*, void*) -> char { return 1; };
    char name[] = "u";
    qwaxTrvsPackedDT pos{name, 0, 0, nullptr, 700, 0};
    qwrtest::CaptureStd cap;
    EXPECT_EQ(f.obj()->qwrDatatypeTrvs(&pos, &c, member, all, 0), -1);
    cap.Stop();
    EXPECT_LE(c.members, kMost);
    EXPECT_NE(cap.err().find("more than"), std::string::npos) << cap.err();
    // The next walk starts afresh.
    PackedFile::Seen seen;
    EXPECT_EQ(f.Walk(604, seen), 0);
    EXPECT_EQ(seen.lines.size(), 4u);
    // A short chain is walked whole.
    seen = {};
    EXPECT_EQ(f.Walk(700 + kChain - 3, seen, "u"), 0);
    EXPECT_EQ(seen.members, 14);
}

TEST(PackedDatatypeWalk, TypeHelpers) {
    PackedFile f;
    qwrRealObject* o = f.obj();
    PackedFile::Seen seen;
    ASSERT_EQ(f.Walk(604, seen), 0);  // reads the data types
    struct Case {
        uint16_t dt;
        int type;
        unsigned bits;
    } cases[] = {
        {15, 22, 1}, {22, 1, 1}, {25, 1, 1}, {32, 7, 1}, {18, 4, 1}, {7, 4, 8}, {40, 4, 0},
        {600, 21, 32}, {602, 21, 16}, {604, 21, 8}, {605, 21, 8}, {606, 4, 32}, {999, 255, 0}, {611, 21, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dt);
        qwaxVarType t{};
        EXPECT_EQ(o->__GetVarTypeSize(c.dt, t), c.bits);
        EXPECT_EQ(static_cast<int>(t), c.type);
    }
    qwrPackedArrayElem* a = nullptr;
    EXPECT_TRUE(o->__isVarTypePackedArray(605, a));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->dim, 2);
    EXPECT_FALSE(o->__isVarTypePackedArray(600, a));
    EXPECT_EQ(a, nullptr);
    EXPECT_FALSE(o->__isVarTypePackedArray(17, a));
}

}  // namespace
