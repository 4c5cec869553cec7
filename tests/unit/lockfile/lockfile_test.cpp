/*
 * Checks the lockfile through its whole life: loading, updating with and without the lock,
 * verifying against a catalog, and validating what was decoded. Most tests write orvo.lock into a
 * temporary directory, call the manager and then look at both the returned value and the file. The
 * manager runs on a clock that moves one second per reading, so the expected times also show how
 * often and in which order the clock is read. The last two tests need no directory and work on
 * values in memory.
 */
#include "lockfile/lockfile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/run.hpp"

namespace orvo::lockfile {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// 2024-03-01T12:00:00Z, advancing one second per reading.
Clock steppingClock() {
  // The time is held through a shared pointer so that copies of the returned function go on with
  // the same clock instead of each starting again at noon.
  auto t = std::make_shared<std::chrono::system_clock::time_point>(
      std::chrono::sys_days{std::chrono::year{2024} / 3 / 1} + 12h);
  return [t] {
    auto now = *t;
    *t += 1s;
    return now;
  };
}

// A catalog resource with just the fields the lockfile uses; the integrity and the permissions
// travel inside the metadata.
types::Resource res(std::string name, std::string version, json::Object metadata = {},
                    std::string category = "") {
  types::Resource r;
  r.Name = std::move(name);
  r.Version = std::move(version);
  r.Category = std::move(category);
  r.Metadata = types::Metadata(std::move(metadata));
  return r;
}

// The smallest integrity object, one path with its digest, in the form that both catalog metadata
// and lock entries use.
json::Object integrity(std::string path, std::string sha512) {
  return json::Object{{path, json::Object{{"sha512", std::move(sha512)}}}};
}

std::vector<std::string> names(const std::vector<LockedResource>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.Name + "@" + e.Version + "<" + e.Source);
  return out;
}

// Each test gets a fresh directory and a fresh manager, so the clock starts at 12:00:00 every
// time.
class LockfileTest : public ::testing::Test {
 protected:
  std::string read() const { return testing::ReadFile(dir_.path() / "orvo.lock"); }
  void write(std::string_view text) const { dir_.Write("orvo.lock", text); }

  testing::TempDir dir_;
  std::unique_ptr<Manager> m_ = NewManagerWithClock(steppingClock());
  Context ctx_ = Context::Background();
};

TEST_F(LockfileTest, LoadMissingIsNoLockfile) {
  auto got = m_->LoadLockfile(ctx_, dir_.path());
  ASSERT_TRUE(got.has_value());
  // There are two layers: the outer result says that loading worked, the inner optional that there
  // was no file. An absent lockfile is therefore not an error.
  EXPECT_FALSE(got->has_value());
  // Nor does asking create anything.
  EXPECT_FALSE(stdfs::exists(dir_.path() / "orvo.lock"));
}

TEST_F(LockfileTest, LoadRejectsWhatIsNotALockfile) {
  // Besides broken JSON, these hold values of the wrong type at each level: the top, the version,
  // the resources, a list, an entry of a list and the integrity of an entry.
  const std::string cases[] = {
      "not json",
      "[]",
      R"({"version": 2})",
      R"({"resources": []})",
      R"({"resources": {"skills": {}}})",
      R"({"resources": {"rules": [1]}})",
      R"({"resources": {"skills": [{"name": "a", "integrity": "x"}]}})",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    write(text);
    auto got = m_->LoadLockfile(ctx_, dir_.path());
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Message().starts_with("failed to parse lockfile: "))
        << got.error().Message();
  }
  // A directory in its place cannot be read.
  stdfs::remove(dir_.path() / "orvo.lock");
  // A directory exists but gives no content, which must be told apart from both an absent file and
  // one that does not parse.
  stdfs::create_directory(dir_.path() / "orvo.lock");
  auto got = m_->LoadLockfile(ctx_, dir_.path());
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Message().starts_with("failed to read lockfile: ")) << got.error().Message();
}

TEST_F(LockfileTest, UpdateWithoutLockfileCreatesAnEmptyOne) {
  // The folder "new" does not exist yet, so the update has to create it along with the file.
  auto saved = m_->UpdateLockfile(ctx_, dir_.path() / "new", {}, {}, "selvane-platform/platform");
  ASSERT_TRUE(saved.has_value()) << saved.error().Message();
  EXPECT_EQ(testing::ReadFile(dir_.path() / "new/orvo.lock"),
            "{\n"
            "  \"version\": \"1\",\n"
            "  \"generated\": \"2024-03-01T12:00:01Z\",\n"
            "  \"resources\": {\n"
            "    \"skills\": [],\n"
            "    \"commands\": [],\n"
            "    \"rules\": [],\n"
            "    \"agents\": []\n"
            "  }\n"
            "}\n");
  // Already the second reading: with no file to start from, one reading is used up before this
  // one, even though there are no actions.
  EXPECT_EQ(saved->Generated, "2024-03-01T12:00:01Z");
  struct stat st{};
  ASSERT_EQ(::stat((dir_.path() / "new/orvo.lock").c_str(), &st), 0);
  // The mask leaves only the permission bits, without the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(LockfileTest, UpdateRecordsInstalledAndUpdatedCatalogResources) {
  // The catalog is made to be ambiguous: two skills named dup, and starter as both a skill and a
  // set with different versions.
  types::Catalog catalog;
  catalog.Skills = {res("tdd", "1.0", {{"integrity", integrity("a.md", "aa")},
                                       {"permissions", json::Object{{"tools", json::Array{"Read"}}}}},
                        "testing"),
                    res("dup", "1"), res("dup", "2"), res("starter", "9")};
  catalog.Rules = {res("style", "0.1", {{"integrity", "not an object"}, {"permissions", 5}})};
  catalog.Agents = {res("helper", "3")};
  catalog.Hooks = {res("pre", "1")};
  catalog.Sets = {res("starter", "1")};

  const std::vector<InstallAction> actions = {
      {"tdd", "", "installed"},         // an empty type is a skill
      {"dup", "skill", "updated"},      // the later catalog entry wins
      {"style", "rule", "installed"},
      {"helper", "agent", "skipped"},   // not recorded
      {"pre", "hook", "installed"},     // hooks have no list
      {"starter", "set", "installed"},  // sets are looked up among skills
      {"ghost", "skill", "installed"},  // not in the catalog
  };
  auto saved = m_->UpdateLockfile(ctx_, dir_.path(), actions, catalog, "acme/tools");
  ASSERT_TRUE(saved.has_value()) << saved.error().Message();
  // The list is sorted by name and not in the order of the actions. The version 9 of starter shows
  // that the skill was taken, since the set has version 1.
  EXPECT_EQ(names(saved->Resources.Skills),
            (std::vector<std::string>{"dup@2<acme/tools", "starter@9<acme/tools",
                                      "tdd@1.0<acme/tools"}));
  EXPECT_EQ(names(saved->Resources.Rules), (std::vector<std::string>{"style@0.1<acme/tools"}));
  EXPECT_TRUE(saved->Resources.Commands.empty());
  EXPECT_TRUE(saved->Resources.Agents.empty());

  // Field order, optional keys and opaque objects as written.
  const std::string text = read();
  // The entry has the time 12:00:01 because starting a new lockfile took the first reading.
  EXPECT_NE(text.find("      {\n"
                      "        \"name\": \"tdd\",\n"
                      "        \"version\": \"1.0\",\n"
                      "        \"source\": \"acme/tools\",\n"
                      "        \"integrity\": {\n"
                      "          \"a.md\": {\n"
                      "            \"sha512\": \"aa\"\n"
                      "          }\n"
                      "        },\n"
                      "        \"installedAt\": \"2024-03-01T12:00:01Z\",\n"
                      "        \"category\": \"testing\",\n"
                      "        \"permissions\": {\n"
                      "          \"tools\": [\n"
                      "            \"Read\"\n"
                      "          ]\n"
                      "        }\n"
                      "      }"),
            std::string::npos)
      << text;
  // The source is followed directly by installedAt, so an integrity that is not an object is left
  // out instead of being written as it came.
  EXPECT_NE(text.find("        \"name\": \"style\",\n"
                      "        \"version\": \"0.1\",\n"
                      "        \"source\": \"acme/tools\",\n"
                      "        \"installedAt\": "),
            std::string::npos)
      << text;
  EXPECT_EQ(text.back(), '\n');
  // Reading the file again shows that what was written also loads, with the same entries in the
  // same order.
  auto reread = m_->LoadLockfile(ctx_, dir_.path());
  ASSERT_TRUE(reread.has_value() && reread->has_value());
  EXPECT_EQ(names((*reread)->Resources.Skills), names(saved->Resources.Skills));
}

// An action that carries the resource it installed pins that resource, not
// the catalog's entry of the same name, with the action's own source.
TEST_F(LockfileTest, UpdatePinsTheResourceAnActionCarries) {
  types::Catalog catalog;
  // A lookup by name would give the later twin, 2.0.0. The action carries the first, so a result
  // of 1.0.0 can only come from the action.
  catalog.Skills = {res("twin", "1.0.0", {{"integrity", integrity("a.md", "first")}}),
                    res("twin", "2.0.0", {{"integrity", integrity("b.md", "second")}})};
  std::vector<InstallAction> actions = {
      {.Name = "twin", .Type = "skill", .Action = "installed", .Resource = catalog.Skills[0]},
      {.Name = "kit-rule", .Type = "rule", .Action = "installed", .Resource = res("kit-rule", "0.1"),
       .Source = "acme/kit"},
      // Kinds without a list of their own are not pinned.
      {.Name = "twin", .Type = "set", .Action = "installed", .Resource = res("twin", "9")},
      {.Name = "pre", .Type = "hook", .Action = "installed", .Resource = res("pre", "1")},
  };
  auto saved = m_->UpdateLockfile(ctx_, dir_.path(), actions, catalog, "selvane-platform/platform");
  ASSERT_TRUE(saved.has_value()) << saved.error().Message();
  // This action names no source, so the one given to the update is used; the rule below keeps its
  // own.
  EXPECT_EQ(names(saved->Resources.Skills),
            std::vector<std::string>{"twin@1.0.0<selvane-platform/platform"});
  EXPECT_EQ(names(saved->Resources.Rules), std::vector<std::string>{"kit-rule@0.1<acme/kit"});
  ASSERT_EQ(saved->Resources.Skills.size(), 1u);
  EXPECT_TRUE(saved->Resources.Skills[0].Integrity.contains("a.md"));
  EXPECT_FALSE(saved->Resources.Skills[0].Integrity.contains("b.md"));
}

// While one update holds the lock, another waits for it and then reads what
// the first wrote, so neither entry is lost.
TEST_F(LockfileTest, UpdatesUnderTheLockDoNotLoseEntries) {
  write(R"({"version": "1", "generated": "g", "resources": {}})");
  types::Catalog catalog;
  catalog.Skills = {res("first", "1"), res("second", "1")};
  // Declared outside the block so that it can be joined after the lock is released. Joining it
  // inside would wait forever, as the thread itself waits for that lock.
  std::thread other;
  {
    auto held = m_->LoadLocked(ctx_, dir_.path());
    ASSERT_TRUE(held.has_value()) << held.error().Message();
    // This thread uses a manager of its own, since the stepping clock changes its time without any
    // guard and must not be read from two threads.
    other = std::thread([&] {
      auto saved = NewManager()->UpdateLockfile(ctx_, dir_.path(),
                                                {{"second", "skill", "installed"}}, catalog, "s/r");
      EXPECT_TRUE(saved.has_value());
    });
    // Give the other update time to reach the lock; it must not get past it.
    std::this_thread::sleep_for(100ms);
    // UpdateLocked works under the lock already held. UpdateLockfile would try to take the lock
    // itself, as the other thread is doing at this moment.
    auto saved = m_->UpdateLocked(ctx_, *held, {{"first", "skill", "installed"}}, catalog, "s/r");
    EXPECT_TRUE(saved.has_value()) << saved.error().Message();
  }  // the lock is released here
  other.join();

  auto loaded = m_->LoadLockfile(ctx_, dir_.path());
  ASSERT_TRUE(loaded.has_value() && loaded->has_value());
  // Both entries survive. Had the second update read the file before the first one wrote it, its
  // own write would have dropped "first".
  EXPECT_EQ(names((*loaded)->Resources.Skills),
            (std::vector<std::string>{"first@1<s/r", "second@1<s/r"}));
  // The lock file stays beside the lockfile.
  struct stat st{};
  ASSERT_EQ(::stat((dir_.path() / kLockFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// An update rewrites the whole file in its own form, so whatever that form has no place for is
// gone afterwards, even in entries that no action touched.
TEST_F(LockfileTest, UpdateNormalisesAnExistingFile) {
  write(R"({
    "version": "2", "generated": "old", "extra": true,
    "resources": {
      "skills": [
        {"name": "a", "version": "1", "source": "x", "installedAt": "t1", "note": "dropped"},
        {"name": "a", "version": "2", "source": "x", "installedAt": "t2"},
        {"name": "b", "version": "1", "source": "x", "installedAt": "t3"}
      ],
      "hooks": [{"name": "h"}]
    }
  })");
  types::Catalog catalog;
  catalog.Skills = {res("b", "5")};
  auto saved = m_->UpdateLockfile(ctx_, dir_.path(), {{"b", "skill", "installed"}}, catalog, "s/r");
  ASSERT_TRUE(saved.has_value()) << saved.error().Message();
  // The version found in the file is kept, not set back to the "1" that a new lockfile gets.
  EXPECT_EQ(saved->Version, "2");
  EXPECT_EQ(saved->Generated, "2024-03-01T12:00:01Z");  // read after the actions
  ASSERT_EQ(saved->Resources.Skills.size(), 2u);
  // Of the two entries named "a" the later one stays, with its own install time, because no action
  // concerned it.
  EXPECT_EQ(saved->Resources.Skills[0].Version, "2");
  EXPECT_EQ(saved->Resources.Skills[0].InstalledAt, "t2");
  EXPECT_EQ(saved->Resources.Skills[1].Version, "5");  // replaced whole
  // With an existing file the first reading goes to the action, so the entry has 12:00:00 and the
  // file as a whole 12:00:01.
  EXPECT_EQ(saved->Resources.Skills[1].InstalledAt, "2024-03-01T12:00:00Z");
  const std::string text = read();
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("note"), std::string::npos);
  EXPECT_EQ(text.find("hooks"), std::string::npos);
}

TEST_F(LockfileTest, UpdateLeavesAnUnreadableFileAlone) {
  write("{ broken");
  auto saved = m_->UpdateLockfile(ctx_, dir_.path(), {}, {}, "s/r");
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().Message().starts_with("failed to parse lockfile: "));
  // A failed update must leave the bytes as they were, so that the user can still repair the file
  // by hand.
  EXPECT_EQ(read(), "{ broken");
}

TEST_F(LockfileTest, VerifyWithoutLockfile) {
  // No lockfile is an answer and not a failure: the result has a value, is not valid and says why
  // in Error.
  auto got = m_->VerifyLockfile(ctx_, dir_.path(), {});
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->Valid);
  EXPECT_EQ(got->Error, "No lockfile found");
  EXPECT_TRUE(got->Matches.empty());
  EXPECT_TRUE(got->Mismatches.empty());
}

TEST_F(LockfileTest, VerifyComparesVersionsAndPinnedDigests) {
  types::Catalog catalog;
  // Each name stands for one case. "moved" has another version than the lock, "changed" the same
  // version with other digests, and "no-catalog-hashes" nothing to compare the locked digest with.
  catalog.Skills = {
      res("moved", "1.1.0"),
      res("same", "1", {{"integrity", integrity("s.md", "h1")}}),
      res("changed", "2", {{"integrity", json::Object{{"a.md", json::Object{{"sha512", "new"}}},
                                                      {"b.md", json::Object{{"sha512", "b"}}}}}}),
      res("no-catalog-hashes", "1"),
      res("unversioned", ""),
      res("twice", "1"),
  };
  catalog.Rules = {res("rule", "1", {{"integrity", integrity("r.md", "x")}})};
  write(R"({"version": "1", "generated": "g", "resources": {
    "skills": [
      {"name": "moved", "version": "1.0.0"},
      {"name": "same", "version": "1", "integrity": {"s.md": {"sha512": "h1"}}},
      {"name": "changed", "version": "2", "integrity": {
        "a.md": {"sha512": "old"}, "b.md": {"sha512": "b"}, "c.md": {"sha512": "c"},
        "d.md": {"sha256": "x"}, "e.md": "text"}},
      {"name": "no-catalog-hashes", "version": "1", "integrity": {"x.md": {"sha512": "1"}}},
      {"name": "unversioned", "version": "1"},
      {"name": "twice", "version": "1"},
      {"name": "twice", "version": "1"}
    ],
    "commands": [{"name": "moved", "version": "1.1.0"}],
    "rules": [{"name": "rule", "version": "1", "integrity": {"r.md": {"sha256": "zz"}}}]
  }})");
  auto got = m_->VerifyLockfile(ctx_, dir_.path(), catalog);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_FALSE(got->Valid);
  // Error stays empty although the result is not valid; the reasons are in the mismatches.
  EXPECT_EQ(got->Error, "");

  std::vector<std::string> matches;
  for (const auto& m : got->Matches) matches.push_back(m.Type + ":" + m.Name + "@" + m.Version);
  // There is one match per lock entry, so "twice" appears twice. A digest missing on one side is
  // no mismatch: one skill has none in the catalog, and the locked rule has only a sha256.
  EXPECT_EQ(matches, (std::vector<std::string>{"skills:same@1", "skills:no-catalog-hashes@1",
                                               "skills:twice@1", "skills:twice@1",
                                               "rules:rule@1"}));
  ASSERT_EQ(got->Mismatches.size(), 4u);
  const auto& moved = got->Mismatches[0];
  EXPECT_EQ(moved.Name, "moved");
  EXPECT_EQ(moved.Type, "skills");
  // The entry is looked up by name and version together. The catalog has "moved" only as 1.1.0, so
  // the locked 1.0.0 counts as not found and the catalog version stays empty.
  EXPECT_EQ(moved.Issue, "not found in catalog");
  EXPECT_EQ(moved.Locked, "1.0.0");
  EXPECT_EQ(moved.Catalog, "");
  const auto& changed = got->Mismatches[1];
  EXPECT_EQ(changed.Issue, "integrity mismatch");
  // a.md differs and c.md is unknown to the catalog, so both are listed. b.md agrees, while d.md
  // and e.md hold no sha512 and are passed over.
  EXPECT_EQ(changed.Files, (std::vector<std::string>{"a.md", "c.md"}));
  EXPECT_EQ(changed.Locked, "2");
  EXPECT_EQ(changed.Catalog, "2");
  // An empty version in the catalog does not match every version: the locked "1" is not found.
  EXPECT_EQ(got->Mismatches[2].Name, "unversioned");
  EXPECT_EQ(got->Mismatches[2].Issue, "not found in catalog");
  // Kinds are separate: a skill does not satisfy a command entry.
  EXPECT_EQ(got->Mismatches[3].Type, "commands");

  std::string json;
  json::Writer w(json);
  // Uses the mismatch from above to fix the written form: an empty error leaves out its key, while
  // an empty list of matches is still written as [].
  WriteVerificationResult(w, VerificationResult{.Valid = false,
                                                .Error = "",
                                                .Matches = {},
                                                .Mismatches = {changed}});
  EXPECT_EQ(json,
            "{\n  \"valid\": false,\n  \"matches\": [],\n  \"mismatches\": [\n    {\n"
            "      \"name\": \"changed\",\n      \"type\": \"skills\",\n"
            "      \"issue\": \"integrity mismatch\",\n      \"files\": [\n"
            "        \"a.md\",\n        \"c.md\"\n      ],\n      \"locked\": \"2\",\n"
            "      \"catalog\": \"2\"\n    }\n  ]\n}");
}

TEST_F(LockfileTest, VerifyPassesWhenEverythingMatches) {
  types::Catalog catalog;
  catalog.Agents = {res("helper", "3")};
  // A file with neither a version nor a time, and with only one of the lists, still loads; the
  // absent lists add nothing to the result.
  write(R"({"resources": {"agents": [{"name": "helper", "version": "3"}]}})");
  auto got = m_->VerifyLockfile(ctx_, dir_.path(), catalog);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->Valid);
  ASSERT_EQ(got->Matches.size(), 1u);
  EXPECT_EQ(got->Matches[0].Type, "agents");
}


// Where an install put a resource is recorded after the specified keys and
// adds up over installs; the form reads back as written.
TEST_F(LockfileTest, PlatformsAndFilesAddUpAndReadBack) {
  types::Catalog catalog;
  catalog.Skills = {res("tdd", "1.0.0", {{"integrity", integrity("a.md", "aa")}}, "testing")};
  // Installs the same skill again with other platforms and files, so that each call builds on the
  // lockfile left by the one before.
  auto pin = [&](std::vector<std::string> platforms, std::vector<PinnedFile> files) {
    std::vector<InstallAction> actions = {{.Name = "tdd",
                                           .Type = "skill",
                                           .Action = "installed",
                                           .Resource = catalog.Skills[0],
                                           .Source = {},
                                           .Platforms = std::move(platforms),
                                           .Files = std::move(files)}};
    return m_->UpdateLockfile(ctx_, dir_.path(), actions, catalog, "selvane-platform/platform");
  };
  ASSERT_TRUE(pin({"claude"}, {{".claude/b.md", "11"}, {".claude/a.md", "22"}}));
  auto saved = pin({"cursor", "claude"}, {{".cursor/a.md", "33"}, {".claude/a.md", "44"}});
  ASSERT_TRUE(saved) << saved.error().Message();
  const LockedResource& e = saved->Resources.Skills.at(0);
  // Claude was in both installs and is listed once.
  EXPECT_EQ(e.Platforms, (std::vector<std::string>{"claude", "cursor"}));
  std::vector<std::string> files;
  for (const auto& f : e.Files) files.push_back(f.Path + "=" + f.SHA512);
  // The second install replaces the digest of .claude/a.md, 22 by 44, and adds the Cursor file.
  // .claude/b.md was not part of it and keeps 11. The list is in the order of the paths, not of
  // the installs.
  EXPECT_EQ(files, (std::vector<std::string>{".claude/a.md=44", ".claude/b.md=11",
                                             ".cursor/a.md=33"}));
  const std::string text = read();
  EXPECT_LT(text.find("\"category\""), text.find("\"platforms\""));
  EXPECT_LT(text.find("\"platforms\""), text.find("\"files\""));
  auto back = Decode(text);
  ASSERT_TRUE(back);
  // Encoding what was decoded must give the same bytes, which covers the keys, their order and the
  // layout together.
  EXPECT_EQ(Encode(*back), text);
}

TEST(LockfileValidate, RefusesWhatCannotBeActedOnSafely) {
  auto entry = [](std::string name) {
    LockedResource r;
    r.Name = std::move(name);
    return r;
  };
  // Each case is one change to a lockfile that is valid before it, so a refusal can only come from
  // that change. The message is a part of the expected text, not the whole.
  struct Case {
    std::string label;
    std::function<void(Lockfile&)> change;
    std::string message;  // "" when valid
  };
  // The same name is allowed in two kinds but not twice in one. Paths are refused for climbing,
  // for being absolute, for a backslash and for a "." segment, and the keys of an integrity object
  // are checked as the files are.
  const std::vector<Case> cases = {
      {"plain", [](Lockfile&) {}, ""},
      {"same name in two kinds", [&](Lockfile& l) { l.Resources.Rules.push_back(entry("tdd")); }, ""},
      {"twice in one kind", [&](Lockfile& l) { l.Resources.Skills.push_back(entry("tdd")); },
       "skills lists \"tdd\" twice"},
      {"climbing file", [](Lockfile& l) { l.Resources.Skills[0].Files = {{"a/../../x", "h"}}; },
       "file path \"a/../../x\" leaves the directory"},
      {"absolute file", [](Lockfile& l) { l.Resources.Skills[0].Files = {{"/etc/passwd", "h"}}; },
       "is absolute"},
      {"backslash file", [](Lockfile& l) { l.Resources.Skills[0].Files = {{"a\\..\\b", "h"}}; },
       "holds a backslash"},
      {"dot segment", [](Lockfile& l) { l.Resources.Skills[0].Files = {{"a/./b", "h"}}; },
       "is not in plain form"},
      {"climbing integrity key",
       [](Lockfile& l) { l.Resources.Skills[0].Integrity = integrity("..\\x", "h"); },
       "integrity path"},
      {"unknown platform", [](Lockfile& l) { l.Resources.Skills[0].Platforms = {"vim"}; },
       "platform must be one of"},
  };
  for (const Case& c : cases) {
    Lockfile l;
    // The valid starting point: one skill with one recorded file. The changes rely on Skills[0]
    // being there.
    l.Resources.Skills.push_back(entry("tdd"));
    l.Resources.Skills[0].Files = {{".claude/skills/tdd/SKILL.md", "h"}};
    c.change(l);
    Status s = Validate(l, "/p/orvo.lock");
    if (c.message.empty()) {
      EXPECT_TRUE(s) << c.label << ": " << s.error().Message();
    } else {
      ASSERT_FALSE(s) << c.label;
      // The path of the lockfile must be in the message, so that the user knows which file to
      // mend.
      EXPECT_NE(s.error().Message().find("/p/orvo.lock"), std::string::npos) << c.label;
      EXPECT_NE(s.error().Message().find(c.message), std::string::npos)
          << c.label << ": " << s.error().Message();
    }
  }
}

TEST(LockfileDecode, FilesMustHoldDigests) {
  // The files are a list instead of an object, then a file has no digest, then a platform is a
  // number. These fail while decoding, before Validate could see them.
  for (std::string_view bad : {R"({"resources":{"skills":[{"name":"a","files":[]}]}})",
                               R"({"resources":{"skills":[{"name":"a","files":{"x":{}}}]}})",
                               R"({"resources":{"skills":[{"name":"a","platforms":[1]}]}})"}) {
    EXPECT_FALSE(Decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace orvo::lockfile
