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
