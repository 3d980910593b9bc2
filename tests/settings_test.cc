#include "client/exchange/settings.h"

#include <gtest/gtest.h>

namespace {

TEST(UnpermuteText, PutsEachStoredCharacterAtItsPosition) {
  EXPECT_EQ(unpermute_text({"bca", {1, 2, 0}}), "abc");
  EXPECT_EQ(unpermute_text({"", {}}), "");
  // Tables that do not fit give nothing rather than a wrong text.
  EXPECT_EQ(unpermute_text({"ab", {0}}), "");
  EXPECT_EQ(unpermute_text({"ab", {0, 2}}), "");
  EXPECT_EQ(unpermute_text({"ab", {1, 1}}), "");
  EXPECT_EQ(unpermute_text({"ab", {-1, 0}}), "");
}

TEST(HoldText, RoundTripsAndReordersTheText) {
  for (const std::string value : {"127.0.0.1", "10.1.2.3", "x", ""}) {
    const HeldText held = hold_text(value);
    EXPECT_EQ(unpermute_text(held), value);
    if (value.size() > 1) {
      EXPECT_NE(held.stored, value);
    }
  }
}

TEST(BuiltInSettings, RestoreTheBuildValues) {
  const ServiceSettings settings = built_in_service_settings();
  EXPECT_EQ(unpermute_text(settings.address), SOLVE_TEST_SERVER_ADDRESS);
  EXPECT_EQ(unpermute_text(settings.ready_token), SOLVE_TEST_READY_TOKEN);
  EXPECT_EQ(settings.port, 8080);
  // The held forms really are shuffled, not the values as they are.
  EXPECT_NE(settings.ready_token.stored, SOLVE_TEST_READY_TOKEN);
}

}  // namespace
