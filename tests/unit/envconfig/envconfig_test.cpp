#include <gtest/gtest.h>

#include <cstdlib>

#include "envconfig/envconfig.hpp"
#include "support/env.hpp"

namespace orvo::envconfig {
namespace {

using testing::ScopedEnv;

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
