#pragma once

#include <cstddef>
#include <string>

// A solver library can end the process on its own: an internal check that
// fails calls abort(), a fault raises SIGSEGV. While one runs, the .sol file
// that says so is armed: made in advance, so that the signal handler has
// only system calls to make to write it.

namespace solver {

// Until disarm_last_words(), a fatal signal (SIGABRT, SIGSEGV, SIGBUS,
// SIGFPE, SIGILL) writes line to standard error and text to path (none when
// path is empty), through a temporary file beside it renamed into place,
// and exits with status 1. When the run's answer is already claimed
// (stop_answer.h) it writes no file.
void arm_last_words(const std::string& path, const std::string& text, const std::string& line);

// Restores the signals' earlier actions.
void disarm_last_words();

// Writes the size bytes at data to fd, again where a signal interrupts a
// write; false when a write fails. Safe in a signal handler.
bool write_fully(int fd, const void* data, std::size_t size);

}  // namespace solver
