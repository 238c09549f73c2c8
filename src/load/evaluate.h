// Evaluation of the computed vars of computed-type files (file types 8, 9
// and 10): the expression of a var (its QZE expression, or its own formula
// in its descriptor) over recorded vars, evaluated over four-valued logic
// along the operands' value changes; every change of the result becomes a
// computed value change of the var (load/computedvc.h).
#pragma once

#include <cstdint>

class qwrRealObject;

// The set-up of an open of a computed-type file: the operators of QZE
// expressions get their operations and the delay (QWAX_ENV_DELAY) is read
// again. True.
bool evalInitFormulaSetting(qwrRealObject* obj);

// Evaluates var idcode of obj when it is computed and not computed yet,
// evaluating computed operands first and loading the others. True when the
// var's value changes exist afterwards, or when an operand has no value
// changes in memory (nothing is inserted then); false when the var is not
// computed or the evaluation fails (after its message). A failed evaluation
// leaves the var without computed value changes. An expression that reaches
// its own var again, directly or through computed or middle vars, fails.
bool evalEBCformula(int idcode, qwrRealObject* obj);

// The computed vars of an idcode array of a computed-type file, after the
// array was loaded: each middle or computed var is evaluated, then the
// buffered value changes are flushed.
void evalComputedVarsOfArray(qwrRealObject* obj, unsigned count, const int* idcodes);
