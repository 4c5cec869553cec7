/*
 * Checks that credentials do not show up in what orvo prints, even when a server quotes them back.
 * Each test gives orvo a key or token through the environment or a file in HOME, runs a command
 * against the failing server, and searches the output for the secret and for the "***" that
 * replaces it. The handler reads echo_ at the time of each request, so a test sets it before the
 * run.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "standin.hpp"
#include "support/run.hpp"
#include "test_server.hpp"

namespace orvo::testing {
namespace {

namespace stdfs = std::filesystem;

// A server (or proxy) that fails every request and echoes its Authorization
// header, and whatever else it was told, in the error body.
class SecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      res.status = 500;
      res.set_content("you sent \"" + req.get_header_value("Authorization") + "\"" + echo_,
                      "text/plain");
    });
    ASSERT_TRUE(server_.Start());
  }

  RunResult Orvo(const TempDir& home, std::vector<std::string> args,
                 std::map<std::string, std::string> env) {
    for (const char* name : {"ORVO_API_BASE", "ORVO_GITHUB_API_BASE", "ORVO_GITHUB_RAW_BASE"}) {
      // emplace does not replace an existing entry, so a base address that a test passes itself
      // wins over the server's.
      env.emplace(name, server_.BaseUrl());
    }
    return RunOrvo(args, {.home = home.path(), .cwd = home.path(), .env = std::move(env)});
  }

  standin::TestServer server_;
  std::string echo_;
};

TEST_F(SecretsTest, EchoedSecretsNeverReachTheTerminal) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> files;  // below HOME
    std::string secret;
    std::string echo;  // more text the server quotes
  };
  const std::vector<std::string> sync{"catalog", "sync"};
  const std::vector<std::string> search{"search", "skills"};
  // The file cases end in "\n" or "\r\n", but the secret searched for has no line end. In the last
  // case the server quotes the token a second time outside the header, so both places must be
  // masked.
  const std::vector<Case> cases = {
      {"ORVO_API_KEY", sync, {{"ORVO_API_KEY", "plat-k3y-env"}}, {}, "plat-k3y-env", ""},
      {"SELVANE_API_KEY", sync, {{"SELVANE_API_KEY", "plat-k3y-twin"}}, {}, "plat-k3y-twin", ""},
      {"api-key file", sync, {}, {{".orvo/api-key", "plat-k3y-file\n"}}, "plat-k3y-file", ""},
      {"GITHUB_TOKEN", search, {{"GITHUB_TOKEN", "gh-t0ken-env"}}, {}, "gh-t0ken-env", ""},
      {"github-token file", search, {}, {{".orvo/github-token", "gh-t0ken-file\r\n"}},
       "gh-t0ken-file", ""},
      {"ORVO_API_TOKEN", sync, {{"ORVO_API_TOKEN", "rest-t0ken"}}, {}, "rest-t0ken",
       ", session rest-t0ken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new HOME for each case keeps the credential file of one from serving the next.
    TempDir home;
    for (const auto& [rel, content] : c.files) home.Write(rel, content);
    echo_ = c.echo;
    auto r = Orvo(home, c.args, c.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.find(c.secret), std::string::npos) << r.err;
    // Shows that the quoted text did reach the output. Without this, a missing secret could just
    // mean that the body was never printed.
    EXPECT_NE(r.err.find("***"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(c.secret), std::string::npos) << r.out;
  }
}

// Per-file failures are results on standard output: the same holds there.
TEST_F(SecretsTest, FailedFilesDoNotShowTheToken) {
  TempDir home;
  home.Write(".orvo/catalog.json",
             ReadFile(standin::ExampleDataDir() / "platform/catalog.json"));
  auto r = Orvo(home, {"install", "api-error-handling"}, {{"GITHUB_TOKEN", "gh-t0ken"}});
  // A file that could not be fetched does not fail the command, so the status is still 0.
  EXPECT_EQ(r.status, 0) << r.err;
  // Only the secret is replaced; the word "token" before it in the header stays readable.
  EXPECT_NE(r.out.find("status 500, body: you sent \"token ***\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("gh-t0ken"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace orvo::testing
