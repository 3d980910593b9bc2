#include "service/accounts/account_changes.h"

#include <functional>
#include <vector>

#include <openssl/rand.h>

#include "service/exchange/codec.h"

namespace service {

namespace {

constexpr std::size_t KeyBytes = 32;  // 64 hexadecimal characters
constexpr std::string_view HashPrefix = "sha256:";
constexpr std::size_t ShownHashLength = 12;
constexpr std::size_t MinNamedHashLength = 8;

// An edit finds accounts through the table's index and changes its
// accounts; the index is not kept up to date after it.
using AccountEdit = std::function<bool(AccountTable& table, std::string* error)>;

// Reads the file, applies edit and writes the result, all under the lock.
bool edit_accounts(AccountBook& book, const AccountEdit& edit, std::string* error) {
  AccountsLock lock(book);
  if (!lock.held(error)) return false;
  std::optional<AccountTable> table = load_account_table(book.path, error);
  if (!table || !edit(*table, error)) return false;
  return save_accounts(book.path, table->accounts, error);
}

bool check_count(long long count, std::string* error) {
  if (count >= 0 && count <= MaxSolves) return true;
  *error = "a count of solves is a whole number from 0 to " + std::to_string(MaxSolves);
  return false;
}

bool names_by_hash(std::string_view who, const Account& account) {
  std::string_view prefix = who.substr(HashPrefix.size());
  return prefix.size() >= MinNamedHashLength &&
         account.key_hash.compare(0, prefix.size(), prefix) == 0;
}

// The index of the one account who names; false with the reason otherwise.
// A label is looked up; a hash prefix is matched in one pass, as long as
// the read and the rewrite around it. Labels never start with "sha256:".
bool find_named(const AccountTable& table, std::string_view who, std::size_t* index,
                std::string* error) {
  std::size_t matches = 0;
  if (who.substr(0, HashPrefix.size()) == HashPrefix) {
    for (std::size_t i = 0; i < table.accounts.size(); ++i) {
      if (names_by_hash(who, table.accounts[i])) {
        *index = i;
        ++matches;
      }
    }
  } else if (auto found = table.index->by_label.find(std::string(who));
             found != table.index->by_label.end()) {
    *index = found->second;
    matches = 1;
  }
  if (matches == 1) return true;
  std::string shown(who.substr(0, 80));
  *error = matches == 0 ? "no account is named " + shown
                        : "more than one account's hash starts with " + shown;
  return false;
}

// Applies change to the account who names and keeps a copy of it in *copy.
bool edit_named(AccountBook& book, std::string_view who, Account* copy,
                const std::function<bool(Account&, std::string*)>& change, std::string* error) {
  return edit_accounts(
      book,
      [&](AccountTable& table, std::string* reason) {
        std::size_t index = 0;
        if (!find_named(table, who, &index, reason) || !change(table.accounts[index], reason)) {
          return false;
        }
        *copy = table.accounts[index];
        return true;
      },
      error);
}

}  // namespace

std::optional<std::string> make_api_key(std::string* error) {
  unsigned char bytes[KeyBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    *error = "the system's random source gave no key";
    return std::nullopt;
  }
  return hex_text(bytes, sizeof bytes);
}

bool add_account(AccountBook& book, std::string_view key, long long solves,
                 const std::string& label, std::string* error) {
  if (!check_count(solves, error) || (!label.empty() && !check_label(label, error))) {
    return false;
  }
  Account added{hash_api_key(key), solves, label, ""};
  return edit_accounts(
      book,
      [&](AccountTable& table, std::string* reason) {
        if (!label.empty() && table.index->by_label.count(label) != 0) {
          *reason = "an account is named " + label + " already";
          return false;
        }
        if (find_by_hash(table, added.key_hash) != nullptr) {
          *reason = "an account has this key already";
          return false;
        }
        table.accounts.push_back(added);
        return true;
      },
      error);
}

bool set_solves(AccountBook& book, std::string_view who, long long solves, Account* after,
                std::string* error, long long* solves_before) {
  if (!check_count(solves, error)) return false;
  return edit_named(book, who, after,
                    [&](Account& account, std::string*) {
                      if (solves_before != nullptr) *solves_before = account.solves_left;
                      account.solves_left = solves;
                      return true;
                    },
                    error);
}

bool add_solves(AccountBook& book, std::string_view who, long long more, Account* after,
                std::string* error) {
  if (!check_count(more, error)) return false;
  return edit_named(book, who, after,
                    [&](Account& account, std::string* reason) {
                      if (account.solves_left > MaxSolves - more) {
                        *reason = "the account would hold more than " +
                                  std::to_string(MaxSolves) + " solves";
                        return false;
                      }
                      account.solves_left += more;
                      return true;
                    },
                    error);
}

bool remove_account(AccountBook& book, std::string_view who, Account* removed,
                    std::string* error) {
  return edit_accounts(
      book,
      [&](AccountTable& table, std::string* reason) {
        std::size_t index = 0;
        if (!find_named(table, who, &index, reason)) return false;
        *removed = table.accounts[index];
        table.accounts.erase(table.accounts.begin() + static_cast<long>(index));
        return true;
      },
      error);
}

bool rotate_key(AccountBook& book, std::string_view who, std::string_view new_key,
                Account* after, std::string* error) {
  std::string new_hash = hash_api_key(new_key);
  return edit_accounts(
      book,
      [&](AccountTable& table, std::string* reason) {
        std::size_t index = 0;
        if (!find_named(table, who, &index, reason)) return false;
        if (find_by_hash(table, new_hash) != nullptr) {
          *reason = "an account has this key already";
          return false;
        }
        table.accounts[index].key_hash = new_hash;
        *after = table.accounts[index];
        return true;
      },
      error);
}

bool set_disabled(AccountBook& book, std::string_view who, bool disabled, Account* before,
                  std::string* error) {
  Account after;
  return edit_named(book, who, &after,
                    [&](Account& account, std::string*) {
                      *before = account;
                      account.disabled = disabled;
                      return true;
                    },
                    error);
}

std::string hash_prefix(const Account& account) {
  return std::string(HashPrefix) + account.key_hash.substr(0, ShownHashLength);
}

std::string account_name(const Account& account) {
  return account.label.empty() ? hash_prefix(account) : account.label;
}

}  // namespace service
