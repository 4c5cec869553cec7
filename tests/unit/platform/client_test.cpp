/*
 * Runs the platform client against a local test server and checks what it sends and how it reports
 * each kind of failure. The server answers with the status and body held by the fixture, and it
 * records requests, from which the tests read targets and headers. The last two tests cover where
 * the base address and the key come from: environment variables, files under HOME, or the built-in
 * default.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/client.hpp"
#include "support/env.hpp"
#include "support/run.hpp"
#include "support/canned_server.hpp"
#include "test_server.hpp"

namespace orvo::platform {
namespace {

using standin::TestServer;

class PlatformClientTest : public ::testing::Test {
 protected:
  // The handler reads status_ and body_ when it answers, not when it is set up. That is why a test
  // can change them between two requests without restarting the server.
  void SetUp() override {
    testing::ServeCanned(server_, status_, body_);
    ASSERT_TRUE(server_.Start());
  }
  // An empty key means that no Authorization header is sent. The timeout keeps a stuck request
  // from blocking the whole test run.
  std::unique_ptr<PlatformClient> Client(std::string key = "") {
    return NewClientWith(server_.BaseUrl(), std::move(key), {.timeout = std::chrono::seconds(5)});
  }

  TestServer server_;
  int status_ = 200;
  std::string body_ = "{}";
  Context ctx_ = Context::Background();
};

TEST_F(PlatformClientTest, RequestsCarryPathsQueriesAndBearerKey) {
  auto c = Client("k3y");
  // One body serves both kinds of request: the catalog fetches accept it as it is, while FetchFile
  // takes the text out of data.content.
  body_ = R"({"data":{"content":"hello"}})";
  ASSERT_TRUE(c->FetchAggregatedCatalog(ctx_));
  ASSERT_TRUE(c->FetchCatalog(ctx_, "org/repo", ""));
  ASSERT_TRUE(c->FetchCatalog(ctx_, "org/repo", "v1 beta"));
  // The slash, space and ampersand of the file path become %2F, + and %26 in the query. The slash
  // in "org/repo" stays, since it separates segments of the request path. An empty version adds no
  // query at all.
  auto file = c->FetchFile(ctx_, "org/repo", "dir/my file&x.md", "v1");
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, "hello");
  auto reqs = server_.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].Target, "/api/v1/catalog");
  EXPECT_EQ(reqs[1].Target, "/api/v1/repositories/org/repo/catalog");
  EXPECT_EQ(reqs[2].Target, "/api/v1/repositories/org/repo/catalog?version=v1+beta");
  EXPECT_EQ(reqs[3].Target, "/api/v1/repositories/org/repo/git/file?path=dir%2Fmy+file%26x.md&ref=v1");
  for (const auto& r : reqs) EXPECT_EQ(r.Header("Authorization"), "Bearer k3y");

  // Without this, at(0) would still be the first request of the earlier client, which had a key.
  server_.ClearRequests();
  ASSERT_TRUE(Client("")->FetchAggregatedCatalog(ctx_));
  EXPECT_FALSE(server_.Requests().at(0).HasHeader("Authorization"));
}

// Even 201 with a valid JSON body is a failure. The message carries the status and the body
// unchanged, so the first case gives "failed to fetch file: status 404, body: not here" for a
// file.
TEST_F(PlatformClientTest, OnlyStatus200Succeeds) {
  struct Case {
    int status;
    std::string body;
  };
  for (const auto& c : std::vector<Case>{{404, "not here"}, {500, "{\"error\":1}"}, {201, "{}"}}) {
    status_ = c.status;
    body_ = c.body;
    auto client = Client();
    auto agg = client->FetchAggregatedCatalog(ctx_);
    ASSERT_FALSE(agg);
    EXPECT_EQ(agg.error().Message(), fmt::format("failed to fetch aggregated catalog: status {}, body: {}",
                                                 c.status, c.body));
    auto file = client->FetchFile(ctx_, "o/r", "a", "");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().Message(),
              fmt::format("failed to fetch file: status {}, body: {}", c.status, c.body));
    auto cat = client->FetchCatalog(ctx_, "o/r", "");
    EXPECT_EQ(cat.error().Message(),
              fmt::format("failed to fetch catalog: status {}, body: {}", c.status, c.body));
  }
}

// The streamed catalog: the body of a 200 answer in pieces to the sink, any
// other answer the same error as the whole-body fetch, a sink's error wrapped.
TEST_F(PlatformClientTest, StreamedCatalog) {
  // Large enough that it need not arrive in one piece. The check is on the joined text, so it
  // holds however the body is divided.
  body_ = std::string(200000, 'x');
  std::string got;
  auto collect = [&](std::string_view piece) -> Status {
    got.append(piece);
    return {};
  };
  ASSERT_TRUE(Client("k")->StreamAggregatedCatalog(ctx_, collect));
  EXPECT_EQ(got, body_);
  EXPECT_EQ(server_.Requests().at(0).Target, "/api/v1/catalog");
  EXPECT_EQ(server_.Requests().at(0).Header("Authorization"), "Bearer k");

  status_ = 404;
  body_ = "not here";
  got.clear();
  auto streamed = Client()->StreamAggregatedCatalog(ctx_, collect);
  auto whole = Client()->FetchAggregatedCatalog(ctx_);
  ASSERT_FALSE(streamed);
  ASSERT_FALSE(whole);
  EXPECT_EQ(streamed.error().Message(), whole.error().Message());
  // The body of an error answer goes into the message and not to the sink, so a caller writing to
  // a file does not store an error page as a catalog.
  EXPECT_EQ(got, "");

  status_ = 200;
  // The body is still "not here" from the step before. It must not be empty, as the sink has to be
  // called for its error to come back.
  auto failed = Client()->StreamAggregatedCatalog(
      ctx_, [](std::string_view) -> Status { return Fail("write x: No space left on device"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(),
            "failed to fetch aggregated catalog: write x: No space left on device");
}

TEST_F(PlatformClientTest, UndecodableAnswers) {
  body_ = "not json";
  auto file = Client()->FetchFile(ctx_, "o/r", "a", "");
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().Message().starts_with("failed to decode response: ")) << file.error().Message();
  auto search = Client()->SearchRepositories(ctx_, "q");
  ASSERT_FALSE(search);
  EXPECT_TRUE(search.error().Message().starts_with("failed to decode search response: "));

  // Each record lacks some fields, the first its slug and the second its name and orgId, and
  // decoding still has to succeed.
  body_ = R"({"meta":{"total":2},"data":[{"id":"1","name":"a","orgId":"o"},{"id":"2","slug":"b"}]})";
  search = Client()->SearchRepositories(ctx_, "two words");
  ASSERT_TRUE(search) << search.error().Message();
  EXPECT_EQ(search->Total, 2);
  ASSERT_EQ(search->Data.size(), 2u);
  EXPECT_EQ(search->Data[0].OrgID, "o");
  EXPECT_EQ(server_.Requests().back().Target, "/api/v1/repositories/search?q=two+words");

  // The parameters are sent sorted by key, with org before visibility although the call names them
  // the other way round. The ampersand in the value is escaped so that it does not start a new
  // parameter.
  auto list = Client()->ListRepositories(ctx_, {{"visibility", "public"}, {"org", "a&b"}});
  ASSERT_TRUE(list);
  EXPECT_EQ(server_.Requests().back().Target, "/api/v1/repositories?org=a%26b&visibility=public");
}

TEST_F(PlatformClientTest, TransportFailuresAndTimeouts) {
  // Nothing is expected to listen on port 1 of the local machine, so the connection is refused at
  // once and no timeout is needed.
  auto unreachable = NewClientWith("http://127.0.0.1:1", "", {});
  auto r = unreachable->FetchAggregatedCatalog(ctx_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("failed to fetch aggregated catalog: Get \"http://127.0.0.1:1/api/v1/catalog\": "))
      << r.error().Message();

  TestServer slow;
  slow.Get(".*", slow.NeverAnswers());
  ASSERT_TRUE(slow.Start());
  // The server accepts the request but never replies, so only this limit ends the call. It is
  // short because the test waits for all of it.
  auto c = NewClientWith(slow.BaseUrl(), "", {.timeout = std::chrono::milliseconds(300)});
  r = c->FetchAggregatedCatalog(ctx_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrorKind::Timeout));

  // Fails while the request is being built, before a connection is tried, and so has a message of
  // its own.
  auto bad = NewClientWith("not a url", "", {});
  r = bad->FetchAggregatedCatalog(ctx_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("failed to create request: ")) << r.error().Message();
}

TEST(PlatformConfigTest, BaseAndKeySources) {
  testing::TempDir home;
  testing::ScopedEnv env;
  env.Set("HOME", home.path().c_str());
  // Both pairs of names are cleared, so that settings of the machine running the tests cannot
  // decide the result.
  env.Set("ORVO_API_BASE", nullptr);
  env.Set("SELVANE_API_BASE", nullptr);
  env.Set("ORVO_API_KEY", nullptr);
  env.Set("SELVANE_API_KEY", nullptr);

  EXPECT_EQ(getPlatformAPIBase(), kProductionAPIBase);
  EXPECT_EQ(getPlatformAPIKey(), "");

  struct Case {
    std::string config;
    std::string want;
  };
  // The first api_base line wins, and an empty value counts as unset. A line starting with a space
  // is not recognised. Only the line feed ends a line, so the carriage return and the space before
  // it stay in the value.
  for (const auto& c : std::vector<Case>{
           {"api_base=\n", std::string(kProductionAPIBase)},
           {"other=1\napi_base=http://x:1\napi_base=http://y", "http://x:1"},
           {"api_base=http://z \r\n", "http://z \r"},  // taken as it stands
           {" api_base=http://no", std::string(kProductionAPIBase)},
       }) {
    home.Write(".orvo/config", c.config);
    EXPECT_EQ(getPlatformAPIBase(), c.want) << c.config;
  }
  env.Set("SELVANE_API_BASE", "http://env");
  EXPECT_EQ(getPlatformAPIBase(), "http://env");

  home.Write(".orvo/api-key", "file-key\n");
  EXPECT_EQ(getPlatformAPIKey(), "file-key");
  // The key file is still there, so this shows that the environment goes before it.
  env.Set("ORVO_API_KEY", "env-key");
  EXPECT_EQ(getPlatformAPIKey(), "env-key");
}

// Trailing line breaks of the key file are dropped; the rest is the key as it stands.
TEST(PlatformConfigTest, KeyFileWithoutItsLineBreak) {
  testing::TempDir home;
  // Both variables must outlive the server, which looks at them again for each answer.
  const int status = 200;
  const std::string body = "{}";
  TestServer server;
  testing::ServeCanned(server, status, body);
  ASSERT_TRUE(server.Start());
  testing::ScopedEnv env;
  env.Set("HOME", home.path().c_str());
  env.Set("ORVO_API_KEY", nullptr);
  env.Set("SELVANE_API_KEY", nullptr);
  // NewClient takes no address, so this variable is what directs it to the test server.
  env.Set("ORVO_API_BASE", server.BaseUrl().c_str());

  // Other white space is the key's own.
  home.Write(".orvo/api-key", " k3y \t");
  EXPECT_EQ(getPlatformAPIKey(), " k3y \t");

  struct Case {
    std::string file;
    std::string header;  // "" for no Authorization header
  };
  // All carriage returns and line feeds at the end are removed, however many there are, while the
  // space inside "k 3y" stays. A file with just a line break leaves an empty key and so no header.
  for (const auto& c : std::vector<Case>{
           {"k3y\n", "Bearer k3y"},
           {"k3y\r\n", "Bearer k3y"},
           {"k3y\n\n\r\n", "Bearer k3y"},
           {"k 3y\n", "Bearer k 3y"},
           {"\n", ""},
       }) {
    home.Write(".orvo/api-key", c.file);
    server.ClearRequests();
    // A new client is made for each case so that the changed key file is read.
    ASSERT_TRUE(NewClient()->FetchAggregatedCatalog(Context::Background()));
    auto req = server.Requests().at(0);
    EXPECT_EQ(req.Header("Authorization"), c.header) << c.file;
    // Checked separately, because an empty expected value alone would not tell a missing header
    // from one sent empty.
    EXPECT_EQ(req.HasHeader("Authorization"), !c.header.empty()) << c.file;
  }
}

}  // namespace
}  // namespace orvo::platform
