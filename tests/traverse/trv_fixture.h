// Helpers of the iterator tests: a qwaxgen file opened as a reader object,
// the value changes of its vars loaded through the whole-file reader (files
// of 2.0-2.2) or hung on navigation nodes that the walks decode (2.3), the
// value changes written kept as the reference list, and the reference
// answers of a jump.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "decode/decode_fixture.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "load/qwrRealObject.h"
#include "support/vc_walk.h"

namespace trvtest {

using buildtest::U2;
using buildtest::U64;
using dectest::NodeSpec;
using dectest::VarNodes;
using qwaxgen::Bytes;
using qwaxgen::NodeRef;

// One value change as the iterator reports it.
struct VC {
    uint64_t t;
    std::vector<uint8_t> v;
    bool operator==(const VC& o) const { return t == o.t && v == o.v; }
};
inline std::ostream& operator<<(std::ostream& os, const VC& e) {
    os << "{t=" << e.t << " v=";
    for (uint8_t b : e.v) os << int(b) << ",";
    return os << "}";
}

// What a var was written with: its nodes and its value changes in order.
struct Written {
    uint32_t idcode = 0;
    uint32_t bytes = 1;  // value bytes
    std::vector<NodeRef> nodes;
    std::vector<VC> vcs;
};

// A file of format 2.<minor> opened through the public open.
class TrvFile {
public:
    explicit TrvFile(uint8_t minor, qwaxgen::VcFileOptions opts = {}) : file_(qwaxgen::Header20(2)), opts_(opts) {
        file_.header().set_version(2, minor);
    }
    ~TrvFile() {
        nodes_.clear();
        if (obj_) obj_->qwrClose();
    }
    TrvFile(const TrvFile&) = delete;
    TrvFile& operator=(const TrvFile&) = delete;

    qwaxgen::File20& file() { return file_; }
    qwaxgen::VcFileBuilder& vc() {
        if (!vc_) vc_ = std::make_unique<qwaxgen::VcFileBuilder>(file_, opts_);
        return *vc_;
    }

    void open(VCCTNRType kind) {
        vc().finish();
        path_ = dir_.file("trav.qwax");
        file_.write(path_);
        obj_ = qwrRealOf(qwrObject::qwrOpen3(path_.data()));
        ASSERT_NE(obj_, nullptr);
        dectest::InstallVcLists(*obj_, vc(), kind);
    }

    qwrRealObject* obj() { return obj_; }
    qwrVar* var(const Written& w) {
        qwrVar* v = obj_->GetVarPtrByVarIdcode(w.idcode);
        if (v) v->byte_count = w.bytes;
        return v;
    }

    // 2.0-2.2: every node of the var read by the whole-file reader.
    void load_whole(const Written& w) {
        qwrVar* v = var(w);
        ASSERT_NE(v, nullptr);
        for (const NodeRef& n : w.nodes)
            ASSERT_EQ(obj_->ReadVCByBlkIdxBlkOff(v, n.blk_idx, n.blk_off, n.in_chain ? 1 : 0, n.count,
                                                 qwaxXTag{static_cast<uint32_t>(n.start >> 32), static_cast<uint32_t>(n.start)},
                                                 qwaxXTag{static_cast<uint32_t>(n.close >> 32), static_cast<uint32_t>(n.close)}, 0),
                      0);
    }
    // 2.3: the var's navigation nodes, none decoded.
    VarNodes& load_nodes(const Written& w) {
        nodes_.push_back(std::make_unique<VarNodes>(*obj_, var(w), dectest::DecodeFile::NodeRows(w.nodes)));
        return *nodes_.back();
    }
    VarNodes& load_nodes(qwrVar* v, const std::vector<NodeSpec>& node_rows) {
        nodes_.push_back(std::make_unique<VarNodes>(*obj_, v, node_rows));
        return *nodes_.back();
    }

    uint64_t file_min() const { return U64(uint2{obj_->data20->min_xtag_ptr->H, obj_->data20->min_xtag_ptr->L}); }
    uint64_t file_max() const { return U64(uint2{obj_->data20->max_xtag_ptr->H, obj_->data20->max_xtag_ptr->L}); }

private:
    qwrtest::TempDir dir_;
    qwaxgen::File20 file_;
    qwaxgen::VcFileOptions opts_;
    std::unique_ptr<qwaxgen::VcFileBuilder> vc_;
    std::string path_;
    qwrRealObject* obj_ = nullptr;
    std::vector<std::unique_ptr<VarNodes>> nodes_;
};

// The value change under the iterator (time and n value bytes).
inline VC Current(qwrVCIterOne* h, uint32_t n) {
    qwrtest::VCChange c = qwrtest::Current(h, n);
    return VC{c.t, std::move(c.v)};
}

// Every value change from the iterator's position on, forward.
inline std::vector<VC> WalkForward(qwrVCIterOne* h, uint32_t n, size_t cap = 1000000) {
    std::vector<VC> out;
    do out.push_back(Current(h, n));
    while (out.size() < cap && h->qwrGotoNextVC() == 0);
    return out;
}
// Every value change from the iterator's position back to the first.
inline std::vector<VC> WalkBackward(qwrVCIterOne* h, uint32_t n, size_t cap = 1000000) {
    std::vector<VC> out;
    do out.push_back(Current(h, n));
    while (out.size() < cap && h->qwrGotoPrevVC() == 0);
    return out;
}

// The answer of a jump to x over the reference list: index of the last value
// change at or before x (-1: none) and the count at its time.
struct JumpAnswer {
    int64_t at = -1;
    int glitches = 0;
};
inline JumpAnswer Floor(const std::vector<VC>& vcs, uint64_t x) {
    JumpAnswer a;
    auto it = std::upper_bound(vcs.begin(), vcs.end(), x, [](uint64_t v, const VC& e) { return v < e.t; });
    if (it == vcs.begin()) return a;
    a.at = (it - vcs.begin()) - 1;
    const uint64_t t = vcs[a.at].t;
    a.glitches = static_cast<int>(std::count_if(vcs.begin(), vcs.end(), [t](const VC& e) { return e.t == t; }));
    return a;
}

}  // namespace trvtest
