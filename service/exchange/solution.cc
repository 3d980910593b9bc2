#include "service/exchange/solution.h"

#include <algorithm>
#include <cstdio>

namespace service {

namespace {

// What AMPL's own solvers echo when the model's option words are unknown.
const std::vector<long> GenericOptions = {3, 1, 1, 0};

std::string one_line(std::string_view message) {
  std::string line(message);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return line;
}

}  // namespace

std::optional<int> solve_result_num_of(std::string_view solution) {
  std::optional<int> found;
  std::size_t start = 0;
  while (start < solution.size()) {
    std::size_t end = std::min(solution.find('\n', start), solution.size());
    std::string_view line = solution.substr(start, end - start);
    start = end + 1;
    int objective = -1;
    int number = -1;
    int used = 0;
    if (line.rfind("objno ", 0) == 0 &&
        std::sscanf(std::string(line).c_str(), "objno %d %d%n", &objective, &number, &used) == 2 &&
        static_cast<std::size_t>(used) == line.size() && objective >= 0 && number >= 0) {
      found = number;
    }
  }
  return found;
}

std::string failure_solution(std::string_view message, const NlSummary& model,
                             int solve_result_num) {
  const std::vector<long>& options = model.options.empty() ? GenericOptions : model.options;
  std::string text = one_line(message) + "\n\nOptions\n";
  for (long word : options) text += std::to_string(word) + "\n";
  text += std::to_string(model.constraints) + "\n0\n";
  text += std::to_string(model.variables) + "\n0\n";
  text += "objno 0 " + std::to_string(solve_result_num) + "\n";
  return text;
}

}  // namespace service
