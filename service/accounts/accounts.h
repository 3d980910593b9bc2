#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// Accounts: a text file with one account per line, "sha256:<hash> <solves
// left>", where the hash is the lowercase hexadecimal SHA-256 of the API key
// and the count a decimal number >= 0. Blank lines are ignored. A line in
// the older form "<key> <solves left>", with the key itself (64 hexadecimal
// characters), is read as the account of that key and written back hashed.
// The file is the only store: every charge reads it, changes one count and
// rewrites it atomically, so edits made while the service runs are honoured.
// No key is ever stored, logged or put into any message.

struct Account {
  std::string key_hash;  // 64 lowercase hexadecimal characters
  long long solves_left = 0;
};

// The lowercase hexadecimal SHA-256 of key, as the accounts file holds it.
std::string hash_api_key(std::string_view key);

// Parses accounts text. Returns nothing with "line N: reason" in *error
// (the reason never quotes the line) when a line is malformed or an account
// appears twice. *clear_keys, when given, counts the lines in the older form.
std::optional<std::vector<Account>> parse_accounts(std::string_view text, std::string* error,
                                                   std::size_t* clear_keys = nullptr);

// The file text for accounts, one hashed line each, in the order given.
std::string format_accounts(const std::vector<Account>& accounts);

// Reads and parses the accounts file at path.
std::optional<std::vector<Account>> load_accounts(const std::string& path, std::string* error,
                                                  std::size_t* clear_keys = nullptr);

// Replaces the accounts file at path atomically (mode 0600).
bool save_accounts(const std::string& path, const std::vector<Account>& accounts,
                   std::string* error);

// Rewrites the accounts file at path with every key in clear replaced by its
// hash, when it holds any; *converted is how many. False with the reason
// (the file then unchanged) when it cannot be read, parsed or rewritten.
bool hash_clear_keys(const std::string& path, std::size_t* converted, std::string* error);

// The accounts file of a running service; one lock serialises all charges.
struct AccountBook {
  std::string path;
  std::mutex mutex;
};

enum class ChargeResult {
  Charged,       // one solve was taken; remaining is what is left after it
  UnknownKey,    // no account has this key
  NoSolvesLeft,  // the account has 0 solves left; nothing was changed
  StoreFailed,   // the file could not be read or rewritten; nothing was changed
};

struct Charge {
  ChargeResult result = ChargeResult::StoreFailed;
  long long remaining = 0;
  std::string error;  // for StoreFailed
};

// Takes one solve from the account with this key, rewriting the file.
Charge charge_one_solve(AccountBook& book, std::string_view key);

// Adds one solve back to the account whose key has this hash, rewriting
// the file, for a job that ended for the service's own reason. False with
// the reason (the file then unchanged) when there is no such account now or
// the file cannot be read or rewritten.
bool give_back_one_solve(AccountBook& book, const std::string& key_hash, std::string* error);

}  // namespace service
