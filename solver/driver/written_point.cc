#include "solver/driver/written_point.h"

#include <cmath>

#include "solver/driver/report.h"

namespace solver {

std::string violation_words(const Violation& violation) {
  return "; largest violation " + number_words(violation.absolute) + " (relative " +
         number_words(violation.relative) + ")";
}

double feasibility_tolerance(const DriverOptions& options) {
  const LibraryOption* o = find_option(options.ipopt, "constr_viol_tol");
  return o != nullptr ? o->number : 1e-4;
}

void demote_if_infeasible(const Violation& violation, double tolerance, Outcome* outcome) {
  if (outcome->solve_result_num >= 100 || violation.relative <= tolerance) return;
  outcome->words += ", but the point misses its bounds or constraints by more than constr_viol_tol";
  outcome->solve_result_num = ResultSolvedButInfeasible;
}

void demote_if_past_bound(double objective, double bound, bool maximize, Outcome* outcome) {
  if (outcome->solve_result_num >= 100) return;
  double allowed = PastBoundTolerance * (1 + std::fabs(bound));
  bool past = maximize ? objective > bound + allowed : objective < bound - allowed;
  if (!past) return;
  outcome->words += ", but its objective passes the best bound by more than the tolerances explain";
  outcome->solve_result_num = ResultPastTheBound;
}

}  // namespace solver
