#pragma once

#include <optional>
#include <string>

// The C library's strtol in base 10 on text: leading whitespace skipped, an
// optional sign, then decimal digits; whatever follows the digits is ignored
// ("7#" is 7). Nothing when there is no digit or the value does not fit a
// signed 32-bit integer.
std::optional<int> parse_int32(const std::string& text);
