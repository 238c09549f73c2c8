// Value changes with special flags read from whole files: the runs qwaxgen
// writes (n-byte values in a foreign unit order, difference-coded plane
// values with first-plane-only records, value changes without a value)
// loaded by the whole-file reader (2.2) and on demand (2.3), read back by a
// walk, a jump and the special-flag calls, and drawn pixel by pixel. A run
// longer than the whole-file reader's shared buffer is cut there and read on
// without losing its difference chain.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "file/qwrVar.h"
#include "load/qwrRealObject.h"
#include "qwaxgen.h"
#include "qwrVCIterOne.h"
#include "seq_file.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using qwaxgen::Bytes;
using qwaxgen::VcChange;
using seqtest::SeqFile;
using seqtest::U64;
using seqtest::XT;

// One value change as written: its time, flag and the value the reader
// hands out (empty for flag 1).
struct NV {
    uint64_t t;
    uint8_t flag;
    Bytes v;
    bool operator==(const NV&) const = default;
};
std::ostream& operator<<(std::ostream& os, const NV& e) {
    os << "{" << e.t << " f" << int(e.flag) << " ";
    for (uint8_t b : e.v) os << int(b) << ",";
    return os << "}";
}

VcChange Flagged(uint64_t t, uint8_t flag, VcChange c) {
    c.time = t;
    c.flag = flag;
    return c;
}

// What the handle shows: time, flag (special-flag call) and the value bytes
// of qwrGetVC, which must be the ones the special-flag call gives.
NV Shown(qwrVCIterOne* h, uint32_t bytes) {
    qwaxXTag t{0, 0};
    unsigned char* v = nullptr;
    EXPECT_EQ(h->qwrGetXTag(&t), 0);
    EXPECT_EQ(h->qwrGetVC(&v), 0);
    qwaxSpecialVCFlag flag = 77;
    unsigned char* fv = reinterpret_cast<unsigned char*>(&flag);
    EXPECT_EQ(h->qwrGetSpecialFlagValue(flag, &fv), 0);
    EXPECT_EQ(fv == nullptr, v == nullptr) << "at " << U64(t);
    NV out{U64(t), static_cast<uint8_t>(flag), {}};
    if (v != nullptr) out.v.assign(v, v + bytes);
    if (fv != nullptr && v != nullptr) {
        EXPECT_EQ(Bytes(fv, fv + bytes), out.v);
    }
    return out;
}

std::vector<NV> WalkAll(qwrVCIterOne* h, uint32_t bytes, size_t cap) {
    std::vector<NV> out;
    for (size_t i = 0; i < cap; ++i) {
        out.push_back(Shown(h, bytes));
        if (h->qwrGotoNextVC() != 0) break;
    }
    return out;
}

// One file of format 2.<minor> with the test's runs in one session.
struct NvFile {
    explicit NvFile(uint8_t minor) : f(minor, false) { f.vc().begin_session(100, 100000000); }
    void Run(uint32_t idcode, qwaxgen::VcRun run) { f.vc().add_node(idcode, qwaxgen::VcSegment{{std::move(run)}}); }
    void Open() {
        f.vc().end_session();
        f.Open();
    }
    SeqFile f;
};

class NvFileReads : public ::testing::TestWithParam<uint8_t> {};

TEST_P(NvFileReads, ValuesFlagsAndTimesAsWritten) {
    NvFile nf(GetParam());
    // 2-byte units (encoding 1) of a 4-byte value: written in the file's
    // unit order, handed out as given.
    nf.Run(7, qwaxgen::NvRun(4, 4,
                             {Flagged(110, 0, qwaxgen::BusValue(0, {0x34, 0x12, 0x78, 0x56})),
                              Flagged(120, 1, VcChange{}), Flagged(130, 2, qwaxgen::BusValue(0, {1, 2, 3, 4})),
                              Flagged(130, 1, VcChange{}), Flagged(140, 0, qwaxgen::BusValue(0, {9, 8, 7, 6}))},
                             1));
    // 40-bit difference-coded planes: the flag-1 change is passed over by
    // the chain; a first-plane-only value takes its b plane from the last.
    nf.Run(5, qwaxgen::NvRun(24, 40,
                             {Flagged(105, 0, qwaxgen::PlaneValue(0, {0x0F, 0x1}, {0, 0})), Flagged(115, 1, VcChange{}),
                              Flagged(125, 2, qwaxgen::PlaneValue(0, {0x05, 0x0}, {0x3, 0x80})),
                              Flagged(135, 0, qwaxgen::FirstPlaneValue(0, {0xF0, 0x1}))}));
    nf.Open();
    ASSERT_EQ(nf.f.Load({7, 5}), 0);

    const std::vector<NV> want7 = {{110, 0, {0x34, 0x12, 0x78, 0x56}},
                                   {120, 1, {}},
                                   {130, 2, {1, 2, 3, 4}},
                                   {130, 1, {}},
                                   {140, 0, {9, 8, 7, 6}}};
    const std::vector<NV> want5 = {{105, 0, qwrtest::UnpackedAB(40, {0x0F, 0x1}, {0, 0})},
                                   {115, 1, {}},
                                   {125, 2, qwrtest::UnpackedAB(40, {0x05, 0x0}, {0x3, 0x80})},
                                   {135, 0, qwrtest::UnpackedAB(40, {0xF0, 0x1}, {0x3, 0x80})}};
    struct Case {
        int idcode;
        uint32_t bytes;
        const std::vector<NV>* want;
    };
    for (const Case& c : {Case{7, 4, &want7}, Case{5, 40, &want5}}) {
        SCOPED_TRACE("idcode " + std::to_string(c.idcode));
        qwrVCIterOne* h = nf.f.obj()->qwrCreateVCTrvsHdl(c.idcode);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(WalkAll(h, c.bytes, 100), *c.want);
        // Backward from the last.
        std::vector<NV> back;
        for (size_t i = 0; i < 100; ++i) {
            back.push_back(Shown(h, c.bytes));
            if (h->qwrGotoPrevVC() != 0) break;
        }
        EXPECT_EQ(std::vector<NV>(back.rbegin(), back.rend()), *c.want);
        h->qwrFree();
    }
    // A jump between two changes lands on the earlier one, a value change
    // without a value.
    qwrVCIterOne* h = nf.f.obj()->qwrCreateVCTrvsHdl(7);
    ASSERT_NE(h, nullptr);
    qwaxXTag x = XT(125);
    int glitches = 0;
    ASSERT_EQ(h->qwrGotoXTag(&x, &glitches), 0);
    EXPECT_EQ(Shown(h, 4), want7[1]);
    h->qwrFree();
}

// A run of a difference-coded style with more value changes than the
// shared buffer of the whole-file reader holds (about 52,000 of these):
// every value still equals the one written, across the cut.
TEST_P(NvFileReads, ALongDifferenceCodedRunReadsWhole) {
    NvFile nf(GetParam());
    std::mt19937 gen(24);
    auto rng = [&gen] { return static_cast<uint32_t>(gen()); };
    std::vector<VcChange> changes;
    std::vector<NV> want;
    std::vector<uint32_t> b_last = {0};
    uint64_t t = 100;
    for (uint32_t i = 0; i < 60000; ++i) {
        t += 1 + rng() % 3;
        const uint32_t r = rng();
        if (r % 7 == 0) {
            changes.push_back(Flagged(t, 1, VcChange{}));
            want.push_back({t, 1, {}});
        } else if (r % 5 == 0) {
            const std::vector<uint32_t> a = {rng()};
            changes.push_back(Flagged(t, 0, qwaxgen::FirstPlaneValue(0, a)));
            want.push_back({t, 0, qwrtest::UnpackedAB(32, a, b_last)});
        } else {
            const std::vector<uint32_t> a = {rng()}, b = {rng() & rng() & rng()};
            const uint8_t flag = r % 11 == 0 ? 2 : 0;
            changes.push_back(Flagged(t, flag, qwaxgen::PlaneValue(0, a, b)));
            want.push_back({t, flag, qwrtest::UnpackedAB(32, a, b)});
            b_last = b;
        }
    }
    nf.Run(3, qwaxgen::NvRun(24, 32, changes));
    nf.Open();
    ASSERT_EQ(nf.f.Load({3}), 0);
    qwrVCIterOne* h = nf.f.obj()->qwrCreateVCTrvsHdl(3);
    ASSERT_NE(h, nullptr);
    const std::vector<NV> got = WalkAll(h, 32, want.size() + 10);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "value change " << i;
    h->qwrFree();
}

// An a/b memory value of n bits (q a bytes, then q b bytes) as the reader
// hands it out: one byte per bit, the highest first.
Bytes UnpackedMem(uint32_t n, const Bytes& ab) {
    const uint32_t q = (n + 7) / 8;
    std::vector<uint32_t> a((n + 31) / 32, 0), b((n + 31) / 32, 0);
    for (uint32_t i = 0; i < n; ++i) {
        a[i / 32] |= uint32_t((ab[i / 8] >> (i % 8)) & 1) << (i % 32);
        b[i / 32] |= uint32_t((ab[q + i / 8] >> (i % 8)) & 1) << (i % 32);
    }
    return qwrtest::UnpackedAB(n, a, b);
}

VcChange MemValue(Bytes ab, bool first_only = false) {
    VcChange c = qwaxgen::BusValue(0, std::move(ab));
    c.first_plane_only = first_only;
    return c;
}

// Every plane style of the values: a/b (5) and c/d (10) buses, their
// difference forms (24 is above; 25), a/b memories (11) and their
// difference form (26); value changes with and without a value, both
// planes and the first plane only (whose second plane is 0, or in the
// difference forms the last value's). A width that fills its last word or
// byte and one that does not.
TEST_P(NvFileReads, EveryPlaneStyle) {
    NvFile nf(GetParam());
    struct Case {
        uint32_t idcode;
        uint8_t style;
        uint32_t n;
        std::vector<VcChange> changes;
        std::vector<NV> want;
    };
    std::vector<Case> cases;
    // (The file has idcodes 1-8.)
    const std::pair<uint8_t, uint32_t> planes[] = {{5, 45}, {10, 32}, {10, 45}, {25, 45}};
    for (const auto& [style, n] : planes) {
        {
            const bool diff = style == 25;
            const uint32_t top = n == 32 ? 0xFFFFFFFFu : 0x1FFFu;
            const std::vector<uint32_t> a1 = {0x89ABCDEFu, 0x1234u & top}, b1 = {0x0000FF00u, 0x1001u & top};
            const std::vector<uint32_t> a2 = {0x0F0F0F0Fu, 0x0A0Au & top}, b2 = {0x80000001u, 0x0100u & top};
            const std::vector<uint32_t> a3 = {0x13579BDFu, 0x1FFFu & top};
            const size_t w = (n + 31) / 32;
            auto cut = [w](std::vector<uint32_t> v) { return std::vector<uint32_t>(v.begin(), v.begin() + w); };
            Case c{uint32_t(1 + cases.size()), style, n, {}, {}};
            c.changes = {Flagged(101, 0, qwaxgen::PlaneValue(0, cut(a1), cut(b1))), Flagged(102, 1, VcChange{}),
                         Flagged(103, 2, qwaxgen::PlaneValue(0, cut(a2), cut(b2))),
                         Flagged(104, 0, qwaxgen::FirstPlaneValue(0, cut(a3))), Flagged(105, 1, VcChange{}),
                         Flagged(106, 0, qwaxgen::PlaneValue(0, cut(a1), cut(b1)))};
            const std::vector<uint32_t> zero(w, 0);
            c.want = {{101, 0, qwrtest::UnpackedAB(n, cut(a1), cut(b1))}, {102, 1, {}},
                      {103, 2, qwrtest::UnpackedAB(n, cut(a2), cut(b2))},
                      {104, 0, qwrtest::UnpackedAB(n, cut(a3), diff ? cut(b2) : zero)}, {105, 1, {}},
                      {106, 0, qwrtest::UnpackedAB(n, cut(a1), cut(b1))}};
            cases.push_back(std::move(c));
        }
    }
    const std::pair<uint8_t, uint32_t> mems[] = {{11, 16}, {11, 13}, {26, 16}, {26, 13}};
    for (const auto& [style, n] : mems) {
        {
            const bool diff = style == 26;
            const uint8_t top = n == 16 ? 0xFF : 0x1F;
            const Bytes v1 = {0xA5, uint8_t(0x3C & top), 0x0F, uint8_t(0x11 & top)};
            const Bytes v2 = {0x5A, uint8_t(0xC3 & top), 0xF0, uint8_t(0x08 & top)};
            const Bytes a3 = {0x77, uint8_t(0x1E & top)};
            Case c{uint32_t(1 + cases.size()), style, n, {}, {}};
            c.changes = {Flagged(101, 0, MemValue(v1)), Flagged(102, 1, VcChange{}), Flagged(103, 2, MemValue(v2)),
                         Flagged(104, 0, MemValue(a3, true)), Flagged(105, 1, VcChange{}),
                         Flagged(106, 0, MemValue(v1))};
            const Bytes v3 = {a3[0], a3[1], uint8_t(diff ? v2[2] : 0), uint8_t(diff ? v2[3] : 0)};
            c.want = {{101, 0, UnpackedMem(n, v1)}, {102, 1, {}}, {103, 2, UnpackedMem(n, v2)},
                      {104, 0, UnpackedMem(n, v3)}, {105, 1, {}}, {106, 0, UnpackedMem(n, v1)}};
            cases.push_back(std::move(c));
        }
    }
    for (const Case& c : cases) nf.Run(c.idcode, qwaxgen::NvRun(c.style, c.n, c.changes));
    nf.Open();
    std::vector<int> ids;
    for (const Case& c : cases) ids.push_back(static_cast<int>(c.idcode));
    ASSERT_EQ(nf.f.Load(ids), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE("style " + std::to_string(c.style) + ", " + std::to_string(c.n) + " bits");
        qwrVCIterOne* h = nf.f.obj()->qwrCreateVCTrvsHdl(static_cast<int>(c.idcode));
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(WalkAll(h, c.n, 100), c.want);
        h->qwrFree();
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, NvFileReads, ::testing::Values(2, 3),
                         [](const auto& i) { return "v2" + std::to_string(int(i.param)); });

// ---- drawing ------------------------------------------------------------------------------

// A row of an NV var drawn over 10 pixels of 10 time units: each step gives
// the last value of its pixel followed by its presence byte (zeros and 1 for
// a value change without a value), and the conversion of that drawn value
// gives the value or none.
TEST(NvDrawing, EachPixelShowsItsLastValueAndPresence) {
    NvFile nf(3);
    nf.Run(6, qwaxgen::NvRun(4, 2,
                             {Flagged(100, 0, qwaxgen::BusValue(0, {0, 1})), Flagged(110, 0, qwaxgen::BusValue(0, {1, 1})),
                              Flagged(120, 1, VcChange{}), Flagged(125, 2, qwaxgen::BusValue(0, {1, 0})),
                              Flagged(140, 0, qwaxgen::BusValue(0, {0, 0})), Flagged(150, 1, VcChange{})}));
    nf.Open();
    ASSERT_EQ(nf.f.Load({6}), 0);
    qwrRealObject* o = qwrRealOf(nf.f.obj());
    qwaxXTag s = XT(100), c = XT(200);
    ASSERT_EQ(o->qwrSetDrawWindow(&s, &c, 10), 0);
    qwrVCIterOne* h = o->qwrCreateVCTrvsHdl(6);
    ASSERT_NE(h, nullptr);
    // Pixel of a time: (t - 100) * 11 / 100.
    auto pixel = [](uint64_t t) { return static_cast<int>((t - 100) * 11 / 100); };

    unsigned char* value = nullptr;
    int np = -5;
    char has_next = 0;
    qwaxXTag npx{0, 0}, vcx{0, 0};
    ASSERT_EQ(h->qwrDraw_JumpToStartXTag(&value, &np, &npx, &has_next, 0, &vcx), 0);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(Bytes(value, value + 3), (Bytes{0, 1, 0}));
    EXPECT_EQ(np, pixel(110));
    EXPECT_EQ(U64(npx), 110u);

    struct Want {
        qwaxRC rc;
        Bytes drawn;  // two value bytes and the presence byte
        uint64_t vc;  // the time of the value drawn
        int next_pixel;
        bool has_value;
    };
    const Want steps[] = {{0, {1, 1, 0}, 110, pixel(120), true},
                          {0, {1, 0, 2}, 125, pixel(140), true},
                          {0, {0, 0, 0}, 140, pixel(150), true},
                          {-1, {0, 0, 1}, 150, -1, false}};
    for (const Want& w : steps) {
        SCOPED_TRACE("step to " + std::to_string(w.vc));
        char glitch = 9, has_x = 9, is_dense = 0;
        int count = 0;
        unsigned char* xv = nullptr;
        const qwaxRC rc = h->qwrDraw_Next(&glitch, &has_x, &np, &npx, &count, &value, &xv, 0, &is_dense, &vcx);
        EXPECT_EQ(rc, w.rc);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(Bytes(value, value + 3), w.drawn);
        EXPECT_EQ(U64(vcx), w.vc);
        if (w.next_pixel >= 0) {
            EXPECT_EQ(np, w.next_pixel);
        }
        EXPECT_EQ(glitch, 0);
        EXPECT_EQ(has_x, 0);
        EXPECT_EQ(count, 1);
        // The drawn form converts back: the value bytes, or none.
        unsigned char* out = nullptr;
        qwaxSpecialVCFlag flag = 77;
        ASSERT_EQ(h->qwrConvertToNVPatternValue(value, &out, flag), 0);
        EXPECT_EQ(flag, w.drawn[2]);
        EXPECT_EQ(out, w.has_value ? value : nullptr);
    }
    h->qwrFree();
}

}  // namespace
