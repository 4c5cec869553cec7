#pragma once
// Points in time as the platform sends them: RFC 3339 text, kept with the
// zone offset it was given in so that it prints in that zone again.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::api {

struct TimePoint {
  std::int64_t unixSeconds = 0;  // seconds since 1970-01-01T00:00:00Z
  std::int32_t nanos = 0;        // 0..999999999
  std::int32_t offsetSeconds = 0;  // the zone: seconds east of UTC

  bool operator==(const TimePoint&) const = default;
};

// "2006-01-02T15:04:05Z" or with an offset "+07:00" / "-07:00", optionally
// with a fraction of a second ('.' and one or more digits; digits past the
// ninth are dropped). Upper-case 'T' and 'Z' only; every field is checked
// against its range (the day against its month, no leap second). nullopt for
// anything else.
std::optional<TimePoint> ParseRFC3339(std::string_view text);

// "2006-01-02T15:04:05Z" / "+07:00": whole seconds, in the point's own zone.
std::string FormatRFC3339(const TimePoint& t);
// The same with as many fractional digits as needed (none for whole seconds,
// at most nine, trailing zeros dropped).
std::string FormatRFC3339Nano(const TimePoint& t);

// The current time in the local zone.
TimePoint Now();

}  // namespace orvo::api
