/*
 * Counts shared units under each Quota's mutex: takers wait on its freed condition until enough is
 * free, and gives and closes wake every waiter. Deadline waits poll in slices the clock picks, and
 * AccountJobs counts the same way per key hash. The hold classes give back on release or
 * destruction; DiskShare grows one hold in steps without waiting.
 */
#include "service/accounts/quota.h"

#include <chrono>

namespace service {

bool quota_take(Quota& quota, std::size_t amount) {
  std::unique_lock<std::mutex> lock(quota.mutex);
  // Such an amount could never be free, so waiting would never end.
  if (amount > quota.limit) return false;
  quota.freed.wait(lock, [&] { return quota.closed || quota.limit - quota.used >= amount; });
  if (quota.closed) return false;
  quota.used += amount;
  return true;
}

namespace {

// Waits on freed until ready() or the deadline, in the clock's slices.
template <typename Ready>
bool wait_by(std::condition_variable& freed, std::unique_lock<std::mutex>& lock,
             const Deadline& deadline, const Ready& ready) {
  // Ready is tested before the deadline, so a condition met as it passes still succeeds; each
  // wake, timed or spurious, tests it again.
  while (!ready()) {
    if (deadline_passed(deadline)) return false;
    freed.wait_for(lock, std::chrono::milliseconds(next_wait_ms(deadline)));
  }
  return true;
}

}  // namespace

QuotaWait quota_take_by(Quota& quota, std::size_t amount, const Deadline& deadline) {
  std::unique_lock<std::mutex> lock(quota.mutex);
  if (amount > quota.limit) return QuotaWait::Closed;
  bool ready = wait_by(quota.freed, lock, deadline,
                       [&] { return quota.closed || quota.limit - quota.used >= amount; });
  // Checked before ready, so a close during the wait reports Closed even if room appeared too.
  if (quota.closed) return QuotaWait::Closed;
  if (!ready) return QuotaWait::TimedOut;
  quota.used += amount;
  return QuotaWait::Taken;
}

bool quota_try_take(Quota& quota, std::size_t amount) {
  std::lock_guard<std::mutex> lock(quota.mutex);
  if (quota.closed || quota.limit - quota.used < amount) return false;
  quota.used += amount;
  return true;
}

void quota_give(Quota& quota, std::size_t amount) {
  {
    std::lock_guard<std::mutex> lock(quota.mutex);
    quota.used -= amount;
  }
  // Notified after unlocking; all waiters wake because they want different amounts, and the freed
  // units may suit a later one.
  quota.freed.notify_all();
}

void quota_close(Quota& quota) {
  {
    std::lock_guard<std::mutex> lock(quota.mutex);
    quota.closed = true;
  }
  quota.freed.notify_all();
}

QuotaHold& QuotaHold::operator=(QuotaHold&& other) noexcept {
  if (this != &other) {
    release();
    quota_ = other.quota_;
    amount_ = other.amount_;
    other.quota_ = nullptr;
  }
  return *this;
}

void QuotaHold::release() {
  if (quota_ != nullptr) quota_give(*quota_, amount_);
  quota_ = nullptr;
}

bool QuotaHold::try_grow(std::size_t more) {
  if (quota_ == nullptr || !quota_try_take(*quota_, more)) return false;
  amount_ += more;
  return true;
}

QuotaWait account_job_take_by(AccountJobs& jobs, const std::string& key_hash,
                              const Deadline& deadline) {
  std::unique_lock<std::mutex> lock(jobs.mutex);
  bool ready = wait_by(jobs.freed, lock, deadline, [&] {
    auto it = jobs.held.find(key_hash);
    // No entry means no jobs held, so an account's first job never waits here.
    return jobs.closed || it == jobs.held.end() || it->second < jobs.limit;
  });
  if (jobs.closed) return QuotaWait::Closed;
  if (!ready) return QuotaWait::TimedOut;
  jobs.held[key_hash] += 1;
  return QuotaWait::Taken;
}

void account_jobs_close(AccountJobs& jobs) {
  {
    std::lock_guard<std::mutex> lock(jobs.mutex);
    jobs.closed = true;
  }
  jobs.freed.notify_all();
}

AccountJobHold& AccountJobHold::operator=(AccountJobHold&& other) noexcept {
  if (this != &other) {
    release();
    jobs_ = other.jobs_;
    key_hash_ = std::move(other.key_hash_);
    other.jobs_ = nullptr;
  }
  return *this;
}

void AccountJobHold::release() {
  if (jobs_ == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(jobs_->mutex);
    auto it = jobs_->held.find(key_hash_);
    // Erasing at zero keeps the rule that held has no entry at 0.
    if (it != jobs_->held.end() && --it->second == 0) jobs_->held.erase(it);
  }
  // Every account's waiters share one condition, so all wake to recheck their own count.
  jobs_->freed.notify_all();
  jobs_ = nullptr;
}

bool DiskShare::cover(std::size_t total) {
  std::size_t held = hold_.amount();
  if (total <= held) return true;
  if (quota_ == nullptr) return false;
  std::size_t need = total - held;
  // Example with step_ 4096: held 0 and total 1000 give need 1000 and step 4096, so 4096 is tried,
  // then 1000; with held 4096 and total 5000 the hold grows by 4096, else by 904.
  std::size_t step = need > step_ ? need : step_;
  if (held == 0) {
    if (quota_try_take(*quota_, step)) {
      hold_ = QuotaHold(quota_, step);
      return true;
    }
    // When step equals need the fallback would repeat the same request.
    if (step == need || !quota_try_take(*quota_, need)) return false;
    hold_ = QuotaHold(quota_, need);
    return true;
  }
  return hold_.try_grow(step) || (step != need && hold_.try_grow(need));
}

}  // namespace service
