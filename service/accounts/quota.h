#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "service/base/clock.h"

namespace service {

// A count of something all connections share (job slots, bytes of memory),
// taken and given back by the connections that use it.
struct Quota {
  std::mutex mutex;
  std::condition_variable freed;
  std::size_t limit = 0;
  std::size_t used = 0;
  bool closed = false;  // set when the service stops: nothing more is handed out
};

// Takes amount from quota, waiting while too little is free. Returns false
// at once when amount is more than the whole limit, or when the quota is or
// gets closed while waiting.
bool quota_take(Quota& quota, std::size_t amount);

// Gives back what quota_take handed out, waking waiters.
void quota_give(Quota& quota, std::size_t amount);

// Refuses every further take and wakes every waiter.
void quota_close(Quota& quota);

enum class QuotaWait { Taken, TimedOut, Closed };

// quota_take that gives up at the deadline: TimedOut then, nothing taken.
// Also Closed at once when amount is more than the whole limit.
QuotaWait quota_take_by(Quota& quota, std::size_t amount, const Deadline& deadline);

// Takes amount when that much is free now, never waiting; false otherwise.
bool quota_try_take(Quota& quota, std::size_t amount);

// Holds an amount taken from a quota and gives it back when it goes.
class QuotaHold {
 public:
  QuotaHold() = default;
  QuotaHold(Quota* quota, std::size_t amount) : quota_(quota), amount_(amount) {}
  QuotaHold(QuotaHold&& other) noexcept : quota_(other.quota_), amount_(other.amount_) {
    other.quota_ = nullptr;
  }
  QuotaHold& operator=(QuotaHold&& other) noexcept;
  QuotaHold(const QuotaHold&) = delete;
  QuotaHold& operator=(const QuotaHold&) = delete;
  ~QuotaHold() { release(); }
  void release();
  // Takes more from the quota it holds (as quota_try_take) and holds it too.
  bool try_grow(std::size_t more);
  std::size_t amount() const { return quota_ ? amount_ : 0; }

 private:
  Quota* quota_ = nullptr;
  std::size_t amount_ = 0;
};

// The jobs each account has past its key and holding or waiting for a job
// slot, against one limit for every account.
struct AccountJobs {
  std::mutex mutex;
  std::condition_variable freed;
  std::size_t limit = 0;
  std::map<std::string, std::size_t> held;  // by key hash; no entry at 0
  bool closed = false;
};

// Counts one job for the account of key_hash, waiting while it has limit
// jobs already, until the deadline (TimedOut) or the close (Closed).
QuotaWait account_job_take_by(AccountJobs& jobs, const std::string& key_hash,
                              const Deadline& deadline);

// Refuses every further take and wakes every waiter.
void account_jobs_close(AccountJobs& jobs);

// One job counted for an account, given back when it goes.
class AccountJobHold {
 public:
  AccountJobHold() = default;
  AccountJobHold(AccountJobs* jobs, std::string key_hash)
      : jobs_(jobs), key_hash_(std::move(key_hash)) {}
  AccountJobHold(AccountJobHold&& other) noexcept
      : jobs_(other.jobs_), key_hash_(std::move(other.key_hash_)) {
    other.jobs_ = nullptr;
  }
  AccountJobHold& operator=(AccountJobHold&& other) noexcept;
  AccountJobHold(const AccountJobHold&) = delete;
  AccountJobHold& operator=(const AccountJobHold&) = delete;
  ~AccountJobHold() { release(); }
  void release();

 private:
  AccountJobs* jobs_ = nullptr;
  std::string key_hash_;
};

// A job's share of a quota of bytes on disk, grown as its files grow.
// cover(total) makes the share at least total bytes, taking it in steps
// of at least `step` bytes (fewer when only fewer are free), never waiting;
// false, the share as it was, when the quota has too little free.
class DiskShare {
 public:
  DiskShare() = default;
  DiskShare(Quota* quota, std::size_t step) : quota_(quota), step_(step) {}
  bool cover(std::size_t total);
  std::size_t held() const { return hold_.amount(); }

 private:
  Quota* quota_ = nullptr;
  std::size_t step_ = 0;
  QuotaHold hold_;
};

}  // namespace service
