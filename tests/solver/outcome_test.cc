// Every end state of both libraries lands in its AMPL range:
//   0-99 solved, 100-199 solved with a caveat, 200-299 infeasible,
//   300-399 unbounded, 400-499 a limit reached, 500-599 failure.
#include "solver/driver/outcome.h"

#include <gtest/gtest.h>

namespace solver {
namespace {

TEST(SolverOutcome, IpoptEndsInTheirRanges) {
  const struct {
    IpoptEnd end;
    int low, high;          // as solved
    int relaxed_low, relaxed_high;  // with integrality relaxed
  } cases[] = {
      {IpoptEnd::Optimal, 0, 99, 100, 199},
      {IpoptEnd::FeasiblePointFound, 0, 99, 100, 199},
      {IpoptEnd::Acceptable, 100, 199, 100, 199},
      {IpoptEnd::Infeasible, 200, 299, 200, 299},
      {IpoptEnd::Diverging, 300, 399, 300, 399},
      {IpoptEnd::IterationLimit, 400, 499, 400, 499},
      {IpoptEnd::TimeLimit, 400, 499, 400, 499},
      {IpoptEnd::UserStop, 400, 499, 400, 499},
      {IpoptEnd::TinyStep, 500, 599, 500, 599},
      {IpoptEnd::RestorationFailed, 500, 599, 500, 599},
      {IpoptEnd::StepComputationError, 500, 599, 500, 599},
      {IpoptEnd::InvalidNumber, 500, 599, 500, 599},
      {IpoptEnd::TooFewDegreesOfFreedom, 500, 599, 500, 599},
      {IpoptEnd::InvalidProblem, 500, 599, 500, 599},
      {IpoptEnd::InvalidOption, 500, 599, 500, 599},
      {IpoptEnd::Failure, 500, 599, 500, 599},
  };
  for (const auto& c : cases) {
    Outcome solved = outcome_of(c.end, false, true);
    Outcome relaxed = outcome_of(c.end, true, true);
    EXPECT_GE(solved.solve_result_num, c.low) << solved.words;
    EXPECT_LE(solved.solve_result_num, c.high) << solved.words;
    EXPECT_GE(relaxed.solve_result_num, c.relaxed_low) << relaxed.words;
    EXPECT_LE(relaxed.solve_result_num, c.relaxed_high) << relaxed.words;
    bool says_relaxed = relaxed.words.find("(integrality relaxed)") != std::string::npos;
    EXPECT_EQ(says_relaxed, c.relaxed_high < 200) << relaxed.words;
  }
  EXPECT_NE(outcome_of(IpoptEnd::Acceptable, true, true).solve_result_num,
            outcome_of(IpoptEnd::Acceptable, false, true).solve_result_num);
}

TEST(SolverOutcome, BonminEndsNumberedWithAndWithoutAPoint) {
  // Every end with and without a point, as the README's table numbers them;
  // a limit's number does not depend on convexity.
  const struct {
    MinlpEnd end;
    bool has_point, convex;
    int number;
  } cases[] = {
      {MinlpEnd::Optimal, true, true, 0},
      // Not proven convex: solved, but only locally, and a closed search
      // without a point proves nothing.
      {MinlpEnd::Optimal, true, false, 1},
      {MinlpEnd::Infeasible, false, true, 220},
      {MinlpEnd::Infeasible, false, false, 553},
      {MinlpEnd::Unbounded, false, true, 320},
      {MinlpEnd::NodeLimit, true, true, 410},
      {MinlpEnd::NodeLimit, false, true, 420},
      {MinlpEnd::NodeLimit, true, false, 410},
      {MinlpEnd::NodeLimit, false, false, 420},
      {MinlpEnd::TimeLimit, true, true, 411},
      {MinlpEnd::TimeLimit, false, true, 421},
      {MinlpEnd::TimeLimit, true, false, 411},
      {MinlpEnd::TimeLimit, false, false, 421},
      {MinlpEnd::SolutionLimit, true, true, 412},
      {MinlpEnd::SolutionLimit, false, true, 422},
      {MinlpEnd::SolutionLimit, true, false, 412},
      {MinlpEnd::SolutionLimit, false, false, 422},
      {MinlpEnd::Stopped, true, false, 551},
      {MinlpEnd::Stopped, false, false, 551},
      {MinlpEnd::Failure, false, true, 550},
  };
  for (const auto& c : cases) {
    Outcome o = outcome_of(c.end, c.has_point, true, c.convex);
    EXPECT_EQ(o.solve_result_num, c.number) << o.words;
    bool says_none = o.words.find("no integer-feasible point found") != std::string::npos;
    EXPECT_EQ(says_none, !c.has_point && c.end != MinlpEnd::Infeasible &&
                             c.end != MinlpEnd::Unbounded && c.end != MinlpEnd::Failure)
        << o.words;
    // "Optimal" is said only where it is proven, and "local" where it is not.
    bool says_optimal = o.words.find("Optimal Solution") != std::string::npos;
    bool says_local = o.words.find("Locally") != std::string::npos;
    EXPECT_EQ(says_optimal, c.end == MinlpEnd::Optimal) << o.words;
    EXPECT_EQ(says_local, c.end == MinlpEnd::Optimal && !c.convex) << o.words;
  }
  EXPECT_EQ(outcome_of(MinlpEnd::Optimal, true, false, true).words, "Feasible Point Found");
  EXPECT_EQ(interrupted_outcome("SIGTERM", true).solve_result_num, 413);
  EXPECT_EQ(interrupted_outcome("SIGTERM", false).solve_result_num, 423);
  EXPECT_NE(interrupted_outcome("SIGINT", true).words.find("Stopped by SIGINT"), std::string::npos);
}

}  // namespace
}  // namespace solver
