/*
 * Checks the repository, member, version and API key services against a fake client, with no
 * network involved. The services in the fixture share that one client, so a test first sets the
 * client's answer, then calls a service method, and then looks at the recorded request or at the
 * decoded result. Tables of lambdas cover the requests and the wrapped client errors; further
 * tests cover how replies are decoded, where single results are strict and lists are lenient. The
 * last test leaves the client out and checks only how records are written as JSON.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "api/apiKeys.hpp"
#include "api/members.hpp"
#include "api/repository.hpp"
#include "api/version.hpp"
#include "fake_client.hpp"
#include "logging/logger.hpp"

namespace orvo::api {
namespace {

using testing::Call;
using testing::FakeClient;

// Members are initialized in declaration order, so client and log must stay above the services
// built from them. They are public because the case tables reach them through a ServicesTest&
// inside a derived test class, where protected access through a base reference would not compile.
// GoogleTest builds a new fixture for each test, so recorded calls do not carry over from one test
// to the next.
class ServicesTest : public ::testing::Test {

 public:
  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
  std::shared_ptr<logging::Logger> log = logging::NewLogger(1);
  std::unique_ptr<RepositoryService> repos = NewRepositoryService(client, log);
  memberService members{client, log};
  versionService versions{client, log};
  apiKeyService keys{client, log};
  Context ctx;

  // Needs at least one recorded call. It returns a copy, so the result stays usable after calls is
  // cleared.
  Call last() const { return client->calls.back(); }
};

// Indent 0 gives the one-line form that the expected strings use. The function may share its name
// with the json namespace because the lookup of a name before :: ignores functions.
std::string json(const Repository& r) {
  std::string out;
  json::Writer w(out, 0);
  Write(w, r);
  return out;
}

TEST_F(ServicesTest, EachOperationSendsItsRequest) {
  struct Case {
    // The result of the service call is thrown away, so a row checks the request alone and does
    // not depend on the reply being decodable.
    std::function<void(ServicesTest&)> run;
    Call want;
  };
  // Bodies are compared as text, so member order counts: the rows expect names in byte order,
  // "description" before "name" before "orgId". What is left out differs by call. CreateRepository
  // sends an empty description, UpdateRepository sends only the members that were set, so {} gives
  // "{}", and CreateVersion drops an empty message. CreateKey drops a missing expiry and an empty
  // permission list, but keeps an empty string inside a list and writes the expiry with its own
  // offset and fraction.
  std::vector<Case> cases = {
      {[](ServicesTest& t) { (void)t.repos->ListRepositories(t.ctx); },
       {"GET", "/api/v1/repositories", ""}},
      {[](ServicesTest& t) { (void)t.repos->GetRepository(t.ctx, "r1"); },
       {"GET", "/api/v1/repositories/r1", ""}},
      {[](ServicesTest& t) {
         (void)t.repos->CreateRepository(t.ctx, {"demo", "", "private", "org-1"});
       },
       {"POST", "/api/v1/repositories",
        R"({"description":"","name":"demo","orgId":"org-1","visibility":"private"})"}},
      {[](ServicesTest& t) { (void)t.repos->UpdateRepository(t.ctx, "r1", {}); },
       {"PUT", "/api/v1/repositories/r1", "{}"}},
      {[](ServicesTest& t) {
         (void)t.repos->UpdateRepository(t.ctx, "r1", {.Description = std::string("d")});
       },
       {"PUT", "/api/v1/repositories/r1", R"({"description":"d"})"}},
      {[](ServicesTest& t) { (void)t.repos->PullResources(t.ctx, "r1"); },
       {"GET", "/api/v1/repositories/r1/catalog", ""}},
      {[](ServicesTest& t) { (void)t.members.AddMember(t.ctx, "r1", "u1", "reader"); },
       {"POST", "/api/v1/repositories/r1/members", R"({"role":"reader","userId":"u1"})"}},
      {[](ServicesTest& t) { (void)t.members.ListMembers(t.ctx, "r1"); },
       {"GET", "/api/v1/repositories/r1/members", ""}},
      {[](ServicesTest& t) { (void)t.members.UpdateMemberRole(t.ctx, "r1", "u1", "owner"); },
       {"PUT", "/api/v1/repositories/r1/members/u1", R"({"role":"owner"})"}},
      {[](ServicesTest& t) { (void)t.members.RemoveMember(t.ctx, "r1", "u1"); },
       {"DELETE", "/api/v1/repositories/r1/members/u1", ""}},
      {[](ServicesTest& t) { (void)t.members.AddTeam(t.ctx, "r1", "t1", "maintainer"); },
       {"POST", "/api/v1/repositories/r1/teams", R"({"role":"maintainer","teamId":"t1"})"}},
      {[](ServicesTest& t) { (void)t.members.RemoveTeam(t.ctx, "r1", "t1"); },
       {"DELETE", "/api/v1/repositories/r1/teams/t1", ""}},
      {[](ServicesTest& t) { (void)t.versions.CreateVersion(t.ctx, "r1", "v1.0.0", "first"); },
       {"POST", "/api/v1/repositories/r1/versions", R"({"message":"first","version":"v1.0.0"})"}},
      {[](ServicesTest& t) { (void)t.versions.CreateVersion(t.ctx, "r1", "v1.0.0", ""); },
       {"POST", "/api/v1/repositories/r1/versions", R"({"version":"v1.0.0"})"}},
      {[](ServicesTest& t) { (void)t.versions.ListVersions(t.ctx, "r1"); },
       {"GET", "/api/v1/repositories/r1/versions", ""}},
      {[](ServicesTest& t) { (void)t.versions.GetVersion(t.ctx, "r1", "v-1"); },
       {"GET", "/api/v1/repositories/r1/versions/v-1", ""}},
      {[](ServicesTest& t) { (void)t.versions.Rollback(t.ctx, "r1", "v-1"); },
       {"POST", "/api/v1/repositories/r1/rollback", R"({"versionId":"v-1"})"}},
      {[](ServicesTest& t) { (void)t.keys.CreateKey(t.ctx, "r1", "ci", std::nullopt, {}); },
       {"POST", "/api/v1/repositories/r1/keys", R"({"name":"ci"})"}},
      {[](ServicesTest& t) {
         (void)t.keys.CreateKey(t.ctx, "r1", "ci", ParseRFC3339("2024-12-31T23:59:59.5+01:00"),
                                {"read", ""});
       },
       {"POST", "/api/v1/repositories/r1/keys",
        R"({"expiresAt":"2024-12-31T23:59:59.5+01:00","name":"ci","permissions":["read",""]})"}},
      {[](ServicesTest& t) { (void)t.keys.ListKeys(t.ctx, "r1"); },
       {"GET", "/api/v1/repositories/r1/keys", ""}},
      {[](ServicesTest& t) { (void)t.keys.RevokeKey(t.ctx, "r1", "k1"); },
       {"DELETE", "/api/v1/repositories/r1/keys/k1", ""}},
      // Identifiers are one path segment each, whatever they hold.
      {[](ServicesTest& t) { (void)t.repos->GetRepository(t.ctx, "a/../../auth/me"); },
       {"GET", "/api/v1/repositories/a%2F..%2F..%2Fauth%2Fme", ""}},
      {[](ServicesTest& t) { (void)t.members.RemoveMember(t.ctx, "..", "x?y=1#z"); },
       {"DELETE", "/api/v1/repositories/%2E%2E/members/x%3Fy%3D1%23z", ""}},
      {[](ServicesTest& t) { (void)t.versions.GetVersion(t.ctx, "my repo", "."); },
       {"GET", "/api/v1/repositories/my%20repo/versions/%2E", ""}},
      {[](ServicesTest& t) { (void)t.keys.RevokeKey(t.ctx, "100%", "cl\u00e9"); },
       {"DELETE", "/api/v1/repositories/100%25/keys/cl%C3%A9", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want.method + " " + c.want.path + " " + c.want.body);
    // The rows share one client; without this the second row would find two calls and fail the
    // size check.
    client->calls.clear();
    c.run(*this);
    // Stops before last() can read from an empty list, and also shows that an operation sends
    // exactly one request.
    ASSERT_EQ(client->calls.size(), 1u);
    EXPECT_EQ(last().method, c.want.method);
    EXPECT_EQ(last().path, c.want.path);
    EXPECT_EQ(last().body, c.want.body);
  }
}

TEST_F(ServicesTest, ClientFailuresAreWrappedWithTheOperation) {
  struct Case {
    // Calling error() is valid only on a failed result, so the client must be told to fail before
    // a row runs.
    std::function<Error(ServicesTest&)> run;
    const char* words;
  };
  std::vector<Case> cases = {
      {[](ServicesTest& t) { return t.repos->ListRepositories(t.ctx).error(); }, "failed to list repositories"},
      {[](ServicesTest& t) { return t.repos->GetRepository(t.ctx, "r").error(); }, "failed to get repository"},
      {[](ServicesTest& t) { return t.repos->CreateRepository(t.ctx, {}).error(); }, "failed to create repository"},
      {[](ServicesTest& t) { return t.repos->UpdateRepository(t.ctx, "r", {}).error(); }, "failed to update repository"},
      {[](ServicesTest& t) { return t.repos->PushResources(t.ctx, "r", {}).error(); }, "failed to push resources"},
      {[](ServicesTest& t) { return t.repos->PullResources(t.ctx, "r").error(); }, "failed to pull resources"},
      {[](ServicesTest& t) { return t.members.AddMember(t.ctx, "r", "u", "x").error(); }, "failed to add member"},
      {[](ServicesTest& t) { return t.members.ListMembers(t.ctx, "r").error(); }, "failed to list members"},
      {[](ServicesTest& t) { return t.members.UpdateMemberRole(t.ctx, "r", "u", "x").error(); }, "failed to update member role"},
      {[](ServicesTest& t) { return t.members.RemoveMember(t.ctx, "r", "u").error(); }, "failed to remove member"},
      {[](ServicesTest& t) { return t.members.AddTeam(t.ctx, "r", "u", "x").error(); }, "failed to add team"},
      {[](ServicesTest& t) { return t.members.RemoveTeam(t.ctx, "r", "u").error(); }, "failed to remove team"},
      {[](ServicesTest& t) { return t.versions.CreateVersion(t.ctx, "r", "v", "").error(); }, "failed to create version"},
      {[](ServicesTest& t) { return t.versions.ListVersions(t.ctx, "r").error(); }, "failed to list versions"},
      {[](ServicesTest& t) { return t.versions.GetVersion(t.ctx, "r", "v").error(); }, "failed to get version"},
      {[](ServicesTest& t) { return t.versions.Rollback(t.ctx, "r", "v").error(); }, "failed to rollback"},
      {[](ServicesTest& t) { return t.keys.CreateKey(t.ctx, "r", "n", std::nullopt, {}).error(); }, "failed to create API key"},
      {[](ServicesTest& t) { return t.keys.ListKeys(t.ctx, "r").error(); }, "failed to list API keys"},
      {[](ServicesTest& t) { return t.keys.RevokeKey(t.ctx, "r", "k").error(); }, "failed to revoke API key"},
  };
  for (const Case& c : cases) {
    client->AnswerError("API error (403): forbidden");
    // The whole message is compared: the operation's words, then ": ", then the client's message
    // unchanged. For Rollback that is "failed to rollback: API error (403): forbidden".
    EXPECT_EQ(c.run(*this).Message(), std::string(c.words) + ": API error (403): forbidden");
  }
}

TEST_F(ServicesTest, SingleResultsNeedAnObjectOfTheRightShape) {
  struct Case {
    const char* answer;
    const char* error;  // "" for success
  };
  // An absent "data" member and one of the wrong type give different errors: {} yields "no data in
  // response", while null, an array or a string under "data" yields "invalid data format". A badly
  // typed member is reported as the reply spelled it, so "Name" keeps its capital. Unknown members
  // such as "extra" are ignored.
  const Case cases[] = {
      {R"({"data":{"id":"r1","name":"demo","visibility":"public","orgId":"o","extra":[1]}})", ""},
      {R"({})", "no data in response"},
      {R"({"error":"x"})", "no data in response"},
      {R"({"data":null})", "invalid data format"},
      {R"({"data":[{"id":"r1"}]})", "invalid data format"},
      {R"({"data":"r1"})", "invalid data format"},
      {R"({"data":{"id":7}})", "failed to unmarshal repository: cannot read \"id\": expected a string"},
      {R"({"data":{"name":true}})", "failed to unmarshal repository: cannot read \"name\": expected a string"},
      {R"({"data":{"Name":["x"]}})", "failed to unmarshal repository: cannot read \"Name\": expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    client->Answer(c.answer);
    auto r = repos->GetRepository(ctx, "r1");
    if (*c.error == '\0') {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      // Slug and description were not in the answer and come out as "", while the equally absent
      // creation and update times are not written at all.
      EXPECT_EQ(json(*r), R"({"id":"r1","name":"demo","slug":"","description":"","visibility":"public","orgId":"o"})");
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.error);
    }
  }
  // Other records name themselves.
  client->Answer(R"({"data":{"role":1}})");
  // The reply to an add is decoded as a record of its own, so the noun in the error tells a member
  // from a team although both fail on "role".
  EXPECT_EQ(members.AddMember(ctx, "r", "u", "x").error().Message(),
            "failed to unmarshal member: cannot read \"role\": expected a string");
  client->Answer(R"({"data":{"role":1}})");
  EXPECT_EQ(members.AddTeam(ctx, "r", "u", "x").error().Message(),
            "failed to unmarshal team: cannot read \"role\": expected a string");
  client->Answer(R"({"data":{"version":1}})");
  // Rollback decodes a version from the reply, so a bad member reads as a version error. The words
  // "failed to rollback" belong to the case where the client itself fails.
  EXPECT_EQ(versions.Rollback(ctx, "r", "v").error().Message(),
            "failed to unmarshal version: cannot read \"version\": expected a string");
  client->Answer(R"({"data":{"permissions":"read"}})");
  // A bare string is not accepted as a list of one permission.
  EXPECT_EQ(keys.CreateKey(ctx, "r", "n", std::nullopt, {}).error().Message(),
            "failed to unmarshal API key: cannot read \"permissions\": expected an array of strings");
}

TEST_F(ServicesTest, MemberNamesMatchWithoutRegardToCase) {
  client->Answer(
      R"({"data":{"ID":"upper","Name":"n","SLUG":"s","OrgID":"o","createdat":"2024","\u212Aey":"k","visibility":null}})");
  auto r = repos->GetRepository(ctx, "r");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->ID, "upper");
  EXPECT_EQ(r->Name, "n");
  EXPECT_EQ(r->Slug, "s");
  EXPECT_EQ(r->OrgID, "o");
  EXPECT_EQ(r->CreatedAt, "2024");
  EXPECT_EQ(r->Visibility, "");
  // Two spellings of one member: the later in byte order wins.
  client->Answer(R"({"data":{"ID":"first","id":"second"}})");
  // 'I' is 0x49 and 'i' is 0x69, so "id" is the later spelling and its value stays.
  EXPECT_EQ(repos->GetRepository(ctx, "r")->ID, "second");
  // The Kelvin sign folds to k.
  client->Answer(R"({"data":{"\u212Aey":"secret"}})");
  // U+212A lies outside ASCII, so lower-casing only A to Z would leave Key empty here.
  EXPECT_EQ(keys.CreateKey(ctx, "r", "n", std::nullopt, {})->Key, "secret");
}

TEST_F(ServicesTest, ListsSkipWhatTheyCannotRead) {
  struct Case {
    const char* answer;
    std::vector<std::string> ids;
  };
  // Data that is missing, null or not an array gives an empty list and no error. An element that
  // cannot be decoded is dropped alone and the others keep their order: in the last row the text,
  // null and 7 are not objects and "b" has a numeric role, which leaves "a" and "c".
  const std::vector<Case> cases = {
      {R"({"data":null})", {}},
      {R"({})", {}},
      {R"({"data":{"id":"x"}})", {}},
      {R"({"data":"x"})", {}},
      {R"({"data":[]})", {}},
      {R"({"data":[{"id":"a"},"text",{"id":"b","role":5},null,7,{"id":"c"}]})", {"a", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    client->Answer(c.answer);
    auto list = members.ListMembers(ctx, "r");
    ASSERT_TRUE(list.has_value());
    std::vector<std::string> ids;
    for (const Member& m : *list) ids.push_back(m.ID);
    EXPECT_EQ(ids, c.ids);
  }
  // The same skipping holds for repositories and versions: the second element has an object as id
  // here, and a number as createdAt below, so one of two remains each time.
  client->Answer(R"({"data":[{"id":"a","name":"n"},{"id":{}}]})");
  EXPECT_EQ(repos->ListRepositories(ctx)->size(), 1u);
  client->Answer(R"({"data":[{"id":"a"},{"createdAt":3}]})");
  EXPECT_EQ(versions.ListVersions(ctx, "r")->size(), 1u);
}

TEST_F(ServicesTest, TimesThatDoNotParseNeverFail) {
  // Taken before the call so that the fallback time is bounded on both sides. A createdAt that
  // does not parse becomes the current time, so "yesterday" must land between this reading and the
  // one after the call. Both bounds are cut to whole seconds, like the value they are compared
  // with.
  const auto before = std::chrono::system_clock::now();
  client->Answer(R"({"data":{"id":"v","createdAt":"yesterday"}})");
  auto v = versions.GetVersion(ctx, "r", "v");
  ASSERT_TRUE(v.has_value());
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_GE(v->CreatedAt.unixSeconds,
            std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
  EXPECT_LE(v->CreatedAt.unixSeconds, now);

  // The three keys cover an empty expiry, one with month 13 and a valid one. Unlike createdAt, an
  // expiry that does not parse becomes empty instead of the current time.
  client->Answer(R"({"data":[
    {"id":"k1","expiresAt":"","createdAt":"2024-01-02T03:04:05.5-02:00","permissions":null},
    {"id":"k2","expiresAt":"2024-13-01T00:00:00Z","permissions":[]},
    {"id":"k3","expiresAt":"2025-06-30T12:00:00Z","permissions":["read",null]}]})");
  auto list = keys.ListKeys(ctx, "r");
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_FALSE((*list)[0].ExpiresAt.has_value());
  EXPECT_FALSE((*list)[1].ExpiresAt.has_value());
  ASSERT_TRUE((*list)[2].ExpiresAt.has_value());
  EXPECT_EQ(FormatRFC3339((*list)[2].ExpiresAt.value()), "2025-06-30T12:00:00Z");
  EXPECT_EQ(FormatRFC3339Nano((*list)[0].CreatedAt), "2024-01-02T03:04:05.5-02:00");
  // Null permissions and an empty list stay distinct: null gives no value, [] gives an empty
  // vector, and a null inside a list becomes "".
  EXPECT_FALSE((*list)[0].Permissions.has_value());
  EXPECT_EQ((*list)[1].Permissions, std::vector<std::string>{});
  EXPECT_EQ((*list)[2].Permissions, (std::vector<std::string>{"read", ""}));

  std::string out;
  json::Writer w(out, 0);
  w.BeginArray();
  for (const APIKey& k : *list) Write(w, k);
  w.EndArray();
  // Cuts out the first record: find gives the position of its closing brace in "},{", and + 1
  // keeps that brace. If no separator were found, npos + 1 would wrap to 0 and the comparison
  // would fail on an empty string.
  EXPECT_EQ(out.substr(0, out.find("},{") + 1),
            R"([{"id":"k1","repositoryId":"","name":"","permissions":null,"createdAt":"2024-01-02T03:04:05.5-02:00","createdBy":""})");
  // The answer gave the third key no createdAt, so its record is not compared whole; the search
  // covers a stretch whose text is fixed.
  EXPECT_NE(out.find(R"("permissions":["read",""],"expiresAt":"2025-06-30T12:00:00Z")"), std::string::npos);
}

TEST_F(ServicesTest, PullReadsTheCatalogInData) {
  struct Case {
    const char* answer;
    const char* error;  // "" for success
    std::size_t skills;
  };
  // Missing or null data is an empty catalog here, whereas GetRepository reports both as errors.
  // Data of another shape still fails, and member names match without regard to case inside nested
  // objects too, as "NAME" and "META" show.
  const Case cases[] = {
      {R"({})", "", 0},
      {R"({"data":null})", "", 0},
      {R"({"data":{"meta":{"version":"1"},"skills":[{"name":"a"},{"name":"b"}],"rules":[{"name":"r"}]}})", "", 2},
      {R"({"data":{"Skills":[{"NAME":"a"}],"META":{"Version":"2"}}})", "", 1},
      {R"({"data":[]})", "failed to unmarshal catalog: ", 0},
      {R"({"data":"catalog"})", "failed to unmarshal catalog: ", 0},
      {R"({"data":{"skills":"x"}})", "failed to unmarshal catalog: ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    client->Answer(c.answer);
    auto cat = repos->PullResources(ctx, "r");
    if (*c.error == '\0') {
      ASSERT_TRUE(cat.has_value()) << cat.error().Message();
      EXPECT_EQ(cat->Skills.size(), c.skills);
    } else {
      ASSERT_FALSE(cat.has_value());
      // Only the prefix is pinned; the detail after it is printed if the check fails.
      EXPECT_TRUE(cat.error().Message().starts_with(c.error)) << cat.error().Message();
    }
  }
  // The table only counts skills, so the odd-case answer is sent again to look at the decoded
  // values.
  client->Answer(R"({"data":{"Skills":[{"NAME":"a"}],"META":{"Version":"2"}}})");
  auto cat = repos->PullResources(ctx, "r");
  EXPECT_EQ(cat->Skills[0].Name, "a");
  EXPECT_EQ(cat->Meta.Version, "2");
}

TEST_F(ServicesTest, PushSendsNamesKindsCategoriesAndMarkerPaths) {
  types::Resource skill;
  skill.Name = "s";
  skill.Type = "skill";
  skill.Category = "dev";
  skill.Files = {".claude/skills/dev/s/SKILL.md"};
  types::Resource agent;
  agent.Name = "a";
  agent.Type = "agent";
  agent.Files = {".claude/agents/a/AGENT.md"};
  // A push needs no "data" in the reply, so an empty object is a success.
  client->Answer("{}");
  ASSERT_TRUE(repos->PushResources(ctx, "r1", {skill, agent}));
  EXPECT_EQ(last().path, "/api/v1/repositories/r1/resources");
  // The two adjacent literals join into one string, split after the comma between the resources.
  // The agent has no category and the member is left out, while an empty description and path are
  // sent as "".
  EXPECT_EQ(last().body,
            R"({"resources":[{"category":"dev","description":"","files":[".claude/skills/dev/s/SKILL.md"],"name":"s","path":"","type":"skill"},)"
            R"({"description":"","files":[".claude/agents/a/AGENT.md"],"name":"a","path":"","type":"agent"}]})");
}

}  // namespace
}  // namespace orvo::api

namespace orvo::api {
namespace {

TEST(RecordOutputTest, EmptyOptionalMembersAreLeftOut) {
  // The auto&& parameter lets one lambda serve each record type, with the Write overload chosen by
  // the type passed in.
  auto compact = [](auto&& record) {
    std::string out;
    json::Writer w(out, 0);
    Write(w, record);
    return out;
  };
  // Unset user and team members vanish from the text, but the empty type is still written.
  EXPECT_EQ(compact(Member{.ID = "m", .Role = "reader"}), R"({"id":"m","role":"reader","type":""})");
  // The values are given by position, so this line depends on the order in which Member declares
  // its fields.
  EXPECT_EQ(compact(Member{"m", "u", "t", "owner", "user", "Uma", "Core"}),
            R"({"id":"m","userId":"u","teamId":"t","role":"owner","type":"user","userName":"Uma","teamName":"Core"})");
  Repository r{.ID = "r", .CreatedAt = "2024", .UpdatedAt = "2025"};
  EXPECT_EQ(compact(r),
            R"({"id":"r","name":"","slug":"","description":"","visibility":"","orgId":"","createdAt":"2024","updatedAt":"2025"})");
  // Only trailing zeros of the fraction go: .000100 becomes .0001, and the leading zeros must stay
  // because they carry the value.
  Version v{.ID = "v", .CreatedAt = *ParseRFC3339("2024-05-06T07:08:09.000100+02:00")};
  EXPECT_EQ(compact(v),
            R"({"id":"v","repositoryId":"","version":"","message":"","createdBy":"","createdAt":"2024-05-06T07:08:09.0001+02:00"})");
}

}  // namespace
}  // namespace orvo::api
