/*
 * Backs VirtualClock's static state and hands out a Clock whose three functions read and move
 * VirtualClock::now instead of real time. start() resets all of it, so each test calls it before
 * using the clock. Sleeps and expired socket waits log the distance to their deadlines and move
 * now forward, never back.
 */
#include "tests/support/virtual_clock.h"

std::int64_t VirtualClock::now = 0;
std::vector<std::int64_t> VirtualClock::sleeps;
std::vector<std::int64_t> VirtualClock::socket_timeouts;
int VirtualClock::socket_grace_ms = 0;
std::function<void(int)> VirtualClock::on_sleep;

namespace {

// Long enough for any peer under test that does answer, sanitizers and a
// busy machine included.
constexpr int DefaultSocketGraceMs = 5000;

std::int64_t virtual_now() { return VirtualClock::now; }

void virtual_sleep_until(std::int64_t when) {
  // The length is taken before now moves, so a deadline already passed is logged as zero or
  // negative and leaves now as it is.
  VirtualClock::sleeps.push_back(when - VirtualClock::now);
  if (when > VirtualClock::now) VirtualClock::now = when;
  if (VirtualClock::on_sleep) VirtualClock::on_sleep(static_cast<int>(VirtualClock::sleeps.size()));
}

bool virtual_wait_for_socket_until(SocketHandle socket, SocketWait wait, std::int64_t when) {
  // A peer that answers within the grace returns true with nothing logged and now unchanged.
  if (wait_for_socket(socket, wait, VirtualClock::socket_grace_ms)) return true;
  VirtualClock::socket_timeouts.push_back(when - VirtualClock::now);
  if (when > VirtualClock::now) VirtualClock::now = when;
  return false;
}

}  // namespace

Clock VirtualClock::start() {
  now = 1'000 * NanosPerSecond;
  sleeps.clear();
  socket_timeouts.clear();
  socket_grace_ms = DefaultSocketGraceMs;
  on_sleep = nullptr;
  return Clock{virtual_now, virtual_sleep_until, virtual_wait_for_socket_until};
}
