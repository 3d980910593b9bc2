#pragma once

#include <string>
#include <string_view>

namespace service {

// text as a JSON string, quotes included: '"' and '\' escaped, every byte
// below 0x20 and 0x7f written as \u00XX; other bytes go as they are.
std::string json_string(std::string_view text);

}  // namespace service
