// Value changes as a client reads them: a new iterator walks a var from its
// first change on; the change under an iterator and the walks from it; the
// lookups by time in a var's list of changes. Header-only: only tests that
// link the library include it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qwrObject.h"
#include "qwrVCIterOne.h"

namespace qwrtest {

// A time as the two 32-bit halves of a time tag, and back.
inline qwaxXTag Tag(uint64_t t) { return qwaxXTag{static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t)}; }
inline uint64_t Time(const qwaxXTag& t) { return (uint64_t{t.H} << 32) | t.L; }

// One value change: time and the value's bytes.
struct VCChange {
    uint64_t t = 0;
    std::vector<uint8_t> v;
    bool operator==(const VCChange&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const VCChange& c) {
    os << "{" << c.t << ":";
    for (uint8_t b : c.v) os << ' ' << int(b);
    return os << "}";
}

// The var's changes from the first on, at most limit + 1 of them (one more
// than expected shows a walk that does not stop).
// The changes from the iterator's current one on (value bytes: n of each).
inline std::vector<VCChange> WalkOn(qwrVCIterOne* h, unsigned n, size_t limit) {
    std::vector<VCChange> out;
    if (h == nullptr) return out;
    do {
        qwaxXTag t{0, 0};
        unsigned char* v = nullptr;
        if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&v) != 0 || v == nullptr) break;
        out.push_back(VCChange{Time(t), std::vector<uint8_t>(v, v + n)});
    } while (out.size() <= limit && h->qwrGotoNextVC() == 0);
    return out;
}

// The change under the iterator (value bytes: n); a failed read of its time
// or value fails the test, and a missing value reads as no bytes.
inline VCChange Current(qwrVCIterOne* h, unsigned n) {
    qwaxXTag t{0, 0};
    unsigned char* v = nullptr;
    EXPECT_EQ(h->qwrGetXTag(&t), 0);
    EXPECT_EQ(h->qwrGetVC(&v), 0);
    return VCChange{Time(t), v ? std::vector<uint8_t>(v, v + n) : std::vector<uint8_t>{}};
}

// The changes from the iterator's current one on, read with Current: forward
// to the last, or backward to the first (then put in time order). At most
// cap + 1 of them.
inline std::vector<VCChange> Forward(qwrVCIterOne* h, unsigned n, size_t cap) {
    std::vector<VCChange> out;
    do out.push_back(Current(h, n));
    while (out.size() <= cap && h->qwrGotoNextVC() == 0);
    return out;
}
inline std::vector<VCChange> Backward(qwrVCIterOne* h, unsigned n, size_t cap) {
    std::vector<VCChange> out;
    do out.push_back(Current(h, n));
    while (out.size() <= cap && h->qwrGotoPrevVC() == 0);
    std::reverse(out.begin(), out.end());
    return out;
}

// One change of a var whose values a handle gives as texts (string vars):
// time and text. Current/Forward/Backward read them as the byte forms do.
struct TextChange {
    uint64_t t = 0;
    std::string s;
    bool operator==(const TextChange&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const TextChange& c) { return os << "{" << c.t << ":\"" << c.s << "\"}"; }

// The text under the iterator; a failed read of its time or value fails the
// test, and a missing text reads as "<null>".
inline TextChange CurrentText(qwrVCIterOne* h) {
    qwaxXTag t{0, 0};
    unsigned char* v = nullptr;
    EXPECT_EQ(h->qwrGetXTag(&t), 0);
    EXPECT_EQ(h->qwrGetVC(&v), 0);
    return TextChange{Time(t), v ? std::string(reinterpret_cast<const char*>(v)) : std::string("<null>")};
}
inline std::vector<TextChange> ForwardText(qwrVCIterOne* h, size_t cap) {
    std::vector<TextChange> out;
    do out.push_back(CurrentText(h));
    while (out.size() <= cap && h->qwrGotoNextVC() == 0);
    return out;
}
inline std::vector<TextChange> BackwardText(qwrVCIterOne* h, size_t cap) {
    std::vector<TextChange> out;
    do out.push_back(CurrentText(h));
    while (out.size() <= cap && h->qwrGotoPrevVC() == 0);
    std::reverse(out.begin(), out.end());
    return out;
}

// Lookups in a var's changes (of either kind), in time order: the index of the last change at
// or before t (-1: none), the number of changes at t, and the index of the
// last change at the time of change k.
template <class C>
inline int64_t FloorIndex(const std::vector<C>& all, uint64_t t) {
    auto it = std::upper_bound(all.begin(), all.end(), t, [](uint64_t v, const C& c) { return v < c.t; });
    return (it - all.begin()) - 1;
}
template <class C>
inline int CountAt(const std::vector<C>& all, uint64_t t) {
    const auto lo = std::lower_bound(all.begin(), all.end(), t, [](const C& c, uint64_t v) { return c.t < v; });
    const auto hi = std::upper_bound(lo, all.end(), t, [](uint64_t v, const C& c) { return v < c.t; });
    return static_cast<int>(hi - lo);
}
template <class C>
inline int64_t LastAtTime(const std::vector<C>& all, int64_t k) {
    while (k + 1 < static_cast<int64_t>(all.size()) && all[k + 1].t == all[k].t) ++k;
    return k;
}

// A var's changes in time order (All: the list, or a reference to one) and
// those lookups over them.
template <class All>
struct ChangeLookup {
    All all;
    int64_t floor(uint64_t t) const { return FloorIndex(all, t); }
    int count_at(uint64_t t) const { return CountAt(all, t); }
    int64_t last_at(int64_t k) const { return LastAtTime(all, k); }
};

// Jump targets around each of a var's changes, added to x: the change's
// time, one before and one after, and a time drawn from rng inside the gap
// to the next change where there is one.
inline void AddTargetsAround(std::vector<uint64_t>& x, const std::vector<VCChange>& all, std::mt19937_64& rng) {
    for (size_t i = 0; i < all.size(); ++i) {
        const uint64_t t = all[i].t;
        x.push_back(t);
        if (t > 0) x.push_back(t - 1);
        x.push_back(t + 1);
        if (i + 1 < all.size() && all[i + 1].t > t + 2) x.push_back(t + 1 + rng() % (all[i + 1].t - t - 1));
    }
}

// What a run of jumps is checked for beyond where each lands. The range
// [lo, hi] is where a jump may land (a window or the file's range); a jump
// outside it, or before the var's first change, is refused.
struct JumpRules {
    uint64_t lo = 0;
    uint64_t hi = std::numeric_limits<uint64_t>::max();
    bool refused_stays = false;              // a refused jump leaves the iterator on its change
    std::optional<int> outside_count;        // the glitch count a jump outside [lo, hi] leaves
    std::optional<int> before_first_count;   // the glitch count a jump before the first change leaves
    bool clamp_to_lo = false;                // a change before lo reads at lo (a window's start)
    bool tag_reads_back = false;             // the target reads back as itself or the landing time

    static JumpRules In(uint64_t lo, uint64_t hi) {
        JumpRules r;
        r.lo = lo;
        r.hi = hi;
        return r;
    }
    JumpRules stays() const { JumpRules r = *this; r.refused_stays = true; return r; }
    JumpRules counts(std::optional<int> outside, std::optional<int> before_first) const {
        JumpRules r = *this;
        r.outside_count = outside;
        r.before_first_count = before_first;
        return r;
    }
    JumpRules clamped() const { JumpRules r = *this; r.clamp_to_lo = true; return r; }
    JumpRules tag_back() const { JumpRules r = *this; r.tag_reads_back = true; return r; }
};

// Jumps of h (value bytes: n) to each time of xs, in turn, against the var's
// changes in time order: a jump that lands reads the last change at or before
// the target and counts the changes at that change's time.
inline void CheckJumps(qwrVCIterOne* h, unsigned n, const std::vector<VCChange>& all, const std::vector<uint64_t>& xs,
                       const JumpRules& r) {
    for (uint64_t x : xs) {
        SCOPED_TRACE("jump to " + std::to_string(x));
        VCChange before;
        if (r.refused_stays) before = Current(h, n);
        qwaxXTag t = Tag(x);
        int g = -5;
        const qwaxRC rc = h->qwrGotoXTag(&t, &g);
        const bool outside = x < r.lo || x > r.hi;
        const int64_t f = outside ? -1 : FloorIndex(all, x);
        if (f < 0) {
            EXPECT_EQ(rc, -1);
            const std::optional<int>& count = outside ? r.outside_count : r.before_first_count;
            if (count) {
                EXPECT_EQ(g, *count);
            }
            if (r.refused_stays) {
                EXPECT_EQ(Current(h, n), before) << "a refused jump leaves the iterator";
            }
            continue;
        }
        ASSERT_EQ(rc, 0);
        const VCChange& c = all[static_cast<size_t>(LastAtTime(all, f))];
        EXPECT_EQ(g, CountAt(all, all[static_cast<size_t>(f)].t));
        const VCChange seen{r.clamp_to_lo ? std::max(c.t, r.lo) : c.t, c.v};
        EXPECT_EQ(Current(h, n), seen);
        if (r.tag_reads_back) {
            EXPECT_TRUE(Time(t) == x || Time(t) == all[static_cast<size_t>(f)].t) << Time(t);
        }
    }
}

// Jump targets around the changes all (in time order), inside [lo, hi]:
// both ends and those of AddTargetsAround, shuffled.
inline std::vector<uint64_t> JumpTargets(const std::vector<VCChange>& all, uint64_t lo, uint64_t hi,
                                         std::mt19937_64& rng) {
    std::vector<uint64_t> x = {lo, hi};
    AddTargetsAround(x, all, rng);
    x.erase(std::remove_if(x.begin(), x.end(), [&](uint64_t v) { return v < lo || v > hi; }), x.end());
    std::shuffle(x.begin(), x.end(), rng);
    return x;
}

// Closes a reader object when its scope ends, also when a failed assertion
// returns early.
template <class Obj>
struct Closer {
    Obj* obj;
    ~Closer() {
        if (obj != nullptr) obj->qwrClose();
    }
};

// The walks of h (value bytes: n) over a var's changes in time order:
// backward from the last change first (a load on demand has decoded nothing
// yet), then forward; each end refuses to go on and stays on its change.
inline void CheckBothWays(qwrVCIterOne* h, unsigned n, const std::vector<VCChange>& all) {
    const size_t cap = all.size() + 2;
    ASSERT_EQ(h->qwrGotoTheLastVC(), 0);
    EXPECT_EQ(Backward(h, n, cap), all) << "backward";
    EXPECT_EQ(h->qwrGotoPrevVC(), -1);
    EXPECT_EQ(Current(h, n), all.front());
    EXPECT_EQ(Forward(h, n, cap), all) << "forward";
    EXPECT_EQ(h->qwrGotoNextVC(), -1);
    EXPECT_EQ(Current(h, n), all.back());
}

// A new iterator h stands on the first change; each step forward lands on
// the last change of the next time, and the glitch number counts the
// changes at that time.
inline void CheckGlitchSteps(qwrVCIterOne* h, unsigned n, const std::vector<VCChange>& all) {
    EXPECT_EQ(Current(h, n), all.front()) << "a new iterator stands on the first change";
    size_t k = 0;
    while (true) {
        int g = -5;
        ASSERT_EQ(h->qwrGetGlitchNum(&g), 0);
        const int64_t last = LastAtTime(all, static_cast<int64_t>(k));
        EXPECT_EQ(g, CountAt(all, all[k].t)) << "at " << all[k].t;
        EXPECT_EQ(Current(h, n), all[static_cast<size_t>(last)]) << "the count ends on the last change of its time";
        k = static_cast<size_t>(last) + 1;
        if (h->qwrGotoNextVC() != 0) break;
        ASSERT_LT(k, all.size());
    }
    EXPECT_EQ(k, all.size());
}

// The bits off..off+size-1 of a var's changes (one byte per bit): a change
// wherever they differ from their value before (the first change always).
inline std::vector<VCChange> CutBits(const std::vector<VCChange>& all, uint32_t off, uint32_t size) {
    std::vector<VCChange> out;
    for (const VCChange& c : all) {
        std::vector<uint8_t> v(c.v.begin() + off, c.v.begin() + off + size);
        if (out.empty() || out.back().v != v) out.push_back(VCChange{c.t, std::move(v)});
    }
    return out;
}

// The time range h gives: the times of the var's first and last changes.
inline void CheckTimeRange(qwrVCIterOne* h, const std::vector<VCChange>& all) {
    qwaxXTag lo{0, 0}, hi{0, 0};
    ASSERT_EQ(h->qwrGetMinXTag(&lo), 0);
    ASSERT_EQ(h->qwrGetMaxXTag(&hi), 0);
    EXPECT_EQ(Time(lo), all.front().t);
    EXPECT_EQ(Time(hi), all.back().t);
}

// Every iterator operation on the handles make() gives, against all (values
// of n bytes, in time order): both walks, the glitch steps, the time range
// and jumps inside the file's range [lo, hi].
inline void CheckWalks(const std::function<qwrVCIterOne*()>& make, const std::vector<VCChange>& all, unsigned n,
                       uint64_t lo, uint64_t hi, std::mt19937_64& rng) {
    ASSERT_FALSE(all.empty());
    {
        qwrVCIterOne* h = make();
        ASSERT_NE(h, nullptr);
        ASSERT_NO_FATAL_FAILURE(CheckBothWays(h, n, all));
        h->qwrFree();
    }
    {
        qwrVCIterOne* h = make();
        ASSERT_NE(h, nullptr);
        ASSERT_NO_FATAL_FAILURE(CheckGlitchSteps(h, n, all));
        h->qwrFree();
    }
    {
        qwrVCIterOne* h = make();
        ASSERT_NE(h, nullptr);
        qwaxXTag a{0, 0}, b{0, 0};
        ASSERT_EQ(h->qwrGetMinXTag(&a), 0);
        ASSERT_EQ(h->qwrGetMaxXTag(&b), 0);
        EXPECT_EQ(Time(a), all.front().t);
        // The close of the var's last node from format 2.3 on: a member's
        // nodes are its top var's, which may close after the member's last
        // change.
        EXPECT_GE(Time(b), all.back().t);
        EXPECT_LE(Time(b), hi);
        h->qwrFree();
    }
    {
        qwrVCIterOne* h = make();
        ASSERT_NE(h, nullptr);
        ASSERT_NO_FATAL_FAILURE(CheckJumps(h, n, all, JumpTargets(all, lo, hi, rng), JumpRules().stays().counts(0, 0)));
        h->qwrFree();
    }
}

// The walks of a new iterator h under a view window [ws, we] (within the
// file's range), against all of the var's changes. Forward: a run of the
// changes that ends on the last one in the window and starts no later than
// the one holding at its start; times before the window read as its start.
// Backward from there: down to the last change before the window's start
// (it reads as the start), which refuses to go on.
inline void CheckWindowWalk(qwrVCIterOne* h, unsigned n, const std::vector<VCChange>& all, uint64_t ws, uint64_t we) {
    const size_t cap = all.size() + 2;
    const int64_t e = FloorIndex(all, we);  // the last change a walk reaches
    const int64_t f = FloorIndex(all, ws);  // the change that holds at the window's start
    auto seen = [&](const VCChange& c) { return VCChange{std::max(c.t, ws), c.v}; };
    if (e < 0) return;  // every change after the window: nothing to show
    const std::vector<VCChange> got = Forward(h, n, cap);
    ASSERT_FALSE(got.empty());
    ASSERT_LE(got.size(), static_cast<size_t>(e + 1)) << "changes after the window's close";
    const int64_t s = e + 1 - static_cast<int64_t>(got.size());
    EXPECT_LE(s, std::max<int64_t>(f, 0)) << "the change at the window's start is missing";
    for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], seen(all[static_cast<size_t>(s) + k])) << k;
    EXPECT_EQ(h->qwrGotoNextVC(), -1);
    EXPECT_EQ(Current(h, n), seen(all[static_cast<size_t>(e)]));
    int64_t b = 0;
    for (int64_t k = 0; k < static_cast<int64_t>(all.size()); ++k)
        if (all[static_cast<size_t>(k)].t < ws) b = k;
    const std::vector<VCChange> back = Backward(h, n, cap);
    if (b >= s) {
        ASSERT_EQ(back.size(), static_cast<size_t>(e - b + 1)) << "backward";
        for (size_t k = 0; k < back.size(); ++k) EXPECT_EQ(back[k], seen(all[static_cast<size_t>(b) + k])) << k;
    }
}

// The walks of a new iterator h over a text var's changes in time order:
// forward, then backward, each end refusing to go on; then jumps at, one
// before and one after each change (none before the first).
inline void CheckTextWalks(qwrVCIterOne* h, const std::vector<TextChange>& want) {
    ASSERT_NE(h, nullptr);
    ASSERT_FALSE(want.empty());
    const size_t cap = want.size() + 2;
    EXPECT_EQ(ForwardText(h, cap), want) << "forward";
    EXPECT_EQ(h->qwrGotoNextVC(), -1);
    EXPECT_EQ(BackwardText(h, cap), want) << "backward";
    EXPECT_EQ(h->qwrGotoPrevVC(), -1);
    std::vector<uint64_t> xs;
    for (const TextChange& c : want) {
        xs.push_back(c.t);
        xs.push_back(c.t + 1);
        if (c.t > want.front().t) xs.push_back(c.t - 1);
    }
    for (uint64_t x : xs) {
        SCOPED_TRACE("jump to " + std::to_string(x));
        qwaxXTag t = Tag(x);
        int g = -5;
        ASSERT_EQ(h->qwrGotoXTag(&t, &g), 0);
        const int64_t fl = FloorIndex(want, x);
        ASSERT_GE(fl, 0);
        EXPECT_EQ(g, CountAt(want, want[static_cast<size_t>(fl)].t));
        EXPECT_EQ(CurrentText(h), want[static_cast<size_t>(LastAtTime(want, fl))]);
    }
}

inline std::vector<VCChange> WalkChanges(qwrObject* obj, int idcode, size_t limit) {
    qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(idcode);
    if (h == nullptr) return {};
    std::vector<VCChange> out = WalkOn(h, h->qwrGetByteCount(), limit);
    h->qwrFree();
    return out;
}

// One change of a var whose values are one byte (a scalar): time and value.
struct ByteChange {
    uint64_t t;
    uint8_t v;
    bool operator==(const ByteChange&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const ByteChange& c) {
    return os << "{" << c.t << "," << int(c.v) << "}";
}

// The first byte of each value of the var's changes, as WalkChanges reads them.
inline std::vector<ByteChange> WalkByteChanges(qwrObject* obj, int idcode, size_t limit) {
    std::vector<ByteChange> out;
    for (const VCChange& c : WalkChanges(obj, idcode, limit))
        out.push_back(ByteChange{c.t, c.v.empty() ? uint8_t{0} : c.v[0]});
    return out;
}

// An a/b value of n bits as the reader hands it out: one byte per bit, the
// highest bit first; 0/1 from the a plane, 2 (a set) and 3 (a clear) where
// the b plane is set.
inline std::vector<uint8_t> UnpackedAB(uint32_t n, const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    std::vector<uint8_t> out(n);
    for (uint32_t j = 0; j < n; ++j) {
        const uint32_t av = (a[j / 32] >> (j % 32)) & 1, bv = (b[j / 32] >> (j % 32)) & 1;
        out[n - 1 - j] = static_cast<uint8_t>(bv ? (av ? 2 : 3) : av);
    }
    return out;
}

}  // namespace qwrtest
