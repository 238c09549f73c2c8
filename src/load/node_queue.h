// The order in which a load decodes the nodes of its vars: by the position
// of each node's run in the file (block index, then offset in the block), so
// that every value-change block is decompressed once while the runs of all
// vars in it are decoded. Nodes naming the same position (only a damaged
// file has them) come out in the order they were pushed, so which of them
// fails first does not depend on the queue's shape.
//
// The nodes of blocks after the one being decoded wait in a bucket per block
// (first come, first out). When the pops reach a bucket's block, its nodes
// are sorted into a run that the pops go through; a node pushed meanwhile
// for that block or an earlier one (or for a block beyond the buckets) waits
// in a small heap, merged with the run. The pop order is that of a stable
// sort by (block index, block offset), with no heap of every var's next node.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sys/pagealloc.h"

template <class Node, class Var>
class qwrNodeQueue {
public:
    struct Item {
        Node* node;
        Var* var;
        uint32_t blk_idx;
        uint32_t blk_off;
        uint64_t seq;  // push order: ties of position come out in it
    };

    // Buckets for blocks up to max_blk at once; later pushes grow them up to
    // a bound that follows the nodes at hand (a larger index is damage: its
    // node waits in the heap). The bucket places for `nodes` waiting nodes
    // (a load keeps one per var: each pop pushes at most the var's next) are
    // made at once, not grown by doubling, so no outgrown arrays are left
    // over. May throw std::bad_alloc.
    void Reserve(uint64_t max_blk, uint64_t nodes) {
        static constexpr uint64_t kMaxBuckets = uint64_t{1} << 22;
        bound_ = std::min<uint64_t>(kMaxBuckets, 64 * nodes + 4096);
        if (max_blk < bound_) Grow(max_blk);
        const size_t places = static_cast<size_t>(std::min<uint64_t>(nodes, kNone));
        pool_.reserve(places);
        next_.reserve(places);
    }

    // May throw std::bad_alloc.
    void Push(Node* node, Var* var, uint32_t blk_idx, uint32_t blk_off) {
        const Item item{node, var, blk_idx, blk_off, seq_++};
        if (blk_idx >= head_.size() && blk_idx < bound_) Grow(std::max<uint64_t>(blk_idx, 2 * head_.size()));
        ++size_;
        if (blk_idx >= scan_ && blk_idx < head_.size() && pool_.size() < kNone) {
            uint32_t i = free_;
            if (i != kNone) {
                free_ = next_[i];
                pool_[i] = item;
                next_[i] = kNone;
            } else {
                i = static_cast<uint32_t>(pool_.size());
                pool_.push_back(item);
                next_.push_back(kNone);
            }
            if (tail_[blk_idx] == kNone)
                head_[blk_idx] = i;
            else
                next_[tail_[blk_idx]] = i;
            tail_[blk_idx] = i;
            return;
        }
        heap_.push_back(item);
        std::push_heap(heap_.begin(), heap_.end(), After{});
    }

    // The first node in file order: false when none is left. May throw
    // std::bad_alloc (a bucket taken out).
    bool Pop(Item& out) {
        if (run_pos_ == run_.size()) {
            while (scan_ < head_.size() && head_[scan_] == kNone) ++scan_;
            // The next bucket's block comes no later than the heap's top:
            // its nodes, sorted, are the run the pops go through.
            if (scan_ < head_.size() && (heap_.empty() || heap_.front().blk_idx >= scan_)) TakeBucket();
        }
        const bool fromRun = run_pos_ < run_.size() && (heap_.empty() || After{}(heap_.front(), run_[run_pos_]));
        if (fromRun) {
            out = run_[run_pos_++];
        } else {
            if (heap_.empty()) return false;
            std::pop_heap(heap_.begin(), heap_.end(), After{});
            out = heap_.back();
            heap_.pop_back();
        }
        --size_;
        return true;
    }

    uint64_t size() const { return size_; }

private:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    void Grow(uint64_t max_blk) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(max_blk + 1, bound_));
        head_.resize(n, kNone);
        tail_.resize(n, kNone);
    }
    // Bucket scan_ into the run, sorted by offset then push order; its
    // places go to the free list.
    void TakeBucket() {
        run_.clear();
        run_pos_ = 0;
        for (uint32_t i = head_[scan_]; i != kNone;) {
            run_.push_back(pool_[i]);
            const uint32_t n = next_[i];
            next_[i] = free_;
            free_ = i;
            i = n;
        }
        head_[scan_] = tail_[scan_] = kNone;
        ++scan_;
        // The bucket holds its nodes in push order: a stable sort by offset
        // gives (offset, push order). Nodes pushed in file order (the next
        // nodes of the vars of the block before, in that block's order, when
        // the writer keeps its vars in one order) are that already. A large
        // bucket takes a byte of the offset per pass, lowest first.
        if (std::is_sorted(run_.begin(), run_.end(),
                           [](const Item& a, const Item& b) { return a.blk_off < b.blk_off; }))
            return;
        if (run_.size() < 64) {
            std::sort(run_.begin(), run_.end(), [](const Item& a, const Item& b) { return After{}(b, a); });
            return;
        }
        uint32_t bits = 0;
        for (const Item& it : run_) bits |= it.blk_off;
        spare_.resize(run_.size());
        for (unsigned shift = 0; shift < 32 && (bits >> shift) != 0; shift += 8) {
            size_t at[257] = {};
            for (const Item& it : run_) ++at[((it.blk_off >> shift) & 0xFFu) + 1];
            for (size_t d = 0; d < 256; ++d) at[d + 1] += at[d];
            for (const Item& it : run_) spare_[at[(it.blk_off >> shift) & 0xFFu]++] = it;
            run_.swap(spare_);
        }
    }
    // a comes after b (std's heaps keep the greatest at the front).
    struct After {
        bool operator()(const Item& a, const Item& b) const {
            if (a.blk_idx != b.blk_idx) return a.blk_idx > b.blk_idx;
            if (a.blk_off != b.blk_off) return a.blk_off > b.blk_off;
            return a.seq > b.seq;
        }
    };
    // A whole load holds a waiting node per listed var: the large arrays
    // take whole pages that go back to the kept ones when the load ends (the
    // next load, or the value-change memory, takes them again), not to the
    // C library's heap, which would keep them in its top for good.
    template <class T>
    using Array = std::vector<T, qwrPageAllocator<T>>;
    Array<Item> heap_;
    Array<Item> run_;  // the nodes of the block being decoded, in order
    Array<Item> spare_;  // the other half of a sorting pass
    size_t run_pos_ = 0;
    Array<Item> pool_;       // nodes waiting in buckets, and free places
    Array<uint32_t> next_;   // the next of a bucket (or of the free list)
    Array<uint32_t> head_, tail_;
    uint32_t free_ = kNone;
    uint64_t bound_ = 0;  // buckets never reach this many
    uint64_t scan_ = 0;  // buckets before it are empty and take no more nodes
    uint64_t seq_ = 0;
    uint64_t size_ = 0;
};
