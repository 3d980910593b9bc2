#include "solver/driver/outcome.h"

namespace solver {

Outcome outcome_of(IpoptEnd end, bool relaxed, bool has_objective) {
  Outcome o;
  switch (end) {
    case IpoptEnd::Optimal:
      o = {has_objective ? "Optimal Solution Found" : "Feasible Point Found", 0};
      break;
    case IpoptEnd::FeasiblePointFound: o = {"Feasible Point Found", 0}; break;
    case IpoptEnd::Acceptable: o = {"Solved To Acceptable Level", 100}; break;
    case IpoptEnd::Infeasible:
      o = {"Converged to a locally infeasible point; the problem may be infeasible", 200};
      break;
    case IpoptEnd::Diverging:
      o = {"Iterates diverging; the problem may be unbounded", 300};
      break;
    case IpoptEnd::IterationLimit: o = {"Maximum Number of Iterations Exceeded", 400}; break;
    case IpoptEnd::TimeLimit: o = {"Maximum CPU Time Exceeded", 401}; break;
    case IpoptEnd::UserStop: o = {"Stopped on request", 402}; break;
    case IpoptEnd::TinyStep: o = {"Search Direction Becomes Too Small", 501}; break;
    case IpoptEnd::RestorationFailed: o = {"Restoration Phase Failed", 502}; break;
    case IpoptEnd::StepComputationError: o = {"Error in Step Computation", 503}; break;
    case IpoptEnd::InvalidNumber:
      o = {"Invalid Number Detected: the model cannot be evaluated where Ipopt must", 504};
      break;
    case IpoptEnd::TooFewDegreesOfFreedom: o = {"Not Enough Degrees of Freedom", 505}; break;
    case IpoptEnd::InvalidProblem: o = {"Invalid Problem Definition", 505}; break;
    case IpoptEnd::InvalidOption: o = {"Invalid Option", ResultBadOption}; break;
    case IpoptEnd::Failure: o = {"Ipopt failed (an internal error or no memory)", 500}; break;
  }
  if (relaxed && o.solve_result_num < 100) {
    o.words += " (integrality relaxed)";
    o.solve_result_num += 101;
  } else if (relaxed && o.solve_result_num < 200) {
    o.words += " (integrality relaxed)";
    o.solve_result_num += 2;
  }
  return o;
}

Outcome outcome_of(MinlpEnd end, bool has_point, bool has_objective, bool convex) {
  // Without a point a limit's number moves from 41x to 42x.
  int none = has_point ? 0 : 10;
  std::string without = has_point ? "" : "; no integer-feasible point found";
  switch (end) {
    case MinlpEnd::Optimal:
      if (!has_objective) return {"Feasible Point Found", 0};
      if (convex) return {"Optimal Solution Found", 0};
      return {"Locally Optimal Solution Found (not proven globally optimal: a better point may "
              "exist)",
              ResultLocallyOptimal};
    case MinlpEnd::Infeasible:
      if (convex) return {"Infeasible: the search closed without an integer-feasible point", 220};
      return {"No Integer-Feasible Point Found: the search closed without one, which is no "
              "proof that none exists",
              ResultNoPointFound};
    case MinlpEnd::Unbounded:
      return {"Unbounded or infeasible: the continuous relaxation is unbounded", 320};
    case MinlpEnd::NodeLimit: return {"Node Limit Reached" + without, 410 + none};
    case MinlpEnd::TimeLimit: return {"Time Limit Reached" + without, 411 + none};
    case MinlpEnd::SolutionLimit: return {"Solution Limit Reached" + without, 412 + none};
    case MinlpEnd::Stopped:
      return {"Search Ended Without a Proof of Optimality" + without, 551};
    case MinlpEnd::Failure: return {"Bonmin failed", 550};
  }
  return {"Bonmin failed", 550};
}

Outcome interrupted_outcome(const std::string& signal_name, bool has_point) {
  std::string words = "Stopped by " + signal_name;
  if (!has_point) return {words + "; no integer-feasible point found", ResultInterrupted + 10};
  return {words + "; the best integer-feasible point found", ResultInterrupted};
}

}  // namespace solver
