#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/exchange/nl_header.h"

namespace service {

// AMPL solution files (.sol, text form) written by the service itself.
//
// The layout: the message (its first line is the status a client shows), a
// blank line, "Options" with the model's option words, the counts of
// constraints and dual values, of variables and primal values, the values,
// and "objno 0 <solve_result_num>". The service's own files carry no values
// (0 duals, 0 primals), so no reader can take them for a solution, and a
// solve_result_num in AMPL's failure range 500-599:
constexpr int ResultNoSolver = 500;         // built-in backend: nothing was solved
constexpr int ResultSolverFailed = 510;     // the solver exited abnormally
constexpr int ResultSolverTimedOut = 511;   // the solver was killed at the time limit
constexpr int ResultNoSolutionFile = 512;   // the solver left no stub.sol
constexpr int ResultSolverNotStarted = 513; // the solver could not be started
constexpr int ResultSolutionTooLarge = 514; // the solver's stub.sol is larger than the service holds
constexpr int ResultDigestMismatch = 520;   // the upload's MD5 differs from its digest
constexpr int ResultBadUpload = 521;        // the upload is not doubly zlib-compressed
constexpr int ResultModelTooLarge = 522;    // the decoded model passes the service's limit
constexpr int ResultBadModel = 530;         // the model has no valid NL header
constexpr int ResultServiceFailed = 540;    // the service failed the job (out of memory, stopping)
constexpr int ResultSchedulerFailed = 541;  // Slurm could not be reached, or refused or lost the job
constexpr int ResultQueueTimedOut = 542;    // the job waited in Slurm's queue past the queue limit
constexpr int ResultServiceBusy = 543;      // no job slot came free within the slot wait
constexpr int ResultJobDiskFull = 544;      // the job folders together reached the disk bound

// A solution file that says `message` (one line; line breaks become spaces)
// and carries no values, with the counts of `model` and the given
// solve_result_num.
std::string failure_solution(std::string_view message, const NlSummary& model,
                             int solve_result_num);

// The solve_result_num a text .sol ends with: N of its last "objno K N"
// line. Nothing when it has none (a binary .sol, say).
std::optional<int> solve_result_num_of(std::string_view solution);

}  // namespace service
