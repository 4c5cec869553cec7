/*
 * Checks where an API token is found, which addresses it may be sent to, and how the config file
 * behind it is read and rewritten. The fixture points HOME at a temporary directory and clears
 * both token variables, so the providers see only what a test sets up. Token tests go through a
 * token provider built on a file config provider, while the later tests use the config provider
 * directly and compare file content, modes and links. Environment changes made inside a loop last
 * for one row.
 */
#include "auth/provider.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "logging/logger.hpp"
#include "support/env.hpp"
#include "support/run.hpp"

namespace orvo::auth {
namespace {

namespace stdfs = std::filesystem;
using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kDefaultURL = "http://localhost:3000/api/v1/x";
constexpr const char* kNoToken =
    "no authentication token found. Set ORVO_API_TOKEN or SELVANE_API_TOKEN environment "
    "variable or login";

// Uses lstat, so a symlink would report its own mode and not that of its target. The mask drops
// the file type: 0100600 becomes 0600. If the call fails, the zeroed struct gives 0, which matches
// none of the expected modes.
mode_t modeOf(const stdfs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class ProviderTest : public ::testing::Test {
 protected:
  // HOME decides which config file the providers open. The token variables are cleared because a
  // value from the developer's shell would win over the file and change the results.
  void SetUp() override {
    env_.Set("HOME", home_.path().c_str());
    env_.Set("ORVO_API_TOKEN", nullptr);
    env_.Set("SELVANE_API_TOKEN", nullptr);
  }
  stdfs::path ConfigPath() const { return home_.path() / ".orvo" / "config.json"; }
  std::shared_ptr<AuthProvider> Tokens() {
    return NewTokenProvider(logging::NewLogger(1), NewFileConfigProvider());
  }

  TempDir home_;
  // Declared after home_ and so destroyed first, which ends the HOME override before the temporary
  // directory goes away.
  ScopedEnv env_;
};

TEST_F(ProviderTest, TokenLookupOrder) {
  struct Case {
    std::string name;
    const char* orvo;
    const char* selvane;
    std::optional<std::string> file;  // content of config.json
    std::string want;                 // the token, or the error text
  };
  // The order is ORVO_API_TOKEN, SELVANE_API_TOKEN, then the file, and an empty variable falls
  // through to the next source. A malformed file or an unusable apiToken gives the same error as
  // no file, so a reader never sees a parse error here.
  const std::vector<Case> cases = {
      {"ORVO first", "t-orvo", "t-selvane", R"({"apiToken":"t-file"})", "t-orvo"},
      {"empty ORVO counts as unset", "", "t-selvane", R"({"apiToken":"t-file"})", "t-selvane"},
      {"both empty: the file", "", "", R"({"apiToken":"t-file"})", "t-file"},
      {"no file", nullptr, nullptr, std::nullopt, kNoToken},
      {"number token", nullptr, nullptr, R"({"apiToken":42})", kNoToken},
      {"empty token", nullptr, nullptr, R"({"apiToken":""})", kNoToken},
      {"not JSON", nullptr, nullptr, "apiToken = t-file", kNoToken},
      {"not an object", nullptr, nullptr, R"(["t-file"])", kNoToken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Scoped to the loop body, so one row's variables do not reach the next.
    ScopedEnv env;
    env.Set("ORVO_API_TOKEN", c.orvo);
    env.Set("SELVANE_API_TOKEN", c.selvane);
    // The "no file" row would otherwise find the file written by the row before it.
    stdfs::remove_all(home_.path() / ".orvo");
    if (c.file) home_.Write(".orvo/config.json", *c.file);
    auto tokens = Tokens();
    auto token = tokens->GetToken(Context::Background(), kDefaultURL);
    if (c.want == kNoToken) {
      ASSERT_FALSE(token);
      EXPECT_EQ(token.error().Message(), kNoToken);
      EXPECT_FALSE(tokens->IsAuthenticated(Context::Background(), kDefaultURL));
    } else {
      ASSERT_TRUE(token) << token.error().Message();
      EXPECT_EQ(*token, c.want);
      EXPECT_TRUE(tokens->IsAuthenticated(Context::Background(), kDefaultURL));
    }
  }
}

TEST_F(ProviderTest, FileIsReadAgainOnEveryCall) {
  // The same provider is used before and after the file appears, so caching either a token or its
  // absence would fail this test.
  auto tokens = Tokens();
  EXPECT_FALSE(tokens->GetToken(Context::Background(), kDefaultURL));
  home_.Write(".orvo/config.json", R"({"apiToken":"later"})");
  EXPECT_EQ(tokens->GetToken(Context::Background(), kDefaultURL).value_or(""), "later");
}

// The saved token goes only to the origin of the address saved with it (the
// local development address when none is); a token from the environment
// goes wherever the command sends it.
TEST_F(ProviderTest, SavedTokenGoesOnlyToItsOrigin) {
  struct Case {
    std::string apiUrl;  // "" for none
    std::string url;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:5000", "http://127.0.0.1:5000/api/v1/resources/x/versions", true},
      {"http://127.0.0.1:5000/base", "HTTP://127.0.0.1:5000/other", true},
      {"https://p.example", "https://P.EXAMPLE:443/api", true},
      {"", "http://localhost:3000/api/v1/resources/versions", true},
      {"http://127.0.0.1:5000", "http://127.0.0.1:5001/api", false},
      {"http://127.0.0.1:5000", "https://127.0.0.1:5000/api", false},
      {"https://p.example", "http://p.example/api", false},
      {"https://p.example", "https://p.example.evil.test/api", false},
      {"", "http://127.0.0.1:3000/api", false},
      {"not a url", "http://127.0.0.1:3000/api", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.apiUrl + " -> " + c.url);
    json::Object config{{"apiToken", "saved-token"}};
    // For an empty apiUrl the key is left out altogether, which is the case of a token saved
    // without an address.
    if (!c.apiUrl.empty()) config["apiUrl"] = c.apiUrl;
    home_.Write(".orvo/config.json", json::Dump(config));
    auto tokens = Tokens();
    auto token = tokens->GetToken(Context::Background(), c.url);
    // The answer depends on the address: a saved token counts as authentication only where it may
    // be sent.
    EXPECT_EQ(tokens->IsAuthenticated(Context::Background(), c.url), c.sent);
    if (c.sent) {
      EXPECT_EQ(token.value_or(""), "saved-token");
    } else {
      ASSERT_FALSE(token);
      EXPECT_THAT(token.error().Message(),
                  ::testing::StartsWith("the token saved by 'orvo login' is for "));
      // The refusal may end up on a terminal or in a log, so it must not contain the token itself.
      EXPECT_THAT(token.error().Message(), ::testing::Not(::testing::HasSubstr("saved-token")));
    }
    // Set only after the file checks, because a token from the environment takes precedence and
    // would hide them. The existing provider must notice it, and even the refused addresses now
    // get a token.
    ScopedEnv env;
    env.Set("ORVO_API_TOKEN", "env-token");
    EXPECT_EQ(tokens->GetToken(Context::Background(), c.url).value_or(""), "env-token");
  }
}

TEST_F(ProviderTest, ConfigValues) {
  struct Case {
    std::string file;
    std::string url;
    std::string org;
  };
  // Each value falls back on its own: a wrong type, an empty file or a top-level array gives the
  // local default address and an empty organisation.
  for (const auto& c : std::vector<Case>{
           {R"({"apiUrl":"https://p.example","orgId":"o1"})", "https://p.example", "o1"},
           {R"({"apiUrl":true,"orgId":7})", "http://localhost:3000", ""},
           {"", "http://localhost:3000", ""},
           {"[1]", "http://localhost:3000", ""},
       }) {
    SCOPED_TRACE(c.file);
    home_.Write(".orvo/config.json", c.file);
    auto config = NewFileConfigProvider();
    EXPECT_EQ(config->GetAPIURL(), c.url);
    EXPECT_EQ(config->GetOrgID(), c.org);
  }
}

TEST_F(ProviderTest, SettingAKeyKeepsTheOthers) {
  home_.Write(".orvo/config.json", R"({"apiToken":"t","apiUrl":"u","theme":{"dark":true}})");
  auto config = NewFileConfigProvider();
  // Each setter rewrites the whole file, so the second must start from what the first wrote or
  // "org-1" would be lost. The nested "theme" value must survive both.
  ASSERT_TRUE(config->SetOrgID("org-1"));
  ASSERT_TRUE(config->SetAPIURL("https://p.example"));
  EXPECT_EQ(ReadFile(ConfigPath()),
            "{\n  \"apiToken\": \"t\",\n  \"apiUrl\": \"https://p.example\",\n  \"orgId\": "
            "\"org-1\",\n  \"theme\": {\n    \"dark\": true\n  }\n}");
}

TEST_F(ProviderTest, UnreadableFileIsRefusedAndLeftAsItIs) {
  // "[1,2]" and "\"text\"" are valid JSON but not objects, and the last entry fails on its
  // trailing comma. Overwriting any of them would destroy content the user might still repair.
  for (const std::string bad : {"not json", "[1,2]", "\"text\"", "{\"apiToken\": \"t\",}"}) {
    SCOPED_TRACE(bad);
    home_.Write(".orvo/config.json", bad);
    auto s = NewFileConfigProvider()->SetOrgID("o");
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Message().starts_with("failed to write config: " + ConfigPath().string() +
                                                " does not hold a JSON object and was left "
                                                "unchanged"))
        << s.error().Message();
    EXPECT_EQ(ReadFile(ConfigPath()), bad);
  }
  // An empty file holds nothing to keep.
  home_.Write(".orvo/config.json", "");
  ASSERT_TRUE(NewFileConfigProvider()->SetOrgID("o"));
  EXPECT_EQ(ReadFile(ConfigPath()), "{\n  \"orgId\": \"o\"\n}");
}

TEST_F(ProviderTest, SecretFileModes) {
  // New: directory 0700, file 0600.
  ASSERT_TRUE(NewFileConfigProvider()->SetOrgID("o"));
  EXPECT_EQ(modeOf(home_.path() / ".orvo"), 0700u);
  EXPECT_EQ(modeOf(ConfigPath()), 0600u);

  // An existing wider file ends 0600; an existing directory keeps its mode.
  ::chmod((home_.path() / ".orvo").c_str(), 0755);
  ::chmod(ConfigPath().c_str(), 0644);
  ASSERT_TRUE(NewFileConfigProvider()->SetOrgID("o2"));
  EXPECT_EQ(modeOf(ConfigPath()), 0600u);
  EXPECT_EQ(modeOf(home_.path() / ".orvo"), 0755u);
}

TEST_F(ProviderTest, SymlinkedConfigWritesTheTarget) {
  const stdfs::path target = home_.Write("dotfiles/orvo-config.json", R"({"apiToken":"t"})");
  stdfs::create_directories(home_.path() / ".orvo");
  // A relative link is resolved from the directory that holds it, here .orvo, and not from the
  // working directory.
  stdfs::create_symlink("../dotfiles/orvo-config.json", ConfigPath());
  ASSERT_TRUE(NewFileConfigProvider()->SetOrgID("o"));
  // Renaming a new file over the config path would replace the link with a regular file and leave
  // the target stale.
  EXPECT_TRUE(stdfs::is_symlink(ConfigPath()));
  EXPECT_EQ(ReadFile(target), "{\n  \"apiToken\": \"t\",\n  \"orgId\": \"o\"\n}");
  // The mode is tightened on the target, the file that really holds the token.
  EXPECT_EQ(modeOf(target), 0600u);
  EXPECT_EQ(StoredToken(), "t");
}

TEST_F(ProviderTest, WriteFailureIsWrapped) {
  // A regular file occupies the directory's name, so creating the directory must fail whatever the
  // user's permissions are.
  home_.Write(".orvo", "a file where the directory should be");
  auto s = NewFileConfigProvider()->SetOrgID("o");
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().Message(), ::testing::StartsWith("failed to create config directory: "));
}

}  // namespace
}  // namespace orvo::auth
