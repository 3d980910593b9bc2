#include "service/network/refusal_log.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace service {

namespace {

constexpr std::int64_t Second = 1'000'000'000;

// Refusals one after another, each with what it logs at once, then what the
// clock's end of the minutes logs.
TEST(RefusalLog, OneLineAMinutePerAddressThenHowManyMore) {
  struct Step {
    std::string address;
    std::int64_t at_s;
    std::vector<std::string> want;
  };
  const std::vector<Step> steps = {
      {"10.0.0.1", 0, {"a 0"}},
      {"10.0.0.1", 1, {}},
      {"10.0.0.2", 2, {"b 2"}},
      {"10.0.0.1", 59, {}},
      // The minute of 10.0.0.1 ended unseen: its summary comes with the next refusal.
      {"10.0.0.1", 60, {"2 more refused keys from 10.0.0.1 in the last minute", "a 60"}},
      {"10.0.0.2", 70, {"b 70"}},
      {"10.0.0.1", 100, {}},
  };
  RefusalLog log;
  for (const Step& step : steps) {
    const std::string line =
        (step.address == "10.0.0.1" ? "a " : "b ") + std::to_string(step.at_s);
    EXPECT_EQ(refusal_lines(log, step.address, step.at_s * Second, line), step.want)
        << step.address << " at " << step.at_s << " s";
  }
  EXPECT_EQ(time_to_next_refusal_summary(log, 100 * Second), 20 * Second);
  EXPECT_EQ(ended_refusal_minutes(log, 119 * Second), std::vector<std::string>{});
  EXPECT_EQ(ended_refusal_minutes(log, 130 * Second),
            std::vector<std::string>{"1 more refused keys from 10.0.0.1 in the last minute"});
  // 10.0.0.2 held nothing back: its minute ends without a word.
  EXPECT_EQ(time_to_next_refusal_summary(log, 130 * Second), -1);
  EXPECT_EQ(ended_refusal_minutes(log, 200 * Second), std::vector<std::string>{});
  EXPECT_EQ(log.minutes.size(), 0u);
}

}  // namespace

}  // namespace service
