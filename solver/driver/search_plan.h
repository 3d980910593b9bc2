#pragma once

#include <string>
#include <vector>

#include "solver/backend/bonmin_solve.h"
#include "solver/driver/options.h"

// Which Bonmin searches an integer model gets, in order: a model proven
// convex goes to the algorithm that is fastest on convex models, any other
// to branch and bound with Bonmin's settings for nonconvex models; the
// later steps run only when an earlier one failed, ended the process, or
// found nothing (see worth_another_step).

namespace solver {

// A step that sets no seed: Bonmin's random points as it starts them, which
// differ from those of seed 0.
constexpr int NoSeed = -1;

struct SearchStep {
  std::string name;  // Bonmin's algorithm, e.g. "B-Hyb"
  // Bonmin's settings for nonconvex models, which fathom a node whose
  // relaxation fails: its answers prove nothing, even of a convex model.
  bool nonconvex = false;
  int random_seed = NoSeed;
  // A short step for a first point, within FirstPointShare of the search's
  // time, always followed by the next step, whatever it found.
  bool first_point = false;
};

// The whole search's time, in seconds, when no option sets it.
constexpr double DefaultSearchSeconds = 600;
// How long past its own time limit an attempt may run before it is killed
// and its best point taken: Bonmin checks its limit only between
// subproblems.
constexpr double SearchOverrunSeconds = 5;
// The time the polish of the written point may take, at most.
constexpr double PolishSeconds = 10;

// The share of the search's time a first-point step may take at most.
constexpr double FirstPointShare = 0.1;

// Within a caller's time limit (DriverOptions::time_limit), what is kept
// back from the search, each the smaller of its seconds and its share of
// the limit: the writing of the answer, the overrun of the last step, and
// a polish of the point written, also after a step killed at its overrun's
// end.
constexpr double WritingSeconds = 1, WritingShare = 0.05;
constexpr double OverrunShare = 0.1;
constexpr double PolishReserveSeconds = 2, PolishReserveShare = 0.05;

// How the search spends its time, in seconds from its start.
struct TimePlan {
  double search = DefaultSearchSeconds;   // every step's time together
  double overrun = SearchOverrunSeconds;  // a step is killed this long past its time
  double end = 1e300;  // the answer is written by then: the caller's stop less the writing
};

// The plan for options: the search has max_cpu_time (DefaultSearchSeconds
// when not set) and, under a caller's time limit, at most what the limit
// leaves once writing, overrun and polish are kept back, so that the best
// point is written before the caller's SIGTERM.
TimePlan time_plan(const DriverOptions& options);

// The most the polish may take once the search has run `elapsed` seconds:
// what is left of the search's time, at least 1 s and at most
// PolishSeconds, and never past the plan's end (0 when that has passed).
double polish_allowance(const TimePlan& plan, double elapsed);

// After a local optimum of a model not proven convex: at most RestartCount
// more B-BB searches from other random points, each while the whole search
// has used less than RestartShare of its time and what is left of that
// share is at least twice what the answering step took. A restart that ends
// at the answer's objective (within RestartSameObjective, relative to
// 1 + |objective|) ends them.
constexpr int RestartCount = 3;
constexpr double RestartShare = 0.25;
constexpr double RestartSameObjective = 1e-6;

// The k-th restart (1-based): B-BB with the nonconvex settings and seed
// k - 1, the first step having set none.
SearchStep restart_step(int k);

// Whether a and b agree within tolerance relative to 1 + |b|.
bool near_relative_to(double a, double b, double tolerance);

// The steps for a model, convex saying whether it is proven convex. The
// user's algorithm= comes first when set; without it, a model not proven
// convex starts with a first-point step.
std::vector<SearchStep> search_plan(const DriverOptions& options, bool convex);

// max_cpu_time as the options give it, else DefaultSearchSeconds.
double search_seconds(const DriverOptions& options);

// Bonmin's integer_tolerance as the options give it, else its default.
double integer_tolerance_of(const DriverOptions& options);

// What the driver tells Bonmin for one step with `seconds` left: the
// options, Ipopt's time limit made the search's, print_level=0 a silent
// search.
MinlpSettings minlp_settings_of(const DriverOptions& options, const SearchStep& step,
                                double seconds);

// Whether a step that ended so is followed by the next one: after a
// failure, and after an end without a point unless `infeasible_answers`
// steps have already closed without one.
bool worth_another_step(MinlpEnd end, bool has_point, int infeasible_answers);

// How a step ended, for the message of a later one: "closed without an
// integer-feasible point", "failed: ...".
std::string attempt_words(const MinlpResult& result);

// The seconds a step may take with `left` of the search's `search` seconds.
double seconds_for_step(const SearchStep& step, double left, double search);

// How a first-point step ended, for the message: "B-Hyb for a first point
// found one at 28.3", "... ended without a point", ...; never the word
// "objective", which names the written point's;
// over_time says it was stopped at its share of the time.
std::string first_point_words(const SearchStep& step, const MinlpResult& result, bool over_time);

}  // namespace solver
