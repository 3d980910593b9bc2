#pragma once

#include <string>
#include <vector>

#include "solver/tape/tape.h"

// Proving that a model's continuous relaxation is convex, from its tape and
// the variables' bounds. One forward sweep over the nodes keeps, for each,
// an interval containing its values over the box and a curvature proven by
// composition rules (sums, scaling, convex nondecreasing functions of convex
// arguments and the like, powers and products of powers, piecewise-linear
// terms); a part whose degree stays at most 2 is also tested as a quadratic
// form, by the definiteness of its constant Hessian.
//
// The answers are sound and may be cautious: Convex means convex over the
// box, where the function is defined (log, sqrt and non-integer powers stay
// within their domains); Unknown means nothing was proven either way.

namespace solver {

enum class Curvature { Constant, Affine, Convex, Concave, Unknown };

// "constant", "affine", "convex", "concave" or "unknown".
const char* curvature_name(Curvature c);

// The curvature of f (a constraint body, the objective or a defined
// variable of tape, linear part included) over the box x_lower..x_upper
// (n_var entries each; infinite where unbounded).
Curvature curvature_of(const Tape& tape, const Function& f, const std::vector<double>& x_lower,
                       const std::vector<double>& x_upper);

struct ConvexityVerdict {
  bool convex = false;
  // When not proven: the first row that stops the proof and why, as
  // "constraint 3 (bounded above): not proven convex: x0 * x1".
  std::string reason;
};

// Whether the continuous relaxation of tape's model is convex: the
// objective convex when minimised and concave when maximised (none: no
// condition); each constraint body convex where g_upper is finite and
// concave where g_lower is finite, so affine for an equality or a range.
// Integrality is ignored. Complementarity rows must not be passed as free
// rows: their bounds do not describe them.
ConvexityVerdict prove_convex(const Tape& tape, const std::vector<double>& x_lower,
                              const std::vector<double>& x_upper, const std::vector<double>& g_lower,
                              const std::vector<double>& g_upper);

}  // namespace solver
