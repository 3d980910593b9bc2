#include "solver/backend/point_check.h"

#include <algorithm>
#include <cmath>

#include "solver/tape/evaluator.h"

namespace solver {

namespace {

// Adds how far value lies outside [lower, upper] to *largest.
void add_violation(double value, double lower, double upper, Violation* largest) {
  double below = std::isinf(lower) ? 0 : lower - value;
  double above = std::isinf(upper) ? 0 : value - upper;
  if (below > 0) {
    largest->absolute = std::max(largest->absolute, below);
    largest->relative = std::max(largest->relative, below / (1 + std::fabs(lower)));
  }
  if (above > 0) {
    largest->absolute = std::max(largest->absolute, above);
    largest->relative = std::max(largest->relative, above / (1 + std::fabs(upper)));
  }
}

constexpr Violation Unevaluable{HUGE_VAL, HUGE_VAL};

}  // namespace

PointWorth worth_at(const Problem& problem, const std::vector<double>& x) {
  const Tape& tape = *problem.tape;
  PointWorth worth;
  for (int j = 0; j < tape.n_var; ++j) {
    if (!std::isfinite(x[j])) return {Unevaluable, NAN};
    add_violation(x[j], problem.x_lower[j], problem.x_upper[j], &worth.violation);
  }
  Workspace w = make_workspace(tape);
  evaluate_at(tape, x.data(), w);
  std::vector<double> g(tape.constraints.size());
  if (!constraint_values(tape, w, g.data())) {
    worth.violation = Unevaluable;
  } else {
    for (std::size_t i = 0; i < g.size(); ++i) {
      add_violation(g[i], problem.g_lower[i], problem.g_upper[i], &worth.violation);
    }
  }
  double value = 0;
  worth.objective = objective_value(tape, w, &value) ? value : NAN;
  return worth;
}

Violation largest_violation(const Problem& problem, const std::vector<double>& x) {
  return worth_at(problem, x).violation;
}

double objective_at(const Problem& problem, const std::vector<double>& x) {
  return worth_at(problem, x).objective;
}

std::vector<double> projected_into_bounds(const Problem& problem, std::vector<double> x) {
  for (std::size_t j = 0; j < x.size(); ++j) {
    if (x[j] < problem.x_lower[j]) x[j] = problem.x_lower[j];
    if (x[j] > problem.x_upper[j]) x[j] = problem.x_upper[j];
  }
  return x;
}

Rounding settle_integers(const Problem& problem, double tolerance, std::vector<double>* x) {
  std::vector<double> rounded = *x;
  for (std::size_t j = 0; j < rounded.size(); ++j) {
    if (!problem.integer[j]) continue;
    double nearest = std::nearbyint(rounded[j]);
    if (!(std::fabs(rounded[j] - nearest) <= tolerance)) return Rounding::TooFar;
    rounded[j] = nearest == 0 ? 0.0 : nearest;  // no -0 in the .sol file
  }
  double before = largest_violation(problem, *x).relative;
  if (!(largest_violation(problem, rounded).relative <= std::max(FeasibilityTolerance, before))) {
    return Rounding::LessFeasible;
  }
  *x = std::move(rounded);
  return Rounding::Rounded;
}

}  // namespace solver
