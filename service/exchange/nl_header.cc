#include "service/exchange/nl_header.h"

#include <sstream>

namespace service {

namespace {

constexpr std::size_t HeaderLines = 5;
// The highest option count the solution reader takes back verbatim.
constexpr long MaxEchoedOptions = 9;

std::vector<std::string> first_lines(std::string_view text, std::size_t count) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (lines.size() < count && start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Line 1 is "g<k> o1 ... ok ..."; a third option of 3 means an extra tolerance
// follows in the solution file, which the service does not produce, so those
// models get no echo.
std::vector<long> echoable_options(const std::string& line) {
  std::istringstream in(line.substr(1));
  long count = 0;
  if (!(in >> count) || count < 1 || count > MaxEchoedOptions) return {};
  std::vector<long> options{count};
  for (long i = 0; i < count; ++i) {
    long value = 0;
    if (!(in >> value)) return {};
    options.push_back(value);
  }
  if (count >= 2 && options[2] == 3) return {};
  return options;
}

}  // namespace

bool check_nl_header(std::string_view text, NlSummary* summary, std::string* error) {
  std::vector<std::string> lines = first_lines(text, HeaderLines);
  if (lines.size() < HeaderLines) {
    *error = "the model has fewer than " + std::to_string(HeaderLines) + " header lines";
    return false;
  }
  if (lines[0].empty() || (lines[0][0] != 'g' && lines[0][0] != 'b')) {
    *error = "the model does not start with an NL header ('g' or 'b')";
    return false;
  }
  std::istringstream counts(lines[1]);
  NlSummary got;
  if (!(counts >> got.variables >> got.constraints >> got.objectives) ||
      got.variables < 0 || got.constraints < 0 || got.objectives < 0) {
    *error = "the second NL header line does not hold the model's counts";
    return false;
  }
  got.options = echoable_options(lines[0]);
  *summary = got;
  return true;
}

}  // namespace service
