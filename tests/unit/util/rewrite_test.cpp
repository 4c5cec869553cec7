#include "util/rewrite.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/run.hpp"

namespace orvo::fs {
namespace {

namespace stdfs = std::filesystem;

mode_t modeOf(const stdfs::path& p) {
  struct stat st{};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(RewriteFileTest, FollowsLinkChainsAndKeepsThem) {
  testing::TempDir dir;
  auto real = dir.Write("dotfiles/claude/settings.json", "old");
  ::chmod(real.c_str(), 0640);
  stdfs::create_directories(dir.path() / "home/.claude");
  // settings.json -> ../link2 (relative) -> absolute path of the real file.
  stdfs::create_symlink(real, dir.path() / "home/link2");
  const auto link = dir.path() / "home/.claude/settings.json";
  stdfs::create_symlink("../link2", link);

  auto resolved = ResolveLinks(link);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(stdfs::canonical(*resolved), stdfs::canonical(real));

  ASSERT_TRUE(RewriteFile(link, "new"));
  EXPECT_TRUE(stdfs::is_symlink(link));
  EXPECT_TRUE(stdfs::is_symlink(dir.path() / "home/link2"));
  EXPECT_EQ(stdfs::read_symlink(link), "../link2");
  EXPECT_EQ(testing::ReadFile(real), "new");
  EXPECT_EQ(modeOf(real), 0640u);
}

TEST(RewriteFileTest, KeepsModeOfExistingFilesAndGivesNewOnesTheirs) {
  testing::TempDir dir;
  auto secret = dir.Write("secret.json", "{}");
  ::chmod(secret.c_str(), 0600);
  ASSERT_TRUE(RewriteFile(secret, "{\"a\": 1}"));
  EXPECT_EQ(modeOf(secret), 0600u);
  EXPECT_EQ(testing::ReadFile(secret), "{\"a\": 1}");

  const auto fresh = dir.path() / "new/dir/file.json";
  ASSERT_TRUE(RewriteFile(fresh, "x"));
  EXPECT_EQ(modeOf(fresh), 0644u);
  EXPECT_EQ(modeOf(fresh.parent_path()), 0755u);

  // A dangling link gets its target created; the link stays.
  const auto dangling = dir.path() / "dangling.json";
  stdfs::create_symlink("target.json", dangling);
  ASSERT_TRUE(RewriteFile(dangling, "made"));
  EXPECT_TRUE(stdfs::is_symlink(dangling));
  EXPECT_EQ(testing::ReadFile(dir.path() / "target.json"), "made");
}

TEST(RewriteFileTest, RefusesDirectoriesAndLinkLoops) {
  testing::TempDir dir;
  stdfs::create_directories(dir.path() / "settings.json");
  auto s = RewriteFile(dir.path() / "settings.json", "x");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Message().find("is a directory"), std::string::npos) << s.error().Message();

  stdfs::create_symlink("b", dir.path() / "a");
  stdfs::create_symlink("a", dir.path() / "b");
  s = RewriteFile(dir.path() / "a", "x");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Message().find("too many levels of symbolic links"), std::string::npos);
  EXPECT_TRUE(stdfs::is_symlink(dir.path() / "a"));
  EXPECT_TRUE(stdfs::is_symlink(dir.path() / "b"));
}

}  // namespace
}  // namespace orvo::fs
