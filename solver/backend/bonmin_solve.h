#pragma once

#include <functional>
#include <string>
#include <vector>

#include "solver/backend/problem.h"

// The one file that calls Bonmin: a Bonmin::TMINLP over the compiled tape,
// solved by Bonmin's branch and bound or one of its outer-approximation
// algorithms. Nothing else in the driver sees Bonmin's types.

namespace solver {

// The Bonmin algorithms offered, by the names its documentation gives them.
const std::vector<std::string>& bonmin_algorithms();  // "B-BB", "B-OA", ...

struct MinlpSettings {
  std::string algorithm = "B-BB";
  // Bonmin's own options, by their names without the "bonmin." prefix, and
  // Ipopt's, for every continuous subproblem.
  std::vector<LibraryOption> bonmin, ipopt;
  bool quiet = false;  // no log of the search on standard output
  // For a model not proven convex: the root's and each node's relaxation
  // solved again from random points, and a relaxation Ipopt fails on
  // fathomed rather than taken as infeasible or as an error.
  bool nonconvex = false;
  // The seed of Bonmin's random points; negative: none set, which differs
  // from seed 0.
  int random_seed = -1;
  // Called with each integer-feasible point the search evaluates that is
  // better than the last one passed: every integer variable within
  // integer_tolerance of an integer, then rounded, and the bounds and
  // constraints met within feasibility_tolerance relative to 1 + |bound|.
  // The objective is in the model's own sense.
  std::function<void(const std::vector<double>& x, double objective)> on_incumbent;
  double integer_tolerance = 1e-6;
  double feasibility_tolerance = 1e-6;
};

// How a search ended, in Bonmin's terms.
enum class MinlpEnd {
  Optimal,        // an integer-feasible point, proven optimal within the gaps
  Infeasible,     // no integer-feasible point: the search closed without one
  Unbounded,      // the continuous relaxation is unbounded
  NodeLimit,      // stopped at a limit, with or without a point
  TimeLimit,
  SolutionLimit,
  Stopped,        // ended without a proof and without reaching a limit set
  Failure,        // an error inside Bonmin: MinlpResult::failure says which
};

struct MinlpResult {
  MinlpEnd end = MinlpEnd::Failure;
  std::string failure;       // Failure: Bonmin's words
  bool has_point = false;
  std::vector<double> x;     // the best integer-feasible point found, n_var
  double objective = 0;      // Bonmin's value at x, in the model's own sense
  double best_bound = 0;     // the best bound proven, in the model's own sense
  int nodes = 0;             // nodes of the branch-and-bound tree
  int nlp_solves = 0;        // continuous subproblems solved
  double nlp_seconds = 0;    // time in them, by Bonmin's clock (CPU time)
  double evaluation_seconds = 0;  // time spent in our callbacks
  double total_seconds = 0;
};

// Solves problem, whose integer variables must take integer values, with
// the algorithm and options of settings. A maximisation is handed to
// Bonmin as the minimisation of the negated objective.
MinlpResult solve_with_bonmin(const Problem& problem, const MinlpSettings& settings);

// Bonmin's version, e.g. "1.8.9".
const char* bonmin_version();

}  // namespace solver
