/*
 * Tests the two ways a model is answered. solve_builtin, used when no solver is configured,
 * returns a solution that only reports the model's sizes. solve_with_command runs a solver program
 * on the model in a scratch directory and returns the stub.sol it writes. When that solver fails,
 * it returns the service's own solution naming the cause. parse_own_solution reads that own layout
 * back, so message, options, counts and solve_result_num are checked one by one.
 */
#include "service/backend.h"

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "service/solution.h"
#include "tests/support/temp_dir.h"

namespace service {

namespace {

// check_nl_header accepts this text, and the expected messages show it has 4 variables, 3
// constraints and 1 objective.
const std::string Model = "g3 1 1 0\t# problem t\n 4 3 1 0 0\n 0 0\n 0 0\n 0 0 0\n";

NlSummary summary_of(const std::string& model) {
  NlSummary summary;
  std::string error;
  EXPECT_TRUE(check_nl_header(model, &summary, &error)) << error;
  return summary;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The pieces of a solution file the service writes itself: message, option
// words, the four counts, and the solve_result_num.
struct OwnSolution {
  std::string message;
  std::vector<std::string> options;
  std::vector<std::string> counts;
  int solve_result_num = -1;
};

// Expects a message, a blank line, "Options", an option count, that many option lines, four count
// lines and "objno 0 N". Any mismatch leaves solve_result_num at -1, so a test fails instead of
// reading the wrong lines.
OwnSolution parse_own_solution(const std::string& text) {
  std::vector<std::string> lines = lines_of(text);
  OwnSolution got;
  if (lines.size() < 4 || lines[1] != "" || lines[2] != "Options") return got;
  got.message = lines[0];
  std::size_t count = std::stoul(lines[3]);
  // With 3 options the file must have 4 + 3 + 4 + 1 = 12 lines.
  if (lines.size() != 4 + count + 4 + 1) return got;
  got.options.assign(lines.begin() + 4, lines.begin() + 4 + static_cast<long>(count));
  got.counts.assign(lines.begin() + 4 + static_cast<long>(count), lines.end() - 1);
  std::istringstream last(lines.back());
  std::string word;
  int objno = -1;
  if (last >> word >> objno >> got.solve_result_num && word == "objno" && objno == 0) {
    return got;
  }
  got.solve_result_num = -1;
  return got;
}

TEST(ServiceBackend, BuiltInSaysNothingWasSolved) {
  struct Case {
    std::string model;
    std::string want_message;
    std::vector<std::string> want_options;
    std::vector<std::string> want_counts;
  } cases[] = {
      {Model,
       "solve-service: no solver is configured; the model has 4 variables, 3 constraints, "
       "1 objectives",
       {"1", "1", "0"},
       {"3", "0", "4", "0"}},
      {"g2 0 3\n 12 0 2 0 0\n 0 0\n 0 0\n 0 0 0\n",
       "solve-service: no solver is configured; the model has 12 variables, 0 constraints, "
       "2 objectives",
       {"1", "1", "0"},
       {"0", "0", "12", "0"}},
  };
  // The counts are the constraints, 0, the variables and 0, giving "3 0 4 0" and "0 0 12 0" for
  // these models.
  for (const Case& c : cases) {
    SolveOutcome outcome = solve_builtin(summary_of(c.model));
    OwnSolution got = parse_own_solution(outcome.solution);
    EXPECT_EQ(got.message, c.want_message) << outcome.solution;
    EXPECT_EQ(got.options, c.want_options) << outcome.solution;
    EXPECT_EQ(got.counts, c.want_counts) << outcome.solution;
    EXPECT_EQ(got.solve_result_num, ResultNoSolver) << outcome.solution;
    EXPECT_EQ(outcome.status_word, "nosolver");
  }
  // The code must fall in the 500 to 599 range.
  EXPECT_GE(ResultNoSolver, 500);
  EXPECT_LE(ResultNoSolver, 599);
}

class ServiceSolverCommand : public ::testing::Test {
 protected:
  std::string script(const std::string& name, const std::string& body) {
    std::string path = dir.file(name);
    write_test_file(path, "#!/bin/sh\n" + body, true);
    return path;
  }
  SolveOutcome run(const std::string& program, int time_limit = 30) {
    // The argument list is the program and "opt=1". The expected output shows the service appends
    // "stub -AMPL".
    return solve_with_command(SolverCommand{{program, "opt=1"}, time_limit}, Model,
                              summary_of(Model));
  }
  TempDir dir;
};

TEST_F(ServiceSolverCommand, ReturnsTheStubSolTheSolverWrites) {
  // The solver records its arguments, its model and its directory.
  std::string solver = script("solver.sh",
                              "pwd > '" + dir.file("where") + "'\n"
                              "{ echo \"args: $*\"; cat \"$2.nl\"; } > \"$2.sol\"\n");
  SolveOutcome outcome = run(solver);
  EXPECT_EQ(outcome.status_word, "solved");
  // $2 is "stub", so the model is read from stub.nl and the answer written to stub.sol, both
  // relative to the solver's working directory.
  EXPECT_EQ(outcome.solution, "args: opt=1 stub -AMPL\n" + Model);
  std::string scratch = read_text_file(dir.file("where"));
  ASSERT_FALSE(scratch.empty());
  scratch.pop_back();
  // The solver ran in a scratch directory apart from the test's, and that directory is gone once
  // the call returns.
  EXPECT_NE(scratch, dir.path());
  EXPECT_FALSE(std::filesystem::exists(scratch)) << scratch;
}

TEST_F(ServiceSolverCommand, FailuresGiveAnHonestFailureSolution) {
  struct Case {
    const char* name;
    std::string program;
    int want;
    std::string want_in_message;
  } cases[] = {
      {"exits non-zero", script("fails.sh", "echo early > stub.sol\nexit 3\n"),
       ResultSolverFailed, "exited with status 3"},
      {"killed", script("killed.sh", "kill -9 $$\n"), ResultSolverFailed, "signal 9"},
      {"no stub.sol", script("silent.sh", "exit 0\n"), ResultNoSolutionFile, "no stub.sol"},
      {"missing program", dir.file("no-such-solver"), ResultSolverNotStarted,
       "could not be started"},
  };
  // The script that exits with status 3 still writes a stub.sol, yet the result is a failure
  // solution. Every failure keeps the model's counts.
  for (const Case& c : cases) {
    SolveOutcome outcome = run(c.program);
    OwnSolution got = parse_own_solution(outcome.solution);
    EXPECT_EQ(outcome.status_word, "failed") << c.name;
    EXPECT_EQ(got.solve_result_num, c.want) << c.name << "\n" << outcome.solution;
    EXPECT_NE(got.message.find(c.want_in_message), std::string::npos) << got.message;
    EXPECT_EQ(got.counts, (std::vector<std::string>{"3", "0", "4", "0"})) << c.name;
  }
}

TEST_F(ServiceSolverCommand, TimeLimitStopsTheSolver) {
  std::string solver = script("sleeper.sh", "sleep 30\necho late > stub.sol\n");
  // A limit of 1 second against a 30 second sleep, so the solver is stopped before it can write
  // stub.sol.
  SolveOutcome outcome = run(solver, 1);
  OwnSolution got = parse_own_solution(outcome.solution);
  EXPECT_EQ(outcome.status_word, "failed");
  EXPECT_EQ(got.solve_result_num, ResultSolverTimedOut) << outcome.solution;
  EXPECT_NE(got.message.find("time limit of 1 seconds"), std::string::npos) << got.message;
}

}  // namespace

}  // namespace service
