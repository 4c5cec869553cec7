// `orvo lock check`: the installed files compared with the digests orvo.lock
// pins (modified, missing, extra, unreadable), as text, JSON and a SARIF log
// validated against the SARIF 2.1.0 schema; the lockfiles it refuses, the
// home directory's installs, and a lockfile of the plain form.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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

// Paths as the catalog names them, used by index in the tests. Most are also the installed paths,
// but skills/pdf/SKILL.md is installed as .cursor/skills/pdf/SKILL.md, so its content is looked up
// with kFiles[2] and its place with kPdfSkill.
const char* const kFiles[] = {".cursor/skills/testing/tdd/SKILL.md",
                              ".cursor/skills/testing/tdd/ref/checklist.md",
                              "skills/pdf/SKILL.md", ".cursor/rules/style.mdc"};

// The content is made from the catalog path, so each file has different bytes and a mix-up between
// two files shows.
std::string body(std::string_view file) { return "content of " + std::string(file); }
// Takes a catalog path, not content: it hashes body(file), the same bytes that SetUp puts in the
// served data.
std::string digest(std::string_view file) {
  return install::NewIntegrityVerifier()->ComputeHash(body(file));
}

// Where `install tdd pdf style --platform cursor` puts the files.
const std::string kTddSkill = ".cursor/skills/testing/tdd/SKILL.md";
const std::string kTddChecklist = ".cursor/skills/testing/tdd/ref/checklist.md";
const std::string kPdfSkill = ".cursor/skills/pdf/SKILL.md";
const std::string kStyleRule = ".cursor/rules/style.mdc";

const std::string kEmptyLock =
    R"({"version": "1", "generated": "g", "resources": {"skills": [], "commands": [], "rules": [], "agents": []}})";

class LockCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(project_);
    data_.Write("github/repos.json", "[]");
    json::Object integrity;
    for (const char* f : kFiles) {
      // The folders follow the raw file layout of GitHub: owner, repository, branch, then the path
      // in the repository.
      data_.Write(std::string("github/selvane-platform/platform/main/") + f, body(f));
    }
    // Builds one catalog entry, with a SHA-512 digest for each listed file under
    // metadata.integrity.
    auto res = [](const char* name, const char* category, std::vector<std::string> files) {
      json::Array list;
      json::Object sums;
      for (const auto& f : files) {
        list.emplace_back(f);
        sums[f] = json::Object{{"sha512", digest(f)}};
      }
      json::Object r{{"path", ""},          {"name", name},          {"description", ""},
                     {"version", "1.0.0"}, {"files", std::move(list)},
                     {"metadata", json::Object{{"integrity", std::move(sums)}}}};
      // An empty category leaves the key out altogether. Only tdd has one, and it shows in the
      // installed path: .cursor/skills/testing/tdd against .cursor/skills/pdf.
      if (*category != '\0') r["category"] = category;
      return json::Value(std::move(r));
    };
    json::Object catalog{
        {"skills", json::Array{res("tdd", "testing",
                                   {".cursor/skills/testing/tdd/SKILL.md",
                                    ".cursor/skills/testing/tdd/ref/checklist.md"}),
                               res("pdf", "", {"skills/pdf/SKILL.md"})}},
        {"rules", json::Array{res("style", "", {".cursor/rules/style.mdc"})}}};
    home_.Write(".orvo/catalog.json", json::Dump(catalog));
    auto s = standin::StandIn::Open({.DataDir = data_.path(), .ApiKey = {}, .CatalogFile = {}});
    // A fatal failure here ends SetUp, and gtest then skips the test body, so no test runs without
    // its server.
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    s->InstallOn(server_);
    ASSERT_TRUE(server_.Start().has_value());
  }

  // All three base addresses point at the local server, so installs take their files from data_
  // and not from the network.
  RunResult Orvo(std::vector<std::string> args, const stdfs::path& cwd) {
    const std::string base = server_.BaseUrl();
    return RunOrvo(args, {.home = home_.path(),
                          .cwd = cwd,
                          .env = {{"ORVO_API_BASE", base},
                                  {"ORVO_GITHUB_API_BASE", base},
                                  {"ORVO_GITHUB_RAW_BASE", base}},
                          .timeoutSeconds = 30});
  }
  // Runs in the project folder: Check({"--json"}) becomes `orvo lock check --json`.
  RunResult Check(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"lock", "check"});
    return Orvo(std::move(args), project_);
  }

  // A project with an orvo.lock in which the three resources are installed
  // for Cursor, the lock recording their files.
  void InstallAll() {
    // Starting from an empty folder lets a test call this repeatedly: whatever an earlier case
    // changed, added or linked is gone. The ASSERT macros need a void function, and a failure
    // returns from this function only, not from the calling test.
    stdfs::remove_all(project_);
    stdfs::create_directories(project_);
    // The old lockfile went with the folder, so one without entries is put in place for the
    // install to fill.
    root_.Write("proj/orvo.lock", kEmptyLock);
    auto r = Orvo({"install", "tdd", "pdf", "style", "--platform", "cursor"}, project_);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    ASSERT_EQ(ReadFile(project_ / kTddSkill), body(kFiles[0]));
    ASSERT_EQ(ReadFile(project_ / kPdfSkill), body(kFiles[2]));
    ASSERT_EQ(ReadFile(project_ / kStyleRule), body(kFiles[3]));
  }

  // The SARIF log at file checked against the vendored schema; "" when valid,
  // else what the validator says.
  std::string Validate(const stdfs::path& file) {
    // With -c, argv[0] is "-c" itself, so the schema is argv[1] and the log argv[2]. Validation
    // errors go to stdout with status 1; sys.exit with a string prints it to stderr, also with
    // status 1, so a missing module is reported as a failure and not as a valid log.
    const std::string script =
        "import json, sys\n"
        "try:\n"
        "    import jsonschema\n"
        "except ImportError:\n"
        "    sys.exit('python3-jsonschema is missing (scripts/install-deps.sh installs it)')\n"
        "schema = json.load(open(sys.argv[1]))\n"
        "log = json.load(open(sys.argv[2]))\n"
        "cls = jsonschema.validators.validator_for(schema)\n"
        "cls.check_schema(schema)\n"
        "errors = [e.message for e in cls(schema).iter_errors(log)]\n"
        "print('\\n'.join(errors))\n"
        "sys.exit(1 if errors else 0)\n";
    // The namespace is spelled out because a plain Run would find the member of that name in the
    // gtest base class.
    auto r = testing::Run("/usr/bin/python3",
                 {"-c", script, (stdfs::path(ORVO_TEST_DATA) / "sarif-schema-2.1.0.json").string(),
                  file.string()},
                 {.home = home_.path()});
    if (r.status == 0) return "";
    // The status comes first so that a failure without output still differs from the empty string
    // that means valid.
    return "status " + std::to_string(r.status) + ": " + r.out + r.err;
  }

  TempDir home_;
  // The project is a subfolder of root_, which leaves room beside it for SARIF logs that survive
  // InstallAll and lets a test check the project from its parent.
  TempDir root_;
  TempDir data_;
  // Initialised from root_, so it must stay declared after it.
  const stdfs::path project_ = root_.path() / "proj";
  // Declared last and so destroyed first, before the data folder it serves is removed.
  standin::TestServer server_;
};

// A function with a result cannot use ASSERT, so bad JSON records a failure and yields a default
// value, on which the lookups below can still be called.
json::Value parse(const std::string& text) {
  auto v = json::Parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// A missing key gives a shared null value instead of a null pointer, so nested lookups chain
// without checks between them. Otherwise the reference points into v, which must outlive it.
const json::Value& member(const json::Value& v, std::string_view key) {
  static const json::Value null;
  const json::Value* m = v.Find(key);
  return m == nullptr ? null : *m;
}

// "(absent)" stands for a missing key as well as for a value that is not a string, and keeps both
// apart from an empty string. Tests that only need a text to be there compare against it.
std::string str(const json::Value& v, std::string_view key) {
  const std::string* s = member(v, key).AsString();
  return s == nullptr ? "(absent)" : *s;
}

// Nullopt is neither true nor false, so a missing "clean" fails the tests for either value.
std::optional<bool> flag(const json::Value& v, std::string_view key) {
  const bool* b = member(v, key).AsBool();
  return b == nullptr ? std::nullopt : std::optional<bool>(*b);
}

std::optional<std::int64_t> num(const json::Value& v, std::string_view key) {
  const std::int64_t* i = member(v, key).AsInt();
  return i == nullptr ? std::nullopt : std::optional<std::int64_t>(*i);
}

// Like member, this returns a reference into v or to a shared empty array. Check the size before
// indexing, since a missing key looks like an empty list.
const json::Array& array(const json::Value& v, std::string_view key) {
  static const json::Array empty;
  const auto* a = member(v, key).AsArray();
  return a == nullptr ? empty : *a;
}

// Writes a file at an absolute path, its folders created.
void writeFile(const stdfs::path& p, std::string_view content) {
  stdfs::create_directories(p.parent_path());
  // Binary mode keeps the bytes exactly as given, as the digests are taken over them. The stream
  // is a temporary that closes at the end of the statement, so the content is on disk before the
  // next command runs.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

TEST_F(LockCheckTest, ACleanProjectPassesAndTheAliasLinkIsNoExtraFile) {
  InstallAll();
  // Makes sure the link exists; without it the check below would pass without having met one. The
  // four files are two of tdd, one of pdf and one of style.
  ASSERT_TRUE(stdfs::is_symlink(project_ / ".cursor/skills/tdd"));

  auto r = Check();
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(r.out, "\u2713 No drift from orvo.lock: 4 files checked\n");
  EXPECT_EQ(r.err, "");

  r = Check({"--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto doc = parse(r.out);
  EXPECT_EQ(flag(doc, "clean"), std::optional<bool>(true)) << r.out;
  EXPECT_TRUE(array(doc, "drifted").empty()) << r.out;
  EXPECT_EQ(num(member(doc, "summary"), "intact"), std::optional<std::int64_t>(4))
      << r.out;
}

// One change on disk per case: the line naming it, its JSON record, exit 1.
TEST_F(LockCheckTest, EachKindOfDriftIsReportedInTextAndJson) {
  struct Case {
    std::string name;
    std::function<void(const stdfs::path&)> change;
    // The state is used four times: as the last word of the text line, in the total, as the JSON
    // "state" and as the key of its count in "summary".
    std::string type, entry, path, state;
  };
  const std::vector<Case> cases = {
      {"modified", [](const stdfs::path& p) { writeFile(p / kTddSkill, "changed"); },
       "skill", "tdd", kTddSkill, "modified"},
      {"missing", [](const stdfs::path& p) { stdfs::remove(p / kPdfSkill); }, "skill", "pdf",
       kPdfSkill, "missing"},
      {"extra file in the skill's folder",
       [](const stdfs::path& p) { writeFile(p / ".cursor/skills/testing/tdd/ref/notes.md", "mine"); },
       "skill", "tdd", ".cursor/skills/testing/tdd/ref/notes.md", "extra"},
      // A link in the folder is one extra file: what it leads to is not walked.
      {"link to a folder in the skill's folder",
       [](const stdfs::path& p) {
         // The target lies outside the skill's folder but holds a file, so following the link
         // would report a.md too and break the count of one.
         writeFile(p / "elsewhere/a.md", "a");
         stdfs::create_directory_symlink(p / "elsewhere", p / ".cursor/skills/testing/tdd/more");
       },
       "skill", "tdd", ".cursor/skills/testing/tdd/more", "extra"},
      {"link where a file is pinned",
       [](const stdfs::path& p) {
         // The copy has the very bytes that are pinned, so "unreadable" can only come from the
         // path being a link and not from a digest that differs.
         writeFile(p / "copy.mdc", body(kFiles[3]));
         stdfs::remove(p / kStyleRule);
         stdfs::create_symlink(p / "copy.mdc", p / kStyleRule);
       },
       "rule", "style", kStyleRule, "unreadable"},
      // Reading a named pipe would wait for a writer forever.
      {"named pipe where a file is pinned",
       [](const stdfs::path& p) {
         // The regular file has to go first, as mkfifo fails on a path that exists.
         stdfs::remove(p / kTddChecklist);
         ASSERT_EQ(::mkfifo((p / kTddChecklist).c_str(), 0644), 0);
       },
       "skill", "tdd", kTddChecklist, "unreadable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new install for each case, so that the change under test is the only drift and the totals
    // can be exactly one.
    InstallAll();
    c.change(project_);

    auto r = Check();
    EXPECT_EQ(r.status, 1) << r.err << r.out;
    // The first case gives "skill tdd: .cursor/skills/testing/tdd/SKILL.md modified" after the
    // cross mark.
    const std::string line =
        "  \u2717 " + c.type + " " + c.entry + ": " + c.path + " " + c.state;
    EXPECT_TRUE(r.out.starts_with(line)) << r.out;
    EXPECT_NE(r.out.find("\u2717 1 file drifted from orvo.lock: 1 " + c.state + "\n"),
              std::string::npos)
        << r.out;

    r = Check({"--json"});
    EXPECT_EQ(r.status, 1) << r.err;
    auto doc = parse(r.out);
    EXPECT_EQ(flag(doc, "clean"), std::optional<bool>(false)) << r.out;
    const auto& drifted = array(doc, "drifted");
    // Fatal, because the lines below index the first element.
    ASSERT_EQ(drifted.size(), 1u) << r.out;
    EXPECT_EQ(str(drifted[0], "state"), c.state);
    EXPECT_EQ(str(drifted[0], "type"), c.type);
    EXPECT_EQ(str(drifted[0], "name"), c.entry);
    EXPECT_EQ(str(drifted[0], "path"), c.path);
    EXPECT_EQ(num(member(doc, "summary"), c.state), std::optional<std::int64_t>(1));
  }
}

TEST_F(LockCheckTest, SarifLogValidatesAgainstTheSchemaWithEscapedPaths) {
  InstallAll();
  writeFile(project_ / kTddSkill, "changed");
  // The space and the # must be escaped in a URI; a bare # would start a fragment and cut the path
  // short.
  writeFile(project_ / ".cursor/skills/testing/tdd/my notes #1.md", "mine");
  // The out folder is not created here, so the command has to create it.
  const stdfs::path sarif = root_.path() / "out" / "check.sarif";

  auto r = Check({"--sarif", sarif.string()});
  EXPECT_EQ(r.status, 1) << r.err;
  // The normal report is printed too.
  EXPECT_NE(r.out.find("\u2717 2 files drifted from orvo.lock: 1 modified, 1 extra\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Validate(sarif), "");

  auto log = parse(ReadFile(sarif));
  EXPECT_EQ(str(log, "version"), "2.1.0");
  EXPECT_EQ(str(log, "$schema"), "https://json.schemastore.org/sarif-2.1.0.json");
  ASSERT_EQ(array(log, "runs").size(), 1u);
  const auto& run = array(log, "runs")[0];
  const auto& driver = member(member(run, "tool"), "driver");
  EXPECT_EQ(str(driver, "name"), "orvo");
  std::vector<std::string> ruleIds;
  for (const auto& rule : array(driver, "rules")) ruleIds.push_back(str(rule, "id"));
  // All four rules are declared, in this order, though only two of them have results in this log.
  EXPECT_EQ(ruleIds, (std::vector<std::string>{"modified-file", "missing-file", "extra-file",
                                               "unreadable-file"}));

  const auto& results = array(run, "results");
  ASSERT_EQ(results.size(), 2u) << ReadFile(sarif);
  struct Want {
    std::string rule, level, uri;
  };
  // Compared by position, so the order of the results counts as well: the modified file comes
  // before the extra one. An extra file is only a warning.
  const Want want[] = {
      {"modified-file", "error", ".cursor/skills/testing/tdd/SKILL.md"},
      {"extra-file", "warning", ".cursor/skills/testing/tdd/my%20notes%20%231.md"},
  };
  std::string fingerprints[2];
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& res = results[i];
    EXPECT_EQ(str(res, "ruleId"), want[i].rule);
    EXPECT_EQ(str(res, "level"), want[i].level);
    EXPECT_NE(str(member(res, "message"), "text"), "(absent)");
    ASSERT_EQ(array(res, "locations").size(), 1u);
    const auto& where =
        member(member(array(res, "locations")[0], "physicalLocation"), "artifactLocation");
    EXPECT_EQ(str(where, "uri"), want[i].uri);
    // The URI is relative to the project, and this base names the root it is resolved against.
    EXPECT_EQ(str(where, "uriBaseId"), "%SRCROOT%");
    // Code scanning places an alert at a line.
    const auto* line = member(member(array(res, "locations")[0], "physicalLocation"), "region")
                           .Find("startLine");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(json::Dump(*line, 0), "1");
    fingerprints[i] = str(member(res, "partialFingerprints"), "orvoDriftedFile/v1");
    EXPECT_NE(fingerprints[i], "(absent)");
  }
  // The two results must be told apart by fingerprint, or a consumer that matches alerts on it
  // would take them for one.
  EXPECT_NE(fingerprints[0], fingerprints[1]);

  // The same drift gives the same log (stable fingerprints); a clean project
  // gives a valid log without results, replacing the old one.
  const std::string first = ReadFile(sarif);
  // With --json the report on stdout changes its form, but the log must stay the same byte for
  // byte.
  r = Check({"--sarif", sarif.string(), "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadFile(sarif), first);
  // This resets the project only. The earlier log lies outside it and is still there to be
  // replaced.
  InstallAll();
  r = Check({"--sarif", sarif.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Validate(sarif), "");
  // The parsed log is a temporary that lives to the end of this statement, so the references into
  // it stay valid until empty() has run.
  EXPECT_TRUE(array(array(parse(ReadFile(sarif)), "runs")[0], "results").empty());
}

TEST_F(LockCheckTest, SarifToADirectoryIsRefused) {
  // The project is clean, so the status 1 below comes from the refused path and not from drift.
  InstallAll();
  const stdfs::path dir = root_.path() / "reports";
  stdfs::create_directories(dir);
  auto r = Check({"--sarif", dir.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;
  EXPECT_TRUE(stdfs::is_empty(dir));
}

TEST_F(LockCheckTest, BadOrAbsentLockfilesAreRefusedNamingTheFile) {
  // Left without its closing brace so that a case can append more fields, such as "files", or
  // close it as it is.
  const std::string entry =
      R"({"name": "tdd", "version": "1.0.0", "source": "selvane-platform/platform", "installedAt": "t")";
  struct Case {
    std::string name, lock;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{\"version\": "},
      {"a name twice in one kind",
       R"({"version": "1", "generated": "g", "resources": {"skills": [)" + entry + "}, " + entry +
           "}]}}"},
      {"a recorded path leaving the project",
       R"({"version": "1", "generated": "g", "resources": {"skills": [)" + entry +
           R"(, "platforms": ["cursor"], "files": {"../outside.md": {"sha512": "00"}}}]}})"},
      {"an absolute recorded path",
       R"({"version": "1", "generated": "g", "resources": {"skills": [)" + entry +
           R"(, "platforms": ["cursor"], "files": {"/etc/passwd": {"sha512": "00"}}}]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    root_.Write("proj/orvo.lock", c.lock);
    const stdfs::path sarif = root_.path() / "bad.sarif";
    // Drift exits with 1 as well, so the status does not prove a refusal. The lockfile named on
    // stderr and the absence of a log do.
    auto r = Check({"--sarif", sarif.string()});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find("orvo.lock"), std::string::npos) << r.err;
    EXPECT_FALSE(stdfs::exists(sarif));
  }

  // The last case left its lockfile in the project.
  stdfs::remove(project_ / "orvo.lock");
  auto r = Check({"--json"});
  EXPECT_EQ(r.status, 1);
  // Even with --json nothing goes to stdout: the error is found on stderr alone.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no orvo.lock in "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(": nothing is pinned"), std::string::npos) << r.err;
}

TEST_F(LockCheckTest, GlobalChecksTheHomeDirectoryAndDirAProject) {
  // The global lockfile lives in the .orvo folder of the home, while the files it pins are
  // installed below the home itself, hence the ~/ in front of both reported paths.
  home_.Write(".orvo/orvo.lock", kEmptyLock);
  auto r = Orvo({"install", "pdf", "--platform", "cursor", "--global"}, project_);
  ASSERT_EQ(r.status, 0) << r.err;
  writeFile(home_.path() / kPdfSkill, "changed");

  r = Check({"--global"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.out.starts_with("  \u2717 skill pdf: ~/" + kPdfSkill + " modified\n")) << r.out;
  EXPECT_NE(r.out.find("drifted from ~/.orvo/orvo.lock"), std::string::npos) << r.out;

  const stdfs::path sarif = root_.path() / "global.sarif";
  r = Check({"--global", "--sarif", sarif.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Validate(sarif), "");

  // The two options each choose what to check, so giving both is refused with a message that names
  // --dir.
  r = Check({"--global", "--dir", "."});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--dir"), std::string::npos) << r.err;

  // A project checked from its parent directory.
  InstallAll();
  stdfs::remove(project_ / kPdfSkill);
  // Run from the parent, so the reported path starts with proj/ and can be opened from where the
  // command was run.
  r = Orvo({"lock", "check", "--dir", "proj"}, root_.path());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.out.starts_with("  \u2717 skill pdf: proj/" + kPdfSkill + " missing\n")) << r.out;
}

// A lockfile of the plain form records no files: they are looked for where
// an install for Cursor puts the pinned integrity keys.
TEST_F(LockCheckTest, PlainLockfileChecksThePlacesDerivedFromItsDigests) {
  // The raw string is closed and reopened around each digest. The entries have no "files" or
  // "platforms"; pdf pins only a SHA-256 under skills/pdf/SKILL.md, which is looked for at
  // .cursor/skills/pdf/SKILL.md.
  const std::string lock =
      R"({"version": "1", "generated": "g", "resources": {"skills": [
      {"name": "tdd", "version": "1.0.0", "source": "selvane-platform/platform", "installedAt": "t",
       "category": "testing", "integrity": {
         ".cursor/skills/testing/tdd/SKILL.md": {"sha512": ")" +
      digest(kFiles[0]) + R"("},
         ".cursor/skills/testing/tdd/ref/checklist.md": {"sha512": ")" +
      digest(kFiles[1]) + R"("}}},
      {"name": "pdf", "version": "1.0.0", "source": "selvane-platform/platform", "installedAt": "t",
       "integrity": {"skills/pdf/SKILL.md": {"sha256": "00"}}}],
      "commands": [], "rules": [], "agents": []}})";
  root_.Write("proj/orvo.lock", lock);
  root_.Write("proj/" + kTddSkill, body(kFiles[0]));
  root_.Write("proj/" + kTddChecklist, body(kFiles[1]));
  // Any content will do, because without a SHA-512 there is nothing to compare it with. Of the
  // three files two are thus checked and one is reported as unchecked.
  root_.Write("proj/" + kPdfSkill, "anything");

  // A file without a pinned SHA-512 is no drift, but is said to be unchecked.
  auto r = Check();
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_EQ(r.out, "  - skill pdf: " + kPdfSkill +
                       " unchecked (no digest pinned)\n\n"
                       "\u2713 No drift from orvo.lock: 2 files checked\n"
                       "1 file not checked: no digest pinned\n");

  root_.Write("proj/" + kTddChecklist, "changed");
  r = Check({"--json"});
  EXPECT_EQ(r.status, 1) << r.err;
  auto doc = parse(r.out);
  ASSERT_EQ(array(doc, "drifted").size(), 1u) << r.out;
  EXPECT_EQ(str(array(doc, "drifted")[0], "path"), kTddChecklist);
  EXPECT_EQ(str(array(doc, "drifted")[0], "state"), "modified");
  EXPECT_EQ(num(member(doc, "summary"), "derived"), std::optional<std::int64_t>(2));
  // The unchecked file is still listed when another file has drifted, and it is not counted among
  // the drifted ones.
  ASSERT_EQ(array(doc, "unchecked").size(), 1u) << r.out;
  EXPECT_EQ(str(array(doc, "unchecked")[0], "path"), kPdfSkill);
}

}  // namespace
}  // namespace orvo::testing
