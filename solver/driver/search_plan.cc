#include "solver/driver/search_plan.h"

#include <algorithm>
#include <cmath>

#include "solver/driver/report.h"

namespace solver {

namespace {

// B-BB first: on MINLPLib's convex models B-Hyb was faster on some but
// proved wrong optima on two (fac2, syn05m), and B-OA failed on fac2.
const std::vector<std::string> ConvexOrder = {"B-BB", "B-OA", "B-Hyb"};

void add_step(std::vector<SearchStep>* plan, SearchStep step) {
  for (const SearchStep& s : *plan) {
    if (s.name == step.name && s.nonconvex == step.nonconvex && s.random_seed == step.random_seed) {
      return;
    }
  }
  plan->push_back(std::move(step));
}

}  // namespace

std::vector<SearchStep> search_plan(const DriverOptions& options, bool convex) {
  std::vector<SearchStep> plan;
  if (!options.algorithm.empty()) {
    add_step(&plan, {options.algorithm, !convex && options.algorithm == "B-BB", NoSeed});
  }
  if (convex) {
    for (const std::string& name : ConvexOrder) add_step(&plan, {name, false, NoSeed});
    // When each of those fails on a relaxation Ipopt cannot solve: the
    // settings that fathom such a node, at the price of the proof.
    add_step(&plan, {"B-BB", true, NoSeed});
  } else {
    // First a point: outer approximation meets one within 2 s on 16 of
    // the 18 MINLPLib models of the tests not proven convex, among them
    // ex1263, where the nonconvex B-BB meets none within 60 s. It proves
    // nothing here, so B-BB follows.
    if (plan.empty()) add_step(&plan, {"B-Hyb", false, NoSeed, true});
    add_step(&plan, {"B-BB", true, NoSeed});
    // Should that end the process or find nothing: outer approximation,
    // unless it ran first, then other random points for the resolves.
    add_step(&plan, {"B-Hyb", false, NoSeed});
    add_step(&plan, {"B-BB", true, 7});
  }
  return plan;
}

SearchStep restart_step(int k) { return {"B-BB", true, k - 1}; }

bool near_relative_to(double a, double b, double tolerance) {
  return std::fabs(a - b) <= tolerance * (1 + std::fabs(b));
}

double search_seconds(const DriverOptions& options) {
  const LibraryOption* o = find_option(options.ipopt, "max_cpu_time");
  return o != nullptr ? o->number : DefaultSearchSeconds;
}

TimePlan time_plan(const DriverOptions& options) {
  TimePlan plan;
  plan.search = search_seconds(options);
  double limit = options.time_limit;
  if (limit <= 0) return plan;
  double writing = std::min(WritingSeconds, WritingShare * limit);
  double polish = std::min(PolishReserveSeconds, PolishReserveShare * limit);
  plan.overrun = std::min(SearchOverrunSeconds, OverrunShare * limit);
  plan.search = std::min(plan.search, limit - writing - plan.overrun - polish);
  plan.end = limit - writing;
  return plan;
}

double polish_allowance(const TimePlan& plan, double elapsed) {
  double seconds = std::clamp(plan.search - elapsed, 1.0, PolishSeconds);
  return std::max(0.0, std::min(seconds, plan.end - elapsed));
}

double integer_tolerance_of(const DriverOptions& options) {
  const LibraryOption* o = find_option(options.bonmin, "integer_tolerance");
  return o != nullptr ? o->number : 1e-6;
}

MinlpSettings minlp_settings_of(const DriverOptions& options, const SearchStep& step,
                                double seconds) {
  MinlpSettings settings;
  settings.algorithm = step.name;
  settings.nonconvex = step.nonconvex;
  settings.random_seed = step.random_seed;
  settings.bonmin = options.bonmin;
  settings.bonmin.push_back({"time_limit", LibraryOption::Number, 0, seconds, ""});
  for (const LibraryOption& option : options.ipopt) {
    if (option.name == "max_cpu_time") continue;
    if (option.name == "print_level") {
      settings.quiet = option.integer == 0;
    } else {
      settings.ipopt.push_back(option);
    }
  }
  return settings;
}

bool worth_another_step(MinlpEnd end, bool has_point, int infeasible_answers) {
  switch (end) {
    case MinlpEnd::Failure: return true;
    case MinlpEnd::Infeasible: return !has_point && infeasible_answers < 2;
    case MinlpEnd::Stopped: return !has_point;
    default: return false;
  }
}

std::string attempt_words(const MinlpResult& result) {
  switch (result.end) {
    case MinlpEnd::Failure: return "failed: " + result.failure;
    case MinlpEnd::Infeasible: return "closed without an integer-feasible point";
    default: return "ended without a point";
  }
}

double seconds_for_step(const SearchStep& step, double left, double search) {
  double seconds = step.first_point ? std::min(left, FirstPointShare * search) : left;
  return std::max(seconds, 0.0);
}

std::string first_point_words(const SearchStep& step, const MinlpResult& result, bool over_time) {
  std::string words = step.name + " for a first point";
  if (over_time) return words + " stopped at its share of the time";
  if (result.end == MinlpEnd::Failure) return words + " failed: " + result.failure;
  if (!result.has_point) return words + " ended without a point";
  return words + " found one at " + number_words(result.objective);
}

}  // namespace solver
