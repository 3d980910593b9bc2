#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "exchange/clock.h"

// A clock that moves only when the run sleeps: every sleep returns at once
// with the time set to its deadline, and is recorded.
struct VirtualClock {
  // Starts at an arbitrary non-zero time with no sleeps and no hook.
  static Clock start();
  static std::int64_t now;
  static std::vector<std::int64_t> sleeps;  // length of each sleep, in ns
  // Called after each sleep with its number (1 for the first).
  static std::function<void(int)> on_sleep;
};
