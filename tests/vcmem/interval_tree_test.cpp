// The interval tree: red-black shape, order by start then key, and the
// subtree maximum end against a brute-force reading of each subtree.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "qwrIntervalTree.h"

namespace {

using Node = IntervalTree::Node;

// Joins the two words so that times compare as plain unsigned numbers. X below is the inverse.
uint64_t U64(const qwaxXTag& t) { return (uint64_t{t.H} << 32) | t.L; }
qwaxXTag X(uint64_t v) { return qwaxXTag{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }

// Recomputes every property from the records and the links instead of relying on values the tree
// maintains. The node count lets the caller see whether an insertion was lost.
struct Checker {
    const IntervalTree& tree;
    size_t nodes = 0;
    // Black height of the subtree; checks colours, order, parents and maxima.
    int Walk(const Node* n, const Node* parent) {
        // An empty subtree counts as black height 1, which gives both sides of a leaf the same
        // value.
        if (tree.IsNil(n)) return 1;
        ++nodes;
        // For the root the callers pass the root's own parent, so the check says something only
        // from the second level down.
        EXPECT_EQ(n->parent, parent);
        // A red node may not have a red child. The colour is read from nil children too, so the
        // nil node must be a real node that is not red.
        if (n->red) {
            EXPECT_FALSE(n->left->red);
            EXPECT_FALSE(n->right->red);
        }
        if (!tree.IsNil(n->left)) {
            // Equal starts are allowed on both sides, because a rotation can move an equal record
            // from the right to the left. The keys are not compared here.
            EXPECT_LE(U64(n->left->rec->start), U64(n->rec->start));
        }
        if (!tree.IsNil(n->right)) {
            EXPECT_GE(U64(n->right->rec->start), U64(n->rec->start));
        }
        uint64_t best = 0;
        // Gathers the ends of the whole subtree again at every node, so a wrong maximum in a child
        // cannot hide one in its parent.
        Collect(n, best);
        EXPECT_EQ(U64(n->max_end), best);
        const int l = Walk(n->left, n), r = Walk(n->right, n);
        EXPECT_EQ(l, r);
        // Only black nodes add to the height. The left value stands for both sides, as they were
        // just compared.
        return l + (n->red ? 0 : 1);
    }
    void Collect(const Node* n, uint64_t& best) {
        if (tree.IsNil(n)) return;
        best = std::max(best, U64(n->rec->end));
        Collect(n->left, best);
        Collect(n->right, best);
    }
};

TEST(IntervalTree, RootKeepsTheLargestEndAndItsValue) {
    // The fields are start, key, end and value. The largest end, 30, belongs to the record with
    // start 5, which becomes a child of the root.
    std::vector<qwrIntervalRec> recs = {{X(10), 0, X(20), 1}, {X(5), 0, X(30), 2}, {X(15), 0, X(18), 3}};
    IntervalTree tree(nullptr);
    for (const qwrIntervalRec& r : recs) ASSERT_NE(tree.InsertInterval(&r), nullptr);
    const Node* root = tree.GetRoot();
    EXPECT_FALSE(root->red);
    EXPECT_EQ(U64(root->max_end), 30u);
    // The value travels with the end it belongs to: 2 comes from the record that ends at 30, not
    // from the root's own record.
    EXPECT_EQ(root->max_value, 2u);
    EXPECT_EQ(tree.InsertInterval(nullptr), nullptr);
}

TEST(IntervalTree, EqualKeysGoRightAndBothStay) {
    qwrIntervalRec a{X(7), 3, X(9), 1}, b{X(7), 3, X(12), 2};
    IntervalTree tree(nullptr);
    Node* na = tree.InsertInterval(&a);
    Node* nb = tree.InsertInterval(&b);
    ASSERT_NE(na, nullptr);
    ASSERT_NE(nb, nullptr);
    // With the same start and key the later record goes to the right, which keeps the order of
    // arrival.
    EXPECT_EQ(na->right, nb);
    EXPECT_EQ(nb->parent, na);
    EXPECT_EQ(U64(tree.GetRoot()->max_end), 12u);
}

TEST(IntervalTree, TiesOfEqualEndsFollowTheValueRule) {
    // Own end equal to a child's: the node keeps its own value when it is at
    // least the child's.
    qwrIntervalRec root{X(10), 0, X(50), 5}, left{X(5), 0, X(50), 4}, right{X(20), 0, X(50), 9};
    IntervalTree tree(nullptr);
    tree.InsertInterval(&root);
    tree.InsertInterval(&left);
    // Both ends are 50, and the root's own 5 is at least the left child's 4, so it stays.
    EXPECT_EQ(tree.GetRoot()->max_value, 5u);
    tree.InsertInterval(&right);
    // The end is still 50, but the right child's value 9 is greater than 5 and replaces it.
    EXPECT_EQ(tree.GetRoot()->max_value, 9u);
}

TEST(IntervalTree, RandomInsertionsKeepEveryInvariant) {
    std::mt19937_64 rng(42);
    for (int round = 0; round < 4; ++round) {
        // Between 1 and 700 records, so the root exists in every round.
        const size_t n = 1 + rng() % 700;
        std::vector<qwrIntervalRec> recs(n);
        for (qwrIntervalRec& r : recs) {
            // Odd rounds draw from just 50 starts and so produce many ties. Even rounds spread
            // out: round 2 shifts by 20, which makes the starts multiples of 2^20, with the
            // largest, 999 * 2^20, still below 2^32.
            const uint64_t s = (round & 1) ? (rng() % 50) : ((rng() % 1000) << (round * 10));
            r = {X(s), static_cast<uint32_t>(rng() % 3), X(s + rng() % 5000), static_cast<uint32_t>(rng() % 100)};
        }
        auto tree = std::make_unique<IntervalTree>(nullptr);
        for (const qwrIntervalRec& r : recs) ASSERT_NE(tree->InsertInterval(&r), nullptr);
        const Node* root = tree->GetRoot();
        EXPECT_FALSE(root->red);
        Checker c{*tree};
        c.Walk(root, root->parent);
        EXPECT_EQ(c.nodes, n);
        uint64_t best = 0;
        for (const qwrIntervalRec& r : recs) best = std::max(best, U64(r.end));
        EXPECT_EQ(U64(root->max_end), best);
    }
}

// Insertions in start order (ascending across the high word, descending to
// the largest time) and all with one key: every invariant holds, and the
// in-order walk keeps records of equal keys in the order they came.
TEST(IntervalTree, OrderedInsertionsKeepEveryInvariantAndTheOrderOfEqualKeys) {
    // The lambdas in the table capture nothing, so they convert to these plain function pointers.
    struct Row {
        const char* name;
        uint64_t (*start)(uint32_t i);
        uint64_t (*end)(uint64_t start, uint32_t i);
        uint32_t (*key)(uint32_t i);
    } rows[] = {
        {"ascending over 2^32", [](uint32_t i) { return (uint64_t{1} << 32) - 300 + i; },
         [](uint64_t s, uint32_t i) { return s + i % 7; }, [](uint32_t i) { return i % 2; }},
        {"descending from the largest time", [](uint32_t i) { return ~uint64_t{0} - i; },
         [](uint64_t, uint32_t) { return ~uint64_t{0}; }, [](uint32_t) { return 0u; }},
        {"all equal", [](uint32_t) { return uint64_t{7}; }, [](uint64_t s, uint32_t i) { return s + i; },
         [](uint32_t) { return 3u; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // With 600 records the ascending row crosses 2^32 at i = 300, where the high word changes
        // from 0 to 1 and the low word falls back to 0.
        std::vector<qwrIntervalRec> recs(600);
        uint64_t best = 0;
        for (uint32_t i = 0; i < recs.size(); ++i) {
            const uint64_t s = row.start(i), e = row.end(s, i);
            // The value is the insertion index, which the check on equal keys below depends on.
            recs[i] = {X(s), row.key(i), X(e), i};
            best = std::max(best, e);
        }
        auto tree = std::make_unique<IntervalTree>(nullptr);
        for (const qwrIntervalRec& r : recs) ASSERT_NE(tree->InsertInterval(&r), nullptr);
        const Node* root = tree->GetRoot();
        EXPECT_FALSE(root->red);
        Checker c{*tree};
        c.Walk(root, root->parent);
        EXPECT_EQ(c.nodes, recs.size());
        EXPECT_EQ(U64(root->max_end), best);
        // An in-order walk without recursion: the stack holds the nodes whose left side is being
        // visited, and the loop ends when there is neither a current node nor a waiting one.
        std::vector<const Node*> stack, order;
        for (const Node* n = root; !tree->IsNil(n) || !stack.empty();) {
            for (; !tree->IsNil(n); n = n->left) stack.push_back(n);
            n = stack.back();
            stack.pop_back();
            order.push_back(n);
            n = n->right;
        }
        ASSERT_EQ(order.size(), recs.size());
        for (size_t i = 1; i < order.size(); ++i) {
            const qwrIntervalRec *a = order[i - 1]->rec, *b = order[i]->rec;
            const bool same = U64(a->start) == U64(b->start) && a->key == b->key;
            // Neighbours must be in order by start and then by key, which Checker does not test
            // for the key.
            EXPECT_TRUE(U64(a->start) < U64(b->start) || (U64(a->start) == U64(b->start) && a->key <= b->key));
            if (same) {
                // Reached only in the row where all are equal, since the starts in the other two
                // rows are distinct. There the values have to run strictly upward from 0 to 599.
                EXPECT_LT(a->value, b->value);  // the value is the insertion order
            }
        }
    }
}

}  // namespace
