// The system's time-zone database (the IANA zones under /usr/share/zoneinfo), read through the
// date library. The database is loaded on the first lookup and kept for the process.
#pragma once

#include "host/services/common/time_zones.h"

namespace host::services {

class OsTimeZones final : public TimeZones {
 public:
  std::optional<std::chrono::sys_seconds> toSys(std::string_view name,
                                                std::chrono::local_seconds local) const override;
};

}  // namespace host::services
