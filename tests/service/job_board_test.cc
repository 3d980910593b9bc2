// The job board on given times: the solves charged today start again at 0
// on each new UTC day, and a job's age is counted from the moment it
// entered its state.
#include "service/network/job_board.h"

#include <ctime>

#include <gtest/gtest.h>

namespace service {
namespace {

// The wall-clock time of "YYYY-MM-DDTHH:MM:SS" in UTC.
std::time_t utc(const char* text) {
  std::tm parts{};
  EXPECT_NE(::strptime(text, "%Y-%m-%dT%H:%M:%S", &parts), nullptr) << text;
  return ::timegm(&parts);
}

TEST(ServiceJobBoard, TheSolvesChargedTodayStartAgainAtZeroOnANewUtcDay) {
  const struct {
    const char* name;
    std::vector<const char*> charges;
    const char* asked;
    long long want;
  } cases[] = {
      {"none charged", {}, "2026-12-17T12:00:00", 0},
      {"two today", {"2026-12-17T00:00:00", "2026-12-17T23:59:59"}, "2026-12-17T23:59:59", 2},
      {"asked the next day", {"2026-12-17T10:00:00", "2026-12-17T23:59:59"},
       "2026-12-18T00:00:00", 0},
      {"asked a later day", {"2026-12-17T10:00:00"}, "2026-12-20T10:00:00", 0},
      {"one yesterday, one today", {"2026-12-17T23:59:59", "2026-12-18T00:00:00"},
       "2026-12-18T00:00:01", 1},
      {"two yesterday, two today",
       {"2026-12-17T22:00:00", "2026-12-17T23:00:00", "2026-12-18T01:00:00",
        "2026-12-18T02:00:00"},
       "2026-12-18T03:00:00", 2},
      {"a new year", {"2026-12-31T23:59:59", "2027-01-01T00:00:00"}, "2027-01-01T00:00:00", 1},
  };
  for (const auto& c : cases) {
    JobBoard board;
    for (const char* charge : c.charges) count_charge(board, utc(charge));
    EXPECT_EQ(charged_today(board, utc(c.asked)), c.want) << c.name;
  }
}

// A job's age is counted from its latest state: waiting from its key,
// running from its charge.
TEST(ServiceJobBoard, AJobsMomentIsThatOfItsLatestState) {
  JobBoard board;
  {
    BoardEntry entry;
    entry.enter(board, "sha256:0123456789ab", 5 * NanosPerSecond);
    std::vector<BoardJob> jobs = board_jobs(board);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, JobState::Waiting);
    EXPECT_EQ(jobs[0].since_ns, 5 * NanosPerSecond);
    EXPECT_EQ(jobs[0].job_number, 0u);
    entry.mark_running("alice", 7, 12 * NanosPerSecond);
    jobs = board_jobs(board);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].state, JobState::Running);
    EXPECT_EQ(jobs[0].since_ns, 12 * NanosPerSecond);
    EXPECT_EQ(jobs[0].account, "alice");
    EXPECT_EQ(jobs[0].job_number, 7u);
  }
  EXPECT_TRUE(board_jobs(board).empty()) << "a job leaves the board with its entry";
}

}  // namespace
}  // namespace service
