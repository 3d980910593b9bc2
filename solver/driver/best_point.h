#pragma once

#include <string>

#include "solver/backend/problem.h"
#include "solver/driver/options.h"
#include "solver/driver/search_attempt.h"

// Which point an integer search writes. Two kinds of point compete: the
// search's own answers (Bonmin's best point at each attempt's end) and the
// best integral point its watch met on the way. An interior-point method
// nears an active curved constraint from outside, so a watched point may
// trade a violation just inside the tolerance for objective; it counts
// against the search's own answer only as good as feasible.

namespace solver {

// A watched point as good as feasible as it stands: its largest violation,
// relative to 1 + |bound|, at most this.
constexpr double TightViolation = 1e-9;

struct SearchPoints {
  Incumbent own;      // the best of the search's own answers
  Incumbent watched;  // the best integral point the watch passed on
};

// Keeps candidate, one of the search's own answers, in *own when it is
// better: a point within tolerance (relative, as the written point's test)
// beats one that is not, and between two alike the better objective wins.
// True when candidate was kept.
bool keep_own_answer(const Problem& problem, Incumbent candidate, double tolerance,
                     Incumbent* own);

// What is written, and where it came from, for the message.
struct ChosenPoint {
  Incumbent point;
  bool own = false;  // the search's own answer, not a watched point
  std::string note;  // "; ..." when the choice needs saying
};

// The point to write. A watched point better than the search's own answer
// that meets tolerance is taken only when it stays better as good as
// feasible: within TightViolation as it is, or once polished with its
// integers fixed (within cpu_seconds; no polish when 0). Without such an
// own answer the watched point is taken as it is when no polish settles it.
ChosenPoint choose_written_point(const Problem& problem, const DriverOptions& options,
                           const SearchPoints& points, double cpu_seconds);

}  // namespace solver
