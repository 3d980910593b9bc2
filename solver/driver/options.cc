#include "solver/driver/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "solver/backend/bonmin_solve.h"
#include "solver/backend/ipopt_solve.h"

namespace solver {

namespace {

// Whom an option of the table is for: Bonmin (on integer models) or the
// driver. Every other name is Ipopt's, and Ipopt's own registry checks it.
enum class Target { Bonmin, Driver };

struct OptionRule {
  const char* name;
  Target target;
  LibraryOption::Kind kind;
  double low, high;            // Integer and Number: the allowed range
  std::vector<std::string> choices;  // Text: the allowed values
  const char* meaning;
};

constexpr double Unbounded = 1e300;

const std::vector<OptionRule>& rules() {
  static const std::vector<OptionRule> table = {
      {"objno", Target::Driver, LibraryOption::Integer, 0, 2147483647, {},
       "objective to solve, 1-based; 0 none"},
      {"wantsol", Target::Driver, LibraryOption::Integer, 0, 15, {},
       "AMPL's: 1 write stub.sol (always with -AMPL), 2 print primals, 4 duals, 8 no message"},
      {"timing", Target::Driver, LibraryOption::Integer, 0, 1, {},
       "1: print the times of reading, solving and writing"},
      {"version", Target::Driver, LibraryOption::Integer, 0, 1, {},
       "print the versions before solving (also as the bare word version)"},
      {"stop_wait", Target::Driver, LibraryOption::Number, 0, 3600, {},
       "seconds Ipopt has after SIGTERM or SIGINT to end its iteration before its latest "
       "iterate is written, default 0.5"},
      {"relax_integrality", Target::Driver, LibraryOption::Integer, 0, 1, {},
       "1: solve an integer model's continuous relaxation with Ipopt"},
      {"algorithm", Target::Driver, LibraryOption::Text, 0, 0, bonmin_algorithms(),
       "Bonmin's algorithm for integer models: B-BB, B-OA, B-Hyb, B-ECP, B-iFP; by default "
       "B-BB for a model proven convex, B-BB with nonconvex settings for any other"},
      {"allowable_gap", Target::Bonmin, LibraryOption::Number, -1e20, 1e20, {},
       "absolute gap at which the search stops, default 0"},
      {"allowable_fraction_gap", Target::Bonmin, LibraryOption::Number, -1e20, 1e20, {},
       "relative gap at which the search stops, default 0"},
      {"node_limit", Target::Bonmin, LibraryOption::Integer, 0, 2147483647, {},
       "limit on the nodes of the search tree"},
      {"solution_limit", Target::Bonmin, LibraryOption::Integer, 0, 2147483647, {},
       "stop after this many integer-feasible points"},
      {"integer_tolerance", Target::Bonmin, LibraryOption::Number, 1e-300, 0.49, {},
       "how far from an integer a value may lie and count as integral, default 1e-6"},
      {"num_resolve_at_root", Target::Bonmin, LibraryOption::Integer, 0, 2147483647, {},
       "extra solves of the root relaxation from random points, for nonconvex models"},
      {"num_resolve_at_node", Target::Bonmin, LibraryOption::Integer, 0, 2147483647, {},
       "extra solves of each node's relaxation from random points, for nonconvex models"},
      {"random_generator_seed", Target::Bonmin, LibraryOption::Integer, 0, 2147483647, {},
       "seed of the random points the resolves start from; by default none is set"},
  };
  return table;
}

bool parse_integer(const std::string& text, int* value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool parse_number(const std::string& text, double* value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(*value);
}

// Reads value by the rule into option; false when it does not fit.
bool read_value(const OptionRule& rule, const std::string& value, LibraryOption* option) {
  option->name = rule.name;
  option->kind = rule.kind;
  switch (rule.kind) {
    case LibraryOption::Integer:
      return parse_integer(value, &option->integer) && option->integer >= rule.low &&
             option->integer <= rule.high;
    case LibraryOption::Number:
      return parse_number(value, &option->number) && option->number >= rule.low &&
             option->number <= rule.high;
    case LibraryOption::Text:
      option->text = value;
      return std::find(rule.choices.begin(), rule.choices.end(), value) != rule.choices.end();
  }
  return false;
}

// Adds option to list, in place of an earlier one of the same name.
void replace_or_add(std::vector<LibraryOption>* list, const LibraryOption& option) {
  auto same = std::find_if(list->begin(), list->end(),
                           [&](const LibraryOption& o) { return o.name == option.name; });
  if (same != list->end()) {
    *same = option;
  } else {
    list->push_back(option);
  }
}

void set_option(DriverOptions* options, Target target, const LibraryOption& option) {
  switch (target) {
    case Target::Bonmin: replace_or_add(&options->bonmin, option); break;
    case Target::Driver:
      if (option.name == "objno") options->objno = option.integer;
      if (option.name == "relax_integrality") options->relax_integrality = option.integer == 1;
      if (option.name == "algorithm") options->algorithm = option.text;
      if (option.name == "wantsol") options->wantsol = option.integer;
      if (option.name == "timing") options->timing = option.integer == 1;
      if (option.name == "version") options->version = option.integer == 1;
      if (option.name == "stop_wait") options->stop_wait = option.number;
      break;
  }
}

// AMPL's common names for Ipopt's options.
const char* ipopt_name_of(const std::string& name) {
  if (name == "maxit") return "max_iter";
  if (name == "outlev") return "print_level";
  return nullptr;
}

}  // namespace

const LibraryOption* find_option(const std::vector<LibraryOption>& options,
                                 const std::string& name) {
  for (const LibraryOption& option : options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

bool is_option_word(const std::string& word) {
  if (word == "version") return true;
  std::size_t equals = word.find('=');
  return equals != std::string::npos && equals > 0 && word[0] != '-';
}

bool apply_option_words(const std::vector<std::string>& words, DriverOptions* options,
                        std::string* error) {
  for (const std::string& word : words) {
    std::size_t equals = word.find('=');
    if (!is_option_word(word)) {
      *error = "option '" + word + "' is not of the form name=value";
      return false;
    }
    std::string name = word.substr(0, equals);
    std::string value = equals == std::string::npos ? "1" : word.substr(equals + 1);
    auto rule = std::find_if(rules().begin(), rules().end(),
                             [&](const OptionRule& r) { return name == r.name; });
    LibraryOption option;
    if (rule == rules().end()) {
      const char* alias = ipopt_name_of(name);
      if (!read_ipopt_option(alias ? alias : name, value, &option, error)) return false;
      replace_or_add(&options->ipopt, option);
      continue;
    }
    if (!read_value(*rule, value, &option)) {
      *error = "bad value '" + value + "' for option " + name + " (" + rule->meaning + ")";
      return false;
    }
    set_option(options, rule->target, option);
  }
  return true;
}

bool apply_time_limit(const std::string& text, DriverOptions* options, std::string* error) {
  double seconds = 0;
  if (!parse_number(text, &seconds) || !(seconds > 0)) {
    *error = std::string(TimeLimitVariable) + "=" + text + ": not a number of seconds > 0";
    return false;
  }
  options->time_limit = seconds;
  return true;
}

std::string option_summary() {
  std::string text;
  for (const OptionRule& rule : rules()) {
    text += std::string("  ") + rule.name + "=... " + rule.meaning + "\n";
  }
  text +=
      "  and any of Ipopt's options by name, checked by Ipopt, such as max_iter, tol,\n"
      "  print_level (0: nothing but the result line), max_cpu_time (on integer models,\n"
      "  of the whole search), hessian_approximation, mu_strategy, bound_push,\n"
      "  constr_viol_tol; maxit and outlev are AMPL's names for max_iter and print_level\n";
  return text;
}

}  // namespace solver
