#pragma once

#include <optional>
#include <string>
#include <string_view>

// The environment variable that holds the user's API key.
inline constexpr char ApiKeyVariable[] = "SOLVE_API_KEY";
inline constexpr std::size_t ApiKeyLength = 64;

// True when key is exactly 64 characters, each 0-9, a-f or A-F.
bool is_valid_api_key(std::string_view key);

// Reads the key from SOLVE_API_KEY exactly as set (no trimming). Writes the
// ERROR line and returns nothing when it is unset, empty or malformed.
// The key itself is never written anywhere.
std::optional<std::string> read_api_key();
