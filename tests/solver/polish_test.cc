// The polish: nl-solve's written point moved back onto the constraints
// Ipopt's tolerances left it off, and polished_point called as the integer
// path calls it, with integer variables fixed.
#include "solver/driver/polish.h"

#include <cmath>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "solver/backend/ipopt_solve.h"
#include "solver/backend/point_check.h"
#include "tests/solver/loaded_model.h"
#include "tests/solver/solve_run.h"
#include "tests/support/temp_dir.h"

namespace solver {
namespace {

const std::string Continuous = SOLVE_CONTINUOUS_MODELS;


// min x^2 + y^2 - 0.1 z s.t. 170000 (x - 1)^2 + 170000 y + z = 3, z integer
// in [0, 5].
const std::string FixedInteger =
    "g3 1 1 0\t# fixed_integer\n 3 1 1 0 1\n 1 1\n 0 0\n 1 2 1\n 0 0 0 1\n 0 1 0 0 0\n"
    " 3 3\n 0 0\n 0 0 0 0 0\n"
    "C0\no2\nn170000\no5\no1\nv0\nn1\nn2\nO0 0\no0\no5\nv0\nn2\no5\nv1\nn2\n"
    "r\n4 3\nb\n3\n3\n0 0 5\nk2\n1\n2\nJ0 3\n0 0\n1 170000\n2 1\nG0 3\n0 0\n1 0\n2 -0.1\n";

// min (x - 3)^2 + y^2 s.t. x + z = 3, 2x = 2, x - y = 0, z integer in
// [0, 5]: z fixed at 2, three equalities hold x and y at (1, 1), objective 5.
const std::string FixedDegenerate =
    "g3 1 1 0\t# fixed_degenerate\n 3 3 1 0 3\n 0 1\n 0 0\n 0 2 0\n 0 0 0 1\n 0 1 0 0 0\n"
    " 5 2\n 0 0\n 0 0 0 0 0\n"
    "C0\nn0\nC1\nn0\nC2\nn0\nO0 0\no0\no5\no1\nv0\nn3\nn2\no5\nv1\nn2\n"
    "r\n4 3\n4 2\n4 0\nb\n3\n3\n0 0 5\nk2\n3\n4\nJ0 2\n0 1\n2 1\nJ1 1\n0 2\nJ2 2\n0 1\n1 -1\n"
    "G0 2\n0 0\n1 0\n";

TEST(SolverPolish, PolishedPointKeepsTheIntegersFixed) {
  // fixed_integer from x = 0.9, z = 2 and y 1e-4 off its equality (17 in
  // absolute terms); fixed_degenerate from a point 1e-3 off (1, 1), where
  // fixing z leaves three equalities on two variables.
  const double y_on = (1 - 170000 * 0.01) / 170000;
  const struct {
    std::string name, model;
    std::vector<double> x;
  } cases[] = {
      {"fixed_integer", FixedInteger, {0.9, y_on + 1e-4, 2}},
      {"fixed_degenerate", FixedDegenerate, {0.999, 1.001, 2}},
  };
  for (const auto& c : cases) {
    std::unique_ptr<LoadedModel> m = load_model_text(c.model);
    ASSERT_TRUE(m) << c.name;
    Problem problem = problem_of(m->model, m->tape);
    ASSERT_TRUE(problem.integer.at(2)) << c.name;
    PolishDetail detail;
    std::optional<std::vector<double>> x = polished_point(problem, c.x, {}, 60, &detail);
    ASSERT_TRUE(x) << c.name << ": " << detail.why_not;
    EXPECT_EQ(x->at(2), 2.0) << c.name;
    EXPECT_LE(largest_violation(problem, *x).relative, FeasibilityTolerance) << c.name;
    EXPECT_LE(objective_at(problem, *x), objective_at(problem, c.x) + 1e-9) << c.name;
    EXPECT_GT(detail.iterations, 0) << c.name;
  }
}

// min x^2 + y^2 s.t. 1e8 (x - 1)^2 + 1e8 y = 1, from (3, 0): far_equality
// with terms so large that Ipopt's scaling (100 over the largest partial)
// shrinks a miss of 1e-5 to 1e-11 in its scaled test.
const std::string SteepEquality =
    "g3 1 1 0\t# steep_equality\n 2 1 1 0 1\n 1 1\n 0 0\n 1 2 1\n 0 0 0 1\n 0 0 0 0 0\n"
    " 2 2\n 0 0\n 0 0 0 0 0\n"
    "C0\no2\nn100000000\no5\no1\nv0\nn1\nn2\nO0 0\no0\no5\nv0\nn2\no5\nv1\nn2\n"
    "x2\n0 3\n1 0\nr\n4 1\nb\n3\n3\nk1\n1\nJ0 2\n0 0\n1 100000000\nG0 2\n0 0\n1 0\n";

TEST(SolverPolish, ItsConstraintToleranceWinsOverTheUsersLooserOne) {
  // Ipopt's optimum, then y moved by 1e-13: the equality missed by 1e-5
  // (relative 5e-6), which Ipopt's scaled test, at the polish's tol of
  // 1e-10, would pass; the polish's constr_viol_tol of 1e-9 does not.
  std::unique_ptr<LoadedModel> m = load_model_text(SteepEquality);
  ASSERT_TRUE(m);
  Problem problem = problem_of(m->model, m->tape);
  const std::vector<LibraryOption> quiet = {{"print_level", LibraryOption::Integer, 0, 0, ""},
                                            {"sb", LibraryOption::Text, 0, 0, "yes"}};
  SolveResult optimum = solve_with_ipopt(problem, quiet);
  ASSERT_EQ(optimum.end, IpoptEnd::Optimal);
  std::vector<double> x = optimum.x;
  x[1] += 1e-13;
  const Violation before = largest_violation(problem, x);
  ASSERT_GT(before.relative, 1e-6);
  const std::vector<LibraryOption> loose = {
      {"constr_viol_tol", LibraryOption::Number, 0, 1e-2, ""}};
  PolishDetail detail;
  std::optional<std::vector<double>> polished = polished_point(problem, x, loose, 60, &detail);
  ASSERT_TRUE(polished) << detail.why_not;
  EXPECT_LE(largest_violation(problem, *polished).absolute, 1e-9);
  EXPECT_GT(detail.iterations, 0);
}

TEST(SolverPolish, NotTakenWhenTheObjectiveWorsens) {
  // fixed_degenerate from (1.001, 0.999): objective 4.994 against 5 at
  // (1, 1). bound_in_equality (max x s.t. 1e6 x^2 = y, x in [0, 1]) from
  // x = 1.001 past its bound: objective 1.001 against 1 for a maximisation.
  // With no CPU time left there is no polish at all.
  std::unique_ptr<LoadedModel> degenerate = load_model_text(FixedDegenerate);
  std::unique_ptr<LoadedModel> maximise = load_model_file(Continuous + "/bound_in_equality.nl");
  ASSERT_TRUE(degenerate && maximise);
  const struct {
    std::string name;
    const LoadedModel& loaded;
    std::vector<double> x;
    double cpu_seconds;
    std::string why_not;
  } cases[] = {
      {"minimisation", *degenerate, {1.001, 0.999, 2}, 60, "worse by more than 1e-6 relative"},
      {"maximisation", *maximise, {1.001, 1e6 * 1.001 * 1.001}, 60,
       "worse by more than 1e-6 relative"},
      {"no time", *degenerate, {0.999, 1.001, 2}, 0, "no CPU time left"},
  };
  for (const auto& c : cases) {
    Problem problem = problem_of(c.loaded.model, c.loaded.tape);
    PolishDetail detail;
    std::optional<std::vector<double>> x = polished_point(problem, c.x, {}, c.cpu_seconds, &detail);
    EXPECT_FALSE(x) << c.name;
    EXPECT_NE(detail.why_not.find(c.why_not), std::string::npos) << c.name << ": "
                                                                  << detail.why_not;
  }
}

// The violation of the point nl-solve wrote, evaluated here on the model.
Violation written_violation(const std::string& path, const ReadSol& sol) {
  std::unique_ptr<LoadedModel> m = load_model_file(path);
  if (!m) return {HUGE_VAL, HUGE_VAL};
  return largest_violation(problem_of(m->model, m->tape), sol.primal_values);
}

TEST(NlSolvePolish, WrittenPointsWithinTheTolerances) {
  // Before the polish Ipopt's answers missed: far_equality by 5.1e-5
  // (relative 2.5e-5), big_bound by 2.5e-3 absolute, tangent_overdetermined's
  // elastic answer by 1.3e-5 relative. The polish's words say what the
  // solver's point missed by.
  const struct {
    std::string file;
    bool polished;
    double objective;  // NaN when not known by hand
  } cases[] = {
      {"far_equality.nl", true, NAN},
      {"big_bound.nl", true, -2},
      {"tangent_overdetermined.nl", false, 4},
  };
  for (const auto& c : cases) {
    std::string path = Continuous + "/" + c.file;
    SolveRun run = solve_file(path, {"print_level=0"});
    ASSERT_TRUE(run.sol) << c.file << "\n" << run.sol_text;
    const std::string& message = run.sol->message.at(0);
    EXPECT_EQ(run.sol->solve_result_num, 0) << c.file << ": " << message;
    Violation v = written_violation(path, *run.sol);
    EXPECT_LE(v.relative, FeasibilityTolerance) << c.file << ": " << message;
    EXPECT_LE(v.absolute, 1e-4) << c.file << ": " << message;
    if (!std::isnan(c.objective)) {
      EXPECT_TRUE(near_relative(stated_objective(*run.sol), c.objective, 1e-4))
          << c.file << ": " << message;
    }
    std::smatch m;
    bool said = std::regex_search(message, m,
                                  std::regex(R"(; polished in \d+ iterations: the solver's point )"
                                             R"(missed by (\S+) \(relative (\S+)\), objective )"));
    EXPECT_EQ(said, c.polished) << c.file << ": " << message;
    if (said) {
      EXPECT_TRUE(std::stod(m[1]) > 1e-4 || std::stod(m[2]) > FeasibilityTolerance)
          << c.file << ": " << message;
    }
    EXPECT_EQ(message.find("not polished"), std::string::npos) << c.file << ": " << message;
  }
}

TEST(NlSolvePolish, ItsOwnTolerancesWinOverTheUsersLooserOnes) {
  // far_equality's answer misses by 5.1e-5, within a loose constr_viol_tol
  // of 1e-2 but not within 1e-6 relative: the polish still runs, with its
  // own tol 1e-10 and constr_viol_tol 1e-9, and ends on the equality.
  const std::string path = Continuous + "/far_equality.nl";
  const std::vector<std::vector<std::string>> loose = {
      {"constr_viol_tol=1e-2"},
      {"tol=1e-2"},
      {"tol=1e-2", "constr_viol_tol=1e-2"},
  };
  for (std::vector<std::string> words : loose) {
    const std::string options = ::testing::PrintToString(words);
    words.push_back("print_level=0");
    SolveRun run = solve_file(path, words);
    ASSERT_TRUE(run.sol) << options << "\n" << run.sol_text;
    const std::string& message = run.sol->message.at(0);
    EXPECT_EQ(run.sol->solve_result_num, 0) << options << ": " << message;
    EXPECT_TRUE(std::regex_search(message, std::regex(R"(; polished in [1-9]\d* iterations: )")))
        << options << ": " << message;
    Violation v = written_violation(path, *run.sol);
    EXPECT_LE(v.absolute, 1e-9) << options << ": " << message;
    EXPECT_LE(v.relative, FeasibilityTolerance) << options << ": " << message;
  }
}

TEST(NlSolvePolish, IpoptsPointKeptWhenNoCheaperPointIsNearerFeasible) {
  // single_point: only (0, 1) meets both constraints, at objective 8.
  // Ipopt's relaxed bounds let it end 1.7e-3 past the first, cheaper; the
  // polish reaches (0, 1) but its objective is worse, so Ipopt's point stays.
  std::string path = Continuous + "/single_point.nl";
  SolveRun run = solve_file(path, {"print_level=0"});
  ASSERT_TRUE(run.sol) << run.sol_text;
  const std::string& message = run.sol->message.at(0);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(message, m,
                                std::regex(R"(; not polished: Ipopt ended .* but with objective )"
                                           R"((\S+), worse by more than 1e-6 relative$)")))
      << message;
  EXPECT_LT(stated_objective(*run.sol), 8 - 1e-5) << message;
  EXPECT_GT(std::stod(m[1]), stated_objective(*run.sol)) << message;
  EXPECT_GT(written_violation(path, *run.sol).absolute, 1e-4) << message;
}

}  // namespace
}  // namespace solver
