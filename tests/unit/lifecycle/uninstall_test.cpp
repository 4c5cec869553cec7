/*
 * Checks two parts of an uninstall that need no files on disk: where the clearing of folders stops
 * for a removed path, and the text that reports the outcome. The first part asks for each path
 * both the stopping folder and the assistants that place files there. The second builds a report
 * by hand, prints it as a real run, then cuts it down and prints it as a dry run.
 */
#include "lifecycle/uninstall.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvo::lifecycle {
namespace {

// Turns words into the pointers that Find gives. The results are compared as pointers, so both the
// order and the identity of the assistants count.
std::vector<const assistants::Assistant*> named(std::vector<std::string_view> words) {
  std::vector<const assistants::Assistant*> out;
  for (auto w : words) out.push_back(assistants::Find(w));
  return out;
}

// The folder a removal stops at: the kind's directory of an editor tree, a
// skills-only assistant's skills directory (the project's or the user's) or
// the manifests folder beside it; nothing for a path no assistant places.
TEST(UninstallKindDir, StopsAtTheKindsDirectory) {
  struct Case {
    std::string path;
    std::vector<std::string_view> among;
    bool global;
    std::string kindDir;
    std::vector<std::string_view> placedBy;
  };
  // For .agents/skills/tdd/ref/a.md the folder is .agents/skills, however deep the file lies, and
  // both codex and gemini place it. A file directly in .cursor belongs to no kind, so .cursor
  // itself is the limit. An empty folder goes together with an empty list of assistants.
  const std::vector<Case> cases = {
      {".claude/skills/testing/tdd/SKILL.md", {"cursor", "claude"}, false, ".claude/skills",
       {"claude"}},
      {".cursor/rules/style.mdc", {"cursor"}, false, ".cursor/rules", {"cursor"}},
      {".cursor/top.md", {"cursor"}, false, ".cursor", {"cursor"}},
      {".cursor/manifests/skills/tdd.json", {"cursor"}, false, ".cursor/manifests", {"cursor"}},
      {".agents/skills/tdd/ref/a.md", {"codex", "gemini"}, false, ".agents/skills",
       {"codex", "gemini"}},
      {".agents/manifests/tdd.json", {"codex"}, false, ".agents/manifests", {"codex"}},
      {".config/opencode/skills/tdd/SKILL.md", {"opencode"}, true, ".config/opencode/skills",
       {"opencode"}},
      // The project's folder of an assistant is not its folder in the home
      // directory.
      {".agents/skills/tdd/SKILL.md", {"opencode"}, true, "", {}},
      {".claude/skills/tdd/SKILL.md", {"cursor"}, false, "", {}},
      // The directory itself, or a name that only begins like it.
      {".agents/skills", {"codex"}, false, "", {}},
      {".agents/skillsets/x.md", {"codex"}, false, "", {}},
  };
  for (const Case& c : cases) {
    // Names the path in any failure below, since the cases share the same two checks.
    SCOPED_TRACE(c.path);
    const auto among = named(c.among);
    EXPECT_EQ(KindDir(c.path, among, c.global), c.kindDir);
    EXPECT_EQ(PlacedBy(c.path, among, c.global), named(c.placedBy));
  }
}

TEST(UninstallFormat, SaysPerPathWhatHappenedAndSums) {
  UninstallReport report;
  // One path for each way a removal can end, with a second Removed one that carries a detail. The
  // detail is text to show: a reason, the other owner of the file, or the target of a link.
  report.Resources.push_back(
      {.Kind = "skills",
       .Name = "tdd",
       .Removed = {"cursor"},
       .Remaining = {"claude", "codex"},
       .EntryKept = true,
       .Paths = {{PathAction::Removed, ".cursor/a.md", ""},
                 {PathAction::Removed, ".cursor/b.md", "modified"},
                 {PathAction::Gone, ".cursor/c.md", ""},
                 {PathAction::KeptModified, ".cursor/d.md", ""},
                 {PathAction::KeptShared, ".cursor/e.md", "rule x"},
                 {PathAction::KeptUnchecked, ".cursor/f.md", ""},
                 {PathAction::KeptLink, ".cursor/g.md", ""},
                 {PathAction::KeptNotAFile, ".cursor/h.md", ""},
                 {PathAction::KeptUnreadable, ".cursor/i.md", "too large"},
                 {PathAction::KeptUnreachable, ".cursor/j.md", "leaves the project"},
                 {PathAction::RemovedDir, ".cursor/skills/t", ""},
                 {PathAction::RemovedLink, ".cursor/skills/tdd", "t/tdd"},
                 {PathAction::Failed, ".cursor/k.md", "remove k: Permission denied"}}});
  // The name holds an escape character and the path a newline. They must come out as ^[ and ^J, so
  // that a name can neither control the terminal nor start a line of its own.
  report.Resources.push_back({.Kind = "rules",
                              .Name = "bad\x1b[2Jname",
                              .Removed = {"cursor"},
                              .Remaining = {},
                              .EntryKept = false,
                              .Paths = {{PathAction::Removed, "x\ny.md", ""}}});
  // The sums run over both resources: a.md, b.md and the rule's file are the 3 removed, and the
  // seven Kept actions make the 7. The folder and the link have their own lines but are not
  // counted as files, and the failure goes to the last line alone.
  EXPECT_EQ(FormatUninstall(report, "~/"),
            "Uninstalled skill tdd from cursor (still installed for claude, codex) (not every file "
            "could be removed: its entry stays pinned)\n"
            "  removed ~/.cursor/a.md\n"
            "  removed ~/.cursor/b.md (modified)\n"
            "  already gone ~/.cursor/c.md\n"
            "  kept ~/.cursor/d.md (modified; --force removes it)\n"
            "  kept ~/.cursor/e.md (also pinned by rule x)\n"
            "  kept ~/.cursor/f.md (no pinned digest to check it against; --force removes it)\n"
            "  kept ~/.cursor/g.md (a symbolic link, not the installed file)\n"
            "  kept ~/.cursor/h.md (not a regular file)\n"
            "  kept ~/.cursor/i.md (cannot be read: too large; --force removes it)\n"
            "  kept ~/.cursor/j.md (leaves the project)\n"
            "  removed ~/.cursor/skills/t/ (left empty)\n"
            "  removed ~/.cursor/skills/tdd (link to t/tdd)\n"
            "  failed to remove ~/.cursor/k.md: remove k: Permission denied\n"
            "Uninstalled rule bad^[[2Jname\n"
            "  removed ~/x^Jy.md\n"
            "\u2713 Uninstalled 2 resources: 3 files removed, 7 kept, 1 already gone\n"
            "\u2717 Failed to remove 1 path\n");
  EXPECT_EQ(FailedCount(report), 1U);

  report.DryRun = true;
  // Leaves the skill with its first four paths: two removed, one gone and one kept, which are the
  // numbers in the dry run's last line. EntryKept is cleared as well, so the remark about the
  // pinned entry has to go.
  report.Resources.resize(1);
  report.Resources[0].EntryKept = false;
  report.Resources[0].Paths.resize(4);
  EXPECT_EQ(FormatUninstall(report, ""),
            "Would uninstall skill tdd from cursor (would stay installed for claude, codex)\n"
            "  would remove .cursor/a.md\n"
            "  would remove .cursor/b.md (modified)\n"
            "  already gone .cursor/c.md\n"
            "  would keep .cursor/d.md (modified; --force removes it)\n"
            "Dry run: 1 resource to uninstall, 2 files to remove, 1 kept, 1 already gone; "
            "nothing was changed\n");
}

}  // namespace
}  // namespace orvo::lifecycle
