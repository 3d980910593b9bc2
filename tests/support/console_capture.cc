#include "tests/support/console_capture.h"

#include <regex>

std::string without_stamps(const std::string& text) {
  static const std::regex Stamp(R"((^|\n)\[\d+\.\ds\] )");
  return std::regex_replace(text, Stamp, "$1");
}

std::string ConsoleCapture::err_unstamped() const { return without_stamps(err()); }

std::string ConsoleCapture::out_unstamped() const { return without_stamps(out()); }
