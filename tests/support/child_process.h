#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"

// What a child started by the tests does between fork and exec, and how the
// parent reads what it says (POSIX only).

// In the child: standard input from /dev/null, output and error to out_fd
// and err_fd, SIGPIPE back to its default, the working folder and the
// environment of options; then runs program with args, or exits with 127.
[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& args,
                             const ProcessOptions& options, int out_fd, int err_fd);

// Reads a child's standard output and error pipes into result.out and
// result.err until both close, then closes them.
void drain_pipes(int out_fd, int err_fd, ProcessResult& result);
