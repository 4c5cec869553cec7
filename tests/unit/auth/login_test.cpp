/*
 * Drives login, token validation, config saving and address checks, comparing results, error
 * texts, recorded requests and the bytes on disk. The fixture's one handler answers both routes
 * from two shared fields, so a table test sets those fields, makes a call, and looks at the last
 * recorded request after its loop. Config files go into a temporary directory owned by the
 * fixture. The timeout test starts a second server of its own, and the address table uses neither
 * server nor directory.
 */
#include "auth/login.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/run.hpp"
#include "test_server.hpp"

namespace orvo::auth {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using testing::ReadFile;
using ::testing::StartsWith;
using testing::TempDir;

class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Capturing this means status_ and body_ are read when a request arrives, not when the route
    // is registered, so one started server can answer each table row differently. Change the two
    // fields only between calls.
    auto answer = [this](const httplib::Request&, httplib::Response& res) {
      res.status = status_;
      res.set_content(body_, "application/json");
    };
    server_.Post("/api/v1/auth/login", answer);
    server_.Get("/api/v1/auth/me", answer);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // server that did not start.
    ASSERT_TRUE(server_.Start());
  }
  stdfs::path ConfigDir() const { return dir_.path() / ".orvo"; }

  standin::TestServer server_;
  TempDir dir_;
  int status_ = 200;
  std::string body_;
};

TEST_F(LoginTest, CredentialAnswers) {
  struct Case {
    int status;
    std::string body;
    std::string want;  // "token:<t>" or the error text
  };
  // On success statuses, a missing or empty token and a null body share one error, while a wrong
  // type is a format error. The 201 row carries both a token and a message, and the message wins.
  // On failures the text is "message" if not empty, then "error" if it is a string, else the raw
  // body, as with the nested "boom" object.
  const std::vector<Case> cases = {
      {200, R"({"access_token":"tok-9","token_type":"Bearer"})", "token:tok-9"},
      {200, R"({"access_token":""})", "server did not return an access token"},
      {200, R"({"token":"tok-9"})", "server did not return an access token"},
      {200, "null", "server did not return an access token"},
      {200, R"([{"access_token":"tok-9"}])", "invalid response from server: "},
      {200, R"({"access_token":9})", "invalid response from server: "},
      {200, "<html>", "invalid response from server: "},
      {201, R"({"access_token":"tok-9","message":"account pending approval"})",
       "account pending approval"},
      {401, R"({"error":"invalid_credentials","message":"invalid email or password"})",
       "invalid email or password"},
      {401, R"({"error":"invalid_credentials","message":""})", "invalid_credentials"},
      {500, R"({"error":{"message":"boom"}})", R"({"error":{"message":"boom"}})"},
      {502, "Bad Gateway", "Bad Gateway"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    status_ = c.status;
    body_ = c.body;
    auto token = loginWithCredentials(Context::Background(), server_.BaseUrl(), "ada@example.com",
                                      "pw \"quoted\"");
    // The prefix is six characters long, so "token:tok-9" leaves "tok-9" to compare.
    if (c.want.starts_with("token:")) {
      ASSERT_TRUE(token) << token.error().Message();
      EXPECT_EQ(*token, c.want.substr(6));
    } else {
      ASSERT_FALSE(token);
      // Only the start is compared, because parser detail may follow "invalid response from
      // server: ".
      EXPECT_THAT(token.error().Message(), StartsWith(c.want));
    }
  }
  // This is the request of the 502 row, but each row sends the same credentials. The quotes in the
  // password check that it is escaped in the JSON body.
  auto req = server_.Requests().back();
  EXPECT_EQ(req.Method, "POST");
  EXPECT_EQ(req.Body, R"({"email":"ada@example.com","password":"pw \"quoted\""})");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");
  EXPECT_FALSE(req.HasHeader("Authorization"));
}

TEST_F(LoginTest, TokenValidation) {
  struct Case {
    int status;
    bool saved;
  };
  // Of these statuses only 401 and 403 reject the token. A 404 or 500 still saves it, and the body
  // is ignored, which is why it is not JSON here.
  for (const auto& c :
       std::vector<Case>{{200, true}, {404, true}, {500, true}, {401, false}, {403, false}}) {
    SCOPED_TRACE(c.status);
    // Without this, the file saved by the 500 row would still be there in the 401 row and break
    // its check that nothing was created.
    stdfs::remove_all(ConfigDir());
    status_ = c.status;
    body_ = "not even JSON";
    auto s = validateAndSaveToken(Context::Background(), server_.BaseUrl(), "tok-1", ConfigDir());
    if (c.saved) {
      ASSERT_TRUE(s) << s.error().Message();
      EXPECT_EQ(ReadFile(ConfigDir() / "config.json"),
                "{\n  \"apiToken\": \"tok-1\",\n  \"apiUrl\": \"" + server_.BaseUrl() + "\"\n}");
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().Message(), "invalid or expired token");
      EXPECT_FALSE(stdfs::exists(ConfigDir()));
    }
  }
  auto req = server_.Requests().back();
  EXPECT_EQ(req.Header("Authorization"), "Bearer tok-1");
  EXPECT_FALSE(req.HasHeader("Content-Type"));
}

TEST_F(LoginTest, SaveKeepsOtherMembersAndRefusesWhatItCannotRead) {
  struct Case {
    std::string before;
    std::string after;  // "" when the file is refused and left as it was
  };
  // An empty file counts as an empty object and a wrongly typed apiToken is simply replaced, but a
  // trailing comma or a top-level array is refused. Members the save does not know, such as
  // "extra", survive, and keys come out in alphabetical order.
  for (const auto& c : std::vector<Case>{
           {R"({"apiUrl":"http://old","orgId":"o1","extra":[1]})",
            "{\n  \"apiToken\": \"t\",\n  \"apiUrl\": \"http://new\",\n  \"extra\": [\n    1\n  "
            "],\n  \"orgId\": \"o1\"\n}"},
           {"", "{\n  \"apiToken\": \"t\",\n  \"apiUrl\": \"http://new\"\n}"},
           {"not JSON", ""},
           {R"({"orgId":"o1",})", ""},
           {R"(["a"])", ""},
           {R"({"apiToken":7})", "{\n  \"apiToken\": \"t\",\n  \"apiUrl\": \"http://new\"\n}"},
       }) {
    SCOPED_TRACE(c.before);
    dir_.Write(".orvo/config.json", c.before);
    auto s = saveConfig(ConfigDir(), "http://new", "t");
    if (c.after.empty()) {
      ASSERT_FALSE(s);
      EXPECT_TRUE(s.error().Message().starts_with((ConfigDir() / "config.json").string() +
                                                  " does not hold a JSON object and was left "
                                                  "unchanged"))
          << s.error().Message();
      EXPECT_EQ(ReadFile(ConfigDir() / "config.json"), c.before);
    } else {
      ASSERT_TRUE(s) << s.error().Message();
      EXPECT_EQ(ReadFile(ConfigDir() / "config.json"), c.after);
    }
  }
  dir_.Write(".orvo/config.json", R"({"apiUrl":"http://old"})");
  ASSERT_TRUE(saveConfig(ConfigDir(), "http://new", "t"));
  EXPECT_EQ(readAPIURLFromConfig(ConfigDir()), "http://new");
  // A value that is not a string reads as empty instead of causing an error.
  dir_.Write(".orvo/config.json", R"({"apiUrl":5})");
  EXPECT_EQ(readAPIURLFromConfig(ConfigDir()), "");
}

TEST_F(LoginTest, ServerThatNeverAnswers) {
  standin::TestServer silent;
  silent.Post(".*", silent.NeverAnswers());
  silent.Get(".*", silent.NeverAnswers());
  ASSERT_TRUE(silent.Start());
  const auto limit = std::chrono::milliseconds(300);
  auto token = loginWithCredentials(Context::Background(), silent.BaseUrl(), "a@b", "pw", limit);
  ASSERT_FALSE(token);
  EXPECT_THAT(token.error().Message(), StartsWith("request failed: Post \""));
  // The error kind must survive the added "request failed: " text, so that callers can still tell
  // a timeout apart.
  EXPECT_TRUE(token.error().Is(ErrorKind::Timeout));
  auto s = validateAndSaveToken(Context::Background(), silent.BaseUrl(), "t", ConfigDir(), limit);
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().Message(), StartsWith("failed to validate token: Get \""));
  // Unlike a 500 answer, no answer at all leaves the token unsaved.
  EXPECT_FALSE(stdfs::exists(ConfigDir()));
  silent.Stop();
}

TEST(PlainRemoteURL, LoopbackAndEncryptedAddressesAreFine) {
  struct Case {
    std::string url;
    bool warn;
  };
  for (const auto& c : std::vector<Case>{
           {"http://localhost:3847", false},
           {"HTTP://LOCALHOST", false},
           {"http://127.0.0.1:3000/api", false},
           {"http://127.8.9.10", false},
           {"http://[::1]:3000", false},
           {"http://user:pw@localhost:1/", false},
           {"https://api.example.com", false},
           {"http://api.example.com", true},
           {"http://localhost.example.com", true},
           {"http://127.0.0.1.example.com", true},
           {"http://localhost@evil.example", true},
           {"http://0.0.0.0:3000", true},
           {"http://10.0.0.5:3000", true},
       }) {
    EXPECT_EQ(IsPlainRemoteURL(c.url), c.warn) << c.url;
  }
}

}  // namespace
}  // namespace orvo::auth
