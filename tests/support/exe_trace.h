// The execution trace of a 1.x file as tests write and read it: events as
// written, the file of one tree whose slot of id 0 carries the trace's chain
// (written by qwaxgen), and the trace as a client walks it through the
// navigation calls and as the time nodes hold it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <optional>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "load/objdata.h"
#include "load/qwrRealObject.h"
#include "load/v1exe.h"
#include "qwaxgen_file1x.h"
#include "qwaxgen_vc1x.h"
#include "qwaxgen_vc1x_forms.h"

namespace exetrace {

using namespace qwaxgen;

struct Ev {
    uint64_t t = 0;
    uint32_t seq = 1;
    uint8_t type = 0;
    uint32_t line = 0;
    std::string file, scope, arg;
    bool operator==(const Ev&) const = default;
    bool operator<(const Ev& o) const { return std::tie(t, seq) < std::tie(o.t, o.seq); }
};
inline void PrintTo(const Ev& e, std::ostream* os) {
    *os << "(" << e.t << " #" << e.seq << " type " << int{e.type} << " line " << e.line << " " << e.file << "|"
        << e.scope << "|" << e.arg << ")";
}

// A record as written; repeat: no line field (the record before's line).
inline ExeRec1x Rec(const Ev& e, bool repeat = false) {
    ExeRec1x r;
    r.time = e.t;
    r.seq = e.seq;
    r.type = e.type;
    if (!repeat) r.line = e.line;
    r.file = e.file;
    r.scope = e.scope;
    r.arg = e.arg;
    return r;
}
inline ExeSeg1x Seg(const std::vector<Ev>& newestFirst) {
    ExeSeg1x s;
    for (const Ev& e : newestFirst) s.recs.push_back(Rec(e));
    return s;
}

struct TraceForm {
    uint32_t order = kHostOrder;
    unsigned minor = 7;
    uint8_t status = 0;
    uint8_t sync = 0;
    uint16_t mdf = 0;
    uint16_t max_str = 3;  // hold buffer of (max_str + 1) * 64 bytes
    bool compressed = false;
    bool high_mem = false;
    bool unfinished = false;  // the last block unmapped at the end of the value changes
    // The value changes and the block maps padded to this many bytes (0:
    // not padded), so that the areas after them stay in place while the
    // file grows.
    uint64_t vc_area = 0;
};

// One tree with var 1 (no value changes); the trace's chain at trace.
inline File1x TraceFile(const TraceForm& s, const VcData1x& vc, uint64_t trace) {
    File1x f(s.order, s.minor);
    auto& p = f.header().part();
    if (s.minor >= 7) {
        p.set(v1_hdr::unique_var_count, 2).set(v1_hdr::file_status, s.status).set(v1_hdr::sync_control, s.sync);
        p.set(v1_hdr::mdf_count, s.mdf).set(v1_hdr::max_str_base_no, s.max_str);
        p.set(v1_hdr::high_mem_logvd, s.high_mem ? 1 : 0);
    } else {
        p.set(v1_old::unique_var_count, 2).set(v1_old::file_status, s.status).set(v1_old::sync_control, s.sync);
        p.set(v1_old::mdf_count, s.mdf).set(v1_old::max_str_base_no, s.max_str);
        p.set(v1_old::high_mem_logvd, s.high_mem ? 1 : 0);
    }
    Tree1x t = f.tree();
    t.scope(0, "top");
    if (s.minor >= 6)
        t.var_c(2, 1, 1, std::nullopt, std::nullopt, "v");
    else if (s.minor >= 4)
        t.var_b(2, 1, 1, std::nullopt, std::nullopt, "v");
    else
        t.var_a(2, 1, 1, std::nullopt, std::nullopt, "v");
    t.upscope();
    std::vector<uint32_t> high;
    if (s.high_mem) high = {static_cast<uint32_t>(trace >> 32), 0};
    f.add_tree(TreeData1x{t.records(), 2, {static_cast<uint32_t>(trace), 0}, high, 0, {}, {}});
    if (s.unfinished) {
        const uint64_t end = vc.place_unfinished(f, s.compressed);
        if (s.minor >= 7)
            p.set(v1_hdr::end_vc_off, end);
        else
            p.set(v1_old::end_vc_off, end);
    } else {
        vc.place(f, s.compressed);
    }
    if (s.vc_area != 0) {
        const uint64_t header = s.minor >= 7 ? 272 : 256, mapSize = s.minor >= 7 ? 4096 : 2048;
        const uint64_t mapped = s.unfinished ? vc.size() / vc.block_size() : vc.block_count();
        const uint64_t maps = std::max<uint64_t>(1, (mapped + 254) / 255);
        const uint64_t used = f.add_vc_bytes({}) - header + maps * mapSize;
        if (used > s.vc_area) throw std::runtime_error("exe trace: the value changes pass their padded area");
        (void)f.add_vc_bytes(Bytes(s.vc_area - used, 0));
    }
    return f;
}

inline std::string Text(const char* p) { return p ? p : ""; }
inline uint64_t V64(const uint2& v) { return (uint64_t{v.H} << 32) | v.L; }
inline uint2 U2(uint64_t v) { return uint2{static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v)}; }
inline qwrPliTimeDir Dir(int d) { return static_cast<qwrPliTimeDir>(d); }

inline Ev Current(qwrRealObject* o) {
    Ev e;
    const uint2* t = o->getCurrTime();
    e.t = t ? V64(*t) : ~uint64_t{0};
    e.seq = o->getCurrExeSeqNo();
    e.type = o->getCurrExeType();
    e.line = o->getCurrLineNo();
    e.file = Text(o->getCurrFileName());
    e.scope = Text(o->getCurrScopeHierName());
    e.arg = Text(o->getCurrArgVal());
    // Empty texts of the file are absent (null) but for the file name.
    EXPECT_NE(o->getCurrFileName(), nullptr);
    return e;
}

// Every event from the first on: the events of a time by their steps, the
// next time by the query after it.
inline std::vector<Ev> Forward(qwrRealObject* o) {
    std::vector<Ev> out;
    if (!o->ckExeEvtExistence()) return out;
    o->gotoBeginExeNode();
    EXPECT_EQ(o->isBeginExeNode(), 1);
    for (size_t guard = 0; guard < 1000000; ++guard) {
        do out.push_back(Current(o));
        while (o->gotoNextExeNode());
        uint2 after = U2(out.back().t + 1);
        const uint2* next = o->queryExeEvtHappenedTime(&after, Dir(1));
        if (next == nullptr) {
            EXPECT_EQ(o->isEndExeNode(), 1);
            break;
        }
        EXPECT_EQ(o->isEndExeNode(), 0);
        uint2 at = *next;
        if (!o->gotoTimeNode(&at)) {
            ADD_FAILURE() << "no time node at " << V64(at);
            break;
        }
    }
    return out;
}

// The same from the last event back, in ascending order.
inline std::vector<Ev> Backward(qwrRealObject* o) {
    std::vector<Ev> out;
    if (!o->ckExeEvtExistence()) return out;
    o->gotoEndExeNode();
    EXPECT_EQ(o->isEndExeNode(), 1);
    for (size_t guard = 0; guard < 1000000; ++guard) {
        do out.push_back(Current(o));
        while (o->gotoPrevExeNode());
        if (out.back().t == 0) break;
        uint2 before = U2(out.back().t - 1);
        const uint2* prev = o->queryExeEvtHappenedTime(&before, Dir(0));
        if (prev == nullptr) break;
        uint2 at = *prev;
        if (!o->gotoTimeNode(&at)) {
            ADD_FAILURE() << "no time node at " << V64(at);
            break;
        }
        o->gotoLastExeNode();
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// Every event as the time nodes hold them, from the earliest.
inline std::vector<Ev> Stored(qwrRealObject* o) {
    std::vector<Ev> out;
    for (uintptr_t t = o->obj_data->tn_earliest; t != 0; t = qwrexe::Later(t))
        for (const qwrExeNode* e = qwrexe::Node(t)->first; e; e = e->later)
            out.push_back({qwrexe::Time(t), e->seq, e->type, e->line, e->file, Text(e->scope), Text(e->arg)});
    return out;
}

// The trace's time nodes from the earliest: times rise, every node holds
// events of rising sequence numbers and the links agree both ways.
inline size_t CheckNodes(qwrRealObject* o) {
    const qwrObjData* od = o->obj_data;
    size_t n = 0;
    uintptr_t prev = 0;
    for (uintptr_t t = od->tn_earliest; t != 0; t = qwrexe::Later(t), ++n) {
        const qwrTimeNodeHead* h = qwrexe::Node(t);
        EXPECT_EQ(h->earlier, prev);
        if (prev) {
            EXPECT_LT(qwrexe::Time(prev), qwrexe::Time(t));
        }
        EXPECT_NE(h->first, nullptr);
        for (const qwrExeNode* e = h->first; e; e = e->later) {
            EXPECT_EQ(e->owner, t);
            if (e->later) {
                EXPECT_LT(e->seq, e->later->seq);
            } else {
                EXPECT_EQ(e, h->last);
            }
        }
        prev = t;
        if (n > 10000000) break;
    }
    EXPECT_EQ(prev, od->tn_latest);
    return n;
}

}  // namespace exetrace
