// libFuzzer target: the client's reply code parse on any bytes as the
// field. Checked on every input against a reading made here: the text up
// to the first zero byte, blanks skipped, a sign, at least one digit, and
// the value within 32 bits, or no value at all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "client/exchange/wire.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

std::optional<int> expected_value(std::string_view field) {
  field = field.substr(0, field.find('\0'));
  std::size_t at = 0;
  while (at < field.size() && (field[at] == ' ' || (field[at] >= '\t' && field[at] <= '\r'))) ++at;
  bool negative = false;
  if (at < field.size() && (field[at] == '+' || field[at] == '-')) negative = field[at++] == '-';
  long long value = 0;
  std::size_t digits = 0;
  for (; at < field.size() && field[at] >= '0' && field[at] <= '9'; ++at, ++digits) {
    value = value * 10 + (field[at] - '0');
    if (value > 2147483648LL) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  value = negative ? -value : value;
  if (value > 2147483647LL || value < -2147483648LL) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view field(reinterpret_cast<const char*>(data), size);
  require(reply_code_value(field) == expected_value(field));
  return 0;
}
