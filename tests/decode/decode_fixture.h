// Helpers of the value-change decoding tests: a var with a container of
// navigation nodes over blocks held in the reader's scan buffer (unit
// level), and whole qwaxgen files opened through the open sequence whose
// nodes are decoded one by one (the block layouts and the x-list installed
// as their list readers would).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "decode/vc_decode.h"
#include "file/scanbuf_test_util.h"
#include "qwaxgen.h"
#include "sys/memory.h"
#include "vcmem/build_fixture.h"

namespace dectest {

using buildtest::Elem;
using buildtest::U2;
using buildtest::U64;
using qwaxgen::Bytes;

// One navigation record.
struct NodeSpec {
    uint32_t count = 0;
    uint64_t start = 0, close = 0;
    uint32_t blk = 0, off = 0;
    bool chain = false;
    uint32_t file = 0;
};

// A var's container made of the nodes given (in order), linked: every node
// holds an empty header until it is decoded.
struct VarNodes {
    qwrDisk* disk;
    qwrVar* var;
    const qwrIVCContainer* t;
    qwrVCCtnr* ctnr = nullptr;

    VarNodes(qwrDisk& d, qwrVar* v, const std::vector<NodeSpec>& node_rows) : disk(&d), var(v), t(d.GetQwaxVCContainer()) {
        // Nodes in time order (flexible: time mode; AVL: the time order).
        // The navigation loader meets a var's records newest first, and a
        // flexible container keeps them in the reverse of that order.
        ctnr = t->CreateVCCtnr(d.GetVCRegions(), 1, 2);
        var->vc_container = ctnr;
        // An AVL container orders chain-block records by session: each node
        // gets its own.
        const bool avl = d.GetQwaxVCContainerType() == VCCTNR_AVL;
        for (auto it = node_rows.rbegin(); it != node_rows.rend(); ++it) {
            const NodeSpec& s = *it;
            qwrVCCTNRNodeUnion rec{};
            rec.flag = (s.chain ? QWR_NAV_BLK_CHAIN : QWR_NAV_BLK_VC) << QWR_NAV_BLK_TYPE_SHIFT;
            rec.vc_count = s.count;
            rec.start_xtag = {static_cast<uint32_t>(s.start >> 32), static_cast<uint32_t>(s.start)};
            rec.close_xtag = {static_cast<uint32_t>(s.close >> 32), static_cast<uint32_t>(s.close)};
            rec.blk_idx = s.blk;
            rec.blk_off = s.off;
            t->SetVCFileIdx(&rec, s.file);
            if (avl) t->SetSessionIdx(&rec, static_cast<uint32_t>(node_rows.rend() - it));
            EXPECT_EQ(t->InsertNode(ctnr, &rec, nullptr, 0, 0), 0);
        }
        t->CompactCtnr(ctnr);
        EXPECT_EQ(t->LinkVCChunk(var, d.GetVCRegions()->file_vm_idx), 0);
    }
    ~VarNodes() {
        // The blocks go with the regions; the container is given back here.
        var->head_vc_mem_list = var->tail_vc_mem_list = nullptr;
        t->DestroyVCCtnr(ctnr);
        var->vc_container = nullptr;
    }
    VarNodes(const VarNodes&) = delete;
    VarNodes& operator=(const VarNodes&) = delete;

    // The nodes in order (an AVL container's first node is its root: the
    // walk visits them in order).
    std::vector<qwrVCCNode*> nodes() const {
        std::vector<qwrVCCNode*> out;
        t->VisitAllNodes(
            ctnr,
            [](unsigned, qwrVCCNode* n, int, void* data) {
                static_cast<std::vector<qwrVCCNode*>*>(data)->push_back(n);
                return 0;
            },
            &out);
        return out;
    }
    qwrVCCNode* node(size_t i) const { return nodes().at(i); }
    qwaxRC read(size_t i) {
        qwrVCCNode* n = node(i);
        return disk->ReadVCOnDemand(var, n, nullptr, nullptr);
    }
    // Decodes every node in order: the first failure, else 0.
    qwaxRC read_all() {
        for (qwrVCCNode* n : nodes()) {
            const qwaxRC rc = disk->ReadVCOnDemand(var, n, nullptr, nullptr);
            if (rc != 0) return rc;
        }
        return 0;
    }
    qwrVCMemHdr* block(size_t i) const { return t->GetNodeVCMemHdr(node(i)); }
};

// The real elements of a block through the file's element access.
inline std::vector<Elem> BlockElems(qwrDisk& disk, qwrVar* var, qwrVCMemHdr* b, uint32_t n = 1) {
    std::vector<Elem> out;
    qwrVCMemAccess* a = disk.GetVCMemAccess();
    const qwrVCVar vv = qwrVCVarOf(var);
    const uint32_t first = qwrVCMemHdr::GetFirstRealIdx(b);
    for (uint32_t i = first; i < first + qwrVCMemHdr::GetRealCount(b); ++i) {
        uint2 t{0, 0};
        unsigned char* v = nullptr;
        unsigned seq = 0;
        EXPECT_EQ(a->GetXTagValSeqNumByVCMemIdx(&vv, &t, &v, &seq, b, i), 0) << "element " << i;
        out.push_back(Elem{U64(t), v ? std::vector<uint8_t>(v, v + n) : std::vector<uint8_t>{}, seq});
    }
    return out;
}

// Every real element of the var's chain, head to tail.
inline std::vector<Elem> ChainElems(qwrDisk& disk, qwrVar* var, uint32_t n = 1) {
    std::vector<Elem> out;
    const qwrIVCContainer* t = disk.GetQwaxVCContainer();
    size_t guard = 0;
    for (qwrVCMemHdr* b = t->GetVarHeadVCMemHdr(var); b && ++guard < 1000000; b = t->GetNextVCMemHdrRaw(b)) {
        std::vector<Elem> e = BlockElems(disk, var, b, n);
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

// Scalar elements from times and values (sequence numbers optional).
inline std::vector<Elem> Scalars(const std::vector<uint64_t>& t, const std::vector<uint8_t>& v,
                                 const std::vector<uint32_t>& seq = {}) {
    std::vector<Elem> out;
    for (size_t i = 0; i < t.size(); ++i) out.push_back({t[i], {v[i]}, i < seq.size() ? seq[i] : 0});
    return out;
}

// A unit-level reader (no file): the reader data the decoders use, with
// the value-change blocks placed straight into its scan buffers.
struct Unit {
    buildtest::Reader r;
    buildtest::Var var;

    explicit Unit(VCCTNRType kind = VCCTNR_FLEXIBLE, uint32_t order = 0x01020304) : r(kind, order) {}
    qwrDisk& disk() { return r.disk; }
    qwrData20& data() { return *r.data; }
    qwrVCDecodeState& state() { return *r.disk.GetVCDecodeState(); }
    // raw as the decompressed content of block blk of the value-change (or chain) stream.
    void hold(uint32_t blk, const Bytes& raw, bool chain = false) { r.hold(blk, raw, chain); }
};

// One node of the unit's var over raw, the decompressed content of
// value-change block 5 (of the chain stream when chain is set).
struct OneNode {
    Unit& u;
    std::unique_ptr<VarNodes> vn;

    OneNode(Unit& unit, const Bytes& raw, uint32_t count, uint64_t close = 0, bool chain = false, uint64_t start = 0)
        : u(unit) {
        u.hold(5, raw, chain);
        vn = std::make_unique<VarNodes>(u.disk(), u.var.get(),
                                        std::vector<NodeSpec>{NodeSpec{count, start, close, 5, 0, chain, 0}});
    }
    qwaxRC read() { return vn->read(0); }
    qwrVCMemHdr* block() { return vn->block(0); }
    std::vector<Elem> elems(uint32_t n = 1) { return BlockElems(u.disk(), u.var.get(), block(), n); }
};

// A run: the pattern byte, then the body, then the end marker.
inline Bytes RunBytes(uint8_t pattern, const Bytes& body, uint8_t marker = QWR_VC_RUN_END) {
    Bytes out(body.size() + 2);
    out[0] = pattern;
    for (size_t i = 0; i < body.size(); ++i) out[i + 1] = body[i];
    out.back() = marker;
    return out;
}

// Installs what the list readers of a file written by vc would: the
// container table of the kind given and the value-change and chain block
// layouts of every session; the x-list is read from the file.
inline void InstallVcLists(qwrDisk& disk, qwaxgen::VcFileBuilder& vc, VCCTNRType kind) {
    qwrData20& d = *disk.data20;
    d.svc.vc_container = buildtest::Table(kind);
    d.svc.vc_container_type = static_cast<uint8_t>(kind);
    std::vector<qwaxgen::BlockLayout> vcb, chb;
    for (uint32_t s = 0; s < vc.session_count(); ++s) {
        const qwaxgen::SessionRecord& rec = vc.session_record(s);
        vcb.insert(vcb.end(), rec.vc_blocks.begin(), rec.vc_blocks.end());
        chb.insert(chb.end(), rec.chain_blocks.begin(), rec.chain_blocks.end());
    }
    blocktest::Install(d.vc_blk_layouts, vcb);
    blocktest::Install(d.vc_chain_blk_layouts, chb);
    // The x-list is the file's own, read as the chain preparation reads it.
    if (vc.options().xtag_encode) {
        ASSERT_EQ(disk.ReadXList(), 0);
    }
}

// A whole file: its header, the value-change builder, then (open) the file
// written and opened, its block layouts and x-list installed.
class DecodeFile {
public:
    explicit DecodeFile(uint32_t order = qwaxgen::kHostOrder, qwaxgen::VcFileOptions opts = {})
        : file_(qwaxgen::Header20(2, order)), opts_(std::move(opts)) {}

    qwaxgen::Header20& header() { return file_.header(); }
    // The builder, made on first use (after the header is set).
    qwaxgen::VcFileBuilder& vc() {
        if (!vc_) vc_ = std::make_unique<qwaxgen::VcFileBuilder>(file_, opts_);
        return *vc_;
    }

    // damage, when given, changes the written file before it is opened.
    void open(VCCTNRType kind = VCCTNR_FLEXIBLE, const std::function<void(const std::string&)>& damage = {}) {
        vc().finish();
        path_ = dir_.file("decode.qwax");
        file_.write(path_);
        if (damage) damage(path_);
        disk_ = std::make_unique<qwrDisk>(path_.c_str(), 0, nullptr, 0, 1);
        ASSERT_EQ(disk_->openRC, 0);
        InstallVcLists(*disk_, vc(), kind);
    }

    qwrDisk& disk() { return *disk_; }
    qwrVar* var(uint32_t idcode) { return disk_->GetVarPtrByVarIdcode(idcode); }
    const std::string& path() const { return path_; }

    // The nodes of refs as navigation records (absolute times).
    static std::vector<NodeSpec> NodeRows(const std::vector<qwaxgen::NodeRef>& refs) {
        std::vector<NodeSpec> out;
        for (const qwaxgen::NodeRef& n : refs)
            out.push_back(NodeSpec{n.count, n.start, n.close, n.blk_idx, n.blk_off, n.in_chain, 0});
        return out;
    }

private:
    qwrtest::TempDir dir_;
    qwaxgen::File20 file_;
    qwaxgen::VcFileOptions opts_;
    std::unique_ptr<qwaxgen::VcFileBuilder> vc_;
    std::string path_;
    std::unique_ptr<qwrDisk> disk_;
};

}  // namespace dectest
