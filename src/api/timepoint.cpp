/*
 * Converts between RFC 3339 text and a count of seconds since 1970 with a separate nanosecond part
 * and zone offset. Parsing checks the fixed-width fields, then the fraction and the zone, and
 * subtracts the offset to reach UTC; formatting adds the offset back and splits the sum into
 * calendar fields. The two calendar helpers are inverses of each other and use plain integer
 * arithmetic, so only Now consults the system's time zone.
 */
#include "api/timepoint.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

namespace orvo::api {

namespace {

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1..12, as it indexes the table directly.
int daysIn(int month, std::int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // The year is counted from March, so that a leap day is the last day of its year; January and
  // February belong to the year before. For 1970-01-01 the year becomes 1969, era 4, yoe 369, doy
  // 306 and doe 135080, and 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  std::int64_t year;
  int month, day, hour, minute, second;
};

// Undoes daysFromCivil. Division truncates toward zero, so a negative remainder borrows a day: -1
// becomes day -1 with 86399 seconds left, which is 1969-12-31T23:59:59.
Civil civilFromSeconds(std::int64_t secs) {
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  // The corrections take out the leap days counted so far. The last term matters on the final day
  // of an era: doe 146096 gives 399 with it and would give 400 without it.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t y = yoe + era * 400 + (m <= 2);
  return Civil{y, m, d, static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60),
               static_cast<int>(rem % 60)};
}

// The digits text[at, at+n) as a number within [lo, hi].
bool number(std::string_view text, std::size_t at, std::size_t n, int lo, int hi, int& out) {
  // The caller must make sure that at + n lies within the text. out is written only on success.
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  if (v < lo || v > hi) return false;
  out = v;
  return true;
}

std::string zone(std::int32_t offset) {
  // An offset of zero prints as "Z", so text given with "+00:00" comes back with "Z". Otherwise
  // the sign is split off first, so that the divisions work on a positive number: -25200 gives
  // "-07:00".
  if (offset == 0) return "Z";
  const char sign = offset < 0 ? '-' : '+';
  const std::int32_t a = offset < 0 ? -offset : offset;
  return fmt::format("{}{:02}:{:02}", sign, a / 3600, a / 60 % 60);
}

std::string formatBase(const TimePoint& t) {
  const Civil c = civilFromSeconds(t.unixSeconds + t.offsetSeconds);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

}  // namespace

std::optional<TimePoint> ParseRFC3339(std::string_view s) {
  // Nineteen characters of date and time plus at least one for the zone; the fixed positions read
  // below rely on this check.
  if (s.size() < 20) return std::nullopt;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The order counts: the day's upper limit needs the year and month that the earlier calls have
  // stored.
  if (!number(s, 0, 4, 0, 9999, year) || !number(s, 5, 2, 1, 12, month) ||
      !number(s, 8, 2, 1, daysIn(month == 0 ? 1 : month, year), day) ||
      !number(s, 11, 2, 0, 23, hour) || !number(s, 14, 2, 0, 59, minute) ||
      !number(s, 17, 2, 0, 59, second)) {
    return std::nullopt;
  }
  if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  std::string_view rest = s.substr(19);
  TimePoint t;
  if (rest.size() >= 2 && rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9') {
    std::size_t n = 1;
    std::int32_t nanos = 0;
    int digits = 0;
    for (; n < rest.size() && rest[n] >= '0' && rest[n] <= '9'; ++n) {
      // Digits after the ninth are consumed but not added, which also keeps the value within 32
      // bits. Shorter fractions are then padded: ".5" is read as 5 and becomes 500000000.
      if (digits < 9) {
        nanos = nanos * 10 + (rest[n] - '0');
        ++digits;
      }
    }
    for (; digits < 9; ++digits) nanos *= 10;
    t.nanos = nanos;
    rest = rest.substr(n);
  }
  if (rest != "Z") {
    int oh = 0, om = 0;
    if (rest.size() != 6 || (rest[0] != '+' && rest[0] != '-') || rest[3] != ':' ||
        !number(rest, 1, 2, 0, 23, oh) || !number(rest, 4, 2, 0, 59, om)) {
      return std::nullopt;
    }
    t.offsetSeconds = (oh * 60 + om) * 60 * (rest[0] == '-' ? -1 : 1);
  }
  const std::int64_t local = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // Local time minus the offset is UTC: 15:04:05 with "-07:00" has the offset -25200 and becomes
  // 22:04:05Z.
  t.unixSeconds = local - t.offsetSeconds;
  return t;
}

std::string FormatRFC3339(const TimePoint& t) { return formatBase(t) + zone(t.offsetSeconds); }

std::string FormatRFC3339Nano(const TimePoint& t) {
  std::string out = formatBase(t);
  if (t.nanos != 0) {
    // Padding to nine digits keeps leading zeros: 5000000 becomes "005000000" and then "005".
    // Since nanos is not zero here, the trimming stops at a digit.
    std::string frac = fmt::format("{:09}", t.nanos);
    while (frac.back() == '0') frac.pop_back();
    out += '.' + frac;
  }
  return out + zone(t.offsetSeconds);
}

TimePoint Now() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  TimePoint t;
  t.unixSeconds = ns / 1'000'000'000;
  t.nanos = static_cast<std::int32_t>(ns % 1'000'000'000);
  std::time_t secs = static_cast<std::time_t>(t.unixSeconds);
  std::tm tm{};
  // If the local zone cannot be determined, the offset stays 0 and the time prints as UTC.
  if (::localtime_r(&secs, &tm) != nullptr) t.offsetSeconds = static_cast<std::int32_t>(tm.tm_gmtoff);
  return t;
}

}  // namespace orvo::api
