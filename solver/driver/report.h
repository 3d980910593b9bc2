#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "solver/nl/nl_model.h"

// How nl-solve tells the outcome of one run: the result line on standard
// output, errors on standard error, and stub.sol beside the model.

namespace solver {

struct Invocation {
  std::string stub;  // the model's path without ".nl"
  std::vector<std::string> option_words;
  bool ampl = false;  // -AMPL: called by AMPL, which reads stub.sol
  // AMPL's wantsol, from the options: 1 write stub.sol (always with -AMPL),
  // 2 print the primal values, 4 the dual values, 8 not the message line.
  int wantsol = 0;
  bool writes_sol() const { return ampl || (wantsol & 1) != 0; }
};

// "nl-solve 0.1.0: ", which starts every message line.
std::string prefix();

// A number in a message line: 10 significant digits.
std::string number_words(double value);

void print_line(std::FILE* stream, const std::string& line);

// Writes stub.sol with the message and, when given, the values and
// suffixes, when the call writes one; with `shown`, prints the message (and
// the values wantsol asks for) on standard output too. False when the file
// cannot be written (said on standard error). The run's one answer: when
// the stop watch has claimed it (stop_answer.h), the solve's report never
// returns and the watch ends the process.
bool report(const Invocation& call, const Model* model, const std::string& message,
            int solve_result_num, const std::vector<double>* primals = nullptr,
            const std::vector<double>* duals = nullptr,
            const std::vector<Suffix>* suffixes = nullptr, bool shown = true);

// A failure before or outside the solve: said once, on standard error, and
// in stub.sol. Returns the exit status, 1.
int refuse(const Invocation& call, const Model* model, const std::string& what, int code);

// Makes stub.sol say so should `library` end the process while it solves,
// until disarm_last_words().
void arm_for(const Invocation& call, const Model& model, const std::string& library);

// The time the last report took to write stub.sol, in seconds.
double seconds_writing();

}  // namespace solver
