// The printed form of the current value change of vars whose values are
// texts: raw strings (22), string indexes (34), string entries (35) and
// special-flag values of the index styles. A string var keeps bytes-per-bit
// code 2 (that of 4-byte floats) for its 4-byte indexes, while the handle
// gives each value as the text, or as the address of the string table's
// text pointer. The print shows the text. Before, it read four bytes at the
// value as a float: the characters of the text, past the end of a text
// shorter than three characters, or the bytes of a pointer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/test_support.h"
#include "support/text_var_file.h"

namespace {

TEST(TextPrint, TextValuesPrintAsTheirTexts) {
    const std::vector<std::string> texts = {"", "a", "idle", "READ 0x1F"};
    const std::vector<uint64_t> times = {10, 20, 30, 45};
    const std::vector<uint32_t> picks = {0, 1, 2, 3};
    const qwrtest::TextVarForm forms[] = {
        {"string var, pattern 34", qwaxgen::kPatBus34, 0, true},
        {"string var, pattern 35", qwaxgen::kPatBus35, 0, true},
        {"pattern 34 of no hierarchy", qwaxgen::kPatBus34, 0, false},
        {"special flags, style 34", qwaxgen::kPatNV, qwaxgen::kPatBus34, false},
        {"special flags, style 35", qwaxgen::kPatNV, qwaxgen::kPatBus35, false},
        {"raw strings", qwaxgen::kPatString, 0, false},
        // Logic vars whose runs hold string indexes.
        {"reg var of four bits, pattern 34", qwaxgen::kPatBus34, 0, true, 5, 0, 4},
        {"reg var of one bit of four bytes, pattern 35", qwaxgen::kPatBus35, 0, true, 5, 2, 1},
    };
    for (const qwrtest::TextVarForm& form : forms) {
        SCOPED_TRACE(form.what);
        qwrtest::TempDir dir;
        std::string path = dir.file("text.qwax");
        qwrtest::WriteTextVarFile(path, form, texts, times, picks);

        qwrObject* obj = qwrObject::qwrOpen3(path.data());
        ASSERT_NE(obj, nullptr);
        ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(1);
        ASSERT_NE(h, nullptr);
        for (size_t k = 0; k < times.size(); ++k) {
            qwrtest::CaptureStd cap;
            h->qwrDumpCurrVCElem();
            cap.Stop();
            EXPECT_EQ(cap.out(), "xtag: (0, " + std::to_string(times[k]) + ")  value: " + texts[k] + "\n") << k;
            if (k + 1 < times.size()) {
                ASSERT_EQ(h->qwrGotoNextVC(), 0);
            }
        }
        h->qwrFree();
        obj->qwrClose();
    }
}

}  // namespace
