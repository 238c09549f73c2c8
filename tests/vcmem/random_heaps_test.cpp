// The array heaps of the loaders and the bus former driven with random
// operations against a plain model (a sorted multiset of keys): inserts into
// free and full heaps, removals of the top the way the callers do them (or
// through RemoveMinElem where a heap has it), and a top replaced and sifted
// down. After every operation the count, the top's key and the order of every
// parent over its children are checked; keys are drawn from small ranges so
// that ties are common.
//
// QWR_RANDOM_HEAPS_ROUNDS raises the number of rounds, QWR_RANDOM_HEAPS_SEED
// moves the first seed.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <tuple>

#include "support/random_dump.h"
#include "vcmem/offset_heaps.h"
#include "vcmem/vc_heaps.h"

namespace {

using qwrtest::EnvNumber;

// One heap under test: how to insert, look at element i, remove the top and
// sift a replaced top down, its capacity (0: it grows), the key of an
// element (a tuple compared as the heap orders), and whether the top is the
// largest key.
template <class Elem, class Key>
struct Driver {
    std::function<qwaxRC(const Elem&)> insert;
    std::function<Elem&(uint32_t)> at;
    std::function<uint32_t&()> count;
    std::function<void(Elem&)> remove;  // the top into out
    std::function<void()> sift_down;
    std::function<Key(const Elem&)> key;
    std::function<Elem(std::mt19937_64&)> draw;
    uint32_t capacity = 0;
    bool largest_on_top = false;
};

template <class Elem, class Key>
void Drive(Driver<Elem, Key>& d, std::mt19937_64& rng, unsigned ops) {
    std::multiset<Key> model;
    auto best = [&] { return d.largest_on_top ? *model.rbegin() : *model.begin(); };
    auto above = [&](const Key& a, const Key& b) { return d.largest_on_top ? b < a : a < b; };
    for (unsigned op = 0; op < ops; ++op) {
        SCOPED_TRACE("operation " + std::to_string(op));
        const unsigned what = static_cast<unsigned>(rng() % 7);
        if (what < 4 || model.empty()) {
            const Elem e = d.draw(rng);
            const bool full = d.capacity != 0 && model.size() == d.capacity;
            if (full) {
                testing::internal::CaptureStderr();
                const qwaxRC rc = d.insert(e);
                const std::string err = testing::internal::GetCapturedStderr();
                EXPECT_EQ(rc, -1);
                EXPECT_NE(err.find("no room"), std::string::npos) << err;
            } else {
                ASSERT_EQ(d.insert(e), 0);
                model.insert(d.key(e));
            }
        } else if (what < 6) {
            Elem out{};
            d.remove(out);
            EXPECT_EQ(d.key(out), best());
            model.erase(model.find(best()));
        } else {
            // The top replaced by the caller and sifted down.
            model.erase(model.find(best()));
            const Elem e = d.draw(rng);
            d.at(0) = e;
            d.sift_down();
            model.insert(d.key(e));
        }
        ASSERT_EQ(d.count(), model.size());
        if (model.empty()) continue;
        EXPECT_EQ(d.key(d.at(0)), best());
        for (uint32_t i = 1; i < d.count(); ++i)
            ASSERT_FALSE(above(d.key(d.at(i)), d.key(d.at((i - 1) / 2)))) << "element " << i << " above its parent";
    }
}

// The removal the loaders make of an offset heap's top.
template <class Heap, class Elem>
void TakeTop(Heap& h, Elem& out) {
    out = h.elem_arr[0];
    h.elem_arr[0] = h.elem_arr[--h.count];
    h.SiftDownRootElem();
}

template <class Heap, class Elem, class Key>
Driver<Elem, Key> Fixed(Heap& h, uint32_t cap, std::function<Key(const Elem&)> key,
                        std::function<Elem(std::mt19937_64&)> draw, bool largest) {
    Driver<Elem, Key> d;
    d.insert = [&h](const Elem& e) { return h.InsertOneElem(e); };
    d.at = [&h](uint32_t i) -> Elem& { return h.elem_arr[i]; };
    d.count = [&h]() -> uint32_t& { return h.count; };
    d.remove = [&h](Elem& out) { TakeTop(h, out); };
    d.sift_down = [&h] { h.SiftDownRootElem(); };
    d.key = key;
    d.draw = draw;
    d.capacity = cap;
    d.largest_on_top = largest;
    return d;
}

uint32_t Small(std::mt19937_64& rng, uint32_t n) { return static_cast<uint32_t>(rng() % n); }
// A 32-bit word from a few values, among them the top bit set.
uint32_t Word(std::mt19937_64& rng) {
    static const uint32_t w[] = {0, 1, 2, 7, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    return rng() % 2 ? w[rng() % 7] : Small(rng, 50);
}

TEST(RandomHeaps, EveryHeapKeepsItsOrderAgainstAModel) {
    const uint64_t rounds = EnvNumber("QWR_RANDOM_HEAPS_ROUNDS", 60);
    const uint64_t first = EnvNumber("QWR_RANDOM_HEAPS_SEED", 1);
    for (uint64_t seed = first; seed < first + rounds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937_64 rng(seed);
        const uint32_t cap = 1 + Small(rng, seed % 4 == 0 ? 4 : 64);
        const unsigned ops = 50 + Small(rng, 400);
        qwrVar* const v = reinterpret_cast<qwrVar*>(uintptr_t{8});
        {
            using K = std::tuple<uint32_t>;
            MinHeapOff32 mn(cap);
            MaxHeapOff32 mx(cap);
            auto key = [](const Off32Elem& e) { return K{e.off}; };
            auto draw = [v](std::mt19937_64& r) { return Off32Elem{Word(r), v}; };
            auto a = Fixed<MinHeapOff32, Off32Elem, K>(mn, cap, key, draw, false);
            auto b = Fixed<MaxHeapOff32, Off32Elem, K>(mx, cap, key, draw, true);
            ASSERT_NO_FATAL_FAILURE(Drive(a, rng, ops)) << "MinHeapOff32";
            ASSERT_NO_FATAL_FAILURE(Drive(b, rng, ops)) << "MaxHeapOff32";
        }
        {
            using K = std::tuple<uint32_t, uint32_t>;
            MinHeapOff64 mn(cap);
            MaxHeapOff64 mx(cap);
            auto key = [](const Off64Elem& e) { return K{e.off_h, e.off_l}; };
            auto draw = [v](std::mt19937_64& r) { return Off64Elem{Small(r, 3), Word(r), v}; };
            auto a = Fixed<MinHeapOff64, Off64Elem, K>(mn, cap, key, draw, false);
            auto b = Fixed<MaxHeapOff64, Off64Elem, K>(mx, cap, key, draw, true);
            ASSERT_NO_FATAL_FAILURE(Drive(a, rng, ops)) << "MinHeapOff64";
            ASSERT_NO_FATAL_FAILURE(Drive(b, rng, ops)) << "MaxHeapOff64";
        }
        {
            // File index (bits 0-30 of the location word), session, block.
            using K = std::tuple<uint32_t, uint32_t, uint32_t>;
            const uint32_t shift = Small(rng, 20);
            MinHeapSessVCOff32 h(cap, shift);
            auto key = [shift](const SessVCOff32Elem& e) { return K{e.location & 0x7FFFFFFFu, e.sess_idx, e.log_off >> shift}; };
            auto draw = [v](std::mt19937_64& r) {
                return SessVCOff32Elem{v, Word(r), Small(r, 9), 0, Small(r, 4), Small(r, 3) | (r() % 2 ? 0x80000000u : 0)};
            };
            auto a = Fixed<MinHeapSessVCOff32, SessVCOff32Elem, K>(h, cap, key, draw, false);
            ASSERT_NO_FATAL_FAILURE(Drive(a, rng, ops)) << "MinHeapSessVCOff32";
        }
        {
            // File index (bits 0-23), session, block index; removal through
            // RemoveMinElem.
            using K = std::tuple<uint32_t, uint32_t, uint32_t>;
            MinHeapSessVCOff64 h(cap);
            auto key = [](const SessVCOff64Elem& e) { return K{e.location & 0xFFFFFFu, e.sess_idx, e.blk_idx}; };
            auto draw = [v](std::mt19937_64& r) {
                return SessVCOff64Elem{v, Word(r), Word(r), 1, 0, Small(r, 4),
                                       Small(r, 3) | (r() % 2 ? 0x01000000u : 0) | (r() % 4 == 0 ? 0xFE000000u : 0)};
            };
            auto a = Fixed<MinHeapSessVCOff64, SessVCOff64Elem, K>(h, cap, key, draw, false);
            a.remove = [&h](SessVCOff64Elem& out) { ASSERT_EQ(h.RemoveMinElem(out), 0); };
            ASSERT_NO_FATAL_FAILURE(Drive(a, rng, ops)) << "MinHeapSessVCOff64";
        }
        {
            // Latest (time, sequence number) on top.
            using K = std::tuple<uint32_t, uint32_t>;
            HeapXTag32 h(cap);
            auto key = [](const HeapXTag32Elem& e) { return K{e.xtag, e.seq_num}; };
            auto draw = [](std::mt19937_64& r) { return HeapXTag32Elem{Word(r), Small(r, 3), 0, nullptr, nullptr}; };
            auto a = Fixed<HeapXTag32, HeapXTag32Elem, K>(h, cap, key, draw, true);
            ASSERT_NO_FATAL_FAILURE(Drive(a, rng, ops)) << "HeapXTag32";
        }
        {
            using K = std::tuple<uint32_t, uint32_t, uint32_t>;
            HeapXTag64 h(cap);
            auto key = [](const HeapXTag64Elem& e) { return K{e.xtag_h, e.xtag_l, e.seq_num}; };
            auto draw = [](std::mt19937_64& r) { return HeapXTag64Elem{Small(r, 3), Word(r), Small(r, 3), 0, nullptr, nullptr}; };
            auto a = Fixed<HeapXTag64, HeapXTag64Elem, K>(h, cap, key, draw, true);
            ASSERT_NO_FATAL_FAILURE(Drive(a, rng, ops)) << "HeapXTag64";
        }
        {
            // Ordered by (block index, block offset); grows when full.
            using K = std::tuple<uint32_t, uint32_t>;
            VCCMinHeap h(cap, 0);
            Driver<VCCMinHeapElem, K> d;
            d.insert = [&h](const VCCMinHeapElem& e) { return h.InsertOneElem(e); };
            d.at = [&h](uint32_t i) -> VCCMinHeapElem& { return h.elem_arr[i]; };
            d.count = [&h]() -> uint32_t& { return h.count; };
            d.remove = [&h](VCCMinHeapElem& out) { ASSERT_EQ(h.RemoveMinElem(out), 0); };
            d.sift_down = [] {};
            d.key = [](const VCCMinHeapElem& e) { return K{e.blk_idx, e.blk_off}; };
            d.draw = [v](std::mt19937_64& r) { return VCCMinHeapElem{nullptr, v, Word(r), Small(r, 3)}; };
            // No caller replaces the top of this heap: inserts and removals only.
            std::mt19937_64 local(rng());
            std::multiset<K> model;
            for (unsigned op = 0; op < ops; ++op) {
                if (local() % 3 || model.empty()) {
                    const VCCMinHeapElem e = d.draw(local);
                    ASSERT_EQ(d.insert(e), 0);
                    model.insert(d.key(e));
                } else {
                    VCCMinHeapElem out{};
                    d.remove(out);
                    EXPECT_EQ(d.key(out), *model.begin()) << "VCCMinHeap";
                    model.erase(model.begin());
                }
                ASSERT_EQ(h.count, model.size());
                for (uint32_t i = 1; i < h.count; ++i)
                    ASSERT_FALSE(d.key(h.elem_arr[i]) < d.key(h.elem_arr[(i - 1) / 2])) << "VCCMinHeap element " << i;
            }
        }
        {
            // The general heap of caller-sized elements: an int key and
            // filler bytes that must travel with it.
            struct E {
                int k;
                uint32_t tag[3];
            };
            using K = std::tuple<int>;
            qwrHeap h(cap, sizeof(E), [](const void* a, const void* b) {
                const int x = static_cast<const E*>(a)->k, y = static_cast<const E*>(b)->k;
                return x < y ? -1 : x > y ? 1 : 0;
            });
            ASSERT_TRUE(h.IsValid());
            Driver<E, K> d;
            d.insert = [&h](const E& e) { return h.InsertElem(&e) == 0 ? qwaxRC{0} : qwaxRC{-1}; };
            d.at = [&h](uint32_t i) -> E& { return *static_cast<E*>(h.At(i)); };
            d.count = [&h]() -> uint32_t& { return h.count; };
            d.remove = [&h](E& out) {
                ASSERT_EQ(h.RemoveMinElem(&out), 0);
                EXPECT_EQ(out.tag[0], static_cast<uint32_t>(out.k) * 3u) << "the element's bytes travel with it";
            };
            d.sift_down = [&h] { h.SiftDownRootElem(); };
            d.key = [](const E& e) { return K{e.k}; };
            d.draw = [](std::mt19937_64& r) {
                const int k = static_cast<int>(Small(r, 40)) - 20;
                return E{k, {static_cast<uint32_t>(k) * 3u, 1, 2}};
            };
            d.capacity = cap;
            // A full qwrHeap refuses without a message.
            std::mt19937_64 local(rng());
            std::multiset<K> model;
            for (unsigned op = 0; op < ops; ++op) {
                const unsigned what = static_cast<unsigned>(local() % 7);
                if (what < 4 || model.empty()) {
                    const E e = d.draw(local);
                    const qwaxRC rc = d.insert(e);
                    if (model.size() == cap) {
                        EXPECT_EQ(rc, -1);
                    } else {
                        ASSERT_EQ(rc, 0);
                        model.insert(d.key(e));
                    }
                } else if (what < 6) {
                    E out{};
                    d.remove(out);
                    EXPECT_EQ(d.key(out), *model.begin()) << "qwrHeap";
                    model.erase(model.begin());
                } else {
                    model.erase(model.begin());
                    const E e = d.draw(local);
                    d.at(0) = e;
                    d.sift_down();
                    model.insert(d.key(e));
                }
                ASSERT_EQ(h.count, model.size());
                if (!model.empty()) {
                    EXPECT_EQ(d.key(d.at(0)), *model.begin());
                }
                for (uint32_t i = 1; i < h.count; ++i)
                    ASSERT_FALSE(d.key(d.at(i)) < d.key(d.at((i - 1) / 2))) << "qwrHeap element " << i;
            }
        }
        if (HasFailure()) return;
    }
}

}  // namespace
