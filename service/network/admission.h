#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>

#include "service/base/clock.h"

namespace service {

// Which connections the acceptor takes, in the manner of OpenSSH's
// MaxStartups: a connection counts as a startup from its accept until its
// key is accepted (or it ends). Past `start` startups a new connection is
// dropped at random, with a chance of rate_percent rising linearly to 100 %
// at `full`; and no address may hold more than per_address connections
// open at once, whatever their stage. A dropped connection is closed at
// once, before TLS, on the acceptor's thread.
struct StartupLimits {
  std::size_t start = 100;
  int rate_percent = 30;
  std::size_t full = 300;
  std::size_t per_address = 32;
};

// The default limits as --max-startups writes them: "100:30:300".
std::string startup_limits_text(const StartupLimits& limits);

// Parses START:RATE:FULL (1 <= START <= FULL, RATE 0 to 100) into *limits,
// keeping its per_address; false when text is not that.
bool parse_max_startups(const std::string& text, StartupLimits* limits);

// The chance in percent (0 to 100) that a connection arriving while
// `startups` are open is dropped.
int drop_percent(std::size_t startups, const StartupLimits& limits);

enum class Admit { Accepted, PastAddressCap, PastStartups };

// The counts the acceptor keeps, and the drops not yet logged.
struct Admission {
  std::mutex mutex;
  StartupLimits limits;
  ServiceClock clock = real_service_clock();
  std::size_t startups = 0;
  std::map<std::string, std::size_t> by_address;  // open connections, by peer address
  std::uint64_t dropped_address = 0;   // since the last log line
  std::uint64_t dropped_startups = 0;
  std::optional<std::int64_t> last_report_ns;  // none: no line yet
  std::mt19937_64 random{std::random_device{}()};
};

// One accepted connection's place in the counts, left when it goes.
class AdmissionTicket {
 public:
  AdmissionTicket() = default;
  AdmissionTicket(Admission* admission, std::string address)
      : admission_(admission), address_(std::move(address)) {}
  AdmissionTicket(AdmissionTicket&& other) noexcept;
  AdmissionTicket& operator=(AdmissionTicket&& other) noexcept;
  AdmissionTicket(const AdmissionTicket&) = delete;
  AdmissionTicket& operator=(const AdmissionTicket&) = delete;
  ~AdmissionTicket();
  // The key was accepted: no longer a startup. Once; later calls do nothing.
  void key_accepted();

 private:
  void leave();
  Admission* admission_ = nullptr;
  std::string address_;
  bool startup_ = true;
};

// Decides on a connection just accepted from address (its IPv4 text,
// without the port): counted in (*ticket set) or dropped (counted among the
// drops for the log).
Admit admit_connection(Admission& admission, const std::string& address,
                       AdmissionTicket* ticket);

// The log line of the drops since the last one, once a minute on the
// clock has passed since it (the first drop is reported at once); nothing
// when no line is due. `flush`: any drops now, whenever the last line was.
std::optional<std::string> drop_report(Admission& admission, bool flush);

// When the next drop line falls due (a reading of the clock); nothing when
// no drops wait to be reported.
std::optional<std::int64_t> next_drop_report_ns(Admission& admission);

// The address part of "address:port".
std::string peer_address(const std::string& peer);

}  // namespace service
