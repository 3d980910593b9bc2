/*
 * Starts a program with its standard output on a pipe and its standard error appended to a file,
 * then reads that output and reaps the process. run_to_end chains the steps in order: start_child,
 * a read to end of stream, wait_child, then a read of the error file.
 */
#include "tests/service/support/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/service/support/temp_dir.h"

namespace service {

Child start_child(const std::vector<std::string>& argv, const std::string& stderr_path) {
  // execv takes non-const char*, so argv is copied and the null-terminated pointer array is built
  // before fork; the child then only opens, duplicates, closes and execs, and exits 127 if exec
  // fails.
  std::vector<std::string> words = argv;
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return Child{};
  pid_t pid = ::fork();
  if (pid == 0) {
    int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(out[1], 1);
    if (err >= 0) ::dup2(err, 2);
    ::close(out[0]);
    ::execv(pointers[0], pointers.data());
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent has closed the write end, so a read sees end of stream once the child closes its
  // copy. A failed fork also closes the read end and returns pid -1.
  if (pid < 0) {
    ::close(out[0]);
    return Child{};
  }
  return Child{pid, out[0]};
}

std::string read_child_line(int fd) {
  std::string line;
  // Reads one byte at a time so no byte past the newline leaves the pipe for a later read. End of
  // stream and an empty line both give "".
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

int wait_child(Child& child) {
  int status = 0;
  pid_t done = ::waitpid(child.pid, &status, 0);
  if (child.stdout_fd >= 0) ::close(child.stdout_fd);
  child.stdout_fd = -1;
  if (done != child.pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

Finished run_to_end(const std::vector<std::string>& argv, const std::string& directory) {
  // start_child appends, so the old file is removed first and stderr holds only this run's output.
  std::string err_path = directory + "/stderr.txt";
  ::unlink(err_path.c_str());
  Child child = start_child(argv, err_path);
  Finished finished;
  if (child.pid < 0) return finished;
  char buffer[4096];
  ssize_t got;
  // The output is drained to end of stream before waiting, so a child that fills the pipe cannot
  // block forever.
  while ((got = ::read(child.stdout_fd, buffer, sizeof buffer)) > 0) {
    finished.out.append(buffer, static_cast<std::size_t>(got));
  }
  finished.status = wait_child(child);
  finished.err = read_test_file(err_path);
  return finished;
}

}  // namespace service
