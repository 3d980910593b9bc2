// The check of a returned point: its violation, and the rounding of its
// integer variables that is kept only when it keeps the point feasible.
#include "solver/backend/point_check.h"

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/solver/loaded_model.h"

namespace solver {
namespace {

const std::string Models = SOLVE_MINLP_MODELS;

std::unique_ptr<LoadedModel> load(const std::string& name) {
  return load_model_file(Models + "/" + name);
}

TEST(SolverPointCheck, LargestViolationAbsoluteAndRelativeToTheBound) {
  // convex_mixed: x^2 + y^2 <= 4.5, x + y + z <= 3.5, x, y in [0, 5], z in [0, 10].
  std::unique_ptr<LoadedModel> m = load("convex_mixed.nl");
  ASSERT_TRUE(m);
  Problem p = problem_of(m->model, m->tape);
  const struct {
    std::vector<double> x;
    double absolute, relative;
  } cases[] = {
      {{0, 2, 0.5}, 0, 0},
      {{1, 2, 0.5}, 0.5, 0.5 / 5.5},     // x^2 + y^2 = 5
      {{0, 1, 2.75}, 0.25, 0.25 / 4.5},  // x + y + z = 3.75
      {{0, 0, -2}, 2, 2},                // z's lower bound 0
      {{0, 0, 12}, 8.5, 8.5 / 4.5},      // z = 12 is 2 past its bound, the sum 8.5 past its own
  };
  for (const auto& c : cases) {
    Violation v = largest_violation(p, c.x);
    EXPECT_DOUBLE_EQ(v.absolute, c.absolute) << c.x[0] << " " << c.x[1] << " " << c.x[2];
    EXPECT_DOUBLE_EQ(v.relative, c.relative) << c.x[0] << " " << c.x[1] << " " << c.x[2];
  }
  EXPECT_EQ(largest_violation(p, {NAN, 0, 0}).relative, HUGE_VAL);
  EXPECT_DOUBLE_EQ(objective_at(p, {0, 2, 0.5}), 1.69 + 0.36);
  EXPECT_EQ(projected_into_bounds(p, {-1, 7, 12}), (std::vector<double>{0, 5, 10}));
}

TEST(SolverPointCheck, RoundingKeptOnlyWhenTheCheckPasses) {
  std::unique_ptr<LoadedModel> mixed = load("convex_mixed.nl");
  ASSERT_TRUE(mixed);
  Problem p = problem_of(mixed->model, mixed->tape);
  // x and y integer, z continuous and left as it is.
  std::vector<double> x = {-1e-7, 2.0000004, 0.4999999};
  EXPECT_EQ(settle_integers(p, 1e-6, &x), Rounding::Rounded);
  EXPECT_EQ(x, (std::vector<double>{0, 2, 0.4999999}));
  EXPECT_FALSE(std::signbit(x[0]));  // no -0 in the .sol file

  // x + y + z <= 3.5, bound 3.5: a relative violation of v is 4.5 v.
  const struct {
    std::string why;
    double y, z;
    Rounding want;
  } sums[] = {
      {"feasible before, 8.9e-8 after: grows within the tolerance", 2 - 5e-7, 1.5 + 4e-7,
       Rounding::Rounded},
      {"1.1e-6 after: past the tolerance and past 1e-6 before", 2 - 5e-7, 1.5 + 5e-6,
       Rounding::LessFeasible},
      {"2.2e-5 before and a little less after", 2 + 5e-7, 1.5 + 1e-4, Rounding::Rounded},
  };
  for (const auto& c : sums) {
    std::vector<double> point = {0, c.y, c.z};
    EXPECT_EQ(settle_integers(p, 1e-6, &point), c.want) << c.why;
    double y = c.want == Rounding::Rounded ? 2 : c.y;
    EXPECT_EQ(point, (std::vector<double>{0, y, c.z})) << c.why;
  }

  std::vector<double> far = {0.25, 2, 0.5};
  EXPECT_EQ(settle_integers(p, 1e-6, &far), Rounding::TooFar);
  EXPECT_EQ(far, (std::vector<double>{0.25, 2, 0.5}));

  // rounding_trap: 1e14 (x - 1.9999995)^2 <= 1 holds only within 1e-7 of
  // 1.9999995, which lies within 1e-6 of the integer 2.
  std::unique_ptr<LoadedModel> trap = load("rounding_trap.nl");
  ASSERT_TRUE(trap);
  Problem q = problem_of(trap->model, trap->tape);
  std::vector<double> point = {1.9999995};
  EXPECT_EQ(largest_violation(q, point).relative, 0);
  EXPECT_EQ(settle_integers(q, 1e-6, &point), Rounding::LessFeasible);
  EXPECT_EQ(point, (std::vector<double>{1.9999995}));
}

}  // namespace
}  // namespace solver
