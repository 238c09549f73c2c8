// The order in which a load decodes its nodes: every pop is the first node
// by (block index, block offset), and nodes at the same position come out in
// the order they were pushed, whatever mix of pushes and pops led there.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "load/node_queue.h"
#include "platform/platform.h"

namespace {

struct FakeNode {
    int id;
};
struct FakeVar {
    int id;
};
using Queue = qwrNodeQueue<FakeNode, FakeVar>;

// Pushes and pops at random against a sorted set of (block, offset, push
// number): each pop must give the set's first element.
TEST(NodeQueue, PopsInFileOrderWithTiesInPushOrder) {
    struct Row {
        const char* name;
        uint32_t seeds;        // pushed before the first pop (Reserve sees them)
        uint32_t blocks;       // block indexes 0..blocks-1
        uint32_t offsets;      // offsets 0..offsets-1 (few: many ties)
        double back_share;     // share of later pushes before the block being popped
        double damaged_share;  // share of pushes with an index far beyond the buckets
        double push_share;     // chance that a step pushes rather than pops
    };
    const Row rows[] = {
        {"a node per var, later nodes in later blocks", 400, 50, 1000, 0.0, 0.0, 0.5},
        {"many nodes at one position", 300, 3, 2, 0.0, 0.0, 0.5},
        {"pushes into blocks already passed", 200, 20, 4, 0.3, 0.0, 0.5},
        {"damaged block indexes mixed in", 200, 20, 4, 0.1, 0.2, 0.5},
        {"nothing seeded, pushes outrun pops", 0, 40, 3, 0.1, 0.05, 0.7},
        {"one block", 100, 1, 5, 0.2, 0.0, 0.5},
        {"large blocks, offsets of three bytes", 3000, 4, 1u << 20, 0.05, 0.0, 0.5},
        {"large blocks, few offsets", 3000, 4, 3, 0.05, 0.0, 0.5},
        {"large blocks, one offset: buckets already in order", 3000, 4, 1, 0.05, 0.0, 0.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::mt19937 rng(7);
        std::vector<FakeNode> nodes(20000);
        for (int i = 0; i < static_cast<int>(nodes.size()); ++i) nodes[i].id = i;
        FakeVar var{1};
        Queue q;
        std::set<std::tuple<uint32_t, uint32_t, int>> model;  // block, offset, node (= push number)
        int pushed = 0;
        uint32_t lastBlk = 0;
        auto push = [&](uint32_t blk, uint32_t off) {
            ASSERT_LT(pushed, static_cast<int>(nodes.size()));
            q.Push(&nodes[pushed], &var, blk, off);
            model.emplace(blk, off, pushed);
            ++pushed;
        };
        // A position: forward from the block last popped, or (later pushes)
        // back into a block already passed, or a damaged index.
        auto key = [&](bool seeding) {
            std::uniform_real_distribution<double> u(0, 1);
            uint32_t blk = lastBlk + rng() % (row.blocks - lastBlk);
            if (!seeding && u(rng) < row.damaged_share)
                blk = 0xF0000000u + rng() % 4;
            else if (!seeding && u(rng) < row.back_share)
                blk = rng() % (lastBlk + 1);
            return std::make_pair(blk, static_cast<uint32_t>(rng() % row.offsets));
        };
        uint32_t seedMax = 0;
        std::vector<std::pair<uint32_t, uint32_t>> seeds;
        for (uint32_t i = 0; i < row.seeds; ++i) {
            seeds.push_back(key(true));
            seedMax = std::max(seedMax, seeds.back().first);
        }
        q.Reserve(seedMax, seeds.size());
        for (const auto& [b, o] : seeds) push(b, o);
        int pops = 0;
        while (pushed < 15000 || !model.empty()) {
            std::uniform_real_distribution<double> u(0, 1);
            if (pushed < 15000 && (model.empty() || u(rng) < row.push_share)) {
                const auto [b, o] = key(false);
                push(b, o);
                continue;
            }
            Queue::Item item{};
            ASSERT_TRUE(q.Pop(item));
            ASSERT_EQ(q.size(), model.size() - 1);
            const auto want = *model.begin();
            model.erase(model.begin());
            ASSERT_EQ(item.node->id, std::get<2>(want)) << "pop " << pops;
            ASSERT_EQ(item.blk_idx, std::get<0>(want));
            ASSERT_EQ(item.blk_off, std::get<1>(want));
            ASSERT_EQ(item.var, &var);
            if (item.blk_idx < 0xF0000000u) lastBlk = item.blk_idx;
            ++pops;
        }
        Queue::Item item{};
        EXPECT_FALSE(q.Pop(item));
        EXPECT_EQ(q.size(), 0u);
    }
}

// A whole load keeps a waiting node per listed var: the places for them are
// made once at the reserved count, from whole pages that go back to the kept
// ones when the queue ends, where the next queue of the same size (the next
// load) takes them again instead of fresh pages.
TEST(NodeQueue, PlacesForTheReservedNodesComeFromKeptPagesAndGoBackThere) {
    constexpr uint32_t kVars = 20000;  // well above the size paged arrays start at
    const size_t placesBytes = kVars * sizeof(Queue::Item);
    std::vector<FakeNode> nodes(kVars);
    FakeVar var{0};
    platVmTrim();
    for (int round = 0; round < 2; ++round) {
        {
            Queue q;
            q.Reserve(kVars / 100, kVars);
            for (uint32_t i = 0; i < kVars; ++i) {
                nodes[i].id = static_cast<int>(i);
                q.Push(&nodes[i], &var, (kVars - 1 - i) / 100, i % 100);
            }
            uint32_t popped = 0;
            Queue::Item item{};
            uint64_t last = 0;
            while (q.Pop(item)) {
                const uint64_t key = uint64_t{item.blk_idx} << 32 | item.blk_off;
                ASSERT_GE(key, last);
                last = key;
                ++popped;
            }
            EXPECT_EQ(popped, kVars);
        }
        // The places' pages are kept: an array of their size is taken from
        // them, not fresh (and goes back for the next round's queue).
        bool cleared = true;
        void* p = platVmAlloc(placesBytes, &cleared);
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(cleared) << "round " << round;
        platVmFree(p, placesBytes);
    }
    platVmTrim();
}

}  // namespace
