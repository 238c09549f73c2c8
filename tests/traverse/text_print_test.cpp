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
#include <cstring>
#include <string>
#include <vector>

#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/test_support.h"

namespace {

constexpr uint8_t kVarString = 63;

qwaxgen::Bytes Index(uint32_t i) {
    qwaxgen::Bytes b(4);
    std::memcpy(b.data(), &i, 4);
    return b;
}

TEST(TextPrint, TextValuesPrintAsTheirTexts) {
    const std::vector<std::string> texts = {"", "a", "idle", "READ 0x1F"};
    const std::vector<uint64_t> times = {10, 20, 30, 45};
    struct Row {
        const char* what;
        uint8_t pattern;
        uint8_t style;  // pattern 40
        bool tree;      // the hierarchy names the var a string var
    };
    const Row rows[] = {
        {"string var, pattern 34", qwaxgen::kPatBus34, 0, true},
        {"string var, pattern 35", qwaxgen::kPatBus35, 0, true},
        {"pattern 34 of no hierarchy", qwaxgen::kPatBus34, 0, false},
        {"special flags, style 34", qwaxgen::kPatNV, qwaxgen::kPatBus34, false},
        {"special flags, style 35", qwaxgen::kPatNV, qwaxgen::kPatBus35, false},
        {"raw strings", qwaxgen::kPatString, 0, false},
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
        for (size_t k = 0; k < times.size(); ++k)
            changes.push_back(row.pattern == qwaxgen::kPatString
                                  ? qwaxgen::TextValue(times[k], texts[k])
                                  : qwaxgen::BusValue(times[k], Index(static_cast<uint32_t>(k))));
        qwaxgen::VcRun run = row.pattern == qwaxgen::kPatString ? qwaxgen::StringRun(changes)
                             : row.pattern == qwaxgen::kPatNV  ? qwaxgen::NvRun(row.style, 4, changes, 2)
                                                               : qwaxgen::BusRun(row.pattern, 4, changes, 2);
        vc.begin_session(10, 60);
        vc.add_node(1, qwaxgen::VcSegment{{run}});
        vc.end_session();
        vc.finish();
        qwrtest::TempDir dir;
        std::string path = dir.file("text.qwax");
        file.write(path);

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
