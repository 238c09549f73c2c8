// The logic operators of computed-var formulas over 0, 1, X (2), Z (3) and
// 4; own formulas parsed into items and their refusals; truth tables; the
// delay taken from QWAX_ENV_DELAY.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "load/evalops.h"
#include "sys/memory.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Hand tables, rows a = 0..4, columns b = 0..4.
const unsigned char kAnd[5][5] = {{0, 0, 0, 0, 2}, {0, 1, 2, 2, 2}, {0, 2, 2, 2, 2}, {0, 2, 2, 2, 2}, {2, 2, 2, 2, 2}};
// A 4 on either side gives 2 even where the other value would decide alone: 1 OR 2 is 1, but 1 OR
// 4 is 2. The AND table does the same with 0 and 4.
const unsigned char kOr[5][5] = {{0, 1, 2, 2, 2}, {1, 1, 1, 1, 2}, {2, 1, 2, 2, 2}, {2, 1, 2, 2, 2}, {2, 2, 2, 2, 2}};
const unsigned char kXnor[5][5] = {{1, 0, 2, 2, 2}, {0, 1, 2, 2, 2}, {2, 2, 2, 2, 2}, {2, 2, 2, 2, 2}, {2, 2, 2, 2, 2}};
// Turns 2, 3 and 4 all into 2, so the NAND and NOR expectations can be had by negating a table
// entry.
unsigned char Not(unsigned char x) { return x == 0 ? 1 : x == 1 ? 0 : 2; }

TEST(EvalOps, LogicTablesOverEveryPairAtOnce) {
    // All 25 pairs in one call of 25 bytes.
    Bytes a, b;
    // Pair (x, y) lands at index 5x + y, so (1, 3) is byte 8 of both operands.
    for (unsigned char x = 0; x < 5; ++x)
        for (unsigned char y = 0; y < 5; ++y) a.push_back(x), b.push_back(y);
    struct Op {
        const char* name;
        evalOpFn fn;
        std::function<unsigned char(unsigned char, unsigned char)> want;
    };
    // The unary rows ignore their second value, although the call below still passes b to them.
    const Op ops[] = {
        {"and", evalOpAnd, [](auto x, auto y) { return kAnd[x][y]; }},
        {"nand", evalOpNand, [](auto x, auto y) { return Not(kAnd[x][y]); }},
        {"or", evalOpOr, [](auto x, auto y) { return kOr[x][y]; }},
        {"nor", evalOpNor, [](auto x, auto y) { return Not(kOr[x][y]); }},
        {"xnor", evalOpXnor, [](auto x, auto y) { return kXnor[x][y]; }},
        {"not", evalOpNot, [](auto x, auto) { return Not(x); }},
        {"buf", evalOpBuf, [](auto x, auto) { return static_cast<unsigned char>(x <= 1 ? x : 2); }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        // No expected result is 9, so a byte the operator leaves unwritten fails the comparison.
        Bytes r(25, 9);
        // The logic operators take their byte count in the fourth field. The last three stay 0
        // here; the concatenation test uses those instead.
        EXPECT_EQ(op.fn(evalOpArgs{r.data(), a.data(), b.data(), 25, 0, 0, 0}), 1);
        for (size_t i = 0; i < 25; ++i) EXPECT_EQ(r[i], op.want(a[i], b[i])) << int(a[i]) << "," << int(b[i]);
    }
    // NAND of 0 and X is 1; a byte above 4 counts as 4.
    Bytes r(1);
    const unsigned char zero = 0, x = 2, big = 200, one = 1;
    evalOpNand(evalOpArgs{r.data(), &zero, &x, 1, 0, 0, 0});
    EXPECT_EQ(r[0], 1);
    // 200 OR 1 tells the two readings apart: taken as X it would give 1, taken as 4 it gives 2.
    evalOpOr(evalOpArgs{r.data(), &big, &one, 1, 0, 0, 0});
    EXPECT_EQ(r[0], 2);
}

TEST(EvalOps, ConcatenationStaysInsideItsResult) {
    const Bytes a{1, 0, 3}, b{2, 1};
    Bytes r(5, 9);
    // The last three fields are the room in the result and the lengths of a and b: 5, 3 and 2.
    EXPECT_EQ(evalOpConcat(evalOpArgs{r.data(), a.data(), b.data(), 0, 5, 3, 2}), 1);
    EXPECT_EQ(r, (Bytes{1, 0, 3, 2, 1}));
    Bytes small(4, 9);
    // Five operand bytes meet room for four: the call answers 0, yet the four bytes that fit are
    // written and the last byte of b is dropped.
    EXPECT_EQ(evalOpConcat(evalOpArgs{small.data(), a.data(), b.data(), 0, 4, 3, 2}), 0);
    EXPECT_EQ(small, (Bytes{1, 0, 3, 2}));
    const Bytes c{1, 3, 0, 2}, d{2, 0};
    Bytes agg(3, 9);
    // Unlike the concatenation above, six operand bytes for a three-byte result still answer 1.
    EXPECT_EQ(evalOpAggregate(evalOpArgs{agg.data(), c.data(), d.data(), 0, 3, 4, 2}), 1);
    EXPECT_EQ(agg, (Bytes{1, 3, 2}));
}

// An operand entry: width code 1 (one byte), 2 (two) or 3 (four).
Bytes Operand(uint32_t n, unsigned code, bool reverse = false) {
    // The high bit marks an operand and the low bits hold the width code. 300 with code 2 becomes
    // 82 2C 01 in hex, or 82 01 2C when reversed.
    Bytes b{static_cast<unsigned char>(0x80 | code)};
    const unsigned w = code == 1 ? 1 : code == 2 ? 2 : 4;
    // Bytes of n beyond the chosen width are dropped, so callers must pick a code wide enough for
    // the number.
    for (unsigned i = 0; i < w; ++i) b.push_back(static_cast<unsigned char>(n >> (8 * (reverse ? w - 1 - i : i))));
    return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(EvalOps, OwnFormulaParsesIntoPostfixItems) {
    // Byte order affects just the multi-byte operands, 300 and 70000; both orders must yield the
    // same items.
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse);
        // (v300[5] AND v70000[7:4]) NOR NOT v9
        const Bytes f = Cat({Operand(300, 2, reverse), Operand(5, 1), Bytes{72}, Operand(70000, 3, reverse),
                             Operand(7, 1), Operand(4, 1), Bytes{73}, Bytes{66}, Operand(9, 1), Bytes{1}, Bytes{69}});
        qwrEvalItem items[QWR_EVAL_MAX_ITEMS];
        int count = 0, last = 0;
        // Eleven entries shrink to six items, because each selection absorbs its var, its bit
        // numbers and its operator. The last index is therefore 5.
        ASSERT_EQ(evalParseFormula(f.data(), static_cast<unsigned>(f.size()), reverse, items, &count, &last), 0);
        ASSERT_EQ(count, 6);
        EXPECT_EQ(last, 5);
        EXPECT_EQ(items[0].kind, QWR_EVAL_SELECTION);
        EXPECT_EQ(items[0].idcode, 300);
        // A bit select is stored as a range with equal ends.
        EXPECT_EQ(items[0].left, 5);
        EXPECT_EQ(items[0].right, 5);
        EXPECT_EQ(items[1].idcode, 70000);
        EXPECT_EQ(items[1].left, 7);
        EXPECT_EQ(items[1].right, 4);
        EXPECT_EQ(items[2].op, evalOpAnd);
        EXPECT_EQ(items[4].op, evalOpNot);
        EXPECT_EQ(items[5].op, evalOpNor);
        // Widths are set by hand between parsing and linking, one bit for each item.
        for (int k = 0; k < count; ++k) items[k].width = 1;
        ASSERT_EQ(evalLinkOperators(items, count), 0);
        // In an operator, left and right are indexes of operand items, whereas in a selection they
        // are bit numbers. The final NOR thus points at the AND in item 2 and the NOT in item 4.
        EXPECT_EQ(items[2].left, 0);
        EXPECT_EQ(items[2].right, 1);
        EXPECT_EQ(items[4].left, 3);
        EXPECT_EQ(items[5].left, 2);
        EXPECT_EQ(items[5].right, 4);
    }
}

TEST(EvalOps, RefusedFormulas) {
    Bytes tooMany;
    // One operand more than the 100 items the message allows.
    for (int i = 0; i < 101; ++i) tooMany = Cat({tooMany, Operand(1, 1)});
    const struct {
        const char* name;
        Bytes formula;
        std::string warning;
    } cases[] = {
        {"aggregate", Cat({Operand(1, 1), Operand(2, 1), Bytes{74}}), "analyzer won't produce aggrgate operator!\n"},
        {"unknown 0x50", Cat({Operand(1, 1), Operand(2, 1), Bytes{0x50}}), "unsupport operator 50!!\n"},
        {"101 items", tooMany, "more than 100 items"},
        {"width code 0", Bytes{0x80, 1}, "invalid operand"},
        {"operand cut short", Bytes{0x83, 1, 2}, "invalid operand"},
        {"bit select of nothing", Cat({Operand(1, 1), Bytes{72}}), "selection without its operands"},
        {"part select of an operator", Cat({Operand(1, 1), Bytes{1}, Operand(2, 1), Operand(3, 1), Bytes{73}}),
         "selection without its operands"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qwrEvalItem items[QWR_EVAL_MAX_ITEMS];
        int count = 0, last = 0;
        qwrtest::CaptureStd cap;
        EXPECT_EQ(evalParseFormula(c.formula.data(), static_cast<unsigned>(c.formula.size()), false, items, &count, &last),
                  -1);
        cap.Stop();
        // A substring search, so the message may carry other text around the expected part.
        EXPECT_NE(cap.err().find(c.warning), std::string::npos) << cap.err();
    }
    // An operator whose operands are missing is refused when linked.
    const Bytes f = Cat({Operand(1, 1), Bytes{66}});
    qwrEvalItem items[QWR_EVAL_MAX_ITEMS];
    int count = 0, last = 0;
    // Parsing accepts an AND with a single operand; the shortage shows up when operands are
    // matched to operators.
    ASSERT_EQ(evalParseFormula(f.data(), static_cast<unsigned>(f.size()), false, items, &count, &last), 0);
    qwrtest::CaptureStd cap;
    EXPECT_EQ(evalLinkOperators(items, count), -1);
}

TEST(EvalOps, TruthTables) {
    // Runs the whole chain in its required order: parse, set widths, link, build. The table comes
    // back as a plain vector.
    auto table = [](const Bytes& f) {
        qwrEvalItem items[QWR_EVAL_MAX_ITEMS];
        int count = 0, last = 0;
        EXPECT_EQ(evalParseFormula(f.data(), static_cast<unsigned>(f.size()), false, items, &count, &last), 0);
        for (int k = 0; k < count; ++k) items[k].width = 1;
        EXPECT_EQ(evalLinkOperators(items, count), 0);
        uint64_t size = 0;
        unsigned char* t = evalBuildTruthTable(items, count, &size);
        // The caller owns the table, so its bytes are copied out before it is freed.
        Bytes out(t, t + size);
        qwrFree(t);
        return out;
    };
    // One operand, no operator: a copy.
    EXPECT_EQ(table(Operand(1, 1)), (Bytes{0, 1, 2, 3}));
    // a AND NOT b: entry 4a + b.
    const Bytes t = table(Cat({Operand(1, 1), Operand(2, 1), Bytes{1}, Bytes{66}}));
    // Two operands with four values each give 4 * 4 entries; the value 4 is not a table input. For
    // a = 1, b = 0 the entry is 4, holding 1 AND NOT 0 = 1.
    ASSERT_EQ(t.size(), 16u);
    for (unsigned char a = 0; a < 4; ++a)
        for (unsigned char b = 0; b < 4; ++b) EXPECT_EQ(t[4 * a + b], kAnd[a][Not(b)]) << int(a) << int(b);
    // Thirteen operands are refused.
    Bytes big = Operand(1, 1);
    // Twelve rounds give 13 operands and 12 operators, 25 items in all, so parsing and linking
    // succeed and the refusal comes from the table builder. Var 2 counts once per use, not once
    // per var.
    for (int i = 0; i < 12; ++i) big = Cat({big, Operand(2, 1), Bytes{68}});
    qwrEvalItem items[QWR_EVAL_MAX_ITEMS];
    int count = 0, last = 0;
    ASSERT_EQ(evalParseFormula(big.data(), static_cast<unsigned>(big.size()), false, items, &count, &last), 0);
    for (int k = 0; k < count; ++k) items[k].width = 1;
    ASSERT_EQ(evalLinkOperators(items, count), 0);
    // Starts at a nonzero value so that the 0 expected below proves the refusal wrote it.
    uint64_t size = 7;
    qwrtest::CaptureStd cap;
    EXPECT_EQ(evalBuildTruthTable(items, count, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

TEST(EvalOps, DelayFromTheEnvironment) {
    // -1 ends up at 15 with the warning, like a number that is too large, while text without
    // digits gives 0 silently. 15 itself is still in range and must not warn.
    const struct {
        const char* value;
        uint32_t delay;
        bool warned;
    } cases[] = {{"3", 3, false}, {"20", 15, true}, {"-1", 15, true}, {"abc", 0, false}, {"15", 15, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        qwrtest::ScopedEnv env("QWAX_ENV_DELAY", c.value);
        qwrtest::CaptureStd cap;
        // The setting is kept between calls, and evalDelay reads back what this call stored.
        evalReadDelaySetting();
        cap.Stop();
        EXPECT_EQ(evalDelay(), c.delay);
        EXPECT_EQ(cap.err().find("QWAX_ENV_DELAY > 15,the delay time will be set to 15!\n") != std::string::npos, c.warned);
    }
    {
        // Unset: the delay stays.
        qwrtest::ScopedEnv env("QWAX_ENV_DELAY", "7");
        // The loop above left the delay at 15, so finding 7 at the end shows that this read took
        // effect and that the unset one changed nothing.
        evalReadDelaySetting();
    }
    qwrtest::ScopedEnv unset("QWAX_ENV_DELAY");
    evalReadDelaySetting();
    EXPECT_EQ(evalDelay(), 7u);
}

}  // namespace
