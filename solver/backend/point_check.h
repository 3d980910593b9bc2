#pragma once

#include <vector>

#include "solver/backend/problem.h"

// What a point returned by a solver library is worth in the model's own
// terms, evaluated on the tape: how far it is from feasible and its
// objective.

namespace solver {

// The largest violation of a bound or a constraint at a point, absolute
// and relative to 1 + |bound|; each +inf where the model cannot be
// evaluated there.
struct Violation {
  double absolute = 0;
  double relative = 0;
};

Violation largest_violation(const Problem& problem, const std::vector<double>& x);

// The objective at x in the model's own sense (0 without one); NaN where it
// cannot be evaluated.
double objective_at(const Problem& problem, const std::vector<double>& x);

// Both of the above from one evaluation of the tape.
struct PointWorth {
  Violation violation;
  double objective = 0;
};
PointWorth worth_at(const Problem& problem, const std::vector<double>& x);

// x with each variable moved into its bounds.
std::vector<double> projected_into_bounds(const Problem& problem, std::vector<double> x);

// A rounded point may miss a bound or a constraint by this much more than
// the point it was rounded from, relative to 1 + |bound|.
constexpr double FeasibilityTolerance = 1e-6;

enum class Rounding {
  Rounded,       // every integer variable of the point now holds its integer
  TooFar,        // one lies farther than the tolerance from an integer
  LessFeasible,  // rounding would break a bound or a constraint
};

// Rounds every integer variable of *x to the nearest integer and keeps the
// rounding when the point stays as feasible as it was; else leaves *x as
// it was and says why.
Rounding settle_integers(const Problem& problem, double tolerance, std::vector<double>* x);

}  // namespace solver
