/*
 * Writes and reads the usage log's two kinds of tab-separated lines. The format functions join a
 * record's fields in the order the parsers read them back by index. append_line opens the file
 * again for each line, passes ownership to the folder's owner, starts a fresh line after a torn
 * one, then writes once and flushes, all under one process-wide mutex. The parsers split a line
 * and check each field's shape before filling a record. parse_usage_text tries each newline-ended
 * line as a solve, then as an account change, and counts the rest; sum_usage folds solve records
 * into per-account totals.
 */
#include "service/accounts/usage_log.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <charconv>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service/base/log.h"

namespace service {

namespace {

// Used only when open creates the file; an existing log keeps the mode it has.
constexpr mode_t UsageLogMode = 0600;
constexpr char Separator = '\t';
constexpr std::string_view SolveKind = "solve";
constexpr std::string_view AccountKind = "account";
constexpr std::string_view Charged = "charged";
constexpr std::string_view GivenBack = "given back";
// Written for an absent result or count, and read back as absent.
constexpr std::string_view NoValue = "-";
// is_utc_time checks the first DayLength characters as a calendar day, then 'T' at index 10, ':'
// at 13 and 16, and 'Z' at 19.
constexpr std::size_t TimeLength = 20;  // YYYY-MM-DDTHH:MM:SSZ
constexpr std::size_t DayLength = 10;   // YYYY-MM-DD

// Serialises this process's appends, so its lines reach the file in the
// order they were made.
std::mutex& usage_mutex() {
  // A function-local static, built on first use and shared by every thread. It orders only this
  // process's appends; other processes rely on O_APPEND.
  static std::mutex mutex;
  return mutex;
}

// Always returns at least one field: "a\t\tb" gives "a", "", "b", and an empty line gives one
// empty field. A stray or extra tab therefore changes the count, which the parsers reject.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t end = line.find(Separator, start);
    fields.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

template <typename Number>
bool parse_number(std::string_view text, Number* value) {
  // from_chars would accept a leading minus into a signed type, so this check keeps every parsed
  // number non-negative. The end check rejects trailing text such as "12x", and a value too big
  // for Number fails with result_out_of_range.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool parse_optional_count(std::string_view text, std::optional<long long>* value) {
  if (text == NoValue) {
    value->reset();
    return true;
  }
  long long count = 0;
  if (!parse_number(text, &count)) return false;
  *value = count;
  return true;
}

std::string optional_text(const std::optional<long long>& value) {
  return value ? std::to_string(*value) : std::string(NoValue);
}

// "12.3": digits, a point and one digit; *ms the time it stands for.
bool parse_seconds(std::string_view text, std::int64_t* ms) {
  std::size_t point = text.find('.');
  if (point == std::string_view::npos || point + 2 != text.size()) return false;
  std::int64_t whole = 0;
  int tenth = 0;
  if (!parse_number(text.substr(0, point), &whole) || !parse_number(text.substr(point + 1), &tenth)) {
    return false;
  }
  *ms = whole * 1000 + tenth * 100;
  return true;
}

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_utc_time(std::string_view text) {
  return text.size() == TimeLength && is_utc_day(text.substr(0, DayLength)) &&
         text[10] == 'T' && is_digits(text.substr(11, 2)) && text[13] == ':' &&
         is_digits(text.substr(14, 2)) && text[16] == ':' && is_digits(text.substr(17, 2)) &&
         text[19] == 'Z';
}

// A name as account_name writes it: printable ASCII, no space.
bool is_account_name(std::string_view name) {
  // Space, tab, control bytes and DEL are all refused, so a name can never hold the field
  // separator.
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c <= '~'; });
}

// Lowercase letters and '-' only, as in "add-solves" or a status word.
bool is_word(std::string_view word) {
  return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || c == '-';
  });
}

// True when the file at fd is empty or ends with a newline.
bool ends_with_newline(int fd) {
  struct stat info {};
  // An unreadable size or an empty file counts as ending cleanly, so no extra newline is written.
  if (::fstat(fd, &info) != 0 || info.st_size == 0) return true;
  char last = '\n';
  // pread reads the last byte at an explicit offset. If it fails, the file is treated as ending
  // with a newline.
  return ::pread(fd, &last, 1, info.st_size - 1) != 1 || last == '\n';
}

// A log that root writes in the service's folder (an account command on
// a running service's folder, or the first line after a rotation) is the
// folder owner's, the service's user, who appends to it too.
void keep_folder_owner(int fd, const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  struct stat file {};
  struct stat folder {};
  // A path with no directory part has an empty parent, so the folder checked is ".".
  if (::fstat(fd, &file) != 0 || ::stat(parent.empty() ? "." : parent.c_str(), &folder) != 0) {
    return;
  }
  if (file.st_uid != folder.st_uid || file.st_gid != folder.st_gid) {
    int ignored = ::fchown(fd, folder.st_uid, folder.st_gid);  // only root may; else it stays
    (void)ignored;
  }
}

bool append_line(const std::string& path, const std::string& line, std::string* error) {
  std::lock_guard<std::mutex> lock(usage_mutex());
  // Read and write: the last byte is read to find a torn line.
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, UsageLogMode);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  keep_folder_owner(fd, path);
  // After a line torn by a full disk, this one starts a line of its own.
  std::string text = (ends_with_newline(fd) ? "" : "\n") + line + "\n";
  ssize_t written = ::write(fd, text.data(), text.size());
  while (written < 0 && errno == EINTR) written = ::write(fd, text.data(), text.size());
  bool ok = written == static_cast<ssize_t>(text.size());
  if (!ok) {
    *error = path + ": " +
             (written < 0 ? std::strerror(errno)
                          : "only " + std::to_string(written) + " of " +
                                std::to_string(text.size()) + " bytes written");
  } else if (::fdatasync(fd) != 0) {
    *error = path + ": " + std::strerror(errno);
    ok = false;
  }
  // A close error is reported only when nothing failed before, so *error keeps the first failure.
  if (::close(fd) != 0 && ok) {
    *error = path + ": " + std::strerror(errno);
    ok = false;
  }
  return ok;
}

void log_failed_write(const std::string& error) {
  log_error("usage.log could not be written: " + error);
}

}  // namespace

std::string usage_seconds_text(std::int64_t ms) {
  // Negative durations count as 0, and +50 rounds to the nearest tenth, halves up: 12345 ms gives
  // 123 tenths, "12.3"; 12350 gives "12.4"; 999 gives "1.0".
  std::int64_t tenths = (std::max<std::int64_t>(ms, 0) + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

bool is_utc_day(std::string_view day) {
  if (day.size() != DayLength || day[4] != '-' || day[7] != '-' ||
      !is_digits(day.substr(0, 4)) || !is_digits(day.substr(5, 2)) ||
      !is_digits(day.substr(8, 2))) {
    return false;
  }
  std::tm parts{};
  // stoi cannot throw here, since every part was checked to be digits.
  parts.tm_year = std::stoi(std::string(day.substr(0, 4))) - 1900;
  parts.tm_mon = std::stoi(std::string(day.substr(5, 2))) - 1;
  parts.tm_mday = std::stoi(std::string(day.substr(8, 2)));
  // Saved before timegm rewrites parts in place.
  int year = parts.tm_year, month = parts.tm_mon, mday = parts.tm_mday;
  // timegm moves a day past its month's end into the next: compare.
  std::time_t time = ::timegm(&parts);
  // For example, day 30 of month 02 comes back as a day in month 03, and month 13 as a month of
  // the next year, so any date outside the calendar fails the comparison.
  return time != static_cast<std::time_t>(-1) && parts.tm_year == year &&
         parts.tm_mon == month && parts.tm_mday == mday;
}

std::string format_usage_line(const UsageLine& line) {
  std::string text;
  // Account and status word are written as given, without escaping. A tab or newline inside them
  // would give a line that parse_usage_line rejects.
  for (const std::string& field :
       {line.time, std::string(SolveKind), std::to_string(line.connection),
        std::to_string(line.job), line.account, std::to_string(line.model_bytes),
        usage_seconds_text(line.queue_ms), usage_seconds_text(line.run_ms),
        line.solve_result_num ? std::to_string(*line.solve_result_num) : std::string(NoValue),
        line.status_word, std::string(line.given_back ? GivenBack : Charged)}) {
    if (!text.empty()) text.push_back(Separator);
    text += field;
  }
  return text;
}

std::string format_account_change_line(const AccountChangeLine& line) {
  std::string text;
  for (const std::string& field : {line.time, std::string(AccountKind), line.command,
                                   line.account, optional_text(line.before),
                                   optional_text(line.after)}) {
    if (!text.empty()) text.push_back(Separator);
    text += field;
  }
  return text;
}

std::optional<UsageLine> parse_usage_line(std::string_view text) {
  std::vector<std::string_view> f = split_fields(text);
  UsageLine line;
  // The shape of every field is checked before any string is copied, so a rejected line leaves
  // nothing half-filled. Indices follow format_usage_line's order.
  if (f.size() != 11 || !is_utc_time(f[0]) || f[1] != SolveKind ||
      !parse_number(f[2], &line.connection) || !parse_number(f[3], &line.job) ||
      !is_account_name(f[4]) || !parse_number(f[5], &line.model_bytes) ||
      !parse_seconds(f[6], &line.queue_ms) || !parse_seconds(f[7], &line.run_ms) ||
      !is_word(f[9]) || (f[10] != Charged && f[10] != GivenBack)) {
    return std::nullopt;
  }
  // RESULT is parsed on its own because "-" stands for no result; otherwise it must be a
  // non-negative int.
  if (f[8] != NoValue) {
    int number = 0;
    if (!parse_number(f[8], &number)) return std::nullopt;
    line.solve_result_num = number;
  }
  line.time = f[0];
  line.account = f[4];
  line.status_word = f[9];
  line.given_back = f[10] == GivenBack;
  return line;
}

std::optional<AccountChangeLine> parse_account_change_line(std::string_view text) {
  std::vector<std::string_view> f = split_fields(text);
  AccountChangeLine line;
  // Six fields, and BEFORE and AFTER each either "-" or a non-negative count.
  if (f.size() != 6 || !is_utc_time(f[0]) || f[1] != AccountKind || !is_word(f[2]) ||
      !is_account_name(f[3]) || !parse_optional_count(f[4], &line.before) ||
      !parse_optional_count(f[5], &line.after)) {
    return std::nullopt;
  }
  line.time = f[0];
  line.command = f[2];
  line.account = f[3];
  return line;
}

bool append_usage_line(const std::string& path, const UsageLine& line, std::string* error) {
  return append_line(path, format_usage_line(line), error);
}

bool append_account_change_line(const std::string& path, const AccountChangeLine& line,
                                std::string* error) {
  return append_line(path, format_account_change_line(line), error);
}

void record_usage(const std::string& path, const UsageLine& line) {
  std::string error;
  // An empty path means no log is kept, so nothing is written and nothing is logged.
  if (!path.empty() && !append_usage_line(path, line, &error)) log_failed_write(error);
}

void record_account_change(const std::string& path, const AccountChangeLine& line) {
  std::string error;
  if (!path.empty() && !append_account_change_line(path, line, &error)) {
    log_failed_write(error);
  }
}

UsageRecords parse_usage_text(std::string_view text) {
  UsageRecords records;
  std::size_t start = 0;
  // When text ends with a newline, start reaches text.size() and the loop ends without counting a
  // torn line.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      // "A\nB" yields A's record and one skip for B. Empty lines fail both parsers and are counted
      // as skipped too.
      ++records.skipped;  // torn: the write that made it did not finish
      break;
    }
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (std::optional<UsageLine> solve = parse_usage_line(line)) {
      records.solves.push_back(*solve);
    } else if (std::optional<AccountChangeLine> change = parse_account_change_line(line)) {
      records.changes.push_back(*change);
    } else {
      ++records.skipped;
    }
  }
  return records;
}

std::vector<AccountUsageSum> sum_usage(const std::vector<UsageLine>& solves,
                                       std::string_view since) {
  std::map<std::string, AccountUsageSum> sums;
  for (const UsageLine& solve : solves) {
    // Fixed-width YYYY-MM-DD strings compare in date order, so the first ten characters of TIME
    // against since keeps solves on or after that day.
    if (!since.empty() && std::string_view(solve.time).substr(0, DayLength) < since) continue;
    // operator[] creates a zeroed sum the first time an account appears.
    AccountUsageSum& sum = sums[solve.account];
    sum.account = solve.account;
    (solve.given_back ? sum.given_back : sum.charged) += 1;
    sum.run_ms += solve.run_ms;
    // Fixed-width UTC times compare like the times they name, and the initial "" is below any of
    // them.
    sum.last_solve = std::max(sum.last_solve, solve.time);
  }
  std::vector<AccountUsageSum> ordered;
  // std::map iterates in key order, so the vector comes out sorted by account name, byte by byte.
  for (auto& [name, sum] : sums) ordered.push_back(sum);
  return ordered;
}

}  // namespace service
