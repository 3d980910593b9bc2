// The integer search's plan: its steps, and how it spends its time within
// a caller's time limit.
#include "solver/driver/search_plan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using solver::DriverOptions;
using solver::SearchStep;

DriverOptions options_of(const std::vector<std::string>& words, double time_limit) {
  DriverOptions options;
  std::string error;
  EXPECT_TRUE(solver::apply_option_words(words, &options, &error)) << error;
  options.time_limit = time_limit;
  return options;
}

std::string steps_text(const std::vector<SearchStep>& plan) {
  std::string text;
  for (const SearchStep& s : plan) {
    text += s.name + (s.nonconvex ? " nonconvex" : "") +
            (s.random_seed != solver::NoSeed ? " seed " + std::to_string(s.random_seed) : "") +
            (s.first_point ? " first" : "") + "; ";
  }
  return text;
}

TEST(SearchPlan, AModelNotProvenConvexStartsWithAFirstPoint) {
  const struct {
    std::vector<std::string> words;
    bool convex;
    std::string steps;
  } cases[] = {
      {{}, false, "B-Hyb first; B-BB nonconvex; B-BB nonconvex seed 7; "},
      {{}, true, "B-BB; B-OA; B-Hyb; B-BB nonconvex; "},
      // The user's algorithm comes first, with no first-point step before it.
      {{"algorithm=B-BB"}, false, "B-BB nonconvex; B-Hyb; B-BB nonconvex seed 7; "},
  };
  for (const auto& c : cases) {
    std::string words;
    for (const std::string& w : c.words) words += w + " ";
    EXPECT_EQ(steps_text(solver::search_plan(options_of(c.words, 0), c.convex)), c.steps)
        << words << (c.convex ? "convex" : "not proven convex");
  }
}

TEST(SearchPlan, TheSearchEndsWithinTheCallersTimeLimit) {
  const struct {
    std::vector<std::string> words;
    double time_limit;
    double search, overrun, end;
  } cases[] = {
      {{}, 0, 600, 5, 1e300},
      {{"max_cpu_time=30"}, 0, 30, 5, 1e300},
      // Writing 1 s, overrun 5 s, a polish 2 s.
      {{}, 60, 52, 5, 59},
      {{"max_cpu_time=30"}, 60, 30, 5, 59},
      {{"max_cpu_time=100"}, 60, 52, 5, 59},
      // Shares of a short limit: 5 %, 10 %, 5 %.
      {{}, 3, 2.4, 0.3, 2.85},
  };
  for (const auto& c : cases) {
    std::string label = "time limit " + std::to_string(c.time_limit) +
                        (c.words.empty() ? "" : " " + c.words[0]);
    solver::TimePlan plan = solver::time_plan(options_of(c.words, c.time_limit));
    EXPECT_DOUBLE_EQ(plan.search, c.search) << label;
    EXPECT_DOUBLE_EQ(plan.overrun, c.overrun) << label;
    EXPECT_DOUBLE_EQ(plan.end, c.end) << label;
    if (c.time_limit > 0) {
      // A step that ends at the last moment of its overrun still leaves
      // the polish and the writing inside the limit.
      double last = plan.search + plan.overrun;
      EXPECT_LE(last + solver::polish_allowance(plan, last), plan.end) << label;
      EXPECT_LT(plan.end, c.time_limit) << label;
    }
  }
}

TEST(SearchPlan, ThePolishHasWhatIsLeftWithinItsBounds) {
  solver::TimePlan unlimited;
  solver::TimePlan limited = solver::time_plan(options_of({}, 60));
  const struct {
    const solver::TimePlan& plan;
    double elapsed, seconds;
  } cases[] = {
      {unlimited, 0, solver::PolishSeconds},
      {unlimited, 595, 5},
      {unlimited, 700, 1},
      {limited, 10, solver::PolishSeconds},
      {limited, 45, 7},
      {limited, 55, 1},
      {limited, 58.5, 0.5},
      {limited, 60, 0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(solver::polish_allowance(c.plan, c.elapsed), c.seconds)
        << "end " << c.plan.end << ", elapsed " << c.elapsed;
  }
}

TEST(SearchPlan, AFirstPointStepHasItsShareOfTheTime) {
  SearchStep first{"B-Hyb", false, 0, true};
  SearchStep main{"B-BB", true, 0};
  EXPECT_DOUBLE_EQ(solver::seconds_for_step(first, 52, 52), 0.1 * 52);
  EXPECT_DOUBLE_EQ(solver::seconds_for_step(first, 3, 52), 3);
  EXPECT_DOUBLE_EQ(solver::seconds_for_step(main, 40, 52), 40);
  EXPECT_DOUBLE_EQ(solver::seconds_for_step(main, -1, 52), 0);
}

}  // namespace
