// qwrIsClockVar on vars that are not clocks: an unknown idcode, a var of
// more than one bit, a one-bit var without loaded value changes, and a
// one-bit var whose loaded value changes are ordinary ones.
#include <gtest/gtest.h>

#include "reader_test_util.h"

namespace {

using namespace readertest;

TEST(ClockVar, VarsThatAreNoClockAnswerZeroWithTheirMessages) {
    qwrtest::TempDir dir;
    const std::string path = dir.file("sample.qwax");
    WriteSample(path);
    qwrObject* obj = qwrObject::qwrOpen3(const_cast<char*>(path.c_str()));
    ASSERT_NE(obj, nullptr);
    Messages m;
    qwrClockInfo info{};
    EXPECT_EQ(obj->qwrIsClockVar(99999, info), 0);
    EXPECT_TRUE(m.Warned("qwrIsClockVar: idcode is invalid.\n"));
    m.Clear();
    // idcode 1 is the one-bit clk of the sample (not loaded), idcode 3 its 8-bit data.
    EXPECT_EQ(obj->qwrIsClockVar(3, info), 0);
    EXPECT_TRUE(m.warnings.empty());
    EXPECT_EQ(obj->qwrIsClockVar(1, info), 0);
    m.Clear();
    // rst_n (idcode 2) changes twice at uneven times: ordinary value changes.
    ASSERT_EQ(obj->qwrAddToSignalList(2, nullptr, nullptr), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    ASSERT_GT(obj->qwrGetVCCount(2), 0u);
    info.step = 7;
    EXPECT_EQ(obj->qwrIsClockVar(2, info), 0);
    EXPECT_TRUE(m.warnings.empty());
    EXPECT_EQ(info.step, 7u);  // nothing written for a var that is no clock
    CloseAll();
}

}  // namespace
