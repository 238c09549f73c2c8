// Logic operators, own-formula parsing, truth tables and the delay of the
// formula evaluator (load/evalops.h).
#include "load/evalops.h"

#include <cstdio>
#include <cstring>

#include "sys/env.h"
#include "sys/memory.h"
#include "sys/messages.h"

namespace {

// Rows: the first operand; columns: the second; values 0 1 2 3 4.
constexpr unsigned char kAnd[5][5] = {
    {0, 0, 0, 0, 2}, {0, 1, 2, 2, 2}, {0, 2, 2, 2, 2}, {0, 2, 2, 2, 2}, {2, 2, 2, 2, 2}};
// A 1 on either side decides the result even against X or Z, so 1 with 3 gives 1; only a 4 on the
// other side turns it into 2.
constexpr unsigned char kOr[5][5] = {
    {0, 1, 2, 2, 2}, {1, 1, 1, 1, 2}, {2, 1, 2, 2, 2}, {2, 1, 2, 2, 2}, {2, 2, 2, 2, 2}};
// Neither value can decide the result alone, so anything but 0 or 1 on either side gives 2.
constexpr unsigned char kXor[5][5] = {
    {0, 1, 2, 2, 2}, {1, 0, 2, 2, 2}, {2, 2, 2, 2, 2}, {2, 2, 2, 2, 2}, {2, 2, 2, 2, 2}};
constexpr unsigned char kBuf[5] = {0, 1, 2, 2, 2};
// The results of the two-operand tables are 0 to 2, so they index this table directly, without
// v().
constexpr unsigned char kNot[5] = {1, 0, 2, 2, 2};

// Keeps an arbitrary byte inside the five rows and columns of the tables.
inline unsigned v(unsigned char x) { return x > 4 ? 4 : x; }

// Byte i of the result depends only on byte i of the operands, so the result may be the same
// buffer as an operand.
template <class F>
char each(const evalOpArgs& a, F f) {
    for (unsigned i = 0; i < a.count; ++i) a.result[i] = f(i);
    return 1;
}

// One delay for the whole process, 0 until evalReadDelaySetting() stores another; evalDelay()
// hands it out.
uint32_t g_delay = 0;

// The bytes of a string up to its first 0 byte, at most max.
int leading(const unsigned char* p, int max) {
    int n = 0;
    while (n < max && p[n] != 0) ++n;
    return n;
}

}  // namespace

char evalOpNot(const evalOpArgs& a) {
    return each(a, [&](unsigned i) { return kNot[v(a.a[i])]; });
}
char evalOpBuf(const evalOpArgs& a) {
    return each(a, [&](unsigned i) { return kBuf[v(a.a[i])]; });
}
char evalOpAnd(const evalOpArgs& a) {
    return each(a, [&](unsigned i) { return kAnd[v(a.a[i])][v(a.b[i])]; });
}
char evalOpNand(const evalOpArgs& a) {
    return each(a, [&](unsigned i) { return kNot[kAnd[v(a.a[i])][v(a.b[i])]]; });
}
char evalOpOr(const evalOpArgs& a) {
    return each(a, [&](unsigned i) { return kOr[v(a.a[i])][v(a.b[i])]; });
}
char evalOpNor(const evalOpArgs& a) {
    return each(a, [&](unsigned i) { return kNot[kOr[v(a.a[i])][v(a.b[i])]]; });
}
char evalOpXnor(const evalOpArgs& a) {
    return each(a, [&](unsigned i) { return kNot[kXor[v(a.a[i])][v(a.b[i])]]; });
}

// Nothing is written past the result's width.
char evalOpConcat(const evalOpArgs& a) {
    // The first operand has priority for the room. Widths 3 and 4 into a result of 5 copy 3 and
    // then 2 bytes, and the return is 0 because 7 is not 5. With operands too short for the
    // result, the remaining bytes keep what they held.
    const int first = a.a_width < a.result_width ? a.a_width : a.result_width;
    const int second = a.b_width < a.result_width - first ? a.b_width : a.result_width - first;
    if (first > 0) std::memcpy(a.result, a.a, static_cast<size_t>(first));
    if (second > 0) std::memcpy(a.result + first, a.b, static_cast<size_t>(second));
    return a.a_width + a.b_width == a.result_width ? 1 : 0;
}

// Joins like evalOpConcat, but each operand counts only up to its first 0 byte, and the final
// check uses these shortened lengths.
char evalOpAggregate(const evalOpArgs& a) {
    const int n1 = leading(a.a, a.a_width);
    const int n2 = leading(a.b, a.b_width);
    const int first = n1 < a.result_width ? n1 : a.result_width;
    const int second = n2 < a.result_width - first ? n2 : a.result_width - first;
    if (first > 0) std::memcpy(a.result, a.a, static_cast<size_t>(first));
    if (second > 0) std::memcpy(a.result + first, a.b, static_cast<size_t>(second));
    return n1 + n2 == a.result_width ? 1 : 0;
}

// ---- own formulas ---------------------------------------------------------------------------

namespace {

// Selections (72, 73) and the refused 74 are handled by evalParseFormula() before it asks here;
// null means an unknown code.
evalOpFn opOfCode(unsigned code) {
    switch (code) {
        case 1:
        case 76: return evalOpNot;
        case 75: return evalOpBuf;
        case 66:
        case 70: return evalOpAnd;
        case 67: return evalOpNand;
        case 68: return evalOpOr;
        case 69: return evalOpNor;
        case 71: return evalOpXnor;
        default: return nullptr;
    }
}

bool unary(evalOpFn op) { return op == evalOpNot || op == evalOpBuf; }

// Puts the number together byte by byte, independent of the host's byte order and of alignment.
// Bytes 12 34 (hex) give 0x3412, or 0x1234 with reverse.
uint32_t number(const unsigned char* p, unsigned n, bool reverse) {
    uint32_t x = 0;
    for (unsigned i = 0; i < n; ++i) x |= uint32_t{p[reverse ? n - 1 - i : i]} << (8 * i);
    return x;
}

}  // namespace

int evalParseFormula(const unsigned char* bytes, unsigned length, bool reverse, qwrEvalItem* items, int* count,
                     int* last_op) {
    *count = 0;
    *last_op = -1;
    if (bytes == nullptr || items == nullptr) return -1;
    int n = 0;
    for (unsigned i = 0; i < length;) {
        const unsigned char b = bytes[i];
        // Only operands are checked here: a selection shrinks the list, so it must still be
        // accepted when the list is full. Other operators have their own check before they are
        // stored.
        if (n >= QWR_EVAL_MAX_ITEMS && (b & 0x80) != 0) {
            sysWarn("_evalParseFormula(): more than %d items!\n", QWR_EVAL_MAX_ITEMS);
            return -1;
        }
        if (b & 0x80) {
            // Bit 7 marks an operand, and the low two bits give the size of the number after it: 1
            // one byte, 2 two, 3 four. Since i is below length, length - i - 1 cannot wrap.
            const unsigned code = b & 3u;
            const unsigned w = code == 1 ? 1 : code == 2 ? 2 : 4;
            if (code == 0 || length - i - 1 < w) {
                sysWarn("_evalParseFormula(): invalid operand at byte %u!\n", i);
                return -1;
            }
            items[n] = qwrEvalItem{};
            items[n].kind = QWR_EVAL_VAR;
            items[n].idcode = static_cast<int>(number(bytes + i + 1, w, reverse));
            ++n;
            i += 1 + w;
            continue;
        }
        ++i;
        if (b == 72 || b == 73) {
            // Bit and part selections fold the var and its bounds into one item.
            const int take = b == 72 ? 2 : 3;
            // Only plain var items can be folded, so an operator or an earlier selection among
            // them is refused. This also keeps *last_op valid, since no operator item is ever
            // removed.
            bool ok = n >= take;
            for (int k = n - take; ok && k < n; ++k) ok = items[k].kind == QWR_EVAL_VAR;
            if (!ok) {
                sysWarn("_evalParseFormula(): selection without its operands!\n");
                return -1;
            }
            // The var's own item becomes the selection, and the bounds are the numbers parsed as
            // the items after it. Operands 7, 3, 0 and then 73 leave one item: var 7, left 3,
            // right 0. With 72 both bounds come from the same item, so left equals right.
            qwrEvalItem& sel = items[n - take];
            sel.kind = QWR_EVAL_SELECTION;
            sel.left = items[n - take + 1].idcode;
            sel.right = items[n - 1].idcode;
            n -= take - 1;
            continue;
        }
        if (b == 74) {
            sysWarn("_evalParseFormula(): analyzer won't produce aggrgate operator!\n");
            return -1;
        }
        const evalOpFn op = opOfCode(b);
        if (op == nullptr) {
            sysWarn("_evalParseFormula(): unsupport operator %x!!\n", static_cast<unsigned>(b));
            return -1;
        }
        if (n >= QWR_EVAL_MAX_ITEMS) {
            sysWarn("_evalParseFormula(): more than %d items!\n", QWR_EVAL_MAX_ITEMS);
            return -1;
        }
        items[n] = qwrEvalItem{};
        items[n].kind = QWR_EVAL_OPERATOR;
        items[n].op = op;
        items[n].idcode = b;
        *last_op = n;
        ++n;
    }
    *count = n;
    return 0;
}

// Must run in ascending order: finding a first operand follows the left links of operators already
// linked.
int evalLinkOperators(qwrEvalItem* items, int count) {
    for (int k = 0; k < count; ++k) {
        qwrEvalItem& e = items[k];
        if (e.kind != QWR_EVAL_OPERATOR) continue;
        if (e.op == nullptr || k == 0) {
            sysWarn("_evalPrepareFormulaInitInfo(): operator %d has no operation or operands!\n", e.idcode);
            return -1;
        }
        // In postfix order the item just before an operator is the root of its last operand. For a
        // b c AND OR, the OR at 4 has right 3; the walk goes from 3 to its left, 1, which is an
        // operand, so left becomes 0.
        e.right = k - 1;
        if (unary(e.op)) {
            e.left = k - 1;
        } else {
            // The first item of the second operand's subtree, less one.
            int j = k - 1;
            while (items[j].kind == QWR_EVAL_OPERATOR) j = items[j].left;
            e.left = j - 1;
        }
        if (e.left < 0) {
            sysWarn("_evalPrepareFormulaInitInfo(): operator %d has no operation or operands!\n", e.idcode);
            return -1;
        }
        // Plain operators take the width of their last operand; only the joining ones add both.
        e.width = items[k - 1].width;
        if (e.op == evalOpConcat || e.op == evalOpAggregate) e.width += items[e.left].width;
        e.offset = 0;
    }
    return 0;
}

unsigned char* evalBuildTruthTable(qwrEvalItem* items, int count, uint64_t* size) {
    *size = 0;
    int n = 0;
    for (int k = 0; k < count; ++k)
        if (items[k].kind != QWR_EVAL_OPERATOR) ++n;
    if (n > QWR_EVAL_MAX_OPERANDS) {
        sysWarn("_evalBuildTruthTable(): %d operands, more than the %d a table is built for.\n", n, QWR_EVAL_MAX_OPERANDS);
        return nullptr;
    }
    // Two bits per operand, so the index holds one value of 0 to 3 for each. The bound on n above
    // keeps this shift and the allocation small.
    const uint64_t entries = uint64_t{1} << (2 * n);
    auto* table = static_cast<unsigned char*>(qwrMalloc(entries + 1, "_evalBuildTruthTable"));
    if (table == nullptr) {
        sysWarn("_evalBuildTruthTable(): Memory is exhausted.\n");
        return nullptr;
    }
    // One byte per item holds its value for the current index; the items' own value buffers are
    // not touched.
    unsigned char scratch[QWR_EVAL_MAX_ITEMS] = {};
    for (uint64_t index = 0; index < entries; ++index) {
        int digit = n;
        for (int k = 0; k < count && k < QWR_EVAL_MAX_ITEMS; ++k) {
            qwrEvalItem& e = items[k];
            if (e.kind != QWR_EVAL_OPERATOR) {
                // Counting down makes the first operand the most significant digit. With two
                // operands, index 6 gives the first 1 and the second 2. A caller must build its
                // index in the same order.
                --digit;
                scratch[k] = static_cast<unsigned char>((index >> (2 * digit)) & 3u);
            } else {
                // Postfix order guarantees that both operand bytes were already written for this
                // index. The links must have been set by evalLinkOperators().
                evalOpArgs args{&scratch[k], &scratch[e.left], &scratch[e.right], 1, 1, 1, 1};
                e.op(args);
            }
        }
        table[index] = count > 0 ? scratch[count - 1] : 0;
    }
    // The extra byte ends the table with a 0 and is not counted in *size.
    table[entries] = 0;
    *size = entries;
    return table;
}

// ---- delay ------------------------------------------------------------------------------------

void evalReadDelaySetting() {
    const char* text = sysGetEnvRaw("QWAX_ENV_DELAY");
    if (text == nullptr) return;
    int value = 0;
    if (std::sscanf(text, "%d", &value) != 1) {
        g_delay = 0;
        return;
    }
    // The cast makes a negative number a huge one, so -1 also warns and gives 15.
    if (static_cast<uint32_t>(value) > 15) {
        sysWarn("QWAX_ENV_DELAY > 15,the delay time will be set to 15!\n");
        g_delay = 15;
        return;
    }
    g_delay = static_cast<uint32_t>(value);
}

uint32_t evalDelay() { return g_delay; }
