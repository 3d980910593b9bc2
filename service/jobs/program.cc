#include "service/jobs/program.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace service {

namespace {

using Clock = std::chrono::steady_clock;

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_program(char* const* argv, int output_fd) {
  reset_signals_for_exec();
  int input = ::open("/dev/null", O_RDONLY);
  if (input >= 0 && ::dup2(input, 0) >= 0 && ::dup2(output_fd, 1) >= 0 &&
      ::dup2(output_fd, 2) >= 0) {
    ::execvp(argv[0], argv);
  }
  const char* reason = std::strerror(errno);
  ssize_t ignored = ::write(2, reason, std::strlen(reason));
  (void)ignored;
  ::_exit(127);
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

void reset_signals_for_exec() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &standard, nullptr);
  sigaction(SIGXFSZ, &standard, nullptr);
}

ProgramRun run_program(const std::vector<std::string>& argv, int time_limit_ms) {
  ProgramRun run;
  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    run.output = std::string("cannot make a pipe: ") + std::strerror(errno);
    return run;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    run.output = std::string("cannot start ") + argv[0] + ": " + std::strerror(errno);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return run;
  }
  if (pid == 0) exec_program(pointers.data(), pipe_fds[1]);
  ::close(pipe_fds[1]);
  run.started = true;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(time_limit_ms);
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      run.timed_out = true;
      break;
    }
    pollfd fd{pipe_fds[0], POLLIN, 0};
    int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!run.timed_out && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

int start_program(const std::vector<std::string>& argv, int output_fd, std::string* error) {
  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) {
    *error = "cannot start " + argv[0] + ": " + std::strerror(errno);
    return -1;
  }
  if (pid == 0) exec_program(pointers.data(), output_fd);
  return pid;
}

bool program_has_ended(int pid, int* status) {
  int raw = 0;
  pid_t got;
  while ((got = ::waitpid(pid, &raw, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (got == 0) return false;
  *status = got > 0 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return true;
}

void kill_program(int pid) {
  ::kill(pid, SIGKILL);
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
}

std::string program_from_anywhere(const std::string& name) {
  if (name.find('/') == std::string::npos) return name;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(name, ec);
  return ec ? name : absolute.string();
}

bool is_executable_program(const std::string& name) {
  if (name.empty()) return false;
  if (name.find('/') != std::string::npos) return is_executable_file(name);
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (is_executable_file((folder.empty() ? "." : folder) + "/" + name)) return true;
  }
  return false;
}

}  // namespace service
