#include "tests/support/address_space_limit.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

// Writes to the pipe until it takes no more; the number of bytes written.
std::size_t fill_pipe(int write_fd) {
  const int flags = fcntl(write_fd, F_GETFL);
  fcntl(write_fd, F_SETFL, flags | O_NONBLOCK);
  const std::string page(4096, 'x');
  std::size_t held = 0;
  // Whole pages, then single bytes into whatever room the last one leaves.
  for (const std::size_t step : {page.size(), std::size_t{1}}) {
    while (write(write_fd, page.data(), step) == static_cast<ssize_t>(step)) held += step;
  }
  fcntl(write_fd, F_SETFL, flags);
  return held;
}


bool has_ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// True once pid sleeps in a write to its standard output; false when it
// ends first or has not got there within a minute.
bool wait_for_blocked_output_write(pid_t pid) {
  const std::string syscall_path = "/proc/" + std::to_string(pid) + "/syscall";
  const std::string writing_to_stdout = std::to_string(SYS_write) + " 0x1 ";
  for (int tries = 0; tries < 60'000; ++tries) {
    if (has_ended(pid)) return false;
    if (read_text_file(syscall_path).rfind(writing_to_stdout, 0) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The process's mapped address space in bytes (VmSize), 0 when unknown.
std::size_t mapped_bytes(pid_t pid) {
  const std::string status = read_text_file("/proc/" + std::to_string(pid) + "/status");
  for (const std::string& line : split_lines(status)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7)) * 1024;
  }
  return 0;
}

bool limit_address_space(pid_t pid, std::size_t margin_bytes) {
  const std::size_t mapped = mapped_bytes(pid);
  if (mapped == 0) return false;
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(mapped + margin_bytes);
  return prlimit(pid, RLIMIT_AS, &limit, nullptr) == 0;
}
}  // namespace

std::optional<ProcessResult> run_process_with_address_space_margin(
    const std::string& program, const std::vector<std::string>& args,
    const ProcessOptions& options, std::size_t margin_bytes) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const std::size_t held = fill_pipe(out_pipe[1]);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) exec_child(program, args, options, out_pipe[1], err_pipe[1]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  const bool limited = wait_for_blocked_output_write(pid) && limit_address_space(pid, margin_bytes);
  if (!limited) kill(pid, SIGKILL);
  ProcessResult result;
  drain_pipes(out_pipe[0], err_pipe[0], result);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  if (!limited || result.out.size() < held) return std::nullopt;
  result.out.erase(0, held);
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return result;
}
