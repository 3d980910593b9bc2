#include "solver/driver/polish.h"

#include <algorithm>
#include <cmath>

#include "solver/backend/ipopt_solve.h"
#include "solver/driver/outcome.h"
#include "solver/driver/report.h"
#include "solver/driver/written_point.h"

namespace solver {

namespace {

// The polish's own settings, measured on models whose answers Ipopt left
// 1e-6 to 5e-5 off an equality with terms near 1.7e5, and on active
// constraints with bounds near 1e5 that Ipopt's bound relaxation (1e-8
// relative) left 2e-4 to 3e-3 off:
// - tol and constr_viol_tol tight, so the scaled test no longer hides the
//   violation (1 to 4 iterations fix each);
// - the start kept at x: bound_push and its kin 1e-10, mu_init 1e-9 (with
//   Ipopt's defaults the polish wandered for 16 to 36 iterations);
// - no bound relaxation: the misses of the relaxed bounds go, and the point
//   ends inside the bounds; 1e-10 left 2e-6 to 3e-5 of them;
// - Ipopt's gradient-based scaling kept: without it two of the models ended
//   "Search Direction Becomes Too Small" at the same points, and a model whose
//   feasible set has no interior took 81 iterations instead of 22.
constexpr double PolishTol = 1e-10;
constexpr double PolishConstrViolTol = 1e-9;
constexpr double PolishBoundPush = 1e-10;
constexpr double PolishMuInit = 1e-9;
constexpr int PolishMaxIter = 200;

// The degenerate solve's largest penalty, for a problem Ipopt refuses.
constexpr double PolishPenalty = 1e6;

LibraryOption number_option(const char* name, double value) {
  return {name, LibraryOption::Number, 0, value, ""};
}

// The names the polish sets itself or leaves out.
bool replaced_by_polish(const std::string& name) {
  static const char* const names[] = {
      "tol",         "constr_viol_tol",  "bound_relax_factor", "bound_push",
      "bound_frac",  "slack_bound_push", "slack_bound_frac",   "mu_init",
      "max_iter",    "max_cpu_time",     "print_level",        "sb",
      "output_file", "file_print_level", "warm_start_init_point"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// own, or the user's value of the same option when that is tighter.
LibraryOption tighter(const std::vector<LibraryOption>& user, const char* name, double own) {
  const LibraryOption* o = find_option(user, name);
  return number_option(name, o != nullptr ? std::min(o->number, own) : own);
}

std::vector<LibraryOption> polish_options(const std::vector<LibraryOption>& user,
                                          double cpu_seconds) {
  std::vector<LibraryOption> options;
  for (const LibraryOption& option : user) {
    if (!replaced_by_polish(option.name)) options.push_back(option);
  }
  if (!find_option(user, "honor_original_bounds")) {
    options.push_back({"honor_original_bounds", LibraryOption::Text, 0, 0, "no"});
  }
  options.push_back(tighter(user, "tol", PolishTol));
  options.push_back(tighter(user, "constr_viol_tol", PolishConstrViolTol));
  options.push_back(number_option("bound_relax_factor", 0));
  for (const char* name : {"bound_push", "bound_frac", "slack_bound_push", "slack_bound_frac"}) {
    options.push_back(number_option(name, PolishBoundPush));
  }
  options.push_back(number_option("mu_init", PolishMuInit));
  options.push_back({"max_iter", LibraryOption::Integer, PolishMaxIter, 0, ""});
  options.push_back(number_option("max_cpu_time", cpu_seconds));
  options.push_back({"print_level", LibraryOption::Integer, 0, 0, ""});
  options.push_back({"sb", LibraryOption::Text, 0, 0, "yes"});
  return options;
}

// problem started at x, its integer variables fixed there, without the
// model's multipliers.
Problem fixed_at(const Problem& problem, const std::vector<double>& x) {
  Problem fixed = problem;
  fixed.x_start = x;
  for (std::size_t j = 0; j < x.size(); ++j) {
    if (!fixed.integer[j]) continue;
    fixed.x_lower[j] = fixed.x_upper[j] = x[j];
    fixed.integer[j] = false;
  }
  std::fill(fixed.dual_start.begin(), fixed.dual_start.end(), 0.0);
  std::fill(fixed.lower_bound_start.begin(), fixed.lower_bound_start.end(), 0.0);
  std::fill(fixed.upper_bound_start.begin(), fixed.upper_bound_start.end(), 0.0);
  return fixed;
}

// Whether objective is worse than before, in the model's sense, by more
// than PolishObjectiveTolerance allows.
bool objective_worse(const Problem& problem, double objective, double before) {
  if (std::isnan(before)) return std::isnan(objective);
  if (std::isnan(objective)) return true;
  double allowed = PolishObjectiveTolerance * (1 + std::fabs(before));
  return problem.tape->maximize ? objective < before - allowed : objective > before + allowed;
}

// "missing by A (relative R)", of a point the polish reached.
std::string miss_words(const Violation& violation) {
  return "missing by " + number_words(violation.absolute) + " (relative " +
         number_words(violation.relative) + ")";
}

}  // namespace

std::optional<std::vector<double>> polished_point(const Problem& problem,
                                                  const std::vector<double>& x,
                                                  const std::vector<LibraryOption>& ipopt_options,
                                                  double cpu_seconds, PolishDetail* detail) {
  if (!(cpu_seconds > 0)) {
    detail->why_not = "no CPU time left (max_cpu_time)";
    return std::nullopt;
  }
  Problem fixed = fixed_at(problem, x);
  std::vector<LibraryOption> options = polish_options(ipopt_options, cpu_seconds);
  SolveResult result = solve_with_ipopt(fixed, options);
  if (result.end == IpoptEnd::TooFewDegreesOfFreedom) {
    result = solve_elastic_with_ipopt(fixed, options, PolishPenalty);
  }
  detail->iterations = result.iterations;
  std::string ended = "Ipopt ended " + outcome_of(result.end, false, true).words;
  // Ipopt's iterate may lie past a bound by bound_relax_factor; its
  // projection may then miss a constraint: the one nearer feasible counts.
  std::vector<double> point = result.x;
  Violation violation = largest_violation(problem, point);
  std::vector<double> projected = projected_into_bounds(problem, point);
  Violation projected_violation = largest_violation(problem, projected);
  if (projected_violation.relative <= violation.relative) {
    point = std::move(projected);
    violation = projected_violation;
  }
  Violation before = largest_violation(problem, x);
  if (!(violation.relative < before.relative)) {
    detail->why_not = ended + " at a point no nearer feasible, " + miss_words(violation);
    return std::nullopt;
  }
  double objective = objective_at(problem, point);
  if (objective_worse(problem, objective, objective_at(problem, x))) {
    detail->why_not = ended + " at a point " + miss_words(violation) + " but with objective " + number_words(objective) +
                      ", worse by more than 1e-6 relative";
    return std::nullopt;
  }
  return point;
}

bool needs_polish(const Violation& violation, double tolerance) {
  return violation.relative > FeasibilityTolerance || violation.absolute > tolerance;
}

std::string polish_written_point(const Problem& problem, const DriverOptions& options,
                                 double cpu_seconds, std::vector<double>* x,
                                 Violation* violation) {
  if (!needs_polish(*violation, feasibility_tolerance(options))) return "";
  PolishDetail detail;
  std::optional<std::vector<double>> polished =
      polished_point(problem, *x, options.ipopt, cpu_seconds, &detail);
  if (!polished) return "; not polished: " + detail.why_not;
  std::string words = "; polished in " + std::to_string(detail.iterations) +
                      " iterations: the solver's point missed by " +
                      number_words(violation->absolute) + " (relative " +
                      number_words(violation->relative) + "), objective " +
                      number_words(objective_at(problem, *x));
  *x = std::move(*polished);
  *violation = largest_violation(problem, *x);
  return words;
}

}  // namespace solver
