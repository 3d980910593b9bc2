#include "solver/driver/written_point.h"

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

}  // namespace solver
