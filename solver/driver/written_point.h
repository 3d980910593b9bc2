#pragma once

#include <string>

#include "solver/backend/point_check.h"
#include "solver/driver/options.h"
#include "solver/driver/outcome.h"

// What the driver says of the point it writes, which it evaluates itself
// on the tape before writing it.

namespace solver {

// "; largest violation A (relative R)", the absolute and the relative
// violation of the written point.
std::string violation_words(const Violation& violation);

// The largest violation, relative to 1 + |bound|, a point may have and be
// called solved: Ipopt's constr_viol_tol, as the options give it, or its
// default 1e-4.
double feasibility_tolerance(const DriverOptions& options);

// A solved outcome (0-99) whose point lies beyond the tolerance, relative to
// 1 + |bound| as Ipopt's own scaled test is, becomes
// one solved with a caveat (103), its words saying so.
void demote_if_infeasible(const Violation& violation, double tolerance, Outcome* outcome);

// A solved outcome whose objective is better, in the model's sense, than the
// bound the search proved by more than PastBoundTolerance (1 + |bound|)
// becomes one solved with a caveat (104): its point cannot be as feasible
// as the search's own answers were.
constexpr double PastBoundTolerance = 1e-6;
void demote_if_past_bound(double objective, double bound, bool maximize, Outcome* outcome);

}  // namespace solver
