#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

struct ProcessResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status; -1 when the process did not exit normally
};

struct ProcessOptions {
  std::string working_dir{};                                  // "" keeps ours
  std::map<std::string, std::optional<std::string>> env{};    // nullopt unsets
  std::string stderr_path{};  // background programs only: "" shares ours
};

// Runs program with args (args[0] is the program name shown to it), with
// standard input closed, and collects both output streams and the status.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// The lines of text, without their "\n".
std::vector<std::string> split_lines(const std::string& text);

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

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  std::string pending_;
};
