#include "client/exchange/clock.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

namespace {

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void steady_sleep_until_ns(std::int64_t when) {
  std::this_thread::sleep_until(
      std::chrono::steady_clock::time_point(std::chrono::nanoseconds(when)));
}

bool steady_wait_for_socket_until_ns(SocketHandle socket, SocketWait wait, std::int64_t when) {
  // Waited in slices, so an interrupted wait or a coarse timer only costs
  // another turn; the deadline is always read from the clock.
  for (;;) {
    const std::int64_t left = when - steady_now_ns();
    const std::int64_t left_ms = left <= 0 ? 0 : (left + NanosPerMilli - 1) / NanosPerMilli;
    if (wait_for_socket(socket, wait, static_cast<int>(std::min<std::int64_t>(left_ms, INT_MAX)))) {
      return true;
    }
    if (left <= 0 || steady_now_ns() >= when) return false;
  }
}

}  // namespace

Clock real_clock() {
  return Clock{steady_now_ns, steady_sleep_until_ns, steady_wait_for_socket_until_ns};
}
