/*
 * Runs the MCP installer on temporary home and project directories and compares the files it
 * leaves, the paths it returns and the lines it prints. The first tests need no files: they cover
 * how metadata becomes a server entry and how assistant words become targets. The fixture then
 * gives the installer a temporary file for output and a callback in place of starting programs.
 * Reading the output also empties it, so each check sees just the lines printed since the previous
 * read.
 */
#include "mcp/installer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "support/run.hpp"

namespace orvo::mcp {
namespace {

namespace stdfs = std::filesystem;

// Fills in just the name and the metadata. The checks are EXPECT because ASSERT needs a function
// that returns void; text that is not an object fails the test, and the record goes back without
// metadata from it.
types::Resource server(std::string name, std::string_view metadata) {
  types::Resource r;
  r.Name = std::move(name);
  auto parsed = json::Parse(metadata);
  EXPECT_TRUE(parsed.has_value() && parsed->IsObject()) << metadata;
  if (parsed && parsed->IsObject()) r.Metadata = types::Metadata(*parsed->AsObject());
  return r;
}

std::string compact(const json::Object& o) { return json::Dump(json::Value(o), 0); }

TEST(ServerEntryTest, BuiltFromMetadata) {
  struct Case {
    const char* metadata;
    const char* entry;
  };
  // args and command are present in each entry, as [] and null when the metadata lacks them, while
  // env appears only as a non-empty object. A command is copied whatever its type, but args that
  // are no list become []: "--flag" is dropped, not wrapped. Unknown keys such as "other" are left
  // out.
  const Case cases[] = {
      {R"({})", R"({"args":[],"command":null})"},
      {R"({"command":"npx","args":["-y","pkg"],"env":{"K":"V"},"other":1})",
       R"({"args":["-y","pkg"],"command":"npx","env":{"K":"V"}})"},
      {R"({"command":"x","args":[],"env":{}})", R"({"args":[],"command":"x"})"},
      {R"({"command":["node","s.js"],"args":"--flag","env":["K=V"]})",
       R"({"args":[],"command":["node","s.js"]})"},
      {R"({"command":null,"args":[1,true,null]})", R"({"args":[1,true,null],"command":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.metadata);
    EXPECT_EQ(compact(serverEntry(server("s", c.metadata))), c.entry);
  }
}

TEST(ServerEntryTest, TextKeepsTheOrderTheAssistantsUse) {
  // The object form sorts its keys, so args would come before command; this text form puts command
  // first. The env keys are still sorted (A before B although B was given first), and the angle
  // brackets are escaped. The second argument adds the leading "type":"stdio".
  auto s = server("s", R"({"env":{"B":"2","A":"<1>"},"args":["x"],"command":"c"})");
  EXPECT_EQ(serverEntryText(s, false),
            R"({"command":"c","args":["x"],"env":{"A":"\u003c1\u003e","B":"2"}})");
  EXPECT_EQ(serverEntryText(server("s", "{}"), true), R"({"type":"stdio","command":null,"args":[]})");
}

TEST(SelectAssistantsTest, WordsAndScopes) {
  struct Case {
    std::vector<std::string> words;
    bool project;
    std::string chosen;  // words, or the error
  };
  // No words means cursor and claude in both scopes. One unknown word refuses the whole selection,
  // even next to a good one, as with cursor and roo; an empty word counts as unknown too, not as
  // the default.
  const Case cases[] = {
      {{}, false, "cursor claude"},
      {{}, true, "cursor claude"},
      // Table order, each once.
      {{"vscode", "cursor", "vscode"}, true, "cursor vscode"},
      {{"windsurf"}, false, "windsurf"},
      {{"windsurf"}, true,
       "Windsurf has no project MCP file; it reads servers only from "
       "~/.codeium/windsurf/mcp_config.json (leave out --project)"},
      {{"cursor", "roo"}, false,
       "assistant must be one of cursor, claude, codex, gemini, windsurf, vscode, got: roo"},
      {{""}, false, "assistant must be one of cursor, claude, codex, gemini, windsurf, vscode, got: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    auto got = SelectAssistants(c.words, c.project);
    std::string text;
    // A result and an error are both turned into text, so one column can hold either. The names
    // are joined by single spaces in the order returned, which makes the order part of the check.
    if (got) {
      for (const assistants::Assistant* a : *got) text += (text.empty() ? "" : " ") + std::string(a->word);
    } else {
      text = got.error().Message();
      EXPECT_TRUE(got.error().Is(ErrorKind::Usage));
    }
    EXPECT_EQ(text, c.chosen);
  }
}

// A home and a project directory, an installer writing its lines to a buffer
// and a recorded, fake program runner.
class MCPInstallerTest : public ::testing::Test {
 protected:
  // The fake runner notes each request and answers with runResult_ as it stands at the time of the
  // call, so a test can change the outcome after this set-up. It captures this, so the installer
  // must not be used after the fixture is gone.
  void SetUp() override {
    out_ = std::tmpfile();
    ASSERT_NE(out_, nullptr);
    installer_ = NewMCPInstallerWithOptions(
        {.home = home_.path(), .out = out_, .run = [this](const process::Spec& spec) {
           runs_.push_back(spec);
           return runResult_;
         }});
  }
  // The installer was given this stream and is destroyed only later, with the fixture, so nothing
  // may be printed through it from here on.
  void TearDown() override { std::fclose(out_); }

  // Returns what was printed since the last call and empties the file. The flush comes first
  // because the stream was last written to and is now read. The second rewind matters as much as
  // the truncation: without it the next write would land at the old offset and leave zero bytes in
  // front.
  std::string printed() {
    std::fflush(out_);
    std::rewind(out_);
    std::string text;
    char buf[4096];
    // The buffer is not null-terminated, so exactly the n bytes read are appended; a count of zero
    // ends the loop.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out_)) > 0;) text.append(buf, n);
    std::rewind(out_);
    ::ftruncate(::fileno(out_), 0);
    return text;
  }

  // Assistants stays empty here, so these options select the default pair, cursor and claude,
  // which together have three files in a project.
  InstallOptions project(bool verbose = false) const {
    return {.Project = true, .CWD = project_.path().string(), .Verbose = verbose};
  }
  stdfs::path cursorFile() const { return project_.path() / ".cursor/mcp.json"; }
  // Claude has two files in each scope, and an install writes both: this one and .mcp.json in a
  // project, or .claude/settings.json and .claude.json below home.
  stdfs::path claudeFile() const { return project_.path() / ".claude/settings.json"; }
  stdfs::path mcpJsonFile() const { return project_.path() / ".mcp.json"; }

  testing::TempDir home_;
  testing::TempDir project_;
  std::FILE* out_ = nullptr;
  std::vector<process::Spec> runs_;
  // The answer of the fake runner, a clean exit unless a test replaces it.
  Result<process::Outcome> runResult_ = process::Outcome{.exitCode = 0};
  std::unique_ptr<MCPInstaller> installer_;
  const Context ctx_ = Context::Background();
};

TEST_F(MCPInstallerTest, InstallKeepsOtherSettingsAndReplacesTheEntry) {
  // The file starts with settings of its own, another server and an older "docs" entry, so the
  // install has something to keep as well as something to replace.
  project_.Write(".claude/settings.json",
                 R"js({"permissions": {"allow": ["Bash(ls)"]}, "model": "x",
                     "mcpServers": {"other": {"command": "o"}, "docs": {"command": "old"}}})js");
  auto docs = server("docs", R"({"command":"npx","args":["-y","docs"],"env":{"ROOT":"./docs"}})");
  auto r = installer_->InstallMCP(ctx_, docs, project(true));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // The order is fixed: cursor, then the two claude files. The verbose lines follow the same
  // order, which is why claude is named twice.
  EXPECT_EQ(r->Written, (std::vector<std::string>{cursorFile().string(), claudeFile().string(),
                                                  mcpJsonFile().string()}));
  EXPECT_EQ(printed(), "  [mcp] Wrote cursor config: " + cursorFile().string() +
                           "\n  [mcp] Wrote claude config: " + claudeFile().string() +
                           "\n  [mcp] Wrote claude config: " + mcpJsonFile().string() + "\n");
  // The same text is expected in the cursor and the claude file. Keys are sorted on writing, so
  // args precedes command although the metadata gives command first, and "docs" precedes "other"
  // in the merged file.
  const std::string entry =
      "    \"docs\": {\n"
      "      \"args\": [\n"
      "        \"-y\",\n"
      "        \"docs\"\n"
      "      ],\n"
      "      \"command\": \"npx\",\n"
      "      \"env\": {\n"
      "        \"ROOT\": \"./docs\"\n"
      "      }\n"
      "    }";
  EXPECT_EQ(testing::ReadFile(claudeFile()),
            "{\n"
            "  \"mcpServers\": {\n" +
                entry +
                ",\n"
                "    \"other\": {\n"
                "      \"command\": \"o\"\n"
                "    }\n"
                "  },\n"
                "  \"model\": \"x\",\n"
                "  \"permissions\": {\n"
                "    \"allow\": [\n"
                "      \"Bash(ls)\"\n"
                "    ]\n"
                "  }\n"
                "}\n");
  // Neither this file nor its directory was there before, so the install has to create both.
  EXPECT_EQ(testing::ReadFile(cursorFile()), "{\n  \"mcpServers\": {\n" + entry + "\n  }\n}\n");

  // A second install replaces the entry whole; nothing is printed when not verbose.
  const std::string before = testing::ReadFile(cursorFile());
  // This metadata has no args and no env. Merging it into the old entry would keep "-y", "docs"
  // and ROOT; replacing leaves "args": [] and the command alone.
  r = installer_->InstallMCP(ctx_, server("docs", R"({"command":"npx"})"), project());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(printed(), "");
  EXPECT_EQ(testing::ReadFile(cursorFile()),
            "{\n  \"mcpServers\": {\n    \"docs\": {\n      \"args\": [],\n"
            "      \"command\": \"npx\"\n    }\n  }\n}\n");
}

TEST_F(MCPInstallerTest, GlobalScopeWritesBelowHome) {
  // Project is not set, so the files go below home even though a CWD is given.
  auto r = installer_->InstallMCP(ctx_, server("s", "{}"), {.CWD = project_.path().string()});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Written, (std::vector<std::string>{(home_.path() / ".cursor/mcp.json").string(),
                                                  (home_.path() / ".claude/settings.json").string(),
                                                  (home_.path() / ".claude.json").string()}));
  EXPECT_FALSE(stdfs::exists(cursorFile()));
  auto installed = installer_->IsMCPInstalled(ctx_, "s", {.CWD = project_.path().string()});
  ASSERT_TRUE(installed.has_value());
  EXPECT_TRUE(*installed);
  // The same name is asked for in the other scope: an entry below home does not count as installed
  // in the project.
  installed = installer_->IsMCPInstalled(ctx_, "s", project());
  ASSERT_TRUE(installed.has_value());
  EXPECT_FALSE(*installed);
}

TEST_F(MCPInstallerTest, TheInstalledCheckReadsEveryFileOfTheTargets) {
  struct Case {
    const char* rel;
    const char* text;
    std::vector<std::string> assistants;
    bool installed;
  };
  // One file with the entry is enough: cursor and gemini together count as installed when only the
  // gemini file has it. The key matters as well, since vscode keeps its entries under "servers"
  // and the same entry under "mcpServers" is not seen. With no assistants named, the vscode file
  // is not looked at.
  const Case cases[] = {
      {".mcp.json", R"({"mcpServers": {"s": {}}})", {}, true},
      {".mcp.json", R"({"mcpServers": {"s": {}}})", {"cursor"}, false},
      {".vscode/mcp.json", R"({"servers": {"s": {}}})", {"vscode"}, true},
      {".vscode/mcp.json", R"({"mcpServers": {"s": {}}})", {"vscode"}, false},
      {".vscode/mcp.json", R"({"servers": {"s": {}}})", {}, false},
      {".gemini/settings.json", R"({"mcpServers": {"s": {}}})", {"cursor", "gemini"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rel) + " " + c.text);
    auto file = project_.Write(c.rel, c.text);
    InstallOptions opts = project();
    opts.Assistants = c.assistants;
    auto installed = installer_->IsMCPInstalled(ctx_, "s", opts);
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(*installed, c.installed);
    // Cases share one project directory. A .mcp.json left over from the second case would make the
    // fifth, which uses the default assistants, report the server as installed.
    stdfs::remove(file);
  }
}

TEST_F(MCPInstallerTest, AFileThatIsNotAnObjectStopsTheInstallBeforeAnyWrite) {
  const char* contents[] = {
      "{\"mcpServers\": {}",                      // malformed
      "// mine\n{\"mcpServers\": {}}",            // comments
      "[{\"mcpServers\": {}}]",                   // an array
      "\"settings\"",                             // a string
  };
  // Written on one line, unlike the indented form the installer produces, so even a rewrite that
  // changes no setting would show up as a difference.
  const std::string good_before = "{\"theme\": \"dark\"}\n";
  for (const char* content : contents) {
    // Both positions are needed. With the bad file in claude, cursor comes earlier in the writing
    // order, so an installer that checked and wrote one file at a time would already have changed
    // it.
    for (bool bad_is_claude : {true, false}) {
      SCOPED_TRACE(std::string(content) + (bad_is_claude ? " in claude" : " in cursor"));
      const stdfs::path bad = bad_is_claude ? claudeFile() : cursorFile();
      const stdfs::path good = bad_is_claude ? cursorFile() : claudeFile();
      // Write takes a path relative to the temporary directory, so the project prefix is removed
      // first.
      project_.Write(stdfs::relative(bad, project_.path()), content);
      project_.Write(stdfs::relative(good, project_.path()), good_before);

      auto r = installer_->InstallMCP(ctx_, server("s", R"({"command":"c"})"), project(true));
      ASSERT_FALSE(r.has_value());
      EXPECT_NE(r.error().Message().find(bad.string() + " does not hold a JSON object"),
                std::string::npos)
          << r.error().Message();
      // The message starts with the word of the assistant whose file stopped the install, so a
      // user with several targets knows which one to mend.
      EXPECT_TRUE(r.error().Message().starts_with(
          std::string("failed to merge server entry for ") + (bad_is_claude ? "claude" : "cursor")));
      EXPECT_EQ(testing::ReadFile(bad), content);
      EXPECT_EQ(testing::ReadFile(good), good_before);
      // The install was verbose, so an empty buffer also shows that no "Wrote" line was printed
      // for a target that came before the bad one.
      EXPECT_EQ(printed(), "");

      // Remove says it cannot read the file (it may hold the entry) and
      // writes nothing; the installed check sees no servers there.
      auto removed = installer_->RemoveMCP(ctx_, "s", project());
      ASSERT_FALSE(removed.has_value());
      EXPECT_TRUE(removed.error().Message().starts_with(
          std::string("failed to remove server entry for ") + (bad_is_claude ? "claude" : "cursor") +
          ": " + bad.string() + " does not hold a JSON object and was left unchanged: "))
          << removed.error().Message();
      EXPECT_EQ(testing::ReadFile(good), good_before);
      auto installed = installer_->IsMCPInstalled(ctx_, "s", project());
      ASSERT_TRUE(installed.has_value());
      EXPECT_FALSE(*installed);
      EXPECT_EQ(testing::ReadFile(bad), content);
    }
  }
}

TEST_F(MCPInstallerTest, EmptyFilesCountAsEmptyObjects) {
  // One file has no bytes at all and the other just a line break; neither may be refused as
  // malformed.
  project_.Write(".cursor/mcp.json", "");
  project_.Write(".claude/settings.json", "\n");
  auto r = installer_->InstallMCP(ctx_, server("s", R"({"command":"c"})"), project());
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // The third path is .mcp.json, which did not exist and is created.
  EXPECT_EQ(r->Written.size(), 3u);
  EXPECT_EQ(testing::ReadFile(cursorFile()),
            "{\n  \"mcpServers\": {\n    \"s\": {\n      \"args\": [],\n      \"command\": \"c\"\n"
            "    }\n  }\n}\n");
}

TEST_F(MCPInstallerTest, DirectoryInPlaceOfAFileFailsInstallAndRemove) {
  // This makes settings.json itself a directory, not just its parent.
  stdfs::create_directories(claudeFile());
  auto r = installer_->InstallMCP(ctx_, server("s", "{}"), project());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "failed to merge server entry for claude: " +
                                     claudeFile().string() +
                                     " is a directory, not a configuration file");
  // Cursor comes before claude in the writing order, so its absence shows that the targets are
  // read before the first one is written.
  EXPECT_FALSE(stdfs::exists(cursorFile()));

  auto removed = installer_->RemoveMCP(ctx_, "s", project());
  ASSERT_FALSE(removed.has_value());
  EXPECT_TRUE(removed.error().Message().starts_with("failed to remove server entry for claude: "));
}

TEST_F(MCPInstallerTest, LinkedAndPrivateFilesKeepTheirSetUp) {
  // The claude file is a link into a dotfiles repository; the cursor file is private.
  testing::TempDir dotfiles;
  auto real = dotfiles.Write("claude/settings.json", R"({"theme": "light"})");
  stdfs::create_directories(claudeFile().parent_path());
  // A rewrite that moves a new file over this path would replace the link by a plain file and
  // leave the linked file without the entry. The checks below therefore look at the link, at its
  // target and at the content behind it.
  stdfs::create_symlink(real, claudeFile());
  auto cursor = project_.Write(".cursor/mcp.json", "{}");
  ::chmod(cursor.c_str(), 0600);

  auto r = installer_->InstallMCP(ctx_, server("s", R"({"command":"c"})"), project());
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_TRUE(stdfs::is_symlink(claudeFile()));
  EXPECT_EQ(stdfs::read_symlink(claudeFile()), real);
  EXPECT_NE(testing::ReadFile(real).find("\"theme\": \"light\""), std::string::npos);
  EXPECT_NE(testing::ReadFile(real).find("\"s\": {"), std::string::npos);
  struct stat st{};
  ASSERT_EQ(::stat(cursor.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type that st_mode also carries. A file
  // created afresh would normally get wider permissions than 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto removed = installer_->RemoveMCP(ctx_, "s", project());
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->Removed.size(), 3u);
  EXPECT_TRUE(stdfs::is_symlink(claudeFile()));
  // Remove is not an undo: the file had no "mcpServers" before the install, and an empty one stays
  // behind. The user's theme is kept.
  EXPECT_EQ(testing::ReadFile(real), "{\n  \"mcpServers\": {},\n  \"theme\": \"light\"\n}\n");
  ASSERT_EQ(::stat(cursor.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(MCPInstallerTest, RemoveTouchesOnlyFilesWithTheEntry) {
  project_.Write(".cursor/mcp.json", R"({"mcpServers": {"s": {}, "t": {}}})");
  // Holds "t" but not "s", and is written on one line. Removing "s" must leave it byte for byte as
  // it is, so a parse and rewrite without a change would fail the comparison.
  const std::string claude = R"({"mcpServers": {"t": {}}, "x": 1})";
  project_.Write(".claude/settings.json", claude);

  auto removed = installer_->RemoveMCP(ctx_, "s", project());
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->Removed, std::vector<std::string>{cursorFile().string()});
  EXPECT_EQ(testing::ReadFile(cursorFile()), "{\n  \"mcpServers\": {\n    \"t\": {}\n  }\n}\n");
  EXPECT_EQ(testing::ReadFile(claudeFile()), claude);

  // The last entry leaves an empty servers object; a second remove finds nothing.
  removed = installer_->RemoveMCP(ctx_, "t", project());
  ASSERT_TRUE(removed.has_value());
  // Both the cursor and the claude file hold "t"; .mcp.json does not exist and is not counted.
  EXPECT_EQ(removed->Removed.size(), 2u);
  EXPECT_EQ(testing::ReadFile(cursorFile()), "{\n  \"mcpServers\": {}\n}\n");
  removed = installer_->RemoveMCP(ctx_, "t", project());
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(removed->Removed.empty());

  // Missing files are neither created nor reported.
  removed = installer_->RemoveMCP(ctx_, "t", {.CWD = project_.path().string()});
  ASSERT_TRUE(removed.has_value());
  EXPECT_TRUE(removed->Removed.empty());
  EXPECT_FALSE(stdfs::exists(home_.path() / ".cursor"));
}

TEST_F(MCPInstallerTest, SetupStepsAreShownNeverRun) {
  // The four steps cover what a catalog may hold: a full step, one without a description, one that
  // is no object and is skipped, and one whose command is a number and is left out while its
  // description is shown. The escape character in the last text is printed as ^[, so catalog text
  // cannot colour or steer the terminal.
  auto r = installer_->InstallMCP(
      ctx_,
      server("tracker", R"({"setupSteps":[{"description":"Make a token","command":"export T=1"},
                            {"command":"only a command"}, "not an object",
                            {"description":"Bad \u001b[31mred", "command": 7}]})"),
      project());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(printed(),
            "\n  Post-install steps:\n"
            "    \u2022 Make a token\n"
            "      $ export T=1\n"
            "      $ only a command\n"
            "    \u2022 Bad ^[[31mred\n");
  EXPECT_TRUE(runs_.empty());

  // An empty list and a value that is no list print nothing at all, not even the heading.
  for (const char* metadata : {R"({"setupSteps":[]})", R"({"setupSteps":{"a":1}})"}) {
    ASSERT_TRUE(installer_->InstallMCP(ctx_, server("x", metadata), project()).has_value());
    EXPECT_EQ(printed(), "");
  }
}

TEST_F(MCPInstallerTest, IndexingStepOfGitNexus) {
  // These lines end the output in each case below, whether or not the indexing worked.
  const std::string next =
      "\n  \U0001f4dd Next steps:\n"
      "    1. Restart Cursor to load the GitNexus MCP server\n"
      "    2. The server will start automatically when Cursor starts\n"
      "    3. Verify with: /gitnexus-verify\n";
  const std::string indexing = "\n  Indexing repository with GitNexus...\n";
  const std::string manual =
      "  \u26a0 Failed to auto-index repository. Run manually:\n    $ npx gitnexus analyze\n";
  struct Case {
    const char* what;
    Result<process::Outcome> outcome;
    std::string printed;
  };
  // A non-zero exit, a timeout and a program that cannot be started are reported in the same way,
  // with the command to run by hand. None of them fails the call, because the server itself is
  // already installed by then.
  const Case cases[] = {
      {"indexed", process::Outcome{.exitCode = 0},
       indexing + "  \u2713 Repository indexed successfully\n" + next},
      {"failed", process::Outcome{.exitCode = 1}, indexing + manual + next},
      {"timed out", process::Outcome{.exitCode = -1, .timedOut = true}, indexing + manual + next},
      {"npx missing", Fail("\"npx\": executable file not found in PATH", ErrorKind::NotFound),
       indexing + manual + next},
  };
  auto gitnexus = server("gitnexus", R"({"command":"npx","setupSteps":[{"command":"shown?"}]})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture is shared by the cases, so the list is cleared to let the count below mean one
    // run per case.
    runs_.clear();
    runResult_ = c.outcome;
    auto s = installer_->RunPostInstallSteps(ctx_, gitnexus, project());
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(printed(), c.printed);
    ASSERT_EQ(runs_.size(), 1u);
    EXPECT_EQ(runs_[0].program, "npx");
    // On a terminal npx asks before it downloads; without one it must not download.
    const std::vector<std::string> args =
        process::StdinIsTerminal() ? std::vector<std::string>{"gitnexus", "analyze"}
                                   : std::vector<std::string>{"--no", "gitnexus", "analyze"};
    EXPECT_EQ(runs_[0].args, args);
    // The runner is started in the project directory, taken from CWD, because that is the
    // repository to index.
    EXPECT_EQ(runs_[0].dir, project_.path());
    EXPECT_EQ(runs_[0].output, process::Output::Inherit);
  }

  // Its catalog setup steps are not printed by the install.
  ASSERT_TRUE(installer_->InstallMCP(ctx_, gitnexus, project()).has_value());
  EXPECT_EQ(printed(), "");

  // An indexed repository is left alone; other servers have no such step.
  runs_.clear();
  // The presence of this directory is what marks the repository as indexed; it can be empty.
  stdfs::create_directories(project_.path() / ".gitnexus");
  ASSERT_TRUE(installer_->RunPostInstallSteps(ctx_, gitnexus, project()).has_value());
  EXPECT_EQ(printed(), "  \u2713 Repository already indexed\n" + next);
  // Names are compared with their case: "GitNexus" is not "gitnexus", so no step is run or
  // printed.
  ASSERT_TRUE(installer_->RunPostInstallSteps(ctx_, server("GitNexus", "{}"), project()));
  EXPECT_EQ(printed(), "");
  EXPECT_TRUE(runs_.empty());
}

}  // namespace
}  // namespace orvo::mcp
