#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "client/exchange/clock.h"

// A clock that moves only when the run waits: every sleep returns at once
// with the time set to its deadline, and is recorded. A wait for a socket
// waits for real, but only up to socket_grace_ms: a peer that answers is
// seen as it would be; one that has not answered by then never will, and
// the time jumps to the wait's deadline.
struct VirtualClock {
  // Starts at an arbitrary non-zero time with no sleeps, no socket time-outs,
  // no hook and the default grace.
  static Clock start();
  static std::int64_t now;
  static std::vector<std::int64_t> sleeps;           // length of each sleep, in ns
  static std::vector<std::int64_t> socket_timeouts;  // length of each socket wait that ran out
  static int socket_grace_ms;
  // Called after each sleep with its number (1 for the first).
  static std::function<void(int)> on_sleep;
};
