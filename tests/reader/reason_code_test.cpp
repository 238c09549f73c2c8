// The reason-code queries of an open object: a var's codes and their
// descriptions as strings of the file's string values, the file's table of
// description pairs, the printer, and the thru types of a thru-type file;
// indexes outside the string values fail the query instead of being read.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qwaxgen_composite.h"
#include "qwaxgen_sidetables.h"
#include "reader_test_util.h"

namespace {

using namespace readertest;

// Builds small files whose vars and description pairs name strings by index, opens them through
// the library and checks the return code, count and texts of the reason-code and thru-type
// queries. A ReasonFile is the plan of one file; the fixture's Open writes it and gives back the
// opened object, on which a test then runs its queries. The file always has the same name, so a
// test that opens a second one first closes the object of the one before. Valid indexes run from 0
// to 4, one for each string listed here.
const std::vector<std::string> kStrings = {"zero", "TIMEOUT", "timed out", "RETRY", "tried again"};

// A pair is a code's string index followed by its description's, so {1, 2} describes TIMEOUT as
// "timed out". A record is a var's idcode with the string indexes of its codes: var 7 has TIMEOUT
// and an entry of -1, which stands for no code, var 8 has RETRY, and var 9 names string 40, far
// behind the last one.
struct ReasonFile {
    std::vector<std::pair<uint32_t, uint32_t>> pairs = {{1, 2}, {3, 4}};
    std::vector<ReasonRecord> records = {{7, {1, -1}}, {8, {3}}, {9, {40}}};
    bool thru = false;
    uint32_t base = 0;
};

class ReasonCodeTest : public ::testing::Test {
protected:
    void TearDown() override {
        CloseAll();
        qwrObject::DestroyTaskCenterObj();
    }
    // Fills the header while the areas are appended and writes the file last, because the header
    // has to carry an offset that is known only once the reason area is in place. The path is
    // copied into p since the open call takes a writable char pointer.
    qwrRealObject* Open(const ReasonFile& rf, uint32_t order) {
        File20 f{Header20(2, order)};
        Header20& h = f.header();
        h.fixed().set(hdr_fixed::has_extend_close, 1).set(hdr_fixed::checkpoint, 68);
        if (rf.thru) h.extend_close().set(hdr_xclose::qwax_thru_net_ie, 1).set(hdr_xclose::ext_word192, rf.base);
        AppendStringArea(f, kStrings);
        const uint64_t at = f.append(EncodeReasonArea(rf.pairs, rf.records, order, false));
        h.extend_close().set(hdr_xclose::reason_code_uoff, at);
        const std::string path = dir_.file("reason.qwax");
        f.write(path);
        std::string p = path;
        return qwrRealOf(qwrObject::qwrOpen3(p.data()));
    }
    qwrtest::TempDir dir_;
};

// The standard error text of one printer call.
template <class Fn>
std::string StdErrOf(Fn fn) {
    // The capture is stopped before its text is read, and the text is all that is returned; a
    // caller that also wants the call's return code takes it out through the lambda's reference.
    qwrtest::CaptureStd capture;
    fn();
    capture.Stop();
    return capture.err();
}

// A null entry becomes "<null>", since a std::string must not be built from a null pointer. With a
// count of 0 the array is not touched at all.
std::vector<std::string> Texts(char** texts, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(texts[i] != nullptr ? texts[i] : "<null>");
    return out;
}

TEST_F(ReasonCodeTest, CodesAndDescriptionsOfAVarAndOfTheFile) {
    for (uint32_t order : {kHostOrder, kReversedOrder}) {
        SCOPED_TRACE(order);
        qwrRealObject* obj = Open(ReasonFile{}, order);
        ASSERT_NE(obj, nullptr);
        EXPECT_EQ(obj->qwrHasReasonCode(), 1);

        // The outputs start with values no query should give, -5 and the address 1, so that an
        // argument the call forgets to set is noticed. With the description flag at 0, descs has
        // to come back null.
        int count = -5;
        char** codes = nullptr;
        char** descs = reinterpret_cast<char**>(1);
        unsigned* indexes = nullptr;
        ASSERT_EQ(obj->qwrGetReasonCodeByIdcode(7, count, codes, descs, 0, &indexes), 0);
        ASSERT_EQ(count, 2);
        EXPECT_EQ(Texts(codes, count), (std::vector<std::string>{"TIMEOUT", "<null>"}));
        EXPECT_EQ(descs, nullptr);
        EXPECT_EQ(indexes[0], 1u);
        EXPECT_EQ(static_cast<int>(indexes[1]), -1);
        // The description is found through the code's own index: var 7 holds index 1, the pair {1,
        // 2} leads to string 2, "timed out". The entry of -1 has neither code nor description, yet
        // it keeps its place in both arrays.
        ASSERT_EQ(obj->qwrGetReasonCodeByIdcode(7, count, codes, descs, 1, nullptr), 0);
        EXPECT_EQ(Texts(descs, count), (std::vector<std::string>{"timed out", "<null>"}));
        ASSERT_EQ(obj->qwrGetReasonCodeByIdcode(8, count, codes, descs, 1, nullptr), 0);
        EXPECT_EQ(Texts(codes, count), std::vector<std::string>{"RETRY"});
        EXPECT_EQ(Texts(descs, count), std::vector<std::string>{"tried again"});

        // An index outside the string values, and a var without codes.
        for (int idcode : {9, 99}) {
            // Var 9 has a record but names string 40; 99 has no record. Both fail alike, and count
            // is set to 5 each time so that the 0 must come from the call.
            count = 5;
            EXPECT_EQ(obj->qwrGetReasonCodeByIdcode(idcode, count, codes, descs, 1, nullptr), -1) << idcode;
            EXPECT_EQ(count, 0);
        }

        // The file's table follows the order of the pairs and does not depend on the vars, so the
        // bad index of var 9 does not make it fail.
        ASSERT_EQ(obj->qwrGetReasonCodesDescription(count, codes, descs), 0);
        ASSERT_EQ(count, 2);
        EXPECT_EQ(Texts(codes, count), (std::vector<std::string>{"TIMEOUT", "RETRY"}));
        EXPECT_EQ(Texts(descs, count), (std::vector<std::string>{"timed out", "tried again"}));

        qwaxThruType* types = nullptr;
        EXPECT_EQ(obj->qwrGetThruTypeByIdcode(7, count, types), -1) << "not a thru-type file";
        EXPECT_EQ(types, nullptr);
        CloseAll();
    }
}

TEST_F(ReasonCodeTest, PrinterShowsPairsAndVarsAndStopsAtABadIndex) {
    qwrRealObject* obj = Open(ReasonFile{}, kHostOrder);
    ASSERT_NE(obj, nullptr);
    qwaxRC rc = 0;
    const std::string err = StdErrOf([&] { rc = obj->qwrPrintReasonCode(); });
    EXPECT_EQ(rc, -1) << "var 9 names string 40";
    EXPECT_NE(err.find(" =====  reason code & description  ======\n"
                       " [0] Reason code :TIMEOUT, Description :timed out\n"
                       " [1] Reason code :RETRY, Description :tried again\n"),
              std::string::npos)
        << err;
    // A var with several entries numbers its codes, as in "reason code[0]", while a var with a
    // single one is printed without a number.
    EXPECT_NE(err.find(" =====  id : 7  ======\n reason code[0] : TIMEOUT\n"), std::string::npos) << err;
    EXPECT_NE(err.find(" =====  id : 8  ======\n reason code : RETRY\n"), std::string::npos) << err;

    ReasonFile sound;
    // Dropping the last record removes var 9, the one bad index of the plan, so the printer now
    // gets through.
    sound.records.pop_back();
    CloseAll();
    obj = Open(sound, kHostOrder);
    ASSERT_NE(obj, nullptr);
    StdErrOf([&] { rc = obj->qwrPrintReasonCode(); });
    EXPECT_EQ(rc, 0);
}

TEST_F(ReasonCodeTest, ADescriptionOutsideTheStringsFailsTheTable) {
    ReasonFile rf;
    rf.pairs = {{1, 2}, {3, 400}};
    qwrRealObject* obj = Open(rf, kHostOrder);
    ASSERT_NE(obj, nullptr);
    int count = 7;
    char** codes = nullptr;
    char** descs = nullptr;
    EXPECT_EQ(obj->qwrGetReasonCodesDescription(count, codes, descs), -1);
    EXPECT_EQ(count, 0);
    // The var's own description lookup gives no text for it instead.
    ASSERT_EQ(obj->qwrGetReasonCodeByIdcode(8, count, codes, descs, 1, nullptr), 0);
    // The code itself, string 3, is sound, so the query succeeds; the pair's 400 costs it just the
    // description.
    EXPECT_EQ(Texts(descs, count), std::vector<std::string>{"<null>"});
}

// The string values hold five strings: index 5 is one past them, in every
// reason-code call.
TEST_F(ReasonCodeTest, AnIndexEqualToTheStringCountIsOutside) {
    ReasonFile rf;
    // Index 5 is put both in the pair and in the var's record, so that the table, the var's query
    // and the printer each meet it.
    rf.pairs = {{5, 2}};
    rf.records = {{7, {5}}};
    qwrRealObject* obj = Open(rf, kHostOrder);
    ASSERT_NE(obj, nullptr);
    int count = 7;
    char** codes = nullptr;
    char** descs = nullptr;
    EXPECT_EQ(obj->qwrGetReasonCodeByIdcode(7, count, codes, descs, 0, nullptr), -1);
    EXPECT_EQ(count, 0);
    count = 7;
    EXPECT_EQ(obj->qwrGetReasonCodesDescription(count, codes, descs), -1);
    EXPECT_EQ(count, 0);
    qwaxRC rc = 0;
    StdErrOf([&] { rc = obj->qwrPrintReasonCode(); });
    EXPECT_EQ(rc, -1);
}

TEST_F(ReasonCodeTest, ThruTypesCountFromTheFileBase) {
    ReasonFile rf;
    rf.thru = true;
    rf.base = 100;
    // A type is the stored number less the base of 100: 101 gives 1 and 112 gives 12. 113 would
    // give 13, which is the limit itself, so it becomes 0 with a warning. The -1, the base itself
    // and the 3 below the base give 0 as well.
    rf.records = {{5, {101, 112, 113, -1, 100, 3}}};
    qwrRealObject* obj = Open(rf, kReversedOrder);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->qwrHasThruType(), 1);
    EXPECT_EQ(obj->qwrHasReasonCode(), 0) << "a thru-type file shows thru types, not reason codes";
    Messages messages;
    int count = 0;
    qwaxThruType* types = nullptr;
    ASSERT_EQ(obj->qwrGetThruTypeByIdcode(5, count, types), 0);
    ASSERT_EQ(count, 6);
    std::vector<int> got;
    for (int i = 0; i < count; ++i) got.push_back(static_cast<int>(types[i]));
    EXPECT_EQ(got, (std::vector<int>{1, 12, 0, 0, 0, 0}));
    EXPECT_TRUE(messages.Warned("Exeed thru type max (13).\n")) << messages.AllWarnings();
    EXPECT_EQ(obj->qwrGetThruTypeByIdcode(6, count, types), -1);
    EXPECT_EQ(types, nullptr);
}

}  // namespace
