#include "solver/driver/first_attempt.h"

#include <algorithm>

#include "solver/driver/options.h"

namespace solver {

std::optional<double> first_attempt_seconds(const std::vector<LibraryOption>& ipopt,
                                            int kkt_order) {
  if (find_option(ipopt, "mu_strategy")) return std::nullopt;
  if (const LibraryOption* limit = find_option(ipopt, "max_cpu_time")) {
    return FirstAttemptShare * limit->number;
  }
  if (kkt_order >= LargeKktOrder) return LargeFirstAttemptSeconds;
  return std::nullopt;
}

bool continue_from_first(const PointWorth& start, const PointWorth& first, bool maximize,
                         double tolerance) {
  double allowed = std::max(start.violation.absolute, tolerance);
  if (!(first.violation.absolute <= allowed)) return false;
  // From an infeasible start, the way to feasibility is the progress; the
  // objective may rise on it (a driven cavity starts at 0, infeasible).
  if (start.violation.absolute > tolerance) return true;
  return maximize ? first.objective >= start.objective : first.objective <= start.objective;
}

std::vector<LibraryOption> with_cpu_limit(std::vector<LibraryOption> ipopt, double seconds) {
  for (LibraryOption& option : ipopt) {
    if (option.name == "max_cpu_time") {
      option.number = seconds;
      return ipopt;
    }
  }
  ipopt.push_back({"max_cpu_time", LibraryOption::Number, 0, seconds, ""});
  return ipopt;
}

}  // namespace solver
