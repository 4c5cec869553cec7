#include "util/below.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run.hpp"

namespace orvo::fs {
namespace {

namespace stdfs = std::filesystem;

// Every text a catalog or a command line may hold, against one root with a
// link that stays inside it and one that leads out.
TEST(PathBelowTest, KeepsEveryTextBelowTheRoot) {
  testing::TempDir top;
  const stdfs::path root = top.path() / "root";
  stdfs::create_directories(root / "sub");
  stdfs::create_directories(top.path() / "outside");
  stdfs::create_directory_symlink("sub", root / "in");
  stdfs::create_directory_symlink(top.path() / "outside", root / "out");
  const Below below{root, "file path", "the install directory"};

  struct Case {
    std::string text;
    std::string want;  // the path below the root, or the refusal
  };
  const Case cases[] = {
      {"a/b.md", (root / "a/b.md").string()},
      {"/a/b.md", (root / "a/b.md").string()},
      {"a/../b.md", (root / "b.md").string()},
      {"in/x.md", (root / "in/x.md").string()},
      {"a/../..", "file path \"a/../..\" leaves the install directory"},
      {"../root/x", (root / "x").string()},  // climbs out and back: lexically inside
      {"../other/x", "file path \"../other/x\" leaves the install directory"},
      {"", "file path \"\" does not name a file in the install directory"},
      {".", "file path \".\" does not name a file in the install directory"},
      {"a/", "file path \"a/\" does not name a file in the install directory"},
      {std::string("a\0b", 3), "file path \"shown\" contains a NUL byte"},
      {"out/x.md", "file path \"out/x.md\" leaves the install directory through a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const std::string shown = c.text.find('\0') == std::string::npos ? c.text : "shown";
    auto got = PathBelow(below, c.text, shown);
    EXPECT_EQ(got ? got->string() : got.error().Message(), c.want);
  }

  // A root that is itself a link is judged by where it leads.
  const stdfs::path linked = top.path() / "linked";
  stdfs::create_directory_symlink(root, linked);
  auto got = PathBelow({linked, "file path", "the install directory"}, "in/x.md", "in/x.md");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, linked / "in/x.md");
  got = PathBelow({linked, "file path", "the install directory"}, "out/x.md", "out/x.md");
  EXPECT_FALSE(got);
}

}  // namespace
}  // namespace orvo::fs
