#pragma once

#include <cstdint>
#include <string>

#include "service/accounts/quota.h"
#include "service/exchange/nl_header.h"
#include "service/jobs/runner.h"

namespace service {

// How a solver's run ended, however it ran, and the answer that makes.

enum class SolverEnd { Exited, Signalled, TimedOut, Stopped, NotStarted };

struct SolverRun {
  // TimedOut: stopped at the time limit, by the service or the scheduler.
  // Stopped: stopped as at the time limit because the service is stopping
  // or the operator cancelled the solve.
  SolverEnd end = SolverEnd::NotStarted;
  // Exit status, signal number, errno of the failed start, or for Stopped
  // the JobWatch that stopped it.
  int code = 0;
  // The most memory the solver held at once (its peak resident set), when
  // the runner knows it; 0 when not.
  std::uint64_t peak_bytes = 0;
};

// The run of a solver stopped because watch said it was no longer wanted
// (ServiceStopping or Cancelled).
SolverRun stopped_run(JobWatch watch);

// Why a job no longer wanted was ended: "the service is stopping" or
// "the operator cancelled the job".
std::string stop_reason(JobWatch watch);

// A failure solution saying "solve-service: WHAT; no solution".
SolveOutcome failed_outcome(const std::string& what, const NlSummary& model, int solve_result_num);

// The answer to a run of command in directory: stub.sol when the solver
// exited with status 0 and left one, or was stopped at the time limit
// (however it then ended) and left one; the stub.sol holds three times its
// size from memory (the solution and both compression passes) for as long
// as the outcome lives (a stub.sol larger than the whole quota is refused;
// otherwise the job waits for its share). A solver stopped because the
// service is stopping has the stub.sol it left returned too, and without
// one its solve is given back; one the operator cancelled gives a failure
// solution and its solve back. Any other end gives a failure solution saying
// what happened: a solver that failed (a signal, a status other than 0)
// after it ran into command's memory limit (its log's last lines say it
// could not allocate, or its peak came within a quarter of the limit) is
// said to have run out of its memory limit of N bytes (510, charged like
// any failure of the solver); a solver that could not be started is the
// service's fault, and its solve is given back. stub.sol is read only when
// it is a regular file (a link to one is refused: a solver's link could
// point at the service's keys), without waiting on a FIFO.
SolveOutcome outcome_of_run(const SolverRun& run, const SolverCommand& command,
                            const std::string& directory, const NlSummary& model, Quota& memory);

}  // namespace service
