/*
 * Tests the downloaders and FetchAll against a recording fake, so nothing goes over the network. A
 * FakeClients object is handed to NewDownloader or NewPlatformDownloader; the fetches the
 * downloader makes land in its log, and the tests compare that log and the returned content with
 * what they expect. The fake answers from the path alone, so wrong owner, repository or branch
 * values show up in the log and not in the content. Only the DownloadFile test writes to disk,
 * inside a temporary directory.
 */
#include "install/downloader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/run.hpp"

namespace orvo::install {
namespace {

// Records every fetch; serves "content of <path>", or an error for "missing".
class FakeClients : public github::GitHubFileClient, public platform::PlatformFileClient {
 public:
  // The two overloads differ in their number of strings, four here and three below, so one object
  // can stand in for either client and keep a single ordered log.
  Result<std::string> FetchFile(const Context&, const std::string& owner, const std::string& repo,
                                const std::string& branch, const std::string& path) override {
    // Logged before the answer is chosen, so that a failed fetch leaves a record too.
    calls.push_back(owner + "|" + repo + "|" + branch + "|" + path);
    return answer(path);
  }
  Result<std::string> FetchFile(const Context&, const std::string& repo_id,
                                const std::string& path, const std::string& ref) override {
    calls.push_back(repo_id + "|" + path + "|" + ref);
    return answer(path);
  }
  // Filled without a lock, so one object must not be used by two threads at once.
  std::vector<std::string> calls;

 private:
  static Result<std::string> answer(const std::string& path) {
    if (path == "missing") return Fail("failed to fetch file: status 404, body: 404: Not Found");
    return "content of " + path;
  }
};

TEST(DownloaderTest, ContentComesFromTheClientWithTheSourceCoordinates) {
  auto fake = std::make_shared<FakeClients>();
  auto gh = NewDownloader(fake, "acme", "kit", "dev");
  auto pf = NewPlatformDownloader(fake, "acme/tools", "v1");
  auto ctx = Context::Background();
  EXPECT_EQ(gh->DownloadFileContent(ctx, "skills/a.md").value(), "content of skills/a.md");
  EXPECT_EQ(pf->DownloadFileContent(ctx, ".cursor/b.md").value(), "content of .cursor/b.md");
  // The client's error comes back unchanged.
  EXPECT_EQ(gh->DownloadFileContent(ctx, "missing").error().Message(),
            "failed to fetch file: status 404, body: 404: Not Found");
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"acme|kit|dev|skills/a.md",
                                                   "acme/tools|.cursor/b.md|v1",
                                                   "acme|kit|dev|missing"}));
}

// FetchAll hands back each path's content or error at the path's place,
// fetches each path once, and uses no client on two threads: the extra
// ones are made through the factory, at most jobs - 1 of them. Without a
// factory, or with one job, the downloader's own client fetches everything
// in the order given.
TEST(DownloaderTest, FetchAllKeepsThePathsOrder) {
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i) paths.push_back("f" + std::to_string(i));
  // Puts the failing path at index 5 of 13, between f4 and f5, so that an error which shifted or
  // cut off the later results would be noticed.
  paths.insert(paths.begin() + 5, "missing");
  struct Case {
    int jobs;
    bool factory;
    std::size_t maxMade;  // clients made beyond the first
  };
  // With 13 paths, 4 jobs allow 4 - 1 = 3 extra clients. For 64 jobs the number of paths is the
  // tighter bound: 13 - 1 = 12.
  for (const Case& c : {Case{4, true, 3}, Case{4, false, 0}, Case{1, true, 0},
                        Case{64, true, 12}}) {
    SCOPED_TRACE(::testing::Message() << "jobs " << c.jobs << ", factory " << c.factory);
    auto first = std::make_shared<FakeClients>();
    std::vector<std::shared_ptr<FakeClients>> made;  // filled on the calling thread
    std::function<std::shared_ptr<github::GitHubFileClient>()> factory;
    if (c.factory) {
      // The vector is changed through a reference and without a lock, which holds only as long as
      // FetchAll calls the factory on the calling thread.
      factory = [&made] {
        made.push_back(std::make_shared<FakeClients>());
        return made.back();
      };
    }
    auto d = NewDownloader(first, "o", "r", "main", factory);
    auto got = FetchAll(Context::Background(), *d, paths, c.jobs);
    ASSERT_EQ(got.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (paths[i] == "missing") {
        EXPECT_EQ(got[i].error().Message(),
                  "failed to fetch file: status 404, body: 404: Not Found");
      } else {
        EXPECT_EQ(got[i].value(), "content of " + paths[i]);
      }
    }
    EXPECT_LE(made.size(), c.maxMade);
    // Which client gets which path is not fixed, so the logs are merged without order; a multiset
    // still counts a path fetched twice as two entries and fails the comparison.
    std::multiset<std::string> fetched(first->calls.begin(), first->calls.end());
    for (const auto& m : made) fetched.insert(m->calls.begin(), m->calls.end());
    std::multiset<std::string> expected;
    for (const auto& p : paths) expected.insert("o|r|main|" + p);
    EXPECT_EQ(fetched, expected);
    // Without extra clients the first one's log holds every fetch, so its order can be checked as
    // well.
    if (made.empty()) {
      std::vector<std::string> inOrder;
      for (const auto& p : paths) inOrder.push_back("o|r|main|" + p);
      EXPECT_EQ(first->calls, inOrder);
    }
  }
}

TEST(DownloaderTest, DownloadFile) {
  testing::TempDir dir;
  auto fake = std::make_shared<FakeClients>();
  auto d = NewDownloader(fake, "o", "r", "main");
  auto ctx = Context::Background();
  const auto existing = dir.Write("exists.md", "old");
  struct Case {
    const char* name;
    std::string path;
    std::filesystem::path dest;
    std::string error;  // "" for success
  };
  // The first two cases are refused for their arguments; the third shows the client's message kept
  // whole behind a prefix that names the path.
  const Case cases[] = {
      {"empty path", "", dir.path() / "x.md",
       "validation error [file path]: file path cannot be empty"},
      {"destination exists", "a.md", existing,
       "install error [" + existing.string() + "]: file already exists"},
      {"fetch fails", "missing", dir.path() / "y.md",
       "failed to download file missing: failed to fetch file: status 404, body: 404: Not Found"},
      {"written with parents", "a.md", dir.path() / "new/dir/a.md", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = d->DownloadFile(ctx, c.path, c.dest, {});
    if (!c.error.empty()) {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    EXPECT_EQ(testing::ReadFile(c.dest), "content of a.md");
    struct stat st{};
    ASSERT_EQ(::stat(c.dest.c_str(), &st), 0);
    // st_mode also carries the file type, so only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
  // Checked after all cases: a refused or failed download must keep the old content and leave no
  // file at its destination.
  EXPECT_EQ(testing::ReadFile(existing), "old");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.md"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "y.md"));
}

}  // namespace
}  // namespace orvo::install
