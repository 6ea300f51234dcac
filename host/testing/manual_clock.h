// A clock that a test sets: both of its times stand still until the test moves them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "host/base/clock.h"

namespace host::testing {

class ManualClock final : public Clock {
 public:
  // 2026-01-01T00:00:00.000Z: any fixed time would do, one in this century reads better.
  static constexpr Instant kStart{std::chrono::milliseconds(1'767'225'600'000)};

  explicit ManualClock(Instant start = kStart) : system_(start.time_since_epoch().count()) {}

  Instant now() const override { return Instant(std::chrono::milliseconds(system_.load())); }
  std::chrono::steady_clock::time_point steadyNow() const override {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(steady_.load()));
  }

  // Moves both times forward.
  void advance(std::chrono::milliseconds by) {
    system_ += by.count();
    steady_ += by.count();
  }
  // Sets the system time alone, as a user who sets the phone's clock does.
  void set(Instant time) { system_ = time.time_since_epoch().count(); }

 private:
  std::atomic<std::int64_t> system_;
  // Starts an hour in, so that "an hour ago" is still a time of this clock.
  std::atomic<std::int64_t> steady_{3'600'000};
};

}  // namespace host::testing
