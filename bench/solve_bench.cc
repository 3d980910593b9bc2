// nl-solve's costs, each measured beside its reference in the same run:
//   - evaluation: the objective of a generated chained Rosenbrock model
//     (n = 100,000) on our tape against the same function compiled as C++;
//   - the cheap-gradient bound: one gradient (or full Jacobian) against one
//     evaluation of the same functions;
//   - reading: MB of NL file per second, text and binary;
//   - solves of corpus models with the exact and the limited-memory
//     Hessian: reading time, Ipopt's iterations, total time and the share
//     spent in our evaluations.
//
//   solve_bench [--no-solves]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/generated_nl.h"
#include "solver/tape/evaluator.h"
#include "solver/backend/ipopt_solve.h"
#include "solver/nl/nl_reader.h"
#include "solver/tape/tape.h"

namespace {

using Clock = std::chrono::steady_clock;

// The directory of corpus .nl files, fixed at build time; each model name below is joined to it
// with a slash.
const std::string Corpus = SOLVE_NL_CORPUS;

// Best time of `rounds` runs of work, in seconds.
double best_seconds(int rounds, const std::function<void()>& work) {
  // Starts above any real duration so that the first run always replaces it; with rounds of 0 the
  // function returns 1e300.
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    Clock::time_point start = Clock::now();
    work();
    // The minimum, not the mean, is kept, so a run slowed by other work on the machine does not
    // count, while caches warmed by earlier rounds do.
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

std::string read_bytes(const std::string& path) {
  // Binary mode keeps the bytes as they are, so the sizes and speeds below count the file exactly;
  // a file that does not open gives an empty string.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<double> start_point(const solver::Model& model) {
  // Every variable starts at 0.5 and the file's primal start overwrites its indices: n_var 3 with
  // a start of x1 = 2 gives {0.5, 2, 0.5}.
  std::vector<double> x(model.header.n_var, 0.5);
  for (auto [j, v] : model.primal_start) x[j] = v;
  return x;
}

void evaluation_against_compiled() {
  const int n = 100000;
  std::string error;
  std::optional<solver::Model> model = solver::read_nl(chained_rosenbrock_nl(n), &error);
  if (!model) {
    std::printf("generated model: %s\n", error.c_str());
    return;
  }
  std::optional<solver::Tape> tape = solver::compile_tape(*model, 0, &error);
  solver::Workspace w = solver::make_workspace(*tape);
  std::vector<double> x = start_point(*model);
  double ours = 0, theirs = 0;
  // One evaluation here is the forward sweep plus reading the objective, the same work the
  // compiled function does in one call.
  double tape_time = best_seconds(20, [&] {
    solver::evaluate_at(*tape, x.data(), w);
    solver::objective_value(*tape, w, &ours);
  });
  double compiled_time = best_seconds(20, [&] { theirs = compiled_rosenbrock(x); });
  std::vector<double> gradient(n);
  // The gradient's time includes its own evaluate_at, so gradient_time / tape_time is the whole
  // cost of a gradient over one evaluation.
  double gradient_time = best_seconds(20, [&] {
    solver::evaluate_at(*tape, x.data(), w);
    solver::objective_gradient(*tape, w, gradient.data());
  });
  std::printf("chained Rosenbrock, n = %d (values %.6g and %.6g)\n", n, ours, theirs);
  std::printf("  evaluation: tape %.3f ms, compiled C++ %.3f ms, ratio %.2f (goal <= 10)\n",
              tape_time * 1e3, compiled_time * 1e3, tape_time / compiled_time);
  std::printf("  gradient (with its evaluation): %.3f ms, ratio to one evaluation %.2f "
              "(goal <= 4)\n\n",
              gradient_time * 1e3, gradient_time / tape_time);
}

// A model that does not read is skipped without a line; the model's own start point is used.
void gradient_bound(const std::string& name) {
  std::string error;
  std::optional<solver::Model> model = solver::read_nl_file(Corpus + "/" + name, &error);
  if (!model) return;
  // Objective index -1 when the model has no objective, otherwise its first objective.
  std::optional<solver::Tape> tape =
      solver::compile_tape(*model, model->objectives.empty() ? -1 : 0, &error);
  solver::Workspace w = solver::make_workspace(*tape);
  std::vector<double> x = start_point(*model);
  std::vector<double> g(tape->constraints.size()), gradient(tape->n_var),
      jacobian(tape->jacobian_size);
  double f;
  // Evaluation covers the objective and every constraint value, and the derivatives cover the
  // gradient and the full Jacobian, each after its own evaluate_at, so the ratio compares like
  // with like.
  double eval = best_seconds(20, [&] {
    solver::evaluate_at(*tape, x.data(), w);
    solver::objective_value(*tape, w, &f);
    solver::constraint_values(*tape, w, g.data());
  });
  double derivatives = best_seconds(20, [&] {
    solver::evaluate_at(*tape, x.data(), w);
    solver::objective_gradient(*tape, w, gradient.data());
    solver::constraint_jacobian(*tape, w, jacobian.data());
  });
  std::printf("  %-12s evaluation %8.3f ms, gradient + Jacobian %8.3f ms, ratio %.2f\n",
              name.c_str(), eval * 1e3, derivatives * 1e3, derivatives / eval);
}

void reading_speed(const std::string& label, const std::string& bytes) {
  std::string error;
  // Only parsing is timed: the bytes are already in memory. MB/s is bytes / seconds / 1e6, so
  // 50,000,000 bytes in 0.25 s prints 200.0.
  double seconds = best_seconds(5, [&] { solver::read_nl(bytes, &error); });
  std::printf("  %-28s %9zu bytes  %8.2f ms  %7.1f MB/s\n", label.c_str(), bytes.size(),
              seconds * 1e3, bytes.size() / seconds / 1e6);
}

void solve_table() {
  std::printf("solves (best of one run each; eval share from time in our callbacks)\n");
  std::printf("  %-10s %-15s %8s %6s %10s %10s %8s  %s\n", "model", "hessian", "read ms", "iter",
              "total ms", "eval ms", "eval %", "outcome");
  for (const char* name : {"dtoc6.nl", "aug2dcqp.nl", "mancino.nl", "chemrctb.nl", "steenbrb.nl"}) {
    for (const char* hessian : {"exact", "limited-memory"}) {
      std::string error;
      std::optional<solver::Model> model;
      // A single round, so read ms is the time of one read, not the best of several.
      double read = best_seconds(1, [&] { model = solver::read_nl_file(Corpus + "/" + name, &error); });
      std::optional<solver::Tape> tape =
          solver::compile_tape(*model, model->objectives.empty() ? -1 : 0, &error);
      solver::Problem p = solver::problem_of(*model, *tape);
      // print_level 0 and sb yes keep Ipopt quiet, hessian picks the exact or limited-memory
      // Hessian, and max_iter 3000 bounds each solve.
      std::vector<solver::LibraryOption> options = {
          {"print_level", solver::LibraryOption::Integer, 0, 0, ""},
          {"sb", solver::LibraryOption::Text, 0, 0, "yes"},
          {"hessian_approximation", solver::LibraryOption::Text, 0, 0, hessian},
          {"max_iter", solver::LibraryOption::Integer, 3000, 0, ""}};
      solver::SolveResult r = solver::solve_with_ipopt(p, options);
      // eval % is 100 * evaluation_seconds / total_seconds: 30 ms of 120 ms prints 25.0%; the
      // outcome is the end state as an integer.
      std::printf("  %-10s %-15s %8.1f %6d %10.1f %10.1f %7.1f%%  %d, objective %.8g\n", name,
                  hessian, read * 1e3, r.iterations, r.total_seconds * 1e3,
                  r.evaluation_seconds * 1e3, 100 * r.evaluation_seconds / r.total_seconds,
                  static_cast<int>(r.end), r.objective);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Solves are skipped only when the first argument is exactly --no-solves; any other argument is
  // ignored.
  bool solves = !(argc > 1 && std::string(argv[1]) == "--no-solves");
  evaluation_against_compiled();
  std::printf("cheap-gradient bound on corpus models\n");
  for (const char* name : {"mancino.nl", "dtoc6.nl", "aug2dcqp.nl", "chemrctb.nl", "expfitb.nl"}) {
    gradient_bound(name);
  }
  std::printf("\nreading speed\n");
  reading_speed("generated Rosenbrock (text)", chained_rosenbrock_nl(100000));
  for (const char* name : {"mancino.nl", "tspg96.nl", "aug2dcqp.nl", "dtoc6.nl", "sipow2.nl"}) {
    // An NL file whose first byte is 'b' is labelled binary, any other text; the file is read
    // again for the timing itself.
    reading_speed(std::string(name) + " (" + (read_bytes(Corpus + "/" + name)[0] == 'b' ? "binary" : "text") + ")",
                  read_bytes(Corpus + "/" + name));
  }
  std::printf("\n");
  // The solve table prints after the evaluation, gradient and reading tables.
  if (solves) solve_table();
  return 0;
}
