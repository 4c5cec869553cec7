/*
 * Runs the API client against a test server and checks both directions: what the requests look
 * like on arrival, and how an answer becomes a JSON object or an error text. The ClientTest
 * fixture gives the same answer to any path, built from its status_, body_ and contentType_
 * fields, so a test sets those fields, makes a call, and then looks at the result or at
 * server_.Requests(). The transport test also uses clients of its own, for a malformed address and
 * for a server that does not reply.
 */
#include "api/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/env.hpp"
#include "support/run.hpp"
#include "test_server.hpp"

namespace orvo::api {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A token provider that answers what the test says.
class fixedTokens final : public auth::AuthProvider {
 public:
  explicit fixedTokens(Result<std::string> token) : token_(std::move(token)) {}
  Result<std::string> GetToken(const Context&, std::string_view) override { return token_; }
  bool IsAuthenticated(const Context&, std::string_view) override {
    // The string is read only when the result holds one. An empty token counts as not
    // authenticated.
    return token_ && !token_->empty();
  }

 private:
  Result<std::string> token_;
};

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler reads the fields when a request arrives, so a test can change the answer between
    // calls without restarting the server.
    auto answer = [this](const httplib::Request&, httplib::Response& res) {
      res.status = status_;
      res.set_content(body_, contentType_);
    };
    server_.Get(".*", answer);
    server_.Post(".*", answer);
    server_.Put(".*", answer);
    server_.Delete(".*", answer);
    ASSERT_TRUE(server_.Start());
  }

  std::unique_ptr<Client> NewTestClient(std::shared_ptr<auth::AuthProvider> auth = nullptr) {
    // A timeout of 0 does not expire at once: the calls made with it here succeed.
    return NewClient(server_.BaseUrl(), std::chrono::milliseconds(0), std::move(auth));
  }

  standin::TestServer server_;
  int status_ = 200;
  std::string body_ = "{}";
  std::string contentType_ = "application/json";
};

TEST_F(ClientTest, StatusAndBodyRules) {
  struct Case {
    int status;
    std::string body;
    // Compared as a prefix, so text after it, such as a parser's detail, is allowed.
    std::string want;  // the error text, or "" for success
    std::string type = "application/json";
  };
  // With a success status an empty body and null both become an empty object, while an array or a
  // string is an error. With an error status a string at error.message gives the short form;
  // anything else is shown raw with the status. Blank 401 and 403 answers get the login hint
  // instead, and " \n" counts as blank, but a blank 404 gets no hint.
  const std::vector<Case> cases = {
      {204, "", ""},
      {200, "", ""},
      {200, "null", ""},
      {201, R"({"data":{"id":"r1"}})", ""},
      {200, R"([{"id":"r1"}])", "failed to parse response: expected a JSON object"},
      {200, R"("text")", "failed to parse response: expected a JSON object"},
      {200, "{not json", "failed to parse response: invalid JSON"},
      {500, R"({"error":{"message":"database unavailable"}})",
       "API error (500): database unavailable"},
      {502, "<html><body>Bad Gateway</body></html>",
       "API error: <html><body>Bad Gateway</body></html> (status: 502)", "text/html"},
      {400, R"({"error":"bad request"})", R"(API error: {"error":"bad request"} (status: 400))"},
      {404, R"({"error":{"message":42}})", R"(API error: {"error":{"message":42}} (status: 404))"},
      {404, "", "API error:  (status: 404)"},
      {401, "", "API error (401): not authenticated; log in again with 'orvo login'"},
      {403, " \n", "API error (403): access denied; log in again with 'orvo login'"},
      {401, "expired", "API error: expired (status: 401)"},
  };
  auto client = NewTestClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    status_ = c.status;
    body_ = c.body;
    contentType_ = c.type;
    auto resp = client->Get(Context::Background(), "/api/v1/x");
    if (c.want.empty()) {
      ASSERT_TRUE(resp) << resp.error().Message();
      EXPECT_TRUE(resp->IsObject());
      if (c.body.empty() || c.body == "null") EXPECT_TRUE(resp->AsObject()->empty());
    } else {
      ASSERT_FALSE(resp);
      EXPECT_THAT(resp.error().Message(), StartsWith(c.want));
    }
  }
}

TEST_F(ClientTest, DecodedObject) {
  body_ = R"({"data":{"name":"tools","tags":["a","b"]}})";
  auto resp = NewTestClient()->Get(Context::Background(), "/p");
  ASSERT_TRUE(resp);
  const json::Value* data = resp->Find("data");
  // Ends the test before a null pointer would be dereferenced.
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(*data->Find("name")->AsString(), "tools");
}

TEST_F(ClientTest, HeadersOnEveryMethod) {
  auto client = NewTestClient(std::make_shared<fixedTokens>(std::string("tok-1")));
  client->SetOrganizationID("org-7");
  const json::Value body = json::Object{{"name", "x"}};
  ASSERT_TRUE(client->Get(Context::Background(), "/a"));
  ASSERT_TRUE(client->Post(Context::Background(), "/b", body));
  ASSERT_TRUE(client->Put(Context::Background(), "/c", body));
  ASSERT_TRUE(client->Delete(Context::Background(), "/d"));
  auto reqs = server_.Requests();
  // Each call waits for its answer, so the log has the order of the calls. The size must be right
  // before methods[i] is used below.
  ASSERT_EQ(reqs.size(), 4u);
  const std::vector<std::string> methods = {"GET", "POST", "PUT", "DELETE"};
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    SCOPED_TRACE(methods[i]);
    EXPECT_EQ(reqs[i].Method, methods[i]);
    EXPECT_EQ(reqs[i].Header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[i].Header("Accept"), "application/json");
    EXPECT_EQ(reqs[i].Header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(reqs[i].Header("X-Organization-Id"), "org-7");
  }
  // GET and DELETE send no body, though they carry the same Content-Type as the others.
  EXPECT_EQ(reqs[0].Body, "");
  EXPECT_EQ(reqs[1].Body, R"({"name":"x"})");
  EXPECT_EQ(reqs[2].Body, R"({"name":"x"})");
  EXPECT_EQ(reqs[3].Body, "");
}

TEST_F(ClientTest, NoTokenNoOrganisationNoHeader) {
  // Three ways to have no token: no provider, an empty token, and a provider that fails. In none
  // of them does the request itself fail.
  for (auto auth : std::vector<std::shared_ptr<auth::AuthProvider>>{
           nullptr, std::make_shared<fixedTokens>(std::string()),
           std::make_shared<fixedTokens>(Fail("no authentication token found"))}) {
    // The server lives through all three rounds, so its log must be emptied for the count of 1 to
    // hold.
    server_.ClearRequests();
    auto client = NewTestClient(auth);
    client->SetOrganizationID("org-7");
    // An empty ID takes back the one set just before, so the header is left out rather than sent
    // empty.
    client->SetOrganizationID("");
    ASSERT_TRUE(client->Get(Context::Background(), "/a"));
    auto reqs = server_.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_FALSE(reqs[0].HasHeader("Authorization"));
    EXPECT_FALSE(reqs[0].HasHeader("X-Organization-Id"));
  }
}

TEST_F(ClientTest, URLIsPlainConcatenation) {
  auto client = NewClient(server_.BaseUrl() + "/", std::chrono::milliseconds(0), nullptr);
  ASSERT_TRUE(client->Get(Context::Background(), "/api/v1/repositories?page=2"));
  // The slash that ends the base and the one that starts the path are both kept.
  EXPECT_EQ(server_.Requests().back().Target, "//api/v1/repositories?page=2");
}

TEST_F(ClientTest, DeleteDiscardsTheAnswerButNotTheError) {
  body_ = "[1,2]";
  // The status is still 200, so the failure comes from the body: an array is rejected even though
  // Delete has no value to hand back.
  EXPECT_FALSE(NewTestClient()->Delete(Context::Background(), "/d"));
  status_ = 403;
  body_ = R"({"error":{"message":"not a member"}})";
  auto s = NewTestClient()->Delete(Context::Background(), "/d");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "API error (403): not a member");
}

TEST_F(ClientTest, TransportFailures) {
  // The bracket of the IPv6 address is not closed, so the call fails while the request is being
  // built, before any connection.
  auto bad = NewClient("http://[::1", std::chrono::milliseconds(0), nullptr);
  auto r = bad->Get(Context::Background(), "/x");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), StartsWith("failed to create request: "));

  standin::TestServer silent;
  silent.Get(".*", silent.NeverAnswers());
  ASSERT_TRUE(silent.Start());
  // The server holds the request open, so these 300 ms are what ends the call.
  auto slow = NewClient(silent.BaseUrl(), std::chrono::milliseconds(300), nullptr);
  r = slow->Get(Context::Background(), "/x");
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().Message(), StartsWith("request failed: Get \"" + silent.BaseUrl()));
  // The kind lets a caller recognise a timeout without reading the message.
  EXPECT_TRUE(r.error().Is(ErrorKind::Timeout));
  silent.Stop();
}

}  // namespace
}  // namespace orvo::api
