/*
 * Tests API key checks. is_valid_api_key accepts exactly 64 hexadecimal digits of either case, and
 * read_api_key returns the variable's value only when it is valid; otherwise it prints one of two
 * error lines on standard error. Each read case sets ApiKeyVariable, opens a capture and checks
 * that standard output stays empty and the key itself never reaches standard error.
 */
#include "client/front/api_key.h"

#include <gtest/gtest.h>

#include "tests/support/console_capture.h"
#include "tests/support/environment.h"

namespace {

const std::string ValidKey = "0123456789abcdefABCDEF0123456789abcdefABCDEF0123456789abcdef0123";

TEST(IsValidApiKey, SixtyFourHexDigits) {
  const std::pair<std::string, bool> cases[] = {
      {ValidKey, true},
      {std::string(64, 'f'), true},
      {std::string(63, 'f'), false},
      {std::string(65, 'f'), false},
      {std::string(63, 'f') + "g", false},
      {" " + std::string(63, 'f'), false},
      {std::string(63, 'f') + "\n", false},
      {"", false},
  };
  // The cases pin the length to exactly 64 and show that nothing is trimmed: a leading space or a
  // trailing newline makes a key invalid.
  for (const auto& [key, want] : cases) EXPECT_EQ(is_valid_api_key(key), want) << key;
}

TEST(ReadApiKey, ReadsTheEnvironmentExactly) {
  struct Case {
    std::optional<std::string> value;
    std::string want_error;
  };
  // An unset variable and an empty one give the same "not found" line, while a valid key with a
  // trailing space is reported as malformed, not trimmed.
  const Case cases[] = {
      {ValidKey, ""},
      {std::nullopt, "ERROR: API key not found. Set the SOLVE_API_KEY environment variable.\n"},
      {"", "ERROR: API key not found. Set the SOLVE_API_KEY environment variable.\n"},
      {ValidKey + " ", "ERROR: Invalid API key format (expected 64 hexadecimal characters).\n"},
      {"xyz", "ERROR: Invalid API key format (expected 64 hexadecimal characters).\n"},
  };
  for (const Case& c : cases) {
    // std::nullopt unsets the variable; the capture opens after it, so it holds only
    // read_api_key's output.
    set_environment(ApiKeyVariable, c.value);
    ConsoleCapture console;
    const std::optional<std::string> key = read_api_key();
    EXPECT_EQ(key.has_value(), c.want_error.empty());
    if (key) {
      EXPECT_EQ(*key, *c.value);
    }
    EXPECT_EQ(console.err_unstamped(), c.want_error);
    // The key never reaches the console, not even in an error line.
    EXPECT_EQ(console.err().find(ValidKey), std::string::npos);
    EXPECT_EQ(console.out(), "");
  }
  // Unset so that any test after this one starts with no key.
  set_environment(ApiKeyVariable, std::nullopt);
}

}  // namespace
