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
};

// The whole search's time, in seconds, when no option sets it.
constexpr double DefaultSearchSeconds = 600;
// How long past its own time limit an attempt may run before it is killed
// and its best point taken: Bonmin checks its limit only between
// subproblems.
constexpr double SearchOverrunSeconds = 5;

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
// user's algorithm= comes first when set.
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

}  // namespace solver
