/*
 * Reads the API key from the environment and accepts it only as 64 hexadecimal characters, in
 * either case.
 */
#include "client/front/api_key.h"

#include <cstdlib>

#include "client/console/console.h"

namespace {

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool is_valid_api_key(std::string_view key) {
  if (key.size() != ApiKeyLength) return false;
  for (char c : key) {
    // A single character outside 0-9, a-f and A-F rejects the whole key.
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

std::optional<std::string> read_api_key() {
  const char* value = std::getenv(ApiKeyVariable);
  // An empty value is reported as missing rather than as malformed.
  if (value == nullptr || *value == '\0') {
    log_error("API key not found. Set the SOLVE_API_KEY environment variable.");
    return std::nullopt;
  }
  std::string key = value;
  if (!is_valid_api_key(key)) {
    log_error("Invalid API key format (expected 64 hexadecimal characters).");
    return std::nullopt;
  }
  return key;
}
