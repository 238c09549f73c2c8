// Heaps of the loaders and the bus former: order of removal, ties, full and
// empty heaps, growth and out-of-memory answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/test_support.h"
#include "sys/memory.h"
#include "vcmem/offset_heaps.h"
#include "vcmem/vc_heaps.h"

namespace {

using qwrtest::RunInChild;

// The number becomes a pointer that is compared and never dereferenced in these tests, so any
// small value serves as a distinct tag. VarNo(0) is a null pointer.
qwrVar* VarNo(uintptr_t n) { return reinterpret_cast<qwrVar*>(n); }

// Keys read through the container: the node points at its (block index,
// block offset).
struct Node {
    uint32_t blk_idx, blk_off;
};
void NodeKey(const void* node, uint32_t* idx, uint32_t* off) {
    *idx = static_cast<const Node*>(node)->blk_idx;
    *off = static_cast<const Node*>(node)->blk_off;
}

// Empties the heap and reads the keys back from the nodes, not from the key fields in the element.
// Every element therefore needs a non-null node that is still alive when this runs.
std::vector<std::pair<uint32_t, uint32_t>> Drain(VCCMinHeap& h) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    VCCMinHeapElem e;
    while (h.count) {
        // EXPECT and not ASSERT, because ASSERT_EQ returns without a value and this function has
        // to return the vector.
        EXPECT_EQ(h.RemoveMinElem(e), 0);
        auto* n = static_cast<Node*>(e.node);
        out.push_back({n->blk_idx, n->blk_off});
    }
    return out;
}

TEST(VCCMinHeap, RemovesInBlockOrder) {
    // By (block index, block offset).
    std::vector<Node> nodes = {{5, 0}, {3, 8}, {3, 2}};
    VCCMinHeap h(1, 0, NodeKey);  // grows as needed
    // The elements carry the addresses of the vector's entries, so the vector must not change size
    // until the heap is drained. The key fields are given as 0, and the order has to come from
    // NodeKey.
    for (auto& n : nodes) ASSERT_EQ(h.InsertOneElem({&n, VarNo(1), 0, 0}), 0);
    // The heap started with room for one element, so holding three shows that it grew.
    EXPECT_GE(h.capacity, 3u);
    EXPECT_EQ(Drain(h), (std::vector<std::pair<uint32_t, uint32_t>>{{3, 2}, {3, 8}, {5, 0}}));

    // By block index: every insert takes its place, the last one included
    // (5 then 3 gives 3 first).
    for (auto order : {std::vector<uint32_t>{5, 3}, std::vector<uint32_t>{3, 5}}) {
        VCCMinHeap k(4, 1, NodeKey);
        std::vector<Node> ns;
        // Both nodes share the offset 99, which leaves the block index alone to decide. The vector
        // is filled completely before any address is taken, since a later push_back could move the
        // nodes.
        for (uint32_t b : order) ns.push_back({b, 99});
        for (auto& n : ns) ASSERT_EQ(k.InsertOneElemByVar({&n, VarNo(2), 0, 0}), 0);
        VCCMinHeapElem e;
        ASSERT_EQ(k.RemoveMinElem(e), 0);
        EXPECT_EQ(static_cast<Node*>(e.node)->blk_idx, 3u);
        // The element went in with block index 0 and comes back with 3, so the heap has stored the
        // key it read through NodeKey.
        EXPECT_EQ(e.blk_idx, 3u);
        EXPECT_EQ(e.var, VarNo(2));
    }

    // Keys given in the element when there is no key function; a random mix
    // comes out sorted.
    std::mt19937 rng(7);
    // A starting capacity of 0 makes the very first insertion grow the heap.
    VCCMinHeap r(0, 1);
    std::vector<uint32_t> keys;
    for (int i = 0; i < 500; ++i) {
        // Only 64 different keys for 500 insertions, so duplicates are certain to occur.
        uint32_t k = rng() % 64;
        keys.push_back(k);
        ASSERT_EQ(r.InsertOneElemByVar({nullptr, VarNo(i), k, 0}), 0);
        // Runs at i = 6, 13 and so on up to 496, which is 71 removals. The other 429 keys are left
        // for the sorted pass below.
        if (i % 7 == 6) {  // removals between inserts
            VCCMinHeapElem e;
            ASSERT_EQ(r.RemoveMinElem(e), 0);
            auto it = std::min_element(keys.begin(), keys.end());
            EXPECT_EQ(e.blk_idx, *it);
            // Drops a single copy of the smallest key, so that the vector holds the same multiset
            // of keys as the heap even with duplicates.
            keys.erase(it);
        }
    }
    std::sort(keys.begin(), keys.end());
    for (uint32_t k : keys) {
        VCCMinHeapElem e;
        ASSERT_EQ(r.RemoveMinElem(e), 0);
        EXPECT_EQ(e.blk_idx, k);
    }
}

TEST(VCCMinHeap, EmptyHeapAndOutOfMemory) {
    VCCMinHeap h(2, 0);
    // Every field starts out non-zero, so that the checks below can tell a cleared element from an
    // untouched one.
    VCCMinHeapElem e{reinterpret_cast<void*>(1), VarNo(1), 1, 1};
    testing::internal::CaptureStderr();
    EXPECT_EQ(h.RemoveMinElem(e), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "RemoveMinElem(): no element at all, return.\n");
    EXPECT_EQ(e.node, nullptr);
    EXPECT_EQ(e.var, nullptr);

    // The allocation settings are changed in the child, and the results come back as its printed
    // text, its error output and its exit status.
    auto r = RunInChild([] {
        sysSetExitOnMallocFail(0);
        VCCMinHeap full(1, 0);
        full.InsertOneElem({nullptr, VarNo(1), 4, 0});
        // From here allocations fail, until the call with -1 lets them succeed again. The heap
        // "full" was built before this point and "none" is built after it.
        sysSetAllocFailAfter(0);
        qwaxRC grow = full.InsertOneElem({nullptr, VarNo(2), 1, 0});  // cannot grow
        VCCMinHeap none(8, 1);
        sysSetAllocFailAfter(-1);
        qwaxRC invalid = none.InsertOneElemByVar({nullptr, VarNo(3), 1, 0});
        VCCMinHeapElem e;
        // Takes out the one element that was stored before the failed growth.
        full.RemoveMinElem(e);
        printf("%d %u %d %d %u", grow, full.count, invalid, none.IsValid(), e.blk_idx);
    });
    EXPECT_EQ(r.status, 0);
    // In print order: the growth fails with -3, the count is 0 after the removal, the heap without
    // memory refuses with -3 and is not valid, and the removed key is 4. Had the failed insertion
    // left its element behind, the smaller key 1 would have come out.
    EXPECT_EQ(r.out, "-3 0 -3 0 4");
    // One message from the growth and one from the constructor. Inserting into the invalid heap
    // returns -3 and prints nothing.
    EXPECT_EQ(r.err,
              "Out of memory, failed to allocate an VC container heap tree.\n"
              "VCCMinHeap(): failed to allocate memory.\n");
}

TEST(HeapXTag, LatestAtTheRootAndFixedCapacity) {
    HeapXTag64 h(3);
    ASSERT_EQ(h.InsertOneElem({0, 10, 1, 0, nullptr, nullptr}), 0);
    ASSERT_EQ(h.InsertOneElem({0, 10, 2, 1, nullptr, nullptr}), 0);
    EXPECT_EQ(h.elem_arr[0].seq_num, 2u);  // same time: the larger sequence number
    ASSERT_EQ(h.InsertOneElem({1, 0, 0, 2, nullptr, nullptr}), 0);
    EXPECT_EQ(h.elem_arr[0].member_idx, 2u);  // the high word decides first
    testing::internal::CaptureStderr();
    // This element has the latest time of all, but a full heap refuses it whatever its key, and
    // the count stays at 3.
    EXPECT_EQ(h.InsertOneElem({2, 0, 0, 3, nullptr, nullptr}), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "InsertOneElem(): no room for the new element, return.\n");
    EXPECT_EQ(h.count, 3u);
    // The bus former steps the root member back and sifts it down.
    h.elem_arr[0] = {0, 5, 0, 2, nullptr, nullptr};
    h.SiftDownRootElem();
    // The root now has time 5, below the two elements with time 10. Of those, sequence number 2
    // beats 1, so member 1 rises.
    EXPECT_EQ(h.elem_arr[0].member_idx, 1u);

    HeapXTag32 g(4);
    std::vector<std::pair<uint32_t, uint32_t>> in = {{5, 1}, {9, 0}, {5, 3}, {7, 7}};
    for (uint32_t k = 0; k < in.size(); ++k) ASSERT_EQ(g.InsertOneElem({in[k].first, in[k].second, k, nullptr, nullptr}), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(g.InsertOneElem({100, 0, 9, nullptr, nullptr}), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "InsertOneElem(): no room for the new element, return.\n");
    std::vector<std::pair<uint32_t, uint32_t>> out;
    while (g.count) {  // take the root out the way the bus former does
        out.push_back({g.elem_arr[0].xtag, g.elem_arr[0].seq_num});
        // The last element fills the gap at the root and is then sifted into place. On the final
        // pass the root is assigned to itself and SiftDownRootElem runs with a count of 0, so it
        // has to accept an empty heap.
        g.elem_arr[0] = g.elem_arr[--g.count];
        g.SiftDownRootElem();
    }
    // Larger tags leave first, and of the two with tag 5 the sequence number 3 goes before 1.
    EXPECT_EQ(out, (std::vector<std::pair<uint32_t, uint32_t>>{{9, 0}, {7, 7}, {5, 3}, {5, 1}}));

    auto r = RunInChild([] {
        sysSetExitOnMallocFail(0);
        sysSetAllocFailAfter(0);
        HeapXTag64 a(4);
        HeapXTag32 b(4);
        sysSetAllocFailAfter(-1);
        printf("%d %d %d", a.IsValid(), b.IsValid(), a.InsertOneElem({0, 0, 0, 0, nullptr, nullptr}));
    });
    EXPECT_EQ(r.out, "0 0 -3");
    // Only HeapXTag64 reports the failure. HeapXTag32 just ends up invalid, and the refused
    // insertion adds no text of its own.
    EXPECT_EQ(r.err, "HeapXTag64(): failed to allocate memory.\n");
}

// Removes every element the way the loaders do and gives the keys in order.
template <class Heap, class Key>
auto DrainTop(Heap& h, Key key) {
    // The result type follows from what the key function returns, so one helper can collect
    // offsets, 64-bit keys or var pointers. It works on any heap with elem_arr, count and
    // SiftDownRootElem.
    std::vector<decltype(key(h.elem_arr[0]))> out;
    while (h.count) {
        out.push_back(key(h.elem_arr[0]));
        h.elem_arr[0] = h.elem_arr[--h.count];
        h.SiftDownRootElem();
    }
    return out;
}

TEST(OffsetHeaps, OrderOfEveryHeap) {
    std::mt19937 rng(11);
    std::vector<uint32_t> offs;
    for (int i = 0; i < 300; ++i) offs.push_back(rng() % 1000);
    std::vector<uint32_t> up = offs, down = offs;
    std::sort(up.begin(), up.end());
    // Sorting through reverse iterators leaves the vector in descending order.
    std::sort(down.rbegin(), down.rend());

    // The capacity equals the number of insertions, so the last one must still fit.
    MinHeapOff32 mn(300);
    MaxHeapOff32 mx(300);
    for (uint32_t o : offs) {
        ASSERT_EQ(mn.InsertOneElem({o, VarNo(o)}), 0);
        ASSERT_EQ(mx.InsertOneElem({o, VarNo(o)}), 0);
    }
    EXPECT_EQ(DrainTop(mn, [](const Off32Elem& e) { return e.off; }), up);
    EXPECT_EQ(DrainTop(mx, [](const Off32Elem& e) { return e.off; }), down);

    // 64-bit offsets: the high word first, unsigned.
    std::vector<uint64_t> offs64 = {0x100000000ull, 0xFFFFFFFFull, 5, 0x80000000ull, 0x200000001ull, 5};
    // The values sit on both sides of the word boundary: 0xFFFFFFFF has the largest low word but a
    // high word of 0, so it must come before 0x100000000. A signed comparison would put 0x80000000
    // ahead of 5.
    MinHeapOff64 mn64(8);
    MaxHeapOff64 mx64(8);
    for (uint64_t o : offs64) {
        Off64Elem e{static_cast<uint32_t>(o >> 32), static_cast<uint32_t>(o), nullptr};
        mn64.InsertOneElem(e);
        mx64.InsertOneElem(e);
    }
    auto k64 = [](const Off64Elem& e) { return (uint64_t{e.off_h} << 32) | e.off_l; };
    std::vector<uint64_t> up64 = offs64, down64 = offs64;
    std::sort(up64.begin(), up64.end());
    std::sort(down64.rbegin(), down64.rend());
    EXPECT_EQ(DrainTop(mn64, k64), up64);
    EXPECT_EQ(DrainTop(mx64, k64), down64);
}

TEST(OffsetHeaps, EqualOffsetsBothComeOut) {
    MaxHeapOff32 mx(4);
    mx.InsertOneElem({7, VarNo(1)});
    mx.InsertOneElem({7, VarNo(2)});
    EXPECT_EQ(mx.elem_arr[0].var, VarNo(1));  // the later one stays below
    auto vars = DrainTop(mx, [](const Off32Elem& e) { return e.var; });
    EXPECT_EQ(vars.size(), 2u);
    EXPECT_NE(vars[0], vars[1]);
}

TEST(OffsetHeaps, SessionHeapsOrderByFileSessionAndBlock) {
    // File 0 session 5 before file 1 session 0; the location's top bit is not
    // part of the file index.
    MinHeapSessVCOff32 h(8, 16);
    // The fields that matter here are the offset in second place, the session in fifth and the
    // location in last.
    h.InsertOneElem({VarNo(1), 0, 0, 0, 0, 1});
    h.InsertOneElem({VarNo(2), 0, 0, 0, 5, 0x80000000u});
    h.InsertOneElem({VarNo(3), 3u << 16, 0, 0, 5, 0});
    h.InsertOneElem({VarNo(4), (1u << 16) + 9, 0, 0, 5, 0});
    auto vars = DrainTop(h, [](const SessVCOff32Elem& e) { return e.var; });
    // Vars 2, 4 and 3 are in file 0, session 5, at blocks 0, 1 and 3 (the offset shifted right by
    // 16). Var 1 has the lower session but lies in file 1, so it comes last.
    EXPECT_EQ(vars, (std::vector<qwrVar*>{VarNo(2), VarNo(4), VarNo(3), VarNo(1)}));

    // Two runs in one block compare equal: both come out, in either order.
    MinHeapSessVCOff32 same(4, 16);
    same.InsertOneElem({VarNo(1), 0x10010, 0, 0, 0, 0});
    same.InsertOneElem({VarNo(2), 0x10008, 0, 0, 0, 0});
    same.InsertOneElem({VarNo(3), 0x00FFF, 0, 0, 0, 0});
    auto s = DrainTop(same, [](const SessVCOff32Elem& e) { return e.var; });
    // 0x00FFF lies in block 0 and the other two in block 1, so only the first place is fixed.
    EXPECT_EQ(s[0], VarNo(3));
    EXPECT_EQ(s.size(), 3u);

    MinHeapSessVCOff64 h64(8);
    h64.InsertOneElem({VarNo(1), 2, 0, 0, 0, 0, 0x01000001u});  // bit 24: inside the chain record; file 1
    h64.InsertOneElem({VarNo(2), 9, 0, 0, 0, 3, 0});
    h64.InsertOneElem({VarNo(3), 4, 0, 0, 0, 3, 0});
    h64.InsertOneElem({VarNo(4), 1, 0, 0, 0, 0, 1});
    std::vector<qwrVar*> out;
    SessVCOff64Elem e;
    while (h64.RemoveMinElem(e) == 0) out.push_back(e.var);
    // File 0 comes first although its session is 3, with block 4 before block 9. Then file 1
    // follows with block 1 before block 2. The call that ends the loop is the one that clears e.
    EXPECT_EQ(out, (std::vector<qwrVar*>{VarNo(3), VarNo(2), VarNo(4), VarNo(1)}));
    EXPECT_EQ(e.var, nullptr);  // the empty heap gives a zero element
    EXPECT_EQ(e.blk_idx, 0u);
}

// Several runs of one block (a var may have two runs in one block) come out
// in the order they lie in the block, so that they link in time order.
TEST(OffsetHeaps, RunsOfOneBlockComeOutByOffset) {
    MinHeapSessVCOff64 h(8);
    const uint32_t offs[] = {700, 20, 9000, 300, 21, 5};
    for (uint32_t i = 0; i < 6; ++i) h.InsertOneElem({VarNo(i + 1), 4, offs[i], 0, 0, 2, 0});
    // A large offset in an earlier block, which must still come out first because the block index
    // is compared before the offset.
    h.InsertOneElem({VarNo(7), 3, 60000, 0, 0, 2, 0});
    std::vector<qwrVar*> out;
    SessVCOff64Elem e;
    while (h.RemoveMinElem(e) == 0) out.push_back(e.var);
    // Var 7 from block 3 leads, then block 4 by offset: 5, 20, 21, 300, 700, 9000.
    EXPECT_EQ(out, (std::vector<qwrVar*>{VarNo(7), VarNo(6), VarNo(2), VarNo(5), VarNo(4), VarNo(1), VarNo(3)}));
}

TEST(OffsetHeaps, FullEmptyAndFailedHeaps) {
    // A capacity of 0 gives a valid heap that is full from the start, so the answer is -1 and not
    // the -3 of a heap without memory.
    MinHeapOff32 none(0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(none.InsertOneElem({1, nullptr}), -1);
    EXPECT_EQ(none.InsertOneElem({2, nullptr}), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "InsertOneElem(): no room for the new element, return!\n"
              "InsertOneElem(): no room for the new element, return!\n");
    EXPECT_EQ(none.count, 0u);
    EXPECT_TRUE(none.IsValid());

    MinHeapSessVCOff64 empty(2);
    SessVCOff64Elem e{VarNo(1), 1, 2, 3, 4, 5, 6};
    testing::internal::CaptureStderr();
    EXPECT_EQ(empty.RemoveMinElem(e), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "RemoveMinElem(): no element at all, return.\n");
    EXPECT_EQ(e.var, nullptr);

    auto r = RunInChild([] {
        sysSetExitOnMallocFail(0);
        sysSetAllocFailAfter(0);
        MinHeapOff32 a(4);
        MaxHeapOff32 b(4);
        MinHeapOff64 c(4);
        MaxHeapOff64 d(4);
        MinHeapSessVCOff32 f(4, 16);
        MinHeapSessVCOff64 g(4);
        sysSetAllocFailAfter(-1);
        // The first number is 0 only if none of the six heaps is valid.
        printf("%d %d %d", a.IsValid() || b.IsValid() || c.IsValid() || d.IsValid() || f.IsValid() || g.IsValid(),
               a.InsertOneElem({1, nullptr}), g.InsertOneElem({}));
    });
    EXPECT_EQ(r.status, 0);  // the host process goes on
    EXPECT_EQ(r.out, "0 -3 -3");
    // One line for each constructor in the order they ran. The two refused insertions print
    // nothing.
    EXPECT_EQ(r.err,
              "MinHeapOff32(): failed to allocate memory.\n"
              "MaxHeapOff32(): failed to allocate memory.\n"
              "MinHeapOff64(): failed to allocate memory.\n"
              "MaxHeapOff64(): failed to allocate memory.\n"
              "MinHeapSessVCOff32(): failed to allocate memory.\n"
              "MinHeapSessVCOff64(): failed to allocate memory.\n");
}

// Compares instead of subtracting, since a difference of two ints can overflow and give the wrong
// sign.
int CompareInts(const void* a, const void* b) {
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

TEST(QwrHeap, GeneralHeapOfCallerSizedElements) {
    qwrHeap h(5, sizeof(int), CompareInts);
    ASSERT_TRUE(h.IsValid());
    // The same loop variable is passed each time, so the heap has to copy the bytes and not keep
    // the pointer.
    for (int v : {4, -2, 9, 4, 0}) ASSERT_EQ(h.InsertElem(&v), 0);
    int extra = 1;
    EXPECT_EQ(h.InsertElem(&extra), -1);  // full
    std::vector<int> out;
    int v;
    while (h.RemoveMinElem(&v) == 0) out.push_back(v);
    EXPECT_EQ(out, (std::vector<int>{-2, 0, 4, 4, 9}));
    // Set to a non-zero value so that the zero fill on an empty heap can be seen.
    v = 77;
    EXPECT_EQ(h.RemoveMinElem(&v), -1);
    EXPECT_EQ(v, 0);  // zero-filled

    testing::internal::CaptureStderr();
    // Each heap has exactly one bad argument, and a count or size of 0 is already refused.
    qwrHeap a(0, 4, CompareInts), b(4, 0, CompareInts), c(4, 4, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "*WARN* Maximum count can't less than 0 in qwrHeap().\n"
              "*WARN* Element size can't less than 0 in qwrHeap().\n"
              "*WARN* comp_function can't be NULL in qwrHeap().\n");
    EXPECT_FALSE(a.IsValid() || b.IsValid() || c.IsValid());
    // An invalid qwrHeap answers -1, the same as a full one.
    EXPECT_EQ(a.InsertElem(&extra), -1);
}

}  // namespace
