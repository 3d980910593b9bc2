// nl-solve on models with integer variables, solved by Bonmin: known optima
// under several algorithms, integral and feasible values in every .sol,
// the outcomes that are not optima, and a library that ends the process.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "solver/backend/point_check.h"
#include "tests/solver/loaded_model.h"
#include "tests/solver/sol_reader.h"
#include "tests/solver/solve_run.h"
#include "tests/support/background_process.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string Corpus = SOLVE_NL_CORPUS;
const std::string Models = SOLVE_MINLP_MODELS;
const std::string MinlpLib = SOLVE_MINLPLIB_MODELS;

// nl-solve on the file at path, quiet.
SolveRun solve(const std::string& path, std::vector<std::string> words = {}) {
  words.insert(words.begin(), "print_level=0");
  return solve_file(path, words);
}

// Every integer variable holds an exact integer and the point is feasible.
void expect_integral_and_feasible(const std::string& path, const ReadSol& sol,
                                  const std::string& label) {
  std::unique_ptr<LoadedModel> c = load_model_file(path);
  ASSERT_TRUE(c);
  solver::Problem problem = solver::problem_of(c->model, c->tape);
  ASSERT_EQ(sol.primal_values.size(), problem.integer.size()) << label;
  for (std::size_t j = 0; j < sol.primal_values.size(); ++j) {
    if (!problem.integer[j]) continue;
    double x = sol.primal_values[j];
    EXPECT_EQ(x, std::nearbyint(x)) << label << ": variable " << j;
  }
  EXPECT_LE(solver::largest_violation(problem, sol.primal_values).relative, 1e-6) << label;
}

// Known optima, each worked out in tests/data/minlp/README.md or, for
// jump_minlp, 10 e^(5/6) - 17 as that file's source states it.
const struct Optimum {
  std::string path;
  double objective;
  std::vector<double> integers;  // the integer variables' values, in order
} Optima[] = {
    {Corpus + "/jump_minlp.nl", 10 * std::exp(5.0 / 6.0) - 17, {0, 1, 0}},
    {Models + "/convex_mixed.nl", 2.05, {0, 2}},
    {Models + "/knapsack.nl", 16, {0, 1, 1, 0}},
    {Models + "/knapsack_tight.nl", 19, {1, 1, 0, 0}},
    {Models + "/integer_circle.nl", -11, {1, 3}},
    {Models + "/constant_offset.nl", 7, {4}},
    {Models + "/objective_only_integer.nl", 0.09, {0}},
};

std::vector<double> integer_values(const std::string& path, const ReadSol& sol) {
  std::unique_ptr<LoadedModel> c = load_model_file(path);
  if (!c) return {};
  solver::Problem problem = solver::problem_of(c->model, c->tape);
  std::vector<double> values;
  for (std::size_t j = 0; j < sol.primal_values.size(); ++j) {
    if (problem.integer[j]) values.push_back(sol.primal_values[j]);
  }
  return values;
}

TEST(NlSolveIntegerModels, KnownOptimaUnderThreeAlgorithms) {
  for (const Optimum& o : Optima) {
    for (std::string algorithm : {"B-BB", "B-OA", "B-Hyb"}) {
      std::string label = o.path + " " + algorithm;
      SolveRun run = solve(o.path, {"algorithm=" + algorithm});
      EXPECT_EQ(run.process.status, 0) << label << "\n" << run.process.err;
      ASSERT_TRUE(run.sol) << label << "\n" << run.sol_text;
      EXPECT_EQ(run.sol->solve_result_num, 0) << label << ": " << run.sol->message.at(0);
      EXPECT_TRUE(near_relative(stated_objective(*run.sol), o.objective, 1e-6))
          << label << ": " << run.sol->message.at(0);
      EXPECT_EQ(integer_values(o.path, *run.sol), o.integers) << label;
      expect_integral_and_feasible(o.path, *run.sol, label);
      EXPECT_EQ(run.sol->message.at(0).rfind("nl-solve 0.1.0: Optimal Solution Found (" +
                                                  algorithm + ", ",
                                              0),
                0u)
          << run.sol->message.at(0);
    }
    // Without algorithm=, the search the driver plans for a convex model.
    SolveRun run = solve(o.path);
    ASSERT_TRUE(run.sol) << o.path << "\n" << run.sol_text;
    EXPECT_EQ(run.sol->solve_result_num, 0) << o.path << ": " << run.sol->message.at(0);
    EXPECT_TRUE(near_relative(stated_objective(*run.sol), o.objective, 1e-6))
        << o.path << ": " << run.sol->message.at(0);
  }
}

// The bound the first message line states: "best bound B" or "Bonmin's
// estimated bound B"; NaN when it states none.
double stated_bound(const ReadSol& sol) {
  std::smatch m;
  const std::string& line = sol.message.at(0);
  if (!std::regex_search(line, m, std::regex(R"(bound ([-+0-9.e]+))"))) return NAN;
  return std::stod(m[1]);
}

// An interior-point method nears an active curved constraint from outside,
// so the points the search meets on its way may beat the optimum within
// the feasibility tolerance (at a tangent point by the square root of the
// violation). The answer is the search's own, or one as good as feasible.
TEST(NlSolveIntegerModels, NoAnswerPassesTheOptimumOrTheBoundItProves) {
  const struct {
    std::string path;
    double optimum;  // NaN: the bound the answer states must hold
    int solve_result_num;
  } cases[] = {
      {MinlpLib + "/cvxnonsep_nsig30.nl", 130.6287126, 0},
      {MinlpLib + "/gkocis.nl", -1.923098738, 1},
      {Models + "/tangent_circle.nl", NAN, 0},
  };
  for (const auto& c : cases) {
    SolveRun run = solve(c.path);
    ASSERT_TRUE(run.sol) << c.path << "\n" << run.sol_text;
    const std::string& line = run.sol->message.at(0);
    EXPECT_EQ(run.sol->solve_result_num, c.solve_result_num) << c.path << ": " << line;
    expect_integral_and_feasible(c.path, *run.sol, c.path);
    double objective = stated_objective(*run.sol);
    if (!std::isnan(c.optimum)) {
      // The optima are known to 10 digits.
      EXPECT_GE(objective, c.optimum - 1e-7 * std::max(1.0, std::fabs(c.optimum)))
          << c.path << ": " << line;
    } else {
      double bound = stated_bound(*run.sol);
      ASSERT_FALSE(std::isnan(bound)) << line;
      EXPECT_GE(objective, bound - 1e-6 * (1 + std::fabs(bound))) << c.path << ": " << line;
    }
  }
}

TEST(NlSolveIntegerModels, OuterApproximationAgreesWithBranchAndBound) {
  // Models written by other tools whose optimum no public source states:
  // ex9.1.6, linear with six binaries and constraints written as "n0" plus
  // linear terms; _pmedian4, linear with five binaries.
  for (std::string name : {"ex9.1.6.nl", "_pmedian4.nl"}) {
    SolveRun reference = solve(Corpus + "/" + name);
    ASSERT_TRUE(reference.sol) << name << "\n" << reference.sol_text;
    ASSERT_EQ(reference.sol->solve_result_num, 0) << reference.sol->message.at(0);
    expect_integral_and_feasible(Corpus + "/" + name, *reference.sol, name);
    for (std::string algorithm : {"B-OA", "B-Hyb", "B-ECP"}) {
      SolveRun run = solve(Corpus + "/" + name, {"algorithm=" + algorithm});
      ASSERT_TRUE(run.sol) << name << " " << algorithm << "\n" << run.sol_text;
      EXPECT_EQ(run.sol->solve_result_num, 0) << algorithm << ": " << run.sol->message.at(0);
      EXPECT_TRUE(near_relative(stated_objective(*run.sol), stated_objective(*reference.sol), 1e-6))
          << name << " " << algorithm << ": " << run.sol->message.at(0) << " against "
          << reference.sol->message.at(0);
    }
  }
}

TEST(NlSolveIntegerModels, MessageStatesTheSearch) {
  SolveRun run = solve(Models + "/convex_mixed.nl", {"algorithm=B-BB"});
  ASSERT_TRUE(run.sol) << run.sol_text;
  const std::string& line = run.sol->message.at(0);
  EXPECT_EQ(run.sol->dual_values.size(), 0u);
  // "... (B-BB, N nodes, best bound B, gap G); objective V; largest violation A (relative R)"
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(nl-solve 0\.1\.0: Optimal Solution Found )"
                                                   R"(\(B-BB, (\d+) nodes, best bound (\S+), )"
                                                   R"(gap (\S+)\); objective (\S+); )"
                                                   R"(largest violation 0 \(relative 0\))")))
      << line;
  EXPECT_GT(std::stoi(m[1]), 0) << line;  // the relaxation is fractional: it branched
  EXPECT_TRUE(near_relative(std::stod(m[2]), 2.05, 1e-6)) << line;
  EXPECT_LE(std::stod(m[3]), 1e-6) << line;
  EXPECT_NE(run.process.out.find(line), std::string::npos);
}

TEST(NlSolveIntegerModels, OutcomesThatAreNotOptima) {
  const struct {
    std::string name, path;
    std::vector<std::string> words;
    int solve_result_num;
    bool values;
    std::string words_in_message;
  } cases[] = {
      {"no integer point", Models + "/integer_infeasible.nl", {}, 220, false,
       "Infeasible: the search closed without an integer-feasible point ("},
      // The first node finds {0} (9) while the relaxation's 16.89 stands.
      {"node limit with an incumbent", Models + "/knapsack.nl", {"node_limit=1", "algorithm=B-BB"},
       410, true,
       "Node Limit Reached (B-BB, 1 nodes, best bound 16.88888"},
      {"node limit before any point", Models + "/convex_mixed.nl", {"node_limit=1", "algorithm=B-BB"},
       420, false,
       "Node Limit Reached; no integer-feasible point found (B-BB, 1 nodes"},
      {"solution limit", Corpus + "/jump_minlp.nl", {"solution_limit=1", "algorithm=B-BB"}, 412,
       true,
       "Solution Limit Reached (B-BB, "},
      {"Bonmin's own error", Models + "/inverted_bounds.nl", {}, 550, false,
       "Bonmin failed: Ipopt: "},
      {"time limit before any point", Corpus + "/jump_minlp.nl", {"max_cpu_time=1e-9"}, 421,
       false, "Time Limit Reached; no integer-feasible point found ("},
  };
  for (const auto& c : cases) {
    SolveRun run = solve(c.path, c.words);
    EXPECT_EQ(run.process.status, 0) << c.name << "\n" << run.process.err;
    ASSERT_TRUE(run.sol) << c.name << "\n" << run.sol_text;
    EXPECT_EQ(run.sol->solve_result_num, c.solve_result_num) << c.name << ": "
                                                             << run.sol->message.at(0);
    EXPECT_NE(run.sol->message.at(0).find(c.words_in_message), std::string::npos)
        << c.name << ": " << run.sol->message.at(0);
    if (c.values) {
      expect_integral_and_feasible(c.path, *run.sol, c.name);
      EXPECT_NE(run.sol->message.at(0).find(", gap "), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(run.sol->primals, 0) << c.name;
    }
  }
}

TEST(NlSolveIntegerModels, RelaxIntegralityKeepsTheContinuousSolve) {
  // The relaxation of convex_mixed: (x, y) is the projection of (1.3, 2.6)
  // onto the circle of radius sqrt(4.5), z = 0.5.
  SolveRun run = solve(Models + "/convex_mixed.nl", {"relax_integrality=1"});
  ASSERT_TRUE(run.sol) << run.sol_text;
  EXPECT_EQ(run.sol->solve_result_num, 101) << run.sol->message.at(0);
  EXPECT_NE(run.sol->message.at(0).find("(integrality relaxed)"), std::string::npos);
  double scale = std::sqrt(4.5) / std::hypot(1.3, 2.6);
  ASSERT_EQ(run.sol->primal_values.size(), 3u);
  EXPECT_NEAR(run.sol->primal_values[0], 1.3 * scale, 1e-6);
  EXPECT_NEAR(run.sol->primal_values[1], 2.6 * scale, 1e-6);
  EXPECT_EQ(run.sol->dual_values.size(), 2u);
}

TEST(NlSolveIntegerModels, AnAttemptThatEndsTheProcessIsRetriedUnderAnotherAlgorithm) {
  const struct {
    std::string algorithm, path;
    double objective;
  } cases[] = {
      // Bonmin 1.8.9's iterated feasibility pump fails an internal assertion
      // on a model whose relaxation is integral, and aborts.
      {"B-iFP", Models + "/knapsack_tight.nl", 19},
      // Cbc's branching fails an assertion (upper > lower) on ex1223a.
      {"B-BB", MinlpLib + "/ex1223a.nl", 4.579582402},
  };
  for (const auto& c : cases) {
    SolveRun run = solve(c.path, {"algorithm=" + c.algorithm});
    EXPECT_EQ(run.process.status, 0) << c.path << "\n" << run.process.err;
    ASSERT_TRUE(run.sol) << c.path << "\n" << run.sol_text;
    const std::string& line = run.sol->message.at(0);
    EXPECT_LT(run.sol->solve_result_num, 100) << line;
    EXPECT_NE(line.find(c.algorithm + " ended the process: SIGABRT"), std::string::npos) << line;
    EXPECT_TRUE(near_relative(stated_objective(*run.sol), c.objective, 1e-6)) << line;
    expect_integral_and_feasible(c.path, *run.sol, c.path);
  }
}

TEST(NlSolveIntegerModels, StepsKilledByACpuLimitAreNamedAndTheirPointsKept) {
  // Each step's child process inherits a CPU-time limit of one second and
  // is killed by SIGXCPU; the parent, which only waits, stays under it.
  const std::string killed = " ended the process: SIGXCPU (CPU time limit exceeded)";
  const struct {
    std::string model;
    int status, exit_status;
    std::string start;
    double objective;  // NaN: no point
  } cases[] = {
      {"no_point_in_sight.nl", 552, 1,
       "nl-solve 0.1.0: Bonmin ended the process under every algorithm tried; B-Hyb" + killed +
           "; B-BB" + killed + "; B-BB" + killed,
       NAN},
      // The first-point step closes without a point: not every step ended
      // the process.
      {"half_count.nl", 551, 0,
       "nl-solve 0.1.0: Search Ended Without a Proof of Optimality; no integer-feasible point "
       "found (B-BB); B-Hyb for a first point ended without a point; B-BB" + killed + "; B-BB" +
           killed,
       NAN},
      // The points streamed from a killed step are kept.
      {"endless_search.nl", 551, 0,
       "nl-solve 0.1.0: Search Ended Without a Proof of Optimality (B-BB); B-BB" + killed, 7.5},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("stub.nl", read_text_file(Models + "/" + c.model));
    ProcessResult run = run_process(
        "/usr/bin/prlimit",
        {"prlimit", "--cpu=1:10", NL_SOLVE_PATH, "stub", "-AMPL", "print_level=0"},
        ProcessOptions{dir.path(), {{"nl_solve_options", std::nullopt}}, ""});
    EXPECT_EQ(run.status, c.exit_status) << c.model << "\n" << run.err;
    std::optional<ReadSol> sol = read_sol_text(read_text_file(dir.file("stub.sol")));
    ASSERT_TRUE(sol) << c.model;
    const std::string& line = sol->message.at(0);
    EXPECT_EQ(sol->solve_result_num, c.status) << line;
    EXPECT_EQ(line.substr(0, c.start.size()), c.start);
    if (std::isnan(c.objective)) {
      EXPECT_EQ(line, c.start);
      EXPECT_TRUE(sol->primal_values.empty());
    } else {
      EXPECT_EQ(stated_objective(*sol), c.objective) << line;
      expect_integral_and_feasible(Models + "/" + c.model, *sol, line);
    }
  }
}

TEST(NlSolveIntegerModels, ASearchAtItsTimeLimitAnswersWithItsOwnPointBoundAndGap) {
  // endless_search never closes its gap, so Bonmin stops at its own time
  // limit; the attempt's wall-clock kill comes only after that, and the
  // answer is Bonmin's own, with its bound.
  // Bonmin's limit is CPU time and the kill's wall-clock time, 5 s later:
  // a short limit keeps a loaded machine's share of the CPU from mattering.
  SolveRun run = solve(Models + "/endless_search.nl", {"max_cpu_time=1"});
  ASSERT_TRUE(run.sol) << run.sol_text;
  const std::string& line = run.sol->message.at(0);
  EXPECT_EQ(run.sol->solve_result_num, 411) << line;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      line, m,
      std::regex(R"(^nl-solve 0\.1\.0: Time Limit Reached \(B-BB, \d+ nodes, best bound (\S+), )"
                 R"(gap (\S+)\); objective 7\.5; largest violation 0 \(relative 0\)$)")))
      << line;
  EXPECT_LT(std::stod(m[1]), 7.5) << line;
  EXPECT_TRUE(near_relative(std::stod(m[2]), 7.5 - std::stod(m[1]), 1e-9)) << line;
  expect_integral_and_feasible(Models + "/endless_search.nl", *run.sol, line);
}

TEST(NlSolveIntegerModels, AStopSignalWritesTheBestPointFound) {
  // Every binary point of endless_search costs 7.5 and its relaxation 0,
  // so the search finds points at once and never closes its gap.
  for (int signal_number : {SIGTERM, SIGINT}) {
    TempDir dir;
    dir.write("stub.nl", read_text_file(Models + "/endless_search.nl"));
    BackgroundProcess solver(NL_SOLVE_PATH, {NL_SOLVE_PATH, "stub", "-AMPL"},
                             ProcessOptions{dir.path(), {{"nl_solve_options", std::nullopt}}, ""});
    // Bonmin logs a point once it has it, and the point has reached the
    // driver by then: the search sends each point as it meets it. Without
    // the wait, a slow build (AddressSanitizer's) may be stopped before its
    // first point.
    ASSERT_TRUE(solver.wait_for_line("Cbc0012I Integer solution of 7.5", 300000))
        << "no point in the search's log";
    solver.send_signal(signal_number);
    // Read to the end, so that a full pipe holds up no line of the answer.
    while (solver.read_line(60000)) {
    }
    EXPECT_GE(solver.wait_for_exit(), 0) << "ended by a signal";
    std::optional<ReadSol> sol = read_sol_text(read_text_file(dir.file("stub.sol")));
    ASSERT_TRUE(sol) << signal_number;
    const std::string& line = sol->message.at(0);
    EXPECT_EQ(sol->solve_result_num, 413) << line;
    std::string name = signal_number == SIGTERM ? "SIGTERM" : "SIGINT";
    EXPECT_EQ(line.rfind("nl-solve 0.1.0: Stopped by " + name +
                             "; the best integer-feasible point found (",
                         0),
              0u)
        << line;
    EXPECT_EQ(stated_objective(*sol), 7.5) << line;
    expect_integral_and_feasible(Models + "/endless_search.nl", *sol, line);
  }
}

// A caller that stops nl-solve with SIGTERM after SOLVE_TIME_LIMIT seconds,
// as solve-service does (here timeout(1)), gets the best point written by
// nl-solve itself before the signal, with the time limit's status.
TEST(NlSolveIntegerModels, TheCallersTimeLimitEndsTheSearchBeforeItsStop) {
  const struct {
    std::string name, time_limit;
    std::vector<std::string> words;
    int exit_status, solve_result_num;
    std::string start;
    double objective;  // NaN: no point
  } cases[] = {
      // endless_search never closes its gap: only the time limit ends it.
      {"the time limit alone", "5", {}, 0, 411, "nl-solve 0.1.0: Time Limit Reached (B-BB", 7.5},
      {"a smaller max_cpu_time", "5", {"max_cpu_time=1e-9"}, 0, 421,
       "nl-solve 0.1.0: Time Limit Reached; no integer-feasible point found (", NAN},
      {"not a number", "5s", {}, 1, 506,
       "nl-solve 0.1.0: SOLVE_TIME_LIMIT=5s: not a number of seconds > 0", NAN},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.write("stub.nl", read_text_file(Models + "/endless_search.nl"));
    std::vector<std::string> args = {"timeout", "-s", "TERM", "5", NL_SOLVE_PATH, "stub", "-AMPL",
                                     "print_level=0"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    ProcessResult run = run_process(
        "/usr/bin/timeout", args,
        ProcessOptions{dir.path(),
                       {{"nl_solve_options", std::nullopt}, {"SOLVE_TIME_LIMIT", c.time_limit}},
                       ""});
    // timeout(1) exits with 124 once it has sent its signal.
    EXPECT_EQ(run.status, c.exit_status) << c.name << "\n" << run.err;
    std::optional<ReadSol> sol = read_sol_text(read_text_file(dir.file("stub.sol")));
    ASSERT_TRUE(sol) << c.name;
    const std::string& line = sol->message.at(0);
    EXPECT_EQ(sol->solve_result_num, c.solve_result_num) << c.name << ": " << line;
    EXPECT_EQ(line.substr(0, c.start.size()), c.start) << c.name;
    if (std::isnan(c.objective)) {
      EXPECT_TRUE(sol->primal_values.empty()) << c.name;
    } else {
      EXPECT_EQ(stated_objective(*sol), c.objective) << line;
      expect_integral_and_feasible(Models + "/endless_search.nl", *sol, line);
    }
  }
}

// Bonmin keeps the first value an option is given: the driver's settings
// for nonconvex models must not come before the user's.
TEST(NlSolveIntegerModels, AUsersSettingWinsOverTheNonconvexDefaults) {
  for (std::string word : {"num_resolve_at_root=1", "num_resolve_at_node=0"}) {
    SolveRun run = solve(MinlpLib + "/gear.nl", {word});
    ASSERT_TRUE(run.sol) << word << "\n" << run.sol_text;
    EXPECT_EQ(run.process.out.find("will remain"), std::string::npos) << word << "\n"
                                                                       << run.process.out;
    EXPECT_LT(run.sol->solve_result_num, 100) << word << ": " << run.sol->message.at(0);
  }
}

// A local optimum of a model not proven convex is searched again from other
// random points: gear's local optima differ with the seed, ex1221 has one.
TEST(NlSolveIntegerModels, ANonconvexAnswerIsRestartedFromOtherRandomPoints) {
  SolveRun once = solve(MinlpLib + "/gear.nl", {"random_generator_seed=1"});
  ASSERT_TRUE(once.sol) << once.sol_text;
  EXPECT_EQ(once.sol->message.at(0).find("restarted"), std::string::npos)
      << once.sol->message.at(0);
  const struct {
    std::string model, restarts;
  } cases[] = {
      {"gear", "; restarted 3 times from other random points, the answer from a restart;"},
      {"ex1221", "; restarted 1 time from other random points;"},
  };
  for (const auto& c : cases) {
    SolveRun run = solve(MinlpLib + "/" + c.model + ".nl");
    ASSERT_TRUE(run.sol) << c.model << "\n" << run.sol_text;
    const std::string& line = run.sol->message.at(0);
    EXPECT_EQ(run.sol->solve_result_num, 1) << line;
    EXPECT_NE(line.find(c.restarts), std::string::npos) << line;
    expect_integral_and_feasible(MinlpLib + "/" + c.model + ".nl", *run.sol, line);
    if (c.model == "gear") {
      EXPECT_LT(stated_objective(*run.sol), stated_objective(*once.sol)) << line;
    }
  }
}

TEST(NlSolveIntegerModels, NoInfeasibilityClaimWithoutAProof) {
  const struct {
    std::string why, path;
    double objective;
  } cases[] = {
      // A convex MIQP with bounds of 1e10 whose root relaxation Ipopt fails
      // on inside Bonmin, though it solves it on its own.
      {"Ipopt fails at the root of a convex model", MinlpLib + "/st_miqp2.nl", 2},
      {"the root is locally infeasible in a nonconvex model", Models + "/locally_infeasible_root.nl",
       0},
  };
  for (const auto& c : cases) {
    SolveRun run = solve(c.path);
    ASSERT_TRUE(run.sol) << c.why << "\n" << run.sol_text;
    const std::string& line = run.sol->message.at(0);
    EXPECT_FALSE(run.sol->solve_result_num >= 200 && run.sol->solve_result_num < 300) << line;
    EXPECT_TRUE(near_relative(stated_objective(*run.sol), c.objective, 1e-6)) << c.why << ": " << line;
    expect_integral_and_feasible(c.path, *run.sol, c.why);
  }
}

}  // namespace
