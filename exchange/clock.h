#pragma once

#include <cstdint>

// The monotonic clock the run waits on. Tests pass a virtual one, so the
// retry waits and the echo time-out pass without real waiting.
struct Clock {
  std::int64_t (*now_ns)();                   // monotonic reading, in ns
  void (*sleep_until_ns)(std::int64_t when);  // returns once now_ns() >= when
};

// std::chrono::steady_clock and std::this_thread::sleep_until.
Clock real_clock();

inline constexpr std::int64_t NanosPerSecond = 1'000'000'000;
inline constexpr std::int64_t NanosPerMilli = 1'000'000;
