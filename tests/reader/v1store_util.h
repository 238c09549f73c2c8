// Helpers of the tests of a 1.x object's in-core value changes: files of one
// tree written by qwaxgen (vars 1..n, each with its bit count and the last
// log VD of its chain), hand-made chunks for the store's callbacks, and a
// walk of a var through a handle.
#pragma once

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "file/qwrData.h"
#include "qwaxgen_vc1x.h"
#include "qwrLegacyVC.h"
#include "qwrVCIterOne.h"
#include "reader_test_util.h"

namespace v1store {

using namespace readertest;

struct VarSpec {
    uint16_t bits = 1;
    uint64_t last = 0;  // last log VD of its chain (0: none)
    std::optional<uint16_t> dt = std::nullopt;   // data-type idcode (none: the tree's default)
    std::optional<uint8_t> bpb = std::nullopt;   // bytes-per-bit code (none: one byte per bit)
};

struct FileSpec {
    uint32_t order = kHostOrder;
    uint8_t file_type = 0;
    bool seq = false;
    bool dtag = false;
    uint8_t status = 0;
    uint64_t min_time = 0, max_time = 1000000;
    uint8_t sync_control = 0;
    uint16_t mdf_count = 0;  // the writer's update count (live files)
    int method = -1;         // the blocks' compression method (-1: stored raw)
};

// A file of one tree with vars 1..n; vc placed raw when given; the tree's
// high-memory words when given (the header flag is the caller's).
inline File1x MakeFile(const FileSpec& s, const std::vector<VarSpec>& vars, const VcData1x* vc = nullptr,
                       const std::vector<uint32_t>& high_mem = {}) {
    File1x f(s.order, 7);
    auto& p = f.header().part();
    p.set(v1_hdr::unique_var_count, static_cast<uint32_t>(vars.size() + 1))
        .set(v1_hdr::file_type, s.file_type)
        .set(v1_hdr::dump_seq_num, s.seq ? 1 : 0)
        .set(v1_hdr::is_dtag, s.dtag ? 1 : 0)
        .set(v1_hdr::file_status, s.status)
        .set(v1_hdr::min_xtag, s.min_time)
        .set(v1_hdr::max_xtag, s.max_time)
        .set(v1_hdr::sync_control, s.sync_control)
        .set(v1_hdr::mdf_count, s.mdf_count);
    Tree1x t = f.tree();
    t.scope(0, "top");
    std::vector<uint32_t> chain{0};
    for (size_t i = 0; i < vars.size(); ++i) {
        const uint16_t b = vars[i].bits;
        const std::optional<uint16_t> left = b > 1 ? std::optional<uint16_t>(b - 1) : std::nullopt;
        const std::optional<uint16_t> right = b > 1 ? std::optional<uint16_t>(0) : std::nullopt;
        t.var_c(2, 1, static_cast<uint32_t>(i + 1), left, right, "v" + std::to_string(i + 1), vars[i].dt,
                vars[i].bpb);
        chain.push_back(static_cast<uint32_t>(vars[i].last));
    }
    t.upscope();
    f.add_tree(TreeData1x{t.records(), static_cast<uint32_t>(vars.size() + 1), chain, high_mem, 0, {}, {}});
    if (s.method >= 0) f.method(static_cast<uint8_t>(s.method));
    if (vc) vc->place(f, s.method >= 0, static_cast<uint8_t>(s.method >= 0 ? s.method : 2));
    return f;
}

inline char Quiet(qwaxTreeCBType, void*, void*) { return 0; }

// Opens the file (written at path) with its tree read.
inline qwrRealObject* OpenFile(File1x& f, const std::string& path) {
    f.write(path);
    qwrRealObject* o = qwrRealObject::OpenQWAX(path.c_str(), 0);
    if (!o) return nullptr;
    o->qwrSetTreeCBFunc(&Quiet, nullptr);
    EXPECT_EQ(o->qwrReadScopeVarTree(), 0);
    return o;
}

// One value change of a hand-made chunk: integer time, sequence number, value.
struct Vc {
    uint64_t t;
    std::vector<unsigned char> v;
    uint32_t seq = 0;
};

// A chunk of integer times (type 1, + 0x80 with seq) for dvar, elements in
// the order given (ascending sets flag bit 0).
class Chunk {
public:
    Chunk(qwrDCmpVarRec* dvar, unsigned bytes, const std::vector<Vc>& vcs, bool ascending, bool seq = false,
          uint8_t extra_flags = 0) {
        const unsigned tw = seq ? 12 : 8;
        const uint32_t stride = (tw + bytes + 3) & ~3u;
        mem_.assign(QWR_VC_CHUNK_HEAD + vcs.size() * stride + 8, 0);
        auto* c = get();
        c->var = dvar;
        c->type = static_cast<uint8_t>(QWR_VC_CHUNK_INT | (seq ? QWR_VC_CHUNK_SEQ : 0));
        c->time_width = static_cast<uint8_t>(tw);
        c->flags = static_cast<uint8_t>((ascending ? QWR_VC_CHUNK_ASCENDING : 0) | extra_flags);
        c->stride = stride;
        for (const Vc& x : vcs) {
            unsigned char* e = qwrVCChunkElems(c) + uint64_t{c->count} * stride;
            const uint32_t h = static_cast<uint32_t>(x.t >> 32), l = static_cast<uint32_t>(x.t);
            std::memcpy(e, &h, 4);
            std::memcpy(e + 4, &l, 4);
            if (seq) std::memcpy(e + 8, &x.seq, 4);
            std::memcpy(e + tw, x.v.data(), std::min<size_t>(bytes, x.v.size()));
            c->kind |= h ? QWR_VC_KIND_HIGH : QWR_VC_KIND_LOW;
            if (seq) c->kind |= QWR_VC_KIND_SEQ;
            ++c->count;
        }
    }
    qwrVCChunkBuf_Comm* get() { return reinterpret_cast<qwrVCChunkBuf_Comm*>(mem_.data()); }

private:
    std::vector<unsigned char> mem_;
};

// Every value change of the var through a handle: {time, value bytes}.
struct Seen {
    uint64_t t;
    std::vector<unsigned char> v;
    bool operator==(const Seen&) const = default;
};
inline void PrintTo(const Seen& s, std::ostream* os) {
    *os << s.t << ":";
    for (unsigned char b : s.v) *os << int{b};
}
inline std::vector<Seen> WalkAll(qwrRealObject* o, int idcode, unsigned bytes) {
    std::vector<Seen> out;
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(idcode);
    if (!h) return out;
    for (int guard = 0; guard < 1000000; ++guard) {
        uint32_t x[2];
        unsigned char* v = nullptr;
        if (h->qwrGetXTag(x) != 0 || h->qwrGetVC(&v) != 0) break;
        out.push_back({(uint64_t{x[0]} << 32) | x[1], std::vector<unsigned char>(v, v + bytes)});
        if (h->qwrGotoNextVC() != 0) break;
    }
    h->qwrFree();
    return out;
}

}  // namespace v1store
