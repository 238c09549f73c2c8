// Loading a file whose redundant block list marks sessions as redundant:
// the runs whose chain records lie in a listed chain block are not loaded,
// and the var's chain is still followed past them, so the older sessions'
// value changes are all there. Both roads: the chain walk of 2.0-2.2 files
// and the navigation database of 2.3 files;
// a file without the list loads every session.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using Change = qwrtest::ByteChange;
std::vector<Change> Walk(qwrObject* obj, int idcode) { return qwrtest::WalkByteChanges(obj, idcode, 999); }

struct Row {
    const char* name;
    std::vector<uint32_t> redundant;  // sessions whose chain blocks are listed (empty: no list)
};

class RedundantLoad : public ::testing::TestWithParam<uint8_t> {};

TEST_P(RedundantLoad, ListedSessionsAreLeftOutAndTheChainGoesOn) {
    const uint8_t minor = GetParam();
    const Row rows[] = {
        {"NoList", {}},
        {"Middle", {1}},
        {"Newest", {3}},
        {"Oldest", {0}},
        {"TwoRanges", {0, 2}},
    };
    // Four sessions of idcode 1 (idcode 2 has a node in each too, so that
    // every session's chain block holds records of two vars).
    const uint64_t starts[] = {100, 200, 300, 400};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        qwaxgen::File20 file{qwaxgen::Header20(2)};
        file.header().set_version(2, minor);
        qwaxgen::VcFileOptions o;
        o.max_idcode = 2;
        qwaxgen::VcFileBuilder vc(file, o);
        std::vector<uint32_t> chainBlk;
        std::vector<std::vector<Change>> perSession;
        for (uint32_t s = 0; s < 4; ++s) {
            const uint64_t t0 = starts[s];
            vc.begin_session(t0, t0 + 50);
            std::vector<Change> w = {{t0, static_cast<uint8_t>(s & 1)}, {t0 + 20, static_cast<uint8_t>(2 + (s & 1))}};
            qwaxgen::NodeRef n = vc.add_node(1, {{qwaxgen::ScalarRun({qwaxgen::Scalar(w[0].t, w[0].v), qwaxgen::Scalar(w[1].t, w[1].v)})}});
            vc.add_node(2, {{qwaxgen::ScalarRun({qwaxgen::Scalar(t0 + 5, 1)})}});
            vc.end_session();
            chainBlk.push_back(static_cast<uint32_t>(n.chain_off / vc.chain_block_size()));
            perSession.push_back(w);
        }
        // The chain blocks of different sessions differ (else the rows
        // would not say what they test).
        ASSERT_NE(chainBlk[0], chainBlk[1]);
        ASSERT_NE(chainBlk[2], chainBlk[3]);
        std::vector<Change> want;
        if (!row.redundant.empty()) {
            std::vector<std::pair<uint32_t, uint32_t>> ranges;
            for (uint32_t s : row.redundant) ranges.push_back({chainBlk[s], chainBlk[s]});
            vc.set_redundant(ranges);
        }
        for (uint32_t s = 0; s < 4; ++s) {
            bool listed = false;
            for (uint32_t r : row.redundant) listed = listed || r == s;
            if (!listed) want.insert(want.end(), perSession[s].begin(), perSession[s].end());
        }
        vc.finish();
        qwrtest::TempDir dir;
        std::string path = dir.file("r.qwax");
        file.write(path);
        qwrObject* obj = qwrObject::qwrOpen3(path.data());
        ASSERT_NE(obj, nullptr);
        ASSERT_EQ(obj->qwrAddToSignalList(1, nullptr, nullptr), 0);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        EXPECT_EQ(Walk(obj, 1), want);
        obj->qwrClose();
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, RedundantLoad, ::testing::Values(uint8_t{2}, uint8_t{3}),
                         [](const auto& i) { return "v2" + std::to_string(int(i.param)); });

}  // namespace
