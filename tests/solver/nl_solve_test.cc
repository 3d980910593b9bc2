// The nl-solve executable on real files: solves with known answers, the
// outcomes that are not solutions, options, and bad input.
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/solver/sol_reader.h"
#include "tests/solver/solve_run.h"
#include "tests/support/background_process.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string Solver = NL_SOLVE_PATH;
const std::string Corpus = SOLVE_NL_CORPUS;
const std::string Examples = SOLVE_EXAMPLES;
const std::string Continuous = SOLVE_CONTINUOUS_MODELS;

// Hand-written NL files: the ten header lines, then the segments.
std::string header(int vars, int cons, int objs, int nlc, int nlo, int nlvc, int nlvo, int nlvb,
                   int nzc, int nzo, int nfunc = 0) {
  return "g3 1 1 0\t# hand-written\n " + std::to_string(vars) + " " + std::to_string(cons) + " " +
         std::to_string(objs) + " 0 0\n " + std::to_string(nlc) + " " + std::to_string(nlo) +
         "\n 0 0\n " + std::to_string(nlvc) + " " + std::to_string(nlvo) + " " +
         std::to_string(nlvb) + "\n 0 " + std::to_string(nfunc) + " 0 1\n 0 0 0 0 0\n " +
         std::to_string(nzc) + " " + std::to_string(nzo) + "\n 0 0\n 0 0 0 0 0\n";
}

// The iterations the first message line states ("; N iterations").
int iterations_of(const ReadSol& sol) {
  std::smatch m;
  std::regex_search(sol.message.at(0), m, std::regex("; ([0-9]+) iterations"));
  return m.empty() ? -1 : std::stoi(m[1]);
}

// min x subject to x^2 <= -1.
const std::string Infeasible = header(1, 1, 1, 1, 0, 1, 0, 0, 1, 1) +
                               "C0\no5\nv0\nn2\nO0 0\nn0\nr\n1 -1\nb\n3\nk0\nJ0 1\n0 0\nG0 1\n0 1\n";
// min -x^2 from x = 1.
const std::string Unbounded = header(1, 0, 1, 0, 1, 0, 1, 0, 0, 1) +
                              "O0 0\no16\no5\nv0\nn2\nx1\n0 1\nb\n3\nk0\nG0 1\n0 0\n";
// max -(x - 2)^2.
const std::string Maximise = header(1, 0, 1, 0, 1, 0, 1, 0, 0, 1) +
                             "O0 1\no16\no5\no1\nv0\nn2\nn2\nb\n3\nk0\nG0 1\n0 0\n";
// min (x - 1)^2 and min (x - 3)^2: two objectives.
const std::string TwoObjectives = header(1, 0, 2, 0, 2, 0, 1, 0, 0, 2) +
                                  "O0 0\no5\no1\nv0\nn1\nn2\nO1 0\no5\no1\nv0\nn3\nn2\nb\n3\nk0\n"
                                  "G0 1\n0 0\nG1 1\n0 0\n";

TEST(NlSolveSolves, KnownOptima) {
  // Optimal objective values from public sources: hs015, Hock and
  // Schittkowski, "Test Examples for Nonlinear Programming Codes" (1981),
  // problem 15: 306.5; bqp1var and mancino, the SOLTN lines of their SIF
  // files in the CUTE collection: 0.0; steenbrb, R. J. Vanderbei's tables of
  // LOQO on the CUTE models in AMPL (the models these files were written
  // from): 9075.855, given to seven digits.
  const struct {
    std::string path;
    double objective;
  } cases[] = {
      {Examples + "/rosenbrock.nl", 0.0},
      {Corpus + "/hs015.nl", 306.5},
      {Corpus + "/bqp1var.nl", 0.0},
      {Corpus + "/mancino.nl", 0.0},
      {Corpus + "/steenbrb.nl", 9075.855},
  };
  for (const auto& c : cases) {
    SolveRun run = solve_file(c.path);
    ASSERT_EQ(run.process.status, 0) << c.path << "\n" << run.process.err;
    ASSERT_TRUE(run.sol) << c.path << "\n" << run.sol_text;
    EXPECT_EQ(run.sol->solve_result_num, 0) << c.path << ": " << run.sol->message.at(0);
    EXPECT_TRUE(near_relative(stated_objective(*run.sol), c.objective, 1e-6))
        << c.path << ": " << run.sol->message.at(0);
  }
}

TEST(NlSolveSolves, RosenbrockPrimalsAndMessage) {
  SolveRun run = solve_file(Examples + "/rosenbrock.nl");
  ASSERT_TRUE(run.sol) << run.sol_text;
  ASSERT_EQ(run.sol->primal_values.size(), 2u);
  EXPECT_NEAR(run.sol->primal_values[0], 1.0, 1e-6);
  EXPECT_NEAR(run.sol->primal_values[1], 1.0, 1e-6);
  EXPECT_EQ(run.sol->message.at(0).rfind("nl-solve 0.1.0: Optimal Solution Found; ", 0), 0u)
      << run.sol->message.at(0);
  EXPECT_EQ(run.sol->options, (std::vector<long>{3, 1, 1, 0}));
  EXPECT_NE(run.process.out.find(run.sol->message.at(0)), std::string::npos);
}

TEST(NlSolveSolves, Hs015DualsInAmplSense) {
  // At the optimum (0.5, 2) only x0 x1 >= 1 is active: its multiplier is
  // positive for a >= constraint of a minimisation.
  SolveRun run = solve_file(Corpus + "/hs015.nl");
  ASSERT_TRUE(run.sol) << run.sol_text;
  ASSERT_EQ(run.sol->dual_values.size(), 2u);
  EXPECT_NEAR(run.sol->primal_values[0], 0.5, 1e-6);
  EXPECT_NEAR(run.sol->primal_values[1], 2.0, 1e-6);
  EXPECT_GT(run.sol->dual_values[0], 1.0);
  EXPECT_NEAR(run.sol->dual_values[1], 0.0, 1e-6);
}

TEST(NlSolveSolves, OutcomesThatAreNotSolutions) {
  const struct {
    std::string name, model;
    std::vector<std::string> words;
    int low, high;
    std::map<std::string, std::optional<std::string>> env = {};
  } cases[] = {
      {"infeasible", Infeasible, {}, 200, 299},
      {"unbounded", Unbounded, {}, 300, 399},
      {"iteration limit", read_text_file(Examples + "/rosenbrock.nl"), {"max_iter=2"}, 400, 400},
      {"CPU time limit", read_text_file(Corpus + "/steenbrb.nl"), {"max_cpu_time=1e-6"}, 401,
       401},
      // Ipopt needs 28 iterations on aug2dcqp; the caller's time has gone
      // by the time the model is read.
      {"the caller's time limit", read_text_file(Corpus + "/aug2dcqp.nl"), {}, 401, 401,
       {{"SOLVE_TIME_LIMIT", "0.001"}}},
      {"integrality relaxed", read_text_file(Corpus + "/jump_minlp.nl"), {"relax_integrality=1"},
       100, 199},
  };
  for (const auto& c : cases) {
    SolveRun run = solve_copy(c.model, c.words, c.env);
    EXPECT_EQ(run.process.status, 0) << c.name << "\n" << run.process.err;
    ASSERT_TRUE(run.sol) << c.name << "\n" << run.sol_text;
    EXPECT_GE(run.sol->solve_result_num, c.low) << c.name << ": " << run.sol->message.at(0);
    EXPECT_LE(run.sol->solve_result_num, c.high) << c.name << ": " << run.sol->message.at(0);
  }
  SolveRun relaxed = solve_file(Corpus + "/jump_minlp.nl", {"relax_integrality=1"});
  ASSERT_TRUE(relaxed.sol);
  EXPECT_NE(relaxed.sol->message.at(0).find("integrality relaxed"), std::string::npos);
}

TEST(NlSolveSolves, MaximisationAndObjectiveChoice) {
  SolveRun maximise = solve_copy(Maximise);
  ASSERT_TRUE(maximise.sol) << maximise.sol_text;
  EXPECT_NEAR(maximise.sol->primal_values.at(0), 2.0, 1e-6);
  EXPECT_NEAR(stated_objective(*maximise.sol), 0.0, 1e-9);
  // On a quadratic the exact Hessian, of the right sign, takes Newton there
  // in one step; the wrong sign still gets there, in dozens.
  EXPECT_LE(iterations_of(*maximise.sol), 2) << maximise.sol->message.at(0);

  SolveRun first = solve_copy(TwoObjectives);
  SolveRun second = solve_copy(TwoObjectives, {"objno=2"});
  SolveRun none = solve_copy(TwoObjectives, {"objno=0"});
  ASSERT_TRUE(first.sol && second.sol && none.sol);
  EXPECT_NEAR(first.sol->primal_values.at(0), 1.0, 1e-6);
  EXPECT_NEAR(second.sol->primal_values.at(0), 3.0, 1e-6);
  EXPECT_EQ(none.sol->solve_result_num, 0) << none.sol->message.at(0);
  EXPECT_NE(none.sol->message.at(0).find("Feasible Point Found"), std::string::npos);
}

// The point written is the driver's to check, whatever Ipopt reports.
TEST(NlSolveWrittenPoint, FinalIterateKeptWhereTheProjectionBreaksAnEquality) {
  // max x s.t. 1e6 x^2 = y, x in [0, 1]: Ipopt ends with x a little past 1
  // (its bound relaxation), where moving x back to 1 misses the equality by
  // 2e6 (x - 1), about 1.5e-2.
  std::string model = read_text_file(Continuous + "/bound_in_equality.nl");
  SolveRun run = solve_copy(model, {"print_level=0"});
  ASSERT_TRUE(run.sol) << run.sol_text;
  EXPECT_EQ(run.sol->solve_result_num, 0) << run.sol->message.at(0);
  ASSERT_EQ(run.sol->primal_values.size(), 2u);
  double x = run.sol->primal_values[0], y = run.sol->primal_values[1];
  EXPECT_GT(x, 1.0);
  EXPECT_LT(x - 1, 1e-7);
  EXPECT_LT(std::fabs(1e6 * x * x - y) / (1 + 1e6), 1e-9);
  EXPECT_NE(run.sol->message.at(0).find("moved into its bounds it would miss a constraint by 0.01"),
            std::string::npos)
      << run.sol->message.at(0);
  EXPECT_NEAR(stated_objective(*run.sol), x, 1e-9);

  // Asked for Ipopt's projection, which misses the equality by 1.5e-2, the
  // driver polishes it: the point it writes lies in its bounds and meets the
  // equality, and the message says what the projection missed by.
  for (std::string tolerance : {"constr_viol_tol=1e-4", "constr_viol_tol=0.1"}) {
    SolveRun projected =
        solve_copy(model, {"print_level=0", "honor_original_bounds=yes", tolerance});
    ASSERT_TRUE(projected.sol) << tolerance << "\n" << projected.sol_text;
    const std::string& message = projected.sol->message.at(0);
    EXPECT_EQ(projected.sol->solve_result_num, 0) << tolerance << ": " << message;
    double px = projected.sol->primal_values.at(0), py = projected.sol->primal_values.at(1);
    EXPECT_LE(px, 1.0) << tolerance;
    EXPECT_LT(std::fabs(1e6 * px * px - py), 1e-6) << tolerance << ": " << message;
    // The objective at the written point, not at Ipopt's iterate.
    EXPECT_NEAR(stated_objective(*projected.sol), px, 1e-9) << tolerance << ": " << message;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(message, m,
                                  std::regex(R"(; polished in \d+ iterations: the solver's point )"
                                             R"(missed by (\S+) )")))
        << tolerance << ": " << message;
    EXPECT_NEAR(std::stod(m[1]), 2e6 * (x - 1), 1e-3) << tolerance << ": " << message;
  }
}

TEST(NlSolveWrittenPoint, MoreEqualitiesThanFreeVariablesGetADecision) {
  // small5, from two writers: every constraint asks 0.5 z (x - y) = +-2 or
  // the like with x, y, z in [-1, 1], where |0.5 z (x - y)| <= 1. The point
  // of least violation takes x - y and z at their extremes.
  for (std::string name : {"small5.ampl.nl", "small5.pyomo.nl"}) {
    SolveRun run = solve_file(Corpus + "/" + name, {"print_level=0"});
    EXPECT_EQ(run.process.status, 0) << name << "\n" << run.process.err;
    ASSERT_TRUE(run.sol) << name << "\n" << run.sol_text;
    EXPECT_EQ(run.sol->solve_result_num, 210) << name << ": " << run.sol->message.at(0);
    EXPECT_NE(run.sol->message.at(0).find("Infeasible: the constraints cannot all hold"),
              std::string::npos)
        << run.sol->message.at(0);
    ASSERT_EQ(run.sol->primal_values.size(), 3u) << name;
    EXPECT_NEAR(std::fabs(run.sol->primal_values[0] - run.sol->primal_values[1]), 2, 1e-6) << name;
    EXPECT_NEAR(std::fabs(run.sol->primal_values[2]), 1, 1e-6) << name;
  }
  // min (x - 3)^2 + y^2 s.t. x + y = 2, x - y = 0, 2x = 2: three equalities
  // that hold together at (1, 1), objective 5.
  SolveRun consistent = solve_file(Continuous + "/overdetermined.nl", {"print_level=0"});
  ASSERT_TRUE(consistent.sol) << consistent.sol_text;
  EXPECT_EQ(consistent.sol->solve_result_num, 0) << consistent.sol->message.at(0);
  EXPECT_NEAR(consistent.sol->primal_values.at(0), 1, 1e-8);
  EXPECT_NEAR(consistent.sol->primal_values.at(1), 1, 1e-8);
  EXPECT_NEAR(stated_objective(*consistent.sol), 5, 1e-8);
  EXPECT_NE(consistent.sol->message.at(0).find("with elastic constraints"), std::string::npos);
  // slightly_inconsistent: x + y = 200000, x + 2y = 300000, 2x + y = 300002.
  // The least-squares point (1100014, 1099992) / 11 misses the first by
  // 6/11, which is 2.7e-6 relative to its bound: the absolute miss decides.
  SolveRun inconsistent = solve_file(Continuous + "/slightly_inconsistent.nl", {"print_level=0"});
  ASSERT_TRUE(inconsistent.sol) << inconsistent.sol_text;
  const std::string& line = inconsistent.sol->message.at(0);
  EXPECT_EQ(inconsistent.sol->solve_result_num, 210) << line;
  EXPECT_NE(line.find("Infeasible: the constraints cannot all hold"), std::string::npos) << line;
  EXPECT_NEAR(inconsistent.sol->primal_values.at(0), 1100014.0 / 11, 1e-4) << line;
  EXPECT_NEAR(inconsistent.sol->primal_values.at(1), 1099992.0 / 11, 1e-4) << line;
}

TEST(NlSolveRetries, ASecondAttemptAfterAFailure) {
  // expfitb needs 34 iterations with Ipopt's default monotone barrier
  // update and 16 with the adaptive one: held to 25, the first attempt
  // stops at the limit and the second solves it.
  SolveRun rescued = solve_file(Corpus + "/expfitb.nl", {"print_level=0", "max_iter=25"});
  ASSERT_TRUE(rescued.sol) << rescued.sol_text;
  EXPECT_EQ(rescued.sol->solve_result_num, 0) << rescued.sol->message.at(0);
  EXPECT_EQ(iterations_of(*rescued.sol), 16) << rescued.sol->message.at(0);
  EXPECT_NE(rescued.sol->message.at(0).find(
                "; the second attempt's answer (mu_strategy=adaptive): the first ended Maximum "
                "Number of Iterations Exceeded"),
            std::string::npos)
      << rescued.sol->message.at(0);
  // Under max_cpu_time the first attempt gets its share, 40 %, and the
  // second what the first left of the whole: Ipopt lists the option as each
  // attempt was given it.
  SolveRun timed = solve_file(Corpus + "/expfitb.nl", {"print_level=1", "max_iter=25",
                                                       "max_cpu_time=100", "print_user_options=yes"});
  ASSERT_TRUE(timed.sol) << timed.sol_text;
  EXPECT_EQ(timed.sol->solve_result_num, 0) << timed.sol->message.at(0);
  std::vector<double> budgets;
  const std::regex listed(R"(max_cpu_time = (\S+))");
  for (auto m = std::sregex_iterator(timed.process.out.begin(), timed.process.out.end(), listed);
       m != std::sregex_iterator(); ++m) {
    budgets.push_back(std::stod((*m)[1]));
  }
  ASSERT_EQ(budgets.size(), 2u) << timed.process.out;
  EXPECT_EQ(budgets[0], 40);
  EXPECT_LT(budgets[1], 100);
  EXPECT_GT(budgets[1], 100 - 30);
  // A user who chose the barrier update gets no second attempt.
  SolveRun chosen = solve_file(Corpus + "/expfitb.nl",
                               {"print_level=0", "max_iter=25", "mu_strategy=monotone"});
  ASSERT_TRUE(chosen.sol) << chosen.sol_text;
  EXPECT_EQ(chosen.sol->solve_result_num, 400) << chosen.sol->message.at(0);
  EXPECT_EQ(chosen.sol->message.at(0).find("attempt"), std::string::npos);
  // Both attempts failing: the first one's answer, and the second's end.
  SolveRun failed = solve_copy(Infeasible, {"print_level=0"});
  ASSERT_TRUE(failed.sol) << failed.sol_text;
  EXPECT_EQ(failed.sol->solve_result_num, 200) << failed.sol->message.at(0);
  EXPECT_NE(failed.sol->message.at(0).find("; a second attempt (mu_strategy=adaptive) ended "),
            std::string::npos)
      << failed.sol->message.at(0);
}

TEST(NlSolveOptions, AnyIpoptOptionByNameCheckedByIpopt) {
  std::string hs015 = read_text_file(Corpus + "/hs015.nl");
  const struct {
    std::vector<std::string> words;
    int solve_result_num;
    std::string message;  // in the result line, or in the error
  } cases[] = {
      {{"bound_push=0.1", "mu_init=0.01", "nlp_scaling_method=none", "linear_solver=mumps"}, 0,
       "Optimal Solution Found"},
      {{"maxit=3"}, 400, "Maximum Number of Iterations Exceeded; 3 iterations"},
      {{"max_iter=3", "max_iter=100"}, 0, "Optimal Solution Found"},
      {{"bound_push=abc"}, 506, "bad value 'abc' for option bound_push"},
      {{"max_iter=-1"}, 506, "bad value '-1' for option max_iter"},
      {{"max_iter=2.5"}, 506, "bad value '2.5' for option max_iter"},
      {{"mu_strategy=guess"}, 506, "bad value 'guess' for option mu_strategy"},
      {{"bound_pushh=0.1"}, 506, "unknown option 'bound_pushh'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = c.words;
    words.push_back("print_level=0");
    SolveRun run = solve_copy(hs015, words);
    std::string label = c.words.at(0);
    ASSERT_TRUE(run.sol) << label << "\n" << run.sol_text;
    EXPECT_EQ(run.sol->solve_result_num, c.solve_result_num) << label << ": "
                                                             << run.sol->message.at(0);
    EXPECT_NE(run.sol->message.at(0).find(c.message), std::string::npos)
        << label << ": " << run.sol->message.at(0);
    EXPECT_EQ(run.process.status, c.solve_result_num == 506 ? 1 : 0) << label;
  }
}

TEST(NlSolveCommandLine, QuietWhenAskedAndErrorsSaidOnce) {
  std::string rosenbrock = read_text_file(Examples + "/rosenbrock.nl");
  for (std::string quiet : {"print_level=0", "outlev=0"}) {
    SolveRun run = solve_copy(rosenbrock, {quiet});
    ASSERT_TRUE(run.sol) << run.sol_text;
    EXPECT_EQ(run.process.out, run.sol->message.at(0) + "\n") << quiet;
    EXPECT_EQ(run.process.err, "") << quiet;
  }
  SolveRun refused = solve_copy(rosenbrock, {"print_level=0", "max_iter=many"});
  EXPECT_EQ(refused.process.out, "");
  EXPECT_EQ(refused.process.err,
            "nl-solve: bad value 'many' for option max_iter (Maximum number of iterations.)\n");
  ASSERT_TRUE(refused.sol);
  EXPECT_EQ(refused.sol->message.at(0),
            "nl-solve 0.1.0: bad value 'many' for option max_iter (Maximum number of iterations.)");

  for (std::string help : {"-h", "--help"}) {
    ProcessResult shown = run_process(Solver, {Solver, help});
    EXPECT_EQ(shown.status, 0) << help;
    EXPECT_EQ(shown.out.rfind("Usage: nl-solve stub[.nl] [-AMPL] [name=value ...]\n", 0), 0u);
    EXPECT_NE(shown.out.find("relax_integrality=... "), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("any of Ipopt's options by name"), std::string::npos) << shown.out;
  }
}

TEST(NlSolveSuffixes, BoundMultipliersWritten) {
  // hs015's optimum (0.5, 2) has x0 at its upper bound 0.5 with multiplier
  // 1751 by hand: d/dx0 of the objective, -351, less 700 (the dual of
  // x0 x1 >= 1) times d/dx0 of x0 x1, 2. Written in AMPL's sign, the
  // gradient less J^T y: -1751. Neither variable has a lower bound.
  SolveRun run = solve_file(Corpus + "/hs015.nl", {"print_level=0"});
  ASSERT_TRUE(run.sol) << run.sol_text;
  ASSERT_EQ(run.sol->solve_result_num, 0) << run.sol->message.at(0);
  EXPECT_EQ(run.sol->suffix("ipopt_zL_out"), nullptr) << run.sol_text;
  const ReadSuffix* upper = run.sol->suffix("ipopt_zU_out");
  ASSERT_NE(upper, nullptr) << run.sol_text;
  EXPECT_EQ(upper->kind, 4);
  ASSERT_EQ(upper->values.size(), 1u) << run.sol_text;
  EXPECT_NEAR(upper->values.at(0), -1751, 1751 * 1e-6);

  // A maximisation: max x with x <= 1 inside 1e6 x^2 = y. The gradient, 1,
  // less J^T y, 0 (y is free, so its dual is 0), is the multiplier of x <= 1.
  SolveRun max = solve_copy(read_text_file(Continuous + "/bound_in_equality.nl"),
                            {"print_level=0"});
  ASSERT_TRUE(max.sol) << max.sol_text;
  const ReadSuffix* max_upper = max.sol->suffix("ipopt_zU_out");
  ASSERT_NE(max_upper, nullptr) << max.sol_text;
  EXPECT_NEAR(max_upper->values.at(0), 1, 1e-6);
}

TEST(NlSolveSuffixes, WarmStartFromASolvesOwnMultipliers) {
  // hs015 started at its optimum (0.5, 2), cold, then warm: with the duals
  // and the bound multipliers that solve wrote, sent back as the d segment
  // and ipopt_zU_in.
  std::string hs015 = read_text_file(Corpus + "/hs015.nl");
  std::string at_optimum = "x2\n0 0.5\n1 2\n";
  std::string cold_model = std::regex_replace(hs015, std::regex("x2\n0 -2\n1 1\n"), at_optimum);
  SolveRun cold = solve_copy(cold_model, {"print_level=0"});
  ASSERT_TRUE(cold.sol) << cold.sol_text;
  ASSERT_EQ(cold.sol->solve_result_num, 0) << cold.sol->message.at(0);
  ASSERT_EQ(cold.sol->dual_values.size(), 2u);
  const ReadSuffix* upper = cold.sol->suffix("ipopt_zU_out");
  ASSERT_TRUE(upper != nullptr && upper->values.count(0) == 1) << cold.sol_text;
  char multipliers[160];
  std::snprintf(multipliers, sizeof multipliers, "d2\n0 %.17g\n1 %.17g\nS4 1 ipopt_zU_in\n0 %.17g\n",
                cold.sol->dual_values[0], cold.sol->dual_values[1], upper->values.at(0));
  std::string warm_model =
      std::regex_replace(hs015, std::regex("x2\n0 -2\n1 1\n"), at_optimum + multipliers);
  SolveRun warm = solve_copy(warm_model, {"print_level=0", "warm_start_init_point=yes"});
  ASSERT_TRUE(warm.sol) << warm.sol_text;
  EXPECT_EQ(warm.sol->solve_result_num, 0) << warm.sol->message.at(0);
  EXPECT_LT(iterations_of(*warm.sol), iterations_of(*cold.sol))
      << warm.sol->message.at(0) << " against " << cold.sol->message.at(0);
  // The multiplier with its sign turned, as a reader that took it for
  // Ipopt's own would send it, starts the solve from the wrong side.
  std::string flipped = std::regex_replace(warm_model, std::regex("ipopt_zU_in\n0 -"),
                                           "ipopt_zU_in\n0 ");
  ASSERT_NE(flipped, warm_model);
  SolveRun wrong = solve_copy(flipped, {"print_level=0", "warm_start_init_point=yes"});
  ASSERT_TRUE(wrong.sol) << wrong.sol_text;
  EXPECT_GT(iterations_of(*wrong.sol), iterations_of(*warm.sol)) << wrong.sol->message.at(0);
  // Without warm_start_init_point the multipliers are not read.
  SolveRun ignored = solve_copy(warm_model, {"print_level=0"});
  ASSERT_TRUE(ignored.sol) << ignored.sol_text;
  EXPECT_EQ(iterations_of(*ignored.sol), iterations_of(*cold.sol));
}

TEST(NlSolveOptions, AmplsCommonWords) {
  TempDir dir;
  dir.write("plant.nl", read_text_file(Examples + "/rosenbrock.nl"));
  auto run = [&](std::vector<std::string> words) {
    std::filesystem::remove(dir.file("plant.sol"));
    std::vector<std::string> args = {Solver, "plant", "print_level=0"};
    args.insert(args.end(), words.begin(), words.end());
    return run_process(Solver, args, ProcessOptions{dir.path(), {{"nl_solve_options", std::nullopt}}, ""});
  };
  // Without -AMPL: the message line, and stub.sol only when wantsol asks.
  ProcessResult plain = run({});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.rfind("nl-solve 0.1.0: Optimal Solution Found; ", 0), 0u) << plain.out;
  EXPECT_FALSE(std::filesystem::exists(dir.file("plant.sol")));
  ProcessResult written = run({"wantsol=1"});
  EXPECT_TRUE(std::filesystem::exists(dir.file("plant.sol")));
  std::optional<ReadSol> sol = read_sol_text(read_text_file(dir.file("plant.sol")));
  ASSERT_TRUE(sol);
  EXPECT_EQ(written.out, sol->message.at(0) + "\n");
  // 2 and 4 print the values, 8 keeps the message line back.
  ProcessResult values = run({"wantsol=14"});
  EXPECT_FALSE(std::filesystem::exists(dir.file("plant.sol")));
  EXPECT_EQ(values.out.find("nl-solve 0.1.0: "), std::string::npos) << values.out;
  EXPECT_TRUE(std::regex_match(values.out, std::regex("primal values:\n  0 (1|0.9999999+)\n"
                                                       "  1 (1|0.9999999+)\ndual values:\n")))
      << values.out;  // Rosenbrock's optimum (1, 1); no constraints, no duals
  // The bare word version, timing=1 and maxit.
  ProcessResult timed = run({"version", "timing=1", "maxit=5"});
  EXPECT_EQ(timed.out.rfind("nl-solve 0.1.0 (Ipopt 3.11.9, Bonmin 1.8.9)\n", 0), 0u) << timed.out;
  EXPECT_NE(timed.out.find("Maximum Number of Iterations Exceeded; 5 iterations"), std::string::npos)
      << timed.out;
  EXPECT_TRUE(std::regex_search(timed.out, std::regex(R"(\nTimes \(seconds\): read [0-9.e-]+, )"
                                                      R"(solve [0-9.e-]+, write [0-9.e-]+\n$)")))
      << timed.out;
  ProcessResult bad = run({"wantsol=16"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("bad value '16' for option wantsol"), std::string::npos) << bad.err;
}

// min sum x_i^2 over n free variables subject to the equalities given,
// each over the variables it names, with coefficient 1 and right side 1.
std::string sum_of_squares_subject_to(int n, const std::vector<std::vector<int>>& rows) {
  int entries = 0;
  std::vector<int> column_counts(n, 0);
  for (const std::vector<int>& row : rows) {
    entries += static_cast<int>(row.size());
    for (int j : row) ++column_counts[j];
  }
  std::ostringstream nl;
  nl << "g3 1 1 0\t# hand-written\n " << n << " " << rows.size() << " 1 0 " << rows.size()
     << "\n 0 1\n 0 0\n 0 " << n << " 0\n 0 0 0 1\n 0 0 0 0 0\n " << entries
     << " 0\n 0 0\n 0 0 0 0 0\n";
  for (std::size_t i = 0; i < rows.size(); ++i) nl << "C" << i << "\nn0\n";
  nl << "O0 0\no54\n" << n << "\n";
  for (int j = 0; j < n; ++j) nl << "o5\nv" << j << "\nn2\n";
  nl << "r\n";
  for (std::size_t i = 0; i < rows.size(); ++i) nl << "4 1\n";
  nl << "b\n";
  for (int j = 0; j < n; ++j) nl << "3\n";
  nl << "k" << n - 1 << "\n";
  int total = 0;
  for (int j = 0; j + 1 < n; ++j) nl << (total += column_counts[j]) << "\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    nl << "J" << i << " " << rows[i].size() << "\n";
    for (int j : rows[i]) nl << j << " 1\n";
  }
  return nl.str();
}

TEST(NlSolveOptions, OrderingChosenFromTheKktMatrixAndNamed) {
  // 5000 variables: one equality over all of them (a dense row of a KKT
  // matrix of order 5001), or 2500 over two each (order 7500, sparse).
  std::vector<int> all(5000);
  for (int j = 0; j < 5000; ++j) all[j] = j;
  std::vector<std::vector<int>> pairs;
  for (int j = 0; j < 5000; j += 2) pairs.push_back({j, j + 1});
  const std::string dense = sum_of_squares_subject_to(5000, {all});
  const std::string sparse = sum_of_squares_subject_to(5000, pairs);
  const struct {
    std::string what;
    const std::string& model;
    std::vector<std::string> words;
    std::string ordering;
  } cases[] = {
      {"a dense row", dense, {}, "Ordering: QAMD (mumps_pivot_order=6): a constraint's row of 5000 entries"},
      {"sparse", sparse, {}, "Ordering: SCOTCH (mumps_pivot_order=3): no dense row in the KKT matrix of order 7500"},
      {"the user's", dense, {"mumps_pivot_order=0"},
       "Ordering: the user's (mumps_pivot_order=0): mumps_pivot_order=0"},
      {"small", read_text_file(Examples + "/rosenbrock.nl"), {},
       "Ordering: MUMPS's own (mumps_pivot_order=7): the KKT matrix of order 2 is small"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = {"print_level=0", "timing=1"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    SolveRun run = solve_copy(c.model, words);
    ASSERT_TRUE(run.sol) << c.what << ": " << run.process.out << run.process.err;
    EXPECT_EQ(run.sol->solve_result_num, 0) << c.what << ": " << run.sol->message.at(0);
    EXPECT_EQ(run.process.out.rfind(c.ordering, 0), 0u) << c.what << ": " << run.process.out;
  }
}

TEST(NlSolveOptions, TimingNamesTheBlas) {
  // Debian's alternatives for libblas.so.3, each put first on the loader's
  // path. The threaded OpenBLAS (libopenblas0-pthread, which the scripts do
  // not install) is held to one thread where it is there.
  const std::string lib = "/usr/lib/x86_64-linux-gnu/";
  const struct {
    std::string folder, blas;
    bool installed_by_the_scripts;
  } cases[] = {
      {"blas", "BLAS: reference BLAS, " + lib + "blas/libblas.so.3", true},
      {"openblas-serial", "BLAS: OpenBLAS 0.3.21 (serial), " + lib + "openblas-serial/libblas.so.3",
       true},
      {"openblas-pthread",
       "BLAS: OpenBLAS 0.3.21 (threads, 1 thread), " + lib + "openblas-pthread/libblas.so.3", false},
  };
  std::string rosenbrock = read_text_file(Examples + "/rosenbrock.nl");
  for (const auto& c : cases) {
    if (!std::filesystem::exists(lib + c.folder)) {
      if (c.installed_by_the_scripts) {
        ADD_FAILURE() << lib + c.folder << " is missing: scripts/install-packages.sh brings it";
      }
      continue;
    }
    SolveRun run = solve_copy(rosenbrock, {"print_level=0", "timing=1"},
                              {{"LD_LIBRARY_PATH", lib + c.folder}});
    EXPECT_NE(run.process.out.find("\n" + c.blas), std::string::npos) << c.folder << ": "
                                                                     << run.process.out;
  }
}

TEST(NlSolveOptions, CommandLineWinsOverEnvironment) {
  std::string rosenbrock = read_text_file(Examples + "/rosenbrock.nl");
  SolveRun limited = solve_copy(rosenbrock, {}, {{"nl_solve_options", "max_iter=2 print_level=0"}});
  SolveRun freed = solve_copy(rosenbrock, {"max_iter=500"}, {{"nl_solve_options", "max_iter=2"}});
  ASSERT_TRUE(limited.sol && freed.sol);
  EXPECT_EQ(limited.sol->solve_result_num, 400);
  EXPECT_EQ(freed.sol->solve_result_num, 0);
  SolveRun lbfgs = solve_copy(rosenbrock, {"hessian_approximation=limited-memory", "tol=1e-10"});
  ASSERT_TRUE(lbfgs.sol);
  EXPECT_EQ(lbfgs.sol->solve_result_num, 0) << lbfgs.sol->message.at(0);
  EXPECT_NEAR(lbfgs.sol->primal_values.at(0), 1.0, 1e-5);
}

TEST(NlSolveBadInput, MessageAndFailureSolution) {
  std::string rosenbrock = read_text_file(Examples + "/rosenbrock.nl");
  std::string hs015 = read_text_file(Corpus + "/hs015.nl");
  const struct {
    std::string name, model;
    std::vector<std::string> words;
    std::string message;
    int solve_result_num;
  } cases[] = {
      {"unknown option", rosenbrock, {"max_iterations=5"}, "unknown option 'max_iterations'", 506},
      {"bad value", rosenbrock, {"max_iter=many"}, "bad value 'many' for option max_iter", 506},
      {"bad choice", rosenbrock, {"hessian_approximation=guess"}, "bad value 'guess'", 506},
      {"objno past the last", rosenbrock, {"objno=2"}, "objno=2 but the model has 1 objectives",
       506},
      {"truncated", hs015.substr(0, hs015.size() / 2), {}, "cannot read stub.nl: ", 507},
      {"unknown operator", header(1, 0, 1, 0, 1, 0, 1, 0, 0, 1) + "O0 0\no99\nv0\n", {},
       "cannot read stub.nl: ", 507},
      {"imported function", header(1, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1) + "F0 0 -1 myfunc\n", {},
       "myfunc", 507},
      {"bad algorithm", rosenbrock, {"algorithm=B-XX"}, "bad value 'B-XX' for option algorithm",
       506},
      {"withheld algorithm", rosenbrock, {"algorithm=B-QG"},
       "bad value 'B-QG' for option algorithm", 506},
      {"integer tolerance past one half", rosenbrock, {"integer_tolerance=0.5"},
       "bad value '0.5' for option integer_tolerance", 506},
      {"relax_integrality not 0 or 1", rosenbrock, {"relax_integrality=2"},
       "bad value '2' for option relax_integrality", 506},
      {"SOS constraints", header(2, 0, 1, 0, 1, 0, 1, 0, 0, 1) +
                              "O0 0\no5\nv0\nn2\nS0 2 sosno\n0 1\n1 1\nS4 2 ref\n0 1\n1 2\n"
                              "b\n3\n3\nk1\n0\nG0 1\n0 0\n",
       {}, "SOS constraints (the sosno and ref suffixes) are not supported", 508},
  };
  for (const auto& c : cases) {
    SolveRun run = solve_copy(c.model, c.words);
    EXPECT_EQ(run.process.status, 1) << c.name;
    EXPECT_NE(run.process.err.find(c.message), std::string::npos) << c.name << "\n"
                                                                  << run.process.err;
    ASSERT_TRUE(run.sol) << c.name << "\n" << run.sol_text;
    EXPECT_EQ(run.sol->solve_result_num, c.solve_result_num) << c.name;
    EXPECT_NE(run.sol->message.at(0).find(c.message), std::string::npos) << c.name;
  }
}

TEST(NlSolveCommandLine, UsageVersionAndStubForms) {
  ProcessResult alone = run_process(Solver, {Solver});
  EXPECT_EQ(alone.status, 1);
  EXPECT_EQ(alone.err, "Usage: nl-solve stub[.nl] [-AMPL] [name=value ...]\n");
  ProcessResult version = run_process(Solver, {Solver, "-v"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "nl-solve 0.1.0 (Ipopt 3.11.9, Bonmin 1.8.9)\n");

  TempDir dir;
  dir.write("plant.nl", read_text_file(Examples + "/rosenbrock.nl"));
  ProcessResult with_extension =
      run_process(Solver, {Solver, dir.file("plant.nl"), "-AMPL", "print_level=0"});
  EXPECT_EQ(with_extension.status, 0) << with_extension.err;
  EXPECT_TRUE(std::filesystem::exists(dir.file("plant.sol")));
  ProcessResult missing = run_process(Solver, {Solver, dir.file("absent"), "-AMPL"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
}

}  // namespace
