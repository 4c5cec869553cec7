/*
 * Builds small project trees on disk, runs the analyzer on them, and checks the resulting
 * ProjectSummary, its JSON and its text form. Most tests write files into a TempDir, pass its path
 * to analyze() and compare fields; toJSON() and compact() serve the checks that must tell a null
 * list from an empty one. Where one rule has many inputs, a table drives the test and each row
 * gets a fresh TempDir, so files of one row cannot affect the next. Two tests change the working
 * directory, which the whole process shares, and put it back before they check the result.
 */
#include "analyzer/analyzer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "support/run.hpp"

namespace orvo::analyzer {
namespace {

namespace stdfs = std::filesystem;
using Names = std::vector<std::string>;
using orvo::testing::TempDir;

// An error is recorded as a failure without ending the test, and the caller gets an empty summary
// to go on with. The streamed message is evaluated only when the check fails, so error() is not
// called on a result that holds a value.
ProjectSummary analyze(const stdfs::path& dir) {
  auto s = NewAnalyzer()->AnalyzeProject({dir.string()});
  EXPECT_TRUE(s.has_value()) << s.error().Message();
  return s ? *s : ProjectSummary{};
}

std::string toJSON(const ProjectSummary& s) {
  std::string out;
  // The 2 is the indent width that the exact text in ProjectWithOneMakefile depends on.
  json::Writer w(out, 2);
  WriteSummary(w, s);
  return out;
}

// Compact JSON of the summary, for comparing whole summaries in one line.
std::string compact(const ProjectSummary& s) {
  // Going through the parser drops the line breaks and indent, so a check can search for text such
  // as "src":[] without knowing the layout.
  return json::Dump(*json::Parse(toJSON(s)), 0);
}

TEST(AnalyzerTest, ProjectWithOneMakefile) {
  TempDir dir;
  dir.Write("Makefile", "all:\n");
  ProjectSummary s = analyze(dir.path());
  // With no package.json the directory's own name is used.
  EXPECT_EQ(s.Name, dir.path().filename().string());
  EXPECT_EQ(s.Path, dir.path().string());
  // The labels for empty lists are still printed, but there is no src/ or apps/ line, because
  // those directories do not exist.
  EXPECT_EQ(NewAnalyzer()->FormatSummary(s),
            "Project: " + s.Name +
                "\n"
                "Technologies: \n"
                "Is monorepo: false\n"
                "npm scripts: \n"
                "Top dependencies: \n"
                "Root directories: Makefile\n"
                "Existing AI setup: none");
  // Lists that were never filled are null; the others are arrays.
  EXPECT_EQ(toJSON(s), "{\n"
                       "  \"name\": \"" + s.Name + "\",\n"
                       "  \"path\": \"" + s.Path + "\",\n"
                       "  \"technologies\": [],\n"
                       "  \"scripts\": null,\n"
                       "  \"topDeps\": null,\n"
                       "  \"dirStructure\": {\n"
                       "    \"root\": [\n"
                       "      \"Makefile\"\n"
                       "    ],\n"
                       "    \"src\": null,\n"
                       "    \"apps\": null\n"
                       "  },\n"
                       "  \"isMonorepo\": false,\n"
                       "  \"existingSetup\": {\n"
                       "    \"skills\": [],\n"
                       "    \"commands\": [],\n"
                       "    \"agents\": [],\n"
                       "    \"rules\": [],\n"
                       "    \"hooks\": []\n"
                       "  }\n"
                       "}");
}

TEST(AnalyzerTest, Name) {
  struct Case {
    std::string packageJSON;  // empty: no file
    // False means the directory name is expected. That name is not known until the row's TempDir
    // exists, so the table cannot hold it.
    bool fromPackage;
    std::string name;
  };
  // A name counts if it is a non-empty string in a package.json that parses as an object. An empty
  // string, a number, an array at the top or broken JSON all fall back to the directory name
  // without an error. For a repeated key the last value wins, so "first" then "last" gives "last".
  const Case cases[] = {
      {"", false, ""},
      {R"({"name": "web-app"})", true, "web-app"},
      {R"({"name": ""})", false, ""},
      {R"({"name": 42})", false, ""},
      {R"({"name": "first", "name": "last"})", true, "last"},
      {R"(["name"])", false, ""},
      {R"({"name": "broken")", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packageJSON);
    TempDir dir;
    if (!c.packageJSON.empty()) dir.Write("package.json", c.packageJSON);
    EXPECT_EQ(analyze(dir.path()).Name,
              c.fromPackage ? c.name : dir.path().filename().string());
  }
}

TEST(AnalyzerTest, PathsAreMadeAbsoluteAndClean) {
  TempDir dir;
  dir.Write("sub/Makefile", "");
  const stdfs::path sub = dir.path() / "sub";
  // The three spellings are sub/, sub// and sub/./../sub. A path that ends in a slash has an empty
  // filename, so a Name of "sub" shows that the path is cleaned before the name is taken from it.
  for (const std::string& given :
       {sub.string() + "/", sub.string() + "//", (sub / "." / ".." / "sub").string()}) {
    ProjectSummary s = analyze(given);
    EXPECT_EQ(s.Path, sub.string()) << given;
    EXPECT_EQ(s.Name, "sub") << given;
  }
  // Relative to the working directory.
  const stdfs::path cwd = stdfs::current_path();
  stdfs::current_path(dir.path());
  ProjectSummary s = analyze("sub");
  // Restored before the check and before TempDir goes out of scope, so that the process is not
  // left in a directory that is about to go away.
  stdfs::current_path(cwd);
  EXPECT_EQ(s.Path, sub.string());
}

TEST(AnalyzerTest, Errors) {
  auto none = NewAnalyzer()->AnalyzeProject({});
  // ASSERT, not EXPECT, because error() may be read only when the result holds no value.
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "at least one project path is required");

  // A relative path while the working directory is gone.
  const stdfs::path cwd = stdfs::current_path();
  {
    TempDir dir;
    stdfs::create_directory(dir.path() / "gone");
    stdfs::current_path(dir.path() / "gone");
    // Linux lets a process remove its own working directory. After that the system cannot report
    // the current directory, so a relative path cannot be made absolute.
    stdfs::remove(dir.path() / "gone");
    // The tab in the name shows that the message quotes the path with escapes: it comes out as a
    // backslash and a t.
    auto r = NewAnalyzer()->AnalyzeProject({"my\tproject"});
    // Must come before the ASSERT below, which leaves the test at once on failure and would strand
    // later tests in the removed directory.
    stdfs::current_path(cwd);
    ASSERT_FALSE(r.has_value());
    // Only the start is compared, as the rest is the reason the current directory could not be
    // read.
    EXPECT_TRUE(r.error().Message().starts_with(
        "failed to resolve path \"my\\tproject\": failed to get current directory: "))
        << r.error().Message();
  }
}

TEST(AnalyzerTest, DetectsTechnologies) {
  struct Case {
    std::string packageJSON;  // empty: none
    Names rootFiles;
    Names want;
  };
  // Both dependency objects feed the same rules, and a label is listed once however many packages
  // lead to it: express and fastify sit in different objects and give a single "Node HTTP". Labels
  // from package.json come before those from root files. In the last row nx therefore puts "Nx
  // monorepo" ahead of "Docker", although the file scan stops at Docker and does not get to
  // nx.json.
  const Case cases[] = {
      {R"({"dependencies": {"react-dom": "18"}})", {}, {"React"}},
      {R"({"devDependencies": {"@nrwl/nx": "1"}})", {}, {"Nx monorepo"}},
      // Every rule, in table order whatever the order in package.json.
      {R"({"dependencies": {"nx": "", "eslint": "", "typescript": "", "cypress": "", "vitest": "",
           "ioredis": "", "postgres": "", "mongoose": "", "typeorm": "", "@prisma/client": "",
           "graphql": "", "@nestjs/core": "", "koa": "", "svelte": "", "@angular/core": "",
           "vue": "", "next": "", "react": ""}})",
       {},
       {"React", "Next.js", "Vue", "Angular", "Svelte", "Node HTTP", "NestJS", "GraphQL", "Prisma",
        "TypeORM", "MongoDB/Mongoose", "PostgreSQL", "Redis", "Testing (Jest/Vitest)",
        "E2E Testing", "TypeScript", "ESLint", "Nx monorepo"}},
      {R"({"dependencies": {"express": ""}, "devDependencies": {"fastify": "", "jest": ""}})",
       {},
       {"Node HTTP", "Testing (Jest/Vitest)"}},
      // Exact, case-sensitive names; members that are not objects count for nothing.
      {R"({"dependencies": {"React": "", "Vue": ""}})", {}, {}},
      {R"({"dependencies": ["react"], "devDependencies": "vue"})", {}, {}},
      {R"({"dependencies": {"react": ""})", {}, {}},  // not JSON
      {"", {"manage.py", "requirements.txt"}, {"Django", "Python"}},
      {"", {"pyproject.toml", "requirements.txt"}, {"Python"}},
      // Docker ends the second scan before nx.json is reached.
      {"", {"Dockerfile", "docker-compose.yml", ".github/ci.yml", "nx.json"},
       {"GitHub Actions", "Docker"}},
      {"", {"nx.json"}, {"Nx monorepo"}},
      {R"({"devDependencies": {"nx": ""}})", {"nx.json"}, {"Nx monorepo"}},
      {R"({"dependencies": {"nx": ""}})", {"Dockerfile", "nx.json"}, {"Nx monorepo", "Docker"}},
  };
  for (const Case& c : cases) {
    // Several rows have no package.json, so the root files are needed to tell which row failed.
    SCOPED_TRACE(c.packageJSON + " " + ::testing::PrintToString(c.rootFiles));
    TempDir dir;
    if (!c.packageJSON.empty()) dir.Write("package.json", c.packageJSON);
    for (const std::string& f : c.rootFiles) dir.Write(f, "");
    // Comparing the whole list checks the order and the absence of repeats as well as the names.
    EXPECT_EQ(analyze(dir.path()).Technologies, c.want);
  }
}

TEST(AnalyzerTest, DetectionSeesOnlyTheFirstThirtyRootEntries) {
  TempDir dir;
  // a00 to a29 together with .github and requirements.txt make 32 root entries, two more than the
  // limit.
  for (int i = 0; i < 30; ++i) dir.Write(fmt::format("a{:02}", i), "");
  dir.Write("requirements.txt", "");
  dir.Write(".github/workflows/ci.yml", "");
  ProjectSummary s = analyze(dir.path());
  // ".github" sorts first, so it is seen (and then hidden); requirements.txt is past the limit.
  EXPECT_EQ(s.Technologies, Names{"GitHub Actions"});
  // The cut comes before hidden names are dropped. The thirty kept entries are .github and a00 to
  // a28; taking out .github leaves 29, and a29 does not move up to fill the gap.
  ASSERT_EQ(s.DirStructure.Root.size(), 29u);
  EXPECT_EQ(s.DirStructure.Root.front(), "a00");
  EXPECT_EQ(s.DirStructure.Root.back(), "a28");
}

TEST(AnalyzerTest, Monorepo) {
  struct Case {
    std::string nxJSON;  // empty: no file
    int apps;            // -1: no apps directory
    bool monorepo;
  };
  // An nx.json that parses as an object is enough, even an empty one; an array or broken JSON is
  // not. Apart from that, an apps directory with at least one entry makes a monorepo. The last row
  // shows that a broken nx.json does not stop the apps rule from applying.
  const Case cases[] = {
      {"", -1, false},  {"{}", -1, true},   {R"({"npmScope": "x"})", -1, true},
      {"[]", -1, false}, {"{oops", -1, false}, {"", 0, false},
      {"", 1, true},    {"{oops", 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nxJSON + " " + std::to_string(c.apps));
    TempDir dir;
    if (!c.nxJSON.empty()) dir.Write("nx.json", c.nxJSON);
    // Created explicitly for the row with 0 apps, where no file is written that would bring the
    // directory into being.
    if (c.apps >= 0) stdfs::create_directory(dir.path() / "apps");
    for (int i = 0; i < c.apps; ++i) dir.Write(fmt::format("apps/app{}/main.ts", i), "");
    ProjectSummary s = analyze(dir.path());
    EXPECT_EQ(s.IsMonorepo, c.monorepo);
    // A missing directory gives no list and an empty one gives a list of size 0, so the size below
    // may be read only when the directory exists.
    EXPECT_EQ(s.DirStructure.Apps.has_value(), c.apps >= 0);
    if (c.apps >= 0) EXPECT_EQ(s.DirStructure.Apps->size(), static_cast<std::size_t>(c.apps));
  }
}

TEST(AnalyzerTest, PackageJSONOrderAndLimits) {
  TempDir dir;
  std::string deps, dev;
  // Names run from z-dep29 down to z-dep00, so a result sorted by name would differ from one in
  // file order.
  for (int i = 0; i < 30; ++i) deps += fmt::format("{}\"z-dep{:02}\": \"1\"", i ? ", " : "", 29 - i);
  // Five names repeat between the two objects; they count once.
  for (int i = 0; i < 25; ++i) {
    // i from 0 to 4 repeats z-dep00 to z-dep04, and i from 5 to 24 adds a-dev05 to a-dev24. That
    // is 20 new names on top of 30, hence 50. The a- prefix would put them first if the list were
    // sorted.
    dev += fmt::format("{}\"{}\": \"1\"", i ? ", " : "",
                       i < 5 ? fmt::format("z-dep{:02}", i) : fmt::format("a-dev{:02}", i));
  }
  // Doubled braces are literal braces in a fmt string, so {{{}}} is a JSON object around the
  // inserted text. The script "test" appears twice and is expected once, at its first position.
  dir.Write("package.json",
            fmt::format(R"({{"scripts": {{"test": "x", "build": "y", "lint": "z", "test": "again"}},
                            "dependencies": {{{}}}, "devDependencies": {{{}}}}})",
                        deps, dev));
  // Written from f24 down to f00, so that sorted output cannot come from the order of creation.
  for (int i = 0; i < 25; ++i) dir.Write(fmt::format("src/f{:02}.ts", 24 - i), "");
  ProjectSummary s = analyze(dir.path());
  EXPECT_EQ(s.Scripts, (Names{"test", "build", "lint"}));
  ASSERT_TRUE(s.TopDeps.has_value());
  ASSERT_EQ(s.TopDeps->size(), 40u);  // 50 distinct names, cut to 40 in package.json order
  EXPECT_EQ(s.TopDeps->at(0), "z-dep29");
  EXPECT_EQ(s.TopDeps->at(29), "z-dep00");
  // The dependencies fill places 0 to 29 and the five repeats take none, so place 30 holds a-dev05
  // and place 39 holds a-dev14.
  EXPECT_EQ(s.TopDeps->at(30), "a-dev05");
  EXPECT_EQ(s.TopDeps->at(39), "a-dev14");
  ASSERT_TRUE(s.DirStructure.Src.has_value());
  ASSERT_EQ(s.DirStructure.Src->size(), 20u);  // sorted, then cut
  EXPECT_EQ(s.DirStructure.Src->front(), "f00.ts");
  EXPECT_EQ(s.DirStructure.Src->back(), "f19.ts");

  // The text form shows 20 dependencies and every src name.
  const std::string text = NewAnalyzer()->FormatSummary(s);
  std::string first20;
  // Gives z-dep29 down to z-dep10. The line break searched for after it proves that the list stops
  // at the twentieth name.
  for (int i = 0; i < 20; ++i) first20 += fmt::format("{}z-dep{:02}", i ? ", " : "", 29 - i);
  EXPECT_NE(text.find("\nTop dependencies: " + first20 + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nsrc/ contents: f00.ts, f01.ts"), std::string::npos) << text;
  EXPECT_NE(text.find(", f19.ts\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nnpm scripts: test, build, lint\n"), std::string::npos) << text;
}

TEST(AnalyzerTest, EmptyScriptsAndDependenciesAreNull) {
  TempDir dir;
  // Empty objects and a null member give the same result as members that are absent, and none of
  // them is an error.
  dir.Write("package.json", R"({"scripts": {}, "dependencies": {}, "devDependencies": null})");
  stdfs::create_directory(dir.path() / "src");
  ProjectSummary s = analyze(dir.path());
  EXPECT_FALSE(s.Scripts.has_value());
  EXPECT_FALSE(s.TopDeps.has_value());
  // An existing but empty src is an empty list, not null.
  ASSERT_TRUE(s.DirStructure.Src.has_value());
  EXPECT_TRUE(s.DirStructure.Src->empty());
  EXPECT_EQ(compact(s).find("\"src\":[]") != std::string::npos, true) << compact(s);
}

TEST(AnalyzerTest, RootListingAndTextForm) {
  TempDir dir;
  for (const char* f : {".env", ".cursor/rules/style.mdc", "README.md", "src/main.ts", "apps/web/x",
                        "apps/api/y", "Makefile", "docs/a.md"}) {
    dir.Write(f, "");
  }
  // These fifteen join Makefile, README.md, apps, docs and src to make the 20 visible entries.
  // With .claude, .cursor and .env the root holds 23, so the limit of thirty plays no part here.
  for (int i = 0; i < 15; ++i) dir.Write(fmt::format("t{:02}", i), "");
  dir.Write(".claude/agents/reviewer.md", "");
  dir.Write(".claude/hooks/pre.js", "");
  ProjectSummary s = analyze(dir.path());
  // Hidden names are left out of Root; the text shows its first 15 entries.
  EXPECT_EQ(s.DirStructure.Root.size(), 20u);
  // Names are compared by character code, so upper-case letters sort before lower-case ones.
  EXPECT_EQ(s.DirStructure.Root.front(), "Makefile");
  // The five named entries leave room for ten of the t files, t00 to t09. The setup line joins
  // what was found under .cursor and .claude and leaves out kinds with no entries, here skills and
  // commands.
  EXPECT_EQ(NewAnalyzer()->FormatSummary(s),
            "Project: " + s.Name +
                "\n"
                "Technologies: \n"
                "Is monorepo: true\n"
                "npm scripts: \n"
                "Top dependencies: \n"
                "Root directories: Makefile, README.md, apps, docs, src, t00, t01, t02, t03, t04, "
                "t05, t06, t07, t08, t09\n"
                "src/ contents: main.ts\n"
                "apps/: api, web\n"
                "Existing AI setup: agents: reviewer | rules: style | hooks: pre");
}

TEST(AnalyzerTest, ExistingSetup) {
  TempDir dir;
  // Each kind has its own suffix: .mdc for rules, .js for hooks, and .md for skills, commands and
  // agents. So b.md, c.mdc.bak, y.txt and h.ts are passed over, as is the unknown folder "other".
  for (const char* f : {
           ".cursor/rules/a.mdc", ".cursor/rules/b.md", ".cursor/rules/c.mdc.bak",
           ".cursor/skills/x/SKILL.md", ".cursor/skills/x/reference.md", ".cursor/skills/y.txt",
           ".cursor/skills/1/2/3/deep.md",     // three levels below skills/: found
           ".cursor/skills/1/2/3/4/deeper.md",  // four: not read
           ".cursor/commands/.md", ".cursor/commands/deploy.md",
           ".cursor/agents/a.b.md", ".cursor/hooks/h.js", ".cursor/hooks/h.ts",
           ".cursor/other/o.md",
           ".claude/commands/deploy.md", ".claude/skills/x/SKILL.md",
       }) {
    dir.Write(f, "");
  }
  // A loop of links ends the walk; a link to a file counts by its own name.
  stdfs::create_directory_symlink(dir.path() / ".cursor/skills", dir.path() / ".cursor/skills/loop");
  stdfs::create_symlink(dir.path() / ".cursor/rules/a.mdc", dir.path() / ".cursor/rules/link.mdc");
  ProjectSummary s = analyze(dir.path());
  const ExistingSetup& e = s.ExistingSetup;
  // .cursor is read before .claude. Inside .cursor/skills, directory 1 sorts before x, and SKILL
  // before reference.
  EXPECT_EQ(e.Skills, (Names{"deep", "SKILL", "reference", "SKILL"}));
  // Only the suffix is removed, so a file named just .md counts with an empty name. Within one
  // project a name found in both trees is kept twice.
  EXPECT_EQ(e.Commands, (Names{"", "deploy", "deploy"}));
  EXPECT_EQ(e.Agents, Names{"a.b"});
  EXPECT_EQ(e.Rules, (Names{"a", "link"}));
  EXPECT_EQ(e.Hooks, Names{"h"});
}

TEST(AnalyzerTest, EditorTreesThatAreNotDirectories) {
  TempDir dir;
  // A plain file where a directory is expected must not end the scan: the rule under .claude still
  // has to be found.
  dir.Write(".cursor", "a file");
  dir.Write(".claude/skills", "a file");
  dir.Write(".claude/rules/r.mdc", "");
  EXPECT_EQ(compact(analyze(dir.path())).find("\"rules\":[\"r\"]") != std::string::npos, true);
}

// Runs fn as an unprivileged user when we are root (who may read anything);
// fn's result comes back through the exit status.
bool withoutPrivileges(const std::function<bool()>& fn) {
  // File permissions already apply to an ordinary user, so no child process is needed.
  if (::geteuid() != 0) return fn();
  // The child works on a copy of the process, so giving up root there leaves the parent's rights
  // alone. A failed EXPECT in the child would not be seen by the parent either, which is why fn
  // returns a bool.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first, because after setuid the process may no longer change it. _exit ends
    // the child on the spot, so it does not run on into the rest of the test or destroy the
    // parent's TempDir.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(fn() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Status 1 (fn returned false), status 2 (the user could not be changed) and death by a signal
  // all give false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(AnalyzerTest, UnreadableDirectoriesAreSkipped) {
  TempDir dir;
  dir.Write("package.json", R"({"name": "p", "dependencies": {"vue": "3"}})");
  for (const char* f : {".cursor/skills/a/one.md", ".cursor/skills/b/two.md",
                        ".cursor/rules/r.mdc", "src/x.ts", "apps/y/z"}) {
    dir.Write(f, "");
  }
  ::chmod(dir.path().c_str(), 0755);
  // Done after the files are written, since mode 0 would keep an ordinary user from creating them.
  for (const char* d : {".cursor/skills/a", ".cursor/rules", "src", "apps"}) {
    ::chmod((dir.path() / d).c_str(), 0);
  }
  const std::string path = dir.path().string();
  EXPECT_TRUE(withoutPrivileges([&] {
    auto s = NewAnalyzer()->AnalyzeProject({path});
    // Of the two skill directories only b can be read, hence "two" alone. Unreadable src and apps
    // give empty lists, not null, and an apps directory with no visible entries does not make a
    // monorepo although y is there.
    return s.has_value() && s->Name == "p" && s->Technologies == Names{"Vue"} &&
           s->ExistingSetup.Skills == Names{"two"} && s->ExistingSetup.Rules.empty() &&
           s->DirStructure.Src == Names{} && s->DirStructure.Apps == Names{} && !s->IsMonorepo;
  }));
  // An ordinary user cannot empty a directory of mode 0, so the modes are put back before TempDir
  // goes out of scope.
  for (const char* d : {".cursor/skills/a", ".cursor/rules", "src", "apps"}) {
    ::chmod((dir.path() / d).c_str(), 0755);
  }
}

TEST(AnalyzerTest, ConsolidatesSeveralProjects) {
  TempDir a, b;
  a.Write("package.json", R"({"name": "web", "scripts": {"dev": ""},
      "dependencies": {"react": "", "zod": ""}})");
  a.Write(".cursor/rules/style.mdc", "");
  a.Write("src/app.tsx", "");
  b.Write("package.json", R"({"name": "api", "dependencies": {"zod": "", "express": ""}})");
  b.Write(".cursor/rules/style.mdc", "");
  b.Write("apps/svc/main.ts", "");
  b.Write("Dockerfile", "");
  // The order of the paths sets the order of the joined names and of every merged list.
  auto s = NewAnalyzer()->AnalyzeProject({a.path().string(), b.path().string()});
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->Name, "web + api");
  EXPECT_EQ(s->Path, a.path().string() + ", " + b.path().string());
  // One monorepo is enough: only the second project has apps.
  EXPECT_TRUE(s->IsMonorepo);
  // Lists are joined in order of first appearance without repeats, so package.json, zod and style,
  // which both projects have, occur once. The expected text takes the same trip through the
  // parser, so its line breaks and spaces do not matter.
  EXPECT_EQ(compact(*s),
            json::Dump(*json::Parse(R"({"name": "web + api", "path": ")" + s->Path + R"(",
                "technologies": ["React", "Node HTTP", "Docker"],
                "scripts": ["dev"], "topDeps": ["react", "zod", "express"],
                "dirStructure": {"root": ["package.json", "src", "Dockerfile", "apps"],
                                 "src": ["app.tsx"], "apps": ["svc"]},
                "isMonorepo": true,
                "existingSetup": {"skills": [], "commands": [], "agents": [], "rules": ["style"],
                                  "hooks": []}})"),
                       0));

  // Every list of a merged summary is an array, and TopDeps is cut after the union.
  TempDir c, d;
  std::string deps_c, deps_d;
  for (int i = 0; i < 30; ++i) {
    deps_c += fmt::format("{}\"c{:02}\": \"\"", i ? ", " : "", i);
    deps_d += fmt::format("{}\"d{:02}\": \"\"", i ? ", " : "", i);
  }
  c.Write("package.json", "{\"dependencies\": {" + deps_c + "}}");
  d.Write("package.json", "{\"dependencies\": {" + deps_d + "}}");
  auto m = NewAnalyzer()->AnalyzeProject({c.path().string(), d.path().string()});
  ASSERT_TRUE(m.has_value());
  ASSERT_TRUE(m->TopDeps.has_value());
  EXPECT_EQ(m->TopDeps->size(), 40u);
  // The union has 60 names; the cut at 40 keeps c00 to c29 and then d00 to d09.
  EXPECT_EQ(m->TopDeps->back(), "d09");
  // Neither project has scripts, src or apps. In a single summary these would be null.
  const std::string merged = compact(*m);
  EXPECT_NE(merged.find("\"scripts\":[]"), std::string::npos) << merged;
  EXPECT_NE(merged.find("\"src\":[]"), std::string::npos) << merged;
  EXPECT_NE(merged.find("\"apps\":[]"), std::string::npos) << merged;
}

}  // namespace
}  // namespace orvo::analyzer
