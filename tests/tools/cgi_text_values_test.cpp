// The signal program over vars whose values are texts. A string var keeps
// bytes-per-bit code 2 (the code of 4-byte floats) for its 4-byte string
// indexes, while the handle gives each value as the text itself (pattern 34)
// or as the address of its entry in the string table (35). Such values are
// no reals: the document shows each as the string "nan", like any other
// value that is not a real. Before, the program read the first four bytes
// at the value (the text's characters, past the end of a text shorter than
// three characters, or the bytes of a pointer) as a float.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cgi_run.h"
#include "json_check.h"
#include "qwaxgen_vc.h"
#include "support/test_support.h"
#include "support/text_var_file.h"

namespace {

const std::string kSignalTool = std::string(QWR_TEST_BINARY_DIR) + "/qwaxLoadSignal";

TEST(CgiTextValues, StringIndexesAreNoReals) {
    qwrtest::TempDir dir;
    const std::vector<std::string> texts = {"", "a", "idle", "READ 0x1F"};
    const std::vector<uint64_t> times = {10, 20, 30, 45, 50};
    const std::vector<uint32_t> picks = {0, 1, 2, 3, 0};
    const qwrtest::TextVarForm forms[] = {
        {"string var, pattern 34", qwaxgen::kPatBus34, 0, true},
        {"string var, pattern 35", qwaxgen::kPatBus35, 0, true},
        {"var of no hierarchy, pattern 34", qwaxgen::kPatBus34, 0, false},
        {"var of no hierarchy, pattern 35", qwaxgen::kPatBus35, 0, false},
    };
    for (const qwrtest::TextVarForm& form : forms) {
        SCOPED_TRACE(form.what);
        qwrtest::WriteTextVarFile(dir.file("text.qwax"), form, texts, times, picks);

        const qwrtest::ChildResult r =
            cgitest::RunTool(kSignalTool, {{"QUERY_STRING", "filename=text.qwax&index=1"}, {"QWAX_DATA_ROOT", dir.path()}});
        ASSERT_TRUE(r.exited);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const cgitest::JsonValue doc = cgitest::MustParse(r.out);
        ASSERT_NE(doc.Find("signal"), nullptr) << r.out;
        EXPECT_EQ(doc.Find("value_count")->text, std::to_string(times.size()));
        const cgitest::JsonValue* t = doc.Find("signal")->Find("t");
        const cgitest::JsonValue* y = doc.Find("signal")->Find("y");
        ASSERT_TRUE(t && y) << r.out;
        ASSERT_EQ(t->items.size(), times.size()) << r.out;
        ASSERT_EQ(y->items.size(), times.size()) << r.out;
        for (size_t k = 0; k < times.size(); ++k) {
            EXPECT_EQ(t->items[k].text, std::to_string(times[k])) << k;
            EXPECT_EQ(y->items[k].kind, cgitest::JsonValue::Kind::string) << k << ": " << r.out;
            EXPECT_EQ(y->items[k].text, "nan") << k;
        }
    }
}

}  // namespace
