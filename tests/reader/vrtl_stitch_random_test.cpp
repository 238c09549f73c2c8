// The same-name stitch table of stitch objects of one to four sources (one
// when the other named source cannot be read), fed random pairs of idcodes
// (grouped and not, equal, negative and past the last var) by the public
// call, against a model of the table: after every call the result, every
// idcode's group key and every group's idcode array as the lookups give
// them.
//
// QWR_VRTL_STITCH_ROUNDS sets how many seeds run (QWR_VRTL_STITCH_SEED the
// first one).
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "reader/vrtl_test_util.h"
#include "support/random_dump.h"

namespace {

using namespace vrtltest;

class VrtlStitchRandom : public VrtlFixture<> {
protected:
    qwrtest::TempDir dir_;
};

// The table as the pairs given so far make it (pairs of predefined data
// types: no layout check).
struct StitchModel {
    unsigned sources = 0;
    int highest = 0;
    std::map<int, unsigned> key;                // idcode -> key (absent: 0)
    std::map<unsigned, std::vector<int>> group;  // key -> idcodes, without the end
    unsigned next = 1;

    unsigned KeyOf(int id) const {
        auto it = key.find(id);
        return it == key.end() ? 0 : it->second;
    }
    int Add(int a, int b) {
        if (a == b || a < 0 || b < 0 || a > highest || b > highest) return -1;
        const unsigned ka = KeyOf(a), kb = KeyOf(b);
        if (ka == 0 && kb == 0) {
            group[next] = {a, b};
            key[a] = key[b] = next++;
            return 0;
        }
        if (ka != 0 && kb != 0) return -1;
        const unsigned k = ka != 0 ? ka : kb;
        key[a] = key[b] = k;
        // Appended while the array keeps one entry per source and its end.
        std::vector<int>& g = group[k];
        if (sources > 2 && g.size() < sources) g.push_back(ka != 0 ? b : a);
        return 0;
    }
    std::vector<int> GroupOf(int id) const {
        const unsigned k = KeyOf(id);
        std::vector<int> out = k == 0 ? std::vector<int>{id} : group.at(k);
        out.push_back(-1);
        return out;
    }
};

TEST_F(VrtlStitchRandom, PairsGroupAsTheModelSays) {
    const uint64_t first = qwrtest::EnvNumber("QWR_VRTL_STITCH_SEED", 1);
    const uint64_t rounds = qwrtest::EnvNumber("QWR_VRTL_STITCH_ROUNDS", 8);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(static_cast<uint32_t>(seed));
        auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
        const unsigned n = 1 + pick(4);
        std::vector<std::string> paths;
        StitchModel m;
        m.sources = n;
        for (unsigned s = 0; s < n; ++s) {
            const unsigned vars = 1 + pick(5);
            const std::string p = dir_.file("s" + std::to_string(seed) + "_" + std::to_string(s) + ".qwax");
            WriteSource(p, Dump("top", vars, 100 * s, 100 * s + 50));
            paths.push_back(p);
            m.highest += static_cast<int>(vars);
        }
        // One source alone would be read as a split file: name one more that
        // is not there.
        if (n == 1) paths.push_back(dir_.file("missing.qwax"));
        Warnings quiet;
        qwrRealObject* v = Open(WriteDescriptor(dir_, "v" + std::to_string(seed) + ".vf", "stitch", paths));
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->src_count, n);
        const int calls = 5 + static_cast<int>(pick(40));
        for (int c = 0; c < calls; ++c) {
            const int a = static_cast<int>(pick(static_cast<uint32_t>(m.highest + 4))) - 1;
            const int b = pick(8) == 0 ? a : static_cast<int>(pick(static_cast<uint32_t>(m.highest + 4))) - 1;
            SCOPED_TRACE("pair " + std::to_string(a) + ", " + std::to_string(b));
            ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(a, b, 0, 0), m.Add(a, b));
            for (int id = 0; id <= m.highest; ++id) {
                unsigned k = 0;
                ASSERT_EQ(v->GetVrtlStitchKeyFromMapArrByIdcode(id, k), 0);
                ASSERT_EQ(k, m.KeyOf(id)) << "key of " << id;
                int* list = nullptr;
                ASSERT_EQ(v->GetIdcodeArrFromVrtlStitchTableByIdcode(id, list), 0);
                std::vector<int> got;
                for (unsigned i = 0; i < 8 && (got.empty() || got.back() != -1); ++i) got.push_back(list[i]);
                ASSERT_EQ(got, m.GroupOf(id)) << "group of " << id;
            }
        }
        readertest::CloseAll();
    }
}

}  // namespace
