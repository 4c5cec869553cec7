// outdated and update: lock entries compared with the cached catalog, and
// brought to the catalog's new versions against a stand-in GitHub whose
// files and catalog a test changes between runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "install/integrity.hpp"
#include "json/json.hpp"
#include "standin.hpp"
#include "support/run.hpp"
#include "test_server.hpp"

namespace orvo::testing {
namespace {

namespace stdfs = std::filesystem;

// Runs the orvo program as a separate process and checks its exit status, its output, the
// project's files and its lockfile. The fixture holds temporary directories for the home, the
// project's parent and the server's data. publish writes both the catalog the program reads from
// the home and the files the server hands out, so calling it again between two runs makes a new
// version appear. Most tests install the first version, publish the second, run a command and
// compare trees or lock entries with what they held before. Expected digests come from the
// project's own integrity verifier.
std::string sha512(std::string_view data) {
  return install::NewIntegrityVerifier()->ComputeHash(data);
}

// Every regular file below dir with its content (links not followed).
std::map<std::string, std::string> treeOf(const stdfs::path& dir) {
  // Keys are paths relative to dir, so a file below .cursor appears as
  // "skills/testing/tdd/SKILL.md". Two such maps compare equal only if the same files exist with
  // the same bytes, which is how the tests show that a run changed nothing.
  std::map<std::string, std::string> out;
  // The directory iterator throws on a missing directory. An absent tree is reported as an empty
  // map instead.
  if (!stdfs::exists(dir)) return out;
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    // is_regular_file looks through a link to its target, so links need the second check. The
    // iterator does not descend into linked directories by default, so a skill reached through
    // .cursor/skills/tdd is not counted twice.
    if (e.is_regular_file() && !e.is_symlink()) {
      out[e.path().lexically_relative(dir).string()] = ReadFile(e.path());
    }
  }
  return out;
}

// One catalog resource: its files with their contents, all with digests
// unless a digest is given for a path in wrongDigests.
struct Published {
  // The key of the list in the catalog. The lockfile groups its entries under the same plural
  // names, while the command line and the output use the singular.
  std::string list;  // "skills", "commands", ...
  std::string name;
  // Empty means that the catalog entry gets no "category" key.
  std::string category;
  std::string version;
  // The entry is both the path on the server and the key of the file's digest in the catalog.
  // Tests also reach files by position, so their order matters.
  std::vector<std::pair<std::string, std::string>> files;  // entry, content
  std::map<std::string, std::string> wrongDigests;          // entry -> digest published
};

// Gives each test its own home, project and server, so nothing carries over from one test to the
// next. The helpers below either set up state (publish, unserve, writeLock), run the program
// (Orvo) or read the lockfile back.
class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The project directory is the working directory of the runs, so it has to exist before the
    // first one.
    stdfs::create_directories(project_);
    data_.Write("github/repos.json", "[]");
    auto s = standin::StandIn::Open({.DataDir = data_.path(), .ApiKey = {}, .CatalogFile = {}});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // server that did not come up.
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    // The handlers go in before the server starts to listen and its address is handed to a run.
    s->InstallOn(server_);
    ASSERT_TRUE(server_.Start().has_value());
  }

  // Puts the resources in the cached catalog and their files on the
  // stand-in GitHub (files of earlier versions stay served unless removed).
  void publish(const std::vector<Published>& resources) {
    // The catalog is built anew on each call and replaces the cached one. A resource left out of
    // the list is therefore gone from the catalog, even though its files are still served. Writing
    // the file also renews its modification time, so the cache counts as fresh afterwards.
    json::Object catalog;
    for (const Published& p : resources) {
      json::Array files;
      json::Object integrity;
      for (const auto& [entry, content] : p.files) {
        files.emplace_back(entry);
        // A wrong digest changes just what the catalog promises. The content served stays as
        // given, so the download works and the later comparison is what fails.
        auto wrong = p.wrongDigests.find(entry);
        integrity[entry] = json::Object{
            {"sha512", wrong != p.wrongDigests.end() ? wrong->second : sha512(content)}};
        // unserve builds the same path, so the two must be changed together.
        data_.Write("github/selvane-platform/platform/main/" + entry, content);
      }
      json::Object r{{"path", ""},          {"name", p.name},
                     {"description", ""},   {"version", p.version},
                     {"files", files},      {"metadata", json::Object{{"integrity", integrity}}}};
      if (!p.category.empty()) r["category"] = p.category;
      auto& list = catalog[p.list];
      // The first resource of a list finds a null value and turns it into an array. Later ones are
      // appended to it: with the rules "style" and "notes", the second joins the first instead of
      // replacing it.
      if (list.IsNull()) list = json::Array{};
      list.AsArray()->push_back(json::Value(std::move(r)));
    }
    home_.Write(".orvo/catalog.json", json::Dump(catalog));
  }

  // The catalog goes on listing the file, so an update still plans for it and then fails to
  // download it. Call this after publish, which would write the file again.
  void unserve(const std::string& entry) {
    stdfs::remove(data_.path() / "github/selvane-platform/platform/main" / entry);
  }

  RunResult Orvo(std::vector<std::string> args, std::string stdinData = {}) {
    // All three base addresses lead to the local server, so catalog, API and raw file requests
    // stay on this machine.
    const std::string base = server_.BaseUrl();
    return RunOrvo(args, {.home = home_.path(),
                          .cwd = project_,
                          .env = {{"ORVO_API_BASE", base},
                                  {"ORVO_GITHUB_API_BASE", base},
                                  {"ORVO_GITHUB_RAW_BASE", base}},
                          .stdinData = std::move(stdinData)});
  }

  std::string lockText() const { return ReadFile(project_ / "orvo.lock"); }
  void writeLock(std::string_view text) const { root_.Write("proj/orvo.lock", text); }

  // The entry of name in kind of the project's lockfile.
  json::Value entry(const std::string& kind, const std::string& name) const {
    // Parsed afresh on each call, so the result reflects the lockfile as the last run left it.
    // kind is a plural list name such as "skills", and that list must be present in the lockfile.
    auto doc = json::Parse(lockText());
    EXPECT_TRUE(doc.has_value());
    if (!doc) return {};
    for (const auto& e : *doc->Find("resources")->Find(kind)->AsArray()) {
      if (*e.Find("name")->AsString() == name) return e;
    }
    // Records the failure without ending the test and shows the whole lockfile. The caller then
    // gets a null value.
    ADD_FAILURE() << "no " << kind << " " << name << " in\n" << lockText();
    return {};
  }
  std::string versionOf(const std::string& kind, const std::string& name) const {
    json::Value e = entry(kind, name);
    const json::Value* v = e.Find("version");
    // A missing version, or one that is not a string, gives the empty string. The caller's
    // comparison then fails with a readable message instead of a null pointer being followed.
    return v != nullptr && v->AsString() != nullptr ? *v->AsString() : "";
  }
  // The "files" the entry records: path -> sha512.
  std::map<std::string, std::string> filesOf(const std::string& kind,
                                             const std::string& name) const {
    std::map<std::string, std::string> out;
    json::Value e = entry(kind, name);
    const json::Value* files = e.Find("files");
    // An entry without recorded files gives an empty map. The paths in a filled one are places in
    // the project: the catalog's commands/review.md is recorded as .cursor/commands/review.md.
    if (files == nullptr || files->AsObject() == nullptr) return out;
    for (const auto& [path, v] : *files->AsObject()) out[path] = *v.Find("sha512")->AsString();
    return out;
  }

  // Version 1 of three resources, installed for Cursor into a project with
  // a lockfile; then version 2 of two of them published.
  void installVersionOneThenPublishTwo() {
    // The order matters: the install has to see the first catalog, and the second one may replace
    // it only afterwards. The checks here are fatal but leave just this helper, so tests call it
    // inside ASSERT_NO_FATAL_FAILURE to stop as well.
    publish(v1());
    writeLock(R"({"version": "1", "generated": "g", "resources": {}})");
    auto r = Orvo({"install", "tdd", "review", "style", "--platform", "cursor"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    // Makes sure of the starting point, so that a 1.1.0 found later can only come from the update
    // under test.
    ASSERT_EQ(versionOf("skills", "tdd"), "1.0.0");
    publish(v2());
  }

  // The values follow the order of Published's fields: list, name, category, version, files, wrong
  // digests. Tests pick resources by index, such as 0 for tdd and 2 for style, so their order must
  // stay the same here and in v2.
  static std::vector<Published> v1() {
    return {{"skills", "tdd", "testing", "1.0.0",
             {{".cursor/skills/testing/tdd/SKILL.md", "tdd one"},
              {".cursor/skills/testing/tdd/ref/old.md", "old notes"}},
             {}},
            {"commands", "review", "", "1.0.0", {{"commands/review.md", "review one"}}, {}},
            {"rules", "style", "", "2.0.0", {{"rules/style.mdc", "style"}}, {}}};
  }
  // tdd drops ref/old.md and gains new.md; review changes; style stays.
  static std::vector<Published> v2() {
    // Against v1 this covers a changed, an added and a dropped file in tdd, a changed single file
    // in review, and no difference at all in style, whose version also stays 2.0.0.
    return {{"skills", "tdd", "testing", "1.1.0",
             {{".cursor/skills/testing/tdd/SKILL.md", "tdd two"},
              {".cursor/skills/testing/tdd/new.md", "new notes"}},
             {}},
            {"commands", "review", "", "1.1.0", {{"commands/review.md", "review two"}}, {}},
            {"rules", "style", "", "2.0.0", {{"rules/style.mdc", "style"}}, {}}};
  }

  TempDir home_;
  // The parent of the project, so a test can also place a file beside the project and check that
  // it is left alone.
  TempDir root_;
  TempDir data_;
  // Must be declared after root_, since members are initialised in order of declaration and this
  // one is computed from root_.
  const stdfs::path project_ = root_.path() / "proj";
  // Declared last and so destroyed first, before the data directory it serves from is removed.
  standin::TestServer server_;
};

// Ends in a slash so that file names can be appended directly. Tests copy it into a std::string
// where they need to join it with +.
constexpr std::string_view kTdd = ".cursor/skills/testing/tdd/";

// One row per entry in lockfile order, each status, in the table and in
// JSON; --exit-code fails only when something is outdated.
TEST_F(UpdateTest, OutdatedShowsEveryStatus) {
  // Nothing is installed here: outdated compares the lock entries with the catalog, so a lockfile
  // written by hand is enough to reach each status.
  publish(v2());
  writeLock(R"({"version": "1", "generated": "g", "resources": {
    "skills": [
      {"name": "tdd", "version": "1.0.0", "source": "selvane-platform/platform", "installedAt": "t"},
      {"name": "gone", "version": "1.0.0", "source": "selvane-platform/platform", "installedAt": "t"},
      {"name": "tdd-fork", "version": "3.0.0", "source": "acme/kit", "installedAt": "t"}],
    "commands": [
      {"name": "review", "version": "", "source": "selvane-platform/platform", "installedAt": "t"}],
    "rules": [
      {"name": "style", "version": "2.0.0", "source": "selvane-platform/platform", "installedAt": "t"}],
    "agents": [
      {"name": "bad\u001b[31mname", "version": "1", "source": "selvane-platform/platform", "installedAt": "t"}]}})");
  const std::string before = lockText();

  auto r = Orvo({"outdated"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Without --exit-code an outdated row still gives status 0. An empty version and a missing
  // catalog entry both show as "-". The escape byte is printed as ^[, so a name cannot steer the
  // terminal; it counts as two characters, making the longest name 13 wide and the next column
  // start after 15.
  EXPECT_EQ(r.out,
            "Name           Kind     Locked  Catalog  Status\n"
            "tdd            skill    1.0.0   1.1.0    outdated\n"
            "gone           skill    1.0.0   -        not-in-catalog\n"
            "tdd-fork       skill    3.0.0   -        unknown\n"
            "review         command  -       1.1.0    unknown\n"
            "style          rule     2.0.0   2.0.0    up-to-date\n"
            "bad^[[31mname  agent    1       -        not-in-catalog\n");

  r = Orvo({"outdated", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto doc = json::Parse(r.out);
  ASSERT_TRUE(doc.has_value()) << r.out;
  std::vector<std::string> got;
  for (const auto& row : *doc->Find("resources")->AsArray()) {
    // The catalog version is null when there is none to compare with, unlike the locked version,
    // which stays a string even when empty. That is why the expected review row has two spaces in
    // a row.
    const json::Value* catalog = row.Find("catalog");
    got.push_back(*row.Find("name")->AsString() + " " + *row.Find("kind")->AsString() + " " +
                  *row.Find("locked")->AsString() + " " +
                  (catalog->IsNull() ? "null" : *catalog->AsString()) + " " +
                  *row.Find("status")->AsString() + " " + *row.Find("source")->AsString());
  }
  EXPECT_EQ(got, (std::vector<std::string>{
                     "tdd skill 1.0.0 1.1.0 outdated selvane-platform/platform",
                     "gone skill 1.0.0 null not-in-catalog selvane-platform/platform",
                     "tdd-fork skill 3.0.0 null unknown acme/kit",
                     "review command  1.1.0 unknown selvane-platform/platform",
                     "style rule 2.0.0 2.0.0 up-to-date selvane-platform/platform",
                     "bad\x1b[31mname agent 1 null not-in-catalog selvane-platform/platform"}));
  // Just tdd counts (1.0.0 against 1.1.0). The unknown and not-in-catalog rows add nothing.
  EXPECT_EQ(*doc->Find("outdated")->AsInt(), 1);
  // The age depends on when the test runs, so the check is that it is present as an integer.
  EXPECT_NE(doc->Find("catalogAgeSeconds")->AsInt(), nullptr);
  // The parsed name above holds the real escape byte, while the text printed must hold it in
  // escaped form.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "escaped in JSON";

  r = Orvo({"outdated", "--exit-code"});
  // Status 1 is an answer for scripts here and not an error: standard error stays empty and the
  // table is still printed.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("tdd "), std::string::npos);
  EXPECT_EQ(lockText(), before);

  // Nothing outdated (unknown and not-in-catalog do not count).
  writeLock(R"({"version": "1", "generated": "g", "resources": {"rules": [
      {"name": "style", "version": "2.0.0", "source": "selvane-platform/platform", "installedAt": "t"},
      {"name": "gone", "version": "1", "source": "selvane-platform/platform", "installedAt": "t"}]}})");
  r = Orvo({"outdated", "--exit-code"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// A cache older than a day: a note on standard error saying how old it is,
// instead of the loader's hint; the rows are unchanged.
TEST_F(UpdateTest, OutdatedSaysHowOldTheCacheIs) {
  publish(v2());
  writeLock(R"({"version": "1", "generated": "g", "resources": {"rules": [
      {"name": "style", "version": "2.0.0", "source": "selvane-platform/platform", "installedAt": "t"}]}})");
  // The run with a fresh cache supplies the rows that the run with the old cache has to repeat.
  const auto fresh = Orvo({"outdated"});
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(fresh.err, "");

  // 73 hours is three whole days and one hour, so the note says 3, well away from the change of
  // day. Calling publish after this would renew the time and make the cache fresh again.
  stdfs::last_write_time(home_.path() / ".orvo/catalog.json",
                         stdfs::file_time_type::clock::now() - std::chrono::hours(24 * 3 + 1));
  for (const char* json : {"", "--json"}) {
    SCOPED_TRACE(json);
    std::vector<std::string> args = {"outdated"};
    // The empty string stands for the plain table and must not be passed on, since it would reach
    // the program as an argument of its own.
    if (*json != '\0') args.emplace_back(json);
    auto r = Orvo(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "note: the cached catalog is 3 days old; run 'orvo catalog sync' to compare with "
              "the latest\n");
    // The JSON form is not compared, as its layout differs from the table and it carries the age.
    if (*json == '\0') EXPECT_EQ(r.out, fresh.out);
  }
}

// Without a lockfile, or with one that cannot be trusted, both commands
// fail naming it and change nothing.
TEST_F(UpdateTest, ALockfileThatCannotBeUsedIsRefused) {
  publish(v2());
  for (std::vector<std::string> args :
       {std::vector<std::string>{"outdated"}, std::vector<std::string>{"update", "--yes"}}) {
    auto r = Orvo(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: no orvo.lock in " + project_.string() +
                                  ": nothing is pinned there\n"))
        << r.err;
    // update must not create a lockfile as a side effect of failing.
    EXPECT_FALSE(stdfs::exists(project_ / "orvo.lock"));
  }
  // In turn: text that is not JSON, the same name twice in one list, and a recorded file whose
  // path climbs out of the project.
  const char* bad[] = {
      "not json",
      R"({"resources": {"skills": [
        {"name": "tdd", "version": "1.0.0", "source": "selvane-platform/platform", "installedAt": "t"},
        {"name": "tdd", "version": "1.0.0", "source": "selvane-platform/platform", "installedAt": "t"}]}})",
      R"({"resources": {"skills": [
        {"name": "tdd", "version": "1.0.0", "source": "selvane-platform/platform", "installedAt": "t",
         "files": {"../outside.md": {"sha512": "00"}}}]}})",
  };
  // This is where ../outside.md leads from the project, so a run that acted on the recorded path
  // would change or remove this file.
  root_.Write("outside.md", "mine");
  for (const char* text : bad) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"outdated"}, std::vector<std::string>{"update", "--yes"}}) {
      SCOPED_TRACE(args[0] + " on " + text);
      writeLock(text);
      auto r = Orvo(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
      EXPECT_NE(r.err.find((project_ / "orvo.lock").string()), std::string::npos) << r.err;
      EXPECT_EQ(lockText(), text);
      EXPECT_EQ(ReadFile(root_.path() / "outside.md"), "mine");
      EXPECT_EQ(r.out, "");
    }
  }
}

// The main path: the plan, then each outdated resource at its new version
// (files the new version dropped taken away, its folders left empty too),
// the lock recording the new versions and the digests of what is on disk.
TEST_F(UpdateTest, UpdateBringsFilesAndLockToTheNewVersion) {
  ASSERT_NO_FATAL_FAILURE(installVersionOneThenPublishTwo());
  // Taken before the update and compared as text afterwards, so any rewrite of an entry that was
  // not updated would show.
  const std::string styleEntry = json::Dump(entry("rules", "style"));

  auto r = Orvo({"update", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(r.err, "");
  // The counts in the last line add up to the three entries of the lockfile: 2 updated and 1
  // unchanged. The removed file is listed under its resource and is not part of that resource's
  // file count, which covers SKILL.md and new.md.
  EXPECT_EQ(r.out,
            "Update plan for orvo.lock:\n"
            "  update       skill tdd 1.0.0 -> 1.1.0\n"
            "  update       command review 1.0.0 -> 1.1.0\n"
            "  unchanged    rule style 2.0.0 (up to date)\n"
            "\u2713 Updated skill tdd 1.0.0 -> 1.1.0 (2 file(s))\n"
            "  - removed .cursor/skills/testing/tdd/ref/old.md\n"
            "\u2713 Updated command review 1.0.0 -> 1.1.0 (1 file(s))\n"
            "2 updated, 0 failed, 0 kept, 1 unchanged, 0 not updatable\n");
  const std::string tdd(kTdd);
  EXPECT_EQ(treeOf(project_ / ".cursor"),
            (std::map<std::string, std::string>{
                {"skills/testing/tdd/SKILL.md", "tdd two"},
                {"skills/testing/tdd/new.md", "new notes"},
                {"commands/review.md", "review two"},
                {"rules/style.mdc", "style"}}));
  EXPECT_FALSE(stdfs::exists(project_ / tdd / "ref")) << "the emptied folder is gone";
  // treeOf leaves links out, so the link from the skill's plain name into its category folder is
  // checked separately. Its target is relative to .cursor/skills.
  EXPECT_EQ(stdfs::read_symlink(project_ / ".cursor/skills/tdd"), "testing/tdd");

  EXPECT_EQ(versionOf("skills", "tdd"), "1.1.0");
  EXPECT_EQ(versionOf("commands", "review"), "1.1.0");
  // The whole map is compared, so a record left behind for ref/old.md would fail here too.
  EXPECT_EQ(filesOf("skills", "tdd"),
            (std::map<std::string, std::string>{{tdd + "SKILL.md", sha512("tdd two")},
                                                {tdd + "new.md", sha512("new notes")}}));
  EXPECT_EQ(filesOf("commands", "review"),
            (std::map<std::string, std::string>{{".cursor/commands/review.md",
                                                 sha512("review two")}}));
  // The pointer taken next leads into this value, so it has to live in a variable and not in a
  // temporary.
  const json::Value tddEntry = entry("skills", "tdd");
  const json::Value* integrity = tddEntry.Find("integrity");
  ASSERT_NE(integrity, nullptr);
  EXPECT_EQ(*integrity->Find(tdd + "SKILL.md")->Find("sha512")->AsString(), sha512("tdd two"));
  EXPECT_EQ(integrity->Find(tdd + "ref/old.md"), nullptr);
  EXPECT_EQ(json::Dump(entry("rules", "style")), styleEntry);

  // Now up to date: nothing to do, nothing asked.
  r = Orvo({"update"});
  // Standard input is not a terminal here and --yes is missing, so a run that wanted to ask would
  // end with status 1. Status 0 shows that the question was never reached.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("Nothing to update\n")) << r.out;
  r = Orvo({"outdated", "--exit-code"});
  EXPECT_EQ(r.status, 0) << r.out;
}

// A file the new version drops stays when another entry also lists it.
TEST_F(UpdateTest, ADroppedFileAnotherEntryListsStays) {
  const std::string tdd(kTdd);
  auto one = v1();
  // The only file of this rule is the one tdd is about to drop, so two lock entries list the same
  // path.
  one.push_back({"rules", "notes", "", "1.0.0", {{tdd + "ref/old.md", "old notes"}}, {}});
  publish(one);
  writeLock(R"({"version": "1", "generated": "g", "resources": {}})");
  auto r = Orvo({"install", "tdd", "notes", "--platform", "cursor"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto two = v2();
  // v2 knows nothing of notes, so it is added again unchanged. It stays in the catalog at 1.0.0
  // and has no update of its own.
  two.push_back(one.back());
  publish(two);

  r = Orvo({"update", "tdd", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\u2713 Updated skill tdd 1.0.0 -> 1.1.0 (2 file(s))\n"
                       "  \u26a0 kept .cursor/skills/testing/tdd/ref/old.md (shared with another "
                       "resource)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReadFile(project_ / tdd / "ref/old.md"), "old notes");
  // The other entry's record must still match the file on disk, or that resource would look
  // damaged after an update of tdd.
  EXPECT_EQ(filesOf("rules", "notes"),
            (std::map<std::string, std::string>{{tdd + "ref/old.md", sha512("old notes")}}));
}

// An entry of the plain form (no "files", no "platforms"): its places are
// derived from its pinned integrity keys and the editor tree where they
// exist, and the update records them.
TEST_F(UpdateTest, AnEntryOfThePlainFormIsUpdatedToo) {
  ASSERT_NO_FATAL_FAILURE(installVersionOneThenPublishTwo());
  auto doc = json::Parse(lockText());
  ASSERT_TRUE(doc.has_value());
  for (const char* kind : {"skills", "commands", "rules"}) {
    // The entries are changed in place inside doc, which is then written back. Their integrity is
    // left alone, because the old places are worked out from its keys.
    for (auto& e : *doc->AsObject()->at("resources").AsObject()->at(kind).AsArray()) {
      e.AsObject()->erase("files");
      e.AsObject()->erase("platforms");
    }
  }
  writeLock(json::Dump(*doc));
  // Checks that the removal took effect in the text. Otherwise the test would pass on an entry of
  // the full form.
  ASSERT_EQ(lockText().find("\"files\""), std::string::npos);

  auto r = Orvo({"update", "tdd", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\u2713 Updated skill tdd 1.0.0 -> 1.1.0 (2 file(s))\n"
                       "  - removed .cursor/skills/testing/tdd/ref/old.md\n"),
            std::string::npos)
      << r.out;
  const std::string tdd(kTdd);
  EXPECT_FALSE(stdfs::exists(project_ / tdd / "ref"));
  EXPECT_EQ(filesOf("skills", "tdd"),
            (std::map<std::string, std::string>{{tdd + "SKILL.md", sha512("tdd two")},
                                                {tdd + "new.md", sha512("new notes")}}));
  const json::Value e = entry("skills", "tdd");
  // Neither the stripped entry nor the command line names a platform, so "cursor" can only have
  // been found from the files in the project.
  ASSERT_NE(e.Find("platforms"), nullptr);
  EXPECT_EQ(json::Dump(*e.Find("platforms"), 0), R"(["cursor"])");
}

// Updates and installs run at once in one project wait for each other's
// lock: every update and every installed entry is kept.
TEST_F(UpdateTest, ConcurrentUpdatesAndInstallsKeepEveryEntry) {
  constexpr int kInstalls = 4;
  ASSERT_NO_FATAL_FAILURE(installVersionOneThenPublishTwo());
  // The list starts from v2 because publish replaces the whole catalog: without tdd and review in
  // it the two updates would have nothing to move to.
  auto resources = v2();
  for (int i = 0; i < kInstalls; ++i) {
    const std::string name = "extra-" + std::to_string(i);
    resources.push_back({"agents", name, "", "1.0.0", {{"agents/" + name + ".md", name}}, {}});
  }
  publish(resources);

  // Sized before any thread starts, so each thread writes its own slot and the vector never moves.
  // Slots 0 and 1 are the updates, 2 to 5 the four installs.
  std::vector<RunResult> results(kInstalls + 2);
  std::vector<std::thread> runs;
  runs.emplace_back([&] { results[0] = Orvo({"update", "tdd", "--yes"}); });
  runs.emplace_back([&] { results[1] = Orvo({"update", "review", "--yes"}); });
  for (int i = 0; i < kInstalls; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run.
    runs.emplace_back([&, i] {
      results[static_cast<std::size_t>(i) + 2] = Orvo({"install", "extra-" + std::to_string(i)});
    });
  }
  for (auto& t : runs) t.join();
  for (const auto& res : results) EXPECT_EQ(res.status, 0) << res.err << res.out;

  // A run that read the lockfile, waited and then wrote back its old copy would wipe out another's
  // change. One of the six versions checked here would then be old or missing.
  EXPECT_EQ(versionOf("skills", "tdd"), "1.1.0");
  EXPECT_EQ(versionOf("commands", "review"), "1.1.0");
  for (int i = 0; i < kInstalls; ++i) {
    EXPECT_EQ(versionOf("agents", "extra-" + std::to_string(i)), "1.0.0");
  }
}

// --dry-run shows the plan and changes nothing; without a terminal, an
// update without --yes is refused before anything changes.
TEST_F(UpdateTest, DryRunAndNoTerminalChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(installVersionOneThenPublishTwo());
  // Taken of the whole project and not just .cursor, so it covers orvo.lock as well.
  const auto tree = treeOf(project_);
  // Counted after the install, which has made requests of its own. An equal count later means that
  // neither run fetched anything.
  const std::size_t requests = server_.Requests().size();

  auto r = Orvo({"update", "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Update plan for orvo.lock:\n"
            "  update       skill tdd 1.0.0 -> 1.1.0\n"
            "  update       command review 1.0.0 -> 1.1.0\n"
            "  unchanged    rule style 2.0.0 (up to date)\n"
            "Dry run: nothing was changed\n");
  EXPECT_EQ(treeOf(project_), tree);

  // The "y" comes through a plain stream and must not count as consent.
  r = Orvo({"update"}, "y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: standard input is not a terminal: run with --yes to "
                                "update without asking\n"))
      << r.err;
  EXPECT_TRUE(r.out.starts_with("Update plan for orvo.lock:\n")) << r.out;
  EXPECT_EQ(treeOf(project_), tree);
  EXPECT_EQ(server_.Requests().size(), requests) << "nothing fetched";
}

// On a terminal the question decides, and No is the default. The terminal
// is the one script(1) gives orvo; the answer comes through it.
TEST_F(UpdateTest, OnATerminalTheAnswerDecides) {
  ASSERT_NO_FATAL_FAILURE(installVersionOneThenPublishTwo());
  const auto tree = treeOf(project_);
  const std::string base = server_.BaseUrl();
  std::string script;
  // The first path that exists is used. Without either the test is skipped, as there is no other
  // way here to give the program a terminal.
  for (const char* p : {"/usr/bin/script", "/bin/script"}) {
    if (script.empty() && stdfs::exists(p)) script = p;
  }
  if (script.empty()) GTEST_SKIP() << "no script(1) to give orvo a terminal";
  auto atTerminal = [&](const std::string& typed) {
    // testing:: is needed because plain Run would find GoogleTest's own Test::Run from inside a
    // test. The options keep script quiet, pass on the status of the command and name that
    // command, while its recording goes to /dev/null. The quotes keep a program path with spaces
    // in one piece.
    return testing::Run(script, {"-qec", "'" + OrvoBinary() + "' update", "/dev/null"},
               {.home = home_.path(),
                .cwd = project_,
                .env = {{"ORVO_API_BASE", base},
                        {"ORVO_GITHUB_API_BASE", base},
                        {"ORVO_GITHUB_RAW_BASE", base}},
                .stdinData = typed});
  };
  // An empty line, a plain no and other text that is not a yes all have to leave the project as it
  // was. Declining counts as success, so the status is 0.
  for (const char* typed : {"\n", "n\n", "no thanks\n"}) {
    SCOPED_TRACE(typed);
    auto r = atTerminal(typed);
    // A failure before the plan appears is put down to script, and the test is skipped. Once the
    // plan has been printed, a bad status is a real failure.
    if (r.status != 0 && r.out.find("Update plan") == std::string::npos) {
      GTEST_SKIP() << "no terminal from script(1): " << r.out << r.err;
    }
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Proceed? [y/N] "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Nothing was changed"), std::string::npos) << r.out;
    EXPECT_EQ(treeOf(project_), tree);
  }
  // The refusals changed nothing, so both resources are still waiting and the same setup serves
  // for the yes.
  auto r = atTerminal("y\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("2 updated, 0 failed"), std::string::npos) << r.out;
  EXPECT_EQ(versionOf("skills", "tdd"), "1.1.0");
}

// A file changed by hand keeps its whole resource at the old version; the
// others are updated. --force replaces it.
TEST_F(UpdateTest, AModifiedFileKeepsItsResourceUnlessForced) {
  ASSERT_NO_FATAL_FAILURE(installVersionOneThenPublishTwo());
  const std::string tdd(kTdd);
  root_.Write("proj/" + tdd + "SKILL.md", "my own edits");
  // Editing a file by hand does not touch the lockfile, so this is the entry as the install wrote
  // it. It has to survive the first update unchanged.
  const std::string tddEntry = json::Dump(entry("skills", "tdd"));

  auto r = Orvo({"update", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Keeping a resource is not a failure, so the status is 0. The counts are 1 updated, 1 kept and
  // 1 unchanged, again three entries.
  EXPECT_EQ(r.out,
            "Update plan for orvo.lock:\n"
            "  kept         skill tdd 1.0.0 -> 1.1.0 (files changed by hand: "
            ".cursor/skills/testing/tdd/SKILL.md; --force replaces them)\n"
            "  update       command review 1.0.0 -> 1.1.0\n"
            "  unchanged    rule style 2.0.0 (up to date)\n"
            "\u2713 Updated command review 1.0.0 -> 1.1.0 (1 file(s))\n"
            "1 updated, 0 failed, 1 kept, 1 unchanged, 0 not updatable\n");
  EXPECT_EQ(ReadFile(project_ / tdd / "SKILL.md"), "my own edits");
  // A resource is kept as a whole: besides the edited file, the dropped file stays and the new one
  // is not added. Mixing versions would leave files that match neither one.
  EXPECT_EQ(ReadFile(project_ / tdd / "ref/old.md"), "old notes");
  EXPECT_FALSE(stdfs::exists(project_ / tdd / "new.md"));
  EXPECT_EQ(json::Dump(entry("skills", "tdd")), tddEntry);
  EXPECT_EQ(ReadFile(project_ / ".cursor/commands/review.md"), "review two");

  // tdd is still at 1.0.0 in the lockfile after being kept, so it is planned again. The plan now
  // names the file whose edits will be lost.
  r = Orvo({"update", "--yes", "--force"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("  update       skill tdd 1.0.0 -> 1.1.0 (replaces files changed by hand: "
                       ".cursor/skills/testing/tdd/SKILL.md)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReadFile(project_ / tdd / "SKILL.md"), "tdd two");
  EXPECT_EQ(versionOf("skills", "tdd"), "1.1.0");
}

// A new version that cannot be fetched whole, or whose file does not match
// its published digest, leaves that resource's old files and entry; the
// others are updated, and the run exits 1.
TEST_F(UpdateTest, AFailedFetchOrDigestKeepsTheOldVersion) {
  ASSERT_NO_FATAL_FAILURE(installVersionOneThenPublishTwo());
  const std::string tdd(kTdd);
  auto v = v2();
  // The bad digest is on the second file, while SKILL.md matches its own. This shows that one bad
  // file holds back the good ones too.
  v[0].wrongDigests[tdd + "new.md"] = sha512("something else");
  // Raises style from 2.0.0 to 2.1.0 so that the same run also has a resource that succeeds,
  // planned after the two that fail.
  v[2].version = "2.1.0";
  v[2].files[0].second = "style two";
  publish(v);
  unserve("commands/review.md");
  const std::string tddEntry = json::Dump(entry("skills", "tdd"));
  const std::string reviewEntry = json::Dump(entry("commands", "review"));

  auto r = Orvo({"update", "--yes"});
  EXPECT_EQ(r.status, 1) << r.err;
  // The detail line names the resource with its category and then the file. The text after the
  // last colon is left unchecked. review below has no category, so its line starts with the bare
  // name.
  EXPECT_NE(r.out.find("\u2717 Failed to update skill tdd 1.0.0 -> 1.1.0 (the old version stays in "
                       "place)\n  - testing/tdd:" + tdd + "new.md: integrity verification failed for " +
                       tdd + "new.md: "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\u2717 Failed to update command review 1.0.0 -> 1.1.0 (the old version "
                       "stays in place)\n  - review:commands/review.md: failed to download "
                       "commands/review.md: "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\u2713 Updated rule style 2.0.0 -> 2.1.0 (1 file(s))\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("1 updated, 2 failed, 0 kept, 0 unchanged, 0 not updatable\n"))
      << r.out;
  // SKILL.md would have been "tdd two" had files been put in place one by one as they arrived.
  EXPECT_EQ(ReadFile(project_ / tdd / "SKILL.md"), "tdd one");
  EXPECT_EQ(ReadFile(project_ / tdd / "ref/old.md"), "old notes");
  EXPECT_FALSE(stdfs::exists(project_ / tdd / "new.md"));
  EXPECT_EQ(ReadFile(project_ / ".cursor/commands/review.md"), "review one");
  EXPECT_EQ(json::Dump(entry("skills", "tdd")), tddEntry);
  EXPECT_EQ(json::Dump(entry("commands", "review")), reviewEntry);
  EXPECT_EQ(versionOf("rules", "style"), "2.1.0");
  EXPECT_EQ(ReadFile(project_ / ".cursor/rules/style.mdc"), "style two");
}

// Named resources only; an unknown name fails before anything is fetched
// or written; entries from elsewhere are said to be left alone.
TEST_F(UpdateTest, NamedResourcesOnly) {
  ASSERT_NO_FATAL_FAILURE(installVersionOneThenPublishTwo());
  const auto tree = treeOf(project_);
  const std::size_t requests = server_.Requests().size();

  // review could be updated, yet the unknown name beside it stops the whole run before even the
  // plan is printed.
  auto r = Orvo({"update", "review", "nope", "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: nope is not pinned in orvo.lock\n")) << r.err;
  EXPECT_EQ(r.out, "");
  // --type narrows the search for names: review is pinned, but as a command, so it is not found
  // among the skills.
  r = Orvo({"update", "review", "--type", "skill", "--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: review is not pinned as a skill in orvo.lock\n")) << r.err;
  EXPECT_EQ(treeOf(project_), tree);
  EXPECT_EQ(server_.Requests().size(), requests);

  r = Orvo({"update", "review", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The plan and the counts cover just the named resource. tdd is outdated and style is up to
  // date, and neither is mentioned.
  EXPECT_EQ(r.out,
            "Update plan for orvo.lock:\n"
            "  update       command review 1.0.0 -> 1.1.0\n"
            "\u2713 Updated command review 1.0.0 -> 1.1.0 (1 file(s))\n"
            "1 updated, 0 failed, 0 kept, 0 unchanged, 0 not updatable\n");
  EXPECT_EQ(versionOf("skills", "tdd"), "1.0.0");
  EXPECT_EQ(ReadFile(project_ / kTdd / "SKILL.md"), "tdd one");
  EXPECT_EQ(versionOf("commands", "review"), "1.1.0");

  // An entry pinned from a repository, and one the catalog dropped.
  std::string text = lockText();
  // The new entries go right after the opening bracket and no comma follows the second one, which
  // works because the list is still empty. If the marker were not found, replace would throw and
  // the test would fail.
  const std::string marker = "\"agents\": [";
  text.replace(text.find(marker), marker.size(),
               marker + R"({"name": "kit-agent", "version": "1", "source": "acme/kit", "installedAt": "t"},
               {"name": "gone", "version": "1", "source": "selvane-platform/platform", "installedAt": "t"})");
  writeLock(text);
  r = Orvo({"update", "--dry-run", "--type", "agent"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Two reasons are told apart. kit-agent is not in the catalog either, but its source decides
  // first. With nothing left to update, the closing line is the same as without --dry-run.
  EXPECT_EQ(r.out,
            "Update plan for orvo.lock:\n"
            "  not updated  agent kit-agent 1 (pinned from acme/kit, not from the catalog)\n"
            "  not updated  agent gone 1 (no longer in the catalog)\n"
            "Nothing to update\n");
}

// --global acts on ~/.orvo/orvo.lock and the home directory's trees.
TEST_F(UpdateTest, GlobalScope) {
  publish(v1());
  // No lockfile is written first: the global install creates its own in the home directory.
  auto r = Orvo({"install", "review", "--platform", "claude", "--global"});
  ASSERT_EQ(r.status, 0) << r.err;
  publish(v2());
  r = Orvo({"outdated", "--global"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Name    Kind     Locked  Catalog  Status\n"
            "review  command  1.0.0   1.1.0    outdated\n");
  r = Orvo({"update", "--global", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Update plan for ~/.orvo/orvo.lock:\n")) << r.out;
  EXPECT_EQ(ReadFile(home_.path() / ".claude/commands/review.md"), "review two");
  // review is the only entry in this lockfile, so finding the version anywhere in the text is
  // enough.
  EXPECT_NE(ReadFile(home_.path() / ".orvo/orvo.lock").find("\"version\": \"1.1.0\""),
            std::string::npos);
  // The runs had the project as their working directory, so a file or an orvo.lock that ignored
  // --global would show up here.
  EXPECT_TRUE(treeOf(project_).empty());
}

}  // namespace
}  // namespace orvo::testing
