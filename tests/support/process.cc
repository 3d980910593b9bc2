/*
 * Splits text at each newline. A trailing newline adds no empty last line, so "a\n\nb\n" gives
 * "a", "", "b"; empty text gives no lines.
 */
#include "tests/support/process.h"

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}
