#include "service/accounts/accounts.h"

#include <cctype>
#include <charconv>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "service/base/files.h"
#include "service/exchange/codec.h"

namespace service {

namespace {

constexpr std::size_t HexLength = 64;
constexpr std::string_view HashPrefix = "sha256:";
constexpr mode_t AccountsFileMode = 0600;

bool is_hex(std::string_view text, bool lowercase_only) {
  if (text.size() != HexLength) return false;
  for (char c : text) {
    bool digit = c >= '0' && c <= '9';
    bool lower = c >= 'a' && c <= 'f';
    bool upper = c >= 'A' && c <= 'F';
    if (!digit && !lower && !(upper && !lowercase_only)) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  std::size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

// The account's hash from the first word of a line: "sha256:<hash>", or a
// key in clear, hashed here (*clear is then set).
bool parse_account_id(std::string_view word, std::string* key_hash, bool* clear,
                      std::string* reason) {
  if (word.substr(0, HashPrefix.size()) == HashPrefix) {
    std::string_view hash = word.substr(HashPrefix.size());
    if (!is_hex(hash, true)) {
      *reason = "the hash is not 64 lowercase hexadecimal characters";
      return false;
    }
    *key_hash = std::string(hash);
    *clear = false;
    return true;
  }
  if (!is_hex(word, false)) {
    *reason = "the key is not 64 hexadecimal characters";
    return false;
  }
  *key_hash = hash_api_key(word);
  *clear = true;
  if (key_hash->empty()) *reason = "the key cannot be hashed";
  return !key_hash->empty();
}

// One line "<id> <count>"; the reason never includes the line's text.
bool parse_account_line(std::string_view line, Account* account, bool* clear,
                        std::string* reason) {
  std::size_t gap = line.find_first_of(" \t");
  if (gap == std::string_view::npos) {
    *reason = "expected a key and a count";
    return false;
  }
  std::string_view count = trim(line.substr(gap));
  if (!parse_account_id(line.substr(0, gap), &account->key_hash, clear, reason)) return false;
  long long value = -1;
  auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), value);
  if (ec != std::errc() || end != count.data() + count.size() || value < 0) {
    *reason = "the count is not a whole number >= 0";
    return false;
  }
  account->solves_left = value;
  return true;
}

bool same_hash(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Account* find_account(std::vector<Account>& accounts, std::string_view key_hash) {
  for (Account& account : accounts) {
    if (same_hash(account.key_hash, key_hash)) return &account;
  }
  return nullptr;
}

}  // namespace

std::string hash_api_key(std::string_view key) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), key.data(), key.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    // Matches no account: a stored hash is always 64 characters.
    return std::string();
  }
  return hex_text(digest, length);
}

std::optional<std::vector<Account>> parse_accounts(std::string_view text, std::string* error,
                                                   std::size_t* clear_keys) {
  std::vector<Account> accounts;
  std::size_t clear_count = 0;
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
    bool clear = false;
    std::string reason;
    if (!parse_account_line(line, &account, &clear, &reason)) {
      *error = "line " + std::to_string(number) + ": " + reason;
      return std::nullopt;
    }
    if (find_account(accounts, account.key_hash) != nullptr) {
      *error = "line " + std::to_string(number) + ": the key appears on an earlier line";
      return std::nullopt;
    }
    if (clear) ++clear_count;
    accounts.push_back(account);
  }
  if (clear_keys != nullptr) *clear_keys = clear_count;
  return accounts;
}

std::string format_accounts(const std::vector<Account>& accounts) {
  std::string text;
  for (const Account& account : accounts) {
    text.append(HashPrefix).append(account.key_hash).append(" ");
    text.append(std::to_string(account.solves_left)).append("\n");
  }
  return text;
}

std::optional<std::vector<Account>> load_accounts(const std::string& path, std::string* error,
                                                  std::size_t* clear_keys) {
  std::string text;
  if (!read_whole_file(path, &text, error)) return std::nullopt;
  std::string reason;
  std::optional<std::vector<Account>> accounts = parse_accounts(text, &reason, clear_keys);
  if (!accounts) *error = "accounts file " + path + ", " + reason;
  return accounts;
}

bool save_accounts(const std::string& path, const std::vector<Account>& accounts,
                   std::string* error) {
  return write_file_atomically(path, format_accounts(accounts), AccountsFileMode, error);
}

bool hash_clear_keys(const std::string& path, std::size_t* converted, std::string* error) {
  std::size_t clear = 0;
  std::optional<std::vector<Account>> accounts = load_accounts(path, error, &clear);
  if (!accounts) return false;
  *converted = clear;
  return clear == 0 || save_accounts(path, *accounts, error);
}

Charge charge_one_solve(AccountBook& book, std::string_view key) {
  std::lock_guard<std::mutex> lock(book.mutex);
  Charge charge;
  std::optional<std::vector<Account>> accounts = load_accounts(book.path, &charge.error);
  if (!accounts) return charge;
  Account* account = find_account(*accounts, hash_api_key(key));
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

bool give_back_one_solve(AccountBook& book, const std::string& key_hash, std::string* error) {
  std::lock_guard<std::mutex> lock(book.mutex);
  std::optional<std::vector<Account>> accounts = load_accounts(book.path, error);
  if (!accounts) return false;
  Account* account = find_account(*accounts, key_hash);
  if (account == nullptr) {
    *error = "the key's account is no longer in " + book.path;
    return false;
  }
  account->solves_left += 1;
  return save_accounts(book.path, *accounts, error);
}

}  // namespace service
