#include "tests/service/support/manual_clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace service {

namespace {

// Far from zero, so no deadline computed from it is mistaken for "no deadline".
std::atomic<std::int64_t> manual_now{1'000'000 * NanosPerSecond};

std::int64_t manual_now_ns() { return manual_now.load(); }

int short_slice_ms(std::int64_t) { return 2; }

}  // namespace

ServiceClock manual_clock() { return ServiceClock{manual_now_ns, short_slice_ms}; }

void advance_manual_clock_ms(std::int64_t ms) { manual_now += ms * NanosPerMilli; }

bool soon(const std::function<bool()>& condition) {
  for (int i = 0; i < 2000 && !condition(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

}  // namespace service
