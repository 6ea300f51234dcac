// Times as the host writes and reads them: RFC 3339 instants ("2026-01-31T14:37:47.123Z": the
// journal's entries, host.info, the services' documents) and the civil times of the remote-config
// service's condition expressions ("2026-01-31T14:37:47", read in a named zone).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// A point in system time, to the millisecond: what every time the host writes is made of.
using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

// "2026-01-31T14:37:47.123Z": UTC, always with milliseconds. Years 0 to 9999.
std::string formatRfc3339(Instant instant);
// An RFC 3339 date-time: "T" or "t" between date and time, optional fraction (read to the
// millisecond), "Z" or a "+hh:mm"/"-hh:mm" offset. None for anything else, or for a field out of
// its range (month 13, February 30, hour 24, a leap second).
std::optional<Instant> parseRfc3339(std::string_view text);
// "YYYY-MM-DDTHH:MM:SS" exactly, as a civil time of no zone; none otherwise.
std::optional<std::chrono::local_seconds> parseCivilTime(std::string_view text);

}  // namespace host
