// Which connections the acceptor takes: the drop chance past the start of
// the startups, the per-address cap, and the once-a-minute line of drops.
#include "service/network/admission.h"

#include <gtest/gtest.h>

#include "tests/service/support/manual_clock.h"

namespace service {
namespace {

TEST(ServiceAdmission, TheDropChanceRisesFromTheRateAtStartToAllAtFull) {
  const StartupLimits limits{10, 30, 40, 8};
  const struct {
    std::size_t startups;
    int want;
  } cases[] = {{0, 0}, {9, 0}, {10, 30}, {25, 65}, {39, 97}, {40, 100}, {500, 100}};
  for (const auto& c : cases) {
    EXPECT_EQ(drop_percent(c.startups, limits), c.want) << c.startups << " startups";
  }
  // A start equal to full gives 100 at once, with no span to divide by.
  EXPECT_EQ(drop_percent(5, StartupLimits{5, 0, 5, 8}), 100) << "start equal to full";
}

TEST(ServiceAdmission, MaxStartupsIsReadAsStartRateFull) {
  const struct {
    const char* text;
    bool ok;
    std::size_t start;
    int rate;
    std::size_t full;
  } cases[] = {
      {"100:30:300", true, 100, 30, 300}, {"1:0:1", true, 1, 0, 1},
      {"10:100:20", true, 10, 100, 20},   {"10:101:20", false, 0, 0, 0},
      {"20:30:10", false, 0, 0, 0},       {"0:30:10", false, 0, 0, 0},
      {"10:30", false, 0, 0, 0},          {"10:30:20:5", false, 0, 0, 0},
      {"10::20", false, 0, 0, 0},         {"a:30:20", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    StartupLimits limits;
    // Set beforehand so the test shows parsing leaves per_address alone.
    limits.per_address = 7;
    // A rate above 100, full below start, a start of 0, a wrong number of parts, an empty part or
    // a non-number are all refused. "1:0:1" is the smallest accepted value.
    EXPECT_EQ(parse_max_startups(c.text, &limits), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(limits.start, c.start) << c.text;
    EXPECT_EQ(limits.rate_percent, c.rate) << c.text;
    EXPECT_EQ(limits.full, c.full) << c.text;
    EXPECT_EQ(limits.per_address, 7u) << c.text << ": per_address kept";
  }
}

TEST(ServiceAdmission, EachConnectionCountsUntilItsKeyOrItsEnd) {
  Admission admission;
  // start and full are both 2 at 100%, so a third startup is always dropped. Each address may hold
  // 3 connections.
  admission.limits = StartupLimits{2, 100, 2, 3};
  AdmissionTicket first, second, third;
  EXPECT_EQ(admit_connection(admission, "10.0.0.1", &first), Admit::Accepted);
  EXPECT_EQ(admit_connection(admission, "10.0.0.1", &second), Admit::Accepted);
  AdmissionTicket refused;
  EXPECT_EQ(admit_connection(admission, "10.0.0.2", &refused), Admit::PastStartups);
  first.key_accepted();
  // A repeated key_accepted lowers startups only once, from 2 to 1.
  first.key_accepted();  // once only
  EXPECT_EQ(admission.startups, 1u);
  EXPECT_EQ(admit_connection(admission, "10.0.0.1", &third), Admit::Accepted);
  // Three open from 10.0.0.1, the one past its key among them.
  second.key_accepted();
  AdmissionTicket fourth;
  EXPECT_EQ(admit_connection(admission, "10.0.0.1", &fourth), Admit::PastAddressCap);
  // Replacing the ticket ends the first connection and frees its slot for the address.
  first = AdmissionTicket();  // ends
  EXPECT_EQ(admit_connection(admission, "10.0.0.1", &fourth), Admit::Accepted);
  // second, third and fourth are open. third and fourth are not yet past their key, so startups is
  // 2. One connection was dropped for each reason.
  EXPECT_EQ(admission.by_address["10.0.0.1"], 3u);
  EXPECT_EQ(admission.startups, 2u);
  EXPECT_EQ(admission.dropped_address, 1u);
  EXPECT_EQ(admission.dropped_startups, 1u);
}

TEST(ServiceAdmission, DropsAreLoggedAtOnceThenAtMostOnceAMinute) {
  Admission admission;
  // A manual clock lets the test step the minute exactly.
  admission.clock = manual_clock();
  admission.limits = StartupLimits{5, 30, 10, 1};
  EXPECT_FALSE(drop_report(admission, false)) << "nothing dropped";
  AdmissionTicket held, dropped;
  admit_connection(admission, "10.0.0.1", &held);
  EXPECT_EQ(admit_connection(admission, "10.0.0.1", &dropped), Admit::PastAddressCap);
  std::optional<std::string> line = drop_report(admission, false);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "dropped 1 connection at their accept, before TLS: 1 past 1 connections from "
                   "one address (--max-per-address), 0 past --max-startups 5:30:10 (1 not yet "
                   "past their key now)");
  admit_connection(admission, "10.0.0.1", &dropped);
  admit_connection(admission, "10.0.0.1", &dropped);
  // These two drops are held for the next line, which reports 2.
  EXPECT_FALSE(drop_report(admission, false)) << "a second line within the minute";
  advance_manual_clock(59);
  EXPECT_FALSE(drop_report(admission, false));
  // 59 plus 1 seconds is a full minute, so a line is due again.
  advance_manual_clock(1);
  line = drop_report(admission, false);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->rfind("dropped 2 connections since the last such line at their accept", 0), 0u)
      << *line;
  admit_connection(admission, "10.0.0.1", &dropped);
  // Passing true forces out the pending drop before the minute is up.
  EXPECT_TRUE(drop_report(admission, true)) << "flushed at the stop, within the minute";
}

TEST(ServiceAdmission, ThePeerAddressIsTheTextBeforeThePort) {
  EXPECT_EQ(peer_address("127.0.0.1:40930"), "127.0.0.1");
  EXPECT_EQ(peer_address("10.1.2.3"), "10.1.2.3");
}

}  // namespace
}  // namespace service
