/*
 * Keeps the acceptor's counts under Admission's mutex: startups not yet past their key, and open
 * connections per address. admit_connection applies the per-address cap before the random startup
 * drop. On acceptance it counts the connection into an AdmissionTicket, whose key_accepted and
 * destructor undo those counts. Drops are only tallied here; drop_report turns them into at most
 * one line a minute.
 */
#include "service/network/admission.h"

#include <charconv>

namespace service {

namespace {

constexpr std::int64_t ReportEveryNs = 60 * NanosPerSecond;

// Accepts only decimal digits filling the whole field: a sign, a space, a trailing character or a
// value past size_t's range fails.
bool parse_size(std::string_view text, std::size_t* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// plural(1, "connection") is "1 connection"; any other count adds "s".
std::string plural(std::uint64_t count, const char* word) {
  return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

}  // namespace

std::string startup_limits_text(const StartupLimits& limits) {
  return std::to_string(limits.start) + ":" + std::to_string(limits.rate_percent) + ":" +
         std::to_string(limits.full);
}

// The third field runs to the end, so "1:2:3:4" fails; *limits is written only once every check
// has passed.
bool parse_max_startups(const std::string& text, StartupLimits* limits) {
  std::size_t first = text.find(':');
  std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  if (second == std::string::npos) return false;
  std::string_view all(text);
  std::size_t start = 0, rate = 0, full = 0;
  if (!parse_size(all.substr(0, first), &start) ||
      !parse_size(all.substr(first + 1, second - first - 1), &rate) ||
      !parse_size(all.substr(second + 1), &full) || start < 1 || start > full || rate > 100) {
    return false;
  }
  limits->start = start;
  limits->rate_percent = static_cast<int>(rate);
  limits->full = full;
  return true;
}

// With 100:30:300 and 200 startups this gives 30 + 70 * 100 / 200 = 65. If start equals full, the
// early returns cover every count, so span is never zero here.
int drop_percent(std::size_t startups, const StartupLimits& limits) {
  if (startups < limits.start) return 0;
  if (startups >= limits.full) return 100;
  std::size_t span = limits.full - limits.start;
  std::size_t past = startups - limits.start;
  return limits.rate_percent +
         static_cast<int>((100 - limits.rate_percent) * past / span);
}

// Nulling other's admission_ keeps the moved-from ticket's destructor from undoing the same counts
// a second time.
AdmissionTicket::AdmissionTicket(AdmissionTicket&& other) noexcept
    : admission_(other.admission_), address_(std::move(other.address_)),
      startup_(other.startup_) {
  other.admission_ = nullptr;
}

AdmissionTicket& AdmissionTicket::operator=(AdmissionTicket&& other) noexcept {
  if (this != &other) {
    leave();
    admission_ = other.admission_;
    address_ = std::move(other.address_);
    startup_ = other.startup_;
    other.admission_ = nullptr;
  }
  return *this;
}

AdmissionTicket::~AdmissionTicket() { leave(); }

// startups drops only if key_accepted has not already done it; an address leaves by_address
// together with its last connection.
void AdmissionTicket::leave() {
  if (admission_ == nullptr) return;
  std::lock_guard<std::mutex> lock(admission_->mutex);
  if (startup_) admission_->startups -= 1;
  auto it = admission_->by_address.find(address_);
  if (it != admission_->by_address.end() && --it->second == 0) {
    admission_->by_address.erase(it);
  }
  admission_ = nullptr;
}

// Takes the ticket out of the startup count while it stays counted in by_address.
void AdmissionTicket::key_accepted() {
  if (admission_ == nullptr || !startup_) return;
  std::lock_guard<std::mutex> lock(admission_->mutex);
  admission_->startups -= 1;
  startup_ = false;
}

Admit admit_connection(Admission& admission, const std::string& address,
                       AdmissionTicket* ticket) {
  std::lock_guard<std::mutex> lock(admission.mutex);
  auto it = admission.by_address.find(address);
  if (it != admission.by_address.end() && it->second >= admission.limits.per_address) {
    admission.dropped_address += 1;
    return Admit::PastAddressCap;
  }
  int percent = drop_percent(admission.startups, admission.limits);
  // random() % 100 lies in 0 to 99, so a percent of 100 drops every connection.
  if (percent > 0 &&
      static_cast<int>(admission.random() % 100) < percent) {
    admission.dropped_startups += 1;
    return Admit::PastStartups;
  }
  admission.startups += 1;
  admission.by_address[address] += 1;
  *ticket = AdmissionTicket(&admission, address);
  return Admit::Accepted;
}

// Before any line has been made, the next one is due now.
std::optional<std::int64_t> next_drop_report_ns(Admission& admission) {
  std::lock_guard<std::mutex> lock(admission.mutex);
  if (admission.dropped_address + admission.dropped_startups == 0) return std::nullopt;
  if (!admission.last_report_ns) return admission.clock.now_ns();
  return *admission.last_report_ns + ReportEveryNs;
}

std::optional<std::string> drop_report(Admission& admission, bool flush) {
  std::lock_guard<std::mutex> lock(admission.mutex);
  std::uint64_t total = admission.dropped_address + admission.dropped_startups;
  if (total == 0) return std::nullopt;
  std::int64_t now = admission.clock.now_ns();
  // flush skips the one-minute gap; the counters reset only when a line is actually made.
  if (!flush && admission.last_report_ns && now - *admission.last_report_ns < ReportEveryNs) {
    return std::nullopt;
  }
  std::string line = "dropped " + plural(total, "connection") +
                     (admission.last_report_ns ? " since the last such line" : "") +
                     " at their accept, before TLS: " +
                     std::to_string(admission.dropped_address) + " past " +
                     std::to_string(admission.limits.per_address) +
                     " connections from one address (--max-per-address), " +
                     std::to_string(admission.dropped_startups) + " past --max-startups " +
                     startup_limits_text(admission.limits) + " (" +
                     std::to_string(admission.startups) + " not yet past their key now)";
  admission.dropped_address = 0;
  admission.dropped_startups = 0;
  admission.last_report_ns = now;
  return line;
}

std::string peer_address(const std::string& peer) {
  std::size_t colon = peer.rfind(':');
  return colon == std::string::npos ? peer : peer.substr(0, colon);
}

}  // namespace service
