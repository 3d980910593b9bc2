// The accounts file at 1,000, 20,000 and 100,000 accounts, in one run: the
// time of `account list`, of a key check of a known key and of an unknown
// key, and of one charge, before and after, with their ratio.
//
// "After" is the code as it is: `account list` through run_account_command,
// the key checks through look_up_key on a book that has read the file, the
// charge through charge_one_solve (each rewrites and flushes the file).
// "Before" is the way the service worked until the file was kept parsed,
// rebuilt here as the reference: every read checks each line against every
// earlier one (a constant-time compare of hashes, then of labels), a key
// check reads the file, an unknown key is read a second time under the lock
// before it is refused, and `account list` prints a line at a time. The
// reference parses with parse_accounts first, so it overstates the old cost
// by the new parse's share, which the ratios show to be small.
//
//   accounts_bench              all three sizes; "before" at 100,000 is an
//                               estimate from 20,000 by n squared
//   accounts_bench --before-at-100000   measures it (several minutes)
#include <fcntl.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/accounts/accounts.h"
#include "service/accounts/account_changes.h"
#include "service/base/files.h"
#include "service/base/log.h"
#include "service/command/account_command.h"

namespace {

using service::Account;

std::string numbered_key(std::size_t number) {
  char text[65];
  std::snprintf(text, sizeof text, "%064zx", number);
  return text;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The mean time of one call over enough calls to fill about min_seconds
// (at least one call, at most max_calls).
double time_per_call(const std::function<void()>& call, double min_seconds = 0.3,
                     int max_calls = 100000) {
  auto start = std::chrono::steady_clock::now();
  int calls = 0;
  do {
    call();
    ++calls;
  } while (calls < max_calls && seconds_since(start) < min_seconds);
  return seconds_since(start) / calls;
}

// The reference read: each account checked against every earlier one.
std::optional<std::vector<Account>> parse_pairwise(const std::string& text) {
  std::string error;
  std::optional<std::vector<Account>> accounts = service::parse_accounts(text, &error);
  if (!accounts) return std::nullopt;
  for (std::size_t i = 0; i < accounts->size(); ++i) {
    const Account& account = (*accounts)[i];
    for (std::size_t j = 0; j < i; ++j) {
      const Account& earlier = (*accounts)[j];
      if (earlier.key_hash.size() == account.key_hash.size() &&
          CRYPTO_memcmp(earlier.key_hash.data(), account.key_hash.data(),
                        account.key_hash.size()) == 0) {
        return std::nullopt;
      }
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (!account.label.empty() && (*accounts)[j].label == account.label) return std::nullopt;
    }
  }
  return accounts;
}

std::optional<std::vector<Account>> load_pairwise(const std::string& path) {
  std::string text;
  std::string error;
  if (!service::read_whole_file(path, &text, &error)) return std::nullopt;
  return parse_pairwise(text);
}

Account* find_linear(std::vector<Account>& accounts, const std::string& key_hash) {
  for (Account& account : accounts) {
    if (account.key_hash == key_hash) return &account;
  }
  return nullptr;
}

// The key check as it was: the file read and searched, without the lock.
bool check_before(const std::string& path, const std::string& key) {
  std::optional<std::vector<Account>> accounts = load_pairwise(path);
  return accounts && find_linear(*accounts, service::hash_api_key(key)) != nullptr;
}

// The charge as it was: the file read, searched and rewritten under the lock.
service::ChargeResult charge_before(service::AccountBook& book, const std::string& key) {
  service::AccountsLock lock(book);
  std::string error;
  if (!lock.held(&error)) return service::ChargeResult::StoreFailed;
  std::optional<std::vector<Account>> accounts = load_pairwise(book.path);
  if (!accounts) return service::ChargeResult::StoreFailed;
  Account* account = find_linear(*accounts, service::hash_api_key(key));
  if (account == nullptr) return service::ChargeResult::UnknownKey;
  account->solves_left -= 1;
  account->last_charge = service::utc_time_text(book.now());
  return service::save_accounts(book.path, *accounts, &error) ? service::ChargeResult::Charged
                                                              : service::ChargeResult::StoreFailed;
}

std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

// `account list` as it was: the pairwise read, then one print per account.
void list_before(const std::string& path) {
  std::optional<std::vector<Account>> accounts = load_pairwise(path);
  if (!accounts) return;
  std::size_t width = 7;
  for (const Account& account : *accounts) {
    width = std::max(width, service::account_name(account).size());
  }
  service::print_line(padded("ACCOUNT", width + 2) + padded("HASH", 21) +
                      padded("SOLVES LEFT", 13) + padded("LAST CHARGE", 22) + "STATE");
  for (const Account& account : *accounts) {
    service::print_line(padded(service::account_name(account), width + 2) +
                        padded(service::hash_prefix(account), 21) +
                        padded(std::to_string(account.solves_left), 13) +
                        padded(account.last_charge.empty() ? "never" : account.last_charge, 22) +
                        (account.disabled ? "disabled" : "enabled"));
  }
}

// Standard output sent to a file for the lists, restored after.
class StdoutToFile {
 public:
  explicit StdoutToFile(const std::string& path) {
    std::fflush(stdout);
    saved_ = ::dup(1);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
  }
  ~StdoutToFile() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

// A service folder of count accounts, nine in ten labelled, as the account
// commands want it (server.pem is only looked for).
bool make_folder(const std::string& dir, std::size_t count) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::vector<Account> accounts;
  for (std::size_t i = 0; i < count; ++i) {
    accounts.push_back(Account{service::hash_api_key(numbered_key(i)),
                               static_cast<long long>(1'000'000),
                               i % 10 == 0 ? "" : "user" + std::to_string(i), ""});
  }
  std::string error;
  if (!service::save_accounts(dir + "/accounts", accounts, &error) ||
      !service::write_file_atomically(dir + "/server.pem", "", 0600, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  return true;
}

struct Row {
  std::size_t count;
  const char* operation;
  double before;  // seconds; < 0 when estimated
  double after;
};

void print_row(const Row& row) {
  char before[32];
  if (row.before < 0) {
    std::snprintf(before, sizeof before, "~%.4g", -row.before);
  } else {
    std::snprintf(before, sizeof before, "%.4g", row.before);
  }
  double ratio = std::abs(row.before) / row.after;
  std::printf("%9zu  %-20s %14s %14.4g %12.0f%s\n", row.count, row.operation, before, row.after,
              ratio, row.before < 0 ? " (est.)" : "");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool before_at_largest = argc == 2 && std::string(argv[1]) == "--before-at-100000";
  if (argc > 1 && !before_at_largest) {
    std::fprintf(stderr, "usage: accounts_bench [--before-at-100000]\n");
    return 2;
  }
  const std::string root = (std::filesystem::temp_directory_path() / "accounts_bench").string();
  const std::string out = root + "-list.out";
  std::printf("seconds per call; before: every read pairwise, a key read per check\n");
  std::printf("%9s  %-20s %14s %14s %12s\n", "accounts", "operation", "before s", "after s",
              "before/after");
  std::vector<Row> at_20000;
  for (std::size_t count : {std::size_t{1000}, std::size_t{20000}, std::size_t{100000}}) {
    if (!make_folder(root, count)) return 1;
    const std::string path = root + "/accounts";
    const std::string known = numbered_key(count - 1);  // the last line, the old worst case
    const std::string unknown = numbered_key(count);
    service::AccountBook book;
    book.path = path;
    if (service::look_up_key(book, known).result != service::KeyCheck::Enabled ||
        service::look_up_key(book, unknown).result != service::KeyCheck::UnknownKey) {
      std::fprintf(stderr, "the key checks are wrong at %zu accounts\n", count);
      return 1;
    }
    bool measure_before = count < 100000 || before_at_largest;
    auto before_or_estimate = [&](std::size_t row, const std::function<void()>& call) {
      if (measure_before) return time_per_call(call, 1.0, 20);
      double scale = static_cast<double>(count) / 20000.0;
      return -at_20000[row].before * scale * scale;
    };
    std::vector<Row> rows;
    {
      double after = 0;
      double before = 0;
      {
        StdoutToFile to_file(out);
        after = time_per_call([&] { service::run_account_command({"list", root}); }, 1.0, 20);
      }
      {
        StdoutToFile to_file(out);
        before = before_or_estimate(0, [&] { list_before(path); });
      }
      rows.push_back({count, "account list", before, after});
    }
    rows.push_back({count, "check a known key",
                    before_or_estimate(1, [&] { check_before(path, known); }),
                    time_per_call([&] { service::look_up_key(book, known); })});
    rows.push_back({count, "check an unknown key", before_or_estimate(2, [&] {
                      check_before(path, unknown);
                      charge_before(book, unknown);
                    }),
                    time_per_call([&] { service::look_up_key(book, unknown); })});
    double charge_before_time = before_or_estimate(3, [&] { charge_before(book, known); });
    service::charge_one_solve(book, known);  // the book reads the file the reference rewrote
    rows.push_back({count, "one charge", charge_before_time,
                    time_per_call([&] { service::charge_one_solve(book, known); }, 1.0, 200)});
    for (const Row& row : rows) print_row(row);
    if (count == 20000) at_20000 = rows;
  }
  std::filesystem::remove_all(root);
  std::filesystem::remove(out);
  return 0;
}
