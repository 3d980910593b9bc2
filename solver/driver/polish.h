#pragma once

#include <optional>
#include <string>
#include <vector>

#include "solver/backend/point_check.h"
#include "solver/backend/problem.h"
#include "solver/driver/options.h"

// The polish: one last short Ipopt solve from a solver's answer with tight
// tolerances, every integer variable fixed, which moves a point that Ipopt's
// scaled tolerances (or its bound relaxation) left off a constraint back
// onto it. The driver writes the polished point only when it is better.

namespace solver {

// How much worse, relative to 1 + |objective|, the polished point's
// objective may be than the answer's: the scale of the violations the
// driver accepts (FeasibilityTolerance).
constexpr double PolishObjectiveTolerance = 1e-6;

// What a polish did, for the message: Ipopt's iterations, and why the
// point was not taken when it was not.
struct PolishDetail {
  int iterations = 0;
  std::string why_not;
};

// One last continuous solve by Ipopt from x, every integer variable fixed at
// its value in x (x's integers must already be integral), within
// cpu_seconds of CPU time. Returns the point it reaches (Ipopt's iterate or
// its projection into the bounds, whichever misses by less) when that is
// better than x: a smaller relative violation, at an objective worse than
// x's, in the model's sense, by at most PolishObjectiveTolerance (1 + |f|).
// Nothing otherwise, with detail->why_not saying why.
// ipopt_options are the user's; they all reach the polish (the linear
// solver, the Hessian, the barrier update, honor_original_bounds...) except
// those it sets itself: tol and constr_viol_tol (the tighter of the user's
// and its own), bound_relax_factor 0, the start (bound_push, bound_frac,
// their slack_ twins, mu_init), max_iter 200, max_cpu_time, quiet output;
// and except output_file and warm_start_init_point, since the polish writes
// no log and starts from x, not from the model's multipliers. A problem left
// with more equality constraints than free variables is polished in its
// elastic form, with the largest penalty the degenerate solve tries (1e6).
std::optional<std::vector<double>> polished_point(const Problem& problem,
                                                  const std::vector<double>& x,
                                                  const std::vector<LibraryOption>& ipopt_options,
                                                  double cpu_seconds, PolishDetail* detail);

// Whether a point with this violation is worth polishing: it misses by more
// than FeasibilityTolerance relative, or by more than tolerance absolute
// (a solved outcome would be 103).
bool needs_polish(const Violation& violation, double tolerance);

// The polish of a point about to be written, as the driver runs it: when
// needs_polish says so, polishes *x, replacing *x and *violation when the
// polish is better. Returns the message's words: "" when no polish was
// needed, "; polished in K iterations: the solver's point missed by A
// (relative R), objective F" or "; not polished: " and why.
std::string polish_written_point(const Problem& problem, const DriverOptions& options,
                                 double cpu_seconds, std::vector<double>* x,
                                 Violation* violation);

}  // namespace solver
