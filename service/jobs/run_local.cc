// The local job runner: the solver as a child process of the service, in
// its own process group, stopped at the time limit, when the service stops
// and when the operator cancels it: SIGTERM, then SIGKILL after the grace.
// It dies with the service: a service that is killed takes its solvers
// along.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service/base/log.h"
#include "service/exchange/solution.h"
#include "service/jobs/confine.h"
#include "service/jobs/program.h"
#include "service/jobs/runner.h"
#include "service/jobs/solver_end.h"

namespace service {

namespace {

constexpr auto WaitStep = std::chrono::milliseconds(10);

// What the child sets on itself before exec, made in the parent: the
// address space limit (when limit_memory) and the Landlock rules (-1: none).
struct SolverBounds {
  bool limit_memory = false;
  struct rlimit memory = {RLIM_INFINITY, RLIM_INFINITY};
  int ruleset_fd = -1;
};

// Runs in the child between fork and exec, so only async-signal-safe calls.
// The death signal goes when the thread that forked ends, and that thread
// waits for the solver to its end; a service already gone before it was
// set shows as another parent.
[[noreturn]] void exec_solver(const std::string& directory, char* const* argv,
                              char* const* environment, int report_fd, pid_t service,
                              const SolverBounds& bounds) {
  ::setpgid(0, 0);
  bool bound = ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0;
  if (::getppid() != service) ::_exit(127);
  reset_signals_for_exec();
  int input = ::open("/dev/null", O_RDONLY);
  bool ready = bound && ::chdir(directory.c_str()) == 0 && input >= 0;
  int log = ready ? ::open("solver.log", O_WRONLY | O_CREAT | O_TRUNC, 0600) : -1;
  if (ready && log >= 0 && ::dup2(input, 0) >= 0 && ::dup2(log, 1) >= 0 && ::dup2(log, 2) >= 0 &&
      (!bounds.limit_memory || ::setrlimit(RLIMIT_AS, &bounds.memory) == 0) &&
      (bounds.ruleset_fd < 0 || confine_self(bounds.ruleset_fd))) {
    ::execvpe(argv[0], argv, environment);
  }
  int failure = errno;
  ssize_t ignored = ::write(report_fd, &failure, sizeof failure);
  (void)ignored;
  ::_exit(127);
}

// The service's environment for the solver, with its time set: any
// SOLVE_TIME_LIMIT the service itself was given is replaced.
std::vector<std::string> solver_environment(const SolverCommand& command) {
  const std::string name = std::string(TimeLimitVariable) + "=";
  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    if (std::string_view(*variable).substr(0, name.size()) != name) variables.push_back(*variable);
  }
  variables.push_back(time_limit_setting(command));
  return variables;
}

// The bounds of a solver in directory started as program; false with an
// errno in *failure (the reason logged) when the kernel has Landlock but
// the rules cannot be made: a solver never runs less confined than the
// start's log line said.
bool solver_bounds(const SolverCommand& command, const std::string& program,
                   const std::string& directory, SolverBounds* bounds, int* failure) {
  // Never above the service's own hard limit, which no child may raise.
  struct rlimit own {};
  if (command.memory_limit_bytes > 0 && ::getrlimit(RLIMIT_AS, &own) == 0) {
    rlim_t limit = static_cast<rlim_t>(command.memory_limit_bytes);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < limit) limit = own.rlim_max;
    bounds->memory.rlim_cur = bounds->memory.rlim_max = limit;
    bounds->limit_memory = true;
  }
  std::string why;
  if (!command.confined || !solver_confinement_available(&why)) return true;
  bounds->ruleset_fd = make_solver_ruleset(directory, program, &why);
  if (bounds->ruleset_fd >= 0) return true;
  log_error(why);
  *failure = EPERM;
  return false;
}

// Reaps pid if it has ended: true with its wait status in *status. False
// while it runs, or with *error (an errno) when it cannot be waited for.
// *peak_bytes gets the most it held resident, it and the children it waited for.
bool solver_ended(pid_t pid, int* status, int* error, std::uint64_t* peak_bytes) {
  struct rusage usage {};
  pid_t done = ::wait4(pid, status, WNOHANG, &usage);
  if (done < 0 && errno != EINTR) *error = errno;
  if (done == pid) *peak_bytes = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  return done == pid;
}

void wait_a_step(const Deadline& deadline) {
  std::this_thread::sleep_for(
      std::min(WaitStep, std::chrono::milliseconds(next_wait_ms(deadline))));
}

// At the time limit, or when it is no longer wanted: SIGTERM to the
// solver's group, then the grace for it to write its best point, then
// SIGKILL to whatever is left of the group; `run` is how that counts.
SolverRun stop_solver(pid_t pid, const Deadline& grace, const SolverRun& run) {
  ::kill(-pid, SIGTERM);
  int status = 0;
  int error = 0;
  bool ended = false;
  std::uint64_t peak = 0;
  while (!ended && error == 0 && !deadline_passed(grace)) {
    ended = solver_ended(pid, &status, &error, &peak);
    if (!ended) wait_a_step(grace);
  }
  ::kill(-pid, SIGKILL);
  if (!ended && error == 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return run;
}

// Waits for pid until the deadline, and stops its process group there, or
// sooner when watch says the solve is no longer wanted (a client that left
// does not count: a local solve is never ended for that).
SolverRun wait_for_solver(pid_t pid, const Deadline& deadline, int kill_grace_seconds,
                          const std::function<JobWatch()>& watch) {
  int status = 0;
  int error = 0;
  std::uint64_t peak = 0;
  while (!solver_ended(pid, &status, &error, &peak)) {
    if (error != 0) return SolverRun{SolverEnd::NotStarted, error};
    Deadline grace = deadline_after(deadline.clock, kill_grace_seconds);
    if (deadline_passed(deadline)) {
      return stop_solver(pid, grace, SolverRun{SolverEnd::TimedOut, 0});
    }
    JobWatch seen = watch ? watch() : JobWatch::Wanted;
    if (seen == JobWatch::ServiceStopping || seen == JobWatch::Cancelled) {
      return stop_solver(pid, grace, stopped_run(seen));
    }
    wait_a_step(deadline);
  }
  // Whatever the solver left running in its group goes with it.
  ::kill(-pid, SIGKILL);
  if (WIFSIGNALED(status)) return SolverRun{SolverEnd::Signalled, WTERMSIG(status), peak};
  return SolverRun{SolverEnd::Exited, WEXITSTATUS(status), peak};
}

// Starts command, its program as `program`, on the job's stub.nl in its
// folder and waits for it.
SolverRun run_solver(const SolverCommand& command, const std::string& program,
                     const JobContext& job, const ServiceClock& clock) {
  const std::string& directory = job.folder.directory();
  std::vector<std::string> words = command.argv;
  words[0] = program;
  words.push_back("stub");
  words.push_back("-AMPL");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = solver_environment(command);
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);

  SolverBounds bounds;
  int failure = 0;
  if (!solver_bounds(command, program, directory, &bounds, &failure)) {
    return SolverRun{SolverEnd::NotStarted, failure};
  }
  // The child reports a failed exec through this pipe; on success the pipe
  // closes at exec and the read below sees its end.
  int report[2] = {-1, -1};
  pid_t service = ::getpid();
  pid_t pid = ::pipe2(report, O_CLOEXEC) == 0 ? ::fork() : -1;
  if (pid < 0) {
    failure = errno;
    if (report[0] >= 0) ::close(report[0]);
    if (report[1] >= 0) ::close(report[1]);
    if (bounds.ruleset_fd >= 0) ::close(bounds.ruleset_fd);
    return SolverRun{SolverEnd::NotStarted, failure};
  }
  if (pid == 0) {
    exec_solver(directory, argv.data(), environment.data(), report[1], service, bounds);
  }
  ::setpgid(pid, pid);
  ::close(report[1]);
  if (bounds.ruleset_fd >= 0) ::close(bounds.ruleset_fd);
  ssize_t got;
  do {
    got = ::read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    ::waitpid(pid, nullptr, 0);
    return SolverRun{SolverEnd::NotStarted, failure};
  }
  report_place(job, false, "here as process " + std::to_string(pid));
  return wait_for_solver(pid, deadline_after(clock, command.time_limit_seconds),
                         command.kill_grace_seconds, job.watch);
}

std::string memory_limit_text(const SolverCommand& command) {
  return command.memory_limit_bytes > 0
             ? "memory limit " + std::to_string(command.memory_limit_bytes) + " bytes"
             : "no memory limit";
}

// Whether solvers are confined, and when not, why.
std::string confinement_text(const SolverCommand& command) {
  std::string why;
  if (!command.confined) return "not confined";
  if (solver_confinement_available(&why)) return "confined to its job folder by Landlock";
  return "not confined: " + why;
}

class LocalRunner : public JobRunner {
 public:
  // A relative program path names a file in the service's working folder,
  // not in the job's.
  LocalRunner(const SolverCommand& command, const ServiceClock& clock)
      : command_(command), program_(program_from_anywhere(command.argv[0])), clock_(clock) {}

  std::string folder_base() const override { return ""; }

  // The solver runs to its end or the time limit, whatever the client does;
  // only a stop of the service or the operator's cancel ends it early.
  SolveOutcome run(const JobContext& job) override {
    SolverRun run = run_solver(command_, program_, job, clock_);
    return outcome_of_run(run, command_, job.folder.directory(), job.model, job.memory);
  }

  std::string description() const override {
    return "solver " + command_.argv[0] + ", time limit " +
           std::to_string(command_.time_limit_seconds) + " s, kill grace " +
           std::to_string(command_.kill_grace_seconds) + " s, " +
           memory_limit_text(command_) + ", " + confinement_text(command_);
  }

 private:
  SolverCommand command_;  // as configured, for the messages
  std::string program_;    // command_'s program, to start from the job's folder
  ServiceClock clock_;
};

std::string model_counts(const NlSummary& model) {
  return std::to_string(model.variables) + " variables, " + std::to_string(model.constraints) +
         " constraints, " + std::to_string(model.objectives) + " objectives";
}

}  // namespace

std::unique_ptr<JobRunner> make_local_runner(const SolverCommand& command,
                                             const ServiceClock& clock) {
  return std::make_unique<LocalRunner>(command, clock);
}

SolveOutcome solve_builtin(const NlSummary& model) {
  std::string message =
      "solve-service: no solver is configured; the model has " + model_counts(model);
  return SolveOutcome{failure_solution(message, model, ResultNoSolver), "nosolver",
                      "no solver is configured; " + model_counts(model), QuotaHold()};
}

}  // namespace service
