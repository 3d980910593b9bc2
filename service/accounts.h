#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// Accounts: a text file with one account per line, "<key> <solves left>",
// where the key is 64 hexadecimal characters and the count a decimal number
// >= 0. Blank lines are ignored. The file is the only store: every charge
// reads it, changes one count and rewrites it atomically, so edits made
// while the service runs are honoured. Keys are never written to the log
// or into any message.

struct Account {
  std::string key;
  long long solves_left = 0;
};

// Parses accounts text. Returns nothing with "line N: reason" in *error
// (the reason never quotes the line) when a line is malformed or a key
// appears twice.
std::optional<std::vector<Account>> parse_accounts(std::string_view text, std::string* error);

// The file text for accounts, one line each, in the order given.
std::string format_accounts(const std::vector<Account>& accounts);

// Reads and parses the accounts file at path.
std::optional<std::vector<Account>> load_accounts(const std::string& path, std::string* error);

// Replaces the accounts file at path atomically (mode 0600).
bool save_accounts(const std::string& path, const std::vector<Account>& accounts,
                   std::string* error);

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

}  // namespace service
