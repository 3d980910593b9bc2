#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "service/accounts/quota.h"
#include "service/base/clock.h"
#include "service/exchange/nl_header.h"
#include "service/jobs/job_folder.h"

namespace service {

// What answers an accepted model. With no solver configured, the built-in
// answer (solve_builtin) solves nothing and says so. With a solver command,
// a job runner runs "PROGRAM [ARGS...] stub -AMPL" in the job's folder,
// where the model was written as stub.nl while it was decoded, and returns
// the stub.sol it writes. Three runners: a child process of the service
// (run_local.cc), a Slurm batch job (run_slurm.cc) and a job step in an
// allocation the service holds (run_steps.cc).

struct SolveOutcome {
  std::string solution;     // .sol text to return to the client
  std::string status_word;  // for the job header: "nosolver", "solved" or "failed"
  std::string detail;       // one line for the service log
  QuotaHold memory;         // the share of the memory quota the solution holds
  // The job ended for the service's own reason (the solver could not be
  // started, the scheduler could not be reached, ...): the solve charged
  // for it goes back to the key's account.
  bool give_back = false;
};

constexpr int DefaultTimeLimitSeconds = 60;
constexpr int DefaultKillGraceSeconds = 10;

// At the time limit the solver is sent SIGTERM, and SIGKILL only once the
// grace has passed too: a solver that writes its best point as stub.sol in
// that time has it returned.
struct SolverCommand {
  std::vector<std::string> argv;  // PROGRAM and its own ARGS; empty = built-in
  int time_limit_seconds = DefaultTimeLimitSeconds;
  int kill_grace_seconds = DefaultKillGraceSeconds;
  // Each local solver's address space (RLIMIT_AS), and a Slurm job's --mem
  // when no --slurm-memory is given; 0 = no limit.
  std::uint64_t memory_limit_bytes = 0;
  // Each local solver confined with Landlock where the kernel has it (see
  // confine.h); serve always asks for it.
  bool confined = false;
};

// The environment variable that tells each solver, local or under Slurm,
// the seconds it has before the SIGTERM of the time limit, so that it can
// write its best point by itself; a solver that does not know it ignores it.
constexpr const char* TimeLimitVariable = "SOLVE_TIME_LIMIT";

// "SOLVE_TIME_LIMIT=60" for a command with a time limit of 60 s.
inline std::string time_limit_setting(const SolverCommand& command) {
  return std::string(TimeLimitVariable) + "=" + std::to_string(command.time_limit_seconds);
}

// Where Slurm runs the jobs, and within what.
struct SlurmSettings {
  std::string spool;              // a folder every node mounts; the job folders go here
  std::string partition;          // "" = the cluster's default
  int cpus = 1;                   // per job
  int memory_mb = 0;              // per job; 0 = the cluster's default
  int queue_limit_seconds = 600;  // the longest wait in Slurm's queue
  int max_requeues = 2;           // runs after a node was lost
  std::string launcher;           // the program a job's batch script names: solve-service itself
  // Each solve one batch job (true), or one job step in a held allocation.
  bool batch = false;
  int max_holders = 2;            // held allocations at most (one node each)
  int min_holders = 0;            // held allocations kept however idle
  int idle_release_seconds = 60;  // a holder idle this long is released
  int hold_minutes = 60;          // each held allocation's time limit
};

// Why a job's wait ends early: its client left, the service is stopping,
// or the operator cancelled it (solve-service cancel).
enum class JobWatch { Wanted, ClientGone, ServiceStopping, Cancelled };

// Where a running solve is, as its runner says: waiting in the backend (a
// Slurm queue, for a held allocation) or running, and where (a process
// here, a Slurm job or step and its node).
struct JobPlace {
  bool waiting = false;
  std::string text;  // "" until the runner says
};

struct JobContext {
  const JobFolder& folder;  // holds the complete stub.nl
  const NlSummary& model;
  Quota& memory;  // the solution's share of it is taken from here
  // Polled while the job runs. Stopping or cancelled: every runner stops
  // the solver as at the time limit (SIGTERM, the kill grace, then the
  // end) and answers with the stub.sol it left, or gives the solve back.
  // Client gone: a Slurm runner cancels the job; a local solve runs on.
  std::function<JobWatch()> watch;
  // Called by the runner each time the job moves; may be empty.
  std::function<void(const JobPlace&)> report;
};

// Tells job's report, when it has one, where the job is now.
inline void report_place(const JobContext& job, bool waiting, std::string text) {
  if (job.report) job.report(JobPlace{waiting, std::move(text)});
}

class JobRunner {
 public:
  virtual ~JobRunner() = default;
  // The folder under which job folders are made.
  virtual std::string folder_base() const = 0;
  virtual SolveOutcome run(const JobContext& job) = 0;
  // One line for the service log: what runs the solves.
  virtual std::string description() const = 0;
  // One line for the status on what the backend holds now; "" for none.
  virtual std::string state_text() { return ""; }
};

std::unique_ptr<JobRunner> make_local_runner(const SolverCommand& command,
                                             const ServiceClock& clock);
// A Slurm runner: batch jobs when settings.batch, else job steps in held
// allocations (whose holders it releases when it goes).
std::unique_ptr<JobRunner> make_slurm_runner(const SolverCommand& command,
                                             const SlurmSettings& settings,
                                             const ServiceClock& clock);
std::unique_ptr<JobRunner> make_slurm_batch_runner(const SolverCommand& command,
                                                   const SlurmSettings& settings,
                                                   const ServiceClock& clock);
std::unique_ptr<JobRunner> make_slurm_step_runner(const SolverCommand& command,
                                                  const SlurmSettings& settings,
                                                  const ServiceClock& clock);

// A solution file whose first line is "solve-service: no solver is
// configured; the model has N variables, M constraints, K objectives", with
// no values and solve_result_num ResultNoSolver (500).
SolveOutcome solve_builtin(const NlSummary& model);

}  // namespace service
