// Which point an integer search writes: the search's own answers against
// the points its watch met, and the bound an answer states, on
// tangent_circle (min -x + 2k s.t. x² + y² <= 1, y + k >= 1, k binary),
// whose optimum 0 at (0, 1, 0) a point just outside the circle beats.
#include "solver/driver/best_point.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solver/driver/written_point.h"
#include "tests/solver/loaded_model.h"

namespace solver {
namespace {

const std::string Models = SOLVE_MINLP_MODELS;

// x = sqrt(1e-6): outside the circle by 1e-6, objective -1e-3.
const std::vector<double> JustOutside = {1e-3, 1, 0};
const std::vector<double> Optimum = {0, 1, 0};
const std::vector<double> Worse = {1, 0, 1};          // objective 1, feasible
const std::vector<double> FarOutside = {0.5, 1, 0};  // objective -0.5, misses by 0.25

class BestPoint : public ::testing::Test {
 protected:
  void SetUp() override {
    loaded_ = load_model_file(Models + "/tangent_circle.nl");
    ASSERT_TRUE(loaded_);
    problem_ = problem_of(loaded_->model, loaded_->tape);
  }

  Incumbent at(const std::vector<double>& x) const { return {true, x, objective_at(problem_, x)}; }

  std::unique_ptr<LoadedModel> loaded_;
  Problem problem_;
};

TEST_F(BestPoint, AnOwnAnswerWithinToleranceStaysBeforeABetterOneThatIsNot) {
  const struct {
    const char* name;
    std::vector<std::vector<double>> answers;  // in the order the steps give them
    std::vector<double> kept;
  } cases[] = {
      {"a better answer replaces a worse", {Worse, Optimum}, Optimum},
      {"a worse answer does not replace a better", {Optimum, Worse}, Optimum},
      {"a better answer beyond tolerance stays out", {Optimum, FarOutside}, Optimum},
      {"an answer within tolerance replaces one beyond", {FarOutside, Worse}, Worse},
  };
  for (const auto& c : cases) {
    Incumbent own;
    for (const std::vector<double>& x : c.answers) keep_own_answer(problem_, at(x), 1e-6, &own);
    EXPECT_TRUE(own.found) << c.name;
    EXPECT_EQ(own.x, c.kept) << c.name;
  }
}

TEST_F(BestPoint, AWatchedPointCountsOnlyAsGoodAsFeasible) {
  DriverOptions options;
  const struct {
    const char* name;
    Incumbent own, watched;
    double cpu_seconds;
    std::vector<double> written;
    bool own_written, noted;  // noted: the message says a watched point beat the answer
  } cases[] = {
      {"just outside, unpolished", at(Optimum), at(JustOutside), 0, Optimum, true, false},
      // The polish brings it onto the circle, at an objective 1e-3 worse.
      {"just outside, polished", at(Optimum), at(JustOutside), 5, Optimum, true, false},
      {"feasible and better", at(Worse), at(Optimum), 0, Optimum, false, true},
      {"without an own answer", Incumbent{}, at(JustOutside), 0, JustOutside, false, false},
  };
  for (const auto& c : cases) {
    ChosenPoint chosen = choose_written_point(problem_, options, {c.own, c.watched}, c.cpu_seconds);
    ASSERT_TRUE(chosen.point.found) << c.name;
    EXPECT_EQ(chosen.point.x, c.written) << c.name;
    EXPECT_EQ(chosen.own, c.own_written) << c.name;
    EXPECT_EQ(!chosen.note.empty(), c.noted) << c.name << ": " << chosen.note;
  }
}

TEST(WrittenPoint, AnObjectivePastTheProvenBoundIsNotSolved) {
  const struct {
    double objective, bound;
    bool maximize;
    int before, after;
  } cases[] = {
      {130.6285309, 130.6287111, false, 0, 104},  // better by 1.4e-6 relative
      {130.6287, 130.6287111, false, 0, 0},       // within 1e-6 (1 + |bound|)
      {130.63, 130.6287111, false, 0, 0},         // worse than the bound
      {-4.1, -4, true, 0, 0},
      {-3.9, -4, true, 0, 104},
      {-3.9, -4, true, 410, 410},  // a limit's outcome claims no optimum
  };
  for (const auto& c : cases) {
    Outcome outcome{"Optimal Solution Found", c.before};
    demote_if_past_bound(c.objective, c.bound, c.maximize, &outcome);
    EXPECT_EQ(outcome.solve_result_num, c.after) << c.objective << " against " << c.bound;
    EXPECT_EQ(outcome.words.find("passes the best bound") != std::string::npos,
              c.after != c.before)
        << outcome.words;
  }
}

}  // namespace
}  // namespace solver
