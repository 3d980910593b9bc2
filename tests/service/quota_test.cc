// The shared counts of job slots and memory: what is free is handed out at
// once, to the last unit, and waiters wake when it is given back.
#include "service/accounts/quota.h"

#include <chrono>
#include <future>
#include <optional>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace service
