// What a whole load keeps and gives back: the every-var walk's entry array
// goes back when the walk ends (the load's value-change memory takes its
// pages), and loading, unloading and loading again on one object gives the
// same value changes each time.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "navdb_test_util.h"

namespace {

using namespace navtest;

TEST(LoadMemory, TheWalksEntriesGoBackAndEveryReloadGivesTheSameChanges) {
    // Enough vars that the walk's entry array is taken as whole pages, each
    // in three nodes interleaved with the others'.
    constexpr uint32_t kVars = 2000;
    NavFile f;
    std::vector<std::vector<Elem>> want(kVars + 1);
    f.vc().begin_session(0, 100000000);
    uint64_t t = 1;
    for (int round = 0; round < 3; ++round) {
        for (uint32_t id = 1; id <= kVars; ++id) {
            std::vector<Elem> e;
            uint64_t tt = t + 3 * id;
            f.vc().add_node(id, {{qwaxgen::ScalarRun(Scalars(tt, 1 + (id + round) % 4, 1, e))}});
            want[id].insert(want[id].end(), e.begin(), e.end());
        }
        t += 4 * kVars + 100;
    }
    f.vc().end_session();
    f.Open();
    qwrRealObject* obj = f.obj();
    for (uint32_t id = 1; id <= kVars; ++id) ASSERT_EQ(obj->qwrAddToSignalList(static_cast<int>(id), nullptr, nullptr), 0);
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(obj->qwrLoadSignals(), 0);
        ASSERT_TRUE(f.data().navdb);
        EXPECT_EQ(f.data().navdb->entries.capacity(), 0u) << "the walk's entries are given back";
        EXPECT_EQ(f.data().navdb->bucket_heads.capacity(), 0u);
        for (uint32_t id = 1; id <= kVars; ++id) {
            ASSERT_EQ(f.Nodes(id).size(), 3u) << id;
            ASSERT_EQ(dectest::ChainElems(*obj, f.var(id), 1), want[id]) << id;
        }
        ASSERT_EQ(obj->qwrUnloadSignals(), 0);
        EXPECT_EQ(obj->qwrGetVCCount(1), 0u);
    }
}

}  // namespace
