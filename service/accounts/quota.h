#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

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

 private:
  Quota* quota_ = nullptr;
  std::size_t amount_ = 0;
};

}  // namespace service
