// The shared counts of job slots and memory: what is free is handed out at
// once, to the last unit, and waiters wake when it is given back.
#include "service/accounts/quota.h"

#include <chrono>
#include <future>
#include <optional>

#include <gtest/gtest.h>

#include "tests/service/support/manual_clock.h"

namespace service {
namespace {

using namespace std::chrono_literals;

// quota_take on another thread: its answer, or nothing when it still waits
// after `patience` (the quota is then closed, so that the thread ends).
std::optional<bool> take_within(Quota& quota, std::size_t amount,
                                std::chrono::milliseconds patience) {
  std::future<bool> taken = std::async(std::launch::async, [&] { return quota_take(quota, amount); });
  if (taken.wait_for(patience) == std::future_status::ready) return taken.get();
  quota_close(quota);
  taken.get();
  return std::nullopt;
}

TEST(ServiceQuota, WhatIsFreeIsTakenAtOnceToTheLastUnit) {
  Quota slots;
  slots.limit = 3;
  slots.used = 2;
  EXPECT_EQ(take_within(slots, 1, 2s), std::optional<bool>(true));  // exactly what is free
  EXPECT_EQ(slots.used, 3u);
  EXPECT_FALSE(quota_take(slots, 4));  // more than the whole limit: refused at once
}

TEST(ServiceQuota, AWaiterWakesWhenEnoughIsGivenBack) {
  Quota slots;
  slots.limit = 2;
  slots.used = 2;
  std::future<bool> waiting = std::async(std::launch::async, [&] { return quota_take(slots, 2); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  quota_give(slots, 1);
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);  // 1 free, 2 asked
  quota_give(slots, 1);
  if (waiting.wait_for(2s) != std::future_status::ready) quota_close(slots);
  EXPECT_TRUE(waiting.get());  // given back whole, the two slots are free again
  quota_close(slots);
  EXPECT_FALSE(quota_take(slots, 1));
}

TEST(ServiceQuota, ATakeWithADeadlineGivesUpAtItOnTheServiceClock) {
  const ServiceClock clock = manual_clock();
  Quota slots;
  slots.limit = 1;
  slots.used = 1;
  Deadline deadline = deadline_after(clock, 30);
  std::future<QuotaWait> waiting =
      std::async(std::launch::async, [&] { return quota_take_by(slots, 1, deadline); });
  advance_manual_clock(29);
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout) << "gave up before 30 s";
  advance_manual_clock(1);
  if (waiting.wait_for(5s) != std::future_status::ready) quota_close(slots);
  EXPECT_EQ(waiting.get(), QuotaWait::TimedOut);
  EXPECT_EQ(slots.used, 1u) << "nothing taken";
  quota_give(slots, 1);
  EXPECT_EQ(quota_take_by(slots, 1, deadline), QuotaWait::Taken) << "free: taken past the deadline too";
  quota_close(slots);
  EXPECT_EQ(quota_take_by(slots, 1, deadline_after(clock, 30)), QuotaWait::Closed);
}

TEST(ServiceQuota, OneAccountWaitsAtItsLimitWhileAnotherTakesAtOnce) {
  const ServiceClock clock = manual_clock();
  AccountJobs jobs;
  jobs.limit = 2;
  AccountJobHold first(&jobs, "alice");
  AccountJobHold second(&jobs, "alice");
  ASSERT_EQ(account_job_take_by(jobs, "alice", deadline_after(clock, 30)), QuotaWait::Taken);
  ASSERT_EQ(account_job_take_by(jobs, "alice", deadline_after(clock, 30)), QuotaWait::Taken);
  EXPECT_EQ(account_job_take_by(jobs, "bob", deadline_after(clock, 0)), QuotaWait::Taken);
  EXPECT_EQ(account_job_take_by(jobs, "alice", deadline_after(clock, 0)), QuotaWait::TimedOut);
  std::future<QuotaWait> waiting = std::async(std::launch::async, [&] {
    return account_job_take_by(jobs, "alice", deadline_after(clock, 30));
  });
  EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
  first.release();
  if (waiting.wait_for(5s) != std::future_status::ready) account_jobs_close(jobs);
  EXPECT_EQ(waiting.get(), QuotaWait::Taken) << "woken by the job that ended";
  EXPECT_EQ(jobs.held["alice"], 2u);
}

TEST(ServiceQuota, ADiskShareGrowsInStepsAndNeverPastTheQuota) {
  Quota disk;
  disk.limit = 1000;
  DiskShare first(&disk, 400);
  DiskShare second(&disk, 400);
  const struct {
    DiskShare* share;
    std::size_t total;
    bool ok;
    std::size_t want_held;
    std::size_t want_used;
  } steps[] = {
      {&first, 10, true, 400, 400},     // a whole step
      {&first, 400, true, 400, 400},    // within what it holds
      {&first, 401, true, 800, 800},    // another step
      {&second, 150, true, 150, 950},   // no room for a step: exactly what it needs
      {&second, 200, true, 200, 1000},  // to the last byte
      {&second, 201, false, 200, 1000}, // past the quota: refused, nothing taken
      {&first, 801, false, 800, 1000},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(step.share->cover(step.total), step.ok) << step.total;
    EXPECT_EQ(step.share->held(), step.want_held) << step.total;
    EXPECT_EQ(disk.used, step.want_used) << step.total;
  }
  first = DiskShare();
  EXPECT_EQ(disk.used, 200u) << "given back when the share goes";
}

}  // namespace
}  // namespace service
