// What the packed-member tests share: the values qwaxgen writes for packed
// top vars, a brute force over them (one member value change at the first
// top change and at every later top change whose member bytes differ), a
// handle walk, and a file of two packed top vars in two sessions.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file/qwrVar.h"
#include "load/record_file.h"
#include "qwrVCIterOne.h"

namespace packedtest {

using namespace recordtest;

struct TopVC {
    uint64_t t;
    Bytes v;  // one byte per bit, position 0 first
};

struct MemberVC {
    uint64_t t;
    Bytes v;
    bool operator==(const MemberVC& o) const { return t == o.t && v == o.v; }
};
inline std::ostream& operator<<(std::ostream& os, const MemberVC& m) {
    os << "{" << m.t << ":";
    for (uint8_t b : m.v) os << int(b);
    return os << "}";
}

inline std::vector<MemberVC> Brute(const std::vector<TopVC>& top, uint32_t off, uint32_t size) {
    std::vector<MemberVC> out;
    for (const TopVC& c : top) {
        Bytes m(c.v.begin() + off, c.v.begin() + off + size);
        if (out.empty() || out.back().v != m) out.push_back({c.t, m});
    }
    return out;
}

inline std::vector<MemberVC> Walk(qwrVCIterOne* h, uint32_t size) {
    std::vector<MemberVC> out;
    if (!h) return out;
    do {
        qwaxXTag t{0, 0};
        unsigned char* v = nullptr;
        if (h->qwrGetXTag(&t) != 0 || h->qwrGetVC(&v) != 0 || !v) break;
        out.push_back({U64(t), Bytes(v, v + size)});
    } while (out.size() < 100000 && h->qwrGotoNextVC() == 0);
    return out;
}

// Values of a top var of `bits` bits: each change flips a few positions,
// some changes touch only the low half.
inline std::vector<TopVC> MakeChanges(uint32_t bits, uint64_t t0, uint64_t step, int count, uint32_t seed) {
    std::vector<TopVC> out;
    Bytes v(bits, 0);
    uint32_t x = seed;
    for (int i = 0; i < count; ++i) {
        x = x * 1103515245u + 12345u;
        const uint32_t lo = (i % 3 == 2) ? bits / 2 : 0;  // every third change stays in the low half
        const uint32_t p = lo + (x >> 8) % (bits - lo);
        v[p] = static_cast<uint8_t>((v[p] + 1 + (x >> 20) % 3) % 4);
        if (i % 5 == 4) v[(p + 1) % bits] ^= 1;
        out.push_back({t0 + step * static_cast<uint64_t>(i), v});
    }
    return out;
}

inline VcRun Run(uint32_t bits, const std::vector<TopVC>& vcs, size_t from, size_t to) {
    std::vector<VcChange> ch;
    for (size_t i = from; i < to; ++i) ch.push_back(BusValue(vcs[i].t, vcs[i].v));
    return BusRun(kPatBus, bits, ch);
}

// A file with packed top vars 1 (16 bits) and 2 (8 bits), each in two
// sessions (so a later node's first value is compared with the earlier
// node's last), opened and both top vars loaded.
struct PackedFile {
    StreamFile f{3};
    std::vector<TopVC> w1, w2;

    void Build(uint64_t t0 = 10) {
        f.Tree({}, [](TreeBuilder& t) {
            t.var("p1", kVarWire, 1, 15, 0);
            t.var("p2", kVarWire, 2, 7, 0);
        });
        w1 = MakeChanges(16, t0, 7, 40, 1);
        w2 = MakeChanges(8, t0 + 3, 11, 30, 2);
        f.vc().begin_session(0, t0 + 150);
        f.vc().add_node(1, {{Run(16, w1, 0, 20)}});
        f.vc().add_node(2, {{Run(8, w2, 0, 12)}});
        f.vc().end_session();
        f.vc().begin_session(t0 + 150, t0 + 1000);
        f.vc().add_node(1, {{Run(16, w1, 20, 40)}});
        f.vc().add_node(2, {{Run(8, w2, 12, 30)}});
        f.vc().end_session();
    }
    void Open(VCCTNRType kind) {
        f.Open(kind);
        ASSERT_EQ(f.Load({1, 2}), 0);
    }
    qwrRealObject* obj() { return f.obj(); }
};

}  // namespace packedtest
