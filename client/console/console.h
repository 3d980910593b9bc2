#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

// Every line the client shows goes through here: composed whole, ended with a
// newline and flushed at once. Informational lines go to standard output,
// ERROR lines and the usage line to standard error.

// "[" + seconds since program start, one decimal + "s] ", e.g. "[12.3s] ".
std::string log_prefix();

// The stamp for an elapsed time given in nanoseconds: stamp_text(40'000'000)
// is "[0.0s] ", stamp_text(59'960'000'000) is "[60.0s] ".
std::string stamp_text(std::int64_t elapsed_ns);

// Writes log_prefix() + text to standard output.
void log_info(std::string_view text);

// Writes log_prefix() + "ERROR: " + text to standard error.
void log_error(std::string_view text);

// Writes text as it is, without prefix, to standard output or standard error.
void write_out_line(std::string_view text);
void write_err_line(std::string_view text);

// Writes the banner to standard output: four lines, six with build lines.
void print_banner(bool with_build_lines);

// Writes "Command executed: " and every argument followed by one space.
void echo_command_line(std::span<const char* const> args);

// The current local time in ctime's layout without the newline,
// e.g. "Mon Mar  4 15:16:51 2024".
std::string wall_clock_text();

// Sends console lines to other streams until the returned guard is destroyed;
// for tests that read what a step wrote.
class ConsoleRedirect {
 public:
  ConsoleRedirect(std::ostream& out, std::ostream& err);
  ~ConsoleRedirect();
  ConsoleRedirect(const ConsoleRedirect&) = delete;
  ConsoleRedirect& operator=(const ConsoleRedirect&) = delete;

 private:
  std::ostream* saved_out_;
  std::ostream* saved_err_;
};
