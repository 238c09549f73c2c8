// Value forms that simulators write and that the other file tests pass
// over, read from whole files through the public calls: second-form plane
// buses (20, 21) whose first-plane-only values end in a remainder of every
// width class (1-8, 9-16 and 17-31 bits), and runs whose delta times take
// the 8-byte width (gaps beyond 2^32 ticks, as a femtosecond run leaves
// between slow changes). Every file is written in the three byte orders and
// read by the whole-file reader (2.2) and on demand (2.3); each value and
// time handed out must be the one written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "qwaxgen.h"
#include "qwrObject.h"
#include "qwrVCIterOne.h"
#include "support/test_support.h"
#include "support/vc_walk.h"

namespace {

using qwaxgen::Bytes;
using qwaxgen::VcChange;

struct Shown {
    uint64_t t;
    Bytes v;
    bool operator==(const Shown&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Shown& e) {
    os << "{" << e.t << " ";
    for (uint8_t b : e.v) os << int(b) << ",";
    return os << "}";
}

// One var's run and what the reader must hand out for it.
struct VarCase {
    std::string name;
    qwaxgen::VcRun run;
    uint32_t bytes;  // value bytes per change handed out
    std::vector<Shown> want;
};

// A second-form bus of n bits: full values and first-plane-only values
// (their b plane reads as 0) in turn, random bits masked to the width.
VarCase SecondForm(uint8_t pattern, uint32_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    const uint32_t w = (n + 31) / 32;
    auto word = [&](uint32_t i) {
        const uint32_t r = static_cast<uint32_t>(gen());
        const uint32_t bits = i + 1 < w || n % 32 == 0 ? 32 : n % 32;
        return bits == 32 ? r : r & ((1u << bits) - 1);
    };
    VarCase c{std::string(pattern == 20 ? "AB2_" : "CD2_") + std::to_string(n), {}, n, {}};
    std::vector<VcChange> changes;
    for (uint32_t k = 0; k < 6; ++k) {
        const uint64_t t = 100 + 10 * k;
        std::vector<uint32_t> a(w), b(w, 0);
        for (uint32_t i = 0; i < w; ++i) a[i] = word(i);
        if (k % 2 == 0) {
            for (uint32_t i = 0; i < w; ++i) b[i] = word(i) & word(i);
            changes.push_back(qwaxgen::PlaneValue(t, a, b));
        } else {
            changes.push_back(qwaxgen::FirstPlaneValue(t, a));
        }
        c.want.push_back({t, qwrtest::UnpackedAB(n, a, b)});
    }
    c.run = qwaxgen::BusRun(pattern, n, changes);
    return c;
}

// Delta times of 1, 2, 4 and 8 bytes in one run: steps across 2^32 and 2^40.
const std::vector<uint64_t> kWideTimes = {100, 100 + (uint64_t{1} << 33) + 5, 100 + (uint64_t{1} << 33) + 300,
                                          uint64_t{1} << 40, (uint64_t{1} << 40) + 70000, (uint64_t{5} << 40) + 1};

VarCase WideScalar() {
    VarCase c{"ScalarWideDeltas", {}, 1, {}};
    std::vector<VcChange> changes;
    for (size_t i = 0; i < kWideTimes.size(); ++i) {
        const uint8_t v = static_cast<uint8_t>(i % 4);
        changes.push_back(qwaxgen::Scalar(kWideTimes[i], v));
        c.want.push_back({kWideTimes[i], Bytes{v}});
    }
    c.run = qwaxgen::ScalarRun(changes);
    return c;
}

VarCase WideBus() {
    VarCase c{"NByteWideDeltas", {}, 4, {}};
    std::vector<VcChange> changes;
    for (size_t i = 0; i < kWideTimes.size(); ++i) {
        const Bytes v = {static_cast<uint8_t>(i), 0x5A, static_cast<uint8_t>(0xF0 | i), 0x01};
        changes.push_back(qwaxgen::BusValue(kWideTimes[i], v));
        c.want.push_back({kWideTimes[i], v});
    }
    c.run = qwaxgen::BusRun(4, 4, changes, 2);
    return c;
}

VarCase WideReal() {
    VarCase c{"RealWideDeltas", {}, 8, {}};
    std::vector<VcChange> changes;
    for (size_t i = 0; i < kWideTimes.size(); ++i) {
        const double v = -1.5 + 3.25 * static_cast<double>(i);
        changes.push_back(qwaxgen::RealValue(kWideTimes[i], v));
        Bytes b(8);
        std::memcpy(b.data(), &v, 8);
        c.want.push_back({kWideTimes[i], b});
    }
    c.run = qwaxgen::RealRun(changes);
    return c;
}

VarCase WidePlanes() {
    VarCase c{"ABWideDeltas", {}, 40, {}};
    std::vector<VcChange> changes;
    for (size_t i = 0; i < kWideTimes.size(); ++i) {
        const std::vector<uint32_t> a = {0x12345678u + static_cast<uint32_t>(i), static_cast<uint32_t>(i)},
                                    b = {static_cast<uint32_t>(i << 4), 0x80};
        changes.push_back(qwaxgen::PlaneValue(kWideTimes[i], a, b));
        c.want.push_back({kWideTimes[i], qwrtest::UnpackedAB(40, a, b)});
    }
    c.run = qwaxgen::BusRun(5, 40, changes);
    return c;
}

// A raw-string var: texts of several lengths (the empty one, one past a
// scan-buffer-sized piece) inline after each record's delta time, in 1-, 2-,
// 4- and 8-byte delta widths. bytes = 0 marks a case handed out as a
// NUL-terminated text.
VarCase RawStrings() {
    VarCase c{"RawStrings", {}, 0, {}};
    std::vector<VcChange> changes;
    const std::vector<std::string> texts = {"idle", "", "READ addr=0x1F", std::string(300, 'w') + "!", "x",
                                            "\xff escaped", "last"};
    const std::vector<uint64_t> times = {3, 4, 300, 70000, 70000 + (uint64_t{1} << 33), (uint64_t{1} << 40), (uint64_t{1} << 40) + 1};
    for (size_t i = 0; i < texts.size(); ++i) {
        changes.push_back(qwaxgen::TextValue(times[i], texts[i]));
        c.want.push_back({times[i], Bytes(texts[i].begin(), texts[i].end())});
    }
    c.run = qwaxgen::StringRun(changes);
    return c;
}

// A raw-string run longer than a block (times 5 apart, texts of 0-399
// bytes), so its records run on into the next block.
VarCase LongRawStrings() {
    VarCase c{"LongRawStrings", {}, 0, {}};
    std::vector<VcChange> changes;
    for (uint32_t i = 0; i < 150; ++i) {
        std::string text = std::to_string(i) + ":" + std::string((i * 97) % 400, static_cast<char>('a' + i % 26));
        changes.push_back(qwaxgen::TextValue(10 + 5 * i, text));
        c.want.push_back({10 + 5 * i, Bytes(text.begin(), text.end())});
    }
    c.run = qwaxgen::StringRun(changes);
    return c;
}

// A compressed bus of n elements (pattern 18: 2 bits each, four to a byte;
// 19: 4 bits each, two to a byte, low bits first): six packed values, then
// a repeat record of 5 that continues the last two values and intervals.
// Each value is handed out one byte per element.
VarCase Compressed(uint8_t pattern, uint32_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    const uint32_t per = pattern == 18 ? 4 : 2, bits = 8 / per, mask = (1u << bits) - 1;
    VarCase c{"Cmpr" + std::to_string(pattern) + "_" + std::to_string(n), {}, n, {}};
    std::vector<VcChange> changes;
    std::vector<uint64_t> times;
    std::vector<Bytes> shown;
    for (uint32_t k = 0; k < 6; ++k) {
        Bytes elems(n), packed((n - 1) / per + 1, 0);
        for (uint32_t i = 0; i < n; ++i) {
            elems[i] = static_cast<uint8_t>(gen() & mask);
            packed[i / per] = static_cast<uint8_t>(packed[i / per] | elems[i] << (bits * (i % per)));
        }
        const uint64_t t = 100 + 7 * k + (k % 2 ? 0 : 3);
        changes.push_back(qwaxgen::BusValue(t, packed));
        times.push_back(t);
        shown.push_back(elems);
    }
    changes.push_back(qwaxgen::RepeatRecord(5));
    qwaxgen::ExpandRepeat(times, 5);
    for (size_t i = 6; i < times.size(); ++i) shown.push_back(shown[(i - 6) % 2 ? 5 : 4]);
    for (size_t i = 0; i < times.size(); ++i) c.want.push_back({times[i], shown[i]});
    c.run = qwaxgen::BusRun(pattern, n, changes);
    return c;
}

std::vector<Shown> Walk(qwrVCIterOne* h, uint32_t bytes, size_t cap) {
    std::vector<Shown> out;
    for (size_t i = 0; i < cap; ++i) {
        qwaxXTag t{0, 0};
        unsigned char* v = nullptr;
        EXPECT_EQ(h->qwrGetXTag(&t), 0);
        EXPECT_EQ(h->qwrGetVC(&v), 0);
        Shown s{(uint64_t{t.H} << 32) | t.L, {}};
        if (v != nullptr) s.v.assign(v, v + (bytes ? bytes : std::strlen(reinterpret_cast<const char*>(v))));
        out.push_back(s);
        if (h->qwrGotoNextVC() != 0) break;
    }
    return out;
}

// Writes one file of the cases (idcode i + 1 for case i, one node each,
// one session), opens it, loads every var and compares each walk.
// wires: the hierarchy names each case's var a Verilog wire of its bytes
// (one byte per bit) and is read before the load, so that the reader keeps
// bus values packed, four bits to a byte.
void ExpectEveryCaseReads(const std::vector<VarCase>& cases, uint32_t order, uint8_t minor,
                          uint32_t block_size = 0, bool session_range = false, bool bus_repeats = false,
                          bool wires = false, uint64_t shift = 0, bool scalar_repeats = false) {
    qwaxgen::File20 file{qwaxgen::Header20(2, order)};
    file.header().set_version(2, minor);
    if (scalar_repeats) file.header().fixed().set(qwaxgen::hdr_fixed::beta_bc1_clk, 1);
    if (shift)
        file.header().extend_close().set_xtag(qwaxgen::hdr_xclose::shifted_xtag, static_cast<uint32_t>(shift >> 32),
                                              static_cast<uint32_t>(shift));
    if (bus_repeats) file.header().extend_close().set(qwaxgen::hdr_xclose::enable_bcn_pattern, 1);
    if (wires) {
        qwaxgen::TreeBuilder t;
        t.scope("top");
        for (size_t i = 0; i < cases.size(); ++i)
            t.var("w" + std::to_string(i + 1), qwaxgen::kVarWire, static_cast<uint64_t>(i + 1),
                  static_cast<int32_t>(cases[i].bytes) - 1, 0);
        t.up();
        qwaxgen::WriteTrees(file, {t.build()});
    }
    if (block_size) file.header().fixed().set(qwaxgen::hdr_fixed::block_size, block_size);
    qwaxgen::VcFileOptions o;
    o.max_idcode = static_cast<uint32_t>(cases.size());
    qwaxgen::VcFileBuilder vc(file, o);
    uint64_t last = 0;
    for (const VarCase& c : cases) last = std::max(last, c.want.back().t);
    vc.begin_session(std::max<uint64_t>(100, shift), last);
    for (size_t i = 0; i < cases.size(); ++i) vc.add_node(static_cast<uint32_t>(i + 1), qwaxgen::VcSegment{{cases[i].run}});
    vc.end_session();
    vc.finish();
    qwrtest::TempDir dir;
    std::string path = dir.file("forms.qwax");
    file.write(path);
    qwrObject* obj = qwrObject::qwrOpen3(path.data());
    ASSERT_NE(obj, nullptr);
    if (wires) {
        ASSERT_EQ(obj->qwrReadScopeVarTree2([](qwaxTreeCBType, void*, void*) -> char { return 0; }, nullptr), 0);
    }
    // The session-range road of later files: runs counted by their chain
    // records, decoded by the whole-file reader.
    if (session_range) {
        ASSERT_EQ(obj->qwrSetLoadSessionRange(1, 1), 0);
    }
    for (size_t i = 0; i < cases.size(); ++i) ASSERT_EQ(obj->qwrAddToSignalList(static_cast<int>(i + 1), nullptr, nullptr), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    for (size_t i = 0; i < cases.size(); ++i) {
        const VarCase& c = cases[i];
        SCOPED_TRACE(c.name);
        qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(static_cast<int>(i + 1));
        ASSERT_NE(h, nullptr);
        // The first value change that differs (long runs would print pages).
        const std::vector<Shown> got = Walk(h, c.bytes, c.want.size() + 4);
        EXPECT_EQ(got.size(), c.want.size());
        for (size_t k = 0; k < std::min(got.size(), c.want.size()); ++k) {
            if (!(got[k] == c.want[k])) {
                ADD_FAILURE() << "value change " << k << ": " << got[k] << ", written " << c.want[k];
                break;
            }
        }
        h->qwrFree();
    }
    obj->qwrClose();
}

using Param = std::tuple<uint32_t, uint8_t>;  // byte order, minor version

class WrittenForms : public ::testing::TestWithParam<Param> {};

TEST_P(WrittenForms, SecondFormFirstPlaneValuesOfEveryRemainder) {
    std::vector<VarCase> cases;
    uint32_t seed = 1;
    // Remainders 0, 1-8, 9-16 and 17-31 bits, with and without whole words.
    for (uint32_t n : {5u, 8u, 12u, 16u, 17u, 20u, 24u, 31u, 32u, 40u, 48u, 56u, 63u})
        for (uint8_t pattern : {uint8_t{20}, uint8_t{21}}) cases.push_back(SecondForm(pattern, n, seed++));
    ExpectEveryCaseReads(cases, std::get<0>(GetParam()), std::get<1>(GetParam()));
}

TEST_P(WrittenForms, EightByteDeltaTimes) {
    std::vector<VarCase> cases = {WideScalar(), WideBus(), WidePlanes()};
    // A real run's columns follow from its node's count, which the chain
    // walk of 2.0-2.2 files does not give: reals are read on demand only.
    if (std::get<1>(GetParam()) >= 3) cases.push_back(WideReal());
    ExpectEveryCaseReads(cases, std::get<0>(GetParam()), std::get<1>(GetParam()));
}

// Compressed buses of 2- and 4-bit elements: element counts that fill their
// last byte and ones that leave it partly empty, repeat records included.
TEST_P(WrittenForms, CompressedBusesUnpackedElementByElement) {
    std::vector<VarCase> cases;
    uint32_t seed = 7;
    for (uint32_t n : {1u, 3u, 4u, 5u, 9u, 16u, 33u}) cases.push_back(Compressed(18, n, seed++));
    for (uint32_t n : {1u, 2u, 3u, 9u, 16u}) cases.push_back(Compressed(19, n, seed++));
    ExpectEveryCaseReads(cases, std::get<0>(GetParam()), std::get<1>(GetParam()), 0, false, true);
}

// Wires of a Verilog file, whose bus values the reader keeps packed (four
// bits to a byte): n-byte buses, buses whose value changes carry special
// flags (with and without a value) and compressed buses, handed out one
// byte per bit as written.
TEST_P(WrittenForms, BusValuesOfPackedWires) {
    std::vector<VarCase> cases;
    uint32_t seed = 31;
    for (uint32_t n : {1u, 5u, 8u, 13u}) {
        std::mt19937 gen(seed++);
        VarCase bus{"NByte_" + std::to_string(n), {}, n, {}};
        VarCase nv{"NV_" + std::to_string(n), {}, n, {}};
        std::vector<VcChange> bc, nc;
        for (uint32_t k = 0; k < 5; ++k) {
            Bytes v(n);
            for (uint8_t& b : v) b = static_cast<uint8_t>(gen() % 4);
            const uint64_t t = 100 + 10 * k;
            bc.push_back(qwaxgen::BusValue(t, v));
            bus.want.push_back({t, v});
            VcChange c = k == 2 ? VcChange{} : qwaxgen::BusValue(t, v);
            c.time = t;
            c.flag = k == 2 ? 1 : (k == 3 ? 2 : 0);
            nc.push_back(c);
            nv.want.push_back({t, k == 2 ? Bytes{} : v});
        }
        bus.run = qwaxgen::BusRun(4, n, bc);
        nv.run = qwaxgen::NvRun(4, n, nc);
        cases.push_back(std::move(bus));
        cases.push_back(std::move(nv));
        cases.push_back(Compressed(18, n, seed++));
        cases.push_back(Compressed(19, n, seed++));
    }
    ExpectEveryCaseReads(cases, std::get<0>(GetParam()), std::get<1>(GetParam()), 0, false, true, true);
}

// A file whose times count from a shifted time tag above 2^32: every run's
// running time starts there (n-byte, special-flag, compressed and plane
// buses, repeat records among them). (The whole-file readers of 2.0-2.2
// files count the times of their own record kinds from 0.)
TEST_P(WrittenForms, TimesFromAShiftedTimeTag) {
    if (std::get<1>(GetParam()) < 3) GTEST_SKIP() << "files of 2.3 and later";
    const uint64_t shift = (uint64_t{5} << 32) + 777;
    std::vector<VarCase> cases = {Compressed(18, 9, 3), Compressed(19, 5, 4), WideBus(), WidePlanes()};
    {
        VarCase nv{"NV", {}, 3, {}};
        std::vector<VcChange> nc;
        for (uint32_t k = 0; k < 4; ++k) {
            const Bytes v = {static_cast<uint8_t>(k), 1, 2};
            VcChange c = k == 1 ? VcChange{} : qwaxgen::BusValue(0, v);
            c.time = 200 + 3 * k;
            c.flag = k == 1 ? 1 : 0;
            nc.push_back(c);
            nv.want.push_back({200 + 3 * k, k == 1 ? Bytes{} : v});
        }
        nv.run = qwaxgen::NvRun(4, 3, nc);
        cases.push_back(std::move(nv));
    }
    for (VarCase& c : cases) {
        for (VcChange& ch : c.run.changes)
            if (ch.kind == VcChange::Kind::Value) ch.time += shift;
        for (Shown& w : c.want) w.t += shift;
    }
    ExpectEveryCaseReads(cases, std::get<0>(GetParam()), std::get<1>(GetParam()), 0, false, true, false, shift);
}

// A run of many value changes (far more than the whole-file reader's shared
// buffer holds for values this wide), with a repeat record after every two
// values or, in the difference form, first-plane-only values.
VarCase LongRun(uint8_t pattern, uint32_t n, uint32_t records, uint32_t seed) {
    std::mt19937 gen(seed);
    VarCase c{"Long" + std::to_string(pattern) + "_" + std::to_string(n), {}, n, {}};
    std::vector<VcChange> changes;
    std::vector<uint64_t> times;
    std::vector<Bytes> shown;
    const uint32_t w = (n + 31) / 32;
    std::vector<uint32_t> b_last(w, 0);
    uint64_t t = 100;
    for (uint32_t i = 0; i < records; ++i) {
        // Two values, then a short repeat: a cut that falls on a value
        // leaves fewer than three value changes before the next repeat.
        if (pattern != 24 && i > 3 && i % 3 == 2) {
            const uint32_t k = 1 + gen() % 3;
            changes.push_back(qwaxgen::RepeatRecord(k));
            qwaxgen::ExpandRepeat(times, k);
            const size_t last = shown.size();
            for (uint32_t j = 1; j <= k; ++j) shown.push_back(shown[j % 2 ? last - 2 : last - 1]);
            t = times.back();
            continue;
        }
        t += 1 + gen() % 7;
        times.push_back(t);
        if (pattern == 4) {
            Bytes v(n);
            for (uint8_t& x : v) x = static_cast<uint8_t>(gen());
            changes.push_back(qwaxgen::BusValue(t, v));
            shown.push_back(v);
        } else if (pattern == 18) {
            Bytes elems(n), packed((n - 1) / 4 + 1, 0);
            for (uint32_t j = 0; j < n; ++j) {
                elems[j] = static_cast<uint8_t>(gen() % 4);
                packed[j / 4] = static_cast<uint8_t>(packed[j / 4] | elems[j] << (2 * (j % 4)));
            }
            changes.push_back(qwaxgen::BusValue(t, packed));
            shown.push_back(elems);
        } else {
            std::vector<uint32_t> a(w), b(w);
            for (uint32_t j = 0; j < w; ++j) {
                const uint32_t mask = j + 1 < w || n % 32 == 0 ? 0xFFFFFFFFu : (1u << (n % 32)) - 1;
                a[j] = static_cast<uint32_t>(gen()) & mask;
                b[j] = static_cast<uint32_t>(gen()) & static_cast<uint32_t>(gen()) & mask;
            }
            if (pattern == 24 && i % 3 == 2) {
                changes.push_back(qwaxgen::FirstPlaneValue(t, a));
                shown.push_back(qwrtest::UnpackedAB(n, a, b_last));
            } else {
                changes.push_back(qwaxgen::PlaneValue(t, a, b));
                shown.push_back(qwrtest::UnpackedAB(n, a, b));
                b_last = b;
            }
        }
    }
    for (size_t i = 0; i < times.size(); ++i) c.want.push_back({times[i], shown[i]});
    c.run = qwaxgen::BusRun(pattern, n, changes);
    return c;
}

// Long runs: in files read whole (and in session-range loads) the shared
// build buffer fills in the middle of each run and is cut; repeat records
// after the cut still continue the value changes before it, and a
// difference-coded value after the cut is still combined with the one
// before.
TEST_P(WrittenForms, LongRunsAcrossTheSharedBufferCut) {
    const uint8_t minor = std::get<1>(GetParam());
    for (const VarCase& c : {LongRun(4, 400, 8000, 1), LongRun(18, 1400, 8000, 2), LongRun(5, 1400, 8000, 3),
                             LongRun(24, 1400, 8000, 4)}) {
        SCOPED_TRACE(c.name);
        ExpectEveryCaseReads({c}, std::get<0>(GetParam()), minor, 0, false, true);
        // Later files loaded by session ranges take the whole-file road too.
        if (minor >= 3) {
            SCOPED_TRACE("session range");
            ExpectEveryCaseReads({c}, std::get<0>(GetParam()), minor, 0, true, true);
        }
    }
}

// Scalar runs with clock-repeat records (fixed header byte 251) in files
// of every version: 2.0-2.2 files read whole take them to the scalar
// decoder too. The run is longer than the whole-file reader's scalar
// buffer (65,536 value changes).
TEST_P(WrittenForms, ScalarRepeatRecords) {
    VarCase c{"ScalarRepeats", {}, 1, {}};
    std::vector<VcChange> changes;
    std::vector<uint64_t> times;
    std::vector<uint8_t> values;
    for (uint32_t i = 0; i < 50000; ++i) {
        if (i > 3 && i % 4 == 3) {
            const uint32_t k = 2 + i % 5;
            changes.push_back(qwaxgen::RepeatRecord(k));
            const uint8_t v2 = values[values.size() - 2], v1 = values.back();
            qwaxgen::ExpandRepeat(times, k);
            for (uint32_t j = 1; j <= k; ++j) values.push_back(j % 2 ? v2 : v1);
            continue;
        }
        const uint64_t t = (times.empty() ? 100 : times.back()) + 1 + i % 7;
        const uint8_t v = static_cast<uint8_t>(i % 4);
        changes.push_back(qwaxgen::Scalar(t, v));
        times.push_back(t);
        values.push_back(v);
    }
    for (size_t i = 0; i < times.size(); ++i) c.want.push_back({times[i], Bytes{values[i]}});
    c.run = qwaxgen::ScalarRun(changes);
    ExpectEveryCaseReads({c}, std::get<0>(GetParam()), std::get<1>(GetParam()), 0, false, false, false, 0, true);
}

// Raw strings beside other kinds in one file, so their runs share blocks;
// one run is longer than a block. Files before 2.3 give their runs no change
// count, so the whole-file reader counts the records first.
TEST_P(WrittenForms, RawStringTexts) {
    std::vector<VarCase> cases = {WideScalar(), RawStrings(), LongRawStrings(), WideBus(), RawStrings()};
    cases[4].name = "RawStringsAgain";
    ExpectEveryCaseReads(cases, std::get<0>(GetParam()), std::get<1>(GetParam()), 0x4000);
    if (std::get<1>(GetParam()) >= 3) {
        SCOPED_TRACE("session range");
        ExpectEveryCaseReads(cases, std::get<0>(GetParam()), std::get<1>(GetParam()), 0x4000, true);
    }
}

// A long run's file: its time range passes 2^32 ticks, while the first
// session's nodes lie wholly below (their blocks keep 4-byte times) and the
// second session's above. Scalar runs, a clock run (2.3), buses and repeat
// records in both; every value change of both nodes of each var is handed out.
TEST_P(WrittenForms, NodesBelowAndAbove32BitTimesOfOneFile) {
    const uint32_t order = std::get<0>(GetParam());
    const uint8_t minor = std::get<1>(GetParam());
    qwaxgen::File20 file{qwaxgen::Header20(2, order)};
    file.header().set_version(2, minor);
    file.header().extend_close().set(qwaxgen::hdr_xclose::enable_bcn_pattern, 1);  // bus repeat records
    qwaxgen::VcFileOptions o;
    o.max_idcode = 3;
    qwaxgen::VcFileBuilder vc(file, o);
    std::vector<Shown> want[3];
    const uint64_t bases[2] = {100, (uint64_t{3} << 32) + 100};
    for (uint32_t s = 0; s < 2; ++s) {
        const uint64_t b = bases[s];
        vc.begin_session(b, b + 100000);
        // Scalars (X and Z among them), then a clock run.
        std::vector<VcChange> sc;
        for (uint32_t i = 0; i < 50; ++i) {
            const uint64_t t = b + 7 * i + (i > 25 ? 3000 : 0);
            const uint8_t v = static_cast<uint8_t>((i * 3 + s) % 4);
            sc.push_back(qwaxgen::Scalar(t, v));
            want[0].push_back({t, Bytes{v}});
        }
        // (The clock records of 2.0-2.2 files have a form of their own.)
        if (minor >= 3) {
            qwaxgen::ClockRecord clk;
            clk.begin = b + 5000;
            clk.first_delta = 4;
            clk.period = 6;
            clk.repeat = 40;
            for (uint32_t i = 0; i <= clk.repeat; ++i)
                want[0].push_back({clk.begin + (i ? clk.first_delta + uint64_t{i - 1} * clk.period : 0),
                                   Bytes{static_cast<uint8_t>(i % 2)}});
            vc.add_node(1, {{qwaxgen::ScalarRun(sc), qwaxgen::ClockRun({clk})}});
        } else {
            vc.add_node(1, {{qwaxgen::ScalarRun(sc)}});
        }
        // An n-byte bus: three changes, then a repeat record of 6 that
        // continues their last two values and intervals.
        std::vector<VcChange> bc;
        const Bytes vals[2] = {{1, 2, 3, 4}, {9, 8, 7, 6}};
        const uint64_t bt[3] = {b + 10, b + 30, b + 45};
        const Bytes bv[3] = {{5, 5, 5, 5}, vals[0], vals[1]};
        for (int i = 0; i < 3; ++i) {
            bc.push_back(qwaxgen::BusValue(bt[i], bv[i]));
            want[1].push_back({bt[i], bv[i]});
        }
        bc.push_back(qwaxgen::RepeatRecord(6));
        std::vector<uint64_t> times(bt, bt + 3);
        qwaxgen::ExpandRepeat(times, 6);
        for (size_t i = 3; i < times.size(); ++i) want[1].push_back({times[i], vals[(i - 3) % 2 == 0 ? 0 : 1]});
        vc.add_node(2, {{qwaxgen::BusRun(4, 4, bc)}});
        // A 40-bit a/b bus.
        std::vector<VcChange> ab;
        for (uint32_t i = 0; i < 20; ++i) {
            const std::vector<uint32_t> a = {0x9E3779B9u * (i + 1 + s), i & 0xFF}, bb = {i % 3 ? 0 : 0x10u << i % 8, 0};
            ab.push_back(qwaxgen::PlaneValue(b + 11 * i, a, bb));
            want[2].push_back({b + 11 * i, qwrtest::UnpackedAB(40, a, bb)});
        }
        vc.add_node(3, {{qwaxgen::BusRun(5, 40, ab)}});
        vc.end_session();
    }
    vc.finish();
    qwrtest::TempDir dir;
    std::string path = dir.file("long.qwax");
    file.write(path);
    qwrObject* obj = qwrObject::qwrOpen3(path.data());
    ASSERT_NE(obj, nullptr);
    for (int id = 1; id <= 3; ++id) ASSERT_EQ(obj->qwrAddToSignalList(id, nullptr, nullptr), 0);
    ASSERT_EQ(obj->qwrLoadSignals(), 0);
    const uint32_t bytes[3] = {1, 4, 40};
    for (int id = 1; id <= 3; ++id) {
        SCOPED_TRACE("idcode " + std::to_string(id));
        qwrVCIterOne* h = obj->qwrCreateVCTrvsHdl(id);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(Walk(h, bytes[id - 1], want[id - 1].size() + 4), want[id - 1]);
        h->qwrFree();
    }
    obj->qwrClose();
}

INSTANTIATE_TEST_SUITE_P(OrdersAndVersions, WrittenForms,
                         ::testing::Combine(::testing::Values(qwaxgen::kHostOrder, qwaxgen::kHalfSwapOrder,
                                                              qwaxgen::kReversedOrder),
                                            ::testing::Values(uint8_t{2}, uint8_t{3})),
                         [](const ::testing::TestParamInfo<Param>& i) {
                             const uint32_t o = std::get<0>(i.param);
                             return std::string(o == qwaxgen::kHostOrder       ? "Host"
                                                : o == qwaxgen::kHalfSwapOrder ? "HalfSwap"
                                                                               : "Reversed") +
                                    "_v2" + std::to_string(int(std::get<1>(i.param)));
                         });

}  // namespace
