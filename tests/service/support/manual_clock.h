#pragma once

#include <cstdint>
#include <functional>

#include "service/base/clock.h"

namespace service {

// A service clock that moves only when a test moves it. Waits on it are
// real waits of a couple of milliseconds, after which the service reads the
// clock again, so a deadline passes soon after the test moves past it.
ServiceClock manual_clock();

// Moves the manual clock on by the given time.
void advance_manual_clock_ms(std::int64_t ms);
inline void advance_manual_clock(std::int64_t seconds) { advance_manual_clock_ms(seconds * 1000); }

// Whether condition holds within 10 s of real time, looked at every 5 ms:
// what the service does soon after the clock moved. A test whose wait does
// not end fails instead of stopping the suite.
bool soon(const std::function<bool()>& condition);

}  // namespace service
