#include "service/base/clock.h"

#include <chrono>
#include <climits>

namespace service {

namespace {

std::int64_t steady_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int whole_remaining_ms(std::int64_t remaining_ns) {
  std::int64_t ms = (remaining_ns + NanosPerMilli - 1) / NanosPerMilli;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

ServiceClock real_service_clock() { return ServiceClock{steady_now_ns, whole_remaining_ms}; }

Deadline deadline_after(const ServiceClock& clock, std::int64_t seconds) {
  return Deadline{clock, clock.now_ns() + seconds * NanosPerSecond};
}

bool deadline_passed(const Deadline& deadline) {
  return deadline.clock.now_ns() >= deadline.at_ns;
}

int next_wait_ms(const Deadline& deadline) {
  std::int64_t remaining = deadline.at_ns - deadline.clock.now_ns();
  if (remaining < NanosPerMilli) remaining = NanosPerMilli;
  int slice = deadline.clock.wait_slice_ms(remaining);
  return slice < 1 ? 1 : slice;
}

}  // namespace service
