#pragma once

#include <string>
#include <string_view>

namespace service {

// What the accounts file says of a key now, read without the lock and
// changing nothing: the check made before a key waits for a job slot, so
// that a key that would be refused is refused at once. The charge, made
// once a slot is held, reads the file again under the lock.
enum class KeyStanding {
  HasSolves,     // an account with at least one solve left
  UnknownKey,    // no account has this key
  NoSolvesLeft,  // the account has 0 solves left
  StoreFailed,   // the file could not be read
};

struct KeyCheck {
  KeyStanding standing = KeyStanding::StoreFailed;
  long long solves_left = 0;
  std::string label;  // the account's label; "" when it has none
  std::string error;  // for StoreFailed
};

// Looks the key up in the accounts file at path.
KeyCheck check_key(const std::string& path, std::string_view key);

}  // namespace service
