#pragma once

#include <optional>
#include <vector>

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

// ipopt with max_cpu_time set to seconds (added when missing).
std::vector<LibraryOption> with_cpu_limit(std::vector<LibraryOption> ipopt, double seconds);

}  // namespace solver
