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
#include <cstring>
#include <string>
#include <vector>

#include "cgi_run.h"
#include "json_check.h"
#include "qwaxgen_file.h"
#include "qwaxgen_header.h"
#include "qwaxgen_tree.h"
#include "qwaxgen_vc.h"
#include "qwaxgen_vcfile.h"
#include "support/test_support.h"

namespace {

const std::string kSignalTool = std::string(QWR_TEST_BINARY_DIR) + "/qwaxLoadSignal";

constexpr uint8_t kVarString = 63;

qwaxgen::Bytes Index(uint32_t i) {
    qwaxgen::Bytes b(4);
    std::memcpy(b.data(), &i, 4);
    return b;
}

TEST(CgiTextValues, StringIndexesAreNoReals) {
    qwrtest::TempDir dir;
    const std::vector<std::string> texts = {"", "a", "idle", "READ 0x1F"};
    const std::vector<uint64_t> times = {10, 20, 30, 45, 50};
    const std::vector<uint32_t> picks = {0, 1, 2, 3, 0};
    struct Row {
        const char* what;
        uint8_t pattern;
        bool tree;  // the hierarchy names the var a string var
    };
    const Row rows[] = {
        {"string var, pattern 34", qwaxgen::kPatBus34, true},
        {"string var, pattern 35", qwaxgen::kPatBus35, true},
        {"var of no hierarchy, pattern 34", qwaxgen::kPatBus34, false},
        {"var of no hierarchy, pattern 35", qwaxgen::kPatBus35, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        qwaxgen::File20 file{qwaxgen::Header20(2, qwaxgen::kHostOrder)};
        file.header().set_version(2, 3);
        if (row.tree) {
            qwaxgen::TreeBuilder t;
            t.scope("top");
            qwaxgen::Var v;
            v.name = "text";
            v.type = kVarString;
            v.idcode = 1;
            v.bytes_per_bit = 2;
            t.var(v);
            t.up();
            qwaxgen::WriteTrees(file, {t.build()});
        }
        qwaxgen::VcFileOptions o;
        o.max_idcode = 1;
        qwaxgen::VcFileBuilder vc(file, o);
        for (const std::string& s : texts) vc.add_string(s);
        std::vector<qwaxgen::VcChange> changes;
        for (size_t k = 0; k < times.size(); ++k) changes.push_back(qwaxgen::BusValue(times[k], Index(picks[k])));
        vc.begin_session(10, 60);
        vc.add_node(1, qwaxgen::VcSegment{{qwaxgen::BusRun(row.pattern, 4, changes, 2)}});
        vc.end_session();
        vc.finish();
        file.write(dir.file("text.qwax"));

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
