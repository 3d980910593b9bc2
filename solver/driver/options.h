#pragma once

#include <string>
#include <vector>

#include "solver/backend/problem.h"

// The driver's options, AMPL style: "name=value" words from the
// environment variable nl_solve_options and from the command line, a later
// word overriding an earlier one of the same name.

namespace solver {

// The seconds Ipopt has after SIGTERM or SIGINT to end its iteration, and
// the driver to write Ipopt's own stopped answer (with its multipliers),
// before the stop watch writes the latest iterate (stop_answer.h). An
// iteration of most models ends well within it, and it leaves half of the
// second a stopped solve answers in to evaluate and write the point.
constexpr double DefaultStopWait = 0.5;

struct DriverOptions {
  std::vector<LibraryOption> ipopt;   // passed to Ipopt in this order
  std::vector<LibraryOption> bonmin;  // Bonmin's, named without "bonmin."
  std::string algorithm;  // Bonmin's algorithm for integer models; empty: chosen by the model
  bool relax_integrality = false;     // solve an integer model's relaxation
  int objno = -1;  // the objective to solve, 1-based; 0 none; -1 the first if any
  int wantsol = 0;       // AMPL's wantsol: 1 .sol file, 2 primals, 4 duals, 8 no message
  bool timing = false;   // print the times of reading, solving and writing
  bool version = false;  // print the versions before solving
  double stop_wait = DefaultStopWait;  // seconds, see DefaultStopWait
  // The wall-clock seconds the caller gives nl-solve before it stops it
  // with SIGTERM (TimeLimitVariable); 0: none given.
  double time_limit = 0;
};

// The environment variable by which a caller, such as solve-service, gives
// the seconds nl-solve has from its start until the caller's SIGTERM.
constexpr const char* TimeLimitVariable = "SOLVE_TIME_LIMIT";

// The option of that name among options, or null.
const LibraryOption* find_option(const std::vector<LibraryOption>& options,
                                 const std::string& name);

// Splits text at blanks (spaces, tabs, newlines) into words.
std::vector<std::string> split_words(const std::string& text);

// Whether word has the form of an option assignment (name=value), or is
// one of the keywords taken without a value ("version").
bool is_option_word(const std::string& word);

// Applies each "name=value" word to *options in turn. On an unknown name or
// a bad value returns false and sets *error to one line naming the word.
bool apply_option_words(const std::vector<std::string>& words, DriverOptions* options,
                        std::string* error);

// Reads text, the value of TimeLimitVariable, into options->time_limit: a
// number of seconds > 0. On another value returns false and sets *error to
// one line naming it.
bool apply_time_limit(const std::string& text, DriverOptions* options, std::string* error);

// One line per option the driver takes: name, kind and meaning.
std::string option_summary();

}  // namespace solver
