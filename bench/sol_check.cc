// The point of a .sol file measured against its model: the largest bound and
// constraint violation (absolute and relative to 1 + |bound|) and the
// objective there, as nl-solve measures the points it writes, and how far
// its integer variables lie from integers. For comparing the points of two
// drivers, or of two versions of one, on the same models.
//
//   sol_check MODEL.nl SOLUTION.sol
//   prints "solve_result_num violation relative objective integrality"
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "solver/backend/point_check.h"
#include "solver/nl/nl_reader.h"
#include "solver/tape/tape.h"
#include "tests/solver/sol_reader.h"
#include "tests/support/temp_dir.h"

namespace {

// The largest distance of an integer variable's value from its nearest
// integer; 0 without integer variables.
double largest_fraction(const solver::Problem& problem, const std::vector<double>& x) {
  double largest = 0;
  for (std::size_t j = 0; j < x.size(); ++j) {
    if (problem.integer[j]) largest = std::fmax(largest, std::fabs(x[j] - std::round(x[j])));
  }
  return largest;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: sol_check MODEL.nl SOLUTION.sol\n");
    return 1;
  }
  std::string error;
  std::optional<solver::Model> model = solver::read_nl_file(argv[1], &error);
  std::optional<solver::Tape> tape;
  if (model) tape = solver::compile_tape(*model, model->objectives.empty() ? -1 : 0, &error);
  if (!tape) {
    std::fprintf(stderr, "sol_check: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::optional<ReadSol> sol = read_sol_text(read_text_file(argv[2]));
  if (!sol || sol->primal_values.size() != static_cast<std::size_t>(model->header.n_var)) {
    std::fprintf(stderr, "sol_check: %s holds no point of %s\n", argv[2], argv[1]);
    return 1;
  }
  solver::Problem problem = solver::problem_of(*model, *tape);
  solver::Violation v = solver::largest_violation(problem, sol->primal_values);
  std::printf("%d %.3g %.3g %.10g %.3g\n", sol->solve_result_num, v.absolute, v.relative,
              solver::objective_at(problem, sol->primal_values),
              largest_fraction(problem, sol->primal_values));
  return 0;
}
