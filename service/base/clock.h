#pragma once

#include <cstdint>

namespace service {

// The service's clock. Every deadline is a reading of now_ns, and every wait
// (for a socket, for a solver) is cut into real waits of at most
// wait_slice_ms, after each of which the deadline is read again. Tests pass
// a clock they move by hand, so deadlines of seconds pass at once.
struct ServiceClock {
  std::int64_t (*now_ns)();                         // monotonic reading, in ns
  int (*wait_slice_ms)(std::int64_t remaining_ns);  // > 0: the next real wait, in ms
};

// std::chrono::steady_clock, waiting as long as the deadline allows.
ServiceClock real_service_clock();

inline constexpr std::int64_t NanosPerSecond = 1'000'000'000;
inline constexpr std::int64_t NanosPerMilli = 1'000'000;

// A moment on a clock.
struct Deadline {
  ServiceClock clock;
  std::int64_t at_ns = 0;
};

// The moment `seconds` from now on clock.
Deadline deadline_after(const ServiceClock& clock, std::int64_t seconds);

// True once the clock has reached the deadline.
bool deadline_passed(const Deadline& deadline);

// The real wait, in ms, to make before looking at the deadline again: the
// clock's slice of the time left (at least 1 ms).
int next_wait_ms(const Deadline& deadline);

}  // namespace service
