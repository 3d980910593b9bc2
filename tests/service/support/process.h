#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace service {

// Running the solve-service executable from a test.

struct Child {
  pid_t pid = -1;
  int stdout_fd = -1;  // read end of the child's standard output
};

// Starts argv with standard output on a pipe and standard error appended to
// stderr_path. Returns pid -1 when it cannot start.
Child start_child(const std::vector<std::string>& argv, const std::string& stderr_path);

// One line from fd without its newline; empty at the end of the stream.
std::string read_child_line(int fd);

// Waits for the child and returns its exit status, or -1 when it did not exit
// normally. Closes its stdout pipe.
int wait_child(Child& child);

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs argv to its end and collects its exit status and output; stderr goes
// through a file in directory.
Finished run_to_end(const std::vector<std::string>& argv, const std::string& directory);

}  // namespace service
