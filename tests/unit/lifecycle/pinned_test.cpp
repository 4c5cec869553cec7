/*
 * Checks how the files of a lock entry are located on disk and how each one is judged against its
 * pinned digest. Locate either derives the paths from the integrity keys and the editor trees
 * present, or takes the files the entry recorded; CheckFile then gives one state per path. Each
 * test works in its own temporary directory, which serves as both the base and the lock directory
 * of the scope.
 */
#include "lifecycle/pinned.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/run.hpp"

namespace orvo::lifecycle {
namespace {

namespace stdfs = std::filesystem;

const std::string kSkill = ".cursor/skills/testing/tdd/SKILL.md";
const std::string kNotes = ".cursor/skills/testing/tdd/notes.md";

std::string hashOf(std::string_view text) { return Digest(text); }

// An entry with neither platforms nor files, so its integrity keys are all that Locate has to go
// by.
lockfile::LockedResource plainEntry() {
  lockfile::LockedResource e;
  e.Name = "tdd";
  e.Version = "1.0.0";
  e.Integrity = json::Object{{kSkill, json::Object{{"sha512", hashOf("skill")}}},
                             {kNotes, json::Object{{"sha512", hashOf("notes")}}}};
  return e;
}

// Flattens the located files to text such as ".claude/skills/testing/tdd/old.md@claude", followed
// by " <" and the catalog entry where one was matched, so a whole list compares at once.
std::vector<std::string> paths(const Pinned& p) {
  std::vector<std::string> out;
  for (const auto& f : p.Files) {
    out.push_back(f.Path + (f.Assistant != nullptr ? "@" + std::string(f.Assistant->word) : "") +
                  (f.Entry.empty() ? "" : " <" + f.Entry));
  }
  return out;
}

class PinnedTest : public ::testing::Test {
 protected:
  Scope scope() const { return {.Base = dir_.path(), .LockDir = dir_.path(), .Global = false, .Shown = {}}; }
  testing::TempDir dir_;
};

// An entry of the plain form is found in the editor trees that hold its
// files, Cursor's when none does, with the pinned digests of the catalog's
// entries.
TEST_F(PinnedTest, APlainEntryIsDerivedFromTheTreesThatHoldIt) {
  Pinned none = Locate(scope(), "skills", plainEntry(), nullptr);
  EXPECT_TRUE(none.Derived);
  EXPECT_EQ(paths(none), (std::vector<std::string>{".cursor/skills/testing/tdd/SKILL.md@cursor <" + kSkill,
                                                   ".cursor/skills/testing/tdd/notes.md@cursor <" + kNotes}));
  // One file is enough to choose the Claude tree. SKILL.md is still listed below although it was
  // never written, so that a later check can report it as gone.
  dir_.Write(".claude/skills/testing/tdd/notes.md", "notes");
  Pinned claude = Locate(scope(), "skills", plainEntry(), nullptr);
  ASSERT_EQ(claude.Files.size(), 2u);
  EXPECT_EQ(claude.Files[0].Path, ".claude/skills/testing/tdd/SKILL.md");
  EXPECT_EQ(claude.Files[0].SHA512, hashOf("skill"));
  EXPECT_EQ(claude.OwnedDirs, std::vector<std::string>{".claude/skills/testing/tdd"});
  ASSERT_EQ(claude.Aliases.size(), 1u);
  EXPECT_EQ(claude.Aliases[0].Path, ".claude/skills/tdd");
  // The target is relative to the folder of the alias: .claude/skills/tdd points to
  // .claude/skills/testing/tdd.
  EXPECT_EQ(claude.Aliases[0].Target, "testing/tdd");
}

// Recorded files are used as they are, matched with the catalog entry that
// lands there for a recorded assistant.
TEST_F(PinnedTest, RecordedFilesAreMatchedWithTheirCatalogEntries) {
  lockfile::LockedResource e = plainEntry();
  e.Platforms = {"codex", "claude"};
  // Codex has no category folder in its path and Claude has one, yet both SKILL.md files lead back
  // to the same catalog entry. The catalog has no old.md, so that file keeps its assistant but
  // gets no entry.
  e.Files = {{".agents/skills/tdd/SKILL.md", hashOf("skill")},
             {".claude/skills/testing/tdd/SKILL.md", hashOf("skill")},
             {".claude/skills/testing/tdd/old.md", hashOf("old")}};
  types::Resource r;
  r.Name = "tdd";
  r.Files = {kSkill, kNotes};
  Pinned p = Locate(scope(), "skills", e, &r);
  EXPECT_FALSE(p.Derived);
  EXPECT_EQ(paths(p), (std::vector<std::string>{".agents/skills/tdd/SKILL.md@codex <" + kSkill,
                                                ".claude/skills/testing/tdd/SKILL.md@claude <" + kSkill,
                                                ".claude/skills/testing/tdd/old.md@claude"}));
  EXPECT_EQ(p.OwnedDirs, (std::vector<std::string>{".agents/skills/tdd", ".claude/skills/testing/tdd"}));
  // Only the Claude copy lies under a category folder, and only it has an alias.
  ASSERT_EQ(p.Aliases.size(), 1u);
  EXPECT_EQ(p.Aliases[0].Path, ".claude/skills/tdd");
}

TEST_F(PinnedTest, CheckFileTellsEachState) {
  dir_.Write("a/intact.md", "skill");
  dir_.Write("a/changed.md", "skill!");
  dir_.Write("a/nodigest.md", "x");
  // The link leads to a file whose content has the right digest, so the expected Unreadable shows
  // that links are not followed.
  stdfs::create_symlink("intact.md", dir_.path() / "a/link.md");
  // Opening a FIFO for reading normally blocks until a writer comes, so a check that simply opened
  // the path would hang here.
  ASSERT_EQ(::mkfifo((dir_.path() / "a/fifo.md").c_str(), 0644), 0);
  struct Case {
    std::string path;
    std::string digest;
    FileState want;
  };
  // A path that climbs out of the base is Unreadable, not Missing, while a file whose parent
  // folder does not exist is plainly Missing.
  const std::vector<Case> cases = {
      {"a/intact.md", hashOf("skill"), FileState::Intact},
      {"a/changed.md", hashOf("skill"), FileState::Modified},
      {"a/gone.md", hashOf("skill"), FileState::Missing},
      {"gone/x.md", hashOf("skill"), FileState::Missing},
      {"a/nodigest.md", "", FileState::Unchecked},
      {"a/link.md", hashOf("skill"), FileState::Unreadable},
      {"a/fifo.md", hashOf("skill"), FileState::Unreadable},
      {"../outside.md", hashOf("skill"), FileState::Unreadable},
  };
  for (const Case& c : cases) {
    FileCheck got = CheckFile(scope(), {.Path = c.path, .SHA512 = c.digest, .Entry = {}, .Assistant = nullptr});
    EXPECT_EQ(got.State, c.want) << c.path << ": " << got.Detail;
  }
}

}  // namespace
}  // namespace orvo::lifecycle
