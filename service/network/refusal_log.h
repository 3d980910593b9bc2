#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace service {

// The log lines of refused keys (reply codes 2 and 3), at most one a minute
// per address: wrong keys are not locked out, so a peer that tries a
// thousand a second would otherwise fill the disk with its lines. The
// first refusal from an address is logged and opens its minute; the
// refusals in that minute are counted, and when it has ended one line
// says how many there were. Times are readings of the service's clock.

inline constexpr std::int64_t RefusalMinuteNs = 60'000'000'000;

struct RefusalMinute {
  std::int64_t start_ns = 0;
  std::uint64_t held_back = 0;  // refusals after the one logged
};

struct RefusalLog {
  std::mutex mutex;
  std::map<std::string, RefusalMinute> minutes;  // by address, while open
};

// The lines to log now for a key refused from address at now_ns, line being
// the refusal's own: the summary of the address's minute that has ended,
// when it held refusals back, then line, which opens a new minute; nothing
// while its minute is open (the refusal is counted).
std::vector<std::string> refusal_lines(RefusalLog& log, const std::string& address,
                                       std::int64_t now_ns, const std::string& line);

// The summaries ("N more refused keys from ADDRESS in the last minute") of
// the minutes ended by now_ns, which are closed; all of them for INT64_MAX.
std::vector<std::string> ended_refusal_minutes(RefusalLog& log, std::int64_t now_ns);

// The time from now_ns to the end of the first open minute that held
// refusals back (0 when one has ended); -1 when none is open.
std::int64_t time_to_next_refusal_summary(RefusalLog& log, std::int64_t now_ns);

}  // namespace service
