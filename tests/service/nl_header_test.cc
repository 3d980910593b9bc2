/*
 * Checks check_nl_header against tables of cases. Good headers must give the variable, constraint
 * and objective counts from the second line and the option words from the first. Bad text must
 * fail with an error that names the problem. Each failure prints the case's text, so a broken case
 * can be found.
 */
#include "service/exchange/nl_header.h"

#include <gtest/gtest.h>

namespace service {

namespace {

// The last three header lines. Each case needs only its first two lines to reach the five lines
// the reader requires.
const std::string Tail = " 0 0\n 0 0\n 0 0 0\n";

TEST(ServiceNlHeader, ReadsCountsAndOptionWords) {
  struct Case {
    std::string text;
    long variables, constraints, objectives;
    std::vector<long> options;
  } cases[] = {
      {"g3 1 1 0\t# problem a\n 2 1 1 0 0\t# vars\n" + Tail, 2, 1, 1, {3, 1, 1, 0}},
      {"g3 0 1 0\r\n 5 4 0 0 2\r\n" + Tail, 5, 4, 0, {3, 0, 1, 0}},
      // A second option word of 3 means a tolerance the service does not echo.
      {"g9 2 3 0 2 1 0 2 0 1 9 0\n 10 3 1\n" + Tail, 10, 3, 1, {}},
      {"b3 1 1 0\n 7 2 1 0 0\n" + Tail, 7, 2, 1, {3, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    NlSummary summary;
    std::string error;
    // ASSERT ends the whole test on a failed parse, so the field checks below never compare a
    // default summary.
    ASSERT_TRUE(check_nl_header(c.text, &summary, &error)) << c.text << error;
    EXPECT_EQ(summary.variables, c.variables) << c.text;
    EXPECT_EQ(summary.constraints, c.constraints) << c.text;
    EXPECT_EQ(summary.objectives, c.objectives) << c.text;
    EXPECT_EQ(summary.options, c.options) << c.text;
  }
}

TEST(ServiceNlHeader, RejectsWhatIsNotAnNlHeader) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"", "fewer than 5"},
      {"g3 1 1 0\n 2 1 1\n 0 0\n 0 0\n", "fewer than 5"},
      {"x3 1 1 0\n 2 1 1\n" + Tail, "does not start"},
      {"\n 2 1 1\n" + Tail, "does not start"},
      {"g3 1 1 0\n vars\n" + Tail, "second NL header line"},
      {"g3 1 1 0\n 2 -1 1\n" + Tail, "second NL header line"},
  };
  for (const Case& c : cases) {
    NlSummary summary;
    std::string error;
    EXPECT_FALSE(check_nl_header(c.text, &summary, &error)) << c.text;
    // Only a substring of the error is matched, so the words around it may change.
    EXPECT_NE(error.find(c.want), std::string::npos) << c.text << " -> " << error;
  }
}

}  // namespace

}  // namespace service
