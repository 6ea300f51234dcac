/*
 * Table tests of the time text functions: which RFC 3339 texts parse and to what instant, how
 * instants around the epoch, leap days and the year bounds are written and read back, and which
 * texts parseCivilTime refuses.
 */
#include "host/base/time_text.h"

#include <gtest/gtest.h>

namespace host {
namespace {

using namespace std::chrono;

// Day plus time since midnight; a time of 24h lands on the next day, as several cases use.
Instant at(year_month_day date, milliseconds time) { return sys_days(date) + time; }

TEST(TimeTextTest, ReadsRfc3339InstantsAndRefusesOthers) {
  // Though named noon, this is 14:37:47 UTC, the instant every zone and case variant below must
  // reach; "2026-02-01T00:07:47+09:30" reaches it across a date change.
  const Instant noon = at(2026y / January / 31, 14h + 37min + 47s);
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
  // Streaming the text names the failing row.
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseRfc3339(text), expected) << text;
}

TEST(TimeTextTest, WritesMillisecondsInUtcAndReadsThemBack) {
  const struct {
    Instant instant;
    std::string_view text;
  } cases[] = {
      {Instant{}, "1970-01-01T00:00:00.000Z"},
      {Instant{1ms}, "1970-01-01T00:00:00.001Z"},
      {Instant{-1ms}, "1969-12-31T23:59:59.999Z"},
      {Instant{1797135164123ms}, "2026-12-13T04:12:44.123Z"},
      {at(1999y / December / 31, 23h + 59min + 59s + 7ms), "1999-12-31T23:59:59.007Z"},
      {at(1999y / December / 31, 24h), "2000-01-01T00:00:00.000Z"},
      // Leap years: every fourth, but not a century unless it is a fourth century.
      {at(2024y / February / 28, 24h), "2024-02-29T00:00:00.000Z"},
      {at(2023y / February / 28, 24h), "2023-03-01T00:00:00.000Z"},
      {at(2000y / February / 28, 24h), "2000-02-29T00:00:00.000Z"},
      {at(2100y / February / 28, 24h), "2100-03-01T00:00:00.000Z"},
      {at(2024y / December / 31, 23h + 59min + 59s + 999ms), "2024-12-31T23:59:59.999Z"},
      // Years of fewer than four digits keep four.
      {at(999y / January / 1, 0ms), "0999-01-01T00:00:00.000Z"},
      {at(0y / January / 1, 0ms), "0000-01-01T00:00:00.000Z"},
      {at(9999y / December / 31, 23h + 59min + 59s + 999ms), "9999-12-31T23:59:59.999Z"},
  };
  // Every row is checked both ways: the text written, and that text parsed back to the same
  // instant, including the pre-epoch -1ms and year 0.
  for (const auto& c : cases) {
    EXPECT_EQ(formatRfc3339(c.instant), c.text);
    EXPECT_EQ(parseRfc3339(c.text), c.instant) << c.text;
  }
}

TEST(TimeTextTest, ReadsOnlyTheExactCivilForm) {
  // Parsed as a local time of no zone: midnight of the civil date.
  EXPECT_EQ(parseCivilTime("2026-06-01T00:00:00"), local_days(2026y / June / 1) + seconds(0));
  // Refused: a zone suffix, a space separator, June 31, missing seconds, and a lowercase separator
  // that parseRfc3339 would accept.
  for (std::string_view text : {"2026-06-01T00:00:00Z", "2026-06-01 00:00:00",
                                "2026-06-31T00:00:00", "2026-06-01T00:00", "2026-06-01t00:00:00"}) {
    EXPECT_EQ(parseCivilTime(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace host
