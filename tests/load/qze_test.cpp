// Parsing of computed-var expressions: items built in postfix order, the
// printed listing, and strings that are short, unterminated or damaged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qwaxgen_qze.h"
#include "qwrEBCInfo.h"
#include "sys/memory.h"
#include "traverse/trv_fixture.h"

namespace {

using namespace trvtest;
using qwaxgen::QzeWriter;

// Feeds hand-built expression bytes straight to the reader's ParseOneQzeExpr and compares the
// outcome with expected items or messages. Each test encodes a string with QzeWriter and passes it
// to Parse, which gives back the return code, the item count, the item slots and the captured
// stderr text. Items turns the slots into a string for comparison, and Free releases them, also
// after a refused parse. The fixture's file only supplies the reader object, whose
// machine_endian_type must match the number given to QzeWriter.
struct Parsed {
    int rc = 0;
    int count = 0;
    std::vector<EBCInfo*> items;
    std::string err;
};

class Qze : public ::testing::Test {
protected:
    void SetUp() override {
        OneVarFile();
    }
    void OneVarFile() {
        f_ = std::make_unique<TrvFile>(3);
        f_->vc().begin_session(0, 10);
        f_->vc().add_node(1, {{qwaxgen::ScalarRun({qwaxgen::Scalar(0, 0)})}});
        f_->vc().end_session();
        f_->open(VCCTNR_FLEXIBLE);
        // Fixes the byte order the parser assumes, so that it matches QzeWriter(1) on every host.
        // It is set after open, which supplies the object.
        f_->obj()->data20->machine_endian_type = 1;
    }
    // length_delta changes only the length the parser is told, not the buffer: six bytes are
    // announced as 5 with -1 and as 7 with 1. A nonzero print asks for the listing instead of
    // items.
    Parsed Parse(const qwaxgen::Bytes& b, char print = 0, int length_delta = 0) {
        Parsed p;
        // One slot per byte plus one is more than enough, as the tokens written here take at least
        // two bytes each. The null fill tells a slot without an item from a filled one.
        p.items.assign(b.size() + 1, nullptr);
        std::vector<unsigned char> copy(b.begin(), b.end());
        qwrtest::CaptureStd cap;
        p.rc = f_->obj()->ParseOneQzeExpr(print, p.items.data(), copy.data(),
                                          static_cast<unsigned>(static_cast<int>(copy.size()) + length_delta), p.count);
        cap.Stop();
        p.err = cap.err();
        return p;
    }
    static void Free(Parsed& p) {
        // Taken by reference so that the vector's own pointers are cleared; a second Free then
        // cannot release an item twice.
        for (EBCInfo*& e : p.items) {
            qwrFree(e);
            e = nullptr;
        }
    }
    std::unique_ptr<TrvFile> f_;
};

// kind, value, extra1, extra2 of each item ("-" for an empty slot).
std::string Items(const Parsed& p, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        const EBCInfo* e = p.items[i];
        if (!e) {
            s += "- ";
            continue;
        }
        s += std::to_string(e->kind) + ":" + std::to_string(e->value);
        if (e->kind == QWR_EBC_BUS_RANGE) s += "[" + std::to_string(e->extra1) + "," + std::to_string(e->extra2) + "]";
        s += " ";
    }
    return s;
}

// The end operator is stored but not counted, so signal 5 and its end give count 1 and two items,
// 1:5 and 0:0. In the bus-range row, signal 9, constants 7 and 4 and operator 78 fold into the
// single item 2:9[7,4]. Operator 76 leaves no slot at all, while the unsigned and logic constants
// leave a null slot that still counts.
TEST_F(Qze, ExpressionsBuildTheirItems) {
    struct Row {
        const char* name;
        qwaxgen::Bytes bytes;
        int count;
        std::string items;  // the first count + 1 slots (the end operator's item last)
    };
    const std::vector<Row> rows = {
        {"one signal", QzeWriter(1).signal(5).end().bytes(), 1, "1:5 0:0 "},
        {"and of two", QzeWriter(1).signal(5).signal(6).op(21).end().bytes(), 3, "1:5 1:6 0:21 0:0 "},
        {"concatenation of three", QzeWriter(1).signal(1).signal(2).signal(3).const_int(3).op(48).end().bytes(), 5,
         "1:1 1:2 1:3 3:3 0:48 0:0 "},
        {"bus-range read", QzeWriter(1).signal(9).const_int(7).const_int(4).op(78).end().bytes(), 1, "2:9[7,4] 0:0 "},
        {"slice dropped", QzeWriter(1).signal(9).op(76).op(37).end().bytes(), 2, "1:9 0:37 0:0 "},
        {"skipped constants", QzeWriter(1).signal(4).const_uint(8).const_logic({1, 2, 3}).op(18).end().bytes(), 4,
         "1:4 - - 0:18 0:0 "},
        {"alternative end", QzeWriter(1).signal(2).op(1).bytes(), 1, "1:2 0:1 "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Parsed p = Parse(r.bytes);
        EXPECT_EQ(p.rc, 0) << p.err;
        EXPECT_EQ(p.count, r.count);
        EXPECT_EQ(Items(p, r.count + 1), r.items);
        Free(p);
    }
    // Operators with an evaluator take it from the evaluation table.
    qwrQzeEvalTable.logic_and = [](EBCInfo*, void*) { return 0; };
    Parsed p = Parse(QzeWriter(1).signal(5).signal(6).op(31).end().bytes());
    ASSERT_EQ(p.rc, 0);
    // The two signals fill slots 0 and 1, so the operator is in slot 2.
    EXPECT_EQ(p.items[2]->eval, qwrQzeEvalTable.logic_and);
    // The table is global, so the entry is cleared to keep this lambda out of later tests.
    qwrQzeEvalTable.logic_and = nullptr;
    Free(p);
}

TEST_F(Qze, DamagedStringsAreRefusedWithinTheirLength) {
    struct Row {
        const char* name;
        qwaxgen::Bytes bytes;
        int length_delta;
        const char* message;
    };
    // A signal takes four bytes and an operator two, so signal 5 with its end makes 6; told 5 or
    // 7, the parser must report the mismatch. The last row fails although three operands precede
    // operator 78, because const_uint leaves null slots with no bounds to take, whereas const_int
    // stores its value.
    const std::vector<Row> rows = {
        {"one byte short", QzeWriter(1).signal(5).end().bytes(), -1, "len(5) != parsed_len"},
        {"one byte long", QzeWriter(1).signal(5).end().bytes(), 1, "len(7) != parsed_len(6)"},
        {"no end operator", QzeWriter(1).signal(5).signal(6).bytes(), 0, "Parsing error"},
        {"empty", {}, 0, ""},
        {"signal cut", QzeWriter(1).raw({0x00, 0x01}).bytes(), 0, "Parsing error"},
        {"logic constant longer than the string", QzeWriter(1).raw({0x80, 0x7F, 0xFF, 0xFF, 0xFF, 0xC0, 0}).bytes(), 0,
         "Parsing error"},
        {"unknown constant", QzeWriter(1).raw({0x81, 0, 0}).end().bytes(), 0, "unknown const type(81)"},
        {"unsupported operator", QzeWriter(1).signal(1).signal(2).op(52).end().bytes(), 0, "Unsupported op(52,ADD)"},
        {"operator without a name", QzeWriter(1).signal(1).op(300).end().bytes(), 0, "Unsupported op(300)"},
        {"bus-range read without operands", QzeWriter(1).const_int(7).op(78).end().bytes(), 0, "BUS_R"},
        {"bus-range read of skipped constants", QzeWriter(1).signal(1).const_uint(1).const_uint(2).op(78).end().bytes(),
         0, "BUS_R"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Parsed p = Parse(r.bytes, 0, r.length_delta);
        EXPECT_EQ(p.rc, -1);
        EXPECT_NE(p.err.find(r.message), std::string::npos) << p.err;
        Free(p);
    }
}

TEST_F(Qze, PrintedListing) {
    // The 47 bytes are 4 for the signal, 2 for the byte constant, 5 for the int, 9 for each 64-bit
    // constant, 5 for the float, 7 for the logic constant and 6 for the three operators. Operator
    // 300 is listed as invalid with return code 0, whereas building items refuses it.
    Parsed p = Parse(QzeWriter(1)
                         .signal(12)
                         .const_byte(0x84, 0xAB)
                         .const_int(-3)
                         .const64(0xAC, static_cast<uint64_t>(-5))
                         .const64(0x8C, 7)
                         .const_float(1.5f)
                         .const_logic({1, 1})
                         .op(300)
                         .op(22)
                         .end()
                         .bytes(),
                     1);
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(p.err,
              "var(12) const_ubyte(ab) const_int(-3) const_long(-5) const_ulong(7) const_float(1.500000) "
              "const_logic(len=2) op(300,invalid!) op(22,BIT_OR) op(0,QWAX_EXP_END)  --> len = 47\n"
              "=================================================\n");
    for (EBCInfo* e : p.items) EXPECT_EQ(e, nullptr);  // printing builds nothing
    // Six bytes announced as seven fail in print mode too, but the closing rule must still be
    // written.
    Parsed bad = Parse(QzeWriter(1).signal(12).end().bytes(), 1, 1);
    EXPECT_EQ(bad.rc, -1);
    EXPECT_NE(bad.err.find("=================================================\n"), std::string::npos);
    qwrtest::CaptureStd cap;
    // The strings parsed above were never part of the file, so the dump of the file's own
    // expressions finds none.
    f_->obj()->PrintAllQzeExpr();
    cap.Stop();
    EXPECT_EQ(cap.err(), "This QWAX file has no QZE expressions.\n");
}

// Integers of a file of machine endian type 2 are taken as stored, those of
// type 1 reversed; the items before a failure stay for the caller to free.
TEST_F(Qze, ValuesOfEitherEndianType) {
    // The parser follows this field at each call, so switching it is enough and the file need not
    // be reopened.
    f_->obj()->data20->machine_endian_type = 2;
    Parsed p = Parse(QzeWriter(2).signal(0x01020304u).const_int(0x11223344).end().bytes());
    // In this order an operator's first byte is its code's low byte: the end
    // operator reads as a signal cut short.
    EXPECT_EQ(p.rc, -1);
    ASSERT_NE(p.items[0], nullptr);
    ASSERT_NE(p.items[1], nullptr);
    // The four bytes all differ, so a wrong order would show, here as 0x04030201.
    EXPECT_EQ(p.items[0]->value, 0x01020304u);
    EXPECT_EQ(p.items[1]->value, 0x11223344u);
    Free(p);
    f_->obj()->data20->machine_endian_type = 1;
    Parsed q = Parse(QzeWriter(1).signal(0x01020304u).const_int(0x11223344).end().bytes());
    EXPECT_EQ(q.rc, 0) << q.err;
    EXPECT_EQ(q.items[0]->value, 0x01020304u);
    EXPECT_EQ(q.items[1]->value, 0x11223344u);
    Free(q);
}

}  // namespace
