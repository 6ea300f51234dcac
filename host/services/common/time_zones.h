// Named time zones, as condition expressions name them ("America/Los_Angeles"). An interface, so
// that the document rules stay free of the system's zone database; OsTimeZones reads that one.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace host::services {

class TimeZones {
 public:
  TimeZones() = default;
  virtual ~TimeZones() = default;
  TimeZones(const TimeZones&) = delete;
  TimeZones& operator=(const TimeZones&) = delete;

  // The instant that the civil time `local` names in the zone `name`, or none when the database
  // holds no such zone. A civil time that a clock change skips or repeats names the earliest
  // instant it can. Any thread.
  virtual std::optional<std::chrono::sys_seconds> toSys(std::string_view name,
                                                        std::chrono::local_seconds local) const = 0;
};

}  // namespace host::services
