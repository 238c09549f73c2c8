// Packed top vars whose navigation records carry has-VC bitmaps (the bits
// that change in each node), members cut at the bit ranges the data-type
// walk reports, the bitmap check, and the earliest node of an AVL container.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "load/qwrRealObject.h"
#include "qwaxTreeCB.h"
#include "qwaxgen_chain.h"
#include "qwaxgen_composite.h"
#include "qwaxgen_tree.h"
#include "support/test_support.h"
#include "traverse/packed_fixture.h"
#include "vcmem/vc_container.h"

namespace {

using namespace packedtest;

constexpr uint32_t kBits = 16;

// Top var 1 (16 bits) in three sessions. The middle session changes only
// positions 8-15. Each node's record carries the node's bitmap; damaged:
// the third node's bitmap misses a position that changes and marks one
// that does not.
struct HasVCFile {
    StreamFile f{3};
    std::vector<TopVC> w;
    std::vector<std::vector<TopVC>> nodes;
    std::vector<uint32_t> wrong;  // the damaged positions of the third node

    // narrow: the middle node's record names a bit size of 2 (its block is
    // laid out for 2 bits).
    explicit HasVCFile(bool damaged = false, bool bitmaps = true, bool narrow = false) {
        f.Tree({}, [](TreeBuilder& t) { t.var("p", kVarWire, 1, kBits - 1, 0); });
        Bytes v(kBits, 0);
        uint32_t x = 7;
        for (int n = 0; n < 3; ++n) {
            std::vector<TopVC> node;
            for (int i = 0; i < 12; ++i) {
                x = x * 1103515245u + 12345u;
                const uint32_t lo = n == 1 ? 8 : 0;
                const uint32_t p = lo + (x >> 8) % (kBits - lo);
                v[p] = static_cast<uint8_t>((v[p] + 1) % 2);
                node.push_back({100ull * n + 5 + 7ull * i, v});
            }
            nodes.push_back(node);
            w.insert(w.end(), node.begin(), node.end());
        }
        for (int n = 0; n < 3; ++n) {
            f.vc().begin_session(100ull * n, 100ull * n + 99);
            NavOptions o;
            if (bitmaps) {
                std::vector<Bytes> vals;
                for (const TopVC& c : nodes[n]) vals.push_back(c.v);
                Bytes before = n ? nodes[n - 1].back().v : Bytes{};
                Bytes bits = SpeedUpBits(kBits, vals, n ? &before : nullptr);
                if (damaged && n == 2) {
                    // A position that changes loses its mark, one that does
                    // not gets one.
                    uint32_t on = kBits, off = kBits;
                    for (uint32_t p = 0; p < kBits; ++p) {
                        const bool ch = Touches(2, p, 1);
                        if (ch && on == kBits) on = p;
                        if (!ch && off == kBits) off = p;
                    }
                    if (on == kBits || off == kBits) throw std::logic_error("no position to damage");
                    for (uint32_t p : {on, off}) {
                        const uint32_t q = kBits - 1 - p;
                        bits[q / 8] = static_cast<uint8_t>(bits[q / 8] ^ (0x80u >> (q % 8)));
                    }
                    wrong = {std::min(on, off), std::max(on, off)};
                }
                o.extension = SpeedUpExtension(5, kBits, false, PlaneValue(100ull * n, {0}, {0}), bits, kHostOrder);
                if (narrow && n == 1)
                    o.extension = SpeedUpExtension(5, 2, false, PlaneValue(100, {0}, {0}), Bytes{0xC0}, kHostOrder);
            }
            f.vc().add_node(1, {{Run(kBits, nodes[n], 0, nodes[n].size())}}, o);
            f.vc().end_session();
        }
        f.Open(VCCTNR_AVL);
    }
    qwrRealObject* obj() { return f.obj(); }
    // Whether the changes of a node touch positions off..off+size-1.
    bool Touches(int n, uint32_t off, uint32_t size) const {
        Bytes prev = n ? nodes[n - 1].back().v : nodes[0].front().v;
        for (const TopVC& c : nodes[n]) {
            for (uint32_t p = off; p < off + size; ++p)
                if (c.v[p] != prev[p]) return true;
            prev = c.v;
        }
        return false;
    }
};

// Members of a top var with bitmaps: member nodes exist only where the
// bitmap marks a change in the member's bits, and the walk still equals the
// brute force, whole and around a time.
TEST(PackedHasVC, MembersFollowTheBitmaps) {
    struct Case {
        uint32_t off, size;
    } cases[] = {{0, 4}, {8, 8}, {2, 1}, {0, 16}, {12, 3}};
    for (bool aroundATime : {false, true}) {
        HasVCFile h;
        qwrRealObject* o = h.obj();
        if (aroundATime) {
            int id = 1;
            qwaxXTag at{0, 250};
            ASSERT_EQ(o->qwrLoadSignalArray(1, &id, at), 0);
        } else {
            ASSERT_EQ(h.f.Load({1}), 0);
        }
        qwrVar* top = o->GetVarPtrByVarIdcode(1);
        ASSERT_NE(top, nullptr);
        ASSERT_TRUE(o->qwrIsItHasPackedSpeedUpVC(top));
        const qwrIVCContainer* t = o->GetQwaxVCContainer();
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << aroundATime << " " << c.off << " " << c.size);
            qwrPKVar* m = o->qwrCreateSplitVarHdlByIdcode(1, qwrSplitVarRange{c.off, c.size});
            ASSERT_NE(m, nullptr);
            qwrPKVar* one[] = {m};
            // A node the bitmap shows unchanged in the member's bits gets no
            // member node; a node decoded already has no bitmap left and is
            // taken as it is.
            unsigned want = 0, n = 0;
            for (qwrVCCNode* node = qwrVCCEarliestNode(t, static_cast<qwrVCCtnr*>(top->vc_container)); node;
                 node = t->GetNextNode(node), ++n)
                want += t->IsNodeLoaded(node) || h.Touches(static_cast<int>(n), c.off, c.size) ? 1 : 0;
            ASSERT_EQ(n, 3u);
            ASSERT_EQ(o->qwrPackedVC_SplitVC(one, 1, nullptr), 0);
            EXPECT_EQ(t->GetCtnrNodeCount(static_cast<qwrVCCtnr*>(m->var.vc_container)), want);
            // The first member meets the middle node undecoded: its bitmap
            // shows no change in positions 0-3.
            if (aroundATime && c.off == 0 && c.size == 4) {
                EXPECT_EQ(want, 2u);
            }
            qwrVCIterOne* hdl = o->qwrCreateVCTrvsHdlBySplitVarHdl(m);
            ASSERT_NE(hdl, nullptr);
            EXPECT_EQ(Walk(hdl, c.size), Brute(h.w, c.off, c.size));
            hdl->qwrFree();
            EXPECT_EQ(o->qwrFreeVarHdl(m), 0);
        }
    }
}

// The check of the bitmaps against the values: silent on a right file,
// each wrong position named on a damaged one; vars without bitmaps are
// refused.
TEST(PackedHasVC, VerifyNamesEveryWrongPosition) {
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged);
        HasVCFile h(damaged);
        // The navigation alone: every node keeps its stored value and bitmap.
        qwaxXTag zero{0, 0};
        ASSERT_EQ(h.obj()->qwrLoadNavDB(static_cast<qwrLoadNavDBMode>(0), 0, nullptr, zero), 0);
        qwrtest::CaptureStd cap;
        const qwaxRC rc = h.obj()->VerifySpeedUpHasVCValue(1);
        cap.Stop();
        const std::string err = cap.err();
        EXPECT_EQ(rc, 0) << err;
        std::string want;
        for (uint32_t p : h.wrong) want += "Error found for id(1) VC_MEM(2) bit(" + std::to_string(p) + ")\n";
        EXPECT_EQ(h.wrong.size(), damaged ? 2u : 0u);
        EXPECT_EQ(err, want);
        // The check decoded every node: their bitmaps are gone with the
        // stored values.
        EXPECT_EQ(h.obj()->VerifySpeedUpHasVCValue(1), -1);
    }
    HasVCFile plain(false, false);
    ASSERT_EQ(plain.f.Load({1}), 0);
    EXPECT_EQ(plain.obj()->VerifySpeedUpHasVCValue(1), -29);
    EXPECT_EQ(plain.obj()->VerifySpeedUpHasVCValue(77), -29);
}

// A record whose bit size is not its var's: its block holds a narrower
// bitmap, which is not read past; the split and the check refuse the var.
TEST(PackedHasVC, ABitmapOfAnotherWidthIsRefused) {
    HasVCFile h(false, true, true);
    qwrRealObject* o = h.obj();
    qwaxXTag zero{0, 0};
    ASSERT_EQ(o->qwrLoadNavDB(static_cast<qwrLoadNavDBMode>(0), 0, nullptr, zero), 0);
    qwrPKVar* m = o->qwrCreateSplitVarHdlByIdcode(1, qwrSplitVarRange{8, 8});
    ASSERT_NE(m, nullptr);
    qwrPKVar* one[] = {m};
    EXPECT_EQ(o->qwrPackedVC_SplitVC(one, 1, nullptr), -1);
    EXPECT_EQ(o->qwrFreeVarHdl(m), 0);
    EXPECT_EQ(o->VerifySpeedUpHasVCValue(1), -1);
}

// The AVL container's first node is its tree's root: the var's first time
// is the start of the node that comes first in time.
TEST(AvlContainer, TheVarStartsAtItsEarliestNode) {
    HasVCFile h(false, false);
    qwrRealObject* o = h.obj();
    int id = 1;
    qwaxXTag at{0, 250};
    ASSERT_EQ(o->qwrLoadSignalArray(1, &id, at), 0);
    const qwrIVCContainer* t = o->GetQwaxVCContainer();
    auto* c = static_cast<qwrVCCtnr*>(o->GetVarPtrByVarIdcode(1)->vc_container);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(t->GetCtnrFirstNode(c), qwrVCCEarliestNode(t, c)) << "three nodes: the root is the middle one";
    qwrVCIterOne* hdl = o->qwrCreateVCTrvsHdl(1);
    ASSERT_NE(hdl, nullptr);
    uint2 x{0, 0};
    ASSERT_EQ(hdl->qwrGetMinXTag(&x), 0);
    EXPECT_EQ(U64(x), U64(t->GetNodeStartXTag(qwrVCCEarliestNode(t, c))));
    EXPECT_LT(U64(x), 100u);
    hdl->qwrFree();
}

// ---- members at the ranges of the data-type walk -----------------------------------------------

PackedField Field(uint16_t dt, uint32_t offset, const char* name) {
    PackedField f;
    f.dtidcode = dt;
    f.offset = offset;
    f.name = name;
    return f;
}

// Each member range the walk over a top var's packed type reports (a struct
// holding an array of structs; a two-dimension array) cut from the top
// var walks as the brute force over those bits says.
TEST(PackedDatatypeRanges, MembersAtTheWalkedRangesHoldTheirBits) {
    StreamFile f{3};
    f.Tree({}, [](TreeBuilder& t) {
        PackedStruct s600;
        s600.tag = 10;
        s600.id = 600;
        s600.total_size = 32;
        s600.name = "t600";
        s600.fields = {Field(18, 24, "a"), Field(602, 8, "b"), Field(18, 0, "c")};
        t.data_type(DtPackedStruct(s600));
        PackedArray a602;
        a602.id = 602;
        a602.elem = 603;
        a602.dims = {PackedDim{}};
        a602.dims[0].left = 1;
        a602.dims[0].right = 0;
        t.data_type(DtPackedArray(a602));
        PackedStruct s603;
        s603.tag = 10;
        s603.id = 603;
        s603.total_size = 8;
        s603.name = "t603";
        s603.fields = {Field(18, 4, "x"), Field(18, 0, "y")};
        t.data_type(DtPackedStruct(s603));
        PackedArray a605;
        a605.id = 605;
        a605.elem = 17;
        a605.dims = {PackedDim{}, PackedDim{}};
        a605.dims[0].left = 1;
        a605.dims[1].left = 3;
        t.data_type(DtPackedArray(a605));
        Var p;
        p.name = "p";
        p.idcode = 1;
        p.lbit = 31;
        p.dtidcode = 600;
        t.var(p);
        Var m;
        m.name = "m";
        m.idcode = 2;
        m.lbit = 7;
        m.dtidcode = 605;
        t.var(m);
    });
    const std::vector<TopVC> w1 = MakeChanges(32, 10, 5, 60, 3), w2 = MakeChanges(8, 12, 7, 40, 4);
    f.vc().begin_session(0, 1000);
    f.vc().add_node(1, {{packedtest::Run(32, w1, 0, w1.size())}});
    f.vc().add_node(2, {{packedtest::Run(8, w2, 0, w2.size())}});
    f.vc().end_session();
    f.Open(VCCTNR_AVL);
    qwrRealObject* o = f.obj();
    ASSERT_EQ(f.Load({1, 2}), 0);
    struct Top {
        int idcode;
        uint16_t dt;
        const std::vector<TopVC>* w;
        size_t members;
    } tops[] = {{1, 600, &w1, 5}, {2, 605, &w2, 2}};
    for (const Top& top : tops) {
        SCOPED_TRACE(top.dt);
        std::vector<std::pair<int32_t, int32_t>> ranges;
        auto member = [](qwaxTreeCBType, void* data, void* rec) -> char {
            const auto* v = static_cast<const qwaxTreeCBDataVar*>(rec);
            static_cast<std::vector<std::pair<int32_t, int32_t>>*>(data)->push_back({v->lbitnum, v->rbitnum});
            return 1;
        };
        char name[] = "top";
        qwaxTrvsPackedDT pos{name, 0, 0, nullptr, top.dt, 0};
        auto any = [](qwaxTreeCBType, void*, void*) -> char { return 1; };
        ASSERT_EQ(o->qwrDatatypeTrvs(&pos, &ranges, member, any, 0), 0);
        ASSERT_GE(ranges.size(), top.members);
        for (auto [l, r] : ranges) {
            SCOPED_TRACE(::testing::Message() << l << ":" << r);
            const uint32_t off = static_cast<uint32_t>(std::min(l, r)), size = static_cast<uint32_t>(std::abs(l - r) + 1);
            qwrVCIterOne* h = o->qwrCreatePackedVCTrvsHdl(top.idcode, size, off, size);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(Walk(h, size), Brute(*top.w, off, size));
            h->qwrFree();
        }
    }
}

}  // namespace
