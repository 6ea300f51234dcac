#include "host/transport/refusal_gate.h"

#include <utility>

namespace host {

RefusalGate::Decision RefusalGate::admit(TimePoint now) {
  Decision decision;
  if (!windowStart_ || now - *windowStart_ >= kWindow) {
    decision.leftOutBefore = std::exchange(leftOut_, 0);
    windowStart_ = now;
    inWindow_ = 0;
  }
  if (inWindow_ < kPerSecond) {
    ++inWindow_;
    decision.journal = true;
  } else {
    ++leftOut_;
  }
  return decision;
}

std::uint64_t RefusalGate::takeLeftOut(TimePoint now) {
  if (leftOut_ == 0 || now - *windowStart_ < kWindow) return 0;
  return std::exchange(leftOut_, 0);
}

std::uint64_t RefusalGate::takeAllLeftOut() { return std::exchange(leftOut_, 0); }

std::optional<RefusalGate::TimePoint> RefusalGate::leftOutDue() const {
  if (leftOut_ == 0) return std::nullopt;
  return *windowStart_ + kWindow;
}

}  // namespace host
