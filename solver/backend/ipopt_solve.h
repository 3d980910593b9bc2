#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "solver/backend/problem.h"

// The one file that calls Ipopt: its C interface, with the compiled tape
// as the problem. Nothing else in the driver sees Ipopt's types.

namespace solver {

// Ipopt's outcome, in its own terms.
enum class IpoptEnd {
  Optimal,
  Acceptable,
  Infeasible,
  TinyStep,
  Diverging,
  UserStop,
  FeasiblePointFound,
  IterationLimit,
  RestorationFailed,
  StepComputationError,
  TimeLimit,
  TooFewDegreesOfFreedom,
  InvalidProblem,
  InvalidOption,
  InvalidNumber,
  Failure,  // an exception, no memory, an internal error
};

struct SolveResult {
  IpoptEnd end = IpoptEnd::Failure;
  int iterations = 0;
  double objective = 0;                   // in the model's own sense (max or min)
  std::vector<double> x;                  // n_var
  std::vector<double> constraint_duals;   // n_con, AMPL's sign convention
  // The bounds' multipliers, n_var, in the same convention: the objective's
  // gradient less J^T y is lower + upper, so for a minimisation lower >= 0
  // and upper <= 0. A warm start's (Problem) are read the same way.
  std::vector<double> lower_bound_multipliers, upper_bound_multipliers;
  double evaluation_seconds = 0;          // time spent in our callbacks
  double total_seconds = 0;
};

// Set by a signal handler to ask a running solve to stop after its current
// iteration; it then ends UserStop with that iterate.
extern volatile std::sig_atomic_t ipopt_stop_requested;

// The latest iterate Ipopt accepted in this process: the model's variables
// at the start of an iteration (in a restoration phase, the point it began
// from), with the iteration's number as its callback saw it.
struct LatestIterate {
  bool found = false;  // false before the first iteration
  int iteration = 0;
  std::vector<double> x;  // n_var
};

// A copy of the latest iterate of any Ipopt solve of this process, for a
// stop that cannot wait for Ipopt to end its iteration (one factorisation
// can take minutes). Safe to call from another thread while Ipopt runs.
LatestIterate latest_ipopt_iterate();

// Solves problem with Ipopt under the given options. A maximisation is
// handed to Ipopt as the minimisation of the negated objective.
SolveResult solve_with_ipopt(const Problem& problem, const std::vector<LibraryOption>& options);

// Reads name=value as one of Ipopt's own options, checked against the
// options Ipopt registers: the kind Ipopt gives it and a value it takes.
// False, with *error naming the word, when Ipopt has no such option or
// refuses the value.
bool read_ipopt_option(const std::string& name, const std::string& value, LibraryOption* option,
                       std::string* error);

// Solves problem with elastic constraints (see elastic_nlp.h): with penalty
// 0 the least-squares violation alone, the model's objective dropped; with
// penalty > 0 the model's objective plus penalty times the violation. The
// result's x is the model's variables only.
SolveResult solve_elastic_with_ipopt(const Problem& problem,
                                     const std::vector<LibraryOption>& options, double penalty);

// Ipopt's version, e.g. "3.11.9".
const char* ipopt_version();

}  // namespace solver
