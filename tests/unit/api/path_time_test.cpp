/*
 * Pins two text conversions of the API layer with tables of input and expected output: an
 * identifier turned into one URL path segment, and an RFC 3339 timestamp parsed and written back.
 * The time test parses each text once and gives the same value to both formatters, so the seconds
 * form and the nanosecond form are checked against one parse.
 */
#include <gtest/gtest.h>

#include "api/path.hpp"
#include "api/timepoint.hpp"

namespace orvo::api {
namespace {

// A segment that is exactly "." or ".." is encoded, since URL handling would resolve it as a path
// step, while "..." stays. Encoding works on UTF-8 bytes, so é gives %C3%A9, and '%' is itself
// encoded, so "%2E%2E" cannot decode to dots in one pass.
TEST(PathSegmentTest, OrdinaryIdsStayAndEverythingElseIsEncoded) {
  const std::pair<const char*, const char*> cases[] = {
      {"my-repo_2", "my-repo_2"},
      {"v1.0.0", "v1.0.0"},
      {"a.b~c", "a.b~c"},
      {"...", "..."},
      {".hidden", ".hidden"},
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"a/../../auth/me", "a%2F..%2F..%2Fauth%2Fme"},
      {"x?y=1", "x%3Fy%3D1"},
      {"x#frag", "x%23frag"},
      {"100%", "100%25"},
      {"%2E%2E", "%252E%252E"},
      {"my repo", "my%20repo"},
      {"caf\u00e9", "caf%C3%A9"},
      {"a\\b", "a%5Cb"},
      {"", ""},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(PathSegment(id), want) << id;
}

TEST(TimePointTest, ParsesRFC3339AndWritesItBackInItsZone) {
  struct Case {
    const char* text;
    const char* seconds;  // FormatRFC3339; "" when the text must not parse
    const char* nano;     // FormatRFC3339Nano
  };
  // Nine fraction digits are kept, trailing zeros are dropped (.120 gives .12), and a zero offset
  // is written as Z.
  const Case cases[] = {
      {"2024-01-02T15:04:05Z", "2024-01-02T15:04:05Z", "2024-01-02T15:04:05Z"},
      {"2024-01-02T15:04:05.120Z", "2024-01-02T15:04:05Z", "2024-01-02T15:04:05.12Z"},
      {"2024-01-02T15:04:05.123456789123+02:00", "2024-01-02T15:04:05+02:00",
       "2024-01-02T15:04:05.123456789+02:00"},
      {"2024-01-02T00:30:00-05:30", "2024-01-02T00:30:00-05:30", "2024-01-02T00:30:00-05:30"},
      {"2024-01-02T15:04:05+00:00", "2024-01-02T15:04:05Z", "2024-01-02T15:04:05Z"},
      {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59Z", "2024-02-29T23:59:59Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"2023-02-29T00:00:00Z", "", ""},
      {"2024-13-01T00:00:00Z", "", ""},
      {"2024-00-01T00:00:00Z", "", ""},
      {"2024-01-01T24:00:00Z", "", ""},
      {"2024-01-01T23:59:60Z", "", ""},
      {"2024-01-01t00:00:00Z", "", ""},
      {"2024-01-01T00:00:00z", "", ""},
      {"2024-01-01T00:00:00", "", ""},
      {"2024-01-01 00:00:00Z", "", ""},
      {"2024-01-01T00:00:00.Z", "", ""},
      {"2024-01-01T00:00:00+0100", "", ""},
      {"2024-01-01T00:00:00+24:00", "", ""},
      {"2024-12-31", "", ""},
      {"not a date", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = ParseRFC3339(c.text);
    if (*c.seconds == '\0') {
      EXPECT_FALSE(t.has_value());
      continue;
    }
    // ASSERT ends the test here, because dereferencing an empty optional below would be undefined.
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(FormatRFC3339(*t), c.seconds);
    EXPECT_EQ(FormatRFC3339Nano(*t), c.nano);
  }
  // The same instant in two zones.
  EXPECT_EQ(ParseRFC3339("2024-01-02T15:04:05+02:00")->unixSeconds,
            ParseRFC3339("2024-01-02T13:04:05Z")->unixSeconds);
  EXPECT_EQ(ParseRFC3339("1970-01-01T00:00:00Z")->unixSeconds, 0);
}

}  // namespace
}  // namespace orvo::api
