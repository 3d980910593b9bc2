#pragma once

#include <cstdint>

#include "client/exchange/socket_layer.h"

// The monotonic clock the run waits on. Tests pass a virtual one, so the
// retry waits, the handshake deadline and the echo time-out pass without
// real waiting.
struct Clock {
  std::int64_t (*now_ns)();                   // monotonic reading, in ns
  void (*sleep_until_ns)(std::int64_t when);  // returns once now_ns() >= when
  // True once the socket is ready for what is asked; false when now_ns()
  // reaches `when` first.
  bool (*wait_for_socket_until_ns)(SocketHandle socket, SocketWait wait, std::int64_t when);
};

// std::chrono::steady_clock, std::this_thread::sleep_until and the socket
// layer's own wait.
Clock real_clock();

inline constexpr std::int64_t NanosPerSecond = 1'000'000'000;
inline constexpr std::int64_t NanosPerMilli = 1'000'000;
