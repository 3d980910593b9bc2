/*
 * Reads the whole accounts file afresh, without the lock, and scans its accounts in file order for
 * the hash of the key, changing nothing.
 */
#include "service/accounts/key_check.h"

#include <optional>
#include <vector>

#include "service/accounts/accounts.h"

namespace service {

KeyCheck check_key(const std::string& path, std::string_view key) {
  KeyCheck check;
  std::optional<std::vector<Account>> accounts = load_accounts(path, &check.error);
  // On a failed load, standing stays StoreFailed with load_accounts' reason.
  if (!accounts) return check;
  const std::string hash = hash_api_key(key);
  check.standing = KeyStanding::UnknownKey;
  for (const Account& account : *accounts) {
    if (account.key_hash != hash) continue;
    check.standing = account.solves_left > 0 ? KeyStanding::HasSolves : KeyStanding::NoSolvesLeft;
    check.solves_left = account.solves_left;
    check.label = account.label;
    break;
  }
  return check;
}

}  // namespace service
