/*
 * Runs one solve as a separate process and turns how it ended into a SolveOutcome. JobScratch
 * makes a private temporary directory holding stub.nl; the model is written into it in pieces and
 * closed by finish_model before the solve starts. solve_with_command forks the solver inside that
 * directory with "stub -AMPL" appended, stops its whole process group at the time limit, and maps
 * the ending to either a failure solution carrying a result number or the contents of stub.sol.
 * Reading stub.sol takes a share of the memory quota, and that share travels with the outcome.
 * solve_builtin answers when no solver is configured, and the scratch directory is deleted with
 * its JobScratch.
 */
#include "service/backend.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service/files.h"
#include "service/solution.h"

namespace service {

namespace {

// The longest single sleep while polling for the solver; shorter when the deadline is nearer.
constexpr auto WaitStep = std::chrono::milliseconds(10);
constexpr mode_t ModelFileMode = 0600;

enum class SolverEnd { Exited, Signalled, TimedOut, NotStarted };

struct SolverRun {
  SolverEnd end = SolverEnd::NotStarted;
  int code = 0;  // exit status, signal number, or errno of the failed start
};

std::string model_counts(const NlSummary& model) {
  return std::to_string(model.variables) + " variables, " + std::to_string(model.constraints) +
         " constraints, " + std::to_string(model.objectives) + " objectives";
}

// Nothing is held against the memory quota for a failure, so its QuotaHold is empty. what serves
// both as the solution's message and as the outcome's reason.
SolveOutcome failed(const std::string& what, const NlSummary& model, int solve_result_num) {
  std::string message = "solve-service: " + what + "; no solution";
  return SolveOutcome{failure_solution(message, model, solve_result_num), "failed", what, QuotaHold()};
}

// Runs in the child between fork and exec, so only async-signal-safe calls.
[[noreturn]] void exec_solver(const std::string& directory, char* const* argv, int report_fd) {
  ::setpgid(0, 0);
  // The child leads its own process group (the parent also sets it, to cover either order), so
  // kill(-pid) reaches everything the solver starts. The mask and SIGPIPE are reset because exec
  // keeps a blocked mask and ignored signals from the service.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &standard, nullptr);
  // Standard input is /dev/null; stdout and stderr go to solver.log, opened after chdir so it
  // lands in the scratch directory.
  int input = ::open("/dev/null", O_RDONLY);
  bool ready = ::chdir(directory.c_str()) == 0 && input >= 0;
  int log = ready ? ::open("solver.log", O_WRONLY | O_CREAT | O_TRUNC, 0600) : -1;
  if (ready && log >= 0 && ::dup2(input, 0) >= 0 && ::dup2(log, 1) >= 0 && ::dup2(log, 2) >= 0) {
    ::execvp(argv[0], argv);
  }
  // errno from whichever of chdir, open, dup2 or execvp failed goes through the pipe for the
  // parent to report, and exit code 127 ends the child.
  int failure = errno;
  ssize_t ignored = ::write(report_fd, &failure, sizeof failure);
  (void)ignored;
  ::_exit(127);
}

// Waits for pid until the deadline; kills its process group at the deadline.
SolverRun wait_for_solver(pid_t pid, const Deadline& deadline) {
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // Any waitpid error other than EINTR is reported as NotStarted with that errno.
    if (done < 0 && errno != EINTR) return SolverRun{SolverEnd::NotStarted, errno};
    // At the deadline the whole group is killed and the solver reaped before TimedOut is returned.
    if (deadline_passed(deadline)) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return SolverRun{SolverEnd::TimedOut, 0};
    }
    std::this_thread::sleep_for(
        std::min(WaitStep, std::chrono::milliseconds(next_wait_ms(deadline))));
  }
  // Whatever the solver left running in its group goes with it.
  ::kill(-pid, SIGKILL);
  // code holds the signal number here and the exit status below.
  if (WIFSIGNALED(status)) return SolverRun{SolverEnd::Signalled, WTERMSIG(status)};
  return SolverRun{SolverEnd::Exited, WEXITSTATUS(status)};
}

// Starts the solver on stub.nl in directory and waits for it.
SolverRun run_solver(const SolverCommand& command, const std::string& directory,
                     const ServiceClock& clock) {
  // A copy, so that argv[0] can be replaced without touching command.
  std::vector<std::string> words = command.argv;
  // A relative program path names a file here, not in the scratch directory.
  if (words[0].find('/') != std::string::npos) {
    std::error_code ec;
    // For example, "./bin/solver" becomes an absolute path under the service's own working
    // directory, since the child changes directory before exec. On error the word is kept; a bare
    // name is left for execvp to look up in PATH.
    std::filesystem::path absolute = std::filesystem::absolute(words[0], ec);
    if (!ec) words[0] = absolute.string();
  }
  // The solver is handed the stem "stub", which it finds as stub.nl in the scratch directory where
  // it runs.
  words.push_back("stub");
  words.push_back("-AMPL");
  std::vector<char*> argv;
  // The pointers point into words' buffers, so words must not change before the fork.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  // The child reports a failed exec through this pipe; on success the pipe
  // closes at exec and the read below sees its end.
  int report[2];
  // O_CLOEXEC on both ends, so the child's write end closes by itself once exec succeeds.
  if (::pipe2(report, O_CLOEXEC) != 0) return SolverRun{SolverEnd::NotStarted, errno};
  pid_t pid = ::fork();
  if (pid < 0) {
    int failure = errno;
    ::close(report[0]);
    ::close(report[1]);
    return SolverRun{SolverEnd::NotStarted, failure};
  }
  if (pid == 0) exec_solver(directory, argv.data(), report[1]);
  ::setpgid(pid, pid);
  ::close(report[1]);
  // The parent closed its own write end above, so this read ends at 0 bytes once exec succeeds and
  // the child's copy closes.
  int failure = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // A whole int means exec never happened; the child exits with 127 and is reaped here.
  if (got == static_cast<ssize_t>(sizeof failure)) {
    ::waitpid(pid, nullptr, 0);
    return SolverRun{SolverEnd::NotStarted, failure};
  }
  // The time limit counts from after the solver has started.
  return wait_for_solver(pid, deadline_after(clock, command.time_limit_seconds));
}

constexpr std::size_t SolverLineBytes = 200;
constexpr std::size_t SolverLogTailBytes = 4096;

// The last line the solver wrote to solver.log in directory: at most
// SolverLineBytes of it, read from the log's last SolverLogTailBytes, with
// every byte outside printable ASCII shown as '?'; "" when there is none.
std::string last_solver_line(const std::string& directory) {
  std::ifstream log(directory + "/solver.log", std::ios::binary | std::ios::ate);
  if (!log) return "";
  const std::streamoff size = log.tellg();
  // Only the last SolverLogTailBytes are read: a 10000-byte log is read from offset 5904.
  const std::streamoff start = std::max<std::streamoff>(0, size - SolverLogTailBytes);
  std::string tail(static_cast<std::size_t>(size - start), '\0');
  log.seekg(start);
  log.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  // gcount trims tail if fewer bytes came back than asked.
  tail.resize(static_cast<std::size_t>(log.gcount()));
  // Trailing blank space is skipped, so for a tail "...\nbad model\n\n" the line is "bad model".
  const std::size_t end = tail.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return "";
  const std::size_t begin = tail.find_last_of('\n', end) + 1;  // npos + 1 is 0
  std::string line = tail.substr(begin, std::min(end + 1 - begin, SolverLineBytes));
  for (char& c : line) {
    if (c < ' ' || c > '~') c = '?';
  }
  return line;
}

// Memory a solution of n bytes takes while it is answered: itself and the
// output buffers of both compression passes.
std::size_t result_memory(std::size_t n) { return 3 * n + 3 * 1024; }

// stub.sol, read within its share of the memory quota.
SolveOutcome read_solution(const std::string& directory, const NlSummary& model,
                           Quota& memory) {
  std::string path = directory + "/stub.sol";
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return failed("the solver wrote no stub.sol", model, ResultNoSolutionFile);
  }
  std::size_t size = static_cast<std::size_t>(info.st_size);
  // A stub.sol too large for the limit is its own result; memory.limit / 3 is reported as roughly
  // the largest size that fits.
  if (result_memory(size) > memory.limit) {
    return failed("the solver's stub.sol of " + std::to_string(size) +
                      " bytes is larger than the service may hold (" +
                      std::to_string(memory.limit / 3) + " bytes)",
                  model, ResultSolutionTooLarge);
  }
  if (!quota_take(memory, result_memory(size))) {
    return failed("the service is stopping", model, ResultServiceFailed);
  }
  // On success the hold moves into the outcome, so the memory taken stays attached to the solution
  // while it is answered.
  QuotaHold hold(&memory, result_memory(size));
  std::string solution;
  std::string error;
  if (!read_whole_file(path, &solution, &error, size)) {
    return failed("the solver's stub.sol cannot be read", model, ResultNoSolutionFile);
  }
  return SolveOutcome{std::move(solution), "solved", "the solver wrote stub.sol",
                      std::move(hold)};
}

SolveOutcome outcome_of(const SolverRun& run, const SolverCommand& command,
                        const std::string& directory, const NlSummary& model,
                        Quota& memory) {
  // Every way the solver can end other than a clean exit becomes a failure with its own result
  // number.
  switch (run.end) {
    case SolverEnd::NotStarted:
      return failed("the solver " + command.argv[0] + " could not be started (" +
                        std::strerror(run.code) + ")",
                    model, ResultSolverNotStarted);
    case SolverEnd::TimedOut:
      return failed("the solver was stopped at the time limit of " +
                        std::to_string(command.time_limit_seconds) + " seconds",
                    model, ResultSolverTimedOut);
    case SolverEnd::Signalled:
      return failed("the solver was killed by signal " + std::to_string(run.code), model,
                    ResultSolverFailed);
    case SolverEnd::Exited:
      break;
  }
  if (run.code != 0) {
    // The solver's own last word is usually the reason, say a model it cannot read.
    const std::string said = last_solver_line(directory);
    return failed("the solver exited with status " + std::to_string(run.code) +
                      (said.empty() ? "" : " (" + said + ")"),
                  model, ResultSolverFailed);
  }
  // Only a zero exit status gets as far as reading stub.sol.
  return read_solution(directory, model, memory);
}

}  // namespace

// Answers with a failure solution that reports the model's size, and nothing held against the
// quota.
SolveOutcome solve_builtin(const NlSummary& model) {
  std::string message =
      "solve-service: no solver is configured; the model has " + model_counts(model);
  return SolveOutcome{failure_solution(message, model, ResultNoSolver), "nosolver",
                      "no solver is configured; " + model_counts(model), QuotaHold()};
}

SolveOutcome solve_with_command(const SolverCommand& command, const JobScratch& scratch,
                                const NlSummary& model, const ServiceClock& clock,
                                Quota& memory) {
  return outcome_of(run_solver(command, scratch.directory(), clock), command,
                    scratch.directory(), model, memory);
}

// Leaves other with no directory and no descriptor, so other's destructor neither closes nor
// deletes anything.
JobScratch::JobScratch(JobScratch&& other) noexcept
    : directory_(std::move(other.directory_)), model_fd_(other.model_fd_) {
  other.directory_.clear();
  other.model_fd_ = -1;
}

// Closes stub.nl if still open, then deletes the whole directory, ignoring any error.
JobScratch::~JobScratch() {
  if (model_fd_ >= 0) ::close(model_fd_);
  if (directory_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(directory_, ec);
}

// mkdtemp replaces XXXXXX with a unique suffix and creates the directory with mode 0700. If
// stub.nl cannot be made, directory_ is already set, so the destructor still removes the
// directory.
bool JobScratch::make(std::string* error) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "solve-service-job-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    *error = std::string("cannot create a scratch directory: ") + std::strerror(errno);
    return false;
  }
  directory_ = pattern;
  model_fd_ = ::open((directory_ + "/stub.nl").c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ModelFileMode);
  if (model_fd_ < 0) {
    *error = std::string("cannot create stub.nl: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Loops until every byte is written, retrying EINTR; an error or a zero-byte write gives false.
// Call it after make and before finish_model.
bool JobScratch::write_model(std::string_view piece) {
  while (!piece.empty()) {
    ssize_t n = ::write(model_fd_, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    piece.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool JobScratch::finish_model(std::string* error) {
  // model_fd_ is cleared before close, so a failed close is never retried by the destructor, and a
  // second call returns true.
  int fd = model_fd_;
  model_fd_ = -1;
  if (fd >= 0 && ::close(fd) != 0) {
    *error = std::string("cannot close stub.nl: ") + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace service
