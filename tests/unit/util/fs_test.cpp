#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include <mutex>
#include <thread>
#include <vector>

#include "support/run.hpp"
#include "util/fs.hpp"

namespace orvo::fs {
namespace {

TEST(FsTest, AtomicWriteCreatesParentsAndSetsMode) {
  testing::TempDir dir;
  auto target = dir.path() / "a" / "b" / "file.json";
  ASSERT_TRUE(WriteFileAtomic(target, "one", 0644));
  EXPECT_EQ(testing::ReadFile(target), "one");
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(target.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  ASSERT_TRUE(WriteFileAtomic(target, "two", 0600));
  EXPECT_EQ(testing::ReadFile(target), "two");
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(target.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

// The swapping commit replaces a file in place or makes a new one, sets the
// mode, leaves nothing beside it, and refuses a directory in the way as a
// rename does. Bytes written before may be overwritten in place.
TEST(FsTest, CommitSwapReplacesLikeARename) {
  testing::TempDir dir;
  const auto target = dir.path() / "cache.json";
  auto write = [&](std::string_view text, mode_t mode) -> Result<FileIdentity> {
    auto file = AtomicFile::Create(target, mode);
    if (!file) return Fail(file.error());
    if (auto s = file->Write("....."); !s) return Fail(s.error());
    if (auto s = file->Write(text); !s) return Fail(s.error());
    if (auto s = file->WriteAt(0, "head:"); !s) return Fail(s.error());
    return file->CommitSwap();
  };
  const auto placed = write("one", 0644);
  ASSERT_TRUE(placed);
  EXPECT_EQ(testing::ReadFile(target), "head:one");
  // The identity returned is that of the file in place, change time and all.
  EXPECT_EQ(*placed, *Identify(target));
  const auto first = Identify(target);
  ASSERT_TRUE(write("two", 0600));
  EXPECT_EQ(testing::ReadFile(target), "head:two");
  EXPECT_NE(Identify(target)->inode, first->inode);
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);

  std::filesystem::remove(target);
  std::filesystem::create_directory(target);
  EXPECT_FALSE(write("three", 0644));
  EXPECT_TRUE(std::filesystem::is_directory(target));
  entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(FsTest, FailedWriteLeavesOldFileWhole) {
  testing::TempDir dir;
  auto target = dir.path() / "keep.txt";
  ASSERT_TRUE(WriteFileAtomic(target, "original"));
  // A directory where the file's parent should be makes the write fail.
  auto blocked = dir.path() / "keep.txt" / "child";
  auto s = WriteFileAtomic(blocked, "x");
  EXPECT_FALSE(s);
  EXPECT_EQ(testing::ReadFile(target), "original");
}

TEST(FsTest, ReadMissingFileIsNotFound) {
  testing::TempDir dir;
  auto r = ReadFile(dir.path() / "nope");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrorKind::NotFound));
  EXPECT_NE(r.error().Message().find("nope"), std::string::npos);
}

TEST(FsTest, ReadsOnlyRegularFilesUpToTheirCap) {
  testing::TempDir dir;
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const auto zero = dir.path() / "zero";
  std::filesystem::create_symlink("/dev/zero", zero);
  std::filesystem::create_directories(dir.path() / "dir");
  for (const auto& path : {fifo, zero, dir.path() / "dir"}) {
    SCOPED_TRACE(path);
    auto r = ReadFile(path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "read " + path.string() + ": not a regular file");
    auto mapped = MappedFile::Open(path);
    ASSERT_FALSE(mapped);
    EXPECT_EQ(mapped.error().Message(), "read " + path.string() + ": not a regular file");
  }
  const auto big = dir.Write("big", std::string(100, 'x'));
  EXPECT_EQ(ReadFile(big, 100).value_or(""), std::string(100, 'x'));
  auto r = ReadFile(big, 99);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "read " + big.string() + ": larger than 99 bytes");
  r = ReadNamedInput(zero, 1 << 20);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "read " + zero.string() + ": not a regular file");
}

// Names of the entries of a directory.
std::set<std::string> Entries(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

TEST(FsTest, LongestFileNameIsWritable) {
  testing::TempDir dir;
  const std::string name(255, 'n');
  ASSERT_TRUE(WriteFileAtomic(dir.path() / name, "content"));
  EXPECT_EQ(testing::ReadFile(dir.path() / name), "content");

  auto file = AtomicFile::Create(dir.path() / "sub" / name);
  ASSERT_TRUE(file) << file.error().Message();
  ASSERT_TRUE(file->Write("pieces"));
  ASSERT_TRUE(file->Commit());
  EXPECT_EQ(testing::ReadFile(dir.path() / "sub" / name), "pieces");
  EXPECT_EQ(Entries(dir.path() / "sub"), std::set<std::string>{name});
}

// Bytes given back read as zeros, through a mapping made before too; only
// whole pages go, and what follows them stays as written.
TEST(FsTest, DiscardedLeadingPagesReadAsZeros) {
  testing::TempDir dir;
  auto file = AtomicFile::Create(dir.path() / "body");
  ASSERT_TRUE(file);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::string data(3 * page + 10, 'x');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(file->Write(data));
  auto mapped = file->MapGrowing(data.size());
  ASSERT_TRUE(mapped);
  auto text = mapped->Extend(data.size());
  ASSERT_TRUE(text);
  file->Discard(page + page / 2);  // one whole page
  file->Discard(page / 2);         // behind what is gone already: nothing
  std::string want = data;
  std::fill_n(want.begin(), page, '\0');
  EXPECT_EQ(*text, want);
  file->Discard(data.size());  // the last page is not whole: it stays
  std::fill_n(want.begin(), 3 * page, '\0');
  EXPECT_EQ(*text, want);
}

// A file mapped while it is written: what Extend maps shows what was written
// since, the page mapped half written included; never more than the capacity.
TEST(FsTest, GrowingMapShowsWhatIsWrittenSince) {
  testing::TempDir dir;
  auto file = AtomicFile::Create(dir.path() / "body");
  ASSERT_TRUE(file);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  auto mapped = file->MapGrowing(3 * page);
  ASSERT_TRUE(mapped);
  std::string written;
  for (std::size_t piece : {page / 2, page, page + page / 2}) {
    const std::string more(piece, static_cast<char>('a' + written.size() % 26));
    ASSERT_TRUE(file->Write(more));
    written += more;
    auto text = mapped->Extend(written.size());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, written);
  }
  EXPECT_FALSE(mapped->Extend(3 * page + 1));
}

TEST(FsTest, WritersRemoveOnlyTheirOwnStaleTemporaryFiles) {
  testing::TempDir dir;
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(11);
  struct Entry {
    const char* name;
    bool old;
    bool stays;
  };
  const Entry entries[] = {
      {".orvo-tmp-a1B2c3", true, false},   // left by a killed writer
      {".orvo-tmp-Zz9999", false, true},   // another writer may still be at work
      {".orvo-tmp-a1B2c", true, true},     // too short
      {".orvo-tmp-a1B2c34", true, true},   // too long
      {".orvo-tmp-a1-2c3", true, true},    // not a letter or digit
      {".orvo-tmpXa1B2c3", true, true},
      {"orvo-tmp-a1B2c3", true, true},
      {"notes.orvo-tmp-a1B2c3", true, true},
  };
  for (const auto& e : entries) {
    auto path = dir.Write(e.name, "x");
    if (e.old) std::filesystem::last_write_time(path, old);
  }
  // A directory of the same form is never a temporary file of ours.
  std::filesystem::create_directory(dir.path() / ".orvo-tmp-dir000");
  std::filesystem::last_write_time(dir.path() / ".orvo-tmp-dir000", old);

  ASSERT_TRUE(WriteFileAtomic(dir.path() / "target", "data"));

  std::set<std::string> want{"target", ".orvo-tmp-dir000"};
  for (const auto& e : entries) {
    if (e.stays) want.insert(e.name);
  }
  EXPECT_EQ(Entries(dir.path()), want);
}

// A second holder waits until the first lets go; the lock file, created
// 0644, stays in place.
// A file named on the command line: a device or pipe there is written, never
// replaced (replacing /dev/null with a regular file would break every other
// program); a link keeps pointing at its file, which keeps its mode.
TEST(FsTest, NamedOutputWritesThroughWhatIsThere) {
  testing::TempDir dir;
  const auto fifo = dir.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] { got = testing::ReadFile(fifo); });
  ASSERT_TRUE(fs::WriteNamedOutput(fifo, "through the pipe"));
  reader.join();
  EXPECT_EQ(got, "through the pipe");
  struct stat st{};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  const auto real = dir.Write("real.sarif", "old");
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  std::filesystem::create_symlink("real.sarif", dir.path() / "link.sarif");
  ASSERT_TRUE(fs::WriteNamedOutput(dir.path() / "link.sarif", "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.sarif"));
  EXPECT_EQ(testing::ReadFile(real), "new");
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(fs::WriteNamedOutput(dir.path() / "sub/new.sarif", "fresh"));
  EXPECT_EQ(testing::ReadFile(dir.path() / "sub/new.sarif"), "fresh");
  EXPECT_FALSE(fs::WriteNamedOutput(dir.path() / "sub", "x"));
}

TEST(FsTest, FileLockExcludesOtherHolders) {
  testing::TempDir dir;
  const auto path = dir.path() / "x.lck";
  std::vector<std::string> order;
  std::mutex mu;
  std::thread second;
  {
    auto first = FileLock::Acquire(path);
    ASSERT_TRUE(first.has_value()) << first.error().Message();
    second = std::thread([&] {
      auto lock = FileLock::Acquire(path);
      EXPECT_TRUE(lock.has_value());
      std::lock_guard g(mu);
      order.push_back("second");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard g(mu);
    order.push_back("first released");
  }
  second.join();
  EXPECT_EQ(order, (std::vector<std::string>{"first released", "second"}));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_size, 0);

  auto missing = FileLock::Acquire(dir.path() / "no-such-dir" / "x.lck");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().Message().find("no-such-dir/x.lck"), std::string::npos);
}

}  // namespace
}  // namespace orvo::fs
