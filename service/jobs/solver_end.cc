#include "service/jobs/solver_end.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/exchange/solution.h"

namespace service {

namespace {

constexpr std::size_t SolverLineBytes = 200;
constexpr std::size_t SolverLogTailBytes = 4096;

// The last SolverLogTailBytes the solver wrote to solver.log in directory.
std::string solver_log_tail(const std::string& directory) {
  std::ifstream log(directory + "/solver.log", std::ios::binary | std::ios::ate);
  if (!log) return "";
  const std::streamoff size = log.tellg();
  const std::streamoff start = std::max<std::streamoff>(0, size - SolverLogTailBytes);
  std::string tail(static_cast<std::size_t>(size - start), '\0');
  log.seekg(start);
  log.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  tail.resize(static_cast<std::size_t>(log.gcount()));
  return tail;
}

// The last line the solver wrote to solver.log in directory: at most
// SolverLineBytes of it, read from the log's last SolverLogTailBytes, with
// every byte outside printable ASCII shown as '?'; "" when there is none.
std::string last_solver_line(const std::string& directory) {
  const std::string tail = solver_log_tail(directory);
  const std::size_t end = tail.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return "";
  const std::size_t begin = tail.find_last_of('\n', end) + 1;  // npos + 1 is 0
  std::string line = tail.substr(begin, std::min(end + 1 - begin, SolverLineBytes));
  for (char& c : line) {
    if (c < ' ' || c > '~') c = '?';
  }
  return line;
}

// Whether a solver that failed had run into command's memory limit. An
// allocation refused for the limit is not recorded anywhere, so this is
// read from what the solver said (C++'s bad_alloc, C's ENOMEM message, an
// "out of memory") or from a peak within a quarter of the limit: RLIMIT_AS
// counts the address space, of which the resident set is a part.
bool ran_out_of_memory(const SolverRun& run, const SolverCommand& command,
                       const std::string& directory) {
  const std::uint64_t limit = command.memory_limit_bytes;
  if (limit == 0) return false;
  if (run.peak_bytes >= limit - limit / 4) return true;
  std::string tail = solver_log_tail(directory);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"bad_alloc", "out of memory", "cannot allocate memory"}) {
    if (tail.find(word) != std::string::npos) return true;
  }
  return false;
}

// Memory a solution of n bytes takes while it is answered: itself and the
// output buffers of both compression passes.
std::size_t result_memory(std::size_t n) { return 3 * n + 3 * 1024; }

// Reads up to size bytes from fd into *out; false when a read fails.
bool read_up_to(int fd, std::size_t size, std::string* out) {
  out->assign(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, out->data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out->resize(got);
  return true;
}

// Closes a file descriptor when it goes out of scope.
struct ClosedAtEnd {
  int fd;
  ~ClosedAtEnd() {
    if (fd >= 0) ::close(fd);
  }
};

// stub.sol, read within its share of the memory quota. Opened without
// following a link and without waiting for a FIFO's writer, checked to be a
// regular file, and read from what was opened: the solver controls its
// folder, and a link could name the service's keys. The folder itself is
// opened without following a link too, for a solver left unconfined could
// have put one in its place.
SolveOutcome read_solution(const std::string& directory, const NlSummary& model, Quota& memory) {
  ClosedAtEnd folder{::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  ClosedAtEnd file{folder.fd < 0 ? -1
                                 : ::openat(folder.fd, "stub.sol",
                                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0 && errno == ENOENT) {
    return failed_outcome("the solver wrote no stub.sol", model, ResultNoSolutionFile);
  }
  struct stat info {};
  bool opened = file.fd >= 0 && ::fstat(file.fd, &info) == 0;
  if ((file.fd < 0 && errno == ELOOP) || (opened && !S_ISREG(info.st_mode))) {
    return failed_outcome("the solver's stub.sol is not a regular file", model,
                          ResultNoSolutionFile);
  }
  if (!opened) {
    return failed_outcome("the solver's stub.sol cannot be read", model, ResultNoSolutionFile);
  }
  std::size_t size = static_cast<std::size_t>(info.st_size);
  if (result_memory(size) > memory.limit) {
    return failed_outcome("the solver's stub.sol of " + std::to_string(size) +
                              " bytes is larger than the service may hold (" +
                              std::to_string(memory.limit / 3) + " bytes)",
                          model, ResultSolutionTooLarge);
  }
  if (!quota_take(memory, result_memory(size))) {
    return failed_outcome("the service is stopping", model, ResultServiceFailed);
  }
  QuotaHold hold(&memory, result_memory(size));
  std::string solution;
  if (!read_up_to(file.fd, size, &solution)) {
    return failed_outcome("the solver's stub.sol cannot be read", model, ResultNoSolutionFile);
  }
  return SolveOutcome{std::move(solution), "solved", "the solver wrote stub.sol", std::move(hold)};
}

// Whether the solver left anything named stub.sol; read_solution says
// whether it is a file that can be returned.
bool solution_file_present(const std::string& directory) {
  struct stat info {};
  return ::lstat((directory + "/stub.sol").c_str(), &info) == 0;
}

// A solver stopped at the time limit: the stub.sol it left, which it writes
// by rename and so is whole, is its best point; without one, nothing.
SolveOutcome timed_out_outcome(const SolverCommand& command, const std::string& directory,
                               const NlSummary& model, Quota& memory) {
  const std::string stopped = "the solver was stopped at the time limit of " +
                              std::to_string(command.time_limit_seconds) + " seconds";
  if (!solution_file_present(directory)) {
    return failed_outcome(stopped, model, ResultSolverTimedOut);
  }
  SolveOutcome outcome = read_solution(directory, model, memory);
  if (outcome.status_word == "solved") {
    outcome.detail = stopped + "; the stub.sol it wrote was returned";
  }
  return outcome;
}

// A solver stopped for the service, which gave it the grace of the time
// limit: its stub.sol is returned and the solve stays charged; without one
// the solve goes back. A solve the operator cancelled goes back either way.
SolveOutcome stopped_outcome(JobWatch watch, const std::string& directory,
                             const NlSummary& model, Quota& memory) {
  const std::string why = stop_reason(watch);
  // The operator's cancel ends the solve, whatever the solver managed.
  if (watch == JobWatch::Cancelled) {
    SolveOutcome outcome = failed_outcome(why + "; the solve is given back", model,
                                          ResultServiceFailed);
    outcome.give_back = true;
    return outcome;
  }
  if (!solution_file_present(directory)) {
    SolveOutcome outcome = failed_outcome(
        why + "; the solver was stopped and wrote no stub.sol", model, ResultServiceFailed);
    outcome.give_back = true;
    return outcome;
  }
  SolveOutcome outcome = read_solution(directory, model, memory);
  if (outcome.status_word == "solved") {
    outcome.detail = why + "; the solver was stopped and the stub.sol it wrote was returned";
  }
  return outcome;
}

// A solver that failed once it ran into its memory limit: a failure of the
// solver, charged like any.
SolveOutcome out_of_memory_outcome(const SolverCommand& command, const NlSummary& model) {
  return failed_outcome("the solver ran out of its memory limit of " +
                            std::to_string(command.memory_limit_bytes) + " bytes",
                        model, ResultSolverFailed);
}

}  // namespace

SolveOutcome outcome_of_run(const SolverRun& run, const SolverCommand& command,
                            const std::string& directory, const NlSummary& model, Quota& memory) {
  switch (run.end) {
    case SolverEnd::NotStarted: {
      SolveOutcome outcome =
          failed_outcome("the solver " + command.argv[0] + " could not be started (" +
                             std::strerror(run.code) + ")",
                         model, ResultSolverNotStarted);
      outcome.give_back = true;
      return outcome;
    }
    case SolverEnd::TimedOut:
      return timed_out_outcome(command, directory, model, memory);
    case SolverEnd::Stopped:
      return stopped_outcome(static_cast<JobWatch>(run.code), directory, model, memory);
    case SolverEnd::Signalled:
      if (ran_out_of_memory(run, command, directory)) return out_of_memory_outcome(command, model);
      return failed_outcome("the solver was killed by signal " + std::to_string(run.code), model,
                            ResultSolverFailed);
    case SolverEnd::Exited:
      break;
  }
  if (run.code != 0 && ran_out_of_memory(run, command, directory)) {
    return out_of_memory_outcome(command, model);
  }
  if (run.code != 0) {
    // The solver's own last word is usually the reason, say a model it cannot read.
    const std::string said = last_solver_line(directory);
    return failed_outcome("the solver exited with status " + std::to_string(run.code) +
                              (said.empty() ? "" : " (" + said + ")"),
                          model, ResultSolverFailed);
  }
  return read_solution(directory, model, memory);
}

SolverRun stopped_run(JobWatch watch) {
  return SolverRun{SolverEnd::Stopped, static_cast<int>(watch)};
}

std::string stop_reason(JobWatch watch) {
  return watch == JobWatch::Cancelled ? "the operator cancelled the job"
                                      : "the service is stopping";
}

SolveOutcome failed_outcome(const std::string& what, const NlSummary& model, int solve_result_num) {
  std::string message = "solve-service: " + what + "; no solution";
  return SolveOutcome{failure_solution(message, model, solve_result_num), "failed", what,
                      QuotaHold()};
}

}  // namespace service
