// Around the frame: node block sizes, reads by block index, the navigation
// print, the finishing of a node (value changes repeated at node ends and
// across value-change files), the whole-file reader's road into the
// decoders, and logical offsets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_fixture.h"
#include "sys/settings.h"

namespace {

using namespace dectest;
using qwaxgen::ByteWriter;

// ---- node block sizes -----------------------------------------------------------------------

TEST(NodeSizes, ByCountTimeWidthAndSequenceNumbers) {
    struct Row {
        uint32_t count;
        uint64_t start, close;
        bool seq;
        unsigned val;
        unsigned extra;
        char dc;
        uint64_t xtags, values, seqs, total;
    };
    const uint64_t H = QWR_VCMEM_HDR_SIZE;
    for (const Row& r : std::vector<Row>{
             {5, 0, 9, false, 1, 0, 0, 20, 8, 0, H + 8 + 20},
             {5, 0, 0x100000000ull, false, 1, 0, 0, 40, 8, 0, H + 8 + 40},
             {5, 0x100000000ull, 0x100000001ull, true, 3, 7, 0, 40, 16, 20, H + 16 + 20 + 40 + 7},
             {5, 0, 9, true, 2, 0, 1, 20, 12, 20, H + 12 + 20 + 20},
             {0, 0, 9, true, 2, 0, 0, 0, 0, 0, H},
         }) {
        Unit u;
        u.r.seq_nums(r.seq);
        VarNodes vn(u.disk(), u.var.get(), {NodeSpec{r.count, r.start, r.close, 1, 0}});
        qwrVCCNode* n = vn.node(0);
        qwrDisk& d = u.disk();
        const bool wide = (r.close >> 32) != 0;
        EXPECT_EQ(d.LOD_GetXTagType(n), wide ? 1 : 0);
        EXPECT_EQ(d.LOD_GetXTagSize(n), wide ? 8u : 4u);
        EXPECT_EQ(d.LOD_GetXTagDltType(n), wide ? QWR_VCMEM_TIME_D8 : QWR_VCMEM_TIME_D4);
        EXPECT_EQ(d.LOD_CalcTotalXTagSize(n), r.xtags);
        EXPECT_EQ(d.LOD_CalcTotalValueSize(n, r.val), r.values);
        EXPECT_EQ(d.LOD_CalcTotalSeqNumSize(n), r.seq ? 4ull * r.count : 0);
        EXPECT_EQ(d.LOD_CalcTotalDCGidSize(n), 8ull * r.count);
        EXPECT_EQ(d.BCNLOD_CalcTotalSize(n, r.val, r.extra, r.dc), r.total);
    }
    // Packed bus values: four bits of the bus to a byte.
    qwrVar v{};
    v.byte_count = 9;
    EXPECT_EQ(qwrDisk::BCN_CalcBusSize(&v), 9u);
    v.inf |= QWR_VAR_INF_PACKED;
    EXPECT_EQ(qwrDisk::BCN_CalcBusSize(&v), 3u);
}

// ---- reads by block index, the navigation print ----------------------------------------------

TEST(Nodes, ReadByBlockIndex) {
    Unit u;
    VarNodes vn(u.disk(), u.var.get(), {NodeSpec{1, 3, 3, 5, 0}, NodeSpec{2, 10, 11, 9, 4}});
    u.hold(9, {0xAA, 0xAA, 0xAA, 0xAA, 0, 0x01, 10, 0x02, 1, 0xC1});
    EXPECT_EQ(u.disk().ReadVCOnDemandByVCBlkIdx(u.var.get(), 9, 0), 0);
    EXPECT_EQ(BlockElems(u.disk(), u.var.get(), vn.block(1)), Scalars({10, 11}, {0, 1}));
    EXPECT_EQ(u.disk().ReadVCOnDemandByVCBlkIdx(u.var.get(), 7, 0), -1);
    // A var without a container reads nothing.
    buildtest::Var other;
    EXPECT_EQ(u.disk().ReadVCOnDemandByVCBlkIdx(other.get(), 9, 0), 0);
}

TEST(Nodes, NavigationPrint) {
    Unit u;
    VarNodes vn(u.disk(), u.var.get(), {NodeSpec{2, 3, 7, 5, 0}, NodeSpec{1, 10, 10, 6, 0, true}});
    u.hold(5, RunBytes(0, {0x01, 3, 0x02, 4}));
    ASSERT_EQ(vn.read(0), 0);
    auto print = [&] {
        qwrtest::CaptureStd cap;
        u.disk().PrintNavDBInfo(u.var.get());
        std::fflush(stderr);
        cap.Stop();
        return cap.err();
    };
    u.data().version = 22;
    EXPECT_EQ(print(), "");
    u.data().version = 23;
    const std::string text = print();
    EXPECT_NE(text.find("Node count: 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Node 0\nstart_xtag: (0 3)\nclose_xtag: (0 7)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("vc_mem_hdr->vc_elem_count: 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("blk_type: VC\nvc_count: 2\n\nNode 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("blk_type: CHAIN\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
}

TEST(Nodes, ABlockThatCannotBeReadIsReported) {
    Unit u;
    VarNodes vn(u.disk(), u.var.get(), {NodeSpec{2, 3, 7, 12, 0}});
    buildtest::WarnLog log;
    EXPECT_NE(vn.read(0), 0);
    EXPECT_TRUE(log.has("Failed to decompress the QWAX file. \n")) << log.text();
}

TEST(Nodes, FewerRecordsThanTheNodeCounts) {
    Unit u;
    u.r.seq_nums(true);
    OneNode n(u, RunBytes(0, ByteWriter().u8(0x41).u8(3).half(8).u8(0x42).u8(4).half(9).take()), 5, 7);
    ASSERT_EQ(n.read(), 0);
    EXPECT_EQ(n.elems(), (std::vector<Elem>{{3, {0}, 8}, {7, {1}, 9}}));
}

// ---- finishing a node ----------------------------------------------------------------------------

// Two nodes of the var in blocks 5 and 6; block 6 from value-change file 1.
struct TwoNodes {
    Unit u;
    std::unique_ptr<VarNodes> vn;
    Bytes a, b;
    TwoNodes(uint32_t countB, uint32_t fileB, const Bytes& recordsB, uint64_t startB, uint64_t closeB) {
        a = RunBytes(0, {0x01, 10, 0x02, 10});  // 10 (0), 20 (1)
        b = RunBytes(0, recordsB);
        vn = std::make_unique<VarNodes>(u.disk(), u.var.get(),
                                        std::vector<NodeSpec>{NodeSpec{2, 10, 20, 5, 0, false, 0},
                                                              NodeSpec{countB, startB, closeB, 6, 0, false, fileB}});
    }
    qwaxRC readA() {
        u.hold(5, a);
        return vn->read(0);
    }
    qwaxRC readB(uint32_t file) {
        u.hold(6, b);
        qwrScanBuf* s = nullptr;
        EXPECT_EQ(u.disk().GetVCScanBuf(0, &s), 0);
        s->dcmp_vc_qwax_idx = file;
        return vn->read(1);
    }
    std::vector<Elem> all() { return ChainElems(u.disk(), u.var.get()); }
};

TEST(Finish, ValueRepeatedAcrossValueChangeFiles) {
    {
        // Backward: B's first value repeats A's last: hidden, B starts later.
        TwoNodes t(2, 1, {0x02, 30, 0x01, 10}, 30, 40);
        t.u.r.rtd(true);
        ASSERT_EQ(t.readA(), 0);
        ASSERT_EQ(t.readB(1), 0);
        EXPECT_EQ(t.all(), Scalars({10, 20, 40}, {0, 1, 0}));
        EXPECT_EQ(t.vn->t->GetNodeStartXTagL(t.vn->node(1)), 40u);
    }
    {
        // Forward: read B first, then A finds B's first value repeated.
        TwoNodes t(2, 1, {0x02, 30, 0x01, 10}, 30, 40);
        t.u.r.rtd(true);
        ASSERT_EQ(t.readB(1), 0);
        ASSERT_EQ(t.readA(), 0);
        EXPECT_EQ(t.all(), Scalars({10, 20, 40}, {0, 1, 0}));
        EXPECT_EQ(t.vn->t->GetNodeStartXTagL(t.vn->node(1)), 40u);
    }
    {
        // A node that holds the repeated value only goes away; the caller
        // goes on from the node before it.
        TwoNodes t(1, 1, {0x02, 30}, 30, 30);
        t.u.r.rtd(true);
        ASSERT_EQ(t.readA(), 0);
        t.u.hold(6, t.b);
        qwrScanBuf* s = nullptr;
        ASSERT_EQ(t.u.disk().GetVCScanBuf(0, &s), 0);
        s->dcmp_vc_qwax_idx = 1;
        qwrVCCNode* node = t.vn->node(1);
        qwrVCCNode* a = t.vn->node(0);
        ASSERT_EQ(t.u.disk().ReadVCOnDemand(t.u.var.get(), node, nullptr, nullptr), 0);
        EXPECT_EQ(node, a);
        EXPECT_EQ(t.all(), Scalars({10, 20}, {0, 1}));
    }
    {
        // The same value from the same file, or in a file with one
        // value-change file, stays.
        for (bool rtd : {true, false}) {
            TwoNodes t(2, 0, {0x02, 30, 0x01, 10}, 30, 40);
            t.u.r.rtd(rtd);
            ASSERT_EQ(t.readA(), 0);
            ASSERT_EQ(t.readB(0), 0);
            EXPECT_EQ(t.all(), Scalars({10, 20, 30, 40}, {0, 1, 1, 0}));
        }
    }
    {
        // A node that the boundary bitmap marks has its first value hidden
        // at once, and the mark is cleared.
        TwoNodes t(2, 0, {0x02, 30, 0x01, 10}, 30, 40);
        t.u.data().settings = qwrSingleton::GetInstance();
        t.vn->t->SetNodeDupFirstFlag(t.vn->node(1), 1);
        ASSERT_EQ(t.readA(), 0);
        ASSERT_EQ(t.readB(0), 0);
        EXPECT_EQ(t.all(), Scalars({10, 20, 40}, {0, 1, 0}));
        EXPECT_FALSE(t.vn->t->GetNodeDupFirstFlag(t.vn->node(1)));
    }
}

TEST(Finish, ValueChangeRepeatedAtANodeEnd) {
    {
        // A ends where B starts: A's last value change goes.
        TwoNodes t(2, 0, {0x02, 20, 0x01, 10}, 20, 30);
        t.u.var.rec.inf |= QWR_VARF_COMPUTED_CHECK;
        ASSERT_EQ(t.readB(0), 0);
        ASSERT_EQ(t.readA(), 0);
        EXPECT_EQ(t.all(), Scalars({10, 20, 30}, {0, 1, 0}));
    }
    {
        // A holds that value change only: A goes, the caller goes on from B.
        Unit u;
        u.var.rec.inf |= QWR_VARF_COMPUTED_CHECK;
        VarNodes vn(u.disk(), u.var.get(), {NodeSpec{1, 20, 20, 5, 0}, NodeSpec{2, 20, 30, 6, 0}});
        u.hold(6, RunBytes(0, {0x02, 20, 0x01, 10}));
        ASSERT_EQ(vn.read(1), 0);
        u.hold(5, RunBytes(0, {0x02, 20}));
        qwrVCCNode* node = vn.node(0);
        qwrVCCNode* b = vn.node(1);
        ASSERT_EQ(u.disk().ReadVCOnDemand(u.var.get(), node, nullptr, nullptr), 0);
        EXPECT_EQ(node, b);
        EXPECT_EQ(ChainElems(u.disk(), u.var.get()), Scalars({20, 30}, {1, 0}));
    }
}

// ---- the whole-file reader's road ----------------------------------------------------------------

TEST(WholeFileRoad, SessionRangeRunsGoToTheDecoders) {
    {
        buildtest::Reader r;
        buildtest::Var var;
        r.disk.SetLoadSessionRangeMode(true);
        r.hold(4, RunBytes(0, {0x01, 3, 0x12, 0, 1, 0x13, 0, 1}));
        ASSERT_EQ(r.read(var.get(), 4, 0, 3, 515, 3), 0);
        EXPECT_EQ(buildtest::AllElems(r, var.get(), 1), Scalars({3, 259, 515}, {0, 1, 2}));
    }
    {
        // A clock run of the decoders' form.
        buildtest::Reader r;
        buildtest::Var var;
        r.disk.SetLoadSessionRangeMode(true);
        r.hold(4, RunBytes(3, ByteWriter().u8(0x50).half(100).half(5).half(10).half(2).u8(1).take()));
        ASSERT_EQ(r.read(var.get(), 4, 0, 100, 115, 3), 0);
        EXPECT_EQ(buildtest::AllElems(r, var.get(), 1), Scalars({100, 105, 115}, {1, 0, 1}));
    }
    {
        // Records beyond the count of the node the reader made up.
        buildtest::Reader r;
        buildtest::Var var;
        r.disk.SetLoadSessionRangeMode(true);
        r.hold(4, RunBytes(0, {0x01, 3, 0x02, 4}));
        buildtest::WarnLog log;
        EXPECT_EQ(r.read(var.get(), 4, 0, 3, 7, 1), -1);
    }
    // The common-buffer mode is off again afterwards.
    buildtest::Reader r;
    EXPECT_EQ(r.disk.GetVCDecodeState()->comm_buf_mode, 0);
}

// ---- logical offsets ---------------------------------------------------------------------------

TEST(LogicalOffsets, BothWordOrdersAndTheScanBufferCursor) {
    qwrScanBuf sb{};
    sb.blk_shift = 20;
    sb.blk_mask = 0xFFFFF;
    sb.blks_per_4g = 0x1000;
    Unit u;
    qwrDisk& d = u.disk();
    struct Row {
        uint64_t p;
        uint32_t blk, off;
    };
    for (const Row& r : std::vector<Row>{{3ull * (1 << 20) + 16, 3, 16},
                                         {5000ull << 20, 5000, 0},
                                         {(5000ull << 20) + 7, 5000, 7},
                                         {0, 0, 0},
                                         {0xFFFFFFFFull, 4095, 0xFFFFF}}) {
        const uint32_t lo = static_cast<uint32_t>(r.p), hi = static_cast<uint32_t>(r.p >> 32);
        unsigned blk = 9, off = 9;
        const qwaxLogUOff little{{lo, hi}}, big{{hi, lo}};
        ASSERT_EQ(d.GetBlkIdxBlkOffByLogUOff_LtlFmt4b(&blk, &off, &little, &sb), 0);
        EXPECT_EQ(blk, r.blk);
        EXPECT_EQ(off, r.off);
        blk = off = 9;
        ASSERT_EQ(d.GetBlkIdxBlkOffByLogUOff_BigFmt4b(&blk, &off, &big, &sb), 0);
        EXPECT_EQ(blk, r.blk);
        EXPECT_EQ(off, r.off);
        blk = off = 9;
        ASSERT_EQ(d.GetBlkIdxBlkOffByLogUOff_Fmt8b(&blk, &off, &little, &sb), 0);
        EXPECT_EQ(blk, r.blk);
        EXPECT_EQ(off, r.off);
        EXPECT_EQ(qwrDisk::IsLogUOffEqual(&little, &little), 1);
        EXPECT_EQ(qwrDisk::IsLogUOffEqual(&little, &big), r.p == 0 ? 1 : 0);
    }
    // The cursor of a scan buffer: block 5,000 at offset 7.
    unsigned char area[16] = {};
    sb.blk_idx = 5000;
    sb.begin = area;
    sb.cursor = area + 7;
    qwaxLogUOff out{};
    u.data().machine_endian_type = 1;
    ASSERT_EQ(d.GetQwaxLogUOffBySBuf(&sb, &out), 0);
    EXPECT_EQ(out.word[0], static_cast<uint32_t>((5000ull << 20) + 7));
    EXPECT_EQ(out.word[1], 1u);
    u.data().machine_endian_type = 2;
    ASSERT_EQ(d.GetQwaxLogUOffBySBuf(&sb, &out), 0);
    EXPECT_EQ(out.word[0], 1u);
    EXPECT_EQ(out.word[1], static_cast<uint32_t>((5000ull << 20) + 7));
    sb.cursor = area;
    sb.blk_idx = 0;
    ASSERT_EQ(d.GetQwaxLogUOffBySBuf(&sb, &out), 0);
    EXPECT_EQ(out.word[0] | out.word[1], 0u);
}

}  // namespace
