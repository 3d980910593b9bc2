// nl-solve stopped by SIGTERM or SIGINT in the middle of a long
// factorisation: the stop watch writes Ipopt's latest iterate without
// waiting for Ipopt, or leaves the answer to Ipopt's own stop when Ipopt
// ends its iteration within stop_wait; either way one answer, written once.
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "solver/backend/point_check.h"
#include "solver/driver/last_words.h"
#include "solver/driver/report.h"
#include "solver/driver/stop_answer.h"
#include "solver/driver/stop_signal.h"
#include "tests/solver/dense_model.h"
#include "tests/solver/loaded_model.h"
#include "tests/solver/sol_reader.h"
#include "tests/solver/solve_run.h"
#include "tests/support/background_process.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int Variables = 1500;

// Ipopt's line of an iteration: "   1  4.2883702e+03 ...": its objective.
std::optional<double> iteration_objective(const std::string& line, int iteration) {
  std::smatch m;
  if (!std::regex_search(line, m, std::regex("^ *([0-9]+)r? +(\\S+) ")) ||
      std::stoi(m[1]) != iteration) {
    return std::nullopt;
  }
  return std::stod(m[2]);
}

TEST(NlSolveStopAnswer, APointMidFactorisationWrittenOnce) {
  const std::string model = dense_hessian_nl(Variables);
  std::unique_ptr<LoadedModel> loaded = load_model_text(model);
  ASSERT_TRUE(loaded);
  solver::Problem problem = solver::problem_of(loaded->model, loaded->tape);
  const std::string watch_words =
      "; Ipopt's latest iterate: SIGTERM came while Ipopt computed its next step";
  const struct {
    std::string wait;  // stop_wait=...
    int signal_number;
    bool by_watch;  // the watch writes the answer; else Ipopt's own stop
  } cases[] = {
      // No wait: the watch writes iteration 1's point while Ipopt still
      // factorises iteration 1's matrix.
      {"stop_wait=0", SIGTERM, true},
      // A wait longer than the factorisation: Ipopt stops at iteration 2
      // and the driver writes that point; the watch writes nothing.
      {"stop_wait=600", SIGINT, false},
      {"stop_wait=600", SIGTERM, false},
  };
  for (const auto& c : cases) {
    std::string label = c.wait + " " + (c.signal_number == SIGTERM ? "SIGTERM" : "SIGINT");
    TempDir dir;
    dir.write("stub.nl", model);
    BackgroundProcess solver(NL_SOLVE_PATH, {NL_SOLVE_PATH, "stub", "-AMPL", c.wait},
                             ProcessOptions{dir.path(), {{"nl_solve_options", std::nullopt}}, ""});
    std::optional<double> first_step;
    while (!first_step) {
      std::optional<std::string> line = solver.read_line(120000);
      ASSERT_TRUE(line) << label << ": no line of iteration 1";
      first_step = iteration_objective(*line, 1);
    }
    solver.send_signal(c.signal_number);
    std::vector<std::string> answers;
    bool ipopt_ended = false;
    while (std::optional<std::string> line = solver.read_line(120000)) {
      if (line->rfind("nl-solve ", 0) == 0) answers.push_back(*line);
      if (line->rfind("EXIT:", 0) == 0) ipopt_ended = true;
    }
    EXPECT_EQ(solver.wait_for_exit(), 0) << label;
    EXPECT_EQ(ipopt_ended, !c.by_watch) << label;
    EXPECT_EQ(file_names_in(dir.path()), (std::vector<std::string>{"stub.nl", "stub.sol"}))
        << label;

    std::optional<ReadSol> sol = read_sol_text(read_text_file(dir.file("stub.sol")));
    ASSERT_TRUE(sol) << label;
    const std::string& line = sol->message.at(0);
    EXPECT_EQ(answers, std::vector<std::string>{line}) << label;
    EXPECT_EQ(sol->solve_result_num, 402) << label << ": " << line;
    std::string pattern = std::string("nl-solve 0\\.1\\.0: Stopped on request; ") +
                          (c.by_watch ? "1" : "2") +
                          " iterations, objective \\S+; largest violation 0 \\(relative 0\\)";
    EXPECT_TRUE(std::regex_match(line, std::regex(pattern + (c.by_watch ? watch_words : ""))))
        << label << ": " << line;
    ASSERT_EQ(sol->primal_values.size(), static_cast<std::size_t>(Variables)) << label;
    double stated = stated_objective(*sol);
    EXPECT_TRUE(near_relative(solver::objective_at(problem, sol->primal_values), stated, 1e-9))
        << label << ": " << line;
    // Ipopt prints 8 significant digits of the objective.
    if (c.by_watch) {
      EXPECT_TRUE(near_relative(stated, *first_step, 1e-7)) << label << ": " << line;
    } else {
      EXPECT_LT(stated, *first_step) << label << ": " << line;
    }
  }
}

// The first line of a .sol file.
std::string message_of(const std::string& path) {
  std::string text = read_text_file(path);
  return text.substr(0, text.find('\n'));
}

// The watch's answer to a stop: "by the watch", exit status 7. Slow, so
// that a solve that does not wait for it writes first.
solver::StopAnswer slow_watch_answer(const solver::Invocation& call) {
  return [&call] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return solver::report(call, nullptr, "by the watch", 402) ? 7 : 8;
  };
}

// In a child process: starts the watch with that answer and a stop, and
// returns once the watch has claimed the answer.
void stop_claimed_by_the_watch(const solver::Invocation& call) {
  solver::catch_stop_signals();
  solver::start_stop_watch(0);
  solver::set_stop_answer(slow_watch_answer(call));
  std::raise(SIGTERM);
  while (!solver::stop_watch_answers_elsewhere()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A stop answered by the watch and by the solve in either order, in a
// child process each: whichever claims the answer first writes it, and the
// other neither writes nor ends the process.
TEST(NlSolveStopAnswerDeathTest, TheFirstToClaimTheAnswerWritesIt) {
  using namespace std::chrono_literals;
  TempDir dir;
  solver::Invocation call;
  call.stub = dir.file("stub");
  call.ampl = true;
  EXPECT_EXIT(
      {
        stop_claimed_by_the_watch(call);
        solver::report(call, nullptr, "by the solve", 0);
        std::_Exit(0);
      },
      testing::ExitedWithCode(7), "");
  EXPECT_EQ(message_of(dir.file("stub.sol")), "by the watch");
  EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"stub.sol"});
  EXPECT_EXIT(
      {
        solver::catch_stop_signals();
        solver::start_stop_watch(0);
        solver::set_stop_answer(slow_watch_answer(call));
        solver::report(call, nullptr, "by the solve", 0);
        std::raise(SIGTERM);
        // Time for a watch that did not defer to end the process.
        std::this_thread::sleep_for(500ms);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(message_of(dir.file("stub.sol")), "by the solve");
  EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"stub.sol"});
}

// A crash once the answer is claimed writes no 552 over it: after the
// solve's answer the process ends at once; while the watch writes, the
// crash waits for the watch to end the process.
TEST(NlSolveStopAnswerDeathTest, ACrashLeavesAClaimedAnswerAlone) {
  TempDir dir;
  solver::Invocation call;
  call.stub = dir.file("stub");
  call.ampl = true;
  const std::string crash_text = "crashed\n";
  EXPECT_EXIT(
      {
        solver::arm_last_words(dir.file("stub.sol"), crash_text, "nl-solve: crashed");
        solver::report(call, nullptr, "by the solve", 0);
        std::raise(SIGSEGV);
      },
      testing::ExitedWithCode(1), "nl-solve: crashed");
  EXPECT_EQ(message_of(dir.file("stub.sol")), "by the solve");
  EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"stub.sol"});
  EXPECT_EXIT(
      {
        stop_claimed_by_the_watch(call);
        solver::arm_last_words(dir.file("stub.sol"), crash_text, "nl-solve: crashed");
        std::raise(SIGSEGV);
      },
      testing::ExitedWithCode(7), "nl-solve: crashed");
  EXPECT_EQ(message_of(dir.file("stub.sol")), "by the watch");
  EXPECT_EQ(file_names_in(dir.path()), std::vector<std::string>{"stub.sol"});
}

}  // namespace
