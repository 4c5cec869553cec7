// Installs that fetch several files at once (--jobs): what they print and
// write is what a run fetching one file after another prints and writes.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "install/integrity.hpp"
#include "standin.hpp"
#include "support/run.hpp"
#include "test_server.hpp"
#include "util/fs.hpp"

namespace orvo::testing {
namespace {

namespace stdfs = std::filesystem;

// Every file and link below dir, relative to it, with its content (a link:
// "-> target"); the times orvo.lock records read "T", since two runs may
// fall in different seconds.
std::map<std::string, std::string> treeOf(const stdfs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    const std::string rel = e.path().lexically_relative(dir).string();
    if (e.is_symlink()) {
      out[rel] = "-> " + stdfs::read_symlink(e.path()).string();
    } else if (!e.is_directory()) {
      out[rel] = ReadFile(e.path());
    }
  }
  if (auto lock = out.find("orvo.lock"); lock != out.end()) {
    static const std::regex kTimes("\"(installedAt|generated)\": \"[^\"]*\"");
    lock->second = std::regex_replace(lock->second, kTimes, "\"$1\": \"T\"");
  }
  return out;
}

std::string sha512(std::string_view data) {
  return install::NewIntegrityVerifier()->ComputeHash(data);
}

// What the stand-in's data may get wrong.
struct Faults {
  std::string missing;   // a file of the catalog the repository does not have
  std::string tampered;  // a file whose content differs from its digest
};

// A platform repository acme/bulk of 10 skills (3 files each), 6 rules and
// 4 commands: 40 files.
void writeBulkRepository(const TempDir& data, const Faults& faults = {}) {
  const stdfs::path repo = "platform/repositories/acme/bulk";
  std::map<std::string, std::vector<std::string>> lists;  // list -> resource objects
  auto add = [&](const std::string& list, const std::string& name, const std::string& path,
                 const std::vector<std::string>& files) {
    std::vector<std::string> quoted;
    std::vector<std::string> integrity;
    for (const auto& f : files) {
      const std::string content = fmt::format("# {}\n\ncontent of {}\n", name, f);
      quoted.push_back(fmt::format("\"{}\"", f));
      integrity.push_back(fmt::format("\"{}\": {{\"sha512\": \"{}\"}}", f, sha512(content)));
      if (f == faults.missing) continue;
      data.Write(repo / "files" / f, f == faults.tampered ? content + "changed\n" : content);
    }
    lists[list].push_back(fmt::format(
        R"({{"name": "{}", "path": "{}", "description": "d", "version": "1.0.0", "files": [{}],
            "metadata": {{"integrity": {{{}}}}}}})",
        name, path, fmt::join(quoted, ", "), fmt::join(integrity, ", ")));
  };
  for (int i = 0; i < 10; ++i) {
    const std::string name = fmt::format("skill-{}", i);
    const std::string dir = ".cursor/skills/" + name;
    add("skills", name, dir, {dir + "/SKILL.md", dir + "/notes.md", dir + "/ref/usage.md"});
  }
  for (int i = 0; i < 6; ++i) {
    const std::string f = fmt::format("rules/rule-{}.mdc", i);
    add("rules", fmt::format("rule-{}", i), f, {f});
  }
  for (int i = 0; i < 4; ++i) {
    const std::string f = fmt::format("commands/cmd-{}.md", i);
    add("commands", fmt::format("cmd-{}", i), f, {f});
  }
  std::vector<std::string> parts;
  for (const auto& [list, items] : lists) {
    parts.push_back(fmt::format("\"{}\": [{}]", list, fmt::join(items, ",\n")));
  }
  data.Write(repo / "catalog.json", fmt::format("{{{}}}", fmt::join(parts, ",\n")));
}

class InstallJobsTest : public ::testing::Test {
 protected:
  void serve() {
    auto s = standin::StandIn::Open({.DataDir = data_.path(), .ApiKey = {}, .CatalogFile = {}});
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    s->InstallOn(server_);
    ASSERT_TRUE(server_.Start().has_value());
  }

  // One run from root/proj, which holds an empty orvo.lock to be kept up to
  // date.
  RunResult installIn(const TempDir& root, std::vector<std::string> args) {
    const stdfs::path project = root.path() / "proj";
    EXPECT_TRUE(fs::WriteFileAtomic(project / "orvo.lock", "{}").has_value());
    args.insert(args.begin(), "install");
    const std::string base = server_.Port() > 0 ? server_.BaseUrl() : "http://127.0.0.1:9";
    return RunOrvo(args, {.home = home_.path(),
                          .cwd = project,
                          .env = {{"ORVO_API_BASE", base},
                                  {"ORVO_GITHUB_API_BASE", base},
                                  {"ORVO_GITHUB_RAW_BASE", base}}});
  }

  // The same install with --jobs 1 and --jobs 8, each into a project of its
  // own: the same status, output and tree, byte for byte. Returns the run
  // with 8 and its project.
  std::pair<RunResult, std::map<std::string, std::string>> sameAsOneByOne(
      const std::vector<std::string>& args) {
    TempDir one;
    TempDir eight;
    auto withJobs = [&](const TempDir& root, const char* jobs) {
      std::vector<std::string> a = args;
      a.insert(a.end(), {"--jobs", jobs});
      return installIn(root, a);
    };
    const RunResult r1 = withJobs(one, "1");
    const std::size_t requests1 = server_.Requests().size();
    server_.ClearRequests();
    const RunResult r8 = withJobs(eight, "8");
    EXPECT_EQ(r8.status, r1.status);
    EXPECT_EQ(r8.out, r1.out);
    EXPECT_EQ(r8.err, r1.err);
    auto tree8 = treeOf(eight.path() / "proj");
    EXPECT_EQ(tree8, treeOf(one.path() / "proj"));
    EXPECT_EQ(server_.Requests().size(), requests1);  // each file fetched once
    return {r8, std::move(tree8)};
  }

  TempDir home_;
  TempDir data_;
  standin::TestServer server_;
};

TEST_F(InstallJobsTest, ManyFilesAtOnceGiveTheOneByOneResult) {
  writeBulkRepository(data_);
  serve();
  auto [r, tree] = sameAsOneByOne({"acme/bulk", "--platform", "cursor", "--platform", "codex"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("\u2713 Installed resources from platform:acme/bulk\n"
                                "\u2713 Installed 40 file(s)\n"))
      << r.out;
  EXPECT_EQ(tree.at(".cursor/skills/skill-7/ref/usage.md"),
            "# skill-7\n\ncontent of .cursor/skills/skill-7/ref/usage.md\n");
  EXPECT_EQ(tree.at(".agents/skills/skill-7/ref/usage.md"),
            tree.at(".cursor/skills/skill-7/ref/usage.md"));
  EXPECT_NE(tree.at("orvo.lock").find("cmd-3"), std::string::npos);
}

// On a terminal the install says how many files it has fetched, on one line
// taken away before the result; -q shows none, and a pipe never gets it.
TEST_F(InstallJobsTest, ProgressShowsOnATerminalOnly) {
  std::string script;
  for (const char* p : {"/usr/bin/script", "/bin/script"}) {
    if (script.empty() && stdfs::exists(p)) script = p;
  }
  if (script.empty()) GTEST_SKIP() << "no script(1) to give orvo a terminal";
  writeBulkRepository(data_);
  serve();
  const std::string base = server_.BaseUrl();
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "-q" : "a terminal");
    TempDir root;
    const stdfs::path project = root.path() / "proj";
    ASSERT_TRUE(fs::CreateDirs(project).has_value());
    auto r = testing::Run(
        script,
        {"-qec", "'" + OrvoBinary() + "' install acme/bulk" + (quiet ? " -q" : ""), "/dev/null"},
        {.home = home_.path(),
         .cwd = project,
         .env = {{"ORVO_API_BASE", base},
                 {"ORVO_GITHUB_API_BASE", base},
                 {"ORVO_GITHUB_RAW_BASE", base},
                 {"TERM", "xterm"}}});
    const std::size_t result = r.out.find("\u2713 Installed 40 file(s)");
    if (result == std::string::npos) GTEST_SKIP() << "no terminal from script(1): " << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    const std::size_t shown = r.out.find("\rDownloading files: ");
    EXPECT_EQ(shown != std::string::npos, !quiet) << r.out;
    if (!quiet) {
      EXPECT_NE(r.out.find(" of 40, "), std::string::npos) << r.out;
      const std::size_t cleared = r.out.rfind("\r\x1b[K", result);
      ASSERT_NE(cleared, std::string::npos) << r.out;
      EXPECT_LT(r.out.rfind("Downloading", result), cleared) << r.out;
    }
  }
  TempDir piped;
  auto r = installIn(piped, {"acme/bulk"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("Downloading"), std::string::npos) << r.err;
}

TEST_F(InstallJobsTest, AFailingFileStopsNoOtherAndReadsAsOneByOne) {
  const Faults faults{.missing = ".cursor/skills/skill-3/notes.md", .tampered = "rules/rule-2.mdc"};
  writeBulkRepository(data_, faults);
  serve();
  auto [r, tree] = sameAsOneByOne({"acme/bulk"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\u2713 Installed 38 file(s)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\u2717 Failed 2 file(s)\n"
                       "  - skill-3:.cursor/skills/skill-3/notes.md: failed to download "
                       ".cursor/skills/skill-3/notes.md: "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  - rule-2:rules/rule-2.mdc: integrity verification failed for "
                       "rules/rule-2.mdc: "),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(tree.contains(".cursor/skills/skill-3/notes.md"));
  EXPECT_FALSE(tree.contains(".cursor/rules/rule-2.mdc"));
  EXPECT_TRUE(tree.contains(".cursor/skills/skill-3/SKILL.md"));
  EXPECT_TRUE(tree.contains(".cursor/rules/rule-3.mdc"));
  // Resources with a failed file are not pinned; the others are.
  EXPECT_EQ(tree.at("orvo.lock").find("\"rule-2\""), std::string::npos);
  EXPECT_NE(tree.at("orvo.lock").find("\"rule-1\""), std::string::npos);
  for (const auto& [path, content] : tree) {
    EXPECT_EQ(path.find(".orvo-tmp-"), std::string::npos) << path;
  }
}

TEST_F(InstallJobsTest, BadJobValuesAreUsageErrors) {
  writeBulkRepository(data_);
  serve();
  struct Case {
    std::vector<std::string> flag;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"--jobs", "0"}, "--jobs must be between 1 and 64"},
      {{"--jobs", "-1"}, "--jobs must be between 1 and 64"},
      {{"--jobs=65"}, "--jobs must be between 1 and 64"},
      {{"--jobs", "100000"}, "--jobs must be between 1 and 64"},
      {{"--jobs", "eight"}, "invalid argument \"eight\" for \"--jobs\" flag: not an integer"},
      {{"--jobs=2.5"}, "invalid argument \"2.5\" for \"--jobs\" flag: not an integer"},
      {{"--jobs="}, "invalid argument \"\" for \"--jobs\" flag: not an integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flag));
    TempDir root;
    std::vector<std::string> args = {"acme/bulk"};
    args.insert(args.end(), c.flag.begin(), c.flag.end());
    server_.ClearRequests();
    auto r = installIn(root, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error + "\nUsage:\n  orvo install [resource...]"))
        << r.err;
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_EQ(treeOf(root.path() / "proj"), (std::map<std::string, std::string>{{"orvo.lock", "{}"}}));
  }
  // Both spellings of a good value.
  for (const auto& flag : {std::vector<std::string>{"--jobs=64"}, {"--jobs", "1"}}) {
    TempDir root;
    std::vector<std::string> args = {"acme/bulk", "--dry-run"};
    args.insert(args.end(), flag.begin(), flag.end());
    auto r = installIn(root, args);
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

// With --jobs 3, three files are in flight at once, each over a connection
// of its own that then serves that thread's later files.
TEST_F(InstallJobsTest, FilesTravelAtOnceOverReusedConnections) {
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  std::set<int> ports;
  server_.Get(R"(/api/v1/repositories/acme/six/catalog)",
              [](const httplib::Request&, httplib::Response& res) {
                res.set_content(R"({"skills": [{"name": "six", "path": "six",
                    "description": "d", "files": ["six/1.md", "six/2.md", "six/3.md",
                    "six/4.md", "six/5.md", "six/6.md"]}]})",
                                "application/json");
              });
  server_.Get(R"(/api/v1/repositories/acme/six/git/file)",
              [&](const httplib::Request& req, httplib::Response& res) {
                std::unique_lock lock(mu);
                ports.insert(req.remote_port);
                // The first three answers wait until all three have been asked
                // for (a run that asks one by one would get 504s).
                if (++arrived <= 3) {
                  cv.notify_all();
                  if (!cv.wait_for(lock, standin::TestServer::kNeverAnswersLimit,
                                   [&] { return arrived >= 3; })) {
                    res.status = 504;
                    return;
                  }
                }
                res.set_content(R"({"data": {"content": "text"}})", "application/json");
              });
  ASSERT_TRUE(server_.Start().has_value());
  TempDir root;
  auto r = installIn(root, {"acme/six", "--jobs", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("\u2713 Installed resources from platform:acme/six\n"
                                "\u2713 Installed 6 file(s)\n"))
      << r.out;
  std::lock_guard lock(mu);
  EXPECT_EQ(arrived, 6);
  EXPECT_EQ(ports.size(), 3u);
}

// A run ended by a signal while its files are in flight leaves no partial
// and no temporary file: every file there is whole.
TEST_F(InstallJobsTest, EndedWhileFetchingLeavesNoPartialFile) {
  TempDir root;
  const stdfs::path mark = root.path() / "all-asked";
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  bool release = false;
  server_.Get(R"(/api/v1/repositories/acme/six/catalog)",
              [](const httplib::Request&, httplib::Response& res) {
                res.set_content(R"({"skills": [{"name": "six", "path": "six",
                    "description": "d", "files": ["six/1.md", "six/2.md", "six/3.md",
                    "six/4.md", "six/5.md", "six/6.md"]}]})",
                                "application/json");
              });
  server_.Get(R"(/api/v1/repositories/acme/six/git/file)",
              [&](const httplib::Request& req, httplib::Response& res) {
                std::unique_lock lock(mu);
                if (++arrived == 6) EXPECT_TRUE(fs::WriteFileAtomic(mark, "").has_value());
                // The last file is held until the run has ended.
                if (req.get_param_value("path") == "six/6.md") {
                  cv.wait_for(lock, standin::TestServer::kNeverAnswersLimit, [&] { return release; });
                }
                res.set_content(R"({"data": {"content": "text"}})", "application/json");
              });
  ASSERT_TRUE(server_.Start().has_value());
  const stdfs::path project = root.path() / "proj";
  stdfs::create_directories(project);
  // SIGTERM: a shell's background job ignores SIGINT; orvo treats both alike.
  auto r = testing::Run("/bin/sh",
               {"-c", "\"$0\" install acme/six --jobs 8 & pid=$!\n"
                      "while [ ! -e \"$1\" ]; do sleep 0.01; done\n"
                      "kill -TERM $pid; wait $pid; echo \"status $?\"",
                OrvoBinary(), mark.string()},
               {.home = home_.path(),
                .cwd = project,
                .env = {{"ORVO_API_BASE", server_.BaseUrl()},
                        {"ORVO_GITHUB_API_BASE", server_.BaseUrl()},
                        {"ORVO_GITHUB_RAW_BASE", server_.BaseUrl()}}});
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(r.out, "status 143\n") << r.err;
  for (const auto& [path, content] : treeOf(project)) {
    EXPECT_EQ(content, "text") << path;
  }
}

}  // namespace
}  // namespace orvo::testing
