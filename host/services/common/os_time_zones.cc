/*
 * Converts a civil time in a named zone to an instant through the date library's zone database,
 * answering none for any name the library cannot locate; skipped or repeated times take the
 * earliest instant.
 */
#include "host/services/common/os_time_zones.h"

#include <date/tz.h>

#include <exception>

namespace host::services {

std::optional<std::chrono::sys_seconds> OsTimeZones::toSys(std::string_view name,
                                                           std::chrono::local_seconds local) const {
  const date::time_zone* zone = nullptr;
  try {
    zone = date::locate_zone(name);
  } catch (const std::exception&) {
    return std::nullopt;  // no such zone, or no database to look in
  }
  const date::local_seconds civil{local.time_since_epoch()};
  return std::chrono::sys_seconds{zone->to_sys(civil, date::choose::earliest).time_since_epoch()};
}

}  // namespace host::services
