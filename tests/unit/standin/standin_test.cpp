#include "standin.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <simdjson.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_server.hpp"

namespace orvo::standin {
namespace {

namespace fs = std::filesystem;

// Binary mode, since bodies are compared byte for byte. A file that cannot be opened reads as an
// empty string.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A started stand-in on the example data, and a client for it.
class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override { start({.DataDir = ExampleDataDir()}); }

  // Takes the options as a parameter so that a derived fixture can start the same set-up with
  // others. Call it once per test, as it installs the routes and starts the one server_.
  void start(Options options) {
    // This object is gone when start returns, while server_ goes on answering. The installed
    // handlers must therefore keep alive whatever they use.
    auto standin = StandIn::Open(std::move(options));
    // A failed ASSERT leaves only this function, with client_ still null. Since start runs from
    // SetUp, gtest then skips the test body.
    ASSERT_TRUE(standin.has_value()) << standin.error().Message();
    standin->InstallOn(server_);
    ASSERT_TRUE(server_.Start().has_value());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_.Port());
    client_->set_read_timeout(10, 0);
    client_->set_url_encode(false);  // targets go on the wire as written
  }

  httplib::Result get(const std::string& target, const httplib::Headers& headers = {}) {
    return client_->Get(target, headers);
  }

  const fs::path data_ = ExampleDataDir();
  // Declared before client_ and so destroyed after it: the connection is closed before the server
  // goes away.
  TestServer server_;
  std::unique_ptr<httplib::Client> client_;
};

// The body must equal the file byte for byte, so parsing and writing the JSON anew, even with the
// same meaning, would fail here.
TEST_F(StandInTest, AggregatedCatalogIsServedAsStored) {
  auto res = get("/api/v1/catalog");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, readAll(data_ / "platform/catalog.json"));
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(StandInTest, RepositoryCatalogByVersion) {
  const fs::path repo = data_ / "platform/repositories/acme/tools";
  struct Case {
    std::string target;
    int status;
    fs::path file;  // expected body; empty: a JSON error body
  };
  // An empty version parameter means the same as none: both give the latest catalog. An unknown
  // version, an unknown repository and an unknown route below /api/v1 all give 404.
  const std::vector<Case> cases = {
      {"/api/v1/repositories/acme/tools/catalog", 200, repo / "catalog.json"},
      {"/api/v1/repositories/acme/tools/catalog?version=", 200, repo / "catalog.json"},
      {"/api/v1/repositories/acme/tools/catalog?version=v1.0.0", 200,
       repo / "versions/v1.0.0/catalog.json"},
      {"/api/v1/repositories/acme/tools/catalog?version=v9.9.9", 404, {}},
      {"/api/v1/repositories/acme/missing/catalog", 404, {}},
      {"/api/v1/unknown", 404, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto res = get(c.target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (!c.file.empty()) {
      EXPECT_EQ(res->body, readAll(c.file));
    } else {
      // Errors on these routes must be JSON with a text at error.message, also where no route
      // matches.
      simdjson::dom::parser parser;
      std::string_view message;
      EXPECT_EQ(parser.parse(res->body)["error"]["message"].get_string().get(message),
                simdjson::SUCCESS)
          << res->body;
      EXPECT_FALSE(message.empty());
    }
  }
}

TEST_F(StandInTest, GitFileAnswersContentInDataEnvelope) {
  const fs::path repo = data_ / "platform/repositories/acme/tools";
  // This path exists both in the latest files and in those of v1.0.0, so the cases below can tell
  // whether ref picks the right tree.
  const std::string skill = ".cursor/skills/sql-migration-review/SKILL.md";
  struct Case {
    std::string query;
    fs::path file;
  };
  // The latest file holds quotes, a backslash, a tab and non-ASCII text, so
  // the round trip checks the escaping.
  const std::vector<Case> cases = {
      {"path=" + skill, repo / "files" / skill},
      {"path=" + skill + "&ref=v1.0.0", repo / "versions/v1.0.0/files" / skill},
      {"path=" + skill + "&ref=main", repo / "files" / skill},
      {"path=commands%2Fdb-seed.md", repo / "files/commands/db-seed.md"},
  };
  // ref=v1.0.0 leads to the files of that version, whereas ref=main gives the same file as no ref.
  // The last case has its slash encoded, so the query value must be decoded before it is used as a
  // path.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto res = get("/api/v1/repositories/acme/tools/git/file?" + c.query);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    simdjson::dom::parser parser;
    std::string_view content;
    ASSERT_EQ(parser.parse(res->body)["data"]["content"].get_string().get(content),
              simdjson::SUCCESS)
        << res->body;
    // Parsing undoes the escaping, so the content must equal the file exactly; one wrongly escaped
    // character breaks this.
    EXPECT_EQ(content, readAll(c.file));
  }
  auto missing = get("/api/v1/repositories/acme/tools/git/file?path=nope.md");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(StandInTest, RawContentFromGitHubTree) {
  // The entry starts with a dot directory, so hidden directories must be served like others.
  const std::string file = ".cursor/skills/testing/tdd-workflow/SKILL.md";
  auto res = get("/selvane-platform/platform/main/" + file);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, readAll(data_ / "github/selvane-platform/platform/main" / file));

  auto catalog = get("/acme/agent-kit/main/catalog.json");
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->status, 200);
  EXPECT_EQ(catalog->body, readAll(data_ / "github/acme/agent-kit/main/catalog.json"));

  // The same file exists under main, so the 404 comes from the branch name alone.
  auto missing = get("/acme/agent-kit/dev/catalog.json");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  // Raw content errors are this plain text, unlike the JSON errors of the platform routes.
  EXPECT_EQ(missing->body, "404: Not Found");
}

// Most of these would reach an existing file if the path were joined naively.
TEST_F(StandInTest, PathsLeavingTheDataAreNotFound) {
  // The first target, joined to github/selvane-platform/platform/main, climbs three levels and
  // ends at github/repos.json. The next two spell the same walk with encoded dots or encoded
  // slashes. Others try an absolute path, or a trailing %00, which would cut the name short if it
  // were passed on as a C string. The query values need the same treatment as the path: five
  // levels up from the files of acme/tools is the data directory. It all depends on the client
  // sending targets as written.
  const std::vector<std::string> targets = {
      "/selvane-platform/platform/main/../../../repos.json",
      "/selvane-platform/platform/main/%2e%2e/%2e%2e/%2E%2E/repos.json",
      "/selvane-platform/platform/main/..%2f..%2f..%2frepos.json",
      "/selvane-platform/platform/main/%2fetc%2fpasswd",
      "/selvane-platform/platform/main/rules/no-secrets-in-logs.mdc%00",
      "/../github/acme/agent-kit/main/catalog.json",
      "/api/v1/repositories/acme/tools/git/file?path=../../../../../github/repos.json",
      "/api/v1/repositories/acme/tools/git/file?path=%2Fetc%2Fpasswd",
      "/api/v1/repositories/acme/tools/git/file?path=commands/db-seed.md%00",
      "/api/v1/repositories/acme/tools/catalog?version=..",
      "/api/v1/repositories/acme/tools/catalog?version=..%2F..%2Fagent-kit",
      "/api/v1/repositories/../tools/catalog",
  };
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    auto res = get(target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
  }
}

TEST_F(StandInTest, GitHubRepositoryAccess) {
  // Owner and name match whatever their case. A private repository gives the same 404 as one that
  // does not exist.
  const std::vector<std::pair<std::string, int>> cases = {
      {"/repos/acme/agent-kit", 200},
      {"/repos/ACME/Agent-Kit", 200},
      {"/repos/acme/internal-tools", 404},  // private
      {"/repos/nobody/nothing", 404},
  };
  for (const auto& [target, status] : cases) {
    SCOPED_TRACE(target);
    auto res = get(target);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status);
  }
  auto res = get("/repos/kestrel-dev/go-guidelines");
  ASSERT_TRUE(res);
  simdjson::dom::parser parser;
  // The conversion throws if parsing failed, which gtest reports as a failure of this test.
  simdjson::dom::element repo = parser.parse(res->body);
  EXPECT_EQ(repo["full_name"].get_string().value(), "kestrel-dev/go-guidelines");
  // A branch other than main shows that the value comes from the data and is not a fixed default.
  EXPECT_EQ(repo["default_branch"].get_string().value(), "trunk");
  // The key must be present with a null value; a missing key would fail this check too.
  EXPECT_TRUE(repo["description"].is_null());
  EXPECT_FALSE(repo["private"].get_bool().value());
}

// Returns the full names in the order of the answer and stores total_count separately, so that
// callers can check the two against each other. An answer of another shape makes value() throw,
// which fails the test.
std::vector<std::string> searchNames(const std::string& body, int64_t* total) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc = parser.parse(body);
  *total = doc["total_count"].get_int64().value();
  std::vector<std::string> names;
  simdjson::dom::array items = doc["items"].get_array().value();
  for (simdjson::dom::element item : items) {
    // Copied into strings, because the parsed text belongs to the local parser and is gone after
    // the return.
    names.emplace_back(item["full_name"].get_string().value());
  }
  return names;
}

TEST_F(StandInTest, SearchMatchesEveryTerm) {
  using Names = std::vector<std::string>;
  // Terms are combined with "and": "react" finds nordlight/react-skills, but adding topic:selvane
  // leaves nothing. A full name must match whole, so "acme/agent" finds nothing while
  // "acme/agent-kit" does. Case is ignored in words and in the topic qualifier. The lists are
  // compared in order, so the order of results is checked as well.
  const std::vector<std::pair<std::string, Names>> cases = {
      {"topic:selvane",
       {"selvane-platform/platform", "acme/agent-kit", "kestrel-dev/go-guidelines"}},
      {"TOPIC:Go", {"kestrel-dev/go-guidelines"}},
      {"acme/agent-kit", {"acme/agent-kit"}},
      {"acme/agent", {}},
      {"react", {"nordlight/react-skills"}},
      {"react topic:selvane", {}},
      {"CURSOR", {"acme/agent-kit", "nordlight/react-skills"}},
      {"cursor skills", {"acme/agent-kit", "nordlight/react-skills"}},
      {"\"cursor skills\" topic:selvane", {"acme/agent-kit"}},
      {"user:acme", {"acme/agent-kit"}},
      {"internal", {}},  // private repositories never show
      {"guidelines", {"kestrel-dev/go-guidelines"}},
  };
  for (const auto& [query, expected] : cases) {
    SCOPED_TRACE(query);
    // Passes the query as Params instead of using get, because the cases hold raw spaces and
    // quotes that httplib has to encode.
    auto res = client_->Get("/search/repositories", httplib::Params{{"q", query}},
                            httplib::Headers{});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    int64_t total = -1;
    EXPECT_EQ(searchNames(res->body, &total), expected);
    EXPECT_EQ(total, int64_t(expected.size()));
  }

  // Form encoding: "+" separates the words.
  auto plus = get("/search/repositories?q=cursor+skills+topic%3Aselvane");
  ASSERT_TRUE(plus);
  int64_t total = -1;
  EXPECT_EQ(searchNames(plus->body, &total), Names{"acme/agent-kit"});

  // A lone "+" decodes to a blank, which leaves no term to search for; that is an error, not an
  // empty result.
  auto empty = get("/search/repositories?q=+");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 422);
}

TEST_F(StandInTest, RateLimitShape) {
  auto res = get("/rate_limit");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  simdjson::dom::parser parser;
  simdjson::dom::element core = parser.parse(res->body)["resources"]["core"];
  EXPECT_EQ(core["limit"].get_int64().value(), 60);
  EXPECT_EQ(core["remaining"].get_int64().value(), 59);
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // Both sides are in seconds since the Unix epoch. The clock is read after the answer arrived, so
  // reset has to lie ahead by more than the time the request took.
  EXPECT_GT(core["reset"].get_int64().value(), now);
}

class StandInKeyTest : public StandInTest {
 protected:
  // Replaces the base SetUp rather than adding to it, so the server is started once, with the key
  // set.
  void SetUp() override { start({.DataDir = ExampleDataDir(), .ApiKey = "test-key-0000"}); }
};

TEST_F(StandInKeyTest, PlatformRoutesRequireTheBearerKey) {
  // The third case holds the right key under the scheme "token", so the scheme must be checked as
  // well as the key.
  const std::vector<std::pair<httplib::Headers, int>> cases = {
      {{}, 401},
      {{{"Authorization", "Bearer wrong-key"}}, 401},
      {{{"Authorization", "token test-key-0000"}}, 401},
      {{{"Authorization", "Bearer test-key-0000"}}, 200},
  };
  const std::vector<std::string> targets = {
      "/api/v1/catalog",
      "/api/v1/repositories/acme/tools/catalog",
      "/api/v1/repositories/acme/tools/git/file?path=commands/db-seed.md",
  };
  for (const std::string& target : targets) {
    for (const auto& [headers, status] : cases) {
      // Names the header value in failure messages, with "-" for the case that sends none; begin()
      // must not be dereferenced on empty headers.
      SCOPED_TRACE(target + " " + (headers.empty() ? "-" : headers.begin()->second));
      auto res = get(target, headers);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, status);
      // Refused requests carry the same JSON error shape as the 404 answers of these routes.
      if (status == 401) {
        simdjson::dom::parser parser;
        std::string_view message;
        EXPECT_EQ(parser.parse(res->body)["error"]["message"].get_string().get(message),
                  simdjson::SUCCESS);
      }
    }
  }
  // GitHub routes do not look at the platform key.
  auto raw = get("/acme/agent-kit/main/catalog.json");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status, 200);
}

TEST(StandInOpenTest, CatalogFileReplacesTheAggregatedCatalog) {
  std::string pattern = (fs::temp_directory_path() / "orvo-standin-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters in place. That is why pattern is a
  // mutable string and dir is set from it afterwards.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  // Larger than one chunk, so it goes out through the streaming path.
  std::string big = "{\"meta\":{\"version\":\"1\",\"generated\":\"x\"},\"skills\":[";
  while (big.size() < (3u << 20)) big += "{\"path\":\"p\",\"name\":\"n\",\"description\":\"d\"},";
  // The loop ends on a trailing comma, which becomes the closing bracket of the array; the next
  // line closes the object. The size passes 3 << 20, or 3145728 bytes, by less than one entry.
  big.back() = ']';
  big += "}";
  {
    // The inner scope closes the stream, so all bytes are in the file before Open is called.
    std::ofstream out(dir / "big.json", std::ios::binary);
    out << big;
  }
  {
    auto standin = StandIn::Open({.DataDir = ExampleDataDir(), .CatalogFile = dir / "big.json"});
    ASSERT_TRUE(standin.has_value());
    // Declared after standin and so destroyed before it; the surrounding scope also ends the
    // server before the directory is removed.
    TestServer server;
    standin->InstallOn(server);
    ASSERT_TRUE(server.Start().has_value());
    httplib::Client client("127.0.0.1", server.Port());
    auto res = client.Get("/api/v1/catalog");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body.size(), big.size());
    // Compared with == inside EXPECT_TRUE, so that a mismatch does not print two texts of three
    // megabytes each.
    EXPECT_TRUE(res->body == big);
  }
  fs::remove_all(dir);

  // The file was removed along with its directory. Open has to report a missing catalog file at
  // once instead of leaving it to the first request, and the same goes for a missing data
  // directory.
  EXPECT_FALSE(StandIn::Open({.DataDir = ExampleDataDir(), .CatalogFile = dir / "big.json"}));
  EXPECT_FALSE(StandIn::Open({.DataDir = dir / "absent"}));
}

TEST(TestServerTest, RecordsRequestsWithHeadersAndBodies) {
  TestServer server;
  server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hi", "text/plain");
  });
  server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body, "text/plain");
  });
  ASSERT_TRUE(server.Start().has_value());
  EXPECT_EQ(server.BaseUrl(), "http://127.0.0.1:" + std::to_string(server.Port()));

  httplib::Client client(server.BaseUrl());
  ASSERT_TRUE(client.Get("/hello?a=1&b=x%20y", httplib::Headers{{"X-Probe", "yes"}}));
  ASSERT_TRUE(client.Post("/echo", "payload", "text/plain"));
  // No route matches, but the result is still true: it tells whether an answer arrived, not which
  // status it had. Such requests must be recorded too.
  ASSERT_TRUE(client.Get("/unrouted"));

  // The requests were sent one after another, each waiting for its answer, so their positions in
  // this list are fixed.
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Method, "GET");
  // Target keeps the query undecoded, as sent; Path is the part before the question mark.
  EXPECT_EQ(requests[0].Target, "/hello?a=1&b=x%20y");
  EXPECT_EQ(requests[0].Path, "/hello");
  // Sent as X-Probe and looked up in lower case: header names are compared without regard to case.
  EXPECT_EQ(requests[0].Header("x-probe"), "yes");
  EXPECT_FALSE(requests[0].HasHeader("Authorization"));
  EXPECT_EQ(requests[1].Method, "POST");
  EXPECT_EQ(requests[1].Body, "payload");
  EXPECT_EQ(requests[2].Path, "/unrouted");

  server.ClearRequests();
  EXPECT_TRUE(server.Requests().empty());
}

TEST(TestServerTest, NeverAnswersLetsShortClientTimeoutsFireAndStopReturns) {
  TestServer server;
  server.Get("/slow", server.NeverAnswers());
  ASSERT_TRUE(server.Start().has_value());
  httplib::Client client("127.0.0.1", server.Port());
  // Zero seconds plus 200,000 microseconds, so the client gives up after 0.2 seconds.
  client.set_read_timeout(0, 200'000);
  auto res = client.Get("/slow");
  // False here means that no answer came at all, which a test cannot confuse with an error status.
  EXPECT_FALSE(res);
  // The request is recorded although its handler has not answered it.
  EXPECT_EQ(server.Requests().size(), 1u);
  server.Stop();  // must not wait for the ten-second limit
  EXPECT_TRUE(server.Stopping());
}

}  // namespace
}  // namespace orvo::standin
