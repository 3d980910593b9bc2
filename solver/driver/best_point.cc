#include "solver/driver/best_point.h"

#include <cmath>
#include <optional>

#include "solver/backend/point_check.h"
#include "solver/driver/polish.h"
#include "solver/driver/written_point.h"

namespace solver {

namespace {

bool meets(const Problem& problem, const Incumbent& point, double tolerance) {
  return point.found && largest_violation(problem, point.x).relative <= tolerance;
}

// The watched point made as good as feasible: as it stands when it already
// is, else polished with its integers fixed; nothing when neither works.
std::optional<Incumbent> settled(const Problem& problem, const DriverOptions& options,
                                 const Incumbent& watched, double cpu_seconds) {
  if (meets(problem, watched, TightViolation)) return watched;
  if (!(cpu_seconds > 0)) return std::nullopt;
  PolishDetail detail;
  std::optional<std::vector<double>> polished =
      polished_point(problem, watched.x, options.ipopt, cpu_seconds, &detail);
  if (!polished) return std::nullopt;
  double objective = objective_at(problem, *polished);
  if (std::isnan(objective)) return std::nullopt;
  Incumbent point{true, std::move(*polished), objective};
  if (!meets(problem, point, FeasibilityTolerance)) return std::nullopt;
  return point;
}

}  // namespace

bool keep_own_answer(const Problem& problem, Incumbent candidate, double tolerance,
                     Incumbent* own) {
  if (!candidate.found) return false;
  bool candidate_meets = meets(problem, candidate, tolerance);
  bool own_meets = meets(problem, *own, tolerance);
  if (own->found && candidate_meets == own_meets &&
      !improves(*own, candidate.objective, problem.tape->maximize)) {
    return false;
  }
  if (own->found && own_meets && !candidate_meets) return false;
  *own = std::move(candidate);
  return true;
}

ChosenPoint choose_written_point(const Problem& problem, const DriverOptions& options,
                           const SearchPoints& points, double cpu_seconds) {
  bool maximize = problem.tape->maximize;
  const Incumbent& own = points.own;
  const Incumbent& watched = points.watched;
  if (!watched.found) return {own, true, ""};
  bool own_counts = meets(problem, own, feasibility_tolerance(options));
  if (own_counts && !improves(own, watched.objective, maximize)) return {own, true, ""};
  std::optional<Incumbent> candidate = settled(problem, options, watched, cpu_seconds);
  if (own_counts) {
    if (candidate && improves(own, candidate->objective, maximize)) {
      return {*candidate, false, "; a point the search met on its way, better than its answer"};
    }
    return {own, true, ""};
  }
  if (candidate) return {*candidate, false, ""};
  return {watched, false, ""};
}

}  // namespace solver
