// orvo ci: a fresh checkout holding only orvo.lock gets back the tree the
// install made, byte for byte; files are checked against the lockfile's
// digests; every mismatch stops the run before anything is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "install/integrity.hpp"
#include "json/json.hpp"
#include "standin.hpp"
#include "support/run.hpp"
#include "test_server.hpp"

namespace orvo::testing {
namespace {

namespace stdfs = std::filesystem;

// Uses the installer's own verifier, so digests built here have the form that the command compares
// against.
std::string sha512(std::string_view data) {
  return install::NewIntegrityVerifier()->ComputeHash(data);
}

// The content is derived from the path, so two files never share bytes and a file written to the
// wrong place shows up in a comparison.
std::string body(std::string_view file) { return "content of " + std::string(file) + "\n"; }

// Everything below dir but the lockfile's lock file: each regular file with
// its bytes, each link with its text, each directory.
std::map<std::string, std::string> snapshot(const stdfs::path& dir) {
  // Keys are paths relative to dir, which makes the trees of two different directories directly
  // comparable. A missing dir gives an empty map. The iterator does not descend into linked
  // directories, so a skill reached through its link is not listed twice.
  std::map<std::string, std::string> out;
  if (!stdfs::exists(dir)) return out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    const std::string rel = e.path().lexically_relative(dir).string();
    if (rel == ".orvo.lock.lck") continue;
    // Links must be tested first: is_directory() follows them, so the link to a skill's folder
    // would otherwise be recorded as "dir" and its text lost.
    if (e.is_symlink()) {
      out[rel] = "link -> " + stdfs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      out[rel] = "dir";
    } else {
      out[rel] = "file: " + ReadFile(e.path());
    }
  }
  return out;
}

// A file's inode and modification time: equal when it was not rewritten.
std::pair<ino_t, long long> identity(const stdfs::path& p) {
  // lstat looks at a link itself, not at what it points to. A path that does not exist gives {0,
  // 0}, so a file absent both before and after compares equal.
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {0, 0};
  // Seconds and nanoseconds are joined into one count: 2 s and 5 ns become 2000000005. A rewrite
  // within the same second can therefore still be told apart.
  return {st.st_ino, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// These are the paths as the catalog lists them and the server serves them, with the .cursor/
// prefix. Tests for the other assistant derive their paths from these.
const char* const kSkillFiles[] = {".cursor/skills/testing/tdd-workflow/SKILL.md",
                                   ".cursor/skills/testing/tdd-workflow/checklist.md"};
const char* const kRuleFile = ".cursor/rules/style.mdc";
const char* const kCommandFile = ".cursor/commands/review.md";

class CiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(original_);
    stdfs::create_directories(project_);
    for (const char* f : kSkillFiles) serveFile(f, body(f));
    serveFile(kRuleFile, body(kRuleFile));
    serveFile(kCommandFile, body(kCommandFile));
    data_.Write("github/repos.json", "[]");
    // An edit that does nothing writes the plain catalog, whose digests match the files served
    // above.
    writeCatalog([](json::Object&) {});
    auto s = standin::StandIn::Open({.DataDir = data_.path(), .ApiKey = {}, .CatalogFile = {}});
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    s->InstallOn(server_);
    ASSERT_TRUE(server_.Start().has_value());
  }

  // Writing the same file again replaces what later requests get, while the digests in the catalog
  // and the lockfile stay as they were.
  void serveFile(std::string_view file, std::string_view content) const {
    data_.Write("github/selvane-platform/platform/main/" + std::string(file), content);
  }

  // The cached catalog: every file with its digest, after edit.
  void writeCatalog(const std::function<void(json::Object&)>& edit) const {
    // Builds one catalog entry. The digests come from body(f), not from what is being served, so
    // serveFile() with other content produces a mismatch.
    auto res = [](const char* name, const char* version, const char* category,
                  std::vector<std::string> files) {
      json::Object integrity;
      json::Array list;
      for (const auto& f : files) {
        integrity[f] = json::Object{{"sha512", sha512(body(f))}};
        list.emplace_back(f);
      }
      json::Object r{{"path", ""},       {"name", name},  {"description", ""},
                     {"version", version}, {"files", list},
                     {"metadata", json::Object{{"integrity", integrity}}}};
      // The key is left out when there is no category, as for the command and the rule. The
      // skill's "testing" is the folder that appears in its installed path.
      if (*category != '\0') r["category"] = category;
      return json::Value(std::move(r));
    };
    json::Object catalog{
        {"skills", json::Array{res("tdd-workflow", "1.2.0", "testing",
                                   {kSkillFiles[0], kSkillFiles[1]})}},
        {"commands", json::Array{res("review", "1.0.0", "", {kCommandFile})}},
        {"rules", json::Array{res("style", "1.0.0", "", {kRuleFile})}}};
    // Runs on the finished document just before it is written, so a test can change or erase
    // whatever it needs, and the next call starts again from the full catalog.
    edit(catalog);
    home_.Write(".orvo/catalog.json", json::Dump(catalog));
  }

  // All three base addresses lead to the same local server, so catalog, API and raw file requests
  // are answered and counted in one place.
  RunResult Orvo(std::vector<std::string> args, const stdfs::path& cwd) {
    const std::string base = server_.BaseUrl();
    return RunOrvo(args, {.home = home_.path(),
                          .cwd = cwd,
                          .env = {{"ORVO_API_BASE", base},
                                  {"ORVO_GITHUB_API_BASE", base},
                                  {"ORVO_GITHUB_RAW_BASE", base}}});
  }

  RunResult Ci(std::vector<std::string> args = {}) {
    args.insert(args.begin(), "ci");
    return Orvo(std::move(args), project_);
  }

  // Installs the three resources in the original project (for the given
  // platforms) with an orvo.lock in place, and copies that orvo.lock alone
  // into the checkout.
  void installOriginal(std::vector<std::string> platforms = {"claude", "cursor"}) {
    // Starts from an empty project, so files from an earlier call, perhaps for other platforms,
    // cannot end up in the tree used for comparison.
    stdfs::remove_all(original_);
    // The resources object starts empty, so every entry in the lockfile afterwards was recorded by
    // this install.
    root_.Write("original/orvo.lock",
                R"({"version": "1", "generated": "2026-01-01T00:00:00Z", "resources": {}})");
    std::vector<std::string> args = {"install", "tdd-workflow", "review", "style"};
    for (const auto& p : platforms) {
      args.emplace_back("--platform");
      args.push_back(p);
    }
    auto r = Orvo(args, original_);
    ASSERT_EQ(r.status, 0) << r.err;
    lockText_ = ReadFile(original_ / "orvo.lock");
    // The tests rely on digests pinned per file; a lockfile without them would leave little for ci
    // to check.
    ASSERT_NE(lockText_.find("\"files\""), std::string::npos) << lockText_;
    root_.Write("proj/orvo.lock", lockText_);
    // Forgets the install's own requests, so later counts cover just the ci runs.
    server_.ClearRequests();
  }

  // orvo.lock of the checkout, with its text edited.
  void editLock(const std::function<void(json::Value&)>& edit) const {
    // Each edit starts from lockText_, not from the file in the checkout, so a second call
    // replaces the first edit instead of adding to it. installOriginal() must have run before, or
    // there is no text to parse.
    auto lock = json::Parse(lockText_);
    ASSERT_TRUE(lock.has_value());
    edit(*lock);
    root_.Write("proj/orvo.lock", json::Dump(*lock));
  }

  // The entries of one kind in a lockfile document.
  static json::Array& entries(json::Value& lock, const char* kind) {
    // Returns a reference into the document, so changes made through it reach the lockfile that
    // editLock() writes. Nothing is checked on the way: "resources" must be an object and the kind
    // must already be an array in it.
    return *(*(*lock.AsObject())["resources"].AsObject())[kind].AsArray();
  }

  std::size_t requests() const { return server_.Requests().size(); }

  TempDir home_;
  TempDir root_;
  TempDir data_;
  // Both paths are initialised from root_, so root_ has to be declared above them: members are
  // initialised in order of declaration.
  const stdfs::path original_ = root_.path() / "original";
  const stdfs::path project_ = root_.path() / "proj";
  standin::TestServer server_;
  // The lockfile exactly as the install wrote it; the base for editLock() and the reference for
  // checks that ci left the file alone.
  std::string lockText_;
};

TEST_F(CiTest, AFreshCheckoutGetsTheTreeByteForByte) {
  installOriginal();
  const auto lockBefore = identity(project_ / "orvo.lock");
  auto r = Ci();
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // Files are counted once per assistant: the skill's two files for two platforms make 4, the
  // command and the rule 2 each, 8 in all. The skill's links are not part of the count.
  EXPECT_EQ(r.out,
            "\u2713 skill tdd-workflow 1.2.0: 4 files (4 written, 0 already in place)\n"
            "\u2713 command review 1.0.0: 2 files (2 written, 0 already in place)\n"
            "\u2713 rule style 1.0.0: 2 files (2 written, 0 already in place)\n"
            "\u2713 3 resources in place: 8 files (8 written, 0 already in place)\n");
  EXPECT_EQ(snapshot(project_), snapshot(original_));
  // Equal snapshots would also hold if both trees lacked the link, so its presence and its
  // relative text are checked on their own.
  EXPECT_EQ(snapshot(project_).at(".claude/skills/tdd-workflow"), "link -> testing/tdd-workflow");
  // orvo.lock is read only: same bytes, same file, same time.
  EXPECT_EQ(ReadFile(project_ / "orvo.lock"), lockText_);
  // Equal bytes could also come from rewriting the file; an unchanged inode and time show that it
  // was not touched.
  EXPECT_EQ(identity(project_ / "orvo.lock"), lockBefore);
  EXPECT_FALSE(stdfs::exists(project_ / ".orvo.lock.lck"));

  // Run again: everything is in place, nothing is fetched or rewritten.
  std::map<std::string, std::pair<ino_t, long long>> before;
  // Directories are included too. Creating or renaming anything inside one changes its
  // modification time, so even a short-lived temporary file below them would be noticed.
  for (const auto& [path, _] : snapshot(project_)) before[path] = identity(project_ / path);
  const std::size_t fetched = requests();
  r = Ci();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "\u2713 skill tdd-workflow 1.2.0: 4 files (0 written, 4 already in place)\n"
            "\u2713 command review 1.0.0: 2 files (0 written, 2 already in place)\n"
            "\u2713 rule style 1.0.0: 2 files (0 written, 2 already in place)\n"
            "\u2713 3 resources in place: 8 files (0 written, 8 already in place)\n");
  // The catalog comes from the cache in the home directory and every file matches its pin, so the
  // second run has no need to contact the server.
  EXPECT_EQ(requests(), fetched);
  for (const auto& [path, id] : before) EXPECT_EQ(identity(project_ / path), id) << path;
}

TEST_F(CiTest, AChangedFileIsPutBackAndIntactOnesAreLeftAlone) {
  installOriginal();
  ASSERT_EQ(Ci().status, 0);
  // Three kinds of damage in one run: a changed file, a missing file and a missing link.
  const stdfs::path changed = project_ / ".claude/skills/testing/tdd-workflow/SKILL.md";
  const stdfs::path removed = project_ / ".cursor/rules/style.mdc";
  root_.Write("proj/.claude/skills/testing/tdd-workflow/SKILL.md", "edited by hand\n");
  stdfs::remove(removed);
  stdfs::remove(project_ / ".cursor/skills/tdd-workflow");
  std::map<std::string, std::pair<ino_t, long long>> kept;
  for (const auto& [path, what] : snapshot(project_)) {
    // Directories are left out here because putting a file or link back changes the time of its
    // folder. The file edited by hand is left out because it has to be rewritten.
    if (what.starts_with("file: ") && project_ / path != changed) {
      kept[path] = identity(project_ / path);
    }
  }
  auto r = Ci();
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // One skill file and one rule file are written, 2 of 8. The restored link is not counted; the
  // snapshot comparison below is what proves it is back.
  EXPECT_EQ(r.out,
            "\u2713 skill tdd-workflow 1.2.0: 4 files (1 written, 3 already in place)\n"
            "\u2713 command review 1.0.0: 2 files (0 written, 2 already in place)\n"
            "\u2713 rule style 1.0.0: 2 files (1 written, 1 already in place)\n"
            "\u2713 3 resources in place: 8 files (2 written, 6 already in place)\n");
  EXPECT_EQ(snapshot(project_), snapshot(original_));
  for (const auto& [path, id] : kept) EXPECT_EQ(identity(project_ / path), id) << path;
  EXPECT_EQ(ReadFile(project_ / "orvo.lock"), lockText_);
}

// Each mismatch fails the run with status 1 before anything is written: the
// checkout (a fresh one, plus one file changed by hand) stays as it was.
TEST_F(CiTest, EveryMismatchFailsClosed) {
  // arrange spoils one thing in an otherwise installable checkout, and error is text that names
  // that one thing.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;  // a part of standard error
  };
  const std::string skill = ".claude/skills/testing/tdd-workflow/SKILL.md";
  const std::string lockPath = (project_ / "orvo.lock").string();
  // Swaps the rule's pinned files for a single path with a well-formed digest, so that the path is
  // what the run objects to.
  auto setPath = [&](const std::string& path) {
    editLock([&](json::Value& lock) {
      auto& files = *entries(lock, "rules")[0].AsObject();
      files["files"] = json::Object{{path, json::Object{{"sha512", sha512("x")}}}};
    });
  };
  const std::vector<Case> cases = {
      {"no lockfile", [&] { stdfs::remove(project_ / "orvo.lock"); },
       ": orvo ci installs exactly what orvo.lock pins\n"},
      {"not JSON", [&] { root_.Write("proj/orvo.lock", "{ not json"); },
       "Error: " + lockPath + ": failed to parse lockfile: "},
      {"a name twice in a kind",
       [&] {
         // A copy of the whole entry is appended, so the two agree in everything and the repeated
         // name alone is enough to reject the lockfile.
         editLock([](json::Value& lock) {
           auto& skills = entries(lock, "skills");
           skills.push_back(skills[0]);
         });
       },
       "Error: invalid lockfile " + lockPath + ": skills lists \"tdd-workflow\" twice\n"},
      {"a path leaving the project", [&] { setPath("../outside.md"); },
       "Error: invalid lockfile " + lockPath + ": rules \"style\": file path \"../outside.md\""},
      {"an absolute path", [&] { setPath((root_.path() / "outside.md").string()); },
       "Error: invalid lockfile " + lockPath + ": rules \"style\": file path \"/"},
      {"gone from the catalog",
       [&] { writeCatalog([](json::Object& c) { c.erase("rules"); }); },
       "  rule style 1.0.0: no longer in the catalog\n"},
      {"another version in the catalog",
       [&] {
         // The digests stay the same, so the version number by itself has to stop the run.
         writeCatalog([](json::Object& c) {
           (*c["skills"].AsArray())[0].AsObject()->insert_or_assign("version", "1.3.0");
         });
       },
       "  skill tdd-workflow 1.2.0: the catalog now offers version 1.3.0\n"},
      {"the catalog's digest differs",
       [&] {
         // The lockfile and the served file still agree with each other here; it is the catalog
         // that has moved away from the pin without changing its version.
         writeCatalog([](json::Object& c) {
           auto& rule = *(*c["rules"].AsArray())[0].AsObject();
           rule["metadata"] = json::Object{
               {"integrity", json::Object{{kRuleFile, json::Object{{"sha512", sha512("new")}}}}}};
         });
       },
       "  rule style 1.0.0: the catalog's digest of .cursor/rules/style.mdc differs from the one "
       "orvo.lock pins\n"},
      {"the served content differs", [&] { serveFile(kSkillFiles[1], "served instead\n"); },
       "orvo.lock cannot be installed as pinned (nothing was written):\n"
       "  skill tdd-workflow 1.2.0: the content served for "
       ".cursor/skills/testing/tdd-workflow/checklist.md differs from the digest orvo.lock pins\n"
       "Usage:"},
      {"no digest to check against",
       [&] {
         // The digests are removed from the lockfile entry and from the catalog, so neither source
         // has one left for this file.
         editLock([](json::Value& lock) {
           auto& rule = *entries(lock, "rules")[0].AsObject();
           rule.erase("files");
           rule.erase("integrity");
         });
         writeCatalog([](json::Object& c) {
           (*c["rules"].AsArray())[0].AsObject()->erase("metadata");
         });
       },
       "  rule style 1.0.0: no digest pinned for .cursor/rules/style.mdc\n"},
      {"a repository's file is missing",
       [&] {
         // The entry itself is well formed, but its file was never put in the checkout. The test
         // after this one covers the same entry with the file present.
         editLock([](json::Value& lock) {
           auto& rules = entries(lock, "rules");
           rules.push_back(json::Object{
               {"name", "kit-rule"},
               {"version", "2.0.0"},
               {"source", "acme/kit"},
               {"installedAt", "2026-01-01T00:00:00Z"},
               {"platforms", json::Array{std::string("cursor")}},
               {"files", json::Object{{".cursor/rules/kit.mdc",
                                       json::Object{{"sha512", sha512("kit\n")}}}}}});
         });
       },
       "  rule kit-rule 2.0.0: .cursor/rules/kit.mdc is missing and ci does not fetch from "
       "acme/kit\n"},
      {"a directory where a file goes",
       [&] { stdfs::create_directories(project_ / ".cursor/rules/style.mdc/x"); },
       "  rule style 1.0.0: .cursor/rules/style.mdc cannot be replaced: not a regular file\n"},
      {"something else where the skill's link goes",
       [&] { root_.Write("proj/.cursor/skills/tdd-workflow", "mine\n"); },
       "  skill tdd-workflow 1.2.0: .cursor/skills/tdd-workflow is in the way of the link to "
       "testing/tdd-workflow\n"},
  };
  // The order matters. Served content and catalog are reset first because the previous case may
  // have changed them and the install reads them. Then the lockfile is made, one file is edited,
  // and the case is arranged last so that nothing overwrites it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serveFile(kSkillFiles[1], body(kSkillFiles[1]));
    writeCatalog([](json::Object&) {});
    installOriginal();
    // Gives ci a file it would normally put back. If writing started before all checks had passed,
    // the edit would be gone and the snapshots would differ.
    root_.Write("proj/" + skill, "edited by hand\n");
    c.arrange();
    // Taken after arrange, so what the case itself added or removed belongs to the expected state.
    // Without a lockfile both identities are {0, 0}, which also shows that the run did not create
    // one.
    const auto before = snapshot(project_);
    const auto lockId = identity(project_ / "orvo.lock");
    auto r = Ci();
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(project_), before);
    EXPECT_EQ(identity(project_ / "orvo.lock"), lockId);
    // installOriginal() replaces just the lockfile in the checkout, so leftovers such as a
    // directory named style.mdc must be cleared before the next case.
    stdfs::remove_all(project_);
    stdfs::create_directories(project_);
  }
}

// Entries from another repository are not fetched: accepted when their files
// are all in place.
TEST_F(CiTest, ARepositoryEntryIsAcceptedWhenItsFilesAreInPlace) {
  // With one platform each file is installed once, which keeps the counts below small.
  installOriginal({"cursor"});
  editLock([](json::Value& lock) {
    auto& rules = entries(lock, "rules");
    rules.push_back(json::Object{
        {"name", "kit-rule"},
        {"version", "2.0.0"},
        {"source", "acme/kit"},
        {"installedAt", "2026-01-01T00:00:00Z"},
        {"platforms", json::Array{std::string("cursor")}},
        {"files",
         json::Object{{".cursor/rules/kit.mdc", json::Object{{"sha512", sha512("kit\n")}}}}}});
  });
  // These bytes match the digest pinned above, which is what makes the entry acceptable without
  // fetching it.
  root_.Write("proj/.cursor/rules/kit.mdc", "kit\n");
  auto r = Ci();
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("\u2713 rule kit-rule 2.0.0: 1 file (0 written, 1 already in place)\n"),
            std::string::npos)
      << r.out;

  // Names from the lockfile reach the log neutralised, on their own line.
  editLock([](json::Value& lock) {
    auto& rules = entries(lock, "rules");
    rules.push_back(json::Object{
        {"name", "kit\x1b[2J\nrule"},
        {"version", "2.0.0"},
        {"source", "acme/kit"},
        {"installedAt", "2026-01-01T00:00:00Z"},
        {"platforms", json::Array{std::string("cursor")}},
        {"files",
         json::Object{{".cursor/rules/kit.mdc", json::Object{{"sha512", sha512("kit\n")}}}}}});
  });
  r = Ci();
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // Control characters appear in caret notation, a "^" and the character 0x40 higher: ESC 0x1b
  // becomes "^[" (0x5b) and the newline 0x0a becomes "^J" (0x4a). This lockfile holds the oddly
  // named entry instead of kit-rule, because editLock() starts over from lockText_.
  EXPECT_NE(r.out.find("\u2713 rule kit^[[2J^Jrule 2.0.0: 1 file (0 written, 1 already in place)\n"),
            std::string::npos)
      << r.out;
  // Covers both runs, since the recorded requests were last cleared in installOriginal().
  for (const auto& req : server_.Requests()) {
    EXPECT_EQ(req.Target.find("acme"), std::string::npos) << req.Target;
  }
}

// --platform puts every entry where that assistant loads it, whatever the
// lockfile records.
TEST_F(CiTest, PlatformChoosesTheAssistants) {
  installOriginal({"cursor"});
  auto r = Ci({"--platform", "claude"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // The flag replaces the recorded platforms and does not add to them: the lockfile says cursor,
  // yet no .cursor folder is created.
  EXPECT_FALSE(stdfs::exists(project_ / ".cursor"));
  for (const char* f : kSkillFiles) {
    // Drops the 8 characters of ".cursor/", so .cursor/skills/testing/tdd-workflow/SKILL.md is
    // expected at .claude/skills/testing/tdd-workflow/SKILL.md.
    const std::string rel = ".claude/" + std::string(f).substr(8);
    EXPECT_EQ(ReadFile(project_ / rel), body(f)) << rel;
  }
  EXPECT_EQ(ReadFile(project_ / ".claude/rules/style.mdc"), body(kRuleFile));
  EXPECT_EQ(stdfs::read_symlink(project_ / ".claude/skills/tdd-workflow"), "testing/tdd-workflow");
  // The choice holds for this run and is not recorded; the lockfile still names cursor.
  EXPECT_EQ(ReadFile(project_ / "orvo.lock"), lockText_);

  // A platform name that is not accepted fails the run, and the message repeats the name.
  r = Ci({"--platform", "vscode"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("vscode"), std::string::npos) << r.err;
}

// A file that cannot be written fails the run once the others are written,
// naming it.
TEST_F(CiTest, AFileThatCannotBeWrittenFailsTheRun) {
  installOriginal({"cursor"});
  // A regular file stands where the rules folder has to be, so style.mdc cannot be created. Unlike
  // the mismatches above, this does not stop the run beforehand: the skill and the command are
  // still written.
  root_.Write("proj/.cursor/rules", "not a folder\n");
  auto r = Ci();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.out.starts_with(
      "\u2713 skill tdd-workflow 1.2.0: 2 files (2 written, 0 already in place)\n"
      "\u2713 command review 1.0.0: 1 file (1 written, 0 already in place)\n"
      "\u2717 rule style 1.0.0: 1 of 1 file not in place\n"
      "  - .cursor/rules/style.mdc: not written: "))
      << r.out;
  // The total counts files, not resources: 2 for the skill, 1 for the command and 1 for the rule
  // make 4, of which the rule's is missing.
  EXPECT_TRUE(r.out.ends_with("\n\u2717 1 of 4 pinned files not in place\n")) << r.out;
  // The failure is reported on standard output with the other results, so the exit status is the
  // signal that a script has to look at.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(project_ / "orvo.lock"), lockText_);
}

// --jobs 8 (the default) and --jobs 1 give the same output, tree and
// requests: a fresh checkout, and one whose served file no longer matches
// its pin. A bad value is a usage error before anything is read.
TEST_F(CiTest, JobsChangeNothingButTheWait) {
  installOriginal();
  // Brings the checkout back to the lockfile alone and forgets earlier requests, so both runs
  // start equal and requests() counts a single run.
  auto fresh = [&] {
    stdfs::remove_all(project_);
    root_.Write("proj/orvo.lock", lockText_);
    server_.ClearRequests();
  };
  // The untouched round has to come first: the replaced file keeps being served for the rest of
  // the test.
  for (bool tampered : {false, true}) {
    SCOPED_TRACE(tampered ? "tampered" : "fresh");
    if (tampered) serveFile(kSkillFiles[1], "not what was pinned\n");
    fresh();
    const RunResult one = Ci({"--jobs", "1"});
    const auto tree = snapshot(project_);
    const std::size_t asked = requests();
    fresh();
    // Written with "=" here and as two arguments above, so both spellings of the flag are
    // exercised.
    const RunResult eight = Ci({"--jobs=8"});
    EXPECT_EQ(eight.status, one.status);
    EXPECT_EQ(eight.status, tampered ? 1 : 0) << eight.err;
    EXPECT_EQ(eight.out, one.out);
    // The messages must match as well, so the order in which parallel downloads finish may not
    // show in the report.
    EXPECT_EQ(eight.err, one.err);
    EXPECT_EQ(snapshot(project_), tree);
    // Compares how many requests were made, not the order in which they arrived.
    EXPECT_EQ(requests(), asked);
  }
  // The values just outside the accepted range of 1 to 64.
  for (const char* bad : {"0", "65"}) {
    fresh();
    auto r = Ci({"--jobs", bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: --jobs must be between 1 and 64\nUsage:\n  orvo ci"))
        << r.err;
    EXPECT_EQ(requests(), 0u);
  }
}

}  // namespace
}  // namespace orvo::testing
