#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace service {

// What the service reads from the header of an NL model.
struct NlSummary {
  long variables = 0;
  long constraints = 0;
  long objectives = 0;
  // The option words of header line 1 ("g3 1 1 0" gives 3, 1, 1, 0), which a
  // solution file echoes back; empty when they cannot be echoed plainly.
  std::vector<long> options;
};

// Checks that text opens with an NL header: at least five lines, the first
// starting with 'g' (text) or 'b' (binary), the second starting with the
// counts of variables, constraints and objectives. Fills *summary, or returns
// false with the reason in *error.
bool check_nl_header(std::string_view text, NlSummary* summary, std::string* error);

}  // namespace service
