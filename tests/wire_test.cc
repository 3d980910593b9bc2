/*
 * Checks the fixed-width wire fields: padded_field fills text out to a width with zero bytes, and
 * reply_code_value reads a signed decimal number from a field's text up to its first zero byte.
 */
#include "client/exchange/wire.h"

#include <gtest/gtest.h>

namespace {

TEST(PaddedField, PadsWithZeroBytesToTheWidth) {
  EXPECT_EQ(padded_field("0.1.0", 16), std::string("0.1.0\0\0\0\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(padded_field("abcd", 4), "abcd");
  EXPECT_EQ(padded_field("", 3), std::string(3, '\0'));
}

TEST(ReplyCodeValue, DecimalTextUpToTheFirstZeroByte) {
  // A leading space is accepted and text after a zero byte is ignored. Empty, non-numeric or
  // int-overflowing text gives no value.
  const std::pair<std::string, std::optional<int>> cases[] = {
      {std::string("0\0\0\0\0\0\0\0", 8), 0},
      {std::string(" 2\0\0\0\0\0\0", 8), 2},
      {"-1", -1},
      {"00000007", 7},
      {std::string("1\0" "5", 3), 1},
      {"OK", std::nullopt},
      {std::string(8, '\0'), std::nullopt},
      {"99999999999", std::nullopt},
      {" ", std::nullopt},
  };
  for (const auto& [field, want] : cases) EXPECT_EQ(reply_code_value(field), want) << field;
}

}  // namespace
