// The Slurm runner of held allocations: each solve one job step (srun
// --jobid=HOLDER) in a holder of the pool, its folder under the spool
// folder every node mounts. srun's exit status is not trusted (it exits 0
// after a node failure): the launcher's solver.end in the folder says how
// the solver ended, and a step without one was lost and runs again in
// another holder, within the requeue limit.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "service/base/files.h"
#include "service/exchange/solution.h"
#include "service/jobs/holders.h"
#include "service/jobs/launch.h"
#include "service/jobs/program.h"
#include "service/jobs/runner.h"
#include "service/jobs/slurm.h"
#include "service/jobs/solver_end.h"

namespace service {

namespace {

constexpr auto PollStep = std::chrono::milliseconds(10);
constexpr auto CancelStep = std::chrono::milliseconds(100);
constexpr std::int64_t CancelWaitNs = 30 * NanosPerSecond;
constexpr mode_t ScriptMode = 0600;

std::string folder_file(const std::string& folder, const char* name) {
  std::string text, error;
  if (!read_whole_file(folder + "/" + name, &text, &error, 4096)) return "";
  return text;
}

std::string last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::size_t at = text.rfind('\n');
  return at == std::string::npos ? text : text.substr(at + 1);
}

// srun's first error line, which says why (its last one only says what it
// gave up), or its last line when it has none.
std::string srun_reason(const std::string& text) {
  std::size_t at = text.find("srun: error: ");
  if (at == std::string::npos) return last_line(text);
  return text.substr(at, text.find('\n', at) - at);
}

// One attempt of a solve in a holder, as far as it went.
struct StepRun {
  std::optional<SolveOutcome> outcome;  // set: the solve is answered
  bool started = false;                 // the launcher ran in the step
  std::string step, node;               // from step.id
  std::string srun_words;               // srun's last line
  std::int64_t running_ns = 0;
};

// The whole solve: its attempts, for the log line.
struct Followed {
  std::string step = "(none)", node = "no node";
  std::int64_t queued_ns = 0, running_ns = 0;
  int restarts = 0;
};

class StepRunner : public JobRunner {
 public:
  StepRunner(const SolverCommand& command, const SlurmSettings& settings,
             const ServiceClock& clock)
      : command_(command),
        settings_(settings),
        clock_(clock),
        pool_(settings, rules_of(settings, command), clock) {
    std::vector<std::string> words = command.argv;
    words[0] = program_from_anywhere(words[0]);
    script_ = batch_script(settings.launcher, words);
  }

  std::string folder_base() const override { return settings_.spool; }

  std::string state_text() override { return pool_.state_text(); }

  std::string description() const override {
    return "Slurm job steps of solver " + command_.argv[0] + " in up to " +
           std::to_string(settings_.max_holders) + " held allocations (at least " +
           std::to_string(settings_.min_holders) + ", released after " +
           std::to_string(settings_.idle_release_seconds) + " s idle, " +
           std::to_string(settings_.hold_minutes) + " min each), " +
           slurm_terms(settings_, command_);
  }

  SolveOutcome run(const JobContext& job) override {
    const std::string& folder = job.folder.directory();
    std::string error;
    if (!script_ || !write_file_atomically(folder + "/job.sbatch", *script_, ScriptMode, &error)) {
      return failed_outcome(script_ ? error : "the solver command cannot go in a batch script",
                            job.model, ResultServiceFailed);
    }
    Followed followed;
    SolveOutcome outcome = attempts(job, followed);
    outcome.detail = "Slurm step " + followed.step + " on " + followed.node + ", " +
                     seconds_text(followed.queued_ns) + " s in the queue, " +
                     seconds_text(followed.running_ns) + " s running: " + outcome.detail;
    return outcome;
  }

 private:
  static HolderRules rules_of(const SlurmSettings& settings, const SolverCommand& command) {
    HolderRules rules;
    rules.max_holders = settings.max_holders;
    rules.min_holders = settings.min_holders;
    rules.idle_release_ns = std::int64_t{settings.idle_release_seconds} * NanosPerSecond;
    rules.step_ns = std::int64_t{step_run_seconds(command)} * NanosPerSecond;
    return rules;
  }

  // Takes a holder, runs the step, and again after a lost step while the
  // requeues allow.
  SolveOutcome attempts(const JobContext& job, Followed& f) {
    const std::int64_t queue_limit_ns = std::int64_t{settings_.queue_limit_seconds} * NanosPerSecond;
    // Steps that never start (the controller away) are one wait, bounded
    // by the queue limit as a wait for a holder is.
    std::int64_t wait_start = clock_.now_ns();
    for (;;) {
      std::int64_t left_ns = queue_limit_ns - (clock_.now_ns() - wait_start);
      report_place(job, true, "waiting for a held allocation");
      TakenHolder taken = pool_.take(job.watch, std::max<std::int64_t>(left_ns, 0));
      f.queued_ns += taken.waited_ns;
      if (taken.end != TakeEnd::Taken) return not_taken(job, taken);
      report_place(job, false, "in held allocation " + taken.id);
      StepRun run = run_step(job, taken.id);
      f.running_ns += run.running_ns;
      if (!run.step.empty()) f.step = run.step;
      if (!run.node.empty()) f.node = run.node;
      if (run.outcome) {
        pool_.hand_back(taken.id);
        return std::move(*run.outcome);
      }
      pool_.hand_back_lost(taken.id);
      // A step that never started (its holder gone, the controller away)
      // costs the solve nothing; it waits again.
      if (!run.started) {
        if (clock_.now_ns() - wait_start <= queue_limit_ns) continue;
        return given_back(failed_outcome("Slurm did not take the job: " + run.srun_words,
                                         job.model, ResultSchedulerFailed));
      }
      wait_start = clock_.now_ns();
      ++f.restarts;
      if (!may_run_again(f.restarts, settings_.max_requeues)) {
        return given_back(failed_outcome("the job lost its node " + std::to_string(f.restarts) +
                                             " times (" + run.srun_words + ")",
                                         job.model, ResultSchedulerFailed));
      }
    }
  }

  SolveOutcome not_taken(const JobContext& job, const TakenHolder& taken) {
    switch (taken.end) {
      case TakeEnd::Unwanted:
        return unwanted(job, taken.watch, "waited for a holder");
      case TakeEnd::Refused:
        return given_back(failed_outcome("Slurm did not take the job: " + taken.words, job.model,
                                         ResultSchedulerFailed));
      default:
        if (taken.unreachable) {
          return given_back(failed_outcome("Slurm did not take the job: " + taken.words,
                                           job.model, ResultSchedulerFailed));
        }
        return given_back(failed_outcome("the job waited in Slurm's queue for more than " +
                                             std::to_string(settings_.queue_limit_seconds) +
                                             " seconds (" + taken.words + ")",
                                         job.model, ResultQueueTimedOut));
    }
  }

  static SolveOutcome unwanted(const JobContext& job, JobWatch watch, const std::string& done) {
    if (watch == JobWatch::ClientGone) {
      return failed_outcome("the client left; the job " + done, job.model, ResultServiceFailed);
    }
    return given_back(failed_outcome(stop_reason(watch) + "; the job " + done, job.model,
                                     ResultServiceFailed));
  }

  // Runs one step in holder and follows it until srun has exited.
  StepRun run_step(const JobContext& job, const std::string& holder) {
    const std::string& folder = job.folder.directory();
    for (const char* name : {"step.id", "solver.end", "launch.error", "stub.sol"}) {
      ::unlink((folder + "/" + name).c_str());
    }
    StepRun run;
    int log = ::open((folder + "/srun.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                     0600);
    std::string error;
    int pid = log < 0 ? -1
                      : start_program(srun_command(settings_, holder, folder, command_), log,
                                      &error);
    if (log >= 0) ::close(log);
    if (pid < 0) {
      run.outcome = failed_outcome("srun could not be started: " + error, job.model,
                                   ResultServiceFailed);
      return run;
    }
    std::int64_t start = clock_.now_ns();
    std::optional<std::int64_t> terminated;
    std::optional<SolverRun> stop;  // set: stopped for the service, not at the time limit
    int status = 0;
    while (!program_has_ended(pid, &status)) {
      std::int64_t now = clock_.now_ns();
      JobWatch watch = job.watch();
      // A client that left, or a step not started yet, costs the solve
      // its answer at once; a running solver is stopped as at the time limit.
      if (watch == JobWatch::ClientGone ||
          (watch != JobWatch::Wanted && !stop && folder_file(folder, "step.id").empty())) {
        end_step(holder, folder, pid);
        run.running_ns = clock_.now_ns() - start;
        read_step_id(folder, run);
        run.outcome = unwanted(job, watch, "was cancelled");
        return run;
      }
      if (watch != JobWatch::Wanted && !stop) {
        stop = stopped_run(watch);
        signal_step(holder, folder, "TERM");
        terminated = now;
      }
      if (!terminated && now - start > command_.time_limit_seconds * NanosPerSecond) {
        signal_step(holder, folder, "TERM");
        terminated = now;
      }
      if (terminated && now - *terminated > command_.kill_grace_seconds * NanosPerSecond) {
        end_step(holder, folder, pid);
        break;
      }
      std::this_thread::sleep_for(PollStep);
    }
    run.running_ns = clock_.now_ns() - start;
    read_step_id(folder, run);
    run.srun_words = srun_reason(folder_file(folder, "srun.log"));
    bool signalled = false;
    int code = 0;
    int error_number = 0;
    if (terminated) {
      run.outcome = solver_outcome(job, stop ? *stop : SolverRun{SolverEnd::TimedOut, 0});
    } else if (std::string text = folder_file(folder, "launch.error"); !text.empty()) {
      error_number = std::atoi(text.c_str());
      run.outcome = solver_outcome(job, SolverRun{SolverEnd::NotStarted, error_number});
    } else if (parse_solver_end(folder_file(folder, "solver.end"), &signalled, &code)) {
      run.outcome = solver_outcome(
          job, SolverRun{signalled ? SolverEnd::Signalled : SolverEnd::Exited, code});
    } else if (folder_file(folder, "srun.log").find("out-of-memory") != std::string::npos) {
      run.outcome = failed_outcome("the solver passed the job's memory limit", job.model,
                                   ResultSolverFailed);
    }
    return run;
  }

  static void read_step_id(const std::string& folder, StepRun& run) {
    std::string text = folder_file(folder, "step.id");
    if (text.empty()) return;
    run.started = true;
    std::size_t space = text.find(' ');
    run.step = text.substr(0, space);
    if (space != std::string::npos) run.node = last_line(text.substr(space + 1));
  }

  // The step's ID from step.id, or every step Slurm lists in holder (it
  // runs one at a time) when the launcher has not written it yet.
  static std::vector<std::string> steps_of(const std::string& holder, const std::string& folder) {
    std::string text = folder_file(folder, "step.id");
    if (!text.empty()) return {text.substr(0, text.find(' '))};
    return list_steps(holder);
  }

  static void signal_step(const std::string& holder, const std::string& folder,
                          const std::string& signal_name) {
    for (const std::string& step : steps_of(holder, folder)) {
      run_program({"scancel", "--signal=" + signal_name, step}, SlurmCommandTimeLimitMs);
    }
  }

  // Cancels the step, and whatever step srun may still make, until srun
  // has exited (at most CancelWaitNs, then srun is killed), so that nothing
  // writes into the folder once it goes.
  void end_step(const std::string& holder, const std::string& folder, int pid) {
    std::int64_t start = clock_.now_ns();
    int status = 0;
    while (clock_.now_ns() - start < CancelWaitNs) {
      for (const std::string& step : steps_of(holder, folder)) cancel_job(step);
      for (int i = 0; i < 10; ++i) {
        if (program_has_ended(pid, &status)) return;
        std::this_thread::sleep_for(CancelStep / 10);
      }
    }
    kill_program(pid);
  }

  SolveOutcome solver_outcome(const JobContext& job, const SolverRun& run) {
    return outcome_of_run(run, command_, job.folder.directory(), job.model, job.memory);
  }

  SolverCommand command_;
  SlurmSettings settings_;
  ServiceClock clock_;
  HolderPool pool_;
  std::optional<std::string> script_;  // nothing when the command cannot go in one
};

}  // namespace

std::unique_ptr<JobRunner> make_slurm_step_runner(const SolverCommand& command,
                                                  const SlurmSettings& settings,
                                                  const ServiceClock& clock) {
  return std::make_unique<StepRunner>(command, settings, clock);
}

}  // namespace service
