#include "solver/backend/kkt_ordering.h"

#include <algorithm>
#include <cmath>

namespace solver {

int dense_row_limit(int order) {
  return std::max(16, static_cast<int>(10 * std::sqrt(static_cast<double>(order))));
}

KktPattern kkt_pattern_of(const Tape& tape) {
  KktPattern pattern;
  pattern.variables = tape.n_var;
  pattern.constraints = static_cast<int>(tape.constraints.size());
  for (const HessianEntry& entry : tape.hessian) {
    pattern.hessian_rows.push_back(entry.row);
    pattern.hessian_columns.push_back(entry.column);
  }
  for (int i = 0; i < pattern.constraints; ++i) {
    for (int j : tape.constraints[i].variables) {
      pattern.jacobian_rows.push_back(i);
      pattern.jacobian_columns.push_back(j);
    }
  }
  return pattern;
}

namespace {

// The off-diagonal entries of each row of the KKT matrix: the variables'
// rows first, then the constraints'.
std::vector<int> row_degrees(const KktPattern& pattern) {
  std::vector<int> degree(pattern.variables + pattern.constraints, 0);
  for (std::size_t k = 0; k < pattern.hessian_rows.size(); ++k) {
    int r = pattern.hessian_rows[k], c = pattern.hessian_columns[k];
    if (r == c) continue;
    ++degree[r];
    ++degree[c];
  }
  for (std::size_t k = 0; k < pattern.jacobian_rows.size(); ++k) {
    ++degree[pattern.variables + pattern.jacobian_rows[k]];
    ++degree[pattern.jacobian_columns[k]];
  }
  return degree;
}

}  // namespace

OrderingChoice ordering_for(const KktPattern& pattern) {
  int order = pattern.variables + pattern.constraints;
  std::string size = "the KKT matrix of order " + std::to_string(order);
  if (order < KktOrderForAChoice) {
    return {7, "MUMPS's own", size + " is small"};
  }
  std::vector<int> degree = row_degrees(pattern);
  auto densest = std::max_element(degree.begin(), degree.end());
  int limit = dense_row_limit(order);
  if (*densest > limit) {
    bool variable = densest - degree.begin() < pattern.variables;
    return {6, "QAMD",
            std::string(variable ? "a variable's" : "a constraint's") + " row of " +
                std::to_string(*densest) + " entries in " + size + " (dense above " +
                std::to_string(limit) + ")"};
  }
  return {3, "SCOTCH",
          "no dense row in " + size + " (at most " + std::to_string(*densest) +
              " entries, dense above " + std::to_string(limit) + ")"};
}

}  // namespace solver
