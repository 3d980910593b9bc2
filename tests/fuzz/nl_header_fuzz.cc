// libFuzzer target: the client's NL header check on any bytes as the model
// file. Checked on every input against a reading of the five lines made
// here, independently: the verdict, and the one ERROR line of a stop (an
// invalid line echoed by at most its first MaxHeaderLineBytes).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "client/console/console.h"
#include "client/model/nl_header.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Optional sign, then at least one digit; whatever follows is ignored.
// Nothing when there is no digit or the value leaves the 32-bit range.
std::optional<long long> leading_integer(std::string_view token) {
  std::size_t at = 0;
  bool negative = false;
  if (at < token.size() && (token[at] == '+' || token[at] == '-')) negative = token[at++] == '-';
  long long value = 0;
  std::size_t digits = 0;
  for (; at < token.size() && token[at] >= '0' && token[at] <= '9'; ++at, ++digits) {
    value = value * 10 + (token[at] - '0');
    if (value > 2147483648LL) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  value = negative ? -value : value;
  if (value > 2147483647LL || value < -2147483648LL) return std::nullopt;
  return value;
}

// The stop for a counts line, "" when it passes.
std::string counts_line_verdict(std::string_view line, std::size_t count) {
  std::vector<std::string_view> tokens;
  for (std::size_t i = 0; i < line.size();) {
    while (i < line.size() && is_blank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  if (tokens.size() < count) return "ERROR: Invalid line format: " + std::string(line) + "\n";
  bool all_zero = true;
  for (std::size_t t = 0; t < count; ++t) {
    const std::optional<long long> value = leading_integer(tokens[t]);
    if (!value) return "ERROR: Invalid line format: " + std::string(line) + "\n";
    all_zero = all_zero && *value == 0;
  }
  return all_zero ? "ERROR: Linear problems are currently not supported.\n" : "";
}

// What the check must say about data as the file "m.nl".
std::string expected_errors(std::string_view data) {
  std::size_t at = 0;
  for (int number = 1; number <= 5; ++number) {
    if (at >= data.size()) return "ERROR: Error reading file: m.nl\n";
    const std::size_t end = std::min(data.find('\n', at), data.size());
    const std::string_view line = data.substr(at, end - at);
    if (line.size() > MaxHeaderLineBytes) {
      return "ERROR: Invalid line format: " + std::string(line.substr(0, MaxHeaderLineBytes)) +
             "\n";
    }
    if (number == 3 || number == 5) {
      const std::string verdict = counts_line_verdict(line, number == 3 ? 2 : 3);
      if (!verdict.empty()) return verdict;
    }
    at = end + 1;
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // fmemopen takes no empty buffer
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::FILE* file = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
  require(file != nullptr);
  std::ostringstream out;
  std::ostringstream err;
  bool passed = false;
  {
    ConsoleRedirect redirect(out, err);
    passed = check_nl_header_lines(file, "m.nl");
  }
  std::fclose(file);
  const std::string want = expected_errors(bytes);
  std::string got = err.str();
  // Every line starts with its "[N.Ns] " stamp.
  const std::size_t stamp_end = got.find("] ");
  require(got.empty() || (got[0] == '[' && stamp_end != std::string::npos));
  if (!got.empty()) got.erase(0, stamp_end + 2);
  require(out.str().empty());
  require(passed == want.empty());
  require(got == want);
  return 0;
}
