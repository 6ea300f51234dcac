// How many refusals of requests whose sender showed no token reach the journal: at most
// kPerSecond in a second, counted from the first of the second; the rest of that second are
// counted and journaled as one number once the second has passed. A client without the token
// thus writes at most kPerSecond + 1 short entries a second, however fast it sends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace host {

// Not thread-safe: the server's I/O thread alone uses it.
class RefusalGate {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  static constexpr std::size_t kPerSecond = 10;
  static constexpr std::chrono::seconds kWindow{1};

  struct Decision {
    // Refusals of a second that has passed, left out of the journal: to be journaled as their
    // count before this one (0: none).
    std::uint64_t leftOutBefore = 0;
    // Whether this refusal is journaled; if not, it is counted.
    bool journal = false;
  };

  // A refusal at `now`.
  Decision admit(TimePoint now);
  // The count of the refusals left out of a second that has passed by `now`, taken once; 0 when
  // none waits or its second has not passed yet.
  std::uint64_t takeLeftOut(TimePoint now);
  // The count of the refusals left out so far, taken whether their second has passed or not (when
  // the server stops).
  std::uint64_t takeAllLeftOut();
  // When the refusals left out so far may be journaled; nothing when none are.
  std::optional<TimePoint> leftOutDue() const;

 private:
  std::optional<TimePoint> windowStart_;
  std::size_t inWindow_ = 0;
  std::uint64_t leftOut_ = 0;
};

}  // namespace host
