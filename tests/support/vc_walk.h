// Value changes as a client reads them: a new iterator walks a var from its
// first change on. Header-only: only tests that link the library include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "qwrObject.h"
#include "qwrVCIterOne.h"

namespace qwrtest {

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
        out.push_back(VCChange{(uint64_t{t.H} << 32) | t.L, std::vector<uint8_t>(v, v + n)});
    } while (out.size() <= limit && h->qwrGotoNextVC() == 0);
    return out;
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
