#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// The usage log: usage.log in the service folder, beside accounts. Append
// only, one line per record, fields separated by one tab:
//   TIME solve CONNECTION JOB ACCOUNT MODEL_BYTES QUEUE_S RUN_S RESULT STATUS CHARGE
//   TIME account COMMAND ACCOUNT BEFORE AFTER
// TIME is utc_time_text's YYYY-MM-DDTHH:MM:SSZ; ACCOUNT is account_name's
// label or "sha256:" and 12 characters of the hash, never a key or a whole
// hash; QUEUE_S and RUN_S are seconds with one decimal; RESULT is the
// answer's solve_result_num, "-" when the answer carries none; CHARGE is
// "charged" or "given back"; BEFORE and AFTER are solves left, "-" where
// the account did not exist. docs/service.md says what each field means.
//
// Each line is one write(2) on a descriptor opened for it with O_APPEND
// (so a rename or a copytruncate of the file takes effect at the next
// line), flushed with fdatasync, under one mutex for this process's
// threads. O_APPEND makes each write whole against other processes
// appending (an account command beside the service): no other lock is
// taken, so a slow disk holds up no charge. A line cut short by a full disk
// is left without its newline; the next line starts on a line of its own,
// and a reader skips the torn one.

// One solve answered, as it is logged.
struct UsageLine {
  std::string time;  // YYYY-MM-DDTHH:MM:SSZ, the time of the answer
  std::uint64_t connection = 0;
  std::uint64_t job = 0;
  std::string account;  // account_name: a label or a sha256: prefix
  std::uint64_t model_bytes = 0;  // the packed upload
  std::int64_t queue_ms = 0;      // waiting for a job slot
  std::int64_t run_ms = 0;        // from the key's acceptance to the answer
  std::optional<int> solve_result_num;
  std::string status_word;
  bool given_back = false;  // false: the solve stays charged
};

// One change an account command made.
struct AccountChangeLine {
  std::string time;
  std::string command;  // add, set, add-solves, remove, rotate, disable, enable
  std::string account;  // account_name
  std::optional<long long> before;  // solves left; none for a new account
  std::optional<long long> after;   // none for a removed account
};

// The line for a record, without its newline.
std::string format_usage_line(const UsageLine& line);
std::string format_account_change_line(const AccountChangeLine& line);

// The record in line (without its newline); nothing when it is not one,
// a field missing, extra or malformed.
std::optional<UsageLine> parse_usage_line(std::string_view line);
std::optional<AccountChangeLine> parse_account_change_line(std::string_view line);

// Appends one record to the usage log at path (made with mode 0600 when
// missing). False with "PATH: reason" in *error when it cannot be opened,
// written whole or flushed.
bool append_usage_line(const std::string& path, const UsageLine& line, std::string* error);
bool append_account_change_line(const std::string& path, const AccountChangeLine& line,
                                std::string* error);

// As the two above, for a running service or a command: nothing when path
// is "", and a failure is one logged line, "usage.log could not be
// written: ..."; what called it goes on.
void record_usage(const std::string& path, const UsageLine& line);
void record_account_change(const std::string& path, const AccountChangeLine& line);

// The records of usage.log text. skipped counts the lines that are neither
// record, a last line without its newline (torn by a crash) among them.
struct UsageRecords {
  std::vector<UsageLine> solves;
  std::vector<AccountChangeLine> changes;
  std::size_t skipped = 0;
};
UsageRecords parse_usage_text(std::string_view text);

// What one account used, summed over its solve records.
struct AccountUsageSum {
  std::string account;
  std::uint64_t charged = 0;
  std::uint64_t given_back = 0;
  std::int64_t run_ms = 0;  // all its solves, given back or not
  std::string last_solve;   // the latest TIME
};

// The sums per account of the solves answered on or after the UTC day
// since (YYYY-MM-DD; "" for all), ordered by account name.
std::vector<AccountUsageSum> sum_usage(const std::vector<UsageLine>& solves,
                                       std::string_view since);

// True when day is a calendar date written YYYY-MM-DD.
bool is_utc_day(std::string_view day);

// ms as the log writes a duration: seconds with one decimal, rounded ("12.3").
std::string usage_seconds_text(std::int64_t ms);

}  // namespace service
