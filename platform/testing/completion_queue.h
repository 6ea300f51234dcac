// Completions that a fake service holds until the test runs them, so that a test sees what a
// caller does before and after its answer arrives.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace platform::testing {

class CompletionQueue {
 public:
  void push(std::function<void()> completion) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(completion));
  }
  // Runs the held completions in order, including those they add; returns how many ran.
  int runAll() {
    int ran = 0;
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) return ran;
        next = std::move(pending_.front());
        pending_.pop_front();
      }
      next();
      ++ran;
    }
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> pending_;
};

}  // namespace platform::testing
