/*
 * Runs the catalog generate and catalog validate commands and compares their exit status, standard
 * output and standard error with expected text. One fixture gives a command its own home and
 * working directory and, through its helper, a PATH whose node is a fake that prints its
 * arguments, its directory and NODE_PATH. The generate tests therefore check how the script is
 * found and started and what is reported afterwards, not what a generator makes. The validate
 * tests write a text to the working directory and check the counts, the problems and their order,
 * as plain lines and as JSON.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "blackbox/fake_node.hpp"
#include "json/json.hpp"
#include "standin.hpp"
#include "support/run.hpp"

namespace orvo::testing {
namespace {

namespace stdfs = std::filesystem;

// Matched anywhere in standard error, since the usage text follows the error line.
constexpr const char* kGenerateUsage = "Usage:\n  orvo catalog generate [directory] [flags]\n";

// GoogleTest builds a new fixture object for each test, so files written by one test are not there
// for the next.
class CatalogAuthoringTest : public ::testing::Test {
 protected:
  // Puts "catalog" in front, so {"validate"} runs as catalog validate. An empty path means the
  // PATH with the fake node; a test that wants node missing has to pass a PATH of its own.
  RunResult Orvo(std::vector<std::string> args, std::string path = "") {
    args.insert(args.begin(), "catalog");
    std::map<std::string, std::string> env;
    env["PATH"] = path.empty() ? node_.Path() : path;
    return RunOrvo(args, {.home = home_.path(), .cwd = work_.path(), .env = env});
  }

  TempDir home_;
  TempDir work_;
  FakeNode node_;
};

TEST_F(CatalogAuthoringTest, GenerateRunsTheRepositoryScriptInItsDirectory) {
  // The expected paths are compared as text with what the command prints, so symbolic links in the
  // temporary directory's path are resolved first. The space in the name shows whether the path
  // stays one argument.
  const auto repo = stdfs::canonical(work_.path()) / "my repo";
  work_.Write("my repo/tools/generate-catalog.js", "// generator\n");
  const std::string tools_script = (repo / "tools/generate-catalog.js").string();
  const std::string scripts_script = (repo / "scripts/dev/generation/generate-catalog.js").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string script;
    std::string out;
  };
  // The fake prints each argument in its own brackets, so a path split at a space would show as
  // two pairs. "./my repo/../my repo/" has to come out as the same clean path as "my repo", and
  // --out=x.json has to reach the script as two arguments, --out and x.json.
  const std::vector<Case> cases = {
      {"default out", {"generate", "my repo"}, tools_script, "catalog.json"},
      {"out with spaces and quotes",
       {"generate", "my repo", "--out", "dist/it's a \"catalog\".json"},
       tools_script,
       "dist/it's a \"catalog\".json"},
      {"relative path cleaned", {"generate", "./my repo/../my repo/", "--out=x.json"}, tools_script,
       "x.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Orvo(c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole output is compared, which also fixes the order: the script's lines first, the
    // success line after them. That line says "catalog.json" whatever the output is called; the
    // real name is the one after "at".
    EXPECT_EQ(r.out, "node [" + c.script + "] [--out] [" + c.out + "]\ncwd " + repo.string() +
                         "\nNODE_PATH=\n\u2713 Generated catalog.json at " + c.out + "\n");
    EXPECT_EQ(r.err, "from node\n");
  }

  // The scripts location comes first when both are there.
  work_.Write("my repo/scripts/dev/generation/generate-catalog.js", "// generator\n");
  // The script under tools is still in place, so this shows a preference between two candidates
  // and not merely that the second place is searched. The directory is given as an absolute path
  // here.
  auto r = Orvo({"generate", repo.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("node [" + scripts_script + "] [--out] [catalog.json]\n")) << r.out;
}

TEST_F(CatalogAuthoringTest, GenerateWithoutADirectoryUsesTheWorkingDirectory) {
  work_.Write("tools/generate-catalog.js", "");
  auto r = Orvo({"generate"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string dir = stdfs::canonical(work_.path()).string();
  // With no directory named, the script is still passed by its absolute path and run from the
  // working directory.
  EXPECT_TRUE(r.out.starts_with("node [" + dir + "/tools/generate-catalog.js] [--out] [catalog.json]\ncwd " + dir + "\n"))
      << r.out;
}

TEST_F(CatalogAuthoringTest, GenerateFailures) {
  // The fake node ends with the status named in this text, which is where "exit status 2" below
  // comes from. The fine script has no such line and is used just for the row without node, so
  // that row can fail for the missing program alone.
  work_.Write("failing/tools/generate-catalog.js", "// exit 2\n");
  work_.Write("fine/tools/generate-catalog.js", "");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool withNode;
    std::string message;
    // What standard output starts with. An empty text matches any output, so those rows rest on
    // the check that "Generated" is absent.
    std::string out;
  };
  const Case cases[] = {
      {"no script", {"generate", "."}, true,
       "catalog generation tool not found. Expected at "
       "scripts/dev/generation/generate-catalog.js or tools/generate-catalog.js",
       ""},
      {"script fails", {"generate", "failing"}, true, "failed to generate catalog: exit status 2",
       "node"},
      {"no node", {"generate", "fine"}, false,
       "failed to generate catalog: \"node\": executable file not found in PATH", ""},
      {"two directories", {"generate", "a", "b"}, true, "accepts at most 1 arg(s), received 2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Orvo(c.args, c.withNode ? "" : node_.PathWithoutNode());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
    EXPECT_EQ(r.out.find("Generated"), std::string::npos);
    const std::string error = "Error: " + c.message + "\n";
    // When the script ran, its own line on standard error comes before the command's error; when
    // it never started, the error comes first. Both forms are accepted so that one check serves
    // each row.
    EXPECT_TRUE(r.err.starts_with(error) || r.err.starts_with("from node\n" + error)) << r.err;
    EXPECT_NE(r.err.find(kGenerateUsage), std::string::npos);
  }
}

// The counts of each list of a catalog text, read independently.
std::map<std::string, std::size_t> counts(const std::string& text) {
  std::map<std::string, std::size_t> n;
  auto doc = json::Parse(text);
  for (const char* key : {"skills", "commands", "rules", "agents", "sets", "hooks", "mcps", "projects"}) {
    // A missing key and a value that is not a list, such as null, both count as 0.
    const json::Value* list = doc->Find(key);
    n[key] = list && list->IsArray() ? list->AsArray()->size() : 0;
  }
  return n;
}

// The expected numbers are counted from the example file itself, so the example can gain or lose
// resources without a change here.
TEST_F(CatalogAuthoringTest, ValidateCountsTheStandInCatalog) {
  const std::string text = ReadFile(standin::ExampleDataDir() / "platform/catalog.json");
  work_.Write("catalog.json", text);
  auto n = counts(text);
  std::size_t total = 0;
  for (const auto& [k, v] : n) total += v;

  auto r = Orvo({"validate"});  // catalog.json of the working directory
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fmt::format("\u2713 Catalog is valid\n"
                               "  Skills:    {}\n  Commands:  {}\n  Rules:     {}\n"
                               "  Agents:    {}\n  Sets:      {}\n  Hooks:     {}\n"
                               "  MCPs:      {}\n  Projects:  {}\n  Total:     {}\n",
                               n["skills"], n["commands"], n["rules"], n["agents"], n["sets"],
                               n["hooks"], n["mcps"], n["projects"], total));
  EXPECT_EQ(r.err, "");

  // The JSON form lists its keys in alphabetical order, so the arguments are in another order than
  // for the text form above. Doubled braces are how fmt writes a single one.
  r = Orvo({"validate", "--json", (work_.path() / "catalog.json").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, fmt::format("{{\n  \"errors\": [],\n  \"stats\": {{\n    \"agents\": {},\n"
                               "    \"commands\": {},\n    \"hooks\": {},\n    \"mcps\": {},\n"
                               "    \"projects\": {},\n    \"rules\": {},\n    \"sets\": {},\n"
                               "    \"skills\": {},\n    \"total\": {}\n  }},\n  \"valid\": true\n}}\n",
                               n["agents"], n["commands"], n["hooks"], n["mcps"], n["projects"],
                               n["rules"], n["sets"], n["skills"], total));

  // A catalog that arrives through a pipe (`validate <(generate)`) reads the
  // same as the file.
  const std::string text_out = Orvo({"validate"}).out;
  // Calls RunOrvo directly because the fixture's helper has no way to pass standard input.
  r = RunOrvo({"catalog", "validate", "/dev/stdin"},
              {.home = home_.path(), .cwd = work_.path(), .stdinData = text});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, text_out);
}

TEST_F(CatalogAuthoringTest, ValidateReportsBothProblemsInOrder) {
  // Holds both problems at once: a version that is present but empty counts as missing, and an
  // empty list and a null add up to no resources.
  work_.Write("empty.json", R"({"meta": {"version": "", "repo": "x"}, "skills": [], "mcps": null})");
  auto r = Orvo({"validate", "empty.json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "\u2717 Catalog validation failed:\n"
            "  - missing 'meta.version' field\n"
            "  - catalog contains no resources\n");
  EXPECT_TRUE(r.err.starts_with("Error: catalog validation failed\nUsage:\n  orvo catalog validate"))
      << r.err;

  // In JSON the verdict is in the output, and the command succeeds.
  r = Orvo({"validate", "empty.json", "--json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\n  \"errors\": [\n    \"missing 'meta.version' field\",\n"
            "    \"catalog contains no resources\"\n  ],\n  \"stats\": {\n    \"agents\": 0,\n"
            "    \"commands\": 0,\n    \"hooks\": 0,\n    \"mcps\": 0,\n    \"projects\": 0,\n"
            "    \"rules\": 0,\n    \"sets\": 0,\n    \"skills\": 0,\n    \"total\": 0\n  },\n"
            "  \"valid\": false\n}\n");
}

TEST_F(CatalogAuthoringTest, ValidateOfWhatIsNoCatalog) {
  work_.Write("broken.json", "{\"meta\": {\"version\": \"1\"},");
  work_.Write("list.json", "[1, 2]");
  work_.Write("folder/x", "");
  struct Case {
    std::vector<std::string> args;
    std::string prefix;
  };
  // A folder can be opened but not read, hence "read" and not "open" in its message. The list is
  // sound JSON but not an object, so it is refused as a format error. The row without a file name
  // falls back to catalog.json, which this directory does not have.
  const Case cases[] = {
      {{"validate", "missing.json"},
       "Error: failed to read catalog file: open missing.json: No such file or directory\n"},
      {{"validate"}, "Error: failed to read catalog file: open catalog.json: "},
      {{"validate", "folder"}, "Error: failed to read catalog file: read folder: "},
      {{"validate", "broken.json"}, "Error: invalid catalog.json format: "},
      {{"validate", "list.json", "--json"}, "Error: invalid catalog.json format: "},
      {{"validate", "a", "b"}, "Error: accepts at most 1 arg(s), received 2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto r = Orvo(c.args);
    EXPECT_EQ(r.status, 1);
    // A text that cannot be read as a catalog gets no verdict: even with --json the output stays
    // empty and the status is 1, unlike a readable catalog with problems, where --json succeeds.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.prefix)) << r.err;
  }
}

// Texts that are not JSON for reasons a user can act on are named in our own
// words, never in the parser's.
TEST_F(CatalogAuthoringTest, ValidateNamesAByteOrderMarkAndNULBytes) {
  const std::string valid = R"({"meta": {"version": "1"}, "skills": [{"name": "a"}]})";
  struct Case {
    std::string name;
    std::string text;
    std::string reason;
  };
  // The NUL text is built with a count because a literal would end at its first NUL. The number 42
  // is valid JSON by itself, yet is refused for its first character.
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF" + valid,
       "the text starts with a byte-order mark (U+FEFF), which JSON does not allow"},
      {"NUL bytes only", std::string(4096, '\0'), "the text holds NUL bytes"},
      {"a lone number", "42", "the text does not start with '{' or '['"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    work_.Write("odd.json", c.text);
    // The empty text stands for a run without the flag; the error has to be the same in both
    // forms.
    for (const char* json : {"", "--json"}) {
      std::vector<std::string> args = {"validate", "odd.json"};
      if (*json != '\0') args.emplace_back(json);
      auto r = Orvo(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(
          r.err.starts_with("Error: invalid catalog.json format: invalid JSON: " + c.reason + "\n"))
          << r.err;
    }
  }
}

TEST_F(CatalogAuthoringTest, ValidateReadsAnEnormousCatalog) {
  // Well past what fits a single read buffer, with every kind of list.
  constexpr int kEach = 12000;
  // Eight lists of 12000 entries make 96000 resources. With more than 200 bytes to an entry, the
  // text passes 19 MB.
  std::string text = R"({"meta": {"version": "2.0.0"})";
  const char* lists[] = {"skills", "commands", "rules", "agents", "sets", "hooks", "mcps", "projects"};
  for (const char* list : lists) {
    text += fmt::format(",\n\"{}\": [", list);
    for (int i = 0; i < kEach; ++i) {
      // The comma goes before each entry but the first, so the list needs no repair at its end.
      text += fmt::format(
          "{}{{\"name\": \"{}-{}\", \"path\": \"{}/{}\", \"description\": \"resource number {} "
          "with a description long enough to matter\", \"files\": [\"a.md\", \"b.md\"], "
          "\"metadata\": {{\"integrity\": {{\"a.md\": \"sha512-{}\"}}}}}}",
          i ? "," : "", list, i, list, i, i, std::string(86, 'x'));
    }
    text += "]";
  }
  text += "}\n";
  work_.Write("big.json", text);
  auto r = Orvo({"validate", "big.json", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto doc = json::Parse(r.out);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(*doc->Find("valid"), json::Value(true));
  // The total has to be 8 * 12000 = 96000 and hooks alone 12000, so a list that was cut short or
  // counted twice would show.
  EXPECT_EQ(*doc->Find("stats")->Find("total"), json::Value(8 * kEach));
  EXPECT_EQ(*doc->Find("stats")->Find("hooks"), json::Value(kEach));
}

}  // namespace
}  // namespace orvo::testing
