#pragma once

// What each NL operator computes and its first and second partial
// derivatives. Operators with more operands than two (sums, lists, the
// conditional) are handled where the tape is swept; see evaluator.cc.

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

struct Partials {
  double da = 0, db = 0;
  double daa = 0, dab = 0, dbb = 0;
};
Partials operator_partials(int op, double a, double b, double y);

}  // namespace solver
