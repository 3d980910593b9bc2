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

}  // namespace solver
