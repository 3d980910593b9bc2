/*
 * Every output line goes through write_line, which builds prefix, text and newline into one
 * string, then writes and flushes it under a single process-wide mutex; the four public calls
 * differ only in stream and prefix.
 */
#include "service/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace service {

namespace {

std::mutex& console_mutex() {
  static std::mutex mutex;
  return mutex;
}

void write_line(std::FILE* stream, std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  // The line is built before the lock is taken.
  std::lock_guard<std::mutex> lock(console_mutex());
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

void log_event(std::string_view text) { write_line(stderr, "solve-service: ", text); }

void log_error(std::string_view text) { write_line(stderr, "ERROR: ", text); }

void print_line(std::string_view text) { write_line(stdout, "", text); }

void print_error_line(std::string_view text) { write_line(stderr, "", text); }

}  // namespace service
