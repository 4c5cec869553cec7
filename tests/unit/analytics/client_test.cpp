/*
 * Checks the analytics client against a consent file in a temporary directory and a loopback
 * server: what the file holds after each consent call, that nothing is sent without consent, and
 * which path and body each event gets. The fixture's options() ties a client to that file, to two
 * prefixes of the one server and to a project directory. Tests make a client, change its consent,
 * call its Track methods and then look at the file or the recorded requests. The last test needs
 * no client and checks how a project id is found from the files in a directory.
 */
#include "analytics/client.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <regex>

#include "json/json.hpp"
#include "support/run.hpp"
#include "test_server.hpp"

namespace orvo::analytics {
namespace {

using orvo::testing::ReadFile;
using orvo::testing::TempDir;

// A consent file in a temporary directory, and a loopback server that
// plays both the analytics service and the platform's metrics endpoints.
class AnalyticsClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Held past the client's time limit.
    server_.Post("/slow/.*", server_.NeverAnswers());
    // Handlers are tried in the order they were added, so this catch-all has to come after the one
    // for /slow/.
    server_.Post(".*", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;  // answers are ignored, whatever they say
      res.set_content("{\"error\": \"nope\"}", "application/json");
    });
    // A fatal failure in SetUp keeps the test body from running without a server.
    ASSERT_TRUE(server_.Start().has_value());
  }

  // The two bases differ only in their prefix, so the recorded path shows which one an event used.
  // Neither home/.orvo nor project exists at first; the client has to create the directory for its
  // file.
  ClientOptions options() const {
    return {.consentFile = dir_.path() / "home/.orvo/analytics-consent.json",
            .analyticsBase = server_.Url("/events-base"),
            .apiBase = server_.Url("/api-base"),
            .projectDir = dir_.path() / "project",
            .teamID = "team-7"};
  }
  // Each call makes a new client over the same file, much like a new start of the program.
  std::unique_ptr<AnalyticsClient> client() const { return NewAnalyticsClientWithOptions(options()); }
  std::string consentText() const { return ReadFile(options().consentFile); }

  // A client with consent on and a known project.
  std::unique_ptr<AnalyticsClient> consenting() {
    // Written before the client is made, so the name is there whenever the client looks for it. It
    // becomes "projectId" in the events below.
    dir_.Write("project/package.json", R"({"name": "shop-app"})");
    auto c = client();
    // An ASSERT cannot be used here, because it returns without a value.
    EXPECT_TRUE(c->OptIn().has_value());
    return c;
  }

  TempDir dir_;
  standin::TestServer server_;
};

TEST_F(AnalyticsClientTest, FirstConstructionCreatesTheFileWithConsentOff) {
  auto first = client();
  const auto status = first->GetConsentStatus();
  EXPECT_FALSE(status.Enabled);
  EXPECT_FALSE(status.Prompted);
  // The identifier is "cli-", a run of digits, a hyphen and nine lower-case letters or digits.
  EXPECT_TRUE(std::regex_match(status.UserID, std::regex("cli-[0-9]+-[a-z0-9]{9}")))
      << status.UserID;
  // The text has no "prompted" key although the status reports it as false, and no newline at the
  // end.
  EXPECT_EQ(consentText(), "{\n  \"enabled\": false,\n  \"userId\": \"" + status.UserID + "\"\n}");
  struct stat st{};
  ASSERT_EQ(::stat(options().consentFile.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // The identifier is kept from then on.
  EXPECT_EQ(client()->GetConsentStatus().UserID, status.UserID);
}

TEST_F(AnalyticsClientTest, AnUnreadableFileIsTreatedAsAbsentAndRewritten) {
  // The third text is a valid object, but its "enabled" is a string. That spoils the whole file:
  // even its well-formed userId is not kept.
  const char* bad[] = {"not json {", "[1, 2]", R"({"enabled": "yes", "userId": "cli-1-aaaaaaaaa"})"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    dir_.Write("home/.orvo/analytics-consent.json", text);
    const auto status = client()->GetConsentStatus();
    EXPECT_FALSE(status.Enabled);
    EXPECT_NE(status.UserID, "cli-1-aaaaaaaaa");
    // Read from the file again, so the new identifier must have been saved and not just held in
    // memory.
    auto reread = json::Parse(consentText());
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ(*reread->Find("userId"), json::Value(status.UserID));
  }
}

TEST_F(AnalyticsClientTest, OptInAndOptOutKeepTheOtherFields) {
  // Every field has a value that differs from a fresh file's, except "enabled", so a lost field
  // shows up below.
  dir_.Write("home/.orvo/analytics-consent.json",
             R"({"enabled": false, "prompted": true, "userId": "cli-1-abcdefghi",
                 "timestamp": "2026-01-01T00:00:00Z"})");
  auto c = client();
  ASSERT_TRUE(c->OptIn().has_value());
  EXPECT_TRUE(c->GetConsentStatus().Enabled);
  ASSERT_TRUE(c->OptOut().has_value());
  EXPECT_FALSE(c->GetConsentStatus().Enabled);
  // loadConsent reads the file itself, so these checks cover what was saved and not what the
  // client remembers.
  ConsentData d = loadConsent(options().consentFile);
  EXPECT_FALSE(d.Enabled);
  EXPECT_TRUE(d.Prompted);
  EXPECT_EQ(d.UserID, "cli-1-abcdefghi");
  EXPECT_EQ(d.Timestamp, "2026-01-01T00:00:00Z");
  // Both times must be set at the end: opting out keeps the time of the opt-in. The pattern allows
  // Z or an offset, since the zone of the machine may decide which is written.
  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))");
  EXPECT_TRUE(std::regex_match(d.OptedInAt, rfc3339)) << d.OptedInAt;
  EXPECT_TRUE(std::regex_match(d.OptedOutAt, rfc3339)) << d.OptedOutAt;
}

TEST_F(AnalyticsClientTest, PromptConsentAsksNothingAndRecordsItOnce) {
  auto c = client();
  ASSERT_TRUE(c->OptIn().has_value());
  // Consent given before the first prompt does not outlast it: the call returns false and the file
  // ends up with consent off, marked as prompted.
  auto first = c->PromptConsent();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(*first);
  ConsentData d = loadConsent(options().consentFile);
  EXPECT_TRUE(d.Prompted);
  EXPECT_FALSE(d.Enabled);
  EXPECT_EQ(d.OptedInAt, "");  // no opt-in or opt-out times after the prompt
  EXPECT_NE(d.Timestamp, "");

  // Stored consent is returned afterwards, without a write.
  ASSERT_TRUE(c->OptIn().has_value());
  // By now the prompt is on record and consent is on again, so the second call must return true
  // and leave the file the same to the last byte.
  const std::string before = consentText();
  auto second = c->PromptConsent();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(*second);
  EXPECT_EQ(consentText(), before);
}

TEST_F(AnalyticsClientTest, SaveErrorsReachTheCallerButNotTheConstructor) {
  // A plain file in place of the directory makes each save fail, even for root, whom file
  // permissions would not stop.
  dir_.Write("home/.orvo", "a file where the directory should be");
  auto c = client();  // the identifier cannot be stored: no error
  // The identifier still exists in memory for this client.
  EXPECT_NE(c->GetConsentStatus().UserID, "");
  EXPECT_FALSE(c->OptIn().has_value());
  EXPECT_FALSE(c->OptOut().has_value());
  EXPECT_FALSE(c->PromptConsent().has_value());
}

TEST_F(AnalyticsClientTest, WithoutConsentNothingIsSent) {
  // A new client has consent off. Each Track call still reports success, so a caller need not
  // check for consent first.
  auto c = client();
  const auto ctx = Context::Background();
  EXPECT_TRUE(c->TrackInstall(ctx, "skill", "a", "1").has_value());
  EXPECT_TRUE(c->TrackUninstall(ctx, "skill", "a", "1").has_value());
  EXPECT_TRUE(c->TrackUpdate(ctx, "skill", "a", "2", "1").has_value());
  EXPECT_TRUE(c->TrackUsage(ctx, "skill", "a", "1", {}).has_value());
  EXPECT_TRUE(c->TrackEvent(ctx, {.Type = "x"}).has_value());
  EXPECT_TRUE(c->TrackSuggestionGenerated(ctx, "s", {"a"}, {}).has_value());
  EXPECT_TRUE(c->TrackSuggestionAccepted(ctx, "s", {"a"}, std::nullopt).has_value());
  EXPECT_TRUE(c->TrackSuggestionFeedback(ctx, "f", 5, "good").has_value());
  EXPECT_TRUE(c->TrackAuditExecuted(ctx, "a", "/p", {}, {}).has_value());
  EXPECT_TRUE(c->TrackAuditFeedback(ctx, "f", 1, "bad").has_value());
  // Opted in, then out again: still nothing.
  ASSERT_TRUE(c->OptIn().has_value());
  ASSERT_TRUE(c->OptOut().has_value());
  EXPECT_TRUE(c->TrackInstall(ctx, "skill", "a", "1").has_value());
  // Nothing clears the requests in this test, so the one check covers the calls before the opt-in
  // and the one after the opt-out.
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(AnalyticsClientTest, EachEventGoesToItsEndpointAsCompactJSON) {
  auto c = consenting();
  // Made up at random for each new file, so it cannot stand in the table and is added to each
  // expected body in the loop.
  const std::string user = c->GetConsentStatus().UserID;
  const auto ctx = Context::Background();
  using Call = std::function<Status()>;
  // The calls capture c and ctx by reference and run only in the loop below, while both still
  // exist.
  struct Case {
    const char* name;
    Call call;
    std::string path;
    json::Object body;  // without "userId", which every body carries
  };
  // The feedback and audit events carry the team inside "metadata", whereas install, uninstall,
  // update and usage have it at the top level.
  const json::Object team{{"teamId", "team-7"}};
  // An empty version leaves "resourceVersion" out instead of sending "". TrackUpdate takes the new
  // version before the old one: "2.0.0", "1.2.0" gives resourceVersion 2.0.0 and previousVersion
  // 1.2.0. An accepted suggestion without a time sends null for it, and its projectId sits in
  // "metadata" too.
  const Case cases[] = {
      {"install", [&] { return c->TrackInstall(ctx, "skill", "tdd", "1.2.0"); },
       "/events-base/api/v1/events",
       {{"projectId", "shop-app"}, {"teamId", "team-7"}, {"type", "install"},
        {"resourceType", "skill"}, {"resourceName", "tdd"}, {"resourceVersion", "1.2.0"}}},
      {"uninstall without version", [&] { return c->TrackUninstall(ctx, "rule", "style", ""); },
       "/events-base/api/v1/events",
       {{"projectId", "shop-app"}, {"teamId", "team-7"}, {"type", "uninstall"},
        {"resourceType", "rule"}, {"resourceName", "style"}}},
      {"update", [&] { return c->TrackUpdate(ctx, "skill", "tdd", "2.0.0", "1.2.0"); },
       "/events-base/api/v1/events",
       {{"projectId", "shop-app"}, {"teamId", "team-7"}, {"type", "update"},
        {"resourceType", "skill"}, {"resourceName", "tdd"}, {"resourceVersion", "2.0.0"},
        {"previousVersion", "1.2.0"}}},
      {"usage", [&] { return c->TrackUsage(ctx, "agent", "bot", "1", {{"runs", 3}}); },
       "/events-base/api/v1/events",
       {{"projectId", "shop-app"}, {"teamId", "team-7"}, {"type", "usage"},
        {"resourceType", "agent"}, {"resourceName", "bot"}, {"resourceVersion", "1"},
        {"context", json::Object{{"runs", 3}}}}},
      {"generated",
       [&] {
         // The caller's own "teamId" wins: the expected metadata has "mine", not the client's
         // "team-7".
         return c->TrackSuggestionGenerated(ctx, "s-1", {"a", "b"},
                                            {{"teamId", "mine"}, {"model", "x"}});
       },
       "/api-base/api/v1/metrics/suggestions",
       {{"event_type", "suggestion_generated"}, {"suggestionId", "s-1"},
        {"suggestedResources", json::Array{"a", "b"}}, {"projectId", "shop-app"},
        {"metadata", json::Object{{"teamId", "mine"}, {"model", "x"}}}}},
      {"accepted without a time",
       [&] { return c->TrackSuggestionAccepted(ctx, "s-1", {"a"}, std::nullopt); },
       "/api-base/api/v1/metrics/suggestions",
       {{"event_type", "suggestion_accepted"}, {"suggestionId", "s-1"},
        {"acceptedResources", json::Array{"a"}},
        {"metadata", json::Object{{"suggestion_created_at", nullptr},
                                  {"projectId", "shop-app"},
                                  {"teamId", "team-7"}}}}},
      {"suggestion feedback", [&] { return c->TrackSuggestionFeedback(ctx, "f-1", 4, "ok"); },
       "/api-base/api/v1/metrics/feedback",
       {{"event_type", "suggestion_feedback"}, {"feedbackId", "f-1"}, {"rating", 4},
        {"feedbackText", "ok"}, {"projectId", "shop-app"}, {"metadata", team}}},
      {"audit",
       [&] {
         // "issues" appears twice in this event: as the list at the top level and as a number
         // inside "stats", which is passed on as given.
         return c->TrackAuditExecuted(ctx, "a-1", "/work/p", json::Array{"dup"},
                                      {{"issues", 1}});
       },
       "/api-base/api/v1/metrics/audits",
       {{"event_type", "audit_executed"}, {"auditId", "a-1"}, {"projectPath", "/work/p"},
        {"issues", json::Array{"dup"}}, {"stats", json::Object{{"issues", 1}}},
        {"projectId", "shop-app"}, {"metadata", team}}},
      {"audit feedback", [&] { return c->TrackAuditFeedback(ctx, "f-2", 2, "meh"); },
       "/api-base/api/v1/metrics/feedback",
       {{"event_type", "audit_feedback"}, {"feedbackId", "f-2"}, {"rating", 2},
        {"feedbackText", "meh"}, {"projectId", "shop-app"}, {"metadata", team}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Drops the request of the case before, so the one looked at below belongs to this case.
    server_.ClearRequests();
    ASSERT_TRUE(k.call().has_value());
    const auto reqs = server_.Requests();
    // The request must be on record as soon as the call returns, so sending cannot be left to a
    // later moment.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].Method, "POST");
    EXPECT_EQ(reqs[0].Path, k.path);
    EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
    EXPECT_FALSE(reqs[0].HasHeader("Authorization"));
    // A line break inside a string would be escaped in JSON, so a raw one could only come from
    // indented output.
    EXPECT_EQ(reqs[0].Body.find('\n'), std::string::npos) << reqs[0].Body;
    json::Object expected = k.body;
    expected["userId"] = user;
    auto body = json::Parse(reqs[0].Body);
    ASSERT_TRUE(body.has_value()) << reqs[0].Body;
    // Whole objects are compared, so a field too many fails just as a missing one does.
    EXPECT_EQ(*body, json::Value(expected)) << reqs[0].Body;
  }
}

TEST_F(AnalyticsClientTest, AcceptedSuggestionCarriesItsTime) {
  auto c = consenting();
  const auto when = std::chrono::system_clock::from_time_t(1767225600);  // 2026-01-01T00:00:00Z
  ASSERT_TRUE(c->TrackSuggestionAccepted(Context::Background(), "s", {}, when).has_value());
  // at(0) throws when nothing was recorded, which fails the test instead of reading past the end.
  auto body = json::Parse(server_.Requests().at(0).Body);
  ASSERT_TRUE(body.has_value());
  const json::Value* created = body->Find("metadata")->Find("suggestion_created_at");
  ASSERT_TRUE(created && created->IsString());
  // The same moment may be written in local time. West of UTC it falls on the day before, as in
  // 2025-12-31T19:00:00-05:00; at UTC or east of it the date is 2026-01-01. Minutes are left open
  // for zones that are not whole hours away.
  EXPECT_TRUE(std::regex_match(*created->AsString(),
                               std::regex(R"(2025-12-31T\d\d:\d\d:00[+-]\d\d:\d\d|2026-01-01T\d\d:\d\d:00(Z|[+-]\d\d:\d\d))")))
      << *created->AsString();
}

TEST_F(AnalyticsClientTest, AnUnreachableServiceIsIgnored) {
  auto opts = options();
  // The event path is added to this base, giving /slow/api/v1/events, which the handler that never
  // answers picks up.
  opts.analyticsBase = server_.Url("/slow");  // holds the request past the time limit
  opts.apiBase = "http://127.0.0.1:1";        // refuses the connection
  auto c = NewAnalyticsClientWithOptions(opts);
  // Without consent nothing would be sent, and the two checks below would pass without trying
  // either address.
  ASSERT_TRUE(c->OptIn().has_value());
  // The install event goes to analyticsBase and so runs into the time limit; the feedback event
  // goes to apiBase and is refused at once. Both must still report success.
  EXPECT_TRUE(c->TrackInstall(Context::Background(), "skill", "a", "1").has_value());
  EXPECT_TRUE(c->TrackAuditFeedback(Context::Background(), "f", 1, "x").has_value());
}

TEST(DetectProjectIdTest, ProjectConfigThenPackageJSON) {
  struct Case {
    const char* name;
    const char* projectConfig;  // null: no file
    const char* packageJSON;
    const char* want;
  };
  // The id in project-config.json comes first. If it is not a string, or the file does not parse,
  // the name in package.json is used, and with neither file the result is empty, not an error.
  const Case cases[] = {
      {"project config id", R"({"metadata": {"id": "proj-1"}})", R"({"name": "pkg"})", "proj-1"},
      {"id not a string", R"({"metadata": {"id": 7}})", R"({"name": "pkg"})", "pkg"},
      {"config not JSON", "{", R"({"name": "pkg"})", "pkg"},
      {"package name only", nullptr, R"({"name": "pkg"})", "pkg"},
      {"neither", nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so no file of an earlier case can supply the id.
    TempDir dir;
    if (c.projectConfig) dir.Write("project-config.json", c.projectConfig);
    if (c.packageJSON) dir.Write("package.json", c.packageJSON);
    EXPECT_EQ(detectProjectId(dir.path()), c.want);
  }
}

}  // namespace
}  // namespace orvo::analytics
