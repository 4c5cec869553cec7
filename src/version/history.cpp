/*
 * Fetches version histories through the REST client and converts RFC 3339 times to and from Time.
 * A failed request comes back as a wrapped error, while members of the wrong type in a reply are
 * skipped. GetResourceVersions sends both times of an entry through timeMember to ParseRFC3339;
 * FormatRFC3339 does the reverse. The shared client is the only state kept between calls.
 */
#include "version/history.hpp"

#include <fmt/format.h>

#include <charconv>

#include "api/path.hpp"

namespace orvo::version {

namespace {

using namespace std::chrono;

// Digits at text[pos, pos + n) as a number; nullopt unless all are digits.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t n) {
  // Also serves as the length check for ParseRFC3339, which asks for fixed columns without looking
  // at the size of the text first.
  if (pos + n > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool at(std::string_view text, std::size_t pos, char c) {
  return pos < text.size() && text[pos] == c;
}

class versionHistory final : public VersionHistory {
 public:
  explicit versionHistory(std::shared_ptr<api::Client> client) : apiClient(std::move(client)) {}

  Result<std::vector<ResourceVersion>> GetResourceVersions(const Context& ctx,
                                                           std::string_view name) override {
    auto resp = apiClient->Get(ctx, fmt::format("/api/v1/resources/{}/versions",
                                                api::PathSegment(name)));
    if (!resp) return Fail(Wrap(resp.error(), "failed to get resource versions"));
    std::vector<ResourceVersion> out;
    const json::Value* versions = resp->Find("versions");
    // A reply without a "versions" array counts as an empty history, not as an error.
    if (versions == nullptr || !versions->IsArray()) return out;
    for (const json::Value& entry : *versions->AsArray()) {
      // Only entries that are not objects are dropped; an object with missing or mistyped members
      // stays, with an empty Version, zero times or no Changes.
      if (!entry.IsObject()) continue;
      ResourceVersion v;
      if (const json::Value* s = entry.Find("version"); s != nullptr && s->IsString()) {
        v.Version = *s->AsString();
      }
      v.CreatedAt = timeMember(entry, "createdAt");
      v.UpdatedAt = timeMember(entry, "updatedAt");
      if (const json::Value* changes = entry.Find("changes"); changes != nullptr) {
        if (const json::Array* list = changes->AsArray()) {
          for (const json::Value& c : *list) {
            if (const std::string* s = c.AsString()) v.Changes.push_back(*s);
          }
        }
      }
      out.push_back(std::move(v));
    }
    return out;
  }

  Result<std::vector<std::string>> ListResourcesWithVersions(const Context& ctx) override {
    auto resp = apiClient->Get(ctx, "/api/v1/resources/versions");
    if (!resp) return Fail(Wrap(resp.error(), "failed to list resources with versions"));
    std::vector<std::string> names;
    if (const json::Value* list = resp->Find("resources"); list != nullptr && list->IsArray()) {
      for (const json::Value& item : *list->AsArray()) {
        if (const std::string* s = item.AsString()) names.push_back(*s);
      }
    }
    return names;
  }

 private:
  // An unparsable or missing time is the zero time, not an error.
  static Time timeMember(const json::Value& entry, std::string_view key) {
    const json::Value* v = entry.Find(key);
    if (v == nullptr || !v->IsString()) return Time{};
    return ParseRFC3339(*v->AsString()).value_or(Time{});
  }

  std::shared_ptr<api::Client> apiClient;
};

}  // namespace

// Reads the fixed columns up to the seconds, then moves pos over the optional fraction and the
// offset. pos has to land exactly on the end of the text, so trailing characters are refused.
std::optional<Time> ParseRFC3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  auto year = digits(text, 0, 4);
  auto month = digits(text, 5, 2);
  auto day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2);
  auto minute = digits(text, 14, 2);
  auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second || !at(text, 4, '-') ||
      !at(text, 7, '-') || !at(text, 10, 'T') || !at(text, 13, ':') || !at(text, 16, ':')) {
    return std::nullopt;
  }
  const year_month_day date{std::chrono::year(*year),
                            std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  // ok() refuses days the month does not have, such as 2023-02-29. Second 60, a leap second, is
  // refused too.
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  std::size_t pos = 19;
  std::int32_t nanos = 0;
  if (at(text, pos, '.')) {
    const std::size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    const std::size_t n = pos - start;
    if (n == 0) return std::nullopt;
    // Runs nine rounds whatever the length: "25" is padded to 250000000, and digits after the
    // ninth are dropped without rounding. The result stays below 10^9 and fits nanos.
    for (std::size_t i = 0; i < 9; ++i) {
      nanos = nanos * 10 + (i < n ? text[start + i] - '0' : 0);
    }
  }

  std::int32_t offset = 0;
  if (at(text, pos, 'Z')) {
    ++pos;
  } else if (at(text, pos, '+') || at(text, pos, '-')) {
    auto oh = digits(text, pos + 1, 2);
    auto om = digits(text, pos + 4, 2);
    if (!oh || !om || !at(text, pos + 3, ':') || *oh > 23 || *om > 59) return std::nullopt;
    // The sign covers the minutes as well: "-03:30" gives -(10800 + 1800) = -12600.
    offset = (*oh * 3600 + *om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  const std::int64_t local =
      sys_days(date).time_since_epoch().count() * 86400 + *hour * 3600 + *minute * 60 + *second;
  // The offset is subtracted to get from local time to the instant: 12:00:00+02:00 is stored as
  // 10:00:00 UTC with OffsetSeconds 7200.
  return Time{local - offset, nanos, offset};
}

std::string FormatRFC3339(const Time& t, bool fraction) {
  const std::int64_t local = t.Seconds + t.OffsetSeconds;
  std::int64_t days = local / 86400;
  std::int64_t rest = local % 86400;
  // Division truncates toward zero, so a time before 1970 can leave a negative rest, and a day is
  // borrowed. For local = -1, days 0 and rest -1 become days -1 and rest 86399, which is
  // 1969-12-31T23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const year_month_day date{sys_days(std::chrono::days(days))};
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  rest / 3600, rest / 60 % 60, rest % 60);
  if (fraction && t.Nanos != 0) {
    std::string frac = fmt::format("{:09}", t.Nanos);
    // Nanos is not zero here, so at least one digit survives: "250000000" becomes "25".
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.';
    out += frac;
  }
  // A time read with "+00:00" is therefore written back with "Z".
  if (t.OffsetSeconds == 0) {
    out += 'Z';
  } else {
    const std::int32_t abs = t.OffsetSeconds < 0 ? -t.OffsetSeconds : t.OffsetSeconds;
    out += fmt::format("{}{:02}:{:02}", t.OffsetSeconds < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
  }
  return out;
}

std::unique_ptr<VersionHistory> NewVersionHistory(std::shared_ptr<api::Client> client) {
  return std::make_unique<versionHistory>(std::move(client));
}

}  // namespace orvo::version
