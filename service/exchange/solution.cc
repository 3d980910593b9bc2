#include "service/exchange/solution.h"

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
