// The in-core execution trace of a 1.x reader object: one time node per
// distinct time of the trace, doubly linked in time order, and under each the
// exe nodes of that time, doubly linked in ascending sequence number. Shared
// by the reader of the trace chunks (load/v1exe.cpp) and the navigation
// calls (traverse/v1exenav.cpp).
//
// Links to time nodes are tagged words: the node's address with its kind in
// the low two bits (QWR_TN32: the time's low word only, QWR_TN64: both
// words), 0 for none. A node's kind follows the chunk it was made from, so a
// 64-bit node may hold a time below 2^32.
#pragma once

#include <cstdint>

#include "qwaxTypes.h"

struct qwrExeNode;
struct qwrObjData;
class qwrRealObject;

constexpr uintptr_t QWR_TN32 = 1;
constexpr uintptr_t QWR_TN64 = 2;
constexpr uintptr_t QWR_TN_KIND = 3;

struct qwrTimeNodeHead {
    uintptr_t earlier;   // tagged
    uintptr_t later;     // tagged
    qwrExeNode* first;   // lowest sequence number
    qwrExeNode* last;    // highest sequence number
    uint16_t count;      // exe nodes (wraps past 65,535)
};
struct qwrTimeNode32 : qwrTimeNodeHead {
    uint32_t time;
};
struct qwrTimeNode64 : qwrTimeNodeHead {
    uint32_t time_h;
    uint32_t time_l;
};

struct qwrExeNode {
    qwrExeNode* earlier;
    qwrExeNode* later;
    uintptr_t owner;     // the time node, tagged
    uint32_t line;
    uint32_t seq;
    uint8_t type;
    const char* file;    // interned; never null
    const char* scope;   // interned; null when empty in the file
    const char* arg;     // interned; null when empty in the file
};

// An entry of the index over the time nodes: pos 1 is the latest node, k
// the k-th counting back from it.
struct qwrFixedCTN {
    uint32_t pos;
    uintptr_t node;  // tagged
};

namespace qwrexe {

inline qwrTimeNodeHead* Node(uintptr_t t) { return reinterpret_cast<qwrTimeNodeHead*>(t & ~QWR_TN_KIND); }
inline uintptr_t Kind(uintptr_t t) { return t & QWR_TN_KIND; }
// The time of a node as {high, low}: (0, low) for a 32-bit node.
inline uint64_t Time(uintptr_t t) {
    if (Kind(t) == QWR_TN64) {
        const auto* n = static_cast<const qwrTimeNode64*>(Node(t));
        return (uint64_t{n->time_h} << 32) | n->time_l;
    }
    return static_cast<const qwrTimeNode32*>(Node(t))->time;
}
inline uintptr_t Earlier(uintptr_t t) { return t ? Node(t)->earlier : 0; }
inline uintptr_t Later(uintptr_t t) { return t ? Node(t)->later : 0; }
inline uint64_t Distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace qwrexe

namespace qwrv1 {

// Reads the trace on from where the last read stopped, under the 1.x sync
// lock, and moves the stop record to the newest event: 1, or 0 when a record
// could not be kept.
char ReadTrace(qwrRealObject* o);
// The first read of a 1.x object's trace (readExe, with its refresh), once
// its trees are read (the slot of id 0 exists with a chain); nothing on
// later calls.
void ReadTraceAtOpen(qwrRealObject* o);

}  // namespace qwrv1
