#include "service/accounts/quota.h"

namespace service {

bool quota_take(Quota& quota, std::size_t amount) {
  std::unique_lock<std::mutex> lock(quota.mutex);
  if (amount > quota.limit) return false;
  quota.freed.wait(lock, [&] { return quota.closed || quota.limit - quota.used >= amount; });
  if (quota.closed) return false;
  quota.used += amount;
  return true;
}

void quota_give(Quota& quota, std::size_t amount) {
  {
    std::lock_guard<std::mutex> lock(quota.mutex);
    quota.used -= amount;
  }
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

}  // namespace service
