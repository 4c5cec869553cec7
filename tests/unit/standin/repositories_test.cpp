/*
 * Exercises the repository routes over real HTTP, with no other routes installed by the fixture.
 * Each test gets its own data directory, server and client, so nothing carries over between tests.
 * Requests go through call, which adds the bearer token and parses the answer, and text then picks
 * single strings out of the parsed body. Within a test the requests build on each other: the long
 * one creates a repository, changes it and deletes it, and each expectation depends on the steps
 * before it.
 */
#include "repositories.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>

#include "json/json.hpp"
#include "support/run.hpp"
#include "test_server.hpp"

namespace orvo::standin {
namespace {

// The repository routes on their own, with two users.
class StandInRepositoriesTest : public ::testing::Test {
 protected:
  // The account file is in place before the routes are installed, and the routes before the server
  // starts. The client comes last because it needs the port of the running server. A failed ASSERT
  // here makes gtest skip the test body.
  void SetUp() override {
    data_.Write("platform/account.json",
                R"({"users":[{"email":"ada@example.com","token":"tok-ada"},
                             {"email":"bob@example.com","token":"tok-bob"}]})");
    InstallRepositoriesOn(server_, data_.path());
    ASSERT_TRUE(server_.Start().has_value());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_.Port());
    // Targets must go out as written; the tests rely on sequences such as %2F and %40 reaching the
    // server unchanged.
    client_->set_url_encode(false);
  }

  // status and parsed body ("null" for an empty one)
  std::pair<int, json::Value> call(const std::string& method, const std::string& target,
                                   const std::string& body = "", const std::string& token = "tok-ada") {
    // An empty token sends no Authorization header at all, which differs from sending one with an
    // unknown token.
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    // Anything but GET, POST or PUT is sent as DELETE, and the body is dropped for GET and DELETE.
    httplib::Result res = method == "GET"    ? client_->Get(target, headers)
                          : method == "POST" ? client_->Post(target, headers, body, "application/json")
                          : method == "PUT"  ? client_->Put(target, headers, body, "application/json")
                                             : client_->Delete(target, headers);
    EXPECT_TRUE(res) << method << " " << target;
    // Status 0 matches no HTTP status, so a test that compares the status fails as well instead of
    // reading a missing answer.
    if (!res) return {0, {}};
    // Answers such as 204 carry no body, and empty text is not valid JSON, so it is turned into a
    // default value without parsing.
    auto doc = res->body.empty() ? Result<json::Value>(json::Value()) : json::Parse(res->body);
    EXPECT_TRUE(doc.has_value()) << res->body;
    return {res->status, doc ? *doc : json::Value()};
  }

  // Follows a dotted path one key at a time: for "data.id" it finds "data", moves start to 5,
  // finds "id" and stops as no dot is left. A missing key and a value that is not a string both
  // give "", so a test for "" cannot tell these cases from an empty string.
  static std::string text(const json::Value& v, std::string_view path) {
    const json::Value* cur = &v;
    std::size_t start = 0;
    while (cur != nullptr && start <= path.size()) {
      const std::size_t dot = path.find('.', start);
      cur = cur->Find(path.substr(start, dot == std::string_view::npos ? path.npos : dot - start));
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
    return cur != nullptr && cur->IsString() ? *cur->AsString() : "";
  }

  // Members are destroyed in reverse order, client first, then server, then directory. Keep this
  // order so that the server is gone before the data it was given.
  orvo::testing::TempDir data_;
  TestServer server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(StandInRepositoriesTest, RequestsWithoutAValidTokenAre401) {
  // The first case sends no header, the second a well-formed one with a token no account has. Both
  // must get the same answer.
  for (const char* token : {"", "tok-nobody"}) {
    auto [status, body] = call("GET", "/api/v1/repositories", "", token);
    EXPECT_EQ(status, 401);
    EXPECT_EQ(text(body, "error.message"), "invalid or missing token");
  }
}

TEST_F(StandInRepositoriesTest, ARepositoryFromCreationToDeletion) {
  auto [status, created] = call("POST", "/api/v1/repositories",
                                R"({"name":"Demo Tools","description":"d","visibility":"private","orgId":"org-1"})");
  ASSERT_EQ(status, 201);
  // The generated id is kept to show further down that id and slug lead to the same repository.
  const std::string id = text(created, "data.id");
  EXPECT_EQ(text(created, "data.slug"), "demo-tools");

  // Missing organisation, taken names, strangers.
  EXPECT_EQ(call("POST", "/api/v1/repositories", R"({"name":"x","visibility":"private"})").first, 400);
  // Differs from the first name only in case and names another organisation, yet still counts as
  // taken.
  EXPECT_EQ(call("POST", "/api/v1/repositories",
                 R"({"name":"demo tools","visibility":"private","orgId":"o"})").first, 409);
  // A user without access gets 404, as if the repository did not exist. The same user gets 403
  // further down, once being a reader makes the repository visible.
  EXPECT_EQ(call("GET", "/api/v1/repositories/demo-tools", "", "tok-bob").first, 404);
  EXPECT_EQ(call("GET", "/api/v1/repositories", "", "tok-bob").second.Find("data")->AsArray()->size(), 0u);

  // Addressed by id or slug.
  EXPECT_EQ(text(call("GET", "/api/v1/repositories/demo-tools").second, "data.id"), id);
  EXPECT_EQ(text(call("GET", "/api/v1/repositories/" + id).second, "data.name"), "Demo Tools");

  // Push, tag, push again, roll back: the catalog follows.
  ASSERT_EQ(call("POST", "/api/v1/repositories/demo-tools/resources",
                 R"({"resources":[{"name":"a","type":"skill","category":"c"},{"name":"r","type":"rule"}]})").first, 200);
  auto [tagged, version] = call("POST", "/api/v1/repositories/demo-tools/versions",
                                R"({"version":"v1.0.0","message":"first"})");
  ASSERT_EQ(tagged, 201);
  // A push replaces the whole resource list, so an empty one clears the catalog. The next line
  // expects the "skills" key to be gone, not to hold an empty array.
  ASSERT_EQ(call("POST", "/api/v1/repositories/demo-tools/resources", R"({"resources":[]})").first, 200);
  EXPECT_EQ(call("GET", "/api/v1/repositories/demo-tools/catalog").second.Find("data")->Find("skills"), nullptr);
  // The tagged version still has the skill from the first push, although the current catalog is
  // empty by now.
  auto old = call("GET", "/api/v1/repositories/demo-tools/catalog?version=v1.0.0").second;
  EXPECT_EQ(old.Find("data")->Find("skills")->AsArray()->size(), 1u);
  // Rollback takes the id returned when the version was made, not its name, and answers with the
  // version it went back to.
  EXPECT_EQ(text(call("POST", "/api/v1/repositories/demo-tools/rollback",
                      R"({"versionId":")" + text(version, "data.id") + R"("})").second,
                 "data.version"),
            "v1.0.0");
  EXPECT_EQ(call("GET", "/api/v1/repositories/demo-tools/catalog").second.Find("data")->Find("rules")->AsArray()->size(), 1u);
  // Still one version: rolling back adds none to the list.
  EXPECT_EQ(call("GET", "/api/v1/repositories/demo-tools/versions").second.Find("data")->AsArray()->size(), 1u);

  // Members, teams, keys; a reader may look but not change.
  EXPECT_EQ(call("POST", "/api/v1/repositories/demo-tools/members",
                 R"({"role":"reader","userId":"bob@example.com"})").first, 201);
  EXPECT_EQ(call("GET", "/api/v1/repositories/demo-tools", "", "tok-bob").first, 200);
  EXPECT_EQ(call("PUT", "/api/v1/repositories/demo-tools", "{}", "tok-bob").first, 403);
  EXPECT_EQ(call("POST", "/api/v1/repositories/demo-tools/teams", R"({"role":"reader","teamId":"t1"})").first, 201);
  // The user and the team added above make two; the third entry was there before them. Teams and
  // users share this list.
  EXPECT_EQ(call("GET", "/api/v1/repositories/demo-tools/members").second.Find("data")->AsArray()->size(), 3u);
  EXPECT_EQ(call("DELETE", "/api/v1/repositories/demo-tools/teams/t1").first, 204);
  // %40 has to be decoded to "@" to match the user id given when the member was added.
  EXPECT_EQ(call("DELETE", "/api/v1/repositories/demo-tools/members/bob%40example.com").first, 204);
  auto [made, key] = call("POST", "/api/v1/repositories/demo-tools/keys", R"({"name":"ci"})");
  ASSERT_EQ(made, 201);
  EXPECT_NE(text(key, "data.key"), "");
  auto listed = call("GET", "/api/v1/repositories/demo-tools/keys").second;
  // The key itself appears in the answer to its creation; the listing leaves it out and still
  // gives the id needed to delete it.
  EXPECT_EQ(listed.Find("data")->AsArray()->at(0).Find("key"), nullptr);
  EXPECT_EQ(call("DELETE", "/api/v1/repositories/demo-tools/keys/" + text(key, "data.id")).first, 204);

  EXPECT_EQ(call("DELETE", "/api/v1/repositories/demo-tools").first, 204);
  EXPECT_EQ(call("GET", "/api/v1/repositories/demo-tools").first, 404);
}

TEST_F(StandInRepositoriesTest, IdentifiersAreDecodedSegmentBySegment) {
  // A public repository that does exist. If r%2Fmembers were decoded before the path is split, it
  // would turn into the members route of this one.
  ASSERT_EQ(call("POST", "/api/v1/repositories",
                 R"({"name":"r","visibility":"public","orgId":"o"})").first, 201);
  // An encoded slash or dots stay inside one identifier, which names no repository.
  for (const char* target : {"/api/v1/repositories/r%2Fmembers", "/api/v1/repositories/%2E%2E",
                             "/api/v1/repositories/a%2F..%2F..%2Fr"}) {
    auto [status, body] = call("GET", target);
    EXPECT_EQ(status, 404) << target;
    // The message matters as much as the status: it shows that the repository route took the
    // request and the lookup failed, rather than no route matching.
    EXPECT_EQ(text(body, "error.message"), "repository not found") << target;
  }
}

}  // namespace
}  // namespace orvo::standin
