// The time a continuous model's first attempt gets before the second.
#include "solver/driver/first_attempt.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace solver {
namespace {

// An Ipopt option of kind Number carrying value; the third field stays 0 and the text stays empty,
// so only the number is meant to be read.
LibraryOption number(const char* name, double value) {
  return {name, LibraryOption::Number, 0, value, ""};
}

// The Text counterpart of number: the value goes in the last field and both numeric fields stay 0.
LibraryOption text(const char* name, const char* value) {
  return {name, LibraryOption::Text, 0, 0, value};
}

// Without a limit, a KKT order of LargeKktOrder or more gets LargeFirstAttemptSeconds and anything
// smaller gets no limit. A user's max_cpu_time gives 40% to the first attempt, 100 to 40 and 10 to
// 4, small or large. Any mu_strategy from the user yields nullopt, limit or not.
TEST(SolverFirstAttempt, ShareOfTheTime) {
  const struct {
    std::string what;
    std::vector<LibraryOption> ipopt;
    int kkt_order;
    std::optional<double> seconds;
  } cases[] = {
      {"small, no limit", {}, LargeKktOrder - 1, std::nullopt},
      {"large, no limit", {}, LargeKktOrder, LargeFirstAttemptSeconds},
      {"small, the user's limit", {number("max_cpu_time", 100)}, 10, 40},
      {"large, the user's limit", {number("max_cpu_time", 10)}, 50000, 4},
      {"the user's barrier update: no second attempt",
       {number("max_cpu_time", 100), text("mu_strategy", "monotone")}, 50000, std::nullopt},
      {"the user's barrier update, no limit", {text("mu_strategy", "adaptive")}, 50000,
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_attempt_seconds(c.ipopt, c.kkt_order), c.seconds) << c.what;
  }
}

// Both parts of the violation get the same value, so each case varies a single number.
PointWorth worth(double violation, double objective) {
  return {{violation, violation}, objective};
}

// Feasibility is compared first: a violation above the start's by more than the tolerance stops
// the run, while a much smaller one wins over a higher objective. Between equally feasible points
// the objective decides, flipped when maximizing. A NaN objective or an infinite violation never
// goes on.
TEST(SolverFirstAttempt, SecondAttemptGoesOnFromAFirstNoWorseThanTheStart) {
  const double tolerance = 1e-6;
  const struct {
    std::string what;
    PointWorth start, first;
    bool maximize;
    bool go_on;
  } cases[] = {
      {"lower objective, as feasible", worth(0, 16.5), worth(0, 4e-4), false, true},
      {"lower objective, within the tolerance of a feasible start", worth(0, 16.5),
       worth(5e-7, 4e-4), false, true},
      {"lower objective, less feasible past the tolerance", worth(0, 16.5), worth(1e-3, 4e-4),
       false, false},
      {"nearer feasible from an infeasible start, a higher objective", worth(4.9e-3, 0),
       worth(1e-30, 5e-4), false, true},
      {"farther from feasible than an infeasible start", worth(10, 7.4), worth(555, 0.38),
       false, false},
      {"a higher objective, minimised", worth(0, 0.39), worth(0, 2.9e10), false, false},
      {"a higher objective, maximised", worth(0, 1), worth(0, 2), true, true},
      {"a lower objective, maximised", worth(0, 2), worth(0, 1), true, false},
      {"an objective that cannot be evaluated", worth(0, 1), worth(0, std::nan("")), false,
       false},
      {"a violation that cannot be evaluated", worth(0, 1), worth(HUGE_VAL, 0), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(continue_from_first(c.start, c.first, c.maximize, tolerance), c.go_on) << c.what;
  }
}

// An existing max_cpu_time is overwritten where it stands (100 becomes 40, still at index 1, size
// still 2); otherwise a Number option is appended after the user's options.
TEST(SolverFirstAttempt, CpuLimitSetOrAdded) {
  std::vector<LibraryOption> set =
      with_cpu_limit({text("linear_solver", "mumps"), number("max_cpu_time", 100)}, 40);
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[1].name, "max_cpu_time");
  EXPECT_EQ(set[1].number, 40);
  std::vector<LibraryOption> added = with_cpu_limit({text("linear_solver", "mumps")}, 25);
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[1].name, "max_cpu_time");
  EXPECT_EQ(added[1].kind, LibraryOption::Number);
  EXPECT_EQ(added[1].number, 25);
}

}  // namespace
}  // namespace solver
