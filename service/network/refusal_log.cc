/*
 * Rate-limits the log lines of refused keys, keeping one open minute per address in a map under a
 * mutex. refusal_lines logs the first refusal and counts the rest. ended_refusal_minutes closes
 * the minutes that are over and yields their summaries. time_to_next_refusal_summary tells the
 * accept loop how long it may sleep.
 */
#include "service/network/refusal_log.h"

#include <algorithm>

namespace service {

namespace {

std::string summary_line(const std::string& address, const RefusalMinute& minute) {
  return std::to_string(minute.held_back) + " more refused keys from " + address +
         " in the last minute";
}

// INT64_MAX ends every minute, whatever its start, which is how a stop flushes them all.
bool minute_ended(const RefusalMinute& minute, std::int64_t now_ns) {
  return now_ns == INT64_MAX || now_ns - minute.start_ns >= RefusalMinuteNs;
}

}  // namespace

std::vector<std::string> refusal_lines(RefusalLog& log, const std::string& address,
                                       std::int64_t now_ns, const std::string& line) {
  std::lock_guard<std::mutex> lock(log.mutex);
  std::vector<std::string> lines;
  auto found = log.minutes.find(address);
  // While the address's minute is open the refusal is only counted, and no line is returned.
  if (found != log.minutes.end() && !minute_ended(found->second, now_ns)) {
    found->second.held_back += 1;
    return lines;
  }
  // When the old minute held refusals back, its summary goes out before the new refusal's line.
  if (found != log.minutes.end() && found->second.held_back > 0) {
    lines.push_back(summary_line(address, found->second));
  }
  // The new refusal opens a fresh minute with nothing held back.
  log.minutes[address] = RefusalMinute{now_ns, 0};
  lines.push_back(line);
  return lines;
}

std::vector<std::string> ended_refusal_minutes(RefusalLog& log, std::int64_t now_ns) {
  std::lock_guard<std::mutex> lock(log.mutex);
  std::vector<std::string> lines;
  for (auto it = log.minutes.begin(); it != log.minutes.end();) {
    if (!minute_ended(it->second, now_ns)) {
      ++it;
      continue;
    }
    if (it->second.held_back > 0) lines.push_back(summary_line(it->first, it->second));
    it = log.minutes.erase(it);
  }
  return lines;
}

std::int64_t time_to_next_refusal_summary(RefusalLog& log, std::int64_t now_ns) {
  std::lock_guard<std::mutex> lock(log.mutex);
  std::int64_t next = -1;
  for (const auto& [address, minute] : log.minutes) {
    if (minute.held_back == 0) continue;  // nothing to say when it ends
    // A minute already over gives 0. For example, one opened at 10 s, asked at 70.5 s, gives 0,
    // not a negative wait.
    std::int64_t left = std::max<std::int64_t>(0, minute.start_ns + RefusalMinuteNs - now_ns);
    if (next < 0 || left < next) next = left;
  }
  return next;
}

}  // namespace service
