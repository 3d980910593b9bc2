#include "service/base/json.h"

#include <cstdio>

namespace service {

std::string json_string(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted.push_back('\\');
      quoted.push_back(c);
    } else if (byte < 0x20 || byte == 0x7f) {
      char escaped[7];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      quoted.append(escaped);
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "\"";
}

}  // namespace service
