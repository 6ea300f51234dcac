// Time zones of fixed offsets for tests: "UTC", "America/Los_Angeles" (-08:00) and "Asia/Tokyo"
// (+09:00), whatever the date.
#pragma once

#include <map>
#include <string>

#include "host/services/common/time_zones.h"

namespace host::testing {

// Unknown names yield nullopt, and no daylight rules apply, so each offset holds on every date.
class FixedTimeZones final : public services::TimeZones {
 public:
  std::optional<std::chrono::sys_seconds> toSys(std::string_view name,
                                                std::chrono::local_seconds local) const override {
    const auto it = offsets_.find(name);
    if (it == offsets_.end()) return std::nullopt;
    // Subtracting the offset gives UTC: 09:00 local in Asia/Tokyo (+9h) becomes 00:00, and 00:00
    // in America/Los_Angeles (-8h) becomes 08:00.
    return std::chrono::sys_seconds(local.time_since_epoch()) - it->second;
  }

 private:
  // std::less<> lets find take a string_view directly.
  const std::map<std::string, std::chrono::seconds, std::less<>> offsets_ = {
      {"UTC", std::chrono::hours(0)},
      {"America/Los_Angeles", std::chrono::hours(-8)},
      {"Asia/Tokyo", std::chrono::hours(9)},
  };
};

}  // namespace host::testing
