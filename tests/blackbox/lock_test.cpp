/*
 * Runs the lock commands of orvo as a child program and checks exit status, both output streams
 * and the bytes of orvo.lock. A test writes a lockfile where it needs one, calls Lock, then reads
 * the file back to see what was changed or left alone. The base fixture supplies the home and
 * project directories and the cached catalog that entries are compared with. Expected texts are
 * spelled out to the character, so a change of wording or indentation in the program has to be
 * made here too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "standin.hpp"
#include "support/cached_catalog.hpp"
#include "support/run.hpp"

namespace orvo::testing {
namespace {

namespace stdfs = std::filesystem;

// The lock commands work offline on the cached example catalog, in a project
// directory.
class LockTest : public CachedCatalogTest {
 protected:
  // Puts "lock" in front, so a test passes just the subcommand and its arguments; an empty list
  // runs the bare group.
  RunResult Lock(std::vector<std::string> args) {
    args.insert(args.begin(), "lock");
    return Orvo(std::move(args));
  }
  std::string lockfile() const { return ReadFile(project_.path() / "orvo.lock"); }
  void writeLockfile(std::string_view text) const { project_.Write("orvo.lock", text); }
};

TEST_F(LockTest, UpdateCreatesAnEmptyLockfile) {
  // The surplus argument must not make update fail.
  auto r = Lock({"update", "ignored-argument"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::smatch m;
  // regex_match needs the whole output to fit, so an additional line fails the test. The one
  // capture group takes the timestamp.
  const std::regex want(
      "  \u2713 Lockfile updated successfully\n"
      "  Generated: (\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ)\n"
      "  Skills: 0\n  Commands: 0\n  Rules: 0\n  Agents: 0\n");
  ASSERT_TRUE(std::regex_match(r.out, m, want)) << r.out;
  const std::string generated = m[1];
  // The file must carry the same timestamp that was printed, and all four lists appear even when
  // empty.
  EXPECT_EQ(lockfile(), "{\n  \"version\": \"1\",\n  \"generated\": \"" + generated +
                            "\",\n  \"resources\": {\n    \"skills\": [],\n    \"commands\": [],\n"
                            "    \"rules\": [],\n    \"agents\": []\n  }\n}\n");
}

TEST_F(LockTest, UpdateTidiesAnExistingLockfile) {
  // Two skills share the name "a", and "mine" is a key the format does not have. Update must keep
  // one entry per name, the later one here, which gives Skills: 1 from two entries.
  writeLockfile(R"({"version": "2", "generated": "2020-01-01T00:00:00Z", "mine": 1,
    "resources": {"skills": [
      {"name": "a", "version": "1", "source": "x/y", "installedAt": "t1"},
      {"name": "a", "version": "2", "source": "x/y", "installedAt": "t2"}],
     "agents": [{"name": "b", "version": "3", "source": "x/y", "installedAt": "t3",
                 "category": "c", "permissions": {"tools": ["Read"]}}]}})");
  auto r = Lock({"update"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  Skills: 1\n  Commands: 0\n  Rules: 0\n  Agents: 1\n"), std::string::npos)
      << r.out;
  const std::string text = lockfile();
  // The lockfile's own version "2" is kept, while the generated time is replaced.
  EXPECT_TRUE(text.starts_with("{\n  \"version\": \"2\",\n")) << text;
  EXPECT_EQ(text.find("2020-01-01"), std::string::npos);
  EXPECT_EQ(text.find("mine"), std::string::npos);
  // The quotes are part of the search, so it finds the value t1 and not some longer text
  // containing it.
  EXPECT_EQ(text.find("\"t1\""), std::string::npos);
  EXPECT_NE(text.find("      {\n        \"name\": \"b\",\n        \"version\": \"3\",\n"
                      "        \"source\": \"x/y\",\n        \"installedAt\": \"t3\",\n"
                      "        \"category\": \"c\",\n        \"permissions\": {\n"),
            std::string::npos)
      << text;
}

TEST_F(LockTest, VerifyWithoutLockfile) {
  auto r = Lock({"verify"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A missing lockfile is reported on standard output with status 0, unlike one that cannot be
  // parsed.
  EXPECT_EQ(r.out, "  Error: No lockfile found\n");
  EXPECT_FALSE(stdfs::exists(project_.path() / "orvo.lock"));
}

TEST_F(LockTest, VerifyReportsEveryMismatch) {
  // One entry for each outcome: tdd-workflow has no integrity data and matches, api-error-handling
  // has a wrong sha512, review-pr is not in the catalog, and release-manager lists only an md5
  // value, which does not count against it. That makes 2 matches and 2 mismatches.
  writeLockfile(R"({"version": "1", "generated": "g", "resources": {
    "skills": [
      {"name": "tdd-workflow", "version": "1.2.0", "source": "selvane-platform/platform",
       "installedAt": "t"},
      {"name": "api-error-handling", "version": "0.3.1", "source": "selvane-platform/platform",
       "installedAt": "t", "integrity": {"skills/api-error-handling/SKILL.md": {"sha512": "0"}}}],
    "commands": [
      {"name": "review-pr", "version": "1.0.0", "source": "selvane-platform/platform",
       "installedAt": "t"}],
    "agents": [
      {"name": "release-manager", "version": "0.9.0", "source": "selvane-platform/platform",
       "installedAt": "t", "integrity": {".claude/agents/release-manager.md": {"md5": "0"}}}]}})");
  const std::string before = lockfile();
  auto r = Lock({"verify"});
  // Mismatches do not change the exit status; only the text tells them from a pass.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "  \u2717 Lockfile verification failed\n"
            "  Matches: 2\n"
            "  Mismatches: 2\n"
            "\n"
            "  Resource: api-error-handling (skills)\n"
            "    Issue: integrity mismatch\n"
            "    Locked version: 0.3.1\n"
            "    Catalog version: 0.3.1\n"
            "    Files with mismatches:\n"
            "      - skills/api-error-handling/SKILL.md\n"
            "\n"
            "  Resource: review-pr (commands)\n"
            "    Issue: not found in catalog\n"
            "    Locked version: 1.0.0\n");
  EXPECT_EQ(lockfile(), before);

  // Name and version are enough for an entry to match; the top-level fields and the other lists
  // may be missing.
  writeLockfile(R"({"resources": {"skills": [{"name": "tdd-workflow", "version": "1.2.0"}]}})");
  r = Lock({"verify"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  \u2713 Lockfile verification passed\n  Matches: 1\n");
}

TEST_F(LockTest, AnUnreadableLockfileFailsBothCommandsUntouched) {
  struct Case {
    std::string sub;
    std::string error;
  };
  // Only the start of the message is fixed; what follows the last colon is not compared.
  const Case cases[] = {
      {"verify", "Error: failed to verify lockfile: failed to parse lockfile: "},
      {"update", "Error: failed to update lockfile: failed to parse lockfile: "},
  };
  for (const Case& c : cases) {
    // The second text is valid JSON with a string where a list belongs, and it must fail with the
    // same message as broken JSON.
    for (const char* text : {"this is not JSON", R"({"resources": {"skills": "all"}})"}) {
      SCOPED_TRACE(c.sub + " on " + text);
      writeLockfile(text);
      auto r = Lock({c.sub});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
      // Update must fail before it writes, or the user's damaged file would be lost.
      EXPECT_EQ(lockfile(), text);
    }
  }
}

TEST_F(LockTest, WithoutCatalogNothingIsTouched) {
  // There is no lockfile here either, yet verify now exits with 1 instead of reporting that. The
  // catalog is therefore needed before the lockfile's absence is reported.
  stdfs::remove(home_.path() / ".orvo/catalog.json");
  for (const char* sub : {"verify", "update"}) {
    SCOPED_TRACE(sub);
    auto r = Lock({sub});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: failed to load catalog: catalog not found locally. Run "
                                  "'orvo catalog sync' to download it\n"))
        << r.err;
    EXPECT_FALSE(stdfs::exists(project_.path() / "orvo.lock"));
  }
}

TEST_F(LockTest, GroupHelp) {
  // Without a subcommand the group prints its help to standard output and succeeds.
  auto r = Lock({});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("Manage the orvo.lock file for deterministic installations\n"))
      << r.out;
  EXPECT_NE(r.out.find("update"), std::string::npos);
  EXPECT_NE(r.out.find("Verify installed resources match lockfile"), std::string::npos);
}

}  // namespace
}  // namespace orvo::testing
