#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "service/accounts/accounts.h"

namespace service {

// The changes an operator's account commands make to the accounts file.
// Each reads the file, changes it and rewrites it under AccountsLock with
// save_accounts, as a charge does, so a change and a charge at the same
// moment both count. Each returns false with the reason in *error (never a
// key), the file then left as it was.

// A new API key from the system's cryptographic random source (RAND_bytes):
// 64 lowercase hexadecimal characters. Nothing when the source fails.
std::optional<std::string> make_api_key(std::string* error);

// Adds the account of key with solves (0 to MaxSolves) and label ("" for
// none, else see check_label). Refuses a label or a key already there.
bool add_account(AccountBook& book, std::string_view key, long long solves,
                 const std::string& label, std::string* error);

// Which account a command names: its label, or "sha256:" and the first 8
// or more characters of its hash, as `account list` shows them, matching
// one account only.

// Sets the solves left of the account `who` names to solves (0 to
// MaxSolves); *after is the account as written, *solves_before (when
// given) what it held.
bool set_solves(AccountBook& book, std::string_view who, long long solves, Account* after,
                std::string* error, long long* solves_before = nullptr);

// Adds more (0 to MaxSolves) to the solves left of the account `who` names,
// refusing a sum past MaxSolves; *after is the account as written.
bool add_solves(AccountBook& book, std::string_view who, long long more, Account* after,
                std::string* error);

// Removes the account `who` names: its key is refused from then on;
// *removed is the account as it was.
bool remove_account(AccountBook& book, std::string_view who, Account* removed,
                    std::string* error);

// Gives the account `who` names the key new_key in place of its own, its
// label, solves, last charge and state kept: the old key is refused from
// then on. Refuses a key another account has. *after is the account as written.
bool rotate_key(AccountBook& book, std::string_view who, std::string_view new_key,
                Account* after, std::string* error);

// Disables the account `who` names (disabled true: its key is refused, its
// solves kept) or enables it again. *before is the account as it was, so
// the caller can tell a change from one already made.
bool set_disabled(AccountBook& book, std::string_view who, bool disabled, Account* before,
                  std::string* error);

// How an account is shown where no key may be: its label, or "sha256:"
// and the first 12 characters of its hash when it has none.
std::string account_name(const Account& account);

// "sha256:" and the first 12 characters of the account's hash.
std::string hash_prefix(const Account& account);

}  // namespace service
