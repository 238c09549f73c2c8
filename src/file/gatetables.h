// The tables of a gate-level file and of a computed-type file, kept in the
// per-file reader data:
//
//   dealias, secondary, P2S, primary lists ....... file/gatelists.cpp
//   lookups, defer and primary-var tables, dumps .. file/gatelookup.cpp
//   QZE offset and expression tables .............. file/qzetable.cpp
//
// Vars of a gate-level file are related through the triple (ei, cg, fn) of
// unsigned 32-bit numbers (cg 0xFFFFFFFF: absent): a secondary var and the
// primary var with the same triple belong together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qwaxTypes.h"
#include "file/pooledhash.h"
#include "sys/hash.h"
#include "sys/memory.h"
#include "sys/pool.h"

constexpr uint32_t QWR_GATE_NO_CG = 0xFFFFFFFFu;

// The keyed tables of gate-level files (file/pooledhash.h).
template <class Elem, class Key>
using qwrGateHash = qwrPooledHash<Elem, Key>;

// ---- elements -----------------------------------------------------------------------------

struct qwrDealiasElem {
    void* link;
    int idcode;  // the slave
    int master;
};

// Secondary, primary and defer elements; the P2S element adds its SEQ flag.
struct qwrGateVarElem {
    void* link;
    int idcode;
    uint32_t ei, fn, cg;
};

struct qwrP2SElem {
    void* link;
    int idcode;
    uint32_t ei, fn, cg;
    uint8_t seq;  // 1: an RTL-sequential var
};

struct qwrEiMemberElem {
    void* link;
    int idcode;
    uint32_t fn, cg;
};

struct qwrEiMemberKey {
    static bool Equal(const qwrEiMemberElem& a, const qwrEiMemberElem& b) { return a.fn == b.fn && a.cg == b.cg; }
    static unsigned Hash(const qwrEiMemberElem& k) { return k.fn; }
};
using qwrEiMemberTable = qwrGateHash<qwrEiMemberElem, qwrEiMemberKey>;

struct qwrEiGroupElem {
    void* link;
    uint32_t ei;
    qwrEiMemberTable* members;  // null until the group is loaded
    uint64_t pos;               // file position of the group's block stream
};

struct qwrIdcodeOnly {
    void* link;
    int idcode;
};

// ---- keys ---------------------------------------------------------------------------------

template <class Elem>
struct qwrGateIdKey {
    static bool Equal(const Elem& a, const Elem& b) { return a.idcode == b.idcode; }
    static unsigned Hash(const Elem& k) { return static_cast<unsigned>(k.idcode); }
};
struct qwrPrimaryKey {
    static bool Equal(const qwrGateVarElem& a, const qwrGateVarElem& b) {
        return a.ei == b.ei && a.fn == b.fn && a.cg == b.cg;
    }
    static unsigned Hash(const qwrGateVarElem& k) { return (k.fn * 2u) ^ k.ei; }
};
struct qwrDeferKey {
    static bool Equal(const qwrGateVarElem& a, const qwrGateVarElem& b) { return qwrPrimaryKey::Equal(a, b); }
    static unsigned Hash(const qwrGateVarElem& k) { return k.ei + k.fn; }
};
struct qwrEiKey {
    static bool Equal(const qwrEiGroupElem& a, const qwrEiGroupElem& b) { return a.ei == b.ei; }
    static unsigned Hash(const qwrEiGroupElem& k) { return k.ei; }
};

// ---- the per-file state -------------------------------------------------------------------

struct qwrGateTables {
    qwrGateTables() = default;
    ~qwrGateTables() {
        CleanUpQwaxAccData();
        CleanUpDealiasData();
        ReleaseDeferList();
    }
    qwrGateTables(const qwrGateTables&) = delete;
    qwrGateTables& operator=(const qwrGateTables&) = delete;

    qwrGateHash<qwrDealiasElem, qwrGateIdKey<qwrDealiasElem>> dealias;
    qwrGateHash<qwrGateVarElem, qwrGateIdKey<qwrGateVarElem>> secondary;
    qwrGateHash<qwrP2SElem, qwrGateIdKey<qwrP2SElem>> p2s;
    qwrGateHash<qwrGateVarElem, qwrPrimaryKey> primary;
    qwrGateHash<qwrEiGroupElem, qwrEiKey> ei;
    qwrGateHash<qwrGateVarElem, qwrDeferKey> defer;
    qwrGateHash<qwrIdcodeOnly, qwrGateIdKey<qwrIdcodeOnly>> primary_vars;

    int* defer_list = nullptr;      // the idcodes of the defer table, built once
    uint32_t defer_list_count = 0;
    uint32_t defer_sessions = 0;    // session count at the last build of the defer table
    uint8_t* triggered = nullptr;   // one byte per idcode 0 .. triggered_count - 1
    uint64_t triggered_count = 0;

    // Data bytes of the companions of a file being written that have been
    // entered: ".podat", ".pidat", ".p2s".
    uint64_t po_pos = 0;
    uint64_t pi_pos = 0;
    uint64_t p2s_pos = 0;
    // Bytes of a finished file's batch primary list already entered.
    uint64_t pi_closed_read = 0;
    // Value changes per var and session, recorded at open.
    uint32_t avg_var_vc_count = 0;

    // Each may run twice.
    void CleanUpQwaxAccData();
    void CleanUpDealiasData();
    void ReleaseDeferList();
    // Drops the element table of one ei group.
    static void DropGroup(qwrEiGroupElem& g);
};

// ---- QZE ----------------------------------------------------------------------------------

struct qwrQzeOffsetElem {
    void* link;
    int idcode;
    uint32_t start;   // in bytes from the start of the expression area
    uint32_t length;  // up to the next entry's start (or the area's end)
};

struct qwrQzeExprElem {
    void* link;
    int idcode;
    uint32_t length;
    unsigned char* bytes;  // owned by the reader object
};

struct qwrQzeTables {
    qwrQzeTables() = default;
    ~qwrQzeTables() { CleanUpQZE(); }
    qwrQzeTables(const qwrQzeTables&) = delete;
    qwrQzeTables& operator=(const qwrQzeTables&) = delete;

    uint8_t has_qze = 0;
    uint64_t count = 0;          // entries of the offset table
    int offset_fd = -1;
    uint64_t offset_off = 0;
    int expr_fd = -1;
    uint64_t expr_off = 0;
    uint64_t expr_size = 0;      // bytes of the expression area
    qwrGateHash<qwrQzeOffsetElem, qwrGateIdKey<qwrQzeOffsetElem>> offsets;
    qwrGateHash<qwrQzeExprElem, qwrGateIdKey<qwrQzeExprElem>> exprs;

    // The pools, hashes and descriptors; the cached expression bytes too,
    // since nothing else would give them back.
    void CleanUpQZE();
};
