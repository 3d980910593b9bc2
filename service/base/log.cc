#include "service/base/log.h"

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
  std::lock_guard<std::mutex> lock(console_mutex());
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::string escape_log_text(std::string_view text) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      escaped += "\\\\";
    } else if (byte >= 0x20 && byte <= 0x7e) {
      escaped.push_back(c);
    } else {
      escaped += "\\x";
      escaped.push_back(Hex[byte >> 4]);
      escaped.push_back(Hex[byte & 0x0f]);
    }
  }
  return escaped;
}

void log_event(std::string_view text) {
  write_line(stderr, "solve-service: ", escape_log_text(text));
}

void log_error(std::string_view text) { write_line(stderr, "ERROR: ", escape_log_text(text)); }

void print_line(std::string_view text) { write_line(stdout, "", text); }

void print_error_line(std::string_view text) { write_line(stderr, "", text); }

}  // namespace service
