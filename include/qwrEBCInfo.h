// One item of a parsed computed-var expression (the QZE byte string of a
// computed var, parsed by qwrObject::ParseOneQzeExpr): an operator, a
// signal, a bus-range read or an integer constant, in postfix order. The
// evaluator of computed vars runs an array of them.
#pragma once

#include <cstdint>


struct EBCInfo;

// The evaluator of one operator: it combines the values the items before it
// left; the arguments are the evaluator's own.
typedef int (*qwrEBCEvalFn)(EBCInfo* item, void* context);

enum : uint32_t {
    QWR_EBC_OPERATOR = 0,
    QWR_EBC_SIGNAL = 1,
    QWR_EBC_BUS_RANGE = 2,  // a bus-range read: extra words are the two range values
    QWR_EBC_INT_CONST = 3,
};

struct EBCInfo {
    uint32_t kind;        // QWR_EBC_*
    qwrEBCEvalFn eval;    // operators with an evaluator, else null
    uint32_t value;       // operator code, var idcode or integer value
    uint32_t extra1;
    uint32_t extra2;
    uint32_t cleared;
};

// The evaluators the parser hands to operators (logic OR, NOT, AND, NAND,
// NOR); the evaluation of computed vars fills them. A null entry leaves the
// operator without one.
struct qwrQzeEvaluators {
    qwrEBCEvalFn logic_or;
    qwrEBCEvalFn logic_not;
    qwrEBCEvalFn logic_and;
    qwrEBCEvalFn logic_nand;
    qwrEBCEvalFn logic_nor;
};
extern qwrQzeEvaluators qwrQzeEvalTable;
