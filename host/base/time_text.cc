/*
 * Writes and reads the host's time text with std::chrono calendar types. readCivil checks the
 * fixed 19-character date-and-time prefix field by field. parseRfc3339 adds an optional fraction
 * and a zone after that prefix, while parseCivilTime accepts nothing after it. formatRfc3339 fills
 * a fixed-width template digit by digit, using snprintf only for years outside 0 to 9999.
 */
#include "host/base/time_text.h"

#include <cstdio>

#include "host/base/ascii.h"

namespace host {

namespace {

using namespace std::chrono;

// Reads `count` decimal digits at `at` of `text` into `value`.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  // A field cut short by the text's end fails here instead of being read from fewer digits.
  if (at + count > text.size()) return false;
  const std::optional<unsigned> read = ascii::readDecimal<unsigned>(text.substr(at, count));
  if (read) value = static_cast<int>(*read);
  return read.has_value();
}

struct Civil {
  sys_days day;
  seconds time;
};

// "YYYY-MM-DD?HH:MM:SS" at the start of `text`, with `separators` the characters allowed at "?".
std::optional<Civil> readCivil(std::string_view text, std::string_view separators) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // The size is checked first so every fixed index below is in range: year 0-3, month 5-6, day
  // 8-9, separator 10, hour 11-12, minute 14-15, second 17-18.
  if (text.size() < 19 || !digits(text, 0, 4, y) || text[4] != '-' || !digits(text, 5, 2, mo) ||
      text[7] != '-' || !digits(text, 8, 2, d) ||
      separators.find(text[10]) == std::string_view::npos || !digits(text, 11, 2, h) ||
      text[13] != ':' || !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s)) {
    return std::nullopt;
  }
  const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                            day{static_cast<unsigned>(d)}};
  // ok() refuses month 13 and February 30, and February 29 of a common year; seconds over 59
  // refuse a leap second.
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return Civil{sys_days(date), hours(h) + minutes(mi) + seconds(s)};
}

}  // namespace

std::string formatRfc3339(Instant instant) {
  const sys_days day = floor<days>(instant);
  const year_month_day date(day);
  // floor rounds toward the past, so the time of day is never negative: -1ms gives day 1969-12-31
  // and 23:59:59.999.
  const hh_mm_ss<milliseconds> time(instant - day);
  const int year = int(date.year());
  if (year < 0 || year > 9999) {  // outside the documented range: as printf writes it
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", year,
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()),
                  int(time.subseconds().count()));
    return text;
  }
  // Written digit by digit: every journal entry is stamped, and printf costs several times more.
  std::string text = "0000-00-00T00:00:00.000Z";
  const auto put = [&text](std::size_t at, std::size_t count, unsigned value) {
    // Writes from the field's last position back: put(20, 3, 7) puts '7' at 22 and '0' at 21 and
    // 20, giving "007".
    for (std::size_t i = at + count; i-- > at; value /= 10) text[i] = char('0' + value % 10);
  };
  put(0, 4, unsigned(year));
  put(5, 2, unsigned(date.month()));
  put(8, 2, unsigned(date.day()));
  put(11, 2, unsigned(time.hours().count()));
  put(14, 2, unsigned(time.minutes().count()));
  put(17, 2, unsigned(time.seconds().count()));
  put(20, 3, unsigned(time.subseconds().count()));
  return text;
}

std::optional<Instant> parseRfc3339(std::string_view text) {
  const auto civil = readCivil(text, "Tt");
  if (!civil) return std::nullopt;
  std::size_t at = 19;
  milliseconds fraction{0};
  if (at < text.size() && text[at] == '.') {
    std::size_t end = ++at;
    while (end < text.size() && ascii::isDigit(text[end])) ++end;
    if (end == at) return std::nullopt;
    int scale = 100;
    // Only the first three digits count, truncated and not rounded: ".1239999" adds 100+20+3 =
    // 123ms, ".5" adds 500ms, and later digits are passed over.
    for (std::size_t i = at; i < end && scale > 0; ++i, scale /= 10) {
      fraction += milliseconds((text[i] - '0') * scale);
    }
    at = end;
  }
  seconds offset{0};
  const std::string_view zone = text.substr(at);
  // The zone is the whole rest of the text, so anything after "Z" or the six-character offset
  // fails.
  if (zone != "Z" && zone != "z") {
    int h = 0, m = 0;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digits(zone, 1, 2, h) ||
        zone[3] != ':' || !digits(zone, 4, 2, m) || h > 23 || m > 59) {
      return std::nullopt;
    }
    offset = hours(h) + minutes(m);
    if (zone[0] == '-') offset = -offset;
  }
  // Subtracting the offset gives UTC: 06:37:47 at -08:00 becomes 14:37:47.
  return Instant(civil->day) + civil->time + fraction - offset;
}

std::optional<local_seconds> parseCivilTime(std::string_view text) {
  const auto civil = readCivil(text, "T");
  // Exactly 19 characters: a fraction or a zone after the time fails.
  if (!civil || text.size() != 19) return std::nullopt;
  return local_seconds(local_days(civil->day.time_since_epoch()) + civil->time);
}

}  // namespace host
