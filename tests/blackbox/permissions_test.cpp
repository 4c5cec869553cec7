/*
 * Runs the permissions command on small projects and compares its exit status, output and error
 * text with exact strings. Manifests come from real installs or are written by hand, as are
 * local-overrides.json and project-config.json. Most tests go through Permissions(), which puts
 * the subcommand in front and hands over to the base fixture's Orvo(); the containment test builds
 * its own home and project and calls RunOrvo directly. Expected text lists groups in one order:
 * network, filesystem, subprocess, environment. A lookup of one resource reports a broken manifest
 * as an error, while --all leaves that resource out and still exits with 0.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "standin.hpp"
#include "support/cached_catalog.hpp"
#include "support/run.hpp"
#include "support/standin_env.hpp"

namespace orvo::testing {
namespace {

namespace stdfs = std::filesystem;

// The permissions command in a project directory, with the example catalog
// in the cache of a temporary HOME.
class PermissionsTest : public CachedCatalogTest {
 protected:
  // Takes the arguments by value because it inserts the subcommand in front of them and then moves
  // the list on. Callers pass only what follows "permissions".
  RunResult Permissions(std::vector<std::string> args) {
    args.insert(args.begin(), "permissions");
    return Orvo(std::move(args));
  }
  // rel is relative to the project root. The table tests call this on a freshly emptied project,
  // so they depend on missing parent folders such as .cursor/manifests/skills being created along
  // the way.
  void write(const std::string& rel, std::string_view text) { project_.Write(rel, text); }
};

// The block after narrowing: the manifest also declares registry.npmjs.org, which the codex test
// below shows and the override in the first test removes. The leading newline belongs to the
// block, so the same text fits after a heading line and as the first entry of --all.
const char* const kReactBlock =
    "\n  skill/react/react-component-review:\n"
    "    network.outbound:\n"
    "      - react.dev\n"
    "    filesystem.read:\n"
    "      - src/\n"
    "      - package.json\n"
    "    environment:\n"
    "      - NODE_ENV\n";

// Installs three resources, narrows one of them and reads the result in the four output forms.
// tdd-workflow is installed as well but has no permissions to show, which is why the --all checks
// expect two entries and not three.
TEST_F(PermissionsTest, InstalledManifestsNarrowedByTheUsersOverrides) {
  StandInFixture standin;
  auto r = Orvo({"install", "react-component-review", "test-triager", "tdd-workflow"},
                standin.Env());
  ASSERT_EQ(r.status, 0) << r.err;
  // An agent's manifest is named after the agent alone, without its category "testing". The check
  // stops the test here if the install wrote no manifest, before the --all comparisons fail for a
  // less obvious reason.
  ASSERT_TRUE(stdfs::exists(project_.path() / ".cursor/manifests/agents/test-triager.json"));
  // The override key has the form category-name: "react" plus "react-component-review" gives
  // "react-react-component-review". An override can cut a declared list but not extend it:
  // react.dev is in both lists and stays, while example.org is not declared by the manifest and
  // does not appear.
  write(".cursor/manifests/local-overrides.json",
        R"({"skills": {"react-react-component-review": {"permissions": {
              "network": {"outbound": ["react.dev", "example.org"]}}}}})");

  r = Permissions({"react-component-review"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, std::string("  Permissions for skill react-component-review:\n") + kReactBlock);

  // A second positional argument has no effect. The JSON of a single resource is one object with
  // lowercase keys in alphabetical order, unlike the entries of --all further down.
  r = Permissions({"react-component-review", "ignored", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\n"
            "  \"category\": \"react\",\n"
            "  \"name\": \"react-component-review\",\n"
            "  \"permissions\": {\n"
            "    \"environment\": [\n      \"NODE_ENV\"\n    ],\n"
            "    \"filesystem\": {\n      \"read\": [\n        \"src/\",\n        \"package.json\"\n"
            "      ]\n    },\n"
            "    \"network\": {\n      \"outbound\": [\n        \"react.dev\"\n      ]\n    }\n"
            "  },\n"
            "  \"type\": \"skill\"\n"
            "}\n");

  // The heading shows the category although the manifest's file name lacks it, so the category has
  // to come from the catalog. A granted subprocess is printed on one line, with no list below it.
  const std::string triager_block =
      "\n  agent/testing/test-triager:\n"
      "    filesystem.read:\n"
      "      - tests/\n"
      "      - build/test-logs/\n"
      "    filesystem.write:\n"
      "      - build/triage-report.md\n"
      "    subprocess: true\n"
      "    environment:\n"
      "      - CI\n"
      "      - TEST_SHARD\n";
  // With --all the blocks simply follow one another, without the "Permissions for" heading that a
  // single lookup prints.
  r = Permissions({"--all"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kReactBlock + triager_block);

  r = Permissions({"--all", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Entries of --all have capitalised keys in the order Type, Category, Name, Permissions. That
  // order is part of the output, so it is compared as text before the document is parsed for the
  // remaining checks.
  EXPECT_TRUE(r.out.starts_with("[\n  {\n    \"Type\": \"skill\",\n    \"Category\": \"react\",\n"
                                "    \"Name\": \"react-component-review\",\n"
                                "    \"Permissions\": {\n      \"environment\": ["))
      << r.out;
  auto doc = json::Parse(r.out);
  ASSERT_TRUE(doc.has_value());
  // The size is asserted first because the next line indexes the second element directly.
  ASSERT_EQ(doc->AsArray()->size(), 2u);
  EXPECT_EQ(*(*doc->AsArray())[1].Find("Name")->AsString(), "test-triager");
  EXPECT_TRUE(r.out.ends_with("}\n]\n"));

  // The Claude tree has no manifests.
  r = Permissions({"react-component-review", "--platform", "claude"});
  // Finding no manifest is an ordinary result: status 0 and a sentence on standard output, not an
  // error.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "  No permissions found for skill react-component-review\n");
}

// Each row describes a whole project: the files to write, the arguments, and the status and text
// expected for one resource.
TEST_F(PermissionsTest, SingleResource) {
  // The file name is category, hyphen, name: "testing" and "tdd-workflow" give
  // testing-tdd-workflow.json in the folder for skills.
  const std::string tdd = ".cursor/manifests/skills/testing-tdd-workflow.json";
  // files maps a path relative to the project to its text. out is compared in full when status is
  // 0 and as a prefix otherwise, because some errors go on with a file path or parser detail that
  // the row does not spell out.
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::vector<std::string> args;
    int status;
    std::string out;  // or the start of the error
  };
  // A list given directly as permissions prints its strings only, so 7 disappears from ["network",
  // 7, "filesystem.read"]. Inside environment, other scalars are printed too, with large numbers
  // in short form: 2000000 becomes 2e+06. A group of the wrong type, an empty list or a false
  // subprocess prints no line, but the heading stays, since the manifest does declare permissions.
  // The "nothing found" sentence is the same with --json. An escape character in a host name is
  // shown as the two characters ^[.
  const Case cases[] = {
      {"no manifest", {}, {"tdd-workflow"}, 0, "  No permissions found for skill tdd-workflow\n"},
      {"no manifest, JSON", {}, {"tdd-workflow", "--json"}, 0,
       "  No permissions found for skill tdd-workflow\n"},
      {"a manifest without permissions", {{tdd, R"({"name": "tdd-workflow"})"}},
       {"tdd-workflow"}, 0, "  No permissions found for skill tdd-workflow\n"},
      {"null permissions declare none", {{tdd, R"({"permissions": null})"}}, {"tdd-workflow"}, 0,
       "  No permissions found for skill tdd-workflow\n"},
      {"null permissions declare none, JSON", {{tdd, R"({"permissions": null})"}},
       {"tdd-workflow", "--json"}, 0, "  No permissions found for skill tdd-workflow\n"},
      {"a list value", {{tdd, R"({"permissions": ["network", 7, "filesystem.read"]})"}},
       {"tdd-workflow"}, 0,
       "  Permissions for skill tdd-workflow:\n\n  skill/testing/tdd-workflow:\n"
       "    - network\n    - filesystem.read\n"},
      {"natural forms of list elements",
       {{tdd, R"({"permissions": {"environment": [1, 1.5, 1e21, 2000000, true, null, "X"]}})"}},
       {"tdd-workflow"}, 0,
       "  Permissions for skill tdd-workflow:\n\n  skill/testing/tdd-workflow:\n"
       "    environment:\n      - 1\n      - 1.5\n      - 1e+21\n      - 2e+06\n      - true\n"
       "      - null\n      - X\n"},
      {"values of unexpected types grant nothing",
       {{tdd, R"({"permissions": {"network": "all", "filesystem": {"read": "src", "write": []},
                   "subprocess": "yes", "environment": {"HOME": true}}})"}},
       {"tdd-workflow"}, 0, "  Permissions for skill tdd-workflow:\n\n  skill/testing/tdd-workflow:\n"},
      {"control characters are neutralised",
       {{tdd, R"({"permissions": {"network": {"outbound": ["evil\u001b[2J.example"]}}})"}},
       {"tdd-workflow"}, 0,
       "  Permissions for skill tdd-workflow:\n\n  skill/testing/tdd-workflow:\n"
       "    network.outbound:\n      - evil^[[2J.example\n"},
      {"an agent's manifest is named after it, under the chosen platform",
       {{".claude/manifests/agents/release-manager.json", R"({"permissions": {"subprocess": true}})"}},
       {"release-manager", "--platform", "claude"}, 0,
       "  Permissions for agent release-manager:\n\n  agent/release/release-manager:\n"
       "    subprocess: true\n"},
      {"a malformed project configuration is ignored",
       {{tdd, R"({"permissions": {"subprocess": true}})"}, {"project-config.json", "{oops"}},
       {"tdd-workflow"}, 0,
       "  Permissions for skill tdd-workflow:\n\n  skill/testing/tdd-workflow:\n"
       "    subprocess: true\n"},
      {"the project configuration narrows too",
       {{tdd, R"({"permissions": {"subprocess": true}})"},
        {"project-config.json",
         R"({"manifestOverrides": {"skills": {"testing-tdd-workflow": {"permissions": {"subprocess": false}}}}})"}},
       {"tdd-workflow"}, 0,
       "  Permissions for skill tdd-workflow:\n\n  skill/testing/tdd-workflow:\n"},
      {"a malformed manifest", {{tdd, "{\"permissions\": "}}, {"tdd-workflow"}, 1,
       "Error: failed to get permissions: invalid manifest file "},
      {"malformed local overrides",
       {{tdd, R"({"permissions": []})"}, {".cursor/manifests/local-overrides.json", "[}"}},
       {"tdd-workflow"}, 1,
       "Error: failed to get permissions: invalid local-overrides.json file: invalid JSON"},
      {"an unknown name", {}, {"no-such-resource"}, 1, "Error: resource not found: no-such-resource\n"},
      {"an MCP server has no permissions here", {}, {"docs-filesystem"}, 1,
       "Error: resource not found: docs-filesystem\n"},
      {"no name", {}, {}, 1, "Error: resource name required (or use --all)\n"},
      {"no name, JSON", {}, {"--json"}, 1, "Error: resource name required (or use --all)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row starts from an empty project. Otherwise a project-config.json or override file
    // from an earlier row would narrow the later ones. The catalog survives because it is kept
    // under the home directory.
    stdfs::remove_all(project_.path());
    stdfs::create_directories(project_.path());
    for (const auto& [rel, text] : c.files) write(rel, text);
    auto r = Permissions(c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
    } else {
      // A failed lookup must leave standard output empty, with --json as well, so that a caller
      // does not take half a result for a document.
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with(c.out)) << r.err;
    }
  }
}

// Covers --all when there is nothing to list. JSON output is then the word null, not an empty
// array, and text output is empty; both end with status 0.
TEST_F(PermissionsTest, AllResourcesSkipsWhatCannotBeRead) {
  auto r = Permissions({"--all", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
  r = Permissions({"--all"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");

  // The first manifest cannot be parsed, which makes a lookup of that skill by name fail with
  // status 1. The second belongs to a command without a category, so its file name starts with the
  // hyphen that normally follows the category.
  write(".cursor/manifests/skills/testing-tdd-workflow.json", "not json");
  write(".cursor/manifests/commands/-write-changelog.json", R"({"permissions": ["network"]})");
  // --all wins over a name.
  r = Permissions({"tdd-workflow", "--all"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The empty category leaves two slashes in a row in the heading. The unreadable manifest of
  // tdd-workflow is passed over, although that name was on the command line.
  EXPECT_EQ(r.out, "\n  command//write-changelog:\n    - network\n");
  r = Permissions({"--all", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Permissions declared as a list are handed on as a list and not turned into the object form.
  EXPECT_EQ(r.out,
            "[\n  {\n    \"Type\": \"command\",\n    \"Category\": \"\",\n"
            "    \"Name\": \"write-changelog\",\n    \"Permissions\": [\n      \"network\"\n"
            "    ]\n  }\n]\n");

  // Null permissions are none: the resource is not listed.
  write(".cursor/manifests/commands/-write-changelog.json", R"({"permissions": null})");
  r = Permissions({"--all", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");

  // Broken local overrides make every resource fail, so none is listed.
  write(".cursor/manifests/local-overrides.json", "{");
  r = Permissions({"--all", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
}

// A catalog's category and name choose a manifest's file; whatever they hold,
// the file stays below the directory of the kind's manifests. The project is
// a directory below `top_`, beside a file that a climbing category would reach.
TEST(PermissionsContainment, CatalogTextNeverLeadsOutOfTheManifestsDirectory) {
  TempDir home, top;
  // Only a path at this point; the folder comes into being when a manifest is written below it,
  // before the first run.
  const stdfs::path project = top.path() / "project";
  // Three bait files, one for each way out. From project/.cursor/manifests/skills, four steps up
  // lead to the parent of project, so the category "../../../../outside/cat" with "-evil.json"
  // appended would reach cat-evil.json. The agent's name would reach evil.json by the same count,
  // and the absolute category would name cat-absolute.json.
  top.Write("outside/cat-evil.json", R"({"permissions": ["stolen"]})");
  top.Write("outside/evil.json", R"({"permissions": ["stolen"]})");
  top.Write("outside/cat-absolute.json", R"({"permissions": ["stolen"]})");
  // Joining an absolute path with the / operator of std::filesystem replaces the base. The text is
  // therefore expected to be treated as relative: below the skills folder its leading slash acts
  // as a mere separator.
  const std::string absolute = (top.path() / "outside" / "cat").string();
  const std::string catalog = R"({"meta": {"version": "1"}, "skills": [
      {"name": "evil", "category": "../../../../outside/cat"},
      {"name": "absolute", "category": ")" + absolute + R"("}],
    "agents": [{"name": "../../../../outside/evil", "category": "x"}]})";
  home.Write(".orvo/catalog.json", catalog);
  // What an absolute category names is read from inside the tree.
  top.Write("project/.cursor/manifests/skills" + absolute + "-absolute.json",
            R"({"permissions": ["inside"]})");
  // Home and project are separate trees here: the catalog is read from home, the manifests from
  // the working directory.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "permissions");
    return RunOrvo(args, {.home = home.path(), .cwd = project});
  };

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // or the start of the error
  };
  // Climbing paths are refused with the offending relative file quoted, while the absolute
  // category is looked up inside the tree and succeeds. With --all the two refused entries are
  // left out and the run still ends with 0.
  const Case cases[] = {
      {{"evil"}, 1,
       "Error: failed to get permissions: manifest file \"../../../../outside/cat-evil.json\" "
       "leaves the manifests directory\n"},
      {{"../../../../outside/evil"}, 1,
       "Error: failed to get permissions: manifest file \"../../../../outside/evil.json\" "
       "leaves the manifests directory\n"},
      {{"absolute"}, 0,
       "  Permissions for skill absolute:\n\n  skill/" + absolute + "/absolute:\n    - inside\n"},
      {{"--all"}, 0, "\n  skill/" + absolute + "/absolute:\n    - inside\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(r.err.starts_with(c.out)) << r.err;
    }
    // Both streams are searched, so bait content would also be noticed inside an error message.
    EXPECT_EQ((r.out + r.err).find("stolen"), std::string::npos);
  }
}

// Many manifests under one pair of override files: each resource gets its own
// entries of both tables, whichever order the resources come in, and a
// resource the tables do not name keeps what its manifest declares.
TEST_F(PermissionsTest, AllResourcesNarrowedByBothOverrideFiles) {
  // Each of the six manifests declares the same: two hosts, three variables and subprocess, but no
  // filesystem. Any difference between the blocks below therefore comes from the override files.
  const char* const full =
      R"({"permissions": {"network": {"outbound": ["a.example", "b.example"]},
          "environment": ["HOME", "CI", "TOKEN"], "subprocess": true}})";
  for (const char* manifest :
       {"skills/testing-tdd-workflow.json", "skills/backend-api-error-handling.json",
        "skills/-commit-messages.json", "commands/git-review-pr.json",
        "rules/cpp-cpp-style.json", "agents/release-manager.json"}) {
    write(std::string(".cursor/manifests/") + manifest, full);
  }
  // The entry for "cpp-other" matches none of the manifests, so cpp-style must keep its three
  // variables. An override that was applied to the wrong rule would empty them.
  write(".cursor/manifests/local-overrides.json", R"({
      "skills": {"testing-tdd-workflow": {"permissions": {"environment": ["TOKEN", "HOME"]}},
                 "-commit-messages": {"permissions": {"network": {"outbound": ["b.example"]}}}},
      "commands": {"git-review-pr": {"permissions": {"subprocess": false}}},
      "agents": {"release-manager": {"permissions": {"environment": ["CI"]}}},
      "rules": {"cpp-other": {"permissions": {"environment": []}}}})");
  // Both tables apply to tdd-workflow: TOKEN and HOME remain after the local file, and HOME alone
  // after this one. For release-manager, c.example shares nothing with the declared hosts, so its
  // network group vanishes from the text. The filesystem group given for api-error-handling has no
  // counterpart in the manifest and shows up as written.
  write("project-config.json", R"({"name": "demo", "manifestOverrides": {
      "skills": {"testing-tdd-workflow": {"permissions": {"environment": ["HOME"]}},
                 "backend-api-error-handling": {"permissions": {"filesystem": {"read": ["src/"]}}}},
      "agents": {"release-manager": {"permissions": {"network": {"outbound": ["c.example"]}}}}}})");

  // review-pr has no subprocess line because its override sets the value to false, and false is
  // not printed. The other five blocks keep "subprocess: true".
  const std::string want =
      "\n  skill/testing/tdd-workflow:\n"
      "    network.outbound:\n      - a.example\n      - b.example\n"
      "    subprocess: true\n"
      "    environment:\n      - HOME\n"
      "\n  skill/backend/api-error-handling:\n"
      "    network.outbound:\n      - a.example\n      - b.example\n"
      "    filesystem.read:\n      - src/\n"
      "    subprocess: true\n"
      "    environment:\n      - HOME\n      - CI\n      - TOKEN\n"
      "\n  skill//commit-messages:\n"
      "    network.outbound:\n      - b.example\n"
      "    subprocess: true\n"
      "    environment:\n      - HOME\n      - CI\n      - TOKEN\n"
      "\n  command/git/review-pr:\n"
      "    network.outbound:\n      - a.example\n      - b.example\n"
      "    environment:\n      - HOME\n      - CI\n      - TOKEN\n"
      "\n  rule/cpp/cpp-style:\n"
      "    network.outbound:\n      - a.example\n      - b.example\n"
      "    subprocess: true\n"
      "    environment:\n      - HOME\n      - CI\n      - TOKEN\n"
      "\n  agent/release/release-manager:\n"
      "    subprocess: true\n"
      "    environment:\n      - CI\n";
  auto r = Permissions({"--all"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, want);

  // Each resource alone gives the same block.
  r = Permissions({"release-manager"});
  ASSERT_EQ(r.status, 0) << r.err;
  // release-manager is affected by both files, one cutting its variables and the other its hosts,
  // so a lookup that missed either file would print a different block.
  EXPECT_EQ(r.out, "  Permissions for agent release-manager:\n"
                   "\n  agent/release/release-manager:\n"
                   "    subprocess: true\n"
                   "    environment:\n      - CI\n");

  auto doc = json::Parse(Permissions({"--all", "--json"}).out);
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ(doc->AsArray()->size(), 6u);
  // Index 3 is review-pr, after the three skills. JSON keeps "subprocess": false, which the text
  // form leaves out, and the object keys are in alphabetical order.
  EXPECT_EQ(json::Dump(*(*doc->AsArray())[3].Find("Permissions"), 0),
            R"({"environment":["HOME","CI","TOKEN"],"network":{"outbound":["a.example","b.example"]},)"
            R"("subprocess":false})");
}

}  // namespace
}  // namespace orvo::testing

namespace orvo::testing {
namespace {

// A skill installed for an assistant that loads skills only brings its
// manifest to the folder beside that assistant's skills directory, where
// permissions reads it for the same word.
TEST_F(PermissionsTest, AManifestInstalledForASkillsOnlyAssistantIsRead) {
  StandInFixture standin;
  // The skill's folder under .agents/skills carries the bare name, whereas its manifest keeps the
  // category-name form that permissions looks for.
  auto r = Orvo({"install", "react-component-review", "--platform", "codex"}, standin.Env());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(stdfs::exists(project_.path() / ".agents/skills/react-component-review/SKILL.md"));
  ASSERT_TRUE(
      stdfs::exists(project_.path() / ".agents/manifests/skills/react-react-component-review.json"));

  // codex and gemini share the .agents folder, so a manifest installed for one is found through
  // the other. Nothing overrides it here, hence both hosts are listed.
  for (const char* word : {"codex", "gemini"}) {
    r = Permissions({"react-component-review", "--platform", word});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "  Permissions for skill react-component-review:\n\n"
              "  skill/react/react-component-review:\n"
              "    network.outbound:\n      - registry.npmjs.org\n      - react.dev\n"
              "    filesystem.read:\n      - src/\n      - package.json\n"
              "    environment:\n      - NODE_ENV\n")
        << word;
  }
  // Without --platform the .cursor folder is read, and this install wrote no manifest there.
  r = Permissions({"react-component-review"});
  EXPECT_EQ(r.out, "  No permissions found for skill react-component-review\n");
}

// --platform takes the word of every assistant that installs skills. One
// that loads skills only keeps its manifests and local overrides in the
// folder around its skills directory (.agents for codex and the others that
// share .agents/skills, .windsurf for windsurf); any other word is refused
// with the words there are, before the catalog is read.
TEST_F(PermissionsTest, EveryAssistantsWordChoosesItsFolder) {
  write(".agents/manifests/skills/testing-tdd-workflow.json",
        R"({"permissions": {"subprocess": true, "environment": ["CI", "HOME"]}})");
  // These overrides sit beside the manifest in .agents. CI missing from the expected text shows
  // that they are read from the chosen assistant's folder and not from .cursor.
  write(".agents/manifests/local-overrides.json",
        R"({"skills": {"testing-tdd-workflow": {"permissions": {"environment": ["HOME"]}}}})");
  const std::string agents =
      "  Permissions for skill tdd-workflow:\n\n  skill/testing/tdd-workflow:\n"
      "    subprocess: true\n    environment:\n      - HOME\n";
  const std::string none = "  No permissions found for skill tdd-workflow\n";
  // Written out in the order the error message prints them. A new assistant, or a change of order,
  // has to be carried over to this string.
  const std::string words =
      "cursor, claude, codex, gemini, copilot, opencode, windsurf, cline, roo, goose, amp";
  // The rows with status 0 show which words reach .agents and which look elsewhere and find
  // nothing; the flag works with a space or an equals sign. The refusals include "Claude", since
  // case matters, and cover --all as well as a named skill.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;  // or the start of the error
  } cases[] = {
      {{"tdd-workflow", "--platform", "codex"}, 0, agents},
      {{"tdd-workflow", "--platform", "amp"}, 0, agents},
      {{"tdd-workflow", "--platform=gemini"}, 0, agents},
      {{"tdd-workflow", "--platform", "windsurf"}, 0, none},
      {{"tdd-workflow"}, 0, none},
      {{"tdd-workflow", "--platform", "claude"}, 0, none},
      {{"--all", "--platform", "copilot"}, 0,
       "\n  skill/testing/tdd-workflow:\n    subprocess: true\n    environment:\n      - HOME\n"},
      {{"tdd-workflow", "--platform", "bogus"}, 1,
       "Error: platform must be one of " + words + ", got: bogus\n"},
      // VS Code reads MCP servers only; words are exact.
      {{"tdd-workflow", "--platform", "vscode"}, 1,
       "Error: platform must be one of " + words + ", got: vscode\n"},
      {{"--all", "--platform", "Claude"}, 1,
       "Error: platform must be one of " + words + ", got: Claude\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    auto r = Permissions(c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with(c.out)) << r.err;
    }
  }

  // A refused word is refused even without a cached catalog.
  stdfs::remove(home_.path() / ".orvo/catalog.json");
  // This comes last because the rows above need the catalog that has just been removed. Getting
  // the platform error, and not one about the catalog, shows which check runs first.
  auto r = Permissions({"tdd-workflow", "--platform", "bogus"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("Error: platform must be one of ")) << r.err;
}

}  // namespace
}  // namespace orvo::testing
