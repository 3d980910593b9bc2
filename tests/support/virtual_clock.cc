#include "tests/support/virtual_clock.h"

std::int64_t VirtualClock::now = 0;
std::vector<std::int64_t> VirtualClock::sleeps;
std::function<void(int)> VirtualClock::on_sleep;

namespace {

std::int64_t virtual_now() { return VirtualClock::now; }

void virtual_sleep_until(std::int64_t when) {
  VirtualClock::sleeps.push_back(when - VirtualClock::now);
  if (when > VirtualClock::now) VirtualClock::now = when;
  if (VirtualClock::on_sleep) VirtualClock::on_sleep(static_cast<int>(VirtualClock::sleeps.size()));
}

}  // namespace

Clock VirtualClock::start() {
  now = 1'000 * NanosPerSecond;
  sleeps.clear();
  on_sleep = nullptr;
  return Clock{virtual_now, virtual_sleep_until};
}
