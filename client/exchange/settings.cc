/*
 * Turns held text back into plain text, and builds held text and the built-in settings. The
 * built-in values are copied from the generated definitions as they are, still held, and
 * unpermute_text recovers them where they are used.
 */
#include "client/exchange/settings.h"

#include "client/exchange/built_in_settings.h"

std::string unpermute_text(const HeldText& held) {
  const std::size_t length = held.stored.size();
  if (held.table.size() != length) return std::string();
  std::string text(length, '\0');
  std::vector<bool> filled(length, false);
  for (std::size_t j = 0; j < length; ++j) {
    const int position = held.table[j];
    // The table must be a permutation of 0..length-1: a position out of range or already filled
    // returns the empty string.
    if (position < 0 || static_cast<std::size_t>(position) >= length || filled[position]) {
      return std::string();
    }
    text[position] = held.stored[j];
    filled[position] = true;
  }
  return text;
}

HeldText hold_text(std::string_view value) {
  // Reversed order: simple, and still exercises the table.
  HeldText held;
  const int length = static_cast<int>(value.size());
  for (int j = 0; j < length; ++j) {
    // For "abc": stored "cba", table {2,1,0}; unpermute_text then writes c at 2, b at 1, a at 0.
    held.stored.push_back(value[length - 1 - j]);
    held.table.push_back(length - 1 - j);
  }
  return held;
}

ServiceSettings built_in_service_settings() {
  ServiceSettings settings;
  settings.address.stored.assign(BuiltInAddressStored, BuiltInAddressLength);
  settings.address.table.assign(BuiltInAddressTable, BuiltInAddressTable + BuiltInAddressLength);
  settings.ready_token.stored.assign(BuiltInTokenStored, BuiltInTokenLength);
  settings.ready_token.table.assign(BuiltInTokenTable, BuiltInTokenTable + BuiltInTokenLength);
  settings.trust_anchors.assign(reinterpret_cast<const char*>(BuiltInTrustAnchors),
                                BuiltInTrustAnchorsSize);
  return settings;
}
