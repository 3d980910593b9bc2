/*
 * Tests the console helpers. stamp_text turns elapsed nanoseconds into a "[seconds.tenth s] "
 * prefix; log_info and log_error write stamped lines to standard output and to standard error with
 * an ERROR: prefix; echo_command_line and print_banner give fixed text; and wall_clock_text has
 * the layout of ctime without its newline.
 */
#include "client/console/console.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/console_capture.h"
#include "tests/support/process.h"

namespace {

TEST(StampText, OneDecimalRoundedToTheNearestTenth) {
  // 40 ms rounds down to 0.0 and 50'000'001 ns, just over half a tenth, up to 0.1; 59.96 s carries
  // into the seconds as 60.0.
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "[0.0s] "},
      {40'000'000, "[0.0s] "},
      {50'000'001, "[0.1s] "},
      {12'340'000'000, "[12.3s] "},
      {59'960'000'000, "[60.0s] "},
      {3'600'000'000'000, "[3600.0s] "},
  };
  for (const auto& [elapsed, want] : cases) EXPECT_EQ(stamp_text(elapsed), want) << elapsed;
}

TEST(LogLines, GoToTheirStreamsWithTheStamp) {
  ConsoleCapture console;
  log_info("hello");
  log_error("broken");
  // A pattern rather than a fixed stamp, as the stamp depends on how long the process has run.
  EXPECT_TRUE(std::regex_match(console.out(), std::regex(R"(\[\d+\.\ds\] hello\n)"))) << console.out();
  EXPECT_TRUE(std::regex_match(console.err(), std::regex(R"(\[\d+\.\ds\] ERROR: broken\n)")))
      << console.err();
}

TEST(EchoCommandLine, EveryArgumentFollowedByASpace) {
  ConsoleCapture console;
  const char* const args[] = {"client", "m.nl", "extra arg"};
  echo_command_line(args);
  // Even the last argument is followed by a space.
  EXPECT_EQ(console.out_unstamped(), "Command executed: client m.nl extra arg \n");
}

TEST(PrintBanner, FourLinesOrSixWithBuildLines) {
  const std::string rule(40, '=');
  {
    ConsoleCapture console;
    print_banner(false);
    EXPECT_EQ(split_lines(console.out()),
              (std::vector<std::string>{rule, " Solve Client 0.1.0",
                                        " Copyright (c) 2026 The Solve Client authors", rule}));
  }
  ConsoleCapture console;
  print_banner(true);
  const std::vector<std::string> lines = split_lines(console.out());
  // Built with build lines, the banner adds a 40-digit hex build line and the configuration line
  // before the closing rule: six lines.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(" Build: [0-9a-f]{40}"))) << lines[3];
  EXPECT_EQ(lines[4], std::string(" Configuration: ") + SOLVE_BUILD_TYPE);
  EXPECT_EQ(lines[5], rule);
}

TEST(WallClockText, HasTheCtimeLayout) {
  const std::string text = wall_clock_text();
  // regex_match takes the whole text, so no trailing newline may follow; the day of the month is
  // padded with a space.
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun) [A-Z][a-z]{2} [ 123]\d \d\d:\d\d:\d\d \d{4})")))
      << text;
}

}  // namespace
