#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/jobs/runner.h"

namespace service {

// Slurm's commands as the Slurm runner uses them: sbatch to submit a job,
// scontrol to read its record and to release it, scancel to end it. Each
// runs without a shell, bounded in time; the cluster is the one the
// environment names (SLURM_CONF, or Slurm's own default).

// A batch script that runs `words` (PROGRAM and its ARGS) through the
// launcher, "LAUNCHER run-job SCRIPT", with no shell: the first line is
// "#!LAUNCHER run-job", then one line ">WORD" per word. Nothing if a word
// holds a line break or the first line would pass what Linux reads of it.
std::optional<std::string> batch_script(const std::string& launcher,
                                        const std::vector<std::string>& words);

// A job's --mem, in Slurm's megabytes (MiB): slurm_memory_mb (--slurm-memory)
// when it is above 0, else solver_memory_bytes (--solver-memory) rounded up;
// 0, the cluster's default, when neither is given.
int slurm_job_memory_mb(int slurm_memory_mb, std::uint64_t solver_memory_bytes);

// The words of a batch script made by batch_script; nothing when the text
// is not one.
std::optional<std::vector<std::string>> batch_script_words(const std::string& text);

// The sbatch command line for a job in folder: the folder as its working
// directory and log (solver.log), the settings' partition, CPUs and memory,
// requeue allowed, and a time limit that covers the command's time limit,
// its kill grace and JobStartSlackSeconds, rounded up to whole minutes, so
// that Slurm ends no job before the service itself stops it.
std::vector<std::string> sbatch_command(const SlurmSettings& settings, const std::string& folder,
                                        const std::string& job_name, const SolverCommand& command);

// The service counts a job's run from the first reading that shows it
// running, a poll or more after Slurm started it.
constexpr int JobStartSlackSeconds = 5;

// A job's record, from "scontrol -o show job ID".
struct SlurmJob {
  std::string state;    // PENDING, RUNNING, COMPLETED, FAILED, TIMEOUT, ...
  std::string reason;   // why it is pending, "None" otherwise
  std::string node;     // where it runs or ran; "" while pending
  int restarts = 0;     // times requeued
  int exit_status = 0;  // of the batch script, once ended
  int exit_signal = 0;  // that ended it, 0 when none
};

// Parses scontrol's one-line record. Nothing when it holds no JobState.
std::optional<SlurmJob> parse_job_record(const std::string& text);

struct SlurmAnswer {
  bool ok = false;
  std::string text;  // the command's output: the job id from sbatch, or its error
};

// Each command below is killed once it has run for time_limit_ms, and then
// counts as failed: a controller that does not answer cannot hang a job.
constexpr int SlurmCommandTimeLimitMs = 30000;

SlurmAnswer submit_job(const std::vector<std::string>& sbatch,
                       int time_limit_ms = SlurmCommandTimeLimitMs);
// The record, or nothing with *error when scontrol fails (the controller
// is unreachable, or it no longer knows the job).
std::optional<SlurmJob> query_job(const std::string& id, std::string* error,
                                  int time_limit_ms = SlurmCommandTimeLimitMs);
bool cancel_job(const std::string& id, int time_limit_ms = SlurmCommandTimeLimitMs);
// Sends signal_name (TERM, USR1, ...; Slurm turns KILL into a cancel) to
// every process of the job, the batch script's, which the solver
// replaced, included.
bool signal_job(const std::string& id, const std::string& signal_name,
                int time_limit_ms = SlurmCommandTimeLimitMs);
// Lets a requeued job run at once instead of after Slurm's hold.
bool release_job(const std::string& id, int time_limit_ms = SlurmCommandTimeLimitMs);

// Whether a job Slurm has requeued `restarts` times (after each lost node)
// may run again: at most max_requeues restarts are allowed.
bool may_run_again(int restarts, int max_requeues);

// The terms both Slurm runners state in their description: "partition P,
// N CPUs[, M MB], time limit S s, kill grace S s, queue limit S s, spool
// DIR".
std::string slurm_terms(const SlurmSettings& settings, const SolverCommand& command);

// A duration for the log line: seconds with one decimal ("0.4").
std::string seconds_text(std::int64_t ns);

// outcome, marked to give the solve back to its account.
SolveOutcome given_back(SolveOutcome outcome);

// Whether a job in this state may still run or is running.
bool job_is_live(const std::string& state);

// --- Held allocations and their job steps ----------------------------------

// The name of this service's held allocations: "solve-service-holder-"
// and eight hex digits of the spool folder's path, so that a service finds
// its own holders after a restart and not another service's.
std::string holder_name(const std::string& spool);

// The salloc command line of one holder: no shell, one node, one task with
// the settings' CPUs and memory, in their partition, for hold_minutes.
std::vector<std::string> salloc_command(const SlurmSettings& settings);

// The allocation salloc names in its output ("Pending job allocation 12",
// "Granted job allocation 12"); "" when none yet.
std::string allocation_of(const std::string& salloc_output);

// The longest a step may run: the command's time limit, its kill grace and
// JobStartSlackSeconds.
int step_run_seconds(const SolverCommand& command);

// The srun command line of one solve in holder: one task, the holder's
// CPUs exclusively, Slurm's time limit at step_run_seconds (as M:SS), the
// folder as working folder, solver.log there for its output, running
// "LAUNCHER run-job --step SCRIPT".
std::vector<std::string> srun_command(const SlurmSettings& settings, const std::string& holder,
                                      const std::string& folder, const SolverCommand& command);

// A holder as squeue lists it.
struct SlurmHolder {
  std::string id;
  std::string state;
  std::string node;
};

// squeue's "%i %T %N" lines, read.
std::vector<SlurmHolder> parse_holder_lines(const std::string& text);

// The jobs of name (the caller's own); nothing with *error when squeue fails.
std::optional<std::vector<SlurmHolder>> list_holders(const std::string& name, std::string* error,
                                                     int time_limit_ms = SlurmCommandTimeLimitMs);

// The job steps of job id that run a command ("ID.N"; not the extern step).
std::vector<std::string> list_steps(const std::string& id,
                                    int time_limit_ms = SlurmCommandTimeLimitMs);

// Whether Slurm's words say its controller could not be reached.
bool controller_unreachable(const std::string& words);

}  // namespace service
