#pragma once

#include <optional>
#include <vector>

#include "solver/backend/point_check.h"
#include "solver/backend/problem.h"

// How much of the time a continuous model's first Ipopt attempt may take,
// so that one stalled under the default (monotone) barrier update leaves
// time for the second attempt, under the adaptive one.

namespace solver {

// A model whose KKT matrix (variables plus constraints) has at least this
// order is large: without a limit of the user's, its first attempt still
// gets only LargeFirstAttemptSeconds.
constexpr int LargeKktOrder = 10000;

// The share of max_cpu_time the first attempt gets when the user set one.
constexpr double FirstAttemptShare = 0.4;

// The CPU seconds a large model's first attempt gets without a user's
// limit: of the service's minute, the rest is left to the second attempt
// (CUTEst's brainpc models, stalled for 13 to 52 s under the monotone
// update, solve in 1.3 to 9.8 s under the adaptive one).
constexpr double LargeFirstAttemptSeconds = 25;

// The CPU seconds the first attempt may take under the user's Ipopt
// options ipopt, on a model of KKT order kkt_order: none (the user's limit
// or Ipopt's own) when the user chose mu_strategy, since then no second
// attempt follows, or when a small model has no limit of the user's.
std::optional<double> first_attempt_seconds(const std::vector<LibraryOption>& ipopt,
                                            int kkt_order);

// Whether the second attempt after a first that spent its share of the time
// starts from the first's last iterate rather than the model's start: when
// that iterate is no farther from feasible than the start (or within
// tolerance) and, from a start within tolerance, its objective in the
// model's sense (maximize) no worse. A first attempt still on its way
// (CUTEst's driven cavities: about 80 of their 150 iterations in its share)
// then goes on where it was, under the adaptive update; one that went astray
// (brainpc0's, its violation from 10 at the start to 555) starts again from
// the start.
bool continue_from_first(const PointWorth& start, const PointWorth& first, bool maximize,
                         double tolerance);

// ipopt with max_cpu_time set to seconds (added when missing).
std::vector<LibraryOption> with_cpu_limit(std::vector<LibraryOption> ipopt, double seconds);

}  // namespace solver
