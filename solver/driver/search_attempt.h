#pragma once

#include <string>
#include <vector>

#include "solver/backend/bonmin_solve.h"

// One attempt of the integer search, run in a child process of its own so
// that a library that aborts (a failed assertion) or crashes ends the
// attempt and not nl-solve: the child sends each better integer-feasible
// point it meets and then its result through a pipe, and the parent keeps
// the best point whatever becomes of the child.

namespace solver {

// The best integer-feasible point met so far, over every attempt.
struct Incumbent {
  bool found = false;
  std::vector<double> x;
  double objective = 0;  // in the model's own sense
};

struct AttemptEnd {
  enum Kind {
    Finished,     // the search ended on its own: result holds its end
    Crashed,      // the child ended without a result: crash says how
    Interrupted,  // a stop signal came (stop_signal.h); the child was killed
    OverTime,     // the wall-clock deadline passed; the child was killed
  };
  Kind kind = Crashed;
  MinlpResult result;
  std::string crash;  // e.g. "SIGABRT (Aborted)"
};

// Runs solve_with_bonmin(problem, settings) in a child and waits for it at
// most wall_seconds; every better point it reports goes into *best (the
// objective compared in the model's sense, maximize saying which way).
AttemptEnd run_attempt(const Problem& problem, MinlpSettings settings, double wall_seconds,
                       bool maximize, Incumbent* best);

// Whether candidate improves on *best in the model's sense.
bool improves(const Incumbent& best, double candidate, bool maximize);

}  // namespace solver
