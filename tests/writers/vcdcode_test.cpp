// VCD identifier codes: the examples, the widest idcode, and an independent
// decoder that gives every code back its idcode.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "writers_test_util.h"

namespace {

using writerstest::Id;

// The idcode of a code, read as a bijective base-94 numeral whose first
// character is the least significant digit.
long long Decode(const std::string& code) {
    long long value = 0, weight = 1;
    for (char c : code) {
        value += (c - 32) * weight;
        weight *= 94;
    }
    return value;
}

TEST(VcdIdcode, Examples) {
    const struct {
        int idcode;
        std::string code;
    } cases[] = {{0, ""},         {1, "!"},           {94, "~"},          {95, "!!"},         {96, "\"!"},
                 {188, "~!"},     {189, "!\""},       {8930, "~~"},       {8931, "!!!"},      {839514, "~~~"},
                 {839515, "!!!!"}, {78914410, "~~~~"}, {78914411, "!!!!!"}};
    for (const auto& c : cases) EXPECT_EQ(Id(c.idcode), c.code) << c.idcode;
    for (int id = 95; id <= 188; ++id) EXPECT_EQ(Id(id).back(), '!') << id;
    const std::string widest = Id(2147483647);
    EXPECT_EQ(widest.size(), 5u);
    EXPECT_EQ(Decode(widest), 2147483647);
}

TEST(VcdIdcode, EveryCodeDecodesToItsIdcode) {
    for (int id = 1; id <= 1000000; ++id) {
        const std::string code = Id(id);
        ASSERT_EQ(Decode(code), id);
        ASSERT_EQ(code.find_first_not_of("!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
                                         "abcdefghijklmnopqrstuvwxyz{|}~"),
                  std::string::npos);
    }
}

TEST(VcdIdcode, NullOrNegativeLeavesTheTextAlone) {
    writerstest::Messages m;
    char out[8] = "keep";
    QwaxIdcodeToVcdIdcode(-5, out);
    EXPECT_STREQ(out, "keep");
    EXPECT_TRUE(m.Warned("Idcode can't < 1 in QwaxIdcodeToVcdIdcode().\n"));
    QwaxIdcodeToVcdIdcode(3, nullptr);
    EXPECT_TRUE(m.Warned("Return idcode can't be NULL in QwaxIdcodeToVcdIdcode().\n"));
}

}  // namespace
