#include "account.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include "standin.hpp"
#include "test_server.hpp"

namespace orvo::standin {
namespace {

class AccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallAccountOn(server_, ExampleDataDir());
    ASSERT_TRUE(server_.Start());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_.Port());
  }
  TestServer server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(AccountTest, LoginAnswers) {
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"email":"ada@example.com","password":"analytical-engine"})", 200,
            R"({"access_token":"orvo-standin-token-ada","token_type":"Bearer"})"},
           {R"({"email":"ada@example.com","password":"nope"})", 401,
            R"({"error":"invalid_credentials","message":"invalid email or password"})"},
           {"[]", 400, R"({"error":"bad_request","message":"the body must be a JSON object"})"},
       }) {
    auto res = client_->Post("/api/v1/auth/login", c.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.answer);
  }
}

TEST_F(AccountTest, AccountRoutesNeedAValidToken) {
  const httplib::Headers good = {{"Authorization", "Bearer orvo-standin-token-ada"}};
  for (const std::string path : {"/api/v1/auth/me", "/api/v1/resources/versions",
                                 "/api/v1/resources/tdd-workflow/versions"}) {
    SCOPED_TRACE(path);
    for (const httplib::Headers& bad :
         {httplib::Headers{}, httplib::Headers{{"Authorization", "Bearer wrong"}},
          httplib::Headers{{"Authorization", "orvo-standin-token-ada"}}}) {
      auto res = client_->Get(path, bad);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 401);
      EXPECT_EQ(res->body, R"({"error":{"message":"invalid or missing token"}})");
    }
    auto res = client_->Get(path, good);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  auto res = client_->Get("/api/v1/auth/me", good);
  EXPECT_EQ(res->body, R"({"email":"ada@example.com"})");
  res = client_->Get("/api/v1/resources/nothing/versions", good);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, R"({"error":{"message":"resource not found: nothing"}})");
}

}  // namespace
}  // namespace orvo::standin
