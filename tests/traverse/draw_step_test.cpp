// Drawing a row pixel by pixel against a brute force over the dump's
// changes: every var of a hand-made dump (x, z, glitches, nine-state
// scalars and vectors, buses) and of a bulk dump, at widths 1, 7, 640 and
// wider than the var's change count, with and without one compressed time
// range. The brute force follows the drawing rules over the change list
// with the pixel mapping in integer form (exact below 2^40): per pixel the
// result, the value drawn, the distinct one-bit values, their count, the
// unknown flag, the glitch flag and the next pixel. With dense blocks on,
// each dense step ends on its block's close pixel with the value in force
// there, and every step's value is the one in force at its time.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <vector>

#include "draw_fixture.h"
#include "draw_model.h"
#include "qwrDraw.h"
#include "file/qwrData20.h"
#include "traverse/draw_dense.h"
#include "vcmem/vc_container.h"
#include "vcmem/vc_mem.h"

namespace {

using namespace drawtest;

void DrawRow(DrawFile& f, size_t sig, const Mapping& m, char dense, int* dense_steps = nullptr) {
    qwrRealObject* o = f.obj();
    const int idcode = f.idcode(sig);
    const std::vector<Change> want = f.changes(sig);
    ASSERT_FALSE(want.empty());
    SCOPED_TRACE("signal " + std::to_string(sig) + " pixels " + std::to_string(m.dpc - 1) +
                 (m.ranges.empty() ? "" : " with a range") + (dense ? " dense" : ""));
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(idcode);
    DrawHandle(o, h, o->GetVarPtrByVarIdcode(idcode), want, m, dense, dense_steps);
    if (h != nullptr) h->qwrFree();
}

Mapping Window(uint64_t ws, uint64_t wc, int pixels) {
    Mapping m;
    m.ws = ws;
    m.wc = wc;
    m.dpc = int64_t{pixels} + 1;
    return m;
}

void DrawAll(DrawFile& f, const std::vector<int>& widths, bool with_range) {
    qwrRealObject* o = f.obj();
    const uint64_t fmin = U64(*o->data20->min_xtag_ptr), fmax = U64(*o->data20->max_xtag_ptr);
    for (size_t sig = 0; sig < f.count(); ++sig) {
        std::vector<int> ws = widths;
        ws.push_back(static_cast<int>(f.changes(sig).size()) * 3 + 5);
        for (int w : ws) {
            Mapping m = Window(fmin, fmax, w);
            if (with_range) {
                const uint64_t a = fmin + (fmax - fmin) / 3, b = fmin + (fmax - fmin) / 2;
                const uint32_t p0 = static_cast<uint32_t>(w / 4), p1 = static_cast<uint32_t>(w / 4 + w / 8);
                m.ranges.push_back(qwrCmpTimeRange{static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a),
                                                   static_cast<uint32_t>(b >> 32), static_cast<uint32_t>(b), p0, p1});
                o->qwrSetCompressTimeRange(m.ranges.data(), 1);
            } else {
                o->qwrSetCompressTimeRange(nullptr, 0);
            }
            qwaxXTag s = XT(fmin), c = XT(fmax);
            ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, w), 0);
            DrawRow(f, sig, m, 0);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// x, z, glitches (two and three changes at one time), nine-state scalars
// and vectors, two- and four-state buses.
std::string HandDump() {
    return "$timescale 1ns $end\n$scope module top $end\n"
           "$var wire 1 ! s $end\n$var wire 4 \" b [3:0] $end\n$var wire 1 # n $end\n"
           "$var wire 3 $ v [2:0] $end\n$var wire 8 % w [7:0] $end\n$var wire 1 & g $end\n"
           "$upscope $end\n$enddefinitions $end\n"
           "#0\n0!\nb0000 \"\nu#\nb0uz $\nb00000000 %\n0&\n"
           "#3\n1!\nbx010 \"\n1&\n0&\n"
           "#4\nx!\nb1z10 \"\nx#\n1&\n"
           "#5\n0!\n1#\nb1x0 $\nb11110000 %\n"
           "#9\nz!\nb0000 \"\nz#\n0&\n1&\n0&\n"
           "#10\n1!\n0!\n1!\nw#\nb01- $\nb10101010 %\n"
           "#11\nl#\nh#\n-#\nu#\nx#\n0#\n1#\nz#\nw#\n"
           "#17\n0!\nb1111 \"\nb0000000x %\n"
           "#30\nx!\nbzzzz \"\n0#\n"
           "#31\n1!\nb0001 \"\nb00000001 %\n1&\n"
           "#45\n0!\nbxxxx \"\nh#\nbwww $\n"
           "#60\n";
}

TEST(DrawSteps, AHandMadeDumpAsTheBruteForceDrawsIt) {
    DrawFile f(HandDump(), 8);
    ASSERT_TRUE(f.ok());
    for (size_t i = 0; i < f.count(); ++i)
        ASSERT_EQ(qwrtest::WalkChanges(f.obj(), f.idcode(i), 1000), f.changes(i)) << "signal " << i;
    gSeen = Seen{};
    DrawAll(f, {1, 7, 640}, false);
    DrawAll(f, {7, 640}, true);
    EXPECT_GT(gSeen.steps, 100);
    EXPECT_GT(gSeen.glitches, 0);
    EXPECT_GT(gSeen.unknowns, 0);
    EXPECT_GT(gSeen.several, 0);
}

// A bulk dump: buses and scalars with random x and z, some changes at one time.
std::string BulkDump(unsigned seed, int signals, int steps, uint64_t base = 0) {
    std::mt19937 rng(seed);
    std::string v = "$timescale 1ps $end\n$scope module top $end\n";
    std::vector<int> widths;
    for (int i = 0; i < signals; ++i) {
        const int w = (i % 3 == 0) ? 1 : (i % 3 == 1 ? 5 : 16);
        widths.push_back(w);
        v += "$var wire " + std::to_string(w) + " s" + std::to_string(i) + " x" + std::to_string(i) + " $end\n";
    }
    v += "$upscope $end\n$enddefinitions $end\n";
    uint64_t t = base;
    for (int k = 0; k < steps; ++k) {
        v += "#" + std::to_string(t) + "\n";
        for (int i = 0; i < signals; ++i) {
            if (k > 0 && rng() % 3 != 0) continue;
            const int reps = rng() % 9 == 0 ? 2 : 1;
            for (int r = 0; r < reps; ++r) {
                std::string bits;
                for (int b = 0; b < widths[i]; ++b) bits += "01xz"[rng() % 11 < 9 ? rng() % 2 : 2 + rng() % 2];
                v += widths[i] == 1 ? bits + "s" + std::to_string(i) + "\n" : "b" + bits + " s" + std::to_string(i) + "\n";
            }
        }
        t += 1 + rng() % 40;
    }
    v += "#" + std::to_string(t) + "\n";
    return v;
}

TEST(DrawSteps, ABulkDumpAsTheBruteForceDrawsIt) {
    DrawFile f(BulkDump(7, 9, 400), 200);
    ASSERT_TRUE(f.ok());
    gSeen = Seen{};
    DrawAll(f, {1, 7, 640}, false);
    DrawAll(f, {640}, true);
    EXPECT_GT(gSeen.steps, 2000);
    EXPECT_GT(gSeen.glitches, 0);
    EXPECT_GT(gSeen.unknowns, 0);
    EXPECT_GT(gSeen.several, 0);
}

// Windows placed anywhere on the time axis: at the data's first and last
// times, inside it, wider than it, past its end, one pixel, a window of one
// time, pixel borders on change times, and times above 2^32 (two and more
// sessions, so that steps cross nodes), on files loaded whole and on files
// whose nodes the drawing decodes as it reaches them.
TEST(DrawSteps, WindowsAnywhereOnTheAxisAsTheBruteForceDrawsThem) {
    struct Win {
        uint64_t from, to;  // offsets from the data's first time
        int pixels;
    };
    const Win wins[] = {{0, 60, 60}, {0, 60, 59}, {0, 60, 1}, {3, 60, 7},  {0, 10, 640}, {4, 31, 9},
                        {10, 10, 1}, {10, 10, 5}, {30, 200, 17}, {60, 100, 4}, {61, 100, 4}, {0, 60, 120}};
    const struct {
        const char* name;
        std::string vcd;
        uint64_t base, scale;
    } dumps[] = {{"hand", HandDump(), 0, 1},
                 {"bulk", BulkDump(5, 6, 300), 0, 100},
                 {"above 2^32", BulkDump(5, 6, 300, (uint64_t{1} << 32) - 1000), (uint64_t{1} << 32) - 1000, 100}};
    int dense_steps = 0;
    for (const auto& dp : dumps) {
        for (const bool loaded : {true, false}) {
            // Loaded whole, or only listed: the steps then decode the nodes
            // they reach, with load on drawing on. (The decoders mark a var
            // as holding glitches when they meet them, and the steps choose
            // their walk by that mark: the brute force takes the marks of the
            // whole var, so the file is loaded whole once and unloaded
            // before each window.)
            SCOPED_TRACE(::testing::Message() << dp.name << (loaded ? " loaded" : " decoded while drawing"));
            DrawFile f(dp.vcd, 40, loaded);
            ASSERT_TRUE(f.ok());
            qwrRealObject* o = f.obj();
            if (!loaded) {
                ASSERT_EQ(o->qwrLoadSignals(), 0);
                ASSERT_EQ(o->qwrEnableLoadOnDrawing(), 0);
            }
            for (const Win& w : wins) {
                const uint64_t ws = dp.base + w.from * dp.scale, wc = dp.base + w.to * dp.scale;
                SCOPED_TRACE(::testing::Message() << "window " << ws << ".." << wc << " on " << w.pixels);
                const qwrIVCContainer* t = o->GetQwaxVCContainer();
                if (!loaded) {
                    ASSERT_EQ(o->qwrUnloadSignals(), 0);
                    for (size_t sig = 0; sig < f.count(); ++sig) {
                        ASSERT_EQ(o->qwrAddToSignalList(f.idcode(sig), nullptr, nullptr), 0);
                        ASSERT_FALSE(t->VarHasVCCtnr(o->GetVarPtrByVarIdcode(f.idcode(sig)))) << "unloaded";
                    }
                }
                qwaxXTag s = XT(ws), c = XT(wc);
                ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, w.pixels), 0);
                for (size_t sig = 0; sig < f.count(); ++sig) {
                    for (char dense : {0, 1}) {
                        DrawRow(f, sig, Window(ws, wc, w.pixels), dense, &dense_steps);
                        if (::testing::Test::HasFatalFailure()) return;
                    }
                }
                if (!loaded && w.from <= 60) {
                    EXPECT_TRUE(t->VarHasVCCtnr(o->GetVarPtrByVarIdcode(f.idcode(0)))) << "the row loaded";
                }
            }
        }
    }
    EXPECT_GT(dense_steps, 0) << "some windows have dense blocks";
}

// A file whose chain log records which vars hold glitches, as a writer
// marks them, read before the var records are bound: a row drawn on a
// freshly opened object, its nodes decoded by the steps as they reach them,
// is the brute force's from its first drawing on (the steps choose their
// walk by the var's marks, and the file gives them before any node is
// decoded; without them the steps learn of glitches only from the nodes
// decoded so far).
TEST(DrawSteps, ARowDecodedWhileDrawingOnAFreshObjectAsTheBruteForceDrawsIt) {
    struct Win {
        uint64_t from, to;  // offsets from the data's first time
        int pixels;
    };
    const Win wins[] = {{0, 60, 1}, {0, 60, 7}, {3, 45, 5}, {0, 60, 640}, {4, 31, 9}, {10, 10, 5}};
    const struct {
        const char* name;
        std::string vcd;
        uint64_t scale;
    } dumps[] = {{"hand", HandDump(), 1}, {"bulk", BulkDump(5, 6, 300), 100}, {"bulk 2", BulkDump(9, 6, 300), 100}};
    gSeen = Seen{};
    const uint8_t kLogMarks = 0x04;
    for (const auto& dp : dumps) {
        // The marks the decoders leave on the whole var: the file's marks
        // must say the same, or the comparison below proves nothing.
        std::vector<uint32_t> whole;
        {
            DrawFile f(dp.vcd, 40, true, kLogMarks);
            ASSERT_TRUE(f.ok());
            for (size_t sig = 0; sig < f.count(); ++sig)
                whole.push_back(f.obj()->GetVarPtrByVarIdcode(f.idcode(sig))->inf &
                                (QWR_VAR_INF_HAS_GLITCH | QWR_VAR_INF_HAS_X));
        }
        for (const Win& w : wins) {
            for (char dense : {0, 1}) {
                const uint64_t ws = w.from * dp.scale, wc = w.to * dp.scale;
                SCOPED_TRACE(::testing::Message() << dp.name << " window " << ws << ".." << wc << " on " << w.pixels);
                DrawFile f(dp.vcd, 40, false, kLogMarks);
                ASSERT_TRUE(f.ok());
                qwrRealObject* o = f.obj();
                ASSERT_EQ(o->qwrEnableLoadOnDrawing(), 0);
                qwaxXTag s = XT(ws), c = XT(wc);
                ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, w.pixels), 0);
                for (size_t sig = 0; sig < f.count(); ++sig) {
                    qwrVar* var = o->GetVarPtrByVarIdcode(f.idcode(sig));
                    // (Drawing one row may decode the nodes of the other
                    // listed vars with it.)
                    if (sig == 0) {
                        ASSERT_FALSE(o->GetQwaxVCContainer()->VarHasVCCtnr(var)) << "nothing decoded yet";
                    }
                    const uint32_t before = var->inf & (QWR_VAR_INF_HAS_GLITCH | QWR_VAR_INF_HAS_X);
                    DrawRow(f, sig, Window(ws, wc, w.pixels), dense);
                    if (::testing::Test::HasFatalFailure()) return;
                    // The marks the row was drawn with came from the file,
                    // not from what the steps decoded, and they are the
                    // whole var's.
                    const uint32_t after = var->inf & (QWR_VAR_INF_HAS_GLITCH | QWR_VAR_INF_HAS_X);
                    EXPECT_EQ(before, after) << "signal " << sig;
                    EXPECT_EQ(after & QWR_VAR_INF_HAS_GLITCH, whole[sig] & QWR_VAR_INF_HAS_GLITCH) << "signal " << sig;
                    EXPECT_EQ(after & whole[sig], whole[sig]) << "signal " << sig;
                }
            }
        }
    }
    EXPECT_GT(gSeen.glitches, 0);
    EXPECT_GT(gSeen.unknowns, 0);
}

TEST(DrawSteps, DenseStepsEndOnTheirBlocksWithTheValueInForce) {
    DrawFile f(BulkDump(11, 6, 3000), 300);
    ASSERT_TRUE(f.ok());
    qwrRealObject* o = f.obj();
    const uint64_t fmin = U64(*o->data20->min_xtag_ptr), fmax = U64(*o->data20->max_xtag_ptr);
    int dense_steps = 0;
    for (int w : {7, 64, 640}) {
        qwaxXTag s = XT(fmin), c = XT(fmax);
        ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, w), 0);
        for (size_t sig = 0; sig < f.count(); ++sig) DrawRow(f, sig, Window(fmin, fmax, w), 1, &dense_steps);
    }
    EXPECT_GT(dense_steps, 0) << "the windows have dense blocks";
}

// One row's last dense step leaves its handle one change past its block;
// another handle's row is not moved by it.
TEST(DrawSteps, APendingDenseStepStaysWithItsHandle) {
    DrawFile f(BulkDump(11, 6, 3000), 300);
    ASSERT_TRUE(f.ok());
    qwrRealObject* o = f.obj();
    const uint64_t fmin = U64(*o->data20->min_xtag_ptr), fmax = U64(*o->data20->max_xtag_ptr);
    qwaxXTag s = XT(fmin), c = XT(fmax);
    ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, 7), 0);
    qwrVCIterOne* a = o->qwrCreateVCTrvsHdl(f.idcode(0));
    ASSERT_NE(a, nullptr);
    unsigned char* value = nullptr;
    int np = 0;
    char has_next = 0;
    qwaxXTag vcx{0, 0};
    a->qwrDraw_JumpToStartXTag(&value, &np, &has_next, 1, &vcx);
    char glitch = 0, has_x = 0, is_dense = 0;
    int count = 0;
    unsigned char* xv = nullptr;
    ASSERT_EQ(a->qwrDraw_Next(&glitch, &has_x, &np, &count, &value, &xv, 1, &is_dense, &vcx), 0);
    ASSERT_EQ(is_dense, 1) << "the first pixel is a dense block";
    // Another row drawn now, without dense blocks, is the brute force's.
    DrawRow(f, 1, Window(fmin, fmax, 7), 0);
    a->qwrFree();
}

// A bus without glitches or unknown values finds a pixel's last value by a
// jump to the pixel's last time. A window reaching past the data's end gives
// the last pixel a last time after the file's maximum, where a jump is
// refused: the step then drew the pixel's first value, not its last, and
// named the first time as the value's. The row ends on the data's last value.
TEST(DrawSteps, APixelReachingPastTheDataDrawsItsLastValue) {
    const std::string vcd =
        "$timescale 1ns $end\n$scope module top $end\n$var wire 4 ! b [3:0] $end\n"
        "$upscope $end\n$enddefinitions $end\n"
        "#0\nb0001 !\n#1\nb0010 !\n#2\nb0100 !\n#3\nb1000 !\n#5\n";
    DrawFile f(vcd);
    ASSERT_TRUE(f.ok());
    qwrRealObject* o = f.obj();
    ASSERT_EQ(o->GetVarPtrByVarIdcode(f.idcode(0))->inf & (QWR_VAR_INF_HAS_GLITCH | QWR_VAR_INF_HAS_X), 0u);
    const std::vector<Change> want = f.changes(0);
    // Windows whose first pixel ends inside the data, at its end and past it.
    for (const uint64_t close : {uint64_t{6}, uint64_t{9}, uint64_t{100}, uint64_t{1} << 40}) {
        SCOPED_TRACE(close);
        qwaxXTag s = XT(0), c = XT(close);
        ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, 2), 0);
        qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(f.idcode(0));
        ASSERT_NE(h, nullptr);
        unsigned char* value = nullptr;
        int np = 0, count = 0;
        char has_next = 0, glitch = 0, has_x = 0, is_dense = 0;
        qwaxXTag npx{0, 0}, vcx{0, 0};
        ASSERT_EQ(h->qwrDraw_JumpToStartXTag(&value, &np, &npx, &has_next, 0, &vcx), 0);
        EXPECT_EQ(U64(npx), 1u);
        unsigned char* xv = nullptr;
        h->qwrDraw_Next(&glitch, &has_x, &np, &npx, &count, &value, &xv, 0, &is_dense, &vcx);
        ASSERT_NE(value, nullptr);
        const uint64_t lim = close / 3;  // last time of pixel 0
        const Change& last = want[std::min<size_t>(lim, 3)];
        EXPECT_EQ(std::vector<uint8_t>(value, value + 4), last.v);
        EXPECT_EQ(U64(vcx), last.t);
        h->qwrFree();
        // The whole row as the brute force draws it.
        h = o->qwrCreateVCTrvsHdl(f.idcode(0));
        DrawHandle(o, h, o->GetVarPtrByVarIdcode(f.idcode(0)), want, Window(0, close, 2), 0);
        if (h != nullptr) h->qwrFree();
    }
}

// A value wider than the drawing buffers (2 MiB, one byte per bit) is not
// drawn: the bus step answers -1 instead of copying past them.
TEST(DrawSteps, AValueWiderThanTheBuffersIsRefused) {
    DrawFile f(HandDump(), 8);
    ASSERT_TRUE(f.ok());
    qwrRealObject* o = f.obj();
    const uint64_t fmin = U64(*o->data20->min_xtag_ptr), fmax = U64(*o->data20->max_xtag_ptr);
    qwaxXTag s = XT(fmin), c = XT(fmax);
    ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, 20), 0);
    qwrVar* var = o->GetVarPtrByVarIdcode(f.idcode(4));  // the 8-bit bus
    ASSERT_NE(var, nullptr);
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(f.idcode(4));
    ASSERT_NE(h, nullptr);
    unsigned char* value = nullptr;
    int np = 0;
    char has_next = 0;
    qwaxXTag vcx{0, 0};
    ASSERT_EQ(h->qwrDraw_JumpToStartXTag(&value, &np, &has_next, 0, &vcx), 0);
    const uint32_t bytes = var->byte_count;
    var->byte_count = 0x200001;
    char glitch = 0, has_x = 0, is_dense = 0;
    int count = 0;
    unsigned char* xv = nullptr;
    // (The step refuses before it reads anything: the runs are laid out by
    // the real byte count.)
    EXPECT_EQ(h->qwrDraw_Next(&glitch, &has_x, &np, &count, &value, &xv, 0, &is_dense, &vcx), -1);
    var->byte_count = bytes;
    EXPECT_EQ(o->IsDoingFastDraw(), 0) << "every exit leaves the fast-draw mode";
    h->qwrFree();
}

// A bus formed from three one-bit signals. With load on drawing it is formed
// only around the times the drawing reaches: its pixel walk steps over the
// few value changes formed and keeps the pixel's last one. Every row equals
// the brute force over the bus formed whole: members without unknown values
// or glitches (the step jumps to each pixel's end), with unknown values
// (the bus holds them: the step walks its value changes one by one), and
// with two or three changes of a member at one time (the bus has glitches).
struct MemberKind {
    const char* name;
    bool unknown;  // some values are x
    bool glitch;   // some times hold several changes of one member
};

std::string MemberDump(const MemberKind& k) {
    std::string v = "$timescale 1ns $end\n$scope module top $end\n$var wire 1 ! a $end\n$var wire 1 \" b $end\n"
                    "$var wire 1 # c $end\n$upscope $end\n$enddefinitions $end\n#0\n0!\n0\"\n0#\n";
    std::mt19937 rnd(7);
    uint64_t t = 0;
    for (int i = 0; i < 300; ++i) {
        t += 1 + rnd() % 40;
        const char id = "!\"#"[rnd() % 3];
        const unsigned r = rnd();
        const char val = k.unknown && r % 7 == 0 ? 'x' : "01"[r % 2];
        v += "#" + std::to_string(t) + "\n" + val + id + "\n";
        // A glitch: the member changes again (once or twice) at that time.
        if (k.glitch && r % 5 == 1) {
            v += std::string(1, "01"[(r >> 4) % 2]) + id + "\n";
            if (r % 3 == 0) v += std::string(1, "01"[(r >> 5) % 2]) + id + "\n";
        }
    }
    return v;
}

// The value changes a dynamic var holds now.
size_t Formed(qwrRealObject* o, qwrVar* bus) {
    const qwrIVCContainer* t = o->GetQwaxVCContainer();
    size_t n = 0;
    for (qwrVCMemHdr* b = t->GetVarHeadVCMemHdr(bus); b != nullptr; b = t->GetNextVCMemHdr(b)) n += b->vc_elem_count;
    return n;
}

TEST(DrawSteps, AFormedBusDrawnAroundItsStepsAsFormedWhole) {
    const MemberKind kinds[] = {{"plain", false, false}, {"unknown", true, false}, {"glitch", false, true},
                                {"both", true, true}};
    for (const MemberKind& k : kinds) {
        SCOPED_TRACE(k.name);
        DrawFile f(MemberDump(k), 100);
        ASSERT_TRUE(f.ok());
        qwrRealObject* o = f.obj();
        int ids[3] = {f.idcode(0), f.idcode(1), f.idcode(2)};
        qwrVar* whole = nullptr;
        const std::vector<Change> want = FormWholeBus(o, ids, 3, whole);
        ASSERT_GT(want.size(), 200u);
        const uint32_t flags = whole->inf & (QWR_VAR_INF_HAS_GLITCH | QWR_VAR_INF_HAS_X);
        EXPECT_EQ((flags & QWR_VAR_INF_HAS_X) != 0, k.unknown) << "the whole bus's flags";
        EXPECT_EQ((flags & QWR_VAR_INF_HAS_GLITCH) != 0, k.glitch) << "the whole bus's flags";

        const uint64_t fmin = U64(*o->data20->min_xtag_ptr), fmax = U64(*o->data20->max_xtag_ptr);
        ASSERT_EQ(o->qwrEnableLoadOnDrawing(), 0);
        gSeen = Seen{};
        // Widths, and 640 again with a compressed time range.
        const struct {
            int w;
            bool range;
        } rows[] = {{1, false}, {7, false}, {100, false}, {640, false}, {3000, false}, {640, true}};
        for (const auto& r : rows) {
            const int w = r.w;
            SCOPED_TRACE(::testing::Message() << w << (r.range ? " with a range" : ""));
            Mapping map = Window(fmin, fmax, w);
            if (r.range) {
                const uint64_t a = fmin + (fmax - fmin) / 3, b = fmin + (fmax - fmin) / 2;
                map.ranges.push_back(qwrCmpTimeRange{static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a),
                                                     static_cast<uint32_t>(b >> 32), static_cast<uint32_t>(b),
                                                     static_cast<uint32_t>(w / 4), static_cast<uint32_t>(w / 4 + w / 8)});
                o->qwrSetCompressTimeRange(map.ranges.data(), 1);
            } else {
                o->qwrSetCompressTimeRange(nullptr, 0);
            }
            qwaxXTag s = XT(fmin), c = XT(fmax);
            ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, w), 0);
            qwrVar* bus = o->qwrCreateDynamicVarHdl(3);
            ASSERT_NE(bus, nullptr);
            ASSERT_EQ(o->qwrDynamicVC_FormBus(bus, ids, 3), 0);
            ASSERT_NE(o->GetVisibleFormBusSigByVarPtr(bus), nullptr);
            qwrVCIterOne* h = o->qwrCreateVCTrvsHdlByDynamicVar(bus);
            DrawHandle(o, h, bus, want, map, 0, nullptr, whole);
            if (h != nullptr) h->qwrFree();
            EXPECT_LT(Formed(o, bus), want.size()) << "formed in parts";
            EXPECT_EQ(o->qwrResetVisibleFormBusSignalList(), 0);
            o->qwrUnloadVarHdl(bus);
            EXPECT_EQ(o->qwrFreeVarHdl(bus), 0);
            if (::testing::Test::HasFatalFailure()) break;
        }
        o->qwrSetCompressTimeRange(nullptr, 0);
        EXPECT_GT(gSeen.steps, 300);
        EXPECT_EQ(gSeen.unknowns > 0, k.unknown);
        EXPECT_EQ(gSeen.glitches > 0, k.glitch);
        ASSERT_EQ(o->qwrDisableLoadOnDrawing(), 0);
        o->qwrUnloadVarHdl(whole);
        EXPECT_EQ(o->qwrFreeVarHdl(whole), 0);
        if (::testing::Test::HasFatalFailure()) break;
    }
}

}  // namespace
