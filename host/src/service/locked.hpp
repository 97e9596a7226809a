#pragma once
// A record and its own lock. `with` holds the lock for one step only, which
// is what keeps handlers from ever holding two records' locks at once.
#include <mutex>
#include <utility>

namespace orbimind::service {

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  template <class F>
  decltype(auto) with(F&& step) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(step)(value_);
  }
  T copy() {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace orbimind::service
