#include "service/accounts.h"

#include <cctype>
#include <charconv>

#include <openssl/crypto.h>

#include "service/files.h"

namespace service {

namespace {

constexpr std::size_t KeyLength = 64;
constexpr mode_t AccountsFileMode = 0600;

bool is_hex_key(std::string_view key) {
  if (key.size() != KeyLength) return false;
  for (char c : key) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

// One line "<key> <count>"; the reason never includes the line's text.
bool parse_account_line(std::string_view line, Account* account, std::string* reason) {
  std::size_t gap = line.find_first_of(" \t");
  if (gap == std::string_view::npos) {
    *reason = "expected a key and a count";
    return false;
  }
  std::string_view key = line.substr(0, gap);
  std::string_view count = trim(line.substr(gap));
  if (!is_hex_key(key)) {
    *reason = "the key is not 64 hexadecimal characters";
    return false;
  }
  long long value = -1;
  auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), value);
  if (ec != std::errc() || end != count.data() + count.size() || value < 0) {
    *reason = "the count is not a whole number >= 0";
    return false;
  }
  account->key = std::string(key);
  account->solves_left = value;
  return true;
}

bool same_key(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Account* find_account(std::vector<Account>& accounts, std::string_view key) {
  for (Account& account : accounts) {
    if (same_key(account.key, key)) return &account;
  }
  return nullptr;
}

}  // namespace

std::optional<std::vector<Account>> parse_accounts(std::string_view text, std::string* error) {
  std::vector<Account> accounts;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    ++number;
    if (line.empty()) continue;
    Account account;
    std::string reason;
    if (!parse_account_line(line, &account, &reason)) {
      *error = "line " + std::to_string(number) + ": " + reason;
      return std::nullopt;
    }
    if (find_account(accounts, account.key) != nullptr) {
      *error = "line " + std::to_string(number) + ": the key appears on an earlier line";
      return std::nullopt;
    }
    accounts.push_back(account);
  }
  return accounts;
}

std::string format_accounts(const std::vector<Account>& accounts) {
  std::string text;
  for (const Account& account : accounts) {
    text += account.key + " " + std::to_string(account.solves_left) + "\n";
  }
  return text;
}

std::optional<std::vector<Account>> load_accounts(const std::string& path, std::string* error) {
  std::string text;
  if (!read_whole_file(path, &text, error)) return std::nullopt;
  std::string reason;
  std::optional<std::vector<Account>> accounts = parse_accounts(text, &reason);
  if (!accounts) *error = "accounts file " + path + ", " + reason;
  return accounts;
}

bool save_accounts(const std::string& path, const std::vector<Account>& accounts,
                   std::string* error) {
  return write_file_atomically(path, format_accounts(accounts), AccountsFileMode, error);
}

Charge charge_one_solve(AccountBook& book, std::string_view key) {
  std::lock_guard<std::mutex> lock(book.mutex);
  Charge charge;
  std::optional<std::vector<Account>> accounts = load_accounts(book.path, &charge.error);
  if (!accounts) return charge;
  Account* account = find_account(*accounts, key);
  if (account == nullptr) {
    charge.result = ChargeResult::UnknownKey;
    return charge;
  }
  if (account->solves_left == 0) {
    charge.result = ChargeResult::NoSolvesLeft;
    return charge;
  }
  account->solves_left -= 1;
  if (!save_accounts(book.path, *accounts, &charge.error)) return charge;
  charge.result = ChargeResult::Charged;
  charge.remaining = account->solves_left;
  return charge;
}

}  // namespace service
