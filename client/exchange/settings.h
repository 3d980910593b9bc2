#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The TCP port of the solve service.
inline constexpr std::uint16_t ServicePort = 8080;

// A text held as its characters in another order, with the position each
// stored character goes back to.
struct HeldText {
  std::string stored;
  std::vector<int> table;
};

// What the client needs to reach the service.
struct ServiceSettings {
  HeldText address;            // dotted IPv4 text, held
  std::uint16_t port = ServicePort;
  HeldText ready_token;        // 256 lowercase hexadecimal characters, held
  std::string trust_anchors;   // PEM certificates; empty: the default store
};

// Writes stored[j] at position table[j] for every j. Returns "" when the
// table does not fit the stored text.
std::string unpermute_text(const HeldText& held);

// A held form of value, for settings made at run time.
HeldText hold_text(std::string_view value);

// The settings this binary was built with.
ServiceSettings built_in_service_settings();
