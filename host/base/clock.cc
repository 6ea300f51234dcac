/*
 * Reads the machine's system and steady clocks, with the system time cut down to whole
 * milliseconds.
 */
#include "host/base/clock.h"

namespace host {

Instant SystemClock::now() const {
  return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

std::chrono::steady_clock::time_point SystemClock::steadyNow() const {
  return std::chrono::steady_clock::now();
}

}  // namespace host
