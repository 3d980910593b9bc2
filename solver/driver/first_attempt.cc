#include "solver/driver/first_attempt.h"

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
