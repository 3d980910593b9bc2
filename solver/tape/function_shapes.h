#pragma once

#include "solver/tape/interval.h"

// The one-argument functions of the tape over an interval of their
// argument: whether each is convex or concave and nondecreasing or
// nonincreasing there, and an interval containing its values there.
//
// log, log10, sqrt and x^p for non-integer 0 < p < 1 are concave and
// nondecreasing on their domain taken as a whole (as -inf outside it), so
// their shape does not depend on the argument's range; x^p for other
// non-integer p is convex on its domain and monotone only on [0, inf).

namespace solver {

struct Shape {
  bool convex = false, concave = false;
  bool nondecreasing = false, nonincreasing = false;
};

// For op one of OpNeg, OpExp, OpLog, OpLog10, OpSqrt, OpAbs, OpSquare,
// OpCosh, OpTanh, OpAtan, OpAsinh; any other op has no shape (all false).
Shape function_shape(int op, Interval argument);

// x^p over x in base; c^y for a constant c; c / y over y in divisor.
Shape power_shape(double p, Interval base);
Shape exponential_shape(double c);
Shape reciprocal_shape(double c, Interval divisor);

// max(y, 0).
Shape positive_part_shape();

// The piecewise-linear term with `pieces` slopes at data (slope, breakpoint,
// slope, ..., slope), breakpoints increasing.
Shape piecewise_linear_shape(const double* data, int pieces);

// The images: the values of the function over the argument's interval; the
// whole line where not known.
Interval function_image(int op, Interval argument);
Interval power_image(double p, Interval base);
Interval exponential_image(double c, Interval exponent);
Interval positive_part_image(Interval argument);

}  // namespace solver
