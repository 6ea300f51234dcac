// The host's one source of time. Every part that reads the time is given a Clock, so that a test,
// or a phone run on simulated time, sets the time the whole host sees; only SystemClock reads the
// machine's clocks (the layer check holds every other file to that).
#pragma once

#include <chrono>

#include "host/base/time_text.h"

namespace host {

// Thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;

  // The system time, to the millisecond: what timestamps, message ids and the times in documents
  // are made of. It may go back (the user sets the phone's clock).
  virtual Instant now() const = 0;
  // A time that never goes back, for how long something has taken or waited; its epoch means
  // nothing. Waits on real threads with a real deadline (a condition variable's) keep to
  // std::chrono's steady clock through the standard library instead.
  virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
};

// The machine's clocks.
class SystemClock final : public Clock {
 public:
  Instant now() const override;
  std::chrono::steady_clock::time_point steadyNow() const override;
};

}  // namespace host
