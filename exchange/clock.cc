#include "exchange/clock.h"

#include <chrono>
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

}  // namespace

Clock real_clock() { return Clock{steady_now_ns, steady_sleep_until_ns}; }
