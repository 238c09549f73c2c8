// Dense-block lists of a signal of a switch or stitch object: the list takes
// the nodes of the signal's var in every source, so a row drawn over the
// sources finds the dense stretches of each.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "draw_fixture.h"
#include "qwaxgen_kinds.h"
#include "reader/vrtl_test_util.h"
#include "traverse/draw_dense.h"

namespace {

using namespace drawtest;

constexpr uint64_t kStep = 3;  // closer than a pixel (10 time units)

// One signal changing every kStep units over [from, to].
std::string DenseDump(uint64_t from, uint64_t to) {
    std::string v = "$timescale 1ns $end\n$scope module top $end\n$var wire 1 ! s $end\n$upscope $end\n"
                    "$enddefinitions $end\n";
    int n = 0;
    for (uint64_t t = from; t <= to; t += kStep) v += "#" + std::to_string(t) + "\n" + std::to_string(n++ % 2) + "!\n";
    return v;
}
uint64_t LastOf(uint64_t from, uint64_t to) { return from + (to - from) / kStep * kStep; }

using Blocks = std::vector<std::pair<uint64_t, uint64_t>>;
Blocks Of(const qwrDenseBlkList* l) {
    Blocks out;
    for (const qwrDenseBlk* b = l ? l->head : nullptr; b != nullptr; b = b->next)
        out.push_back({U64(b->start_xtag), U64(b->close_xtag)});
    return out;
}

class DenseOverSources : public ::testing::Test {
protected:
    void TearDown() override {
        qwrObject::purgeAllWrap();
        qwrObject::DestroyTaskCenterObj();
    }
    std::string Source(const std::string& name, uint64_t from, uint64_t to) {
        const std::string path = dir_.file(name);
        qwaxgen::FromVcdOptions o;
        o.session_changes = 40;
        vrtltest::WriteSource(path, DenseDump(from, to), vrtltest::SourcePlan{}, nullptr, o);
        return path;
    }
    qwrtest::TempDir dir_;
};

TEST_F(DenseOverSources, TheListTakesEverySourcesNodes) {
    const std::string a = Source("a.qwax", 0, 1000), b = Source("b.qwax", 2000, 3000);
    struct Row {
        const char* type;
        unsigned handle_type;
    };
    for (const Row& r : {Row{"switch", 1u}, Row{"stitch", 3u}}) {
        SCOPED_TRACE(r.type);
        std::string desc = vrtltest::WriteDescriptor(dir_, std::string(r.type) + ".vf", r.type, {a, b});
        qwrRealObject* v = qwrRealOf(qwrObject::qwrOpen3(desc.data()));
        ASSERT_NE(v, nullptr);
        if (std::string(r.type) == "stitch") {
            ASSERT_EQ(v->qwrAddSameNameVarToVrtlStitchTableByVarIdcodes(1, 2, 0, 0), 0);
        }
        int ids[1] = {1};
        ASSERT_EQ(v->qwrLoadSignalArray(1, ids), 0);
        qwaxXTag s = XT(0), c = XT(3000);
        ASSERT_EQ(v->qwrSetDrawWindow(&s, &c, 300), 0);
        qwrVCIterOne* h = v->qwrCreateVCTrvsHdl(1);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(h->GetVCTrvsHdlType(), r.handle_type);
        ASSERT_EQ(h->BuildDenseBlkList(0), 0);
        EXPECT_EQ(Of(h->State()->dense), (Blocks{{0, LastOf(0, 1000)}, {2000, LastOf(2000, 3000)}}));
        EXPECT_EQ(h->IsDenseBlkListEmpty(), 0);
        // The row with dense blocks: one dense step per source, each ending
        // on its block's close pixel with the value in force there.
        unsigned char* value = nullptr;
        int np = 0;
        char has_next = 0;
        qwaxXTag npx{0, 0}, vcx{0, 0};
        ASSERT_EQ(h->qwrDraw_JumpToStartXTag(&value, &np, &npx, &has_next, 1, &vcx), 0);
        std::vector<int> dense_pixels;
        for (int guard = 0; guard < 1000; ++guard) {
            char glitch = 0, has_x = 0, is_dense = 0;
            int count = 0;
            unsigned char* xv = nullptr;
            const qwaxRC rc = h->qwrDraw_Next(&glitch, &has_x, &np, &npx, &count, &value, &xv, 1, &is_dense, &vcx);
            if (is_dense) {
                dense_pixels.push_back(np);
                ASSERT_NE(value, nullptr);
                const uint64_t t = U64(vcx), from = t >= 2000 ? 2000 : 0;
                EXPECT_EQ(value[0], ((t - from) / kStep) % 2) << "at " << t;
            }
            if (rc != 0) break;
        }
        qwaxXTag ca = XT(LastOf(0, 1000)), cb = XT(LastOf(2000, 3000));
        EXPECT_EQ(dense_pixels, (std::vector<int>{v->GetPixelIdxByXTag(&ca), v->GetPixelIdxByXTag(&cb)}));
        h->qwrFree();
        v->qwrClose();
    }
}

}  // namespace
