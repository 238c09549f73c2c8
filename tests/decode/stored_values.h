// Test helpers of the bus-style decoders: the stored values of a decoded
// block read through its layout, and host-order words as stored bytes.
#pragma once

#include <cstring>
#include <initializer_list>
#include <ostream>
#include <vector>

#include "decode_fixture.h"

namespace dectest {

// The elements of a decoded bus-style block: time, the e stored value bytes.
struct Stored {
    uint64_t t;
    Bytes v;
    bool operator==(const Stored& o) const { return t == o.t && v == o.v; }
};
inline std::ostream& operator<<(std::ostream& os, const Stored& s) {
    os << "{t=" << s.t << " v=";
    for (uint8_t b : s.v) os << std::hex << int(b) << ",";
    return os << std::dec << "}";
}

inline std::vector<Stored> StoredValues(const qwrVCMemHdr* b, uint64_t e) {
    std::vector<Stored> out;
    const qwrVCMemLayout L = qwrVCMemComputeLayout(b, e);
    EXPECT_TRUE(L.ok);
    if (!L.ok) return out;
    const unsigned char* d = qwrVCMemData(b);
    for (uint32_t i = 0; i < b->vc_elem_count; ++i) {
        const unsigned char* x = d + L.xtag_off + uint64_t{i} * L.time_width;
        // A stored time is a delta from the block's base time (0 in the
        // blocks decoded for a node).
        const uint64_t dt = L.time_width == 8  ? (uint64_t{qwrVCLoad32(x)} << 32) | qwrVCLoad32(x + 4)
                           : L.time_width == 2 ? qwrVCLoad16(x)
                                               : qwrVCLoad32(x);
        const uint64_t t = U64(b->base_xtag) + dt;
        const unsigned char* v = d + L.val_off + i * e;
        out.push_back(Stored{t, Bytes(v, v + e)});
    }
    return out;
}

// Host-order words as stored bytes.
inline Bytes Words(std::initializer_list<uint32_t> w) {
    Bytes out;
    for (uint32_t x : w) {
        unsigned char b[4];
        std::memcpy(b, &x, 4);
        out.insert(out.end(), b, b + 4);
    }
    return out;
}
inline Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace dectest
