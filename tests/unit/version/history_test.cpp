/*
 * Checks the RFC 3339 functions directly and the version history client against a local HTTP
 * server. The fixture's server answers each GET, whatever its path, with the status and body the
 * test has set. A test therefore sets these first, calls the client, and then checks the parsed
 * result, the error text or the path the server was asked for.
 */
#include "version/history.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/http.hpp"
#include "test_server.hpp"

namespace orvo::version {
namespace {

TEST(RFC3339, ParseAndFormat) {
  struct Case {
    std::string in;
    std::string withFraction;  // "" when the text does not parse
    std::string plain;
  };
  // A fraction is cut after nine digits, not rounded, and one of zeros only is dropped. A zero
  // offset is written as Z, while other offsets are kept. The refused texts include a February 29
  // outside a leap year, hour 24, a missing offset, a point without digits and trailing text.
  for (const auto& c : std::vector<Case>{
           {"2026-03-02T09:30:00Z", "2026-03-02T09:30:00Z", "2026-03-02T09:30:00Z"},
           {"2026-03-04T16:45:12.5+01:00", "2026-03-04T16:45:12.5+01:00",
            "2026-03-04T16:45:12+01:00"},
           {"2026-01-15T11:20:30.123456789Z", "2026-01-15T11:20:30.123456789Z",
            "2026-01-15T11:20:30Z"},
           {"2026-01-15T11:20:30.1234567891Z", "2026-01-15T11:20:30.123456789Z",
            "2026-01-15T11:20:30Z"},
           {"2026-01-15T11:20:30.000Z", "2026-01-15T11:20:30Z", "2026-01-15T11:20:30Z"},
           {"1999-12-31T23:59:59-05:30", "1999-12-31T23:59:59-05:30", "1999-12-31T23:59:59-05:30"},
           {"2024-02-29T00:00:00+00:00", "2024-02-29T00:00:00Z", "2024-02-29T00:00:00Z"},
           {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
           {"2023-02-29T00:00:00Z", "", ""},
           {"2026-03-02 09:30:00Z", "", ""},
           {"2026-03-02T09:30:00", "", ""},
           {"2026-03-02T24:00:00Z", "", ""},
           {"2026-03-02T09:30:00.Z", "", ""},
           {"2026-03-02T09:30:00Zjunk", "", ""},
           {"2026-03-02", "", ""},
           {"", "", ""},
       }) {
    SCOPED_TRACE(c.in);
    auto t = ParseRFC3339(c.in);
    // Refused inputs stop here, because the checks below read the parsed value.
    if (c.withFraction.empty()) {
      EXPECT_FALSE(t);
      continue;
    }
    ASSERT_TRUE(t);
    EXPECT_EQ(FormatRFC3339(*t, true), c.withFraction);
    // Without the fraction the seconds are cut, so 12.5 is written as 12.
    EXPECT_EQ(FormatRFC3339(*t, false), c.plain);
  }
  // A default Time is the first instant of year 1, not the Unix epoch, and it formats as a full
  // date instead of an empty text.
  EXPECT_TRUE(Time{}.IsZero());
  EXPECT_EQ(FormatRFC3339(Time{}, true), "0001-01-01T00:00:00Z");
  // The same instant written with two offsets.
  EXPECT_EQ(ParseRFC3339("2026-03-04T16:45:12+01:00")->Seconds,
            ParseRFC3339("2026-03-04T15:45:12Z")->Seconds);
}

TEST(VersionString, IsTheOneTheProgramSends) {
  EXPECT_EQ(http::UserAgent(), "orvo/" + std::string(kVersion));
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler reads the members when a request comes in, so a test can change them between two
    // calls.
    server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      res.status = status_;
      res.set_content(body_, "application/json");
    });
    // A fatal failure in SetUp keeps the test body from running, so no test uses a null history_.
    ASSERT_TRUE(server_.Start());
    // The base URL is asked for after Start, once the server is listening.
    history_ =
        NewVersionHistory(api::NewClient(server_.BaseUrl(), std::chrono::milliseconds(0), nullptr));
  }
  standin::TestServer server_;
  int status_ = 200;
  std::string body_;
  std::unique_ptr<VersionHistory> history_;
};

TEST_F(HistoryTest, EntriesKeepWhatTheyCanRead) {
  body_ = R"({"versions":[
      {"version":"2.0.0","createdAt":"2026-03-02T09:30:00Z","updatedAt":"2026-03-03T10:00:00.5Z",
       "changes":["a",3,"b"]},
      "not an entry",
      {"version":7,"createdAt":1700000000,"updatedAt":"yesterday","changes":"c"},
      {}]})";
  auto versions = history_->GetResourceVersions(Context::Background(), "tdd-workflow");
  ASSERT_TRUE(versions) << versions.error().Message();
  // Of the four elements only the plain string is dropped. The object with members of the wrong
  // types and the empty object both stay, with default values.
  ASSERT_EQ(versions->size(), 3u);
  EXPECT_EQ((*versions)[0].Version, "2.0.0");
  EXPECT_EQ(FormatRFC3339((*versions)[0].UpdatedAt, true), "2026-03-03T10:00:00.5Z");
  // The number between the two strings is skipped without losing the rest of the list.
  EXPECT_EQ((*versions)[0].Changes, (std::vector<std::string>{"a", "b"}));
  // A numeric version isn't turned into "7", a numeric or unreadable date gives the zero time, and
  // a single string in changes doesn't become a list of one.
  EXPECT_EQ((*versions)[1].Version, "");
  EXPECT_TRUE((*versions)[1].CreatedAt.IsZero());
  EXPECT_TRUE((*versions)[1].UpdatedAt.IsZero());
  EXPECT_TRUE((*versions)[1].Changes.empty());
  EXPECT_EQ(server_.Requests().back().Target, "/api/v1/resources/tdd-workflow/versions");
}

TEST_F(HistoryTest, MissingOrOddMembersGiveEmptyLists) {
  // The last body is empty: a 200 answer without any JSON counts as no versions, not as an error.
  for (const std::string body : {"{}", R"({"versions":{"a":1}})", R"({"versions":null})", ""}) {
    body_ = body;
    auto versions = history_->GetResourceVersions(Context::Background(), "x");
    ASSERT_TRUE(versions);
    EXPECT_TRUE(versions->empty()) << body;
  }
  body_ = R"({"resources":["a",1,"b",null]})";
  auto names = history_->ListResourcesWithVersions(Context::Background());
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(server_.Requests().back().Target, "/api/v1/resources/versions");
  body_ = R"({"resources":"a"})";
  // A string where the list should be gives no names, and again no error.
  EXPECT_TRUE(history_->ListResourcesWithVersions(Context::Background())->empty());
}

TEST_F(HistoryTest, ErrorsAreWrapped) {
  status_ = 401;
  body_ = R"({"error":{"message":"invalid or missing token"}})";
  auto versions = history_->GetResourceVersions(Context::Background(), "x");
  ASSERT_FALSE(versions);
  // The text is built from what the method was doing, the HTTP status and the message inside the
  // server's error object.
  EXPECT_EQ(versions.error().Message(),
            "failed to get resource versions: API error (401): invalid or missing token");
  auto names = history_->ListResourcesWithVersions(Context::Background());
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().Message(),
            "failed to list resources with versions: API error (401): invalid or missing token");
}

}  // namespace
}  // namespace orvo::version
