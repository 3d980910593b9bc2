/*
 * Turns one run's outcome into what the caller sees: the message line and the values wantsol asks
 * for on standard output, and stub.sol, whose options come from stub.nl's first line and whose
 * counts come from the model header. report writes the answer, but only after claiming it from the
 * stop watch. refuse sends a failure through report once it has said it on standard error. arm_for
 * builds in advance the stub.sol that a library ending the process would leave, with result 552.
 * write_seconds is set by each report that writes a file and is read by seconds_writing.
 */
#include "solver/driver/report.h"

#include <chrono>
#include <fstream>

#include "solver/driver/driver.h"
#include "solver/driver/last_words.h"
#include "solver/driver/outcome.h"
#include "solver/driver/sol_file.h"
#include "solver/driver/stop_answer.h"

namespace solver {

namespace {

// A missing or unreadable file yields an empty line, since getline on a failed stream leaves line
// empty.
std::string first_line_of(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string line;
  std::getline(file, line);
  return line;
}

SolFile sol_file_of(const Invocation& call, const Model* model, const std::string& message,
                    int solve_result_num) {
  SolFile sol;
  sol.message = {message};
  // stub.nl is opened again here just for its header line; with a null model (say, one that could
  // not be read) the counts stay at SolFile's defaults.
  sol.options = sol_options_from_first_line(first_line_of(call.stub + ".nl"));
  if (model != nullptr) {
    sol.constraints = model->header.n_con;
    sol.variables = model->header.n_var;
  }
  sol.solve_result_num = solve_result_num;
  return sol;
}

// Stays 0 until some report writes stub.sol.
double write_seconds = 0;

void print_values(const char* title, const std::vector<double>& values) {
  print_line(stdout, title);
  for (std::size_t i = 0; i < values.size(); ++i) {
    // One value per line, indexed from 0, e.g. "  2 1.5".
    print_line(stdout, "  " + std::to_string(i) + " " + number_words(values[i]));
  }
}

}  // namespace

std::string prefix() { return std::string("nl-solve ") + DriverVersion + ": "; }

std::string number_words(double value) {
  char buffer[32];
  // %.10g gives 10 significant digits, e.g. 1.0/3 becomes 0.3333333333; 32 bytes hold the longest
  // form, such as -1.234567891e-308.
  std::snprintf(buffer, sizeof buffer, "%.10g", value);
  return buffer;
}

void print_line(std::FILE* stream, const std::string& line) {
  // Flushed after every line, so output already printed survives a library that later ends the
  // process.
  std::fputs((line + "\n").c_str(), stream);
  std::fflush(stream);
}

bool report(const Invocation& call, const Model* model, const std::string& message,
            int solve_result_num, const std::vector<double>* primals,
            const std::vector<double>* duals, const std::vector<Suffix>* suffixes,
            bool shown) {
  // When the stop watch claimed the answer first, this waits, and the watch ends the process; the
  // code below runs only for the claim's holder.
  if (!claim_the_answer()) wait_for_the_stop_watch();
  // wantsol is a bit set: 6 prints the message, primals and duals; 8 alone prints nothing.
  if (shown && (call.wantsol & 8) == 0) print_line(stdout, message);
  if (shown && (call.wantsol & 2) != 0 && primals != nullptr) print_values("primal values:", *primals);
  if (shown && (call.wantsol & 4) != 0 && duals != nullptr) print_values("dual values:", *duals);
  if (!call.writes_sol()) return true;
  auto start = std::chrono::steady_clock::now();
  SolFile sol = sol_file_of(call, model, message, solve_result_num);
  if (duals != nullptr) sol.duals = *duals;
  if (primals != nullptr) sol.primals = *primals;
  if (suffixes != nullptr) sol.suffixes = *suffixes;
  std::string error;
  bool written = write_sol_file(call.stub + ".sol", format_sol(sol), &error);
  write_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!written) print_line(stderr, "nl-solve: " + error);
  return written;
}

int refuse(const Invocation& call, const Model* model, const std::string& what, int code) {
  print_line(stderr, "nl-solve: " + what);
  // shown is false because the message has just gone to standard error.
  report(call, model, prefix() + what, code, nullptr, nullptr, nullptr, false);
  return 1;
}

void arm_for(const Invocation& call, const Model& model, const std::string& library) {
  // The file's bytes are formatted now, while the driver runs normally; the path is empty when the
  // call writes no stub.sol.
  std::string what = library + " ended the process (an internal check failed or it crashed)";
  SolFile sol = sol_file_of(call, &model, prefix() + what, ResultLibraryEnded);
  arm_last_words(call.writes_sol() ? call.stub + ".sol" : "", format_sol(sol), "nl-solve: " + what);
}

double seconds_writing() { return write_seconds; }

}  // namespace solver
