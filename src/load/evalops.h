// Logic operators of computed-var formulas, the parser of a computed var's
// own formula, the truth table of a formula and the evaluator's delay.
//
// Values are one byte per bit: 0, 1, 2 (X), 3 (Z), and 4 in the tables; a
// byte above 4 counts as 4. Items stand in postfix order (every operator
// after its operands), at most QWR_EVAL_MAX_ITEMS of them.
#pragma once

#include <cstdint>

struct evalOpArgs {
    unsigned char* result;
    const unsigned char* a;
    const unsigned char* b;
    unsigned count;      // bytes of the plain operations
    int result_width;    // concatenation: the widths
    int a_width;
    int b_width;
};
// An operation returns 1, or (concatenation) whether the bytes it joined
// fill the result exactly.
typedef char (*evalOpFn)(const evalOpArgs& args);

char evalOpNot(const evalOpArgs& args);
char evalOpBuf(const evalOpArgs& args);
char evalOpAnd(const evalOpArgs& args);
char evalOpNand(const evalOpArgs& args);
char evalOpOr(const evalOpArgs& args);
char evalOpNor(const evalOpArgs& args);
char evalOpXnor(const evalOpArgs& args);
char evalOpConcat(const evalOpArgs& args);
char evalOpAggregate(const evalOpArgs& args);

constexpr int QWR_EVAL_MAX_ITEMS = 100;
// Our bound on the operands of one formula: a truth table of 4^12 bytes
// (16 MiB).
constexpr int QWR_EVAL_MAX_OPERANDS = 12;

enum : int {
    QWR_EVAL_OPERATOR = 0,
    QWR_EVAL_VAR = 1,        // the whole var
    QWR_EVAL_SELECTION = 2,  // bits left .. right of the var
    QWR_EVAL_CONST = 3,
};

struct qwrEvalItem {
    int kind;        // QWR_EVAL_*
    evalOpFn op;     // operators
    int idcode;      // operands: the var; operators: the code; constants: the value
    int left;        // selections: the first bit; operators: the first operand's item
    int right;       // selections: the last bit; operators: the second operand's item
    int offset;      // operands: the first selected byte of the var's value
    int width;       // bytes of the value
    unsigned char* value;
};

// Parses a computed var's own formula (the var's extra bytes): items into
// items (QWR_EVAL_MAX_ITEMS of room), their count into *count and the index
// of the last operator item into *last_op (-1: none). `reverse`: two- and
// four-byte numbers are stored byte-reversed. 0, or -1 (warned) for an
// unknown or refused operator, a selection without its items, an operand
// without a width, bytes cut short or too many items.
int evalParseFormula(const unsigned char* bytes, unsigned length, bool reverse, qwrEvalItem* items, int* count,
                     int* last_op);

// Links the operators of parsed items once the operands' widths are set:
// each operator's operand items (left, right) and its width. 0, or -1 for an
// operator without its operands or without an operation.
int evalLinkOperators(qwrEvalItem* items, int count);

// The truth table of linked items: 4^n bytes for the n operands (the first
// operand the most significant digit), from the tagged allocator, each the
// first byte of the last item's value for those operand values. Operands'
// and operators' value buffers are used as scratch. Null (warned) for more
// than QWR_EVAL_MAX_OPERANDS operands or when memory is exhausted; *size
// gets the byte count.
unsigned char* evalBuildTruthTable(qwrEvalItem* items, int count, uint64_t* size);

// The delay added to computed value changes: QWAX_ENV_DELAY read again (0 to
// 15; a value that is no decimal integer gives 0, one above 15 warns and
// gives 15; unset keeps the delay).
void evalReadDelaySetting();
uint32_t evalDelay();
