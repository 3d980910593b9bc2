/*
 * Runs child programs on POSIX through fork and exec_child. A child either runs to completion with
 * both streams collected, or runs in the background while its standard output is read line by
 * line. BackgroundProcess holds the child's pid and the read end of its output pipe. stop,
 * wait_for_exit and end_with_signal each reap the child, set pid_ to -1 and close the pipe, so any
 * later call to them returns at once. read_line keeps partial reads in pending_ between calls.
 */
#include "tests/support/background_process.h"
#include "tests/support/process.h"
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps these pipe ends out of any other program exec'd from this process while they
  // are open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) exec_child(program, args, options, out_pipe[1], err_pipe[1]);
  // The parent closes its write ends so that drain_pipes sees end of file once the child's copies
  // close.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProcessResult result;
  // Both pipes are drained before waitpid: a child blocked writing to a full pipe would otherwise
  // never exit.
  drain_pipes(out_pipe[0], err_pipe[0], result);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  // Status -1 covers a child that was ended by a signal.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return result;
}

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const ProcessOptions& options) {
  int out_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // With no stderr_path the child shares this process's standard error (fd 2); with one, its
    // errors are appended to that file.
    int err_fd = 2;
    if (!options.stderr_path.empty()) {
      err_fd = open(options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    exec_child(program, args, options, out_pipe[1], err_fd);
  }
  close(out_pipe[1]);
  out_fd_ = out_pipe[0];
}

BackgroundProcess::~BackgroundProcess() { stop(); }

std::optional<std::string> BackgroundProcess::read_line(int timeout_ms) {
  for (;;) {
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    pollfd ready{out_fd_, POLLIN, 0};
    // A timeout or a poll failure gives nullopt, and so does end of file below; any unterminated
    // text stays in pending_.
    if (poll(&ready, 1, timeout_ms) <= 0) return std::nullopt;
    char buffer[4096];
    const ssize_t n = read(out_fd_, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

bool BackgroundProcess::wait_for_line(const std::string& prefix, int timeout_ms) {
  while (std::optional<std::string> line = read_line(timeout_ms)) {
    // Lines that do not match are consumed and lost. Each read_line gets the full timeout, so the
    // total wait can exceed timeout_ms.
    if (line->rfind(prefix, 0) == 0) return true;
  }
  return false;
}

int BackgroundProcess::stop() {
  if (pid_ <= 0) return -1;
  // SIGTERM is followed by a wait with no limit; a child ended by the signal reports -1.
  kill(pid_, SIGTERM);
  int wait_status = 0;
  waitpid(pid_, &wait_status, 0);
  pid_ = -1;
  close(out_fd_);
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

int BackgroundProcess::wait_for_exit() {
  if (pid_ <= 0) return -1;
  int wait_status = 0;
  waitpid(pid_, &wait_status, 0);
  pid_ = -1;
  close(out_fd_);
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

void BackgroundProcess::send_signal(int signal_number) {
  if (pid_ > 0) kill(pid_, signal_number);
}

std::optional<int> BackgroundProcess::end_with_signal(int signal_number) {
  if (pid_ <= 0) return std::nullopt;
  kill(pid_, signal_number);
  int wait_status = 0;
  waitpid(pid_, &wait_status, 0);
  pid_ = -1;
  close(out_fd_);
  // nullopt when the child exited normally, for example after catching the signal.
  if (!WIFSIGNALED(wait_status)) return std::nullopt;
  return WTERMSIG(wait_status);
}
