// Computed vars of computed-type files: after a load, each listed computed
// var holds the value changes a brute-force evaluation of its formula over
// the written operand values gives (four-valued logic, the delay, times past
// 2^32, selections, middle and nested computed vars); refused formulas leave
// the var without values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "load/computed_file.h"
#include "load/evaluate.h"
#include "qwrEBCInfo.h"
#include "qwaxgen_qze.h"
#include "vcmem/vc_mem.h"

namespace {

using namespace computedtest;
using qwaxgen::QzeWriter;

using Bits = std::vector<uint8_t>;

// Four-valued logic written out independently of the reader's tables.
uint8_t And(uint8_t a, uint8_t b) { return a == 0 || b == 0 ? 0 : (a == 1 && b == 1 ? 1 : 2); }
uint8_t Or(uint8_t a, uint8_t b) { return a == 1 || b == 1 ? 1 : (a == 0 && b == 0 ? 0 : 2); }
uint8_t Not(uint8_t a) { return a == 0 ? 1 : (a == 1 ? 0 : 2); }
uint8_t Buf(uint8_t a) { return a <= 1 ? a : 2; }
uint8_t Xor(uint8_t a, uint8_t b) { return a <= 1 && b <= 1 ? static_cast<uint8_t>(a ^ b) : 2; }

// An operand of the brute force: the bits offset .. offset + width - 1 of
// the values of a recorded var (or of what a computed var holds).
struct Src {
    uint32_t id;
    unsigned offset = 0;
    unsigned width = 1;
    const std::vector<VC>* vcs = nullptr;  // null: the written values of id
};

// What a formula gives at each time any operand changes, kept where it
// differs from the result before (the first result always), at time plus
// delay. Operands read as X before their first value change.
std::vector<VC> BruteForce(ComputedFile& f, const std::vector<Src>& srcs, unsigned width,
                           const std::function<Bits(const std::vector<Bits>&)>& fn, uint64_t delay) {
    auto of = [&](const Src& s) -> const std::vector<VC>& { return s.vcs ? *s.vcs : f.Written(s.id); };
    std::vector<uint64_t> times;
    for (const Src& s : srcs)
        for (const VC& c : of(s)) times.push_back(c.t);
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    std::vector<VC> out;
    Bits prev;
    for (uint64_t t : times) {
        std::vector<Bits> vals;
        for (const Src& s : srcs) {
            Bits v(s.width, 2);
            for (const VC& c : of(s))
                if (c.t <= t) v = Bits(c.v.begin() + s.offset, c.v.begin() + s.offset + s.width);
            vals.push_back(v);
        }
        Bits r = fn(vals);
        r.resize(width, 2);
        if (out.empty() || r != prev) out.push_back(VC{t + delay, r});
        prev = r;
    }
    return out;
}

Bits Map2(const Bits& a, const Bits& b, uint8_t (*op)(uint8_t, uint8_t)) {
    Bits r(a.size());
    for (size_t i = 0; i < a.size(); ++i) r[i] = op(a[i], i < b.size() ? b[i] : 2);
    return r;
}
Bits Map1(const Bits& a, uint8_t (*op)(uint8_t)) {
    Bits r(a.size());
    for (size_t i = 0; i < a.size(); ++i) r[i] = op(a[i]);
    return r;
}

std::vector<VC> Random(std::mt19937& rng, unsigned bits, unsigned n, uint64_t start, uint64_t maxStep) {
    std::vector<VC> out;
    uint64_t t = start;
    for (unsigned i = 0; i < n; ++i) {
        t += 1 + rng() % maxStep;
        Bits v(bits);
        for (auto& b : v) b = static_cast<uint8_t>(rng() % 8 < 6 ? rng() % 2 : 2 + rng() % 2);
        out.push_back(VC{t, v});
    }
    return out;
}

// Recorded vars: 10, 11, 13 one bit; 12 four bits [3:0]; 14 one bit with no
// value change. Some change at the same times, some past 2^32.
void Recorded(ComputedFile& f, std::mt19937& rng) {
    f.Recorded(10);
    f.Recorded(11);
    f.Recorded(12, 3, 0);
    f.Recorded(13);
    f.Recorded(14);
    auto a = Random(rng, 1, 60, 0, 20);
    auto b = Random(rng, 1, 60, 0, 20);
    for (size_t i = 0; i < 10; ++i) b[i * 5].t = a[i * 5].t;  // shared times
    std::sort(b.begin(), b.end(), [](const VC& x, const VC& y) { return x.t < y.t; });
    b.erase(std::unique(b.begin(), b.end(), [](const VC& x, const VC& y) { return x.t == y.t; }), b.end());
    auto high = Random(rng, 1, 30, (uint64_t{1} << 32) - 200, 25);
    a.insert(a.end(), high.begin(), high.end());
    f.Changes(10, a);
    f.Changes(11, b);
    f.Changes(12, Random(rng, 4, 80, 5, 15));
    f.Changes(13, Random(rng, 1, 40, (uint64_t{1} << 32) - 100, 30));
}

class Evaluate : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { setenv("QWAX_ENV_DELAY", GetParam(), 1); }
    void TearDown() override { setenv("QWAX_ENV_DELAY", "0", 1); }
    uint64_t Delay() const { return std::strtoull(GetParam(), nullptr, 10); }
};

TEST_P(Evaluate, LoadedValuesEqualABruteForce) {
    std::mt19937 rng(20261215);
    ComputedFile f(8);
    Recorded(f, rng);
    struct Case {
        uint32_t id;
        Formula formula;
        int32_t lbit, rbit;
        std::vector<Src> srcs;
        std::function<Bits(const std::vector<Bits>&)> fn;
    };
    using V = const std::vector<Bits>&;
    std::vector<Case> cases = {
        {20, Formula().var(10).var(11).op(kAnd), 0, 0, {{10}, {11}}, [](V v) { return Map2(v[0], v[1], And); }},
        {21, Formula().var(10).var(11).op(kOr), 0, 0, {{10}, {11}}, [](V v) { return Map2(v[0], v[1], Or); }},
        {22, Formula().var(10).op(kNot), 0, 0, {{10}}, [](V v) { return Map1(v[0], Not); }},
        {23, Formula().var(10).var(11).op(kNand), 0, 0, {{10}, {11}},
         [](V v) { return Map1(Map2(v[0], v[1], And), Not); }},
        {24, Formula().var(10).var(11).op(kNor), 0, 0, {{10}, {11}}, [](V v) { return Map1(Map2(v[0], v[1], Or), Not); }},
        {25, Formula().var(10).var(11).op(kXnor), 0, 0, {{10}, {11}},
         [](V v) { return Map1(Map2(v[0], v[1], Xor), Not); }},
        {26, Formula().var(10).op(kBuf), 0, 0, {{10}}, [](V v) { return Map1(v[0], Buf); }},
        // Bit 2 of a [3:0] var is its second byte.
        {27, Formula().var(12).num(2).op(kBit), 0, 0, {{12, 1, 1}}, [](V v) { return v[0]; }},
        // NOT of bits 3..1.
        {28, Formula().var(12).num(3).num(1).op(kPart).op(kNot), 2, 0, {{12, 0, 3}}, [](V v) { return Map1(v[0], Not); }},
        // One operand, no operator: a copy (Z reads through).
        {29, Formula().var(12), 3, 0, {{12, 0, 4}}, [](V v) { return v[0]; }},
        // A three-operand tree: (a AND b) OR NOT c, c past 2^32.
        {31, Formula().var(10).var(11).op(kAnd).var(13).op(kNot).op(kOr), 0, 0, {{10}, {11}, {13}},
         [](V v) { return Map2(Map2(v[0], v[1], And), Map1(v[2], Not), Or); }},
        // A middle var standing for bit 1 of var 12 (its third byte), ANDed with a.
        {32, Formula().var(40).var(10).op(kAnd), 0, 0, {{12, 2, 1}, {10}}, [](V v) { return Map2(v[0], v[1], And); }},
        // A computed operand: var 20 OR c (var 20 as evaluated, its delay included).
        {33, Formula().var(20).var(13).op(kOr), 0, 0, {{20}, {13}}, [](V v) { return Map2(v[0], v[1], Or); }},
    };
    for (const Case& c : cases) f.Computed(c.id, c.formula.bytes(), c.lbit, c.rbit);
    f.Middle(40, 12, 1);
    f.Open();
    qwrRealObject* o = f.obj();
    for (const Case& c : cases) ASSERT_EQ(o->qwrAddToSignalList(static_cast<int>(c.id), nullptr, nullptr), 0);
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    const std::vector<VC> of20 = f.Walk(20);
    for (Case& c : cases) {
        SCOPED_TRACE(c.id);
        for (Src& s : c.srcs)
            if (s.id == 20) s.vcs = &of20;
        const unsigned width = static_cast<unsigned>(std::abs(c.lbit - c.rbit) + 1);
        const std::vector<VC> want = BruteForce(f, c.srcs, width, c.fn, Delay());
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(f.Walk(static_cast<int>(c.id)), want);
        EXPECT_EQ(o->qwrHasBeenComputed(static_cast<int>(c.id)), 1);
    }
    // A second load evaluates nothing again.
    const auto before = f.Walk(20);
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    EXPECT_EQ(f.Walk(20), before);
}

INSTANTIATE_TEST_SUITE_P(Delays, Evaluate, ::testing::Values("0", "3"));

// A file with a QZE area takes the expressions from it: gate and bit
// operators, a bus-range read; operators without an operation and stray
// constants are refused.
TEST(EvaluateQze, ExpressionsOfTheQzeArea) {
    setenv("QWAX_ENV_DELAY", "0", 1);
    std::mt19937 rng(99);
    ComputedFile f(8);
    Recorded(f, rng);
    const int e = f.Endian();
    f.Computed(70, {});
    f.Computed(71, {});
    f.Computed(72, {}, 2, 0);
    f.Computed(73, {});
    f.Computed(74, {});
    f.Computed(75, {});
    f.Computed(76, {});
    f.Qze(70, QzeWriter(e).signal(10).signal(11).op(31).end().bytes());               // G_AND
    f.Qze(71, QzeWriter(e).signal(10).signal(11).op(18).op(20).end().bytes());        // BIT_NOT of OR
    f.Qze(72, QzeWriter(e).signal(12).const_int(3).const_int(1).op(78).op(37).end().bytes());  // G_NOT of [3:1]
    f.Qze(73, QzeWriter(e).signal(10).signal(13).op(32).signal(11).op(34).end().bytes());      // G_NOR(G_NAND, b)
    f.Qze(74, QzeWriter(e).signal(10).signal(11).op(48).end().bytes());               // CONCAT: no operation
    f.Qze(75, QzeWriter(e).signal(10).const_int(3).op(20).end().bytes());             // a stray constant
    f.Qze(76, QzeWriter(e).signal(76).signal(10).op(21).end().bytes());               // itself
    f.Open();
    qwrRealObject* o = f.obj();
    ASSERT_EQ(o->IsThereQze(), 1);
    for (int id : {70, 71, 72, 73, 74, 75, 76}) ASSERT_EQ(o->qwrAddToSignalList(id, nullptr, nullptr), 0);
    qwrtest::CaptureStd cap;
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    cap.Stop();
    using V = const std::vector<Bits>&;
    EXPECT_EQ(f.Walk(70), BruteForce(f, {{10}, {11}}, 1, [](V v) { return Map2(v[0], v[1], And); }, 0));
    EXPECT_EQ(f.Walk(71), BruteForce(f, {{10}, {11}}, 1, [](V v) { return Map1(Map2(v[0], v[1], Or), Not); }, 0));
    EXPECT_EQ(f.Walk(72), BruteForce(f, {{12, 0, 3}}, 3, [](V v) { return Map1(v[0], Not); }, 0));
    EXPECT_EQ(f.Walk(73), BruteForce(f, {{10}, {13}, {11}}, 1, [](V v) {
                  return Map1(Map2(Map1(Map2(v[0], v[1], And), Not), v[2], Or), Not);
              }, 0));
    for (int id : {74, 75, 76}) EXPECT_TRUE(f.Walk(id).empty()) << id;
    EXPECT_NE(cap.err().find("operator 48 has no operation or operands"), std::string::npos) << cap.err();
    EXPECT_NE(cap.err().find("Invalid item type(3)"), std::string::npos);
    EXPECT_NE(cap.err().find("evalEBCformula(): Failed to evaluate var(75). Return!\n"), std::string::npos);
    EXPECT_NE(cap.err().find("refers back to itself"), std::string::npos);
}

// The older open prepares the operations of the expressions as the common
// open does: in a process where no other open has, its computed vars are
// still evaluated.
TEST(EvaluateQze, TheOlderOpenPreparesTheOperations) {
    setenv("QWAX_ENV_DELAY", "0", 1);
    std::mt19937 rng(7);
    ComputedFile f(8);
    Recorded(f, rng);
    const int e = f.Endian();
    f.Computed(70, {});
    f.Qze(70, QzeWriter(e).signal(10).signal(11).op(31).end().bytes());  // G_AND
    qwrQzeEvalTable = {};  // as in a process that opened nothing yet
    f.Open(VCCTNR_AVL, true);
    qwrRealObject* o = f.obj();
    ASSERT_EQ(o->qwrAddToSignalList(70, nullptr, nullptr), 0);
    qwrtest::CaptureStd cap;
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    cap.Stop();
    using V = const std::vector<Bits>&;
    const auto want = BruteForce(f, {{10}, {11}}, 1, [](V v) { return Map2(v[0], v[1], And); }, 0);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(f.Walk(70), want) << cap.err();
    f.Close();
}

// The array loads evaluate the computed vars of their array too.
TEST(EvaluateArray, ArrayLoadsEvaluate) {
    for (uint8_t minor : {2, 3}) {
        SCOPED_TRACE(int(minor));
        setenv("QWAX_ENV_DELAY", "0", 1);
        std::mt19937 rng(7);
        ComputedFile f(9, minor);
        Recorded(f, rng);
        f.Computed(20, Formula().var(10).var(11).op(kOr).bytes());
        f.Open();
        int ids[] = {20};
        ASSERT_EQ(f.obj()->qwrLoadSignalArray(1, ids), 0);
        EXPECT_EQ(f.Walk(20), BruteForce(f, {{10}, {11}}, 1,
                                         [](const std::vector<Bits>& v) { return Map2(v[0], v[1], Or); }, 0));
    }
}

// Formulas the evaluator refuses: the var gets no value changes, the
// evaluation answers false with its message.
TEST(EvaluateRefusals, RefusedFormulasLeaveNoValues) {
    setenv("QWAX_ENV_DELAY", "0", 1);
    std::mt19937 rng(3);
    ComputedFile f(10);
    Recorded(f, rng);
    Formula many;
    many.var(10);
    for (int i = 0; i < 100; ++i) many.op(kNot);
    Formula thirteen;
    thirteen.var(10);
    for (int i = 0; i < 12; ++i) thirteen.var(11).op(kAnd);
    struct Row {
        uint32_t id;
        Bytes formula;
        const char* message;
    } rows[] = {
        {50, Formula().var(50).var(10).op(kAnd).bytes(), "refers back to itself"},
        {51, Formula().var(52).var(10).op(kAnd).bytes(), "refers back to itself"},  // 51 -> 52 -> 51
        {52, Formula().var(51).op(kNot).bytes(), "refers back to itself"},
        {53, Formula().var(41).bytes(), "refers back to itself"},  // middle 41 stands for 53
        {54, many.bytes(), "more than 100 items"},
        {55, Formula().var(10).var(11).op(74).bytes(), "_evalParseFormula(): analyzer won't produce aggrgate operator!\n"},
        {56, Formula().var(10).var(11).op(0x50).bytes(), "_evalParseFormula(): unsupport operator 50!!\n"},
        {57, thirteen.bytes(), "more than the 12 a table is built for"},
        {58, Formula().var(12).num(7).op(kBit).bytes(), "outside var(12)"},
        {59, Formula().var(12).num(0).num(2).op(kPart).bytes(), "outside var(12)"},  // against the var's direction
        {60, Formula().var(10).op(kAnd).bytes(), "has no operation or operands"},
        {61, Formula().raw({0x80, 1}).bytes(), "invalid operand"},  // width code 0
    };
    for (const Row& r : rows) f.Computed(r.id, r.formula);
    f.Middle(41, 53);
    f.Open();
    qwrRealObject* o = f.obj();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        qwrtest::CaptureStd cap;
        EXPECT_FALSE(evalEBCformula(static_cast<int>(r.id), o));
        o->qwrFlushEvaluatedVC();
        cap.Stop();
        EXPECT_NE(cap.err().find(r.message), std::string::npos) << cap.err();
        EXPECT_TRUE(f.Walk(static_cast<int>(r.id)).empty());
        EXPECT_EQ(o->GetVarPtrByVarIdcode(static_cast<int>(r.id))->head_vc_mem_list, nullptr);
    }
    EXPECT_FALSE(evalEBCformula(10, o)) << "not a computed var";
}

// An operand without value changes: the evaluation succeeds and inserts
// nothing; a formula over vars that have them still works beside it.
TEST(EvaluateRefusals, AnOperandWithoutValueChangesGivesNothing) {
    setenv("QWAX_ENV_DELAY", "0", 1);
    std::mt19937 rng(5);
    ComputedFile f(8);
    Recorded(f, rng);
    f.Computed(20, Formula().var(14).var(10).op(kAnd).bytes());
    f.Computed(21, Formula().var(10).op(kNot).bytes());
    f.Open();
    qwrRealObject* o = f.obj();
    EXPECT_TRUE(evalEBCformula(20, o));
    EXPECT_TRUE(f.Walk(20).empty());
    EXPECT_TRUE(evalEBCformula(21, o));
    EXPECT_FALSE(f.Walk(21).empty());
}

// A walk whose insertion fails keeps nothing: neither buffered values nor
// runs flushed before the failure.
TEST(EvaluateRefusals, AFailedWalkKeepsNothing) {
    setenv("QWAX_ENV_DELAY", "0", 1);
    std::mt19937 rng(11);
    ComputedFile f(8);
    f.Recorded(10);
    // Enough changes to fill a build slot more than once.
    std::vector<VC> a;
    for (uint64_t i = 0; i < 450000; ++i) a.push_back(VC{i + 1, {static_cast<uint8_t>(i & 1)}});
    f.Changes(10, a);
    f.Computed(20, Formula().var(10).op(kNot).bytes());
    f.Open();
    qwrRealObject* o = f.obj();
    int ids[] = {10};
    ASSERT_EQ(o->qwrLoadSignalArray(1, ids), 0);
    qwrVar* var10 = o->GetVarPtrByVarIdcode(10);
    ASSERT_NE(var10->head_vc_mem_list, nullptr);
    // The last change of var 10 is moved back to the start of its run: the
    // walk then inserts an earlier time than the slot's last one, which is
    // refused, after full slots were flushed.
    qwrVCMemHdr* tail = var10->tail_vc_mem_list;
    const uint32_t n = tail->vc_elem_count;
    ASSERT_GT(n, 2u);
    const qwrVCMemLayout L = qwrVCMemComputeLayout(tail, 1);
    ASSERT_TRUE(L.ok);
    unsigned char* last = qwrVCMemData(tail) + L.xtag_off + uint64_t{n - 1} * L.time_width;
    std::memset(last, 0, L.time_width);
    qwrtest::CaptureStd cap;
    EXPECT_FALSE(evalEBCformula(20, o));
    o->qwrFlushEvaluatedVC();
    cap.Stop();
    EXPECT_NE(cap.err().find("earlier than the last one"), std::string::npos) << cap.err().substr(0, 2000);
    EXPECT_EQ(o->GetVarPtrByVarIdcode(20)->head_vc_mem_list, nullptr);
    EXPECT_TRUE(f.Walk(20).empty());
}

}  // namespace

namespace {

// Operands and results wider than 64 bits, a var whose bits run upwards and
// selections of them: every bit of the result from the same bit of each
// operand, a selection from the bits it names.
TEST(EvaluateWide, BusesWiderThanAWordAndUpwardBits) {
    setenv("QWAX_ENV_DELAY", "0", 1);
    std::mt19937 rng(130);
    ComputedFile f(8);
    f.Recorded(30, 99, 0);   // 100 bits
    f.Recorded(31, 99, 0);
    f.Recorded(32, 0, 129);  // 130 bits, upwards
    f.Recorded(10);
    auto a = Random(rng, 100, 40, 0, 9);
    auto b = Random(rng, 100, 40, 0, 9);
    for (size_t i = 0; i < 8; ++i) b[i * 4].t = a[i * 4].t;  // shared times
    std::sort(b.begin(), b.end(), [](const VC& x, const VC& y) { return x.t < y.t; });
    b.erase(std::unique(b.begin(), b.end(), [](const VC& x, const VC& y) { return x.t == y.t; }), b.end());
    f.Changes(30, a);
    f.Changes(31, b);
    f.Changes(32, Random(rng, 130, 30, 3, 11));
    f.Changes(10, Random(rng, 1, 30, 0, 13));
    using V = const std::vector<Bits>&;
    struct Case {
        uint32_t id;
        Formula formula;
        int32_t lbit, rbit;
        std::vector<Src> srcs;
        std::function<Bits(const std::vector<Bits>&)> fn;
    } cases[] = {
        {80, Formula().var(30).var(31).op(kAnd), 99, 0, {{30, 0, 100}, {31, 0, 100}},
         [](V v) { return Map2(v[0], v[1], And); }},
        {81, Formula().var(30).var(31).op(kXnor), 99, 0, {{30, 0, 100}, {31, 0, 100}},
         [](V v) { return Map1(Map2(v[0], v[1], Xor), Not); }},
        // Bits 70..3 of a [99:0] var start at its 30th byte.
        {82, Formula().var(30).num(70).num(3).op(kPart).op(kNot), 67, 0, {{30, 29, 68}},
         [](V v) { return Map1(v[0], Not); }},
        // Bits 2..101 of a [0:129] var: bytes 2..101, ORed with a [99:0] var.
        {83, Formula().var(32).num(2).num(101).op(kPart).var(31).op(kOr), 99, 0, {{32, 2, 100}, {31, 0, 100}},
         [](V v) { return Map2(v[0], v[1], Or); }},
        // Bit 128 of the upward var.
        {84, Formula().var(32).num(128).op(kBit).var(10).op(kNand), 0, 0, {{32, 128, 1}, {10}},
         [](V v) { return Map1(Map2(v[0], v[1], And), Not); }},
        // A whole upward var through a copy.
        {85, Formula().var(32).op(kBuf), 0, 129, {{32, 0, 130}}, [](V v) { return Map1(v[0], Buf); }},
    };
    for (const Case& c : cases) f.Computed(c.id, c.formula.bytes(), c.lbit, c.rbit);
    f.Open();
    qwrRealObject* o = f.obj();
    for (const Case& c : cases) ASSERT_EQ(o->qwrAddToSignalList(static_cast<int>(c.id), nullptr, nullptr), 0);
    qwrtest::CaptureStd cap;
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    cap.Stop();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const unsigned width = static_cast<unsigned>(std::abs(c.lbit - c.rbit) + 1);
        const std::vector<VC> want = BruteForce(f, c.srcs, width, c.fn, 0);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(f.Walk(static_cast<int>(c.id)), want) << cap.err();
    }
}

// Middle vars through chains (a middle var standing for a middle var that
// stands for one bit; a middle var standing for a computed var nobody
// listed) and an expression whose binary operators take subtrees on both
// sides, with a var used twice.
TEST(EvaluateNesting, MiddleChainsAndDeepTrees) {
    setenv("QWAX_ENV_DELAY", "0", 1);
    std::mt19937 rng(4242);
    ComputedFile f(9);
    Recorded(f, rng);
    f.Computed(20, Formula().var(10).var(11).op(kAnd).bytes());
    f.Middle(41, 43);     // 41 -> 43
    f.Middle(43, 12, 3);  // 43 -> bit 3 of var 12 [3:0], its first byte
    f.Middle(44, 20);     // 44 -> computed var 20
    using V = const std::vector<Bits>&;
    struct Case {
        uint32_t id;
        Formula formula;
        std::vector<Src> srcs;
        std::function<Bits(const std::vector<Bits>&)> fn;
    } cases[] = {
        {90, Formula().var(41).var(10).op(kAnd), {{12, 0, 1}, {10}}, [](V v) { return Map2(v[0], v[1], And); }},
        {91, Formula().var(44).var(13).op(kOr), {{20}, {13}}, [](V v) { return Map2(v[0], v[1], Or); }},
        // ((a AND b) OR (NOT c AND a)) NAND (b NOR c)
        {92,
         Formula().var(10).var(11).op(kAnd).var(13).op(kNot).var(10).op(kAnd).op(kOr).var(11).var(13).op(kNor).op(
             kNand),
         {{10}, {11}, {13}, {10}, {11}, {13}},
         [](V v) {
             const Bits left = Map2(Map2(v[0], v[1], And), Map2(Map1(v[2], Not), v[3], And), Or);
             return Map1(Map2(left, Map1(Map2(v[4], v[5], Or), Not), And), Not);
         }},
        // NOT NOT (a XNOR NOT b): unary chains on both sides.
        {93, Formula().var(10).var(11).op(kNot).op(kXnor).op(kNot).op(kNot), {{10}, {11}},
         [](V v) { return Map1(Map2(v[0], Map1(v[1], Not), Xor), Not); }},
    };
    for (const Case& c : cases) f.Computed(c.id, c.formula.bytes());
    f.Open();
    qwrRealObject* o = f.obj();
    for (const Case& c : cases) ASSERT_EQ(o->qwrAddToSignalList(static_cast<int>(c.id), nullptr, nullptr), 0);
    qwrtest::CaptureStd cap;
    ASSERT_EQ(o->qwrLoadSignals(), 0);
    cap.Stop();
    const std::vector<VC> of20 = f.Walk(20);
    ASSERT_FALSE(of20.empty()) << "evaluated through the middle var";
    for (Case& c : cases) {
        SCOPED_TRACE(c.id);
        for (Src& s : c.srcs)
            if (s.id == 20) s.vcs = &of20;
        const std::vector<VC> want = BruteForce(f, c.srcs, 1, c.fn, 0);
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(f.Walk(static_cast<int>(c.id)), want) << cap.err();
    }
}

}  // namespace
