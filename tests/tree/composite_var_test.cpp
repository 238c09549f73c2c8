// Composite records of the var stream: brackets, objects, SV vars, methods
// and their member vars with core var lists, in every byte order and over
// every width code of their masks; the var records the core lists fill;
// refused width codes and damaged lists; the streamlined depth rules.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qwaxgen_composite.h"
#include "qwaxgen_fieldtype.h"
#include "sys/hash.h"
#include "tree/extrainf.h"
#include "qwaxgen_fields.h"
#include "support/tree_records.h"
#include "tree_test_util.h"

using namespace treetest;
using namespace qwaxgen;

namespace {

// Every record as a line of its kind and key fields.
struct Lines {
    // Filled by LineCB in the order of delivery. Tests compare it through CompositeFile::inner(),
    // which leaves out the lines around the records under test.
    std::vector<std::string> lines;
    std::function<void(qwaxTreeCBType, void*)> each;  // also called for every record, when set
};

// Building a std::string from a null pointer is undefined, so a missing name or text becomes a
// visible "(null)" instead.
std::string Str(const char* p) { return p ? p : "(null)"; }

// One entry describes `count` vars of the same type and range with consecutive idcodes. `bpb` is a
// shift, not a byte count: 2 on a range [31:0] gives 32 << 2 = 128 bytes. Left out, the entry
// carries no such value.
CoreVarEntry Core(uint8_t type, int32_t l, int32_t r, uint32_t count, std::optional<uint8_t> bpb = {}) {
    CoreVarEntry e;
    e.type = type;
    e.lbit = l;
    e.rbit = r;
    e.count = count;
    e.bytes_per_bit = bpb;
    return e;
}

char LineCB(qwaxTreeCBType kind, void* client, void* r) {
    // The hook runs first and gets the raw record, so a test can look at fields and pointers that
    // the text line does not show while the callback is still running.
    if (static_cast<Lines*>(client)->each) static_cast<Lines*>(client)->each(kind, r);
    std::ostringstream o;
    o << kind;
    qwrtest::CompositeRecordText(o, kind, r);
    static_cast<Lines*>(client)->lines.push_back(o.str());
    return 0;
}

// A tree of one scope "top" holding the raw records, in a file of the order
// with a string area and room for idcodes up to 300.
struct CompositeFile {
    // Only the header is set up here. Everything else waits for walk(), so a test can still change
    // header fields, `field_types` or `before` in between.
    explicit CompositeFile(uint32_t order) : f(Header20(2, order)) {}

    // Derived from the header on each call, so records are encoded in the same order and widths
    // that the file announces. A test that changes a header field must do so before it calls this.
    TreeFormat fmt() const { return TreeFormat::Of(f_header()); }
    const Header20& f_header() const { return const_cast<TreeFile&>(f).header(); }

    // Builds the file around the records, opens it and walks the tree in one go, returning the
    // result of the walk. Each call adds a tree to the same file, so a test uses a new object for
    // each walk. `lists` is borrowed and must outlive the call.
    qwaxRC walk(const std::vector<Bytes>& records, bool streamlined = false, sysHashStruct* lists = nullptr) {
        TreeBuilder t;
        t.scope("top");
        for (const Bytes& b : records) t.raw(b);
        t.up();
        f.add({t.build()});
        // This maximum sizes the var storage. The damaged-record test depends on it: idcode 5000,
        // or a core list that runs on from 299 to 301, must fall outside.
        f.header().flush().set(hdr_flush::max_var_idcode, 300);
        AppendStringArea(f.gen(), {"top.sv", "pkg.sv"});
        if (!field_types.empty()) {
            FieldArea area;
            area.stream = field_types;
            AppendFieldArea(f.gen(), area);
        }
        EXPECT_EQ(f.open(), 0);
        // The streamlined flag and the lists are set straight in the tree's state, after the open
        // has created it and before the walk consults them.
        f.data().tree->streamlined = streamlined ? 1 : 0;
        f.data().tree->sl_lists = lists;
        // Runs on the open disk, so a hook can add data types or a dealias table that the walk
        // will then find.
        if (before) before(f.disk());
        f.disk().SetTreeCBFunc(LineCB, &seen);
        return f.disk().ReadScopeVarTree(0);
    }
    // The lines between the scope record and its upscope.
    std::vector<std::string> inner() const {
        std::vector<std::string> out;
        // rfind with position 0 tests for a prefix. "1 " with its blank removes kind 1 only and
        // keeps lines such as "13 arr" or "17 bus"; the kinds 3 and 4 are dropped only as whole
        // lines.
        for (const std::string& l : seen.lines)
            if (l.rfind("1 ", 0) != 0 && l != "1" && l.rfind("0", 0) != 0 && l != "3" && l != "4") out.push_back(l);
        return out;
    }

    TreeFile f;
    Lines seen;
    std::function<void(qwrDisk&)> before;  // run after the open, before the walk
    Bytes field_types;                     // a field-type area with these records
};

// The records depend on the format, because byte order and widths go into the encoded bytes, but
// the lines expected for them are the same in every order. The sequence must match kAllKinds line
// by line.
std::vector<Bytes> AllKinds(const TreeFormat& fmt) {
    std::vector<Bytes> r;
    r.push_back(EncodeArrayBegin(192, 8, "arr", fmt));
    // A size of -1 is reported unsigned, as 4294967295. Tag 201 sets p=1 and tag 214 sets k=1 in
    // the reported line.
    r.push_back(EncodeArrayBegin(201, -1, "part", fmt));
    r.push_back(EncodeArrayBegin(214, 0x12345, "pk", fmt));
    // The arrays close from the inside out: 215 belongs to the array opened last with 214, and the
    // two 193 records to the others. All three ends are reported as the same kind 14.
    r.push_back(EncodeTagOnly(215));
    r.push_back(EncodeTagOnly(193));
    r.push_back(EncodeTagOnly(193));
    r.push_back(EncodeRecordBegin(194, 3, "rec", fmt));
    // The count 70000 does not fit two bytes, while the 3 of the record around it fits one. The
    // inner record uses tag 202 but is closed by the same tag 195.
    r.push_back(EncodeRecordBegin(202, 70000, "prec", fmt));
    r.push_back(EncodeTagOnly(195));
    r.push_back(EncodeTagOnly(195));
    r.push_back(EncodeNamed(196, "bus"));
    r.push_back(EncodeNamed(197, "top.bus[0]"));
    r.push_back(EncodeTagOnly(198));
    r.push_back(EncodeStructBegin(199, 10, 2, "st", fmt));
    r.push_back(EncodeStructBegin(203, 16, 1, "pst", fmt));
    r.push_back(EncodeTagOnly(200));
    r.push_back(EncodeTagOnly(200));
    ObjectBegin ob;
    ob.idcode = 40;
    // 300 needs two bytes, so the count's width code differs from that of the one-byte idcode 40.
    ob.field_count = 300;
    ob.name = "obj";
    r.push_back(EncodeObjectBegin(ob, fmt));
    r.push_back(EncodeTagOnly(210));
    // SV vars over the idcode codes 0-2 and the member-count codes 0-3.
    SVVar sv;
    // The same SVVar is changed and encoded four times, so each field keeps its value until it is
    // set again. That is why dt=600 appears in all four lines, and why the core list and the
    // idcode code have to be reset explicitly further down.
    sv.idcode = 50;
    sv.dtidcode = 600;
    sv.name = "sv0";
    sv.core = {Core(kVarReg, 7, 0, 1)};
    r.push_back(EncodeSVVar(sv, fmt));
    sv.tag = 26;
    sv.idcode_code = 1;
    sv.member_count = 3;
    sv.count_code = 1;
    sv.name = "sv1";
    sv.idcode = 51;
    // Three vars from one entry take the idcodes 51, 52 and 53, so the next SV var uses 54.
    sv.core = {Core(kVarWire, 0, 0, 3)};
    r.push_back(EncodeSVVar(sv, fmt));
    sv.tag = 25;
    sv.idcode_code = 2;
    sv.member_count = 2;
    sv.count_code = 2;
    sv.name = "sv2";
    sv.idcode = 54;
    sv.core = {};
    r.push_back(EncodeSVVar(sv, fmt));
    sv.count_code = 3;
    // 70000 needs more than 16 bits, so it is only reported correctly if the widest count code is
    // read in full.
    sv.member_count = 70000;
    sv.idcode_code = kAuto;
    sv.name = "sv3";
    sv.idcode = 55;
    r.push_back(EncodeSVVar(sv, fmt));
    // A method over every width code of both masks.
    MethodVar m;
    m.idcode = 60;
    // The counts need different widths: 300 takes two bytes, 2 takes one and 0x10000 more than
    // two. File index 1 is pkg.sv in the string area, and the qualifier 0x61 is reported as 97.
    m.var_idcode_count = 300;
    m.argument_count = 2;
    m.local_count = 0x10000;
    m.file_index = 1;
    m.line = 1234;
    m.dump_level = 0x20000;
    m.qualifier = 0x61;
    m.method_type = 2;
    m.flag1 = true;
    m.name = "run";
    // Shift 2 gives four bytes per bit. The one integer takes only idcode 60, the method's own,
    // and the member vars go on at 61.
    m.core = {Core(kVarInteger, 31, 0, 1, 2)};
    r.push_back(EncodeMethodVar(m, fmt));
    // As with the SV var above, one object is changed from record to record. The tag selects the
    // kind: 205 gives 118, 206 gives 117, 207 gives 119 and 208 gives 120.
    MethodMember mm;
    mm.tag = 205;
    mm.idcode = 61;
    mm.dtidcode = 601;
    mm.name = "ret";
    r.push_back(EncodeMethodMember(mm, fmt));
    mm.tag = 206;
    // 0x102 is reported as 258, which needs both bytes of code 1; a reader that took one byte
    // would also lose its place for the fields behind it.
    mm.idcode = 0x102;
    mm.idcode_code = 1;
    mm.number = 9;
    mm.name = "this";
    r.push_back(EncodeMethodMember(mm, fmt));
    mm.tag = 207;
    mm.idcode = 62;
    mm.idcode_code = 2;
    mm.number = 0x1FF;
    mm.direction = 1;
    mm.name = "arg";
    r.push_back(EncodeMethodMember(mm, fmt));
    mm.tag = 207;
    mm.idcode = 63;
    mm.idcode_code = kAuto;
    mm.number = 0x10001;
    // Without a direction the argument is still reported, with dir=0. The argument before it
    // stored 1, so a value left over from that record would show up here.
    mm.direction.reset();
    mm.name = "arg2";
    r.push_back(EncodeMethodMember(mm, fmt));
    mm.tag = 208;
    mm.idcode = 64;
    mm.number = 1;
    mm.name = "loc";
    r.push_back(EncodeMethodMember(mm, fmt));
    // Tag 204 ends the method opened with `run` and is reported as kind 116.
    r.push_back(EncodeTagOnly(204));
    return r;
}

// The same for all three byte orders. Begin and end records each give a line of their own, so a
// wrong or missing end shifts everything after it and is easy to spot in the output.
const std::vector<std::string> kAllKinds = {
    "13 arr size=8 p=0 k=0",
    "13 part size=4294967295 p=1 k=0",
    "13 pk size=74565 p=0 k=1",
    "14",
    "14",
    "14",
    "15 rec n=3 p=0",
    "15 prec n=70000 p=1",
    "16",
    "16",
    "17 bus",
    "18 top.bus[0]",
    "19",
    "24 st n=2 kind=10 p=0",
    "24 pst n=1 kind=16 p=1",
    "25",
    "25",
    "150 obj id=40 n=300",
    "151",
    "113 sv0 id=50 dt=600 m=1 t=25",
    "114 sv1 id=51 dt=600 m=3 t=26",
    "113 sv2 id=54 dt=600 m=2 t=25",
    "113 sv3 id=55 dt=600 m=70000 t=25",
    "115 run id=60 file=pkg.sv line=1234 q=97 mt=2 lvl=131072 cnt=300 args=2 locals=65536 f=10",
    "118 ret id=61 dt=601 t=4",
    "117 this id=258 no=9 dt=601 t=4 dir=0",
    "119 arg id=62 no=511 dt=601 t=4 dir=1",
    "119 arg2 id=63 no=65537 dt=601 t=4 dir=0",
    "120 loc id=64 no=1 dt=601 t=4 dir=0",
    "116",
};

TEST(CompositeVars, EveryKindInFileOrder) {
    for (uint32_t order : {kHostOrder, kHalfSwapOrder, kReversedOrder}) {
        SCOPED_TRACE(testing::Message() << "order 0x" << std::hex << order);
        CompositeFile c(order);
        // An assertion inside the loop leaves the whole test, so a walk that fails in one order
        // also skips the orders after it.
        ASSERT_EQ(c.walk(AllKinds(c.fmt())), 0);
        EXPECT_EQ(c.inner(), kAllKinds) << Join(c.inner());
        qwrDisk& d = c.f.disk();
        // The object is a string var of one 4-byte value.
        const qwrVar* obj = d.GetVarPtrByVarIdcode(40);
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(qwrVarTypeByte(obj), 63);
        EXPECT_EQ(obj->byte_count, 4u);
        // Core lists: sv0 one reg [7:0] at 50; sv1 three wires at 51-53.
        const qwrVar* v50 = d.GetVarPtrByVarIdcode(50);
        ASSERT_NE(v50, nullptr);
        EXPECT_EQ(v50->lbitnum, 7);
        // The range [7:0] has eight bits at one byte each, as the entry carries no shift.
        EXPECT_EQ(v50->byte_count, 8u);
        for (int id = 51; id <= 53; ++id) {
            const qwrVar* v = d.GetVarPtrByVarIdcode(id);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(v->byte_count, 1u) << id;
            EXPECT_EQ(qwrVarTypeByte(v), kVarWire) << id;
        }
        const qwrVar* v60 = d.GetVarPtrByVarIdcode(60);
        ASSERT_NE(v60, nullptr);
        EXPECT_EQ(v60->byte_count, 32u << 2) << "integer [31:0] of four bytes per bit";
        EXPECT_EQ(d.GetStructLevel(), 0u) << "the method's struct level is left at its end";
    }
}

TEST(CompositeVars, CoreListFillsConsecutiveIdcodes) {
    CompositeFile c(kReversedOrder);
    SVVar sv;
    sv.idcode = 10;
    sv.name = "s";
    // The idcodes run on from entry to entry: this one fills 10 to 12, the next one 13 and the
    // last one 14 and 15.
    CoreVarEntry three = Core(kVarReg, 3, 0, 3);
    CoreVarEntry noRight = Core(kVarWire, 5, 0, 1, 1);
    // Code 0 leaves the right bound out of the record and it is read as 0. The range is then
    // [5:0], and six bits with shift 1 make 12 bytes.
    noRight.rbit_code = 0;
    // The range from 65536 down to -2 has 65536 + 2 + 1 = 65539 bits, the 0x10003 bytes expected
    // below.
    CoreVarEntry wide = Core(kVarReg, 0x10000, -2, 2);
    wide.count_code = 3;
    sv.core = {three, noRight, wide};
    SVVar empty;
    empty.idcode = 30;
    empty.name = "e";
    // The byte 255 alone is a core list that ends at once. Idcode 30 must then stay without bytes.
    empty.core_raw = Bytes{255};
    // A second list over an idcode filled already leaves it as it is.
    SVVar again;
    // This list names idcode 10 as a one-bit wire. The reg [3:0] from the first list must survive,
    // which the row for 10 and the type check at the end confirm.
    again.idcode = 10;
    again.name = "a";
    again.core = {Core(kVarWire, 0, 0, 1)};
    ASSERT_EQ(c.walk({EncodeSVVar(sv, c.fmt()), EncodeSVVar(empty, c.fmt()), EncodeSVVar(again, c.fmt())}), 0);
    qwrDisk& d = c.f.disk();
    struct Row {
        int id;
        int l, r;
        uint32_t bytes;
    };
    for (const Row& row : std::vector<Row>{{10, 3, 0, 4}, {11, 3, 0, 4}, {12, 3, 0, 4}, {13, 5, 0, 12},
                                           {14, 0x10000, -2, 0x10003}, {15, 0x10000, -2, 0x10003}}) {
        SCOPED_TRACE(row.id);
        const qwrVar* v = d.GetVarPtrByVarIdcode(row.id);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->lbitnum, row.l);
        EXPECT_EQ(v->rbitnum, row.r);
        EXPECT_EQ(v->byte_count, row.bytes);
    }
    // The storage reaches up to idcode 300, so this entry exists without having been filled. A
    // byte count of 0 is what marks it as unused.
    EXPECT_EQ(d.GetVarPtrByVarIdcode(16)->byte_count, 0u) << "the list ends after idcode 15";
    EXPECT_EQ(d.GetVarPtrByVarIdcode(30)->byte_count, 0u) << "an empty list fills nothing";
    EXPECT_EQ(qwrVarTypeByte(d.GetVarPtrByVarIdcode(10)), kVarReg);
}

// Damaged records end the var list with -1; what came before stays reported.
TEST(CompositeVars, DamagedRecordsFail) {
    // `make` is a function because the bytes can only be encoded once the file and its format
    // exist. An empty `message` leaves only the result to be checked.
    struct Bad {
        const char* what;
        std::function<Bytes(const TreeFormat&)> make;
        std::string message;
    };
    // Starts from a method that would be read without error and lets `set` damage one field, so
    // the message can only come from that field. `set` is captured by value because the returned
    // function is called long after this one has returned.
    auto method = [](std::function<void(MethodVar&)> set) {
        return [set](const TreeFormat& f) {
            MethodVar m;
            m.idcode = 60;
            m.name = "m";
            set(m);
            return EncodeMethodVar(m, f);
        };
    };
    // Builds a member var of the given tag with idcode 61. Passing kAuto for one of the codes
    // keeps that field good, so a single width code is refused at a time.
    auto member = [](uint8_t tag, int idCode, int numCode) {
        return [=](const TreeFormat& f) {
            MethodMember m;
            m.tag = tag;
            m.idcode = 61;
            m.name = "x";
            m.idcode_code = idCode;
            m.number_code = numCode;
            return EncodeMethodMember(m, f);
        };
    };
    const std::vector<Bad> bad = {
        {"SV var idcode code 3",
         [](const TreeFormat& f) {
             SVVar v;
             v.idcode_code = 3;
             v.name = "v";
             return EncodeSVVar(v, f);
         },
         "Ver Var mask(var idcode) error in VarBlk_ReadSVVar().\n"},
        {"method idcode code 3", method([](MethodVar& m) { m.idcode_code = 3; }),
         "Method Var mask(var idcode) error in VarBlk_ReadMethodVar().\n"},
        {"method idcode count code 3", method([](MethodVar& m) { m.count_code = 3; }),
         "Method Var mask(var idcode cnt) error in VarBlk_ReadMethodVar().\n"},
        {"method argument count code 3", method([](MethodVar& m) { m.argument_code = 3; }),
         "Method Var mask(argument idcode cnt) error in VarBlk_ReadMethodVar().\n"},
        {"method local count code 3", method([](MethodVar& m) { m.local_code = 3; }),
         "Method Var mask(local var cnt) error in VarBlk_ReadMethodVar().\n"},
        {"method file index code 3", method([](MethodVar& m) { m.file_code = 3; }),
         "Method Var mask(filename) error in VarBlk_ReadMethodVar().\n"},
        {"method line code 3", method([](MethodVar& m) { m.line_code = 3; }),
         "Method Var mask(line number) error in VarBlk_ReadMethodVar().\n"},
        {"method dump level code 3", method([](MethodVar& m) { m.level_code = 3; }),
         "Method Var mask(dump level) error in VarBlk_ReadMethodVar().\n"},
        {"method file index beyond the strings", method([](MethodVar& m) { m.file_index = 5; }),
         "string vc idx(5) is larger than str array size(2)\n"},
        {"return var idcode code 3", member(205, 3, kAuto),
         "Method Var mask(var idcode) error in VarBlk_ReadMethodReturnVar().\n"},
        {"this var idcode code 3", member(206, 3, kAuto),
         "Method Var mask(var idcode) error in VarBlk_ReadMethodThisVar().\n"},
        {"this var count code 3", member(206, kAuto, 3),
         "Method Var mask(var cnt) error in VarBlk_ReadMethodThisVar().\n"},
        {"argument idcode code 3", member(207, 3, kAuto),
         "Method Var mask(var idcode) error in VarBlk_ReadMethodArgumentVar().\n"},
        {"argument index code 3", member(207, kAuto, 3),
         "Method Var mask(index) error in VarBlk_ReadMethodArgumentVar().\n"},
        {"local idcode code 3", member(208, 3, kAuto),
         "Method Var mask(var idcode) error in VarBlk_ReadMethodLocalVar().\n"},
        {"local index code 3", member(208, kAuto, 3),
         "Method Var mask(index) error in VarBlk_ReadMethodLocalVar().\n"},
        {"object idcode code 3",
         [](const TreeFormat& f) {
             ObjectBegin o;
             o.idcode_code = 3;
             o.name = "o";
             return EncodeObjectBegin(o, f);
         },
         "Object begin mask(idcode) error in VarBlk_ReadObjectBegin().\n"},
        {"object field count code 3",
         [](const TreeFormat& f) {
             ObjectBegin o;
             // A valid idcode, so that reading gets past it and fails at the count.
             o.idcode = 7;
             o.count_code = 3;
             o.name = "o";
             return EncodeObjectBegin(o, f);
         },
         "Object begin mask(field_count) error in VarBlk_ReadObjectBegin().\n"},
        {"object idcode beyond the var storage",
         [](const TreeFormat& f) {
             ObjectBegin o;
             // Far above the maximum of 300 that walk() puts in the header.
             o.idcode = 5000;
             o.name = "o";
             return EncodeObjectBegin(o, f);
         },
         ""},
        // A core list that fails leaves its stream mid-list: the failure is
        // the record's, nothing behind it is read as records.
        {"SV var whose core list runs past the var storage",
         [](const TreeFormat& f) {
             SVVar v;
             v.idcode = 299;
             v.name = "v";
             // The first entry covers 299 and 300, so the second one would start at 301, beyond
             // the var storage. The list therefore breaks off with an entry still in front of the
             // reader.
             v.core = {Core(kVarWire, 0, 0, 2), Core(kVarWire, 0, 0, 1)};
             Bytes b = EncodeSVVar(v, f);
             // A complete plain var behind the broken list. If the reader went on from the middle
             // of the list or skipped ahead, it could turn up as "2 late#1", which the loop below
             // rules out.
             const Bytes plain = EncodeVar(V("late", kVarWire, 1), f);
             b.insert(b.end(), plain.begin(), plain.end());
             return b;
         },
         ""},
        {"this var whose core list runs past the var storage",
         [](const TreeFormat& f) {
             MethodMember m;
             m.tag = 206;
             m.idcode = 300;
             m.name = "t";
             // Three vars from 300 on would reach 302. The failure has to come back through the
             // method member reader just as it does through the SV var reader.
             m.core = {Core(kVarWire, 0, 0, 3)};
             return EncodeMethodMember(m, f);
         },
         ""},
        {"core entry with a bytes-per-bit code above 3",
         [](const TreeFormat& f) {
             SVVar v;
             v.idcode = 20;
             v.name = "v";
             // The shift may be 0 to 3, so 7 is refused.
             v.core = {Core(kVarWire, 0, 0, 1, 7)};
             return EncodeSVVar(v, f);
         },
         ""},
        {"struct begin cut by the end of the list", [](const TreeFormat&) { return Bytes{199, 10, 2, 0}; }, ""},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        // A new file for each row, because walk() adds to the file and the result must not depend
        // on the row before.
        CompositeFile c(kHostOrder);
        const TreeFormat fmt = c.fmt();
        qwrtest::CaptureStd cap;
        // The bus record in front is good and must be reported before the failure, so each row
        // also shows that earlier records are kept.
        const qwaxRC rc = c.walk({EncodeNamed(196, "before"), b.make(fmt)});
        cap.Stop();
        EXPECT_EQ(rc, -1);
        const auto lines = c.inner();
        ASSERT_GE(lines.size(), 1u);
        EXPECT_EQ(lines[0], "17 before");
        for (const std::string& l : lines) EXPECT_NE(l, "2 late#1") << "nothing behind the failure is read";
        if (!b.message.empty()) {
            EXPECT_NE(cap.err().find(b.message), std::string::npos) << cap.err();
        }
    }
}

TEST(CompositeVars, ObjectIdcodeOfEightBytesWithTheExtendedMask) {
    CompositeFile c(kReversedOrder);
    // Set before fmt() is called, because the encoder takes the width of the idcode from the
    // format. The assertion below makes sure the flag arrived there; otherwise the test would
    // write the ordinary width.
    c.f.header().extend_close().set(hdr_xclose::extend_idcode_mask, 1);
    const TreeFormat fmt = c.fmt();
    ASSERT_TRUE(fmt.extend_idcode_mask);
    ObjectBegin o;
    // The value is 4294967373, and its low 32 bits are 77.
    o.idcode = 0x100000000ull + 77;  // the reader keeps the low 32 bits
    o.idcode_code = 0;
    o.name = "o";
    // A second object in an ordinary form. It is reported correctly only if the reader consumed
    // exactly the bytes of the wide idcode before it.
    ObjectBegin small;
    small.idcode = 78;
    small.name = "p";
    ASSERT_EQ(c.walk({EncodeObjectBegin(o, fmt), EncodeObjectBegin(small, fmt)}), 0);
    EXPECT_EQ(c.inner(), (std::vector<std::string>{"150 o id=77 n=0", "150 p id=78 n=0"}));
}

// Outside streamlined files composites are reported whole.
TEST(CompositeVars, OutsideStreamlinedFilesEveryRecordIsReported) {
    {
        // Outside streamlined files the same records are all reported.
        CompositeFile c(kHostOrder);
        const TreeFormat f = c.fmt();
        // The member has idcode 5 and no list is passed, yet the struct and the var are both
        // reported, the var under its own idcode.
        ASSERT_EQ(c.walk({EncodeStructBegin(199, 10, 1, "s", f), EncodeVar(V("m", kVarWire, 5), f),
                          EncodeTagOnly(200)}),
                  0);
        EXPECT_EQ(c.inner(), (std::vector<std::string>{"24 s n=1 kind=10 p=0", "2 m#5", "25"}));
    }
}

// The idcode lists of a streamlined file, as the virtual-file layer keeps
// them: entries by var idcode, each with its list of {bit index, idcode}.
class IdLists {
public:
    // The table holds plain pointers, while the entries and list nodes belong to the two vectors
    // below. The object has to outlive each walk that is given its table.
    IdLists() : table_(sysHashCreate(64, 0, Eq, Hash, "streamlined lists")) {}
    // The destructor body runs before the members are destroyed, so the table goes first, while
    // the entries it points to still exist.
    ~IdLists() { sysHashDestroy(table_); }
    // A copy would share the table pointer and destroy the same table a second time.
    IdLists(const IdLists&) = delete;
    IdLists& operator=(const IdLists&) = delete;

    // elems: {bit index, idcode}; none: an entry without a list.
    void add(int idcode, const std::vector<std::pair<int, int>>& elems) {
        auto e = std::make_unique<qwrStreamlinedListEntry>();
        e->idcode = idcode;
        // `prev` is the tail of the chain, so the nodes keep the order of `elems`. The first one
        // becomes the head in the entry; with no elements the head stays null, which is the case
        // EntryWithoutListFails needs.
        qwaxStreamlinedVarIdcodeList* prev = nullptr;
        for (const auto& [index, id] : elems) {
            // Each node is allocated on its own, so its address stays the same when the vector
            // grows. The `next` pointers rely on that.
            nodes_.push_back(std::make_unique<qwaxStreamlinedVarIdcodeList>());
            qwaxStreamlinedVarIdcodeList* n = nodes_.back().get();
            n->index = index;
            n->idcode = id;
            n->next = nullptr;
            if (prev) prev->next = n;
            else e->list = n;
            prev = n;
        }
        // Each idcode may be added once. The assertion leaves only add(), so after a duplicate the
        // test goes on with a recorded failure and without the new entry.
        ASSERT_EQ(sysHashLookup(table_, e.get()), nullptr);
        sysHashInsert(table_, e.get());
        // Moving the unique_ptr does not move the entry, so the pointer inserted in the line above
        // stays good.
        entries_.push_back(std::move(e));
    }
    sysHashStruct* table() { return table_; }

private:
    // The element and the key are both entries and only their idcodes are compared, so a lookup
    // needs an entry with nothing but the idcode filled in.
    static int Eq(const void* elem, const void* key) {
        return static_cast<const qwrStreamlinedListEntry*>(elem)->idcode ==
               static_cast<const qwrStreamlinedListEntry*>(key)->idcode;
    }
    // Takes the bits of the idcode that the table's mask leaves. Idcodes that share them land in
    // the same place and are told apart by Eq.
    static unsigned Hash(const void* key, const sysHashStruct* t) {
        return static_cast<unsigned>(static_cast<const qwrStreamlinedListEntry*>(key)->idcode) & t->mask;
    }
    sysHashStruct* table_;
    std::vector<std::unique_ptr<qwrStreamlinedListEntry>> entries_;
    std::vector<std::unique_ptr<qwaxStreamlinedVarIdcodeList>> nodes_;
};

// A reg with a range and a data type. A type other than 0 matters only in the row with 600, which
// the test sets up as an enumeration.
Var Typed(std::string name, uint64_t idcode, int32_t l, int32_t r, uint16_t dt = 0) {
    Var v = V(std::move(name), kVarReg, idcode, l, r);
    v.dtidcode = dt;
    return v;
}

// Vars or bits that have no listed idcode but must be shown to keep a struct or bus complete carry
// this idcode. It is kept as text because the expected lines are text.
const std::string kFake = std::to_string(QWAX_STREAMLINED_FAKE_IDCODE);

TEST(StreamlinedVars, ListsDecideWhatIsReported) {
    struct Row {
        const char* what;
        std::vector<Var> vars;      // in one var list, each wrapped as marked below
        // The values combine as bits: 1 puts a struct begin before the var and 2 an end after it.
        // {1, 2} therefore encloses two vars in one struct.
        std::vector<int> wrap;      // 0 plain, 1 opens a struct before it, 2 closes it after it, 3 both
        std::vector<std::string> want;
    };
    // In the bus row x[3:0], the list has 200 for bit 3 and 201 for bit 1, so bits 2 and 0 get the
    // placeholder and all four are reported between 163 and 164. For the ascending y[0:3] the same
    // indexes apply, but the bits come out from 0 to 3. A single-bit var such as z gets no bus
    // around it.
    const std::vector<Row> rows = {
        {"a struct with a listed var is reported, placeholders inside it",
         {Typed("a", 5, 0, 0), Typed("b", 6, 0, 0)},
         {1, 2},
         {"24 s n=2 kind=10 p=0", "2 a#" + kFake, "2 b#100", "25"}},
        {"a struct without a listed var is not reported",
         {Typed("a", 7, 0, 0), Typed("c", 8, 0, 0)},
         {1, 2},
         {}},
        {"outside composites only listed vars are reported",
         {Typed("a", 5, 0, 0), Typed("b", 6, 0, 0), Typed("c", 7, 0, 0)},
         {0, 0, 0},
         {"2 b#100"}},
        {"per-bit list: a formed bus",
         {Typed("x", 9, 3, 0)},
         {0},
         {"163 x[ 3:0", "2 x[3]#200", "2 x[2]#" + kFake, "2 x[1]#201", "2 x[0]#" + kFake, "164"}},
        {"a name with its own range is kept",
         {Typed("x[3:0]", 9, 3, 0)},
         {0},
         {"163 x[3:0] 3:0", "2 x[3]#200", "2 x[2]#" + kFake, "2 x[1]#201", "2 x[0]#" + kFake, "164"}},
        {"an ascending range reverses a descending list",
         {Typed("y", 10, 0, 3)},
         {0},
         {"163 y[ 0:3", "2 y[0]#" + kFake, "2 y[1]#301", "2 y[2]#" + kFake, "2 y[3]#300", "164"}},
        {"one bit",
         {Typed("z", 11, 2, 2)},
         {0},
         {"2 z#400"}},
        {"an enumeration type: one record of all bits",
         {Typed("e", 12, 1, 0, 600)},
         {0},
         {"171 e[ 1:0 [500," + kFake + "]"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        IdLists lists;
        // The index 0x7FFFFFFF stands for the var as a whole, so idcode 6 is simply reported as
        // 100. The other entries list single bits. Idcodes 5, 7 and 8 have no entry, and the rows
        // use them as unlisted vars.
        lists.add(6, {{0x7FFFFFFF, 100}});
        lists.add(9, {{3, 200}, {1, 201}});
        lists.add(10, {{3, 300}, {1, 301}});
        lists.add(11, {{2, 400}});
        lists.add(12, {{1, 500}});
        CompositeFile c(kHostOrder);
        const TreeFormat f = c.fmt();
        std::vector<Bytes> recs;
        for (size_t i = 0; i < row.vars.size(); ++i) {
            // The begin record goes in before the var and the end record after it, so the order of
            // these three steps is the order in the stream.
            if (row.wrap[i] & 1) recs.push_back(EncodeStructBegin(199, 10, 2, "s", f));
            recs.push_back(EncodeVar(row.vars[i], f));
            if (row.wrap[i] & 2) recs.push_back(EncodeTagOnly(200));
        }
        c.before = [](qwrDisk& d) {
            qwrDataTypeMap* e = d.CreateDataTypeMapAfterProbe(600, 1, 0);
            ASSERT_NE(e, nullptr);
            // Kind 0 in the type code is what makes 600 an enumeration. Var e[1:0] is then
            // reported as one record with the idcodes of both bits, 500 and the placeholder,
            // instead of one line per bit.
            e->info &= ~QWR_DTMAP_TYPE_CODE;  // an enumeration: kind 0
        };
        ASSERT_EQ(c.walk(recs, true, lists.table()), 0);
        EXPECT_EQ(c.inner(), row.want) << Join(c.inner());
        // Delay mode is the state in which records are held back until a listed var decides about
        // them. It must be over when the walk ends, also when the struct was dropped.
        EXPECT_EQ(c.f.data().tree->delay_mode, 0);
    }
}

// A var that the file's dealias table names as the slave of another is
// looked up under its master's idcode list; without the table it has none.
TEST(StreamlinedVars, SlavesOfTheDealiasTableTakeTheirMastersList) {
    for (const bool table : {false, true}) {
        SCOPED_TRACE(table);
        IdLists lists;
        // Only the master 20 has a list, so idcode 21 can be reported only by way of the dealias
        // table.
        lists.add(20, {{0x7FFFFFFF, 200}});
        CompositeFile c(kHostOrder);
        c.before = [table](qwrDisk& d) {
            // In the first pass the table is not made at all, so the reader must also cope without
            // one. Var `s` is then treated as unlisted and left out.
            if (!table) return;
            qwrGateTables& g = d.data20->gate;
            ASSERT_EQ(g.dealias.Make("alias_pool", "test", 64, 2), 0);
            bool created = false;
            // Makes the element for slave 21; its master is filled in right after. From then on a
            // lookup of 21 uses the list of 20, and both vars are reported as 200.
            qwrDealiasElem* e = g.dealias.Probe(qwrDealiasElem{nullptr, 21, 0}, &created);
            ASSERT_NE(e, nullptr);
            e->master = 20;
        };
        const TreeFormat f = c.fmt();
        ASSERT_EQ(c.walk({EncodeVar(Typed("m", 20, 0, 0), f), EncodeVar(Typed("s", 21, 0, 0), f)}, true, lists.table()),
                  0);
        const std::vector<std::string> want =
            table ? std::vector<std::string>{"2 m#200", "2 s#200"} : std::vector<std::string>{"2 m#200"};
        EXPECT_EQ(c.inner(), want) << Join(c.inner());
    }
}

TEST(StreamlinedVars, EntryWithoutListFails) {
    IdLists lists;
    // An entry with an empty list is an error that ends the walk. An idcode with no entry at all
    // is not: such a var is just left out.
    lists.add(5, {});
    CompositeFile c(kHostOrder);
    qwrtest::CaptureStd cap;
    EXPECT_EQ(c.walk({EncodeVar(Typed("a", 5, 0, 0), c.fmt())}, true, lists.table()), -1);
    cap.Stop();
    EXPECT_NE(cap.err().find("The idcode list of streamlined var 5 is empty.\n"), std::string::npos);
}

// Structs and arrays count their depth in a streamlined file: one without a
// listed var is not reported at all; an end with nothing open is reported
// and keeps the counts at 0, so that later records are not queued.
// The members of a field-typed var follow the same rules: a struct of
// members is reported only when one of them is listed, the others under the
// placeholder; the next var follows the last member.
TEST(StreamlinedVars, MembersOfAFieldTypedVar) {
    struct Row {
        const char* what;
        std::vector<std::pair<int, std::vector<std::pair<int, int>>>> lists;
        std::vector<std::string> want;
    };
    // The var `s` has idcode 5 and its three members follow from there: a is 5, b is 6 and c is 7.
    // The plain var behind them is 8, so the list for 6 selects b and the one for 7 selects c.
    const std::vector<Row> rows = {
        {"one member listed",
         {{6, {{0x7FFFFFFF, 100}}}, {8, {{0x7FFFFFFF, 200}}}},
         {"24 s n=3 kind=10 p=0", "2 a#" + kFake, "2 b#100", "2 c#" + kFake, "25", "2 after#200"}},
        {"a member listed per bit",
         {{7, {{0, 300}}}, {8, {{0x7FFFFFFF, 200}}}},
         {"24 s n=3 kind=10 p=0", "2 a#" + kFake, "2 b#" + kFake, "2 c#300", "25", "2 after#200"}},
        {"no member listed", {{8, {{0x7FFFFFFF, 200}}}}, {"2 after#200"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        IdLists lists;
        for (const auto& [id, elems] : row.lists) lists.add(id, elems);
        CompositeFile c(kHostOrder);
        // Must be set before walk(), which adds a field-type area only when there are records for
        // it. The number 300 ties this struct to the extra information of `s`.
        c.field_types = FtStruct(12, {300}, 0, {{0, "a"}, {0, "b"}, {0, "c"}});
        Var s = V("s", kVarWire, 5);
        s.dtidcode = 313;
        s.extra = ExtraFieldId(300);
        qwrtest::CaptureStd cap;
        ASSERT_EQ(c.walk({EncodeVar(s, c.fmt()), EncodeVar(V("after", kVarWire, 8), c.fmt())}, true, lists.table()), 0);
        cap.Stop();
        EXPECT_EQ(c.inner(), row.want) << Join(c.inner());
        // If the member idcodes were not counted through to 7, the next var with idcode 8 would
        // not fit and the reader would complain.
        EXPECT_EQ(cap.err().find("out of sequence"), std::string::npos) << cap.err();
        EXPECT_EQ(c.f.data().tree->delay_mode, 0);
    }
}

TEST(StreamlinedVars, Depths) {
    {
        IdLists lists;
        // Only idcode 6 is listed, the var behind the struct. The var inside the nested struct and
        // array is not, so both begins, the member and both ends disappear.
        lists.add(6, {{0x7FFFFFFF, 6}});
        CompositeFile c(kHostOrder);
        const TreeFormat f = c.fmt();
        ASSERT_EQ(c.walk({EncodeStructBegin(199, 10, 1, "s", f), EncodeArrayBegin(192, 2, "a", f),
                          EncodeVar(V("m", kVarWire, 5), f), EncodeTagOnly(193), EncodeTagOnly(200),
                          EncodeVar(V("after", kVarWire, 6), f)},
                         true, lists.table()),
                  0);
        EXPECT_EQ(c.inner(), (std::vector<std::string>{"2 after#6"}));
        EXPECT_EQ(c.f.data().tree->delay_mode, 0);
    }
    {
        IdLists lists;
        lists.add(5, {{0x7FFFFFFF, 5}});
        lists.add(6, {{0x7FFFFFFF, 6}});
        CompositeFile c(kHostOrder);
        const TreeFormat f = c.fmt();
        // The struct end and the array end come first, with nothing open. If they took the counts
        // below 0, `v` would be treated as nested and held back. The empty struct behind it is
        // dropped as usual and must not affect `w` either.
        ASSERT_EQ(c.walk({EncodeTagOnly(200), EncodeTagOnly(215), EncodeVar(V("v", kVarWire, 5), f),
                          EncodeStructBegin(199, 10, 1, "s", f), EncodeTagOnly(200),
                          EncodeVar(V("w", kVarWire, 6), f)},
                         true, lists.table()),
                  0);
        EXPECT_EQ(c.inner(), (std::vector<std::string>{"25", "14", "2 v#5", "2 w#6"}));
        EXPECT_EQ(c.f.data().tree->sl_struct_depth, 0u);
        EXPECT_EQ(c.f.data().tree->sl_array_depth, 0u);
    }
    {
        // Objects and method member vars inside a struct are queued like the
        // rest: dropped with it, or reported in order once a listed var comes.
        for (bool listed : {false, true}) {
            SCOPED_TRACE(listed);
            IdLists lists;
            // Var `w` with idcode 6 is the last one in the struct, so the records before it are
            // already waiting when it arrives. Without the entry the table is empty and nothing is
            // ever released.
            if (listed) lists.add(6, {{0x7FFFFFFF, 6}});
            CompositeFile c(kHostOrder);
            const TreeFormat f = c.fmt();
            ObjectBegin o;
            o.idcode = 40;
            o.name = "o";
            MethodMember ret;
            ret.idcode = 41;
            ret.name = "r";
            MethodMember arg;
            arg.tag = 207;
            arg.idcode = 42;
            arg.direction = 2;
            arg.name = "a";
            ASSERT_EQ(c.walk({EncodeStructBegin(199, 10, 1, "s", f), EncodeObjectBegin(o, f), EncodeTagOnly(210),
                              EncodeMethodMember(ret, f), EncodeMethodMember(arg, f), EncodeTagOnly(204),
                              EncodeVar(V("m", kVarWire, 5), f), EncodeVar(V("w", kVarWire, 6), f),
                              EncodeTagOnly(200)},
                             true, lists.table()),
                      0);
            // The order is that of the stream, although the records are released together. `m` has
            // no list of its own and shows up with the placeholder, because the struct around it
            // is reported.
            const std::vector<std::string> all = {"24 s n=1 kind=10 p=0",
                                                  "150 o id=40 n=0",
                                                  "151",
                                                  "118 r id=41 dt=0 t=4",
                                                  "119 a id=42 no=0 dt=0 t=4 dir=2",
                                                  "116",
                                                  "2 m#" + kFake,
                                                  "2 w#6",
                                                  "25"};
            EXPECT_EQ(c.inner(), listed ? all : std::vector<std::string>{}) << Join(c.inner());
        }
    }
}

// A var queued inside a struct of a streamlined file reaches the client with
// its extra information whole: the same fields as when it is reported
// directly, for every kind of record whatever its size.
TEST(StreamlinedVars, QueuedVarsKeepTheirWholeExtraInformation) {
    // Writes the extra information of a var as text. The var type alone decides which struct
    // `extra_inf` is cast to, so a case here must match the struct used for that type. It follows
    // the pointers inside, such as the name arrays, so a queued copy with lost or stale parts
    // gives a different text.
    auto describe = [](const qwaxTreeCBDataVar& v) {
        std::ostringstream o;
        o << Str(v.name) << ":";
        if (!v.extra_inf) return o.str() + " none";
        auto names = [&o](char** arr, uint32_t n) {
            for (uint32_t i = 0; i < n; ++i) o << " " << Str(arr[i]);
        };
        switch (v.type) {
            case 51: {
                const auto* c = static_cast<const qwrCoverageVarExtraInf*>(v.extra_inf);
                o << " t=" << int(c->coverage_type) << " " << Str(c->text) << " w=" << c->weight
                  << " least=" << c->at_least << " goal=" << c->goal << " n=" << c->assoc_var_count;
                names(c->assoc_var_name, c->assoc_var_count);
                break;
            }
            case 43: {
                const auto* e = static_cast<const qwrExprVarExtraInf*>(v.extra_inf);
                o << " n=" << e->assoc_var_count;
                names(e->assoc_var_name, e->assoc_var_count);
                break;
            }
            case 39: {
                const auto* c = static_cast<const qwrSCVarExtraInf*>(v.extra_inf);
                o << " ft=" << c->field_Id << " " << Str(c->source_name);
                break;
            }
            case 41: {
                const auto* p = static_cast<const qwrPowerVarExtraInf*>(v.extra_inf);
                o << " real=" << p->real_type << " power=" << p->power_type;
                break;
            }
            case 53: {
                const auto* l = static_cast<const qwrListVarExtraInf*>(v.extra_inf);
                o << " kind=" << int(l->list_var_type) << " assoc=" << int(l->is_associate_array)
                  << " elem=" << int(l->elem.var_type) << "/" << l->elem.dtidcode << "/" << l->elem.lbitnum << ":"
                  << l->elem.rbitnum << " key=" << int(l->key.var_type) << "/" << l->key.lbitnum;
                break;
            }
            // An unexpected type still gives a line, so the comparison fails visibly instead of a
            // record going missing.
            default: o << " ?"; break;
        }
        return o.str();
    };
    auto typed = [](std::string name, uint8_t type, uint64_t id, Emit extra) {
        Var v = V(std::move(name), type, id);
        v.extra = std::move(extra);
        return v;
    };
    // These come back in the text as elem=4/0/7:0 and key=1/31.
    ListElem elem{4, 0, 7, 0, 0}, key{1, 0, 31, 0, 0};
    // Five kinds of extra information of different size and shape, some plain numbers and some
    // with strings or arrays of names behind pointers. Their idcodes 5 to 9 are unlisted, so in
    // the streamlined pass none of them can be reported at once.
    const std::vector<Var> members = {
        typed("cov", 51, 5, ExtraCoverage(3, "hits", 7, 2, 0.5, {"a", "bb"})),
        typed("ex", 43, 6, ExtraExpr({"x", "y", "z"})),
        typed("sc", 39, 7, ExtraScSignal(-4, "src")),
        typed("pw", 41, 8, ExtraPower(3, 1, 10)),
        typed("q", 53, 9, ExtraList(2, elem, key)),
    };
    std::vector<std::string> direct, queued;
    for (bool streamlined : {false, true}) {
        SCOPED_TRACE(streamlined);
        IdLists lists;
        lists.add(10, {{0x7FFFFFFF, 10}});
        CompositeFile c(kHostOrder);
        const TreeFormat f = c.fmt();
        std::vector<Bytes> recs{EncodeStructBegin(199, 10, 6, "s", f)};
        for (const Var& v : members) recs.push_back(EncodeVar(v, f));
        // The listed var comes last, so all five members are queued before anything releases them.
        recs.push_back(EncodeVar(V("w", kVarWire, 10), f));
        recs.push_back(EncodeTagOnly(200));
        std::vector<std::string>& out = streamlined ? queued : direct;
        // The describing is done inside the callback, on the record itself. `w` is left out
        // because it is the only wire and is there just to release the queue.
        c.seen.each = [&](qwaxTreeCBType kind, void* r) {
            if (kind == QWAX_TCB_VAR && static_cast<qwaxTreeCBDataVar*>(r)->type != kVarWire)
                out.push_back(describe(*static_cast<qwaxTreeCBDataVar*>(r)));
        };
        ASSERT_EQ(c.walk(recs, streamlined, streamlined ? lists.table() : nullptr), 0);
        EXPECT_EQ(c.f.data().tree->delay_mode, 0);
    }
    // The direct result is checked against fixed text first. Otherwise the last comparison would
    // also hold if both passes lost the same information or reported nothing.
    EXPECT_EQ(direct, (std::vector<std::string>{"cov: t=3 hits w=7 least=2 goal=0.5 n=2 a bb", "ex: n=3 x y z",
                                                "sc: ft=-4 src", "pw: real=10 power=3",
                                                "q: kind=2 assoc=1 elem=4/0/7:0 key=1/31"}));
    EXPECT_EQ(queued, direct);
}

}  // namespace
