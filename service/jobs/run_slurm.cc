// The Slurm job runner: each solve one batch job, its folder under the
// spool folder every node mounts, followed through scontrol until it ends,
// and cancelled whenever the service gives it up. At the time limit the
// job's processes get SIGTERM, and the job is cancelled once the kill grace
// has passed too.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "service/base/files.h"
#include "service/exchange/solution.h"
#include "service/jobs/program.h"
#include "service/jobs/runner.h"
#include "service/jobs/slurm.h"
#include "service/jobs/solver_end.h"

namespace service {

namespace {

constexpr auto PollStep = std::chrono::milliseconds(100);
constexpr std::int64_t CancelWaitNs = 30 * NanosPerSecond;
constexpr mode_t ScriptMode = 0600;
// A job that Slurm's controller cannot tell about for this long is given up.
constexpr std::int64_t UnreachableLimitNs = 60 * NanosPerSecond;

// What the launcher left when it could not start the solver: its errno.
bool launch_failed(const std::string& folder, int* error_number) {
  std::string text, error;
  if (!read_whole_file(folder + "/launch.error", &text, &error, 64)) return false;
  *error_number = std::atoi(text.c_str());
  return true;
}

// One job from submission to its end: the times it spent queued and
// running, and the node it ran on, for the log line.
struct Tracked {
  std::string id;
  std::string node;
  std::string state;
  int released = 0;  // the last run that was let go at once after a requeue
  std::int64_t queued_ns = 0, running_ns = 0;
  std::int64_t state_since_ns = 0;  // when the present wait in the queue, or run, began
  std::int64_t last_ns = 0;         // the last reading
  std::int64_t heard_ns = 0;        // the last answer from the controller
  std::optional<std::int64_t> terminated_ns;  // when SIGTERM was sent at the time limit
  std::optional<SolverRun> stop;  // set: stopped for the service, not at the time limit
};

bool pending_state(const std::string& state) {
  return state == "PENDING" || state == "REQUEUED" || state == "REQUEUE_HOLD";
}

class SlurmRunner : public JobRunner {
 public:
  // The batch script is the same for every job. A relative program path
  // names a file in the service's working folder, not in the job's.
  SlurmRunner(const SolverCommand& command, const SlurmSettings& settings,
              const ServiceClock& clock)
      : command_(command), settings_(settings), clock_(clock) {
    std::vector<std::string> words = command.argv;
    words[0] = program_from_anywhere(words[0]);
    script_ = batch_script(settings.launcher, words);
  }

  std::string folder_base() const override { return settings_.spool; }

  std::string description() const override {
    return "Slurm batch jobs of solver " + command_.argv[0] + ", " +
           slurm_terms(settings_, command_);
  }

  SolveOutcome run(const JobContext& job) override {
    const std::string& folder = job.folder.directory();
    std::string error;
    if (!script_ || !write_file_atomically(folder + "/job.sbatch", *script_, ScriptMode, &error)) {
      return failed_outcome(script_ ? error : "the solver command cannot go in a batch script",
                            job.model, ResultServiceFailed);
    }
    SlurmAnswer submitted =
        submit_job(sbatch_command(settings_, folder, "solve-service", command_));
    if (!submitted.ok) {
      return given_back(failed_outcome("Slurm did not take the job: " + submitted.text, job.model,
                                       ResultSchedulerFailed));
    }
    Tracked tracked;
    tracked.id = submitted.text;
    tracked.state = "PENDING";
    tracked.state_since_ns = tracked.last_ns = tracked.heard_ns = clock_.now_ns();
    report_place(job, true, "Slurm job " + tracked.id + " PENDING");
    SolveOutcome outcome = follow(job, tracked);
    outcome.detail = "Slurm job " + tracked.id + " on " +
                     (tracked.node.empty() ? "no node" : tracked.node) + ", " +
                     seconds_text(tracked.queued_ns) + " s in the queue, " +
                     seconds_text(tracked.running_ns) + " s running: " + outcome.detail;
    return outcome;
  }

 private:
  // Reads the job's record every PollStep until it ends or is given up.
  SolveOutcome follow(const JobContext& job, Tracked& t) {
    for (;;) {
      JobWatch watch = job.watch();
      if (watch == JobWatch::ClientGone) {
        end_job(t);
        return failed_outcome("the client left; the job was cancelled", job.model,
                              ResultServiceFailed);
      }
      if (watch != JobWatch::Wanted && !t.stop) {
        // A job still queued has cost nothing yet; a running one is
        // stopped as at the time limit, from now on. The last reading may
        // be older than the job's start, so it is read once more first.
        if (pending_state(t.state)) {
          if (std::optional<SolveOutcome> end = read_record(job, t)) return std::move(*end);
        }
        if (pending_state(t.state)) {
          end_job(t);
          return given_back(failed_outcome(stop_reason(watch) + "; the queued job was cancelled",
                                           job.model, ResultServiceFailed));
        }
        t.stop = stopped_run(watch);
        signal_job(t.id, "TERM");
        t.terminated_ns = clock_.now_ns();
      }
      if (std::optional<SolveOutcome> end = read_record(job, t)) return std::move(*end);
      std::this_thread::sleep_for(PollStep);
    }
  }

  // Reads the job's record once and acts on it; the outcome once it is over,
  // or once the controller has not answered for too long.
  std::optional<SolveOutcome> read_record(const JobContext& job, Tracked& t) {
    std::string error;
    std::optional<SlurmJob> seen = query_job(t.id, &error);
    std::int64_t now = clock_.now_ns();
    note_time(t, now);
    if (!seen) {
      if (now - t.heard_ns <= UnreachableLimitNs) return std::nullopt;
      end_job(t);
      return given_back(failed_outcome("Slurm could not tell about the job for " +
                                           seconds_text(now - t.heard_ns) + " s: " + error,
                                       job.model, ResultSchedulerFailed));
    }
    t.heard_ns = now;
    return step(job, t, *seen, now);
  }

  // The time since the last reading, counted as queued or running.
  static void note_time(Tracked& t, std::int64_t now) {
    std::int64_t passed = now - t.last_ns;
    if (pending_state(t.state)) {
      t.queued_ns += passed;
    } else if (job_is_live(t.state)) {
      t.running_ns += passed;
    }
    t.last_ns = now;
  }

  // Acts on one reading of the job's record; the outcome once it is over.
  std::optional<SolveOutcome> step(const JobContext& job, Tracked& t, const SlurmJob& seen,
                                   std::int64_t now) {
    if (pending_state(seen.state) != pending_state(t.state)) t.state_since_ns = now;
    if (seen.state != t.state || seen.node != t.node) report_where(job, t.id, seen);
    t.state = seen.state;
    if (!seen.node.empty()) t.node = seen.node;
    std::int64_t in_state = now - t.state_since_ns;
    if (pending_state(seen.state)) {
      if (t.stop) {
        end_job(t);
        std::string why = stop_reason(static_cast<JobWatch>(t.stop->code));
        return given_back(failed_outcome(why + "; the requeued job was cancelled", job.model,
                                         ResultServiceFailed));
      }
      // A requeued job runs again with its whole time limit.
      t.terminated_ns.reset();
      if (!may_run_again(seen.restarts, settings_.max_requeues)) {
        end_job(t);
        return given_back(
            failed_outcome("the job lost its node " + std::to_string(seen.restarts) + " times",
                           job.model, ResultSchedulerFailed));
      }
      // A requeued job is held for a while before it may run again.
      if (seen.restarts > t.released) {
        t.released = seen.restarts;
        release_job(t.id);
      }
      if (in_state > settings_.queue_limit_seconds * NanosPerSecond) {
        end_job(t);
        return given_back(failed_outcome("the job waited in Slurm's queue for more than " +
                                             std::to_string(settings_.queue_limit_seconds) +
                                             " seconds (" + seen.reason + ")",
                                         job.model, ResultQueueTimedOut));
      }
      return std::nullopt;
    }
    if (job_is_live(seen.state)) return stop_at_time_limit(job, t, in_state, now);
    return ended(job, t, seen);
  }

  // For a running job: SIGTERM once it has run for the time limit, then the
  // kill grace for the solver to write its best point, then the job
  // cancelled (Slurm's cancel is SIGTERM again and SIGKILL after the
  // cluster's KillWait; a SIGKILL asked of scancel is such a cancel too).
  // The outcome once it is cancelled.
  std::optional<SolveOutcome> stop_at_time_limit(const JobContext& job, Tracked& t,
                                                 std::int64_t in_state, std::int64_t now) {
    if (!t.terminated_ns) {
      if (in_state > command_.time_limit_seconds * NanosPerSecond) {
        signal_job(t.id, "TERM");
        t.terminated_ns = now;
      }
      return std::nullopt;
    }
    if (now - *t.terminated_ns <= command_.kill_grace_seconds * NanosPerSecond) {
      return std::nullopt;
    }
    end_job(t);
    return solver_outcome(job, stopped_end(t));
  }

  static void report_where(const JobContext& job, const std::string& id, const SlurmJob& seen) {
    bool queued = pending_state(seen.state);
    report_place(job, queued,
                 "Slurm job " + id + " " + seen.state +
                     (queued || seen.node.empty() ? "" : " on " + seen.node));
  }

  // How a job that got SIGTERM from the service ended.
  static SolverRun stopped_end(const Tracked& t) {
    return t.stop ? *t.stop : SolverRun{SolverEnd::TimedOut, 0};
  }

  // The outcome of a job Slurm says is over.
  SolveOutcome ended(const JobContext& job, const Tracked& t, const SlurmJob& seen) {
    const std::string& folder = job.folder.directory();
    // However the solver ended after the SIGTERM, it was stopped at the time limit.
    if (t.terminated_ns &&
        (seen.state == "COMPLETED" || seen.state == "FAILED" || seen.state == "CANCELLED")) {
      return solver_outcome(job, stopped_end(t));
    }
    if (seen.state == "COMPLETED" || seen.state == "FAILED") {
      int error_number = 0;
      if (launch_failed(folder, &error_number)) {
        return solver_outcome(job, SolverRun{SolverEnd::NotStarted, error_number});
      }
      if (seen.exit_signal != 0) {
        return solver_outcome(job, SolverRun{SolverEnd::Signalled, seen.exit_signal});
      }
      return solver_outcome(job, SolverRun{SolverEnd::Exited, seen.exit_status});
    }
    if (seen.state == "TIMEOUT") return solver_outcome(job, SolverRun{SolverEnd::TimedOut, 0});
    if (seen.state == "OUT_OF_MEMORY") {
      std::string limit = settings_.memory_mb > 0
                              ? " of " + std::to_string(settings_.memory_mb) + " MB"
                              : " (the cluster's default)";
      return failed_outcome("the solver passed the job's memory limit" + limit, job.model,
                            ResultSolverFailed);
    }
    return given_back(failed_outcome("Slurm ended the job (" + seen.state + ")", job.model,
                                     ResultSchedulerFailed));
  }

  SolveOutcome solver_outcome(const JobContext& job, const SolverRun& run) {
    return outcome_of_run(run, command_, job.folder.directory(), job.model, job.memory);
  }

  // Cancels the job and waits until Slurm says it no longer runs, so that
  // nothing writes into its folder once the folder goes.
  void end_job(Tracked& t) {
    cancel_job(t.id);
    std::int64_t start = clock_.now_ns();
    while (clock_.now_ns() - start < CancelWaitNs) {
      std::string error;
      std::optional<SlurmJob> seen = query_job(t.id, &error);
      note_time(t, clock_.now_ns());
      if (seen) t.state = seen->state;
      if (!seen || !job_is_live(seen->state)) return;
      std::this_thread::sleep_for(PollStep);
    }
  }

  SolverCommand command_;  // as configured, for the messages
  SlurmSettings settings_;
  ServiceClock clock_;
  std::optional<std::string> script_;  // nothing when the command cannot go in one
};

}  // namespace

std::unique_ptr<JobRunner> make_slurm_batch_runner(const SolverCommand& command,
                                                   const SlurmSettings& settings,
                                                   const ServiceClock& clock) {
  return std::make_unique<SlurmRunner>(command, settings, clock);
}

std::unique_ptr<JobRunner> make_slurm_runner(const SolverCommand& command,
                                             const SlurmSettings& settings,
                                             const ServiceClock& clock) {
  return settings.batch ? make_slurm_batch_runner(command, settings, clock)
                        : make_slurm_step_runner(command, settings, clock);
}

}  // namespace service
