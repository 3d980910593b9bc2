#include "solver/driver/driver.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "solver/backend/blas_library.h"
#include "solver/backend/bonmin_solve.h"
#include "solver/backend/ipopt_solve.h"
#include "solver/driver/options.h"
#include "solver/driver/outcome.h"
#include "solver/driver/report.h"
#include "solver/driver/solves.h"
#include "solver/driver/stop_answer.h"
#include "solver/driver/stop_signal.h"
#include "solver/nl/nl_reader.h"
#include "solver/tape/tape.h"

namespace solver {

namespace {

const char* const Usage = "Usage: nl-solve stub[.nl] [-AMPL] [name=value ...]";

bool is_help(const std::string& word) { return word == "-h" || word == "--help"; }

std::string version_line() {
  return std::string("nl-solve ") + DriverVersion + " (Ipopt " + ipopt_version() + ", Bonmin " +
         bonmin_version() + ")";
}

bool parse_invocation(int argc, char** argv, Invocation* call, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "-AMPL") {
      call->ampl = true;
    } else if (word.find('=') == std::string::npos && call->stub.empty() && !word.empty() &&
               word[0] != '-') {
      call->stub = word;
    } else if (is_option_word(word)) {
      call->option_words.push_back(word);
    } else {
      *error = "unexpected argument '" + word + "'";
      return false;
    }
  }
  if (call->stub.empty()) {
    *error = "no model named";
    return false;
  }
  if (call->stub.size() > 3 && call->stub.compare(call->stub.size() - 3, 3, ".nl") == 0) {
    call->stub.resize(call->stub.size() - 3);
  }
  return true;
}

bool has_sos_suffix(const Model& model) {
  for (const Suffix& suffix : model.suffixes) {
    if (suffix.kind == 0 && (suffix.name == "sosno" || suffix.name == "ref" ||
                             suffix.name == "sos" || suffix.name == "sosref")) {
      return true;
    }
  }
  return false;
}

std::string unsupported_feature(const Model& model) {
  if (model.header.n_cc > 0) return "complementarity constraints are not supported";
  if (has_sos_suffix(model)) {
    return "SOS constraints (the sosno and ref suffixes) are not supported";
  }
  if (!model.logical.empty()) return "logical constraints are not supported";
  if (model.header.n_var == 0) return "the model has no variables";
  return "";
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// timing=1: the BLAS the factorisations ran on, and the times of reading,
// of solving and of writing stub.sol.
void print_times(double reading, double solving_and_writing) {
  double writing = seconds_writing();
  print_line(stdout, "BLAS: " + blas_description());
  print_line(stdout, "Times (seconds): read " + number_words(reading) + ", solve " +
                         number_words(solving_and_writing - writing) + ", write " +
                         number_words(writing));
}

int solve_model(const Invocation& call, const DriverOptions& options) {
  Clock::time_point start = Clock::now();
  std::string error;
  std::optional<Model> model = read_nl_file(call.stub + ".nl", &error);
  if (!model) {
    return refuse(call, nullptr, "cannot read " + call.stub + ".nl: " + error,
                  ResultUnreadableModel);
  }
  std::string unsupported = unsupported_feature(*model);
  if (!unsupported.empty()) return refuse(call, &*model, unsupported, ResultUnsupportedModel);
  int n_obj = model->header.n_obj;
  if (options.objno > n_obj) {
    return refuse(call, &*model, "objno=" + std::to_string(options.objno) + " but the model has " +
                                     std::to_string(n_obj) + " objectives",
                  ResultBadOption);
  }
  int objective = options.objno < 0 ? (n_obj > 0 ? 0 : -1) : options.objno - 1;
  std::optional<Tape> tape = compile_tape(*model, objective, &error);
  if (!tape) return refuse(call, &*model, "cannot read " + call.stub + ".nl: " + error,
                           ResultUnreadableModel);

  Problem problem = problem_of(*model, *tape);
  catch_stop_signals();
  start_stop_watch(options.stop_wait);
  hold_blas_to_one_thread();
  double reading = seconds_since(start);
  start = Clock::now();
  // The solve has what is left of the caller's time.
  DriverOptions timed = options;
  if (timed.time_limit > 0) timed.time_limit = std::max(timed.time_limit - reading, 1e-3);
  int status = has_integer_variables(problem) && !options.relax_integrality
                   ? solve_integer(call, *model, problem, timed)
                   : solve_continuous(call, *model, problem, timed);
  if (options.timing) print_times(reading, seconds_since(start));
  return status;
}

}  // namespace

int run_nl_solve(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "-v" || std::string(argv[1]) == "--version")) {
    print_line(stdout, version_line());
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "-=") {
    std::fputs(option_summary().c_str(), stdout);
    return 0;
  }
  if (argc == 2 && is_help(argv[1])) {
    print_line(stdout, Usage);
    print_line(stdout, "Options (also from the environment variable nl_solve_options):");
    std::fputs(option_summary().c_str(), stdout);
    return 0;
  }
  Invocation call;
  std::string error;
  if (argc < 2 || !parse_invocation(argc, argv, &call, &error)) {
    if (!error.empty() && argc >= 2) print_line(stderr, "nl-solve: " + error);
    print_line(stderr, Usage);
    return 1;
  }
  DriverOptions options;
  const char* environment = std::getenv("nl_solve_options");
  if (!apply_option_words(split_words(environment ? environment : ""), &options, &error)) {
    return refuse(call, nullptr, "in nl_solve_options: " + error, ResultBadOption);
  }
  if (!apply_option_words(call.option_words, &options, &error)) {
    return refuse(call, nullptr, error, ResultBadOption);
  }
  const char* time_limit = std::getenv(TimeLimitVariable);
  if (time_limit != nullptr && !apply_time_limit(time_limit, &options, &error)) {
    return refuse(call, nullptr, error, ResultBadOption);
  }
  call.wantsol = options.wantsol;
  if (options.version) print_line(stdout, version_line());
  return solve_model(call, options);
}

}  // namespace solver
