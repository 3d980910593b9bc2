/*
 * Checks parse_int32 on a table of tokens: a leading number is read as strtol reads it, with
 * leading whitespace, sign and zeros, and any token outside the 32-bit range or with no digits
 * gives no value.
 */
#include "client/model/number_text.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseInt32, FollowsStrtolWithin32Bits) {
  struct Case {
    std::string token;
    std::optional<int> want;
  };
  const Case cases[] = {
      {"0", 0},           {"7#", 7},          {"-3", -3},         {"+12", 12},
      {"0012", 12},       {"2147483647", 2147483647},             {"-2147483648", -2147483648},
      {"2147483648", {}}, {"-2147483649", {}}, {"99999999999999999999999", {}},
      {"x", {}},          {"#", {}},          {"+", {}},          {"-", {}},
      {"1x", 1},          {"", {}},           {" \t5", 5},        {"- 5", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_int32(c.token), c.want) << c.token;
}

}  // namespace
