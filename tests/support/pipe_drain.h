#pragma once

#include "tests/support/process.h"

// Reads a child's standard output and error pipes into result.out and
// result.err until both close, then closes them (POSIX only).
void drain_pipes(int out_fd, int err_fd, ProcessResult& result);
