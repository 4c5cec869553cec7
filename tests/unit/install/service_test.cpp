/*
 * Drives the install service from planned arguments to files on disk, with a loopback HTTP server
 * in place of the remote hosts and temporary directories for the catalog cache and the project.
 * The fixture's setup registers the routes and writes the cached catalog; a helper then plans the
 * arguments, runs a fresh service and collects the kinds of the flows that reported. The lockfile
 * manager handed to that service counts its calls into a map the fixture owns, so the counts
 * outlive the service. Tests compare that map, the reported flows, the pinned entries and the
 * installed files, and a test that runs the service more than once clears the map in between.
 */
#include "install/service.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "install/integrity.hpp"
#include "support/run.hpp"
#include "test_server.hpp"

namespace orvo::install {
namespace {

namespace stdfs = std::filesystem;

// The real lockfile manager, counting the operations asked of it.
class countingManager final : public lockfile::Manager {
 public:
  // Takes the map by reference because the manager itself is given away to the service and
  // destroyed with it, while the test reads the counts afterwards.
  explicit countingManager(std::map<std::string, int>& calls) : calls_(calls) {}

  Result<std::optional<lockfile::Lockfile>> LoadLockfile(const Context& ctx,
                                                         const stdfs::path& dir) override {
    // The entry comes into being at the first call, so the map names just the operations that were
    // asked for. Comparing the whole map therefore also proves that no other operation was called.
    ++calls_["LoadLockfile"];
    // Forwarding to a separate object keeps the counts to what the service asks: if the real
    // manager calls one of its own methods on the way, that call does not pass through here.
    return real_->LoadLockfile(ctx, dir);
  }
  Status SaveLockfile(const Context& ctx, const stdfs::path& dir,
                      const lockfile::Lockfile& l) override {
    ++calls_["SaveLockfile"];
    return real_->SaveLockfile(ctx, dir, l);
  }
  Result<lockfile::Lockfile> UpdateLockfile(const Context& ctx, const stdfs::path& dir,
                                            const std::vector<lockfile::InstallAction>& actions,
                                            const types::Catalog& catalog,
                                            const std::string& source) override {
    ++calls_["UpdateLockfile"];
    return real_->UpdateLockfile(ctx, dir, actions, catalog, source);
  }
  Result<lockfile::LockedLockfile> LoadLocked(const Context& ctx, const stdfs::path& dir) override {
    ++calls_["LoadLocked"];
    return real_->LoadLocked(ctx, dir);
  }
  Result<lockfile::Lockfile> UpdateLocked(const Context& ctx, const lockfile::LockedLockfile& held,
                                          const std::vector<lockfile::InstallAction>& actions,
                                          const types::Catalog& catalog,
                                          const std::string& source) override {
    ++calls_["UpdateLocked"];
    // The held lockfile goes through as the caller got it from LoadLocked, so the real manager
    // that made it is also the one that updates it.
    return real_->UpdateLocked(ctx, held, actions, catalog, source);
  }
  Result<lockfile::Lockfile> SaveLocked(const Context& ctx, const lockfile::LockedLockfile& held,
                                        lockfile::Lockfile l) override {
    ++calls_["SaveLocked"];
    return real_->SaveLocked(ctx, held, std::move(l));
  }
  Result<lockfile::VerificationResult> VerifyLockfile(const Context& ctx, const stdfs::path& dir,
                                                      const types::Catalog& catalog) override {
    ++calls_["VerifyLockfile"];
    return real_->VerifyLockfile(ctx, dir, catalog);
  }

 private:
  // Must outlive this object; the fixture's calls_ does, since services are made and dropped
  // within a test.
  std::map<std::string, int>& calls_;
  std::unique_ptr<lockfile::Manager> real_ = lockfile::NewManager();
};

// Gives the catalog entry a digest that fits the body the server hands out, computed by the same
// verifier code the installer module offers.
std::string sha512(std::string_view data) { return NewIntegrityVerifier()->ComputeHash(data); }

// A valid lockfile with nothing pinned. Tests compare the file with this exact text afterwards, so
// even a rewrite with the same meaning but another layout would be noticed.
constexpr const char* kLockfile =
    R"({"version": "1", "generated": "2024-01-01T00:00:00Z", "resources": {}})";

// A platform repository acme/tools, a GitHub repository acme/kit and the
// catalog's own repository on loopback, every file holding "file"; a cached catalog
// whose skills list holds two resources named "twin".
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto json = [](std::string body) {
      // The body is captured by value because the handler runs on requests made long after this
      // call has returned.
      return [body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "application/json");
      };
    };
    server_.Get("/api/v1/repositories/acme/tools/catalog",
                json(R"({"skills": [{"path": "", "name": "sql-review", "description": "",
                                     "version": "1.1.0", "files": ["s.md"]}],
                         "commands": [{"path": "", "name": "db-seed", "description": "",
                                       "version": "1.0.0", "files": ["c.md"]}]})"));
    server_.Get("/api/v1/repositories/acme/tools/git/file", json(R"({"data": {"content": "file"}})"));
    server_.Get("/repos/acme/kit", json("{}"));
    server_.Get("/acme/kit/main/catalog.json",
                json(R"({"rules": [{"path": "", "name": "kit-rule", "description": "",
                                    "version": "0.1.0", "files": ["r.md"]}]})"));
    // This pattern matches catalog.json as well, so it comes after the exact route above: httplib
    // tries handlers in the order they were added, and the other way round the catalog request
    // would be answered with "file".
    server_.Get("/acme/kit/main/.*", json("file"));
    server_.Get("/selvane-platform/platform/main/.*", json("file"));
    ASSERT_TRUE(server_.Start().has_value());

    // Four holes, filled from left to right: the version, the file, the same file as key of the
    // integrity map, and its digest.
    const std::string twin = R"({"path": "", "name": "twin", "description": "", "version": "%s",
                                 "files": ["%s"], "metadata": {"integrity": {"%s": {"sha512": "%s"}}}})";
    auto fill = [&](std::string text, std::vector<std::string> values) {
      // Each value takes the first hole still open, which works because no value contains "%s"
      // itself. The text is a copy, so the template can be filled twice. A value too many would
      // find no hole, and replace would throw.
      for (const auto& v : values) text.replace(text.find("%s"), 2, v);
      return text;
    };
    // The first twin carries the digest of "file", which is what the server sends, and so passes
    // verification. The second has 128 times 'f', the length of a SHA-512 in hex but not the
    // digest of that body, so a verified install that picked it would fail.
    cache_.Write("catalog.json",
                 "{\"skills\": [" + fill(twin, {"1.0.0", "twin/a.md", "twin/a.md", sha512("file")}) +
                     ", " + fill(twin, {"2.0.0", "twin/b.md", "twin/b.md", std::string(128, 'f')}) +
                     "]}");
  }

  std::unique_ptr<InstallService> service() {
    const std::string base = server_.BaseUrl();
    // The clients are made by factories that hold their own copy of the base address, as they may
    // be called after this function has returned. The loader's client points at a different port
    // from the test server's routes, so the catalog has to come from the file written to cache_.
    return NewServiceWith(
        {.NewPlatformClient = [base] { return platform::NewClientWith(base, ""); },
         .NewGitHubClient =
             [base] {
               return github::NewClientWith(
                   {.apiBase = base, .rawBase = base, .token = "", .http = {}});
             },
         .Loader = catalog::NewLoaderWithOptions(cache_.path(), std::chrono::seconds(0),
                                                 platform::NewClientWith("http://127.0.0.1:9", "")),
         .Lockfiles = std::make_unique<countingManager>(calls_)});
  }

  // Runs the arguments; returns the kinds of the flows that reported.
  std::vector<FlowKind> install(const std::vector<std::string>& args, Status& status,
                                bool dryRun = false) {
    auto plan = PlanInstall(args, "");
    EXPECT_TRUE(plan.has_value());
    std::vector<FlowKind> flows;
    // The service is a temporary that lives until the end of this statement, so each run starts
    // with new clients and a new manager. Status goes out through the parameter because the return
    // value is taken by the flows.
    status = service()->Install(Context::Background(), *plan,
                                {.TargetDir = project_.path(),
                                 .Platforms = {"cursor"},
                                 .Install = {.Verify = true, .Force = false, .DryRun = dryRun}},
                                [&](const FlowOutcome& flow) { flows.push_back(flow.Kind); });
    return flows;
  }

  // "name@version<source" per pinned entry, kind by kind.
  std::vector<std::string> pinned() {
    // Reads through a manager of its own, not the counting one, so looking at the result does not
    // change calls_.
    auto loaded = lockfile::NewManager()->LoadLockfile(Context::Background(), project_.path());
    EXPECT_TRUE(loaded.has_value() && loaded->has_value());
    std::vector<std::string> out;
    // The check above records a failure but does not stop a function that returns a value, so this
    // return keeps the loop from reading a lockfile that is not there.
    if (!loaded || !*loaded) return out;
    for (const auto& k : lockfile::kLockedKinds) {
      for (const auto& e : (**loaded).Resources.*k.lockedList) {
        out.push_back(std::string(k.key) + " " + e.Name + "@" + e.Version + "<" + e.Source);
      }
    }
    return out;
  }

  standin::TestServer server_;
  testing::TempDir cache_;
  testing::TempDir project_;
  std::map<std::string, int> calls_;
};

TEST_F(ServiceTest, OneLockedReadAndOneWriteForEveryFlowOfARun) {
  project_.Write("orvo.lock", kLockfile);
  Status status;
  // The arguments name the catalog, GitHub and platform flows in that order, yet the flows are
  // expected as platform, GitHub, catalog: the order of a run does not follow the arguments.
  auto flows = install({"twin", "github:acme/kit", "acme/tools"}, status);
  ASSERT_TRUE(status.has_value()) << status.error().Message();
  EXPECT_EQ(flows, (std::vector<FlowKind>{FlowKind::Platform, FlowKind::GitHub, FlowKind::Catalog}));
  // Three flows share one read and one update, so the pins of all of them are gathered before the
  // lockfile is written.
  EXPECT_EQ(calls_, (std::map<std::string, int>{{"LoadLocked", 1}, {"UpdateLocked", 1}}));
  // The twin that was installed (the first) is pinned, with its own digests.
  EXPECT_EQ(pinned(), (std::vector<std::string>{"skills sql-review@1.1.0<acme/tools",
                                                "skills twin@1.0.0<selvane-platform/platform",
                                                "commands db-seed@1.0.0<acme/tools",
                                                "rules kit-rule@0.1.0<acme/kit"}));
  EXPECT_NE(testing::ReadFile(project_.path() / "orvo.lock").find("\"twin/a.md\""), std::string::npos);
  EXPECT_TRUE(stdfs::exists(project_.path() / ".cursor/twin/a.md"));
  EXPECT_FALSE(stdfs::exists(project_.path() / ".cursor/twin/b.md"));
}

TEST_F(ServiceTest, AFailingFlowEndsTheRunWithWhatEndedBeforeItPinned) {
  project_.Write("orvo.lock", kLockfile);
  Status status;
  // No route answers for acme/missing, so the platform flow breaks there after acme/tools has been
  // installed. GitHub and catalog come later in the run and must not report, although "twin"
  // stands first in the arguments.
  auto flows = install({"twin", "acme/tools", "acme/missing", "github:acme/kit"}, status);
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().Message().starts_with(
      "failed to install from platform: failed to fetch catalog from platform: "))
      << status.error().Message();
  EXPECT_EQ(flows, std::vector<FlowKind>{FlowKind::Platform});
  // The update happens even though the run failed; otherwise acme/tools would be on disk without a
  // pin.
  EXPECT_EQ(calls_, (std::map<std::string, int>{{"LoadLocked", 1}, {"UpdateLocked", 1}}));
  EXPECT_EQ(pinned(), (std::vector<std::string>{"skills sql-review@1.1.0<acme/tools",
                                                "commands db-seed@1.0.0<acme/tools"}));

  // When the first flow fails, nothing ended: the lockfile stays as it was.
  project_.Write("orvo.lock", kLockfile);
  // The counts of the first run would add up with those of the second.
  calls_.clear();
  flows = install({"acme/missing", "twin"}, status);
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(flows.empty());
  EXPECT_EQ(calls_, (std::map<std::string, int>{{"LoadLocked", 1}}));
  EXPECT_EQ(testing::ReadFile(project_.path() / "orvo.lock"), kLockfile);
}

// Without a lockfile, or in a dry run, the lockfile is neither read nor
// written, and no lock file appears.
TEST_F(ServiceTest, LockfileLeftAloneWithoutOneOrInADryRun) {
  struct Case {
    bool lockfile;
    bool dryRun;
  };
  // The fourth combination, a lockfile and a real run, is the one where the lockfile is used; the
  // tests above cover it.
  for (const Case c : {Case{false, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(::testing::Message() << "lockfile " << c.lockfile << ", dry run " << c.dryRun);
    // Files and lockfile of the case before must go, or the checks for absent files would see
    // leftovers. The directory is made again because the run installs into it.
    stdfs::remove_all(project_.path());
    stdfs::create_directories(project_.path());
    if (c.lockfile) project_.Write("orvo.lock", kLockfile);
    calls_.clear();
    Status status;
    install({"twin", "acme/tools"}, status, c.dryRun);
    ASSERT_TRUE(status.has_value()) << status.error().Message();
    EXPECT_TRUE(calls_.empty());
    EXPECT_FALSE(stdfs::exists(project_.path() / lockfile::kLockFileName));
    EXPECT_EQ(stdfs::exists(project_.path() / "orvo.lock"), c.lockfile);
    if (c.lockfile) EXPECT_EQ(testing::ReadFile(project_.path() / "orvo.lock"), kLockfile);
  }
}

// The browser's selection: each resource pinned under the kind of the list
// that holds it, as the resource that was installed.
TEST_F(ServiceTest, InstallResourcesPinsTheSelection) {
  project_.Write("orvo.lock", kLockfile);
  auto catalog = types::ParseCatalog(testing::ReadFile(cache_.path() / "catalog.json"));
  ASSERT_TRUE(catalog.has_value());
  std::vector<FlowKind> flows;
  // Skills[1] is twin 2.0.0. Verification is off because its digest in the cached catalog does not
  // fit the served body. Both twins share a name, so a lookup by name alone could pin 1.0.0 here;
  // the expected pin and the file b.md show that the selected entry itself was followed.
  auto status = service()->InstallResources(
      Context::Background(), *catalog, {catalog->Skills[1]},
      {.TargetDir = project_.path(), .Platforms = {"claude"}, .Install = {.Verify = false}},
      [&](const FlowOutcome& flow) { flows.push_back(flow.Kind); });
  ASSERT_TRUE(status.has_value()) << status.error().Message();
  EXPECT_EQ(flows, std::vector<FlowKind>{FlowKind::Catalog});
  EXPECT_EQ(pinned(), std::vector<std::string>{"skills twin@2.0.0<selvane-platform/platform"});
  EXPECT_TRUE(stdfs::exists(project_.path() / ".claude/twin/b.md"));
}

}  // namespace
}  // namespace orvo::install
