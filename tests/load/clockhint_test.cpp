// Navigation records of scalar vars in files whose scalar runs hold clock
// repeat records (fixed header byte 251): the record's extension carries a
// pattern code and the count of value changes its repeats imply. Whatever
// the code (39 clock-encoded, or another one), the values loaded through
// the public calls are the ones written, node after node.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using Change = qwrtest::ByteChange;
std::vector<Change> Walk(qwrObject* obj, int idcode) { return qwrtest::WalkByteChanges(obj, idcode, 99999); }

char QuietTree(qwaxTreeCBType, void*, void*) { return 0; }

struct Row {
    const char* name;
    uint8_t pattern;  // the extension's pattern code (-: no extension)
    bool extension;
};

TEST(ClockHints, ScalarNodesWithRepeatsLoadAsWritten) {
    const Row rows[] = {
        {"NoExtension", 0, false},
        {"ClockEncoded", 39, true},
        {"PlainScalar", 0, true},
    };
    for (const uint32_t order : {qwaxgen::kHostOrder, qwaxgen::kReversedOrder}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (order == qwaxgen::kHostOrder ? " host" : " reversed"));
            qwaxgen::File20 file{qwaxgen::Header20(2, order)};
            file.header().set_version(2, 3);
            file.header().fixed().set(qwaxgen::hdr_fixed::beta_bc1_clk, 1);
            // The var's one-bit width comes from the hierarchy.
            qwaxgen::TreeBuilder tree;
            tree.scope("top").var("clk", qwaxgen::kVarWire, 1).up();
            qwaxgen::WriteTrees(file, {tree.build()});
            qwaxgen::VcFileOptions o;
            o.max_idcode = 1;
            qwaxgen::VcFileBuilder vc(file, o);
            std::vector<Change> want;
            for (uint32_t s = 0; s < 2; ++s) {
                const uint64_t b = 1000 * (s + 1);
                vc.begin_session(b, b + 900);
                // Two nodes per session: a few changes then a long repeat
                // (a clock), and a node of changes alone.
                for (uint32_t k = 0; k < 2; ++k) {
                    const uint64_t t0 = b + 400 * k;
                    std::vector<qwaxgen::VcChange> c = {qwaxgen::Scalar(t0, 0), qwaxgen::Scalar(t0 + 3, 1),
                                                        qwaxgen::Scalar(t0 + 8, 0)};
                    std::vector<uint64_t> times = {t0, t0 + 3, t0 + 8};
                    uint32_t implied = 0;
                    if (k == 0) {
                        c.push_back(qwaxgen::RepeatRecord(60));
                        qwaxgen::ExpandRepeat(times, 60);
                        implied = 60 - 2;
                    } else {
                        c.push_back(qwaxgen::Scalar(t0 + 20, 3));
                        times.push_back(t0 + 20);
                    }
                    for (size_t i = 0; i < times.size(); ++i) {
                        uint8_t v = i % 2 ? 1 : 0;
                        if (k == 1 && i == 3) v = 3;
                        want.push_back({times[i], v});
                    }
                    qwaxgen::NavOptions n;
                    if (row.extension) n.extension = qwaxgen::Bc1ClockExtension(row.pattern, implied, order);
                    vc.add_node(1, {{qwaxgen::ScalarRun(c)}}, n);
                }
                vc.end_session();
            }
            vc.finish();
            qwrtest::TempDir dir;
            std::string path = dir.file("clk.qwax");
            file.write(path);
            qwrObject* obj = qwrObject::qwrOpen3(path.data());
            ASSERT_NE(obj, nullptr);
            ASSERT_EQ(obj->qwrReadScopeVarTree2(QuietTree, nullptr), 0);
            ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
            if (const qwaxRC rc = obj->qwrLoadSignals(); rc != 0) {
                ADD_FAILURE() << "load: " << rc;
            } else {
                EXPECT_EQ(Walk(obj, 1), want);
            }
            obj->qwrClose();
        }
    }
}

}  // namespace
