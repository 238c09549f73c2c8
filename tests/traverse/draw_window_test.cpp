// The draw window: both directions of the pixel mapping with and without a
// compressed time range (one table on the window 100..200 drawn on 10
// pixels), saturation instead of wrapping at the ends of the integer
// ranges, the time unit per pixel, the largest gap between value changes
// inside the window, and the dense-rectangle test.
#include <gtest/gtest.h>

#include <climits>

#include "draw_fixture.h"
#include "qwrDraw.h"

namespace {

using namespace drawtest;

const char* kHeader =
    "$timescale 1ns $end\n$scope module top $end\n$var wire 1 ! a $end\n$upscope $end\n$enddefinitions $end\n";
const char* kHeader2 =
    "$timescale 1ns $end\n$scope module top $end\n$var wire 1 ! c $end\n$var wire 1 \" one $end\n"
    "$upscope $end\n$enddefinitions $end\n";
const char* kThreeNodes =
    "$timescale 1ns $end\n$scope module top $end\n"
    "$var wire 1 ! a $end\n$var wire 1 \" c $end\n$var wire 1 # one $end\n"
    "$upscope $end\n$enddefinitions $end\n";

// Signal a: 0 10 20 | 100 105 110 | 200 201 202 (one node per session of
// three changes); signal c toggles every time unit from 0 to 1000 in the
// last session; signal "one" changes once.
std::string ThreeNodesDump() {
    std::string v = kThreeNodes;
    v += "#0\n0!\n1#\n#10\n1!\n#20\n0!\n#100\n1!\n#105\n0!\n#110\n1!\n#200\n0!\n#201\n1!\n#202\n0!\n";
    for (int t = 203; t <= 1000; ++t) v += "#" + std::to_string(t) + "\n" + (t % 2 ? "1" : "0") + "\"\n";
    return v;
}

TEST(DrawWindow, MapsTimesAndPixelsAsTheTableSays) {
    DrawFile f(ThreeNodesDump(), 3);
    ASSERT_TRUE(f.ok());
    qwrRealObject* o = f.obj();
    qwaxXTag out{7, 7};
    EXPECT_EQ(o->GetLastXTagByPixelIdx(&out, 0), -1) << "no window yet";
    EXPECT_EQ(U64(out), 0u) << "the close of no window";
    qwaxXTag s = XT(100), c = XT(200);
    EXPECT_EQ(o->qwrSetDrawWindow(&s, &c, 0), -1);
    EXPECT_EQ(o->qwrSetDrawWindow(nullptr, &c, 10), -1);
    ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, 10), 0);
    EXPECT_EQ(U64(*o->GetDrawStartXTag()), 100u);
    EXPECT_EQ(U64(*o->GetDrawCloseXTag()), 200u);
    uint2 unit{0, 0};
    ASSERT_EQ(o->qwrGetTimeUnitPerPixel(unit), 0);
    EXPECT_EQ(unit.L, 10u);

    struct Row {
        uint64_t t;
        int plain, ranged;
    };
    const Row rows[] = {{100, 0, 0},   {109, 0, 0},          {110, 1, 0},   {120, 2, 1},  {150, 5, 4},
                        {155, 6, 5},   {160, 6, 6},          {180, 8, 9},   {200, 11, 12}, {300, 22, 11},
                        {99, INT_MIN, 11}};
    for (const Row& r : rows) {
        qwaxXTag x = XT(r.t);
        EXPECT_EQ(o->GetPixelIdxByXTag(&x), r.plain) << "time " << r.t;
    }
    struct Last {
        int pixel;
        qwaxRC rc;
        uint64_t plain;
    };
    for (const Last& l : {Last{0, 0, 109}, Last{5, 0, 154}, Last{10, 0, 200}, Last{11, 0, 209}}) {
        ASSERT_EQ(o->GetLastXTagByPixelIdx(&out, l.pixel), l.rc) << "pixel " << l.pixel;
        EXPECT_EQ(U64(out), l.plain) << "pixel " << l.pixel;
    }
    out = XT(77);
    EXPECT_EQ(o->GetLastXTagByPixelIdx(&out, -1), -1);
    EXPECT_EQ(U64(out), 77u) << "a negative pixel leaves the output alone";

    // One range [150, 160] drawn on pixels 4..5.
    qwrCmpTimeRange range{0, 150, 0, 160, 4, 5};
    o->qwrSetCompressTimeRange(&range, 1);
    qwrCmpTimeRange* got = nullptr;
    unsigned count = 0, pixels = 0;
    qwaxXTag dur{0, 0};
    o->qwrGetCompressTimeRangeInfo(got, count, dur, pixels);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(U64(dur), 10u);
    EXPECT_EQ(pixels, 2u);
    ASSERT_EQ(o->qwrGetTimeUnitPerPixel(unit), 0);
    EXPECT_EQ(unit.L, 11u) << "(100 - 10) / (10 - 2)";
    for (const Row& r : rows) {
        qwaxXTag x = XT(r.t);
        EXPECT_EQ(o->GetPixelIdxByXTag(&x), r.ranged) << "time " << r.t << " with the range";
    }
    struct RangedLast {
        int pixel;
        qwaxRC rc;
        uint64_t t;
    };
    for (const RangedLast& l : {RangedLast{0, 0, 112}, RangedLast{1, 0, 125}, RangedLast{3, 0, 150},
                                RangedLast{4, 0, 155}, RangedLast{5, 0, 160}, RangedLast{6, 0, 166},
                                RangedLast{11, 0, 200}, RangedLast{12, -1, 200}}) {
        ASSERT_EQ(o->GetLastXTagByPixelIdx(&out, l.pixel), l.rc) << "pixel " << l.pixel;
        EXPECT_EQ(U64(out), l.t) << "pixel " << l.pixel;
    }
    o->qwrSetCompressTimeRange(nullptr, 0);
    o->qwrGetCompressTimeRangeInfo(got, count, dur, pixels);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(got, nullptr);
    qwaxXTag x150 = XT(150);
    EXPECT_EQ(o->GetPixelIdxByXTag(&x150), 5);
}

TEST(DrawWindow, SaturatesAtTheEndsInsteadOfWrapping) {
    DrawFile f(ThreeNodesDump(), 3);
    ASSERT_TRUE(f.ok());
    qwrRealObject* o = f.obj();
    // A degenerate segment maps every time to its base, even one before it.
    qwaxXTag s = XT(50), c = XT(50), before = XT(10);
    uint2 span{0, 1000};
    EXPECT_EQ(o->CalcPixelIdxByXTag(&before, 3, &s, &c, &span), 3);
    EXPECT_EQ(o->CalcPixelIdxByXTag(&before, -1, &s, &c, &span), INT_MIN);
    // A huge ratio gives INT_MAX, never a wrapped pixel.
    qwaxXTag s0 = XT(0), c1 = XT(1), huge = XT(uint64_t{1} << 63);
    EXPECT_EQ(o->CalcPixelIdxByXTag(&huge, 0, &s0, &c1, &span), INT_MAX);
    qwaxXTag top = XT(UINT64_MAX);
    uint2 wide{0xFFFFFFFFu, 0xFFFFFFFFu};
    EXPECT_EQ(o->CalcPixelIdxByXTag(&top, 5, &s0, &c1, &wide), INT_MAX);
    // The last time of a pixel stays at 2^64 - 1.
    qwaxXTag hs = XT(UINT64_MAX - 10), hc = XT(UINT64_MAX - 1), out{0, 0};
    o->CalcLastXTagByPixelIdx(&hs, &hc, uint2{0, 1}, 5, &out);
    EXPECT_EQ(U64(out), UINT64_MAX);
    o->CalcLastXTagByPixelIdx(&s0, &top, uint2{0, 1}, INT_MAX, &out);
    EXPECT_EQ(U64(out), UINT64_MAX);
    o->CalcLastXTagByPixelIdx(&s0, &c1, uint2{0, 0}, 0, &out);
    EXPECT_EQ(U64(out), UINT64_MAX) << "a segment without pixels";
    // A window reaching 2^64 - 1 on INT_MAX pixels.
    qwaxXTag ws = XT(0);
    ASSERT_EQ(o->qwrSetDrawWindow(&ws, &top, INT_MAX), 0);
    EXPECT_EQ(o->GetPixelIdxByXTag(&top), INT_MAX);
    ASSERT_EQ(o->GetLastXTagByPixelIdx(&out, INT_MAX), 0);
    EXPECT_EQ(U64(out), UINT64_MAX);
}

TEST(DrawWindow, MaxDeltaAndDenseComeFromTheNodes) {
    // Signal a alone, one node per session of three changes.
    DrawFile fa(std::string(kHeader) +
                    "#0\n0!\n#10\n1!\n#20\n0!\n#100\n1!\n#105\n0!\n#110\n1!\n#200\n0!\n#201\n1!\n#202\n0!\n",
                3);
    ASSERT_TRUE(fa.ok());
    ASSERT_EQ(fa.nodes(0).size(), 3u);
    EXPECT_EQ(fa.nodes(0)[0].close, 20u);
    EXPECT_EQ(fa.nodes(0)[1].start, 100u);
    EXPECT_EQ(fa.nodes(0)[2].close, 202u);
    // A clock toggling every time unit up to the window close and a signal
    // that changes once, each in one node.
    std::string clk = std::string(kHeader2);
    for (int t = 0; t <= 1000; ++t) clk += "#" + std::to_string(t) + "\n" + (t % 2 ? "1" : "0") + "!\n" + (t ? "" : "1\"\n");
    DrawFile fc(clk, 0);
    ASSERT_TRUE(fc.ok());
    struct Case {
        uint64_t ws, wc;
        int pixels;
        uint64_t max_a;
        bool dense_clk;
    };
    // 15..150: node max 10, gap 100 - 20, node 5, tail 150 - 110 -> 80.
    // 0..1000: gap 200 - 110 = 90 and the tail 1000 - 202 -> 798; the
    // clock's node closes at the window close (no tail gap): 1 <= 100.
    // 105..108: the node before the window gives the gap 100 - 20.
    // 0..1000 on 2,000 pixels: the unit is 0, nothing is dense.
    for (const Case& k : {Case{15, 150, 10, 80, true}, Case{0, 1000, 10, 798, true}, Case{105, 108, 3, 80, true},
                          Case{0, 1000, 2000, 798, false}}) {
        SCOPED_TRACE("window " + std::to_string(k.ws) + ".." + std::to_string(k.wc));
        qwaxXTag s = XT(k.ws), c = XT(k.wc);
        ASSERT_EQ(fa.obj()->qwrSetDrawWindow(&s, &c, k.pixels), 0);
        ASSERT_EQ(fc.obj()->qwrSetDrawWindow(&s, &c, k.pixels), 0);
        uint2 m{0, 0};
        ASSERT_EQ(fa.obj()->qwrGetMaxDeltaTime(fa.idcode(0), m, 0), 0);
        EXPECT_EQ((uint64_t{m.H} << 32) | m.L, k.max_a);
        EXPECT_EQ(fc.obj()->qwrIsDenseRectangle(fc.idcode(0), 0), k.dense_clk ? 1 : 0);
        EXPECT_EQ(fc.obj()->qwrIsDenseRectangle(fc.idcode(1), 0), 0) << "max delta 0 is never dense";
        int both[] = {fc.idcode(1), fc.idcode(0)};
        EXPECT_EQ(fc.obj()->qwrIsDenseRectangle(2u, both, 0), k.dense_clk ? 1 : 0);
        EXPECT_EQ(fa.obj()->qwrIsDenseRectangle(fa.idcode(0), 0), 0);
    }
    uint2 m{0, 0};
    EXPECT_EQ(fa.obj()->qwrGetMaxDeltaTime(99999, m, 0), -1);
    EXPECT_EQ(m.H, 0xFFFFFFFFu);
    m = uint2{0, 0};
    EXPECT_EQ(fc.obj()->qwrGetMaxDeltaTime(fc.idcode(1), m, 0), 0);
    EXPECT_EQ(m.L, 0u);
}

TEST(DrawWindow, VhdlMarkAndFastDrawingFlag) {
    DrawFile f(ThreeNodesDump(), 3);
    ASSERT_TRUE(f.ok());
    qwrRealObject* o = f.obj();
    EXPECT_EQ(o->qwrIsFastDrawing(), 0);
    EXPECT_EQ(o->qwrEnableFastDrawing(), 0);
    EXPECT_EQ(o->qwrIsFastDrawing(), 1);
    EXPECT_EQ(o->qwrDisableFastDrawing(), 0);
    EXPECT_EQ(o->qwrIsFastDrawing(), 0);
    qwrVar* v = o->GetVarPtrByVarIdcode(f.idcode(0));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->inf & QWR_VAR_INF_DT_35_38, 0u);
    EXPECT_EQ(o->qwrSetVHDLStdDataType(f.idcode(0)), 0);
    EXPECT_NE(v->inf & QWR_VAR_INF_DT_35_38, 0u);
}

}  // namespace
