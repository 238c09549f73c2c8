// Blocks decoded once for every visible signal: under load on drawing, a
// walk over one visible var decodes the other visible vars' nodes of the
// same blocks with it, so walking those afterwards decompresses nothing;
// a var added to the list after a block was flagged is not decoded from
// that block; without load on drawing nothing else is decoded.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "decode/decode_fixture.h"
#include "draw_fixture.h"
#include "file/qwrData20.h"
#include "file/scanbuf.h"

namespace {

using namespace drawtest;

// Three signals changing together (every session's block holds all three).
std::string Dump() {
    std::string v =
        "$timescale 1ns $end\n$scope module top $end\n$var wire 1 ! a $end\n$var wire 4 \" b [3:0] $end\n"
        "$var wire 1 # c $end\n$upscope $end\n$enddefinitions $end\n";
    for (int t = 0; t < 60; ++t)
        v += "#" + std::to_string(t * 10) + "\n" + (t % 2 ? "1" : "0") + "!\nb" + (t % 3 ? "1010" : "0101") +
             " \"\n" + (t % 4 ? "1" : "0") + "#\n";
    return v;
}

// The dump with navigation nodes hung on every var, none decoded.
struct Nodes {
    DrawFile f{Dump(), 30, false};
    std::vector<std::unique_ptr<dectest::VarNodes>> nodes;
    Nodes() {
        for (size_t i = 0; i < f.count(); ++i)
            nodes.push_back(std::make_unique<dectest::VarNodes>(
                *f.obj(), f.obj()->GetVarPtrByVarIdcode(f.idcode(i)), dectest::DecodeFile::NodeRows(f.nodes(i))));
    }
    size_t Loaded(size_t i) {
        const qwrIVCContainer* t = f.obj()->GetQwaxVCContainer();
        qwrVar* v = f.obj()->GetVarPtrByVarIdcode(f.idcode(i));
        size_t n = 0;
        for (qwrVCCNode* x = t->GetCtnrFirstNode(static_cast<qwrVCCtnr*>(v->vc_container)); x; x = t->GetNextNode(x))
            n += t->IsNodeLoaded(x) ? 1 : 0;
        return n;
    }
    uint64_t Dcmp() { return f.obj()->data20->blk_dcmp_by_stream[QWR_SBUF_STREAM_VC]; }
    std::vector<Change> Walk(size_t i) { return qwrtest::WalkChanges(f.obj(), f.idcode(i), 1000); }
};

TEST(VisibleSignals, OneDecompressionServesEveryVisibleVar) {
    Nodes n;
    ASSERT_TRUE(n.f.ok());
    const size_t blocks = n.f.nodes(0).size();
    ASSERT_GE(blocks, 3u);
    ASSERT_EQ(n.f.nodes(1).size(), blocks);
    for (size_t k = 0; k < blocks; ++k) ASSERT_EQ(n.f.nodes(0)[k].blk_idx, n.f.nodes(1)[k].blk_idx);
    qwrRealObject* o = n.f.obj();
    ASSERT_EQ(o->qwrEnableLoadOnDrawing(), 0);
    ASSERT_EQ(o->qwrAddToVisibleSignalList(n.f.idcode(0)), 0);
    ASSERT_EQ(o->qwrAddToVisibleSignalList(n.f.idcode(1)), 0);
    const uint64_t before = n.Dcmp();
    EXPECT_EQ(n.Walk(0), n.f.changes(0));
    const uint64_t walked = n.Dcmp() - before;
    EXPECT_LE(walked, blocks);
    EXPECT_EQ(n.Loaded(1), blocks) << "b decoded with a";
    EXPECT_EQ(n.Loaded(2), 0u) << "c is not visible";
    EXPECT_EQ(n.Walk(1), n.f.changes(1));
    EXPECT_EQ(n.Dcmp() - before, walked) << "b's walk decompresses nothing";
    // A var made visible after the blocks were flagged is not decoded from
    // them: c decodes its own nodes.
    ASSERT_EQ(o->qwrAddToVisibleSignalList(n.f.idcode(2)), 0);
    EXPECT_EQ(n.Walk(2), n.f.changes(2));
    EXPECT_EQ(n.Loaded(2), blocks);
    ASSERT_NE(o->GetObjData20()->vc_blk_loaded, nullptr);
    EXPECT_EQ(o->GetObjData20()->vc_blk_loaded_len, o->data20->vc_blk_layouts.read_count);
    // Resetting the list clears the flags.
    ASSERT_EQ(o->qwrResetVisibleSignalList(), 0);
    for (uint32_t k = 0; k < o->GetObjData20()->vc_blk_loaded_len; ++k)
        EXPECT_EQ(o->GetObjData20()->vc_blk_loaded[k], 0);
}

TEST(VisibleSignals, WithoutLoadOnDrawingOnlyTheWalkedVarIsDecoded) {
    Nodes n;
    ASSERT_TRUE(n.f.ok());
    qwrRealObject* o = n.f.obj();
    ASSERT_EQ(o->qwrAddToVisibleSignalList(n.f.idcode(1)), 0);
    EXPECT_EQ(n.Walk(0), n.f.changes(0));
    EXPECT_EQ(n.Loaded(1), 0u);
    EXPECT_EQ(o->GetObjData20()->vc_blk_loaded, nullptr);
}

TEST(VisibleSignals, ABlockPastTheFlagsDecodesNothingForTheList) {
    Nodes n;
    ASSERT_TRUE(n.f.ok());
    qwrRealObject* o = n.f.obj();
    ASSERT_EQ(o->qwrAddToVisibleSignalList(n.f.idcode(1)), 0);
    qwrVar* a = o->GetVarPtrByVarIdcode(n.f.idcode(0));
    const qwrIVCContainer* t = o->GetQwaxVCContainer();
    void* node = t->GetCtnrFirstNode(static_cast<qwrVCCtnr*>(a->vc_container));
    ASSERT_EQ(o->ReadVCOnDemand_VisibleSignals(1u << 30, a, node, nullptr), 0);
    EXPECT_EQ(n.Loaded(1), 0u);
    void* none = nullptr;
    EXPECT_EQ(o->ReadVCOnDemand_VisibleSignals(0, a, none, nullptr), -1);
    ASSERT_EQ(o->ReadVCOnDemand_VisibleSignals(t->GetNodeBlkIdx(static_cast<qwrVCCNode*>(node)), a, node, nullptr), 0);
    EXPECT_EQ(n.Loaded(1), 1u) << "the first block, decoded for b";
}

}  // namespace
