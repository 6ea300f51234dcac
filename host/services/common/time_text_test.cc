/*
 * Checks reading and writing of RFC 3339 instants and the exact civil-time form, and repeats the
 * OsTimeZones check against the system's zone database. Expected values are written as calendar
 * dates and times of day in UTC, so each case reads as the instant it means.
 */
#include "host/services/common/time_text.h"

#include <gtest/gtest.h>

#include "host/services/common/os_time_zones.h"

namespace host::services {
namespace {

using namespace std::chrono;

// An Instant at `time` past midnight UTC on `date`.
Instant at(year_month_day date, milliseconds time) { return sys_days(date) + time; }

TEST(TimeTextTest, ReadsRfc3339InstantsAndRefusesOthers) {
  const Instant noon = at(2026y / January / 31, 14h + 37min + 47s);
  // Lower-case t and z are taken; offsets shift to UTC, so 06:37:47-08:00 and 00:07:47+09:30 of
  // the next day both equal 14:37:47Z; digits past the millisecond are dropped, not rounded;
  // impossible dates, hour 24, second 60, a missing zone, an empty fraction and an offset without
  // its colon are refused.
  const std::pair<std::string_view, std::optional<Instant>> cases[] = {
      {"2026-01-31T14:37:47Z", noon},
      {"2026-01-31t14:37:47z", noon},
      {"2026-01-31T14:37:47.123Z", noon + 123ms},
      {"2026-01-31T14:37:47.1239999Z", noon + 123ms},  // read to the millisecond
      {"2026-01-31T06:37:47-08:00", noon},
      {"2026-02-01T00:07:47+09:30", noon},
      {"2024-02-29T00:00:00Z", at(2024y / February / 29, 0ms)},
      {"2026-02-29T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-01-31T24:00:00Z", std::nullopt},
      {"2026-01-31T23:59:60Z", std::nullopt},
      {"2026-01-31T14:37:47", std::nullopt},  // no zone
      {"2026-01-31T14:37:47.Z", std::nullopt},
      {"2026-01-31 14:37:47Z", std::nullopt},
      {"2026-1-31T14:37:47Z", std::nullopt},
      {"2026-01-31T14:37:47+0800", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseRfc3339(text), expected) << text;
}

TEST(TimeTextTest, WritesMillisecondsInUtcAndReadsThemBack) {
  // The 7 ms shows the fraction written as three zero-padded digits, and reading that text back
  // gives the same instant.
  const Instant instant = at(1999y / December / 31, 23h + 59min + 59s + 7ms);
  EXPECT_EQ(formatRfc3339(instant), "1999-12-31T23:59:59.007Z");
  EXPECT_EQ(parseRfc3339(formatRfc3339(instant)), instant);
  EXPECT_EQ(formatRfc3339(Instant{}), "1970-01-01T00:00:00.000Z");
}

TEST(TimeTextTest, ReadsOnlyTheExactCivilForm) {
  // Only YYYY-MM-DDTHH:MM:SS with an upper-case T and no zone is read; a zone, a space, an
  // impossible day, missing seconds or a lower-case t are refused.
  EXPECT_EQ(parseCivilTime("2026-06-01T00:00:00"), local_days(2026y / June / 1) + seconds(0));
  for (std::string_view text : {"2026-06-01T00:00:00Z", "2026-06-01 00:00:00",
                                "2026-06-31T00:00:00", "2026-06-01T00:00", "2026-06-01t00:00:00"}) {
    EXPECT_EQ(parseCivilTime(text), std::nullopt) << text;
  }
}

TEST(OsTimeZonesTest, ReadsCivilTimesInTheSystemsZones) {
  const OsTimeZones zones;
  const local_seconds winter = local_days(2026y / January / 31) + 14h + 37min + 47s;
  const local_seconds summer = local_days(2026y / July / 1) + 12h;
  // In January the zone is eight hours behind UTC and in July seven, which the winter and summer
  // cases check.
  EXPECT_EQ(zones.toSys("America/Los_Angeles", winter),
            sys_days(2026y / January / 31) + 22h + 37min + 47s);
  EXPECT_EQ(zones.toSys("America/Los_Angeles", summer), sys_days(2026y / July / 1) + 19h);
  EXPECT_EQ(zones.toSys("UTC", summer), sys_days(2026y / July / 1) + 12h);
  // 02:30 on the day clocks spring forward does not exist there: the change itself is taken.
  EXPECT_EQ(zones.toSys("America/Los_Angeles", local_days(2026y / March / 8) + 2h + 30min),
            sys_days(2026y / March / 8) + 10h);
  for (std::string_view name :
       {"Mars/Olympus_Mons", "", "../../etc/passwd", "america/los_angeles"}) {
    EXPECT_EQ(zones.toSys(name, winter), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace host::services
