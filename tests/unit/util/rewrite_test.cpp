/*
 * Drives RewriteFile, RewriteFiles and ResolveLinks against real files in temporary directories. A
 * test lays out files, links or special files, runs one or more edits, and then looks at content,
 * mode, owner and leftovers through the file system itself. An edit is a callback that takes the
 * current content as an optional and returns the new text or an error; some edits here count their
 * calls or change the file while they run, to show when the content is read again.
 */
#include "util/rewrite.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

#include "support/run.hpp"

namespace orvo::fs {
namespace {

namespace stdfs = std::filesystem;

// An edit that puts `text` in place of whatever the file holds.
Edit Put(std::string text) {
  // The text is captured by value and copied out on each call, because a rewrite may call its edit
  // more than once.
  return [text](std::optional<std::string_view>) -> Result<std::string> { return text; };
}

// Follows links, so it gives the mode of the target. The mask keeps the permission, set-id and
// sticky bits and drops the file type. A failed stat is reported but does not stop the test; the
// zeroed struct then gives mode 0.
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
  // The relative target below is resolved from the directory of the link, home/.claude, so
  // "../link2" means home/link2.
  const auto link = dir.path() / "home/.claude/settings.json";
  stdfs::create_symlink("../link2", link);

  auto resolved = ResolveLinks(link);
  ASSERT_TRUE(resolved.has_value());
  // Both sides are made canonical, since the path of the temporary directory may itself run
  // through a link.
  EXPECT_EQ(stdfs::canonical(*resolved), stdfs::canonical(real));

  ASSERT_TRUE(RewriteFile(link, Put("new")));
  // A rename onto the link's own path would have put a regular file in its place, so both links of
  // the chain are checked, and the text of the first one too.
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
  ASSERT_TRUE(RewriteFile(secret, Put("{\"a\": 1}")));
  EXPECT_EQ(modeOf(secret), 0600u);
  EXPECT_EQ(testing::ReadFile(secret), "{\"a\": 1}");

  // Neither new nor new/dir exists yet, so the rewrite has to make both directories as well as the
  // file.
  const auto fresh = dir.path() / "new/dir/file.json";
  ASSERT_TRUE(RewriteFile(fresh, Put("x")));
  EXPECT_EQ(modeOf(fresh), 0644u);
  EXPECT_EQ(modeOf(fresh.parent_path()), 0755u);

  // A dangling link gets its target created; the link stays.
  const auto dangling = dir.path() / "dangling.json";
  stdfs::create_symlink("target.json", dangling);
  ASSERT_TRUE(RewriteFile(dangling, Put("made")));
  EXPECT_TRUE(stdfs::is_symlink(dangling));
  // The link's relative target is taken from the link's own directory, so the new file appears
  // beside it.
  EXPECT_EQ(testing::ReadFile(dir.path() / "target.json"), "made");
}

TEST(RewriteFileTest, RefusesDirectoriesAndLinkLoops) {
  testing::TempDir dir;
  stdfs::create_directories(dir.path() / "settings.json");
  auto s = RewriteFile(dir.path() / "settings.json", Put("x"));
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Message().find("is a directory"), std::string::npos) << s.error().Message();

  // a leads to b and b back to a, so following them never reaches a file.
  stdfs::create_symlink("b", dir.path() / "a");
  stdfs::create_symlink("a", dir.path() / "b");
  s = RewriteFile(dir.path() / "a", Put("x"));
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().Message().find("too many levels of symbolic links"), std::string::npos);
  // is_symlink looks at the link itself without following it, so it works on a loop too.
  EXPECT_TRUE(stdfs::is_symlink(dir.path() / "a"));
  EXPECT_TRUE(stdfs::is_symlink(dir.path() / "b"));
}

TEST(RewriteFileTest, ReadsAndMergesAgainWhenTheFileChangesMeanwhile) {
  testing::TempDir dir;
  const auto file = dir.Write("settings.json", "user");
  int calls = 0;
  // The second call is the first under the lock; an editor saves the file
  // while it runs, between the reading and the rename.
  auto append = [&](std::optional<std::string_view> current) -> Result<std::string> {
    if (++calls == 2) {
      // The temporary stream closes at the end of this statement, so the new content is in the
      // file before the edit returns.
      std::ofstream(file, std::ios::trunc) << "user, saved meanwhile";
    }
    // This uses the text handed in, so the second call still returns "user+orvo", which must not
    // reach the file.
    return std::string(current.value_or("")) + "+orvo";
  };
  ASSERT_TRUE(RewriteFile(file, append));
  // The third call gets "user, saved meanwhile" and adds its suffix to that; the saved text and
  // the edit both survive.
  EXPECT_EQ(testing::ReadFile(file), "user, saved meanwhile+orvo");
  EXPECT_EQ(calls, 3);

  // A file that never holds still is left as the last change made it.
  auto restless = [&](std::optional<std::string_view> current) -> Result<std::string> {
    // Every call changes the file again, so no attempt can end with the content it began with.
    std::ofstream(file, std::ios::app) << ".";
    return std::string(current.value_or("")) + "+orvo";
  };
  const auto s = RewriteFile(file, restless);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(),
            file.string() + " kept changing while it was being rewritten; it was left as it is");
  // The file already ends in one "+orvo" from the first half of the test. The first call here
  // returns that text with a second one, so finding the pair would mean that this result had been
  // written.
  EXPECT_EQ(testing::ReadFile(file).find("+orvo+orvo"), std::string::npos);
}

TEST(RewriteFileTest, RefusesWhatIsNotARegularWritableFileNamingIt) {
  testing::TempDir dir;
  const auto null_link = dir.path() / "settings.json";
  stdfs::create_symlink("/dev/null", null_link);
  auto s = RewriteFile(null_link, Put("x"));
  ASSERT_FALSE(s);
  // The message names the path the caller gave and, in brackets, where the link leads.
  EXPECT_EQ(s.error().Message(), null_link.string() + " (a link to /dev/null) is not a regular file");
  EXPECT_TRUE(stdfs::is_symlink(null_link));
  // Had the device been replaced by a rename, which root could do, it would now be a regular file.
  EXPECT_TRUE(stdfs::is_character_file("/dev/null"));

  const auto fifo = dir.path() / "fifo.json";
  // Opening a FIFO to read normally waits for a writer, so a rewrite that opened it before
  // checking its type could hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  s = RewriteFile(fifo, Put("x"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), fifo.string() + " is not a regular file");

  const auto frozen = dir.Write("frozen.json", "keep");
  ::chmod(frozen.c_str(), 0444);
  s = RewriteFile(frozen, Put("x"));
  ASSERT_FALSE(s);
  // A rename needs write permission on the directory only, so a 0444 file could be replaced
  // without an error; the refusal has to come from an explicit check. This test is not skipped for
  // root, whom the mode bits would not stop either.
  EXPECT_EQ(s.error().Message(), frozen.string() + " is read-only");
  EXPECT_EQ(testing::ReadFile(frozen), "keep");
  // Nothing was made beside them.
  EXPECT_FALSE(stdfs::exists(dir.path() / ".frozen.json.lck"));
}

TEST(RewriteFileTest, KeepsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  testing::TempDir dir;
  const auto file = dir.Write("settings.json", "{}");
  // The numeric ids need no matching accounts on the machine.
  ASSERT_EQ(::chown(file.c_str(), 4242, 4343), 0);
  ::chmod(file.c_str(), 0600);
  ASSERT_TRUE(RewriteFile(file, Put("{\"a\": 1}")));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // A file newly made by root would belong to root, so these ids are there only if the rewrite
  // carried them over.
  EXPECT_EQ(st.st_uid, 4242u);
  EXPECT_EQ(st.st_gid, 4343u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(testing::ReadFile(file), "{\"a\": 1}");
}

TEST(RewriteFilesTest, EveryFileIsCheckedBeforeAnyIsWritten) {
  testing::TempDir dir;
  const auto first = dir.Write("a/first.json", "one");
  const auto second = dir.Write("b/second.json", "two");
  ::chmod(second.c_str(), 0444);
  // The last member is a label, which comes before the error message of its own edit.
  const FileEdit edits[] = {{first, Put("ONE"), {}, "first"}, {second, Put("TWO"), {}, "second"}};
  auto s = RewriteFiles(edits);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "second: " + second.string() + " is read-only");
  // The first edit could have been made, and it comes first in the list, yet the refusal of the
  // second keeps it from being written.
  EXPECT_EQ(testing::ReadFile(first), "one");

  // An edit that fails leaves the others' files as they were too, and no
  // directory or lock file is made for a file not there yet.
  ::chmod(second.c_str(), 0644);
  auto refuse = [](std::optional<std::string_view>) -> Result<std::string> {
    return Fail("cannot");
  };
  const auto fresh = dir.path() / "c/fresh.json";
  const FileEdit more[] = {{fresh, Put("new")}, {first, Put("ONE")}, {second, refuse, {}, "second"}};
  s = RewriteFiles(more);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "second: cannot");
  EXPECT_EQ(testing::ReadFile(first), "one");
  EXPECT_FALSE(stdfs::exists(fresh.parent_path()));

  // Two names of one file: both edits are made to it, in order.
  stdfs::create_symlink(first, dir.path() / "alias.json");
  auto add = [](std::string_view what) -> Edit {
    // The view is copied into a string that the edit owns, so the edit doesn't depend on the
    // caller's text.
    return [what = std::string(what)](std::optional<std::string_view> current) -> Result<std::string> {
      return std::string(current.value_or("")) + what;
    };
  };
  const FileEdit both[] = {{first, add("+1")}, {dir.path() / "alias.json", add("+2")}};
  ASSERT_TRUE(RewriteFiles(both));
  // The second edit gets the result of the first, "one+1", rather than the content on disk.
  EXPECT_EQ(testing::ReadFile(first), "one+1+2");
  // The lock file sits beside the file; no temporary file is left.
  EXPECT_TRUE(stdfs::exists(dir.path() / "a/.first.json.lck"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(dir.path() / "a")) ++entries;
  // These are first.json and its lock file; alias.json lies one directory up and isn't counted.
  EXPECT_EQ(entries, 2u);
}

TEST(RewriteFileTest, ConcurrentWritersKeepEveryChange) {
  testing::TempDir dir;
  const auto file = dir.Write("list.txt", "");
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The number is captured by value because the loop goes on changing i. The path can be a
    // reference, since all threads are joined before it goes away.
    threads.emplace_back([&file, i] {
      auto add = [i](std::optional<std::string_view> current) -> Result<std::string> {
        return std::string(current.value_or("")) + std::to_string(i) + "\n";
      };
      EXPECT_TRUE(RewriteFile(file, add));
    });
  }
  for (auto& t : threads) t.join();
  const std::string text = testing::ReadFile(file);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_NE(text.find(std::to_string(i) + "\n"), std::string::npos) << text;
  }
  // Each thread adds one digit and a newline, so 8 threads make 16 bytes. With every line found
  // above, this size rules out a line written twice.
  EXPECT_EQ(text.size(), 2u * kThreads);
}

}  // namespace
}  // namespace orvo::fs
