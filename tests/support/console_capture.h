#pragma once

#include <sstream>
#include <string>

#include "client/console/console.h"

// Collects what the client writes to its console while it lives.
class ConsoleCapture {
 public:
  ConsoleCapture() : redirect_(out_, err_) {}
  std::string out() const { return out_.str(); }
  std::string err() const { return err_.str(); }
  // The standard error text with every "[N.Ns] " stamp removed.
  std::string err_unstamped() const;
  std::string out_unstamped() const;

 private:
  std::ostringstream out_;
  std::ostringstream err_;
  ConsoleRedirect redirect_;
};

// Removes the "[N.Ns] " stamp that starts each line of text.
std::string without_stamps(const std::string& text);

// True when line is "[N.Ns] " + text, whatever the time: tests of a real
// process cannot know it to the tenth of a second on a loaded machine.
bool is_stamped(const std::string& line, const std::string& text);
