#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service/nl_header.h"

namespace service {

// What answers an accepted model. Two backends:
// - built-in (no solver configured): a solution file that solves nothing and
//   says so; see solve_builtin.
// - solver command: runs "PROGRAM [ARGS...] stub -AMPL" on the model as
//   stub.nl in a fresh scratch directory and returns the stub.sol it writes.

struct SolveOutcome {
  std::string solution;     // .sol text to return to the client
  std::string status_word;  // for the job header: "nosolver", "solved" or "failed"
  std::string detail;       // one line for the service log
};

struct SolverCommand {
  std::vector<std::string> argv;  // PROGRAM and its own ARGS; empty = built-in
  int time_limit_seconds = 60;
};

constexpr int DefaultTimeLimitSeconds = 60;

// A solution file whose first line is "solve-service: no solver is
// configured; the model has N variables, M constraints, K objectives", with
// no values and solve_result_num ResultNoSolver (500).
SolveOutcome solve_builtin(const NlSummary& model);

// Runs the solver command (fork and exec, no shell) in a new scratch
// directory under the system temporary directory, with stdin from /dev/null
// and its output in a log file there, killing its process group at the time
// limit. Returns stub.sol when the solver exits with status 0 and leaves
// one; otherwise a failure solution saying what happened (not started,
// exited abnormally, timed out, no stub.sol). The directory is removed.
SolveOutcome solve_with_command(const SolverCommand& command, std::string_view model_text,
                                const NlSummary& model);

// solve_with_command when command.argv is not empty, else solve_builtin.
SolveOutcome solve_model(const SolverCommand& command, std::string_view model_text,
                         const NlSummary& model);

}  // namespace service
