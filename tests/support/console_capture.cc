/*
 * Strips the "[N.Ns] " time stamps that the console puts at the start of each line. Tests can then
 * compare captured text, or check that one line carries a stamp, whatever time it shows.
 */
#include "tests/support/console_capture.h"

#include <regex>

std::string without_stamps(const std::string& text) {
  // The group keeps the text start or the newline before each stamp and puts it back through "$1",
  // so "[0.3s] a\n[1.2s] b" becomes "a\nb".
  static const std::regex Stamp(R"((^|\n)\[\d+\.\ds\] )");
  return std::regex_replace(text, Stamp, "$1");
}

bool is_stamped(const std::string& line, const std::string& text) {
  static const std::regex Stamp(R"(\[\d+\.\ds\] )");
  const std::size_t space = line.find(' ');
  return space != std::string::npos &&
         std::regex_match(line.begin(), line.begin() + static_cast<long>(space) + 1, Stamp) &&
         line.compare(space + 1, std::string::npos, text) == 0;
}

std::string ConsoleCapture::err_unstamped() const { return without_stamps(err()); }

std::string ConsoleCapture::out_unstamped() const { return without_stamps(out()); }
