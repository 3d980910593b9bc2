#pragma once

// What each NL operator computes and its first and second partial
// derivatives. Operators with more operands than two (sums, lists, the
// conditional) are handled where the tape is swept; see evaluator.cc.

#include "solver/nl/nl_model.h"

namespace solver {

// The number of operands of op, where the operator fixes it; -1 for the
// n-ary operators, whose count the file gives.
int fixed_operand_count(int op);

// The value of a one- or two-operand operator at (a, b); b is ignored by
// one-operand operators. Undefined points give NaN or an infinity.
double apply_operator(int op, double a, double b);

// First (operator_first_partials) and also second (operator_partials)
// partial derivatives of a one- or two-operand operator at (a, b) with value
// y. Operators that are constant almost everywhere (rounding, comparisons,
// logic) have zero partials. The first partials alone cost at most one
// library call.
struct FirstPartials {
  double da = 0, db = 0;
};
FirstPartials operator_first_partials(int op, double a, double b, double y);

// The operators whose slope d/da the value sweep keeps: the one-operand
// library functions and the powers with a constant exponent, whose slope
// costs a library call or more where the value is not at hand.
inline bool keeps_slope(int op) {
  switch (op) {
    case OpSqrt: case OpSin: case OpCos: case OpLog: case OpLog10: case OpExp: case OpTanh:
    case OpTan: case OpSinh: case OpCosh: case OpAtan: case OpAtanh: case OpAsin: case OpAcos:
    case OpAsinh: case OpAcosh: case OpIntegerPower: case OpPowConstExp:
      return true;
    default:
      return false;
  }
}

// a ^ n for an integer n (held in a double), by repeated squaring: within
// a few units in the last place of pow, at a fraction of its cost.
double integer_power(double a, double n);

// The value of such an operator at (a, b), and its slope into *slope.
double value_and_slope(int op, double a, double b, double* slope);

struct Partials {
  double da = 0, db = 0;
  double daa = 0, dab = 0, dbb = 0;
};
Partials operator_partials(int op, double a, double b, double y);

// The same for an operator that keeps its slope, from the slope the value
// sweep kept.
Partials partials_from_slope(int op, double a, double b, double y, double slope);

}  // namespace solver
