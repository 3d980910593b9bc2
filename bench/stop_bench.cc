// nl-solve stopped by SIGTERM: the seconds from the signal to the end of the
// process with its answer in stub.sol, side by side in one run:
//   - a continuous model in the middle of a factorisation (the dense
//     Hessian of tests/solver/dense_model.h, signalled as Ipopt begins its
//     second iteration), with the default stop_wait, where the stop watch
//     writes Ipopt's latest iterate, and with stop_wait=600, where the
//     answer waits for the factorisation to end and Ipopt to stop;
//   - an integer search (tests/data/minlp/endless_search.nl, which never
//     closes its gap), signalled after 2 s.
//
//   stop_bench [--variables N]   the dense model's size, default 2500
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/solver/dense_model.h"
#include "tests/solver/sol_reader.h"
#include "tests/support/background_process.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string Solver = NL_SOLVE_PATH;
const std::string Models = SOLVE_MINLP_MODELS;

struct Stopped {
  double seconds = -1;  // from the signal to the end of the process
  int status = -1;      // the exit status
  std::string message;  // stub.sol's first line
  int solve_result_num = -1;
};

// Whether line is Ipopt's line of iteration 1 ("   1  4.28e+03 ...").
bool is_iteration_one(const std::string& line) {
  std::size_t at = line.find_first_not_of(' ');
  return at != std::string::npos && line.compare(at, 2, "1 ") == 0 && at >= 2;
}

// Runs nl-solve on model with words, signals it when ready() says so of a
// line of its output (or after wait_seconds when ready is null), and times
// the answer.
Stopped stop_run(const std::string& model, const std::vector<std::string>& words,
                 bool (*ready)(const std::string&), double wait_seconds) {
  TempDir dir;
  dir.write("stub.nl", model);
  std::vector<std::string> args = {Solver, "stub", "-AMPL"};
  args.insert(args.end(), words.begin(), words.end());
  BackgroundProcess solver(Solver, args,
                           ProcessOptions{dir.path(), {{"nl_solve_options", std::nullopt}}, ""});
  Stopped stopped;
  if (ready != nullptr) {
    std::optional<std::string> line;
    do {
      line = solver.read_line(600000);
    } while (line && !ready(*line));
    if (!line) return stopped;
  } else {
    std::this_thread::sleep_for(std::chrono::duration<double>(wait_seconds));
  }
  Clock::time_point signalled = Clock::now();
  solver.send_signal(SIGTERM);
  while (solver.read_line(600000)) {
  }
  stopped.status = solver.wait_for_exit();
  stopped.seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
  std::optional<ReadSol> sol = read_sol_text(read_text_file(dir.file("stub.sol")));
  if (sol && !sol->message.empty()) {
    stopped.message = sol->message[0];
    stopped.solve_result_num = sol->solve_result_num;
  }
  return stopped;
}

void print_stopped(const char* what, const Stopped& s) {
  std::printf("  %-34s %7.3f s  exit %d, %d: %s\n", what, s.seconds, s.status,
              s.solve_result_num, s.message.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int variables = 2500;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--variables") variables = std::atoi(argv[i + 1]);
  }
  std::string dense = dense_hessian_nl(variables);
  std::printf("SIGTERM to the answer (seconds from the signal to the end of nl-solve)\n");
  std::printf("dense Hessian, n = %d, signalled as Ipopt factorises iteration 1's matrix:\n",
              variables);
  Stopped watch = stop_run(dense, {}, is_iteration_one, 0);
  print_stopped("default stop_wait (the watch)", watch);
  Stopped ipopt = stop_run(dense, {"stop_wait=600"}, is_iteration_one, 0);
  print_stopped("stop_wait=600 (Ipopt's own stop)", ipopt);
  if (watch.seconds > 0) {
    std::printf("  ratio, Ipopt's own stop to the watch's: %.1f\n", ipopt.seconds / watch.seconds);
  }
  std::printf("integer search, endless_search.nl, signalled after 2 s:\n");
  print_stopped("B-BB", stop_run(read_text_file(Models + "/endless_search.nl"),
                                 {"print_level=0"}, nullptr, 2));
  return 0;
}
