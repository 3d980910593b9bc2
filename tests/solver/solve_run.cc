#include "tests/solver/solve_run.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tests/support/temp_dir.h"

SolveRun solve_copy(const std::string& model_text, std::vector<std::string> words,
                    std::map<std::string, std::optional<std::string>> env) {
  const std::string solver = NL_SOLVE_PATH;
  TempDir dir;
  dir.write("stub.nl", model_text);
  std::vector<std::string> args = {solver, "stub", "-AMPL"};
  args.insert(args.end(), words.begin(), words.end());
  if (!env.count("nl_solve_options")) env["nl_solve_options"] = std::nullopt;
  SolveRun run;
  run.process = run_process(solver, args, ProcessOptions{dir.path(), env, ""});
  run.sol_text = read_text_file(dir.file("stub.sol"));
  run.sol = read_sol_text(run.sol_text);
  return run;
}

SolveRun solve_file(const std::string& path, std::vector<std::string> words) {
  return solve_copy(read_text_file(path), words);
}

double stated_objective(const ReadSol& sol) {
  // The first "objective " followed by a number: the words before it may
  // name the objective too ("objective (minimised): ...").
  const std::string& line = sol.message.at(0);
  for (std::size_t at = line.find("objective "); at != std::string::npos;
       at = line.find("objective ", at + 1)) {
    const char* start = line.c_str() + at + 10;
    char* end = nullptr;
    double value = std::strtod(start, &end);
    if (end != start) return value;
  }
  return NAN;
}

bool near_relative(double got, double want, double tolerance) {
  return std::fabs(got - want) <= tolerance * std::max(1.0, std::fabs(want));
}
