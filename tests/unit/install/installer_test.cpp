/*
 * Runs the installer on a real temporary directory, with a fake downloader as the source of file
 * contents. Tests build resources from catalog entries, install them, and then compare three
 * things: the reported lists, the files on disk and the paths requested from the downloader. The
 * Served object is shared between fixture and downloader, so a test can set failures beforehand
 * and read the requests afterwards. Most tests go through the fixture's install helper for one
 * platform; those about several assistants or pinned digests build their targets themselves.
 */
#include "install/installer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "install/integrity.hpp"
#include "support/run.hpp"
#include "util/fs.hpp"

namespace orvo::install {
namespace {

namespace stdfs = std::filesystem;
using ::testing::ElementsAre;
using namespace std::string_literals;

// Serves "body of <path>" for every path except those listed as failing.
struct Served {
  std::set<std::string> failing;
  // Holds the paths in request order, failed ones included, and keeps growing across installs
  // until a test clears it.
  std::vector<std::string> requested;
};

// The installer takes ownership of its downloader, so the state worth inspecting lives in the
// shared Served object, which outlives both.
class fakeDownloader final : public Downloader {
 public:
  explicit fakeDownloader(std::shared_ptr<Served> s) : served(std::move(s)) {}
  Status DownloadFile(const Context&, const std::string&, const stdfs::path&,
                      const types::Resource&) override {
    // Failing here makes an installer that took this route show up as failed entries in the tests.
    return Fail("not used by the installer");
  }
  Result<std::string> DownloadFileContent(const Context&, const std::string& path) override {
    served->requested.push_back(path);
    if (served->failing.contains(path)) return Fail("connection reset");
    return body(path);
  }
  // Static, so that tests can work out the expected content and its digest without a downloader at
  // hand.
  static std::string body(const std::string& path) { return "body of " + path; }

 private:
  std::shared_ptr<Served> served;
};

std::string sha512(const std::string& data) { return NewIntegrityVerifier()->ComputeHash(data); }

// The category becomes part of the reported name: "one" in "cat" is listed as "cat/one:<entry>",
// and without a category as "two:<entry>".
types::Resource resource(std::string name, std::vector<std::string> files,
                         std::string category = "", json::Object metadata = {}) {
  types::Resource r;
  r.Name = std::move(name);
  r.Category = std::move(category);
  r.Files = std::move(files);
  r.Metadata = types::Metadata(std::move(metadata));
  return r;
}

// Every regular file below dir, relative to it.
std::set<std::string> filesBelow(const stdfs::path& dir) {
  std::set<std::string> out;
  // The iterator does not descend into linked directories, and is_directory follows links, so a
  // link to a directory adds nothing to the result. The directory must exist, or the iterator
  // throws.
  for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
    if (!e.is_directory()) out.insert(e.path().lexically_relative(dir).string());
  }
  return out;
}

class InstallerTest : public ::testing::Test {
 protected:
  types::InstallResult install(const std::vector<types::Resource>& resources,
                               InstallOptions options = {}, const std::string& platform = "cursor") {
    // A new installer for each call, so that only the files on disk and served_ carry over from
    // one install to the next.
    auto installer = NewInstaller(std::make_unique<fakeDownloader>(served_), project_, platform);
    auto result = installer->Install(Context::Background(), resources, options);
    EXPECT_TRUE(result.has_value());
    // EXPECT does not stop the test, so an empty result stands in where the install returned an
    // error and value() would throw.
    return result.value_or(types::InstallResult{});
  }

  std::vector<std::string> failures(const types::InstallResult& r) {
    std::vector<std::string> out;
    for (const auto& f : r.Failed) out.push_back(f.Resource + " => " + f.Error);
    return out;
  }

  testing::TempDir root_;
  // Initialised from root_, which must therefore stay declared before it. Lying one level below
  // root_ leaves room beside the project where files that escaped it can be detected. The
  // directory itself is not created here.
  stdfs::path project_ = root_.path() / "proj";
  std::shared_ptr<Served> served_ = std::make_shared<Served>();
};

TEST_F(InstallerTest, EntriesKeepTheCatalogLayoutBelowTheEditorTree) {
  struct Case {
    std::string entry;
    std::string platform;
    std::string dest;  // relative to the project
  };
  // A leading editor directory is replaced by that of the target platform, and an unknown platform
  // gets .cursor. Only a whole path segment counts as an editor directory, so .cursorrules is kept
  // below .cursor. Backslashes act as separators, a leading slash is dropped, and "." and ".." are
  // resolved: skills/x/../y.md becomes skills/y.md.
  const std::vector<Case> cases = {
      {".cursor/skills/testing/tdd/SKILL.md", "cursor", ".cursor/skills/testing/tdd/SKILL.md"},
      {".cursor/skills/testing/tdd/SKILL.md", "claude", ".claude/skills/testing/tdd/SKILL.md"},
      {".claude/agents/a.md", "cursor", ".cursor/agents/a.md"},
      {"rules/style.md", "cursor", ".cursor/rules/style.md"},
      {"rules/style.md", "anything", ".cursor/rules/style.md"},
      {".cursor\\rules\\x.md", "cursor", ".cursor/rules/x.md"},
      {".cursorrules/y.md", "cursor", ".cursor/.cursorrules/y.md"},
      {"/etc/passwd-like", "cursor", ".cursor/etc/passwd-like"},
      {"a//b/./c.md", "claude", ".claude/a/b/c.md"},
      {"skills/x/../y.md", "cursor", ".cursor/skills/y.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry + " for " + c.platform);
    auto r = install({resource("r", {c.entry})}, {}, c.platform);
    // The report keeps the entry as the catalog spells it, even where the destination was
    // normalised.
    EXPECT_THAT(r.Installed, ElementsAre("r:" + c.entry));
    EXPECT_EQ(testing::ReadFile(project_ / c.dest), fakeDownloader::body(c.entry));
    // Several cases share a destination, such as .cursor/rules/style.md, and without force the
    // second one would be skipped as already present.
    stdfs::remove_all(project_);
  }
}

TEST_F(InstallerTest, EntriesThatDoNotNameAFileInsideTheTreeFailAndWriteNothing) {
  struct Case {
    std::string entry;
    std::string error;
  };
  // Two kinds of refusal besides the NUL byte: paths that climb above the tree, and paths that
  // stay in it but end at a directory, as skills/.. ends at the tree's root. The climb is judged
  // after the editor prefix is taken off, so .cursor/../../x counts as ../../x.
  const std::vector<Case> cases = {
      {"../x", "file path \"../x\" leaves the install directory"},
      {".cursor/../../x", "file path \".cursor/../../x\" leaves the install directory"},
      {"skills/../../x", "file path \"skills/../../x\" leaves the install directory"},
      {"..\\..\\x.md", "file path \"..\\..\\x.md\" leaves the install directory"},
      {"../../x.md", "file path \"../../x.md\" leaves the install directory"},
      {".cursor/", "file path \".cursor/\" does not name a file in the install directory"},
      {".", "file path \".\" does not name a file in the install directory"},
      {"skills/..", "file path \"skills/..\" does not name a file in the install directory"},
      {"skills/", "file path \"skills/\" does not name a file in the install directory"},
      {"a\0b"s, "file path \"a\0b\" contains a NUL byte"s},
  };
  stdfs::create_directories(project_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    // With force, so that an existing directory is no reason to skip.
    auto r = install({resource("r", {c.entry})}, {.Verify = true, .Force = true});
    EXPECT_TRUE(r.Installed.empty());
    EXPECT_TRUE(r.Skipped.empty());
    EXPECT_THAT(failures(r), ElementsAre("r:" + c.entry + " => " + c.error));
  }
  // The path is judged before anything is fetched, so a refused entry causes no request.
  EXPECT_TRUE(served_->requested.empty());
  // Looks from root_ and not from project_, so that a file written to proj/../x would be found
  // too.
  EXPECT_TRUE(filesBelow(root_.path()).empty());
}

TEST_F(InstallerTest, SymbolicLinksOutOfTheTreeAreNotFollowed) {
  const stdfs::path outside = root_.path() / "outside";
  stdfs::create_directories(outside);
  stdfs::create_directories(project_ / ".cursor/rules");
  // Three links inside the tree: skills leads out of it, inner leads to another directory within
  // it, and dangling leads to a place that does not exist.
  stdfs::create_directory_symlink(outside, project_ / ".cursor/skills");
  stdfs::create_directory_symlink(project_ / ".cursor/rules", project_ / ".cursor/inner");
  stdfs::create_directory_symlink(root_.path() / "nowhere", project_ / ".cursor/dangling");

  auto r = install({resource("r", {"skills/x.md", "skills/deep/y.md", "inner/z.md",
                                   "dangling/w.md"})});
  // Where a link leads decides, not the fact that there is one: inner resolves to .cursor/rules
  // and is accepted.
  EXPECT_THAT(r.Installed, ElementsAre("r:inner/z.md"));
  EXPECT_THAT(
      failures(r),
      ElementsAre(
          "r:skills/x.md => file path \"skills/x.md\" leaves the install directory through a "
          "symbolic link",
          "r:skills/deep/y.md => file path \"skills/deep/y.md\" leaves the install directory "
          "through a symbolic link",
          "r:dangling/w.md => file path \"dangling/w.md\" leaves the install directory through "
          "a symbolic link"));
  EXPECT_TRUE(filesBelow(outside).empty());
  // Creating parent directories through the dangling link would have brought its target into
  // being.
  EXPECT_FALSE(stdfs::exists(root_.path() / "nowhere"));
  EXPECT_EQ(testing::ReadFile(project_ / ".cursor/rules/z.md"), fakeDownloader::body("inner/z.md"));
}

// A dotfile manager links the whole editor directory to the user's own copy:
// that link is the tree itself, and links below it are judged against it.
TEST_F(InstallerTest, EditorDirectoryThatIsALinkIsTheTree) {
  const stdfs::path real = root_.path() / "dotfiles/cursor";
  const stdfs::path outside = root_.path() / "outside";
  stdfs::create_directories(real / "rules");
  stdfs::create_directories(outside);
  stdfs::create_directories(project_);
  // inner stays within the real directory. shared and up both leave it; up leads to the project,
  // which holds the .cursor link but is not part of the tree behind it.
  stdfs::create_directory_symlink(real / "rules", real / "inner");
  stdfs::create_directory_symlink(outside, real / "shared");
  stdfs::create_directory_symlink(project_, real / "up");

  // The link is tried as an absolute and as a relative path. The relative one is resolved from the
  // directory that holds the link, so ../dotfiles/cursor seen from proj is the same directory.
  for (const stdfs::path link : {real, stdfs::path("../dotfiles/cursor")}) {
    SCOPED_TRACE(link.string());
    stdfs::create_directory_symlink(link, project_ / ".cursor");
    auto r = install({resource("r", {".cursor/skills/x.md", "rules/a.md", "inner/b.md",
                                     "shared/c.md", "up/d.md"})});
    EXPECT_THAT(r.Installed, ElementsAre("r:.cursor/skills/x.md", "r:rules/a.md", "r:inner/b.md"));
    EXPECT_THAT(failures(r),
                ElementsAre("r:shared/c.md => file path \"shared/c.md\" leaves the install "
                            "directory through a symbolic link",
                            "r:up/d.md => file path \"up/d.md\" leaves the install directory "
                            "through a symbolic link"));
    // inner/b.md went through the link and therefore appears as rules/b.md.
    EXPECT_EQ(filesBelow(real), (std::set<std::string>{"skills/x.md", "rules/a.md", "rules/b.md"}));
    EXPECT_TRUE(filesBelow(outside).empty());
    // Only the .cursor link is in the project, and filesBelow does not look behind it, so a file
    // listed here would have been written beside the tree.
    EXPECT_EQ(filesBelow(project_), std::set<std::string>{});
    // Removes the link and not its target. The files behind it have to be deleted one by one, or
    // the second pass would find them in place and skip them.
    stdfs::remove(project_ / ".cursor");
    stdfs::remove_all(real / "skills");
    stdfs::remove(real / "rules/a.md");
    stdfs::remove(real / "rules/b.md");
  }
}

TEST_F(InstallerTest, LongestFileNameInstalls) {
  // 252 + 3 for ".md" gives 255 bytes, the usual limit for one file name. A temporary file named
  // by adding to the full name would be too long to create.
  const std::string entry = "rules/" + std::string(252, 'n') + ".md";
  auto r = install({resource("r", {entry})});
  EXPECT_THAT(r.Installed, ElementsAre("r:" + entry));
  EXPECT_EQ(testing::ReadFile(project_ / ".cursor" / entry), fakeDownloader::body(entry));
}

TEST_F(InstallerTest, ExistingFilesForceAndDryRun) {
  struct Case {
    const char* name;
    // Applied to two entries: rules/a.md, which exists with old content, and rules/new.md, which
    // does not. The two flags below describe the existing one only.
    InstallOptions options;
    bool installed;   // else skipped
    bool downloaded;
  };
  const Case cases[] = {
      {"exists, no force: skipped unread", {}, false, false},
      {"force: overwritten", {.Force = true}, true, true},
      {"dry run: skipped", {.DryRun = true}, false, false},
      {"force with dry run: skipped", {.Force = true, .DryRun = true}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(project_);
    const stdfs::path old = project_ / ".cursor/rules/a.md";
    stdfs::create_directories(old.parent_path());
    ASSERT_TRUE(fs::WriteFileAtomic(old, "old"));
    served_->requested.clear();

    auto r = install({resource("r", {"rules/a.md", "rules/new.md"})}, c.options);
    const bool dry = c.options.DryRun;
    // Each sum adds the existing file and the new one. Without options that is 0 + 1 installed and
    // 1 + 0 skipped; with force and dry run it is 0 + 0 installed and 1 + 1 skipped.
    EXPECT_EQ(r.Installed.size(), (c.installed ? 1u : 0u) + (dry ? 0u : 1u));
    EXPECT_EQ(r.Skipped.size(), (c.installed ? 0u : 1u) + (dry ? 1u : 0u));
    EXPECT_TRUE(r.Failed.empty());
    EXPECT_EQ(testing::ReadFile(old), c.installed ? fakeDownloader::body("rules/a.md") : "old");
    EXPECT_EQ(stdfs::exists(project_ / ".cursor/rules/new.md"), !dry);
    std::vector<std::string> want;
    // In entry order, as the fake logs it. An existing file that is to be skipped must not be
    // fetched at all.
    if (c.downloaded) want.push_back("rules/a.md");
    if (!dry) want.push_back("rules/new.md");
    EXPECT_EQ(served_->requested, want);
  }
}

TEST_F(InstallerTest, Verification) {
  const std::string entry = "rules/a.md";
  const std::string good = sha512(fakeDownloader::body(entry));
  // SHA-256 of the same content.
  const std::string good256 = "1de5c70c6a13453e0bf9d0079482d31464dffe476a960612bdb44b4af7f76173";
  // Full length for their kinds, 128 hex digits for SHA-512 and 64 for SHA-256, so that only the
  // value is wrong.
  const std::string wrong(128, 'e');
  const std::string wrong256(64, 'a');
  std::string upper = good;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Wraps the digests as the installer looks them up: integrity, then the entry's path, then the
  // name of the hash.
  auto hashes = [&](json::Object entryHashes) {
    return json::Object{{"integrity", json::Object{{entry, std::move(entryHashes)}}}};
  };
  auto mismatch = [&](const std::string& expected, const std::string& got) {
    return "r:" + entry + " => integrity verification failed for " + entry +
           ": install error [integrity_check]: integrity verification failed: hash mismatch "
           "(expected: " + expected + ", got: " + got + ")";
  };

  struct Case {
    const char* name;
    json::Object metadata;
    bool verify;
    std::string failure;  // "" when the file is installed
  };
  // A non-empty sha512 is used first, then sha256. The key selects the hash, not the digest's
  // length: a SHA-512 value under sha256 is compared with the SHA-256 of the content and fails.
  // Comparison is case-sensitive, so the upper-case digest fails too. Metadata that holds no
  // digest string for this entry leaves nothing to compare, and the file installs.
  const std::vector<Case> cases = {
      {"matching sha512", hashes({{"sha512", good}}), true, ""},
      {"wrong sha512", hashes({{"sha512", wrong}}), true, mismatch(wrong, good)},
      {"upper-case sha512", hashes({{"sha512", upper}}), true, mismatch(upper, good)},
      {"wrong sha512, verify off", hashes({{"sha512", wrong}}), false, ""},
      {"sha512 wins over sha256", hashes({{"sha512", good}, {"sha256", wrong256}}), true, ""},
      {"sha256 only, matching", hashes({{"sha256", good256}}), true, ""},
      {"sha256 only, wrong", hashes({{"sha256", wrong256}}), true, mismatch(wrong256, good256)},
      {"empty sha512 falls back to sha256", hashes({{"sha512", ""}, {"sha256", wrong256}}), true,
       mismatch(wrong256, good256)},
      {"sha512 given as sha256", hashes({{"sha256", good}}), true, mismatch(good, good256)},
      {"no integrity", {}, true, ""},
      {"integrity not an object", {{"integrity", "sha512-abc"}}, true, ""},
      {"entry not an object", {{"integrity", json::Object{{entry, "abc"}}}}, true, ""},
      {"entry without digests", hashes({{"md5", "abc"}}), true, ""},
      {"sha512 not a string", hashes({{"sha512", 12}}), true, ""},
      {"only another entry",
       {{"integrity", json::Object{{"rules/b.md", json::Object{{"sha512", wrong}}}}}}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stdfs::remove_all(project_);
    auto r = install({resource("r", {entry}, "", c.metadata)}, {.Verify = c.verify});
    if (c.failure.empty()) {
      EXPECT_THAT(r.Installed, ElementsAre("r:" + entry));
      EXPECT_THAT(failures(r), ElementsAre());
    } else {
      EXPECT_THAT(failures(r), ElementsAre(c.failure));
      // The content is checked before it reaches its destination, so a mismatch leaves no file
      // there.
      EXPECT_FALSE(stdfs::exists(project_ / ".cursor" / entry));
    }
  }
}

TEST_F(InstallerTest, AFailedDownloadDoesNotStopTheOthers) {
  served_->failing = {"skills/b.md"};
  // The empty entry and the resource without files give no line in any list and no request.
  auto r = install({resource("one", {"skills/a.md", "skills/b.md", "", "skills/c.md"}, "cat"),
                    resource("empty", {}), resource("two", {"rules/d.md"})});
  EXPECT_THAT(r.Installed, ElementsAre("cat/one:skills/a.md", "cat/one:skills/c.md",
                                       "two:rules/d.md"));
  EXPECT_TRUE(r.Skipped.empty());
  EXPECT_THAT(failures(r),
              ElementsAre("cat/one:skills/b.md => failed to download skills/b.md: connection reset"));
  EXPECT_EQ(filesBelow(project_), (std::set<std::string>{".cursor/skills/a.md",
                                                         ".cursor/skills/c.md",
                                                         ".cursor/rules/d.md"}));
  // The request after the failed one shows that the run goes on, both within the same resource and
  // with the next.
  EXPECT_EQ(served_->requested,
            (std::vector<std::string>{"skills/a.md", "skills/b.md", "skills/c.md", "rules/d.md"}));
}

// All or nothing: one file of a resource that fails leaves every file of that
// resource as it was; the other resources install.
TEST_F(InstallerTest, AllOrNothingWritesNoFileOfAResourceWithAFailure) {
  // The second file fails, after the first one in entry order, so the installer must hold back
  // a.md until the outcome for b.md is known.
  served_->failing = {"skills/b.md"};
  const std::string old = (project_ / ".cursor/skills/a.md").string();
  // The path is relative to root_, hence the leading proj. Together with force, the old file would
  // be overwritten if the failure of b.md did not prevent it.
  root_.Write("proj/.cursor/skills/a.md", "old a");
  auto r = install({resource("one", {"skills/a.md", "skills/b.md"}, "cat"),
                    resource("two", {"rules/d.md"})},
                   {.Verify = true, .Force = true, .DryRun = false, .AllOrNothing = true, .Pinned = {}});
  EXPECT_THAT(r.Installed, ElementsAre("two:rules/d.md"));
  // The held-back file is reported as failed as well, with a reason that points to its resource,
  // so that no file goes missing from the report.
  EXPECT_THAT(failures(r),
              ElementsAre("cat/one:skills/a.md => not written: another file of cat/one failed",
                          "cat/one:skills/b.md => failed to download skills/b.md: connection reset"));
  EXPECT_EQ(testing::ReadFile(old), "old a");
  EXPECT_EQ(filesBelow(project_),
            (std::set<std::string>{".cursor/skills/a.md", ".cursor/rules/d.md"}));
}

// A pinned digest is what a file is checked against, not the catalog's; the
// report lists what each resource has in place with its digest.
TEST_F(InstallerTest, PinnedDigestsWinAndPlacedFilesAreReported) {
  const std::string a = "skills/a.md";
  const std::string b = "skills/b.md";
  // The catalog has a wrong digest for a and the right one for b. As only a is pinned below, a can
  // install only if the pin replaces the catalog's digest.
  const json::Object catalogSays{
      {"integrity", json::Object{{a, json::Object{{"sha512", std::string(128, 'e')}}},
                                 {b, json::Object{{"sha512", sha512(fakeDownloader::body(b))}}}}}};
  InstallTargets t{.Base = project_, .Global = false, .Assistants = {assistants::Find("cursor")},
                   .Shown = {}};
  auto installer = NewInstallerFor(std::make_unique<fakeDownloader>(served_), std::move(t));
  // Pins are looked up by resource name and then by entry.
  InstallOptions options{.Verify = true, .Force = false, .DryRun = false, .AllOrNothing = false,
                         .Pinned = {{"one", {{a, sha512(fakeDownloader::body(a))}}}}};
  // b is already there with the catalog's content: in place, not fetched.
  root_.Write("proj/.cursor/" + b, fakeDownloader::body(b));
  auto report = installer->InstallSelected(Context::Background(),
                                           {{resource("one", {a, b}, "", catalogSays), "skill"}},
                                           options);
  ASSERT_TRUE(report.has_value());
  EXPECT_THAT(report->Result.Installed, ElementsAre("one:" + a));
  EXPECT_THAT(report->Result.Skipped, ElementsAre("one:" + b));
  // Files has one list for each selected resource, here a single one. It names the new file and
  // the one already in place, with paths relative to the project; the first 8 hex digits are
  // enough to tell the two digests apart.
  ASSERT_EQ(report->Files.size(), 1u);
  std::vector<std::string> files;
  for (const auto& f : report->Files[0]) files.push_back(f.Path + "=" + f.SHA512.substr(0, 8));
  EXPECT_THAT(files, ElementsAre(".cursor/" + a + "=" + sha512(fakeDownloader::body(a)).substr(0, 8),
                                 ".cursor/" + b + "=" + sha512(fakeDownloader::body(b)).substr(0, 8)));
  EXPECT_THAT(report->Platforms[0], ElementsAre("cursor"));
  // b was skipped without a request, so its reported digest must come from the copy on disk.
  EXPECT_EQ(served_->requested, std::vector<std::string>{a});
}

TEST_F(InstallerTest, FilesAreWrittenWholeWithTheirModes) {
  auto r = install({resource("r", {"skills/deep/a.md"}), resource("r", {"skills/deep/a.md"})});
  // The same resource twice: installed, then skipped.
  EXPECT_THAT(r.Installed, ElementsAre("r:skills/deep/a.md"));
  EXPECT_THAT(r.Skipped, ElementsAre("r:skills/deep/a.md"));
  struct stat st{};
  ASSERT_EQ(::stat((project_ / ".cursor/skills/deep/a.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((project_ / ".cursor/skills/deep").c_str(), &st), 0);
  // umask can be read only by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // Directories follow the process mask: 022 gives 0755, and 077 gives 0700. The file above is
  // expected to have exactly 0644 whatever the mask is.
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
  // Nothing but the file itself: no temporary left behind.
  EXPECT_EQ(filesBelow(project_), (std::set<std::string>{".cursor/skills/deep/a.md"}));

  // A write that cannot complete (a directory in the way) fails cleanly.
  stdfs::create_directories(project_ / ".cursor/rules/x.md");
  // Force is needed, since otherwise the directory would count as an existing destination and the
  // entry would be skipped before any write.
  r = install({resource("r", {"rules/x.md"})}, {.Force = true});
  ASSERT_EQ(r.Failed.size(), 1u);
  EXPECT_TRUE(r.Failed[0].Error.starts_with("failed to write file: ")) << r.Failed[0].Error;
  EXPECT_TRUE(stdfs::is_directory(project_ / ".cursor/rules/x.md"));
  // The obstacle must remain as it was, and neither it nor its parent may keep a temporary file
  // from the failed attempt.
  EXPECT_TRUE(stdfs::is_empty(project_ / ".cursor/rules/x.md"));
  EXPECT_EQ(filesBelow(project_ / ".cursor/rules"), (std::set<std::string>{}));
}

// Several assistants in one run: one fetch per entry, written to each
// distinct place (.agents/skills serves codex and gemini), skipped only when
// every place has it; a resource an assistant does not take is left out for
// it, and one that no assistant takes gives no line at all.
TEST_F(InstallerTest, SeveralAssistantsShareOneFetch) {
  // Like the fixture's install, but with several assistants and with the kind given for each
  // resource, which decides who takes it. Returns the whole report.
  auto run = [&](std::vector<std::string_view> words, const std::vector<SelectedResource>& sel,
                 InstallOptions options = {}) {
    InstallTargets t{.Base = project_, .Global = false, .Assistants = {}, .Shown = {}};
    for (auto w : words) t.Assistants.push_back(assistants::Find(w));
    auto installer = NewInstallerFor(std::make_unique<fakeDownloader>(served_), std::move(t));
    auto report = installer->InstallSelected(Context::Background(), sel, options);
    EXPECT_TRUE(report.has_value());
    return report.value_or(InstallReport{});
  };
  const SelectedResource tdd{resource("tdd", {"skills/testing/tdd/SKILL.md", "skills/testing/tdd/x.md",
                                              "manifests/tdd.json"}, "testing"),
                             "skill"};
  const SelectedResource rule{resource("style", {"rules/style.mdc"}), "rule"};

  auto r = run({"claude", "codex", "gemini"}, {tdd, rule});
  EXPECT_THAT(r.Result.Installed,
              ElementsAre("testing/tdd:skills/testing/tdd/SKILL.md", "testing/tdd:skills/testing/tdd/x.md",
                          "testing/tdd:manifests/tdd.json", "style:rules/style.mdc"));
  EXPECT_THAT(served_->requested, ElementsAre("skills/testing/tdd/SKILL.md", "skills/testing/tdd/x.md",
                                              "manifests/tdd.json", "rules/style.mdc"));
  // Four fetches give seven files. claude keeps the category in the path, while the shared
  // .agents/skills drops it: testing/tdd becomes tdd. The rule goes to claude alone.
  EXPECT_EQ(filesBelow(project_),
            (std::set<std::string>{".claude/skills/testing/tdd/SKILL.md",
                                   ".claude/skills/testing/tdd/x.md", ".claude/manifests/tdd.json",
                                   ".claude/rules/style.mdc", ".agents/skills/tdd/SKILL.md",
                                   ".agents/skills/tdd/x.md", ".agents/manifests/tdd.json"}));
  // The link is relative to .claude/skills, so it leads to .claude/skills/testing/tdd and makes
  // the skill reachable without its category. filesBelow does not list it, being a link to a
  // directory.
  EXPECT_EQ(stdfs::read_symlink(project_ / ".claude/skills/tdd"), "testing/tdd");
  // One flag for each selected resource, true when at least one assistant took it.
  EXPECT_THAT(r.Placed, ElementsAre(true, true));
  ASSERT_EQ(r.Reach.size(), 3u);
  // Reach follows the order of the words given to run: 0 is claude, 1 is codex.
  EXPECT_EQ(r.Reach[1].NotTaken, (std::vector<std::pair<std::string, int>>{{"rule", 1}}));
  EXPECT_EQ(r.Reach[0].Kinds, (std::vector<std::pair<std::string, int>>{{"rule", 1}}));

  // Only the missing place is written; a rule for codex alone is left out.
  stdfs::remove_all(project_ / ".agents");
  served_->requested.clear();
  r = run({"claude", "codex"}, {tdd});
  // claude still has its copies, but one place without the file is enough for the entry to count
  // as installed, and its content is fetched again for that.
  EXPECT_THAT(r.Result.Installed, ElementsAre("testing/tdd:skills/testing/tdd/SKILL.md",
                                              "testing/tdd:skills/testing/tdd/x.md",
                                              "testing/tdd:manifests/tdd.json"));
  EXPECT_TRUE(r.Result.Skipped.empty());
  EXPECT_EQ(served_->requested.size(), 3u);
  r = run({"codex"}, {rule});
  EXPECT_TRUE(r.Result.Installed.empty() && r.Result.Skipped.empty() && r.Result.Failed.empty());
  // With no line in any list, this flag is what tells a resource nobody took from one that was
  // handled.
  EXPECT_THAT(r.Placed, ElementsAre(false));
}

}  // namespace
}  // namespace orvo::install
