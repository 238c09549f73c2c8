// The keyed tables of the reader data: a chained hash over pooled elements.
// Keys at the ends of the int range, keys that share a chain, growth while
// elements are added, removal from every place of a chain and removal of
// the element being visited.
#include <climits>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "file/pooledhash.h"

namespace {

struct Elem {
    void* link;
    int idcode;
    int value;
};

// The bucket is the idcode itself, as in the idcode tables: keys that
// differ by a multiple of the bucket count share a chain.
struct IdKey {
    static bool Equal(const Elem& a, const Elem& b) { return a.idcode == b.idcode; }
    static unsigned Hash(const Elem& k) { return static_cast<unsigned>(k.idcode); }
};

using Table = qwrPooledHash<Elem, IdKey>;

Elem Key(int idcode) {
    Elem e{};
    e.idcode = idcode;
    return e;
}

// Edge keys and a run of keys four apart (one chain per bucket of a
// four-bucket table), enough to make the table grow several times.
std::vector<int> Keys() {
    std::vector<int> keys = {0, -1, INT_MAX, INT_MIN, INT_MIN + 4, INT_MAX - 3, 1};
    for (int i = 1; i <= 300; ++i) keys.push_back(i * 4);
    return keys;
}

std::map<int, int> Contents(const Table& t) {
    std::map<int, int> seen;
    t.ForEach([&](Elem& e) { EXPECT_TRUE(seen.emplace(e.idcode, e.value).second) << "visited twice: " << e.idcode; });
    return seen;
}

TEST(PooledHash, EdgeAndCollidingKeysThroughGrowthAndRemoval) {
    Table t;
    ASSERT_EQ(t.Make("pooledhash_test", "pooledhash_test", 4, 1), 0);
    const std::vector<int> keys = Keys();
    std::map<int, Elem*> made;
    for (size_t i = 0; i < keys.size(); ++i) {
        bool created = false;
        Elem* e = t.Probe(Key(keys[i]), &created);
        ASSERT_NE(e, nullptr);
        ASSERT_TRUE(created) << keys[i];
        e->value = static_cast<int>(i);
        made[keys[i]] = e;
        // Every element made so far is found at each size the table passes.
        for (size_t j = 0; j <= i; ++j) ASSERT_EQ(t.Find(Key(keys[j])), made[keys[j]]) << keys[j] << " after " << i;
    }
    EXPECT_GT(t.hash.nBuckets, 4);
    EXPECT_EQ(t.Count(), static_cast<int>(keys.size()));
    for (int k : keys) {
        bool created = true;
        EXPECT_EQ(t.Probe(Key(k), &created), made[k]);
        EXPECT_FALSE(created);
    }
    EXPECT_EQ(t.Find(Key(2)), nullptr);
    EXPECT_EQ(t.Find(Key(INT_MIN + 8)), nullptr);

    // Remove every third key (the edge keys among them): the others stay.
    std::map<int, int> want;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i % 3 == 0) t.Remove(Key(keys[i]));
        else want[keys[i]] = static_cast<int>(i);
    }
    t.Remove(Key(2));  // absent: nothing changes
    EXPECT_EQ(t.Count(), static_cast<int>(want.size()));
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(t.Find(Key(keys[i])), i % 3 == 0 ? nullptr : made[keys[i]]) << keys[i];
    EXPECT_EQ(Contents(t), want);

    // Removing the element being visited reaches every other one.
    std::set<int> visited;
    t.ForEach([&](Elem& e) {
        EXPECT_TRUE(visited.insert(e.idcode).second);
        t.Remove(Key(e.idcode));
    });
    EXPECT_EQ(visited.size(), want.size());
    EXPECT_EQ(t.Count(), 0);
    for (int k : keys) EXPECT_EQ(t.Find(Key(k)), nullptr);

    // The emptied table takes the same keys again.
    for (int k : keys) {
        bool created = false;
        ASSERT_NE(t.Probe(Key(k), &created), nullptr);
        EXPECT_TRUE(created);
    }
    EXPECT_EQ(t.Count(), static_cast<int>(keys.size()));
    t.Release();
    EXPECT_FALSE(t.Exists());
}

TEST(PooledHash, ResetEmptiesAndReleaseVisitsEachElementOnce) {
    Table t;
    EXPECT_EQ(t.Count(), 0);
    EXPECT_EQ(t.Find(Key(0)), nullptr);
    bool created = true;
    EXPECT_EQ(t.Probe(Key(0), &created), nullptr);  // not made yet
    EXPECT_FALSE(created);

    ASSERT_EQ(t.Make("pooledhash_test", "pooledhash_test", 4, 1), 0);
    const std::vector<int> keys = Keys();
    for (int k : keys) ASSERT_NE(t.Probe(Key(k), &created), nullptr);
    const int buckets = t.hash.nBuckets;
    t.Reset();
    EXPECT_EQ(t.Count(), 0);
    EXPECT_EQ(t.hash.nBuckets, buckets);
    EXPECT_TRUE(Contents(t).empty());
    for (int k : keys) EXPECT_EQ(t.Find(Key(k)), nullptr);

    std::vector<int> half(keys.begin(), keys.begin() + keys.size() / 2);
    for (int k : half) {
        Elem* e = t.Probe(Key(k), &created);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(created);
        e->value = k ^ 0x5A5A;
    }
    std::multiset<int> released;
    t.Release([&](Elem& e) {
        EXPECT_EQ(e.value, e.idcode ^ 0x5A5A);
        released.insert(e.idcode);
    });
    EXPECT_EQ(released, std::multiset<int>(half.begin(), half.end()));
    EXPECT_FALSE(t.Exists());
    EXPECT_EQ(t.Count(), 0);
    EXPECT_EQ(t.Find(Key(half[0])), nullptr);
    t.Release();  // a second release does nothing
}

}  // namespace
