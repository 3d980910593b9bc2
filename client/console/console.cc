/*
 * Builds console lines and writes them: each line is composed in one string, ended with a newline
 * and written and flushed in a single call. Info and error lines carry a stamp of time elapsed
 * since StartInstant on the steady clock. All output goes through two file-level stream pointers,
 * which ConsoleRedirect swaps and later restores, so nested redirects must end in reverse order.
 */
#include "client/console/console.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "client/console/build_info.h"
#include "client/console/version.h"

namespace {

// Uses the steady clock so stamps never go backwards when the wall clock is adjusted.
std::int64_t monotonic_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Taken during static initialisation, before main() runs.
const std::int64_t StartInstant = monotonic_now_ns();

constexpr std::string_view BannerRule = "========================================";

std::ostream* out_stream = &std::cout;
std::ostream* err_stream = &std::cerr;

void write_line(std::ostream& stream, std::string_view text) {
  std::string line;
  // The extra byte holds the newline, so appending it does not regrow the string.
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  stream.write(line.data(), static_cast<std::streamsize>(line.size()));
  stream.flush();
}

}  // namespace

std::string stamp_text(std::int64_t elapsed_ns) {
  char text[64];
  // Seconds are rounded to one decimal: 3'470'000'000 ns gives 3.47 and "[3.5s] ".
  std::snprintf(text, sizeof text, "[%.1fs] ", static_cast<double>(elapsed_ns) / 1e9);
  return text;
}

std::string log_prefix() { return stamp_text(monotonic_now_ns() - StartInstant); }

void log_info(std::string_view text) {
  std::string line = log_prefix();
  line.append(text);
  write_line(*out_stream, line);
}

void log_error(std::string_view text) {
  std::string line = log_prefix();
  line.append("ERROR: ");
  line.append(text);
  write_line(*err_stream, line);
}

void write_out_line(std::string_view text) { write_line(*out_stream, text); }

void write_err_line(std::string_view text) { write_line(*err_stream, text); }

void print_banner(bool with_build_lines) {
  write_out_line(BannerRule);
  write_out_line(std::string(" Solve Client ") + ClientVersion);
  write_out_line(" Copyright (c) 2026 The Solve Client authors");
  if (with_build_lines) {
    write_out_line(std::string(" Build: ") + BuildRevision);
    write_out_line(std::string(" Configuration: ") + BuildConfiguration);
  }
  write_out_line(BannerRule);
}

void echo_command_line(std::span<const char* const> args) {
  std::string text = "Command executed: ";
  for (const char* arg : args) {
    // Each argument gets a space after it, so the text ends with a trailing space.
    text.append(arg);
    text.push_back(' ');
  }
  log_info(text);
}

std::string wall_clock_text() {
  std::time_t now = std::time(nullptr);
  const char* formatted = std::ctime(&now);
  std::string text = formatted != nullptr ? formatted : "";
  // Drops the newline ctime ends with; a null result yields an empty string.
  std::erase(text, '\n');
  return text;
}

// Saves the current pointers rather than std::cout and std::cerr, so an inner redirect restores
// the outer one.
ConsoleRedirect::ConsoleRedirect(std::ostream& out, std::ostream& err)
    : saved_out_(out_stream), saved_err_(err_stream) {
  out_stream = &out;
  err_stream = &err;
}

ConsoleRedirect::~ConsoleRedirect() {
  out_stream = saved_out_;
  err_stream = saved_err_;
}
