#include "client/model/number_text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

std::optional<int> parse_int32(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(start, &end, 10);
  if (end == start || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}
