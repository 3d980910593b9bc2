#pragma once

#include <string>

#include "solver/backend/bonmin_solve.h"
#include "solver/backend/ipopt_solve.h"

// How the driver states a solve's outcome: the words of the solution's
// first message line and AMPL's solve_result_num.
//   0-99 solved, 100-199 solved with a caveat, 200-299 infeasible,
//   300-399 unbounded, 400-499 a limit reached, 500-599 failure.

namespace solver {

// The driver's own failures, before or outside Ipopt's solve.
constexpr int ResultBadOption = 506;
constexpr int ResultUnreadableModel = 507;
constexpr int ResultUnsupportedModel = 508;
// Solved, but the written point misses a bound or a constraint by more than
// the feasibility tolerance.
constexpr int ResultSolvedButInfeasible = 103;
// Solved, but the written point's objective passes the bound the search
// proved by more than the feasibility tolerance explains.
constexpr int ResultPastTheBound = 104;
// Infeasible: the constraints cannot all hold; the point of least
// violation is written.
constexpr int ResultLeastViolation = 210;
// A solver library ended the process (an internal check failed, a crash).
constexpr int ResultLibraryEnded = 552;
// An integer search of a model not proven convex: its optimum is local.
constexpr int ResultLocallyOptimal = 1;
// An integer search of a model not proven convex closed without an
// integer-feasible point: no proof that none exists.
constexpr int ResultNoPointFound = 553;
// Stopped by SIGTERM or SIGINT, with the best point found (and without).
constexpr int ResultInterrupted = 413;

struct Outcome {
  std::string words;
  int solve_result_num = 0;
};

// The outcome of a Bonmin search; has_point says it found an
// integer-feasible point, convex that the model is proven convex, without
// which an optimum is only local and a closed search no proof of
// infeasibility.
Outcome outcome_of(MinlpEnd end, bool has_point, bool has_objective, bool convex);

// A search stopped by the signal named (SIGTERM, SIGINT).
Outcome interrupted_outcome(const std::string& signal_name, bool has_point);

// The outcome of an Ipopt run; `relaxed` says integrality was dropped, which
// turns a solved outcome into one solved with a caveat.
Outcome outcome_of(IpoptEnd end, bool relaxed, bool has_objective);

}  // namespace solver
