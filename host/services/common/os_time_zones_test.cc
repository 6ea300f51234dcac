/*
 * Checks OsTimeZones against the machine's own zone database: winter and summer offsets in one
 * zone, UTC, a civil time skipped by a clock change, and names that must not resolve.
 */
#include "host/services/common/os_time_zones.h"

#include <gtest/gtest.h>

namespace host::services {
namespace {

using namespace std::chrono;

TEST(OsTimeZonesTest, ReadsCivilTimesInTheSystemsZones) {
  const OsTimeZones zones;
  const local_seconds winter = local_days(2026y / January / 31) + 14h + 37min + 47s;
  const local_seconds summer = local_days(2026y / July / 1) + 12h;
  // Los Angeles is eight hours behind UTC in January, so 14:37:47 becomes 22:37:47; in July it is
  // seven behind, so noon becomes 19:00.
  EXPECT_EQ(zones.toSys("America/Los_Angeles", winter),
            sys_days(2026y / January / 31) + 22h + 37min + 47s);
  EXPECT_EQ(zones.toSys("America/Los_Angeles", summer), sys_days(2026y / July / 1) + 19h);
  EXPECT_EQ(zones.toSys("UTC", summer), sys_days(2026y / July / 1) + 12h);
  // 02:30 on the day clocks spring forward does not exist there: the change itself is taken.
  EXPECT_EQ(zones.toSys("America/Los_Angeles", local_days(2026y / March / 8) + 2h + 30min),
            sys_days(2026y / March / 8) + 10h);
  // Unknown, empty, path-like and wrongly cased names all give none; zone names are matched with
  // their case.
  for (std::string_view name :
       {"Mars/Olympus_Mons", "", "../../etc/passwd", "america/los_angeles"}) {
    EXPECT_EQ(zones.toSys(name, winter), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace host::services
