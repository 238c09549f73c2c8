// The hierarchy of 1.x files: every record kind of every version reaches the
// tree callback as it was written (main file or tree file, both byte
// orders), the var records and their idcode lookups, values across tree
// blocks, the 1.5 idcode repair, and a table of damaged trees.
#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData.h"
#include "qwaxTreeCB.h"
#include "reader_test_util.h"

namespace {

using namespace readertest;

// The records a walk reports, one line each.
std::vector<std::string> gLines;

// Gives a null text a visible form, such as the missing second name in "scope 57 inner (null)",
// instead of building a string from a null pointer.
std::string Str(const char* s) { return s ? s : "(null)"; }

// Tree callback that writes one line per record into gLines, so a test can compare a whole walk
// with a list of strings. What rec points to depends on type, so each case must cast it to the
// form that kind uses.
char Record(qwaxTreeCBType type, void*, void* rec) {
    std::ostringstream o;
    switch (type) {
        // The file type travels in the pointer value itself, so it is converted to a number and
        // not dereferenced.
        case QWAX_TCB_FILE_TYPE: o << "file_type " << reinterpret_cast<uintptr_t>(rec); break;
        case QWAX_TCB_SIM_DATE: o << "date " << static_cast<char*>(rec); break;
        case QWAX_TCB_SIM_VERSION: o << "sim " << static_cast<char*>(rec); break;
        case QWAX_TCB_SCALE_UNIT: o << "unit " << static_cast<char*>(rec); break;
        case QWAX_TCB_BEGIN_TREE: o << "begin"; break;
        case QWAX_TCB_END_TREE: o << "end"; break;
        case QWAX_TCB_END_ALL_TREE: o << "end_all"; break;
        case QWAX_TCB_UPSCOPE: o << "upscope"; break;
        case QWAX_TCB_SCOPE: {
            auto* s = static_cast<qwaxTreeCBDataScope*>(rec);
            // The scope type sits in bits 16 to 23 of flags.
            o << "scope " << ((s->flags >> 16) & 0xFF) << " " << Str(s->name) << " " << Str(s->second_name);
            break;
        }
        case QWAX_TCB_VAR: {
            auto* v = static_cast<qwaxTreeCBDataVar*>(rec);
            // The casts to unsigned make the stream print numbers where a byte-sized field would
            // come out as a character. The value after "vcdt" is taken from the record's reserved
            // field.
            o << "var " << unsigned(v->type) << " " << Str(v->name) << " id " << v->idcode << " bits " << v->lbitnum
              << ":" << v->rbitnum << " dt " << v->dtidcode << " dir " << unsigned(v->direction) << " bpb "
              << unsigned(v->bytes_per_bit) << " vcdt " << unsigned(v->reserved);
            break;
        }
        case QWAX_TCB_DT_ENUM: {
            auto* e = static_cast<qwaxTreeCBDataEnum*>(rec);
            o << "enum " << e->idcode;
            for (unsigned i = 0; i < e->literal_count; ++i) o << " " << e->literals[i];
            break;
        }
        case QWAX_TCB_DT_INT: {
            auto* e = static_cast<qwaxTreeCBDataInt*>(rec);
            o << "int " << e->idcode << " " << e->left_bound << " " << e->right_bound;
            break;
        }
        case QWAX_TCB_DT_FLOAT: {
            auto* e = static_cast<qwaxTreeCBDataFloat*>(rec);
            o << "float " << e->idcode << " " << e->left_bound << " " << e->right_bound;
            break;
        }
        case QWAX_TCB_DT_PHYSICAL: {
            auto* e = static_cast<qwaxTreeCBDataPhysical*>(rec);
            o << "physical " << e->idcode << " " << e->left_bound << " " << e->right_bound << " " << e->base_unit;
            break;
        }
        case QWAX_TCB_DT_PHYSICAL_SEC_UNIT: {
            auto* e = static_cast<qwaxTreeCBDataPhysicalSecUnit*>(rec);
            o << "unit_of " << e->multiple << " " << e->unit_name;
            break;
        }
        case QWAX_TCB_DT_PHYSICAL_END: o << "physical_end"; break;
        case QWAX_TCB_DT_INT_HNL: o << "int_hnl " << static_cast<qwaxTreeCBDataIntHnL*>(rec)->idcode; break;
        case QWAX_TCB_ARRAY_BEGIN: {
            auto* e = static_cast<qwaxTreeCBDataArrayBegin*>(rec);
            o << "array " << e->name << " " << e->size;
            break;
        }
        case QWAX_TCB_ARRAY_END: o << "array_end"; break;
        case QWAX_TCB_RECORD_BEGIN: {
            auto* e = static_cast<qwaxTreeCBDataRecordBegin*>(rec);
            o << "record " << e->name << " " << e->field_count;
            break;
        }
        case QWAX_TCB_RECORD_END: o << "record_end"; break;
        // Bus records hand over a pointer to a char pointer, one level more than the date and
        // version texts above.
        case QWAX_TCB_BUS_BEGIN: o << "bus " << *static_cast<char**>(rec); break;
        case QWAX_TCB_BUS_ELEMENT: o << "bus_element " << *static_cast<char**>(rec); break;
        case QWAX_TCB_BUS_END: o << "bus_end"; break;
        // A kind with no case of its own still adds a line, so an unexpected record makes a
        // comparison of the whole list fail instead of going unseen.
        default: o << "kind " << int(type); break;
    }
    gLines.push_back(o.str());
    return 1;
}

// The lines after the four file-level records.
std::vector<std::string> Body() {
    // The skipped lines are file type, date, writer version and scale unit. If a walk stopped
    // earlier, everything is returned, so begin() + 4 cannot pass the end and the caller's own
    // checks fail instead.
    if (gLines.size() < 4) return gLines;
    return std::vector<std::string>(gLines.begin() + 4, gLines.end());
}

// Fixture that writes a generated file, opens it and hooks Record to it. Objects left open by a
// test are closed in TearDown, before the temporary directory is destroyed.
class V1Tree : public ::testing::Test {
protected:
    qwrtest::ScopedEnv quiet_{"QWAX_ENV_DISABLE_OLD_QWAX_VER_MSG", "1"};
    void SetUp() override { gLines.clear(); }
    void TearDown() override {
        CloseAll();
        qwrObject::DestroyTaskCenterObj();
    }
    // Keeps the path in path_, which lets a test write the same file again or ask for the name of
    // its tree file. Record is set after the open, so gLines fills when the tree is read.
    qwrRealObject* Open(File1x& f, const std::string& name = "wave.dump") {
        path_ = dir_.file(name);
        f.write(path_);
        qwrRealObject* o = qwrRealObject::OpenQWAX(path_.c_str(), 0);
        if (o != nullptr) o->qwrSetTreeCBFunc(&Record, nullptr);
        return o;
    }
    qwrtest::TempDir dir_;
    std::string path_;
};

TEST_F(V1Tree, Version17RecordsInBothOrders) {
    for (uint32_t order : {kHostOrder, kReversedOrder}) {
        SCOPED_TRACE(order);
        gLines.clear();
        File1x f(order, 7);
        f.header().part().set(v1_hdr::max_str_base_no, 1).set(v1_hdr::unique_var_count, 400).set(v1_hdr::file_type, 0);
        // The second argument of var_c is the number of bytes the idcode takes, and 0 means the
        // previous idcode plus one. So "clk" after idcode 1 gets 2, "wide" stores 300 in two
        // bytes, and the alias names idcode 2 again in three.
        Tree1x t = f.tree();
        t.scope(3, "top", "tb")
            .var_c(1, 1, 1, 7, 0, "bus")
            .var_c(2, 0, 0, std::nullopt, std::nullopt, "clk")
            .var_c(2, 2, 300, 300, 1, "wide")
            .var_c(2, 3, 2, std::nullopt, std::nullopt, "alias_of_clk", 45, 0x23)
            .enum_type(300, {"red", "green"})
            .int_type(301, 0, 5, 1, 1000)
            .int_type(302, 3, 0, 2, -7)
            .float_type(303, -1.5, 2.25)
            .physical(304, 0, 1e9, "fs")
            .physical_unit(1000, "ps")
            .op(133)
            .int_hnl(305)
            .array_begin("arr", 4)
            .op(161)
            .record_begin("rec", 2)
            .op(163)
            .bus_begin("b")
            .bus_element("top.b[0]")
            .op(166)
            .op(170)
            .scope(57, "inner")
            .upscope()
            .upscope();
        // 302 ids are 0 to 301. The chain words go by id, so idcode 1 has 11 and idcode 2 has 12.
        f.add_tree(TreeData1x{t.records(), 302, {0, 11, 12}, {}, 0, {}, {}});
        qwrRealObject* o = Open(f);
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
        // Bit numbers reach the callback one higher than they were given: 7 and 0 show as 8:1, and
        // a var without a range shows 0:0. The alias's 0x23 splits into direction 2 and
        // bytes-per-bit code 3. The int bound written with form 3 and value 0 comes back as -1.
        const std::vector<std::string> want = {
            "file_type 0", "date Mon Jan  1 00:00:00 2024", "sim qwaxgen test writer", "unit 1ns",
            "begin",
            "scope 3 top tb",
            "var 1 bus id 1 bits 8:1 dt 0 dir 0 bpb 0 vcdt 1",
            "var 2 clk id 2 bits 0:0 dt 0 dir 0 bpb 0 vcdt 1",
            "var 2 wide id 300 bits 301:2 dt 0 dir 0 bpb 0 vcdt 1",
            "var 2 alias_of_clk id 2 bits 0:0 dt 45 dir 2 bpb 3 vcdt 7",
            "enum 300 red green",
            "int 301 5 1000",
            "int 302 -1 -7",
            "float 303 -1.5 2.25",
            "physical 304 0 1e+09 fs",
            "unit_of 1000 ps",
            "physical_end",
            "int_hnl 305",
            "array arr 4",
            "array_end",
            "record rec 2",
            "record_end",
            "bus b",
            "bus_element top.b[0]",
            "bus_end",
            "scope 57 inner (null)",
            "upscope",
            "upscope",
            "end",
            "end_all",
        };
        EXPECT_EQ(gLines, want);
        // The var records: ids 0..301 in one tree; chain words read.
        qwrVarRec* v = o->LocateVarId_ByVarIdcode(2);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->chain, 12u);
        EXPECT_EQ(o->LocateVarIdcode_ByVarId(v), 2);
        EXPECT_EQ(qwrVarRecType(*v), 2u);
        qwrVarRec* w = o->LocateVarId_ByVarIdcode(300);
        ASSERT_NE(w, nullptr);
        // Bits 300 down to 1 make a count of 300, whatever offset the callback's numbers carry.
        EXPECT_EQ(w->bit_count, 300u);
        // Ids 3..299 are the gap's dummy records.
        EXPECT_NE(o->data->flags & QWR_D1_IDCODE_GAP, 0u);
        EXPECT_EQ(o->LocateVarId_ByVarIdcode(5)->bit_count, 0u);
        // Idcode 2 has chain word 12 and so has values, while the dummy record of idcode 5 has
        // none.
        EXPECT_EQ(o->VarHadValueOnDisk(v), 1);
        EXPECT_EQ(o->VarHadValueOnDisk(o->LocateVarId_ByVarIdcode(5)), 0);
        // The data-type map knows the enum.
        ASSERT_NE(o->GetDataTypeMapByDataTypeIdcode(300), nullptr);
        // Reading again gives the same records.
        gLines.clear();
        // A second read repeats the whole walk, the file-level records included, so gLines is
        // emptied first and the same list is expected.
        ASSERT_EQ(o->qwrReadTree(), 0);
        EXPECT_EQ(gLines, want);
        EXPECT_EQ(o->qwrClose(), 0);
    }
}

// The first tree owns ids 0 to 9 and the second the next 15, ids 10 to 24. Idcode 12 is therefore
// entry 12 - 10 = 2 of the second tree's array.
TEST_F(V1Tree, TwoTreesShareTheIdSpace) {
    File1x f(kHostOrder, 7);
    f.header().part().set(v1_hdr::unique_var_count, 24);
    f.add_tree(TreeData1x{f.tree().scope(0, "a").var_c(0, 1, 1, {}, {}, "x").upscope().records(), 10, {}, {}, 0, {}, {}});
    f.add_tree(TreeData1x{f.tree().scope(0, "b").var_c(0, 1, 12, {}, {}, "y").upscope().records(), 15, {}, {}, 0, {}, {}});
    qwrRealObject* o = Open(f);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
    qwrVarRec* v = o->LocateVarId_ByVarIdcode(12);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v, &o->GetTreeHead()->next->vars[2]);
    EXPECT_EQ(o->LocateVarIdcode_ByVarId(v), 12);
    Messages m;
    // 25 is the first idcode past both trees. This lookup does more than return null: it warns and
    // marks the file invalid.
    EXPECT_EQ(o->LocateVarId_ByVarIdcode(25), nullptr);
    EXPECT_TRUE(m.Warned("There's something wrong with this file(idcode<--mapping-->signal).\n"));
    EXPECT_FALSE(o->CheckFileValidFlag());
}

// Whether a var has value changes in the file follows its chain word; an
// idcode that no tree read so far owns has none, and asking about it leaves
// the file valid.
TEST_F(V1Tree, ValueChangesOnDiskFollowTheChainWords) {
    // The tree owns ids 0 to 9, and only id 1 has a nonzero chain word.
    File1x f(kHostOrder, 7);
    f.header().part().set(v1_hdr::unique_var_count, 24);
    f.add_tree(TreeData1x{f.tree().scope(0, "a").var_c(0, 1, 1, {}, {}, "x").var_c(0, 1, 2, {}, {}, "y").upscope().records(),
                          10, {0, 9, 0}, {}, 0, {}, {}});
    qwrRealObject* o = Open(f);
    ASSERT_NE(o, nullptr);
    Messages m;
    EXPECT_EQ(o->qwrDoesVarHaveVCOnDisk(1), 0);  // no tree read yet
    ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
    struct Case {
        int idcode;
        char want;
    };
    // Idcode 1 has chain word 9 and 2 has 0. 9 is the last id of the tree but has no var, 10 is
    // the first id past it, and the last two lie far outside. Unlike LocateVarId_ByVarIdcode
    // above, this query gives 0 for them without a warning.
    for (const Case& c : {Case{1, 1}, Case{2, 0}, Case{9, 0}, Case{10, 0}, Case{-1, 0}, Case{100000, 0}}) {
        SCOPED_TRACE(c.idcode);
        EXPECT_EQ(o->qwrDoesVarHaveVCOnDisk(c.idcode), c.want);
    }
    EXPECT_FALSE(m.Warned("There's something wrong with this file(idcode<--mapping-->signal).\n"));
    EXPECT_TRUE(o->CheckFileValidFlag());
    EXPECT_EQ(o->qwrClose(), 0);
}

TEST_F(V1Tree, OlderFormatsAndTreeFiles) {
    struct Row {
        unsigned minor;
        uint32_t order;
        bool tree_file;
        // Builds the records from the file at hand, because the bytes depend on its version and
        // byte order.
        std::function<Bytes(File1x&)> records;
        std::vector<std::string> want;
    };
    // Version 1.3 vars are written with var_a, 1.4 and 1.5 with var_b, 1.6 with var_c. Idcodes of
    // different widths show the byte order at work: 0x0102 is 258, 0x010203 is 66051 and 0x020304
    // is 131844. In the first row the idcode width is 0 on the first var, which gives id 0.
    const std::vector<Row> rows = {
        {3, kHostOrder, true,
         [](File1x& f) {
             return f.tree().scope(5, "m").var_a(0, 0, 0, 3, 0, "a").var_a(1, 2, 0x0102, {}, {}, "b").upscope().records();
         },
         {"scope 5 m (null)", "var 0 a id 0 bits 4:1 dt 8 dir 0 bpb 0 vcdt 1", "var 1 b id 258 bits 0:0 dt 9 dir 0 bpb 2 vcdt 5",
          "upscope"}},
        {3, kReversedOrder, false,
         [](File1x& f) { return f.tree().scope(0, "m").var_a(0, 3, 0x010203, 1, 300, "a").upscope().records(); },
         {"scope 0 m (null)", "var 0 a id 66051 bits 2:301 dt 0 dir 0 bpb 0 vcdt 1", "upscope"}},
        {4, kReversedOrder, true,
         [](File1x& f) {
             return f.tree().scope(1, "m").var_b(4, 3, 0x020304, 0, 0, "a", std::pair<uint16_t, uint8_t>{0, 0}).var_b(4, 4, 5, {}, {}, "b", std::pair<uint16_t, uint8_t>{0, 0}).upscope().records();
         },
         {"scope 1 m (null)", "var 4 a id 131844 bits 1:1 dt 0 dir 0 bpb 0 vcdt 1", "var 4 b id 5 bits 0:0 dt 0 dir 0 bpb 0 vcdt 1", "upscope"}},
        {5, kHostOrder, false,
         [](File1x& f) {
             return f.tree().scope(2, "m").var_b(7, 1, 9, {}, {}, "a", std::nullopt, 3).upscope().records();
         },
         {"scope 2 m (null)", "var 7 a id 9 bits 0:0 dt 0 dir 3 bpb 0 vcdt 1", "upscope"}},
        {6, kReversedOrder, true,
         [](File1x& f) { return f.tree().scope(4, "m", "mod").var_c(9, 2, 700, {}, {}, "a").upscope().records(); },
         {"scope 4 m mod", "var 9 a id 700 bits 0:0 dt 0 dir 0 bpb 0 vcdt 1", "upscope"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "minor " << r.minor << " tree file " << r.tree_file);
        gLines.clear();
        File1x f(r.order, r.minor);
        Part& p = f.header().part();
        // The count is far above the highest idcode used, 131844, so the check against it does not
        // refuse a row.
        p.set(r.minor < 7 ? v1_old::unique_var_count : v1_hdr::unique_var_count, 1000000);
        // File type 1 is set for the 1.3 row with a tree file. Its vars carry no data type of
        // their own, and the 8 and 9 expected there follow from the file type and the var type.
        p.set(r.minor < 7 ? v1_old::file_type : v1_hdr::file_type, r.minor == 3 && r.tree_file ? 1 : 0);
        f.trees_in_tree_file(r.tree_file);
        f.add_tree(TreeData1x{r.records(f), 1, {}, {}, 0, {}, {}});
        qwrRealObject* o = Open(f);
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
        std::vector<std::string> body = Body();
        ASSERT_GE(body.size(), 3u);
        // Drops "begin" at the front and "end" and "end_all" at the back, leaving the records the
        // row wrote. The size check above keeps both iterators in range.
        EXPECT_EQ(std::vector<std::string>(body.begin() + 1, body.end() - 2), r.want);
        if (r.tree_file) {
            // Version 1.3 cuts the name after its last "."; later versions append.
            EXPECT_EQ(f.tree_file_name(path_), r.minor == 3 ? dir_.file("wave.tree") : path_ + "tree");
        }
        EXPECT_EQ(o->qwrClose(), 0);
    }
}

// The width byte of the idcode says 5. The read fails with 2 although the idcode itself, 1, is
// small.
TEST_F(V1Tree, FormatAIdcodeWiderThanFourBytes) {
    File1x f(kHostOrder, 3);
    f.header().part().set(v1_old::unique_var_count, 10);
    f.add_tree(TreeData1x{f.tree().scope(0, "m").var_a(0, 5, 1, {}, {}, "a").upscope().records(), 2, {}, {}, 0, {}, {}});
    qwrRealObject* o = Open(f);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->qwrReadScopeVarTree(), 2);
    EXPECT_EQ(o->qwrClose(), 0);
}

// In a 1.5 file the fourth byte of the idcode field does not count: 0x7F and 0x00 there give the
// same idcode. Host order reads 2A 00 00 as 42, and the reversed order reads 00 00 2A as 42. The
// refused fields hold 0x03E9, which is 1001 and above the unique var count of 1000.
TEST_F(V1Tree, Version15IdcodeRepair) {
    struct Row {
        uint32_t order;
        uint8_t field[4];
        const char* want;  // null: refused with 2
    };
    const std::vector<Row> rows = {
        {kHostOrder, {0x2A, 0x00, 0x00, 0x7F}, "var 0 a id 42 bits 0:0 dt 0 dir 0 bpb 0 vcdt 1"},
        {kHostOrder, {0x2A, 0x00, 0x00, 0x00}, "var 0 a id 42 bits 0:0 dt 0 dir 0 bpb 0 vcdt 1"},
        {kHostOrder, {0xE9, 0x03, 0x00, 0x7F}, nullptr},
        // A big-endian writer: the first three bytes are the low end of the word.
        {kReversedOrder, {0x00, 0x00, 0x2A, 0x7F}, "var 0 a id 42 bits 0:0 dt 0 dir 0 bpb 0 vcdt 1"},
        {kReversedOrder, {0x00, 0x03, 0xE9, 0x00}, nullptr},
    };
    // Blocks of 6, 7 and 8 record bytes end inside the idcode field (bytes 5 to 8).
    for (size_t block : {0u, 6u, 7u, 8u}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(testing::Message() << "block " << block << " want " << (r.want ? r.want : "2"));
            gLines.clear();
            File1x f(r.order, 5);
            f.header().part().set(v1_old::unique_var_count, 1000);
            // The block size is passed here, and 0 is the case without a small forced block. The
            // raw field is written as given, so the repair must also work when its bytes come from
            // two blocks.
            f.add_tree(TreeData1x{f.tree().scope(0, "m").var_b15_raw_idcode(0, r.field, "a").upscope().records(), 1, {},
                                  {}, block, {}, {}});
            qwrRealObject* o = Open(f);
            ASSERT_NE(o, nullptr);
            if (r.want == nullptr) {
                Messages m;
                EXPECT_EQ(o->qwrReadScopeVarTree(), 2);
                EXPECT_TRUE(m.Warned("The trees are corrupted.\n"));
            } else {
                ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
                // The var line is the seventh: four file-level lines, "begin" and the scope come
                // before it, which makes its index 6.
                ASSERT_GE(gLines.size(), 7u);
                EXPECT_EQ(gLines[6], r.want);
            }
            EXPECT_EQ(o->qwrClose(), 0);
        }
    }
}

TEST_F(V1Tree, ValuesAcrossBlocks) {
    // Blocks of 3 record bytes: every short, int, double and string straddles a block end.
    File1x f(kReversedOrder, 7);
    f.header().part().set(v1_hdr::unique_var_count, 1000);
    Tree1x t = f.tree();
    t.scope(0, "top").float_type(400, 3.25, -8.5).var_c(2, 2, 999, 1000, 2000, "long_name_across_blocks").upscope();
    f.add_tree(TreeData1x{t.records(), 1000, {}, {}, 3, {}, {}});
    qwrRealObject* o = Open(f);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
    const std::vector<std::string> body = Body();
    // The lines are begin, scope, float, var, upscope, end and end_all. The doubles and the long
    // name must come out whole although no block holds more than 3 bytes of them.
    ASSERT_EQ(body.size(), 7u);
    EXPECT_EQ(body[2], "float 400 3.25 -8.5");
    EXPECT_EQ(body[3], "var 2 long_name_across_blocks id 999 bits 1001:2001 dt 0 dir 0 bpb 0 vcdt 1");
}

TEST_F(V1Tree, NoTreeAndEmptyTree) {
    File1x none;
    qwrRealObject* o = Open(none, "none.dump");
    ASSERT_NE(o, nullptr);
    // A file with no tree at all has its own code, 87, and is not reported as corrupted with 2.
    EXPECT_EQ(o->qwrReadScopeVarTree(), 87);
    EXPECT_EQ(o->qwrClose(), 0);
    // An end marker of 0x80000000 owns no ids: no tree record.
    File1x f;
    f.add_tree(TreeData1x{f.tree().scope(0, "t").upscope().records(), 0, {}, {}, 0, {}, {}});
    o = Open(f);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
    EXPECT_EQ(o->GetTreeHead(), nullptr);
}

// Each file opens, and the damage shows up in the tree read. Where a message is given, the
// warnings must contain it; an empty one leaves them unchecked.
TEST_F(V1Tree, DamagedTrees) {
    struct Row {
        const char* what;
        std::function<void(File1x&)> make;
        qwaxRC rc;
        const char* message;
    };
    // Records of one intact var with idcode 1, for rows where the damage lies in the words around
    // the records.
    auto simple = [](File1x& f) { return f.tree().scope(0, "t").var_c(0, 1, 1, {}, {}, "v").upscope().records(); };
    // Some rows replace the blocks with a bare size word and no data behind it. 0x100001 is
    // 1048577, one more than 1 MiB, and gets 17 where the others get 2. Opcode 140 is reported as
    // 12, its distance from 128. Another row jumps to idcode 0x7FFFFFF0 in a file whose unique var
    // count is 10.
    const std::vector<Row> rows = {
        {"block size 0", [](File1x& f) { f.add_tree(TreeData1x{{}, 2, {}, {}, 0, {}, {EncodeWord(0, f.order())}}); }, 2,
         "Unexpeted value found: size of tree block is zero.\n"},
        {"block size 0x100001",
         [](File1x& f) { f.add_tree(TreeData1x{{}, 2, {}, {}, 0, {}, {EncodeWord(0x100001, f.order())}}); }, 17,
         "File is corrupted, tree block size(1048577) exceeds possible value.\n"},
        {"block cut by the end of the file",
         [](File1x& f) { f.add_tree(TreeData1x{{}, 2, {}, {}, 0, {}, {EncodeWord(5000, f.order())}}); }, 2, ""},
        {"string longer than the hold buffer",
         [](File1x& f) {
             f.add_tree(TreeData1x{f.tree().scope(0, std::string(200, 's')).upscope().records(), 1, {}, {}, 0, {}, {}});
         },
         2, "The trees are corrupted.\n"},
        {"huge var count in the end marker",
         [simple](File1x& f) { f.add_tree(TreeData1x{simple(f), 2, {}, {}, 0, 0xFFFFFFF0u, {}}); }, 2,
         "passes the end of the file"},
        {"end marker of 0", [simple](File1x& f) { f.add_tree(TreeData1x{simple(f), 2, {}, {}, 0, 0u, {}}); }, 2, ""},
        {"trees loop", [simple](File1x& f) { f.add_tree(TreeData1x{simple(f), 2, {}, {}, 0, {}, {}}).last_tree_next(272); },
         2, "The tree offsets of this file loop.\n"},
        {"idcode jump past the unique var count",
         [](File1x& f) {
             f.add_tree(TreeData1x{
                 f.tree().scope(0, "t").var_c(0, 1, 1, {}, {}, "u").var_c(0, 3, 0x7FFFFFF0, {}, {}, "v").upscope().records(),
                 2, {}, {}, 0, {}, {}});
         },
         2, "beyond the unique var count"},
        {"invalid opcode", [](File1x& f) { f.add_tree(TreeData1x{f.tree().scope(0, "t").op(251).records(), 1, {}, {}, 0, {}, {}}); },
         2, "Unexpected opcode(251) found.\n"},
        {"data-type opcode 140", [](File1x& f) { f.add_tree(TreeData1x{f.tree().op(140).records(), 1, {}, {}, 0, {}, {}}); }, 2,
         "Unexpected opcode(12) of data type found.\n"},
        {"record cut by the end of the blocks",
         [](File1x& f) { f.add_tree(TreeData1x{f.tree().op(130).records(), 1, {}, {}, 0, {}, {}}); }, 2, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        File1x f;
        f.header().part().set(v1_hdr::unique_var_count, 10);
        r.make(f);
        qwrRealObject* o = Open(f);
        ASSERT_NE(o, nullptr);
        // Created after the open, so the warnings it holds come from the tree read.
        Messages m;
        EXPECT_EQ(o->qwrReadScopeVarTree(), r.rc);
        if (*r.message != 0) {
            EXPECT_TRUE(m.Warned(r.message)) << m.AllWarnings();
        }
        EXPECT_EQ(o->qwrClose(), 0);
    }
}

// The in-memory record of one var follows its format and the file type:
// data-type idcode, bytes-per-bit code, value-change data type, bit count
// and the repeat-merge flag.
TEST_F(V1Tree, VarRecordsFollowTheFormatAndTheFileType) {
    struct Row {
        const char* what;
        unsigned minor;
        uint8_t file_type;
        std::function<void(Tree1x&)> var;  // one var of idcode 1
        // Expected var type, data-type idcode, bytes-per-bit code, value-change data type and bit
        // count of the record in memory.
        unsigned type, dt, bpb, vcdt, bits;
        bool merge;
        const char* message;
    };
    // A 1.3 var gets its data type and bytes-per-bit code from the file type and its own type,
    // while later formats can store them. The bit count is the distance between the bounds plus
    // one in either direction: 300 to 0 gives 301, 0 to 299 gives 300, and no range gives 1. Type
    // 36 merges repeats in 1.3 and does not in 1.4. In the last row the low half of 0x23 is the
    // code 3.
    const std::vector<Row> rows = {
        {"A verilog real", 3, 0, [](Tree1x& t) { t.var_a(3, 1, 1, 7, 0, "r"); }, 3, 1, 3, 6, 8, true, ""},
        {"A verilog type 17", 3, 0, [](Tree1x& t) { t.var_a(17, 1, 1, {}, {}, "e"); }, 17, 0, 0, 1, 1, false, ""},
        {"A type 36 merges before 1.4", 3, 0, [](Tree1x& t) { t.var_a(36, 1, 1, {}, {}, "m"); }, 36, 0, 0, 1, 1, true, ""},
        {"A vhdl-like type 0", 3, 1, [](Tree1x& t) { t.var_a(0, 1, 1, 300, 0, "s"); }, 0, 8, 0, 1, 301, false, ""},
        {"A file type 1 type 112", 3, 1, [](Tree1x& t) { t.var_a(112, 1, 1, {}, {}, "f"); }, 112, 9, 3, 6, 1, false, ""},
        {"A file type 1 other", 3, 1, [](Tree1x& t) { t.var_a(7, 1, 1, {}, {}, "o"); }, 7, 9, 2, 5, 1, false, ""},
        {"A file type 2", 3, 2, [](Tree1x& t) { t.var_a(5, 1, 1, {}, {}, "w"); }, 5, 10, 2, 5, 1, false, ""},
        {"A unknown file type", 3, 3, [](Tree1x& t) { t.var_a(5, 1, 1, {}, {}, "u"); }, 5, 0, 0, 0, 1, true,
         "Don't know how to set dtidcode, bpb and vc_dt.\n"},
        {"B type 36", 4, 0, [](Tree1x& t) { t.var_b(36, 1, 1, {}, {}, "m"); }, 36, 0, 0, 1, 1, false, ""},
        {"B type 37 with data type", 5, 0,
         [](Tree1x& t) { t.var_b(37, 1, 1, 0, 3, "m", std::pair<uint16_t, uint8_t>{45, 3}); }, 37, 45, 3, 7, 4, false, ""},
        {"C type 18", 7, 0, [](Tree1x& t) { t.var_c(18, 1, 1, {}, {}, "x"); }, 18, 0, 0, 1, 1, false, ""},
        {"C wide", 7, 0, [](Tree1x& t) { t.var_c(2, 1, 1, 0, 299, "w", 45, 0x23); }, 2, 45, 3, 7, 300, true, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        File1x f(kHostOrder, r.minor);
        Part& p = f.header().part();
        p.set(r.minor < 7 ? v1_old::unique_var_count : v1_hdr::unique_var_count, 10);
        p.set(r.minor < 7 ? v1_old::file_type : v1_hdr::file_type, r.file_type);
        Tree1x t = f.tree();
        t.scope(0, "m");
        r.var(t);
        t.upscope();
        f.add_tree(TreeData1x{t.records(), 2, {}, {}, 0, {}, {}});
        qwrRealObject* o = Open(f);
        ASSERT_NE(o, nullptr);
        Messages m;
        // The unknown file type is no error: the read returns 0, warns, and leaves data type, code
        // and value-change type at 0.
        ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
        if (*r.message != 0) {
            EXPECT_TRUE(m.Warned(r.message)) << m.AllWarnings();
        }
        const qwrVarRec* v = o->LocateVarId_ByVarIdcode(1);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(qwrVarRecType(*v), r.type);
        EXPECT_EQ(v->dt_idcode, r.dt);
        EXPECT_EQ(qwrVarRecBpb(*v), r.bpb);
        EXPECT_EQ(qwrVarRecVCDataType(*v), r.vcdt);
        EXPECT_EQ(v->bit_count, r.bits);
        EXPECT_EQ((v->inf & QWR_VARREC_REPEAT_MERGE) != 0, r.merge);
        EXPECT_EQ(o->qwrClose(), 0);
    }
}

// The missing idcodes of a gap get dummy records (no bits, value-change data
// type 1, repeat-merge); an alias takes none. A 1.5 var's direction reaches
// the reader's flags, and the high-memory words are read in the file's order.
TEST_F(V1Tree, GapsDirectionsAndHighMemoryWords) {
    for (uint32_t order : {kHostOrder, kReversedOrder}) {
        SCOPED_TRACE(order);
        File1x f(order, 5);
        Part& p = f.header().part();
        p.set(v1_old::unique_var_count, 10).set(v1_old::high_mem_logvd, 1).set(v1_old::got_none_default_sig_dir, 0);
        // "a" takes idcode 1 and "b" jumps to 4, so 2 and 3 become the gap. The third var repeats
        // idcode 1 as an alias, and "c" with width 0 follows on from that alias to idcode 2.
        Tree1x t = f.tree();
        t.scope(0, "m")
            .var_b(5, 1, 1, {}, {}, "a", std::nullopt, 0x32)
            .var_b(6, 1, 4, 3, 0, "b")
            .var_b(7, 1, 1, {}, {}, "alias_of_a")
            .var_b(8, 0, 0, {}, {}, "c")
            .upscope();
        // Chain word and high-memory word both repeat the id, n and 0x11 times n, so a word read
        // from the wrong place shows at once. 0x44 read in the wrong byte order would be
        // 0x44000000.
        f.add_tree(TreeData1x{t.records(), 6, {0, 1, 2, 3, 4, 5}, {0, 0x11, 0x22, 0x33, 0x44, 0x55}, 0, {}, {}});
        qwrRealObject* o = Open(f);
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
        // The 2 comes from the 0x32 given as the direction of "a".
        EXPECT_EQ(o->data->flags & QWR_D1_SIG_DIR_MASK, 2u);
        EXPECT_NE(o->data->flags & QWR_D1_IDCODE_GAP, 0u);
        const qwriTreeRec* tree = o->GetTreeHead();
        ASSERT_NE(tree, nullptr);
        ASSERT_NE(tree->hm_last_logvd, nullptr);
        EXPECT_EQ(tree->hm_last_logvd[4], 0x44u);
        EXPECT_EQ(tree->vars[5].chain, 5u);
        struct Want {
            int idcode;
            unsigned type, bits, vcdt;
            bool merge;
        };
        // c follows the alias: previous idcode 1, so it is idcode 2's alias too.
        for (const Want& w : {Want{1, 5, 1, 1, true}, Want{2, 0, 0, 1, true}, Want{3, 0, 0, 1, true}, Want{4, 6, 4, 1, true}}) {
            SCOPED_TRACE(w.idcode);
            const qwrVarRec* v = o->LocateVarId_ByVarIdcode(w.idcode);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(qwrVarRecType(*v), w.type);
            EXPECT_EQ(v->bit_count, w.bits);
            EXPECT_EQ(qwrVarRecVCDataType(*v), w.vcdt);
            EXPECT_EQ((v->inf & QWR_VARREC_REPEAT_MERGE) != 0, w.merge);
        }
        EXPECT_EQ(qwrVarRecType(*o->LocateVarId_ByVarIdcode(5)), 0u);  // no var took a fifth record
        EXPECT_EQ(o->qwrClose(), 0);
    }
}

// A tree whose records stop anywhere fails with 2 unless the cut falls
// between two records; a file cut anywhere in its tree data fails with 2.
TEST_F(V1Tree, TreesCutAnywhere) {
    // Runs two sweeps of cuts for each version and byte order. The first shortens the records
    // before the tree is written, so the block structure stays sound. The second cuts the finished
    // file, which breaks the structure itself.
    for (unsigned minor : {3u, 5u, 7u}) {
        for (uint32_t order : {kHostOrder, kReversedOrder}) {
            SCOPED_TRACE(testing::Message() << "minor " << minor << " order " << order);
            // A new file is needed for each length, because add_tree changes the one it is called
            // on.
            auto file = [&] {
                File1x f(order, minor);
                f.header().part().set(minor < 7 ? v1_old::unique_var_count : v1_hdr::unique_var_count, 1000);
                return f;
            };
            File1x base = file();
            Tree1x t = base.tree();
            // The lengths at which a record ends. 0 is among them because a tree without records
            // also counts as a clean stop.
            std::vector<size_t> ends = {0};
            // Adds one record and notes the length reached, so a new record kind must be added
            // through step or its end would be expected to fail.
            auto step = [&](const std::function<void()>& add) {
                add();
                ends.push_back(t.records().size());
            };
            step([&] { t.scope(3, "top", "def"); });
            if (minor == 3) {
                step([&] { t.var_a(1, 3, 300, 7, 0, "bus"); });
                step([&] { t.var_a(2, 0, 0, 300, {}, "next"); });
            } else if (minor == 5) {
                step([&] { t.var_b(1, 2, 300, 7, 0, "bus", std::pair<uint16_t, uint8_t>{45, 3}, 2); });
                step([&] { t.var_b(2, 3, 301, {}, {}, "next"); });
                step([&] { t.enum_type(45, {"a", "bb"}); });
                step([&] { t.int_type(46, 1, -3, 2, 70000); });
                step([&] { t.physical(47, 0, 10, "fs"); });
                step([&] { t.physical_unit(1000, "ps"); });
                step([&] { t.op(133); });
                step([&] { t.array_begin("arr", 3); });
                step([&] { t.op(161); });
                step([&] { t.record_begin("rec", 1); });
                step([&] { t.op(163); });
                step([&] { t.bus_begin("b"); });
                step([&] { t.bus_element("top.b[0]"); });
                step([&] { t.op(166); });
            } else {
                step([&] { t.var_c(1, 2, 300, 7, 0, "bus", 45, 0x23); });
                step([&] { t.var_c(2, 3, 301, 300, {}, "next"); });
                step([&] { t.float_type(48, -1, 1); });
                step([&] { t.int_hnl(49); });
            }
            step([&] { t.upscope(); });
            const Bytes all = t.records();
            for (size_t len = 0; len <= all.size(); ++len) {
                SCOPED_TRACE(len);
                gLines.clear();
                File1x f = file();
                // Blocks of 4 bytes make the cuts fall at different places within a block as len
                // grows.
                f.add_tree(TreeData1x{Bytes(all.begin(), all.begin() + static_cast<long>(len)), 400, {}, {}, 4, {}, {}});
                qwrRealObject* o = Open(f);
                ASSERT_NE(o, nullptr);
                const bool whole = std::find(ends.begin(), ends.end(), len) != ends.end();
                // A stop after a whole record passes even when the scope is still open: no upscope
                // is needed for a result of 0.
                EXPECT_EQ(o->qwrReadScopeVarTree(), whole ? 0 : 2);
                EXPECT_EQ(o->qwrClose(), 0);
            }
            // The whole tree, with the file cut at every byte after the header.
            File1x f = file();
            f.add_tree(TreeData1x{all, 400, {}, {}, 4, {}, {}});
            const Bytes bytes = f.encode();
            const size_t first = static_cast<size_t>(f.first_tree_off());
            // If the offset were 0, the loop below would also cut into the header, where the open
            // itself can fail.
            ASSERT_GT(first, 0u);
            // Stops one byte short of the full size, so the intact file is not among the cases
            // expected to fail. The header is whole in each of them, which is why the open must
            // still succeed.
            for (size_t len = first; len < bytes.size(); ++len) {
                SCOPED_TRACE(len);
                path_ = dir_.file("cut.dump");
                // These bytes are no longer a File1x, so the test writes and opens the file itself
                // and repeats what Open() does.
                qwrtest::WriteFile(path_, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(len)));
                qwrRealObject* o = qwrRealObject::OpenQWAX(path_.c_str(), 0);
                ASSERT_NE(o, nullptr);
                o->qwrSetTreeCBFunc(&Record, nullptr);
                EXPECT_EQ(o->qwrReadScopeVarTree(), 2);
                EXPECT_EQ(o->qwrClose(), 0);
            }
        }
    }
}

// A text of exactly the hold buffer's size (with its end) fits; one byte
// more is refused.
TEST_F(V1Tree, TextsUpToTheHoldBuffer) {
    // With max_str_base_no 0 the buffer holds 64 bytes and with 1 it holds 128. So 63 and 127
    // characters fit with their NUL, and 64 and 128 do not.
    for (size_t len : {63u, 64u, 127u, 128u}) {
        SCOPED_TRACE(len);
        gLines.clear();
        File1x f;
        f.header().part().set(v1_hdr::max_str_base_no, len < 100 ? 0 : 1);
        // Blocks of 5 bytes force both texts to be gathered from many blocks, so the limit is
        // tested on the joined text.
        f.add_tree(TreeData1x{f.tree().scope(0, std::string(len, 'n'), std::string(len, 'd')).upscope().records(), 0, {}, {}, 5, {}, {}});
        qwrRealObject* o = Open(f);
        ASSERT_NE(o, nullptr);
        // 63 and 127 leave a remainder of 63, while 64 and 128 leave 0.
        const bool fits = len % 64 == 63;
        ASSERT_EQ(o->qwrReadScopeVarTree(), fits ? 0 : 2);
        if (fits) {
            EXPECT_EQ(Body().at(1), "scope 0 " + std::string(len, 'n') + " " + std::string(len, 'd'));
        }
        EXPECT_EQ(o->qwrClose(), 0);
    }
}

// A second read of a file that has gained a tree keeps the tree records it
// made (no new arrays) and adds one for the new tree, whose ids continue
// after the last known id. The trees of a 1.3 file lie in its tree file.
TEST_F(V1Tree, ASecondReadKeepsKnownTreesAndAddsNewOnes) {
    // Builds the file before and after it grows. The first tree is the same in both, with ids 0
    // and 1. The second adds two ids, its "y" names idcode 2 and "z" follows on to 3.
    auto make = [](bool both) {
        File1x f(kHostOrder, 3);
        f.header().part().set(v1_old::unique_var_count, 3);
        f.trees_in_tree_file(true);
        f.add_tree(TreeData1x{f.tree().scope(0, "a").var_a(0, 1, 1, {}, {}, "x").upscope().records(), 2, {0, 5}, {}, 0, {}, {}});
        if (both)
            f.add_tree(TreeData1x{f.tree().scope(1, "b").var_a(2, 1, 2, 3, 0, "y").var_a(2, 0, 0, {}, {}, "z").upscope().records(),
                                  2, {6, 7}, {}, 0, {}, {}});
        return f;
    };
    File1x one = make(false);
    qwrRealObject* o = Open(one);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
    // The addresses are kept to prove later that the second read reused the record and its array
    // instead of building equal ones.
    qwriTreeRec* first = o->GetTreeHead();
    ASSERT_NE(first, nullptr);
    qwrVarRec* firstVars = first->vars;
    EXPECT_EQ(first->next, nullptr);
    EXPECT_EQ(o->LocateVarId_ByVarIdcode(1)->chain, 5u);

    File1x two = make(true);
    // Writes the larger file over the same path while the object stays open, so the next read
    // finds the new tree through the object it already has.
    two.write(path_);
    EXPECT_EQ(two.tree_file_name(path_), dir_.file("wave.tree"));
    gLines.clear();
    ASSERT_EQ(o->qwrReadScopeVarTree(), 0);
    EXPECT_EQ(o->GetTreeHead(), first);
    EXPECT_EQ(first->vars, firstVars);
    const qwriTreeRec* second = first->next;
    ASSERT_NE(second, nullptr);
    // The first tree ends at id 1, so the new one starts at 2, and its two ids end at 3.
    EXPECT_EQ(second->first_id, 2u);
    EXPECT_EQ(second->last_id, 3u);
    // The second read reports the known tree again before the new one, though its record in memory
    // is not made anew.
    const std::vector<std::string> want = {
        "begin", "scope 0 a (null)", "var 0 x id 1 bits 0:0 dt 0 dir 0 bpb 0 vcdt 1", "upscope", "end",
        "begin", "scope 1 b (null)", "var 2 y id 2 bits 4:1 dt 0 dir 0 bpb 0 vcdt 1",
        "var 2 z id 3 bits 0:0 dt 0 dir 0 bpb 0 vcdt 1", "upscope", "end", "end_all"};
    EXPECT_EQ(Body(), want);
    qwrVarRec* z = o->LocateVarId_ByVarIdcode(3);
    // Idcode 3 is entry 3 - 2 = 1 of the second tree, and the matching chain word in {6, 7} is 7.
    EXPECT_EQ(z, &second->vars[1]);
    EXPECT_EQ(z->chain, 7u);
    EXPECT_EQ(o->LocateVarId_ByVarIdcode(2)->bit_count, 4u);
    EXPECT_EQ(o->qwrClose(), 0);
}

// This open takes the callback as an argument and walks the tree before it returns, so gLines is
// full without a call to qwrReadScopeVarTree.
TEST_F(V1Tree, OlderOpenReadsTheTreeAtOnce) {
    File1x f;
    f.add_tree(TreeData1x{f.tree().scope(0, "t").upscope().records(), 1, {}, {}, 0, {}, {}});
    path_ = dir_.file("old_open.dump");
    f.write(path_);
    gLines.clear();
    qwrObject* o = qwrObject::qwrOpen(path_.data(), &Record, nullptr, qwrOpenOption{}, nullptr);
    ASSERT_NE(o, nullptr);
    // The lines are begin, scope, upscope, end and end_all.
    EXPECT_EQ(Body().size(), 5u);
    EXPECT_EQ(o->qwrClose(), 0);
}

// The default printer on a 1.x file names var types by the file's own type
// (an OZIX file's analog kinds) and, while the object keeps the current
// hierarchy, prints a var under its full name.
TEST_F(V1Tree, DefaultPrinterUsesTheFileTypeAndTheKeptHierarchy) {
    struct Row {
        const char* what;
        uint8_t file_type;
        uint8_t var_type;
        bool keep;
        const char* expected;  // the start of the var line
    };
    // Types 112 and 0 get ozix names in files of type 1, and 15 gets a vcd name in a file of type
    // 0. With keep set, the name is printed as "m.f" and otherwise as "f".
    const Row rows[] = {
        {"OZIX power var, plain name", 1, 112, false, "Var: ozix_power f l:"},
        {"OZIX logic var, full name", 1, 0, true, "Var: ozix_logic m.f l:"},
        {"Verilog wire, full name", 0, 15, true, "Var: vcd_wire m.f l:"},
        {"Verilog wire, plain name", 0, 15, false, "Var: vcd_wire f l:"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        File1x f(kHostOrder, 3);
        f.header().part().set(v1_old::unique_var_count, 10).set(v1_old::file_type, r.file_type);
        Tree1x t = f.tree();
        t.scope(0, "m").var_a(r.var_type, 1, 1, {}, {}, "f").upscope();
        f.add_tree(TreeData1x{t.records(), 2, {}, {}, 0, {}, {}});
        path_ = dir_.file("printer.dump");
        f.write(path_);
        qwrRealObject* o = qwrRealObject::OpenQWAX(path_.c_str(), 0);
        ASSERT_NE(o, nullptr);
        // Both settings must be in place before the tree is read, since the printer runs during
        // that read. The object itself is passed as the callback's client data.
        o->qwrSetIsSaveCurrHier(r.keep ? 1 : 0);
        o->qwrSetTreeCBFunc(&qwrObject::DftTreeCBFunc, o);
        std::string err;
        {
            // The block limits the capture to the read, so messages of the checks after it are not
            // swallowed. The text is copied to err before capture goes out of scope.
            qwrtest::CaptureStd capture;
            Messages quiet;
            EXPECT_EQ(o->qwrReadScopeVarTree(), 0);
            capture.Stop();
            err = capture.err();
        }
        // The leading newline ties the match to the start of a line, and the "l:" after the name
        // makes sure the name ends there.
        EXPECT_NE(err.find(std::string("\n") + r.expected), std::string::npos) << err;
        EXPECT_EQ(o->qwrClose(), 0);
    }
}

}  // namespace
