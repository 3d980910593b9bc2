#pragma once

// POSIX only: the service and the end-to-end tests run on the build machine.

#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"

// A program left running in the background until stop() or destruction,
// which send it SIGTERM and wait for it.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                    const ProcessOptions& options = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // The next line of standard output without its "\n"; nothing when the
  // program closes its output first or timeout_ms pass.
  std::optional<std::string> read_line(int timeout_ms);
  // Reads lines until one starts with prefix; false as read_line fails.
  bool wait_for_line(const std::string& prefix, int timeout_ms);
  // Stops the program; returns its exit status (-1 if it did not exit).
  int stop();
  // Waits for the program to end by itself; returns its exit status (-1
  // if it did not exit).
  int wait_for_exit();
  // Sends signal_number and returns at once; the program's output stays
  // readable, and wait_for_exit() collects it.
  void send_signal(int signal_number);
  // Sends signal_number and waits for the program to end; returns the
  // signal that ended it, or nothing when it exited.
  std::optional<int> end_with_signal(int signal_number);

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  std::string pending_;
};
