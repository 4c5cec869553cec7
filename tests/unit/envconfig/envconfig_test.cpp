#include <gtest/gtest.h>

#include <cstdlib>

#include "envconfig/envconfig.hpp"

namespace orvo::envconfig {
namespace {

// Sets variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(EnvconfigTest, OrvoVariableFirstAndEmptyCountsAsUnset) {
  struct Case {
    const char* orvo;
    const char* selvane;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{{"a", "b", "a"},
                                         {"", "b", "b"},
                                         {nullptr, "b", "b"},
                                         {"a", nullptr, "a"},
                                         {"", "", ""},
                                         {nullptr, nullptr, ""}}) {
    ScopedEnv env;
    env.Set("ORVO_API_BASE", c.orvo);
    env.Set("SELVANE_API_BASE", c.selvane);
    EXPECT_EQ(APIBase(), c.want);
  }
}

TEST(EnvconfigTest, EachSettingReadsItsOwnPair) {
  ScopedEnv env;
  env.Set("ORVO_API_KEY", "k");
  env.Set("SELVANE_API_TOKEN", "t");
  env.Set("ORVO_TEAM_ID", "team");
  env.Set("ORVO_API_URL", nullptr);
  env.Set("SELVANE_API_URL", nullptr);
  EXPECT_EQ(APIKey(), "k");
  EXPECT_EQ(APIToken(), "t");
  EXPECT_EQ(TeamID(), "team");
  EXPECT_EQ(APIURL(), "");
  EXPECT_EQ(APIURLOrDefault(), "http://localhost:3000");
  env.Set("SELVANE_API_URL", "http://x");
  EXPECT_EQ(APIURLOrDefault(), "http://x");
}

TEST(EnvconfigTest, OrvoDirFollowsHome) {
  ScopedEnv env;
  env.Set("HOME", "/tmp/somewhere");
  EXPECT_EQ(OrvoDir(), std::filesystem::path("/tmp/somewhere/.orvo"));
  EXPECT_EQ(UserFile("api-key"), std::filesystem::path("/tmp/somewhere/.orvo/api-key"));
}

}  // namespace
}  // namespace orvo::envconfig
